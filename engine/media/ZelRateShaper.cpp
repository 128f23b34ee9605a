// The rate shaper's construction and lifecycle, the feed with its admission,
// thinning and drop-level recovery, the release of one packet with its drop
// decision and drop-level escalation, thresholds and labels.
//
// Drop level: categories at or above it are shed. Release drops of the
// highest recently active category lower it by one once they have lasted
// 250 ms; NORM feeds that see the a-delay below the threshold of the
// category at the level raise it by one after 250 ms. It stays within 2..8,
// so categories 0 and 1 are never shed at release.
#include <stdio.h>
#include <string.h>

#include "ZelRateShaperInternal.h"
#include "ZelTime.h"

// The comparison against this is strict, so a layer fed exactly one second ago still counts as
// active.
#define RS_ACTIVITY_WINDOW ZEL_TIME_NS_PER_SEC
// Both directions of the drop level wait for this one span, each with its own start time in the
// shaper where 0 means not running.
#define RS_DROP_LEVEL_STEP (250 * ZEL_TIME_NS_PER_MS)

// False for a placeholder, after a failed construction and after destruction, because constructed
// is 0 in all three. The public calls below test it before they touch a lock or queue, which exist
// only while it is set.
static inline ZelBool Live_(ZelRateShaper *s)
{
    return RS_LD(s->constructed) != 0;
}

// The caller holds the NORM queue's lock, except during construction, when no other call gets past
// Live_ yet. A type of 3 clears all three entries, any smaller one just its own.
static void ResetThresholdsLocked_(ZelRateShaper *s, ZelUint32 type)
{
    for (ZelUint32 i = 0; i < 3; i++)
    {
        if (type != ZEL_RATE_SHAPER_THRESHOLD_ALL && type != i)
            continue;
        ZelRateShaperThreshold *th = &s->threshold[i];
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperThreshLogCategory,
               "%s Threshold reset: type %u, value %u, crossed %u", i, RS_LD(th->value), (ZelUint32)th->crossed);
        th->type = i;
        RS_ST(th->value, 0u);
        th->crossed = 0;
        th->callback = NULL;
        th->userData = NULL;
    }
}

ZelRateShaper *ZelRateShaperConstruct(ZelRateShaper *s, const ZelRateShaperConfig *config,
                                      ZelTimerManager *timerManager, void *userData,
                                      ZelRateShaperSendCallback sendCallback, ZelRateShaperDropCallback dropCallback,
                                      ZelAllocator *allocator)
{
    memset(s, 0, sizeof(*s));
    s->mediaIndex = 5;
    strcpy(s->mediaText, "invalid");
    // A placeholder is returned as a valid pointer although constructed stays 0, so callers can
    // keep it and call it like any other shaper. Null is kept for real failures.
    if (config == NULL || config->maxPackets == 0)
    {
        s->stopped = 1;
        return s;
    }
    s->sendCallback = sendCallback;
    s->dropCallback = dropCallback;
    s->userData = userData;
    s->allocator = allocator;
    s->bitRate = ZEL_RATE_SHAPER_INITIAL_BIT_RATE;
    // The level starts one past the last category, so no packet is at or above it and the level
    // alone sheds nothing until drops at release lower it.
    s->dropLevel = ZEL_RATE_SHAPER_NUM_CATEGORIES;
    s->config = *config;
    ZelUint32 t7 = config->dropThreshold[7];
    // The rescaling percentages divide by the category-7 threshold.
    if (t7 == 0 || timerManager == NULL || sendCallback == NULL)
    {
        RS_LOG(s, ZEL_LOG_LEVEL_ERROR, g_zelRateShaperLogCategory, "%s Rate Shaper construction failed");
        memset(s, 0, sizeof(*s));
        return NULL;
    }
    for (ZelUint32 k = 0; k < ZEL_RATE_SHAPER_NUM_CATEGORIES; k++)
    {
        s->dropThreshold[k] = config->dropThreshold[k];
        // Each limit is kept as a rounded percentage of the category-7 limit, so one reference
        // delay can later rescale them together. With limits of 200 ms here and 300 ms for
        // category 7 this gives (20000 + 150) / 300 = 67. The 64-bit product keeps large limits
        // from overflowing.
        s->thresholdPercent[k] = (ZelUint32)(((ZelUint64)config->dropThreshold[k] * 100u + t7 / 2) / t7);
    }
    // This counts the queues that were fully built, so the failure path below destroys exactly
    // those and leaves the one that failed alone.
    ZelUint32 built = 0;
    for (; built < ZEL_RATE_SHAPER_NUM_QUEUES; built++)
        if (ZelRateShaperQueueConstruct(&s->queue[built], built, config->maxPackets, config->statsEnabled,
                                        allocator) == NULL)
            break;
    ZelBool ok = built == ZEL_RATE_SHAPER_NUM_QUEUES;
    if (ok)
    {
        // Fed bits are tracked over 2 s. Sent bits go into two trackers with the same updates, one
        // over 1 s for the steady rate and one over 60 ms for the momentary one.
        ZelRateTrackerConstruct(&s->rxTracker, 2 * ZEL_TIME_NS_PER_SEC, allocator);
        ZelRateTrackerConstruct(&s->txTracker, ZEL_TIME_NS_PER_SEC, allocator);
        ZelRateTrackerConstruct(&s->txInstTracker, 60 * ZEL_TIME_NS_PER_MS, allocator);
        ok = ZelTimerConstruct(&s->timer, ZelRateShaperTimerCallback, s, timerManager) != NULL;
        // Each later step undoes the earlier ones by hand when it fails, so by the time the
        // trackers are destroyed below neither the timer nor a lock is left.
        if (ok && ZelMutexConstruct(&s->flushLock) == NULL)
        {
            ZelTimerDestruct(&s->timer);
            ok = ZEL_FALSE;
        }
        if (ok && ZelMutexConstruct(&s->timerLock) == NULL)
        {
            ZelMutexDestruct(&s->flushLock);
            ZelTimerDestruct(&s->timer);
            ok = ZEL_FALSE;
        }
        if (!ok)
        {
            ZelRateTrackerDestruct(&s->txInstTracker);
            ZelRateTrackerDestruct(&s->txTracker);
            ZelRateTrackerDestruct(&s->rxTracker);
        }
    }
    if (!ok)
    {
        while (built > 0)
            ZelRateShaperQueueDestruct(&s->queue[--built], config->statsEnabled);
        RS_LOG(s, ZEL_LOG_LEVEL_ERROR, g_zelRateShaperLogCategory, "%s Rate Shaper construction failed");
        // Wiping the storage leaves constructed at 0, so a caller that still uses its own pointer
        // after the null result is turned away by Live_.
        memset(s, 0, sizeof(*s));
        return NULL;
    }
    ResetThresholdsLocked_(s, ZEL_RATE_SHAPER_THRESHOLD_ALL);
    // This comes last, since from here on the public calls are let in. The stopped flag is still 0
    // from the memset, so feeds are accepted even before the first start.
    __atomic_store_n(&s->constructed, (ZelUint8)1, __ATOMIC_RELEASE);
    return s;
}

// Flushes the three queues with the flag of the run in progress, or with a
// flag of its own installed as the handshake's target when none runs, so a
// drop callback that destructs the shaper stops the flush too.
static ZelBool FlushAll_(ZelRateShaper *s)
{
    ZelUint8 local = 0;
    // The lock makes the look at the current flag and the installing of a new one a single step,
    // so a destruct on another thread sees either no flag or a complete one.
    ZelMutexLock(&s->flushLock);
    ZelUint8 *flag = __atomic_load_n(&s->destructed, __ATOMIC_ACQUIRE);
    ZelBool own = flag == NULL;
    if (own)
    {
        flag = &local;
        __atomic_store_n(&s->destructed, flag, __ATOMIC_RELEASE);
    }
    ZelMutexUnlock(&s->flushLock);
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
    {
        ZelRateShaperFlushQueue(s, q, flag);
        // Once the flag is set the shaper may already be gone. Nothing in it may be touched then,
        // not even to take the local flag out again, which the destruct has done already.
        if (ZelRateShaperDestroyed_(flag))
            return ZEL_FALSE;
    }
    // The local flag lives on this stack frame, so the pointer to it has to be cleared before
    // returning. A flag that belongs to a timer run is left for that run to clear.
    if (own)
    {
        ZelMutexLock(&s->flushLock);
        __atomic_store_n(&s->destructed, (ZelUint8 *)NULL, __ATOMIC_RELEASE);
        ZelMutexUnlock(&s->flushLock);
    }
    return ZEL_TRUE;
}

void ZelRateShaperDestruct(ZelRateShaper *s)
{
    if (!Live_(s))
        return;
    // Setting the flag tells a run or flush further up the call stack to stop. The pointer is then
    // cleared so that FlushAll_ below installs a fresh flag. With the old one, already 1, it would
    // return after the first queue and leave the others unflushed.
    ZelMutexLock(&s->flushLock);
    ZelUint8 *flag = __atomic_load_n(&s->destructed, __ATOMIC_ACQUIRE);
    if (flag)
        __atomic_store_n(flag, (ZelUint8)1, __ATOMIC_RELEASE);
    __atomic_store_n(&s->destructed, (ZelUint8 *)NULL, __ATOMIC_RELEASE);
    ZelMutexUnlock(&s->flushLock);
    // Feeds are refused from here on, so none adds packets or arms the timer again while the
    // queues are being emptied.
    RS_ST(s->stopped, (ZelUint8)1);
    // From another thread this waits for a run in progress; from inside the
    // run (a send or drop callback) it returns at once and the run, seeing
    // its flag, touches nothing more.
    ZelTimerStop(&s->timer);
    ZelTimerDestruct(&s->timer);
    FlushAll_(s);
    for (ZelUint32 q = ZEL_RATE_SHAPER_NUM_QUEUES; q > 0; q--)
        ZelRateShaperQueueDestruct(&s->queue[q - 1], s->config.statsEnabled);
    ZelRateTrackerDestruct(&s->txInstTracker);
    ZelRateTrackerDestruct(&s->txTracker);
    ZelRateTrackerDestruct(&s->rxTracker);
    // Cleared before the two locks are destroyed, so a later call, including a second destruct,
    // returns at Live_ and does not reach a dead lock.
    __atomic_store_n(&s->constructed, (ZelUint8)0, __ATOMIC_RELEASE);
    ZelMutexDestruct(&s->timerLock);
    ZelMutexDestruct(&s->flushLock);
}

// Starting does not arm the timer; the next feed does that. Records from before the stop are
// wiped, so an old layer does not count as active and the drop level begins at 8 again.
void ZelRateShaperStart(ZelRateShaper *s)
{
    if (!Live_(s))
        return;
    RS_ST(s->stopped, (ZelUint8)0);
    RS_ST(s->droppedCount, 0u);
    ZelRateShaperResetDropLevel(s);
    for (ZelUint32 k = 0; k < ZEL_RATE_SHAPER_NUM_CATEGORIES; k++)
    {
        RS_ST(s->category[k].lastFeed, (ZelTime)0);
        RS_ST(s->category[k].active, (ZelUint8)0);
    }
    ZelRateShaperResetQueueMaxima_(s);
}

// The timer is left alone so that its next run can empty the queues. A second stop returns early
// and changes nothing.
void ZelRateShaperStop(ZelRateShaper *s)
{
    if (!Live_(s) || RS_LD(s->stopped))
        return;
    RS_ST(s->stopped, (ZelUint8)1);
    RS_ST(s->droppedCount, 0u);
    RS_ST(s->congested, (ZelUint8)0);
}

void ZelRateShaperStopAndFlush(ZelRateShaper *s)
{
    if (!Live_(s))
        return;
    RS_ST(s->stopped, (ZelUint8)1);
    ZelTimerStop(&s->timer);
    // The timer is idle now (or this is its own run, which returns after the
    // callback): clearing the running flag lets a later start and feed arm
    // it again instead of leaving the shaper silent for good.
    ZelMutexLock(&s->timerLock);
    s->timerRunning = 0;
    ZelMutexUnlock(&s->timerLock);
    // This has to stay the last step, because a drop callback made by the flush may destruct the
    // shaper.
    FlushAll_(s);
}

void ZelRateShaperLabel(ZelRateShaper *s, const char *name, ZelUint32 mediaIndex)
{
    if (!Live_(s))
        return;
    const char *media = mediaIndex == 0 ? "[Video]" : mediaIndex == 2 ? "[Data ]" : "[Unsupported]";
    snprintf(s->mediaText, sizeof(s->mediaText), "%s", media);
    s->mediaIndex = mediaIndex;
    if (name && name[0])
    {
        snprintf(s->name, sizeof(s->name), "%s", name);
        snprintf(s->prefix, sizeof(s->prefix), "%s %s : ", s->mediaText, s->name);
        // Set only after the name and prefix are written, and only when a name was given. A call
        // without a name changes the prefix but leaves this flag and the stored name as they were.
        __atomic_store_n(&s->labelled, (ZelUint8)1, __ATOMIC_RELEASE);
    }
    else
        snprintf(s->prefix, sizeof(s->prefix), "%s", s->mediaText);
}

void ZelRateShaperAssignBitRate(ZelRateShaper *s, ZelUint32 bitRate)
{
    if (Live_(s))
        RS_ST(s->bitRate, bitRate);
}

ZelUint32 ZelRateShaperGetBitRate(ZelRateShaper *s)
{
    return Live_(s) ? RS_LD(s->bitRate) : 0;
}

void ZelRateShaperRequestFlush(ZelRateShaper *s, ZelUint32 queue)
{
    if (!Live_(s))
        return;
    // This only marks the queues, so it can be called from a control thread without a queue lock.
    // A number above 3 matches no queue and has no effect.
    for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
        if (queue == q || queue == ZEL_RATE_SHAPER_QUEUE_ALL)
            RS_ST(s->queue[q].flushRequest, (ZelUint8)1);
}

void ZelRateShaperScaleDropThresholds(ZelRateShaper *s, ZelUint32 referenceMs)
{
    if (!Live_(s))
        return;
    // Categories 0 and 1 keep their configured limits. A stored 67 percent with a reference of 300
    // ms gives 201 ms, so scaling back to the original reference may differ slightly from the
    // configured 200 because the percentage was rounded.
    for (ZelUint32 k = 2; k < ZEL_RATE_SHAPER_NUM_CATEGORIES; k++)
        RS_ST(s->dropThreshold[k], (ZelUint32)((ZelUint64)s->thresholdPercent[k] * referenceMs / 100u));
}

ZelUint32 ZelRateShaperGetDropThreshold(ZelRateShaper *s, ZelUint32 category)
{
    return Live_(s) && category < ZEL_RATE_SHAPER_NUM_CATEGORIES ? RS_LD(s->dropThreshold[category]) : 0;
}

ZelUint32 ZelRateShaperGetDropLevel(ZelRateShaper *s)
{
    return Live_(s) ? RS_LD(s->dropLevel) : 0;
}

void ZelRateShaperResetDropLevel(ZelRateShaper *s)
{
    if (!Live_(s))
        return;
    RS_ST(s->dropLevel, ZEL_RATE_SHAPER_NUM_CATEGORIES);
    RS_ST(s->escalationTime, (ZelTime)0);
    RS_ST(s->recoveryTime, (ZelTime)0);
}

// Thresholds change under the NORM queue's lock, where push and pop read them.
ZelBool ZelRateShaperRegisterThreshold(ZelRateShaper *s, ZelUint32 type, ZelUint32 value,
                                       ZelRateShaperThresholdCallback callback, void *userData)
{
    if (!Live_(s) || type > 2)
        return ZEL_FALSE;
    // Value, callback and user data change together under this lock, so a push or pop cannot pair
    // a new callback with old user data. The crossed state starts again at 0.
    ZelMutex *lock = &s->queue[ZEL_RATE_SHAPER_QUEUE_NORM].buffer.lock;
    ZelMutexLock(lock);
    ZelRateShaperThreshold *th = &s->threshold[type];
    th->type = type;
    RS_ST(th->value, value);
    th->crossed = 0;
    th->callback = callback;
    th->userData = userData;
    ZelMutexUnlock(lock);
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperThreshLogCategory, "%s Threshold registered: type %u, value %u",
           type, value);
    return ZEL_TRUE;
}

void ZelRateShaperResetThreshold(ZelRateShaper *s, ZelUint32 type)
{
    if (!Live_(s) || type > ZEL_RATE_SHAPER_THRESHOLD_ALL)
        return;
    ZelMutex *lock = &s->queue[ZEL_RATE_SHAPER_QUEUE_NORM].buffer.lock;
    ZelMutexLock(lock);
    ResetThresholdsLocked_(s, type);
    ZelMutexUnlock(lock);
}

// This compares the current measure with the value passed in, not with a registered threshold, and
// calls no callback. Reaching the value counts as crossed: 10 queued frames cross a value of 10.
// For a type above 2 the measure stays 0, so only a value of 0 is crossed.
ZelBool ZelRateShaperIsThresholdCrossed(ZelRateShaper *s, ZelUint32 type, ZelUint32 value)
{
    if (!Live_(s))
        return ZEL_FALSE;
    ZelRateShaperQueue *q = &s->queue[ZEL_RATE_SHAPER_QUEUE_NORM];
    ZelUint32 measure = 0;
    if (type == 0)
        measure = RS_LD(q->buffer.len);
    else if (type == 1)
        measure = ZelRateShaperGetQueueFrames(s, ZEL_RATE_SHAPER_QUEUE_NORM);
    else if (type == 2)
        measure = ZelRateShaperGetQueueFill(s, ZEL_RATE_SHAPER_QUEUE_NORM, NULL, NULL, NULL);
    return value <= measure;
}

// Feed -----------------------------------------------------------------------------

static void NoteCategory_(ZelRateShaper *s, ZelUint32 category, ZelTime t)
{
    RS_ST(s->category[category].lastFeed, t);
    RS_ST(s->category[category].active, (ZelUint8)1);
    if (category > 1 || t == 0)
        return;
    // A base-layer feed ages out the layers not seen for a second.
    for (ZelUint32 k = 0; k < ZEL_RATE_SHAPER_NUM_CATEGORIES; k++)
    {
        ZelTime last = RS_LD(s->category[k].lastFeed);
        if (last != 0 && RS_LD(s->category[k].active) && t - last > RS_ACTIVITY_WINDOW)
            RS_ST(s->category[k].active, (ZelUint8)0);
    }
}

// Called only while the level is below 8, so it is a valid index into the thresholds. The delay
// must stay below the limit for the whole span, since one feed at or above it clears the start
// time. From a start at 1000 ms, a feed at 1250 ms is not enough, but one at 1251 ms raises the
// level.
static void RecoverDropLevel_(ZelRateShaper *s, ZelUint32 ad, ZelTime t)
{
    ZelUint32 level = RS_LD(s->dropLevel);
    if (ad < RS_LD(s->dropThreshold[level]))
    {
        ZelTime since = RS_LD(s->recoveryTime);
        if (since == 0)
        {
            // Recovery and escalation exclude each other: starting one timer clears the other, so
            // old drops cannot count towards a later step down.
            RS_ST(s->recoveryTime, t);
            RS_ST(s->escalationTime, (ZelTime)0);
        }
        else if (t - since > RS_DROP_LEVEL_STEP)
        {
            RS_ST(s->dropLevel, level + 1);
            RS_ST(s->recoveryTime, (ZelTime)0);
            RS_ST(s->escalationTime, (ZelTime)0);
            RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDropLogCategory, "%s Drop level set to %u", level + 1);
        }
    }
    else
        RS_ST(s->recoveryTime, (ZelTime)0);
}

// Here pd is the delay of the queue being fed, while ad is that of the NORM queue. A fill above 80
// percent is enough by itself: in a queue of 500, 404 packets round down to 80 and do not thin it,
// 405 give 81 and do. This also runs for NORM when dropping is disabled.
static ZelBool Thin_(ZelRateShaper *s, ZelUint32 prio, ZelUint32 pd, ZelUint32 ad, ZelUint32 fill, ZelUint32 rx,
                     ZelUint32 tx, ZelUint32 txInst, ZelTime t)
{
    if (!((ad > RS_LD(s->dropThreshold[2]) && pd > s->config.maxPDelay) || fill > 80))
        return ZEL_FALSE;
    ZelUint32 n = QueueEraseAttribute(s, &s->queue[prio], 2, 2, NULL);
    if (n)
        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperCleanLogCategory,
               "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> %u  BR: av %4u, rx %4u, tx "
               "%4u, txInst %4u",
               prio, n, pd, ZelRateShaperPDelay_(s, prio), ad, ZelRateShaperADelay_(s, prio, t),
               RS_KBPS(RS_LD(s->bitRate)), RS_KBPS(rx), RS_KBPS(tx), RS_KBPS(txInst));
    return ZEL_TRUE;
}

ZelBool ZelRateShaperFeedPacket(ZelRateShaper *s, void *packet, ZelUint32 nBytes, ZelUint32 rtpTs, ZelUint16 seqNum,
                                ZelUint32 prio, ZelUint32 dropCategory, ZelUint32 srcId)
{
    if (!Live_(s) || prio >= ZEL_RATE_SHAPER_NUM_QUEUES)
        return ZEL_FALSE;
    ZelTime t = ZelTimeGetCurrentMonotonicTime();
    ZelRateShaperQueue *q = &s->queue[prio];
    ZelUint32 count = ZelRateShaperQueueCount(q);
    // The p-delay belongs to the queue being fed, but the a-delay is always taken from NORM, so
    // LOW packets are judged by how late the NORM traffic is. Both are read before this packet is
    // queued.
    ZelUint32 pd = ZelRateShaperPDelay_(s, prio), ad = ZelRateShaperADelay_(s, ZEL_RATE_SHAPER_QUEUE_NORM, t);
    ZelUint32 fill = (ZelUint32)((ZelUint64)count * 100u / q->capacity);
    if (RS_LD(s->stopped))
    {
        RS_LOG_PKT(s, srcId, prio, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperFeedLogCategory,
                   "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)", (ZelUint32)seqNum, srcId);
        return ZEL_FALSE;
    }
    // The packet counts towards the received rate even if it is refused below; only a stopped
    // shaper leaves it out.
    ZelUint32 rx = ZelRateTrackerUpdateAndGetRate(&s->rxTracker, nBytes * 8u, t);
    ZelUint32 tx = ZelRateTrackerGetRate(&s->txTracker, t), txInst = ZelRateTrackerGetRate(&s->txInstTracker, t);
    if (dropCategory < ZEL_RATE_SHAPER_NUM_CATEGORIES)
        NoteCategory_(s, dropCategory, t);
    if (prio == ZEL_RATE_SHAPER_QUEUE_NORM && dropCategory >= 2 && RS_LD(s->dropLevel) < ZEL_RATE_SHAPER_NUM_CATEGORIES)
        RecoverDropLevel_(s, ad, t);
    if (dropCategory >= ZEL_RATE_SHAPER_NUM_CATEGORIES)
    {
        RS_LOG(s, ZEL_LOG_LEVEL_ERROR, g_zelRateShaperFeedLogCategory, "%s Invalid drop category %u", dropCategory);
        return ZEL_FALSE;
    }
    ZelRateShaperPacket entry;
    memset(&entry, 0, sizeof(entry));
    entry.data = packet;
    entry.nBytes = nBytes;
    entry.rtpTs = rtpTs;
    entry.dropCategory = (ZelUint8)dropCategory;
    entry.feedTime = t;
    entry.srcId = srcId;
    entry.seqNum = seqNum;

    // Read after the recovery step, so a level that has just been raised already applies to this
    // packet.
    ZelUint32 level = RS_LD(s->dropLevel), thr = RS_LD(s->dropThreshold[dropCategory]);
    ZelUint32 c = RS_LD(s->bitRate);
    ZelBool dropAtFeed = ZEL_FALSE, silentRefusal = ZEL_FALSE;
    if (prio == ZEL_RATE_SHAPER_QUEUE_LOW)
    {
        // LOW traffic gives way first. Besides the level and its own limit, it is dropped when its
        // queue is over 500 ms long and the link is nearly full: at a bit rate of 1000000, a sent
        // rate above 950000 qualifies.
        if (s->config.dropEnabled &&
            (dropCategory >= level || ad > thr || (pd > 500 && (ZelUint64)tx * 100u > (ZelUint64)c * 95u)))
            dropAtFeed = ZEL_TRUE;
        else if (ZelRateShaperQueueFull(q))
            silentRefusal = ZEL_TRUE;
    }
    else if (s->config.dropEnabled && prio == ZEL_RATE_SHAPER_QUEUE_NORM && dropCategory >= level)
        dropAtFeed = ZEL_TRUE;
    else
        Thin_(s, prio, pd, ad, fill, rx, tx, txInst, t);

    ZelBool queued = ZEL_FALSE;
    if (dropAtFeed)
        RS_LOG_PKT(s, srcId, prio, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDropLogCategory,
                   "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                   "a-delay %4u, thresh %u, avBw %4u, rxBr %u, txBr %4u",
                   nBytes, (ZelUint32)seqNum, srcId, dropCategory, prio, level, pd, ad, thr, RS_KBPS(c), RS_KBPS(rx),
                   RS_KBPS(tx));
    else if (!silentRefusal)
    {
        // A LOW packet can still fail here if the queue filled up after the check above; it is
        // then refused without a log line, like any other full LOW queue.
        if (!ZelRateShaperQueuePush(s, q, &entry))
        {
            if (prio != ZEL_RATE_SHAPER_QUEUE_LOW)
                RS_LOG_PKT(s, srcId, prio, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDropLogCategory,
                           "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, a-delay %4u) avBw "
                           "%4u, rxBr %4u, txBr %4u",
                           nBytes, (ZelUint32)seqNum, srcId, prio, pd, ad, RS_KBPS(c), RS_KBPS(rx), RS_KBPS(tx));
        }
        else
        {
            queued = ZEL_TRUE;
            RS_LOG_PKT(s, srcId, prio, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperFeedLogCategory,
                       "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, p-delay %4u, "
                       "a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       nBytes, (ZelUint32)seqNum, srcId, dropCategory, prio, ZelRateShaperQueueCount(q),
                       ZelRateShaperPDelay_(s, prio), ZelRateShaperADelay_(s, ZEL_RATE_SHAPER_QUEUE_NORM, t),
                       RS_KBPS(c), RS_KBPS(rx), RS_KBPS(tx), RS_KBPS(txInst));
        }
    }
    ZelRateShaperQueueUpdateStats_(s, prio, t);
    // Refused packets get here too, so any feed to a running shaper with a valid category makes
    // sure the timer is going and earlier packets keep moving.
    ZelRateShaperStartTimer(s, t);
    return queued;
}

// Release --------------------------------------------------------------------------

static void Escalate_(ZelRateShaper *s, ZelBool dropped, ZelTime t)
{
    if (!dropped)
    {
        RS_ST(s->escalationTime, (ZelTime)0);
        return;
    }
    ZelTime since = RS_LD(s->escalationTime);
    if (since == 0)
    {
        RS_ST(s->escalationTime, t);
        RS_ST(s->recoveryTime, (ZelTime)0);
        return;
    }
    if (t - since <= RS_DROP_LEVEL_STEP)
        return;
    // The level is at least 3 here. At level 2 the release takes category 1 as the top one, and
    // that category is never dropped, so the level cannot fall below 2.
    ZelUint32 level = RS_LD(s->dropLevel) - 1;
    RS_ST(s->dropLevel, level);
    RS_ST(s->escalationTime, (ZelTime)0);
    RS_ST(s->recoveryTime, (ZelTime)0);
    ZelUint32 n = QueueEraseAttribute(s, &s->queue[ZEL_RATE_SHAPER_QUEUE_NORM], 2, level, NULL);
    RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDropLogCategory, "%s Drop level set to %u, %u packets erased from queue %u",
           level, n, ZEL_RATE_SHAPER_QUEUE_NORM);
}

// Returns the bytes sent, or 0 for a failed pop, an erased or dropped packet, a refused send or a
// destruct in a callback. The caller has to look at the destroyed flag before using the shaper
// again, since 0 alone does not tell these apart.
ZelUint32 ZelRateShaperReleasePacket(ZelRateShaper *s, ZelUint32 q, ZelTime t, ZelUint8 *destroyed)
{
    ZelUint32 pd = ZelRateShaperPDelay_(s, q);
    ZelUint32 rx = ZelRateTrackerGetRate(&s->rxTracker, t);
    ZelRateShaperPacket e;
    if (!ZelRateShaperQueuePop(s, &s->queue[q], &e))
    {
        RS_LOG(s, ZEL_LOG_LEVEL_ERROR, g_zelRateShaperLogCategory, "%s Falied to pop from %u queue", q);
        return 0;
    }
    // An erased entry keeps its place in the ring until it is popped, and only here is its handle
    // given back. The counter is raised first, because the callback may destruct the shaper and
    // nothing in it is touched afterwards.
    if (e.erased)
    {
        if (q == ZEL_RATE_SHAPER_QUEUE_NORM)
            __atomic_fetch_add(&s->droppedCount, 1u, __ATOMIC_RELAXED);
        if (s->dropCallback)
            s->dropCallback(s->userData, e.data);
        return 0;
    }
    ZelUint32 level = RS_LD(s->dropLevel), cat = e.dropCategory;
    ZelBool drop = cat >= level;
    // Below the level, a packet is dropped for delay only while its queue still holds minFrames
    // frames after the pop, so a short queue is sent even when it is late. The delay is NORM's for
    // every queue.
    if (!drop && cat >= 2 && ZelRateShaperGetQueueFrames(s, q) >= s->config.minFrames)
        drop = ZelRateShaperADelay_(s, ZEL_RATE_SHAPER_QUEUE_NORM, t) > RS_LD(s->dropThreshold[cat]);
    // Finds the highest active category under the level, stopping at 2. At level 8 with 7, 6 and 5
    // inactive and 4 active, h becomes 4: a late NORM packet of category 4 is dropped, while one
    // of category 3 is still sent.
    ZelUint32 h = level - 1;
    while (h > 2 && !RS_LD(s->category[h].active))
        h--;
    // Only the top active category is shed at release.
    if (drop && q == ZEL_RATE_SHAPER_QUEUE_NORM && cat < h)
        drop = ZEL_FALSE;
    ZelUint32 result = 0;
    // A packet fed after the time t was taken has a later feed time, so its delay is set to 0
    // instead of going through the subtraction.
    ZelUint32 ownDelay = t > e.feedTime ? (ZelUint32)((t - e.feedTime) / ZEL_TIME_NS_PER_MS) : 0;
    if (!drop)
    {
        // The callee owns the packet even when it returns false, so no drop callback may follow.
        // The entry is a local copy and stays readable after a destruct, but the shaper does not,
        // hence the check before anything else.
        ZelBool sent = s->sendCallback(s->userData, e.data, q, e.rtpTs);
        if (ZelRateShaperDestroyed_(destroyed))
            return 0;
        if (sent)
        {
            ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TX_QUEUE, ownDelay);
            PrintDelayStats_(t, s->allocator);
            ZelUint32 tx = ZelRateTrackerUpdateAndGetRate(&s->txTracker, e.nBytes * 8u, t);
            ZelUint32 txInst = ZelRateTrackerUpdateAndGetRate(&s->txInstTracker, e.nBytes * 8u, t);
            RS_ST(s->lastSendTime, t);
            // Larger source ids have no slot in the table, so their packets are sent without
            // sequence tracking.
            if (e.srcId < ZEL_RATE_SHAPER_MAX_SRC_ID)
            {
                ZelUint16 lastSent = RS_LD(s->lastSentSeq[e.srcId]);
                if (q == ZEL_RATE_SHAPER_QUEUE_LOW)
                {
                    // This only logs. With 1200 as the last number sent from the other queues, a
                    // LOW packet numbered 100 is reported, since 1124 is below 1200. LOW packets
                    // never update the table themselves.
                    if (e.seqNum < 0xFBFF && (ZelUint32)e.seqNum + 1024u < lastSent)
                        RS_LOG(s, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperSeqNumLogCategory,
                               "%s The low-priority packet's sequence number is more than %u behind (ssrc %u, low-prio "
                               "sn %u, norm-prio sn %u)",
                               1024u, e.srcId, (ZelUint32)e.seqNum, (ZelUint32)lastSent);
                }
                else
                    RS_ST(s->lastSentSeq[e.srcId], e.seqNum);
            }
            RS_LOG_PKT(s, e.srcId, q, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperSendLogCategory,
                       "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, p-delay %u, a-delay "
                       "%u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       e.nBytes, (ZelUint32)e.seqNum, e.srcId, cat, q, ZelRateShaperQueueCount(&s->queue[q]),
                       ZelRateShaperPDelay_(s, q), ownDelay, RS_KBPS(RS_LD(s->bitRate)), RS_KBPS(rx), RS_KBPS(tx),
                       RS_KBPS(txInst));
            result = e.nBytes;
        }
    }
    else
    {
        if (q == ZEL_RATE_SHAPER_QUEUE_NORM)
            __atomic_fetch_add(&s->droppedCount, 1u, __ATOMIC_RELAXED);
        if (s->dropCallback)
            s->dropCallback(s->userData, e.data);
        if (ZelRateShaperDestroyed_(destroyed))
            return 0;
        RS_LOG_PKT(s, e.srcId, q, ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDropLogCategory,
                   "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel %u, p-delay %4u, "
                   "a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                   e.nBytes, (ZelUint32)e.seqNum, e.srcId, cat, q, level, pd, ownDelay, RS_KBPS(RS_LD(s->bitRate)),
                   RS_KBPS(rx), RS_KBPS(ZelRateTrackerGetRate(&s->txTracker, t)),
                   RS_KBPS(ZelRateTrackerGetRate(&s->txInstTracker, t)));
    }
    // Only the top active category moves the escalation timer. Drops of categories above it, or
    // packets of lower ones being sent, neither start nor clear it. A refused send counts as not
    // dropped and clears it.
    if (q == ZEL_RATE_SHAPER_QUEUE_NORM && cat == h)
        Escalate_(s, drop, t);
    ZelRateShaperQueueUpdateStats_(s, q, t);
    return result;
}
