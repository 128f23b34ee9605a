// NAL units and RBSP access (H.264 clause 7.3.1, clause 7.4.1, Annex B and
// clause G.7.3.1.1): bit-level reading of an RBSP, the NAL unit header with
// its SVC extension, start codes, the extraction of an RBSP from a NAL unit
// (emulation prevention bytes dropped), classification of parameter-set and
// IDR units, and the writing of the SVC extension and the prefix NAL unit.
//
// Every read is bounded by the reader's length: bytes at or past it read as
// 0, so a stream cut short can never make a read leave its buffer; the
// parsers test the end where the syntax needs it. A reader belongs to one
// thread.
#ifndef ZEL_H264_NAL_H
#define ZEL_H264_NAL_H

#include <assert.h>
#include <string.h>

#include "ZelDataBuffer.h"
#include "ZelH264BitReader.h"
#include "ZelH264SvcNalHeader.h"
#include "ZelTypes.h"

// Received NAL units and SEI RBSPs above this size are refused (code 34).
#define ZEL_H264_MAX_NAL_BYTES 100000u

// Reading. None of these fails: past the end every bit reads as 0.
// The entropy decoders read a few bits at a time, many times a macroblock:
// the readers are inline.
inline ZelUint32 ZelH264BitReaderPeekBits(const ZelH264BitReader *reader, ZelUint32 n);  // n 1..32
inline ZelUint32 ZelH264BitReaderReadBits(ZelH264BitReader *reader, ZelUint32 n);        // n 1..32
inline ZelUint32 ZelH264BitReaderReadBit(ZelH264BitReader *reader);
inline ZelUint32 ZelH264BitReaderSkipBits(ZelH264BitReader *reader, ZelUint32 n);   // returns n
inline ZelUint32 ZelH264BitReaderSkipBytes(ZelH264BitReader *reader, ZelUint32 n);  // returns 8·n
// ue(v) of clause 9.1; each returns the code length 2·z + 1. The 8- and
// 16-bit forms give the largest value they hold for a larger code, so that a
// range check on the result refuses it; the 32-bit form reads codes of up to
// 31 leading zeros and gives 0xFFFFFFFF for a longer zero run.
ZelUint32 ZelH264BitReaderReadUe8(ZelH264BitReader *reader, ZelUint8 *value);
ZelUint32 ZelH264BitReaderReadUe(ZelH264BitReader *reader, ZelUint16 *value);
// Inline for the codes of up to 23 leading zeros wholly inside the data (the
// macroblock layer's); ZelH264BitReaderReadUe32Any, which reads every code
// at every position, for the rest.
inline ZelUint32 ZelH264BitReaderReadUe32(ZelH264BitReader *reader, ZelUint32 *value);
ZelUint32 ZelH264BitReaderReadUe32Any(ZelH264BitReader *reader, ZelUint32 *value);
// se(v) of clause 9.1.1; the 16-bit form saturates.
ZelUint32 ZelH264BitReaderReadSe(ZelH264BitReader *reader, ZelInt16 *value);
inline ZelUint32 ZelH264BitReaderReadSe32(ZelH264BitReader *reader, ZelInt32 *value);
// At least one bit, then to the next byte boundary: 1 to 8.
ZelUint32 ZelH264BitReaderByteAlign(ZelH264BitReader *reader);
// more_rbsp_data() over an RBSP without trailing zero bytes.
ZelBool ZelH264BitReaderMoreRbspData(const ZelH264BitReader *reader);
// The three bytes at the byte position as a 24-bit number.
ZelUint32 ZelH264BitReaderPeek24(const ZelH264BitReader *reader);
// True while more than n bytes remain after the byte position.
ZelBool ZelH264BitReaderHasBytes(const ZelH264BitReader *reader, ZelUint32 n);
static inline ZelBool ZelH264BitReaderAtEnd(const ZelH264BitReader *reader)
{
    return reader->byteIndex >= reader->length;
}
// Moves the reader to bit position bits (all three position fields).
inline void ZelH264BitReaderSetPosition(ZelH264BitReader *reader, ZelUint32 bits)
{
    reader->bitPosition = bits;
    reader->byteIndex = bits >> 3;
    reader->bitInByte = bits & 7;
}

// The five bytes from the byte position, big-endian in the low 40 bits of
// the result; bytes at or past the length count as 0.
static inline ZelUint64 ZelH264BitReaderLoad40(const ZelH264BitReader *reader)
{
    ZelUint32 p = reader->byteIndex;
    const ZelUint8 *d = reader->data;
    if ((ZelUint64)p + 8 <= reader->length)
    {
        // One load of eight bytes where they all lie inside the data.
        ZelUint64 eight;
        memcpy(&eight, d + p, sizeof eight);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        eight = __builtin_bswap64(eight);
#endif
        return eight >> 24;
    }
    if ((ZelUint64)p + 5 <= reader->length)
        return ((ZelUint64)d[p] << 32) | ((ZelUint64)d[p + 1] << 24) | ((ZelUint64)d[p + 2] << 16) |
               ((ZelUint64)d[p + 3] << 8) | d[p + 4];
    ZelUint64 word = 0;
    for (ZelUint32 i = 0; i < 5; i++)
    {
        ZelUint64 index = (ZelUint64)p + i;
        word = (word << 8) | (index < reader->length ? d[index] : 0u);
    }
    return word;
}

static inline void ZelH264BitReaderAdvance(ZelH264BitReader *reader, ZelUint32 n)
{
    // The position saturates rather than wraps on a huge skip.
    ZelUint64 next = (ZelUint64)reader->bitPosition + n;
    ZelH264BitReaderSetPosition(reader, next > 0xFFFFFFF8u ? 0xFFFFFFF8u : (ZelUint32)next);
}

inline ZelUint32 ZelH264BitReaderPeekBits(const ZelH264BitReader *reader, ZelUint32 n)
{
    assert(n >= 1 && n <= 32);
    ZelUint64 word = ZelH264BitReaderLoad40(reader);
    return (ZelUint32)((word >> (40 - reader->bitInByte - n)) & ((1ull << n) - 1));
}

inline ZelUint32 ZelH264BitReaderReadBits(ZelH264BitReader *reader, ZelUint32 n)
{
    ZelUint32 value = ZelH264BitReaderPeekBits(reader, n);
    ZelH264BitReaderAdvance(reader, n);
    return value;
}

inline ZelUint32 ZelH264BitReaderReadBit(ZelH264BitReader *reader)
{
    return ZelH264BitReaderReadBits(reader, 1);
}
// The decoder's names for the one-bit and the 16-bit se(v) readers.
inline ZelUint32 ZelH264BitReaderReadFlag(ZelH264BitReader *reader)
{
    return ZelH264BitReaderReadBit(reader);
}
inline ZelUint32 ZelH264BitReaderReadSe16(ZelH264BitReader *reader, ZelInt16 *value)
{
    return ZelH264BitReaderReadSe(reader, value);
}

inline ZelUint32 ZelH264BitReaderReadUe32(ZelH264BitReader *reader, ZelUint32 *value)
{
    const ZelUint32 p = reader->byteIndex;
    if ((ZelUint64)p + 8 <= reader->length)
    {
        // Eight bytes inside the data: at least 57 bits from the position.
        ZelUint64 eight;
        memcpy(&eight, reader->data + p, sizeof eight);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        eight = __builtin_bswap64(eight);
#endif
        const ZelUint64 window = eight << reader->bitInByte;
        if ((window >> 40) != 0)
        {
            // z <= 23 leading zeros: the code's 2·z + 1 bits, read as a
            // number, are 2^z + suffix.
            const ZelUint32 length = 2 * (ZelUint32)__builtin_clzll(window) + 1;
            *value = (ZelUint32)(window >> (64 - length)) - 1;
            ZelH264BitReaderAdvance(reader, length);
            return length;
        }
    }
    return ZelH264BitReaderReadUe32Any(reader, value);
}

inline ZelUint32 ZelH264BitReaderReadSe32(ZelH264BitReader *reader, ZelInt32 *value)
{
    ZelUint32 k;
    const ZelUint32 length = ZelH264BitReaderReadUe32(reader, &k);
    const ZelInt64 v = (k & 1) ? (ZelInt64)((k >> 1) + 1) : -(ZelInt64)(k >> 1);
    *value = (ZelInt32)v;
    return length;
}

inline ZelUint32 ZelH264BitReaderSkipBits(ZelH264BitReader *reader, ZelUint32 n)
{
    ZelH264BitReaderAdvance(reader, n);
    return n;
}

inline ZelUint32 ZelH264BitReaderSkipBytes(ZelH264BitReader *reader, ZelUint32 n)
{
    ZelH264BitReaderAdvance(reader, 8 * n);
    return 8 * n;
}

// NAL unit parsing; results are codec error codes.
// The header byte (with the Annex B flag after a start code and any zero
// bytes before it): 20 when the unit is cut short, 21 for a misplaced reader,
// a missing start code or a forbidden_zero_bit of 1.
ZelUint32 ZelH264NalParseHeader(ZelH264BitReader *reader, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType, ZelBool annexB);
// Copies the payload from the reader's byte position into output (reset
// first), dropping emulation prevention bytes, up to the next start code or
// the end, then removes trailing zero bytes. moreNalUnits is set when a start
// code more than four bytes before the end stopped the copy. 21 for
// 00 00 02, 20 for an empty result, 34 when output cannot hold the payload.
ZelUint32 ZelH264NalExtractRbsp(ZelH264BitReader *reader, ZelH264BitReader *output, ZelBool *moreNalUnits);
// The header, then the RBSP; a unit that ends after its header leaves output
// empty and moreNalUnits false.
ZelUint32 ZelH264NalParse(ZelH264BitReader *reader, ZelH264BitReader *output, ZelUint8 *nalRefIdc,
                          ZelUint8 *nalUnitType, ZelBool *moreNalUnits, ZelBool annexB);
// As ZelH264NalParse over two data buffers: 34 for either above 100000 bytes,
// 20 for an empty RBSP; on success output's length is the RBSP length and
// its bit position is 8.
ZelUint32 ZelH264NalParseToDataBuffer(const ZelDataBuffer *input, ZelDataBuffer *output, ZelUint8 *nalRefIdc,
                                      ZelUint8 *nalUnitType, ZelBool *moreNalUnits, ZelBool annexB);
// Kind of a NAL unit and, for parameter sets, its id: 34 above 100000 bytes,
// 27 for an SPS id of 32 or more, else the header's result.
ZelUint32 ZelH264NalClassify(const ZelUint8 *data, ZelUint32 length, ZelBool annexB, ZelBool *isIdr, ZelBool *isSps,
                             ZelBool *isSubsetSps, ZelBool *isPps, ZelUint32 *parameterSetId);
// The three extension bytes after the header (types 14 and 20); 33 when
// fewer than three remain. nri and nalUnitType are left to the caller.
ZelUint32 ZelH264NalParseSvcExtension(ZelH264BitReader *reader, ZelH264SvcNalHeader *header);
// The decoder's names for the NAL unit readers.
inline ZelUint32 ZelH264ReadNalHeader(ZelH264BitReader *reader, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType,
                                      ZelBool annexB)
{
    return ZelH264NalParseHeader(reader, nalRefIdc, nalUnitType, annexB);
}
inline ZelUint32 ZelH264ExtractNalPayload(ZelH264BitReader *reader, ZelH264BitReader *output, ZelBool *moreNalUnits)
{
    return ZelH264NalExtractRbsp(reader, output, moreNalUnits);
}
inline ZelUint32 ZelH264ReadNextNalUnit(ZelH264BitReader *reader, ZelH264BitReader *output, ZelUint8 *nalRefIdc,
                                        ZelUint8 *nalUnitType, ZelBool *moreNalUnits, ZelBool annexB)
{
    return ZelH264NalParse(reader, output, nalRefIdc, nalUnitType, moreNalUnits, annexB);
}
inline ZelUint32 ZelH264ReadSvcNalHeaderExtension(ZelH264BitReader *reader, ZelH264SvcNalHeader *header)
{
    return ZelH264NalParseSvcExtension(reader, header);
}

// NAL unit writing; each returns the bits written.
// The Annex B start code when asked; either way emulation prevention of the
// unit starts at the current byte with a fresh zero run.
ZelUint32 ZelH264NalWriteStart(ZelH264BitReader *writer, ZelBool annexB);
// svc_extension_flag 1, the fields of header, reserved_three_2bits: 24 bits.
ZelUint32 ZelH264NalWriteSvcExtension(ZelH264BitReader *writer, const ZelH264SvcNalHeader *header);
// A prefix NAL unit (type 14) with header's nal_ref_idc and SVC extension:
// four bytes when nal_ref_idc is 0, else store_ref_base_pic_flag, no base
// marking operations, additional_prefix_nal_unit_extension_flag 0 and the
// trailing bits. Emulation prevention is applied.
ZelUint32 ZelH264NalWritePrefix(ZelH264BitReader *writer, const ZelH264SvcNalHeader *header,
                                ZelUint8 storeRefBasePicFlag, ZelBool annexB);

#endif  // ZEL_H264_NAL_H
