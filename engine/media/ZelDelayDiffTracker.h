// ZelDelayDiffTracker: the receiving side's measure of queue build-up on the
// path. It keeps a window of about one second of packets (arrival time and
// the sender's TFRC send time) and computes, per packet, how much more time
// passed between the window's oldest packet and this one at the receiver
// than at the sender: the delay difference. Exponential averages (weight
// 1/16) of the delay difference, of a copy clamped to bounds, and of the
// arrival difference are what the bandwidth adjustment reports.
//
// Owned by one ZelAba and used only under its lock; no lock of its own.
#ifndef ZEL_DELAY_DIFF_TRACKER_H
#define ZEL_DELAY_DIFF_TRACKER_H

#include "ZelAllocator.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelDelayDiffTrackerEntry
{
    ZelTime arrivalTime;
    ZelUint32 sendTime;  // microseconds, as carried in the TFRC element
} ZelDelayDiffTrackerEntry;

typedef struct ZelDelayDiffTracker
{
    ZelTime windowSpan;
    ZelTime minSpacing;
    ZelInt64 averageDelayDifference;
    ZelUint8 reportClamped;
    ZelInt64 clampedAverage;
    ZelInt64 upperBound;
    ZelInt64 lowerBound;
    ZelTime aboveSince;  // 0 = not above the high threshold
    ZelTime holdTime;
    ZelInt64 highThreshold;
    ZelInt64 lowThreshold;
    ZelUint32 packetCount;
    ZelDelayDiffTrackerEntry *window;  // ring
    ZelUint32 windowCapacity;
    ZelUint32 windowHead;   // the oldest entry
    ZelUint32 windowCount;
    ZelDelayDiffTrackerEntry reference;
    ZelTime lastAdded;
    ZelInt64 averageArrivalDifference;
    ZelAllocator *allocator;
} ZelDelayDiffTracker;

// The initial values, a window for 101 entries; null when it cannot be
// allocated.
ZelDelayDiffTracker *ZelDelayDiffTrackerConstruct(ZelDelayDiffTracker *tracker, ZelAllocator *allocator);
void ZelDelayDiffTrackerDestruct(ZelDelayDiffTracker *tracker);
// Averages, count and hold state back to their start; bounds +-1 s. The
// thresholds and the window stay.
void ZelDelayDiffTrackerReset(ZelDelayDiffTracker *tracker);
// Level 0, 1 or 2 (any other value is level 1).
void ZelDelayDiffTrackerSetThresholds(ZelDelayDiffTracker *tracker, ZelUint32 level);
// Adds the packet to the window; true when a delay difference can be
// computed for it (five entries spanning at least 200 ms).
ZelBool ZelDelayDiffTrackerAddPacket_(const ZelTransportReceiveRecord *record, ZelDelayDiffTracker *tracker,
                                      ZelUint32 sendTime, ZelTime arrivalTime);
// Adds the packet and updates the averages; true when they were updated.
ZelBool ZelDelayDiffTrackerCalculateDelayDiff(ZelDelayDiffTracker *tracker, ZelUint32 sendTime, const char *name,
                                              ZelTime arrivalTime, const ZelTransportReceiveRecord *record);
// The delay average the owner reports: the clamped one while reportClamped.
static inline ZelInt64 ZelDelayDiffTrackerGetReportedDelayDifference(const ZelDelayDiffTracker *tracker)
{
    return tracker->reportClamped ? tracker->clampedAverage : tracker->averageDelayDifference;
}

#endif  // ZEL_DELAY_DIFF_TRACKER_H
