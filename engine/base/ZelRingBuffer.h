// ZelRingBuffer_T: the circular buffer family, generated per element type.
//
// A ring holds its elements in one block of storage between begin and end;
// read is the oldest element and write the slot the next push fills. One
// slot always stays free, so read == write means empty. A push into a full
// ring moves the elements, oldest first, into a block twice the size (32
// slots the first time) and gives the old block back with its size.
//
// Elements are plain values (a ring of pointers does not own what they point
// to): Destruct and Clear drop them without freeing anything behind them.
// Declared with ZEL_RING_BUFFER_DECLARE(T), defined with ZEL_RING_BUFFER_DEFINE
// of ZelRingBufferImpl.h; functions log nothing.
//
// Threads: none inside. A producer and a consumer on two threads share a
// ring under their owner's lock, growth included.
#ifndef ZEL_RING_BUFFER_H
#define ZEL_RING_BUFFER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Slots of the first storage block.
#define ZEL_RING_BUFFER_INITIAL_SLOTS 32u

#define ZEL_RING_BUFFER_DECLARE(T)                                                                             \
    typedef struct ZelRingBuffer_##T                                                                           \
    {                                                                                                          \
        T *begin;  /* storage, null until the first push */                                                  \
        T *end;    /* one past the last slot */                                                              \
        T *read;   /* oldest element */                                                                      \
        T *write;  /* slot of the next push */                                                               \
        ZelAllocator *allocator;                                                                               \
    } ZelRingBuffer_##T;                                                                                       \
    /* Empty, no storage. */                                                                                   \
    ZelRingBuffer_##T *ZelRingBuffer_##T##Construct(ZelRingBuffer_##T *ring, ZelAllocator *allocator);         \
    /* Drops the elements and frees the storage. */                                                           \
    void ZelRingBuffer_##T##Destruct(ZelRingBuffer_##T *ring);                                                 \
    /* Appends at the write position, growing when full; false (ring unchanged) when memory runs out. */     \
    ZelBool ZelRingBuffer_##T##Push(ZelRingBuffer_##T *ring, const T *value);                                  \
    /* Moves the elements, oldest first, to the start of a new block of slots slots; false (ring unchanged) \
       when memory runs out or the block could not hold the elements with its free slot. */                 \
    ZelBool ZelRingBuffer_##T##Reserve(ZelRingBuffer_##T *ring, ZelUint32 slots);                              \
    ZelUint32 ZelRingBuffer_##T##Size(const ZelRingBuffer_##T *ring);                                          \
    ZelBool ZelRingBuffer_##T##Empty(const ZelRingBuffer_##T *ring);                                           \
    /* The element index places after the oldest; null when index is not below the size. */                  \
    T *ZelRingBuffer_##T##At(const ZelRingBuffer_##T *ring, ZelUint32 index);                                  \
    /* Removes the oldest element into *out (when out is not null); false when empty. */                     \
    ZelBool ZelRingBuffer_##T##Pop(ZelRingBuffer_##T *ring, T *out);                                           \
    /* Drops every element; keeps the storage. */                                                             \
    void ZelRingBuffer_##T##Clear(ZelRingBuffer_##T *ring);

ZEL_RING_BUFFER_DECLARE(ZelVoidPtr)

#endif  // ZEL_RING_BUFFER_H
