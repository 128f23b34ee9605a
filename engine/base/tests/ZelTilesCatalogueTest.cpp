// Checks the whole tile catalogue: the shape rules every template obeys, the
// number of templates per tile count and the flag totals, and that the
// templates the layout was designed around are present exactly, in order.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ZelTilesCatalogue.h"

namespace {

struct Tmpl
{
    ZelUint32 columns, rows;
    int exact, upright, transposed;
    std::vector<std::tuple<ZelUint32, ZelUint32, ZelUint32>> cells;
    bool operator==(const Tmpl &o) const
    {
        return columns == o.columns && rows == o.rows && exact == o.exact && upright == o.upright &&
               transposed == o.transposed && cells == o.cells;
    }
};

Tmpl FromCatalogue(const ZelTilesTemplate *t)
{
    Tmpl r{t->columns, t->rows, t->exact, t->upright, t->transposed, {}};
    const ZelTilesCell *c = ZelTilesTemplateGetCells(t);
    for (ZelUint32 i = 0; i < t->cellCount; i++)
        r.cells.emplace_back(c[i].x, c[i].y, c[i].size);
    return r;
}

std::string Describe(const Tmpl &t)
{
    std::ostringstream s;
    s << t.columns << "x" << t.rows << " " << t.exact << t.upright << t.transposed << ":";
    for (auto &[x, y, size] : t.cells)
        s << " (" << x << "," << y << "," << size << ")";
    return s.str();
}

// "C R exact upright transposed x y s x y s ..."
Tmpl Literal(const char *text)
{
    std::istringstream in(text);
    Tmpl t{};
    in >> t.columns >> t.rows >> t.exact >> t.upright >> t.transposed;
    ZelUint32 x, y, s;
    while (in >> x >> y >> s)
        t.cells.emplace_back(x, y, s);
    return t;
}

// The uniform shapes: "C R full", "C R corners", "C R rows x:k ... [upright]",
// "C R columns y:k ...".
Tmpl Uniform(const char *text)
{
    std::istringstream in(text);
    Tmpl t{};
    std::string kind;
    in >> t.columns >> t.rows >> kind;
    t.upright = 1;
    if (kind == "full" || kind == "corners")
    {
        t.exact = kind == "full";
        t.transposed = 1;
        for (ZelUint32 y = 0; y < t.rows; y++)
            for (ZelUint32 x = 0; x < t.columns; x++)
                if (kind == "full" || !((x == 0 || x == t.columns - 1) && (y == 0 || y == t.rows - 1)))
                    t.cells.emplace_back(x, y, 1);
        return t;
    }
    t.exact = 0;
    t.transposed = 1;
    std::string item;
    ZelUint32 j = 0;
    while (in >> item)
    {
        if (item == "upright")
        {
            t.transposed = 0;
            continue;
        }
        ZelUint32 start = std::stoul(item.substr(0, item.find(':')));
        ZelUint32 k = std::stoul(item.substr(item.find(':') + 1));
        for (ZelUint32 i = 0; i < k; i++)
        {
            if (kind == "rows")
                t.cells.emplace_back(start + 2 * i, 2 * j, 2);
            else
                t.cells.emplace_back(2 * j, start + 2 * i, 2);
        }
        j++;
    }
    return t;
}

const ZelUint32 kCounts[33] = {0,  1,  1, 3,  5,  12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 31,
                               12, 10, 9, 5,  6,  7,  10, 6,  6,  7,  6,  10, 7,  5,  6,  7};

const std::vector<std::pair<ZelUint32, const char *>> kGivenSmall = {
    {1, "1 1 1 1 1  0 0 1"},
    {2, "2 1 1 1 1  0 0 1  1 0 1"},
    {3, "4 4 0 1 0  1 0 2  0 2 2  2 2 2"},
    {3, "3 2 1 1 1  0 0 2  2 0 1  2 1 1"},
    {3, "3 1 1 1 1  0 0 1  1 0 1  2 0 1"},
    {4, "2 2 1 1 1  0 0 1  1 0 1  0 1 1  1 1 1"},
    {4, "4 3 1 1 1  0 0 3  3 0 1  3 1 1  3 2 1"},
    {4, "5 3 1 1 1  0 0 3  3 0 2  3 2 1  4 2 1"},
    {4, "5 2 1 1 1  0 0 2  2 0 2  4 0 1  4 1 1"},
    {4, "4 1 1 1 1  0 0 1  1 0 1  2 0 1  3 0 1"},
    {5, "7 6 1 1 1  0 0 4  4 0 3  4 3 3  0 4 2  2 4 2"},
    {5, "6 5 1 1 1  0 0 3  3 0 3  0 3 2  2 3 2  4 3 2"},
    {5, "5 4 1 1 1  0 0 4  4 0 1  4 1 1  4 2 1  4 3 1"},
    {5, "7 5 1 1 1  0 0 5  5 0 2  5 2 2  5 4 1  6 4 1"},
    {5, "6 4 0 1 0  1 0 2  3 0 2  0 2 2  2 2 2  4 2 2"},
    {5, "8 5 1 1 1  0 0 5  5 0 3  5 3 2  7 3 1  7 4 1"},
    {5, "7 4 1 1 1  0 0 4  4 0 3  4 3 1  5 3 1  6 3 1"},
    {5, "4 2 1 1 1  0 0 2  2 0 1  2 1 1  3 0 1  3 1 1"},
    {5, "7 3 1 1 1  0 0 3  3 0 3  6 0 1  6 1 1  6 2 1"},
    {5, "8 3 1 1 1  0 0 3  3 0 3  6 0 2  6 2 1  7 2 1"},
    {5, "7 2 1 1 1  0 0 2  2 0 2  4 0 2  6 0 1  6 1 1"},
    {5, "5 1 1 1 1  0 0 1  1 0 1  2 0 1  3 0 1  4 0 1"},
};

const std::vector<std::pair<ZelUint32, std::vector<const char *>>> kGivenUniform = {
    {6, {"3 2 full", "6 1 full"}},
    {7, {"6 6 rows 1:2 0:3 1:2 upright", "8 4 rows 1:3 0:4 upright", "7 1 full"}},
    {8, {"6 6 rows 1:2 0:3 0:3 upright", "4 2 full", "8 1 full"}},
    {9, {"3 3 full", "9 1 full"}},
    {10, {"8 6 rows 1:3 0:4 1:3 upright", "5 2 full", "10 1 full"}},
    {11, {"8 6 rows 0:4 1:3 0:4 upright", "11 1 full"}},
    {12, {"4 4 corners", "4 3 full", "6 2 full", "12 1 full"}},
    {13, {"10 6 rows 1:4 0:5 1:4 upright", "13 1 full"}},
    {14, {"8 8 rows 1:3 0:4 0:4 1:3 upright", "10 6 rows 0:5 1:4 0:5 upright", "7 2 full", "14 1 full"}},
    {15, {"5 3 full", "15 1 full"}},
    {16, {"4 4 full", "5 4 corners", "8 2 full", "16 1 full"}},
    {17, {"10 8 columns 0:4 1:3 1:3 1:3 0:4", "12 6 rows 0:6 1:5 0:6", "18 4 rows 1:8 0:9"}},
    {18, {"10 8 rows 1:4 0:5 0:5 1:4", "6 3 full", "9 2 full"}},
    {19, {"10 8 rows 1:4 0:5 0:5 0:5", "20 4 rows 1:9 0:10"}},
    {20, {"5 4 full", "10 2 full"}},
    {21, {"7 3 full", "22 4 rows 1:10 0:11"}},
    {22, {"10 10 rows 0:5 1:4 1:4 1:4 0:5", "12 8 rows 1:5 0:6 0:6 1:5", "11 2 full"}},
    {23, {"10 10 rows 1:4 0:5 0:5 0:5 1:4", "12 8 rows 1:5 0:6 0:6 0:6", "24 4 rows 1:11 0:12"}},
    {24, {"6 4 full", "8 3 full", "12 2 full"}},
    {25, {"5 5 full", "26 4 rows 1:12 0:13"}},
    {26, {"6 5 corners", "14 8 rows 1:6 0:7 0:7 1:6", "13 2 full"}},
    {27, {"12 10 rows 0:6 1:5 1:5 1:5 0:6", "9 3 full", "28 4 rows 1:13 0:14"}},
    {28, {"12 10 rows 1:5 0:6 0:6 0:6 1:5", "7 4 full", "14 2 full"}},
    {29, {"12 10 rows 1:5 0:6 0:6 0:6 0:6", "30 4 rows 1:14 0:15"}},
    {30, {"6 5 full", "10 3 full", "15 2 full"}},
    {31, {"7 5 corners", "32 4 rows 1:15 0:16"}},
    {32, {"6 6 corners", "8 4 full", "16 2 full"}},
};

std::vector<Tmpl> TemplatesOf(ZelUint32 n)
{
    std::vector<Tmpl> out;
    for (ZelUint32 i = 0; i < ZelTilesCatalogueGetTemplateCount(n); i++)
        out.push_back(FromCatalogue(ZelTilesCatalogueGetTemplate(n, i)));
    return out;
}

}  // namespace

TEST(ZelTilesCatalogue, EveryTemplateIsAValidSquareTiling)
{
    int gaps = 0, notTransposable = 0, notTransposableWithGaps = 0, total = 0;
    std::set<std::string> seen;
    for (ZelUint32 n = 1; n <= ZEL_TILES_MAX_COUNT; n++)
    {
        EXPECT_EQ(ZelTilesCatalogueGetTemplateCount(n), kCounts[n]) << "n=" << n;
        for (ZelUint32 i = 0; i < ZelTilesCatalogueGetTemplateCount(n); i++)
        {
            const ZelTilesTemplate *t = ZelTilesCatalogueGetTemplate(n, i);
            Tmpl d = FromCatalogue(t);
            SCOPED_TRACE("n=" + std::to_string(n) + " #" + std::to_string(i) + " " + Describe(d));
            total++;
            ASSERT_EQ(t->cellCount, n);
            EXPECT_GE(t->columns, t->rows);
            EXPECT_EQ(t->upright, 1);
            EXPECT_TRUE(seen.insert(std::to_string(n) + Describe(d)).second) << "duplicate";
            std::vector<int> grid(t->columns * t->rows, 0);
            ZelUint32 covered = 0;
            const ZelTilesCell *c = ZelTilesTemplateGetCells(t);
            for (ZelUint32 j = 0; j < n; j++)
            {
                ASSERT_GE(c[j].size, 1u);
                ASSERT_LE(c[j].x + c[j].size, t->columns);
                ASSERT_LE(c[j].y + c[j].size, t->rows);
                if (j > 0)
                {
                    EXPECT_LE(c[j].size, c[j - 1].size) << "cells not from largest to smallest";
                }
                for (ZelUint32 y = c[j].y; y < c[j].y + c[j].size; y++)
                    for (ZelUint32 x = c[j].x; x < c[j].x + c[j].size; x++)
                    {
                        EXPECT_EQ(grid[y * t->columns + x]++, 0) << "overlap at " << x << "," << y;
                        covered++;
                    }
            }
            EXPECT_EQ(t->exact == 1, covered == t->columns * t->rows) << "gap-free flag disagrees with the cells";
            gaps += t->exact ? 0 : 1;
            notTransposable += t->transposed ? 0 : 1;
            notTransposableWithGaps += (!t->transposed && !t->exact) ? 1 : 0;
        }
    }
    EXPECT_EQ(total, 502);
    EXPECT_EQ((int)ZelTilesCatalogueGetTotalCount(), 502);
    EXPECT_EQ(gaps, 40);
    EXPECT_EQ(notTransposable, 11);
    EXPECT_EQ(notTransposableWithGaps, 10);
    // The one gap-free template that may not be transposed has nine tiles.
    int nineTileGapFreeUpright = 0;
    for (const Tmpl &t : TemplatesOf(9))
        nineTileGapFreeUpright += (t.exact && !t.transposed) ? 1 : 0;
    EXPECT_EQ(nineTileGapFreeUpright, 1);
}

TEST(ZelTilesCatalogue, GivenTemplatesArePresentInOrder)
{
    // Up to five tiles the catalogue is exactly the given list.
    for (ZelUint32 n = 1; n <= 5; n++)
    {
        std::vector<Tmpl> expected;
        for (auto &[count, text] : kGivenSmall)
            if (count == n)
                expected.push_back(Literal(text));
        std::vector<Tmpl> actual = TemplatesOf(n);
        ASSERT_EQ(actual.size(), expected.size()) << "n=" << n;
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_EQ(actual[i], expected[i]) << "n=" << n << " #" << i << ": " << Describe(actual[i]) << " vs "
                                              << Describe(expected[i]);
    }
    // From six on, the uniform templates appear in their given order, and no
    // other template of the count has cells of a single size.
    for (auto &[n, shapes] : kGivenUniform)
    {
        std::vector<Tmpl> actual = TemplatesOf(n);
        size_t from = 0;
        for (const char *shape : shapes)
        {
            Tmpl want = Uniform(shape);
            ASSERT_EQ(want.cells.size(), n) << shape;
            size_t at = from;
            while (at < actual.size() && !(actual[at] == want))
                at++;
            EXPECT_LT(at, actual.size()) << "n=" << n << " missing or out of order: " << shape;
            from = at + 1;
        }
        size_t uniformCount = 0;
        for (const Tmpl &t : actual)
        {
            std::set<ZelUint32> sizes;
            for (auto &cell : t.cells)
                sizes.insert(std::get<2>(cell));
            uniformCount += sizes.size() == 1 ? 1 : 0;
        }
        EXPECT_EQ(uniformCount, shapes.size()) << "n=" << n;
    }
    // The band layout named as the example for thirteen tiles.
    bool found = false;
    for (const Tmpl &t : TemplatesOf(13))
        found |= t.columns == 15 && t.rows == 12 && t.cells.size() == 13 && std::get<2>(t.cells[8]) == 4 &&
                 std::get<2>(t.cells[9]) == 3 && t.exact;
    EXPECT_TRUE(found);
}

TEST(ZelTilesCatalogue, OutOfRangeLookupsReturnNothing)
{
    EXPECT_EQ(ZelTilesCatalogueGetTemplateCount(0), 0u);
    EXPECT_EQ(ZelTilesCatalogueGetTemplateCount(33), 0u);
    EXPECT_EQ(ZelTilesCatalogueGetTemplate(33, 0), nullptr);
    EXPECT_EQ(ZelTilesCatalogueGetTemplate(4, 5), nullptr);
}
