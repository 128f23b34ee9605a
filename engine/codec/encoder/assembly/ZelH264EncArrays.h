// Zeroed arrays from an allocator, freed with the size they were taken with.
#ifndef ZEL_H264_ENC_ARRAYS_H
#define ZEL_H264_ENC_ARRAYS_H

#include <string.h>

#include "ZelAllocator.h"
#include "ZelTypes.h"

template <typename T> T *AllocateArray(ZelAllocator *allocator, size_t n)
{
    void *p = ZelAllocatorAllocate(allocator, sizeof(T) * n);
    if (p != nullptr)
        memset(p, 0, sizeof(T) * n);
    return static_cast<T *>(p);
}

template <typename T> void FreeArray(ZelAllocator *allocator, T *&p, size_t n)
{
    if (p != nullptr)
        ZelAllocatorDeallocate(allocator, p, sizeof(T) * n);
    p = nullptr;
}

// Zeroed arrays on cache lines of their own, for what each codec thread
// writes as it codes: no line of the array holds bytes of another block,
// whatever alignment the allocator gives (the array is rounded up to whole
// lines, and the block's address is kept in the spare bytes before it).
constexpr size_t kEncCacheLine = 64;

template <typename T> size_t LineArrayBlockSize(size_t n)
{
    return (sizeof(T) * n + kEncCacheLine - 1) / kEncCacheLine * kEncCacheLine + 2 * kEncCacheLine;
}

template <typename T> T *AllocateLineArray(ZelAllocator *allocator, size_t n)
{
    static_assert(alignof(T) <= kEncCacheLine, "a line's alignment at most");
    void *block = ZelAllocatorAllocate(allocator, (ZelUint32)LineArrayBlockSize<T>(n));
    if (block == nullptr)
        return nullptr;
    const ZelUintPtr at = ((ZelUintPtr)block + sizeof(void *) + kEncCacheLine - 1) & ~(ZelUintPtr)(kEncCacheLine - 1);
    memcpy((void *)(at - sizeof(void *)), &block, sizeof block);
    memset((void *)at, 0, sizeof(T) * n);
    return reinterpret_cast<T *>(at);
}

template <typename T> void FreeLineArray(ZelAllocator *allocator, T *&p, size_t n)
{
    if (p != nullptr)
    {
        void *block;
        memcpy(&block, (const ZelUint8 *)p - sizeof block, sizeof block);
        ZelAllocatorDeallocate(allocator, block, (ZelUint32)LineArrayBlockSize<T>(n));
    }
    p = nullptr;
}

#endif  // ZEL_H264_ENC_ARRAYS_H
