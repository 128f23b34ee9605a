// GDI regions and the brushes that paint them, over cairo: polygon regions
// with winding or alternate fill, comparison, filling with a solid or hatch
// brush, and framing. A region is what cairo rasterises of its polygons
// without antialiasing (the pixels whose centres lie inside), so a
// rectangle (l, t, r, b) holds the pixels l..r-1, t..b-1.
//
// Regions and brushes belong to their creator (DeleteObject); any thread may
// call any function.
#pragma once

#include <cstdint>

#include "gdi/Desktop.h"
#include "gdi/StockObject.h"

namespace gdi {

struct Region_;
struct Brush_;
using HRGN = Region_*;
using HBRUSH = Brush_*;

inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;

// counts[i] points of `points` make polygon i. Null for no polygon, a
// polygon of fewer than two points, or another fill mode.
HRGN CreatePolyPolygonRgn(const win::POINT* points, const int* counts, int polygons, int fillMode);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Whether both hold the same pixels (two empty regions are equal).
bool EqualRgn(HRGN a, HRGN b);
bool DeleteObject(HRGN region);
// The smallest rectangle holding the region's pixels; false for none.
bool GetRgnBox(HRGN region, win::RECT* box);

inline constexpr int HS_BDIAGONAL = 3;  // 45 degrees up from left to right
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH CreateHatchBrush(int style, COLORREF colour);
// True for a stock brush (gdi/StockObject.h), which stays.
bool DeleteObject(HBRUSH brush);

// Paints the region's pixels in the memory context's bitmap. A hatch brush
// draws its lines (anchored at the bitmap's origin) in its colour over the
// context's background colour.
bool FillRgn(HDC dc, HRGN region, HBRUSH brush);
// Paints the region's pixels that lie within width (height) pixels of a
// pixel outside it, horizontally (vertically): an outline inside its edge.
bool FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);

}  // namespace gdi
