// AVX2 form of the luma edge filters, for processors that have it (the
// install picks it when the processor reports it). An edge's sixteen lines
// are filtered in one pass of sixteen 16-bit lanes where the SSE2 form takes
// two of eight; the arithmetic, the per-line strengths and what is read and
// stored are the SSE2 form's, so the results are the plain form's line for
// line.
#if defined(__SSE2__)

#include <immintrin.h>
#include <string.h>

#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264DeblockKernels_sse2.h"

#define ZEL_AVX2 __attribute__((target("avx2")))
#define ZEL_ROW_AVX2(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// A named namespace: inside a unity batch the other forms' file-local
// helpers of the same names are visible too.
namespace ZelH264DeblockAvx2
{

ZEL_AVX2 inline __m256i AbsDiff(__m256i a, __m256i b)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

ZEL_AVX2 inline __m256i Pick(__m256i mask, __m256i a, __m256i b)
{
    return _mm256_blendv_epi8(b, a, mask);
}

ZEL_AVX2 inline __m256i Clamp(__m256i low, __m256i high, __m256i v)
{
    return _mm256_min_epi16(_mm256_max_epi16(v, low), high);
}

ZEL_AVX2 inline __m256i ClampSample(__m256i v)
{
    return Clamp(_mm256_setzero_si256(), _mm256_set1_epi16(255), v);
}

// The strong filter's three samples of one side (x0 nearest the edge), from
// that side's x3..x1, p0 + q0 and the other side's sample next to the edge
// but one.
struct StrongSide
{
    __m256i x0, x1, x2;
};

ZEL_AVX2 inline StrongSide Strong(__m256i x3, __m256i x2, __m256i x1, __m256i p0q0, __m256i y1)
{
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    StrongSide side;
    side.x0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(x2, _mm256_slli_epi16(_mm256_add_epi16(x1, p0q0), 1)),
                         _mm256_add_epi16(y1, four)),
        3);
    side.x1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(x2, x1), _mm256_add_epi16(p0q0, two)), 2);
    side.x2 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x3, 1), _mm256_add_epi16(x2, _mm256_slli_epi16(x2, 1))),
                         _mm256_add_epi16(_mm256_add_epi16(x1, p0q0), four)),
        3);
    return side;
}

// s[0..7] = p3..q3 of sixteen lines in 16-bit lanes; the filtered p2..q2
// replace them. False when no line is filtered (s is as it was).
ZEL_AVX2 inline bool FilterLumaLanes(__m256i s[8], __m256i bS, __m256i tc0, __m256i alpha, __m256i beta)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2),
                  four = _mm256_set1_epi16(4);
    const __m256i p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    __m256i filter = _mm256_and_si256(_mm256_cmpgt_epi16(alpha, AbsDiff(p0, q0)),
                                      _mm256_and_si256(_mm256_cmpgt_epi16(beta, AbsDiff(p1, p0)),
                                                       _mm256_cmpgt_epi16(beta, AbsDiff(q1, q0))));
    filter = _mm256_andnot_si256(_mm256_cmpeq_epi16(bS, zero), filter);
    if (_mm256_testz_si256(filter, filter))
        return false;
    __m256i strong = _mm256_cmpgt_epi16(bS, _mm256_set1_epi16(3));
    const __m256i normal = _mm256_andnot_si256(strong, filter);
    strong = _mm256_and_si256(strong, filter);

    const __m256i base = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
                         four),
        3);
    const __m256i p0Weak = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const __m256i q0Weak = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);

    const __m256i ap = _mm256_cmpgt_epi16(beta, AbsDiff(p2, p0)), aq = _mm256_cmpgt_epi16(beta, AbsDiff(q2, q0));
    // Normal filter: tc = tc0 + ap + aq (the masks are -1 where set).
    const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
    const __m256i delta = Clamp(_mm256_sub_epi16(zero, tc), tc, base);
    const __m256i p0n = ClampSample(_mm256_add_epi16(p0, delta)), q0n = ClampSample(_mm256_sub_epi16(q0, delta));
    const __m256i average = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
    const __m256i negTc0 = _mm256_sub_epi16(zero, tc0);
    const __m256i p1n = _mm256_add_epi16(
        p1, Clamp(negTc0, tc0,
                  _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, average), _mm256_slli_epi16(p1, 1)), 1)));
    const __m256i q1n = _mm256_add_epi16(
        q1, Clamp(negTc0, tc0,
                  _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, average), _mm256_slli_epi16(q1, 1)), 1)));

    // Strong filter, on the side where the smooth test holds.
    const __m256i smooth =
        _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(alpha, 2), two), AbsDiff(p0, q0));
    const __m256i pSmooth = _mm256_and_si256(_mm256_and_si256(ap, smooth), strong);
    const __m256i qSmooth = _mm256_and_si256(_mm256_and_si256(aq, smooth), strong);
    const __m256i p0q0 = _mm256_add_epi16(p0, q0);
    const StrongSide pStrong = Strong(p3, p2, p1, p0q0, q1), qStrong = Strong(q3, q2, q1, p0q0, p1);

    s[1] = Pick(pSmooth, pStrong.x2, p2);
    s[2] = Pick(pSmooth, pStrong.x1, Pick(_mm256_and_si256(normal, ap), p1n, p1));
    s[3] = Pick(pSmooth, pStrong.x0, Pick(strong, p0Weak, Pick(normal, p0n, p0)));
    s[4] = Pick(qSmooth, qStrong.x0, Pick(strong, q0Weak, Pick(normal, q0n, q0)));
    s[5] = Pick(qSmooth, qStrong.x1, Pick(_mm256_and_si256(normal, aq), q1n, q1));
    s[6] = Pick(qSmooth, qStrong.x2, q2);
    return true;
}

// Sixteen lines held as eight byte vectors (lane = line), filtered in
// place; false when none is filtered.
ZEL_AVX2 inline bool FilterLines(__m128i v[8], const ZelInt16 bS[16], const ZelInt16 tc0[16], int alpha, int beta)
{
    __m256i wide[8];
    for (int k = 0; k < 8; k++)
        wide[k] = _mm256_cvtepu8_epi16(v[k]);
    if (!FilterLumaLanes(wide, _mm256_loadu_si256((const __m256i *)bS), _mm256_loadu_si256((const __m256i *)tc0),
                         _mm256_set1_epi16((short)alpha), _mm256_set1_epi16((short)beta)))
        return false;
    for (int k = 1; k < 7; k++)
        v[k] = _mm_packus_epi16(_mm256_castsi256_si128(wide[k]), _mm256_extracti128_si256(wide[k], 1));
    return true;
}

template <bool vertical>
ZEL_AVX2 void Luma(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2], const ZelUint8 beta[2],
                   const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    ZelInt16 bS[16], tc[16];
    for (int edge = 0; edge < 4; edge++)
    {
        if (!ZelH264DeblockSse2::EdgeParameters(strengths + 4 * edge, tc0 + 4 * edge, 16, bS, tc))
            continue;
        const int a = alpha[edge != 0], b = beta[edge != 0];
        __m128i v[8];
        if (vertical)
        {
            // Columns -4..3 of the sixteen rows, transposed so that the
            // lanes are rows.
            ZelUint8 *q0 = samples + 4 * edge;
            __m128i rows[16];
            for (int y = 0; y < 16; y++)
                rows[y] = _mm_loadl_epi64((const __m128i *)(ZEL_ROW_AVX2(q0, pitch, y) - 4));
            ZelH264DeblockSse2::Transpose16x8(rows, v);
            if (!FilterLines(v, bS, tc, a, b))
                continue;
            ZelH264DeblockSse2::Transpose8x16(v, rows);
            for (int y = 0; y < 16; y++)
                _mm_storel_epi64((__m128i *)(ZEL_ROW_AVX2(q0, pitch, y) - 4), rows[y]);
            continue;
        }
        // Rows -4..3; only those a filter may change are stored.
        ZelUint8 *q0 = ZEL_ROW_AVX2(samples, pitch, 4 * edge);
        for (int k = 0; k < 8; k++)
            v[k] = _mm_loadu_si128((const __m128i *)ZEL_ROW_AVX2(q0, pitch, k - 4));
        if (!FilterLines(v, bS, tc, a, b))
            continue;
        for (int k = 1; k < 7; k++)
            _mm_storeu_si128((__m128i *)ZEL_ROW_AVX2(q0, pitch, k - 4), v[k]);
    }
}

}  // namespace ZelH264DeblockAvx2

ZEL_AVX2 void ZelH264DeblockLumaVertical_avx2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                              const ZelUint8 beta[2], const ZelUint8 *tc0,
                                              const ZelUint8 strengths[16])
{
    ZelH264DeblockAvx2::Luma<true>(samples, pitch, alpha, beta, tc0, strengths);
}

ZEL_AVX2 void ZelH264DeblockLumaHorizontal_avx2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                                const ZelUint8 beta[2], const ZelUint8 *tc0,
                                                const ZelUint8 strengths[16])
{
    ZelH264DeblockAvx2::Luma<false>(samples, pitch, alpha, beta, tc0, strengths);
}

#undef ZEL_ROW_AVX2
#undef ZEL_AVX2

#endif  // __SSE2__
