// Fault codes of the crash report: the system's exception codes, their names,
// and the mapping of this platform's fatal signals onto them. Pure data and
// functions; async-signal-safe.
#pragma once

#include <signal.h>

#include <cstdint>

namespace quorvel::crash {

inline constexpr uint32_t kGuardPage = 0x80000001;
inline constexpr uint32_t kDatatypeMisalignment = 0x80000002;
inline constexpr uint32_t kBreakpoint = 0x80000003;
inline constexpr uint32_t kSingleStep = 0x80000004;
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kInPageError = 0xC0000006;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kFltDenormalOperand = 0xC000008D;
inline constexpr uint32_t kFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kFltInexactResult = 0xC000008F;
inline constexpr uint32_t kFltInvalidOperation = 0xC0000090;
inline constexpr uint32_t kFltOverflow = 0xC0000091;
inline constexpr uint32_t kFltUnderflow = 0xC0000093;
inline constexpr uint32_t kIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kIntOverflow = 0xC0000095;
inline constexpr uint32_t kPrivInstruction = 0xC0000096;
inline constexpr uint32_t kStackOverflow = 0xC00000FD;
// What abort() raises on the system (a fail-fast): used for SIGABRT.
inline constexpr uint32_t kFailFast = 0xC0000409;

// The name of a code in the report's table; "" for any other code (this
// platform has no system message table to look further).
const char* ExceptionName(uint32_t code);

// The exception code of a fatal signal. stackPointer is the faulting
// thread's stack pointer (0 when unknown): an access fault within the guard
// area just below it is a stack overflow.
uint32_t ExceptionCodeForSignal(int signal, const siginfo_t* info, uintptr_t stackPointer);

}  // namespace quorvel::crash
