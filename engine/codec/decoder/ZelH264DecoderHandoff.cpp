#include "ZelH264DecoderHandoff.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <chrono>

#include "ZelH264DecoderAllocate.h"
#include "ZelH264DecoderAtomic.h"

namespace {

// Macroblocks read ahead of their reconstruction (about 1.8 KB each): a
// CABAC slice's reading is mostly as slow as its reconstruction or slower,
// so the queue is mostly near empty; where the reconstruction is slower,
// this lets the reading end a few rows ahead and its thread go on to
// filter rows.
const ZelUint32 kQueueCapacity = 256;
// A full queue waits for this much room before the reader goes on.
const ZelUint32 kQueueRoom = kQueueCapacity / 4;
// The taker publishes its progress at most this many macroblocks apart.
const ZelUint32 kPublish = 16;
// The other side is mostly a macroblock or two away; past this it sleeps.
const std::chrono::microseconds kTakeSpin(50);
const std::chrono::microseconds kTakePause(5);
const ZelUint32 kNoRoomWanted = 0xFFFFFFFFu;

inline void HandoffWake(ZelH264HandoffWaiter *w)
{
    if (ZelH264LoadSeqCst(&w->sleeping) != 0 && std::atomic_ref<ZelUint32>(w->sleeping).exchange(0) != 0)
        ZelSemaphoreRelease(&w->sem);
}

// Spins, then sleeps until a Wake finds ready() true. One thread waits on
// a waiter at a time; each release of its semaphore is taken once.
template <typename Ready>
void HandoffWaitFor(ZelH264HandoffWaiter *w, Ready ready)
{
    if (ZelH264SpinUntil(ready, kTakeSpin, kTakePause))
        return;
    for (;;)
    {
        ZelH264StoreSeqCst(&w->sleeping, 1u);
        if (ready())
        {
            // A waker that took the mark has released, or will release,
            // the semaphore once: that count is taken here.
            if (std::atomic_ref<ZelUint32>(w->sleeping).exchange(0) == 0)
                ZelSemaphoreWait(&w->sem);
            return;
        }
        ZelSemaphoreWait(&w->sem);
        if (ready())
            return;
    }
}

// The parts of a macroblock's syntax its reconstruction reads: the fields
// around the levels, and the levels of the blocks its kind and
// coded_block_pattern code (a reader leaves the others as they were).
void CopyQueuedSyntax(ZelH264MbSyntax *to, const ZelH264MbSyntax *from)
{
    memcpy(to, from, offsetof(ZelH264MbSyntax, lumaDc));
    memcpy(&to->baseIntra, &from->baseIntra, sizeof *to - offsetof(ZelH264MbSyntax, baseIntra));
    if (from->kind == ZEL_H264_DEC_MB_PSKIP)
        return;
    if (from->kind == ZEL_H264_DEC_MB_IPCM)
    {
        memcpy(to->pcm, from->pcm, sizeof to->pcm);
        return;
    }
    if (from->kind == ZEL_H264_DEC_MB_I16X16)
        memcpy(to->lumaDc, from->lumaDc, sizeof to->lumaDc);
    const ZelUint32 cbpLuma = from->cbp & 15u, cbpChroma = from->cbp >> 4;
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        if (!(cbpLuma & (1u << b8)))
            continue;
        memcpy(to->luma[4 * b8], from->luma[4 * b8], 4 * sizeof to->luma[0]);
        if (from->transform8x8)
            memcpy(to->luma8x8[b8], from->luma8x8[b8], sizeof to->luma8x8[0]);
    }
    if (cbpChroma != 0)
        memcpy(to->chromaDc, from->chromaDc, sizeof to->chromaDc);
    if (cbpChroma == 2)
        memcpy(to->chromaAc, from->chromaAc, sizeof to->chromaAc);
}

// The taker's progress, and the reader woken when it waits for that much
// room.
void Publish(ZelH264SliceHandoff *h, ZelUint32 reconstructed)
{
    ZelH264StoreSeqCst(&h->reconstructed, reconstructed);
    if (reconstructed >= ZelH264LoadSeqCst(&h->roomAt))
        HandoffWake(&h->reader);
}

}  // namespace

ZelBool ZelH264SliceHandoffConstruct(ZelH264SliceHandoff *handoff, ZelAllocator *allocator)
{
    memset(handoff, 0, sizeof *handoff);
    handoff->allocator = allocator;
    handoff->roomAt = kNoRoomWanted;
    if (ZelSemaphoreConstruct(&handoff->reader.sem, 0) == nullptr)
        return ZEL_FALSE;
    if (ZelSemaphoreConstruct(&handoff->taker.sem, 0) == nullptr)
    {
        ZelSemaphoreDestruct(&handoff->reader.sem);
        return ZEL_FALSE;
    }
    handoff->made = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelH264SliceHandoffDestruct(ZelH264SliceHandoff *handoff)
{
    ZelH264DecFree(handoff->allocator, handoff->slots, handoff->capacity);
    ZelH264DecFree(handoff->allocator, handoff->addresses, handoff->capacity);
    handoff->capacity = 0;
    if (handoff->made)
    {
        ZelSemaphoreDestruct(&handoff->reader.sem);
        ZelSemaphoreDestruct(&handoff->taker.sem);
    }
    handoff->made = ZEL_FALSE;
}

void ZelH264SliceHandoffOpen(ZelH264SliceHandoff *handoff, ZelH264DecPictureState *state, ZelInt32 sliceNumber)
{
    handoff->state = state;
    handoff->sliceNumber = sliceNumber;
    handoff->queueing = ZEL_FALSE;
    handoff->inlineMbs = 0;
    handoff->readResult = ZEL_H264_OK;
    handoff->readMbs = 0;
    handoff->reconstructedSeen = 0;
    handoff->failedAt = 0;
    ZelH264StoreSeqCst(&handoff->queued, 0u);
    ZelH264StoreSeqCst(&handoff->reconstructed, 0u);
    ZelH264StoreSeqCst(&handoff->roomAt, kNoRoomWanted);
    ZelH264StoreSeqCst(&handoff->readEnded, 0u);
    ZelH264StoreSeqCst(&handoff->failure, 0u);
    ZelH264StoreSeqCst(&handoff->done, 0u);
    ZelH264StoreSeqCst(&handoff->phase, handoff->made ? ZEL_H264_HANDOFF_OPEN : ZEL_H264_HANDOFF_IDLE);
}

ZelUint32 ZelH264SliceHandoffOnMb(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    ZelH264SliceHandoff *h = static_cast<ZelH264SliceHandoff *>(opaque);
    if (!h->queueing)
    {
        // Acquire: the taker made the queue before it asked.
        if (ZelH264LoadAcquire(&h->phase) != ZEL_H264_HANDOFF_REQUESTED)
        {
            h->inlineMbs++;
            return ZelH264DecodeMbInRows(h->state, mbAddr, mb);
        }
        h->queueing = ZEL_TRUE;
        ZelH264StoreSeqCst(&h->phase, ZEL_H264_HANDOFF_HANDED);
        HandoffWake(&h->taker);
    }
    ZelUint32 failure = ZelH264LoadAcquire(&h->failure);
    if (failure != 0)
        return failure;
    const ZelUint32 n = h->queued;
    if (n - h->reconstructedSeen >= h->capacity)
        h->reconstructedSeen = ZelH264LoadAcquire(&h->reconstructed);
    if (n - h->reconstructedSeen >= h->capacity)
    {
        const ZelUint32 target = n - h->capacity + kQueueRoom;
        ZelH264StoreSeqCst(&h->roomAt, target);
        HandoffWaitFor(&h->reader,
                       [&]() { return ZelH264LoadSeqCst(&h->reconstructed) >= target || ZelH264LoadSeqCst(&h->failure) != 0; });
        ZelH264StoreSeqCst(&h->roomAt, kNoRoomWanted);
        h->reconstructedSeen = ZelH264LoadAcquire(&h->reconstructed);
        failure = ZelH264LoadAcquire(&h->failure);
        if (failure != 0)
            return failure;
    }
    const ZelUint32 slot = n % h->capacity;
    CopyQueuedSyntax(&h->slots[slot], mb);
    h->addresses[slot] = mbAddr;
    ZelH264StoreSeqCst(&h->queued, n + 1);
    HandoffWake(&h->taker);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264SliceHandoffReadEnds(ZelH264SliceHandoff *handoff, ZelUint32 result, ZelUint32 mbs)
{
    if (!handoff->queueing)
    {
        if (std::atomic_ref<ZelUint32>(handoff->phase).exchange(ZEL_H264_HANDOFF_CLOSED) !=
            ZEL_H264_HANDOFF_REQUESTED)
            return ZEL_H264_HANDOFF_READ_HERE;
        // The taker may not have looked yet: were the context given to the
        // next slice first, it would find that slice open and wait on it,
        // and a second taker could be handed the same slice.
        HandoffWake(&handoff->taker);
        return ZEL_H264_HANDOFF_READ_ASKED;
    }
    handoff->readResult = result;
    handoff->readMbs = mbs;
    ZelH264StoreSeqCst(&handoff->readEnded, 1u);
    HandoffWake(&handoff->taker);
    return ZEL_H264_HANDOFF_READ_TAKEN;
}

ZelBool ZelH264SliceHandoffAvailable(const ZelH264SliceHandoff *handoff)
{
    return ZelH264LoadSeqCst(&handoff->phase) == ZEL_H264_HANDOFF_OPEN ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264SliceHandoffRequest(ZelH264SliceHandoff *handoff)
{
    if (handoff->slots == nullptr)
    {
        handoff->slots = ZelH264DecAllocate<ZelH264MbSyntax>(handoff->allocator, kQueueCapacity);
        handoff->addresses = ZelH264DecAllocate<ZelUint32>(handoff->allocator, kQueueCapacity);
        if (handoff->slots == nullptr || handoff->addresses == nullptr)
        {
            ZelH264DecFree(handoff->allocator, handoff->slots, kQueueCapacity);
            ZelH264DecFree(handoff->allocator, handoff->addresses, kQueueCapacity);
            return ZEL_FALSE;
        }
        handoff->capacity = kQueueCapacity;
    }
    ZelUint32 expected = ZEL_H264_HANDOFF_OPEN;
    return std::atomic_ref<ZelUint32>(handoff->phase).compare_exchange_strong(expected, ZEL_H264_HANDOFF_REQUESTED)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelH264SliceHandoffTake(ZelH264SliceHandoff *h, ZelUint32 (*idle)(void *opaque), void *opaque)
{
    HandoffWaitFor(&h->taker, [&]() {
        const ZelUint32 p = ZelH264LoadSeqCst(&h->phase);
        return p == ZEL_H264_HANDOFF_HANDED || p == ZEL_H264_HANDOFF_CLOSED;
    });
    if (ZelH264LoadSeqCst(&h->phase) != ZEL_H264_HANDOFF_HANDED)
        return ZEL_FALSE;
    ZelUint32 c = 0;
    for (;;)
    {
        const ZelUint32 n = ZelH264LoadAcquire(&h->queued);
        for (; c < n; c++)
        {
            const ZelUint32 slot = c % h->capacity;
            const ZelUint32 r = ZelH264DecodeMbInRows(h->state, h->addresses[slot], &h->slots[slot]);
            if (r != ZEL_H264_OK)
            {
                h->failedAt = c;
                ZelH264StoreSeqCst(&h->failure, r);
                HandoffWake(&h->reader);
                HandoffWaitFor(&h->taker, [&]() { return ZelH264LoadSeqCst(&h->readEnded) != 0; });
                return ZEL_TRUE;
            }
            if ((c + 1) % kPublish == 0)
                Publish(h, c + 1);
        }
        Publish(h, c);
        if (ZelH264LoadAcquire(&h->readEnded) != 0 && ZelH264LoadAcquire(&h->queued) == c)
            return ZEL_TRUE;
        if (idle != nullptr && idle(opaque) != 0)
            continue;
        HandoffWaitFor(&h->taker, [&]() { return ZelH264LoadSeqCst(&h->queued) != c || ZelH264LoadSeqCst(&h->readEnded) != 0; });
    }
}

void ZelH264SliceHandoffResult(const ZelH264SliceHandoff *handoff, ZelUint32 *result, ZelUint32 *mbs)
{
    const ZelUint32 failure = ZelH264LoadSeqCst(&handoff->failure);
    if (failure != 0)
    {
        *result = failure;
        *mbs = handoff->inlineMbs + handoff->failedAt + 1;
        return;
    }
    *result = handoff->readResult;
    *mbs = handoff->readMbs;
}

void ZelH264SliceHandoffRelease(ZelH264SliceHandoff *handoff)
{
    ZelH264StoreSeqCst(&handoff->done, 1u);
    HandoffWake(&handoff->reader);
}

ZelBool ZelH264SliceHandoffDone(const ZelH264SliceHandoff *handoff)
{
    return ZelH264LoadSeqCst(&handoff->done) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264SliceHandoffWaitDone(ZelH264SliceHandoff *handoff)
{
    HandoffWaitFor(&handoff->reader, [&]() { return ZelH264LoadSeqCst(&handoff->done) != 0; });
}
