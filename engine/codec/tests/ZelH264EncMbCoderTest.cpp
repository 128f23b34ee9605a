// The base-layer macroblock coder through the picture harness: the streams
// decode with libavcodec (ffmpeg) and with zel_h264dec to exactly the
// encoder's reconstruction, picture by picture, for both entropy coders,
// every 8x8 transform mode, the intra coding modes and sub-8x8 partitions;
// and the coder's decisions on pictures made to provoke them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncPictureHarness.h"
#include "ZelH264IntraPrediction.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264Tables.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::RunCapture;
using zelh264test::TempDir;

const ZelUint32 kWidth = 176, kHeight = 144;
const size_t kFrameBytes = kWidth * kHeight * 3 / 2;

// A camera-like clip: a textured scene panning a few samples per picture
// (not always whole samples of motion: the texture is resampled), with
// sensor noise, and a scene cut at cutAt (0: none).
std::vector<Bytes> PanningClip(std::mt19937 &rng, int frames, int cutAt = 0)
{
    std::vector<Bytes> clip;
    for (int f = 0; f < frames; f++)
    {
        Bytes frame(kFrameBytes);
        const double phase = cutAt && f >= cutAt ? 2.1 : 0.0;
        const double dx = 2.5 * f, dy = 1.25 * f;
        for (ZelUint32 y = 0; y < kHeight; y++)
            for (ZelUint32 x = 0; x < kWidth; x++)
            {
                double u = x + dx, v = y + dy;
                double s = 128 + 40 * std::sin(0.19 * u + phase) + 30 * std::sin(0.23 * v + 2 * phase) +
                           20 * std::sin(0.07 * (u + v) + 3 * phase) + (int)(rng() % 7) - 3;
                frame[y * kWidth + x] = (unsigned char)std::lround(std::fmin(255, std::fmax(0, s)));
            }
        for (ZelUint32 y = 0; y < kHeight / 2; y++)
            for (ZelUint32 x = 0; x < kWidth / 2; x++)
            {
                double u = 2 * x + dx, v = 2 * y + dy;
                frame[kWidth * kHeight + y * (kWidth / 2) + x] =
                    (unsigned char)(128 + 30 * std::sin(0.05 * u + phase) + (int)(rng() % 3) - 1);
                frame[kWidth * kHeight * 5 / 4 + y * (kWidth / 2) + x] =
                    (unsigned char)(120 + 25 * std::cos(0.06 * v + phase) + (int)(rng() % 3) - 1);
            }
        clip.push_back(frame);
    }
    return clip;
}

// ffmpeg's own test pattern, moving.
std::vector<Bytes> LavfiClip(const TempDir &dir, int frames)
{
    const std::string path = dir.File("lavfi.yuv");
    std::string output;
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + path + "'",
                         &output),
              0)
        << output;
    Bytes all = zelh264test::ReadFile(path);
    std::vector<Bytes> clip;
    for (size_t at = 0; at + kFrameBytes <= all.size(); at += kFrameBytes)
        clip.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + kFrameBytes));
    EXPECT_EQ(clip.size(), (size_t)frames);
    return clip;
}

// The first picture where two decodings differ, or -1.
int FirstDifference(const Bytes &a, const Bytes &b)
{
    for (size_t at = 0; at < a.size() && at < b.size(); at++)
        if (a[at] != b[at])
            return (int)(at / kFrameBytes);
    return a.size() == b.size() ? -1 : (int)(std::min(a.size(), b.size()) / kFrameBytes);
}

struct StreamCase
{
    const char *name;
    bool cabac;
    ZelUint32 qp;
    ZelUint32 transform8x8Mode;
    ZelUint32 intraCodingMode;
    ZelUint32 intraSkipMode;
    ZelUint32 nonSquareMode;
    bool me4x4;
    bool optC;
    ZelUint32 refreshEvery;
    bool lavfi;
    ZelUint32 references = 1;
};

const StreamCase kStreamCases[] = {
    {"cavlc-qp26-exact", false, 26, 0, 0, 2, 0, false, true, 0, false},
    {"cabac-qp26-exact", true, 26, 0, 0, 2, 0, false, true, 0, false},
    {"cavlc-qp10-fast-lavfi", false, 10, 0, 1, 1, 0, false, false, 0, true},
    {"cabac-qp10-fast", true, 10, 0, 1, 3, 0, false, true, 5, false},
    {"cavlc-qp45-16x16only", false, 45, 0, 2, 0, 0, false, true, 0, false},
    {"cabac-qp45-16x16only-lavfi", true, 45, 0, 2, 0, 0, false, true, 0, true},
    {"cavlc-8x8mode1-sub8x8", false, 26, 1, 0, 2, 2, true, true, 0, false},
    {"cabac-8x8mode1-sub8x8", true, 26, 1, 0, 2, 2, true, true, 0, false},
    {"cavlc-8x8mode2-sub8x8-lavfi", false, 30, 2, 1, 2, 2, true, true, 0, true},
    {"cabac-8x8mode2", true, 18, 2, 0, 2, 0, false, true, 0, false},
    {"cavlc-8x8mode3", false, 22, 3, 0, 2, 2, true, false, 0, false},
    {"cabac-8x8mode3-lavfi", true, 34, 3, 0, 0, 2, false, true, 7, true},
    {"cavlc-intraskip0-refresh", false, 34, 0, 0, 0, 0, false, true, 3, false},
    {"cabac-intraskip4", true, 26, 0, 1, 4, 2, true, true, 0, false},
    {"cabac-qp45-exact", true, 45, 0, 0, 1, 0, false, true, 0, false},
    // P8x8 with every reference 0 among two active references: P_8x8 with
    // its ref_idx_l0 under CABAC, P_8x8ref0 under CAVLC.
    {"cabac-2refs-sub8x8", true, 24, 1, 0, 2, 2, true, true, 0, false, 2},
    {"cavlc-2refs-sub8x8", false, 24, 0, 0, 2, 2, true, true, 0, false, 2},
};

TEST(H264EncMbCoder, StreamsDecodeToTheReconstruction)
{
    std::mt19937 rng(ZelCodecTestSeed("StreamsDecodeToTheReconstruction"));
    TempDir dir;
    const int frames = 5;
    const std::vector<Bytes> lavfi = LavfiClip(dir, frames);
    // What the corpus holds: intra 4x4, intra 16x16, P_Skip, P16x16, P16x8
    // or P8x16, P_8x8ref0, sub-8x8 partitions, the 8x8 transform.
    int kinds[8] = {};
    for (const StreamCase &c : kStreamCases)
    {
        SCOPED_TRACE(c.name);
        ZelRuntimeTestAllocator alloc;
        {
            ZelEncHarnessSettings s;
            s.cabac = c.cabac;
            s.qp = c.qp;
            s.transform8x8Mode = c.transform8x8Mode;
            s.intraCodingMode = c.intraCodingMode;
            s.intraSkipMode = c.intraSkipMode;
            s.nonSquareMode = c.nonSquareMode;
            s.me4x4 = c.me4x4;
            s.optC = c.optC;
            s.refreshEvery = c.refreshEvery;
            s.references = c.references;
            ZelEncPictureHarness harness(alloc.Get(), kWidth, kHeight, s);
            ASSERT_TRUE(harness.Ok());
            const std::vector<Bytes> clip = c.lavfi ? lavfi : PanningClip(rng, frames);
            for (const Bytes &frame : clip)
                harness.Code(frame.data());
            for (const auto &picture : harness.Records())
                for (const ZelH264MbRecord &mb : picture)
                {
                    const bool inter = mb.type == ZEL_H264_MB_INTER;
                    kinds[0] += mb.type == ZEL_H264_MB_INTRA4X4;
                    kinds[1] += mb.type == ZEL_H264_MB_INTRA16X16;
                    kinds[2] += mb.type == ZEL_H264_MB_SKIP;
                    kinds[3] += inter && mb.partitionMode == ZEL_H264_P16X16;
                    kinds[4] += inter && (mb.partitionMode == ZEL_H264_P16X8 || mb.partitionMode == ZEL_H264_P8X16);
                    kinds[5] += inter && mb.partitionMode == ZEL_H264_P8X8REF0;
                    kinds[6] += inter && (mb.subPartitionMode[0] | mb.subPartitionMode[1] | mb.subPartitionMode[2] |
                                          mb.subPartitionMode[3]) != 0;
                    kinds[7] += mb.transform8x8;
                }
            const std::string stream = dir.File(std::string(c.name) + ".264");
            zelh264test::WriteFile(stream, harness.Stream());
            if (c.references == 2)
            {
                int allZero = 0;
                for (size_t k = 2; k < harness.Records().size(); k++)
                    for (const ZelH264MbRecord &mb : harness.Records()[k])
                        allZero += mb.type == ZEL_H264_MB_INTER && mb.partitionMode == ZEL_H264_P8X8REF0;
                EXPECT_GT(allZero, 0) << "no P8x8 with zero references among two";
                std::string trace;
                EXPECT_EQ(RunCapture("ffmpeg -hide_banner -loglevel trace -i '" + stream +
                                         "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep -c "
                                         "'num_ref_idx_l0_active_minus1 .* = 1$'",
                                     &trace),
                          0);
                EXPECT_EQ(std::stoi(trace), frames - 2) << "P slices with two active references";
            }

            std::string output;
            const std::string viaFfmpeg = dir.File(std::string(c.name) + ".ffmpeg.yuv");
            ASSERT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + stream +
                                     "' -f rawvideo -pix_fmt yuv420p '" + viaFfmpeg + "'",
                                 &output),
                      0)
                << output;
            EXPECT_EQ(output, "") << "decoder warnings";
            const Bytes ffmpeg = zelh264test::ReadFile(viaFfmpeg);
            EXPECT_EQ(ffmpeg.size(), harness.Reconstruction().size());
            EXPECT_EQ(FirstDifference(ffmpeg, harness.Reconstruction()), -1) << "ffmpeg differs from picture";

            const std::string viaZel = dir.File(std::string(c.name) + ".zel.yuv");
            EXPECT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " '" + stream + "' '" + viaZel + "'", &output), 0)
                << output;
            EXPECT_EQ(FirstDifference(zelh264test::ReadFile(viaZel), harness.Reconstruction()), -1)
                << "zel_h264dec differs from picture";
        }
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    for (int k = 0; k < 8; k++)
        EXPECT_GT(kinds[k], 0) << "macroblock kind " << k << " never coded";
}

// Counts over the P pictures of a harness run.
struct PCounts
{
    int examined = 0, intra = 0, intra4x4 = 0, skipped = 0, macroblocks = 0, unexamined = 0;
};

PCounts CodeAndCount(ZelEncPictureHarness &harness, const std::vector<Bytes> &clip)
{
    PCounts counts;
    harness.onMacroblock = [&](ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &coder) {
        if (picture == 0)
            return;
        const ZelH264MbRecord &mb = coder.layer->macroblocks[mbAddr];
        counts.macroblocks++;
        counts.examined += coder.intraExamined;
        counts.unexamined += !coder.intraExamined && mb.type != ZEL_H264_MB_SKIP;
        counts.intra += mb.type < ZEL_H264_MB_INTER;
        counts.intra4x4 += mb.type == ZEL_H264_MB_INTRA4X4;
        counts.skipped += mb.type == ZEL_H264_MB_SKIP;
    };
    for (const Bytes &frame : clip)
        harness.Code(frame.data());
    return counts;
}

// Across a scene cut, intra skip mode 0 examines intra for every
// macroblock that is not skipped at once and codes the new scene intra;
// mode 4 never examines intra.
TEST(H264EncMbCoder, IntraSkipModes)
{
    std::mt19937 rng(ZelCodecTestSeed("IntraSkipModes"));
    const std::vector<Bytes> clip = PanningClip(rng, 3, 1);
    struct Case
    {
        ZelUint32 intraSkipMode;
        bool examinedAll;
    } cases[] = {{0, true}, {4, false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.intraSkipMode);
        ZelRuntimeTestAllocator alloc;
        ZelEncHarnessSettings s;
        s.intraSkipMode = c.intraSkipMode;
        ZelEncPictureHarness harness(alloc.Get(), kWidth, kHeight, s);
        ASSERT_TRUE(harness.Ok());
        PCounts n = CodeAndCount(harness, clip);
        if (c.examinedAll)
        {
            EXPECT_EQ(n.unexamined, 0);
            EXPECT_GT(n.examined, n.macroblocks / 2);
            EXPECT_GT(n.intra, n.macroblocks / 4) << "the picture after the cut";
        }
        else
        {
            EXPECT_EQ(n.examined, 0);
            EXPECT_EQ(n.intra, 0);
        }
    }
}

// In P pictures of the fast intra mode every examined macroblock goes the
// way the whole intra decision says: intra exactly when the intra cost
// (luma, type bits, chroma), decided again in full on a copy of the coder,
// is at most the inter cost the coder kept. The coder may stop deciding
// intra early where intra cannot win, never where it can.
TEST(H264EncMbCoder, ExaminedIntraFollowsTheWholeDecision)
{
    std::mt19937 rng(ZelCodecTestSeed("ExaminedIntraFollowsTheWholeDecision"));
    struct Case
    {
        const char *name;
        int frames, cutAt;
        ZelUint32 qp;
    } cases[] = {{"pan", 4, 0, 26}, {"scene cut", 4, 2, 26}, {"pan, low qp", 3, 0, 16}, {"cut, high qp", 4, 2, 38}};
    int examinedIntra = 0, examinedInter = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> clip = PanningClip(rng, c.frames, c.cutAt);
        ZelRuntimeTestAllocator alloc;
        ZelEncHarnessSettings s;
        s.intraCodingMode = 1;
        s.intraSkipMode = 0;
        s.qp = c.qp;
        int mismatches = 0;
        {
            ZelEncPictureHarness harness(alloc.Get(), kWidth, kHeight, s);
            ASSERT_TRUE(harness.Ok());
            harness.onMacroblock = [&](ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &coder) {
                if (picture == 0 || !coder.intraExamined)
                    return;
                ZelH264MbRecord *mb = &coder.layer->macroblocks[mbAddr];
                const ZelUint32 availability = coder.layer->availability[mbAddr] & 0x0Fu;
                const ZelUint32 qp = mb->qpY, lambda = ZelH264EncLambdaTable[qp];
                // The fast mode decides from the source and the neighbours'
                // reconstruction only: deciding again after the coding sees
                // what the coder saw. The chroma mode it writes is put back.
                const ZelUint8 chromaMode = mb->intraChromaPredMode;
                const bool intra = mb->type < ZEL_H264_MB_INTER;
                auto copy = std::make_unique<ZelH264EncMbCoder>(coder);
                const ZelUint32 luma = ZelH264EncIntraLumaDecision(copy.get(), mbAddr, availability, qp, lambda, 1);
                const ZelUint32 mbType = copy->intraClass == ZEL_H264_MB_INTRA4X4 ? 5u : 6u + copy->intra16x16Mode;
                const ZelUint32 chroma = ZelH264EncIntraChromaDecision(copy.get(), mbAddr, availability, lambda);
                mb->intraChromaPredMode = chromaMode;
                const ZelUint64 intraCost = (ZelUint64)luma + lambda * ZelH264UeCodeLength(mbType) + chroma;
                const bool expected = !(coder.interCost < intraCost);
                mismatches += intra != expected;
                (intra ? examinedIntra : examinedInter)++;
                if (intra)
                {
                    EXPECT_EQ(mb->type, copy->intraClass) << picture << " " << mbAddr;
                    EXPECT_EQ(coder.intraCost, intraCost) << picture << " " << mbAddr;
                }
            };
            for (const Bytes &frame : clip)
                harness.Code(frame.data());
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    EXPECT_GT(examinedIntra, 0);
    EXPECT_GT(examinedInter, 0);
}

// Intra coding mode 2 codes Intra_16x16 only; the fast mode codes a flat
// picture as Intra_16x16 DC throughout (refreshed P macroblocks use the
// layer's intra mode; I slices always decide exactly).
TEST(H264EncMbCoder, IntraCodingModes)
{
    std::mt19937 rng(ZelCodecTestSeed("IntraCodingModes"));
    std::vector<Bytes> textured = PanningClip(rng, 2, 1);
    std::vector<Bytes> flat(2, Bytes(kFrameBytes, 0));
    for (Bytes &f : flat)
    {
        std::memset(f.data(), 90, kWidth * kHeight);
        std::memset(f.data() + kWidth * kHeight, 128, kWidth * kHeight / 2);
    }
    flat[1][0] = 91;  // not a copy of the reference
    struct Case
    {
        ZelUint32 intraCodingMode;
        const std::vector<Bytes> *clip;
        bool dcOnly;
    } cases[] = {{2, &textured, false}, {1, &flat, true}, {0, &textured, false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.intraCodingMode);
        ZelRuntimeTestAllocator alloc;
        ZelEncHarnessSettings s;
        s.intraCodingMode = c.intraCodingMode;
        s.refreshEvery = 1;
        ZelEncPictureHarness harness(alloc.Get(), kWidth, kHeight, s);
        ASSERT_TRUE(harness.Ok());
        ZelH264EncLayer &layer = harness.Layer();
        for (ZelUint32 i = 0; i < layer.mbCount; i++)
            layer.analysis[i].backgroundRun = 7;
        PCounts n = CodeAndCount(harness, *c.clip);
        EXPECT_EQ(n.intra, n.macroblocks);
        for (ZelUint32 i = 0; i < layer.mbCount; i++)
            ASSERT_EQ(layer.analysis[i].backgroundRun, 0) << "intra macroblocks end their static run";
        if (c.intraCodingMode == 0)
        {
            EXPECT_GT(n.intra4x4, 0);
        }
        else
        {
            EXPECT_EQ(n.intra4x4, 0);
        }
        if (c.dcOnly)
        {
            for (const ZelH264MbRecord &mb : harness.Records()[1])
                ASSERT_EQ(mb.intraModes[0], 2u);
        }
    }
}

// A P16x16 macroblock at the P_Skip vector becomes P_Skip only when no
// residual is coded: on a still picture at QP 51 nearly everything skips,
// at QP 0 the noise keeps residual and the macroblocks stay P16x16.
TEST(H264EncMbCoder, StillPictureSkipsOnlyWithoutResidual)
{
    std::mt19937 rng(ZelCodecTestSeed("StillPictureSkipsOnlyWithoutResidual"));
    std::vector<Bytes> clip = PanningClip(rng, 1);
    Bytes noisy = clip[0];
    for (size_t i = 0; i < kWidth * kHeight; i++)
        noisy[i] = (unsigned char)std::min(255, noisy[i] + (int)(rng() % 5));
    clip.push_back(noisy);
    for (ZelUint32 qp : {51u, 0u})
    {
        SCOPED_TRACE(qp);
        ZelRuntimeTestAllocator alloc;
        ZelEncHarnessSettings s;
        s.qp = qp;
        s.intraSkipMode = 4;
        ZelEncPictureHarness harness(alloc.Get(), kWidth, kHeight, s);
        ASSERT_TRUE(harness.Ok());
        PCounts n = CodeAndCount(harness, clip);
        if (qp == 51)
        {
            EXPECT_GT(n.skipped, n.macroblocks / 2);
        }
        for (const ZelH264MbRecord &mb : harness.Records()[1])
        {
            if (mb.type == ZEL_H264_MB_SKIP)
            {
                EXPECT_EQ(mb.codedBlockPattern, 0u);
            }
            else if (qp == 0)
            {
                EXPECT_NE(mb.codedBlockPattern, 0u);
            }
        }
    }
}

}  // namespace

namespace {

// The mode decisions on a flat neighbourhood, where every prediction but
// the DC of a block without neighbours equals the source: the mode bits,
// the candidate order and the strict comparison decide alone.
TEST(H264EncMbCoder, ModeDecisionOrderAndBias)
{
    const ZelInt32 pitch = 48;
    std::vector<ZelUint8> area(pitch * 40, 100);
    const ZelUint8 *at = area.data() + 16 * pitch + 16;
    const ZelUint32 all = ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_ABOVE_RIGHT |
                          ZEL_H264_AVAIL_ABOVE_LEFT;
    struct Block
    {
        ZelUint32 availability, allowed, predicted, lambda, mode, cost;
    } blocks[] = {
        {all, 0x1FF, 2, 5, 2, 0},                        // DC is predicted: free
        {all, 0x1FF, 6, 5, 6, 0},                        // any predicted mode is free
        {all, 0x004, 6, 5, 6, 0},                        // and always allowed
        {all, 0x1FF, 2, 0, 0, 0},                        // a tie keeps the first: vertical
        {ZEL_H264_AVAIL_LEFT, 0x1FF, 2, 0, 1, 0},        // left only: horizontal first
        {ZEL_H264_AVAIL_ABOVE, 0x1FF, 2, 3, 2, 0},       // vertical costs 4 lambda, DC nothing
        {0, 0x1FF, 2, 5, 2, 16 * 28},                    // nothing: DC of 128
    };
    for (const Block &b : blocks)
    {
        ZelUint32 mode = 99;
        ZelUint8 prediction[16];
        EXPECT_EQ(ZelH264EncIntra4x4BlockDecision(at, pitch, at, pitch, b.availability, b.allowed, b.predicted,
                                                  b.lambda, &mode, prediction),
                  b.cost)
            << b.availability << " " << b.predicted;
        EXPECT_EQ(mode, b.mode) << b.availability << " " << b.predicted;
    }
    struct Luma
    {
        ZelUint32 availability, allowed, mode;
    } lumas[] = {{all, 0xF, 0}, {ZEL_H264_AVAIL_LEFT, 0xF, 1}, {0, 0xF, 2}, {all, 0x4, 2}, {all, 0x6, 1}};
    for (const Luma &l : lumas)
    {
        ZelUint32 mode = 99;
        ZelUint8 prediction[256];
        ZelH264EncIntra16x16Decision(at, pitch, at, pitch, l.availability, l.allowed, &mode, prediction);
        EXPECT_EQ(mode, l.mode) << l.availability << " " << l.allowed;
    }
    struct Chroma
    {
        ZelUint32 availability, lambda, mode, cost;
    } chromas[] = {{all, 4, 0, 4}, {all, 0, 2, 0}, {ZEL_H264_AVAIL_LEFT, 0, 1, 0}, {0, 2, 0, 2 + 2 * 64 * 28}};
    for (const Chroma &c : chromas)
    {
        ZelUint32 mode = 99;
        ZelUint8 cb[64], cr[64];
        EXPECT_EQ(ZelH264EncIntraChromaModeDecision(at, at, pitch, at, at, pitch, c.availability, c.lambda, &mode, cb,
                                                    cr),
                  c.cost)
            << c.availability << " " << c.lambda;
        EXPECT_EQ(mode, c.mode) << c.availability << " " << c.lambda;
    }
}

// The writers' levels gathered one value at a time, every block and every
// position: the gather's shortcuts for empty quadrants and components must
// give the same.
void PlainGather(const ZelH264EncMbResidual *mb, bool intra16x16, bool transform8x8, ZelH264EncMbCoefficients *out)
{
    static const int kQuadrantBlock[4] = {0, 4, 32, 36};
    memset(out, 0, sizeof *out);
    for (int b = 0; b < 16; b++)
    {
        const ZelInt16 *block = mb->lumaLevels + 64 * (b / 4) + kQuadrantBlock[b % 4];
        if (intra16x16)
            out->lumaDc[b] = mb->lumaDc[g_ZelH264Scan4x4[b][ZEL_H264_SCAN4X4_ZIGZAG_POS]];
        for (int k = intra16x16 ? 1 : 0; k < 16; k++)
        {
            const int z = g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS];
            out->luma[b][k - (intra16x16 ? 1 : 0)] = block[(z / 4) * 8 + z % 4];
        }
    }
    if (transform8x8)
        for (int q = 0; q < 4; q++)
            for (int k = 0; k < 64; k++)
                out->luma8x8[q][k] = mb->lumaLevels[64 * q + g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]];
    for (int c = 0; c < 2; c++)
        for (int b = 0; b < 4; b++)
        {
            out->chromaDc[c][b] = mb->chromaDc[c][b];
            for (int k = 1; k < 16; k++)
                out->chromaAc[c][b][k - 1] =
                    mb->chromaLevels[64 * c + 16 * b + g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS]];
        }
}

// n random levels of -4 to 4 scattered over the luma, chroma and DC levels.
void ScatterRandomLevels(std::mt19937 &rng, ZelH264EncMbResidual *mb, int n)
{
    for (int i = 0; i < n; i++)
    {
        const ZelInt16 v = (ZelInt16)((int)(rng() % 9) - 4);
        switch (rng() % 4)
        {
        case 0:
        case 1: mb->lumaLevels[rng() % 256] = v; break;
        case 2: mb->chromaLevels[rng() % 128] = v; break;
        default:
            mb->chromaDc[rng() % 2][rng() % 4] = v;
            mb->lumaDc[rng() % 16] = v;
        }
    }
}

TEST(H264EncMbCoder, GatherEqualsThePlainGather)
{
    // How full the macroblocks are: empty, one level in one quadrant or
    // component, sparse, dense; each with and without Intra_16x16 and the
    // 8x8 transform, over an output that holds an earlier macroblock's.
    const struct
    {
        const char *name;
        int levels;  // random levels placed (0: none, -1: one per quadrant and component at a swept position)
    } fills[] = {{"empty", 0}, {"one a quadrant", -1}, {"sparse", 6}, {"dense", 200}};
    std::mt19937 rng(1166);
    for (const auto &fill : fills)
        for (int trial = 0; trial < 16; trial++)
            for (int mode = 0; mode < 4; mode++)
            {
                const bool intra16x16 = (mode & 1) != 0, t8 = (mode & 2) != 0 && !intra16x16;
                SCOPED_TRACE(std::string(fill.name) + " trial " + std::to_string(trial) + " mode " +
                             std::to_string(mode));
                auto mb = std::make_unique<ZelH264EncMbResidual>();
                ZelH264EncMbResidualInit(mb.get());
                memset(mb->lumaLevels, 0, sizeof mb->lumaLevels);
                memset(mb->chromaLevels, 0, sizeof mb->chromaLevels);
                memset(mb->chromaDc, 0, sizeof mb->chromaDc);
                memset(mb->lumaDc, 0, sizeof mb->lumaDc);
                if (fill.levels < 0)
                {
                    for (int q = 0; q < 4; q++)
                        if ((trial >> q) & 1)
                            mb->lumaLevels[64 * q + (trial * 7 + q) % 64] = (ZelInt16)(q + 1);
                    for (int c = 0; c < 2; c++)
                        if ((trial >> c) & 1)
                            mb->chromaLevels[64 * c + (trial * 5 + c) % 64] = -3;
                }
                ScatterRandomLevels(rng, mb.get(), fill.levels);
                // The blocks' DC sums sit in the chroma levels' first positions.
                if (trial % 2 == 1)
                    for (int b = 0; b < 8; b++)
                        mb->chromaLevels[16 * b] = (ZelInt16)(50 + b);
                auto got = std::make_unique<ZelH264EncMbCoefficients>();
                auto want = std::make_unique<ZelH264EncMbCoefficients>();
                memset(got.get(), 0x7B, sizeof *got);
                PlainGather(mb.get(), intra16x16, t8, want.get());
                ZelH264EncGatherCoefficients(mb.get(), intra16x16 ? ZEL_TRUE : ZEL_FALSE, t8 ? ZEL_TRUE : ZEL_FALSE,
                                             got.get());
                EXPECT_EQ(0, memcmp(got->lumaDc, want->lumaDc, sizeof got->lumaDc));
                EXPECT_EQ(0, memcmp(got->luma, want->luma, sizeof got->luma));
                EXPECT_EQ(0, memcmp(got->luma8x8, want->luma8x8, sizeof got->luma8x8));
                EXPECT_EQ(0, memcmp(got->chromaDc, want->chromaDc, sizeof got->chromaDc));
                EXPECT_EQ(0, memcmp(got->chromaAc, want->chromaAc, sizeof got->chromaAc));
            }
}

// The coder's own gathering stores only into blocks an earlier macroblock
// left levels in: over a run of macroblocks of every kind and coded block
// pattern, interleaved with clears (as skipped macroblocks have), its
// coefficients always equal the plain gather of the current levels in what
// the pattern codes (the luma blocks of its quadrants, the chroma AC blocks
// of a chroma pattern of 2, the DC blocks) and zeros elsewhere, and zeros
// after a clear.
TEST(H264EncMbCoder, GatherAcrossMacroblocksEqualsThePlainGather)
{
    const struct
    {
        const char *name;
        int levels;  // random levels placed (-1: one in a random 4x4 block of luma and of chroma)
        bool clearFirst;
    } steps[] = {{"empty", 0, false},        {"one a block", -1, false}, {"sparse", 6, false},
                 {"dense", 200, false},      {"one after a clear", -1, true}, {"sparse after a clear", 6, true}};
    std::mt19937 rng(2718);
    auto coder = std::make_unique<ZelH264EncMbCoder>();
    ZelH264EncMbCoderInit(coder.get());
    ZelH264EncMbResidual *mb = &coder->residual;
    auto want = std::make_unique<ZelH264EncMbCoefficients>();
    for (int round = 0; round < 400; round++)
    {
        const auto &step = steps[rng() % (sizeof steps / sizeof steps[0])];
        const int mode = (int)(rng() % 4);
        const bool intra16x16 = (mode & 1) != 0, t8 = (mode & 2) != 0 && !intra16x16;
        SCOPED_TRACE(std::string(step.name) + " round " + std::to_string(round) + " mode " + std::to_string(mode));
        if (step.clearFirst)
        {
            ZelH264EncClearCoefficients(coder.get());
            memset(want.get(), 0, sizeof *want);
            ASSERT_EQ(0, memcmp(&coder->coefficients, want.get(), sizeof *want));
        }
        memset(mb->lumaLevels, 0, sizeof mb->lumaLevels);
        memset(mb->chromaLevels, 0, sizeof mb->chromaLevels);
        memset(mb->chromaDc, 0, sizeof mb->chromaDc);
        memset(mb->lumaDc, 0, sizeof mb->lumaDc);
        if (step.levels < 0)
        {
            mb->lumaLevels[rng() % 256] = (ZelInt16)(1 + rng() % 3);
            mb->chromaLevels[rng() % 128] = -2;
        }
        ScatterRandomLevels(rng, mb, step.levels);
        // A chroma block's first position holds its DC sum, which is no
        // level of its own.
        if (rng() % 2)
            for (int b = 0; b < 8; b++)
                mb->chromaLevels[16 * b] = (ZelInt16)(50 + b);
        memset(want.get(), 0, sizeof *want);
        PlainGather(mb, intra16x16, t8, want.get());
        // Most rounds code every block; the others a random pattern.
        coder->codedLuma = rng() % 2 ? 15u : (ZelUint32)(rng() % 16);
        coder->codedChroma = rng() % 2 ? 2u : (ZelUint32)(rng() % 3);
        for (ZelUint32 q = 0; q < 4; q++)
            if (!(coder->codedLuma & (1u << q)))
            {
                memset(want->luma[4 * q], 0, 4 * sizeof want->luma[0]);
                memset(want->luma8x8[q], 0, sizeof want->luma8x8[q]);
            }
        if (coder->codedChroma != 2)
            memset(want->chromaAc, 0, sizeof want->chromaAc);
        ZelH264EncGatherLevels(coder.get(), intra16x16 ? ZEL_TRUE : ZEL_FALSE, t8 ? ZEL_TRUE : ZEL_FALSE);
        const ZelH264EncMbCoefficients *got = &coder->coefficients;
        ASSERT_EQ(0, memcmp(got->lumaDc, want->lumaDc, sizeof got->lumaDc));
        ASSERT_EQ(0, memcmp(got->luma, want->luma, sizeof got->luma));
        ASSERT_EQ(0, memcmp(got->luma8x8, want->luma8x8, sizeof got->luma8x8));
        ASSERT_EQ(0, memcmp(got->chromaDc, want->chromaDc, sizeof got->chromaDc));
        ASSERT_EQ(0, memcmp(got->chromaAc, want->chromaAc, sizeof got->chromaAc));
        if (rng() % 3 == 0)
        {
            ZelH264EncClearCoefficients(coder.get());
            memset(want.get(), 0, sizeof *want);
            ASSERT_EQ(0, memcmp(&coder->coefficients, want.get(), sizeof *want));
        }
    }
}

}  // namespace
