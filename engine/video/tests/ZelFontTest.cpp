// The engine font: glyph records against the face's own tables as
// fontTools reads them from the same file, ascent and descent, the default
// glyph, styles, references and the library's default font.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "ZelFont.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelUi.h"
#include "gdi/Font.h"

namespace {

struct Box
{
    double advance, xMin, yMin, xMax, yMax;
};

// The advance (hmtx) and bounding box (glyf) of each character's glyph, and
// usWinAscent + usWinDescent, read by fontTools from the font file.
bool ReadWithFontTools(const std::string &file, const std::string &characters, std::map<char, Box> *boxes,
                       double *cell)
{
    std::string script =
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont(sys.argv[1])\n"
        "os2 = f['OS/2']\n"
        "print(os2.usWinAscent + os2.usWinDescent)\n"
        "cmap = f.getBestCmap()\n"
        "for c in sys.argv[2]:\n"
        "    name = cmap[ord(c)]\n"
        "    g = f['glyf'][name]\n"
        "    print(c, f['hmtx'][name][0], g.xMin, g.yMin, g.xMax, g.yMax)\n";
    std::string scriptFile = ::testing::TempDir() + "/read_font.py";
    FILE *out = std::fopen(scriptFile.c_str(), "w");
    if (out == nullptr)
        return false;
    std::fputs(script.c_str(), out);
    std::fclose(out);
    std::string command = std::string(QUORVEL_PYTHON3) + " " + scriptFile + " '" + file + "' '" + characters + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        text += buffer;
    if (pclose(pipe) != 0)
        return false;
    std::istringstream lines(text);
    lines >> *cell;
    char c;
    Box b;
    while (lines >> c >> b.advance >> b.xMin >> b.yMin >> b.xMax >> b.yMax)
        (*boxes)[c] = b;
    return boxes->size() == characters.size();
}

class FontTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelUiInitialize()); }
    void TearDown() override { ZelUiUninitialize(); }
};

TEST_F(FontTest, GlyphRecordsAreTheFacesMetricsOverTheCellHeight)
{
    ZelFont font;
    ASSERT_NE(ZelFontConstruct(ZelFontGetDefaultName(), &font, 0, ZelAllocatorGetDefault()), nullptr);
    std::string file = gdi::GetFontFileForTesting(static_cast<gdi::HFONT>(ZelFontGetHandle(&font)));
    EXPECT_EQ(gdi::GetFontFamilyForTesting(static_cast<gdi::HFONT>(ZelFontGetHandle(&font))), "DejaVu Sans");
    std::map<char, Box> boxes;
    double cell = 0;
    ASSERT_TRUE(ReadWithFontTools(file, "AgW", &boxes, &cell)) << file;
    for (char c : std::string("AgW"))
    {
        SCOPED_TRACE(std::string(1, c));
        ASSERT_TRUE(ZelFontHasGlyph(&font, (ZelUint32)c));
        const ZelFontGlyph *g = ZelFontGetGlyph(&font, (ZelUint32)c);
        const Box &b = boxes[c];
        EXPECT_NEAR(g->advance, b.advance / cell, 0.002);
        EXPECT_NEAR(g->left, b.xMin / cell, 0.002);
        EXPECT_NEAR(g->bottom, b.yMin / cell, 0.002);
        EXPECT_NEAR(g->right, b.xMax / cell, 0.002);
        EXPECT_NEAR(g->top, b.yMax / cell, 0.002);
    }
    // "g" reaches below the baseline, "W" not.
    EXPECT_LT(ZelFontGetGlyph(&font, 'g')->bottom, 0.0f);

    // Ascent and descent are the extremes over every glyph.
    float top = -32, bottom = 32;
    for (ZelUint32 c = 0; c <= 0xFFFF; c++)
        if (ZelFontHasGlyph(&font, c))
        {
            const ZelFontGlyph *g = ZelFontGetGlyph(&font, c);
            top = std::max(top, g->top);
            bottom = std::min(bottom, g->bottom);
        }
    EXPECT_EQ(ZelFontGetAscent(&font), top);
    EXPECT_EQ(ZelFontGetDescent(&font), bottom);
    EXPECT_GT(top, 0.5f);
    EXPECT_LT(bottom, 0.0f);

    // Outside every range: the default glyph.
    ASSERT_FALSE(ZelFontHasGlyph(&font, 0xE000));
    EXPECT_EQ(ZelFontGetGlyph(&font, 0xE000), &font.defaultGlyph);
    EXPECT_EQ(ZelFontGetGlyph(&font, 0x1F600), &font.defaultGlyph);
    EXPECT_GT(font.defaultGlyph.advance, 0.0f);
    EXPECT_TRUE(ZelFontHasGlyphsUtf8(&font, "Grüße"));
    EXPECT_FALSE(ZelFontHasGlyphsUtf8(&font, "\xEE\x80\x80"));
    const ZelUint16 text[] = {'O', 'K', 0xE000};
    EXPECT_TRUE(ZelFontHasGlyphsUtf16(&font, text, 2));
    EXPECT_FALSE(ZelFontHasGlyphsUtf16(&font, text, 3));
    ZelFontDestruct(&font);
}

TEST_F(FontTest, StylesAndNamesPickTheirFaces)
{
    ZelString name;
    struct Case
    {
        const char *name;  // null: the default name
        ZelUint32 style;
        const char *family;
        const char *faceStyle;
    } cases[] = {
        {nullptr, ZEL_FONT_STYLE_BOLD, "DejaVu Sans", "Bold"},
        {"DejaVu Sans Mono", 0, "DejaVu Sans Mono", "Book"},
        {"", 0, "DejaVu Sans", "Book"},
    };
    for (const Case &c : cases)
    {
        ZelFont font;
        ZelStringConstructCStr(&name, c.name != nullptr ? c.name : "", ZelAllocatorGetDefault());
        ASSERT_NE(ZelFontConstruct(c.name != nullptr ? &name : ZelFontGetDefaultName(), &font, c.style,
                                   ZelAllocatorGetDefault()),
                  nullptr);
        gdi::HFONT handle = static_cast<gdi::HFONT>(ZelFontGetHandle(&font));
        EXPECT_EQ(gdi::GetFontFamilyForTesting(handle), c.family);
        EXPECT_EQ(gdi::GetFontStyleForTesting(handle), c.faceStyle);
        EXPECT_EQ(ZelFontGetStyle(&font), c.style);
        EXPECT_STREQ(ZelFontGetText(&font), c.name != nullptr ? c.name : "");
        ZelFontDestruct(&font);
        ZelStringDestruct(&name);
    }
    // A name that is not UTF-8 fails and keeps nothing.
    ZelRuntimeTestAllocator allocator;
    ZelStringConstructCStr(&name, "\xC0\xAF", allocator.Get());
    ZelFont font;
    EXPECT_EQ(ZelFontConstruct(&name, &font, 0, allocator.Get()), nullptr);
    ZelStringDestruct(&name);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST_F(FontTest, ReferencesShareOneFontAndTheDefaultIsReplaceable)
{
    ZelRuntimeTestAllocator allocator;
    {
        ZelFontRef a, b;
        ASSERT_NE(ZelFontRefConstructDefaultFace(allocator.Get(), &a), nullptr);
        ASSERT_NE(ZelFontRefConstructCopy(&b, &a), nullptr);
        EXPECT_EQ(a.font, b.font);
        EXPECT_EQ(*a.counter, 2);
        ZelFontRefDestruct(&a);
        EXPECT_GT(allocator.Outstanding(), 0);
        ZelFontRefDestruct(&b);
        EXPECT_EQ(allocator.Outstanding(), 0);
    }
    // Every allocation failure on the way undoes what came before.
    ZelFontRef probe;
    allocator.FailAt(0);  // counts the probe's allocations from 0
    ASSERT_NE(ZelFontRefConstructDefaultFace(allocator.Get(), &probe), nullptr);
    long calls = allocator.Calls();
    ZelFontRefDestruct(&probe);
    for (long n : {1L, 2L, 3L, 4L, calls / 2, calls})
    {
        allocator.FailAt(n);
        ZelFontRef r;
        EXPECT_EQ(ZelFontRefConstructDefaultFace(allocator.Get(), &r), nullptr) << n;
        EXPECT_EQ(allocator.Outstanding(), 0) << n;
    }
    allocator.FailAt(0);

    // A null name copies the library's default font.
    ZelFontRef first, second, bold, third;
    ASSERT_NE(ZelFontRefConstruct(&first, nullptr, 0, allocator.Get()), nullptr);
    ASSERT_NE(ZelFontRefConstruct(&second, nullptr, 0, allocator.Get()), nullptr);
    EXPECT_EQ(first.font, second.font);
    EXPECT_EQ(ZelFontGetStyle(first.font), 0u);
    ASSERT_NE(ZelFontRefConstruct(&bold, ZelFontGetDefaultName(), ZEL_FONT_STYLE_BOLD, allocator.Get()), nullptr);
    ZelFontSetDefault(&bold);
    ASSERT_NE(ZelFontRefConstruct(&third, nullptr, 0, allocator.Get()), nullptr);
    EXPECT_EQ(third.font, bold.font);
    ZelFontRefDestruct(&third);
    ZelFontRefDestruct(&bold);
    ZelFontRefDestruct(&second);
    ZelFontRefDestruct(&first);
    // The library's stop releases the default, the bold font with it.
    ZelUiUninitialize();
    EXPECT_EQ(allocator.Outstanding(), 0);
    ASSERT_TRUE(ZelUiInitialize());
}

}  // namespace
