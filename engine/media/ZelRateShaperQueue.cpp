// The rate shaper's three queues: fixed rings of entries copied by value,
// their byte and frame bookkeeping, erasure in place, the p-delay and
// a-delay measures and the per-queue delay statistics.
//
// An erased entry keeps its slot (the ring is never compacted) with nBytes
// 0, so the frame count and the oldest entry stay as they were; it leaves
// through the drop callback when the timer reaches it. p-delay reads the
// byte counts of several queues without their locks, hence the atomic len.
#include <string.h>

#include "ZelRateShaperInternal.h"
#include "ZelTime.h"

static inline ZelUint32 Next_(const ZelRateShaperPacketBuffer *b, ZelUint32 pos)
{
    return pos + 1 == b->slotCount ? 0 : pos + 1;
}

ZelRateShaperQueue *ZelRateShaperQueueConstruct(ZelRateShaperQueue *queue, ZelUint32 index, ZelUint32 capacity,
                                                ZelUint8 stats, ZelAllocator *allocator)
{
    memset(queue, 0, sizeof(*queue));
    ZelRateShaperPacketBuffer *b = &queue->buffer;
    ZelUint64 bytes = ((ZelUint64)capacity + 1) * sizeof(ZelRateShaperPacket);
    if (bytes > 0xFFFFFFFFu)
        return NULL;
    b->slots = (ZelRateShaperPacket *)ZelAllocatorAllocate(allocator, (ZelUint32)bytes);
    if (b->slots == NULL)
        return NULL;
    if (ZelMutexConstruct(&b->lock) == NULL)
    {
        ZelAllocatorDeallocate(allocator, b->slots, (ZelUint32)bytes);
        b->slots = NULL;
        return NULL;
    }
    b->slotCount = capacity + 1;
    b->allocator = allocator;
    queue->index = index;
    queue->capacity = capacity;
    if (stats)
    {
        ZelRateTrackerConstruct(&queue->pDelayTracker, ZEL_TIME_NS_PER_SEC, allocator);
        ZelRateTrackerConstruct(&queue->aDelayTracker, ZEL_TIME_NS_PER_SEC, allocator);
    }
    return queue;
}

void ZelRateShaperQueueDestruct(ZelRateShaperQueue *queue, ZelUint8 stats)
{
    ZelRateShaperPacketBuffer *b = &queue->buffer;
    if (b->slots == NULL)
        return;
    if (stats)
    {
        ZelRateTrackerDestruct(&queue->pDelayTracker);
        ZelRateTrackerDestruct(&queue->aDelayTracker);
    }
    ZelAllocatorDeallocate(b->allocator, b->slots, b->slotCount * (ZelUint32)sizeof(ZelRateShaperPacket));
    b->slots = NULL;
    ZelMutexDestruct(&b->lock);
    queue->frameCount = 0;
    queue->hasOldest = 0;
    queue->oldestFeedTime = 0;
    queue->capacity = 0;
}

static inline ZelUint32 CountLocked_(const ZelRateShaperPacketBuffer *b)
{
    return b->writePos >= b->readPos ? b->writePos - b->readPos : b->writePos + b->slotCount - b->readPos;
}

ZelUint32 ZelRateShaperQueueCount(ZelRateShaperQueue *q)
{
    if (q->capacity == 0)
        return 0;
    ZelMutexLock(&q->buffer.lock);
    ZelUint32 n = CountLocked_(&q->buffer);
    ZelMutexUnlock(&q->buffer.lock);
    return n;
}

ZelBool ZelRateShaperQueueFull(ZelRateShaperQueue *q)
{
    return ZelRateShaperQueueCount(q) >= q->capacity;
}

// Threshold measures and their notification, on the NORM queue under its
// lock. A release (the queue emptied) resets every threshold with a
// callback and tells it, crossed or not.
static ZelUint32 ThresholdMeasure_(ZelRateShaper *s, ZelUint32 type)
{
    ZelRateShaperQueue *q = &s->queue[ZEL_RATE_SHAPER_QUEUE_NORM];
    switch (type)
    {
    case 0:
        return RS_LD(q->buffer.len);
    case 1:
        return q->frameCount;
    case 2:
        return ZelRateShaperGetQueueFill(s, ZEL_RATE_SHAPER_QUEUE_NORM, NULL, NULL, NULL);
    default:
        return 0;
    }
}

static void EvaluateThresholds_(ZelRateShaper *s, ZelBool released)
{
    for (ZelUint32 i = 0; i < 3; i++)
    {
        ZelRateShaperThreshold *th = &s->threshold[i];
        if (th->callback == NULL)
            continue;
        ZelUint8 crossed = released ? 0 : (RS_LD(th->value) <= ThresholdMeasure_(s, th->type) ? 1 : 0);
        if (!released && crossed == th->crossed)
            continue;
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperThreshLogCategory,
               "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", th->type,
               RS_LD(th->value), th->crossed, crossed, released ? 0u : 1u);
        th->crossed = crossed;
        th->callback(th->userData, th->type, crossed);
    }
}

ZelBool ZelRateShaperQueuePush(ZelRateShaper *s, ZelRateShaperQueue *q, const ZelRateShaperPacket *entry)
{
    ZelRateShaperPacketBuffer *b = &q->buffer;
    ZelMutexLock(&b->lock);
    if (Next_(b, b->writePos) == b->readPos)
    {
        ZelMutexUnlock(&b->lock);
        return ZEL_FALSE;
    }
    ZelBool wasEmpty = b->writePos == b->readPos;
    b->slots[b->writePos] = *entry;
    b->writePos = Next_(b, b->writePos);
    RS_ST(b->len, RS_LD(b->len) + entry->nBytes);
    if (q->index == ZEL_RATE_SHAPER_QUEUE_NORM && entry->srcId < ZEL_RATE_SHAPER_MAX_SRC_ID)
    {
        ZelUint16 prev = s->lastFedSeq[entry->srcId];
        if ((ZelUint16)(prev + 1) != entry->seqNum)
            RS_LOG_PKT(s, entry->srcId, q->index, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperSeqNumLogCategory,
                       "%s Sequence number misordered for src %u: prev %u, this %u", entry->srcId, (ZelUint32)prev,
                       (ZelUint32)entry->seqNum);
        s->lastFedSeq[entry->srcId] = entry->seqNum;
    }
    if (wasEmpty || entry->rtpTs != q->newestRtpTs)
        q->frameCount++;
    q->newestRtpTs = entry->rtpTs;
    if (wasEmpty)
    {
        q->hasOldest = 1;
        q->oldestFeedTime = entry->feedTime;
        q->oldestRtpTs = entry->rtpTs;
    }
    if (q->index == ZEL_RATE_SHAPER_QUEUE_NORM)
        EvaluateThresholds_(s, ZEL_FALSE);
    ZelMutexUnlock(&b->lock);
    return ZEL_TRUE;
}

// The ring's part of a pop (lock held, ring not empty): the oldest entry
// leaves and its bytes leave len.
static void ZelRateShaperPacketBufferPop(ZelRateShaperPacketBuffer *b, ZelRateShaperPacket *entry)
{
    *entry = b->slots[b->readPos];
    b->readPos = Next_(b, b->readPos);
    RS_ST(b->len, RS_LD(b->len) - entry->nBytes);
}

ZelBool ZelRateShaperQueuePop(ZelRateShaper *s, ZelRateShaperQueue *q, ZelRateShaperPacket *entry)
{
    ZelRateShaperPacketBuffer *b = &q->buffer;
    if (q->capacity == 0)
        return ZEL_FALSE;
    ZelMutexLock(&b->lock);
    if (b->writePos == b->readPos)
    {
        ZelMutexUnlock(&b->lock);
        return ZEL_FALSE;
    }
    ZelRateShaperPacketBufferPop(b, entry);
    if (b->writePos != b->readPos)
    {
        const ZelRateShaperPacket *oldest = &b->slots[b->readPos];
        if (oldest->rtpTs != entry->rtpTs && q->frameCount > 0)
            q->frameCount--;
        q->oldestFeedTime = oldest->feedTime;
        q->oldestRtpTs = oldest->rtpTs;
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORM)
            EvaluateThresholds_(s, ZEL_FALSE);
    }
    else
    {
        q->hasOldest = 0;
        q->oldestFeedTime = 0;
        q->oldestRtpTs = 0;
        q->newestRtpTs = 0;
        q->frameCount = 0;
        if (q->index == ZEL_RATE_SHAPER_QUEUE_NORM)
            EvaluateThresholds_(s, ZEL_TRUE);
    }
    ZelMutexUnlock(&b->lock);
    return ZEL_TRUE;
}

static void EraseEntry_(ZelRateShaperPacketBuffer *b, ZelRateShaperPacket *e)
{
    e->erased = 1;
    RS_ST(b->len, RS_LD(b->len) - e->nBytes);
    e->nBytes = 0;
}

static const char *const s_eraseReason[] = {"seqNum", "srcId", "dropCategory"};

ZelUint32 QueueEraseAttribute(ZelRateShaper *s, ZelRateShaperQueue *q, ZelUint32 attribute, ZelUint32 value,
                              ZelUint32 *erasedBytes)
{
    if (q->capacity == 0 || attribute > 2)
        return 0;
    ZelRateShaperPacketBuffer *b = &q->buffer;
    ZelUint32 count = 0;
    ZelMutexLock(&b->lock);
    for (ZelUint32 pos = b->readPos; pos != b->writePos; pos = Next_(b, pos))
    {
        ZelRateShaperPacket *e = &b->slots[pos];
        if (e->erased)
            continue;
        ZelBool match = attribute == 0 ? e->seqNum == value : attribute == 1 ? e->srcId == value
                                                                             : e->dropCategory >= value;
        if (!match)
            continue;
        if (erasedBytes)
            *erasedBytes += e->nBytes;
        EraseEntry_(b, e);
        count++;
        RS_LOG_PKT(s, e->srcId, q->index, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperCleanLogCategory,
                   "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u", q->index,
                   s_eraseReason[attribute], e->srcId, (ZelUint32)e->seqNum, (ZelUint32)e->dropCategory);
    }
    ZelMutexUnlock(&b->lock);
    return count;
}

ZelUint32 QueueEraseSource(ZelRateShaper *s, ZelRateShaperQueue *q, ZelUint32 srcId, ZelUint32 rtpTs,
                           ZelUint16 seqNum, ZelUint32 category)
{
    if (q->capacity == 0)
        return 0;
    ZelRateShaperPacketBuffer *b = &q->buffer;
    ZelUint32 count = 0;
    ZelMutexLock(&b->lock);
    for (ZelUint32 pos = b->readPos; pos != b->writePos; pos = Next_(b, pos))
    {
        ZelRateShaperPacket *e = &b->slots[pos];
        if (e->erased || e->srcId != srcId || e->dropCategory <= category)
            continue;
        // RFC 3550 sequence numbers wrap: "before" is a negative 16-bit difference.
        if (rtpTs != 0 && (e->rtpTs == rtpTs || (ZelInt16)(ZelUint16)(e->seqNum - seqNum) >= 0))
            continue;
        EraseEntry_(b, e);
        count++;
        RS_LOG_PKT(s, e->srcId, q->index, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperCleanLogCategory,
                   "%s Packet erased from queue %u. Reason SOURCE, srcId %u, seq# %u, category %u", q->index,
                   e->srcId, (ZelUint32)e->seqNum, (ZelUint32)e->dropCategory);
    }
    ZelMutexUnlock(&b->lock);
    return count;
}

static inline ZelBool Live_(ZelRateShaper *s)
{
    return RS_LD(s->constructed) != 0;
}

ZelUint32 ZelRateShaperRemoveSource(ZelRateShaper *s, ZelUint32 queue, ZelUint32 srcId, ZelUint32 rtpTs,
                                    ZelUint16 seqNum, ZelUint32 category)
{
    if (!Live_(s) || RS_LD(s->stopped) || queue > ZEL_RATE_SHAPER_QUEUE_ALL)
        return 0;
    ZelUint32 total = 0;
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
    {
        if ((queue != ZEL_RATE_SHAPER_QUEUE_ALL && queue != q) || ZelRateShaperQueueCount(&s->queue[q]) == 0)
            continue;
        ZelUint32 sizeBefore = RS_LD(s->queue[q].buffer.len), pdBefore = ZelRateShaperPDelay_(s, q);
        ZelUint32 n = QueueEraseSource(s, &s->queue[q], srcId, rtpTs, seqNum, category);
        if (n)
            RS_LOG_PKT(s, -1, q, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperCleanLogCategory,
                       "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. "
                       "Size: %u -> %u, p-delay: %u -> %u",
                       n, srcId, q, rtpTs, category, (ZelUint32)seqNum, sizeBefore, RS_LD(s->queue[q].buffer.len),
                       pdBefore, ZelRateShaperPDelay_(s, q));
        total += n;
    }
    return total;
}

ZelUint32 ZelRateShaperRemoveDuplicate(ZelRateShaper *s, ZelUint32 queue, ZelUint16 seqNum)
{
    if (!Live_(s) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return 0;
    ZelRateShaperQueue *q = &s->queue[queue];
    ZelUint32 sizeBefore = RS_LD(q->buffer.len), pdBefore = ZelRateShaperPDelay_(s, queue), removed = 0;
    ZelUint32 n = QueueEraseAttribute(s, q, 0, seqNum, &removed);
    if (n)
        RS_LOG_PKT(s, -1, queue, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperCleanLogCategory,
                   "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u --> %u, p-delay: %u "
                   "--> %u",
                   n, (ZelUint32)seqNum, queue, removed, sizeBefore, RS_LD(q->buffer.len), pdBefore,
                   ZelRateShaperPDelay_(s, queue));
    return n;
}

ZelUint32 ZelRateShaperPDelay_(ZelRateShaper *s, ZelUint32 q)
{
    ZelUint64 bytes = 0;
    for (ZelUint32 i = q; i < ZEL_RATE_SHAPER_NUM_QUEUES; i++)
        bytes += RS_LD(s->queue[i].buffer.len);
    if (bytes == 0)
        return 0;
    ZelUint32 c = RS_LD(s->bitRate);
    if (c == 0)
        return 0xFFFFFFFFu;
    ZelUint64 ms = bytes * 8u * 1000u / c;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)ms;
}

ZelUint32 ZelRateShaperADelay_(ZelRateShaper *s, ZelUint32 qi, ZelTime t)
{
    ZelRateShaperQueue *q = &s->queue[qi];
    if (q->capacity == 0 || t == 0)
        return 0;
    ZelMutexLock(&q->buffer.lock);
    ZelTime d = q->hasOldest ? t - q->oldestFeedTime : 0;
    ZelMutexUnlock(&q->buffer.lock);
    return d > 0 ? (ZelUint32)(d / ZEL_TIME_NS_PER_MS) : 0;
}

static void RaiseMax_(ZelUint32 *max, ZelUint32 v)
{
    if (v > RS_LD(*max))
        RS_ST(*max, v);
}

void ZelRateShaperQueueUpdateStats_(ZelRateShaper *s, ZelUint32 qi, ZelTime t)
{
    if (!s->config.statsEnabled)
        return;
    ZelRateShaperQueue *q = &s->queue[qi];
    ZelUint32 pd = ZelRateShaperPDelay_(s, qi), ad = ZelRateShaperADelay_(s, qi, t);
    ZelRateTrackerUpdate(&q->pDelayTracker, pd, t);
    ZelRateTrackerUpdate(&q->aDelayTracker, ad, t);
    RaiseMax_(&q->maxPDelay, pd);
    RaiseMax_(&q->maxADelay, ad);
}

void ZelRateShaperResetQueueMaxima_(ZelRateShaper *s)
{
    for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_NUM_QUEUES; i++)
    {
        RS_ST(s->queue[i].maxPDelay, 0u);
        RS_ST(s->queue[i].maxADelay, 0u);
    }
}

ZelUint32 ZelRateShaperGetQueuePackets(ZelRateShaper *s, ZelUint32 queue)
{
    if (!Live_(s) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return 0;
    return ZelRateShaperQueueCount(&s->queue[queue]);
}

ZelUint32 ZelRateShaperGetQueueFrames(ZelRateShaper *s, ZelUint32 queue)
{
    if (!Live_(s) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return 0;
    ZelRateShaperQueue *q = &s->queue[queue];
    ZelMutexLock(&q->buffer.lock);
    ZelUint32 n = q->frameCount;
    ZelMutexUnlock(&q->buffer.lock);
    return n;
}

ZelUint32 ZelRateShaperGetPDelay(ZelRateShaper *s, ZelUint32 queue)
{
    return Live_(s) && queue < ZEL_RATE_SHAPER_NUM_QUEUES ? ZelRateShaperPDelay_(s, queue) : 0;
}

ZelUint32 ZelRateShaperGetADelay(ZelRateShaper *s, ZelUint32 queue, ZelTime now)
{
    return Live_(s) && queue < ZEL_RATE_SHAPER_NUM_QUEUES ? ZelRateShaperADelay_(s, queue, now) : 0;
}

ZelUint32 ZelRateShaperGetQueueFill(ZelRateShaper *s, ZelUint32 queue, ZelUint32 *perMille, ZelUint32 *packets,
                                    ZelUint32 *bytes)
{
    if (!Live_(s) || RS_LD(s->stopped) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return 0;
    ZelRateShaperQueue *q = &s->queue[queue];
    ZelUint32 n = ZelRateShaperQueueCount(q);
    if (perMille)
        *perMille = (ZelUint32)((ZelUint64)n * 1000u / q->capacity);
    if (packets)
        *packets = n;
    if (bytes)
        *bytes = RS_LD(q->buffer.len);
    return (ZelUint32)((ZelUint64)n * 100u / q->capacity);
}

static ZelUint32 ByStatistic_(ZelRateShaperQueue *q, ZelUint32 kind, ZelUint32 statistic, ZelUint32 value,
                              ZelTime t)
{
    ZelRateTracker *tracker = kind == 0 ? &q->pDelayTracker : &q->aDelayTracker;
    ZelRateTrackerUpdate(tracker, value, t);
    switch (statistic)
    {
    case 0:
        return value;
    case 1:
        return ZelRateTrackerGetAverage(tracker, t);
    case 2:
        return ZelRateTrackerGetMax(tracker, t);
    case 3:
        return kind == 1 ? RS_LD(q->maxADelay) : RS_LD(q->maxPDelay);
    default:
        return 0;
    }
}

ZelUint32 ZelRateShaperGetQueueDelay(ZelRateShaper *s, ZelUint32 queue, ZelUint32 kind, ZelUint32 statistic,
                                     ZelTime now)
{
    if (!Live_(s) || RS_LD(s->stopped) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return 0;
    ZelRateShaperQueue *q = &s->queue[queue];
    if (q->capacity == 0 || ZelRateShaperQueueCount(q) == 0)
        return 0;
    ZelUint32 value = kind == 0 ? ZelRateShaperPDelay_(s, queue) : ZelRateShaperADelay_(s, queue, now);
    if (!s->config.statsEnabled)
        return value;
    return ByStatistic_(q, kind, statistic, value, now);
}

void ZelRateShaperGetQueueStats(ZelRateShaper *s, ZelUint32 queue, ZelUint32 kind, ZelUint32 statistic,
                                ZelUint32 *delay, ZelUint32 *packets, ZelUint32 *dropped, ZelUint32 *dropLevel)
{
    if (dropped)
        *dropped = RS_LD(s->droppedCount);
    if (delay)
        *delay = 0;
    if (packets)
        *packets = 0;
    if (!Live_(s) || RS_LD(s->stopped) || queue >= ZEL_RATE_SHAPER_NUM_QUEUES || !s->config.statsEnabled)
        return;
    ZelRateShaperQueue *q = &s->queue[queue];
    if (ZelRateShaperQueueCount(q) == 0)
        return;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&q->buffer.lock);
    ZelUint32 value;
    if (kind == 0 && RS_LD(s->bitRate) != 0)
        value = ZelRateShaperPDelay_(s, queue);
    else if (kind == 1)
        value = ZelRateShaperADelay_(s, queue, now);
    else
    {
        ZelMutexUnlock(&q->buffer.lock);
        return;
    }
    ZelUint32 d = ByStatistic_(q, kind, statistic, value, now);
    if (delay)
        *delay = statistic <= 3 ? d : 0;
    if (packets)
        *packets = CountLocked_(&q->buffer);
    if (dropLevel)
        *dropLevel = RS_LD(s->dropLevel);
    ZelMutexUnlock(&q->buffer.lock);
}
