// Operating-system threads, thread-local slots and sleeping.
//
// A thread is created held at a start gate, the way a suspended thread is:
// its body runs only after ZelOsThreadResume. Creation returns once the new
// thread has published its kernel thread identifier, so priorities can be
// set on a thread that has not started yet. The handle is owned by the
// creator and released by ZelOsThreadJoin (or ZelOsThreadClose for a thread
// that never ran).
#ifndef ZEL_OS_THREAD_H
#define ZEL_OS_THREAD_H

#include "ZelTypes.h"

typedef struct ZelOsThread ZelOsThread;
typedef void (*ZelOsThreadBody)(void *argument);

// Creates a held thread that will run body(argument); null on failure.
ZelOsThread *ZelOsThreadCreateSuspended(ZelOsThreadBody body, void *argument);
// Kernel identifier of the thread.
ZelThreadId ZelOsThreadGetId(const ZelOsThread *thread);
// Opens the start gate; false when the thread was already released.
ZelBool ZelOsThreadResume(ZelOsThread *thread);
// Waits without limit for the thread to end and frees the handle.
void ZelOsThreadJoin(ZelOsThread *thread);
// Frees the handle of a thread that was never resumed: the thread is let go
// through its gate without running its body, and is waited for.
void ZelOsThreadClose(ZelOsThread *thread);

// Relative priorities as the engine hands them down: -15 idle, 15 time
// critical, others small relative steps. Returns false only for a value that
// is out of range; where the system refuses a raise (no privilege for a
// negative nice value) the thread keeps the ordinary priority.
ZelBool ZelOsThreadSetPriority(ZelOsThread *thread, ZelInt32 relativePriority);
ZelInt32 ZelOsThreadGetPriority(const ZelOsThread *thread);
// True when the process runs under a real-time scheduling policy.
ZelBool ZelOsProcessIsRealTime(void);

// Names the calling thread for debuggers and tools (the system keeps at most
// 15 bytes; the engine keeps the full name itself).
void ZelOsThreadSetCurrentName(const char *name);
ZelThreadId ZelOsThreadGetCurrentId(void);

// Thread-local slots.
typedef struct ZelOsTlsSlot
{
    ZelUint32 key;
    ZelBool valid;
} ZelOsTlsSlot;

ZelBool ZelOsTlsAlloc(ZelOsTlsSlot *slot);
void ZelOsTlsFree(ZelOsTlsSlot *slot);
void *ZelOsTlsGet(const ZelOsTlsSlot *slot);
void ZelOsTlsSet(const ZelOsTlsSlot *slot, void *value);

// Sleeps the calling thread for ms milliseconds; 0 yields.
void ZelOsSleepMs(ZelUint32 ms);

#endif  // ZEL_OS_THREAD_H
