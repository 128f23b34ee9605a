// ZelSocketTimerLoop: a network thread that runs one socket engine and slot
// 0 of one timer manager, so that the socket and timer callbacks of the
// transports on it never run concurrently. The thread's name is kept whole
// in the engine's records ("Media Socket/Timer loop").
//
// States: 3 not running -> (start) 0 started -> 1 running -> (stop) 2 stop
// requested -> 3, and from 3 the loop may be started again; timers left
// pending while it was stopped fire when it runs again. Threads: the owner
// constructs, starts, stops and destructs, one call at a time and never from
// the loop's own thread (stop and destruct join it); any thread may start
// timers or add listeners. The mutex is never held while the engine waits or
// callbacks run.
#ifndef ZEL_SOCKET_TIMER_LOOP_H
#define ZEL_SOCKET_TIMER_LOOP_H

#include "ZelMutex.h"
#include "ZelSocketEngine.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

#define ZEL_SOCKET_TIMER_LOOP_STARTED 0
#define ZEL_SOCKET_TIMER_LOOP_RUNNING 1
#define ZEL_SOCKET_TIMER_LOOP_STOP_REQUESTED 2
#define ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING 3

typedef struct ZelSocketTimerLoop
{
    ZelMutex mutex;
    ZelSocketEngine engine;
    ZelTimerManager timerManager;
    ZelThread thread;
    ZelTime nextDeadline;
    ZelInt32 state;
} ZelSocketTimerLoop;

// Constructs and starts the loop; null (nothing left behind) on failure.
ZelSocketTimerLoop *ZelSocketTimerLoopConstruct(ZelSocketTimerLoop *loop, const char *threadName, ZelInt32 priority,
                                                ZelAllocator *allocator);
void ZelSocketTimerLoopDestruct(ZelSocketTimerLoop *loop);
// Starts a stopped loop on a new thread with the same name and priority.
// False when the loop is already started, or its thread cannot be made or
// started (the loop then stays stopped).
ZelBool ZelSocketTimerLoopStart(ZelSocketTimerLoop *loop);
// Requests the stop, wakes the engine and joins; the thread's result.
ZelInt32 ZelSocketTimerLoopStop(ZelSocketTimerLoop *loop);
static inline ZelSocketEngine *ZelSocketTimerLoopGetSocketEngine(ZelSocketTimerLoop *loop) { return &loop->engine; }
static inline ZelTimerManager *ZelSocketTimerLoopGetTimerManager(ZelSocketTimerLoop *loop)
{
    return &loop->timerManager;
}
ZelUint64 ZelSocketTimerLoopGetCycleCount(ZelSocketTimerLoop *loop);
ZelUint64 ZelSocketTimerLoopGetTimedWaitCount(ZelSocketTimerLoop *loop);

#endif  // ZEL_SOCKET_TIMER_LOOP_H
