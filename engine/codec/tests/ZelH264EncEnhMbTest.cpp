// The enhancement-layer macroblock coder, macroblock by macroblock: its
// reconstruction equals what a decoder makes of the levels it leaves for
// the writers, computed independently (h264_enh_mb_reference.py) from the
// prediction the layer below gives: the lower layer's reconstruction for a
// macroblock over an intra one, the motion-compensated prediction plus the
// upsampled residual of the layer below with residual prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264InterLayer.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"

using namespace zelme;

namespace {

// A lower and an upper layer (same size or twice the size), the upper one's
// source, reference and reconstruction pictures, and a coder over it.
struct EnhFixture
{
    GuardPageAllocator guard;
    ZelH264EncLayer lower{}, upper{};
    ZelH264MbContext work{};
    ZelH264MeContext me{};
    ZelH264EncMbCoder coder;
    bool workBuilt = false;

    bool Build(ZelUint32 lowerSize, ZelUint32 upperSize)
    {
        lower.upperLayer = &upper;
        upper.lowerLayer = &lower;
        lower.width = lower.height = lowerSize;
        upper.width = upper.height = upperSize;
        lower.numRefFrames = upper.numRefFrames = 1;
        lower.lowest = 1;
        if (ZelH264EncLayerConstruct(&lower, 16, guard.Get()) == nullptr ||
            ZelH264EncLayerConstruct(&upper, 16, guard.Get()) == nullptr || !ZelH264EncLayerCreateSource(&upper) ||
            ZelH264MbContextConstruct(&work, guard.Get()) == nullptr)
            return false;
        workBuilt = true;
        ZelH264MbRecordsInit(lower.macroblocks, lower.mbCount);
        ZelH264MbRecordsInit(upper.macroblocks, upper.mbCount);
        ZelH264EncInitSourceOffsets(upperSize, upperSize, upper.macroblocks, upper.sourcePicture->lumaPitch,
                                    upper.sourcePicture->chromaPitch);
        upper.reconstruction = upper.dpb->pictures[0];
        upper.dpb->refList0[0] = upper.dpb->pictures[1];
        upper.dpb->refList0Size = 1;
        upper.me.method = 1;
        upper.me.rangeX = upper.me.rangeY = 4;
        ZelH264EncMbCoderInit(&coder);
        coder.layer = &upper;
        coder.me = &me;
        coder.work = &work;
        coder.sliceType = ZEL_H264_SLICE_P;
        coder.reconstruct = ZEL_TRUE;
        coder.residual.inverse4x4 = work.inverse4x4;
        return true;
    }
    ~EnhFixture()
    {
        if (workBuilt)
            ZelH264MbContextDestruct(&work);
        ZelH264EncLayerDestruct(&upper);
        ZelH264EncLayerDestruct(&lower);
    }
};

void FillPicture(ZelH264Picture *p, ZelUint32 size, const std::function<int(int, int, int)> &value)
{
    for (ZelUint32 y = 0; y < size; y++)
        for (ZelUint32 x = 0; x < size; x++)
            p->y[(ZelIntPtr)y * p->lumaPitch + x] = (ZelUint8)value(0, (int)x, (int)y);
    for (ZelUint32 y = 0; y < size / 2; y++)
        for (ZelUint32 x = 0; x < size / 2; x++)
        {
            p->u[(ZelIntPtr)y * p->chromaPitch + x] = (ZelUint8)value(1, (int)x, (int)y);
            p->v[(ZelIntPtr)y * p->chromaPitch + x] = (ZelUint8)value(2, (int)x, (int)y);
        }
}

// Samples of macroblock (mx, my) of a picture: Y 16x16, Cb 8x8, Cr 8x8.
std::vector<int> MbSamples(const ZelH264Picture *p, ZelUint32 mx, ZelUint32 my)
{
    std::vector<int> out;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            out.push_back(p->y[(ZelIntPtr)(16 * my + y) * p->lumaPitch + 16 * mx + x]);
    for (const ZelUint8 *plane : {p->u, p->v})
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                out.push_back(plane[(ZelIntPtr)(8 * my + y) * p->chromaPitch + 8 * mx + x]);
    return out;
}

// The levels the coder left, at their coefficient positions (4x4 blocks).
std::vector<int> MbLevels(const ZelH264EncMbResidual &r)
{
    std::vector<int> out(384);
    for (int q = 0; q < 4; q++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                out[16 * (8 * (q >> 1) + y) + 8 * (q & 1) + x] = r.lumaLevels[64 * q + 8 * y + x];
    for (int c = 0; c < 2; c++)
        for (int b = 0; b < 4; b++)
            for (int k = 0; k < 16; k++)
            {
                int x = 4 * (b & 1) + k % 4, y = 4 * (b >> 1) + k / 4;
                out[256 + 64 * c + 8 * y + x] = k == 0 ? r.chromaDc[c][b] : r.chromaLevels[64 * c + 16 * b + k];
            }
    return out;
}

std::string Line(int predicted, const ZelH264MbRecord &mb, int qx, int qy, const std::vector<int> &pred,
                 const std::vector<int> &levels, const std::vector<int> &base)
{
    // 8x8 transform blocks are a kind of their own for the reader.
    std::string s = std::to_string(predicted + (mb.transform8x8 ? 10 : 0)) + " " + std::to_string(mb.qpY) + " " +
                    std::to_string(mb.qpC) + " " + std::to_string(qx) + " " + std::to_string(qy);
    for (const std::vector<int> *v : {&pred, &levels, &base})
        for (int x : *v)
            s += " " + std::to_string(x);
    return s + "\n";
}

std::string Joined(const std::vector<int> &v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); i++)
        s += (i ? " " : "") + std::to_string(v[i]);
    return s;
}

// Every macroblock of a same-size layer over intra macroblocks of the layer
// below: the prediction is the lower layer's reconstruction, base mode is
// set, and the reconstruction is that plus the levels' residual, at QPs
// from fine to coarse.
TEST(H264EncEnhMb, OverAnIntraMacroblockTheLowerReconstructionIsThePrediction)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncEnhMb.IntraBase"));
    std::string input;
    std::vector<std::vector<int>> want;
    bool any8x8 = false;
    for (ZelUint32 qp : {4u, 20u, 30u, 45u})
    {
        EnhFixture f;
        ASSERT_TRUE(f.Build(32, 32));
        f.coder.fixedQp = qp;
        f.coder.transform8x8Mode = qp == 20 || qp == 45 ? 1 : 0;
        FillPicture(f.lower.texture, 32, [&](int, int, int) { return (int)(rng() % 256); });
        FillPicture(f.upper.sourcePicture, 32, [&](int c, int x, int y) {
            const ZelH264Picture *t = f.lower.texture;
            int v = c == 0 ? t->y[(ZelIntPtr)y * t->lumaPitch + x]
                           : (c == 1 ? t->u : t->v)[(ZelIntPtr)y * t->chromaPitch + x];
            return std::min(255, std::max(0, v + (int)(rng() % 41) - 20));
        });
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            f.lower.macroblocks[a].type = ZEL_H264_MB_INTRA16X16;
            f.upper.macroblocks[a].type = ZEL_H264_MB_INTRA_BASE;
            // Macroblock 3 is background: its static run goes on.
            f.upper.analysis[a].background = a == 3 ? ZEL_H264_BACKGROUND_BITS : 0;
            f.upper.analysis[a].backgroundRun = 7;
        }
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, ZEL_FALSE), 0u);
            const ZelH264MbRecord &mb = f.upper.macroblocks[a];
            EXPECT_EQ(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE], 1);
            EXPECT_EQ(mb.type, ZEL_H264_MB_INTRA_BASE);
            EXPECT_EQ(mb.partitionMode, 5);  // mb_type I_NxN of a P slice, for the record
            EXPECT_EQ(f.upper.analysis[a].backgroundRun, a == 3 ? 7 : 0);
            any8x8 = any8x8 || mb.transform8x8;
            const ZelUint32 mx = a % 2, my = a / 2;
            input += Line(0, mb, 0, 0, MbSamples(f.lower.texture, mx, my), MbLevels(f.coder.residual),
                          std::vector<int>(384, 0));
            want.push_back(MbSamples(f.upper.reconstruction, mx, my));
        }
        if (qp == 4)
        {
            for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
                EXPECT_NE(f.upper.macroblocks[a].codedBlockPattern, 0) << "fine QP codes levels";
        }
    }
    EXPECT_TRUE(any8x8);
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_enh_mb_reference.py", input, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i], Joined(want[i])) << "macroblock " << i;
}

// A layer of twice the size over a lower layer of intra and inter
// macroblocks: each macroblock over an intra one is predicted by upsampling
// its quadrant of the lower reconstruction, the samples of inter and
// missing neighbours constructed first.
TEST(H264EncEnhMb, OverAnIntraMacroblockOfHalfTheSizeTheUpsampledReconstructionIsThePrediction)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncEnhMb.IntraBaseDyadic"));
    std::string input;
    std::vector<std::vector<int>> want;
    for (ZelUint32 qp : {8u, 26u, 44u})
    {
        EnhFixture f;
        ASSERT_TRUE(f.Build(48, 96));
        f.coder.fixedQp = qp;
        f.coder.transform8x8Mode = qp == 26 ? 1 : 0;
        const ZelH264Picture *t = f.lower.texture;
        FillPicture(f.lower.texture, 48, [&](int, int x, int y) { return (int)((x * 7 + y * 3) % 200 + rng() % 40); });
        FillPicture(f.upper.sourcePicture, 96, [&](int, int, int) { return (int)(rng() % 256); });
        const ZelUint32 lw = f.lower.widthInMbs, lh = f.lower.heightInMbs;
        for (ZelUint32 b = 0; b < f.lower.mbCount; b++)
            f.lower.macroblocks[b].type = (ZelUint16)(b == 4 || rng() % 3 ? ZEL_H264_MB_INTRA4X4 : ZEL_H264_MB_INTER);
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            const ZelUint32 mx = a % f.upper.widthInMbs, my = a / f.upper.widthInMbs, bx = mx / 2, by = my / 2;
            if (f.lower.macroblocks[by * lw + bx].type != ZEL_H264_MB_INTRA4X4)
                continue;
            f.upper.macroblocks[a].type = ZEL_H264_MB_INTRA_BASE;
            ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, ZEL_FALSE), 0u);
            const ZelH264MbRecord &mb = f.upper.macroblocks[a];
            std::string line = (mb.transform8x8 ? "12 " : "2 ") + std::to_string(mb.qpY) + " " + std::to_string(mb.qpC) + " " +
                               std::to_string(mx % 2) + " " + std::to_string(my % 2);
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                {
                    const int nx = (int)bx + dx, ny = (int)by + dy;
                    const bool usable = nx >= 0 && ny >= 0 && nx < (int)lw && ny < (int)lh &&
                                        f.lower.macroblocks[ny * (int)lw + nx].type == ZEL_H264_MB_INTRA4X4;
                    line += usable ? " 1" : " 0";
                }
            for (int c = 0; c < 3; c++)
            {
                const int n = c == 0 ? 16 : 8;
                const ZelUint8 *plane = c == 0 ? t->y : c == 1 ? t->u : t->v;
                const ZelInt32 pitch = c == 0 ? t->lumaPitch : t->chromaPitch;
                for (int y = -n; y < 2 * n; y++)
                    for (int x = -n; x < 2 * n; x++)
                        line += " " + std::to_string(plane[(ZelIntPtr)(n * (int)by + y) * pitch + n * (int)bx + x]);
            }
            for (int v : MbLevels(f.coder.residual))
                line += " " + std::to_string(v);
            input += line + "\n";
            want.push_back(MbSamples(f.upper.reconstruction, mx, my));
        }
    }
    ASSERT_FALSE(want.empty());
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_enh_mb_reference.py", input, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i], Joined(want[i])) << "macroblock " << i;
}

// A layer of twice the size over inter macroblocks with a residual: the
// motion derived from below (zero vectors onto a flat reference) is kept,
// so the macroblock stays in base mode; a source that carries the lower
// layer's residual takes residual prediction, and the reconstruction is the
// prediction plus the upsampled lower residual plus the levels' residual.
TEST(H264EncEnhMb, ResidualPredictionAddsTheUpsampledLowerResidual)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncEnhMb.ResidualPrediction"));
    std::string input;
    std::vector<std::vector<int>> want;
    bool any8x8 = false;
    for (ZelUint32 qp : {12u, 28u, 40u})
    {
        EnhFixture f;
        ASSERT_TRUE(f.Build(32, 64));
        f.coder.fixedQp = qp;
        f.coder.transform8x8Mode = qp == 28 ? 1 : 0;
        f.lower.me.accuracy = 0;  // nothing to refine
        ZelH264Picture *ref = f.upper.dpb->refList0[0];
        FillPicture(ref, 64, [](int, int, int) { return 100; });
        FinishReference(ref);
        // The lower residual: smooth within each 4x4 block's reach.
        ZelH264Picture *res = f.lower.residual;
        std::vector<std::vector<int>> lowerRes(3);
        for (int c = 0; c < 3; c++)
        {
            const int n = c == 0 ? 32 : 16;
            ZelInt16 *plane = c == 0 ? res->wideLuma[0] : res->wideChroma[c - 1];
            const ZelInt32 pitch = c == 0 ? res->lumaPitch : res->chromaPitch;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    int v = (int)(rng() % 61) - 30;
                    plane[(ZelIntPtr)y * pitch + x] = (ZelInt16)v;
                    lowerRes[c].push_back(v);
                }
        }
        FillPicture(f.upper.sourcePicture, 64, [&](int c, int x, int y) {
            const int n = c == 0 ? 32 : 16;
            return 100 + lowerRes[c][(size_t)((y / 2) * n + x / 2)] + (int)(rng() % 5) - 2;
        });
        for (ZelUint32 b = 0; b < f.lower.mbCount; b++)
        {
            ZelH264MbRecord &base = f.lower.macroblocks[b];
            base.type = ZEL_H264_MB_INTER;
            base.partitionMode = ZEL_H264_P16X16;
            base.codedBlockPattern = 0x2F;
            std::memset(base.nonZero, 1, sizeof base.nonZero);
            for (int q = 0; q < 4; q++)
                base.refIdxL0[q] = 0;
            std::memset(base.mvL0, 0, sizeof base.mvL0);
        }
        ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_DYADIC, f.lower.macroblocks, f.upper.macroblocks, 0,
                                         f.lower.mbCount, f.lower.widthInMbs),
                  ZEL_H264_OK);
        ZelH264MeSliceSetup(&f.upper, &f.me);
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, ZEL_FALSE), 0u);
            const ZelH264MbRecord &mb = f.upper.macroblocks[a];
            const ZelUint32 mx = a % 4, my = a / 4;
            SCOPED_TRACE("macroblock " + std::to_string(a));
            EXPECT_EQ(mb.residualPrediction, 1);
            EXPECT_EQ(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE], 1);
            EXPECT_NE(mb.type, ZEL_H264_MB_SKIP);
            any8x8 = any8x8 || mb.transform8x8;
            // The co-located lower macroblock's residual.
            std::vector<int> base;
            const ZelUint32 bx = mx / 2, by = my / 2;
            for (int c = 0; c < 3; c++)
            {
                const int n = c == 0 ? 16 : 8, width = c == 0 ? 32 : 16;
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                        base.push_back(lowerRes[c][(size_t)((n * by + y) * width + n * bx + x)]);
            }
            input += Line(1, mb, (int)(mx % 2), (int)(my % 2), std::vector<int>(384, 100),
                          MbLevels(f.coder.residual), base);
            want.push_back(MbSamples(f.upper.reconstruction, mx, my));
        }
    }
    EXPECT_TRUE(any8x8);
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_enh_mb_reference.py", input, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i], Joined(want[i])) << "macroblock " << i;
}

// Over inter macroblocks whose motion fits: a picture equal to its
// reference, with nothing left to code, makes P_Skip macroblocks (no
// residual prediction where the lower residual is all 0); a refreshed
// macroblock is coded intra on its own, out of base mode.
TEST(H264EncEnhMb, RefreshLeavesBaseModeAndNothingToCodeIsPSkip)
{
    for (bool refresh : {false, true})
    {
        SCOPED_TRACE(refresh ? "refresh" : "no refresh");
        EnhFixture f;
        ASSERT_TRUE(f.Build(32, 64));
        f.coder.fixedQp = 26;
        f.lower.me.accuracy = 0;
        ZelH264Picture *ref = f.upper.dpb->refList0[0];
        FillPicture(ref, 64, [](int, int x, int y) { return 60 + (x * 5 + y * 3) % 100; });
        FinishReference(ref);
        FillPicture(f.upper.sourcePicture, 64, [](int, int x, int y) { return 60 + (x * 5 + y * 3) % 100; });
        for (ZelUint32 b = 0; b < f.lower.mbCount; b++)
        {
            ZelH264MbRecord &base = f.lower.macroblocks[b];
            base.type = ZEL_H264_MB_INTER;
            base.partitionMode = ZEL_H264_P16X16;
            base.codedBlockPattern = 1;
            for (int q = 0; q < 4; q++)
                base.refIdxL0[q] = 0;
        }
        ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_DYADIC, f.lower.macroblocks, f.upper.macroblocks, 0,
                                         f.lower.mbCount, f.lower.widthInMbs),
                  ZEL_H264_OK);
        ZelH264MeSliceSetup(&f.upper, &f.me);
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            SCOPED_TRACE("macroblock " + std::to_string(a));
            const bool refreshed = refresh && a % 5 == 0;
            ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, refreshed ? ZEL_TRUE : ZEL_FALSE), 0u);
            const ZelH264MbRecord &mb = f.upper.macroblocks[a];
            EXPECT_EQ(mb.residualPrediction, 0);
            if (refreshed)
            {
                EXPECT_LT(mb.type, ZEL_H264_MB_INTRA_BASE);
                EXPECT_EQ(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE], 0);
            }
            else if (!refresh)
            {
                EXPECT_EQ(mb.type, ZEL_H264_MB_SKIP);
                EXPECT_EQ(mb.codedBlockPattern, 0);
                EXPECT_EQ(MbSamples(f.upper.reconstruction, a % 4, a / 4), MbSamples(ref, a % 4, a / 4));
            }
        }
    }
}

// A whole enhancement picture of twice the size over a lower layer of
// intra and inter macroblocks, coded with and without the 8x8 transform and
// written by the CABAC writer as an EP slice with every adaptive flag: the
// independent reader parses it to its stop bit, and each macroblock's base
// mode, residual prediction and pattern are what the coder decided.
TEST(H264EncEnhMb, CodedPictureParsesWithTheCabacReader)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncEnhMb.Picture"));
    std::string input;
    std::vector<std::vector<std::string>> want;
    std::vector<ZelUint32> stops;
    for (ZelUint32 t8 : {0u, 1u, 3u})
    {
        EnhFixture f;
        ASSERT_TRUE(f.Build(32, 64));
        f.coder.fixedQp = 22 + 6 * t8;
        f.coder.transform8x8Mode = t8;
        f.lower.me.accuracy = 2;
        ZelH264Picture *ref = f.upper.dpb->refList0[0];
        FillPicture(ref, 64, [&](int, int x, int y) { return 40 + (x * 3 + y * 5) % 150 + (int)(rng() % 9); });
        FinishReference(ref);
        FillPicture(f.upper.sourcePicture, 64,
                    [&](int, int x, int y) { return 42 + ((x + 1) * 3 + y * 5) % 150 + (int)(rng() % 25); });
        FillPicture(f.lower.texture, 32, [&](int, int, int) { return (int)(rng() % 256); });
        ZelH264Picture *res = f.lower.residual;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++)
                res->wideLuma[0][(ZelIntPtr)y * res->lumaPitch + x] = (ZelInt16)((int)(rng() % 21) - 10);
        for (ZelUint32 b = 0; b < f.lower.mbCount; b++)
        {
            ZelH264MbRecord &base = f.lower.macroblocks[b];
            const bool intra = rng() % 4 == 0;
            base.type = (ZelUint16)(intra ? ZEL_H264_MB_INTRA16X16 : ZEL_H264_MB_INTER);
            base.partitionMode = (ZelUint8)(rng() % 4);
            base.codedBlockPattern = (ZelUint8)(rng() % 48);
            for (int q = 0; q < 4; q++)
                base.refIdxL0[q] = intra ? -1 : 0;
            for (auto &v : base.mvL0)
                v = intra ? ZelH264Mv{0, 0} : ZelH264Mv{(ZelInt16)((int)(rng() % 9) - 4), (ZelInt16)((int)(rng() % 9) - 4)};
        }
        ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_DYADIC, f.lower.macroblocks, f.upper.macroblocks, 0,
                                         f.lower.mbCount, f.lower.widthInMbs),
                  ZEL_H264_OK);
        ZelH264MeSliceSetup(&f.upper, &f.me);

        std::vector<ZelUint8> bytes(64 * 1024, 0);
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, bytes.data(), (ZelUint32)bytes.size());
        auto slice = std::make_unique<ZelH264EncCabacSlice>();
        std::memset(slice.get(), 0, sizeof *slice);
        std::vector<ZelH264EncCabacMbState> states(f.upper.mbCount);
        slice->writer = &writer;
        slice->sliceType = ZEL_H264_SLICE_P;
        slice->transform8x8Mode = t8 != 0;
        slice->widthInMbs = f.upper.widthInMbs;
        slice->mbs = states.data();
        slice->scalable = ZEL_TRUE;
        slice->adaptiveBaseMode = slice->adaptiveMotionPrediction = slice->adaptiveResidualPrediction = ZEL_TRUE;
        slice->scanIdxEnd = 15;
        ZelH264EncStartSliceCabac(slice.get(), f.coder.fixedQp, 0);
        std::string kinds;
        std::vector<std::string> expected;
        for (ZelUint32 a = 0; a < f.upper.mbCount; a++)
        {
            kinds += f.upper.macroblocks[a].type == ZEL_H264_MB_INTRA_BASE ? 'i' : 'p';
            ASSERT_EQ(ZelH264EncCodeEnhMb(&f.coder, a, ZEL_FALSE), 0u);
            ZelH264EncWriteMbCabac(slice.get(), f.upper.macroblocks, a, f.upper.availability[a] & 0x0Fu,
                                   &f.coder.coefficients, nullptr);
            ZelH264CabacEncodeTerminate(&slice->engine, &writer, a + 1 == f.upper.mbCount);
            const ZelH264MbRecord &mb = f.upper.macroblocks[a];
            if (mb.type == ZEL_H264_MB_SKIP)
                expected.push_back("skip");
            else
                expected.push_back("bm=" + std::to_string(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE]) + " rp=" +
                                   std::to_string(mb.residualPrediction) + " cbp=" +
                                   std::to_string(mb.codedBlockPattern));
        }
        ASSERT_FALSE(ZelH264BitWriterOverflowed(&writer));
        bytes.resize(writer.byteIndex);
        stops.push_back((ZelUint32)bytes.size() * 8 - (ZelUint32)__builtin_ctz(bytes.back()));
        input += "slice P " + std::to_string(f.upper.widthInMbs) + " " + std::to_string(f.upper.mbCount) + " " +
                 std::to_string(f.coder.fixedQp) + " 0 " + std::to_string(t8 != 0) + " 0 1 1 0 1 0 1 0 0 15 " + kinds +
                 "\n";
        for (ZelUint8 b : bytes)
        {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            input += hex;
        }
        input += "\n";
        want.push_back(expected);
    }
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_cabac_scalable_reference.py", input, &ok);
    ASSERT_TRUE(ok);
    size_t at = 0;
    for (size_t i = 0; i < want.size(); i++)
    {
        for (size_t a = 0; a < want[i].size(); a++, at++)
        {
            ASSERT_LT(at, lines.size());
            // The reader's words in order; only those the coder decided.
            std::string got;
            if (lines[at] == "skip")
                got = "skip";
            else
            {
                std::istringstream words(lines[at]);
                for (std::string w; words >> w;)
                    if (w.rfind("bm=", 0) == 0 || w.rfind("rp=", 0) == 0 || w.rfind("cbp=", 0) == 0)
                        got += (got.empty() ? "" : " ") + w;
            }
            EXPECT_EQ(got, want[i][a]) << "picture " << i << " macroblock " << a << ": " << lines[at].substr(0, 80);
        }
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at], "end " + std::to_string(stops[i])) << "picture " << i;
        at++;
    }
}

}  // namespace
