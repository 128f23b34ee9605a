// ZelTimerLoop: runs the timers of one embedded ZelTimerManager on threads of
// its own, one per slot, without a socket engine. The endpoint client owns
// one with a single thread; its heartbeat timer and the request timers of
// the protocol client beneath it run there.
//
// Ownership: caller-provided storage; construct starts the threads, stop
// ends them, destruct frees everything (timers on the manager must be
// destroyed before destruct).
//
// Threads: any thread starts and stops timers (the manager's wake callback
// moves the slot thread's deadline); stop and destruct come from the owner.
// Timer callbacks run on the loop's threads without any loop lock held.
#ifndef ZEL_TIMER_LOOP_H
#define ZEL_TIMER_LOOP_H

#include "ZelAllocator.h"
#include "ZelBinarySemaphore.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

#define ZEL_TIMER_LOOP_THREAD_CONSTRUCTED 0u
#define ZEL_TIMER_LOOP_THREAD_RUNNING 1u
#define ZEL_TIMER_LOOP_THREAD_STOPPING 2u
#define ZEL_TIMER_LOOP_THREAD_STOPPED 3u

typedef struct ZelTimerLoopThread
{
    ZelMutex mutex;
    ZelTimerManager *timerManager;
    ZelBinarySemaphore wake;
    ZelThread thread;
    ZelTime nextExpiry;  // ZEL_TIME_MAX: nothing pending
    ZelUint32 state;
    ZelUint32 slotIndex;
} ZelTimerLoopThread;

typedef struct ZelTimerLoop
{
    ZelTimerManager timerManager;  // first
    ZelTimerLoopThread *threads;
    ZelUint32 threadCount;
} ZelTimerLoop;

// Builds the manager (one slot per thread) and starts the threads, named
// "<name>-<index>"; null (everything undone) when a step fails.
ZelTimerLoop *ZelTimerLoopConstruct(ZelTimerLoop *loop, const char *name, ZelInt32 priority, ZelUint32 threadCount,
                                    ZelAllocator *allocator);
// The manager on which the loop's timers are constructed.
ZelTimerManager *ZelTimerLoopGetTimerManager(ZelTimerLoop *loop);
// Stops every thread and waits for each to end; harmless when stopped.
void ZelTimerLoopStop(ZelTimerLoop *loop);
// Stops what still runs, then frees threads, semaphores, mutexes, the array
// and the manager.
void ZelTimerLoopDestruct(ZelTimerLoop *loop);

#endif  // ZEL_TIMER_LOOP_H
