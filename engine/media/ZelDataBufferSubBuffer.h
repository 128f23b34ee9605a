// Data-buffer sub-views: a view that shares another view's block and covers a
// range of it, without copying a byte.
//
// These belong beside the other view operations in ZelDataBuffer; they carry
// the same names and contracts, so moving them there is a cut and paste.
#ifndef ZEL_DATA_BUFFER_SUB_BUFFER_H
#define ZEL_DATA_BUFFER_SUB_BUFFER_H

#include "ZelDataBuffer.h"

// Makes view share source's block and cover length bytes from offset bytes
// into source's data, bit position 0; view's earlier block reference is
// released. Null (view unchanged) when the range runs past the end of the
// block. The view must be constructed (an empty buffer will do).
ZelDataBuffer *ZelDataBufferAssignSubBuffer(ZelDataBuffer *view, const ZelDataBuffer *source, ZelUint32 offset,
                                            ZelUint32 length);

// Makes view cover the next length bytes at reader's bit position, sharing
// its block, and advances reader by length bytes. Null (view and reader
// unchanged) when the position is not on a byte boundary or fewer than length
// bytes of reader's length remain. The view must be constructed.
ZelDataBuffer *ZelDataBufferReadSubBuffer(ZelDataBuffer *view, ZelDataBuffer *reader, ZelUint32 length);

#endif  // ZEL_DATA_BUFFER_SUB_BUFFER_H
