#include "ZelAlignedAllocator.h"

#include <string.h>

ZelAlignedAllocator *ZelAlignedAllocatorConstruct(ZelAlignedAllocator *allocator, ZelUint32 alignment,
                                                  ZelAllocator *parent)
{
    ZelAllocatorConstruct(&allocator->allocator, ZelAlignedAllocatorAllocate, ZelAlignedAllocatorFree,
                          ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr);
    allocator->parent = parent;
    allocator->alignment = (alignment & 0xFFu) == 0 ? 16u : alignment;
    return allocator;
}

ZelAlignedAllocator *ZelAlignedAllocatorConstructCopy(ZelAlignedAllocator *allocator,
                                                      const ZelAlignedAllocator *other)
{
    allocator->allocator = other->allocator;
    allocator->parent = other->parent;
    allocator->alignment = other->alignment;
    return allocator;
}

void ZelAlignedAllocatorDestruct(ZelAlignedAllocator *allocator)
{
    allocator->parent = nullptr;
}

void *ZelAlignedAllocatorAllocate(ZelAllocator *allocator, ZelUint32 size)
{
    ZelAlignedAllocator *self = (ZelAlignedAllocator *)allocator;
    ZelUint32 alignment = self->alignment;
    if (size > 0xFFFFFFFFu - alignment - 4u)
        return nullptr;
    ZelUint8 *block = (ZelUint8 *)ZelAllocatorAllocate(self->parent, size + alignment + 4u);
    if (block == nullptr)
        return nullptr;
    // Rounding block + 4 down and then stepping one alignment up always
    // leaves room for the distance word, even when block + 4 is aligned.
    ZelUintPtr aligned = (((ZelUintPtr)block + 4u) & ~(ZelUintPtr)(alignment - 1u)) + alignment;
    ZelUint32 distance = (ZelUint32)(aligned - (ZelUintPtr)block);
    memcpy((void *)(aligned - 4u), &distance, sizeof distance);
    return (void *)aligned;
}

void ZelAlignedAllocatorFree(ZelAllocator *allocator, void *pointer, ZelUint32 size)
{
    ZelAlignedAllocator *self = (ZelAlignedAllocator *)allocator;
    if (pointer == nullptr)
        return;
    ZelUint32 distance;
    memcpy(&distance, (ZelUint8 *)pointer - 4, sizeof distance);
    ZelAllocatorDeallocate(self->parent, (ZelUint8 *)pointer - distance, size + self->alignment + 4u);
}
