// The RBSP bit writer: packs syntax elements most significant bit first into
// a caller-owned byte buffer, as H.264 clause 7.2 reads them, over the same
// position record that the RBSP readers use. Exp-Golomb codes are composed
// from the basic write, and emulation prevention (clause 7.4.1) runs as a
// separate, incremental pass over the bytes written so far.
//
// The writer never stores past the buffer's capacity: a field that does not
// fit is dropped while the position still advances, so a unit that did not
// fit shows as ZelH264BitWriterOverflowed, which the NAL writers check once
// the unit is complete. A writer belongs to one thread.
#ifndef ZEL_H264_BIT_WRITER_H
#define ZEL_H264_BIT_WRITER_H

#include "ZelH264BitReader.h"
#include "ZelTypes.h"

// Every operation returns the number of bits it appended.

// The low n bits of value (n 1..32), most significant first.
ZelUint32 ZelH264BitWriterPutBits(ZelH264BitReader *writer, ZelUint32 value, ZelUint32 n);
// The low n bits of value (n 1..64), most significant first: away from the
// buffer's end in one store of nine bytes.
ZelUint32 ZelH264BitWriterPutBits64(ZelH264BitReader *writer, ZelUint64 value, ZelUint32 n);
// The low n bits of value inside the current byte (n ≤ 8 − bit in byte).
ZelUint32 ZelH264BitWriterPutBitsInByte(ZelH264BitReader *writer, ZelUint32 value, ZelUint32 n);
// Ones or zeros up to the next multiple of unit bits (1..32); 0 when aligned.
ZelUint32 ZelH264BitWriterAlign(ZelH264BitReader *writer, ZelUint32 unit, ZelBool ones);
// rbsp_trailing_bits(): a 1 bit, then zeros to the byte boundary (1 to 8).
ZelUint32 ZelH264BitWriterTrailingBits(ZelH264BitReader *writer);
// forbidden_zero_bit 0, nal_ref_idc (2 bits), nal_unit_type (5 bits): 8.
ZelUint32 ZelH264BitWriterNalHeader(ZelH264BitReader *writer, ZelUint32 nalRefIdc, ZelUint32 nalUnitType);

// ue(v), se(v) and te(v) of clause 9.1.
ZelUint32 ZelH264BitWriterWriteUe8(ZelH264BitReader *writer, ZelUint8 value);
ZelUint32 ZelH264BitWriterWriteUe(ZelH264BitReader *writer, ZelUint16 value);
ZelUint32 ZelH264BitWriterWriteUe32(ZelH264BitReader *writer, ZelUint32 value);
ZelUint32 ZelH264BitWriterWriteSe8(ZelH264BitReader *writer, ZelInt8 value);
ZelUint32 ZelH264BitWriterWriteSe(ZelH264BitReader *writer, ZelInt16 value);
// ue(v) when range is above 1, else the single bit 1 − (value & 1).
ZelUint32 ZelH264BitWriterWriteTe(ZelH264BitReader *writer, ZelUint32 range, ZelUint32 value);
// Length in bits of the ue(v) code of value: 2·floor(log2(value + 1)) + 1.
ZelUint32 ZelH264UeCodeLength(ZelUint32 value);
// The name the macroblock entropy coders know it by, for 8-bit values.
static inline ZelUint32 ZelH264UeLength8(ZelUint8 value)
{
    return ZelH264UeCodeLength(value);
}

// Inserts emulation_prevention_three_byte wherever two zero bytes are
// followed by a byte of 0x03 or less, over the bytes completed since the
// last call (the byte being filled waits for the next call). Returns the
// number of bytes inserted. A caller that wrote a start code sets
// scannedUpTo to 4 before the first call.
ZelUint32 ZelH264BitWriterPreventEmulation(ZelH264BitReader *writer);

// True once anything written did not fit in the buffer's capacity.
static inline ZelBool ZelH264BitWriterOverflowed(const ZelH264BitReader *writer)
{
    return (ZelUint64)writer->bitPosition > (ZelUint64)writer->capacity * 8;
}

// Bytes the writer has completed or started (the partial byte counts).
static inline ZelUint32 ZelH264BitWriterBytes(const ZelH264BitReader *writer)
{
    return writer->byteIndex + (writer->bitInByte ? 1u : 0u);
}

#endif  // ZEL_H264_BIT_WRITER_H
