// SSE2 forms of the smoothing, the 5 x 5 blur, the sharpener, the
// brightness mapping and the temporal select. Sums stay within 16-bit lanes (at most
// 16 x 255 + 8 for the smoothing, 8 x 255 for the sharpening difference), so
// the lanes give the plain integer results; the columns a vector step does
// not cover are done by the plain code.
#include <emmintrin.h>
#include <string.h>

#include "ZelFilterKernels.h"
#include "ZelFilterKernelsInternal.h"

// The pitch is in bytes and signed, so a bottom-up plane works. Both factors are widened to
// ptrdiff_t before the multiply, and callers that want the row before the first pass a signed y,
// since an unsigned 0 - 1 would become a huge row number.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// Reads exactly eight bytes, with no alignment needed, and widens them to unsigned values in eight
// 16-bit lanes. A caller must therefore have p[0] to p[7] readable.
inline __m128i Load8(const ZelUint8 *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}

// The 3 x 3 neighbourhood sum without the centre, for eight columns from x.
template <typename T>
inline __m128i Neighbours8(const T *above, const T *row, const T *below, ZelUint32 x);

// Reads columns x - 1 to x + 8 of all three rows, so x must be at least 1 unless the column to the
// left is readable. Each lane holds at most 8 x 255 = 2040.
template <>
inline __m128i Neighbours8(const ZelUint8 *above, const ZelUint8 *row, const ZelUint8 *below, ZelUint32 x)
{
    __m128i s = _mm_add_epi16(_mm_add_epi16(Load8(above + x - 1), Load8(above + x)), Load8(above + x + 1));
    s = _mm_add_epi16(s, _mm_add_epi16(Load8(row + x - 1), Load8(row + x + 1)));
    return _mm_add_epi16(s, _mm_add_epi16(_mm_add_epi16(Load8(below + x - 1), Load8(below + x)), Load8(below + x + 1)));
}

}  // namespace

// Smooths each inner sample with weight 8 for the centre and 1 for each of the eight neighbours,
// over 16. The first and last columns are copied, as are rows that lack a row above or below. src
// and dst must be separate planes: row r reads row r - 1 of src after row r - 1 of dst has been
// written.
void ZelSmoothPlaneInterior_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    // Only the low byte of a flag counts, so a value such as 0x100 means there is no such row.
    bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    const __m128i eight = _mm_set1_epi16(8);
    for (ZelUint32 r = 0; r < height; r++)
    {
        bool copy = (r == 0 && !above) || (r == height - 1 && !below) || width < 2;
        // The vector loop starts at column 1 and needs x + 8 < width, so 10 is the smallest width
        // that gets one step. At that width it writes columns 1 to 8 and reads columns 0 to 9.
        if (copy || width < 10)
        {
            // Rows that are copied, and planes too narrow for a vector step.
            ZelSmoothPlaneInterior_c(ZEL_ROW(src, srcPitch, r), srcPitch, width, 1, ZEL_ROW(dst, dstPitch, r),
                                     dstPitch, r > 0 || above, r + 1 < height || below);
            continue;
        }
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        // Row -1 is reached only when the caller has said there is a row above, and row height
        // only when there is one below; otherwise the first or last row was already handled as a
        // copy.
        const ZelUint8 *up = ZEL_ROW(src, srcPitch, (ZelInt64)r - 1), *down = ZEL_ROW(src, srcPitch, (ZelInt64)r + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        d[0] = row[0];
        ZelUint32 x = 1;
        // With width 20 the steps start at x = 1 and x = 9, the plain loop below does columns 17
        // and 18, and column 19 is copied. The strict comparison keeps the right-hand neighbour of
        // the eighth lane inside the row.
        for (; x + 8 < width; x += 8)
        {
            __m128i sum = _mm_add_epi16(_mm_slli_epi16(Load8(row + x), 3), Neighbours8(up, row, down, x));
            // Adding 8 before the shift rounds to nearest. A centre of 100 with eight neighbours
            // of 20 gives 800 + 160 + 8 = 968, and 968 >> 4 = 60. The largest result is 255, so
            // the pack only narrows and never clips.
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
    // With at least two rows, no row can be both first and last, so the code below never meets a
    // row that lacks both vertical neighbours. Width 10 is the least that fits one vector step
    // between the edge columns.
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
            // The left edge column has no column before it, so its kernel is 3 for the centre and
            // 1 for each of the five samples that exist. The weights add up to 8, which leaves a
            // flat area unchanged.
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
            // Mirror image of the first column: the same 3-and-1 weights, using the column to the
            // left instead of the right.
            d[last] = (ZelUint8)((3 * row[last] + up[last] + down[last] + row[last - 1] + up[last - 1] +
                                  down[last - 1] + 4) >>
                                 3);
            continue;
        }
        // One vertical neighbour only; the other row may not be read.
        const ZelUint8 *other = noUp ? down : up;
        // Corner kernel: 2 for the sample and 1 for each of its two direct neighbours, over 4.
        d[0] = (ZelUint8)((2 * row[0] + row[1] + other[0] + 2) >> 2);
        for (; x + 8 < width; x += 8)
        {
            // Edge row kernel: 4 for the centre, 1 for left and right, 2 for the one vertical
            // neighbour, over 8. With centre 100, sides 60 and 80 and vertical 90 the sum is 400 +
            // 140 + 180 + 4 = 724, and 724 >> 3 = 90.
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
    // From strength 11 the centre weight would be negative (256 - 264 = -8), which the unsigned
    // 16-bit arithmetic below cannot carry, so such strengths go to the plain form.
    if (height < 2 || strength < 0 || strength > 10)
    {
        ZelBlurPlane5x5_c(src, srcPitch, width, height, dst, dstPitch, unused, hasLeft, hasRight, hasAbove, hasBelow,
                          strength);
        return;
    }
    bool left = (hasLeft & 0xFF) != 0, right = (hasRight & 0xFF) != 0;
    bool above = (hasAbove & 0xFF) != 0, below = (hasBelow & 0xFF) != 0;
    // The 24 neighbour weights and this one add up to 256, so a flat area keeps its value at each
    // strength. Strength 0 gives 256, which returns the source, and strength 10 gives 16.
    const ZelInt32 centre = 256 - 24 * strength;
    const __m128i k = _mm_set1_epi16((short)strength), kc = _mm_set1_epi16((short)centre);
    const __m128i round = _mm_set1_epi16(128);
    // Columns [first, end) are filtered; the others are copied.
    const ZelUint32 first = left ? 0 : 2;
    // When there are no samples to the right, the last two columns lack a full 5 x 5 window. The
    // test on width stops the unsigned subtraction from wrapping for planes narrower than two
    // columns.
    const ZelUint32 end = right ? width : (width >= 2 ? width - 2 : 0);
    for (ZelUint32 r = 0; r < height; r++)
    {
        const ZelUint8 *row = ZEL_ROW(src, srcPitch, r);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, r);
        // The window reaches two rows up and down, so without rows above or below the outer two
        // rows on that side are copied. Writing r + 2 >= height avoids an unsigned height - 2.
        // Where a flag says samples exist, two rows or columns beyond that edge must be readable.
        bool copyRow = (!above && r < 2) || (!below && r + 2 >= height);
        // A narrow plane can leave nothing to filter: with width 3 and neither side available,
        // first is 2 and end is 1, and the whole row is copied. Past this test first < end <=
        // width holds.
        if (copyRow || first >= end)
        {
            memmove(d, row, width);
            continue;
        }
        // rows[2] is the row being filtered. The signed row number lets the first two rows reach
        // rows -2 and -1 when there are rows above.
        const ZelUint8 *rows[5];
        for (int dy = -2; dy <= 2; dy++)
            rows[dy + 2] = ZEL_ROW(src, srcPitch, (ZelInt64)r + dy);
        for (ZelUint32 x = 0; x < first && x < width; x++)
            d[x] = row[x];
        ZelUint32 x = first;
        // Here end is already the first column not to be filtered, so a step may finish exactly on
        // it, hence <= and not the strict test of the smoothing loops.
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
            // The window sum of 25 samples is at most 6375. Taking the centre out leaves the 24
            // neighbours, so that the two weights can be applied separately.
            __m128i n24 = _mm_sub_epi16(sum, c);
            // With strength 4 (centre weight 160), a centre of 100 and 24 neighbours of 50, this
            // is 4 x 1200 + 160 x 100 + 128 = 20928, and 20928 >> 8 = 81. The low halves of the
            // products are enough because the whole sum stays below 65536.
            __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(n24, k), _mm_mullo_epi16(c, kc)), round);
            // The shift must be the logical one: sums above 32767 have the top bit of the lane
            // set, and an arithmetic shift would treat them as negative.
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

// Adds to each inner sample the amount by which its smoothed value exceeds its smoothed
// neighbours, scaled down by shift. The outer rows and columns keep the source. scratch must hold
// a full width x height plane, apart from src and dst.
void ZelSharpenPlane_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                          ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 shift)
{
    if (height < 3 || width < 10)
    {
        ZelSharpenPlane_c(src, srcPitch, width, height, scratch, scratchPitch, dst, dstPitch, shift);
        return;
    }
    // The whole smoothed plane is finished before dst is touched. After that src is read only at
    // the samples about to be written, so dst may be src itself with the same pitch. The two zero
    // flags make the first and last rows of scratch plain copies.
    ZelSmoothPlaneInterior_sse2(src, srcPitch, width, height, scratch, scratchPitch, 0, 0);
    // In place the outer rows already hold the right values, and memcpy must not be given
    // overlapping memory.
    if (dst != src)
    {
        memcpy(dst, src, width);
        memcpy(ZEL_ROW(dst, dstPitch, height - 1), ZEL_ROW(src, srcPitch, height - 1), width);
    }
    // The shift amount is known only at run time, so it goes in a register for _mm_sra_epi16
    // instead of being an immediate.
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
            // The difference lies between -2040 and 2040, so it is held as a signed lane and needs
            // the arithmetic shift below. That shift rounds towards minus infinity, as >> does in
            // the plain loop.
            __m128i diff = _mm_sub_epi16(_mm_slli_epi16(Load8(t1 + x), 3), Neighbours8(t0, t1, t2, x));
            __m128i out = _mm_add_epi16(Load8(s + x), _mm_sra_epi16(diff, count));
            // The signed-to-unsigned pack does the clipping to 0 and 255. With a source of 230, a
            // smoothed centre of 180, smoothed neighbours of 160 and shift 2, the difference is
            // 1440 - 1280 = 160, the sum is 230 + 40 = 270, and 255 is stored.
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

// Maps each sample to offset + (sample x gain >> 7), held between minimum and maximum, so a gain
// of 128 is a factor of one. Each row is loaded whole before it is stored. Only the low byte of
// each of the four parameters is used.
void ZelBrightnessContrast16x16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain)
{
    // Zero gain means no mapping at all: the block is copied, and offset, minimum and maximum are
    // ignored.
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
            // The value is at most 508 + 255 = 763, so signed comparisons are correct. The upper
            // limit is applied first, so minimum wins if it is larger than maximum. Sample 100
            // with gain 160 and offset 16 gives 125 + 16 = 141 before the limits.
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
    // A threshold outside one byte cannot be held in the byte lanes used below.
    if (threshold < 0 || threshold > 255)
    {
        ZelTemporalNoiseSelect_c(threshold, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                                 prevCPitch, outY, outU, outV, outYPitch, outCPitch, blockFlags);
        return;
    }
    const __m128i t = _mm_set1_epi8((char)threshold), zero = _mm_setzero_si128();
    auto select = [&](__m128i c, __m128i p) {
        // One of the two saturating differences is zero for each byte, so OR-ing them gives the
        // absolute difference.
        __m128i d = _mm_or_si128(_mm_subs_epu8(c, p), _mm_subs_epu8(p, c));
        __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(d, t), zero);  // not above the threshold
        // Small changes take the previous sample and larger ones the current sample. With
        // threshold 10, current 120 and previous 112 give 112, while previous 105 gives 120. A
        // difference of exactly 10 still takes the previous sample.
        return _mm_or_si128(_mm_and_si128(keep, p), _mm_andnot_si128(keep, c));
    };
    // Bit 0 selects the 16 x 16 luma block, bit 1 the U block and bit 2 the V block. The output of
    // a block whose bit is clear is left untouched.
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
// The plain forms' results, by fused passes. Sums of samples and
// of absolute differences come from sums of absolute differences against
// zero; a sample moved by more than a threshold exactly when its saturating
// excess over the threshold is non-zero, for every byte threshold.

namespace
{

inline __m128i AbsDiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

inline ZelUint32 SumLanes(__m128i sad)
{
    // _mm_sad_epu8 leaves one sum in each 64-bit half. For the blocks here the sums are far below
    // 32 bits, so reading the low 32 bits of each half loses nothing.
    return (ZelUint32)(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

ZelUint32 AbsDifference(ZelUint32 a, ZelUint32 b)
{
    return a > b ? a - b : b - a;
}

// Bytes at or below the threshold give 0, those above it 1.
inline __m128i Moved(__m128i d, __m128i threshold, __m128i one)
{
    return _mm_min_epu8(_mm_subs_epu8(d, threshold), one);
}

// (7 s + 9 p + 8) >> 4 of each byte, as 8 (s + p) + (p - s) + 8.
inline __m128i Mix79(__m128i s, __m128i p)
{
    const __m128i zero = _mm_setzero_si128(), eight = _mm_set1_epi16(8);
    __m128i half[2];
    for (int h = 0; h < 2; h++)
    {
        __m128i a = h == 0 ? _mm_unpacklo_epi8(s, zero) : _mm_unpackhi_epi8(s, zero);
        __m128i b = h == 0 ? _mm_unpacklo_epi8(p, zero) : _mm_unpackhi_epi8(p, zero);
        // p - s may be negative and wrap in its lane, but the full sum is never negative, so
        // modular addition gives the right value. With s = 100 and p = 116: 8 x 216 + 16 + 8 =
        // 1752, and 1752 >> 4 = 109.
        __m128i sum = _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(a, b), 3), _mm_sub_epi16(b, a));
        half[h] = _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
    }
    return _mm_packus_epi16(half[0], half[1]);
}

// The source where a byte moved by more than the threshold, else the mix.
inline __m128i BlendRow(__m128i s, __m128i p, __m128i threshold)
{
    const __m128i keepMix = _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiff8(s, p), threshold), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keepMix, Mix79(s, p)), _mm_andnot_si128(keepMix, s));
}

// |s[x - 1] - s[x]| at each odd x of a row of 16, summed into the lanes.
inline __m128i TextureRow(__m128i v)
{
    const __m128i even = _mm_set1_epi16(0x00FF);
    // The shift puts each odd sample beside the even one before it, so the low byte of a lane
    // becomes their difference: 10 and 14 give 4. The high byte would compare the odd sample with
    // zero, so the mask removes it. Each row adds eight pairs.
    return _mm_sad_epu8(_mm_and_si128(AbsDiff8(v, _mm_srli_epi16(v, 8)), even), _mm_setzero_si128());
}

// The plain steps in two passes over each block instead of four: the first
// forms the level difference and the change under both thresholds the
// level chooses between, the second blends (or copies) and measures the
// texture of what it writes. Both chroma blocks share each register, U in
// the low eight bytes and V in the high. The previous picture may be the
// output (a history written over in place): each row is read before the
// same row is written, as in the plain steps.
ZelUint32 TemporalNoise(bool blend, const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY, const ZelUint8 *curU,
                        const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY,
                        const ZelUint8 *prevU, const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                        ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                        ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
                        ZelInt32 gain, ZelUint8 *scratch)
{
    const ZelUint8 *lumaSource = curY;
    ZelInt32 lumaPitch = curYPitch;
    // The mapped luma replaces the current luma for both the measuring and the output, so scratch
    // must hold 16 x 16 bytes. With zero gain scratch is not used.
    if ((gain & 0xFF) != 0)
    {
        ZelBrightnessContrast16x16_sse2(curY, curYPitch, scratch, 16, minimum, maximum, offset, gain);
        lumaSource = scratch;
        lumaPitch = 16;
    }
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const __m128i steadyThreshold = _mm_set1_epi8((char)prm->changeThresholdSteady);
    const __m128i changedThreshold = _mm_set1_epi8((char)prm->changeThresholdChanged);

    // At most 16 rows: each byte counter stays below 256.
    __m128i sa = zero, sb = zero, sums = zero, steadyCounts = zero, changedCounts = zero;
    for (int r = 0; r < 16; r++)
    {
        const __m128i a = _mm_loadu_si128((const __m128i *)ZEL_ROW(lumaSource, lumaPitch, r));
        const __m128i b = _mm_loadu_si128((const __m128i *)ZEL_ROW(prevY, prevYPitch, r));
        sa = _mm_add_epi64(sa, _mm_sad_epu8(a, zero));
        sb = _mm_add_epi64(sb, _mm_sad_epu8(b, zero));
        const __m128i d = AbsDiff8(a, b);
        // This sums the size of every change, unlike the level, where rises and falls cancel. If
        // half the samples rise by 4 and half fall by 4, the level is 0 while this sum is 256 x 4
        // = 1024.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(d, zero));
        steadyCounts = _mm_add_epi8(steadyCounts, Moved(d, steadyThreshold, one));
        changedCounts = _mm_add_epi8(changedCounts, Moved(d, changedThreshold, one));
    }
    const ZelUint32 level = AbsDifference(SumLanes(sa), SumLanes(sb));
    *lumaLevelDifference = level;
    // A level equal to the threshold still counts as steady. The result selects both the change
    // count and the blend threshold for luma.
    const bool steady = level <= prm->lumaLevelThreshold;
    ZelTemporalChange luma;
    luma.count = SumLanes(_mm_sad_epu8(steady ? steadyCounts : changedCounts, zero));
    luma.sum = SumLanes(sums);

    __m128i texture = zero;
    const __m128i lumaBlend =
        _mm_set1_epi8((char)(steady ? prm->lumaBlendThresholdSteady : prm->lumaBlendThresholdChanged));
    // This pass must follow the measuring pass: it needs the chosen blend threshold, and its
    // stores may replace the previous picture that the first pass compares with.
    for (int r = 0; r < 16; r++)
    {
        __m128i v = _mm_loadu_si128((const __m128i *)ZEL_ROW(lumaSource, lumaPitch, r));
        if (blend)
            v = BlendRow(v, _mm_loadu_si128((const __m128i *)ZEL_ROW(prevY, prevYPitch, r)), lumaBlend);
        _mm_storeu_si128((__m128i *)ZEL_ROW(outY, outYPitch, r), v);
        // Texture is taken from the row as written, so after a blend it describes the blended luma
        // and not the input.
        texture = _mm_add_epi64(texture, TextureRow(v));
    }

    // The accumulators are reused for chroma. The luma change sum is already stored in luma, and
    // texture must keep its value until the return.
    sa = sb = steadyCounts = changedCounts = zero;
    for (int r = 0; r < 8; r++)
    {
        const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(curU, curCPitch, r)),
                                             _mm_loadl_epi64((const __m128i *)ZEL_ROW(curV, curCPitch, r)));
        const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(prevU, prevCPitch, r)),
                                             _mm_loadl_epi64((const __m128i *)ZEL_ROW(prevV, prevCPitch, r)));
        sa = _mm_add_epi64(sa, _mm_sad_epu8(a, zero));
        sb = _mm_add_epi64(sb, _mm_sad_epu8(b, zero));
        const __m128i d = AbsDiff8(a, b);
        steadyCounts = _mm_add_epi8(steadyCounts, Moved(d, steadyThreshold, one));
        changedCounts = _mm_add_epi8(changedCounts, Moved(d, changedThreshold, one));
    }
    // The low half now holds the count for U and the high half the count for V, at most 64 each.
    const __m128i steadyCount = _mm_sad_epu8(steadyCounts, zero), changedCount = _mm_sad_epu8(changedCounts, zero);
    bool chromaSteady[2];
    ZelUint32 chromaCount[2];
    for (int c = 0; c < 2; c++)
    {
        const int lane = 8 * c;
        const auto pick = [lane](__m128i v) {
            // The byte shift needs a compile-time constant, so the lane is chosen by a condition
            // instead of being passed as the shift amount.
            return (ZelUint32)_mm_cvtsi128_si32(lane == 0 ? v : _mm_srli_si128(v, 8));
        };
        // U and V are judged separately against the same level threshold, so one can be steady
        // while the other is not.
        chromaSteady[c] = AbsDifference(pick(sa), pick(sb)) <= prm->chromaLevelThreshold;
        chromaCount[c] = pick(chromaSteady[c] ? steadyCount : changedCount);
    }
    if (blend)
    {
        const auto threshold = [prm](bool s) {
            return _mm_set1_epi8((char)(s ? prm->chromaBlendThresholdSteady : prm->chromaBlendThresholdChanged));
        };
        // Each half of the register gets the threshold of its own plane, so one BlendRow call can
        // treat U and V differently.
        const __m128i chromaBlend = _mm_unpacklo_epi64(threshold(chromaSteady[0]), threshold(chromaSteady[1]));
        for (int r = 0; r < 8; r++)
        {
            const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(curU, curCPitch, r)),
                                                 _mm_loadl_epi64((const __m128i *)ZEL_ROW(curV, curCPitch, r)));
            const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)ZEL_ROW(prevU, prevCPitch, r)),
                                                 _mm_loadl_epi64((const __m128i *)ZEL_ROW(prevV, prevCPitch, r)));
            const __m128i m = BlendRow(a, b, chromaBlend);
            // Both planes of the row have been read from the previous picture before either is
            // stored, which the in-place history needs.
            _mm_storel_epi64((__m128i *)ZEL_ROW(outU, outCPitch, r), m);
            _mm_storel_epi64((__m128i *)ZEL_ROW(outV, outCPitch, r), _mm_srli_si128(m, 8));
        }
    }
    else
        for (int r = 0; r < 8; r++)
        {
            // Without blending the current chroma goes out unchanged. The brightness mapping
            // applies to luma only.
            _mm_storel_epi64((__m128i *)ZEL_ROW(outU, outCPitch, r),
                             _mm_loadl_epi64((const __m128i *)ZEL_ROW(curU, curCPitch, r)));
            _mm_storel_epi64((__m128i *)ZEL_ROW(outV, outCPitch, r),
                             _mm_loadl_epi64((const __m128i *)ZEL_ROW(curV, curCPitch, r)));
        }
    return ZelTemporalNoiseBits(prm, luma, chromaCount, SumLanes(texture));
}

}  // namespace

// Measures the change against the previous picture and passes the current one through: chroma is
// copied, and luma is copied after the brightness mapping if gain is non-zero. The blend
// thresholds do not affect the output.
ZelUint32 ZelTemporalNoiseMeasure_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                       const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                       ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                       const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                       ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                       ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                       ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return TemporalNoise(false, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}

// Takes the same measurements as the form above, but writes the 7:9 mix with the previous picture
// wherever a sample moved by no more than the chosen blend threshold, and the current sample
// elsewhere.
ZelUint32 ZelTemporalNoiseBlend_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                     const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                     ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                     const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                     ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                     ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                     ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch)
{
    return TemporalNoise(true, parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                         prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum, maximum,
                         offset, gain, scratch);
}

ZEL_TEMPORAL_PAIR_OF(ZelTemporalNoiseMeasurePair_sse2, ZelTemporalNoiseMeasure_sse2)
ZEL_TEMPORAL_PAIR_OF(ZelTemporalNoiseBlendPair_sse2, ZelTemporalNoiseBlend_sse2)
