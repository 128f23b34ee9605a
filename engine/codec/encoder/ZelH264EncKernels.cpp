/*
 * Holds the encoder's sample arithmetic: the inverse 4x4 transform, the averaged prediction and
 * its absolute-difference sum, the 3x3 smoothing and the chroma differences. Averaging and its
 * summing are reached through two module-wide pointers, which start at the plain loops and are
 * moved to the vector forms by ZelH264EncKernelsInstall when the processor has SSE2. The transform
 * has only plain code here, while smoothing and chroma differences pick their form at compile
 * time. Vector code gives the same values as the plain code, so the choice changes speed and not
 * results. Apart from the two pointers, no state is kept between calls.
 */
#include "ZelH264EncKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <string.h>
#endif

#include "ZelFilterKernels.h"
#include "ZelProcessor.h"

ZelH264AverageBlockFunc ZelH264AverageBlockKernel = ZelH264AverageBlock;
ZelH264SadAverageFunc ZelH264SadAverageKernel = ZelH264SadAverage;

// One dimension of the inverse core transform (arithmetic shifts).
static inline void Inverse1d(ZelInt32 x0, ZelInt32 x1, ZelInt32 x2, ZelInt32 x3, ZelInt32 y[4])
{
    // The even inputs make e and f, the odd ones g and h, and each pair is then added and
    // subtracted. The shift rounds towards minus infinity, so x1 = -3 contributes -2 to g.
    ZelInt32 e = x0 + x2;
    ZelInt32 f = x0 - x2;
    ZelInt32 g = (x1 >> 1) - x3;
    ZelInt32 h = x1 + (x3 >> 1);
    y[0] = e + h;
    y[1] = f + g;
    y[2] = f - g;
    y[3] = e - h;
}

// The first pass's results are kept as 16-bit values, as the stored
// intermediate block of the reference order is.
static void Inverse4x4(const ZelInt16 *c, ZelInt32 cp, ZelInt16 *r, ZelInt32 rp, bool rowsFirst)
{
    // The intermediate block is in raster order whichever pass runs first. Every coefficient is
    // read into it before the first residual is written, so the output may overlay the input.
    ZelInt16 t[16];
    ZelInt32 y[4];
    for (int i = 0; i < 4; i++)
    {
        // Here i is the row when rows go first and the column otherwise. The second loop walks the
        // other axis, so i swaps its meaning there.
        if (rowsFirst)
            Inverse1d(c[i * cp], c[i * cp + 1], c[i * cp + 2], c[i * cp + 3], y);
        else
            Inverse1d(c[i], c[cp + i], c[2 * cp + i], c[3 * cp + i], y);
        for (int k = 0; k < 4; k++)
        {
            if (rowsFirst)
                t[i * 4 + k] = (ZelInt16)y[k];
            else
                t[k * 4 + i] = (ZelInt16)y[k];
        }
    }
    for (int i = 0; i < 4; i++)
    {
        if (rowsFirst)
            Inverse1d(t[i], t[4 + i], t[8 + i], t[12 + i], y);
        else
            Inverse1d(t[i * 4], t[i * 4 + 1], t[i * 4 + 2], t[i * 4 + 3], y);
        for (int k = 0; k < 4; k++)
        {
            // Adding 32 before the shift rounds to nearest. A lone first coefficient of 64 reaches
            // all sixteen positions as 64 and gives (64 + 32) >> 6 = 1; one of 31 gives 0 and one
            // of 32 gives 1.
            ZelInt16 v = (ZelInt16)((y[k] + 32) >> 6);
            if (rowsFirst)
                r[k * rp + i] = v;
            else
                r[i * rp + k] = v;
        }
    }
}

void ZelH264Inverse4x4RowFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                               ZelInt32 residualPitch)
{
    Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, true);
}

void ZelH264Inverse4x4ColumnFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                  ZelInt32 residualPitch)
{
    Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, false);
}

void ZelH264AverageBlock(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch, ZelUint8 *destination,
                         ZelInt32 destinationPitch, ZelInt32 width, ZelInt32 height)
{
    // The sum is formed in int, so 255 + 255 + 1 does not wrap and yields 255. Halves round up: 10
    // and 11 average to 11. A height or width of zero writes nothing.
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
            destination[y * destinationPitch + x] =
                (ZelUint8)((a[y * sourcePitch + x] + b[y * sourcePitch + x] + 1) >> 1);
}

ZelUint32 ZelH264SadAverage(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                            ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height)
{
    ZelUint32 sum = 0;
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
        {
            // The average is rounded before the difference is taken, as it would be in a stored
            // block: a = 10, b = 11 and source = 10 add 1 to the sum, not a half.
            const ZelInt32 average = (a[y * referencePitch + x] + b[y * referencePitch + x] + 1) >> 1;
            const ZelInt32 d = source[y * sourcePitch + x] - average;
            sum += (ZelUint32)(d < 0 ? -d : d);
        }
    return sum;
}

#if defined(__SSE2__)

namespace {

// A row of 8 or 4 samples in the low bytes, the rest zero.
inline __m128i LoadShort(const ZelUint8 *p, ZelInt32 width)
{
    if (width == 8)
        return _mm_loadl_epi64((const __m128i *)p);
    // memcpy reads exactly four bytes with no alignment demand, so a block at the end of a buffer
    // is not overrun. Any width other than 8 lands here, hence the caller's check on widths.
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

}  // namespace

ZelUint32 ZelH264SadAverageSse2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                                ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height)
{
    // Other widths would be misread by the fixed-size loads below, so they take the plain loop.
    if (width != 16 && width != 8 && width != 4)
        return ZelH264SadAverage(source, sourcePitch, a, b, referencePitch, width, height);
    __m128i sums = _mm_setzero_si128();
    for (ZelInt32 y = 0; y < height; y++)
    {
        const ZelIntPtr at = (ZelIntPtr)y * referencePitch;
        const ZelUint8 *s = source + (ZelIntPtr)y * sourcePitch;
        __m128i row, average;
        if (width == 16)
        {
            row = _mm_loadu_si128((const __m128i *)s);
            // The vector average also computes (a + b + 1) >> 1, which keeps this form equal to
            // the plain one.
            average = _mm_avg_epu8(_mm_loadu_si128((const __m128i *)(a + at)),
                                   _mm_loadu_si128((const __m128i *)(b + at)));
        }
        else
        {
            // Both upper halves zero: they add nothing to the sum.
            row = LoadShort(s, width);
            average = _mm_avg_epu8(LoadShort(a + at, width), LoadShort(b + at, width));
        }
        // Each row gives two partial sums, one per eight bytes and at most 2040 each, gathered in
        // separate 64-bit lanes.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(row, average));
    }
    return (ZelUint32)(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

#endif  // __SSE2__

ZelBool ZelH264EncKernelsInstall(void)
{
    ZelBool hasSse2 = ZelProcessorHasSse2();
    // Both pointers are first put back to the plain routines, so the result doesn't depend on what
    // an earlier call installed.
    ZelH264AverageBlockKernel = ZelH264AverageBlock;
    ZelH264SadAverageKernel = ZelH264SadAverage;
#if defined(__SSE2__)
    if (hasSse2)
    {
        ZelH264AverageBlockKernel = ZelH264AverageBlockSse2;
        ZelH264SadAverageKernel = ZelH264SadAverageSse2;
    }
#endif
    // This reports the processor, not the choice made: a build without __SSE2__ can return true
    // while the plain routines stay in use.
    return hasSse2;
}

namespace {

// The widest row the vector smoothing keeps column sums for on the stack.
constexpr ZelUint32 kSmoothMaxWidth = 4096;

// A row with one neighbour row (other), as the plane smoothing has it.
void SmoothEdgeRow(const ZelUint8 *row, const ZelUint8 *other, ZelUint32 width, ZelUint8 *d)
{
    // Needs at least two columns, since each end sample reads its inner neighbour. The weights add
    // up to 4 at the ends and 8 between them, so flat areas keep their value. With row all 10 and
    // other all 20, an inner sample is (40 + 20 + 40 + 4) >> 3 = 13 and an end is (20 + 10 + 20 +
    // 2) >> 2 = 13.
    const ZelUint32 last = width - 1;
    d[0] = (ZelUint8)((2 * row[0] + row[1] + other[0] + 2) >> 2);
    for (ZelUint32 x = 1; x < last; x++)
        d[x] = (ZelUint8)((4 * row[x] + row[x - 1] + row[x + 1] + 2 * other[x] + 4) >> 3);
    d[last] = (ZelUint8)((2 * row[last] + row[last - 1] + other[last] + 2) >> 2);
}

#if defined(__SSE2__)
// A row with both neighbours. With V the column sums of the three rows,
// 8 x centre + the eight around it is 7 x centre + V[x - 1] + V[x] +
// V[x + 1] (at most 4080 + 8, so 16-bit lanes hold it). Needs 18 columns.
void SmoothInnerRow(const ZelUint8 *up, const ZelUint8 *row, const ZelUint8 *down, ZelUint32 width, ZelUint8 *d,
                    ZelInt16 *sums)
{
    const __m128i zero = _mm_setzero_si128(), eight = _mm_set1_epi16(8);
    // The column sums, sixteen a step, the last step overlapping the one
    // before where the width is not a multiple of sixteen.
    for (ZelUint32 x = 0;; x += 16)
    {
        // Stepping back keeps the loads inside the row; the overlapped sums are simply stored
        // again with equal values. Width 40 runs at x = 0, 16 and 24.
        if (x + 16 > width)
            x = width - 16;
        const __m128i a = _mm_loadu_si128((const __m128i *)(up + x));
        const __m128i b = _mm_loadu_si128((const __m128i *)(row + x));
        const __m128i c = _mm_loadu_si128((const __m128i *)(down + x));
        // Bytes are widened to 16 bits first, as three samples can reach 765.
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                         _mm_unpacklo_epi8(c, zero));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                         _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128((__m128i *)(sums + x), lo);
        _mm_storeu_si128((__m128i *)(sums + x + 8), hi);
        if (x + 16 == width)
            break;
    }
    // Columns 1 to width - 2, sixteen a step, the last step overlapping.
    const ZelUint32 lastStep = width - 17;
    for (ZelUint32 x = 1;; x += 16)
    {
        // The last step starts at width - 17 because it also reads the column sum one past its
        // sixteen outputs, which is then the row's final one. Width 40 runs at x = 1, 17 and 23;
        // width 18 needs the single step at 1.
        if (x > lastStep)
            x = lastStep;
        const __m128i b = _mm_loadu_si128((const __m128i *)(row + x));
        const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
        // Unaligned loads at x - 1, x and x + 1 line up each column's sum with those of its left
        // and right neighbours.
        __m128i lo = _mm_add_epi16(_mm_loadu_si128((const __m128i *)(sums + x - 1)),
                                   _mm_loadu_si128((const __m128i *)(sums + x)));
        __m128i hi = _mm_add_epi16(_mm_loadu_si128((const __m128i *)(sums + x + 7)),
                                   _mm_loadu_si128((const __m128i *)(sums + x + 8)));
        lo = _mm_add_epi16(lo, _mm_loadu_si128((const __m128i *)(sums + x + 1)));
        hi = _mm_add_epi16(hi, _mm_loadu_si128((const __m128i *)(sums + x + 9)));
        // Seven times the centre is made as 8b - b; the eighth comes from the centre's own column
        // sum.
        lo = _mm_add_epi16(lo, _mm_sub_epi16(_mm_slli_epi16(bl, 3), bl));
        hi = _mm_add_epi16(hi, _mm_sub_epi16(_mm_slli_epi16(bh, 3), bh));
        // The weights total 16. A centre of 100 among eight samples of 20 gives 800 + 160 = 960,
        // and (960 + 8) >> 4 = 60.
        lo = _mm_srli_epi16(_mm_add_epi16(lo, eight), 4);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, eight), 4);
        _mm_storeu_si128((__m128i *)(d + x), _mm_packus_epi16(lo, hi));
        if (x == lastStep)
            break;
    }
    const ZelUint32 last = width - 1;
    // The end columns lack a neighbour on one side, so the centre weighs 3 and the five samples
    // around it 1 each, a total of 8.
    d[0] = (ZelUint8)((3 * row[0] + up[0] + down[0] + row[1] + up[1] + down[1] + 4) >> 3);
    d[last] =
        (ZelUint8)((3 * row[last] + up[last] + down[last] + row[last - 1] + up[last - 1] + down[last - 1] + 4) >> 3);
}
#endif

}  // namespace

void ZelH264EncSmoothRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
#if defined(__SSE2__)
    // A single row might lack both neighbours, which SmoothEdgeRow cannot handle. Narrow rows
    // don't fit the overlapping vector steps, and wider ones would overrun the sums array.
    if (rows < 2 || width < 18 || width > kSmoothMaxWidth)
    {
        ZelSmoothPlane_c(src, srcPitch, width, rows, dst, dstPitch, hasRowAbove, hasRowBelow);
        return;
    }
    alignas(16) ZelInt16 sums[kSmoothMaxWidth];
    // Only the low byte of each flag is tested.
    const bool above = (hasRowAbove & 0xFF) != 0, below = (hasRowBelow & 0xFF) != 0;
    for (ZelUint32 r = 0; r < rows; r++)
    {
        const ZelUint8 *row = src + (ZelIntPtr)r * srcPitch;
        // Where a flag promises a row outside the band, that row must be readable one pitch before
        // the first or after the last. Output must not overlap the source, because each row is
        // read again as a neighbour of the next.
        const ZelUint8 *up = row - srcPitch, *down = row + srcPitch;
        ZelUint8 *d = dst + (ZelIntPtr)r * dstPitch;
        const bool noUp = r == 0 && !above, noDown = r + 1 == rows && !below;
        // With two rows or more, at most one neighbour is missing, so the one passed on is always
        // present.
        if (noUp || noDown)
            SmoothEdgeRow(row, noUp ? down : up, width, d);
        else
            SmoothInnerRow(up, row, down, width, d, sums);
    }
#else
    (void)SmoothEdgeRow;
    ZelSmoothPlane_c(src, srcPitch, width, rows, dst, dstPitch, hasRowAbove, hasRowBelow);
#endif
}

void ZelH264EncChromaDifferences8x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                    ZelInt16 levels[64], ZelInt16 sums[4])
{
#if defined(__SSE2__)
    // A row's eight differences go to the left block's row and the right
    // one's; four rows' differences summed lane by lane (at most 1020 each)
    // give the two blocks' sums in the low and high halves.
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    // The first half covers rows 0 to 3 and blocks 0 and 1, the second rows 4 to 7 and blocks 2
    // and 3.
    for (ZelInt32 half = 0; half < 2; half++)
    {
        __m128i sum = zero;
        for (ZelInt32 r = 0; r < 4; r++)
        {
            const ZelInt32 y = 4 * half + r;
            const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(source + y * sourcePitch)), zero);
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(prediction + 8 * y)), zero);
            const __m128i d = _mm_sub_epi16(s, p);
            // For half 1 and r = 2 the left block's row goes to levels 40 to 43 and the right
            // one's to 56 to 59.
            _mm_storel_epi64((__m128i *)(levels + 32 * half + 4 * r), d);
            _mm_storel_epi64((__m128i *)(levels + 32 * half + 16 + 4 * r), _mm_srli_si128(d, 8));
            sum = _mm_add_epi16(sum, d);
        }
        // Multiplying by ones adds neighbouring lanes into 32 bits, and the shifted addition joins
        // the two pairs of each block. Differences of 1 throughout give lanes of 4, pairs of 8 and
        // a block sum of 16.
        __m128i pairs = _mm_madd_epi16(sum, ones);
        pairs = _mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32));
        sums[2 * half] = (ZelInt16)_mm_cvtsi128_si32(pairs);
        sums[2 * half + 1] = (ZelInt16)_mm_cvtsi128_si32(_mm_srli_si128(pairs, 8));
    }
#else
    for (ZelInt32 b = 0; b < 4; b++)
    {
        ZelInt32 sum = 0;
        for (ZelInt32 y = 0; y < 4; y++)
            for (ZelInt32 x = 0; x < 4; x++)
            {
                // Bit 1 of b picks the lower blocks and bit 0 the right ones. For b = 3, y = 1 and
                // x = 2 the sample is at row 5, column 6 and goes to levels[54].
                const ZelInt32 row = 4 * (b >> 1) + y, column = 4 * (b & 1) + x;
                const ZelInt32 d = source[row * sourcePitch + column] - prediction[8 * row + column];
                levels[16 * b + 4 * y + x] = (ZelInt16)d;
                sum += d;
            }
        // Sixteen differences reach at most 4080 in magnitude, so the narrowing loses nothing.
        sums[b] = (ZelInt16)sum;
    }
#endif
}
