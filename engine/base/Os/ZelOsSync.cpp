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
    sem->maxCount = maxCount;
    __atomic_store_n(&sem->state, (ZelUint64)initialCount, __ATOMIC_RELAXED);
    return ZEL_TRUE;
}

void ZelOsSemaphoreDestroy(ZelOsSemaphore *sem)
{
    pthread_cond_destroy(&sem->cond);
    pthread_mutex_destroy(&sem->mutex);
}

// The count and the waiter count share one atomic word, so that a take of a
// count that is there and a release that nobody waits for need no mutex:
// those are every lock and unlock of an uncontended semaphore-built lock.
// The mutex and the condition serve only the waits. A waiter counts itself
// before it last looks at the count, under the mutex. A release that finds no
// waiter in the word it changes never touches the semaphore again: the thread
// that takes the count may destroy it at once. A release that finds one adds
// its count under the mutex, where a counted waiter takes it.
#define ZEL_OS_SEMAPHORE_WAITER_ONE ((ZelUint64)1 << 32)

static inline ZelInt32 ZelOsSemaphoreCountOf_(ZelUint64 state)
{
    return (ZelInt32)(state & 0xFFFFFFFFu);
}

static inline ZelInt32 ZelOsSemaphoreWaitersOf_(ZelUint64 state)
{
    return (ZelInt32)(state >> 32);
}

static inline ZelInt32 ZelOsSemaphoreCount_(const ZelOsSemaphore *sem)
{
    return ZelOsSemaphoreCountOf_(__atomic_load_n(&sem->state, __ATOMIC_SEQ_CST));
}

static inline ZelBool ZelOsSemaphoreTryTake_(ZelOsSemaphore *sem)
{
    ZelUint64 s = __atomic_load_n(&sem->state, __ATOMIC_SEQ_CST);
    while (ZelOsSemaphoreCountOf_(s) > 0) {
        if (__atomic_compare_exchange_n(&sem->state, &s, s - 1, ZEL_TRUE, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// Adds one unless the count is at its maximum, or (onlyBelowWaiters) unless
// the count already covers every counted waiter.
static inline ZelBool ZelOsSemaphoreTryAdd_(ZelOsSemaphore *sem, ZelBool onlyBelowWaiters)
{
    ZelUint64 s = __atomic_load_n(&sem->state, __ATOMIC_SEQ_CST);
    for (;;) {
        ZelInt32 c = ZelOsSemaphoreCountOf_(s);
        if (c >= sem->maxCount)
            return ZEL_FALSE;
        if (onlyBelowWaiters && !(ZelOsSemaphoreWaitersOf_(s) > c))
            return ZEL_FALSE;
        if (__atomic_compare_exchange_n(&sem->state, &s, s + 1, ZEL_TRUE, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
            return ZEL_TRUE;
    }
}

static ZelBool ZelOsSemaphoreAddAndSignal_(ZelOsSemaphore *sem, ZelBool onlyBelowWaiters)
{
    pthread_mutex_lock(&sem->mutex);
    ZelBool added = ZelOsSemaphoreTryAdd_(sem, onlyBelowWaiters);
    if (added)
        pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->mutex);
    return added;
}

ZelBool ZelOsSemaphoreRelease(ZelOsSemaphore *sem)
{
    const ZelInt32 maxCount = sem->maxCount;
    ZelUint64 s = __atomic_load_n(&sem->state, __ATOMIC_SEQ_CST);
    while (ZelOsSemaphoreWaitersOf_(s) == 0) {
        if (ZelOsSemaphoreCountOf_(s) >= maxCount)
            return ZEL_FALSE;
        if (__atomic_compare_exchange_n(&sem->state, &s, s + 1, ZEL_TRUE, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
            return ZEL_TRUE;
    }
    // Somebody waits: the count goes in under the mutex, so the waiter that
    // takes it cannot return (and destroy the semaphore) before we are done.
    return ZelOsSemaphoreAddAndSignal_(sem, ZEL_FALSE);
}

ZelBool ZelOsSemaphoreWait(ZelOsSemaphore *sem, ZelUint32 timeoutMs)
{
    if (timeoutMs == ZEL_OS_WAIT_INFINITE)
        return ZelOsSemaphoreWaitUntil(sem, ZEL_TIME_INFINITE);
    if (timeoutMs == 0)
        return ZelOsSemaphoreWaitUntil(sem, 0);
    return ZelOsSemaphoreWaitUntil(sem, ZelOsClockNow() + (ZelTime)timeoutMs * ZEL_TIME_NS_PER_MS);
}

// Looks a bounded number of times for a count before sleeping: a lock built
// on a semaphore is mostly held for a few hundred nanoseconds, far less than
// a sleep and a wake-up cost the waiter and the releaser.
#define ZEL_OS_SEMAPHORE_SPINS 128

static inline void ZelOsSemaphorePause_(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

ZelBool ZelOsSemaphoreWaitUntil(ZelOsSemaphore *sem, ZelTime deadline)
{
    if (ZelOsSemaphoreTryTake_(sem))
        return ZEL_TRUE;
    if (deadline != 0) {
        for (int spin = 0; spin < ZEL_OS_SEMAPHORE_SPINS; ++spin) {
            ZelOsSemaphorePause_();
            if (ZelOsSemaphoreCountOf_(__atomic_load_n(&sem->state, __ATOMIC_RELAXED)) > 0 &&
                ZelOsSemaphoreTryTake_(sem))
                return ZEL_TRUE;
        }
    } else {
        return ZEL_FALSE;
    }
    __atomic_add_fetch(&sem->state, ZEL_OS_SEMAPHORE_WAITER_ONE, __ATOMIC_SEQ_CST);
    return ZelOsSemaphoreWaitRegistered(sem, deadline);
}

void ZelOsSemaphoreAddWaiter(ZelOsSemaphore *sem)
{
    __atomic_add_fetch(&sem->state, ZEL_OS_SEMAPHORE_WAITER_ONE, __ATOMIC_SEQ_CST);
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
    while (ZelOsSemaphoreCount_(sem) == 0 && ZelOsClockIsVirtual() && ZelOsClockNow() < deadline)
        pthread_cond_wait(&sem->cond, &sem->mutex);
}

static void ZelOsSemaphoreWaitSystem_(ZelOsSemaphore *sem, ZelTime deadline)
{
    struct timespec at;
    at.tv_sec = (time_t)(deadline / ZEL_TIME_NS_PER_SEC);
    at.tv_nsec = (long)(deadline % ZEL_TIME_NS_PER_SEC);
    while (ZelOsSemaphoreCount_(sem) == 0) {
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
    // A count seen by a wait can be taken by a thread that did not wait (it
    // takes without the mutex): the wait then goes on until its deadline.
    ZelBool taken = ZelOsSemaphoreTryTake_(sem);
    if (deadline == ZEL_TIME_INFINITE) {
        while (!taken) {
            pthread_cond_wait(&sem->cond, &sem->mutex);
            taken = ZelOsSemaphoreTryTake_(sem);
        }
    } else if (deadline > 0) {
        while (!taken) {
            if (virtualTime) {
                if (!(ZelOsClockNow() < deadline))
                    break;
                ZelOsSemaphoreWaitVirtual_(sem, deadline);
            } else {
                if (!(ZelOsClockMonotonicNs() < deadline))
                    break;
                ZelOsSemaphoreWaitSystem_(sem, deadline);
            }
            taken = ZelOsSemaphoreTryTake_(sem);
            if (virtualTime && !ZelOsClockIsVirtual())
                break;
        }
    }
    __atomic_sub_fetch(&sem->state, ZEL_OS_SEMAPHORE_WAITER_ONE, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&sem->mutex);
    if (virtualTime)
        ZelOsClockUnregisterWaiter(&clockWaiter);
    return taken;
}

ZelBool ZelOsSemaphoreReleaseToWaiter(ZelOsSemaphore *sem)
{
    return ZelOsSemaphoreAddAndSignal_(sem, ZEL_TRUE);
}

clockid_t ZelOsSemaphoreGetWaitClock(const ZelOsSemaphore *sem)
{
    return sem->waitClock;
}
