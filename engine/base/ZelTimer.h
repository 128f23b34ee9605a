// ZelTimer and ZelTimerManager: one-shot alarms that call an expiry callback
// once at a monotonic time, kept in per-slot expiry heaps.
//
// The manager owns no thread. Each slot is served by a driver thread of the
// manager's owner (a transport's socket and timer loop, an endpoint client's
// timer thread): the driver calls ZelTimerManagerExecute for its slot, which
// fires every due timer and returns the next expiry; the driver then sleeps
// until that time or until the slot's wake callback reports an earlier one.
// Tests drive a slot by hand the same way, on the injectable monotonic clock.
//
// A timer belongs to its user (usually embedded in the user's object) and is
// bound to one slot for its life. Start, stop and destroy may be called from
// any thread, including from inside the timer's own callback: a stop or a
// destroy from another thread returns only once a running callback of that
// timer has finished, and a start from another thread waits for it too. A
// periodic action restarts its timer from its callback.
//
// Locking: each slot's ZelConditionLock serialises its heap, its timers and
// the hand-over between the driver and the callers; callbacks run without
// it. The manager's mutex guards only the round-robin slot choice. The wake
// callback runs on the starting thread under the slot lock: it may only
// record the time and wake the driver.
#ifndef ZEL_TIMER_H
#define ZEL_TIMER_H

#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelMutex.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelTimer ZelTimer;
typedef struct ZelTimerManager ZelTimerManager;
typedef struct ZelTimerSlot ZelTimerSlot;

// The expiry callback: (timer, data given at construction).
typedef void (*ZelTimerCallback)(ZelTimer *timer, void *data);
// Tells a slot's driver that an earlier expiry was queued.
typedef void (*ZelTimerWakeCallback)(ZelTimerManager *manager, void *wakeData, ZelTime expiry);

#define ZEL_TIMER_STATE_NONE 0u         // unconstructed or destroyed
#define ZEL_TIMER_STATE_CONSTRUCTED 1u  // never started
#define ZEL_TIMER_STATE_STARTED 2u
#define ZEL_TIMER_STATE_STOPPED 3u      // stopped or expired

#define ZEL_TIMER_BLOCK_PENDING 1u  // in the heap
#define ZEL_TIMER_BLOCK_FIRING 2u   // popped; its callback is about to run or running

// One scheduling of a timer; from the manager's allocator.
typedef struct ZelTimerBlock
{
    ZelUint32 heapIndex;
    ZelTime expiry;
    ZelUint32 state;
    ZelTimer *timer;  // cleared when the timer is destroyed while the block fires
    void *debug;
} ZelTimerBlock;

// A heap entry keeps its block's expiry beside the block, so that the heap
// walks compare neighbouring entries instead of reading scattered blocks.
typedef struct ZelTimerHeapEntry
{
    ZelTime expiry;
    ZelTimerBlock *block;
} ZelTimerHeapEntry;
ZEL_VECTOR_DECLARE_PLAIN(ZelTimerHeapEntry)

struct ZelTimer
{
    ZelTimerCallback callback;
    void *data;
    ZelTimerSlot *slot;
    ZelInt32 stopCount;  // stops in progress; starts fail meanwhile
    ZelUint32 state;
    ZelTimerBlock *block;           // the current scheduling, or null
    ZelTimerBlock *executingBlock;  // the block whose callback runs now, or null
};

struct ZelTimerSlot
{
    ZelTimerManager *manager;
    ZelUint32 index;
    ZelVector_ZelTimerHeapEntry heap;  // binary min-heap on expiry
    ZelConditionLock slotLock;
    void *wakeData;
    ZelTimerWakeCallback wakeCallback;
    ZelCondition condition;  // notified after every callback
    ZelThreadId executingThread;
    ZelTime requestedWake;  // what the last execute returned
    ZelUint8 executing;
    // Freed blocks kept for the next starts (linked through their timer
    // field), at most as many as the heap has room for.
    ZelTimerBlock *spareBlocks;
    ZelUint32 spareCount;
};

struct ZelTimerManager
{
    ZelAllocator *allocator;
    ZelTimerSlot *slots;
    ZelUint32 slotCount;
    ZelUint32 nextSlot;
    ZelMutex lock;
};

// Builds slotCount slots, each heap reserving ceil(timerCountHint /
// slotCount) entries; null (nothing left allocated) on failure.
ZelTimerManager *ZelTimerManagerConstruct(ZelTimerManager *manager, ZelUint32 timerCountHint, ZelUint32 slotCount,
                                          ZelAllocator *allocator);
// Every timer must have been destroyed first.
void ZelTimerManagerDestruct(ZelTimerManager *manager);
void ZelTimerManagerSetWakeCallback(ZelTimerManager *manager, ZelUint32 slotIndex, ZelTimerWakeCallback callback,
                                    void *wakeData);
ZelAllocator *ZelTimerManagerGetAllocator(const ZelTimerManager *manager);
// Blocks in the slot's heap.
ZelUint32 ZelTimerManagerGetTimerCount(ZelTimerManager *manager, ZelUint32 slotIndex);
// Fires the slot's due timers (on the calling thread, one clock reading per
// pass); returns the next expiry, or ZEL_TIME_MAX when none is pending.
ZelTime ZelTimerManagerExecute(ZelTimerManager *manager, ZelUint32 slotIndex);

// Binds the timer to the next slot (round robin); returns the timer.
ZelTimer *ZelTimerConstruct(ZelTimer *timer, ZelTimerCallback callback, void *data, ZelTimerManager *manager);
// Stops the timer and, unless called from its own callback, waits for a
// running callback to finish. Harmless on a destroyed timer.
void ZelTimerDestruct(ZelTimer *timer);
// (Re)start in duration nanoseconds (or at an absolute monotonic expiry); a
// non-null callback replaces the timer's. False while a stop of the timer is
// in progress, for a time of 0, or when no block can be allocated.
ZelBool ZelTimerStart(ZelTimer *timer, ZelTime duration);
ZelBool ZelTimerStartWithCallback(ZelTimer *timer, ZelTime duration, ZelTimerCallback callback);
ZelBool ZelTimerStartAbsolute(ZelTimer *timer, ZelTime expiry);
ZelBool ZelTimerStartAbsoluteWithCallback(ZelTimer *timer, ZelTime expiry, ZelTimerCallback callback);
// Cancels the timer. From another thread it waits for a running callback
// and returns true: the timer is then idle. From inside the timer's own
// callback it returns false (the running callback completes), the timer is
// stopped all the same.
ZelBool ZelTimerStop(ZelTimer *timer);
// True while the timer has a block (pending or firing).
ZelBool ZelTimerPending(ZelTimer *timer);
// True when the caller is inside this timer's callback.
ZelBool ZelTimerIsFiringOnCurrentThread(ZelTimer *timer);

// A timer record from allocator, constructed; null when an argument is null
// or a step fails. ZelTimerDestroy destructs it and gives it back (null is
// ignored).
ZelTimer *ZelTimerCreate(ZelTimerCallback callback, void *data, ZelTimerManager *manager, ZelAllocator *allocator);
void ZelTimerDestroy(ZelTimer *timer);
// The size ZelTimerCreate asks of its allocator (for pools of timers).
ZelUint32 ZelTimerGetCreateSize(void);

// Module start (registers the "ZelTimer" log category) and stop.
ZelBool ZelTimerInitialize(void);
void ZelTimerUninitialize(void);

#endif  // ZEL_TIMER_H
