/*
 * A bounded first-in, first-out queue of pointers on a ring buffer, guarded by one lock with two
 * conditions: pushers wait on notFull and poppers on notEmpty. Storing an item signals notEmpty
 * and taking one signals notFull. Stopping refuses new items and wakes the waiters, but items
 * already queued can still be popped until the ring is empty. The queue holds only the pointers
 * and never frees what they point to.
 */
#include "ZelQueue.h"

#include <sched.h>

#include "ZelLog.h"

// One category shared by every queue in the process, read and written without a lock; set it
// before queues are used by several threads.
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

// Steps one slot and wraps from the end of the ring to its start. ringEnd is one past the last
// slot and is never a valid position.
static inline void **ZelQueueNext_(const ZelQueue *queue, void **position)
{
    ++position;
    return position == queue->ringEnd ? queue->ring : position;
}

// One slot is always left unused, so that equal positions can only mean empty. Without it, a full
// ring and an empty one would look the same.
static inline ZelBool ZelQueueIsFull_(const ZelQueue *queue)
{
    return ZelQueueNext_(queue, queue->writePos) == queue->readPos;
}

ZelQueue *ZelQueueConstruct(ZelQueue *queue, ZelUint32 capacity, ZelAllocator *allocator)
{
    // Capacity plus the unused slot, computed in 64 bits so that the largest 32-bit capacity does
    // not wrap to 0. With 8-byte pointers, capacity 4 needs 5 slots, or 40 bytes.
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
    // Taken last; each failure above and here undoes the earlier steps in reverse order, so a null
    // return leaves nothing constructed.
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
    // Kept for ZelQueueDestruct, which returns the ring to it, so the allocator must outlive the
    // queue.
    queue->allocator = allocator;
    return queue;
}

// Takes no lock, so no other thread may still be using or waiting on the queue. Items still in the
// ring are dropped without being released; pop them first if they own anything.
void ZelQueueDestruct(ZelQueue *queue)
{
    ZelAllocatorDeallocate(queue->allocator, queue->ring,
                           (ZelUint32)((queue->ringEnd - queue->ring) * sizeof(void *)));
    queue->ring = queue->ringEnd = queue->readPos = queue->writePos = nullptr;
    ZelConditionDestruct(&queue->notFull);
    ZelConditionDestruct(&queue->notEmpty);
    ZelConditionLockDestruct(&queue->lock);
}

// Call with the lock held and the ring not full. The item is written before the position moves
// past it, and one waiting popper is signalled for the one new item.
static void ZelQueueStore_(ZelQueue *queue, void *item)
{
    *queue->writePos = item;
    // Stored atomically for the polling look, which reads it without the
    // lock (every other reader holds the lock).
    __atomic_store_n(&queue->writePos, ZelQueueNext_(queue, queue->writePos), __ATOMIC_RELEASE);
    ZelConditionNotify(&queue->notEmpty);
}

// Blocks while the ring is full. False means the queue was stopped, before the call or during the
// wait; the item was not stored and stays with the caller.
ZelBool ZelQueuePush(ZelQueue *queue, void *item)
{
    ZelBool pushed = ZEL_FALSE;
    ZelConditionLockLock(&queue->lock);
    if (!queue->stopped) {
        // Tested again after every wake, because another pusher may have filled the freed slot
        // first.
        while (ZelQueueIsFull_(queue)) {
            ZelConditionWait(&queue->notFull);
            if (queue->stopped)
                break;
        }
        if (!queue->stopped) {
            ZelQueueStore_(queue, item);
            pushed = ZEL_TRUE;
        }
    }
    ZelConditionLockUnlock(&queue->lock);
    // Logged after the unlock, so that formatting the message does not hold up other threads on
    // this queue.
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueuePush",
                 "Pushing item %p onto queue %p: %s", item, (void *)queue, pushed ? "success" : "error");
    return pushed;
}

static ZelUint32 ZelQueueSize_(const ZelQueue *queue)
{
    // The difference is negative once writePos has wrapped behind readPos; adding the slot count
    // corrects it. With 5 slots, readPos at slot 3 and writePos at slot 1, -2 + 5 gives 3 items.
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

// Never waits for room. The size is read under the same lock as the push, so it includes the new
// item and no other thread's change in between; it is also set when the push is refused.
ZelBool ZelQueueTryPushCounted(ZelQueue *queue, void *item, ZelUint32 *size)
{
    ZelBool pushed = ZEL_FALSE;
    ZelConditionLockLock(&queue->lock);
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
    __atomic_store_n(&queue->readPos, ZelQueueNext_(queue, queue->readPos), __ATOMIC_RELEASE);
    // Stopped here still delivers an item; it tells the caller that the queue is draining. No
    // pusher needs waking, because pushes are refused from then on.
    if (queue->stopped)
        return ZEL_QUEUE_STOPPED;
    ZelConditionNotify(&queue->notFull);
    return ZEL_QUEUE_OK;
}

ZelQueueStatus ZelQueuePop(ZelQueue *queue, void **item)
{
    ZelQueueStatus status;
    void *taken = nullptr;
    ZelConditionLockLock(&queue->lock);
    // The loop ends on an item or a stop. The emptiness test that follows comes before any look at
    // the stop flag, so a stopped queue still hands out what is left.
    while (!queue->stopped && ZelQueueIsEmpty_(queue))
        ZelConditionWait(&queue->notEmpty);
    if (!ZelQueueIsEmpty_(queue)) {
        status = ZelQueueTake_(queue, &taken);
    } else {
        // Only in this case is *item set to null. A null item can also be queued, so callers
        // should go by the status and not by the pointer.
        status = ZEL_QUEUE_STOPPED_AND_EMPTY;
    }
    ZelConditionLockUnlock(&queue->lock);
    *item = taken;
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueuePop",
                 "Popping item from queue %p: %s; *item=%p", (void *)queue, ZelQueueStatusToString(status), taken);
    return status;
}

// Yields up to tries times in the hope that an item arrives before the thread has to sleep on the
// condition. It still blocks in ZelQueuePop afterwards if none came; tries of 0 goes straight
// there.
ZelQueueStatus ZelQueuePopPolling(ZelQueue *queue, void **item, ZelUint32 tries)
{
    // The looks only decide when to stop yielding, and the pop below decides
    // under the lock; so they read the positions without taking it, and
    // leave the lock to the pushing thread meanwhile.
    for (ZelUint32 look = 0; look < tries; ++look) {
        const ZelBool ready = __atomic_load_n(&queue->stopped, __ATOMIC_ACQUIRE) ||
                              __atomic_load_n(&queue->readPos, __ATOMIC_ACQUIRE) !=
                                  __atomic_load_n(&queue->writePos, __ATOMIC_ACQUIRE);
        if (ready)
            break;
        sched_yield();
    }
    return ZelQueuePop(queue, item);
}

ZelQueueStatus ZelQueueTryPop(ZelQueue *queue, void **item)
{
    ZelQueueStatus status;
    void *taken = nullptr;
    ZelConditionLockLock(&queue->lock);
    if (ZelQueueIsEmpty_(queue))
        status = queue->stopped ? ZEL_QUEUE_STOPPED_AND_EMPTY : ZEL_QUEUE_EMPTY;
    else
        status = ZelQueueTake_(queue, &taken);
    ZelConditionLockUnlock(&queue->lock);
    // Unlike ZelQueuePop, *item is left untouched when nothing was taken.
    if (status == ZEL_QUEUE_OK || status == ZEL_QUEUE_STOPPED)
        *item = taken;
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueueTryPop",
                 "Trying to pop item from queue %p: %s; *item=%p", (void *)queue, ZelQueueStatusToString(status),
                 taken);
    return status;
}

// Leaves the item in the queue, so with several poppers another thread may take it before the
// caller acts on it. *item is written only when an item was found.
ZelBool ZelQueuePeek(ZelQueue *queue, void **item)
{
    ZelBool found = ZEL_FALSE;
    void *oldest = nullptr;
    ZelConditionLockLock(&queue->lock);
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
    ZelConditionLockLock(&queue->lock);
    // Set under the lock, so a thread that has just tested the flag cannot slip into its wait and
    // miss the wake-up. Only ZelQueueConstruct clears it; a stopped queue does not start again.
    __atomic_store_n(&queue->stopped, ZEL_TRUE, __ATOMIC_RELEASE);
    // Both conditions wake all their waiters, since every blocked pusher must give up and every
    // blocked popper must see the stop.
    ZelConditionNotifyAll(&queue->notFull);
    ZelConditionNotifyAll(&queue->notEmpty);
    ZelConditionLockUnlock(&queue->lock);
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_queueLogCategory, __FILE__, __LINE__, "ZelQueueStop", "Stopping queue %p",
                 (void *)queue);
}

ZelUint32 ZelQueueGetSize(ZelQueue *queue)
{
    ZelConditionLockLock(&queue->lock);
    ZelUint32 size = ZelQueueSize_(queue);
    ZelConditionLockUnlock(&queue->lock);
    return size;
}

// Needs no lock: ring and ringEnd do not change between construct and destruct. The unused slot is
// subtracted, so 5 slots report a capacity of 4.
ZelUint32 ZelQueueGetCapacity(const ZelQueue *queue)
{
    return (ZelUint32)(queue->ringEnd - queue->ring - 1);
}

ZelBool ZelQueueIsStopped(ZelQueue *queue)
{
    ZelConditionLockLock(&queue->lock);
    ZelBool stopped = queue->stopped;
    ZelConditionLockUnlock(&queue->lock);
    return stopped;
}

// A snapshot: another thread may push or pop as soon as the lock is released. To push without
// waiting, use ZelQueueTryPush, which tests and stores under one lock.
ZelBool ZelQueueIsFull(ZelQueue *queue)
{
    ZelConditionLockLock(&queue->lock);
    ZelBool full = ZelQueueIsFull_(queue);
    ZelConditionLockUnlock(&queue->lock);
    return full;
}
