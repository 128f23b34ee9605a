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
    condition->waiterCount = 0;
    if (!ZelOsSemaphoreInit(&condition->waitSemaphore, 0, ZEL_OS_SEMAPHORE_MAX_COUNT))
        return nullptr;
    return condition;
}

void ZelConditionDestruct(ZelCondition *condition)
{
    ZelOsSemaphoreDestroy(&condition->waitSemaphore);
}

ZelBool ZelConditionWaitUntil(ZelCondition *condition, ZelTime deadline)
{
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_mutexLogCategory, __FILE__, __LINE__, "ZelConditionWait",
                 "x=%p, waiterCount=%d", (void *)condition, condition->waiterCount);
    condition->waiterCount++;
    // Counted on the semaphore before the lock goes, so a notifier that
    // takes the lock next sees this waiter.
    ZelOsSemaphoreAddWaiter(&condition->waitSemaphore);
    ZelConditionLockUnlock(condition->owner);
    ZelBool notified = ZelOsSemaphoreWaitRegistered(&condition->waitSemaphore, deadline);
    // A notifier that released us holds the lock for us and waits until we
    // unlock or wait again. A waiter that gave up was uncounted under the
    // semaphore's own lock, so no notifier will hand it the lock: it takes
    // the lock the ordinary way.
    if (!notified)
        ZelConditionLockLock(condition->owner);
    condition->waiterCount--;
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
    // Only the waiters present now: one that wakes and waits again must not
    // be woken over and over while the notifier holds the lock.
    ZelInt32 present = condition->waiterCount;
    while (present-- > 0 && ZelOsSemaphoreReleaseToWaiter(&condition->waitSemaphore)) {
        ZelOsSemaphoreWait(&owner->handOverSemaphore, ZEL_OS_WAIT_INFINITE);
        if (!all)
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
