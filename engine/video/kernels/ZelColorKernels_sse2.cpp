// SSE2 forms of the colour and packed 4:2:2 kernels. Each gives the bytes of
// its plain form; columns that do not fill a vector step, odd rows and
// dithered packing are finished by the plain code.
#include <emmintrin.h>
#include <string.h>

#include "ZelColorKernelsInternal.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// YUV to RGB ------------------------------------------------------------------

// The per-pixel constants in 16-bit lanes. Every product fits 16 bits
// unsigned (255 x 229 at most) and every sum fits 16 bits signed, so the
// lanes give the plain integer results; packing to unsigned bytes is the
// saturation.
struct Coefficients
{
    int vr, vrShift, rBias;  // R = Yc + ((V x vr) >> 7) - rBias
    int gu, gv, gBias;       // G = Yc + gBias - ((U x gu + V x gv) >> 6)
    int ub, bBias;           // B = Yc + ((U x ub) >> 6) - bBias
};
constexpr Coefficients kBt601 = {204, 7, 223, 25, 52, 135, 129, 277};
constexpr Coefficients kBt709 = {229, 7, 248, 14, 34, 78, 135, 289};

struct Order
{
    int b, g, r, a;
};

inline __m128i LoadDither(ZelUint32 index)
{
    return _mm_loadu_si128((const __m128i *)(g_ZelDither + index));
}

// samples + ((entries + round) >> shift), clamped to 0..255, in 16-bit lanes.
inline __m128i AddDither(__m128i samples, __m128i entries, int round, int shift)
{
    __m128i d = _mm_sra_epi16(_mm_add_epi16(entries, _mm_set1_epi16((short)round)), _mm_cvtsi32_si128(shift));
    __m128i sum = _mm_add_epi16(samples, d);
    return _mm_unpacklo_epi8(_mm_packus_epi16(sum, sum), _mm_setzero_si128());
}

// R, G, B of eight pixels from their luma and the per-pixel chroma terms.
inline void Rgb8(__m128i y, __m128i vr, __m128i guv, __m128i ub, const Coefficients &c, __m128i *r, __m128i *g,
                 __m128i *b)
{
    __m128i yc = _mm_srli_epi16(_mm_mullo_epi16(y, _mm_set1_epi16(149)), 7);
    *r = _mm_sub_epi16(_mm_add_epi16(yc, vr), _mm_set1_epi16((short)c.rBias));
    *g = _mm_sub_epi16(_mm_add_epi16(yc, _mm_set1_epi16((short)c.gBias)), guv);
    *b = _mm_sub_epi16(_mm_add_epi16(yc, ub), _mm_set1_epi16((short)c.bBias));
}

// Stores 16 pixels from byte vectors of each channel in the given order.
inline void Store16(ZelUint8 *out, __m128i r, __m128i g, __m128i b, const Order &o)
{
    __m128i lanes[4];
    lanes[o.b] = b;
    lanes[o.g] = g;
    lanes[o.r] = r;
    lanes[o.a] = _mm_set1_epi8((char)0xFF);
    __m128i lo01 = _mm_unpacklo_epi8(lanes[0], lanes[1]), hi01 = _mm_unpackhi_epi8(lanes[0], lanes[1]);
    __m128i lo23 = _mm_unpacklo_epi8(lanes[2], lanes[3]), hi23 = _mm_unpackhi_epi8(lanes[2], lanes[3]);
    _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128((__m128i *)(out + 16), _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128((__m128i *)(out + 32), _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128((__m128i *)(out + 48), _mm_unpackhi_epi16(hi01, hi23));
}

void I420ToRgb32(ZelRgb32Kind kind, const Coefficients &c, const Order &o, const ZelUint8 *y, ZelInt32 yPitch,
                 const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst,
                 ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel)
{
    ZelYuvDither d(ditherLevel);
    ZelUint32 pairs = width / 2, w8 = (width + 7) & ~7u;
    ZelUint32 vectorPairs = pairs & ~7u;
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 j = 0; j < height / 2 && vectorPairs > 0; j++)
    {
        const ZelUint8 *uRow = ZEL_ROW(u, uPitch, j), *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 i = 0; i < vectorPairs; i += 8)
        {
            __m128i cu = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(uRow + i)), zero);
            __m128i cv = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(vRow + i)), zero);
            if (d.on)
            {
                ZelUint32 k = j * pairs + i;
                cu = AddDither(cu, LoadDither((d.uStart + k) & ZEL_DITHER_MASK), d.chromaRound, d.chromaShift);
                cv = AddDither(cv, LoadDither((d.vStart + k) & ZEL_DITHER_MASK), d.chromaRound, d.chromaShift);
            }
            __m128i vr = _mm_srli_epi16(_mm_mullo_epi16(cv, _mm_set1_epi16((short)c.vr)), 7);
            __m128i guv = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(cu, _mm_set1_epi16((short)c.gu)),
                                                       _mm_mullo_epi16(cv, _mm_set1_epi16((short)c.gv))),
                                         6);
            __m128i ub = _mm_srli_epi16(_mm_mullo_epi16(cu, _mm_set1_epi16((short)c.ub)), 6);
            // Each chroma term serves the two pixels of its pair.
            __m128i vrLo = _mm_unpacklo_epi16(vr, vr), vrHi = _mm_unpackhi_epi16(vr, vr);
            __m128i gLo = _mm_unpacklo_epi16(guv, guv), gHi = _mm_unpackhi_epi16(guv, guv);
            __m128i ubLo = _mm_unpacklo_epi16(ub, ub), ubHi = _mm_unpackhi_epi16(ub, ub);
            for (ZelUint32 row = 2 * j; row < 2 * j + 2; row++)
            {
                __m128i ys = _mm_loadu_si128((const __m128i *)(ZEL_ROW(y, yPitch, row) + 2 * i));
                __m128i yLo = _mm_unpacklo_epi8(ys, zero), yHi = _mm_unpackhi_epi8(ys, zero);
                if (d.on)
                {
                    ZelUint32 index = (d.lumaStart + row * w8 + 2 * i) & ZEL_DITHER_MASK;
                    yLo = AddDither(yLo, LoadDither(index), d.lumaRound, d.lumaShift);
                    yHi = AddDither(yHi, LoadDither(index + 8), d.lumaRound, d.lumaShift);
                }
                __m128i r0, g0, b0, r1, g1, b1;
                Rgb8(yLo, vrLo, gLo, ubLo, c, &r0, &g0, &b0);
                Rgb8(yHi, vrHi, gHi, ubHi, c, &r1, &g1, &b1);
                Store16(ZEL_ROW(dst, dstPitch, row) + 8 * i, _mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1),
                        _mm_packus_epi16(b0, b1), o);
            }
        }
    }
    if (vectorPairs < pairs)
        ZelI420ToRgb32Pairs_c(kind, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, d, vectorPairs);
}

// Packed 4:2:2 ----------------------------------------------------------------

// 16 pixels of a packed row: luma bytes and the interleaved chroma pairs.
inline void SplitPacked(const ZelUint8 *p, bool lumaFirst, __m128i *luma, __m128i *chroma)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16));
    __m128i evenA = _mm_and_si128(a, low), evenB = _mm_and_si128(b, low);
    __m128i oddA = _mm_srli_epi16(a, 8), oddB = _mm_srli_epi16(b, 8);
    __m128i even = _mm_packus_epi16(evenA, evenB), odd = _mm_packus_epi16(oddA, oddB);
    *luma = lumaFirst ? even : odd;
    *chroma = lumaFirst ? odd : even;
}

void PackedToI420(bool lumaFirst, ZelConvertToI420Func plain, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u,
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
            SplitPacked(r0 + 2 * x, lumaFirst, &l0, &c0);
            SplitPacked(r1 + 2 * x, lumaFirst, &l1, &c1);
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

void I420ToPacked(bool lumaFirst, ZelConvertI420ToPackedFunc plain, const ZelUint8 *y, ZelInt32 yPitch,
                  const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst,
                  ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel)
{
    if (ditherLevel > 0)
    {
        plain(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel);
        return;
    }
    ZelUint32 vectorWidth = width & ~15u;
    for (ZelUint32 k = 0; k < height / 2 && vectorWidth > 0; k++)
    {
        const ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(uRow + x / 2)),
                                           _mm_loadl_epi64((const __m128i *)(vRow + x / 2)));
            for (ZelUint32 row = 2 * k; row < 2 * k + 2; row++)
            {
                __m128i ys = _mm_loadu_si128((const __m128i *)(ZEL_ROW(y, yPitch, row) + x));
                ZelUint8 *d = ZEL_ROW(dst, dstPitch, row) + 2 * x;
                __m128i lo = lumaFirst ? _mm_unpacklo_epi8(ys, uv) : _mm_unpacklo_epi8(uv, ys);
                __m128i hi = lumaFirst ? _mm_unpackhi_epi8(ys, uv) : _mm_unpackhi_epi8(uv, ys);
                _mm_storeu_si128((__m128i *)d, lo);
                _mm_storeu_si128((__m128i *)(d + 16), hi);
            }
        }
    }
    if (vectorWidth < width)
        plain(y + vectorWidth, yPitch, u + vectorWidth / 2, uPitch, v + vectorWidth / 2, vPitch, dst + 2 * vectorWidth,
              dstPitch, width - vectorWidth, height, 0);
}

constexpr Order kAbgr = {1, 2, 3, 0};
constexpr Order kArgb = {3, 2, 1, 0};
constexpr Order kBgra = {0, 1, 2, 3};
constexpr Order kRgba = {2, 1, 0, 3};

}  // namespace

#define ZEL_RGB32_SSE2(name, kind, coefficients, order)                                                          \
    void name(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,         \
              ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,              \
              ZelInt32 ditherLevel)                                                                              \
    {                                                                                                            \
        I420ToRgb32(kind, coefficients, order, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height,    \
                    ditherLevel);                                                                                \
    }

ZEL_RGB32_SSE2(ZelConvertI420ToAbgr_sse2, ZEL_RGB32_ABGR, kBt601, kAbgr)
ZEL_RGB32_SSE2(ZelConvertI420ToArgb_sse2, ZEL_RGB32_ARGB, kBt601, kArgb)
ZEL_RGB32_SSE2(ZelConvertI420ToBgraBt709_sse2, ZEL_RGB32_BGRA_BT709, kBt709, kBgra)
ZEL_RGB32_SSE2(ZelConvertI420ToBgra_sse2, ZEL_RGB32_BGRA, kBt601, kBgra)
ZEL_RGB32_SSE2(ZelConvertI420ToRgba_sse2, ZEL_RGB32_RGBA, kBt601, kRgba)

void ZelConvertYUY2ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                               ZelInt32 height)
{
    PackedToI420(true, ZelConvertYUY2ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertUYVYToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                               ZelInt32 height)
{
    PackedToI420(false, ZelConvertUYVYToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertI420ToYUY2_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked(true, ZelConvertI420ToYUY2_c, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height,
                 ditherLevel);
}

void ZelConvertI420ToUYVY_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked(false, ZelConvertI420ToUYVY_c, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height,
                 ditherLevel);
}
