// Outline fonts of a GL context: each character of an engine font becomes
// a display list of its outline on first use, in units of the font's cell
// height, so that drawn text and the engine font's measures agree.
#include <string.h>

#include "ZelLog.h"
#include "ZelOpenGlContext.h"
#include "ZelUi.h"
#include "gfx/Wgl.h"

#define FONT_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

// The font keeps plain pointers to the context and the allocator: new glyphs are built through the
// context's device context, and blocks go back to the same allocator, so both must outlive the
// font. When the font reference cannot be made, the function returns before pages is cleared, so
// such a font must not be passed to ZelOpenGlFontDestruct.
ZelOpenGlFont *ZelOpenGlFontConstruct(ZelOpenGlFont *font, ZelOpenGlContext *context, const ZelFontRef *source,
                                      ZelAllocator *allocator)
{
    const ZelFontRef *copied = source != NULL ? ZelFontRefConstructCopy(&font->font, source)
                                              : ZelFontRefConstruct(&font->font, NULL, 0, allocator);
    if (copied == NULL)
        return NULL;
    memset(font->pages, 0, sizeof font->pages);
    font->context = context;
    font->allocator = allocator;
    font->useDisplayLists = 1;
    return font;
}

void ZelOpenGlFontDestruct(ZelOpenGlFont *font)
{
    for (ZelUint32 page = 0; page < ZEL_OPENGL_FONT_PAGE_COUNT; ++page) {
        ZelOpenGlCharacter **slots = font->pages[page];
        if (slots == NULL)
            continue;
        // Glyph records go before the page that holds their pointers, with the same sizes
        // ZelOpenGlFontGetCharacter allocated.
        for (ZelUint32 i = 0; i < ZEL_OPENGL_FONT_PAGE_SIZE; ++i)
            if (slots[i] != NULL)
                ZelAllocatorDeallocate(font->allocator, slots[i], sizeof(ZelOpenGlCharacter));
        ZelAllocatorDeallocate(font->allocator, slots, ZEL_OPENGL_FONT_PAGE_SIZE * sizeof(ZelOpenGlCharacter *));
        font->pages[page] = NULL;
    }
    ZelFontRefDestruct(&font->font);
}

// Fills one glyph record: a display list name, the outline compiled into it, and the engine font's
// metrics. On failure the list name is given back, so the caller has only the record to free.
static ZelBool ZelOpenGlCharacterConstruct_(ZelOpenGlFont *font, ZelOpenGlCharacter *glyph, ZelUint16 code)
{
    memset(glyph, 0, sizeof *glyph);
    glyph->displayList = glGenLists(1);
    if (glyph->displayList == 0)
        return ZEL_FALSE;
    const ZelFont *engineFont = font->font.font;
    gfx::HDC dc = (gfx::HDC)font->context->deviceContext;
    // wglUseFontOutlinesW uses the font selected in the device context, so the engine font is
    // selected for the call and the earlier object is put back on success and on failure.
    win::HGDIOBJ previous = gfx::SelectObject(dc, ZelFontGetHandle(engineFont));
    const int format = (ZelFontGetStyle(engineFont) & 0x10u) != 0 ? gfx::WGL_FONT_LINES : gfx::WGL_FONT_POLYGONS;
    if (!gfx::wglUseFontOutlinesW(dc, code, 1, glyph->displayList, 0.0f, 0.0f, format, NULL)) {
        // Logged before the clean-up, because the calls below may change the last error.
        FONT_LOG(ZEL_LOG_LEVEL_ERROR, "wglUseFontOutlines: error %d", (int)gfx::GetLastError());
        glDeleteLists(glyph->displayList, 1);
        gfx::SelectObject(dc, previous);
        return ZEL_FALSE;
    }
    glyph->metrics = ZelFontGetGlyph(engineFont, code);
    gfx::SelectObject(dc, previous);
    return ZEL_TRUE;
}

// Two-level table: 512 pages of 128 slots make 65536 entries, one for each ZelUint16, so the index
// needs no range check. Code 8364 falls in page 65 (65 * 128 = 8320), slot 44. A page is allocated
// when one of its codes is first asked for.
ZelOpenGlCharacter *ZelOpenGlFontGetCharacter(ZelOpenGlFont *font, ZelUint16 code)
{
    const ZelUint32 page = code / ZEL_OPENGL_FONT_PAGE_SIZE, slot = code % ZEL_OPENGL_FONT_PAGE_SIZE;
    if (font->pages[page] == NULL) {
        const ZelUint32 bytes = ZEL_OPENGL_FONT_PAGE_SIZE * sizeof(ZelOpenGlCharacter *);
        font->pages[page] = (ZelOpenGlCharacter **)ZelAllocatorAllocate(font->allocator, bytes);
        if (font->pages[page] == NULL)
            return NULL;
        // A null slot means "not built yet", so a new page must start zeroed.
        memset(font->pages[page], 0, bytes);
    }
    ZelOpenGlCharacter **entry = &font->pages[page][slot];
    if (*entry == NULL) {
        ZelOpenGlCharacter *glyph =
            (ZelOpenGlCharacter *)ZelAllocatorAllocate(font->allocator, sizeof(ZelOpenGlCharacter));
        if (glyph == NULL)
            return NULL;
        // The slot is filled only after this succeeds, so a half-built glyph is never cached or
        // returned.
        if (!ZelOpenGlCharacterConstruct_(font, glyph, code)) {
            ZelAllocatorDeallocate(font->allocator, glyph, sizeof(ZelOpenGlCharacter));
            return NULL;
        }
        *entry = glyph;
    }
    return *entry;
}

void ZelOpenGlFontDrawGlyph(ZelOpenGlFont *font, const ZelOpenGlCharacter *glyph)
{
    if (font->useDisplayLists) {
        // A list made by wglUseFontOutlinesW draws the outline and then translates the current
        // matrix by the glyph's advance. Calls in a row therefore set glyphs side by side, and a
        // caller that needs the old position must save the matrix first.
        glCallList(glyph->displayList);
        return;
    }
    if (glyph->vertexCount != 0) {
        ZelOpenGlContext *c = font->context;
        c->glBindBuffer(GL_ARRAY_BUFFER, glyph->vertexBuffer);
        glVertexPointer(2, GL_FLOAT, 0, NULL);
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)glyph->vertexCount);
    }
    glTranslatef(glyph->metrics->advance, 0.0f, 0.0f);
}

// Exactly one of codes16 and codes8 is used, up to its zero terminator. A glyph that cannot be
// built is skipped without moving the pen.
static void DrawCodes(ZelOpenGlFont *font, const ZelUint16 *codes16, const char *codes8)
{
    if (!font->useDisplayLists)
        glEnableClientState(GL_VERTEX_ARRAY);
    for (ZelUint32 i = 0;; ++i) {
        // Through unsigned char, byte 0xE9 gives code 0x00E9; a signed char would be sign-extended
        // to 0xFFE9. Each byte is one code, so multi-byte sequences are not decoded.
        const ZelUint16 code = codes16 != NULL ? codes16[i] : (ZelUint16)(unsigned char)codes8[i];
        if (code == 0)
            break;
        ZelOpenGlCharacter *glyph = ZelOpenGlFontGetCharacter(font, code);
        if (glyph != NULL)
            ZelOpenGlFontDrawGlyph(font, glyph);
    }
    if (!font->useDisplayLists) {
        glDisableClientState(GL_VERTEX_ARRAY);
        font->context->glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
}

void ZelOpenGlFontDrawChar(ZelOpenGlFont *font, ZelUint16 code)
{
    const ZelUint16 text[2] = {code, 0};
    DrawCodes(font, text, NULL);
}

void ZelOpenGlFontDrawText8(ZelOpenGlFont *font, const char *text)
{
    DrawCodes(font, NULL, text);
}

void ZelOpenGlFontDrawText16(ZelOpenGlFont *font, const ZelUint16 *text)
{
    DrawCodes(font, text, NULL);
}

void ZelOpenGlTextExtentsReset(ZelOpenGlTextExtents *box)
{
    box->penX = box->penY = 0.0;
    box->minX = box->minY = box->maxX = box->maxY = 0.0;
    box->empty = 1;
}

void ZelOpenGlTextExtentsExtendGlyph(ZelOpenGlTextExtents *box, const ZelOpenGlCharacter *glyph)
{
    const ZelFontGlyph *m = glyph->metrics;
    const double left = box->penX + m->left, right = box->penX + m->right;
    const double bottom = box->penY + m->bottom, top = box->penY + m->top;
    // The first glyph sets the box instead of widening it; otherwise the zeros from the reset
    // would count as a point of the text.
    if (box->empty) {
        box->minX = left;
        box->maxX = right;
        box->minY = bottom;
        box->maxY = top;
        box->empty = 0;
    } else {
        if (left < box->minX)
            box->minX = left;
        if (right > box->maxX)
            box->maxX = right;
        if (bottom < box->minY)
            box->minY = bottom;
        if (top > box->maxY)
            box->maxY = top;
    }
    // With left 0.1, right 0.4 and advance 0.5, two such glyphs give a box from 0.1 to 0.9 and
    // leave the pen at 1.0. The pen stays for the next call, so text can be measured in pieces
    // until the box is reset.
    box->penX += m->advance;
}

// Measuring may build the glyph, so it needs the context current just as drawing does. A glyph
// that cannot be built adds neither box nor advance, which matches DrawCodes.
void ZelOpenGlTextExtentsExtendChar(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, ZelUint16 code)
{
    ZelOpenGlCharacter *glyph = ZelOpenGlFontGetCharacter(font, code);
    if (glyph != NULL)
        ZelOpenGlTextExtentsExtendGlyph(box, glyph);
}

void ZelOpenGlTextExtentsExtendText8(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, const char *text)
{
    for (const char *p = text; *p != '\0'; ++p)
        ZelOpenGlTextExtentsExtendChar(box, font, (ZelUint16)(unsigned char)*p);
}

void ZelOpenGlTextExtentsExtendText16(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, const ZelUint16 *text)
{
    for (const ZelUint16 *p = text; *p != 0; ++p)
        ZelOpenGlTextExtentsExtendChar(box, font, *p);
}
