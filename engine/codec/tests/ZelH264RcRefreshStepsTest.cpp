#include <gtest/gtest.h>

#include <vector>

#include "ZelH264RateControlModel.h"
#include "ZelH264RcTestDriver.h"

namespace {

using zeltest::RcDriver;

void UseRefresh(RcDriver &d, ZelUint32 start, ZelUint32 period)
{
    d.rc.maxQp = 40;
    d.rc.refreshStep = 2;
    d.rc.refreshMinQp = 20;
    d.rc.framePosition = 0;
    d.rc.refreshPeriod = period;
    d.rc.refreshCounter.store(start);
}

TEST(ZelH264RcRefreshStepsTest, OwnCountsStepTheCounterAsTheSlotsDo)
{
    // Calls k = 0 .. calls - 1 at addresses k * stride: those of range r
    // (k % ranges == r, range `ranges` meaning the shared slots) counted in
    // that range's own count and handed in. The counter, the QPs and the
    // runs are those of every call counted in the slots.
    const struct
    {
        const char *name;
        ZelUint32 start, period, calls, stride, ranges;
        bool slotsToo;  // every (ranges + 1)-th call counted in the slots
    } cases[] = {
        {"no call", 5, 37, 0, 1, 1, false},
        {"one range", 5, 37, 7, 1, 1, false},
        {"four ranges round the period", 30, 37, 100, 1, 4, false},
        {"ranges beside the slots", 0, 37, 9000, 1, 3, true},
        {"addresses far apart", 3, 37, 500, 4099, 2, true},
        {"above the period the first step is 0", 50, 37, 3, 1, 2, false},
        {"a period of 0", 0, 0, 11, 1, 4, true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        RcDriver slots(1, 300), own(1, 300);
        UseRefresh(slots, c.start, c.period);
        UseRefresh(own, c.start, c.period);
        std::vector<ZelUint32> counts(c.ranges, 0), expectedCounts(c.ranges, 0);
        for (ZelUint32 k = 0; k < c.calls; k++)
        {
            const ZelInt32 run = 1 + (ZelInt32)(k % 9);
            ZelH264EncMbInfo a{}, b{};
            a.backgroundRun = b.backgroundRun = run;
            ZelInt64 qpA = -1, qpB = -1;
            const ZelBool candidateA = ZelRcBackgroundRefreshQp(&slots.rc, k * c.stride, &a, &qpA);
            const ZelUint32 range = k % (c.ranges + (c.slotsToo ? 1 : 0));
            ZelUint32 *count = range < c.ranges ? &counts[range] : nullptr;
            if (count != nullptr)
                expectedCounts[range]++;
            const ZelBool candidateB = ZelRcBackgroundRefreshQp(&own.rc, k * c.stride, &b, &qpB, count);
            ASSERT_EQ(candidateA, candidateB) << k;
            ASSERT_EQ(qpA, qpB) << k;
            ASSERT_EQ(a.backgroundRun, b.backgroundRun) << k;
        }
        EXPECT_EQ(counts, expectedCounts);
        for (ZelUint32 n : counts)
            ZelRcAddRefreshSteps(&own.rc, n);
        const ZelUint32 expected = ZelRcRefreshCounter(&slots.rc);
        EXPECT_EQ(ZelRcRefreshCounter(&own.rc), expected);
        // Taken up once: a second look finds nothing more.
        EXPECT_EQ(ZelRcRefreshCounter(&own.rc), expected);
        EXPECT_EQ(own.rc.refreshCounter.load(), expected);
    }
}

TEST(ZelH264RcRefreshStepsTest, MacroblockQpCountsInTheOwnCountOnlyAtACycleStart)
{
    // Position 0 steps the counter once a call; elsewhere the own count is
    // left alone and nothing reaches the counter.
    const struct
    {
        ZelInt32 position;
        ZelUint32 steps, counter;
    } cases[] = {{0, 5, 5}, {1, 0, 0}, {2, 0, 0}};
    for (const auto &c : cases)
    {
        RcDriver d(1, 300);
        UseRefresh(d, 0, 37);
        d.rc.framePosition = c.position;
        ZelUint32 count = 0;
        for (ZelUint32 i = 0; i < 5; i++)
            ZelRcMacroblockQp(&d.rc, &d.layer, i, &d.analysis[i], &count);
        EXPECT_EQ(count, c.steps) << c.position;
        EXPECT_EQ(ZelRcRefreshCounter(&d.rc), 0u) << "not handed in, position " << c.position;
        ZelRcAddRefreshSteps(&d.rc, count);
        EXPECT_EQ(ZelRcRefreshCounter(&d.rc), c.counter) << c.position;
    }
}

TEST(ZelH264RcRefreshStepsTest, RefreshQpTakesOneStepPerEntryTheCountPassed)
{
    // One QP step (1) down from max QP 51 per refresh entry at or below the
    // static count (the count's size, at most 220), never above the frame
    // QP 49; no decay (the QP is below max QP - 2 and the buffer short).
    const struct
    {
        ZelInt32 run;
        ZelInt64 qp;
    } cases[] = {
        {1, 49},    {2, 49},    {3, 49},    {4, 49},    {5, 48},   {13, 45},  {14, 44},   {96, 25},
        {97, 24},   {101, 24},  {102, 23},  {150, 14},  {151, 13}, {152, 13}, {210, 2},   {211, 1},
        {215, 1},   {216, 0},   {220, 0},   {221, 0},   {5000, 0}, {-102, 23}, {-216, 0},
    };
    for (const auto &c : cases)
    {
        RcDriver d(1, 300);
        UseRefresh(d, 0, 37);
        d.rc.maxQp = 51;
        d.rc.refreshStep = 1;
        d.rc.refreshMinQp = 0;
        d.rc.frameQp = 49;
        d.rc.buffer = -1000;
        d.rc.currentTarget = 100;
        d.rc.refreshCounterAtFrame = 0;
        ZelH264EncMbInfo info{};
        info.backgroundRun = c.run;
        ZelInt64 qp = -1;
        ZelUint32 steps = 0;
        EXPECT_TRUE(ZelRcBackgroundRefreshQp(&d.rc, 0, &info, &qp, &steps)) << c.run;
        EXPECT_EQ(qp, c.qp) << c.run;
        EXPECT_EQ(steps, 1u) << c.run;
    }
}

}  // namespace
