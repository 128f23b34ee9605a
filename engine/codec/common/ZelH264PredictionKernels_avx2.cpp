// AVX2 form of the half-sample planes, for processors that have it (the
// install picks it when the processor reports it). It gives the plain
// form's samples and reads only what the SSE2 form reads: the six-tap sums
// of 32 samples come from byte pairs multiplied and added in one step (each
// tap loads 32 samples), the centre's nested sums (the SSE2 form's
// derivation) run sixteen 16-bit lanes at a time.
#if defined(__SSE2__)

#include <immintrin.h>

#include "ZelH264CodecKernelsInternal.h"

// A named namespace: inside a unity batch the other forms' file-local
// helpers of the same names are visible too.
namespace ZelH264PredictionAvx2
{

// E - 5F + 20G + 20H - 5I + J of 32 positions, from six rows of 32 samples
// (e[k] is tap k at each position): pairs of taps interleaved, multiplied
// by their coefficients and summed in 16 bits (every pair's sum lies in
// -1275..10200, so the multiply-add never saturates; the whole in
// -2550..10710). Within each 128-bit half, lo holds its first 8 positions
// and hi its last 8.
__attribute__((target("avx2"))) inline void Tap6x32(const __m256i e[6], __m256i *lo, __m256i *hi)
{
    const __m256i outer = _mm256_set1_epi16((short)0xFB01), near = _mm256_set1_epi16(0x1414),
                  inner = _mm256_set1_epi16(0x01FB);  // (1, -5), (20, 20), (-5, 1)
    *lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(e[0], e[1]), outer),
                                            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(e[2], e[3]), near)),
                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(e[4], e[5]), inner));
    *hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(e[0], e[1]), outer),
                                            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(e[2], e[3]), near)),
                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(e[4], e[5]), inner));
}

__attribute__((target("avx2"))) inline void TapAt32(const ZelUint8 *p, ptrdiff_t step, __m256i *lo, __m256i *hi)
{
    __m256i e[6];
    for (int k = 0; k < 6; k++)
        e[k] = _mm256_loadu_si256((const __m256i *)(p + (k - 2) * step));
    Tap6x32(e, lo, hi);
}

// The vertical sums of 32 columns from column c of the six rows, into
// scratch in column order.
__attribute__((target("avx2"))) inline void VerticalSums32(const ZelUint8 *const rows[6], ZelInt32 c,
                                                          ZelInt16 *scratch)
{
    __m256i e[6], lo, hi;
    for (int k = 0; k < 6; k++)
        e[k] = _mm256_loadu_si256((const __m256i *)(rows[k] + c));
    Tap6x32(e, &lo, &hi);
    _mm256_storeu_si256((__m256i *)(scratch + c), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256((__m256i *)(scratch + c + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// (t + 16) >> 5 in one rounding multiply: (1024 t + 2^14) >> 15. The pack
// to bytes clips it to 0..255.
__attribute__((target("avx2"))) inline __m256i HalfFromSum(__m256i t)
{
    return _mm256_mulhrs_epi16(t, _mm256_set1_epi16(1024));
}

// The centre sample from six vectors of unrounded sums, nested so that no
// lane leaves 16 bits (the SSE2 form's derivation); the pack to bytes clips
// it to 0..255.
__attribute__((target("avx2"))) inline __m256i CentreFromSums(const __m256i t[6])
{
    const __m256i a = _mm256_add_epi16(t[0], t[5]), b = _mm256_add_epi16(t[1], t[4]),
                  c = _mm256_add_epi16(t[2], t[3]);
    const __m256i u = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
    const __m256i low = _mm256_and_si256(u, _mm256_set1_epi16(3));
    const __m256i v = _mm256_add_epi16(_mm256_srai_epi16(u, 2),
                                       _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(c, b), low), 2));
    // (v + c + 32) >> 6 in one rounding multiply: (512 x + 2^14) >> 15.
    return _mm256_mulhrs_epi16(_mm256_add_epi16(v, c), _mm256_set1_epi16(512));
}

// Two vectors of 16 samples in order as 32 bytes in order: the pack works
// within 128-bit halves, the permute puts the quarters back.
__attribute__((target("avx2"))) inline void Store32(ZelUint8 *p, __m256i a, __m256i b)
{
    _mm256_storeu_si256((__m256i *)p, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

}  // namespace ZelH264PredictionAvx2

namespace ZelH264PredictionAvx2
{

// The three planes' 32 samples at column x of the row at p, from the row's
// vertical sums in scratch. The pack puts each half's first and last 8 of
// the horizontal sums back in order.
__attribute__((target("avx2"), always_inline)) inline void Planes32(const ZelUint8 *p, ZelInt32 x,
                                                                    const ZelInt16 *scratch, ZelUint8 *horizontal,
                                                                    ZelUint8 *vertical, ZelUint8 *centre)
{
    __m256i lo, hi;
    TapAt32(p + x, 1, &lo, &hi);
    _mm256_storeu_si256((__m256i *)(horizontal + x), _mm256_packus_epi16(HalfFromSum(lo), HalfFromSum(hi)));
    __m256i half[2], mid[2];
    for (int g = 0; g < 2; g++)
    {
        __m256i t[6];
        for (int k = 0; k < 6; k++)
            t[k] = _mm256_loadu_si256((const __m256i *)(scratch + x + 16 * g + k));
        half[g] = HalfFromSum(t[2]);
        mid[g] = CentreFromSums(t);
    }
    Store32(vertical + x, half[0], half[1]);
    Store32(centre + x, mid[0], mid[1]);
}

}  // namespace ZelH264PredictionAvx2

// Rows of 32 samples or more are done here, their last group of 32 moved
// back to end at the last column where the width is not a multiple of 32
// (it writes again what the group before wrote, the same values).
__attribute__((target("avx2"))) void ZelH264HalfSamplePlanes_avx2(const ZelUint8 *source, ZelUint8 *horizontal,
                                                                  ZelUint8 *vertical, ZelUint8 *centre,
                                                                  ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                                  ZelInt16 *scratch)
{
    using namespace ZelH264PredictionAvx2;
    if (width < 32)
    {
        ZelH264HalfSamplePlanes_sse2(source, horizontal, vertical, centre, pitch, width, height, scratch);
        return;
    }
    for (ZelInt32 y = 0; y < height; y++)
    {
        const ptrdiff_t row = (ptrdiff_t)y * pitch;
        const ZelUint8 *p = source + row;
        // scratch[c + 2] is the vertical sum of column c, 32 columns at a
        // time from the six rows' column -2; the last group starts early
        // enough to end at column width + 2.
        const ZelInt32 sums = width + 5;
        const ZelUint8 *const rows[6] = {p - 2 - 2 * (ptrdiff_t)pitch, p - 2 - pitch, p - 2,
                                         p - 2 + pitch, p - 2 + 2 * (ptrdiff_t)pitch, p - 2 + 3 * (ptrdiff_t)pitch};
        ZelInt32 c = 0;
        for (; c + 32 <= sums; c += 32)
            VerticalSums32(rows, c, scratch);
        VerticalSums32(rows, sums - 32, scratch);
        ZelInt32 x = 0;
        for (; x + 32 <= width; x += 32)
            Planes32(p, x, scratch, horizontal + row, vertical + row, centre + row);
        if (x < width)
            Planes32(p, width - 32, scratch, horizontal + row, vertical + row, centre + row);
    }
}

#endif  // defined(__SSE2__)
