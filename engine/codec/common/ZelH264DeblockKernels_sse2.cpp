// SSE2 forms of the deblocking edge filters. Each edge's lines are filtered
// at once: the samples p3..q3 across the edge become eight vectors whose
// lanes are the lines (rows of a horizontal edge directly, columns of a
// vertical edge through a byte transpose), every filter case is computed in
// 16-bit lanes and chosen per lane with masks, and each line takes its own
// segment's strength, so the results are the plain form's line for line.
// Edges are filtered in order, as later edges read what earlier ones wrote;
// an edge whose four strengths are 0 is skipped. Rows or columns of the edge
// region are stored back whole, including samples that keep their values.
#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264Deblock.h"
#include "ZelH264DeblockKernels_sse2.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace ZelH264DeblockSse2
{

// Per-lane filter parameters of eight lines.
struct LaneParameters
{
    __m128i bS, tc0, alpha, beta;
};

inline __m128i Abs16(__m128i a, __m128i b)
{
    __m128i d = _mm_sub_epi16(a, b);
    __m128i sign = _mm_srai_epi16(d, 15);
    return _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Clip3(__m128i low, __m128i high, __m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
}

inline __m128i Clip1(__m128i v)
{
    return Clip3(_mm_setzero_si128(), _mm_set1_epi16(255), v);
}

// s[0..7] = p3, p2, p1, p0, q0, q1, q2, q3 of eight lines in 16-bit lanes;
// the filtered p2..q2 replace them. Luma or chroma, as the plain filter.
// False when no lane is filtered (s is left as it was).
template <bool chroma>
inline bool FilterLanes(__m128i s[8], const LaneParameters &k)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2),
                  four = _mm_set1_epi16(4);
    __m128i p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    __m128i filter = _mm_and_si128(_mm_cmplt_epi16(Abs16(p0, q0), k.alpha),
                                   _mm_and_si128(_mm_cmplt_epi16(Abs16(p1, p0), k.beta),
                                                 _mm_cmplt_epi16(Abs16(q1, q0), k.beta)));
    filter = _mm_andnot_si128(_mm_cmpeq_epi16(k.bS, zero), filter);
    if (_mm_movemask_epi8(filter) == 0)
        return false;
    __m128i strong = _mm_cmpgt_epi16(k.bS, _mm_set1_epi16(3));
    __m128i normal = _mm_andnot_si128(strong, filter);
    strong = _mm_and_si128(strong, filter);

    // (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, clipped to +-tc.
    __m128i base = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
    // The strong chroma filter and the strong luma filter's fallback.
    __m128i p0Weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    __m128i q0Weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);

    if (chroma)
    {
        __m128i tc = _mm_add_epi16(k.tc0, one);
        __m128i delta = Clip3(_mm_sub_epi16(zero, tc), tc, base);
        __m128i p0n = Clip1(_mm_add_epi16(p0, delta)), q0n = Clip1(_mm_sub_epi16(q0, delta));
        s[3] = Select(normal, p0n, Select(strong, p0Weak, p0));
        s[4] = Select(normal, q0n, Select(strong, q0Weak, q0));
        return true;
    }

    __m128i ap = _mm_cmplt_epi16(Abs16(p2, p0), k.beta), aq = _mm_cmplt_epi16(Abs16(q2, q0), k.beta);
    // Normal filter: tc = tc0 + ap + aq (the masks are -1 where set).
    __m128i tc = _mm_sub_epi16(_mm_sub_epi16(k.tc0, ap), aq);
    __m128i delta = Clip3(_mm_sub_epi16(zero, tc), tc, base);
    __m128i p0n = Clip1(_mm_add_epi16(p0, delta)), q0n = Clip1(_mm_sub_epi16(q0, delta));
    __m128i average = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
    __m128i negTc0 = _mm_sub_epi16(zero, k.tc0);
    __m128i p1n = _mm_add_epi16(
        p1, Clip3(negTc0, k.tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, average), _mm_slli_epi16(p1, 1)), 1)));
    __m128i q1n = _mm_add_epi16(
        q1, Clip3(negTc0, k.tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, average), _mm_slli_epi16(q1, 1)), 1)));

    // Strong filter, on the side where the smooth test holds.
    __m128i smooth =
        _mm_cmplt_epi16(Abs16(p0, q0), _mm_add_epi16(_mm_srai_epi16(k.alpha, 2), two));
    __m128i pSmooth = _mm_and_si128(_mm_and_si128(ap, smooth), strong);
    __m128i qSmooth = _mm_and_si128(_mm_and_si128(aq, smooth), strong);
    __m128i p0q0 = _mm_add_epi16(p0, q0);
    __m128i p0s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), _mm_add_epi16(q1, four)), 3);
    __m128i p1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0q0, two)), 2);
    __m128i p2s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(p2, _mm_slli_epi16(p2, 1))),
                      _mm_add_epi16(_mm_add_epi16(p1, p0q0), four)),
        3);
    __m128i q0s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), _mm_add_epi16(p1, four)), 3);
    __m128i q1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(p0q0, two)), 2);
    __m128i q2s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(q2, _mm_slli_epi16(q2, 1))),
                      _mm_add_epi16(_mm_add_epi16(q1, p0q0), four)),
        3);

    s[1] = Select(pSmooth, p2s, p2);
    s[2] = Select(pSmooth, p1s, Select(_mm_and_si128(normal, ap), p1n, p1));
    s[3] = Select(pSmooth, p0s, Select(strong, p0Weak, Select(normal, p0n, p0)));
    s[4] = Select(qSmooth, q0s, Select(strong, q0Weak, Select(normal, q0n, q0)));
    s[5] = Select(qSmooth, q1s, Select(_mm_and_si128(normal, aq), q1n, q1));
    s[6] = Select(qSmooth, q2s, q2);
    return true;
}

// Filters 8 or 16 lines held as eight byte vectors (lane = line); lines
// 8..15 use the second half of the per-line values and alpha[1], beta[1].
// False when no line is filtered: v is as it was and need not be stored.
template <bool chroma, int lines = chroma ? 8 : 16>
inline bool FilterLines(__m128i v[8], const ZelInt16 bS[16], const ZelInt16 tc0[16], const int alpha[2],
                        const int beta[2])
{
    // Chroma reads and writes p1..q1 only; 8 lines fill the low half only.
    const __m128i zero = _mm_setzero_si128();
    const int first = chroma ? 2 : 0, last = chroma ? 6 : 8;
    __m128i lo[8], hi[8];
    for (int k = first; k < last; k++)
    {
        lo[k] = _mm_unpacklo_epi8(v[k], zero);
        hi[k] = lines == 16 ? _mm_unpackhi_epi8(v[k], zero) : zero;
    }
    for (int k = 0; k < 8; k++)
        if (k < first || k >= last)
            lo[k] = hi[k] = zero;
    LaneParameters parameters;
    bool filtered = false;
    for (int half = 0; half < lines / 8; half++)
    {
        parameters.alpha = _mm_set1_epi16((short)alpha[half]);
        parameters.beta = _mm_set1_epi16((short)beta[half]);
        parameters.bS = _mm_loadu_si128((const __m128i *)(bS + 8 * half));
        parameters.tc0 = _mm_loadu_si128((const __m128i *)(tc0 + 8 * half));
        filtered = FilterLanes<chroma>(half == 0 ? lo : hi, parameters) || filtered;
    }
    if (!filtered)
        return false;
    for (int k = first; k < last; k++)
        v[k] = _mm_packus_epi16(lo[k], hi[k]);
    return true;
}

// A horizontal edge: rows -4..3 (luma) or -2..1 (chroma) of `lines`
// columns; only the rows a filter may change are stored.
template <bool chroma>
void HorizontalEdge(ZelUint8 *q0, ZelInt32 pitch, const ZelInt16 bS[16], const ZelInt16 tc0[16], int alpha, int beta)
{
    const int lines = chroma ? 8 : 16;
    __m128i v[8];
    int first = chroma ? 2 : 0, last = chroma ? 6 : 8;
    for (int k = 0; k < 8; k++)
    {
        v[k] = _mm_setzero_si128();
        if (k < first || k >= last)
            continue;
        const ZelUint8 *row = ZEL_ROW(q0, pitch, k - 4);
        v[k] = lines == 16 ? _mm_loadu_si128((const __m128i *)row) : _mm_loadl_epi64((const __m128i *)row);
    }
    const int alphas[2] = {alpha, alpha}, betas[2] = {beta, beta};
    if (!FilterLines<chroma>(v, bS, tc0, alphas, betas))
        return;
    for (int k = chroma ? 3 : 1; k < (chroma ? 5 : 7); k++)
    {
        ZelUint8 *row = ZEL_ROW(q0, pitch, k - 4);
        if (lines == 16)
            _mm_storeu_si128((__m128i *)row, v[k]);
        else
            _mm_storel_epi64((__m128i *)row, v[k]);
    }
}

// A vertical edge: columns -4..3 of 16 rows (luma) or -2..1 of 8 rows
// (chroma), transposed so that the lanes are rows.
template <bool chroma>
void VerticalEdge(ZelUint8 *q0, ZelInt32 pitch, const ZelInt16 bS[16], const ZelInt16 tc0[16], int alpha, int beta)
{
    __m128i v[8];
    const int alphas[2] = {alpha, alpha}, betas[2] = {beta, beta};
    if (chroma)
    {
        // Eight rows of p1..q1: a 4-byte transpose in three unpack steps.
        int word[8];
        for (int y = 0; y < 8; y++)
            memcpy(&word[y], ZEL_ROW(q0, pitch, y) - 2, 4);
        __m128i a = _mm_setr_epi32(word[0], word[1], word[2], word[3]);
        __m128i b = _mm_setr_epi32(word[4], word[5], word[6], word[7]);
        __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
        __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
        __m128i w0 = _mm_unpacklo_epi8(u0, u1), w1 = _mm_unpackhi_epi8(u0, u1);
        v[0] = v[1] = v[6] = v[7] = _mm_setzero_si128();
        v[2] = w0;
        v[3] = _mm_srli_si128(w0, 8);
        v[4] = w1;
        v[5] = _mm_srli_si128(w1, 8);
        if (!FilterLines<chroma>(v, bS, tc0, alphas, betas))
            return;
        __m128i x0 = _mm_unpacklo_epi8(v[2], v[3]), x1 = _mm_unpacklo_epi8(v[4], v[5]);
        __m128i rows[2] = {_mm_unpacklo_epi16(x0, x1), _mm_unpackhi_epi16(x0, x1)};
        for (int y = 0; y < 8; y++)
        {
            int x = _mm_cvtsi128_si32(rows[y / 4]);
            rows[y / 4] = _mm_srli_si128(rows[y / 4], 4);
            memcpy(ZEL_ROW(q0, pitch, y) - 2, &x, 4);
        }
        return;
    }
    __m128i rows[16];
    for (int y = 0; y < 16; y++)
        rows[y] = _mm_loadl_epi64((const __m128i *)(ZEL_ROW(q0, pitch, y) - 4));
    Transpose16x8(rows, v);
    if (!FilterLines<chroma>(v, bS, tc0, alphas, betas))
        return;
    Transpose8x16(v, rows);
    for (int y = 0; y < 16; y++)
        _mm_storel_epi64((__m128i *)(ZEL_ROW(q0, pitch, y) - 4), rows[y]);
}

// The four luma edges 0, 4, 8, 12 with alpha and beta of edge 0 or inner.
template <bool vertical>
void Luma(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2], const ZelUint8 beta[2], const ZelUint8 *tc0,
          const ZelUint8 strengths[16])
{
    ZelInt16 bS[16], tc[16];
    for (int edge = 0; edge < 4; edge++)
        if (EdgeParameters(strengths + 4 * edge, tc0 + 4 * edge, 16, bS, tc))
        {
            if (vertical)
                VerticalEdge<false>(samples + 4 * edge, pitch, bS, tc, alpha[edge != 0], beta[edge != 0]);
            else
                HorizontalEdge<false>(ZEL_ROW(samples, pitch, 4 * edge), pitch, bS, tc, alpha[edge != 0],
                                      beta[edge != 0]);
        }
}

// Both vertical chroma edges at once: p1..q1 of the block edge (columns
// -2..1) and of the inner edge (2..5) do not overlap, so neither edge reads
// what the other changes; one transpose serves both. The block edge's eight
// rows are lanes 0..7, the inner edge's lanes 8..15. (Horizontal edges load
// their rows directly: for them two passes of eight lanes cost less.)
void BothVerticalChromaEdges(ZelUint8 *samples, ZelInt32 pitch, const ZelInt16 bS[16], const ZelInt16 tc0[16],
                             const int alpha[2], const int beta[2])
{
    __m128i v[8];
    v[0] = v[1] = v[6] = v[7] = _mm_setzero_si128();
    // Columns -2..5 of the eight rows: pairs of rows, then of columns, then
    // columns -2..1 beside 2..5 of four rows each, then one column of all
    // eight rows a half.
    __m128i r[8], a[4], b[4], c[4];
    for (int y = 0; y < 8; y++)
        r[y] = _mm_loadl_epi64((const __m128i *)(ZEL_ROW(samples, pitch, y) - 2));
    for (int k = 0; k < 4; k++)
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 2; k++)
    {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // columns -2..1
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // columns 2..5
    }
    c[0] = _mm_unpacklo_epi32(b[0], b[2]);  // columns -2 | -1
    c[1] = _mm_unpackhi_epi32(b[0], b[2]);  // 0 | 1
    c[2] = _mm_unpacklo_epi32(b[1], b[3]);  // 2 | 3
    c[3] = _mm_unpackhi_epi32(b[1], b[3]);  // 4 | 5
    v[2] = _mm_unpacklo_epi64(c[0], c[2]);
    v[3] = _mm_unpackhi_epi64(c[0], c[2]);
    v[4] = _mm_unpacklo_epi64(c[1], c[3]);
    v[5] = _mm_unpackhi_epi64(c[1], c[3]);
    if (!FilterLines<true, 16>(v, bS, tc0, alpha, beta))
        return;
    // Back: columns side by side in pairs, fours, then rows of eight.
    const __m128i d0 = _mm_unpacklo_epi8(v[2], v[3]), d1 = _mm_unpacklo_epi8(v[4], v[5]),
                  d2 = _mm_unpackhi_epi8(v[2], v[3]), d3 = _mm_unpackhi_epi8(v[4], v[5]);
    const __m128i e0 = _mm_unpacklo_epi16(d0, d1), e1 = _mm_unpackhi_epi16(d0, d1), e2 = _mm_unpacklo_epi16(d2, d3),
                  e3 = _mm_unpackhi_epi16(d2, d3);
    const __m128i rows[4] = {_mm_unpacklo_epi32(e0, e2), _mm_unpackhi_epi32(e0, e2), _mm_unpacklo_epi32(e1, e3),
                             _mm_unpackhi_epi32(e1, e3)};
    for (int y = 0; y < 8; y += 2)
    {
        _mm_storel_epi64((__m128i *)(ZEL_ROW(samples, pitch, y) - 2), rows[y / 2]);
        _mm_storel_epi64((__m128i *)(ZEL_ROW(samples, pitch, y + 1) - 2), _mm_srli_si128(rows[y / 2], 8));
    }
}

// The chroma block edge (strengths 0..3, tc0 0..3) and inner edge at 4
// (strengths 8..11, tc0 4..7), two lines per segment.
template <bool vertical>
void Chroma(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2], const ZelUint8 beta[2], const ZelUint8 *tc0,
            const ZelUint8 strengths[16])
{
    ZelInt16 bS[16], tc[16];
    ZelUint32 blockEdge, innerEdge;
    memcpy(&blockEdge, strengths, 4);
    memcpy(&innerEdge, strengths + 8, 4);
    // With one edge alone, only its samples are touched.
    if (vertical && blockEdge != 0 && innerEdge != 0)
    {
        EdgeParameters(strengths, tc0, 8, bS, tc);
        EdgeParameters(strengths + 8, tc0 + 4, 8, bS + 8, tc + 8);
        const int a[2] = {alpha[0], alpha[1]}, b[2] = {beta[0], beta[1]};
        BothVerticalChromaEdges(samples, pitch, bS, tc, a, b);
        return;
    }
    for (int edge = 0; edge < 2; edge++)
        if (EdgeParameters(strengths + 8 * edge, tc0 + 4 * edge, 8, bS, tc))
        {
            if (vertical)
                VerticalEdge<true>(samples + 4 * edge, pitch, bS, tc, alpha[edge], beta[edge]);
            else
                HorizontalEdge<true>(ZEL_ROW(samples, pitch, 4 * edge), pitch, bS, tc, alpha[edge], beta[edge]);
        }
}

}  // namespace ZelH264DeblockSse2

namespace Sse2Deblock = ZelH264DeblockSse2;

void ZelH264DeblockLumaVertical_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                     const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    Sse2Deblock::Luma<true>(samples, pitch, alpha, beta, tc0, strengths);
}

void ZelH264DeblockLumaHorizontal_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    Sse2Deblock::Luma<false>(samples, pitch, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaVertical_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    Sse2Deblock::Chroma<true>(samples, pitch, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaHorizontal_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                         const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    Sse2Deblock::Chroma<false>(samples, pitch, alpha, beta, tc0, strengths);
}

// Inner edge strengths. For the two fixed direction tables the work is done
// in the macroblock's 4x4 grid: the blocks' flags and vectors are put in
// lines across the edges (rows of the grid for horizontal edges, columns for
// vertical ones, so segment i = 4 * edge + position along it), each line is
// compared with the next at once, and the twelve results come out of one
// vector. Any other pair of tables takes the general form below, which
// gathers the flags through the tables.
namespace
{

void InnerEdgeStrengthsGathered(const ZelH264MbRecord *r, const ZelUint8 *blockTableP, const ZelUint8 *blockTableQ,
                                const ZelUint8 *vectorTable, ZelUint8 strengths[12])
{
    // The twelve P blocks and the last edge's four Q blocks, in that order,
    // put the two sides of every segment four lanes apart.
    const __m128i zero = _mm_setzero_si128();
    auto sides = [&](const ZelUint8 flags[16]) {
        alignas(16) ZelUint8 lanes[16];
        for (int i = 0; i < 12; i++)
            lanes[i] = flags[blockTableP[i]];
        for (int i = 12; i < 16; i++)
            lanes[i] = flags[blockTableQ[i - 4]];
        const __m128i v = _mm_load_si128((const __m128i *)lanes);
        // 0xFF where either side has a flag set.
        return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_srli_si128(v, 4)), zero), _mm_set1_epi8(-1));
    };
    __m128i result = _mm_and_si128(sides(r->nonZero), _mm_set1_epi8(2));
    if (r->type == ZEL_H264_MB_INTRA_BASE)
        result = _mm_min_epu8(result, _mm_set1_epi8(1));
    else if (r->residualPrediction)
        result = _mm_or_si128(result, _mm_and_si128(sides(r->predictedResidual), _mm_set1_epi8(2)));
    alignas(16) ZelUint8 out[16];
    _mm_store_si128((__m128i *)out, result);
    memcpy(strengths, out, 12);
    if (r->type == ZEL_H264_MB_INTRA_BASE || r->partitionMode == 0 || r->partitionMode == 9)
        return;
    for (int i = 0; i < 12; i++)
        if (strengths[i] == 0)
            strengths[i] = ZelH264MotionDiffers(r, vectorTable[2 * i], r, vectorTable[2 * i + 1]) ? 1 : 0;
}

// Sixteen z-scan bytes as the grid's rows (byte 4y + x), or its columns
// (byte 4x + y).
template <bool columns>
inline __m128i GridLines(__m128i z)
{
    // Each 16-bit word of the z-scan holds two horizontally adjacent
    // blocks; rows are words 0, 2 | 1, 3 | 4, 6 | 5, 7.
    __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(z, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    if (columns)
    {
        v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
        v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    }
    return v;
}

// 0xFF in lane i where segment i has a flag on either side.
template <bool columns>
inline __m128i EitherSide(const ZelUint8 flags[16])
{
    const __m128i v = GridLines<columns>(_mm_loadu_si128((const __m128i *)flags));
    return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_srli_si128(v, 4)), _mm_setzero_si128()),
                            _mm_set1_epi8(-1));
}

// 0xFF in lane i where the vectors on segment i's sides differ by 4 or more
// in either component or name different pictures. The saturating difference
// keeps |a - b| >= 4 exactly where the plain form's full difference has it.
template <bool columns>
inline __m128i MotionLanes(const ZelH264MbRecord *r)
{
    const __m128i *mv = (const __m128i *)r->mvL0;
    const __m128i q0 = _mm_loadu_si128(mv), q1 = _mm_loadu_si128(mv + 1), q2 = _mm_loadu_si128(mv + 2),
                  q3 = _mm_loadu_si128(mv + 3);
    __m128i line[4] = {_mm_unpacklo_epi64(q0, q1), _mm_unpackhi_epi64(q0, q1), _mm_unpacklo_epi64(q2, q3),
                       _mm_unpackhi_epi64(q2, q3)};
    if (columns)
    {
        const __m128i t0 = _mm_unpacklo_epi32(line[0], line[1]), t1 = _mm_unpacklo_epi32(line[2], line[3]),
                      t2 = _mm_unpackhi_epi32(line[0], line[1]), t3 = _mm_unpackhi_epi32(line[2], line[3]);
        line[0] = _mm_unpacklo_epi64(t0, t1);
        line[1] = _mm_unpackhi_epi64(t0, t1);
        line[2] = _mm_unpacklo_epi64(t2, t3);
        line[3] = _mm_unpackhi_epi64(t2, t3);
    }
    const __m128i three = _mm_set1_epi16(3), minusThree = _mm_set1_epi16(-3), zero = _mm_setzero_si128();
    __m128i same[3];
    for (int e = 0; e < 3; e++)
    {
        const __m128i d = _mm_subs_epi16(line[e], line[e + 1]);
        const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, three), _mm_cmplt_epi16(d, minusThree));
        same[e] = _mm_cmpeq_epi32(far, zero);
    }
    const __m128i sameLanes =
        _mm_packs_epi16(_mm_packs_epi32(same[0], same[1]), _mm_packs_epi32(same[2], same[2]));
    // Only the middle edge crosses from one 8x8 block to another: its first
    // two segments compare the first pair of 8x8 blocks, the last two the
    // second pair.
    const ZelUint8 *pictures = r->refPicL0;
    const bool first = columns ? pictures[0] != pictures[1] : pictures[0] != pictures[2];
    const bool second = columns ? pictures[2] != pictures[3] : pictures[1] != pictures[3];
    const __m128i otherPicture =
        _mm_slli_si128(_mm_cvtsi32_si128((int)((first ? 0x0000FFFFu : 0u) | (second ? 0xFFFF0000u : 0u))), 4);
    return _mm_or_si128(_mm_andnot_si128(sameLanes, _mm_set1_epi8(-1)), otherPicture);
}

template <bool columns>
void InnerEdgeStrengthsInGrid(const ZelH264MbRecord *r, ZelUint8 strengths[12])
{
    __m128i result = _mm_and_si128(EitherSide<columns>(r->nonZero), _mm_set1_epi8(2));
    if (r->type == ZEL_H264_MB_INTRA_BASE)
        result = _mm_min_epu8(result, _mm_set1_epi8(1));
    else
    {
        if (r->residualPrediction)
            result = _mm_or_si128(result, _mm_and_si128(EitherSide<columns>(r->predictedResidual), _mm_set1_epi8(2)));
        if (r->partitionMode != 0 && r->partitionMode != 9)
            result = _mm_max_epu8(result, _mm_and_si128(MotionLanes<columns>(r), _mm_set1_epi8(1)));
    }
    _mm_storel_epi64((__m128i *)strengths, result);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(result, 8));
    memcpy(strengths + 8, &last, 4);
}

}  // namespace

void ZelH264InnerEdgeStrengths_sse2(const ZelH264MbRecord *r, const ZelUint8 *blockTableP,
                                    const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                    ZelInt32 residualRule, ZelUint8 strengths[12])
{
    (void)vertical;
    if (r->type < ZEL_H264_MB_INTRA_BASE || (r->type == ZEL_H264_MB_INTRA_BASE && !residualRule))
    {
        memset(strengths, 3, 12);
        return;
    }
    // Direction 0 is the vertical edges: its lines are the grid's columns.
    if (blockTableP == g_ZelH264InnerBlocksP[0] && blockTableQ == g_ZelH264InnerBlocksQ[0] &&
        vectorTable == g_ZelH264InnerVectors[0])
        InnerEdgeStrengthsInGrid<true>(r, strengths);
    else if (blockTableP == g_ZelH264InnerBlocksP[1] && blockTableQ == g_ZelH264InnerBlocksQ[1] &&
             vectorTable == g_ZelH264InnerVectors[1])
        InnerEdgeStrengthsInGrid<false>(r, strengths);
    else
        InnerEdgeStrengthsGathered(r, blockTableP, blockTableQ, vectorTable, strengths);
}

#endif  // __SSE2__
