// ZelAllocator: the allocator every engine object is built with and freed
// through.
//
// An allocator is four plain fields; whoever builds it owns it and keeps it
// alive longer than every block it served. Callers go through
// ZelAllocatorAllocate and ZelAllocatorDeallocate, never through the fields,
// and always give back a block with the size they asked for (the pool
// allocator checks it). Thread safety is the allocator's own: the heap
// allocator may be used from any thread, a pool locks itself.
//
// This header also holds the process-wide heap allocator, the heap routine
// that reports failures, and the memory module's start and stop.
#ifndef ZEL_ALLOCATOR_H
#define ZEL_ALLOCATOR_H

#include "ZelTypes.h"

typedef struct ZelAllocator ZelAllocator;

// Serves one request of size bytes; null when it cannot.
typedef void *(*ZelAllocatorAllocateFunc)(ZelAllocator *allocator, ZelUint32 size);
// Gives a block back; size is the one that was requested.
typedef void (*ZelAllocatorFreeFunc)(ZelAllocator *allocator, void *block, ZelUint32 size);

struct ZelAllocator
{
    ZelAllocatorAllocateFunc allocate;
    ZelAllocatorFreeFunc free;
    ZelUint32 maxSize;  // largest single request accepted
    void *userData;     // private to the allocator's builder
};

// The heap allocator's maximum request: all ones.
#define ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED ((ZelUint32)0xFFFFFFFFu)

// Fills the four fields; returns the allocator.
ZelAllocator *ZelAllocatorConstruct(ZelAllocator *allocator, ZelAllocatorAllocateFunc allocate,
                                    ZelAllocatorFreeFunc free, ZelUint32 maxSize, void *userData);
// Zeroes the four fields.
void ZelAllocatorDestruct(ZelAllocator *allocator);

// Returns a block of size bytes, or null.
static inline void *ZelAllocatorAllocate(ZelAllocator *allocator, ZelUint32 size)
{
    return allocator->allocate(allocator, size);
}

// Gives back a block that ZelAllocatorAllocate returned for the same size.
static inline void ZelAllocatorDeallocate(ZelAllocator *allocator, void *block, ZelUint32 size)
{
    allocator->free(allocator, block, size);
}

static inline ZelUint32 ZelAllocatorGetMaxSize(const ZelAllocator *allocator)
{
    return allocator->maxSize;
}

static inline void *ZelAllocatorGetUserData(const ZelAllocator *allocator)
{
    return allocator->userData;
}

// Heap ----------------------------------------------------------------------

// Called when the heap refuses a request of size bytes; returns ZEL_TRUE to
// ask for another attempt.
typedef ZelBool (*ZelMemoryOutOfMemoryHandler)(size_t size);

// Returns a block of the process heap, or null after a WARNING record.
void *ZelMemoryAllocate(size_t size);
// Gives back a block of ZelMemoryAllocate (null is ignored).
void ZelMemoryFree(void *block);
// Installs the process-wide out-of-memory handler; null removes it.
void ZelMemorySetOutOfMemoryHandler(ZelMemoryOutOfMemoryHandler handler);

// Reference-counted start and stop of the memory module (starts the log and
// registers its category).
ZelBool ZelMemoryInitialize(void);
void ZelMemoryUninitialize(void);

// Reference-counted start and stop of the process-wide heap allocator.
ZelBool ZelMallocAllocatorInitialize(void);
void ZelMallocAllocatorUninitialize(void);

// The process-wide heap allocator (valid from the first
// ZelMallocAllocatorInitialize to the last stop; the OS layer starts it).
ZelAllocator *ZelAllocatorGetDefault(void);
// The same object as ZelAllocatorGetDefault.
ZelAllocator *ZelMallocAllocatorGet(void);

// The process-wide allocator over the C heap, under the name its users call
// it by.
static inline ZelAllocator *ZelAllocatorGetMalloc(void)
{
    return ZelMallocAllocatorGet();
}
// Fills a caller's allocator with the heap pair; returns it.
ZelAllocator *ZelMallocAllocatorConstruct(ZelAllocator *allocator);
void ZelMallocAllocatorDestruct(ZelAllocator *allocator);

#endif  // ZEL_ALLOCATOR_H
