// GDI fonts over fontconfig and FreeType: a font is created from a face
// name, a height, a weight and an italic flag; fontconfig picks the face
// file (an empty name is the "sans-serif" match), FreeType reads it.
//
// A positive height is the cell height, usWinAscent + usWinDescent of the
// face's OS/2 table, as GDI's tmHeight; a negative one the em height. All
// metrics are the face's unhinted outlines scaled to that size and rounded
// to whole pixels the way GDI reports them: black boxes outward, advances
// to the nearest pixel. Fonts are selected into a display's device context
// (win/Display.h) and queried through it.
//
// Fonts are owned by their creator and freed with DeleteObject, but for the
// stock DEFAULT_GUI_FONT (gdi/StockObject.h), which stays; every function
// may be called from any thread (one lock serialises FreeType).
#pragma once

#include <cstdint>
#include <string>

#include "win/Display.h"

namespace gdi {

struct Font_;
using HFONT = Font_*;

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr uint32_t DEFAULT_CHARSET = 1;
inline constexpr uint32_t OUT_DEFAULT_PRECIS = 0;
inline constexpr uint32_t CLIP_DEFAULT_PRECIS = 0;
inline constexpr uint32_t DEFAULT_QUALITY = 0;
inline constexpr uint32_t DEFAULT_PITCH = 0;

// Null when no face can be found or read.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char16_t* faceName);
// Frees a font made by CreateFontW; false for null, true for the stock
// font, which is not freed.
bool DeleteObject(HFONT font);

struct TEXTMETRICW
{
    long tmHeight;
    long tmAscent;
    long tmDescent;
    long tmInternalLeading;
    long tmExternalLeading;
    long tmAveCharWidth;
    long tmMaxCharWidth;
    long tmWeight;
    long tmOverhang;
    long tmDigitizedAspectX;
    long tmDigitizedAspectY;
    char16_t tmFirstChar;
    char16_t tmLastChar;
    char16_t tmDefaultChar;
    char16_t tmBreakChar;
    uint8_t tmItalic;
    uint8_t tmUnderlined;
    uint8_t tmStruckOut;
    uint8_t tmPitchAndFamily;
    uint8_t tmCharSet;
};

// The metrics of the font selected into the context; false when none is.
// tmDefaultChar is the OS/2 table's usDefaultChar: 0 names the face's
// missing-glyph shape, which every character outside the map also gets.
bool GetTextMetricsW(win::HDC dc, TEXTMETRICW* metrics);

struct WCRANGE
{
    char16_t wcLow;
    uint16_t cGlyphs;
};

// A header followed by cRanges ranges (the one declared and the rest).
struct GLYPHSET
{
    uint32_t cbThis;
    uint32_t flAccel;
    uint32_t cGlyphsSupported;
    uint32_t cRanges;
    WCRANGE ranges[1];
};

// The characters of the Basic Multilingual Plane that the selected font's
// character map covers, as ranges. With a null set: the size the set needs.
// 0 when no font is selected.
uint32_t GetFontUnicodeRanges(win::HDC dc, GLYPHSET* set);

struct GLYPHMETRICS
{
    uint32_t gmBlackBoxX;
    uint32_t gmBlackBoxY;
    win::POINT gmptGlyphOrigin;  // left and top of the black box, y up from the baseline
    int16_t gmCellIncX;
    int16_t gmCellIncY;
};

struct FIXED
{
    uint16_t fract;
    int16_t value;
};

struct MAT2
{
    FIXED eM11;
    FIXED eM12;
    FIXED eM21;
    FIXED eM22;
};

inline constexpr uint32_t GGO_METRICS = 0;
inline constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;

// GGO_METRICS of a character with the identity matrix: its black box,
// origin and advance (a glyph without outline has a 1 x 1 box at the
// origin). Returns 0, or GDI_ERROR for another format or matrix, or when no
// font is selected.
uint32_t GetGlyphOutlineW(win::HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics,
                          uint32_t bufferSize, void* buffer, const MAT2* matrix);

// Text drawn into pixels -------------------------------------------------------

// A device context over 32-bit pixels (0xXXRRGGBB words, rows `pitch` bytes
// apart) that ExtTextOutW draws into; the pixels stay the caller's and must
// outlive the context. Fonts are selected with win::SelectObject. Null for
// no pixels or a non-positive size.
win::HDC CreateDCOnBits(void* bits, int width, int height, int pitch);
// Frees a context of CreateDCOnBits; false for any other.
bool DeleteDCOnBits(win::HDC dc);

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
// The background mode (OPAQUE at first: character cells are filled white);
// returns the previous one, 0 for a context that cannot draw.
int SetBkMode(win::HDC dc, int mode);
// The text colour, a COLORREF (0x00BBGGRR, black at first); returns the
// previous one, or 0xFFFFFFFF (CLR_INVALID) for a context that cannot draw.
uint32_t SetTextColor(win::HDC dc, uint32_t colour);

inline constexpr uint32_t ETO_CLIPPED = 4;
// Draws `count` UTF-16 units with the selected font, the top of the first
// cell at (x, y), each glyph's coverage blended over the pixels in the text
// colour; dx (or null) gives each character's advance. With ETO_CLIPPED
// nothing lands outside `rect`; nothing ever lands outside the pixels.
// False for a context that cannot draw, no selected font, or a glyph that
// cannot be rendered.
bool ExtTextOutW(win::HDC dc, int x, int y, uint32_t options, const win::RECT* rect, const char16_t* text,
                 uint32_t count, const int* dx);

// The next `count` CreateFontW calls fail.
void FailCreateFontForTesting(int count);

// The file and face name fontconfig chose for a font, for tests that read
// the file themselves.
std::string GetFontFileForTesting(HFONT font);
std::string GetFontFamilyForTesting(HFONT font);
std::string GetFontStyleForTesting(HFONT font);

}  // namespace gdi
