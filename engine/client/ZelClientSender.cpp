/*
 * Sends one local media source over RTP: an encoder hands over payloads, which get a header,
 * optional energy extension and FEC protection, go to the session, and are kept in a packet cache
 * that later answers NACKs. Media uses the primary SSRC, while FEC and RTX packets share the
 * secondary one and its sequence counter. Unshaped packets are cached when sent; shaped ones are
 * numbered, protected and cached as they leave the shaper. The sender's lock guards the shared
 * state and is released before session callbacks, encoder feedback calls and session sends, since
 * those paths can take it again. Codec selection must come before feedback, which is dropped
 * without an encoder.
 */
#include "ZelClientSender.h"

#include <cstring>

#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelRtcpPacket.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelTime.h"

namespace {

// One second in nanoseconds, the window of both the input-rate and the bit-rate tracker.
const ZelTime kRateWindow = 1000000000;
// These limits also bound the two duplicate filters built on RoundTrip. A repeated FIR is ignored
// for twice the round trip, so for 100 ms to 2 s, and a repeated NACK for one round trip, so for
// 50 ms to 1 s. The lower limit keeps both filters working when the session reports a round trip
// of 0.
const ZelTime kMinRoundTrip = 50000000;
const ZelTime kMaxRoundTrip = 1000000000;
const ZelUint32 kExtensionCapacity = 32;

// The cast holds because ZelClientSenderSelectCodec stores the sender in owner together with
// kSenderOwnerOps, so the functions in that table are reached only through encoders owned by a
// sender. The encoder has no counted reference to the sender here.
ZelClientSender *Owner(ZelCodecInstanceHead *encoder) { return static_cast<ZelClientSender *>(encoder->owner); }

ZelUint32 OwnerSendEncodedFrame(ZelCodecInstanceHead *e, const ZelMediaPayload *payload,
                                const ZelClientFramePacketInfo *info, void *data, ZelBool recompute)
{
    return ZelClientSenderSendEncodedFrame(Owner(e), payload, info, data, recompute);
}
ZelUint32 OwnerGetSendBitRate(ZelCodecInstanceHead *e) { return ZelClientSenderGetSendBitRate(Owner(e)); }
ZelBool OwnerSetPacketCacheSize(ZelCodecInstanceHead *e, ZelUint32 size)
{
    return ZelClientSenderSetPacketCacheSize(Owner(e), size);
}
// Looks up the plug-in for the sender's own media type. ops may be null when the caller only wants
// to know whether one exists; otherwise it receives null on a failed lookup, in step with the
// false result.
ZelBool OwnerGetEncoderPlugIn(ZelCodecInstanceHead *e, ZelUint32 payloadType, ZelMedia *format, ZelUint32 *data,
                              const ZelEncoderPlugInOps **ops)
{
    ZelClientSender *s = Owner(e);
    const ZelEncoderPlugInOps *found =
        ZelClientMediaSessionGetEncoderPlugIn(s->session, s->source.type, payloadType, format, data);
    if (ops != nullptr)
        *ops = found;
    return found != nullptr;
}

// The initialisers are positional, so their order has to follow the fields of ZelCodecOwnerOps.
// The entries a sender does not serve are null.
const ZelCodecOwnerOps kSenderOwnerOps = {
    OwnerSendEncodedFrame, OwnerGetSendBitRate, OwnerSetPacketCacheSize, OwnerGetEncoderPlugIn,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};

// Replaces a null string by an empty one, because the result goes straight into strcmp and into %s
// log arguments, and neither accepts null.
const char *Name(const ZelMedia *m)
{
    const char *text = ZelStringCStr(&m->name);
    return text != nullptr ? text : "";
}

const char *Tf(ZelBool value) { return value ? "T" : "F"; }
const char *TrueFalse(ZelBool value) { return value ? "true" : "false"; }

// The session's round-trip time in nanoseconds, held to 50 ms - 1 s.
ZelTime RoundTrip(ZelClientSender *s)
{
    // The session counts in microseconds, hence the factor 1000. A reported 20000 becomes 20 ms
    // and is raised to 50 ms, 300000 stays 300 ms, and 3000000 is cut to 1 s.
    ZelTime rtt = (ZelTime)ZelClientMediaSessionGetRoundTripTime(s->session) * 1000;
    return rtt < kMinRoundTrip ? kMinRoundTrip : rtt > kMaxRoundTrip ? kMaxRoundTrip : rtt;
}

// Tells the application that an encoder was added or is about to go. The callback runs between the
// session's enter and leave calls, and nothing is reported when the session refuses entry. Call it
// without the sender's lock, because the application may call back into the sender.
void Notify(ZelClientSender *s, ZelCodecInstanceHead *encoder, ZelBool added)
{
    ZelClientMediaSession *session = s->session;
    if (session == nullptr || !ZelClientMediaSessionEnterCallback(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelClientEncoderCreatedCallback cb = added ? state->callbacks.encoderCreated : state->callbacks.encoderDestroying;
    if (cb != nullptr)
        cb(session, s->source.id, encoder, state->userData, s->localSource);
    ZelClientMediaSessionLeaveCallback(session);
}

// Slot 17, the removed notification and the release of an encoder taken out.
void DropEncoder(ZelClientSender *s, ZelCodecInstanceHead *encoder)
{
    // The order matters: the encoder is stopped first, then announced as going while the pointer
    // is still valid, and released last. A caller of ZelClientSenderGetEncoder may still hold a
    // reference, so the instance can live on past this call. The sender's lock must not be held
    // here.
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (ops->stop != nullptr)
        ops->stop(encoder);
    Notify(s, encoder, ZEL_FALSE);
    ZelCodecInstanceRemoveReference(encoder);
}

// Replaces an owned format copy by a copy of media (null: none).
void SetFormat(ZelClientSender *s, ZelMedia **slot, const ZelMedia *media)
{
    // Null means the format is no longer available, so the owned block is destructed, freed and
    // the slot cleared. An empty slot is a normal state: without fecFormat no FEC header is made,
    // and without rtxFormat lost packets are resent on the primary SSRC.
    if (media == nullptr)
    {
        if (*slot != nullptr)
        {
            ZelMediaDestruct(*slot);
            ZelAllocatorDeallocate(s->allocator, *slot, sizeof(ZelMedia));
            *slot = nullptr;
        }
        return;
    }
    if (*slot != nullptr)
    {
        ZelMediaAssign(*slot, media);
        return;
    }
    // When either the allocation or the copy fails the slot stays null, which the users of the
    // formats read as no format. No half-built copy is ever stored.
    void *block = ZelAllocatorAllocate(s->allocator, sizeof(ZelMedia));
    if (block == nullptr)
        return;
    if (ZelMediaConstructCopy(static_cast<ZelMedia *>(block), media) == nullptr)
    {
        ZelAllocatorDeallocate(s->allocator, block, sizeof(ZelMedia));
        return;
    }
    *slot = static_cast<ZelMedia *>(block);
}

// Renews the sender's own copies of the FEC and RTX formats from the session. The values are first
// copied into locals and then stored under the sender's lock, so the session's remote lock and the
// sender's lock are never held together here and no lock order arises between them.
void RefreshFormats(ZelClientSender *s)
{
    ZelMedia fec;
    ZelBool haveFec = ZEL_FALSE;
    if (s->session != nullptr && s->session->state != nullptr)
    {
        ZelMutexLock(&s->session->state->remoteLock);
        const ZelMedia *sessionFec = ZelClientMediaSessionGetFecMedia(s->session, s->source.type);
        haveFec = sessionFec != nullptr && ZelMediaConstructCopy(&fec, sessionFec) != nullptr;
        ZelMutexUnlock(&s->session->state->remoteLock);
    }
    ZelMedia rtx;
    ZelBool haveRtx = ZEL_FALSE;
    ZelMutexLock(&s->lock);
    // The RTX format is looked up by the payload type it repairs, so this has to run after a new
    // encoder's payload type is installed. Before the first selection the value is
    // ZEL_CLIENT_SENDER_NO_PAYLOAD_TYPE.
    ZelUint32 payloadType = s->payloadType;
    ZelMutexUnlock(&s->lock);
    if (ZelMediaConstruct(&rtx, 0, "", s->allocator) != nullptr)
    {
        haveRtx = ZelClientMediaSessionGetRtxMedia(s->session, s->source.type, payloadType, &rtx) != nullptr;
        if (!haveRtx)
            ZelMediaDestruct(&rtx);
    }
    ZelMutexLock(&s->lock);
    // The two formats are treated differently. An absent session FEC format leaves the sender's
    // previous copy in place, whereas an absent RTX format clears the slot, so retransmission
    // falls back to the primary SSRC.
    if (haveFec)
        SetFormat(s, &s->fecFormat, &fec);
    SetFormat(s, &s->rtxFormat, haveRtx ? &rtx : nullptr);
    ZelMutexUnlock(&s->lock);
    if (haveFec)
        ZelMediaDestruct(&fec);
    if (haveRtx)
        ZelMediaDestruct(&rtx);
}

}  // namespace

// Construction and life ------------------------------------------------------------------

static ZelBool ZelRtpHeaderConstructRandom(ZelRtpHeader *header, ZelAllocator *allocator)
{
    // The starting values come from a temporary sender header, of which only the inner header is
    // copied. The temporary is destructed whether or not the copy worked, so the result is taken
    // first.
    ZelRtpSenderHeader random;
    if (ZelRtpSenderHeaderConstruct(&random, allocator) == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelRtpHeaderConstructCopy(header, &random.header) != nullptr;
    ZelRtpSenderHeaderDestruct(&random);
    return ok;
}

static void ZelRtpHeaderSetSsrc(ZelRtpHeader *header, ZelUint32 ssrc)
{
    header->ssrc = ssrc;
}

// Builds the sender in place with one reference for the caller. On failure the finished parts are
// undone and null is returned; localSourceRef is then left untouched and stays with the caller,
// while after success ZelClientSenderDestruct hands it back through releaseLocalSource.
ZelClientSender *ZelClientSenderConstruct(ZelClientSender *s, const ZelSource *source, ZelClientMediaSession *session,
                                          ZelLocalSource *localSourceRef, ZelAllocator *allocator)
{
    // Counts the finished parts so that the fail label undoes exactly those, in reverse order. If
    // the bit-rate tracker fails, built is 4, and the frame-rate tracker, input-rate tracker,
    // primary header and source are destructed. A new part needs its own number and a matching
    // test below. Variables with initialisers cannot be declared between the gotos and the label,
    // as C++ forbids jumping over them.
    int built = 0;
    if (ZelMutexConstruct(&s->lock) == nullptr)
        return nullptr;
    if (ZelSourceConstructCopy(&s->source, source) == nullptr)
        goto fail;
    built = 1;
    if (!ZelRtpHeaderConstructRandom(&s->primaryHeader, allocator))
        goto fail;
    ZelRtpHeaderSetSsrc(&s->primaryHeader, source->id);
    built = 2;
    s->statistics = ZelClientSenderStatistics();
    // Infinite stands for no measurement yet; the first receiver report replaces it.
    s->statistics.roundTripTime = ZEL_TIME_INFINITE;
    if (ZelRateTrackerConstruct(&s->inputRate, kRateWindow, allocator) == nullptr)
        goto fail;
    built = 3;
    if (ZelFrameRateTrackerConstruct(&s->sentFrames, allocator) == nullptr)
        goto fail;
    built = 4;
    if (ZelRateTrackerConstruct(&s->bitRate, kRateWindow, allocator) == nullptr)
        goto fail;
    built = 5;
    if (ZelRtpPacketCacheConstruct(&s->packetCache, 0, allocator) == nullptr)
        goto fail;
    built = 6;
    if (!ZelRtpHeaderConstructRandom(&s->secondaryHeader, allocator))
        goto fail;
    // Without a secondary SSRC the header carries 0. FEC protection tests secondaryIdPresent
    // before it is applied.
    ZelRtpHeaderSetSsrc(&s->secondaryHeader, source->secondaryIdPresent ? source->secondaryId : 0);
    built = 7;
    if (ZelEnergyRankerCandidateConstruct(&s->energyCandidate,
                                          session != nullptr && session->state != nullptr
                                              ? &session->state->localEnergyRanker
                                              : nullptr,
                                          allocator) == nullptr)
        goto fail;
    built = 8;
    ZelUlpFecPacketPtrConstructDefault(&s->fecSender);
    s->lastFecTime = 0;
    s->fecFormat = nullptr;
    s->rtxFormat = nullptr;
    s->allocator = allocator;
    s->session = session;
    s->voiceFlag = 0;
    s->encoder = nullptr;
    s->pendingEncoder = nullptr;
    s->selecting = 0;
    s->enabled = 0;
    s->paused = 0;
    s->fecEnabled = 0;
    s->maxWidth = s->maxHeight = 0;
    s->frameRate = 0;
    s->targetEncodeBitRate = 0;
    s->maxEncodeBitRate = 0xFFFFFFFFu;
    s->hasSent = 0;
    s->bandwidthReserved = 0;
    s->payloadType = ZEL_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    s->firSeen = 0;
    s->lastFirSequence = 0;
    s->lastFirTime = 0;
    s->intraSlicesQueued = 0;
    s->refCount = 1;
    s->localSource = localSourceRef;
    s->lastStreamStartSequence = 0;
    s->streamStartValid = 0;
    // The wire counters start at the same values as the headers. Both sides increment before use,
    // so with a starting number of 4000 the first packet is 4001 in its header and 4001 again when
    // it leaves the shaper.
    s->wirePrimarySequence = s->primaryHeader.sequenceNumber;
    s->wireSecondarySequence = s->secondaryHeader.sequenceNumber;
    // Comes last because it takes the sender's lock and reads the session, the payload type, the
    // allocator and both format slots, all of which must be set by then.
    RefreshFormats(s);
    return s;

fail:
    // Each test releases the part that was finished when built reached that number. The mutex
    // needs no test, since its own failure returns before any goto.
    if (built >= 7)
        ZelRtpHeaderDestruct(&s->secondaryHeader);
    if (built >= 6)
        ZelRtpPacketCacheDestruct(&s->packetCache);
    if (built >= 5)
        ZelRateTrackerDestruct(&s->bitRate);
    if (built >= 4)
        ZelFrameRateTrackerDestruct(&s->sentFrames);
    if (built >= 3)
        ZelRateTrackerDestruct(&s->inputRate);
    if (built >= 2)
        ZelRtpHeaderDestruct(&s->primaryHeader);
    if (built >= 1)
        ZelSourceDestruct(&s->source);
    ZelMutexDestruct(&s->lock);
    return nullptr;
}

ZelClientSender *ZelClientSenderCreate(const ZelSource *source, ZelClientMediaSession *session,
                                       ZelLocalSource *localSourceRef, ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelClientSender));
    if (block == nullptr)
        return nullptr;
    ZelClientSender *s = static_cast<ZelClientSender *>(block);
    if (ZelClientSenderConstruct(s, source, session, localSourceRef, allocator) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelClientSender));
        return nullptr;
    }
    return s;
}

// Tears the sender down once no reference is left, so the fields are read without the lock. The
// encoder goes first, while the lock, cache and headers still exist, because stopping it or
// telling the application may lead back into the sender.
void ZelClientSenderDestruct(ZelClientSender *s)
{
    ZelCodecInstanceHead *encoder = s->encoder;
    s->encoder = nullptr;
    if (encoder != nullptr)
        DropEncoder(s, encoder);
    // Released also while the session is being destroyed (callbacks stopped).
    ZelClientMediaSession *session = s->session;
    if (session != nullptr && session->state != nullptr)
    {
        // The release callback runs whether or not entry was granted, so the local source is
        // handed back in both cases. Only a granted entry may be paired with a leave.
        const ZelBool entered = ZelClientMediaSessionEnterCallback(session);
        if (session->state->callbacks.releaseLocalSource != nullptr)
            session->state->callbacks.releaseLocalSource(session, s->localSource, session->state->userData);
        if (entered)
            ZelClientMediaSessionLeaveCallback(session);
    }
    SetFormat(s, &s->fecFormat, nullptr);
    SetFormat(s, &s->rtxFormat, nullptr);
    ZelUlpFecPacketPtrDestruct(&s->fecSender);
    ZelEnergyRankerCandidateDestruct(&s->energyCandidate);
    ZelRtpHeaderDestruct(&s->secondaryHeader);
    ZelRtpPacketCacheDestruct(&s->packetCache);
    ZelRateTrackerDestruct(&s->bitRate);
    ZelFrameRateTrackerDestruct(&s->sentFrames);
    ZelRateTrackerDestruct(&s->inputRate);
    ZelRtpHeaderDestruct(&s->primaryHeader);
    ZelSourceDestruct(&s->source);
    ZelMutexDestruct(&s->lock);
}

void ZelClientSenderAddReference(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    s->refCount++;
    ZelMutexUnlock(&s->lock);
}

void ZelClientSenderRemoveReference(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    // The count is copied while locked because the sender must not be touched after the unlock
    // unless this call took the last reference: another thread may free it at that point.
    ZelInt32 count = --s->refCount;
    ZelMutexUnlock(&s->lock);
    if (count != 0)
        return;
    // Saved first, since the sender's own field cannot be read after it is destructed, and the
    // allocator is still needed to free the block.
    ZelAllocator *allocator = s->allocator;
    ZelClientSenderDestruct(s);
    ZelAllocatorDeallocate(allocator, s, sizeof(ZelClientSender));
}

// Returns the encoder with a reference for the caller, or null before a selection, after a removal
// and while a selection is running. Taking the reference under the lock keeps
// ZelClientSenderRemoveEncoder from dropping the last one between the read and the increment. Pair
// it with a release.
ZelCodecInstanceHead *ZelClientSenderGetEncoder(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    ZelCodecInstanceHead *encoder = s->encoder;
    if (encoder != nullptr)
        ZelCodecInstanceAddReference(encoder);
    ZelMutexUnlock(&s->lock);
    return encoder;
}

void ZelClientSenderReleaseEncoder(ZelClientSender *, ZelCodecInstanceHead *encoder)
{
    if (encoder != nullptr)
        ZelCodecInstanceRemoveReference(encoder);
}

void ZelClientSenderRemoveEncoder(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    ZelCodecInstanceHead *encoder = nullptr;
    // During a selection s->encoder is null and the selecting thread owns the instances, so there
    // is nothing to take out here. The call then has no effect, and the selected encoder is still
    // installed afterwards.
    if (!s->selecting)
    {
        encoder = s->encoder;
        s->encoder = nullptr;
        s->payloadType = ZEL_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    }
    ZelMutexUnlock(&s->lock);
    // Done after the unlock, because stopping the encoder and notifying the application can call
    // sender functions that take the same lock.
    if (encoder != nullptr)
        DropEncoder(s, encoder);
}

ZelUint32 ZelClientSenderGetClockRate(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    ZelUint32 rate = s->encoder != nullptr ? s->encoder->format.clockRate : 0;
    ZelMutexUnlock(&s->lock);
    return rate;
}

ZelBool ZelClientSenderGetMedia(ZelClientSender *s, ZelMedia *media)
{
    ZelMutexLock(&s->lock);
    ZelBool ok = s->encoder != nullptr && ZelMediaAssign(media, &s->encoder->format) != nullptr;
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Copies the counters and fills in the rates at the moment of the call, so the three rates in the
// stored record are not the ones to read. Everything is taken under one lock and therefore belongs
// together.
ZelBool ZelClientSenderGetStatistics(ZelClientSender *s, ZelClientSenderStatistics *out)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&s->lock);
    *out = s->statistics;
    out->inputFrameRate = ZelRateTrackerGetRate(&s->inputRate, now);
    out->sentFrameRate = ZelFrameRateTrackerGetFrameRate(&s->sentFrames, now);
    out->bitRate = ZelRateTrackerGetRate(&s->bitRate, now);
    ZelMutexUnlock(&s->lock);
    return ZEL_TRUE;
}

// True only when the source is enabled, not paused and has passed at least one packet to
// ZelClientSenderSend. hasSent is set there before the session send, so it does not tell whether
// the packet reached the network.
ZelBool ZelClientSenderIsSending(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    ZelBool sending = !s->paused && s->enabled && s->hasSent;
    ZelMutexUnlock(&s->lock);
    return sending;
}

ZelBool ZelClientSenderSetPacketCacheSize(ZelClientSender *s, ZelUint32 size)
{
    ZelMutexLock(&s->lock);
    ZelBool ok = ZelRtpPacketCacheSetSize(&s->packetCache, size);
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelUint32 ZelClientSenderGetSendBitRate(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    ZelUint32 rate = ZelRateTrackerGetCurrentRate(&s->bitRate);
    ZelMutexUnlock(&s->lock);
    return rate;
}

// Ends the queue mark set by ZelClientSenderProcessNack and starts the round-trip wait for the
// next resend. Until this runs, further NACKs for the packet are ignored as queued. Returns false
// when the cache no longer holds the sequence number.
ZelBool ZelClientSenderMarkRetransmitted(ZelClientSender *s, ZelUint16 sequence, ZelTime time)
{
    ZelMutexLock(&s->lock);
    ZelRtpPacketCacheEntry *entry = ZelRtpPacketCacheGetEntry(&s->packetCache, sequence);
    if (entry != nullptr)
    {
        // Counts packets, not resends: a packet sent again three times adds one, because only its
        // first resend finds the time still infinite.
        if (entry->lastRetransmitTime == ZEL_TIME_INFINITE)
            s->statistics.packetsRetransmitted++;
        entry->lastRetransmitTime = time;
        entry->inShaperQueue = ZEL_FALSE;
    }
    ZelMutexUnlock(&s->lock);
    return entry != nullptr;
}

// Codec selection ------------------------------------------------------------------------

static ZelBool SameFormat(const ZelMedia *a, const ZelMedia *b)
{
    return a->payloadType == b->payloadType && a->clockRate == b->clockRate && a->channels == b->channels &&
           strcmp(Name(a), Name(b)) == 0;
}

// Makes an encoder for format the current one, or keeps the present one when the format is the
// same. Creation, stopping and notifications run without the lock, with the selecting flag keeping
// a second caller from installing at the same time. Returns false with the old encoder still in
// place when no plug-in is found or creation fails.
ZelBool ZelClientSenderSelectCodec(ZelClientSender *s, const ZelMedia *format)
{
    ZelMutexLock(&s->lock);
    ZelBool same = s->encoder != nullptr && SameFormat(&s->encoder->format, format);
    ZelMutexUnlock(&s->lock);
    if (!same)
    {
        ZelUint32 data = 0;
        const ZelEncoderPlugInOps *ops =
            s->session != nullptr ? ZelClientMediaSessionGetEncoderPlugInByMimeType(s->session, Name(format), &data)
                                  : nullptr;
        if (ops == nullptr || ops->create == nullptr)
        {
            // The registry lookup has logged a missing entry already.
            if (ops != nullptr)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                               "No encoder plug-in registered for codec %s", Name(format));
            return ZEL_FALSE;
        }
        ZelCodecInstanceHead *created = ops->create(&s->source, format, s, data, s->allocator);
        if (created == nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory, "Encoder construct failure for codec %s",
                           Name(format));
            return ZEL_FALSE;
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory, "Created encoder for codec %s", Name(format));
        // Set before the instance is stored in pendingEncoder or encoder, so no other thread can
        // obtain it from the sender without a valid owner and table.
        created->owner = s;
        created->ownerOps = &kSenderOwnerOps;

        ZelMutexLock(&s->lock);
        if (s->selecting)
        {
            // The running selection installs the newest.
            ZelCodecInstanceHead *replaced = s->pendingEncoder;
            s->pendingEncoder = created;
            ZelMutexUnlock(&s->lock);
            if (replaced != nullptr)
                ZelCodecInstanceRemoveReference(replaced);
        }
        else
        {
            ZelCodecInstanceHead *old = s->encoder;
            // From here until the end of the selection the sender has no encoder, so FIRs and
            // NACKs arriving meanwhile are dropped and the clock rate reads as 0.
            s->encoder = nullptr;
            s->selecting = 1;
            ZelMutexUnlock(&s->lock);
            for (;;)
            {
                // Each round retires the previous encoder before announcing the next, so the
                // application sees a removal before every replacement. A newer pending encoder
                // makes the one just announced the old one, and the loop goes round again. The
                // test and the exit happen under one lock hold, so no pending encoder can slip in
                // between them and the installation.
                if (old != nullptr)
                    DropEncoder(s, old);
                Notify(s, created, ZEL_TRUE);
                ZelMutexLock(&s->lock);
                if (s->pendingEncoder == nullptr)
                    break;
                old = created;
                created = s->pendingEncoder;
                s->pendingEncoder = nullptr;
                ZelMutexUnlock(&s->lock);
            }
            // Still under the lock.
            s->encoder = created;
            // Every following media packet takes this payload type into its header.
            s->payloadType = (ZelUint8)created->format.payloadType;
            // Forgets the last FIR, so the first request to the new encoder is acted on even if
            // its sequence number equals the previous one.
            s->firSeen = 0;
            const ZelEncoderPlugInOps *installed = ZelCodecInstanceEncoderOps(created);
            // Settings made earlier live in the sender and are passed on to each new encoder here.
            // These plug-in calls run with the sender's lock held, unlike the stop and FIR calls.
            if (installed->setShowResolution != nullptr)
                installed->setShowResolution(created, s->maxWidth, s->maxHeight);
            if (installed->setShowFrameRate != nullptr)
                installed->setShowFrameRate(created, s->frameRate);
            if (installed->setTargetBitRate != nullptr)
                installed->setTargetBitRate(created, s->targetEncodeBitRate);
            // The encoder decides how many packets are kept for NACKs. Without that function the
            // size is 0, for which CachePacket does not track uncacheable packets.
            ZelUint32 cacheSize =
                installed->getRetransmitCacheSize != nullptr ? installed->getRetransmitCacheSize(created) : 0;
            ZelRtpPacketCacheSetSize(&s->packetCache, cacheSize);
            s->selecting = 0;
            ZelMutexUnlock(&s->lock);
        }
    }
    // Also runs when the encoder was kept, because the session's FEC and RTX formats can change
    // while the codec stays the same. The sender's lock must be free at this point.
    RefreshFormats(s);
    return ZEL_TRUE;
}

// Sending --------------------------------------------------------------------------------

// Under the lock: the next header on the secondary SSRC for a FEC packet.
static ZelBool NextFecHeader(ZelClientSender *s, ZelRtpHeader *out)
{
    // Returns before any counter moves, so a FEC packet that cannot be described spends no
    // sequence number.
    if (s->fecFormat == nullptr)
        return ZEL_FALSE;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // The RTP clock of the FEC format, advanced by the time since the last
    // FEC packet.
    if (s->lastFecTime != 0 && now > s->lastFecTime)
    {
        // Whole seconds and the remainder are scaled separately, which keeps the products small
        // and loses no precision. At 90000 Hz, 1.5 s gives 1 * 90000 + 500000000 * 90000 /
        // 1000000000 = 135000 ticks. The first FEC packet finds lastFecTime at 0 and keeps the
        // header's starting timestamp.
        ZelTime elapsed = now - s->lastFecTime;
        ZelTime rate = (ZelTime)s->fecFormat->clockRate;
        s->secondaryHeader.timestamp += (ZelUint32)(elapsed / ZEL_TIME_NS_PER_SEC * rate +
                                                    elapsed % ZEL_TIME_NS_PER_SEC * rate / ZEL_TIME_NS_PER_SEC);
    }
    s->lastFecTime = now;
    // RTX packets draw from this counter as well, so FEC and RTX form one sequence on the
    // secondary SSRC.
    s->secondaryHeader.sequenceNumber++;
    s->secondaryHeader.payloadType = (ZelUint8)s->fecFormat->payloadType;
    s->secondaryHeader.marker = 0;
    return ZelRtpHeaderConstructCopy(out, &s->secondaryHeader) != nullptr;
}

// The one-byte energy element, when the audio connection negotiated one:
// the level as dB below full scale and the voice-activity flag.
static void AddEnergyElement(ZelClientSender *s, ZelUint8 voiceFlag, ZelDataBuffer *extension)
{
    ZelMediaConnection *connection = ZelClientMediaSessionGetMediaConnection(s->session, s->source.type);
    if (connection == nullptr)
        return;
    // Renegotiation stores the id without the connection's lock.
    ZelUint32 id = __atomic_load_n(&connection->energyId, __ATOMIC_RELAXED);
    // One-byte RTP header extensions can use the ids 1 to 14; 0 is padding and 15 is reserved. Any
    // other value therefore means there is no element to add.
    if (id < 1 || id > 14)
        return;
    // The level belongs to the energy candidate and has its own lock; the sender's lock is not
    // held here.
    ZelMutexLock(&s->energyCandidate.lock);
    ZelInt32 level = s->energyCandidate.level;
    ZelMutexUnlock(&s->energyCandidate.lock);
    // Turns a level of 0 or less into a positive distance that fits seven bits: -30 gives 30, -200
    // is held to 127, and a level above 0 gives 0.
    ZelInt32 below = level >= 0 ? 0 : -level > 127 ? 127 : -level;
    const ZelUint8 values[2] = {(ZelUint8)below, voiceFlag};
    ZelRtpExtensionHeaderAddEnergy(values, extension, id);
}

// Sends the completed FEC packets on the secondary SSRC. Written now: the
// bytes they protect are final once their packets were handed on.
static ZelUint32 SendCompletedFec(ZelClientSender *s, const ZelVector_ZelUlpFecPacketPtr *completed,
                                  ZelTime captureTime, ZelBool streamStart, ZelUint32 shaperCategory,
                                  ZelUint8 shaperLevel, ZelInt32 markSequence, ZelBool recompute)
{
    ZelUint32 total = 0;
    for (const ZelUlpFecPacketPtr *fec = completed->begin; fec != completed->end; fec++)
    {
        ZelRtpHeader fecHeader;
        ZelMutexLock(&s->lock);
        ZelBool made = NextFecHeader(s, &fecHeader);
        ZelMutexUnlock(&s->lock);
        // Skips only this packet; the lock was needed just for the header and is already free
        // again, as ZelClientSenderSend takes it itself.
        if (!made)
            continue;
        ZelDataBuffer fecPayload;
        ZelDataBufferConstruct(&fecPayload, 0, s->allocator);
        if (ZelUlpFecPacketWrite(ZelUlpFecPacketPtrGet(fec), &fecPayload, s->allocator))
            total += ZelClientSenderSend(s, &fecHeader, nullptr, &fecPayload, nullptr, captureTime, ZEL_FALSE,
                                         ZEL_FALSE, streamStart, shaperCategory, shaperLevel, markSequence, ZEL_FALSE,
                                         ZEL_FALSE, recompute);
        ZelDataBufferDestruct(&fecPayload);
        ZelRtpHeaderDestruct(&fecHeader);
    }
    return total;
}

// Entry point for the encoder's output: numbers the payload, adds the extensions and takes one of
// three ways, shaped with FEC, unshaped with FEC, or without FEC. Returns the total bytes the
// session reported, including FEC packets sent here, and 0 when the payload has no packet part or
// the header copy fails.
ZelUint32 ZelClientSenderSendEncodedFrame(ZelClientSender *s, const ZelMediaPayload *payload,
                                          const ZelClientFramePacketInfo *info, void *, ZelBool recompute)
{
    ZelMediaPayloadDescription *packet = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (packet == nullptr)
        return 0;
    ZelRtpHeader header;
    ZelMutexLock(&s->lock);
    // The advance and the copy share one lock hold, so two threads cannot send the same number.
    // The shared header is advanced even when the copy then fails. The timestamp increment is
    // relative to the previous packet, so packets of one frame after the first need an increment
    // of 0.
    s->primaryHeader.sequenceNumber++;
    s->primaryHeader.timestamp += info->timestampIncrement;
    s->primaryHeader.payloadType = s->payloadType;
    s->primaryHeader.marker = info->marker;
    ZelBool ok = ZelRtpHeaderConstructCopy(&header, &s->primaryHeader) != nullptr;
    ZelBool protect = s->fecEnabled && s->source.secondaryIdPresent && info->protect;
    // A shaped packet joins its FEC group as it leaves the shaper, numbered.
    ZelBool shaped = ZelClientMediaSessionIsShapedType(s->source.type);
    ZelUint8 voiceFlag = s->voiceFlag;
    ZelMutexUnlock(&s->lock);
    if (!ok)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory, "Unable to get next RTP header");
        return 0;
    }
    ZelDataBuffer extension;
    ZelDataBufferConstruct(&extension, kExtensionCapacity, s->allocator);
    if (s->source.type == ZEL_CLIENT_MEDIA_TYPE_AUDIO)
        AddEnergyElement(s, voiceFlag, &extension);
    ZelUint32 total = 0;
    if (protect)
        ZelClientMediaSessionAddDummyExtensionHeaders(s->session, s->source.type, &header, &extension);
    if (protect && shaped)
        total += ZelClientSenderSend(s, &header, &extension, &packet->data, nullptr, info->captureTime,
                                     info->cacheable, info->intra, info->streamStart, info->shaperCategory,
                                     info->shaperLevel, -1, ZEL_TRUE, info->closeGroup, recompute);
    else if (protect)
    {
        ZelVector_ZelUlpFecPacketPtr perPacket;
        ZelVector_ZelUlpFecPacketPtr completed;
        ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&perPacket, s->allocator);
        ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, s->allocator);
        ZelMutexLock(&s->lock);
        // The group is updated under the lock, but the sends follow after it. perPacket holds the
        // FEC packets that cover this media packet and goes with it; completed holds those now
        // ready. The media packet has to be sent before the completed ones are written, as they
        // protect its final bytes.
        ZelUlpFecSenderAddMediaPacket(&s->fecSender, &header, &packet->data, info->closeGroup, &perPacket, &completed);
        ZelMutexUnlock(&s->lock);
        total += ZelClientSenderSend(s, &header, &extension, &packet->data, &perPacket, info->captureTime,
                                     info->cacheable, info->intra, info->streamStart, info->shaperCategory,
                                     info->shaperLevel, -1, ZEL_FALSE, ZEL_FALSE, recompute);
        total += SendCompletedFec(s, &completed, info->captureTime, info->streamStart, info->shaperCategory,
                                  info->shaperLevel, header.sequenceNumber, recompute);
        ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);
        ZelVectorDestruct(ZelUlpFecPacketPtr)(&perPacket);
    }
    else
        total += ZelClientSenderSend(s, &header, &extension, &packet->data, nullptr, info->captureTime,
                                     info->cacheable, info->intra, info->streamStart, info->shaperCategory,
                                     info->shaperLevel, -1, ZEL_FALSE, ZEL_FALSE, recompute);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                   "Sent %lu byte payload, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
                   (unsigned long)total, header.sequenceNumber, (unsigned long)header.timestamp, Tf(info->intra),
                   Tf(info->streamStart), Tf(info->marker));
    ZelDataBufferDestruct(&extension);
    ZelRtpHeaderDestruct(&header);
    return total;
}

// Under the lock: keeps a sent primary packet (or its header) for NACKs.
static void CachePacket(ZelClientSender *s, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                        const ZelDataBuffer *payload, ZelBool cacheable, ZelBool streamStart)
{
    // Decides what a later NACK finds. A cacheable packet is stored with payload and extension so
    // that it can be resent. Another packet leaves only its header, which lets
    // ZelClientSenderProcessNack ignore the NACK instead of treating the number as unknown and
    // asking for an intra frame.
    ZelUint16 seq = header->sequenceNumber;
    unsigned long ts = header->timestamp;
    ZelUint32 id = s->source.id;
    if (cacheable)
    {
        // Counted before the copy is attempted, so it includes packets whose caching then fails.
        s->statistics.cacheablePacketsSent++;
        ZelMediaPayload media;
        if (ZelMediaPayloadConstruct(&media, s->allocator) == nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                           "Unable to construct media payload for caching packet %d (ts %lu) in sender cache for "
                           "source %u",
                           seq, ts, id);
            return;
        }
        ZelMediaPayloadDescription d;
        ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, payload);
        ZelBool ok = ZelMediaPayloadInsert(&media, ZEL_MEDIA_PAYLOAD_PKT, &d);
        ZelMediaPayloadDescriptionDestruct(&d);
        if (!ok)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                           "Unable to insert media description for packet payload for caching packet %d (ts %lu) in "
                           "sender cache for source %u",
                           seq, ts, id);
        // The extension is stored as well, so that a resend carries it again. An empty one is left
        // out, and the resend then goes without an extension.
        if (ok && extension != nullptr && extension->length > 0)
        {
            ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_RXH, extension);
            ok = ZelMediaPayloadInsert(&media, ZEL_MEDIA_PAYLOAD_RXH, &d);
            ZelMediaPayloadDescriptionDestruct(&d);
            if (!ok)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                               "Unable to insert media description for packet extension header for caching packet %d "
                               "(ts %lu) in sender cache for source %u",
                               seq, ts, id);
        }
        if (ok)
        {
            if (ZelRtpPacketCacheAddEntry(&s->packetCache, header, &media, ZEL_TRUE, streamStart))
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                               "Cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, id,
                               TrueFalse(streamStart));
                if (streamStart)
                {
                    // Remembered only once the entry is in the cache. ProcessNack uses it to
                    // ignore requests for packets from before the newest stream start.
                    s->lastStreamStartSequence = seq;
                    s->streamStartValid = 1;
                }
            }
            else
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                               "Error caching packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, id,
                               TrueFalse(streamStart));
        }
        ZelMediaPayloadDestruct(&media);
        return;
    }
    if (ZelRtpPacketCacheGetSize(&s->packetCache) == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                       "Not tracking packet %d (ts %lu) in sender cache for source %u: cache not enabled", seq, ts, id);
        return;
    }
    // An existing entry must not be replaced by a bare header. This happens when a packet is
    // resent without RTX: it passes through ZelClientSenderSend again under its old number and as
    // not cacheable, and overwriting would lose the payload for the next NACK.
    if (ZelRtpPacketCacheGetEntry(&s->packetCache, seq) != nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                       "Not tracking non-cached packet %d (ts %lu): already in in sender cache for source %u", seq, ts,
                       id);
        return;
    }
    if (ZelRtpPacketCacheAddEntry(&s->packetCache, header, nullptr, ZEL_FALSE, streamStart))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                       "Tracked non-cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, id,
                       TrueFalse(streamStart));
        if (streamStart)
        {
            s->lastStreamStartSequence = seq;
            s->streamStartValid = 1;
        }
    }
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                       "Error tracking non-cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts,
                       id, TrueFalse(streamStart));
}

// Common path for media, FEC and retransmitted packets: informs the observer, makes sure bandwidth
// is reserved, passes the packet to the session and updates the statistics. It takes the sender's
// lock several times, so the caller must not hold it. Returns the bytes reported by the session.
ZelUint32 ZelClientSenderSend(ZelClientSender *s, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                              const ZelDataBuffer *payload, const ZelVector_ZelUlpFecPacketPtr *fecList,
                              ZelTime captureTime, ZelBool cacheable, ZelBool intra, ZelBool streamStart,
                              ZelUint32 shaperCategory, ZelUint8 shaperLevel, ZelInt32 markSequence,
                              ZelBool protect, ZelBool closeGroup, ZelBool recompute)
{
    // A packet counts as secondary only when its SSRC differs from the primary one and matches a
    // present secondary one. Secondary packets are left out of the frame rate and the cache, but
    // count in the bytes, packets and bit rate.
    ZelBool secondary = header->ssrc != s->source.id && s->source.secondaryIdPresent &&
                        header->ssrc == s->source.secondaryId;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelClientMediaSession *session = s->session;
    if (session != nullptr && ZelClientMediaSessionEnterCallback(session))
    {
        if (session->state->callbacks.rtpSent != nullptr)
        {
            // The observer sees the packet as its payload map.
            ZelMediaPayload media;
            // When the payload map cannot be built, only the observer misses the packet; sending
            // goes on.
            if (ZelMediaPayloadConstruct(&media, s->allocator) != nullptr)
            {
                ZelMediaPayloadDescription d;
                ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, payload);
                ZelMediaPayloadInsert(&media, ZEL_MEDIA_PAYLOAD_PKT, &d);
                ZelMediaPayloadDescriptionDestruct(&d);
                session->state->callbacks.rtpSent(session, header, &media, session->state->userData);
                ZelMediaPayloadDestruct(&media);
            }
        }
        ZelClientMediaSessionLeaveCallback(session);
    }
    ZelMutexLock(&s->lock);
    if (!secondary)
        ZelFrameRateTrackerUpdateWithTime(&s->sentFrames, header->timestamp, now);
    // Clearing the mark forces a new reservation for this packet. Otherwise only sends made before
    // the mark is first set reserve bandwidth.
    if (recompute)
        s->bandwidthReserved = 0;
    ZelBool reserve = !s->bandwidthReserved;
    ZelMutexUnlock(&s->lock);
    // The reservation reads every sender's encoder rate, so it is made with
    // no sender's lock held: two senders reserving at once would otherwise
    // each wait for the other's lock.
    if (reserve && session != nullptr)
        ZelClientMediaSessionReserveSendBandwidth(session, s);
    ZelMutexLock(&s->lock);
    s->bandwidthReserved = 1;
    s->hasSent = 1;
    s->statistics.payloadBytesSent += payload->length;
    ZelMutexUnlock(&s->lock);

    // The flags travel with a queued packet, and ZelClientSenderLeaving and ZelClientSenderLeft
    // read them when it leaves the shaper. For types that are not shaped, the caching flags are
    // used directly below instead.
    ZelUint32 leaveFlags = (cacheable ? ZEL_CLIENT_LEAVE_CACHEABLE : 0u) |
                           (streamStart ? ZEL_CLIENT_LEAVE_STREAM_START : 0u) |
                           (protect ? ZEL_CLIENT_LEAVE_PROTECT : 0u) | (closeGroup ? ZEL_CLIENT_LEAVE_CLOSE_GROUP : 0u);
    ZelUint32 bytes = ZelClientMediaSessionSend(session, s->source.type, header, extension, payload, fecList,
                                                captureTime, intra, shaperCategory, shaperLevel, markSequence,
                                                leaveFlags, s);

    ZelMutexLock(&s->lock);
    ZelRateTrackerUpdate(&s->bitRate, bytes * 8u, ZelTimeGetCurrentMonotonicTime());
    s->statistics.packetsSent++;
    if (streamStart)
        s->statistics.streamStartPacketsSent++;
    // A shaped packet is cached as it leaves the shaper, under its wire number.
    if (!secondary && !ZelClientMediaSessionIsShapedType(s->source.type))
        CachePacket(s, header, extension, payload, cacheable, streamStart);
    ZelMutexUnlock(&s->lock);
    return bytes;
}

// Gives a shaped packet its final sequence number just before it goes out, so numbers follow the
// order of leaving rather than of queuing. Protection comes after the numbering because the FEC
// data covers the header with that number. Finished FEC packets are returned in completed for
// ZelClientSenderLeft to send.
void ZelClientSenderLeaving(ZelClientSender *s, ZelQueuedRtpPacket *packet, ZelVector_ZelUlpFecPacketPtr *completed)
{
    const bool secondary = packet->ssrc != s->source.id;
    ZelMutexLock(&s->lock);
    // A resend on the primary SSRC keeps its number, since that is the number the peer asked for.
    // With the counter at 1000, a new media packet leaves as 1001, while a resent 990 stays 990
    // and does not move the counter. An RTX packet is on the secondary SSRC and takes a new number
    // there.
    if (!(packet->retransmission && !secondary))
        packet->header.sequenceNumber = secondary ? ++s->wireSecondarySequence : ++s->wirePrimarySequence;
    if (!secondary && (packet->leaveFlags & ZEL_CLIENT_LEAVE_PROTECT) != 0 && !packet->hasFecPackets)
    {
        // The FEC packet keeps a copy of this header: the send path puts the
        // final one (with its extension values) into it.
        ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&packet->fecPackets, s->allocator);
        packet->hasFecPackets = ZEL_TRUE;
        ZelUlpFecSenderAddMediaPacket(&s->fecSender, &packet->header, &packet->payload,
                                      (packet->leaveFlags & ZEL_CLIENT_LEAVE_CLOSE_GROUP) != 0, &packet->fecPackets,
                                      completed);
    }
    ZelMutexUnlock(&s->lock);
}

// Second half of the shaped path, run after the packet was handed on: caches it under its wire
// number, then sends the FEC packets that ZelClientSenderLeaving completed. A primary resend is
// not cached again, as its entry already exists.
void ZelClientSenderLeft(ZelClientSender *s, const ZelQueuedRtpPacket *packet,
                         const ZelVector_ZelUlpFecPacketPtr *completed)
{
    const bool secondary = packet->ssrc != s->source.id;
    const bool kept = packet->retransmission && !secondary;
    ZelMutexLock(&s->lock);
    // Cached also when the RTP session failed to send it: its number is
    // spent, so the peer's NACK for it can still be answered.
    if (!secondary && !kept)
        CachePacket(s, &packet->header, packet->hasExtension ? &packet->extension : nullptr, &packet->payload,
                    (packet->leaveFlags & ZEL_CLIENT_LEAVE_CACHEABLE) != 0,
                    (packet->leaveFlags & ZEL_CLIENT_LEAVE_STREAM_START) != 0);
    ZelMutexUnlock(&s->lock);
    // Must follow the unlock, since SendCompletedFec takes the lock for each header. Null means
    // there is nothing to send.
    if (completed != nullptr)
        SendCompletedFec(s, completed, packet->sampleTime, (packet->leaveFlags & ZEL_CLIENT_LEAVE_STREAM_START) != 0,
                         packet->shaperCategory, packet->shaperLevel, -1, ZEL_FALSE);
}

// Feedback -------------------------------------------------------------------------------

static void SplitTime(ZelTime t, long long *whole, long *part, ZelTime unit)
{
    *whole = (long long)(t / unit);
    *part = (long)(t % unit);
}

// Passes a peer's request for an intra frame to the encoder, unless the source is disabled, intra
// slices are still queued, or the request repeats the last one. The decision is made under the
// lock and the encoder is called after it, kept alive by the reference taken here.
void ZelClientSenderProcessFir(ZelClientSender *s, ZelUint8 sequence)
{
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    if (encoder == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory, "Received FIR Request prior to encoder selection");
        return;
    }
    ZelTime rtt = RoundTrip(s);
    ZelBool act = ZEL_FALSE;
    ZelTime now = 0;
    ZelMutexLock(&s->lock);
    if (!s->enabled)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                       "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", s->source.id, (unsigned)sequence);
    else if (s->intraSlicesQueued > 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                       "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source", s->source.id,
                       (unsigned)sequence, (unsigned long)s->intraSlicesQueued);
    else
    {
        now = ZelTimeGetCurrentMonotonicTime();
        // The same sequence number within two round trips counts as a repeat of the last request.
        // At a round trip of 80 ms, a second request numbered 7 is ignored up to 160 ms after the
        // first and acted on later, while number 8 is acted on at once.
        if (s->firSeen && sequence == s->lastFirSequence && now - s->lastFirTime <= 2 * rtt)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                           "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u "
                           "rtt:%u.%09u",
                           s->source.id, (unsigned)sequence, (unsigned)(now / ZEL_TIME_NS_PER_SEC),
                           (unsigned)(now % ZEL_TIME_NS_PER_SEC), (unsigned)(s->lastFirTime / ZEL_TIME_NS_PER_SEC),
                           (unsigned)(s->lastFirTime % ZEL_TIME_NS_PER_SEC), (unsigned)(rtt / ZEL_TIME_NS_PER_SEC),
                           (unsigned)(rtt % ZEL_TIME_NS_PER_SEC));
        else
        {
            s->firSeen = 1;
            s->lastFirSequence = sequence;
            s->lastFirTime = now;
            s->statistics.firsReceived++;
            act = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&s->lock);
    if (act)
    {
        const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
        if (ops->processFir != nullptr)
            ops->processFir(encoder);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                       "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", s->source.id,
                       (unsigned)sequence, (unsigned)(now / ZEL_TIME_NS_PER_SEC), (unsigned)(now % ZEL_TIME_NS_PER_SEC),
                       (unsigned)(rtt / ZEL_TIME_NS_PER_SEC), (unsigned)(rtt % ZEL_TIME_NS_PER_SEC));
    }
    ZelCodecInstanceRemoveReference(encoder);
}

// 16-bit serial arithmetic: a before b.
static bool Before(ZelUint16 a, ZelUint16 b) { return (ZelInt16)(ZelUint16)(a - b) < 0; }

// Answers a NACK in one of three ways: ignore it, resend the packet from the cache, or ask the
// encoder for an intra frame. The choice and the copies are made under the lock, while the encoder
// call and the send follow after it, because both can come back to the sender and take the lock.
void ZelClientSenderProcessNack(ZelClientSender *s, ZelUint16 seq)
{
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    if (encoder == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory, "Received NACK prior to encoder selection");
        return;
    }
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    // Asked before the lock is taken. False means a resend is not worth it; a plug-in without this
    // function always gets the resend.
    ZelBool worth = ops->isIntraNotPending != nullptr ? ops->isIntraNotPending(encoder) : ZEL_TRUE;
    ZelTime rtt = RoundTrip(s);
    ZelUint32 id = s->source.id;
    ZelBool askIntra = ZEL_FALSE;
    ZelBool retransmit = ZEL_FALSE;
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelDataBuffer extension;
    ZelBool haveExtension = ZEL_FALSE;

    ZelMutexLock(&s->lock);
    s->statistics.nacksReceived++;
    ZelRtpPacketCacheEntry *entry = ZelRtpPacketCacheGetEntry(&s->packetCache, seq);
    if (entry == nullptr)
    {
        ZelUint16 start = s->lastStreamStartSequence;
        ZelUint16 latest = ZelRtpPacketCacheGetEndSequence(&s->packetCache);
        ZelUint16 size = (ZelUint16)ZelRtpPacketCacheGetSize(&s->packetCache);
        ZelRtpPacketCacheEntry *startEntry =
            s->streamStartValid ? ZelRtpPacketCacheGetEntry(&s->packetCache, start) : nullptr;
        // Packets from before a stream start are no longer needed once that start can be received.
        // With start 500, latest 600 and size 256, a NACK for 450 is ignored because 344 is before
        // 450. One for 300 lies outside that window and is ignored only if the entry for 500 is
        // still cached as a stream start. In the other cases an intra frame is requested.
        if (s->streamStartValid && Before(seq, start) &&
            (Before((ZelUint16)(latest - size), seq) || (startEntry != nullptr && startEntry->streamStart)))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                           "Received NACK for packet %i for source %u: before most recent stream start packet %i.  "
                           "Ignoring.",
                           (int)seq, id, (int)start);
        else
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                           "Received NACK for packet %i for source %u: not tracked in sender cache.  Telling encoder to "
                           "send Intra.",
                           (int)seq, id);
            askIntra = ZEL_TRUE;
        }
    }
    else
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory, "Received NACK for packet %i for source %u",
                       (int)seq, id);
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // A resend is already on its way, so another would be a duplicate. The mark is set below
        // and cleared by ZelClientSenderMarkRetransmitted.
        if (entry->inShaperQueue)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                           "Ignoring NACK for packet %i for source %u: packet is currently in leaky bucket queue.",
                           (int)seq, id);
        else
        {
            // packetsNacked counts each cache entry once, however often it is asked for, whereas
            // nacksReceived above counts every request.
            if (!entry->nacked)
            {
                entry->nacked = ZEL_TRUE;
                s->statistics.packetsNacked++;
            }
            long long w1, w2;
            long p1, p2;
            if (entry->state != ZEL_RTP_PACKET_CACHE_CACHED)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                               "Ignoring NACK for packet %i for source %u: packet was not cached when transmitted.",
                               (int)seq, id);
            else if (!worth)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                               "Ignoring NACK for packet %i for source %u: encoder plug-in indicated NACK not "
                               "necessary.",
                               (int)seq, id);
            else if (now - entry->sentTime > ZEL_CLIENT_SENDER_MAX_PACKET_CACHE_TIME)
            {
                SplitTime(now - entry->sentTime, &w1, &p1, 1000000);
                SplitTime(ZEL_CLIENT_SENDER_MAX_PACKET_CACHE_TIME, &w2, &p2, 1000000);
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                               "NACK-ed packet %i (source %u)was initially sent %lld.%06ld ms ago "
                               "(MaxPacketCacheTime=%lld.%06ld ms). Telling encoder to send Intra.",
                               (int)seq, id, w1, p1, w2, p2);
                askIntra = ZEL_TRUE;
            }
            else if (entry->lastRetransmitTime != ZEL_TIME_INFINITE && entry->lastRetransmitTime + rtt > now)
            {
                SplitTime(now - entry->lastRetransmitTime, &w1, &p1, 1000000);
                SplitTime(rtt, &w2, &p2, 1000000);
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                               "Ignoring NACK for packet %i (source %u): Last retransmitted %lld.%06ld ms ago, rtt = "
                               "%lld.%06ld ms",
                               (int)seq, id, w1, p1, w2, p2);
            }
            else
            {
                ZelMediaPayloadDescription *cached = ZelMediaPayloadGet(&entry->payload, ZEL_MEDIA_PAYLOAD_PKT);
                ZelMediaPayloadDescription *cachedExtension =
                    ZelMediaPayloadGet(&entry->payload, ZEL_MEDIA_PAYLOAD_RXH);
                // Header, payload and extension are copied, because the cache entry may be changed
                // or evicted by another thread once the lock is released, and the send happens
                // after that.
                ZelBool built = ZelRtpHeaderConstructCopy(&header, &entry->header) != nullptr;
                ZelDataBufferConstruct(&payload, 0, s->allocator);
                if (built && s->rtxFormat != nullptr)
                {
                    // An RTX packet goes out as a new packet of the secondary stream with its own
                    // number and the RTX payload type, keeping the cached timestamp. The number
                    // the peer asked for is written into the RTX payload by the lines below.
                    s->secondaryHeader.sequenceNumber++;
                    ZelRtpHeaderSetSsrc(&header, s->secondaryHeader.ssrc);
                    header.sequenceNumber = s->secondaryHeader.sequenceNumber;
                    header.payloadType = (ZelUint8)s->rtxFormat->payloadType;
                    ZelRtxPacket rtx;
                    if (cached == nullptr || ZelRtxPacketConstruct(&rtx, seq, &cached->data) == nullptr)
                    {
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                                       "Ignoring NACK for packet %i (source %u): Unable to construct a RTX packet",
                                       (int)seq, id);
                        built = ZEL_FALSE;
                    }
                    else
                    {
                        if (!ZelRtxPacketWrite(&rtx, &payload, s->allocator))
                        {
                            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                                           "Ignoring NACK for packet %i (source %u): Unable to encode RTX payload",
                                           (int)seq, id);
                            built = ZEL_FALSE;
                        }
                        ZelRtxPacketDestruct(&rtx);
                    }
                }
                else if (built)
                {
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                                   "Not using RTX for sending retx packets");
                    // Without RTX the cached header is used unchanged, so the packet goes out
                    // again on the primary SSRC under its old number.
                    if (cached != nullptr)
                        ZelDataBufferAssign(&payload, &cached->data);
                }
                if (built && cachedExtension != nullptr)
                {
                    if (ZelDataBufferConstructCopy(&extension, &cachedExtension->data) != nullptr)
                        haveExtension = ZEL_TRUE;
                    else
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory,
                                       "Error constructing extension header for cached packet");
                }
                if (built)
                {
                    if (entry->lastRetransmitTime == ZEL_TIME_INFINITE)
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                                       "Received NACK for packet %i, source %u: not previously retransmitted.  "
                                       "Retransmitting.",
                                       (int)seq, id);
                    else
                    {
                        SplitTime(now - entry->lastRetransmitTime, &w1, &p1, 1000000);
                        SplitTime(rtt, &w2, &p2, 1000000);
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                                       "Received NACK for packet %i, source %u: Last retransmitted %lld.%06ld ms ago, "
                                       "rtt = %lld.%06ld ms.  Retransmitting again.",
                                       (int)seq, id, w1, p1, w2, p2);
                    }
                    // Set before the lock is released, so a second NACK arriving before the send
                    // below already finds the packet marked as queued.
                    entry->inShaperQueue = ZEL_TRUE;
                    retransmit = ZEL_TRUE;
                }
                else
                {
                    ZelDataBufferDestruct(&payload);
                    ZelRtpHeaderDestruct(&header);
                }
            }
        }
    }
    ZelMutexUnlock(&s->lock);
    if (askIntra && ops->processFir != nullptr)
        ops->processFir(encoder);
    if (retransmit)
    {
        // Sent as neither cacheable nor protected and without a capture time. The requested number
        // is passed as the mark sequence, since an RTX header carries a different number and no
        // longer identifies the cache entry.
        ZelClientSenderSend(s, &header, haveExtension ? &extension : nullptr, &payload, nullptr, ZEL_TIME_INFINITE,
                            ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, 2, 0, seq, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE);
        if (haveExtension)
            ZelDataBufferDestruct(&extension);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    ZelCodecInstanceRemoveReference(encoder);
}

// Records the peer's view of the stream, then passes the report block to the encoder. The
// statistics are updated even without an encoder. The round trip stored here is the session's
// value as it is, not held to the limits of RoundTrip.
void ZelClientSenderProcessReceiverReport(ZelClientSender *s, ZelUint32 reporterSsrc, const ZelRtcpReportBlock *block)
{
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    ZelTime rtt = (ZelTime)ZelClientMediaSessionGetRoundTripTime(s->session) * 1000;
    ZelMutexLock(&s->lock);
    s->statistics.roundTripTime = rtt;
    s->statistics.fractionLost = block->fractionLost;
    ZelUint32 lost = block->cumulativeLost & 0xFFFFFFu;
    // The cumulative loss is a signed 24-bit field and can be negative when duplicates arrive.
    // Flipping and subtracting the sign bit extends it to 32 bits: 0xFFFFFF becomes 0x7FFFFF -
    // 0x800000 = -1, while 5 stays 5.
    s->statistics.cumulativePacketsLost = (ZelInt32)((lost ^ 0x800000u) - 0x800000u);
    ZelMutexUnlock(&s->lock);
    if (encoder == nullptr)
        return;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (ops->processReceiverReport != nullptr)
        ops->processReceiverReport(encoder, reporterSsrc, block);
    ZelCodecInstanceRemoveReference(encoder);
}
