// The rate shaper's pacing timer.
//
// Pacing is a byte budget counted from the reference time R: a run may send
// until the bytes sent since R would take until now at rate C, and the next
// run is due when they will have drained (50 us early, never closer than the
// minimum step). A packet too large to drain within 100 ms turns on watch
// mode: the timer then polls every 10 ms and recomputes the drain time from
// the last send with the latest C, so a rate increase takes effect at once.
//
// Destroyed-flag handshake: while a run is in progress, destructed points at
// the run's local flag; the destructor sets it under the flush lock, and the
// run checks it after every send or drop callback and every flush and then
// returns without touching the shaper. Runs never overlap on one shaper (the
// timer manager runs one callback of a timer at a time).
#include "ZelRateShaperInternal.h"
#include "ZelTime.h"

#define RS_POLL (10 * ZEL_TIME_NS_PER_MS)
#define RS_WATCH_LIMIT (100 * ZEL_TIME_NS_PER_MS)
#define RS_LEAD (50 * ZEL_TIME_NS_PER_US)
#define RS_RUN_LIMIT (250 * ZEL_TIME_NS_PER_MS)
#define RS_SLOW_SEND (20 * ZEL_TIME_NS_PER_MS)
#define RS_LATE (50 * ZEL_TIME_NS_PER_MS)
#define RS_CONGESTION_MS 500u

#define RS_SEC(t) (long long)((t) / ZEL_TIME_NS_PER_SEC)
#define RS_NSEC(t) (long)((t) % ZEL_TIME_NS_PER_SEC)

static inline ZelTime Diff_(ZelTime later, ZelTime earlier)
{
    return later == 0 || earlier == 0 || later < earlier ? 0 : later - earlier;
}

// Time to drain bytes at rate c, in nanoseconds.
static inline ZelTime Drain_(ZelUint32 bytes, ZelUint32 c)
{
    return (ZelTime)((ZelUint64)bytes * 8u * (ZelUint64)ZEL_TIME_NS_PER_SEC / c);
}

void ZelRateShaperScheduleTimer(ZelRateShaper *s, ZelTime expiry, ZelTime base)
{
    ZelTimerStartAbsolute(&s->timer, expiry + ZelRateShaperDrawJitter_());
    RS_ST(s->scheduledTime, expiry);
    ZelTime d = Diff_(expiry, base);
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperTimerLogCategory, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)",
           RS_SEC(expiry), RS_NSEC(expiry), (ZelUint32)(d / ZEL_TIME_NS_PER_MS),
           (ZelUint32)(d / ZEL_TIME_NS_PER_US % 1000));
}

void ZelRateShaperStartTimer(ZelRateShaper *s, ZelTime now)
{
    ZelMutexLock(&s->timerLock);
    if (!s->timerRunning)
    {
        s->timerRunning = 1;
        RS_ST(s->refTime, now);
        ZelRateShaperScheduleTimer(s, now, now);
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperTimerLogCategory, "%s Timer started");
    }
    ZelMutexUnlock(&s->timerLock);
}

// The drop callbacks run outside the flush lock: one of them may destruct
// the shaper, which deletes that lock, so the lock must not be held across
// the callback. The destroyed flag, checked after each callback, tells.
void ZelRateShaperFlushQueue(ZelRateShaper *s, ZelUint32 qi, ZelUint8 *destroyed)
{
    ZelRateShaperQueue *q = &s->queue[qi];
    if (q->capacity == 0)
        return;
    ZelUint32 count = 0;
    ZelMutexLock(&s->flushLock);
    if (ZelRateShaperDestroyed_(destroyed))
    {
        ZelMutexUnlock(&s->flushLock);
        return;
    }
    ZelRateShaperPacket e;
    while (ZelRateShaperQueuePop(s, q, &e))
    {
        count++;
        ZelRateShaperDropCallback drop = s->dropCallback;
        void *userData = s->userData;
        ZelMutexUnlock(&s->flushLock);
        if (drop)
            drop(userData, e.data);
        else if (ZelRateShaperLogWanted_(ZEL_LOG_LEVEL_ERROR, g_zelRateShaperLogCategory, ZelRateShaperLabelled_(s),
                                         s->name, s->mediaIndex))
            ZelRateShaperLog_(ZEL_LOG_LEVEL_ERROR, g_zelRateShaperLogCategory, __LINE__, "%s",
                              "Drop callback not defined");
        if (ZelRateShaperDestroyed_(destroyed))
            return;
        ZelMutexLock(&s->flushLock);
    }
    __atomic_fetch_add(&s->droppedCount, count, __ATOMIC_RELAXED);
    ZelMutexUnlock(&s->flushLock);
    if (count)
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperLogCategory, "%s Queue %u has been flushed, %u packets removed",
               qi, count);
}

void ZelRateShaperLogStatus(ZelRateShaper *s, ZelTime now)
{
    ZelTime interval = (ZelTime)ZelRateShaperGetStatusInterval() * ZEL_TIME_NS_PER_MS;
    if (now - RS_LD(s->statusTime) < interval)
        return;
    ZelUint32 av = RS_KBPS(RS_LD(s->bitRate)), rx = RS_KBPS(ZelRateTrackerGetRate(&s->rxTracker, now)),
              tx = RS_KBPS(ZelRateTrackerGetRate(&s->txTracker, now));
    ZelUint32 ad = ZelRateShaperADelay_(s, ZEL_RATE_SHAPER_QUEUE_NORM, now);
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperLogCategory,
           "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u",
           ZelRateShaperQueueCount(&s->queue[ZEL_RATE_SHAPER_QUEUE_NORM]),
           ZelRateShaperPDelay_(s, ZEL_RATE_SHAPER_QUEUE_NORM), ad, av, rx, tx, RS_LD(s->dropLevel),
           RS_LD(s->maxBurst));
    if (ad >= RS_CONGESTION_MS && !RS_LD(s->congested))
    {
        RS_ST(s->congested, (ZelUint8)1);
        RS_LOG(s, ZEL_LOG_LEVEL_WARNING, g_zelRateShaperLogCategory,
               "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u", ad, av, rx, tx);
    }
    else if (ad < RS_CONGESTION_MS && RS_LD(s->congested))
    {
        RS_ST(s->congested, (ZelUint8)0);
        RS_LOG(s, ZEL_LOG_LEVEL_WARNING, g_zelRateShaperLogCategory,
               "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", ad, av, rx, tx);
    }
    RS_ST(s->maxBurst, 0u);
    static const char *const names[3] = {"LOW ", "", "HIGH"};
    for (ZelUint32 q = ZEL_RATE_SHAPER_QUEUE_HIGH + 1; q-- > 0;)
    {
        if (q == ZEL_RATE_SHAPER_QUEUE_NORM || ZelRateShaperQueueCount(&s->queue[q]) == 0)
            continue;
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperLogCategory, "%s  %s packets %3u, p-delay %4u, a-delay %4u",
               names[q], ZelRateShaperQueueCount(&s->queue[q]), ZelRateShaperPDelay_(s, q),
               ZelRateShaperADelay_(s, q, now));
    }
    RS_ST(s->statusTime, now);
}

static ZelBool AnyQueued_(ZelRateShaper *s)
{
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
        if (ZelRateShaperQueueCount(&s->queue[q]) != 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Flushes LOW, NORM and HIGH; false when the shaper was destroyed meanwhile.
static ZelBool FlushAll_(ZelRateShaper *s, ZelUint8 *destroyed)
{
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
    {
        ZelRateShaperFlushQueue(s, q, destroyed);
        if (ZelRateShaperDestroyed_(destroyed))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void EndRun_(ZelRateShaper *s)
{
    ZelMutexLock(&s->flushLock);
    __atomic_store_n(&s->destructed, (ZelUint8 *)NULL, __ATOMIC_RELEASE);
    ZelMutexUnlock(&s->flushLock);
}

static void GoIdle_(ZelRateShaper *s)
{
    RS_ST(s->refTime, (ZelTime)0);
    ZelMutexLock(&s->timerLock);
    s->timerRunning = 0;
    ZelMutexUnlock(&s->timerLock);
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperTimerLogCategory, "%s Timer not reset: no more packets to send");
    EndRun_(s);
}

void ZelRateShaperTimerCallback(ZelTimer *timer, void *argument)
{
    (void)timer;
    ZelRateShaper *s = (ZelRateShaper *)argument;
    ZelTime t0 = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 c = RS_LD(s->bitRate);
    ZelUint8 destroyed = 0;
    ZelMutexLock(&s->flushLock);
    __atomic_store_n(&s->destructed, &destroyed, __ATOMIC_RELEASE);
    ZelMutexUnlock(&s->flushLock);

    if (!AnyQueued_(s))
        return GoIdle_(s);
    if (RS_LD(s->stopped))
    {
        if (!FlushAll_(s, &destroyed))
            return;
        return GoIdle_(s);
    }
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
    {
        if (!__atomic_exchange_n(&s->queue[q].flushRequest, (ZelUint8)0, __ATOMIC_RELAXED))
            continue;
        ZelRateShaperFlushQueue(s, q, &destroyed);
        if (ZelRateShaperDestroyed_(&destroyed))
            return;
    }
    if (!AnyQueued_(s))
        return GoIdle_(s);
    ZelRateShaperLogStatus(s, t0);

    ZelTime refTime = RS_LD(s->refTime), g;
    if (RS_LD(s->watch))
    {
        ZelTime est = c == 0 ? t0 + RS_POLL : RS_LD(s->lastSendTime) + Drain_(RS_LD(s->burst), c);
        // A poll that lands on the drain time itself ends the watch: the
        // bytes have drained, and re-arming for est = t0 would run again at
        // the same instant for as long as the clock stands still.
        if (est > t0)
        {
            ZelTime next = est < t0 + RS_POLL ? est : t0 + RS_POLL;
            RS_ST(s->refTime, next);
            ZelRateShaperScheduleTimer(s, next, t0);
            RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperWatchLogCategory,
                   "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", RS_SEC(next), RS_NSEC(next),
                   RS_SEC(est), RS_NSEC(est), RS_KBPS(c));
            return EndRun_(s);
        }
        RS_ST(s->watch, (ZelUint8)0);
        g = t0 - est;
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperWatchLogCategory,
               "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u", RS_SEC(refTime), RS_NSEC(refTime),
               RS_SEC(est), RS_NSEC(est), RS_KBPS(c));
    }
    else
        g = Diff_(t0, refTime);

    ZelTime scheduled = RS_LD(s->scheduledTime);
    ZelTime late = Diff_(t0, scheduled);
    ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TMR_SKEW, (ZelUint32)(late / ZEL_TIME_NS_PER_MS));
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperTimerLogCategory,
           "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", RS_SEC(refTime),
           RS_NSEC(refTime), RS_SEC(t0), RS_NSEC(t0), (int)(g / ZEL_TIME_NS_PER_MS),
           (int)(g / ZEL_TIME_NS_PER_US % 1000));
    if (late > RS_LATE)
    {
        ZelLogLevel level = late > (ZelTime)ZelRateShaperGetTimerDelayWarning() * ZEL_TIME_NS_PER_MS
                                ? ZEL_LOG_LEVEL_WARNING
                                : ZEL_LOG_LEVEL_DEBUG;
        RS_LOG(s, level, g_zelRateShaperTimerLogCategory,
               "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms", RS_SEC(scheduled),
               RS_NSEC(scheduled), RS_SEC(t0), RS_NSEC(t0), (int)(late / ZEL_TIME_NS_PER_MS),
               (int)(late / ZEL_TIME_NS_PER_US % 1000));
    }

    ZelUint32 burst = 0;
    ZelTime next = 0, now = t0;
    for (;;)
    {
        ZelUint32 q = ZEL_RATE_SHAPER_NUM_QUEUES;
        while (q-- > 0 && ZelRateShaperQueueCount(&s->queue[q]) == 0)
            ;
        if (q >= ZEL_RATE_SHAPER_NUM_QUEUES)
            break;
        ZelTime t1 = ZelTimeGetCurrentMonotonicTime();
        if (RS_LD(s->stopped))
        {
            if (!FlushAll_(s, &destroyed))
                return;
            break;
        }
        if (c == 0)
        {
            next = now + RS_POLL;
            break;
        }
        ZelUint32 sent = ZelRateShaperReleasePacket(s, q, t1, &destroyed);
        if (ZelRateShaperDestroyed_(&destroyed))
            return;
        ZelTime t2 = ZelTimeGetCurrentMonotonicTime();
        now = t2;
        ZelTime d = t2 - t1, total = t2 - t0;
        if (d > RS_SLOW_SEND)
            RS_LOG(s, ZEL_LOG_LEVEL_WARNING, g_zelRateShaperTimerLogCategory, "%s Sending a packet took %u msec",
                   (ZelUint32)(d / ZEL_TIME_NS_PER_MS));
        if (sent > 0)
            ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_SEND_CB, (ZelUint32)(d / ZEL_TIME_NS_PER_MS));
        if (total > RS_RUN_LIMIT)
        {
            RS_LOG(s, ZEL_LOG_LEVEL_WARNING, g_zelRateShaperTimerLogCategory,
                   "%s Callback has been executing for %u msec, breaking out", (ZelUint32)(total / ZEL_TIME_NS_PER_MS));
            next = t2 + RS_POLL;
            break;
        }
        burst += sent;
        RS_ST(s->burst, burst);
        next = RS_LD(s->refTime) + Drain_(burst, c);
        // A dropped or unsent packet spends no budget, so it cannot end the
        // run: with no clock tick between R and now (a coarse clock, or a
        // run started by the feed at R itself) the run would otherwise go
        // idle with packets still queued, and they would wait for a feed.
        if (next >= now && sent > 0)
            break;
    }
    RS_ST(s->burst, burst);
    if (burst > RS_LD(s->maxBurst))
        RS_ST(s->maxBurst, burst);
    if (next <= now)
        return GoIdle_(s);
    ZelTime gap = next - now;
    if (next > now + RS_WATCH_LIMIT)
    {
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperWatchLogCategory, "%s WATCH ON  : sleep %u.%02u, avBw %u",
               (ZelUint32)(gap / ZEL_TIME_NS_PER_MS), (ZelUint32)(gap / (10 * ZEL_TIME_NS_PER_US) % 100), RS_KBPS(c));
        next = now + RS_POLL;
        RS_ST(s->watch, (ZelUint8)1);
    }
    if (next > RS_LEAD)
        next -= RS_LEAD;
    ZelTime minStep = now + (ZelTime)ZelRateShaperGetTimerMinStep() * ZEL_TIME_NS_PER_MS;
    ZelTime expiry = next > minStep ? next : minStep;
    RS_ST(s->refTime, next);
    ZelTime drain = c ? Drain_(burst, c) : 0;
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperTimerLogCategory,
           "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from now), expiry %lld.%09ld",
           burst, RS_SEC(next), RS_NSEC(next), (ZelUint32)(drain / ZEL_TIME_NS_PER_MS),
           (ZelUint32)(drain / (10 * ZEL_TIME_NS_PER_US) % 100), (ZelUint32)(gap / ZEL_TIME_NS_PER_MS),
           (ZelUint32)(gap / (10 * ZEL_TIME_NS_PER_US) % 100), RS_SEC(expiry), RS_NSEC(expiry));
    ZelRateShaperScheduleTimer(s, expiry, now);
    EndRun_(s);
}
