// Device contexts, bitmaps, BitBlt and GetDIBits (see gdi/Desktop.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "DcInternal.h"

namespace gdi {

// The pixels are left uninitialised, so the creator must fill them before reading. Returns null
// for a bad size or failed allocation; the caller owns the result and frees it with DeleteObject.
HBITMAP NewBitmap(int32_t width, int32_t height)
{
    // The area has its own limit, checked in 64 bits, because two sides that each pass can still
    // multiply to more than an int holds.
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        int64_t(width) * height > kMaxBitmapPixels)
        return nullptr;
    auto* b = new (std::nothrow) Bitmap_;
    if (b == nullptr)
        return nullptr;
    b->pixels.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (!b->pixels)
    {
        delete b;
        return nullptr;
    }
    b->width = width;
    b->height = height;
    return b;
}

// Serves only the whole screen: null or the desktop window. The result must go back through
// ReleaseDC, since DeleteDC refuses screen DCs.
HDC GetDC(win::HWND window)
{
    if (window != nullptr && window != win::GetDesktopWindow())
        return nullptr;
    auto* dc = new Dc_;
    dc->screen = true;
    return dc;
}

int ReleaseDC(win::HWND, HDC dc)
{
    if (dc == nullptr || !dc->screen)
        return 0;
    delete dc;
    return 1;
}

// The argument is ignored, so null works too. The new DC starts as a memory DC and is freed with
// DeleteDC.
HDC CreateCompatibleDC(HDC dc)
{
    (void)dc;
    return new Dc_;
}

bool DeleteDC(HDC dc)
{
    if (dc == nullptr || dc->screen)
        return false;
    delete dc;
    return true;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    return dc == nullptr ? nullptr : NewBitmap(width, height);
}

bool DeleteObject(HBITMAP bitmap)
{
    delete bitmap;
    return bitmap != nullptr;
}

// Hands back the previous selection, which is null for the first bitmap, so null alone doesn't
// signal failure. Selecting null deselects.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    if (dc == nullptr || dc->screen)
        return nullptr;
    return std::exchange(dc->selected, bitmap);
}

COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    return dc == nullptr ? 0 : std::exchange(dc->background, colour);
}

// A buffer too small for the whole structure gets nothing and returns 0. Rows are reported as
// width * 4 bytes, with no pointer to the pixels.
int GetObjectA(HBITMAP bitmap, int size, void* out)
{
    if (bitmap == nullptr || out == nullptr || size < int(sizeof(BITMAP)))
        return 0;
    BITMAP b{0, bitmap->width, bitmap->height, bitmap->width * 4, 1, 32, nullptr};
    std::memcpy(out, &b, sizeof(b));
    return int(sizeof(b));
}

bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            uint32_t rop)
{
    if (destination == nullptr || destination->selected == nullptr || source == nullptr ||
        (rop & ~CAPTUREBLT) != SRCCOPY || width <= 0 || height <= 0)
        return false;
    Bitmap_& d = *destination->selected;
    // Clip to the destination bitmap, moving the source along.
    int left = std::max(x, 0), top = std::max(y, 0);
    int right = int(std::min<int64_t>(int64_t(x) + width, d.width));
    int bottom = int(std::min<int64_t>(int64_t(y) + height, d.height));
    if (left >= right || top >= bottom)
        return true;
    // With x = -3 and sourceX = 10, left is 0 and the copy starts at source column 13.
    const int sx = sourceX + (left - x), sy = sourceY + (top - y);
    // A screen copy that covers the whole bitmap only stores the shared composition in deferred,
    // and no pixels are copied here. Code that wants the raw pixels must call row() first, as
    // GetBufferedPaintBits does.
    if (source->screen && left == 0 && top == 0 && right == d.width && bottom == d.height)
    {
        d.deferred = ComposeScreenShared(win::RECT{sx, sy, sx + d.width, sy + d.height});
        return d.deferred != nullptr;
    }
    if (source->screen)
    {
        // Composes straight into the bitmap: the pointer starts at the clipped corner and the
        // stride is the full bitmap width.
        ComposeScreen(win::RECT{sx, sy, sx + (right - left), sy + (bottom - top)}, d.row(top) + left, size_t(d.width));
        return true;
    }
    if (source->selected == nullptr)
        return false;
    Bitmap_& s = *source->selected;
    for (int row = top; row < bottom; row++)
    {
        int srcY = sy + (row - top);
        // Rows and columns outside the source are skipped, leaving the destination pixels as they
        // were.
        if (srcY < 0 || srcY >= s.height)
            continue;
        for (int col = left; col < right; col++)
        {
            int srcX = sx + (col - left);
            if (srcX >= 0 && srcX < s.width)
                d.row(row)[col] = s.readRow(srcY)[srcX];
        }
    }
    return true;
}

// With null bits it only fills in the header and returns 1; otherwise it returns the number of
// rows copied, with 0 meaning failure.
int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits, BITMAPINFO* info, uint32_t)
{
    if (dc == nullptr || bitmap == nullptr || info == nullptr || ConsumeGetDIBitsFailure())
        return 0;
    BitmapInfoHeader& h = info->bmiHeader;
    if (bits == nullptr)
    {
        h.biWidth = bitmap->width;
        // The positive height describes a bottom-up image, so a caller passing this header back
        // unchanged receives the bottom row first.
        h.biHeight = bitmap->height;
        h.biPlanes = 1;
        h.biBitCount = 32;
        h.biCompression = BI_RGB;
        h.biSizeImage = uint32_t(bitmap->width) * uint32_t(bitmap->height) * 4;
        return 1;
    }
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != bitmap->width || h.biHeight == 0)
        return 0;
    const bool topDown = h.biHeight < 0;
    // Widening before the negation matters for the lowest 32-bit height, whose positive value
    // doesn't fit in 32 bits.
    const uint32_t rows = uint32_t(std::min<int64_t>(topDown ? -int64_t(h.biHeight) : h.biHeight, bitmap->height));
    if (start >= rows)
        return 0;
    // Subtracting is sound because start is below rows; start + lines could wrap for a huge line
    // count.
    lines = std::min(lines, rows - start);
    auto* out = static_cast<uint32_t*>(bits);
    const size_t w = size_t(bitmap->width);
    for (uint32_t i = 0; i < lines; i++)
    {
        uint32_t line = start + i;
        int32_t y = topDown ? int32_t(line) : bitmap->height - 1 - int32_t(line);
        std::memcpy(out + size_t(i) * w, bitmap->readRow(y), w * sizeof(uint32_t));
    }
    return int(lines);
}

}  // namespace gdi
