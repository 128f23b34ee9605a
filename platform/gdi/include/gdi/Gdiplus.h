// GDI+ over cairo: bitmaps, a Graphics bound to a bitmap or to a memory
// device context, cached bitmaps, pens and solid brushes, as the drawing
// engine and the screenshot code use them.
//
// Pixels stay as the rest of the layer keeps them (gdi/Bitmap.h): 32-bit
// 0xAARRGGBB words, top-down rows, alpha NOT premultiplied. cairo works on
// premultiplied surfaces, so a drawing call converts only the device
// rectangle it can touch (its bounds within the clip) into a premultiplied
// scratch surface, draws there and converts the result back. Copies that
// need no resampling (DrawImage at its own size and an integer offset,
// DrawCachedBitmap, Clear) never pass through cairo: they compose straight
// alpha in place, so a transparent pixel keeps its colour (0x00FFFFFF stays
// 0x00FFFFFF) and a half-transparent one reads back as written.
//
// Geometry: pixel (x, y) covers [x, x + 1) x [y, y + 1), as in cairo, for
// fills, images and clips. The one half-pixel rule: a stroke whose width
// rounds to an odd number of pixels (1, 3, ...) is drawn half a pixel down
// and right unless the pixel offset mode is Half or HighQuality, so that a
// 1-pixel line at y = 10 covers row 10 exactly instead of two rows at half
// strength.
//
// The world transform is an affine matrix (gdi/Matrix.h). Under a pure
// translation every call keeps the exact pixel rules above; under a turn or
// scale, lines, fills, text and images are drawn through cairo with the
// whole matrix (an image resampled by the interpolation mode), while a
// cached bitmap and Clear still take only the translation. Clips are
// device-space sets of pixels built from rectangles (replace, intersect,
// union, exclude) or from a gdi::HRGN; a clip rectangle follows a scale,
// and under a turn it is refused (NotImplemented, clip unchanged). A clip made of an exclusion is the even-odd
// difference of its rectangles, never a winding union.
//
// Objects belong to their creator and are used on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdi/Bitmap.h"
#include "gdi/Desktop.h"
#include "gdi/Matrix.h"
#include "gdi/Region.h"

namespace Gdiplus {

using REAL = float;
using INT = int32_t;
using UINT = uint32_t;
using ARGB = uint32_t;
using PixelFormat = int32_t;

enum Status : int
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
};

inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum Unit
{
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
};

enum FontStyle
{
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

enum StringFormatFlags
{
    StringFormatFlagsMeasureTrailingSpaces = 0x800,
    StringFormatFlagsNoWrap = 0x1000,
    StringFormatFlagsNoClip = 0x4000,
};

enum CombineMode
{
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
};

enum SmoothingMode
{
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};

enum PixelOffsetMode
{
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};

enum InterpolationMode
{
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum CompositingMode
{
    CompositingModeSourceOver = 0,
    CompositingModeSourceCopy = 1,
};

using GraphicsContainer = UINT;

struct Point
{
    INT X = 0, Y = 0;
};
struct PointF
{
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct Rect
{
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
};
struct RectF
{
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
};

class Color
{
public:
    Color() = default;
    explicit Color(ARGB argb) : argb_(argb) {}
    Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b) : argb_(ARGB(a) << 24 | ARGB(r) << 16 | ARGB(g) << 8 | b) {}
    Color(uint8_t r, uint8_t g, uint8_t b) : Color(255, r, g, b) {}
    ARGB GetValue() const { return argb_; }
    uint8_t GetA() const { return uint8_t(argb_ >> 24); }
    uint8_t GetR() const { return uint8_t(argb_ >> 16); }
    uint8_t GetG() const { return uint8_t(argb_ >> 8); }
    uint8_t GetB() const { return uint8_t(argb_); }

private:
    ARGB argb_ = 0xFF000000;
};

class Graphics;

// A bitmap image. The pixels are a gdi::Bitmap; a format without alpha
// keeps every pixel opaque.
class Bitmap
{
public:
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    explicit Bitmap(gdi::Bitmap pixels, PixelFormat format = PixelFormat32bppARGB);
    // Decodes a PNG, BMP or JPEG file (gdi::DecodeImage); GetLastStatus tells.
    static Bitmap* FromFile(const char16_t* path);

    Status GetLastStatus() const { return status_; }
    UINT GetWidth() const { return UINT(pixels_.width); }
    UINT GetHeight() const { return UINT(pixels_.height); }
    PixelFormat GetPixelFormat() const { return format_; }
    Status GetPixel(INT x, INT y, Color* color) const;
    Status SetPixel(INT x, INT y, const Color& color);
    // A copy of the area in the format; null when the area leaves the
    // bitmap or the format is unknown.
    Bitmap* Clone(const Rect& area, PixelFormat format) const;
    Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format) const
    {
        return Clone(Rect(x, y, width, height), format);
    }
    // Encodes through gdi::EncodeImage with the encoder's class identifier
    // (and its parameters, when given).
    Status Save(const char16_t* path, const std::string& clsid,
                const gdi::EncoderParameters* parameters = nullptr) const;

    const gdi::Bitmap& Pixels() const { return pixels_; }
    gdi::Bitmap& Pixels() { return pixels_; }
    bool HasAlpha() const;

    // A multi-frame image (an animated GIF read by FromFile) keeps its
    // frames, each the whole image as that frame leaves it; the pixels are
    // the active frame's. Any other bitmap has one frame, its own pixels.
    UINT GetFrameCount() const { return frames_ != nullptr ? UINT(frames_->size()) : 1; }
    UINT GetActiveFrame() const { return activeFrame_; }
    // Copies that frame into the pixels; InvalidParameter outside the frames.
    Status SelectActiveFrame(UINT index);
    // The frames, or null for a one-frame bitmap.
    const std::vector<gdi::Bitmap>* Frames() const { return frames_.get(); }

private:
    gdi::Bitmap pixels_;
    std::shared_ptr<const std::vector<gdi::Bitmap>> frames_;
    UINT activeFrame_ = 0;
    PixelFormat format_ = PixelFormat32bppARGB;
    Status status_ = Ok;
};
using Image = Bitmap;

// A snapshot of a bitmap, drawn back at its own size (DrawCachedBitmap).
class CachedBitmap
{
public:
    CachedBitmap(const Bitmap* bitmap, Graphics* graphics);
    // Takes the bitmap's pixels rather than copying them; the bitmap is left
    // empty.
    CachedBitmap(Bitmap&& bitmap, Graphics* graphics);
    // Shares the bitmap's pixels rather than copying them: a bitmap held
    // only through pointers to const no longer changes.
    CachedBitmap(std::shared_ptr<const Bitmap> bitmap, Graphics* graphics);
    Status GetLastStatus() const { return status_; }
    const gdi::Bitmap& Pixels() const { return shared_ != nullptr ? shared_->Pixels() : pixels_; }

private:
    gdi::Bitmap pixels_;
    std::shared_ptr<const Bitmap> shared_;
    Status status_ = Ok;
};

class Brush
{
public:
    virtual ~Brush() = default;
    virtual ARGB ColorValue() const = 0;
};

class SolidBrush : public Brush
{
public:
    explicit SolidBrush(const Color& color) : color_(color) {}
    Status GetColor(Color* color) const
    {
        *color = color_;
        return Ok;
    }
    Status SetColor(const Color& color)
    {
        color_ = color;
        return Ok;
    }
    ARGB ColorValue() const override { return color_.GetValue(); }

private:
    Color color_;
};

enum LineCap
{
    LineCapFlat = 0,
    LineCapSquare = 1,
    LineCapRound = 2,
    LineCapTriangle = 3,
    LineCapCustom = 0xFF,
};

enum DashCap
{
    DashCapFlat = 0,
    DashCapRound = 2,
    DashCapTriangle = 3,
};

// An arrow head at the end of a stroke: a triangle whose tip is the end
// point, `height` long along the line and `width` across, both in units of
// the pen's width.
class AdjustableArrowCap
{
public:
    AdjustableArrowCap(REAL height, REAL width, bool isFilled = true)
        : height_(height), width_(width), filled_(isFilled) {}
    REAL GetHeight() const { return height_; }
    REAL GetWidth() const { return width_; }
    bool IsFilled() const { return filled_; }

private:
    REAL height_, width_;
    bool filled_;
};
using CustomLineCap = AdjustableArrowCap;

enum WrapMode
{
    WrapModeTile = 0,
};

// Fills with copies of an image laid edge to edge from the world origin.
class TextureBrush : public Brush
{
public:
    // The brush keeps its own copy of the image.
    explicit TextureBrush(const Image* image, WrapMode mode = WrapModeTile);
    Status GetLastStatus() const { return status_; }
    ARGB ColorValue() const override { return 0; }
    const gdi::Bitmap& Pixels() const { return pixels_; }

private:
    gdi::Bitmap pixels_;
    Status status_ = Ok;
};

// A face, a size and a style. The glyphs are drawn by cairo's font
// backend, which finds the face through fontconfig (the nearest match for a
// face the system lacks).
class Font
{
public:
    Font(const char16_t* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
    Status GetLastStatus() const { return status_; }
    REAL GetSize() const { return size_; }
    INT GetStyle() const { return style_; }
    Unit GetUnit() const { return unit_; }
    const std::u16string& FamilyName() const { return family_; }
    // The em size in pixels (points at 96 pixels per inch).
    REAL PixelSize() const { return unit_ == UnitPoint ? size_ * 96 / 72 : size_; }
    Font* Clone() const { return new Font(*this); }

private:
    std::u16string family_;
    REAL size_;
    INT style_;
    Unit unit_;
    Status status_ = Ok;
};

class StringFormat
{
public:
    StringFormat() = default;
    // The typographic format: no padding around the text, no wrapping or
    // clipping of an unbounded layout.
    static const StringFormat* GenericTypographic();
    StringFormat* Clone() const { return new StringFormat(*this); }
    INT GetFormatFlags() const { return flags_; }
    Status SetFormatFlags(INT flags)
    {
        flags_ = flags;
        return Ok;
    }

private:
    INT flags_ = 0;
};

class Pen
{
public:
    explicit Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
    // The caps of open figures; flat at both ends unless set.
    Status SetStartCap(LineCap cap)
    {
        startCap_ = cap;
        return Ok;
    }
    Status SetEndCap(LineCap cap)
    {
        endCap_ = cap;
        endArrow_.reset();
        return Ok;
    }
    Status SetLineCap(LineCap start, LineCap end, DashCap)
    {
        SetStartCap(start);
        return SetEndCap(end);
    }
    LineCap GetStartCap() const { return startCap_; }
    LineCap GetEndCap() const { return endCap_; }
    // Copies the cap; the end cap becomes LineCapCustom.
    Status SetCustomEndCap(const AdjustableArrowCap* cap)
    {
        if (cap == nullptr)
            return InvalidParameter;
        endArrow_ = *cap;
        endCap_ = LineCapCustom;
        return Ok;
    }
    const std::optional<AdjustableArrowCap>& CustomEndCap() const { return endArrow_; }
    REAL GetWidth() const { return width_; }
    Status SetWidth(REAL width)
    {
        width_ = width;
        return Ok;
    }
    Color GetColor() const { return color_; }
    Status SetColor(const Color& color)
    {
        color_ = color;
        return Ok;
    }
    // Dashes and gaps alternate, each length a multiple of the pen's width;
    // the offset (in the same units) is how far into the pattern a line
    // starts. An empty pattern draws solid lines.
    Status SetDashPattern(const REAL* lengths, INT count)
    {
        if (count < 0 || (count > 0 && lengths == nullptr))
            return InvalidParameter;
        for (INT i = 0; i < count; i++)
            if (!(lengths[i] > 0))
                return InvalidParameter;
        dashes_.assign(lengths, lengths + count);
        return Ok;
    }
    INT GetDashPatternCount() const { return INT(dashes_.size()); }
    const std::vector<REAL>& DashPattern() const { return dashes_; }
    Status SetDashOffset(REAL offset)
    {
        dashOffset_ = offset;
        return Ok;
    }
    REAL GetDashOffset() const { return dashOffset_; }

private:
    Color color_;
    REAL width_;
    std::vector<REAL> dashes_;
    REAL dashOffset_ = 0;
    LineCap startCap_ = LineCapFlat;
    LineCap endCap_ = LineCapFlat;
    std::optional<AdjustableArrowCap> endArrow_;
};

// Figures of line segments and ellipses. An open figure is stroked with the
// pen's caps at its two ends; an ellipse is closed.
class GraphicsPath
{
public:
    struct Figure
    {
        std::vector<PointF> points;
        bool ellipse = false;  // points[0] is the top-left, points[1] the size
        bool bezier = false;   // the start, then three points per cubic segment
    };

    // The next line starts a new figure.
    Status StartFigure()
    {
        open_ = false;
        return Ok;
    }
    // Joins the current figure when it ends where the line begins.
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
    Status AddLine(INT x1, INT y1, INT x2, INT y2) { return AddLine(REAL(x1), REAL(y1), REAL(x2), REAL(y2)); }
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
    // Cubic Bezier segments as a figure of their own: the start and three
    // points per segment (count 3n + 1, n >= 1).
    Status AddBeziers(const PointF* points, INT count);
    // The cardinal spline through the points (at least two) as Bezier
    // segments: between points b and c, with a before and d after them (the
    // ends repeated), the control points are b + tension (c - a) / 3 and
    // c - tension (d - b) / 3.
    Status AddCurve(const PointF* points, INT count, REAL tension = 0.5f);
    Status Reset()
    {
        figures_.clear();
        open_ = false;
        return Ok;
    }
    INT GetPointCount() const;
    const std::vector<Figure>& Figures() const { return figures_; }
    // The smallest rectangle holding every point.
    Status GetBounds(RectF* bounds) const;

private:
    std::vector<Figure> figures_;
    bool open_ = false;
};

class Graphics
{
public:
    explicit Graphics(Bitmap* bitmap);
    // Draws into the bitmap selected into a memory context; a context
    // without one gives a Graphics whose calls fail with WrongState.
    explicit Graphics(gdi::HDC dc);
    static Graphics* FromImage(Bitmap* bitmap) { return new Graphics(bitmap); }
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    Status GetLastStatus() const { return status_; }

    // Every pixel in the clip becomes the colour, whatever was there.
    Status Clear(const Color& color);

    Status DrawImage(const Image* image, INT x, INT y);
    // Scaled to (width, height); resampled by the interpolation mode
    // (nearest neighbour for 5, cairo's good filter for the bicubic and
    // high-quality modes 2, 4 and 7, bilinear otherwise, the default
    // included).
    Status DrawImage(const Image* image, INT x, INT y, INT width, INT height);
    Status DrawImage(const Image* image, const Rect& destination)
    {
        return DrawImage(image, destination.X, destination.Y, destination.Width, destination.Height);
    }
    Status DrawImage(const Image* image, const Rect& destination, INT sourceX, INT sourceY, INT sourceWidth,
                     INT sourceHeight, Unit unit);
    Status DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y);

    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
    Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height);
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
    Status FillRectangle(const Brush* brush, const Rect& rect)
    {
        return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
    }
    Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
    Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
    // One line of text whose layout box has its top-left corner at the
    // origin (the first line's ascent below it); a length of -1 runs to the
    // terminating zero.
    Status DrawString(const char16_t* text, INT length, const Font* font, const PointF& origin,
                      const StringFormat* format, const Brush* brush);
    // The box DrawString fills with one line of the text from the layout's
    // corner: the advance (or the ink, when wider) by the font's ascent plus
    // descent. The text is not wrapped; the layout only places the box.
    Status MeasureString(const char16_t* text, INT length, const Font* font, const RectF& layoutRect,
                         const StringFormat* format, RectF* boundingBox);
    // Strokes every figure of the path with the pen and its caps.
    Status DrawPath(const Pen* pen, const GraphicsPath* path);
    // The cardinal spline through the points (GraphicsPath::AddCurve).
    Status DrawCurve(const Pen* pen, const PointF* points, INT count, REAL tension = 0.5f);

    Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace);
    // The region's pixels, in device space (the translation does not move
    // a region, as in GDI+ with an HRGN).
    Status SetClip(gdi::HRGN region, CombineMode mode = CombineModeReplace);
    Status ExcludeClip(const Rect& rect) { return SetClip(rect, CombineModeExclude); }
    Status IntersectClip(const Rect& rect) { return SetClip(rect, CombineModeIntersect); }
    Status ResetClip();
    // The clip's enclosing rectangle in world coordinates.
    Status GetClipBounds(Rect* rect) const;
    bool IsClipEmpty() const;

    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
    Status ResetTransform();
    Status SetTransform(const Matrix* matrix);
    Status GetTransform(Matrix* matrix) const;
    Status MultiplyTransform(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
    Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);

    // Saves the clip, translation and modes; EndContainer restores them
    // (and drops any container begun after).
    GraphicsContainer BeginContainer();
    Status EndContainer(GraphicsContainer state);

    Status SetSmoothingMode(SmoothingMode mode);
    SmoothingMode GetSmoothingMode() const { return state_.smoothing; }
    Status SetPixelOffsetMode(PixelOffsetMode mode);
    PixelOffsetMode GetPixelOffsetMode() const { return state_.pixelOffset; }
    Status SetInterpolationMode(InterpolationMode mode);
    InterpolationMode GetInterpolationMode() const { return state_.interpolation; }
    Status SetCompositingMode(CompositingMode mode);
    CompositingMode GetCompositingMode() const { return state_.compositing; }

    struct Target;
    struct ClipRegion;

private:
    struct State
    {
        std::shared_ptr<ClipRegion> clip;  // null: no clip
        REAL dx = 0, dy = 0;
        REAL m11 = 1, m12 = 0, m21 = 0, m22 = 1;  // the linear part of the world transform
        bool Linear() const { return m11 != 1 || m12 != 0 || m21 != 0 || m22 != 1; }
        SmoothingMode smoothing = SmoothingModeDefault;
        PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
        InterpolationMode interpolation = InterpolationModeDefault;
        CompositingMode compositing = CompositingModeSourceOver;
    };

    Status Set(Status status) { return status_ = status; }
    Status CombineClip(std::shared_ptr<ClipRegion> region, CombineMode mode);
    Status SetScaledClip(const Rect& rect, CombineMode mode);
    Status CopyPixels(const gdi::Bitmap& source, INT sourceX, INT sourceY, INT width, INT height, INT x, INT y);
    template <typename Paint>
    Status DrawWithCairo(double left, double top, double right, double bottom, Paint&& paint);

    std::unique_ptr<Target> target_;
    State state_;
    std::vector<std::pair<GraphicsContainer, State>> containers_;
    GraphicsContainer nextContainer_ = 1;
    Status status_ = Ok;
};

}  // namespace Gdiplus

namespace gdi {

// Paints the rectangle (left, top inclusive; right, bottom exclusive) of the
// memory context's bitmap with the brush, as FillRgn paints a rectangle
// region, whatever part of it lies outside the bitmap. False for a null
// argument or a context without a bitmap.
bool FillRect(HDC dc, const win::RECT* rect, HBRUSH brush);

}  // namespace gdi
