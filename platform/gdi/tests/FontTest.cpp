// Fonts over fontconfig and FreeType: the face each request matches, the
// cell height of a positive height, the character map's ranges and the
// glyph metrics' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdi/Font.h"
#include "win/Display.h"

namespace {

using namespace gdi;

HFONT Make(int weight, bool italic, const char16_t *face)
{
    return CreateFontW(1000, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

TEST(GdiFont, RequestsMatchTheDejaVuFaces)
{
    struct Case
    {
        int weight;
        bool italic;
        const char16_t *face;
        const char *file;
        const char *style;
    } cases[] = {
        {FW_NORMAL, false, nullptr, "DejaVuSans.ttf", "Book"},
        {FW_NORMAL, false, u"", "DejaVuSans.ttf", "Book"},
        {FW_BOLD, false, nullptr, "DejaVuSans-Bold.ttf", "Bold"},
        {FW_NORMAL, false, u"DejaVu Sans Mono", "DejaVuSansMono.ttf", "Book"},
    };
    for (const Case &c : cases)
    {
        HFONT font = Make(c.weight, c.italic, c.face);
        ASSERT_NE(font, nullptr);
        std::string file = GetFontFileForTesting(font);
        EXPECT_EQ(file.substr(file.rfind('/') + 1), c.file);
        EXPECT_EQ(GetFontStyleForTesting(font), c.style);
        EXPECT_TRUE(DeleteObject(font));
    }
    EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(GdiFont, PositiveHeightIsTheCellHeight)
{
    HFONT font = Make(FW_NORMAL, false, nullptr);
    ASSERT_NE(font, nullptr);
    win::HDC dc = win::GetDC(nullptr);
    TEXTMETRICW tm{};
    EXPECT_FALSE(GetTextMetricsW(dc, &tm));
    GLYPHMETRICS gm{};
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_METRICS, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(win::SelectObject(dc, font), nullptr);
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 1000);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, 1000);
    EXPECT_GT(tm.tmAscent, tm.tmDescent);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);

    uint32_t size = GetFontUnicodeRanges(dc, nullptr);
    ASSERT_GT(size, sizeof(GLYPHSET));
    std::vector<unsigned char> block(size);
    GLYPHSET *set = reinterpret_cast<GLYPHSET *>(block.data());
    ASSERT_EQ(GetFontUnicodeRanges(dc, set), size);
    ASSERT_GT(set->cRanges, 1u);
    // The printable ASCII characters are one range.
    EXPECT_EQ(set->ranges[0].wcLow, u' ');
    EXPECT_GE(set->ranges[0].cGlyphs, 95u);
    uint32_t total = 0;
    for (uint32_t i = 0; i < set->cRanges; i++)
        total += set->ranges[i].cGlyphs;
    EXPECT_EQ(total, set->cGlyphsSupported);

    ASSERT_EQ(GetGlyphOutlineW(dc, 'A', GGO_METRICS, &gm, 0, nullptr, &kIdentity), 0u);
    EXPECT_GT(gm.gmCellIncX, 0);
    EXPECT_GT(gm.gmBlackBoxY, 0u);
    EXPECT_EQ(gm.gmCellIncY, 0);
    // A space has no outline: a 1 x 1 box at the origin.
    ASSERT_EQ(GetGlyphOutlineW(dc, ' ', GGO_METRICS, &gm, 0, nullptr, &kIdentity), 0u);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmptGlyphOrigin.x, 0);
    MAT2 doubled = kIdentity;
    doubled.eM11.value = 2;
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_METRICS, &gm, 0, nullptr, &doubled), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', 1, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(win::SelectObject(dc, nullptr), font);
    win::ReleaseDC(nullptr, dc);
    DeleteObject(font);
}

}  // namespace
