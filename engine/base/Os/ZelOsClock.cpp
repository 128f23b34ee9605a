#include "Os/ZelOsClock.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

// The hook is read on every clock read, so it is an atomic pair rather than
// something under a lock; the waiter list has its own lock, taken before the
// lock of any waiter it wakes (a waiter never holds its own lock while it
// registers or unregisters).
static std::atomic<ZelOsClockHook> s_hook{nullptr};
static std::atomic<void *> s_hookContext{nullptr};
static pthread_mutex_t s_waitersLock = PTHREAD_MUTEX_INITIALIZER;
static ZelOsClockWaiter *s_waiters = nullptr;

// Every waiter looks at the clock again: the clock itself was swapped.
static void ZelOsClockWakeAll_(void)
{
    pthread_mutex_lock(&s_waitersLock);
    for (ZelOsClockWaiter *w = s_waiters; w; w = w->next)
        w->wake(w->context);
    pthread_mutex_unlock(&s_waitersLock);
}

void ZelOsClockSetMonotonicHook(ZelOsClockHook hook, void *context)
{
    s_hookContext.store(context, std::memory_order_relaxed);
    s_hook.store(hook, std::memory_order_release);
    ZelOsClockWakeAll_();
}

ZelBool ZelOsClockIsVirtual(void)
{
    return s_hook.load(std::memory_order_acquire) != nullptr;
}

ZelTime ZelOsClockNow(void)
{
    ZelOsClockHook hook = s_hook.load(std::memory_order_acquire);
    if (hook)
        return hook(s_hookContext.load(std::memory_order_relaxed));
    return ZelOsClockMonotonicNs();
}

// Only the waits the move has ended are woken: the others would look at the
// clock, find their deadline still ahead and sleep again.
void ZelOsClockNotifyAdvanced(void)
{
    const ZelTime now = ZelOsClockNow();
    pthread_mutex_lock(&s_waitersLock);
    for (ZelOsClockWaiter *w = s_waiters; w; w = w->next)
        if (w->deadline <= now)
            w->wake(w->context);
    pthread_mutex_unlock(&s_waitersLock);
}

void ZelOsClockRegisterWaiter(ZelOsClockWaiter *waiter)
{
    pthread_mutex_lock(&s_waitersLock);
    waiter->prev = nullptr;
    waiter->next = s_waiters;
    if (s_waiters)
        s_waiters->prev = waiter;
    s_waiters = waiter;
    pthread_mutex_unlock(&s_waitersLock);
}

void ZelOsClockUnregisterWaiter(ZelOsClockWaiter *waiter)
{
    pthread_mutex_lock(&s_waitersLock);
    if (waiter->prev)
        waiter->prev->next = waiter->next;
    else
        s_waiters = waiter->next;
    if (waiter->next)
        waiter->next->prev = waiter->prev;
    pthread_mutex_unlock(&s_waitersLock);
}

ZelTime ZelOsClockMonotonicNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ZelTime)ts.tv_sec * ZEL_TIME_NS_PER_SEC + ts.tv_nsec;
}

ZelUint32 ZelOsClockGetWaiterCount(void)
{
    pthread_mutex_lock(&s_waitersLock);
    ZelUint32 count = 0;
    for (ZelOsClockWaiter *w = s_waiters; w; w = w->next)
        count++;
    pthread_mutex_unlock(&s_waitersLock);
    return count;
}

ZelUint32 ZelOsClockGetPendingWaiterCount(void)
{
    ZelTime now = ZelOsClockNow();
    pthread_mutex_lock(&s_waitersLock);
    ZelUint32 count = 0;
    for (ZelOsClockWaiter *w = s_waiters; w; w = w->next)
        if (w->deadline > now)
            count++;
    pthread_mutex_unlock(&s_waitersLock);
    return count;
}

ZelTime ZelOsClockRealtimeNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (ZelTime)ts.tv_sec * ZEL_TIME_NS_PER_SEC + ts.tv_nsec;
}

ZelInt64 ZelOsClockMonotonicFrequency(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // clock_gettime counts in nanoseconds whatever the hardware resolution.
    return 1000000000;
}

ZelBool ZelOsClockToLocalCalendar(ZelTime wallClockNs, ZelOsCalendarTime *out)
{
    // Floor division, so times before 1970 keep a positive millisecond part.
    ZelTime seconds = wallClockNs / ZEL_TIME_NS_PER_SEC;
    ZelTime rest = wallClockNs % ZEL_TIME_NS_PER_SEC;
    if (rest < 0) {
        rest += ZEL_TIME_NS_PER_SEC;
        seconds--;
    }
    time_t t = (time_t)seconds;
    struct tm local;
    if (!localtime_r(&t, &local))
        return ZEL_FALSE;
    if (local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827)
        return ZEL_FALSE;
    out->year = (ZelUint16)(local.tm_year + 1900);
    out->month = (ZelUint16)(local.tm_mon + 1);
    out->dayOfWeek = (ZelUint16)local.tm_wday;
    out->day = (ZelUint16)local.tm_mday;
    out->hour = (ZelUint16)local.tm_hour;
    out->minute = (ZelUint16)local.tm_min;
    out->second = (ZelUint16)local.tm_sec;
    out->millisecond = (ZelUint16)(rest / ZEL_TIME_NS_PER_MS);
    return ZEL_TRUE;
}
