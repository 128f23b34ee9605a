// The rate shaper's process-wide settings, log filters, jitter draws and
// delay histograms with their printed table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelRand48.h"
#include "ZelRateShaperSettings.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// Fixture for settings that belong to the process, not to a shaper object. Tests call the
// configuration and recording routines directly, and TearDown puts values back so that one test's
// filter, jitter or statistics switch does not reach the next.
class RateShaperSettingsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelRateShaperInitialize()); }
    static void TearDownTestSuite() { ZelRateShaperUninitialize(); }
    void TearDown() override
    {
        // The last argument is written out as 500 because a 0 there would leave the status value
        // as the test set it.
        ZelRateShaperConfigureLogFilter("", 5, -1, 3, 500);
        ZelRateShaperEnableDelayStats(0);
        ZelRateShaperConfigureDelayStatsInterval(10);
        ZelRateShaperConfigureTimerJitter(0, 0);
        // The jitter test registers a generator that lives on its own stack, so the pointer must
        // be dropped before anything draws again.
        ZelRateShaperSetRandomSource(nullptr);
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    // Print times only grow across the tests of this process, far above any
    // virtual clock the shaper tests use.
    static ZelTime NextPrintTime()
    {
        // A function-local static, so the value carries over between tests. The first call gives
        // 1,000,100 s and the next 1,000,200 s; a step of 100 s is enough for a second print to
        // fall due at the interval of 10 that TearDown sets.
        static ZelTime t = 1000000 * ZEL_TIME_NS_PER_SEC;
        t += 100 * ZEL_TIME_NS_PER_SEC;
        return t;
    }
    ZelRuntimeTestAllocator alloc;
    zeltest::CapturingListener log;
};

TEST_F(RateShaperSettingsTest, RegistersTenCategoriesWithDescriptions)
{
    const char *expected[][2] = {{"ZelRateShaper", "Tx bit rate shaper"},
                                 {"ZelRateShaperSend", "Packets sent by bit rate shaper"},
                                 {"ZelRateShaperDrop", "Packets dropped by bit rate shaper"},
                                 {"ZelRateShaperClean", "Packets cleaned from rate shaper queue"},
                                 {"ZelRateShaperFeed", "Packets fed to the rate shaper"},
                                 {"ZelRateShaperTimer", "Rate Shaper timer"},
                                 {"ZelRateShaperWatch", "Rate Shaper watch for bandwidth change"},
                                 {"ZelRateShaperSeqNum", "Sequence number tracking"},
                                 {"ZelRateShaperThresh", "Thresholds registered by user"},
                                 {"ZelRateShaperDelayStats", "Delay statistics"}};
    for (auto &e : expected)
    {
        ZelInt32 c = ZelLogCategoryFind(e[0]);
        // Stops here for a missing name, because the next line would otherwise ask for the
        // description of an invalid category.
        ASSERT_NE(c, ZEL_LOG_CATEGORY_INVALID) << e[0];
        EXPECT_STREQ(ZelLogCategoryGetDescription(c), e[1]);
    }
}

TEST_F(RateShaperSettingsTest, BucketsByPowersOfTwo)
{
    // Bucket 0 holds 0 to 3 ms. Above it, bucket n starts at 2^(n+1): 8 ms gives bucket 2 and 2047
    // ms still gives bucket 9, which covers 1024 to 2047. Bucket 11 starts at 4096 and is
    // open-ended, so 10000 lands there too.
    struct { ZelUint32 ms, bucket; } cases[] = {{0, 0},    {3, 0},     {4, 1},     {7, 1},      {8, 2},
                                               {2047, 9}, {2048, 10}, {4095, 10}, {4096, 11}, {10000, 11}};
    for (auto &c : cases)
        EXPECT_EQ(ZelRateShaperDelayBucket(c.ms), c.bucket) << c.ms;
}

TEST_F(RateShaperSettingsTest, StatisticsOffRecordNothing)
{
    ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TX_QUEUE, 40);
    ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TMR_SKEW, 40);
    ZelRateShaperDelayHistograms out;
    EXPECT_FALSE(ZelRateShaperGetDelayStats(&out));
    EXPECT_EQ(ZelRateShaperGetMaxTimerSkew(), 0u);
    EXPECT_EQ(ZelRateShaperGetMaxQueueDelay(), 0u);
    // Reading is refused while statistics are off, so they are switched on to show that the two
    // earlier samples were discarded and not merely hidden.
    ZelRateShaperEnableDelayStats(1);
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&out));
    EXPECT_EQ(out.txQueue.total + out.tmrSkew.total + out.sendCb.total, 0u);
    // A null output pointer is refused even with statistics on.
    EXPECT_FALSE(ZelRateShaperGetDelayStats(nullptr));
}

TEST_F(RateShaperSettingsTest, PrintsPercentTableAndEmptiesRecord)
{
    ZelRateShaperEnableDelayStats(1);
    // The histograms are shared by the process, so samples from earlier tests must go before
    // percentages are compared.
    ZelRateShaperResetDelayStats();
    PrintDelayStats_(NextPrintTime(), alloc.Get());  // aligns the next-print time
    // The aligning call may itself print a table, which would upset the count of exactly one
    // below.
    log.Clear();
    // Samples of 8, 9 and 10 ms all fall into the 8-to-15 bucket, which makes that row 100 % and
    // the maximum 10.
    for (int i = 0; i < 3; i++)
        ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TX_QUEUE, 8 + i);
    ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_TMR_SKEW, 5000);
    EXPECT_EQ(ZelRateShaperGetMaxQueueDelay(), 10u);
    EXPECT_EQ(ZelRateShaperGetMaxTimerSkew(), 5000u);
    PrintDelayStats_(NextPrintTime(), alloc.Get());
    auto printed = log.Find(ZEL_LOG_LEVEL_DEBUG, "range");
    ASSERT_EQ(printed.size(), 1u);
    // Percentages are taken per column against that column's own total. The sendCb column has no
    // samples and prints 0.00 throughout.
    EXPECT_EQ(printed[0].message,
              "\n    range  \t  txQueue\t  tmrSkew\t  sendCb\n"
              "    0+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "    4+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "    8+ ms:\t 100.00%\t   0.00%\t   0.00%\n"
              "   16+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "   32+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "   64+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "  128+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "  256+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              "  512+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              " 1024+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              " 2048+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
              " 4096+ ms:\t   0.00%\t 100.00%\t   0.00%\n");
    EXPECT_EQ(printed[0].function, "PrintDelayStats_");
    EXPECT_EQ(printed[0].file, "ZelRateShaper");
    ZelRateShaperDelayHistograms out;
    // Printing starts a new period: the histograms and the maximum are both back to zero, though
    // statistics stay enabled.
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&out));
    EXPECT_EQ(out.txQueue.total, 0u);
    EXPECT_EQ(ZelRateShaperGetMaxQueueDelay(), 0u);
}

TEST_F(RateShaperSettingsTest, IntervalZeroNeverPrintsButKeepsSamples)
{
    ZelRateShaperEnableDelayStats(1);
    ZelRateShaperResetDelayStats();
    // Must follow the enabling and come before the print call; with interval 0 no time, however
    // late, makes a table due.
    ZelRateShaperConfigureDelayStatsInterval(0);
    ZelRateShaperRecordDelay_(ZEL_RATE_SHAPER_DELAY_SEND_CB, 1);
    log.Clear();
    PrintDelayStats_(NextPrintTime(), alloc.Get());
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_DEBUG, "range").empty());
    ZelRateShaperDelayHistograms out;
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&out));
    EXPECT_EQ(out.sendCb.total, 1u);
    EXPECT_EQ(out.sendCb.bucket[0], 1u);
    // With periodic printing off, an explicit reset is what empties the record here.
    ZelRateShaperResetDelayStats();
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&out));
    EXPECT_EQ(out.sendCb.total, 0u);
}

TEST_F(RateShaperSettingsTest, JitterRefusesInvertedRangeAndDrawsFromSource)
{
    const ZelUint32 seed = 4242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(ZelRateShaperDrawJitter_(), 0);
    ASSERT_TRUE(ZelRateShaperConfigureTimerJitter(2, 4));
    // The refused range must leave 2 to 4 ms in force, which the draws below depend on.
    EXPECT_FALSE(ZelRateShaperConfigureTimerJitter(10, 5));
    // Two generators with the same seed: the settings code consumes one, and the test reads the
    // other to predict each result. They stay in step only if a draw takes exactly four bytes.
    ZelRand48Source source, replay;
    ZelRand48SourceConstruct(&source, seed, 0);
    ZelRand48SourceConstruct(&replay, seed, 0);
    ZelRateShaperSetRandomSource((ZelRandomSource *)&source);
    for (int i = 0; i < 20; i++)
    {
        ZelUint32 v;
        ZelRand48SourceGetBytes(&replay, &v, sizeof(v));
        // Integer division yields whole milliseconds: v = 0x7FFFFFFF gives 2, 0x80000000 gives 3,
        // and 4 appears only for v = 0xFFFFFFFF. The ull suffix keeps 2 * v from overflowing 32
        // bits.
        ZelTime expected = (ZelTime)(2 + 2ull * v / 0xFFFFFFFFu) * ZEL_TIME_NS_PER_MS;
        EXPECT_EQ(ZelRateShaperDrawJitter_(), expected);
    }
}

TEST_F(RateShaperSettingsTest, NameAndMediaFiltersApplyToLabelledShapers)
{
    ZelInt32 cat = g_zelRateShaperLogCategory;
    ZelRateShaperConfigureLogFilter("Cam", 5, -1, 3, 0);
    // The name pattern refuses a labelled shaper called Screen, while an unlabelled one passes
    // although its media value is 5.
    struct { ZelBool labelled; const char *name; ZelUint32 media; bool wanted; } cases[] = {
        {ZEL_TRUE, "Camera 1", 0, true},
        {ZEL_TRUE, "Screen", 0, false},
        {ZEL_FALSE, "", 5, true},
        {ZEL_TRUE, "", 0, true},
    };
    for (auto &c : cases)
        EXPECT_EQ(ZelRateShaperLogWanted_(ZEL_LOG_LEVEL_DEBUG, cat, c.labelled, c.name, c.media) != 0, c.wanted)
            << c.name;
    // Now the name matches anything and the media value decides: a labelled shaper with media 2
    // passes and one with 0 does not. An unlabelled shaper is again exempt.
    ZelRateShaperConfigureLogFilter("*", 2, -1, 3, 0);
    EXPECT_TRUE(ZelRateShaperLogWanted_(ZEL_LOG_LEVEL_DEBUG, cat, ZEL_TRUE, "Screen", 2));
    EXPECT_FALSE(ZelRateShaperLogWanted_(ZEL_LOG_LEVEL_DEBUG, cat, ZEL_TRUE, "Screen", 0));
    EXPECT_TRUE(ZelRateShaperLogWanted_(ZEL_LOG_LEVEL_DEBUG, cat, ZEL_FALSE, "", 0));
    // These levels are refused even for the unlabelled shaper that passed at DEBUG just above, so
    // the level check is independent of the filters.
    for (ZelLogLevel level : {ZEL_LOG_LEVEL_FATAL, ZEL_LOG_LEVEL_SENT, ZEL_LOG_LEVEL_ENTER, ZEL_LOG_LEVEL_LEAVE})
        EXPECT_FALSE(ZelRateShaperLogWanted_(level, cat, ZEL_FALSE, "", 0)) << level;

    // The getter receives no length, so the buffer has the full name size.
    char pattern[ZEL_RATE_SHAPER_NAME_SIZE];
    ZelUint32 media, queue, status;
    ZelInt32 srcId;
    ZelRateShaperGetLogFilter(pattern, &media, &srcId, &queue, &status);
    EXPECT_STREQ(pattern, "*");
    EXPECT_EQ(media, 2u);
    EXPECT_EQ(status, 500u);  // 0 left it alone
}

TEST_F(RateShaperSettingsTest, PacketFilterBySrcIdAndQueue)
{
    // Neither filter is a plain comparison. With source filter 7, source 8 fails but a packet
    // source of -1 passes; with queue filter 1, queue 2 fails but queue 3 passes. The packet
    // source is 64 bits wide, so -1 cannot collide with a 32-bit source id.
    struct { ZelInt32 srcFilter; ZelUint32 queueFilter; ZelInt64 srcId; ZelUint32 queue; bool passes; } cases[] = {
        {-1, 3, 7, 1, true}, {7, 3, 7, 0, true}, {7, 3, 8, 0, false}, {7, 3, -1, 0, true},
        {-1, 1, 7, 1, true}, {-1, 1, 7, 2, false}, {-1, 1, 7, 3, true}, {7, 2, 7, 2, true},
    };
    for (auto &c : cases)
    {
        ZelRateShaperConfigureLogFilter("", 5, c.srcFilter, c.queueFilter, 0);
        EXPECT_EQ(ZelRateShaperPacketFilterPasses_(c.srcId, c.queue) != 0, c.passes)
            << c.srcFilter << " " << c.queueFilter << " " << c.srcId << " " << c.queue;
    }
}

TEST_F(RateShaperSettingsTest, LogRoutineCutsAt512Bytes)
{
    std::string longText(600, 'x');
    ZelRateShaperLog_(ZEL_LOG_LEVEL_WARNING, g_zelRateShaperLogCategory, 1, "%s", longText.c_str());
    auto found = log.Find(ZEL_LOG_LEVEL_WARNING, "xxxx");
    ASSERT_EQ(found.size(), 1u);
    // 600 characters are cut to 511, which leaves one byte of the 512 for the terminator.
    EXPECT_EQ(found[0].message.size(), 511u);
    EXPECT_EQ(found[0].function, "ZelRateShaperLog_");
    EXPECT_EQ(found[0].file, "ZelRateShaper");
}

TEST_F(RateShaperSettingsTest, TimerSettingsRoundTrip)
{
    ZelRateShaperConfigureTimerMinStep(7);
    ZelRateShaperConfigureTimerDelayWarning(300);
    EXPECT_EQ(ZelRateShaperGetTimerMinStep(), 7u);
    EXPECT_EQ(ZelRateShaperGetTimerDelayWarning(), 300u);
    // TearDown does not cover these two settings, so the test puts 5 and 1000 back itself. The
    // checks above are EXPECT, not ASSERT, so a failure still reaches these lines.
    ZelRateShaperConfigureTimerMinStep(5);
    ZelRateShaperConfigureTimerDelayWarning(1000);
}

}  // namespace
