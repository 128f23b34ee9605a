// Graceful degradation walked by the encoder's frame path: pictures dropped
// when the rate cannot be held and coded again when it can, the top layer's
// thinned slots skipped, the input-size signals, the setters, and the rate
// control's bookkeeping of skipped pictures under the buffer method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncFrameControl.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Error.h"
#include "ZelH264RcTestDriver.h"

namespace {

using zelh264test::Bytes;
using zelh264test::EncodedClip;
using zelh264test::EncoderSettings;
using zelh264test::Md5Hex;
using zelh264test::OwnDecoderMd5s;
using zelh264test::TempDir;

// A clip no low rate can hold: strong noise changing every picture.
Bytes NoiseClip(const TempDir &dir, int frames)
{
    return zelh264test::LavfiI420(dir, "noise", "testsrc2=size=176x144:rate=30,noise=alls=80:allf=t", frames);
}

// Overloaded by noise at 30 kbps the ladder steps down to dropping
// pictures (never the first, never more in a row than its lowest level
// allows); with plain content at 3000 kbps it climbs back and every picture
// is coded again. The rate control shares the rate over the pictures the
// level keeps.
TEST(ZelH264EncFrameControlTest, LadderDropsUnderOverloadAndRecovers)
{
    TempDir dir;
    Bytes clip = NoiseClip(dir, 45);
    const Bytes plain = zelh264test::LavfiI420(dir, "plain", "testsrc2=size=176x144:rate=30", 75);
    clip.insert(clip.end(), plain.begin(), plain.end());
    EncoderSettings s;
    s.kbps = 30;
    std::vector<ZelH264GdState> before;
    std::vector<ZelUint32> rcFrameRates;
    s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
        if (n == 45)
            ZelH264EncoderSetTargetBitRate(encoder, 3000);
        ZelH264GdState state;
        ZelH264EncoderGetGdState(encoder, &state);
        before.push_back(state);
        rcFrameRates.push_back(encoder->rc.frameRate);
    };
    const EncodedClip e = EncodeClip(clip, 176, 144, s);
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.dropped.size(), 120u);
    EXPECT_FALSE(e.dropped[0]);

    ZelUint32 deepest = 0;
    size_t run = 0, longestRun = 0, droppedUnderLoad = 0;
    for (size_t n = 0; n < 120; n++)
    {
        SCOPED_TRACE("picture " + std::to_string(n));
        deepest = std::max(deepest, before[n].temporalLevel);
        // A picture is dropped only on a lowered level (or the spacing of
        // the level just left).
        if (e.dropped[n])
        {
            EXPECT_TRUE(before[n].temporalLevel != 0 || before[n].previousTemporalLevel != 0);
            EXPECT_EQ(e.frames[n].bytes, 0u);
            droppedUnderLoad += n < 45;
        }
        run = e.dropped[n] ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        // The rate control learnt the picture rate of the level.
        if (n > 0 && !e.dropped[n - 1] && before[n - 1].temporalLevel == before[n].temporalLevel)
        {
            EXPECT_EQ(rcFrameRates[n], before[n].temporalLevel == 0   ? 30u
                                       : before[n].temporalLevel == 1 ? 15u
                                       : before[n].temporalLevel == 2 ? 10u
                                                                      : 8u);
        }
    }
    EXPECT_EQ(deepest, 3u) << "the default configuration lets the ladder drop three in four";
    EXPECT_EQ(longestRun, 3u);
    EXPECT_GE(droppedUnderLoad, 20u);
    // Recovered: the ladder back at its top and the last 30 pictures coded.
    EXPECT_EQ(before.back().temporalLevel, 0u);
    EXPECT_EQ(std::count(e.dropped.end() - 30, e.dropped.end(), true), 0);

    // The coded pictures decode to their reconstruction.
    const auto md5s = OwnDecoderMd5s(dir, "frame_control", e.stream, 1);
    const size_t coded = (size_t)std::count(e.dropped.begin(), e.dropped.end(), false);
    ASSERT_EQ(md5s[0].size(), coded);
    const size_t pictureBytes = 176 * 144 * 3 / 2;
    for (size_t k = 0; k < coded; k += 7)
        EXPECT_EQ(md5s[0][k], Md5Hex(Bytes(e.reconstruction.begin() + k * pictureBytes,
                                                        e.reconstruction.begin() + (k + 1) * pictureBytes),
                                                  dir))
            << "coded picture " << k;
}

// With graceful degradation off the same overload is the rate control's
// alone: every picture is coded.
TEST(ZelH264EncFrameControlTest, NothingIsDroppedWithGracefulDegradationOff)
{
    TempDir dir;
    const Bytes clip = NoiseClip(dir, 40);
    EncoderSettings s;
    s.kbps = 30;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetGdEnabled(encoder, ZEL_FALSE);
    };
    const EncodedClip e = EncodeClip(clip, 176, 144, s);
    ASSERT_EQ(e.failure, 0u);
    EXPECT_EQ(std::count(e.dropped.begin(), e.dropped.end(), true), 0);
}

// Two layers in temporal mode 3: in top-layer mode the top layer's slot-3
// pictures are skipped (they repeat its reference) while the base layer is
// coded at a QP of 37 or less; above that, or with graceful degradation off,
// they are coded. Every layer still decodes to its reconstruction.
TEST(ZelH264EncFrameControlTest, ThinnedSlotsOfTheTopLayerAreSkipped)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "moving", "testsrc2=size=176x144:rate=30", 12);
    struct Case
    {
        const char *name;
        bool gd;
        ZelUint32 qp;
        bool skipsSlot3;
    } cases[] = {{"top-layer mode", true, 30, true},
                 {"base QP above 37", true, 40, false},
                 {"graceful degradation off", false, 30, false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderSettings s;
        s.temporalMode = 3;
        s.qp = c.qp;
        s.slotDeltaQp = 0;
        s.balance = false;
        std::vector<int> topSkipped;
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetGdEnabled(encoder, c.gd ? ZEL_TRUE : ZEL_FALSE);
                EXPECT_EQ(ZelH264EncoderSetGdTopLayerMode(encoder, 1), 0u);
            }
            else
                topSkipped.push_back(ZelH264EncoderGetLayerEncoder(encoder, 1)->allSkip ? 1 : 0);
        };
        const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(topSkipped.size(), 11u);
        // Pictures 0..10 (the last one's flag is not read): slots 0, 3, 2, 3, ...
        for (size_t n = 0; n < topSkipped.size(); n++)
        {
            const bool slot3 = n % 2 == 1;
            EXPECT_EQ(topSkipped[n], c.skipsSlot3 && slot3 ? 1 : 0) << "picture " << n;
        }
        const auto md5s = OwnDecoderMd5s(dir, "frame_control", e.stream, 2);
        for (ZelUint32 l = 0; l < 2; l++)
        {
            ASSERT_EQ(md5s[l].size(), e.pictures[l].size()) << "layer " << l;
            for (size_t n = 0; n < md5s[l].size(); n++)
                EXPECT_EQ(md5s[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " " << n;
        }
        // A skipped picture repeats its reference exactly.
        if (c.skipsSlot3)
        {
            EXPECT_EQ(e.pictures[1][1], e.pictures[1][0]);
        }
    }
}

// Two layers under a rate they cannot hold, with the QP range capped at
// 37: the ladder's first step thins the top layer's slot 3 (those pictures
// repeat their reference; slot-0 pictures never), the next ones drop whole
// input pictures. Every layer of what was coded decodes to its
// reconstruction.
TEST(ZelH264EncFrameControlTest, TwoLayersThinTheTopLayerBeforeDropping)
{
    TempDir dir;
    const Bytes clip = NoiseClip(dir, 40);
    EncoderSettings s;
    s.temporalMode = 3;
    s.kbps = 60;
    s.balance = false;
    std::vector<ZelH264GdState> before;
    std::vector<std::pair<ZelUint32, bool>> top;  // the previous picture's top-layer temporal id and skip
    s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            for (ZelUint32 l = 0; l < 2; l++)
                EXPECT_EQ(ZelH264EncoderSetQp(encoder, l, 0, 20, 37), 0u);
        else if (!ZelH264EncoderIsFrameDropped(encoder))
            top.emplace_back(ZelH264EncoderGetLayerTid(encoder, 1),
                             ZelH264EncoderGetLayerEncoder(encoder, 1)->allSkip != 0);
        ZelH264GdState state;
        ZelH264EncoderGetGdState(encoder, &state);
        before.push_back(state);
    };
    const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
    ASSERT_EQ(e.failure, 0u);

    size_t firstThinned = before.size(), firstTemporal = before.size();
    for (size_t n = 0; n < before.size(); n++)
    {
        if (firstThinned == before.size() && before[n].spatialLevel[1] == 1)
            firstThinned = n;
        if (firstTemporal == before.size() && before[n].temporalLevel != 0)
            firstTemporal = n;
    }
    EXPECT_LT(firstThinned, firstTemporal);
    EXPECT_LT(firstTemporal, before.size());
    EXPECT_GT(std::count(e.dropped.begin(), e.dropped.end(), true), 0);
    size_t skipped = 0;
    for (const auto &[tid, skip] : top)
    {
        EXPECT_TRUE(!skip || tid == 3) << "only slot 3 is thinned";
        skipped += skip;
    }
    EXPECT_GT(skipped, 0u);

    const auto md5s = OwnDecoderMd5s(dir, "frame_control", e.stream, 2);
    for (ZelUint32 l = 0; l < 2; l++)
    {
        ASSERT_EQ(md5s[l].size(), e.pictures[l].size()) << "layer " << l;
        for (size_t n = 0; n < md5s[l].size(); n++)
            EXPECT_EQ(md5s[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " " << n;
    }
}

// The ladder's thresholds before every picture: the configured ones, middle
// and high held to the QP bound; or, following the maximum QP m, middle
// m (+ slot for slots 2 and 3), high 7 above, low 7 below.
TEST(ZelH264EncFrameControlTest, ThresholdsFollowTheConfigurationOrTheMaximumQp)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "two", "testsrc2=size=176x144:rate=30", 2);
    const struct
    {
        const char *name;
        bool fromMaxQp;
        ZelUint32 maxQp, bound;
        ZelUint32 middle[4], high[4], low[4];
    } cases[] = {
        {"configured", false, 51, 51, {37, 37, 39, 40}, {44, 44, 46, 48}, {30, 30, 30, 30}},
        {"held to the bound", false, 42, 42, {37, 37, 39, 40}, {42, 42, 42, 42}, {30, 30, 30, 30}},
        {"from the maximum QP", true, 40, 51, {40, 40, 42, 43}, {47, 47, 49, 50}, {33, 33, 33, 33}},
        {"from the maximum QP, bounded", true, 40, 45, {40, 40, 42, 43}, {45, 45, 45, 45}, {33, 33, 33, 33}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264GdState seen{};
        EncoderSettings s;
        s.kbps = 300;
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                encoder->cfg.gd.thresholdsFromMaxQp = c.fromMaxQp ? 1 : 0;
                encoder->slyr.qLyr[0].rc.qpBound = c.bound;
                EXPECT_EQ(ZelH264EncoderSetQp(encoder, 0, 0, 10, c.maxQp), 0u);
            }
            else
                ZelH264EncoderGetGdState(encoder, &seen);
        };
        const EncodedClip e = EncodeClip(clip, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        for (ZelUint32 k = 0; k < 4; k++)
        {
            EXPECT_EQ(seen.middleQp[k], c.middle[k]) << k;
            EXPECT_EQ(seen.highQp[k], c.high[k]) << k;
            EXPECT_EQ(seen.lowQp[k], c.low[k]) << k;
        }
    }
}

// Window sharing: graceful degradation goes off (nothing dropped even when
// the rate cannot be held), every slot codes at the same QP and after the
// IDR picture no QP goes above 46.
TEST(ZelH264EncFrameControlTest, WindowSharingNeverDropsAndCapsTheQp)
{
    TempDir dir;
    const Bytes clip = NoiseClip(dir, 16);
    for (bool sharing : {false, true})
    {
        SCOPED_TRACE(sharing ? "window sharing" : "camera");
        EncoderSettings s;
        s.kbps = 30;
        s.temporalMode = 3;
        s.slotDeltaQp = 3;
        ZelH264EncCfg after{};
        ZelH264EncSLyrCfg layerAfter{};
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                encoder->cfg.windowSharing = sharing ? 1 : 0;
            ZelH264EncoderGetEncCfg(encoder, &after);
            ZelH264EncoderGetSLyrCfgs(encoder, &layerAfter, 1);
        };
        const EncodedClip e = EncodeClip(clip, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        const auto dropped = std::count(e.dropped.begin(), e.dropped.end(), true);
        ZelUint32 highest = 0;
        for (size_t n = 1; n < e.frames.size(); n++)
            if (!e.dropped[n])
                highest = std::max(highest, e.frames[n].qp);
        if (!sharing)
        {
            EXPECT_GT(dropped, 0);
            EXPECT_GT(highest, 46u);
            continue;
        }
        EXPECT_EQ(dropped, 0);
        EXPECT_LE(highest, 46u);
        EXPECT_EQ(after.gd.enabled, 0u);
        EXPECT_EQ(layerAfter.qLyr[0].rc.maxQp, 46u);
        for (const ZelH264EncTLyrCfg &t : layerAfter.tLyr)
            EXPECT_EQ(t.deltaQp, 0u);
    }
}

// Window sharing in temporal mode 4: after the IDR picture a top-layer QP
// of 27 or more codes up to 10 pictures in a row in slot 0 of both layers,
// then the cycle 0, 3, 2, 3 resumes; below 27 it runs from the start. The
// stream decodes to the reconstruction in every layer.
TEST(ZelH264EncFrameControlTest, WindowSharingRestartsTheStructureAtHighQps)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "sharing", "testsrc2=size=176x144:rate=30", 17);
    for (ZelUint32 qp : {20u, 30u})
    {
        SCOPED_TRACE("QP " + std::to_string(qp));
        EncoderSettings s;
        s.temporalMode = 4;
        s.qp = qp;
        s.balance = false;
        std::vector<std::pair<ZelUint32, ZelUint32>> tids;  // base, top of the previous picture
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                encoder->cfg.windowSharing = 1;
            else
                tids.emplace_back(ZelH264EncoderGetLayerTid(encoder, 0), ZelH264EncoderGetLayerTid(encoder, 1));
        };
        const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(tids.size(), 16u);
        // Picture 0 is the IDR picture; the restarts begin after it.
        static const ZelUint32 kLow[16] = {0, 3, 2, 3, 0, 3, 2, 3, 0, 3, 2, 3, 0, 3, 2, 3},
                               kHigh[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 3, 0, 3};
        for (size_t n = 0; n < tids.size(); n++)
        {
            EXPECT_EQ(tids[n].first, qp < 27 ? kLow[n] : kHigh[n]) << "picture " << n;
            EXPECT_EQ(tids[n].second, tids[n].first) << "picture " << n;
        }
        const auto md5s = OwnDecoderMd5s(dir, "sharing", e.stream, 2);
        for (ZelUint32 l = 0; l < 2; l++)
        {
            ASSERT_EQ(md5s[l].size(), e.pictures[l].size()) << "layer " << l;
            for (size_t n = 0; n < md5s[l].size(); n++)
                EXPECT_EQ(md5s[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " " << n;
        }
    }
}

// Temporal mode 4 at 10 frames/s or less codes slots 0 and 2 only, every
// layer the same slot; at 30 frames/s the cycle is 0, 3, 2, 3. The stream
// decodes to the reconstruction in every layer.
TEST(ZelH264EncFrameControlTest, ModeFourAtLowFrameRatesCodesSlotsZeroAndTwo)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "moving", "testsrc2=size=176x144:rate=30", 9);
    for (ZelUint32 fps : {10u, 30u})
    {
        SCOPED_TRACE(std::to_string(fps) + " frames/s");
        EncoderSettings s;
        s.temporalMode = 4;
        s.fps = fps;
        s.kbps = 300;
        s.balance = false;
        std::vector<std::pair<ZelUint32, ZelUint32>> tids;  // base, top of the previous picture
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n > 0)
                tids.emplace_back(ZelH264EncoderGetLayerTid(encoder, 0), ZelH264EncoderGetLayerTid(encoder, 1));
        };
        const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(tids.size(), 8u);
        static const ZelUint32 kLow[8] = {0, 2, 0, 2, 0, 2, 0, 2}, kFull[8] = {0, 3, 2, 3, 0, 3, 2, 3};
        for (size_t n = 0; n < tids.size(); n++)
        {
            EXPECT_EQ(tids[n].first, fps == 10 ? kLow[n] : kFull[n]) << "picture " << n;
            EXPECT_EQ(tids[n].second, tids[n].first) << "picture " << n;
        }
        const auto md5s = OwnDecoderMd5s(dir, "frame_control", e.stream, 2);
        for (ZelUint32 l = 0; l < 2; l++)
        {
            ASSERT_EQ(md5s[l].size(), e.pictures[l].size()) << "layer " << l;
            for (size_t n = 0; n < md5s[l].size(); n++)
                EXPECT_EQ(md5s[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " " << n;
        }
    }
}

struct Signals
{
    std::vector<ZelH264GdResolutionSignal> seen;
};

void OnSignal(const ZelH264GdResolutionSignal *signal, void *userData)
{
    static_cast<Signals *>(userData)->seen.push_back(*signal);
}

// The resolution monitor runs after every input picture: one "maintain"
// once a callback is registered, then nothing while the QP stays in the
// middle of its range; paused, the average climbs and a downsample signal
// with the configured size follows once. Without a callback nothing is
// called.
TEST(ZelH264EncFrameControlTest, ResolutionSignalsReachTheCallback)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "still", "testsrc2=size=176x144:rate=30", 60);
    for (bool registered : {true, false})
    {
        SCOPED_TRACE(registered ? "callback" : "no callback");
        Signals signals;
        std::vector<size_t> countBefore;
        EncoderSettings s;
        s.fps = 5;  // the average follows over (5 * 211 + 38) / 39 = 28 pictures
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0 && registered)
                ZelH264EncoderRegisterGdCallback(encoder, OnSignal, &signals);
            ZelH264EncoderSetGdPaused(encoder, n >= 10 ? ZEL_TRUE : ZEL_FALSE);
            countBefore.push_back(signals.seen.size());
        };
        const EncodedClip e = EncodeClip(clip, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        if (!registered)
        {
            EXPECT_TRUE(signals.seen.empty());
            continue;
        }
        ASSERT_EQ(signals.seen.size(), 2u);
        EXPECT_EQ(signals.seen[0].signal, ZEL_GD_SIGNAL_MAINTAIN);
        EXPECT_EQ(countBefore[1], 1u) << "the first picture signals";
        EXPECT_EQ(signals.seen[1].signal, ZEL_GD_SIGNAL_DOWNSAMPLE);
        EXPECT_EQ(signals.seen[1].width, 176u);
        EXPECT_EQ(signals.seen[1].height, 144u);
        // (q 26 of 0..51 gives 50980; paused pictures count 100000.)
        const size_t at = (size_t)(std::find(countBefore.begin(), countBefore.end(), 2u) - countBefore.begin()) - 1;
        EXPECT_GT(at, 20u);
        EXPECT_LT(at, 45u);
    }
}

// The setters: ranges refused with 1, levels reaching the ladder, top-layer
// mode stored whatever happens, and the levels a rebuild gives.
TEST(ZelH264EncFrameControlTest, SettersAndRebuild)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(EncoderSettings(), 176, 144, &cfg, &layer);
    const ZelH264EncSLyrCfg *two[3] = {&layer, &layer, nullptr};
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, two, nullptr), nullptr);
    ZelH264GdState gd;
    ZelH264EncoderGetGdState(&encoder, &gd);
    EXPECT_EQ(gd.layerCount, 2u);
    EXPECT_EQ(gd.lowestSpatialLevel[0], 0u);
    EXPECT_EQ(gd.lowestSpatialLevel[1], 1u);
    EXPECT_EQ(gd.highestSpatialLevel[1], 0u);

    const struct
    {
        bool highest;
        ZelUint32 layer, level, expected;
    } calls[] = {{true, 2, 0, 1}, {true, 1, 3, 1}, {false, 2, 1, 1}, {false, 0, 3, 1},
                 {false, 1, 2, 0}, {true, 1, 1, 0}};
    for (const auto &c : calls)
        EXPECT_EQ(c.highest ? ZelH264EncoderSetGdHighestSpatialLevel_(&encoder, c.layer, c.level)
                            : ZelH264EncoderSetGdLowestSpatialLevel_(&encoder, c.layer, c.level),
                  c.expected)
            << c.highest << " " << c.layer << " " << c.level;
    EXPECT_EQ(ZelH264EncoderSetGdHighestSpatialLevel_(nullptr, 0, 0), 1u);
    ZelH264EncoderGetGdState(&encoder, &gd);
    EXPECT_EQ(gd.lowestSpatialLevel[1], 2u);
    EXPECT_EQ(gd.spatialLevel[1], 1u);
    EXPECT_TRUE(ZelGdIsSlotDisabled(&gd, 1, 3));
    EXPECT_FALSE(ZelGdIsSlotDisabled(&gd, 1, 2));

    EXPECT_EQ(ZelH264EncoderSetGdTopLayerMode(&encoder, 0), 0u);
    EXPECT_EQ(ZelH264EncoderGetGdTopLayerMode(&encoder), 0u);
    ZelH264EncoderGetGdState(&encoder, &gd);
    EXPECT_EQ(gd.spatialLevel[1], 0u);
    EXPECT_EQ(ZelH264EncoderSetGdTopLayerMode(&encoder, 1), 0u);
    EXPECT_EQ(ZelH264EncoderGetGdTopLayerMode(&encoder), 1u);
    EXPECT_EQ(ZelH264EncoderSetGdTopLayerMode(nullptr, 1), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    // A rebuild in top-layer mode starts the top layer thinned; outside it
    // at full quality with room for one step.
    cfg.gdTopLayerMode = 1;
    ASSERT_EQ(ZelH264EncoderSetEncCfgsLayers(&encoder, &cfg, two), 0u);
    ZelH264EncoderGetGdState(&encoder, &gd);
    EXPECT_EQ(gd.highestSpatialLevel[1], 1u);
    EXPECT_EQ(gd.spatialLevel[1], 1u);
    EXPECT_EQ(gd.counter, 3);
    cfg.gdTopLayerMode = 0;
    const ZelH264EncSLyrCfg *one[2] = {&layer, nullptr};
    ASSERT_EQ(ZelH264EncoderSetEncCfgsLayers(&encoder, &cfg, one), 0u);
    ZelH264EncoderGetGdState(&encoder, &gd);
    EXPECT_EQ(gd.layerCount, 1u);
    EXPECT_EQ(gd.spatialLevel[0], 0u);
    EXPECT_EQ(gd.lowestSpatialLevel[0], 0u);
    ZelH264EncoderDestruct(&encoder);
}

// The buffer method: skipped enhancement pictures count as frames and as
// pending; the layer below's next slot-0 picture settles its own frames,
// hands half the pending pictures' share of the rate to the layer above
// (never more than its own buffer) and splits its excess over the slots.
TEST(ZelH264EncFrameControlTest, BufferMethodCountsSkippedPicturesAndHandsOffTheExcess)
{
    auto make = [](zeltest::RcDriver *d) {
        d->rc.method = 3;
        d->rc.encoderFrameRate = 30;
        ZelRcSetBufferThresholds(&d->rc);
        d->Warm(30, 400);
    };
    {
        zeltest::RcDriver top(4, 600);
        make(&top);
        ZelRcCountSkippedFrame(&top.rc, 800);
        ZelRcCountSkippedFrame(&top.rc, 0);
        EXPECT_EQ(top.rc.m3Frames, 2u);
        EXPECT_EQ(top.rc.m3Pending, 2u);
        EXPECT_EQ(top.rc.m3Bits, 800);
    }

    const struct
    {
        const char *name;
        ZelUint32 pending;     // skipped pictures of the layer above
        ZelInt64 overHigh;     // the buffer: 15/8 of the threshold plus this
        ZelInt64 handed;       // bits moved to the layer above
    } cases[] = {
        {"at 15/8 H", 2, 0, 0},
        {"no pending picture", 0, 50000, 0},
        // Half of two pictures' share at 600 kbps and 30 frames/s.
        {"well above", 2, 50000, 600000 * 2 / 30 / 2},
        // Ten pictures' half share (100000) is more than the buffer holds.
        {"share above the buffer", 10, 1, -1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        zeltest::RcDriver base(4, 300), top(4, 600);
        make(&base);
        make(&top);
        base.rc.upper = &top.rc;
        top.rc.lower = &base.rc;
        for (ZelUint32 k = 0; k < c.pending; k++)
            ZelRcCountSkippedFrame(&top.rc, 0);
        const ZelInt64 h = base.rc.bufferHigh;
        ASSERT_GT(h, 0);
        const ZelInt64 buffer = 15 * h / 8 + c.overHigh;
        base.rc.buffer = buffer;
        base.layer.nalHeader.temporalId = 0;
        base.layer.nalHeader.idrFlag = 0;
        ASSERT_EQ(ZelRCGetFrameQP(&base.rc, &base.layer, &base.gd, 0, 4), 0u);
        const ZelInt64 moved = c.handed < 0 ? buffer : c.handed;
        EXPECT_EQ(top.rc.m3Bits, moved);
        EXPECT_EQ(base.rc.buffer, buffer - moved);
        EXPECT_EQ(top.rc.m3Pending, c.handed != 0 ? 0u : c.pending);
        // The excess over H: 6/10 to slots 0 and 1, 2/10 to slot 2, half of
        // the rest to slot 3.
        const ZelInt64 e = base.rc.buffer - h;
        if (e > 0)
        {
            EXPECT_EQ(base.rc.m3Excess[0], 6 * e / 10);
            EXPECT_EQ(base.rc.m3Excess[1], 6 * e / 10);
            EXPECT_EQ(base.rc.m3Excess[2], 2 * e / 10);
            EXPECT_EQ(base.rc.m3Excess[3], (e - 2 * e / 10 - 6 * e / 10) >> 1);
        }
    }
}

}  // namespace
