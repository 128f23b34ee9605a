// ZelClockRateTracker: how fast a stream's RTP clock really runs against the
// local monotonic clock, over the last few pictures shown.
//
// The rate is the mean of the rates from each remembered sample to the
// present, so one late picture moves it only a little and a sender whose
// clock runs fast shows within a few frames. The owner serialises calls (the
// SVC decoder calls it under its lock); samples come from the owner's
// allocator.
#ifndef ZEL_CLOCK_RATE_TRACKER_H
#define ZEL_CLOCK_RATE_TRACKER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelClockRateTrackerSample
{
    ZelInt64 time;        // monotonic, ns
    ZelUint32 timestamp;  // RTP
} ZelClockRateTrackerSample;

typedef struct ZelClockRateTracker
{
    // A ring of samples, oldest at head; capacity 32 on first use, doubled
    // when full.
    ZelClockRateTrackerSample *samples;
    ZelUint32 capacity;
    ZelUint32 head;
    ZelUint32 count;
    ZelUint32 historyWindowSize;  // the most samples kept
    ZelAllocator *allocator;
} ZelClockRateTracker;

ZelClockRateTracker *ZelClockRateTrackerConstruct(ZelClockRateTracker *tracker, ZelUint32 windowSize,
                                                  ZelAllocator *allocator);
void ZelClockRateTrackerDestruct(ZelClockRateTracker *tracker);
// Forgets every sample; the storage stays.
void ZelClockRateTrackerClear(ZelClockRateTracker *tracker);
ZelUint32 ZelClockRateTrackerGetCount(const ZelClockRateTracker *tracker);
// Adds a sample, dropping the oldest when the window is full; false only
// when the storage cannot grow.
ZelBool ZelClockRateTrackerUpdate(ZelClockRateTracker *tracker, ZelUint32 timestamp, ZelInt64 time);
// Samples per second from the remembered samples to (timestamp, time); 0
// when no sample lies at another time.
ZelUint32 ZelClockRateTrackerGetRate(ZelClockRateTracker *tracker, ZelUint32 timestamp, ZelInt64 time);

#endif  // ZEL_CLOCK_RATE_TRACKER_H
