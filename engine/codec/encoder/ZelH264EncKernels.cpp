#include "ZelH264EncKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <string.h>
#endif

#include "ZelProcessor.h"

ZelH264AverageBlockFunc ZelH264AverageBlockKernel = ZelH264AverageBlock;
ZelH264SadAverageFunc ZelH264SadAverageKernel = ZelH264SadAverage;

// One dimension of the inverse core transform (arithmetic shifts).
static inline void Inverse1d(ZelInt32 x0, ZelInt32 x1, ZelInt32 x2, ZelInt32 x3, ZelInt32 y[4])
{
    ZelInt32 e = x0 + x2;
    ZelInt32 f = x0 - x2;
    ZelInt32 g = (x1 >> 1) - x3;
    ZelInt32 h = x1 + (x3 >> 1);
    y[0] = e + h;
    y[1] = f + g;
    y[2] = f - g;
    y[3] = e - h;
}

// The first pass's results are kept as 16-bit values, as the stored
// intermediate block of the reference order is.
static void Inverse4x4(const ZelInt16 *c, ZelInt32 cp, ZelInt16 *r, ZelInt32 rp, bool rowsFirst)
{
    ZelInt16 t[16];
    ZelInt32 y[4];
    for (int i = 0; i < 4; i++)
    {
        if (rowsFirst)
            Inverse1d(c[i * cp], c[i * cp + 1], c[i * cp + 2], c[i * cp + 3], y);
        else
            Inverse1d(c[i], c[cp + i], c[2 * cp + i], c[3 * cp + i], y);
        for (int k = 0; k < 4; k++)
        {
            if (rowsFirst)
                t[i * 4 + k] = (ZelInt16)y[k];
            else
                t[k * 4 + i] = (ZelInt16)y[k];
        }
    }
    for (int i = 0; i < 4; i++)
    {
        if (rowsFirst)
            Inverse1d(t[i], t[4 + i], t[8 + i], t[12 + i], y);
        else
            Inverse1d(t[i * 4], t[i * 4 + 1], t[i * 4 + 2], t[i * 4 + 3], y);
        for (int k = 0; k < 4; k++)
        {
            ZelInt16 v = (ZelInt16)((y[k] + 32) >> 6);
            if (rowsFirst)
                r[k * rp + i] = v;
            else
                r[i * rp + k] = v;
        }
    }
}

void ZelH264Inverse4x4RowFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                               ZelInt32 residualPitch)
{
    Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, true);
}

void ZelH264Inverse4x4ColumnFirst(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                  ZelInt32 residualPitch)
{
    Inverse4x4(coefficients, coefficientPitch, residual, residualPitch, false);
}

void ZelH264AverageBlock(const ZelUint8 *a, const ZelUint8 *b, ZelInt32 sourcePitch, ZelUint8 *destination,
                         ZelInt32 destinationPitch, ZelInt32 width, ZelInt32 height)
{
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
            destination[y * destinationPitch + x] =
                (ZelUint8)((a[y * sourcePitch + x] + b[y * sourcePitch + x] + 1) >> 1);
}

ZelUint32 ZelH264SadAverage(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                            ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height)
{
    ZelUint32 sum = 0;
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
        {
            const ZelInt32 average = (a[y * referencePitch + x] + b[y * referencePitch + x] + 1) >> 1;
            const ZelInt32 d = source[y * sourcePitch + x] - average;
            sum += (ZelUint32)(d < 0 ? -d : d);
        }
    return sum;
}

#if defined(__SSE2__)

namespace {

// A row of 8 or 4 samples in the low bytes, the rest zero.
inline __m128i LoadShort(const ZelUint8 *p, ZelInt32 width)
{
    if (width == 8)
        return _mm_loadl_epi64((const __m128i *)p);
    int v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

}  // namespace

ZelUint32 ZelH264SadAverageSse2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *a, const ZelUint8 *b,
                                ZelInt32 referencePitch, ZelInt32 width, ZelInt32 height)
{
    if (width != 16 && width != 8 && width != 4)
        return ZelH264SadAverage(source, sourcePitch, a, b, referencePitch, width, height);
    __m128i sums = _mm_setzero_si128();
    for (ZelInt32 y = 0; y < height; y++)
    {
        const ZelIntPtr at = (ZelIntPtr)y * referencePitch;
        const ZelUint8 *s = source + (ZelIntPtr)y * sourcePitch;
        __m128i row, average;
        if (width == 16)
        {
            row = _mm_loadu_si128((const __m128i *)s);
            average = _mm_avg_epu8(_mm_loadu_si128((const __m128i *)(a + at)),
                                   _mm_loadu_si128((const __m128i *)(b + at)));
        }
        else
        {
            // Both upper halves zero: they add nothing to the sum.
            row = LoadShort(s, width);
            average = _mm_avg_epu8(LoadShort(a + at, width), LoadShort(b + at, width));
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(row, average));
    }
    return (ZelUint32)(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

#endif  // __SSE2__

ZelBool ZelH264EncKernelsInstall(void)
{
    ZelBool hasSse2 = ZelProcessorHasSse2();
    ZelH264AverageBlockKernel = ZelH264AverageBlock;
    ZelH264SadAverageKernel = ZelH264SadAverage;
#if defined(__SSE2__)
    if (hasSse2)
    {
        ZelH264AverageBlockKernel = ZelH264AverageBlockSse2;
        ZelH264SadAverageKernel = ZelH264SadAverageSse2;
    }
#endif
    return hasSse2;
}
