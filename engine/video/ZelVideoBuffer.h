// ZelVideoBuffer: the render-side jitter queue of one video stream. A
// producer adds decoded frames with their timestamps; the renderer asks for
// one frame per render pass and the buffer decides whether one is handed
// out now: it holds frames back until the queue spans the minimum delay
// (unless the stream looks stopped), drops the oldest beyond the maximum
// delay or 16 frames, skips frames the renderer fell behind on, and holds
// a frame that is early by more than the renderer's own interval.
//
// ZelMinMaxTracker keeps the minimum and maximum of a series over two
// consecutive windows, smoothing outliers, for the buffer's intervals.
//
// The buffer has no thread; producers add from their threads and the
// renderer requests on its own, all under the buffer's one (recursive)
// lock. Time is the runtime's monotonic clock, so tests drive it by hand.
#ifndef ZEL_VIDEO_BUFFER_H
#define ZEL_VIDEO_BUFFER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"

#define ZEL_VIDEO_BUFFER_MAX_FRAMES 16u
#define ZEL_VIDEO_BUFFER_DEFAULT_MAX_DELAY ((ZelTime)70000000)
#define ZEL_VIDEO_BUFFER_TRACKER_WINDOW ((ZelTime)5000000000LL)

typedef struct ZelMinMaxTracker
{
    ZelAllocator *allocator;
    ZelTime window;
    ZelTime windowStart;  // ZEL_TIME_MAX until the first value
    ZelTime currentMax;
    ZelTime previousMax;
    ZelTime currentMin;
    ZelTime previousMin;
    ZelTime average;  // ZEL_TIME_MAX until the first value after the first
    ZelInt64 outlierCount;
    ZelTime outlierAverage;  // ZEL_TIME_MAX when unset
} ZelMinMaxTracker;

ZelMinMaxTracker *ZelMinMaxTrackerConstruct(ZelMinMaxTracker *tracker, ZelTime window, ZelAllocator *allocator);
// Every field of other, the allocator included; both return the tracker.
ZelMinMaxTracker *ZelMinMaxTrackerConstructCopy(ZelMinMaxTracker *tracker, const ZelMinMaxTracker *other);
ZelMinMaxTracker *ZelMinMaxTrackerAssign(ZelMinMaxTracker *tracker, const ZelMinMaxTracker *other);
void ZelMinMaxTrackerDestruct(ZelMinMaxTracker *tracker);
void ZelMinMaxTrackerUpdate(ZelMinMaxTracker *tracker, ZelTime now, ZelTime value);
// min(currentMin, previousMin) and max(currentMax, previousMax).
ZelTime ZelMinMaxTrackerGetMin(const ZelMinMaxTracker *tracker);
ZelTime ZelMinMaxTrackerGetMax(const ZelMinMaxTracker *tracker);

// What the tiles layout reads; lives inside the buffer.
typedef struct ZelVideoBufferStatistics
{
    ZelString name;
    ZelTime delay;  // refreshed by ZelVideoBufferGetStatistics
    ZelInt64 fps;   // refreshed by each handed-out frame
    ZelInt64 reserved;
    ZelUint32 underruns;
    ZelUint32 overruns;
} ZelVideoBufferStatistics;

// Null when the name cannot be made.
ZelVideoBufferStatistics *ZelVideoBufferStatisticsConstruct(ZelVideoBufferStatistics *statistics,
                                                            ZelAllocator *allocator);
ZelVideoBufferStatistics *ZelVideoBufferStatisticsConstructCopy(ZelVideoBufferStatistics *statistics,
                                                                const ZelVideoBufferStatistics *other);
// Null when the name cannot be copied.
ZelVideoBufferStatistics *ZelVideoBufferStatisticsAssign(ZelVideoBufferStatistics *statistics,
                                                         const ZelVideoBufferStatistics *other);
void ZelVideoBufferStatisticsDestruct(ZelVideoBufferStatistics *statistics);
// True when every field is equal.
ZelBool ZelVideoBufferStatisticsEqual(const ZelVideoBufferStatistics *a, const ZelVideoBufferStatistics *b);

typedef struct ZelVideoBufferEntry
{
    ZelVideoFrame frame;
    ZelUint32 number;
} ZelVideoBufferEntry;

// A ring with one slot always free: 32 slots on the first append, doubled
// when full, never shrunk.
typedef struct ZelVideoBufferRing
{
    ZelVideoBufferEntry *storage;
    ZelUint32 slots;
    ZelUint32 read;   // the oldest entry
    ZelUint32 write;  // the next free slot
    ZelAllocator *allocator;
} ZelVideoBufferRing;

typedef struct ZelVideoBuffer
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelTime totalDelay;  // newest timestamp - oldest; 0 when empty
    ZelTime minDelay;
    ZelTime maxDelay;
    ZelUint8 starved;
    ZelTime lastOutputTimestamp;
    ZelTime lastAddTime;
    ZelTime lastGetTime;
    ZelString name;
    ZelUint32 framesAdded;
    ZelUint32 framesOut;
    ZelVideoBufferStatistics statistics;
    ZelVideoBufferRing queue;
    ZelMinMaxTracker frameIntervalTracker;
    ZelMinMaxTracker renderIntervalTracker;
} ZelVideoBuffer;

// Delays 0 and 70 ms, starved, no ring storage yet; null when a name
// cannot be made.
ZelVideoBuffer *ZelVideoBufferConstruct(ZelVideoBuffer *buffer, ZelAllocator *allocator);
// A buffer with other's allocator, delays, times, counters, starved flag,
// names, statistics and trackers, its own lock and an empty queue without
// storage; other is read under its lock. Null when a name cannot be copied.
ZelVideoBuffer *ZelVideoBufferConstructCopy(ZelVideoBuffer *buffer, ZelVideoBuffer *other);
void ZelVideoBufferDestruct(ZelVideoBuffer *buffer);
// Not locked: set the name before frames flow. False when a copy fails.
ZelBool ZelVideoBufferSetName(ZelVideoBuffer *buffer, const char *text);
// True.
ZelBool ZelVideoBufferSetDelay(ZelVideoBuffer *buffer, ZelTime minimum, ZelTime maximum);
// Drops every queued frame; times, counters and trackers stay.
void ZelVideoBufferClear(ZelVideoBuffer *buffer);
// The record, its delay refreshed; read without the lock.
ZelVideoBufferStatistics *ZelVideoBufferGetStatistics(ZelVideoBuffer *buffer);
// The queue's span, in nanoseconds or whole milliseconds.
ZelTime ZelVideoBufferGetDelay(ZelVideoBuffer *buffer);
ZelInt64 ZelVideoBufferGetDelayMs(ZelVideoBuffer *buffer);
// Queues a copy of the frame; false when the copy could not be made or
// stored (the frame is then not queued).
ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer *buffer, const ZelVideoFrame *frame);
// Assigns the frame due now to the caller's constructed frame; false when
// none is to be shown now.
ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer *buffer, ZelVideoFrame *frame);
// As ZelVideoBufferGetFrame, but an early frame is handed out after
// sleeping (lock released) until it is due.
ZelBool ZelVideoBufferGetFrameBlocking(ZelVideoBuffer *buffer, ZelVideoFrame *frame);
// Drops for the maximum delay and the renderer's delay; the lock is held.
// Returns the frames removed.
ZelUint32 ZelVideoBufferResize(ZelVideoBuffer *buffer, ZelTime renderDelay);
// Frames queued now.
ZelUint32 ZelVideoBufferGetSize(ZelVideoBuffer *buffer);

#endif  // ZEL_VIDEO_BUFFER_H
