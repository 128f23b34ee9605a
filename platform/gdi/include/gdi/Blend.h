// Stretched and blended copies between device contexts (gdi/Desktop.h):
// StretchBlt with the context's stretching mode, and AlphaBlend with a
// constant alpha or the source's premultiplied per-pixel alpha.
#pragma once

#include <cstdint>

#include "gdi/BufferedPaint.h"
#include "gdi/Desktop.h"

namespace gdi {

inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// The previous mode; 0 for no context or a mode outside 1..4.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

// Copies the source rectangle (from the screen or a memory context) onto
// the destination rectangle of a memory context's bitmap, scaled. A
// rectangle of the same size copies pixel for pixel as BitBlt does. Scaling
// takes, for HALFTONE, the average of the source pixels each destination
// pixel covers, and otherwise the nearest source pixel. Source pixels
// outside a memory source leave the destination as it was. Only SRCCOPY;
// false for an empty or mirrored rectangle or a destination without a
// bitmap.
bool StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, uint32_t rop);

// Blends the source rectangle over the destination rectangle, scaled as
// StretchBlt scales with the destination's mode. Per channel (c) and alpha,
// with a the blend's SourceConstantAlpha:
//   AlphaFormat 0:            d = (s * a + d * (255 - a)) / 255
//   AlphaFormat AC_SRC_ALPHA: d = s * a / 255 + d * (255 - sA * a / 255) / 255
// (the source premultiplied), rounded to nearest. False for a BlendOp other
// than AC_SRC_OVER, another AlphaFormat, or what StretchBlt refuses.
bool AlphaBlend(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend);

}  // namespace gdi
