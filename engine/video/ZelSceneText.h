// ZelSceneText: a scene node that shows one line of text in a rectangle:
// runs (ZelSceneTextLine), each with its own font, colour and opacity,
// drawn one after another on one baseline with the renderer's outline
// fonts, scaled to fit the rectangle inside a margin, over an optional
// plain or four-colour background. The Direct3D labels read the runs'
// UTF-16 text too.
//
// Setters take the node's lock, as do draw and pick, so a change lands
// between two draws. Glyphs are built on the render thread, where the GL
// context is current; picking uses the box of the node's last draw, so a
// picking thread never builds glyphs or touches the font cache.
#ifndef ZEL_SCENE_TEXT_H
#define ZEL_SCENE_TEXT_H

#include "ZelAllocator.h"
#include "ZelFont.h"
#include "ZelSceneNode.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelTypes.h"

#define ZEL_SCENE_TEXT_ALIGN_CENTRE 0
#define ZEL_SCENE_TEXT_ALIGN_LEFT 1
#define ZEL_SCENE_TEXT_ALIGN_RIGHT 2

// One run. Exactly one of the two text forms may be stale; each getter
// converts lazily.
typedef struct ZelSceneTextLine
{
    ZelString text;           // UTF-8
    ZelVector_ZelUint16 wide;  // UTF-16, terminated
    ZelUint8 textValid;
    ZelUint8 wideValid;
    ZelFontRef font;  // font null: the run has no font
    ZelUint8 color[3];
    ZelUint8 alpha;
    ZelAllocator *allocator;
} ZelSceneTextLine;

// font null takes the engine's default font. Null when memory runs out.
ZelSceneTextLine *ZelSceneTextLineConstruct(ZelSceneTextLine *run, const char *text, const ZelFontRef *font,
                                            const ZelUint8 *rgb, ZelAllocator *allocator);
ZelSceneTextLine *ZelSceneTextLineConstructCopy(ZelSceneTextLine *run, const ZelSceneTextLine *other);
// Null when memory runs out (the run is then unchanged).
ZelSceneTextLine *ZelSceneTextLineAssign(ZelSceneTextLine *run, const ZelSceneTextLine *other);
// Drops the font reference; the last one releases the font.
void ZelSceneTextLineDestruct(ZelSceneTextLine *run);
ZelBool ZelSceneTextLinePrintf(ZelSceneTextLine *run, const char *format, ...) ZEL_PRINTF_FORMAT(2, 3);
// Takes the UTF-16 text as it is; false when memory runs out.
ZelBool ZelSceneTextLineSetWide(ZelSceneTextLine *run, const ZelUint16 *text);
// null: the engine's default font.
ZelBool ZelSceneTextLineSetFont(ZelSceneTextLine *run, const ZelFontRef *font);
// "" when there is none.
const char *ZelSceneTextLineGetText(ZelSceneTextLine *run);
ZelUint32 ZelSceneTextLineGetLength(ZelSceneTextLine *run);
// Terminated UTF-16; never null.
const ZelUint16 *ZelSceneTextLineGetWide(ZelSceneTextLine *run);
ZelUint32 ZelSceneTextLineGetWideLength(ZelSceneTextLine *run);

typedef struct ZelSceneText
{
    ZelSceneNode header;
    ZelSceneTextLine *runs;
    ZelUint32 runCount;
    ZelUint8 background[3];
    ZelUint8 backgroundAlpha;  // 0: no background
    ZelUint8 cornerColors[4][3];
    ZelUint8 cornerAlphas[4];
    ZelUint8 gradient;
    ZelInt32 alignment;
    double x0, y0, x1, y1;
    double depth;
    ZelAllocator *allocator;
    // The box of the last draw's layout, for picking.
    ZelUint8 boxValid;
    double boxX0, boxY0, boxX1, boxY1;
} ZelSceneText;

// The laid-out line: the scale, the background box and the text origin.
typedef struct ZelSceneTextLayout
{
    double scale;
    double boxX0, boxY0, boxX1, boxY1;
    double originX, originY;
} ZelSceneTextLayout;

ZelSceneText *ZelSceneTextConstruct(ZelSceneText *node, ZelAllocator *allocator);
void ZelSceneTextDestruct(ZelSceneText *node);
// Each false when memory runs out.
ZelBool ZelSceneTextAddLine(ZelSceneText *node, const ZelSceneTextLine *run);
void ZelSceneTextClear(ZelSceneText *node);
ZelBool ZelSceneTextSetLines(ZelSceneText *node, const ZelSceneTextLine *runs, ZelUint32 count);
// Formats into the last run; nothing when there is none.
ZelBool ZelSceneTextPrintf(ZelSceneText *node, const char *format, ...) ZEL_PRINTF_FORMAT(2, 3);
// Each of these two switches the gradient off.
void ZelSceneTextSetBackgroundColor(ZelSceneText *node, const ZelUint8 *rgb);
void ZelSceneTextSetBackgroundAlpha(ZelSceneText *node, ZelUint8 alpha);
void ZelSceneTextSetGradient(ZelSceneText *node, const ZelUint8 *rgb0, ZelUint8 alpha0, const ZelUint8 *rgb1,
                             ZelUint8 alpha1, const ZelUint8 *rgb2, ZelUint8 alpha2, const ZelUint8 *rgb3,
                             ZelUint8 alpha3);
void ZelSceneTextSetAlignment(ZelSceneText *node, ZelInt32 alignment);
void ZelSceneTextSetRect(ZelSceneText *node, double x0, double y0, double x1, double y1, double depth);
// Lays the line out with the scene's fonts (render thread, node locked);
// false when a run has no font or its font cannot be made.
ZelBool ZelSceneTextLayOut(ZelSceneText *node, ZelScene *scene, ZelSceneTextLayout *layout);

#endif  // ZEL_SCENE_TEXT_H
