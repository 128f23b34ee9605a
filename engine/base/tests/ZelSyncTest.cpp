// Locks, conditions and semaphores.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Os/ZelOsSync.h"
#include "ZelBinarySemaphore.h"
#include "ZelCondition.h"
#include "ZelCoreTestSupport.h"
#include "ZelMutex.h"
#include "ZelTime.h"

using zeltest::OsScope;

// A condition on its own lock, made with the runtime and undone at the end
// of the case.
struct ConditionOnLock
{
    OsScope os;
    ZelConditionLock lock;
    ZelCondition condition;
    bool made = os.ok() && ZelConditionLockConstruct(&lock) != nullptr;
    bool ok = made && ZelConditionConstruct(&condition, &lock) != nullptr;
    ~ConditionOnLock()
    {
        if (ok)
            ZelConditionDestruct(&condition);
        if (made)
            ZelConditionLockDestruct(&lock);
    }
};

TEST(ZelMutex, IsRecursiveForItsOwner)
{
    ZelMutex mutex;
    ASSERT_NE(ZelMutexConstruct(&mutex), nullptr);
    ZelMutexLock(&mutex);
    ZelMutexLock(&mutex);
    ZelMutexUnlock(&mutex);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        ZelMutexLock(&mutex);
        acquired = true;
        ZelMutexUnlock(&mutex);
    });
    ZelMutexUnlock(&mutex);
    other.join();
    EXPECT_TRUE(acquired.load());
    ZelMutexDestruct(&mutex);
}

TEST(ZelCondition, NotifyWithoutWaiterKeepsTheLock)
{
    ConditionOnLock c;
    ASSERT_TRUE(c.ok);
    ZelConditionLock &lock = c.lock;
    ZelCondition &condition = c.condition;
    ZelConditionLockLock(&lock);
    ZelConditionNotify(&condition);
    ZelConditionNotifyAll(&condition);
    EXPECT_EQ(lock.handOverCount, 0);
    // Still held: nobody else can take it.
    EXPECT_FALSE(ZelOsSemaphoreWait(&lock.lockSemaphore, 0));
    ZelConditionLockUnlock(&lock);
    EXPECT_TRUE(ZelOsSemaphoreWait(&lock.lockSemaphore, 0));
    ZelOsSemaphoreRelease(&lock.lockSemaphore);
}

// The notifier hands the lock to the woken waiter: the waiter sees the state
// the notifier left before anybody else runs under the lock.
TEST(ZelCondition, WakesWaitersAndHandsTheLockOver)
{
    ConditionOnLock c;
    ASSERT_TRUE(c.ok);
    ZelConditionLock &lock = c.lock;
    ZelCondition &condition = c.condition;
    const int kWaiters = 4;
    int ready = 0;
    int woken = 0;
    bool go = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; i++) {
        waiters.emplace_back([&] {
            ZelConditionLockLock(&lock);
            ready++;
            while (!go)
                ZelConditionWait(&condition);
            woken++;
            ZelConditionLockUnlock(&lock);
        });
    }
    for (;;) {
        ZelConditionLockLock(&lock);
        bool all = ready == kWaiters && condition.waiterCount == kWaiters;
        if (all) {
            go = true;
            ZelConditionNotifyAll(&condition);
            // Every waiter ran under the handed-over lock before we continue.
            EXPECT_EQ(woken, kWaiters);
            EXPECT_EQ(condition.waiterCount, 0);
        }
        ZelConditionLockUnlock(&lock);
        if (all)
            break;
        std::this_thread::yield();
    }
    for (std::thread &t : waiters)
        t.join();
}

// A notify-all wakes every thread that waited when it was called, once each,
// even when one of them finds its own condition still false and waits again
// before the others have run.
TEST(ZelCondition, AWaiterThatWaitsAgainTakesNoOtherWaitersWake)
{
    ConditionOnLock c;
    ASSERT_TRUE(c.ok);
    ZelConditionLock &lock = c.lock;
    ZelCondition &condition = c.condition;
    auto waitForWaiters = [&](int count) {
        for (;;) {
            ZelConditionLockLock(&lock);
            bool there = condition.waiterCount == count;
            ZelConditionLockUnlock(&lock);
            if (there)
                return;
            std::this_thread::yield();
        }
    };
    // Three threads whose condition stays false wait before the one whose
    // condition the notifier makes true.
    const int kStaying = 3;
    int missed = 0;
    for (int round = 0; round < 200; round++) {
        bool stayingGo = false;
        bool lastGo = false;
        int wakes[kStaying] = {};
        bool lastRan = false;
        std::vector<std::thread> staying;
        for (int i = 0; i < kStaying; i++) {
            staying.emplace_back([&, i] {
                ZelConditionLockLock(&lock);
                while (!stayingGo) {
                    ZelConditionWait(&condition);
                    wakes[i]++;
                }
                ZelConditionLockUnlock(&lock);
            });
            waitForWaiters(i + 1);
        }
        std::thread last([&] {
            ZelConditionLockLock(&lock);
            while (!lastGo)
                ZelConditionWait(&condition);
            lastRan = true;
            ZelConditionLockUnlock(&lock);
        });
        waitForWaiters(kStaying + 1);
        ZelConditionLockLock(&lock);
        lastGo = true;
        ZelConditionNotifyAll(&condition);
        // Each woken waiter ran under the handed-over lock before the call
        // returned: the last one is done, the others woke once and wait again.
        if (!lastRan)
            missed++;
        for (int i = 0; i < kStaying; i++)
            EXPECT_EQ(wakes[i], 1) << "round " << round << ", waiter " << i;
        EXPECT_EQ(condition.waiterCount, kStaying) << "round " << round;
        stayingGo = true;
        ZelConditionNotifyAll(&condition);
        if (!lastRan)
            ZelConditionNotifyAll(&condition);
        ZelConditionLockUnlock(&lock);
        for (std::thread &t : staying)
            t.join();
        last.join();
    }
    EXPECT_EQ(missed, 0);
}

// A thread that takes a count may destroy the semaphore at once (a one-shot
// "done" signal on its stack or in a block it frees): the release that gave
// it the count must not touch the semaphore afterwards.
TEST(ZelOsSemaphore, AWaiterMayDestroyTheSemaphoreAsSoonAsItHasTheCount)
{
    for (int round = 0; round < 2000; round++) {
        ZelOsSemaphore *sem = new ZelOsSemaphore;
        ASSERT_TRUE(ZelOsSemaphoreInit(sem, 0, 1));
        // Half the rounds wait asleep (counted as a waiter), half only look.
        const bool sleep = round % 2 == 0;
        std::atomic<bool> waiting{false};
        std::thread waiter([sem, sleep, &waiting] {
            waiting = true;
            if (sleep)
                EXPECT_TRUE(ZelOsSemaphoreWait(sem, ZEL_OS_WAIT_INFINITE));
            else
                while (!ZelOsSemaphoreWait(sem, 0)) {
                }
            ZelOsSemaphoreDestroy(sem);
            delete sem;
        });
        while (!waiting)
            std::this_thread::yield();
        EXPECT_TRUE(ZelOsSemaphoreRelease(sem));
        waiter.join();
    }
}

TEST(ZelBinarySemaphore, PostSaturatesAtOne)
{
    ZelBinarySemaphore sem;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&sem), nullptr);
    EXPECT_TRUE(ZelBinarySemaphorePost(&sem));
    EXPECT_TRUE(ZelBinarySemaphorePost(&sem));
    EXPECT_TRUE(ZelBinarySemaphoreWaitTimeout(&sem, 0));
    EXPECT_FALSE(ZelBinarySemaphoreWaitTimeout(&sem, 0));
    ZelBinarySemaphoreDestruct(&sem);
}

TEST(ZelBinarySemaphore, TimedWaitsRoundUpAndUseTheMonotonicClock)
{
    ZelBinarySemaphore sem;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&sem), nullptr);
    // Deadlines are measured on CLOCK_MONOTONIC, so stepping the system
    // clock cannot end or prolong a wait.
    EXPECT_EQ(ZelOsSemaphoreGetWaitClock(&sem.sem), CLOCK_MONOTONIC);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZelBinarySemaphoreWaitTimeout(&sem, 1));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1));  // 1 ns rounds up to 1 ms

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&sem, ZelTimeGetCurrentMonotonicTime() + 20 * ZEL_TIME_NS_PER_MS));
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(19));
    EXPECT_LT(waited, std::chrono::seconds(10));

    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&sem, 0));
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&sem, ZelTimeGetCurrentMonotonicTime() - 1));

    std::thread poster([&] { ZelBinarySemaphorePost(&sem); });
    EXPECT_TRUE(ZelBinarySemaphoreWaitTimeout(&sem, ZEL_TIME_INFINITE));
    poster.join();
    ZelBinarySemaphorePost(&sem);
    EXPECT_TRUE(ZelBinarySemaphoreWaitTimeout(&sem, 5000LL * ZEL_TIME_NS_PER_SEC * 1000000LL));
    ZelBinarySemaphoreDestruct(&sem);
}

TEST(ZelOsSemaphore, RefusesReleaseBeyondItsMaximum)
{
    ZelOsSemaphore sem;
    ASSERT_TRUE(ZelOsSemaphoreInit(&sem, 0, ZEL_OS_SEMAPHORE_MAX_COUNT));
    for (int i = 0; i < ZEL_OS_SEMAPHORE_MAX_COUNT; i++)
        ASSERT_TRUE(ZelOsSemaphoreRelease(&sem));
    EXPECT_FALSE(ZelOsSemaphoreRelease(&sem));
    EXPECT_TRUE(ZelOsSemaphoreWait(&sem, 0));
    EXPECT_TRUE(ZelOsSemaphoreRelease(&sem));
    ZelOsSemaphoreDestroy(&sem);
    EXPECT_FALSE(ZelOsSemaphoreInit(&sem, 2, 1));
}

// Takers without the mutex meet sleeping waiters: every release must reach
// somebody, so with as many releases as takes nobody is left asleep, and no
// count is taken twice. Each taker mixes waits without limit, waits with a
// deadline on the real clock (retried until they get one) and polls.
TEST(ZelOsSemaphore, EveryReleaseReachesATakerUnderContention)
{
    OsScope os;
    const int kTakers = 4, kGivers = 3, kPerTaker = 20000;
    ZelOsSemaphore sem;
    ASSERT_TRUE(ZelOsSemaphoreInit(&sem, 0, ZEL_OS_SEMAPHORE_MAX_COUNT));
    std::atomic<long> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTakers; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerTaker; i++) {
                switch ((i + t) % 3) {
                case 0:
                    ASSERT_TRUE(ZelOsSemaphoreWait(&sem, ZEL_OS_WAIT_INFINITE));
                    break;
                case 1:
                    while (!ZelOsSemaphoreWait(&sem, 1)) {
                    }
                    break;
                default:
                    while (!ZelOsSemaphoreWait(&sem, 0))
                        std::this_thread::yield();
                    break;
                }
                taken.fetch_add(1);
            }
        });
    const long total = (long)kTakers * kPerTaker;
    std::atomic<long> given{0};
    for (int g = 0; g < kGivers; g++)
        threads.emplace_back([&] {
            while (given.fetch_add(1) < total) {
                while (!ZelOsSemaphoreRelease(&sem))
                    std::this_thread::yield();
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(taken.load(), total);
    EXPECT_FALSE(ZelOsSemaphoreWait(&sem, 0)) << "a count was left over, so one was taken twice or lost";
    ZelOsSemaphoreDestroy(&sem);
}

// The lock is the semaphore-built one every queue and timer slot uses: a
// plain counter changed only under it must come out exact while the threads
// fight over it.
TEST(ZelCondition, LockExcludesUnderContention)
{
    OsScope os;
    ZelConditionLock lock;
    ASSERT_NE(ZelConditionLockConstruct(&lock), nullptr);
    const int kThreads = 4, kRounds = 50000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                ZelConditionLockLock(&lock);
                long seen = counter;
                if (i % 64 == 0)
                    std::this_thread::yield();  // held long enough for the others to sleep on it
                counter = seen + 1;
                ZelConditionLockUnlock(&lock);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    ZelConditionLockDestruct(&lock);
}
