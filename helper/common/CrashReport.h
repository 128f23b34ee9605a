// The text crash report and the address lookups behind it. Everything here
// is async-signal-safe: no allocation, no stdio, no locks; numbers are
// formatted by hand and the module map is read from /proc/self/maps with
// plain system calls. Only one fault is ever reported per process, so the
// static buffers are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::crash {

// The faulting thread's registers in the report's terms (x86-64 registers on
// the report's register lines: RAX on EAX's, RIP on EIP's, and so on).
struct FaultContext {
  uint64_t ax, bx, cx, dx, si, di;
  uint64_t ip, sp, fp, flags;
  uint16_t cs, ss, ds, es, fs, gs;
};

FaultContext FaultContextFromUcontext(const void* ucontext);

// Module, section (1-based index of the loadable segment) and offset of an
// address; all zero and an empty name when the address is in no module.
struct AddressLocation {
  uint32_t section;
  uint64_t offset;
  char module[260];
};
void LocateAddress(uintptr_t address, AddressLocation* out);

// True when [address, address + length) is writable mapped memory.
bool IsWritableMemory(uintptr_t address, size_t length);

// Writes the report (UTF-16LE, no byte-order mark, LF line ends) to fd.
void WriteCrashReport(int fd, uint32_t code, const FaultContext& context);

// Called first by the fault handler: when the fault is one raised by the
// stack walk of WriteCrashReport on this thread, ends the walk (does not
// return). Otherwise returns.
void ResumeIfWalkFaulted();

}  // namespace quorvel::crash
