#include "ZelLossEventTracker.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"

#define SEQ_MOD 0x1000000u
#define SEQ_MASK 0xFFFFFFu
#define SEQ_HALF 0x800000u

static const ZelUint32 kWeights[8] = {10, 10, 10, 10, 8, 6, 4, 2};

static inline ZelUint32 SeqDiff(ZelUint32 a, ZelUint32 b)
{
    return (a - b) & SEQ_MASK;
}

// a lies after b.
static inline ZelBool SeqAfter(ZelUint32 a, ZelUint32 b)
{
    ZelUint32 d = SeqDiff(a, b);
    return d != 0 && d < SEQ_HALF;
}

ZelLossEventTracker *ZelLossEventTrackerConstruct(ZelLossEventTracker *tracker)
{
    ZelLossEventTrackerReset(tracker);
    return tracker;
}

void ZelLossEventTrackerDestruct(ZelLossEventTracker *tracker)
{
    (void)tracker;
}

void ZelLossEventTrackerReset(ZelLossEventTracker *tracker)
{
    memset((void *)tracker, 0, sizeof(*tracker));
}

static inline ZelLossInterval *Current(ZelLossEventTracker *t)
{
    return &t->intervals[t->currentInterval];
}

// Ring index of the entry k places before the newest.
static inline ZelUint32 RecentIndex(const ZelLossEventTracker *t, ZelUint32 k)
{
    return (t->latestRecent + ZEL_LOSS_EVENT_RECENT - k % ZEL_LOSS_EVENT_RECENT) % ZEL_LOSS_EVENT_RECENT;
}

// The loss time of the lost number seq, interpolated between beforeRecent
// and next (RFC 5348 section 5.1); the 128-bit product keeps arbitrary
// arrival times defined. The offset lies between 0 and the arrival
// difference, so the result is within the range of the two arrival times.
static ZelTime LossTime(const ZelLossEventTracker *t, ZelUint32 seq, const ZelLossEventPacket *next)
{
    const ZelLossEventPacket *before = &t->beforeRecent;
    ZelUint32 span = SeqDiff(next->seq, before->seq);
    __int128 offset = 0;
    if (span != 0)
        offset = (__int128)SeqDiff(seq, before->seq) * ((__int128)next->arrivalTime - before->arrivalTime) / span;
    return (ZelTime)(ZelUint64)(unsigned __int128)((__int128)before->arrivalTime + offset);
}

static void StartLossEvent(ZelLossEventTracker *t, ZelUint32 seq, ZelTime lossTime, ZelUint32 rtt,
                           ZelBool *newLossEvent)
{
    t->currentInterval = (t->currentInterval + 1) % ZEL_LOSS_EVENT_INTERVALS;
    if (t->numIntervals < ZEL_LOSS_EVENT_INTERVALS)
        t->numIntervals++;
    ZelLossInterval *current = Current(t);
    current->start = seq;
    current->end = seq;
    current->startTime = lossTime;
    t->lossEventRtt = rtt;
    *newLossEvent = ZEL_TRUE;
}

// A lost sequence number, with next the first received packet after it.
static void Loss(ZelLossEventTracker *t, ZelUint32 seq, const ZelLossEventPacket *next, ZelBool *newLossEvent)
{
    ZelTime lossTime = LossTime(t, seq, next);
    ZelLossInterval *current = Current(t);
    if (t->numIntervals > 1 &&
        (__int128)lossTime <= (__int128)current->startTime + (__int128)t->lossEventRtt * 1000)
    {
        current->end = seq;
        return;
    }
    StartLossEvent(t, seq, lossTime, next->rtt, newLossEvent);
}

static inline __int128 CeilDiv(__int128 a, __int128 b)  // b > 0
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The losses of count consecutive numbers from first, all between
// beforeRecent and next: the same result as Loss for each number in turn,
// at a cost that does not grow with count where the events follow a regular
// pattern. A peer chooses the sequence numbers, and a jump of millions of
// numbers must not cost millions of steps.
//
// With d the distance of a number from beforeRecent, its loss time is
// B + q(d), q(d) = trunc(d * delta / span): monotone in d. Numbers join the
// open event while their loss time stays within its window, so each event
// is found by one division. After an event that begins in this run at q,
// every further event begins at the first number whose q reaches
// q + window + 1; when those starts follow a closed form, all but the last
// nine are skipped, since nine newer events overwrite every interval.
static void LossRun(ZelLossEventTracker *t, ZelUint32 first, ZelUint32 count, const ZelLossEventPacket *next,
                    ZelBool *newLossEvent)
{
    if (count == 0)
        return;
    const ZelLossEventPacket *before = &t->beforeRecent;
    const __int128 base = before->arrivalTime;
    const __int128 span = SeqDiff(next->seq, before->seq);
    // Without a span every loss time is beforeRecent's arrival: delta 0.
    const __int128 delta = span != 0 ? (__int128)next->arrivalTime - base : 0;
    const __int128 window1 = (__int128)next->rtt * 1000 + 1;  // q step between events begun in this run
    const ZelUint32 d0 = SeqDiff(first, before->seq);
    const __int128 dEnd = (__int128)d0 + count - 1;
    __int128 d = d0;
    while (d <= dEnd)
    {
        if (t->numIntervals > 1)
        {
            // The first number at or after d whose loss time is past the
            // open event's window.
            __int128 limit = (__int128)Current(t)->startTime + (__int128)t->lossEventRtt * 1000;
            __int128 e;
            if (delta <= 0)
                e = LossTime(t, (ZelUint32)((d + before->seq) & SEQ_MASK), next) > limit ? d : dEnd + 1;
            else
            {
                __int128 need = limit - base + 1;  // the q that leaves the window
                e = need <= 0 ? d : CeilDiv(need * span, delta);
                if (e < d)
                    e = d;
                if (e > dEnd + 1)
                    e = dEnd + 1;
            }
            if (e > d)
                Current(t)->end = (ZelUint32)((e - 1 + before->seq) & SEQ_MASK);
            d = e;
            if (d > dEnd)
                return;
        }
        ZelUint32 seq = (ZelUint32)((d + before->seq) & SEQ_MASK);
        ZelTime lossTime = LossTime(t, seq, next);
        StartLossEvent(t, seq, lossTime, next->rtt, newLossEvent);
        // The open event began here, so its window is next's RTT.
        if (delta > 0)
        {
            // The events after this one, m = 1, 2, ...: where do they start?
            __int128 q = lossTime - base;
            __int128 more = 0, skipTo = -1;
            if (delta <= span)
            {
                // q grows by at most 1 per number, so event m starts at
                // q + m * window1 exactly.
                __int128 qEnd = dEnd * delta / span;
                more = (qEnd - q) / window1;
                if (more > ZEL_LOSS_EVENT_INTERVALS)
                    skipTo = CeilDiv((q + (more - ZEL_LOSS_EVENT_INTERVALS) * window1) * span, delta);
            }
            else
            {
                // From d with r = d * delta mod span, the next event is
                // ceil((window1 * span - r) / delta) numbers later; when that
                // is the same for every r, the steps are constant.
                __int128 stepMax = CeilDiv(window1 * span, delta);
                __int128 stepMin = CeilDiv(window1 * span - (span - 1), delta);
                if (stepMax == stepMin)
                {
                    more = (dEnd - d) / stepMax;
                    if (more > ZEL_LOSS_EVENT_INTERVALS)
                        skipTo = d + (more - ZEL_LOSS_EVENT_INTERVALS) * stepMax;
                }
                else
                {
                    // The step is stepMin + 1 while r < tau and stepMin
                    // otherwise (the two differ by one, as span < delta).
                    // No closed form is known to us for this pattern; it is
                    // walked event by event on r alone, a few integer
                    // operations each, keeping the last starts.
                    const ZelUint64 s64 = (ZelUint64)span;
                    const ZelUint64 k = (ZelUint64)stepMin;
                    const ZelUint64 a = (ZelUint64)(((__int128)k * delta) % span);
                    const ZelUint64 b = (ZelUint64)(((__int128)(k + 1) * delta) % span);
                    __int128 tau128 = window1 * span - stepMin * delta;
                    const ZelUint64 tau = tau128 <= 0 ? 0 : tau128 >= span ? s64 : (ZelUint64)tau128;
                    const ZelUint64 last = (ZelUint64)dEnd;
                    ZelUint64 r = (ZelUint64)((d * delta) % span);
                    ZelUint64 at = (ZelUint64)d;
                    ZelUint64 starts[ZEL_LOSS_EVENT_INTERVALS + 1];
                    ZelUint64 n = 0;
                    for (;;)
                    {
                        ZelBool longer = r < tau;
                        ZelUint64 step = k + longer;
                        if (step > last - at)
                            break;
                        at += step;
                        r += longer ? b : a;
                        if (r >= s64)
                            r -= s64;
                        starts[++n % (ZEL_LOSS_EVENT_INTERVALS + 1)] = at;
                    }
                    more = n;
                    if (more > ZEL_LOSS_EVENT_INTERVALS)
                        skipTo = starts[(n - ZEL_LOSS_EVENT_INTERVALS) % (ZEL_LOSS_EVENT_INTERVALS + 1)];
                }
            }
            if (skipTo >= 0)
            {
                // Events 1 .. more - 9 are overwritten by the nine after
                // them; only their number and the last one's start matter.
                __int128 skipped = more - ZEL_LOSS_EVENT_INTERVALS - 1;
                t->currentInterval = (ZelUint32)((t->currentInterval + skipped) % ZEL_LOSS_EVENT_INTERVALS);
                __int128 intervals = t->numIntervals + skipped;
                t->numIntervals = (ZelUint32)(intervals < ZEL_LOSS_EVENT_INTERVALS ? intervals : ZEL_LOSS_EVENT_INTERVALS);
                seq = (ZelUint32)((skipTo + before->seq) & SEQ_MASK);
                StartLossEvent(t, seq, LossTime(t, seq, next), next->rtt, newLossEvent);
                d = skipTo;
            }
        }
        d++;
    }
}

// The entry at ring index idx leaves the ring; p is the packet being processed.
static void Settle(ZelLossEventTracker *t, ZelUint32 idx, const ZelLossEventPacket *p, ZelBool *newLossEvent)
{
    ZelLossEventPacket *e = &t->recent[idx];
    if (e->received)
    {
        t->beforeRecent = *e;
        Current(t)->end = e->seq;
        return;
    }
    // The next received packet: the first received entry after it in the ring.
    const ZelLossEventPacket *next = p;
    for (ZelUint32 k = t->numRecent; k-- > 0;)
    {
        const ZelLossEventPacket *r = &t->recent[RecentIndex(t, k)];
        if (SeqAfter(r->seq, e->seq) && r->received)
        {
            next = r;
            break;
        }
    }
    Loss(t, e->seq, next, newLossEvent);
}

void ZelLossEventTrackerUpdate(ZelLossEventTracker *tracker, ZelUint32 sequence, ZelUint32 rtt, ZelTime arrivalTime,
                               ZelBool *newLossEvent)
{
    ZelLossEventTracker *t = tracker;
    *newLossEvent = ZEL_FALSE;
    ZelUint32 s = sequence & SEQ_MASK;
    ZelLossEventPacket p = {s, arrivalTime, rtt, 1};
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelTfrcLossLogCategory,
                   "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, "
                   "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
                   (void *)t, (unsigned long)s, rtt, (unsigned long)t->numRecent, (unsigned long)t->numIntervals,
                   (unsigned long)(t->beforeRecentValid ? t->beforeRecent.seq : 0),
                   (unsigned long)(t->numRecent ? t->recent[t->latestRecent].seq : 0));
    if (!t->beforeRecentValid)
    {
        t->numIntervals = 1;
        t->beforeRecent = p;
        t->beforeRecentValid = 1;
        ZelLossInterval *current = Current(t);
        current->start = s;
        current->end = s;
        current->startTime = arrivalTime;
        t->lossEventRtt = rtt;
        return;
    }
    const ZelLossEventPacket *ref = t->numRecent ? &t->recent[t->latestRecent] : &t->beforeRecent;
    ZelUint32 forward = SeqDiff(s, ref->seq);
    ZelUint32 distance = forward < SEQ_MOD - forward ? forward : SEQ_MOD - forward;
    if (distance > 65535)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelTfrcLossLogCategory,
                       "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest packet %lu "
                       "received at time %lld.%09ld, previous packet %lu received at time %lld.%09ld.",
                       (unsigned long)distance, (void *)t, (unsigned long)s, (long long)(arrivalTime / 1000000000),
                       (long)(arrivalTime % 1000000000), (unsigned long)ref->seq,
                       (long long)(ref->arrivalTime / 1000000000), (long)(ref->arrivalTime % 1000000000));

    ZelUint32 newest = t->numRecent ? t->recent[t->latestRecent].seq : 0;
    if (!SeqAfter(s, t->beforeRecent.seq) ||
        (t->numRecent && SeqAfter(newest, s) && SeqDiff(newest, s) >= ZEL_LOSS_EVENT_RECENT))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelTfrcLossLogCategory,
                       "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, t->beforeRecent.seq=%lu, "
                       "t->latestRecent.seq=%lu",
                       (void *)t, (unsigned long)s, (unsigned long)t->numRecent, (unsigned long)t->beforeRecent.seq,
                       (unsigned long)newest);
        return;
    }

    if (t->numRecent == 0)
    {
        ZelUint32 gap = SeqDiff(s, t->beforeRecent.seq);
        if (gap == 1)
        {
            t->beforeRecent = p;
            Current(t)->end = s;
            return;
        }
        // Numbers three or more before the one that reveals the gap are
        // lost at once; the nearer ones wait in the ring for late arrivals.
        if (gap > ZEL_LOSS_EVENT_RECENT)
            LossRun(t, (t->beforeRecent.seq + 1) & SEQ_MASK, gap - ZEL_LOSS_EVENT_RECENT, &p, newLossEvent);
        t->numRecent = gap < ZEL_LOSS_EVENT_RECENT ? gap : ZEL_LOSS_EVENT_RECENT;
        t->latestRecent = 0;
        t->recent[0] = p;
        for (ZelUint32 k = 1; k < t->numRecent; ++k)
        {
            ZelLossEventPacket *e = &t->recent[RecentIndex(t, k)];
            e->seq = (s - k) & SEQ_MASK;
            e->arrivalTime = 0;
            e->rtt = 0;
            e->received = 0;
        }
        return;
    }

    if (!SeqAfter(s, newest))
    {
        ZelUint32 k = SeqDiff(newest, s);
        if (k < t->numRecent)
        {
            ZelLossEventPacket *e = &t->recent[RecentIndex(t, k)];
            if (!e->received)
                *e = p;
        }
    }
    else if (SeqDiff(s, newest) > ZEL_LOSS_EVENT_RECENT)
    {
        // Every entry now in the ring settles, oldest first, and so do the
        // numbers after the newest up to three before s, which are all lost
        // with P as the next received packet; s - 2 and s - 1 then wait
        // missing before P. Stepping through the gap number by number gives
        // the same, at a cost a peer could make huge.
        ZelUint32 gap = SeqDiff(s, newest);
        ZelUint32 latest = t->latestRecent;
        while (t->numRecent > 0)
        {
            ZelUint32 idx = RecentIndex(t, t->numRecent - 1);
            t->numRecent--;
            Settle(t, idx, &p, newLossEvent);
        }
        LossRun(t, (newest + 1) & SEQ_MASK, gap - ZEL_LOSS_EVENT_RECENT, &p, newLossEvent);
        t->latestRecent = (latest + gap) % ZEL_LOSS_EVENT_RECENT;
        t->numRecent = ZEL_LOSS_EVENT_RECENT;
        t->recent[t->latestRecent] = p;
        for (ZelUint32 k = 1; k < ZEL_LOSS_EVENT_RECENT; ++k)
        {
            ZelLossEventPacket missing = {(s - k) & SEQ_MASK, 0, 0, 0};
            t->recent[RecentIndex(t, k)] = missing;
        }
    }
    else
    {
        for (ZelUint32 x = (newest + 1) & SEQ_MASK;; x = (x + 1) & SEQ_MASK)
        {
            ZelUint32 idx = (t->latestRecent + 1) % ZEL_LOSS_EVENT_RECENT;
            if (t->numRecent == ZEL_LOSS_EVENT_RECENT)
            {
                // The entry pushed out is the oldest; settle it while the
                // others still describe what follows it.
                t->numRecent--;
                Settle(t, idx, &p, newLossEvent);
            }
            t->latestRecent = idx;
            t->numRecent++;
            if (x == s)
            {
                t->recent[idx] = p;
                break;
            }
            ZelLossEventPacket missing = {x, 0, 0, 0};
            t->recent[idx] = missing;
        }
    }
    while (t->numRecent > 0)
    {
        ZelUint32 idx = RecentIndex(t, t->numRecent - 1);
        if (!t->recent[idx].received)
            break;
        t->numRecent--;
        Settle(t, idx, &p, newLossEvent);
    }
}

ZelUint32 ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker *tracker)
{
    ZelUint32 n = tracker->numIntervals;
    if (n <= 1)
        return 0;
    ZelUint32 k = n - 1;
    ZelUint64 i0 = 0, i1 = 0, w = 0;
    for (ZelUint32 i = 0; i < k; ++i)
    {
        const ZelLossInterval *a =
            &tracker->intervals[(tracker->currentInterval + ZEL_LOSS_EVENT_INTERVALS - i) % ZEL_LOSS_EVENT_INTERVALS];
        const ZelLossInterval *b =
            &tracker->intervals[(tracker->currentInterval + ZEL_LOSS_EVENT_INTERVALS - i - 1) % ZEL_LOSS_EVENT_INTERVALS];
        i0 += (ZelUint64)kWeights[i] * (SeqDiff(a->end, a->start) + 1);
        i1 += (ZelUint64)kWeights[i] * (SeqDiff(b->end, b->start) + 1);
        w += kWeights[i];
    }
    ZelUint64 interval = i0 > i1 ? i0 : i1;
    if (interval == w)
        return 0xFFFFFFFFu;
    return (ZelUint32)((w << 32) / interval);
}
