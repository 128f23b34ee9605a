// Encoder control: the configuration line, PACE's downsampling and rate
// halving, the CPU actions and the user's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "ZelAppCapturerTestSupport.h"
#include "ZelCodecPlugIn.h"

namespace {

// An encoder of another codec than H.264 SVC: the capturer only keeps it.
ZelCodecInstanceHead g_encoder;

// Drives the encoder control through an application source instead of a camera, and hands PACE
// reports straight to OnPaceInfo on the calling thread. The tests then read the capturer's own
// fields, its events and its log lines to see what a report or setting did.
class AppCapturerEncoderTest : public AppCapturerTest
{
protected:
    // An application source of width x height at fps with its encoder.
    void Start(ZelUint32 width, ZelUint32 height, ZelUint32 fps)
    {
        // A failed ASSERT here leaves this helper but not the test, and pace_ then keeps the value
        // of the Start before it.
        ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, width, height, fps));
        pace_ = ConfigureVideoEncoder(&c_, &g_encoder, 0, width * height);
    }
    // Reports a resolution and nothing else; the bandwidth fields stay 0. The seen height has to
    // be the height that the current bandwidth ratio gives, or the report is ignored: 360 for a
    // 640x360 source at 1/1, 270 at 3/4.
    void Pace(ZelInt32 wanted, ZelInt32 seen)
    {
        ZelAppPaceInfo info = {};
        info.resolutionPresent = 1;
        info.wantedHeight = wanted;
        info.seenHeight = seen;
        OnPaceInfo(&c_, &info);
    }
    // Reports a suggested frame rate alone, so the resolution ratios are left as they are.
    void Rate(ZelUint32 suggested)
    {
        ZelAppPaceInfo info = {};
        info.ratePresent = 1;
        info.suggestedRate = suggested;
        OnPaceInfo(&c_, &info);
    }
    // Reads without stateLock, which suits the tests that report and act on one thread; the race
    // test at the end takes the lock instead.
    ZelAppCapturerRatio Applied() { return c_.applied; }
    // With no event yet this is a zeroed one, so a check for a width or rate fails normally
    // instead of calling back() on an empty vector.
    ZelAppCapturerEvent Last()
    {
        auto events = Events();
        return events.empty() ? ZelAppCapturerEvent{} : events.back().data;
    }

    // What ConfigureVideoEncoder returned for the latest Start: whether PACE is used for that
    // source.
    ZelBool pace_ = ZEL_FALSE;
};

// Compares the terms and not the value, so 2/4 would not pass for 1/2. The expectations therefore
// also hold the capturer to ratios in lowest terms.
bool Is(ZelAppCapturerRatio r, ZelUint32 n, ZelUint32 d)
{
    return r.numerator == n && r.denominator == d;
}

}  // namespace

TEST_F(AppCapturerEncoderTest, ConfigurationLine)
{
    // The thread count depends on the picture size and is capped by maxEncodeThreads: with 5
    // allowed, 1280x720 uses 3 and 640x360 uses 2, while a cap of 1 brings 1280x720 down to 1.
    const struct
    {
        ZelUint32 maxThreads, width, height;
        const char *line;
    } cases[] = {
        {1, 1280, 720,
         "Using 1 encode thread for video source. PACE is enabled, PACE operating mode = Medium, Medium, Medium, Min "
         "Pixel Rate Threshold is low, GD frame rate preference is default, Downsampling is enabled, Low Rate HD = 0"},
        {5, 1280, 720,
         "Using 3 encode threads for video source. PACE is enabled, PACE operating mode = Medium, Medium, Medium, Min "
         "Pixel Rate Threshold is low, GD frame rate preference is default, Downsampling is enabled, Low Rate HD = 0"},
        {5, 640, 360, "Using 2 encode threads for video source. PACE is enabled, PACE operating mode = Medium, "
                      "Medium, Medium, Min Pixel Rate Threshold is low, GD frame rate preference is default, "
                      "Downsampling is enabled, Low Rate HD = 0"},
    };
    for (const auto &t : cases)
    {
        c_.maxEncodeThreads = t.maxThreads;
        Start(t.width, t.height, 30);
        EXPECT_TRUE(pace_);
        EXPECT_TRUE(Logged(t.line)) << t.line;
        ZelAppCapturerStopExternalVideo(&c_);
    }
    EXPECT_TRUE(Logged("Setting encoder for 1280x720 and encode rate 30"));

    // Settings change the texts.
    ZelAppCapturerSetMinPixelRateThreshold(&c_, 2);
    ZelAppCapturerSetMinPixelRateThreshold(&c_, 3);
    ZelAppCapturerSetFrameRatePreference(&c_, 1);
    ZelAppCapturerSetDownsampling(&c_, ZEL_FALSE);
    EXPECT_EQ(nullptr, ZelAppCapturerSetFrameRatePreference(nullptr, 1));
    // The settings above are made while no source runs. They stay with the capturer and appear in
    // the line that the next Start logs.
    c_.maxEncodeThreads = 1;
    Start(1280, 720, 30);
    EXPECT_TRUE(Logged("Using 1 encode thread for video source. PACE is enabled, PACE operating mode = Medium, "
                       "Medium, Medium, Min Pixel Rate Threshold is high, GD frame rate preference is high, "
                       "Downsampling is disabled, Low Rate HD = 0"));
}

TEST_F(AppCapturerEncoderTest, NoPaceForSharesOrSmallCrops)
{
    // Static because the callback is a lambda without captures, as a plain function pointer
    // requires, and so can't reach a local. It outlives the test body, hence the clear() for a
    // repeated run in the same process.
    static std::vector<std::pair<void *, ZelBool>> configured;
    configured.clear();
    ZelAppCapturerSetEncoderConfiguredCallback(&c_, [](ZelAppCapturer *, void *encoder, ZelBool isApplication,
                                                       void *) { configured.push_back({encoder, isApplication}); });
    // 1280x720 is far above the small-crop limit, so the refusal comes from the 2 passed for the
    // source. The callback still runs, with isApplication true.
    EXPECT_FALSE(ConfigureVideoEncoder(&c_, &g_encoder, 2, 1280 * 720));
    ASSERT_EQ(1u, configured.size());
    EXPECT_EQ((void *)&g_encoder, configured[0].first);
    EXPECT_TRUE(configured[0].second);
    Start(250, 200, 30);  // 50,000 pixels
    EXPECT_FALSE(pace_);
    ZelAppCapturerStopExternalVideo(&c_);
    // 250 x 202 is 50,500 pixels and gets PACE, whereas exactly 50,000 did not. The callback ran
    // for both sizes, which makes three entries with the first call's.
    Start(250, 202, 30);
    EXPECT_TRUE(pace_);
    ASSERT_EQ(3u, configured.size());
    EXPECT_FALSE(configured[2].second);
}

TEST_F(AppCapturerEncoderTest, LowRateHdNeedsAnEncoder)
{
    ZelAppCapturerSetLowRateHDMode(&c_, ZEL_TRUE);
    // The request made without an encoder is dropped, so it has to be made again after Start.
    EXPECT_EQ(0u, c_.lowRateHd);
    Start(1280, 720, 30);
    ZelAppCapturerSetLowRateHDMode(&c_, ZEL_TRUE);
    EXPECT_EQ(1u, c_.lowRateHd);
    ZelAppCapturerSetLowRateHDMode(&c_, ZEL_TRUE);
    ZelAppCapturerSetLowRateHDMode(&c_, ZEL_FALSE);
    // One line each: neither the refused first call nor the repeated ZEL_TRUE logs a change.
    EXPECT_EQ(1u, CountLogged("Changed encoder setting to trun on low rate HD mode"));
    EXPECT_EQ(1u, CountLogged("Changed encoder setting to trun off low rate HD mode"));
}

TEST_F(AppCapturerEncoderTest, PaceResolution)
{
    // The ratio is wanted over seen, taken only when it hits a step: 270/360 is 3/4 and 180/360 is
    // 1/2, but 315/360 is 7/8 and leaves 1/1. In the last row 300 is not the 360 being encoded, so
    // 180 is not considered.
    const struct
    {
        const char *name;
        ZelInt32 wanted, seen;
        ZelUint32 n, d;
        ZelUint32 flags;
    } cases[] = {
        {"270 of 360 is 3/4", 270, 360, 3, 4, ZEL_APP_CAPTURER_PACE_UPLINK_BW},
        {"315 is no strict smallest", 315, 360, 1, 1, 0},
        {"180 is 1/2", 180, 360, 1, 2, ZEL_APP_CAPTURER_PACE_UPLINK_BW},
        {"a mismatched seen height is ignored", 180, 300, 1, 1, 0},
    };
    for (const auto &t : cases)
    {
        SCOPED_TRACE(t.name);
        Start(640, 360, 30);
        Pace(t.wanted, t.seen);
        EXPECT_TRUE(Is(c_.bandwidth, t.n, t.d));
        // The CPU ratio is still 1/1 here, so the applied ratio equals the bandwidth ratio.
        EXPECT_TRUE(Is(Applied(), t.n, t.d));
        EXPECT_EQ(t.flags, ZelAppCapturerGetPaceFlags(&c_));
        // Each case needs a fresh source: the second row expects 1/1 and no flags right after the
        // first row reached 3/4.
        ZelAppCapturerStopExternalVideo(&c_);
    }
    EXPECT_TRUE(Logged("Resolution does not match to what is being encoded now. PACE reports change height to 180 "
                       "from 300"));
    // This line gives the ratio of pixel counts, the square of 3/4: 480x270 is 129,600 pixels of
    // 640x360's 230,400, or 9/16.
    EXPECT_TRUE(Logged("Desired downsampling for BW = 9/16"));
    EXPECT_TRUE(Logged("Downsampling due to uplink bandwidth"));
    EXPECT_TRUE(Logged("Reducing encode resolution to 480x270 due to bandwidth limits. AVG Send BW = 250000 BPS"));

    // The minimum-bandwidth case and the way back.
    Start(640, 360, 30);
    // The same 3/4 request as in the first row, but with both bandwidth fields filled in. The size
    // still becomes 480x270, while the flag and the log line name the minimum bandwidth instead of
    // the uplink.
    ZelAppPaceInfo info = {};
    info.resolutionPresent = 1, info.wantedHeight = 270, info.seenHeight = 360;
    info.bandwidth = 200000, info.minBandwidth = 100000;
    OnPaceInfo(&c_, &info);
    EXPECT_EQ(ZEL_APP_CAPTURER_PACE_MIN_BW, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_TRUE(Logged("Downsampling due to PACE minimum bandwidth"));
    EXPECT_EQ(480u, Last().encodeWidth);
    EXPECT_EQ(9u, Last().numeratorSquared);
    // The encoder is at 270 lines now, so the report must say it saw 270. Wanting 360 of that
    // takes 3/4 back to 1/1 and clears the flag.
    Pace(360, 270);
    EXPECT_TRUE(Is(Applied(), 1, 1));
    EXPECT_EQ(0u, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_TRUE(Logged("Encode resolution changed back to 640x360. AVG Send BW = 250000 BPS"));

    // Downsampling switched off: ignored with its line.
    ZelAppCapturerSetDownsampling(&c_, ZEL_FALSE);
    // This report matches the current height and would give 3/4 otherwise. The setting was changed
    // with the source running, so it applies to the next report without a restart.
    Pace(270, 360);
    EXPECT_TRUE(Is(c_.bandwidth, 1, 1));
    EXPECT_TRUE(Logged("Application is configured to ignore downsampling. So ignoring downsampling request."));
}

TEST_F(AppCapturerEncoderTest, TighterRatioWins)
{
    Start(640, 360, 30);
    // B 3/4 with P 1/2 gives 1/2 for the CPU.
    EXPECT_TRUE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 3));
    EXPECT_TRUE(Logged("Reducing encode resolution to 320x180 due to CPU limits. AVG Send BW = 250000 BPS"));
    // The CPU action has already brought the picture to 180 lines, yet a seen height of 360 is
    // accepted: it is checked against the bandwidth ratio, still 1/1, and not against the applied
    // one.
    Pace(270, 360);
    EXPECT_TRUE(Is(c_.bandwidth, 3, 4));
    EXPECT_TRUE(Is(Applied(), 1, 2));
    ZelAppCapturerStopExternalVideo(&c_);
    ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 5);

    // B 1/2 with P 3/4 gives 1/2 for the bandwidth.
    ClearLog();
    // Sets the CPU ratio to full by hand, so the second half starts from 1/1 whatever the stop and
    // action 5 left behind.
    c_.cpu = ZelAppCapturerRatio{1, 1};
    Start(640, 360, 30);
    EXPECT_TRUE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 2));
    EXPECT_TRUE(Is(Applied(), 3, 4));
    Pace(180, 360);
    EXPECT_TRUE(Is(Applied(), 1, 2));
    // The size is again 320x180, but the reason in the line follows the side whose ratio is the
    // tighter one, here the bandwidth.
    EXPECT_TRUE(Logged("Reducing encode resolution to 320x180 due to bandwidth limits. AVG Send BW = 250000 BPS"));

    // Action 2 refused while B is 1/2.
    EXPECT_FALSE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 2));
    EXPECT_TRUE(Logged("Not reducing encode resolution by 3/4th due to CPU usage change as it is not encoding full "
                       "due to low BW"));
    // Action 3 asks for 1/2, which is no tighter than the bandwidth's 1/2, so it is refused as
    // well.
    EXPECT_FALSE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 3));
}

TEST_F(AppCapturerEncoderTest, CpuActions)
{
    EXPECT_FALSE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 1));  // no camera: no line
    EXPECT_FALSE(ZelAppCapturerSetCpuChangeEncodeRecommendation(nullptr, 4));
    EXPECT_TRUE(Logged("Invalid parameter while applying CPU change action 4 on encoder"));
    Start(1280, 720, 30);
    // The rows build on each other and must stay in this order. A false result does not mean that
    // nothing was stored: the first action 6 comes at 1/1 and returns false, yet leaves the CPU
    // ratio at 3/4. From 1/2 the same action returns true.
    const struct
    {
        ZelInt32 action;
        bool result;
        const char *line;
        ZelUint8 halfRateCpu;
        ZelUint32 n, d;
    } steps[] = {
        {1, true, "Reducing encode fps by half due to CPU usage change", 1, 1, 1},
        {4, true, "Increasing encode fps to full due to CPU usage change", 0, 1, 1},
        {4, false, "Increasing encode fps to full due to CPU usage change", 0, 1, 1},
        {6, false, "Increasing encode resolution to 3/4th due to CPU usage change", 0, 3, 4},
        {3, true, "Reducing encode resolution by half due to CPU usage change", 0, 1, 2},
        {6, true, "Increasing encode resolution to 3/4th due to CPU usage change", 0, 3, 4},
        {5, true, "Increasing encode resolution to full due to CPU usage change", 0, 1, 1},
        {5, false, "Increasing encode resolution to full due to CPU usage change", 0, 1, 1},
        {7, false, "Requested to do unknown encoder action (7) due to CPU usage change", 0, 1, 1},
    };
    for (const auto &s : steps)
    {
        SCOPED_TRACE(s.line);
        // Actions 4 and 5 log the same text in two rows running; without clearing, the second row
        // would be satisfied by the first one's line.
        ClearLog();
        EXPECT_EQ(s.result, ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, s.action) != ZEL_FALSE);
        EXPECT_TRUE(Logged(s.line));
        EXPECT_EQ(s.halfRateCpu, c_.externalVideo->halfRateCpu);
        EXPECT_TRUE(Is(c_.cpu, s.n, s.d));
    }

    // Halving is refused while PACE has halved the rate.
    Rate(15);
    ASSERT_TRUE(c_.externalVideo->halfRateBandwidth);
    EXPECT_FALSE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 1));
    EXPECT_TRUE(Logged("Not reducing encode fps by half due to CPU usage change as it is already in half fps due to "
                       "low BW"));
}

TEST_F(AppCapturerEncoderTest, PaceRate)
{
    Start(640, 360, 30);
    // 15 is half of the source's 30 fps, so the encode rate is halved; the later report of 30
    // restores it.
    Rate(15);
    EXPECT_TRUE(c_.externalVideo->halfRateBandwidth);
    EXPECT_EQ(ZEL_APP_CAPTURER_PACE_HALF_RATE_BW, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_TRUE(Logged("Cutting encode rate in half (to 15)due to bandwidth."));
    EXPECT_EQ(15u, Last().encodeFps);
    EXPECT_TRUE(Last().halfRateBandwidth);
    Rate(30);
    EXPECT_FALSE(c_.externalVideo->halfRateBandwidth);
    EXPECT_EQ(0u, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_TRUE(Logged("Restoring encode rate to 30 due to recovery of bandwidth."));
    EXPECT_EQ(30u, Last().encodeFps);
    ZelAppCapturerStopExternalVideo(&c_);

    // 15 fps is never halved.
    Start(640, 360, 15);
    // 7 is below half of 15, so it is the source's low rate that prevents the halving and not the
    // suggestion.
    Rate(7);
    EXPECT_FALSE(c_.externalVideo->halfRateBandwidth);
    ZelAppCapturerStopExternalVideo(&c_);

    // Without downsampling the rate part is ignored.
    ZelAppCapturerSetDownsampling(&c_, ZEL_FALSE);
    Start(640, 360, 30);
    Rate(15);
    EXPECT_FALSE(c_.externalVideo->halfRateBandwidth);
}

TEST_F(AppCapturerEncoderTest, UserSettings)
{
    EXPECT_FALSE(ZelAppCapturerUpdateEncoderParamaters(&c_));
    EXPECT_TRUE(Logged("Failed to update encoder parameters when no valid video capturer"));
    // Starts the source directly, because the fixture's Start would configure the encoder too and
    // the missing-encoder failure could not be reached.
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 1280, 720, 30));
    EXPECT_FALSE(ZelAppCapturerUpdateEncoderParamaters(&c_));
    EXPECT_TRUE(Logged("Failed to update encoder parameters when no valid video encoder information"));
    ConfigureVideoEncoder(&c_, &g_encoder, 0, 1280 * 720);
    ZelAppCapturerSetUserDownsampling(&c_, 1, 2);
    EXPECT_TRUE(ZelAppCapturerUpdateEncoderParamaters(&c_));
    EXPECT_TRUE(Logged("Updated encoder with 640x360 resolution and encode rate 30"));
    ZelAppCapturerSetMaxEncodeRate_(&c_, 15);
    EXPECT_EQ(15u, c_.externalVideo->encodeFps);
    // 30 fps from the source at an encode rate of 15 keeps one frame in 2.
    EXPECT_EQ(2u, c_.externalVideo->decimation);
    EXPECT_TRUE(Logged("User request to set encode rate to 15 from 300"));
    EXPECT_TRUE(Logged("Changing encoder setting to 640x360 and encode rate 15 based on user reconfiguration"));
    ZelAppCapturerSetPreviewRate(&c_, 5);
    // Counted from the source's 30 fps, 30 / 5 = 6, and not from the encode rate of 15, which
    // would give 3.
    EXPECT_EQ(6u, c_.externalVideo->previewDecimation);
    ZelAppCapturerSetEncoderBaseBaseLayerBwLimit(&c_, 120000);
    EXPECT_TRUE(Logged("Base layer BW limit is set to 120000 bps"));
    ZelAppCapturerUpdateResources_(&c_);
    // 4294967295 is the largest 32-bit unsigned value; divided by 1280 x 720 x 30 = 27,648,000
    // pixels a second it gives the 155.34.
    EXPECT_TRUE(Logged("CPU based maximum video encoding is limit is changed to 155.34 720p@30 (4294967295 pix/sec)"));

    const struct
    {
        ZelUint32 info, reason;
    } reasons[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 0}};
    for (const auto &r : reasons)
    {
        // Written directly in place of an encoder's report: entry 3 holds the reason and entry 4
        // the value. Reasons 3 and 4 are both returned as 3, and 5 is returned as 0, the same
        // answer a null capturer gets.
        c_.encoderInfo[3] = r.info;
        EXPECT_EQ(r.reason, ZelAppCapturerGetEncoderLimitReason(&c_)) << r.info;
    }
    c_.encoderInfo[4] = 77;
    EXPECT_EQ(77u, ZelAppCapturerGetEncoderLimitValue(&c_));
    EXPECT_EQ(0u, ZelAppCapturerGetEncoderLimitReason(nullptr));
}

// PACE reports on the encoder's thread race the client's CPU actions; the
// applied ratio always ends as the tighter of the two, and every event 1
// carries a consistent picture.
TEST_F(AppCapturerEncoderTest, PaceRacesCpuActions)
{
    Start(640, 360, 30);
    std::atomic<bool> stop{false};
    std::thread pace([&] {
        for (int i = 0; i < 2000; i++)
        {
            ZelAppPaceInfo info = {};
            info.ratePresent = 1;
            info.suggestedRate = i % 2 ? 15 : 30;
            info.resolutionPresent = 1;
            // The seen height must fit the bandwidth ratio or the report would be ignored, so the
            // ratio is copied under the lock: 3/4 gives 3 * 360 / 4 = 270. This is the one thread
            // sending reports, so no other report comes between the copy and its use.
            ZelMutexLock(&c_.stateLock);
            ZelAppCapturerRatio b = c_.bandwidth;
            ZelMutexUnlock(&c_.stateLock);
            info.seenHeight = (ZelInt32)(b.numerator * 360 / b.denominator);
            info.wantedHeight = i % 3 == 0 ? 270 : i % 3 == 1 ? 180 : 360;
            OnPaceInfo(&c_, &info);
        }
        stop = true;
    });
    const ZelInt32 actions[] = {1, 2, 4, 3, 5, 6, 5};
    for (int i = 0; !stop; i++)
    {
        // The result is not checked, since whether an action is refused depends on what the PACE
        // thread has reported by then.
        ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, actions[i % 7]);
        ZelAppCapturerEvent info;
        ASSERT_TRUE(ZelAppCapturerGetEncodeInfo(&c_, &info));
    }
    pace.join();
    ZelMutexLock(&c_.stateLock);
    ZelAppCapturerRatio b = c_.bandwidth, p = c_.cpu, a = c_.applied;
    ZelMutexUnlock(&c_.stateLock);
    // Compares the fractions by cross products, without division: for b = 1/2 and p = 3/4, 1 * 4 <
    // 3 * 2 picks b. When they are equal p is taken, which has the same value.
    ZelAppCapturerRatio tighter =
        (ZelUint64)b.numerator * p.denominator < (ZelUint64)p.numerator * b.denominator ? b : p;
    EXPECT_EQ((ZelUint64)tighter.numerator * a.denominator, (ZelUint64)a.numerator * tighter.denominator);
    for (const auto &e : Events())
        if (e.event == 1)
        {
            EXPECT_TRUE(e.data.encodeWidth == 640 || e.data.encodeWidth == 480 || e.data.encodeWidth == 320);
            // Catches an event that mixes two ratios: 480x270 gives 4320 on both sides, but 480
            // with a height of 360 would give 4320 against 5760.
            EXPECT_EQ(e.data.encodeWidth * 9, e.data.encodeHeight * 16);
        }
}
