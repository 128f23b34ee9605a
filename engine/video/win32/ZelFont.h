// ZelFont: the engine font, a GDI font with every glyph's metrics as
// fractions of the font's cell height, so that a text of any size is laid
// out by multiplying by that size. The OpenGL context and the scene's text
// use it, most often through the process-wide default font.
//
// A font is built once and then only read, from any thread. Font references
// share one font through an interlocked count; the default reference is
// copied and replaced under its own lock.
#ifndef ZEL_FONT_H
#define ZEL_FONT_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTypes.h"

// Style bits.
#define ZEL_FONT_STYLE_BOLD 1u
#define ZEL_FONT_STYLE_ITALIC 2u
#define ZEL_FONT_STYLE_UNDERLINE 4u
#define ZEL_FONT_STYLE_STRIKE_OUT 8u

#define ZEL_FONT_PAGE_COUNT 512u
#define ZEL_FONT_PAGE_SIZE 128u

// One glyph's box and advance, each divided by the font's cell height.
typedef struct ZelFontGlyph
{
    float left;
    float bottom;
    float right;
    float top;
    float advance;
} ZelFontGlyph;

typedef struct ZelFont
{
    ZelString name;  // UTF-8; the shared default name means no face name
    ZelUint32 style;
    void *font;      // the GDI font
    float ascent;    // the largest glyph top
    float descent;   // the smallest glyph bottom
    ZelFontGlyph **pages[ZEL_FONT_PAGE_COUNT];  // 128 records per page, characters 0 to 65,535
    ZelFontGlyph defaultGlyph;
    ZelAllocator *allocator;
} ZelFont;

// The shared empty name that stands for the system's default face.
const ZelString *ZelFontGetDefaultName(void);

// Builds the font of that name and style with every glyph of its character
// map; null (nothing kept) when the name does not convert, the face cannot
// be made or a glyph cannot be read.
ZelFont *ZelFontConstruct(const ZelString *name, ZelFont *font, ZelUint32 style, ZelAllocator *allocator);
void ZelFontDestruct(ZelFont *font);

// The glyph of a character, or defaultGlyph when the font has none.
const ZelFontGlyph *ZelFontGetGlyph(const ZelFont *font, ZelUint32 character);
ZelBool ZelFontHasGlyph(const ZelFont *font, ZelUint32 character);
// Whether every character of the text has a glyph.
ZelBool ZelFontHasGlyphsUtf16(const ZelFont *font, const ZelUint16 *text, ZelUint32 length);
ZelBool ZelFontHasGlyphsUtf8(const ZelFont *font, const char *text);

const char *ZelFontGetText(const ZelFont *font);
ZelUint32 ZelFontGetStyle(const ZelFont *font);
void *ZelFontGetHandle(const ZelFont *font);
float ZelFontGetAscent(const ZelFont *font);
float ZelFontGetDescent(const ZelFont *font);

// A counted handle of a font.
typedef struct ZelFontRef ZelFontRef;
typedef void (*ZelFontRefReleaseFunc)(ZelFontRef *reference);
struct ZelFontRef
{
    ZelInt32 *counter;
    ZelFont *font;
    ZelAllocator *allocator;
    ZelFontRefReleaseFunc release;
};

// With a name (the default name too): a new font of that style in its own
// record. With null: a counted copy of the default reference. Null when the
// font cannot be made or there is no default.
ZelFontRef *ZelFontRefConstruct(ZelFontRef *reference, const ZelString *name, ZelUint32 style,
                                ZelAllocator *allocator);
ZelFontRef *ZelFontRefConstructDefaultFace(ZelAllocator *allocator, ZelFontRef *reference);
// Another count of the same font.
ZelFontRef *ZelFontRefConstructCopy(ZelFontRef *reference, const ZelFontRef *source);
// Drops a count; the last one destroys and frees the font.
void ZelFontRefDestruct(ZelFontRef *reference);
// Replaces the default font by a counted copy of reference.
void ZelFontSetDefault(const ZelFontRef *reference);

// The library's initialiser 7: the default font of the default face, style
// 0, on the default allocator; released at the library's stop.
ZelBool ZelFontInitializeDefault(void);
void ZelFontUninitializeDefault(void);

#endif  // ZEL_FONT_H
