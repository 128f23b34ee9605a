/*
 * Feeds the clock rate tracker pairs of timestamp and monotonic time and checks the rate it
 * derives, its bounded window, its growth and what is left after a failed allocation. The fixture
 * starts the module, then gives the tracker a window of 8 samples and a counting allocator, so
 * that teardown can tell whether destruction returned its blocks. Two further suites leave the
 * tracker aside: one reads and writes tuning values that belong to no instance, the other pairs
 * two module starts with two stops and looks up the log categories in between.
 */
#include <gtest/gtest.h>

#include "ZelClockRateTracker.h"
#include "ZelCoreTestSupport.h"
#include "ZelH264SvcPlugIn.h"

namespace
{
using zeltest::CountingAllocator;

// Times are in nanoseconds, so 5 * kMs is five milliseconds.
constexpr ZelInt64 kMs = 1000000;

class ClockRateTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelH264SvcPlugInInitialize());
        ZelClockRateTrackerConstruct(&tracker_, 8, allocator_.get());
    }
    void TearDown() override
    {
        // The tracker may hold storage until this call, so the block count below means something
        // only after it.
        ZelClockRateTrackerDestruct(&tracker_);
        EXPECT_EQ(0, allocator_.outstandingBlocks());
        ZelH264SvcPlugInUninitialize();
    }
    CountingAllocator allocator_;
    ZelClockRateTracker tracker_;
};

TEST_F(ClockRateTrackerTest, RateIsTheMeanOfRatesFromEachSampleToNow)
{
    // With no sample stored there is nothing to measure from, and the rate is 0.
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&tracker_, 1234, 5 * kMs));
    ASSERT_TRUE(ZelClockRateTrackerUpdate(&tracker_, 0, 0));
    ASSERT_TRUE(ZelClockRateTrackerUpdate(&tracker_, 9000, 100 * kMs));
    // 18000 ticks in 200 ms and 9000 ticks in 100 ms both run at 90000, so the mean does too.
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&tracker_, 18000, 200 * kMs));
    // Not consecutive rates: (0 -> now) runs at 180000 and (9000 -> now) at
    // 270000, so the mean is 225000.
    EXPECT_EQ(225000u, ZelClockRateTrackerGetRate(&tracker_, 36000, 200 * kMs));
}

TEST_F(ClockRateTrackerTest, SameTimeSampleCountsForNothingAndWarnsOnlyWhenTimestampsDiffer)
{
    zeltest::CapturingListener log;
    ASSERT_TRUE(ZelClockRateTrackerUpdate(&tracker_, 500, 7 * kMs));
    // No time has passed since the only sample, so it has no rate to give. Equal timestamps at
    // equal times agree with each other, hence no warning.
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&tracker_, 500, 7 * kMs));
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_WARNING, "time resolution problem").empty());
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&tracker_, 900, 7 * kMs));
    auto found = log.Find(ZEL_LOG_LEVEL_WARNING, "Clock rate tracker previous sample");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("Clock rate tracker previous sample 500 and current sample 900 are both at monotonic time "
              "0.007000000 -- time resolution problem?",
              found[0].message);
}

TEST_F(ClockRateTrackerTest, WindowKeepsTheNewestSamplesAndGrowsPastItsFirstStorage)
{
    for (ZelUint32 i = 0; i < 9; i++)
        ASSERT_TRUE(ZelClockRateTrackerUpdate(&tracker_, i * 3000, (ZelInt64)i * 100 * kMs));
    // Nine updates went into a window of 8, so the oldest sample made room for the newest.
    EXPECT_EQ(8u, ZelClockRateTrackerGetCount(&tracker_));
    // The first sample (0, 0) is gone: a query at its own time would warn
    // and give nothing if it were still there; all others give 30000.
    EXPECT_EQ(30000u, ZelClockRateTrackerGetRate(&tracker_, 30000, 1000 * kMs));

    ZelClockRateTracker wide;
    ZelClockRateTrackerConstruct(&wide, 100, allocator_.get());
    for (ZelUint32 i = 0; i < 100; i++)
        ASSERT_TRUE(ZelClockRateTrackerUpdate(&wide, i * 3000, (ZelInt64)i * 100 * kMs));
    EXPECT_EQ(100u, ZelClockRateTrackerGetCount(&wide));
    // The newest sample is (297000, 9900 ms): 3000 ticks over 100 ms is 30000, the same as from
    // the oldest, 300000 ticks over 10 s.
    EXPECT_EQ(30000u, ZelClockRateTrackerGetRate(&wide, 300000, 10000 * kMs));
    ZelClockRateTrackerClear(&wide);
    EXPECT_EQ(0u, ZelClockRateTrackerGetRate(&wide, 300000, 10000 * kMs));
    ZelClockRateTrackerDestruct(&wide);
}

TEST_F(ClockRateTrackerTest, StaysPositiveAcrossTimestampWrap)
{
    // This start lies 4096 below 2^32, so the query's timestamp wraps to 4904. The unsigned
    // difference is still 9000 ticks, which over 100 ms gives 90000.
    ASSERT_TRUE(ZelClockRateTrackerUpdate(&tracker_, 0xFFFFF000u, 0));
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&tracker_, 0xFFFFF000u + 9000u, 100 * kMs));
}

TEST_F(ClockRateTrackerTest, FailedGrowthReportsFalseAndKeepsSamples)
{
    ZelClockRateTracker t;
    ZelClockRateTrackerConstruct(&t, 64, allocator_.get());
    for (ZelUint32 i = 0; i < 32; i++)
        ASSERT_TRUE(ZelClockRateTrackerUpdate(&t, i * 9000, (ZelInt64)i * 100 * kMs));
    // Storing the 33rd sample needs a new block, and this makes exactly that request fail.
    allocator_.FailRequest(allocator_.requests() + 1);
    EXPECT_FALSE(ZelClockRateTrackerUpdate(&t, 32 * 9000, 3200 * kMs));
    EXPECT_EQ(32u, ZelClockRateTrackerGetCount(&t));
    EXPECT_EQ(90000u, ZelClockRateTrackerGetRate(&t, 40 * 9000, 4000 * kMs));
    ZelClockRateTrackerDestruct(&t);
}

TEST(SvcPlugInTuningTest, SettersStoreOnlyKnownLevelsAndTypes)
{
    struct Case
    {
        ZelInt32 level;
        ZelInt64 before;
    } cases[] = {{0, ZEL_SVC_NO_LIMIT}, {1, 70000000}, {2, 50000000}, {3, 30000000}, {4, ZEL_SVC_NO_LIMIT}};
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.before, ZelH264SvcDecoderPlugInGetMaxPacketAge(c.level)) << c.level;
        // The setter returns the level even for 0 and 4, which it does not store; only the getter
        // below shows the difference.
        EXPECT_EQ(c.level, ZelH264SvcDecoderPlugInSetMaxPacketAge(c.level, 5));
        EXPECT_EQ(c.before == ZEL_SVC_NO_LIMIT ? ZEL_SVC_NO_LIMIT : 5, ZelH264SvcDecoderPlugInGetMaxPacketAge(c.level));
        // The limit outlives this test, so the default goes back for whatever runs next.
        ZelH264SvcDecoderPlugInSetMaxPacketAge(c.level, c.before);
    }
    EXPECT_EQ(350000000, ZelH264SvcDecoderPlugInGetDisplayAgeLimit(0));
    EXPECT_EQ(1000000000, ZelH264SvcDecoderPlugInGetDisplayAgeLimit(2));
    EXPECT_EQ(ZEL_SVC_NO_LIMIT, ZelH264SvcDecoderPlugInGetDisplayAgeLimit(1));
    // Type 1 has no limit of its own, and setting one is ignored.
    ZelH264SvcDecoderPlugInSetDisplayAgeLimit(1, 5);
    EXPECT_EQ(ZEL_SVC_NO_LIMIT, ZelH264SvcDecoderPlugInGetDisplayAgeLimit(1));
    EXPECT_TRUE(ZelH264SvcDecoderPlugInGetClockRateCheck());
    EXPECT_EQ(180000u, ZelH264SvcDecoderPlugInGetMaxClockRate());
    EXPECT_EQ(3u, ZelH264SvcDecoderPlugInGetClockRateCutoff());
    EXPECT_FALSE(ZelH264SvcDecoderPlugInGetMultipleConcealment());
    EXPECT_FALSE(ZelH264SvcDecoderPlugInGetDropAll());
}

TEST(SvcPlugInModuleTest, RegistersItsEightCategoriesOnce)
{
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    // A second start succeeds as well, and needs its own stop at the end.
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    const char *names[] = {"ZelH264SvcPace",         "ZelH264SvcEncoderPlugIn",    "ZelH264SvcMatcherStats",
                           "ZelH264SvcMatcherDrop",  "ZelH264SvcBitRate",          "ZelH264SvcDecoderPlugIn",
                           "ZelH264SvcDecoderPlugInNack", "ZelH264SvcEncoderPlugInFrameDrop"};
    for (const char *name : names)
        EXPECT_GE(ZelLogCategoryFind(name), 0) << name;
    EXPECT_EQ(ZelLogCategoryFind("ZelH264SvcDecoderPlugIn"), ZelH264SvcDecoderPlugInLogCategory());
    EXPECT_STREQ("NACK messages send by the plug-in for decoding H.264 SVC Video",
                 ZelLogCategoryGetDescription(ZelH264SvcDecoderPlugInNackLogCategory()));
    ZelH264SvcPlugInUninitialize();
    ZelH264SvcPlugInUninitialize();
}
}  // namespace
