// Timed waits on the injected clock: they end when virtual time reaches
// their deadline, without real waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Os/ZelOsClock.h"
#include "ZelBinarySemaphore.h"
#include "ZelCondition.h"
#include "ZelCoreTestSupport.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTime.h"

namespace {

using zeltest::OsScope;
const ZelTime kSec = ZEL_TIME_NS_PER_SEC;

// Spins (yielding) until n waits are registered on the virtual clock.
bool WaitForSleepers(ZelUint32 n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ZelOsClockGetWaiterCount() < n)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class ZelTimeVirtualClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os.ok());
        ZelTimeVirtualClockInstall(100 * kSec);
    }
    void TearDown() override { ZelTimeVirtualClockUninstall(); }
    OsScope os;
};

// Each kind of timed wait, started on its own thread, returns once the clock
// has been moved to its deadline and not before; the real time from the last
// advance to the return stays far below the virtual span.
TEST_F(ZelTimeVirtualClockTest, TimedWaitsEndWhenVirtualTimeReachesTheirDeadline)
{
    struct Case
    {
        const char *name;
        void (*wait)(ZelTime start);
    };
    static ZelBinarySemaphore binary;
    static ZelConditionLock lock;
    static ZelCondition condition;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&binary), nullptr);
    ASSERT_NE(ZelConditionLockConstruct(&lock), nullptr);
    ASSERT_NE(ZelConditionConstruct(&condition, &lock), nullptr);
    const Case cases[] = {
        {"ZelThreadSleep", [](ZelTime) { ZelThreadSleep(10 * kSec); }},
        {"ZelThreadSleepUntil", [](ZelTime start) { ZelThreadSleepUntil(start + 10 * kSec); }},
        {"ZelBinarySemaphoreWaitTimeout", [](ZelTime) { EXPECT_FALSE(ZelBinarySemaphoreWaitTimeout(&binary, 10 * kSec)); }},
        {"ZelBinarySemaphoreWaitUntil",
         [](ZelTime start) { EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&binary, start + 10 * kSec)); }},
        {"ZelConditionWaitTimeout",
         [](ZelTime) {
             ZelConditionLockLock(&lock);
             EXPECT_FALSE(ZelConditionWaitTimeout(&condition, 10 * kSec));
             ZelConditionLockUnlock(&lock);
         }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelTime start = ZelTimeGetCurrentMonotonicTime();
        std::atomic<ZelTime> returnedAt{0};
        std::thread sleeper([&] {
            c.wait(start);
            returnedAt = ZelTimeGetCurrentMonotonicTime();
        });
        ASSERT_TRUE(WaitForSleepers(1));
        ZelTimeVirtualClockAdvance(4 * kSec);
        ZelTimeVirtualClockAdvance(5 * kSec);
        auto advanced = std::chrono::steady_clock::now();
        ZelTimeVirtualClockAdvance(1 * kSec);
        sleeper.join();
        auto real = std::chrono::steady_clock::now() - advanced;
        EXPECT_GE(returnedAt.load(), start + 10 * kSec);
        EXPECT_LT(real, std::chrono::milliseconds(100));
        EXPECT_EQ(ZelOsClockGetWaiterCount(), 0u);
    }
    ZelConditionDestruct(&condition);
    ZelConditionLockDestruct(&lock);
    ZelBinarySemaphoreDestruct(&binary);
}

// Waits on one semaphore with different deadlines, stepped by a clock that
// moves only once every thread is asleep again: each wait ends at its own
// deadline, and a wait the clock has passed no longer counts as pending even
// before its thread runs.
TEST_F(ZelTimeVirtualClockTest, SharedSemaphoreWaitsEachEndAtTheirDeadline)
{
    ZelBinarySemaphore semaphore;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&semaphore), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> fast{0}, slow{0};
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    std::thread a([&] {
        for (ZelTime wake = start + 30 * ZEL_TIME_NS_PER_MS; !stop; wake += 30 * ZEL_TIME_NS_PER_MS)
            if (!ZelBinarySemaphoreWaitUntil(&semaphore, wake))
                fast++;
    });
    std::thread b([&] {
        while (!stop)
            if (!ZelBinarySemaphoreWaitTimeout(&semaphore, 100 * ZEL_TIME_NS_PER_MS))
                slow++;
    });
    auto pendingIs = [](ZelUint32 n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ZelOsClockGetPendingWaiterCount() != n)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    for (int step = 1; step <= 30; step++)
    {
        ASSERT_TRUE(pendingIs(2)) << step;
        ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
    }
    ASSERT_TRUE(pendingIs(2));
    EXPECT_EQ(fast.load(), 10);
    EXPECT_EQ(slow.load(), 3);
    stop = true;
    ZelTimeVirtualClockAdvance(kSec);
    a.join();
    b.join();
    ZelBinarySemaphoreDestruct(&semaphore);
}

// A post or a notification still ends a wait on virtual time at once, and a
// past deadline only polls.
TEST_F(ZelTimeVirtualClockTest, PostsAndNotificationsEndVirtualWaits)
{
    ZelBinarySemaphore semaphore;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&semaphore), nullptr);
    std::thread poster([&] {
        ASSERT_TRUE(WaitForSleepers(1));
        ZelBinarySemaphorePost(&semaphore);
    });
    EXPECT_TRUE(ZelBinarySemaphoreWaitTimeout(&semaphore, 3600 * kSec));
    poster.join();
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&semaphore, ZelTimeGetCurrentMonotonicTime() - 1));

    ZelConditionLock lock;
    ZelCondition condition;
    ASSERT_NE(ZelConditionLockConstruct(&lock), nullptr);
    ASSERT_NE(ZelConditionConstruct(&condition, &lock), nullptr);
    bool ready = false;
    std::thread notifier([&] {
        ASSERT_TRUE(WaitForSleepers(1));
        ZelConditionLockLock(&lock);
        ready = true;
        ZelConditionNotifyAll(&condition);
        ZelConditionLockUnlock(&lock);
    });
    ZelConditionLockLock(&lock);
    while (!ready)
        ASSERT_TRUE(ZelConditionWaitTimeout(&condition, 3600 * kSec));
    ZelConditionLockUnlock(&lock);
    notifier.join();
    ZelConditionDestruct(&condition);
    ZelConditionLockDestruct(&lock);
    ZelBinarySemaphoreDestruct(&semaphore);
}

// Removing the clock ends the waits that were measured on it.
TEST_F(ZelTimeVirtualClockTest, RemovingTheClockEndsItsWaits)
{
    ZelBinarySemaphore semaphore;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&semaphore), nullptr);
    std::thread waiter([&] { EXPECT_FALSE(ZelBinarySemaphoreWaitTimeout(&semaphore, 3600 * kSec)); });
    ASSERT_TRUE(WaitForSleepers(1));
    ZelTimeVirtualClockUninstall();
    waiter.join();
    ZelBinarySemaphoreDestruct(&semaphore);
}

// The wall-clock hook replaces the wall clock alone: the monotonic clock and
// the waits on it are untouched, and removing the hook brings the system's
// calendar time back.
TEST(ZelTimeWallClockHook, ReplacesOnlyTheWallClock)
{
    struct Clock
    {
        ZelTime now;
    } clock{1700000000 * kSec};
    auto read = [](void *context) -> ZelTime { return static_cast<Clock *>(context)->now; };
    ZelTime monotonicBefore = ZelTimeGetCurrentMonotonicTime();
    ZelTimeSetWallClockHook(read, &clock);
    EXPECT_EQ(ZelTimeGetCurrentWallClockTime(), 1700000000 * kSec);
    clock.now += 3 * kSec;
    EXPECT_EQ(ZelTimeGetCurrentWallClockTime(), 1700000003 * kSec);
    EXPECT_GE(ZelTimeGetCurrentMonotonicTime(), monotonicBefore);
    EXPECT_FALSE(ZelOsClockIsVirtual());
    ZelTimeSetWallClockHook(nullptr, nullptr);
    // Any real clock of this machine reads after 2020-01-01.
    EXPECT_GT(ZelTimeGetCurrentWallClockTime(), 1577836800 * kSec);
}

// Timed-out and notified waiters mixed on one condition: every notification
// reaches a waiter that is still waiting, the timed-out ones take the lock
// back on their own, and nothing hangs.
TEST(ZelConditionTimedWait, TimeOutsAndNotificationsInterleave)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelConditionLock lock;
    ZelCondition condition;
    ASSERT_NE(ZelConditionLockConstruct(&lock), nullptr);
    ASSERT_NE(ZelConditionConstruct(&condition, &lock), nullptr);
    int tokens = 0;
    std::atomic<int> taken{0};
    const int kWaiters = 4, kRounds = 200;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++)
        waiters.emplace_back([&] {
            ZelConditionLockLock(&lock);
            while (taken.load() < kRounds)
            {
                if (tokens > 0)
                {
                    tokens--;
                    taken++;
                    continue;
                }
                ZelConditionWaitTimeout(&condition, 1 * ZEL_TIME_NS_PER_MS);
            }
            ZelConditionLockUnlock(&lock);
        });
    for (int i = 0; i < kRounds; i++)
    {
        ZelConditionLockLock(&lock);
        tokens++;
        if (i % 2)
            ZelConditionNotify(&condition);
        else
            ZelConditionNotifyAll(&condition);
        ZelConditionLockUnlock(&lock);
    }
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(taken.load(), kRounds);
    EXPECT_EQ(condition.waiterCount, 0);
    ZelConditionDestruct(&condition);
    ZelConditionLockDestruct(&lock);
}

TEST(ZelOsSemaphoreCounting, CountsUpToItsMaximum)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelSemaphore semaphore;
    EXPECT_EQ(ZelSemaphoreConstruct(&semaphore, 32769), nullptr);
    ASSERT_NE(ZelSemaphoreConstruct(&semaphore, 32767), nullptr);
    EXPECT_TRUE(ZelSemaphoreRelease(&semaphore));
    EXPECT_FALSE(ZelSemaphoreRelease(&semaphore));
    std::thread releaser([&] {
        for (int i = 0; i < 32768; i++)
            ZelSemaphoreWait(&semaphore);
        ZelSemaphoreRelease(&semaphore);
    });
    releaser.join();
    ZelSemaphoreWait(&semaphore);
    ZelSemaphoreDestruct(&semaphore);
    EXPECT_EQ(ZelAllocatorGetMalloc(), ZelMallocAllocatorGet());
}

}  // namespace
