// The timer loop's slot threads.
//
// Each thread sleeps on its wake semaphore until its slot's next expiry.
// The timer manager's wake callback moves that expiry (under the record's
// mutex) and posts the semaphore; the thread then re-reads the expiry and,
// when the clock has not reached it yet, sleeps again. So a post never fires
// a timer early: only the clock reaching the expiry does.
#include "ZelTimerLoop.h"

#include <stdio.h>


namespace
{

void Wake(ZelTimerManager *, void *wakeData, ZelTime expiry)
{
    ZelTimerLoopThread *record = (ZelTimerLoopThread *)wakeData;
    // The earlier expiry wins: a later one told meanwhile must not hide a
    // timer the thread is already waiting for.
    ZelMutexLock(&record->mutex);
    if (expiry < record->nextExpiry)
        record->nextExpiry = expiry;
    ZelMutexUnlock(&record->mutex);
    ZelBinarySemaphorePost(&record->wake);
}

// Reads the stopping flag under the mutex.
ZelBool Stopping(ZelTimerLoopThread *record)
{
    ZelMutexLock(&record->mutex);
    ZelBool stopping = record->state == ZEL_TIMER_LOOP_THREAD_STOPPING;
    ZelMutexUnlock(&record->mutex);
    return stopping;
}

// The slot thread. The expiry a wake function reports while the slot is
// being executed must not be overwritten by what that execution returns (a
// timer started meanwhile would then never wake the thread), so the stored
// expiry is cleared before each execution and afterwards keeps the earlier
// of the two.
ZelInt32 Body(ZelThread *, void *argument)
{
    ZelTimerLoopThread *record = (ZelTimerLoopThread *)argument;
    ZelMutexLock(&record->mutex);
    ZelBool stopping = record->state == ZEL_TIMER_LOOP_THREAD_STOPPING;
    if (!stopping)
        record->state = ZEL_TIMER_LOOP_THREAD_RUNNING;
    record->nextExpiry = ZEL_TIME_MAX;
    ZelMutexUnlock(&record->mutex);
    while (!stopping)
    {
        ZelTime next = ZelTimerManagerExecute(record->timerManager, record->slotIndex);
        ZelMutexLock(&record->mutex);
        if (next < record->nextExpiry)
            record->nextExpiry = next;
        next = record->nextExpiry;
        ZelMutexUnlock(&record->mutex);
        for (;;)
        {
            if (Stopping(record))
            {
                stopping = ZEL_TRUE;
                break;
            }
            if (next == ZEL_TIME_MAX)
                ZelBinarySemaphoreWaitTimeout(&record->wake, ZEL_TIME_INFINITE);
            else
                ZelBinarySemaphoreWaitUntil(&record->wake, next);
            ZelMutexLock(&record->mutex);
            stopping = record->state == ZEL_TIMER_LOOP_THREAD_STOPPING;
            next = record->nextExpiry;
            ZelBool due = !stopping && ZelTimeGetCurrentMonotonicTime() >= next;
            if (due)
                record->nextExpiry = ZEL_TIME_MAX;
            ZelMutexUnlock(&record->mutex);
            if (stopping || due)
                break;
        }
    }
    ZelMutexLock(&record->mutex);
    record->state = ZEL_TIMER_LOOP_THREAD_STOPPED;
    ZelMutexUnlock(&record->mutex);
    return 0;
}

void StopRecord(ZelTimerLoopThread *record)
{
    ZelMutexLock(&record->mutex);
    ZelBool started = record->thread.state == ZEL_THREAD_STATE_STARTED;
    if (record->state != ZEL_TIMER_LOOP_THREAD_STOPPED)
        record->state = ZEL_TIMER_LOOP_THREAD_STOPPING;
    ZelMutexUnlock(&record->mutex);
    ZelBinarySemaphorePost(&record->wake);
    if (started)
        ZelThreadJoin(&record->thread);
}

// Stops and frees the first count records.
void DestroyRecords(ZelTimerLoop *loop, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        StopRecord(&loop->threads[i]);
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelTimerLoopThread *record = &loop->threads[i];
        ZelTimerManagerSetWakeCallback(&loop->timerManager, i, NULL, NULL);
        ZelThreadDestruct(&record->thread);
        ZelBinarySemaphoreDestruct(&record->wake);
        ZelMutexDestruct(&record->mutex);
    }
}

ZelBool BuildRecord(ZelTimerLoop *loop, ZelUint32 i, const char *name, ZelInt32 priority)
{
    ZelTimerLoopThread *record = &loop->threads[i];
    if (ZelMutexConstruct(&record->mutex) == NULL)
        return ZEL_FALSE;
    if (ZelBinarySemaphoreConstruct(&record->wake) == NULL)
    {
        ZelMutexDestruct(&record->mutex);
        return ZEL_FALSE;
    }
    char threadName[ZEL_THREAD_NAME_SIZE];
    snprintf(threadName, sizeof threadName, "%s-%u", name, (unsigned)i);
    record->timerManager = &loop->timerManager;
    record->nextExpiry = ZEL_TIME_MAX;
    record->state = ZEL_TIMER_LOOP_THREAD_CONSTRUCTED;
    record->slotIndex = i;
    if (ZelThreadConstruct(&record->thread, threadName, priority, 0, Body, record) == NULL)
    {
        ZelBinarySemaphoreDestruct(&record->wake);
        ZelMutexDestruct(&record->mutex);
        return ZEL_FALSE;
    }
    ZelTimerManagerSetWakeCallback(&loop->timerManager, i, Wake, record);
    if (!ZelThreadStart(&record->thread))
    {
        ZelTimerManagerSetWakeCallback(&loop->timerManager, i, NULL, NULL);
        ZelThreadDestruct(&record->thread);
        ZelBinarySemaphoreDestruct(&record->wake);
        ZelMutexDestruct(&record->mutex);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

}  // namespace

ZelTimerLoop *ZelTimerLoopConstruct(ZelTimerLoop *loop, const char *name, ZelInt32 priority, ZelUint32 threadCount,
                                    ZelAllocator *allocator)
{
    if (loop == NULL || name == NULL || threadCount == 0 || allocator == NULL)
        return NULL;
    if (ZelTimerManagerConstruct(&loop->timerManager, 16, threadCount, allocator) == NULL)
        return NULL;
    loop->threadCount = 0;
    loop->threads =
        (ZelTimerLoopThread *)ZelAllocatorAllocate(allocator, (ZelUint32)(sizeof(ZelTimerLoopThread) * threadCount));
    if (loop->threads == NULL)
    {
        ZelTimerManagerDestruct(&loop->timerManager);
        return NULL;
    }
    for (ZelUint32 i = 0; i < threadCount; i++)
    {
        if (!BuildRecord(loop, i, name, priority))
        {
            DestroyRecords(loop, i);
            ZelAllocatorDeallocate(allocator, loop->threads, (ZelUint32)(sizeof(ZelTimerLoopThread) * threadCount));
            loop->threads = NULL;
            ZelTimerManagerDestruct(&loop->timerManager);
            return NULL;
        }
    }
    loop->threadCount = threadCount;
    return loop;
}

ZelTimerManager *ZelTimerLoopGetTimerManager(ZelTimerLoop *loop) { return &loop->timerManager; }

void ZelTimerLoopStop(ZelTimerLoop *loop)
{
    if (loop == NULL || loop->threads == NULL)
        return;
    for (ZelUint32 i = 0; i < loop->threadCount; i++)
        StopRecord(&loop->threads[i]);
}

void ZelTimerLoopDestruct(ZelTimerLoop *loop)
{
    if (loop == NULL || loop->threads == NULL)
        return;
    DestroyRecords(loop, loop->threadCount);
    ZelAllocatorDeallocate(ZelTimerManagerGetAllocator(&loop->timerManager), loop->threads,
                           (ZelUint32)(sizeof(ZelTimerLoopThread) * loop->threadCount));
    loop->threads = NULL;
    loop->threadCount = 0;
    ZelTimerManagerDestruct(&loop->timerManager);
}
