#include "ZelMediaTools.h"

#include <string.h>

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelUtils.h"

ZelInt32 g_zelFrameRateTrackerLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelFrameTrackerLogCategory = ZEL_LOG_CATEGORY_INVALID;

#define ZEL_FRAME_RATE_WINDOW_NS 1000000000LL

static ZelMutex s_frameRateTrackerGlobalLock;

static ZelBool ZelMediaToolsStart_(void)
{
    g_zelFrameRateTrackerLogCategory =
        ZelLogRegisterCategory("ZelFrameRateTracker", "Frame rate tracker and calculator");
    g_zelFrameTrackerLogCategory = ZelLogRegisterCategory("ZelFrameTracker", "Tracker of relayed/dropped frames");
    if (g_zelFrameRateTrackerLogCategory == ZEL_LOG_CATEGORY_INVALID ||
        g_zelFrameTrackerLogCategory == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    return ZelMutexConstruct(&s_frameRateTrackerGlobalLock) != NULL;
}

static void ZelMediaToolsStop_(void)
{
    ZelMutexDestruct(&s_frameRateTrackerGlobalLock);
}

static const ZelInitTablePair s_mediaToolsTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelMediaToolsStart_, ZelMediaToolsStop_},
};
static ZelInt32 s_mediaToolsRefCount = 0;

ZelBool ZelMediaToolsInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_mediaToolsTable, ZEL_ARRAY_SIZE(s_mediaToolsTable),
                                            &s_mediaToolsRefCount);
}

void ZelMediaToolsUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_mediaToolsTable, ZEL_ARRAY_SIZE(s_mediaToolsTable), &s_mediaToolsRefCount);
}

static const ZelUint32 kBufferBytes = (ZelUint32)(sizeof(ZelFrameRateTrackerEntry) * ZEL_FRAME_RATE_TRACKER_SIZE);

ZelFrameRateTracker *ZelFrameRateTrackerConstruct(ZelFrameRateTracker *tracker, ZelAllocator *allocator)
{
    ZelMutexLock(&s_frameRateTrackerGlobalLock);
    memset((void *)tracker, 0, sizeof(*tracker));
    tracker->allocator = allocator;
    tracker->buffer = (ZelFrameRateTrackerEntry *)ZelAllocatorAllocate(allocator, kBufferBytes);
    ZelFrameRateTracker *result = NULL;
    if (tracker->buffer)
    {
        memset(tracker->buffer, 0, kBufferBytes);
        if (ZelMutexConstruct(&tracker->lock))
            result = tracker;
        else
        {
            ZelAllocatorDeallocate(allocator, tracker->buffer, kBufferBytes);
            tracker->buffer = NULL;
        }
    }
    ZelMutexUnlock(&s_frameRateTrackerGlobalLock);
    return result;
}

ZelFrameRateTracker *ZelFrameRateTrackerConstructCopy(ZelFrameRateTracker *tracker,
                                                      const ZelFrameRateTracker *source)
{
    ZelFrameRateTracker *src = (ZelFrameRateTracker *)source;
    ZelMutexLock(&s_frameRateTrackerGlobalLock);
    ZelMutexLock(&src->lock);
    memset((void *)tracker, 0, sizeof(*tracker));
    tracker->allocator = src->allocator;
    tracker->headIdx = src->headIdx;
    tracker->tailIdx = src->tailIdx;
    tracker->count = src->count;
    ZelFrameRateTracker *result = NULL;
    ZelBool bufferOk = ZEL_TRUE;
    if (src->buffer)
    {
        tracker->buffer = (ZelFrameRateTrackerEntry *)ZelAllocatorAllocate(tracker->allocator, kBufferBytes);
        if (tracker->buffer)
            memcpy(tracker->buffer, src->buffer, kBufferBytes);
        else
            bufferOk = ZEL_FALSE;
    }
    if (bufferOk)
    {
        if (ZelMutexConstruct(&tracker->lock))
            result = tracker;
        else if (tracker->buffer)
        {
            ZelAllocatorDeallocate(tracker->allocator, tracker->buffer, kBufferBytes);
            tracker->buffer = NULL;
        }
    }
    ZelMutexUnlock(&src->lock);
    ZelMutexUnlock(&s_frameRateTrackerGlobalLock);
    return result;
}

void ZelFrameRateTrackerDestruct(ZelFrameRateTracker *tracker)
{
    ZelMutexLock(&s_frameRateTrackerGlobalLock);
    if (tracker->buffer)
        ZelAllocatorDeallocate(tracker->allocator, tracker->buffer, kBufferBytes);
    tracker->buffer = NULL;
    tracker->count = 0;
    ZelMutexDestruct(&tracker->lock);
    ZelMutexUnlock(&s_frameRateTrackerGlobalLock);
}

// A full ring overwrites its oldest entry, so it always keeps the 120 newest
// frames; the overflow branch only catches a corrupted count.
static ZelBool ZelFrameRateTrackerAdd_(ZelFrameRateTracker *t, ZelUint32 frameId, ZelTime time)
{
    if (t->count != 0)
        t->tailIdx = (t->tailIdx + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
    if (t->count > 1 && t->tailIdx == t->headIdx)
    {
        t->count--;
        t->headIdx = (t->headIdx + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
    }
    if (t->count + 1 > ZEL_FRAME_RATE_TRACKER_SIZE)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameRateTrackerLogCategory,
                       "Frame Rate Buffer overflow [count:%lu tailIdx:%lu headIdx:%lu]", (unsigned long)t->count,
                       (unsigned long)t->tailIdx, (unsigned long)t->headIdx);
        return ZEL_FALSE;
    }
    t->buffer[t->tailIdx].time = time;
    t->buffer[t->tailIdx].frameId = frameId;
    t->count++;
    return ZEL_TRUE;
}

ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker *tracker, ZelUint32 frameId, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelBool result = ZEL_FALSE;
    if (tracker->buffer)
    {
        ZelBool found = ZEL_FALSE;
        for (ZelUint32 i = 0, idx = tracker->headIdx; i < tracker->count;
             ++i, idx = (idx + 1) % ZEL_FRAME_RATE_TRACKER_SIZE)
        {
            if (tracker->buffer[idx].frameId == frameId)
            {
                found = ZEL_TRUE;
                break;
            }
        }
        if (found)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFrameRateTrackerLogCategory,
                           "FrameRate Buffer update: frame [%u] was found in the buffer, not added", frameId);
            result = ZEL_TRUE;
        }
        else if (ZelFrameRateTrackerAdd_(tracker, frameId, time))
            result = ZEL_TRUE;
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameRateTrackerLogCategory, "Frame insertion failed");
    }
    ZelMutexUnlock(&tracker->lock);
    return result;
}

ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker *tracker, ZelUint32 frameId)
{
    return ZelFrameRateTrackerUpdateWithTime(tracker, frameId, ZelTimeGetCurrentMonotonicTime());
}

// Entries whose time lies after t are never dropped: a query with an older
// time than the newest update sees them as current.
static void ZelFrameRateTrackerCleanUp_(ZelFrameRateTracker *t, ZelTime time)
{
    if (t->count == 0)
        return;
    if (time - t->buffer[t->tailIdx].time > ZEL_FRAME_RATE_WINDOW_NS)
    {
        t->headIdx = 0;
        t->tailIdx = 0;
        t->count = 0;
        return;
    }
    while (time - t->buffer[t->headIdx].time > ZEL_FRAME_RATE_WINDOW_NS)
    {
        if (t->count == 0)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameRateTrackerLogCategory, "Invalid FrameRate Buffer count");
            break;
        }
        memset(&t->buffer[t->headIdx], 0, sizeof(t->buffer[0]));
        t->count--;
        t->headIdx = (t->headIdx + 1) % ZEL_FRAME_RATE_TRACKER_SIZE;
    }
}

ZelUint32 ZelFrameRateTrackerGetFrameRate(ZelFrameRateTracker *tracker, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelUint32 count = 0;
    if (tracker->buffer)
    {
        ZelFrameRateTrackerCleanUp_(tracker, time);
        count = tracker->count;
    }
    ZelMutexUnlock(&tracker->lock);
    return count;
}

ZelUint32 ZelFrameRateTrackerGetCurrentFrameRate(ZelFrameRateTracker *tracker)
{
    return ZelFrameRateTrackerGetFrameRate(tracker, ZelTimeGetCurrentMonotonicTime());
}

ZelMediaFrameInfo *ZelMediaFrameInfoConstructDefault(ZelMediaFrameInfo *info)
{
    memset(info, 0, sizeof(*info));
    return info;
}

ZelMediaFrameInfo *ZelMediaFrameInfoConstructCopy(ZelMediaFrameInfo *info, const ZelMediaFrameInfo *source)
{
    if (info == NULL || source == NULL)
        return NULL;
    *info = *source;
    return info;
}

ZelMediaFrameInfo *ZelMediaFrameInfoAssign(ZelMediaFrameInfo *info, const ZelMediaFrameInfo *source)
{
    return ZelMediaFrameInfoConstructCopy(info, source);
}

void ZelMediaFrameInfoDestruct(ZelMediaFrameInfo *info)
{
    info->sourceKey = 0;
    info->time = 0;
}

ZelBool ZelMediaToolsAreRatesSimilar(ZelUint32 a, ZelUint32 b)
{
    if (a == b)
        return ZEL_TRUE;
    return (ZelUint64)a >= (ZelUint64)b * 90 / 100 && (ZelUint64)b >= (ZelUint64)a * 90 / 100;
}
