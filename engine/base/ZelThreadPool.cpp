// Shrinking queues one stop task per worker to end. The stop tasks queue
// behind the tasks already waiting, so those still run; whichever workers
// take the stop tasks end, mark their records finished under the pool lock
// and count the stop record down; the last one posts the shrinking caller's
// semaphore, and the caller then joins the finished workers.
#include "ZelThreadPool.h"

#include <string.h>

#include "ZelBinarySemaphore.h"
#include "ZelFormat.h"

// One per shrink, on the stack of ZelThreadPoolSetThreadCount and shared by its stop tasks;
// remaining is guarded by the pool lock.
typedef struct ZelThreadPoolStop
{
    ZelUint32 remaining;
    ZelBinarySemaphore semaphore;
} ZelThreadPoolStop;

// Allocated apart from the worker, so the new thread can free it as soon as it has copied the
// fields.
typedef struct ZelThreadPoolWorkerArgument
{
    ZelThreadPool *pool;
    ZelUint32 index;
} ZelThreadPoolWorkerArgument;

static void ZelThreadPoolFreeTask(ZelThreadPool *pool, ZelThreadPoolTask *task)
{
    ZelAllocatorDeallocate(pool->allocator, task, (ZelUint32)sizeof(ZelThreadPoolTask));
}

// Gives the slot's address, so a caller can fill or clear it. Growing the vector may move the
// slots, so fetch it anew after that.
static ZelThreadPoolWorker **ZelThreadPoolEntry(ZelThreadPool *pool, ZelUint32 index)
{
    return (ZelThreadPoolWorker **)ZelVector_ZelVoidPtrAt(&pool->workers, index);
}

// Runs tasks until the queue is stopped and empty or a stop task arrives. The worker's record
// stays behind for ZelThreadPoolJoinWorker, since a thread cannot join itself.
static ZelInt32 ZelThreadPoolWorkerBody(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelThreadPoolWorkerArgument *arg = (ZelThreadPoolWorkerArgument *)argument;
    ZelThreadPool *pool = arg->pool;
    ZelUint32 index = arg->index;
    ZelAllocatorDeallocate(pool->allocator, arg, (ZelUint32)sizeof(*arg));
    for (;;)
    {
        void *item = nullptr;
        ZelQueueStatus status = ZelQueuePop(&pool->queue, &item);
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            return 0;
        ZelThreadPoolTask *task = (ZelThreadPoolTask *)item;
        // A null function marks a stop task; ZelThreadPoolQueue refuses null functions, so no
        // caller's task can look like one. A stop task counts down even when taken from a stopped
        // queue.
        if (task->function == nullptr)
        {
            ZelThreadPoolStop *stop = (ZelThreadPoolStop *)task->argument;
            ZelMutexLock(&pool->lock);
            stop->remaining--;
            // Decided under the lock: when two workers count 2 to 1 to 0, both could read 0 after
            // leaving it and post twice. A worker that is not the last must not touch the stop
            // record after the unlock, as the shrinking caller may have dropped it.
            ZelBool last = stop->remaining == 0;
            (*ZelThreadPoolEntry(pool, index))->finished = 1;
            ZelMutexUnlock(&pool->lock);
            if (last)
                ZelBinarySemaphorePost(&stop->semaphore);
            ZelThreadPoolFreeTask(pool, task);
            return 0;
        }
        // A task taken from a stopped queue is dropped unrun.
        if (status == ZEL_QUEUE_OK)
            task->function(task->argument);
        ZelThreadPoolFreeTask(pool, task);
    }
}

// Under the pool lock. Undoes its own steps when one fails.
static ZelBool ZelThreadPoolStartWorker(ZelThreadPool *pool, ZelUint32 index)
{
    ZelThreadPoolWorker **entry = ZelThreadPoolEntry(pool, index);
    if (*entry != nullptr)
        return ZEL_FALSE;
    ZelThreadPoolWorker *worker =
        (ZelThreadPoolWorker *)ZelAllocatorAllocate(pool->allocator, (ZelUint32)sizeof(ZelThreadPoolWorker));
    if (worker == nullptr)
        return ZEL_FALSE;
    ZelThreadPoolWorkerArgument *arg = (ZelThreadPoolWorkerArgument *)ZelAllocatorAllocate(
        pool->allocator, (ZelUint32)sizeof(ZelThreadPoolWorkerArgument));
    if (arg == nullptr)
    {
        ZelAllocatorDeallocate(pool->allocator, worker, (ZelUint32)sizeof(*worker));
        return ZEL_FALSE;
    }
    // Leaves finished at 0, which keeps a shrink from joining the worker too early.
    memset(worker, 0, sizeof(*worker));
    arg->pool = pool;
    arg->index = index;
    char name[ZEL_THREAD_NAME_SIZE];
    // A pool named io gives io-0, io-1 and so on; the number is the slot, so a reused slot brings
    // its name back.
    ZelSNPrintf(name, sizeof(name), "%s-%lu", pool->name, (unsigned long)index);
    // The thread is created suspended, so on failure the argument is still unread and can be freed
    // here.
    if (ZelThreadConstruct(&worker->thread, name, pool->priority, pool->reserved, ZelThreadPoolWorkerBody, arg) ==
        nullptr)
    {
        ZelAllocatorDeallocate(pool->allocator, arg, (ZelUint32)sizeof(*arg));
        ZelAllocatorDeallocate(pool->allocator, worker, (ZelUint32)sizeof(*worker));
        return ZEL_FALSE;
    }
    *entry = worker;
    if (!ZelThreadStart(&worker->thread))
    {
        *entry = nullptr;
        ZelThreadDestruct(&worker->thread);  // never ran: the argument is still ours
        ZelAllocatorDeallocate(pool->allocator, arg, (ZelUint32)sizeof(*arg));
        ZelAllocatorDeallocate(pool->allocator, worker, (ZelUint32)sizeof(*worker));
        return ZEL_FALSE;
    }
    pool->runningCount++;
    return ZEL_TRUE;
}

// Waits for the thread, so the worker must be on its way out: finished, or with the queue stopped.
// The slot is emptied but kept, which leaves the other workers' indexes valid and lets
// ZelThreadPoolGrow fill it again.
static void ZelThreadPoolJoinWorker(ZelThreadPool *pool, ZelUint32 index)
{
    ZelThreadPoolWorker **entry = ZelThreadPoolEntry(pool, index);
    ZelThreadDestruct(&(*entry)->thread);
    ZelAllocatorDeallocate(pool->allocator, *entry, (ZelUint32)sizeof(ZelThreadPoolWorker));
    *entry = nullptr;
    pool->runningCount--;
}

ZelThreadPool *ZelThreadPoolConstruct(ZelThreadPool *pool, const char *name, ZelInt32 priority, ZelUint32 reserved,
                                      ZelUint32 workerCount, ZelUint32 queueCapacity, ZelAllocator *allocator)
{
    memset(pool, 0, sizeof(*pool));
    pool->allocator = allocator;
    ZelUint32 nameSize = (ZelUint32)strlen(name) + 1;
    pool->name = (char *)ZelAllocatorAllocate(allocator, nameSize);
    if (pool->name == nullptr)
        return nullptr;
    memcpy(pool->name, name, nameSize);
    if (ZelMutexConstruct(&pool->lock) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return nullptr;
    }
    if (ZelQueueConstruct(&pool->queue, queueCapacity, allocator) == nullptr)
    {
        ZelMutexDestruct(&pool->lock);
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return nullptr;
    }
    ZelVoidPtr none = nullptr;
    // The slots start out null because ZelThreadPoolStartWorker takes only empty ones. With a
    // count of 0 the pool refuses tasks until ZelThreadPoolSetThreadCount raises it.
    if (workerCount > 0 ? ZelVector_ZelVoidPtrConstructN(&pool->workers, workerCount, &none, allocator) == nullptr
                        : ZelVector_ZelVoidPtrConstructDefault(&pool->workers, allocator) == nullptr)
    {
        ZelQueueDestruct(&pool->queue);
        ZelMutexDestruct(&pool->lock);
        ZelAllocatorDeallocate(allocator, pool->name, nameSize);
        return nullptr;
    }
    pool->runningCount = 0;
    pool->configuredCount = workerCount;
    pool->priority = priority;
    pool->reserved = reserved;

    ZelMutexLock(&pool->lock);
    for (ZelUint32 i = 0; i < workerCount; i++)
    {
        if (!ZelThreadPoolStartWorker(pool, i))
        {
            // The stop comes first, or the joins would wait on workers that still wait for tasks.
            // If worker 2 fails, workers 0 and 1 are joined. They do not need the lock held here,
            // as no stop task is queued yet.
            ZelQueueStop(&pool->queue);
            for (ZelUint32 j = 0; j < i; j++)
                ZelThreadPoolJoinWorker(pool, j);
            ZelMutexUnlock(&pool->lock);
            ZelVector_ZelVoidPtrDestruct(&pool->workers);
            ZelQueueDestruct(&pool->queue);
            ZelMutexDestruct(&pool->lock);
            ZelAllocatorDeallocate(allocator, pool->name, nameSize);
            return nullptr;
        }
    }
    ZelMutexUnlock(&pool->lock);
    return pool;
}

void ZelThreadPoolDestruct(ZelThreadPool *pool)
{
    // A task already running is finished, as its worker is joined; those still queued are dropped
    // unrun.
    ZelQueueStop(&pool->queue);
    ZelMutexLock(&pool->lock);
    ZelUint32 size = ZelVector_ZelVoidPtrSize(&pool->workers);
    ZelMutexUnlock(&pool->lock);
    // Workers take the pool lock only for stop tasks, which a destruct does
    // not race; joining without the lock lets a finishing worker get it.
    for (ZelUint32 i = 0; i < size; i++)
    {
        if (*ZelThreadPoolEntry(pool, i) != nullptr)
            ZelThreadPoolJoinWorker(pool, i);
    }
    void *item = nullptr;
    // Frees the tasks that no worker took, until the stopped queue is empty.
    while (ZelQueueTryPop(&pool->queue, &item) == ZEL_QUEUE_STOPPED)
        ZelThreadPoolFreeTask(pool, (ZelThreadPoolTask *)item);
    ZelVector_ZelVoidPtrDestruct(&pool->workers);
    ZelAllocatorDeallocate(pool->allocator, pool->name, (ZelUint32)strlen(pool->name) + 1);
    pool->name = nullptr;
    ZelQueueDestruct(&pool->queue);
    ZelMutexDestruct(&pool->lock);
}

static ZelBool ZelThreadPoolQueue(ZelThreadPool *pool, ZelThreadPoolFunction function, void *argument, ZelBool wait)
{
    if (function == nullptr)
        return ZEL_FALSE;
    if (ZelThreadPoolGetThreadCount(pool) == 0)
        return ZEL_FALSE;
    ZelThreadPoolTask *task =
        (ZelThreadPoolTask *)ZelAllocatorAllocate(pool->allocator, (ZelUint32)sizeof(ZelThreadPoolTask));
    if (task == nullptr)
        return ZEL_FALSE;
    task->argument = argument;
    task->function = function;
    // A refused task is freed here and its argument stays with the caller; once queued, the record
    // belongs to whoever pops it.
    if (!(wait ? ZelQueuePush(&pool->queue, task) : ZelQueueTryPush(&pool->queue, task)))
    {
        ZelThreadPoolFreeTask(pool, task);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelThreadPoolExecute(ZelThreadPool *pool, ZelThreadPoolFunction function, void *argument)
{
    return ZelThreadPoolQueue(pool, function, argument, ZEL_FALSE);
}

ZelBool ZelThreadPoolExecuteWait(ZelThreadPool *pool, ZelThreadPoolFunction function, void *argument)
{
    return ZelThreadPoolQueue(pool, function, argument, ZEL_TRUE);
}

ZelUint32 ZelThreadPoolGetThreadCount(ZelThreadPool *pool)
{
    ZelMutexLock(&pool->lock);
    // During a shrink this count drops once the stop tasks are queued, while runningCount follows
    // as the workers are joined.
    ZelUint32 count = pool->configuredCount;
    ZelMutexUnlock(&pool->lock);
    return count;
}

// Runs under the pool lock with count above the configured one, so count - old does not wrap.
static ZelBool ZelThreadPoolGrow(ZelThreadPool *pool, ZelUint32 count)
{
    ZelUint32 old = pool->configuredCount;
    pool->configuredCount = count;
    ZelVoidPtr none = nullptr;
    // Slots emptied by a shrink stay: after going from 4 workers to 2 there are still 4 slots, and
    // growing to 3 fills the first empty one without a resize.
    if (ZelVector_ZelVoidPtrSize(&pool->workers) < count &&
        !ZelVector_ZelVoidPtrResize(&pool->workers, count, &none))
        return ZEL_FALSE;
    ZelUint32 started = 0;
    ZelUint32 size = ZelVector_ZelVoidPtrSize(&pool->workers);
    for (ZelUint32 i = 0; i < size && started < count - old; i++)
    {
        if (*ZelThreadPoolEntry(pool, i) != nullptr)
            continue;
        if (!ZelThreadPoolStartWorker(pool, i))
            return ZEL_FALSE;
        started++;
    }
    return ZEL_TRUE;
}

// Growing holds the lock throughout; shrinking leaves it while waiting, since the workers need it
// to count down. A shrink to 0 from one of the pool's own tasks would wait for the very worker
// that runs it.
ZelBool ZelThreadPoolSetThreadCount(ZelThreadPool *pool, ZelUint32 count)
{
    ZelMutexLock(&pool->lock);
    ZelUint32 old = pool->configuredCount;
    if (count == old)
    {
        ZelMutexUnlock(&pool->lock);
        return ZEL_TRUE;
    }
    if (count > old)
    {
        ZelBool grown = ZelThreadPoolGrow(pool, count);
        ZelMutexUnlock(&pool->lock);
        return grown;
    }

    ZelThreadPoolStop stop;
    if (ZelBinarySemaphoreConstruct(&stop.semaphore) == nullptr)
    {
        ZelMutexUnlock(&pool->lock);
        return ZEL_FALSE;
    }
    ZelBool result = ZEL_TRUE;
    ZelUint32 toStop = old - count;
    ZelUint32 queued = 0;
    for (; queued < toStop; queued++)
    {
        ZelThreadPoolTask *task =
            (ZelThreadPoolTask *)ZelAllocatorAllocate(pool->allocator, (ZelUint32)sizeof(ZelThreadPoolTask));
        if (task == nullptr)
            break;
        task->argument = &stop;
        task->function = nullptr;
        if (!ZelQueuePush(&pool->queue, task))
        {
            ZelThreadPoolFreeTask(pool, task);
            break;
        }
    }
    // Only the stop tasks that made it into the queue will be counted down
    // (no worker can count before the lock is released); waiting for the
    // others would never end. The workers they were meant for keep running,
    // and the configured count says so.
    if (queued < toStop)
        result = ZEL_FALSE;
    // Going from 4 workers to 1 wants three stop tasks; if only two get queued, remaining and the
    // configured count both become 2 and the result is false.
    stop.remaining = queued;
    pool->configuredCount = old - queued;
    ZelMutexUnlock(&pool->lock);

    // With nothing queued nobody would post, and the wait would never end.
    if (queued > 0)
        ZelBinarySemaphoreWaitTimeout(&stop.semaphore, ZEL_TIME_INFINITE);
    ZelBinarySemaphoreDestruct(&stop.semaphore);

    ZelMutexLock(&pool->lock);
    // Read after locking again, since another caller may have grown the vector meanwhile.
    ZelUint32 size = ZelVector_ZelVoidPtrSize(&pool->workers);
    for (ZelUint32 i = 0; i < size; i++)
    {
        ZelThreadPoolWorker *worker = *ZelThreadPoolEntry(pool, i);
        // Any slot may hold a stopped worker, not just the last ones. A marked worker has already
        // left the pool lock and does not take it again, so joining it under the lock does not
        // block.
        if (worker != nullptr && worker->finished)
            ZelThreadPoolJoinWorker(pool, i);
    }
    ZelMutexUnlock(&pool->lock);
    return result;
}
