// The rate shaper entered from its three kinds of thread at once: feeding
// threads, a control thread and the timer slot's driver thread, on the
// virtual clock. Every accepted packet must come back through exactly one
// callback, whether the shaper is stopped and flushed or destructed while
// its timer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZelRateShaper.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"

namespace {

constexpr ZelTime kMs = ZEL_TIME_NS_PER_MS;

class RateShaperThreadedTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelRateShaperInitialize()); }
    static void TearDownTestSuite() { ZelRateShaperUninitialize(); }
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(10 * ZEL_TIME_NS_PER_SEC);
        ASSERT_NE(ZelTimerManagerConstruct(&manager, 4, 1, alloc.Get()), nullptr);
        ZelRateShaperConfig c{};
        c.maxPackets = 200;
        ZelUint32 thr[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
        for (int i = 0; i < 8; i++)
            c.dropThreshold[i] = thr[i];
        c.dropEnabled = 1;
        c.minFrames = 2;
        c.maxPDelay = 2000;
        c.statsEnabled = 1;
        ASSERT_NE(ZelRateShaperConstruct(&shaper, &c, &manager, this, &OnSend, &OnDrop, alloc.Get()), nullptr);
        ZelRateShaperAssignBitRate(&shaper, 2000000);
        driver = std::thread([this] {
            while (!quit.load())
            {
                ZelTimerManagerExecute(&manager, 0);
                ZelTimeVirtualClockAdvance(1 * kMs);
                std::this_thread::yield();
            }
        });
    }
    void TearDown() override
    {
        quit.store(true);
        driver.join();
        ZelRateShaperDestruct(&shaper);
        ZelTimerManagerDestruct(&manager);
        ZelTimeVirtualClockUninstall();
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    static ZelBool OnSend(void *user, void *, ZelUint32, ZelUint32)
    {
        ((RateShaperThreadedTest *)user)->sent++;
        return ZEL_TRUE;
    }
    static void OnDrop(void *user, void *) { ((RateShaperThreadedTest *)user)->dropped++; }
    // Feeds at least atLeast packets, then goes on until told to stop.
    void FeedFrom(int thread, int atLeast)
    {
        for (int i = 0; i < atLeast || !stopFeeding.load(); i++)
        {
            ZelUint32 prio = (ZelUint32)(i % 3), cat = (ZelUint32)((i + thread) % 8);
            if (ZelRateShaperFeedPacket(&shaper, (void *)(std::uintptr_t)(i + 1), 700, (ZelUint32)(i / 4),
                                        (ZelUint16)i, prio, cat, (ZelUint32)thread))
                accepted++;
            if (i % 16 == 0)
                std::this_thread::yield();
        }
    }

    ZelRuntimeTestAllocator alloc;
    ZelTimerManager manager;
    ZelRateShaper shaper;
    std::thread driver;
    std::atomic<bool> quit{false};
    std::atomic<bool> stopFeeding{false};
    std::atomic<long> accepted{0}, sent{0}, dropped{0};
};

TEST_F(RateShaperThreadedTest, FeedsControlAndTimerRunTogether)
{
    std::vector<std::thread> feeders;
    for (int t = 0; t < 3; t++)
        feeders.emplace_back([this, t] { FeedFrom(t, 3000); });
    // The feeders go on until the timer has sent something: on a loaded
    // machine the driver thread may not run at all while 3000 feeds and the
    // control's flushes come and go.
    std::thread control([this] {
        for (int i = 0; i < 400; i++)
        {
            ZelRateShaperAssignBitRate(&shaper, i % 2 ? 500000u : 4000000u);
            ZelRateShaperGetQueueFill(&shaper, (ZelUint32)(i % 3), nullptr, nullptr, nullptr);
            ZelUint32 d, p, dr, l;
            ZelRateShaperGetQueueStats(&shaper, 1, (ZelUint32)(i % 2), (ZelUint32)(i % 4), &d, &p, &dr, &l);
            ZelRateShaperGetQueueDelay(&shaper, 1, 1, 1, ZelTimeGetCurrentMonotonicTime());
            ZelRateShaperScaleDropThresholds(&shaper, 40 + (ZelUint32)(i % 40));
            if (i % 50 == 0)
                ZelRateShaperRemoveSource(&shaper, 3, 1, 0, 0, 1);
            if (i % 97 == 0)
                ZelRateShaperRequestFlush(&shaper, 0);
            if (i % 130 == 0)
            {
                ZelRateShaperStop(&shaper);
                std::this_thread::yield();
                ZelRateShaperStart(&shaper);
            }
            std::this_thread::yield();
        }
    });
    control.join();
    while (sent.load() == 0)
        std::this_thread::yield();
    stopFeeding.store(true);
    for (auto &f : feeders)
        f.join();
    ZelRateShaperStopAndFlush(&shaper);
    EXPECT_EQ(sent.load() + dropped.load(), accepted.load());
    EXPECT_GT(sent.load(), 0);
}

TEST_F(RateShaperThreadedTest, DestructWhileTheTimerRuns)
{
    // The feeder goes on until told to stop: a fixed count could run out
    // (most feeds refused while the queue is full) before 200 were sent.
    std::thread feeder([this] { FeedFrom(1, 0); });
    while (sent.load() < 200)
        std::this_thread::yield();
    stopFeeding.store(true);
    feeder.join();
    ZelRateShaperDestruct(&shaper);
    EXPECT_EQ(sent.load() + dropped.load(), accepted.load());
}

}  // namespace
