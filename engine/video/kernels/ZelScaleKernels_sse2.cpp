// SSE2 forms of the scaling kernels. Each gives the bytes of its plain form.
#include <emmintrin.h>

#include "ZelScaleKernels.h"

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
