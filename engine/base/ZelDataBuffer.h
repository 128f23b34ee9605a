// ZelDataBuffer: a view (block, data, length, bit position) onto a shared,
// reference-counted byte block, with most-significant-bit-first writers and
// readers for packing protocol headers.
//
// Copies share the block and start at bit position 0; bytes are copied only
// by construction with initial bytes, make-unique and reserve. The bytes of a
// shared block are read-only: a writer first makes its view unique or
// reserves. Views of one block may live on different threads (only the
// reference count is shared, and it changes atomically); one view must not be
// used by two threads at once. A block goes back to the allocator it came
// from when its last view is destructed.
#ifndef ZEL_DATA_BUFFER_H
#define ZEL_DATA_BUFFER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// The shared block: header, then capacity bytes, then 8 spare bytes that
// make the bit writers' and the wide peeks' extra byte safe at the end.
typedef struct ZelDataBufferImpl
{
    ZelInt32 refCount;  // changed only atomically
    ZelUint32 capacity;
    ZelAllocator *allocator;
} ZelDataBufferImpl;

#define ZEL_DATA_BUFFER_SPARE_BYTES 8u

typedef struct ZelDataBuffer
{
    ZelDataBufferImpl *block;  // null for an empty buffer
    ZelUint8 *data;            // first byte of this view, inside the block
    ZelUint32 length;          // bytes in use from data
    ZelUint32 bitPos;          // bit cursor from data
} ZelDataBuffer;

// Block operations (internal to the buffer, exposed for its tests).
ZelDataBufferImpl *ZelDataBufferImplCreate(ZelUint32 capacity, ZelAllocator *allocator);
void ZelDataBufferImplDestroy(ZelDataBufferImpl *block);
void ZelDataBufferImplIncrementRefCount_(ZelDataBufferImpl *block);
void ZelDataBufferImplDecrementRefCount_(ZelDataBufferImpl *block);

// Capacity 0 gives an empty buffer without a block; otherwise a new block
// with length and bit position 0. Null when the block cannot be allocated.
ZelDataBuffer *ZelDataBufferConstruct(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator);
// The same, then copies capacity bytes and sets the length to the capacity.
ZelDataBuffer *ZelDataBufferConstructWithBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 capacity,
                                               ZelAllocator *allocator);
// Shares source's block; bit position 0. Cannot fail.
ZelDataBuffer *ZelDataBufferConstructCopy(ZelDataBuffer *buffer, const ZelDataBuffer *source);
// Shares source's block, releasing the previous one; bit position 0.
ZelDataBuffer *ZelDataBufferAssign(ZelDataBuffer *buffer, const ZelDataBuffer *source);
// Releases the block reference; the buffer is left empty.
void ZelDataBufferDestruct(ZelDataBuffer *buffer);

ZelUint8 *ZelDataBufferGetData(ZelDataBuffer *buffer);
const ZelUint8 *ZelDataBufferGetDataConst(const ZelDataBuffer *buffer);
ZelUint32 ZelDataBufferGetLength(const ZelDataBuffer *buffer);
// Bytes from the data pointer to the end of the block (0 without a block).
ZelUint32 ZelDataBufferGetCapacity(const ZelDataBuffer *buffer);
// capacity x 8 - bit position.
ZelUint64 ZelDataBufferGetRemainingWritableBitCount(const ZelDataBuffer *buffer);
// length x 8 - bit position (0 when the cursor is past the length).
ZelUint64 ZelDataBufferGetRemainingReadableBitCount(const ZelDataBuffer *buffer);
// False when length exceeds the capacity.
ZelBool ZelDataBufferSetLength(ZelDataBuffer *buffer, ZelUint32 length);
// True without a block or when this is the block's only view.
ZelBool ZelDataBufferIsUnique(const ZelDataBuffer *buffer);
// Gives a shared view a block of its own with the same bytes; false when the
// block cannot be allocated (the view is unchanged).
ZelBool ZelDataBufferMakeUnique(ZelDataBuffer *buffer);
// Ensures a block of its own of at least capacity bytes, keeping the bytes in
// use; a shared view always gets a new block. False when it cannot allocate.
ZelBool ZelDataBufferReserve(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator);
// The same, but a new block starts empty (length and bit position 0).
ZelBool ZelDataBufferReserveNoCopy(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator);
// The name the web-proxy response reader uses for ZelDataBufferReserve.
static inline ZelBool ZelDataBufferEnsureExclusiveCapacity(ZelDataBuffer *buffer, ZelUint32 capacity,
                                                           ZelAllocator *allocator)
{
    return ZelDataBufferReserve(buffer, capacity, allocator);
}

ZelBool ZelDataBufferEqual(const ZelDataBuffer *a, const ZelDataBuffer *b);
ZelBool ZelDataBufferLess(const ZelDataBuffer *a, const ZelDataBuffer *b);

// Write the low n bits of value at the bit position, most significant first,
// and advance; the rest of the last byte and the byte after it become 0; the
// length becomes the bytes touched by the cursor. The bits must fit the
// remaining writable bits (an assertion).
void ZelDataBufferWriteBits8(ZelDataBuffer *buffer, ZelUint8 value, ZelUint32 n);
void ZelDataBufferWriteBits16(ZelDataBuffer *buffer, ZelUint16 value, ZelUint32 n);
void ZelDataBufferWriteBits32(ZelDataBuffer *buffer, ZelUint32 value, ZelUint32 n);
void ZelDataBufferWriteBits64(ZelDataBuffer *buffer, ZelUint64 value, ZelUint32 n);
// Copy bytes at the bit position (a byte boundary) and advance position and
// length. The bytes must fit the remaining capacity (an assertion); the
// writers also assert the alignment, append relies on its callers for it.
void ZelDataBufferWriteBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 count);
void ZelDataBufferAppendBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 count);
void ZelDataBufferWriteBuffer(ZelDataBuffer *buffer, const ZelDataBuffer *source);

// The 8, 16, 32 or 64 bits that start at bitOffset from the data pointer,
// most significant first; nothing moves. They must lie inside the capacity.
ZelUint8 ZelDataBufferPeekBits8(const ZelDataBuffer *buffer, ZelUint64 bitOffset);
ZelUint16 ZelDataBufferPeekBits16(const ZelDataBuffer *buffer, ZelUint64 bitOffset);
ZelUint32 ZelDataBufferPeekBits32(const ZelDataBuffer *buffer, ZelUint64 bitOffset);
ZelUint64 ZelDataBufferPeekBits64(const ZelDataBuffer *buffer, ZelUint64 bitOffset);
// Reads n (at most 16) bits at the bit position and advances it.
ZelUint16 ZelDataBufferReadBits(ZelDataBuffer *buffer, ZelUint32 n);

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

ZEL_VECTOR_DECLARE(ZelDataBuffer)
ZEL_VECTOR_DECLARE_EQUAL(ZelDataBuffer)
ZEL_VECTOR_DECLARE_LESS(ZelDataBuffer)

#endif  // ZEL_DATA_BUFFER_H
