/*
 * Queues video frames by timestamp between the thread that receives them and the one that renders
 * them, and paces their release. ZelVideoBufferAddFrame copies a frame into a growable ring and
 * refreshes totalDelay, the time span the ring covers. The two getters refuse a frame while that
 * span is below minDelay, let ZelVideoBufferResize drop what exceeds maxDelay or is overdue, then
 * compare the head's timestamp step with the time since the last output. Min-max trackers supply
 * the recent render and frame intervals for that comparison and for the fps figure. The buffer's
 * lock guards the queue, timing fields and counters while frames go in and out.
 */
#include "ZelVideoBuffer.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVideo.h"

// The category is looked up at each call because its index is -1 until the video module has
// registered it.
#define BUFFER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelVideoBufferGetLogCategory(), __VA_ARGS__)

// Lowest possible time, so a maximum that starts here gives way to the first real sample.
#define TIME_MIN ((ZelTime)INT64_MIN)
#define TEN_MS ((ZelTime)10000000)
#define ONE_SECOND ((ZelTime)1000000000)

// Truncates to whole milliseconds and narrows to int to match the %d in the log formats; 1,999,999
// ns gives 1.
static inline int Ms(ZelTime ns)
{
    return (int)(ns / ZEL_TIME_NS_PER_MS);
}

// Min-max tracker ------------------------------------------------------------

ZelMinMaxTracker *ZelMinMaxTrackerConstruct(ZelMinMaxTracker *tracker, ZelTime window, ZelAllocator *allocator)
{
    tracker->allocator = allocator;
    tracker->window = window;
    // ZEL_TIME_MAX marks windowStart, average and outlierAverage as not yet set;
    // ZelMinMaxTrackerUpdate tests for exactly that value before doing arithmetic on them.
    tracker->windowStart = ZEL_TIME_MAX;
    // The extremes start inverted (maximum lowest, minimum highest), so a previous window that has
    // no samples never wins in the getters.
    tracker->currentMax = tracker->previousMax = TIME_MIN;
    tracker->currentMin = tracker->previousMin = ZEL_TIME_MAX;
    tracker->average = ZEL_TIME_MAX;
    tracker->outlierCount = 0;
    tracker->outlierAverage = ZEL_TIME_MAX;
    return tracker;
}

// A plain structure copy is enough: the tracker holds numbers and an allocator pointer, and owns
// no memory. The copy shares the original's allocator.
ZelMinMaxTracker *ZelMinMaxTrackerConstructCopy(ZelMinMaxTracker *tracker, const ZelMinMaxTracker *other)
{
    *tracker = *other;
    return tracker;
}

ZelMinMaxTracker *ZelMinMaxTrackerAssign(ZelMinMaxTracker *tracker, const ZelMinMaxTracker *other)
{
    *tracker = *other;
    return tracker;
}

void ZelMinMaxTrackerDestruct(ZelMinMaxTracker *)
{
}

// A value above three times the running average is an outlier. The first
// three of a window count as the window's maximum so far (a lone hiccup does
// not move the extremes); from the fourth on the outliers are a pattern and
// their own average stands in for them.
void ZelMinMaxTrackerUpdate(ZelMinMaxTracker *t, ZelTime now, ZelTime value)
{
    // The very first sample opens the window and sets both extremes but does not seed the average;
    // the second sample does that.
    if (t->windowStart == ZEL_TIME_MAX) {
        t->currentMax = t->currentMin = value;
        t->windowStart = now;
        return;
    }
    // Running average with weight 1/16. It takes in the new value before the outlier test below,
    // so outliers pull it up too, and a lasting change of pace in time stops counting as one.
    if (t->average == ZEL_TIME_MAX)
        t->average = value;
    else
        t->average += (value - t->average) / 16;
    // Because the average has already moved, a jump must exceed about 3.5 times the former
    // average. With an average of 16 ms, a sample of 100 ms first raises it to 21.25 ms; 100 is
    // above 63.75, so it is an outlier. A sample of 50 ms gives 18.125 ms and a limit of 54.375,
    // so it is taken as it is.
    if (value > 3 * t->average) {
        if (t->outlierAverage == ZEL_TIME_MAX)
            t->outlierAverage = value;
        else
            t->outlierAverage += (value - t->outlierAverage) / 16;
        t->outlierCount += 1;
        value = t->outlierCount <= 3 ? t->currentMax : t->outlierAverage;
    }
    if (value > t->currentMax)
        t->currentMax = value;
    if (value < t->currentMin)
        t->currentMin = value;
    // More than two windows since the start means that no update fell in the span where the window
    // would have rolled over, so the samples paused. The clock restarts and the extremes known so
    // far are kept rather than replaced.
    const ZelTime elapsed = now - t->windowStart;
    if (elapsed > 2 * t->window) {
        t->windowStart = now;
    } else if (elapsed > t->window) {
        // Normal rollover: the finished window becomes the previous one and a new one starts
        // empty. The average carries over, while the outlier count and its average belong to one
        // window.
        t->previousMax = t->currentMax;
        t->previousMin = t->currentMin;
        t->currentMax = 0;
        t->currentMin = ZEL_TIME_MAX;
        t->windowStart = now;
        t->outlierCount = 0;
        t->outlierAverage = ZEL_TIME_MAX;
    }
}

// Combining both windows keeps an extreme in force until the window after its own has also ended,
// so the result does not jump at a rollover. Before the first update it is ZEL_TIME_MAX.
ZelTime ZelMinMaxTrackerGetMin(const ZelMinMaxTracker *t)
{
    return t->currentMin < t->previousMin ? t->currentMin : t->previousMin;
}

// Counterpart of ZelMinMaxTrackerGetMin. The getters use it on renderIntervalTracker as the
// longest recent gap between render calls.
ZelTime ZelMinMaxTrackerGetMax(const ZelMinMaxTracker *t)
{
    return t->currentMax > t->previousMax ? t->currentMax : t->previousMax;
}

// Statistics -----------------------------------------------------------------

ZelVideoBufferStatistics *ZelVideoBufferStatisticsConstruct(ZelVideoBufferStatistics *s, ZelAllocator *allocator)
{
    // The name is the one member whose construction can fail; on null nothing has been built, so
    // there is nothing to destruct.
    if (ZelStringConstructDefault(&s->name, allocator) == NULL)
        return NULL;
    s->delay = 0;
    s->fps = 0;
    s->reserved = 0;
    s->underruns = 0;
    s->overruns = 0;
    return s;
}

static void CopyNumbers(ZelVideoBufferStatistics *s, const ZelVideoBufferStatistics *other)
{
    s->delay = other->delay;
    s->fps = other->fps;
    s->reserved = other->reserved;
    s->underruns = other->underruns;
    s->overruns = other->overruns;
}

ZelVideoBufferStatistics *ZelVideoBufferStatisticsConstructCopy(ZelVideoBufferStatistics *s,
                                                                const ZelVideoBufferStatistics *other)
{
    if (ZelStringConstructCopy(&s->name, &other->name) == NULL)
        return NULL;
    CopyNumbers(s, other);
    return s;
}

ZelVideoBufferStatistics *ZelVideoBufferStatisticsAssign(ZelVideoBufferStatistics *s,
                                                         const ZelVideoBufferStatistics *other)
{
    // Self-assignment returns early, so the string is never assigned from itself.
    if (s == other)
        return s;
    // The name goes first because it can fail; the numbers then keep their old values.
    if (ZelStringAssign(&s->name, &other->name) == NULL)
        return NULL;
    CopyNumbers(s, other);
    return s;
}

void ZelVideoBufferStatisticsDestruct(ZelVideoBufferStatistics *s)
{
    ZelStringDestruct(&s->name);
}

ZelBool ZelVideoBufferStatisticsEqual(const ZelVideoBufferStatistics *a, const ZelVideoBufferStatistics *b)
{
    return strcmp(ZelStringCStr(&a->name), ZelStringCStr(&b->name)) == 0 && a->delay == b->delay &&
           a->fps == b->fps && a->reserved == b->reserved && a->underruns == b->underruns &&
           a->overruns == b->overruns;
}

// Ring -----------------------------------------------------------------------

static inline ZelUint32 RingSize(const ZelVideoBufferRing *r)
{
    // Adding slots before subtracting keeps the unsigned value from wrapping: with 32 slots, read
    // 30 and write 2, (2 + 32 - 30) % 32 is 4. Equal positions mean empty, which is why one slot
    // always stays unused. A ring without storage has zero slots and must not reach the modulo.
    return r->slots == 0 ? 0 : (r->write + r->slots - r->read) % r->slots;
}

// Index 0 is the oldest entry. The ring must have storage, and the index must be below RingSize,
// or the slot holds no constructed frame.
static inline ZelVideoBufferEntry *RingAt(ZelVideoBufferRing *r, ZelUint32 index)
{
    return &r->storage[(r->read + index) % r->slots];
}

// The write position is the next free slot, so the newest entry lies one before it; write 0 wraps
// to the last slot. Valid for a non-empty ring.
static inline ZelVideoBufferEntry *RingNewest(ZelVideoBufferRing *r)
{
    return &r->storage[(r->write + r->slots - 1) % r->slots];
}

// Room for one more entry: 32 slots at first, doubled (entries copied in
// order from the oldest) when advancing the write position would meet the
// read position.
static ZelBool RingReserve(ZelVideoBufferRing *r)
{
    // One slot stays free, so 32 slots hold 31 frames and the 32nd frame triggers the doubling to
    // 64.
    if (r->slots != 0 && (r->write + 1) % r->slots != r->read)
        return ZEL_TRUE;
    const ZelUint32 slots = r->slots == 0 ? 32 : r->slots * 2;
    ZelVideoBufferEntry *storage =
        (ZelVideoBufferEntry *)ZelAllocatorAllocate(r->allocator, slots * (ZelUint32)sizeof(ZelVideoBufferEntry));
    // Nothing has been touched yet, so after a failed allocation the ring and its frames remain
    // usable.
    if (storage == NULL)
        return ZEL_FALSE;
    // Taken before slots, read and write change, since RingSize and RingAt depend on the old
    // values.
    const ZelUint32 size = RingSize(r);
    // Entries are moved as raw bytes: no frame is copy-constructed or destructed, and the old
    // block is then freed as plain memory. Destructing the old entries here would release what the
    // moved ones still hold.
    for (ZelUint32 i = 0; i < size; ++i)
        memcpy(&storage[i], RingAt(r, i), sizeof *storage);
    if (r->storage != NULL)
        ZelAllocatorDeallocate(r->allocator, r->storage, r->slots * (ZelUint32)sizeof(ZelVideoBufferEntry));
    r->storage = storage;
    r->slots = slots;
    r->read = 0;
    r->write = size;
    return ZEL_TRUE;
}

// The ring must not be empty. The frame is destructed before read moves on, because its slot then
// counts as raw memory for a later copy construction.
static void RingPopOldest(ZelVideoBufferRing *r)
{
    ZelVideoFrameDestruct(&r->storage[r->read].frame);
    r->read = (r->read + 1) % r->slots;
}

// Buffer ---------------------------------------------------------------------

static void RecomputeDelay(ZelVideoBuffer *b)
{
    ZelVideoBufferRing *r = &b->queue;
    // Span between the oldest and newest timestamps, not time spent waiting: stamps of 0, 33 and
    // 66 ms give 66 ms, and a single frame gives 0. Code that adds or removes entries must refresh
    // this before the limits are tested again.
    b->totalDelay = RingSize(r) == 0 ? 0 : RingNewest(r)->frame.elapsedTime - RingAt(r, 0)->frame.elapsedTime;
}

// The steps that can fail come first and undo each other, so a null result leaves nothing to
// destruct. The ring gets its storage with the first added frame.
ZelVideoBuffer *ZelVideoBufferConstruct(ZelVideoBuffer *buffer, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&buffer->name, allocator) == NULL)
        return NULL;
    if (ZelVideoBufferStatisticsConstruct(&buffer->statistics, allocator) == NULL) {
        ZelStringDestruct(&buffer->name);
        return NULL;
    }
    ZelMutexConstruct(&buffer->lock);
    buffer->allocator = allocator;
    buffer->totalDelay = 0;
    buffer->minDelay = 0;
    buffer->maxDelay = ZEL_VIDEO_BUFFER_DEFAULT_MAX_DELAY;
    buffer->starved = 1;
    buffer->lastOutputTimestamp = 0;
    buffer->lastAddTime = 0;
    buffer->lastGetTime = 0;
    buffer->framesAdded = 0;
    buffer->framesOut = 0;
    buffer->queue.storage = NULL;
    buffer->queue.slots = 0;
    buffer->queue.read = buffer->queue.write = 0;
    buffer->queue.allocator = allocator;
    ZelMinMaxTrackerConstruct(&buffer->frameIntervalTracker, ZEL_VIDEO_BUFFER_TRACKER_WINDOW, allocator);
    ZelMinMaxTrackerConstruct(&buffer->renderIntervalTracker, ZEL_VIDEO_BUFFER_TRACKER_WINDOW, allocator);
    return buffer;
}

// The queued frames stay with the original: a copy starts empty, with the
// stream's settings and history, so it paces the next frames as the
// original would.
ZelVideoBuffer *ZelVideoBufferConstructCopy(ZelVideoBuffer *buffer, ZelVideoBuffer *other)
{
    // The original stays locked throughout, so its settings, counters and trackers are copied as
    // one consistent state; each failure path has to unlock it.
    ZelMutexLock(&other->lock);
    if (ZelStringConstructCopy(&buffer->name, &other->name) == NULL) {
        ZelMutexUnlock(&other->lock);
        return NULL;
    }
    if (ZelVideoBufferStatisticsConstructCopy(&buffer->statistics, &other->statistics) == NULL) {
        ZelStringDestruct(&buffer->name);
        ZelMutexUnlock(&other->lock);
        return NULL;
    }
    ZelMutexConstruct(&buffer->lock);
    buffer->allocator = other->allocator;
    // Zero to match the empty queue; the original's span describes frames the copy does not have.
    buffer->totalDelay = 0;
    buffer->minDelay = other->minDelay;
    buffer->maxDelay = other->maxDelay;
    buffer->starved = other->starved;
    buffer->lastOutputTimestamp = other->lastOutputTimestamp;
    buffer->lastAddTime = other->lastAddTime;
    buffer->lastGetTime = other->lastGetTime;
    buffer->framesAdded = other->framesAdded;
    buffer->framesOut = other->framesOut;
    buffer->queue.storage = NULL;
    buffer->queue.slots = 0;
    buffer->queue.read = buffer->queue.write = 0;
    buffer->queue.allocator = other->allocator;
    ZelMinMaxTrackerConstructCopy(&buffer->frameIntervalTracker, &other->frameIntervalTracker);
    ZelMinMaxTrackerConstructCopy(&buffer->renderIntervalTracker, &other->renderIntervalTracker);
    ZelMutexUnlock(&other->lock);
    return buffer;
}

void ZelVideoBufferDestruct(ZelVideoBuffer *buffer)
{
    // Must come first: it takes the lock and destructs the queued frames, which live in the
    // storage freed next. The lock itself goes last.
    ZelVideoBufferClear(buffer);
    if (buffer->queue.storage != NULL)
        ZelAllocatorDeallocate(buffer->allocator, buffer->queue.storage,
                               buffer->queue.slots * (ZelUint32)sizeof(ZelVideoBufferEntry));
    buffer->queue.storage = NULL;
    buffer->queue.slots = 0;
    ZelMinMaxTrackerDestruct(&buffer->frameIntervalTracker);
    ZelMinMaxTrackerDestruct(&buffer->renderIntervalTracker);
    ZelVideoBufferStatisticsDestruct(&buffer->statistics);
    ZelStringDestruct(&buffer->name);
    ZelMutexDestruct(&buffer->lock);
}

// Null is stored as an empty name. Both strings are assigned even when the first fails, so false
// can mean that just one of them changed.
ZelBool ZelVideoBufferSetName(ZelVideoBuffer *buffer, const char *text)
{
    const char *t = text != NULL ? text : "";
    const ZelBool first = ZelStringAssignCStr(&buffer->name, t) != NULL;
    const ZelBool second = ZelStringAssignCStr(&buffer->statistics.name, t) != NULL;
    return first && second;
}

// Both limits are in nanoseconds and stored unchecked. They take effect at the next get: below the
// minimum no frame is handed out, above the maximum the oldest are dropped. A minimum of 0 turns
// the waiting off.
ZelBool ZelVideoBufferSetDelay(ZelVideoBuffer *buffer, ZelTime minimum, ZelTime maximum)
{
    ZelMutexLock(&buffer->lock);
    buffer->minDelay = minimum;
    buffer->maxDelay = maximum;
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

// Destructs the queued frames but keeps the ring's storage for the next ones. The counters,
// trackers and output times stay as they are.
void ZelVideoBufferClear(ZelVideoBuffer *buffer)
{
    ZelMutexLock(&buffer->lock);
    while (RingSize(&buffer->queue) != 0)
        RingPopOldest(&buffer->queue);
    ZelMutexUnlock(&buffer->lock);
}

// The result points into the buffer, which keeps ownership, so it must not be freed or used after
// the buffer is destructed. The delay is worked out on this call; the other figures are kept up by
// the add and get calls.
ZelVideoBufferStatistics *ZelVideoBufferGetStatistics(ZelVideoBuffer *buffer)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&buffer->lock);
    // Idle time runs from the later of the last add and the last output. With 80 ms queued and the
    // last activity 20 ms ago the delay is 100 ms; after 1001 ms without activity it is 80 ms
    // again.
    const ZelTime reference = buffer->lastGetTime > buffer->lastAddTime ? buffer->lastGetTime : buffer->lastAddTime;
    ZelTime idle = now - reference;
    // The clock was read before the lock was taken, so another thread may have stored a later time
    // while this one waited.
    if (idle < 0)
        idle = 0;
    // Idle time counts as delay only while the stream still flows; a long
    // pause would otherwise show as an ever-growing delay.
    buffer->statistics.delay = Ms(idle) > 1000 ? buffer->totalDelay : buffer->totalDelay + idle;
    ZelMutexUnlock(&buffer->lock);
    return &buffer->statistics;
}

ZelTime ZelVideoBufferGetDelay(ZelVideoBuffer *buffer)
{
    ZelMutexLock(&buffer->lock);
    const ZelVideoBufferRing *r = &buffer->queue;
    ZelTime span = 0;
    // Measured from the queue itself rather than read from totalDelay; an empty queue gives 0.
    if (RingSize(r) != 0)
        span = RingNewest(&buffer->queue)->frame.elapsedTime - RingAt(&buffer->queue, 0)->frame.elapsedTime;
    ZelMutexUnlock(&buffer->lock);
    return span;
}

ZelInt64 ZelVideoBufferGetDelayMs(ZelVideoBuffer *buffer)
{
    return ZelVideoBufferGetDelay(buffer) / ZEL_TIME_NS_PER_MS;
}

ZelUint32 ZelVideoBufferGetSize(ZelVideoBuffer *buffer)
{
    ZelMutexLock(&buffer->lock);
    const ZelUint32 size = RingSize(&buffer->queue);
    ZelMutexUnlock(&buffer->lock);
    return size;
}

// Copies the frame, so the caller keeps its own. False means that the ring could not grow or the
// copy failed; the frame is then not queued, though it still counts in framesAdded.
ZelBool ZelVideoBufferAddFrame(ZelVideoBuffer *buffer, const ZelVideoFrame *frame)
{
    const char *name = ZelStringCStr(&buffer->name);
    ZelMutexLock(&buffer->lock);
    ZelVideoBufferRing *r = &buffer->queue;
    // Timestamps in the queue must never decrease, or the spans and due times computed from them
    // would go negative. Equal stamps are accepted; an earlier one is taken as a restart of the
    // stream and empties the queue.
    if (RingSize(r) != 0 && RingNewest(r)->frame.elapsedTime > frame->elapsedTime) {
        BUFFER_LOG(ZEL_LOG_LEVEL_WARNING,
                   "Added frame for (%s) is earlier then the last frame in the buffer. Clearing buffer.", name);
        // The lock is already held here and ZelVideoBufferClear takes it again, so the mutex has
        // to let its owner lock it twice.
        ZelVideoBufferClear(buffer);
    }
    buffer->framesAdded += 1;
    buffer->lastAddTime = ZelTimeGetCurrentMonotonicTime();
    const ZelTime delayBefore = buffer->totalDelay;
    ZelBool queued = ZEL_FALSE;
    if (RingReserve(r)) {
        // Taken after RingReserve, which may have replaced the storage and reset the write
        // position.
        ZelVideoBufferEntry *entry = &r->storage[r->write];
        if (ZelVideoFrameConstructCopy(&entry->frame, frame) != NULL) {
            entry->number = buffer->framesAdded;
            // The entry joins the ring once its frame is fully constructed; after a failed copy
            // the slot remains free.
            r->write = (r->write + 1) % r->slots;
            queued = ZEL_TRUE;
        }
    }
    // The count limit is separate from maxDelay and also catches frames with equal or very close
    // timestamps, whose span stays small. The oldest go first, so the frame just added survives.
    while (RingSize(r) > ZEL_VIDEO_BUFFER_MAX_FRAMES) {
        buffer->statistics.overruns += 1;
        BUFFER_LOG(ZEL_LOG_LEVEL_INFO,
                   "Dropping frame for (%s) due to maximum buffer size limit of %d frames. Size %dms. %d Overruns.",
                   name, (int)ZEL_VIDEO_BUFFER_MAX_FRAMES, Ms(delayBefore), (int)buffer->statistics.overruns);
        RingPopOldest(r);
    }
    RecomputeDelay(buffer);
    ZelMutexUnlock(&buffer->lock);
    return queued;
}

// Takes no lock; both getters call it with the lock held. Returns how many frames it dropped, each
// of which also counts as an overrun.
ZelUint32 ZelVideoBufferResize(ZelVideoBuffer *buffer, ZelTime renderDelay)
{
    const char *name = ZelStringCStr(&buffer->name);
    ZelVideoBufferRing *r = &buffer->queue;
    const ZelUint32 overrunsBefore = buffer->statistics.overruns;
    // The span is recomputed after each drop because the condition depends on it. A single frame
    // spans 0, so with a maximum of 0 or more at least one frame remains for the getters, which
    // read the head straight afterwards.
    while (buffer->totalDelay > buffer->maxDelay && RingSize(r) != 0) {
        buffer->statistics.overruns += 1;
        BUFFER_LOG(ZEL_LOG_LEVEL_INFO,
                   "Dropping frame %d for (%s) due to maximum delay limit of %dms. Size %dms. Overruns %d.",
                   (int)RingAt(r, 0)->number, name, Ms(buffer->maxDelay), Ms(buffer->totalDelay),
                   (int)buffer->statistics.overruns);
        RingPopOldest(r);
        RecomputeDelay(buffer);
    }
    // The frames before the last one that is already due are ones the
    // renderer fell behind on. When every queued frame is due, none is
    // skipped: the oldest goes out now and the rest follow.
    const ZelUint32 size = RingSize(r);
    ZelUint32 skip = 0;
    // Finds the first frame not yet due. With the last output at 1000 ms, a renderDelay of 35 ms
    // and queued stamps 1010, 1020, 1030 and 1060, that is index 3, so skip is 2 and 1030 becomes
    // the head.
    for (ZelUint32 i = 0; i < size; ++i) {
        if (RingAt(r, i)->frame.elapsedTime - buffer->lastOutputTimestamp > renderDelay) {
            skip = i >= 1 ? i - 1 : 0;
            break;
        }
    }
    // totalDelay is not refreshed here. After a skip the head is already due, so the getters go on
    // to take it and recompute the span themselves.
    for (ZelUint32 k = 1; k <= skip; ++k) {
        buffer->statistics.overruns += 1;
        BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Skipping frame %d (%d of %d) for (%s) due to %dms renderer delay. %d Overruns.",
                   (int)RingAt(r, 0)->number, (int)k, (int)skip, name, Ms(renderDelay),
                   (int)buffer->statistics.overruns);
        RingPopOldest(r);
    }
    return buffer->statistics.overruns - overrunsBefore;
}

// Never waits for a frame: false means an empty queue, a span that is too short, a head that is
// still too early, or a failed assignment. In the first three cases the caller can simply ask
// again later.
ZelBool ZelVideoBufferGetFrame(ZelVideoBuffer *buffer, ZelVideoFrame *frame)
{
    const char *name = ZelStringCStr(&buffer->name);
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&buffer->lock);
    ZelVideoBufferRing *r = &buffer->queue;
    const ZelUint32 size = RingSize(r);
    if (size == 0) {
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    // Time since a frame was last handed out, not since the last call, as refused calls leave
    // lastGetTime alone.
    const ZelTime renderDelay = now - buffer->lastGetTime;
    const ZelTime sinceAdd = now - buffer->lastAddTime;
    // When nothing has arrived for three times the minimum, the span will not grow any more, so
    // the minimum is waived and the remaining frames can drain. With a minDelay of 100 ms this
    // starts after 300 ms.
    if (buffer->minDelay != 0 && sinceAdd > 3 * buffer->minDelay) {
        BUFFER_LOG(ZEL_LOG_LEVEL_DEBUG,
                   "In/Out delay %dms exceeds minDelay %dms by 3x for (%s) with queue size of %d and totalDelay of "
                   "%dms. Assuming stream stopped transmitting.",
                   Ms(sinceAdd), Ms(buffer->minDelay), name, (int)size, Ms(buffer->totalDelay));
    } else if (buffer->totalDelay < buffer->minDelay) {
        buffer->statistics.underruns += 1;
        buffer->starved = 1;
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    buffer->starved = 0;
    ZelMinMaxTrackerUpdate(&buffer->renderIntervalTracker, now, renderDelay);
    const ZelTime maxRenderInterval = ZelMinMaxTrackerGetMax(&buffer->renderIntervalTracker);
    ZelVideoBufferResize(buffer, renderDelay);
    ZelVideoBufferEntry *head = RingAt(r, 0);
    const ZelTime frameDelta = head->frame.elapsedTime - buffer->lastOutputTimestamp;
    const ZelTime early = frameDelta - renderDelay;
    // Holds the head back when it is early by more than 10 ms and by more than the longest recent
    // render gap, so a later call should still be in time. Example: a frame step of 40 ms, 15 ms
    // since the last output and a longest gap of 16 ms make it 25 ms early; 16 ms later it is 9 ms
    // early and goes out. Steps or gaps of a second or more count as a break in the stream and are
    // not held back.
    if (early > maxRenderInterval && early > TEN_MS && renderDelay < ONE_SECOND && frameDelta < ONE_SECOND) {
        BUFFER_LOG(ZEL_LOG_LEVEL_INFO, "Frame %d is %dms early for (%s). Queue size: %d Delay: %dms Fps: %d",
                   (int)head->number, Ms(early), name, (int)size, Ms(buffer->totalDelay),
                   (int)buffer->statistics.fps);
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    ZelMinMaxTrackerUpdate(&buffer->frameIntervalTracker, now, frameDelta);
    // Both reference points move together, here where the head is really taken, since the next
    // call compares the timestamp step with the elapsed time.
    buffer->lastOutputTimestamp = head->frame.elapsedTime;
    buffer->lastGetTime = now;
    // Must precede the pop, which destructs the head. The frame leaves the queue even if the
    // assignment fails.
    const ZelBool assigned = ZelVideoFrameAssign(frame, &head->frame) != NULL;
    RingPopOldest(r);
    RecomputeDelay(buffer);
    const ZelTime minInterval = ZelMinMaxTrackerGetMin(&buffer->frameIntervalTracker);
    // The shortest recent step gives the rate, so 40 ms yields 25 fps. Frames with equal stamps
    // make the step 0, which must not reach the division.
    buffer->statistics.fps = minInterval == 0 ? 0 : ONE_SECOND / minInterval;
    buffer->framesOut += 1;
    ZelMutexUnlock(&buffer->lock);
    return assigned;
}

// Hands out the head even when it is early and then sleeps off most of the difference, instead of
// refusing it as ZelVideoBufferGetFrame does. An empty or too short queue still returns false at
// once. The minimum is not waived when the stream stops, and fps is not updated here.
ZelBool ZelVideoBufferGetFrameBlocking(ZelVideoBuffer *buffer, ZelVideoFrame *frame)
{
    const char *name = ZelStringCStr(&buffer->name);
    ZelMutexLock(&buffer->lock);
    ZelVideoBufferRing *r = &buffer->queue;
    const ZelUint32 size = RingSize(r);
    if (size == 0) {
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    if (buffer->totalDelay < buffer->minDelay) {
        buffer->statistics.underruns += 1;
        buffer->starved = 1;
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    buffer->starved = 0;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime renderDelay = now - buffer->lastGetTime;
    ZelMinMaxTrackerUpdate(&buffer->renderIntervalTracker, now, renderDelay);
    const ZelTime maxRenderInterval = ZelMinMaxTrackerGetMax(&buffer->renderIntervalTracker);
    ZelVideoBufferResize(buffer, renderDelay);
    ZelVideoBufferEntry *head = RingAt(r, 0);
    // Copied out, like totalDelay below, because the log line runs after the head is destructed
    // and the lock released.
    const ZelUint32 number = head->number;
    const ZelTime frameDelta = head->frame.elapsedTime - buffer->lastOutputTimestamp;
    const ZelTime early = frameDelta - renderDelay;
    buffer->lastOutputTimestamp = head->frame.elapsedTime;
    buffer->lastGetTime = now;
    const ZelBool assigned = ZelVideoFrameAssign(frame, &head->frame) != NULL;
    RingPopOldest(r);
    RecomputeDelay(buffer);
    buffer->framesOut += 1;
    const ZelTime totalDelay = buffer->totalDelay;
    ZelMutexUnlock(&buffer->lock);
    // The sleep comes after the unlock so that frames can be added meanwhile. It applies when the
    // frame is early by less than the longest render gap: a step of 40 ms with 15 ms elapsed is 25
    // ms early, and with a longest gap of 33 ms the thread sleeps 20 ms, keeping 5 ms in hand.
    // lastGetTime was set before the sleep, so the next renderDelay includes it.
    if (early < maxRenderInterval && early > TEN_MS && renderDelay < ONE_SECOND && frameDelta < ONE_SECOND) {
        ZelTime nap = early - 5 * ZEL_TIME_NS_PER_MS;
        if (nap < 0)
            nap = 0;
        BUFFER_LOG(ZEL_LOG_LEVEL_INFO, "Frame %d is %dms early for (%s), sleep. Queue size is %d. Delay is %dms.",
                   (int)number, Ms(nap), name, (int)size, Ms(totalDelay));
        ZelThreadSleep(nap);
    }
    return assigned;
}
