// SSSE3 forms of the packed 4:2:2 and M420 readers and of the 24-bit RGB
// converters: byte shuffles separate luma from chroma and gather the
// components of three-byte pixels. Each gives the bytes of its plain form.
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
    // A lambda, not the function itself: a function would reach the template
    // as a pointer and be called out of line for every 16 pixels.
    ZelPackedToI420Vector([](const ZelUint8 *p, __m128i *l, __m128i *c) { SplitPacked<true>(p, l, c); },
                          ZelConvertYUY2ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertUYVYToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height)
{
    // A lambda, not the function itself: a function would reach the template
    // as a pointer and be called out of line for every 16 pixels.
    ZelPackedToI420Vector([](const ZelUint8 *p, __m128i *l, __m128i *c) { SplitPacked<false>(p, l, c); },
                          ZelConvertUYVYToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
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

// RGB to YUV, 24-bit method -----------------------------------------------------

namespace
{

// Eight pixels are spread over two registers, R, G pairs and B, G pairs:
// with factor pairs that sum to a matrix row, two multiply-adds of unsigned
// bytes by signed factors and one add give the row's dot product per pixel.
// Luma's 129 for green does not fit a signed byte, so it is split as
// 62 + 67; every pair sum stays below 32,768 in magnitude (no saturation),
// and the final add wraps, which leaves luma's sum (below 65,536) exact as
// an unsigned lane.
struct Rgb24Spread
{
    // [eight pixels][R, G or B, G pairs][source register][lane]
    alignas(16) signed char mask[2][2][2][16];
};

constexpr Rgb24Spread MakeRgb24Spread(int rAt)
{
    Rgb24Spread t{};
    const int component[2][2] = {{rAt, 1}, {2 - rAt, 1}};
    for (int h = 0; h < 2; h++)
        for (int pairs = 0; pairs < 2; pairs++)
            for (int r = 0; r < 2; r++)
                for (int lane = 0; lane < 16; lane++)
                {
                    // Pixels 8h.. start at byte 24h, in register h.
                    int index = 3 * (8 * h + lane / 2) + component[pairs][lane % 2] - 16 * (h + r);
                    t.mask[h][pairs][r][lane] = (signed char)(index >= 0 && index < 16 ? index : -1);
                }
    return t;
}

constexpr Rgb24Spread kSpreadRgb = MakeRgb24Spread(0);
constexpr Rgb24Spread kSpreadBgr = MakeRgb24Spread(2);

inline __m128i Factors(int a, int b)
{
    return _mm_set1_epi16((short)((ZelUint32)(ZelUint8)a | (ZelUint32)(ZelUint8)b << 8));
}

// One row of 16 pixels: stores the luma and adds each pixel's floored
// chroma to the sums (pixels 0 to 7 and 8 to 15).
inline void Rgb24Row16(const ZelUint8 *p, const Rgb24Spread &spread, ZelUint8 *yOut, __m128i uSum[2],
                       __m128i vSum[2])
{
    __m128i in[3] = {_mm_loadu_si128((const __m128i *)p), _mm_loadu_si128((const __m128i *)(p + 16)),
                     _mm_loadu_si128((const __m128i *)(p + 32))};
    __m128i luma[2];
    for (int h = 0; h < 2; h++)
    {
        __m128i px[2];
        for (int pairs = 0; pairs < 2; pairs++)
            px[pairs] = _mm_or_si128(
                _mm_shuffle_epi8(in[h], _mm_load_si128((const __m128i *)spread.mask[h][pairs][0])),
                _mm_shuffle_epi8(in[h + 1], _mm_load_si128((const __m128i *)spread.mask[h][pairs][1])));
        __m128i ly =
            _mm_add_epi16(_mm_maddubs_epi16(px[0], Factors(66, 62)), _mm_maddubs_epi16(px[1], Factors(25, 67)));
        luma[h] = _mm_add_epi16(_mm_srli_epi16(ly, 8), _mm_set1_epi16(16));
        __m128i cu =
            _mm_add_epi16(_mm_maddubs_epi16(px[0], Factors(-38, -74)), _mm_maddubs_epi16(px[1], Factors(112, 0)));
        __m128i cv =
            _mm_add_epi16(_mm_maddubs_epi16(px[0], Factors(112, -94)), _mm_maddubs_epi16(px[1], Factors(-18, 0)));
        uSum[h] = _mm_add_epi16(uSum[h], _mm_srai_epi16(cu, 8));
        vSum[h] = _mm_add_epi16(vSum[h], _mm_srai_epi16(cv, 8));
    }
    _mm_storeu_si128((__m128i *)yOut, _mm_packus_epi16(luma[0], luma[1]));
}

// The four-pixel chroma sums of eight column pairs, rounded, biased and
// saturated as the plain form does.
inline __m128i ChromaOfSums(const __m128i sum[2])
{
    __m128i s = _mm_hadd_epi16(sum[0], sum[1]);
    s = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(2)), 2), _mm_set1_epi16(128));
    return _mm_packus_epi16(s, s);
}

void Rgb24ToI420(const Rgb24Spread &spread, ZelConvertToI420Func plain, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u,
                 ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                 ZelInt32 height)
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
    if (vectorWidth == 0 || rows < 2)
    {
        plain(y, yPitch, u, uPitch, v, vPitch, top, pitch, width, (ZelInt32)rows);
        return;
    }
    // An odd last row's corner blends the samples above it, so the last
    // three rows go to the plain form together; the vector walk stops
    // short of them.
    ZelUint32 pairRows = rows & 1 ? rows - 3 : rows;
    for (ZelUint32 j = 0; j < pairRows / 2; j++)
    {
        const ZelUint8 *r0 = ZEL_ROW(top, pitch, 2 * j), *r1 = ZEL_ROW(top, pitch, 2 * j + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * j), *y1 = ZEL_ROW(y, yPitch, 2 * j + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, j), *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i uSum[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
            __m128i vSum[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
            Rgb24Row16(r0 + 3 * (size_t)x, spread, y0 + x, uSum, vSum);
            Rgb24Row16(r1 + 3 * (size_t)x, spread, y1 + x, uSum, vSum);
            _mm_storel_epi64((__m128i *)(uRow + x / 2), ChromaOfSums(uSum));
            _mm_storel_epi64((__m128i *)(vRow + x / 2), ChromaOfSums(vSum));
        }
    }
    if (vectorWidth < width && pairRows > 0)
        plain(y + vectorWidth, yPitch, u + vectorWidth / 2, uPitch, v + vectorWidth / 2, vPitch,
              top + 3 * (size_t)vectorWidth, pitch, width - vectorWidth, (ZelInt32)pairRows);
    if (rows & 1)
        plain(ZEL_ROW(y, yPitch, pairRows), yPitch, ZEL_ROW(u, uPitch, pairRows / 2), uPitch,
              ZEL_ROW(v, vPitch, pairRows / 2), vPitch, ZEL_ROW(top, pitch, pairRows), pitch, width, 3);
}

}  // namespace

void ZelConvertRgb24ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                 ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelInt32 height)
{
    Rgb24ToI420(kSpreadRgb, ZelConvertRgb24ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertBgr24ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                 ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelInt32 height)
{
    Rgb24ToI420(kSpreadBgr, ZelConvertBgr24ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}
