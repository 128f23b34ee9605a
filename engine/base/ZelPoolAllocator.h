// ZelPoolAllocator: an allocator of fixed-size items served from pages taken
// from another allocator.
//
// A pool is a ZelAllocator whose user data points at a control block; it is
// reached through ZelAllocatorAllocate and ZelAllocatorDeallocate like any
// allocator. Free items are reused first in, first out. Pages are given back
// only by collect, reconfigure (through a short-lived collector thread) and
// destruct. Each pool locks itself; any thread may allocate and free. The
// statistics are process-wide and counted without a lock.
#ifndef ZEL_POOL_ALLOCATOR_H
#define ZEL_POOL_ALLOCATOR_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Statistic indexes.
enum
{
    ZEL_POOL_STAT_BLOCK_ALLOCATED = 0,
    ZEL_POOL_STAT_BLOCK_DEALLOCATED,
    ZEL_POOL_STAT_PAGE_ALLOCATED,
    ZEL_POOL_STAT_PAGE_DEALLOCATED,
    ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED,
    ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED,
    ZEL_POOL_STAT_NOT_INITIALIZED,
    ZEL_POOL_STAT_ALREADY_INITIALIZED,
    ZEL_POOL_STAT_INITIALIZATION_FAILED,
    ZEL_POOL_STAT_INVALID_CONSTRUCT_PARAMETERS,
    ZEL_POOL_STAT_PAGE_TOO_LARGE,
    ZEL_POOL_STAT_NULL_POOL,
    ZEL_POOL_STAT_INVALID_TYPE,
    ZEL_POOL_STAT_INVALID_SIZE,
    ZEL_POOL_STAT_INVALID_POINTER,
    ZEL_POOL_STAT_ALREADY_DEALLOCATED,
    ZEL_POOL_STAT_INVALID_FREE_COUNT,
    ZEL_POOL_STAT_INVALID_PAGE_ALLOCATOR,
    ZEL_POOL_STAT_COUNT
};

ZelBool ZelPoolAllocatorInitialize(void);
void ZelPoolAllocatorUninitialize(void);
ZelBool ZelPoolAllocatorIsInitialized(void);

// Fills pool as an allocator of items of itemSize bytes, itemsPerPage to a
// page from pageAllocator; the control block comes from controlAllocator.
// Returns pool, or null.
ZelAllocator *ZelPoolAllocatorConstruct(ZelAllocator *pool, ZelAllocator *pageAllocator,
                                        ZelAllocator *controlAllocator, ZelUint32 itemSize,
                                        ZelUint32 itemsPerPage);
// Gives every page back and frees the control block.
void ZelPoolAllocatorDestruct(ZelAllocator *pool);
// Gives back the pages with no item in use; the number given back, or -1.
ZelInt32 ZelPoolAllocatorCollect(ZelAllocator *pool);
// Detaches the current pages (a collector thread gives back the unused ones)
// and serves new items of the new size from new pages.
ZelBool ZelPoolAllocatorReconfigure(ZelAllocator *pool, ZelUint32 itemSize, ZelUint32 itemsPerPage);
ZelInt32 ZelPoolAllocatorGetPageCount(ZelAllocator *pool);
ZelInt32 ZelPoolAllocatorGetFreePageCount(ZelAllocator *pool);
ZelInt32 ZelPoolAllocatorGetFreeBlockCount(ZelAllocator *pool);
void ZelPoolAllocatorGetPageTotals(ZelUint32 *pagesOut, ZelUint64 *bytesOut);
void ZelPoolAllocatorLogStatistics(void);

// The counter at index (0 outside the table) and its name.
ZelUint64 ZelPoolAllocatorGetStatistic(ZelUint32 index);
const char *ZelPoolAllocatorGetStatisticName(ZelUint32 index);

#endif  // ZEL_POOL_ALLOCATOR_H
