/*
 * Holds a line of text as runs and draws it scaled into a rectangle. A run keeps its text as UTF-8
 * and UTF-16; writing one form marks the other stale, and the getters convert on demand. A draw
 * lays the line out first, which fetches fonts and measures the UTF-16 text, then paints the
 * background and the runs, and leaves its box in the node for picks to test against. Draw, pick
 * and the node's setters share the node's lock, but the run functions take none, so a run shared
 * between threads needs its caller's own locking.
 */
#include "ZelSceneText.h"

#include <stdarg.h>
#include <string.h>

#include "ZelOpenGlContext.h"
#include "ZelScene.h"
#include "ZelUtf.h"

// Runs -----------------------------------------------------------------------

// A reference holding no font stays empty: copying it would count nothing.
static ZelBool CopyFont(ZelFontRef *to, const ZelFontRef *from)
{
    // The target is overwritten without being released, so it must be raw memory or an already
    // dropped reference.
    if (from == NULL || from->font == NULL) {
        memset(to, 0, sizeof *to);
        return ZEL_TRUE;
    }
    return ZelFontRefConstructCopy(to, from) != NULL;
}

static void DropFont(ZelFontRef *font)
{
    // Zeroing afterwards makes a second drop of the same reference do nothing.
    if (font->font != NULL)
        ZelFontRefDestruct(font);
    memset(font, 0, sizeof *font);
}

static ZelBool DefaultFont(ZelFontRef *font, ZelAllocator *allocator)
{
    // Failing to get the default font is not an error here: the run is built with an empty
    // reference, and ZelSceneTextLayOut later refuses to lay out a node that holds it.
    if (ZelFontRefConstruct(font, NULL, 0, allocator) == NULL)
        memset(font, 0, sizeof *font);
    return ZEL_TRUE;
}

// Starts with the UTF-8 form valid and the UTF-16 form stale, so nothing is converted until a
// getter asks. A failure undoes the parts already built, leaving nothing for the caller to
// destruct.
ZelSceneTextLine *ZelSceneTextLineConstruct(ZelSceneTextLine *run, const char *text, const ZelFontRef *font,
                                            const ZelUint8 *rgb, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&run->text, text != NULL ? text : "", allocator) == NULL)
        return NULL;
    ZelVector_ZelUint16ConstructDefault(&run->wide, allocator);
    run->textValid = 1;
    run->wideValid = 0;
    if (!(font != NULL ? CopyFont(&run->font, font) : DefaultFont(&run->font, allocator))) {
        ZelVector_ZelUint16Destruct(&run->wide);
        ZelStringDestruct(&run->text);
        return NULL;
    }
    memcpy(run->color, rgb, 3);
    run->alpha = 255;
    run->allocator = allocator;
    return run;
}

// Copies both text forms together with their flags, so a form that is stale in the source is stale
// in the copy too and gets converted there when needed. The copy also takes over the source's
// allocator.
ZelSceneTextLine *ZelSceneTextLineConstructCopy(ZelSceneTextLine *run, const ZelSceneTextLine *other)
{
    if (ZelStringConstructCopy(&run->text, &other->text) == NULL)
        return NULL;
    ZelVector_ZelUint16ConstructDefault(&run->wide, other->allocator);
    if (ZelVector_ZelUint16Assign(&run->wide, &other->wide) == NULL || !CopyFont(&run->font, &other->font)) {
        ZelVector_ZelUint16Destruct(&run->wide);
        ZelStringDestruct(&run->text);
        return NULL;
    }
    run->textValid = other->textValid;
    run->wideValid = other->wideValid;
    memcpy(run->color, other->color, 3);
    run->alpha = other->alpha;
    run->allocator = other->allocator;
    return run;
}

// The copy is completed in a local before the old contents go, which is what keeps the run
// unchanged on failure. Its bytes then move into the run, and with them the ownership, so the
// local must not be destructed.
ZelSceneTextLine *ZelSceneTextLineAssign(ZelSceneTextLine *run, const ZelSceneTextLine *other)
{
    if (run == other)
        return run;
    ZelSceneTextLine copy;
    if (ZelSceneTextLineConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelSceneTextLineDestruct(run);
    memcpy(run, &copy, sizeof copy);
    return run;
}

void ZelSceneTextLineDestruct(ZelSceneTextLine *run)
{
    DropFont(&run->font);
    ZelVector_ZelUint16Destruct(&run->wide);
    ZelStringDestruct(&run->text);
}

ZelBool ZelSceneTextLinePrintf(ZelSceneTextLine *run, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const ZelBool ok = ZelStringAssignFormattedV(&run->text, format, args) != NULL;
    va_end(args);
    // The flags change only on success; marking the UTF-16 form stale is what makes the next draw
    // pick up the new text.
    if (ok) {
        run->textValid = 1;
        run->wideValid = 0;
    }
    return ok;
}

ZelBool ZelSceneTextLineSetWide(ZelSceneTextLine *run, const ZelUint16 *text)
{
    ZelUint32 n = 0;
    while (text[n] != 0)
        ++n;
    ZelVector_ZelUint16Clear(&run->wide);
    // The bound is inclusive so that the terminator is stored too: a text of two units pushes
    // three. The readers of this form scan for that zero.
    for (ZelUint32 i = 0; i <= n; ++i)
        if (!ZelVector_ZelUint16PushBack(&run->wide, &text[i]))
            return ZEL_FALSE;
    run->wideValid = 1;
    run->textValid = 0;
    return ZEL_TRUE;
}

ZelBool ZelSceneTextLineSetFont(ZelSceneTextLine *run, const ZelFontRef *font)
{
    ZelFontRef next;
    // The new reference is taken before the old one is dropped. A failed copy thus leaves the
    // run's font in place, and passing the run's own font does not release it midway.
    if (!(font != NULL ? CopyFont(&next, font) : DefaultFont(&next, run->allocator)))
        return ZEL_FALSE;
    DropFont(&run->font);
    run->font = next;
    return ZEL_TRUE;
}

// Returns a pointer into the run's own string, which the next change of the text may invalidate.
// When the conversion runs out of memory the form stays stale, so a later call tries again.
const char *ZelSceneTextLineGetText(ZelSceneTextLine *run)
{
    if (!run->textValid && run->wideValid) {
        const ZelUint32 units = ZelVector_ZelUint16Size(&run->wide);
        // A UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair takes four for its
        // two units. One accented letter and its terminator are 2 units, giving 7 bytes. The same
        // size must be passed when freeing.
        char *utf8 = (char *)ZelAllocatorAllocate(run->allocator, units * 3 + 1);
        if (utf8 == NULL)
            return "";
        const ZelUint16 *wide = ZelVector_ZelUint16Begin(&run->wide);
        // An empty vector has no terminator for the converter to stop at, so it is not handed
        // over.
        if (units == 0)
            utf8[0] = '\0';
        else
            ZelUtf16ToUtf8((const ZelUtf16Unit *)wide, utf8);
        if (ZelStringAssignCStr(&run->text, utf8) != NULL)
            run->textValid = 1;
        ZelAllocatorDeallocate(run->allocator, utf8, units * 3 + 1);
    }
    const char *text = ZelStringCStr(&run->text);
    return text != NULL ? text : "";
}

// Counts UTF-8 bytes, not characters: a single "é" gives 2.
ZelUint32 ZelSceneTextLineGetLength(ZelSceneTextLine *run)
{
    return (ZelUint32)strlen(ZelSceneTextLineGetText(run));
}

// Shared fallback that lets ZelSceneTextLineGetWide return a terminated text when its vector is
// empty or cannot grow.
static const ZelUint16 s_empty[1] = {0};

// Malformed UTF-8 keeps the units decoded before the fault.
const ZelUint16 *ZelSceneTextLineGetWide(ZelSceneTextLine *run)
{
    if (!run->wideValid) {
        const char *text = ZelStringCStr(&run->text);
        const ZelUint32 bytes = text != NULL ? (ZelUint32)strlen(text) : 0;
        const ZelUint16 zero = 0;
        // A UTF-8 byte yields at most one UTF-16 unit, so bytes + 1 units hold any result and its
        // terminator. For "é" that is 3 units, cut to 2 once the conversion has counted 1.
        if (!ZelVector_ZelUint16Resize(&run->wide, bytes + 1, &zero))
            return s_empty;
        ZelUint16 *wide = ZelVector_ZelUint16Begin(&run->wide);
        ZelUint32 count = 0;
        if (bytes != 0 && !ZelUtf8ToUtf16(text, (ZelUtf16Unit *)wide, &count)) {
            count = 0;
            while (count < bytes && wide[count] != 0)
                ++count;
        }
        wide[count] = 0;
        ZelVector_ZelUint16Resize(&run->wide, count + 1, &zero);
        run->wideValid = 1;
    }
    return ZelVector_ZelUint16Size(&run->wide) != 0 ? ZelVector_ZelUint16Begin(&run->wide) : s_empty;
}

// Counts UTF-16 units without the terminator, so a character outside the basic plane counts as 2.
ZelUint32 ZelSceneTextLineGetWideLength(ZelSceneTextLine *run)
{
    const ZelUint16 *wide = ZelSceneTextLineGetWide(run);
    ZelUint32 n = 0;
    while (wide[n] != 0)
        ++n;
    return n;
}

// Node -----------------------------------------------------------------------

static const double kJitter[4][2] = {{0.375, 0.25}, {0.125, 0.75}, {0.875, 0.25}, {0.625, 0.75}};

// Finds the one scale at which the whole line fits inside a margin of a tenth of the rectangle's
// shorter side. The tighter direction sets the scale, and the offsets place the box in the space
// left over in the other one. Fetching fonts and converting text changes the runs and the font
// cache, hence the need for the lock and the render thread.
ZelBool ZelSceneTextLayOut(ZelSceneText *node, ZelScene *scene, ZelSceneTextLayout *layout)
{
    const double w = node->x1 - node->x0, h = node->y1 - node->y0;
    const double m = 0.1 * (w < h ? w : h);
    double ascent = 0.0, descent = 0.0;
    ZelOpenGlTextExtents box;
    ZelOpenGlTextExtentsReset(&box);
    for (ZelUint32 i = 0; i < node->runCount; ++i) {
        ZelSceneTextLine *run = &node->runs[i];
        if (run->font.font == NULL)
            return ZEL_FALSE;
        ZelOpenGlFont *font = ZelSceneGetFont(scene, &run->font);
        if (font == NULL)
            return ZEL_FALSE;
        // Descent is negative below the baseline, so the line's height spans the highest ascent
        // and the lowest descent among the runs, even when these come from different fonts.
        const double a = ZelFontGetAscent(run->font.font), d = ZelFontGetDescent(run->font.font);
        if (a > ascent)
            ascent = a;
        if (d < descent)
            descent = d;
        // The same extents are carried from run to run, so they end up covering the line as a
        // whole.
        ZelOpenGlTextExtentsExtendText16(&box, font, ZelSceneTextLineGetWide(run));
    }
    const double textW = box.empty ? 0.0 : box.maxX - box.minX;
    const double textH = ascent - descent;
    const double left = box.empty ? 0.0 : box.minX;
    double s, xoff, yoff;
    if (textW <= 0.0 || textH <= 0.0) {
        // Nothing to measure: a box of the margins alone, no scaling by
        // an infinite factor.
        s = 0.0;
        xoff = yoff = 0.0;
    } else if ((w - 2 * m) * textH <= textW * (h - 2 * m)) {
        // Width is the limit. In a 10 x 4 rectangle the margin is 0.4; text of 92 x 10 gets scale
        // 9.2 / 92 = 0.1 and yoff (4 - 1) / 2 - 0.4 = 1.1. The box then runs from 1.1 to 2.9,
        // centred in the height.
        s = (w - 2 * m) / textW;
        xoff = 0.0;
        yoff = (h - s * textH) / 2 - m;
    } else {
        // Height is the limit, and only here does the alignment matter. In a 10 x 2 rectangle the
        // margin is 0.2; text of 30 x 10 gets scale 1.6 / 10 = 0.16 and is 4.8 wide. Centred, xoff
        // is 2.4 and the box spans 2.4 to 7.6; right-aligned, xoff is 4.8 and the box ends at 10.
        s = (h - 2 * m) / textH;
        yoff = 0.0;
        if (node->alignment == ZEL_SCENE_TEXT_ALIGN_CENTRE)
            xoff = (w - s * textW) / 2 - m;
        else if (node->alignment == ZEL_SCENE_TEXT_ALIGN_LEFT)
            xoff = 0.0;
        else
            xoff = w - s * textW - 2 * m;
    }
    layout->scale = s;
    layout->boxX0 = node->x0 + xoff;
    layout->boxY0 = node->y0 + yoff;
    layout->boxX1 = layout->boxX0 + s * textW + 2 * m;
    layout->boxY1 = layout->boxY0 + s * textH + 2 * m;
    // Taking off the scaled left extent puts the text's measured edge, not its pen position, on
    // the margin. Subtracting the negative descent likewise lifts the baseline so that the lowest
    // descent rests on the bottom margin.
    layout->originX = layout->boxX0 + m - left * s;
    layout->originY = layout->boxY0 + m - descent * s;
    return ZEL_TRUE;
}

static void DrawRuns(ZelSceneText *node, ZelScene *scene, ZelBool quarter)
{
    ZelOpenGlScene *renderer = scene->renderer;
    // Saving the matrix around the runs makes each of the four smoothing passes start from the
    // same origin.
    renderer->ops->pushMatrix(renderer);
    for (ZelUint32 i = 0; i < node->runCount; ++i) {
        ZelSceneTextLine *run = &node->runs[i];
        ZelOpenGlFont *font = ZelSceneGetFont(scene, &run->font);
        if (font == NULL)
            continue;
        // Integer division: 255 becomes 63 in each of the four passes, and an opacity below 4
        // becomes 0.
        const ZelUint8 alpha = quarter ? (ZelUint8)(run->alpha / 4) : run->alpha;
        renderer->ops->setColor(renderer, run->color, alpha);
        // In quarter mode the caller has already switched blending on for all passes; toggling it
        // here would turn it off after the first run.
        if (!quarter && alpha != 255)
            glEnable(GL_BLEND);
        renderer->ops->drawText(renderer, ZelSceneTextLineGetWide(run), font);
        if (!quarter && alpha != 255)
            glDisable(GL_BLEND);
    }
    renderer->ops->popMatrix(renderer);
}

static void TextDraw(ZelSceneNode *header, ZelScene *scene)
{
    ZelSceneText *node = (ZelSceneText *)header;
    ZelOpenGlScene *renderer = scene->renderer;
    // Held through the whole draw, since reading the UTF-16 text may rewrite a run and the box
    // must match the runs being drawn.
    ZelMutexLock(&header->lock);
    ZelSceneTextLayout layout;
    if (!ZelSceneTextLayOut(node, scene, &layout)) {
        // A node that could not be laid out shows nothing, so picks must miss it as well.
        node->boxValid = 0;
        ZelMutexUnlock(&header->lock);
        return;
    }
    node->boxValid = 1;
    node->boxX0 = layout.boxX0;
    node->boxY0 = layout.boxY0;
    node->boxX1 = layout.boxX1;
    node->boxY1 = layout.boxY1;
    // Read once, so that the push below and the pop at the end agree even if the pointer changes
    // during the draw.
    const ZelBool transformed = __atomic_load_n(&header->transform, __ATOMIC_ACQUIRE) != NULL;
    if (!transformed)
        renderer->ops->pushMatrix(renderer);
    renderer->ops->translate(renderer, 0, 0, node->depth);
    // The background goes first, in the rectangle's own units; after the scale below, the box
    // coordinates would no longer fit. A gradient takes precedence over the plain colour.
    if (node->gradient) {
        glEnable(GL_BLEND);
        renderer->ops->drawGradientRect(renderer, layout.boxX0, layout.boxY0, layout.boxX1, layout.boxY1,
                                        node->cornerColors, node->cornerAlphas);
        glDisable(GL_BLEND);
    } else if (node->backgroundAlpha != 0) {
        renderer->ops->setColor(renderer, node->background, node->backgroundAlpha);
        glEnable(GL_BLEND);
        renderer->ops->drawRect(renderer, layout.boxX0, layout.boxY0, layout.boxX1, layout.boxY1);
        glDisable(GL_BLEND);
    }
    // The translation comes before the scale because the origin is in rectangle units, while the
    // glyphs are in font units.
    renderer->ops->translate(renderer, layout.originX, layout.originY, 0);
    renderer->ops->scale(renderer, layout.scale, layout.scale, layout.scale);
    glPushAttrib(GL_POLYGON_BIT);
    if (renderer->context.samples == 1) {
        // Without multisampling, four passes shifted by sub-pixel offsets
        // at a quarter of the opacity each smooth the outlines' edges.
        glEnable(GL_BLEND);
        for (int pass = 0; pass < 4; ++pass) {
            renderer->ops->setJitter(renderer, kJitter[pass][0], kJitter[pass][1]);
            DrawRuns(node, scene, ZEL_TRUE);
        }
        // The offset has to go back to zero, or what is drawn next would be shifted by the last
        // pass.
        renderer->ops->setJitter(renderer, 0, 0);
        glDisable(GL_BLEND);
    } else {
        DrawRuns(node, scene, ZEL_FALSE);
    }
    glPopAttrib();
    if (!transformed)
        renderer->ops->popMatrix(renderer);
    ZelMutexUnlock(&header->lock);
}

// Tests the ray's point on the node's plane against the current rectangle and then the last drawn
// box, so after a move both must contain it until the next draw. A node that has never been drawn
// is not hit. The nearest distance changes only on a hit.
static ZelBool TextPick(ZelSceneNode *header, ZelScene *, const float *start, const float *end, float *nearest,
                        ZelUint32 *, ZelUint32 *)
{
    ZelSceneText *node = (ZelSceneText *)header;
    ZelMutexLock(&header->lock);
    float t, x, y;
    ZelBool hit = ZelSceneNodePlaneTest(node->depth, start, end, *nearest, &t, &x, &y) && x >= node->x0 &&
                  x <= node->x1 && y >= node->y0 && y <= node->y1;
    hit = hit && node->boxValid && x >= node->boxX0 && x <= node->boxX1 && y >= node->boxY0 && y <= node->boxY1;
    if (hit)
        *nearest = t;
    ZelMutexUnlock(&header->lock);
    return hit;
}

static const ZelSceneNodeOps s_textOps = {NULL, NULL, TextDraw, TextPick, ZelSceneNodeDeliverPickLeaf};

// Allocates nothing for the node's own fields. The new node has no runs, a unit rectangle and an
// invisible background.
ZelSceneText *ZelSceneTextConstruct(ZelSceneText *node, ZelAllocator *allocator)
{
    ZelSceneNodeConstruct(&node->header, &s_textOps);
    node->runs = NULL;
    node->runCount = 0;
    memset(node->background, 0, sizeof node->background);
    node->backgroundAlpha = 0;
    memset(node->cornerColors, 0, sizeof node->cornerColors);
    memset(node->cornerAlphas, 0, sizeof node->cornerAlphas);
    node->gradient = 0;
    node->alignment = ZEL_SCENE_TEXT_ALIGN_LEFT;
    node->x0 = node->y0 = 0.0;
    node->x1 = node->y1 = 1.0;
    node->depth = 0.0;
    node->allocator = allocator;
    node->boxValid = 0;
    node->boxX0 = node->boxY0 = node->boxX1 = node->boxY1 = 0.0;
    return node;
}

// The array has room for exactly runCount runs, and the size passed back relies on that. The
// caller holds the lock or is destroying the node.
static void FreeRuns(ZelSceneText *node)
{
    for (ZelUint32 i = 0; i < node->runCount; ++i)
        ZelSceneTextLineDestruct(&node->runs[i]);
    if (node->runs != NULL)
        ZelAllocatorDeallocate(node->allocator, node->runs, node->runCount * (ZelUint32)sizeof(ZelSceneTextLine));
    node->runs = NULL;
    node->runCount = 0;
}

void ZelSceneTextDestruct(ZelSceneText *node)
{
    FreeRuns(node);
    ZelSceneNodeDestruct(&node->header);
}

// The runs after the first `keep` of the node's, then copies of `count`
// more; false (node unchanged) when memory runs out.
static ZelBool ReplaceRuns(ZelSceneText *node, ZelUint32 keep, const ZelSceneTextLine *more, ZelUint32 count)
{
    const ZelUint32 total = keep + count;
    ZelSceneTextLine *runs = NULL;
    if (total != 0) {
        runs = (ZelSceneTextLine *)ZelAllocatorAllocate(node->allocator, total * (ZelUint32)sizeof *runs);
        if (runs == NULL)
            return ZEL_FALSE;
    }
    // Copies are made before the node is touched. This keeps it unchanged on failure, and lets the
    // source runs be the node's own.
    for (ZelUint32 i = 0; i < count; ++i)
        if (ZelSceneTextLineConstructCopy(&runs[keep + i], &more[i]) == NULL) {
            // Unwinds the copies already made: a failure at index 2 destructs 1 and 0. The kept
            // slots are still raw memory here and must be left alone.
            while (i-- > 0)
                ZelSceneTextLineDestruct(&runs[keep + i]);
            ZelAllocatorDeallocate(node->allocator, runs, total * (ZelUint32)sizeof *runs);
            return ZEL_FALSE;
        }
    // The kept runs move by their bytes: nothing points into them.
    if (keep != 0)
        memcpy(runs, node->runs, keep * sizeof *runs);
    // Only the runs that were not kept are destructed; the kept ones now belong to the new array,
    // so of them just the old memory is freed.
    for (ZelUint32 i = keep; i < node->runCount; ++i)
        ZelSceneTextLineDestruct(&node->runs[i]);
    if (node->runs != NULL)
        ZelAllocatorDeallocate(node->allocator, node->runs, node->runCount * (ZelUint32)sizeof *runs);
    node->runs = runs;
    node->runCount = total;
    return ZEL_TRUE;
}

ZelBool ZelSceneTextAddLine(ZelSceneText *node, const ZelSceneTextLine *run)
{
    ZelMutexLock(&node->header.lock);
    // Keeps all present runs and copies one more, so each added line reallocates the array.
    const ZelBool ok = ReplaceRuns(node, node->runCount, run, 1);
    ZelMutexUnlock(&node->header.lock);
    return ok;
}

void ZelSceneTextClear(ZelSceneText *node)
{
    ZelMutexLock(&node->header.lock);
    FreeRuns(node);
    ZelMutexUnlock(&node->header.lock);
}

ZelBool ZelSceneTextSetLines(ZelSceneText *node, const ZelSceneTextLine *runs, ZelUint32 count)
{
    ZelMutexLock(&node->header.lock);
    const ZelBool ok = ReplaceRuns(node, 0, runs, count);
    ZelMutexUnlock(&node->header.lock);
    return ok;
}

ZelBool ZelSceneTextPrintf(ZelSceneText *node, const char *format, ...)
{
    ZelMutexLock(&node->header.lock);
    ZelBool ok = ZEL_FALSE;
    // Returns false when there is no run to format into, just as when memory runs out.
    if (node->runCount != 0) {
        ZelSceneTextLine *run = &node->runs[node->runCount - 1];
        va_list args;
        va_start(args, format);
        ok = ZelStringAssignFormattedV(&run->text, format, args) != NULL;
        va_end(args);
        if (ok) {
            run->textValid = 1;
            run->wideValid = 0;
        }
    }
    ZelMutexUnlock(&node->header.lock);
    return ok;
}

// The opacity is untouched, so a colour alone stays invisible while the background alpha is 0.
void ZelSceneTextSetBackgroundColor(ZelSceneText *node, const ZelUint8 *rgb)
{
    ZelMutexLock(&node->header.lock);
    memcpy(node->background, rgb, 3);
    node->gradient = 0;
    ZelMutexUnlock(&node->header.lock);
}

void ZelSceneTextSetBackgroundAlpha(ZelSceneText *node, ZelUint8 alpha)
{
    ZelMutexLock(&node->header.lock);
    node->backgroundAlpha = alpha;
    node->gradient = 0;
    ZelMutexUnlock(&node->header.lock);
}

void ZelSceneTextSetGradient(ZelSceneText *node, const ZelUint8 *rgb0, ZelUint8 alpha0, const ZelUint8 *rgb1,
                             ZelUint8 alpha1, const ZelUint8 *rgb2, ZelUint8 alpha2, const ZelUint8 *rgb3,
                             ZelUint8 alpha3)
{
    ZelMutexLock(&node->header.lock);
    const ZelUint8 *colors[4] = {rgb0, rgb1, rgb2, rgb3};
    const ZelUint8 alphas[4] = {alpha0, alpha1, alpha2, alpha3};
    for (int i = 0; i < 4; ++i) {
        memcpy(node->cornerColors[i], colors[i], 3);
        node->cornerAlphas[i] = alphas[i];
    }
    node->gradient = 1;
    ZelMutexUnlock(&node->header.lock);
}

// Any value other than centre or left is laid out as right-aligned.
void ZelSceneTextSetAlignment(ZelSceneText *node, ZelInt32 alignment)
{
    ZelMutexLock(&node->header.lock);
    node->alignment = alignment;
    ZelMutexUnlock(&node->header.lock);
}

void ZelSceneTextSetRect(ZelSceneText *node, double x0, double y0, double x1, double y1, double depth)
{
    ZelMutexLock(&node->header.lock);
    node->x0 = x0;
    node->y0 = y0;
    node->x1 = x1;
    node->y1 = y1;
    node->depth = depth;
    ZelMutexUnlock(&node->header.lock);
}
