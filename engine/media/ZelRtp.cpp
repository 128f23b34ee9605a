#include "ZelRtp.h"

#include <string.h>

#include "ZelDataBuffer.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRandom.h"
#include "ZelStr.h"
#include "ZelTime.h"
#include "ZelUtils.h"

ZelInt32 g_zelRtpLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRtcpLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRtcpFeedbackLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRtpNackLogCategory = ZEL_LOG_CATEGORY_INVALID;

static const ZelUint32 kCsrcStorageBytes = ZEL_RTP_MAX_CSRCS * sizeof(ZelUint32);

static ZelBool ZelRtpHeaderEnsureCsrcStorage(ZelRtpHeader *header)
{
    if (header->csrcs == nullptr)
        header->csrcs = (ZelUint32 *)ZelAllocatorAllocate(header->allocator, kCsrcStorageBytes);
    return header->csrcs != nullptr;
}

static void ZelRtpHeaderFreeCsrcStorage(ZelRtpHeader *header)
{
    if (header->csrcs != nullptr)
        ZelAllocatorDeallocate(header->allocator, header->csrcs, kCsrcStorageBytes);
    header->csrcs = nullptr;
}

ZelRtpHeader *ZelRtpHeaderConstruct(ZelRtpHeader *header, ZelAllocator *allocator)
{
    header->padding = 0;
    header->extension = 0;
    header->marker = 0;
    header->payloadType = 0;
    header->sequenceNumber = 0;
    header->extensionProfile = 0;
    header->timestamp = 0;
    header->ssrc = 0;
    header->csrcCount = 0;
    header->csrcs = nullptr;
    ZelDataBufferConstruct(&header->extensionData, 0, allocator);
    ZelDataBufferConstruct(&header->paddingData, 0, allocator);
    header->allocator = allocator;
    header->time = ZelTimeGetCurrentMonotonicTime();
    return header;
}

// Copies every field but the allocator, the CSRC storage pointer and the
// extension and padding views.
static void ZelRtpHeaderCopyScalars(ZelRtpHeader *header, const ZelRtpHeader *source)
{
    header->padding = source->padding;
    header->extension = source->extension;
    header->marker = source->marker;
    header->payloadType = source->payloadType;
    header->sequenceNumber = source->sequenceNumber;
    header->extensionProfile = source->extensionProfile;
    header->timestamp = source->timestamp;
    header->ssrc = source->ssrc;
    header->csrcCount = source->csrcCount;
    header->time = source->time;
}

ZelRtpHeader *ZelRtpHeaderConstructCopy(ZelRtpHeader *header, const ZelRtpHeader *source)
{
    header->allocator = source->allocator;
    header->csrcs = nullptr;
    if (source->csrcs != nullptr)
    {
        if (!ZelRtpHeaderEnsureCsrcStorage(header))
            return nullptr;
        memcpy(header->csrcs, source->csrcs, kCsrcStorageBytes);
    }
    ZelRtpHeaderCopyScalars(header, source);
    ZelDataBufferConstructCopy(&header->extensionData, &source->extensionData);
    ZelDataBufferConstructCopy(&header->paddingData, &source->paddingData);
    return header;
}

ZelRtpHeader *ZelRtpHeaderAssign(ZelRtpHeader *header, const ZelRtpHeader *source)
{
    if (header == source)
        return header;
    if (source->csrcs != nullptr)
    {
        if (!ZelRtpHeaderEnsureCsrcStorage(header))
            return nullptr;
        memcpy(header->csrcs, source->csrcs, kCsrcStorageBytes);
    }
    else
    {
        ZelRtpHeaderFreeCsrcStorage(header);
    }
    ZelRtpHeaderCopyScalars(header, source);
    ZelDataBufferAssign(&header->extensionData, &source->extensionData);
    ZelDataBufferAssign(&header->paddingData, &source->paddingData);
    return header;
}

void ZelRtpHeaderDestruct(ZelRtpHeader *header)
{
    ZelDataBufferDestruct(&header->extensionData);
    ZelDataBufferDestruct(&header->paddingData);
    ZelRtpHeaderFreeCsrcStorage(header);
    header->csrcCount = 0;
}

ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader *header, ZelUint16 profile, const ZelDataBuffer *data)
{
    ZelUint32 length = data->length;
    ZelUint32 rounded = (length + 3u) & ~3u;
    if (rounded < length)
        return ZEL_FALSE;
    if (rounded == length)
    {
        ZelDataBufferAssign(&header->extensionData, data);
    }
    else if (ZelDataBufferGetCapacity(data) >= rounded)
    {
        // Room behind the data: take the buffer, make the block our own and
        // zero the added bytes.
        ZelDataBuffer taken;
        ZelDataBufferConstructCopy(&taken, data);
        if (!ZelDataBufferMakeUnique(&taken))
        {
            ZelDataBufferDestruct(&taken);
            return ZEL_FALSE;
        }
        memset(taken.data + length, 0, rounded - length);
        taken.length = rounded;
        ZelDataBufferAssign(&header->extensionData, &taken);
        ZelDataBufferDestruct(&taken);
    }
    else
    {
        ZelDataBuffer fresh;
        if (ZelDataBufferConstruct(&fresh, rounded, header->allocator) == nullptr)
            return ZEL_FALSE;
        if (length > 0)
            memcpy(fresh.data, data->data, length);
        memset(fresh.data + length, 0, rounded - length);
        fresh.length = rounded;
        ZelDataBufferAssign(&header->extensionData, &fresh);
        ZelDataBufferDestruct(&fresh);
    }
    header->extension = 1;
    header->extensionProfile = profile;
    return ZEL_TRUE;
}

ZelBool ZelRtpHeaderAddCsrc(ZelRtpHeader *header, ZelUint32 csrc)
{
    if (header->csrcCount >= ZEL_RTP_MAX_CSRCS || !ZelRtpHeaderEnsureCsrcStorage(header))
        return ZEL_FALSE;
    header->csrcs[header->csrcCount++] = csrc;
    return ZEL_TRUE;
}

ZelUint32 ZelRtpHeaderGetLength(const ZelRtpHeader *header)
{
    ZelUint32 length = ZEL_RTP_FIXED_HEADER_LENGTH + 4 * header->csrcCount;
    if (header->extension)
        length += 4 + header->extensionData.length;
    return length;
}

ZelUint8 *ZelRtpHeaderWrite(const ZelRtpHeader *header, ZelUint8 *output)
{
    ZelUint8 *cursor = output;
    ZelUint32 csrcCount = header->csrcCount & 0x0F;
    ZelRtpWriteUint8(&cursor, (ZelUint8)(0x80 | (header->padding ? 0x20 : 0) | (header->extension ? 0x10 : 0) |
                                        csrcCount));
    ZelRtpWriteUint8(&cursor, (ZelUint8)((header->marker ? 0x80 : 0) | (header->payloadType & 0x7F)));
    ZelRtpWriteUint16(&cursor, header->sequenceNumber);
    ZelRtpWriteUint32(&cursor, header->timestamp);
    ZelRtpWriteUint32(&cursor, header->ssrc);
    for (ZelUint32 i = 0; i < csrcCount && header->csrcs != nullptr; i++)
        ZelRtpWriteUint32(&cursor, header->csrcs[i]);
    if (header->extension)
    {
        ZelUint32 length = header->extensionData.length;
        ZelRtpWriteUint16(&cursor, header->extensionProfile);
        ZelRtpWriteUint16(&cursor, (ZelUint16)(length / 4));
        if (length > 0)
            memcpy(cursor, header->extensionData.data, length);
        cursor += length;
    }
    return cursor;
}

ZelBool ZelRtpHeaderParse(ZelRtpHeader *header, const ZelDataBuffer *packet, ZelDataBuffer *payload)
{
    header->time = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 length = packet->length;
    if (length < ZEL_RTP_FIXED_HEADER_LENGTH)
        return ZEL_FALSE;
    const ZelUint8 *start = packet->data;
    const ZelUint8 *cursor = start;
    ZelUint8 first = ZelRtpReadUint8(&cursor);
    if ((first & 0xC0) != 0x80)
        return ZEL_FALSE;
    ZelUint8 second = ZelRtpReadUint8(&cursor);
    ZelUint16 sequenceNumber = ZelRtpReadUint16(&cursor);
    ZelUint32 timestamp = ZelRtpReadUint32(&cursor);
    ZelUint32 ssrc = ZelRtpReadUint32(&cursor);
    ZelUint32 csrcCount = first & 0x0F;
    ZelUint32 remaining = length - ZEL_RTP_FIXED_HEADER_LENGTH;
    if (csrcCount != 0)
    {
        if (remaining < 4 * csrcCount || !ZelRtpHeaderEnsureCsrcStorage(header))
            return ZEL_FALSE;
        remaining -= 4 * csrcCount;
    }
    ZelUint16 profile = header->extensionProfile;
    ZelUint32 extensionOffset = 0;
    ZelUint32 extensionLength = 0;
    ZelBool extension = (first & 0x10) != 0;
    if (extension)
    {
        if (remaining < 4)
            return ZEL_FALSE;
        const ZelUint8 *at = cursor + 4 * csrcCount;
        profile = ZelRtpReadUint16(&at);
        extensionLength = 4u * ZelRtpReadUint16(&at);
        remaining -= 4;
        if (remaining < extensionLength)
            return ZEL_FALSE;
        remaining -= extensionLength;
        extensionOffset = (ZelUint32)(at - start);
    }
    // Every check has passed: fill the header.
    for (ZelUint32 i = 0; i < csrcCount; i++)
        header->csrcs[i] = ZelRtpReadUint32(&cursor);
    header->csrcCount = csrcCount;
    header->padding = (first & 0x20) != 0;
    header->extension = extension ? 1 : 0;
    header->marker = (second & 0x80) != 0;
    header->payloadType = second & 0x7F;
    header->sequenceNumber = sequenceNumber;
    header->timestamp = timestamp;
    header->ssrc = ssrc;
    if (extension)
    {
        header->extensionProfile = profile;
        ZelDataBufferAssignSubBuffer(&header->extensionData, packet, extensionOffset, extensionLength);
    }
    else
    {
        ZelDataBufferDestruct(&header->extensionData);
    }
    ZelUint32 payloadOffset = length - remaining;
    ZelUint32 paddingLength = header->padding ? ZelRtpGetPaddingLength(start + payloadOffset, remaining) : 0u;
    ZelUint32 payloadLength = remaining - paddingLength;
    // The padding is kept beside the payload: whatever protects or repeats
    // the packet as sent (FEC, RFC 5109) needs its bytes.
    if (paddingLength != 0)
        ZelDataBufferAssignSubBuffer(&header->paddingData, packet, payloadOffset + payloadLength, paddingLength);
    else
        ZelDataBufferDestruct(&header->paddingData);
    ZelDataBufferAssignSubBuffer(payload, packet, payloadOffset, payloadLength);
    return ZEL_TRUE;
}

// Sending template ------------------------------------------------------------

ZelRtpSenderHeader *ZelRtpSenderHeaderConstruct(ZelRtpSenderHeader *sender, ZelAllocator *allocator)
{
    ZelUint8 bytes[4];
    if (!ZelRandomGetBytes(bytes, 4))
        return nullptr;
    sender->baseTimestamp = ((ZelUint32)bytes[0] << 24) | ((ZelUint32)bytes[1] << 16) | ((ZelUint32)bytes[2] << 8) |
                            bytes[3];
    if (!ZelRandomGetBytes(bytes, 2))
        return nullptr;
    sender->baseSequenceNumber = (ZelUint16)((((ZelUint32)bytes[0] << 8) | bytes[1]) & 0x7FFF);
    if (!ZelRandomGetBytes(bytes, 4))
        return nullptr;
    ZelUint32 ssrc = ((ZelUint32)bytes[0] << 24) | ((ZelUint32)bytes[1] << 16) | ((ZelUint32)bytes[2] << 8) | bytes[3];
    if (ZelRtpHeaderConstruct(&sender->header, allocator) == nullptr)
        return nullptr;
    sender->header.timestamp = sender->baseTimestamp;
    sender->header.sequenceNumber = sender->baseSequenceNumber;
    sender->header.ssrc = ssrc;
    return sender;
}

void ZelRtpSenderHeaderDestruct(ZelRtpSenderHeader *sender)
{
    ZelRtpHeaderDestruct(&sender->header);
}

ZelBool ZelRtpSenderHeaderSetSsrc(ZelRtpSenderHeader *sender, ZelUint32 value, ZelUint32 mask)
{
    if (mask == 0xFFFFFFFFu)
    {
        sender->header.ssrc = value;
        return ZEL_TRUE;
    }
    ZelUint8 bytes[4];
    if (!ZelRandomGetBytes(bytes, 4))
        return ZEL_FALSE;
    ZelUint32 r = ((ZelUint32)bytes[0] << 24) | ((ZelUint32)bytes[1] << 16) | ((ZelUint32)bytes[2] << 8) | bytes[3];
    sender->header.ssrc = (r & ~mask) | (value & mask);
    return ZEL_TRUE;
}

// Static payload types ----------------------------------------------------------

namespace {

struct StaticPayloadType
{
    ZelInt32 type;
    const char *name;
    ZelUint32 clockRate;
    ZelUint32 channels;
};

const StaticPayloadType kStaticPayloadTypes[] = {
    {0, "PCMU", 8000, 1},    {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},   {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},   {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},   {25, "CelB", 90000, 1},  {26, "JPEG", 90000, 1}, {28, "nv", 90000, 1},
    {31, "H261", 90000, 1},  {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

}  // namespace

ZelInt32 ZelRtpGetStaticPayloadType(const char *encodingName, ZelUint32 clockRate, ZelUint32 channels)
{
    if (encodingName == nullptr)
        return -1;
    if (channels == 0)
        channels = 1;
    for (const StaticPayloadType &entry : kStaticPayloadTypes)
        if (entry.clockRate == clockRate && entry.channels == channels &&
            ZelStrCaseCmp(entry.name, encodingName) == 0)
            return entry.type;
    return -1;
}

// NTP ---------------------------------------------------------------------------

ZelUint64 ZelTimeToNtp(ZelTime time)
{
    // Floor division keeps the fraction in [0, 1) for times before 1970.
    ZelInt64 seconds = time / ZEL_TIME_NS_PER_SEC;
    ZelInt64 nanoseconds = time % ZEL_TIME_NS_PER_SEC;
    if (nanoseconds < 0)
    {
        nanoseconds += ZEL_TIME_NS_PER_SEC;
        seconds -= 1;
    }
    ZelUint32 high = (ZelUint32)((ZelUint64)seconds + 2208988800ull);
    ZelUint32 low = (ZelUint32)(((ZelUint64)nanoseconds << 32) / (ZelUint64)ZEL_TIME_NS_PER_SEC);
    return ((ZelUint64)high << 32) | low;
}

// Module start ------------------------------------------------------------------

static ZelBool ZelRtpRegisterLogCategories(void)
{
    g_zelRtpLogCategory = ZelLogRegisterCategory("ZelRtp", "The Real-Time Transport Protocol (RTP)");
    if (g_zelRtpLogCategory == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    g_zelRtcpLogCategory =
        ZelLogRegisterCategory("ZelRtcp", "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic");
    if (g_zelRtcpLogCategory == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    g_zelRtcpFeedbackLogCategory = ZelLogRegisterCategory(
        "ZelRtcpFeedback", "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic");
    if (g_zelRtcpFeedbackLogCategory == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    g_zelRtpNackLogCategory =
        ZelLogRegisterCategory("ZelRtpNack", "Real-Time Tranpsort Control Protocol (RTCP) NACK feedback traffic");
    return g_zelRtpNackLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

// The transport, STUN and ICE layers keep their places in the
// table; their pairs are empty until engine/transport provides them, and an
// empty pair starts nothing and succeeds.
static const ZelInitTablePair s_rtpTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {nullptr, nullptr},  // transport layer
    {nullptr, nullptr},  // STUN layer
    {nullptr, nullptr},  // ICE layer
    {ZelRtpRegisterLogCategories, nullptr},
};

static ZelInt32 s_rtpRefCount = 0;

ZelBool ZelRtpInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_rtpTable, ZEL_ARRAY_SIZE(s_rtpTable), &s_rtpRefCount);
}

void ZelRtpUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_rtpTable, ZEL_ARRAY_SIZE(s_rtpTable), &s_rtpRefCount);
}
