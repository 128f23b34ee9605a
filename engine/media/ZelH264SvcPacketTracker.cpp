#include "ZelH264SvcPacketTracker.h"

#include <string.h>

#include "ZelH264Rtp.h"
#include "ZelLog.h"

#define TRACKER_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264SvcPacketTrackerLogCategory, __VA_ARGS__)

#define NONE 0xFFFFFFFFu

static inline ZelBool Newer(ZelUint16 a, ZelUint16 b)
{
    return (ZelInt16)(ZelUint16)(a - b) > 0;
}

static inline ZelUint32 Next(const ZelH264SvcPacketTracker *t, ZelUint32 i)
{
    return i + 1 == t->size ? 0 : i + 1;
}

static inline ZelUint32 Prev(const ZelH264SvcPacketTracker *t, ZelUint32 i)
{
    return i == 0 ? t->size - 1 : i - 1;
}

static inline ZelH264SvcPacketEntry *At(const ZelH264SvcPacketTracker *t, ZelUint32 i)
{
    return &t->entries[i];
}

static inline ZelUint16 LatestSequence(const ZelH264SvcPacketTracker *t)
{
    return t->entries[t->latestIndex].sequenceNumber;
}

// The slot of a sequence number, counted from the latest slot.
static ZelUint32 SlotOf(const ZelH264SvcPacketTracker *t, ZelUint16 sequence)
{
    ZelInt32 d = (ZelInt16)(ZelUint16)(sequence - LatestSequence(t));
    ZelInt32 slot = ((ZelInt32)t->latestIndex + d) % (ZelInt32)t->size;
    return (ZelUint32)(slot < 0 ? slot + (ZelInt32)t->size : slot);
}

static inline ZelUint32 Dq(const ZelH264SvcPacketEntry *e)
{
    return (ZelUint8)(e->dependencyId * 16 + e->qualityId);
}

static inline ZelBool IsStart(const ZelH264SvcPacketEntry *e)
{
    return e->s && e->hasBounds && Dq(e) == e->startDq;
}

static inline ZelBool IsEnd(const ZelH264SvcPacketEntry *e)
{
    return e->e && e->hasBounds && Dq(e) == e->endDq;
}

static void ClearSlot(ZelH264SvcPacketEntry *e)
{
    e->state = ZEL_SVC_PACKET_UNMENTIONED;
    e->wanted = ZEL_FALSE;
    e->requested = ZEL_FALSE;
    e->hasLayersNotPresent = ZEL_FALSE;
    e->hasBounds = ZEL_FALSE;
}

static void RequestPacket(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    At(t, slot)->requested = ZEL_TRUE;
    t->needed(t, At(t, slot)->sequenceNumber);
}

static void ReleasePacket(ZelH264SvcPacketTracker *t, ZelUint32 slot, ZelH264SvcPacketState reason)
{
    ZelH264SvcPacketEntry *e = At(t, slot);
    if (!e->requested)
        return;
    e->requested = ZEL_FALSE;
    t->notNeeded(t, e->sequenceNumber, reason);
}

static void Reset(ZelH264SvcPacketTracker *t, ZelBool notify, ZelBool destroyed)
{
    if (t->sseiHeld)
        ZelH264ScalabilityInfoClear(&t->ssei);
    t->sseiHeld = ZEL_FALSE;
    t->sseiRecent = ZEL_FALSE;
    for (ZelUint32 i = 0; i < t->size; i++)
    {
        ZelH264SvcPacketEntry *e = At(t, i);
        if (notify && e->state == ZEL_SVC_PACKET_MISSING)
            ReleasePacket(t, i, destroyed ? ZEL_SVC_PACKET_TRACKER_DESTRUCTED : ZEL_SVC_PACKET_PURGED);
        else if (notify && e->state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
            ReleasePacket(t, i, destroyed ? ZEL_SVC_PACKET_TRACKER_DESTRUCTED : ZEL_SVC_PACKET_TENTATIVE_PURGED);
        ClearSlot(e);
    }
    t->hasCompleted = ZEL_FALSE;
    t->latestIndex = 0;
    t->completedIndex = 0;
}

ZelH264SvcPacketTracker *ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker *tracker, ZelUint32 size,
                                                          ZelH264SvcPacketNeededCallback needed,
                                                          ZelH264SvcPacketNotNeededCallback notNeeded,
                                                          void *userData, ZelAllocator *allocator)
{
    if (size == 0 || size > ZEL_SVC_PACKET_TRACKER_MAX_SIZE)
        return nullptr;
    ZelH264SvcPacketEntry *entries =
        (ZelH264SvcPacketEntry *)ZelAllocatorAllocate(allocator, size * (ZelUint32)sizeof(ZelH264SvcPacketEntry));
    if (!entries)
    {
        TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate SVC packet tracker of %u entries", size);
        return nullptr;
    }
    memset(entries, 0, size * sizeof(ZelH264SvcPacketEntry));
    memset(tracker, 0, sizeof *tracker);
    tracker->entries = entries;
    tracker->needed = needed;
    tracker->notNeeded = notNeeded;
    tracker->size = size;
    tracker->userData = userData;
    tracker->allocator = allocator;
    return tracker;
}

void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker *tracker)
{
    if (!tracker->entries)
        return;
    Reset(tracker, ZEL_TRUE, ZEL_TRUE);
    ZelAllocatorDeallocate(tracker->allocator, tracker->entries,
                           tracker->size * (ZelUint32)sizeof(ZelH264SvcPacketEntry));
    tracker->entries = nullptr;
}

ZelH264SvcPacketState ZelH264SvcPacketTrackerGetState(const ZelH264SvcPacketTracker *tracker, ZelUint16 sequence)
{
    const ZelH264SvcPacketEntry *latest = At(tracker, tracker->latestIndex);
    if (latest->state == ZEL_SVC_PACKET_UNMENTIONED || Newer(sequence, latest->sequenceNumber))
        return ZEL_SVC_PACKET_UNMENTIONED;
    if ((ZelUint16)(latest->sequenceNumber - sequence) >= tracker->size)
        return ZEL_SVC_PACKET_PURGED;
    return (ZelH264SvcPacketState)At(tracker, SlotOf(tracker, sequence))->state;
}

static ZelBool AddEntry(ZelH264SvcPacketTracker *t, ZelUint32 slot, const ZelH264LayersNotPresent *lnp,
                        const ZelH264Pacsi *pacsi, ZelUint32 state, ZelUint16 sequence)
{
    ZelH264SvcPacketEntry *e = At(t, slot);
    e->hasLayersNotPresent = ZEL_FALSE;
    if (lnp)
    {
        if (!ZelH264LayersNotPresentCopy(&e->layersNotPresent, lnp))
        {
            TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing copy of LNP sei");
            return ZEL_FALSE;
        }
        e->hasLayersNotPresent = ZEL_TRUE;
    }
    e->state = state;
    e->wanted = ZEL_FALSE;
    e->requested = ZEL_FALSE;
    e->hasBounds = ZEL_FALSE;
    e->sequenceNumber = sequence;
    e->tl0PicIdx = pacsi->tl0PicIdx;
    e->idrPicId = pacsi->idrPicId;
    e->s = pacsi->s != 0;
    e->e = pacsi->e != 0;
    e->temporalId = pacsi->header.temporalId;
    e->dependencyId = pacsi->header.dependencyId;
    e->qualityId = pacsi->header.qualityId;
    e->idr = pacsi->header.idrFlag != 0;
    return ZEL_TRUE;
}

static ZelBool CalcDqBounds(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    if (!t->sseiHeld)
        return ZEL_FALSE;
    ZelH264SvcPacketEntry *e = At(t, slot);
    ZelH264LayerTable table;
    if (ZelH264LayerTableBuild(&table, &t->ssei, e->hasLayersNotPresent ? &e->layersNotPresent : nullptr) == 0)
    {
        TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing DQ table");
        return ZEL_FALSE;
    }
    ZelUint32 n = ZelH264LayerTableGetCount(&table, 0);
    if (n == 0)
    {
        TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Zero TL0 layers");
        return ZEL_FALSE;
    }
    ZelUint32 start = ZelH264LayerTableGetDq(&table, 0, 0);
    ZelUint32 end = ZelH264LayerTableGetDq(&table, 0, (ZelInt32)n - 1);
    if (start == ZEL_H264_LAYER_TABLE_ABSENT || end == ZEL_H264_LAYER_TABLE_ABSENT)
    {
        TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Error getting start/end TL0 dq (start = %d, end = %d)", (int)start,
                    (int)end);
        return ZEL_FALSE;
    }
    e->startDq = (ZelUint8)start;
    e->endDq = (ZelUint8)end;
    e->hasBounds = ZEL_TRUE;
    return ZEL_TRUE;
}

static ZelBool InsertSsei(ZelH264SvcPacketTracker *t, ZelUint32 slot, const ZelH264ScalabilityInfo *ssei)
{
    ZelH264SvcPacketEntry *e = At(t, slot);
    if (!e->idr)
    {
        TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG, "Received packet %d has SSEI but is not Intra", (int)e->sequenceNumber);
        return ZEL_FALSE;
    }
    // An older or repeated SEI is ignored while the one held is current.
    if (t->sseiHeld && t->sseiRecent && !Newer(e->sequenceNumber, t->sseiSequence))
        return ZEL_TRUE;
    if (t->sseiHeld)
    {
        if (!ZelH264ScalabilityInfoAssign(&t->ssei, ssei))
        {
            TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Error assigning copy of ssei");
            return ZEL_FALSE;
        }
    }
    else
    {
        ZelH264ScalabilityInfo copy;
        memcpy(&copy, ssei, sizeof copy);
        copy.allocator = t->allocator;
        if (!ZelH264ScalabilityInfoConstructCopy(&t->ssei, &copy))
        {
            TRACKER_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing copy of ssei");
            return ZEL_FALSE;
        }
    }
    t->sseiHeld = ZEL_TRUE;
    t->sseiRecent = ZEL_TRUE;
    t->sseiSequence = e->sequenceNumber;
    return CalcDqBounds(t, slot);
}

// The nearest received slot before slot, back to and including bound; NONE
// when there is none. Walking back onto the latest slot means the walk went
// round the ring.
static ZelUint32 FindReceivedBack(const ZelH264SvcPacketTracker *t, ZelUint32 slot, ZelUint32 bound)
{
    ZelUint32 i = slot;
    while (i != bound)
    {
        i = Prev(t, i);
        if (i == t->latestIndex)
            return NONE;
        if (At(t, i)->state == ZEL_SVC_PACKET_RECEIVED)
            return i;
    }
    return NONE;
}

static ZelUint32 FindPreviousReceived(const ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    return FindReceivedBack(t, slot, t->hasCompleted ? t->completedIndex : Next(t, t->latestIndex));
}

static ZelUint32 FindNextReceived(const ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    ZelUint32 i = slot;
    while (i != t->latestIndex)
    {
        i = Next(t, i);
        if (At(t, i)->state == ZEL_SVC_PACKET_RECEIVED)
            return i;
    }
    return NONE;
}

static void InheritDqBounds(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    if (slot == t->completedIndex)
        return;
    ZelUint32 p = FindReceivedBack(t, slot, t->completedIndex);
    if (p == NONE)
        return;
    ZelH264SvcPacketEntry *e = At(t, slot);
    const ZelH264SvcPacketEntry *before = At(t, p);
    if (!before->hasBounds || before->idrPicId != e->idrPicId)
        return;
    if (before->tl0PicIdx == e->tl0PicIdx ||
        ((ZelUint8)(before->tl0PicIdx + 1) == e->tl0PicIdx && e->temporalId == 0 && e->s &&
         Dq(e) == before->startDq))
    {
        e->startDq = before->startDq;
        e->endDq = before->endDq;
        e->hasBounds = ZEL_TRUE;
    }
}

// Between two received slots of consecutive pictures of the TL0 chain (or of
// one TL0 picture and a higher layer of it), nothing lost is needed.
static void MarkNotNeededBetween(ZelH264SvcPacketTracker *t, ZelUint32 a, ZelUint32 b)
{
    if (b == a || b == Next(t, a))
        return;
    const ZelH264SvcPacketEntry *first = At(t, a);
    const ZelH264SvcPacketEntry *last = At(t, b);
    if (first->idrPicId != last->idrPicId)
        return;
    if (first->temporalId == 0 && !IsEnd(first))
        return;
    if (last->temporalId == 0 && !IsStart(last))
        return;
    if (last->temporalId > 0 ? last->tl0PicIdx != first->tl0PicIdx
                             : last->tl0PicIdx != (ZelUint8)(first->tl0PicIdx + 1))
        return;
    for (ZelUint32 i = Next(t, a); i != b; i = Next(t, i))
    {
        ZelH264SvcPacketEntry *e = At(t, i);
        if (e->state == ZEL_SVC_PACKET_RECEIVED)
            continue;
        e->state = ZEL_SVC_PACKET_NOT_NEEDED;
        e->wanted = ZEL_FALSE;
        ReleasePacket(t, i, ZEL_SVC_PACKET_NOT_NEEDED);
    }
}

static void CheckGapBefore(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    ZelUint32 p = FindPreviousReceived(t, slot);
    if (p != NONE)
        MarkNotNeededBetween(t, p, slot);
}

static void CheckGapAfter(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    ZelUint32 n = FindNextReceived(t, slot);
    if (n != NONE)
        MarkNotNeededBetween(t, slot, n);
}

// Carries a TL0 slot's bounds forward over the pictures that follow it. An
// irregularity after a loss is explained by the loss; without one it is an
// inconsistency.
static ZelBool SetDqBoundsForward(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    const ZelH264SvcPacketEntry *from = At(t, slot);
    ZelUint8 startDq = from->startDq, endDq = from->endDq, tl0 = from->tl0PicIdx;
    ZelUint16 idr = from->idrPicId;
    ZelBool missingSeen = ZEL_FALSE;
    for (ZelUint32 i = slot; i != t->latestIndex;)
    {
        i = Next(t, i);
        ZelH264SvcPacketEntry *e = At(t, i);
        if (e->state == ZEL_SVC_PACKET_MISSING || e->state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
        {
            missingSeen = ZEL_TRUE;
            continue;
        }
        if (e->state != ZEL_SVC_PACKET_RECEIVED)
            continue;
        ZelBool newPicture = ZEL_FALSE;
        if (e->idrPicId == idr)
        {
            if (e->tl0PicIdx == (ZelUint8)(tl0 + 1))
            {
                if (e->temporalId != 0)
                {
                    if (!missingSeen)
                        TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                                    "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d with "
                                    "no missing packets.",
                                    (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0, (int)e->temporalId);
                    return missingSeen;
                }
                newPicture = ZEL_TRUE;
            }
            else if (e->tl0PicIdx != tl0)
            {
                if (!missingSeen)
                    TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG, "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                                (int)e->sequenceNumber, (int)e->tl0PicIdx, (int)tl0);
                return missingSeen;
            }
        }
        else if (e->idr)
            newPicture = ZEL_TRUE;
        else
        {
            if (!missingSeen)
                TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                            "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no missing "
                            "packets.",
                            (int)e->sequenceNumber, (int)e->idrPicId, (int)idr);
            return missingSeen;
        }
        tl0 = e->tl0PicIdx;
        idr = e->idrPicId;
        if (e->hasBounds)
            return ZEL_TRUE;
        if (e->hasLayersNotPresent)
        {
            if (!CalcDqBounds(t, i))
                return ZEL_FALSE;
            startDq = e->startDq;
            endDq = e->endDq;
            continue;
        }
        if (newPicture && (!e->s || Dq(e) != startDq))
        {
            if (!missingSeen)
            {
                if (!e->s)
                    TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                                "Packet %d is first with tl0 %d / idr %d, but is not start with no missing packets",
                                (int)e->sequenceNumber, (int)tl0, (int)idr);
                else
                    TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                                "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not match "
                                "startDq 0x%02x with no missing packets",
                                (int)e->sequenceNumber, (int)tl0, (int)idr, (int)e->dependencyId, (int)e->qualityId,
                                (unsigned)startDq);
            }
            return missingSeen;
        }
        e->startDq = startDq;
        e->endDq = endDq;
        e->hasBounds = ZEL_TRUE;
        if (e->temporalId == 0)
        {
            if (IsStart(e))
                CheckGapBefore(t, i);
            if (IsEnd(e))
                CheckGapAfter(t, i);
        }
    }
    return ZEL_TRUE;
}

static void MarkNotNeededBefore(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    ZelUint32 bound = t->hasCompleted ? t->completedIndex : t->latestIndex;
    for (ZelUint32 i = Prev(t, slot); i != bound && i != slot; i = Prev(t, i))
    {
        ZelH264SvcPacketEntry *e = At(t, i);
        if (e->state == ZEL_SVC_PACKET_MISSING || e->state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
        {
            e->state = ZEL_SVC_PACKET_NOT_NEEDED;
            e->wanted = ZEL_FALSE;
            ReleasePacket(t, i, ZEL_SVC_PACKET_NOT_NEEDED);
        }
    }
}

static ZelUint16 SequenceOfSlot(const ZelH264SvcPacketTracker *t, ZelUint32 i, ZelUint32 anchor, ZelUint16 anchorSeq)
{
    ZelUint32 back = (anchor + t->size - i) % t->size;
    return (ZelUint16)(anchorSeq - back);
}

static void MarkTentativeMissingBefore(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    ZelUint16 sequence = At(t, slot)->sequenceNumber;
    for (ZelUint32 i = Prev(t, slot); i != t->completedIndex && i != slot; i = Prev(t, i))
    {
        ZelH264SvcPacketEntry *e = At(t, i);
        ClearSlot(e);
        e->state = ZEL_SVC_PACKET_TENTATIVE_MISSING;
        e->sequenceNumber = SequenceOfSlot(t, i, slot, sequence);
        RequestPacket(t, i);
    }
}

static void PromoteTentativeMissing(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    for (ZelUint32 i = Next(t, slot); i != t->latestIndex && slot != t->latestIndex; i = Next(t, i))
        if (At(t, i)->state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
            At(t, i)->state = ZEL_SVC_PACKET_MISSING;
}

// Moves the latest slot forward to newSlot (sequence number s): the slots in
// between become missing and wanted, releasing what they held.
static void AdvanceLatest(ZelH264SvcPacketTracker *t, ZelUint32 newSlot, ZelUint16 sequence)
{
    ZelUint32 sseiSlot = NONE;
    if (t->sseiHeld && t->sseiRecent)
        sseiSlot = SlotOf(t, t->sseiSequence);
    ZelUint32 oldLatest = t->latestIndex;
    for (ZelUint32 i = newSlot; i != oldLatest; i = Prev(t, i))
    {
        ZelH264SvcPacketEntry *e = At(t, i);
        if (t->hasCompleted && i == t->completedIndex)
        {
            t->hasCompleted = ZEL_FALSE;
            t->completedIndex = Next(t, newSlot);
        }
        if (e->state == ZEL_SVC_PACKET_MISSING)
            ReleasePacket(t, i, ZEL_SVC_PACKET_PURGED);
        else if (e->state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
            ReleasePacket(t, i, ZEL_SVC_PACKET_TENTATIVE_PURGED);
        if (i == sseiSlot)
            t->sseiRecent = ZEL_FALSE;
        ClearSlot(e);
        e->sequenceNumber = SequenceOfSlot(t, i, newSlot, sequence);
        if (i != newSlot)
        {
            e->state = ZEL_SVC_PACKET_MISSING;
            e->wanted = ZEL_TRUE;
        }
    }
    t->latestIndex = newSlot;
}

static ZelBool UpdateLastCompleted(ZelH264SvcPacketTracker *t, ZelUint32 slot)
{
    if (!t->hasCompleted)
    {
        if (Newer(At(t, t->completedIndex)->sequenceNumber, At(t, slot)->sequenceNumber))
            t->completedIndex = slot;
        for (ZelUint32 i = t->completedIndex; i != t->latestIndex; i = Prev(t, i))
        {
            ZelUint32 state = At(t, i)->state;
            if (state == ZEL_SVC_PACKET_MISSING || state == ZEL_SVC_PACKET_TENTATIVE_MISSING)
                return ZEL_TRUE;
        }
        TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "No space for missing or tentative-missing packet found before earliest received packet %d when "
                    "no completed packets",
                    (int)At(t, t->completedIndex)->sequenceNumber);
        return ZEL_FALSE;
    }
    for (ZelUint32 i = t->completedIndex; i != t->latestIndex;)
    {
        i = Next(t, i);
        ZelH264SvcPacketEntry *e = At(t, i);
        if (e->state == ZEL_SVC_PACKET_MISSING)
            break;
        if (e->state != ZEL_SVC_PACKET_RECEIVED)
            continue;
        if (!e->hasBounds)
        {
            TRACKER_LOG(ZEL_LOG_LEVEL_DEBUG,
                        "Received packet %d with no earlier missing packets does not have bounding DQ info",
                        (int)e->sequenceNumber);
            return ZEL_FALSE;
        }
        t->completedIndex = i;
    }
    return ZEL_TRUE;
}

static void RequestWantedPackets(ZelH264SvcPacketTracker *t)
{
    for (ZelUint32 i = t->completedIndex; i != t->latestIndex; i = Next(t, i))
        if (At(t, i)->wanted)
        {
            At(t, i)->wanted = ZEL_FALSE;
            RequestPacket(t, i);
        }
}

static ZelBool TrackFirstPacket(ZelH264SvcPacketTracker *t, ZelUint16 sequence, const ZelH264Pacsi *pacsi,
                                const ZelH264ScalabilityInfo *ssei, const ZelH264LayersNotPresent *lnp)
{
    ZelUint32 slot = t->latestIndex;
    if (!AddEntry(t, slot, lnp, pacsi, ZEL_SVC_PACKET_RECEIVED, sequence))
        return ZEL_FALSE;
    if (ssei && !InsertSsei(t, slot, ssei))
        return ZEL_FALSE;
    t->completedIndex = slot;
    if (At(t, slot)->idr && IsStart(At(t, slot)))
    {
        t->hasCompleted = ZEL_TRUE;
        MarkNotNeededBefore(t, slot);
    }
    else
        // Joined in the middle: everything before may be needed until a
        // decodable start arrives.
        MarkTentativeMissingBefore(t, slot);
    return ZEL_TRUE;
}

ZelBool ZelH264SvcPacketTrackerPacketReceived(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence,
                                              const ZelH264Pacsi *pacsi, const ZelH264ScalabilityInfo *ssei,
                                              const ZelH264LayersNotPresent *layersNotPresent, ZelBool *duplicate)
{
    ZelH264SvcPacketTracker *t = tracker;
    *duplicate = ZEL_FALSE;
    if (At(t, t->latestIndex)->state == ZEL_SVC_PACKET_UNMENTIONED)
        return TrackFirstPacket(t, sequence, pacsi, ssei, layersNotPresent);
    ZelInt32 d = (ZelInt16)(ZelUint16)(sequence - LatestSequence(t));
    if (d < 0 && (ZelUint32)-d >= t->size)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (d > 0 && (ZelUint32)d >= t->size)
    {
        Reset(t, ZEL_TRUE, ZEL_FALSE);
        return TrackFirstPacket(t, sequence, pacsi, ssei, layersNotPresent);
    }
    ZelUint32 slot = SlotOf(t, sequence);
    ZelH264SvcPacketEntry *e = At(t, slot);
    if (d < 0 && e->state == ZEL_SVC_PACKET_NOT_NEEDED)
    {
        // A late packet nothing waits for: recorded, nothing more.
        if (!AddEntry(t, slot, layersNotPresent, pacsi, ZEL_SVC_PACKET_RECEIVED, sequence))
            return ZEL_FALSE;
        InheritDqBounds(t, slot);
        return ZEL_TRUE;
    }
    if (e->state == ZEL_SVC_PACKET_RECEIVED && e->sequenceNumber == sequence)
    {
        *duplicate = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (d < 0)
        ReleasePacket(t, slot, ZEL_SVC_PACKET_RECEIVED);
    else if (d > 0)
        AdvanceLatest(t, slot, sequence);
    if (!AddEntry(t, slot, layersNotPresent, pacsi, ZEL_SVC_PACKET_RECEIVED, sequence))
        return ZEL_FALSE;
    ZelBool ok;
    if (ssei)
        ok = InsertSsei(t, slot, ssei);
    else if (layersNotPresent && t->sseiHeld)
        ok = CalcDqBounds(t, slot);
    else
    {
        InheritDqBounds(t, slot);
        ok = ZEL_TRUE;
    }
    if (!ok)
        return ZEL_FALSE;
    if (e->temporalId == 0 && e->hasBounds && !SetDqBoundsForward(t, slot))
        return ZEL_FALSE;
    if (e->idr && IsStart(e) && (!t->hasCompleted || Newer(sequence, At(t, t->completedIndex)->sequenceNumber)))
    {
        ZelBool hadCompleted = t->hasCompleted;
        MarkNotNeededBefore(t, slot);
        if (!hadCompleted)
            PromoteTentativeMissing(t, slot);
        t->hasCompleted = ZEL_TRUE;
        t->completedIndex = slot;
    }
    CheckGapBefore(t, slot);
    CheckGapAfter(t, slot);
    ZelBool completed = UpdateLastCompleted(t, slot);
    RequestWantedPackets(t);
    return completed;
}
