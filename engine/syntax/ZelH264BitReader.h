// ZelH264BitReader: the position state over one byte buffer through which
// the codec reads RBSP data and the encoder's bit writer writes it. The
// record does not own its buffer; the reading and writing operations live
// with the NAL unit and bit writer code. One thread at a time.
#ifndef ZEL_H264_BIT_READER_H
#define ZEL_H264_BIT_READER_H

#include "ZelTypes.h"

typedef struct ZelH264BitReader
{
    ZelUint8 *data;         // first byte of the buffer; not owned
    ZelUint32 capacity;     // bytes in the buffer
    ZelUint32 length;       // valid bytes: the capacity at construction, 0 after a reset
    ZelUint32 bitPosition;  // bits consumed (or written) from data
    ZelUint32 byteIndex;    // byte holding the next bit
    ZelUint32 bitInByte;    // next bit within that byte, 0 = most significant
    // Emulation prevention: zero bytes seen in a row, the last byte seen, and
    // the byte up to which the writer's bytes have been processed.
    ZelUint32 zeroRun;
    ZelUint8 lastByte;
    ZelUint32 scannedUpTo;
} ZelH264BitReader;

// Over capacity bytes at data: length = capacity, every position field 0.
void ZelH264BitReaderConstruct(ZelH264BitReader *reader, ZelUint8 *data, ZelUint32 capacity);
// Length and every position field back to 0; data and capacity stay.
void ZelH264BitReaderDestruct(ZelH264BitReader *reader);

#endif  // ZEL_H264_BIT_READER_H
