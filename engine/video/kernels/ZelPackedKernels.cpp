// Plain reference forms of the packed 4:2:2 and M420 kernels, the dithered
// packers and the vertical flip.
#include <string.h>

#include "ZelColorKernels.h"
#include "ZelVideoKernels.h"

// Widening both factors before the multiply lets a negative pitch step backwards through memory,
// which the bottom-up walks rely on.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// Byte positions within a 4-byte pixel pair.
struct PairLayout
{
    // y0 and y1 are the left and right pixel of the pair; u and v belong to both. The converters
    // take every offset from here, so one loop serves both byte orders.
    int y0, u, y1, v;
};
constexpr PairLayout kYuy2 = {0, 1, 2, 3};
constexpr PairLayout kUyvy = {1, 0, 3, 2};

inline ZelUint32 AbsRows(ZelInt32 height)
{
    // Negating after the cast to unsigned keeps the most negative height defined: -2147483648
    // gives 2147483648, where a signed negation would overflow.
    return height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
}

// Where each converted sample goes: the unrotated position, or its place
// after a quarter-turn rotation of the picture area (width x rows luma,
// width/2 x rows/2 chroma).
struct Placement
{
    ZelInt32 angle;  // 0, 90, 180 or 270
    // The size of the source picture before rotation. rows is the height without its sign and is
    // not rounded up to even.
    ZelUint32 width, rows;

    // False when the sample lies outside the rotated picture (the repeated
    // last row of an odd height).
    bool Luma(ZelUint32 x, ZelUint32 y, ZelUint32 *dx, ZelUint32 *dy) const
    {
        return Map(x, y, width, rows, dx, dy);
    }
    bool Chroma(ZelUint32 x, ZelUint32 y, ZelUint32 *dx, ZelUint32 *dy) const
    {
        // Halving rounds down, so with 5 rows the chroma area is 2 rows high and the third chroma
        // row, k = 2, is dropped when the angle is not 0.
        return Map(x, y, width / 2, rows / 2, dx, dy);
    }
    bool Map(ZelUint32 x, ZelUint32 y, ZelUint32 w, ZelUint32 h, ZelUint32 *dx, ZelUint32 *dy) const
    {
        // There is no bounds test here, so an odd height writes one luma row past the picture: 5
        // rows fill luma rows 0 to 5 and chroma rows 0 to 2. The destination planes must have room
        // for that.
        if (angle == 0)
        {
            *dx = x, *dy = y;
            return true;
        }
        // This has to come before the switch, because h - 1 - y and w - 1 - x are unsigned and
        // would wrap to huge positions.
        if (y >= h || x >= w)
            return false;
        switch (angle)
        {
        // Clockwise: the top source row becomes the right column. With w = 4 and h = 2, (0, 0)
        // goes to (1, 0) and (3, 1) goes to (0, 3), so the result is h wide and w high.
        case 90:
            *dx = h - 1 - y, *dy = x;
            break;
        case 180:
            *dx = w - 1 - x, *dy = h - 1 - y;
            break;
        // Handles 270, and any other value that reaches it, as a counter-clockwise quarter turn.
        // With w = 4 and h = 2, (0, 0) goes to (0, 3) and (3, 1) goes to (1, 0).
        default:
            *dx = y, *dy = w - 1 - x;
            break;
        }
        return true;
    }
};

struct Planes
{
    ZelUint8 *y, *u, *v;
    ZelInt32 yPitch, uPitch, vPitch;
    // Held by reference, so the Placement must outlive this object; the callers below keep it in a
    // local variable.
    const Placement &place;

    void PutLuma(ZelUint32 x, ZelUint32 yy, ZelUint8 value) const
    {
        ZelUint32 dx, dy;
        if (place.Luma(x, yy, &dx, &dy))
            ZEL_ROW(y, yPitch, dy)[dx] = value;
    }
    void PutChroma(ZelUint32 x, ZelUint32 yy, ZelUint8 cu, ZelUint8 cv) const
    {
        ZelUint32 dx, dy;
        if (place.Chroma(x, yy, &dx, &dy))
        {
            ZEL_ROW(u, uPitch, dy)[dx] = cu;
            ZEL_ROW(v, vPitch, dy)[dx] = cv;
        }
    }
};

// Walks row pairs of a packed 4:2:2 source; an odd last row stands for the
// pair (itself, itself) with unaveraged chroma.
void PackedToI420(const Planes &out, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height,
                  const PairLayout &l)
{
    ZelUint32 rows = AbsRows(height);
    // A negative height reads the source bottom-up: start at the last stored row and step back, so
    // that row 0 of the walk is stored row rows - 1.
    if (height < 0 && rows > 0)
    {
        src = ZEL_ROW(src, srcPitch, rows - 1);
        srcPitch = -srcPitch;
    }
    // An odd width rounds down, so its last column is neither read nor written.
    ZelUint32 pairs = width / 2;
    for (ZelUint32 k = 0; k < (rows + 1) / 2; k++)
    {
        const ZelUint8 *r0 = ZEL_ROW(src, srcPitch, 2 * k);
        // True only in the last pass of an odd height, for example k = 2 with 5 rows. Row r1 then
        // repeats r0, which avoids reading a source row past the end.
        bool single = 2 * k + 1 == rows;
        const ZelUint8 *r1 = single ? r0 : ZEL_ROW(src, srcPitch, 2 * k + 1);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            const ZelUint8 *a = r0 + 4 * i, *b = r1 + 4 * i;
            out.PutLuma(2 * i, 2 * k, a[l.y0]);
            out.PutLuma(2 * i + 1, 2 * k, a[l.y1]);
            out.PutLuma(2 * i, 2 * k + 1, b[l.y0]);
            out.PutLuma(2 * i + 1, 2 * k + 1, b[l.y1]);
            if (single)
                out.PutChroma(i, k, a[l.u], a[l.v]);
            else
                out.PutChroma(i, k, (ZelUint8)((a[l.u] + b[l.u] + 1) >> 1), (ZelUint8)((a[l.v] + b[l.v] + 1) >> 1));
        }
    }
}

// Squeezes full-range luma into 16 to 235: 0 gives 16, and 255 gives (56100 >> 8) + 16 = 219 + 16
// = 235.
inline ZelUint8 SignedLuma(ZelUint8 y)
{
    return (ZelUint8)(((y * 220) >> 8) + 16);
}

// Reads the byte as a signed value centred on zero and scales it by 113/128, so -128 gives -113
// and 127 gives 112. The callers add the 128 bias, which puts the stored result between 15 and
// 240.
inline int SignedChroma(ZelUint8 c)
{
    return ((ZelInt8)c * 113) >> 7;
}

void I420ToPacked(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                  ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                  ZelInt32 ditherLevel, const PairLayout &l)
{
    bool dither = ditherLevel > 0;
    ZelUint32 sY = 0, sU = 0, sV = 0;
    int m = 0;
    // The start positions are drawn once per call, and only when dithering is on, so an undithered
    // call draws nothing.
    if (dither)
    {
        ZelUint32 starts[3];
        ZelVideoDrawDitherStarts(starts);
        // Clearing the low three bits makes each start a multiple of 8. With the row strides below
        // also rounded to 8, each row begins at a multiple of 8 in the noise sequence.
        sY = starts[0] & 0x3FF8u;
        sU = starts[1] & 0x3FF8u;
        sV = starts[2] & 0x3FF8u;
        // A higher level means a smaller shift and stronger noise: level 1 gives m = 2, level 2
        // gives 1, and level 3 or more gives 0.
        m = 3 - (ditherLevel > 3 ? 3 : ditherLevel);
    }
    // These strides only index the noise and do not affect the pixel pitches. A width of 20 steps
    // luma by 24 per row and chroma, 10 samples wide, by 16.
    ZelUint32 w8 = (width + 7) & ~7u;
    ZelUint32 c8 = (width / 2 + 7) & ~7u;
    // Each term is half the divisor of its shift, so the noise is rounded to nearest. At m = 2
    // luma adds 2 before >> 2, and chroma adds 4 before >> 3.
    int lumaRound = (1 << m) >> 1, chromaRound = 1 << m;
    auto luma = [&](int sample, ZelUint32 index) -> ZelUint8 {
        if (!dither)
            return (ZelUint8)sample;
        return ZelSaturate(sample + ((g_ZelDither[(sY + index) & ZEL_DITHER_MASK] + lumaRound) >> m));
    };
    auto chroma = [&](int sample, ZelUint32 start, ZelUint32 index) -> ZelUint8 {
        if (!dither)
            return (ZelUint8)sample;
        // The extra bit of shift gives chroma about half the noise amplitude of luma.
        return ZelSaturate(sample + ((g_ZelDither[(start + index) & ZEL_DITHER_MASK] + chromaRound) >> (m + 1)));
    };
    // Rows are written in pairs, so an odd last row of the destination is left untouched.
    for (ZelUint32 k = 0; k < height / 2; k++)
    {
        const ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 row = 2 * k; row < 2 * k + 2; row++)
        {
            const ZelUint8 *yRow = ZEL_ROW(y, yPitch, row);
            ZelUint8 *d = ZEL_ROW(dst, dstPitch, row);
            for (ZelUint32 i = 0; i < width / 2; i++)
            {
                d[4 * i + l.y0] = luma(yRow[2 * i], row * w8 + 2 * i);
                d[4 * i + l.y1] = luma(yRow[2 * i + 1], row * w8 + 2 * i + 1);
                // The chroma index uses k and not row, so both rows of a pair carry identical
                // chroma, noise included.
                d[4 * i + l.u] = chroma(uRow[i], sU, k * c8 + i);
                d[4 * i + l.v] = chroma(vRow[i], sV, k * c8 + i);
            }
        }
    }
}

void SwapRows(ZelUint8 *plane, ZelInt32 pitch, ZelUint32 width, ZelUint32 a, ZelUint32 b)
{
    ZelUint8 *ra = ZEL_ROW(plane, pitch, a), *rb = ZEL_ROW(plane, pitch, b);
    for (ZelUint32 x = 0; x < width; x++)
    {
        ZelUint8 t = ra[x];
        ra[x] = rb[x];
        rb[x] = t;
    }
}

inline ZelInt32 NormaliseAngle(ZelInt32 angle)
{
    // Everything but 0, 90 and 180 becomes 270, including values such as -90 or 450; no angle is
    // rejected.
    return angle == 0 || angle == 90 || angle == 180 ? angle : 270;
}

}  // namespace

void ZelConvertYUY2ToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                            ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                            ZelInt32 height)
{
    Placement place = {0, width, AbsRows(height)};
    PackedToI420({y, u, v, yPitch, uPitch, vPitch, place}, src, srcPitch, width, height, kYuy2);
}

void ZelConvertUYVYToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                            ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                            ZelInt32 height)
{
    Placement place = {0, width, AbsRows(height)};
    PackedToI420({y, u, v, yPitch, uPitch, vPitch, place}, src, srcPitch, width, height, kUyvy);
}

// A quarter turn of an odd-height picture places it exactly where
// converting and then rotating the picture area would: the repeated last
// row that the unrotated conversion stores below the picture has no place
// inside the rotated one and is dropped, so nothing is written beside it.
void ZelConvertYUY2ToI420Rotate_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                  ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                  ZelInt32 height, ZelInt32 angle)
{
    Placement place = {NormaliseAngle(angle), width, AbsRows(height)};
    PackedToI420({y, u, v, yPitch, uPitch, vPitch, place}, src, srcPitch, width, height, kYuy2);
}

void ZelConvertUYVYToI420Rotate_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                  ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                  ZelInt32 height, ZelInt32 angle)
{
    Placement place = {NormaliseAngle(angle), width, AbsRows(height)};
    PackedToI420({y, u, v, yPitch, uPitch, vPitch, place}, src, srcPitch, width, height, kUyvy);
}

void ZelConvertSignedYUY2ToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                  ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                  ZelInt32 height)
{
    ZelUint32 rows = AbsRows(height);
    if (height < 0 && rows > 0)
    {
        src = ZEL_ROW(src, srcPitch, rows - 1);
        srcPitch = -srcPitch;
    }
    for (ZelUint32 k = 0; k < (rows + 1) / 2; k++)
    {
        const ZelUint8 *r0 = ZEL_ROW(src, srcPitch, 2 * k);
        bool single = 2 * k + 1 == rows;
        const ZelUint8 *r1 = single ? r0 : ZEL_ROW(src, srcPitch, 2 * k + 1);
        // With an odd height the last y1 lies one row below the picture and receives a copy of the
        // last row, so the luma plane needs rows + 1 rows.
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * k), *y1 = ZEL_ROW(y, yPitch, 2 * k + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 i = 0; i < width / 2; i++)
        {
            const ZelUint8 *a = r0 + 4 * i, *b = r1 + 4 * i;
            y0[2 * i] = SignedLuma(a[0]);
            y0[2 * i + 1] = SignedLuma(a[2]);
            y1[2 * i] = SignedLuma(b[0]);
            y1[2 * i + 1] = SignedLuma(b[2]);
            if (single)
            {
                uRow[i] = (ZelUint8)(SignedChroma(a[1]) + 128);
                vRow[i] = (ZelUint8)(SignedChroma(a[3]) + 128);
            }
            else
            {
                // Each row is scaled before averaging, and 257 is twice the 128 bias plus 1 for
                // rounding. Bytes 10 and 20 scale to 8 and 17, and (8 + 17 + 257) >> 1 = 141.
                uRow[i] = (ZelUint8)((SignedChroma(a[1]) + SignedChroma(b[1]) + 257) >> 1);
                vRow[i] = (ZelUint8)((SignedChroma(a[3]) + SignedChroma(b[3]) + 257) >> 1);
            }
        }
    }
}

void ZelConvertM420ToI420_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                            ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 groupPitch, ZelUint32 width,
                            ZelInt32 height)
{
    // A group holds two luma rows followed by one row of interleaved chroma, and groupPitch is the
    // distance between whole groups. An odd last row is dropped: height 5 converts 2 groups.
    ZelUint32 groups = AbsRows(height) / 2;
    // A height of -1 gives no groups, and without the second test groups - 1 would wrap.
    if (height < 0 && groups > 0)
    {
        src = ZEL_ROW(src, groupPitch, groups - 1);
        groupPitch = -groupPitch;
    }
    for (ZelUint32 g = 0; g < groups; g++)
    {
        const ZelUint8 *group = ZEL_ROW(src, groupPitch, g);
        memcpy(ZEL_ROW(y, yPitch, 2 * g), group, width);
        memcpy(ZEL_ROW(y, yPitch, 2 * g + 1), group + width, width);
        const ZelUint8 *c = group + 2 * (size_t)width;
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, g), *vRow = ZEL_ROW(v, vPitch, g);
        for (ZelUint32 i = 0; i < width / 2; i++)
        {
            uRow[i] = c[2 * i];
            vRow[i] = c[2 * i + 1];
        }
    }
}

void ZelConvertI420ToYUY2_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel, kYuy2);
}

void ZelConvertI420ToUYVY_c(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                            const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                            ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel, kUyvy);
}

void ZelI420FlipVertical_c(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                           ZelInt32 vPitch, ZelUint32 width, ZelUint32 height)
{
    // Swaps in place from the outside in. With height 5, rows 0 and 4 then 1 and 3 change places
    // and row 2 stays. Height 0 never enters the loop, so height - 1 - r cannot wrap.
    for (ZelUint32 r = 0; r < height / 2; r++)
        SwapRows(y, yPitch, width, r, height - 1 - r);
    ZelUint32 hc = height / 2;
    // height / 4 is half of hc rounded down: height 6 has 3 chroma rows, so one swap exchanges
    // rows 0 and 2 and the middle row stays.
    for (ZelUint32 r = 0; r < height / 4; r++)
    {
        SwapRows(u, uPitch, width / 2, r, hc - 1 - r);
        SwapRows(v, vPitch, width / 2, r, hc - 1 - r);
    }
}
