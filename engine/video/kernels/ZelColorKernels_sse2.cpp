// SSE2 forms of the colour and packed 4:2:2 kernels, signed YUY2 included.
// Each gives the bytes of its plain form; columns that do not fill a vector
// step and odd rows are finished by the plain code.
#include <emmintrin.h>
#include <string.h>

#include "ZelColorKernelsInternal.h"
#include "ZelPackedVector.h"
#include "ZelPlaneKernels.h"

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

// One row of packed pixels, 16 at a time: the chroma pairs interleaved
// with the luma on either side.
template <bool kLumaFirst>
void PackRow16(const ZelUint8 *y, const ZelUint8 *u, const ZelUint8 *v, ZelUint8 *d, ZelUint32 count)
{
    for (ZelUint32 x = 0; x < count; x += 16)
    {
        __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(u + x / 2)),
                                       _mm_loadl_epi64((const __m128i *)(v + x / 2)));
        __m128i ys = _mm_loadu_si128((const __m128i *)(y + x));
        __m128i lo = kLumaFirst ? _mm_unpacklo_epi8(ys, uv) : _mm_unpacklo_epi8(uv, ys);
        __m128i hi = kLumaFirst ? _mm_unpackhi_epi8(ys, uv) : _mm_unpackhi_epi8(uv, ys);
        _mm_storeu_si128((__m128i *)(d + 2 * x), lo);
        _mm_storeu_si128((__m128i *)(d + 2 * x + 16), hi);
    }
}

// Dithered packing: the plain form's starts (drawn once per call, luma and
// chroma starts multiples of 8) and indices (row x the width rounded up to
// 8 for luma, chroma row x half the width rounded up to 8 for chroma), 16
// pixels a step; the table's 16-entry copy lets a step's entries be loaded
// together from the masked first index. The pairs right of the steps are
// dithered one at a time with the same starts.
template <bool kLumaFirst>
void PackDithered(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                  ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,
                  ZelInt32 ditherLevel)
{
    ZelUint32 starts[3];
    ZelVideoDrawDitherStarts(starts);
    ZelUint32 sY = starts[0] & 0x3FF8u, sU = starts[1] & 0x3FF8u, sV = starts[2] & 0x3FF8u;
    int m = 3 - (ditherLevel > 3 ? 3 : ditherLevel);
    int lumaRound = (1 << m) >> 1, chromaRound = 1 << m;
    ZelUint32 w8 = (width + 7) & ~7u, c8 = (width / 2 + 7) & ~7u;
    ZelUint32 vectorWidth = width & ~15u;
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 k = 0; k < height / 2; k++)
    {
        const ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 row = 2 * k; row < 2 * k + 2; row++)
        {
            const ZelUint8 *yRow = ZEL_ROW(y, yPitch, row);
            ZelUint8 *d = ZEL_ROW(dst, dstPitch, row);
            for (ZelUint32 x = 0; x < vectorWidth; x += 16)
            {
                __m128i ys = _mm_loadu_si128((const __m128i *)(yRow + x));
                ZelUint32 index = (sY + row * w8 + x) & ZEL_DITHER_MASK;
                __m128i yLo = AddDither(_mm_unpacklo_epi8(ys, zero), LoadDither(index), lumaRound, m);
                __m128i yHi = AddDither(_mm_unpackhi_epi8(ys, zero), LoadDither(index + 8), lumaRound, m);
                ZelUint32 c = k * c8 + x / 2;
                __m128i cu = AddDither(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(uRow + x / 2)), zero),
                                       LoadDither((sU + c) & ZEL_DITHER_MASK), chromaRound, m + 1);
                __m128i cv = AddDither(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(vRow + x / 2)), zero),
                                       LoadDither((sV + c) & ZEL_DITHER_MASK), chromaRound, m + 1);
                ys = _mm_packus_epi16(yLo, yHi);
                __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(cu, cu), _mm_packus_epi16(cv, cv));
                _mm_storeu_si128((__m128i *)(d + 2 * x),
                                 kLumaFirst ? _mm_unpacklo_epi8(ys, uv) : _mm_unpacklo_epi8(uv, ys));
                _mm_storeu_si128((__m128i *)(d + 2 * x + 16),
                                 kLumaFirst ? _mm_unpackhi_epi8(ys, uv) : _mm_unpackhi_epi8(uv, ys));
            }
            auto luma = [&](ZelUint32 i) {
                return ZelSaturate(yRow[i] + ((g_ZelDither[(sY + row * w8 + i) & ZEL_DITHER_MASK] + lumaRound) >> m));
            };
            auto chroma = [&](const ZelUint8 *c, ZelUint32 start, ZelUint32 i) {
                return ZelSaturate(c[i] +
                                   ((g_ZelDither[(start + k * c8 + i) & ZEL_DITHER_MASK] + chromaRound) >> (m + 1)));
            };
            for (ZelUint32 i = vectorWidth / 2; i < width / 2; i++)
            {
                ZelUint8 *p = d + 4 * i;
                p[kLumaFirst ? 0 : 1] = luma(2 * i);
                p[kLumaFirst ? 2 : 3] = luma(2 * i + 1);
                p[kLumaFirst ? 1 : 0] = chroma(uRow, sU, i);
                p[kLumaFirst ? 3 : 2] = chroma(vRow, sV, i);
            }
        }
    }
}

// Row by row, each row pair sharing its chroma row, with one walk per row
// so the inner loop carries nothing but the three read pointers and the
// write pointer.
template <bool kLumaFirst>
void I420ToPacked(ZelConvertI420ToPackedFunc plain, const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u,
                  ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                  ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel)
{
    if (ditherLevel > 0)
    {
        PackDithered<kLumaFirst>(y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel);
        return;
    }
    ZelUint32 vectorWidth = width & ~15u;
    if (vectorWidth > 0)
        for (ZelUint32 row = 0; row < (height & ~1u); row++)
            PackRow16<kLumaFirst>(ZEL_ROW(y, yPitch, row), ZEL_ROW(u, uPitch, row / 2), ZEL_ROW(v, vPitch, row / 2),
                                  ZEL_ROW(dst, dstPitch, row), vectorWidth);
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
    ZelPackedToI420Vector([](const ZelUint8 *p, __m128i *l, __m128i *c) { SplitPacked(p, true, l, c); },
                          ZelConvertYUY2ToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertUYVYToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                               ZelInt32 height)
{
    ZelPackedToI420Vector([](const ZelUint8 *p, __m128i *l, __m128i *c) { SplitPacked(p, false, l, c); },
                          ZelConvertUYVYToI420_c, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
}

void ZelConvertI420ToYUY2_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked<true>(ZelConvertI420ToYUY2_c, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height,
                 ditherLevel);
}

void ZelConvertI420ToUYVY_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel)
{
    I420ToPacked<false>(ZelConvertI420ToUYVY_c, y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height,
                 ditherLevel);
}

// Rotated packed 4:2:2 reading. No turn is the unrotated reader; a half
// turn reads row pairs 16 pixels a step as that reader does and stores the
// bytes reversed from the mirrored column of the mirrored row, with the
// columns right of the steps and an odd last row's luma (its repeated copy
// and its chroma fall outside the turned picture) placed one at a time. A
// quarter turn converts tiles of the picture unrotated into a small buffer
// that stays in the first-level cache and turns each tile's planes into
// place with the plane rotation's transposed blocks.

namespace
{

// The 16 bytes of v in reverse order.
inline __m128i Reverse16(__m128i v)
{
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

void PackedToI420HalfTurn(bool lumaFirst, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                          ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height)
{
    ZelUint32 rows = height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
    if (height < 0 && rows > 0)
    {
        src = ZEL_ROW(src, srcPitch, rows - 1);
        srcPitch = -srcPitch;
    }
    ZelUint32 pairs = width / 2, chromaWidth = width / 2, chromaRows = rows / 2;
    ZelUint32 vectorWidth = (2 * pairs) & ~15u;
    int y0 = lumaFirst ? 0 : 1, y1 = lumaFirst ? 2 : 3, cu = lumaFirst ? 1 : 0, cv = lumaFirst ? 3 : 2;
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (ZelUint32 k = 0; k < rows / 2; k++)
    {
        const ZelUint8 *r0 = ZEL_ROW(src, srcPitch, 2 * k), *r1 = ZEL_ROW(src, srcPitch, 2 * k + 1);
        ZelUint8 *d0 = ZEL_ROW(y, yPitch, rows - 1 - 2 * k), *d1 = ZEL_ROW(y, yPitch, rows - 2 - 2 * k);
        ZelUint8 *du = ZEL_ROW(u, uPitch, chromaRows - 1 - k), *dv = ZEL_ROW(v, vPitch, chromaRows - 1 - k);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i l0, c0, l1, c1;
            SplitPacked(r0 + 2 * x, lumaFirst, &l0, &c0);
            SplitPacked(r1 + 2 * x, lumaFirst, &l1, &c1);
            // Luma x .. x + 15 goes to columns width - 1 - x down to width - 16 - x.
            _mm_storeu_si128((__m128i *)(d0 + width - 16 - x), Reverse16(l0));
            _mm_storeu_si128((__m128i *)(d1 + width - 16 - x), Reverse16(l1));
            __m128i c = _mm_avg_epu8(c0, c1);
            __m128i uv = Reverse16(_mm_packus_epi16(_mm_and_si128(c, low), _mm_srli_epi16(c, 8)));
            // Reversed, V's eight come first and U's second.
            _mm_storel_epi64((__m128i *)(du + chromaWidth - 8 - x / 2), _mm_srli_si128(uv, 8));
            _mm_storel_epi64((__m128i *)(dv + chromaWidth - 8 - x / 2), uv);
        }
        for (ZelUint32 i = vectorWidth / 2; i < pairs; i++)
        {
            const ZelUint8 *a = r0 + 4 * i, *b = r1 + 4 * i;
            d0[width - 1 - 2 * i] = a[y0];
            d0[width - 2 - 2 * i] = a[y1];
            d1[width - 1 - 2 * i] = b[y0];
            d1[width - 2 - 2 * i] = b[y1];
            du[chromaWidth - 1 - i] = (ZelUint8)((a[cu] + b[cu] + 1) >> 1);
            dv[chromaWidth - 1 - i] = (ZelUint8)((a[cv] + b[cv] + 1) >> 1);
        }
    }
    if (rows & 1)
    {
        const ZelUint8 *a = ZEL_ROW(src, srcPitch, rows - 1);
        for (ZelUint32 i = 0; i < pairs; i++)
        {
            y[width - 1 - 2 * i] = a[4 * i + y0];
            y[width - 2 - 2 * i] = a[4 * i + y1];
        }
    }
}

// Tiles of 16 rows by 128 columns: whole 8 x 16 luma and chroma blocks for
// the plane rotation, and 6 KiB of buffer on the stack.
constexpr ZelUint32 kTileRows = 16, kTileColumns = 128;

void PackedToI420QuarterTurn(ZelConvertToI420Func unrotated, ZelInt32 angle, ZelUint8 *y, ZelInt32 yPitch,
                             ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src,
                             ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height)
{
    ZelUint32 rows = height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
    if (height < 0 && rows > 0)
    {
        src = ZEL_ROW(src, srcPitch, rows - 1);
        srcPitch = -srcPitch;
    }
    // An odd last column has no pair and is never read; the rotated plane
    // keeps the odd width, so its row (or column) of that sample stays as it
    // was, as in the plain form.
    ZelUint32 pairWidth = width & ~1u;
    alignas(16) ZelUint8 tileY[kTileRows * kTileColumns];
    alignas(16) ZelUint8 tileU[kTileRows / 2 * kTileColumns / 2], tileV[kTileRows / 2 * kTileColumns / 2];
    for (ZelUint32 r0 = 0; r0 < rows; r0 += kTileRows)
    {
        ZelUint32 tileRows = rows - r0 < kTileRows ? rows - r0 : kTileRows;
        // An odd last row's chroma lies outside the turned picture.
        ZelUint32 chromaRows = tileRows / 2;
        for (ZelUint32 c0 = 0; c0 < pairWidth; c0 += kTileColumns)
        {
            ZelUint32 tileColumns = pairWidth - c0 < kTileColumns ? pairWidth - c0 : kTileColumns;
            ZelUint32 chromaColumns = tileColumns / 2;
            unrotated(tileY, (ZelInt32)tileColumns, tileU, (ZelInt32)chromaColumns, tileV, (ZelInt32)chromaColumns,
                      ZEL_ROW(src, srcPitch, r0) + 2 * c0, srcPitch, tileColumns, (ZelInt32)tileRows);
            ZelUint8 *dy, *du, *dv;
            if (angle == 90)
            {
                // Source row r lands in column rows - 1 - r, column x in row x.
                dy = ZEL_ROW(y, yPitch, c0) + (rows - r0 - tileRows);
                du = ZEL_ROW(u, uPitch, c0 / 2) + (rows / 2 - r0 / 2 - chromaRows);
                dv = ZEL_ROW(v, vPitch, c0 / 2) + (rows / 2 - r0 / 2 - chromaRows);
            }
            else
            {
                // Source row r lands in column r, column x in row width - 1 - x.
                dy = ZEL_ROW(y, yPitch, width - c0 - tileColumns) + r0;
                du = ZEL_ROW(u, uPitch, width / 2 - c0 / 2 - chromaColumns) + r0 / 2;
                dv = ZEL_ROW(v, vPitch, width / 2 - c0 / 2 - chromaColumns) + r0 / 2;
            }
            ZelPlaneRotate_sse2(tileY, (ZelInt32)tileColumns, dy, yPitch, tileColumns, tileRows, angle);
            ZelPlaneRotate_sse2(tileU, (ZelInt32)chromaColumns, du, uPitch, chromaColumns, chromaRows, angle);
            ZelPlaneRotate_sse2(tileV, (ZelInt32)chromaColumns, dv, vPitch, chromaColumns, chromaRows, angle);
        }
    }
}

template <bool kLumaFirst>
void PackedToI420Rotate(ZelConvertToI420Func unrotated, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
                        const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height, ZelInt32 angle)
{
    if (angle == 0)
        unrotated(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
    else if (angle == 180)
        PackedToI420HalfTurn(kLumaFirst, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);
    else
        PackedToI420QuarterTurn(unrotated, angle == 90 ? 90 : 270, y, yPitch, u, uPitch, v, vPitch, src, srcPitch,
                                width, height);
}

}  // namespace

void ZelConvertYUY2ToI420Rotate_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height, ZelInt32 angle)
{
    PackedToI420Rotate<true>(ZelConvertYUY2ToI420_sse2, y, yPitch, u, uPitch, v,
                             vPitch, src, srcPitch, width, height, angle);
}

void ZelConvertUYVYToI420Rotate_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height, ZelInt32 angle)
{
    PackedToI420Rotate<false>(ZelConvertUYVYToI420_sse2, y, yPitch, u, uPitch, v,
                              vPitch, src, srcPitch, width, height, angle);
}

// M420 groups: two row copies and one deinterleave per group, with the
// plane kernels' vector forms.
void ZelConvertM420ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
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
        ZelPlaneDeinterleave_sse2(group + 2 * (size_t)width, 0, ZEL_ROW(u, uPitch, g), 0, ZEL_ROW(v, vPitch, g), 0,
                                  width / 2, 1);
    }
}

namespace
{

void SwapRows16(ZelUint8 *a, ZelUint8 *b, ZelUint32 width)
{
    ZelUint32 x = 0;
    for (; x + 16 <= width; x += 16)
    {
        __m128i ra = _mm_loadu_si128((const __m128i *)(a + x)), rb = _mm_loadu_si128((const __m128i *)(b + x));
        _mm_storeu_si128((__m128i *)(a + x), rb);
        _mm_storeu_si128((__m128i *)(b + x), ra);
    }
    for (; x < width; x++)
    {
        ZelUint8 t = a[x];
        a[x] = b[x];
        b[x] = t;
    }
}

}  // namespace

void ZelI420FlipVertical_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                              ZelInt32 vPitch, ZelUint32 width, ZelUint32 height)
{
    for (ZelUint32 r = 0; r < height / 2; r++)
        SwapRows16(ZEL_ROW(y, yPitch, r), ZEL_ROW(y, yPitch, height - 1 - r), width);
    ZelUint32 hc = height / 2;
    for (ZelUint32 r = 0; r < height / 4; r++)
    {
        SwapRows16(ZEL_ROW(u, uPitch, r), ZEL_ROW(u, uPitch, hc - 1 - r), width / 2);
        SwapRows16(ZEL_ROW(v, vPitch, r), ZEL_ROW(v, vPitch, hc - 1 - r), width / 2);
    }
}

// RGB to YUV, 32-bit method -----------------------------------------------------

namespace
{

// The factors of one output row laid over the four bytes of a pixel, twice
// (two pixels per register once widened to 16 bits).
inline __m128i PixelFactors(const int byteOf[3], int cr, int cg, int cb)
{
    short f[4] = {0, 0, 0, 0};
    f[byteOf[0]] = (short)cr;
    f[byteOf[1]] = (short)cg;
    f[byteOf[2]] = (short)cb;
    return _mm_setr_epi16(f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]);
}

// The four pixels of v dotted with the factors: four signed 32-bit sums.
inline __m128i Dot4(__m128i v, __m128i factors)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), factors);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), factors);
    // Each pixel's two partial sums lie in adjacent lanes.
    lo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32));
    hi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, 0x08), _mm_shuffle_epi32(hi, 0x08));
}

// (sum >> 8) + bias of eight pixels, as bytes in the low half.
inline __m128i Finish8(__m128i a, __m128i b, int bias)
{
    __m128i s = _mm_packs_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8));
    s = _mm_add_epi16(s, _mm_set1_epi16((short)bias));
    return _mm_packus_epi16(s, s);
}

// The component means of pixel pairs (0, 1), (2, 3) of each register.
inline __m128i PairMeans(__m128i a, __m128i b)
{
    __m128i even = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x88), _mm_shuffle_epi32(b, 0x88));
    __m128i odd = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0xDD), _mm_shuffle_epi32(b, 0xDD));
    return _mm_avg_epu8(even, odd);
}

struct RgbLayout
{
    int byteOf[3];  // byte positions of R, G, B
    const ZelInt32 (*m)[3];
};

const ZelInt32 kMatrix601[3][3] = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
const ZelInt32 kMatrix709[3][3] = {{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}};

void Rgb32ToI420(const RgbLayout &l, ZelConvertToI420Func plain, ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u,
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
    ZelUint32 vectorPairs = (width / 2) & ~3u;
    if (vectorPairs == 0 || rows < 2)
    {
        plain(y, yPitch, u, uPitch, v, vPitch, top, pitch, width, (ZelInt32)rows);
        return;
    }
    const __m128i fy = PixelFactors(l.byteOf, l.m[0][0], l.m[0][1], l.m[0][2]);
    const __m128i fu = PixelFactors(l.byteOf, l.m[1][0], l.m[1][1], l.m[1][2]);
    const __m128i fv = PixelFactors(l.byteOf, l.m[2][0], l.m[2][1], l.m[2][2]);
    for (ZelUint32 j = 0; j < rows / 2; j++)
    {
        const ZelUint8 *r0 = ZEL_ROW(top, pitch, 2 * j), *r1 = ZEL_ROW(top, pitch, 2 * j + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * j), *y1 = ZEL_ROW(y, yPitch, 2 * j + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, j), *vRow = ZEL_ROW(v, vPitch, j);
        for (ZelUint32 i = 0; i < vectorPairs; i += 4)
        {
            __m128i a0 = _mm_loadu_si128((const __m128i *)(r0 + 8 * i));
            __m128i a1 = _mm_loadu_si128((const __m128i *)(r0 + 8 * i + 16));
            __m128i b0 = _mm_loadu_si128((const __m128i *)(r1 + 8 * i));
            __m128i b1 = _mm_loadu_si128((const __m128i *)(r1 + 8 * i + 16));
            _mm_storel_epi64((__m128i *)(y0 + 2 * i), Finish8(Dot4(a0, fy), Dot4(a1, fy), 16));
            _mm_storel_epi64((__m128i *)(y1 + 2 * i), Finish8(Dot4(b0, fy), Dot4(b1, fy), 16));
            // Vertical pairs first, then the two results: both rounded up,
            // which is the byte average.
            __m128i mean = PairMeans(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
            __m128i cu = Finish8(Dot4(mean, fu), Dot4(mean, fu), 128);
            __m128i cv = Finish8(Dot4(mean, fv), Dot4(mean, fv), 128);
            int uw = _mm_cvtsi128_si32(cu), vw = _mm_cvtsi128_si32(cv);
            memcpy(uRow + i, &uw, 4);
            memcpy(vRow + i, &vw, 4);
        }
    }
    // The columns right of the vector steps (with an odd last column and
    // their part of an odd last row), then the odd last row of the rest.
    ZelUint32 done = 2 * vectorPairs;
    if (done < width)
        plain(y + done, yPitch, u + vectorPairs, uPitch, v + vectorPairs, vPitch, top + 4 * (size_t)done, pitch,
              width - done, (ZelInt32)rows);
    if (rows & 1)
        plain(ZEL_ROW(y, yPitch, rows - 1), yPitch, ZEL_ROW(u, uPitch, rows / 2), uPitch, ZEL_ROW(v, vPitch, rows / 2),
              vPitch, ZEL_ROW(top, pitch, rows - 1), pitch, done, 1);
}

}  // namespace

#define ZEL_RGB32_TO_I420_SSE2(name, plain, r, g, b, matrix)                                                      \
    void name(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,           \
              const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height)                           \
    {                                                                                                             \
        static const RgbLayout layout = {{r, g, b}, matrix};                                                      \
        Rgb32ToI420(layout, plain, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height);                \
    }

ZEL_RGB32_TO_I420_SSE2(ZelConvertAbgrToI420_sse2, ZelConvertAbgrToI420_c, 3, 2, 1, kMatrix601)
ZEL_RGB32_TO_I420_SSE2(ZelConvertArgbToI420_sse2, ZelConvertArgbToI420_c, 1, 2, 3, kMatrix601)
ZEL_RGB32_TO_I420_SSE2(ZelConvertBgraToI420Bt709_sse2, ZelConvertBgraToI420Bt709_c, 2, 1, 0, kMatrix709)
ZEL_RGB32_TO_I420_SSE2(ZelConvertBgraToI420_sse2, ZelConvertBgraToI420_c, 2, 1, 0, kMatrix601)
ZEL_RGB32_TO_I420_SSE2(ZelConvertRgbaToI420_sse2, ZelConvertRgbaToI420_c, 0, 1, 2, kMatrix601)

// Signed packed 4:2:2 ----------------------------------------------------------
//
// Luma bytes are the low halves of the 16-bit lanes, and an arithmetic
// shift of each lane by 8 gives its chroma byte sign-extended. Every
// product fits its lane: luma x 220 below 65,536 unsigned, chroma x 113
// within +-14,464.

void ZelConvertSignedYUY2ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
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
    const __m128i low = _mm_set1_epi16(0x00FF), lumaFactor = _mm_set1_epi16(220), lumaBias = _mm_set1_epi16(16);
    const __m128i chromaFactor = _mm_set1_epi16(113), chromaBias = _mm_set1_epi16(257);
    auto luma = [&](__m128i lanes) {
        return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(lanes, low), lumaFactor), 8), lumaBias);
    };
    auto chroma = [&](__m128i lanes) {
        return _mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(lanes, 8), chromaFactor), 7);
    };
    for (ZelUint32 k = 0; k < rows / 2 && vectorWidth > 0; k++)
    {
        const ZelUint8 *r0 = ZEL_ROW(top, pitch, 2 * k), *r1 = ZEL_ROW(top, pitch, 2 * k + 1);
        ZelUint8 *y0 = ZEL_ROW(y, yPitch, 2 * k), *y1 = ZEL_ROW(y, yPitch, 2 * k + 1);
        ZelUint8 *uRow = ZEL_ROW(u, uPitch, k), *vRow = ZEL_ROW(v, vPitch, k);
        for (ZelUint32 x = 0; x < vectorWidth; x += 16)
        {
            __m128i a0 = _mm_loadu_si128((const __m128i *)(r0 + 2 * x));
            __m128i b0 = _mm_loadu_si128((const __m128i *)(r0 + 2 * x + 16));
            __m128i a1 = _mm_loadu_si128((const __m128i *)(r1 + 2 * x));
            __m128i b1 = _mm_loadu_si128((const __m128i *)(r1 + 2 * x + 16));
            _mm_storeu_si128((__m128i *)(y0 + x), _mm_packus_epi16(luma(a0), luma(b0)));
            _mm_storeu_si128((__m128i *)(y1 + x), _mm_packus_epi16(luma(a1), luma(b1)));
            // (c0 + c1 + 257) >> 1 lies within 15 .. 240.
            __m128i ca = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(chroma(a0), chroma(a1)), chromaBias), 1);
            __m128i cb = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(chroma(b0), chroma(b1)), chromaBias), 1);
            __m128i c = _mm_packus_epi16(ca, cb);
            __m128i uv = _mm_packus_epi16(_mm_and_si128(c, low), _mm_srli_epi16(c, 8));
            _mm_storel_epi64((__m128i *)(uRow + x / 2), uv);
            _mm_storel_epi64((__m128i *)(vRow + x / 2), _mm_srli_si128(uv, 8));
        }
    }
    // The columns right of the vector steps, and an odd last row, by the
    // plain walk over the same rows.
    if (vectorWidth < width && rows >= 2)
        ZelConvertSignedYUY2ToI420_c(y + vectorWidth, yPitch, u + vectorWidth / 2, uPitch, v + vectorWidth / 2, vPitch,
                                     top + 2 * vectorWidth, pitch, width - vectorWidth, (ZelInt32)(rows & ~1u));
    if (rows & 1)
        ZelConvertSignedYUY2ToI420_c(ZEL_ROW(y, yPitch, rows - 1), yPitch, ZEL_ROW(u, uPitch, rows / 2), uPitch,
                                     ZEL_ROW(v, vPitch, rows / 2), vPitch, ZEL_ROW(top, pitch, rows - 1), pitch, width,
                                     1);
}
