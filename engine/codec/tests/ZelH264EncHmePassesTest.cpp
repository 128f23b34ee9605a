// The per-picture hierarchical search of the lowest layer: pyramids
// decimated from the source and reference pictures, the passes walked from
// the coarsest level down, the finest level's vectors left in the
// macroblock records for the P decision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelH264EncHmePasses.h"
#include "ZelH264EncHmePassesTestSupport.h"

namespace {

using zelh264test::HmeLayer;

TEST(ZelH264EncHmePassesTest, TranslatedPatternFindsTheTrueMotionInAnyBanding)
{
    struct Case
    {
        ZelH264EncHmeCfg hme;  // sparse x, y, range x, y, levels
        int x, y;              // whole samples, a multiple of the coarsest level's scale
    } cases[] = {
        {{1, 1, 8, 8, 1}, 8, -4},    {{2, 2, 6, 6, 1}, -6, 10},   {{2, 2, 4, 4, 2}, -12, 8},
        {{1, 1, 4, 4, 2}, 16, -16},  {{2, 2, 3, 3, 3}, 16, 8},    {{2, 1, 2, 4, 3}, -8, -24},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE("levels " + std::to_string(c.hme.numLayers) + " truth " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        HmeLayer fixture(176, 144, c.hme);
        ASSERT_TRUE(fixture.ok);
        ZelH264EncLayer &layer = fixture.layer;
        fixture.Fill(c.x, c.y, 0.7);
        layer.analysis[0].background = ZEL_H264_BACKGROUND_BITS;  // a background corner
        const std::vector<ZelInt32> one = fixture.Search(1, nullptr);
        EXPECT_EQ(layer.macroblocks[0].partitionMode, 0);
        EXPECT_EQ(layer.macroblocks[0].mvL0[0].x, 0);
        for (ZelUint32 row = 2; row + 2 < layer.heightInMbs; row++)
            for (ZelUint32 column = 2; column + 2 < layer.widthInMbs; column++)
            {
                const ZelH264MbRecord &mb = layer.macroblocks[row * layer.widthInMbs + column];
                EXPECT_EQ(mb.partitionMode, 3);
                for (int b = 0; b < 16; b++)
                    ASSERT_TRUE(mb.mvL0[b].x == 4 * c.x && mb.mvL0[b].y == 4 * c.y)
                        << column << "," << row << " block " << b << ": " << mb.mvL0[b].x << "," << mb.mvL0[b].y;
            }
        // Bands that split rows give the same field (the reference's copies
        // are kept from the first search).
        EXPECT_EQ(fixture.Search(5, nullptr), one);
    }
}

// After the passes each band finds its macroblocks' temporal candidates:
// the finest level's vector of a moving macroblock, with its SAD, when it
// beats the zero vector; a background macroblock keeps the zero vector's
// cost and no candidate.
TEST(ZelH264EncHmePassesTest, TemporalCandidatesTakeTheFoundMotion)
{
    HmeLayer fixture(176, 144, {2, 2, 4, 4, 2});
    ASSERT_TRUE(fixture.ok);
    ZelH264EncLayer &layer = fixture.layer;
    fixture.Fill(8, -12, 0.5);
    layer.analysis[0].background = ZEL_H264_BACKGROUND_BITS;
    const std::vector<ZelInt32> one = fixture.Search(1, nullptr, true);
    EXPECT_EQ(layer.analysis[0].temporalVector, nullptr);
    EXPECT_EQ(layer.analysis[0].temporalCost, layer.analysis[0].zeroCost);
    for (ZelUint32 row = 2; row + 2 < layer.heightInMbs; row++)
        for (ZelUint32 column = 2; column + 2 < layer.widthInMbs; column++)
        {
            const ZelUint32 i = row * layer.widthInMbs + column;
            const ZelH264EncMbInfo &info = layer.analysis[i];
            EXPECT_EQ(layer.macroblocks[i].partitionMode, 0);
            ASSERT_EQ(info.temporalVector, &layer.macroblocks[i].mvL0[0]) << column << "," << row;
            EXPECT_EQ(info.temporalVector->x, 32);
            EXPECT_EQ(info.temporalVector->y, -48);
            EXPECT_EQ(info.temporalCost, 0u);
            EXPECT_GT(info.zeroCost, 0u);
        }
    EXPECT_EQ(fixture.Search(3, nullptr, true), one);
}

// The encoder codes over a picture that was a reference: its copies are
// decimated again the next time it is searched from, not taken stale.
TEST(ZelH264EncHmePassesTest, ForgottenCopiesAreDecimatedAgain)
{
    HmeLayer fixture(176, 144, {1, 1, 8, 8, 2});
    ASSERT_TRUE(fixture.ok);
    ZelH264EncLayer &layer = fixture.layer;
    const ZelUint32 mb = 4 * layer.widthInMbs + 5;
    fixture.Fill(8, -4, 0.3);
    fixture.Search(2, nullptr);
    EXPECT_EQ(layer.macroblocks[mb].mvL0[0].x, 32);
    fixture.Fill(-8, 12, 1.9);
    ZelH264EncHmeForgetCopies(layer.dpb->refList0[0]);
    fixture.Search(2, nullptr);
    EXPECT_EQ(layer.macroblocks[mb].mvL0[0].x, -32);
    EXPECT_EQ(layer.macroblocks[mb].mvL0[0].y, 48);
}

TEST(ZelH264EncHmePassesTest, LevelCountLeavesTheCoarsestLevelABlock)
{
    struct Case
    {
        ZelUint32 requested, widthInMbs, heightInMbs, levels;
    } cases[] = {{0, 11, 9, 1}, {2, 11, 9, 2}, {5, 11, 9, 5}, {6, 11, 9, 5}, {3, 1, 1, 2}, {2, 80, 1, 2}, {4, 2, 80, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264EncHmeLevelCount(c.requested, c.widthInMbs, c.heightInMbs), c.levels)
            << c.requested << " " << c.widthInMbs << "x" << c.heightInMbs;
}

}  // namespace
