// Test hooks of the stand-in engine, looked up by name in the loaded library.
#pragma once

#include <cstddef>

extern "C" {
// Queues one action (a JSON object, as the script's "fire" items) for the
// stub's firing thread. False when the text is not such an action.
typedef int (*StubEngineFireFn)(const char* action);
// Waits until the firing thread has no queued action left.
typedef void (*StubEngineWaitIdleFn)(void);
// True when the firing thread has nothing queued and nothing running.
typedef int (*StubEngineIdleFn)(void);
// The calls recorded so far, one JSON object per line; returns the full
// length and copies at most size - 1 bytes and a NUL.
typedef size_t (*StubEngineJournalFn)(char* buffer, size_t size);
// Applies one script line (as the script file's lines) at once; false when
// the text is not a JSON object.
typedef int (*StubEngineScriptFn)(const char* line);
// Forgets the recorded calls and the script; reads the script file again.
typedef void (*StubEngineResetFn)(void);
}
