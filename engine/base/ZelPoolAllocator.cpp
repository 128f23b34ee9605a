// Pool layout.
//
// A page is one block from the page allocator: a page header, then
// itemsPerPage slots of slotSize bytes. A slot is an 8-byte header (the
// distance back to its page and the in-use flag) followed by the item; the
// user's pointer is the slot address + 8. While a slot is free the first word
// of its item area links it into the pool's free list (first in, first out).
//
// Every page records its own geometry. A reconfiguration detaches the
// current pages: they keep serving the blocks already handed out, under the
// geometry they were made with, while new blocks come from new pages. A block
// freed into a detached page only returns to that page; the page goes back to
// the page allocator when its last block is freed or when a collector pass
// finds it empty, whichever comes first.
#include "ZelPoolAllocator.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "Os/ZelOsSync.h"
#include "ZelBinarySemaphore.h"
#include "ZelFormat.h"
#include "ZelLightLock.h"
#include "ZelLog.h"
#include "ZelThread.h"

static const char kPoolTypeTag[17] = "ZelPoolAllocator";

typedef struct ZelPoolControl ZelPoolControl;

typedef struct ZelPoolPage
{
    struct ZelPoolPage *next;
    ZelPoolControl *control;  // the pool the page belongs to
    ZelUint32 freeCount;
    ZelUint32 itemsPerPage;
    ZelUint32 slotSize;
    ZelUint32 itemSize;
    ZelUint32 pageSize;
    ZelUint32 detached;
} ZelPoolPage;

typedef struct ZelPoolSlot
{
    ZelUint32 pageOffset;  // bytes from the page to this slot; 0 never occurs
    ZelUint8 inUse;
    ZelUint8 reserved[3];
} ZelPoolSlot;

static_assert(sizeof(ZelPoolSlot) == 8, "slot header is 8 bytes");
static_assert(sizeof(ZelPoolPage) % 8 == 0, "slots stay 8-byte aligned");

#define ZEL_POOL_PAGE_HEADER_SIZE ((ZelUint32)sizeof(ZelPoolPage))
#define ZEL_POOL_SLOT_HEADER_SIZE ((ZelUint32)sizeof(ZelPoolSlot))

struct ZelPoolControl
{
    char typeTag[17];
    ZelPoolPage *pageHead;
    ZelPoolPage *pageTail;
    ZelPoolPage *detachedHead;  // pages of earlier geometries still held
    ZelUint32 maxItemSize;
    ZelUint32 slotSize;
    ZelUint32 itemsPerPage;
    ZelAllocator *pageAllocator;
    ZelAllocator *controlAllocator;
    ZelPoolSlot *freeHead;
    ZelPoolSlot *freeTail;
    ZelThread *collector;
    ZelBinarySemaphore collectorWake;
    ZelLightLock lock;
};

typedef struct ZelPoolCollectorJob
{
    ZelPoolControl *control;
} ZelPoolCollectorJob;

static const char *const s_statNames[ZEL_POOL_STAT_COUNT] = {
    "Block allocated",
    "Block deallocated",
    "Page allocated",
    "Page deallocated",
    "Block allocation falied",
    "Page allocation falied",
    "Not Initialized",
    "Already Initialized",
    "Initialization Failed",
    "Invalid Construct Parameters",
    "Requested Page Is Too Large",
    "Null Pool Allocator Pointer",
    "Invalid Allocator Type",
    "Invalid Allocation Size",
    "Invalid user pointer",
    "Block is already deallocated",
    "Invalid free block counter",
    "Invalid page allocator",
};

static std::atomic<ZelUint64> s_stats[ZEL_POOL_STAT_COUNT];
static std::atomic<ZelUint64> s_pageBytes{0};
static std::atomic<ZelBool> s_initialized{ZEL_FALSE};
static ZelInt32 s_poolLogCategory = ZEL_LOG_CATEGORY_INVALID;

// Block allocations and deallocations are counted per thread: a shared
// counter would cost a locked instruction on every call, as much as the rest
// of the allocation. Each thread adds to its own record with plain loads and
// stores (only the owner writes it); readers add up every live record plus
// what ended threads left behind. Initialisation does not write the records:
// it remembers the sums of that moment, and readers subtract them.
struct ZelPoolThreadCounts
{
    std::atomic<ZelUint64> blocks[2];  // allocated, deallocated
    ZelPoolThreadCounts *next;
    ZelPoolThreadCounts *previous;
};

static std::mutex s_countsLock;
static ZelPoolThreadCounts *s_countsHead = nullptr;
static ZelUint64 s_blockBase[2];  // the sums at initialisation; under s_countsLock
static __thread ZelPoolThreadCounts *t_counts __attribute__((tls_model("initial-exec")));
// Set once the thread's record has been folded away: blocks counted later
// in the thread's exit (another thread-local's destructor freeing a block)
// go straight to the shared counters.
static __thread ZelBool t_countsGone __attribute__((tls_model("initial-exec")));

// Folds a thread's counts into the shared counters when the thread ends.
struct ZelPoolThreadCountsOwner
{
    ZelPoolThreadCounts counts{};
    ZelPoolThreadCountsOwner()
    {
        s_countsLock.lock();
        counts.next = s_countsHead;
        if (s_countsHead)
            s_countsHead->previous = &counts;
        s_countsHead = &counts;
        s_countsLock.unlock();
        t_counts = &counts;
    }
    ~ZelPoolThreadCountsOwner()
    {
        s_countsLock.lock();
        for (int i = 0; i < 2; i++)
            s_stats[i].fetch_add(counts.blocks[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (counts.previous)
            counts.previous->next = counts.next;
        else
            s_countsHead = counts.next;
        if (counts.next)
            counts.next->previous = counts.previous;
        s_countsLock.unlock();
        t_counts = nullptr;
        t_countsGone = ZEL_TRUE;
    }
};

static __attribute__((noinline)) ZelPoolThreadCounts *ZelPoolThreadCountsMake_(void)
{
    static thread_local ZelPoolThreadCountsOwner owner;
    return &owner.counts;
}

static inline void ZelPoolCountBlock_(ZelUint32 index)
{
    ZelPoolThreadCounts *counts = t_counts;
    if (!counts) {
        if (t_countsGone) {
            s_stats[index].fetch_add(1, std::memory_order_relaxed);
            return;
        }
        counts = ZelPoolThreadCountsMake_();
    }
    std::atomic<ZelUint64> &counter = counts->blocks[index];
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Sum of a block counter over every thread; under s_countsLock.
static ZelUint64 ZelPoolSumBlocks_(ZelUint32 index)
{
    ZelUint64 sum = s_stats[index].load(std::memory_order_relaxed);
    for (ZelPoolThreadCounts *counts = s_countsHead; counts; counts = counts->next)
        sum += counts->blocks[index].load(std::memory_order_relaxed);
    return sum;
}

static void ZelPoolAllocatorStatAdd_(ZelUint32 index)
{
    if (index <= ZEL_POOL_STAT_BLOCK_DEALLOCATED) {
        ZelPoolCountBlock_(index);
        return;
    }
    s_stats[index].fetch_add(1, std::memory_order_relaxed);
    if (index >= ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED)
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, s_poolLogCategory, __FILE__, __LINE__, "ZelPoolAllocatorStatAdd_", "%s",
                     s_statNames[index]);
}

static void ZelPoolSubtractPageBytes_(ZelUint32 bytes)
{
    ZelUint64 current = s_pageBytes.load(std::memory_order_relaxed);
    ZelUint64 next;
    do {
        next = current > bytes ? current - bytes : 0;
    } while (!s_pageBytes.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

static ZelUint64 ZelPoolStatistic_(ZelUint32 index)
{
    if (index > ZEL_POOL_STAT_BLOCK_DEALLOCATED)
        return s_stats[index].load(std::memory_order_relaxed);
    s_countsLock.lock();
    ZelUint64 value = ZelPoolSumBlocks_(index) - s_blockBase[index];
    s_countsLock.unlock();
    return value;
}

ZelUint64 ZelPoolAllocatorGetStatistic(ZelUint32 index)
{
    return index < ZEL_POOL_STAT_COUNT ? ZelPoolStatistic_(index) : 0;
}

const char *ZelPoolAllocatorGetStatisticName(ZelUint32 index)
{
    return index < ZEL_POOL_STAT_COUNT ? s_statNames[index] : nullptr;
}

ZelBool ZelPoolAllocatorInitialize(void)
{
    if (s_initialized.load()) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_ALREADY_INITIALIZED);
        return ZEL_FALSE;
    }
    if (!ZelLogInitialize())
        return ZEL_FALSE;
    s_poolLogCategory = ZelLogRegisterCategory("ZelPoolAllocator", "Memory allocation using memory pools");
    for (std::atomic<ZelUint64> &stat : s_stats)
        stat.store(0, std::memory_order_relaxed);
    s_countsLock.lock();
    for (ZelUint32 i = 0; i <= ZEL_POOL_STAT_BLOCK_DEALLOCATED; i++)
        s_blockBase[i] = ZelPoolSumBlocks_(i);
    s_countsLock.unlock();
    s_initialized.store(ZEL_TRUE);
    return ZEL_TRUE;
}

void ZelPoolAllocatorUninitialize(void)
{
    if (!s_initialized.load()) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return;
    }
    s_initialized.store(ZEL_FALSE);
    ZelLogUninitialize();
}

ZelBool ZelPoolAllocatorIsInitialized(void)
{
    return s_initialized.load();
}

static inline ZelUint32 ZelPoolSlotSize_(ZelUint32 itemSize)
{
    return ((itemSize + 7u) & ~7u) + ZEL_POOL_SLOT_HEADER_SIZE;
}

static inline void **ZelPoolSlotLink_(ZelPoolSlot *slot)
{
    return (void **)((char *)slot + ZEL_POOL_SLOT_HEADER_SIZE);
}

static inline ZelPoolPage *ZelPoolSlotPage_(ZelPoolSlot *slot)
{
    return (ZelPoolPage *)((char *)slot - slot->pageOffset);
}

static inline ZelPoolSlot *ZelPoolPageSlot_(ZelPoolPage *page, ZelUint32 index)
{
    return (ZelPoolSlot *)((char *)page + ZEL_POOL_PAGE_HEADER_SIZE + (size_t)index * page->slotSize);
}

// Checks the item size and page geometry shared by construct and
// reconfigure; counts and returns false on refusal.
static ZelBool ZelPoolCheckGeometry_(ZelAllocator *pageAllocator, ZelUint32 itemSize, ZelUint32 itemsPerPage,
                                     ZelUint32 *slotSize, ZelUint32 *pageSize)
{
    ZelUint64 slot = ZelPoolSlotSize_(itemSize < 4 ? 4 : itemSize > 0xFFFFFF00u ? 0xFFFFFF00u : itemSize);
    ZelUint64 page = (ZelUint64)itemsPerPage * slot + ZEL_POOL_PAGE_HEADER_SIZE;
    if (itemSize > 0xFFFFFF00u || page > 0xFFFFFFFFull || page > ZelAllocatorGetMaxSize(pageAllocator)) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_TOO_LARGE);
        return ZEL_FALSE;
    }
    if (itemSize == 0 || itemsPerPage == 0) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_CONSTRUCT_PARAMETERS);
        return ZEL_FALSE;
    }
    *slotSize = (ZelUint32)slot;
    *pageSize = (ZelUint32)page;
    return ZEL_TRUE;
}

// The checks every operation on an existing pool makes.
static ZelPoolControl *ZelPoolValidate_(ZelAllocator *pool)
{
    if (!s_initialized.load()) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return nullptr;
    }
    ZelPoolControl *control = pool ? (ZelPoolControl *)pool->userData : nullptr;
    if (!control) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return nullptr;
    }
    if (!control->pageAllocator || !control->pageAllocator->allocate) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_PAGE_ALLOCATOR);
        return nullptr;
    }
    if (memcmp(control->typeTag, kPoolTypeTag, sizeof(kPoolTypeTag)) != 0) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_TYPE);
        return nullptr;
    }
    return control;
}

static void ZelPoolGivePageBack_(ZelPoolControl *control, ZelPoolPage *page)
{
    ZelAllocatorDeallocate(control->pageAllocator, page, page->pageSize);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_DEALLOCATED);
}

// Adds one page and appends its slots to the free list; under the lock.
// The caller counts a failure once it has left the lock: counting a failure
// logs, and a log listener may itself allocate.
static ZelBool ZelPoolGrow_(ZelPoolControl *control)
{
    ZelUint32 pageSize = control->itemsPerPage * control->slotSize + ZEL_POOL_PAGE_HEADER_SIZE;
    ZelPoolPage *page = (ZelPoolPage *)ZelAllocatorAllocate(control->pageAllocator, pageSize);
    if (!page)
        return ZEL_FALSE;
    s_pageBytes.fetch_add(pageSize, std::memory_order_relaxed);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_ALLOCATED);
    page->next = nullptr;
    page->control = control;
    page->freeCount = control->itemsPerPage;
    page->itemsPerPage = control->itemsPerPage;
    page->slotSize = control->slotSize;
    page->itemSize = control->maxItemSize;
    page->pageSize = pageSize;
    page->detached = 0;
    if (control->pageTail)
        control->pageTail->next = page;
    else
        control->pageHead = page;
    control->pageTail = page;

    ZelPoolSlot *first = ZelPoolPageSlot_(page, 0);
    ZelPoolSlot *slot = first;
    for (ZelUint32 i = 0; i < page->itemsPerPage; i++) {
        slot->pageOffset = (ZelUint32)((char *)slot - (char *)page);
        slot->inUse = 0;
        ZelPoolSlot *next = i + 1 < page->itemsPerPage ? ZelPoolPageSlot_(page, i + 1) : nullptr;
        *ZelPoolSlotLink_(slot) = next;
        slot = next;
    }
    ZelPoolSlot *last = ZelPoolPageSlot_(page, page->itemsPerPage - 1);
    if (control->freeTail)
        *ZelPoolSlotLink_(control->freeTail) = first;
    else
        control->freeHead = first;
    control->freeTail = last;
    return ZEL_TRUE;
}

static void *ZelPoolAllocate_(ZelAllocator *pool, ZelUint32 size)
{
    ZelPoolControl *control = (ZelPoolControl *)pool->userData;
    if (!control) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return nullptr;
    }
    ZelLightLockEnter(&control->lock);
    if (size > control->maxItemSize) {
        ZelLightLockLeave(&control->lock);
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_SIZE);
        return nullptr;
    }
    ZelPoolSlot *slot = nullptr;
    ZelBool pageFailed = ZEL_FALSE, badCount = ZEL_FALSE;
    if (control->freeHead || !(pageFailed = !ZelPoolGrow_(control))) {
        slot = control->freeHead;
        control->freeHead = (ZelPoolSlot *)*ZelPoolSlotLink_(slot);
        if (control->freeTail == slot)
            control->freeTail = nullptr;
        ZelPoolPage *page = ZelPoolSlotPage_(slot);
        if (page->freeCount == 0)
            badCount = ZEL_TRUE;
        else
            page->freeCount--;
        slot->inUse = 1;
    }
    ZelLightLockLeave(&control->lock);
    if (pageFailed)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED);
    if (badCount)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_FREE_COUNT);
    if (!slot) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED);
        return nullptr;
    }
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_ALLOCATED);
    return (char *)slot + ZEL_POOL_SLOT_HEADER_SIZE;
}

// Unlinks a detached page from the detached list; under the lock.
static void ZelPoolUnlinkDetached_(ZelPoolControl *control, ZelPoolPage *page)
{
    ZelPoolPage **link = &control->detachedHead;
    while (*link && *link != page)
        link = &(*link)->next;
    if (*link)
        *link = page->next;
}

static void ZelPoolFree_(ZelAllocator *pool, void *block, ZelUint32 size)
{
    if (!block)
        return;
    ZelPoolControl *control = (ZelPoolControl *)pool->userData;
    if (!control) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NULL_POOL);
        return;
    }
    ZelPoolSlot *slot = (ZelPoolSlot *)((char *)block - ZEL_POOL_SLOT_HEADER_SIZE);
    ZelPoolPage *page = slot->pageOffset != 0 ? ZelPoolSlotPage_(slot) : nullptr;
    // The page's own geometry decides, so blocks of a detached page are
    // checked against the slots they were carved from.
    if (!page || page->control != control || slot->pageOffset < ZEL_POOL_PAGE_HEADER_SIZE ||
        (slot->pageOffset - ZEL_POOL_PAGE_HEADER_SIZE) % page->slotSize != 0 ||
        (slot->pageOffset - ZEL_POOL_PAGE_HEADER_SIZE) / page->slotSize >= page->itemsPerPage) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_POINTER);
        return;
    }
    if (size > page->itemSize)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_SIZE);

    ZelLightLockEnter(&control->lock);
    if (!slot->inUse) {
        ZelLightLockLeave(&control->lock);
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_ALREADY_DEALLOCATED);
        return;
    }
    *ZelPoolSlotLink_(slot) = nullptr;
    slot->inUse = 0;
    page->freeCount++;
    ZelBool badCount = page->freeCount > page->itemsPerPage;
    if (!page->detached) {
        if (control->freeTail)
            *ZelPoolSlotLink_(control->freeTail) = slot;
        else
            control->freeHead = slot;
        control->freeTail = slot;
    } else if (page->freeCount >= page->itemsPerPage) {
        // The last block of a detached page: its slots fit no current list,
        // so the page goes back now rather than waiting for a collector.
        ZelPoolUnlinkDetached_(control, page);
        ZelPoolGivePageBack_(control, page);
    }
    ZelLightLockLeave(&control->lock);
    if (badCount)
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INVALID_FREE_COUNT);
    ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_BLOCK_DEALLOCATED);
}

ZelAllocator *ZelPoolAllocatorConstruct(ZelAllocator *pool, ZelAllocator *pageAllocator,
                                        ZelAllocator *controlAllocator, ZelUint32 itemSize, ZelUint32 itemsPerPage)
{
    if (!s_initialized.load()) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return nullptr;
    }
    ZelUint32 slotSize = 0, pageSize = 0;
    if (!ZelPoolCheckGeometry_(pageAllocator, itemSize, itemsPerPage, &slotSize, &pageSize))
        return nullptr;
    if (itemSize < 4)
        itemSize = 4;
    ZelPoolControl *control =
        (ZelPoolControl *)ZelAllocatorAllocate(controlAllocator, (ZelUint32)sizeof(ZelPoolControl));
    if (!control) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INITIALIZATION_FAILED);
        return nullptr;
    }
    memset((void *)control, 0, sizeof(*control));
    ZelLightLockInit(&control->lock);
    if (!ZelBinarySemaphoreConstruct(&control->collectorWake)) {
        ZelAllocatorDeallocate(controlAllocator, control, (ZelUint32)sizeof(ZelPoolControl));
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_INITIALIZATION_FAILED);
        return nullptr;
    }
    memcpy(control->typeTag, kPoolTypeTag, sizeof(kPoolTypeTag));
    control->maxItemSize = itemSize;
    control->slotSize = slotSize;
    control->itemsPerPage = itemsPerPage;
    control->pageAllocator = pageAllocator;
    control->controlAllocator = controlAllocator;
    ZelAllocatorConstruct(pool, ZelPoolAllocate_, ZelPoolFree_, itemSize, control);
    return pool;
}

static void ZelPoolJoinCollector_(ZelPoolControl *control)
{
    if (!control->collector)
        return;
    ZelThreadDestruct(control->collector);
    ZelAllocatorDeallocate(control->controlAllocator, control->collector, (ZelUint32)sizeof(ZelThread));
    control->collector = nullptr;
}

void ZelPoolAllocatorDestruct(ZelAllocator *pool)
{
    ZelPoolControl *control = ZelPoolValidate_(pool);
    if (!control)
        return;
    ZelLightLockEnter(&control->lock);
    ZelPoolPage *page = control->pageHead;
    while (page) {
        ZelPoolPage *next = page->next;
        ZelUint32 pageSize = page->pageSize;
        ZelPoolGivePageBack_(control, page);
        ZelPoolSubtractPageBytes_(pageSize);
        page = next;
    }
    control->pageHead = control->pageTail = nullptr;
    control->freeHead = control->freeTail = nullptr;
    ZelLightLockLeave(&control->lock);

    // A collector still waiting out its pause is woken: nothing is left for
    // it to throttle.
    ZelBinarySemaphorePost(&control->collectorWake);
    ZelPoolJoinCollector_(control);

    page = control->detachedHead;
    while (page) {
        ZelPoolPage *next = page->next;
        ZelUint32 pageSize = page->pageSize;
        ZelPoolGivePageBack_(control, page);
        ZelPoolSubtractPageBytes_(pageSize);
        page = next;
    }
    control->detachedHead = nullptr;

    ZelBinarySemaphoreDestruct(&control->collectorWake);
    memset(control->typeTag, 0, sizeof(control->typeTag));
    ZelAllocatorDeallocate(control->controlAllocator, control, (ZelUint32)sizeof(ZelPoolControl));
    ZelAllocatorDestruct(pool);
}

ZelInt32 ZelPoolAllocatorCollect(ZelAllocator *pool)
{
    ZelPoolControl *control = ZelPoolValidate_(pool);
    if (!control)
        return -1;
    ZelInt32 released = 0;
    ZelLightLockEnter(&control->lock);
    // Drop the free slots of empty pages, keeping the others in order.
    ZelPoolSlot *head = nullptr, *tail = nullptr;
    for (ZelPoolSlot *slot = control->freeHead; slot;) {
        ZelPoolSlot *next = (ZelPoolSlot *)*ZelPoolSlotLink_(slot);
        ZelPoolPage *page = ZelPoolSlotPage_(slot);
        if (page->freeCount != page->itemsPerPage) {
            *ZelPoolSlotLink_(slot) = nullptr;
            if (tail)
                *ZelPoolSlotLink_(tail) = slot;
            else
                head = slot;
            tail = slot;
        }
        slot = next;
    }
    control->freeHead = head;
    control->freeTail = tail;

    ZelPoolPage *previous = nullptr;
    for (ZelPoolPage *page = control->pageHead; page;) {
        ZelPoolPage *next = page->next;
        if (page->freeCount >= page->itemsPerPage) {
            if (previous)
                previous->next = next;
            else
                control->pageHead = next;
            if (control->pageTail == page)
                control->pageTail = previous;
            ZelPoolGivePageBack_(control, page);
            released++;
        } else {
            previous = page;
        }
        page = next;
    }
    ZelLightLockLeave(&control->lock);
    return released;
}

static ZelInt32 ZelPoolCollectorEntry_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelPoolCollectorJob *job = (ZelPoolCollectorJob *)argument;
    ZelPoolControl *control = job->control;
    ZelLightLockEnter(&control->lock);
    ZelPoolPage **link = &control->detachedHead;
    while (*link) {
        ZelPoolPage *page = *link;
        if (page->freeCount >= page->itemsPerPage) {
            *link = page->next;
            ZelPoolGivePageBack_(control, page);
        } else {
            link = &page->next;
        }
    }
    ZelLightLockLeave(&control->lock);
    // The pause spaces reconfigurations out: the next one joins this thread.
    ZelBinarySemaphoreWaitTimeout(&control->collectorWake, 2 * ZEL_TIME_NS_PER_SEC);
    ZelAllocatorDeallocate(control->controlAllocator, job, (ZelUint32)sizeof(ZelPoolCollectorJob));
    return 0;
}

ZelBool ZelPoolAllocatorReconfigure(ZelAllocator *pool, ZelUint32 itemSize, ZelUint32 itemsPerPage)
{
    if (!s_initialized.load()) {
        ZelPoolAllocatorStatAdd_(ZEL_POOL_STAT_NOT_INITIALIZED);
        return ZEL_FALSE;
    }
    ZelPoolControl *control = ZelPoolValidate_(pool);
    if (!control)
        return ZEL_FALSE;
    ZelUint32 slotSize = 0, pageSize = 0;
    if (!ZelPoolCheckGeometry_(control->pageAllocator, itemSize, itemsPerPage, &slotSize, &pageSize))
        return ZEL_FALSE;
    ZelPoolJoinCollector_(control);

    ZelThread *collector =
        (ZelThread *)ZelAllocatorAllocate(control->controlAllocator, (ZelUint32)sizeof(ZelThread));
    if (!collector)
        return ZEL_FALSE;
    ZelPoolCollectorJob *job =
        (ZelPoolCollectorJob *)ZelAllocatorAllocate(control->controlAllocator, (ZelUint32)sizeof(ZelPoolCollectorJob));
    if (!job) {
        ZelAllocatorDeallocate(control->controlAllocator, collector, (ZelUint32)sizeof(ZelThread));
        return ZEL_FALSE;
    }
    job->control = control;

    // Detach first, so the collector's pass already sees these pages.
    ZelLightLockEnter(&control->lock);
    for (ZelPoolPage *page = control->pageHead; page;) {
        ZelPoolPage *next = page->next;
        page->detached = 1;
        page->next = control->detachedHead;
        control->detachedHead = page;
        page = next;
    }
    control->pageHead = control->pageTail = nullptr;
    control->freeHead = control->freeTail = nullptr;
    control->maxItemSize = itemSize < 4 ? 4 : itemSize;
    control->slotSize = slotSize;
    control->itemsPerPage = itemsPerPage;
    pool->maxSize = control->maxItemSize;
    ZelLightLockLeave(&control->lock);

    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (!ZelThreadConstruct(collector, "PoolAllocGCThread", priority, 0, ZelPoolCollectorEntry_, job) ||
        !ZelThreadStart(collector)) {
        // Without a collector the detached pages still go back as their last
        // blocks are freed, or at destruct.
        ZelAllocatorDeallocate(control->controlAllocator, job, (ZelUint32)sizeof(ZelPoolCollectorJob));
        ZelAllocatorDeallocate(control->controlAllocator, collector, (ZelUint32)sizeof(ZelThread));
        return ZEL_TRUE;
    }
    control->collector = collector;
    return ZEL_TRUE;
}

static ZelInt32 ZelPoolCountPages_(ZelAllocator *pool, ZelBool onlyFree)
{
    ZelPoolControl *control = ZelPoolValidate_(pool);
    if (!control)
        return -1;
    ZelInt32 count = 0;
    ZelLightLockEnter(&control->lock);
    for (ZelPoolPage *page = control->pageHead; page; page = page->next) {
        if (!onlyFree || page->freeCount == page->itemsPerPage)
            count++;
    }
    ZelLightLockLeave(&control->lock);
    return count;
}

ZelInt32 ZelPoolAllocatorGetPageCount(ZelAllocator *pool)
{
    return ZelPoolCountPages_(pool, ZEL_FALSE);
}

ZelInt32 ZelPoolAllocatorGetFreePageCount(ZelAllocator *pool)
{
    return ZelPoolCountPages_(pool, ZEL_TRUE);
}

ZelInt32 ZelPoolAllocatorGetFreeBlockCount(ZelAllocator *pool)
{
    ZelPoolControl *control = ZelPoolValidate_(pool);
    if (!control)
        return -1;
    ZelInt32 count = 0;
    ZelLightLockEnter(&control->lock);
    for (ZelPoolSlot *slot = control->freeHead; slot; slot = (ZelPoolSlot *)*ZelPoolSlotLink_(slot))
        count++;
    ZelLightLockLeave(&control->lock);
    return count;
}

void ZelPoolAllocatorGetPageTotals(ZelUint32 *pagesOut, ZelUint64 *bytesOut)
{
    ZelUint32 allocated = (ZelUint32)s_stats[ZEL_POOL_STAT_PAGE_ALLOCATED].load(std::memory_order_relaxed);
    ZelUint32 deallocated = (ZelUint32)s_stats[ZEL_POOL_STAT_PAGE_DEALLOCATED].load(std::memory_order_relaxed);
    if (pagesOut)
        *pagesOut = allocated - deallocated;
    if (bytesOut)
        *bytesOut = s_pageBytes.load(std::memory_order_relaxed);
}

void ZelPoolAllocatorLogStatistics(void)
{
    char text[1024];
    char piece[256];
    ZelTextBuffer writer;
    ZelTextBufferConstruct(&writer, text, sizeof(text));
    ZelSNPrintf(piece, sizeof(piece), "\nZEL Pool Allocator statistics\n");
    ZelTextBufferAppendFormatted(&writer, "%s", piece);
    ZelSNPrintf(piece, sizeof(piece), "-------------------------------------------\n");
    ZelTextBufferAppendFormatted(&writer, "%s", piece);
    for (ZelUint32 row = 0; row < ZEL_POOL_STAT_COUNT; row += 5) {
        ZelSNPrintf(piece, sizeof(piece), "%3u : ", row);
        ZelTextBufferAppendFormatted(&writer, "%s", piece);
        for (ZelUint32 i = row; i < row + 5 && i < ZEL_POOL_STAT_COUNT; i++) {
            ZelSNPrintf(piece, sizeof(piece), "%6u ", (unsigned)(ZelUint32)ZelPoolStatistic_(i));
            ZelTextBufferAppendFormatted(&writer, "%s", piece);
        }
        ZelTextBufferAppendFormatted(&writer, "\n");
    }
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, s_poolLogCategory, __FILE__, __LINE__, "ZelPoolAllocatorLogBuf_", "%s", text);
}
