// What the device-context sources of the layer share: the records behind
// HDC and HBITMAP, and the screen composer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gdi/Desktop.h"

namespace gdi {

struct Bitmap_
{
    int32_t width = 0;
    int32_t height = 0;
    // Not value-initialised: a capture overwrites every pixel, and zeroing a
    // screen-sized bitmap each pass would cost a whole extra write.
    std::unique_ptr<uint32_t[]> pixels;
    // A copy of the whole screen into the bitmap, not made yet: the composed
    // screen's pixels (never changed once composed) stand for the bitmap's
    // until something draws into it, so a grab that is only read costs no
    // copy of its own.
    std::shared_ptr<const std::vector<uint32_t>> deferred;
    // A bottom-up DIB section keeps its rows in memory bottom row first, as
    // the caller of CreateDIBSection addresses them; rows are still numbered
    // from the top here.
    bool bottomUp = false;

    size_t rowOffset(int32_t y) const { return size_t(bottomUp ? height - 1 - y : y) * size_t(width); }
    // A row to draw into.
    uint32_t* row(int32_t y)
    {
        if (deferred)
        {
            if (!bottomUp)
                std::memcpy(pixels.get(), deferred->data(), size_t(width) * size_t(height) * sizeof(uint32_t));
            else
                for (int32_t r = 0; r < height; ++r)
                    std::memcpy(pixels.get() + rowOffset(r), deferred->data() + size_t(r) * size_t(width),
                                size_t(width) * sizeof(uint32_t));
            deferred.reset();
        }
        return pixels.get() + rowOffset(y);
    }
    // A row to read.
    const uint32_t* readRow(int32_t y) const
    {
        return deferred ? deferred->data() + size_t(y) * size_t(width) : pixels.get() + rowOffset(y);
    }
};

struct Dc_
{
    bool screen = false;
    HBITMAP selected = nullptr;
    COLORREF background = 0x00FFFFFF;
    int stretchMode = 1;  // BLACKONWHITE, as a new context has it
};

// A bitmap of the size, or null for a size the layer refuses.
HBITMAP NewBitmap(int32_t width, int32_t height);

// Composes the physical rectangle of the screen into `out`, whose rows are
// `pitch` words apart.
void ComposeScreen(win::RECT physical, uint32_t* out, size_t pitch);
// The composed rectangle itself (rows of its width), shared and never
// changed afterwards; null for an empty rectangle.
std::shared_ptr<const std::vector<uint32_t>> ComposeScreenShared(win::RECT physical);

// True (and one failure used up) when tests made GetDIBits fail.
bool ConsumeGetDIBitsFailure();

}  // namespace gdi
