#include "Os/ZelOsSync.h"

#include <errno.h>

#include "Os/ZelOsClock.h"

ZelBool ZelOsCriticalSectionInit(ZelOsCriticalSection *cs)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return ZEL_FALSE;
    ZelBool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                 pthread_mutex_init(&cs->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

void ZelOsCriticalSectionDelete(ZelOsCriticalSection *cs)
{
    pthread_mutex_destroy(&cs->mutex);
}

void ZelOsCriticalSectionEnter(ZelOsCriticalSection *cs)
{
    pthread_mutex_lock(&cs->mutex);
}

void ZelOsCriticalSectionLeave(ZelOsCriticalSection *cs)
{
    pthread_mutex_unlock(&cs->mutex);
}

ZelBool ZelOsSemaphoreInit(ZelOsSemaphore *sem, ZelInt32 initialCount, ZelInt32 maxCount)
{
    if (maxCount <= 0 || initialCount < 0 || initialCount > maxCount)
        return ZEL_FALSE;
    if (pthread_mutex_init(&sem->mutex, nullptr) != 0)
        return ZEL_FALSE;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        pthread_mutex_destroy(&sem->mutex);
        return ZEL_FALSE;
    }
    // Deadlines of timed waits are on the monotonic clock: stepping the
    // system clock must not end or prolong a wait.
    sem->waitClock = CLOCK_MONOTONIC;
    ZelBool ok = pthread_condattr_setclock(&attr, sem->waitClock) == 0 && pthread_cond_init(&sem->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) {
        pthread_mutex_destroy(&sem->mutex);
        return ZEL_FALSE;
    }
    sem->count = initialCount;
    sem->maxCount = maxCount;
    sem->waiters = 0;
    return ZEL_TRUE;
}

void ZelOsSemaphoreDestroy(ZelOsSemaphore *sem)
{
    pthread_cond_destroy(&sem->cond);
    pthread_mutex_destroy(&sem->mutex);
}

ZelBool ZelOsSemaphoreRelease(ZelOsSemaphore *sem)
{
    pthread_mutex_lock(&sem->mutex);
    if (sem->count >= sem->maxCount) {
        pthread_mutex_unlock(&sem->mutex);
        return ZEL_FALSE;
    }
    sem->count++;
    // Every thread that waits on the condition was counted as a waiter first
    // (under this lock), so with none counted there is nobody to signal.
    if (sem->waiters > 0)
        pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->mutex);
    return ZEL_TRUE;
}

ZelBool ZelOsSemaphoreWait(ZelOsSemaphore *sem, ZelUint32 timeoutMs)
{
    if (timeoutMs == ZEL_OS_WAIT_INFINITE)
        return ZelOsSemaphoreWaitUntil(sem, ZEL_TIME_INFINITE);
    if (timeoutMs == 0)
        return ZelOsSemaphoreWaitUntil(sem, 0);
    return ZelOsSemaphoreWaitUntil(sem, ZelOsClockNow() + (ZelTime)timeoutMs * ZEL_TIME_NS_PER_MS);
}

ZelBool ZelOsSemaphoreWaitUntil(ZelOsSemaphore *sem, ZelTime deadline)
{
    // A count that is there is taken at once: the caller would register,
    // take it and unregister under the same lock, so nobody could see it as
    // a waiter. This is every uncontended lock of a semaphore-built lock.
    pthread_mutex_lock(&sem->mutex);
    if (sem->count > 0) {
        sem->count--;
        pthread_mutex_unlock(&sem->mutex);
        return ZEL_TRUE;
    }
    sem->waiters++;
    pthread_mutex_unlock(&sem->mutex);
    return ZelOsSemaphoreWaitRegistered(sem, deadline);
}

void ZelOsSemaphoreAddWaiter(ZelOsSemaphore *sem)
{
    pthread_mutex_lock(&sem->mutex);
    sem->waiters++;
    pthread_mutex_unlock(&sem->mutex);
}

static void ZelOsSemaphoreWakeOnClock_(void *context)
{
    ZelOsSemaphore *sem = (ZelOsSemaphore *)context;
    pthread_mutex_lock(&sem->mutex);
    pthread_cond_broadcast(&sem->cond);
    pthread_mutex_unlock(&sem->mutex);
}

// Waits on virtual time: no system time-out, the clock's notifications wake
// the wait to compare the deadline with the new time.
static void ZelOsSemaphoreWaitVirtual_(ZelOsSemaphore *sem, ZelTime deadline)
{
    while (sem->count == 0 && ZelOsClockIsVirtual() && ZelOsClockNow() < deadline)
        pthread_cond_wait(&sem->cond, &sem->mutex);
}

static void ZelOsSemaphoreWaitSystem_(ZelOsSemaphore *sem, ZelTime deadline)
{
    struct timespec at;
    at.tv_sec = (time_t)(deadline / ZEL_TIME_NS_PER_SEC);
    at.tv_nsec = (long)(deadline % ZEL_TIME_NS_PER_SEC);
    while (sem->count == 0) {
        if (pthread_cond_timedwait(&sem->cond, &sem->mutex, &at) == ETIMEDOUT)
            break;
    }
}

ZelBool ZelOsSemaphoreWaitRegistered(ZelOsSemaphore *sem, ZelTime deadline)
{
    ZelBool virtualTime = deadline != ZEL_TIME_INFINITE && ZelOsClockIsVirtual();
    ZelOsClockWaiter clockWaiter;
    if (virtualTime) {
        clockWaiter.wake = ZelOsSemaphoreWakeOnClock_;
        clockWaiter.context = sem;
        clockWaiter.deadline = deadline;
        ZelOsClockRegisterWaiter(&clockWaiter);
    }
    pthread_mutex_lock(&sem->mutex);
    if (deadline == ZEL_TIME_INFINITE) {
        while (sem->count == 0)
            pthread_cond_wait(&sem->cond, &sem->mutex);
    } else if (sem->count == 0 && deadline > 0) {
        if (virtualTime)
            ZelOsSemaphoreWaitVirtual_(sem, deadline);
        else if (ZelOsClockMonotonicNs() < deadline)
            ZelOsSemaphoreWaitSystem_(sem, deadline);
    }
    ZelBool taken = ZEL_FALSE;
    if (sem->count > 0) {
        sem->count--;
        taken = ZEL_TRUE;
    }
    sem->waiters--;
    pthread_mutex_unlock(&sem->mutex);
    if (virtualTime)
        ZelOsClockUnregisterWaiter(&clockWaiter);
    return taken;
}

ZelBool ZelOsSemaphoreReleaseToWaiter(ZelOsSemaphore *sem)
{
    pthread_mutex_lock(&sem->mutex);
    ZelBool released = ZEL_FALSE;
    if (sem->waiters > sem->count && sem->count < sem->maxCount) {
        sem->count++;
        pthread_cond_signal(&sem->cond);
        released = ZEL_TRUE;
    }
    pthread_mutex_unlock(&sem->mutex);
    return released;
}

clockid_t ZelOsSemaphoreGetWaitClock(const ZelOsSemaphore *sem)
{
    return sem->waitClock;
}
