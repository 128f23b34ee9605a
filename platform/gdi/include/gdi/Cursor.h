// Cursor images: a monochrome cursor (one mask bitmap twice the cursor's
// height, its upper half the AND mask and its lower half the XOR mask) or a
// colour cursor (an AND mask and a colour bitmap of the cursor's size), of
// any size, with a hotspot. The cursor that win::SetCursor makes current is
// what win::GetCursorInfo reports; GetIconInfo hands out copies of its
// bitmaps that the caller deletes. Any thread may call any function.
#pragma once

#include <cstdint>

#include "gdi/Desktop.h"

namespace gdi {

struct ICONINFO
{
    bool fIcon;
    uint32_t xHotspot;
    uint32_t yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;  // null for a monochrome cursor
};

// False for a handle that is not a cursor of this layer (a system cursor of
// win::LoadCursorA, say).
bool GetIconInfo(win::HCURSOR cursor, ICONINFO* info);

// A cursor from its bitmaps (pixels 0x00000000 or 0x00FFFFFF in a mask); a
// colour cursor gives `colour`. Null when a bitmap is empty, a monochrome
// mask has an odd height or the colour bitmap's size differs from the mask.
win::HCURSOR CreateCursorForTesting(int hotspotX, int hotspotY, const Bitmap& mask, const Bitmap* colour);
bool DestroyCursorForTesting(win::HCURSOR cursor);

}  // namespace gdi
