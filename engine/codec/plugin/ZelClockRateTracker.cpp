/*
 * Estimates a stream's clock rate from a ring of (timestamp, time) pairs. Update appends a pair
 * and drops the oldest once the window is full, Grow enlarges the ring when it has no free slot,
 * and GetRate averages the slopes from the stored pairs to the present one without storing it.
 * Entry i in age order lives at (head + i) % capacity.
 */
#include "ZelClockRateTracker.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"

ZelClockRateTracker *ZelClockRateTrackerConstruct(ZelClockRateTracker *tracker, ZelUint32 windowSize,
                                                  ZelAllocator *allocator)
{
    tracker->samples = nullptr;
    tracker->capacity = 0;
    tracker->head = 0;
    tracker->count = 0;
    tracker->historyWindowSize = windowSize;
    tracker->allocator = allocator;
    return tracker;
}

void ZelClockRateTrackerDestruct(ZelClockRateTracker *tracker)
{
    if (tracker->samples != nullptr)
        ZelAllocatorDeallocate(tracker->allocator, tracker->samples,
                               tracker->capacity * (ZelUint32)sizeof(ZelClockRateTrackerSample));
    tracker->samples = nullptr;
    tracker->capacity = 0;
    tracker->count = 0;
    tracker->head = 0;
}

void ZelClockRateTrackerClear(ZelClockRateTracker *tracker)
{
    tracker->head = 0;
    tracker->count = 0;
}

ZelUint32 ZelClockRateTrackerGetCount(const ZelClockRateTracker *tracker)
{
    return tracker->count;
}

static ZelBool Grow(ZelClockRateTracker *tracker)
{
    ZelUint32 capacity = tracker->capacity == 0 ? 32 : tracker->capacity * 2;
    // Keeps the byte count within 31 bits: with 16-byte samples the limit is 134217727 entries, so
    // 67108864 is the largest capacity reached.
    if (capacity > 0x7FFFFFFFu / sizeof(ZelClockRateTrackerSample))
        return ZEL_FALSE;
    ZelClockRateTrackerSample *samples = (ZelClockRateTrackerSample *)ZelAllocatorAllocate(
        tracker->allocator, capacity * (ZelUint32)sizeof(ZelClockRateTrackerSample));
    // The old ring is still in place here, so a failed growth loses no sample.
    if (samples == nullptr)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < tracker->count; i++)
        samples[i] = tracker->samples[(tracker->head + i) % tracker->capacity];
    if (tracker->samples != nullptr)
        ZelAllocatorDeallocate(tracker->allocator, tracker->samples,
                               tracker->capacity * (ZelUint32)sizeof(ZelClockRateTrackerSample));
    tracker->samples = samples;
    tracker->capacity = capacity;
    tracker->head = 0;
    return ZEL_TRUE;
}

ZelBool ZelClockRateTrackerUpdate(ZelClockRateTracker *tracker, ZelUint32 timestamp, ZelInt64 time)
{
    // Also keeps an empty ring out of the next block, where count >= 0 would hold and capacity 0
    // would be the divisor.
    if (tracker->historyWindowSize == 0)
        return ZEL_TRUE;
    // Dropping comes before the growth test so that a full window reuses its slot: at window 32
    // the 33rd sample moves head to 1 and count to 31, and lands in slot (1 + 31) % 32 = 0.
    if (tracker->count >= tracker->historyWindowSize)
    {
        tracker->head = (tracker->head + 1) % tracker->capacity;
        tracker->count--;
    }
    if (tracker->count == tracker->capacity && !Grow(tracker))
        return ZEL_FALSE;
    ZelClockRateTrackerSample *slot = &tracker->samples[(tracker->head + tracker->count) % tracker->capacity];
    slot->time = time;
    slot->timestamp = timestamp;
    tracker->count++;
    ZEL_ASSERT(tracker->count <= tracker->historyWindowSize);
    return ZEL_TRUE;
}

ZelUint32 ZelClockRateTrackerGetRate(ZelClockRateTracker *tracker, ZelUint32 timestamp, ZelInt64 time)
{
    // The sum is 32-bit as the rate is: a mean of 32-bit rates.
    ZelUint32 sum = 0;
    ZelUint32 counted = 0;
    for (ZelUint32 i = 0; i < tracker->count; i++)
    {
        const ZelClockRateTrackerSample *s = &tracker->samples[(tracker->head + i) % tracker->capacity];
        ZelInt64 elapsed = (ZelInt64)((ZelUint64)time - (ZelUint64)s->time);
        // An equal time gives no slope and would divide by zero, so the sample stays out of the
        // mean.
        if (elapsed == 0)
        {
            if (s->timestamp != timestamp)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, ZelH264SvcDecoderPlugInLogCategory(),
                               "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic "
                               "time %lld.%09ld -- time resolution problem?",
                               (unsigned long)s->timestamp, (unsigned long)timestamp,
                               (long long)(time / 1000000000), (long)(time % 1000000000));
            continue;
        }
        // A signed 32-bit difference keeps the rate positive across a wrap.
        ZelInt64 ticks = (ZelInt32)(timestamp - s->timestamp);
        // Scales to ticks per second: 3600 ticks over 40000000 ns give 90000, 7200 over 90000000
        // ns give 80000, and the mean returned is 85000.
        sum += (ZelUint32)(ticks * 1000000000 / elapsed);
        counted++;
    }
    return counted == 0 ? 0 : sum / counted;
}
