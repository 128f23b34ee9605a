// GDI+ over cairo (see gdi/Gdiplus.h).
#include "gdi/Gdiplus.h"

#include "FileInternal.h"
#include "gdi/FrameImage.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

#include "DcInternal.h"
#include "RegionInternal.h"
#include "win/Text.h"

namespace Gdiplus {

namespace {

using RegionPtr = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The format never changes how pixels are stored here: each bitmap keeps 32-bit values with
// straight alpha in the top byte. The format only decides whether that alpha may be other than
// 255, so a format added to this list must also be placed in or out of FormatHasAlpha.
bool KnownFormat(PixelFormat format)
{
    return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB ||
           format == PixelFormat32bppPARGB;
}

// For a format this answers false to, the code keeps a rule: the top byte of each pixel stays
// 0xFF. The constructors, SetPixel and, through Target::opaque, the drawing methods OR it in.
bool FormatHasAlpha(PixelFormat format) { return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB; }

// cairo's ARGB32 surfaces hold colour already multiplied by alpha. Adding 127 before the division
// rounds to nearest: for 0x80FF0000 the red is (255 * 128 + 127) / 255 = 128, giving 0x80800000.
uint32_t Premultiply(uint32_t p)
{
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    // The colour under zero alpha is lost here and cannot be had back, which is why DrawWithCairo
    // writes back only the pixels that cairo changed.
    if (a == 0)
        return 0;
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | mul((p >> 16) & 0xFF) << 16 | mul((p >> 8) & 0xFF) << 8 | mul(p & 0xFF);
}

// The inverse of Premultiply, but only roughly at low alpha: a colour of 100 under alpha 1 is
// premultiplied to 0 and comes back as 0, not 100.
uint32_t Unpremultiply(uint32_t p)
{
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    // Besides being the right answer for an empty pixel, this keeps the division below from
    // dividing by zero.
    if (a == 0)
        return 0;
    // Half of the alpha is added to round to nearest. The cap matters when a colour exceeds its
    // alpha: 130 under alpha 128 would give 259 and spill into the next channel.
    auto div = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a << 24 | div((p >> 16) & 0xFF) << 16 | div((p >> 8) & 0xFF) << 8 | div(p & 0xFF);
}

// Source over destination, both straight alpha. Over a fully transparent
// destination the source comes through unchanged, colour included.
uint32_t Over(uint32_t s, uint32_t d)
{
    // Straight-alpha blending in integers. For 0x80FF0000 over 0xFF0000FF the weights are 128 *
    // 255 = 32640 and 255 * 127 = 32385, total 65025; red comes to 128, blue to 127 and alpha to
    // 255, so the result is 0xFF80007F.
    const uint32_t sa = s >> 24, da = d >> 24;
    if (sa == 255 || da == 0)
        return s;
    if (sa == 0)
        return d;
    // The weights are alphas scaled by 255, so the total is the resulting alpha times 255. It
    // cannot be zero here, since a source with zero alpha has already returned. Over an opaque
    // destination it is 65025 for whatever source, so the result stays opaque.
    const uint32_t weightS = sa * 255, weightD = da * (255 - sa), total = weightS + weightD;
    auto mix = [&](int shift) {
        return (((s >> shift) & 0xFF) * weightS + ((d >> shift) & 0xFF) * weightD + total / 2) / total;
    };
    const uint32_t a = (total + 127) / 255;
    return a << 24 | mix(16) << 16 | mix(8) << 8 | mix(0);
}

// The premultiplied cairo surface of a whole gdi::Bitmap.
SurfacePtr PremultipliedCopy(const gdi::Bitmap& source, int x, int y, int width, int height)
{
    // Copies only the given rectangle, which the caller must already have checked to lie inside
    // the source: nothing is cut to size here. The new surface is independent of the source's
    // pixels.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    // On failure cairo hands back a surface in an error state rather than null, and it is returned
    // as it is. Callers must test its status before they use it.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return surface;
    // cairo asks for a flush before its pixels are touched directly and a mark_dirty afterwards;
    // without the second it may go on using what it had cached.
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < height; row++)
    {
        // The stride is in bytes, so it is added to the byte pointer before the cast. The source
        // rows, by contrast, are packed with no padding and step by the source's width in pixels.
        auto* out = reinterpret_cast<uint32_t*>(data + size_t(row) * size_t(stride));
        const uint32_t* in = &source.pixels[size_t(y + row) * size_t(source.width) + size_t(x)];
        for (int col = 0; col < width; col++)
            out[col] = Premultiply(in[col]);
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Device coordinates are kept well inside int: a translation or position
// beyond any bitmap side only has to stay outside the bitmap.
constexpr int64_t kCoordLimit = int64_t{1} << 28;

// Turns a translation into whole pixels for the paths that copy or fill without cairo. Halves go
// away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int RoundTranslation(REAL d)
{
    // A NaN would pass through the clamp unchanged, and lround has no defined result for it.
    if (std::isnan(d))
        return 0;
    // The clamp comes before the rounding, so an infinite or huge translation ends at the limit
    // instead of overflowing the integer conversion.
    return int(std::lround(std::clamp<double>(d, -double(kCoordLimit), double(kCoordLimit))));
}

// Callers add up the position in 64 bits and narrow it here. With both ends within 2^28, the
// difference of two placed positions still fits an int.
int Place(int64_t position) { return int(std::clamp<int64_t>(position, -kCoordLimit, kCoordLimit)); }

}  // namespace

// What a Graphics draws into: a bitmap's pixels, or those of the bitmap
// selected into a memory context.
struct Graphics::Target
{
    // At most one of the two pointers is set, and neither is owned: the bitmap has to outlive the
    // Graphics. Both stay null when the Graphics constructor refuses its argument, and the drawing
    // methods test for that first.
    Bitmap* bitmap = nullptr;
    gdi::Bitmap_* dcBitmap = nullptr;

    // Gives 0 when there is no target, so size questions can be asked of a failed Graphics, unlike
    // row().
    int width() const { return bitmap ? bitmap->Pixels().width : dcBitmap ? dcBitmap->width : 0; }
    int height() const { return bitmap ? bitmap->Pixels().height : dcBitmap ? dcBitmap->height : 0; }
    // Only a Bitmap in a format without alpha counts as opaque. For a device context's bitmap no
    // alpha is forced, so blended or copied alpha is stored there as it comes.
    bool opaque() const { return bitmap && !bitmap->HasAlpha(); }
    // Needs a target and a row inside its height; neither is checked. For a device context the
    // bitmap itself decides where a row lies, so callers must not assume that rows follow each
    // other in memory.
    uint32_t* row(int y) { return bitmap ? &bitmap->Pixels().pixels[size_t(y) * size_t(width())] : dcBitmap->row(y); }
};

// A set of device pixels.
struct Graphics::ClipRegion
{
    // Starts as the empty set, which lets nothing be drawn. That differs from a null clip pointer
    // in the state, which means no clipping at all.
    RegionPtr region{cairo_region_create(), cairo_region_destroy};
};

// ---- Bitmap ----

Bitmap::Bitmap(INT width, INT height, PixelFormat format) : format_(format)
{
    // An unknown format and a size that Create refuses end the same way: a bitmap with a failed
    // status and no pixels, which the drawing methods then turn away.
    auto made = KnownFormat(format) ? gdi::Bitmap::Create(width, height) : std::nullopt;
    if (!made)
    {
        status_ = InvalidParameter;
        return;
    }
    pixels_ = std::move(*made);
    // A new bitmap without alpha is opaque black, as GDI+ makes it.
    if (!FormatHasAlpha(format))
        std::fill(pixels_.pixels.begin(), pixels_.pixels.end(), 0xFF000000u);
}

// Takes over ready-made pixels. The buffer must hold exactly width times height values, because
// the row arithmetic elsewhere relies on that and does not check it again.
Bitmap::Bitmap(gdi::Bitmap pixels, PixelFormat format) : pixels_(std::move(pixels)), format_(format)
{
    if (!KnownFormat(format) || pixels_.width <= 0 || pixels_.height <= 0 ||
        pixels_.pixels.size() != size_t(pixels_.width) * size_t(pixels_.height))
    {
        status_ = InvalidParameter;
        pixels_ = gdi::Bitmap{};
        return;
    }
    // The incoming alpha may be anything, so it is raised to 255 while the colour is left as it
    // was; it is not blended against a background.
    if (!FormatHasAlpha(format))
        for (uint32_t& p : pixels_.pixels)
            p |= 0xFF000000u;
}

// The caller owns the result. Null comes back only for a null path; a file that is missing or
// cannot be decoded gives an object whose status tells why, so a non-null pointer alone does not
// mean success.
Bitmap* Bitmap::FromFile(const char16_t* path)
{
    if (path == nullptr)
        return nullptr;
    // A directory or device is not read: it fails as a missing file.
    const std::optional<std::string> bytes = gdi::internal::ReadRegularFile(win::Utf16ToUtf8(path));
    if (!bytes)
    {
        // Built from an empty picture, the constructor has already marked this one as
        // InvalidParameter; the status is then replaced by the more exact reason.
        auto* failed = new Bitmap(gdi::Bitmap{});
        failed->status_ = FileNotFound;
        return failed;
    }
    gdi::DecodedFrames decoded = gdi::DecodeFrames(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (decoded.frames.empty())
    {
        auto* failed = new Bitmap(gdi::Bitmap{});
        failed->status_ = UnknownImageFormat;
        return failed;
    }
    // A single frame is handed over rather than copied: the picture may be
    // as large as the layer allows.
    auto* loaded = decoded.frames.size() > 1 ? new Bitmap(decoded.frames.front())
                                             : new Bitmap(std::move(decoded.frames.front()));
    // The list is moved only after its first frame has been copied out above. Handing over a
    // single frame emptied that frame but not the list, so the size still tells the two cases
    // apart. The shared frames are const: drawing on the bitmap alters its own pixels only.
    if (decoded.frames.size() > 1)
        loaded->frames_ = std::make_shared<const std::vector<gdi::Bitmap>>(std::move(decoded.frames));
    return loaded;
}

// Makes a stored frame the current picture by copying it into the bitmap's pixels, which later
// drawing then changes.
Status Bitmap::SelectActiveFrame(UINT index)
{
    if (index >= GetFrameCount())
        return InvalidParameter;
    // Choosing the frame that is already active copies nothing, so whatever was drawn on it stays.
    // Choosing another frame overwrites the pixels, and coming back later brings the frame as it
    // was decoded.
    if (frames_ != nullptr && index != activeFrame_)
        pixels_ = (*frames_)[index];
    activeFrame_ = index;
    return Ok;
}

bool Bitmap::HasAlpha() const { return FormatHasAlpha(format_); }

// The value is given with straight alpha, as stored, including the colour of a fully transparent
// pixel.
Status Bitmap::GetPixel(INT x, INT y, Color* color) const
{
    if (color == nullptr || x < 0 || y < 0 || x >= pixels_.width || y >= pixels_.height)
        return InvalidParameter;
    *color = Color(pixels_.at(x, y));
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color)
{
    if (x < 0 || y < 0 || x >= pixels_.width || y >= pixels_.height)
        return InvalidParameter;
    // In a format without alpha the given alpha is dropped rather than blended: setting 0x00FF0000
    // stores 0xFFFF0000.
    pixels_.at(x, y) = HasAlpha() ? color.GetValue() : color.GetValue() | 0xFF000000u;
    return Ok;
}

Bitmap* Bitmap::Clone(const Rect& area, PixelFormat format) const
{
    // The ends are added in 64 bits, so an X near the largest int plus a width cannot wrap round
    // and pass the test. An area that reaches outside the bitmap is refused, not trimmed.
    if (status_ != Ok || !KnownFormat(format) || area.Width <= 0 || area.Height <= 0 || area.X < 0 || area.Y < 0 ||
        int64_t(area.X) + area.Width > pixels_.width || int64_t(area.Y) + area.Height > pixels_.height)
        return nullptr;
    // The rows are copied straight in: clearing the copy first would be a
    // second pass over every pixel.
    gdi::Bitmap copy;
    // Size and buffer are filled in by hand here, so they must agree, or the constructor at the
    // end would reject the copy.
    copy.width = area.Width;
    copy.height = area.Height;
    if (area.X == 0 && area.Y == 0 && area.Width == pixels_.width && area.Height == pixels_.height)
    {
        copy.pixels = pixels_.pixels;
    }
    else
    {
        // Reserving without resizing gets the memory in one step and leaves it unwritten; each row
        // is then appended in order.
        copy.pixels.reserve(size_t(area.Width) * size_t(area.Height));
        for (int y = 0; y < area.Height; y++)
        {
            const uint32_t* row = &pixels_.pixels[size_t(area.Y + y) * size_t(pixels_.width) + size_t(area.X)];
            copy.pixels.insert(copy.pixels.end(), row, row + area.Width);
        }
    }
    // The constructor makes the pixels opaque if the requested format has no alpha. Only the
    // current picture is cloned, not the other frames of an animation, and the caller owns the
    // result.
    return new (std::nothrow) Bitmap(std::move(copy), format);
}

Status Bitmap::Save(const char16_t* path, const std::string& clsid, const gdi::EncoderParameters* parameters) const
{
    if (path == nullptr || status_ != Ok)
        return InvalidParameter;
    // Encoding happens before the file is opened, so a picture that cannot be encoded leaves an
    // existing file at that path untouched.
    auto encoded = gdi::EncodeImage(pixels_, clsid, parameters);
    if (!encoded)
        return UnknownImageFormat;
    std::ofstream out(win::Utf16ToUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return Win32Error;
    out.write(encoded->data(), std::streamsize(encoded->size()));
    // Data may still sit in the stream's buffer after write. Closing first makes a late failure,
    // such as a full disk, show in the state tested next.
    out.close();
    return out ? Ok : Win32Error;
}

// ---- CachedBitmap ----

CachedBitmap::CachedBitmap(const Bitmap* bitmap, Graphics* graphics)
{
    if (bitmap == nullptr || graphics == nullptr || bitmap->GetLastStatus() != Ok)
    {
        status_ = InvalidParameter;
        return;
    }
    // The cached picture is taken at this moment; later drawing on the bitmap does not reach it.
    pixels_ = bitmap->Pixels();
}

CachedBitmap::CachedBitmap(Bitmap&& bitmap, Graphics* graphics)
{
    // The test comes before anything is taken, so a refused bitmap keeps its pixels.
    if (graphics == nullptr || bitmap.GetLastStatus() != Ok)
    {
        status_ = InvalidParameter;
        return;
    }
    // Hands the pixels over without copying them. The exchange leaves an empty picture of no size
    // behind, where a plain move could leave a width and height with no pixels to match.
    pixels_ = std::exchange(bitmap.Pixels(), gdi::Bitmap{});
}

CachedBitmap::CachedBitmap(std::shared_ptr<const Bitmap> bitmap, Graphics* graphics)
{
    if (bitmap == nullptr || graphics == nullptr || bitmap->GetLastStatus() != Ok)
    {
        status_ = InvalidParameter;
        return;
    }
    // Keeps a share of the bitmap instead of its pixels, so the bitmap lives at least as long as
    // this object and nothing is copied.
    shared_ = std::move(bitmap);
}

// ---- Graphics ----

Graphics::Graphics(Bitmap* bitmap) : target_(std::make_unique<Target>())
{
    // A refused bitmap leaves the target without a pointer, so drawing calls made in spite of the
    // failed status return WrongState instead of reaching for pixels.
    if (bitmap == nullptr || bitmap->GetLastStatus() != Ok)
    {
        status_ = InvalidParameter;
        return;
    }
    target_->bitmap = bitmap;
}

Graphics::Graphics(gdi::HDC dc) : target_(std::make_unique<Target>())
{
    if (dc == nullptr || dc->selected == nullptr)
    {
        status_ = WrongState;
        return;
    }
    // The bitmap selected at this moment is kept, not the device context. Selecting another one
    // later does not redirect this Graphics.
    target_->dcBitmap = dc->selected;
}

// Defined here because destroying the unique_ptr needs the complete Target type, which exists only
// in this source file.
Graphics::~Graphics() = default;

// Joins a region in device pixels with the current clip. A clip that is already set is never
// altered in place, since states saved by BeginContainer may share it; the result goes into a new
// object that then replaces the pointer.
Status Graphics::CombineClip(std::shared_ptr<ClipRegion> region, CombineMode mode)
{
    if (mode == CombineModeReplace)
    {
        state_.clip = std::move(region);
        return Set(Ok);
    }
    // Combining starts from the current set; no clip is the whole bitmap.
    auto combined = std::make_shared<ClipRegion>();
    if (state_.clip)
        cairo_region_union(combined->region.get(), state_.clip->region.get());
    else
    {
        // With no clip set, the current set is the whole target. Excluding a 10 by 10 corner from
        // an unclipped 100 by 100 bitmap therefore leaves the rest of the bitmap, not nothing.
        const cairo_rectangle_int_t all{0, 0, target_->width(), target_->height()};
        cairo_region_union_rectangle(combined->region.get(), &all);
    }
    switch (mode)
    {
    case CombineModeIntersect: cairo_region_intersect(combined->region.get(), region->region.get()); break;
    case CombineModeUnion: cairo_region_union(combined->region.get(), region->region.get()); break;
    case CombineModeXor: cairo_region_xor(combined->region.get(), region->region.get()); break;
    // The order counts here: the new region is taken away from the current clip, not the other way
    // round.
    case CombineModeExclude: cairo_region_subtract(combined->region.get(), region->region.get()); break;
    // The combined region is dropped on this path, so a mode that is not handled leaves the clip
    // as it was.
    default: return Set(InvalidParameter);
    }
    state_.clip = std::move(combined);
    return Set(Ok);
}

Status Graphics::SetClip(const Rect& rect, CombineMode mode)
{
    // The combining modes need the target's size when no clip is set, so a Graphics without a
    // target is refused before any work.
    if (!target_->bitmap && !target_->dcBitmap)
        return Set(WrongState);
    // The code below applies only the translation, so a transform with scale or rotation has to go
    // the other way.
    if (state_.Linear())
        return SetScaledClip(rect, mode);
    auto region = std::make_shared<ClipRegion>();
    // A rectangle without area still makes a region, an empty one. With CombineModeReplace this
    // shuts off all drawing; it does not remove the clip.
    if (rect.Width > 0 && rect.Height > 0)
    {
        const int64_t x = int64_t(rect.X) + RoundTranslation(state_.dx);
        const int64_t y = int64_t(rect.Y) + RoundTranslation(state_.dy);
        // The width is the distance between the two placed ends, not the width asked for. A
        // rectangle from -300000000 to 100 is cut on its left to -268435456 but still ends at 100.
        const cairo_rectangle_int_t r{Place(x), Place(y), Place(x + rect.Width) - Place(x),
                                      Place(y + rect.Height) - Place(y)};
        cairo_region_union_rectangle(region->region.get(), &r);
    }
    return CombineClip(std::move(region), mode);
}

// A clip rectangle under a scale: its mapped corners, rounded to whole
// pixels. A turned rectangle is not a set of whole rows and is refused.
Status Graphics::SetScaledClip(const Rect& rect, CombineMode mode)
{
    // Either of these factors mixes x into y or y into x, so the edges would no longer follow
    // pixel rows and columns.
    if (state_.m12 != 0 || state_.m21 != 0)
        return Set(NotImplemented);
    auto region = std::make_shared<ClipRegion>();
    // NaN gives 0, and the value is clamped while still a double because llround of something out
    // of range is undefined.
    const auto device = [](double v) {
        return std::isnan(v) ? 0 : Place(std::llround(std::clamp(v, -double(kCoordLimit), double(kCoordLimit))));
    };
    // Both edges are rounded, rather than one edge and the width, so that rectangles which touch
    // before scaling still touch after it. With a scale of 1.5, X = 1 and Width = 2 the edges 1.5
    // and 4.5 become 2 and 5.
    const int x0 = device(double(rect.X) * state_.m11 + state_.dx);
    const int x1 = device((double(rect.X) + rect.Width) * state_.m11 + state_.dx);
    const int y0 = device(double(rect.Y) * state_.m22 + state_.dy);
    const int y1 = device((double(rect.Y) + rect.Height) * state_.m22 + state_.dy);
    // A rectangle scaled down until its edges round to the same pixel gives an empty clip.
    if (rect.Width > 0 && rect.Height > 0 && x0 != x1 && y0 != y1)
    {
        // A negative scale swaps the edges: with m11 = -1 a rectangle from 10 to 15 maps to -10
        // and -15. Taking the minimum and the absolute difference gives x = -15 and width 5.
        const cairo_rectangle_int_t r{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
        cairo_region_union_rectangle(region->region.get(), &r);
    }
    return CombineClip(std::move(region), mode);
}

Status Graphics::SetClip(gdi::HRGN hrgn, CombineMode mode)
{
    if (hrgn == nullptr)
        return Set(InvalidParameter);
    auto region = std::make_shared<ClipRegion>();
    // The clip becomes the owner of the cairo region returned here. Its pixels are used as device
    // pixels, so the transform does not move them, unlike the rectangle form of SetClip.
    region->region.reset(gdi::RegionPixels(hrgn));
    return CombineClip(std::move(region), mode);
}

Status Graphics::ResetClip()
{
    // Dropping the pointer means no clipping. States saved in containers keep their own share of
    // the old clip, so EndContainer can bring it back.
    state_.clip.reset();
    return Set(Ok);
}

// Answers in world coordinates, taking the clip's device box back through the transform. Being
// const, it returns its status without recording it.
Status Graphics::GetClipBounds(Rect* rect) const
{
    if (rect == nullptr)
        return InvalidParameter;
    // The whole target stands in when no clip is set.
    cairo_rectangle_int_t box{0, 0, target_->width(), target_->height()};
    if (state_.clip)
        cairo_region_get_extents(state_.clip->region.get(), &box);
    if (state_.Linear())
    {
        // The device box taken back through the inverse, enclosed.
        Matrix inverse(state_.m11, state_.m12, state_.m21, state_.m22, state_.dx, state_.dy);
        // A transform that flattens the plane has no inverse, so no world box can be given; the
        // caller's rectangle is left unwritten.
        if (inverse.Invert() != Ok)
            return InvalidParameter;
        PointF corners[4] = {{REAL(box.x), REAL(box.y)},
                             {REAL(box.x + box.width), REAL(box.y)},
                             {REAL(box.x), REAL(box.y + box.height)},
                             {REAL(box.x + box.width), REAL(box.y + box.height)}};
        inverse.TransformPoints(corners, 4);
        // A turned box has its extreme values at any of its corners, so all of them take part in
        // finding the enclosing box.
        double x0 = corners[0].X, y0 = corners[0].Y, x1 = x0, y1 = y0;
        for (const PointF& p : corners)
        {
            x0 = std::min<double>(x0, p.X);
            y0 = std::min<double>(y0, p.Y);
            x1 = std::max<double>(x1, p.X);
            y1 = std::max<double>(y1, p.Y);
        }
        // Lower edges are floored and upper ones raised, so the box may grow but does not cut
        // anything off: under a scale of 2, a device box from 0 to 101 gives 0 to 50.5 and is
        // reported as 0 to 51.
        const auto whole = [](double v) { return int(std::clamp(v, -double(kCoordLimit), double(kCoordLimit))); };
        *rect = Rect(whole(std::floor(x0)), whole(std::floor(y0)), whole(std::ceil(x1)) - whole(std::floor(x0)),
                     whole(std::ceil(y1)) - whole(std::floor(y0)));
        return Ok;
    }
    *rect = Rect(box.x - RoundTranslation(state_.dx), box.y - RoundTranslation(state_.dy), box.width, box.height);
    return Ok;
}

// Without a clip the answer is false, whatever the size of the target.
bool Graphics::IsClipEmpty() const { return state_.clip && cairo_region_is_empty(state_.clip->region.get()); }

// Saves the whole drawing state, with transform, clip and modes, under a fresh number. The state
// itself goes on unchanged from here.
GraphicsContainer Graphics::BeginContainer()
{
    const GraphicsContainer id = nextContainer_++;
    containers_.emplace_back(id, state_);
    return id;
}

Status Graphics::EndContainer(GraphicsContainer id)
{
    // The search runs from the innermost container outwards. Ending an outer one also drops those
    // opened inside it: with 1, 2 and 3 open, ending 2 restores its state and leaves only 1.
    for (size_t i = containers_.size(); i-- > 0;)
        if (containers_[i].first == id)
        {
            // The state is copied out before the list shrinks, since shrinking destroys the entry
            // it comes from. An entry is gone once used, so the same number cannot be ended twice.
            state_ = containers_[i].second;
            containers_.resize(i);
            return Set(Ok);
        }
    // An unknown or already ended number changes neither the state nor the list.
    return Set(InvalidParameter);
}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    // Only shapes, text and scaled images drawn through DrawWithCairo heed this; whole-pixel
    // copies and plain fills have no edges to smooth.
    state_.smoothing = mode;
    return Set(Ok);
}

Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode)
{
    // Read through StrokeShift alone, so it moves outlines and lines but not fills or images.
    state_.pixelOffset = mode;
    return Set(Ok);
}

Status Graphics::SetInterpolationMode(InterpolationMode mode)
{
    // Takes effect only when DrawImage has to resample; a copy at the same size without scaling
    // does not look at it.
    state_.interpolation = mode;
    return Set(Ok);
}

Status Graphics::SetCompositingMode(CompositingMode mode)
{
    // With CompositingModeSourceCopy the source replaces the destination, transparency included,
    // instead of being blended over it.
    state_.compositing = mode;
    return Set(Ok);
}

// The device area (x, y, width, height) cut to the bitmap and the clip, as
// a region; `each` then runs for every rectangle of it.
template <typename Each>
static void ForEachClippedRect(const cairo_region_t* clip, int targetWidth, int targetHeight, int x, int y, int width,
                               int height, Each&& each)
{
    // The rectangles handed on lie inside the target, so the callbacks can index rows without
    // further tests. They also do not overlap, which blending needs: a pixel visited twice would
    // be blended twice.
    const int left = std::max(x, 0), top = std::max(y, 0);
    // The right and bottom ends are added in 64 bits, because a position near the placement limit
    // plus a large width could pass the range of int.
    const int right = int(std::min<int64_t>(int64_t(x) + width, targetWidth));
    const int bottom = int(std::min<int64_t>(int64_t(y) + height, targetHeight));
    if (left >= right || top >= bottom)
        return;
    const cairo_rectangle_int_t box{left, top, right - left, bottom - top};
    // Without a clip the box itself is the only rectangle, and no cairo region has to be made for
    // it.
    if (clip == nullptr)
    {
        each(box);
        return;
    }
    RegionPtr area(cairo_region_create_rectangle(&box), cairo_region_destroy);
    cairo_region_intersect(area.get(), clip);
    const int n = cairo_region_num_rectangles(area.get());
    for (int i = 0; i < n; i++)
    {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area.get(), i, &r);
        each(r);
    }
}

// Copies or blends pixels one to one, with no resampling. Of the transform only the translation
// counts, rounded to whole pixels, so callers with a scale go elsewhere unless they mean to ignore
// it.
Status Graphics::CopyPixels(const gdi::Bitmap& source, INT sourceX, INT sourceY, INT width, INT height, INT x, INT y)
{
    if (!target_->bitmap && !target_->dcBitmap)
        return Set(WrongState);
    // Keep to the source: the destination area shrinks with it.
    if (sourceX < 0)
    {
        // The overhang is negative, so adding it shortens the copy and subtracting it moves the
        // destination right. With sourceX = -3, width = 10 and x = 5 the copy becomes 7 wide at x
        // = 8. sourceX must be zeroed last, as both steps use it.
        width += sourceX;
        x -= sourceX;
        sourceX = 0;
    }
    if (sourceY < 0)
    {
        height += sourceY;
        y -= sourceY;
        sourceY = 0;
    }
    width = int(std::min<int64_t>(width, int64_t(source.width) - sourceX));
    height = int(std::min<int64_t>(height, int64_t(source.height) - sourceY));
    // A source area with nothing inside the image is a success that draws nothing.
    if (width <= 0 || height <= 0)
        return Set(Ok);
    // From here on dx and dy are the device position of the copy's corner, not the transform's own
    // fields of the same name.
    const int dx = Place(int64_t(x) + RoundTranslation(state_.dx)), dy = Place(int64_t(y) + RoundTranslation(state_.dy));
    const bool copy = state_.compositing == CompositingModeSourceCopy;
    const uint32_t force = target_->opaque() ? 0xFF000000u : 0;
    ForEachClippedRect(state_.clip ? state_.clip->region.get() : nullptr, target_->width(), target_->height(), dx,
                       dy, width, height, [&](const cairo_rectangle_int_t& r) {
                           for (int row = r.y; row < r.y + r.height; row++)
                           {
                               uint32_t* out = target_->row(row) + r.x;
                               // The rectangle is in device pixels, so taking away the copy's
                               // corner gives the offset into the source. If clipping starts the
                               // rectangle 4 pixels right of dx, reading starts 4 pixels right of
                               // sourceX.
                               const uint32_t* in = &source.pixels[size_t(sourceY + row - dy) * size_t(source.width) +
                                                                   size_t(sourceX + r.x - dx)];
                               // A plain copy of rows is possible only if neither blending nor
                               // forced alpha is wanted; the other cases go pixel by pixel.
                               if (copy && force == 0)
                                   std::copy_n(in, r.width, out);
                               else if (copy)
                                   for (int i = 0; i < r.width; i++)
                                       out[i] = in[i] | force;
                               else
                                   for (int i = 0; i < r.width; i++)
                                       out[i] = Over(in[i], out[i]) | force;
                           }
                       });
    return Set(Ok);
}

Status Graphics::Clear(const Color& color)
{
    if (!target_->bitmap && !target_->dcBitmap)
        return Set(WrongState);
    // Clearing an opaque bitmap with a transparent colour stores that colour at full alpha. The
    // clip limits the clearing, but the transform and the compositing mode have no part in it.
    const uint32_t value = color.GetValue() | (target_->opaque() ? 0xFF000000u : 0);
    ForEachClippedRect(state_.clip ? state_.clip->region.get() : nullptr, target_->width(), target_->height(), 0, 0,
                       target_->width(), target_->height(), [&](const cairo_rectangle_int_t& r) {
                           for (int row = r.y; row < r.y + r.height; row++)
                               std::fill_n(target_->row(row) + r.x, r.width, value);
                       });
    return Set(Ok);
}

TextureBrush::TextureBrush(const Image* image, WrapMode mode)
{
    // Only plain tiling is supported; another wrap mode marks the brush as failed, and
    // FillRectangle then refuses it.
    if (image == nullptr || image->GetLastStatus() != Ok || mode != WrapModeTile || image->GetWidth() == 0 ||
        image->GetHeight() == 0)
        status_ = InvalidParameter;
    else
        pixels_ = image->Pixels();
}

// Takes one of three ways: textures go through cairo, plain colours under a scale or rotation do
// too, and all other plain fills are blended directly in whole pixels.
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height)
{
    if (brush == nullptr || width < 0 || height < 0)
        return Set(InvalidParameter);
    if (!target_->bitmap && !target_->dcBitmap)
        return Set(WrongState);
    if (const auto* texture = dynamic_cast<const TextureBrush*>(brush))
    {
        if (texture->GetLastStatus() != Ok)
            return Set(InvalidParameter);
        // The tile is converted anew for each fill and stays alive until DrawWithCairo returns,
        // which the paint callback depends on.
        SurfacePtr tile = PremultipliedCopy(texture->Pixels(), 0, 0, texture->Pixels().width,
                                            texture->Pixels().height);
        if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS)
            return Set(OutOfMemory);
        return DrawWithCairo(x, y, double(x) + width, double(y) + height, [&](cairo_t* cr) {
            // The pattern is anchored at the world origin, not at the rectangle's corner.
            // Neighbouring fills with the same brush therefore continue one tiling without a seam,
            // and the tiling moves with the transform.
            cairo_set_source_surface(cr, tile.get(), 0, 0);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
            // Nearest sampling keeps the tile's pixels as they are where a fractional offset or a
            // scale would otherwise blur them.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_rectangle(cr, x, y, width, height);
            cairo_fill(cr);
        });
    }
    const uint32_t value = brush->ColorValue();
    if (state_.Linear())
        return DrawWithCairo(x, y, double(x) + width, double(y) + height, [&](cairo_t* cr) {
            cairo_rectangle(cr, x, y, width, height);
            cairo_set_source_rgba(cr, ((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                                  (value & 0xFF) / 255.0, (value >> 24) / 255.0);
            cairo_fill(cr);
        });
    // No cairo surface is made on this path: the edges fall on whole pixels, so integer blending
    // is enough.
    const bool copy = state_.compositing == CompositingModeSourceCopy;
    const uint32_t force = target_->opaque() ? 0xFF000000u : 0;
    ForEachClippedRect(state_.clip ? state_.clip->region.get() : nullptr, target_->width(), target_->height(),
                       Place(int64_t(x) + RoundTranslation(state_.dx)), Place(int64_t(y) + RoundTranslation(state_.dy)),
                       width, height,
                       [&](const cairo_rectangle_int_t& r) {
                           // One colour over a destination that mostly repeats
                           // itself: each blend is that of the pixel before
                           // while the destination stays the same.
                           uint32_t under = 0, blended = Over(value, 0);
                           // The pair begins as a transparent destination and its blend, so it is
                           // valid before the first pixel is read and carries over from row to
                           // row.
                           for (int row = r.y; row < r.y + r.height; row++)
                           {
                               uint32_t* out = target_->row(row) + r.x;
                               if (copy)
                               {
                                   std::fill_n(out, r.width, value | force);
                                   continue;
                               }
                               for (int i = 0; i < r.width; i++)
                               {
                                   // The comparison uses the destination as it was before this
                                   // fill, since each pixel is read before it is written. On a run
                                   // of 1000 equal pixels the blend is worked out once at most.
                                   if (out[i] != under)
                                   {
                                       under = out[i];
                                       blended = Over(value, under);
                                   }
                                   out[i] = blended | force;
                               }
                           }
                       });
    return Set(Ok);
}

Status Graphics::DrawImage(const Image* image, INT x, INT y)
{
    if (image == nullptr || image->GetLastStatus() != Ok)
        return Set(InvalidParameter);
    // A scale or rotation needs resampling, so the call is passed on with the image's own size as
    // the destination. Without one, the pixels can be copied exactly.
    if (state_.Linear())
        return DrawImage(image, Rect(x, y, INT(image->GetWidth()), INT(image->GetHeight())), 0, 0,
                         INT(image->GetWidth()), INT(image->GetHeight()), UnitPixel);
    return CopyPixels(image->Pixels(), 0, 0, image->Pixels().width, image->Pixels().height, x, y);
}

Status Graphics::DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y)
{
    if (cached == nullptr || cached->GetLastStatus() != Ok)
        return Set(InvalidParameter);
    // A cached bitmap ignores the transform's scale, as GDI+ has it; the
    // translation still applies.
    return CopyPixels(cached->Pixels(), 0, 0, cached->Pixels().width, cached->Pixels().height, x, y);
}

// Converts the device box the drawing can touch into a premultiplied
// surface, lets `paint` draw on it with the clip and translation set, and
// writes back the pixels that changed. Pixels the drawing left alone keep
// their straight values exactly (the round trip would lose the colour of
// transparent pixels).
template <typename Paint>
Status Graphics::DrawWithCairo(double left, double top, double right, double bottom, Paint&& paint)
{
    // Takes the box in world coordinates. It has to cover whatever `paint` may touch, because
    // drawing outside it, beyond the small margin added below, is cut off.
    if (!target_->bitmap && !target_->dcBitmap)
        return Set(WrongState);
    // Far-away coordinates are cut before they become integers.
    auto clampCoord = [](double v) {
        return std::isnan(v) ? 0.0 : std::clamp(v, -double(kCoordLimit), double(kCoordLimit));
    };
    if (state_.Linear())
    {
        // The world box's four corners, mapped and enclosed.
        const double xs[2] = {left, right}, ys[2] = {top, bottom};
        // Starting from the infinities lets the first mapped corner set all four limits.
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (double wx : xs)
            for (double wy : ys)
            {
                // The same mapping that cairo gets further down, so the box and the drawing agree:
                // m11 and m21 make up x, m12 and m22 make up y.
                const double dx = wx * state_.m11 + wy * state_.m21 + state_.dx;
                const double dy = wx * state_.m12 + wy * state_.m22 + state_.dy;
                x0 = std::min(x0, dx);
                x1 = std::max(x1, dx);
                y0 = std::min(y0, dy);
                y1 = std::max(y1, dy);
            }
        left = clampCoord(x0);
        right = clampCoord(x1);
        top = clampCoord(y0);
        bottom = clampCoord(y1);
    }
    else
    {
        // The translation is added unrounded, as cairo can place shapes between pixels.
        left = clampCoord(left + state_.dx);
        right = clampCoord(right + state_.dx);
        top = clampCoord(top + state_.dy);
        bottom = clampCoord(bottom + state_.dy);
    }
    // Opens the box to whole pixels plus one more on each side for edges that smoothing spreads,
    // then cuts it to the target. A span from 10.2 to 20.7 becomes 9 to 22. The inner minimum and
    // maximum allow for ends given in reverse.
    const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(std::min(left, right))) - 1);
    const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(std::min(top, bottom))) - 1);
    const int64_t x1 = std::min<int64_t>(target_->width(), int64_t(std::ceil(std::max(left, right))) + 1);
    const int64_t y1 = std::min<int64_t>(target_->height(), int64_t(std::ceil(std::max(top, bottom))) + 1);
    // A shape wholly outside the target, or wholly clipped away just below, is a success with
    // nothing to do.
    if (x0 >= x1 || y0 >= y1)
        return Set(Ok);
    const cairo_rectangle_int_t box{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    RegionPtr area(cairo_region_create_rectangle(&box), cairo_region_destroy);
    if (state_.clip)
        cairo_region_intersect(area.get(), state_.clip->region.get());
    if (cairo_region_is_empty(area.get()))
        return Set(Ok);
    cairo_rectangle_int_t extents;
    // Only the clip's share of the box gets a surface, so a large shape under a small clip stays
    // cheap.
    cairo_region_get_extents(area.get(), &extents);

    // Over an opaque area the straight and the premultiplied forms are the
    // same pixels, and drawing over (not copying onto) an opaque pixel
    // leaves it opaque: cairo then draws straight into the target's rows,
    // laid out as the scratch surface would be, with the same result and no
    // copies.
    uint32_t* const first = target_->row(extents.y) + extents.x;
    // cairo needs rows at a fixed, positive distance in memory, and a device context's bitmap need
    // not store them so. The last row's address is compared with where it would lie at one target
    // width per row; a single row is fine in either order.
    const bool ascending =
        extents.height == 1 || target_->row(extents.y + extents.height - 1) + extents.x ==
                                   first + size_t(extents.height - 1) * size_t(target_->width());
    // Copying can put transparent pixels over opaque ones, and the straight and premultiplied
    // forms would then differ, so that mode takes the scratch surface.
    bool direct = ascending && state_.compositing != CompositingModeSourceCopy;
    for (int row = 0; row < extents.height && direct; row++)
    {
        const uint32_t* in = first + size_t(row) * size_t(target_->width());
        uint32_t alpha = 0xFF000000u;
        // ANDing a row's values keeps the top byte at 0xFF only if each alpha in it is 255. The
        // search ends at the first row that fails.
        for (int i = 0; i < extents.width; i++)
            alpha &= in[i];
        direct = alpha == 0xFF000000u;
    }
    // In the direct case the surface borrows the target's memory without owning it. It covers just
    // the box, so its stride is the target's full width of 4-byte pixels, not the box's width.
    SurfacePtr surface(direct ? cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(first),
                                                                    CAIRO_FORMAT_ARGB32, extents.width,
                                                                    extents.height, target_->width() * 4)
                              : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, extents.width, extents.height),
                       cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Set(OutOfMemory);
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Holds the premultiplied pixels as they were before drawing, for the comparison at the end;
    // the direct way needs no such copy.
    std::vector<uint32_t> before(direct ? 0 : size_t(extents.width) * size_t(extents.height));
    if (!direct)
    {
        cairo_surface_flush(surface.get());
        for (int row = 0; row < extents.height; row++)
        {
            // Rows are fetched one at a time through row(), so this way also works for targets
            // whose rows run in the other order.
            const uint32_t* in = target_->row(extents.y + row) + extents.x;
            auto* out = reinterpret_cast<uint32_t*>(data + size_t(row) * size_t(stride));
            for (int i = 0; i < extents.width; i++)
                out[i] = before[size_t(row) * size_t(extents.width) + size_t(i)] = Premultiply(in[i]);
        }
        cairo_surface_mark_dirty(surface.get());
    }

    ContextPtr cr(cairo_create(surface.get()), cairo_destroy);
    // Puts the box's corner at the surface's origin, so everything after it can speak in the
    // target's device coordinates.
    cairo_translate(cr.get(), -extents.x, -extents.y);
    const int n = cairo_region_num_rectangles(area.get());
    // The clip is built before the world transform is set, because its rectangles are device
    // pixels. Set afterwards, they would be scaled and moved along with the drawing.
    for (int i = 0; i < n; i++)
    {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area.get(), i, &r);
        cairo_rectangle(cr.get(), r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr.get());
    if (state_.Linear())
    {
        cairo_matrix_t world;
        // Inverting serves only as a test for a usable matrix and overwrites it with the inverse,
        // hence the second initialisation before it is applied.
        cairo_matrix_init(&world, state_.m11, state_.m12, state_.m21, state_.m22, state_.dx, state_.dy);
        // A flat matrix draws nothing (cairo would refuse it).
        if (cairo_matrix_invert(&world) != CAIRO_STATUS_SUCCESS)
            return Set(Ok);
        cairo_matrix_init(&world, state_.m11, state_.m12, state_.m21, state_.m22, state_.dx, state_.dy);
        cairo_transform(cr.get(), &world);
    }
    else
        cairo_translate(cr.get(), state_.dx, state_.dy);
    const bool smooth = state_.smoothing == SmoothingModeAntiAlias || state_.smoothing == SmoothingModeHighQuality;
    cairo_set_antialias(cr.get(), smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr.get(), state_.compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE
                                                                                   : CAIRO_OPERATOR_OVER);
    paint(cr.get());
    // With the scratch surface an error here leaves the target untouched, since nothing has been
    // written back yet.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return Set(GenericError);
    cairo_surface_flush(surface.get());
    // The drawing already went into the target's own rows, and its pixels were opaque before and
    // after, so there is nothing to convert.
    if (direct)
        return Set(Ok);

    const uint32_t force = target_->opaque() ? 0xFF000000u : 0;
    for (int row = 0; row < extents.height; row++)
    {
        uint32_t* out = target_->row(extents.y + row) + extents.x;
        const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(row) * size_t(stride));
        // A pixel holding 0x00FF0000 is 0 in premultiplied form. If the drawing missed it, it is
        // still 0 and is skipped, so its red survives; converting it back would have stored plain
        // 0.
        for (int i = 0; i < extents.width; i++)
            if (in[i] != before[size_t(row) * size_t(extents.width) + size_t(i)])
                out[i] = Unpremultiply(in[i]) | force;
    }
    return Set(Ok);
}

namespace {

void SetSourceArgb(cairo_t* cr, ARGB argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

// The half-pixel rule of the header: odd whole-pixel strokes move to pixel
// centres unless the offset mode already puts coordinates there.
double StrokeShift(REAL width, PixelOffsetMode mode)
{
    // These modes ask for coordinates as they are, so no shift is added.
    if (mode == PixelOffsetModeHalf || mode == PixelOffsetModeHighQuality)
        return 0;
    // A 1-wide line along y = 5 covers 4.5 to 5.5, half of two rows; moved by 0.5 it fills row 5
    // exactly. A 2-wide line covers 4 to 6 and needs no shift. Widths below 1 count as 1, as they
    // do when stroking.
    const long pixels = std::lround(std::max<REAL>(width, 1));
    return pixels % 2 == 1 ? 0.5 : 0;
}

void Ellipse(cairo_t* cr, double x, double y, double width, double height)
{
    // The path is laid out under the scale, but the scale is undone before the caller strokes.
    // Otherwise the pen would be stretched with the ellipse and be thicker along one axis.
    cairo_save(cr);
    cairo_translate(cr, x + width / 2, y + height / 2);
    cairo_scale(cr, width / 2, height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

// The pen's dashes, scaled by its width; solid without a pattern.
void ApplyDash(cairo_t* cr, const Pen* pen, double width)
{
    std::vector<double> lengths;
    // The pattern is in pen widths: 3 and 1 with a pen 2 wide give dashes of 6 and gaps of 2. The
    // offset below is scaled in the same way.
    for (REAL length : pen->DashPattern())
        lengths.push_back(double(length) * width);
    // A count of zero turns dashing off in cairo, so a pen without a pattern also clears whatever
    // dash was set before.
    cairo_set_dash(cr, lengths.empty() ? nullptr : lengths.data(), int(lengths.size()),
                   double(pen->GetDashOffset()) * width);
}

void Stroke(cairo_t* cr, const Pen* pen)
{
    SetSourceArgb(cr, pen->GetColor().GetValue());
    // Thinner pens are drawn one unit wide, the same minimum that StrokeShift and the bounding
    // boxes use.
    const double width = std::max<REAL>(pen->GetWidth(), 1);
    cairo_set_line_width(cr, width);
    ApplyDash(cr, pen, width);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

cairo_line_cap_t CairoCap(LineCap cap)
{
    switch (cap)
    {
    case LineCapRound: return CAIRO_LINE_CAP_ROUND;
    case LineCapSquare: return CAIRO_LINE_CAP_SQUARE;
    // Caps that cairo lacks end flat here; StrokeOpen draws the triangle itself through FillCap.
    default: return CAIRO_LINE_CAP_BUTT;
    }
}

// A cap drawn on its own at an end of an open figure, `dx, dy` the unit
// direction out of the figure.
void FillCap(cairo_t* cr, LineCap cap, double x, double y, double dx, double dy, double width)
{
    // Caps that are neither round, square nor triangular, a flat one among them, add nothing to
    // the line's end.
    const double h = width / 2;
    if (cap == LineCapRound)
    {
        // Without a new sub-path, the arc would be joined by a straight line to a current point
        // left by earlier drawing. The direction plays no part in a round cap, so callers may pass
        // zeros.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, h, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    else if (cap == LineCapSquare || cap == LineCapTriangle)
    {
        // (ox, oy) leads half a width outwards and (px, py) half a width sideways. At (10, 10)
        // with direction (1, 0) and width 4, the square has corners (10, 12), (12, 12), (12, 8)
        // and (10, 8); the triangle runs (10, 12), (12, 10), (10, 8).
        const double ox = dx * h, oy = dy * h, px = -dy * h, py = dx * h;
        cairo_move_to(cr, x + px, y + py);
        if (cap == LineCapSquare)
        {
            cairo_line_to(cr, x + px + ox, y + py + oy);
            cairo_line_to(cr, x - px + ox, y - py + oy);
        }
        else
            cairo_line_to(cr, x + ox, y + oy);
        cairo_line_to(cr, x - px, y - py);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

// The unit vector from `from` to `to`; false when they coincide.
bool Direction(const PointF& from, const PointF& to, double* dx, double* dy)
{
    const double ex = double(to.X) - from.X, ey = double(to.Y) - from.Y, length = std::hypot(ex, ey);
    // Written as a negated comparison so that a NaN length is refused too. The outputs are left as
    // they were in that case.
    if (!(length > 0))
        return false;
    *dx = ex / length;
    *dy = ey / length;
    return true;
}

// Strokes an open polyline with the pen's start and end caps. Equal plain
// caps are cairo's own; differing ones are stroked flat and the caps filled
// on their own. An arrow end cap puts its tip on the last point and the
// line stops at its base, so the line never pokes through the tip.
void StrokeOpen(cairo_t* cr, std::vector<PointF> points, const Pen* pen, double shift, bool bezier = false)
{
    if (points.empty())
        return;
    // The points are the function's own copy, so the shift here and the shortening for an arrow do
    // not reach the caller's path.
    for (PointF& p : points)
        p = PointF{REAL(p.X + shift), REAL(p.Y + shift)};
    const double width = std::max<REAL>(pen->GetWidth(), 1);
    SetSourceArgb(cr, pen->GetColor().GetValue());
    cairo_set_line_width(cr, width);
    ApplyDash(cr, pen, width);
    const auto& arrow = pen->CustomEndCap();
    // cairo has one cap setting for both ends, so it can do the job alone only if the caps match,
    // it knows the shape and no arrow is attached.
    const bool same = !arrow && pen->GetStartCap() == pen->GetEndCap() &&
                      (pen->GetStartCap() == LineCapFlat || pen->GetStartCap() == LineCapRound ||
                       pen->GetStartCap() == LineCapSquare);
    auto trace = [&](const std::vector<PointF>& line) {
        cairo_move_to(cr, line.front().X, line.front().Y);
        if (bezier)
        {
            // After the first point, each curve takes two control points and an end point, so the
            // index moves by three: 7 points give curves starting at indexes 1 and 4. An
            // incomplete group at the end is not drawn.
            for (size_t i = 1; i + 2 < line.size(); i += 3)
                cairo_curve_to(cr, line[i].X, line[i].Y, line[i + 1].X, line[i + 1].Y, line[i + 2].X, line[i + 2].Y);
            return;
        }
        for (size_t i = 1; i < line.size(); i++)
            cairo_line_to(cr, line[i].X, line[i].Y);
        // A line back to the same point makes a segment without length, which cairo shows as a dot
        // under a round cap; a lone move would show nothing.
        if (line.size() == 1)
            cairo_line_to(cr, line.front().X, line.front().Y);
    };
    if (same)
    {
        cairo_set_line_cap(cr, CairoCap(pen->GetStartCap()));
        trace(points);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        return;
    }
    // The directions out of the figure at each end, from the nearest
    // distinct point.
    double sx = 0, sy = 0, ex = 0, ey = 0;
    bool hasStart = false, hasEnd = false;
    // Repeated points at the end have no direction between them, so the search goes inwards until
    // one differs. For a curve this is normally the nearest control point, which gives the tangent
    // there.
    for (size_t i = 1; i < points.size() && !hasStart; i++)
        hasStart = Direction(points[i], points.front(), &sx, &sy);
    // The index drops before use, so the first point tried is the one before the last. With a
    // single point the loop does not run and there is no direction.
    for (size_t i = points.size() - 1; i-- > 0 && !hasEnd;)
        hasEnd = Direction(points[i], points.back(), &ex, &ey);
    const PointF tip = points.back();
    if (arrow && hasEnd)
    {
        // The arrow's size is in pen widths. With the tip at (100, 50), direction (1, 0), arrow
        // height 3 and pen width 2, the line is shortened to end at (94, 50).
        const double length = arrow->GetHeight() * width;
        points.back() = PointF{REAL(tip.X - ex * length), REAL(tip.Y - ey * length)};
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    trace(points);
    cairo_stroke(cr);
    // The dash must be off before an unfilled arrow is outlined below, or its outline would be
    // broken up as well.
    cairo_set_dash(cr, nullptr, 0, 0);
    if (hasStart)
        FillCap(cr, pen->GetStartCap(), points.front().X, points.front().Y, sx, sy, width);
    else if (pen->GetStartCap() == LineCapRound)
        FillCap(cr, LineCapRound, points.front().X, points.front().Y, 0, 0, width);
    if (arrow)
    {
        // A line whose points all coincide gives the arrow nothing to point along, so none is
        // drawn.
        if (!hasEnd)
            return;
        const double half = arrow->GetWidth() * width / 2;
        const PointF base = points.back();
        // The base corners lie sideways from the shortened end. Continuing the example with an
        // arrow width of 4, half is 4 and the corners are (94, 54) and (94, 46).
        cairo_move_to(cr, tip.X, tip.Y);
        cairo_line_to(cr, base.X - ey * half, base.Y + ex * half);
        cairo_line_to(cr, base.X + ey * half, base.Y - ex * half);
        cairo_close_path(cr);
        if (arrow->IsFilled())
            cairo_fill(cr);
        else
        {
            // The outline of an open arrow keeps a width of 1 whatever the pen's width is.
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
    }
    else if (hasEnd)
        FillCap(cr, pen->GetEndCap(), points.back().X, points.back().Y, ex, ey, width);
    else if (pen->GetEndCap() == LineCapRound)
        FillCap(cr, LineCapRound, points.back().X, points.back().Y, 0, 0, width);
}

// How far a pen's marks reach beyond the path's points.
double PenReach(const Pen* pen)
{
    // DrawLine and DrawPath widen their boxes by this, so a value too small would cut off caps or
    // arrowheads. For a pen 2 wide with an arrow 3 high and 4 wide it is max(2, 8) + 1 = 9.
    const double width = std::max<REAL>(pen->GetWidth(), 1);
    double reach = width;  // a square cap's corner or a miter's
    if (const auto& arrow = pen->CustomEndCap())
        reach = std::max<double>(reach, std::max(arrow->GetHeight(), arrow->GetWidth()) * width);
    // The extra unit leaves room for the half-pixel shift that StrokeShift may add.
    return reach + 1;
}

}  // namespace

Status Graphics::DrawImage(const Image* image, INT x, INT y, INT width, INT height)
{
    if (image == nullptr)
        return Set(InvalidParameter);
    return DrawImage(image, Rect(x, y, width, height), 0, 0, INT(image->GetWidth()), INT(image->GetHeight()),
                     UnitPixel);
}

Status Graphics::DrawImage(const Image* image, const Rect& destination, INT sourceX, INT sourceY, INT sourceWidth,
                           INT sourceHeight, Unit unit)
{
    // Sizes must be positive, so drawing mirrored through a negative width is refused rather than
    // done.
    if (image == nullptr || image->GetLastStatus() != Ok || unit != UnitPixel || sourceWidth <= 0 ||
        sourceHeight <= 0 || destination.Width <= 0 || destination.Height <= 0)
        return Set(InvalidParameter);
    // At equal size without scale or rotation no resampling is needed, so the pixels go through
    // unfiltered, and straight alpha is not converted back and forth.
    if (sourceWidth == destination.Width && sourceHeight == destination.Height && !state_.Linear())
        return CopyPixels(image->Pixels(), sourceX, sourceY, sourceWidth, sourceHeight, destination.X,
                          destination.Y);
    const gdi::Bitmap& pixels = image->Pixels();
    // The source area must lie inside the image; GDI+ refuses it otherwise.
    if (sourceX < 0 || sourceY < 0 || int64_t(sourceX) + sourceWidth > pixels.width ||
        int64_t(sourceY) + sourceHeight > pixels.height)
        return Set(InvalidParameter);
    // Only the source area is copied, not the whole image. With the padding set below, filtering
    // at its edges then repeats the area's own border and cannot pick up neighbouring pictures
    // from a sheet.
    SurfacePtr source = PremultipliedCopy(pixels, sourceX, sourceY, sourceWidth, sourceHeight);
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS)
        return Set(OutOfMemory);
    // The default and low-quality modes are bilinear, as in GDI+; the
    // bicubic ones take cairo's best filter.
    cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
    if (state_.interpolation == InterpolationModeNearestNeighbor)
        filter = CAIRO_FILTER_NEAREST;
    else if (state_.interpolation == InterpolationModeHighQuality ||
             state_.interpolation == InterpolationModeBicubic ||
             state_.interpolation == InterpolationModeHighQualityBicubic)
        filter = CAIRO_FILTER_GOOD;
    return DrawWithCairo(destination.X, destination.Y, double(destination.X) + destination.Width,
                         double(destination.Y) + destination.Height, [&](cairo_t* cr) {
                             cairo_rectangle(cr, destination.X, destination.Y, destination.Width,
                                             destination.Height);
                             // Padding makes the pattern endless, so the clip is what confines the
                             // paint call to the destination.
                             cairo_clip(cr);
                             cairo_translate(cr, destination.X, destination.Y);
                             // The scale comes after the move to the destination's corner, so the
                             // corner itself is not scaled. A 16-pixel source in a 32-pixel
                             // destination gets a factor of 2.
                             cairo_scale(cr, double(destination.Width) / sourceWidth,
                                         double(destination.Height) / sourceHeight);
                             cairo_set_source_surface(cr, source.get(), 0, 0);
                             cairo_pattern_set_filter(cairo_get_source(cr), filter);
                             // Without padding, filtered edge pixels would mix with the
                             // transparency outside the surface and the picture would get a faded
                             // rim.
                             cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                             cairo_paint(cr);
                         });
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
{
    if (pen == nullptr)
        return Set(InvalidParameter);
    const double shift = StrokeShift(pen->GetWidth(), state_.pixelOffset);
    // The box is taken from the unshifted end points and widened by this much on all sides, which
    // also covers an arrowhead wider than the line.
    const double half = PenReach(pen);
    return DrawWithCairo(std::min(x1, x2) - half, std::min(y1, y2) - half, std::max(x1, x2) + half,
                         std::max(y1, y2) + half, [&](cairo_t* cr) {
                             StrokeOpen(cr, {PointF{x1, y1}, PointF{x2, y2}}, pen, shift);
                         });
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2)
{
    // The explicit conversion picks the REAL overload, where the pen is checked.
    return DrawLine(pen, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height)
{
    if (pen == nullptr || width < 0 || height < 0)
        return Set(InvalidParameter);
    const double shift = StrokeShift(pen->GetWidth(), state_.pixelOffset);
    const double half = std::max<REAL>(pen->GetWidth(), 1) / 2 + 1;
    return DrawWithCairo(x - half, y - half, double(x) + width + half, double(y) + height + half, [&](cairo_t* cr) {
        // The outline runs through both x and x + width. With a 1-wide pen, x = 0 and width = 10,
        // the shifted edges fill columns 0 and 10, so 11 columns are covered.
        cairo_rectangle(cr, x + shift, y + shift, width, height);
        Stroke(cr, pen);
    });
}

Status Graphics::DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height)
{
    if (pen == nullptr || width < 0 || height < 0)
        return Set(InvalidParameter);
    const double shift = StrokeShift(pen->GetWidth(), state_.pixelOffset);
    // An ellipse has no caps or corners, so half the pen's width plus a margin for the shift is
    // enough and PenReach is not needed.
    const double half = std::max<REAL>(pen->GetWidth(), 1) / 2 + 1;
    return DrawWithCairo(x - half, y - half, double(x) + width + half, double(y) + height + half, [&](cairo_t* cr) {
        Ellipse(cr, x + shift, y + shift, width, height);
        Stroke(cr, pen);
    });
}

Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height)
{
    if (brush == nullptr || width < 0 || height < 0)
        return Set(InvalidParameter);
    return DrawWithCairo(x, y, double(x) + width, double(y) + height, [&](cairo_t* cr) {
        // No half-pixel shift is applied to a filled shape: its edge lies on the coordinates
        // given.
        Ellipse(cr, x, y, width, height);
        SetSourceArgb(cr, brush->ColorValue());
        cairo_fill(cr);
    });
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height)
{
    // Negated comparisons refuse NaN as well as negative sizes.
    if (brush == nullptr || !(width >= 0) || !(height >= 0))
        return Set(InvalidParameter);
    return DrawWithCairo(x, y, double(x) + width, double(y) + height, [&](cairo_t* cr) {
        Ellipse(cr, x, y, width, height);
        SetSourceArgb(cr, brush->ColorValue());
        cairo_fill(cr);
    });
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    if (pen == nullptr || path == nullptr)
        return Set(InvalidParameter);
    RectF box;
    // The pointer given is valid, so the failure can only mean a path without figures. Drawing
    // that is a success that does nothing.
    if (path->GetBounds(&box) != Ok)
        return Set(Ok);
    const double shift = StrokeShift(pen->GetWidth(), state_.pixelOffset);
    const double reach = PenReach(pen);
    return DrawWithCairo(box.X - reach, box.Y - reach, double(box.X) + box.Width + reach,
                         double(box.Y) + box.Height + reach, [&](cairo_t* cr) {
                             for (const GraphicsPath::Figure& figure : path->Figures())
                             {
                                 // For an ellipse the first point is the corner and the second
                                 // holds width and height, so only the first is shifted. The
                                 // outline is closed and needs no caps.
                                 if (figure.ellipse)
                                 {
                                     Ellipse(cr, figure.points[0].X + shift, figure.points[0].Y + shift,
                                             figure.points[1].X, figure.points[1].Y);
                                     Stroke(cr, pen);
                                 }
                                 else
                                     StrokeOpen(cr, figure.points, pen, shift, figure.bezier);
                             }
                         });
}

Status Graphics::DrawCurve(const Pen* pen, const PointF* points, INT count, REAL tension)
{
    // The curve is turned into Bezier pieces in a temporary path. Bad points or tension are
    // reported with AddCurve's status; the pen is checked by DrawPath.
    GraphicsPath path;
    const Status made = path.AddCurve(points, count, tension);
    if (made != Ok)
        return Set(made);
    return DrawPath(pen, &path);
}

// ---- Text ----

namespace {

// cairo's font backend keeps its fontconfig patterns and faces for the
// process; they go when it ends.
void StopTextCaches()
{
    // cairo lets go of its fontconfig objects first; shutting fontconfig down while they were
    // still held would be the wrong order.
    cairo_debug_reset_static_data();
    FcFini();
}

void KeepTextCachesUntilExit()
{
    // Both text methods call this before they touch a font, and the flag sees to it that the exit
    // handler is registered once even with several threads.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(StopTextCaches); });
}

}  // namespace

Font::Font(const char16_t* familyName, REAL emSize, INT style, Unit unit)
    : family_(familyName != nullptr ? familyName : u""), size_(emSize), style_(style), unit_(unit)
{
    // The negated comparison turns away NaN along with zero and negative sizes, and the second
    // test turns away infinity. A failed font is refused by both text methods.
    if (!(emSize > 0) || !std::isfinite(emSize) || (unit != UnitPixel && unit != UnitPoint && unit != UnitWorld))
        status_ = InvalidParameter;
}

const StringFormat* StringFormat::GenericTypographic()
{
    // Built on first use and then shared by all callers, who must not delete it.
    static const StringFormat typographic = [] {
        StringFormat format;
        format.SetFormatFlags(StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
        return format;
    }();
    return &typographic;
}

Status Graphics::MeasureString(const char16_t* text, INT length, const Font* font, const RectF& layoutRect,
                               const StringFormat*, RectF* boundingBox)
{
    if (text == nullptr || font == nullptr || boundingBox == nullptr || font->GetLastStatus() != Ok)
        return Set(InvalidParameter);
    // A negative length means the text runs up to its terminator. Otherwise exactly that many
    // UTF-16 units are read, so they must all be there.
    const std::u16string line = length < 0 ? std::u16string(text) : std::u16string(text, size_t(length));
    *boundingBox = RectF(layoutRect.X, layoutRect.Y, 0, 0);
    // Empty text is a success, with a box of no size at the layout's corner. The layout rectangle
    // only gives the position: its size neither wraps nor limits the text.
    if (line.empty())
        return Set(Ok);
    KeepTextCachesUntilExit();
    const std::string utf8 = win::Utf16ToUtf8(line);
    const std::string face = win::Utf16ToUtf8(font->FamilyName());
    // cairo measures text only through a context, and a context needs a surface; one pixel is
    // enough, as nothing is drawn.
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy);
    ContextPtr measure(cairo_create(scratch.get()), cairo_destroy);
    cairo_select_font_face(measure.get(), face.c_str(),
                           (font->GetStyle() & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           (font->GetStyle() & FontStyleBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // The same ceiling of 4096 applies in DrawString, so measured and drawn sizes agree even
    // beyond it.
    cairo_set_font_size(measure.get(), std::min<double>(font->PixelSize(), 4096));
    cairo_font_extents_t fontExtents;
    cairo_font_extents(measure.get(), &fontExtents);
    cairo_text_extents_t extents;
    cairo_text_extents(measure.get(), utf8.c_str(), &extents);
    // Slanted letters can reach past the point where the next one would start. With an advance of
    // 50, a bearing of 2 and an ink width of 51 the result is 53.
    boundingBox->Width = REAL(std::max(extents.x_advance, extents.x_bearing + extents.width));
    // The height comes from the font rather than the letters, so lines of different text in one
    // font measure equally high.
    boundingBox->Height = REAL(fontExtents.ascent + fontExtents.descent);
    return Set(Ok);
}

Status Graphics::DrawString(const char16_t* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat*, const Brush* brush)
{
    if (text == nullptr || font == nullptr || brush == nullptr || font->GetLastStatus() != Ok)
        return Set(InvalidParameter);
    std::u16string line = length < 0 ? std::u16string(text) : std::u16string(text, size_t(length));
    if (line.empty())
        return Set(Ok);
    KeepTextCachesUntilExit();
    const std::string utf8 = win::Utf16ToUtf8(line);
    const std::string face = win::Utf16ToUtf8(font->FamilyName());
    const double size = std::min<double>(font->PixelSize(), 4096);
    const cairo_font_slant_t slant =
        (font->GetStyle() & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL;
    const cairo_font_weight_t weight =
        (font->GetStyle() & FontStyleBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
    // The text's extent, measured on a scratch context.
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy);
    ContextPtr measure(cairo_create(scratch.get()), cairo_destroy);
    cairo_select_font_face(measure.get(), face.c_str(), slant, weight);
    cairo_set_font_size(measure.get(), size);
    cairo_font_extents_t font_extents;
    cairo_font_extents(measure.get(), &font_extents);
    cairo_text_extents_t extents;
    cairo_text_extents(measure.get(), utf8.c_str(), &extents);
    // The origin is the top of the line, while cairo places text by its baseline: with Y = 10 and
    // an ascent of 12 the text is set at 22.
    const double baseline = origin.Y + font_extents.ascent;
    // A negative bearing means that ink starts left of the origin, so the box has to begin there.
    // The 2 extra units on each side allow for smoothed edges.
    const double left = origin.X + std::min(0.0, extents.x_bearing) - 2;
    const double right = origin.X + std::max(extents.x_advance, extents.x_bearing + extents.width) + 2;
    const double bottom = baseline + font_extents.descent + 2;
    return DrawWithCairo(left, origin.Y - 2, right, bottom, [&](cairo_t* cr) {
        // The font was selected on the measuring context only, so it is set again on the one that
        // draws, with the same values; otherwise the box would not fit the text.
        cairo_select_font_face(cr, face.c_str(), slant, weight);
        cairo_set_font_size(cr, size);
        SetSourceArgb(cr, brush->ColorValue());
        cairo_move_to(cr, origin.X, baseline);
        cairo_show_text(cr, utf8.c_str());
        if (font->GetStyle() & FontStyleUnderline)
        {
            // The underline thickens with the text, from 1 unit up to size 14 to 2 units at size
            // 28. It follows the advance width, halfway down the font's descent.
            cairo_set_line_width(cr, std::max(1.0, size / 14));
            cairo_move_to(cr, origin.X, baseline + font_extents.descent / 2);
            cairo_line_to(cr, origin.X + extents.x_advance, baseline + font_extents.descent / 2);
            cairo_stroke(cr);
        }
    });
}

// ---- GraphicsPath ----

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2)
{
    // Refusing NaN and infinity on entry lets the bounds and the drawing work with finite points
    // throughout.
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
        return InvalidParameter;
    // A line that starts exactly where the last one ended extends that figure, so the pen makes a
    // corner there instead of two caps. (0, 0) to (10, 0) followed by (10, 0) to (10, 5) gives one
    // figure of three points.
    if (open_ && !figures_.back().points.empty() && figures_.back().points.back().X == x1 &&
        figures_.back().points.back().Y == y1)
    {
        figures_.back().points.push_back(PointF{x2, y2});
        return Ok;
    }
    figures_.push_back(Figure{{PointF{x1, y1}, PointF{x2, y2}}, false});
    open_ = true;
    return Ok;
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL width, REAL height)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !(width >= 0) || !(height >= 0) || !std::isfinite(width) ||
        !std::isfinite(height))
        return InvalidParameter;
    // The second entry is the size, not a point; code that walks the points must test the ellipse
    // flag first, as GetBounds and DrawPath do.
    figures_.push_back(Figure{{PointF{x, y}, PointF{width, height}}, true});
    // Closes the way for lines to be joined on, since a line's point appended here would be taken
    // for part of the ellipse's data.
    open_ = false;
    return Ok;
}

Status GraphicsPath::AddBeziers(const PointF* points, INT count)
{
    // One starting point and three more for each curve: 4, 7 and 10 points are accepted, 5 and 6
    // are not.
    if (points == nullptr || count < 4 || (count - 1) % 3 != 0)
        return InvalidParameter;
    // All points are tested before the figure is added, so a refused call leaves the path as it
    // was.
    for (INT i = 0; i < count; i++)
        if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y))
            return InvalidParameter;
    Figure figure{std::vector<PointF>(points, points + count), false, true};
    figures_.push_back(std::move(figure));
    open_ = false;
    return Ok;
}

Status GraphicsPath::AddCurve(const PointF* points, INT count, REAL tension)
{
    if (points == nullptr || count < 2 || !std::isfinite(tension))
        return InvalidParameter;
    // A smooth curve through all the points, made of one Bezier piece for each pair of neighbours.
    // The tension sets how far the control points stand off: at 0 they fall on the points and the
    // pieces are straight.
    const float third = tension / 3;
    std::vector<PointF> beziers{points[0]};
    for (INT i = 0; i + 1 < count; i++)
    {
        // The slope at a point comes from its two neighbours; at the ends the end point stands in
        // for the missing one. For x = 0, 30, 60 and tension 0.5, the first piece has its controls
        // at 0 + 30 / 6 = 5 and 30 - 60 / 6 = 20.
        const PointF& a = points[i > 0 ? i - 1 : 0];
        const PointF& b = points[i];
        const PointF& c = points[i + 1];
        const PointF& d = points[i + 2 < count ? i + 2 : count - 1];
        beziers.push_back(PointF{b.X + third * (c.X - a.X), b.Y + third * (c.Y - a.Y)});
        beziers.push_back(PointF{c.X - third * (d.X - b.X), c.Y - third * (d.Y - b.Y)});
        beziers.push_back(c);
    }
    // The list holds 3 * (count - 1) + 1 points, the form AddBeziers requires. Points that are not
    // finite are also caught there.
    return AddBeziers(beziers.data(), INT(beziers.size()));
}

INT GraphicsPath::GetPointCount() const
{
    size_t count = 0;
    for (const Figure& figure : figures_)
        count += figure.ellipse ? 13 : figure.points.size();  // an ellipse is four Bezier arcs
    // A count too large for INT is reported as the largest value instead of wrapping to a negative
    // one.
    return INT(std::min<size_t>(count, size_t(INT32_MAX)));
}

Status GraphicsPath::GetBounds(RectF* bounds) const
{
    // An empty path has no box. This test also keeps the infinities below from reaching the
    // result.
    if (bounds == nullptr || figures_.empty())
        return InvalidParameter;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Figure& figure : figures_)
    {
        if (figure.ellipse)
        {
            // The stored corner and size are turned back into two opposite corners before they are
            // compared.
            x0 = std::min<double>(x0, figure.points[0].X);
            y0 = std::min<double>(y0, figure.points[0].Y);
            x1 = std::max<double>(x1, double(figure.points[0].X) + figure.points[1].X);
            y1 = std::max<double>(y1, double(figure.points[0].Y) + figure.points[1].Y);
            continue;
        }
        // For curves the control points are counted as well. A Bezier curve stays within the hull
        // of its points, so the box encloses it but may be larger than needed. The pen's width is
        // not included; DrawPath adds it.
        for (const PointF& p : figure.points)
        {
            x0 = std::min<double>(x0, p.X);
            y0 = std::min<double>(y0, p.Y);
            x1 = std::max<double>(x1, p.X);
            y1 = std::max<double>(y1, p.Y);
        }
    }
    *bounds = RectF(REAL(x0), REAL(y0), REAL(x1 - x0), REAL(y1 - y0));
    return Ok;
}

}  // namespace Gdiplus
