// ZelConditionLock and ZelCondition: the lock that conditions belong to, and
// the condition variable built on it from semaphores.
//
// A notifier hands the lock over to the waiter it wakes: the notifier blocks
// until that waiter unlocks or waits again, so a notified condition can never
// be stolen by a third thread in between. The lock is not recursive. Both
// are embedded by their owners (the queue, the callback guard, the timer
// manager); waiterCount and the hand-over count are touched only under the
// lock.
#ifndef ZEL_CONDITION_H
#define ZEL_CONDITION_H

#include "Os/ZelOsSync.h"
#include "ZelTypes.h"

typedef struct ZelConditionLock
{
    ZelOsSemaphore lockSemaphore;      // 1 = free
    ZelOsSemaphore handOverSemaphore;  // released by a woken waiter
    ZelInt32 handOverCount;            // above 0 while a notifier passes the lock
} ZelConditionLock;

// One waiting thread: it sleeps on a semaphore of its own, so the wake a
// notifier gives it cannot be taken by another waiter.
typedef struct ZelConditionWaiter
{
    ZelOsSemaphore semaphore;
    struct ZelConditionWaiter *next;
    ZelBool queued;
} ZelConditionWaiter;

typedef struct ZelCondition
{
    ZelConditionLock *owner;
    ZelConditionWaiter *first;  // the waiters in the order they came
    ZelConditionWaiter *last;
    ZelInt32 waiterCount;
} ZelCondition;

// Returns the lock, or null when its semaphores cannot be made.
ZelConditionLock *ZelConditionLockConstruct(ZelConditionLock *lock);
void ZelConditionLockDestruct(ZelConditionLock *lock);
void ZelConditionLockLock(ZelConditionLock *lock);
void ZelConditionLockUnlock(ZelConditionLock *lock);

// Returns the condition, or null when its semaphore cannot be made.
ZelCondition *ZelConditionConstruct(ZelCondition *condition, ZelConditionLock *owner);
void ZelConditionDestruct(ZelCondition *condition);
// Caller holds the owner lock; returns with it held (handed over by a notifier).
void ZelConditionWait(ZelCondition *condition);
// Timed forms: true when notified (lock handed over), false when the
// deadline on the engine's monotonic clock passed first (lock taken again).
// Under an injected clock they end when virtual time reaches the deadline.
ZelBool ZelConditionWaitUntil(ZelCondition *condition, ZelTime deadline);
ZelBool ZelConditionWaitTimeout(ZelCondition *condition, ZelTime timeout);
// Caller holds the owner lock and still holds it on return. NotifyAll wakes
// the threads waiting when it is called, not those that wait again after it.
void ZelConditionNotify(ZelCondition *condition);
void ZelConditionNotifyAll(ZelCondition *condition);

// The "ZelMutex" log category (registered by the OS layer).
ZelInt32 ZelMutexGetLogCategory(void);
void ZelMutexSetLogCategory(ZelInt32 category);

#endif  // ZEL_CONDITION_H
