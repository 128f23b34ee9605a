// The timer loop on virtual time: its slot thread sleeps until the next
// expiry, wakes early only to look again, and ends on stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Os/ZelOsClock.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"
#include "ZelTimerLoop.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::Eventually;
const ZelTime kSec = ZEL_TIME_NS_PER_SEC;

class ZelTimerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ZelTimeVirtualClockInstall(1000 * kSec);
    }
    void TearDown() override
    {
        ZelTimeVirtualClockUninstall();
        EXPECT_EQ(allocator_.Outstanding(), 0);
    }
    // The slot thread sleeps towards a deadline still ahead of the clock.
    static bool Asleep() { return Eventually([] { return ZelOsClockGetPendingWaiterCount() == 1; }); }

    zeltest::OsScope os_;
    ZelRuntimeTestAllocator allocator_;
};

struct Fired
{
    std::atomic<int> count{0};
    std::atomic<ZelTime> at{0};
    char thread[ZEL_THREAD_NAME_SIZE] = {};
};

void OnTimer(ZelTimer *, void *data)
{
    Fired *f = static_cast<Fired *>(data);
    f->at = ZelTimeGetCurrentMonotonicTime();
    strncpy(f->thread, ZelThreadGetName(ZelThreadGetCurrent()), sizeof f->thread - 1);
    f->count++;
}

TEST_F(ZelTimerLoopTest, TimerFiresWhenTheClockReachesItNotWhenTheThreadIsWoken)
{
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "EpClient Timer Manager", ZelThreadGetMaxPriority(), 1, allocator_.Get()),
              nullptr);
    Fired fired;
    ZelTimer timer;
    ASSERT_NE(ZelTimerConstruct(&timer, OnTimer, &fired, ZelTimerLoopGetTimerManager(&loop)), nullptr);
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(ZelTimerStart(&timer, 10 * kSec));
    ASSERT_TRUE(Asleep());
    ZelTimeVirtualClockAdvance(4 * kSec);
    ASSERT_TRUE(Asleep());
    // A wake-up with the deadline still ahead only sends the thread back to
    // sleep.
    ZelBinarySemaphorePost(&loop.threads[0].wake);
    ASSERT_TRUE(Asleep());
    ZelTimeVirtualClockAdvance(6 * kSec - 1);
    ASSERT_TRUE(Asleep());
    EXPECT_EQ(fired.count.load(), 0);
    ZelTimeVirtualClockAdvance(1);
    ASSERT_TRUE(Eventually([&] { return fired.count.load() == 1; }));
    EXPECT_EQ(fired.at.load(), start + 10 * kSec);
    EXPECT_STREQ(fired.thread, "EpClient Timer Manager-0");
    ZelTimerDestruct(&timer);
    ZelTimerLoopStop(&loop);
    EXPECT_EQ(loop.threads[0].state, ZEL_TIMER_LOOP_THREAD_STOPPED);
    ZelTimerLoopDestruct(&loop);
}

// Timers started from another thread while the slot thread executes keep
// their expiry: each of a chain of restarts from the callback and from the
// test fires at its own time.
TEST_F(ZelTimerLoopTest, TimersStartedFromOtherThreadsAndCallbacksEachFire)
{
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "Loop", 0, 2, allocator_.Get()), nullptr);
    struct Chain
    {
        ZelTimer timer;
        std::atomic<int> count{0};
    } chains[4];
    // The restart comes before the count the test waits on: counted first,
    // the test could move the clock before the restart read it.
    auto restart = [](ZelTimer *timer, void *data) {
        Chain *c = static_cast<Chain *>(data);
        if (c->count.load() + 1 < 3)
            ZelTimerStart(timer, 5 * kSec);
        c->count++;
    };
    for (Chain &c : chains)
    {
        ASSERT_NE(ZelTimerConstruct(&c.timer, restart, &c, ZelTimerLoopGetTimerManager(&loop)), nullptr);
        ASSERT_TRUE(ZelTimerStart(&c.timer, 5 * kSec));
    }
    ASSERT_TRUE(Eventually([] { return ZelOsClockGetPendingWaiterCount() == 2; }));
    for (int round = 1; round <= 3; round++)
    {
        ZelTimeVirtualClockAdvance(5 * kSec);
        ASSERT_TRUE(Eventually([&] {
            for (Chain &c : chains)
                if (c.count.load() < round)
                    return false;
            return true;
        }));
    }
    for (Chain &c : chains)
    {
        EXPECT_EQ(c.count.load(), 3);
        ZelTimerDestruct(&c.timer);
    }
    ZelTimerLoopDestruct(&loop);
}

TEST_F(ZelTimerLoopTest, StopOfAThreadWaitingForEverReturnsAfterItEnds)
{
    ZelTimeVirtualClockUninstall();
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "Idle", 0, 3, allocator_.Get()), nullptr);
    ZelTimerLoopStop(&loop);
    for (ZelUint32 i = 0; i < 3; i++)
    {
        EXPECT_EQ(loop.threads[i].state, ZEL_TIMER_LOOP_THREAD_STOPPED);
        EXPECT_EQ(loop.threads[i].thread.state, ZEL_THREAD_STATE_JOINED);
    }
    // A second stop, and destruct after stop, are harmless.
    ZelTimerLoopStop(&loop);
    ZelTimerLoopDestruct(&loop);
    ZelTimeVirtualClockInstall(0);
}

TEST_F(ZelTimerLoopTest, FailedAllocationUndoesTheConstruct)
{
    for (long failAt = 1; failAt <= 3; failAt++)
    {
        ZelRuntimeTestAllocator allocator;
        allocator.FailAt(failAt, true);
        ZelTimerLoop loop;
        ZelTimerLoop *made = ZelTimerLoopConstruct(&loop, "Fail", 0, 2, allocator.Get());
        if (made != nullptr)
            ZelTimerLoopDestruct(&loop);
        EXPECT_EQ(allocator.Outstanding(), 0) << failAt;
    }
}

}  // namespace
