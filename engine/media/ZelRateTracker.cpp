#include "ZelRateTracker.h"

#include <string.h>

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelUtils.h"

ZelInt32 g_zelRateTrackerLogCategory = ZEL_LOG_CATEGORY_INVALID;

// Serialises lazy construction, buffer allocation and destruction of every
// tracker, so that a tracker is never constructed while being destructed.
static ZelMutex s_rateTrackerGlobalLock;

static ZelBool ZelRateTrackerStart_(void)
{
    g_zelRateTrackerLogCategory = ZelLogRegisterCategory("ZelRateTracker", "Rate tracker and calculator");
    if (g_zelRateTrackerLogCategory == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    return ZelMutexConstruct(&s_rateTrackerGlobalLock) != NULL;
}

static void ZelRateTrackerStop_(void)
{
    ZelMutexDestruct(&s_rateTrackerGlobalLock);
}

static const ZelInitTablePair s_rateTrackerTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelRateTrackerStart_, ZelRateTrackerStop_},
};
static ZelInt32 s_rateTrackerRefCount = 0;

ZelBool ZelRateTrackerInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_rateTrackerTable, ZEL_ARRAY_SIZE(s_rateTrackerTable),
                                            &s_rateTrackerRefCount);
}

void ZelRateTrackerUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_rateTrackerTable, ZEL_ARRAY_SIZE(s_rateTrackerTable), &s_rateTrackerRefCount);
}

// The constructed and destructing flags are tested without the tracker lock
// on the fast paths, so every access to them is atomic.
static inline ZelBool IsConstructed(const ZelRateTracker *t)
{
    return __atomic_load_n(&t->constructed, __ATOMIC_ACQUIRE) != 0;
}
static inline ZelBool IsDestructing(const ZelRateTracker *t)
{
    return __atomic_load_n(&t->destructing, __ATOMIC_ACQUIRE) != 0;
}
static inline void SetConstructed(ZelRateTracker *t, ZelUint8 v)
{
    __atomic_store_n(&t->constructed, v, __ATOMIC_RELEASE);
}

static inline ZelTime BucketSpan(const ZelRateTracker *t)
{
    return t->windowNs / (ZelTime)ZEL_RATE_TRACKER_NumSampleBuckets;
}

static void ClearBuckets(ZelRateTracker *t)
{
    t->tailIdx = 0;
    t->headIdx = 0;
    t->sampleSum = 0;
    t->sampleCount = 0;
    t->bucketCount = 0;
    if (t->sampleBucket)
        memset(t->sampleBucket, 0, sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets);
}

// Called under the tracker lock.
static ZelBool ZelRateTrackerAllocateInternal_(ZelRateTracker *t)
{
    if (t->sampleBucket)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRateTrackerLogCategory, "Double memory allocation attempt");
        return ZEL_FALSE;
    }
    t->sampleBucket = (ZelRateTrackerBucket *)ZelAllocatorAllocate(
        t->allocator, (ZelUint32)(sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets));
    if (t->sampleBucket == NULL)
        return ZEL_FALSE;
    ClearBuckets(t);
    return ZEL_TRUE;
}

static void FreeBuckets(ZelRateTracker *t)
{
    if (t->sampleBucket)
        ZelAllocatorDeallocate(t->allocator, t->sampleBucket,
                               (ZelUint32)(sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets));
    t->sampleBucket = NULL;
    ClearBuckets(t);
}

static ZelBool DoConstructInternal_(ZelRateTracker *t)
{
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&s_rateTrackerGlobalLock);
    if (IsConstructed(t))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRateTrackerLogCategory, "Double construction for Rate Tracker");
    else if (IsDestructing(t))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRateTrackerLogCategory,
                       "Rate Tracker internal construction failed: the object is being destructed");
    else if (ZelMutexConstruct(&t->lock))
    {
        ZelMutexLock(&t->lock);
        ok = ZelRateTrackerAllocateInternal_(t);
        ZelMutexUnlock(&t->lock);
        if (ok)
            SetConstructed(t, 1);
        else
            ZelMutexDestruct(&t->lock);
    }
    ZelMutexUnlock(&s_rateTrackerGlobalLock);
    return ok;
}

ZelRateTracker *ZelRateTrackerConstruct(ZelRateTracker *tracker, ZelTime windowNs, ZelAllocator *allocator)
{
    ZelMutexLock(&s_rateTrackerGlobalLock);
    memset((void *)tracker, 0, sizeof(*tracker));
    tracker->windowNs = windowNs;
    tracker->allocator = allocator;
    ZelMutexUnlock(&s_rateTrackerGlobalLock);
    return tracker;
}

ZelRateTracker *ZelRateTrackerConstructCopy(ZelRateTracker *tracker, const ZelRateTracker *source)
{
    ZelRateTrackerConstruct(tracker, source->windowNs, source->allocator);
    ZelRateTracker *src = (ZelRateTracker *)source;
    if (!IsConstructed(src))
        return tracker;
    ZelMutexLock(&src->lock);
    ZelRateTracker *result = tracker;
    if (src->sampleBucket)
    {
        if (!DoConstructInternal_(tracker))
            result = NULL;
        else
        {
            memcpy(tracker->sampleBucket, src->sampleBucket,
                   sizeof(ZelRateTrackerBucket) * ZEL_RATE_TRACKER_NumSampleBuckets);
            tracker->tailIdx = src->tailIdx;
            tracker->headIdx = src->headIdx;
            tracker->sampleSum = src->sampleSum;
            tracker->sampleCount = src->sampleCount;
            tracker->bucketCount = src->bucketCount;
        }
    }
    ZelMutexUnlock(&src->lock);
    return result;
}

void ZelRateTrackerDestruct(ZelRateTracker *tracker)
{
    ZelMutexLock(&s_rateTrackerGlobalLock);
    __atomic_store_n(&tracker->destructing, (ZelUint8)1, __ATOMIC_RELEASE);
    if (IsConstructed(tracker))
    {
        ZelMutexLock(&tracker->lock);
        FreeBuckets(tracker);
        SetConstructed(tracker, 0);
        ZelMutexUnlock(&tracker->lock);
        ZelMutexDestruct(&tracker->lock);
    }
    ZelMutexUnlock(&s_rateTrackerGlobalLock);
}

// Drops what the window has left behind at time t (never later than the
// newest sample's own time counts as "now"). Under the tracker lock.
static void DoCleanUp_(ZelRateTracker *t, ZelTime time)
{
    if (t->bucketCount == 0)
        return;
    const ZelRateTrackerBucket *newest = &t->sampleBucket[t->tailIdx];
    ZelTime now = time > newest->lastTime ? time : newest->lastTime;
    if (now - newest->lastTime > t->windowNs)
    {
        ClearBuckets(t);
        return;
    }
    while (t->bucketCount > 0)
    {
        ZelRateTrackerBucket *oldest = &t->sampleBucket[t->headIdx];
        ZelTime age = now - oldest->firstTime;
        if (age < 0)
            age = 0;
        if (age <= t->windowNs)
            break;
        t->sampleSum -= oldest->sum;
        t->sampleCount -= oldest->numSamples;
        t->bucketCount--;
        memset(oldest, 0, sizeof(*oldest));
        if (t->bucketCount == 0)
            t->headIdx = t->tailIdx = 0;
        else
            t->headIdx = (t->headIdx + 1) % ZEL_RATE_TRACKER_NumSampleBuckets;
    }
}

static inline ZelUint32 RateOf(const ZelRateTracker *t)
{
    if (t->bucketCount == 0 || t->windowNs <= 0)
        return 0;
    return (ZelUint32)((ZelUint64)t->sampleSum * 1000000000ull / (ZelUint64)t->windowNs);
}

static ZelUint32 DoUpdate_(ZelRateTracker *t, ZelUint32 value, ZelTime time, ZelBool wantRate)
{
    if (!IsConstructed(t) && !IsDestructing(t) && !DoConstructInternal_(t))
        return 0;
    if (!IsConstructed(t))
        return 0;
    ZelMutexLock(&t->lock);
    if (!t->constructed)
    {
        ZelMutexUnlock(&t->lock);
        return 0;
    }
    if (t->sampleBucket == NULL)
    {
        ZelMutexUnlock(&t->lock);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRateTrackerLogCategory,
                       "Failed to update Rate Tracker: buffer is not allocated");
        return 0;
    }
    const ZelTime span = BucketSpan(t);
    ZelRateTrackerBucket *tail = &t->sampleBucket[t->tailIdx];
    if (t->bucketCount > 0)
    {
        ZelTime back = tail->lastTime - time;
        if (back > span)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelRateTrackerLogCategory, "Time has gone backwards by %d.%03d ms",
                           (int)(back / 1000000), (int)((back / 1000) % 1000));
        ZelTime sinceFirst = time - tail->firstTime;
        if (sinceFirst < 0)
            sinceFirst = 0;
        if (sinceFirst > span)
        {
            t->tailIdx = (t->tailIdx + 1) % ZEL_RATE_TRACKER_NumSampleBuckets;
            if (t->tailIdx == t->headIdx)
            {
                ZelRateTrackerBucket *oldest = &t->sampleBucket[t->headIdx];
                t->sampleSum -= oldest->sum;
                t->sampleCount -= oldest->numSamples;
                t->bucketCount = ZEL_RATE_TRACKER_NumSampleBuckets - 1;
                t->headIdx = (t->headIdx + 1) % ZEL_RATE_TRACKER_NumSampleBuckets;
            }
            tail = &t->sampleBucket[t->tailIdx];
            memset(tail, 0, sizeof(*tail));
        }
    }
    tail->lastTime = time;
    if (tail->numSamples == 0)
    {
        tail->firstTime = time;
        t->bucketCount++;
    }
    tail->numSamples++;
    tail->sum += value;
    if (value > tail->max)
        tail->max = value;
    t->sampleCount++;
    t->sampleSum += value;
    ZelUint32 rate = 0;
    if (wantRate)
    {
        DoCleanUp_(t, time);
        rate = RateOf(t);
    }
    ZelMutexUnlock(&t->lock);
    return rate;
}

ZelUint32 ZelRateTrackerUpdate(ZelRateTracker *tracker, ZelUint32 value, ZelTime time)
{
    return DoUpdate_(tracker, value, time, ZEL_FALSE);
}

ZelUint32 ZelRateTrackerUpdateAndGetRate(ZelRateTracker *tracker, ZelUint32 value, ZelTime time)
{
    return DoUpdate_(tracker, value, time, ZEL_TRUE);
}

ZelUint32 ZelRateTrackerUpdateNow(ZelRateTracker *tracker, ZelUint32 value)
{
    return DoUpdate_(tracker, value, ZelTimeGetCurrentMonotonicTime(), ZEL_FALSE);
}

enum QueryKind
{
    kRate,
    kAverage,
    kMax,
    kCollected,
};

static ZelUint32 DoQuery_(ZelRateTracker *t, ZelTime time, QueryKind kind)
{
    if (!IsConstructed(t))
        return 0;
    ZelMutexLock(&t->lock);
    ZelUint32 result = 0;
    if (t->constructed && t->bucketCount > 0)
    {
        DoCleanUp_(t, time);
        if (t->bucketCount > 0)
        {
            switch (kind)
            {
            case kRate:
                result = RateOf(t);
                break;
            case kAverage:
                result = t->sampleCount ? t->sampleSum / t->sampleCount : 0;
                break;
            case kMax:
                for (ZelUint32 i = t->headIdx;; i = (i + 1) % ZEL_RATE_TRACKER_NumSampleBuckets)
                {
                    if (t->sampleBucket[i].max > result)
                        result = t->sampleBucket[i].max;
                    if (i == t->tailIdx)
                        break;
                }
                break;
            case kCollected:
            {
                ZelTime collection = t->sampleBucket[t->tailIdx].lastTime - t->sampleBucket[t->headIdx].firstTime;
                if (collection > 0)
                    result = (ZelUint32)((ZelUint64)t->sampleSum * 1000000000ull / (ZelUint64)collection);
                break;
            }
            }
        }
    }
    ZelMutexUnlock(&t->lock);
    return result;
}

ZelUint32 ZelRateTrackerGetRate(ZelRateTracker *tracker, ZelTime time)
{
    return DoQuery_(tracker, time, kRate);
}

ZelUint32 ZelRateTrackerGetCurrentRate(ZelRateTracker *tracker)
{
    return DoQuery_(tracker, ZelTimeGetCurrentMonotonicTime(), kRate);
}

ZelUint32 ZelRateTrackerGetAverage(ZelRateTracker *tracker, ZelTime time)
{
    return DoQuery_(tracker, time, kAverage);
}

ZelUint32 ZelRateTrackerGetMax(ZelRateTracker *tracker, ZelTime time)
{
    return DoQuery_(tracker, time, kMax);
}

ZelUint32 ZelRateTrackerGetCollectedRate(ZelRateTracker *tracker)
{
    return DoQuery_(tracker, ZelTimeGetCurrentMonotonicTime(), kCollected);
}

ZelUint32 ZelRateTrackerGetSum(ZelRateTracker *tracker)
{
    if (!IsConstructed(tracker))
        return 0;
    ZelMutexLock(&tracker->lock);
    ZelUint32 sum = tracker->constructed ? tracker->sampleSum : 0;
    ZelMutexUnlock(&tracker->lock);
    return sum;
}

ZelTime ZelRateTrackerGetWindow(const ZelRateTracker *tracker)
{
    return tracker->windowNs;
}

void ZelRateTrackerReset(ZelRateTracker *tracker)
{
    if (!IsConstructed(tracker))
        return;
    ZelMutexLock(&tracker->lock);
    if (tracker->constructed && tracker->bucketCount > 0)
        ClearBuckets(tracker);
    ZelMutexUnlock(&tracker->lock);
}

void ZelRateTrackerFreeBuffer(ZelRateTracker *tracker)
{
    ZelMutexLock(&s_rateTrackerGlobalLock);
    if (IsConstructed(tracker))
    {
        ZelMutexLock(&tracker->lock);
        FreeBuckets(tracker);
        ZelMutexUnlock(&tracker->lock);
    }
    ZelMutexUnlock(&s_rateTrackerGlobalLock);
}

ZelBool ZelRateTrackerAllocate(ZelRateTracker *tracker)
{
    ZelBool ok = ZEL_FALSE;
    ZelMutexLock(&s_rateTrackerGlobalLock);
    if (IsConstructed(tracker))
    {
        ZelMutexLock(&tracker->lock);
        ok = ZelRateTrackerAllocateInternal_(tracker);
        ZelMutexUnlock(&tracker->lock);
    }
    ZelMutexUnlock(&s_rateTrackerGlobalLock);
    return ok;
}
