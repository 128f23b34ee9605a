// Zeroed arrays from an allocator, freed with the size they were taken with.
#ifndef ZEL_H264_ENC_ARRAYS_H
#define ZEL_H264_ENC_ARRAYS_H

#include <string.h>

#include "ZelAllocator.h"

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

#endif  // ZEL_H264_ENC_ARRAYS_H
