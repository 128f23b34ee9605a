#include "ZelQueue.h"

#include "ZelLog.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_QUEUE_PAUSE() _mm_pause()
#else
#define ZEL_QUEUE_PAUSE() ((void)0)
#endif

static ZelInt32 s_queueLogCategory = ZEL_LOG_CATEGORY_INVALID;

ZelInt32 ZelQueueGetLogCategory(void)
{
    return s_queueLogCategory;
}

void ZelQueueSetLogCategory(ZelInt32 category)
{
    s_queueLogCategory = category;
}

const char *ZelQueueStatusToString(ZelQueueStatus status)
{
    switch (status) {
    case ZEL_QUEUE_OK:
        return "OK";
    case ZEL_QUEUE_STOPPED:
        return "Stopped";
    case ZEL_QUEUE_EMPTY:
        return "Empty";
    case ZEL_QUEUE_STOPPED_AND_EMPTY:
        return "Stopped and empty";
    }
    return "Invalid queue status";
}

static inline ZelBool ZelQueueIsEmpty_(const ZelQueue *queue)
{
    return queue->readPos == queue->writePos;
}

static inline void **ZelQueueNext_(const ZelQueue *queue, void **position)
{
    ++position;
    return position == queue->ringEnd ? queue->ring : position;
}

static inline ZelBool ZelQueueIsFull_(const ZelQueue *queue)
{
    return ZelQueueNext_(queue, queue->writePos) == queue->readPos;
}

ZelQueue *ZelQueueConstruct(ZelQueue *queue, ZelUint32 capacity, ZelAllocator *allocator)
{
    ZelUint64 ringBytes = ((ZelUint64)capacity + 1) * sizeof(void *);
    if (ringBytes > ZelAllocatorGetMaxSize(allocator))
        return nullptr;
    if (!ZelConditionLockConstruct(&queue->lock))
        return nullptr;
    if (!ZelConditionConstruct(&queue->notEmpty, &queue->lock)) {
        ZelConditionLockDestruct(&queue->lock);
        return nullptr;
    }
    if (!ZelConditionConstruct(&queue->notFull, &queue->lock)) {
        ZelConditionDestruct(&queue->notEmpty);
        ZelConditionLockDestruct(&queue->lock);
        return nullptr;
    }
    queue->ring = (void **)ZelAllocatorAllocate(allocator, (ZelUint32)ringBytes);
    if (!queue->ring) {
        ZelConditionDestruct(&queue->notFull);
        ZelConditionDestruct(&queue->notEmpty);
        ZelConditionLockDestruct(&queue->lock);
        return nullptr;
    }
    queue->ringEnd = queue->ring + capacity + 1;
    queue->readPos = queue->ring;
    queue->writePos = queue->ring;
    queue->stopped = ZEL_FALSE;
    queue->allocator = allocator;
    return queue;
}

void ZelQueueDestruct(ZelQueue *queue)
{
    ZelAllocatorDeallocate(queue->allocator, queue->ring,
                           (ZelUint32)((queue->ringEnd - queue->ring) * sizeof(void *)));
    queue->ring = queue->ringEnd = queue->readPos = queue->writePos = nullptr;
    ZelConditionDestruct(&queue->notFull);
    ZelConditionDestruct(&queue->notEmpty);
    ZelConditionLockDestruct(&queue->lock);
}

// The lock is held for a few pointer moves at a time, so a thread that finds
// it taken polls it for a short while before it sleeps on it: a producer and
// a consumer meeting on the lock then pass it without waking each other
// through the kernel.
static ZelBool ZelQueueTryLock_(ZelQueue *queue)
{
    ZelOsSemaphore *free = &queue->lock.lockSemaphore;
    if (pthread_mutex_trylock(&free->mutex) != 0)
        return ZEL_FALSE;
    ZelBool taken = ZEL_FALSE;
    if (free->count > 0) {
        free->count--;
        taken = ZEL_TRUE;
    }
    pthread_mutex_unlock(&free->mutex);
    return taken;
}

static void ZelQueueLock_(ZelQueue *queue)
{
    for (int poll = 0; poll < 64; ++poll) {
        if (ZelQueueTryLock_(queue))
            return;
        for (int pause = 0; pause < 16; ++pause)
            ZEL_QUEUE_PAUSE();
    }
    ZelConditionLockLock(&queue->lock);
}

// The queue's waits on its two conditions do without the conditions' lock
// hand-over: a waker only gives the semaphore a count for a waiter that has
// none yet and goes on holding the lock, and the woken thread takes the lock
// back itself and tests the ring again (every wait sits in a loop). So a push
// never blocks until the consumer it woke has run, and a push to a queue
// whose consumer is busy costs no system call at all. The lock is taken
// before waiterCount changes, so the count stays what the conditions'
// readers expect.
static void ZelQueueWait_(ZelQueue *queue, ZelCondition *condition)
{
    condition->waiterCount++;
    ZelOsSemaphoreAddWaiter(&condition->waitSemaphore);
    ZelConditionLockUnlock(&queue->lock);
    ZelOsSemaphoreWaitRegistered(&condition->waitSemaphore, ZEL_TIME_INFINITE);
    ZelQueueLock_(queue);
    condition->waiterCount--;
}

// Caller holds the lock. Wakes one waiter (or every waiter present) that has
// not been woken yet; nothing when nobody waits.
static void ZelQueueWake_(ZelCondition *condition, ZelBool all)
{
    ZelInt32 present = condition->waiterCount;
    while (present-- > 0 && ZelOsSemaphoreReleaseToWaiter(&condition->waitSemaphore)) {
        if (!all)
            break;
    }
}

static void ZelQueueStore_(ZelQueue *queue, void *item)
{
    *queue->writePos = item;
    queue->writePos = ZelQueueNext_(queue, queue->writePos);
    ZelQueueWake_(&queue->notEmpty, ZEL_FALSE);
}

ZelBool ZelQueuePush(ZelQueue *queue, void *item)
{
    ZelBool pushed = ZEL_FALSE;
    ZelQueueLock_(queue);
    if (!queue->stopped) {
        while (ZelQueueIsFull_(queue)) {
            ZelQueueWait_(queue, &queue->notFull);
            if (queue->stopped)
                break;
        }
        if (!queue->stopped) {
            ZelQueueStore_(queue, item);
            pushed = ZEL_TRUE;
        }
    }
    ZelConditionLockUnlock(&queue->lock);
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueuePush",
                 "Pushing item %p onto queue %p: %s", item, (void *)queue, pushed ? "success" : "error");
    return pushed;
}

static ZelUint32 ZelQueueSize_(const ZelQueue *queue)
{
    ptrdiff_t size = queue->writePos - queue->readPos;
    if (size < 0)
        size += queue->ringEnd - queue->ring;
    return (ZelUint32)size;
}

ZelBool ZelQueueTryPush(ZelQueue *queue, void *item)
{
    ZelUint32 size;
    return ZelQueueTryPushCounted(queue, item, &size);
}

ZelBool ZelQueueTryPushCounted(ZelQueue *queue, void *item, ZelUint32 *size)
{
    ZelBool pushed = ZEL_FALSE;
    ZelQueueLock_(queue);
    if (!queue->stopped && !ZelQueueIsFull_(queue)) {
        ZelQueueStore_(queue, item);
        pushed = ZEL_TRUE;
    }
    *size = ZelQueueSize_(queue);
    ZelConditionLockUnlock(&queue->lock);
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueueTryPush",
                 "Trying to push item %p onto queue %p: %s", item, (void *)queue, pushed ? "success" : "error");
    return pushed;
}

// Takes the oldest item; the lock is held and the queue is not empty.
static ZelQueueStatus ZelQueueTake_(ZelQueue *queue, void **item)
{
    *item = *queue->readPos;
    queue->readPos = ZelQueueNext_(queue, queue->readPos);
    if (queue->stopped)
        return ZEL_QUEUE_STOPPED;
    ZelQueueWake_(&queue->notFull, ZEL_FALSE);
    return ZEL_QUEUE_OK;
}

ZelQueueStatus ZelQueuePop(ZelQueue *queue, void **item)
{
    ZelQueueStatus status;
    void *taken = nullptr;
    ZelQueueLock_(queue);
    // A consumer that finds the ring empty looks again for a short while
    // before it sleeps: a producer in the middle of a burst then never has
    // to wake it through the kernel.
    for (int poll = 0; poll < 16 && !queue->stopped && ZelQueueIsEmpty_(queue); ++poll) {
        ZelConditionLockUnlock(&queue->lock);
        sched_yield();
        ZelQueueLock_(queue);
    }
    while (!queue->stopped && ZelQueueIsEmpty_(queue))
        ZelQueueWait_(queue, &queue->notEmpty);
    if (!ZelQueueIsEmpty_(queue)) {
        status = ZelQueueTake_(queue, &taken);
    } else {
        status = ZEL_QUEUE_STOPPED_AND_EMPTY;
    }
    ZelConditionLockUnlock(&queue->lock);
    *item = taken;
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueuePop",
                 "Popping item from queue %p: %s; *item=%p", (void *)queue, ZelQueueStatusToString(status), taken);
    return status;
}

ZelQueueStatus ZelQueueTryPop(ZelQueue *queue, void **item)
{
    ZelQueueStatus status;
    void *taken = nullptr;
    ZelQueueLock_(queue);
    if (ZelQueueIsEmpty_(queue))
        status = queue->stopped ? ZEL_QUEUE_STOPPED_AND_EMPTY : ZEL_QUEUE_EMPTY;
    else
        status = ZelQueueTake_(queue, &taken);
    ZelConditionLockUnlock(&queue->lock);
    if (status == ZEL_QUEUE_OK || status == ZEL_QUEUE_STOPPED)
        *item = taken;
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueueTryPop",
                 "Trying to pop item from queue %p: %s; *item=%p", (void *)queue, ZelQueueStatusToString(status),
                 taken);
    return status;
}

ZelBool ZelQueuePeek(ZelQueue *queue, void **item)
{
    ZelBool found = ZEL_FALSE;
    void *oldest = nullptr;
    ZelQueueLock_(queue);
    if (!ZelQueueIsEmpty_(queue)) {
        oldest = *queue->readPos;
        found = ZEL_TRUE;
    }
    ZelConditionLockUnlock(&queue->lock);
    if (found)
        *item = oldest;
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueuePeek",
                 "Peeking at item from queue %p: %s; *item=%p", (void *)queue, found ? "ok" : "no item", oldest);
    return found;
}

void ZelQueueStop(ZelQueue *queue)
{
    ZelQueueLock_(queue);
    queue->stopped = ZEL_TRUE;
    ZelQueueWake_(&queue->notFull, ZEL_TRUE);
    ZelQueueWake_(&queue->notEmpty, ZEL_TRUE);
    ZelConditionLockUnlock(&queue->lock);
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueueStop", "Stopping queue %p",
                 (void *)queue);
}

ZelUint32 ZelQueueGetSize(ZelQueue *queue)
{
    ZelQueueLock_(queue);
    ZelUint32 size = ZelQueueSize_(queue);
    ZelConditionLockUnlock(&queue->lock);
    return size;
}

ZelUint32 ZelQueueGetCapacity(const ZelQueue *queue)
{
    return (ZelUint32)(queue->ringEnd - queue->ring - 1);
}

ZelBool ZelQueueIsStopped(ZelQueue *queue)
{
    ZelQueueLock_(queue);
    ZelBool stopped = queue->stopped;
    ZelConditionLockUnlock(&queue->lock);
    return stopped;
}

ZelBool ZelQueueIsFull(ZelQueue *queue)
{
    ZelQueueLock_(queue);
    ZelBool full = ZelQueueIsFull_(queue);
    ZelConditionLockUnlock(&queue->lock);
    return full;
}
