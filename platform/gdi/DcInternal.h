// What the device-context sources of the layer share: the records behind
// HDC and HBITMAP, and the screen composer.
#pragma once

#include <cstdint>
#include <memory>

#include "gdi/Desktop.h"

namespace gdi {

struct Bitmap_
{
    int32_t width = 0;
    int32_t height = 0;
    // Not value-initialised: a capture overwrites every pixel, and zeroing a
    // screen-sized bitmap each pass would cost a whole extra write.
    std::unique_ptr<uint32_t[]> pixels;
    uint32_t* row(int32_t y) { return pixels.get() + size_t(y) * size_t(width); }
};

struct Dc_
{
    bool screen = false;
    HBITMAP selected = nullptr;
    COLORREF background = 0x00FFFFFF;
};

// A bitmap of the size, or null for a size the layer refuses.
HBITMAP NewBitmap(int32_t width, int32_t height);

// Composes the physical rectangle of the screen into `out`, whose rows are
// `pitch` words apart.
void ComposeScreen(win::RECT physical, uint32_t* out, size_t pitch);

// True (and one failure used up) when tests made GetDIBits fail.
bool ConsumeGetDIBitsFailure();

}  // namespace gdi
