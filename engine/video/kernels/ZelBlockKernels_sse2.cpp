// Vector forms of the block primitives. The 4- and 8-wide blocks work on
// 64-bit halves of the registers (the shape of the "SSE integer" set), the
// 16-wide ones on whole registers. All loads and stores are unaligned, so no
// block needs any alignment; every form returns its plain form's result.
#include <emmintrin.h>
#include <string.h>

#include "ZelBlockKernels.h"

#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

template <int W>
inline __m128i LoadPixels(const ZelUint8 *p)
{
    if (W == 16)
        return _mm_loadu_si128((const __m128i *)p);
    if (W == 8)
        return _mm_loadl_epi64((const __m128i *)p);
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

template <int W>
inline void StorePixels(ZelUint8 *p, __m128i v)
{
    if (W == 16)
        _mm_storeu_si128((__m128i *)p, v);
    else if (W == 8)
        _mm_storel_epi64((__m128i *)p, v);
    else
    {
        int x = _mm_cvtsi128_si32(v);
        memcpy(p, &x, 4);
    }
}

// W 16-bit samples (W = 4, 8 or 16) as one or two registers.
template <int W>
inline void LoadWords(const ZelInt16 *p, __m128i *lo, __m128i *hi)
{
    if (W == 4)
        *lo = _mm_loadl_epi64((const __m128i *)p), *hi = _mm_setzero_si128();
    else if (W == 8)
        *lo = _mm_loadu_si128((const __m128i *)p), *hi = _mm_setzero_si128();
    else
        *lo = _mm_loadu_si128((const __m128i *)p), *hi = _mm_loadu_si128((const __m128i *)(p + 8));
}

template <int W>
inline void StoreWords(ZelInt16 *p, __m128i lo, __m128i hi)
{
    if (W == 4)
        _mm_storel_epi64((__m128i *)p, lo);
    else if (W == 8)
        _mm_storeu_si128((__m128i *)p, lo);
    else
        _mm_storeu_si128((__m128i *)p, lo), _mm_storeu_si128((__m128i *)(p + 8), hi);
}

inline ZelUint32 HorizontalSum64(__m128i v)
{
    return (ZelUint32)(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

inline ZelUint32 HorizontalSum32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return (ZelUint32)_mm_cvtsi128_si32(v);
}

template <int W, int H>
ZelUint32 Sad(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < H; y++)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(LoadPixels<W>(ZEL_ROW(a, aPitch, y)), LoadPixels<W>(ZEL_ROW(b, bPitch, y))));
    return HorizontalSum64(sum);
}

template <int W, int H>
ZelUint32 Ssd(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int y = 0; y < H; y++)
    {
        __m128i pa = LoadPixels<W>(ZEL_ROW(a, aPitch, y)), pb = LoadPixels<W>(ZEL_ROW(b, bPitch, y));
        __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(dLo, dLo));
        if (W == 16)
        {
            __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(dHi, dHi));
        }
    }
    return HorizontalSum32(sum);
}

template <int W, int H>
void Copy(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    for (int y = 0; y < H; y++)
        StorePixels<W>(ZEL_ROW(dst, dstPitch, y), LoadPixels<W>(ZEL_ROW(src, srcPitch, y)));
}

template <int W, int H>
void CopyWords(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    for (int y = 0; y < H; y++)
    {
        __m128i lo, hi;
        LoadWords<W>(ZEL_ROW(src, srcPitch, y), &lo, &hi);
        StoreWords<W>(ZEL_ROW(dst, dstPitch, y), lo, hi);
    }
}

// a - b (- c), kept to 16 bits.
template <int W, int H>
void Residual(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, const ZelInt16 *c,
              ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < H; y++)
    {
        __m128i pa = LoadPixels<W>(ZEL_ROW(a, aPitch, y)), pb = LoadPixels<W>(ZEL_ROW(b, bPitch, y));
        __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));
        if (c != nullptr)
        {
            __m128i lo, hi;
            LoadWords<W>(ZEL_ROW(c, cPitch, y), &lo, &hi);
            d = _mm_sub_epi16(d, lo);
        }
        StoreWords<W>(ZEL_ROW(out, outPitch, y), d, zero);
    }
}

// prediction + residual clipped to 0..255: the saturating 16-bit addition
// cannot change a clipped result, so every residual gives the plain bytes.
template <int W, int H>
void Reconstruct(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                 ZelUint8 *out, ZelInt32 outPitch)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < H; y++)
    {
        __m128i p = LoadPixels<W>(ZEL_ROW(pred, predPitch, y));
        __m128i lo, hi;
        LoadWords<W>(ZEL_ROW(residual, residualPitch, y), &lo, &hi);
        __m128i sLo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), lo);
        __m128i sHi = W == 16 ? _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), hi) : zero;
        StorePixels<W>(ZEL_ROW(out, outPitch, y), _mm_packus_epi16(sLo, sHi));
    }
}

template <int W, int H>
void AddWords(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out,
              ZelInt32 outPitch)
{
    for (int y = 0; y < H; y++)
    {
        __m128i aLo, aHi, bLo, bHi;
        LoadWords<W>(ZEL_ROW(a, aPitch, y), &aLo, &aHi);
        LoadWords<W>(ZEL_ROW(b, bPitch, y), &bLo, &bHi);
        StoreWords<W>(ZEL_ROW(out, outPitch, y), _mm_add_epi16(aLo, bLo), _mm_add_epi16(aHi, bHi));
    }
}

// |x| of four signed 32-bit lanes.
inline __m128i Abs32(__m128i x)
{
    __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
}

// 32-bit lanes of eight signed 16-bit values.
inline void Widen(__m128i v, __m128i *lo, __m128i *hi)
{
    *lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    *hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

}  // namespace

#define ZEL_SAD_SSE2(w, h)                                                                                      \
    ZelUint32 ZelSad##w##x##h##_sse2(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)    \
    {                                                                                                           \
        return Sad<w, h>(a, aPitch, b, bPitch);                                                                 \
    }
ZEL_SAD_SSE2(4, 4)
ZEL_SAD_SSE2(8, 4)
ZEL_SAD_SSE2(4, 8)
ZEL_SAD_SSE2(8, 8)
ZEL_SAD_SSE2(8, 16)
ZEL_SAD_SSE2(16, 8)
ZEL_SAD_SSE2(16, 16)

#define ZEL_SSD_SSE2(w, h)                                                                                      \
    ZelUint32 ZelSsd##w##x##h##_sse2(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)    \
    {                                                                                                           \
        return Ssd<w, h>(a, aPitch, b, bPitch);                                                                 \
    }
ZEL_SSD_SSE2(4, 4)
ZEL_SSD_SSE2(8, 8)
ZEL_SSD_SSE2(16, 16)

#define ZEL_COPY_SSE2(w, h)                                                                                     \
    void ZelCopy##w##x##h##_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)      \
    {                                                                                                           \
        Copy<w, h>(src, srcPitch, dst, dstPitch);                                                               \
    }
ZEL_COPY_SSE2(4, 4)
ZEL_COPY_SSE2(8, 4)
ZEL_COPY_SSE2(4, 8)
ZEL_COPY_SSE2(8, 8)
ZEL_COPY_SSE2(16, 8)
ZEL_COPY_SSE2(8, 16)
ZEL_COPY_SSE2(16, 16)

#define ZEL_COPY_COEFFICIENTS_SSE2(w, h)                                                                        \
    void ZelCopyCoefficients##w##x##h##_sse2(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst,             \
                                             ZelInt32 dstPitch)                                                 \
    {                                                                                                           \
        CopyWords<w, h>(src, srcPitch, dst, dstPitch);                                                          \
    }
ZEL_COPY_COEFFICIENTS_SSE2(4, 4)
ZEL_COPY_COEFFICIENTS_SSE2(8, 8)
ZEL_COPY_COEFFICIENTS_SSE2(16, 16)

void ZelResidual4x4_sse2(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                         ZelInt32 outPitch)
{
    Residual<4, 4>(a, aPitch, b, bPitch, nullptr, 0, out, outPitch);
}

void ZelResidual8x8_sse2(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                         ZelInt32 outPitch)
{
    Residual<8, 8>(a, aPitch, b, bPitch, nullptr, 0, out, outPitch);
}

void ZelResidualMinus4x4_sse2(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                              const ZelInt16 *c, ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Residual<4, 4>(a, aPitch, b, bPitch, c, cPitch, out, outPitch);
}

#define ZEL_RECONSTRUCT_SSE2(w, h)                                                                              \
    void ZelReconstruct##w##x##h##_sse2(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,     \
                                        ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch)               \
    {                                                                                                           \
        Reconstruct<w, h>(pred, predPitch, residual, residualPitch, out, outPitch);                             \
    }
ZEL_RECONSTRUCT_SSE2(4, 4)
ZEL_RECONSTRUCT_SSE2(8, 8)
ZEL_RECONSTRUCT_SSE2(16, 16)

#define ZEL_ADD_COEFFICIENTS_SSE2(w, h)                                                                         \
    void ZelAddCoefficients##w##x##h##_sse2(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b,              \
                                            ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch)                  \
    {                                                                                                           \
        AddWords<w, h>(a, aPitch, b, bPitch, out, outPitch);                                                    \
    }
ZEL_ADD_COEFFICIENTS_SSE2(4, 4)
ZEL_ADD_COEFFICIENTS_SSE2(8, 8)
ZEL_ADD_COEFFICIENTS_SSE2(16, 16)

// |prediction + residual - source| summed in 32-bit lanes, so no residual
// overflows.
ZelUint32 ZelSadReconstructed16x16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                        ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int y = 0; y < 16; y++)
    {
        __m128i s = _mm_loadu_si128((const __m128i *)ZEL_ROW(src, srcPitch, y));
        __m128i p = _mm_loadu_si128((const __m128i *)ZEL_ROW(pred, predPitch, y));
        const ZelInt16 *r = ZEL_ROW(residual, residualPitch, y);
        __m128i diff[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(s, zero)),
                           _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(s, zero))};
        for (int half = 0; half < 2; half++)
        {
            __m128i dLo, dHi, rLo, rHi;
            Widen(diff[half], &dLo, &dHi);
            Widen(_mm_loadu_si128((const __m128i *)(r + 8 * half)), &rLo, &rHi);
            sum = _mm_add_epi32(sum, Abs32(_mm_add_epi32(dLo, rLo)));
            sum = _mm_add_epi32(sum, Abs32(_mm_add_epi32(dHi, rHi)));
        }
    }
    return HorizontalSum32(sum);
}
