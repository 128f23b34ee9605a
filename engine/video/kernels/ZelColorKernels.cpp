// Plain reference forms of the colour kernels (YUV to RGB and back, Bayer)
// and their table entry points.
#include "ZelColorKernels.h"
#include "ZelColorKernelsInternal.h"

#include <stdlib.h>

#include "ZelVideoKernels.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

constexpr ZelSaturationTable MakeSaturation()
{
    ZelSaturationTable t = {};
    for (int i = 0; i < ZEL_SATURATION_SIZE; i++)
    {
        int x = i - ZEL_SATURATION_OFFSET;
        t.v[i] = (ZelUint8)(x < 0 ? 0 : x > 255 ? 255 : x);
    }
    return t;
}

ZelRandomSource g_defaultSource = {nullptr};
ZelRandomSource *g_source = nullptr;

}  // namespace

// Constant data, built at compile time.
constexpr ZelSaturationTable g_ZelSaturation = MakeSaturation();

const ZelInt16 g_ZelDither[ZEL_DITHER_SIZE + 16] = {
#include "ZelDitherTable.inc"
};

void ZelVideoSetRandomSource(ZelRandomSource *source)
{
    g_source = source;
}

void ZelVideoDrawDitherStarts(ZelUint32 starts[3])
{
    ZelRandomSource *source = g_source;
    if (source == nullptr)
    {
        if (g_defaultSource.ops == nullptr)
            ZelRandomSourceGetDefault(&g_defaultSource);
        source = &g_defaultSource;
    }
    // A failed draw leaves zero starts: the dither pattern is then fixed,
    // which is still a valid dither.
    for (int i = 0; i < 3; i++)
    {
        starts[i] = 0;
        ZelRandomSourceGetBytes(source, &starts[i], 4);
    }
}

namespace
{

// YUV to RGB ------------------------------------------------------------------

enum class YuvMatrix
{
    Bt601,
    Bt709,
};

// Byte positions of blue, green, red and alpha in an output pixel.
struct PixelOrder
{
    int b, g, r, a;
};
constexpr PixelOrder kAbgr = {1, 2, 3, 0};
constexpr PixelOrder kArgb = {3, 2, 1, 0};
constexpr PixelOrder kBgra = {0, 1, 2, 3};
constexpr PixelOrder kRgba = {2, 1, 0, 3};

template <YuvMatrix kMatrix>
inline void YuvPixel(int y, int u, int v, const PixelOrder &o, ZelUint8 *p)
{
    int yc = (y * 149) >> 7;
    int r, g, b;
    if (kMatrix == YuvMatrix::Bt601)
    {
        r = yc + ((v * 204) >> 7) - 223;
        g = yc + 135 - ((u * 25 + v * 52) >> 6);
        b = yc + ((u * 129) >> 6) - 277;
    }
    else
    {
        r = yc + ((v * 229) >> 7) - 248;
        g = yc + 78 - ((u * 14 + v * 34) >> 6);
        b = yc + ((u * 135) >> 6) - 289;
    }
    p[o.b] = ZelSaturate(b);
    p[o.g] = ZelSaturate(g);
    p[o.r] = ZelSaturate(r);
    p[o.a] = 255;
}

// The red row's luma factor scales the luma for all three outputs, while
// each row takes the studio-range black level (16) off with its own factor.
inline void MatrixPixel(int y, int u, int v, const ZelYuvToRgbMatrix &m, ZelUint8 *p)
{
    int yc = (y * m.m[0][0]) >> 8;
    int c[3];
    for (int r = 0; r < 3; r++)
        c[r] = ZelSaturate(yc + ((m.m[r][1] * (u - 128) + m.m[r][2] * (v - 128) - 16 * m.m[r][0] + 128) >> 8));
    p[0] = (ZelUint8)c[2];
    p[1] = (ZelUint8)c[1];
    p[2] = (ZelUint8)c[0];
    p[3] = 255;
}

// The block walk shared by every YUV-to-RGB operation, over the column
// pairs from firstPair on (the vector forms finish their rows with it);
// pixel(y, u, v, out) converts one sample.
template <typename Pixel>
void I420ToRgb32(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                 ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                 const ZelYuvDither &d, ZelUint32 firstPair, const Pixel &pixel)
{
    ZelUint32 w8 = (width + 7) & ~7u;
    ZelUint32 pairs = width / 2;
    for (ZelUint32 j = 0; j < height / 2; j++)
    {
        const ZelUint8 *uRow = ZEL_ROW(u, uPitch, j);
        const ZelUint8 *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 i = firstPair; i < pairs; i++)
        {
            int cu = uRow[i], cv = vRow[i];
            if (d.on)
            {
                cu = d.Chroma(cu, d.uStart, j * pairs + i);
                cv = d.Chroma(cv, d.vStart, j * pairs + i);
            }
            for (ZelUint32 row = 2 * j; row < 2 * j + 2; row++)
            {
                const ZelUint8 *yRow = ZEL_ROW(y, yPitch, row);
                ZelUint8 *out = ZEL_ROW(dst, dstPitch, row);
                for (ZelUint32 x = 2 * i; x < 2 * i + 2; x++)
                {
                    int ys = yRow[x];
                    if (d.on)
                        ys = d.Luma(ys, row * w8 + x);
                    pixel(ys, cu, cv, out + 4 * x);
                }
            }
        }
    }
}

template <YuvMatrix kMatrix>
void I420ToRgb32Fixed(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                      ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                      ZelInt32 ditherLevel, const PixelOrder &order)
{
    ZelYuvDither d(ditherLevel);
    I420ToRgb32(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, d, 0,
                [&order](int ys, int cu, int cv, ZelUint8 *p) { YuvPixel<kMatrix>(ys, cu, cv, order, p); });
}

// RGB to YUV ------------------------------------------------------------------

// Byte positions of red, green and blue in a source pixel, and its size.
struct SourceOrder
{
    int r, g, b, size;
};
constexpr SourceOrder kSrcAbgr = {3, 2, 1, 4};
constexpr SourceOrder kSrcArgb = {1, 2, 3, 4};
constexpr SourceOrder kSrcBgra = {2, 1, 0, 4};
constexpr SourceOrder kSrcRgba = {0, 1, 2, 4};
constexpr SourceOrder kSrcRgb24 = {0, 1, 2, 3};
constexpr SourceOrder kSrcBgr24 = {2, 1, 0, 3};

constexpr ZelRgbToYuvMatrix kBt601 = {{{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}}};
constexpr ZelRgbToYuvMatrix kBt709 = {{{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}}};

struct Rgb
{
    int r, g, b;
};

inline Rgb ReadRgb(const ZelUint8 *p, const SourceOrder &o)
{
    return {p[o.r], p[o.g], p[o.b]};
}

// The row's sum with a flooring shift (>> on a negative int is arithmetic in
// every compiler this builds with, and C++20 defines it so).
inline int Dot(const ZelInt32 row[3], const Rgb &p)
{
    return (row[0] * p.r + row[1] * p.g + row[2] * p.b) >> 8;
}

inline ZelUint8 LumaOf(const ZelRgbToYuvMatrix &m, const Rgb &p)
{
    return (ZelUint8)(Dot(m.m[0], p) + 16);
}

inline Rgb Average(const Rgb &a, const Rgb &b)
{
    return {(a.r + b.r + 1) >> 1, (a.g + b.g + 1) >> 1, (a.b + b.b + 1) >> 1};
}

inline void ChromaOf(const ZelRgbToYuvMatrix &m, const Rgb &p, ZelUint8 *u, ZelUint8 *v)
{
    *u = (ZelUint8)(Dot(m.m[1], p) + 128);
    *v = (ZelUint8)(Dot(m.m[2], p) + 128);
}

// The source's picture rows top-down: a negative height walks up from the
// last row in memory.
struct SourceRows
{
    const ZelUint8 *first;
    ZelInt32 pitch;
    ZelUint32 rows;
    const ZelUint8 *Row(ZelUint32 r) const { return ZEL_ROW(first, pitch, r); }
};

inline SourceRows Upright(const ZelUint8 *src, ZelInt32 pitch, ZelInt32 height)
{
    ZelUint32 rows = height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
    if (height < 0 && rows > 0)
        return {ZEL_ROW(src, pitch, rows - 1), -pitch, rows};
    return {src, pitch, rows};
}

// The 32-bit method: chroma from the component averages.
void RgbToI420Averaged(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
                       const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height,
                       const SourceOrder &o, const ZelRgbToYuvMatrix &m)
{
    SourceRows s = Upright(src, srcPitch, height);
    ZelUint32 pairs = width / 2;
    int n = o.size;
    for (ZelUint32 j = 0; j < s.rows / 2; j++)
    {
        const ZelUint8 *r0 = s.Row(2 * j), *r1 = s.Row(2 * j + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * j), *y1 = ZEL_ROW(y, yPitch, 2 * j + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, j), *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            Rgb p00 = ReadRgb(r0 + 2 * i * n, o), p01 = ReadRgb(r0 + (2 * i + 1) * n, o);
            Rgb p10 = ReadRgb(r1 + 2 * i * n, o), p11 = ReadRgb(r1 + (2 * i + 1) * n, o);
            y0[2 * i] = LumaOf(m, p00);
            y0[2 * i + 1] = LumaOf(m, p01);
            y1[2 * i] = LumaOf(m, p10);
            y1[2 * i + 1] = LumaOf(m, p11);
            ChromaOf(m, Average(Average(p00, p10), Average(p01, p11)), &uRow[i], &vRow[i]);
        }
        if (width & 1)
        {
            ZelUint32 x = width - 1;
            Rgb t = ReadRgb(r0 + x * n, o), b = ReadRgb(r1 + x * n, o);
            y0[x] = y0[x + 1] = LumaOf(m, t);
            y1[x] = y1[x + 1] = LumaOf(m, b);
            ChromaOf(m, Average(t, b), &uRow[pairs], &vRow[pairs]);
        }
    }
    if (s.rows & 1)
    {
        ZelUint32 r = s.rows - 1;
        const ZelUint8 *row = s.Row(r);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, r), *y1 = ZEL_ROW(y, yPitch, r + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, r / 2), *vRow = ZEL_ROW(v, vPitch, r / 2);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            Rgb l = ReadRgb(row + 2 * i * n, o), rt = ReadRgb(row + (2 * i + 1) * n, o);
            y0[2 * i] = y1[2 * i] = LumaOf(m, l);
            y0[2 * i + 1] = y1[2 * i + 1] = LumaOf(m, rt);
            ChromaOf(m, Average(l, rt), &uRow[i], &vRow[i]);
        }
        if (width & 1)
        {
            ZelUint32 x = width - 1;
            Rgb k = ReadRgb(row + x * n, o);
            y0[x] = y0[x + 1] = y1[x] = y1[x + 1] = LumaOf(m, k);
            ChromaOf(m, k, &uRow[pairs], &vRow[pairs]);
        }
    }
}

// The 24-bit method: chroma per pixel, then averaged.
struct Chroma
{
    int u, v;
};

inline Chroma ChromaUnbiased(const Rgb &p)
{
    return {Dot(kBt601.m[1], p), Dot(kBt601.m[2], p)};
}

void Rgb24ToI420(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
                 const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height, const SourceOrder &o)
{
    const ZelRgbToYuvMatrix &m = kBt601;
    SourceRows s = Upright(src, srcPitch, height);
    ZelUint32 pairs = width / 2;
    for (ZelUint32 j = 0; j < s.rows / 2; j++)
    {
        const ZelUint8 *r0 = s.Row(2 * j), *r1 = s.Row(2 * j + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * j), *y1 = ZEL_ROW(y, yPitch, 2 * j + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, j), *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            Rgb p[4] = {ReadRgb(r0 + 6 * i, o), ReadRgb(r0 + 6 * i + 3, o), ReadRgb(r1 + 6 * i, o),
                        ReadRgb(r1 + 6 * i + 3, o)};
            y0[2 * i] = LumaOf(m, p[0]);
            y0[2 * i + 1] = LumaOf(m, p[1]);
            y1[2 * i] = LumaOf(m, p[2]);
            y1[2 * i + 1] = LumaOf(m, p[3]);
            int su = 0, sv = 0;
            for (const Rgb &q : p)
            {
                Chroma c = ChromaUnbiased(q);
                su += c.u;
                sv += c.v;
            }
            uRow[i] = ZelSaturate(((su + 2) >> 2) + 128);
            vRow[i] = ZelSaturate(((sv + 2) >> 2) + 128);
        }
        if (width & 1)
        {
            ZelUint32 x = width - 1;
            Rgb t = ReadRgb(r0 + 3 * x, o), b = ReadRgb(r1 + 3 * x, o);
            y0[x] = y0[x + 1] = LumaOf(m, t);
            y1[x] = y1[x + 1] = LumaOf(m, b);
            Chroma ct = ChromaUnbiased(t), cb = ChromaUnbiased(b);
            uRow[pairs] = ZelSaturate(((ct.u + cb.u + 1) >> 1) + 128);
            vRow[pairs] = ZelSaturate(((ct.v + cb.v + 1) >> 1) + 128);
        }
    }
    if (s.rows & 1)
    {
        ZelUint32 r = s.rows - 1;
        const ZelUint8 *row = s.Row(r);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, r), *y1 = ZEL_ROW(y, yPitch, r + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, r / 2), *vRow = ZEL_ROW(v, vPitch, r / 2);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            Rgb l = ReadRgb(row + 6 * i, o), rt = ReadRgb(row + 6 * i + 3, o);
            y0[2 * i] = y1[2 * i] = LumaOf(m, l);
            y0[2 * i + 1] = y1[2 * i + 1] = LumaOf(m, rt);
            Chroma cl = ChromaUnbiased(l), cr = ChromaUnbiased(rt);
            uRow[i] = ZelSaturate(((cl.u + cr.u + 1) >> 1) + 128);
            vRow[i] = ZelSaturate(((cl.v + cr.v + 1) >> 1) + 128);
        }
        if (width & 1)
        {
            ZelUint32 x = width - 1;
            if (r >= 1 && pairs >= 1)
            {
                // The corner repeats the samples above it and blends the
                // chroma above and to the left; its own pixel is not read.
                const ZelUint8 *above = ZEL_ROW(y, yPitch, r - 1);
                y0[x] = y1[x] = above[x];
                y0[x + 1] = y1[x + 1] = above[x + 1];
                const ZelUint8 *uAbove = ZEL_ROW(u, uPitch, r / 2 - 1), *vAbove = ZEL_ROW(v, vPitch, r / 2 - 1);
                uRow[pairs] = (ZelUint8)((uAbove[pairs] + uRow[pairs - 1] + 1) >> 1);
                vRow[pairs] = (ZelUint8)((vAbove[pairs] + vRow[pairs - 1] + 1) >> 1);
            }
            else
            {
                // No row above or no column to the left: the corner is
                // converted from its own pixel.
                Rgb k = ReadRgb(row + 3 * x, o);
                y0[x] = y0[x + 1] = y1[x] = y1[x + 1] = LumaOf(m, k);
                Chroma c = ChromaUnbiased(k);
                uRow[pairs] = ZelSaturate(c.u + 128);
                vRow[pairs] = ZelSaturate(c.v + 128);
            }
        }
    }
}

}  // namespace

void ZelI420ToRgb32Pairs_c(ZelRgb32Kind kind, const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                           const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                           ZelUint32 height, const ZelYuvDither &dither, ZelUint32 firstPair)
{
    const PixelOrder &order = kind == ZEL_RGB32_ABGR   ? kAbgr
                              : kind == ZEL_RGB32_ARGB ? kArgb
                              : kind == ZEL_RGB32_RGBA ? kRgba
                                                       : kBgra;
    if (kind == ZEL_RGB32_BGRA_BT709)
        I420ToRgb32(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, dither, firstPair,
                    [&order](int ys, int cu, int cv, ZelUint8 *p) { YuvPixel<YuvMatrix::Bt709>(ys, cu, cv, order, p); });
    else
        I420ToRgb32(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, dither, firstPair,
                    [&order](int ys, int cu, int cv, ZelUint8 *p) { YuvPixel<YuvMatrix::Bt601>(ys, cu, cv, order, p); });
}

// Entry points ------------------------------------------------------------------

#define ZEL_RGB32_ENTRY(name, slot)                                                                              \
    void name(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,         \
              ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,              \
              ZelInt32 ditherLevel)                                                                              \
    {                                                                                                            \
        ZEL_VIDEO_KERNEL_GET(ZelConvertI420ToRgb32Func, slot)                                                    \
        (y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel);                            \
    }
#define ZEL_TO_I420_ENTRY(name, slot)                                                                            \
    void name(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,          \
              const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height)                          \
    {                                                                                                            \
        ZEL_VIDEO_KERNEL_GET(ZelConvertToI420Func, slot)(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, \
                                                         height);                                                \
    }

ZEL_TO_I420_ENTRY(ZelConvertAbgrToI420, ZEL_VIDEO_KERNEL_CONVERT_ABGR_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToAbgr, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ABGR)
ZEL_TO_I420_ENTRY(ZelConvertArgbToI420, ZEL_VIDEO_KERNEL_CONVERT_ARGB_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToArgb, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ARGB)
ZEL_TO_I420_ENTRY(ZelConvertBgraToI420Bt709, ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420_BT709)
ZEL_RGB32_ENTRY(ZelConvertI420ToBgraBt709, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA_BT709)
ZEL_TO_I420_ENTRY(ZelConvertBgraToI420, ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToBgra, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA)
ZEL_TO_I420_ENTRY(ZelConvertRgbaToI420, ZEL_VIDEO_KERNEL_CONVERT_RGBA_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToRgba, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_RGBA)
ZEL_TO_I420_ENTRY(ZelConvertRgb24ToI420, ZEL_VIDEO_KERNEL_CONVERT_RGB24_TO_I420)
ZEL_TO_I420_ENTRY(ZelConvertBgr24ToI420, ZEL_VIDEO_KERNEL_CONVERT_BGR24_TO_I420)
ZEL_TO_I420_ENTRY(ZelConvertYUY2ToI420, ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToYUY2, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_YUY2)
ZEL_TO_I420_ENTRY(ZelConvertUYVYToI420, ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420)
ZEL_RGB32_ENTRY(ZelConvertI420ToUYVY, ZEL_VIDEO_KERNEL_CONVERT_I420_TO_UYVY)
ZEL_TO_I420_ENTRY(ZelConvertSignedYUY2ToI420, ZEL_VIDEO_KERNEL_CONVERT_SIGNED_YUY2_TO_I420)
ZEL_TO_I420_ENTRY(ZelConvertM420ToI420, ZEL_VIDEO_KERNEL_CONVERT_M420_TO_I420)

void ZelI420FlipVertical(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
                         ZelUint32 width, ZelUint32 height)
{
    ZEL_VIDEO_KERNEL_GET(ZelI420FlipVerticalFunc, ZEL_VIDEO_KERNEL_I420_FLIP_VERTICAL)
    (y, yPitch, u, uPitch, v, vPitch, width, height);
}

void ZelConvertYUY2ToI420Rotate(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height, ZelInt32 angle)
{
    ZEL_VIDEO_KERNEL_GET(ZelConvertToI420RotateFunc, ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420_ROTATE)
    (y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, angle);
}

void ZelConvertUYVYToI420Rotate(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height, ZelInt32 angle)
{
    ZEL_VIDEO_KERNEL_GET(ZelConvertToI420RotateFunc, ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420_ROTATE)
    (y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, angle);
}

// Plain forms -------------------------------------------------------------------

void ZelConvertI420ToAbgr_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToRgb32Fixed<YuvMatrix::Bt601>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel,
                                       kAbgr);
}

void ZelConvertI420ToArgb_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToRgb32Fixed<YuvMatrix::Bt601>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel,
                                       kArgb);
}

void ZelConvertI420ToBgraBt709_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                 const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                 ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToRgb32Fixed<YuvMatrix::Bt709>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel,
                                       kBgra);
}

void ZelConvertI420ToBgra_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToRgb32Fixed<YuvMatrix::Bt601>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel,
                                       kBgra);
}

void ZelConvertI420ToRgba_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToRgb32Fixed<YuvMatrix::Bt601>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel,
                                       kRgba);
}

void ZelConvertI420ToBgraWithMatrix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                    const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                    ZelUint32 width, ZelUint32 height, const ZelYuvToRgbMatrix *matrix,
                                    ZelInt32 ditherLevel)
{
    const ZelYuvToRgbMatrix &m = *matrix;
    ZelYuvDither d(ditherLevel);
    I420ToRgb32(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, d, 0,
                [&m](int ys, int cu, int cv, ZelUint8 *p) { MatrixPixel(ys, cu, cv, m, p); });
}

#define ZEL_RGB_TO_I420_PLAIN(name, order, matrix)                                                             \
    void name(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,         \
              const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height)                         \
    {                                                                                                           \
        RgbToI420Averaged(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, order, matrix);        \
    }

ZEL_RGB_TO_I420_PLAIN(ZelConvertAbgrToI420_c, kSrcAbgr, kBt601)
ZEL_RGB_TO_I420_PLAIN(ZelConvertArgbToI420_c, kSrcArgb, kBt601)
ZEL_RGB_TO_I420_PLAIN(ZelConvertBgraToI420Bt709_c, kSrcBgra, kBt709)
ZEL_RGB_TO_I420_PLAIN(ZelConvertBgraToI420_c, kSrcBgra, kBt601)
ZEL_RGB_TO_I420_PLAIN(ZelConvertRgbaToI420_c, kSrcRgba, kBt601)

void ZelConvertBgraToI420WithMatrix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                    ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                    ZelInt32 height, const ZelRgbToYuvMatrix *matrix)
{
    RgbToI420Averaged(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, kSrcBgra, *matrix);
}

void ZelConvertRgb24ToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                             ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                             ZelInt32 height)
{
    Rgb24ToI420(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, kSrcRgb24);
}

void ZelConvertBgr24ToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                             ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                             ZelInt32 height)
{
    Rgb24ToI420(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, kSrcBgr24);
}

// Bayer ---------------------------------------------------------------------------

void ZelDemosaicBayerToBgra(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows, ZelUint8 *bgra)
{
    // Neighbours outside the mosaic repeat the nearest sample inside it.
    auto at = [&](ZelInt64 yy, ZelInt64 xx) -> int {
        yy = yy < 0 ? 0 : yy >= (ZelInt64)rows ? (ZelInt64)rows - 1 : yy;
        xx = xx < 0 ? 0 : xx >= (ZelInt64)width ? (ZelInt64)width - 1 : xx;
        return ZEL_ROW(src, srcPitch, yy)[xx];
    };
    for (ZelUint32 yy = 0; yy < rows; yy++)
    {
        for (ZelUint32 xx = 0; xx < width; xx++)
        {
            ZelInt64 r = yy, c = xx;
            int s = at(r, c);
            int cross = (at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1)) >> 2;
            int diagonal = (at(r - 1, c - 1) + at(r - 1, c + 1) + at(r + 1, c - 1) + at(r + 1, c + 1)) >> 2;
            int vertical = (at(r - 1, c) + at(r + 1, c)) >> 1;
            int horizontal = (at(r, c - 1) + at(r, c + 1)) >> 1;
            int b, g, red;
            bool oddRow = yy & 1, oddColumn = xx & 1;
            if (!oddRow && !oddColumn)
                b = s, g = cross, red = diagonal;
            else if (!oddRow)
                b = horizontal, g = s, red = vertical;
            else if (!oddColumn)
                b = vertical, g = s, red = horizontal;
            else
                b = diagonal, g = cross, red = s;
            ZelUint8 *p = bgra + 4 * ((size_t)yy * width + xx);
            p[0] = (ZelUint8)b;
            p[1] = (ZelUint8)g;
            p[2] = (ZelUint8)red;
            p[3] = 255;
        }
    }
}

ZelBool ZelConvertBayerToI420(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                              ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                              ZelInt32 height)
{
    ZelUint32 rows = height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
    ZelUint64 bytes = (ZelUint64)width * rows * 4;
    if (bytes == 0 || 4ull * width > 0x7FFFFFFFull || bytes > (ZelUint64)(size_t)-1)
        return bytes == 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelUint8 *bgra = (ZelUint8 *)malloc((size_t)bytes);
    if (bgra == nullptr)
        return ZEL_FALSE;
    ZelDemosaicBayerToBgra(src, srcPitch, width, rows, bgra);
    ZelConvertBgraToI420(y, yPitch, u, uPitch, v, vPitch, bgra, (ZelInt32)(4 * width), width, height);
    free(bgra);
    return ZEL_TRUE;
}
