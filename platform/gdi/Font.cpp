// GDI fonts over fontconfig and FreeType (see gdi/Font.h).
//
// Metrics are read from the unscaled outlines (FT_LOAD_NO_SCALE, in font
// units) and scaled here, so that no hinting or grid fitting changes them:
// the GDI values are then the exact scaled values rounded as GDI rounds.
#include "gdi/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "StockInternal.h"
#include "win/Text.h"

namespace gdi {

// Makes fonts from installed font files, measures them and draws text into pixels owned by the
// caller. CreateFontW goes through MakeFont, which matches a file, opens its face and fixes the
// scale from font units to pixels; the metric calls and ExtTextOutW then take the font selected
// into the context and apply that same scale. A context from CreateDCOnBits also has an entry in
// Targets, without which ExtTextOutW, SetBkMode and SetTextColor refuse it. g_lock covers the
// FreeType and fontconfig work, g_targetLock the entries, and the two are never held together.
struct Font_
{
    // Owned by the font and closed by DeleteObject. Loading a glyph changes the face, so g_lock is
    // held around its use.
    FT_Face face = nullptr;
    double scale = 1.0;  // pixels per font unit
    long cellHeight = 0;
    long ascent = 0;
    long descent = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    char16_t defaultChar = 0;
    std::string file;
    std::string family;
    std::string style;
    bool stock = false;  // DEFAULT_GUI_FONT: DeleteObject leaves it
};

namespace {

std::mutex g_lock;
FT_Library g_library = nullptr;
std::atomic<int> g_failCreateFont{0};

// What a context over pixels draws into and with; keyed by its context.
struct TextTarget
{
    // Borrowed from the caller of CreateDCOnBits, who must keep the memory alive until
    // DeleteDCOnBits. Rows run top down, pitch bytes apart, with four bytes to a pixel.
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    int bkMode = OPAQUE;
    uint32_t textColour = 0;  // COLORREF
};
std::mutex g_targetLock;
std::unordered_map<win::HDC, TextTarget>& Targets()
{
    static auto* targets = new std::unordered_map<win::HDC, TextTarget>;
    return *targets;
}

// fontconfig keeps its configuration and some answers (the program's name)
// for the process; they go when it ends.
void StopFontconfig()
{
    std::lock_guard<std::mutex> guard(g_lock);
    FcFini();
}

// FreeType and fontconfig, started on first use and kept for the process.
bool StartLocked()
{
    // The caller holds g_lock. A non-null g_library marks both libraries as started; a failed
    // FreeType start puts it back to null, so the next call tries again. The exit handler is thus
    // registered just once.
    if (g_library != nullptr)
        return true;
    if (!FcInit())
        return false;
    if (FT_Init_FreeType(&g_library) != 0)
    {
        g_library = nullptr;
        return false;
    }
    std::atexit(StopFontconfig);
    return true;
}

std::string Text(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr)
        return std::string();
    // The pointer belongs to the pattern, so the text is copied out before the caller destroys it.
    return reinterpret_cast<const char*>(value);
}

// The file fontconfig matches for the family, weight and slant.
bool MatchLocked(const std::string& family, int weight, bool italic, std::string* file, int* index,
                 std::string* familyOut, std::string* styleOut)
{
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return false;
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
    // fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200. A weight of 0 or
    // less counts as normal.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight <= 0 ? FW_NORMAL : weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before FcFontMatch, which expects the configuration's rules and
    // the defaults to be filled in. The match is the nearest installed font, so the family
    // returned may differ from the one asked for.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    *file = Text(match, FC_FILE);
    *familyOut = Text(match, FC_FAMILY);
    *styleOut = Text(match, FC_STYLE);
    // A collection file holds several faces; the index picks one and stays 0 when the pattern
    // gives none.
    int i = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &i);
    *index = i;
    FcPatternDestroy(match);
    return !file->empty();
}

Font_* Selected(win::HDC dc) { return static_cast<Font_*>(win::GetCurrentObject(dc, win::OBJ_FONT)); }

long RoundToPixel(double v) { return long(std::lround(v)); }

// A font of the face fontconfig matches; null when none can be read.
Font_* MakeFont(int height, int weight, bool italic, bool underline, bool strikeOut, const std::string& family)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!StartLocked())
        return nullptr;
    auto* font = new Font_;
    int index = 0;
    if (!MatchLocked(family, weight, italic, &font->file, &index, &font->family, &font->style) ||
        FT_New_Face(g_library, font->file.c_str(), index, &font->face) != 0)
    {
        delete font;
        return nullptr;
    }
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font->face, FT_SFNT_OS2));
    // The Windows ascent and descent of the OS/2 table make up the cell. FreeType's descender is
    // negative below the baseline, hence the sign change in the fallback.
    double winAscent = os2 != nullptr ? os2->usWinAscent : font->face->ascender;
    double winDescent = os2 != nullptr ? os2->usWinDescent : -font->face->descender;
    double cell = winAscent + winDescent;
    if (cell <= 0 || font->face->units_per_EM == 0)
    {
        FT_Done_Face(font->face);
        delete font;
        return nullptr;
    }
    if (height == 0)
        height = 16;
    // A positive height is that of the cell, a negative one that of the em. For ascent 900,
    // descent 300 and 1000 units per em, 24 gives a scale of 0.02, ascent 18 and descent 6; -24
    // gives 0.024, ascent 22 and descent 7, so a cell of 29.
    font->scale = height > 0 ? height / cell : -double(height) / font->face->units_per_EM;
    font->ascent = RoundToPixel(winAscent * font->scale);
    font->descent = RoundToPixel(winDescent * font->scale);
    // Summed from the rounded parts so that ascent and descent add up to the cell, even where that
    // is a pixel off the height asked for.
    font->cellHeight = font->ascent + font->descent;
    font->weight = weight <= 0 ? FW_NORMAL : weight;
    font->italic = italic;
    font->underline = underline;
    font->strikeOut = strikeOut;
    font->defaultChar = os2 != nullptr && os2->version >= 2 ? char16_t(os2->usDefaultChar) : u'\0';
    return font;
}

}  // namespace

HFONT CreateFontW(int height, int, int, int, int weight, uint32_t italic, uint32_t underline, uint32_t strikeOut,
                  uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char16_t* faceName)
{
    int fail = g_failCreateFont.load();
    // Takes one armed failure without a lock. A lost race reloads fail and tries again, so as many
    // calls fail as were armed and the count is never taken below 0.
    while (fail > 0 && !g_failCreateFont.compare_exchange_weak(fail, fail - 1))
    {
    }
    if (fail > 0)
        return nullptr;
    std::string family = faceName != nullptr ? win::Utf16ToUtf8(faceName) : std::string();
    return MakeFont(height, weight, italic != 0, underline != 0, strikeOut != 0, family);
}

Font_* StockDefaultGuiFont()
{
    // Made once and never freed: every holder of the handle may keep using
    // it, whatever DeleteObject calls come. The test failures of
    // CreateFontW do not reach it, as a stock object does not fail.
    static std::mutex lock;
    static Font_* font = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (font == nullptr)
    {
        // 8 points at 96 dpi, as an em height; the shell's dialog face is a
        // sans-serif one, which the empty family asks fontconfig for.
        font = MakeFont(-11, FW_NORMAL, false, false, false, std::string());
        if (font != nullptr)
            font->stock = true;
    }
    return font;
}

// Selected returns the bare pointer a context holds, so a font has to be out of use before it is
// deleted.
bool DeleteObject(HFONT font)
{
    if (font == nullptr)
        return false;
    if (font->stock)
        return true;
    std::lock_guard<std::mutex> guard(g_lock);
    FT_Done_Face(font->face);
    delete font;
    return true;
}

bool GetTextMetricsW(win::HDC dc, TEXTMETRICW* metrics)
{
    Font_* font = Selected(dc);
    if (font == nullptr || metrics == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    std::memset(metrics, 0, sizeof(*metrics));
    FT_Face face = font->face;
    metrics->tmHeight = font->cellHeight;
    metrics->tmAscent = font->ascent;
    metrics->tmDescent = font->descent;
    // Cell minus em: a cell of 24 pixels at a scale of 0.02 and 1000 units per em leaves 24 - 20 =
    // 4.
    metrics->tmInternalLeading = font->cellHeight - RoundToPixel(face->units_per_EM * font->scale);
    metrics->tmMaxCharWidth = RoundToPixel(face->max_advance_width * font->scale);
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    metrics->tmAveCharWidth = os2 != nullptr ? RoundToPixel(os2->xAvgCharWidth * font->scale) : 0;
    metrics->tmWeight = font->weight;
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    FT_UInt gid = 0;
    FT_ULong first = FT_Get_First_Char(face, &gid);
    metrics->tmFirstChar = char16_t(first > 0xFFFF ? 0xFFFF : first);
    metrics->tmLastChar = os2 != nullptr ? char16_t(os2->usLastCharIndex) : u'\xFFFF';
    metrics->tmDefaultChar = font->defaultChar;
    metrics->tmBreakChar = u' ';
    metrics->tmItalic = font->italic ? 1 : 0;
    metrics->tmUnderlined = font->underline ? 1 : 0;
    metrics->tmStruckOut = font->strikeOut ? 1 : 0;
    metrics->tmCharSet = uint8_t(DEFAULT_CHARSET);
    return true;
}

// Meant to be called twice: with a null set to learn the size in bytes, then with a buffer of at
// least that size.
uint32_t GetFontUnicodeRanges(win::HDC dc, GLYPHSET* set)
{
    Font_* font = Selected(dc);
    if (font == nullptr)
        return 0;
    std::vector<WCRANGE> ranges;
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        FT_UInt gid = 0;
        // FreeType gives the mapped characters in ascending order and sets gid to 0 after the
        // last, so neighbours are merged as they come: A, B, C and a become the ranges {0x41, 3}
        // and {0x61, 1}, with count 4.
        for (FT_ULong c = FT_Get_First_Char(font->face, &gid); gid != 0 && c <= 0xFFFF;
             c = FT_Get_Next_Char(font->face, c, &gid))
        {
            if (!ranges.empty() && ranges.back().wcLow + ranges.back().cGlyphs == c && ranges.back().cGlyphs < 0xFFFF)
                ranges.back().cGlyphs++;
            else
                ranges.push_back(WCRANGE{char16_t(c), 1});
            count++;
        }
    }
    size_t size = offsetof(GLYPHSET, ranges) + std::max<size_t>(ranges.size(), 1) * sizeof(WCRANGE);
    if (set == nullptr)
        return uint32_t(size);
    set->cbThis = uint32_t(size);
    set->flAccel = 0;
    set->cGlyphsSupported = count;
    set->cRanges = uint32_t(ranges.size());
    std::memcpy(set->ranges, ranges.data(), ranges.size() * sizeof(WCRANGE));
    return uint32_t(size);
}

uint32_t GetGlyphOutlineW(win::HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t,
                          void*, const MAT2* matrix)
{
    Font_* font = Selected(dc);
    if (font == nullptr || metrics == nullptr || format != GGO_METRICS)
        return GDI_ERROR;
    // Metrics are served untransformed, so the matrix must be null or the identity, each entry
    // being an integer part and a fraction.
    if (matrix != nullptr && (matrix->eM11.value != 1 || matrix->eM11.fract != 0 || matrix->eM22.value != 1 ||
                              matrix->eM22.fract != 0 || matrix->eM12.value != 0 || matrix->eM12.fract != 0 ||
                              matrix->eM21.value != 0 || matrix->eM21.fract != 0))
        return GDI_ERROR;
    std::lock_guard<std::mutex> guard(g_lock);
    // A character outside the map gets glyph 0, the face's missing-glyph
    // shape, as GDI gives the default character's.
    FT_UInt gid = FT_Get_Char_Index(font->face, character);
    if (FT_Load_Glyph(font->face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return GDI_ERROR;
    const FT_Glyph_Metrics& m = font->face->glyph->metrics;
    double s = font->scale;
    metrics->gmCellIncX = int16_t(RoundToPixel(m.horiAdvance * s));
    metrics->gmCellIncY = 0;
    // A glyph without ink, such as a space, still succeeds: it reports a box of 1 by 1 at the
    // origin beside its advance.
    if (m.width == 0 || m.height == 0)
    {
        metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
        metrics->gmptGlyphOrigin = win::POINT{0, 0};
        return 0;
    }
    // The box is rounded outward so that it holds all the ink. At a scale of 0.02, a bearing of 60
    // and a width of 500 run from 1.2 to 11.2, giving left 1, right 12 and a box 11 wide. Top and
    // bottom count upwards from the baseline.
    long left = long(std::floor(m.horiBearingX * s));
    long right = long(std::ceil((m.horiBearingX + m.width) * s));
    long top = long(std::ceil(m.horiBearingY * s));
    long bottom = long(std::floor((m.horiBearingY - m.height) * s));
    metrics->gmBlackBoxX = uint32_t(std::max(1L, right - left));
    metrics->gmBlackBoxY = uint32_t(std::max(1L, top - bottom));
    metrics->gmptGlyphOrigin = win::POINT{left, top};
    return 0;
}

win::HDC CreateDCOnBits(void* bits, int width, int height, int pitch)
{
    if (bits == nullptr || width <= 0 || height <= 0 || pitch < width * 4)
        return nullptr;
    win::HDC dc = win::CreateDCA(nullptr, nullptr, nullptr, nullptr);
    if (dc == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_targetLock);
    TextTarget& t = Targets()[dc];
    t.bits = static_cast<uint8_t*>(bits);
    t.width = width;
    t.height = height;
    t.pitch = pitch;
    return dc;
}

bool DeleteDCOnBits(win::HDC dc)
{
    {
        std::lock_guard<std::mutex> guard(g_targetLock);
        // The entry goes first, so no lookup finds pixels for a handle that win::DeleteDC has
        // released. A context without an entry is refused and left alone.
        if (Targets().erase(dc) == 0)
            return false;
    }
    return win::DeleteDC(dc);
}

int SetBkMode(win::HDC dc, int mode)
{
    std::lock_guard<std::mutex> guard(g_targetLock);
    auto it = Targets().find(dc);
    if (it == Targets().end() || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = it->second.bkMode;
    it->second.bkMode = mode;
    return old;
}

uint32_t SetTextColor(win::HDC dc, uint32_t colour)
{
    std::lock_guard<std::mutex> guard(g_targetLock);
    auto it = Targets().find(dc);
    if (it == Targets().end())
        return 0xFFFFFFFFu;
    uint32_t old = it->second.textColour;
    // The top byte is cleared, so a stored colour can never equal the 0xFFFFFFFF that reports an
    // unknown context.
    it->second.textColour = colour & 0x00FFFFFFu;
    return old;
}

bool ExtTextOutW(win::HDC dc, int x, int y, uint32_t options, const win::RECT* rect, const char16_t* text,
                 uint32_t count, const int* dx)
{
    TextTarget t;
    {
        std::lock_guard<std::mutex> guard(g_targetLock);
        auto it = Targets().find(dc);
        if (it == Targets().end())
            return false;
        // A copy, so drawing runs without g_targetLock; a mode or colour set meanwhile applies
        // from the next call.
        t = it->second;
    }
    Font_* font = Selected(dc);
    if (font == nullptr || (text == nullptr && count != 0))
        return false;
    // The pixels the text may touch: the target, cut by the clip rectangle.
    long clipLeft = 0, clipTop = 0, clipRight = t.width, clipBottom = t.height;
    if ((options & ETO_CLIPPED) != 0 && rect != nullptr)
    {
        clipLeft = std::max(clipLeft, long(rect->left));
        clipTop = std::max(clipTop, long(rect->top));
        clipRight = std::min(clipRight, long(rect->right));
        clipBottom = std::min(clipBottom, long(rect->bottom));
    }
    const uint32_t ink[3] = {t.textColour >> 16 & 0xFF, t.textColour >> 8 & 0xFF, t.textColour & 0xFF};  // B, G, R
    auto blend = [&](long px, long py, uint32_t coverage) {
        if (px < clipLeft || px >= clipRight || py < clipTop || py >= clipBottom || coverage == 0)
            return;
        uint8_t* p = t.bits + size_t(py) * size_t(t.pitch) + size_t(px) * 4;
        // A rounded mix of ink and pixel that leaves the fourth byte alone. Full coverage gives
        // exactly the ink; black ink at coverage 128 over 255 gives (255 * 127 + 127) / 255 = 127.
        for (int c = 0; c < 3; c++)
            p[c] = uint8_t((ink[c] * coverage + p[c] * (255 - coverage) + 127) / 255);
    };
    std::lock_guard<std::mutex> guard(g_lock);
    FT_Face face = font->face;
    // The em in pixels, in 26.6 points at 72 dots per inch.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(face->units_per_EM * font->scale * 64)), 72, 72) != 0)
        return false;
    long penX = x;
    // y is the top of the cell. With y 10 and an ascent of 18 the baseline is row 28, and a glyph
    // whose bitmap_top is 14 starts at row 14.
    long baseline = y + font->ascent;
    for (uint32_t i = 0; i < count; i++)
    {
        FT_UInt gid = FT_Get_Char_Index(face, text[i]);
        // Advances as GetGlyphOutlineW reports them, so that text measured
        // with those metrics lines up with what is drawn.
        if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            return false;
        const FT_GlyphSlot slot = face->glyph;
        // Taken before the second load, which overwrites the slot's font units with pixel metrics.
        long advance = dx != nullptr ? dx[i] : RoundToPixel(slot->metrics.horiAdvance * font->scale);
        if (FT_Load_Glyph(face, gid, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0)
            return false;
        if (t.bkMode == OPAQUE)  // the cell in GDI's default background, white
            for (long py = std::max(long(y), clipTop); py < std::min(long(y) + font->cellHeight, clipBottom); py++)
                for (long px = std::max(penX, clipLeft); px < std::min(penX + advance, clipRight); px++)
                    std::memset(t.bits + size_t(py) * size_t(t.pitch) + size_t(px) * 4, 0xFF, 3);
        const FT_Bitmap& b = slot->bitmap;
        if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
            for (unsigned r = 0; r < b.rows; r++)
                for (unsigned c = 0; c < b.width; c++)
                    blend(penX + slot->bitmap_left + long(c), baseline - slot->bitmap_top + long(r),
                          b.buffer[r * b.pitch + c]);
        penX += advance;
    }
    return true;
}

void FailCreateFontForTesting(int count) { g_failCreateFont.store(count); }

// Read without g_lock: MakeFont sets these strings before it hands the font out, and nothing here
// changes them later.
std::string GetFontFileForTesting(HFONT font) { return font != nullptr ? font->file : std::string(); }
std::string GetFontFamilyForTesting(HFONT font) { return font != nullptr ? font->family : std::string(); }
std::string GetFontStyleForTesting(HFONT font) { return font != nullptr ? font->style : std::string(); }

}  // namespace gdi
