#include "ExceptionCodes.h"

namespace quorvel::crash {
namespace {

struct Name {
  uint32_t code;
  const char* name;
};

constexpr Name kNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// How far below the stack pointer an access still counts as running into
// the stack's guard area.
constexpr uintptr_t kStackGuardReach = 64 * 1024;

}  // namespace

const char* ExceptionName(uint32_t code) {
  for (const Name& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "";
}

uint32_t ExceptionCodeForSignal(int signal, const siginfo_t* info, uintptr_t stackPointer) {
  int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV: {
      uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
      if (stackPointer && address < stackPointer + 4096 && address + kStackGuardReach >= stackPointer) {
        return kStackOverflow;
      }
      return kAccessViolation;
    }
    case SIGBUS:
      return code == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
    case SIGILL:
      return (code == ILL_PRVOPC || code == ILL_PRVREG) ? kPrivInstruction : kIllegalInstruction;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return kIntDivideByZero;
        case FPE_INTOVF: return kIntOverflow;
        case FPE_FLTDIV: return kFltDivideByZero;
        case FPE_FLTOVF: return kFltOverflow;
        case FPE_FLTUND: return kFltUnderflow;
        case FPE_FLTRES: return kFltInexactResult;
        case FPE_FLTSUB: return 0xC000008C;
        default: return kFltInvalidOperation;
      }
    case SIGTRAP:
      return code == TRAP_TRACE ? kSingleStep : kBreakpoint;
    case SIGABRT:
      return kFailFast;
    default:
      return kAccessViolation;
  }
}

}  // namespace quorvel::crash
