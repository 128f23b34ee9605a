// The decoder's buffers of count elements from its allocator: cleared when
// made, and the pointer emptied when given back.
#ifndef ZEL_H264_DECODER_ALLOCATE_H
#define ZEL_H264_DECODER_ALLOCATE_H

#include <string.h>

#include "ZelAllocator.h"
#include "ZelTypes.h"

template <typename T>
T *ZelH264DecAllocate(ZelAllocator *allocator, ZelUint32 count)
{
    void *p = ZelAllocatorAllocate(allocator, (ZelUint32)(sizeof(T) * count));
    if (p != nullptr)
        memset(p, 0, sizeof(T) * count);
    return static_cast<T *>(p);
}

template <typename T>
void ZelH264DecFree(ZelAllocator *allocator, T *&p, ZelUint32 count)
{
    if (p != nullptr)
        ZelAllocatorDeallocate(allocator, p, (ZelUint32)(sizeof(T) * count));
    p = nullptr;
}

#endif
