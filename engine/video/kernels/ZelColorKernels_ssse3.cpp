// SSSE3 forms of the packed 4:2:2 and M420 readers: byte shuffles separate
// luma from chroma. Each gives the bytes of its plain form.
#include <tmmintrin.h>

#include "ZelPackedVector.h"
#include "ZelPlaneKernels.h"

namespace
{

// 16 pixels at p: luma bytes at the even (lumaFirst) or odd positions.
template <bool kLumaFirst>
inline void SplitPacked(const ZelUint8 *p, __m128i *luma, __m128i *chroma)
{
    const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odd = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16));
    __m128i e = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, even), _mm_shuffle_epi8(b, even));
    __m128i o = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, odd), _mm_shuffle_epi8(b, odd));
    *luma = kLumaFirst ? e : o;
    *chroma = kLumaFirst ? o : e;
}

}  // namespace

void ZelConvertYUY2ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height)
{
    ZelPackedToI420Vector(SplitPacked<true>, ZelConvertYUY2ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch,
                          width, height);
}

void ZelConvertUYVYToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height)
{
    ZelPackedToI420Vector(SplitPacked<false>, ZelConvertUYVYToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch,
                          width, height);
}

// M420 groups: two row copies and one shuffled deinterleave per group.
void ZelConvertM420ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 groupPitch, ZelUint32 width,
                                ZelInt32 height)
{
    ZelUint32 groups = (height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height) / 2;
    if (height < 0 && groups > 0)
    {
        src = ZEL_ROW(src, groupPitch, groups - 1);
        groupPitch = -groupPitch;
    }
    for (ZelUint32 g = 0; g < groups; g++)
    {
        const ZelUint8 *group = ZEL_ROW(src, groupPitch, g);
        ZelPlaneCopy_sse2(group, (ZelInt32)width, ZEL_ROW(y, yPitch, 2 * g), yPitch, width, 2);
        ZelPlaneDeinterleave_ssse3(group + 2 * (size_t)width, 0, ZEL_ROW(u, uPitch, g), 0, ZEL_ROW(v, vPitch, g), 0,
                                   width / 2, 1);
    }
}
