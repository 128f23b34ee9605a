// ZelRect: integer rectangles of the renderers and the tile arrangement, and
// the two operations on them (intersection, aspect fitting).
//
// Plain values; no memory, no locking.
#ifndef ZEL_RECT_H
#define ZEL_RECT_H

#include "ZelTypes.h"

// x1 and y1 are exclusive: width = x1 - x0, height = y1 - y0.
typedef struct ZelRect
{
    ZelInt32 x0;
    ZelInt32 y0;
    ZelInt32 x1;
    ZelInt32 y1;
} ZelRect;

// Writes the intersection of a and b to out (which may be a or b). Disjoint
// rectangles give an empty rectangle at the larger corner, never a negative
// one.
void ZelRectIntersect(const ZelRect *a, const ZelRect *b, ZelRect *out);

// Adjusts rect in place to the aspect aspectWidth : aspectHeight, keeping it
// centred. With fitInside set one side shrinks so the aspect fits inside
// (letterbox); clear, one side grows to cover the rectangle (crop). Nothing
// changes when either aspect value is 0.
void ZelRectFitAspect(ZelRect *rect, ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelBool fitInside);

#endif  // ZEL_RECT_H
