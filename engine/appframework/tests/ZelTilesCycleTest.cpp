// The layout transition of the tiles scene frame by frame on test time, the
// settle waiters, and the statistics pass.
#include <gtest/gtest.h>

#include "ZelTilesCycle.h"

namespace {

struct Layouts
{
    int runs = 0;
    bool chainOnce = false;
    ZelTilesCycle *cycle = nullptr;
    static void Run(void *self)
    {
        auto *l = static_cast<Layouts *>(self);
        l->runs++;
        if (l->chainOnce)
        {
            l->chainOnce = false;
            ZelTilesCycleRequestChained(l->cycle);
        }
    }
};

TEST(ZelTilesCycle, IdleAnimatingSettlingIdle)
{
    ZelTilesCycle cycle{};
    Layouts layouts;
    layouts.cycle = &cycle;
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 0, ZEL_TRUE, &Layouts::Run, &layouts), 0u);  // nothing asked for
    ZelTilesCycleRequest(&cycle, ZEL_FALSE, ZEL_FALSE);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 100, ZEL_TRUE, &Layouts::Run, &layouts), ZEL_TILES_CYCLE_STARTED);
    EXPECT_EQ(layouts.runs, 1);
    EXPECT_EQ(cycle.duration, 1000.0);
    // A layout asked for meanwhile waits for the whole transition.
    ZelTilesCycleRequest(&cycle, ZEL_FALSE, ZEL_TRUE);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 1099, ZEL_TRUE, &Layouts::Run, &layouts), 0u);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 1100, ZEL_TRUE, &Layouts::Run, &layouts), ZEL_TILES_CYCLE_FINISHED);
    EXPECT_EQ(cycle.state, ZEL_TILES_TRANSITION_SETTLING);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 4100, ZEL_TRUE, &Layouts::Run, &layouts), 0u);
    EXPECT_EQ(cycle.state, ZEL_TILES_TRANSITION_SETTLING);
    // A strip still moving holds the settling.
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 4101, ZEL_FALSE, &Layouts::Run, &layouts), 0u);
    EXPECT_EQ(cycle.state, ZEL_TILES_TRANSITION_SETTLING);
    ZelTilesCycleStep(&cycle, 4102, ZEL_TRUE, &Layouts::Run, &layouts);
    EXPECT_EQ(cycle.state, ZEL_TILES_TRANSITION_IDLE);
    EXPECT_EQ(layouts.runs, 1);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 4103, ZEL_TRUE, &Layouts::Run, &layouts), ZEL_TILES_CYCLE_STARTED);
    EXPECT_EQ(cycle.duration, 500.0);  // the fast request
}

TEST(ZelTilesCycle, UrgentRequestsSkipTheSettlingAndChainedLayoutsShorten)
{
    ZelTilesCycle cycle{};
    Layouts layouts;
    layouts.cycle = &cycle;
    layouts.chainOnce = true;
    ZelTilesCycleRequest(&cycle, ZEL_FALSE, ZEL_FALSE);
    ZelTilesCycleStep(&cycle, 0, ZEL_TRUE, &Layouts::Run, &layouts);
    EXPECT_EQ(cycle.duration, 750.0);
    EXPECT_TRUE(cycle.requested && cycle.urgent && cycle.chained);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 750, ZEL_TRUE, &Layouts::Run, &layouts), ZEL_TILES_CYCLE_FINISHED);
    ZelTilesCycleStep(&cycle, 751, ZEL_TRUE, &Layouts::Run, &layouts);  // urgent: no 3 s wait
    EXPECT_EQ(cycle.state, ZEL_TILES_TRANSITION_IDLE);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 752, ZEL_TRUE, &Layouts::Run, &layouts), ZEL_TILES_CYCLE_STARTED);
    EXPECT_EQ(cycle.duration, 750.0);  // the chained layout keeps the duration
    EXPECT_EQ(layouts.runs, 2);
}

TEST(ZelTilesCycle, SettleWaiters)
{
    ZelTilesCycle cycle{};
    EXPECT_FALSE(ZelTilesCycleAddSettleWaiters(&cycle));  // idle with no request: stop at once
    ZelTilesCycleRequest(&cycle, ZEL_FALSE, ZEL_FALSE);
    ZelTilesCycleStep(&cycle, 0, ZEL_TRUE, nullptr, nullptr);
    ZelTilesCycleRequest(&cycle, ZEL_FALSE, ZEL_FALSE);
    ASSERT_TRUE(ZelTilesCycleAddSettleWaiters(&cycle));
    EXPECT_EQ(cycle.settleWaiters, 2u);
    EXPECT_TRUE(cycle.urgent);
    EXPECT_FALSE(ZelTilesCycleAddSettleWaiters(&cycle));  // one caller waits already
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 1000, ZEL_TRUE, nullptr, nullptr), ZEL_TILES_CYCLE_FINISHED);
    ZelTilesCycleStep(&cycle, 1001, ZEL_TRUE, nullptr, nullptr);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 1002, ZEL_TRUE, nullptr, nullptr), ZEL_TILES_CYCLE_STARTED);
    EXPECT_EQ(ZelTilesCycleStep(&cycle, 2002, ZEL_TRUE, nullptr, nullptr),
              ZEL_TILES_CYCLE_FINISHED | ZEL_TILES_CYCLE_WAKE_SETTLED);
    EXPECT_EQ(cycle.settleWaiters, 0u);
}

TEST(ZelTilesCycle, StatisticsEverySecondAndTheFrameRateRelayout)
{
    ZelTilesStatistics statistics{0, 0, 60000, 60};
    ZelUint32 rendered = 0;
    ZelBool relayout = ZEL_TRUE;
    EXPECT_FALSE(ZelTilesStatisticsStep(&statistics, 1000, 60, 0, &rendered, &relayout));
    EXPECT_FALSE(relayout);
    // 30 frames in 1.5 s: 20 per second; the measured rate falls by half the step.
    ASSERT_TRUE(ZelTilesStatisticsStep(&statistics, 1500, 30, 0, &rendered, &relayout));
    EXPECT_EQ(rendered, 20u);
    EXPECT_EQ(statistics.measured, 40000u);
    EXPECT_FALSE(relayout);  // the last transition started under 5 s ago
    ASSERT_TRUE(ZelTilesStatisticsStep(&statistics, 6600, 132, 0, &rendered, &relayout));
    EXPECT_EQ(rendered, 20u);
    EXPECT_EQ(statistics.measured, 30000u);
    EXPECT_TRUE(relayout);
    // Within 5 frames per second of the request: no relayout.
    statistics = {0, 0, 58000, 60};
    ASSERT_TRUE(ZelTilesStatisticsStep(&statistics, 10000, 580, -10000, &rendered, &relayout));
    EXPECT_FALSE(relayout);
}

}  // namespace
