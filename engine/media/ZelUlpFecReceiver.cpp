// Window rules. Sequence numbers compare in 16-bit serial arithmetic. The
// window is the size newest numbers up to latestSeqSeen. A number after the
// window moves its end forward and empties the slots it passes over; a number
// inside it uses its slot; a number before it has no slot and is ignored, so
// a stray old packet can neither pull the window back nor wipe the packets
// (and the FEC packets waiting for them) that it holds. Before the first
// placement there is no window to be before: the first number sets it.
#include "ZelUlpFecReceiver.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"

static ZelBool ZelUlpFecSeqAfter(ZelUint16 a, ZelUint16 b)
{
    ZelUint16 d = (ZelUint16)(a - b);
    return d != 0 && d < 0x8000u ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool ZelUlpFecReceiverInWindow(const ZelUlpFecReceiver *r, ZelUint16 n)
{
    return r->sawSomething && (ZelUint32)(ZelUint16)(r->latestSeqSeen - n) < r->windowSize ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool ZelUlpFecReceiverBeforeWindow(const ZelUlpFecReceiver *r, ZelUint16 n)
{
    return r->sawSomething && !ZelUlpFecReceiverInWindow(r, n) && !ZelUlpFecSeqAfter(n, r->latestSeqSeen)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

static ZelUint16 ZelUlpFecReceiverWindowStart(const ZelUlpFecReceiver *r)
{
    return (ZelUint16)(r->latestSeqSeen - r->windowSize + 1u);
}

static ZelUlpFecReceiverSlot *ZelUlpFecReceiverSlotOf(const ZelUlpFecReceiver *r, ZelUint16 n)
{
    return &r->window[n % r->windowSize];
}

static void ZelUlpFecReceiverSlotConstruct(ZelUlpFecReceiverSlot *slot, ZelAllocator *allocator)
{
    slot->received = ZEL_FALSE;
    ZelDataBufferConstruct(&slot->payload, 0, allocator);
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&slot->waiting, allocator);
}

static void ZelUlpFecReceiverSlotEmpty(ZelUlpFecReceiverSlot *slot)
{
    if (slot->received)
        ZelRtpHeaderDestruct(&slot->header);
    slot->received = ZEL_FALSE;
    ZelDataBufferDestruct(&slot->payload);
    ZelVectorClear(ZelUlpFecPacketPtr)(&slot->waiting);
}

static void ZelUlpFecReceiverSlotDestruct(ZelUlpFecReceiverSlot *slot)
{
    ZelUlpFecReceiverSlotEmpty(slot);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&slot->waiting);
}

static ZelBool ZelUlpFecReceiverSlotHolds(const ZelUlpFecReceiverSlot *slot, ZelUint16 n)
{
    return slot->received && slot->header.sequenceNumber == n ? ZEL_TRUE : ZEL_FALSE;
}

static ZelUlpFecReceiverSlot *ZelUlpFecReceiverAllocateSlots(ZelUint32 count, ZelAllocator *allocator)
{
    if (count == 0)
        return NULL;
    if (count > 0xFFFFFFFFu / (ZelUint32)sizeof(ZelUlpFecReceiverSlot))
        return NULL;
    ZelUlpFecReceiverSlot *slots =
        (ZelUlpFecReceiverSlot *)ZelAllocatorAllocate(allocator, count * (ZelUint32)sizeof(ZelUlpFecReceiverSlot));
    if (slots == NULL)
        return NULL;
    for (ZelUint32 i = 0; i < count; ++i)
        ZelUlpFecReceiverSlotConstruct(&slots[i], allocator);
    return slots;
}

static void ZelUlpFecReceiverFreeSlots(ZelUlpFecReceiverSlot *slots, ZelUint32 count, ZelAllocator *allocator)
{
    if (slots == NULL)
        return;
    for (ZelUint32 i = 0; i < count; ++i)
        ZelUlpFecReceiverSlotDestruct(&slots[i]);
    ZelAllocatorDeallocate(allocator, slots, count * (ZelUint32)sizeof(ZelUlpFecReceiverSlot));
}

// The slot of n after placing it, or null when there is none (no window, or
// n lies before it).
static ZelUlpFecReceiverSlot *ZelUlpFecReceiverPlace(ZelUlpFecReceiver *r, ZelUint16 n)
{
    if (r->windowSize == 0)
        return NULL;
    if (r->sawSomething)
    {
        if (ZelUlpFecReceiverInWindow(r, n))
            return ZelUlpFecReceiverSlotOf(r, n);
        if (!ZelUlpFecSeqAfter(n, r->latestSeqSeen))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                           "ULP FEC receiver %p (media ssrc %lu): ignoring seq %u before the window (%u - %u)",
                           (void *)r, (unsigned long)r->mediaSsrc, (unsigned)n,
                           (unsigned)ZelUlpFecReceiverWindowStart(r), (unsigned)r->latestSeqSeen);
            return NULL;
        }
        ZelUint32 passed = (ZelUint16)(n - r->latestSeqSeen);
        if (passed > r->windowSize)
            passed = r->windowSize;
        for (ZelUint32 k = 0; k < passed; ++k)
            ZelUlpFecReceiverSlotEmpty(ZelUlpFecReceiverSlotOf(r, (ZelUint16)(n - k)));
    }
    r->latestSeqSeen = n;
    r->sawSomething = ZEL_TRUE;
    return ZelUlpFecReceiverSlotOf(r, n);
}

ZelUlpFecReceiver *ZelUlpFecReceiverConstruct(ZelUlpFecReceiver *receiver, ZelUint32 mediaSsrc,
                                              ZelUint32 windowSize, ZelUlpFecReceiverCallback callback,
                                              void *userData, ZelAllocator *allocator)
{
    receiver->window = ZelUlpFecReceiverAllocateSlots(windowSize, allocator);
    if (windowSize != 0 && receiver->window == NULL)
        return NULL;
    receiver->windowSize = windowSize;
    receiver->sawSomething = ZEL_FALSE;
    receiver->latestSeqSeen = 0;
    receiver->mediaSsrc = mediaSsrc;
    receiver->callback = callback;
    receiver->userData = userData;
    receiver->recoveredCount = 0;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&receiver->held, allocator);
    receiver->droppedFecCount = 0;
    receiver->allocator = allocator;
    return receiver;
}

void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver *receiver)
{
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&receiver->held);
    ZelUlpFecReceiverFreeSlots(receiver->window, receiver->windowSize, receiver->allocator);
    receiver->window = NULL;
    receiver->windowSize = 0;
}

void ZelUlpFecReceiverReset(ZelUlpFecReceiver *receiver)
{
    for (ZelUint32 i = 0; i < receiver->windowSize; ++i)
        ZelUlpFecReceiverSlotEmpty(&receiver->window[i]);
    ZelVectorClear(ZelUlpFecPacketPtr)(&receiver->held);
    receiver->sawSomething = ZEL_FALSE;
    receiver->recoveredCount = 0;
    receiver->droppedFecCount = 0;
}

// Makes room for one more waiting FEC packet. The held list keeps a
// reference to each FEC packet it was given; one that only the list still
// holds was used or left the window and goes without counting. While the
// rest fill the window's count, the oldest leaves every slot it waits in and
// is counted as dropped.
static void ZelUlpFecReceiverMakeRoom(ZelUlpFecReceiver *r)
{
    for (ZelUlpFecPacketPtr *it = r->held.begin; it != r->held.end;)
    {
        if (it->count->strong == 1)
            it = ZelVectorErase(ZelUlpFecPacketPtr)(&r->held, it);
        else
            ++it;
    }
    while (r->held.begin != r->held.end && (ZelUint32)(r->held.end - r->held.begin) >= r->windowSize)
    {
        ZelUlpFecPacket *oldest = ZelUlpFecPacketPtrGet(r->held.begin);
        for (ZelUint32 offset = 0; offset < ZEL_ULP_FEC_MAX_PROTECTED; ++offset)
        {
            ZelUint16 n = (ZelUint16)(oldest->snBase + offset);
            if (!ZelUlpFecPacketProtects(oldest, n))
                continue;
            ZelVector_ZelUlpFecPacketPtr *waiting = &ZelUlpFecReceiverSlotOf(r, n)->waiting;
            for (ZelUlpFecPacketPtr *it = waiting->begin; it != waiting->end;)
            {
                if (ZelUlpFecPacketPtrGet(it) == oldest)
                    it = ZelVectorErase(ZelUlpFecPacketPtr)(waiting, it);
                else
                    ++it;
            }
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                       "ULP FEC receiver %p (media ssrc %lu): dropping the oldest waiting FEC packet (seqs %u - %u), "
                       "%lu waiting",
                       (void *)r, (unsigned long)r->mediaSsrc, (unsigned)ZelUlpFecPacketGetFirstSeq(oldest),
                       (unsigned)ZelUlpFecPacketGetLastSeq(oldest), (unsigned long)(r->held.end - r->held.begin));
        ZelVectorErase(ZelUlpFecPacketPtr)(&r->held, r->held.begin);
        ++r->droppedFecCount;
    }
}

static void ProcessRecoveredPacket(ZelUlpFecReceiver *r, ZelUlpFecPacket *fec);

ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver *receiver, const ZelRtpHeader *header,
                                             const ZelDataBuffer *payload)
{
    ZelUint16 seq = header->sequenceNumber;
    ZelUlpFecReceiverSlot *slot = ZelUlpFecReceiverPlace(receiver, seq);
    if (slot == NULL)
        return ZEL_TRUE;
    if (header->ssrc != receiver->mediaSsrc)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelFecLogCategory,
                       "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu", (void *)receiver,
                       (unsigned long)receiver->mediaSsrc, (unsigned)seq, (unsigned long)header->ssrc);
    if (ZelUlpFecReceiverSlotHolds(slot, seq))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                       "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u", (void *)receiver,
                       (unsigned long)receiver->mediaSsrc, (unsigned)seq);
        return ZEL_TRUE;
    }
    // Inside the window a slot only ever holds its own number; a packet of
    // another number in it would be stale. The waiting FEC packets are this
    // number's and stay.
    if (slot->received)
    {
        ZelRtpHeaderDestruct(&slot->header);
        ZelDataBufferDestruct(&slot->payload);
        slot->received = ZEL_FALSE;
    }
    if (ZelRtpHeaderConstructCopy(&slot->header, header) == NULL)
        return ZEL_FALSE;
    ZelDataBufferAssign(&slot->payload, payload);
    slot->received = ZEL_TRUE;

    // The waiting list is taken before any recovery runs: recovery re-enters
    // this function for other slots, and the references taken here keep the
    // FEC packets alive until the loop is done.
    ZelVector_ZelUlpFecPacketPtr waiting = slot->waiting;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&slot->waiting, receiver->allocator);
    for (ZelUlpFecPacketPtr *it = waiting.begin; it != waiting.end; ++it)
    {
        ZelUlpFecPacket *fec = ZelUlpFecPacketPtrGet(it);
        if (ZelUlpFecPacketSubtractMediaPacket(fec, header, payload))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFecLogCategory,
                           "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
                           (void *)receiver, (unsigned long)receiver->mediaSsrc, (unsigned)seq);
            if (ZelUlpFecPacketIsRecoverable(fec))
                ProcessRecoveredPacket(receiver, fec);
        }
        else
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFecLogCategory,
                           "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                           (void *)receiver, (unsigned long)receiver->mediaSsrc, (unsigned)seq);
        }
    }
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&waiting);
    return ZEL_TRUE;
}

static void ProcessRecoveredPacket(ZelUlpFecReceiver *r, ZelUlpFecPacket *fec)
{
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, r->allocator);
    if (!ZelUlpFecPacketRecover(fec, r->mediaSsrc, &header, &payload))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelFecLogCategory,
                       "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)",
                       (unsigned)ZelUlpFecPacketGetFirstSeq(fec), (void *)r, (unsigned long)r->mediaSsrc);
        ZelDataBufferDestruct(&payload);
        return;
    }
    ZelUint16 seq = header.sequenceNumber;
    ZelUlpFecReceiverSlot *slot = ZelUlpFecReceiverPlace(r, seq);
    // Two FEC packets waiting on the same pair of packets: when the first
    // rebuilds one of them, the second is left with the other, which may be
    // the packet whose arrival started it all. It is held already and must
    // not reach the owner twice.
    if (slot != NULL && ZelUlpFecReceiverSlotHolds(slot, seq))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFecLogCategory,
                       "ULP FEC receiver %p (media ssrc %lu): packet %u rebuilt again, already held", (void *)r,
                       (unsigned long)r->mediaSsrc, (unsigned)seq);
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&payload);
        return;
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                   "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).", (unsigned)seq,
                   (void *)r, (unsigned long)r->mediaSsrc);
    if (slot != NULL)
    {
        for (ZelUlpFecPacketPtr *it = slot->waiting.begin; it != slot->waiting.end;)
        {
            if (ZelUlpFecPacketPtrGet(it) == fec)
                it = ZelVectorErase(ZelUlpFecPacketPtr)(&slot->waiting, it);
            else
                ++it;
        }
    }
    ++r->recoveredCount;
    if (r->callback != NULL)
        (void)r->callback(r, r->userData, &header, &payload);
    ZelUlpFecReceiverMediaPacketReceived(r, &header, &payload);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
}

ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver *receiver, const ZelDataBuffer *payload)
{
    ZelUlpFecReceiver *r = receiver;
    if (r->windowSize == 0)
        return ZEL_FALSE;
    ZelUlpFecPacket *fec = (ZelUlpFecPacket *)ZelAllocatorAllocate(r->allocator, (ZelUint32)sizeof(ZelUlpFecPacket));
    if (fec == NULL || ZelUlpFecPacketConstructFromPayload(fec, payload) == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFecLogCategory,
                       "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)", (void *)r,
                       (unsigned long)r->mediaSsrc);
        if (fec != NULL)
            ZelAllocatorDeallocate(r->allocator, fec, (ZelUint32)sizeof(ZelUlpFecPacket));
        return ZEL_FALSE;
    }
    // The packet is freed with the receiver's allocator whatever its payload's
    // block came from.
    ZelBool result = ZEL_TRUE;
    ZelBool tooOld;
    ZelUint16 first = ZelUlpFecPacketGetFirstSeq(fec);
    ZelUint16 last = ZelUlpFecPacketGetLastSeq(fec);
    if (fec->mask == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFecLogCategory,
                       "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!", (void *)r,
                       (unsigned long)r->mediaSsrc);
        result = ZEL_FALSE;
        goto done;
    }
    // The last protected number may move the window forward; a range that
    // then still starts before the window cannot be used.
    tooOld = ZelUlpFecReceiverBeforeWindow(r, last);
    if (!tooOld)
    {
        ZelUlpFecReceiverPlace(r, last);
        tooOld = ZelUlpFecReceiverBeforeWindow(r, first);
    }
    if (tooOld)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                       "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has "
                       "earliest seq %u.",
                       (unsigned)first, (unsigned)last, (void *)r, (unsigned long)r->mediaSsrc,
                       (unsigned)ZelUlpFecReceiverWindowStart(r));
        goto done;
    }
    {
        ZelBool missing = ZEL_FALSE;
        for (ZelUint32 offset = 0; offset < ZEL_ULP_FEC_MAX_PROTECTED; ++offset)
        {
            ZelUint16 n = (ZelUint16)(fec->snBase + offset);
            if (ZelUlpFecPacketProtects(fec, n) && !ZelUlpFecReceiverSlotHolds(ZelUlpFecReceiverSlotOf(r, n), n))
                missing = ZEL_TRUE;
        }
        if (!missing)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFecLogCategory,
                           "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in "
                           "ULP FEC receiver %p (media ssrc %lu).",
                           (unsigned)first, (unsigned)last, (void *)r, (unsigned long)r->mediaSsrc);
            goto done;
        }
    }
    for (ZelUint32 offset = 0; offset < ZEL_ULP_FEC_MAX_PROTECTED; ++offset)
    {
        ZelUint16 n = (ZelUint16)(fec->snBase + offset);
        ZelUlpFecReceiverSlot *slot = ZelUlpFecReceiverSlotOf(r, n);
        if (!ZelUlpFecPacketProtects(fec, n) || !ZelUlpFecReceiverSlotHolds(slot, n))
            continue;
        if (!ZelUlpFecPacketSubtractMediaPacket(fec, &slot->header, &slot->payload))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFecLogCategory,
                           "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                           (void *)r, (unsigned long)r->mediaSsrc, (unsigned)n);
            result = ZEL_FALSE;
            goto done;
        }
    }
    if (ZelUlpFecPacketIsRecoverable(fec))
    {
        ProcessRecoveredPacket(r, fec);
        goto done;
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFecLogCategory,
                   "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any "
                   "media packets (multiple source packets lost)",
                   (void *)r, (unsigned long)r->mediaSsrc, (int)first, (int)last);
    {
        ZelUlpFecPacketPtr ref;
        if (ZelUlpFecPacketPtrConstruct(&ref, fec, ZelUlpFecPacketDestroy, r->allocator) == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelFecLogCategory,
                           "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc "
                           "%lu)",
                           (void *)r, (unsigned long)r->mediaSsrc);
            result = ZEL_FALSE;
            goto done;
        }
        ZelUlpFecReceiverMakeRoom(r);
        if (!ZelVectorPushBack(ZelUlpFecPacketPtr)(&r->held, &ref))
            result = ZEL_FALSE;
        for (ZelUint32 offset = 0; offset < ZEL_ULP_FEC_MAX_PROTECTED && result; ++offset)
        {
            ZelUint16 n = (ZelUint16)(fec->snBase + offset);
            if (ZelUlpFecPacketProtects(fec, n) &&
                !ZelVectorPushBack(ZelUlpFecPacketPtr)(&ZelUlpFecReceiverSlotOf(r, n)->waiting, &ref))
                result = ZEL_FALSE;
        }
        // The slots' references keep it; the last one to go frees it.
        ZelUlpFecPacketPtrDestruct(&ref);
        return result;
    }

done:
    ZelUlpFecPacketDestroy(fec, r->allocator);
    return result;
}

ZelBool ZelUlpFecReceiverSetFecWindow(ZelUlpFecReceiver *receiver, ZelUint32 windowSize)
{
    ZelUlpFecReceiver *r = receiver;
    ZelUint32 oldSize = r->windowSize;
    if (windowSize == oldSize)
        return ZEL_TRUE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelFecLogCategory,
                   "Resizing ULP FEC Receiver %p, old size = %lu, new size = %lu, sawSomething = %s, latestSeqSeen = %d",
                   (void *)r, (unsigned long)oldSize, (unsigned long)windowSize, r->sawSomething ? "true" : "false",
                   (int)r->latestSeqSeen);
    ZelUlpFecReceiverSlot *fresh = ZelUlpFecReceiverAllocateSlots(windowSize, r->allocator);
    if (windowSize != 0 && fresh == NULL)
        return ZEL_FALSE;
    if (windowSize != 0 && r->sawSomething)
    {
        // The newest packets move to their places n modulo the new size;
        // slots are moved as bytes (their vectors and views stay valid), and
        // the emptied old slots are reset before the old window goes.
        ZelUint32 keep = oldSize < windowSize ? oldSize : windowSize;
        for (ZelUint32 k = 0; k < keep; ++k)
        {
            ZelUint16 n = (ZelUint16)(r->latestSeqSeen - k);
            ZelUlpFecReceiverSlot *from = &r->window[n % oldSize];
            ZelUlpFecReceiverSlot *to = &fresh[n % windowSize];
            ZelUlpFecReceiverSlotDestruct(to);
            *to = *from;
            ZelUlpFecReceiverSlotConstruct(from, r->allocator);
        }
    }
    else
    {
        // Nothing placed, or no window left: the slots keep their indexes up
        // to the smaller size.
        ZelUint32 keep = oldSize < windowSize ? oldSize : windowSize;
        for (ZelUint32 i = 0; i < keep; ++i)
        {
            ZelUlpFecReceiverSlotDestruct(&fresh[i]);
            fresh[i] = r->window[i];
            ZelUlpFecReceiverSlotConstruct(&r->window[i], r->allocator);
        }
        if (windowSize == 0)
            r->sawSomething = ZEL_FALSE;
    }
    ZelUlpFecReceiverFreeSlots(r->window, oldSize, r->allocator);
    r->window = fresh;
    r->windowSize = windowSize;
    return ZEL_TRUE;
}
