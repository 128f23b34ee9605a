#include "ZelRateShaperSet.h"

#include <string.h>

#define SET_LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define SET_ST(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

static ZelRateShaperSetElement *Element_(ZelRateShaperSet *set, ZelUint32 index)
{
    return index < ZEL_RATE_SHAPER_SET_NUM_MEDIA && set->element[index].constructed ? &set->element[index] : NULL;
}

static void DestructElement_(ZelRateShaperSetElement *e)
{
    for (ZelUint32 l = 0; l < ZEL_RATE_SHAPER_SET_NUM_LAYERS; l++)
        ZelRateTrackerDestruct(&e->tracker[l]);
    ZelRateShaperDestruct(&e->shaper);
    e->constructed = 0;
}

ZelRateShaperSet *ZelRateShaperSetConstruct(ZelRateShaperSet *set, ZelAllocator *allocator,
                                            ZelTimerManager *timerManager, void *userData,
                                            ZelRateShaperSendCallback sendCallback,
                                            ZelRateShaperDropCallback dropCallback, const ZelRateShaperConfig *configs)
{
    memset(set, 0, sizeof(*set));
    ZelRateTrackerConstruct(&set->total, ZEL_TIME_NS_PER_SEC, allocator);
    // Only video (0), the unused index 1 and data (2) are ever made.
    for (ZelUint32 i = 0; i < 3; i++)
    {
        ZelRateShaperSetElement *e = &set->element[i];
        if (ZelRateShaperConstruct(&e->shaper, &configs[i], timerManager, userData, sendCallback, dropCallback,
                                   allocator) == NULL)
        {
            ZelRateTrackerDestruct(&set->total);
            while (i > 0)
                DestructElement_(&set->element[--i]);
            return NULL;
        }
        ZelRateShaperLabel(&e->shaper, "", i);
        for (ZelUint32 l = 0; l < ZEL_RATE_SHAPER_SET_NUM_LAYERS; l++)
            ZelRateTrackerConstruct(&e->tracker[l], ZEL_TIME_NS_PER_SEC, allocator);
        e->mediaIndex = i;
        e->constructed = 1;
    }
    SET_ST(set->stopped, (ZelUint8)0);
    return set;
}

void ZelRateShaperSetDestruct(ZelRateShaperSet *set)
{
    ZelRateTrackerDestruct(&set->total);
    for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_SET_NUM_MEDIA; i++)
        if (set->element[i].constructed)
            DestructElement_(&set->element[i]);
}

void ZelRateShaperSetElementStop(ZelRateShaperSet *set, ZelUint32 index)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperStop(&e->shaper);
}

void ZelRateShaperSetElementStopAndFlush(ZelRateShaperSet *set, ZelUint32 index)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperStopAndFlush(&e->shaper);
}

void ZelRateShaperSetElementDestruct(ZelRateShaperSet *set, ZelUint32 index)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        DestructElement_(e);
}

void ZelRateShaperSetStop(ZelRateShaperSet *set, ZelUint32 index)
{
    if (index != ZEL_RATE_SHAPER_SET_ALL)
        return ZelRateShaperSetElementStop(set, index);
    for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_SET_NUM_MEDIA; i++)
        ZelRateShaperSetElementStop(set, i);
    SET_ST(set->stopped, (ZelUint8)1);
}

void ZelRateShaperSetStart(ZelRateShaperSet *set, ZelUint32 index)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperStart(&e->shaper);
}

void ZelRateShaperSetStopAndFlush(ZelRateShaperSet *set, ZelUint32 index)
{
    if (index != ZEL_RATE_SHAPER_SET_ALL)
        return ZelRateShaperSetElementStopAndFlush(set, index);
    SET_ST(set->stopped, (ZelUint8)1);
    for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_SET_NUM_MEDIA; i++)
        ZelRateShaperSetElementStopAndFlush(set, i);
}

ZelBool ZelRateShaperSetFeedPacket(ZelRateShaperSet *set, ZelUint32 index, void *packet, ZelUint32 nBytes,
                                   ZelUint32 rtpTs, ZelUint16 seqNum, ZelUint32 prio, ZelUint32 dropCategory,
                                   ZelUint32 srcId)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperFeedPacket(&e->shaper, packet, nBytes, rtpTs, seqNum, prio, dropCategory, srcId)
             : ZEL_FALSE;
}

ZelUint32 ZelRateShaperSetGetBitRate(ZelRateShaperSet *set, ZelUint32 index)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperGetBitRate(&e->shaper) : 0;
}

void ZelRateShaperSetAssignBitRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 bitRate)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperAssignBitRate(&e->shaper, bitRate);
}

// The tracker an index and layer address; null for the trackers of elements
// never constructed.
static ZelRateTracker *Tracker_(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer)
{
    if (index >= ZEL_RATE_SHAPER_SET_NUM_MEDIA || layer >= ZEL_RATE_SHAPER_SET_NUM_LAYERS)
        return &set->total;
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? &e->tracker[layer] : NULL;
}

ZelUint32 ZelRateShaperSetUpdateRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelUint32 value,
                                     ZelTime time)
{
    ZelRateTracker *t = SET_LD(set->stopped) ? NULL : Tracker_(set, index, layer);
    if (t)
        ZelRateTrackerUpdate(t, value, time);
    return 0;
}

ZelUint32 ZelRateShaperSetGetRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelTime time)
{
    ZelRateTracker *t = SET_LD(set->stopped) ? NULL : Tracker_(set, index, layer);
    return t ? ZelRateTrackerGetRate(t, time) : 0;
}

ZelUint32 ZelRateShaperSetGetMaxRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelTime time)
{
    ZelRateTracker *t = SET_LD(set->stopped) ? NULL : Tracker_(set, index, layer);
    return t ? ZelRateTrackerGetMax(t, time) : 0;
}

ZelRateTracker *ZelRateShaperSetGetTracker(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer)
{
    return SET_LD(set->stopped) ? NULL : Tracker_(set, index, layer);
}

ZelUint32 ZelRateShaperSetGetQueueFill(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 *perMille,
                                       ZelUint32 *packets, ZelUint32 *bytes)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperGetQueueFill(&e->shaper, queue, perMille, packets, bytes) : 0;
}

ZelUint32 ZelRateShaperSetGetQueueDelay(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 kind,
                                        ZelUint32 statistic, ZelTime time)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperGetQueueDelay(&e->shaper, queue, kind, statistic, time) : 0;
}

void ZelRateShaperSetGetStats(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 kind,
                              ZelUint32 statistic, ZelUint32 *delay, ZelUint32 *packets, ZelUint32 *dropped,
                              ZelUint32 *dropLevel)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperGetQueueStats(&e->shaper, queue, kind, statistic, delay, packets, dropped, dropLevel);
}

ZelRateShaper *ZelRateShaperSetGetShaper(ZelRateShaperSet *set, ZelUint32 index)
{
    return index < ZEL_RATE_SHAPER_SET_NUM_MEDIA ? &set->element[index].shaper : NULL;
}

void ZelRateShaperSetDelayThresholds(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 referenceMs)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperScaleDropThresholds(&e->shaper, referenceMs);
}

void ZelRateShaperSetLabel(ZelRateShaperSet *set, ZelUint32 index, const char *name)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperLabel(&e->shaper, name, index);
}

const char *ZelRateShaperSetGetLabel(ZelRateShaperSet *set, ZelUint32 index)
{
    return index < ZEL_RATE_SHAPER_SET_NUM_MEDIA ? set->element[index].shaper.prefix : "";
}

ZelBool ZelRateShaperSetIsLabelled(ZelRateShaperSet *set, ZelUint32 index)
{
    return index < ZEL_RATE_SHAPER_SET_NUM_MEDIA &&
           __atomic_load_n(&set->element[index].shaper.labelled, __ATOMIC_ACQUIRE) != 0;
}

ZelUint32 ZelRateShaperSetRemoveSource(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 srcId, ZelUint32 rtpTs,
                                       ZelUint16 seqNum)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperRemoveSource(&e->shaper, ZEL_RATE_SHAPER_QUEUE_ALL, srcId, rtpTs, seqNum, 0) : 0;
}

ZelBool ZelRateShaperSetRegisterThreshold(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 type, ZelUint32 value,
                                          ZelRateShaperThresholdCallback callback, void *userData)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    return e ? ZelRateShaperRegisterThreshold(&e->shaper, type, value, callback, userData) : ZEL_FALSE;
}

void ZelRateShaperSetResetThreshold(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 type)
{
    ZelRateShaperSetElement *e = Element_(set, index);
    if (e)
        ZelRateShaperResetThreshold(&e->shaper, type);
}
