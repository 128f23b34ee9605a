#include <gtest/gtest.h>

#include <vector>

#include "ZelTilesArrangement.h"

namespace {

struct Expect
{
    ZelInt32 x0, y0, x1, y1;
};

class ZelTilesArrangementTest : public ::testing::Test
{
protected:
    // The tiles scene's settings without configuration: 4:3, squeeze 25 %
    // across, none down, no featured matching, no orientation restriction,
    // exact templates preferred.
    void SetUp() override { ZelTilesArrangementConstruct(&arrangement, 4, 3, 25, 0, 0, 0, 1, nullptr); }
    void TearDown() override { ZelTilesArrangementDestruct(&arrangement); }

    void ExpectChoice(ZelUint32 n, ZelUint32 featured, ZelUint32 width, ZelUint32 height,
                      const std::vector<Expect> &expected, const std::vector<ZelUint32> &groups = {})
    {
        std::vector<ZelRect> rects(n);
        std::vector<ZelUint32> got(n, 99);
        ASSERT_TRUE(ZelTilesArrangementChoose(&arrangement, n, featured, width, height, rects.data(), got.data()));
        for (size_t i = 0; i < expected.size(); i++)
        {
            EXPECT_EQ(rects[i].x0, expected[i].x0) << "tile " << i;
            EXPECT_EQ(rects[i].y0, expected[i].y0) << "tile " << i;
            EXPECT_EQ(rects[i].x1, expected[i].x1) << "tile " << i;
            EXPECT_EQ(rects[i].y1, expected[i].y1) << "tile " << i;
        }
        if (!groups.empty())
        {
            EXPECT_EQ(got, groups);
        }
    }

    ZelTilesArrangement arrangement;
};

}  // namespace

TEST_F(ZelTilesArrangementTest, ListedWindows)
{
    ExpectChoice(1, 0, 640, 480, {{0, 0, 640, 480}});
    ExpectChoice(1, 0, 1000, 300, {{300, 0, 700, 300}});
    ExpectChoice(2, 0, 1280, 480, {{0, 0, 640, 480}, {640, 0, 1280, 480}});
    ExpectChoice(3, 0, 800, 400, {{0, 0, 533, 400}, {533, 0, 800, 200}, {533, 200, 800, 400}});
    ExpectChoice(4, 0, 1280, 720,
                 {{0, 0, 960, 720}, {960, 0, 1280, 240}, {960, 240, 1280, 480}, {960, 480, 1280, 720}},
                 {0, 1, 1, 1});
    arrangement.preferExact = 0;
    ExpectChoice(3, 0, 800, 400, {{0, 67, 266, 333}, {266, 67, 533, 333}, {533, 67, 800, 333}});
}

TEST_F(ZelTilesArrangementTest, TallWindowUsesTheTransposedTemplate)
{
    // A two-tile row in a tall window is turned on its side: the tiles stack.
    // Turned, the squeeze allowance applies down the window, so the stack of
    // two 4:3 tiles may be 25 % shorter than natural but no more.
    ExpectChoice(2, 0, 480, 1280, {{0, 160, 480, 640}, {0, 640, 480, 1120}});
    // With the orientation rule honoured, the 4 x 4 three-tile template
    // (upright only) is never turned, and results stay inside the window.
    arrangement.orientationRestriction = 1;
    std::vector<ZelRect> rects(3);
    ASSERT_TRUE(ZelTilesArrangementChoose(&arrangement, 3, 0, 300, 900, rects.data(), nullptr));
    for (const ZelRect &r : rects)
    {
        EXPECT_GE(r.x0, 0);
        EXPECT_GE(r.y0, 0);
        EXPECT_LE(r.x1, 300);
        EXPECT_LE(r.y1, 900);
    }
}

TEST_F(ZelTilesArrangementTest, FeaturedMatchingPicksTemplatesWithThatManyLargeTiles)
{
    arrangement.featuredMatching = 1;
    for (ZelUint32 n = 2; n <= ZEL_TILES_MAX_COUNT; n++)
    {
        for (ZelUint32 featured = 0; featured <= 3 && featured < n; featured++)
        {
            std::vector<ZelRect> rects(n);
            std::vector<ZelUint32> groups(n);
            if (!ZelTilesArrangementChoose(&arrangement, n, featured, 1600, 900, rects.data(), groups.data()))
                continue;
            SCOPED_TRACE("n=" + std::to_string(n) + " featured=" + std::to_string(featured));
            if (featured == 0)
            {
                // No emphasis: every tile the same size.
                EXPECT_EQ(groups[n - 1], 0u);
            }
            else
            {
                for (ZelUint32 i = 0; i < featured; i++)
                    EXPECT_EQ(groups[i], 0u);
                if (n > 2)
                {
                    EXPECT_EQ(groups[featured], 1u);
                }
                EXPECT_EQ(groups[n - 1], groups[featured]);
            }
            for (const ZelRect &r : rects)
            {
                EXPECT_GE(r.x0, 0);
                EXPECT_LE(r.x1, 1600);
                EXPECT_GE(r.y0, 0);
                EXPECT_LE(r.y1, 900);
                EXPECT_LT(r.x0, r.x1);
            }
        }
    }
    // Two tiles are the exception: the single template of two equal tiles
    // stands for one featured tile too.
    std::vector<ZelRect> pair(2);
    std::vector<ZelUint32> pairGroups(2);
    ASSERT_TRUE(ZelTilesArrangementChoose(&arrangement, 2, 1, 1600, 900, pair.data(), pairGroups.data()));
    EXPECT_EQ(pairGroups[1], 0u);
    // One featured tile of one is every tile featured: the single template.
    std::vector<ZelRect> one(1);
    EXPECT_TRUE(ZelTilesArrangementChoose(&arrangement, 1, 1, 100, 100, one.data(), nullptr));
}

TEST_F(ZelTilesArrangementTest, RefusesCountsOutsideTheCatalogueAndWritesNothing)
{
    ZelRect sentinel = {7, 7, 7, 7};
    EXPECT_FALSE(ZelTilesArrangementChoose(&arrangement, 0, 0, 640, 480, &sentinel, nullptr));
    std::vector<ZelRect> many(33, sentinel);
    EXPECT_FALSE(ZelTilesArrangementChoose(&arrangement, 33, 0, 640, 480, many.data(), nullptr));
    EXPECT_EQ(many[0].x0, 7);
    // Featured matching that no template of two tiles can meet: sizes 1 and 1
    // are never "featured plus small".
    arrangement.featuredMatching = 1;
    std::vector<ZelRect> two(2, sentinel);
    EXPECT_TRUE(ZelTilesArrangementChoose(&arrangement, 2, 1, 640, 480, two.data(), nullptr));
}

TEST_F(ZelTilesArrangementTest, TilesNeverOverlapForAnyCountOrWindow)
{
    const ZelUint32 windows[][2] = {{1920, 1080}, {1080, 1920}, {640, 480}, {3000, 400}, {333, 777}};
    for (ZelUint32 n = 1; n <= ZEL_TILES_MAX_COUNT; n++)
        for (const auto &w : windows)
            for (ZelUint32 featured = 0; featured <= 2; featured++)
            {
                std::vector<ZelRect> rects(n);
                ASSERT_TRUE(ZelTilesArrangementChoose(&arrangement, n, featured, w[0], w[1], rects.data(), nullptr));
                for (ZelUint32 i = 0; i < n; i++)
                {
                    EXPECT_GE(rects[i].x0, 0);
                    EXPECT_GE(rects[i].y0, 0);
                    EXPECT_LE(rects[i].x1, (ZelInt32)w[0]);
                    EXPECT_LE(rects[i].y1, (ZelInt32)w[1]);
                    for (ZelUint32 j = 0; j < i; j++)
                    {
                        bool apart = rects[i].x1 <= rects[j].x0 || rects[j].x1 <= rects[i].x0 ||
                                     rects[i].y1 <= rects[j].y0 || rects[j].y1 <= rects[i].y0;
                        EXPECT_TRUE(apart) << "n=" << n << " tiles " << i << "," << j;
                    }
                }
            }
}
