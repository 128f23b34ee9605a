// SSE2 forms of the smoothing, the 5 x 5 blur, the sharpener, the
// brightness mapping and the temporal select. Sums stay within 16-bit lanes (at most
// 16 x 255 + 8 for the smoothing, 8 x 255 for the sharpening difference), so
// the lanes give the plain integer results; the columns a vector step does
// not cover are done by the plain code.
#include <emmintrin.h>
#include <string.h>

#include "ZelFilterKernels.h"
#include "ZelFilterKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

inline __m128i Load8(const ZelUint8 *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}

// The 3 x 3 neighbourhood sum without the centre, for eight columns from x.
template <typename T>
inline __m128i Neighbours8(const T *above, const T *row, const T *below, ZelUint32 x);

template <>
inline __m128i Neighbours8(const ZelUint8 *above, const ZelUint8 *row, const ZelUint8 *below, ZelUint32 x)
{
    __m128i s = _mm_add_epi16(_mm_add_epi16(Load8(above + x - 1), Load8(above + x)), Load8(above + x + 1));
    s = _mm_add_epi16(s, _mm_add_epi16(Load8(row + x - 1), Load8(row + x + 1)));
    return _mm_add_epi16(s, _mm_add_epi16(_mm_add_epi16(Load8(below + x - 1), Load8(below + x)), Load8(below + x + 1)));
}

}  // namespace

void ZelSmoothPlaneInterior_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    const __m128i eight = _mm_set1_epi16(8);
    for (ZelUint32 r = 0; r < height; r++)
    {
        bool copy = (r == 0 && !above) || (r == height - 1 && !below) || width < 2;
        if (copy || width < 10)
        {
            // Rows that are copied, and planes too narrow for a vector step.
            ZelSmoothPlaneInterior_c(ZEL_ROW(src, srcPitch, r), srcPitch, width, 1, ZEL_ROW(dst, dstPitch, r),
                                     dstPitch, r > 0 || above, r + 1 < height || below);
            continue;
        }
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        const ZelUint8 *up = ZEL_ROW(src, srcPitch, (ZelInt64)r - 1), *down = ZEL_ROW(src, srcPitch, (ZelInt64)r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        d[0] = row[0];
        ZelUint32 x = 1;
        for (; x + 8 < width; x += 8)
        {
            __m128i sum = _mm_add_epi16(_mm_slli_epi16(Load8(row + x), 3), Neighbours8(up, row, down, x));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
        }
        for (; x + 1 < width; x++)
        {
            int n8 = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x + 1] + down[x - 1] + down[x] + down[x + 1];
            d[x] = (ZelUint8)((8 * row[x] + n8 + 8) >> 4);
        }
        d[width - 1] = row[width - 1];
    }
}

// The whole-plane smoothing: interior columns eight at a time, the two edge
// columns and rows with one vertical neighbour by their own kernels (the
// largest sum, 4 x 255 + 4 x 255 + 4, fits a 16-bit lane).
void ZelSmoothPlane_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                         ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    if (height < 2 || width < 10)
    {
        ZelSmoothPlane_c(src, srcPitch, width, height, dst, dstPitch, hasRowAbove, hasRowBelow);
        return;
    }
    bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    const ZelUint32 last = width - 1;
    const __m128i four = _mm_set1_epi16(4), eight = _mm_set1_epi16(8);
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        const ZelUint8 *up = ZEL_ROW(src, srcPitch, (ZelInt64)r - 1);
        const ZelUint8 *down = ZEL_ROW(src, srcPitch, (ZelInt64)r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        bool noUp = r == 0 && !above, noDown = r == height - 1 && !below;
        ZelUint32 x = 1;
        if (!noUp && !noDown)
        {
            d[0] = (ZelUint8)((3 * row[0] + up[0] + down[0] + row[1] + up[1] + down[1] + 4) >> 3);
            for (; x + 8 < width; x += 8)
            {
                __m128i sum = _mm_add_epi16(_mm_slli_epi16(Load8(row + x), 3), Neighbours8(up, row, down, x));
                sum = _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
                _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
            }
            for (; x < last; x++)
            {
                int n8 = up[x - 1] + up[x] + up[x + 1] + row[x - 1] + row[x + 1] + down[x - 1] + down[x] + down[x + 1];
                d[x] = (ZelUint8)((8 * row[x] + n8 + 8) >> 4);
            }
            d[last] = (ZelUint8)((3 * row[last] + up[last] + down[last] + row[last - 1] + up[last - 1] +
                                  down[last - 1] + 4) >>
                                 3);
            continue;
        }
        // One vertical neighbour only; the other row may not be read.
        const ZelUint8 *other = noUp ? down : up;
        d[0] = (ZelUint8)((2 * row[0] + row[1] + other[0] + 2) >> 2);
        for (; x + 8 < width; x += 8)
        {
            __m128i sum = _mm_add_epi16(_mm_slli_epi16(Load8(row + x), 2), _mm_add_epi16(Load8(row + x - 1),
                                                                                         Load8(row + x + 1)));
            sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(Load8(other + x), 1), four));
            sum = _mm_srli_epi16(sum, 3);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
        }
        for (; x < last; x++)
            d[x] = (ZelUint8)((4 * row[x] + row[x - 1] + row[x + 1] + 2 * other[x] + 4) >> 3);
        d[last] = (ZelUint8)((2 * row[last] + row[last - 1] + other[last] + 2) >> 2);
    }
}

// The 5 x 5 blur: (strength x N24 + (256 - 24 strength) x c + 128) >> 8. For
// strengths 0 to 10 the sum is at most 256 x 255 + 128, so it fits an
// unsigned 16-bit lane and never needs clipping; other strengths take the
// plain form. Eight pixels read the same columns x - 2 .. x + 9 that the
// plain form reads for them.
void ZelBlurPlane5x5_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelInt32 unused, ZelInt32 hasLeft, ZelInt32 hasRight, ZelInt32 hasAbove,
                          ZelInt32 hasBelow, ZelInt32 strength)
{
    if (height < 2 || strength < 0 || strength > 10)
    {
        ZelBlurPlane5x5_c(src, srcPitch, width, height, dst, dstPitch, unused, hasLeft, hasRight, hasAbove, hasBelow,
                          strength);
        return;
    }
    bool left = (hasLeft & 0xFF) != 0, right = (hasRight & 0xFF) != 0;
    bool above = (hasAbove & 0xFF) != 0, below = (hasBelow & 0xFF) != 0;
    const ZelInt32 centre = 256 - 24 * strength;
    const __m128i k = _mm_set1_epi16((short)strength), kc = _mm_set1_epi16((short)centre);
    const __m128i round = _mm_set1_epi16(128);
    // Columns [first, end) are filtered; the others are copied.
    const ZelUint32 first = left ? 0 : 2;
    const ZelUint32 end = right ? width : (width >= 2 ? width - 2 : 0);
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        bool copyRow = (!above && r < 2) || (!below && r + 2 >= height);
        if (copyRow || first >= end)
        {
            memmove(d, row, width);
            continue;
        }
        const ZelUint8 *rows[5];
        for (int dy = -2; dy <= 2; dy++)
            rows[dy + 2] = ZEL_ROW(src, srcPitch, (ZelInt64)r + dy);
        for (ZelUint32 x = 0; x < first && x < width; x++)
            d[x] = row[x];
        ZelUint32 x = first;
        for (; x + 8 <= end; x += 8)
        {
            __m128i sum = _mm_setzero_si128();
            for (int dy = 0; dy < 5; dy++)
            {
                const ZelUint8 *s = rows[dy] + (ptrdiff_t)x;
                sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(Load8(s - 2), Load8(s - 1)),
                                                       _mm_add_epi16(Load8(s), _mm_add_epi16(Load8(s + 1),
                                                                                             Load8(s + 2)))));
            }
            __m128i c = Load8(row + x);
            __m128i n24 = _mm_sub_epi16(sum, c);
            __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(n24, k), _mm_mullo_epi16(c, kc)), round);
            v = _mm_srli_epi16(v, 8);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(v, v));
        }
        for (; x < end; x++)
        {
            ZelInt32 n24 = 0;
            for (int dy = 0; dy < 5; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    n24 += rows[dy][(ZelInt64)x + dx];
            n24 -= row[x];
            d[x] = (ZelUint8)((strength * n24 + centre * row[x] + 128) >> 8);
        }
        for (; x < width; x++)
            d[x] = row[x];
    }
}

void ZelSharpenPlane_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                          ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 shift)
{
    if (height < 3 || width < 10)
    {
        ZelSharpenPlane_c(src, srcPitch, width, height, scratch, scratchPitch, dst, dstPitch, shift);
        return;
    }
    ZelSmoothPlaneInterior_sse2(src, srcPitch, width, height, scratch, scratchPitch, 0, 0);
    if (dst != src)
    {
        memcpy(dst, src, width);
        memcpy(ZEL_ROW(dst, dstPitch, height - 1), ZEL_ROW(src, srcPitch, height - 1), width);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (ZelUint32 r = 1; r + 1 < height; r++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, r);
        const ZelUint8 *t0 = ZEL_ROW(scratch, scratchPitch, r - 1), *t1 = ZEL_ROW(scratch, scratchPitch, r),
                       *t2 = ZEL_ROW(scratch, scratchPitch, r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        d[0] = s[0];
        ZelUint32 x = 1;
        for (; x + 8 < width; x += 8)
        {
            __m128i diff = _mm_sub_epi16(_mm_slli_epi16(Load8(t1 + x), 3), Neighbours8(t0, t1, t2, x));
            __m128i out = _mm_add_epi16(Load8(s + x), _mm_sra_epi16(diff, count));
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(out, out));
        }
        for (; x + 1 < width; x++)
        {
            ZelInt32 nt8 = t0[x - 1] + t0[x] + t0[x + 1] + t1[x - 1] + t1[x + 1] + t2[x - 1] + t2[x] + t2[x + 1];
            ZelInt32 v = s[x] + ((8 * t1[x] - nt8) >> shift);
            d[x] = (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        d[width - 1] = s[width - 1];
    }
}

void ZelBrightnessContrast16x16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
{
    if ((gain & 0xFF) == 0)
    {
        for (int r = 0; r < 16; r++)
            _mm_storeu_si128((__m128i *)ZEL_ROW(dst, dstPitch, r),
                             _mm_loadu_si128((const __m128i *)ZEL_ROW(src, srcPitch, r)));
        return;
    }
    const __m128i g = _mm_set1_epi16((short)(gain & 0xFF)), add = _mm_set1_epi16((short)(offset & 0xFF));
    const __m128i lo = _mm_set1_epi16((short)(minimum & 0xFF)), hi = _mm_set1_epi16((short)(maximum & 0xFF));
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 16; r++)
    {
        __m128i s = _mm_loadu_si128((const __m128i *)ZEL_ROW(src, srcPitch, r));
        __m128i out[2];
        for (int half = 0; half < 2; half++)
        {
            __m128i v = half == 0 ? _mm_unpacklo_epi8(s, zero) : _mm_unpackhi_epi8(s, zero);
            // 255 x 255 fits an unsigned 16-bit product.
            v = _mm_add_epi16(add, _mm_srli_epi16(_mm_mullo_epi16(v, g), 7));
            out[half] = _mm_max_epi16(_mm_min_epi16(v, hi), lo);
        }
        _mm_storeu_si128((__m128i *)ZEL_ROW(dst, dstPitch, r), _mm_packus_epi16(out[0], out[1]));
    }
}

// |current - previous| > threshold as a byte mask: the saturating
// difference is non-zero exactly then, for every threshold up to 255.
void ZelTemporalNoiseSelect_sse2(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                                 ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                 const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                 ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                 ZelInt32 blockFlags)
{
    if (threshold < 0 || threshold > 255)
    {
        ZelTemporalNoiseSelect_c(threshold, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                                 prevCPitch, outY, outU, outV, outYPitch, outCPitch, blockFlags);
        return;
    }
    const __m128i t = _mm_set1_epi8((char)threshold), zero = _mm_setzero_si128();
    auto select = [&](__m128i c, __m128i p) {
        __m128i d = _mm_or_si128(_mm_subs_epu8(c, p), _mm_subs_epu8(p, c));
        __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(d, t), zero);  // not above the threshold
        return _mm_or_si128(_mm_and_si128(keep, p), _mm_andnot_si128(keep, c));
    };
    if (blockFlags & 1)
        for (int r = 0; r < 16; r++)
            _mm_storeu_si128((__m128i *)ZEL_ROW(outY, outYPitch, r),
                             select(_mm_loadu_si128((const __m128i *)ZEL_ROW(curY, curYPitch, r)),
                                    _mm_loadu_si128((const __m128i *)ZEL_ROW(prevY, prevYPitch, r))));
    const ZelUint8 *cur[2] = {curU, curV}, *prev[2] = {prevU, prevV};
    ZelUint8 *out[2] = {outU, outV};
    for (int c = 0; c < 2; c++)
    {
        if ((blockFlags & (2 << c)) == 0)
            continue;
        for (int r = 0; r < 8; r++)
            _mm_storel_epi64((__m128i *)ZEL_ROW(out[c], outCPitch, r),
                             select(_mm_loadl_epi64((const __m128i *)ZEL_ROW(cur[c], curCPitch, r)),
                                    _mm_loadl_epi64((const __m128i *)ZEL_ROW(prev[c], prevCPitch, r))));
    }
}

// Temporal measure and blend ------------------------------------------------------------
//
// The same steps in the same order as the plain forms. Sums of samples and
// of absolute differences come from sums of absolute differences against
// zero; a sample moved by more than a threshold exactly when its saturating
// excess over the threshold is non-zero, for every byte threshold.

namespace
{

// One row of a block: 16 or 8 samples (the upper half zero).
template <int kSize>
inline __m128i LoadBlockRow(const ZelUint8 *p)
{
    if (kSize == 16)
        return _mm_loadu_si128((const __m128i *)p);
    return _mm_loadl_epi64((const __m128i *)p);
}

template <int kSize>
inline void StoreBlockRow(ZelUint8 *p, __m128i v)
{
    if (kSize == 16)
        _mm_storeu_si128((__m128i *)p, v);
    else
        _mm_storel_epi64((__m128i *)p, v);
}

inline __m128i AbsDiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

inline ZelUint32 SumLanes(__m128i sad)
{
    return (ZelUint32)(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

template <int kSize>
ZelUint32 LevelDifference(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sa = zero, sb = zero;
    for (int r = 0; r < kSize; r++)
    {
        sa = _mm_add_epi64(sa, _mm_sad_epu8(LoadBlockRow<kSize>(ZEL_ROW(a, aPitch, r)), zero));
        sb = _mm_add_epi64(sb, _mm_sad_epu8(LoadBlockRow<kSize>(ZEL_ROW(b, bPitch, r)), zero));
    }
    ZelUint32 ta = SumLanes(sa), tb = SumLanes(sb);
    return ta > tb ? ta - tb : tb - ta;
}

template <int kSize>
ZelTemporalChange MeasureChange(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, int threshold)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), t = _mm_set1_epi8((char)threshold);
    __m128i sums = zero, counts = zero;
    for (int r = 0; r < kSize; r++)
    {
        __m128i d = AbsDiff8(LoadBlockRow<kSize>(ZEL_ROW(a, aPitch, r)), LoadBlockRow<kSize>(ZEL_ROW(b, bPitch, r)));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(d, zero));
        // At most 16 rows: each byte counter stays below 256.
        counts = _mm_add_epi8(counts, _mm_min_epu8(_mm_subs_epu8(d, t), one));
    }
    ZelTemporalChange c;
    c.count = SumLanes(_mm_sad_epu8(counts, zero));
    c.sum = SumLanes(sums);
    return c;
}

// |s[x - 1] - s[x]| at each odd x of a 16 x 16 block.
ZelUint32 TextureSum16(const ZelUint8 *s, ZelInt32 pitch)
{
    const __m128i zero = _mm_setzero_si128(), even = _mm_set1_epi16(0x00FF);
    __m128i sums = zero;
    for (int r = 0; r < 16; r++)
    {
        __m128i v = _mm_loadu_si128((const __m128i *)ZEL_ROW(s, pitch, r));
        __m128i d = _mm_and_si128(AbsDiff8(v, _mm_srli_epi16(v, 8)), even);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(d, zero));
    }
    return SumLanes(sums);
}

template <int kSize>
void BlendBlock(const ZelUint8 *s, ZelInt32 sPitch, const ZelUint8 *p, ZelInt32 pPitch, ZelUint8 *o,
                ZelInt32 oPitch, int threshold)
{
    const __m128i zero = _mm_setzero_si128(), t = _mm_set1_epi8((char)threshold);
    const __m128i seven = _mm_set1_epi16(7), nine = _mm_set1_epi16(9), eight = _mm_set1_epi16(8);
    for (int r = 0; r < kSize; r++)
    {
        __m128i vs = LoadBlockRow<kSize>(ZEL_ROW(s, sPitch, r)), vp = LoadBlockRow<kSize>(ZEL_ROW(p, pPitch, r));
        __m128i keepMix = _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiff8(vs, vp), t), zero);
        __m128i mix[2];
        for (int h = 0; h < 2; h++)
        {
            __m128i a = h == 0 ? _mm_unpacklo_epi8(vs, zero) : _mm_unpackhi_epi8(vs, zero);
            __m128i b = h == 0 ? _mm_unpacklo_epi8(vp, zero) : _mm_unpackhi_epi8(vp, zero);
            __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, seven), _mm_mullo_epi16(b, nine)), eight);
            mix[h] = _mm_srli_epi16(sum, 4);
        }
        __m128i m = _mm_packus_epi16(mix[0], mix[1]);
        StoreBlockRow<kSize>(ZEL_ROW(o, oPitch, r),
                             _mm_or_si128(_mm_and_si128(keepMix, m), _mm_andnot_si128(keepMix, vs)));
    }
}

struct VectorTemporalOps
{
    static void Brightness(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 minimum,
                           ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
    {
        ZelBrightnessContrast16x16_sse2(src, srcPitch, dst, dstPitch, minimum, maximum, offset, gain);
    }
    template <int kSize>
    static ZelUint32 Level(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
    {
        return LevelDifference<kSize>(a, aPitch, b, bPitch);
    }
    template <int kSize>
    static ZelTemporalChange Measure(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                     int threshold)
    {
        return MeasureChange<kSize>(a, aPitch, b, bPitch, threshold);
    }
    template <int kSize>
    static void Blend(const ZelUint8 *s, ZelInt32 sPitch, const ZelUint8 *p, ZelInt32 pPitch, ZelUint8 *o,
                      ZelInt32 oPitch, int threshold)
    {
        BlendBlock<kSize>(s, sPitch, p, pPitch, o, oPitch, threshold);
    }
    static ZelUint32 Texture16(const ZelUint8 *s, ZelInt32 pitch)
    {
        return TextureSum16(s, pitch);
    }
};

}  // namespace

ZelUint32 ZelTemporalNoiseMeasure_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                       const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                       ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                       const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                       ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                       ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                       ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelTemporalNoiseSteps<VectorTemporalOps>(false, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}

ZelUint32 ZelTemporalNoiseBlend_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                     const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                     ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                     const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                     ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                     ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                     ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return ZelTemporalNoiseSteps<VectorTemporalOps>(true, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}
