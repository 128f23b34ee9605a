#include "ZelCondition.h"

#include "ZelLog.h"
#include "ZelTime.h"

static ZelInt32 s_mutexLogCategory = ZEL_LOG_CATEGORY_INVALID;

ZelInt32 ZelMutexGetLogCategory(void)
{
    return s_mutexLogCategory;
}

void ZelMutexSetLogCategory(ZelInt32 category)
{
    s_mutexLogCategory = category;
}

ZelConditionLock *ZelConditionLockConstruct(ZelConditionLock *lock)
{
    if (!ZelOsSemaphoreInit(&lock->lockSemaphore, 1, ZEL_OS_SEMAPHORE_MAX_COUNT))
        return nullptr;
    if (!ZelOsSemaphoreInit(&lock->handOverSemaphore, 0, ZEL_OS_SEMAPHORE_MAX_COUNT)) {
        ZelOsSemaphoreDestroy(&lock->lockSemaphore);
        return nullptr;
    }
    lock->handOverCount = 0;
    return lock;
}

void ZelConditionLockDestruct(ZelConditionLock *lock)
{
    ZelOsSemaphoreDestroy(&lock->handOverSemaphore);
    ZelOsSemaphoreDestroy(&lock->lockSemaphore);
}

void ZelConditionLockLock(ZelConditionLock *lock)
{
    ZelOsSemaphoreWait(&lock->lockSemaphore, ZEL_OS_WAIT_INFINITE);
}

// While a notifier is handing the lock over, "unlocking" means giving it
// back to that notifier, not freeing it for everybody.
void ZelConditionLockUnlock(ZelConditionLock *lock)
{
    if (lock->handOverCount <= 0)
        ZelOsSemaphoreRelease(&lock->lockSemaphore);
    else
        ZelOsSemaphoreRelease(&lock->handOverSemaphore);
}

ZelCondition *ZelConditionConstruct(ZelCondition *condition, ZelConditionLock *owner)
{
    condition->owner = owner;
    condition->first = nullptr;
    condition->last = nullptr;
    condition->waiterCount = 0;
    return condition;
}

void ZelConditionDestruct(ZelCondition *condition)
{
    condition->first = nullptr;
    condition->last = nullptr;
}

static void ZelConditionUnlink_(ZelCondition *condition, ZelConditionWaiter *waiter)
{
    ZelConditionWaiter **at = &condition->first;
    ZelConditionWaiter *previous = nullptr;
    while (*at != nullptr && *at != waiter) {
        previous = *at;
        at = &(*at)->next;
    }
    if (*at == nullptr)
        return;
    *at = waiter->next;
    if (condition->last == waiter)
        condition->last = previous;
    waiter->next = nullptr;
    waiter->queued = ZEL_FALSE;
}

ZelBool ZelConditionWaitUntil(ZelCondition *condition, ZelTime deadline)
{
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_mutexLogCategory, __FILE__, __LINE__, "ZelConditionWait",
                 "x=%p, waiterCount=%d", (void *)condition, condition->waiterCount);
    ZelConditionWaiter waiter;
    if (!ZelOsSemaphoreInit(&waiter.semaphore, 0, 1)) {
        // Without a semaphore of its own the thread cannot sleep: it lets
        // the lock go once and reports the wait as timed out, which every
        // caller treats as "look at the state again".
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, s_mutexLogCategory, __FILE__, __LINE__, "ZelConditionWait",
                     "x=%p: no semaphore for the waiter", (void *)condition);
        ZelConditionLockUnlock(condition->owner);
        ZelConditionLockLock(condition->owner);
        return ZEL_FALSE;
    }
    waiter.next = nullptr;
    waiter.queued = ZEL_TRUE;
    if (condition->last != nullptr)
        condition->last->next = &waiter;
    else
        condition->first = &waiter;
    condition->last = &waiter;
    condition->waiterCount++;
    // Counted on its semaphore before the lock goes, so a notifier that
    // takes the lock next finds this waiter.
    ZelOsSemaphoreAddWaiter(&waiter.semaphore);
    ZelConditionLockUnlock(condition->owner);
    ZelBool notified = ZelOsSemaphoreWaitRegistered(&waiter.semaphore, deadline);
    // A notifier that released us took us off the list and holds the lock
    // for us until we unlock or wait again. A waiter that gave up was
    // uncounted under its semaphore's own lock, so no notifier can release
    // it any more: it takes the lock the ordinary way and leaves the list.
    if (!notified) {
        ZelConditionLockLock(condition->owner);
        if (waiter.queued)
            ZelConditionUnlink_(condition, &waiter);
    }
    condition->waiterCount--;
    ZelOsSemaphoreDestroy(&waiter.semaphore);
    return notified;
}

void ZelConditionWait(ZelCondition *condition)
{
    ZelConditionWaitUntil(condition, ZEL_TIME_INFINITE);
}

ZelBool ZelConditionWaitTimeout(ZelCondition *condition, ZelTime timeout)
{
    if (timeout == ZEL_TIME_INFINITE || timeout > ZEL_TIME_MAX / 4)
        return ZelConditionWaitUntil(condition, ZEL_TIME_INFINITE);
    return ZelConditionWaitUntil(condition, timeout <= 0 ? 0 : ZelTimeGetCurrentMonotonicTime() + timeout);
}

static void ZelConditionWake_(ZelCondition *condition, ZelBool all, const char *function)
{
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_mutexLogCategory, __FILE__, __LINE__, function, "x=%p, waiterCount=%d",
                 (void *)condition, condition->waiterCount);
    ZelConditionLock *owner = condition->owner;
    owner->handOverCount++;
    // Only the waiters there now, each once and in the order they came: one
    // that wakes and waits again goes to the end of the list, behind the
    // last one this call wakes.
    ZelConditionWaiter *lastPresent = condition->last;
    while (condition->first != nullptr) {
        ZelConditionWaiter *waiter = condition->first;
        condition->first = waiter->next;
        if (condition->first == nullptr)
            condition->last = nullptr;
        waiter->next = nullptr;
        waiter->queued = ZEL_FALSE;
        // A waiter that has just given up is not released: the next one is.
        ZelBool woken = ZelOsSemaphoreReleaseToWaiter(&waiter->semaphore);
        if (woken)
            ZelOsSemaphoreWait(&owner->handOverSemaphore, ZEL_OS_WAIT_INFINITE);
        if (waiter == lastPresent || (woken && !all))
            break;
    }
    owner->handOverCount--;
}

void ZelConditionNotify(ZelCondition *condition)
{
    ZelConditionWake_(condition, ZEL_FALSE, "ZelConditionNotify");
}

void ZelConditionNotifyAll(ZelCondition *condition)
{
    ZelConditionWake_(condition, ZEL_TRUE, "ZelConditionNotifyAll");
}
