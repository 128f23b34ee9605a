// The SSE2 deblocking forms' transposes and per-line parameters, shared with
// the AVX2 form of the luma edges.
#ifndef ZEL_H264_DEBLOCK_KERNELS_SSE2_H
#define ZEL_H264_DEBLOCK_KERNELS_SSE2_H
#if defined(__SSE2__)

#include <emmintrin.h>
#include <string.h>

#include "ZelTypes.h"

namespace ZelH264DeblockSse2
{

// 16 rows of 8 bytes (low halves) to 8 vectors of 16 bytes, and back.
inline void Transpose16x8(const __m128i r[16], __m128i c[8])
{
    __m128i a[8], b[8], d[8];
    for (int k = 0; k < 8; k++)
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 4; k++)
    {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // columns 0..3 of 4 rows
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // columns 4..7
    }
    for (int k = 0; k < 2; k++)
    {
        // Rows 8k..8k+7: columns (0,1), (2,3), (4,5), (6,7).
        d[4 * k] = _mm_unpacklo_epi32(b[4 * k], b[4 * k + 2]);
        d[4 * k + 1] = _mm_unpackhi_epi32(b[4 * k], b[4 * k + 2]);
        d[4 * k + 2] = _mm_unpacklo_epi32(b[4 * k + 1], b[4 * k + 3]);
        d[4 * k + 3] = _mm_unpackhi_epi32(b[4 * k + 1], b[4 * k + 3]);
    }
    for (int k = 0; k < 4; k++)
    {
        c[2 * k] = _mm_unpacklo_epi64(d[k], d[4 + k]);
        c[2 * k + 1] = _mm_unpackhi_epi64(d[k], d[4 + k]);
    }
}

inline void Transpose8x16(const __m128i c[8], __m128i r[16])
{
    __m128i a[8], b[8], d[8];
    for (int k = 0; k < 4; k++)
    {
        a[2 * k] = _mm_unpacklo_epi8(c[2 * k], c[2 * k + 1]);      // rows 0..7, columns 2k, 2k+1
        a[2 * k + 1] = _mm_unpackhi_epi8(c[2 * k], c[2 * k + 1]);  // rows 8..15
    }
    for (int h = 0; h < 2; h++)
    {
        // Rows 8h..8h+3 and 8h+4..8h+7, columns 0..3 and 4..7.
        b[4 * h] = _mm_unpacklo_epi16(a[h], a[2 + h]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
    }
    for (int h = 0; h < 2; h++)
    {
        d[4 * h] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);      // rows 8h, 8h+1
        d[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);  // rows 8h+2, 8h+3
        d[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        d[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    for (int k = 0; k < 8; k++)
    {
        r[2 * k] = d[k];
        r[2 * k + 1] = _mm_srli_si128(d[k], 8);
    }
}

// Per-line strengths and tc0 of one edge: `lines` lines in segments of
// lines / 4; false when the edge has nothing to filter.
inline bool EdgeParameters(const ZelUint8 *strengths, const ZelUint8 *tc0, int lines, ZelInt16 bS[16],
                           ZelInt16 tc[16])
{
    ZelUint32 packed;
    memcpy(&packed, strengths, 4);
    if (packed == 0)
        return false;
    // Each segment's byte repeated over its lines, widened to 16 bits.
    __m128i s = _mm_cvtsi32_si128((int)packed), t;
    memcpy(&packed, tc0, 4);
    t = _mm_cvtsi32_si128((int)packed);
    const __m128i zero = _mm_setzero_si128();
    s = _mm_unpacklo_epi8(s, s);
    t = _mm_unpacklo_epi8(t, t);
    if (lines == 16)
    {
        s = _mm_unpacklo_epi16(s, s);
        t = _mm_unpacklo_epi16(t, t);
        _mm_storeu_si128((__m128i *)bS, _mm_unpacklo_epi8(s, zero));
        _mm_storeu_si128((__m128i *)(bS + 8), _mm_unpackhi_epi8(s, zero));
        _mm_storeu_si128((__m128i *)tc, _mm_unpacklo_epi8(t, zero));
        _mm_storeu_si128((__m128i *)(tc + 8), _mm_unpackhi_epi8(t, zero));
    }
    else
    {
        _mm_storeu_si128((__m128i *)bS, _mm_unpacklo_epi8(s, zero));
        _mm_storeu_si128((__m128i *)tc, _mm_unpacklo_epi8(t, zero));
    }
    return true;
}

}  // namespace ZelH264DeblockSse2

#endif  // __SSE2__
#endif
