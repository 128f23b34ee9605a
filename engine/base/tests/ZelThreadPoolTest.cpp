/*
 * Runs the thread pool with real worker threads and checks which tasks run, which are refused, and
 * how workers stop and come back. Gate tasks park workers inside a task, so a test can fill the
 * queue or begin a shrink while it knows where the workers are. Its counters then show how many
 * tasks ran and on which named threads. The pools draw on the fixture's counting allocator, so
 * each body must destruct its pool before TearDown looks for leftovers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelThreadPool.h"

namespace {

// Tasks that hold their worker until the test opens the gate.
struct Gate
{
    // Guards open, inside and threadNames; ran is atomic because tests poll it without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Hold tasks that have entered so far; it never goes down, even after the gate opens.
    int inside = 0;
    std::atomic<int> ran{0};
    std::set<std::string> threadNames;

    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    // Returns false after 20 seconds, so a worker that never starts fails the test instead of
    // hanging it.
    bool WaitInside(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= n; });
    }
    static void Hold(void *argument)
    {
        Gate *g = static_cast<Gate *>(argument);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->inside++;
        g->threadNames.insert(ZelThreadGetName(ZelThreadGetCurrent()));
        // WaitInside and parked Hold tasks sleep on the same cv, so notify_one could wake only
        // another Hold task and leave the test asleep. The wait below gives up the mutex, which
        // lets further workers enter.
        g->cv.notify_all();
        g->cv.wait(lock, [g] { return g->open; });
        g->ran++;
    }
    static void Count(void *argument)
    {
        Gate *g = static_cast<Gate *>(argument);
        std::lock_guard<std::mutex> lock(g->mutex);
        g->threadNames.insert(ZelThreadGetName(ZelThreadGetCurrent()));
        g->ran++;
    }
};

class ZelThreadPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(os.ok()); }
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "tasks, workers or names left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    zeltest::OsScope os;
    ZelRuntimeTestAllocator alloc;
};

}  // namespace

TEST_F(ZelThreadPoolTest, ShrinkingFromThreeToOneRunsTheFiveQueuedTasks)
{
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "pool", 0, 0, 3, 16, alloc.Get()), nullptr);
    Gate g;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Hold, &g));
    ASSERT_TRUE(g.WaitInside(3));
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    // The shrink waits for workers that are still parked in Hold, so it needs its own thread;
    // called here directly, it would never reach Open.
    std::thread shrinker([&] { EXPECT_TRUE(ZelThreadPoolSetThreadCount(&pool, 1)); });
    g.Open();
    shrinker.join();
    // Every queued task was taken before the stop tasks behind it; the last
    // one may still be finishing on the remaining worker.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g.ran.load() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // 3 Hold tasks plus 5 Count tasks make 8.
    EXPECT_EQ(g.ran.load(), 8) << "a queued task was dropped by the shrink";
    EXPECT_EQ(ZelThreadPoolGetThreadCount(&pool), 1u);
    EXPECT_EQ(pool.runningCount, 1u);
    // Three Hold tasks were inside at once, so each had its own worker and all three names were
    // recorded.
    EXPECT_EQ(g.threadNames, (std::set<std::string>{"pool-0", "pool-1", "pool-2"}));

    // Growing again fills the freed entries, lowest index first.
    ASSERT_TRUE(ZelThreadPoolSetThreadCount(&pool, 3));
    EXPECT_EQ(pool.runningCount, 3u);
    for (ZelUint32 i = 0; i < 3; i++)
    {
        auto *worker = (ZelThreadPoolWorker *)*ZelVector_ZelVoidPtrAt(&pool.workers, i);
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(std::string(worker->thread.name), "pool-" + std::to_string(i));
    }
    ZelThreadPoolDestruct(&pool);
}

TEST_F(ZelThreadPoolTest, PoolWithoutWorkersRefusesTasksUntilGrown)
{
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "HostServiceThreadPool", 0, 0, 0, 4, alloc.Get()), nullptr);
    Gate g;
    EXPECT_FALSE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    EXPECT_FALSE(ZelThreadPoolExecuteWait(&pool, Gate::Count, &g));
    ASSERT_TRUE(ZelThreadPoolSetThreadCount(&pool, 2));
    EXPECT_FALSE(ZelThreadPoolExecute(&pool, nullptr, &g));
    // The queue has room for 4, so ExecuteWait may have to wait for a worker to make space; a
    // plain Execute could be refused here.
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(ZelThreadPoolExecuteWait(&pool, Gate::Count, &g));
    ASSERT_TRUE(ZelThreadPoolSetThreadCount(&pool, 0));  // the 20 tasks run first
    EXPECT_EQ(g.ran.load(), 20);
    EXPECT_EQ(pool.runningCount, 0u);
    EXPECT_FALSE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    ZelThreadPoolDestruct(&pool);
}

TEST_F(ZelThreadPoolTest, DestructFreesQueuedTasksWithoutRunningThem)
{
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "decoder thread", 0, 0, 1, 8, alloc.Get()), nullptr);
    // Two gates keep the counts apart: the running task reports to held, the ones still queued to
    // queued.
    Gate held, queued;
    ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Hold, &held));
    ASSERT_TRUE(held.WaitInside(1));
    EXPECT_EQ(*held.threadNames.begin(), "decoder thread-0");
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Count, &queued));
    std::thread destructor([&] { ZelThreadPoolDestruct(&pool); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The gate stays shut until the queue is stopped. Opened earlier, it would free the worker to
    // run the Count tasks, and queued.ran would not stay 0.
    while (!ZelQueueIsStopped(&pool.queue) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    held.Open();
    destructor.join();
    EXPECT_EQ(held.ran.load(), 1);
    EXPECT_EQ(queued.ran.load(), 0);
}

TEST_F(ZelThreadPoolTest, FullQueueRefusesExecuteButExecuteWaitBlocks)
{
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "Codec thread", 0, 0, 1, 1, alloc.Get()), nullptr);
    Gate g;
    ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Hold, &g));
    ASSERT_TRUE(g.WaitInside(1));
    // The only worker has already taken the Hold task off the queue, so this task fills the single
    // place and the next Execute is refused.
    ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    EXPECT_FALSE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    std::thread waiter([&] { EXPECT_TRUE(ZelThreadPoolExecuteWait(&pool, Gate::Count, &g)); });
    g.Open();
    waiter.join();
    // The join above ensures the third task is queued ahead of the stop task. Shrinking to 0 then
    // drains the queue, so ran can be checked without polling: 1 Hold and 2 Count make 3.
    ASSERT_TRUE(ZelThreadPoolSetThreadCount(&pool, 0));
    EXPECT_EQ(g.ran.load(), 3);
    ZelThreadPoolDestruct(&pool);
}

// A shrink whose stop tasks cannot all be queued must not wait for workers
// that were never told to stop.
TEST_F(ZelThreadPoolTest, ShrinkThatCannotQueueItsStopTasksDoesNotWaitForever)
{
    ZelThreadPool pool;
    ASSERT_NE(ZelThreadPoolConstruct(&pool, "pool", 0, 0, 3, 8, alloc.Get()), nullptr);
    // No stop task can be allocated: nothing to wait for, nothing changes.
    alloc.FailAt(1, true);
    EXPECT_FALSE(ZelThreadPoolSetThreadCount(&pool, 1));
    alloc.FailAt(0);
    EXPECT_EQ(ZelThreadPoolGetThreadCount(&pool), 3u);
    EXPECT_EQ(pool.runningCount, 3u);
    // Only the first of three stop tasks can be allocated: one worker stops.
    alloc.FailAt(2, true);
    // False does not mean unchanged: the one worker that got a stop task is gone, so the count
    // drops from 3 to 2.
    EXPECT_FALSE(ZelThreadPoolSetThreadCount(&pool, 0));
    alloc.FailAt(0);
    EXPECT_EQ(ZelThreadPoolGetThreadCount(&pool), 2u);
    EXPECT_EQ(pool.runningCount, 2u);
    Gate g;
    ASSERT_TRUE(ZelThreadPoolExecute(&pool, Gate::Count, &g));
    // A stopped queue refuses the stop tasks too.
    ZelQueueStop(&pool.queue);
    EXPECT_FALSE(ZelThreadPoolSetThreadCount(&pool, 1));
    EXPECT_EQ(ZelThreadPoolGetThreadCount(&pool), 2u);
    ZelThreadPoolDestruct(&pool);
}

TEST_F(ZelThreadPoolTest, ConstructionFailuresUndoEverything)
{
    for (long failAt = 1; failAt <= 8; failAt++)
    {
        alloc.FailAt(failAt);
        ZelThreadPool pool;
        // On null the constructor must already have released what it took, since nothing is
        // destructed here. When failAt lies beyond the requests it makes, construction succeeds
        // and the normal teardown is checked instead.
        if (ZelThreadPoolConstruct(&pool, "p", 0, 0, 2, 4, alloc.Get()) != nullptr)
            ZelThreadPoolDestruct(&pool);
        alloc.FailAt(0);
        EXPECT_EQ(alloc.Outstanding(), 0) << "failing allocation " << failAt;
    }
}
