/*
 * Turns the bytes of an H.264 stream into NAL headers and RBSP payloads, and writes the SVC prefix
 * unit the other way. Reading finds the start code, splits the header byte, then copies the
 * payload without its emulation prevention bytes into a second reader, on which the ue(v), se(v)
 * and more-data functions work. Reader and writer are the same struct, whose bitPosition,
 * byteIndex and bitInByte must move together. When writing, the start has to be marked before the
 * header and extension are put, and emulation prevention runs last over the finished unit.
 */
#include "ZelH264Nal.h"

#include <assert.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264BitWriter.h"
#include "ZelH264Error.h"

// Reading ----------------------------------------------------------------------------------

static inline ZelUint64 Load40(const ZelH264BitReader *reader)
{
    return ZelH264BitReaderLoad40(reader);
}

static inline void Skip(ZelH264BitReader *reader, ZelUint32 n)
{
    ZelH264BitReaderAdvance(reader, n);
}

ZelUint32 ZelH264BitReaderReadUe32Any(ZelH264BitReader *reader, ZelUint32 *value)
{
    // Bits 00101 give z = 2 and length 5; the five bits read as a number are 5, so the value is 4.
    // The zero test has to come before the count of leading zeros, because __builtin_clz is
    // undefined for 0.
    ZelUint32 next = ZelH264BitReaderPeekBits(reader, 32);
    if (next == 0)
    {
        // 32 leading zeros code 2^32 − 1 and up: the largest value stands for
        // all of them. A longer zero run is no code at all; it reads as the
        // same value, so that every range check refuses it.
        Skip(reader, 32);
        *value = 0xFFFFFFFFu;
        if (ZelH264BitReaderReadBit(reader) == 0)
            return 33;
        Skip(reader, 32);
        return 65;
    }
    ZelUint32 z = (ZelUint32)__builtin_clz(next);
    if (z <= 15)
    {
        // The whole code lies within the 32 bits already peeked.
        ZelUint32 length = 2 * z + 1;
        *value = (next >> (32 - length)) - 1;
        Skip(reader, length);
        return length;
    }
    // For z of 16 to 31 the code is longer than the 32 bits peeked, so the zeros and the marker
    // bit are consumed first and the suffix is read separately. The largest result, at z = 31, is
    // 2^32 − 2, which keeps 0xFFFFFFFF free as the out-of-range mark.
    Skip(reader, z + 1);
    ZelUint32 suffix = ZelH264BitReaderReadBits(reader, z);
    *value = (ZelUint32)(((1ull << z) - 1) + suffix);
    return 2 * z + 1;
}

ZelUint32 ZelH264BitReaderReadUe(ZelH264BitReader *reader, ZelUint16 *value)
{
    ZelUint32 v;
    // The returned length is that of the whole code even when the value is clamped, so the reader
    // still stands at the next syntax element: 70000 gives 65535 but consumes all 33 bits.
    ZelUint32 length = ZelH264BitReaderReadUe32(reader, &v);
    *value = v > 0xFFFF ? 0xFFFF : (ZelUint16)v;
    return length;
}

ZelUint32 ZelH264BitReaderReadUe8(ZelH264BitReader *reader, ZelUint8 *value)
{
    ZelUint32 v;
    ZelUint32 length = ZelH264BitReaderReadUe32(reader, &v);
    *value = v > 0xFF ? 0xFF : (ZelUint8)v;
    return length;
}

ZelUint32 ZelH264BitReaderReadSe(ZelH264BitReader *reader, ZelInt16 *value)
{
    ZelInt32 v;
    ZelUint32 length = ZelH264BitReaderReadSe32(reader, &v);
    *value = v > 32767 ? 32767 : v < -32768 ? -32768 : (ZelInt16)v;
    return length;
}

ZelUint32 ZelH264BitReaderByteAlign(ZelH264BitReader *reader)
{
    // An aligned reader moves a full 8 bits, not 0; at bitInByte 3 it moves 5.
    ZelUint32 skipped = 8 - reader->bitInByte;
    Skip(reader, skipped);
    return skipped;
}

ZelBool ZelH264BitReaderMoreRbspData(const ZelH264BitReader *reader)
{
    // Looks for the rbsp stop bit, the last 1 bit of the data. A 0 at the position, or any 1 after
    // it in the same byte, means syntax elements remain. With 0x80 as the last byte and k = 0 the
    // result is false; with 0xA0 the later 1 makes it true. A trailing zero byte would defeat the
    // final test, hence the trimming in ZelH264NalExtractRbsp.
    if (reader->byteIndex >= reader->length)
        return ZEL_FALSE;
    ZelUint32 k = reader->bitInByte;
    ZelUint32 byte = reader->data[reader->byteIndex];
    if (((byte << k) & 0x80) == 0)
        return ZEL_TRUE;
    if ((byte & (0x7Fu >> k)) != 0)
        return ZEL_TRUE;
    return reader->byteIndex + 1 < reader->length;
}

ZelUint32 ZelH264BitReaderPeek24(const ZelH264BitReader *reader)
{
    return (ZelUint32)(Load40(reader) >> 16);
}

ZelBool ZelH264BitReaderHasBytes(const ZelH264BitReader *reader, ZelUint32 n)
{
    // The sum is 64 bits wide so that it cannot wrap, and the comparison is strict: asking for 3
    // needs 4 bytes left, room for a start code and the header byte behind it.
    return (ZelUint64)reader->byteIndex + n < reader->length;
}

// NAL unit parsing ---------------------------------------------------------------------------

ZelUint32 ZelH264NalParseHeader(ZelH264BitReader *reader, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType, ZelBool annexB)
{
    if (reader->bitInByte != 0)
        return ZEL_H264_ERR_INVALID_NAL_BYTE;
    if (annexB)
    {
        // Steps over leading zeros one byte at a time until 00 00 01 is in view: 00 00 00 01 needs
        // one step. The explicit length test matters because bytes past the end peek as 0 and
        // would otherwise look like more leading zeros.
        while (reader->byteIndex < reader->length && reader->length - reader->byteIndex >= 3 &&
               ZelH264BitReaderPeek24(reader) == 0)
            Skip(reader, 8);
        if (!ZelH264BitReaderHasBytes(reader, 3))
            return ZEL_H264_ERR_INCOMPLETE_NAL;
        if (ZelH264BitReaderPeek24(reader) != 1)
            return ZEL_H264_ERR_INVALID_NAL_BYTE;
        Skip(reader, 24);
    }
    if (ZelH264BitReaderAtEnd(reader))
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    ZelUint32 byte = ZelH264BitReaderReadBits(reader, 8);
    if (byte & 0x80)
        return ZEL_H264_ERR_INVALID_NAL_BYTE;
    *nalRefIdc = (ZelUint8)((byte >> 5) & 3);
    *nalUnitType = (ZelUint8)(byte & 0x1F);
    return ZEL_H264_OK;
}

static inline void ResetOutput(ZelH264BitReader *output)
{
    // Keeps data and capacity, which describe the caller's buffer; just the content, the position
    // and the emulation state restart.
    output->length = 0;
    output->bitPosition = output->byteIndex = output->bitInByte = 0;
    output->zeroRun = output->scannedUpTo = 0;
}

// The copy goes run by run: two zero bytes in a row are looked for sixteen
// bytes at a time (eight without SSE2: a zero byte), then two at a time (a
// pattern 00 00 0x has a zero at every step of two),
// and the bytes before a 00 00 0x triple are copied in one block.
ZelUint32 ZelH264NalExtractRbsp(ZelH264BitReader *reader, ZelH264BitReader *output, ZelBool *moreNalUnits)
{
    ResetOutput(output);
    *moreNalUnits = ZEL_FALSE;
    // The runs are copied with memcpy, so the reader's and the output's buffers must not overlap.
    // After any error from here on output has length 0, although some bytes may already have been
    // written to its buffer.
    const ZelUint8 *src = reader->data;
    ZelUint32 end = reader->length;
    ZelUint32 pos = reader->byteIndex < end ? reader->byteIndex : end;
    ZelUint8 *dst = output->data;
    ZelUint32 room = output->capacity;
    ZelUint32 out = 0;
    ZelUint32 runStart = pos;
    ZelUint32 i = pos;
    ZelBool stopped = ZEL_FALSE;
    while (i + 2 < end)
    {
#if defined(__SSE2__)
        // Sixteen bytes at a time while no two neighbouring bytes are both
        // zero; a pair starting at the last byte is seen by the next step,
        // hence the step of fifteen. Coded slice data has a zero byte in
        // most blocks of sixteen but seldom two in a row.
        while ((ZelUint64)i + 18 <= end)
        {
            __m128i block = _mm_loadu_si128((const __m128i *)(src + i));
            unsigned zero = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()));
            // Bit b is set when bytes b and b + 1 are both zero. Zeros at bytes 4 and 5 give 0x30
            // & 0x18 = 0x10, so i moves on by 4.
            unsigned pairs = zero & (zero >> 1);
            if (pairs != 0)
            {
                i += (ZelUint32)__builtin_ctz(pairs);
                break;
            }
            i += 15;
        }
#else
        // Eight bytes at a time while none of them is zero: no 00 00 0x
        // triple can start in a word without a zero byte.
        while ((ZelUint64)i + 10 <= end)
        {
            ZelUint64 word;
            memcpy(&word, src + i, sizeof word);
            // The classic test for a zero byte in a word. On a hit i stays at the start of the
            // word and the steps below find the exact place.
            if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0)
                break;
            i += 8;
        }
#endif
        // The eight-byte loop can end with exactly two bytes left, too few for the three-byte look
        // below.
        if (i + 2 >= end)
            break;
        // With a nonzero second byte, no triple can start at i or i + 1.
        if (src[i + 1] != 0)
        {
            i += 2;
            continue;
        }
        if (src[i] != 0)
        {
            i++;
            continue;
        }
        // src[i] and src[i + 1] are zero.
        ZelUint32 third = src[i + 2];
        if (third > 3)
        {
            i += 3;
            continue;
        }
        // The reader is left on the offending 00 00 02 triple.
        if (third == 2)
        {
            ZelH264BitReaderSetPosition(reader, i * 8);
            return ZEL_H264_ERR_INVALID_NAL_BYTE;
        }
        if (third == 0)
        {
            // 00 00 00: the first zero is plain data (a start code may follow).
            i++;
            continue;
        }
        // A start code ends the run before its zeros, while 00 00 03 keeps its two zeros and drops
        // the 03. For 25 00 00 03 01, i is 1, three bytes are copied, the next run starts at index
        // 4 and the output becomes 25 00 00 01.
        ZelUint32 count = (third == 1 ? i : i + 2) - runStart;
        if (count > room - out)
            return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
        memcpy(dst + out, src + runStart, count);
        out += count;
        if (third == 1)
        {
            stopped = ZEL_TRUE;
            break;
        }
        i += 3;
        runStart = i;
    }
    ZelUint32 stop = stopped ? i : end;
    if (!stopped)
    {
        ZelUint32 count = end - runStart;
        if (count > room - out)
            return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
        memcpy(dst + out, src + runStart, count);
        out += count;
    }
    // The start code takes three bytes, so more than four means a header byte and at least one
    // byte behind it.
    if (stopped && end - stop > 4)
        *moreNalUnits = ZEL_TRUE;
    // Left on the 00 00 01 itself, the reader can go straight into the next Annex B parse.
    ZelH264BitReaderSetPosition(reader, stop * 8);
    // Also removes the extra zero of a four-byte start code, which the loop above copied as plain
    // data.
    while (out > 0 && dst[out - 1] == 0)
        out--;
    output->length = out;
    return out == 0 ? ZEL_H264_ERR_INCOMPLETE_NAL : ZEL_H264_OK;
}

ZelUint32 ZelH264NalParse(ZelH264BitReader *reader, ZelH264BitReader *output, ZelUint8 *nalRefIdc,
                          ZelUint8 *nalUnitType, ZelBool *moreNalUnits, ZelBool annexB)
{
    ZelUint32 result = ZelH264NalParseHeader(reader, nalRefIdc, nalUnitType, annexB);
    if (result != ZEL_H264_OK)
        return result;
    // Extraction would report an empty payload as an incomplete unit, but units such as end of
    // sequence consist of the header alone, so they are accepted here.
    if (ZelH264BitReaderAtEnd(reader))
    {
        ResetOutput(output);
        *moreNalUnits = ZEL_FALSE;
        return ZEL_H264_OK;
    }
    return ZelH264NalExtractRbsp(reader, output, moreNalUnits);
}

ZelUint32 ZelH264NalParseToDataBuffer(const ZelDataBuffer *input, ZelDataBuffer *output, ZelUint8 *nalRefIdc,
                                      ZelUint8 *nalUnitType, ZelBool *moreNalUnits, ZelBool annexB)
{
    ZelUint32 inLength = ZelDataBufferGetLength(input);
    ZelUint32 outCapacity = ZelDataBufferGetCapacity(output);
    if (inLength > ZEL_H264_MAX_NAL_BYTES || ZelDataBufferGetLength(output) > ZEL_H264_MAX_NAL_BYTES)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelH264BitReader in;
    // The const is cast away because the reader struct holds a mutable pointer; parsing does not
    // write through it.
    ZelH264BitReaderConstruct(&in, (ZelUint8 *)ZelDataBufferGetDataConst(input), inLength);
    ZelH264BitReader out;
    ZelH264BitReaderConstruct(&out, ZelDataBufferGetData(output), outCapacity);
    ZelUint32 result = ZelH264NalParse(&in, &out, nalRefIdc, nalUnitType, moreNalUnits, annexB);
    if (result != ZEL_H264_OK)
        return result;
    // Here a header-only unit is an error, unlike in ZelH264NalParse. The output buffer's length
    // and bit position change on success only.
    if (out.length == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    ZelDataBufferSetLength(output, out.length);
    output->bitPos = 8;
    return ZEL_H264_OK;
}

ZelUint32 ZelH264NalClassify(const ZelUint8 *data, ZelUint32 length, ZelBool annexB, ZelBool *isIdr, ZelBool *isSps,
                             ZelBool *isSubsetSps, ZelBool *isPps, ZelUint32 *parameterSetId)
{
    *isIdr = *isSps = *isSubsetSps = *isPps = ZEL_FALSE;
    *parameterSetId = 0;
    if (length > ZEL_H264_MAX_NAL_BYTES)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, (ZelUint8 *)data, length);
    ZelUint8 nri, type;
    ZelUint32 result = ZelH264NalParseHeader(&reader, &nri, &type, annexB);
    if (result != ZEL_H264_OK)
        return result;
    *isIdr = type == 5;
    *isSps = type == 7;
    *isSubsetSps = type == 15;
    *isPps = type == 8;
    if (type == 7 || type == 15)
    {
        ZelUint8 id;
        // The three bytes before seq_parameter_set_id are profile_idc, the constraint flags and
        // level_idc. The kind flags are already set when an id out of range is refused.
        ZelH264BitReaderSkipBits(&reader, 24);
        ZelH264BitReaderReadUe8(&reader, &id);
        if (id >= 32)
            return ZEL_H264_ERR_INVALID_SPS_ID;
        *parameterSetId = id;
    }
    else if (type == 8)
    {
        ZelUint8 id;
        ZelH264BitReaderReadUe8(&reader, &id);
        *parameterSetId = id;
    }
    else if (type == 14 || type == 20)
    {
        // The skipped bit is svc_extension_flag; idr_flag follows it, in the layout
        // ZelH264NalWriteSvcExtension writes.
        ZelH264BitReaderSkipBits(&reader, 1);
        *isIdr = ZelH264BitReaderReadBit(&reader) != 0;
    }
    return ZEL_H264_OK;
}

ZelUint32 ZelH264NalParseSvcExtension(ZelH264BitReader *reader, ZelH264SvcNalHeader *header)
{
    if (!ZelH264BitReaderHasBytes(reader, 2))
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    ZelH264SvcNalHeaderSetExtension(header, ZelH264BitReaderReadBits(reader, 24));
    return ZEL_H264_OK;
}

// Writing ----------------------------------------------------------------------------------

ZelUint32 ZelH264NalWriteStart(ZelH264BitReader *writer, ZelBool annexB)
{
    ZelUint32 bits = annexB ? ZelH264BitWriterPutBits(writer, 1, 32) : 0;
    // Set after the start code, so that its own 00 00 01 is not escaped as payload.
    writer->scannedUpTo = writer->byteIndex;
    writer->zeroRun = 0;
    return bits;
}

ZelUint32 ZelH264NalWriteSvcExtension(ZelH264BitReader *writer, const ZelH264SvcNalHeader *header)
{
    // Each field is masked to its width so that an oversized value cannot spill into its
    // neighbour. With just idrFlag set the word is 0xC00003.
    ZelUint32 word = (1u << 23) | ((ZelUint32)(header->idrFlag & 1) << 22) |
                     ((ZelUint32)(header->priorityId & 0x3F) << 16) |
                     ((ZelUint32)(header->noInterLayerPredFlag & 1) << 15) |
                     ((ZelUint32)(header->dependencyId & 7) << 12) | ((ZelUint32)(header->qualityId & 0xF) << 8) |
                     ((ZelUint32)(header->temporalId & 7) << 5) | ((ZelUint32)(header->useRefBasePicFlag & 1) << 4) |
                     ((ZelUint32)(header->discardableFlag & 1) << 3) | ((ZelUint32)(header->outputFlag & 1) << 2) | 3u;
    return ZelH264BitWriterPutBits(writer, word, 24);
}

ZelUint32 ZelH264NalWritePrefix(ZelH264BitReader *writer, const ZelH264SvcNalHeader *header,
                                ZelUint8 storeRefBasePicFlag, ZelBool annexB)
{
    ZelUint32 bits = ZelH264NalWriteStart(writer, annexB);
    bits += ZelH264BitWriterNalHeader(writer, header->nri, 14);
    bits += ZelH264NalWriteSvcExtension(writer, header);
    if (header->nri != 0)
    {
        bits += ZelH264BitWriterPutBits(writer, storeRefBasePicFlag & 1, 1);
        if ((header->useRefBasePicFlag || storeRefBasePicFlag) && !header->idrFlag)
            bits += ZelH264BitWriterPutBits(writer, 0, 1);  // adaptive_ref_base_pic_marking_mode_flag
        bits += ZelH264BitWriterPutBits(writer, 0, 1);      // additional_prefix_nal_unit_extension_flag
        bits += ZelH264BitWriterTrailingBits(writer);
    }
    // Runs once the unit is complete; bytes inserted here are not part of the returned count.
    ZelH264BitWriterPreventEmulation(writer);
    return bits;
}
