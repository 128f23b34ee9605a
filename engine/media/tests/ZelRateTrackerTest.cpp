#include "ZelRateControlTestSupport.h"

using namespace zelratetest;

namespace {

class RateTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ZelRateTrackerConstruct(&t, kSec, alloc.Get()); }
    void TearDown() override
    {
        ZelRateTrackerDestruct(&t);
        RateControlTest::TearDown();
    }
    ZelRateTracker t;
};

constexpr ZelTime T0 = 5 * kSec;

TEST_F(RateTrackerTest, SingleSampleHoldsForExactlyOneWindow)
{
    ZelRateTrackerUpdate(&t, 1000, T0);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 1000u);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + kSec), 1000u);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + kSec + 1), 0u);
    // The stale window was emptied, not only hidden.
    EXPECT_EQ(ZelRateTrackerGetSum(&t), 0u);
}

TEST_F(RateTrackerTest, AverageAndMaxOverTwoBuckets)
{
    ZelRateTrackerUpdate(&t, 3, T0);
    ZelRateTrackerUpdate(&t, 7, T0);
    ZelRateTrackerUpdate(&t, 5, T0 + 30 * kMs);
    EXPECT_EQ(t.bucketCount, 2u);
    EXPECT_EQ(ZelRateTrackerGetAverage(&t, T0 + 30 * kMs), 5u);
    EXPECT_EQ(ZelRateTrackerGetMax(&t, T0 + 30 * kMs), 7u);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + 30 * kMs), 15u);
    // A bucket spans 20 ms from its first sample: 20 ms later still joins it.
    ZelRateTrackerUpdate(&t, 1, T0 + 50 * kMs);
    EXPECT_EQ(t.bucketCount, 2u);
    ZelRateTrackerUpdate(&t, 1, T0 + 51 * kMs);
    EXPECT_EQ(t.bucketCount, 3u);
}

TEST_F(RateTrackerTest, SingleSampleIsItsOwnMax)
{
    ZelRateTrackerUpdate(&t, 9, T0);
    EXPECT_EQ(ZelRateTrackerGetMax(&t, T0), 9u);
    EXPECT_EQ(ZelRateTrackerGetAverage(&t, T0), 9u);
}

TEST_F(RateTrackerTest, BackwardsTimeIsLoggedOnlyBeyondOneBucket)
{
    struct Case
    {
        ZelTime back;
        size_t lines;
    } cases[] = {{30 * kMs, 1}, {10 * kMs, 0}};
    for (const Case &c : cases)
    {
        ZelRateTracker r;
        ZelRateTrackerConstruct(&r, kSec, alloc.Get());
        log.Clear();
        ZelRateTrackerUpdate(&r, 10, T0);
        ZelRateTrackerUpdate(&r, 20, T0 - c.back);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Time has gone backwards by"), c.lines) << c.back;
        EXPECT_EQ(ZelRateTrackerGetSum(&r), 30u) << "the sample still counts";
        ZelRateTrackerDestruct(&r);
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Time has gone backwards by 30.000 ms"), 0u);
    log.Clear();
    ZelRateTracker r;
    ZelRateTrackerConstruct(&r, kSec, alloc.Get());
    ZelRateTrackerUpdate(&r, 10, T0);
    ZelRateTrackerUpdate(&r, 20, T0 - 30 * kMs - 250000);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Time has gone backwards by 30.250 ms"), 1u);
    ZelRateTrackerDestruct(&r);
}

TEST_F(RateTrackerTest, FiftyFirstBucketDropsTheOldestAtOnce)
{
    // 50 buckets of 21 ms each fit a 1 s window only up to the 50th.
    for (int i = 0; i < 50; ++i)
        ZelRateTrackerUpdate(&t, 100 + i, T0 + i * 21 * kMs);
    EXPECT_EQ(t.bucketCount, 50u);
    ZelUint32 before = ZelRateTrackerGetSum(&t);
    ZelRateTrackerUpdate(&t, 1, T0 + 50 * 21 * kMs);
    EXPECT_EQ(t.bucketCount, 50u);
    EXPECT_EQ(ZelRateTrackerGetSum(&t), before - 100 + 1);
    EXPECT_EQ(t.sampleCount, 50u);
}

TEST_F(RateTrackerTest, ExpiryDropsOnlyBucketsOlderThanTheWindow)
{
    ZelRateTrackerUpdate(&t, 100, T0);
    ZelRateTrackerUpdate(&t, 200, T0 + 500 * kMs);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + kSec), 300u);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + kSec + 1), 200u);
    EXPECT_EQ(ZelRateTrackerGetAverage(&t, T0 + kSec + 1), 200u);
}

TEST_F(RateTrackerTest, RateScalesWithTheWindow)
{
    ZelRateTracker r;
    ZelRateTrackerConstruct(&r, 4 * kSec, alloc.Get());
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&r, 1000, T0), 250u);
    EXPECT_EQ(ZelRateTrackerGetWindow(&r), 4 * kSec);
    ZelRateTrackerDestruct(&r);
}

TEST_F(RateTrackerTest, CollectedRateOverTheCoveredSpan)
{
    ZelTimeVirtualClockInstall(T0);
    ZelRateTrackerUpdateNow(&t, 500);
    ZelRateTrackerUpdateNow(&t, 500);
    EXPECT_EQ(ZelRateTrackerGetCollectedRate(&t), 0u) << "all samples at one instant";
    ZelTimeVirtualClockAdvance(250 * kMs);
    ZelRateTrackerUpdateNow(&t, 1000);
    EXPECT_EQ(ZelRateTrackerGetCollectedRate(&t), 8000u);
    EXPECT_EQ(ZelRateTrackerGetCurrentRate(&t), 2000u);
    ZelTimeVirtualClockUninstall();
}

TEST_F(RateTrackerTest, QueriesBeforeAnySampleAllocateNothing)
{
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 0u);
    EXPECT_EQ(ZelRateTrackerGetAverage(&t, T0), 0u);
    EXPECT_EQ(ZelRateTrackerGetMax(&t, T0), 0u);
    EXPECT_EQ(ZelRateTrackerGetCollectedRate(&t), 0u);
    EXPECT_EQ(ZelRateTrackerGetSum(&t), 0u);
    EXPECT_EQ(alloc.Calls(), 0);
}

TEST_F(RateTrackerTest, ResetEmptiesTheWindow)
{
    ZelRateTrackerUpdate(&t, 10, T0);
    ZelRateTrackerReset(&t);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 0u);
    ZelRateTrackerUpdate(&t, 4, T0 + kMs);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0 + kMs), 4u);
}

TEST_F(RateTrackerTest, FreedBufferRefusesUpdatesUntilAllocatedAgain)
{
    ZelRateTrackerUpdate(&t, 10, T0);
    ZelRateTrackerFreeBuffer(&t);
    EXPECT_EQ(alloc.Outstanding(), 0);
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 10, T0), 0u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Failed to update Rate Tracker: buffer is not allocated"), 1u);
    EXPECT_TRUE(ZelRateTrackerAllocate(&t));
    EXPECT_FALSE(ZelRateTrackerAllocate(&t));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Double memory allocation attempt"), 1u);
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 10, T0), 10u);
}

TEST_F(RateTrackerTest, FailedFirstAllocationIsRetriedByTheNextUpdate)
{
    alloc.FailAt(1);
    ZelRateTrackerUpdate(&t, 10, T0);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 0u);
    ZelRateTrackerUpdate(&t, 10, T0);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 10u);
}

TEST_F(RateTrackerTest, DestructedTrackerStaysInert)
{
    ZelRateTrackerUpdate(&t, 10, T0);
    ZelRateTrackerDestruct(&t);
    EXPECT_EQ(ZelRateTrackerUpdateAndGetRate(&t, 10, T0), 0u);
    EXPECT_EQ(ZelRateTrackerGetRate(&t, T0), 0u);
    EXPECT_EQ(alloc.Outstanding(), 0);
}

TEST_F(RateTrackerTest, CopyKeepsTheSamples)
{
    ZelRateTracker c;
    ASSERT_NE(ZelRateTrackerConstructCopy(&c, &t), nullptr);
    EXPECT_EQ(ZelRateTrackerGetRate(&c, T0), 0u);
    ZelRateTrackerDestruct(&c);
    ZelRateTrackerUpdate(&t, 10, T0);
    ZelRateTrackerUpdate(&t, 20, T0 + 100 * kMs);
    ASSERT_NE(ZelRateTrackerConstructCopy(&c, &t), nullptr);
    EXPECT_EQ(ZelRateTrackerGetRate(&c, T0 + 100 * kMs), 30u);
    EXPECT_EQ(ZelRateTrackerGetMax(&c, T0 + 100 * kMs), 20u);
    ZelRateTrackerDestruct(&c);
    alloc.FailAt(1);
    EXPECT_EQ(ZelRateTrackerConstructCopy(&c, &t), nullptr);
    ZelRateTrackerDestruct(&c);
}

class FrameRateTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ASSERT_NE(ZelFrameRateTrackerConstruct(&f, alloc.Get()), nullptr); }
    void TearDown() override
    {
        ZelFrameRateTrackerDestruct(&f);
        RateControlTest::TearDown();
    }
    ZelFrameRateTracker f;
};

TEST_F(FrameRateTrackerTest, CountsFramesOfTheLastSecond)
{
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 1, T0));
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 2, T0 + 400 * kMs));
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 3, T0 + 800 * kMs));
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 900 * kMs), 3u);
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 1200 * kMs), 2u);
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 1900 * kMs), 0u);
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 4, T0 + 2 * kSec));
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 2 * kSec), 1u);
}

TEST_F(FrameRateTrackerTest, FrameCountsOnce)
{
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 7, T0));
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 7, T0 + kMs));
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + kMs), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "FrameRate Buffer update: frame [7] was found in the buffer, not added"), 1u);
}

TEST_F(FrameRateTrackerTest, FullRingKeepsTheNewest120)
{
    for (ZelUint32 i = 0; i < 130; ++i)
        EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 1000 + i, T0 + i * kMs));
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 130 * kMs), 120u);
    // The ten oldest left: re-adding one counts it anew (and pushes out the next oldest).
    EXPECT_TRUE(ZelFrameRateTrackerUpdateWithTime(&f, 1000, T0 + 131 * kMs));
    EXPECT_EQ(ZelFrameRateTrackerGetFrameRate(&f, T0 + 131 * kMs), 120u);
    EXPECT_EQ(f.buffer[f.tailIdx].frameId, 1000u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Frame Rate Buffer overflow"), 0u);
}

TEST_F(FrameRateTrackerTest, CopyAndCurrentTime)
{
    ZelTimeVirtualClockInstall(T0);
    EXPECT_TRUE(ZelFrameRateTrackerUpdate(&f, 1));
    ZelFrameRateTracker c;
    ASSERT_NE(ZelFrameRateTrackerConstructCopy(&c, &f), nullptr);
    ZelTimeVirtualClockAdvance(500 * kMs);
    EXPECT_TRUE(ZelFrameRateTrackerUpdate(&c, 2));
    EXPECT_EQ(ZelFrameRateTrackerGetCurrentFrameRate(&c), 2u);
    EXPECT_EQ(ZelFrameRateTrackerGetCurrentFrameRate(&f), 1u);
    ZelFrameRateTrackerDestruct(&c);
    alloc.FailAt(1);
    EXPECT_EQ(ZelFrameRateTrackerConstructCopy(&c, &f), nullptr);
    alloc.FailAt(1);
    EXPECT_EQ(ZelFrameRateTrackerConstruct(&c, alloc.Get()), nullptr);
    ZelTimeVirtualClockUninstall();
}

class FrameHistoryTrackerTest : public RateControlTest
{
protected:
    void SetUp() override { ASSERT_NE(ZelFrameHistoryTrackerConstruct(&h, alloc.Get()), nullptr); }
    void TearDown() override
    {
        ZelFrameHistoryTrackerDestruct(&h);
        RateControlTest::TearDown();
    }
    bool Has(ZelUint32 key, ZelUint32 frame, ZelTime t)
    {
        return ZelFrameHistoryTrackerHasFrame(&h, key, frame, nullptr, nullptr, nullptr, t) != 0;
    }
    ZelFrameHistoryTracker h;
};

TEST_F(FrameHistoryTrackerTest, EntryLivesBetweenTwoAndAHalfAndThreeAndAHalfSeconds)
{
    EXPECT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 5, 100, 1, 2, 3, T0));
    EXPECT_TRUE(Has(5, 100, T0 + 2500 * kMs)) << "clean-up at 2.5 s keeps it";
    EXPECT_TRUE(Has(5, 100, T0 + 3000 * kMs)) << "no clean-up within 1 s of the last";
    EXPECT_FALSE(Has(5, 100, T0 + 3500 * kMs));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Removing outdated frame 5:100 from Frame tracker"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "frame 5:100 NOT found if the Frame history tracker"), 1u);
}

TEST_F(FrameHistoryTrackerTest, FramesPerSourceWithTheirValues)
{
    EXPECT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 1, 7, 10, 11, 12, T0));
    EXPECT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 1, 8, 20, 21, 22, T0));
    EXPECT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 2, 7, 30, 31, 32, T0));
    EXPECT_TRUE(ZelFrameHistoryTrackerAddFrame(&h, 1, 7, 99, 99, 99, T0));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "frame 1:7 already in Frame tracker, not added"), 1u);
    ZelUint32 v[3];
    ASSERT_TRUE(ZelFrameHistoryTrackerHasFrame(&h, 1, 7, &v[0], &v[1], &v[2], T0));
    EXPECT_EQ(v[0], 10u);
    EXPECT_EQ(v[2], 12u);
    ZelMediaFrameInfo *info = nullptr;
    ASSERT_TRUE(ZelFrameHistoryTrackerGetFrame(&h, 2, 7, &info, T0));
    EXPECT_EQ(info->values[1], 31u);
    EXPECT_EQ(info->sourceKey, 2u);
    EXPECT_FALSE(Has(2, 8, T0));
    EXPECT_EQ(ZelFrameHistoryTrackerGetAllocator(&h), alloc.Get());

    ZelFrameHistoryTracker copy;
    ASSERT_NE(ZelFrameHistoryTrackerConstructCopy(&copy, &h), nullptr);
    EXPECT_TRUE(ZelFrameHistoryTrackerHasFrame(&copy, 1, 8, &v[0], &v[1], &v[2], T0));
    EXPECT_EQ(v[1], 21u);
    ZelFrameHistoryTracker other;
    ASSERT_NE(ZelFrameHistoryTrackerConstruct(&other, alloc.Get()), nullptr);
    ASSERT_NE(ZelFrameHistoryTrackerAssign(&other, &copy), nullptr);
    EXPECT_TRUE(Has(1, 7, T0));
    EXPECT_TRUE(ZelFrameHistoryTrackerHasFrame(&other, 2, 7, nullptr, nullptr, nullptr, T0));
    ZelFrameHistoryTrackerDestruct(&other);
    ZelFrameHistoryTrackerDestruct(&copy);
}

TEST_F(FrameHistoryTrackerTest, ConstructionFailuresLeaveNothing)
{
    const char *texts[] = {"Pool Allocator construction failed for Frame Track buffer",
                           "Map construction failed for Frame Track buffer "};
    for (int n = 1; n <= 2; ++n)
    {
        ZelFrameHistoryTracker t;
        alloc.FailAt(n, true);
        EXPECT_EQ(ZelFrameHistoryTrackerConstruct(&t, alloc.Get()), nullptr) << n;
        alloc.FailAt(0);
        EXPECT_EQ(alloc.Outstanding(), 2) << "only the fixture's tracker is left";
    }
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_ERROR, texts[0]) + Logged(ZEL_LOG_LEVEL_ERROR, texts[1]), 2u);
    EXPECT_EQ(ZelFrameHistoryTrackerConstruct(&h, nullptr), nullptr);
}

TEST(MediaToolsTest, RatesSimilarWithinTenPercent)
{
    struct Case
    {
        ZelUint32 a, b;
        bool similar;
    } cases[] = {{90, 100, true}, {100, 90, true}, {89, 100, false}, {100, 89, false}, {0, 0, true},
                 {0, 1, true} /* 90 % of 1 truncates to 0 */,   {0xFFFFFFFFu, 0xFFFFFFFFu, true}, {4000000000u, 3700000000u, true}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelMediaToolsAreRatesSimilar(c.a, c.b) != 0, c.similar) << c.a << " " << c.b;
}

TEST(MediaToolsTest, FrameInfoCopies)
{
    ZelMediaFrameInfo a, b;
    ZelMediaFrameInfoConstructDefault(&a);
    EXPECT_EQ(a.sourceKey, 0u);
    EXPECT_EQ(a.time, 0);
    a.sourceKey = 5;
    a.frameNumber = 9;
    a.values[2] = 3;
    ASSERT_NE(ZelMediaFrameInfoConstructCopy(&b, &a), nullptr);
    EXPECT_EQ(b.frameNumber, 9u);
    EXPECT_EQ(b.values[2], 3u);
    EXPECT_EQ(ZelMediaFrameInfoConstructCopy(&b, nullptr), nullptr);
    ZelMediaFrameInfoDestruct(&b);
    EXPECT_EQ(b.sourceKey, 0u);
}

}  // namespace
