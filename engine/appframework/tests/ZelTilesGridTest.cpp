// The layout pass over the scene's tiles: ranking, the split between the
// grid and the strips, the grid's placement and the strip report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelTilesGrid.h"

namespace {

std::string Str(const ZelRect &r)
{
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + ")";
}

class ZelTilesGridTest : public ::testing::Test
{
protected:
    // The layout options the client logic gives: 16:9, squeeze 30 %, no
    // stretch, same-size groups, orientation check, gap-free preferred.
    void SetUp() override { ZelTilesLayoutEngineConstruct(&engine_, 16, 9, 30, 0, 1, 1, 1, nullptr); }
    void TearDown() override { ZelTilesLayoutEngineDestruct(&engine_); }

    ZelTilesPlacedTile Remote(ZelUint32 orderIndex, const char *name = "", ZelUint32 kind = 0)
    {
        ZelTilesPlacedTile tile{};
        tile.rank = {0, ZEL_TILES_PIN_AUTO, 1, kind, 1, orderIndex};
        tile.participantName = name;
        tile.streamName = "";
        return tile;
    }
    ZelTilesPlacedTile Self()
    {
        ZelTilesPlacedTile tile{};
        tile.rank = {0, ZEL_TILES_PIN_PIN, 0, 0, 0, 0};
        return tile;
    }
    std::vector<ZelTilesPlacedTile *> Ranked(std::vector<ZelTilesPlacedTile> &tiles)
    {
        std::vector<ZelTilesPlacedTile *> ranked;
        for (ZelTilesPlacedTile &t : tiles)
            ranked.push_back(&t);
        ZelTilesQuickSort((void **)ranked.data(), (ZelUint32)ranked.size(), &ZelTilesPlacedHigherRank, nullptr);
        return ranked;
    }

    ZelTilesLayoutEngine engine_;
};

TEST_F(ZelTilesGridTest, FourRemoteTilesAndTheSelfViewTakeTheTwoOverThreeTemplate)
{
    // The self view is pinned, so it ranks first; the remote tiles follow by
    // their participants' order.
    std::vector<ZelTilesPlacedTile> tiles = {Remote(2), Self(), Remote(0), Remote(3), Remote(1)};
    std::vector<ZelTilesPlacedTile *> ranked = Ranked(tiles);
    EXPECT_EQ(ranked[0], &tiles[1]);
    EXPECT_EQ(ranked[1], &tiles[2]);
    EXPECT_EQ(ranked[4], &tiles[3]);
    ZelTilesPlacedTile *grid[5], *video[5], *share[5];
    ZelUint32 gridCount, videoCount, shareCount;
    ZelTilesSplitTiles(ranked.data(), 5, 32, grid, &gridCount, video, &videoCount, share, &shareCount);
    ASSERT_EQ(gridCount, 5u);
    EXPECT_EQ(videoCount + shareCount, 0u);
    const ZelRect layout{0, 0, 1280, 720}, area = layout;
    EXPECT_EQ(ZelTilesPlaceGrid(&engine_, grid, 5, -1, &area), -1);
    // What an independent model of the choice gives: the 6 x 4 template of
    // two cells over three, fitted to 1280 x 685 in the middle, y upwards.
    const char *expected[5] = {"(213,361)-(640,703)", "(640,361)-(1066,703)", "(0,18)-(426,361)",
                               "(426,18)-(853,361)", "(853,18)-(1280,361)"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Str(grid[i]->target), expected[i]) << i;
        EXPECT_EQ(grid[i]->placement, ZEL_TILES_PLACEMENT_GRID);
    }
}

TEST_F(ZelTilesGridTest, ARemoteTileAndTheSelfViewUseTheTwoTileArrangement)
{
    std::vector<ZelTilesPlacedTile> tiles = {Self(), Remote(0)};
    tiles[0].rank.pinMode = ZEL_TILES_PIN_AUTO;  // so the remote tile ranks first
    std::vector<ZelTilesPlacedTile *> ranked = Ranked(tiles);
    const ZelRect wide{0, 0, 1280, 720}, narrow{0, 0, 960, 720};
    EXPECT_EQ(ZelTilesPlaceGrid(&engine_, ranked.data(), 2, -1, &wide), 1);
    EXPECT_EQ(Str(tiles[1].target), "(0,0)-(1280,720)");
    EXPECT_EQ(Str(tiles[0].target), "(950,10)-(1270,190)");
    EXPECT_EQ(ZelTilesPlaceGrid(&engine_, ranked.data(), 2, -1, &narrow), -1);
    EXPECT_EQ(Str(tiles[1].target), "(10,182)-(950,710)");
    // Two remote tiles go to the template catalogue: side by side.
    std::vector<ZelTilesPlacedTile> two = {Remote(0), Remote(1)};
    std::vector<ZelTilesPlacedTile *> twoRanked = Ranked(two);
    EXPECT_EQ(ZelTilesPlaceGrid(&engine_, twoRanked.data(), 2, -1, &wide), -1);
    EXPECT_EQ(two[0].target.y0, two[1].target.y0);
    EXPECT_LT(two[0].target.x1, two[1].target.x1);
    // No template: the tiles keep their rectangles.
    const ZelRect empty{0, 0, 0, 0};
    two[0].target = {1, 2, 3, 4};
    EXPECT_EQ(ZelTilesPlaceGrid(&engine_, twoRanked.data(), 2, -1, &empty), -1);
    EXPECT_EQ(Str(two[0].target), "(1,2)-(3,4)");
}

TEST_F(ZelTilesGridTest, ThirtyThreeCandidatesPutOneTileInItsStripAndReportOnce)
{
    std::vector<ZelTilesPlacedTile> tiles;
    for (ZelUint32 i = 0; i < 33; ++i)
        tiles.push_back(Remote(i, "p"));
    std::vector<ZelTilesPlacedTile *> ranked = Ranked(tiles);
    std::vector<ZelTilesPlacedTile *> grid(33), video(33), share(33);
    ZelUint32 gridCount, videoCount, shareCount;
    ZelTilesStripReport report{};
    int reports = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        ZelTilesSplitTiles(ranked.data(), 33, 32, grid.data(), &gridCount, video.data(), &videoCount, share.data(),
                           &shareCount);
        ASSERT_EQ(gridCount, 32u);
        ASSERT_EQ(videoCount, 1u);
        EXPECT_EQ(shareCount, 0u);
        EXPECT_EQ(video[0], &tiles[32]);  // the quietest
        reports += ZelTilesStripReportUpdate(&report, shareCount, ZEL_FALSE, videoCount, ZEL_FALSE) ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(ZelTilesStripReportUpdate(&report, 0, ZEL_FALSE, 1, ZEL_TRUE));  // opened
    // Nothing in the strips from the start: nothing to report.
    ZelTilesStripReport fresh{};
    EXPECT_FALSE(ZelTilesStripReportUpdate(&fresh, 0, ZEL_FALSE, 0, ZEL_FALSE));
}

TEST_F(ZelTilesGridTest, QuotasDockedSharesAndTheStripsNameOrder)
{
    // Two pinned tiles and three automatic ones for a grid of 3; a docked
    // share always goes to the share strip.
    std::vector<ZelTilesPlacedTile> tiles = {Remote(0, "dora"), Remote(1, "Bob"), Remote(2, "alice"),
                                             Remote(3, "carl"), Remote(4, "Eve"), Remote(5, "zed", 2),
                                             Remote(6, "Amy", 2)};
    tiles[3].rank.pinMode = ZEL_TILES_PIN_PIN;
    tiles[4].rank.pinMode = ZEL_TILES_PIN_PIN;
    tiles[5].rank.pinMode = ZEL_TILES_PIN_DOCKED;
    std::vector<ZelTilesPlacedTile *> ranked = Ranked(tiles);
    std::vector<ZelTilesPlacedTile *> grid(7), video(7), share(7);
    ZelUint32 gridCount, videoCount, shareCount;
    ZelTilesSplitTiles(ranked.data(), 7, 3, grid.data(), &gridCount, video.data(), &videoCount, share.data(),
                       &shareCount);
    auto names = [](const std::vector<ZelTilesPlacedTile *> &list, ZelUint32 n) {
        std::string out;
        for (ZelUint32 i = 0; i < n; ++i)
            out += std::string(list[i]->participantName) + " ";
        return out;
    };
    EXPECT_EQ(names(grid, gridCount), "carl Eve Amy ");  // both pins, then the share ahead of video
    EXPECT_EQ(names(video, videoCount), "alice Bob dora ");
    EXPECT_EQ(names(share, shareCount), "zed ");
    // More pins than places: the pins fill the grid.
    ZelTilesSplitTiles(ranked.data(), 7, 1, grid.data(), &gridCount, video.data(), &videoCount, share.data(),
                       &shareCount);
    EXPECT_EQ(names(grid, gridCount), "carl ");
    EXPECT_EQ(names(video, videoCount), "alice Bob dora Eve ");
    EXPECT_EQ(names(share, shareCount), "Amy zed ");
}

}  // namespace
