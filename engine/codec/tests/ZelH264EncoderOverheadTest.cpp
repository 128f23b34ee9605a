// The packetisation overhead the encoder counts with each picture: its own
// estimate from the slice size limit, or the caller's measure, which the
// rate control adds to the picture's bits.
#include <gtest/gtest.h>

#include <algorithm>

#include <numeric>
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
using zelh264test::TempDir;

TEST(ZelH264EncoderOverheadTest, EstimateFromTheSliceLimit)
{
    struct Case
    {
        ZelUint32 sizeLimit, bytes, slices, threads;
        ZelBool estimate;
        ZelUint32 expected;
    } cases[] = {
        {0, 5000, 9, 2, ZEL_TRUE, 0},                 // no limit: nothing counted
        {1200, 5000, 6, 2, ZEL_TRUE, (6 + 5 - 2) * 416},
        {1200, 5000, 6, 2, ZEL_FALSE, 6 * 416},       // one packet per thread
        {1200, 100, 4, 4, ZEL_TRUE, 1 * 416},         // one packet, every range one slice
        {1200, 1199, 1, 1, ZEL_TRUE, 1 * 416},
        {1200, 1200, 1, 1, ZEL_TRUE, 2 * 416},
        {1200, 0, 0, 4, ZEL_TRUE, 0},                 // never below 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264EncPacketOverheadBits(c.sizeLimit, c.bytes, c.slices, c.threads, c.estimate, 416),
                  c.expected)
            << c.sizeLimit << " " << c.bytes << " " << c.slices << " " << c.threads;
}

struct Measure
{
    ZelUint32 bits;
    int calls = 0;
};

ZelUint32 ReportOverhead(void *userData)
{
    Measure *m = static_cast<Measure *>(userData);
    m->calls++;
    return m->bits;
}

TEST(ZelH264EncoderOverheadTest, PicturesCountTheOverheadAndTheRateControlPaysForIt)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "overhead", "testsrc2=size=176x144:rate=30", 12);

    // The estimate: 300-byte slices on two threads, 200 bits a packet for
    // temporal layer 0 and the default 416 for the others (temporal mode 2).
    EncoderSettings s;
    s.threads = 2;
    s.sliceLimit = 300;
    s.temporalMode = 2;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(encoder, 0, 0, 200), 0u);
        }
    };
    EncodedClip out = EncodeClip(clip, 176, 144, s);
    ASSERT_EQ(out.failure, 0u);
    for (const ZelH264EncFrameInfo &info : out.frames)
    {
        const ZelUint32 packets = info.bytes / 300 + 1;
        EXPECT_EQ(info.overheadBits, (info.slices + packets - 2) * (info.temporalId == 0 ? 200u : 416u));
    }
    s.sliceLimit = 0;
    out = EncodeClip(clip, 176, 144, s);
    for (const ZelH264EncFrameInfo &info : out.frames)
        EXPECT_EQ(info.overheadBits, 0u);

    // The caller's measure, once per coded picture; at 200 kbps an overhead
    // of 3,000 bits a picture (90 kbps) leaves less for the pictures: their
    // QPs rise (graceful degradation, on by default, may also drop some).
    int codedWithOverhead = 0;
    auto averageQp = [&](ZelUint32 overhead, Measure *m) {
        EncoderSettings r;
        r.kbps = 200;
        r.beforeFrame = [m, overhead](ZelH264Encoder *encoder, size_t n) {
            if (n == 0 && overhead != 0)
                ZelH264EncoderSetOverheadCallback(encoder, ReportOverhead, m);
        };
        m->bits = overhead;
        const EncodedClip coded = EncodeClip(clip, 176, 144, r);
        EXPECT_EQ(coded.failure, 0u);
        ZelUint32 sum = 0, count = 0;
        codedWithOverhead = (int)std::count(coded.dropped.begin(), coded.dropped.end(), false);
        for (size_t n = 4; n < coded.frames.size(); n++)
        {
            if (coded.dropped[n])
                continue;
            sum += coded.frames[n].averageQp;
            count++;
            if (overhead != 0)
            {
                EXPECT_EQ(coded.frames[n].overheadBits, overhead);
            }
        }
        // Hundredths of the average QP.
        return count ? sum * 100 / count : 0;
    };
    Measure none, measured;
    const ZelUint32 without = averageQp(0, &none);
    const ZelUint32 with = averageQp(3000, &measured);
    EXPECT_EQ(measured.calls, codedWithOverhead);
    EXPECT_GE(codedWithOverhead, 6);
    EXPECT_GT(with, without);

    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(EncoderSettings(), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 5, 3, 1), 0u);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 6, 0, 1),
              (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(&encoder, 0, 4, 1),
              (ZelUint32)ZEL_H264_ERR_INVALID_TEMPORAL_LAYER);
    EXPECT_EQ(ZelH264EncoderSetNominalPacketOverhead(nullptr, 0, 0, 1), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    EXPECT_EQ(encoder.nominalPacketOverhead[5][3], 1u);
    EXPECT_EQ(encoder.nominalPacketOverhead[2][1], 416u);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace
