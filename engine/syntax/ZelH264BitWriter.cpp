#include "ZelH264BitWriter.h"

#include <assert.h>
#include <string.h>

// Low k bits, k = 0..7.
static const ZelUint8 kLowMask[8] = {0, 1, 3, 7, 15, 31, 63, 127};

static inline void Advance(ZelH264BitReader *writer, ZelUint32 bits)
{
    writer->bitPosition += bits;
    writer->byteIndex = writer->bitPosition >> 3;
    writer->bitInByte = writer->bitPosition & 7;
}

// The k bits already written into the byte at the position (0 past the end).
static inline ZelUint32 KeptBits(const ZelH264BitReader *writer)
{
    ZelUint32 k = writer->bitInByte;
    if (k == 0 || writer->byteIndex >= writer->capacity)
        return 0;
    return writer->data[writer->byteIndex] & (ZelUint32)(0xFF << (8 - k)) & 0xFF;
}

static inline void StoreByte(ZelH264BitReader *writer, ZelUint32 index, ZelUint32 value)
{
    if (index < writer->capacity)
        writer->data[index] = (ZelUint8)value;
}

// The field is left-aligned in a 32-bit word and stored as five bytes from
// the current one: the first keeps the bits already in it, the fifth takes
// the k bits that shifted out of the word. Near the end of the buffer the
// same bytes are stored one by one, those past the capacity dropped.
ZelUint32 ZelH264BitWriterPutBits(ZelH264BitReader *writer, ZelUint32 value, ZelUint32 n)
{
    assert(n >= 1 && n <= 32);
    ZelUint32 k = writer->bitInByte;
    ZelUint32 p = writer->byteIndex;
    ZelUint32 v = value << (32 - n);
    ZelUint32 spill = v & kLowMask[k];
    ZelUint32 w = v >> k;
    ZelUint32 first = KeptBits(writer) | (w >> 24);
    ZelUint32 last = (spill << (8 - k)) & 0xFF;
    if ((ZelUint64)p + 5 <= writer->capacity)
    {
        ZelUint8 *out = writer->data + p;
        out[0] = (ZelUint8)first;
        out[1] = (ZelUint8)(w >> 16);
        out[2] = (ZelUint8)(w >> 8);
        out[3] = (ZelUint8)w;
        out[4] = (ZelUint8)last;
    }
    else
    {
        StoreByte(writer, p, first);
        StoreByte(writer, p + 1, (w >> 16) & 0xFF);
        StoreByte(writer, p + 2, (w >> 8) & 0xFF);
        StoreByte(writer, p + 3, w & 0xFF);
        StoreByte(writer, p + 4, last);
    }
    Advance(writer, n);
    return n;
}

ZelUint32 ZelH264BitWriterPutBitsInByte(ZelH264BitReader *writer, ZelUint32 value, ZelUint32 n)
{
    ZelUint32 k = writer->bitInByte;
    assert(n >= 1 && n <= 8 - k);
    StoreByte(writer, writer->byteIndex, KeptBits(writer) | ((((value << (8 - n)) & 0xFF) >> k)));
    Advance(writer, n);
    return n;
}

// The field is left-aligned in a 64-bit word and stored as nine bytes from
// the current one, as the 32-bit form stores five. Near the end of the
// buffer it goes as fields of at most 32 bits, which drop what is past the
// capacity.
ZelUint32 ZelH264BitWriterPutBits64(ZelH264BitReader *writer, ZelUint64 value, ZelUint32 n)
{
    assert(n >= 1 && n <= 64);
    const ZelUint32 p = writer->byteIndex;
    if ((ZelUint64)p + 9 > writer->capacity)
    {
        ZelUint32 written = 0;
        for (ZelUint32 left = n; left > 0;)
        {
            const ZelUint32 part = left > 32 ? left - 32 > 32 ? 32 : left - 32 : left;
            written += ZelH264BitWriterPutBits(writer, (ZelUint32)(value >> (left - part)), part);
            left -= part;
        }
        return written;
    }
    const ZelUint32 k = writer->bitInByte;
    const ZelUint64 v = value << (64 - n);
    const ZelUint64 w = (v >> k) | ((ZelUint64)KeptBits(writer) << 56);
    ZelUint8 *out = writer->data + p;
    for (ZelUint32 i = 0; i < 8; i++)
        out[i] = (ZelUint8)(w >> (56 - 8 * i));
    out[8] = (ZelUint8)(v << (8 - k));
    Advance(writer, n);
    return n;
}

ZelUint32 ZelH264BitWriterAlign(ZelH264BitReader *writer, ZelUint32 unit, ZelBool ones)
{
    assert(unit >= 1 && unit <= 32);
    ZelUint32 r = unit - writer->bitPosition % unit;
    if (r >= unit)
        return 0;
    return ZelH264BitWriterPutBits(writer, ones ? 0xFFFFFFFFu : 0u, r);
}

ZelUint32 ZelH264BitWriterTrailingBits(ZelH264BitReader *writer)
{
    StoreByte(writer, writer->byteIndex, KeptBits(writer) | (0x80u >> writer->bitInByte));
    Advance(writer, 1);
    if (writer->bitInByte == 0)
        return 1;
    return 1 + ZelH264BitWriterPutBits(writer, 0, 8 - writer->bitInByte);
}

ZelUint32 ZelH264BitWriterNalHeader(ZelH264BitReader *writer, ZelUint32 nalRefIdc, ZelUint32 nalUnitType)
{
    StoreByte(writer, writer->byteIndex, KeptBits(writer));
    Advance(writer, 1);
    ZelH264BitWriterPutBits(writer, nalRefIdc & 0xFF, 2);
    ZelH264BitWriterPutBits(writer, nalUnitType & 0xFF, 5);
    return 8;
}

static inline ZelUint32 FloorLog2(ZelUint64 v)
{
    return 63u - (ZelUint32)__builtin_clzll(v);
}

ZelUint32 ZelH264UeCodeLength(ZelUint32 value)
{
    return 2 * FloorLog2((ZelUint64)value + 1) + 1;
}

ZelUint32 ZelH264BitWriterWriteUe32(ZelH264BitReader *writer, ZelUint32 value)
{
    ZelUint64 code = (ZelUint64)value + 1;
    ZelUint32 z = FloorLog2(code);
    // z zero bits and then code in z + 1 bits: one field of 2z + 1 bits,
    // whose first zero goes apart when it passes 64 (only for 0xFFFFFFFF).
    const ZelUint32 n = 2 * z + 1;
    if (n > 64)
        return ZelH264BitWriterPutBits(writer, 0, n - 64) + ZelH264BitWriterPutBits64(writer, code, 64);
    return ZelH264BitWriterPutBits64(writer, code, n);
}

ZelUint32 ZelH264BitWriterWriteUe8(ZelH264BitReader *writer, ZelUint8 value)
{
    return ZelH264BitWriterWriteUe32(writer, value);
}

ZelUint32 ZelH264BitWriterWriteUe(ZelH264BitReader *writer, ZelUint16 value)
{
    return ZelH264BitWriterWriteUe32(writer, value);
}

static ZelUint32 WriteSe32(ZelH264BitReader *writer, ZelInt32 k)
{
    if (k == 0)
        return ZelH264BitWriterPutBits(writer, 1, 1);
    ZelUint32 code = k > 0 ? 2 * (ZelUint32)k - 1 : 2 * (ZelUint32)(-(ZelInt64)k);
    return ZelH264BitWriterWriteUe32(writer, code);
}

ZelUint32 ZelH264BitWriterWriteSe8(ZelH264BitReader *writer, ZelInt8 value)
{
    return WriteSe32(writer, value);
}

ZelUint32 ZelH264BitWriterWriteSe(ZelH264BitReader *writer, ZelInt16 value)
{
    return WriteSe32(writer, value);
}

ZelUint32 ZelH264BitWriterWriteTe(ZelH264BitReader *writer, ZelUint32 range, ZelUint32 value)
{
    if (range > 1)
        return ZelH264BitWriterWriteUe32(writer, value);
    return ZelH264BitWriterPutBits(writer, 1 - (value & 1), 1);
}

// After an inserted 0x03 the moved byte is examined again as a fresh byte
// with the zero run restarted, so six zero bytes become
// 00 00 03 00 00 03 00 00.
ZelUint32 ZelH264BitWriterPreventEmulation(ZelH264BitReader *writer)
{
    ZelUint32 inserted = 0;
    ZelUint32 i = writer->scannedUpTo;
    while (i < writer->byteIndex && i < writer->capacity)
    {
        ZelUint32 b = writer->data[i];
        if (writer->zeroRun == 2 && b <= 3)
        {
            // The written bytes from i on, the partial byte included, move up
            // by one; a byte pushed past the capacity is lost, and the
            // advanced position then shows the overflow.
            ZelUint32 end = writer->byteIndex + (writer->bitInByte ? 1u : 0u);
            if (end > writer->capacity - 1)
                end = writer->capacity - 1;
            if (end > i)
                memmove(writer->data + i + 1, writer->data + i, end - i);
            writer->data[i] = 3;
            Advance(writer, 8);
            writer->zeroRun = 0;
            inserted++;
            i++;
            continue;
        }
        if (writer->zeroRun == 2)
            writer->zeroRun = 0;
        else
            writer->zeroRun = b ? 0 : writer->zeroRun + 1;
        i++;
    }
    writer->scannedUpTo = writer->byteIndex;
    return inserted;
}
