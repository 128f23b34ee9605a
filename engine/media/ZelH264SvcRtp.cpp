/*
 * Converts the four-byte SVC NAL header and the PACSI built on it between bits and structs, and
 * finds the temporal, dependency and quality ids of an RTP packet. One pair of functions maps a
 * header to and from a 32-bit word, and both the bit-buffer code and the layer lookup go through
 * it. Writers first work out the full size, reserve it once and only then write, so a refused
 * reservation leaves no partial output. A PACSI owns a vector of NAL buffers, so it must be
 * constructed before it is parsed, assigned or edited, and destructed afterwards. The layer lookup
 * does not build a PACSI; it needs just the first four bytes of a NAL unit.
 */
#include "ZelH264SvcRtp.h"

#include <string.h>

#include "ZelDataBuffer.h"
#include "ZelLog.h"

#define ZEL_H264_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264PayloadLogCategory, __VA_ARGS__)

// SVC NAL header ----------------------------------------------------------------------------

static ZelBool ZelH264SvcNalHeaderFromWord(ZelUint32 word, ZelH264SvcNalHeader *header)
{
    // Bit 23 and the two lowest bits must be set, or the word is refused before the header is
    // touched. Types that share the first byte layout but lack the three extension bytes are
    // mostly told apart by the callers, not here.
    if (((word >> 23) & 1) == 0 || (word & 3) != 3)
        return ZEL_FALSE;
    header->f = (ZelUint8)(word >> 31);
    header->nri = (ZelUint8)((word >> 29) & 3);
    header->nalUnitType = (ZelUint8)((word >> 24) & 0x1F);
    ZelH264SvcNalHeaderSetExtension(header, word & 0xFFFFFFu);
    return ZEL_TRUE;
}

// The inverse of the function above: it sets the three fixed bits that reading insists on. Each
// field is masked to its width so that an oversized value cannot spill into its neighbour. For
// example nri 3, type 30, dependencyId 1, temporalId 2 and the rest 0 give 0x7E801043.
static ZelUint32 ZelH264SvcNalHeaderToWord(const ZelH264SvcNalHeader *header)
{
    return ((ZelUint32)(header->f & 1) << 31) | ((ZelUint32)(header->nri & 3) << 29) |
           ((ZelUint32)(header->nalUnitType & 0x1F) << 24) | (1u << 23) | ((ZelUint32)(header->idrFlag & 1) << 22) |
           ((ZelUint32)(header->priorityId & 0x3F) << 16) | ((ZelUint32)(header->noInterLayerPredFlag & 1) << 15) |
           ((ZelUint32)(header->dependencyId & 7) << 12) | ((ZelUint32)(header->qualityId & 0xF) << 8) |
           ((ZelUint32)(header->temporalId & 7) << 5) | ((ZelUint32)(header->useRefBasePicFlag & 1) << 4) |
           ((ZelUint32)(header->discardableFlag & 1) << 3) | ((ZelUint32)(header->outputFlag & 1) << 2) | 3u;
}

ZelBool ZelH264SvcNalHeaderParse(ZelDataBuffer *reader, ZelH264SvcNalHeader *header)
{
    if (ZelDataBufferGetRemainingReadableBitCount(reader) < 32)
        return ZEL_FALSE;
    // Peeking leaves the cursor alone, and it moves only after the word is accepted. A failed
    // parse therefore leaves the reader where it was, which the PACSI header parser relies on.
    ZelUint32 word = ZelDataBufferPeekBits32(reader, reader->bitPos);
    if (!ZelH264SvcNalHeaderFromWord(word, header))
        return ZEL_FALSE;
    reader->bitPos += 32;
    return ZEL_TRUE;
}

// Room for bytes more bytes from the cursor, in a block of the buffer's own.
static ZelBool ZelH264Reserve(ZelDataBuffer *buffer, ZelUint64 bytes, ZelAllocator *allocator)
{
    // The size counts from the start of the buffer, with a partly written byte taken as whole: at
    // bit 12 with 4 more bytes it is 2 + 4 = 6.
    ZelUint64 needed = (buffer->bitPos + 7) / 8 + bytes;
    // The limit of 536870911 bytes keeps the bit position of the end within 32 bits.
    if (needed > 0xFFFFFFFFull / 8)
        return ZEL_FALSE;
    if (buffer->block == nullptr)
        buffer->bitPos = 0;  // an empty buffer has no bytes to keep
    return ZelDataBufferReserve(buffer, (ZelUint32)needed, allocator);
}

ZelBool ZelH264SvcNalHeaderWrite(const ZelH264SvcNalHeader *header, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    if (!ZelH264Reserve(buffer, 4, allocator))
        return ZEL_FALSE;
    ZelDataBufferWriteBits32(buffer, ZelH264SvcNalHeaderToWord(header), 32);
    return ZEL_TRUE;
}

void ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader *destination, const ZelH264SvcNalHeader *source)
{
    *destination = *source;
}

// Generates a setter that refuses a value above the limit and leaves the field as it was. Without
// the check the mask used in writing would silently cut the value: priorityId 64 would go out as
// 0.
#define ZEL_H264_RANGED_SETTER(Name, field, limit)                                 \
    ZelBool ZelH264SvcNalHeaderSet##Name(ZelH264SvcNalHeader *header, ZelUint8 value) \
    {                                                                               \
        if (value > (limit))                                                        \
            return ZEL_FALSE;                                                       \
        header->field = value;                                                      \
        return ZEL_TRUE;                                                            \
    }

// Each limit is the largest value that fits the field's width in the header word: 2, 6, 3, 4 and 3
// bits.
ZEL_H264_RANGED_SETTER(Nri, nri, 3)
ZEL_H264_RANGED_SETTER(PriorityId, priorityId, 63)
ZEL_H264_RANGED_SETTER(DependencyId, dependencyId, 7)
ZEL_H264_RANGED_SETTER(QualityId, qualityId, 15)
ZEL_H264_RANGED_SETTER(TemporalId, temporalId, 7)

// PACSI ------------------------------------------------------------------------------------------

ZelH264Pacsi *ZelH264PacsiConstruct(ZelH264Pacsi *pacsi, ZelAllocator *allocator)
{
    memset(&pacsi->header, 0, sizeof(pacsi->header));
    pacsi->header.nalUnitType = ZEL_H264_RTP_PACKET_PACSI;
    pacsi->x = pacsi->y = pacsi->a = pacsi->p = pacsi->c = pacsi->s = pacsi->e = 0;
    pacsi->tl0PicIdx = 0;
    pacsi->idrPicId = 0;
    pacsi->allocator = allocator;
    ZelVector_ZelDataBufferConstructDefault(&pacsi->nalUnits, allocator);
    return pacsi;
}

// Copies everything except the NAL list and the allocator. It cannot fail, so the callers run it
// after the list copy, which can.
static void ZelH264PacsiCopyScalars(ZelH264Pacsi *pacsi, const ZelH264Pacsi *source)
{
    pacsi->header = source->header;
    pacsi->x = source->x;
    pacsi->y = source->y;
    pacsi->a = source->a;
    pacsi->p = source->p;
    pacsi->c = source->c;
    pacsi->s = source->s;
    pacsi->e = source->e;
    pacsi->tl0PicIdx = source->tl0PicIdx;
    pacsi->idrPicId = source->idrPicId;
}

ZelH264Pacsi *ZelH264PacsiConstructCopy(ZelH264Pacsi *pacsi, const ZelH264Pacsi *source)
{
    // Constructing first gives the vector a valid state, both for the assignment and for the
    // destruct when that fails. The copy uses the source's allocator.
    ZelH264PacsiConstruct(pacsi, source->allocator);
    if (ZelVector_ZelDataBufferAssign(&pacsi->nalUnits, &source->nalUnits) == nullptr)
    {
        ZelH264PacsiDestruct(pacsi);
        return nullptr;
    }
    ZelH264PacsiCopyScalars(pacsi, source);
    return pacsi;
}

ZelH264Pacsi *ZelH264PacsiAssign(ZelH264Pacsi *pacsi, const ZelH264Pacsi *source)
{
    if (pacsi == source)
        return pacsi;
    // The list goes first because it can fail; on null the scalar fields still hold their old
    // values.
    if (ZelVector_ZelDataBufferAssign(&pacsi->nalUnits, &source->nalUnits) == nullptr)
        return nullptr;
    ZelH264PacsiCopyScalars(pacsi, source);
    return pacsi;
}

void ZelH264PacsiDestruct(ZelH264Pacsi *pacsi)
{
    ZelVector_ZelDataBufferDestruct(&pacsi->nalUnits);
}

// Reads 5 bytes, plus 3 when Y is set and 2 when T is set. Values stay in locals until every
// length check has passed, so a failure leaves the PACSI unchanged and the cursor back at the
// start.
ZelBool ZelH264PacsiParseHeader(ZelH264Pacsi *pacsi, ZelDataBuffer *reader)
{
    ZelUint32 startBit = reader->bitPos;
    ZelH264SvcNalHeader header;
    if (!ZelH264SvcNalHeaderParse(reader, &header))
        return ZEL_FALSE;
    if (ZelDataBufferGetRemainingReadableBitCount(reader) < 8)
    {
        reader->bitPos = startBit;
        return ZEL_FALSE;
    }
    // The bits from high to low are X, Y, T, A, P, C, S, E. For example 0x62 sets Y, T and S,
    // which makes the whole header 4 + 1 + 3 + 2 = 10 bytes.
    ZelUint32 flags = ZelDataBufferReadBits(reader, 8);
    ZelBool y = (flags & 0x40) != 0;
    ZelBool t = (flags & 0x20) != 0;
    ZelUint8 tl0PicIdx = 0;
    ZelUint16 idrPicId = 0;
    if (y)
    {
        if (ZelDataBufferGetRemainingReadableBitCount(reader) < 24)
        {
            reader->bitPos = startBit;
            return ZEL_FALSE;
        }
        tl0PicIdx = (ZelUint8)ZelDataBufferReadBits(reader, 8);
        idrPicId = ZelDataBufferReadBits(reader, 16);
    }
    if (t)
    {
        if (ZelDataBufferGetRemainingReadableBitCount(reader) < 16)
        {
            reader->bitPos = startBit;
            return ZEL_FALSE;
        }
        // The value is stepped over and not kept. The writer leaves the T bit at 0, so a header
        // read with T set is written 2 bytes shorter.
        reader->bitPos += 16;  // DONC
    }
    pacsi->header = header;
    pacsi->x = (flags >> 7) & 1;
    pacsi->y = y ? 1 : 0;
    pacsi->a = (flags >> 4) & 1;
    pacsi->p = (flags >> 3) & 1;
    pacsi->c = (flags >> 2) & 1;
    pacsi->s = (flags >> 1) & 1;
    pacsi->e = flags & 1;
    // Without Y both numbers become 0, so values from an earlier parse do not linger.
    pacsi->tl0PicIdx = tl0PicIdx;
    pacsi->idrPicId = idrPicId;
    return ZEL_TRUE;
}

// Reads the header, then NAL units, each behind a 16-bit size, up to the end of the reader. On
// false the list is empty, but the header fields may already be the new ones and the cursor may
// have moved.
ZelBool ZelH264PacsiParse(ZelH264Pacsi *pacsi, ZelDataBuffer *reader, ZelAllocator *)
{
    ZelVector_ZelDataBufferClear(&pacsi->nalUnits);
    if (!ZelH264PacsiParseHeader(pacsi, reader))
        return ZEL_FALSE;
    ZelDataBuffer unit;
    ZelDataBufferConstruct(&unit, 0, nullptr);
    ZelBool ok = ZEL_TRUE;
    while (ZelDataBufferGetRemainingReadableBitCount(reader) >= 16)
    {
        ZelUint32 size = ZelDataBufferReadBits(reader, 16);
        ZelUint64 remainingBytes = ZelDataBufferGetRemainingReadableBitCount(reader) / 8;
        // The order matters: the size is checked against the whole bytes left before the read, and
        // only a unit that was read is appended. A size of 5 with 3 bytes left ends the parse as a
        // failure.
        if (size == 0 || size > remainingBytes || ZelDataBufferReadSubBuffer(&unit, reader, size) == nullptr ||
            !ZelVector_ZelDataBufferPushBack(&pacsi->nalUnits, &unit))
        {
            ok = ZEL_FALSE;
            break;
        }
    }
    // The loop stops with fewer than 16 bits left, so a single trailing byte is an error. A header
    // with no units after it is accepted.
    if (ok && ZelDataBufferGetRemainingReadableBitCount(reader) != 0)
        ok = ZEL_FALSE;
    ZelDataBufferDestruct(&unit);
    if (!ok)
        ZelVector_ZelDataBufferClear(&pacsi->nalUnits);
    return ok;
}

// The caller must already have reserved 8 bytes with Y set, or 5 without, because nothing here can
// report a lack of room.
static void ZelH264PacsiWriteHeaderBits(const ZelH264Pacsi *pacsi, ZelDataBuffer *buffer)
{
    ZelDataBufferWriteBits32(buffer, ZelH264SvcNalHeaderToWord(&pacsi->header), 32);
    ZelUint8 flags = (ZelUint8)(((pacsi->x & 1) << 7) | ((pacsi->y & 1) << 6) | ((pacsi->a & 1) << 4) |
                                ((pacsi->p & 1) << 3) | ((pacsi->c & 1) << 2) | ((pacsi->s & 1) << 1) |
                                (pacsi->e & 1));
    ZelDataBufferWriteBits8(buffer, flags, 8);
    if (pacsi->y)
    {
        ZelDataBufferWriteBits8(buffer, pacsi->tl0PicIdx, 8);
        ZelDataBufferWriteBits16(buffer, pacsi->idrPicId, 16);
    }
}

ZelBool ZelH264PacsiWriteHeader(const ZelH264Pacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    if (!ZelH264Reserve(buffer, pacsi->y ? 8 : 5, allocator))
        return ZEL_FALSE;
    ZelH264PacsiWriteHeaderBits(pacsi, buffer);
    return ZEL_TRUE;
}

ZelBool ZelH264PacsiWrite(const ZelH264Pacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator)
{
    // Adds up the whole size first. With Y set and units of 10 and 20 bytes it is 8 + 12 + 22 =
    // 42.
    ZelUint64 bytes = pacsi->y ? 8 : 5;
    for (const ZelDataBuffer *unit = pacsi->nalUnits.begin; unit != pacsi->nalUnits.end; ++unit)
    {
        // A longer unit would not fit the 16-bit size written before it.
        if (unit->length > 65535)
            return ZEL_FALSE;
        bytes += 2 + unit->length;
    }
    if (!ZelH264Reserve(buffer, bytes, allocator))
        return ZEL_FALSE;
    ZelH264PacsiWriteHeaderBits(pacsi, buffer);
    for (const ZelDataBuffer *unit = pacsi->nalUnits.begin; unit != pacsi->nalUnits.end; ++unit)
    {
        ZelDataBufferWriteBits16(buffer, (ZelUint16)unit->length, 16);
        for (ZelUint32 i = 0; i < unit->length; i++)
            ZelDataBufferWriteBits8(buffer, unit->data[i], 8);
    }
    return ZEL_TRUE;
}

// A negative index appends, and is the only way to add to an empty list. Otherwise the index must
// name an existing unit: with two units, 0 and 1 are accepted and 2 is refused.
ZelBool ZelH264PacsiInsertNal(ZelH264Pacsi *pacsi, const ZelDataBuffer *nal, ZelInt16 index)
{
    if (nal->length > 65535)
        return ZEL_FALSE;
    ZelUint32 count = ZelVector_ZelDataBufferSize(&pacsi->nalUnits);
    if (index < 0)
        return ZelVector_ZelDataBufferPushBack(&pacsi->nalUnits, nal);
    if ((ZelUint32)index >= count)
        return ZEL_FALSE;
    return ZelVector_ZelDataBufferInsert(&pacsi->nalUnits, pacsi->nalUnits.begin + index, nal) != nullptr;
}

void ZelH264PacsiRemoveNal(ZelH264Pacsi *pacsi, ZelUint32 index)
{
    // An index past the end is ignored without a report.
    if (index < ZelVector_ZelDataBufferSize(&pacsi->nalUnits))
        ZelVector_ZelDataBufferErase(&pacsi->nalUnits, pacsi->nalUnits.begin + index);
}

// Layer info -----------------------------------------------------------------------------------

// The ids of one NAL unit given by its first four bytes (length bytes known):
// types 14, 20 and 30 with a sound SVC header have them.
static ZelBool ZelH264NalLayer(const ZelUint8 *bytes, ZelUint32 length, ZelH264SvcNalHeader *header,
                               ZelBool *isPacsi)
{
    // The word below needs all four bytes, so this check has to come before any of them is read.
    if (length < 4)
        return ZEL_FALSE;
    ZelUint32 type = bytes[0] & 0x1F;
    if (type != 14 && type != 20 && type != 30)
        return ZEL_FALSE;
    // First byte highest, the same layout that the header word functions use.
    ZelUint32 word = ((ZelUint32)bytes[0] << 24) | ((ZelUint32)bytes[1] << 16) | ((ZelUint32)bytes[2] << 8) | bytes[3];
    if (!ZelH264SvcNalHeaderFromWord(word, header))
        return ZEL_FALSE;
    *isPacsi = type == 30;
    return ZEL_TRUE;
}

// Any output may be null; it is then pointed at scratch space so the cases below can write without
// checks. The outputs count only when the result is true, since the aggregate case overwrites them
// before it knows whether it will succeed.
ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer *packet, ZelUint8 *temporalId, ZelUint8 *dependencyId,
                                        ZelUint8 *qualityId)
{
    ZelUint8 scratch[3];
    if (temporalId == nullptr)
        temporalId = &scratch[0];
    if (dependencyId == nullptr)
        dependencyId = &scratch[1];
    if (qualityId == nullptr)
        qualityId = &scratch[2];
    ZelH264SvcNalHeader header;
    ZelBool isPacsi;
    ZelH264RtpPacketType type = ZelH264RtpPacketGetType(packet);
    switch (type)
    {
    case ZEL_H264_RTP_PACKET_SINGLE_VCL:
        if (!ZelH264NalLayer(packet->data, packet->length, &header, &isPacsi))
            return ZEL_FALSE;
        *temporalId = header.temporalId;
        *dependencyId = header.dependencyId;
        *qualityId = header.qualityId;
        return ZEL_TRUE;
    case ZEL_H264_RTP_PACKET_SINGLE_NON_VCL:
        return ZEL_FALSE;
    case ZEL_H264_RTP_PACKET_STAP_A:
    {
        ZelDataBuffer reader, nal;
        // The walk moves a cursor, and the packet is const, so it runs on a copy.
        ZelDataBufferConstructCopy(&reader, packet);
        ZelDataBufferConstruct(&nal, 0, nullptr);
        *temporalId = *dependencyId = *qualityId = 255;
        ZelBool found = ZEL_FALSE;
        ZelBool error = ZEL_FALSE;
        ZelBool first = ZEL_TRUE;
        while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
        {
            if (ZelH264NalLayer(nal.data, nal.length, &header, &isPacsi))
            {
                // Only the very first unit can answer for the aggregate. A PACSI further in is
                // treated like any other unit, and after a leading one the remaining units are not
                // walked.
                if (first && isPacsi)
                {
                    // A leading PACSI describes the whole aggregate.
                    *temporalId = header.temporalId;
                    *dependencyId = header.dependencyId;
                    *qualityId = header.qualityId;
                    found = ZEL_TRUE;
                    break;
                }
                // Each id is lowered on its own, starting from 255, which is above any real id.
                // Units with temporal, dependency and quality ids 0,1,0 and 1,0,2 give 0,0,0, a
                // combination neither of them has.
                if (header.temporalId < *temporalId)
                    *temporalId = header.temporalId;
                if (header.dependencyId < *dependencyId)
                    *dependencyId = header.dependencyId;
                if (header.qualityId < *qualityId)
                    *qualityId = header.qualityId;
                found = ZEL_TRUE;
            }
            first = ZEL_FALSE;
        }
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        // An error outweighs ids already found, so a malformed aggregate gives false even if its
        // first units were readable.
        if (error)
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Error parsing STAP-A");
            return ZEL_FALSE;
        }
        return found;
    }
    case ZEL_H264_RTP_PACKET_FU_A:
    {
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, nullptr);
        ZelBool start, end;
        ZelUint8 nalHeader;
        if (!ZelH264RtpPacketParseFuA(packet, &fragment, &start, &end, &nalHeader))
        {
            ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Error parsing FU-A");
            ZelDataBufferDestruct(&fragment);
            return ZEL_FALSE;
        }
        ZelBool found = ZEL_FALSE;
        // Only the first fragment holds the unit's header, so later fragments give false. For
        // example nalHeader 0x74 followed by 80 10 43 (hex) is type 20 with dependencyId 1,
        // qualityId 0 and temporalId 2.
        if (start && fragment.length > 2)
        {
            // The unit's own header: its first byte travels in the FU
            // indicator and header, the next three open the fragment.
            ZelUint8 rebuilt[4] = {nalHeader, fragment.data[0], fragment.data[1], fragment.data[2]};
            if (ZelH264NalLayer(rebuilt, 4, &header, &isPacsi))
            {
                *temporalId = header.temporalId;
                *dependencyId = header.dependencyId;
                *qualityId = header.qualityId;
                found = ZEL_TRUE;
            }
        }
        ZelDataBufferDestruct(&fragment);
        return found;
    }
    default:
        ZEL_H264_LOG(ZEL_LOG_LEVEL_ERROR, "Unsupported NAL unit type %d", (int)type);
        return ZEL_FALSE;
    }
}
