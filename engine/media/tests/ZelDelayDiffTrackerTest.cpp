#include "ZelDelayDiffTracker.h"
#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

constexpr ZelTime T0 = 10 * kSec;

class DelayDiffTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ASSERT_NE(ZelDelayDiffTrackerConstruct(&d, alloc.Get()), nullptr); }
    void TearDown() override
    {
        ZelDelayDiffTrackerDestruct(&d);
        RateControlTest::TearDown();
    }
    bool Calc(ZelUint32 sendUs, ZelTime arrival, const ZelTransportReceiveRecord *record = nullptr)
    {
        return ZelDelayDiffTrackerCalculateDelayDiff(&d, sendUs, "dd", arrival, record) != 0;
    }
    ZelDelayDiffTracker d;
};

TEST_F(DelayDiffTrackerTest, FifthPacketIsTheFirstMeasured)
{
    const ZelInt64 arrivalAverages[] = {0, 0, 0, 0, 21875000, 36132812};
    for (int i = 0; i < 6; ++i)
    {
        bool measured = Calc(1000000 + i * 50000, T0 + i * 50 * kMs);
        EXPECT_EQ(measured, i >= 4) << i;
        if (measured)
            EXPECT_EQ(d.averageArrivalDifference, arrivalAverages[i]) << i;
        else
            EXPECT_EQ(d.averageArrivalDifference, 10 * kMs) << i;
        EXPECT_EQ(d.averageDelayDifference, 0);
        EXPECT_EQ(d.clampedAverage, 0);
    }
    EXPECT_EQ(d.packetCount, 2u);
    EXPECT_EQ(d.reportClamped, 0) << "level 0 reports the plain average";
}

TEST_F(DelayDiffTrackerTest, SendTimeWrapReadsForward)
{
    const ZelUint32 sends[] = {4294967040u, 4294967140u, 4294967240u, 4294967290u, 256u};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Calc(sends[i], T0 + i * 50 * kMs), i == 4);
    // 200 ms at the receiver against +512 us at the sender.
    EXPECT_EQ(d.averageDelayDifference, (200 * kMs - 512000) >> 4);
}

TEST_F(DelayDiffTrackerTest, PacketsTooCloseOrEarlierAreNotAdded)
{
    EXPECT_FALSE(Calc(0, T0));
    EXPECT_FALSE(Calc(5000, T0 + 5 * kMs));
    EXPECT_FALSE(Calc(5000, T0 - kMs));
    EXPECT_EQ(d.windowCount, 1u);
    EXPECT_EQ(d.lastAdded, T0);
}

TEST_F(DelayDiffTrackerTest, HostDelayedPacketIsDiscarded)
{
    ZelTransportReceiveRecord late = {T0 - 60 * kMs, 0, 0, 0};
    ZelTransportReceiveRecord unset = {ZEL_TIME_MAX, 0, 0, 0};
    ZelTransportReceiveRecord fresh = {T0 + 10 * kMs, 0, 0, 0};
    EXPECT_FALSE(Calc(0, T0, &late));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Packet discarded due to system delay of 60 ms"), 1u);
    EXPECT_EQ(d.windowCount, 0u);
    EXPECT_FALSE(Calc(0, T0, &unset));
    EXPECT_FALSE(Calc(20000, T0 + 20 * kMs, &fresh));
    EXPECT_EQ(d.windowCount, 2u);
}

TEST_F(DelayDiffTrackerTest, HugeDelayDifferenceIsLoggedAndClamped)
{
    for (int i = 0; i < 4; ++i)
        Calc(1000000 + i * 50000, T0 + i * 50 * kMs);
    // Sent 200 ms before the reference, arriving 900 ms after it: 1.1 s.
    EXPECT_TRUE(Calc(800000, T0 + 900 * kMs));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING,
                     "[dd]: Delay difference is too large: dd = 1100000000 ns: tsDiff = -200000000 ns (800000 us - "
                     "1000000 us); arrivalDiff = 900000000 ns (10900000000 ns - 10000000000 ns)"),
              1u);
    EXPECT_EQ(d.averageDelayDifference, kSec >> 4);
    EXPECT_EQ(d.clampedAverage, (100 * kMs) >> 4);
}

TEST_F(DelayDiffTrackerTest, LevelOneHoldsTheClampedAverageThenReturnsToIt)
{
    ZelDelayDiffTrackerSetThresholds(&d, 1);
    ZelTime above = 0, switched = 0, back = 0;
    // 20 ms packets; from 200 ms on the path holds them 60 ms longer, so
    // until the reference leaves the early packets every difference is
    // 60 ms, and 0 after that.
    for (int i = 0; i < 150; ++i)
    {
        ZelTime send = i * 20 * kMs;
        ZelTime arrival = T0 + send + (i >= 10 ? 60 * kMs : 0);
        Calc((ZelUint32)(send / 1000), arrival);
        if (above == 0 && d.aboveSince != 0)
            above = d.aboveSince;
        if (switched == 0 && d.reportClamped == 0)
            switched = arrival;
        if (switched != 0 && back == 0 && d.reportClamped == 1)
            back = arrival;
    }
    ASSERT_NE(above, 0);
    ASSERT_NE(switched, 0);
    EXPECT_GE(switched - above, 200 * kMs);
    EXPECT_LT(switched - above, 220 * kMs);
    ASSERT_NE(back, 0);
    EXPECT_LT(d.clampedAverage, 25 * kMs);
    EXPECT_EQ(d.aboveSince, 0);
}

TEST_F(DelayDiffTrackerTest, ResetWidensTheBounds)
{
    ZelDelayDiffTrackerSetThresholds(&d, 2);
    for (int i = 0; i < 4; ++i)
        Calc(i * 50000, T0 + i * 50 * kMs);
    ZelDelayDiffTrackerReset(&d);
    EXPECT_EQ(d.upperBound, kSec);
    EXPECT_EQ(d.lowerBound, -kSec);
    EXPECT_EQ(d.highThreshold, 80 * kMs) << "thresholds stay";
    EXPECT_EQ(d.averageArrivalDifference, 10 * kMs);
    EXPECT_EQ(d.windowCount, 4u) << "the window stays";
    // 500 ms of extra delay: clamped and plain averages now agree.
    EXPECT_TRUE(Calc(200000, T0 + 700 * kMs));
    EXPECT_EQ(d.clampedAverage, d.averageDelayDifference);
    EXPECT_EQ(d.averageDelayDifference, (500 * kMs) >> 4);
}

TEST_F(DelayDiffTrackerTest, ArrivalTimesFarApartStayMeasurable)
{
    // Differences beyond the 64-bit range count as far apart: the window
    // starts over instead of overflowing.
    ZelTransportReceiveRecord record = {INT64_MIN, 0, 0, 0};
    EXPECT_FALSE(Calc(0, INT64_MIN));
    EXPECT_FALSE(Calc(0, INT64_MAX, &record));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Packet discarded due to system delay of"), 1u);
    EXPECT_EQ(d.windowCount, 1u);
    const ZelTime base = INT64_MAX - 300 * kMs;
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Calc(i * 50000, base + i * 50 * kMs), i == 4) << i;
        if (i > 0)
        {
            EXPECT_EQ(d.reference.arrivalTime, base) << i;
        }
    }
    EXPECT_EQ(d.averageDelayDifference, 0);
}

TEST_F(DelayDiffTrackerTest, WindowGrowsWhenFull)
{
    // 10 ms spacing keeps 101 entries within 1 s; the 102nd needs more room.
    for (int i = 0; i < 102; ++i)
        Calc(i * 10000, T0 + i * 10 * kMs);
    EXPECT_EQ(d.windowCapacity, 202u);
    EXPECT_EQ(d.windowCount, 101u);
    EXPECT_EQ(d.reference.arrivalTime, T0 + 10 * kMs);
    alloc.FailAt(1);
    ZelDelayDiffTracker other;
    EXPECT_EQ(ZelDelayDiffTrackerConstruct(&other, alloc.Get()), nullptr);
}

}  // namespace
