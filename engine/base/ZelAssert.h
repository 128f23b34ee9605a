// Assertions: every failed assertion in the engine ends in ZelAssertFailed,
// which reports the condition and aborts the process. An assertion guards an
// invariant of the code itself, never something input can cause.
//
// The handler is process-wide; install it (if at all) before the engine
// starts threads. Nothing in the engine installs one.
#ifndef ZEL_ASSERT_H
#define ZEL_ASSERT_H

#include "ZelTypes.h"

// Called with the failed condition, the function name, the file and the line
// before the process aborts.
typedef void (*ZelAssertHandler)(const char *condition, const char *function, const char *file, int line);

// Installs the handler; null removes it.
void ZelAssertSetHandler(ZelAssertHandler handler);

// Calls the handler, or writes "Assertion failed: (...)" to the standard
// error stream, then aborts. Never returns.
[[noreturn]] void ZelAssertFailed(const char *condition, const char *function, const char *file, int line);

// Checks condition in every build.
#define ZEL_ASSERT(condition) \
    ((condition) ? (void)0 : ZelAssertFailed(#condition, __func__, __FILE__, __LINE__))

#endif  // ZEL_ASSERT_H
