// Fonts over fontconfig and FreeType: the face each request matches, the
// cell height of a positive height, the character map's ranges and the
// glyph metrics' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdi/Font.h"
#include "gdi/StockObject.h"
#include "win/Display.h"

namespace {

using namespace gdi;

// Exercises the font calls end to end: each test creates or fetches a font, selects it into a
// device context and checks what the metrics, glyph and drawing calls report. Two kinds of context
// are used, the display's, which answers queries but refuses drawing, and one laid over a test's
// own pixel array. Expected ink positions are computed from the reported metrics, so they follow
// the font. Failures armed through FailCreateFontForTesting carry over to later CreateFontW calls,
// so a test that arms one must use it up before it ends.
HFONT Make(int weight, bool italic, const char16_t *face)
{
    return CreateFontW(1000, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

// FIXED stores its fraction before its whole part, so {0, 1} is 1.0 and the matrix has ones on its
// diagonal.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

TEST(GdiFont, RequestsMatchTheDejaVuFaces)
{
    // A null face name and an empty one must lead to the same file; the last row shows that a
    // named family is honoured.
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
        // With no slash in the path, rfind gives npos and adding 1 wraps to 0, so the whole string
        // is compared.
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
    // A fresh display context has no font, so both queries must fail until SelectObject supplies
    // one; the null it returns confirms that none was there before.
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
    // The null call only asks for the size in bytes. GLYPHSET already includes one range, so a
    // larger size agrees with the check below for more than one.
    ASSERT_GT(size, sizeof(GLYPHSET));
    // The ranges run past the end of the declared struct, so the storage is a byte block of the
    // reported size, and set points into it.
    std::vector<unsigned char> block(size);
    GLYPHSET *set = reinterpret_cast<GLYPHSET *>(block.data());
    ASSERT_EQ(GetFontUnicodeRanges(dc, set), size);
    ASSERT_GT(set->cRanges, 1u);
    // The printable ASCII characters are one range.
    EXPECT_EQ(set->ranges[0].wcLow, u' ');
    // Space to tilde, 0x20 to 0x7E, is 95 characters; the range may run further.
    EXPECT_GE(set->ranges[0].cGlyphs, 95u);
    uint32_t total = 0;
    for (uint32_t i = 0; i < set->cRanges; i++)
        total += set->ranges[i].cGlyphs;
    EXPECT_EQ(total, set->cGlyphsSupported);

    // A metrics request copies no outline data, so success is 0 and failure is GDI_ERROR.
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
    // Selecting null hands the font back, so it is no longer in use when it is deleted.
    EXPECT_EQ(win::SelectObject(dc, nullptr), font);
    win::ReleaseDC(nullptr, dc);
    DeleteObject(font);
}

// Text drawn into pixels: the ink of a full block lands where its glyph
// metrics say, in the text colour, and nowhere outside the clip.
struct Pixels
{
    int width, height;
    std::vector<uint32_t> words;
    Pixels(int w, int h, uint32_t fill) : width(w), height(h), words(size_t(w) * h, fill) {}
    // The top byte is masked off, so comparisons see only red, green and blue. Coordinates are not
    // checked; callers stay within width and height.
    uint32_t at(int x, int y) const { return words[size_t(y) * width + x] & 0xFFFFFFu; }
};

TEST(GdiFont, TextInkFollowsTheGlyphColourAndClip)
{
    HFONT font = CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, nullptr);
    ASSERT_NE(font, nullptr);
    struct Case
    {
        const char *name;
        uint32_t options;
        // The rectangle counts only with ETO_CLIPPED; the other rows pass an empty one that must
        // have no effect.
        win::RECT clip;
        int mode;
        uint32_t fill;
    } cases[] = {
        {"unclipped", 0, {0, 0, 0, 0}, TRANSPARENT, 0xFFFFFF},
        {"clipped to the left half", ETO_CLIPPED, {0, 0, 15, 40}, TRANSPARENT, 0xFFFFFF},
        {"opaque cells over black", 0, {0, 0, 0, 0}, OPAQUE, 0x000000},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Pixels px(40, 40, c.fill);
        // The stride is in bytes: 40 pixels of 4 bytes make 160. Drawing writes straight into px,
        // which therefore has to outlive the context.
        win::HDC dc = CreateDCOnBits(px.words.data(), px.width, px.height, px.width * 4);
        ASSERT_NE(dc, nullptr);
        win::SelectObject(dc, font);
        // The setters return the previous value, so these two lines also pin the defaults: opaque
        // mode and black text.
        EXPECT_EQ(SetBkMode(dc, c.mode), OPAQUE);
        EXPECT_EQ(SetTextColor(dc, 0x000000FF), 0u);  // red as a COLORREF
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        GLYPHMETRICS gm{};
        ASSERT_EQ(GetGlyphOutlineW(dc, 0x2588, GGO_METRICS, &gm, 0, nullptr, &kIdentity), 0u);
        const char16_t text[] = u"\u2588";
        ASSERT_TRUE(ExtTextOutW(dc, 10, 5, c.options, &c.clip, text, 1, nullptr));
        // The black box in the target: the cell's top at y 5, the baseline
        // tmAscent below it.
        long left = 10 + gm.gmptGlyphOrigin.x, top = 5 + tm.tmAscent - gm.gmptGlyphOrigin.y;
        long right = left + long(gm.gmBlackBoxX), bottom = top + long(gm.gmBlackBoxY);
        // Only the right edge matters, as the clip covers the bitmap's full height from x 0. Text
        // starts at x 10, so a clip at 15 leaves five columns.
        long clipRight = c.options & ETO_CLIPPED ? c.clip.right : px.width;
        int inked = 0;
        for (int y = 0; y < px.height; y++)
            for (int x = 0; x < px.width; x++)
            {
                uint32_t v = px.at(x, y);
                bool inBox = x >= left && x < right && y >= top && y < bottom;
                bool inCell = x >= 10 && x < 10 + gm.gmCellIncX && y >= 5 && y < 5 + tm.tmHeight;
                // Opaque mode fills the character cell with the default white background, even
                // where the glyph leaves no ink.
                uint32_t background = c.mode == OPAQUE && inCell && x < clipRight ? 0xFFFFFF : c.fill;
                if (!inBox || x >= clipRight)
                {
                    ASSERT_EQ(v, background) << x << "," << y;
                    continue;
                }
                // Ink in red over the background: over white red stays full
                // and green and blue fall together; over black only red rises.
                if (background == 0xFFFFFF)
                {
                    EXPECT_EQ(v >> 16 & 0xFF, 0xFFu) << x << "," << y;
                    EXPECT_EQ(v >> 8 & 0xFF, v & 0xFF) << x << "," << y;
                }
                else
                    EXPECT_EQ(v & 0xFFFF, 0u) << x << "," << y;
                // Red is the low byte of a COLORREF but bits 16 to 23 of a pixel, so full ink
                // reads 0xFF0000. Partly covered edge pixels are not counted.
                inked += v == 0xFF0000 ? 1 : 0;
            }
        // Untouched background passes the channel checks above, so this count is what proves that
        // anything was drawn. In the clipped case, five columns need more than four solid rows.
        EXPECT_GT(inked, 20);
        EXPECT_TRUE(DeleteDCOnBits(dc));
    }
    EXPECT_TRUE(DeleteObject(font));
}

TEST(GdiFont, TextCallsRefuseWhatCannotDraw)
{
    uint32_t words[16] = {};
    EXPECT_EQ(CreateDCOnBits(nullptr, 4, 4, 16), nullptr);
    EXPECT_EQ(CreateDCOnBits(words, 0, 4, 16), nullptr);
    // Four pixels need 16 bytes a row, so a stride of 8 is refused.
    EXPECT_EQ(CreateDCOnBits(words, 4, 4, 8), nullptr);
    win::HDC display = win::GetDC(nullptr);
    const char16_t text[] = u"A";
    EXPECT_FALSE(ExtTextOutW(display, 0, 0, 0, nullptr, text, 1, nullptr));
    // Zero is a valid colour, black, so failure needs a value no colour has; for SetBkMode, 0 is
    // not a mode and can signal failure.
    EXPECT_EQ(SetTextColor(display, 0), 0xFFFFFFFFu);
    EXPECT_EQ(SetBkMode(display, TRANSPARENT), 0);
    EXPECT_FALSE(DeleteDCOnBits(display));
    win::ReleaseDC(nullptr, display);
    win::HDC dc = CreateDCOnBits(words, 4, 4, 16);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(ExtTextOutW(dc, 0, 0, 0, nullptr, text, 1, nullptr));  // no font selected
    EXPECT_TRUE(DeleteDCOnBits(dc));

    // One failure is armed: the next creation returns null and the one after succeeds.
    FailCreateFontForTesting(1);
    EXPECT_EQ(Make(FW_NORMAL, false, nullptr), nullptr);
    HFONT font = Make(FW_NORMAL, false, nullptr);
    EXPECT_NE(font, nullptr);
    DeleteObject(font);
}

TEST(GdiFont, DefaultGuiFontIsOneStockFontThatDeleteObjectLeaves)
{
    // Failures meant for CreateFontW do not reach a stock object.
    FailCreateFontForTesting(1);
    auto font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    ASSERT_NE(font, nullptr);
    // The armed failure is still pending after GetStockObject, and this call uses it up.
    EXPECT_EQ(Make(FW_NORMAL, false, nullptr), nullptr);
    std::string file = GetFontFileForTesting(font);
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "DejaVuSans.ttf");
    // The second round shows that the font still works after DeleteObject reported success in the
    // first.
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        win::HDC dc = win::GetDC(nullptr);
        win::SelectObject(dc, font);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        // Height less internal leading is the em height: 8 * 96 / 72 = 10.67, rounded to 11.
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11);  // 8 points at 96 dpi
        EXPECT_EQ(tm.tmWeight, FW_NORMAL);
        EXPECT_EQ(tm.tmItalic, 0);
        win::SelectObject(dc, nullptr);
        win::ReleaseDC(nullptr, dc);
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), font);
    }
    EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
    EXPECT_NE(GetStockObject(BLACK_BRUSH), static_cast<void *>(font));
    EXPECT_EQ(GetStockObject(0), nullptr);
}

}  // namespace
