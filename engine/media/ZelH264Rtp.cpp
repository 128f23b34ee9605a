#include "ZelH264Rtp.h"

#include <inttypes.h>
#include <string.h>

#include "ZelDataBuffer.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"

ZelInt32 g_zelH264PayloadLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelH264SvcPacketTrackerLogCategory = ZEL_LOG_CATEGORY_INVALID;

#define ZEL_H264_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264PayloadLogCategory, __VA_ARGS__)

ZelH264RtpPacketType ZelH264RtpPacketTypeFromNalType(ZelUint32 nalType)
{
    nalType &= 0x1F;
    if ((nalType >= 1 && nalType <= 5) || nalType == 20)
        return ZEL_H264_RTP_PACKET_SINGLE_VCL;
    if (nalType >= 6 && nalType <= 23)
        return ZEL_H264_RTP_PACKET_SINGLE_NON_VCL;
    if (nalType >= 24 && nalType <= 30)
        return (ZelH264RtpPacketType)nalType;
    return ZEL_H264_RTP_PACKET_UNKNOWN;
}

ZelH264RtpPacketType ZelH264RtpPacketGetType(const ZelDataBuffer *packet)
{
    if (packet->length == 0)
        return ZEL_H264_RTP_PACKET_UNKNOWN;
    return ZelH264RtpPacketTypeFromNalType(packet->data[0]);
}

const char *ZelH264RtpPacketTypeName(ZelH264RtpPacketType type)
{
    switch (type)
    {
    case ZEL_H264_RTP_PACKET_SINGLE_VCL:
        return "single VCL NAL unit";
    case ZEL_H264_RTP_PACKET_SINGLE_NON_VCL:
        return "single non-VCL NAL unit";
    case ZEL_H264_RTP_PACKET_STAP_A:
        return "STAP-A";
    case ZEL_H264_RTP_PACKET_STAP_B:
        return "STAP-B";
    case ZEL_H264_RTP_PACKET_MTAP16:
        return "MTAP16";
    case ZEL_H264_RTP_PACKET_MTAP24:
        return "MTAP24";
    case ZEL_H264_RTP_PACKET_FU_A:
        return "FU-A";
    case ZEL_H264_RTP_PACKET_FU_B:
        return "FU-B";
    case ZEL_H264_RTP_PACKET_PACSI:
        return "PACSI";
    default:
        return "unknown H.264 packet type";
    }
}

// STAP-A --------------------------------------------------------------------------------

ZelBool ZelH264RtpPacketBuildStapA(const ZelVector_ZelDataBuffer *units, ZelDataBuffer *output,
                                   ZelAllocator *allocator)
{
    ZelUint8 header = ZEL_H264_RTP_PACKET_STAP_A;
    ZelUint64 total = 1;
    ZelInt32 index = 0;
    for (const ZelDataBuffer *unit = units->begin; unit != units->end; ++unit, ++index)
    {
        if (unit->length == 0 || unit->length > 65535)
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Bad NAL length %" PRIu32 " for NAL %d", unit->length, (int)index);
            return ZEL_FALSE;
        }
        ZelUint8 first = unit->data[0];
        ZelUint32 nalType = first & 0x1F;
        if (!((nalType >= 1 && nalType <= 23) || (nalType == 30 && index == 0)))
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Bad NAL type %d (%d) for NAL unit %" PRIu32 " of STAP",
                         (int)ZelH264RtpPacketTypeFromNalType(nalType), (int)nalType, (ZelUint32)index);
            return ZEL_FALSE;
        }
        header |= first & 0x80;
        if ((first & 0x60) > (header & 0x60))
            header = (ZelUint8)((header & ~0x60) | (first & 0x60));
        total += 2 + unit->length;
    }
    if (total > 0xFFFFFFFFull / 8 || !ZelDataBufferReserveNoCopy(output, (ZelUint32)total, allocator))
        return ZEL_FALSE;
    output->length = 0;
    output->bitPos = 0;
    ZelDataBufferWriteBytes(output, &header, 1);
    for (const ZelDataBuffer *unit = units->begin; unit != units->end; ++unit)
    {
        ZelUint8 size[2] = {(ZelUint8)(unit->length >> 8), (ZelUint8)unit->length};
        ZelDataBufferWriteBytes(output, size, 2);
        ZelDataBufferWriteBytes(output, unit->data, unit->length);
    }
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer *reader, ZelDataBuffer *nal, ZelBool *error)
{
    *error = ZEL_FALSE;
    if (reader->bitPos == 0)
    {
        if (reader->length == 0 || (reader->data[0] & 0x1F) != ZEL_H264_RTP_PACKET_STAP_A)
        {
            *error = ZEL_TRUE;
            return ZEL_FALSE;
        }
        reader->bitPos = 8;
    }
    ZelUint64 remaining = ZelDataBufferGetRemainingReadableBitCount(reader);
    if (remaining < 16)
    {
        *error = remaining > 0;
        return ZEL_FALSE;
    }
    ZelUint32 size = ZelDataBufferReadBits(reader, 16);
    ZelUint32 remainingBytes = (ZelUint32)(ZelDataBufferGetRemainingReadableBitCount(reader) / 8);
    if (size == 0)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_DEBUG, "NAL is zero length");
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    if (size > remainingBytes)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_DEBUG, "nal length too big for packet: nalLen %" PRIu32 " > remainingBytes %" PRIu32,
                     size, remainingBytes);
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    if (ZelDataBufferReadSubBuffer(nal, reader, size) == nullptr)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct databuffer for individual NAL");
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer *packet, ZelVector_ZelDataBuffer *units)
{
    ZelVector_ZelDataBufferClear(units);
    if (packet->length == 0)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Packet is zero length");
        return ZEL_FALSE;
    }
    if (ZelH264RtpPacketGetType(packet) != ZEL_H264_RTP_PACKET_STAP_A)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Packet is not a STAP-A");
        return ZEL_FALSE;
    }
    ZelDataBuffer reader, nal;
    ZelDataBufferConstructCopy(&reader, packet);
    ZelDataBufferConstruct(&nal, 0, nullptr);
    ZelBool error = ZEL_FALSE;
    while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
    {
        if (!ZelVector_ZelDataBufferPushBack(units, &nal))
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to append NAL to NAL vector");
            error = ZEL_TRUE;
            break;
        }
    }
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);
    if (error)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Error parsing STAP-A NAL %" PRIu32, ZelVector_ZelDataBufferSize(units));
        ZelVector_ZelDataBufferClear(units);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// FU-A -------------------------------------------------------------------------------------

ZelBool ZelH264RtpPacketBuildFuA(const ZelDataBuffer *nal, ZelUint32 start, ZelUint32 end, ZelDataBuffer *output,
                                 ZelAllocator *allocator)
{
    ZelUint32 from = start == 0 ? 1 : start;
    if (end > nal->length || from > end)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "FU-A fragment %" PRIu32 "-%" PRIu32 " lies outside a NAL of %" PRIu32
                     " bytes", start, end, nal->length);
        return ZEL_FALSE;
    }
    ZelUint32 size = end - from + 2;
    if (!ZelDataBufferReserveNoCopy(output, size, allocator))
        return ZEL_FALSE;
    ZelUint8 first = nal->data[0];
    ZelUint8 head[2] = {(ZelUint8)((first & 0xE0) | ZEL_H264_RTP_PACKET_FU_A),
                        (ZelUint8)((start == 0 ? 0x80 : 0) | (start != 0 && end == nal->length ? 0x40 : 0) |
                                   (first & 0x1F))};
    output->length = 0;
    output->bitPos = 0;
    ZelDataBufferWriteBytes(output, head, 2);
    ZelDataBufferWriteBytes(output, nal->data + from, end - from);
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer *packet, ZelDataBuffer *fragment, ZelBool *start, ZelBool *end,
                                 ZelUint8 *nalHeader)
{
    if (packet->length <= 1)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Packet is too short for a FU-A");
        return ZEL_FALSE;
    }
    if (ZelH264RtpPacketGetType(packet) != ZEL_H264_RTP_PACKET_FU_A)
    {
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Packet is not a FU-A");
        return ZEL_FALSE;
    }
    ZelDataBufferAssignSubBuffer(fragment, packet, 2, packet->length - 2);
    ZelUint8 indicator = packet->data[0];
    ZelUint8 header = packet->data[1];
    *start = (header & 0x80) != 0;
    *end = (header & 0x40) != 0;
    *nalHeader = (ZelUint8)((indicator & 0xE0) | (header & 0x1F));
    return ZEL_TRUE;
}

// Intra test ------------------------------------------------------------------------------------

static ZelBool ZelH264NalIsIntraOrParameterSet(ZelUint8 header, ZelUint8 next)
{
    switch (header & 0x1F)
    {
    case 5:
    case 7:
    case 8:
    case 13:
    case 15:
        return ZEL_TRUE;
    case 14:
    case 20:
    case 30:
        return (next & 0x40) != 0;
    default:
        return ZEL_FALSE;
    }
}

ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer *packet)
{
    if (packet->length == 0)
        return ZEL_FALSE;
    ZelH264RtpPacketType type = ZelH264RtpPacketGetType(packet);
    switch (type)
    {
    case ZEL_H264_RTP_PACKET_SINGLE_VCL:
    case ZEL_H264_RTP_PACKET_SINGLE_NON_VCL:
        return ZelH264NalIsIntraOrParameterSet(packet->data[0], packet->length > 1 ? packet->data[1] : 0);
    case ZEL_H264_RTP_PACKET_STAP_A:
    {
        ZelDataBuffer reader, nal;
        ZelDataBufferConstructCopy(&reader, packet);
        ZelDataBufferConstruct(&nal, 0, nullptr);
        ZelBool error = ZEL_FALSE;
        ZelBool found = ZEL_FALSE;
        while (!found && ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
            found = ZelH264NalIsIntraOrParameterSet(nal.data[0], nal.length > 1 ? nal.data[1] : 0);
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        if (!found && error)
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Error parsing STAP-A");
        return found;
    }
    case ZEL_H264_RTP_PACKET_FU_A:
    {
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, nullptr);
        ZelBool start, end;
        ZelUint8 header;
        if (!ZelH264RtpPacketParseFuA(packet, &fragment, &start, &end, &header))
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Error parsing FU-A");
            ZelDataBufferDestruct(&fragment);
            return ZEL_FALSE;
        }
        ZelUint8 next = start && fragment.length > 0 ? fragment.data[0] : 0;
        ZelDataBufferDestruct(&fragment);
        return ZelH264NalIsIntraOrParameterSet(header, next);
    }
    default:
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Unsupported NAL unit type %d", (int)type);
        return ZEL_FALSE;
    }
}

// Module -----------------------------------------------------------------------------------------

static ZelBool ZelH264RtpRegisterPayloadCategory(void)
{
    g_zelH264PayloadLogCategory = ZelLogRegisterCategory("ZelH264Payload", "H.264 Payload Formatting");
    return g_zelH264PayloadLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

static ZelBool ZelH264RtpRegisterTrackerCategory(void)
{
    g_zelH264SvcPacketTrackerLogCategory = ZelLogRegisterCategory(
        "ZelH264SvcPacketTracker", "State of received and non-received packets in an H.264 SVC RTP stream");
    return g_zelH264SvcPacketTrackerLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_h264RtpTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelH264RtpRegisterPayloadCategory, nullptr},
    {ZelH264RtpRegisterTrackerCategory, nullptr},
};

static ZelInt32 s_h264RtpRefCount = 0;

ZelBool ZelH264RtpInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_h264RtpTable, ZEL_ARRAY_SIZE(s_h264RtpTable), &s_h264RtpRefCount);
}

void ZelH264RtpUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_h264RtpTable, ZEL_ARRAY_SIZE(s_h264RtpTable), &s_h264RtpRefCount);
}
