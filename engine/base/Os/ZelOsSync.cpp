#include "Os/ZelOsSync.h"

#include <errno.h>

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
    pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->mutex);
    return ZEL_TRUE;
}

ZelBool ZelOsSemaphoreWait(ZelOsSemaphore *sem, ZelUint32 timeoutMs)
{
    pthread_mutex_lock(&sem->mutex);
    if (timeoutMs == ZEL_OS_WAIT_INFINITE) {
        while (sem->count == 0)
            pthread_cond_wait(&sem->cond, &sem->mutex);
    } else if (sem->count == 0 && timeoutMs != 0) {
        struct timespec deadline;
        clock_gettime(sem->waitClock, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long)(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        while (sem->count == 0) {
            if (pthread_cond_timedwait(&sem->cond, &sem->mutex, &deadline) == ETIMEDOUT)
                break;
        }
    }
    ZelBool taken = ZEL_FALSE;
    if (sem->count > 0) {
        sem->count--;
        taken = ZEL_TRUE;
    }
    pthread_mutex_unlock(&sem->mutex);
    return taken;
}

clockid_t ZelOsSemaphoreGetWaitClock(const ZelOsSemaphore *sem)
{
    return sem->waitClock;
}
