// The socket/timer loop.
#include "ZelSocketTimerLoop.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelTransport.h"

// The loop whose thread this is, while its thread runs it.
static thread_local ZelSocketTimerLoop *t_runningLoop = NULL;

// A timer now due before the loop's wait ends. From another thread the
// engine is woken to take the new deadline; from the loop's own thread (a
// socket callback starting a timer) the loop reads the deadline before it
// waits again, so the wake-up byte, and the cycle that reads it, are spared.
static void ZelSocketTimerLoopOnTimerWake_(ZelTimerManager *, void *wakeData, ZelTime expiry)
{
    ZelSocketTimerLoop *loop = (ZelSocketTimerLoop *)wakeData;
    ZelMutexLock(&loop->mutex);
    loop->nextDeadline = expiry;
    ZelMutexUnlock(&loop->mutex);
    if (t_runningLoop != loop)
        ZelSocketEngineUserWakeup(&loop->engine);
}

static ZelInt32 ZelSocketTimerLoopExecute(ZelThread *, void *argument)
{
    ZelSocketTimerLoop *loop = (ZelSocketTimerLoop *)argument;
    ZelMutexLock(&loop->mutex);
    if (loop->state == ZEL_SOCKET_TIMER_LOOP_STOP_REQUESTED)
    {
        loop->state = ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
        ZelMutexUnlock(&loop->mutex);
        return 0;
    }
    loop->state = ZEL_SOCKET_TIMER_LOOP_RUNNING;
    ZelMutexUnlock(&loop->mutex);
    t_runningLoop = loop;
    ZelTime deadline = ZelTimerManagerExecute(&loop->timerManager, 0);
    ZelMutexLock(&loop->mutex);
    for (;;)
    {
        if (loop->state == ZEL_SOCKET_TIMER_LOOP_STOP_REQUESTED)
            break;
        loop->nextDeadline = deadline;
        ZelMutexUnlock(&loop->mutex);
        ZelInt32 result = ZelSocketEngineExecute(&loop->engine, deadline);
        ZelMutexLock(&loop->mutex);
        if (result == ZEL_SOCKET_ENGINE_DESTRUCTED)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelSocketEngineGetLogCategory(),
                           "ZelSocketEngine destructed out from underneath ZelSocketTimerLoop");
            break;
        }
        if (loop->state == ZEL_SOCKET_TIMER_LOOP_STOP_REQUESTED)
            break;
        // A timer callback or another thread may have moved the deadline.
        deadline = loop->nextDeadline;
        if (result != ZEL_SOCKET_ENGINE_TIMEOUT && result != ZEL_SOCKET_ENGINE_WOKEN &&
            ZelTimeGetCurrentMonotonicTime() < deadline)
            continue;
        ZelMutexUnlock(&loop->mutex);
        deadline = ZelTimerManagerExecute(&loop->timerManager, 0);
        ZelMutexLock(&loop->mutex);
    }
    loop->state = ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
    ZelMutexUnlock(&loop->mutex);
    t_runningLoop = NULL;
    return 0;
}

ZelSocketTimerLoop *ZelSocketTimerLoopConstruct(ZelSocketTimerLoop *loop, const char *threadName, ZelInt32 priority,
                                                ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&loop->mutex) == NULL)
        return NULL;
    if (ZelSocketEngineConstruct(&loop->engine, allocator) == NULL)
    {
        ZelMutexDestruct(&loop->mutex);
        return NULL;
    }
    if (ZelTimerManagerConstruct(&loop->timerManager, 16, 1, allocator) == NULL)
    {
        ZelSocketEngineDestruct(&loop->engine);
        ZelMutexDestruct(&loop->mutex);
        return NULL;
    }
    if (ZelThreadConstruct(&loop->thread, threadName, priority, 0, ZelSocketTimerLoopExecute, loop) == NULL)
    {
        ZelTimerManagerDestruct(&loop->timerManager);
        ZelSocketEngineDestruct(&loop->engine);
        ZelMutexDestruct(&loop->mutex);
        return NULL;
    }
    loop->nextDeadline = ZEL_TIME_MAX;
    loop->state = ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
    ZelTimerManagerSetWakeCallback(&loop->timerManager, 0, ZelSocketTimerLoopOnTimerWake_, loop);
    if (!ZelSocketTimerLoopStart(loop))
    {
        ZelTimerManagerSetWakeCallback(&loop->timerManager, 0, NULL, NULL);
        ZelThreadDestruct(&loop->thread);
        ZelTimerManagerDestruct(&loop->timerManager);
        ZelSocketEngineDestruct(&loop->engine);
        ZelMutexDestruct(&loop->mutex);
        return NULL;
    }
    return loop;
}

ZelBool ZelSocketTimerLoopStart(ZelSocketTimerLoop *loop)
{
    ZelMutexLock(&loop->mutex);
    bool stopped = loop->state == ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
    ZelMutexUnlock(&loop->mutex);
    if (!stopped)
        return ZEL_FALSE;
    // A thread runs its entry once: after a stop (or a failed attempt to
    // make one) the loop needs a fresh thread, else resuming it would leave
    // the loop "started" with nothing running its sockets and timers.
    if (loop->thread.state != ZEL_THREAD_STATE_CREATED || loop->thread.handle == NULL)
    {
        char name[ZEL_THREAD_NAME_SIZE];
        memcpy(name, loop->thread.name, sizeof(name));
        ZelInt32 priority = loop->thread.priority;
        // Joins a thread that left its loop on its own (engine destroyed).
        ZelThreadDestruct(&loop->thread);
        if (ZelThreadConstruct(&loop->thread, name, priority, 0, ZelSocketTimerLoopExecute, loop) == NULL)
            return ZEL_FALSE;
    }
    ZelMutexLock(&loop->mutex);
    loop->state = ZEL_SOCKET_TIMER_LOOP_STARTED;
    ZelMutexUnlock(&loop->mutex);
    if (!ZelThreadStart(&loop->thread))
    {
        ZelMutexLock(&loop->mutex);
        loop->state = ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
        ZelMutexUnlock(&loop->mutex);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelInt32 ZelSocketTimerLoopStop(ZelSocketTimerLoop *loop)
{
    ZelMutexLock(&loop->mutex);
    bool running = loop->state != ZEL_SOCKET_TIMER_LOOP_NOT_RUNNING;
    if (running)
        loop->state = ZEL_SOCKET_TIMER_LOOP_STOP_REQUESTED;
    ZelMutexUnlock(&loop->mutex);
    if (running)
        ZelSocketEngineUserWakeup(&loop->engine);
    return ZelThreadJoin(&loop->thread);
}

void ZelSocketTimerLoopDestruct(ZelSocketTimerLoop *loop)
{
    ZelSocketTimerLoopStop(loop);
    ZelThreadDestruct(&loop->thread);
    ZelTimerManagerSetWakeCallback(&loop->timerManager, 0, NULL, NULL);
    ZelTimerManagerDestruct(&loop->timerManager);
    ZelSocketEngineDestruct(&loop->engine);
    ZelMutexDestruct(&loop->mutex);
}

ZelUint64 ZelSocketTimerLoopGetCycleCount(ZelSocketTimerLoop *loop)
{
    return ZelSocketEngineGetCycleCount(&loop->engine);
}

ZelUint64 ZelSocketTimerLoopGetTimedWaitCount(ZelSocketTimerLoop *loop)
{
    return ZelSocketEngineGetTimedWaitCount(&loop->engine);
}
