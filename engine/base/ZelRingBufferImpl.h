// The one generic definition of the ring-buffer family, for the units that
// define instances (see ZelRingBuffer.h for the contract).
#ifndef ZEL_RING_BUFFER_IMPL_H
#define ZEL_RING_BUFFER_IMPL_H

#include <string.h>

#include "ZelRingBuffer.h"

namespace zel_container {

template <class R, class T>
struct RingBufferImpl
{
    static ZelUint32 Slots(const R *r) { return (ZelUint32)(r->end - r->begin); }

    static R *Construct(R *r, ZelAllocator *allocator)
    {
        r->begin = r->end = r->read = r->write = NULL;
        r->allocator = allocator;
        return r;
    }

    static void Destruct(R *r)
    {
        if (r->begin != NULL)
            ZelAllocatorDeallocate(r->allocator, r->begin, (ZelUint32)(Slots(r) * sizeof(T)));
        r->begin = r->end = r->read = r->write = NULL;
    }

    static ZelUint32 Size(const R *r)
    {
        if (r->write >= r->read)
            return (ZelUint32)(r->write - r->read);
        return Slots(r) - (ZelUint32)(r->read - r->write);
    }

    // Moves the elements, oldest first, to the start of a block of slots
    // slots; the ring is untouched when the block cannot be had or could not
    // hold the elements and the one free slot.
    static ZelBool Reserve(R *r, ZelUint32 slots)
    {
        ZelUint32 size = r->begin == NULL ? 0 : Size(r);
        ZelUint64 bytes = (ZelUint64)slots * sizeof(T);
        if (slots == 0 || slots <= size || bytes > (ZelUint64)ZelAllocatorGetMaxSize(r->allocator) ||
            bytes > 0xFFFFFFFFull)
            return ZEL_FALSE;
        T *block = (T *)ZelAllocatorAllocate(r->allocator, (ZelUint32)bytes);
        if (block == NULL)
            return ZEL_FALSE;
        if (r->begin != NULL)
        {
            if (r->write >= r->read)
                memcpy(block, r->read, size * sizeof(T));
            else
            {
                ZelUint32 head = (ZelUint32)(r->end - r->read);
                memcpy(block, r->read, head * sizeof(T));
                memcpy(block + head, r->begin, (size - head) * sizeof(T));
            }
            ZelAllocatorDeallocate(r->allocator, r->begin, (ZelUint32)(Slots(r) * sizeof(T)));
        }
        r->begin = block;
        r->end = block + slots;
        r->read = block;
        r->write = block + size;
        return ZEL_TRUE;
    }

    // A block twice the size (32 slots the first time).
    static ZelBool Grow(R *r)
    {
        ZelUint64 slots = r->begin == NULL ? ZEL_RING_BUFFER_INITIAL_SLOTS : (ZelUint64)Slots(r) * 2u;
        if (slots > 0xFFFFFFFFull)
            return ZEL_FALSE;
        return Reserve(r, (ZelUint32)slots);
    }

    static ZelBool Push(R *r, const T *value)
    {
        if (r->begin == NULL || Size(r) + 1u >= Slots(r))
        {
            if (!Grow(r))
                return ZEL_FALSE;
        }
        *r->write = *value;
        if (++r->write == r->end)
            r->write = r->begin;
        return ZEL_TRUE;
    }

    static T *At(const R *r, ZelUint32 index)
    {
        if (index >= Size(r))
            return NULL;
        ZelUint32 head = (ZelUint32)(r->end - r->read);
        return index < head ? r->read + index : r->begin + (index - head);
    }

    static ZelBool Pop(R *r, T *out)
    {
        if (r->read == r->write)
            return ZEL_FALSE;
        if (out != NULL)
            *out = *r->read;
        if (++r->read == r->end)
            r->read = r->begin;
        return ZEL_TRUE;
    }

    static void Clear(R *r) { r->read = r->write = r->begin; }
};

}  // namespace zel_container

#define ZEL_RING_BUFFER_DEFINE(T)                                                                              \
    typedef ::zel_container::RingBufferImpl<ZelRingBuffer_##T, T> ZelRingBufferImpl_##T;                       \
    ZelRingBuffer_##T *ZelRingBuffer_##T##Construct(ZelRingBuffer_##T *ring, ZelAllocator *allocator)          \
    {                                                                                                          \
        return ZelRingBufferImpl_##T::Construct(ring, allocator);                                              \
    }                                                                                                          \
    void ZelRingBuffer_##T##Destruct(ZelRingBuffer_##T *ring) { ZelRingBufferImpl_##T::Destruct(ring); }       \
    ZelBool ZelRingBuffer_##T##Push(ZelRingBuffer_##T *ring, const T *value)                                   \
    {                                                                                                          \
        return ZelRingBufferImpl_##T::Push(ring, value);                                                       \
    }                                                                                                          \
    ZelBool ZelRingBuffer_##T##Reserve(ZelRingBuffer_##T *ring, ZelUint32 slots)                               \
    {                                                                                                          \
        return ZelRingBufferImpl_##T::Reserve(ring, slots);                                                    \
    }                                                                                                          \
    ZelUint32 ZelRingBuffer_##T##Size(const ZelRingBuffer_##T *ring) { return ZelRingBufferImpl_##T::Size(ring); } \
    ZelBool ZelRingBuffer_##T##Empty(const ZelRingBuffer_##T *ring)                                            \
    {                                                                                                          \
        return ring->read == ring->write ? ZEL_TRUE : ZEL_FALSE;                                               \
    }                                                                                                          \
    T *ZelRingBuffer_##T##At(const ZelRingBuffer_##T *ring, ZelUint32 index)                                   \
    {                                                                                                          \
        return ZelRingBufferImpl_##T::At(ring, index);                                                         \
    }                                                                                                          \
    ZelBool ZelRingBuffer_##T##Pop(ZelRingBuffer_##T *ring, T *out) { return ZelRingBufferImpl_##T::Pop(ring, out); } \
    void ZelRingBuffer_##T##Clear(ZelRingBuffer_##T *ring) { ZelRingBufferImpl_##T::Clear(ring); }

#endif  // ZEL_RING_BUFFER_IMPL_H
