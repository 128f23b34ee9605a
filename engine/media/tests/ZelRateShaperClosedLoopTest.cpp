// The closed rate-control loop in the link simulator: a layered video source
// feeds the shaper set, the shaper releases through the media connection's
// send path onto the simulated link, and the bandwidth adjustment's rate
// comes back through the glue to the shaper and the encoder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ZelAba.h"
#include "ZelLinkSim.h"
#include "ZelRateShaperSettings.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"

using namespace zellinksim;

namespace {

class ClosedLoopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ASSERT_TRUE(ZelRateShaperInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRateShaperUninitialize();
        ZelRateTrackerUninitialize();
        ZelRtpMediaUninitialize();
    }
    void SetUp() override
    {
        char pattern[] = "/tmp/zel_closedloop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        all = Scenarios();
        ASSERT_TRUE(ReadBaseline(ZEL_LINKSIM_BASELINE, &baseline));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Scenario Get(const char *name)
    {
        const Scenario *s = FindScenario(all, name);
        EXPECT_NE(s, nullptr) << name;
        return s ? *s : Scenario();
    }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void ExpectNoRegression(const Scenario &s, const Result &r)
    {
        auto b = baseline.find(s.name);
        ASSERT_NE(b, baseline.end()) << s.name << " has no baseline";
        for (const std::string &failure : CompareWithBaseline(s.name, Metrics(r), b->second))
            ADD_FAILURE() << failure;
    }
    // The session's configuration never lets the shaper drop the base layer
    // (categories 0 and 1) when it releases.
    static void ExpectBaseLayerNeverDroppedAtRelease(const Result &r)
    {
        EXPECT_EQ(r.summary.releaseDrops[0], 0u);
        EXPECT_EQ(r.summary.releaseDrops[1], 0u);
        for (const Row &row : r.rows)
            EXPECT_GE(row.dropLevel, 2u) << row.t;
    }

    // The scenarios' sanity gates hold outright, not only against the
    // baseline, so a rewritten baseline cannot record a miss as known.
    static void ExpectEverySanityGatePasses(const Result &r)
    {
        for (const Gate &g : r.summary.sanity)
            EXPECT_TRUE(g.pass) << g.name << " " << g.value << " against " << g.limit;
    }

    std::string dir;
    std::vector<Scenario> all;
    std::map<std::string, std::map<std::string, double>> baseline;
};

TEST_F(ClosedLoopTest, Rfc8867WritesItsOutputsAndHoldsTheBaseline)
{
    Scenario s = Get("shaped_rfc8867_5_1");
    Result r = zellinksim::Run(s, 1);
    ASSERT_EQ(r.rows.size(), 1000u);
    ASSERT_TRUE(WriteOutputs(dir, s, 1, r, true));
    std::string csv = Read(dir + "/shaped_rfc8867_5_1.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "time_s,capacity_bps,send_bps,receive_bps,aba_bps,advertised_bps,one_way_ms,queue_ms,queue_bytes,loss,"
              "loss_event_rate,rtt_ms,true_rtt_ms,encoder_bps,shaper_bps,shaper_delay_ms,shaper_bytes,drop_level,"
              "release_drops,thinning_drops,refused_feeds");
    std::string json = Read(dir + "/shaped_rfc8867_5_1.json");
    for (const char *key : {"\"shaper\"", "\"queueing_delay_ms\"", "\"end_to_end_ms\"", "\"convergence_s\"",
                            "\"release_drops_by_category\"", "\"thinning_drops_by_category\"",
                            "\"timer_skew_histogram\"", "\"base_layer_release_drops\""})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    std::string png = Read(dir + "/shaped_rfc8867_5_1.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ExpectNoRegression(s, r);
    ExpectBaseLayerNeverDroppedAtRelease(r);
    ExpectEverySanityGatePasses(r);

    const Summary &m = r.summary;
    EXPECT_EQ(m.frames, 3001u) << "30 frames a second for 100 s";
    EXPECT_EQ(m.audioPackets, 5000u) << "audio every 20 ms, never shaped";
    for (int category = 0; category < 8; ++category)
        EXPECT_GT(m.sentByCategory[category], 0u) << "every layer reaches the link: " << category;
    EXPECT_GT(m.shaperP95, 0.0);
    EXPECT_GE(m.shaperP99, m.shaperP95);
    EXPECT_GT(m.endToEndP50, 50.0) << "at least the propagation delay";
    ASSERT_EQ(m.convergence.size(), 3u);
    // The glue: the shaper's rate is the adjustment's rate less the audio,
    // and the encoder aims below it (or at its floor).
    for (const Row &row : r.rows)
    {
        if (row.t < 1 * kSec)
            continue;
        EXPECT_LT(row.shaperRate, row.abaRate) << row.t;
        EXPECT_LE(row.encoderRate, std::max(s.video.minRate, row.shaperRate)) << row.t;
    }
}

TEST_F(ClosedLoopTest, SameSeedGivesTheSameCsv)
{
    uint32_t seed = 11;
    if (const char *env = getenv("ZEL_LINKSIM_SEED"))
        seed = (uint32_t)strtoul(env, nullptr, 0);
    printf("closed loop seed %u (set ZEL_LINKSIM_SEED to replay)\n", seed);
    Scenario s = Get("shaped_bursty_loss_5pct");
    s.duration = 15 * kSec;
    s.forward.jitter = 20 * kMs;
    s.forward.reorder = true;
    std::string first = Csv(zellinksim::Run(s, seed));
    EXPECT_EQ(Csv(zellinksim::Run(s, seed)), first);
    EXPECT_NE(Csv(zellinksim::Run(s, seed + 1)), first);
}

TEST_F(ClosedLoopTest, LossAndStartUpScenariosHoldTheBaseline)
{
    for (const char *name : {"shaped_random_loss_1pct", "shaped_bursty_loss_5pct", "shaped_startup_100m"})
    {
        SCOPED_TRACE(name);
        Scenario s = Get(name);
        Result r = zellinksim::Run(s, 1);
        ExpectNoRegression(s, r);
        ExpectBaseLayerNeverDroppedAtRelease(r);
        ExpectEverySanityGatePasses(r);
    }
}

// The glue: the adjustment's rate less the audio paces the video; the
// encoder aims at it less the packets' overhead and 4 % of headroom, so the
// video on the wire nearly fills the rate (an encoder held far below it
// keeps the adjustment from ever climbing to a larger capacity).
TEST_F(ClosedLoopTest, GlueHandsTheAdjustmentsRateToShaperAndEncoder)
{
    struct
    {
        uint32_t aba;
        uint64_t audioWire;
        uint32_t overhead;
        uint32_t shaper, encoder;
    } cases[] = {
        {1000000, 54400, 28, 945600, 867301},
        {2000000, 0, 38, 2000000, 1819905},                          // the relay run: no audio
        {ZEL_ABA_RATE_NONE, 54400, 28, 100000000 - 54400, 2500000},  // no rate yet: the encoder's ceiling
        {120000, 54400, 28, 65600, 100000},                          // the encoder's floor
        {40000, 54400, 28, 0, 100000},                               // audio alone fills the rate
    };
    VideoSource v;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.aba);
        GlueRates g = ClosedLoopGlue(v, c.aba, c.audioWire, c.overhead);
        EXPECT_EQ(g.shaper, c.shaper);
        EXPECT_EQ(g.encoder, c.encoder);
    }
    // Full packets on the wire plus the audio: within 4 % of the rate.
    GlueRates g = ClosedLoopGlue(v, 1000000, 54400, 28);
    double wire = g.encoder * (1200.0 + 12 + 16 + 28) / 1200 + 54400;
    EXPECT_GE(wire, 960000.0);
    EXPECT_LE(wire, 1000000.0);
}

// The encoder spends its target over the whole group: the I-frame (k times
// a steady frame) is part of the budget, not on top of it.
TEST_F(ClosedLoopTest, AGroupOfFramesAveragesTheEncodersTarget)
{
    VideoSource v;
    v.fluctuation = 0;
    const uint32_t target = 960000;
    std::vector<VideoPacket> packets;
    uint64_t total = 0;
    uint32_t frameBytes[2] = {};
    for (uint64_t frame = 0; frame < v.iFrameInterval; ++frame)
    {
        CodeFrame(v, frame, target, 0.5, &packets);
        uint32_t bytes = 0;
        for (const VideoPacket &p : packets)
            bytes += p.bytes;
        if (frame < 2)
            frameBytes[frame] = bytes;
        total += bytes;
    }
    // 4 s of 960 kbit/s, less at most a byte of truncation a frame.
    EXPECT_LE(total, 480000u);
    EXPECT_GE(total, 480000u - v.iFrameInterval);
    EXPECT_EQ(frameBytes[1], 3902u) << "960 kbit/s at 30 frames/s over a group of 119 + 4 frames";
    EXPECT_EQ(frameBytes[0], 15609u) << "the I-frame, four steady frames";
}

// An encoder that cannot go below twice the link's capacity: the shaper
// has to shed, and sheds the enhancement layers, never the base layer.
TEST_F(ClosedLoopTest, OverloadShedsTheUpperLayersFirst)
{
    Scenario s = Get("shaped_rfc8867_5_1");
    s.duration = 20 * kSec;
    s.forward.capacity = {{0, 400000}};
    s.video.minRate = 800000;
    Result r = zellinksim::Run(s, 1);
    const Summary &m = r.summary;
    ExpectBaseLayerNeverDroppedAtRelease(r);
    uint64_t shed[8];
    uint64_t total = 0;
    for (int k = 0; k < 8; ++k)
    {
        shed[k] = m.releaseDrops[k] + m.thinningDrops[k];
        total += shed[k];
    }
    EXPECT_GT(total, 1000u);
    EXPECT_GT(shed[7], shed[2]);
    EXPECT_GT(m.sentByCategory[1], 0u);
    // The drop level left its resting value 8 under the load.
    uint32_t lowest = 8;
    for (const Row &row : r.rows)
        lowest = std::min(lowest, row.dropLevel);
    EXPECT_LT(lowest, 8u);
}

TEST_F(ClosedLoopTest, ThresholdReferenceKeepsTheFrameIntervals)
{
    struct
    {
        uint32_t fps, referenceMs;
    } cases[] = {{30, 60}, {15, 120}, {60, 30}, {25, 72}, {7, 257}, {0, 60}};
    for (const auto &c : cases)
        EXPECT_EQ(ThresholdReferenceMs(c.fps), c.referenceMs) << c.fps;

    Scenario s = Get("shaped_random_loss_1pct");
    s.duration = 10 * kSec;
    s.video.fps = 15;
    Result r = zellinksim::Run(s, 1);
    EXPECT_EQ(r.summary.frames, 151u);
    ExpectBaseLayerNeverDroppedAtRelease(r);
}

}  // namespace
