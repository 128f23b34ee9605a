#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "ZelBlockKernels.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264MotionDecision.h"
#include "ZelH264MotionSearchTestSupport.h"

using namespace zelme;

namespace {

std::set<ZelUint32> g_searchedShapes;
ZelH264MeIntegerSearchFunc g_realSearch;

ZelUint32 RecordingSearch(ZelH264MeContext *context, ZelH264Mv predicted, ZelH264Mv *out, ZelUint32 shape,
                          ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost, ZelInt32 lowX, ZelInt32 highX,
                          ZelInt32 lowY, ZelInt32 highY)
{
    g_searchedShapes.insert(shape);
    return g_realSearch(context, predicted, out, shape, lambda, start, startCost, lowX, highX, lowY, highY);
}

// A 176x144 layer whose reference is a texture and whose source is that
// texture moved by a whole-sample vector; one macroblock is decided at a
// time with its neighbour windows filled by the test.
class PDecisionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.ok);
        reference_ = Texture(176, 144, 0.7);
        FillLuma(fixture_.Reference(), reference_);
        FillChroma(fixture_.Reference(), 40);
        FinishReference(fixture_.Reference());
        Move(0, 0);
        FillChroma(fixture_.layer.sourcePicture, 40);
        ZelH264EncLayer &layer = fixture_.layer;
        layer.me.method = 1;
        layer.me.accuracy = 2;
        layer.me.rangeX = layer.me.rangeY = 12;
        me_.rangeX = 1;  // as after an earlier slice: the sub-sample steps run
        ZelH264MeSliceSetup(&layer, &me_);
        g_realSearch = me_.ops.integerSearch;
        me_.ops.integerSearch = RecordingSearch;
        g_searchedShapes.clear();
        std::memset(&work_, 0, sizeof work_);
        for (auto &r : work_.referenceWindow[0])
            r = ZEL_H264_REF_UNAVAILABLE;
    }
    // The source is the reference moved by (dx, dy) samples.
    void Move(int dx, int dy)
    {
        std::vector<ZelUint8> moved(176 * 144);
        for (int y = 0; y < 144; y++)
            for (int x = 0; x < 176; x++)
                moved[y * 176 + x] = reference_[std::min(std::max(y + dy, 0), 143) * 176 + std::min(std::max(x + dx, 0), 175)];
        FillLuma(fixture_.layer.sourcePicture, moved);
    }
    ZelUint32 Decide(ZelUint32 column, ZelUint32 row, ZelUint32 qp, ZelUint32 availability = 0)
    {
        ZelH264MbRecord *mb = fixture_.Mb(column, row);
        mb->qpY = (ZelUint8)qp;
        work_.mbX = column;
        work_.mbY = row;
        ZelUint32 cost = 0;
        const ZelUint32 index = row * fixture_.layer.widthInMbs + column;
        EXPECT_EQ(ZelH264EncDecidePMacroblock(&me_, &fixture_.layer, &work_, mb, &fixture_.layer.analysis[index],
                                              ZelH264EncLambdaTable[qp], availability, &cost),
                  0u);
        return cost;
    }
    GuardPageAllocator guard_;
    TestLayer fixture_{guard_.Get(), 176, 144};
    std::vector<ZelUint8> reference_;
    ZelH264MeContext me_{};
    ZelH264MbContext work_;
};

TEST_F(PDecisionTest, BackgroundMacroblockSkipsOrKeepsTheZeroVector)
{
    struct Case
    {
        ZelH264Mv neighbours;  // A, B and C, so the P_Skip vector
        ZelUint32 availability;
        ZelUint8 optB;
        ZelUint32 type;
        bool searched;
    } cases[] = {
        {{0, 0}, 0, 0, ZEL_H264_PSKIP, false},
        {{4, 0}, ZEL_H264_NEIGHBOUR_A | ZEL_H264_NEIGHBOUR_B | ZEL_H264_NEIGHBOUR_C, 0, ZEL_H264_P16X16, false},
        {{4, 0}, ZEL_H264_NEIGHBOUR_A | ZEL_H264_NEIGHBOUR_B | ZEL_H264_NEIGHBOUR_C, 1, ZEL_H264_P16X16, true},
    };
    for (const Case &c : cases)
    {
        SetUp();
        for (auto &v : work_.vectorWindow[0])
            v = c.neighbours;
        for (auto &r : work_.referenceWindow[0])
            r = 0;
        fixture_.layer.me.optB = c.optB;
        ZelH264EncMbInfo &info = fixture_.layer.analysis[5 * 11 + 5];
        info.background = ZEL_H264_BACKGROUND_BITS;
        info.zeroCost = 14;  // below 16, the threshold at QP 12
        ZelUint32 cost = Decide(5, 5, 12, c.availability);
        const ZelH264MbRecord *mb = fixture_.Mb(5, 5);
        EXPECT_EQ(mb->partitionMode, c.type) << c.neighbours.x;
        EXPECT_EQ(!g_searchedShapes.empty(), c.searched) << c.neighbours.x;
        if (!c.searched)
        {
            // The zero vector, charged its bits against (4, 0) when not skipped.
            EXPECT_EQ(cost, c.type == ZEL_H264_PSKIP ? 14u : 14u + ZelH264MvBits(-4) + ZelH264MvBits(0));
            EXPECT_EQ(me_.vectors[ZEL_H264_SHAPE_16X16][0].x, 0);
        }
    }
}

TEST_F(PDecisionTest, EarlySkipNeedsLumaAndChromaBelowTheThresholds)
{
    // The source equals the reference, so P_Skip's luma SAD is 0; one Cb
    // sample sets the chroma SAD. The threshold at QP 12 is 16, so chroma
    // must stay below 16 / 4 + 1 = 5.
    struct Case
    {
        int chromaDifference;
        ZelUint8 optA, boundary;
        bool skipped;
    } cases[] = {{4, 1, 0, true}, {5, 1, 0, false}, {0, 0, 0, false}, {0, 1, 1, false}};
    for (const Case &c : cases)
    {
        SetUp();
        ZelH264Picture *source = fixture_.layer.sourcePicture;
        source->u[fixture_.Mb(3, 3)->sourceChromaOffset] += (ZelUint8)c.chromaDifference;
        fixture_.layer.me.optA = c.optA;
        fixture_.layer.boundaryFlags[3 * 11 + 3] = c.boundary;
        Decide(3, 3, 12);
        EXPECT_EQ(g_searchedShapes.empty(), c.skipped) << c.chromaDifference << " " << (int)c.optA;
        if (c.skipped)
        {
            EXPECT_EQ(fixture_.Mb(3, 3)->partitionMode, ZEL_H264_PSKIP);
        }
    }
}

// Whole-sample motion at every setting: the decision settles on one
// partition of the true vector, and the written record carries it with its
// differences from the prediction.
TEST_F(PDecisionTest, DecisionFollowsKnownMotionAtEverySetting)
{
    struct Case
    {
        ZelUint32 method, nonSquareMode;
        ZelUint8 me4x4;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 0, 1}, {2, 1, 1}, {0, 2, 1}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE("method " + std::to_string(c.method) + " nonSquareMode " + std::to_string(c.nonSquareMode) +
                     " me4x4 " + std::to_string(c.me4x4));
        SetUp();
        Move(3, -2);
        ZelH264EncLayer &layer = fixture_.layer;
        layer.me.method = c.method;
        layer.me.nonSquareMode = c.nonSquareMode;
        layer.me.me4x4 = c.me4x4;
        ZelH264MeSliceSetup(&layer, &me_);
        me_.ops.integerSearch = RecordingSearch;
        ZelUint32 cost = Decide(5, 4, 20);
        ZelH264MbRecord *mb = fixture_.Mb(5, 4);
        EXPECT_LT(cost, 256u);
        ZelH264EncWriteMotion(layer.mvColumnRange, layer.mvRowRange, &work_, mb, &me_, layer.widthInMbs, ZEL_FALSE);
        EXPECT_NE(mb->partitionMode, ZEL_H264_PSKIP);
        for (int i = 0; i < 16; i++)
        {
            ASSERT_EQ(mb->mvL0[i].x, 12) << i;
            ASSERT_EQ(mb->mvL0[i].y, -8) << i;
        }
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(mb->refIdxL0[q], 0);
        if (mb->partitionMode == ZEL_H264_P16X16)
        {
            // No neighbours: the prediction is (0, 0).
            EXPECT_EQ(mb->mvdL0[0].x, 12);
            EXPECT_EQ(mb->mvdL0[15].y, -8);
        }
        // A P8x8 decision is always reported with every reference 0.
        EXPECT_NE(mb->partitionMode, ZEL_H264_P8X8);
        if (c.nonSquareMode == 0)
        {
            EXPECT_EQ(g_searchedShapes.count(ZEL_H264_SHAPE_16X8), 0u);
            EXPECT_EQ(g_searchedShapes.count(ZEL_H264_SHAPE_8X16), 0u);
        }
        if (c.me4x4 == 0)
        {
            EXPECT_EQ(g_searchedShapes.count(ZEL_H264_SHAPE_4X4), 0u);
        }
    }
}

// The merge test and the final P_Skip comparison on hand-made states.
// With the rate control assisted by the hierarchical search, the 16x16
// search starts from the analysis record's temporal candidate: motion far
// beyond the pattern search's reach is found when the record's vector
// holds it, and not when it does not.
TEST_F(PDecisionTest, HierarchicalRateControlStartsFromTheTemporalCandidate)
{
    struct Case
    {
        ZelInt16 recordX, recordY;  // the macroblock record's vector before the decision
        bool found;
    } cases[] = {{4 * 24, 4 * 20, true}, {0, 0, false}, {2, 1, false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.recordX) + "," + std::to_string(c.recordY));
        SetUp();
        Move(24, 20);
        ZelH264EncLayer &layer = fixture_.layer;
        layer.me.method = 2;
        layer.me.rangeX = layer.me.rangeY = 4;
        layer.rateControlMethod = 2;
        ZelH264MeSliceSetup(&layer, &me_);
        const ZelUint32 column = 5, row = 4, index = row * layer.widthInMbs + column;
        ZelH264MbRecord *mb = fixture_.Mb(column, row);
        for (ZelH264Mv &v : mb->mvL0)
            v = {0, 0};
        mb->mvL0[0] = {c.recordX, c.recordY};
        ZelH264EncMbInfo &info = layer.analysis[index];
        info.background = 0;
        const ZelH264Picture *source = layer.sourcePicture, *reference = fixture_.Reference();
        info.zeroCost = ZelSad16x16(source->y + mb->sourceLumaOffset, source->lumaPitch,
                                    reference->y + mb->lumaOffset, reference->lumaPitch);
        ZelH264EncFindTemporalCandidates(&layer, &me_, index, index);
        EXPECT_EQ(info.temporalVector != nullptr, c.found);
        EXPECT_EQ(info.temporalCost, c.found ? 0u : info.zeroCost);
        Decide(column, row, 20);
        ZelH264EncWriteMotion(layer.mvColumnRange, layer.mvRowRange, &work_, mb, &me_, layer.widthInMbs, ZEL_FALSE);
        EXPECT_EQ(mb->mvL0[0].x == 96 && mb->mvL0[0].y == 80, c.found) << mb->mvL0[0].x << "," << mb->mvL0[0].y;
    }
}

// The hierarchical search's quadrant vectors (in the record before the
// decision) are the first candidates, each distinct one once and in quadrant
// order, zero left out.
TEST_F(PDecisionTest, HierarchicalQuadrantVectorsAreCandidatesOnceEach)
{
    const ZelH264Mv a = {8, 4}, b = {-12, 8}, c = {4, -16}, d = {16, 16}, zero = {0, 0};
    struct Case
    {
        ZelH264Mv quadrants[4];
        std::vector<ZelH264Mv> expected;  // whole samples
    } cases[] = {
        {{a, a, a, a}, {{2, 1}}},
        {{a, b, a, b}, {{2, 1}, {-3, 2}}},
        {{a, b, c, a}, {{2, 1}, {-3, 2}, {1, -4}}},
        {{a, a, b, c}, {{2, 1}, {-3, 2}, {1, -4}}},
        {{a, b, b, c}, {{2, 1}, {-3, 2}, {1, -4}}},
        {{a, b, c, d}, {{2, 1}, {-3, 2}, {1, -4}, {4, 4}}},
        {{zero, a, zero, a}, {{2, 1}}},
    };
    for (const Case &t : cases)
    {
        SCOPED_TRACE(testing::Message() << t.quadrants[0].x << "," << t.quadrants[1].x << "," << t.quadrants[2].x
                                        << "," << t.quadrants[3].x);
        SetUp();
        Move(3, -2);
        ZelH264EncLayer &layer = fixture_.layer;
        layer.me.method = 2;
        layer.rateControlMethod = 0;
        ZelH264MeSliceSetup(&layer, &me_);
        ZelH264MbRecord *mb = fixture_.Mb(5, 4);
        for (int q = 0; q < 4; q++)
            for (int k = 0; k < 4; k++)
                mb->mvL0[4 * q + k] = t.quadrants[q];
        Decide(5, 4, 20);
        ASSERT_GE(me_.candidateCount, t.expected.size());
        for (size_t i = 0; i < t.expected.size(); i++)
        {
            EXPECT_EQ(me_.candidates[i].x, t.expected[i].x) << i;
            EXPECT_EQ(me_.candidates[i].y, t.expected[i].y) << i;
        }
    }
}

TEST_F(PDecisionTest, MergeAndFinalSkipComparisonFollowTheirCosts)
{
    const ZelUint32 lambda = 4;
    const ZelH264Mv v = {8, 4}, other = {-4, 0}, zero = {0, 0};
    struct Case
    {
        const char *name;
        ZelH264Mv q[4];
        ZelH264Mv vector16;
        ZelUint32 total8, best;
        ZelUint32 merged, type;
    } cases[] = {
        // Saved bits: three quadrants of bits(8) + bits(4) = 16 each, + 8.
        {"four equal, cheaper", {v, v, v, v}, zero, 1000, 1000 - 4 * 56 + 1, 1, ZEL_H264_P16X16},
        {"four equal, not cheaper", {v, v, v, v}, zero, 1000, 1000 - 4 * 56, 0, ZEL_H264_P8X8},
        {"four equal to the 16x16 vector", {v, v, v, v}, v, 1000, 5000, 0, ZEL_H264_P8X8},
        {"rows equal", {v, v, other, other}, zero, 1000, 5000, 1, ZEL_H264_P16X8},
        {"columns equal", {v, other, v, other}, zero, 1000, 5000, 1, ZEL_H264_P8X16},
        {"no pairs", {v, other, other, v}, zero, 1000, 5000, 0, ZEL_H264_P8X8},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264PDecision d{};
        d.me = &me_;
        d.layer = &fixture_.layer;
        d.work = &work_;
        d.macroblock = fixture_.Mb(2, 2);
        d.refList = fixture_.RefList();
        // As the decision does before its searches: the merge moves the
        // block within this macroblock.
        ZelH264MeSetSourceBlock(&me_, &fixture_.layer, d.macroblock, 0, 0);
        ZelH264MeSetPlanes(&me_, d.refList, d.macroblock, 0, 0, 0);
        d.lambda = lambda;
        d.type = ZEL_H264_P8X8;
        d.total8 = c.total8;
        d.best = c.best;
        for (ZelUint32 q = 0; q < 4; q++)
        {
            d.cost8[q] = 250;
            const ZelInt32 at = 8 * (ZelInt32)(q >> 1) + 2 * (ZelInt32)(q & 1);
            me_.vectors[ZEL_H264_SHAPE_8X8][at] = c.q[q];
            me_.predicted[ZEL_H264_SHAPE_8X8][at] = zero;
            me_.refIdx[ZEL_H264_SHAPE_8X8][q] = 0;
        }
        me_.vectors[ZEL_H264_SHAPE_16X16][0] = c.vector16;
        EXPECT_EQ(ZelH264EncMergeQuadrants(&d), c.merged);
        EXPECT_EQ(d.type, c.type);
        if (c.type == ZEL_H264_P16X16)
        {
            EXPECT_EQ(d.best, 1000u - 4 * 56);
            EXPECT_EQ(me_.vectors[ZEL_H264_SHAPE_16X16][15].x, 8);
        }
        if (c.type == ZEL_H264_P16X8)
        {
            // cost8[0] + cost8[1] - lambda * bits(8, 4) - 2 lambda
            EXPECT_EQ(me_.costs[ZEL_H264_SHAPE_16X8][0], 500u - 4 * 16 - 8);
            EXPECT_EQ(me_.vectors[ZEL_H264_SHAPE_16X8][8].x, -4);
        }
        if (c.type == ZEL_H264_P8X16)
        {
            EXPECT_EQ(me_.vectors[ZEL_H264_SHAPE_8X16][2].x, -4);
        }
    }

    // Any decision becomes P16x16 at the P_Skip vector when the plain P_Skip
    // SAD is lower than its cost.
    ZelH264PDecision d{};
    d.me = &me_;
    d.layer = &fixture_.layer;
    d.work = &work_;
    d.macroblock = fixture_.Mb(2, 2);
    d.refList = fixture_.RefList();
    d.lambda = lambda;
    d.type = ZEL_H264_P8X16;
    d.best = 0;  // nothing refines below 0: the partitions stay
    d.skipLuma = 0xFFFFFFFFu;
    // A refinement that finds nothing better, so the costs stay the test's.
    me_.ops.subpelSearch = [](ZelH264MeContext *, ZelH264Mv vector, ZelH264Mv *out, ZelUint32 cost, ZelInt32,
                              ZelInt32, ZelUint32, ZelUint32) {
        *out = vector;
        return cost;
    };
    me_.costs[ZEL_H264_SHAPE_8X16][0] = me_.costs[ZEL_H264_SHAPE_8X16][2] = 1000;
    ZelH264EncRefinePartitions(&d);
    EXPECT_EQ(d.type, ZEL_H264_P8X16);
    d.best = 900;
    d.skipLuma = 899;
    ZelH264MvFill4(me_.skipVector, {4, -4});
    ZelH264EncRefinePartitions(&d);
    EXPECT_EQ(d.type, ZEL_H264_P16X16);
    EXPECT_EQ(d.best, 899u);
    EXPECT_EQ(me_.vectors[ZEL_H264_SHAPE_16X16][0].x, 4);
    // Quadrants whose reference indexes are all 0 are reported as type 4.
    d.type = ZEL_H264_P8X8;
    std::memset(d.subType, 0, sizeof d.subType);
    ZelH264EncFinishMotion(&d);
    EXPECT_EQ(d.macroblock->partitionMode, ZEL_H264_P8X8REF0);
}

}  // namespace
