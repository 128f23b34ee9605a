// Quality refinement in the encoder: an inter macroblock of a layer of the
// same size codes what the layer below's residual left, in that layer's
// transform, and reconstructs the sum of both layers' scaled levels; over
// two coded quality layers the refined layer is the closer to the source,
// and zel_h264dec decodes the access units, up to the layers it is given,
// to the encoder's reconstructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264EncQualityHarness.h"
#include "ZelH264EncQualityRefinement.h"
#include "ZelH264EncResidual.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264SvcDecoderBox.h"

namespace {

using zelh264test::Bytes;

// Everything a reconstruction writes for one macroblock.
struct MbOut
{
    ZelInt16 levels[256], cbLevels[64], crLevels[64], residual[256], cbResidual[64], crResidual[64];
    ZelUint8 luma[256], cb[64], cr[64];
    ZelH264EncMbOutputs Outputs()
    {
        return {levels, cbLevels, crLevels, 16, 8, residual, cbResidual, crResidual, 16, 8, luma, cb, cr, 16, 8,
                ZEL_FALSE};
    }
    ZelH264EncRefLevels AsReference() const { return {levels, cbLevels, crLevels, 16, 8}; }
};

ZelUint32 Sad(const ZelUint8 *a, const ZelUint8 *b, int n)
{
    ZelUint32 sad = 0;
    for (int i = 0; i < n; i++)
        sad += (ZelUint32)std::abs(a[i] - b[i]);
    return sad;
}

int ChromaQp(int qp)
{
    static const int table[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    return qp < 30 ? qp : table[qp - 30];
}

// A macroblock and what a coarser layer below made of it.
struct RefinementFixture
{
    ZelUint8 source[256], sourceCb[64], sourceCr[64];
    std::unique_ptr<ZelH264EncMbResidual> mb{new ZelH264EncMbResidual};
    MbOut lower;

    RefinementFixture(std::mt19937 &rng, int lowerQp, bool t8)
    {
        ZelH264EncMbResidualInit(mb.get());
        // Smooth source, prediction off by a gradient plus noise.
        for (int i = 0; i < 256; i++)
        {
            source[i] = (ZelUint8)(60 + (i % 16) * 5 + (i / 16) * 3);
            mb->predLuma[i] = (ZelUint8)std::clamp(source[i] - 12 + (int)(rng() % 25) - (i % 16), 0, 255);
        }
        for (int i = 0; i < 64; i++)
        {
            sourceCb[i] = (ZelUint8)(110 + (i % 8) * 4);
            sourceCr[i] = (ZelUint8)(140 - (i / 8) * 4);
            mb->predCb[i] = (ZelUint8)std::clamp(sourceCb[i] + 9 - (int)(rng() % 19), 0, 255);
            mb->predCr[i] = (ZelUint8)std::clamp(sourceCr[i] - 7 + (int)(rng() % 15), 0, 255);
        }
        ZelH264EncMbOutputs o = lower.Outputs();
        ZelH264InterMbCode(source, sourceCb, sourceCr, 16, 8, &o, mb.get(), lowerQp, ChromaQp(lowerQp), ZEL_FALSE,
                           t8 ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
    }
    // The layer below's residual as the refinement subtracts it.
    void UseLowerResidual()
    {
        std::memcpy(mb->baseResidualLuma, lower.residual, sizeof lower.residual);
        std::memcpy(mb->baseResidualCb, lower.cbResidual, sizeof lower.cbResidual);
        std::memcpy(mb->baseResidualCr, lower.crResidual, sizeof lower.crResidual);
    }
};

bool AllZero(const ZelInt16 *v, size_t n)
{
    return std::all_of(v, v + n, [](ZelInt16 x) { return x == 0; });
}

// The refinement's residual and levels: nothing to code when the layer
// below already reached the source; the plain inter path when there is
// nothing below; fewer errors than the layer below when refining at a
// finer QP; and the residual predicted below added after the inverse.
TEST(H264EncQualityRefinement, ResidualAndLevels)
{
    struct Case
    {
        const char *name;
        bool t8;
    } cases[] = {{"4x4", false}, {"8x8", true}};
    std::mt19937 rng(ZelCodecTestSeed("QualityRefinementResidualAndLevels"));
    for (const Case &c : cases)
    {
        // A chroma block can end a step or two further from its source at
        // the finer QP (a level rounded the other way); over the rounds the
        // refinement comes closer.
        int refinedChroma = 0, lowerChroma = 0;
        for (int round = 0; round < 20; round++)
        {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const ZelBool t8 = c.t8 ? ZEL_TRUE : ZEL_FALSE;
            const int lowerQp = 38 + round % 6, qp = 24 + round % 5;
            RefinementFixture f(rng, lowerQp, c.t8);
            const ZelH264EncRefLevels reference = f.lower.AsReference();

            // 1. The source equals the layer below's reconstruction: no
            // level, and the refined picture is the layer below's.
            {
                ZelUint8 src[256], srcCb[64], srcCr[64];
                std::memcpy(src, f.lower.luma, 256);
                std::memcpy(srcCb, f.lower.cb, 64);
                std::memcpy(srcCr, f.lower.cr, 64);
                ZelH264EncMbResidual r = *f.mb;
                std::memcpy(r.baseResidualLuma, f.lower.residual, sizeof f.lower.residual);
                std::memcpy(r.baseResidualCb, f.lower.cbResidual, sizeof f.lower.cbResidual);
                std::memcpy(r.baseResidualCr, f.lower.crResidual, sizeof f.lower.crResidual);
                // Clipping may leave a residual the picture cannot show.
                bool clipped = false;
                for (int i = 0; i < 256; i++)
                    clipped = clipped || f.mb->predLuma[i] + f.lower.residual[i] != f.lower.luma[i];
                if (!clipped)
                {
                    MbOut out;
                    ZelH264EncMbOutputs o = out.Outputs();
                    ZelUint8 flags[16];
                    ZelH264EncRefineInterMb(src, srcCb, srcCr, 16, 8, &reference, nullptr, &o, &r, qp, ChromaQp(qp), t8,
                                            ZEL_TRUE, ZEL_TRUE, flags);
                    EXPECT_EQ(r.cbpLuma, 0u);
                    EXPECT_TRUE(AllZero(r.lumaLevels, 256));
                    EXPECT_EQ(std::memcmp(out.luma, f.lower.luma, 256), 0);
                    EXPECT_EQ(std::memcmp(out.levels, f.lower.levels, sizeof out.levels), 0);
                }
            }

            // 2. Nothing below: the plain inter path, levels and picture.
            {
                ZelH264EncMbResidual plain = *f.mb, refined = *f.mb;
                MbOut plainOut, refinedOut, zero{};
                std::memset(&zero, 0, sizeof zero);
                std::memset(refined.baseResidualLuma, 0, sizeof refined.baseResidualLuma);
                std::memset(refined.baseResidualCb, 0, sizeof refined.baseResidualCb);
                std::memset(refined.baseResidualCr, 0, sizeof refined.baseResidualCr);
                const ZelH264EncRefLevels none = zero.AsReference();
                ZelH264EncMbOutputs po = plainOut.Outputs(), ro = refinedOut.Outputs();
                ZelUint8 flags[16];
                ZelH264InterMbCode(f.source, f.sourceCb, f.sourceCr, 16, 8, &po, &plain, qp, ChromaQp(qp), ZEL_FALSE,
                                   t8, ZEL_TRUE, ZEL_TRUE);
                ZelH264EncRefineInterMb(f.source, f.sourceCb, f.sourceCr, 16, 8, &none, nullptr, &ro, &refined, qp,
                                        ChromaQp(qp), t8, ZEL_TRUE, ZEL_TRUE, flags);
                EXPECT_EQ(refined.cbpLuma, plain.cbpLuma);
                EXPECT_EQ(refined.cbpChroma, plain.cbpChroma);
                EXPECT_EQ(std::memcmp(refined.lumaLevels, plain.lumaLevels, sizeof plain.lumaLevels), 0);
                EXPECT_EQ(std::memcmp(refined.chromaDc, plain.chromaDc, sizeof plain.chromaDc), 0);
                EXPECT_EQ(std::memcmp(refinedOut.luma, plainOut.luma, 256), 0);
                EXPECT_EQ(std::memcmp(refinedOut.cr, plainOut.cr, 64), 0);
            }

            // 3. Refining at a finer QP: levels coded, closer to the source.
            f.UseLowerResidual();
            ZelH264EncMbResidual r = *f.mb;
            MbOut out;
            ZelH264EncMbOutputs o = out.Outputs();
            ZelUint8 flags[16];
            ZelH264EncRefineInterMb(f.source, f.sourceCb, f.sourceCr, 16, 8, &reference, nullptr, &o, &r, qp,
                                    ChromaQp(qp), t8, ZEL_FALSE, ZEL_TRUE, flags);
            EXPECT_NE(r.cbpLuma, 0u);
            EXPECT_LT(Sad(out.luma, f.source, 256), Sad(f.lower.luma, f.source, 256));
            refinedChroma += Sad(out.cb, f.sourceCb, 64) + Sad(out.cr, f.sourceCr, 64);
            lowerChroma += Sad(f.lower.cb, f.sourceCb, 64) + Sad(f.lower.cr, f.sourceCr, 64);
            // The levels sum with the layer below's, position by position.
            MbOut own;
            ZelH264EncMbOutputs ownOut = own.Outputs();
            ZelH264EncMbResidual copy = r;
            ZelH264InterMbReconstruct(&ownOut, &copy, qp, ChromaQp(qp), t8, ZEL_FALSE);
            for (int i = 0; i < 256; i++)
                ASSERT_EQ(out.levels[i], own.levels[i] + f.lower.levels[i]) << i;

            // 4. A residual the layer below predicted is added after the
            // inverse transform.
            auto predicted = std::make_unique<ZelH264EncPredictedResidual>();
            for (ZelInt16 &v : predicted->luma)
                v = (ZelInt16)((int)(rng() % 21) - 10);
            for (ZelInt16 &v : predicted->cb)
                v = (ZelInt16)((int)(rng() % 11) - 5);
            for (ZelInt16 &v : predicted->cr)
                v = (ZelInt16)((int)(rng() % 11) - 5);
            ZelH264EncMbResidual withPredicted = *f.mb;
            MbOut predictedOut;
            ZelH264EncMbOutputs pdo = predictedOut.Outputs();
            ZelUint8 predictedFlags[16];
            ZelH264EncRefineInterMb(f.source, f.sourceCb, f.sourceCr, 16, 8, &reference, predicted.get(), &pdo,
                                    &withPredicted, qp, ChromaQp(qp), t8, ZEL_FALSE, ZEL_TRUE, predictedFlags);
            EXPECT_EQ(std::memcmp(predictedFlags, flags, 16), 0);
            for (int i = 0; i < 256; i++)
            {
                ASSERT_EQ(predictedOut.residual[i], out.residual[i] + predicted->luma[i]) << i;
                ASSERT_EQ(predictedOut.luma[i], std::clamp(f.mb->predLuma[i] + predictedOut.residual[i], 0, 255)) << i;
            }
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(predictedOut.cbResidual[i], out.cbResidual[i] + predicted->cb[i]) << i;
        }
        EXPECT_LT(refinedChroma, lowerChroma) << c.name;
    }
}

// The layers zel_h264dec decodes and compares (the stream passed to it
// holds no quality layer above them).
constexpr ZelUint32 kDecodedLayers = 2;

struct LayerCase
{
    const char *name;
    bool cabac;
    ZelUint32 transform8x8Mode;
};

class H264EncQualityLayers : public ::testing::TestWithParam<LayerCase>
{
};

// The stream without the NAL units of quality layers from `layers` up.
Bytes QualitySubstream(const Bytes &stream, ZelUint32 layers)
{
    Bytes out;
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        if ((unit[0] & 0x1F) == 20 && unit.size() > 2 && (ZelUint32)(unit[2] & 0x0F) >= layers)
            continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

double Psnr(const Bytes &a, const Bytes &b, size_t from, size_t size)
{
    double se = 0;
    for (size_t i = from; i < from + size; i++)
        se += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * (double)size / se);
}

// Two quality layers over a moving clip: layer 1's inter macroblocks over
// coded inter macroblocks of layer 0 refine them (residual prediction, layer
// 0's transform), the others code on their own; every layer-1 picture is
// closer to the source than layer 0's; zel_h264dec decodes the layers up
// to kDecodedLayers to the encoder's reconstructions.
TEST_P(H264EncQualityLayers, RefinedLayerDecodesToTheReconstruction)
{
    const LayerCase &c = GetParam();
    const ZelUint32 w = 176, h = 144, frames = 8;
    const size_t pictureSize = (size_t)w * h * 3 / 2;
    zelh264test::TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, c.name, "testsrc2=size=176x144:rate=30", (int)frames);
    ASSERT_EQ(clip.size(), pictureSize * frames);
    zelme::GuardPageAllocator guard;
    ZelEncQualitySettings s;
    s.cabac = c.cabac;
    s.transform8x8Mode = c.transform8x8Mode;
    ZelEncQualityHarness harness(guard.Get(), w, h, s);
    ASSERT_TRUE(harness.Ok());
    int refined = 0, intraBase = 0, own = 0;
    harness.onRefinement = [&](ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &coder,
                               const ZelH264MbRecord &lower, const ZelH264MbRecord &upper)
    {
        SCOPED_TRACE("picture " + std::to_string(picture) + " macroblock " + std::to_string(mbAddr));
        if (lower.type < ZEL_H264_MB_INTER)
        {
            EXPECT_EQ(upper.type, ZEL_H264_MB_INTRA_BASE);
            intraBase++;
            return;
        }
        const bool sub8x8 = (upper.partitionMode == ZEL_H264_P8X8 || upper.partitionMode == ZEL_H264_P8X8REF0) &&
                            std::any_of(upper.subPartitionMode, upper.subPartitionMode + 4,
                                        [](ZelUint8 m) { return m != ZEL_H264_SUB8X8; });
        if (lower.type == ZEL_H264_MB_SKIP || (lower.transform8x8 && sub8x8))
        {
            EXPECT_EQ(upper.residualPrediction, 0);
            own++;
            return;
        }
        EXPECT_EQ(upper.residualPrediction, 1);
        EXPECT_NE(upper.type, ZEL_H264_MB_SKIP);
        EXPECT_EQ(upper.transform8x8, lower.transform8x8 && (coder.codedLuma != 0));
        refined++;
    };
    for (ZelUint32 f = 0; f < frames; f++)
        harness.Code(clip.data() + f * pictureSize);
    EXPECT_GT(refined, 50);
    EXPECT_GT(intraBase, 0);

    const Bytes &rec0 = harness.Reconstruction(0), &rec1 = harness.Reconstruction(1);
    for (ZelUint32 f = 0; f < frames; f++)
        EXPECT_GT(Psnr(rec1, clip, f * pictureSize, pictureSize), Psnr(rec0, clip, f * pictureSize, pictureSize) + 1.0)
            << "picture " << f;

    const auto md5s = zelh264test::OwnDecoderMd5s(dir, c.name, QualitySubstream(harness.Stream(), kDecodedLayers),
                                                  kDecodedLayers);
    for (ZelUint32 layer = 0; layer < kDecodedLayers; layer++)
    {
        ASSERT_EQ(md5s[layer].size(), frames) << "layer " << layer;
        const Bytes &rec = harness.Reconstruction(layer);
        for (ZelUint32 f = 0; f < frames; f++)
            EXPECT_EQ(md5s[layer][f],
                      zelh264test::Md5Hex(Bytes(rec.begin() + f * pictureSize, rec.begin() + (f + 1) * pictureSize), dir))
                << "layer " << layer << " picture " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, H264EncQualityLayers,
                         ::testing::Values(LayerCase{"Cavlc4x4", false, 0}, LayerCase{"Cabac4x4", true, 0},
                                           LayerCase{"Cavlc8x8", false, 1}, LayerCase{"CabacChosen", true, 3}),
                         [](const ::testing::TestParamInfo<LayerCase> &info) { return std::string(info.param.name); });

// The per-4x4 coded flags that a refined 8x8-transform macroblock leaves
// for the layers above follow the stream's codec version: at 2 (the
// default, as the encoder's own reconstruction keeps them) each 4x4 area
// of the summed levels flags itself; at 3 each 8x8 block flags its four
// blocks as one. Decoded in-process, the quality layer's records of the
// last picture hold the one form or the other.
TEST(H264EncQualityLayersFlags, CodecVersionDecidesTheFlagsOfRefined8x8Macroblocks)
{
    const ZelUint32 w = 176, h = 144, frames = 3;
    const size_t pictureSize = (size_t)w * h * 3 / 2;
    zelh264test::TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "flags", "testsrc2=size=176x144:rate=30", (int)frames);
    ASSERT_EQ(clip.size(), pictureSize * frames);
    zelme::GuardPageAllocator guard;
    ZelEncQualitySettings s;
    s.transform8x8Mode = 1;
    ZelEncQualityHarness harness(guard.Get(), w, h, s);
    ASSERT_TRUE(harness.Ok());
    // The encoder's flags of the last picture's refined 8x8 macroblocks.
    std::vector<std::pair<ZelUint32, std::vector<ZelUint8>>> encoded;
    harness.onRefinement = [&](ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &coder,
                               const ZelH264MbRecord &, const ZelH264MbRecord &upper)
    {
        if (picture == frames - 1 && upper.residualPrediction && upper.transform8x8)
            encoded.emplace_back(mbAddr, std::vector<ZelUint8>(coder.blockFlags, coder.blockFlags + 16));
    };
    for (ZelUint32 f = 0; f < frames; f++)
        harness.Code(clip.data() + f * pictureSize);
    ASSERT_GT(encoded.size(), 10u);

    std::vector<ZelUint8> decoded[4];
    for (ZelUint32 version : {2u, 3u})
    {
        zelh264test::SvcDecoderBox box(2);
        ASSERT_TRUE(box.made);
        ZelH264DecoderSetCodecVersion(&box.decoder, version);
        ZelUint32 accessUnit = 0;
        for (const Bytes &unit : zelh264test::SplitAnnexB(harness.Stream()))
        {
            accessUnit += (unit[0] & 31) == 14;
            EXPECT_EQ(box.Decode(unit, nullptr, ZEL_TRUE, 3000u * accessUnit), 0u);
        }
        const ZelH264SqLyrData *quality = box.decoder.svc.records[1];
        ASSERT_NE(quality, nullptr);
        for (const auto &e : encoded)
            decoded[version].insert(decoded[version].end(), quality->records[e.first].nonZero,
                                    quality->records[e.first].nonZero + 16);
    }
    bool differ = false;
    for (size_t i = 0; i < encoded.size(); i++)
    {
        const std::vector<ZelUint8> &want = encoded[i].second;
        const ZelUint8 *v2 = decoded[2].data() + 16 * i, *v3 = decoded[3].data() + 16 * i;
        SCOPED_TRACE("macroblock " + std::to_string(encoded[i].first));
        EXPECT_EQ(std::vector<ZelUint8>(v2, v2 + 16), want);
        for (ZelUint32 q = 0; q < 4; q++)
        {
            const ZelUint8 any = (ZelUint8)(want[4 * q] | want[4 * q + 1] | want[4 * q + 2] | want[4 * q + 3]);
            for (ZelUint32 k = 0; k < 4; k++)
            {
                EXPECT_EQ(v3[4 * q + k], any) << "quadrant " << q;
                differ = differ || v2[4 * q + k] != v3[4 * q + k];
            }
        }
    }
    EXPECT_TRUE(differ) << "no refined 8x8 block with some 4x4 areas empty";
}

// CABAC quality slices that carry part of the scan (the DC alone, the low
// positions, the high ones, a single middle one) decode: every NAL unit
// returns 0 and both layers of every access unit complete, the base layer
// as the encoder reconstructed it.
TEST(H264EncQualityLayersScan, RestrictedCabacRangesDecode)
{
    const ZelUint32 w = 176, h = 144, frames = 3;
    const size_t pictureSize = (size_t)w * h * 3 / 2;
    zelh264test::TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "scan", "testsrc2=size=176x144:rate=30", (int)frames);
    ASSERT_EQ(clip.size(), pictureSize * frames);
    const ZelUint32 ranges[][2] = {{0, 0}, {0, 4}, {5, 15}, {7, 7}};
    for (const auto &range : ranges)
    {
        SCOPED_TRACE("scan " + std::to_string(range[0]) + ".." + std::to_string(range[1]));
        zelme::GuardPageAllocator guard;
        ZelEncQualitySettings s;
        s.cabac = true;
        s.scanIdxStart = range[0];
        s.scanIdxEnd = range[1];
        ZelEncQualityHarness harness(guard.Get(), w, h, s);
        ASSERT_TRUE(harness.Ok());
        for (ZelUint32 f = 0; f < frames; f++)
            harness.Code(clip.data() + f * pictureSize);
        zelh264test::SvcDecoderBox box(2);
        ASSERT_TRUE(box.made);
        ZelUint32 accessUnit = 0, topLayers = 0;
        std::vector<Bytes> base;
        for (const Bytes &unit : zelh264test::SplitAnnexB(harness.Stream()))
        {
            accessUnit += (unit[0] & 31) == 14;
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, 3000u * accessUnit), 0u) << "access unit " << accessUnit;
            if ((unit[0] & 31) == 20 && outLayer == 2)
            {
                topLayers++;
                ZelYuv420Image image;
                ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, 0, &image, nullptr, nullptr), 0u);
                base.push_back(zelh264test::SvcImageBytes(&image));
                ZelYuv420ImageDestruct(&image);
            }
        }
        EXPECT_EQ(topLayers, frames);
        const Bytes &rec0 = harness.Reconstruction(0);
        for (ZelUint32 f = 0; f < base.size(); f++)
            EXPECT_TRUE(base[f] == Bytes(rec0.begin() + f * pictureSize, rec0.begin() + (f + 1) * pictureSize))
                << "base picture " << f;
    }
}

}  // namespace
