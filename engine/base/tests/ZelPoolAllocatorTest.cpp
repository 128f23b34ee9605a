#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelMemoryTrace.h"
#include "ZelPoolAllocator.h"

using zeltest::CapturingListener;
using zeltest::CountingAllocator;
using zeltest::OsScope;

namespace {

ZelUint64 Stat(ZelUint32 index)
{
    return ZelPoolAllocatorGetStatistic(index);
}

}  // namespace

TEST(ZelPoolAllocator, SlotSizesRoundUpToEightPlusHeader)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    struct Case
    {
        ZelUint32 itemSize;
        ptrdiff_t slotSize;
    } cases[] = {{1, 16}, {8, 16}, {9, 24}, {48, 56}};
    for (const Case &c : cases) {
        CountingAllocator pages;
        ZelAllocator pool;
        ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), ZelAllocatorGetDefault(), c.itemSize, 4), nullptr);
        EXPECT_EQ(ZelAllocatorGetMaxSize(&pool), c.itemSize < 4 ? 4u : c.itemSize);
        char *a = (char *)ZelAllocatorAllocate(&pool, c.itemSize);
        char *b = (char *)ZelAllocatorAllocate(&pool, c.itemSize);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(b - a, c.slotSize) << c.itemSize;
        EXPECT_EQ((uintptr_t)a % 8, 0u);
        ZelAllocatorDeallocate(&pool, a, c.itemSize);
        ZelAllocatorDeallocate(&pool, b, c.itemSize);
        ZelPoolAllocatorDestruct(&pool);
        EXPECT_EQ(pages.outstandingBlocks(), 0);
        EXPECT_EQ(pool.allocate, nullptr);
    }
}

TEST(ZelPoolAllocator, ReusesFreedBlocksFirstInFirstOut)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 48, 3), nullptr);
    void *a = ZelAllocatorAllocate(&pool, 48);
    void *b = ZelAllocatorAllocate(&pool, 48);
    void *c = ZelAllocatorAllocate(&pool, 40);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 0);
    ZelAllocatorDeallocate(&pool, b, 48);
    ZelAllocatorDeallocate(&pool, a, 48);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), b);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), a);
    void *d = ZelAllocatorAllocate(&pool, 48);  // a second page
    EXPECT_EQ(ZelPoolAllocatorGetPageCount(&pool), 2);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 2);
    for (void *p : {a, b, c, d})
        ZelAllocatorDeallocate(&pool, p, 48);
    EXPECT_EQ(ZelPoolAllocatorGetFreePageCount(&pool), 2);
    EXPECT_EQ(ZelPoolAllocatorCollect(&pool), 2);
    EXPECT_EQ(ZelPoolAllocatorGetPageCount(&pool), 0);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 0);
    EXPECT_NE(ZelAllocatorAllocate(&pool, 48), nullptr);  // grows again
    ZelPoolAllocatorDestruct(&pool);
}

TEST(ZelPoolAllocator, CollectKeepsPagesInUseAndTheOrderOfTheirFreeSlots)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator pages;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), ZelAllocatorGetDefault(), 16, 2), nullptr);
    void *p[6];
    for (void *&block : p)
        block = ZelAllocatorAllocate(&pool, 16);
    // Page 1 empty, page 2 half used, page 3 empty.
    for (int i : {0, 1, 2, 4, 5})
        ZelAllocatorDeallocate(&pool, p[i], 16);
    EXPECT_EQ(ZelPoolAllocatorCollect(&pool), 2);
    EXPECT_EQ(pages.outstandingBlocks(), 1);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 1);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 16), p[2]);
    ZelAllocatorDeallocate(&pool, p[2], 16);
    ZelAllocatorDeallocate(&pool, p[3], 16);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.outstandingBlocks(), 0);
}

TEST(ZelPoolAllocator, CountsAndLogsMisuse)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 32, 8), nullptr);

    ZelUint64 invalidSize = Stat(ZEL_POOL_STAT_INVALID_SIZE);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 33), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_SIZE), invalidSize + 1);

    // A free with a larger size is counted but still frees.
    void *block = ZelAllocatorAllocate(&pool, 32);
    ZelUint64 freed = Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED);
    ZelAllocatorDeallocate(&pool, block, 64);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_SIZE), invalidSize + 2);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED), freed + 1);

    ZelInt32 freeBlocks = ZelPoolAllocatorGetFreeBlockCount(&pool);
    ZelAllocatorDeallocate(&pool, block, 32);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_ALREADY_DEALLOCATED), 1u);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), freeBlocks);

    // A pointer inside an item is not on a slot boundary.
    char *live = (char *)ZelAllocatorAllocate(&pool, 32);
    memset(live, 0, 32);
    ZelAllocatorDeallocate(&pool, live + 8, 16);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_POINTER), 1u);
    ZelAllocatorDeallocate(&pool, live, 32);
    ZelAllocatorDeallocate(&pool, nullptr, 32);

    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_ERROR, "Invalid Allocation Size").size(), 2u);
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_ERROR, "Block is already deallocated").size(), 1u);
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_ERROR, "Invalid user pointer").size(), 1u);
    EXPECT_TRUE(capture.Find(ZEL_LOG_LEVEL_ERROR, "Block allocated").empty());

    ZelAllocator broken = pool;
    broken.userData = nullptr;
    EXPECT_EQ(ZelPoolAllocatorGetPageCount(&broken), -1);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_NULL_POOL), 1u);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(ZelPoolAllocatorCollect(&pool), -1);
}

TEST(ZelPoolAllocator, RefusesBadConstructions)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator smallPages(1024);
    ZelAllocator pool;
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, smallPages.get(), ZelAllocatorGetDefault(), 48, 200), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_PAGE_TOO_LARGE), 1u);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 0, 10), nullptr);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 10, 0), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_CONSTRUCT_PARAMETERS), 2u);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 0xFFFFFFF0u, 2),
              nullptr);

    CountingAllocator control;
    control.FailRequest(1);
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), control.get(), 16, 10), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INITIALIZATION_FAILED), 1u);
    EXPECT_EQ(control.outstandingBlocks(), 0);

    CountingAllocator failingPages;
    failingPages.FailRequest(1);
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, failingPages.get(), ZelAllocatorGetDefault(), 16, 10), nullptr);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 16), nullptr);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_PAGE_ALLOCATION_FAILED), 1u);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_ALLOCATION_FAILED), 1u);
    EXPECT_NE(ZelAllocatorAllocate(&pool, 16), nullptr);
    ZelPoolAllocatorDestruct(&pool);

    ZelPoolAllocatorUninitialize();
    EXPECT_FALSE(ZelPoolAllocatorIsInitialized());
    EXPECT_EQ(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 16, 10), nullptr);
    EXPECT_TRUE(ZelPoolAllocatorInitialize());
    EXPECT_FALSE(ZelPoolAllocatorInitialize());
    EXPECT_EQ(Stat(ZEL_POOL_STAT_ALREADY_INITIALIZED), 1u);
}

// After a reconfiguration the old pages keep serving the blocks handed out
// before it: freeing those blocks is checked against their own page and
// gives the page back once its last block is home.
TEST(ZelPoolAllocator, BlocksOfDetachedPagesFreeSafely)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator pages;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), ZelAllocatorGetDefault(), 96, 42), nullptr);
    std::vector<char *> old;
    for (int i = 0; i < 50; i++) {
        old.push_back((char *)ZelAllocatorAllocate(&pool, 96));
        memset(old.back(), 0x5A, 96);
    }
    EXPECT_EQ(pages.outstandingBlocks(), 2);
    ASSERT_TRUE(ZelPoolAllocatorReconfigure(&pool, 16, 256));
    EXPECT_EQ(ZelAllocatorGetMaxSize(&pool), 16u);
    EXPECT_EQ(ZelPoolAllocatorGetPageCount(&pool), 0);

    void *fresh = ZelAllocatorAllocate(&pool, 16);
    ASSERT_NE(fresh, nullptr);
    ZelUint64 invalidPointer = Stat(ZEL_POOL_STAT_INVALID_POINTER);
    ZelUint64 invalidSize = Stat(ZEL_POOL_STAT_INVALID_SIZE);
    for (char *block : old)
        ZelAllocatorDeallocate(&pool, block, 96);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_POINTER), invalidPointer);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_SIZE), invalidSize);
    // Both old pages are back, only the new one is held.
    EXPECT_EQ(pages.outstandingBlocks(), 1);
    // The freed old slots never feed the new geometry.
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 255);
    ZelAllocatorDeallocate(&pool, fresh, 16);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.outstandingBlocks(), 0);
}

TEST(ZelPoolAllocator, ConcurrentUseAcrossReconfigurations)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator pages, control;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), control.get(), 48, 16), nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; t++) {
        users.emplace_back([&] {
            std::vector<void *> held;
            while (!stop.load()) {
                void *p = ZelAllocatorAllocate(&pool, 16);
                if (p) {
                    memset(p, 1, 16);
                    held.push_back(p);
                }
                if (held.size() > 40) {
                    for (void *q : held)
                        ZelAllocatorDeallocate(&pool, q, 16);
                    held.clear();
                }
            }
            for (void *q : held)
                ZelAllocatorDeallocate(&pool, q, 16);
        });
    }
    ASSERT_TRUE(ZelPoolAllocatorReconfigure(&pool, 24, 8));
    stop.store(true);
    for (std::thread &t : users)
        t.join();
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.outstandingBlocks(), 0);
    EXPECT_EQ(control.outstandingBlocks(), 0);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_POINTER), 0u);
}

TEST(ZelPoolAllocator, StatisticsTableInTheLog)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, ZelAllocatorGetDefault(), ZelAllocatorGetDefault(), 48, 200), nullptr);
    void *block = ZelAllocatorAllocate(&pool, 48);
    ZelUint32 pagesOut = 0;
    ZelUint64 bytesOut = 0;
    ZelPoolAllocatorGetPageTotals(&pagesOut, &bytesOut);
    EXPECT_EQ(pagesOut, 1u);
    EXPECT_GT(bytesOut, 200u * 56u);
    ZelPoolAllocatorLogStatistics();
    std::vector<zeltest::CapturedRecord> records = capture.Find(ZEL_LOG_LEVEL_DEBUG, "ZEL Pool Allocator statistics");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].function, "ZelPoolAllocatorLogBuf_");
    EXPECT_EQ(records[0].message, "\nZEL Pool Allocator statistics\n"
                                  "-------------------------------------------\n"
                                  "  0 :      1      0      1      0      0 \n"
                                  "  5 :      0      0      0      0      0 \n"
                                  " 10 :      0      0      0      0      0 \n"
                                  " 15 :      0      0      0 \n");
    ZelAllocatorDeallocate(&pool, block, 48);
    ZelPoolAllocatorDestruct(&pool);
}

TEST(ZelMemory, HeapAllocatorAndInertTrace)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelAllocator heap;
    ZelMallocAllocatorConstruct(&heap);
    EXPECT_EQ(ZelAllocatorGetMaxSize(&heap), 0xFFFFFFFFu);
    EXPECT_EQ(ZelAllocatorGetUserData(&heap), nullptr);
    void *p = ZelAllocatorAllocate(&heap, 100);
    ASSERT_NE(p, nullptr);
    ZelAllocatorDeallocate(&heap, p, 100);
    ZelMallocAllocatorDestruct(&heap);
    EXPECT_EQ(heap.allocate, nullptr);
    EXPECT_EQ(ZelAllocatorGetDefault(), ZelMallocAllocatorGet());

    testing::internal::CaptureStdout();
    ZelMemoryTraceDumpStack();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Please rebuild with ZEL_MEMORY_TraceStack flag turned on.\n");
    EXPECT_TRUE(ZelMemoryTraceCheck());
    EXPECT_EQ(ZelMemoryTraceGetBlockCount(), 0u);
}

namespace {
int g_handlerCalls = 0;
ZelBool GiveUp(size_t)
{
    g_handlerCalls++;
    return ZEL_FALSE;
}
}  // namespace

TEST(ZelMemory, RefusedRequestCallsTheHandlerAndWarns)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator aborts on an impossible request unless told to
    // return null, which only its start-up options can say: the test runs
    // again in a child process started with that option.
    if (getenv("ZEL_REFUSED_REQUEST_CHILD") == nullptr)
    {
        for (const char *name : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
        {
            const char *old = getenv(name);
            std::string options = std::string(old != nullptr ? old : "") + ":allocator_may_return_null=1";
            setenv(name, options.c_str(), 1);
        }
        setenv("ZEL_REFUSED_REQUEST_CHILD", "1", 1);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=ZelMemory.RefusedRequestCallsTheHandlerAndWarns";
        char *argv[] = {self, filter, nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return;
    }
#endif
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    ZelMemorySetOutOfMemoryHandler(GiveUp);
    // Larger than any heap can serve.
    void *p = ZelMemoryAllocate((size_t)1 << 62);
    ZelMemorySetOutOfMemoryHandler(nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_handlerCalls, 1);
    std::vector<zeltest::CapturedRecord> records = capture.Find(ZEL_LOG_LEVEL_WARNING, "Allocation of ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Allocation of 4611686018427387904 bytes failed");
    EXPECT_EQ(records[0].function, "ZelMemoryAllocate");
}

TEST(ZelPoolAllocator, CollectorThreadGivesBackEmptyDetachedPages)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator pages, control;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), control.get(), 16, 4), nullptr);
    void *block = ZelAllocatorAllocate(&pool, 16);
    ZelAllocatorDeallocate(&pool, block, 16);
    ASSERT_EQ(pages.outstandingBlocks(), 1);
    ZelUint64 released = Stat(ZEL_POOL_STAT_PAGE_DEALLOCATED);
    ASSERT_TRUE(ZelPoolAllocatorReconfigure(&pool, 32, 4));
    // The collector's pass runs on its own thread; wait for it generously.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((pages.outstandingBlocks() != 0 || Stat(ZEL_POOL_STAT_PAGE_DEALLOCATED) != released + 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(pages.outstandingBlocks(), 0);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_PAGE_DEALLOCATED), released + 1);
    // Destruct wakes the collector from its pause and joins it.
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(control.outstandingBlocks(), 0);
}

// Blocks handed to another thread and freed there go back to the page they
// came from and to the pool's one free list, in the order they were freed;
// the block counters, kept per thread, add up across both threads, also
// after the freeing thread has ended.
TEST(ZelPoolAllocator, BlocksFreedOnAnotherThreadReturnToTheirPage)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator pages;
    ZelAllocator pool;
    ASSERT_NE(ZelPoolAllocatorConstruct(&pool, pages.get(), ZelAllocatorGetDefault(), 48, 4), nullptr);
    ZelUint64 allocatedBefore = Stat(ZEL_POOL_STAT_BLOCK_ALLOCATED);
    ZelUint64 deallocatedBefore = Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED);
    void *p[8];
    for (void *&block : p)
        block = ZelAllocatorAllocate(&pool, 48);
    ASSERT_EQ(ZelPoolAllocatorGetPageCount(&pool), 2);
    EXPECT_EQ(ZelPoolAllocatorGetFreePageCount(&pool), 0);

    // The whole second page and one block of the first, freed elsewhere.
    std::thread other([&] {
        for (int i : {6, 4, 7, 5, 1})
            ZelAllocatorDeallocate(&pool, p[i], 48);
    });
    other.join();
    EXPECT_EQ(ZelPoolAllocatorGetFreePageCount(&pool), 1);
    EXPECT_EQ(ZelPoolAllocatorGetFreeBlockCount(&pool), 5);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_ALLOCATED) - allocatedBefore, 8u);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED) - deallocatedBefore, 5u);

    // Collect keeps only the page still in use, with its free block.
    EXPECT_EQ(ZelPoolAllocatorCollect(&pool), 1);
    EXPECT_EQ(pages.outstandingBlocks(), 1);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), p[1]);

    // Freed on this thread and on another, in turn: first in, first out
    // across threads.
    ZelAllocatorDeallocate(&pool, p[2], 48);
    std::thread([&] { ZelAllocatorDeallocate(&pool, p[0], 48); }).join();
    ZelAllocatorDeallocate(&pool, p[3], 48);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), p[2]);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), p[0]);
    EXPECT_EQ(ZelAllocatorAllocate(&pool, 48), p[3]);
    for (int i : {0, 1, 2, 3})
        std::thread([&, i] { ZelAllocatorDeallocate(&pool, p[i], 48); }).join();
    EXPECT_EQ(ZelPoolAllocatorGetFreePageCount(&pool), 1);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_ALLOCATED) - allocatedBefore, 12u);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_BLOCK_DEALLOCATED) - deallocatedBefore, 12u);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_INVALID_POINTER), 0u);
    EXPECT_EQ(Stat(ZEL_POOL_STAT_ALREADY_DEALLOCATED), 0u);
    ZelPoolAllocatorDestruct(&pool);
    EXPECT_EQ(pages.outstandingBlocks(), 0);
}
