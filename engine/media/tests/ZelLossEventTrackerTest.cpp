#include <algorithm>
#include <cstring>
#include <vector>

#include "ZelLossEventTracker.h"
#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

struct Packet
{
    ZelUint32 seq;
    ZelTime arrival;
    ZelUint32 rtt;
};
using Trace = std::vector<Packet>;
using Numbers = std::vector<ZelUint32>;

// The trace builders of rfc5348_loss.py: seqs() spaces arrivals by position
// in the list, bySeq() by sequence number (reordering shows in the order only).
Trace Seqs(const Numbers &numbers, ZelUint32 rttMs = 100, ZelTime spacingMs = 10, ZelUint32 base = 0)
{
    Trace t;
    for (size_t i = 0; i < numbers.size(); ++i)
        t.push_back({(base + numbers[i]) & 0xFFFFFFu, (ZelTime)(i + 1) * spacingMs * kMs, rttMs * 1000});
    return t;
}

Trace BySeq(const Numbers &numbers, ZelUint32 rttMs = 100, ZelTime spacingMs = 10, ZelUint32 base = 0)
{
    Trace t;
    for (ZelUint32 n : numbers)
        t.push_back({(base + n) & 0xFFFFFFu, (ZelTime)(n + 1) * spacingMs * kMs, rttMs * 1000});
    return t;
}

Numbers Range(ZelUint32 first, ZelUint32 last, ZelUint32 step = 1)
{
    Numbers n;
    for (ZelUint32 x = first; x < last; x += step)
        n.push_back(x);
    return n;
}

Numbers Without(ZelUint32 count, const Numbers &gone)
{
    Numbers n;
    for (ZelUint32 x = 1; x <= count; ++x)
        if (std::find(gone.begin(), gone.end(), x) == gone.end())
            n.push_back(x);
    return n;
}

Numbers Cat(std::initializer_list<Numbers> parts)
{
    Numbers n;
    for (const Numbers &p : parts)
        n.insert(n.end(), p.begin(), p.end());
    return n;
}

class LossEventTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ZelLossEventTrackerConstruct(&t); }
    void TearDown() override
    {
        ZelLossEventTrackerDestruct(&t);
        RateControlTest::TearDown();
    }
    bool Feed(ZelUint32 seq, ZelTime arrival, ZelUint32 rtt = 100000)
    {
        ZelBool flag = ZEL_TRUE;
        ZelLossEventTrackerUpdate(&t, seq, rtt, arrival, &flag);
        return flag != 0;
    }
    ZelLossEventTracker t;
};

TEST_F(LossEventTrackerTest, InOrderPacketsKeepOneIntervalAndNoLoss)
{
    for (ZelUint32 s = 1; s <= 3; ++s)
        EXPECT_FALSE(Feed(s, s * 10 * kMs));
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0u);
}

TEST_F(LossEventTrackerTest, MissingPacketIsLostWhenThreeLaterArrives)
{
    struct Step
    {
        ZelUint32 seq;
        bool event;
        ZelUint32 intervals;
    } steps[] = {{1, false, 1}, {2, false, 1}, {4, false, 1}, {5, false, 1}, {6, true, 2}, {7, false, 2}};
    for (const Step &s : steps)
    {
        EXPECT_EQ(Feed(s.seq, s.seq * 10 * kMs), s.event) << s.seq;
        EXPECT_EQ(t.numIntervals, s.intervals) << s.seq;
    }
    EXPECT_EQ(t.intervals[t.currentInterval].start, 3u);
    EXPECT_EQ(t.intervals[t.currentInterval].startTime, 30 * kMs) << "interpolated between 2 and 4";
}

TEST_F(LossEventTrackerTest, LateArrivalFillsItsGap)
{
    for (ZelUint32 s : {1u, 2u, 4u, 3u, 5u, 6u, 7u, 8u})
        EXPECT_FALSE(Feed(s, s * 10 * kMs)) << s;
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(t.numRecent, 0u);
    EXPECT_EQ(t.beforeRecent.seq, 8u);
}

TEST_F(LossEventTrackerTest, WideGapLosesOlderNumbersAtOnce)
{
    Feed(1, 10 * kMs);
    Feed(2, 20 * kMs);
    // 3..7 are lost with 10; with an RTT of 30 ms the interpolated times
    // 30..70 ms put 3..6 in one event and 7 in a second.
    EXPECT_TRUE(Feed(10, 100 * kMs, 30000));
    EXPECT_EQ(t.numIntervals, 3u);
    EXPECT_EQ(t.intervals[t.currentInterval].start, 7u);
    EXPECT_EQ(t.intervals[(t.currentInterval + 8) % 9].end, 6u);
    EXPECT_EQ(t.numRecent, 3u) << "8 and 9 wait in the ring";
    EXPECT_FALSE(Feed(8, 80 * kMs));
    EXPECT_FALSE(Feed(9, 90 * kMs));
    EXPECT_EQ(t.numRecent, 0u);
    EXPECT_EQ(t.intervals[t.currentInterval].end, 10u);
}

TEST_F(LossEventTrackerTest, DuplicatesAndOldPacketsChangeNothing)
{
    for (ZelUint32 s : {1u, 2u, 3u, 4u})
        Feed(s, s * 10 * kMs);
    ZelLossEventTracker before = t;
    EXPECT_FALSE(Feed(4, 50 * kMs));
    EXPECT_FALSE(Feed(2, 60 * kMs));
    EXPECT_EQ(memcmp(&before, &t, sizeof(t)), 0);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring out-of-order or duplicate packet 4:"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring out-of-order or duplicate packet 2:"), 1u);
}

TEST_F(LossEventTrackerTest, RateOfTwoIntervalsOfOneHundred)
{
    t.numIntervals = 2;
    t.currentInterval = 1;
    t.intervals[0] = {1, 100, 0};
    t.intervals[1] = {101, 200, 0};
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), (ZelUint32)((1ull << 32) / 100));
    t.intervals[0] = {1, 1, 0};
    t.intervals[1] = {2, 2, 0};
    EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&t), 0xFFFFFFFFu);
}

TEST_F(LossEventTrackerTest, SuccessorOfTheLargestNumberIsZero)
{
    for (ZelUint32 s : {0xFFFFFDu, 0xFFFFFEu, 0xFFFFFFu, 0u, 1u, 2u})
        EXPECT_FALSE(Feed(s, 0));
    EXPECT_EQ(t.numIntervals, 1u);
    EXPECT_EQ(t.beforeRecent.seq, 2u);
}

TEST_F(LossEventTrackerTest, FarJumpIsLoggedAndProcessed)
{
    Feed(1, 10 * kMs);
    Feed(2, 20 * kMs);
    Feed(3, 30 * kMs);
    EXPECT_TRUE(Feed(70003, 40 * kMs));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Session sequence number gap of 70000 (> 65535) seen in loss event tracker"),
              1u);
    EXPECT_GE(t.numIntervals, 2u);
}

// Expected rates: the output of rfc5348_loss.py for the same traces.
TEST_F(LossEventTrackerTest, RatesFollowRfc5348)
{
    const ZelUint32 wrapBase = 0x1000000u - 20;
    Numbers lateFills = Without(30, {10, 20});
    lateFills.resize(10);
    lateFills.push_back(10);
    for (ZelUint32 x = 12; x <= 30; ++x)
        if (x != 20)
            lateFills.push_back(x);
    Numbers reorder = Cat({{1, 2, 3, 5, 4, 6, 9, 7, 8, 10, 11, 13, 12, 14}, Range(15, 40), Range(41, 61)});
    Numbers fill;
    for (ZelUint32 x = 1; x < 160; ++x)
        if (x % 13 != 0)
            fill.push_back(x);
    struct Case
    {
        const char *name;
        Trace trace;
        ZelUint32 rate;
    } cases[] = {
        {"InOrder", Seqs(Range(1, 51)), 0u},
        {"GapsOfOne", Seqs(Without(100, {20, 60})), 106048575u},
        {"GapOfEight", BySeq(Without(100, Range(11, 19)), 50), 95443717u},
        {"LateFills", Seqs(lateFills), 226050910u},
        {"ReorderWithinThree", BySeq(reorder), 110127366u},
        {"EventsWithinOneRtt", BySeq(Without(80, {20, 25}), 100), 70409299u},
        {"EventsMoreThanOneRttApart", BySeq(Without(80, {20, 25}), 40), 140818599u},
        {"TenEventsFillTheHistory", Seqs(fill, 20), 330382099u},
        {"WrapAt24Bits", BySeq(Without(40, {14, 22}), 100, 10, wrapBase), 159072862u},
        {"EveryOtherLost", BySeq(Cat({Range(1, 40, 2), {40, 41, 42}}), 1), 1717986918u},
    };
    for (const Case &c : cases)
    {
        ZelLossEventTracker tracker;
        ZelLossEventTrackerConstruct(&tracker);
        for (const Packet &p : c.trace)
        {
            ZelBool flag;
            ZelLossEventTrackerUpdate(&tracker, p.seq, p.rtt, p.arrival, &flag);
        }
        EXPECT_EQ(ZelLossEventTrackerGetLossEventRate(&tracker), c.rate) << c.name;
        ZelLossEventTrackerDestruct(&tracker);
    }
}

}  // namespace
