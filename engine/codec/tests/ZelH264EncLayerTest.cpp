/*
 * Pins the encoder layer's tables and set-up to values worked out by hand. The earlier tests call
 * free functions that fill the caller's arrays or return a number, so they need no layer. The last
 * one takes linked layers through construction, source and pyramid creation and destruction, with
 * an allocator that can be told to fail, and checks which pictures exist and that all memory comes
 * back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZelH264EncLayer.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

TEST(ZelH264EncLayerTest, AvailabilityBytesFollowThePictureEdges)
{
    struct Case
    {
        ZelUint32 width, height;
        // Each neighbour inside the picture adds one bit: 0x01 above-left, 0x02 above-right, 0x04
        // above, 0x08 left, 0x10 right, 0x20 below. Macroblock 6 of 3x3, at the bottom left, has
        // above, above-right and right: 0x04 + 0x02 + 0x10 = 0x16.
        std::vector<std::pair<ZelUint32, ZelUint8>> expected;  // (macroblock, byte)
    } cases[] = {
        {1, 3, {{0, 0x20}, {1, 0x24}, {2, 0x04}}},
        {1, 1, {{0, 0x00}}},
        {3, 3, {{4, 0x3F}, {0, 0x30}, {2, 0x28}, {6, 0x16}, {8, 0x0D}}},
    };
    for (const Case &c : cases)
    {
        // 0xEE matches no expected byte, so a checked entry left unwritten fails.
        std::vector<ZelUint8> map(c.width * c.height, 0xEE);
        ZelH264EncInitAvailability(c.width, c.height, map.data());
        for (auto [mb, byte] : c.expected)
            EXPECT_EQ(map[mb], byte) << c.width << "x" << c.height << " macroblock " << mb;
    }
}

TEST(ZelH264EncLayerTest, RangeTablesBoundVectorsAndSearchPositions)
{
    ZelH264Range columns[11], rows[9];
    ZelH264EncInitMvRanges(176, 144, columns, rows);
    // Vectors count four units a sample, with a margin of 72 units. Column 0 of 11 has 160 samples
    // to its right, so its maximum is 4 * 160 + 72 = 712.
    EXPECT_EQ(columns[0].minimum, -72);
    EXPECT_EQ(columns[0].maximum, 712);
    EXPECT_EQ(columns[10].minimum, -712);
    EXPECT_EQ(columns[10].maximum, 72);
    EXPECT_EQ(rows[8].minimum, -4 * 128 - 72);
    EXPECT_EQ(rows[8].maximum, 72);
    // This overwrites the same arrays, now in whole samples, so the vector limits have to be
    // checked first. Column 0 reaches 160 + 24 = 184.
    ZelH264EncInitSearchRanges(176, 144, columns, rows);
    EXPECT_EQ(columns[0].minimum, -8);
    EXPECT_EQ(columns[0].maximum, 184);
    EXPECT_EQ(columns[10].minimum, -168);
    EXPECT_EQ(columns[10].maximum, 24);
    EXPECT_EQ(rows[8].maximum, 24);
}

TEST(ZelH264EncLayerTest, RefreshPeriodIsCoprimeWithTheMacroblockCount)
{
    struct Case
    {
        // The period rises until it shares no factor with the count: for 120, 50 shares 10, 51
        // shares 3, 52 shares 4, so 53. A period of 0 stays 0, and a count of 0 gives 617.
        ZelUint32 count, period, expected;
    } cases[] = {{99, 50, 50}, {100, 50, 51}, {120, 50, 53}, {3600, 50, 53}, {99, 0, 0}, {3600, 0, 0},
                 {1, 7, 7},    {0, 5, 617}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264RefreshPeriodCoprime(c.count, c.period), c.expected) << c.count << " / " << c.period;
}

TEST(ZelH264EncLayerTest, TemporalSlotFollowsTheStructureCode)
{
    struct Case
    {
        ZelUint32 mode;
        ZelInt32 code;
        // The slot depends on the mode as well as the code: code 4 gives slot 1 in mode 3 but slot
        // 2 in mode 2.
        ZelUint8 slot;
    } cases[] = {{3, 0, 0}, {3, 4, 1}, {3, 2, 2}, {3, 1, 3}, {4, 3, 3}, {4, 8, 1},
                 {2, 0, 0}, {2, 1, 2}, {2, 4, 2}, {0, 3, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelH264TemporalSlotFromStructure(c.mode, c.code), c.slot) << c.mode << " / " << c.code;
}

TEST(ZelH264EncLayerTest, SourceOffsetsWalkTheMacroblocksInRasterOrder)
{
    const ZelUint32 width = 1280, height = 720, count = (width / 16) * (height / 16);
    std::vector<ZelH264MbRecord> records(count);
    ZelH264EncInitSourceOffsets(width, height, records.data(), 1280, 640);
    for (ZelUint32 c = 0; c < 80; c++)
        ASSERT_EQ(records[c].sourceLumaOffset, (ZelInt32)(16 * c)) << c;
    // A row holds 1280 / 16 = 80 macroblocks, so number 80 starts the second row, 16 * 1280
    // samples in.
    EXPECT_EQ(records[80].sourceLumaOffset, 20480);
    EXPECT_EQ(records[80].sourceChromaOffset, 8 * 640);
    EXPECT_EQ(records[81].sourceChromaOffset, 8 * 640 + 8);
    EXPECT_EQ(records[0].lumaOffset, 0);  // the padded offsets are left alone
}

// Which inter-layer and work pictures a layer gets by its position, and that
// a construction failing at any allocation leaves nothing behind.
TEST(ZelH264EncLayerTest, PicturesFollowTheLayerPositionAndFailuresReleaseEverything)
{
    ZelRuntimeTestAllocator counting;
    ZelH264EncLayer lowest{}, middle{}, highest{};
    lowest.upperLayer = &middle;
    middle.lowerLayer = &lowest;
    middle.upperLayer = &highest;
    highest.lowerLayer = &middle;
    struct Case
    {
        const char *name;
        ZelH264EncLayer *layer;
        // Expected presence of workA, of workB, and of residual and texture together; the last two
        // belong to layers with a layer above.
        bool single, a, b, interLayer;
    } cases[] = {
        {"single", &highest, true, true, true, false},
        {"lowest of several", &lowest, false, false, false, true},
        {"middle", &middle, false, true, false, true},
        {"highest of several", &highest, false, true, true, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelH264EncLayer *layer = c.layer;
        ZelH264EncLayer *savedLower = layer->lowerLayer;
        // The highest layer doubles as the single one while its lower link is cut; the link is
        // restored at the end of the pass because the last case needs it.
        if (c.single)
            layer->lowerLayer = nullptr;
        layer->width = 64;
        layer->height = 48;
        layer->numRefFrames = 1;
        layer->me.hme.numLayers = layer->lowerLayer == nullptr ? 2 : 0;
        ZelH264EncLayer *made = nullptr;
        long failAt = 1;
        // Fails the first allocation, then the second, and so on, until construction succeeds;
        // every failure must leave the layer fit for the next try.
        for (; failAt < 400; failAt++)
        {
            counting.FailAt(failAt);
            made = ZelH264EncLayerConstruct(layer, 16, counting.Get());
            if (made != nullptr)
                break;
            ASSERT_EQ(counting.Outstanding(), 0) << "failing allocation " << failAt;
            ASSERT_EQ(layer->macroblocks, nullptr);
        }
        // Disarms the pending failure, which could otherwise hit the source or pyramid creation
        // below.
        counting.FailAt(0);
        ASSERT_NE(made, nullptr);
        EXPECT_GT(failAt, 10);
        EXPECT_EQ(layer->workA != nullptr, c.a);
        EXPECT_EQ(layer->workB != nullptr, c.b);
        EXPECT_EQ(layer->residual != nullptr, c.interLayer);
        EXPECT_EQ(layer->texture != nullptr, c.interLayer);
        EXPECT_EQ(layer->refreshMap != nullptr, layer->lowerLayer == nullptr);
        EXPECT_EQ(layer->lowest, layer->lowerLayer == nullptr ? 1 : 0);
        EXPECT_EQ(layer->mbCount, 12u);
        // One padded offset addresses a macroblock in every reference picture.
        EXPECT_EQ(layer->macroblocks[4].lumaOffset, 16 * layer->dpb->pictures[0]->lumaPitch);
        // Macroblock 5 of a layer four wide is row 1, column 1: 8 chroma lines down and 8 samples
        // across.
        EXPECT_EQ(layer->macroblocks[5].chromaOffset, 8 * layer->dpb->pictures[0]->chromaPitch + 8);
        if (layer->lowerLayer == nullptr)
        {
            EXPECT_NE(layer->dpb->pictures[0]->smaller, nullptr);
        }
        ASSERT_TRUE(ZelH264EncLayerCreateSource(layer));
        EXPECT_EQ(layer->sourceOwnership, ZEL_H264_SOURCE_OWNED);
        // Creation is attempted for every layer, but its result counts only where hierarchical
        // search has layers.
        ASSERT_TRUE(ZelH264EncLayerCreatePyramid(layer) || layer->me.hme.numLayers == 0);
        EXPECT_EQ(ZelH264EncLayerDestruct(layer), layer);
        EXPECT_EQ(layer->sourceOwnership, ZEL_H264_SOURCE_INPUT);
        EXPECT_EQ(counting.Outstanding(), 0);
        EXPECT_EQ(counting.SizeMismatches(), 0);
        layer->lowerLayer = savedLower;
    }
    EXPECT_EQ(ZelH264EncLayerDestruct(nullptr), nullptr);
}

}  // namespace
