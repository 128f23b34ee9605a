#include "ZelMediaTools.h"

#include <string.h>

#include "ZelContainerOps.h"
#include "ZelInitTable.h"
#include "ZelPoolAllocator.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"
#include "ZelUtils.h"

ZEL_PAIR_DEFINE(ZelUint32, ZelMediaFrameInfo, ZelScalarOps<ZelUint32>, ZelScalarOps<ZelMediaFrameInfo>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelMediaFrameInfo, ZelScalarOps<ZelUint32>, ZelScalarOps<ZelMediaFrameInfo>)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelMediaFrameInfo, ZelPairOps_ZelUint32__ZelMediaFrameInfo)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelMediaFrameInfo, ZelScalarOps<ZelUint32>)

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

// Frame history ---------------------------------------------------------------------------------

#define ZEL_FRAME_HISTORY_SPAN_NS 2500000000LL
#define ZEL_FRAME_HISTORY_CLEANUP_NS 1000000000LL
#define ZEL_FRAME_HISTORY_ITEMS_PER_BLOCK 200u

typedef ZelListNode_ZelPair_ZelUint32__ZelMediaFrameInfo FrameNode;

// The key is its own hash.
static ZelUint32 FrameKeyHash(const ZelUint32 *key)
{
    return *key;
}

static ZelFrameHistoryTracker *ConstructEmpty(ZelFrameHistoryTracker *t, ZelAllocator *allocator)
{
    memset((void *)t, 0, sizeof(*t));
    t->allocator = allocator;
    if (!ZelPoolAllocatorConstruct(&t->pool, allocator, allocator, (ZelUint32)sizeof(FrameNode),
                                   ZEL_FRAME_HISTORY_ITEMS_PER_BLOCK))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory,
                       "Pool Allocator construction failed for Frame Track buffer");
        return NULL;
    }
    if (!ZelUnordered_ZelUint32__ZelMediaFrameInfoConstruct(&t->map, FrameKeyHash, 0, allocator, &t->pool))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory, "Map construction failed for Frame Track buffer ");
        ZelPoolAllocatorDestruct(&t->pool);
        return NULL;
    }
    if (!ZelMutexConstruct(&t->lock))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory,
                       "Mutex construction failed for Frame Track buffer ");
        ZelUnordered_ZelUint32__ZelMediaFrameInfoDestruct(&t->map);
        ZelPoolAllocatorDestruct(&t->pool);
        return NULL;
    }
    return t;
}

ZelFrameHistoryTracker *ZelFrameHistoryTrackerConstruct(ZelFrameHistoryTracker *tracker, ZelAllocator *allocator)
{
    if (tracker == NULL || allocator == NULL)
        return NULL;
    return ConstructEmpty(tracker, allocator);
}

// Inserts every entry of source into the empty map of t.
static ZelBool ZelFrameHistoryTrackerMapAssign(ZelFrameHistoryTracker *t, const ZelFrameHistoryTracker *source)
{
    if (!ZelUnordered_ZelUint32__ZelMediaFrameInfoEmpty(&t->map))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory, "Frame Track map is not empty");
        return ZEL_FALSE;
    }
    FrameNode *end = ZelUnordered_ZelUint32__ZelMediaFrameInfoEnd(&source->map);
    for (FrameNode *n = ZelUnordered_ZelUint32__ZelMediaFrameInfoBegin(&source->map); n != end;
         n = (FrameNode *)n->link.next)
    {
        if (!ZelUnordered_ZelUint32__ZelMediaFrameInfoInsertMulti(&t->map, &n->value))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory,
                           "Media Frame Track buffer entry insertion failed");
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelFrameHistoryTracker *ZelFrameHistoryTrackerConstructCopy(ZelFrameHistoryTracker *tracker,
                                                            const ZelFrameHistoryTracker *source)
{
    ZelFrameHistoryTracker *src = (ZelFrameHistoryTracker *)source;
    if (!ConstructEmpty(tracker, src->allocator))
        return NULL;
    ZelMutexLock(&src->lock);
    ZelBool ok = ZelFrameHistoryTrackerMapAssign(tracker, src);
    tracker->lastCleanUp = src->lastCleanUp;
    ZelMutexUnlock(&src->lock);
    if (!ok)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory, "Map copy failed for Frame Track buffer ");
        ZelFrameHistoryTrackerDestruct(tracker);
        return NULL;
    }
    return tracker;
}

ZelFrameHistoryTracker *ZelFrameHistoryTrackerAssign(ZelFrameHistoryTracker *tracker,
                                                     const ZelFrameHistoryTracker *source)
{
    if (tracker == source)
        return tracker;
    ZelFrameHistoryTrackerDestruct(tracker);
    return ZelFrameHistoryTrackerConstructCopy(tracker, source);
}

void ZelFrameHistoryTrackerDestruct(ZelFrameHistoryTracker *tracker)
{
    ZelUnordered_ZelUint32__ZelMediaFrameInfoClear(&tracker->map);
    ZelUnordered_ZelUint32__ZelMediaFrameInfoDestruct(&tracker->map);
    ZelPoolAllocatorDestruct(&tracker->pool);
    ZelMutexDestruct(&tracker->lock);
}

// At most once a second, removes what is older than 2.5 s: an entry goes
// between 2.5 and 3.5 s after it came while calls keep arriving.
static void ZelFrameHistoryTrackerCleanUp_(ZelFrameHistoryTracker *t, ZelTime time)
{
    if (time < t->lastCleanUp || time - t->lastCleanUp < ZEL_FRAME_HISTORY_CLEANUP_NS)
        return;
    t->lastCleanUp = time;
    FrameNode *end = ZelUnordered_ZelUint32__ZelMediaFrameInfoEnd(&t->map);
    for (FrameNode *n = ZelUnordered_ZelUint32__ZelMediaFrameInfoBegin(&t->map); n != end;)
    {
        const ZelMediaFrameInfo *info = &n->value.second;
        if (time - info->time > ZEL_FRAME_HISTORY_SPAN_NS)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFrameTrackerLogCategory, "Removing outdated frame %lu:%lu from Frame tracker",
                           (unsigned long)info->sourceKey, (unsigned long)info->frameNumber);
            n = ZelUnordered_ZelUint32__ZelMediaFrameInfoErase(&t->map, n);
        }
        else
            n = (FrameNode *)n->link.next;
    }
}

static FrameNode *FindFrame(ZelFrameHistoryTracker *t, ZelUint32 sourceKey, ZelUint32 frameNumber)
{
    FrameNode *first, *last;
    ZelUnordered_ZelUint32__ZelMediaFrameInfoEqualRange(&t->map, &sourceKey, &first, &last);
    for (FrameNode *n = first; n != last; n = (FrameNode *)n->link.next)
        if (n->value.second.frameNumber == frameNumber)
            return n;
    return NULL;
}

ZelBool ZelFrameHistoryTrackerAddFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelUint32 value0, ZelUint32 value1, ZelUint32 value2, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelFrameHistoryTrackerCleanUp_(tracker, time);
    ZelBool result = ZEL_TRUE;
    if (FindFrame(tracker, sourceKey, frameNumber))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFrameTrackerLogCategory, "frame %lu:%lu already in Frame tracker, not added",
                       (unsigned long)sourceKey, (unsigned long)frameNumber);
    else
    {
        ZelPair_ZelUint32__ZelMediaFrameInfo pair;
        pair.first = sourceKey;
        pair.second.sourceKey = sourceKey;
        pair.second.time = time;
        pair.second.frameNumber = frameNumber;
        pair.second.values[0] = value0;
        pair.second.values[1] = value1;
        pair.second.values[2] = value2;
        if (ZelUnordered_ZelUint32__ZelMediaFrameInfoInsertMulti(&tracker->map, &pair))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFrameTrackerLogCategory, "frame %lu:%lu added to Frame tracker",
                           (unsigned long)sourceKey, (unsigned long)frameNumber);
        else
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory,
                           "Media Frame Track buffer entry insertion failed");
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFrameTrackerLogCategory, "Failed to add frame to Frame Track buffer");
            result = ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&tracker->lock);
    return result;
}

ZelBool ZelFrameHistoryTrackerHasFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelUint32 *value0, ZelUint32 *value1, ZelUint32 *value2, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelFrameHistoryTrackerCleanUp_(tracker, time);
    FrameNode *n = FindFrame(tracker, sourceKey, frameNumber);
    if (n)
    {
        if (value0)
            *value0 = n->value.second.values[0];
        if (value1)
            *value1 = n->value.second.values[1];
        if (value2)
            *value2 = n->value.second.values[2];
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFrameTrackerLogCategory,
                   n ? "frame %lu:%lu found if the Frame history tracker" : "frame %lu:%lu NOT found if the Frame history tracker",
                   (unsigned long)sourceKey, (unsigned long)frameNumber);
    ZelMutexUnlock(&tracker->lock);
    return n != NULL;
}

ZelBool ZelFrameHistoryTrackerGetFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelMediaFrameInfo **record, ZelTime time)
{
    ZelMutexLock(&tracker->lock);
    ZelFrameHistoryTrackerCleanUp_(tracker, time);
    FrameNode *n = FindFrame(tracker, sourceKey, frameNumber);
    if (n && record)
        *record = &n->value.second;
    ZelMutexUnlock(&tracker->lock);
    return n != NULL;
}

ZelAllocator *ZelFrameHistoryTrackerGetAllocator(const ZelFrameHistoryTracker *tracker)
{
    return tracker->allocator;
}
