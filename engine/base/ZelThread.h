// ZelThread: a named engine thread.
//
// A thread is created suspended, started explicitly, enters the
// multi-threaded COM apartment, runs one entry function, runs the registered
// thread-exit callbacks and ends. The record is owned by the caller (stack,
// member or allocated) and must outlive the thread; only the owner calls
// start, join and destruct. Its full name (up to 31 characters) is what log
// records show, whatever the system keeps.
#ifndef ZEL_THREAD_H
#define ZEL_THREAD_H

#include "ZelTime.h"
#include "ZelTypes.h"

typedef struct ZelThread ZelThread;
typedef struct ZelOsThread ZelOsThread;

typedef ZelInt32 (*ZelThreadEntry)(ZelThread *thread, void *argument);

#define ZEL_THREAD_NAME_SIZE 32

#define ZEL_THREAD_STATE_CREATED 0u
#define ZEL_THREAD_STATE_STARTED 1u
#define ZEL_THREAD_STATE_JOINED 2u

struct ZelThread
{
    char name[ZEL_THREAD_NAME_SIZE];
    ZelInt32 priority;
    ZelUint32 reserved;
    ZelThreadEntry entry;
    void *argument;
    ZelInt32 result;
    ZelUint32 state;
    ZelOsThread *handle;
    ZelThreadId threadId;
};

// Creates the suspended thread; null when it cannot be created or its
// priority cannot be set.
ZelThread *ZelThreadConstruct(ZelThread *thread, const char *name, ZelInt32 priority, ZelUint32 reserved,
                              ZelThreadEntry entry, void *argument);
// Starts a created thread; false in any other state or when it cannot resume.
ZelBool ZelThreadStart(ZelThread *thread);
// Waits for a started thread; returns the entry's result (0 if it never ran).
ZelInt32 ZelThreadJoin(ZelThread *thread);
// Waits for a started thread and closes it. A thread that was never started
// is released without running its entry and closed.
void ZelThreadDestruct(ZelThread *thread);

// The name, or "unknown" for null.
const char *ZelThreadGetName(const ZelThread *thread);
// The calling thread's record; null for threads the engine did not create.
ZelThread *ZelThreadGetCurrent(void);
ZelThreadId ZelThreadGetCurrentId(void);
static inline ZelThreadId ZelThreadGetId(const ZelThread *thread) { return thread->threadId; }
static inline ZelBool ZelThreadIdEqual(ZelThreadId a, ZelThreadId b) { return a == b; }

// Engine priority range: -3..3, or -8..7 in a real-time process.
ZelInt32 ZelThreadGetMinPriority(void);
ZelInt32 ZelThreadGetMaxPriority(void);

// Called on a thread the engine created, after its entry returned.
typedef void (*ZelThreadExitCallback)(ZelThread *thread, void *key);
ZelBool ZelThreadRegisterExitCallback(ZelThreadExitCallback function, void *key);
ZelBool ZelThreadUnregisterExitCallback(ZelThreadExitCallback function, void *key);

ZelBool ZelThreadInitialize(void);
void ZelThreadUninitialize(void);

// Sleeps duration nanoseconds, in whole milliseconds (truncated).
void ZelThreadSleep(ZelTime duration);
// Sleeps until the monotonic clock reaches time.
void ZelThreadSleepUntil(ZelTime time);

#endif  // ZEL_THREAD_H
