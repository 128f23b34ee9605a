// ZelRateTracker: sums timed samples over a sliding window and answers the
// rate (sum per second), the average and the largest sample, and the rate
// over the span the window actually covers.
//
// The window is kept in 50 buckets, each spanning at most a fiftieth of the
// window from its first sample, so an update is constant time and a query
// costs only the buckets it expires. The buckets are allocated at the first
// update; until then a tracker holds no memory and every query answers 0.
//
// Owned by its embedder. Any thread may update or query: the tracker's own
// recursive lock guards the buckets; a process-wide lock serialises the lazy
// construction with destruction, so a tracker being destructed is never
// constructed again.
#ifndef ZEL_RATE_TRACKER_H
#define ZEL_RATE_TRACKER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

#define ZEL_RATE_TRACKER_NumSampleBuckets 50u

extern ZelInt32 g_zelRateTrackerLogCategory;

typedef struct ZelRateTrackerBucket
{
    ZelTime firstTime;
    ZelTime lastTime;
    ZelUint32 sum;
    ZelUint32 max;
    ZelUint32 numSamples;
} ZelRateTrackerBucket;

typedef struct ZelRateTracker
{
    ZelRateTrackerBucket *sampleBucket;  // 50 buckets, or null before the first update
    ZelUint8 constructed;                // read without the lock: atomic accesses only
    ZelUint8 destructing;
    ZelUint32 tailIdx;  // the newest bucket
    ZelUint32 headIdx;  // the oldest bucket
    ZelUint32 sampleSum;
    ZelUint32 sampleCount;
    ZelUint32 bucketCount;
    ZelMutex lock;
    ZelTime windowNs;
    ZelAllocator *allocator;
} ZelRateTracker;

// Registers the "ZelRateTracker" log category and makes the process-wide
// lock; reference-counted. False when the category cannot be registered.
ZelBool ZelRateTrackerInitialize(void);
void ZelRateTrackerUninitialize(void);

// Sets the window and the allocator; takes no memory and never fails.
ZelRateTracker *ZelRateTrackerConstruct(ZelRateTracker *tracker, ZelTime windowNs, ZelAllocator *allocator);
// A copy of source's window, allocator and samples; null when the buckets
// cannot be allocated.
ZelRateTracker *ZelRateTrackerConstructCopy(ZelRateTracker *tracker, const ZelRateTracker *source);
// Frees the buckets; afterwards updates and queries do nothing and return 0.
void ZelRateTrackerDestruct(ZelRateTracker *tracker);

// Adds a sample of value at time; returns 0.
ZelUint32 ZelRateTrackerUpdate(ZelRateTracker *tracker, ZelUint32 value, ZelTime time);
// Adds a sample and returns the rate at its time (0 when it was not added).
ZelUint32 ZelRateTrackerUpdateAndGetRate(ZelRateTracker *tracker, ZelUint32 value, ZelTime time);
// Adds a sample at the current monotonic time; returns 0.
ZelUint32 ZelRateTrackerUpdateNow(ZelRateTracker *tracker, ZelUint32 value);

// The sum in the window at time, per second; 0 without samples.
ZelUint32 ZelRateTrackerGetRate(ZelRateTracker *tracker, ZelTime time);
ZelUint32 ZelRateTrackerGetCurrentRate(ZelRateTracker *tracker);
// The average sample in the window at time; 0 without samples.
ZelUint32 ZelRateTrackerGetAverage(ZelRateTracker *tracker, ZelTime time);
// The largest sample in the window at time; 0 without samples.
ZelUint32 ZelRateTrackerGetMax(ZelRateTracker *tracker, ZelTime time);
// The sum per second over the span from the oldest to the newest sample, at
// the current time; 0 when that span is empty.
ZelUint32 ZelRateTrackerGetCollectedRate(ZelRateTracker *tracker);
// The current sum, without expiring anything.
ZelUint32 ZelRateTrackerGetSum(ZelRateTracker *tracker);
ZelTime ZelRateTrackerGetWindow(const ZelRateTracker *tracker);
// Empties the window.
void ZelRateTrackerReset(ZelRateTracker *tracker);
// Frees the buckets of a constructed tracker; updates then fail (logged)
// until ZelRateTrackerAllocate.
void ZelRateTrackerFreeBuffer(ZelRateTracker *tracker);
// Allocates the buckets of a constructed tracker again; false when it is not
// constructed, already has them, or memory runs out.
ZelBool ZelRateTrackerAllocate(ZelRateTracker *tracker);

#endif  // ZEL_RATE_TRACKER_H
