#include "ZelAllocator.h"

#include <stdlib.h>

#include <atomic>

#include "ZelLog.h"

static std::atomic<ZelMemoryOutOfMemoryHandler> s_outOfMemoryHandler{nullptr};
static ZelInt32 s_memoryRefCount = 0;
static ZelInt32 s_memoryLogCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 s_mallocRefCount = 0;

// After the heap refused: retried while the out-of-memory handler makes
// room, logged when it cannot. Kept out of line, so that the heap call
// itself goes straight from the allocator's entry.
__attribute__((noinline, cold)) static void *ZelMemoryAllocateRetry_(size_t size)
{
    void *block = nullptr;
    for (;;)
    {
        ZelMemoryOutOfMemoryHandler handler = s_outOfMemoryHandler.load();
        if (!handler || !handler(size))
            break;
        block = malloc(size);
        if (block)
            return block;
    }
    ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, s_memoryLogCategory, __FILE__, __LINE__, "ZelMemoryAllocate",
                 "Allocation of %lu bytes failed", (unsigned long)size);
    return nullptr;
}

static inline void *ZelMemoryAllocateInline_(size_t size)
{
    void *block = malloc(size);
    return block ? block : ZelMemoryAllocateRetry_(size);
}

static void *ZelMallocAllocatorAllocate_(ZelAllocator *allocator, ZelUint32 size)
{
    (void)allocator;
    return ZelMemoryAllocateInline_(size);
}

static void ZelMallocAllocatorFree_(ZelAllocator *allocator, void *block, ZelUint32 size)
{
    (void)allocator;
    (void)size;
    free(block);
}

// Filled before any start so that code running ahead of the OS layer (static
// set-up, tests of a single object) still has a working heap allocator.
static ZelAllocator s_mallocAllocator = {ZelMallocAllocatorAllocate_, ZelMallocAllocatorFree_,
                                         ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr};

ZelAllocator *ZelAllocatorConstruct(ZelAllocator *allocator, ZelAllocatorAllocateFunc allocate,
                                    ZelAllocatorFreeFunc free, ZelUint32 maxSize, void *userData)
{
    allocator->allocate = allocate;
    allocator->free = free;
    allocator->maxSize = maxSize;
    allocator->userData = userData;
    return allocator;
}

void ZelAllocatorDestruct(ZelAllocator *allocator)
{
    allocator->allocate = nullptr;
    allocator->free = nullptr;
    allocator->maxSize = 0;
    allocator->userData = nullptr;
}

void *ZelMemoryAllocate(size_t size)
{
    return ZelMemoryAllocateInline_(size);
}

void ZelMemoryFree(void *block)
{
    free(block);
}

void ZelMemorySetOutOfMemoryHandler(ZelMemoryOutOfMemoryHandler handler)
{
    s_outOfMemoryHandler.store(handler);
}

ZelBool ZelMemoryInitialize(void)
{
    if (s_memoryRefCount++ > 0)
        return ZEL_TRUE;
    if (!ZelLogInitialize()) {
        s_memoryRefCount--;
        return ZEL_FALSE;
    }
    s_memoryLogCategory = ZelLogRegisterCategory("ZelMemory", "Memory allocation and deallocation");
    if (s_memoryLogCategory == ZEL_LOG_CATEGORY_INVALID) {
        ZelLogUninitialize();
        s_memoryRefCount--;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelMemoryUninitialize(void)
{
    if (--s_memoryRefCount == 0)
        ZelLogUninitialize();
}

ZelBool ZelMallocAllocatorInitialize(void)
{
    if (s_mallocRefCount++ > 0)
        return ZEL_TRUE;
    if (!ZelMemoryInitialize()) {
        s_mallocRefCount--;
        return ZEL_FALSE;
    }
    ZelMallocAllocatorConstruct(&s_mallocAllocator);
    return ZEL_TRUE;
}

void ZelMallocAllocatorUninitialize(void)
{
    if (--s_mallocRefCount == 0) {
        // The allocator stays usable after the last stop: objects of the
        // host's static data may still free through it while the process
        // ends.
        ZelMemoryUninitialize();
    }
}

ZelAllocator *ZelAllocatorGetDefault(void)
{
    return &s_mallocAllocator;
}

ZelAllocator *ZelMallocAllocatorGet(void)
{
    return &s_mallocAllocator;
}

ZelAllocator *ZelMallocAllocatorConstruct(ZelAllocator *allocator)
{
    return ZelAllocatorConstruct(allocator, ZelMallocAllocatorAllocate_, ZelMallocAllocatorFree_,
                                 ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr);
}

void ZelMallocAllocatorDestruct(ZelAllocator *allocator)
{
    ZelAllocatorDestruct(allocator);
}
