// Bit writing. A write of n bits at bit position p works on the byte p / 8
// and the byte after it: the bits of the first byte before p stay, the value
// follows most significant bit first, and everything after it in those bytes
// becomes 0. The following byte is written even when nothing spills into it,
// which is why every block carries spare bytes past its capacity. Writers of
// more than 8 bits write 8-bit pieces one after the other, so they leave the
// bytes after the last written bit exactly as the 8-bit writer does.
#include "ZelDataBuffer.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelContainerOps.h"
#include "ZelVectorImpl.h"

// Sizes are 32-bit everywhere in the engine; a bit count of a whole block
// must still fit one.
#ifndef ZEL_SIZE_T_MAX
#define ZEL_SIZE_T_MAX UINT32_MAX
#endif

static ZelUint32 ZelDataBufferImplAllocationSize(ZelUint32 capacity)
{
    return (ZelUint32)sizeof(ZelDataBufferImpl) + capacity + ZEL_DATA_BUFFER_SPARE_BYTES;
}

static ZelUint8 *ZelDataBufferImplBytes(ZelDataBufferImpl *block)
{
    return (ZelUint8 *)(block + 1);
}

ZelDataBufferImpl *ZelDataBufferImplCreate(ZelUint32 capacity, ZelAllocator *allocator)
{
    ZEL_ASSERT(capacity < (ZEL_SIZE_T_MAX / 8));
    ZelUint32 size = ZelDataBufferImplAllocationSize(capacity);
    if (size > ZelAllocatorGetMaxSize(allocator))
        return nullptr;
    ZelDataBufferImpl *block = (ZelDataBufferImpl *)ZelAllocatorAllocate(allocator, size);
    if (block == nullptr)
        return nullptr;
    block->refCount = 1;
    block->capacity = capacity;
    block->allocator = allocator;
    return block;
}

void ZelDataBufferImplDestroy(ZelDataBufferImpl *block)
{
    ZelAllocatorDeallocate(block->allocator, block, ZelDataBufferImplAllocationSize(block->capacity));
}

void ZelDataBufferImplIncrementRefCount_(ZelDataBufferImpl *block)
{
    ZelInt32 newVal = __atomic_add_fetch(&block->refCount, 1, __ATOMIC_RELAXED);
    ZEL_ASSERT(newVal > 1);
}

void ZelDataBufferImplDecrementRefCount_(ZelDataBufferImpl *block)
{
    ZelInt32 newVal = __atomic_sub_fetch(&block->refCount, 1, __ATOMIC_ACQ_REL);
    ZEL_ASSERT(newVal >= 0);
    if (newVal == 0)
        ZelDataBufferImplDestroy(block);
}

static void ZelDataBufferRelease(ZelDataBuffer *buffer)
{
    if (buffer->block != nullptr)
        ZelDataBufferImplDecrementRefCount_(buffer->block);
    buffer->block = nullptr;
    buffer->data = nullptr;
}

ZelDataBuffer *ZelDataBufferConstruct(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator)
{
    ZEL_ASSERT(capacity < (ZEL_SIZE_T_MAX / 8));
    buffer->block = nullptr;
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->bitPos = 0;
    if (capacity == 0)
        return buffer;
    buffer->block = ZelDataBufferImplCreate(capacity, allocator);
    if (buffer->block == nullptr)
        return nullptr;
    buffer->data = ZelDataBufferImplBytes(buffer->block);
    return buffer;
}

ZelDataBuffer *ZelDataBufferConstructWithBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 capacity,
                                               ZelAllocator *allocator)
{
    if (ZelDataBufferConstruct(buffer, capacity, allocator) == nullptr)
        return nullptr;
    if (capacity > 0)
        memcpy(buffer->data, bytes, capacity);
    buffer->length = capacity;
    return buffer;
}

ZelDataBuffer *ZelDataBufferConstructCopy(ZelDataBuffer *buffer, const ZelDataBuffer *source)
{
    if (source->block != nullptr)
        ZelDataBufferImplIncrementRefCount_(source->block);
    buffer->block = source->block;
    buffer->data = source->data;
    buffer->length = source->length;
    buffer->bitPos = 0;
    return buffer;
}

ZelDataBuffer *ZelDataBufferAssign(ZelDataBuffer *buffer, const ZelDataBuffer *source)
{
    if (buffer->block != source->block)
    {
        if (source->block != nullptr)
            ZelDataBufferImplIncrementRefCount_(source->block);
        if (buffer->block != nullptr)
            ZelDataBufferImplDecrementRefCount_(buffer->block);
        buffer->block = source->block;
    }
    buffer->data = source->data;
    buffer->length = source->length;
    buffer->bitPos = 0;
    return buffer;
}

void ZelDataBufferDestruct(ZelDataBuffer *buffer)
{
    ZelDataBufferRelease(buffer);
    buffer->length = 0;
    buffer->bitPos = 0;
}

ZelUint8 *ZelDataBufferGetData(ZelDataBuffer *buffer)
{
    return buffer->data;
}

const ZelUint8 *ZelDataBufferGetDataConst(const ZelDataBuffer *buffer)
{
    return buffer->data;
}

ZelUint32 ZelDataBufferGetLength(const ZelDataBuffer *buffer)
{
    return buffer->length;
}

ZelUint32 ZelDataBufferGetCapacity(const ZelDataBuffer *buffer)
{
    if (buffer->block == nullptr)
        return 0;
    return buffer->block->capacity - (ZelUint32)(buffer->data - ZelDataBufferImplBytes(buffer->block));
}

ZelUint64 ZelDataBufferGetRemainingWritableBitCount(const ZelDataBuffer *buffer)
{
    ZelUint64 bits = (ZelUint64)ZelDataBufferGetCapacity(buffer) * 8;
    return bits > buffer->bitPos ? bits - buffer->bitPos : 0;
}

ZelUint64 ZelDataBufferGetRemainingReadableBitCount(const ZelDataBuffer *buffer)
{
    ZelUint64 bits = (ZelUint64)buffer->length * 8;
    return bits > buffer->bitPos ? bits - buffer->bitPos : 0;
}

ZelBool ZelDataBufferSetLength(ZelDataBuffer *buffer, ZelUint32 length)
{
    if (length > ZelDataBufferGetCapacity(buffer))
        return ZEL_FALSE;
    buffer->length = length;
    return ZEL_TRUE;
}

ZelBool ZelDataBufferIsUnique(const ZelDataBuffer *buffer)
{
    return buffer->block == nullptr || __atomic_load_n(&buffer->block->refCount, __ATOMIC_ACQUIRE) == 1;
}

ZelBool ZelDataBufferMakeUnique(ZelDataBuffer *buffer)
{
    if (ZelDataBufferIsUnique(buffer))
        return ZEL_TRUE;
    ZelUint32 capacity = ZelDataBufferGetCapacity(buffer);
    ZelDataBufferImpl *block = ZelDataBufferImplCreate(capacity, buffer->block->allocator);
    if (block == nullptr)
        return ZEL_FALSE;
    memcpy(ZelDataBufferImplBytes(block), buffer->data, capacity);
    ZelDataBufferImplDecrementRefCount_(buffer->block);
    buffer->block = block;
    buffer->data = ZelDataBufferImplBytes(block);
    return ZEL_TRUE;
}

// A shared view asking for less than it holds keeps what fits: the new block
// is never overrun, and the cursor stays inside it.
static ZelBool ZelDataBufferReserveImpl(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator,
                                        ZelBool keepBytes)
{
    if (ZelDataBufferIsUnique(buffer) && ZelDataBufferGetCapacity(buffer) >= capacity)
        return ZEL_TRUE;
    ZelDataBuffer fresh;
    if (ZelDataBufferConstruct(&fresh, capacity, allocator) == nullptr)
        return ZEL_FALSE;
    if (keepBytes)
    {
        ZelUint32 length = buffer->length < capacity ? buffer->length : capacity;
        if (length > 0)
            memcpy(fresh.data, buffer->data, length);
        fresh.length = length;
        fresh.bitPos = (ZelUint64)buffer->bitPos <= (ZelUint64)capacity * 8 ? buffer->bitPos : capacity * 8;
    }
    ZelDataBufferRelease(buffer);
    *buffer = fresh;
    return ZEL_TRUE;
}

ZelBool ZelDataBufferReserve(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator)
{
    return ZelDataBufferReserveImpl(buffer, capacity, allocator, ZEL_TRUE);
}

ZelBool ZelDataBufferReserveNoCopy(ZelDataBuffer *buffer, ZelUint32 capacity, ZelAllocator *allocator)
{
    return ZelDataBufferReserveImpl(buffer, capacity, allocator, ZEL_FALSE);
}

ZelBool ZelDataBufferEqual(const ZelDataBuffer *a, const ZelDataBuffer *b)
{
    if (a->length != b->length)
        return ZEL_FALSE;
    return a->data == b->data || a->length == 0 || memcmp(a->data, b->data, a->length) == 0;
}

ZelBool ZelDataBufferLess(const ZelDataBuffer *a, const ZelDataBuffer *b)
{
    if (a->data != b->data)
    {
        ZelUint32 shorter = a->length < b->length ? a->length : b->length;
        int c = shorter > 0 ? memcmp(a->data, b->data, shorter) : 0;
        if (c != 0)
            return c < 0;
    }
    return a->length < b->length;
}

static void ZelDataBufferWritePiece(ZelDataBuffer *buffer, ZelUint32 value, ZelUint32 n)
{
    ZelUint32 offset = buffer->bitPos % 8;
    ZelUint8 *p = buffer->data + buffer->bitPos / 8;
    ZelUint32 bits = (value & ((1u << n) - 1)) << (16 - offset - n);
    ZelUint32 keep = offset == 0 ? 0 : (0xFFu << (8 - offset)) & 0xFFu;
    p[0] = (ZelUint8)((p[0] & keep) | (bits >> 8));
    p[1] = (ZelUint8)bits;
    buffer->bitPos += n;
    buffer->length = (buffer->bitPos + 7) / 8;
}

static void ZelDataBufferWriteBitsN(ZelDataBuffer *buffer, ZelUint64 value, ZelUint32 n, ZelUint32 nMax)
{
    ZEL_ASSERT(n <= nMax);
    ZEL_ASSERT(ZelDataBufferGetRemainingWritableBitCount(buffer) >= n);
    while (n > 0)
    {
        ZelUint32 piece = n % 8 != 0 ? n % 8 : 8;
        n -= piece;
        ZelDataBufferWritePiece(buffer, (ZelUint32)(value >> n) & 0xFFu, piece);
    }
}

void ZelDataBufferWriteBits8(ZelDataBuffer *buffer, ZelUint8 value, ZelUint32 n)
{
    ZelDataBufferWriteBitsN(buffer, value, n, 8);
}

void ZelDataBufferWriteBits16(ZelDataBuffer *buffer, ZelUint16 value, ZelUint32 n)
{
    ZelDataBufferWriteBitsN(buffer, value, n, 16);
}

void ZelDataBufferWriteBits32(ZelDataBuffer *buffer, ZelUint32 value, ZelUint32 n)
{
    ZelDataBufferWriteBitsN(buffer, value, n, 32);
}

void ZelDataBufferWriteBits64(ZelDataBuffer *buffer, ZelUint64 value, ZelUint32 n)
{
    ZelDataBufferWriteBitsN(buffer, value, n, 64);
}

static void ZelDataBufferCopyIn(ZelDataBuffer *buffer, const void *bytes, ZelUint32 count)
{
    if (count > 0)
        memcpy(buffer->data + buffer->bitPos / 8, bytes, count);
    buffer->bitPos += 8 * count;
    buffer->length += count;
}

void ZelDataBufferWriteBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 count)
{
    ZelUint64 srcBits = (ZelUint64)count * 8;
    ZelDataBuffer *b = buffer;
    ZEL_ASSERT(b->bitPos % 8 == 0);
    ZEL_ASSERT(ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    ZelDataBufferCopyIn(buffer, bytes, count);
}

// The callers size the buffer before appending; the check only turns a
// mistake into an assertion instead of a write past the block.
void ZelDataBufferAppendBytes(ZelDataBuffer *buffer, const void *bytes, ZelUint32 count)
{
    ZelUint64 srcBits = (ZelUint64)count * 8;
    ZelDataBuffer *b = buffer;
    ZEL_ASSERT(ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    ZelDataBufferCopyIn(buffer, bytes, count);
}

void ZelDataBufferWriteBuffer(ZelDataBuffer *buffer, const ZelDataBuffer *source)
{
    ZelUint64 srcBits = (ZelUint64)source->length * 8;
    ZelDataBuffer *b = buffer;
    ZEL_ASSERT(b->bitPos % 8 == 0);
    ZEL_ASSERT(ZelDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    ZelDataBufferCopyIn(buffer, source->data, source->length);
}

// Reads nBits (up to 64) starting at bitOffset. The covering bytes are at
// most nine; they lie within the capacity plus the spare bytes.
static ZelUint64 ZelDataBufferPeek(const ZelDataBuffer *buffer, ZelUint64 bitOffset, ZelUint32 nBits)
{
    ZEL_ASSERT((ZelUint64)ZelDataBufferGetCapacity(buffer) * 8 >= bitOffset + nBits);
    if (nBits == 0)
        return 0;
    const ZelUint8 *p = buffer->data + bitOffset / 8;
    ZelUint32 offset = (ZelUint32)(bitOffset % 8);
    ZelUint32 byteCount = (offset + nBits + 7) / 8;
    unsigned __int128 acc = 0;
    for (ZelUint32 i = 0; i < byteCount; i++)
        acc = (acc << 8) | p[i];
    acc >>= byteCount * 8 - offset - nBits;
    return (ZelUint64)(acc & (nBits == 64 ? ~(ZelUint64)0 : (((ZelUint64)1 << nBits) - 1)));
}

ZelUint8 ZelDataBufferPeekBits8(const ZelDataBuffer *buffer, ZelUint64 bitOffset)
{
    return (ZelUint8)ZelDataBufferPeek(buffer, bitOffset, 8);
}

ZelUint16 ZelDataBufferPeekBits16(const ZelDataBuffer *buffer, ZelUint64 bitOffset)
{
    return (ZelUint16)ZelDataBufferPeek(buffer, bitOffset, 16);
}

ZelUint32 ZelDataBufferPeekBits32(const ZelDataBuffer *buffer, ZelUint64 bitOffset)
{
    return (ZelUint32)ZelDataBufferPeek(buffer, bitOffset, 32);
}

ZelUint64 ZelDataBufferPeekBits64(const ZelDataBuffer *buffer, ZelUint64 bitOffset)
{
    return ZelDataBufferPeek(buffer, bitOffset, 64);
}

ZelUint16 ZelDataBufferReadBits(ZelDataBuffer *buffer, ZelUint32 n)
{
    ZEL_ASSERT(n <= 16);
    ZelUint16 value = (ZelUint16)ZelDataBufferPeek(buffer, buffer->bitPos, n);
    buffer->bitPos += n;
    return value;
}

namespace {

struct ZelDataBufferOps
{
    static constexpr bool kPlain = false;
    static ZelDataBuffer *CopyConstruct(ZelDataBuffer *destination, const ZelDataBuffer *source)
    {
        return ZelDataBufferConstructCopy(destination, source);
    }
    static ZelDataBuffer *Assign(ZelDataBuffer *destination, const ZelDataBuffer *source)
    {
        return ZelDataBufferAssign(destination, source);
    }
    static void Destruct(ZelDataBuffer *element) { ZelDataBufferDestruct(element); }
    static ZelBool Equal(const ZelDataBuffer *a, const ZelDataBuffer *b) { return ZelDataBufferEqual(a, b); }
    static ZelBool LessThan(const ZelDataBuffer *a, const ZelDataBuffer *b) { return ZelDataBufferLess(a, b); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelDataBuffer, ZelDataBufferOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelDataBuffer)
ZEL_VECTOR_DEFINE_LESS(ZelDataBuffer)

// Points view at [data, data + length) of block, taking a reference first so
// that a view assigned from itself keeps its block alive.
static ZelDataBuffer *ZelDataBufferShareRange(ZelDataBuffer *view, ZelDataBufferImpl *block, ZelUint8 *data,
                                              ZelUint32 length)
{
    if (view->block != block)
    {
        if (block != nullptr)
            ZelDataBufferImplIncrementRefCount_(block);
        if (view->block != nullptr)
            ZelDataBufferImplDecrementRefCount_(view->block);
        view->block = block;
    }
    view->data = data;
    view->length = length;
    view->bitPos = 0;
    return view;
}

ZelDataBuffer *ZelDataBufferAssignSubBuffer(ZelDataBuffer *view, const ZelDataBuffer *source, ZelUint32 offset,
                                            ZelUint32 length)
{
    ZelUint64 capacity = ZelDataBufferGetCapacity(source);
    if ((ZelUint64)offset + length > capacity)
        return nullptr;
    if (source->block == nullptr)
        return ZelDataBufferShareRange(view, nullptr, nullptr, 0);
    return ZelDataBufferShareRange(view, source->block, source->data + offset, length);
}

ZelDataBuffer *ZelDataBufferReadSubBuffer(ZelDataBuffer *view, ZelDataBuffer *reader, ZelUint32 length)
{
    if (reader->bitPos % 8 != 0)
        return nullptr;
    ZelUint32 position = reader->bitPos / 8;
    if (position > reader->length || reader->length - position < length)
        return nullptr;
    if (reader->block == nullptr)
        ZelDataBufferShareRange(view, nullptr, nullptr, 0);
    else
        ZelDataBufferShareRange(view, reader->block, reader->data + position, length);
    reader->bitPos += 8 * length;
    return view;
}
