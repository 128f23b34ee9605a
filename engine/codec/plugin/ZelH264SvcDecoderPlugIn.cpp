/*
 * Wraps the SVC decoder as a plug-in and adds a packet tracker that asks for lost RTP packets.
 * Decode first shows a packet to the tracker, counts its bytes for a layer, then passes it to the
 * decoder unless the tracker marked it as a retransmission. The tracker answers through two
 * callbacks, which turn its verdicts into packet requests, cancelled requests and Intra requests.
 * It is built when the first trackable packet arrives, dropped on reset and destruction, and
 * called only with decoder.lock held.
 */
#include "ZelH264SvcDecoderPlugIn.h"

#include <string.h>

#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Rtp.h"
#include "ZelH264Sei.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelH264SvcRtp.h"
#include "ZelLog.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"

#define NACK_LOG(level, ...) ZEL_LOG_PRINTF(level, ZelH264SvcDecoderPlugInNackLogCategory(), __VA_ARGS__)

namespace
{
ZelUint32 GetType(void)
{
    return 3;
}

// Filled by position, so the entries must stay in the field order of ZelDecoderPlugInOps.
const ZelDecoderPlugInOps kOps = {
    ZelH264SvcDecoderPlugInCreate,
    ZelH264SvcDecoderPlugInDestroy,
    ZelH264SvcDecoderPlugInDecode,
    nullptr,
    GetType,
    ZelH264SvcDecoderPlugInNoOp,
    ZelH264SvcDecoderPlugInGetNackWindowCount,
};

const char *ReasonText(ZelH264SvcPacketState reason)
{
    switch (reason)
    {
    case ZEL_SVC_PACKET_UNMENTIONED: return "unmentioned";
    case ZEL_SVC_PACKET_MISSING: return "missing";
    case ZEL_SVC_PACKET_TENTATIVE_MISSING: return "tentative missing";
    case ZEL_SVC_PACKET_RECEIVED: return "received";
    case ZEL_SVC_PACKET_NOT_NEEDED: return "not needed";
    case ZEL_SVC_PACKET_PURGED: return "purged";
    case ZEL_SVC_PACKET_TENTATIVE_PURGED: return "tentative purged";
    case ZEL_SVC_PACKET_TRACKER_DESTRUCTED: return "tracker destructed";
    default: return "unknown reason";
    }
}

ZelBool SvcPacketNeeded(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence)
{
    // The user data is the plug-in that BuildTracker registered. The outcome of the request goes
    // back to the tracker as the return value.
    ZelH264SvcDecoderPlugIn *p = (ZelH264SvcDecoderPlugIn *)ZelH264SvcPacketTrackerGetUserData(tracker);
    NACK_LOG(ZEL_LOG_LEVEL_DEBUG, "SVC tracker indicated RTP packet %u needed for source %u", sequence,
             p->decoder.sourceId);
    return ZelClientDecoderRequestPacket(&p->decoder.base, sequence);
}

void SvcPacketNotNeeded(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence, ZelH264SvcPacketState reason)
{
    ZelH264SvcDecoderPlugIn *p = (ZelH264SvcDecoderPlugIn *)ZelH264SvcPacketTrackerGetUserData(tracker);
    NACK_LOG(ZEL_LOG_LEVEL_DEBUG, "SVC tracker indicated RTP packet %u not needed for source %u: %s.%s", sequence,
             p->decoder.sourceId, ReasonText(reason), reason == ZEL_SVC_PACKET_PURGED ? "  Requesting Intra." : "");
    // For a received packet nothing is withdrawn here. ZEL_SVC_PACKET_PURGED takes both steps,
    // clearing the request and asking for an Intra, while a tentative purge or the tracker's
    // destruction only clears it.
    if (reason != ZEL_SVC_PACKET_RECEIVED)
        ZelClientDecoderClearPacketRequest(&p->decoder.base, sequence);
    if (reason == ZEL_SVC_PACKET_PURGED)
        ZelClientDecoderRequestIntra(&p->decoder.base);
}

// What the SEI messages of one packet yielded. Each flag says whether the record before it is
// valid; while hasSsei is set, ssei must in the end be released with ZelH264ScalabilityInfoClear.
// Has to start zeroed, since hasSsei is read before it is first written.
struct TrackerSei
{
    ZelH264ScalabilityInfo ssei;
    ZelBool hasSsei;
    ZelH264LayersNotPresent lnp;
    ZelBool hasLnp;
};

// Unescapes one SEI NAL, lists its message types, then parses the two kinds of interest into out
// by their index. On false, out may still hold an ssei from an earlier NAL, so the caller releases
// by flag and not by result.
ZelBool ProcessSeiForTracker(ZelH264SvcDecoderPlugIn *p, const ZelDataBuffer *nal, ZelUint32 index, TrackerSei *out)
{
    ZelUint32 source = p->decoder.sourceId;
    ZelDataBuffer rbsp;
    // The NAL's length is room enough, because removing emulation prevention bytes can only
    // shorten the data.
    if (ZelDataBufferConstruct(&rbsp, nal->length, p->decoder.allocator) == nullptr)
    {
        NACK_LOG(ZEL_LOG_LEVEL_INFO, "Error constructing data buffer for RBSP for SEI %u for packet on source %u.",
                 index, source);
        return ZEL_FALSE;
    }
    ZelUint8 refIdc = 0, type = 0;
    ZelBool more = ZEL_FALSE;
    ZelUint32 code = ZelH264NalParseToDataBuffer(nal, &rbsp, &refIdc, &type, &more, ZEL_FALSE);
    if (code != 0)
    {
        NACK_LOG(ZEL_LOG_LEVEL_INFO, "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)", index,
                 source, ZelH264ErrorGetName(code), (int)code);
        ZelDataBufferDestruct(&rbsp);
        return ZEL_FALSE;
    }
    // The RBSP without the NAL unit header: the first message's type first.
    const ZelUint8 *body = rbsp.data;
    ZelUint32 length = rbsp.length;
    ZelUint32 count = 0, types[ZEL_H264_MAX_SEI_MESSAGES];
    code = ZelH264SeiScan(body, length, &count, types);
    if (code != 0)
    {
        NACK_LOG(ZEL_LOG_LEVEL_INFO, "Error scanning SEI %u for packet on source %u: %s (Err #%d)", index, source,
                 ZelH264ErrorGetName(code), (int)code);
        ZelDataBufferDestruct(&rbsp);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < count && ok; i++)
    {
        if (types[i] == 24)
        {
            // A later scalability message replaces the earlier one, which is released first, and
            // also voids a layers-not-present message seen before it: the sequence 24, 28, 24 ends
            // with hasSsei set and hasLnp clear.
            if (out->hasSsei)
                ZelH264ScalabilityInfoClear(&out->ssei);
            out->hasSsei = ZEL_FALSE;
            out->hasLnp = ZEL_FALSE;
            if (!ZelH264ScalabilityInfoConstruct(&out->ssei, 1, p->decoder.allocator))
            {
                ok = ZEL_FALSE;
                break;
            }
            out->hasSsei = ZEL_TRUE;
            code = ZelH264SeiParseMessage(body, length, i, 24, &out->ssei);
            if (code != 0)
            {
                NACK_LOG(ZEL_LOG_LEVEL_INFO,
                         "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)", i, index, source,
                         ZelH264ErrorGetName(code), (int)code);
                // Released together with its flag, so that a half-parsed record reaches neither
                // the tracker nor a second clear by the caller.
                ZelH264ScalabilityInfoClear(&out->ssei);
                out->hasSsei = ZEL_FALSE;
                ok = ZEL_FALSE;
            }
        }
        else if (types[i] == 28)
        {
            out->hasLnp = ZEL_FALSE;
            ZelH264LayersNotPresentSetCount(&out->lnp, 0);
            code = ZelH264SeiParseMessage(body, length, i, 28, &out->lnp);
            if (code != 0)
            {
                NACK_LOG(ZEL_LOG_LEVEL_INFO,
                         "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source %u: %s (Err #%d)", i,
                         index, source, ZelH264ErrorGetName(code), (int)code);
                ok = ZEL_FALSE;
            }
            else
                out->hasLnp = ZEL_TRUE;
        }
    }
    ZelDataBufferDestruct(&rbsp);
    return ok;
}

// Under the decoder's lock; false, logged, when the window cannot be had.
ZelBool BuildTracker(ZelH264SvcDecoderPlugIn *p)
{
    // Asked for with each trackable packet, but builds only while the flag is clear; after
    // DropTracker the next such packet builds a new tracker. p is registered as user data, so the
    // plug-in must not move while the tracker lives.
    if (p->trackerBuilt)
        return ZEL_TRUE;
    if (ZelH264SvcPacketTrackerConstruct(&p->tracker, ZEL_SVC_TRACKER_WINDOW, SvcPacketNeeded, SvcPacketNotNeeded, p,
                                         p->decoder.allocator) == nullptr)
    {
        NACK_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing SVC packet tracker for source %u.", p->decoder.sourceId);
        return ZEL_FALSE;
    }
    p->trackerBuilt = ZEL_TRUE;
    return ZEL_TRUE;
}

// Shows a STAP-A carrying a PACSI with the Y bit to the tracker; the
// dependency layer of that PACSI comes back for the byte statistics.
void ProcessPacketForTracker(ZelH264SvcDecoderPlugIn *p, const ZelRtpHeader *header, const ZelDataBuffer *packet,
                             ZelUint8 *dependencyId, ZelBool *retransmission)
{
    *dependencyId = 0;
    *retransmission = ZEL_FALSE;
    ZelUint32 source = p->decoder.sourceId;
    int seq = header->sequenceNumber;
    if (ZelH264RtpPacketGetType(packet) != ZEL_H264_RTP_PACKET_STAP_A)
    {
        NACK_LOG(ZEL_LOG_LEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: not a STAP-A.", seq,
                 source);
        return;
    }
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, p->decoder.allocator);
    ZelBool hasPacsi = ZEL_FALSE;
    TrackerSei sei;
    memset(&sei, 0, sizeof(sei));
    ZelDataBuffer reader, nal;
    ZelDataBufferConstructCopy(&reader, packet);
    ZelDataBufferConstruct(&nal, 0, nullptr);
    ZelBool error = ZEL_FALSE, seiFailed = ZEL_FALSE;
    ZelUint32 index = 0;
    while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
    {
        ZelUint32 type = nal.data[0] & 0x1F;
        // A PACSI counts only as the first NAL of the aggregate; a type 30 later on is passed
        // over. The type is the low five bits, so a first byte of 0x7E gives 30.
        if (index == 0 && type == 30)
        {
            ZelDataBuffer pr;
            ZelDataBufferConstructCopy(&pr, &nal);
            hasPacsi = ZelH264PacsiParseHeader(&pacsi, &pr) && pacsi.y;
            ZelDataBufferDestruct(&pr);
        }
        else if (type == 6 && nal.length > 0 && !ProcessSeiForTracker(p, &nal, index, &sei))
        {
            // One SEI that cannot be parsed ends tracking for the whole packet; decoding goes on
            // regardless.
            seiFailed = ZEL_TRUE;
            break;
        }
        index++;
    }
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);
    // Only the first matching reason is logged. These refusals leave retransmission false, so
    // Decode still hands the packet to the decoder.
    if (error)
        NACK_LOG(ZEL_LOG_LEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing STAP-A.",
                 seq, source);
    else if (!hasPacsi)
        NACK_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "Not tracking SVC packet rtpSeq %d received for source %u: no PACSI (or PACSI without Y bit).", seq,
                 source);
    else if (seiFailed)
        NACK_LOG(ZEL_LOG_LEVEL_DEBUG, "Not tracking SVC packet rtpSeq %d received for source %u: error parsing SEI.",
                 seq, source);
    else
    {
        NACK_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr %d, tl0 %d%s%s%s%s%s", seq,
                 source, pacsi.header.temporalId, pacsi.header.dependencyId, pacsi.header.qualityId, pacsi.idrPicId,
                 pacsi.tl0PicIdx, pacsi.s ? ", S" : "", pacsi.e ? ", E" : "", pacsi.header.idrFlag ? ", I" : "",
                 sei.hasSsei ? ", SSEI" : "", sei.hasLnp ? ", LNPSEI" : "");
        // Parsing is finished before the lock is taken, so the lock covers just the tracker work.
        // If no tracker can be built, consistent is true and retransmission stays false.
        ZelMutexLock(&p->decoder.lock);
        // Without a window the packet goes on untracked: nothing can be asked
        // for, but nothing is refused either.
        ZelBool consistent = !BuildTracker(p) ||
                             ZelH264SvcPacketTrackerProcessPacket(&p->tracker, header->sequenceNumber, &pacsi,
                                                                  sei.hasSsei ? &sei.ssei : nullptr,
                                                                  sei.hasLnp ? &sei.lnp : nullptr, retransmission);
        if (!consistent)
        {
            NACK_LOG(ZEL_LOG_LEVEL_DEBUG,
                     "Tracker reported inconsistency while tracking SVC packet rtpSeq %d received for source %u.  "
                     "Requesting Intra.",
                     seq, source);
            ZelClientDecoderRequestIntra(&p->decoder.base);
        }
        ZelMutexUnlock(&p->decoder.lock);
    }
    // Independent of the branches above: a packet with a usable PACSI reports its layer even when
    // a STAP-A or SEI error kept it from the tracker. Otherwise the layer stays 0.
    if (hasPacsi)
        *dependencyId = pacsi.header.dependencyId;
    if (sei.hasSsei)
        ZelH264ScalabilityInfoClear(&sei.ssei);
    ZelH264PacsiDestruct(&pacsi);
}
}  // namespace

const ZelDecoderPlugInOps *ZelH264SvcDecoderPlugInGetOps(void)
{
    return &kOps;
}

void ZelH264SvcDecoderPlugInNoOp(void)
{
}

ZelH264SvcDecoderPlugIn *ZelH264SvcDecoderPlugInConstruct(ZelH264SvcDecoderPlugIn *p, const ZelSource *source,
                                                          const ZelMedia *media, void *receiver, ZelUint32 plugInData,
                                                          ZelAllocator *allocator)
{
    // The decoder comes first, so on its failure there is nothing else to undo. The tracker is
    // only zeroed here; its window is set up when a packet first needs it.
    if (ZelSvcDecoderConstruct(&p->decoder, source, media, receiver, &kOps, plugInData, allocator) == nullptr)
        return nullptr;
    memset(&p->tracker, 0, sizeof p->tracker);
    p->trackerBuilt = ZEL_FALSE;
    return p;
}

namespace
{
// The tracker withdraws its outstanding requests through the decoder's
// receiver, so it goes before the decoder.
void DropTracker(ZelH264SvcDecoderPlugIn *p)
{
    ZelMutexLock(&p->decoder.lock);
    if (p->trackerBuilt)
        ZelH264SvcPacketTrackerDestruct(&p->tracker);
    // Zeroing and clearing the flag restore the state the constructor set up, whether or not a
    // tracker had been built, so the plug-in can go on after a reset.
    memset(&p->tracker, 0, sizeof p->tracker);
    p->trackerBuilt = ZEL_FALSE;
    ZelMutexUnlock(&p->decoder.lock);
}
}  // namespace

void ZelH264SvcDecoderPlugInDestruct(ZelH264SvcDecoderPlugIn *p)
{
    DropTracker(p);
    ZelSvcDecoderDestruct(&p->decoder);
}

ZelBool ZelH264SvcDecoderPlugInReset(ZelH264SvcDecoderPlugIn *p)
{
    // Queued packets may still reach the tracker: let them first.
    ZelSvcDecoderWaitIdle(&p->decoder);
    // The next trackable packet builds a fresh tracker, so no sequence numbers from before the
    // reset carry over.
    DropTracker(p);
    return ZelSvcDecoderReset(&p->decoder);
}

ZelCodecInstanceHead *ZelH264SvcDecoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *receiver,
                                                    ZelUint32 plugInData, ZelAllocator *allocator)
{
    ZelH264SvcDecoderPlugIn *p =
        (ZelH264SvcDecoderPlugIn *)ZelAllocatorAllocate(allocator, sizeof(ZelH264SvcDecoderPlugIn));
    if (p == nullptr)
        return nullptr;
    if (ZelH264SvcDecoderPlugInConstruct(p, source, media, receiver, plugInData, allocator) == nullptr)
    {
        // Only the raw block is given back; the destructor must not run on a plug-in whose
        // construction failed.
        ZelAllocatorDeallocate(allocator, p, sizeof(ZelH264SvcDecoderPlugIn));
        return nullptr;
    }
    // The entry points cast this pointer straight back to the plug-in, which needs decoder to be
    // the first member of the plug-in and base the first of the decoder.
    return &p->decoder.base;
}

void ZelH264SvcDecoderPlugInDestroy(ZelCodecInstanceHead *instance)
{
    ZelH264SvcDecoderPlugIn *p = (ZelH264SvcDecoderPlugIn *)instance;
    // Read before the destructor runs, as the pointer lives inside the object being taken apart
    // and freed.
    ZelAllocator *allocator = p->decoder.allocator;
    ZelH264SvcDecoderPlugInDestruct(p);
    ZelAllocatorDeallocate(allocator, p, sizeof(ZelH264SvcDecoderPlugIn));
}

ZelBool ZelH264SvcDecoderPlugInDecode(ZelCodecInstanceHead *instance, const ZelRtpHeader *header,
                                      const ZelMediaPayload *payload)
{
    ZelH264SvcDecoderPlugIn *p = (ZelH264SvcDecoderPlugIn *)instance;
    const ZelMediaPayloadDescription *pkt = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (pkt == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelH264SvcDecoderPlugInLogCategory(),
                       "Media payload missing packet payload");
        return ZEL_FALSE;
    }
    ZelUint8 dependencyId = 0;
    ZelBool retransmission = ZEL_FALSE;
    ProcessPacketForTracker(p, header, &pkt->data, &dependencyId, &retransmission);
    // Counted before the retransmission test, so repeated packets add to the byte statistics too;
    // packets without a usable PACSI count for layer 0.
    ZelClientDecoderAddLayerBytes(instance, dependencyId, pkt->data.length);
    if (retransmission)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264SvcDecoderPlugInLogCategory(),
                       "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: ignoring.",
                       header->sequenceNumber, (unsigned long)header->timestamp, p->decoder.sourceId);
        return ZEL_TRUE;
    }
    return ZelSvcDecoderProcessPacket(&p->decoder, header, payload);
}

ZelUint32 ZelH264SvcDecoderPlugInGetNackWindowCount(ZelCodecInstanceHead *instance)
{
    ZelH264SvcDecoderPlugIn *p = (ZelH264SvcDecoderPlugIn *)instance;
    // avcMode switches the reported window off; otherwise it is the same size that BuildTracker
    // gives the tracker.
    return p->decoder.avcMode ? 0 : ZEL_SVC_TRACKER_WINDOW;
}

void ZelH264SvcDecoderSetHint(ZelCodecInstanceHead *decoder, ZelUint32 hint)
{
    if (decoder == nullptr)
        return;
    // Relies on the same layout as the entry points, so the instance must be one made by
    // ZelH264SvcDecoderPlugInCreate. Any nonzero hint is stored below as ZEL_TRUE.
    ZelSvcDecoder *d = &reinterpret_cast<ZelH264SvcDecoderPlugIn *>(decoder)->decoder;
    ZelMutexLock(&d->lock);
    d->hint = hint != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&d->lock);
}
