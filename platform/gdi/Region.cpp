// Regions and brushes over cairo (see gdi/Region.h).
//
// A region keeps its polygons; every operation rasterises them with cairo
// (A8, no antialiasing, the region's fill rule) over the box of their
// points, so comparison, filling and framing all see the same pixels.
#include "gdi/Region.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "DcInternal.h"
#include "gdi/Gdiplus.h"
#include "RegionInternal.h"
#include "StockInternal.h"

namespace gdi {

struct Region_
{
    std::vector<std::vector<win::POINT>> polygons;
    int fillMode = WINDING;
};

struct Brush_
{
    COLORREF colour = 0;
    int hatch = -1;  // -1 for a solid brush
    bool stock = false;
};

namespace {

// The region's pixels: a box and one byte per pixel of it (non-zero inside).
struct Mask
{
    win::RECT box{0, 0, 0, 0};
    std::vector<uint8_t> inside;
    bool at(long x, long y) const
    {
        return x >= box.left && x < box.right && y >= box.top && y < box.bottom &&
               inside[size_t(y - box.top) * size_t(box.right - box.left) + size_t(x - box.left)] != 0;
    }
};

Mask Rasterise(const Region_& r)
{
    Mask m;
    bool any = false;
    for (const auto& polygon : r.polygons)
        for (const win::POINT& p : polygon)
        {
            if (!any)
                m.box = win::RECT{p.x, p.y, p.x, p.y};
            any = true;
            m.box.left = std::min(m.box.left, p.x);
            m.box.top = std::min(m.box.top, p.y);
            m.box.right = std::max(m.box.right, p.x);
            m.box.bottom = std::max(m.box.bottom, p.y);
        }
    const long w = m.box.right - m.box.left, h = m.box.bottom - m.box.top;
    if (!any || w <= 0 || h <= 0 || int64_t(w) * h > kMaxBitmapPixels)
    {
        m.box = win::RECT{0, 0, 0, 0};
        return m;
    }
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h)), cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr.get(), r.fillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    for (const auto& polygon : r.polygons)
    {
        cairo_move_to(cr.get(), double(polygon[0].x - m.box.left), double(polygon[0].y - m.box.top));
        for (size_t i = 1; i < polygon.size(); i++)
            cairo_line_to(cr.get(), double(polygon[i].x - m.box.left), double(polygon[i].y - m.box.top));
        cairo_close_path(cr.get());
    }
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    cairo_fill(cr.get());
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    m.inside.resize(size_t(w) * size_t(h));
    for (long y = 0; y < h; y++)
        std::copy(data + size_t(y) * size_t(stride), data + size_t(y) * size_t(stride) + size_t(w),
                  m.inside.begin() + size_t(y) * size_t(w));
    return m;
}

uint32_t BrushPixel(const Brush_& brush, const Dc_& dc, long x, long y)
{
    // HS_BDIAGONAL: lines rising to the right every 8 pixels, anchored at
    // the bitmap origin.
    if (brush.hatch == HS_BDIAGONAL && ((x + y) & 7) != 7)
        return PixelOf(dc.background);
    return PixelOf(brush.colour);
}

template <typename Predicate>
bool Paint(HDC dc, HRGN region, HBRUSH brush, Predicate paints)
{
    if (dc == nullptr || dc->selected == nullptr || region == nullptr || brush == nullptr)
        return false;
    Mask m = Rasterise(*region);
    Bitmap_& b = *dc->selected;
    for (long y = std::max(0L, m.box.top); y < std::min(long(b.height), m.box.bottom); y++)
        for (long x = std::max(0L, m.box.left); x < std::min(long(b.width), m.box.right); x++)
            if (m.at(x, y) && paints(m, x, y))
                b.row(int32_t(y))[x] = BrushPixel(*brush, *dc, x, y);
    return true;
}

}  // namespace

HRGN CreatePolyPolygonRgn(const win::POINT* points, const int* counts, int polygons, int fillMode)
{
    if (points == nullptr || counts == nullptr || polygons <= 0 || (fillMode != WINDING && fillMode != ALTERNATE))
        return nullptr;
    auto region = std::make_unique<Region_>();
    region->fillMode = fillMode;
    for (int i = 0; i < polygons; i++)
    {
        if (counts[i] < 2)
            return nullptr;
        region->polygons.emplace_back(points, points + counts[i]);
        points += counts[i];
    }
    return region.release();
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    win::POINT corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    int count = 4;
    return CreatePolyPolygonRgn(corners, &count, 1, WINDING);
}

bool EqualRgn(HRGN a, HRGN b)
{
    if (a == nullptr || b == nullptr)
        return false;
    Mask ma = Rasterise(*a), mb = Rasterise(*b);
    win::RECT all{std::min(ma.box.left, mb.box.left), std::min(ma.box.top, mb.box.top),
                  std::max(ma.box.right, mb.box.right), std::max(ma.box.bottom, mb.box.bottom)};
    for (long y = all.top; y < all.bottom; y++)
        for (long x = all.left; x < all.right; x++)
            if (ma.at(x, y) != mb.at(x, y))
                return false;
    return true;
}

bool GetRgnBox(HRGN region, win::RECT* box)
{
    if (region == nullptr || box == nullptr)
        return false;
    Mask m = Rasterise(*region);
    bool any = false;
    win::RECT out{0, 0, 0, 0};
    for (long y = m.box.top; y < m.box.bottom; y++)
        for (long x = m.box.left; x < m.box.right; x++)
            if (m.at(x, y))
            {
                out = any ? win::RECT{std::min(out.left, x), std::min(out.top, y), std::max(out.right, x + 1),
                                      std::max(out.bottom, y + 1)}
                          : win::RECT{x, y, x + 1, y + 1};
                any = true;
            }
    *box = out;
    return any;
}

cairo_region_t* RegionPixels(HRGN region)
{
    cairo_region_t* out = cairo_region_create();
    if (region == nullptr)
        return out;
    const Mask m = Rasterise(*region);
    // One rectangle per run of inside pixels in a row; cairo merges them.
    for (long y = m.box.top; y < m.box.bottom; y++)
        for (long x = m.box.left; x < m.box.right;)
        {
            if (!m.at(x, y))
            {
                x++;
                continue;
            }
            long end = x;
            while (end < m.box.right && m.at(end, y))
                end++;
            const cairo_rectangle_int_t run{int(x), int(y), int(end - x), 1};
            cairo_region_union_rectangle(out, &run);
            x = end;
        }
    return out;
}

bool DeleteObject(HRGN region)
{
    delete region;
    return region != nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) { return new Brush_{colour, -1, false}; }

HBRUSH CreateHatchBrush(int style, COLORREF colour)
{
    return style == HS_BDIAGONAL ? new Brush_{colour, style, false} : nullptr;
}

Brush_* StockBlackBrush()
{
    static Brush_ black{0, -1, true};
    return &black;
}

bool DeleteObject(HBRUSH brush)
{
    if (brush == nullptr || brush->stock)
        return brush != nullptr;
    delete brush;
    return true;
}

bool FillRgn(HDC dc, HRGN region, HBRUSH brush)
{
    return Paint(dc, region, brush, [](const Mask&, long, long) { return true; });
}

bool FillRect(HDC dc, const win::RECT* rect, HBRUSH brush)
{
    if (dc == nullptr || rect == nullptr || brush == nullptr || dc->selected == nullptr)
        return false;
    // A rectangle's region covers every pixel of its box, so the rows are
    // filled straight, clipped to the bitmap, with no mask to rasterise and
    // test pixel by pixel: a page's compose fills its whole surface this way
    // on every paint.
    Bitmap_& b = *dc->selected;
    const long left = std::max(0L, long(rect->left)), right = std::min(long(b.width), long(rect->right));
    const long top = std::max(0L, long(rect->top)), bottom = std::min(long(b.height), long(rect->bottom));
    for (long y = top; y < bottom && left < right; y++)
    {
        uint32_t* row = b.row(int32_t(y));
        if (brush->hatch < 0)
            std::fill(row + left, row + right, PixelOf(brush->colour));
        else
            for (long x = left; x < right; x++)
                row[x] = BrushPixel(*brush, *dc, x, y);
    }
    return true;
}

bool FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    return Paint(dc, region, brush, [=](const Mask& m, long x, long y) {
        for (long d = 1; d <= width; d++)
            if (!m.at(x - d, y) || !m.at(x + d, y))
                return true;
        for (long d = 1; d <= height; d++)
            if (!m.at(x, y - d) || !m.at(x, y + d))
                return true;
        return false;
    });
}

}  // namespace gdi
