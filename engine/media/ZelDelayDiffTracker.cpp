#include "ZelDelayDiffTracker.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"

#define ZEL_DDT_INITIAL_CAPACITY 101u
#define ZEL_DDT_EMPTY_CAPACITY 32u
#define ZEL_DDT_WINDOW_SPAN 1000000000LL
#define ZEL_DDT_MIN_SPACING 10000000LL
#define ZEL_DDT_HOLD_TIME 200000000LL
#define ZEL_DDT_MIN_SPAN 200000000LL
#define ZEL_DDT_MIN_ENTRIES 5u
#define ZEL_DDT_SYSTEM_DELAY 50000000LL
#define ZEL_DDT_LIMIT 1000000000LL
#define ZEL_DDT_LEVEL0_HIGH 20000000LL

// a - b, saturated to the 64-bit range: arrival times are the caller's,
// and a difference that does not fit counts as "very far apart".
static inline ZelInt64 Diff(ZelTime a, ZelTime b)
{
    __int128 d = (__int128)a - (__int128)b;
    if (d > INT64_MAX)
        return INT64_MAX;
    if (d < INT64_MIN)
        return INT64_MIN;
    return (ZelInt64)d;
}

static void SetStartValues(ZelDelayDiffTracker *t)
{
    t->windowSpan = ZEL_DDT_WINDOW_SPAN;
    t->minSpacing = ZEL_DDT_MIN_SPACING;
    t->averageDelayDifference = 0;
    t->reportClamped = 1;
    t->clampedAverage = 0;
    t->aboveSince = 0;
    t->holdTime = ZEL_DDT_HOLD_TIME;
    t->packetCount = 0;
    t->averageArrivalDifference = 10000000;
}

ZelDelayDiffTracker *ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker *tracker, ZelAllocator *allocator)
{
    memset((void *)tracker, 0, sizeof(*tracker));
    tracker->allocator = allocator;
    tracker->window = (ZelDelayDiffTrackerEntry *)ZelAllocatorAllocate(
        allocator, (ZelUint32)(sizeof(ZelDelayDiffTrackerEntry) * ZEL_DDT_INITIAL_CAPACITY));
    if (tracker->window == NULL)
        return NULL;
    tracker->windowCapacity = ZEL_DDT_INITIAL_CAPACITY;
    SetStartValues(tracker);
    tracker->upperBound = 100000000;
    tracker->lowerBound = -100000000;
    ZelDelayDiffTrackerSetThresholds(tracker, 0);
    return tracker;
}

void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker *tracker)
{
    if (tracker->window)
        ZelAllocatorDeallocate(tracker->allocator, tracker->window,
                               (ZelUint32)(sizeof(ZelDelayDiffTrackerEntry) * tracker->windowCapacity));
    tracker->window = NULL;
    tracker->windowCapacity = 0;
    tracker->windowCount = 0;
}

void ZelDelayDiffTrackerReset(ZelDelayDiffTracker *tracker)
{
    SetStartValues(tracker);
    tracker->upperBound = ZEL_DDT_LIMIT;
    tracker->lowerBound = -ZEL_DDT_LIMIT;
}

void ZelDelayDiffTrackerSetThresholds(ZelDelayDiffTracker *tracker, ZelUint32 level)
{
    switch (level)
    {
    case 0:
        tracker->highThreshold = ZEL_DDT_LEVEL0_HIGH;
        tracker->lowThreshold = 10000000;
        break;
    case 2:
        tracker->highThreshold = 80000000;
        tracker->lowThreshold = 40000000;
        break;
    default:
        tracker->highThreshold = 50000000;
        tracker->lowThreshold = 25000000;
        break;
    }
}

static inline ZelDelayDiffTrackerEntry *At(ZelDelayDiffTracker *t, ZelUint32 i)
{
    return &t->window[(t->windowHead + i) % t->windowCapacity];
}

// Doubles the ring, unrolling it to start at index 0; false when memory runs out.
static ZelBool Grow(ZelDelayDiffTracker *t)
{
    ZelUint32 capacity = t->windowCapacity ? t->windowCapacity * 2 : ZEL_DDT_EMPTY_CAPACITY;
    ZelDelayDiffTrackerEntry *grown = (ZelDelayDiffTrackerEntry *)ZelAllocatorAllocate(
        t->allocator, (ZelUint32)(sizeof(ZelDelayDiffTrackerEntry) * capacity));
    if (grown == NULL)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < t->windowCount; ++i)
        grown[i] = *At(t, i);
    if (t->window)
        ZelAllocatorDeallocate(t->allocator, t->window,
                               (ZelUint32)(sizeof(ZelDelayDiffTrackerEntry) * t->windowCapacity));
    t->window = grown;
    t->windowCapacity = capacity;
    t->windowHead = 0;
    return ZEL_TRUE;
}

static ZelBool Append(ZelDelayDiffTracker *t, ZelUint32 sendTime, ZelTime arrivalTime)
{
    if (t->windowCount == t->windowCapacity && !Grow(t))
        return ZEL_FALSE;
    ZelDelayDiffTrackerEntry *e = &t->window[(t->windowHead + t->windowCount) % t->windowCapacity];
    e->arrivalTime = arrivalTime;
    e->sendTime = sendTime;
    t->windowCount++;
    return ZEL_TRUE;
}

ZelBool ZelDelayDiffTrackerAddPacket_(const ZelTransportReceiveRecord *record, ZelDelayDiffTracker *tracker,
                                      ZelUint32 sendTime, ZelTime arrivalTime)
{
    // A packet that sat in the host long after the socket engine woke up for
    // it would show the host's delay as path delay.
    if (record && record->waitReturned != ZEL_TIME_MAX && Diff(arrivalTime, record->waitReturned) > ZEL_DDT_SYSTEM_DELAY)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelDelayDiffTrackerLogCategory, "Packet discarded due to system delay of %d ms",
                       (int)(Diff(arrivalTime, record->waitReturned) / 1000000));
        return ZEL_FALSE;
    }
    if (tracker->windowCount == 0)
    {
        if (!Append(tracker, sendTime, arrivalTime))
            return ZEL_FALSE;
        tracker->reference.arrivalTime = arrivalTime;
        tracker->reference.sendTime = sendTime;
        tracker->lastAdded = arrivalTime;
        return ZEL_FALSE;
    }
    if (arrivalTime < tracker->lastAdded || Diff(arrivalTime, tracker->lastAdded) < tracker->minSpacing)
        return ZEL_FALSE;
    if (!Append(tracker, sendTime, arrivalTime))
        return ZEL_FALSE;
    tracker->lastAdded = arrivalTime;
    while (tracker->windowCount >= 2 && Diff(arrivalTime, At(tracker, 0)->arrivalTime) > tracker->windowSpan)
    {
        tracker->windowHead = (tracker->windowHead + 1) % tracker->windowCapacity;
        tracker->windowCount--;
    }
    if (tracker->windowCount >= 2)
        tracker->reference = *At(tracker, 0);
    return tracker->windowCount >= ZEL_DDT_MIN_ENTRIES &&
           Diff(tracker->lastAdded, tracker->reference.arrivalTime) >= ZEL_DDT_MIN_SPAN;
}

ZelBool ZelDelayDiffTrackerCalculateDelayDiff(ZelDelayDiffTracker *tracker, ZelUint32 sendTime, const char *name,
                                              ZelTime arrivalTime, const ZelTransportReceiveRecord *record)
{
    if (!ZelDelayDiffTrackerAddPacket_(record, tracker, sendTime, arrivalTime))
        return ZEL_FALSE;
    // The send clock is 32 bits of microseconds: the signed difference reads
    // through its wrap.
    ZelInt64 sendDiff = (ZelInt64)(ZelInt32)(sendTime - tracker->reference.sendTime) * 1000;
    ZelInt64 arrivalDiff = Diff(arrivalTime, tracker->reference.arrivalTime);
    ZelInt64 dd = arrivalDiff - sendDiff;
    if (dd > ZEL_DDT_LIMIT)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelDelayDiffTrackerLogCategory,
                       "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u us); "
                       "arrivalDiff = %lld ns (%lld ns - %lld ns)",
                       name ? name : "", (long long)dd, (long long)sendDiff, sendTime, tracker->reference.sendTime,
                       (long long)arrivalDiff, (long long)arrivalTime, (long long)tracker->reference.arrivalTime);
    if (dd > ZEL_DDT_LIMIT)
        dd = ZEL_DDT_LIMIT;
    else if (dd < -ZEL_DDT_LIMIT)
        dd = -ZEL_DDT_LIMIT;
    ZelInt64 clamped = dd > tracker->upperBound ? tracker->upperBound : dd < tracker->lowerBound ? tracker->lowerBound : dd;
    tracker->packetCount++;
    tracker->clampedAverage = (15 * tracker->clampedAverage + clamped) >> 4;
    tracker->averageDelayDifference = (15 * tracker->averageDelayDifference + dd) >> 4;
    tracker->averageArrivalDifference = (15 * tracker->averageArrivalDifference + arrivalDiff) >> 4;

    // At level 0 the plain average is always reported; at the higher levels
    // the clamped one, until it has stayed above the high threshold for the
    // hold time (a real queue, not an outlier), and again once it falls
    // below the low threshold.
    if (tracker->highThreshold == ZEL_DDT_LEVEL0_HIGH)
        tracker->reportClamped = 0;
    else if (tracker->clampedAverage > tracker->highThreshold)
    {
        if (tracker->aboveSince == 0)
            tracker->aboveSince = arrivalTime;
        else if (Diff(arrivalTime, tracker->aboveSince) >= tracker->holdTime)
            tracker->reportClamped = 0;
    }
    else if (tracker->clampedAverage < tracker->lowThreshold)
    {
        tracker->aboveSince = 0;
        tracker->reportClamped = 1;
    }
    return ZEL_TRUE;
}
