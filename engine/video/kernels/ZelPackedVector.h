// The walk of the vector packed 4:2:2 readers, shared by the SSE2 and SSSE3
// forms, which differ only in how they separate luma from chroma.
#ifndef ZEL_PACKED_VECTOR_H
#define ZEL_PACKED_VECTOR_H

#include <emmintrin.h>

#include "ZelColorKernels.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

// Row pairs of a packed 4:2:2 source in steps of 16 pixels; split(p, luma,
// chroma) separates the 16 pixels at p into their luma and their
// interleaved chroma pairs.
template <typename Split>
void ZelPackedToI420Vector(const Split &split, ZelConvertToI420Func plain, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u,
                           ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch,
                           ZelUint32 width, ZelInt32 height)
{
    ZelUint32 rows = height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
    const ZelUint8 *top = src;
    ZelInt32 pitch = srcPitch;
    if (height < 0 && rows > 0)
    {
        top = ZEL_ROW(src, srcPitch, rows - 1);
        pitch = -srcPitch;
    }
    ZelUint32 vectorWidth = width & ~15u;
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (ZelUint32 k = 0; k < rows / 2 && vectorWidth > 0; k++)
    {
        const ZelUint8 *r0 = ZEL_ROW(top, pitch, 2 * k), *r1 = ZEL_ROW(top, pitch, 2 * k + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * k), *y1 = ZEL_ROW(y, yPitch, 2 * k + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i l0, c0, l1, c1;
            split(r0 + 2 * x, &l0, &c0);
            split(r1 + 2 * x, &l1, &c1);
            _mm_storeu_si128((__m128i *)(y0 + x), l0);
            _mm_storeu_si128((__m128i *)(y1 + x), l1);
            // The rounded byte average is (a + b + 1) >> 1.
            __m128i c = _mm_avg_epu8(c0, c1);
            __m128i uv = _mm_packus_epi16(_mm_and_si128(c, low), _mm_srli_epi16(c, 8));
            _mm_storel_epi64((__m128i *)(uRow + x / 2), uv);
            _mm_storel_epi64((__m128i *)(vRow + x / 2), _mm_srli_si128(uv, 8));
        }
    }
    // The columns right of the vector steps, and an odd last row, by the
    // plain walk over the same rows.
    if (vectorWidth < width && rows >= 2)
        plain(y + vectorWidth, yPitch, u + vectorWidth / 2, uPitch, v + vectorWidth / 2, vPitch,
              top + 2 * vectorWidth, pitch, width - vectorWidth, (ZelInt32)(rows & ~1u));
    if (rows & 1)
        plain(ZEL_ROW(y, yPitch, rows - 1), yPitch, ZEL_ROW(u, uPitch, rows / 2), uPitch, ZEL_ROW(v, vPitch, rows / 2),
              vPitch, ZEL_ROW(top, pitch, rows - 1), pitch, width, 1);
}

#endif  // ZEL_PACKED_VECTOR_H
