#include "ZelNackTracker.h"

#include <inttypes.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelRtp.h"

// Sequence numbers compare by their 16-bit difference read as signed.
static inline ZelBool Newer(ZelUint16 s, ZelUint16 t)
{
    return (ZelInt16)(ZelUint16)(s - t) > 0;
}

static inline ZelBool Older(ZelUint16 s, ZelUint16 t)
{
    return Newer(t, s);
}

static inline ZelUint16 WindowStart(const ZelNackTracker *t)
{
    return (ZelUint16)(t->latest - t->size + 1);
}

static inline ZelUint32 *Slot(const ZelNackTracker *t, ZelUint16 sequence)
{
    return &t->states[sequence % t->size];
}

// Older than the window: latest - s reaches the size while s is not newer.
static inline ZelBool BeforeWindow(const ZelNackTracker *t, ZelUint16 sequence)
{
    return t->latestValid && !Newer(sequence, t->latest) && (ZelUint16)(t->latest - sequence) >= t->size;
}

static inline ZelBool InRange(const ZelNackTracker *t, ZelUint16 sequence)
{
    return t->latestValid && !Newer(sequence, t->latest) && (ZelUint16)(t->latest - sequence) < t->size;
}

static ZelUint32 *AllocateStates(ZelAllocator *allocator, ZelUint32 size)
{
    ZelUint32 *states = (ZelUint32 *)ZelAllocatorAllocate(allocator, size * (ZelUint32)sizeof(ZelUint32));
    if (states)
        memset(states, 0, size * sizeof(ZelUint32));
    return states;
}

static void FreeStates(ZelAllocator *allocator, ZelUint32 *states, ZelUint32 size)
{
    if (states)
        ZelAllocatorDeallocate(allocator, states, size * (ZelUint32)sizeof(ZelUint32));
}

ZelNackTracker *ZelNackTrackerConstruct(ZelNackTracker *tracker, ZelUint32 size, ZelAllocator *allocator)
{
    if (size == 0 || size > ZEL_NACK_TRACKER_MAX_SIZE)
        return nullptr;
    ZelUint32 *states = AllocateStates(allocator, size);
    if (!states)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtpNackLogCategory, "Unable to allocate NACK window of %u slots",
                       size);
        return nullptr;
    }
    tracker->allocator = allocator;
    tracker->states = states;
    tracker->size = size;
    tracker->needed = 0;
    tracker->received = 0;
    tracker->nacksSent = 0;
    tracker->earliest = 0;
    tracker->latest = 0;
    tracker->latestValid = ZEL_FALSE;
    tracker->earliestValid = ZEL_FALSE;
    return tracker;
}

ZelNackTracker *ZelNackTrackerConstructCopy(ZelNackTracker *tracker, const ZelNackTracker *source)
{
    ZelUint32 *states = AllocateStates(source->allocator, source->size);
    if (!states)
        return nullptr;
    memcpy(states, source->states, source->size * sizeof(ZelUint32));
    *tracker = *source;
    tracker->states = states;
    return tracker;
}

ZelNackTracker *ZelNackTrackerAssign(ZelNackTracker *tracker, const ZelNackTracker *source)
{
    if (tracker == source)
        return tracker;
    ZelUint32 *states = AllocateStates(tracker->allocator, source->size);
    if (!states)
        return nullptr;
    memcpy(states, source->states, source->size * sizeof(ZelUint32));
    FreeStates(tracker->allocator, tracker->states, tracker->size);
    ZelAllocator *allocator = tracker->allocator;
    *tracker = *source;
    tracker->allocator = allocator;
    tracker->states = states;
    return tracker;
}

void ZelNackTrackerDestruct(ZelNackTracker *tracker)
{
    FreeStates(tracker->allocator, tracker->states, tracker->size);
    tracker->states = nullptr;
}

void ZelNackTrackerReset(ZelNackTracker *tracker)
{
    memset(tracker->states, 0, tracker->size * sizeof(ZelUint32));
    tracker->needed = 0;
    tracker->received = 0;
    tracker->nacksSent = 0;
    tracker->latestValid = ZEL_FALSE;
    tracker->earliestValid = ZEL_FALSE;
}

static void EmptySlot(ZelNackTracker *t, ZelUint16 sequence)
{
    ZelUint32 *slot = Slot(t, sequence);
    if (*slot == ZEL_NACK_NEEDED || *slot == ZEL_NACK_SENT)
        t->needed--;
    else if (*slot == ZEL_NACK_RECEIVED)
        t->received--;
    *slot = ZEL_NACK_UNKNOWN;
}

// Slides the window so that it starts at newStart; a start past latest (the
// new number is a whole window ahead) starts over. The caller then sets
// latest.
static void MoveWindow(ZelNackTracker *t, ZelUint16 newStart)
{
    if (!t->latestValid)
        return;
    ZelUint16 start = WindowStart(t);
    if (!Newer(newStart, start))
        return;
    if (Newer(newStart, t->latest))
    {
        ZelNackTrackerReset(t);
        return;
    }
    for (ZelUint16 s = start; s != newStart; s++)
        EmptySlot(t, s);
}

static void Advance(ZelNackTracker *t, ZelUint16 sequence)
{
    if (!t->latestValid || Newer(sequence, t->latest))
    {
        MoveWindow(t, (ZelUint16)(sequence - t->size + 1));
        t->latest = sequence;
        t->latestValid = ZEL_TRUE;
    }
}

ZelBool ZelNackTrackerResize(ZelNackTracker *tracker, ZelUint32 size)
{
    if (size == tracker->size)
        return ZEL_TRUE;
    if (size == 0 || size > ZEL_NACK_TRACKER_MAX_SIZE)
        return ZEL_FALSE;
    ZelUint32 *states = AllocateStates(tracker->allocator, size);
    if (!states)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtpNackLogCategory, "Unable to resize NACK window to %u slots",
                       size);
        return ZEL_FALSE;
    }
    if (!tracker->latestValid)
    {
        tracker->needed = 0;
        tracker->received = 0;
        tracker->earliestValid = ZEL_FALSE;
    }
    else
    {
        // The most recent min(old, new) numbers keep their states; the rest
        // is forgotten and the counts follow what was kept.
        ZelUint32 kept = size < tracker->size ? size : tracker->size;
        ZelUint32 needed = 0, received = 0;
        ZelBool found = ZEL_FALSE;
        ZelUint16 earliest = 0;
        for (ZelUint32 k = 0; k < kept; k++)
        {
            ZelUint16 s = (ZelUint16)(tracker->latest - k);
            ZelUint32 state = tracker->states[s % tracker->size];
            states[s % size] = state;
            if (state == ZEL_NACK_RECEIVED)
            {
                received++;
                earliest = s;
                found = ZEL_TRUE;
            }
            else if (state == ZEL_NACK_NEEDED || state == ZEL_NACK_SENT)
                needed++;
        }
        tracker->needed = needed;
        tracker->received = received;
        tracker->earliest = earliest;
        tracker->earliestValid = found;
    }
    FreeStates(tracker->allocator, tracker->states, tracker->size);
    tracker->states = states;
    tracker->size = size;
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerPacketReceived(ZelNackTracker *tracker, ZelUint16 sequence)
{
    if (BeforeWindow(tracker, sequence))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)", (void *)tracker,
                       (int)sequence, (int)tracker->latest);
        return ZEL_FALSE;
    }
    if (!tracker->earliestValid || Older(sequence, tracker->earliest))
        tracker->earliest = sequence;
    if (InRange(tracker, sequence))
    {
        ZelUint32 *slot = Slot(tracker, sequence);
        if (*slot == ZEL_NACK_RECEIVED)
            return ZEL_TRUE;
        if (*slot == ZEL_NACK_UNKNOWN)
        {
            // An old packet never asked for: counted, without a log line.
            *slot = ZEL_NACK_RECEIVED;
            tracker->received++;
            tracker->earliestValid = ZEL_TRUE;
            return ZEL_TRUE;
        }
    }
    else
    {
        Advance(tracker, sequence);
        if (Newer(tracker->earliest, tracker->latest) ||
            (ZelUint16)(tracker->latest - tracker->earliest) >= tracker->size)
            tracker->earliest = WindowStart(tracker);
    }
    ZelUint32 *slot = Slot(tracker, sequence);
    if (*slot == ZEL_NACK_NEEDED || *slot == ZEL_NACK_SENT)
        tracker->needed--;
    *slot = ZEL_NACK_RECEIVED;
    tracker->received++;
    tracker->earliestValid = ZEL_TRUE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                   "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%" PRIu32
                   ", needed=%" PRIu32,
                   (void *)tracker, (int)sequence, (int)tracker->earliest, (int)tracker->latest, tracker->received,
                   tracker->needed);
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerSendNack(ZelNackTracker *tracker, ZelUint16 sequence)
{
    if (BeforeWindow(tracker, sequence))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)", (void *)tracker,
                       (int)sequence, (int)tracker->latest);
        return ZEL_FALSE;
    }
    if (InRange(tracker, sequence))
    {
        ZelUint32 state = *Slot(tracker, sequence);
        if (state == ZEL_NACK_RECEIVED)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory, "Packet was already received, s=%p, seq=%d",
                           (void *)tracker, (int)sequence);
            return ZEL_TRUE;
        }
        if (state == ZEL_NACK_NEEDED || state == ZEL_NACK_SENT)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                           "Packet was already being NACKed, s=%p, seq=%d", (void *)tracker, (int)sequence);
            return ZEL_TRUE;
        }
    }
    else
        Advance(tracker, sequence);
    *Slot(tracker, sequence) = ZEL_NACK_NEEDED;
    tracker->needed++;
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerIsNackPending(const ZelNackTracker *tracker, ZelUint16 sequence)
{
    if (!InRange(tracker, sequence))
        return ZEL_FALSE;
    ZelUint32 state = *Slot(tracker, sequence);
    return state == ZEL_NACK_NEEDED || state == ZEL_NACK_SENT;
}

ZelBool ZelNackTrackerClearNack(ZelNackTracker *tracker, ZelUint16 sequence)
{
    if (!tracker->latestValid)
        return ZEL_TRUE;
    if (!InRange(tracker, sequence))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)", (void *)tracker,
                       (int)sequence, (int)tracker->latest);
        return ZEL_TRUE;
    }
    ZelUint32 *slot = Slot(tracker, sequence);
    if (*slot == ZEL_NACK_NEEDED || *slot == ZEL_NACK_SENT)
    {
        // Unknown, not received: the packet may still arrive and count.
        *slot = ZEL_NACK_UNKNOWN;
        tracker->needed--;
    }
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerClearNacks(ZelNackTracker *tracker, ZelUint16 first, ZelUint16 end)
{
    if (!tracker->latestValid)
        return ZEL_TRUE;
    ZelUint16 start = WindowStart(tracker);
    if (Older(end, start))
        return ZEL_TRUE;
    if (Older(first, start))
        first = start;
    if (Newer(end, tracker->latest))
        end = tracker->latest;
    if (!Older(first, end))
        return ZEL_TRUE;
    for (ZelUint16 s = first; s != end; s++)
        if (!ZelNackTrackerClearNack(tracker, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerClearNacksBefore(ZelNackTracker *tracker, ZelUint16 end)
{
    if (!tracker->latestValid)
        return ZEL_TRUE;
    if (Newer(end, tracker->latest))
        end = tracker->latest;
    ZelUint16 start = WindowStart(tracker);
    if (!Older(start, end))
        return ZEL_TRUE;
    for (ZelUint16 s = start; s != end; s++)
        if (!ZelNackTrackerClearNack(tracker, s))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool EmitGroup(ZelRtcpSubpacket *nack, ZelUint16 pid, ZelUint16 blp, ZelRtcpPacket *packet)
{
    if (!ZelRtcpRtpfbNackSetPid(&nack->nack, pid) || !ZelRtcpRtpfbNackSetBlp(&nack->nack, blp) ||
        !ZelRtcpPacketAppendSubpacket(packet, nack))
        return ZEL_FALSE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                   "Inserted NACK feedback packet: sender %" PRIu32 " source %" PRIu32 " seq %d subsequent 0x%04x.",
                   nack->nack.senderSsrc, nack->nack.mediaSsrc, (int)pid, (unsigned)blp);
    return ZEL_TRUE;
}

ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker *tracker, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                        ZelRtcpPacket *packet)
{
    if (!tracker->latestValid || tracker->needed == 0)
        return ZEL_TRUE;
    ZelRtcpSubpacket nack;
    ZelRtcpRtpfbNackConstruct(&nack.nack, senderSsrc, mediaSsrc, 0, 0, tracker->allocator);
    ZelUint32 remaining = tracker->needed;
    ZelBool open = ZEL_FALSE;
    ZelUint16 pid = 0, blp = 0;
    ZelBool ok = ZEL_TRUE;
    ZelUint16 s = WindowStart(tracker);
    for (ZelUint32 k = 0; k < tracker->size && remaining > 0; k++, s++)
    {
        ZelUint32 *slot = Slot(tracker, s);
        if (*slot == ZEL_NACK_NEEDED)
        {
            *slot = ZEL_NACK_SENT;
            tracker->nacksSent++;
        }
        else if (*slot != ZEL_NACK_SENT)
            continue;
        remaining--;
        ZelUint16 distance = (ZelUint16)(s - pid);
        if (open && distance <= 16)
            blp = (ZelUint16)(blp | (1u << (distance - 1)));
        else
        {
            if (open && !(ok = EmitGroup(&nack, pid, blp, packet)))
                break;
            open = ZEL_TRUE;
            pid = s;
            blp = 0;
        }
    }
    if (ok && open)
        ok = EmitGroup(&nack, pid, blp, packet);
    ZelRtcpSubpacketDestruct(&nack);
    return ok;
}

ZelUint32 ZelNackTrackerGetLossFraction(const ZelNackTracker *tracker)
{
    if (!tracker->earliestValid)
        return 0;
    ZelInt64 expected = (ZelInt64)(ZelUint16)(tracker->latest - tracker->earliest) + 1;
    ZelInt64 lost = expected - (ZelInt64)tracker->received;
    // More received than the span expects (duplicates counted before the
    // window moved, or a reset) is no loss, not total loss.
    if (lost <= 0)
        return 0;
    ZelUint64 fraction = ((ZelUint64)lost << 32) / (ZelUint64)expected;
    return fraction > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)fraction;
}
