#include "ZelAudioKernels.h"

#include "ZelProcessor.h"

static ZelInt16 ZelAudioSaturate16(ZelInt32 value)
{
    return (ZelInt16)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

void ZelAudioApplyVolumePlain(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent)
{
    for (ZelUint32 i = 0; i < count; i++)
        destination[i] = ZelAudioSaturate16(source[i] * percent / 100);
}

ZelInt32 ZelAudioInnerProductPlain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count)
{
    // The sum wraps like the 32-bit accumulators of the vector form.
    ZelUint32 sum = 0;
    for (ZelUint32 j = 0; j < count; j++)
        sum += (ZelUint32)((ZelInt32)a[j] * b[j]);
    return (ZelInt32)sum;
}

void ZelAudioInnerProductStereoPlain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count, ZelInt32 *sums)
{
    ZelUint32 left = 0;
    ZelUint32 right = 0;
    for (ZelUint32 j = 0; j < count; j++)
    {
        left += (ZelUint32)((ZelInt32)a[j] * b[2 * j]);
        right += (ZelUint32)((ZelInt32)a[j] * b[2 * j + 1]);
    }
    sums[0] = (ZelInt32)left;
    sums[1] = (ZelInt32)right;
}

ZelInt64 ZelAudioInnerProduct64Plain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count)
{
    ZelInt64 sum = 0;
    for (ZelUint32 j = 0; j < count; j++)
        sum += (ZelInt32)a[j] * b[j];
    return sum;
}

void ZelAudioInnerProductsPlain(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count, ZelUint32 n,
                                ZelInt32 *sums)
{
    for (ZelUint32 k = 0; k < n; k++)
        sums[k] = ZelAudioInnerProductPlain(a[k], b[k], count);
}

void ZelAudioInnerProductsStereoPlain(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                      ZelUint32 n, ZelUint32 plane, ZelInt32 *sums)
{
    for (ZelUint32 k = 0; k < n; k++)
    {
        sums[2 * k] = ZelAudioInnerProductPlain(a[k], b[k], count);
        sums[2 * k + 1] = ZelAudioInnerProductPlain(a[k], b[k] + plane, count);
    }
}

void ZelAudioInnerProductsAddTails(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 from,
                                   ZelUint32 count, ZelUint32 n, ZelInt32 *sums)
{
    for (ZelUint32 k = 0; k < n; k++)
        sums[k] = (ZelInt32)((ZelUint32)sums[k] + (ZelUint32)ZelAudioInnerProductPlain(a[k] + from, b[k] + from,
                                                                                       count - from));
}

void ZelAudioInnerProductsStereoAddTails(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 from,
                                         ZelUint32 count, ZelUint32 n, ZelUint32 plane, ZelInt32 *sums)
{
    for (ZelUint32 k = 0; k < n; k++)
    {
        const ZelInt16 *left = b[k] + from;
        sums[2 * k] = (ZelInt32)((ZelUint32)sums[2 * k] +
                                 (ZelUint32)ZelAudioInnerProductPlain(a[k] + from, left, count - from));
        sums[2 * k + 1] = (ZelInt32)((ZelUint32)sums[2 * k + 1] +
                                     (ZelUint32)ZelAudioInnerProductPlain(a[k] + from, left + plane, count - from));
    }
}

void ZelAudioSplitStereoPlain(const ZelInt16 *frames, ZelUint32 count, ZelInt16 *left, ZelInt16 *right)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
    }
}

void ZelAudioSumSquaresStereoPlain(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums)
{
    ZelInt64 left = 0;
    ZelInt64 right = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        left += (ZelInt32)frames[2 * i] * frames[2 * i];
        right += (ZelInt32)frames[2 * i + 1] * frames[2 * i + 1];
    }
    sums[0] = left;
    sums[1] = right;
}

ZelInt64 ZelAudioInnerProductNarrow64Plain(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count)
{
    ZelUint64 sum = 0;
    for (ZelUint32 j = 0; j < count; j++)
        sum += (ZelUint64)a[j] * (ZelUint64)b[j];
    return (ZelInt64)sum;
}

ZelInt64 ZelAudioInnerProduct32Plain(const ZelInt32 *a, const ZelInt32 *b, ZelUint32 count)
{
    ZelUint64 sum = 0;
    for (ZelUint32 j = 0; j < count; j++)
        sum += (ZelUint64)((ZelInt64)a[j] * b[j]);
    return (ZelInt64)sum;
}

void ZelAudioFilterNarrow64Plain(const ZelInt64 *taps, ZelUint32 tapCount, const ZelInt64 *x, ZelUint32 count,
                                 ZelInt64 *out)
{
    for (ZelUint32 k = 0; k < count; k++)
    {
        ZelUint64 sum = 0;
        for (ZelUint32 j = 0; j < tapCount; j++)
            sum += (ZelUint64)taps[j] * (ZelUint64)x[(ZelInt64)k - (ZelInt64)j];
        out[k] = (ZelInt64)sum;
    }
}

void ZelAudioCorrelateNarrow64Plain(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count, ZelUint32 lags,
                                    ZelInt64 *out)
{
    for (ZelUint32 i = 0; i < lags; i++)
        out[i] = ZelAudioInnerProductNarrow64Plain(a, b + i, count);
}

ZelUint32 ZelAudioKernelsDetect(void)
{
    return (ZelProcessorHasSse2() ? ZEL_AUDIO_SIMD_SSE2 : 0u) | (ZelProcessorHasAvx2() ? ZEL_AUDIO_SIMD_AVX2 : 0u);
}

void ZelAudioKernelsInit(ZelAudioKernels *table, ZelUint32 featureMask)
{
    table->applyVolume = ZelAudioApplyVolumePlain;
    table->innerProduct = ZelAudioInnerProductPlain;
    table->encodeMulaw = ZelAudioEncodeMulawPlain;
    table->innerProductStereo = ZelAudioInnerProductStereoPlain;
    table->innerProduct64 = ZelAudioInnerProduct64Plain;
    table->innerProducts = ZelAudioInnerProductsPlain;
    table->innerProductsStereo = ZelAudioInnerProductsStereoPlain;
    table->splitStereo = ZelAudioSplitStereoPlain;
    table->sumSquaresStereo = ZelAudioSumSquaresStereoPlain;
    table->innerProductNarrow64 = ZelAudioInnerProductNarrow64Plain;
    table->filterNarrow64 = ZelAudioFilterNarrow64Plain;
    table->correlateNarrow64 = ZelAudioCorrelateNarrow64Plain;
    table->innerProduct32 = ZelAudioInnerProduct32Plain;
    ZelUint32 features = featureMask & ZelAudioKernelsDetect();
    table->features = features;
    if (features & ZEL_AUDIO_SIMD_SSE2)
    {
        table->applyVolume = ZelAudioApplyVolumeSse2;
        table->innerProduct = ZelAudioInnerProductSse2;
        table->encodeMulaw = ZelAudioEncodeMulawSse2;
        table->innerProductStereo = ZelAudioInnerProductStereoSse2;
        table->innerProduct64 = ZelAudioInnerProduct64Sse2;
        table->innerProducts = ZelAudioInnerProductsSse2;
        table->innerProductsStereo = ZelAudioInnerProductsStereoSse2;
        table->splitStereo = ZelAudioSplitStereoSse2;
        table->sumSquaresStereo = ZelAudioSumSquaresStereoSse2;
    }
    if (features & ZEL_AUDIO_SIMD_AVX2)
    {
        table->innerProduct = ZelAudioInnerProductAvx2;
        table->innerProducts = ZelAudioInnerProductsAvx2;
        table->innerProductsStereo = ZelAudioInnerProductsStereoAvx2;
        table->innerProductNarrow64 = ZelAudioInnerProductNarrow64Avx2;
        table->filterNarrow64 = ZelAudioFilterNarrow64Avx2;
        table->correlateNarrow64 = ZelAudioCorrelateNarrow64Avx2;
        table->innerProduct32 = ZelAudioInnerProduct32Avx2;
        table->innerProduct64 = ZelAudioInnerProduct64Avx2;
        table->sumSquaresStereo = ZelAudioSumSquaresStereoAvx2;
    }
}

static ZelAudioKernels s_audioKernels = {ZelAudioApplyVolumePlain, ZelAudioInnerProductPlain,
                                         ZelAudioEncodeMulawPlain, ZelAudioInnerProductStereoPlain,
                                         ZelAudioInnerProduct64Plain, ZelAudioInnerProductsPlain,
                                         ZelAudioInnerProductsStereoPlain, ZelAudioSplitStereoPlain,
                                         ZelAudioSumSquaresStereoPlain, ZelAudioInnerProductNarrow64Plain,
                                         ZelAudioFilterNarrow64Plain, ZelAudioCorrelateNarrow64Plain,
                                         ZelAudioInnerProduct32Plain, 0u};

const ZelAudioKernels *ZelAudioGetKernels(void)
{
    return &s_audioKernels;
}

void ZelAudioSetKernelMask(ZelUint32 featureMask)
{
    ZelAudioKernelsInit(&s_audioKernels, featureMask);
}
