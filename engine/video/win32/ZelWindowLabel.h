// ZelWindowLabel: a label a video window's renderer draws over the picture:
// a rectangle in percentages of the back buffer, filled with a colour of
// its own opacity, and an optional image kept in its aspect inside it.
//
// Labels are values: the window keeps copies (ZelWindowAddLabel and
// ZelWindowSetLabels); copies share the image by reference count and copy
// the text lines (a line's font is shared by its own count). Each text line
// is drawn in its own font and colour, one below the other from the
// label's top left, each line a slice of the label's height. The
// renderer links each of the window's labels to the resources it built for
// it on its current device; only the renderer touches that link, under the
// window's labelLock.
#ifndef ZEL_WINDOW_LABEL_H
#define ZEL_WINDOW_LABEL_H

#include "ZelAllocator.h"
#include "ZelSceneText.h"
#include "ZelTypes.h"
#include "ZelVector.h"

ZEL_VECTOR_DECLARE(ZelSceneTextLine)

// The shared image: 32-bit pixels, 4 bytes each in R, G, B, A order.
typedef struct ZelWindowLabelImage
{
    ZelInt32 references;  // changed atomically
    ZelUint32 width;
    ZelUint32 height;
    ZelUint8 *pixels;
    ZelAllocator *allocator;
} ZelWindowLabelImage;

typedef struct ZelWindowLabel
{
    ZelUint32 left;    // percentages of the back buffer
    ZelUint32 top;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint8 red;
    ZelUint8 green;
    ZelUint8 blue;
    ZelWindowLabelImage *image;  // null when there is none
    ZelInt32 imageAlignment;     // along the axis with room: 0 left or bottom, 1 centre, 2 right or top
    ZelInt32 textAlignment;      // kept, not used in drawing
    ZelUint8 alpha;              // of the background colour
    ZelInt32 enabled;
    ZelVector_ZelSceneTextLine textLines;
    ZelAllocator *allocator;
    void *resource;  // the renderer's resources for this label, or null
} ZelWindowLabel;

// A label of no size, black and transparent, without image.
ZelWindowLabel *ZelWindowLabelConstruct(ZelWindowLabel *label, ZelAllocator *allocator);
// A copy sharing the other's image; null (nothing kept) when memory for the
// text lines runs out.
ZelWindowLabel *ZelWindowLabelConstructCopy(ZelWindowLabel *label, const ZelWindowLabel *other);
void ZelWindowLabelDestruct(ZelWindowLabel *label);
// Copies width x height RGBA pixels as the label's image (null or a 0 size:
// none); false when memory runs out, the old image kept.
ZelBool ZelWindowLabelSetImage(ZelWindowLabel *label, const ZelUint8 *pixels, ZelUint32 width, ZelUint32 height);

#endif  // ZEL_WINDOW_LABEL_H
