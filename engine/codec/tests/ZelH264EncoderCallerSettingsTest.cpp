// Settings a caller can give the encoder beyond its defaults, as the encoder
// benchmark's second run gives them: the first picture's QP, no deblocking
// offsets by slice QP, coefficient elimination on every temporal layer and
// no constrained intra prediction. Their streams decode with libavcodec,
// zel_h264dec and libopenh264 to exactly the encoder's reconstruction, and
// each setting shows in the stream as ffmpeg's header trace reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Openh264TestSupport.h"

namespace callersettingstest {

using Bytes = std::vector<unsigned char>;
using zelh264test::DecodeWithFfmpeg;
using zelh264test::DecodeWithOpenh264;
using zelh264test::DecodeWithOwnDecoder;
using zelh264test::EncodedClip;
using zelh264test::EncodeClip;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::RunCapture;
using zelh264test::TempDir;
using zelh264test::WriteFile;

constexpr ZelUint32 kWidth = 352, kHeight = 288;

// Sensor-like noise on ffmpeg's pattern: P pictures keep many weak levels,
// which is what coefficient elimination acts on.
const char *const kNoisyClip = "testsrc2=size=352x288:rate=30,noise=alls=6:allf=t,gblur=sigma=0.6";

// Both deblocking offsets of a slice by its QP while the offsets are on.
const int kOffsetBySliceQp[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                  3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0};

struct Caller
{
    ZelUint32 initialQp;  // 0: the configuration's
    bool offsetsOff;
    bool eliminate;
    int constrainedMode;  // -1: the configuration's
};

EncoderSettings Settings(ZelUint32 threads, bool cabac, ZelUint32 sliceLimit, ZelUint32 kbps, ZelUint32 qp,
                         Caller caller)
{
    EncoderSettings s;
    s.threads = threads;
    s.cabac = cabac;
    s.sliceLimit = sliceLimit;
    s.kbps = kbps;
    s.qp = qp;
    s.configure = [caller](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
        if (caller.initialQp != 0)
            layer->qLyr[0].rc.initialQp = caller.initialQp;
        if (caller.offsetsOff)
            layer->qLyr[0].deblockOffsetOn = 0;
        if (caller.eliminate)
            for (ZelH264EncTLyrCfg &t : layer->tLyr)
                t.me.optC = 1;
        if (caller.constrainedMode >= 0)
            cfg->constrainedIntraPredMode = (ZelUint32)caller.constrainedMode;
    };
    return s;
}

// The values of one syntax element, in stream order, as ffmpeg's header
// trace prints them ("... name   bits = value").
std::vector<int> TracedValues(const std::string &trace, const std::string &element)
{
    std::vector<int> values;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t at = line.find(" " + element + " ");
        const size_t equals = line.rfind(" = ");
        if (at != std::string::npos && equals != std::string::npos && equals > at)
            values.push_back(std::atoi(line.c_str() + equals + 3));
    }
    return values;
}

std::string HeaderTrace(const TempDir &dir, const std::string &name, const Bytes &stream)
{
    const std::string in = dir.File(name + ".trace.264");
    WriteFile(in, stream);
    std::string trace;
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -i '" + in + "' -c copy -bsf:v trace_headers -f null -", &trace), 0);
    return trace;
}

struct Case
{
    const char *name;
    EncoderSettings settings;
    Caller caller;
};

const Caller kDefaults = {0, false, false, -1};
const Caller kAllFour = {30, true, true, 2};

const Case kCases[] = {
    {"defaults_cabac_rate_slices", Settings(1, true, 400, 300, 40, kDefaults), kDefaults},
    {"all_four_cabac_rate_slices", Settings(1, true, 400, 300, 40, kAllFour), kAllFour},
    {"all_four_cavlc_rate_4_threads", Settings(4, false, 0, 300, 40, kAllFour), kAllFour},
    {"offsets_off_cabac_fixed_qp", Settings(1, true, 0, 0, 32, {0, true, false, -1}), {0, true, false, -1}},
    {"elimination_cavlc_fixed_qp_4_threads", Settings(4, false, 0, 0, 32, {0, false, true, 2}),
     {0, false, true, 2}},
    {"initial_qp_cavlc_rate_slices", Settings(2, false, 500, 300, 40, {24, false, false, 0}),
     {24, false, false, 0}},
};

TEST(ZelH264EncoderCallerSettingsTest, StreamsDecodeToTheReconstructionAndCarryTheSettings)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "noisy", kNoisyClip, 10);
    ASSERT_FALSE(clip.empty());
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const EncodedClip e = EncodeClip(clip, kWidth, kHeight, c.settings);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 10u);

        std::string warnings;
        const Bytes ffmpeg = DecodeWithFfmpeg(dir, c.name, e.stream, &warnings);
        EXPECT_EQ(warnings, "");
        EXPECT_TRUE(ffmpeg == e.reconstruction) << "libavcodec differs";
        EXPECT_TRUE(DecodeWithOwnDecoder(dir, c.name, e.stream) == e.reconstruction) << "zel_h264dec differs";
        Bytes openh264;
        for (const Bytes &picture : DecodeWithOpenh264(e.stream))
            openh264.insert(openh264.end(), picture.begin(), picture.end());
        EXPECT_TRUE(openh264 == e.reconstruction) << "libopenh264 differs";

        const std::string trace = HeaderTrace(dir, c.name, e.stream);
        // One layer: constrained intra prediction in mode 0 only.
        const std::vector<int> constrained = TracedValues(trace, "constrained_intra_pred_flag");
        ASSERT_FALSE(constrained.empty());
        const int mode = c.caller.constrainedMode < 0 ? 0 : c.caller.constrainedMode;
        for (int flag : constrained)
            EXPECT_EQ(flag, mode == 0 ? 1 : 0);

        // The first picture at the initial QP: the CIF rate of 300 kbps is
        // above the nominal rate, so no +4; a fixed QP codes the IDR picture
        // at the initial QP too.
        const std::vector<int> initQp = TracedValues(trace, "pic_init_qp_minus26");
        const std::vector<int> qpDelta = TracedValues(trace, "slice_qp_delta");
        const std::vector<int> alpha = TracedValues(trace, "slice_alpha_c0_offset_div2");
        const std::vector<int> beta = TracedValues(trace, "slice_beta_offset_div2");
        ASSERT_FALSE(initQp.empty());
        ASSERT_FALSE(qpDelta.empty());
        ASSERT_EQ(alpha.size(), qpDelta.size());
        ASSERT_EQ(beta.size(), qpDelta.size());
        const int expectedFirst = c.caller.initialQp != 0 ? (int)c.caller.initialQp : (int)c.settings.qp;
        EXPECT_EQ(26 + initQp[0] + qpDelta[0], expectedFirst);
        EXPECT_EQ(e.frames[0].qp, (ZelUint32)expectedFirst);
        for (size_t k = 0; k < qpDelta.size(); k++)
        {
            const int sliceQp = 26 + initQp[0] + qpDelta[k];
            ASSERT_GE(sliceQp, 0);
            ASSERT_LE(sliceQp, 51);
            const int expected = c.caller.offsetsOff ? 0 : kOffsetBySliceQp[sliceQp];
            EXPECT_EQ(alpha[k], expected) << "slice " << k << " QP " << sliceQp;
            EXPECT_EQ(beta[k], expected) << "slice " << k << " QP " << sliceQp;
        }
    }
}

// Coefficient elimination drops the isolated weak levels of inter
// macroblocks: at one fixed QP the P pictures get smaller and the IDR
// picture, which is intra, stays as it was.
TEST(ZelH264EncoderCallerSettingsTest, EliminationShrinksOnlyThePPictures)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "noisy", kNoisyClip, 6);
    ASSERT_FALSE(clip.empty());
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "cabac" : "cavlc");
        const EncodedClip plain = EncodeClip(clip, kWidth, kHeight, Settings(1, cabac, 0, 0, 30, {0, false, false, 2}));
        const EncodedClip eliminated =
            EncodeClip(clip, kWidth, kHeight, Settings(1, cabac, 0, 0, 30, {0, false, true, 2}));
        ASSERT_EQ(plain.frames.size(), 6u);
        ASSERT_EQ(eliminated.frames.size(), 6u);
        EXPECT_EQ(eliminated.frames[0].bytes, plain.frames[0].bytes);
        ZelUint32 plainP = 0, eliminatedP = 0;
        for (size_t n = 1; n < 6; n++)
        {
            plainP += plain.frames[n].bytes;
            eliminatedP += eliminated.frames[n].bytes;
        }
        EXPECT_LT(eliminatedP, plainP);
    }
}

}  // namespace callersettingstest
