// The engine's crash handler: while the engine is started it fills the
// process's unhandled-fault filter slot with AppUnhandledExceptionFilter,
// which writes a text report and a small dump of the crash into the log
// folder and lets the process end with the fault's default action.
//
// Install and Remove run on the thread that starts and stops the engine;
// Remove gives the slot back to the filter that was there before Install.
// The filter itself works only with static buffers and async-signal-safe
// calls.
//
// Files: "<folder>Exception_YYYYMMDDhhmmss.log" (the report) and ".dmp" (the
// dump, read back by zel_dumpread), local time of the crash, created 0600;
// a crash in the same second as an earlier one replaces its files.
#ifndef SARVO_CLIENT_CRASH_HANDLER_H
#define SARVO_CLIENT_CRASH_HANDLER_H

#include "ZelTypes.h"

// Dump types: 0 registers, faulting stack and the mappings; 1 adds the
// writable file-backed mappings (data segments); 2 adds all writable memory.
#define APP_CRASH_DUMP_NORMAL 0u
#define APP_CRASH_DUMP_DATA_SEGMENTS 1u
#define APP_CRASH_DUMP_FULL_MEMORY 2u

// The dump file's layout: the magic, then u32 version, u32 dump type, u32
// signal, u32 exception code, u64 fault address, u64 thread id; then
// sections of u32 tag, u32 zero, u64 length and the bytes. Little-endian.
#define APP_CRASH_DUMP_MAGIC "ZELDUMP1"
#define APP_CRASH_DUMP_VERSION 1u
#define APP_CRASH_SECTION_REGISTERS 1u  // the 23 general registers, 8 bytes each
#define APP_CRASH_SECTION_FPSTATE 2u    // the 512-byte FXSAVE area
#define APP_CRASH_SECTION_STACK 3u      // u64 address, then the bytes from the stack pointer
#define APP_CRASH_SECTION_MAPS 4u       // the process's mappings as text
#define APP_CRASH_SECTION_MEMORY 5u     // u64 address, then the bytes of one mapping

// folder ends with a separator (or is empty for the working folder).
void SarvoClientCrashHandlerInstall(const char *folder, const char *productName, const char *buildTag);
void SarvoClientCrashHandlerSetDumpType(ZelUint32 type);
void SarvoClientCrashHandlerRemove(void);

#endif  // SARVO_CLIENT_CRASH_HANDLER_H
