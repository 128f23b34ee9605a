// The configuration's per-macroblock rate settings as the coded pictures
// show them: background refresh lowers the QP of macroblocks that have
// stayed background, subjective improvement 1 that of macroblocks on a
// motion boundary, and window sharing lifts the model's upper step limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelH264EncBitRate.h"
#include "ZelH264EncoderTestSupport.h"

namespace {

using zelh264test::EncodeClip;
using zelh264test::EncodedClip;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::TempDir;

const ZelUint32 kWidth = 320, kHeight = 176;
// The moving inset covers macroblock rows 4 to 6.
const ZelUint32 kInsetTop = 64, kInsetHeight = 48;

// A detailed still picture with a test pattern sliding across it.
std::vector<unsigned char> InsetClip(const TempDir &dir, int frames)
{
    return LavfiI420(dir, "inset",
                     "mandelbrot=size=320x176:rate=30,trim=end_frame=1,loop=loop=200:size=1:start=0,"
                     "setpts=N/30/TB[bg];testsrc=size=64x48:rate=30[fg];[bg][fg]overlay=x=t*60:y=" +
                         std::to_string(kInsetTop) + ":shortest=1",
                     frames);
}

struct MbQps
{
    ZelUint32 frameQp;
    std::vector<ZelUint8> qp;
    std::vector<ZelInt32> staticCount;
};

// Codes the clip at a rate that keeps the frame QP well above the refresh
// floor, the QP range of a camera stream, and keeps every picture's
// macroblock QPs.
std::vector<MbQps> Code(const std::vector<unsigned char> &clip, ZelUint32 refreshStep, bool subjective,
                        EncodedClip *out)
{
    EncoderSettings s;
    s.kbps = 60;
    s.qp = 36;
    s.balance = false;
    s.configure = [=](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
        cfg->gd.enabled = 0;
        cfg->bgRefresh.qpStep = refreshStep;
        layer->qLyr[0].rc.minQp = 15;
        layer->qLyr[0].rc.maxQp = 37;
        layer->qLyr[0].rcExt.enabled = subjective ? 1 : 0;
    };
    std::vector<MbQps> pictures;
    s.afterFrame = [&](ZelH264Encoder *encoder, size_t) {
        const ZelH264EncLayer &l = ZelH264EncoderGetLayerEncoder(encoder, 0)->layer;
        MbQps p;
        p.frameQp = ZelH264EncoderGetLayerEncoder(encoder, 0)->rc.frameQp;
        for (ZelUint32 i = 0; i < l.mbCount; i++)
        {
            p.qp.push_back(l.macroblocks[i].qpY);
            p.staticCount.push_back(l.analysis[i].backgroundRun);
        }
        pictures.push_back(p);
    };
    *out = EncodeClip(clip, kWidth, kHeight, s);
    return pictures;
}

bool InInsetRows(ZelUint32 mb)
{
    const ZelUint32 row = mb / (kWidth / 16);
    return row + 1 >= kInsetTop / 16 && row <= (kInsetTop + kInsetHeight) / 16;
}

// The QP subjective improvement 1 gives a motion-boundary macroblock with
// the delta setting 100 (the default).
const ZelUint8 kSubjectiveQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 15, 16,
                                    17, 18, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25, 26, 27, 28, 29, 30, 31,
                                    32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

TEST(ZelH264EncoderRateSettingsTest, MacroblockQpsFollowTheRefreshAndBoundarySettings)
{
    TempDir dir;
    const std::vector<unsigned char> clip = InsetClip(dir, 72);
    struct Case
    {
        const char *name;
        ZelUint32 refreshStep;
        bool subjective;
        bool lowered;  // some macroblock is coded below the frame QP
    } cases[] = {
        {"neither", 0, false, false},
        {"background refresh", 1, false, true},
        {"subjective improvement", 0, true, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncodedClip e;
        const std::vector<MbQps> pictures = Code(clip, c.refreshStep, c.subjective, &e);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(pictures.size(), 72u);
        bool lowered = false, inInset = false, offFourth = false;
        for (size_t n = 0; n < pictures.size(); n++)
        {
            const MbQps &p = pictures[n];
            for (ZelUint32 i = 0; i < p.qp.size(); i++)
            {
                if (p.qp[i] == p.frameQp)
                    continue;
                // Neither setting ever raises a QP.
                ASSERT_LT(p.qp[i], p.frameQp) << "picture " << n << " macroblock " << i;
                lowered = true;
                inInset |= InInsetRows(i);
                offFourth |= n % 4 != 0;
                // The refresh never goes below the smaller of the frame QP
                // and its floor of 25; a boundary takes the mapped QP.
                if (c.refreshStep != 0)
                {
                    EXPECT_GE(p.qp[i], std::min<ZelUint32>(p.frameQp, 25u)) << "picture " << n << " mb " << i;
                }
                if (c.subjective)
                {
                    EXPECT_EQ(p.qp[i], kSubjectiveQp[p.frameQp]) << "picture " << n << " mb " << i;
                }
            }
        }
        EXPECT_EQ(lowered, c.lowered);
        // Temporal mode 0: every picture starts a cycle of the rate
        // control, not only every fourth.
        EXPECT_EQ(offFourth, c.lowered);
        // The moving inset's edges are motion boundaries.
        if (c.subjective)
        {
            EXPECT_TRUE(inInset);
        }
    }
}

// The layer's rate control takes the stream's kind and the refresh and
// boundary settings with every picture, so that a change made between
// pictures applies to the next one.
TEST(ZelH264EncoderRateSettingsTest, RateControlTakesTheSettingsWithEveryPicture)
{
    TempDir dir;
    const std::vector<unsigned char> clip = LavfiI420(dir, "two", "testsrc2=size=320x176:rate=30", 2);
    struct Case
    {
        const char *name;
        bool sharing;
        bool intraRefresh;
        ZelUint8 screenContent;
        ZelInt32 threshold;
        ZelUint32 mode;
    } cases[] = {
        {"camera", false, false, 0, 16, 0},
        {"window sharing", true, false, 1, 16, 0},
        {"camera with intra refresh: signed motion, top-layer threshold", false, true, 0, 8, 1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderSettings s;
        s.kbps = 300;
        s.configure = [&](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
            cfg->windowSharing = c.sharing ? 1 : 0;
            cfg->bgRefresh.qpStep = 3;
            cfg->bgRefresh.minQp = 20;
            layer->qLyr[0].rcExt.deltaQp = 5;
        };
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 1)
                ZelH264EncoderSetIntraRefresh(encoder, c.intraRefresh ? ZEL_TRUE : ZEL_FALSE);
        };
        ZelH264RcState seen;
        s.afterFrame = [&](ZelH264Encoder *encoder, size_t) {
            const ZelH264RcState &rc = ZelH264EncoderGetLayerEncoder(encoder, 0)->rc;
            seen.screenContent = rc.screenContent;
            seen.refreshStep = rc.refreshStep;
            seen.refreshMinQp = rc.refreshMinQp;
            seen.subjectiveOn = rc.subjectiveOn;
            seen.subjectiveDelta = rc.subjectiveDelta;
            seen.boundaryThreshold = rc.boundaryThreshold;
            seen.boundaryMode = rc.boundaryMode;
        };
        const EncodedClip e = EncodeClip(clip, kWidth, kHeight, s);
        ASSERT_EQ(e.failure, 0u);
        EXPECT_EQ(seen.screenContent, c.screenContent);
        EXPECT_EQ(seen.refreshStep, 3u);
        EXPECT_EQ(seen.refreshMinQp, 20u);
        EXPECT_EQ(seen.subjectiveOn, 1u);
        EXPECT_EQ(seen.subjectiveDelta, 5u);
        EXPECT_EQ(seen.boundaryThreshold, c.threshold);
        EXPECT_EQ(seen.boundaryMode, c.mode);
    }
}

// With bitrateLimitOn the lowest layer's QP ceiling follows its rate
// against the rate model: below the floor rate 48, from 41 % of the way to
// the maximum 37, in between stepping down, capped by the frame-rate
// preference.
TEST(ZelH264EncoderRateSettingsTest, BitrateLimitQpRangeFollowsTheRateModel)
{
    struct Case
    {
        ZelUint32 rate, nominal, maximum;
        bool preference;
        ZelUint32 maxQp;
    } cases[] = {
        {97, 100, 300, true, 48},   // below the nominal rate (p = -1)
        {99, 100, 300, true, 45},   // p truncates to 0
        {100, 100, 300, true, 45},  // at it: every step, capped at 45
        {180, 100, 300, true, 38},  // 40 % of the way
        {182, 100, 300, true, 37},  // 41 %
        {300, 100, 300, true, 37},
        {160, 100, 300, true, 40},  // 30 %: x = 63, three entries not below it
        {76, 100, 300, false, 41},  // floor 76 (100 * 10 / 13): capped at 41
        {70, 100, 300, false, 48},
        {40, 30, 300, false, 48},   // floor raised to 50
    };
    for (const Case &c : cases)
    {
        ZelUint32 minQp = 0, maxQp = 0;
        ZelH264EncBitrateLimitQpRange(c.rate, c.nominal, c.maximum, c.preference ? ZEL_TRUE : ZEL_FALSE, &minQp,
                                      &maxQp);
        EXPECT_EQ(minQp, 15u) << c.rate;
        EXPECT_EQ(maxQp, c.maxQp) << c.rate << " of " << c.nominal << ".." << c.maximum;
    }
}

// The frame path applies it: a base layer starved below its nominal rate
// may reach QP 48 although its configured ceiling is 37.
TEST(ZelH264EncoderRateSettingsTest, BitrateLimitOnReplacesTheConfiguredRange)
{
    TempDir dir;
    const std::vector<unsigned char> clip = LavfiI420(dir, "busy", "testsrc2=size=320x176:rate=30", 10);
    for (bool limitOn : {false, true})
    {
        SCOPED_TRACE(limitOn ? "bitrateLimitOn" : "configured range");
        EncoderSettings s;
        s.kbps = 20;
        s.configure = [&](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
            cfg->gd.enabled = 0;
            layer->qLyr[0].rc.minQp = 20;
            layer->qLyr[0].rc.maxQp = 37;
            layer->qLyr[0].rc.bitrateLimitOn = limitOn ? 1 : 0;
        };
        ZelUint32 minQp = 0, maxQp = 0, highest = 0;
        s.afterFrame = [&](ZelH264Encoder *encoder, size_t) {
            minQp = ZelH264EncoderGetLayerEncoder(encoder, 0)->rc.minQp;
            maxQp = ZelH264EncoderGetLayerEncoder(encoder, 0)->rc.maxQp;
        };
        const EncodedClip e = EncodeClip(clip, kWidth, kHeight, s);
        ASSERT_EQ(e.failure, 0u);
        for (size_t n = 1; n < e.frames.size(); n++)
            highest = std::max(highest, e.frames[n].qp);
        EXPECT_EQ(minQp, limitOn ? 15u : 20u);
        EXPECT_EQ(maxQp, limitOn ? 48u : 37u);
        if (limitOn)
            EXPECT_GT(highest, 37u);
        else
            EXPECT_LE(highest, 37u);
    }
}

}  // namespace
