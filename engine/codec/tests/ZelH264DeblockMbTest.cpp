#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZelH264Deblock.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// A picture two macroblocks wide and one high whose samples step at every
// 4-sample column and row, so that any edge given a strength is filtered.
class H264DeblockMbs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelH264PictureConstruct(&picture, 32, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                picture.y[y * picture.lumaPitch + x] = (ZelUint8)(100 + 3 * ((x / 4 + y / 4) & 1));
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++)
                picture.u[y * picture.chromaPitch + x] = picture.v[y * picture.chromaPitch + x] =
                    (ZelUint8)(120 + 3 * ((x / 4 + y / 4) & 1));
        ZelH264MbRecordsInit(records, 2);
        for (int i = 0; i < 2; i++)
        {
            records[i].lumaOffset = 16 * i;
            records[i].chromaOffset = 8 * i;
            records[i].qpY = records[i].qpC = 36;
            records[i].decoded = 1;
        }
        availability[0] = 0;
        availability[1] = ZEL_H264_NEIGHBOUR_A;
    }
    void Reset()
    {
        ZelH264PictureDestruct(&picture);
        SetUp();
    }
    void TearDown() override
    {
        ZelH264PictureDestruct(&picture);
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    // Columns of row `row` (luma) that differ from the unfiltered picture.
    std::vector<int> ChangedColumns(int row)
    {
        std::vector<int> changed;
        for (int x = 0; x < 32; x++)
            if (picture.y[row * picture.lumaPitch + x] != (ZelUint8)(100 + 3 * ((x / 4 + row / 4) & 1)))
                changed.push_back(x);
        return changed;
    }
    bool ChromaChanged()
    {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++)
                if (picture.u[y * picture.chromaPitch + x] != (ZelUint8)(120 + 3 * ((x / 4 + y / 4) & 1)))
                    return true;
        return false;
    }
    void Inter(ZelH264MbRecord *r, ZelInt16 mvx, ZelUint8 refIdx, ZelUint8 picture)
    {
        r->type = ZEL_H264_MB_INTER;
        r->partitionMode = 0;
        for (ZelH264Mv &mv : r->mvL0)
            mv = {mvx, 0};
        for (int i = 0; i < 4; i++)
        {
            r->refIdxL0[i] = (ZelInt8)refIdx;
            r->refPicL0[i] = picture;
        }
    }

    ZelRuntimeTestAllocator alloc;
    ZelH264Picture picture;
    ZelH264MbRecord records[2];
    ZelUint8 availability[2];
};

// Intra macroblocks in mode 0: the macroblock boundary (strong filter, three
// samples each side), the inner edges and chroma.
TEST_F(H264DeblockMbs, ModeZeroFiltersEveryEdge)
{
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    std::vector<int> changed = ChangedColumns(1);
    for (int x : {13, 14, 15, 16, 17, 18, 3, 4, 11, 12, 27, 28})
        EXPECT_EQ(std::count(changed.begin(), changed.end(), x), 1) << x;
    EXPECT_TRUE(ChromaChanged());
}

TEST_F(H264DeblockMbs, ModeOneLeavesThePictureAndModeFourTheChroma)
{
    records[0].disableDeblockingFilterIdc = records[1].disableDeblockingFilterIdc = 1;
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    EXPECT_TRUE(ChangedColumns(1).empty());
    EXPECT_FALSE(ChromaChanged());
    EXPECT_EQ(records[0].deblocked, 0);

    records[0].disableDeblockingFilterIdc = records[1].disableDeblockingFilterIdc = 4;
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    EXPECT_FALSE(ChangedColumns(1).empty());
    EXPECT_FALSE(ChromaChanged());
    EXPECT_EQ(records[1].deblocked, 1);
}

// The second macroblock starts another slice. Mode 2 never filters the
// boundary; mode 3 leaves it to the slice-boundary pass.
TEST_F(H264DeblockMbs, SliceBoundaryInModesTwoAndThree)
{
    for (ZelUint8 mode : {2, 3})
    {
        Reset();
        availability[1] = 0;
        records[0].disableDeblockingFilterIdc = records[1].disableDeblockingFilterIdc = mode;
        ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
        auto boundaryTouched = [this] {
            std::vector<int> c = ChangedColumns(1);
            for (int x : c)
                if (x >= 14 && x <= 17)
                    return true;
            return false;
        };
        EXPECT_FALSE(boundaryTouched()) << (int)mode;
        EXPECT_FALSE(ChangedColumns(1).empty()) << (int)mode;  // inner edges are filtered
        ZelH264DeblockSliceBoundaries(&picture, records, availability, 2, 2, ZEL_FALSE);
        EXPECT_EQ(boundaryTouched(), mode == 3) << (int)mode;
    }
}

// Equal single vectors and no coefficients: strength 0 on the shared edge,
// also when the two reference indices name the same picture; indices naming
// different pictures get 1.
TEST_F(H264DeblockMbs, StrengthComparesReferencePictures)
{
    struct Case
    {
        ZelUint8 refIdx0, picture0, refIdx1, picture1;
        ZelInt16 mvx1;
        ZelUint8 strength;
    } cases[] = {
        {0, 5, 0, 5, 0, 0}, {0, 5, 1, 5, 0, 0}, {0, 5, 1, 6, 0, 1}, {0, 5, 0, 5, 4, 1}, {0, 5, 0, 5, 3, 0},
    };
    for (const Case &c : cases)
    {
        Inter(&records[0], 0, c.refIdx0, c.picture0);
        Inter(&records[1], c.mvx1, c.refIdx1, c.picture1);
        ZelUint8 strengths[4];
        ZelH264OuterEdgeStrengths(strengths, &records[1], &records[0], ZEL_TRUE, ZEL_FALSE);
        for (ZelUint8 s : strengths)
            EXPECT_EQ(s, c.strength) << (int)c.refIdx1 << " " << (int)c.picture1 << " " << c.mvx1;
    }
    // No strength anywhere: the samples stay.
    Inter(&records[0], 0, 0, 5);
    Inter(&records[1], 0, 1, 5);
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    EXPECT_TRUE(ChangedColumns(1).empty());
    // Coefficients give 2; an intra neighbour 4.
    records[0].nonZero[5] = 1;  // block (3, 0) of the left macroblock
    ZelUint8 strengths[4];
    ZelH264OuterEdgeStrengths(strengths, &records[1], &records[0], ZEL_TRUE, ZEL_FALSE);
    EXPECT_TRUE(strengths[0] == 2 && strengths[1] == 0);
    records[0].type = ZEL_H264_MB_INTRA4X4;
    ZelH264OuterEdgeStrengths(strengths, &records[1], &records[0], ZEL_TRUE, ZEL_FALSE);
    EXPECT_TRUE(strengths[0] == 4 && strengths[3] == 4);
}

// Slot 17: intra 3; coded blocks 2; vectors or pictures that differ across
// an inner motion edge 1; a 16x16 partition has no inner motion edges; a
// macroblock predicted from the base layer with the residual rule follows
// its coefficients.
TEST_F(H264DeblockMbs, InnerEdgeStrengths)
{
    ZelH264MbRecord *r = &records[0];
    ZelUint8 strengths[12];
    auto run = [&](int direction) {
        g_ZelH264CodecKernels.innerEdgeStrengths(r, g_ZelH264InnerBlocksP[direction],
                                                 g_ZelH264InnerBlocksQ[direction], g_ZelH264InnerVectors[direction],
                                                 direction == 0, 1, strengths);
    };
    run(0);
    for (ZelUint8 s : strengths)
        EXPECT_EQ(s, 3);
    Inter(r, 0, 0, 0);
    r->mvL0[4] = r->mvL0[5] = r->mvL0[6] = r->mvL0[7] = {8, 0};  // right top 8x8 block moves
    run(0);
    const ZelUint8 still[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(strengths, still, 12), 0);  // 16x16: no inner motion edges
    r->partitionMode = 3;
    run(0);
    const ZelUint8 vertical[12] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(strengths, vertical, 12), 0);
    run(1);
    const ZelUint8 horizontal[12] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(strengths, horizontal, 12), 0);
    r->refPicL0[2] = 9;  // the bottom left 8x8 block predicts from another picture
    r->nonZero[0] = 1;
    run(1);
    const ZelUint8 coded[12] = {2, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(strengths, coded, 12), 0);
    r->type = ZEL_H264_MB_INTRA_BASE;
    run(1);
    const ZelUint8 base[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(strengths, base, 12), 0);
}

// An inter macroblock whose left neighbour moves alike (the bottom halves
// of both by bottomMvx): its edges are filtered only where something in it
// gives them a strength. Block 1 is the second 4x4 block of the top row,
// away from the left edge.
TEST_F(H264DeblockMbs, InterMacroblockFiltersOnlyEdgesWithAStrength)
{
    struct Case
    {
        const char *name;
        ZelUint16 type;
        ZelUint8 partitionMode, nonZero, residualPrediction, predictedResidual;
        ZelInt16 bottomMvx;
        bool filtered;
    };
    const Case cases[] = {
        {"nothing coded", ZEL_H264_MB_INTER, 0, 0, 0, 0, 0, false},
        {"skipped", ZEL_H264_MB_SKIP, 0, 0, 0, 0, 0, false},
        {"coefficients", ZEL_H264_MB_INTER, 0, 1, 0, 0, 0, true},
        {"predicted residual", ZEL_H264_MB_INTER, 0, 0, 1, 1, 0, true},
        {"residual kept without prediction", ZEL_H264_MB_INTER, 0, 0, 0, 1, 0, false},
        {"16x8 halves apart", ZEL_H264_MB_INTER, 1, 0, 0, 0, 8, true},
        {"16x8 halves alike", ZEL_H264_MB_INTER, 1, 0, 0, 0, 0, false},
        {"one partition of moving blocks", ZEL_H264_MB_INTER, 9, 0, 0, 0, 8, false},
        {"inherited with coefficients", ZEL_H264_MB_INTER_INHERITED, 0, 1, 0, 0, 0, true},
        {"base-layer intra", ZEL_H264_MB_INTRA_BASE, 0, 0, 0, 0, 0, true},
    };
    for (const Case &c : cases)
    {
        Reset();
        Inter(&records[0], 0, 0, 0);
        ZelH264MbRecord *r = &records[1];
        Inter(r, 0, 0, 0);
        r->type = c.type;
        r->partitionMode = c.partitionMode;
        r->nonZero[1] = c.nonZero;
        r->residualPrediction = c.residualPrediction;
        r->predictedResidual[1] = c.predictedResidual;
        for (int block = 8; block < 16; block++)
            r->mvL0[block].x = records[0].mvL0[block].x = c.bottomMvx;
        ZelH264DeblockMbs(&picture, records, availability, 2, 1, 1, ZEL_FALSE);
        bool changed = false;
        for (int row = 0; row < 16; row++)
            changed = changed || !ChangedColumns(row).empty();
        EXPECT_EQ(changed, c.filtered) << c.name;
    }
}

TEST_F(H264DeblockMbs, Transform8x8FiltersOnlyTheOuterAndMiddleEdges)
{
    records[0].type = records[1].type = ZEL_H264_MB_INTRA8X8;
    records[0].transform8x8 = records[1].transform8x8 = 1;
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    std::vector<int> changed = ChangedColumns(1);
    for (int x : changed)
        EXPECT_TRUE(x % 8 == 7 || x % 8 == 0 || x % 8 == 6 || x % 8 == 1 || x % 8 == 5 || x % 8 == 2) << x;
    // Nothing moves around the edges at 4 and 12 (columns 3, 4 and 19, 20
    // are more than two samples from any filtered edge at 0, 8, 16, 24).
    for (int x : {3, 4, 19, 20, 27, 28})
        EXPECT_EQ(std::count(changed.begin(), changed.end(), x), 0) << x;
    EXPECT_FALSE(changed.empty());
}

TEST_F(H264DeblockMbs, DeblockedMarkStopsASecondPass)
{
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    std::vector<ZelUint8> once(picture.y, picture.y + 16 * picture.lumaPitch);
    ZelH264DeblockMbs(&picture, records, availability, 2, 0, 1, ZEL_FALSE);
    EXPECT_EQ(std::memcmp(once.data(), picture.y, once.size()), 0);
}

TEST_F(H264DeblockMbs, InterLayerIntraDeblockingLeavesInterMacroblocks)
{
    Inter(&records[1], 0, 0, 0);
    records[1].nonZero[0] = 1;
    ZelH264DeblockIntraForInterLayer(&picture, records, 2, availability, 0, 1, 0, 0, 0, ZEL_FALSE);
    std::vector<int> changed = ChangedColumns(1);
    EXPECT_FALSE(changed.empty());
    for (int x : changed)
        EXPECT_LT(x, 16) << x;
    // Mode 1: nothing at all.
    Reset();
    ZelH264DeblockIntraForInterLayer(&picture, records, 2, availability, 0, 1, 1, 0, 0, ZEL_FALSE);
    EXPECT_TRUE(ChangedColumns(1).empty());
}

}  // namespace
