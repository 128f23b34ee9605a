// Graceful degradation's pause: each picture coded while it is set repeats
// its reference with one all-P_Skip slice per codec thread, starting at the
// thread's first macroblock; ffmpeg decodes the stream to the encoder's
// reconstruction without a warning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Error.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::EncodedClip;
using zelh264test::EncodeClip;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::TempDir;
using zelh264test::WriteFile;

constexpr ZelUint32 kPauseWidth = 176, kPauseHeight = 144;
constexpr size_t kPauseFrameBytes = kPauseWidth * kPauseHeight * 3 / 2;

// first_mb_in_slice of a slice NAL unit handed out with a 4-byte start code
// (the first syntax element: no emulation prevention byte can precede it).
ZelUint32 FirstMbInSlice(const Bytes &unit)
{
    size_t bit = 5 * 8;
    auto next = [&]() -> ZelUint32 {
        const ZelUint32 value = (unit[bit / 8] >> (7 - bit % 8)) & 1u;
        bit++;
        return value;
    };
    ZelUint32 zeros = 0;
    while (next() == 0)
        zeros++;
    ZelUint32 value = 1;
    for (ZelUint32 i = 0; i < zeros; i++)
        value = value * 2 + next();
    return value - 1;
}

// The slice units of every picture, in the order handed out.
std::vector<std::vector<Bytes>> SlicesPerPicture(const EncodedClip &clip)
{
    std::vector<std::vector<Bytes>> pictures(clip.frames.size());
    size_t picture = 0;
    for (const Bytes &unit : clip.units)
    {
        const int type = unit.size() > 4 ? unit[4] & 31 : 0;
        if (type != 1 && type != 5)
            continue;
        while (picture < pictures.size() && pictures[picture].size() == clip.frames[picture].slices)
            picture++;
        if (picture == pictures.size())
            break;
        pictures[picture].push_back(unit);
    }
    return pictures;
}

Bytes Picture(const Bytes &pictures, size_t n)
{
    return Bytes(pictures.begin() + (long)(n * kPauseFrameBytes), pictures.begin() + (long)((n + 1) * kPauseFrameBytes));
}

struct PauseCase
{
    const char *name;
    ZelUint32 threads;
    bool cabac;
    ZelUint32 sliceLimit;
    ZelUint32 temporalMode;
    ZelUint32 kbps;
};

TEST(ZelH264EncoderPauseTest, PausedPicturesRepeatTheirReferenceInOneSkipSlicePerThread)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "pause", "testsrc2=size=176x144:rate=30", 9);
    ASSERT_EQ(clip.size(), 9 * kPauseFrameBytes);
    // Pictures 3 and 4 are paused, 5 on coded again; 7 is an IDR picture
    // asked for while paused, which is coded as usual.
    const PauseCase cases[] = {
        {"cavlc_1", 1, false, 0, 0, 0},
        {"cavlc_4", 4, false, 0, 0, 0},
        {"cabac_4", 4, true, 0, 0, 0},
        {"cavlc_4_small_slices", 4, false, 150, 0, 0},
        {"cabac_3_small_slices", 3, true, 150, 0, 0},
        {"cavlc_4_mode3", 4, false, 0, 3, 0},
        {"cabac_2_rate_controlled", 2, true, 0, 0, 300},
    };
    for (const PauseCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderSettings s;
        s.threads = c.threads;
        s.cabac = c.cabac;
        s.sliceLimit = c.sliceLimit;
        s.temporalMode = c.temporalMode;
        s.kbps = c.kbps;
        s.balance = false;  // the ranges stay the rows' equal split
        ZelUint32 qpBeforePause = 0;
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                EXPECT_EQ(ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE), 0u);
            }
            if (n == 3 || n == 6)
                ZelH264EncoderSetGdPaused(encoder, ZEL_TRUE);
            if (n == 5)
                ZelH264EncoderSetGdPaused(encoder, ZEL_FALSE);
            if (n == 7)
                ZelH264EncoderForceIntra(encoder);
            if (n == 3)
                qpBeforePause = ZelH264EncoderGetLayerSliceQp(encoder, 0);
            EXPECT_EQ(ZelH264EncoderIsGdPaused(encoder) != 0, n == 3 || n == 4 || n >= 6);
        };
        const EncodedClip out = EncodeClip(clip, kPauseWidth, kPauseHeight, s);
        ASSERT_EQ(out.failure, 0u);
        ASSERT_EQ(out.frames.size(), 9u);
        const ZelUint32 T = out.codecThreads;
        ASSERT_EQ(T, c.threads);

        // The ranges' first macroblocks, from picture 1 when it has one
        // slice per range.
        const auto slices = SlicesPerPicture(out);
        std::vector<ZelUint32> rangeFirsts;
        if (c.sliceLimit == 0 && c.temporalMode == 0)
            for (const Bytes &unit : slices[1])
                rangeFirsts.push_back(FirstMbInSlice(unit));

        for (size_t n = 0; n < out.frames.size(); n++)
        {
            SCOPED_TRACE(n);
            const ZelH264EncFrameInfo &info = out.frames[n];
            const bool paused = n == 3 || n == 4 || n == 6 || n == 8;
            EXPECT_EQ(info.allSkip != 0, paused);
            EXPECT_EQ(info.idr != 0, n == 0 || n == 7);
            if (!paused)
                continue;
            ASSERT_EQ(slices[n].size(), T);
            ZelUint32 previous = 0;
            for (ZelUint32 t = 0; t < T; t++)
            {
                const ZelUint32 first = FirstMbInSlice(slices[n][t]);
                if (t == 0)
                    EXPECT_EQ(first, 0u);
                else
                    EXPECT_GT(first, previous);
                if (!rangeFirsts.empty())
                {
                    EXPECT_EQ(first, rangeFirsts[t]);
                }
                previous = first;
                EXPECT_EQ(slices[n][t][4] & 31, 1);
            }
            // A handful of bytes per range.
            EXPECT_LE(info.bytes, 16u * T);
            if (c.kbps && n < 5)
            {
                EXPECT_EQ(info.qp, qpBeforePause);
            }
            // In temporal mode 0 every picture is a reference: a paused one
            // repeats the picture before it.
            if (c.temporalMode == 0)
            {
                EXPECT_EQ(Picture(out.reconstruction, n), Picture(out.reconstruction, n - 1));
            }
        }
        // The coded pictures around the pause differ (the clip moves).
        EXPECT_NE(Picture(out.reconstruction, 5), Picture(out.reconstruction, 4));

        const std::string in = dir.File(std::string(c.name) + ".264"), decoded = dir.File(std::string(c.name) + ".yuv");
        WriteFile(in, out.stream);
        std::string warnings;
        EXPECT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + in +
                                 "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + decoded + "'",
                             &warnings),
                  0)
            << warnings;
        EXPECT_EQ(warnings, "");
        EXPECT_TRUE(ReadFile(decoded) == out.reconstruction);
    }
}

TEST(ZelH264EncoderPauseTest, PauseNeedsGracefulDegradationAndAFullBufferFails)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "pause_off", "testsrc2=size=176x144:rate=30", 3);
    // Paused without graceful degradation: coded as usual.
    EncoderSettings s;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            EXPECT_EQ(ZelH264EncoderSetGdEnabled(encoder, ZEL_FALSE), 0u);
            ZelH264EncoderSetGdPaused(encoder, ZEL_TRUE);
        }
    };
    EncodedClip out = EncodeClip(clip, kPauseWidth, kPauseHeight, s);
    ASSERT_EQ(out.failure, 0u);
    for (const ZelH264EncFrameInfo &info : out.frames)
        EXPECT_FALSE(info.allSkip);
    EXPECT_NE(Picture(out.reconstruction, 2), Picture(out.reconstruction, 1));

    // A paused range is never split: one that does not fit its buffer fails
    // the picture with 11, and the next picture is an IDR picture.
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(EncoderSettings(), kPauseWidth, kPauseHeight, &cfg, &layer);
    cfg.gd.enabled = 1;
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    const ZelUint8 *planes[3] = {clip.data(), clip.data() + kPauseWidth * kPauseHeight,
                                 clip.data() + kPauseWidth * kPauseHeight + kPauseWidth * kPauseHeight / 4};
    const ZelInt32 pitches[3] = {(ZelInt32)kPauseWidth, (ZelInt32)kPauseWidth / 2, (ZelInt32)kPauseWidth / 2};
    zelh264test::EncoderOutput output;
    output.perThread.resize(1);
    output.room = 1u << 20;
    ZelH264EncFrameInfo info = {};
    ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, kPauseWidth, kPauseHeight, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &output, &info),
              0u);
    ZelH264EncoderSetGdPaused(&encoder, ZEL_TRUE);
    output.perThread[0].clear();
    output.room = 8;
    output.sliceLimit = 4;
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, kPauseWidth, kPauseHeight, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &output, &info),
              (ZelUint32)ZEL_H264_ERR_BUFFER_TOO_SMALL);
    output.perThread[0].clear();
    output.room = 1u << 20;
    output.sliceLimit = 0;
    ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, kPauseWidth, kPauseHeight, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &output, &info),
              0u);
    EXPECT_TRUE(info.idr);
    EXPECT_FALSE(info.allSkip);
    ZelH264EncoderDestruct(&encoder);
    EXPECT_EQ(ZelH264EncoderSetGdEnabled(nullptr, ZEL_TRUE), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    EXPECT_FALSE(ZelH264EncoderIsGdPaused(nullptr));
}

}  // namespace
