// SSE2 forms of the prediction-side codec kernels: fractional-sample
// interpolation, half-sample planes, explicit weighting and the motion
// upsampling. Each gives its plain form's samples; the filter sums that can
// leave 16 bits (the centre sample's second pass, weighted products) are
// formed in 32-bit lanes by multiply-add of interleaved pairs.
//
// Every load reads only samples the plain form reads: the 4-column paths
// load 32 bits per tap, the 8- and 16-column ones 64 bits per tap and group,
// so no path depends on the pictures' borders beyond the filter's reach.
#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// A named namespace: inside a unity batch the plain forms' file-local
// helpers of the same names are visible too.
namespace ZelH264PredictionSse2
{

// N samples (4 or 8) widened to 16-bit lanes; lanes past N are zero.
template <int N>
inline __m128i LoadWide(const ZelUint8 *p)
{
    __m128i v;
    if (N == 8)
        v = _mm_loadl_epi64((const __m128i *)p);
    else
    {
        int x;
        memcpy(&x, p, 4);
        v = _mm_cvtsi32_si128(x);
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

// Stores the low N lanes of 16-bit samples (0..255) as bytes.
template <int N>
inline void StoreNarrow(ZelUint8 *p, __m128i v)
{
    __m128i b = _mm_packus_epi16(v, v);
    if (N == 8)
        _mm_storel_epi64((__m128i *)p, b);
    else
    {
        int x = _mm_cvtsi128_si32(b);
        memcpy(p, &x, 4);
    }
}

// The 6-tap sum E - 5F + 20G + 20H - 5I + J of six sample vectors; it lies
// in -2550..10710, inside 16-bit lanes.
inline __m128i Tap6(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j)
{
    __m128i outer = _mm_add_epi16(e, j);
    __m128i near = _mm_add_epi16(g, h);
    __m128i mid = _mm_add_epi16(f, i);
    __m128i sum = _mm_sub_epi16(_mm_slli_epi16(near, 2), mid);  // 4(G + H) - (F + I)
    sum = _mm_add_epi16(sum, _mm_slli_epi16(sum, 2));           // times 5
    return _mm_add_epi16(sum, outer);
}

// The unrounded 6-tap sums of N columns from p, taps `step` bytes apart.
template <int N>
inline __m128i TapSum(const ZelUint8 *p, ptrdiff_t step)
{
    return Tap6(LoadWide<N>(p - 2 * step), LoadWide<N>(p - step), LoadWide<N>(p), LoadWide<N>(p + step),
                LoadWide<N>(p + 2 * step), LoadWide<N>(p + 3 * step));
}

// Clip1((t + 16) >> 5) in 16-bit lanes.
inline __m128i HalfFromSum(__m128i t)
{
    __m128i v = _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(16)), 5);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

template <int N>
inline __m128i HalfH(const ZelUint8 *p)
{
    return HalfFromSum(TapSum<N>(p, 1));
}

template <int N>
inline __m128i HalfV(const ZelUint8 *p, ptrdiff_t pitch)
{
    return HalfFromSum(TapSum<N>(p, pitch));
}

// Clip1((t0 - 5t1 + 20t2 + 20t3 - 5t4 + t5 + 512) >> 10) over six vectors of
// unrounded sums, in 16-bit lanes. With a = t0 + t5, b = t1 + t4 and
// c = t2 + t3 it is ((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6: each step
// adds a whole number between arithmetic shifts, so the floors nest to the
// single one. The sums lie in -2550..10710, so a - b and c - b fit; the
// middle step takes u = (a - b) >> 2 as 4(u >> 2) + (u & 3), so that no
// lane leaves 16 bits on the way.
inline __m128i CentreFromSums(const __m128i t[6])
{
    const __m128i a = _mm_add_epi16(t[0], t[5]), b = _mm_add_epi16(t[1], t[4]), c = _mm_add_epi16(t[2], t[3]);
    const __m128i u = _mm_srai_epi16(_mm_sub_epi16(a, b), 2);
    const __m128i low = _mm_and_si128(u, _mm_set1_epi16(3));
    const __m128i v = _mm_add_epi16(_mm_srai_epi16(u, 2), _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(c, b), low), 2));
    const __m128i w = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(v, c), _mm_set1_epi16(32)), 6);
    return _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// The centre samples j of N columns from p: the vertical sums of the six
// columns around each, filtered across.
template <int N>
inline __m128i Centre(const ZelUint8 *p, ptrdiff_t pitch)
{
    __m128i t[6];
    for (int k = 0; k < 6; k++)
        t[k] = TapSum<N>(p + k - 2, pitch);
    return CentreFromSums(t);
}

// One row of N predicted samples at the quarter-sample fraction F = 4yf +
// xf; the cases mirror the plain form's, each quarter sample the rounded
// average of its two nearest integer or half samples.
template <int N, int F>
inline __m128i LumaRow(const ZelUint8 *g, ptrdiff_t pitch)
{
    const ZelUint8 *d = g + pitch;
    switch (F)
    {
    case 1: return _mm_avg_epu16(LoadWide<N>(g), HalfH<N>(g));
    case 2: return HalfH<N>(g);
    case 3: return _mm_avg_epu16(LoadWide<N>(g + 1), HalfH<N>(g));
    case 4: return _mm_avg_epu16(LoadWide<N>(g), HalfV<N>(g, pitch));
    case 5: return _mm_avg_epu16(HalfH<N>(g), HalfV<N>(g, pitch));
    case 6: return _mm_avg_epu16(HalfH<N>(g), Centre<N>(g, pitch));
    case 7: return _mm_avg_epu16(HalfH<N>(g), HalfV<N>(g + 1, pitch));
    case 8: return HalfV<N>(g, pitch);
    case 9: return _mm_avg_epu16(HalfV<N>(g, pitch), Centre<N>(g, pitch));
    case 10: return Centre<N>(g, pitch);
    case 11: return _mm_avg_epu16(Centre<N>(g, pitch), HalfV<N>(g + 1, pitch));
    case 12: return _mm_avg_epu16(LoadWide<N>(d), HalfV<N>(g, pitch));
    case 13: return _mm_avg_epu16(HalfV<N>(g, pitch), HalfH<N>(d));
    case 14: return _mm_avg_epu16(Centre<N>(g, pitch), HalfH<N>(d));
    case 15: return _mm_avg_epu16(HalfV<N>(g + 1, pitch), HalfH<N>(d));
    default: return LoadWide<N>(g);
    }
}

// The fraction is chosen once a block, so each row loop is one case's
// straight-line code.
template <int N, int Groups, int F>
void InterpolateLumaRows(const ZelUint8 *reference, ptrdiff_t pitch, ZelUint8 *out, ptrdiff_t outPitch,
                         ZelInt32 height)
{
    for (ZelInt32 y = 0; y < height; y++)
        for (int group = 0; group < Groups; group++)
            StoreNarrow<N>(ZEL_ROW(out, outPitch, y) + 8 * group,
                           LumaRow<N, F>(ZEL_ROW(reference, pitch, y) + 8 * group, pitch));
}

template <int N, int Groups>
void InterpolateLumaWidth(const ZelUint8 *reference, ptrdiff_t pitch, ZelUint8 *out, ptrdiff_t outPitch, int xf,
                          int yf, ZelInt32 height)
{
    using Rows = void (*)(const ZelUint8 *, ptrdiff_t, ZelUint8 *, ptrdiff_t, ZelInt32);
    static const Rows kRows[16] = {
        InterpolateLumaRows<N, Groups, 0>,  InterpolateLumaRows<N, Groups, 1>,  InterpolateLumaRows<N, Groups, 2>,
        InterpolateLumaRows<N, Groups, 3>,  InterpolateLumaRows<N, Groups, 4>,  InterpolateLumaRows<N, Groups, 5>,
        InterpolateLumaRows<N, Groups, 6>,  InterpolateLumaRows<N, Groups, 7>,  InterpolateLumaRows<N, Groups, 8>,
        InterpolateLumaRows<N, Groups, 9>,  InterpolateLumaRows<N, Groups, 10>, InterpolateLumaRows<N, Groups, 11>,
        InterpolateLumaRows<N, Groups, 12>, InterpolateLumaRows<N, Groups, 13>, InterpolateLumaRows<N, Groups, 14>,
        InterpolateLumaRows<N, Groups, 15>};
    kRows[(4 * yf + xf) & 15](reference, pitch, out, outPitch, height);
}

// (wA A + wB B + wC C + wD D + 32) >> 6 over N columns; the sum stays within
// 0..16352, so plain 16-bit products suffice. Each reference row is loaded
// once and serves as the lower row of one output row and the upper row of
// the next; a fraction of 0 drops the taps whose weights are 0 (an integer
// vector copies), which leaves every sum as it was.
template <int N>
void InterpolateChromaWidth(const ZelUint8 *reference, ptrdiff_t pitch, ZelUint8 *out, ptrdiff_t outPitch, int xf,
                            int yf, ZelInt32 height)
{
    const __m128i round = _mm_set1_epi16(32);
    if (xf == 0 && yf == 0)
    {
        for (ZelInt32 y = 0; y < height; y++)
            memcpy(ZEL_ROW(out, outPitch, y), ZEL_ROW(reference, pitch, y), N);
        return;
    }
    if (xf == 0 || yf == 0)
    {
        // Two taps: along the row (yf 0) or down the column (xf 0).
        const int f = xf == 0 ? yf : xf;
        const ptrdiff_t step = xf == 0 ? pitch : 1;
        const __m128i w0 = _mm_set1_epi16((short)(8 * (8 - f))), w1 = _mm_set1_epi16((short)(8 * f));
        __m128i upper = LoadWide<N>(reference);
        for (ZelInt32 y = 0; y < height; y++)
        {
            const ZelUint8 *a = ZEL_ROW(reference, pitch, y);
            __m128i first = xf == 0 ? upper : LoadWide<N>(a);
            __m128i second = LoadWide<N>(a + step);
            upper = second;
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(first, w0), _mm_mullo_epi16(second, w1));
            StoreNarrow<N>(ZEL_ROW(out, outPitch, y), _mm_srli_epi16(_mm_add_epi16(sum, round), 6));
        }
        return;
    }
    const __m128i wA = _mm_set1_epi16((short)((8 - xf) * (8 - yf))), wB = _mm_set1_epi16((short)(xf * (8 - yf)));
    const __m128i wC = _mm_set1_epi16((short)((8 - xf) * yf)), wD = _mm_set1_epi16((short)(xf * yf));
    __m128i left = LoadWide<N>(reference), right = LoadWide<N>(reference + 1);
    for (ZelInt32 y = 0; y < height; y++)
    {
        const ZelUint8 *c = ZEL_ROW(reference, pitch, y + 1);
        const __m128i lowerLeft = LoadWide<N>(c), lowerRight = LoadWide<N>(c + 1);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(left, wA), _mm_mullo_epi16(right, wB));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(lowerLeft, wC));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(lowerRight, wD));
        StoreNarrow<N>(ZEL_ROW(out, outPitch, y), _mm_srli_epi16(_mm_add_epi16(sum, round), 6));
        left = lowerLeft;
        right = lowerRight;
    }
}

// Explicit weighting of an N x N block in place: p * w + round in 32 bits
// (multiply-add of (p, 1) with (w, round)), shifted, offset added, then
// packed with saturation, which is Clip1.
template <int N>
void WeighBlock(ZelUint8 *block, ptrdiff_t pitch, ZelInt32 w, ZelInt32 o, ZelInt32 logWD)
{
    ZelInt32 round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    const __m128i factors = _mm_set1_epi32((ZelInt32)(((ZelUint32)(ZelUint16)round << 16) | (ZelUint16)w));
    const __m128i ones = _mm_set1_epi16(1), offset = _mm_set1_epi32(o);
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    for (int y = 0; y < N; y++)
    {
        ZelUint8 *row = ZEL_ROW(block, pitch, y);
        __m128i p = LoadWide<N>(row);
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(p, ones), factors);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(p, ones), factors);
        lo = _mm_add_epi32(_mm_sra_epi32(lo, shift), offset);
        hi = _mm_add_epi32(_mm_sra_epi32(hi, shift), offset);
        StoreNarrow<N>(row, _mm_packs_epi32(lo, hi));
    }
}

// The same in 16-bit lanes, eight samples a vector: with |w| <= 128, a
// denominator of at most 7 and |o| <= 128, p * w + round and the shifted sum
// plus offset stay within -32768..32767 (the ends are reached only at the
// ranges' ends), so mullo gives the exact product and the saturating adds
// never saturate. `rows` (8 or 4) rows of `N` samples (8 or 4): two or four
// rows share a vector.
template <int N>
inline __m128i LoadRows16(const ZelUint8 *block, ptrdiff_t pitch)
{
    if (N == 8)
        return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)block),
                                  _mm_loadl_epi64((const __m128i *)ZEL_ROW(block, pitch, 1)));
    int r[4];
    for (int k = 0; k < 4; k++)
        memcpy(&r[k], ZEL_ROW(block, pitch, k), 4);
    return _mm_setr_epi32(r[0], r[1], r[2], r[3]);
}

template <int N>
inline void StoreRows16(ZelUint8 *block, ptrdiff_t pitch, __m128i v)
{
    if (N == 8)
    {
        _mm_storel_epi64((__m128i *)block, v);
        _mm_storel_epi64((__m128i *)ZEL_ROW(block, pitch, 1), _mm_unpackhi_epi64(v, v));
        return;
    }
    for (int k = 0; k < 4; k++)
    {
        int x = _mm_cvtsi128_si32(v);
        memcpy(ZEL_ROW(block, pitch, k), &x, 4);
        v = _mm_srli_si128(v, 4);
    }
}

template <int N>
void WeighBlockNarrow(ZelUint8 *block, ptrdiff_t pitch, ZelInt32 w, ZelInt32 o, ZelInt32 logWD)
{
    const __m128i weight = _mm_set1_epi16((short)w), offset = _mm_set1_epi16((short)o);
    const __m128i round = _mm_set1_epi16((short)(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(logWD), zero = _mm_setzero_si128();
    const int rowsPerVector = 16 / N;
    for (int y = 0; y < N; y += rowsPerVector)
    {
        ZelUint8 *row = ZEL_ROW(block, pitch, y);
        const __m128i p = LoadRows16<N>(row, pitch);
        __m128i lo = _mm_adds_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), weight), round);
        __m128i hi = _mm_adds_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), weight), round);
        lo = _mm_adds_epi16(_mm_sra_epi16(lo, shift), offset);
        hi = _mm_adds_epi16(_mm_sra_epi16(hi, shift), offset);
        StoreRows16<N>(row, pitch, _mm_packus_epi16(lo, hi));
    }
}

inline bool WeightFitsNarrow(ZelInt32 w, ZelInt32 o, ZelInt32 logWD)
{
    return w >= -128 && w <= 128 && o >= -128 && o <= 128 && logWD >= 0 && logWD <= 7;
}

// The 16-bit weight and rounding term of the multiply-add hold every weight
// and denominator the standard allows (weights -128..127, denominators
// 0..7); anything else is left to the plain form.
inline bool WeightFits(ZelInt32 w, ZelInt32 logWD)
{
    return w >= -32768 && w <= 32767 && logWD >= 0 && logWD <= 15;
}

// Dyadic residual upsampling of an n x n block (n = 4 or 8) in 32-bit
// lanes. Per input row, H[2x] = 3in[x] + in[x - 1] and H[2x + 1] = 3in[x] +
// in[x + 1], an end using the sample itself as its missing neighbour; the
// output's first and last rows are (H + 2) >> 2 of the first and last input
// rows, and between input rows P and Q come (3P + Q + 8) >> 4 and
// (P + 3Q + 8) >> 4. These are the plain form's weights, ends included.
template <int n>
void UpsampleResidual(const ZelInt16 *in, ptrdiff_t inPitch, ZelInt16 *out, ptrdiff_t outPitch)
{
    const int vectors = n / 4;  // input vectors per row; the output has 2 * vectors
    __m128i h[n][2 * (n / 4)];
    for (int y = 0; y < n; y++)
    {
        __m128i v[2];
        for (int k = 0; k < vectors; k++)
        {
            __m128i x = _mm_loadl_epi64((const __m128i *)(ZEL_ROW(in, inPitch, y) + 4 * k));
            v[k] = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        }
        for (int k = 0; k < vectors; k++)
        {
            // The left and right neighbours of each lane.
            __m128i left = k == 0 ? _mm_shuffle_epi32(v[0], _MM_SHUFFLE(2, 1, 0, 0))
                                  : _mm_or_si128(_mm_slli_si128(v[k], 4), _mm_srli_si128(v[k - 1], 12));
            __m128i right = k == vectors - 1 ? _mm_shuffle_epi32(v[k], _MM_SHUFFLE(3, 3, 2, 1))
                                             : _mm_or_si128(_mm_srli_si128(v[k], 4), _mm_slli_si128(v[k + 1], 12));
            __m128i three = _mm_add_epi32(v[k], _mm_slli_epi32(v[k], 1));
            __m128i even = _mm_add_epi32(three, left), odd = _mm_add_epi32(three, right);
            h[y][2 * k] = _mm_unpacklo_epi32(even, odd);
            h[y][2 * k + 1] = _mm_unpackhi_epi32(even, odd);
        }
    }
    auto store = [&](int row, const __m128i *values) {
        ZelInt16 *o = ZEL_ROW(out, outPitch, row);
        for (int k = 0; k < vectors; k++)
        {
            __m128i lo = _mm_srai_epi32(_mm_slli_epi32(values[2 * k], 16), 16);
            __m128i hi = _mm_srai_epi32(_mm_slli_epi32(values[2 * k + 1], 16), 16);
            _mm_storeu_si128((__m128i *)(o + 8 * k), _mm_packs_epi32(lo, hi));
        }
    };
    const __m128i two = _mm_set1_epi32(2), eight = _mm_set1_epi32(8);
    __m128i row[4];
    for (int end = 0; end < 2; end++)
    {
        for (int k = 0; k < 2 * vectors; k++)
            row[k] = _mm_srai_epi32(_mm_add_epi32(h[end ? n - 1 : 0][k], two), 2);
        store(end ? 2 * n - 1 : 0, row);
    }
    for (int y = 0; y + 1 < n; y++)
        for (int second = 0; second < 2; second++)
        {
            for (int k = 0; k < 2 * vectors; k++)
            {
                __m128i nearer = second ? h[y + 1][k] : h[y][k], farther = second ? h[y][k] : h[y + 1][k];
                __m128i sum = _mm_add_epi32(_mm_add_epi32(nearer, _mm_slli_epi32(nearer, 1)), farther);
                row[k] = _mm_srai_epi32(_mm_add_epi32(sum, eight), 4);
            }
            store(2 * y + 1 + second, row);
        }
}

// Loads bytes [0, count) of p into the low lanes of a 16-bit vector.
inline __m128i LoadWidePart(const ZelUint8 *p, int count)
{
    ZelUint8 bytes[8] = {0};
    memcpy(bytes, p, (size_t)count);
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)bytes), _mm_setzero_si128());
}

// Two output phases of the 4-tap luma filter, as pair constants.
inline __m128i Pair(int a, int b)
{
    return _mm_set1_epi32((ZelInt32)(((ZelUint32)(ZelUint16)b << 16) | (ZelUint16)a));
}

}  // namespace ZelH264PredictionSse2

namespace Sse2Pred = ZelH264PredictionSse2;

void ZelH264InterpolateLuma_sse2(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                 ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                 ZelInt32 height)
{
    switch (width)
    {
    case 4:
        Sse2Pred::InterpolateLumaWidth<4, 1>(reference, referencePitch, out, outPitch, xFraction, yFraction, height);
        break;
    case 8:
        Sse2Pred::InterpolateLumaWidth<8, 1>(reference, referencePitch, out, outPitch, xFraction, yFraction, height);
        break;
    case 16:
        Sse2Pred::InterpolateLumaWidth<8, 2>(reference, referencePitch, out, outPitch, xFraction, yFraction, height);
        break;
    default:
        ZelH264InterpolateLuma_c(reference, referencePitch, out, outPitch, xFraction, yFraction, width, height);
    }
}

void ZelH264InterpolateChroma_sse2(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                   ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                   ZelInt32 height)
{
    // Width 2 has too few samples for a vector: the plain form is its path.
    if (width == 4)
        Sse2Pred::InterpolateChromaWidth<4>(reference, referencePitch, out, outPitch, xFraction, yFraction, height);
    else if (width == 8)
        Sse2Pred::InterpolateChromaWidth<8>(reference, referencePitch, out, outPitch, xFraction, yFraction, height);
    else
        ZelH264InterpolateChroma_c(reference, referencePitch, out, outPitch, xFraction, yFraction, width, height);
}

// Row by row: the vertical six-tap sums of the row's columns (-2 .. whole+2)
// go once into the scratch row, and the vertical and centre planes are read
// from them, so each sum is formed once instead of once per centre tap. The
// columns come 16 at a time; the last group of sums starts early enough to
// end at column whole + 2 and overlaps its neighbour, which rewrites the
// same values. Columns past the last whole group take the plain form over
// the same rows, so every sample equals the plain form's, no load reaches
// past the filter's reach and nothing is written past the width.
void ZelH264HalfSamplePlanes_sse2(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical,
                                  ZelUint8 *centre, ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                  ZelInt16 *scratch)
{
    const ZelInt32 whole = width & ~15;
    const __m128i zero = _mm_setzero_si128();
    auto tap16 = [&](const ZelUint8 *p, ptrdiff_t step, __m128i *lo, __m128i *hi) {
        __m128i v[6];
        for (int k = 0; k < 6; k++)
            v[k] = _mm_loadu_si128((const __m128i *)(p + (k - 2) * step));
        __m128i l[6], h[6];
        for (int k = 0; k < 6; k++)
        {
            l[k] = _mm_unpacklo_epi8(v[k], zero);
            h[k] = _mm_unpackhi_epi8(v[k], zero);
        }
        *lo = Sse2Pred::Tap6(l[0], l[1], l[2], l[3], l[4], l[5]);
        *hi = Sse2Pred::Tap6(h[0], h[1], h[2], h[3], h[4], h[5]);
    };
    for (ZelInt32 y = 0; y < height && whole > 0; y++)
    {
        const ptrdiff_t row = (ptrdiff_t)y * pitch;
        const ZelUint8 *p = source + row;
        // scratch[c + 2] is the vertical sum of column c.
        const ZelInt32 sums = whole + 5;
        for (ZelInt32 c = 0; c < sums; c += 16)
        {
            const ZelInt32 at = c + 16 <= sums ? c : sums - 16;
            __m128i lo, hi;
            tap16(p + at - 2, pitch, &lo, &hi);
            _mm_storeu_si128((__m128i *)(scratch + at), lo);
            _mm_storeu_si128((__m128i *)(scratch + at + 8), hi);
        }
        for (ZelInt32 x = 0; x < whole; x += 16)
        {
            __m128i lo, hi;
            tap16(p + x, 1, &lo, &hi);
            _mm_storeu_si128((__m128i *)(horizontal + row + x),
                             _mm_packus_epi16(Sse2Pred::HalfFromSum(lo), Sse2Pred::HalfFromSum(hi)));
            __m128i half[2], mid[2];
            for (int g = 0; g < 2; g++)
            {
                __m128i t[6];
                for (int k = 0; k < 6; k++)
                    t[k] = _mm_loadu_si128((const __m128i *)(scratch + x + 8 * g + k));
                half[g] = Sse2Pred::HalfFromSum(t[2]);
                mid[g] = Sse2Pred::CentreFromSums(t);
            }
            _mm_storeu_si128((__m128i *)(vertical + row + x), _mm_packus_epi16(half[0], half[1]));
            _mm_storeu_si128((__m128i *)(centre + row + x), _mm_packus_epi16(mid[0], mid[1]));
        }
    }
    if (whole < width)
        ZelH264HalfSamplePlanes_c(source + whole, horizontal + whole, vertical + whole, centre + whole, pitch,
                                  width - whole, height, scratch);
}

void ZelH264WeightLuma8x8_sse2(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *block,
                               ZelInt32 pitch)
{
    ZelInt32 w = weights->lumaWeight[referenceIndex], logWD = weights->lumaLog2Denom;
    if (!Sse2Pred::WeightFits(w, logWD))
    {
        ZelH264WeightLuma8x8_c(weights, referenceIndex, block, pitch);
        return;
    }
    const ZelInt32 o = weights->lumaOffset[referenceIndex];
    if (Sse2Pred::WeightFitsNarrow(w, o, logWD))
        Sse2Pred::WeighBlockNarrow<8>(block, pitch, w, o, logWD);
    else
        Sse2Pred::WeighBlock<8>(block, pitch, w, o, logWD);
}

// The processor-specific form of the chroma weighting that needs only the
// SSE set's register width: the two 4x4 blocks in the low halves.
void ZelH264WeightChroma4x4_sse(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *cbBlock,
                                ZelUint8 *crBlock, ZelInt32 pitch)
{
    ZelInt32 logWD = weights->chromaLog2Denom;
    const ZelInt16 *w = weights->chromaWeight[referenceIndex], *o = weights->chromaOffset[referenceIndex];
    if (!Sse2Pred::WeightFits(w[0], logWD) || !Sse2Pred::WeightFits(w[1], logWD))
    {
        ZelH264WeightChroma4x4_c(weights, referenceIndex, cbBlock, crBlock, pitch);
        return;
    }
    for (int c = 0; c < 2; c++)
    {
        ZelUint8 *b = c == 0 ? cbBlock : crBlock;
        if (Sse2Pred::WeightFitsNarrow(w[c], o[c], logWD))
            Sse2Pred::WeighBlockNarrow<4>(b, pitch, w[c], o[c], logWD);
        else
            Sse2Pred::WeighBlock<4>(b, pitch, w[c], o[c], logWD);
    }
}

void ZelH264UpsampleMotion_sse2(ZelH264Mv out[16], const ZelH264Mv in[4])
{
    for (int i = 0; i < 4; i++)
    {
        ZelInt32 packed;
        memcpy(&packed, &in[i], 4);
        __m128i v = _mm_set1_epi32(packed);
        _mm_storeu_si128((__m128i *)(out + 4 * i), _mm_add_epi16(v, v));
    }
}

void ZelH264UpsampleResidual8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Sse2Pred::UpsampleResidual<4>(in, inPitch, out, outPitch);
}

void ZelH264UpsampleResidual16_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Sse2Pred::UpsampleResidual<8>(in, inPitch, out, outPitch);
}

// Luma: the vertical phases (-1, 8, 28, -3) and (-3, 28, 8, -1) in 16-bit
// lanes (sums within -1020..9180), the horizontal ones by multiply-add in
// 32 bits, then (sum + 512) >> 10 and Clip1. Chroma: (1, 3) weights each
// way, (sum + 8) >> 4, which equals the plain (4, 12) weights with
// (sum + 128) >> 8.
void ZelH264UpsampleIntraMb_sse2(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                                 const ZelUint8 *cr)
{
    static const short s_phase[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};
    alignas(16) ZelInt16 vertical[16][16];
    __m128i rows[12][2];
    for (int y = 0; y < 12; y++)
    {
        rows[y][0] = Sse2Pred::LoadWide<8>(luma + 16 * y);
        rows[y][1] = Sse2Pred::LoadWide<4>(luma + 16 * y + 8);
    }
    for (int oy = 0; oy < 16; oy++)
    {
        const short *taps = s_phase[oy & 1];
        int first = oy / 2 + (oy & 1);
        for (int half = 0; half < 2; half++)
        {
            __m128i sum = _mm_setzero_si128();
            for (int t = 0; t < 4; t++)
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(rows[first + t][half], _mm_set1_epi16(taps[t])));
            _mm_store_si128((__m128i *)&vertical[oy][8 * half], sum);
        }
    }
    const __m128i evenFirst = Sse2Pred::Pair(-1, 8), evenSecond = Sse2Pred::Pair(28, -3);
    const __m128i oddFirst = Sse2Pred::Pair(-3, 28), oddSecond = Sse2Pred::Pair(8, -1);
    const __m128i round = _mm_set1_epi32(512);
    for (int oy = 0; oy < 16; oy++)
    {
        __m128i v[5];
        for (int k = 0; k < 5; k++)
            v[k] = _mm_loadu_si128((const __m128i *)&vertical[oy][k]);
        __m128i half[2][2];  // [even, odd][lanes 0..3, 4..7]
        for (int part = 0; part < 2; part++)
        {
            auto unpack = [part](__m128i a, __m128i b) {
                return part == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
            };
            __m128i even = _mm_add_epi32(_mm_madd_epi16(unpack(v[0], v[1]), evenFirst),
                                         _mm_madd_epi16(unpack(v[2], v[3]), evenSecond));
            __m128i odd = _mm_add_epi32(_mm_madd_epi16(unpack(v[1], v[2]), oddFirst),
                                        _mm_madd_epi16(unpack(v[3], v[4]), oddSecond));
            half[0][part] = _mm_srai_epi32(_mm_add_epi32(even, round), 10);
            half[1][part] = _mm_srai_epi32(_mm_add_epi32(odd, round), 10);
        }
        __m128i even = _mm_packs_epi32(half[0][0], half[0][1]), odd = _mm_packs_epi32(half[1][0], half[1][1]);
        __m128i samples = _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
        _mm_storeu_si128((__m128i *)(context->predLuma + 16 * oy), samples);
    }

    const ZelUint8 *planes[2] = {cb, cr};
    ZelUint8 *outs[2] = {context->predCb, context->predCr};
    const __m128i three = _mm_set1_epi16(3), eight = _mm_set1_epi16(8);
    for (int c = 0; c < 2; c++)
    {
        __m128i h[6];
        for (int y = 0; y < 6; y++)
        {
            __m128i p = Sse2Pred::LoadWidePart(planes[c] + 8 * y, 6);
            __m128i p1 = _mm_srli_si128(p, 2), p2 = _mm_srli_si128(p, 4);
            __m128i centre = _mm_mullo_epi16(p1, three);
            h[y] = _mm_unpacklo_epi16(_mm_add_epi16(p, centre), _mm_add_epi16(centre, p2));
        }
        for (int oy = 0; oy < 8; oy++)
        {
            int n = oy / 2;
            __m128i sum = (oy & 1) ? _mm_add_epi16(_mm_mullo_epi16(h[n + 1], three), h[n + 2])
                                   : _mm_add_epi16(h[n], _mm_mullo_epi16(h[n + 1], three));
            __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, eight), 4);
            _mm_storel_epi64((__m128i *)(outs[c] + 8 * oy), _mm_packus_epi16(v, v));
        }
    }
}

#endif  // __SSE2__
