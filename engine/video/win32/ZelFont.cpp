// The engine font and its references.
#include "ZelFont.h"

#include <atomic>
#include <string.h>

#include <vector>

#include "ZelMutex.h"
#include "ZelUtf.h"
#include "gdi/Font.h"
#include "win/Display.h"

// Face names go to the system in a buffer of 256 UTF-16 units.
#define ZEL_FONT_NAME_UNITS 256u

// Guards s_default and s_haveDefault, the process-wide default font that references made without a
// name share. It exists only between ZelFontInitializeDefault and ZelFontUninitializeDefault, so
// calls that use the default must fall between the two.
static ZelMutex s_defaultLock;
// Holds a counted reference of its own, and is meaningful only while s_haveDefault is true.
static ZelFontRef s_default;
static bool s_haveDefault = false;

// ZelFontConstruct compares against this very pointer, so passing it asks for the system's default
// face.
const ZelString *ZelFontGetDefaultName(void)
{
    // Made once, on first use from any thread; it holds no storage.
    static ZelString *const name = [] {
        static ZelString empty;
        ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
        return &empty;
    }();
    return name;
}

// Copes with a half-filled table, since null pages and null entries are skipped; that lets a
// failed ZelFontConstruct use it too. The sizes repeat those given at allocation.
static void FreePages(ZelFont *font)
{
    for (ZelUint32 p = 0; p < ZEL_FONT_PAGE_COUNT; p++)
    {
        ZelFontGlyph **page = font->pages[p];
        if (page == NULL)
            continue;
        for (ZelUint32 i = 0; i < ZEL_FONT_PAGE_SIZE; i++)
            if (page[i] != NULL)
                ZelAllocatorDeallocate(font->allocator, page[i], sizeof(ZelFontGlyph));
        ZelAllocatorDeallocate(font->allocator, page, ZEL_FONT_PAGE_SIZE * sizeof(ZelFontGlyph *));
        font->pages[p] = NULL;
    }
}

// Each entry is a fraction followed by a whole part, so {0, 1} is 1.0 and glyphs are measured
// unscaled and unrotated.
static const gdi::MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Measures one glyph without fetching its outline and stores the result as fractions of the cell
// height, with y growing upwards from the baseline. With a cell of 1000, an origin y of 700 and a
// box 900 high, top is 0.7 and bottom is (700 - 900) / 1000 = -0.2.
static bool ReadGlyph(win::HDC dc, ZelUint32 character, float cell, ZelFontGlyph *glyph)
{
    gdi::GLYPHMETRICS gm;
    if (gdi::GetGlyphOutlineW(dc, character, gdi::GGO_METRICS, &gm, 0, NULL, &kIdentity) == gdi::GDI_ERROR)
        return false;
    float x = (float)gm.gmptGlyphOrigin.x, y = (float)gm.gmptGlyphOrigin.y;
    glyph->left = x / cell;
    glyph->bottom = (y - (float)gm.gmBlackBoxY) / cell;
    glyph->right = (x + (float)gm.gmBlackBoxX) / cell;
    glyph->top = y / cell;
    glyph->advance = (float)gm.gmCellIncX / cell;
    return true;
}

// Every glyph of the character map into the pages; false when a glyph
// cannot be read or memory runs out.
static bool ReadGlyphs(ZelFont *font, win::HDC dc, float cell)
{
    // The first call only asks for the size in bytes; the second fills the buffer and must report
    // the same size.
    ZelUint32 size = gdi::GetFontUnicodeRanges(dc, NULL);
    if (size == 0)
        return false;
    gdi::GLYPHSET *set = (gdi::GLYPHSET *)ZelAllocatorAllocate(font->allocator, size);
    if (set == NULL)
        return false;
    bool ok = gdi::GetFontUnicodeRanges(dc, set) == size;
    for (ZelUint32 r = 0; ok && r < set->cRanges; r++)
    {
        for (ZelUint32 n = 0; ok && n < set->ranges[r].cGlyphs; n++)
        {
            // A range with wcLow 0x41 and cGlyphs 3 yields 0x41, 0x42 and 0x43.
            ZelUint32 c = (ZelUint32)set->ranges[r].wcLow + n;
            ZelFontGlyph glyph;
            if (!ReadGlyph(dc, c, cell, &glyph))
            {
                ok = false;
                break;
            }
            // A page is allocated at its first glyph and hung on the font at once, so FreePages
            // finds it if a later step fails.
            ZelFontGlyph ***page = &font->pages[c / ZEL_FONT_PAGE_SIZE];
            if (*page == NULL)
            {
                ZelUint32 bytes = ZEL_FONT_PAGE_SIZE * sizeof(ZelFontGlyph *);
                *page = (ZelFontGlyph **)ZelAllocatorAllocate(font->allocator, bytes);
                if (*page == NULL)
                {
                    ok = false;
                    break;
                }
                // Null entries mark characters the font lacks, which FindGlyph relies on.
                memset(*page, 0, bytes);
            }
            ZelFontGlyph *record = (ZelFontGlyph *)ZelAllocatorAllocate(font->allocator, sizeof(ZelFontGlyph));
            if (record == NULL)
            {
                ok = false;
                break;
            }
            *record = glyph;
            (*page)[c % ZEL_FONT_PAGE_SIZE] = record;
            // Across all glyphs, descent ends as the lowest bottom and ascent as the highest top.
            if (glyph.bottom < font->descent)
                font->descent = glyph.bottom;
            if (glyph.top > font->ascent)
                font->ascent = glyph.top;
        }
    }
    // Reached on failure as well; glyphs stored so far stay in the pages for the caller to free.
    ZelAllocatorDeallocate(font->allocator, set, size);
    return ok;
}

// Builds the font and measures all its glyphs up front, so later lookups need no device context.
// On failure it undoes its own work and returns null, leaving the caller to free only the memory
// of the font itself.
ZelFont *ZelFontConstruct(const ZelString *name, ZelFont *font, ZelUint32 style, ZelAllocator *allocator)
{
    // Must precede ReadGlyphs and FreePages, which both take a non-null page for an allocated one.
    memset(font->pages, 0, sizeof(font->pages));
    font->allocator = allocator;
    font->style = style;
    font->font = NULL;
    if (ZelStringConstructCopy(&font->name, name) == NULL)
        return NULL;
    bool named = name != ZelFontGetDefaultName() && ZelStringLength(name) > 0;
    // UTF-16 needs no more units than UTF-8 has bytes, so the byte length plus a terminator is
    // enough: "Arial" gets 6 units.
    std::vector<ZelUtf16Unit> face(named ? ZelStringLength(name) + 1 : 1, 0);
    if (named)
    {
        // A name that is not UTF-8, or longer than the system takes, fails.
        ZelUint32 units = 0;
        if (!ZelUtf8ToUtf16(ZelStringCStr(name), face.data(), &units) || units >= ZEL_FONT_NAME_UNITS)
        {
            ZelStringDestruct(&font->name);
            return NULL;
        }
    }
    // A positive height asks for a cell of 1000 units, large enough that whole-number metrics lose
    // little when divided down.
    gdi::HFONT handle = gdi::CreateFontW(1000, 0, 0, 0, (style & ZEL_FONT_STYLE_BOLD) ? gdi::FW_BOLD : gdi::FW_NORMAL,
                                         (style & ZEL_FONT_STYLE_ITALIC) != 0, (style & ZEL_FONT_STYLE_UNDERLINE) != 0,
                                         (style & ZEL_FONT_STYLE_STRIKE_OUT) != 0, gdi::DEFAULT_CHARSET,
                                         gdi::OUT_DEFAULT_PRECIS, gdi::CLIP_DEFAULT_PRECIS, gdi::DEFAULT_QUALITY, 0,
                                         named ? face.data() : NULL);
    if (handle == NULL)
    {
        ZelStringDestruct(&font->name);
        return NULL;
    }
    font->font = handle;
    win::HDC dc = win::GetDC(NULL);
    win::HGDIOBJ old = win::SelectObject(dc, handle);
    gdi::TEXTMETRICW tm;
    bool ok = gdi::GetTextMetricsW(dc, &tm) && tm.tmHeight > 0;
    // Starting values beyond any expected glyph, so the first one read replaces both.
    font->ascent = -32.0f;
    font->descent = 32.0f;
    if (ok)
        ok = ReadGlyphs(font, dc, (float)tm.tmHeight) &&
             ReadGlyph(dc, tm.tmDefaultChar, (float)tm.tmHeight, &font->defaultGlyph);
    // The font must leave the device context before it can be deleted, so this comes ahead of the
    // failure branch.
    win::SelectObject(dc, old);
    win::ReleaseDC(NULL, dc);
    if (!ok)
    {
        FreePages(font);
        gdi::DeleteObject(handle);
        font->font = NULL;
        ZelStringDestruct(&font->name);
        return NULL;
    }
    return font;
}

void ZelFontDestruct(ZelFont *font)
{
    FreePages(font);
    gdi::DeleteObject((gdi::HFONT)font->font);
    font->font = NULL;
    ZelStringDestruct(&font->name);
}

// Null for a character the font lacks. The bound keeps the page index within the table, which is
// filled from 16-bit characters.
static const ZelFontGlyph *FindGlyph(const ZelFont *font, ZelUint32 character)
{
    if (character > 0xFFFF)
        return NULL;
    ZelFontGlyph **page = font->pages[character / ZEL_FONT_PAGE_SIZE];
    return page != NULL ? page[character % ZEL_FONT_PAGE_SIZE] : NULL;
}

// Falls back to the glyph of the system's default character, so the result is not null.
const ZelFontGlyph *ZelFontGetGlyph(const ZelFont *font, ZelUint32 character)
{
    const ZelFontGlyph *glyph = FindGlyph(font, character);
    return glyph != NULL ? glyph : &font->defaultGlyph;
}

ZelBool ZelFontHasGlyph(const ZelFont *font, ZelUint32 character)
{
    return FindGlyph(font, character) != NULL;
}

// Units are looked up one by one, without joining surrogate pairs; a length of 0 gives true.
ZelBool ZelFontHasGlyphsUtf16(const ZelFont *font, const ZelUint16 *text, ZelUint32 length)
{
    for (ZelUint32 i = 0; i < length; i++)
        if (!ZelFontHasGlyph(font, text[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Stops at the first malformed sequence or missing glyph; the decoder moves the cursor on. Empty
// text gives true.
ZelBool ZelFontHasGlyphsUtf8(const ZelFont *font, const char *text)
{
    const char *cursor = text;
    while (*cursor != '\0')
    {
        ZelUtf16Unit unit = 0;
        if (!ZelUtf8DecodeChar(&cursor, &unit) || !ZelFontHasGlyph(font, unit))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

const char *ZelFontGetText(const ZelFont *font) { return ZelStringCStr(&font->name); }
ZelUint32 ZelFontGetStyle(const ZelFont *font) { return font->style; }
// The handle remains the font's and is deleted with it, so keep a reference while using it.
void *ZelFontGetHandle(const ZelFont *font) { return font->font; }
float ZelFontGetAscent(const ZelFont *font) { return font->ascent; }
float ZelFontGetDescent(const ZelFont *font) { return font->descent; }

// References -------------------------------------------------------------------------------------

static void ZelFontRefRelease(ZelFontRef *reference)
{
    // Frees the font but not the counter, which ZelFontRefDestruct frees afterwards.
    ZelFontDestruct(reference->font);
    ZelAllocatorDeallocate(reference->allocator, reference->font, sizeof(ZelFont));
}

// A null name shares the current default, ignoring style and allocator, and gives null when there
// is none. Any other name builds a new font with a count of 1.
ZelFontRef *ZelFontRefConstruct(ZelFontRef *reference, const ZelString *name, ZelUint32 style,
                                ZelAllocator *allocator)
{
    if (name == NULL)
    {
        // Held across the copy, so ZelFontSetDefault cannot drop the last reference before the
        // count is raised.
        ZelMutexLock(&s_defaultLock);
        ZelFontRef *copy = s_haveDefault ? ZelFontRefConstructCopy(reference, &s_default) : NULL;
        ZelMutexUnlock(&s_defaultLock);
        return copy;
    }
    ZelInt32 *counter = (ZelInt32 *)ZelAllocatorAllocate(allocator, sizeof(ZelInt32));
    if (counter == NULL)
        return NULL;
    ZelFont *font = (ZelFont *)ZelAllocatorAllocate(allocator, sizeof(ZelFont));
    if (font == NULL || ZelFontConstruct(name, font, style, allocator) == NULL)
    {
        if (font != NULL)
            ZelAllocatorDeallocate(allocator, font, sizeof(ZelFont));
        ZelAllocatorDeallocate(allocator, counter, sizeof(ZelInt32));
        return NULL;
    }
    *counter = 1;
    reference->counter = counter;
    reference->font = font;
    reference->allocator = allocator;
    reference->release = ZelFontRefRelease;
    return reference;
}

ZelFontRef *ZelFontRefConstructDefaultFace(ZelAllocator *allocator, ZelFontRef *reference)
{
    return ZelFontRefConstruct(reference, ZelFontGetDefaultName(), 0, allocator);
}

// The source must still hold a font, as its counter is used unchecked. The target is overwritten
// without being released.
ZelFontRef *ZelFontRefConstructCopy(ZelFontRef *reference, const ZelFontRef *source)
{
    std::atomic_ref<ZelInt32>(*source->counter).fetch_add(1);
    *reference = *source;
    return reference;
}

void ZelFontRefDestruct(ZelFontRef *reference)
{
    if (reference->counter == NULL)
        return;
    // fetch_sub returns the count before the subtraction. With two references the first call sees
    // 2 and frees nothing; the second sees 1 and frees the font.
    if (std::atomic_ref<ZelInt32>(*reference->counter).fetch_sub(1) == 1)
    {
        reference->release(reference);
        ZelAllocatorDeallocate(reference->allocator, reference->counter, sizeof(ZelInt32));
    }
    // Makes a second call on the same reference do nothing.
    reference->counter = NULL;
    reference->font = NULL;
}

// Moves the old default out without touching its count, then releases it after unlocking, so other
// threads do not wait while a font is torn down. Setting the same font again works: a count of 2
// goes to 3 and back to 2.
void ZelFontSetDefault(const ZelFontRef *reference)
{
    ZelFontRef old;
    bool hadOld;
    ZelMutexLock(&s_defaultLock);
    old = s_default;
    hadOld = s_haveDefault;
    ZelFontRefConstructCopy(&s_default, reference);
    s_haveDefault = true;
    ZelMutexUnlock(&s_defaultLock);
    if (hadOld)
        ZelFontRefDestruct(&old);
}

// Sets the default without taking the lock, so it must finish before other threads use the default
// font.
ZelBool ZelFontInitializeDefault(void)
{
    if (ZelMutexConstruct(&s_defaultLock) == NULL)
        return ZEL_FALSE;
    if (ZelFontRefConstructDefaultFace(ZelAllocatorGetDefault(), &s_default) == NULL)
    {
        ZelMutexDestruct(&s_defaultLock);
        return ZEL_FALSE;
    }
    s_haveDefault = true;
    return ZEL_TRUE;
}

// Drops only the default's own reference; copies handed out earlier keep the font alive. The lock
// goes last, and no other thread may be using it by then.
void ZelFontUninitializeDefault(void)
{
    ZelMutexLock(&s_defaultLock);
    bool had = s_haveDefault;
    ZelFontRef old = s_default;
    s_haveDefault = false;
    ZelMutexUnlock(&s_defaultLock);
    if (had)
        ZelFontRefDestruct(&old);
    ZelMutexDestruct(&s_defaultLock);
}
