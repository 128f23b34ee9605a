// The mouse cursor drawn into a captured picture, shared by the window and
// the desktop capturer.
//
// The cursor's bitmaps come from whatever program set the cursor, so they
// are read at their own width and height: a monochrome cursor's mask is
// twice its height (AND half above, XOR half below), a colour cursor has a
// mask and a colour bitmap of its size. Every pixel of the cursor rectangle
// (position less hotspot, the cursor's size) that falls inside the picture
// becomes (pixel AND mask) XOR colour, byte by byte. Runs on the capture
// thread; keeps no state.
#ifndef ZEL_CAPTURE_CURSOR_H
#define ZEL_CAPTURE_CURSOR_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// The cursor as GetCursorInfo reports it.
typedef struct ZelCaptureCursorInfo
{
    ZelBool showing;
    void *cursor;  // the cursor handle
    ZelInt32 x;    // screen position
    ZelInt32 y;
} ZelCaptureCursorInfo;

// The current cursor; false when it cannot be read.
ZelBool ZelCaptureCursorRead(ZelCaptureCursorInfo *info);

// Draws the cursor into a top-down 32-bit picture of width x height whose
// top-left pixel is at (left, top) on the screen. Failures to read the
// cursor's bitmaps are logged at WARNING under the category and leave the
// picture as it was. Scratch memory comes from the allocator.
void ZelCaptureCursorDraw(ZelUint8 *pixels, ZelInt32 width, ZelInt32 height, ZelInt32 left, ZelInt32 top,
                          const ZelCaptureCursorInfo *info, ZelInt32 category, ZelAllocator *allocator);

#endif  // ZEL_CAPTURE_CURSOR_H
