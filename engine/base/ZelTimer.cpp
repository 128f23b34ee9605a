// Timers and the timer manager.
//
// Timer states: 0 none -> construct -> 1 -> start -> 2 -> (fired, not
// restarted -> 3) or (stop -> 3); 3 -> start -> 2; any -> destruct -> 0.
// Block states: 1 pending (in the heap) -> popped by the executor -> 2 firing
// -> freed by the executor after the callback.
//
// Invariants, under the slot lock: a block is in its slot's heap exactly when
// it is pending, and its heap index is its position; a started timer has a
// block; a timer's executing block is non-null only while the executor runs
// its callback, and only one block of a slot fires at a time. Everything that
// must not race a running callback (stop and destroy from another thread, a
// restart from another thread) waits on the slot condition while the timer
// has an executing block; the executor notifies it after every callback.
#include "ZelTimer.h"

#include <string.h>

#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE_PLAIN(ZelTimerHeapEntry, ZelPlainOps<ZelTimerHeapEntry>)

#define ZEL_TIMER_SLOW_CALLBACK_NS ((ZelTime)50000000)

static ZelInt32 zelTimerLogCategory = ZEL_LOG_CATEGORY_INVALID;

ZelBool ZelTimerInitialize(void)
{
    zelTimerLogCategory = ZelLogRegisterCategory("ZelTimer", "Timer management");
    return zelTimerLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

void ZelTimerUninitialize(void)
{
}

static ZelInt32 ZelTimerCategory(void)
{
    if (zelTimerLogCategory == ZEL_LOG_CATEGORY_INVALID)
        zelTimerLogCategory = ZelLogCategoryFind("ZelTimer");
    return zelTimerLogCategory;
}

// Most of these lines are DEBUG ones on every start and firing: the enabled
// test comes first, so a disabled line costs no formatted call.
#define ZEL_TIMER_LOG(level, ...)                                 \
    do                                                            \
    {                                                             \
        ZelLogLevel level_ = (level);                             \
        ZelInt32 category_ = ZelTimerCategory();                  \
        if (ZelLogQuickEnabled(level_, category_))                \
            ZEL_LOG_PRINTF(level_, category_, __VA_ARGS__);       \
    } while (0)

// Seconds and nine-digit nanoseconds of a time, for "%lld.%09ld".
#define ZEL_TIMER_SECONDS(t) ((long long)((t) / ZEL_TIME_NS_PER_SEC))
#define ZEL_TIMER_NANOS(t) ((long)((t) % ZEL_TIME_NS_PER_SEC))

// Heap ----------------------------------------------------------------------
//
// Positions in the comments count from 1 (children of p are 2p and 2p + 1);
// the code indexes from 0. Equal expiries: a pushed block rises above older
// ones with the same expiry.

// The heap walks read the vector's storage directly: these are the hot
// loops of every start, stop and pass.
static inline ZelUint32 ZelTimerHeapSize(const ZelTimerSlot *slot)
{
    return (ZelUint32)(slot->heap.end - slot->heap.begin);
}

static inline ZelTimerBlock *ZelTimerHeapAt(const ZelTimerSlot *slot, ZelUint32 index)
{
    return slot->heap.begin[index].block;
}

// The walks below move a hole instead of swapping: each entry that moves is
// written once, and the walked block once at its final position, which
// leaves the same heap (and the same heap indexes) as a swap at every step.
static inline void ZelTimerHeapPlace(ZelTimerSlot *slot, ZelUint32 index, ZelTimerHeapEntry entry)
{
    slot->heap.begin[index] = entry;
    entry.block->heapIndex = index;
}

static ZelBool ZelTimerHeapPush(ZelTimerSlot *slot, ZelTimerBlock *block)
{
    block->heapIndex = ZelTimerHeapSize(slot);
    ZelTimerHeapEntry entry = {block->expiry, block};
    if (!ZelVector_ZelTimerHeapEntryPushBack(&slot->heap, &entry))
        return ZEL_FALSE;
    ZelUint32 i = block->heapIndex;
    while (i > 0)
    {
        ZelUint32 parent = (i - 1) / 2;
        ZelTimerHeapEntry up = slot->heap.begin[parent];
        if (up.expiry < entry.expiry)
            break;
        ZelTimerHeapPlace(slot, i, up);
        i = parent;
    }
    ZelTimerHeapPlace(slot, i, entry);
    return ZEL_TRUE;
}

// Sifts the entry down from a free place.
static void ZelTimerHeapSiftDown(ZelTimerSlot *slot, ZelUint32 i, ZelTimerHeapEntry entry)
{
    ZelUint32 size = ZelTimerHeapSize(slot);
    const ZelTimerHeapEntry *heap = slot->heap.begin;
    for (;;)
    {
        ZelUint32 left = 2 * i + 1;
        if (left >= size)
            break;
        // The right child when it is less than or equal to the left, picked
        // by arithmetic: which child wins is a coin toss the branch
        // predictor would lose half the time.
        ZelUint32 pick = left;
        if (left + 1 < size)
            pick += (ZelUint32)(heap[left + 1].expiry <= heap[left].expiry);
        if (!(entry.expiry > heap[pick].expiry))
            break;
        ZelTimerHeapPlace(slot, i, heap[pick]);
        i = pick;
    }
    ZelTimerHeapPlace(slot, i, entry);
}

// Moves the ancestors of index down one level along the path, from the
// parent of index up to and including top, leaving top free.
static void ZelTimerHeapShiftPath(ZelTimerSlot *slot, ZelUint32 index, ZelUint32 top)
{
    ZelUint32 i = index;
    while (i != top)
    {
        ZelUint32 parent = (i - 1) / 2;
        ZelTimerHeapPlace(slot, i, slot->heap.begin[parent]);
        i = parent;
    }
}

// The removal order is fixed: the element moved into the hole is carried to
// the root, each ancestor on the way moving down one level, and then sifted
// down from the root. Done literally that is two walks of the path per
// removal, each writing every block it passes. The sift from the root walks
// back down the same path, putting each ancestor back, until the first level
// where either the moved element is not greater than the ancestor (it stops
// there) or the path child is a left child whose right sibling ties with the
// ancestor (the sift then takes the sibling and leaves the path). One read-only
// walk up finds that level, and only the entries that end up elsewhere are
// written: the same heap, and the same heap indexes, as the literal form.
static void ZelTimerHeapRemove(ZelTimerSlot *slot, ZelUint32 index)
{
    ZelUint32 size = ZelTimerHeapSize(slot);
    if (index >= size)
        return;
    // Plain entries: dropping the last one is moving the end back.
    ZelTimerHeapEntry moved = slot->heap.begin[size - 1];
    --slot->heap.end;
    --size;
    if (index == size)
        return;
    const ZelTimerHeapEntry *heap = slot->heap.begin;
    // Walking up, a later find is a higher level and so an earlier one for
    // the sift from the root; the highest one decides.
    ZelUint32 stop = size;  // the moved element stops here; size: none
    ZelUint32 leave = size; // or the sift leaves the path here; size: none
    for (ZelUint32 child = index; child > 0;)
    {
        ZelUint32 parent = (child - 1) / 2;
        ZelTime above = heap[parent].expiry;
        if (!(moved.expiry > above))
        {
            stop = parent;
            leave = size;
        }
        else if ((child & 1u) != 0 && child + 1 < size && heap[child + 1].expiry == above)
        {
            leave = parent;
            stop = size;
        }
        child = parent;
    }
    if (stop != size)
    {
        ZelTimerHeapShiftPath(slot, index, stop);
        ZelTimerHeapPlace(slot, stop, moved);
    }
    else if (leave != size)
    {
        ZelUint32 sibling = 2 * leave + 2;
        ZelTimerHeapShiftPath(slot, index, leave);
        ZelTimerHeapPlace(slot, leave, heap[sibling]);
        ZelTimerHeapSiftDown(slot, sibling, moved);
    }
    else
        ZelTimerHeapSiftDown(slot, index, moved);
}

// Slots and the manager -----------------------------------------------------

static ZelBool ZelTimerIsExecutingThread(const ZelTimerSlot *slot)
{
    return slot->executing && ZelThreadIdEqual(slot->executingThread, ZelThreadGetCurrentId());
}

// A timer that fired or stopped is mostly started again soon: its block goes
// to the slot's spares, under the slot lock, instead of back to the
// allocator, and the next start takes it from there.
static ZelTimerBlock *ZelTimerBlockAllocate(ZelTimerSlot *slot)
{
    ZelTimerBlock *block = slot->spareBlocks;
    if (block != nullptr)
    {
        slot->spareBlocks = (ZelTimerBlock *)block->debug;
        slot->spareCount--;
        return block;
    }
    return (ZelTimerBlock *)ZelAllocatorAllocate(slot->manager->allocator, (ZelUint32)sizeof(ZelTimerBlock));
}

static void ZelTimerBlockFree(ZelTimerSlot *slot, ZelTimerBlock *block)
{
    if (slot->spareCount < (ZelUint32)(slot->heap.capacityEnd - slot->heap.begin))
    {
        block->timer = nullptr;
        block->state = 0;
        block->debug = slot->spareBlocks;
        slot->spareBlocks = block;
        slot->spareCount++;
        return;
    }
    ZelAllocatorDeallocate(slot->manager->allocator, block, (ZelUint32)sizeof(ZelTimerBlock));
}

static ZelBool ZelTimerSlotConstruct(ZelTimerSlot *slot, ZelTimerManager *manager, ZelUint32 index,
                                     ZelUint32 capacity)
{
    memset(slot, 0, sizeof(*slot));
    slot->manager = manager;
    slot->index = index;
    slot->requestedWake = ZEL_TIME_MAX;
    ZelVector_ZelTimerHeapEntryConstructDefault(&slot->heap, manager->allocator);
    if (ZelConditionLockConstruct(&slot->slotLock) == nullptr)
        return ZEL_FALSE;
    if (ZelConditionConstruct(&slot->condition, &slot->slotLock) == nullptr)
    {
        ZelConditionLockDestruct(&slot->slotLock);
        return ZEL_FALSE;
    }
    if (capacity > 0 && !ZelVector_ZelTimerHeapEntryReserve(&slot->heap, capacity))
    {
        ZelConditionDestruct(&slot->condition);
        ZelConditionLockDestruct(&slot->slotLock);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void ZelTimerSlotDestruct(ZelTimerSlot *slot)
{
    while (slot->spareBlocks != nullptr)
    {
        ZelTimerBlock *block = slot->spareBlocks;
        slot->spareBlocks = (ZelTimerBlock *)block->debug;
        ZelAllocatorDeallocate(slot->manager->allocator, block, (ZelUint32)sizeof(ZelTimerBlock));
    }
    slot->spareCount = 0;
    ZelConditionDestruct(&slot->condition);
    ZelConditionLockDestruct(&slot->slotLock);
    ZelVector_ZelTimerHeapEntryDestruct(&slot->heap);
}

ZelTimerManager *ZelTimerManagerConstruct(ZelTimerManager *manager, ZelUint32 timerCountHint, ZelUint32 slotCount,
                                          ZelAllocator *allocator)
{
    if (slotCount == 0 || allocator == nullptr)
        return nullptr;
    memset(manager, 0, sizeof(*manager));
    manager->allocator = allocator;
    manager->slotCount = slotCount;
    if (ZelMutexConstruct(&manager->lock) == nullptr)
        return nullptr;
    ZelUint64 bytes = (ZelUint64)slotCount * sizeof(ZelTimerSlot);
    if (bytes <= ZelAllocatorGetMaxSize(allocator))
        manager->slots = (ZelTimerSlot *)ZelAllocatorAllocate(allocator, (ZelUint32)bytes);
    if (manager->slots == nullptr)
    {
        ZelMutexDestruct(&manager->lock);
        return nullptr;
    }
    ZelUint32 capacity = (ZelUint32)(((ZelUint64)timerCountHint + slotCount - 1) / slotCount);
    for (ZelUint32 i = 0; i < slotCount; i++)
    {
        if (!ZelTimerSlotConstruct(&manager->slots[i], manager, i, capacity))
        {
            while (i-- > 0)
                ZelTimerSlotDestruct(&manager->slots[i]);
            ZelAllocatorDeallocate(allocator, manager->slots, (ZelUint32)bytes);
            ZelMutexDestruct(&manager->lock);
            return nullptr;
        }
    }
    return manager;
}

void ZelTimerManagerDestruct(ZelTimerManager *manager)
{
    if (manager->slots == nullptr)
        return;
    for (ZelUint32 i = 0; i < manager->slotCount; i++)
        ZelTimerSlotDestruct(&manager->slots[i]);
    ZelAllocatorDeallocate(manager->allocator, manager->slots,
                           (ZelUint32)(manager->slotCount * sizeof(ZelTimerSlot)));
    manager->slots = nullptr;
    ZelMutexDestruct(&manager->lock);
}

void ZelTimerManagerSetWakeCallback(ZelTimerManager *manager, ZelUint32 slotIndex, ZelTimerWakeCallback callback,
                                    void *wakeData)
{
    ZelTimerSlot *slot = &manager->slots[slotIndex];
    ZelConditionLockLock(&slot->slotLock);
    slot->wakeCallback = callback;
    slot->wakeData = wakeData;
    ZelConditionLockUnlock(&slot->slotLock);
}

ZelAllocator *ZelTimerManagerGetAllocator(const ZelTimerManager *manager)
{
    return manager->allocator;
}

ZelUint32 ZelTimerManagerGetTimerCount(ZelTimerManager *manager, ZelUint32 slotIndex)
{
    ZelTimerSlot *slot = &manager->slots[slotIndex];
    ZelConditionLockLock(&slot->slotLock);
    ZelUint32 count = ZelTimerHeapSize(slot);
    ZelConditionLockUnlock(&slot->slotLock);
    return count;
}

static void ZelTimerLogLateness(ZelTimerSlot *slot, ZelTime now)
{
    if (slot->requestedWake == ZEL_TIME_MAX)
        return;
    ZelTime requested = slot->requestedWake;
    if (ZelTimerHeapSize(slot) > 0 && slot->heap.begin[0].expiry < requested)
        requested = slot->heap.begin[0].expiry;
    ZelTime difference = now - requested;
    ZelTime magnitude = difference < 0 ? -difference : difference;
    ZEL_TIMER_LOG(ZEL_LOG_LEVEL_INFO,
                  difference >= 0 ? "Timer manager was woken %lld.%03ld ms later than requested "
                                    "(requested %lld.%09ld, woken at %lld.%09ld)"
                                  : "Timer manager was woken %lld.%03ld ms earlier than requested "
                                    "(requested %lld.%09ld, woken at %lld.%09ld)",
                  (long long)(magnitude / ZEL_TIME_NS_PER_MS), (long)((magnitude % ZEL_TIME_NS_PER_MS) / 1000),
                  ZEL_TIMER_SECONDS(requested), ZEL_TIMER_NANOS(requested), ZEL_TIMER_SECONDS(now),
                  ZEL_TIMER_NANOS(now));
}

ZelTime ZelTimerManagerExecute(ZelTimerManager *manager, ZelUint32 slotIndex)
{
    ZelTimerSlot *slot = &manager->slots[slotIndex];
    ZelConditionLockLock(&slot->slotLock);
    slot->executing = 1;
    slot->executingThread = ZelThreadGetCurrentId();
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelTimerLogLateness(slot, now);

    ZelTime next;
    for (;;)
    {
        if (ZelTimerHeapSize(slot) == 0)
        {
            next = ZEL_TIME_MAX;
            break;
        }
        ZelTimerBlock *block = ZelTimerHeapAt(slot, 0);
        if (block->expiry > now)
        {
            next = block->expiry;
            break;
        }
        ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld",
                      (void *)block, ZEL_TIMER_SECONDS(block->expiry), ZEL_TIMER_NANOS(block->expiry),
                      ZEL_TIMER_SECONDS(now), ZEL_TIMER_NANOS(now));
        block->state = ZEL_TIMER_BLOCK_FIRING;
        ZelTimerHeapRemove(slot, 0);
        ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Timer block popped: ptb=%p, ptb->timer=%p", (void *)block,
                      (void *)block->timer);
        ZelTimer *timer = block->timer;
        if (timer == nullptr)
        {
            // Only a bug elsewhere leaves a queued block without its timer;
            // it is dropped rather than fired.
            ZelTimerBlockFree(slot, block);
            continue;
        }
        ZelTimerCallback callback = timer->callback;
        void *data = timer->data;
        timer->executingBlock = block;
        ZelConditionLockUnlock(&slot->slotLock);

        ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
                      (void *)block, (void *)timer, (void *)callback, data, block->debug);
        ZelTime started = ZelTimeGetCurrentMonotonicTime();
        if (callback != nullptr)
            callback(timer, data);
        ZelTime took = ZelTimeGetCurrentMonotonicTime() - started;
        ZEL_TIMER_LOG(took > ZEL_TIMER_SLOW_CALLBACK_NS ? ZEL_LOG_LEVEL_WARNING : ZEL_LOG_LEVEL_DEBUG,
                      "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
                      (long long)(took / ZEL_TIME_NS_PER_MS), (long)(took % ZEL_TIME_NS_PER_MS), (void *)block,
                      (void *)block->timer, (void *)callback, data, block->debug);

        ZelConditionLockLock(&slot->slotLock);
        if (block->timer != nullptr)
        {
            ZelTimer *owner = block->timer;
            owner->executingBlock = nullptr;
            if (owner->block == block)
            {
                owner->state = ZEL_TIMER_STATE_STOPPED;
                owner->block = nullptr;
            }
        }
        ZelConditionNotifyAll(&slot->condition);
        ZelTimerBlockFree(slot, block);
    }
    slot->requestedWake = next;
    slot->executing = 0;
    ZelConditionLockUnlock(&slot->slotLock);
    return next;
}

// Timers --------------------------------------------------------------------

ZelTimer *ZelTimerConstruct(ZelTimer *timer, ZelTimerCallback callback, void *data, ZelTimerManager *manager)
{
    ZelMutexLock(&manager->lock);
    ZelTimerSlot *slot = &manager->slots[manager->nextSlot];
    manager->nextSlot = (manager->nextSlot + 1) % manager->slotCount;
    ZelMutexUnlock(&manager->lock);
    timer->callback = callback;
    timer->data = data;
    timer->slot = slot;
    timer->stopCount = 0;
    timer->state = ZEL_TIMER_STATE_CONSTRUCTED;
    timer->block = nullptr;
    timer->executingBlock = nullptr;
    return timer;
}

static void ZelTimerWaitForCallback(ZelTimer *timer)
{
    while (timer->executingBlock != nullptr)
        ZelConditionWait(&timer->slot->condition);
}

static ZelTime ZelTimerExpiry(ZelTime time, ZelBool relative)
{
    if (!relative)
        return time;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (time > 0 && now > ZEL_TIME_MAX - time)
        return ZEL_TIME_MAX;
    return now + time;
}

static ZelBool ZelTimerReset(ZelTimer *timer, ZelTime time, ZelTimerCallback callback, ZelBool relative)
{
    ZelTimerSlot *slot = timer->slot;
    ZelTimerManager *manager = slot->manager;
    ZelConditionLockLock(&slot->slotLock);
    ZelBool result = ZEL_TRUE;
    ZelTimerBlock *block = nullptr;
    if (timer->stopCount != 0 || time == 0)
    {
        result = ZEL_FALSE;
        goto done;
    }
    if (timer->block != nullptr)
    {
        ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Reset Lock: %p", (void *)timer->block);
        if (timer->executingBlock != nullptr && timer->block == timer->executingBlock)
        {
            if (ZelTimerIsExecutingThread(slot))
            {
                // Restarted from its own callback: the firing block stays with
                // the executor, which frees it after the callback.
                timer->block = nullptr;
            }
            else
            {
                ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Reset Wait: %p", (void *)timer->block);
                ZelTimerWaitForCallback(timer);
                if (timer->stopCount != 0)
                {
                    result = ZEL_FALSE;
                    goto done;
                }
            }
        }
    }
    block = timer->block;
    if (block != nullptr)
    {
        ZelTimerHeapRemove(slot, block->heapIndex);
        block->expiry = ZelTimerExpiry(time, relative);
    }
    else
    {
        block = ZelTimerBlockAllocate(slot);
        if (block == nullptr)
        {
            // Restarted from its own callback, the timer has already let go
            // of its firing block: without a new one it is no longer started.
            if (timer->state == ZEL_TIMER_STATE_STARTED)
                timer->state = ZEL_TIMER_STATE_STOPPED;
            result = ZEL_FALSE;
            goto done;
        }
        block->expiry = ZelTimerExpiry(time, relative);
        block->state = ZEL_TIMER_BLOCK_PENDING;
        block->timer = timer;
        timer->block = block;
        ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Added timer block, expiry time=%lld.%09ld",
                      ZEL_TIMER_SECONDS(block->expiry), ZEL_TIMER_NANOS(block->expiry));
    }
    if (callback != nullptr)
        timer->callback = callback;
    block->debug = nullptr;
    if (!ZelTimerHeapPush(slot, block))
    {
        // Only a new block can need a larger heap. A block that is not queued
        // must not leave its timer looking started.
        timer->block = nullptr;
        ZelTimerBlockFree(slot, block);
        if (timer->state == ZEL_TIMER_STATE_STARTED)
            timer->state = ZEL_TIMER_STATE_STOPPED;
        result = ZEL_FALSE;
        goto done;
    }
    timer->state = ZEL_TIMER_STATE_STARTED;
    ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Reset Lock pushed: %p", (void *)block);
    if (slot->wakeCallback != nullptr && block->heapIndex == 0 && !ZelTimerIsExecutingThread(slot))
        slot->wakeCallback(manager, slot->wakeData, block->expiry);
done:
    ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Reset Unlock: %p", (void *)timer->block);
    ZelConditionLockUnlock(&slot->slotLock);
    return result;
}

ZelBool ZelTimerStart(ZelTimer *timer, ZelTime duration)
{
    return ZelTimerReset(timer, duration, nullptr, ZEL_TRUE);
}

ZelBool ZelTimerStartWithCallback(ZelTimer *timer, ZelTime duration, ZelTimerCallback callback)
{
    return ZelTimerReset(timer, duration, callback, ZEL_TRUE);
}

ZelBool ZelTimerStartAbsolute(ZelTimer *timer, ZelTime expiry)
{
    return ZelTimerReset(timer, expiry, nullptr, ZEL_FALSE);
}

ZelBool ZelTimerStartAbsoluteWithCallback(ZelTimer *timer, ZelTime expiry, ZelTimerCallback callback)
{
    return ZelTimerReset(timer, expiry, callback, ZEL_FALSE);
}

ZelBool ZelTimerStop(ZelTimer *timer)
{
    ZelTimerSlot *slot = timer->slot;
    if (slot == nullptr)
        return ZEL_TRUE;
    ZelConditionLockLock(&slot->slotLock);
    ZelBool result = ZEL_TRUE;
    if (timer->state != ZEL_TIMER_STATE_STARTED)
    {
        ZelConditionLockUnlock(&slot->slotLock);
        return ZEL_TRUE;
    }
    timer->stopCount++;
    ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Stop Lock: %p", (void *)timer->block);
    if (timer->executingBlock != nullptr && ZelTimerIsExecutingThread(slot))
    {
        // Inside the timer's own callback: it cannot be recalled, but a
        // restart it made is cancelled.
        if (timer->block != nullptr && timer->block != timer->executingBlock)
        {
            ZelTimerHeapRemove(slot, timer->block->heapIndex);
            ZelTimerBlockFree(slot, timer->block);
            timer->block = nullptr;
        }
        result = ZEL_FALSE;
    }
    else
    {
        if (timer->executingBlock != nullptr)
        {
            ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Stop Wait: %p", (void *)timer->block);
            ZelTimerWaitForCallback(timer);
        }
        if (timer->block != nullptr)
        {
            ZelTimerHeapRemove(slot, timer->block->heapIndex);
            ZelTimerBlockFree(slot, timer->block);
            timer->block = nullptr;
        }
    }
    timer->state = ZEL_TIMER_STATE_STOPPED;
    ZEL_TIMER_LOG(ZEL_LOG_LEVEL_DEBUG, "Stop Unlock: %p", (void *)timer->block);
    timer->stopCount--;
    ZelConditionLockUnlock(&slot->slotLock);
    return result;
}

void ZelTimerDestruct(ZelTimer *timer)
{
    // A destroyed (or never constructed, zeroed) timer has no slot; the slot
    // is fixed for the timer's life, while its state may be changing under
    // the slot lock right now, so it is the slot that is tested here. The
    // stop tests the state under the lock and leaves an idle timer alone.
    if (timer->slot == nullptr)
        return;
    ZelTimerStop(timer);
    ZelTimerSlot *slot = timer->slot;
    ZelConditionLockLock(&slot->slotLock);
    if (timer->executingBlock != nullptr && !ZelTimerIsExecutingThread(slot))
        ZelTimerWaitForCallback(timer);
    // Destroyed from inside its own callback: the executor must not touch the
    // timer once the callback returns.
    if (timer->executingBlock != nullptr)
        timer->executingBlock->timer = nullptr;
    if (timer->block != nullptr)
        timer->block->timer = nullptr;
    ZelConditionLockUnlock(&slot->slotLock);
    memset(timer, 0, sizeof(*timer));
}

ZelBool ZelTimerPending(ZelTimer *timer)
{
    ZelTimerSlot *slot = timer->slot;
    if (slot == nullptr)
        return ZEL_FALSE;
    ZelConditionLockLock(&slot->slotLock);
    ZelBool pending = timer->block != nullptr;
    ZelConditionLockUnlock(&slot->slotLock);
    return pending;
}

ZelBool ZelTimerIsFiringOnCurrentThread(ZelTimer *timer)
{
    ZelTimerSlot *slot = timer->slot;
    if (slot == nullptr)
        return ZEL_FALSE;
    ZelConditionLockLock(&slot->slotLock);
    ZelBool firing = timer->executingBlock != nullptr && timer->executingBlock->state == ZEL_TIMER_BLOCK_FIRING &&
                     ZelTimerIsExecutingThread(slot);
    ZelConditionLockUnlock(&slot->slotLock);
    return firing;
}

// Allocated timers ----------------------------------------------------------

typedef struct ZelTimerRecord
{
    ZelAllocator *allocator;
    ZelTimer timer;
} ZelTimerRecord;

ZelUint32 ZelTimerGetCreateSize(void)
{
    return (ZelUint32)sizeof(ZelTimerRecord);
}

ZelTimer *ZelTimerCreate(ZelTimerCallback callback, void *data, ZelTimerManager *manager, ZelAllocator *allocator)
{
    if (callback == nullptr || manager == nullptr || allocator == nullptr)
        return nullptr;
    ZelTimerRecord *record = (ZelTimerRecord *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelTimerRecord));
    if (record == nullptr)
        return nullptr;
    record->allocator = allocator;
    return ZelTimerConstruct(&record->timer, callback, data, manager);
}

void ZelTimerDestroy(ZelTimer *timer)
{
    if (timer == nullptr)
        return;
    ZelTimerRecord *record = (ZelTimerRecord *)((char *)timer - offsetof(ZelTimerRecord, timer));
    ZelTimerDestruct(timer);
    ZelAllocatorDeallocate(record->allocator, record, (ZelUint32)sizeof(ZelTimerRecord));
}
