// SSE2 forms of the scaling kernels: the 2:1 box, the 4 x 4 2:1 kernel, the
// 4:1 kernel and the eight resamplers. Each gives the bytes of its plain form.
#include <emmintrin.h>
#include <string.h>

#include "ZelScaleKernels.h"
#include "ZelScaleKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// The 2:1 box: the sums of each 2 x 2 are formed in 16-bit lanes, since two
// rounded byte averages would round twice.
void ZelScalePlaneHalfBox_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                               ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    const __m128i low = _mm_set1_epi16(0x00FF), two = _mm_set1_epi16(2);
    ZelUint32 vectorWidth = dstWidth & ~7u;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y), *b = ZEL_ROW(src, srcPitch, 2 * (ZelInt64)y + 1);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        for (; x < vectorWidth; x += 8)
        {
            __m128i ra = _mm_loadu_si128((const __m128i *)(a + 2 * x));
            __m128i rb = _mm_loadu_si128((const __m128i *)(b + 2 * x));
            __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(ra, low), _mm_srli_epi16(ra, 8)),
                                        _mm_add_epi16(_mm_and_si128(rb, low), _mm_srli_epi16(rb, 8)));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
        }
    }
    if (vectorWidth < dstWidth)
        ZelScalePlaneHalfBox_c(src + 2 * vectorWidth, srcPitch, dst + vectorWidth, dstPitch, dstWidth - vectorWidth,
                               dstHeight);
}

// The 4 x 4 2:1 kernel ------------------------------------------------------------
//
// Its weights are (1 2 2 1) on the outer rows and (2 11 11 2) on the middle
// two, so with E the sum of the outer rows and M that of the middle ones an
// output is P[2x - 1] + Q[2x] + Q[2x + 1] + P[2x + 2] for P = E + 2M and
// Q = 2E + 11M; every sum stays below 16,384. The vector steps cover the
// outputs whose columns need no clamping and whose loads stay within the
// plain form's columns; the first output and the last few are summed one
// at a time as the plain form does.

namespace
{

// Even (odd) bytes of the 16 at p as 16-bit lanes, summed over a row pair.
inline __m128i EvenPair(const ZelUint8 *a, const ZelUint8 *b)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_add_epi16(_mm_and_si128(_mm_loadu_si128((const __m128i *)a), low),
                         _mm_and_si128(_mm_loadu_si128((const __m128i *)b), low));
}

inline __m128i OddPair(const ZelUint8 *a, const ZelUint8 *b)
{
    return _mm_add_epi16(_mm_srli_epi16(_mm_loadu_si128((const __m128i *)a), 8),
                         _mm_srli_epi16(_mm_loadu_si128((const __m128i *)b), 8));
}

}  // namespace

void ZelScalePlaneHalf_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 dstWidth, ZelUint32 dstHeight, ZelUint8 hasRowAbove, ZelUint8 hasRowBelow)
{
    ZelInt64 lastColumn = 2 * (ZelInt64)dstWidth - 1;
    ZelUint32 vectorEnd = ZelScaleHalfVectorEnd(dstWidth);
    const __m128i two = _mm_set1_epi16(2), eleven = _mm_set1_epi16(11), round = _mm_set1_epi16(32);
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *rows[4];
        ZelScaleHalfRows(src, srcPitch, y, dstHeight, hasRowAbove, hasRowBelow, rows);
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        if (dstWidth > 0)
            d[0] = ZelScaleHalfSample(rows, 0, lastColumn);
        ZelUint32 x = 1;
        for (; x < vectorEnd; x += 8)
        {
            ZelUint32 c = 2 * x;
            __m128i left = _mm_add_epi16(EvenPair(rows[0] + c - 1, rows[3] + c - 1),
                                         _mm_mullo_epi16(EvenPair(rows[1] + c - 1, rows[2] + c - 1), two));
            __m128i right = _mm_add_epi16(EvenPair(rows[0] + c + 2, rows[3] + c + 2),
                                          _mm_mullo_epi16(EvenPair(rows[1] + c + 2, rows[2] + c + 2), two));
            __m128i innerE = _mm_add_epi16(EvenPair(rows[0] + c, rows[3] + c), OddPair(rows[0] + c, rows[3] + c));
            __m128i innerM = _mm_add_epi16(EvenPair(rows[1] + c, rows[2] + c), OddPair(rows[1] + c, rows[2] + c));
            __m128i sum = _mm_add_epi16(_mm_add_epi16(left, right),
                                        _mm_add_epi16(_mm_mullo_epi16(innerE, two), _mm_mullo_epi16(innerM, eleven)));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
            _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
        }
        for (; x < dstWidth; x++)
            d[x] = ZelScaleHalfSample(rows, x, lastColumn);
    }
}

// The 4:1 kernel ----------------------------------------------------------------------
//
// Both passes weigh four samples (1 3 3 1) with the plain form's rounding:
// rows into the caller's scratch, 16 columns a step, then columns, four
// outputs a step by multiply-adds on the scratch row.

void ZelScalePlaneQuarter_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                               ZelUint8 *scratch, ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    size_t columns = 4 * (size_t)dstWidth, vectorColumns = columns & ~(size_t)15;
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3), four = _mm_set1_epi16(4);
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)y + k);
        ZelUint8 *t = scratch + y * columns;
        size_t c = 0;
        for (; c < vectorColumns; c += 16)
        {
            __m128i half[2];
            for (int h = 0; h < 2; h++)
            {
                __m128i rows[4];
                for (int k = 0; k < 4; k++)
                {
                    __m128i v = _mm_loadu_si128((const __m128i *)(r[k] + c));
                    rows[k] = h == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
                }
                __m128i sum = _mm_add_epi16(_mm_add_epi16(rows[0], rows[3]),
                                            _mm_mullo_epi16(_mm_add_epi16(rows[1], rows[2]), three));
                half[h] = _mm_srli_epi16(_mm_add_epi16(sum, four), 3);
            }
            _mm_storeu_si128((__m128i *)(t + c), _mm_packus_epi16(half[0], half[1]));
        }
        for (; c < columns; c++)
            t[c] = (ZelUint8)((r[0][c] + 3 * r[1][c] + 3 * r[2][c] + r[3][c] + 4) >> 3);
    }
    const __m128i weights = _mm_setr_epi16(1, 3, 3, 1, 1, 3, 3, 1), round = _mm_set1_epi32(4);
    ZelUint32 vectorWidth = dstWidth & ~3u;
    for (ZelUint32 y = 0; y < dstHeight; y++)
    {
        const ZelUint8 *t = scratch + y * columns;
        ZelUint8 *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        for (; x < vectorWidth; x += 4)
        {
            __m128i v = _mm_loadu_si128((const __m128i *)(t + 4 * (size_t)x));
            __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights);
            __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights);
            // Each output's two partial sums are adjacent.
            __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
            __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
            __m128i sum = _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
            sum = _mm_srli_epi32(_mm_add_epi32(sum, round), 3);
            __m128i words = _mm_packs_epi32(sum, sum);
            int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
            memcpy(d + x, &bytes, 4);
        }
        for (; x < dstWidth; x++)
            d[x] = (ZelUint8)((t[4 * x] + 3 * t[4 * x + 1] + 3 * t[4 * x + 2] + t[4 * x + 3] + 4) >> 3);
    }
}

// Column resamplers ---------------------------------------------------------------
//
// Every output row weighs whole source rows with one set of weights, so
// eight columns go through each step. Byte sources are summed in 16-bit
// lanes: the 4-tap weights' negative parts total at most 6 and their
// positive parts at most 38, so every sum lies within -1,530 .. 9,690.
// 16-bit sources are summed in 32-bit lanes by multiply-adds of row pairs.

namespace
{

enum class ColumnOut
{
    Linear8,  // (sum + 16) >> 5
    Cubic8,   // (sum + 16) >> 5, clipped
    Cubic16,  // the sum
    From16,   // (sum + 512) >> 10, clipped
};

inline ZelUint8 ClipByte(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int kTaps, ColumnOut kOut, typename In, typename Out>
void ResampleColumnsVector(const In *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows, Out *dst,
                           ZelInt32 dstPitch, ZelUint32 dstRows)
{
    if (srcRows == 0 || dstRows == 0)
        return;
    ZelResamplePositions p(srcRows, dstRows);
    ZelUint32 vectorWidth = width & ~7u;
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 y = 0; y < dstRows; y++)
    {
        ZelInt32 j;
        ZelUint32 phase;
        p.Next(&j, &phase);
        const In *rows[4];
        ZelInt32 w[4];
        if (kTaps == 2)
        {
            rows[0] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j, srcRows));
            rows[1] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j + 1, srcRows));
            w[0] = (ZelInt32)(32 - 2 * phase);
            w[1] = (ZelInt32)(2 * phase);
        }
        else
            for (int k = 0; k < 4; k++)
            {
                rows[k] = ZEL_ROW(src, srcPitch, ZelResampleClampIndex(j - 1 + k, srcRows));
                w[k] = g_ZelCubicWeights[phase][k];
            }
        Out *d = ZEL_ROW(dst, dstPitch, y);
        ZelUint32 x = 0;
        if constexpr (kOut == ColumnOut::From16)
        {
            const __m128i w01 = _mm_set1_epi32((ZelInt32)((ZelUint32)(ZelUint16)w[0] | (ZelUint32)w[1] << 16));
            const __m128i w23 = _mm_set1_epi32((ZelInt32)((ZelUint32)(ZelUint16)w[2] | (ZelUint32)w[3] << 16));
            const __m128i round = _mm_set1_epi32(512);
            for (; x < vectorWidth; x += 8)
            {
                __m128i s0 = _mm_loadu_si128((const __m128i *)(rows[0] + x));
                __m128i s1 = _mm_loadu_si128((const __m128i *)(rows[1] + x));
                __m128i s2 = _mm_loadu_si128((const __m128i *)(rows[2] + x));
                __m128i s3 = _mm_loadu_si128((const __m128i *)(rows[3] + x));
                __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s0, s1), w01),
                                           _mm_madd_epi16(_mm_unpacklo_epi16(s2, s3), w23));
                __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s0, s1), w01),
                                           _mm_madd_epi16(_mm_unpackhi_epi16(s2, s3), w23));
                lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
                hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
                __m128i words = _mm_packs_epi32(lo, hi);
                _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(words, words));
            }
        }
        else
        {
            for (; x < vectorWidth; x += 8)
            {
                __m128i sum = zero;
                for (int k = 0; k < kTaps; k++)
                {
                    __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(rows[k] + x)), zero);
                    sum = _mm_add_epi16(sum, _mm_mullo_epi16(s, _mm_set1_epi16((short)w[k])));
                }
                if constexpr (kOut == ColumnOut::Cubic16)
                    _mm_storeu_si128((__m128i *)(d + x), sum);
                else
                {
                    sum = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
                    _mm_storel_epi64((__m128i *)(d + x), _mm_packus_epi16(sum, sum));
                }
            }
        }
        for (; x < width; x++)
        {
            ZelInt32 sum = 0;
            for (int k = 0; k < kTaps; k++)
                sum += w[k] * (ZelInt32)rows[k][x];
            if constexpr (kOut == ColumnOut::Linear8)
                d[x] = (Out)((sum + 16) >> 5);
            else if constexpr (kOut == ColumnOut::Cubic8)
                d[x] = (Out)ClipByte((sum + 16) >> 5);
            else if constexpr (kOut == ColumnOut::Cubic16)
                d[x] = (Out)sum;
            else
                d[x] = (Out)ClipByte((sum + 512) >> 10);
        }
        // As the plain form: the 16-bit rows carry copies of their edge
        // values on either side for the horizontal pass.
        if constexpr (kOut == ColumnOut::Cubic16)
        {
            if (width > 0)
            {
                d[-2] = d[-1] = d[0];
                d[width] = d[width + 1] = d[width + 2] = d[width - 1];
            }
        }
    }
}

}  // namespace

void ZelResampleColumnsLinear_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<2, ColumnOut::Linear8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubic_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                  ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<4, ColumnOut::Cubic8>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubicTo16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                      ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<4, ColumnOut::Cubic16>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

void ZelResampleColumnsCubicFrom16_sse2(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 srcRows,
                                        ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstRows)
{
    ResampleColumnsVector<4, ColumnOut::From16>(src, srcPitch, width, srcRows, dst, dstPitch, dstRows);
}

// Row resamplers ------------------------------------------------------------------
//
// Four outputs at a time whenever all their taps lie inside the row: each
// output's taps are adjacent samples, loaded together, widened to 16 bits
// and weighed by one multiply-add with its phase's weights. Outputs that
// would need a clamped tap, and the last few of a row, are summed one at a
// time as the plain form does.

namespace
{

struct CubicWeights16
{
    alignas(16) ZelInt16 w[16][4];
};

const CubicWeights16 &Cubic16()
{
    static const CubicWeights16 table = [] {
        CubicWeights16 t{};
        for (int p = 0; p < 16; p++)
            for (int k = 0; k < 4; k++)
                t.w[p][k] = (ZelInt16)g_ZelCubicWeights[p][k];
        return t;
    }();
    return table;
}

// kCount adjacent samples from p in the low 16-bit lanes.
template <int kCount>
inline __m128i LoadTaps(const ZelUint8 *p)
{
    int bits = 0;
    memcpy(&bits, p, kCount);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), _mm_setzero_si128());
}

template <int kCount>
inline __m128i LoadTaps(const ZelInt16 *p)
{
    if (kCount == 4)
        return _mm_loadl_epi64((const __m128i *)p);
    int bits;
    memcpy(&bits, p, 4);
    return _mm_cvtsi32_si128(bits);
}

template <ColumnOut kOut, typename Out>
inline Out FinishOne(ZelInt32 sum)
{
    if constexpr (kOut == ColumnOut::Linear8)
        return (Out)((sum + 16) >> 5);
    else if constexpr (kOut == ColumnOut::Cubic8)
        return (Out)ClipByte((sum + 16) >> 5);
    else if constexpr (kOut == ColumnOut::Cubic16)
        return (Out)sum;
    else
        return (Out)ClipByte((sum + 512) >> 10);
}

// Four 32-bit sums to their outputs.
template <ColumnOut kOut>
inline void StoreFour(__m128i sum, ZelUint8 *d)
{
    if constexpr (kOut == ColumnOut::From16)
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
    else
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(16)), 5);
    __m128i words = _mm_packs_epi32(sum, sum);
    int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    memcpy(d, &bytes, 4);
}

template <ColumnOut kOut>
inline void StoreFour(__m128i sum, ZelInt16 *d)
{
    _mm_storel_epi64((__m128i *)d, _mm_packs_epi32(sum, sum));
}

template <int kTaps, ColumnOut kOut, typename In, typename Out>
void ResampleRowsVector(const In *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows, Out *dst,
                        ZelInt32 dstPitch, ZelUint32 dstWidth)
{
    if (srcWidth == 0 || dstWidth == 0)
        return;
    const CubicWeights16 &cubic = Cubic16();
    const ZelInt32 width = (ZelInt32)srcWidth;
    for (ZelUint32 y = 0; y < rows; y++)
    {
        const In *s = ZEL_ROW(src, srcPitch, y);
        Out *d = ZEL_ROW(dst, dstPitch, y);
        ZelResamplePositions p(srcWidth, dstWidth);
        ZelUint32 x = 0;
        while (x < dstWidth)
        {
            if (x + 4 <= dstWidth)
            {
                ZelResamplePositions ahead = p;
                ZelInt32 j[4];
                ZelUint32 phase[4];
                bool inside = true;
                for (int i = 0; i < 4; i++)
                {
                    ahead.Next(&j[i], &phase[i]);
                    inside = inside && (kTaps == 2 ? j[i] >= 0 && j[i] + 2 <= width : j[i] >= 1 && j[i] + 3 <= width);
                }
                if (inside)
                {
                    __m128i sum;
                    if (kTaps == 2)
                    {
                        __m128i t01 = _mm_unpacklo_epi32(LoadTaps<2>(s + j[0]), LoadTaps<2>(s + j[1]));
                        __m128i t23 = _mm_unpacklo_epi32(LoadTaps<2>(s + j[2]), LoadTaps<2>(s + j[3]));
                        __m128i t = _mm_unpacklo_epi64(t01, t23);
                        __m128i w = _mm_setr_epi16((short)(32 - 2 * phase[0]), (short)(2 * phase[0]),
                                                   (short)(32 - 2 * phase[1]), (short)(2 * phase[1]),
                                                   (short)(32 - 2 * phase[2]), (short)(2 * phase[2]),
                                                   (short)(32 - 2 * phase[3]), (short)(2 * phase[3]));
                        sum = _mm_madd_epi16(t, w);
                    }
                    else
                    {
                        __m128i w01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)cubic.w[phase[0]]),
                                                         _mm_loadl_epi64((const __m128i *)cubic.w[phase[1]]));
                        __m128i w23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)cubic.w[phase[2]]),
                                                         _mm_loadl_epi64((const __m128i *)cubic.w[phase[3]]));
                        __m128i a = _mm_madd_epi16(
                            _mm_unpacklo_epi64(LoadTaps<4>(s + j[0] - 1), LoadTaps<4>(s + j[1] - 1)), w01);
                        __m128i b = _mm_madd_epi16(
                            _mm_unpacklo_epi64(LoadTaps<4>(s + j[2] - 1), LoadTaps<4>(s + j[3] - 1)), w23);
                        // Each output's two partial sums are adjacent.
                        __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
                        __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
                        sum = _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
                    }
                    StoreFour<kOut>(sum, d + x);
                    p = ahead;
                    x += 4;
                    continue;
                }
            }
            ZelInt32 jj;
            ZelUint32 ph;
            p.Next(&jj, &ph);
            ZelInt32 sum;
            if (kTaps == 2)
                sum = (ZelInt32)(32 - 2 * ph) * s[ZelResampleClampIndex(jj, srcWidth)] +
                      (ZelInt32)(2 * ph) * s[ZelResampleClampIndex(jj + 1, srcWidth)];
            else
            {
                sum = 0;
                for (int k = 0; k < 4; k++)
                    sum += g_ZelCubicWeights[ph][k] * (ZelInt32)s[ZelResampleClampIndex(jj - 1 + k, srcWidth)];
            }
            d[x] = FinishOne<kOut, Out>(sum);
            x++;
        }
    }
}

}  // namespace

void ZelResampleRowsLinear_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRowsVector<2, ColumnOut::Linear8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

void ZelResampleRowsCubic_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                               ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRowsVector<4, ColumnOut::Cubic8>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

void ZelResampleRowsCubicTo16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                   ZelInt16 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRowsVector<4, ColumnOut::Cubic16>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

void ZelResampleRowsCubicFrom16_sse2(const ZelInt16 *src, ZelInt32 srcPitch, ZelUint32 srcWidth, ZelUint32 rows,
                                     ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 dstWidth, ZelUint8 *)
{
    ResampleRowsVector<4, ColumnOut::From16>(src, srcPitch, srcWidth, rows, dst, dstPitch, dstWidth);
}

// The 4:3 kernel ----------------------------------------------------------------------
//
// Eight 4 x 4 blocks a step: each row's 32 samples are split by their
// column within the block (byte k of every 32-bit lane) into 16-bit lanes,
// one block per lane, and the nine outputs are summed there; the weights
// of each output total 256, so its sum stays within 255 x 256 + 128 and
// fits an unsigned 16-bit lane. Each block's three outputs of a row are
// gathered into one 32-bit word and stored four bytes at a time in
// ascending order, the fourth byte overwritten by the next block, so the
// steps stop before a row's last block, which the plain form's sums finish
// with the rest.

namespace
{

// Column k (0..3) of the eight blocks whose 32 samples start at p.
inline __m128i BlockColumn(const ZelUint8 *p, int k)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    __m128i a = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128((const __m128i *)p), 8 * k), low);
    __m128i b = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128((const __m128i *)(p + 16)), 8 * k), low);
    return _mm_packs_epi32(a, b);
}

inline __m128i Weigh4(__m128i a, __m128i b, __m128i c, __m128i d, int wa, int wb, int wc, int wd)
{
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16((short)wa)),
                                _mm_mullo_epi16(b, _mm_set1_epi16((short)wb)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(c, _mm_set1_epi16((short)wc)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(d, _mm_set1_epi16((short)wd)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
}

inline __m128i Corner(__m128i own, __m128i across, __m128i down, __m128i inner)
{
    return Weigh4(own, across, down, inner, 177, 36, 36, 7);
}

inline __m128i Edge(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return Weigh4(a, b, c, d, 107, 107, 21, 21);
}

// The three outputs of each of eight blocks, stored from d.
inline void StoreBlockRow(__m128i o0, __m128i o1, __m128i o2, ZelUint8 *d)
{
    __m128i pairs = _mm_or_si128(o0, _mm_slli_epi16(o1, 8));
    __m128i words[2] = {_mm_unpacklo_epi16(pairs, o2), _mm_unpackhi_epi16(pairs, o2)};
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < 4; i++)
        {
            int word = _mm_cvtsi128_si32(words[h]);
            memcpy(d + 12 * h + 3 * i, &word, 4);
            words[h] = _mm_srli_si128(words[h], 4);
        }
}

}  // namespace

void ZelScalePlaneThreeQuarters_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelUint32 dstWidth, ZelUint32 dstHeight)
{
    ZelUint32 bands = (dstHeight + 2) / 3, blocks = (dstWidth + 2) / 3;
    ZelUint32 vectorBlocks = blocks > 8 ? (blocks - 1) & ~7u : 0;
    for (ZelUint32 band = 0; band < bands; band++)
    {
        const ZelUint8 *r[4];
        for (int k = 0; k < 4; k++)
            r[k] = ZEL_ROW(src, srcPitch, 4 * (ZelInt64)band + k);
        ZelUint8 *d[3];
        for (int k = 0; k < 3; k++)
            d[k] = ZEL_ROW(dst, dstPitch, 3 * (ZelInt64)band + k);
        for (ZelUint32 b = 0; b < vectorBlocks; b += 8)
        {
            size_t c = 4 * (size_t)b, o = 3 * (size_t)b;
            __m128i s[4][4];
            for (int row = 0; row < 4; row++)
                for (int column = 0; column < 4; column++)
                    s[row][column] = BlockColumn(r[row] + c, column);
            StoreBlockRow(Corner(s[0][0], s[0][1], s[1][0], s[1][1]), Edge(s[0][1], s[0][2], s[1][1], s[1][2]),
                          Corner(s[0][3], s[0][2], s[1][3], s[1][2]), d[0] + o);
            __m128i centre = _mm_add_epi16(_mm_add_epi16(s[1][1], s[1][2]), _mm_add_epi16(s[2][1], s[2][2]));
            centre = _mm_srli_epi16(_mm_add_epi16(centre, _mm_set1_epi16(2)), 2);
            StoreBlockRow(Edge(s[1][0], s[2][0], s[1][1], s[2][1]), centre, Edge(s[1][3], s[2][3], s[1][2], s[2][2]),
                          d[1] + o);
            StoreBlockRow(Corner(s[3][0], s[3][1], s[2][0], s[2][1]), Edge(s[3][1], s[3][2], s[2][1], s[2][2]),
                          Corner(s[3][3], s[3][2], s[2][3], s[2][2]), d[2] + o);
        }
    }
    if (vectorBlocks < blocks)
        ZelScalePlaneThreeQuarters_c(src + 4 * (size_t)vectorBlocks, srcPitch, dst + 3 * (size_t)vectorBlocks,
                                     dstPitch, dstWidth - 3 * vectorBlocks, dstHeight);
}
