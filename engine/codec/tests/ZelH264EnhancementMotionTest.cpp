#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZelH264EnhancementMotion.h"
#include "ZelH264MotionDecision.h"
#include "ZelH264MotionSearchTestSupport.h"

using namespace zelme;

namespace {

const ZelUint8 kBg = ZEL_H264_BACKGROUND_BITS;

TEST(ZelH264EnhancementMotionTest, BackgroundFilterFollowsTheNeighbours)
{
    GuardPageAllocator guard;
    struct Case
    {
        const char *name;
        ZelUint32 width, height;  // macroblocks
        std::vector<ZelUint8> before, after;
        ZelUint32 first = 0;  // the pass's macroblocks: first to the last
    } cases[] = {
        // A row of background between moving rows above and below loses it.
        {"row between moving rows", 3, 3, {0, 0, 0, kBg, kBg, kBg, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A corner whose two neighbours are background becomes background,
        // and the pass reads flags it has just set.
        {"corners fill in", 2, 2, {0, kBg, kBg, 0}, {kBg, kBg, kBg, kBg}},
        // Bit 3 stays when the others go.
        {"kept bit", 3, 3, {0, 0, 0, 0, kBg | 8, 0, 0, 0, 0}, {0, 0, 0, 0, 8, 0, 0, 0, 0}},
        // Along a row the left neighbour is read as the pass left it: one
        // just filled keeps its right neighbour, which fills the next...
        {"filled left neighbour", 4, 1, {kBg, 0, kBg, 0}, {kBg, kBg, kBg, kBg}},
        // ...and one just cleared keeps the next from filling.
        {"cleared left neighbour", 5, 1, {0, 0, kBg, 0, kBg}, {0, 0, 0, 0, kBg}},
        // A pass starting inside a row reads its first left neighbour as it is.
        {"pass from inside a row", 5, 1, {kBg, kBg, 0, kBg, 0}, {kBg, kBg, kBg, kBg, kBg}, 2},
        {"pass from inside a row, before it untouched", 5, 1, {0, kBg, 0, kBg, 0}, {0, kBg, kBg, kBg, kBg}, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264EncLayer layer{};
        layer.width = 16 * c.width;
        layer.height = 16 * c.height;
        layer.numRefFrames = 1;
        ASSERT_NE(ZelH264EncLayerConstruct(&layer, 16, guard.Get()), nullptr);
        for (ZelUint32 i = 0; i < layer.mbCount; i++)
            layer.analysis[i].background = c.before[i];
        const ZelUint32 first[1] = {c.first}, last[1] = {layer.mbCount - 1};
        ZelH264EncUpdateBackgroundMap(&layer, 0, first, last);
        for (ZelUint32 i = 0; i < layer.mbCount; i++)
            EXPECT_EQ(layer.analysis[i].background, c.after[i]) << i;
        ZelH264EncLayerDestruct(&layer);
    }
    EXPECT_EQ(guard.Outstanding(), 0);
}

// A 2:1 pair: the lower macroblock stays background only when all four
// above it are; on a structure-start picture the run counters move along.
TEST(ZelH264EnhancementMotionTest, SpatialPairKeepsBackgroundOnlyWhenAllFourAre)
{
    GuardPageAllocator guard;
    struct Case
    {
        ZelUint8 upper[4];
        ZelUint8 lower;
        ZelInt32 upperRun, lowerRun;
    } cases[] = {
        {{kBg | 8, kBg, kBg, kBg}, kBg | 8, 3, -2},
        {{kBg, kBg, 0 | 8, kBg}, 0, 0, 0},
    };
    for (const Case &c : cases)
    {
        ZelH264EncLayer lower{}, upper{};
        lower.upperLayer = &upper;
        upper.lowerLayer = &lower;
        lower.width = lower.height = 16;
        upper.width = upper.height = 32;
        lower.numRefFrames = upper.numRefFrames = 1;
        ASSERT_NE(ZelH264EncLayerConstruct(&lower, 16, guard.Get()), nullptr);
        ASSERT_NE(ZelH264EncLayerConstruct(&upper, 16, guard.Get()), nullptr);
        upper.reconstruction = upper.dpb->pictures[0];
        upper.reconstruction->structureCode = 0;
        for (int i = 0; i < 4; i++)
        {
            upper.analysis[i].background = c.upper[i];
            upper.analysis[i].backgroundRun = 2;
        }
        lower.analysis[0].background = kBg;
        lower.analysis[0].backgroundRun = -2;
        // The upper layer's own pass is empty: only the propagation runs.
        const ZelUint32 first[2] = {0, 1}, last[2] = {0, 0};
        ZelH264EncUpdateBackgroundMap(&upper, 1, first, last);
        EXPECT_EQ(lower.analysis[0].background, c.lower);
        EXPECT_EQ(lower.analysis[0].backgroundRun, c.lowerRun == -2 ? 3 : 0);
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(upper.analysis[i].backgroundRun, c.upperRun) << i;
            if (c.lower == 0)
            {
                EXPECT_EQ(upper.analysis[i].background & kBg, 0) << i;
            }
        }
        ZelH264EncLayerDestruct(&upper);
        ZelH264EncLayerDestruct(&lower);
    }
    EXPECT_EQ(guard.Outstanding(), 0);
}

TEST(ZelH264EnhancementMotionTest, TemporalCandidateNeedsAWholeSampleMove)
{
    GuardPageAllocator guard;
    TestLayer fixture(guard.Get(), 64, 64);
    ASSERT_TRUE(fixture.ok);
    const std::vector<ZelUint8> texture = Texture(64, 64, 0.3);
    FillLuma(fixture.Reference(), texture);
    FinishReference(fixture.Reference());
    // The source is the reference one sample to the left.
    std::vector<ZelUint8> moved(64 * 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            moved[y * 64 + x] = texture[y * 64 + (x > 0 ? x - 1 : 0)];
    FillLuma(fixture.layer.sourcePicture, moved);
    struct Case
    {
        ZelH264Mv stored;
        ZelUint8 background;
        bool candidate;
    } cases[] = {{{3, 2}, 0, false}, {{-1, 0}, 0, true}, {{-4, 0}, 0, true}, {{-4, 0}, kBg, false}};
    ZelH264MeContext context{};
    ZelH264MeInstall(&context, 1);
    for (const Case &c : cases)
    {
        ZelH264MbRecord *mb = fixture.Mb(1, 1);
        ZelH264EncMbInfo &info = fixture.layer.analysis[5];
        mb->mvL0[0] = c.stored;
        mb->partitionMode = 3;
        info.zeroCost = 5000;
        info.background = c.background;
        ZelH264EncFindTemporalCandidates(&fixture.layer, &context, 5, 5);
        EXPECT_EQ(info.temporalVector != nullptr, c.candidate) << c.stored.x;
        EXPECT_EQ(info.temporalCost, c.candidate ? 0u : 5000u) << c.stored.x;
        EXPECT_EQ(mb->partitionMode, c.background ? 3 : 0);
    }
}

TEST(ZelH264EnhancementMotionTest, BoundaryBitsNeedTenQuarterSamples)
{
    struct Case
    {
        ZelH264Mv leftVector;
        ZelUint8 leftBits;
        ZelUint8 expected;
    } cases[] = {
        {{6, 3}, 0, 0},
        {{6, 4}, 0, ZEL_H264_BOUNDARY_LEFT_UPPER},
        {{-6, -4}, 0, ZEL_H264_BOUNDARY_LEFT_UPPER},
        // The left neighbour's own right-side bits are taken, shifted down.
        {{0, 0}, ZEL_H264_BOUNDARY_RIGHT_LOWER, ZEL_H264_BOUNDARY_LEFT_LOWER},
    };
    for (const Case &c : cases)
    {
        ZelH264MbRecord records[2]{};
        ZelH264EncMbInfo infos[2]{};
        for (auto &v : records[0].mvL0)
            v = c.leftVector;
        infos[0].boundary = c.leftBits;
        EXPECT_EQ(ZelH264EncMotionBoundaries(&records[1], 10, &infos[1], 2, 0x08), c.expected) << c.leftVector.x;
    }
    // Below: the lower neighbour's first row against the last one.
    ZelH264MbRecord column[2]{};
    ZelH264EncMbInfo infos[2]{};
    column[1].mvL0[1] = {0, 10};  // block (0, 1) of the lower macroblock: not facing
    EXPECT_EQ(ZelH264EncMotionBoundaries(&column[0], 10, &infos[0], 1, 0x20), 0);
    column[1].mvL0[4] = {0, 10};  // block (0, 2)
    EXPECT_EQ(ZelH264EncMotionBoundaries(&column[0], 10, &infos[0], 1, 0x20), ZEL_H264_BOUNDARY_LOWER_RIGHT);
}

// A 64x64 spatial enhancement over a 32x32 layer: the source is the
// reference moved two samples left (the true motion is (8, 0)).
struct MovedPair
{
    GuardPageAllocator guard;
    ZelH264EncLayer lower{}, upper{};
    std::vector<ZelUint8> texture = Texture(64, 64, 0.2), moved = std::vector<ZelUint8>(64 * 64);
    bool ok = false;

    MovedPair()
    {
        lower.upperLayer = &upper;
        upper.lowerLayer = &lower;
        lower.width = lower.height = 32;
        upper.width = upper.height = 64;
        lower.numRefFrames = upper.numRefFrames = 1;
        if (ZelH264EncLayerConstruct(&lower, 16, guard.Get()) == nullptr ||
            ZelH264EncLayerConstruct(&upper, 16, guard.Get()) == nullptr || !ZelH264EncLayerCreateSource(&upper))
            return;
        ZelH264EncInitSourceOffsets(64, 64, upper.macroblocks, upper.sourcePicture->lumaPitch,
                                    upper.sourcePicture->chromaPitch);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                moved[y * 64 + x] = texture[y * 64 + std::min(x + 2, 63)];
        FillLuma(upper.dpb->pictures[0], texture);
        FinishReference(upper.dpb->pictures[0]);
        FillLuma(upper.sourcePicture, moved);
        upper.dpb->refList0[0] = upper.dpb->pictures[0];
        upper.dpb->refList0Size = 1;
        ok = true;
    }
    ~MovedPair()
    {
        ZelH264EncLayerDestruct(&upper);
        ZelH264EncLayerDestruct(&lower);
        EXPECT_EQ(guard.Outstanding(), 0);
    }
};

// The band of a spatial enhancement walks macroblocks of the layer below and
// costs the 2x2 above each at their derived (clamped) vectors.
TEST(ZelH264EnhancementMotionTest, InheritedCostsCoverTheBandAbove)
{
    MovedPair pair;
    ASSERT_TRUE(pair.ok);
    ZelH264EncLayer &lower = pair.lower, &upper = pair.upper;
    for (ZelUint32 i = 0; i < upper.mbCount; i++)
    {
        upper.analysis[i].inheritedTotal = 12345;
        upper.macroblocks[i].partitionMode = i % 2 ? 3 : 0;
        upper.macroblocks[i].subPartitionMode[1] = 3;
        upper.macroblocks[i].subPartitionMode[2] = 1;
        upper.macroblocks[i].refIdxL0[0] = upper.macroblocks[i].refIdxL0[1] = 0;
        upper.macroblocks[i].refIdxL0[2] = upper.macroblocks[i].refIdxL0[3] = 0;
        for (auto &v : upper.macroblocks[i].mvL0)
            v = {8, 0};
    }
    // A derived vector far outside is clamped before it is costed.
    upper.macroblocks[4].mvL0[0] = {-4000, 0};
    ZelH264MeContext context{};
    ZelH264MeInstall(&context, 1);
    EXPECT_EQ(ZelH264EncInheritedCosts(&upper, &context, lower.widthInMbs, 0, 0), 0u);
    for (ZelUint32 i : {0u, 1u, 5u})
    {
        EXPECT_EQ(upper.analysis[i].inheritedTotal, 0u) << i;
        ZelUint32 sum = 0;
        for (ZelUint32 c : upper.analysis[i].inheritedCosts)
            sum += c;
        EXPECT_EQ(sum, upper.analysis[i].inheritedTotal) << i;
    }
    EXPECT_GT(upper.analysis[4].inheritedTotal, 0u);
    EXPECT_EQ(context.vectors[ZEL_H264_SHAPE_16X16][0].x, -72);
    EXPECT_EQ(upper.analysis[2].inheritedTotal, 12345u);  // outside the band
    EXPECT_EQ(upper.analysis[8].inheritedTotal, 12345u);
}

ZelUint32 g_refineStart;

ZelUint32 RecordingRefine(ZelH264MeContext *context, ZelH264Mv *vector, ZelUint32 cost, ZelUint32 shape,
                          ZelUint32 lambda)
{
    g_refineStart += cost;
    return ZelH264MeQuarterRefine(context, vector, cost, shape, lambda);
}

// The refinement of inherited motion with the assisted rate-control methods
// starts from the costs the cost pass left in the analysis record; with the
// other methods it measures them itself. A 16x8 macroblock: its upper half
// inherits the true motion (two samples right), its lower half (0, 0).
TEST(ZelH264EnhancementMotionTest, RefinementStartsFromTheInheritedCosts)
{
    MovedPair pair;
    ASSERT_TRUE(pair.ok);
    ZelH264EncLayer &lower = pair.lower, &upper = pair.upper;
    // The lower half's cost at (0, 0), and the whole macroblock's, measured
    // here on the pictures' samples.
    auto sadAtZero = [&](int top, int rows) {
        ZelUint32 sum = 0;
        for (int y = top; y < top + rows; y++)
            for (int x = 16; x < 32; x++)
                sum += (ZelUint32)std::abs(pair.moved[y * 64 + x] - pair.texture[y * 64 + x]);
        return sum;
    };
    const ZelUint32 lowerHalf = sadAtZero(24, 8), whole = sadAtZero(16, 16);
    ASSERT_GT(lowerHalf, 0u);

    const ZelUint32 index = 1 * 4 + 1;
    ZelH264MbRecord *mb = &upper.macroblocks[index];
    ZelH264EncMbInfo *info = &upper.analysis[index];
    auto derive = [&](ZelUint8 type) {
        mb->partitionMode = type;
        mb->type = ZEL_H264_MB_INTER_INHERITED;
        std::memset(mb->refIdxL0, 0, sizeof mb->refIdxL0);
        for (ZelUint32 b = 0; b < 16; b++)
            mb->mvL0[b] = b < 8 && type == 1 ? ZelH264Mv{8, 0} : ZelH264Mv{0, 0};
    };
    struct Case
    {
        ZelUint8 type, background;
        ZelUint32 method, accuracy;
        ZelUint32 measured;  // what the decision's cost is without the record
    } cases[] = {
        {1, 0, 1, 0, lowerHalf}, {1, 0, 2, 0, lowerHalf}, {1, 0, 3, 2, lowerHalf},
        {1, 0, 1, 2, lowerHalf}, {0, kBg, 2, 0, whole},   {0, kBg, 1, 0, whole},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " method " + std::to_string(c.method) + " accuracy " +
                     std::to_string(c.accuracy) + " background " + std::to_string(c.background));
        upper.rateControlMethod = c.method;
        lower.me.accuracy = c.accuracy;
        ZelH264MeContext context{};
        ZelH264MeSliceSetup(&upper, &context);
        context.ops.quarterRefine = RecordingRefine;
        derive(c.type);
        info->background = c.background;
        // The cost pass over this layer's own macroblocks: each partition at
        // its derived vector, indexed quadrant x 4 + block.
        EXPECT_EQ(ZelH264EncInheritedCosts(&upper, &context, 0, index, index), index);
        const ZelUint32 second = c.type == 1 ? lowerHalf : 0;
        const ZelUint32 first = c.type == 1 ? 0 : whole;
        EXPECT_EQ(info->inheritedCosts[0], first);
        EXPECT_EQ(info->inheritedCosts[8], second);
        EXPECT_EQ(info->inheritedTotal, first + second);
        // Marked costs show where the decision reads them from.
        info->inheritedCosts[0] += 1000;
        if (c.type == 1)
            info->inheritedCosts[8] += 1000;
        const ZelUint32 marked = info->inheritedCosts[0] + (c.type == 1 ? info->inheritedCosts[8] : 0);
        const bool fromRecord = c.method == 2 || c.method == 3;
        g_refineStart = 0;
        ZelH264MbContext work;
        std::memset(&work, 0, sizeof work);
        ZelUint32 cost = 0;
        EXPECT_EQ(ZelH264EncDecideEnhMacroblock(&context, &upper, &work, mb, info, 4, upper.availability[index], &cost),
                  0u);
        if (c.accuracy != 0 && !c.background)
        {
            // The refinement starts from them.
            EXPECT_EQ(g_refineStart, fromRecord ? marked : c.measured);
            EXPECT_LE(cost, g_refineStart);
        }
        else
        {
            EXPECT_EQ(g_refineStart, 0u);
            EXPECT_EQ(cost, fromRecord ? marked : c.measured);
            EXPECT_EQ(mb->mvL0[0].x, c.type == 1 ? 8 : 0);
        }
    }
}

int g_integerSearches;

ZelUint32 CountingSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                         ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32 lowX, ZelInt32 highX,
                         ZelInt32 lowY, ZelInt32 highY)
{
    g_integerSearches++;
    return ZelH264MePatternSearch(context, predicted, out, shape, lambda, start, startCost, lowX, highX, lowY, highY);
}

// An enhancement macroblock whose derived motion disagrees with its left
// neighbour: 16x16 motion is searched again as quadrants, 16x8 motion is only
// refined partition by partition.
TEST(ZelH264EnhancementMotionTest, OnlyWholeMacroblockMotionIsSearchedAgainAsQuadrants)
{
    GuardPageAllocator guard;
    ZelH264EncLayer lower{}, upper{};
    lower.upperLayer = &upper;
    upper.lowerLayer = &lower;
    lower.width = 32;
    lower.height = 32;
    upper.width = 64;
    upper.height = 64;
    lower.numRefFrames = upper.numRefFrames = 1;
    ASSERT_NE(ZelH264EncLayerConstruct(&lower, 16, guard.Get()), nullptr);
    ASSERT_NE(ZelH264EncLayerConstruct(&upper, 16, guard.Get()), nullptr);
    ASSERT_TRUE(ZelH264EncLayerCreateSource(&upper));
    ZelH264EncInitSourceOffsets(64, 64, upper.macroblocks, upper.sourcePicture->lumaPitch,
                                upper.sourcePicture->chromaPitch);
    const std::vector<ZelUint8> texture = Texture(64, 64, 0.9);
    FillLuma(upper.dpb->pictures[0], texture);
    FinishReference(upper.dpb->pictures[0]);
    FillLuma(upper.sourcePicture, texture);
    upper.dpb->refList0[0] = upper.dpb->pictures[0];
    upper.dpb->refList0Size = 1;
    upper.me.optD = 1;
    upper.me.method = 1;
    upper.me.rangeX = upper.me.rangeY = 4;
    lower.me.accuracy = 2;
    for (ZelUint32 i = 0; i < lower.mbCount; i++)
        lower.macroblocks[i].type = ZEL_H264_MB_INTER;
    struct Case
    {
        ZelUint8 derivedType;
        int searches;
    } cases[] = {{0, 4}, {9, 4}, {1, 0}};
    for (const Case &c : cases)
    {
        ZelH264MeContext context{};
        context.rangeX = 1;
        ZelH264MeSliceSetup(&upper, &context);
        context.ops.integerSearch = CountingSearch;
        g_integerSearches = 0;
        ZelH264MbContext work;
        std::memset(&work, 0, sizeof work);
        ZelH264MbRecord *mb = &upper.macroblocks[1 * 4 + 1];
        for (auto &v : mb[-1].mvL0)
            v = {16, 0};  // the left neighbour moves; this one does not
        std::memset(mb->mvL0, 0, sizeof mb->mvL0);
        mb->partitionMode = c.derivedType;
        mb->type = ZEL_H264_MB_INTER_INHERITED;
        ZelH264EncMbInfo *info = &upper.analysis[1 * 4 + 1];
        ZelUint32 cost = 0;
        EXPECT_EQ(ZelH264EncDecideEnhMacroblock(&context, &upper, &work, mb, info, 2, upper.availability[5], &cost), 0u);
        EXPECT_EQ(g_integerSearches, c.searches) << (int)c.derivedType;
        // Boundary bits are measured for whole-macroblock motion only.
        EXPECT_EQ(info->boundary, c.derivedType == 1 ? 0 : ZEL_H264_BOUNDARY_LEFT_UPPER) << (int)c.derivedType;
        // The source equals the reference: the searches stay at (0, 0) and
        // the quadrants merge back into one motion.
        EXPECT_EQ(mb->partitionMode, c.derivedType == 1 ? 1 : 0);
        EXPECT_EQ(mb->mvL0[0].x, 0);
        if (c.derivedType == 0)
        {
            EXPECT_EQ(mb->motionUnchanged, 1);
        }
    }
    ZelH264EncLayerDestruct(&upper);
    ZelH264EncLayerDestruct(&lower);
    EXPECT_EQ(guard.Outstanding(), 0);
}

}  // namespace

namespace {

// A partition whose derived vector reaches past the samples the layer keeps
// around its pictures is predicted from the clamped vector; a decoder, in
// base mode, would take the derived one. Whatever the partitioning, such
// motion is coded (against the derived vector), so that base mode is left
// only to macroblocks whose motion is exactly the derived one. A macroblock
// in the right column of a 64x64 enhancement; a jump of the picture (frames
// skipped before it) gives such vectors.
TEST(ZelH264EnhancementMotionTest, MotionClampedFromTheDerivedIsNeverLeftToBaseMode)
{
    MovedPair pair;
    ASSERT_TRUE(pair.ok);
    ZelH264EncLayer &lower = pair.lower, &upper = pair.upper;
    upper.rateControlMethod = 1;
    lower.me.accuracy = 0;
    const ZelUint32 index = 1 * 4 + 3;
    ZelH264MbRecord *mb = &upper.macroblocks[index];
    ZelH264EncMbInfo *info = &upper.analysis[index];
    const ZelH264Mv far = {400, 0}, near = {8, 0}, still = {0, 0};
    struct Case
    {
        const char *name;
        ZelUint8 type;
        ZelH264Mv quadrants[4];  // the derived vector of each 8x8 quadrant
        bool baseMode;
    } cases[] = {
        {"16x16 inside", 0, {near, near, near, near}, true},
        {"16x16 past the right edge", 0, {far, far, far, far}, false},
        {"16x8 inside", 1, {near, near, still, still}, true},
        {"16x8, the upper half past the right edge", 1, {far, far, still, still}, false},
        {"8x16, the right half past the right edge", 2, {still, far, still, far}, false},
        {"8x8, one quadrant past the right edge", 3, {near, still, far, near}, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext context{};
        ZelH264MeSliceSetup(&upper, &context);
        mb->type = ZEL_H264_MB_INTER_INHERITED;
        mb->partitionMode = c.type;
        std::memset(mb->subPartitionMode, 0, sizeof mb->subPartitionMode);
        std::memset(mb->refIdxL0, 0, sizeof mb->refIdxL0);
        std::memset(mb->motionPredictionFlag, 1, sizeof mb->motionPredictionFlag);
        ZelH264Mv derived[16];
        for (ZelUint32 y = 0; y < 4; y++)
            for (ZelUint32 x = 0; x < 4; x++)
                derived[ZelH264ZScanOfRaster[4 * y + x]] = c.quadrants[2 * (y / 2) + x / 2];
        std::memcpy(mb->mvL0, derived, sizeof derived);
        info->background = 0;
        ZelH264MbContext work;
        std::memset(&work, 0, sizeof work);
        ZelUint32 cost = 0;
        EXPECT_EQ(ZelH264EncDecideEnhMacroblock(&context, &upper, &work, mb, info, 4, upper.availability[index], &cost),
                  0u);
        EXPECT_EQ(mb->motionUnchanged != 0, c.baseMode);
        // The vectors predicted with stay within the kept samples.
        const ZelH264Range &rx = upper.mvColumnRange[3];
        for (ZelUint32 b = 0; b < 16; b++)
            EXPECT_LE(mb->mvL0[b].x, rx.maximum) << "block " << b;
        // Coded motion reaches a decoder as the derived vector plus the
        // difference: the vector predicted with.
        ZelH264EncWriteMotion(upper.mvColumnRange, upper.mvRowRange, &work, mb, &context, upper.widthInMbs, ZEL_TRUE);
        for (ZelUint32 b = 0; b < 16; b++)
        {
            const ZelH264Mv decoded = mb->motionUnchanged
                                          ? derived[b]
                                          : ZelH264Mv{(ZelInt16)(derived[b].x + mb->mvdL0[b].x),
                                                      (ZelInt16)(derived[b].y + mb->mvdL0[b].y)};
            EXPECT_TRUE(ZelH264MvEqual(decoded, mb->mvL0[b]))
                << "block " << b << ": a decoder takes " << decoded.x << "," << decoded.y << ", the encoder predicted with "
                << mb->mvL0[b].x << "," << mb->mvL0[b].y;
        }
    }
}

}  // namespace
