// ZelQueue: the bounded, blocking first-in first-out queue of pointers
// through which engine threads hand work to each other.
//
// Producers block while it is full, consumers while it is empty. Stopping it
// wakes everybody, refuses further pushes and still lets consumers drain what
// is left. Any number of producers and consumers may share one queue; the
// queue never owns what its items point to. The owner stops it, joins its
// threads, drains it and destructs it.
#ifndef ZEL_QUEUE_H
#define ZEL_QUEUE_H

#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelTypes.h"

typedef enum ZelQueueStatus
{
    ZEL_QUEUE_OK = 0,                 // an item was taken
    ZEL_QUEUE_STOPPED = 1,            // an item was taken; the queue is stopped
    ZEL_QUEUE_EMPTY = 2,              // no item (non-blocking pop only)
    ZEL_QUEUE_STOPPED_AND_EMPTY = 3,  // no item and none will come
} ZelQueueStatus;

typedef struct ZelQueue
{
    ZelConditionLock lock;
    ZelCondition notEmpty;
    ZelCondition notFull;
    void **ring;  // capacity + 1 elements: one is always free
    void **ringEnd;
    void **readPos;
    void **writePos;
    ZelBool stopped;
    ZelAllocator *allocator;
} ZelQueue;

// Returns the queue, or null when its ring or semaphores cannot be made.
ZelQueue *ZelQueueConstruct(ZelQueue *queue, ZelUint32 capacity, ZelAllocator *allocator);
// Frees the ring; queued items are not touched.
void ZelQueueDestruct(ZelQueue *queue);
// Blocks while full; false when the queue is or becomes stopped.
ZelBool ZelQueuePush(ZelQueue *queue, void *item);
// False when full or stopped.
ZelBool ZelQueueTryPush(ZelQueue *queue, void *item);
// ZelQueueTryPush that also gives the number of queued items it left,
// counted under the same hold of the lock.
ZelBool ZelQueueTryPushCounted(ZelQueue *queue, void *item, ZelUint32 *size);
// Blocks while empty and running; ZEL_QUEUE_OK, _STOPPED or _STOPPED_AND_EMPTY.
ZelQueueStatus ZelQueuePop(ZelQueue *queue, void **item);
// ZelQueuePop that looks for an item up to tries times, yielding the
// processor between looks, before it sleeps: a consumer whose producers
// send in bursts then seldom has to be woken (a wake-up hands the lock over
// and costs both threads a switch).
ZelQueueStatus ZelQueuePopPolling(ZelQueue *queue, void **item, ZelUint32 tries);
// Never blocks; any status. item is left untouched when nothing is taken.
ZelQueueStatus ZelQueueTryPop(ZelQueue *queue, void **item);
// True with the oldest item, without removing it; false when empty.
ZelBool ZelQueuePeek(ZelQueue *queue, void **item);
void ZelQueueStop(ZelQueue *queue);
ZelUint32 ZelQueueGetSize(ZelQueue *queue);
ZelUint32 ZelQueueGetCapacity(const ZelQueue *queue);
ZelBool ZelQueueIsStopped(ZelQueue *queue);
ZelBool ZelQueueIsFull(ZelQueue *queue);
// "OK", "Stopped", "Empty", "Stopped and empty" or "Invalid queue status".
const char *ZelQueueStatusToString(ZelQueueStatus status);

// The "ZelQueue" log category (registered by the OS layer).
ZelInt32 ZelQueueGetLogCategory(void);
void ZelQueueSetLogCategory(ZelInt32 category);

#endif  // ZEL_QUEUE_H
