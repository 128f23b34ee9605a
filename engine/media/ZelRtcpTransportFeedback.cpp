// Transport-layer feedback records: generic NACK, TMMBR, the
// FMT 3 value and opaque FMTs. The old bandwidth feedback (FMT 30) is in
// ZelRtcpBandwidthFeedback.cpp.
#include <string.h>

#include "ZelContainerOps.h"
#include "ZelRtcpInternal.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelRtcpRtpfbTmmbrEntry, ZelPlainOps<ZelRtcpRtpfbTmmbrEntry>)

// The common head of every transport-layer record: header with the FMT, the
// two SSRCs.
static ZelBool ZelRtcpRtpfbWriteHead(ZelInt32 fmt, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelString *network,
                                     ZelBool padding, ZelUint32 length)
{
    return ZelRtcpPutHeader(network, padding, (ZelUint32)fmt, ZEL_RTCP_PT_RTPFB, length) &&
           ZelRtcpPut32(network, senderSsrc) && ZelRtcpPut32(network, mediaSsrc);
}

static ZelBool ZelRtcpReadSsrcs(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint32 *sender,
                                ZelUint32 *media)
{
    return ZelRtcpGet32(network, position, end, sender) && ZelRtcpGet32(network, position, end, media);
}

// Generic NACK ------------------------------------------------------------------------------------

ZelRtcpRtpfbNack *ZelRtcpRtpfbNackConstructDefault(ZelRtcpRtpfbNack *nack)
{
    memset(nack, 0, sizeof(*nack));
    nack->packetType = ZEL_RTCP_PT_RTPFB;
    nack->fmt = ZEL_RTCP_RTPFB_NACK;
    return nack;
}

ZelRtcpRtpfbNack *ZelRtcpRtpfbNackConstruct(ZelRtcpRtpfbNack *nack, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                            ZelUint16 pid, ZelUint16 blp, ZelAllocator *)
{
    ZelRtcpRtpfbNackConstructDefault(nack);
    nack->senderSsrc = senderSsrc;
    nack->mediaSsrc = mediaSsrc;
    nack->pid = pid;
    nack->blp = blp;
    return nack;
}

ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfbNack *nack, ZelUint16 pid)
{
    nack->pid = pid;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfbNack *nack, ZelUint16 blp)
{
    nack->blp = blp;
    return ZEL_TRUE;
}

static ZelRtcpRtpfbNack *ZelRtcpRtpfbNackConstructCopy(ZelRtcpRtpfbNack *nack, const ZelRtcpRtpfbNack *source,
                                                       ZelAllocator *)
{
    *nack = *source;
    return nack;
}

static ZelRtcpRtpfbNack *ZelRtcpRtpfbNackAssign(ZelRtcpRtpfbNack *nack, const ZelRtcpRtpfbNack *source)
{
    *nack = *source;
    return nack;
}

static void ZelRtcpRtpfbNackDestruct(ZelRtcpRtpfbNack *)
{
}

static ZelAllocator *ZelRtcpRtpfbNackGetAllocator(const ZelRtcpRtpfbNack *)
{
    return nullptr;
}

static ZelUint32 ZelRtcpRtpfbNackGetPacketLength(const ZelRtcpRtpfbNack *)
{
    return 16;
}

static ZelBool ZelRtcpRtpfbNackWritePacket(const ZelRtcpRtpfbNack *nack, ZelString *network, ZelBool padding)
{
    return ZelRtcpRtpfbWriteHead(nack->fmt, nack->senderSsrc, nack->mediaSsrc, network, padding, 16) &&
           ZelRtcpPut16(network, nack->pid) && ZelRtcpPut16(network, nack->blp);
}

static ZelBool ZelRtcpRtpfbNackAssignFromBuffer(ZelRtcpRtpfbNack *nack, const ZelString *network, ZelUint32 start,
                                                ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpReadSsrcs(network, &position, end, &nack->senderSsrc, &nack->mediaSsrc) ||
        !ZelRtcpGet16(network, &position, end, &nack->pid) ||
        !ZelRtcpGet16(network, &position, end, &nack->blp))
        return ZEL_FALSE;
    nack->packetType = ZEL_RTCP_PT_RTPFB;
    nack->fmt = ZEL_RTCP_RTPFB_NACK;
    return position == end;
}

static ZelBool ZelRtcpRtpfbNackConstructFromBuffer(ZelRtcpRtpfbNack *nack, const ZelString *network,
                                                   ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                   ZelUint32 count, ZelAllocator *)
{
    ZelRtcpRtpfbNackConstructDefault(nack);
    return ZelRtcpRtpfbNackAssignFromBuffer(nack, network, start, end, packetType, count);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRtpfbNack, nack)

ZelBool ZelRtcpRtpfbNackAssignFromEntry(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                        ZelUint32 end, ZelUint32 index)
{
    if (subpacket->packetType != ZEL_RTCP_PT_RTPFB || subpacket->feedback.fmt != ZEL_RTCP_RTPFB_NACK)
    {
        ZelRtcpSubpacketDestruct(subpacket);
        ZelRtcpRtpfbNackConstructDefault(&subpacket->nack);
    }
    ZelRtcpRtpfbNack *nack = &subpacket->nack;
    ZelUint32 position = start;
    if (!ZelRtcpReadSsrcs(network, &position, end, &nack->senderSsrc, &nack->mediaSsrc))
        return ZEL_FALSE;
    position += 4 * index;
    return ZelRtcpGet16(network, &position, end, &nack->pid) &&
           ZelRtcpGet16(network, &position, end, &nack->blp);
}

// TMMBR ---------------------------------------------------------------------------------------------

ZelRtcpRtpfbTmmbr *ZelRtcpRtpfbTmmbrConstructDefault(ZelRtcpRtpfbTmmbr *tmmbr, ZelAllocator *allocator)
{
    tmmbr->packetType = ZEL_RTCP_PT_RTPFB;
    tmmbr->fmt = ZEL_RTCP_RTPFB_TMMBR;
    tmmbr->senderSsrc = 0;
    tmmbr->mediaSsrc = 0;
    ZelVector_ZelRtcpRtpfbTmmbrEntryConstructDefault(&tmmbr->entries, allocator);
    return tmmbr;
}

ZelBool ZelRtcpRtpfbTmmbrAddEntry(ZelRtcpRtpfbTmmbr *tmmbr, ZelUint32 ssrc, ZelUint32 request)
{
    ZelRtcpRtpfbTmmbrEntry entry = {ssrc, request};
    return ZelVector_ZelRtcpRtpfbTmmbrEntryPushBack(&tmmbr->entries, &entry);
}

static ZelRtcpRtpfbTmmbr *ZelRtcpRtpfbTmmbrAssign(ZelRtcpRtpfbTmmbr *tmmbr, const ZelRtcpRtpfbTmmbr *source)
{
    if (tmmbr == source)
        return tmmbr;
    if (ZelVector_ZelRtcpRtpfbTmmbrEntryAssign(&tmmbr->entries, &source->entries) == nullptr)
        return nullptr;
    tmmbr->packetType = ZEL_RTCP_PT_RTPFB;
    tmmbr->fmt = ZEL_RTCP_RTPFB_TMMBR;
    tmmbr->senderSsrc = source->senderSsrc;
    tmmbr->mediaSsrc = source->mediaSsrc;
    return tmmbr;
}

static void ZelRtcpRtpfbTmmbrDestruct(ZelRtcpRtpfbTmmbr *tmmbr)
{
    ZelVector_ZelRtcpRtpfbTmmbrEntryDestruct(&tmmbr->entries);
}

static ZelRtcpRtpfbTmmbr *ZelRtcpRtpfbTmmbrConstructCopy(ZelRtcpRtpfbTmmbr *tmmbr, const ZelRtcpRtpfbTmmbr *source,
                                                         ZelAllocator *allocator)
{
    ZelRtcpRtpfbTmmbrConstructDefault(tmmbr, allocator);
    if (ZelRtcpRtpfbTmmbrAssign(tmmbr, source) == nullptr)
    {
        ZelRtcpRtpfbTmmbrDestruct(tmmbr);
        return nullptr;
    }
    return tmmbr;
}

static ZelAllocator *ZelRtcpRtpfbTmmbrGetAllocator(const ZelRtcpRtpfbTmmbr *tmmbr)
{
    return tmmbr->entries.allocator;
}

static ZelUint32 ZelRtcpRtpfbTmmbrGetPacketLength(const ZelRtcpRtpfbTmmbr *tmmbr)
{
    return 12 + 8 * ZelVector_ZelRtcpRtpfbTmmbrEntrySize(&tmmbr->entries);
}

static ZelBool ZelRtcpRtpfbTmmbrWritePacket(const ZelRtcpRtpfbTmmbr *tmmbr, ZelString *network, ZelBool padding)
{
    if (!ZelRtcpRtpfbWriteHead(tmmbr->fmt, tmmbr->senderSsrc, 0, network, padding,
                               ZelRtcpRtpfbTmmbrGetPacketLength(tmmbr)))
        return ZEL_FALSE;
    for (const ZelRtcpRtpfbTmmbrEntry *e = tmmbr->entries.begin; e != tmmbr->entries.end; ++e)
        if (!ZelRtcpPut32(network, e->ssrc) || !ZelRtcpPut32(network, e->request))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRtpfbTmmbrAssignFromBuffer(ZelRtcpRtpfbTmmbr *tmmbr, const ZelString *network, ZelUint32 start,
                                          ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpReadSsrcs(network, &position, end, &tmmbr->senderSsrc, &tmmbr->mediaSsrc))
        return ZEL_FALSE;
    tmmbr->packetType = ZEL_RTCP_PT_RTPFB;
    tmmbr->fmt = ZEL_RTCP_RTPFB_TMMBR;
    if (tmmbr->mediaSsrc != 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpLogCategory, "Non-zero SSRC of media source in RTCP TMMBR message");
    ZelVector_ZelRtcpRtpfbTmmbrEntryClear(&tmmbr->entries);
    while (position < end)
    {
        ZelRtcpRtpfbTmmbrEntry entry;
        if (!ZelRtcpGet32(network, &position, end, &entry.ssrc) ||
            !ZelRtcpGet32(network, &position, end, &entry.request) ||
            !ZelVector_ZelRtcpRtpfbTmmbrEntryPushBack(&tmmbr->entries, &entry))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool ZelRtcpRtpfbTmmbrConstructFromBuffer(ZelRtcpRtpfbTmmbr *tmmbr, const ZelString *network,
                                                    ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                    ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpRtpfbTmmbrConstructDefault(tmmbr, allocator);
    if (!ZelRtcpRtpfbTmmbrAssignFromBuffer(tmmbr, network, start, end, packetType, count))
    {
        ZelRtcpRtpfbTmmbrDestruct(tmmbr);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRtpfbTmmbr, tmmbr)

// FMT 3 ------------------------------------------------------------------------------------------------

ZelRtcpRtpfbFmt3 *ZelRtcpRtpfbFmt3Construct(ZelRtcpRtpfbFmt3 *record, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                            ZelUint32 value)
{
    record->packetType = ZEL_RTCP_PT_RTPFB;
    record->fmt = ZEL_RTCP_RTPFB_FMT3;
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->value = value;
    return record;
}

static ZelRtcpRtpfbFmt3 *ZelRtcpRtpfbFmt3ConstructCopy(ZelRtcpRtpfbFmt3 *record, const ZelRtcpRtpfbFmt3 *source,
                                                       ZelAllocator *)
{
    *record = *source;
    return record;
}

static ZelRtcpRtpfbFmt3 *ZelRtcpRtpfbFmt3Assign(ZelRtcpRtpfbFmt3 *record, const ZelRtcpRtpfbFmt3 *source)
{
    *record = *source;
    return record;
}

static void ZelRtcpRtpfbFmt3Destruct(ZelRtcpRtpfbFmt3 *)
{
}

static ZelAllocator *ZelRtcpRtpfbFmt3GetAllocator(const ZelRtcpRtpfbFmt3 *)
{
    return nullptr;
}

static ZelUint32 ZelRtcpRtpfbFmt3GetPacketLength(const ZelRtcpRtpfbFmt3 *)
{
    return 16;
}

static ZelBool ZelRtcpRtpfbFmt3WritePacket(const ZelRtcpRtpfbFmt3 *record, ZelString *network, ZelBool padding)
{
    return ZelRtcpRtpfbWriteHead(record->fmt, record->senderSsrc, record->mediaSsrc, network, padding, 16) &&
           ZelRtcpPut32(network, record->value);
}

static ZelBool ZelRtcpRtpfbFmt3AssignFromBuffer(ZelRtcpRtpfbFmt3 *record, const ZelString *network, ZelUint32 start,
                                                ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpReadSsrcs(network, &position, end, &record->senderSsrc, &record->mediaSsrc) ||
        !ZelRtcpGet32(network, &position, end, &record->value))
        return ZEL_FALSE;
    record->packetType = ZEL_RTCP_PT_RTPFB;
    record->fmt = ZEL_RTCP_RTPFB_FMT3;
    return position == end;
}

static ZelBool ZelRtcpRtpfbFmt3ConstructFromBuffer(ZelRtcpRtpfbFmt3 *record, const ZelString *network,
                                                   ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                   ZelUint32 count, ZelAllocator *)
{
    ZelRtcpRtpfbFmt3Construct(record, 0, 0, 0);
    return ZelRtcpRtpfbFmt3AssignFromBuffer(record, network, start, end, packetType, count);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRtpfbFmt3, fmt3)

// Unknown FMT ------------------------------------------------------------------------------------------

static const char kRtpfbRangeMessage[] = "Unknown Transport Layer Feedback type is not in the range 0 - 31";

ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownConstructDefault(ZelRtcpRtpfbUnknown *feedback, ZelAllocator *allocator)
{
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = 0;
    feedback->senderSsrc = 0;
    feedback->mediaSsrc = 0;
    ZelStringConstructDefault(&feedback->data, allocator);
    return feedback;
}

static void ZelRtcpRtpfbUnknownDestruct(ZelRtcpRtpfbUnknown *feedback)
{
    ZelStringDestruct(&feedback->data);
}

ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownConstructFull(ZelRtcpRtpfbUnknown *feedback, ZelInt32 fmt,
                                                      ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                                      const ZelString *data, ZelAllocator *allocator)
{
    if (fmt == 1 || fmt == 2 || fmt == 3 || fmt == 30)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                       "Type field for unknown feedback is actually a known type");
        return nullptr;
    }
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                       "Length of unknown subpacket data is not a multiple of 4");
        return nullptr;
    }
    if (fmt < 0 || fmt >= 32)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "%s", kRtpfbRangeMessage);
        return nullptr;
    }
    ZelRtcpRtpfbUnknownConstructDefault(feedback, allocator);
    feedback->fmt = fmt;
    feedback->senderSsrc = senderSsrc;
    feedback->mediaSsrc = mediaSsrc;
    if (ZelStringAssign(&feedback->data, data) == nullptr)
    {
        ZelRtcpRtpfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

ZelBool ZelRtcpRtpfbUnknownSetFeedbackMessageType(ZelRtcpRtpfbUnknown *feedback, ZelInt32 fmt)
{
    if (fmt < 0 || fmt >= 32)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "%s", kRtpfbRangeMessage);
        return ZEL_FALSE;
    }
    feedback->fmt = fmt;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRtpfbUnknownSetData(ZelRtcpRtpfbUnknown *feedback, const ZelString *data)
{
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                       "Length of unknown Transport Layer Feedback data is not a multiple of 4");
        return ZEL_FALSE;
    }
    return ZelStringAssign(&feedback->data, data) != nullptr;
}

static ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownAssign(ZelRtcpRtpfbUnknown *feedback,
                                                      const ZelRtcpRtpfbUnknown *source)
{
    if (feedback == source)
        return feedback;
    if (ZelStringAssign(&feedback->data, &source->data) == nullptr)
        return nullptr;
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = source->fmt;
    feedback->senderSsrc = source->senderSsrc;
    feedback->mediaSsrc = source->mediaSsrc;
    return feedback;
}

static ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownConstructCopy(ZelRtcpRtpfbUnknown *feedback,
                                                             const ZelRtcpRtpfbUnknown *source,
                                                             ZelAllocator *allocator)
{
    ZelRtcpRtpfbUnknownConstructDefault(feedback, allocator);
    if (ZelRtcpRtpfbUnknownAssign(feedback, source) == nullptr)
    {
        ZelRtcpRtpfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

static ZelAllocator *ZelRtcpRtpfbUnknownGetAllocator(const ZelRtcpRtpfbUnknown *feedback)
{
    return ZelStringGetAllocator(&feedback->data);
}

static ZelUint32 ZelRtcpRtpfbUnknownGetPacketLength(const ZelRtcpRtpfbUnknown *feedback)
{
    return 12 + ZelStringLength(&feedback->data);
}

static ZelBool ZelRtcpRtpfbUnknownWritePacket(const ZelRtcpRtpfbUnknown *feedback, ZelString *network,
                                              ZelBool padding)
{
    return ZelRtcpRtpfbWriteHead(feedback->fmt, feedback->senderSsrc, feedback->mediaSsrc, network, padding,
                                 ZelRtcpRtpfbUnknownGetPacketLength(feedback)) &&
           ZelRtcpPutString(network, &feedback->data);
}

static ZelBool ZelRtcpRtpfbUnknownAssignFromBuffer(ZelRtcpRtpfbUnknown *feedback, const ZelString *network,
                                                   ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32 count)
{
    ZelUint32 position = start;
    if (!ZelRtcpReadSsrcs(network, &position, end, &feedback->senderSsrc, &feedback->mediaSsrc))
        return ZEL_FALSE;
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = (ZelInt32)(count & 0x1F);
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    return ZelRtcpTakeBytes(&feedback->data, network, position, limit - position);
}

static ZelBool ZelRtcpRtpfbUnknownConstructFromBuffer(ZelRtcpRtpfbUnknown *feedback, const ZelString *network,
                                                      ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                      ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpRtpfbUnknownConstructDefault(feedback, allocator);
    if (!ZelRtcpRtpfbUnknownAssignFromBuffer(feedback, network, start, end, packetType, count))
    {
        ZelRtcpRtpfbUnknownDestruct(feedback);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRtpfbUnknown, rtpfbUnknown)
