#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "ZelBlockKernels.h"
#include "ZelH264HierarchicalSearch.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelProcessor.h"
#include "ZelRuntimeTestAllocator.h"

using namespace zelme;

namespace {

// A SAD stand-in that reads nothing: it recovers the whole-sample position
// from the reference pointer and returns a cost the test chooses, recording
// every position evaluated.
const ZelInt32 kFakePitch = 1024;
std::vector<ZelUint8> g_fakePlane(kFakePitch * 512);
const ZelUint8 *g_fakeOrigin = g_fakePlane.data() + 256 * kFakePitch + 512;
std::function<ZelUint32(int, int)> g_fakeCost;
std::vector<std::pair<int, int>> g_evaluated;

ZelUint32 FakeSad(const ZelUint8 *, ZelInt32, const ZelUint8 *reference, ZelInt32)
{
    long offset = reference - g_fakeOrigin;
    int y = (int)((offset + 100 * kFakePitch + kFakePitch / 2) / kFakePitch) - 100;
    int x = (int)(offset - (long)y * kFakePitch);
    g_evaluated.emplace_back(x, y);
    return g_fakeCost(x, y);
}

ZelH264MeContext FakeContext(ZelUint32 iterations)
{
    ZelH264MeContext context{};
    ZelH264MeInstall(&context, 1);
    for (auto &sad : context.ops.sad)
        sad = FakeSad;
    for (auto &plane : context.planes)
        plane = g_fakeOrigin;
    context.referencePitch = kFakePitch;
    context.limitX = {-100, 100};
    context.limitY = {-100, 100};
    context.maxIterations = iterations;
    g_evaluated.clear();
    return context;
}

TEST(ZelH264MotionSearchTest, PatternSearchEvaluatesOnlyPointsItHasNotSeen)
{
    using Points = std::vector<std::pair<int, int>>;
    const Points smallAtOrigin = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const Points diamond = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {1, 1}, {0, 2}};
    struct Case
    {
        const char *name;
        ZelUint32 iterations;
        int targetX, targetY;  // the cost's minimum
        Points expected;
        int endX, endY;
    } cases[] = {
        {"no iterations", 0, 3, 3, {}, 0, 0},
        {"all eight worse", 4, 0, 0, {}, 0, 0},
        {"one move up", 4, 0, -2, {}, 0, -2},
    };
    cases[1].expected = diamond;
    cases[1].expected.insert(cases[1].expected.end(), smallAtOrigin.begin(), smallAtOrigin.end());
    cases[2].expected = diamond;
    // After direction 0x01 only the points 0x01, 0x02, 0x04, 0x08, 0x10.
    Points second = {{0, -4}, {-1, -3}, {1, -3}, {-2, -2}, {2, -2}};
    Points small = {{-1, -2}, {1, -2}, {0, -3}, {0, -1}};
    cases[2].expected.insert(cases[2].expected.end(), second.begin(), second.end());
    cases[2].expected.insert(cases[2].expected.end(), small.begin(), small.end());
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext context = FakeContext(c.iterations);
        g_fakeCost = [&](int x, int y) { return (ZelUint32)(10 * (std::abs(x - c.targetX) + std::abs(y - c.targetY))); };
        ZelH264Mv out, start = {0, 0}, predicted = {0, 0};
        ZelUint32 startCost = g_fakeCost(0, 0);
        ZelUint32 cost = ZelH264MePatternSearch(&context, predicted, &out, ZEL_H264_SHAPE_16X16, 0, start, startCost,
                                                0, 0, 0, 0);
        EXPECT_EQ(g_evaluated, c.expected);
        EXPECT_EQ(out.x, c.endX);
        EXPECT_EQ(out.y, c.endY);
        EXPECT_EQ(cost, g_fakeCost(c.endX, c.endY));
    }
}

// A position whose vector bits alone cost more than the best so far cannot
// win: its sum is never formed, and the search ends where it would have.
TEST(ZelH264MotionSearchTest, PatternSearchSumsNoPositionItsBitsAlreadyLose)
{
    struct Case
    {
        const char *name;
        ZelUint32 lambda;
        bool anySummed;
        int endX, endY;
    } cases[] = {
        // The nearest diamond points cost 10 lambda in bits: 100 against 50.
        {"bits lose everywhere", 10, false, 0, 0},
        // 10 in bits plus 5: (0, -2) wins the first diamond, then the small
        // cross at (0, -1) and (1, 0)-like points cost less.
        {"bits leave room", 1, true, 0, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264MeContext context = FakeContext(4);
        g_fakeCost = [](int x, int y) { return x == 0 && y == 0 ? 50u : 5u; };
        ZelH264Mv out, start = {0, 0}, predicted = {0, 0};
        ZelUint32 cost = ZelH264MePatternSearch(&context, predicted, &out, ZEL_H264_SHAPE_16X16, c.lambda, start, 50,
                                                0, 0, 0, 0);
        EXPECT_EQ(!g_evaluated.empty(), c.anySummed);
        EXPECT_EQ(out.x, c.endX);
        EXPECT_EQ(out.y, c.endY);
        const ZelUint32 expected = c.anySummed ? 5u + c.lambda * (ZelH264MvBits(4 * out.x) + ZelH264MvBits(4 * out.y))
                                               : 50u;
        EXPECT_EQ(cost, expected);
    }
}

// Positions past the macroblock's search limits are held at the limit, so
// no run of moves walks out of the padded reference.
TEST(ZelH264MotionSearchTest, SearchesStayInsideTheLimits)
{
    g_fakeCost = [](int x, int y) { return (ZelUint32)(1000 - 5 * x + std::abs(y)); };
    ZelH264MeContext context = FakeContext(100);
    context.limitX = {-8, 3};
    ZelH264Mv out, zero = {0, 0};
    ZelH264MePatternSearch(&context, zero, &out, ZEL_H264_SHAPE_8X8, 0, zero, g_fakeCost(0, 0), 0, 0, 0, 0);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, 0);
    g_evaluated.clear();
    ZelH264MeFullSearch(&context, zero, &out, ZEL_H264_SHAPE_8X8, 0, zero, g_fakeCost(0, 0), -20, 20, -2, 2);
    for (auto [x, y] : g_evaluated)
        ASSERT_TRUE(x >= -8 && x <= 3 && y >= -2 && y <= 2) << x << "," << y;
    EXPECT_EQ(out.x, 3);
    // The first of equal costs stays: every clamped column repeats x = 3.
    EXPECT_EQ(out.y, 0);
}

TEST(ZelH264MotionSearchTest, CandidateListKeepsDistinctClampedWholeSamplePairs)
{
    ZelH264EncLayer layer{};
    ZelH264Range columns[11], rows[9];
    ZelH264EncInitMvRanges(176, 144, columns, rows);
    layer.mvColumnRange = columns;
    layer.mvRowRange = rows;
    ZelH264MeContext context{};
    const ZelH264Mv predicted = {6, -2};
    struct Step
    {
        ZelH264Mv vector;
        ZelUint32 count;
        ZelH264Mv last;
    } steps[] = {
        {{0, 0}, 0, {0, 0}},        // the zero vector is never a candidate
        {{6, -2}, 0, {0, 0}},       // nor the predicted vector
        {{9, -7}, 1, {2, -2}},      // floor of the quarter samples
        {{10, -5}, 1, {2, -2}},     // the same pair again
        {{-400, 0}, 2, {-18, 0}},   // clamped to the column's range first
        {{-500, 3}, 2, {-18, 0}},
    };
    for (const Step &s : steps)
    {
        ZelH264MeAddCandidate(&context, &layer, predicted, s.vector, 0, 0);
        ASSERT_EQ(context.candidateCount, s.count) << s.vector.x << "," << s.vector.y;
        if (s.count > 0)
        {
            EXPECT_EQ(context.candidates[s.count - 1].x, s.last.x);
            EXPECT_EQ(context.candidates[s.count - 1].y, s.last.y);
        }
    }
    for (int i = 0; i < 20; i++)
        ZelH264MeAddCandidate(&context, &layer, predicted, {(ZelInt16)(40 + 4 * i), 4}, 5, 5);
    EXPECT_EQ(context.candidateCount, ZEL_H264_ME_MAX_CANDIDATES);
}

// A flat picture: every block's SAD is known, so costs show the bit terms.
class FlatPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.ok);
        ZelH264Picture *reference = fixture_.Reference();
        FillLuma(reference, std::vector<ZelUint8>(176 * 144, 90));
        FillChroma(reference, 10);
        FinishReference(reference);
        FillLuma(fixture_.layer.sourcePicture, std::vector<ZelUint8>(176 * 144, 100));
        FillChroma(fixture_.layer.sourcePicture, 10);
        fixture_.layer.me.method = 1;
        fixture_.layer.me.accuracy = 2;
        fixture_.layer.me.rangeX = fixture_.layer.me.rangeY = 8;
        ZelH264MeSliceSetup(&fixture_.layer, &context_);
    }
    void At(ZelUint32 column, ZelUint32 row)
    {
        ZelH264MbRecord *mb = fixture_.Mb(column, row);
        ZelH264MeSetSourceBlock(&context_, &fixture_.layer, mb, 0, 0);
        ZelH264MeSetPlanes(&context_, fixture_.RefList(), mb, 0, 0, 0);
    }
    GuardPageAllocator guard_;
    TestLayer fixture_{guard_.Get(), 176, 144};
    ZelH264MeContext context_{};
};

TEST_F(FlatPictureTest, PredictorCostsAreSadPlusLambdaTimesBits)
{
    At(5, 4);
    const ZelUint32 sad = 256 * 10;
    ZelUint32 best = 0xFFFFFFFFu;
    ZelInt32 x = 0, y = 0;
    // A candidate equal to the predicted vector: one bit per component.
    EXPECT_EQ(ZelH264MeEvalHalf(&context_, &best, ZEL_H264_SHAPE_16X16, 5, 8, -4, 8, -4, &x, &y), 1u);
    EXPECT_EQ(best, sad + 5 * 2);
    // Ties keep the earlier candidate.
    EXPECT_EQ(ZelH264MeEvalQuarter(&context_, &best, ZEL_H264_SHAPE_16X16, 5, 8, -4, 8, -4, &x, &y), 0u);

    struct Case
    {
        ZelH264Mv predicted;
        ZelUint32 cost;
        ZelH264Mv out;
    } cases[] = {
        // (0, 0) against (8, -4): 9 + 7 bits; the rounded predictor (2, -1)
        // is charged bits(8 & 3) + bits(-4 & 3) = 2.
        {{8, -4}, sad + 5 * 2, {2, -1}},
        // Under four quarter samples the predictor is not tried.
        {{3, -3}, sad + 5 * (5 + 5), {0, 0}},
        // Rounded to the nearest whole sample: (6 + 2) >> 2 = 2.
        {{6, 6}, sad + 5 * (ZelH264MvBits(2) + ZelH264MvBits(2)), {2, 2}},
    };
    for (const Case &c : cases)
    {
        ZelH264Mv out;
        context_.candidateCount = 0;
        EXPECT_EQ(ZelH264MeEvalPredictors(&context_, c.predicted, &out, ZEL_H264_SHAPE_16X16, 5), c.cost);
        EXPECT_EQ(out.x, c.out.x) << c.predicted.x;
        EXPECT_EQ(out.y, c.out.y) << c.predicted.y;
    }
    // The floor variant takes (3, -3): its whole part (0, -1) is not zero.
    ZelH264Mv out;
    EXPECT_EQ(ZelH264MeEvalPredictorsFloor(&context_, {3, -3}, &out, ZEL_H264_SHAPE_16X16, 5),
              sad + 5 * (ZelH264MvBits(3) + ZelH264MvBits(1)));
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, -1);
}

TEST_F(FlatPictureTest, SkipVectorIsClampedToTheMacroblockRange)
{
    At(0, 0);
    ZelUint32 chroma = 1;
    // 40 samples left of the picture: held at 18.
    ZelUint32 luma = ZelH264MeSkipCost(&context_, &fixture_.layer, fixture_.Mb(0, 0), fixture_.RefList(),
                                       {-160, 0}, ZEL_FALSE, &chroma);
    EXPECT_EQ(context_.skipClamped.x, -72);
    EXPECT_EQ(context_.skipClamped.y, 0);
    EXPECT_EQ(context_.skipVector[3].x, -160);
    EXPECT_EQ(luma, 256u * 10);
    EXPECT_EQ(chroma, 0u);
    ZelH264MeSkipCost(&context_, &fixture_.layer, fixture_.Mb(0, 0), fixture_.RefList(), {0, 0}, ZEL_TRUE, &chroma);
    EXPECT_EQ(chroma, 0u);  // the same chroma in source and reference
}

// Given the zero vector's quadrant sums, P_Skip at the zero vector is their
// total, with no sum of its own; at any other vector they are not read.
TEST_F(FlatPictureTest, SkipCostAtTheZeroVectorTakesTheQuadrantSumsGiven)
{
    At(0, 0);
    const ZelUint32 sums[4] = {1, 2, 3, 4};
    const ZelH264Mv skips[] = {{0, 0}, {8, 0}, {2, -2}, {-160, 0}};
    for (const ZelH264Mv skip : skips)
    {
        SCOPED_TRACE("skip " + std::to_string(skip.x) + "," + std::to_string(skip.y));
        ZelUint32 chroma = 0;
        const ZelUint32 own =
            ZelH264MeSkipCost(&context_, &fixture_.layer, fixture_.Mb(0, 0), fixture_.RefList(), skip, ZEL_FALSE, &chroma);
        const ZelUint32 given = ZelH264MeSkipCost(&context_, &fixture_.layer, fixture_.Mb(0, 0), fixture_.RefList(),
                                                  skip, ZEL_FALSE, &chroma, sums);
        EXPECT_EQ(given, skip.x == 0 && skip.y == 0 ? 10u : own);
    }
}

// The iterative refinement on a ramp that keeps falling to the right: four
// points first, three after each move, never the point just left.
TEST_F(FlatPictureTest, QuarterRefineEvaluatesAtMost25PointsAndNeverStepsBack)
{
    std::vector<ZelUint8> ramp(176 * 144);
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 176; x++)
            ramp[y * 176 + x] = (ZelUint8)std::min(4 * x, 252);
    ZelH264Picture *reference = fixture_.Reference();
    FillLuma(reference, ramp);
    FinishReference(reference);
    FillLuma(fixture_.layer.sourcePicture, std::vector<ZelUint8>(176 * 144, 200));
    At(1, 4);
    static int calls;
    calls = 0;
    context_.ops.sad[ZEL_H264_SHAPE_8X8] = [](const ZelUint8 *a, ZelInt32 ap, const ZelUint8 *b, ZelInt32 bp) {
        calls++;
        return ZelSad8x8(a, ap, b, bp);
    };
    ZelH264Mv vector = {4, 0};
    ZelUint32 start = ZelH264MeSadAt(&context_, 4, 0, ZEL_H264_SHAPE_8X8);
    calls = 0;
    ZelUint32 cost = ZelH264MeQuarterRefine(&context_, &vector, start, ZEL_H264_SHAPE_8X8, 0);
    EXPECT_EQ(calls, 25);
    EXPECT_EQ(vector.x, 12);
    EXPECT_EQ(vector.y, 0);
    EXPECT_LT(cost, start);
}

// Known motion at 176x144: the current picture is what clause 8.4.2.2.1
// predicts from the reference at the vector.
TEST(ZelH264KnownMotionTest, SearchesFindTheVectorAtEachAccuracy)
{
    ZelH264CodecKernelsInstall();
    const int w = 176, h = 144;
    const std::vector<ZelUint8> texture = Texture(w, h, 0.4);
    const std::vector<ZelH264Mv> vectors = {{20, 12},  {-16, 8},  {12, -20}, {-24, -4}, {10, 6},  {-6, 14},
                                            {18, -10}, {-2, -22}, {21, 13},  {-15, 7},  {13, -19}, {-23, -5}};
    const std::vector<std::vector<ZelUint8>> pictures = KnownMotion(texture, w, h, vectors);
    ASSERT_EQ(pictures.size(), vectors.size());
    GuardPageAllocator guard;
    TestLayer fixture(guard.Get(), w, h);
    ASSERT_TRUE(fixture.ok);
    FillLuma(fixture.Reference(), texture);
    FinishReference(fixture.Reference());
    for (ZelUint32 method = 0; method < 2; method++)
        for (ZelUint32 accuracy = 1; accuracy <= 2; accuracy++)
            for (size_t i = 0; i < vectors.size(); i++)
            {
                const ZelH264Mv truth = vectors[i];
                SCOPED_TRACE("method " + std::to_string(method) + " accuracy " + std::to_string(accuracy) +
                             " vector " + std::to_string(truth.x) + "," + std::to_string(truth.y));
                FillLuma(fixture.layer.sourcePicture, pictures[i]);
                fixture.layer.me.method = method;
                fixture.layer.me.accuracy = accuracy;
                fixture.layer.me.rangeX = fixture.layer.me.rangeY = 12;
                ZelH264MeContext context{};
                // The sub-sample steps follow a change of the range one slice later.
                ZelH264MeSliceSetup(&fixture.layer, &context);
                EXPECT_EQ(context.halfStep, 0u);
                ZelH264MeSliceSetup(&fixture.layer, &context);
                for (ZelUint32 row = 3; row <= 5; row++)
                    for (ZelUint32 column = 4; column <= 6; column++)
                    {
                        ZelH264MbRecord *mb = fixture.Mb(column, row);
                        ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, 0, 0);
                        ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, 0, 0);
                        context.candidateCount = 0;
                        const ZelH264Mv predicted = {0, 0};
                        ZelH264Mv start, whole, found;
                        ZelUint32 cost = ZelH264MeEvalPredictors(&context, predicted, &start, 0, 1);
                        cost = context.ops.integerSearch(&context, predicted, &whole, 0, 1, start, cost, -12, 12, -12,
                                                         12);
                        ZelH264Mv quarter = {(ZelInt16)(4 * whole.x), (ZelInt16)(4 * whole.y)};
                        context.ops.subpelSearch(&context, quarter, &found, cost, 0, 0, 0, 1);
                        if (accuracy == 2)
                        {
                            EXPECT_EQ(found.x, truth.x) << column << "," << row;
                            EXPECT_EQ(found.y, truth.y) << column << "," << row;
                        }
                        else
                        {
                            EXPECT_EQ(found.x & 1, 0);
                            EXPECT_EQ(found.y & 1, 0);
                            EXPECT_LE(std::abs(found.x - truth.x), 1) << column << "," << row;
                            EXPECT_LE(std::abs(found.y - truth.y), 1) << column << "," << row;
                        }
                    }
            }
}

// The pyramid search on whole-sample motion that is a multiple of the
// coarsest level's sample: the finest level ends exactly on it, whatever
// the sparse grid.
TEST(ZelH264KnownMotionTest, HierarchicalSearchLandsOnPyramidMotion)
{
    const int w = 176, h = 144;
    const std::vector<ZelUint8> reference = Texture(w, h, 1.1);
    struct Case
    {
        ZelUint32 levels, sparse, range;
        ZelH264Mv truth;  // whole samples
    } cases[] = {{1, 1, 8, {8, -4}}, {2, 1, 4, {8, -4}}, {2, 2, 4, {-12, 8}}, {1, 2, 6, {-6, 10}}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE("levels " + std::to_string(c.levels) + " sparse " + std::to_string(c.sparse));
        std::vector<ZelUint8> current((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                int sx = std::min(std::max(x + c.truth.x, 0), w - 1), sy = std::min(std::max(y + c.truth.y, 0), h - 1);
                current[(size_t)y * w + x] = reference[(size_t)sy * w + sx];
            }
        GuardPageAllocator guard;
        TestLayer fixture(guard.Get(), w, h, c.levels);
        ASSERT_TRUE(fixture.ok);
        ZelH264EncLayer &layer = fixture.layer;
        layer.me.hme = {c.sparse, c.sparse, c.range, c.range, c.levels};
        ASSERT_TRUE(ZelH264EncLayerCreatePyramid(&layer));
        ASSERT_TRUE(ZelH264EncLayerCreateHmeState(&layer));
        std::vector<ZelUint8> ref = reference, cur = current;
        int lw = w, lh = h;
        ZelH264Picture *refLevel = fixture.Reference()->smaller, *curLevel = layer.pyramid;
        for (ZelUint32 l = 0; l < c.levels; l++)
        {
            ref = Halve(ref, lw, lh);
            cur = Halve(cur, lw, lh);
            lw /= 2;
            lh /= 2;
            ASSERT_NE(refLevel, nullptr);
            ASSERT_NE(curLevel, nullptr);
            FillLuma(refLevel, ref);
            FinishReference(refLevel);
            FillLuma(curLevel, cur);
            refLevel = refLevel->smaller;
            curLevel = curLevel->smaller;
        }
        const ZelUint8 qp[4] = {10, 10, 10, 10};
        ZelH264HmeSetFrameQp(layer.hmeLevels, qp, 0);
        layer.analysis[0].background = ZEL_H264_BACKGROUND_BITS;  // a background corner
        for (ZelH264HmeLevel *level = ZelH264HmeCoarsest(layer.hmeLevels); level != nullptr; level = level->finer)
        {
            ZelUint32 last = level->levelIndex == 0 ? layer.mbCount - 1 : level->count - 1;
            // Two bands, as two codec threads would take them.
            ZelH264HmeSearchRange(level, &layer, 0, last / 2);
            ZelH264HmeSearchRange(level, &layer, last / 2 + 1, last);
            ZelH264HmeFinishRange(level, &layer, 0, last / 2);
            ZelH264HmeFinishRange(level, &layer, last / 2 + 1, last);
        }
        EXPECT_EQ(layer.macroblocks[0].partitionMode, 0);
        EXPECT_EQ(layer.macroblocks[0].mvL0[5].x, 0);
        for (ZelUint32 row = 2; row + 2 < layer.heightInMbs; row++)
            for (ZelUint32 column = 2; column + 2 < layer.widthInMbs; column++)
            {
                const ZelH264MbRecord *mb = fixture.Mb(column, row);
                EXPECT_EQ(mb->partitionMode, 3);
                for (int b = 0; b < 16; b += 4)
                {
                    EXPECT_EQ(mb->mvL0[b].x, 4 * c.truth.x) << column << "," << row << " quadrant " << b / 4;
                    EXPECT_EQ(mb->mvL0[b].y, 4 * c.truth.y) << column << "," << row << " quadrant " << b / 4;
                }
            }
    }
}

// The finest level hands each macroblock its four blocks' vectors, in
// quarter samples, one per quadrant (z order) over the quadrant's four 4x4
// blocks; a background macroblock gets the zero 16x16 motion.
TEST(ZelH264HierarchicalSearchTest, FinestLevelHandsEachQuadrantItsBlocksVector)
{
    const int w = 64, h = 48;
    GuardPageAllocator guard;
    TestLayer fixture(guard.Get(), w, h, 2);
    ASSERT_TRUE(fixture.ok);
    ZelH264EncLayer &layer = fixture.layer;
    layer.me.hme = {2, 2, 4, 4, 2};
    ASSERT_TRUE(ZelH264EncLayerCreatePyramid(&layer));
    ASSERT_TRUE(ZelH264EncLayerCreateHmeState(&layer));
    ZelH264HmeLevel *level = layer.hmeLevels;
    ASSERT_NE(level->coarser, nullptr);
    ASSERT_EQ(level->width, 2 * layer.widthInMbs);
    for (ZelUint32 i = 0; i < level->count; i++)
        level->vectors[i] = {(ZelInt16)(i % level->width - 3), (ZelInt16)(-(ZelInt16)(i / level->width) - 1)};
    const ZelUint32 background = 5;
    layer.analysis[background].background = ZEL_H264_BACKGROUND_BITS;
    ZelH264HmeFinishRange(level, &layer, 0, layer.mbCount - 1);
    for (ZelUint32 mb = 0; mb < layer.mbCount; mb++)
    {
        const ZelUint32 column = mb % layer.widthInMbs, row = mb / layer.widthInMbs;
        const ZelH264MbRecord &record = layer.macroblocks[mb];
        EXPECT_EQ(record.partitionMode, mb == background ? 0 : 3) << mb;
        for (int block = 0; block < 16; block++)
        {
            const int q = block / 4;
            const ZelH264Mv v = level->vectors[(2 * row + q / 2) * level->width + 2 * column + q % 2];
            const ZelH264Mv expected = mb == background ? ZelH264Mv{0, 0}
                                                        : ZelH264Mv{(ZelInt16)(8 * v.x), (ZelInt16)(8 * v.y)};
            EXPECT_EQ(record.mvL0[block].x, expected.x) << mb << " block " << block;
            EXPECT_EQ(record.mvL0[block].y, expected.y) << mb << " block " << block;
        }
    }
}

TEST(ZelH264HierarchicalSearchTest, LevelsHalveAndOnlyTheCoarsestIsSparse)
{
    ZelRuntimeTestAllocator counting;
    for (long failAt = 1;; failAt++)
    {
        ZelH264HmeLevel first{};
        first.allocator = counting.Get();
        counting.FailAt(failAt);
        ZelH264Result result = ZelH264HmeBuildLevels(&first, 22, 18, 2, 2, 4, 3, 3);
        counting.FailAt(0);
        if (result != ZEL_H264_OK)
        {
            ASSERT_EQ(result, ZEL_H264_ERR_MEMORY);
            ASSERT_EQ(counting.Outstanding(), 0) << failAt;
            continue;
        }
        ZelH264HmeLevel *middle = first.coarser, *coarsest = middle->coarser;
        ASSERT_NE(coarsest, nullptr);
        EXPECT_EQ(coarsest->coarser, nullptr);
        EXPECT_EQ(middle->width, 11u);
        EXPECT_EQ(middle->height, 9u);
        EXPECT_EQ(coarsest->width, 5u);
        EXPECT_EQ(coarsest->height, 4u);
        EXPECT_EQ(first.sparseX + first.rangeX + middle->sparseY + middle->rangeY, 2u);
        EXPECT_EQ(coarsest->rangeX, 4u);
        EXPECT_EQ(coarsest->rangeY, 3u);
        EXPECT_EQ(coarsest->scale, 8u);
        int onGrid = 0;
        for (ZelUint32 i = 0; i < coarsest->count; i++)
            onGrid += coarsest->gridMap[i];
        EXPECT_EQ(onGrid, 3 * 2);  // one block in four
        // A block at the left edge may point four blocks out.
        EXPECT_EQ(first.minX[0], -16);
        EXPECT_EQ(first.maxX[21], 4 * (22 - 21 + 4));
        // Built again for the next frame, the arrays stay.
        ZelH264Mv *vectors = first.vectors;
        ASSERT_EQ(ZelH264HmeBuildLevels(&first, 22, 18, 1, 1, 2, 2, 3), ZEL_H264_OK);
        EXPECT_EQ(first.vectors, vectors);
        for (ZelUint32 i = 0; i < coarsest->count; i++)
            ASSERT_EQ(coarsest->gridMap[i], 1);
        // Fewer levels give the records beyond back.
        ASSERT_EQ(ZelH264HmeBuildLevels(&first, 22, 18, 1, 1, 2, 2, 2), ZEL_H264_OK);
        EXPECT_EQ(first.coarser->coarser, nullptr);
        ZelH264HmeFreeLevels(&first);
        EXPECT_EQ(counting.Outstanding(), 0);
        break;
    }
    struct Slot
    {
        ZelUint32 position, slot;
    } slots[] = {{0, 0}, {1, 3}, {2, 2}, {3, 3}, {5, 3}, {4, 0}};
    ZelH264HmeLevel level{};
    const ZelUint8 qp[4] = {20, 24, 28, 40};
    for (const Slot &s : slots)
    {
        ZelH264HmeSetFrameQp(&level, qp, s.position);
        EXPECT_EQ(level.slot, s.slot) << s.position;
        EXPECT_EQ(level.lambda, ZelH264EncLambdaTable[qp[s.slot]]);
    }
    EXPECT_EQ(ZelH264EncLambdaTable[12], 1);
    EXPECT_EQ(ZelH264EncLambdaTable[40], 20);
    EXPECT_EQ(ZelH264EncSkipThresholdTable[12], 16);
    EXPECT_EQ(ZelH264EncSkipThresholdTable[51], 8800);
}

// Vectors, predictors and candidates far outside the picture, with random
// pictures and settings: every read stays inside the padded planes, whose
// ends sit at guard pages.
TEST(ZelH264MotionSearchSafetyTest, FarVectorsStayInsideThePaddedPictures)
{
    unsigned seed = TestSeed();
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    GuardPageAllocator guard;
    {
        TestLayer fixture(guard.Get(), 64, 48);
        ASSERT_TRUE(fixture.ok);
        std::vector<ZelUint8> noise(64 * 48);
        for (auto &s : noise)
            s = (ZelUint8)uniform(0, 255);
        FillLuma(fixture.Reference(), noise);
        FillChroma(fixture.Reference(), (ZelUint8)uniform(0, 255));
        FinishReference(fixture.Reference());
        for (auto &s : noise)
            s = (ZelUint8)uniform(0, 255);
        FillLuma(fixture.layer.sourcePicture, noise);
        FillChroma(fixture.layer.sourcePicture, (ZelUint8)uniform(0, 255));
        auto far = [&]() { return (ZelInt16)((uniform(0, 1) ? 1 : -1) * 4 * uniform(40, 200) + uniform(-3, 3)); };
        for (int round = 0; round < 60; round++)
        {
            ZelH264EncLayer &layer = fixture.layer;
            layer.me.method = (ZelUint32)uniform(0, 2);
            layer.me.accuracy = (ZelUint32)uniform(0, 2);
            layer.me.rangeX = (ZelUint32)uniform(0, 24);
            layer.me.rangeY = (ZelUint32)uniform(0, 24);
            ZelH264MeContext context{};
            context.rangeX = 1;  // as after an earlier slice: the sub-sample steps run
            ZelH264MeSliceSetup(&layer, &context);
            const ZelUint32 mbIndex = (ZelUint32)uniform(0, (int)layer.mbCount - 1);
            ZelH264MbRecord *mb = &layer.macroblocks[mbIndex];
            const ZelUint32 shape = (ZelUint32)uniform(0, 6);
            const ZelInt32 ox = (ZelInt32)(16 - ZelH264ShapeWidth(shape)) & ~3;
            const ZelInt32 oy = (ZelInt32)(16 - ZelH264ShapeHeight(shape)) & ~3;
            ZelH264MeSetSourceBlock(&context, &layer, mb, ox, oy);
            ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, ox, oy);
            const ZelH264Mv predicted = {far(), far()};
            for (int k = 0; k < 5; k++)
                ZelH264MeAddCandidate(&context, &layer, predicted, {far(), far()}, context.mbColumn, context.mbRow);
            // Candidates put in unchecked still reach the evaluation clamped.
            context.candidates[context.candidateCount++] = {far(), far()};
            ZelH264Mv start, whole, found;
            const ZelUint32 lambda = (ZelUint32)uniform(0, 58);
            ZelUint32 cost = uniform(0, 1) ? ZelH264MeEvalPredictors(&context, predicted, &start, shape, lambda)
                                           : ZelH264MeEvalPredictorsFloor(&context, predicted, &start, shape, lambda);
            ZelH264EncMbInfo info{};
            ZelH264Mv temporal = {far(), far()};
            info.temporalVector = &temporal;
            if (shape == 0)
                cost = ZelH264MeEvalPredictorsHme(&context, &info, predicted, &start, lambda);
            cost = context.ops.integerSearch(&context, predicted, &whole, shape, lambda, start, cost,
                                             -(ZelInt32)layer.me.rangeX, (ZelInt32)layer.me.rangeX,
                                             -(ZelInt32)layer.me.rangeY, (ZelInt32)layer.me.rangeY);
            ZelH264Mv quarter = {(ZelInt16)(4 * whole.x), (ZelInt16)(4 * whole.y)};
            cost = context.ops.subpelSearch(&context, quarter, &found, cost, predicted.x, predicted.y, shape, lambda);
            ZelH264Mv refined = {far(), far()};
            context.ops.quarterRefine(&context, &refined, 0xFFFFFFFFu, shape, lambda);
            ZelH264MeSadAt(&context, far(), far(), shape);
            ZelH264MeSetSourceBlock(&context, &layer, mb, 0, 0);
            ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, 0, 0);
            ZelUint32 chroma;
            ZelH264MeSkipCost(&context, &layer, mb, fixture.RefList(), {far(), far()}, ZEL_TRUE, &chroma);
            // Compensation of every partition layout at far vectors.
            mb->partitionMode = (ZelUint8)uniform(0, 4);
            if (uniform(0, 3) == 0)
                mb->partitionMode = 9;
            for (int q = 0; q < 4; q++)
            {
                mb->subPartitionMode[q] = (ZelUint8)uniform(0, 3);
                mb->refIdxL0[q] = 0;
            }
            for (auto &v : mb->mvL0)
                v = {far(), far()};
            ZelUint8 luma[16 * 16], cb[8 * 8], cr[8 * 8];
            ZelH264McMacroblock(&layer, mb, fixture.RefList(), luma, 16, cb, cr, 8, uniform(0, 1) ? ZEL_TRUE : ZEL_FALSE);
        }
    }
    EXPECT_EQ(guard.Outstanding(), 0);
}

}  // namespace

// The vector cost's bit count is the length of the se(v) code of the
// difference (codeNum 2|d| - (d > 0), 2 floor(log2(codeNum + 1)) + 1 bits),
// with differences beyond +-1535 counted as +-1535.
TEST(ZelH264MotionSearchTest, MvBitsAreTheSignedExpGolombLengths)
{
    auto length = [](int d) {
        d = std::clamp(d, -1535, 1535);
        unsigned code = d > 0 ? 2u * (unsigned)d - 1u : 2u * (unsigned)-d, bits = 1;
        for (unsigned v = code + 1; v > 1; v >>= 1)
            bits += 2;
        return bits;
    };
    for (int d = -4000; d <= 4000; d++)
        ASSERT_EQ(ZelH264MvBits(d), length(d)) << d;
    const struct
    {
        int d;
        ZelUint32 bits;
    } fixed[] = {{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {-3, 5}, {4, 7}, {1535, 23}, {-1535, 23}, {1 << 30, 23}, {INT32_MIN + 1, 23}};
    for (const auto &f : fixed)
        EXPECT_EQ(ZelH264MvBits(f.d), f.bits) << f.d;
}

namespace {

// A slot that forwards to the installed sum and counts: the searches then
// take their table path.
ZelH264MeSadFunc g_installedSad[ZEL_H264_SHAPE_COUNT];
int g_forwarded;

template <ZelUint32 Shape>
ZelUint32 ForwardedSad(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference, ZelInt32 referencePitch)
{
    g_forwarded++;
    return g_installedSad[Shape](source, sourcePitch, reference, referencePitch);
}

const ZelH264MeSadFunc kForwarded[ZEL_H264_SHAPE_COUNT] = {
    ForwardedSad<0>, ForwardedSad<1>, ForwardedSad<2>, ForwardedSad<3>,
    ForwardedSad<4>, ForwardedSad<5>, ForwardedSad<6>};

// A 176x144 layer whose reference is a texture, the installed kernels in
// the table; the tests fill the source.
struct TexturedLayer
{
    GuardPageAllocator guard;
    TestLayer fixture{guard.Get(), 176, 144};
    bool Ready()
    {
        if (!fixture.ok)
            return false;
        ZelH264CodecKernelsInstall();
        FillLuma(fixture.Reference(), Texture(176, 144, 0.4));
        FinishReference(fixture.Reference());
        return true;
    }
};

// The source another phase of the texture with noise of up to half either
// way (from a seed), so that costs come in every size and searches wander
// before they settle.
void FillNoisySource(TestLayer &fixture, double phase, unsigned seed, int half)
{
    std::vector<ZelUint8> source = Texture((int)fixture.layer.width, (int)fixture.layer.height, phase);
    for (ZelUint8 &sample : source)
    {
        seed = seed * 1103515245u + 12345u;
        sample = (ZelUint8)std::clamp((int)sample + (int)((seed >> 16) % (ZelUint32)(2 * half + 1)) - half, 0, 255);
    }
    FillLuma(fixture.layer.sourcePicture, source);
}

// A textured layer with a noisy source and a context of its diamond search
// (range 8) at a sub-sample accuracy, set up as for a second slice (so its
// sub-sample steps are on), the installed sums noted in g_installedSad.
struct NoisySearch
{
    TexturedLayer textured;
    TestLayer &fixture = textured.fixture;
    ZelH264MeContext context{};
    bool Ready(double phase, unsigned seed, int half, ZelUint32 accuracy)
    {
        if (!textured.Ready())
            return false;
        FillNoisySource(fixture, phase, seed, half);
        fixture.layer.me.method = 1;
        fixture.layer.me.accuracy = accuracy;
        fixture.layer.me.rangeX = fixture.layer.me.rangeY = 8;
        ZelH264MeSliceSetup(&fixture.layer, &context);
        ZelH264MeSliceSetup(&fixture.layer, &context);
        for (ZelUint32 s = 0; s < ZEL_H264_SHAPE_COUNT; s++)
            g_installedSad[s] = context.ops.sad[s];
        return true;
    }
};

}  // namespace

// While a slot holds its installed kernel the integer and sub-sample
// searches and the quarter-sample refinement sum their blocks in place;
// otherwise through the slot. Where the processor has AVX2 the in-place
// searches also have a build for it. On the same pictures every way gives
// the same costs and vectors, for every partition shape, at the picture's
// corners and inside, with and without vector bits.
TEST(ZelH264MotionSearchTest, InPlaceSumsGiveTheTablesCostsAndVectors)
{
    NoisySearch noisy;
    ASSERT_TRUE(noisy.Ready(0.9, 12345, 15, 2));
    TestLayer &fixture = noisy.fixture;
    ZelH264MeContext &context = noisy.context;
    ASSERT_EQ(context.halfStep, 1u);
    ASSERT_EQ(context.quarterStep, 1u);

    const struct
    {
        ZelUint32 shape;
        ZelInt32 x, y;  // offset in the macroblock
    } partitions[] = {{ZEL_H264_SHAPE_16X16, 0, 0}, {ZEL_H264_SHAPE_16X8, 0, 8}, {ZEL_H264_SHAPE_8X16, 8, 0},
                      {ZEL_H264_SHAPE_8X8, 8, 8},   {ZEL_H264_SHAPE_8X8, 0, 0},  {ZEL_H264_SHAPE_8X4, 0, 4},
                      {ZEL_H264_SHAPE_4X4, 4, 4}};
    const ZelUint32 macroblocks[][2] = {{0, 0}, {10, 8}, {4, 3}, {10, 0}, {6, 5}};
    const ZelUint32 lambdas[] = {0, 4, 30};
    const ZelH264Mv starts[] = {{0, 0}, {3, -2}, {-7, 5}};
    int compared = 0;
    for (const auto &p : partitions)
        for (const auto &at : macroblocks)
            for (ZelUint32 lambda : lambdas)
                for (ZelH264Mv start : starts)
                {
                    SCOPED_TRACE("shape " + std::to_string(p.shape) + " at " + std::to_string(p.x) + "," +
                                 std::to_string(p.y) + " mb " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
                                 " lambda " + std::to_string(lambda) + " start " + std::to_string(start.x) + "," +
                                 std::to_string(start.y));
                    ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
                    ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, p.x, p.y);
                    ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, p.x, p.y);
                    const ZelH264Mv predicted = {(ZelInt16)(4 * start.x + 5), (ZelInt16)(4 * start.y - 3)};
                    struct Result
                    {
                        ZelUint32 cost, subCost, refinedCost;
                        ZelH264Mv whole, quarter, refined;
                    } results[3];
                    // The in-place sums in the plain build, through the
                    // slot, and in place in the AVX2 build.
                    const int ways = ZelProcessorHasAvx2() ? 3 : 2;
                    for (int way = 0; way < ways; way++)
                    {
                        context.ops.sad[p.shape] = way == 1 ? kForwarded[p.shape] : g_installedSad[p.shape];
                        context.wideSearches = way == 2 ? ZEL_TRUE : ZEL_FALSE;
                        g_forwarded = 0;
                        Result &r = results[way];
                        const ZelUint32 startCost =
                            ZelH264MeSadAt(&context, 4 * start.x, 4 * start.y, p.shape) +
                            lambda * (ZelH264MvBits(4 * start.x - predicted.x) +
                                      ZelH264MvBits(4 * start.y - predicted.y));
                        r.cost = ZelH264MePatternSearch(&context, predicted, &r.whole, p.shape, lambda, start,
                                                        startCost, 0, 0, 0, 0);
                        const ZelH264Mv quarter = {(ZelInt16)(4 * r.whole.x), (ZelInt16)(4 * r.whole.y)};
                        r.subCost = ZelH264MeSubpelCross(&context, quarter, &r.quarter, r.cost, predicted.x,
                                                         predicted.y, p.shape, lambda);
                        // The enhancement layers' refinement from a vector a
                        // quarter sample off the found one.
                        r.refined = {(ZelInt16)(r.quarter.x + 1), (ZelInt16)(r.quarter.y - 1)};
                        r.refinedCost = ZelH264MeQuarterRefine(&context, &r.refined, r.subCost + 40, p.shape, lambda);
                        // The forwarding slot is asked: the table path ran.
                        if (way == 1)
                        {
                            EXPECT_GT(g_forwarded, 0);
                        }
                    }
                    context.ops.sad[p.shape] = g_installedSad[p.shape];
                    for (int way = 1; way < ways; way++)
                    {
                        SCOPED_TRACE("way " + std::to_string(way));
                        EXPECT_EQ(results[0].cost, results[way].cost);
                        EXPECT_EQ(results[0].whole.x, results[way].whole.x);
                        EXPECT_EQ(results[0].whole.y, results[way].whole.y);
                        EXPECT_EQ(results[0].subCost, results[way].subCost);
                        EXPECT_EQ(results[0].quarter.x, results[way].quarter.x);
                        EXPECT_EQ(results[0].quarter.y, results[way].quarter.y);
                        EXPECT_EQ(results[0].refinedCost, results[way].refinedCost);
                        EXPECT_EQ(results[0].refined.x, results[way].refined.x);
                        EXPECT_EQ(results[0].refined.y, results[way].refined.y);
                    }
                    compared++;
                }
    EXPECT_EQ(compared, 7 * 5 * 3 * 3);
}

// The pattern search called with its shape known finds what the dispatching
// one finds, for the whole macroblock and a quadrant, with the shape's slot
// holding its installed kernel and with it replaced (then the slot is
// asked).
TEST(ZelH264MotionSearchTest, PatternSearchOfAShapeFindsWhatTheDispatchFinds)
{
    const int w = 176, h = 144;
    TexturedLayer textured;
    ASSERT_TRUE(textured.Ready());
    TestLayer &fixture = textured.fixture;
    FillLuma(fixture.layer.sourcePicture, Texture(w, h, 0.9));
    fixture.layer.me.method = 1;
    fixture.layer.me.rangeX = fixture.layer.me.rangeY = 8;
    ZelH264MeContext context{};
    ZelH264MeSliceSetup(&fixture.layer, &context);
    for (ZelUint32 s = 0; s < ZEL_H264_SHAPE_COUNT; s++)
        g_installedSad[s] = context.ops.sad[s];
    const struct
    {
        ZelUint32 shape;
        ZelInt32 x, y;
    } blocks[] = {{ZEL_H264_SHAPE_16X16, 0, 0}, {ZEL_H264_SHAPE_8X8, 8, 0}, {ZEL_H264_SHAPE_8X8, 0, 8}};
    const ZelUint32 macroblocks[][2] = {{0, 0}, {4, 3}, {10, 8}};
    const ZelH264Mv starts[] = {{0, 0}, {3, -2}};
    for (const auto &b : blocks)
        for (const auto &at : macroblocks)
            for (ZelH264Mv start : starts)
                for (int replaced = 0; replaced < 2; replaced++)
                {
                    SCOPED_TRACE("shape " + std::to_string(b.shape) + " mb " + std::to_string(at[0]) + "," +
                                 std::to_string(at[1]) + " start " + std::to_string(start.x) + "," +
                                 std::to_string(start.y) + (replaced ? " replaced" : ""));
                    ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
                    ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, b.x, b.y);
                    ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, b.x, b.y);
                    context.ops.sad[b.shape] = replaced ? kForwarded[b.shape] : g_installedSad[b.shape];
                    const ZelH264Mv predicted = {(ZelInt16)(4 * start.x + 5), (ZelInt16)(4 * start.y - 3)};
                    const ZelUint32 lambda = 4, startCost = 50000;
                    ZelH264Mv dispatched, direct;
                    const ZelUint32 expected = ZelH264MePatternSearch(&context, predicted, &dispatched, b.shape, lambda,
                                                                      start, startCost, 0, 0, 0, 0);
                    g_forwarded = 0;
                    const ZelUint32 cost =
                        b.shape == ZEL_H264_SHAPE_16X16
                            ? ZelH264MePatternSearchOf<ZEL_H264_SHAPE_16X16>(&context, predicted, &direct, lambda,
                                                                             start, startCost)
                            : ZelH264MePatternSearchOf<ZEL_H264_SHAPE_8X8>(&context, predicted, &direct, lambda, start,
                                                                           startCost);
                    EXPECT_EQ(cost, expected);
                    EXPECT_EQ(direct.x, dispatched.x);
                    EXPECT_EQ(direct.y, dispatched.y);
                    EXPECT_EQ(g_forwarded > 0, replaced == 1);
                    context.ops.sad[b.shape] = g_installedSad[b.shape];
                }
}

// A layer's pyramid of levels levels (steps of 1, range 4) and its search
// state at QP 30: the reference's half-size copy one phase of the texture,
// the current picture's first level the samples given. False when any of
// it could not be made.
static bool SetUpPyramid(TestLayer &fixture, ZelUint32 levels, const std::vector<ZelUint8> &currentSamples,
                         ZelH264Picture **reference, ZelH264Picture **current)
{
    ZelH264EncLayer &layer = fixture.layer;
    layer.me.hme = {1, 1, 4, 4, levels};
    if (!fixture.ok || !ZelH264EncLayerCreatePyramid(&layer) || !ZelH264EncLayerCreateHmeState(&layer))
        return false;
    *reference = fixture.Reference()->smaller;
    *current = layer.pyramid;
    if (*reference == nullptr || *current == nullptr)
        return false;
    const int w = (int)layer.width, h = (int)layer.height;
    FillLuma(*reference, Halve(Texture(w, h, 0.3), w, h));
    FinishReference(*reference);
    FillLuma(*current, currentSamples);
    const ZelUint8 qp[4] = {30, 30, 30, 30};
    ZelH264HmeSetFrameQp(layer.hmeLevels, qp, 0);
    return true;
}

// The pyramid search's cost of a block is the block's 4x4 sum at the vector
// it chose, scaled to full resolution, plus lambda times the vector's bits
// against its predictor (on the top row the block to the left's vector).
// The sums are formed against the block's rows loaded once; the check sums
// the samples one by one.
TEST(ZelH264HierarchicalSearchTest, BlockCostsAreTheirSumsPlusBits)
{
    const int w = 176, h = 144;
    GuardPageAllocator guard;
    TestLayer fixture(guard.Get(), w, h, 1);
    std::vector<ZelUint8> noisy = Halve(Texture(w, h, 0.8), w, h);
    unsigned seed = 777;
    for (ZelUint8 &sample : noisy)
    {
        seed = seed * 1103515245u + 12345u;
        sample = (ZelUint8)std::clamp((int)sample + (int)((seed >> 16) % 41) - 20, 0, 255);
    }
    ZelH264Picture *reference = nullptr, *current = nullptr;
    ASSERT_TRUE(SetUpPyramid(fixture, 1, noisy, &reference, &current));
    ZelH264EncLayer &layer = fixture.layer;
    ZelH264HmeLevel *level = layer.hmeLevels;
    ASSERT_GT(level->lambda, 0u);
    int checked = 0, moved = 0;
    for (ZelUint32 column = 0; column < level->width; column++)
    {
        const ZelH264Mv predictor = column == 0 ? ZelH264Mv{0, 0} : level->vectors[column - 1];
        const ZelUint32 cost = ZelH264HmeSearchBlock(level, &layer, column, 0);
        const ZelH264Mv v = level->vectors[column];
        if (predictor.x < level->minX[column] || predictor.x > level->maxX[column] ||
            predictor.y < level->minY[column] || predictor.y > level->maxY[column])
            continue;  // the predictor itself held at the bounds: its bits are not the vector's
        ZelUint32 sum = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                const int a = current->y[(ZelIntPtr)y * current->lumaPitch + 4 * (int)column + x];
                const int b = reference->y[(ZelIntPtr)(y + v.y) * reference->lumaPitch + 4 * (int)column + x + v.x];
                sum += (ZelUint32)std::abs(a - b);
            }
        const ZelUint32 expected =
            (sum << 2) + level->lambda * (ZelH264MvBits(8 * (v.x - predictor.x)) + ZelH264MvBits(8 * (v.y - predictor.y)));
        EXPECT_EQ(cost, expected) << "column " << column << " vector " << v.x << "," << v.y;
        checked++;
        moved += v.x != 0 || v.y != 0 ? 1 : 0;
    }
    EXPECT_GE(checked, (int)level->width / 2);
    EXPECT_GT(moved, 0);
}

// A finer pyramid level searches no window: the passes leave each block the
// vector projected onto it from the coarser level, held in the block's
// bounds, as the block's own full search does. Projections far outside the
// bounds and inside them, on every block of the finer level, both ways.
TEST(ZelH264HierarchicalSearchTest, FinerLevelsKeepTheProjectionHeldInTheBounds)
{
    const int w = 176, h = 144;
    GuardPageAllocator guard;
    TestLayer fixture(guard.Get(), w, h, 1);
    ZelH264Picture *reference = nullptr, *current = nullptr;
    ASSERT_TRUE(SetUpPyramid(fixture, 2, Halve(Texture(w, h, 0.7), w, h), &reference, &current));
    ZelH264EncLayer &layer = fixture.layer;
    ZelH264HmeLevel *level = layer.hmeLevels;
    ASSERT_NE(level->coarser, nullptr);
    ASSERT_EQ(level->rangeX, 0u);
    std::vector<ZelH264Mv> projected(level->count);
    unsigned seed = 4242;
    for (ZelH264Mv &v : projected)
    {
        seed = seed * 1103515245u + 12345u;
        const int spread = (seed >> 8) % 3 == 0 ? 200 : 12;  // a third far outside the bounds
        v.x = (ZelInt16)((int)((seed >> 12) % (2 * spread + 1)) - spread);
        seed = seed * 1103515245u + 12345u;
        v.y = (ZelInt16)((int)((seed >> 12) % (2 * spread + 1)) - spread);
    }
    std::copy(projected.begin(), projected.end(), level->vectors);
    // Background blocks, one in seven (either of a macroblock's columns and
    // rows), keep the zero vector in the passes.
    for (ZelUint32 i = 0; i < level->count; i++)
        level->staticMap[i] = i % 7 == 3 ? 1 : 0;
    ZelH264HmeSearchRange(level, &layer, 0, layer.mbCount - 1);
    const std::vector<ZelH264Mv> passes(level->vectors, level->vectors + level->count);
    std::fill(level->staticMap, level->staticMap + level->count, 0);
    std::copy(projected.begin(), projected.end(), level->vectors);
    int held = 0;
    for (ZelUint32 row = 0; row < level->height; row++)
        for (ZelUint32 column = 0; column < level->width; column++)
        {
            const ZelUint32 i = row * level->width + column;
            ZelH264HmeSearchBlock(level, &layer, column, row);
            const ZelH264Mv expected = {(ZelInt16)std::clamp((int)projected[i].x, level->minX[i], level->maxX[i]),
                                        (ZelInt16)std::clamp((int)projected[i].y, level->minY[i], level->maxY[i])};
            SCOPED_TRACE("block " + std::to_string(column) + "," + std::to_string(row));
            EXPECT_EQ(level->vectors[i].x, expected.x);
            EXPECT_EQ(level->vectors[i].y, expected.y);
            const bool background = i % 7 == 3;
            EXPECT_EQ(passes[i].x, background ? 0 : expected.x);
            EXPECT_EQ(passes[i].y, background ? 0 : expected.y);
            held += !ZelH264MvEqual(expected, projected[i]) ? 1 : 0;
        }
    EXPECT_GT(held, 0);
    EXPECT_LT(held, (int)level->count);
}

// The window search's vector form (processors with AVX2) against the walk
// one position at a time, block by block over a whole coarsest level in
// raster order: windows of 9 and 17 columns, a level whose sums scale by 4
// and one by 16, lambda from none to the largest, on noise, on a shifted
// copy and on stripes whose many equal sums leave the choice to the order
// in which positions are tried. Each block's vector and cost must be the
// walk's.
TEST(ZelH264HierarchicalSearchTest, WindowSearchFormsChooseAlike)
{
    const int w = 320, h = 240;
    GuardPageAllocator guard;
    std::vector<ZelUint8> noisy = Texture(w, h, 0.8), shifted((size_t)w * h), stripes((size_t)w * h);
    const std::vector<ZelUint8> texture = Texture(w, h, 0.3);
    unsigned seed = 991;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            seed = seed * 1103515245u + 12345u;
            const int noise = (int)((seed >> 16) % 41) - 20;
            ZelUint8 &sample = noisy[(size_t)y * w + x];
            sample = (ZelUint8)std::clamp((int)sample + noise, 0, 255);
            const int from = std::clamp(y - 6, 0, h - 1) * w + std::clamp(x + 10, 0, w - 1);
            shifted[(size_t)y * w + x] = (ZelUint8)std::clamp((int)texture[(size_t)from] + noise / 8, 0, 255);
            stripes[(size_t)y * w + x] = (ZelUint8)(x / 2 % 2 == 0 ? 60 : 180);
        }
    const struct
    {
        const char *name;
        const std::vector<ZelUint8> *current, *reference;
    } pictures[] = {{"noise", &noisy, &texture}, {"shifted", &shifted, &texture}, {"stripes", &stripes, &stripes}};
    const ZelUint8 qps[] = {0, 30, 51};
    int blocks = 0, moved = 0;
    for (const auto &picture : pictures)
        for (ZelUint32 levels = 1; levels <= 2; levels++)
            for (ZelUint32 range : {4u, 8u})
                for (ZelUint8 qp : qps)
                {
                    SCOPED_TRACE(std::string(picture.name) + " levels " + std::to_string(levels) + " range " +
                                 std::to_string(range) + " qp " + std::to_string(qp));
                    TestLayer fixture(guard.Get(), w, h, levels);
                    ZelH264Picture *reference = nullptr, *current = nullptr;
                    ASSERT_TRUE(SetUpPyramid(fixture, levels, Halve(*picture.current, w, h), &reference, &current));
                    ZelH264EncLayer &layer = fixture.layer;
                    ASSERT_EQ(ZelH264HmeBuildLevels(layer.hmeLevels, 2 * layer.widthInMbs, 2 * layer.heightInMbs, 1, 1,
                                                    range, range, levels),
                              ZEL_H264_OK);
                    FillLuma(reference, Halve(*picture.reference, w, h));
                    FinishReference(reference);
                    if (levels == 2)
                    {
                        ASSERT_NE(reference->smaller, nullptr);
                        ASSERT_NE(current->smaller, nullptr);
                        FillLuma(reference->smaller, Halve(Halve(*picture.reference, w, h), w / 2, h / 2));
                        FinishReference(reference->smaller);
                        FillLuma(current->smaller, Halve(Halve(*picture.current, w, h), w / 2, h / 2));
                    }
                    const ZelUint8 frameQp[4] = {qp, qp, qp, qp};
                    ZelH264HmeSetFrameQp(layer.hmeLevels, frameQp, 0);
                    ZelH264HmeLevel *level = ZelH264HmeCoarsest(layer.hmeLevels);
                    ASSERT_EQ(level->rangeX, range);
                    std::vector<ZelUint32> costs;
                    for (ZelUint32 row = 0; row < level->height; row++)
                        for (ZelUint32 column = 0; column < level->width; column++)
                            costs.push_back(ZelH264HmeSearchBlockPlain(level, &layer, column, row));
                    const std::vector<ZelH264Mv> walked(level->vectors, level->vectors + level->count);
                    std::fill(level->vectors, level->vectors + level->count, ZelH264Mv{0, 0});
                    for (ZelUint32 row = 0; row < level->height; row++)
                        for (ZelUint32 column = 0; column < level->width; column++)
                        {
                            const ZelUint32 i = row * level->width + column;
                            const ZelUint32 cost = ZelH264HmeSearchBlock(level, &layer, column, row);
                            ASSERT_EQ(cost, costs[i]) << "block " << column << "," << row;
                            ASSERT_EQ(level->vectors[i].x, walked[i].x) << "block " << column << "," << row;
                            ASSERT_EQ(level->vectors[i].y, walked[i].y) << "block " << column << "," << row;
                            blocks++;
                            moved += walked[i].x != 0 || walked[i].y != 0 ? 1 : 0;
                        }
                }
    EXPECT_EQ(blocks, 3 * 2 * 3 * (40 * 30 + 20 * 15));
    EXPECT_GT(moved, blocks / 4);
}

// The four-at-once sums against their plain form on random blocks: every
// shape, plain and averaged, at random offsets and pitches, with one block
// ending at a guard page so that a read past it faults. A failure prints
// the seed; ZEL_TEST_SEED replays it.
TEST(ZelH264MotionSearchTest, FourSumsMatchTheirPlainForm)
{
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 draw(seed);
    GuardPageAllocator guard;
    const ZelInt32 pitch = 64 + 16, sourcePitch = 48;
    const ZelUint32 bytes = (ZelUint32)(pitch * 40);
    ZelUint8 *plane = (ZelUint8 *)ZelAllocatorAllocate(guard.Get(), bytes);
    ZelUint8 *source = (ZelUint8 *)ZelAllocatorAllocate(guard.Get(), (ZelUint32)(sourcePitch * 16));
    ASSERT_NE(plane, nullptr);
    ASSERT_NE(source, nullptr);
    const struct
    {
        int low, high;  // sample range: extremes make every difference 255
    } ranges[] = {{0, 255}, {0, 0}, {255, 255}, {120, 136}};
    int compared = 0;
    for (const auto &range : ranges)
    {
        std::uniform_int_distribution<int> sample(range.low, range.high);
        for (ZelUint32 i = 0; i < bytes; i++)
            plane[i] = (ZelUint8)(range.low == range.high && i % 2 ? 255 - range.low : sample(draw));
        for (int i = 0; i < sourcePitch * 16; i++)
            source[i] = (ZelUint8)sample(draw);
        for (ZelUint32 shape = 0; shape < ZEL_H264_SHAPE_COUNT; shape++)
            for (int average = 0; average < 2; average++)
                for (int trial = 0; trial < 50; trial++)
                {
                    const ZelInt32 w = (ZelInt32)ZelH264ShapeWidth(shape), h = (ZelInt32)ZelH264ShapeHeight(shape);
                    const ZelUint8 *a[4], *b[4];
                    for (int k = 0; k < 4; k++)
                    {
                        // The last block of a trial may end at the plane's end.
                        const bool last = k == 3 && trial % 5 == 0;
                        const ZelInt32 x = last ? pitch - w : (ZelInt32)(draw() % (ZelUint32)(pitch - w + 1));
                        const ZelInt32 y = last ? 40 - h : (ZelInt32)(draw() % (ZelUint32)(40 - h + 1));
                        a[k] = plane + (ZelIntPtr)y * pitch + x;
                        b[k] = plane + (ZelIntPtr)(draw() % (ZelUint32)(40 - h + 1)) * pitch +
                               (ZelIntPtr)(draw() % (ZelUint32)(pitch - w + 1));
                    }
                    const ZelUint8 *at = source + (draw() % (ZelUint32)(sourcePitch - w + 1));
                    ZelUint32 got[4], want[4];
                    ZelH264MeSad4(shape, at, sourcePitch, a, b, pitch, average ? ZEL_TRUE : ZEL_FALSE, got);
                    ZelH264MeSad4Plain(shape, at, sourcePitch, a, b, pitch, average ? ZEL_TRUE : ZEL_FALSE, want);
                    for (int k = 0; k < 4; k++)
                        ASSERT_EQ(got[k], want[k])
                            << "shape " << shape << " average " << average << " block " << k << " trial " << trial;
                    compared++;
                }
    }
    EXPECT_EQ(compared, 4 * 7 * 2 * 50);
    ZelAllocatorDeallocate(guard.Get(), plane, bytes);
    ZelAllocatorDeallocate(guard.Get(), source, (ZelUint32)(sourcePitch * 16));
    EXPECT_EQ(guard.Outstanding(), 0);
}

// The zero vector's quadrant sums are each quadrant's own 8x8 SAD there, at
// the picture's corners and inside; with the 16x16 or the 8x8 slot
// replaced nothing is formed, so a replaced slot is still the one asked.
TEST(ZelH264MotionSearchTest, ZeroQuadrantSumsAreTheQuadrantsSads)
{
    const int w = 176, h = 144;
    TexturedLayer textured;
    ASSERT_TRUE(textured.Ready());
    TestLayer &fixture = textured.fixture;
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 draw(seed);
    std::vector<ZelUint8> source((size_t)w * h);
    for (ZelUint8 &sample : source)
        sample = (ZelUint8)(draw() % 256);
    FillLuma(fixture.layer.sourcePicture, source);
    fixture.layer.me.method = 1;
    ZelH264MeContext context{};
    ZelH264MeSliceSetup(&fixture.layer, &context);
    const ZelUint32 macroblocks[][2] = {{0, 0}, {10, 8}, {4, 3}, {10, 0}, {0, 8}};
    for (const auto &at : macroblocks)
    {
        SCOPED_TRACE("mb " + std::to_string(at[0]) + "," + std::to_string(at[1]));
        ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
        ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, 0, 0);
        ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, 0, 0);
        ZelUint32 sums[4];
        ASSERT_TRUE(ZelH264MeZeroQuadrantSums(&context, sums));
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelH264MeMoveBlock(&context, 8 * (ZelInt32)(q & 1), 8 * (ZelInt32)(q >> 1));
            EXPECT_EQ(sums[q], ZelH264MeSadAt(&context, 0, 0, ZEL_H264_SHAPE_8X8)) << "quadrant " << q;
        }
        ZelH264MeMoveBlock(&context, 0, 0);
        EXPECT_EQ(sums[0] + sums[1] + sums[2] + sums[3], ZelH264MeSadAt(&context, 0, 0, ZEL_H264_SHAPE_16X16));
    }
    for (ZelUint32 shape : {ZEL_H264_SHAPE_16X16, ZEL_H264_SHAPE_8X8})
    {
        const ZelH264MeSadFunc installed = context.ops.sad[shape];
        context.ops.sad[shape] = kForwarded[shape];
        ZelUint32 sums[4];
        EXPECT_FALSE(ZelH264MeZeroQuadrantSums(&context, sums)) << "shape " << shape;
        context.ops.sad[shape] = installed;
    }
}

namespace {

struct PlainSearchResult
{
    ZelUint32 cost;
    int x, y;
};

// The whole-sample pattern search one position at a time, its sums formed
// sample by sample: rounds of the large diamond about the best position so
// far (all eight points in the first, then those the last move left unseen),
// until a round finds nothing better or the rounds run out, then the small
// cross about where it ended. Each point is held in the limits first, costs
// its SAD plus lambda times its vector's bits, and replaces the best only
// when it costs less.
PlainSearchResult PlainPatternSearch(const ZelH264MeContext &context, ZelUint32 shape, ZelH264Mv predicted,
                                     ZelUint32 lambda, ZelH264Mv start, ZelUint32 startCost)
{
    const int w = (int)ZelH264ShapeWidth(shape), h = (int)ZelH264ShapeHeight(shape);
    PlainSearchResult best = {startCost, start.x, start.y};
    const auto weigh = [&](int x, int y) {
        x = std::clamp(x, (int)context.limitX.minimum, (int)context.limitX.maximum);
        y = std::clamp(y, (int)context.limitY.minimum, (int)context.limitY.maximum);
        ZelUint32 sad = 0;
        for (int row = 0; row < h; row++)
            for (int column = 0; column < w; column++)
                sad += (ZelUint32)std::abs(
                    (int)context.source[(ZelIntPtr)row * context.sourcePitch + column] -
                    (int)context.planes[0][(ZelIntPtr)(y + row) * context.referencePitch + x + column]);
        const ZelUint32 cost =
            sad + lambda * (ZelH264MvBits(4 * x - predicted.x) + ZelH264MvBits(4 * y - predicted.y));
        if (cost >= best.cost)
            return false;
        best = {cost, x, y};
        return true;
    };
    // The diamond's points in order, each with the points a move to it
    // leaves unseen.
    struct Point
    {
        int dx, dy;
        ZelUint8 bit, unseenAfter;
    };
    const Point diamond[8] = {{0, -2, 0x01, 0x1F}, {-1, -1, 0x02, 0x0B}, {1, -1, 0x04, 0x15}, {-2, 0, 0x08, 0xAB},
                              {2, 0, 0x10, 0xD5},  {-1, 1, 0x20, 0xA8},  {1, 1, 0x40, 0xD0},  {0, 2, 0x80, 0xF8}};
    if (context.maxIterations == 0)
        return best;
    ZelUint8 last = 0;
    for (ZelUint32 round = 0; round < context.maxIterations; round++)
    {
        const int cx = best.x, cy = best.y;
        ZelUint8 won = 0;
        for (const Point &p : diamond)
            if ((round == 0 || (p.unseenAfter & last) != 0) && weigh(cx + p.dx, cy + p.dy))
                won = p.bit;
        if (won == 0)
            break;
        last = won;
    }
    const int cx = best.x, cy = best.y;
    weigh(cx - 1, cy);
    weigh(cx + 1, cy);
    weigh(cx, cy - 1);
    weigh(cx, cy + 1);
    return best;
}

}  // namespace

// The pattern search finds what the search one position at a time finds,
// for every shape it sums in place and one it sums through its slot, in the
// plain build, through the slot and (with AVX2) in the AVX2 build: inside
// the picture and at its corners, with the limits the layer gives and with
// narrow ones that hold points at them, with no rounds, one, two and eight,
// with and without vector bits, from starts near and away from the best
// vector.
TEST(ZelH264MotionSearchTest, PatternSearchFindsWhatItsRulesFind)
{
    NoisySearch noisy;
    ASSERT_TRUE(noisy.Ready(0.7, 777, 20, 0));
    TestLayer &fixture = noisy.fixture;
    ZelH264MeContext &context = noisy.context;
    const ZelUint32 shapes[] = {ZEL_H264_SHAPE_16X16, ZEL_H264_SHAPE_16X8, ZEL_H264_SHAPE_8X16, ZEL_H264_SHAPE_8X8,
                                ZEL_H264_SHAPE_4X4};
    const ZelUint32 macroblocks[][2] = {{0, 0}, {10, 8}, {4, 3}, {10, 0}};
    const struct
    {
        const char *name;
        bool narrow;  // limits three either side of the macroblock
    } limits[] = {{"layer's limits", false}, {"narrow limits", true}};
    const ZelUint32 rounds[] = {0, 1, 2, 8};
    const ZelUint32 lambdas[] = {0, 4, 30};
    const ZelH264Mv starts[] = {{0, 0}, {2, -1}, {-6, 5}};
    const int ways = ZelProcessorHasAvx2() ? 3 : 2;
    int compared = 0;
    for (ZelUint32 shape : shapes)
        for (const auto &at : macroblocks)
            for (const auto &limit : limits)
                for (ZelUint32 roundCount : rounds)
                    for (ZelUint32 lambda : lambdas)
                        for (ZelH264Mv start : starts)
                        {
                            SCOPED_TRACE("shape " + std::to_string(shape) + " mb " + std::to_string(at[0]) + "," +
                                         std::to_string(at[1]) + " " + limit.name + " rounds " +
                                         std::to_string(roundCount) + " lambda " + std::to_string(lambda) +
                                         " start " + std::to_string(start.x) + "," + std::to_string(start.y));
                            ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
                            // A partition's offset in the macroblock: the
                            // last one of its shape, a 4x4 block inside.
                            const ZelInt32 ox = 16 - (ZelInt32)(shape == ZEL_H264_SHAPE_4X4 ? 12 : ZelH264ShapeWidth(shape));
                            const ZelInt32 oy = 16 - (ZelInt32)(shape == ZEL_H264_SHAPE_4X4 ? 12 : ZelH264ShapeHeight(shape));
                            ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, ox, oy);
                            ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, ox, oy);
                            if (limit.narrow)
                            {
                                context.limitX = {(ZelInt16)std::max(-3, (int)context.limitX.minimum),
                                                  (ZelInt16)std::min(3, (int)context.limitX.maximum)};
                                context.limitY = {(ZelInt16)std::max(-3, (int)context.limitY.minimum),
                                                  (ZelInt16)std::min(3, (int)context.limitY.maximum)};
                            }
                            const ZelH264Mv held = {
                                (ZelInt16)std::clamp((int)start.x, (int)context.limitX.minimum,
                                                     (int)context.limitX.maximum),
                                (ZelInt16)std::clamp((int)start.y, (int)context.limitY.minimum,
                                                     (int)context.limitY.maximum)};
                            context.maxIterations = roundCount;
                            const ZelH264Mv predicted = {(ZelInt16)(4 * held.x + 5), (ZelInt16)(4 * held.y - 3)};
                            const ZelUint32 startCost =
                                ZelH264MeSadAt(&context, 4 * held.x, 4 * held.y, shape) +
                                lambda * (ZelH264MvBits(4 * held.x - predicted.x) +
                                          ZelH264MvBits(4 * held.y - predicted.y));
                            const PlainSearchResult want =
                                PlainPatternSearch(context, shape, predicted, lambda, held, startCost);
                            for (int way = 0; way < ways; way++)
                            {
                                SCOPED_TRACE("way " + std::to_string(way));
                                context.ops.sad[shape] = way == 1 ? kForwarded[shape] : g_installedSad[shape];
                                context.wideSearches = way == 2 ? ZEL_TRUE : ZEL_FALSE;
                                ZelH264Mv got;
                                const ZelUint32 cost = ZelH264MePatternSearch(&context, predicted, &got, shape, lambda,
                                                                              held, startCost, 0, 0, 0, 0);
                                EXPECT_EQ(cost, want.cost);
                                EXPECT_EQ(got.x, want.x);
                                EXPECT_EQ(got.y, want.y);
                                if (shape == ZEL_H264_SHAPE_16X16 || shape == ZEL_H264_SHAPE_8X8)
                                {
                                    ZelH264Mv direct;
                                    const ZelUint32 directCost =
                                        shape == ZEL_H264_SHAPE_16X16
                                            ? ZelH264MePatternSearchOf<ZEL_H264_SHAPE_16X16>(
                                                  &context, predicted, &direct, lambda, held, startCost)
                                            : ZelH264MePatternSearchOf<ZEL_H264_SHAPE_8X8>(
                                                  &context, predicted, &direct, lambda, held, startCost);
                                    EXPECT_EQ(directCost, want.cost);
                                    EXPECT_EQ(direct.x, want.x);
                                    EXPECT_EQ(direct.y, want.y);
                                }
                                context.ops.sad[shape] = g_installedSad[shape];
                            }
                            compared++;
                        }
    EXPECT_EQ(compared, 5 * 4 * 2 * 4 * 3 * 3);
}

namespace {

// The cost of a quarter-sample vector (inside the limits): the block the
// motion compensation forms there summed sample by sample, plus lambda
// times the vector's bits.
ZelUint32 PlainQuarterCost(const ZelH264MeContext &context, ZelUint32 shape, int x, int y, ZelH264Mv predicted,
                           ZelUint32 lambda)
{
    const int w = (int)ZelH264ShapeWidth(shape), h = (int)ZelH264ShapeHeight(shape);
    ZelUint8 block[16 * 16];
    ZelH264McLumaBlock(context.planes, context.referencePitch, {(ZelInt16)x, (ZelInt16)y}, block, 16, shape);
    ZelUint32 sad = 0;
    for (int row = 0; row < h; row++)
        for (int column = 0; column < w; column++)
            sad += (ZelUint32)std::abs((int)context.source[(ZelIntPtr)row * context.sourcePitch + column] -
                                       (int)block[16 * row + column]);
    return sad + lambda * (ZelH264MvBits(x - predicted.x) + ZelH264MvBits(y - predicted.y));
}

// The sub-sample cross search one position at a time, each block formed by
// the motion compensation and summed sample by sample: with the half step
// on, a step of 2 about the best vector so far (positions made even), then
// with the quarter step on a step of 1 about where that ended. A step tries
// left, right, up and down, then the two corners below when down won, else
// the two beside the last of left, right and up that won. Each position is
// held in the limits first, costs its SAD plus lambda times its vector's
// bits, and replaces the best only when it costs less.
PlainSearchResult PlainSubpelCross(const ZelH264MeContext &context, ZelUint32 shape, ZelH264Mv start,
                                   ZelUint32 startCost, ZelH264Mv predicted, ZelUint32 lambda)
{
    PlainSearchResult best = {startCost, start.x, start.y};
    const auto weigh = [&](int x, int y) {
        x = std::clamp(x, 4 * (int)context.limitX.minimum, 4 * (int)context.limitX.maximum);
        y = std::clamp(y, 4 * (int)context.limitY.minimum, 4 * (int)context.limitY.maximum);
        const ZelUint32 cost = PlainQuarterCost(context, shape, x, y, predicted, lambda);
        if (cost >= best.cost)
            return false;
        best = {cost, x, y};
        return true;
    };
    const auto step = [&](int s, int mask) {
        const int cx = best.x, cy = best.y;
        const bool left = weigh((cx - s) & mask, cy & mask);
        const bool right = weigh((cx + s) & mask, cy & mask);
        const bool up = weigh(cx & mask, (cy - s) & mask);
        const bool down = weigh(cx & mask, (cy + s) & mask);
        if (down)
        {
            weigh((cx - s) & mask, (cy + s) & mask);
            weigh((cx + s) & mask, (cy + s) & mask);
        }
        else if (up)
        {
            weigh((cx - s) & mask, (cy - s) & mask);
            weigh((cx + s) & mask, (cy - s) & mask);
        }
        else if (right)
        {
            weigh((cx + s) & mask, (cy + s) & mask);
            weigh((cx + s) & mask, (cy - s) & mask);
        }
        else if (left)
        {
            weigh((cx - s) & mask, (cy + s) & mask);
            weigh((cx - s) & mask, (cy - s) & mask);
        }
    };
    if (context.halfStep)
        step(2, ~1);
    if (context.quarterStep)
        step(1, ~0);
    return best;
}

}  // namespace

// The sub-sample cross search finds what the search one position at a time
// finds, for the whole macroblock and smaller shapes, in the plain build,
// through the shape's slot and (with AVX2) in the AVX2 build: from whole-,
// half- and quarter-sample vectors, inside the picture and at its corners,
// with the layer's limits and narrow ones that hold points at them, with
// each set of steps, with and without vector bits, with predicted vectors
// near and far (differences at and past the ends of the bits table), and
// from start costs the points can and cannot beat.
TEST(ZelH264MotionSearchTest, SubpelCrossFindsWhatItsRulesFind)
{
    NoisySearch noisy;
    ASSERT_TRUE(noisy.Ready(0.8, 4242, 2, 2));
    TestLayer &fixture = noisy.fixture;
    ZelH264MeContext &context = noisy.context;
    // The source: each macroblock the reference's prediction at a vector of
    // its own, a whole sample and up to a quarter either way off (0, 0), so
    // that the sub-sample points near the best whole one win now and then.
    {
        const ZelH264Picture *reference = fixture.Reference();
        const int width = (int)fixture.layer.width;
        std::vector<ZelUint8> source((size_t)width * fixture.layer.height);
        for (ZelUint32 row = 0; row < fixture.layer.heightInMbs; row++)
            for (ZelUint32 column = 0; column < fixture.layer.widthInMbs; column++)
            {
                const ZelIntPtr at = fixture.Mb(column, row)->lumaOffset;
                const ZelUint8 *planes[4] = {reference->y + at, reference->half[0] + at, reference->half[1] + at,
                                             reference->half[2] + at};
                const ZelH264Mv vector = {(ZelInt16)(4 + (int)(column % 3) - 1), (ZelInt16)(-4 + (int)(row % 3) - 1)};
                ZelUint8 block[16 * 16];
                ZelH264McLumaBlock(planes, reference->lumaPitch, vector, block, 16, ZEL_H264_SHAPE_16X16);
                for (int y = 0; y < 16; y++)
                    std::copy(block + 16 * y, block + 16 * y + 16,
                              source.begin() + (ZelIntPtr)(16 * row + (ZelUint32)y) * width + 16 * column);
            }
        FillLuma(fixture.layer.sourcePicture, source);
    }
    const ZelUint32 shapes[] = {ZEL_H264_SHAPE_16X16, ZEL_H264_SHAPE_16X8, ZEL_H264_SHAPE_8X8};
    const ZelUint32 macroblocks[][2] = {{0, 0}, {10, 8}, {4, 3}, {10, 0}};
    // The layer's limits, then narrow ones that leave the source's motion
    // outside: three samples left of the macroblock to none right, or none
    // above to three below.
    const int narrowLimits[] = {0, 1, 2};
    const struct
    {
        ZelUint32 half, quarter;
    } steps[] = {{1, 1}, {1, 0}, {0, 0}};
    const ZelUint32 lambdas[] = {0, 4, 30};
    // Quarter-sample starts: the best whole-sample vector (where the
    // sub-sample points mostly lose, and now and then one wins), whole ones,
    // ones at the narrow limits, half and quarter ones.
    const ZelH264Mv kFound = {-32768, -32768};
    const ZelH264Mv starts[] = {kFound, {0, 0}, {8, -4}, {-24, 20}, {0, -4}, {4, 0}, {6, -2}, {5, -3}};
    // The predicted vector's offset from the start: near; differences whose
    // points two either side run one past the bits table's ends (their bits
    // held at the ends); differences whose points reach the ends; far.
    const ZelH264Mv offsets[] = {{5, -3}, {1534, -1534}, {-1530, 1530}, {-3000, 2000}};
    const int ways = ZelProcessorHasAvx2() ? 3 : 2;
    int compared = 0;
    for (ZelUint32 shape : shapes)
        for (const auto &at : macroblocks)
            for (int narrow : narrowLimits)
                for (const auto &step : steps)
                    for (ZelUint32 lambda : lambdas)
                        for (ZelH264Mv start : starts)
                            for (ZelH264Mv offset : offsets)
                                for (bool beatable : {true, false})
                                {
                                    SCOPED_TRACE("shape " + std::to_string(shape) + " mb " + std::to_string(at[0]) +
                                                 "," + std::to_string(at[1]) + " limits " +
                                                 std::to_string(narrow) + " steps " +
                                                 std::to_string(step.half) + std::to_string(step.quarter) +
                                                 " lambda " + std::to_string(lambda) + " start " +
                                                 std::to_string(start.x) + "," + std::to_string(start.y) +
                                                 " offset " + std::to_string(offset.x) + "," +
                                                 std::to_string(offset.y) + (beatable ? "" : " low start cost"));
                                    ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
                                    const ZelInt32 ox = 16 - (ZelInt32)ZelH264ShapeWidth(shape);
                                    const ZelInt32 oy = 16 - (ZelInt32)ZelH264ShapeHeight(shape);
                                    ZelH264MeSetSourceBlock(&context, &fixture.layer, mb, ox, oy);
                                    ZelH264MeSetPlanes(&context, fixture.RefList(), mb, 0, ox, oy);
                                    if (narrow == 1)
                                        context.limitX = {(ZelInt16)std::max(-3, (int)context.limitX.minimum),
                                                          (ZelInt16)std::min(0, (int)context.limitX.maximum)};
                                    if (narrow == 2)
                                        context.limitY = {(ZelInt16)std::max(0, (int)context.limitY.minimum),
                                                          (ZelInt16)std::min(3, (int)context.limitY.maximum)};
                                    context.halfStep = step.half;
                                    context.quarterStep = step.quarter;
                                    if (ZelH264MvEqual(start, kFound))
                                    {
                                        const PlainSearchResult found =
                                            PlainPatternSearch(context, shape, {0, 0}, 0, {0, 0}, 0xFFFFFFFFu);
                                        start = {(ZelInt16)(4 * found.x), (ZelInt16)(4 * found.y)};
                                    }
                                    const ZelH264Mv held = {
                                        (ZelInt16)std::clamp((int)start.x, 4 * (int)context.limitX.minimum,
                                                             4 * (int)context.limitX.maximum),
                                        (ZelInt16)std::clamp((int)start.y, 4 * (int)context.limitY.minimum,
                                                             4 * (int)context.limitY.maximum)};
                                    const ZelH264Mv predicted = {(ZelInt16)(held.x + offset.x),
                                                                 (ZelInt16)(held.y + offset.y)};
                                    // The start's own cost, or a quarter of it.
                                    ZelUint32 startCost =
                                        PlainQuarterCost(context, shape, held.x, held.y, predicted, lambda);
                                    if (!beatable)
                                        startCost /= 4;
                                    const PlainSearchResult want =
                                        PlainSubpelCross(context, shape, held, startCost, predicted, lambda);
                                    for (int way = 0; way < ways; way++)
                                    {
                                        SCOPED_TRACE("way " + std::to_string(way));
                                        context.ops.sad[shape] = way == 1 ? kForwarded[shape] : g_installedSad[shape];
                                        context.wideSearches = way == 2 ? ZEL_TRUE : ZEL_FALSE;
                                        ZelH264Mv got;
                                        const ZelUint32 cost = ZelH264MeSubpelCross(
                                            &context, held, &got, startCost, predicted.x, predicted.y, shape, lambda);
                                        EXPECT_EQ(cost, want.cost);
                                        EXPECT_EQ(got.x, want.x);
                                        EXPECT_EQ(got.y, want.y);
                                        context.ops.sad[shape] = g_installedSad[shape];
                                    }
                                    compared++;
                                }
    EXPECT_EQ(compared, 3 * 4 * 3 * 3 * 3 * 8 * 4 * 2);
}

// A macroblock's prediction is each partition's luma block and its two
// chroma blocks at the partition's vector, put at the partition's place:
// the vector held to the macroblock's range with clamp (and always for
// P_Skip), else to the partition's own (the macroblock's moved by its
// offset). Every partition layout, whole-macroblock types among them, with
// vectors near and far, at a corner and inside the picture.
TEST(ZelH264MotionSearchTest, MacroblockPredictionPutsEachPartitionAtItsVector)
{
    TexturedLayer textured;
    ASSERT_TRUE(textured.Ready());
    TestLayer &fixture = textured.fixture;
    FillChroma(fixture.Reference(), 17);
    FinishReference(fixture.Reference());
    ZelH264EncLayer &layer = fixture.layer;
    std::mt19937 random(99);
    const auto vector = [&](bool far) {
        const int reach = far ? 400 : 24;
        return ZelH264Mv{(ZelInt16)std::uniform_int_distribution<int>(-reach, reach)(random),
                         (ZelInt16)std::uniform_int_distribution<int>(-reach, reach)(random)};
    };
    const ZelUint8 types[] = {ZEL_H264_P16X16, ZEL_H264_P16X8, ZEL_H264_P8X16, ZEL_H264_P8X8,
                              ZEL_H264_P8X8REF0, ZEL_H264_PSKIP, 7};
    const ZelUint8 subTypes[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 0, 0, 0}};
    const ZelUint32 macroblocks[][2] = {{0, 0}, {5, 4}, {10, 8}};
    int compared = 0;
    for (ZelUint8 type : types)
        for (const auto &sub : subTypes)
            for (const auto &at : macroblocks)
                for (bool clamp : {false, true})
                    for (bool far : {false, true})
                    {
                        SCOPED_TRACE("type " + std::to_string(type) + " sub " + std::to_string(sub[0]) +
                                     std::to_string(sub[1]) + std::to_string(sub[2]) + std::to_string(sub[3]) +
                                     " mb " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
                                     (clamp ? " clamp" : "") + (far ? " far" : ""));
                        ZelH264MbRecord *mb = fixture.Mb(at[0], at[1]);
                        mb->partitionMode = type;
                        for (int q = 0; q < 4; q++)
                        {
                            mb->subPartitionMode[q] = sub[q];
                            mb->refIdxL0[q] = 0;
                        }
                        for (auto &v : mb->mvL0)
                            v = vector(far);
                        alignas(16) ZelUint8 luma[16 * 16], cb[8 * 8], cr[8 * 8];
                        ZelH264McMacroblock(&layer, mb, fixture.RefList(), luma, 16, cb, cr, 8,
                                            clamp ? ZEL_TRUE : ZEL_FALSE);
                        alignas(16) ZelUint8 wantLuma[16 * 16], wantCb[8 * 8], wantCr[8 * 8];
                        const ZelH264Picture *reference = fixture.Reference();
                        const ZelUint32 index = (ZelUint32)(mb - layer.macroblocks);
                        const ZelH264Range &rx = layer.mvColumnRange[index % layer.widthInMbs];
                        const ZelH264Range &ry = layer.mvRowRange[index / layer.widthInMbs];
                        ZelH264MbPartition parts[16];
                        const ZelUint32 count = ZelH264MbPartitions(type, mb->subPartitionMode, parts);
                        for (ZelUint32 i = 0; i < count; i++)
                        {
                            const ZelH264MbPartition &p = parts[i];
                            const int x = 4 * p.bx, y = 4 * p.by;
                            const bool whole = clamp || type == ZEL_H264_PSKIP;
                            const int shiftX = whole ? 0 : 4 * x, shiftY = whole ? 0 : 4 * y;
                            ZelH264Mv v = mb->mvL0[ZelH264ZScanOfRaster[4 * p.by + p.bx]];
                            v.x = (ZelInt16)std::clamp((int)v.x, rx.minimum - shiftX, rx.maximum - shiftX);
                            v.y = (ZelInt16)std::clamp((int)v.y, ry.minimum - shiftY, ry.maximum - shiftY);
                            const ZelIntPtr lumaAt = mb->lumaOffset + (ZelIntPtr)y * reference->lumaPitch + x;
                            const ZelUint8 *planes[4] = {reference->y + lumaAt, reference->half[0] + lumaAt,
                                                         reference->half[1] + lumaAt, reference->half[2] + lumaAt};
                            ZelH264McLumaBlock(planes, reference->lumaPitch, v, wantLuma + 16 * y + x, 16, p.shape);
                            const ZelIntPtr chromaAt =
                                mb->chromaOffset + (ZelIntPtr)(y / 2) * reference->chromaPitch + x / 2;
                            const int w = (int)ZelH264ShapeWidth(p.shape) / 2, h = (int)ZelH264ShapeHeight(p.shape) / 2;
                            ZelH264McChromaBlock(reference->u + chromaAt, reference->chromaPitch,
                                                 wantCb + 8 * (y / 2) + x / 2, 8, v.x, v.y, w, h);
                            ZelH264McChromaBlock(reference->v + chromaAt, reference->chromaPitch,
                                                 wantCr + 8 * (y / 2) + x / 2, 8, v.x, v.y, w, h);
                        }
                        EXPECT_TRUE(std::equal(luma, luma + 256, wantLuma));
                        EXPECT_TRUE(std::equal(cb, cb + 64, wantCb));
                        EXPECT_TRUE(std::equal(cr, cr + 64, wantCr));
                        compared++;
                    }
    EXPECT_EQ(compared, 7 * 3 * 3 * 2 * 2);
}
