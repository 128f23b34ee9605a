/*
 * Runs whole rate-control sessions over a simulated link and checks the recorded rows, the files
 * written and the metrics. A scenario is fetched by name, sometimes shortened or altered, and run
 * with a seed; its result holds one row per 100 ms and a summary. Unaltered scenarios are compared
 * with a stored baseline, while altered ones get direct bounds. The media library and rate tracker
 * are set up once for the suite, and each test has its own temporary directory.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ZelLinkSim.h"
#include <gtest/gtest.h>

#include <cmath>

#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"

using namespace zellinksim;

namespace {

// The link model's units, ahead of any other test's of the same name.
using zellinksim::kMs;
using zellinksim::kSec;

// No log listener here: a run produces thousands of records, and keeping
// them would dominate its time.
class LinkSimTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelRtpMediaInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
    }
    static void TearDownTestSuite()
    {
        // Shut down in the reverse order of the start.
        ZelRateTrackerUninitialize();
        ZelRtpMediaUninitialize();
    }
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/zel_linksim_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        all = Scenarios();
        ASSERT_TRUE(ReadBaseline(ZEL_LINKSIM_BASELINE, &baseline));
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
    }
    Scenario Get(const char *name)
    {
        const Scenario *s = FindScenario(all, name);
        EXPECT_NE(s, nullptr) << name;
        // An unknown name fails the test without ending it, so the caller goes on with a default
        // scenario.
        return s ? *s : Scenario();
    }
    std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void ExpectNoRegression(const Scenario &s, const Result &r)
    {
        auto b = baseline.find(s.name);
        // A missing entry ends this helper, not the test that called it; the check also guards the
        // use of b below.
        ASSERT_NE(b, baseline.end()) << s.name << " has no baseline";
        for (const std::string &failure : CompareWithBaseline(s.name, Metrics(r), b->second))
            ADD_FAILURE() << failure;
    }

    std::string dir;
    std::vector<Scenario> all;
    std::map<std::string, std::map<std::string, double>> baseline;
};

TEST_F(LinkSimTest, Rfc8867SingleFlowWritesItsOutputsAndHoldsTheBaseline)
{
    Scenario s = Get("rfc8867_5_1");
    Result r = zellinksim::Run(s, 1);
    RecordProperty("cpu_seconds", std::to_string(r.summary.cpuSeconds));
    ASSERT_EQ(r.rows.size(), 1000u) << "a row every 100 ms of the 100 s";
    // Row i is taken at (i + 1) * 100 ms, so row 399 falls on 40.0 s and already shows the new
    // capacity, as row 599 does at 60.0 s.
    EXPECT_EQ(r.rows[398].capacity, 1000000u);  // 39.9 s
    EXPECT_EQ(r.rows[399].capacity, 2500000u);
    EXPECT_EQ(r.rows[599].capacity, 600000u);
    ASSERT_TRUE(WriteOutputs(dir, s, 1, r, true));
    std::string csv = Read(dir + "/rfc8867_5_1.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "time_s,capacity_bps,send_bps,receive_bps,aba_bps,advertised_bps,one_way_ms,queue_ms,queue_bytes,loss,"
              "loss_event_rate,rtt_ms,true_rtt_ms");
    std::string json = Read(dir + "/rfc8867_5_1.json");
    for (const char *key : {"\"utilisation\"", "\"p95\"", "\"convergence_s\"", "\"coefficient_of_variation\"",
                            "\"sanity_gates\"", "\"steady_utilisation_1\"", "\"rate_below_capacity_s_2\"",
                            "\"queue_drained_s_2\""})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    std::string png = Read(dir + "/rfc8867_5_1.png");
    ASSERT_GT(png.size(), 8u);
    // A PNG signature is eight bytes long, with these letters after its first byte.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ExpectNoRegression(s, r);
    // The sender's RTT is that of the last feedback; while the queue holds
    // still it matches the path's within the feedback's transmission time.
    size_t close = 0;
    for (const Row &row : r.rows)
        if (std::fabs(row.rttMs - row.trueRttMs) < 1.0)
            close++;
    // More than 600 of the 1000 rows must agree; while the queue grows or drains the two may
    // differ.
    EXPECT_GT(close, r.rows.size() * 3 / 5);
}

TEST_F(LinkSimTest, SameSeedGivesTheSameCsv)
{
    uint32_t seed = 7;
    // Base 0 lets the variable be decimal or 0x hexadecimal.
    if (const char *env = getenv("ZEL_LINKSIM_SEED"))
        seed = (uint32_t)strtoul(env, nullptr, 0);
    printf("link simulator seed %u (set ZEL_LINKSIM_SEED to replay)\n", seed);
    Scenario s = Get("jitter_reorder");
    s.duration = 20 * kSec;
    // Random loss gives the seed something to change, so that seed + 1 can be told from seed.
    s.forward.loss = LossModel::GilbertElliott;
    s.forward.p = 0.01;
    s.forward.r = 0.3;
    std::string first = Csv(zellinksim::Run(s, seed));
    EXPECT_EQ(Csv(zellinksim::Run(s, seed)), first);
    EXPECT_NE(Csv(zellinksim::Run(s, seed + 1)), first);
}

TEST_F(LinkSimTest, ShortScenariosHoldTheBaseline)
{
    for (const char *name : {"random_loss_1pct", "bursty_loss_5pct", "congested_feedback", "startup_100m"})
    {
        Scenario s = Get(name);
        // The baseline is looked up by scenario name alone, so a run with another seed would be
        // held against the same numbers.
        Result r = zellinksim::Run(s, 1);
        ExpectNoRegression(s, r);
    }
}

TEST_F(LinkSimTest, OldFormatAndAlbrFeedbackDriveTheSenderToo)
{
    for (uint32_t type : {0u, 2u})
    {
        Scenario s = Get("rfc8867_5_1");
        s.duration = 20 * kSec;
        // A constant 600 kbit/s replaces the capacity steps, giving the final rate a fixed bound.
        s.forward.capacity = {{0, 600000}};
        s.feedbackType = type;
        Result r = zellinksim::Run(s, 1);
        EXPECT_GT(r.summary.feedbacks, 10u) << type;
        // The sender adopts the receiver's rate: it ends within the capacity.
        EXPECT_GT(r.rows.back().abaRate, 0u) << type;
        EXPECT_LT(r.rows.back().abaRate, 600000u) << type;
        if (type == 0)
            EXPECT_GT(r.rows.back().rttMs, 100.0) << "old-format feedback carries the echoed time";
        else
            EXPECT_EQ(r.rows.back().rttMs, 0.0) << "ALBR carries no time";
    }
}

TEST_F(LinkSimTest, ConstantCrossTrafficShareAByteLimitedQueue)
{
    Scenario s = Get("rfc8867_5_1");
    s.duration = 30 * kSec;
    s.forward.capacity = {{0, 2000000}};
    // Turns off the limit in time so that the one in bytes governs.
    s.forward.queueLimitMs = 0;
    s.forward.queueLimitBytes = 30000;
    s.forward.overhead = 48 + 10;
    s.forward.cross = {CrossKind::Constant, 1000000, 0, 0, 1000};
    s.wireFeedback = false;
    Result r = zellinksim::Run(s, 3);
    for (const Row &row : r.rows)
        EXPECT_LE(row.queueBytes, 30000u + 1258u);
    // Guards against passing the bounds with an idle link.
    EXPECT_GT(r.summary.utilisation, 0.5);
    // The media gets what the constant flow leaves.
    EXPECT_LT(r.rows.back().receiveRate, 1000000u);
}

TEST_F(LinkSimTest, CapacityTraceFileGivesTheSchedule)
{
    std::string path = dir + "/trace.txt";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(path) << "# seconds bps\n0 800000\n2.5 400000\n";
    std::vector<CapacityStep> steps;
    ASSERT_TRUE(ReadCapacityTrace(path, &steps));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].at, 2500 * kMs);
    EXPECT_EQ(steps[1].bps, 400000u);
    // Replaces the file with a rate that is not a number, which must fail the whole read.
    std::ofstream(path) << "0 fast\n";
    EXPECT_FALSE(ReadCapacityTrace(path, &steps));
    EXPECT_FALSE(ReadCapacityTrace(dir + "/missing", &steps));

    Scenario s = Get("rfc8867_5_1");
    s.duration = 5 * kSec;
    // The same schedule as in the file, given directly; the step at 2.5 s shows in row 24, which
    // is taken at that moment.
    s.forward.capacity = {{0, 800000}, {2500 * kMs, 400000}};
    Result r = zellinksim::Run(s, 1);
    EXPECT_EQ(r.rows[23].capacity, 800000u);  // 2.4 s
    EXPECT_EQ(r.rows[24].capacity, 400000u);
}

}  // namespace
