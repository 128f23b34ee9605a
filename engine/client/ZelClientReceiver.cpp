/*
 * Receives the RTP packets of one remote source, decodes them and hands the frames to the
 * session's owner, keeping statistics, levels and timing on the way. A packet goes through
 * ZelClientReceiverReceivePacket, which finds or creates the decoder, restores retransmitted
 * packets and feeds the FEC receiver and the decoder. The decoder answers through the Owner
 * functions, which reach the receiver only through a counted, guarded link that can outlive it.
 * The lock covers decoder, payload types and statistics, while timeLock covers the clock mapping.
 * Owner callbacks and decoder releases run with the lock released, because they can come back into
 * the receiver.
 */
#include "ZelClientReceiver.h"

#include <cstdio>
#include <ctime>

#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelAudioLevel.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"

namespace {

// One second: ZelTime counts nanoseconds here, as the NTP conversion below shows.
const ZelTime kRateWindow = 1000000000;
// Seconds from the NTP epoch of 1900 to the Unix epoch of 1970: 70 years with 17 leap days are
// 25567 days of 86400 seconds.
const ZelInt64 kNtpUnixOffset = 2208988800LL;
// The IP and UDP headers the bit rate counts with every packet.
const ZelUint32 kWireOverhead = 28u;

// What a packet's payload type makes of it. Media is also the fallback for a type that is neither
// the known retransmission nor the known FEC type; on the secondary identifier such a packet is
// dropped.
enum PacketClass
{
    kClassMedia = 0,
    kClassFec = 1,
    kClassRtx = 2
};

// A decoder's call into its receiver, through the link: while entered the
// receiver's destruction waits; once it has begun the receiver is gone and
// the call does nothing.
class OwnerCall
{
public:
    // A decoder without an owner, or one whose receiver has stopped the guard, leaves entered_
    // false. The Owner functions then return their neutral value: null, false, zero or an infinite
    // time.
    explicit OwnerCall(ZelCodecInstanceHead *decoder)
        : link_(static_cast<ZelClientReceiverLink *>(decoder->owner)),
          entered_(link_ != nullptr && ZelRecursiveGuardEnter(&link_->guard))
    {
    }
    ~OwnerCall()
    {
        if (entered_)
            ZelRecursiveGuardLeave(&link_->guard);
    }
    // A copy would leave the guard a second time for a single entry.
    OwnerCall(const OwnerCall &) = delete;
    OwnerCall &operator=(const OwnerCall &) = delete;
    // The link's receiver pointer is not cleared when the receiver goes, so it may be followed
    // only while the guard is entered.
    ZelClientReceiver *Receiver() const { return entered_ ? link_->receiver : nullptr; }

private:
    // Has to stay declared before entered_: members are initialised in declaration order, and
    // entered_ is computed from link_.
    ZelClientReceiverLink *link_;
    ZelBool entered_;
};

void OwnerDeliverFrame(ZelCodecInstanceHead *d, const ZelMediaSample *frame)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        ZelClientReceiverProcessMedia(r, frame);
}
void OwnerFrameSkipped(ZelCodecInstanceHead *d, ZelBool interpolated)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        ZelClientReceiverFrameSkipped(r, interpolated);
}
void OwnerAddBytes(ZelCodecInstanceHead *d, ZelUint32 decoderClass, ZelUint32 bytes)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        ZelClientReceiverAddDecoderBytes(r, decoderClass, bytes);
}
// Null when the receiver is gone or its session has no pool.
void *OwnerGetThreadPool(ZelCodecInstanceHead *d)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr ? ZelClientReceiverGetThreadPool(r) : nullptr;
}
void OwnerRequestIntra(ZelCodecInstanceHead *d)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        ZelClientReceiverSendFir(r);
}
void OwnerClearIntraRequest(ZelCodecInstanceHead *d)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        ZelClientReceiverClearFir(r);
}
// False tells the decoder that no request went out, either because the session did not accept it
// or because the receiver is gone.
ZelBool OwnerPacketNeeded(ZelCodecInstanceHead *d, ZelUint16 s)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr && ZelClientReceiverSendNack(r, s);
}
ZelBool OwnerPacketNotNeeded(ZelCodecInstanceHead *d, ZelUint16 s)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr && ZelClientReceiverClearNack(r, s);
}
ZelBool OwnerIsPacketRequested(ZelCodecInstanceHead *d, ZelUint16 s)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr && ZelClientReceiverIsNackPending(r, s);
}
// An infinite time means unknown: the receiver is gone, no usable sender report has come, or there
// is no installed decoder to give a clock rate.
ZelTime OwnerGetPresentationTime(ZelCodecInstanceHead *d, ZelUint32 ts)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr ? ZelClientReceiverGetPresentationTime(r, ts) : ZEL_TIME_INFINITE;
}
// Uses the calling decoder's own clock rate, whereas the presentation time uses the rate of
// whichever decoder the receiver has installed.
ZelTime OwnerGetElapsedTime(ZelCodecInstanceHead *d, ZelUint32 ts)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    return r != nullptr ? ZelClientReceiverGetElapsedTime(r, ts, d->format.clockRate) : 0;
}
// The loss and concealment counters are atomics apart from the statistics record, so a decoder can
// add to them without the receiver's lock; ZelClientReceiverGetStatistics merges them in.
void OwnerAddLostPackets(ZelCodecInstanceHead *d, ZelUint32 count)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        __atomic_fetch_add(&r->lostPackets, count, __ATOMIC_RELAXED);
}
void OwnerAddConcealedFrames(ZelCodecInstanceHead *d, ZelUint32 count)
{
    OwnerCall call(d);
    if (ZelClientReceiver *r = call.Receiver())
        __atomic_fetch_add(&r->concealedFrames, count, __ATOMIC_RELAXED);
}
// Lets a decoder look up the plug-in of another payload type within the receiver's source type.
// ops may be null when the caller only wants to know whether there is one; otherwise it is written
// in both cases, with null for nothing found.
ZelBool OwnerGetDecoderPlugIn(ZelCodecInstanceHead *d, ZelUint32 payloadType, ZelMedia *format, ZelUint32 *data,
                              const ZelDecoderPlugInOps **ops)
{
    OwnerCall call(d);
    ZelClientReceiver *r = call.Receiver();
    const ZelDecoderPlugInOps *found =
        r != nullptr ? ZelClientMediaSessionGetDecoderPlugIn(r->session, r->source.type, payloadType, format, data)
                     : nullptr;
    if (ops != nullptr)
        *ops = found;
    return found != nullptr;
}

// The owner pointer handed to these two is the link and not the receiver, so a decoder's reference
// keeps the link alive but never the receiver.
void LinkAddReference(void *owner)
{
    ZelClientReceiverLink *link = static_cast<ZelClientReceiverLink *>(owner);
    ZelMutexLock(&link->lock);
    link->refCount++;
    ZelMutexUnlock(&link->lock);
}

void LinkRemoveReference(void *owner)
{
    ZelClientReceiverLink *link = static_cast<ZelClientReceiverLink *>(owner);
    ZelMutexLock(&link->lock);
    // The count is taken to a local under the lock. Only the caller that brought it to zero goes
    // on, and it has unlocked the mutex before destroying it.
    ZelInt32 count = --link->refCount;
    ZelMutexUnlock(&link->lock);
    if (count != 0)
        return;
    ZelRecursiveGuardDestruct(&link->guard);
    ZelMutexDestruct(&link->lock);
    ZelAllocatorDeallocate(link->allocator, link, sizeof(ZelClientReceiverLink));
}

// The receiver's count on it, 1.
ZelClientReceiverLink *LinkCreate(ZelClientReceiver *r, ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelClientReceiverLink));
    if (block == nullptr)
        return nullptr;
    ZelClientReceiverLink *link = static_cast<ZelClientReceiverLink *>(block);
    // Decoder threads come and go with their decoders: the guard forgets a
    // thread once it has left.
    if (ZelRecursiveGuardConstruct(&link->guard, ZEL_TRUE, allocator) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelClientReceiverLink));
        return nullptr;
    }
    if (ZelMutexConstruct(&link->lock) == nullptr)
    {
        ZelRecursiveGuardDestruct(&link->guard);
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelClientReceiverLink));
        return nullptr;
    }
    link->refCount = 1;
    link->receiver = r;
    link->allocator = allocator;
    return link;
}

// The table is positional: entries must stay in the order of ZelCodecOwnerOps, and the first four
// slots are left null. The two Link entries at the end receive the owner pointer, the others
// receive the decoder.
const ZelCodecOwnerOps kReceiverOwnerOps = {
    nullptr, nullptr, nullptr, nullptr,
    OwnerDeliverFrame, OwnerFrameSkipped, OwnerAddBytes, OwnerGetThreadPool, OwnerRequestIntra,
    OwnerClearIntraRequest, OwnerPacketNeeded, OwnerPacketNotNeeded, OwnerIsPacketRequested,
    OwnerGetPresentationTime, OwnerGetElapsedTime, OwnerAddLostPackets, OwnerAddConcealedFrames,
    OwnerGetDecoderPlugIn, LinkAddReference, LinkRemoveReference,
};

// The connection is looked up by source type at each call and may be null; the statistics are then
// reported without its figures.
ZelMediaConnection *Connection(ZelClientReceiver *r)
{
    return ZelClientMediaSessionGetMediaConnection(r->session, r->source.type);
}

// Never null, so the result can go straight to a %s in the log.
const char *EncodingName(const ZelMedia *m)
{
    const char *text = ZelStringCStr(&m->name);
    return text != nullptr ? text : "";
}

// Runs slot 2 or 3 of the session's callbacks under its guard.
void NotifyDecoder(ZelClientReceiver *r, ZelCodecInstanceHead *decoder, ZelBool added)
{
    ZelClientMediaSession *session = r->session;
    // Without a session, or when it no longer lets callbacks in, the notification is dropped and
    // the caller carries on. Callers must not hold the receiver's lock, since the owner may call
    // the receiver from inside the callback.
    if (session == nullptr || !ZelClientMediaSessionEnterCallback(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelClientDecoderCreatedCallback cb = added ? state->callbacks.decoderCreated : state->callbacks.decoderDestroying;
    if (cb != nullptr)
        cb(session, r->source.id, decoder, state->userData, r->remoteSource);
    ZelClientMediaSessionLeaveCallback(session);
}

// Learns the retransmission and FEC types of a payload type while unknown.
void UpdateSecondaryPayloadTypes(ZelClientReceiver *r, ZelUint32 payloadType)
{
    // The lock is dropped between this check and the store below, so the session's remote lock is
    // not taken while the receiver's lock is held. As long as either type stays unknown, the
    // lookup is repeated on the next packet.
    ZelMutexLock(&r->lock);
    ZelBool known = r->rtxPayloadType != ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE &&
                    r->fecPayloadType != ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    ZelMutexUnlock(&r->lock);
    if (known)
        return;
    ZelUint32 rtx = ZelClientMediaSessionGetRtxPayloadType(r->session, r->source.type, payloadType);
    ZelUint32 fec = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    if (r->session != nullptr && r->session->state != nullptr)
    {
        // The session replaces its FEC media under this lock, so the payload type is copied out
        // before it is released and the pointer is not kept.
        ZelMutexLock(&r->session->state->remoteLock);
        const ZelMedia *fecMedia = ZelClientMediaSessionGetFecMedia(r->session, r->source.type);
        if (fecMedia != nullptr)
            fec = fecMedia->payloadType;
        ZelMutexUnlock(&r->session->state->remoteLock);
    }
    // Each type is checked again because another thread may have filled it in meanwhile; a known
    // value is not overwritten.
    ZelMutexLock(&r->lock);
    if (r->rtxPayloadType == ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE)
        r->rtxPayloadType = rtx;
    if (r->fecPayloadType == ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE)
        r->fecPayloadType = fec;
    ZelMutexUnlock(&r->lock);
}

// Takes a packet that the FEC receiver has rebuilt and treats it like a primary media packet: its
// NACK is withdrawn, its timestamp counts for the frame rate and it goes to the decoder. It takes
// the receiver's lock itself, which is why packets are fed to the FEC receiver with that lock
// released. The result says whether the payload could be built, not whether a decoder was found.
ZelBool ZelClientReceiverRepairedPacket(ZelUlpFecReceiver *, void *userData, const ZelRtpHeader *header,
                       const ZelDataBuffer *payloadData)
{
    ZelClientReceiver *r = static_cast<ZelClientReceiver *>(userData);
    ZelClientReceiverClearNack(r, header->sequenceNumber);
    ZelMutexLock(&r->lock);
    ZelFrameRateTrackerUpdateWithTime(&r->frameRateTracker, header->timestamp, ZelTimeGetCurrentMonotonicTime());
    ZelMutexUnlock(&r->lock);
    ZelMediaPayload payload;
    if (ZelMediaPayloadConstruct(&payload, r->allocator) == nullptr)
        return ZEL_FALSE;
    ZelMediaPayloadDescription description;
    ZelMediaPayloadDescriptionConstruct(&description, ZEL_MEDIA_PAYLOAD_PKT, payloadData);
    ZelBool inserted = ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &description);
    ZelMediaPayloadDescriptionDestruct(&description);
    if (inserted)
    {
        // The rebuilt header carries the primary payload type, so the lookup is a primary one and
        // may create a decoder. The reference it returns is released after decoding.
        ZelCodecInstanceHead *decoder = ZelClientReceiverGetDecoder(r, header->payloadType, ZEL_FALSE);
        if (decoder != nullptr)
        {
            ZelCodecInstanceDecoderOps(decoder)->decode(decoder, header, &payload);
            ZelCodecInstanceRemoveReference(decoder);
        }
    }
    ZelMediaPayloadDestruct(&payload);
    return inserted;
}

}  // namespace

// Converts a 32.32 fixed-point NTP time to nanoseconds since 1970. Seconds 2208988801 with
// fraction 0x80000000 give 1 s plus (2147483648 * 1000000000) >> 32 = 500000000 ns, so 1500000000.
// The product of a 32-bit fraction and 10^9 stays below 2^63, so nothing is lost; times before
// 1970 come out negative.
ZelTime ZelClientNtpToTime(ZelUint64 ntpTimestamp)
{
    ZelInt64 seconds = (ZelInt64)(ntpTimestamp >> 32) - kNtpUnixOffset;
    ZelUint64 fraction = ntpTimestamp & 0xFFFFFFFFull;
    return seconds * ZEL_TIME_NS_PER_SEC + (ZelInt64)((fraction * 1000000000ull) >> 32);
}

// Construction and life ------------------------------------------------------------------

ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *r, const ZelSource *source,
                                              ZelClientMediaSession *session, ZelRemoteSource *remoteSourceRef,
                                              ZelAllocator *allocator)
{
    // built records how many stages are complete and trackers how many rate trackers, so that the
    // failure path undoes exactly those. If the third tracker fails, built is 3 and trackers is 2:
    // two trackers, the frame rate tracker, the source and the lock are destructed. A new stage
    // needs its own number and a matching line under fail, in reverse order.
    int built = 0;
    ZelUint32 trackers = 0;
    if (ZelMutexConstruct(&r->lock) == nullptr)
        return nullptr;
    built = 1;
    if (ZelSourceConstructCopy(&r->source, source) == nullptr)
        goto fail;
    built = 2;
    r->statistics = ZelClientReceiverStatistics();
    if (ZelFrameRateTrackerConstruct(&r->frameRateTracker, allocator) == nullptr)
        goto fail;
    built = 3;
    for (; trackers < ZEL_CLIENT_RECEIVER_RATE_TRACKERS; trackers++)
        if (ZelRateTrackerConstruct(&r->rateTrackers[trackers], kRateWindow, allocator) == nullptr)
            goto fail;
    built = 4;
    // Without a session the candidate is made with no ranker to belong to.
    if (ZelEnergyRankerCandidateConstruct(&r->energyCandidate,
                                          session != nullptr && session->state != nullptr
                                              ? &session->state->remoteEnergyRanker
                                              : nullptr,
                                          allocator) == nullptr)
        goto fail;
    built = 5;
    if (ZelStringConstructCStr(&r->name, "", allocator) == nullptr)
        goto fail;
    built = 6;
    if (ZelUlpFecReceiverConstruct(&r->fecReceiver, source->id, ZEL_CLIENT_RECEIVER_FEC_WINDOW,
                                   ZelClientReceiverRepairedPacket, r,
                                   allocator) == nullptr)
        goto fail;
    built = 7;
    if (ZelMutexConstruct(&r->timeLock) == nullptr)
        goto fail;
    built = 8;
    // Last of the steps that can fail, so the failure path has no link to release. A step added
    // after it would have to release the link.
    r->link = LinkCreate(r, allocator);
    if (r->link == nullptr)
        goto fail;
    r->voiceFlag = 0;
    r->energyPresent = 0;
    r->decoder = nullptr;
    r->installing = 0;
    // No payload type is known until the first decoder is installed, which is also when the
    // retransmission and FEC types start to be learned.
    r->payloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->rtxPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->fecPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    // Infinite marks both times as unset: no sender report yet, and no first timestamp for the
    // elapsed time to start from.
    r->senderReportTime = ZEL_TIME_INFINITE;
    r->senderReportRtpTimestamp = 0;
    r->elapsedTime = ZEL_TIME_INFINITE;
    r->lastRtpTimestamp = 0;
    // The creator's reference, given back with ZelClientReceiverRemoveReference.
    r->refCount = 1;
    r->lostPackets = 0;
    r->concealedFrames = 0;
    r->session = session;
    // On success the receiver takes over the owner's handle and its destruction gives it back
    // through releaseRemoteSource. When construction fails the callback is not made and the handle
    // stays with the caller.
    r->remoteSource = remoteSourceRef;
    r->allocator = allocator;
    return r;

fail:
    if (built >= 8)
        ZelMutexDestruct(&r->timeLock);
    if (built >= 7)
        ZelUlpFecReceiverDestruct(&r->fecReceiver);
    if (built >= 6)
        ZelStringDestruct(&r->name);
    if (built >= 5)
        ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
    while (trackers > 0)
        ZelRateTrackerDestruct(&r->rateTrackers[--trackers]);
    if (built >= 3)
        ZelFrameRateTrackerDestruct(&r->frameRateTracker);
    if (built >= 2)
        ZelSourceDestruct(&r->source);
    ZelMutexDestruct(&r->lock);
    return nullptr;
}

// Allocates and constructs in one go. The allocator is remembered in the receiver, because the
// last RemoveReference frees the block with it.
ZelClientReceiver *ZelClientReceiverCreate(const ZelSource *source, ZelClientMediaSession *session,
                                           ZelRemoteSource *remoteSourceRef, ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelClientReceiver));
    if (block == nullptr)
        return nullptr;
    ZelClientReceiver *r = static_cast<ZelClientReceiver *>(block);
    if (ZelClientReceiverConstruct(r, source, session, remoteSourceRef, allocator) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelClientReceiver));
        return nullptr;
    }
    return r;
}

// The order here matters: first the receiver's own decoder goes, then calls from decoders held
// elsewhere are shut out, then the owner's handle is returned, and only then are the members those
// calls use destructed.
void ZelClientReceiverDestruct(ZelClientReceiver *r)
{
    // The decoder's own threads may still ask for the clock rate until it
    // is told to let go: the pointer is cleared under the lock they take.
    ZelMutexLock(&r->lock);
    ZelCodecInstanceHead *decoder = r->decoder;
    r->decoder = nullptr;
    ZelMutexUnlock(&r->lock);
    if (decoder != nullptr)
    {
        // Runs with the lock free and r->decoder already null, so an owner asking from the
        // callback for the media format gets false and for the clock rate gets 0.
        NotifyDecoder(r, decoder, ZEL_FALSE);
        ZelCodecInstanceRemoveReference(decoder);
    }
    // A decoder still held elsewhere may be inside a call to the receiver:
    // it is let finish, and the decoder's later calls find the receiver gone.
    // After the decoder's own release, so that it still withdraws its
    // requests through the receiver, and before the owner's handle goes,
    // which the frames it delivers carry.
    ZelRecursiveGuardStopAndWait(&r->link->guard);
    // Gives up only the receiver's count. Decoders that still hold the link keep its memory, and
    // with it the stopped guard that turns their calls away.
    LinkRemoveReference(r->link);
    r->link = nullptr;
    // The owner's handle is released whether or not the session still takes
    // callbacks: a session being destroyed has stopped them before it frees
    // the receivers still registered, and the handle would be lost.
    ZelClientMediaSession *session = r->session;
    if (session != nullptr && session->state != nullptr)
    {
        // The release callback below is made either way; entered only decides whether there is an
        // entry to leave.
        const ZelBool entered = ZelClientMediaSessionEnterCallback(session);
        if (session->state->callbacks.releaseRemoteSource != nullptr)
            session->state->callbacks.releaseRemoteSource(session, r->remoteSource, session->state->userData);
        if (entered)
            ZelClientMediaSessionLeaveCallback(session);
    }
    // The members go in the reverse of their construction, after the guard's wait, so no decoder
    // call is still using them.
    ZelMutexDestruct(&r->timeLock);
    ZelUlpFecReceiverDestruct(&r->fecReceiver);
    ZelStringDestruct(&r->name);
    ZelEnergyRankerCandidateDestruct(&r->energyCandidate);
    for (ZelUint32 i = ZEL_CLIENT_RECEIVER_RATE_TRACKERS; i > 0; i--)
        ZelRateTrackerDestruct(&r->rateTrackers[i - 1]);
    ZelFrameRateTrackerDestruct(&r->frameRateTracker);
    ZelSourceDestruct(&r->source);
    ZelMutexDestruct(&r->lock);
}

// The caller must already hold a reference or otherwise keep the receiver alive, since the count
// sits behind a lock inside the receiver itself.
void ZelClientReceiverAddReference(ZelClientReceiver *r)
{
    ZelMutexLock(&r->lock);
    r->refCount++;
    ZelMutexUnlock(&r->lock);
}

// True when this was the last reference and the receiver has been freed; r must not be touched
// after that.
ZelBool ZelClientReceiverRemoveReference(ZelClientReceiver *r)
{
    ZelMutexLock(&r->lock);
    ZelInt32 count = --r->refCount;
    ZelMutexUnlock(&r->lock);
    if (count != 0)
        return ZEL_FALSE;
    // Read beforehand because it is still needed once the receiver has been destructed.
    ZelAllocator *allocator = r->allocator;
    ZelClientReceiverDestruct(r);
    ZelAllocatorDeallocate(allocator, r, sizeof(ZelClientReceiver));
    return ZEL_TRUE;
}

// Points into the receiver and is valid only as long as it lives. The source is set at
// construction and not changed afterwards, so it is read without the lock.
const ZelSource *ZelClientReceiverGetSource(const ZelClientReceiver *r) { return &r->source; }

// The ranking candidate is renamed only once the copy has succeeded, so a failed assignment does
// not give it a name the receiver did not take. That happens after the lock is released.
ZelBool ZelClientReceiverSetName(ZelClientReceiver *r, const ZelString *name)
{
    ZelMutexLock(&r->lock);
    ZelBool ok = ZelStringAssign(&r->name, name) != nullptr;
    ZelMutexUnlock(&r->lock);
    if (ok)
        ZelEnergyRankerCandidateSetName(&r->energyCandidate, ZelStringCStr(name));
    return ok;
}

ZelBool ZelClientReceiverGetName(ZelClientReceiver *r, ZelString *name)
{
    ZelMutexLock(&r->lock);
    ZelBool ok = ZelStringAssign(name, &r->name) != nullptr;
    ZelMutexUnlock(&r->lock);
    return ok;
}

// Detaches the decoder under the lock, then reports and releases it outside, because a decoder on
// its way out withdraws its requests through functions that take the lock. The payload type stays
// recorded, but with no decoder the next primary packet creates a new one.
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *r)
{
    ZelMutexLock(&r->lock);
    ZelCodecInstanceHead *decoder = r->decoder;
    r->decoder = nullptr;
    ZelMutexUnlock(&r->lock);
    if (decoder == nullptr)
        return;
    NotifyDecoder(r, decoder, ZEL_FALSE);
    ZelCodecInstanceRemoveReference(decoder);
}

// Starts from the running totals and overwrites the fields that are worked out on demand. The
// connection is asked before the lock is taken; without one, the NACK feedback count and loss
// fraction are reported as 0. The result is always true.
ZelBool ZelClientReceiverGetStatistics(ZelClientReceiver *r, ZelClientReceiverStatistics *out)
{
    ZelMediaConnection *connection = Connection(r);
    ZelUint32 nackCount = 0;
    ZelUint32 lossFraction = 0;
    if (connection != nullptr)
    {
        nackCount = ZelMediaConnectionGetNackedPacketCount(connection, r->source.id);
        lossFraction = ZelMediaConnectionGetRemoteSourceLossFraction(connection, r->source.id);
    }
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&r->lock);
    *out = r->statistics;
    out->lostPackets = __atomic_load_n(&r->lostPackets, __ATOMIC_RELAXED);
    out->concealedFrames = __atomic_load_n(&r->concealedFrames, __ATOMIC_RELAXED);
    out->nackFeedbackCount = nackCount;
    out->frameRate = ZelFrameRateTrackerGetFrameRate(&r->frameRateTracker, now);
    // Trackers 0 to 3 are frame rates: 0 counts delivered and skipped frames, 1 the same without
    // interpolated ones, 2 delivered frames only, 3 delivered ones that are not interpolated.
    // Tracker 4 counts packets and 5 bits on the wire.
    for (ZelUint32 i = 0; i < 4; i++)
        out->frameRates[i] = ZelRateTrackerGetRate(&r->rateTrackers[i], now);
    out->packetRate = ZelRateTrackerGetRate(&r->rateTrackers[4], now);
    out->bitRate = ZelRateTrackerGetRate(&r->rateTrackers[5], now);
    out->fecRepairedPackets = ZelUlpFecReceiverGetRecoveredCount(&r->fecReceiver);
    out->lossFraction = lossFraction;
    ZelMutexUnlock(&r->lock);
    return ZEL_TRUE;
}

// False when no decoder is installed, even if one was before, or when the copy fails.
ZelBool ZelClientReceiverGetMedia(ZelClientReceiver *r, ZelMedia *media)
{
    ZelMutexLock(&r->lock);
    ZelBool ok = r->decoder != nullptr && ZelMediaAssign(media, &r->decoder->format) != nullptr;
    ZelMutexUnlock(&r->lock);
    return ok;
}

// 0 stands for no decoder, which the presentation time treats as unknown.
ZelUint32 ZelClientReceiverGetClockRate(ZelClientReceiver *r)
{
    ZelMutexLock(&r->lock);
    ZelUint32 rate = r->decoder != nullptr ? r->decoder->format.clockRate : 0;
    ZelMutexUnlock(&r->lock);
    return rate;
}

void *ZelClientReceiverGetThreadPool(ZelClientReceiver *r)
{
    return r->session != nullptr ? ZelClientMediaSessionGetDecoderThreadPool(r->session) : nullptr;
}

// Takes a reference to the current decoder, or null.
static ZelCodecInstanceHead *ReferenceDecoder(ZelClientReceiver *r)
{
    // The reference is taken under the same lock that guards the pointer. Between a bare read and
    // the reference, another thread could swap the decoder and release the last count on it.
    ZelMutexLock(&r->lock);
    ZelCodecInstanceHead *decoder = r->decoder;
    if (decoder != nullptr)
        ZelCodecInstanceAddReference(decoder);
    ZelMutexUnlock(&r->lock);
    return decoder;
}

// False covers three cases: no decoder, a plug-in without a control entry, and a control call that
// returned false. The decoder is called on a reference of its own, with the lock free.
ZelBool ZelClientReceiverCallDecoderOption(ZelClientReceiver *r, ZelUint32 value)
{
    ZelCodecInstanceHead *decoder = ReferenceDecoder(r);
    if (decoder == nullptr)
        return ZEL_FALSE;
    const ZelDecoderPlugInOps *ops = ZelCodecInstanceDecoderOps(decoder);
    ZelBool result = ops->control != nullptr ? ops->control(decoder, value) : ZEL_FALSE;
    ZelCodecInstanceRemoveReference(decoder);
    return result;
}

// Media path -----------------------------------------------------------------------------

ZelCodecInstanceHead *ZelClientReceiverGetDecoder(ZelClientReceiver *r, ZelUint32 payloadType, ZelBool secondary)
{
    // Returns the decoder with a reference that the caller must release, or null. The current
    // decoder is reused when it fits; otherwise a new one is created without the lock and swapped
    // in.
    ZelCodecInstanceHead *result = nullptr;
    ZelMutexLock(&r->lock);
    // A secondary packet carries the payload type of retransmission or FEC, so it takes whatever
    // decoder there is. A primary packet has to match: with a decoder for type 96 installed, a
    // packet of type 97 leads to a new decoder that replaces it.
    if (r->decoder != nullptr && (secondary || payloadType == r->payloadType))
    {
        result = r->decoder;
        ZelCodecInstanceAddReference(result);
    }
    ZelMutexUnlock(&r->lock);
    // Secondary packets cannot create a decoder, as their payload type does not name a media
    // format.
    if (result == nullptr && secondary)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientReceiverLogCategory,
                       "Received secondary packets before primary packets (payload type %u from source %u)",
                       payloadType, r->source.id);
        return nullptr;
    }
    if (result == nullptr)
    {
        // Starts with the payload type and an empty name; the plug-in lookup gets it to fill in.
        // It has to be destructed on each way out from here.
        ZelMedia format;
        if (ZelMediaConstruct(&format, payloadType, "", r->allocator) == nullptr)
            return nullptr;
        ZelUint32 plugInData = 0;
        const ZelDecoderPlugInOps *ops =
            ZelClientMediaSessionGetDecoderPlugIn(r->session, r->source.type, payloadType, &format, &plugInData);
        if (ops == nullptr || ops->create == nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientReceiverLogCategory,
                           "Received unexpected payload type %u from source %u", payloadType, r->source.id);
            ZelMediaDestruct(&format);
            return nullptr;
        }
        ZelCodecInstanceHead *created = ops->create(&r->source, &format, r->link, plugInData, r->allocator);
        if (created == nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientReceiverLogCategory, "Could not create %s decoder for source %u",
                           EncodingName(&format), r->source.id);
            ZelMediaDestruct(&format);
            return nullptr;
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory, "Created %s decoder for source %u",
                       EncodingName(&format), r->source.id);
        ZelMediaDestruct(&format);
        // Done before the decoder is announced or installed, so that its calls already have the
        // link to go through.
        ZelCodecInstanceSetOwner(created, r->link, &kReceiverOwnerOps);

        ZelMutexLock(&r->lock);
        // Another thread is between taking the old decoder out and putting its own in. This one is
        // discarded unannounced, and the caller gets null and goes on without a decoder for this
        // packet.
        if (r->installing)
        {
            ZelMutexUnlock(&r->lock);
            ZelCodecInstanceRemoveReference(created);
            return nullptr;
        }
        ZelCodecInstanceHead *old = r->decoder;
        // From here until the new decoder is stored the receiver has none. The installing flag
        // keeps a second thread from putting one in while the lock is released for the callbacks.
        r->decoder = nullptr;
        r->installing = 1;
        ZelMutexUnlock(&r->lock);

        if (old != nullptr)
        {
            NotifyDecoder(r, old, ZEL_FALSE);
            ZelCodecInstanceRemoveReference(old);
        }
        // The owner hears of the old decoder's end first and then of the new one, before other
        // threads can get the new one from the receiver.
        NotifyDecoder(r, created, ZEL_TRUE);

        ZelMutexLock(&r->lock);
        r->decoder = created;
        // Creation gave one reference and this adds another: one stays with the receiver, the
        // other goes to the caller through result.
        ZelCodecInstanceAddReference(created);
        r->payloadType = created->format.payloadType;
        // Both types were looked up for the previous payload type, so they are forgotten and
        // learned again below.
        r->rtxPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
        r->fecPayloadType = ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
        r->installing = 0;
        ZelMutexUnlock(&r->lock);
        result = created;
    }
    // The packet's own type is a retransmission or FEC type; the lookup needs the primary type
    // those belong to.
    if (secondary)
    {
        ZelMutexLock(&r->lock);
        payloadType = r->payloadType;
        ZelMutexUnlock(&r->lock);
    }
    UpdateSecondaryPayloadTypes(r, payloadType);
    return result;
}

// Counts the packet, finds its decoder, updates levels and rates, restores the original from a
// retransmission, and passes the result to the FEC receiver and the decoder. Each way out after
// the lookup must release the decoder reference. header and payload are only read; a restored
// packet is built in copies.
void ZelClientReceiverReceivePacket(ZelClientReceiver *r, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    ZelMutexLock(&r->lock);
    // Counted before the payload is looked at, so packets without a packet element are included,
    // while the byte totals further down leave them out.
    r->statistics.packetsReceived++;
    ZelMutexUnlock(&r->lock);
    ZelMediaPayloadDescription *packet = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (packet == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientReceiverLogCategory, "No packet payload entry in media payload.");
        return;
    }
    // The source's secondary identifier carries repair traffic. Any other identifier is handled as
    // primary.
    ZelBool secondary = r->source.secondaryIdPresent && header->ssrc == r->source.secondaryId;
    ZelCodecInstanceHead *decoder = ZelClientReceiverGetDecoder(r, header->payloadType, secondary);

    // Classified only after the decoder lookup, because that may just have learned the
    // retransmission and FEC types. The primary type is copied here too, for rebuilding a
    // retransmitted packet.
    ZelMutexLock(&r->lock);
    int packetClass = kClassMedia;
    if (header->payloadType == r->rtxPayloadType)
        packetClass = kClassRtx;
    else if (header->payloadType == r->fecPayloadType)
        packetClass = kClassFec;
    ZelUint32 decoderPayloadType = r->payloadType;
    ZelMutexUnlock(&r->lock);

    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 length = packet->data.length;
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory))
    {
        if (secondary)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                           "Received RTP packet seq %d ts %lu length %lu pt %u from source %u (secondary for source %u).",
                           header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)length,
                           header->payloadType, header->ssrc, r->source.id);
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                           "Received RTP packet seq %d ts %lu length %lu pt %u from source %u.", header->sequenceNumber,
                           (unsigned long)header->timestamp, (unsigned long)length, header->payloadType, r->source.id);
    }

    ZelMediaPayloadDescription *energy = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_ENG);
    // The element needs both bytes: the level in the first and the voice flag in the second. A
    // shorter one counts as absent.
    if (energy != nullptr && energy->data.length >= 2)
    {
        ZelBool changed = ZEL_FALSE;
        // The low seven bits are the level below full scale, without its sign: a byte of 30
        // becomes -30, and the largest, 127, becomes -127, which still fits in a signed byte.
        ZelEnergyRankerCandidateUpdate(&r->energyCandidate, (ZelInt8)(-(ZelInt32)(energy->data.data[0] & 0x7F)),
                                       &changed);
    }

    ZelUint32 headerLength = ZelRtpHeaderGetLength(header);
    ZelMutexLock(&r->lock);
    if (energy != nullptr && energy->data.length >= 2)
    {
        r->voiceFlag = energy->data.data[1];
        r->energyPresent = 1;
    }
    else
        r->energyPresent = 0;
    // Secondary packets are left out of the frame rate; a packet restored by FEC is added in
    // ZelClientReceiverRepairedPacket.
    if (!secondary)
        ZelFrameRateTrackerUpdateWithTime(&r->frameRateTracker, header->timestamp, now);
    ZelRateTrackerUpdate(&r->rateTrackers[4], 1, now);
    // In bits and with the network headers: a 12-byte header with 100 bytes of payload counts (12
    // + 100 + 28) * 8 = 1120. The totals below leave the network headers out and grow by 112 and
    // 100.
    ZelRateTrackerUpdate(&r->rateTrackers[5], (headerLength + length + kWireOverhead) * 8u, now);
    r->statistics.bytesReceived += headerLength + length;
    r->statistics.payloadBytesReceived += length;
    ZelBool fecKnown = r->fecPayloadType != ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    ZelMutexUnlock(&r->lock);

    // These point at the packet as it came, or at the rebuilt copies once a retransmission has
    // been unpacked. rebuilt records that the copies exist and must be destructed at the end.
    const ZelRtpHeader *mediaHeader = header;
    const ZelMediaPayload *mediaPayload = payload;
    ZelRtpHeader rebuiltHeader;
    ZelMediaPayload rebuiltPayload;
    ZelBool rebuilt = ZEL_FALSE;
    if (secondary)
    {
        if (packetClass == kClassFec)
        {
            // FEC data is not decoded. Packets recovered with its help come back through
            // ZelClientReceiverRepairedPacket, which fetches a decoder reference of its own.
            ZelUlpFecReceiverFecPacketReceived(&r->fecReceiver, &packet->data);
            if (decoder != nullptr)
                ZelCodecInstanceRemoveReference(decoder);
            return;
        }
        if (packetClass != kClassRtx)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientReceiverLogCategory,
                           "Packet seq %d ts %lu length %lu has unsupported payload type %d for secondary source %u "
                           "(primary source %u)",
                           header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)length,
                           header->payloadType, header->ssrc, r->source.id);
            if (decoder != nullptr)
                ZelCodecInstanceRemoveReference(decoder);
            return;
        }
        // A retransmission's payload starts with the original packet's sequence number, followed
        // by the original payload; parsing splits the two.
        ZelRtxPacket rtx;
        if (ZelRtxPacketConstructFromPayload(&rtx, &packet->data) == nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientReceiverLogCategory,
                           "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from source %u.",
                           header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)length,
                           header->payloadType, r->source.id);
            if (decoder != nullptr)
                ZelCodecInstanceRemoveReference(decoder);
            return;
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                       "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for source %u pt %u (on "
                       "secondary source %u)",
                       rtx.sequenceNumber, (unsigned long)header->timestamp, (unsigned long)rtx.payload.length,
                       header->payloadType, header->sequenceNumber, r->source.id, decoderPayloadType, header->ssrc);
        // ok stays true only while both copies exist. Each failing step destructs what was built
        // before it, so the early return below has only the decoder to release.
        ZelBool ok = ZelRtpHeaderConstructCopy(&rebuiltHeader, header) != nullptr;
        if (ok && ZelMediaPayloadConstructCopy(&rebuiltPayload, payload) == nullptr)
        {
            ZelRtpHeaderDestruct(&rebuiltHeader);
            ok = ZEL_FALSE;
        }
        if (ok)
        {
            // The copy still holds the retransmission's payload, which is replaced by the original
            // one. The other elements are kept.
            ZelMediaPayloadRemove(&rebuiltPayload, ZEL_MEDIA_PAYLOAD_PKT);
            ZelMediaPayloadDescription description;
            ZelMediaPayloadDescriptionConstruct(&description, ZEL_MEDIA_PAYLOAD_PKT, &rtx.payload);
            ok = ZelMediaPayloadInsert(&rebuiltPayload, ZEL_MEDIA_PAYLOAD_PKT, &description);
            ZelMediaPayloadDescriptionDestruct(&description);
            if (!ok)
            {
                ZelMediaPayloadDestruct(&rebuiltPayload);
                ZelRtpHeaderDestruct(&rebuiltHeader);
            }
        }
        // Saved because the parsed packet is destructed before the header is rebuilt.
        ZelUint16 repeated = rtx.sequenceNumber;
        ZelRtxPacketDestruct(&rtx);
        if (!ok)
        {
            if (decoder != nullptr)
                ZelCodecInstanceRemoveReference(decoder);
            return;
        }
        // Turns the header back into that of the lost packet: primary type, primary identifier and
        // original sequence number. For example, a packet numbered 40 on the secondary identifier
        // that repeats number 1200 goes on as 1200 of the primary source. The timestamp is kept
        // from the retransmission.
        rebuiltHeader.payloadType = (ZelUint8)decoderPayloadType;
        rebuiltHeader.ssrc = r->source.id;
        rebuiltHeader.sequenceNumber = repeated;
        rebuilt = ZEL_TRUE;
        mediaHeader = &rebuiltHeader;
        mediaPayload = &rebuiltPayload;
        // The packet has arrived after all, so its request is withdrawn before it is decoded.
        ZelClientReceiverClearNack(r, repeated);
    }

    // FEC recovers a lost packet from its neighbours, so it needs the media packets too, including
    // restored ones under their original numbers. The packet element is present here: the original
    // was checked at the top and a rebuilt payload had its own inserted.
    if (fecKnown)
    {
        ZelMediaPayloadDescription *media = ZelMediaPayloadGet(mediaPayload, ZEL_MEDIA_PAYLOAD_PKT);
        ZelUlpFecReceiverMediaPacketReceived(&r->fecReceiver, mediaHeader, &media->data);
    }

    if (decoder != nullptr)
    {
        const ZelDecoderPlugInOps *ops = ZelCodecInstanceDecoderOps(decoder);
        // The decoder decides how many packets back it is worth asking for, and the answer is
        // passed on before each decode since it may change. A plug-in without this entry gets 0.
        // Failing to set the window is only logged, and the packet is still decoded.
        ZelUint32 window = ops->getNackWindowCount != nullptr ? ops->getNackWindowCount(decoder) : 0;
        if (!ZelClientReceiverSetNackWindow(r, window))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientReceiverLogCategory,
                           "Failed to set NACK window count to %lu for source %u", (unsigned long)window, r->source.id);
        ops->decode(decoder, mediaHeader, mediaPayload);
        ZelCodecInstanceRemoveReference(decoder);
    }
    // Only now, because mediaHeader and mediaPayload pointed at these copies during the decode.
    if (rebuilt)
    {
        ZelMediaPayloadDestruct(&rebuiltPayload);
        ZelRtpHeaderDestruct(&rebuiltHeader);
    }
}

// Stores the pair that ties an RTP timestamp to the sender's wall clock, replacing the previous
// one.
void ZelClientReceiverProcessSenderReport(ZelClientReceiver *r, const ZelClientSenderReport *report)
{
    // A sender without a wall clock reports an NTP time of zero. The mapping is then dropped, and
    // presentation times are unknown until a usable report comes.
    if (report->ntpTimestamp == 0)
    {
        ZelMutexLock(&r->timeLock);
        r->senderReportTime = ZEL_TIME_INFINITE;
        ZelMutexUnlock(&r->timeLock);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                       "Received sender report, NTP=%llu (ZelTime=ZEL_TIME_INFINITE), RTP=%lu from source %u.",
                       (unsigned long long)report->ntpTimestamp, (unsigned long)report->rtpTimestamp, r->source.id);
        return;
    }
    ZelTime time = ZelClientNtpToTime(report->ntpTimestamp);
    // Both halves are written under one lock and read the same way; a new time with an old
    // timestamp would shift each presentation time.
    ZelMutexLock(&r->timeLock);
    r->senderReportTime = time;
    r->senderReportRtpTimestamp = report->rtpTimestamp;
    ZelMutexUnlock(&r->timeLock);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory))
    {
        // Stays as it is when the local time cannot be worked out. The text is for the log only,
        // hence the level check around it.
        char text[64] = "Invalid time";
        time_t seconds = (time_t)(time / ZEL_TIME_NS_PER_SEC);
        struct tm local;
        if (localtime_r(&seconds, &local) != nullptr)
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     (int)((time % ZEL_TIME_NS_PER_SEC) / 1000000));
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                       "Received sender report, NTP=%llu (ZelTime=%lld \"%s\"), RTP=%lu from source %u.",
                       (unsigned long long)report->ntpTimestamp, (long long)time, text,
                       (unsigned long)report->rtpTimestamp, r->source.id);
    }
}

// Places a timestamp on the sender's wall clock relative to the last report. With a rate of 90000
// and a report at timestamp 1000, timestamp 91000 lies one second after the report's time and
// timestamp 0 about 11 ms before it.
ZelTime ZelClientReceiverGetPresentationTime(ZelClientReceiver *r, ZelUint32 rtpTimestamp)
{
    // Fetched before timeLock is taken, because it takes the receiver's other lock; the two are
    // not held together.
    ZelUint32 rate = ZelClientReceiverGetClockRate(r);
    ZelMutexLock(&r->timeLock);
    ZelTime reportTime = r->senderReportTime;
    ZelUint32 reportRtp = r->senderReportRtpTimestamp;
    ZelMutexUnlock(&r->timeLock);
    if (reportTime == ZEL_TIME_INFINITE || rate == 0)
        return ZEL_TIME_INFINITE;
    // The unsigned difference read as signed gives the shorter way round and so survives the wrap:
    // from 0xFFFFFF00 to 0x00000100 it is +512. Timestamps older than the report come out
    // negative.
    ZelInt64 delta = (ZelInt32)(rtpTimestamp - reportRtp);
    return reportTime + delta * ZEL_TIME_NS_PER_SEC / (ZelInt64)rate;
}

// Keeps a running media time that starts at 0 with the first timestamp seen. Each call moves the
// stored state, so the result depends on the order of calls, and the receiver's decoders share it.
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver *r, ZelUint32 rtpTimestamp, ZelUint32 clockRate)
{
    if (clockRate == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientReceiverLogCategory,
                       "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
                       (unsigned long)rtpTimestamp, r->source.id);
        // The common RTP clock rate for video, used so that the divisions below do not divide by
        // zero.
        clockRate = 90000;
    }
    ZelMutexLock(&r->timeLock);
    ZelTime result;
    if (r->elapsedTime == ZEL_TIME_INFINITE)
    {
        r->elapsedTime = 0;
        r->lastRtpTimestamp = rtpTimestamp;
        result = 0;
    }
    else
    {
        ZelInt64 d = (ZelInt32)(rtpTimestamp - r->lastRtpTimestamp);
        ZelInt64 step = d * ZEL_TIME_NS_PER_SEC / (ZelInt64)clockRate;
        // A small step back is taken as reordering and subtracted: at 90000, going back 45000
        // ticks takes off half a second. More than two seconds back is read as a long jump forward
        // through the wrap, so the time of 2^32 ticks is added, about 47721.86 s at that rate.
        if (d < -2 * (ZelInt64)clockRate)
            step += (ZelInt64)((4294967296ull * 1000000000ull) / clockRate);
        r->elapsedTime += step;
        r->lastRtpTimestamp = rtpTimestamp;
        result = r->elapsedTime;
    }
    ZelMutexUnlock(&r->timeLock);
    return result;
}

// An audio frame's level: its own when it has one; else what the last
// packet's energy element said; else, for PCM, measured from its samples
// (as speech, since nothing says otherwise).
static void ZelClientReceiverUpdateFrameEnergy(ZelClientReceiver *r, ZelMediaFrame *frame)
{
    if (frame->levelValid)
        return;
    // Flag and voice byte are copied together under the lock, so they come from the same packet.
    ZelMutexLock(&r->lock);
    const bool reported = r->energyPresent != 0;
    const ZelUint8 voice = r->voiceFlag;
    ZelMutexUnlock(&r->lock);
    if (reported)
    {
        // The level belongs to the candidate and has a lock of its own, taken after the receiver's
        // lock has been released.
        ZelMutexLock(&r->energyCandidate.lock);
        frame->level = r->energyCandidate.level;
        ZelMutexUnlock(&r->energyCandidate.lock);
        frame->speech = voice;
        frame->levelValid = 1;
        return;
    }
    // Measuring fails for other formats and for empty frames; the frame then goes on without a
    // valid level.
    if (ZelClientMeasureFrameLevel(frame))
        frame->speech = 1;
}

// Called for each frame a decoder delivers. The record is completed and counted first, and the
// owner's callback comes last.
void ZelClientReceiverProcessMedia(ZelClientReceiver *r, const ZelMediaSample *frame)
{
    // Audio frames are the audio frame record, whose level is the receiver's
    // to fill in before the owner sees it.
    if (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
        ZelClientReceiverUpdateFrameEnergy(r, reinterpret_cast<ZelMediaFrame *>(const_cast<ZelMediaSample *>(frame)));
    ZelBool interpolated = ZEL_FALSE;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&r->lock);
    if (frame->mediaType == ZEL_MEDIA_TYPE_VIDEO)
    {
        // The media type decides which record the sample really is; the size reported in the
        // statistics is that of the latest video frame.
        const ZelVideoFrame *video = reinterpret_cast<const ZelVideoFrame *>(frame);
        r->statistics.width = (ZelUint32)video->width;
        r->statistics.height = (ZelUint32)video->height;
        interpolated = video->interpolated != 0;
    }
    // Example: 25 real and 5 interpolated frames delivered and 2 real ones skipped add 32 to
    // tracker 0, 27 to tracker 1, 30 to tracker 2 and 25 to tracker 3. Audio frames count as not
    // interpolated.
    ZelRateTrackerUpdate(&r->rateTrackers[0], 1, now);
    ZelRateTrackerUpdate(&r->rateTrackers[2], 1, now);
    if (!interpolated)
    {
        ZelRateTrackerUpdate(&r->rateTrackers[1], 1, now);
        ZelRateTrackerUpdate(&r->rateTrackers[3], 1, now);
    }
    ZelMutexUnlock(&r->lock);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientReceiverLogCategory,
                   "Processing received %s frame for source %u.", frame->mediaType == ZEL_MEDIA_TYPE_VIDEO ? "video" : "audio",
                   r->source.id);
    // The owner is called with no receiver lock held, so it may use the receiver from inside the
    // callback. If the session lets no callbacks in, the frame has been counted but goes no
    // further.
    ZelClientMediaSession *session = r->session;
    if (session != nullptr && ZelClientMediaSessionEnterCallback(session))
    {
        if (session->state->callbacks.decodedFrame != nullptr)
            session->state->callbacks.decodedFrame(session, r->remoteSource, const_cast<ZelMediaSample *>(frame),
                                                   session->state->userData);
        ZelClientMediaSessionLeaveCallback(session);
    }
}

// A skipped frame counts in trackers 0 and 1 but not in 2 and 3, so the gap between the pairs
// shows how many frames were not delivered.
void ZelClientReceiverFrameSkipped(ZelClientReceiver *r, ZelBool interpolated)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&r->lock);
    ZelRateTrackerUpdate(&r->rateTrackers[0], 1, now);
    if (!interpolated)
        ZelRateTrackerUpdate(&r->rateTrackers[1], 1, now);
    ZelMutexUnlock(&r->lock);
}

void ZelClientReceiverAddDecoderBytes(ZelClientReceiver *r, ZelUint32 decoderClass, ZelUint32 bytes)
{
    // The classes 0 to 2 index decoderBytes; a higher one is ignored so as not to write past them.
    if (decoderClass > 2)
        return;
    ZelMutexLock(&r->lock);
    r->statistics.decoderBytes[decoderClass] += bytes;
    ZelMutexUnlock(&r->lock);
}

// Requests upstream ----------------------------------------------------------------------

void ZelClientReceiverSendFir(ZelClientReceiver *r)
{
    // The check and the send happen under one lock, so two threads of this receiver cannot both
    // find no request outstanding and send two. An outstanding request is neither repeated nor
    // counted again.
    ZelMutexLock(&r->lock);
    if (!ZelClientMediaSessionIsSendingFir(r->session, r->source.type, r->source.id))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory, "Sending Intra request for source %u",
                       r->source.id);
        ZelClientMediaSessionSendFir(r->session, r->source.type, r->source.id);
        r->statistics.firsSent++;
    }
    ZelMutexUnlock(&r->lock);
}

// Does nothing, and logs nothing, when no request is outstanding, so it may be called freely.
void ZelClientReceiverClearFir(ZelClientReceiver *r)
{
    ZelMutexLock(&r->lock);
    if (ZelClientMediaSessionIsSendingFir(r->session, r->source.type, r->source.id))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory, "Clearing Intra request for source %u",
                       r->source.id);
        ZelClientMediaSessionClearFir(r->session, r->source.type, r->source.id);
    }
    ZelMutexUnlock(&r->lock);
}

ZelBool ZelClientReceiverSendNack(ZelClientReceiver *r, ZelUint16 sequence)
{
    ZelMutexLock(&r->lock);
    // Asked before sending, as afterwards this request could itself show up as pending. It tells a
    // repeat from a first request: asking twice for packet 500 while it stays pending gives
    // nacksSent 2 but packetsNacked 1.
    ZelBool pending = ZelClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, sequence);
    ZelBool accepted = ZelClientMediaSessionSendNack(r->session, r->source.type, r->source.id, sequence);
    if (accepted)
    {
        r->statistics.nacksSent++;
        if (pending)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                           "Sending repeated NACK request for packet %u of source %u", (unsigned)sequence,
                           r->source.id);
        else
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                           "Requested new NACK request for packet %u of source %u", (unsigned)sequence,
                           r->source.id);
            r->statistics.packetsNacked++;
        }
    }
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Failure sending NACK request for packet %u of source %u", (unsigned)sequence, r->source.id);
    ZelMutexUnlock(&r->lock);
    return accepted;
}

// Takes no receiver lock, as it uses only the session pointer and the source, which are fixed at
// construction. The answer may be out of date as soon as it returns.
ZelBool ZelClientReceiverIsNackPending(ZelClientReceiver *r, ZelUint16 sequence)
{
    return ZelClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, sequence);
}

ZelBool ZelClientReceiverClearNack(ZelClientReceiver *r, ZelUint16 sequence)
{
    ZelMutexLock(&r->lock);
    // Needed only to choose the log text; clearing is attempted whether or not a request was
    // pending, and the result is that of the clearing alone.
    ZelBool pending = ZelClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, sequence);
    ZelBool cleared = ZelClientMediaSessionClearNack(r->session, r->source.type, r->source.id, sequence);
    if (cleared && pending)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Cleared NACK request for packet %u of source %u", (unsigned)sequence, r->source.id);
    else if (cleared)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "No request pending when clearing NACK request for packet %u of source %u (already "
                       "received?)",
                       (unsigned)sequence, r->source.id);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Failure clearing NACK request for packet %u of source %u", (unsigned)sequence, r->source.id);
    ZelMutexUnlock(&r->lock);
    return cleared;
}

// Withdraws the requests for a run of sequence numbers in a single session call; the receiver's
// statistics do not change.
ZelBool ZelClientReceiverClearNacks(ZelClientReceiver *r, ZelUint16 first, ZelUint16 last)
{
    ZelMutexLock(&r->lock);
    ZelBool ok = ZelClientMediaSessionClearNacks(r->session, r->source.type, r->source.id, first, last);
    if (ok)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Cleared NACK requests for packets %u - %u of source %u", (unsigned)first, (unsigned)last,
                       r->source.id);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Failure clearing NACK requests for packets %u - %u of source %u", (unsigned)first,
                       (unsigned)last, r->source.id);
    ZelMutexUnlock(&r->lock);
    return ok;
}

// For a decoder or caller that has moved past a point in the stream: requests for packets before
// sequence are given up together.
ZelBool ZelClientReceiverClearNacksBefore(ZelClientReceiver *r, ZelUint16 sequence)
{
    ZelMutexLock(&r->lock);
    ZelBool ok = ZelClientMediaSessionClearNacksBefore(r->session, r->source.type, r->source.id, sequence);
    if (ok)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Cleared NACK requests for packets before %u of source %u", (unsigned)sequence, r->source.id);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientReceiverLogCategory,
                       "Failure clearing NACK requests for packets before %u of source %u", (unsigned)sequence,
                       r->source.id);
    ZelMutexUnlock(&r->lock);
    return ok;
}

// Called for each decoded packet with the size the decoder asks for; nothing is kept in the
// receiver, so no lock is taken.
ZelBool ZelClientReceiverSetNackWindow(ZelClientReceiver *r, ZelUint32 size)
{
    return ZelClientMediaSessionSetNackWindow(r->session, r->source.type, r->source.id, size);
}
