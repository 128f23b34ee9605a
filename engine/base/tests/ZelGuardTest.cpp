// Recursive and callback guards.
#include <atomic>
#include <thread>
#include <vector>

#include "ZelBinarySemaphore.h"
#include "ZelCallbackGuard.h"
#include "ZelCoreTestSupport.h"
#include "ZelRecursiveGuard.h"

using zeltest::CountingAllocator;
using zeltest::OsScope;

// Stopping a guard must wait for the entries of other threads but not for those of the thread that
// stops it, which could never leave while it waits.
TEST(ZelRecursiveGuard, StopWaitsOnlyForOtherThreadsEntries)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator counting;
    ZelRecursiveGuard guard;
    EXPECT_EQ(ZelRecursiveGuardConstruct(nullptr, ZEL_FALSE, counting.get()), nullptr);
    EXPECT_EQ(ZelRecursiveGuardConstruct(&guard, ZEL_FALSE, nullptr), nullptr);
    ASSERT_NE(ZelRecursiveGuardConstruct(&guard, ZEL_FALSE, counting.get()), nullptr);

    ZelBinarySemaphore inside, release;
    ZelBinarySemaphoreConstruct(&inside);
    ZelBinarySemaphoreConstruct(&release);
    std::atomic<bool> otherLeft{false};
    std::thread other([&] {
        // Entered twice, so the guard has to count entries per thread: the first leave must not
        // yet count as this thread being out.
        ASSERT_TRUE(ZelRecursiveGuardEnter(&guard));
        ASSERT_TRUE(ZelRecursiveGuardEnter(&guard));
        ZelBinarySemaphorePost(&inside);
        ZelBinarySemaphoreWaitTimeout(&release, ZEL_TIME_INFINITE);
        ZelRecursiveGuardLeave(&guard);
        // Set between the two leaves. If the stop returned after the first one, the main thread
        // could find the flag still false.
        otherLeft = true;
        ZelRecursiveGuardLeave(&guard);
    });
    // Makes sure the other thread is inside before the guard is stopped; otherwise its entry might
    // be refused.
    ZelBinarySemaphoreWaitTimeout(&inside, ZEL_TIME_INFINITE);

    // The stopper is itself inside (a callback stopping its own object).
    ASSERT_TRUE(ZelRecursiveGuardEnter(&guard));
    // The count is the calling thread's own: 1 here, although the other thread holds two entries.
    EXPECT_EQ(*ZelRecursiveGuardGetThreadCount(&guard), 1u);
    // Has to come before the stop, which blocks until the other thread has been let go and has
    // left.
    ZelBinarySemaphorePost(&release);
    EXPECT_TRUE(ZelRecursiveGuardStopAndWait(&guard));
    EXPECT_TRUE(otherLeft.load());
    EXPECT_EQ(guard.state, ZEL_RECURSIVE_GUARD_STOPPED);
    // Once stopped, the guard takes no more entries, not even from a thread that is already
    // inside, and a second stop reports false.
    EXPECT_FALSE(ZelRecursiveGuardEnter(&guard));
    EXPECT_FALSE(ZelRecursiveGuardStopAndWait(&guard));
    // The entry made before the stop is still open and has to be closed before the guard is
    // destructed.
    ZelRecursiveGuardLeave(&guard);
    other.join();
    ZelRecursiveGuardDestruct(&guard);
    ZelRecursiveGuardDestruct(nullptr);
    EXPECT_EQ(counting.outstandingBlocks(), 0);
    ZelBinarySemaphoreDestruct(&inside);
    ZelBinarySemaphoreDestruct(&release);
}

TEST(ZelRecursiveGuard, ForgetsThreadsWhenAsked)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelRecursiveGuard guard;
    ASSERT_NE(ZelRecursiveGuardConstruct(&guard, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelRecursiveGuardEnter(&guard));
    // With ZEL_TRUE the record of a thread exists only while it is inside: one after entering,
    // none after the matching leave.
    EXPECT_EQ(guard.threadCounts.size, 1u);
    ZelRecursiveGuardLeave(&guard);
    EXPECT_EQ(guard.threadCounts.size, 0u);
    EXPECT_TRUE(ZelRecursiveGuardStopAndWait(&guard));  // nobody inside: no wait
    ZelRecursiveGuardDestruct(&guard);
}

// Three threads sit in nested callbacks while the main thread, which is not inside, disables the
// guard. The call may return only when all three have left completely.
TEST(ZelCallbackGuard, DisableWaitsForCallbacksOfOtherThreads)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator counting;
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, counting.get()), nullptr);
    const int kThreads = 3;
    ZelBinarySemaphore entered[kThreads], finish;
    ZelBinarySemaphoreConstruct(&finish);
    std::atomic<int> left{0};
    std::vector<std::thread> callbacks;
    for (int i = 0; i < kThreads; i++) {
        ZelBinarySemaphoreConstruct(&entered[i]);
        callbacks.emplace_back([&, i] {
            ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
            ASSERT_TRUE(ZelCallbackGuardEnter(&guard));  // nested callback
            EXPECT_TRUE(ZelCallbackGuardIsCurrentThreadInside(&guard));
            ZelBinarySemaphorePost(&entered[i]);
            ZelBinarySemaphoreWaitTimeout(&finish, ZEL_TIME_INFINITE);
            // A binary semaphore wakes one waiter per post, so each thread posts again for the
            // next and a single post from the main thread frees all three.
            ZelBinarySemaphorePost(&finish);  // pass it on
            ZelCallbackGuardLeave(&guard);
            // Counted before the outermost leave, so the total must be 3 by the time the disabling
            // call returns.
            left++;
            ZelCallbackGuardLeave(&guard);
        });
    }
    // All three must be inside before the guard is disabled, or a late one would be refused entry.
    for (int i = 0; i < kThreads; i++)
        ZelBinarySemaphoreWaitTimeout(&entered[i], ZEL_TIME_INFINITE);
    EXPECT_FALSE(ZelCallbackGuardIsCurrentThreadInside(&guard));
    ZelBinarySemaphorePost(&finish);
    ZelCallbackGuardDisableAndWait(&guard);
    EXPECT_EQ(left.load(), kThreads);
    EXPECT_EQ(guard.activeCount, 0u);
    EXPECT_TRUE(ZelCallbackGuardIsDisabled(&guard));
    EXPECT_FALSE(ZelCallbackGuardEnter(&guard));
    // Disabling can be undone: entries are taken again after this.
    ZelCallbackGuardEnable(&guard);
    EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
    ZelCallbackGuardLeave(&guard);
    for (std::thread &t : callbacks)
        t.join();
    ZelCallbackGuardDestruct(&guard);
    EXPECT_EQ(counting.outstandingBlocks(), 0);
    for (ZelBinarySemaphore &s : entered)
        ZelBinarySemaphoreDestruct(&s);
    ZelBinarySemaphoreDestruct(&finish);
}

TEST(ZelCallbackGuard, CallbackDisablingItsOwnObjectDoesNotWait)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    ZelBinarySemaphore otherInside, release;
    ZelBinarySemaphoreConstruct(&otherInside);
    ZelBinarySemaphoreConstruct(&release);
    // Enters first and stays inside until released, so the main thread's entry comes second.
    std::thread other([&] {
        ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
        ZelBinarySemaphorePost(&otherInside);
        ZelBinarySemaphoreWaitTimeout(&release, ZEL_TIME_INFINITE);
        ZelCallbackGuardLeave(&guard);
    });
    ZelBinarySemaphoreWaitTimeout(&otherInside, ZEL_TIME_INFINITE);
    // This thread enters second, so it is counted in the map.
    ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
    // The other thread can leave only after the post further down, so waiting for it here would
    // hang the test.
    ZelCallbackGuardDisableAndWait(&guard);  // returns although the other is inside
    EXPECT_EQ(guard.activeCount, 2u);
    ZelCallbackGuardLeave(&guard);
    ZelBinarySemaphorePost(&release);
    other.join();
    EXPECT_EQ(guard.activeCount, 0u);
    // Both threads have left, so no record of the second one may remain in the map.
    EXPECT_EQ(guard.otherThreads.size, 0u);
    ZelCallbackGuardDestruct(&guard);
    ZelBinarySemaphoreDestruct(&otherInside);
    ZelBinarySemaphoreDestruct(&release);
}

TEST(ZelCallbackGuard, UndoesConstructionWhenMemoryRunsOut)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator counting;
    counting.FailRequest(1);
    ZelCallbackGuard guard;
    EXPECT_EQ(ZelCallbackGuardConstruct(&guard, counting.get()), nullptr);
    EXPECT_EQ(counting.outstandingBlocks(), 0);
    ZelRecursiveGuard recursive;
    // The allocator numbers requests over its whole lifetime. Number 1 was refused above, so 2 is
    // the recursive guard's first request, provided the callback guard gave up at once.
    counting.FailRequest(2);
    EXPECT_EQ(ZelRecursiveGuardConstruct(&recursive, ZEL_FALSE, counting.get()), nullptr);
    EXPECT_EQ(counting.outstandingBlocks(), 0);
}
