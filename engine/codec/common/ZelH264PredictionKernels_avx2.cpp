// AVX2 form of the half-sample planes, for processors that have it (the
// install picks it when the processor reports it). It gives the plain
// form's samples by the SSE2 form's arithmetic, sixteen 16-bit lanes at a
// time, and reads only what that form reads: each tap loads 16 samples.
#if defined(__SSE2__)

#include <immintrin.h>

#include "ZelH264CodecKernelsInternal.h"

// A named namespace: inside a unity batch the other forms' file-local
// helpers of the same names are visible too.
namespace ZelH264PredictionAvx2
{

// 16 samples widened to 16-bit lanes, in order.
__attribute__((target("avx2"))) inline __m256i Load16(const ZelUint8 *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p));
}

// E - 5F + 20G + 20H - 5I + J; it lies in -2550..10710.
__attribute__((target("avx2"))) inline __m256i Tap6(__m256i e, __m256i f, __m256i g, __m256i h, __m256i i,
                                                    __m256i j)
{
    const __m256i outer = _mm256_add_epi16(e, j), near = _mm256_add_epi16(g, h), mid = _mm256_add_epi16(f, i);
    __m256i sum = _mm256_sub_epi16(_mm256_slli_epi16(near, 2), mid);
    sum = _mm256_add_epi16(sum, _mm256_slli_epi16(sum, 2));
    return _mm256_add_epi16(sum, outer);
}

__attribute__((target("avx2"))) inline __m256i TapAt(const ZelUint8 *p, ptrdiff_t step)
{
    return Tap6(Load16(p - 2 * step), Load16(p - step), Load16(p), Load16(p + step), Load16(p + 2 * step),
                Load16(p + 3 * step));
}

// Clip1((t + 16) >> 5).
__attribute__((target("avx2"))) inline __m256i HalfFromSum(__m256i t)
{
    const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(16)), 5);
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// The centre sample from six vectors of unrounded sums, nested so that no
// lane leaves 16 bits (the SSE2 form's derivation).
__attribute__((target("avx2"))) inline __m256i CentreFromSums(const __m256i t[6])
{
    const __m256i a = _mm256_add_epi16(t[0], t[5]), b = _mm256_add_epi16(t[1], t[4]),
                  c = _mm256_add_epi16(t[2], t[3]);
    const __m256i u = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
    const __m256i low = _mm256_and_si256(u, _mm256_set1_epi16(3));
    const __m256i v = _mm256_add_epi16(_mm256_srai_epi16(u, 2),
                                       _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(c, b), low), 2));
    const __m256i w = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(v, c), _mm256_set1_epi16(32)), 6);
    return _mm256_min_epi16(_mm256_max_epi16(w, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// Two vectors of 16 samples (0..255) as 32 bytes in order: the pack works
// within 128-bit halves, the permute puts the quarters back.
__attribute__((target("avx2"))) inline void Store32(ZelUint8 *p, __m256i a, __m256i b)
{
    _mm256_storeu_si256((__m256i *)p, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

}  // namespace ZelH264PredictionAvx2

__attribute__((target("avx2"))) void ZelH264HalfSamplePlanes_avx2(const ZelUint8 *source, ZelUint8 *horizontal,
                                                                  ZelUint8 *vertical, ZelUint8 *centre,
                                                                  ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                                  ZelInt16 *scratch)
{
    using namespace ZelH264PredictionAvx2;
    const ZelInt32 whole = width & ~31;
    for (ZelInt32 y = 0; y < height && whole > 0; y++)
    {
        const ptrdiff_t row = (ptrdiff_t)y * pitch;
        const ZelUint8 *p = source + row;
        // scratch[c + 2] is the vertical sum of column c.
        const ZelInt32 sums = whole + 5;
        for (ZelInt32 c = 0; c < sums; c += 16)
        {
            const ZelInt32 at = c + 16 <= sums ? c : sums - 16;
            _mm256_storeu_si256((__m256i *)(scratch + at), TapAt(p + at - 2, pitch));
        }
        for (ZelInt32 x = 0; x < whole; x += 32)
        {
            Store32(horizontal + row + x, HalfFromSum(TapAt(p + x, 1)), HalfFromSum(TapAt(p + x + 16, 1)));
            __m256i half[2], mid[2];
            for (int g = 0; g < 2; g++)
            {
                __m256i t[6];
                for (int k = 0; k < 6; k++)
                    t[k] = _mm256_loadu_si256((const __m256i *)(scratch + x + 16 * g + k));
                half[g] = HalfFromSum(t[2]);
                mid[g] = CentreFromSums(t);
            }
            Store32(vertical + row + x, half[0], half[1]);
            Store32(centre + row + x, mid[0], mid[1]);
        }
    }
    if (whole < width)
        ZelH264HalfSamplePlanes_sse2(source + whole, horizontal + whole, vertical + whole, centre + whole, pitch,
                                     width - whole, height, scratch);
}

#endif  // defined(__SSE2__)
