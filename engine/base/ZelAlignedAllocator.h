// ZelAlignedAllocator: an allocator that hands out blocks aligned to a power
// of two, carved from blocks of a parent allocator.
//
// The record starts with a plain ZelAllocator, so a pointer to it serves
// wherever an allocator is taken. Each block is preceded by a 32-bit word
// holding its distance from the start of the parent's block, which is how
// free finds what to give back. The record does not own its parent; the
// parent must outlive every block. As thread-safe as the parent.
#ifndef ZEL_ALIGNED_ALLOCATOR_H
#define ZEL_ALIGNED_ALLOCATOR_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelAlignedAllocator
{
    ZelAllocator allocator;  // allocate/free below, maximum size all ones
    ZelAllocator *parent;
    ZelUint32 alignment;  // a power of two; the allocator does not check it
} ZelAlignedAllocator;

// An alignment whose low byte is 0 means 16. Returns allocator.
ZelAlignedAllocator *ZelAlignedAllocatorConstruct(ZelAlignedAllocator *allocator, ZelUint32 alignment,
                                                  ZelAllocator *parent);
// Same parent and alignment as other. Returns allocator.
ZelAlignedAllocator *ZelAlignedAllocatorConstructCopy(ZelAlignedAllocator *allocator,
                                                      const ZelAlignedAllocator *other);
// Forgets the parent; frees nothing.
void ZelAlignedAllocatorDestruct(ZelAlignedAllocator *allocator);

// A block of size bytes on the alignment boundary, taken as size + alignment
// + 4 bytes from the parent; null when the parent refuses or the request
// would not fit 32 bits.
void *ZelAlignedAllocatorAllocate(ZelAllocator *allocator, ZelUint32 size);
// Gives the parent's block behind pointer back with size + alignment + 4.
void ZelAlignedAllocatorFree(ZelAllocator *allocator, void *pointer, ZelUint32 size);

#endif  // ZEL_ALIGNED_ALLOCATOR_H
