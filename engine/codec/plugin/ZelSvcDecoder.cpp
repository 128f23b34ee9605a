// The receive path, decode scheduling, layer bookkeeping and frame output of
// ZelSvcDecoder.
//
// Sequence numbers and timestamps are serial numbers (RFC 1982): a is before
// b when the signed difference a - b is negative, in 16 and 32 bits.
#include "ZelSvcDecoder.h"
#include "ZelSvcDecoderInternal.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "ZelH264EncCfg.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelH264SvcRtp.h"
#include "ZelLog.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"

// The category index is looked up at each use rather than stored, because it is assigned when the
// plug-in registers its categories at run time.
#define SVC_LOG(level, ...) ZEL_LOG_PRINTF(level, ZelH264SvcDecoderPlugInLogCategory(), __VA_ARGS__)
#define SVC_ERROR(...) SVC_LOG(ZEL_LOG_LEVEL_ERROR, __VA_ARGS__)
#define SVC_WARNING(...) SVC_LOG(ZEL_LOG_LEVEL_WARNING, __VA_ARGS__)
#define SVC_INFO(...) SVC_LOG(ZEL_LOG_LEVEL_INFO, __VA_ARGS__)
#define SVC_DEBUG(...) SVC_LOG(ZEL_LOG_LEVEL_DEBUG, __VA_ARGS__)

namespace
{
// A packet lives in slot seq % kCache. Consecutive numbers stay on consecutive slots across the
// wrap from 65535 to 0 only while this size divides 65536.
const ZelUint32 kCache = ZEL_SVC_DECODER_CACHE_SIZE;

// One received packet on its way from the receive thread to the worker. The
// header and the payload are copies (the payload's share the packet's
// bytes), so the receive path may reuse its own as soon as the packet is
// queued.
typedef struct ZelSvcDecoderReceivedPacket
{
    ZelSvcDecoder *instance;
    ZelRtpHeader header;
    ZelMediaPayload payload;
    ZelInt64 receiveTime;
    ZelBool intra;
} ZelSvcDecoderReceivedPacket;

// The allocator is read before the record is freed, and it belongs to the instance. The record
// must therefore go while the instance is still held in place by pendingWork.
void ZelSvcDecoderReceivedPacketFree(ZelSvcDecoderReceivedPacket *p)
{
    ZelAllocator *allocator = p->instance->allocator;
    ZelMediaPayloadDestruct(&p->payload);
    ZelRtpHeaderDestruct(&p->header);
    ZelAllocatorDeallocate(allocator, p, sizeof(*p));
}

// The cast to 16 signed bits handles the wrap: SeqDiff(2, 65535) is 3, so 2 comes after 65535.
// Numbers exactly 32768 apart give -32768 in both directions, so each counts as before the other.
inline ZelInt16 SeqDiff(ZelUint16 a, ZelUint16 b)
{
    return (ZelInt16)(ZelUint16)(a - b);
}

// At 90000 samples per second the order is meaningful for timestamps up to about 6.6 hours apart;
// beyond that the sign flips.
inline ZelInt32 TsDiff(ZelUint32 a, ZelUint32 b)
{
    return (ZelInt32)(a - b);
}

// Returns the slot whatever it holds at the moment. Numbers a whole cache size apart share it, so
// callers confirm with HoldsSeq before they trust the fields.
inline ZelSvcDecoderCacheEntry *Slot(ZelSvcDecoder *d, ZelUint16 seq)
{
    return &d->cache[seq % kCache];
}

// A slot stays valid after its bytes are released. That is how a packet already decoded or
// discarded is still recognised when a second copy arrives.
inline ZelBool HoldsSeq(const ZelSvcDecoderCacheEntry *e, ZelUint16 seq)
{
    return e->valid && e->seq == seq;
}

// Separate from HoldsSeq on purpose: a slot that holds the number but no bytes is one whose packet
// is finished with.
inline ZelBool HasBytes(const ZelSvcDecoderCacheEntry *e)
{
    return e->data.block != nullptr;
}

// For log records only. Ids above 2 go on through the alphabet, so 3 gives 'U'; 255 is shown as
// '*'.
char LayerLetter(ZelUint8 dependencyId)
{
    switch (dependencyId)
    {
    case 0: return 'L';
    case 1: return 'S';
    case 2: return 'T';
    case 255: return '*';
    default: return (char)('R' + dependencyId);
    }
}

char LevelChar(ZelBool intra, ZelUint8 temporalId)
{
    return intra ? 'I' : (char)('0' + (temporalId % 10));
}

// Drops the slot's reference to the packet bytes and nothing else: valid, seq and the layer fields
// stay. HasBytes, and with it each scan, relies on the block pointer being null afterwards.
void Release(ZelSvcDecoderCacheEntry *e)
{
    ZelDataBufferDestruct(&e->data);
}

// Null on either side is unequal. Both strings must end together, so "h264" matches "H264" but
// "H264X" does not. Only A to Z are folded, which keeps the result independent of the locale.
ZelBool EqualsIgnoringAsciiCase(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return ZEL_FALSE;
    for (; *a != 0 && *b != 0; a++, b++)
    {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
        if (x != y)
            return ZEL_FALSE;
    }
    return *a == 0 && *b == 0;
}

// The callback is not tested here; ZelSvcDecoderRecordAction returns before any of these helpers
// when it is null.
void RecordBytes(ZelSvcDecoder *d, const void *bytes, ZelUint32 length)
{
    d->recordCallback(d, bytes, length);
}

// The bytes are split by shifts so that the record is the same on any host: 0x01020304 is written
// as 04 03 02 01.
void RecordU32(ZelSvcDecoder *d, ZelUint32 value)
{
    ZelUint8 le[4] = {(ZelUint8)value, (ZelUint8)(value >> 8), (ZelUint8)(value >> 16), (ZelUint8)(value >> 24)};
    RecordBytes(d, le, 4);
}

void RecordU16(ZelSvcDecoder *d, ZelUint16 value)
{
    ZelUint8 le[2] = {(ZelUint8)value, (ZelUint8)(value >> 8)};
    RecordBytes(d, le, 2);
}

void RecordU8(ZelSvcDecoder *d, ZelUint8 value)
{
    RecordBytes(d, &value, 1);
}

}  // namespace

// Writes the action to the record callback, each field little-endian by its
// own call; nothing while recording is off.
void ZelSvcDecoderRecordAction(ZelSvcDecoder *d, const ZelSvcDecoderAction *action)
{
    if (d->recordCallback == nullptr)
        return;
    RecordU32(d, action->kind);
    switch (action->kind)
    {
    case ZEL_SVC_ACTION_PACKET:
        // The length goes first so that a reader knows how many bytes of the unit follow. With the
        // kind, a packet record takes 20 bytes plus the unit: a unit of 100 bytes gives 120.
        RecordU32(d, action->nal->length);
        RecordBytes(d, action->nal->data, action->nal->length);
        RecordU8(d, action->baseLayer);
        RecordU8(d, action->intra);
        RecordU8(d, action->dependencyId);
        RecordU8(d, action->temporalLevel);
        RecordU16(d, action->sequenceNumber);
        // The sequence number fills two consecutive 16-bit fields of the record; a reader has to
        // consume both to reach the timestamp.
        RecordU16(d, action->sequenceNumber);
        RecordU32(d, action->timestamp);
        break;
    case ZEL_SVC_ACTION_GET_IMAGE:
        RecordU32(d, action->layer);
        break;
    case ZEL_SVC_ACTION_SET_LAYERS:
        RecordU32(d, action->layer);
        RecordU32(d, action->mode);
        break;
    // Reset and display actions consist of their kind alone.
    default:
        break;
    }
}

namespace {

void RecordSimple(ZelSvcDecoder *d, ZelUint32 kind)
{
    ZelSvcDecoderAction action = {};
    action.kind = kind;
    ZelSvcDecoderRecordAction(d, &action);
}

// The queued packets and intra packets are counted up by the receive
// thread without the lock (it would otherwise wait on the worker's hold of
// it with every packet) and counted down under it. Every decrement and its
// look at the waiters happen under the lock, as does a waiter's look and
// its registration, so no release is lost; an increment can only make a
// waiter wait for the packet it counts.
void AddPending(ZelInt32 *counter, ZelInt32 n)
{
    __atomic_add_fetch(counter, n, __ATOMIC_SEQ_CST);
}

ZelInt32 Pending(const ZelInt32 *counter)
{
    return __atomic_load_n(counter, __ATOMIC_SEQ_CST);
}

// Releases the idle waiters (destruction or ZelSvcDecoderWaitIdle) once no
// queued work and no decode task remain; called under the lock, releases
// after unlocking.
ZelInt32 TakeIdleWaiters(ZelSvcDecoder *d)
{
    if (Pending(&d->pendingWork) > 0 || d->activeTasks > 0)
        return 0;
    ZelInt32 n = d->idleWaiters;
    // Zeroed under the same hold of the lock as the count was read, so that two threads finishing
    // at about the same time cannot both release the same waiters.
    d->idleWaiters = 0;
    return n;
}

// Shared by construction, by a full reset and by the reset after a timestamp jump. Values such as
// highestSeq, lastDecodedSeq, lateSeq and idrStartSeq are left as they were; they mean nothing
// until the flag that goes with each is set again.
void ClearState(ZelSvcDecoder *d)
{
    memset(d->tl0Valid, 0, sizeof(d->tl0Valid));
    d->tIdCount = 0;
    d->tl0LayerCount = 0;
    d->cacheValid = ZEL_FALSE;
    d->decodingStarted = ZEL_FALSE;
    d->lateSeqValid = ZEL_FALSE;
    d->idrStartValid = ZEL_FALSE;
    d->framePending = ZEL_FALSE;
    d->activeLayers = 0;
    d->targetLayers = 0;
    d->frameLayers = 0;
    d->frameLayersRecorded = 0;
    d->tl0Layers = 0;
    d->clockRateExcess = 0;
    // tLayerNeeded is a code: 0 to 7 means a frame of that temporal level or lower is needed, 8
    // means only an intra frame will do, and 9 means nothing is missing. A stream therefore starts
    // by waiting for an intra frame.
    d->tLayerNeeded = 8;
    d->damagedLevel = ZEL_SVC_NO_DAMAGE;
}

// Forgets the stream but keeps the instance usable. It is reached from UpdateCachePosition in the
// middle of accepting a packet, so the lock is held and that packet then becomes the first of the
// new window.
void DecoderReset(ZelSvcDecoder *d)
{
    RecordSimple(d, ZEL_SVC_ACTION_RESET);
    ZelH264DecoderResetFrame(&d->decoder);
    for (ZelUint32 i = 0; i < kCache; i++)
    {
        // Unlike after a decode, valid is cleared along with the bytes: the new run of numbers may
        // repeat old ones, and a slot left valid would make its packet look like a retransmission.
        Release(&d->cache[i]);
        d->cache[i].valid = ZEL_FALSE;
        d->cache[i].dispatched = ZEL_FALSE;
    }
    ClearState(d);
    ZelClockRateTrackerClear(&d->clockRateTracker);
    SVC_INFO("Reset decoder for source %u.", d->sourceId);
}

// Releases what lies before seq once the start of an intra frame is decoded. The walk begins one
// cache size behind the newest number, a slot that the newest packet itself may occupy; the
// HoldsSeq test keeps that packet's bytes from being dropped.
void ClearCacheBefore(ZelSvcDecoder *d, ZelUint16 seq)
{
    ZelUint16 from = (ZelUint16)(d->highestSeq - kCache);
    SVC_DEBUG("source %u: purging cache entries in range [%d, %d).", d->sourceId, from, seq);
    for (ZelUint16 s = from; s != seq; s++)
    {
        ZelSvcDecoderCacheEntry *e = Slot(d, s);
        if (HoldsSeq(e, s))
            Release(e);
    }
}

// Must run before a slot is reused, because the new entry is written over the old one and its
// reference to the bytes would be lost. Bytes still present in a valid slot mean the packet was
// cached but not decoded in a whole turn of the cache.
void CheckAndPurgeCacheEntry(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelUint16 current)
{
    if (!HasBytes(e))
        return;
    if (e->valid)
        SVC_DEBUG("Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP seq %d, "
                  "current RTP seq %d",
                  d->sourceId, LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), e->seq, current);
    else
        SVC_ERROR("Invalid cache entry has data!  (current RTP seq %d for source %u)", current, d->sourceId);
    Release(e);
}

// Rejected base packets and huge jumps end in one place.
void RefuseBase(ZelSvcDecoder *d, ZelUint16 seq, ZelUint8 dependencyId, ZelBool base)
{
    // Losing a packet above temporal level 0 costs only pictures that no level 0 picture predicts
    // from, so no intra frame is asked for.
    if (!base)
        return;
    SVC_INFO("Discarded %c0 packet %d from source %u due to validation failure: requesting Intra.",
             LayerLetter(dependencyId), seq, d->sourceId);
    ZelSvcDecoderRequestIntra(d);
}

// Moves the receive window to take in seq; false only for a packet too old to have a slot. The
// timestamp check comes first, since it may reset everything, and then the later steps treat the
// packet as the first one and accept it.
ZelBool UpdateCachePosition(ZelSvcDecoder *d, ZelUint16 seq, ZelUint32 timestamp, ZelBool intra)
{
    if (d->cacheValid)
    {
        ZelInt64 jump = (ZelInt64)TsDiff(timestamp, d->highestTs);
        // 5400000 samples are 60 seconds at the 90000 clock that construction insists on. A jump
        // that large in either direction is taken as a new stream rather than loss or reordering.
        if (jump > 5400000 || jump < -5400000)
        {
            SVC_WARNING("Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received timestamp is "
                        "%lu.  Resetting decoder%s.",
                        d->sourceId, seq, (unsigned long)timestamp, (unsigned long)d->highestTs,
                        intra ? "" : " and requesting Intra");
            DecoderReset(d);
            // An intra packet is itself the new starting point, so only another kind of packet has
            // to ask for one.
            if (!intra)
                ZelSvcDecoderRequestIntra(d);
        }
    }
    if (d->cacheValid)
    {
        ZelInt32 behind = (ZelInt32)(ZelUint16)(d->highestSeq - seq);
        ZelInt16 diff = SeqDiff(seq, d->highestSeq);
        // A reordered packet is accepted while its slot still belongs to its own turn of the
        // cache. With the newest at 10, packet 65530 is 16 behind and fits; one a full cache size
        // behind would land on the newest packet's slot.
        if (diff < 0 && behind >= (ZelInt32)kCache)
        {
            SVC_INFO("Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for receive cache "
                     "(latest seq=%d, cache size=%lu).",
                     seq, (unsigned long)timestamp, d->sourceId, d->highestSeq, (unsigned long)kCache);
            return ZEL_FALSE;
        }
        if (diff > 0)
        {
            // A jump past a whole turn of the cache passes each slot once:
            // going on to the jump's end would only find the same slots
            // empty again, up to 32 times over.
            ZelUint32 skipped = (ZelUint32)diff - 1u;
            if (skipped > kCache)
                skipped = kCache;
            ZelUint16 s = (ZelUint16)(d->highestSeq + 1);
            // Empties the slots of the numbers that were jumped over, so that they read as
            // missing. Going from 100 to 104 clears 101, 102 and 103; the slot of 104 is left to
            // ValidateAndCache, which purges and fills it.
            for (ZelUint32 i = 0; i < skipped; i++, s++)
            {
                ZelSvcDecoderCacheEntry *e = Slot(d, s);
                CheckAndPurgeCacheEntry(d, e, seq);
                e->valid = ZEL_FALSE;
                e->dispatched = ZEL_FALSE;
            }
        }
    }
    // Once the window has moved a whole cache past the intra start, its slot may belong to another
    // packet. Keeping the mark longer would also let the 16-bit order turn around and make an old
    // start look newer than current packets.
    if (d->idrStartValid && (ZelUint16)(seq - d->idrStartSeq) >= kCache && SeqDiff(seq, d->idrStartSeq) > 0)
        d->idrStartValid = ZEL_FALSE;
    // Only moves forward: a late or reordered packet fills its slot and leaves the end of the scan
    // range where it is.
    if (!d->cacheValid || SeqDiff(seq, d->highestSeq) > 0)
        d->highestSeq = seq;
    // Also only moves forward. It is the reference both for the timestamp jump test and for the
    // age of a picture at display.
    if (!d->cacheValid || TsDiff(timestamp, d->highestTs) > 0)
        d->highestTs = timestamp;
    d->cacheValid = ZEL_TRUE;
    return ZEL_TRUE;
}

// Classifies the payload into the slot's kind and PACSI fields; false
// (logged) for what the depacketiser does not take.
ZelBool ClassifyAndValidate(ZelSvcDecoder *d, ZelUint16 seq, ZelUint32 ts, const ZelDataBuffer *packet,
                            ZelSvcDecoderCacheEntry *e)
{
    e->idrPicId = 0xFFFF;
    e->tl0PicIdx = 255;
    e->hasPacsi = ZEL_FALSE;
    e->startOfLayer = e->endOfLayer = ZEL_FALSE;
    e->fuStart = e->fuEnd = ZEL_FALSE;
    if (packet->length == 0)
    {
        SVC_INFO("Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length payload.", seq,
                 (unsigned long)ts, d->sourceId);
        return ZEL_FALSE;
    }
    ZelH264RtpPacketType type = ZelH264RtpPacketGetType(packet);
    switch (type)
    {
    case ZEL_H264_RTP_PACKET_SINGLE_VCL:
    case ZEL_H264_RTP_PACKET_SINGLE_NON_VCL:
        e->kind = type;
        return ZEL_TRUE;
    case ZEL_H264_RTP_PACKET_FU_A:
    {
        // The parse is run for its verdict, flags and header byte; the fragment itself is dropped.
        // Reassembly reads the payload again from the cached packet.
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, nullptr);
        ZelBool start = ZEL_FALSE, end = ZEL_FALSE;
        ZelUint8 header = 0;
        ZelBool ok = ZelH264RtpPacketParseFuA(packet, &fragment, &start, &end, &header);
        ZelDataBufferDestruct(&fragment);
        if (!ok)
        {
            SVC_INFO("Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq,
                     (unsigned long)ts, d->sourceId);
            return ZEL_FALSE;
        }
        // A unit that fits into one packet may not be sent as a fragment, so RFC 6184 does not
        // allow both flags together. The searches for the first and last fragment rely on them
        // being different packets.
        if (start && end)
        {
            SVC_INFO("Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end set.", seq,
                     (unsigned long)ts, d->sourceId);
            return ZEL_FALSE;
        }
        // Types 1 to 23 are ordinary NAL units; 24 and above are packet structures, which cannot
        // be fragmented themselves. A header of 0x65 gives type 5 and passes.
        ZelUint32 nalType = header & 0x1F;
        if (nalType < 1 || nalType > 23)
        {
            SVC_INFO("Discarding FU-A RTP packet seq=%d ts=%lu from source %u: packet is fragmentation of unsupported "
                     "SVC packet type %u (nalHeader=0x%x).",
                     seq, (unsigned long)ts, d->sourceId, nalType, header);
            return ZEL_FALSE;
        }
        // 28 here and 24 below are the NAL unit types of FU-A and STAP-A. Later steps compare kind
        // with these numbers to choose between reassembly, splitting and passing the packet on
        // whole.
        e->kind = 28;
        e->fuStart = start;
        e->fuEnd = end;
        return ZEL_TRUE;
    }
    case ZEL_H264_RTP_PACKET_STAP_A:
    {
        ZelDataBuffer reader, nal;
        // The walk consumes its reader, so it works on a second buffer over the same bytes and
        // leaves the packet whole for the decode.
        ZelDataBufferConstructCopy(&reader, packet);
        ZelDataBufferConstruct(&nal, 0, nullptr);
        ZelBool error = ZEL_FALSE;
        ZelBool ok = ZEL_TRUE;
        long index = 0;
        while (ok && ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
        {
            ZelUint8 first = nal.data[0];
            ZelH264RtpPacketType unit = ZelH264RtpPacketTypeFromNalType(first & 0x1F);
            // A PACSI unit is accepted only as the first unit. At any later index it falls through
            // to the unsupported case and the whole packet is discarded. One that parses but sets
            // no hasPacsi leaves the slot marked as having none.
            if (unit == ZEL_H264_RTP_PACKET_PACSI && index == 0)
            {
                ZelSvcDecoderPacsiInfo pacsi = {};
                if (!d->parsePacsi(d, &nal, &pacsi))
                {
                    SVC_INFO("Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: PACSI in NAL 0 did not parse.",
                             seq, (unsigned long)ts, d->sourceId);
                    ok = ZEL_FALSE;
                }
                else if (pacsi.hasPacsi)
                {
                    e->hasPacsi = ZEL_TRUE;
                    e->startOfLayer = pacsi.startOfLayer;
                    e->endOfLayer = pacsi.endOfLayer;
                    e->idrPicId = pacsi.idrPicId;
                    e->tl0PicIdx = pacsi.tl0PicIdx;
                }
            }
            else if (unit != ZEL_H264_RTP_PACKET_SINGLE_VCL && unit != ZEL_H264_RTP_PACKET_SINGLE_NON_VCL)
            {
                SVC_INFO("Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: NAL %ld is unsupported SVC packet "
                         "type %d (nal[0]=0x%x).",
                         seq, (unsigned long)ts, d->sourceId, index, first & 0x1F, first);
                ok = ZEL_FALSE;
            }
            index++;
        }
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        // Catches a malformed tail and a packet without a single unit. A packet refused inside the
        // loop has been logged already, so it is left out here.
        if (ok && (error || index == 0))
        {
            SVC_INFO("Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq,
                     (unsigned long)ts, d->sourceId);
            ok = ZEL_FALSE;
        }
        if (ok)
            e->kind = 24;
        return ok;
    }
    default:
        SVC_INFO("Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported SVC packet type %s (%d) "
                 "(payload[0]=0x%x).",
                 seq, (unsigned long)ts, d->sourceId, ZelH264RtpPacketTypeName(type), packet->data[0] & 0x1F,
                 packet->data[0]);
        return ZEL_FALSE;
    }
}

// Turns a received packet into a cache slot, or returns null when nothing is stored. Everything
// that can refuse the packet on its own contents comes before UpdateCachePosition, so a malformed
// packet with a wild sequence number cannot move the window.
ZelSvcDecoderCacheEntry *ValidateAndCache(ZelSvcDecoder *d, ZelSvcDecoderReceivedPacket *p)
{
    const ZelMediaPayloadDescription *pkt = ZelMediaPayloadGet(&p->payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (pkt == nullptr)
    {
        SVC_ERROR("Media payload missing packet payload");
        return nullptr;
    }
    const ZelDataBuffer *data = &pkt->data;
    ZelUint16 seq = p->header.sequenceNumber;
    ZelUint32 ts = p->header.timestamp;
    ZelUint8 t = 0, dq = 0, q = 0;
    ZelBool hasIds = ZelH264SvcRtpPacketGetLayerInfo(data, &t, &dq, &q);
    if (!hasIds)
    {
        // Every plain H.264 packet lands here, so only SVC streams hear of it.
        if (!d->avcMode)
            SVC_INFO("RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.", seq,
                     (unsigned long)ts, d->sourceId);
        t = dq = q = 0;
    }
    ZelBool base = !hasIds || t == 0;
    if (p->intra && t > 0)
    {
        SVC_INFO("Discarding RTP packet seq=%d ts=%lu from source %u: Intra packet temporal level %d != 0", seq,
                 (unsigned long)ts, d->sourceId, t);
        // The base flag is false here because t is above 0, so true is passed instead: the refused
        // packet was marked as intra and the stream needs a replacement.
        RefuseBase(d, seq, dq, ZEL_TRUE);
        return nullptr;
    }
    if (t > 7)
    {
        SVC_INFO("Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)", seq,
                 (unsigned long)ts, d->sourceId, t, 7);
        RefuseBase(d, seq, dq, base);
        return nullptr;
    }
    // The entry is built aside and copied into the slot only after the last refusal, so a rejected
    // packet leaves the slot's present contents as they are.
    ZelSvcDecoderCacheEntry fresh;
    memset(&fresh, 0, sizeof(fresh));
    if (!ClassifyAndValidate(d, seq, ts, data, &fresh))
    {
        RefuseBase(d, seq, dq, base);
        return nullptr;
    }
    ZelSvcDecoderCacheEntry *e = Slot(d, seq);
    // This also catches copies of packets already decoded, whose slots stay valid without bytes.
    // Returning null means that a duplicate does not start a scan.
    if (HoldsSeq(e, seq) && d->cacheValid)
    {
        SVC_DEBUG("Received retransmission of RTP seq %d from source %u; ignoring.", seq, d->sourceId);
        return nullptr;
    }
    if (!UpdateCachePosition(d, seq, ts, p->intra))
    {
        RefuseBase(d, seq, dq, base);
        return nullptr;
    }
    // After UpdateCachePosition the slot may still hold a packet from an earlier turn; its bytes
    // are released before the assignment below overwrites the reference.
    CheckAndPurgeCacheEntry(d, e, seq);
    fresh.receiveTime = p->receiveTime;
    fresh.timestamp = ts;
    fresh.seq = seq;
    fresh.valid = ZEL_TRUE;
    fresh.dispatched = ZEL_FALSE;
    fresh.intra = p->intra;
    fresh.temporalId = t;
    fresh.dependencyId = dq;
    fresh.qualityId = q;
    fresh.hasLayerInfo = hasIds;
    *e = fresh;
    // The slot takes its own hold on the bytes, because the received packet is freed at the end of
    // ProcessReceivedPacket while the slot may wait for several scans.
    ZelDataBufferConstructCopy(&e->data, data);

    // Keeps idrStartSeq at the first packet of the newest intra frame, which no scan starts
    // before. With PACSI data the start is stated; without it, it is inferred from numbers and
    // timestamps.
    if (p->intra)
    {
        if (e->hasPacsi)
        {
            if (e->startOfLayer && dq == 0 && q == 0 &&
                (!d->idrStartValid || SeqDiff(d->idrStartSeq, seq) < 0))
            {
                d->idrStartSeq = seq;
                d->idrStartValid = ZEL_TRUE;
                // A late packet from before the new intra start no longer matters, and keeping the
                // mark would pull scans back to it.
                if (d->lateSeqValid && SeqDiff(d->lateSeq, seq) < 0)
                    d->lateSeqValid = ZEL_FALSE;
            }
        }
        else
        {
            ZelSvcDecoderCacheEntry *start = d->idrStartValid ? Slot(d, d->idrStartSeq) : nullptr;
            ZelBool sameTs = start != nullptr && start->timestamp == ts;
            // Example with no PACSI data: packet 50 at timestamp 9000 sets the start; 49 with the
            // same timestamp moves it back to 49; 51 leaves it alone; 80 at timestamp 12000 begins
            // a newer intra frame and moves it to 80.
            if (!d->idrStartValid || (sameTs && SeqDiff(seq, d->idrStartSeq) < 0) ||
                (!sameTs && SeqDiff(seq, d->idrStartSeq) > 0))
            {
                d->idrStartSeq = seq;
                d->idrStartValid = ZEL_TRUE;
            }
        }
    }
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, ZelH264SvcDecoderPlugInLogCategory()))
    {
        char pacsi[40] = "";
        if (e->hasPacsi)
            snprintf(pacsi, sizeof pacsi, "idr=%u tl0=%u ", e->idrPicId, e->tl0PicIdx);
        SVC_DEBUG("Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.", LayerLetter(dq),
                  LevelChar(e->intra, t), seq,
                  e->startOfLayer && e->endOfLayer ? "(S, E) " : e->startOfLayer ? "(S) " : e->endOfLayer ? "(E) " : "",
                  pacsi, (unsigned long)ts, (unsigned long)e->data.length, d->sourceId,
                  ZelH264RtpPacketTypeName((ZelH264RtpPacketType)e->kind),
                  e->fuStart ? " (start)" : e->fuEnd ? " (end)" : "");
    }
    return e;
}

// FU-A search and reassembly ------------------------------------------------------

ZelBool FragmentMatch(ZelSvcDecoder *d, const ZelSvcDecoderCacheEntry *ref, const ZelSvcDecoderCacheEntry *c,
                      const char *which)
{
    // The fragments of one unit occupy consecutive sequence numbers, so any other packet found
    // between them proves that the rest of the unit is not there. Each false from here therefore
    // ends the search rather than postponing it.
    if (c->kind != 28)
    {
        SVC_WARNING("Found packet seq=%d ts=%lu from source %u with non-fragment type %s when searching for "
                    "fragmentation unit %s for seq=%d.",
                    c->seq, (unsigned long)c->timestamp, d->sourceId,
                    ZelH264RtpPacketTypeName((ZelH264RtpPacketType)c->kind), which, ref->seq);
        return ZEL_FALSE;
    }
    // Ids are compared only when both packets carried them; otherwise the fields are zeros filled
    // in by ValidateAndCache and say nothing about the layer.
    ZelBool idsDiffer = ref->hasLayerInfo && c->hasLayerInfo &&
                        (ref->temporalId != c->temporalId || ref->dependencyId != c->dependencyId ||
                         ref->qualityId != c->qualityId);
    if (c->intra != ref->intra || c->timestamp != ref->timestamp || idsDiffer)
    {
        SVC_WARNING("Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u when "
                    "searching for fragmentation unit %s.",
                    LayerLetter(c->dependencyId), LevelChar(c->intra, c->temporalId), c->seq,
                    (unsigned long)c->timestamp, LayerLetter(ref->dependencyId), LevelChar(ref->intra, ref->temporalId),
                    ref->seq, (unsigned long)ref->timestamp, d->sourceId, which);
        return ZEL_FALSE;
    }
    // The number matches but the bytes are gone: the packet was decoded or discarded earlier, so
    // the unit can no longer be put together.
    if (!HasBytes(c))
    {
        SVC_INFO("Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for fragmentation "
                 "unit %s for seq=%d.",
                 LayerLetter(c->dependencyId), LevelChar(c->intra, c->temporalId), c->seq,
                 (unsigned long)c->timestamp, d->sourceId, which, ref->seq);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// True with *start when found; false with *error for a search that cannot
// succeed, false without it when the start has not arrived yet.
ZelBool FindFirstFragment(ZelSvcDecoder *d, const ZelSvcDecoderCacheEntry *e, ZelUint16 *start, ZelBool *error)
{
    *error = ZEL_FALSE;
    // Walks backwards from the packet to the fragment with the start flag. If 10 is the start and
    // 12 arrives, it visits 12, 11 and 10 and returns 10; if 11 is missing it stops there without
    // an error, as 11 may still come.
    for (ZelUint16 s = e->seq;; s--)
    {
        // Beyond one cache size the slots belong to newer numbers, so the walk must end even when
        // the start flag is not met.
        if ((ZelUint16)(d->highestSeq - s) >= kCache)
        {
            SVC_INFO("Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when "
                     "searching for fragementation unit start before seq=%d.",
                     s, d->sourceId, d->highestSeq, (unsigned long)kCache, e->seq);
            *error = ZEL_TRUE;
            return ZEL_FALSE;
        }
        const ZelSvcDecoderCacheEntry *c = Slot(d, s);
        if (!HoldsSeq(c, s))
            return ZEL_FALSE;
        if (!FragmentMatch(d, e, c, "start"))
        {
            *error = ZEL_TRUE;
            return ZEL_FALSE;
        }
        if (c->fuStart)
        {
            *start = s;
            return ZEL_TRUE;
        }
    }
}

void RequestIntraForLevel(ZelSvcDecoder *d, const ZelSvcDecoderCacheEntry *e)
{
    // A broken unit above temporal level 0 is skipped; the next level 0 picture does not depend on
    // it.
    if (e->temporalId == 0)
        ZelSvcDecoderRequestIntra(d);
}

// A complete NAL unit from slot e: *end and *size (0 when not a fragment).
// False when the unit is not complete (or e is not a start fragment).
ZelBool CheckFragmentation(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelUint16 *end, ZelUint32 *size)
{
    *end = e->seq;
    *size = 0;
    if (e->kind != 28)
        return ZEL_TRUE;
    // Only the first fragment leads to a decode. Scans step over the others, which are consumed
    // together with it.
    if (!e->fuStart)
        return ZEL_FALSE;
    // Each fragment has two leading bytes, and the rebuilt unit needs one header byte. Packets of
    // 1400, 1400 and 502 bytes give 1 + 1398 + 1398 + 500 = 3297.
    ZelUint32 total = 1 + (e->data.length - 2);
    for (ZelUint16 s = (ZelUint16)(e->seq + 1); SeqDiff(s, d->highestSeq) <= 0; s++)
    {
        const ZelSvcDecoderCacheEntry *c = Slot(d, s);
        // A gap only means not yet: the loop ends without an error, the bytes stay cached and a
        // later scan tries again.
        if (!HoldsSeq(c, s))
            break;
        // A second start flag before an end flag means the first unit lost its tail and can never
        // be completed.
        if (!FragmentMatch(d, e, c, "end") || c->fuStart)
        {
            SVC_INFO("Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.",
                     LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), (unsigned long)e->timestamp,
                     d->sourceId, e->seq, e->temporalId > 0 ? "ignoring" : "requesting Intra");
            RequestIntraForLevel(d, e);
            return ZEL_FALSE;
        }
        total += c->data.length - 2;
        // The decoder takes no NAL unit above 100000 bytes; a longer run of
        // fragments is refused before any buffer is sized for it, so a peer
        // cannot make the cache allocate a window's worth of payloads.
        if (total > ZEL_H264_MAX_NAL_BYTES)
        {
            SVC_INFO("Fragmented %c%c NAL unit ts=%lu from source %u from seq %d is above %u bytes: %s.",
                     LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), (unsigned long)e->timestamp,
                     d->sourceId, e->seq, ZEL_H264_MAX_NAL_BYTES,
                     e->temporalId > 0 ? "ignoring" : "requesting Intra");
            // With the bytes of the start gone, later scans pass over this unit instead of
            // measuring it and asking for an intra frame again.
            Release(e);
            RequestIntraForLevel(d, e);
            return ZEL_FALSE;
        }
        if (c->fuEnd)
        {
            *end = s;
            *size = total;
            return ZEL_TRUE;
        }
    }
    SVC_DEBUG("Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
              LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), (unsigned long)e->timestamp,
              d->sourceId, e->seq);
    return ZEL_FALSE;
}

// Copies the fragments from start to end into out, which must have room for size bytes. Each slot
// is checked again, because the task may run well after CheckFragmentation measured the unit and
// slots can have been reused since. True only when exactly size bytes were produced.
ZelBool AssembleFragments(ZelSvcDecoder *d, ZelDataBuffer *out, ZelUint32 size, const ZelSvcDecoderCacheEntry *start,
                          ZelUint16 end)
{
    ZelUint32 used = 0;
    for (ZelUint16 s = start->seq;; s++)
    {
        const ZelSvcDecoderCacheEntry *c = Slot(d, s);
        if (!HoldsSeq(c, s) || !HasBytes(c) || c->data.length < 2)
            return ZEL_FALSE;
        ZelUint32 chunk = c->data.length - 2 + (s == start->seq ? 1 : 0);
        if (used + chunk > size)
        {
            SVC_INFO("Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: too big for reassembly "
                     "buffer with size %lu.",
                     start->seq, end, (unsigned long)start->timestamp, d->sourceId, s == end ? "==" : ">=",
                     (unsigned long)(used + chunk), (unsigned long)size);
            return ZEL_FALSE;
        }
        // The original header byte is split over the first two bytes: the top three bits come from
        // the first, the type from the second. 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
        if (s == start->seq)
            out->data[used++] = (ZelUint8)((c->data.data[0] & 0xE0) | (c->data.data[1] & 0x1F));
        memcpy(out->data + used, c->data.data + 2, c->data.length - 2);
        used += c->data.length - 2;
        if (s == end)
            break;
    }
    out->length = used;
    return used == size;
}

// Finishes with the packets of one decoded unit. The lock was down during the decode, so a slot
// that now holds another number is left alone. The slots stay valid, which keeps retransmissions
// out.
void MarkPacketDecoded(ZelSvcDecoder *d, ZelUint16 first, ZelUint16 last)
{
    for (ZelUint16 s = first;; s++)
    {
        ZelSvcDecoderCacheEntry *e = Slot(d, s);
        if (HoldsSeq(e, s))
        {
            SVC_DEBUG("Marked %c%c (rtp seq %d) decoded for source %u", LayerLetter(e->dependencyId),
                      LevelChar(e->intra, e->temporalId), s, d->sourceId);
            Release(e);
            e->dispatched = ZEL_FALSE;
            // Once the base layer of an intra frame has begun to decode, nothing before it is
            // needed, so older undecoded packets give up their bytes.
            if (e->intra && e->hasPacsi && e->startOfLayer && e->dependencyId == 0)
                ClearCacheBefore(d, s);
        }
        if (s == last)
            break;
    }
}

// Layer bookkeeping ----------------------------------------------------------------

ZelInt32 SLayerOf(const ZelSvcDecoder *d, ZelUint32 temporalId, ZelUint8 dependencyId, ZelUint8 qualityId)
{
    // Translates a dependency and quality id into the layer's position within its temporal level,
    // which is the number the decoder counts completed layers in. With (0,0), (1,0) and (2,0)
    // listed, dependency 1 is layer 1; -1 stands for an unlisted layer or a stream without layer
    // information.
    if (temporalId >= d->tIdCount)
        return -1;
    const ZelSvcTIdLayers *list = &d->tIdLayers[temporalId];
    for (ZelUint32 i = 0; i < list->count; i++)
        if (list->dependencyId[i] == dependencyId && list->qualityId[i] == qualityId)
            return (ZelInt32)i;
    return -1;
}

// Rebuilds two tables from the decoder's SEI state. tIdLayers lists the layers present at each
// temporal level and drives scheduling; tl0LayerInfo describes the level 0 layers, including those
// marked not present, and feeds the frame's layer record.
ZelBool UpdateLayerInfo(ZelSvcDecoder *d)
{
    const ZelH264DecSeiState *sei = &d->decoder.sei;
    ZelUint32 n = sei->scalabilityInfoReceived ? (ZelUint32)sei->scalabilityInfo.num_layers_minus1 + 1 : 0;
    if (n > ZEL_H264_MAX_SCALABILITY_LAYERS)
        n = ZEL_H264_MAX_SCALABILITY_LAYERS;
    // Both counts at zero tell the scheduler that it has no layer structure; CheckDQLayer and the
    // completeness test then go by timestamps and layer counts alone.
    if (n == 0 || sei->scalabilityInfo.entries[0] == nullptr)
    {
        d->tIdCount = 0;
        d->tl0LayerCount = 0;
        return ZEL_FALSE;
    }
    for (ZelUint32 t = 0; t < 8; t++)
        d->tIdLayers[t].count = 0;
    d->tIdCount = 0;
    ZelSvcTIdLayers tl0;
    tl0.count = 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelH264ScalabilityLayer *layer = sei->scalabilityInfo.entries[i];
        if (layer == nullptr)
            break;
        // The mask keeps the index within the eight lists.
        ZelUint32 t = layer->temporal_id & 7;
        ZelUint8 dq = layer->dependency_id, q = layer->quality_id;
        ZelBool notPresent = ZEL_FALSE;
        // A layer announced but currently not sent is kept out of the scheduling list, since
        // waiting for it would leave every frame incomplete.
        for (ZelUint32 k = 0; k < sei->layersNotPresent.num_layers && k < ZEL_H264_MAX_LAYERS_NOT_PRESENT; k++)
            if (sei->layersNotPresent.layer_id[k] == layer->layer_id)
                notPresent = ZEL_TRUE;
        if (!notPresent)
        {
            ZelSvcTIdLayers *list = &d->tIdLayers[t];
            if (list->count >= ZEL_SVC_MAX_TL0_LAYERS)
            {
                SVC_ERROR("Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tId, only "
                          "%d sLayers supported per tId.",
                          t, dq, q, d->sourceId, list->count, ZEL_SVC_MAX_TL0_LAYERS);
                continue;
            }
            list->dependencyId[list->count] = dq;
            list->qualityId[list->count] = q;
            list->count++;
            // The count is the highest level present plus one, not the number of levels: levels 0
            // and 2 give 3, with an empty list for level 1.
            if (d->tIdCount < t + 1)
                d->tIdCount = t + 1;
        }
        // Sizes arrive in macroblocks less one and rates in frames per 256 seconds: 79 and 44 give
        // 1280 x 720, and 7680 gives 30. Zero stands for not stated.
        ZelUint32 width = layer->frm_size_info_present_flag ? 16u * (layer->frm_width_in_mbs_minus1 + 1u) : 0;
        ZelUint32 height = layer->frm_size_info_present_flag ? 16u * (layer->frm_height_in_mbs_minus1 + 1u) : 0;
        ZelUint32 rate = layer->frm_rate_info_present_flag ? layer->avg_frm_rate / 256u : 0;
        if (t == 0)
        {
            if (tl0.count >= ZEL_SVC_MAX_TL0_LAYERS)
            {
                SVC_ERROR("Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tl0 full "
                          "layer, only %d sLayers supported.",
                          t, dq, q, d->sourceId, tl0.count, ZEL_SVC_MAX_TL0_LAYERS);
                continue;
            }
            tl0.dependencyId[tl0.count] = dq;
            tl0.qualityId[tl0.count] = q;
            d->tl0LayerInfo[tl0.count].width = width;
            d->tl0LayerInfo[tl0.count].height = height;
            d->tl0LayerInfo[tl0.count].frameRate = rate;
            tl0.count++;
            d->tl0LayerCount = tl0.count;
        }
        else
        {
            // A layer of a higher temporal level is folded into the level 0 entry with the same
            // ids. This only works when that entry has already been read, so the order of the
            // message matters.
            ZelInt32 found = -1;
            for (ZelUint32 k = 0; k < tl0.count; k++)
                if (tl0.dependencyId[k] == dq && tl0.qualityId[k] == q)
                    found = (ZelInt32)k;
            if (found < 0)
            {
                SVC_INFO("No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u", t, dq, q, d->sourceId);
                continue;
            }
            ZelSvcTl0LayerInfo *info = &d->tl0LayerInfo[found];
            if (layer->frm_size_info_present_flag)
            {
                // The entry keeps the largest values of all its levels: 15 frames per second at
                // level 0 and 30 at level 1 are reported as 30.
                info->width = width > info->width ? width : info->width;
                info->height = height > info->height ? height : info->height;
            }
            if (layer->frm_rate_info_present_flag && rate > info->frameRate)
                info->frameRate = rate;
        }
    }
    d->tl0LayerCount = tl0.count;
    SVC_DEBUG("Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S layers for TL0, %lu total "
              "S layers for TL0.",
              d->sourceId, (unsigned long)d->tIdCount, (unsigned long)d->tIdLayers[0].count,
              (unsigned long)d->tl0LayerCount);
    return ZEL_TRUE;
}

// Frame output ---------------------------------------------------------------------

ZelBool DisplayCurrentFrame(ZelSvcDecoder *d, const ZelH264DecodedImageInfo *info, ZelInt64 now, ZelUint32 *rate)
{
    *rate = 0;
    // Decides whether one decoded image is shown, testing the decoder's own flag, then
    // completeness, then age, then clock rate. The rate tracker sees only images that passed the
    // first three, so refused ones do not distort the measurement.
    ZelUint32 ts = ZelH264DecodedImageInfoGetTimestamp(info);
    ZelBool interpolated = ZelH264DecodedImageInfoGetInterpolated(info);
    const char *prefix = interpolated ? "interpolated " : "";
    char level = LevelChar(d->frameIntra, d->frameTemporalId);
    long long sec = (long long)(now / 1000000000);
    long nsec = (long)(now % 1000000000);
    if (!ZelH264DecodedImageInfoGetDisplay(info))
    {
        SVC_DEBUG("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
                  "decoded image info has display == false",
                  prefix, level, d->sourceId, (unsigned long)ts, sec, nsec);
        return ZEL_FALSE;
    }
    // A shared application picture with a missing layer is withheld, while a camera picture in the
    // same state goes on to the other tests.
    if (d->sourceType == 2 && d->frameLayers < d->targetLayers)
    {
        SVC_DEBUG("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
                  "application frame has concealment (frame has completed %d layers of %d)",
                  prefix, level, d->sourceId, (unsigned long)ts, sec, nsec, d->frameLayers, d->targetLayers);
        return ZEL_FALSE;
    }
    // Limits exist for types 0 and 2 only; any type other than camera uses the application limit.
    ZelInt64 limit = ZelH264SvcDecoderPlugInGetDisplayAgeLimit(d->sourceType == 0 ? 0 : 2);
    if (limit != ZEL_SVC_NO_LIMIT)
    {
        // Turns the limit from nanoseconds into clock samples so that it can be compared with
        // timestamps: 500 ms at 90000 is 45000 samples.
        ZelUint64 samples = (ZelUint64)d->clockRate * (ZelUint64)limit / 1000000000u;
        ZelUint32 behind = d->highestTs - ts;
        if (samples < behind)
        {
            SVC_DEBUG("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
                      "frame is %lu samples older than latest received (%lu vs. %lu), threshold for %s is %lld.%09ld s "
                      "(%lu samples at %lu samples per sec ).",
                      prefix, level, d->sourceId, (unsigned long)ts, sec, nsec, (unsigned long)behind,
                      (unsigned long)ts, (unsigned long)d->highestTs, d->sourceType == 0 ? "video" : "application",
                      (long long)(limit / 1000000000), (long)(limit % 1000000000), (unsigned long)samples,
                      (unsigned long)d->clockRate);
            return ZEL_FALSE;
        }
    }
    // Interpolated images bypass the rate tracker and the cutoff; the all-ones value only marks
    // the rate as not measured in the log.
    if (interpolated)
    {
        *rate = 0xFFFFFFFFu;
        return ZEL_TRUE;
    }
    *rate = ZelClockRateTrackerGetRate(&d->clockRateTracker, ts, now);
    // The update follows the reading above, so the rate tested for this picture is asked for
    // before its own sample is added.
    ZelClockRateTrackerUpdate(&d->clockRateTracker, ts, now);
    if (ZelH264SvcDecoderPlugInGetClockRateCheck())
    {
        ZelUint32 maximum = ZelH264SvcDecoderPlugInGetMaxClockRate();
        ZelUint32 cutoff = ZelH264SvcDecoderPlugInGetClockRateCutoff();
        // Counts consecutive pictures above the maximum; one at or below it starts again from
        // zero. With a cutoff of 3, the first two fast pictures are shown and the third and later
        // ones are hidden until the rate drops.
        if (*rate > maximum)
            d->clockRateExcess++;
        else
            d->clockRateExcess = 0;
        if (d->clockRateExcess >= cutoff)
        {
            SVC_DEBUG("Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
                      "measured clock rate (currently %lu) has been more than %lu for %lu frames (cutoff is %lu).",
                      prefix, level, d->sourceId, (unsigned long)ts, sec, nsec, (unsigned long)*rate,
                      (unsigned long)maximum, (unsigned long)d->clockRateExcess, (unsigned long)cutoff);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// damaged: the picture predicts from a lost picture of its layer, so it is
// concealed whatever the decoder says of its own slices.
void BuildLayerInfo(ZelSvcDecoder *d, const ZelH264DecodedImageInfo *info, ZelBool damaged, ZelSvcFrameLayerInfo *li)
{
    // The whole record is cleared first because layers past the last described one are left
    // untouched below.
    memset(li, 0, sizeof(*li));
    li->allocator = d->allocator;
    li->layersRendered = d->activeLayers;
    li->temporalLevel = d->frameTemporalId;
    li->imageConcealed = ZelH264DecodedImageInfoGetConcealed(info) || damaged;
    li->layerCount = d->tl0LayerCount;
    // The scalability message may announce up to 128 layers at temporal id
    // 0; the record describes the first eight.
    ZelUint32 entries = d->tl0LayerCount < ZEL_SVC_FRAME_LAYER_ENTRIES ? d->tl0LayerCount : ZEL_SVC_FRAME_LAYER_ENTRIES;
    // The decoder may have more layers active than the scalability message named, or no message
    // may have come at all. The record then still describes the active ones, so plain H.264 gets
    // an entry for layer 0.
    if (entries < (ZelUint32)(d->activeLayers > 0 ? d->activeLayers : 0))
        entries = (ZelUint32)d->activeLayers < ZEL_SVC_FRAME_LAYER_ENTRIES ? (ZelUint32)d->activeLayers
                                                                           : ZEL_SVC_FRAME_LAYER_ENTRIES;
    for (ZelUint32 i = 0; i < entries; i++)
    {
        ZelSvcFrameLayer *l = &li->layers[i];
        ZelUint16 left = 0, right = 0, top = 0, bottom = 0;
        const ZelSvcTl0LayerInfo *tl0 = i < d->tl0LayerCount ? &d->tl0LayerInfo[i] : nullptr;
        // For an active layer the decoder's size less its cropping is preferred, as it is what was
        // actually decoded: 1920 x 1088 with 8 lines cropped at the bottom gives 1080. Other
        // layers fall back on the announced size.
        if ((ZelInt32)i < d->activeLayers &&
            ZelH264DecoderGetSLyrCropOffsets(&d->decoder, i, &left, &right, &top, &bottom) == 0)
        {
            l->width = (ZelInt32)ZelH264DecoderGetSLyrWidth(&d->decoder, i) - left - right;
            l->height = (ZelInt32)ZelH264DecoderGetSLyrHeight(&d->decoder, i) - top - bottom;
            l->sizeFromDecoder = ZEL_TRUE;
            if (tl0 != nullptr && tl0->width != 0 && tl0->height != 0 && l->width != 0 && l->height != 0 &&
                ((ZelUint32)l->width != tl0->width || (ZelUint32)l->height != tl0->height))
                SVC_WARNING("Decoder reported source %u layer %d has resolution %d x %d, but SSEI reports resolution %d "
                            "x %d",
                            d->sourceId, i, l->width, l->height, tl0->width, tl0->height);
        }
        else if (tl0 != nullptr)
        {
            l->width = (ZelInt32)tl0->width;
            l->height = (ZelInt32)tl0->height;
        }
        l->frameRate = tl0 != nullptr ? (ZelInt32)tl0->frameRate : 0;
        l->qp = (ZelUint8)ZelH264DecodedImageInfoGetQp(info, i);
        // With three layers active and one completed, layers 1 and 2 are marked and layer 0 is
        // not. Damage marks each active layer above the base even when the frame itself is
        // complete. Inactive layers are not marked.
        l->concealed = ((ZelInt32)i >= d->frameLayers || (damaged && i > 0)) && (ZelInt32)i < d->activeLayers;
    }
}

// Whether the current frame's picture stands on a lost top-layer picture,
// keeping the damage record up to date. A frame whose top layer did not
// complete is lost itself and damages its temporal level (the encoder's
// layers above the base may be coded without inter-layer prediction, and
// then nothing conceals them); a complete intra frame, or a complete frame
// of a level below the damaged one, predicts only from clean pictures and
// ends the damage.
ZelBool UpdateDamage(ZelSvcDecoder *d)
{
    // Example: an incomplete level 1 frame sets the damage to 1, and later level 1 and 2 frames
    // count as damaged even when complete. A complete level 0 frame clears it. Damage at level 0
    // has no lower level to clear it, so it lasts until a complete intra frame.
    const ZelBool complete = d->frameLayers > 0 && d->frameLayers >= d->activeLayers;
    if (complete && (d->frameIntra || d->frameTemporalId < d->damagedLevel))
    {
        if (d->damagedLevel != ZEL_SVC_NO_DAMAGE)
            SVC_INFO("Level %c frame from source %u with timestamp %lu has clean references again.",
                     LevelChar(d->frameIntra, d->frameTemporalId), d->sourceId, (unsigned long)d->frameTs);
        d->damagedLevel = ZEL_SVC_NO_DAMAGE;
        return ZEL_FALSE;
    }
    // The record only moves down here: damage at a lower level already covers the levels above it.
    if (!complete && d->frameTemporalId < d->damagedLevel)
    {
        SVC_INFO("Level %c frame from source %u with timestamp %lu completed %d of %d layers: its level's "
                 "pictures are concealed until a lower level's picture.",
                 LevelChar(d->frameIntra, d->frameTemporalId), d->sourceId, (unsigned long)d->frameTs,
                 d->frameLayers, d->activeLayers);
        d->damagedLevel = d->frameTemporalId;
    }
    return !complete || d->frameTemporalId >= d->damagedLevel;
}

// Closes the current frame, either because it is complete or because a packet with another
// timestamp is about to start the next one. framePending makes a second call for the same frame do
// nothing.
void DisplayOrResetCurrentFrame(ZelSvcDecoder *d)
{
    if (!d->framePending)
        return;
    // Runs before the layer count is tested, so a frame without a single complete layer is
    // recorded as lost too.
    const ZelBool damaged = UpdateDamage(d);
    if (d->frameLayers == 0)
    {
        RecordSimple(d, ZEL_SVC_ACTION_RESET);
        ZelH264DecoderResetFrame(&d->decoder);
        SVC_DEBUG("Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
                  LevelChar(d->frameIntra, d->frameTemporalId), d->sourceId, (unsigned long)d->frameTs);
    }
    else
    {
        // The image is taken from the highest active layer; index 0 serves while no layer has been
        // made active.
        ZelInt32 layer = d->activeLayers > 0 ? d->activeLayers - 1 : 0;
        ZelBool more = ZEL_TRUE;
        // The decoder can hand out more than one image for a frame, interpolated ones among them.
        // Each goes through the display decision and is delivered or counted by itself.
        while (more)
        {
            more = ZEL_FALSE;
            // On success the decoder hands out an image sharing its kept
            // planes (a later picture never changes them); failing to build
            // it is its code 3.
            ZelYuv420Image image;
            ZelSvcDecoderAction getImage = {};
            getImage.kind = ZEL_SVC_ACTION_GET_IMAGE;
            getImage.layer = (ZelUint32)layer;
            ZelSvcDecoderRecordAction(d, &getImage);
            ZelH264DecodedImageInfo info;
            memset(&info, 0, sizeof(info));
            ZelUint32 code = ZelH264DecoderGetYuv420Image(&d->decoder, (ZelUint32)layer, &image, &info, &more);
            if (code != 0)
            {
                // An error is expected while the stream still waits for a lower level: when level
                // 0 is needed, a level 1 frame cannot succeed. Such errors are logged as
                // information and do not ask for an intra frame.
                ZelBool hopeless = (d->tLayerNeeded == 8 && !d->frameIntra) || d->tLayerNeeded < d->frameTemporalId;
                char needed = d->tLayerNeeded == 8 ? 'I' : (char)('0' + d->tLayerNeeded % 10);
                if (hopeless)
                    SVC_INFO("Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: "
                             "%s (Err #%d) when TLayer needed is %c",
                             layer, d->frameTemporalId, d->frameIntra ? " Intra" : "", d->sourceId,
                             (unsigned long)d->frameTs, ZelH264ErrorGetName(code), (int)code, needed);
                else
                    SVC_ERROR("Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp "
                              "%lu: %s (Err #%d)",
                              layer, d->frameTemporalId, d->frameIntra ? " Intra" : "", d->sourceId,
                              (unsigned long)d->frameTs, ZelH264ErrorGetName(code), (int)code);
                // A level-0 frame whose missing layer cannot be concealed is
                // dropped with what was decoded of it: the next level-0 frame
                // waits for that layer, which a late copy no longer brings,
                // so only an intra picture lets decoding go on.
                if (!hopeless && !d->frameIntra && d->frameTemporalId == 0 && d->frameLayers < d->activeLayers)
                {
                    SVC_INFO("Level 0 frame from source %u with timestamp %lu lost layer %d for good: requesting "
                             "Intra.",
                             d->sourceId, (unsigned long)d->frameTs, d->frameLayers);
                    ZelSvcDecoderRequestIntra(d);
                }
                // No image was handed out, so the loop ends before the release at its bottom.
                break;
            }
            ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
            ZelUint32 imageTs = ZelH264DecodedImageInfoGetTimestamp(&info);
            ZelBool interpolated = ZelH264DecodedImageInfoGetInterpolated(&info);
            if (!interpolated)
            {
                if (imageTs != d->frameTs)
                    SVC_WARNING("Decoded image timestamp %lu != frame timestamp %lu for frame from source %u",
                                (unsigned long)imageTs, (unsigned long)d->frameTs, d->sourceId);
                ZelBool concealed = ZelH264DecodedImageInfoGetConcealed(&info) ? ZEL_TRUE : ZEL_FALSE;
                if (concealed != (d->frameLayers != d->activeLayers))
                    SVC_WARNING("Decoded image concealment flag %s does not match frames complete (%d layers "
                                "decoded, %d rendered) for frame with timestamp %lu from source %u",
                                concealed ? "true" : "false", d->frameLayers, d->activeLayers,
                                (unsigned long)d->frameTs, d->sourceId);
            }
            ZelUint32 rate = 0;
            // With the hint a concealed picture is not shown: the picture
            // before it stays up until a clean one comes.
            const ZelBool held = d->hint && (ZelH264DecodedImageInfoGetConcealed(&info) || damaged);
            // DisplayCurrentFrame is called first so that a picture about to be held back still
            // updates the clock rate tracker.
            if (DisplayCurrentFrame(d, &info, now, &rate) && !held)
            {
                RecordSimple(d, ZEL_SVC_ACTION_DISPLAY);
                ZelSvcFrameLayerInfo layerInfo;
                BuildLayerInfo(d, &info, damaged, &layerInfo);
                ZelUint16 aw = 0, ah = 0;
                // Without a usable ratio in the stream the pixels are taken as square. A zero term
                // is treated the same as a missing one.
                if (ZelH264DecoderVuiGetSampleAspectRatio(&d->decoder, (ZelUint32)layer, &aw, &ah) != 0 || aw == 0 ||
                    ah == 0)
                {
                    SVC_DEBUG("Unable to find pixel aspect ratio in Vui, setting to 1x1");
                    aw = ah = 1;
                }
                ZelVideoFrame frame;
                if (ZelVideoFrameConstruct(&frame, &image, aw, ah, ZelClientDecoderGetElapsedTime(&d->base, imageTs),
                                           ZelClientDecoderGetTimestampTime(&d->base, imageTs),
                                           d->allocator) != nullptr)
                {
                    // The record lives on this stack frame, so the pointer holds good only until
                    // the delivery below returns.
                    if (ZelStringAssign(&frame.name, &d->base.format.name) != nullptr)
                        frame.extraInformation = &layerInfo;
                    frame.interpolated = interpolated ? 1 : 0;
                    // The quality is that of the layer shown. The record has eight entries, so an
                    // index beyond them falls back to layer 0.
                    frame.quality = ZelH264QpToQualityLevel(layerInfo.layers[layer < 8 ? layer : 0].qp);
                    ZelClientDecoderDeliverFrame(&d->base, &frame.sample);
                    ZelVideoFrameDestruct(&frame);
                }
                else
                {
                    SVC_ERROR("Unable to construct video frame");
                }
                SVC_DEBUG("Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
                          "%d layers decoded, %d rendered; current display clock rate %lu.",
                          interpolated ? "interpolated " : "", LevelChar(d->frameIntra, d->frameTemporalId),
                          d->sourceId, (unsigned long)imageTs, (long long)(now / 1000000000),
                          (long)(now % 1000000000), d->frameLayers, d->activeLayers, (unsigned long)rate);
            }
            else
            {
                ZelClientDecoderCountUndisplayedFrame(&d->base, interpolated);
            }
            ZelYuv420ImageDestruct(&image);
        }
    }
    // frameLayersRecorded is deliberately not cleared with frameLayers: HandleDecodeSuccess
    // compares against it when a parallel decode of the same frame finishes after the frame was
    // closed.
    d->framePending = ZEL_FALSE;
    d->frameLayers = 0;
}

void ZelSvcDecoderWakeupDispatcher(ZelSvcDecoder *d);

// Decode results -------------------------------------------------------------------

ZelBool HandleDecodeFailure(ZelSvcDecoder *d, const ZelDataBuffer *nal, const ZelSvcDecoderCacheEntry *e,
                            ZelUint32 code, ZelBool reassembled)
{
    // Decides what the stream has to wait for after a failed unit. Each path returns true, so a
    // decode error does not by itself stop the scan.
    ZelUint32 type = nal->data[0] & 0x1F;
    // This code leaves the state alone: no level is marked as needed and no intra frame is
    // requested.
    if (code == 47)
    {
        SVC_INFO("Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).  (Ignored.)",
                 LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), d->sourceId,
                 (unsigned long)nal->length, e->seq, reassembled ? "+" : "", (unsigned long)e->timestamp, type,
                 ZelH264ErrorGetName(code), (int)code);
        return ZEL_TRUE;
    }
    // Code 15 above level 0 is logged as information only, because the loss stays within pictures
    // that can be skipped.
    SVC_LOG(code == 15 && e->temporalId > 0 ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_ERROR,
            "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).",
            LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), d->sourceId, (unsigned long)nal->length,
            e->seq, reassembled ? "+" : "", (unsigned long)e->timestamp, type, ZelH264ErrorGetName(code), (int)code);
    // A failure at level 2 sets the needed level to 1: CheckTLayer then discards level 2 packets
    // until a frame of level 1 or 0 decodes. A failed intra or level 0 unit leaves nothing lower
    // to go on from, so an intra frame is needed.
    if (!e->intra && e->temporalId > 0)
    {
        SVC_INFO("Marking source %u as needing a temporal level %d frame.", d->sourceId, e->temporalId - 1);
        d->tLayerNeeded = e->temporalId - 1;
    }
    else
    {
        SVC_INFO("Requesting Intra and marking source %u as needing an I.", d->sourceId);
        d->tLayerNeeded = 8;
        ZelSvcDecoderRequestIntra(d);
    }
    return ZEL_TRUE;
}

// Brings the bookkeeping up to date after a decode, with the lock held again. The scan position
// comes first, then the layer tables, the progress of the frame, the active and target layers, and
// last the output of a finished frame. Other tasks may have finished while the lock was down,
// hence the checks for outdated results.
ZelBool HandleDecodeSuccess(ZelSvcDecoder *d, const ZelSvcDecoderCacheEntry *e, const ZelDataBuffer *nal, ZelBool vcl,
                            ZelBool late, ZelInt32 layers, ZelBool reassembled)
{
    ZelUint32 type = nal->data[0] & 0x1F;
    SVC_INFO("Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: %d layers complete.",
             LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), d->sourceId, (unsigned long)nal->length,
             e->seq, reassembled ? "+" : "", (unsigned long)e->timestamp, type, layers);
    // Parallel tasks finish in any order, so the position only moves forward; going back would
    // make the next scan cover numbers already handled.
    if (!d->decodingStarted || SeqDiff(e->seq, d->lastDecodedSeq) > 0)
        d->lastDecodedSeq = e->seq;
    d->decodingStarted = ZEL_TRUE;
    // Type 6 is an SEI unit, which may carry new scalability information. The tables are rebuilt
    // before the layer lookups below so that those see the new structure.
    if (type == 6 && !d->avcMode)
        UpdateLayerInfo(d);
    ZelInt32 u = SLayerOf(d, e->temporalId, e->dependencyId, e->qualityId);
    // b is the number of layers this temporal level has, capped at what the decoder was configured
    // for; -1 means that the level is not in the tables.
    ZelInt32 b = -1;
    if (e->temporalId < d->tIdCount)
    {
        b = (ZelInt32)d->tIdLayers[e->temporalId].count;
        if (b > d->maxSLyrs)
            b = d->maxSLyrs;
    }
    // Two slices of a layer can decode in parallel. If one result of 1 layer has been recorded and
    // the other thread then reports 0 from an earlier moment, the older figure must not undo the
    // newer one.
    if (!late && e->timestamp == d->frameTs && layers < d->frameLayersRecorded)
    {
        SVC_INFO("Skipping state update following decoding for %c%c source %u length %lu RTP seq %u%s timestamp %lu "
                 "type %u, due to race: frame completed %d layers, %d layers completed when this decode finished.",
                 LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), d->sourceId,
                 (unsigned long)nal->length, e->seq, reassembled ? "+" : "", (unsigned long)e->timestamp, type,
                 d->frameLayersRecorded, layers);
        return ZEL_TRUE;
    }
    // The same protection for a late layer, measured against the progress of the level 0 frame
    // instead of the current one.
    if (late && e->timestamp == d->tl0Ts && layers < d->tl0Layers)
        return ZEL_TRUE;
    if (!late)
    {
        // Any unit of the frame makes it pending, but only slices say anything about completed
        // layers; a parameter set or SEI unit must not overwrite the count.
        d->framePending = ZEL_TRUE;
        if (vcl)
            d->frameLayers = d->frameLayersRecorded = layers;
    }
    if (e->temporalId == 0)
    {
        // Remembers the picture ids of the last decoded packet for each layer. CheckTl0Index
        // compares the entry of layer 0 with waiting packets.
        if (u >= 0 && e->hasPacsi)
        {
            d->idrPicId[u] = e->idrPicId;
            d->tl0PicIdx[u] = e->tl0PicIdx;
            d->tl0Valid[u] = ZEL_TRUE;
        }
        else if (u >= 0 && (e->timestamp != d->tl0Ts || u == d->tl0Layers))
        {
            // Without PACSI data the stored ids describe an earlier frame, so they are marked
            // unusable rather than compared with later packets.
            d->tl0Valid[u] = ZEL_FALSE;
        }
        if (vcl)
            d->tl0Layers = layers;
    }
    // Any unit that decodes and gets this far ends the wait for a particular level.
    d->tLayerNeeded = 9;
    ZelBool changed = ZEL_FALSE;
    // Only intra frames can raise the number of active layers. As the layers of one intra frame
    // complete, the count follows them: 1 after the base, 2 after the next.
    if (e->intra && vcl && layers > 0 && layers != d->activeLayers)
    {
        SVC_DEBUG("I frame of source %u has decoded %d layers; setting %d layers active (was %d).", d->sourceId,
                  layers, layers, d->activeLayers);
        d->activeLayers = (ZelInt8)layers;
        changed = ZEL_TRUE;
    }
    if (e->temporalId == 0 && !late && b >= 0)
    {
        // A predicted frame can only lower the active count: a layer that is no longer listed
        // stops being decoded.
        if (!e->intra && b < d->activeLayers)
        {
            SVC_DEBUG("TL0 frame of source %u has %d layers; setting %d layers active (was %d).", d->sourceId, b, b,
                      d->activeLayers);
            d->activeLayers = (ZelInt8)b;
            changed = ZEL_TRUE;
        }
        // The target may fall with any level 0 frame but rises only with an intra frame, the only
        // kind that can start a new layer.
        if (b < d->targetLayers || (e->intra && b != d->targetLayers))
        {
            SVC_DEBUG("TL0 frame of source %u has %d layers; setting %d layers as target (was %d).", d->sourceId, b, b,
                      d->targetLayers);
            d->targetLayers = (ZelInt8)b;
            changed = ZEL_TRUE;
        }
        // Example: an intra frame listed three layers but completed only one, leaving 1 active of
        // 3. The next level 0 frame notices and asks for another intra frame to bring the rest
        // back.
        if (!e->intra && d->activeLayers < d->targetLayers)
        {
            SVC_DEBUG("TL0 frame of source %u has %d layers target, %d active: requesting Intra.", d->sourceId,
                      d->targetLayers, d->activeLayers);
            ZelSvcDecoderRequestIntra(d);
        }
    }
    // The decoder is told only when one of the two counts changed, and not before a target is
    // known.
    if (changed && d->targetLayers > 0)
    {
        ZelUint32 mode = d->activeLayers == d->targetLayers ? 1 : 2;
        ZelSvcDecoderAction setLayers = {};
        setLayers.kind = ZEL_SVC_ACTION_SET_LAYERS;
        setLayers.layer = (ZelUint32)d->targetLayers;
        setLayers.mode = mode;
        ZelSvcDecoderRecordAction(d, &setLayers);
        ZelUint32 code = ZelH264DecoderSetNumSLyrsToDecode(&d->decoder, (ZelUint32)d->targetLayers, mode);
        if (code != 0)
            SVC_ERROR("Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu failed: %s (Err "
                      "#%d).",
                      (unsigned)d->targetLayers, (int)mode, d->activeLayers, (unsigned long)d->frameTs,
                      ZelH264ErrorGetName(code), (int)code);
        else
            SVC_DEBUG("Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu.",
                      (unsigned)d->targetLayers, (int)mode, d->activeLayers, (unsigned long)d->frameTs);
    }
    // Checks whether the slice just decoded finished the frame. A late unit is left out because it
    // belongs to a frame that was already closed.
    if (vcl && !late && (u >= 0 || d->tIdCount == 0))
    {
        ZelBool complete;
        // An intra frame has to bring each listed layer. Without tables the active count stands in
        // for that, or one layer when none is active yet.
        if (e->intra)
            complete = d->tIdCount == 0 ? layers == (d->activeLayers > 0 ? d->activeLayers : 1) : layers == b;
        else
        {
            // A predicted frame is done when every layer that is both listed and active is done:
            // with three listed and two active, 2 is enough. Without tables b is -1, which no
            // count equals, and the second comparison decides.
            ZelInt32 smaller = b < d->activeLayers ? b : d->activeLayers;
            complete = layers == smaller || (d->tIdCount == 0 && layers == d->activeLayers);
        }
        if (complete)
        {
            DisplayOrResetCurrentFrame(d);
            // Packets of the next frame may have been passed over while this one was open, so a
            // fresh scan is queued now instead of waiting for the next arrival.
            ZelSvcDecoderWakeupDispatcher(d);
        }
    }
    return ZEL_TRUE;
}

// Decodes one NAL unit and applies the result. Called with the lock held and returns with it held,
// but gives it up during the decode, so callers must not assume that a slot or a frame field is
// unchanged afterwards.
ZelBool ZelSvcDecoderDecodeNal(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, const ZelDataBuffer *nal, ZelBool late,
                               ZelBool reassembled)
{
    // Must come before the first byte is read for the type.
    if (nal->length == 0)
        return ZEL_TRUE;
    if (!late)
    {
        // The previous frame is closed while its timestamp, level and intra flag are still in
        // place, because its output uses them and they are overwritten next.
        if (d->framePending && d->decodingStarted && e->timestamp != d->frameTs)
            DisplayOrResetCurrentFrame(d);
        if (e->timestamp != d->frameTs)
        {
            d->frameLayers = 0;
            d->frameLayersRecorded = 0;
        }
        d->frameTs = e->timestamp;
        d->frameIntra = e->intra;
        d->frameTemporalId = e->temporalId;
    }
    if (e->temporalId == 0)
    {
        // A new level 0 frame starts with no completed layers. A late unit has the timestamp
        // already stored and so keeps the progress made.
        if (e->timestamp != d->tl0Ts)
            d->tl0Layers = 0;
        d->tl0Ts = e->timestamp;
    }
    ZelUint32 type = nal->data[0] & 0x1F;
    // Type 30 is the PACSI unit. It carries no picture data and was read when the packet was
    // cached.
    if (type == 30)
        return ZEL_TRUE;
    // A late slice of a layer that predicts from the layer below would read
    // what that layer holds now, a later frame's picture: decoded, it would
    // give its layer a picture unlike the sender's, which later frames
    // predict from unflagged. The layer stays lost; the next frame of level
    // 0 waits for it, so only an intra picture lets decoding go on.
    if (late && type == 20 && nal->length >= 3 && (nal->data[2] & 0x80) == 0)
    {
        // The bit tested is the no-inter-layer-prediction flag of the SVC header extension; clear
        // means that the slice uses the layer below. A late slice with the flag set is decoded as
        // usual.
        SVC_INFO("Not decoding late %c%c NAL unit of RTP seq %d ts %lu from source %u: it predicts from the layer "
                 "below, which holds a later frame.  Requesting Intra.",
                 LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), e->seq,
                 (unsigned long)e->timestamp, d->sourceId);
        ZelSvcDecoderRequestIntra(d);
        return ZEL_TRUE;
    }
    // Types 1 to 5 are slices of plain H.264 and 20 is the slice of an SVC layer; only these
    // advance the layer counts.
    ZelBool vcl = (type >= 1 && type <= 5) || type == 20;
    ZelBool base = !e->hasLayerInfo || e->temporalId == 0;
    ZelSvcDecoderAction packet = {};
    packet.kind = ZEL_SVC_ACTION_PACKET;
    packet.nal = nal;
    packet.baseLayer = base ? 1 : 0;
    packet.intra = e->intra ? 1 : 0;
    packet.dependencyId = e->dependencyId;
    packet.temporalLevel = e->temporalId;
    packet.sequenceNumber = e->seq;
    packet.timestamp = e->timestamp;
    // Recorded while the lock is still held, so that the field by field calls of parallel tasks do
    // not mix in the record.
    ZelSvcDecoderRecordAction(d, &packet);
    // The slot may be reused while the lock is down; decode from our own
    // reference and work on a copy of the slot's fields.
    ZelSvcDecoderCacheEntry fields = *e;
    ZelDataBuffer bytes;
    ZelDataBufferConstructCopy(&bytes, nal);
    ZelUint32 layers = 0;
    // Read under the lock, as ZelSvcDecoderSetDecodeFunction may replace it while the decode below
    // runs unlocked.
    ZelSvcDecoderDecodeFunction decode = d->decode;
    // The lock is dropped for the decode so that other slices of the same layer can decode beside
    // it and received packets can go on being cached.
    ZelMutexUnlock(&d->lock);
    ZelUint32 code = decode(&d->decoder, bytes.data, bytes.length, base, fields.timestamp, &layers);
    ZelMutexLock(&d->lock);
    ZelBool result = code != 0 ? HandleDecodeFailure(d, &bytes, &fields, code, reassembled)
                               : HandleDecodeSuccess(d, &fields, &bytes, vcl, late, (ZelInt32)layers, reassembled);
    ZelDataBufferDestruct(&bytes);
    return result;
}

// Hands the units of a cached packet to the decoder in one of three ways: a fragmented unit is
// reassembled, an aggregate is split, anything else goes as it is. After the decode the slots are
// released through MarkPacketDecoded.
ZelBool DefragmentAndDecode(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelUint16 end, ZelUint32 size, ZelBool late)
{
    // Kept aside because the slot may hold a different packet by the time the range is marked.
    ZelUint16 seq = e->seq;
    if (e->kind == 28)
    {
        ZelDataBuffer whole;
        if (ZelDataBufferConstruct(&whole, size, d->allocator) == nullptr)
            return ZEL_FALSE;
        if (!AssembleFragments(d, &whole, size, e, end))
        {
            ZelDataBufferDestruct(&whole);
            return ZEL_TRUE;
        }
        SVC_DEBUG("Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source %u.",
                  LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), seq, end,
                  (unsigned long)e->timestamp, d->sourceId);
        ZelBool ok = ZelSvcDecoderDecodeNal(d, e, &whole, late, ZEL_TRUE);
        ZelDataBufferDestruct(&whole);
        MarkPacketDecoded(d, seq, end);
        return ok;
    }
    ZelDataBuffer packet;
    // An own reference keeps the bytes alive through the decodes even if the slot is reused
    // meanwhile.
    ZelDataBufferConstructCopy(&packet, &e->data);
    ZelBool ok = ZEL_TRUE;
    if (e->kind == 24)
    {
        ZelDataBuffer reader, nal;
        ZelDataBufferConstructCopy(&reader, &packet);
        {
            // A separate pass over the units just to give their number in the log; it uses its own
            // reader so that the decoding pass starts from the beginning.
            ZelDataBuffer counter;
            ZelDataBufferConstructCopy(&counter, &packet);
            ZelDataBufferConstruct(&nal, 0, nullptr);
            long units = 0;
            ZelBool countError = ZEL_FALSE;
            while (ZelH264RtpPacketGetNextNalFromStapA(&counter, &nal, &countError))
                units++;
            ZelDataBufferDestruct(&nal);
            ZelDataBufferDestruct(&counter);
            SVC_DEBUG("Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.", units,
                      LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), seq,
                      (unsigned long)e->timestamp, d->sourceId);
        }
        ZelDataBufferConstruct(&nal, 0, nullptr);
        ZelBool error = ZEL_FALSE;
        // Every unit is decoded with the fields the packet had at the start, since the slot itself
        // may change between two units.
        ZelSvcDecoderCacheEntry fields = *e;
        fields.data.block = nullptr;  // a field copy; never released through it
        while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
            if (!ZelSvcDecoderDecodeNal(d, &fields, &nal, late, ZEL_FALSE))
                ok = ZEL_FALSE;
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        if (error)
        {
            SVC_ERROR("Error re-parsing STAP-A RTP packet");
            ok = ZEL_FALSE;
        }
    }
    else
    {
        SVC_DEBUG("Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.",
                  LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), seq, (unsigned long)e->timestamp,
                  d->sourceId);
        ZelSvcDecoderCacheEntry fields = *e;
        fields.data.block = nullptr;
        ok = ZelSvcDecoderDecodeNal(d, &fields, &packet, late, ZEL_FALSE);
    }
    ZelDataBufferDestruct(&packet);
    // Released only after the last unit, so the packet remains visible as dispatched until then.
    MarkPacketDecoded(d, seq, seq);
    return ok;
}

// Decode scheduling ----------------------------------------------------------------

#define NOT_DECODING_FORMAT "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: "
// Supplies the six values that the prefix above formats, in its order; text and arguments added by
// a caller must follow them.
#define NOT_DECODING_ARGS(d, e)                                                                              \
    LayerLetter((e)->dependencyId), LevelChar((e)->intra, (e)->temporalId), (e)->seq, (unsigned long)(e)->timestamp, \
        (unsigned long)(e)->data.length, (d)->sourceId

// A packet carrying a parameter set or an intra slice (which may start a
// picture with new parameter sets), or a lone non-slice unit, changes what
// slices in flight read; it decodes with no other task beside it.
ZelBool MustRunAlone(const ZelSvcDecoderCacheEntry *e)
{
    return e->intra || e->kind == 2;
}

// Uses the 8-bit index of level 0 pictures to notice a lost one. If the last decoded index is 41,
// a level 0 packet with 42 is the next frame, one with 43 shows that 42 is missing, and a packet
// of a higher level must carry 41 to have its reference.
ZelBool CheckTl0Index(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    if (e->intra)
        return ZEL_TRUE;
    // Only the base layer is checked this way; the layers above it are ordered by CheckDQLayer.
    if (SLayerOf(d, 0, e->dependencyId, e->qualityId) != 0)
        return ZEL_TRUE;
    // With no valid ids for the base layer there is nothing to compare with, so the packet passes.
    if (d->targetLayers <= 0 || !d->tl0Valid[0])
        return ZEL_TRUE;
    // A different id means that the packet belongs after another intra frame than the one last
    // decoded.
    if (e->idrPicId != d->idrPicId[0])
    {
        SVC_DEBUG(NOT_DECODING_FORMAT "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
                  NOT_DECODING_ARGS(d, e), e->idrPicId, 'L', d->idrPicId[0]);
        return ZEL_FALSE;
    }
    // The cast makes 0 the successor of 255.
    ZelUint8 next = (ZelUint8)(d->tl0PicIdx[0] + 1);
    if (e->tl0PicIdx == d->tl0PicIdx[0])
    {
        // A picture of a higher level needs at least the base layer of the level 0 frame whose
        // index it carries.
        if (e->temporalId > 0)
        {
            if (d->tl0Layers == 0)
            {
                SVC_DEBUG(NOT_DECODING_FORMAT "previous TL0 frame (index %d) has not completed its base layer.",
                          NOT_DECODING_ARGS(d, e), d->tl0PicIdx[0]);
                return ZEL_FALSE;
            }
            return ZEL_TRUE;
        }
        if (e->timestamp == d->tl0Ts)
            return ZEL_TRUE;
        // The same index with another timestamp means that the 8-bit counter has gone round or the
        // stream has restarted, so continuity cannot be established from it.
        SVC_INFO(NOT_DECODING_FORMAT "Packet TL0 index %d == current TL0 index, but current TL0 frame timestamp is "
                                     "%lu.  Requesting Intra.",
                 NOT_DECODING_ARGS(d, e), e->tl0PicIdx, (unsigned long)d->tl0Ts);
        ZelSvcDecoderRequestIntra(d);
        return ZEL_FALSE;
    }
    if (e->tl0PicIdx != next || e->temporalId > 0)
    {
        SVC_DEBUG(NOT_DECODING_FORMAT "packet has TL0 index %d when latest %c TL0 index is %d.",
                  NOT_DECODING_ARGS(d, e), e->tl0PicIdx, 'L', d->tl0PicIdx[0]);
        return ZEL_FALSE;
    }
    // Without multiple concealment the previous level 0 frame must have all its target layers
    // before the next may begin. With it, the base layer is enough, provided that the active
    // layers have reached the target.
    if (!ZelH264SvcDecoderPlugInGetMultipleConcealment())
    {
        if (d->tl0Layers < d->targetLayers)
        {
            SVC_DEBUG(NOT_DECODING_FORMAT "previous TL0 frame (index %d) has completed only %d layers (of target %d).",
                      NOT_DECODING_ARGS(d, e), d->tl0PicIdx[0], d->tl0Layers, d->targetLayers);
            return ZEL_FALSE;
        }
    }
    else if (d->tl0Layers == 0)
    {
        SVC_DEBUG(NOT_DECODING_FORMAT "previous TL0 frame (index %d) has not completed its base layer (multiple "
                                      "concealment is enabled).",
                  NOT_DECODING_ARGS(d, e), d->tl0PicIdx[0]);
        return ZEL_FALSE;
    }
    else if (d->activeLayers < d->targetLayers)
    {
        SVC_DEBUG(NOT_DECODING_FORMAT "only %d layers active (of %d target) (multiple concealment is enabled).",
                  NOT_DECODING_ARGS(d, e), d->activeLayers, d->targetLayers);
        return ZEL_FALSE;
    }
    // At 90000 samples per second this is 120 seconds for a shared application, whose pictures may
    // be far apart, and 5 seconds for others. A larger gap is only logged; the packet still
    // passes.
    ZelUint32 threshold = d->sourceType == 2 ? 10800000u : 450000u;
    ZelUint32 gap = e->timestamp - d->tl0Ts;
    if (gap > threshold)
        SVC_WARNING("TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older (%lu vs. "
                    "%lu) than %c%c packet %d (index %d), threshold for %s is %lu samples",
                    d->tl0PicIdx[0], d->sourceId, (unsigned long)gap, (unsigned long)d->tl0Ts,
                    (unsigned long)e->timestamp, LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId),
                    e->seq, e->tl0PicIdx, d->sourceType == 2 ? "application" : "video", (unsigned long)threshold);
    return ZEL_TRUE;
}

ZelBool CheckPacketAge(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    // Level 0 and intra packets do not expire, because later frames are built on them.
    if (e->intra || !e->hasLayerInfo || e->temporalId == 0)
        return ZEL_TRUE;
    // Once a layer of the frame has been decoded its other packets are taken however old they are,
    // as dropping them would leave the frame incomplete.
    ZelBool currentFrame = e->timestamp == d->frameTs && d->frameLayers > 0;
    if (currentFrame)
        return ZEL_TRUE;
    ZelInt64 age = ZelTimeGetCurrentMonotonicTime() - e->receiveTime;
    if (age <= ZelH264SvcDecoderPlugInGetMaxPacketAge(e->temporalId))
        return ZEL_TRUE;
    SVC_INFO(NOT_DECODING_FORMAT "too long since received (%ld ms).", NOT_DECODING_ARGS(d, e),
             (long)(age / 1000000));
    // Releasing the bytes makes later scans skip the packet instead of measuring its age again.
    Release(e);
    return ZEL_FALSE;
}

ZelBool CheckTLayer(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    // Example: with level 1 needed, levels 0 and 1 pass and level 2 does not. With code 8 only an
    // intra packet passes, and with 9 everything does.
    if (d->tLayerNeeded == 9 || (d->tLayerNeeded == 8 && e->intra) ||
        (d->tLayerNeeded < 8 && e->temporalId <= d->tLayerNeeded))
        return ZEL_TRUE;
    // Before the first decode a plain packet without PACSI data shows that the stream was joined
    // in its middle, so an intra frame is requested.
    ZelBool request = !e->hasPacsi && !e->intra && !d->decodingStarted;
    SVC_DEBUG(NOT_DECODING_FORMAT "tLayer %c is needed.  %s%s.", NOT_DECODING_ARGS(d, e),
              d->tLayerNeeded == 8 ? 'I' : (char)('0' + d->tLayerNeeded),
              e->temporalId > 0 ? "Discarding" : "Preserving in buffer", request ? " and requesting Intra" : "");
    // A packet above level 0 would predict from the missing picture and is dropped. A level 0
    // packet is kept, since it may become decodable once the missing one arrives.
    if (e->temporalId > 0)
        Release(e);
    if (request)
        ZelSvcDecoderRequestIntra(d);
    return ZEL_FALSE;
}

// Enforces the order of layers. A packet passes when it brings the next layer of the current
// frame, the base layer of a newer frame, or the next missing layer of the last level 0 frame,
// which is reported as late.
ZelBool CheckDQLayer(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelBool *late)
{
    *late = ZEL_FALSE;
    if (!d->decodingStarted)
    {
        // The first thing decoded has to be the base layer of an intra frame; a packet without
        // layer ids counts as base.
        if (e->intra && (!e->hasLayerInfo || (e->dependencyId == 0 && e->qualityId == 0)))
            return ZEL_TRUE;
        SVC_DEBUG(NOT_DECODING_FORMAT "not LI when nothing decoded.", NOT_DECODING_ARGS(d, e));
        return ZEL_FALSE;
    }
    // With no layer tables only time order is left to check: a packet of the current or a newer
    // frame passes, one of an older frame does not.
    if (d->tIdCount == 0)
    {
        if (TsDiff(e->timestamp, d->frameTs) >= 0)
            return ZEL_TRUE;
        SVC_DEBUG(NOT_DECODING_FORMAT "currently decoding frame with ts %lu.", NOT_DECODING_ARGS(d, e),
                  (unsigned long)d->frameTs);
        return ZEL_FALSE;
    }
    ZelInt32 s = SLayerOf(d, e->temporalId, e->dependencyId, e->qualityId);
    if (s >= d->maxSLyrs)
    {
        SVC_DEBUG(NOT_DECODING_FORMAT "S layer is %d when decoder configured to support only %u layers",
                  NOT_DECODING_ARGS(d, e), s, (unsigned)d->maxSLyrs);
        return ZEL_FALSE;
    }
    if (!e->intra)
    {
        // True for a level 0 packet of the last started level 0 frame or an older one. An unknown
        // layer that far back will not be explained by something still ahead of it, so asking for
        // an intra frame is justified.
        ZelBool repairable = e->temporalId == 0 && TsDiff(e->timestamp, d->tl0Ts) <= 0;
        if (s < 0)
        {
            SVC_DEBUG(NOT_DECODING_FORMAT "d=%d q=%d is not a known S Layer for TL %d.%s", NOT_DECODING_ARGS(d, e),
                      e->dependencyId, e->qualityId, e->temporalId, repairable ? "  Requesting Intra." : "");
            if (repairable)
                ZelSvcDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
        if (s >= d->activeLayers)
        {
            // A layer between active and target needs no request here: HandleDecodeSuccess makes
            // one on each level 0 frame while active is below target.
            ZelBool request = repairable && s >= d->targetLayers;
            SVC_DEBUG(NOT_DECODING_FORMAT "S layer %d is not active (%d layers active, %d layers target).%s",
                      NOT_DECODING_ARGS(d, e), s, d->activeLayers, d->targetLayers,
                      request ? "  Requesting Intra." : "");
            if (request)
                ZelSvcDecoderRequestIntra(d);
            return ZEL_FALSE;
        }
    }
    if (e->timestamp != d->frameTs)
    {
        // Example: the level 0 frame at 9000 completed one layer and the frame at 12000 has begun.
        // A packet at 9000 for layer 1 is exactly the next one missing and is decoded late; one
        // for layer 2 is refused.
        if (e->temporalId == 0 && e->timestamp == d->tl0Ts)
        {
            if (s == d->tl0Layers)
            {
                *late = ZEL_TRUE;
                return ZEL_TRUE;
            }
            SVC_DEBUG(NOT_DECODING_FORMAT "currently decoding %c0.", NOT_DECODING_ARGS(d, e), 'L');
            return ZEL_FALSE;
        }
        // A new frame may be opened only by its base layer. The second condition admits a level 0
        // frame newer than the last one even when the current frame, of a higher level, has a
        // later timestamp.
        if ((s == 0 && TsDiff(e->timestamp, d->frameTs) > 0) ||
            (e->temporalId == 0 && s == 0 && TsDiff(e->timestamp, d->tl0Ts) > 0))
            return ZEL_TRUE;
        SVC_DEBUG(NOT_DECODING_FORMAT "currently decoding frame with ts %lu.", NOT_DECODING_ARGS(d, e),
                  (unsigned long)d->frameTs);
        return ZEL_FALSE;
    }
    // Within the current frame the layers are taken strictly in order: with two completed, only
    // layer 2 is accepted. Further slices of that layer pass too, as the count grows only when the
    // layer is complete.
    if (s == d->frameLayers)
        return ZEL_TRUE;
    SVC_DEBUG(NOT_DECODING_FORMAT "currently decoding layer %d (%c).", NOT_DECODING_ARGS(d, e), d->frameLayers,
              LayerLetter((ZelUint8)d->frameLayers));
    return ZEL_FALSE;
}

ZelBool CheckIntra(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    // The first packet of an intra frame must be the start of its layer when PACSI data can tell.
    // Without that data, or once the frame is under way, there is nothing to hold it back for.
    if ((d->decodingStarted && e->timestamp == d->tl0Ts) || !e->hasPacsi || e->startOfLayer)
        return ZEL_TRUE;
    SVC_DEBUG(NOT_DECODING_FORMAT "packet is not first packet of Intra frame.", NOT_DECODING_ARGS(d, e));
    return ZEL_FALSE;
}

// Tasks in flight decode slices of one layer of one frame; a packet joins
// them only when it is of that layer of that frame and neither it nor they
// must run alone. A packet that completes the next layer of the current
// TL0 frame after a newer frame began is late, and remembered so that the
// next scan starts from it.
ZelBool CheckCurrentDecode(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelBool *late)
{
    ZelBool ofTasks = e->timestamp == d->taskTs && e->dependencyId == d->taskDependencyId &&
                      e->qualityId == d->taskQualityId;
    ZelBool ofFrame = e->timestamp == d->frameTs;
    ZelInt32 s0 = SLayerOf(d, 0, e->dependencyId, e->qualityId);
    *late = e->temporalId == 0 && e->timestamp == d->tl0Ts && d->tIdCount > 0 && !(ofFrame && ofTasks) && s0 >= 0 &&
            s0 >= d->tl0Layers;
    // Packets matching the tasks need no further checks: the first task of the group passed them
    // for the same layer and frame.
    if (ofTasks && !d->taskIdrStart && !d->taskExclusive && !MustRunAlone(e))
        return ZEL_TRUE;
    // Only the earliest late packet is kept, since a scan that starts there also reaches the
    // others.
    if (*late && (!d->lateSeqValid || SeqDiff(e->seq, d->lateSeq) < 0))
    {
        d->lateSeq = e->seq;
        d->lateSeqValid = ZEL_TRUE;
    }
    // The last task to finish looks at this flag and queues another scan. Without it the refused
    // packet would wait until some other packet arrived.
    d->heldBack = ZEL_TRUE;
    SVC_DEBUG("Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu decode tasks active of frame "
              "with ts %lu d=%u q=%u%s.",
              *late ? "late " : "", LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), e->seq,
              (unsigned long)e->timestamp, (unsigned long)e->data.length, d->sourceId, (unsigned long)d->activeTasks,
              (unsigned long)d->taskTs, d->taskDependencyId, d->taskQualityId,
              d->taskIdrStart ? " (IDR start)" : "");
    return ZEL_FALSE;
}

// Carries the sequence number instead of a slot pointer, because the slot can be reused before the
// task runs; ZelSvcDecoderRunDecodeTask compares the number again.
typedef struct ZelSvcDecoderDecodeTask
{
    ZelSvcDecoder *instance;
    ZelUint16 seq;
    ZelBool late;
    ZelBool idrStart;
    ZelBool exclusive;
    ZelUint16 endSeq;
    ZelUint32 size;  // reassembled (FU-A)
} ZelSvcDecoderDecodeTask;

// Under the lock: the task no longer counts, and is freed.
void FinishDecodeTask(ZelSvcDecoder *d, ZelSvcDecoderDecodeTask *task)
{
    // The flags can be cleared without counting, because CheckCurrentDecode lets nothing join an
    // exclusive or intra start task, so one at most is in flight.
    d->activeTasks--;
    if (task->idrStart)
        d->taskIdrStart = ZEL_FALSE;
    if (task->exclusive)
        d->taskExclusive = ZEL_FALSE;
    ZelAllocatorDeallocate(d->allocator, task, sizeof(*task));
}

void ZelSvcDecoderRunDecodeTask(void *argument)
{
    ZelSvcDecoderDecodeTask *task = (ZelSvcDecoderDecodeTask *)argument;
    ZelSvcDecoder *d = task->instance;
    ZelMutexLock(&d->lock);
    // During destruction the decode is skipped, but the task is still counted down below, as the
    // destroying thread waits for that.
    if (!d->destroying)
    {
        ZelSvcDecoderCacheEntry *e = Slot(d, task->seq);
        if (HoldsSeq(e, task->seq))
            DefragmentAndDecode(d, e, task->endSeq, task->size, task->late);
    }
    FinishDecodeTask(d, task);
    // Queued before the idle check on purpose: the wakeup raises pendingWork, so waiters are not
    // released while a scan is still to come.
    if (d->activeTasks == 0 && d->heldBack && !d->destroying)
        ZelSvcDecoderWakeupDispatcher(d);
    ZelInt32 waiters = TakeIdleWaiters(d);
    ZelMutexUnlock(&d->lock);
    for (ZelInt32 i = 0; i < waiters; i++)
        ZelSemaphoreRelease(&d->drained);
}

// May be null or have no threads. Decoding then happens on the calling thread, and packets are
// dispatched through the instance's own pool.
ZelThreadPool *SharedPool(ZelSvcDecoder *d)
{
    return (ZelThreadPool *)ZelClientDecoderGetThreadPool(&d->base);
}

ZelBool DispatchToDecoder(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelBool late, ZelUint16 end, ZelUint32 size)
{
    // The mark has served its purpose once this packet is on its way; left set, it would drag each
    // following scan back here.
    if (d->lateSeqValid && d->lateSeq == e->seq)
        d->lateSeqValid = ZEL_FALSE;
    ZelThreadPool *pool = SharedPool(d);
    // Without decode threads the unit is decoded before returning, and the scan goes on with the
    // updated state.
    if (pool == nullptr || ZelThreadPoolGetThreadCount(pool) == 0)
    {
        e->dispatched = ZEL_TRUE;
        return DefragmentAndDecode(d, e, end, size, late);
    }
    ZelSvcDecoderDecodeTask *task =
        (ZelSvcDecoderDecodeTask *)ZelAllocatorAllocate(d->allocator, sizeof(ZelSvcDecoderDecodeTask));
    if (task == nullptr)
        return ZEL_FALSE;
    task->instance = d;
    task->seq = e->seq;
    task->late = late;
    task->idrStart = e->intra && e->hasLayerInfo && e->hasPacsi && e->startOfLayer && e->dependencyId == 0 &&
                     e->qualityId == 0;
    task->exclusive = MustRunAlone(e);
    task->endSeq = end;
    task->size = size;
    // Set before the task is handed over so that another scan does not dispatch the packet a
    // second time while it waits in the queue.
    e->dispatched = ZEL_TRUE;
    SVC_DEBUG("Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
              LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), e->seq, (unsigned long)e->timestamp,
              d->sourceId, (unsigned long)d->activeTasks);
    // The first task fixes the frame and layer that all others have to match until none is left.
    if (d->activeTasks == 0)
    {
        d->taskTs = e->timestamp;
        d->taskDependencyId = e->dependencyId;
        d->taskQualityId = e->qualityId;
        d->heldBack = ZEL_FALSE;
    }
    // Counted here, under the lock that the task needs to finish, so the count cannot drop before
    // it has risen.
    d->activeTasks++;
    if (task->idrStart)
        d->taskIdrStart = ZEL_TRUE;
    if (task->exclusive)
        d->taskExclusive = ZEL_TRUE;
    if (ZelThreadPoolExecute(pool, ZelSvcDecoderRunDecodeTask, task))
        return ZEL_TRUE;
    SVC_WARNING("Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing "
                "synchronously.",
                LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), e->seq, (unsigned long)e->timestamp,
                d->sourceId);
    // Counted while it decodes, so that no other task joins it meanwhile.
    ZelBool result = DefragmentAndDecode(d, e, end, size, late);
    FinishDecodeTask(d, task);
    return result;
}

// Tries one number of the scan. True lets the scan go on to the next number, false stops it; true
// therefore does not mean that anything was decoded.
ZelBool TryDecodeCachedPacket(ZelSvcDecoder *d, ZelUint16 seq)
{
    ZelSvcDecoderCacheEntry *e = Slot(d, seq);
    // A gap stops plain H.264, where what follows depends on the missing packet. With SVC the gap
    // may lie in a layer or level that later packets do not need, so the scan goes on.
    if (!HoldsSeq(e, seq))
        return d->avcMode ? ZEL_FALSE : ZEL_TRUE;
    ZelUint16 end = seq;
    ZelUint32 size = 0;
    // Skips what cannot start now: a packet already dispatched, one whose bytes are gone, or a
    // unit whose fragments are not all here.
    if (e->dispatched || !HasBytes(e) || !CheckFragmentation(d, e, &end, &size))
        return ZEL_TRUE;
    ZelBool late = ZEL_FALSE;
    // While tasks are in flight the frame and layer state is about to change, so the full set of
    // checks would compare with outdated values; only membership of the running group is decided.
    if (d->activeTasks > 0)
    {
        if (!CheckCurrentDecode(d, e, &late))
            return ZEL_FALSE;
        return DispatchToDecoder(d, e, late, end, size);
    }
    // A level 0 packet out of sequence stops the scan, since what follows builds on it; one of a
    // higher level is merely passed over.
    if (e->hasPacsi && !CheckTl0Index(d, e))
        return e->temporalId == 0 ? ZEL_FALSE : ZEL_TRUE;
    // The order matters for what gets discarded: an expired packet is released before the level
    // check, which may release or request an intra frame itself.
    if (!CheckPacketAge(d, e) || !CheckTLayer(d, e) || !CheckDQLayer(d, e, &late))
        return ZEL_TRUE;
    // The true start of the intra frame may still arrive, so the scan waits here instead of going
    // on beyond it.
    if (e->intra && !CheckIntra(d, e))
        return ZEL_FALSE;
    return DispatchToDecoder(d, e, late, end, size);
}

// Scans the cache from the earliest packet that could now be decoded up to the newest. It serves
// both a newly cached packet and a wakeup, for which slot is null; fromPacket says whether start
// is usable.
void ProcessCachedPackets(ZelSvcDecoder *d, ZelUint16 start, ZelBool fromPacket, const ZelSvcDecoderCacheEntry *slot)
{
    ZelBool hasSlot = slot != nullptr;
    // A wakeup, or a fragment without its beginning, cannot start a stream.
    if (!fromPacket && !d->decodingStarted)
        return;
    // A packet of the layer and frame in flight may join the tasks at once,
    // from where it is.
    ZelBool inFlight = d->activeTasks > 0 && slot != nullptr && slot->timestamp == d->taskTs &&
                       slot->dependencyId == d->taskDependencyId && slot->qualityId == d->taskQualityId;
    if (!inFlight)
    {
        // Goes back to the first number after the last decoded one. If 20 was decoded and 25
        // arrives, the scan starts at 21, so packets 21 to 24 held back earlier get their turn; a
        // reordered 18 is taken from 18 itself.
        if (!fromPacket)
            start = (ZelUint16)(d->lastDecodedSeq + 1);
        else if (d->decodingStarted && SeqDiff((ZelUint16)(d->lastDecodedSeq + 1), start) < 0)
            start = (ZelUint16)(d->lastDecodedSeq + 1);
        // A late layer lies before the normal starting point and would otherwise be missed.
        if (d->lateSeqValid && SeqDiff(d->lateSeq, start) < 0)
            start = d->lateSeq;
    }
    // Nothing before the newest intra frame is worth decoding, so this has the last word over the
    // earlier choices.
    if (d->idrStartValid && SeqDiff(start, d->idrStartSeq) < 0)
        start = d->idrStartSeq;
    if (!d->cacheValid || SeqDiff(start, d->highestSeq) > 0)
        return;
    // The position fell out of the window, so the packets between are lost. The stream falls back
    // to waiting for an intra frame, and the scan begins at the oldest number the cache can still
    // hold.
    if ((ZelUint16)(d->highestSeq - start) >= kCache)
    {
        SVC_INFO("StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  "
                 "Requesting Intra and marking decoder as needing an I.",
                 start, d->highestSeq, (unsigned long)kCache, d->sourceId);
        ZelSvcDecoderRequestIntra(d);
        d->tLayerNeeded = 8;
        start = (ZelUint16)(d->highestSeq - (kCache - 1));
    }
    if (hasSlot)
        SVC_DEBUG("Received RTP packet seq %d from source %u; processing packets from %d to %d.", slot->seq,
                  d->sourceId, start, d->highestSeq);
    else
        SVC_DEBUG("Received decoder wakeup signal for source %u; processing packets from %d to %d.", d->sourceId,
                  start, d->highestSeq);
    ZelUint16 s = start;
    ZelBool stopped = ZEL_FALSE;
    d->heldBack = ZEL_FALSE;
    for (;; s++)
    {
        if (!d->cacheValid)
            return;  // a huge jump inside a decode reset everything
        if (!TryDecodeCachedPacket(d, s))
        {
            stopped = ZEL_TRUE;
            break;
        }
        // The newest number is read again on each turn, because a decode on this thread gives up
        // the lock and further packets may be cached meanwhile. Testing after the attempt includes
        // the newest packet itself.
        if (s == d->highestSeq)
            break;
    }
    // A scan that stopped for the tasks in flight lost nothing: the last of
    // them scans again.
    if (stopped && d->avcMode && !d->heldBack && SeqDiff(d->highestSeq, s) > 4)
    {
        // For plain H.264 a small gap may be reordering: stopped at 100 with 104 the newest, the
        // scan just waits, while 105 makes the difference 5 and the packet is given up as lost.
        SVC_INFO("Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  Requesting Intra.", s, 4,
                 d->highestSeq, d->sourceId);
        ZelSvcDecoderRequestIntra(d);
    }
}

void ZelSvcDecoderRunWakeup(void *argument)
{
    ZelSvcDecoder *d = (ZelSvcDecoder *)argument;
    ZelMutexLock(&d->lock);
    // Counted down in any case; only the scan is skipped when the stream was reset or the instance
    // is going away.
    if (d->decodingStarted && !d->destroying)
        ProcessCachedPackets(d, 0, ZEL_FALSE, nullptr);
    AddPending(&d->pendingWork, -1);
    ZelInt32 waiters = TakeIdleWaiters(d);
    ZelMutexUnlock(&d->lock);
    for (ZelInt32 i = 0; i < waiters; i++)
        ZelSemaphoreRelease(&d->drained);
}

// A completed frame (or the end of the tasks a scan stopped for) may let
// packets an earlier scan stopped before be decoded: scan again, behind what
// is queued.
void ZelSvcDecoderWakeupDispatcher(ZelSvcDecoder *d)
{
    // Counted before it is queued, so that no idle check can find the job waiting but uncounted.
    AddPending(&d->pendingWork, 1);
    ZelThreadPool *pool = SharedPool(d);
    ZelBool queued;
    // The caller holds the lock that queued jobs need, so this uses the call that may fail on a
    // full queue; waiting for room here could block both sides.
    if (pool != nullptr && ZelThreadPoolGetThreadCount(pool) > 0)
        queued = ZelThreadPoolExecute(pool, ZelSvcDecoderRunWakeup, d);
    else
        queued = (ZelThreadPoolGetThreadCount(&d->threadPool) == 1 || ZelThreadPoolSetThreadCount(&d->threadPool, 1)) &&
                 ZelThreadPoolExecute(&d->threadPool, ZelSvcDecoderRunWakeup, d);
    // A wakeup that is not queued is only a lost opportunity: the next received packet scans the
    // same range.
    if (!queued)
    {
        SVC_DEBUG("Error executing wakeup action in thread pool: queue full?");
        AddPending(&d->pendingWork, -1);
    }
}

// The worker's half of packet reception: caches the packet, finds where its unit begins and scans
// from there. The lock is held throughout, apart from the time spent inside a decode.
void ProcessReceivedPacket(void *argument)
{
    ZelSvcDecoderReceivedPacket *p = (ZelSvcDecoderReceivedPacket *)argument;
    ZelSvcDecoder *d = p->instance;
    ZelMutexLock(&d->lock);
    // Counted down before validation so that, if this packet is refused, it does not suppress the
    // request for its own replacement.
    if (p->intra)
        AddPending(&d->pendingIntra, -1);
    ZelSvcDecoderCacheEntry *e = ValidateAndCache(d, p);
    if (e != nullptr)
    {
        ZelUint16 start = e->seq;
        ZelBool found = ZEL_TRUE;
        // A fragment is useful only from its start fragment on. When that is missing, found is
        // false and the scan begins after the last decoded packet instead.
        if (e->kind == 28)
        {
            ZelBool error = ZEL_FALSE;
            found = FindFirstFragment(d, e, &start, &error);
            if (!found && error)
            {
                SVC_INFO("Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                         LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId), (unsigned long)e->timestamp,
                         d->sourceId, e->seq, e->temporalId > 0 ? "ignoring" : "requesting Intra");
                RequestIntraForLevel(d, e);
            }
            else if (!found)
                SVC_DEBUG("Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                          LayerLetter(e->dependencyId), LevelChar(e->intra, e->temporalId),
                          (unsigned long)e->timestamp, d->sourceId, e->seq);
        }
        ProcessCachedPackets(d, start, found, e);
    }
    // Freed before pendingWork drops, because the free uses the instance's allocator and a drained
    // instance may be destroyed.
    ZelSvcDecoderReceivedPacketFree(p);
    AddPending(&d->pendingWork, -1);
    ZelInt32 waiters = TakeIdleWaiters(d);
    ZelMutexUnlock(&d->lock);
    for (ZelInt32 i = 0; i < waiters; i++)
        ZelSemaphoreRelease(&d->drained);
}
}  // namespace

void ZelSvcDecoderRequestIntra(ZelSvcDecoder *d)
{
    // Asks only when no intra packet is waiting in the queue, as that one may already answer the
    // need. A refused one leads to a request when its turn comes.
    if (Pending(&d->pendingIntra) == 0)
        ZelClientDecoderRequestIntra(&d->base);
}

namespace
{
// Every field as construction leaves it before its parts are built.
void InitFields(ZelSvcDecoder *d, ZelInt32 sourceType, ZelUint32 sourceId, ZelBool avcMode, ZelUint32 userData,
                ZelAllocator *allocator)
{
    // Clears the base and the lock too, so it may run only on memory whose parts are not built
    // yet. A reset therefore applies it to a separate record.
    memset(d, 0, sizeof(*d));
    d->allocator = allocator;
    // Plain H.264 has a single layer; an SVC stream may use up to six.
    d->maxSLyrs = avcMode ? 1 : 6;
    d->avcMode = avcMode;
    d->sourceType = sourceType;
    d->sourceId = sourceId;
    ClearState(d);
    d->clockRate = 90000;
    d->userData = userData;
    d->decode = ZelH264DecoderDecode;
    d->parsePacsi = ZelSvcDecoderParsePacsi;
}

void DecoderCfg(const ZelSvcDecoder *d, ZelH264DecCfg *cfg)
{
    // One place for the configuration, so that a decoder after a reset behaves like a newly built
    // one.
    ZelH264DecCfgConstruct(cfg);
    ZelH264DecCfgSetDecLoopMode(cfg, 1);
    ZelH264DecCfgSetMaxSLyrs(cfg, (ZelUint32)d->maxSLyrs);
    // Units are passed exactly as the packets deliver them, without start codes in front.
    ZelH264DecCfgSetAnnexB(cfg, 0);
    ZelH264DecCfgSetMaxThreads(cfg, 32);
}

ZelBool BuildDecoder(ZelSvcDecoder *d)
{
    ZelH264DecCfg cfg;
    DecoderCfg(d, &cfg);
    return ZelH264DecoderConstruct(&d->decoder, &cfg, d->allocator) != nullptr;
}

// The decoder as BuildDecoder makes it, its skipped-slice threads kept.
ZelBool ResetDecoder(ZelSvcDecoder *d)
{
    ZelH264DecCfg cfg;
    DecoderCfg(d, &cfg);
    return ZelH264DecoderReset(&d->decoder, &cfg) != nullptr;
}
}  // namespace

// Builds the instance in place and returns null with nothing left behind when a part fails. A null
// source is read as type 0 and id 0. The media name decides between plain H.264 and SVC for the
// life of the instance.
ZelSvcDecoder *ZelSvcDecoderConstruct(ZelSvcDecoder *d, const ZelSource *source, const ZelMedia *media,
                                      void *receiver, const ZelDecoderPlugInOps *ops, ZelUint32 userData,
                                      ZelAllocator *allocator)
{
    InitFields(d, source != nullptr ? (ZelInt32)source->type : 0, source != nullptr ? source->id : 0,
               EqualsIgnoringAsciiCase(ZelStringCStr(&media->name), "H264"), userData, allocator);
    // The jump limits, thresholds and age conversions assume this rate. Nothing has been built
    // yet, so a plain return is enough.
    if (media->clockRate != 90000)
    {
        SVC_ERROR("Unsupported clock rate %u for H.264 decoder, should be 90000", media->clockRate);
        return nullptr;
    }
    if (ZelMutexConstruct(&d->lock) == nullptr)
        return nullptr;
    if (ZelSemaphoreConstruct(&d->drained, 0) == nullptr)
        goto failLock;
    ZelClockRateTrackerConstruct(&d->clockRateTracker, 8, allocator);
    d->cache = (ZelSvcDecoderCacheEntry *)ZelAllocatorAllocate(allocator, kCache * sizeof(ZelSvcDecoderCacheEntry));
    if (d->cache == nullptr)
        goto failSemaphore;
    // All zero means that each slot is invalid and holds no bytes, the state the cache helpers
    // expect.
    memset(d->cache, 0, kCache * sizeof(ZelSvcDecoderCacheEntry));
    if (!BuildDecoder(d))
        goto failCache;
    {
        // Linux keeps 15 bytes of a thread's name; the whole name is the
        // pool's and shows in its log records.
        char name[32];
        snprintf(name, sizeof name, "H264 Decoder (source %u)", d->sourceId);
        ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        // This pool is the fallback: ZelSvcDecoderProcessPacket gives it a thread when the shared
        // pool is absent or does not take the packet.
        if (ZelThreadPoolConstruct(&d->threadPool, name, priority, 0, 0, 256, allocator) == nullptr)
            goto failDecoder;
    }
    // The base comes last, after InitFields has cleared its memory, so its failure needs no
    // teardown of the base itself.
    if (ZelClientDecoderConstruct(&d->base, ops, media, receiver) == nullptr)
        goto failPool;
    return d;

// The labels undo the parts in reverse order and fall through to each other. A new part needs its
// release at the matching place in this chain.
failPool:
    ZelThreadPoolDestruct(&d->threadPool);
failDecoder:
    ZelH264DecoderDestruct(&d->decoder);
failCache:
    ZelAllocatorDeallocate(allocator, d->cache, kCache * sizeof(ZelSvcDecoderCacheEntry));
    d->cache = nullptr;
failSemaphore:
    ZelClockRateTrackerDestruct(&d->clockRateTracker);
    ZelSemaphoreDestruct(&d->drained);
failLock:
    ZelMutexDestruct(&d->lock);
    return nullptr;
}

// Blocks until neither queued work nor a decode task is left. The caller must not hold the lock,
// since the work waited for needs it.
void ZelSvcDecoderWaitIdle(ZelSvcDecoder *d)
{
    ZelMutexLock(&d->lock);
    // Checked again after each wake, because new work may have been queued between the release and
    // this thread getting the lock back.
    while (Pending(&d->pendingWork) > 0 || d->activeTasks > 0)
    {
        // Registered under the same hold of the lock as the check, so the last job either sees
        // this waiter or was already seen as finished.
        d->idleWaiters++;
        ZelMutexUnlock(&d->lock);
        ZelSemaphoreWait(&d->drained);
        ZelMutexLock(&d->lock);
    }
    ZelMutexUnlock(&d->lock);
}

namespace
{
// The last steps of destruction, once the worker pool and the decoder proper
// are gone and the cache holds no bytes.
void FreeParts(ZelSvcDecoder *d)
{
    ZelAllocatorDeallocate(d->allocator, d->cache, kCache * sizeof(ZelSvcDecoderCacheEntry));
    d->cache = nullptr;
    ZelClockRateTrackerDestruct(&d->clockRateTracker);
    ZelSemaphoreDestruct(&d->drained);
    ZelMutexDestruct(&d->lock);
    ZelCodecInstanceHeadDestruct(&d->base);
}
}  // namespace

// Decode tasks and wakeups that run after the flag is set skip their work but still count down.
// Packets must no longer be handed in once this begins, as each would queue work on an instance
// about to go.
void ZelSvcDecoderDestruct(ZelSvcDecoder *d)
{
    ZelMutexLock(&d->lock);
    d->destroying = ZEL_TRUE;
    ZelMutexUnlock(&d->lock);
    // Jobs in the shared pool point at this instance and that pool outlives it, so they must all
    // be finished before any part is taken down.
    ZelSvcDecoderWaitIdle(d);
    ZelThreadPoolDestruct(&d->threadPool);
    ZelH264DecoderDestruct(&d->decoder);
    for (ZelUint32 i = 0; i < kCache; i++)
        Release(&d->cache[i]);
    FreeParts(d);
}

namespace
{
// Copies every byte of from into to except the members a reset keeps.
void CopyAllBut(ZelSvcDecoder *to, const ZelSvcDecoder *from)
{
    struct Range
    {
        size_t at, size;
    };
    Range keep[] = {
        {offsetof(ZelSvcDecoder, base), sizeof(to->base)},
        {offsetof(ZelSvcDecoder, lock), sizeof(to->lock)},
        {offsetof(ZelSvcDecoder, threadPool), sizeof(to->threadPool)},
        {offsetof(ZelSvcDecoder, drained), sizeof(to->drained)},
        {offsetof(ZelSvcDecoder, decoder), sizeof(to->decoder)},
    };
    // Sorted by offset so that the copy works whatever order the members are declared in.
    std::sort(keep, keep + sizeof keep / sizeof keep[0], [](const Range &a, const Range &b) { return a.at < b.at; });
    size_t at = 0;
    for (const Range &k : keep)
    {
        // Copies the gap before each kept member. With kept members at offset 0 of size 100 and at
        // 160 of size 40, it copies nothing, then bytes 100 to 159, and the final copy starts at
        // 200.
        memcpy((char *)to + at, (const char *)from + at, k.at - at);
        at = k.at + k.size;
    }
    memcpy((char *)to + at, (const char *)from + at, sizeof(ZelSvcDecoder) - at);
}
}  // namespace

// Returns the instance to its state after construction. False means that the instance has been
// torn down, so the caller may neither use nor destruct it. The record callback is cleared and the
// decode function and PACSI parser go back to their defaults; set them again after a reset if
// needed.
ZelBool ZelSvcDecoderReset(ZelSvcDecoder *d)
{
    // Every field but what construction built and a reset keeps is taken
    // from a freshly initialised record, so that no field can keep what the
    // last stream left. The kept parts are live (the worker may be waiting on
    // its pool's queue) and are never written.
    ZelSvcDecoder *fresh = (ZelSvcDecoder *)ZelAllocatorAllocate(d->allocator, sizeof(ZelSvcDecoder));
    if (fresh == nullptr)
    {
        SVC_ERROR("Error allocating fresh state for reset of source %u", d->sourceId);
        ZelSvcDecoderDestruct(d);
        return ZEL_FALSE;
    }
    // The fields are replaced without regard to running jobs below, so none may be left.
    ZelSvcDecoderWaitIdle(d);
    ZelMutexLock(&d->lock);
    for (ZelUint32 i = 0; i < kCache; i++)
        Release(&d->cache[i]);
    // The tracker is not among the kept members, so its bytes are overwritten; it is destructed
    // first and built anew after the copy.
    ZelClockRateTrackerDestruct(&d->clockRateTracker);
    ZelMutexUnlock(&d->lock);
    InitFields(fresh, d->sourceType, d->sourceId, d->avcMode, d->userData, d->allocator);
    // The cache pointer is copied along with the other fields, so the fresh record has to carry
    // the existing array or it would be lost.
    fresh->cache = d->cache;
    CopyAllBut(d, fresh);
    ZelAllocatorDeallocate(d->allocator, fresh, sizeof(ZelSvcDecoder));
    // The bytes were released above; clearing the entries also removes valid, so numbers of the
    // old stream are not taken for retransmissions.
    memset(d->cache, 0, kCache * sizeof(ZelSvcDecoderCacheEntry));
    ZelClockRateTrackerConstruct(&d->clockRateTracker, 8, d->allocator);
    if (ResetDecoder(d))
        return ZEL_TRUE;
    SVC_ERROR("Error rebuilding H.264 decoder for source %u on reset", d->sourceId);
    ZelThreadPoolDestruct(&d->threadPool);
    FreeParts(d);
    return ZEL_FALSE;
}

// The receive thread's half: copies the packet, stamps it and queues it for ProcessReceivedPacket,
// without taking the decoder's lock on the normal path. True means accepted or deliberately
// dropped, not decoded.
ZelBool ZelSvcDecoderProcessPacket(ZelSvcDecoder *d, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    if (ZelH264SvcDecoderPlugInGetDropAll())
        return ZEL_TRUE;
    const ZelMediaPayloadDescription *pkt = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (pkt == nullptr)
    {
        SVC_ERROR("Media payload missing packet payload");
        return ZEL_FALSE;
    }
    ZelSvcDecoderReceivedPacket *p =
        (ZelSvcDecoderReceivedPacket *)ZelAllocatorAllocate(d->allocator, sizeof(ZelSvcDecoderReceivedPacket));
    if (p == nullptr)
    {
        SVC_ERROR("Error allocating received packet info");
        return ZEL_FALSE;
    }
    p->instance = d;
    if (ZelRtpHeaderConstructCopy(&p->header, header) == nullptr)
    {
        SVC_ERROR("Error copying RTP header");
        ZelAllocatorDeallocate(d->allocator, p, sizeof(*p));
        return ZEL_FALSE;
    }
    if (ZelMediaPayloadConstructCopy(&p->payload, payload) == nullptr)
    {
        SVC_ERROR("Error copying media payload");
        ZelRtpHeaderDestruct(&p->header);
        ZelAllocatorDeallocate(d->allocator, p, sizeof(*p));
        return ZEL_FALSE;
    }
    // Taken here rather than on the worker, so that time spent in the queue counts towards the
    // packet's age.
    p->receiveTime = ZelTimeGetCurrentMonotonicTime();
    p->intra = ZelH264RtpPacketContainsIntraOrParameterSet(&pkt->data);
    // The intra picture asked for is arriving, so the outstanding request is withdrawn.
    if (p->intra)
        ZelClientDecoderClearIntraRequest(&d->base);
    // Both counters rise before the packet is queued, since a worker may run it and count down at
    // once.
    AddPending(&d->pendingWork, 1);
    if (p->intra)
        AddPending(&d->pendingIntra, 1);
    ZelThreadPool *shared = SharedPool(d);
    if (shared != nullptr && ZelThreadPoolExecuteWait(shared, ProcessReceivedPacket, p))
    {
        // While the shared pool takes the packets the instance's own thread is not needed.
        if (ZelThreadPoolGetThreadCount(&d->threadPool) != 0 && !ZelThreadPoolSetThreadCount(&d->threadPool, 0))
            SVC_ERROR("Error disabling plug-in-local dispatcher thread pool");
        // From the moment it was queued the record belongs to the worker, which frees it; it must
        // not be touched here.
        return ZEL_TRUE;
    }
    // The fallback uses exactly one thread, which keeps the packets in the order they were
    // received.
    if ((ZelThreadPoolGetThreadCount(&d->threadPool) == 1 || ZelThreadPoolSetThreadCount(&d->threadPool, 1)) &&
        ZelThreadPoolExecuteWait(&d->threadPool, ProcessReceivedPacket, p))
        return ZEL_TRUE;
    SVC_ERROR("Error dispatching recieved packet info to thread pool");
    // The decrement and the look at the waiters go under the lock together, as for a job that ran,
    // or a thread waiting for idle could miss its release.
    ZelMutexLock(&d->lock);
    AddPending(&d->pendingWork, -1);
    if (p->intra)
        AddPending(&d->pendingIntra, -1);
    ZelInt32 waiters = TakeIdleWaiters(d);
    ZelMutexUnlock(&d->lock);
    for (ZelInt32 i = 0; i < waiters; i++)
        ZelSemaphoreRelease(&d->drained);
    // The packet was not queued, so it is still owned here.
    ZelSvcDecoderReceivedPacketFree(p);
    return ZEL_FALSE;
}

ZelUint32 ZelSvcDecoderGetCodecVersion(ZelSvcDecoder *d)
{
    return ZelH264DecoderGetCodecVersion(&d->decoder);
}

ZelBool ZelSvcDecoderSetCodecVersion(ZelSvcDecoder *d, ZelUint32 version)
{
    return ZelH264DecoderSetCodecVersion(&d->decoder, version);
}

ZelUint32 ZelSvcDecoderGetInterpolationType(ZelSvcDecoder *d)
{
    return ZelH264DecoderGetInterpolationType(&d->decoder);
}

ZelBool ZelSvcDecoderSetInterpolationType(ZelSvcDecoder *d, ZelUint32 type)
{
    // Turns the decoder's error code, 0 for success, into a truth value.
    return ZelH264DecoderSetInterpolationType(&d->decoder, type) == 0;
}

// Null restores the standard decode function. A decode already under way finishes with the one it
// picked up.
void ZelSvcDecoderSetDecodeFunction(ZelSvcDecoder *d, ZelSvcDecoderDecodeFunction decode)
{
    ZelMutexLock(&d->lock);
    d->decode = decode != nullptr ? decode : ZelH264DecoderDecode;
    ZelMutexUnlock(&d->lock);
}

// Reads the header through a second buffer, leaving nal as it was. A header that parses without
// pacsi.y set returns true with hasPacsi false: the packet is kept and treated as one without
// PACSI data.
ZelBool ZelSvcDecoderParsePacsi(ZelSvcDecoder *d, const ZelDataBuffer *nal, ZelSvcDecoderPacsiInfo *info)
{
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, d->allocator);
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, nal);
    ZelBool parsed = ZelH264PacsiParseHeader(&pacsi, &reader);
    *info = ZelSvcDecoderPacsiInfo{};
    if (parsed && pacsi.y)
    {
        info->hasPacsi = ZEL_TRUE;
        info->startOfLayer = pacsi.s;
        info->endOfLayer = pacsi.e;
        info->idrPicId = pacsi.idrPicId;
        info->tl0PicIdx = pacsi.tl0PicIdx;
    }
    ZelDataBufferDestruct(&reader);
    ZelH264PacsiDestruct(&pacsi);
    return parsed;
}

// Null restores ZelSvcDecoderParsePacsi. The lock keeps the change from falling into the middle of
// a packet's classification.
void ZelSvcDecoderSetPacsiParser(ZelSvcDecoder *d, ZelSvcDecoderPacsiParser parser)
{
    ZelMutexLock(&d->lock);
    d->parsePacsi = parser != nullptr ? parser : ZelSvcDecoderParsePacsi;
    ZelMutexUnlock(&d->lock);
}

// Null turns recording off. The callback is called with the decoder's lock held, so it must not
// call back into functions that take it.
void ZelSvcDecoderSetRecordCallback(ZelSvcDecoder *d, ZelSvcDecoderRecordCallback callback)
{
    ZelMutexLock(&d->lock);
    d->recordCallback = callback;
    ZelMutexUnlock(&d->lock);
}

// This and the following wrappers expose single steps of the scheduler. They take no lock
// themselves, so the caller has to keep other work off the instance meanwhile.
ZelBool ZelSvcDecoderCheckTl0Index(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    return CheckTl0Index(d, e);
}

ZelBool ZelSvcDecoderCheckPacketAge(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    return CheckPacketAge(d, e);
}

ZelBool ZelSvcDecoderCheckTLayer(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e)
{
    return CheckTLayer(d, e);
}

ZelBool ZelSvcDecoderCheckDQLayer(ZelSvcDecoder *d, ZelSvcDecoderCacheEntry *e, ZelBool *late)
{
    return CheckDQLayer(d, e, late);
}

ZelBool ZelSvcDecoderUpdateLayerInfo(ZelSvcDecoder *d)
{
    return UpdateLayerInfo(d);
}

ZelBool ZelSvcDecoderHandleDecodeFailure(ZelSvcDecoder *d, const ZelDataBuffer *nal,
                                         const ZelSvcDecoderCacheEntry *e, ZelUint32 code)
{
    // The unit is reported as not reassembled, which only leaves out the "+" after the sequence
    // number in the log.
    return HandleDecodeFailure(d, nal, e, code, ZEL_FALSE);
}
