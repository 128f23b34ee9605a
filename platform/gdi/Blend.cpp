// StretchBlt and AlphaBlend (see gdi/Blend.h).
#include "gdi/Blend.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "DcInternal.h"

namespace gdi {
namespace {

// The source rectangle's pixels, with whether each lies inside the source.
struct BlendSourcePixels {
    // Pixels and flags are both row-major, width * height long, so the same index reaches a pixel
    // and its flag.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> valid;
};

// Copies an sw x sh rectangle out of the source; both sizes must be positive. A rectangle hanging
// over the edge of a bitmap still succeeds, with the outside pixels flagged. It fails only for a
// memory DC that has no bitmap selected.
bool BlendReadSource(HDC source, int sx, int sy, int sw, int sh, BlendSourcePixels* out)
{
    out->width = sw;
    out->height = sh;
    out->pixels.assign(size_t(sw) * size_t(sh), 0);
    // Everything starts out valid and only the bitmap path below clears flags, so every pixel
    // composed from the screen counts, wherever the rectangle lies.
    out->valid.assign(out->pixels.size(), 1);
    if (source->screen)
    {
        ComposeScreen(win::RECT{sx, sy, sx + sw, sy + sh}, out->pixels.data(), size_t(sw));
        return true;
    }
    if (source->selected == nullptr)
        return false;
    const Bitmap_& s = *source->selected;
    for (int row = 0; row < sh; row++)
        for (int col = 0; col < sw; col++)
        {
            const int x = sx + col, y = sy + row;
            const size_t at = size_t(row) * size_t(sw) + size_t(col);
            if (x < 0 || y < 0 || x >= s.width || y >= s.height)
                out->valid[at] = 0;
            else
                out->pixels[at] = s.readRow(y)[x];
        }
    return true;
}

// The source pixel (or the average of the source box, for HALFTONE) that the
// destination pixel (col, row) of a width x height rectangle shows; false
// when none of it lies inside the source.
bool BlendSample(const BlendSourcePixels& s, int col, int row, int width, int height, bool halftone, uint32_t* pixel)
{
    // Rounds down to a source position: a source 2 wide shown 4 wide maps columns 0 to 3 to 0, 0,
    // 1, 1. With col below width the result stays below s.width. The product is taken in 64 bits
    // because two large sides overflow an int.
    const int64_t x0 = int64_t(col) * s.width / width, y0 = int64_t(row) * s.height / height;
    if (!halftone)
    {
        const size_t at = size_t(y0) * size_t(s.width) + size_t(x0);
        *pixel = s.pixels[at];
        return s.valid[at] != 0;
    }
    // The box ends where the next destination pixel's box starts. Shrinking 5 columns to 2
    // averages columns 0-1, then 2-4. When enlarging, both ends can round to the same column, and
    // the max keeps the box one pixel wide.
    const int64_t x1 = std::max(x0 + 1, (int64_t(col) + 1) * s.width / width);
    const int64_t y1 = std::max(y0 + 1, (int64_t(row) + 1) * s.height / height);
    uint64_t sum[4] = {0, 0, 0, 0};
    uint64_t count = 0;
    for (int64_t y = y0; y < y1; y++)
        for (int64_t x = x0; x < x1; x++)
        {
            const size_t at = size_t(y) * size_t(s.width) + size_t(x);
            // Outside pixels are left out of both the sum and the count, so they don't darken the
            // average at the source's edges.
            if (!s.valid[at])
                continue;
            for (int channel = 0; channel < 4; channel++)
                sum[channel] += (s.pixels[at] >> (8 * channel)) & 0xFF;
            count++;
        }
    if (count == 0)
        return false;
    uint32_t out = 0;
    // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
    for (int channel = 0; channel < 4; channel++)
        out |= uint32_t((sum[channel] + count / 2) / count) << (8 * channel);
    *pixel = out;
    return true;
}

// Shared loop of StretchBlt and AlphaBlend: clips to the destination bitmap, samples the source
// for each remaining pixel and lets put combine the two. A rectangle clipped away entirely counts
// as success.
template <class Put>
bool BlendScaled(HDC destination, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
            Put put)
{
    if (destination == nullptr || destination->selected == nullptr || source == nullptr || width <= 0 ||
        height <= 0 || sw <= 0 || sh <= 0)
        return false;
    Bitmap_& d = *destination->selected;
    const int left = std::max(x, 0), top = std::max(y, 0);
    // The sum is taken in 64 bits, since x + width can pass the int range before the clip brings
    // it back.
    const int right = int(std::min<int64_t>(int64_t(x) + width, d.width));
    const int bottom = int(std::min<int64_t>(int64_t(y) + height, d.height));
    if (left >= right || top >= bottom)
        return true;
    BlendSourcePixels pixels;
    // The source is copied in full before the first write, so source and destination may be the
    // same bitmap, even with overlapping rectangles.
    if (!BlendReadSource(source, sx, sy, sw, sh, &pixels))
        return false;
    const bool halftone = destination->stretchMode == HALFTONE;
    for (int row = top; row < bottom; row++)
        for (int col = left; col < right; col++)
        {
            uint32_t pixel = 0;
            // Offsets are measured from the unclipped corner, so clipping doesn't shift or rescale
            // the picture. Where the source has no pixel, the destination keeps its own.
            if (BlendSample(pixels, col - x, row - y, width, height, halftone, &pixel))
                put(d.row(row)[col], pixel);
        }
    return true;
}

uint32_t BlendChannel(uint32_t pixel, int channel) { return (pixel >> (8 * channel)) & 0xFF; }

}  // namespace

// Returns the mode it replaces, or 0 when the DC is null or the mode is out of range, in which
// case nothing changes.
int SetStretchBltMode(HDC dc, int mode)
{
    if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return std::exchange(dc->stretchMode, mode);
}

int GetStretchBltMode(HDC dc) { return dc == nullptr ? 0 : dc->stretchMode; }

bool StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, uint32_t rop)
{
    if ((rop & ~CAPTUREBLT) != SRCCOPY)
        return false;
    // Equal sizes need no sampling, so the stretch mode plays no part here. BitBlt makes its own
    // checks on the arguments.
    if (width == sourceWidth && height == sourceHeight)
        return BitBlt(destination, x, y, width, height, source, sourceX, sourceY, rop);
    return BlendScaled(destination, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight,
                  [](uint32_t& d, uint32_t s) { d = s; });
}

bool AlphaBlend(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend)
{
    if (blend.BlendOp != AC_SRC_OVER || (blend.AlphaFormat != 0 && blend.AlphaFormat != AC_SRC_ALPHA))
        return false;
    const uint32_t a = blend.SourceConstantAlpha;
    const bool perPixel = blend.AlphaFormat == AC_SRC_ALPHA;
    return BlendScaled(destination, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight,
                  [&](uint32_t& d, uint32_t s) {
                      // The destination's share, out of 255 * 255. With source alpha 128 and
                      // constant 255 it is 65025 - 32640 = 32385; a source channel of 100 over 200
                      // then gives (6502500 + 6477000 + 32512) / 65025 = 200.
                      const uint32_t keep = perPixel ? 255 * 255 - BlendChannel(s, 3) * a : (255 - a) * 255;
                      uint32_t out = 0;
                      for (int channel = 0; channel < 4; channel++)
                      {
                          // Both terms in 255 * 255 units, rounded once.
                          const uint32_t value = BlendChannel(s, channel) * a * 255 + BlendChannel(d, channel) * keep;
                          // A colour channel larger than its pixel's alpha can push the sum past
                          // 255; the cap stops it from spilling into the next channel.
                          out |= std::min<uint32_t>((value + 255 * 255 / 2) / (255 * 255), 255) << (8 * channel);
                      }
                      d = out;
                  });
}

}  // namespace gdi
