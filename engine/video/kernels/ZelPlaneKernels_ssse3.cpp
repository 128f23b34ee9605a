// SSSE3 form of the deinterleave: one byte shuffle per 8 pairs instead of
// masking, shifting and packing.
#include <tmmintrin.h>

#include "ZelPlaneKernels.h"

// Splits rows of interleaved byte pairs into two planes, 16 pairs per step with two shuffles, then
// finishes each row one pair at a time.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

void ZelPlaneDeinterleave_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height)
{
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    // Must run before the loops: it takes width and height by address, and the loops use the
    // values it leaves there.
    ZelPlaneCoalesceRows(srcPitch, 2, dstAPitch, dstBPitch, &width, &height);
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *s = ZEL_ROW(src, srcPitch, y);
        ZelUint8 *a = ZEL_ROW(dstA, dstAPitch, y);
        ZelUint8 *b = ZEL_ROW(dstB, dstBPitch, y);
        ZelUint32 x = 0;
        // A step needs 16 whole pairs: width 37 takes two steps and leaves 5 pairs to the scalar
        // loop, so no load or store passes the end of the row.
        for (; x + 16 <= width; x += 16)
        {
            __m128i v0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + 2 * x)), split);
            __m128i v1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + 2 * x + 16)), split);
            _mm_storeu_si128((__m128i *)(a + x), _mm_unpacklo_epi64(v0, v1));
            _mm_storeu_si128((__m128i *)(b + x), _mm_unpackhi_epi64(v0, v1));
        }
        for (; x < width; x++)
        {
            a[x] = s[2 * x];
            b[x] = s[2 * x + 1];
        }
    }
}
