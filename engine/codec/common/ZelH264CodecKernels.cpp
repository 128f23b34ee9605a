// The codec kernel table, its install, and the plain transform, quantisation
// and weighting kernels. The plain forms define every result; any other form
// must equal them on the inputs the codec produces.
#include "ZelH264CodecKernels.h"

#include <stdlib.h>

#include "ZelBlockKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"
#include "ZelProcessor.h"
#include "ZelH264Tables.h"
#include "ZelVideoKernels.h"

static const ZelH264CodecKernels s_plainKernels = {
    ZelH264NonZero4x4Flags_c,
    ZelH264HalfSamplePlanes_c,
    ZelH264WeightLuma8x8_c,
    ZelH264WeightChroma4x4_c,
    ZelH264UpsampleMotion_c,
    ZelH264UpsampleResidual8_c,
    ZelH264UpsampleResidual16_c,
    ZelH264UpsampleIntraMb_c,
    ZelH264Forward4x4_c,
    ZelH264Quant4x4_c,
    ZelH264Forward8x8_c,
    ZelH264Quant8x8_c,
    ZelH264QuantLumaDc_c,
    ZelH264QuantChromaDc_c,
    ZelH264Dequant4x4_c,
    ZelH264Inverse8x8_c,
    ZelH264Dequant8x8_c,
    ZelH264InnerEdgeStrengths_c,
    ZelH264DeblockLumaVertical_c,
    ZelH264DeblockChromaVertical_c,
    ZelH264DeblockLumaHorizontal_c,
    ZelH264DeblockChromaHorizontal_c,
    ZelH264InterpolateLuma_c,
    ZelH264InterpolateChroma_c,
    ZelH264TransformQuantLuma_c,
    ZelH264TransformQuantChroma_c,
    ZelH264DropWeakChromaDc_c,
    ZelH264LumaDifferences_c,
    ZelH264Inverse4x4RowFirst,
    ZelH264Inverse4x4ColumnFirst,
    ZelH264QuantChromaDcPair_c,
};

ZelH264CodecKernels g_ZelH264CodecKernels = s_plainKernels;

void ZelH264CodecKernelsInstallWithFeatures(ZelUint32 mask)
{
    g_ZelH264CodecKernels = s_plainKernels;
#if defined(__SSE2__)
    ZelH264CodecKernels *k = &g_ZelH264CodecKernels;
    if (mask & ZEL_VIDEO_CPU_SSE)
    {
        k->weightChroma4x4 = ZelH264WeightChroma4x4_sse;
        k->forward4x4 = ZelH264Forward4x4_sse;
    }
    if (mask & ZEL_VIDEO_CPU_SSE2)
    {
        k->nonZero4x4Flags = ZelH264NonZero4x4Flags_sse2;
        k->halfSamplePlanes = ZelH264HalfSamplePlanes_sse2;
        k->weightLuma8x8 = ZelH264WeightLuma8x8_sse2;
        k->upsampleMotion = ZelH264UpsampleMotion_sse2;
        k->upsampleResidual8 = ZelH264UpsampleResidual8_sse2;
        k->upsampleResidual16 = ZelH264UpsampleResidual16_sse2;
        k->upsampleIntraMb = ZelH264UpsampleIntraMb_sse2;
        k->quant4x4 = ZelH264Quant4x4_sse2;
        k->forward8x8 = ZelH264Forward8x8_sse2;
        k->quant8x8 = ZelH264Quant8x8_sse2;
        k->quantLumaDc = ZelH264QuantLumaDc_sse2;
        k->quantChromaDc = ZelH264QuantChromaDc_sse2;
        k->quantChromaDcPair = ZelH264QuantChromaDcPair_sse2;
        k->dequant4x4 = ZelH264Dequant4x4_sse2;
        k->inverse8x8 = ZelH264Inverse8x8_sse2;
        k->dequant8x8 = ZelH264Dequant8x8_sse2;
        k->innerEdgeStrengths = ZelH264InnerEdgeStrengths_sse2;
        k->deblockLumaVertical = ZelH264DeblockLumaVertical_sse2;
        k->deblockChromaVertical = ZelH264DeblockChromaVertical_sse2;
        k->deblockLumaHorizontal = ZelH264DeblockLumaHorizontal_sse2;
        k->deblockChromaHorizontal = ZelH264DeblockChromaHorizontal_sse2;
        k->interpolateLuma = ZelH264InterpolateLuma_sse2;
        k->interpolateChroma = ZelH264InterpolateChroma_sse2;
        k->transformQuantLuma = ZelH264TransformQuantLuma_sse2;
        k->transformQuantChroma = ZelH264TransformQuantChroma_sse2;
        k->dropWeakChromaDc = ZelH264DropWeakChromaDc_sse2;
        k->lumaDifferences = ZelH264LumaDifferences_sse2;
        k->inverse4x4RowFirst = ZelH264Inverse4x4RowFirstMmx;
        k->inverse4x4ColumnFirst = ZelH264Inverse4x4ColumnFirstMmx;
        // The feature mask stops at SSSE3; the wider set is asked of the
        // processor itself.
        if (ZelProcessorHasAvx2())
        {
            k->halfSamplePlanes = ZelH264HalfSamplePlanes_avx2;
            k->deblockLumaVertical = ZelH264DeblockLumaVertical_avx2;
            k->deblockLumaHorizontal = ZelH264DeblockLumaHorizontal_avx2;
            k->transformQuantLuma = ZelH264TransformQuantLuma_avx2;
            k->transformQuantChroma = ZelH264TransformQuantChroma_avx2;
            k->lumaDifferences = ZelH264LumaDifferences_avx2;
            k->inverse4x4RowFirst = ZelH264Inverse4x4RowFirst_avx2;
            k->inverse4x4ColumnFirst = ZelH264Inverse4x4ColumnFirst_avx2;
        }
    }
#else
    (void)mask;
#endif
}

void ZelH264CodecKernelsInstall(void)
{
    ZelH264CodecKernelsInstallWithFeatures(ZelVideoCpuGetFeatures());
}

ZelInt32 ZelMedian3(ZelInt32 a, ZelInt32 b, ZelInt32 c)
{
    ZelInt32 lo = a < b ? a : b;
    ZelInt32 hi = a < b ? b : a;
    return c < lo ? lo : (c > hi ? hi : c);
}

void ZelH264ApplyWeightedPrediction(const ZelH264PredWeightTable *weights, const ZelInt32 referenceIndices[4],
                                    ZelUint8 *luma, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                                    ZelInt32 chromaPitch)
{
    for (int i = 0; i < 4; i++)
    {
        ZelInt32 r = referenceIndices[i];
        ZelInt32 row = i / 2, column = i % 2;
        if (weights->lumaWeightFlag[r])
            g_ZelH264CodecKernels.weightLuma8x8(weights, r, luma + 8 * row * lumaPitch + 8 * column, lumaPitch);
        if (weights->chromaWeightFlag[r])
        {
            ZelInt32 offset = 4 * row * chromaPitch + 4 * column;
            g_ZelH264CodecKernels.weightChroma4x4(weights, r, cb + offset, cr + offset, chromaPitch);
        }
    }
}

// ---------------------------------------------------------------------------
// Weighted prediction: explicit weights of one list (the single-list case of
// weighted sample prediction).

static inline ZelUint8 Clip1(ZelInt32 v)
{
    return (ZelUint8)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

static void WeighBlock(ZelUint8 *block, ZelInt32 pitch, ZelInt32 size, ZelInt32 w, ZelInt32 o, ZelInt32 logWD)
{
    for (ZelInt32 y = 0; y < size; y++)
        for (ZelInt32 x = 0; x < size; x++)
        {
            ZelUint8 *p = block + y * pitch + x;
            if (logWD >= 1)
                *p = Clip1(((*p * w + (1 << (logWD - 1))) >> logWD) + o);
            else
                *p = Clip1(*p * w + o);
        }
}

void ZelH264WeightLuma8x8_c(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *block,
                            ZelInt32 pitch)
{
    WeighBlock(block, pitch, 8, weights->lumaWeight[referenceIndex], weights->lumaOffset[referenceIndex],
               weights->lumaLog2Denom);
}

void ZelH264WeightChroma4x4_c(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *cbBlock,
                              ZelUint8 *crBlock, ZelInt32 pitch)
{
    WeighBlock(cbBlock, pitch, 4, weights->chromaWeight[referenceIndex][0], weights->chromaOffset[referenceIndex][0],
               weights->chromaLog2Denom);
    WeighBlock(crBlock, pitch, 4, weights->chromaWeight[referenceIndex][1], weights->chromaOffset[referenceIndex][1],
               weights->chromaLog2Denom);
}

// ---------------------------------------------------------------------------
// Forward transforms (no scaling; the quantisers' multipliers carry it).

void ZelH264Forward4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    ZelInt32 t[16];
    for (int r = 0; r < 4; r++)
    {
        const ZelInt16 *x = in + r * inPitch;
        ZelInt32 s03 = x[0] + x[3], d03 = x[0] - x[3], s12 = x[1] + x[2], d12 = x[1] - x[2];
        t[r * 4 + 0] = s03 + s12;
        t[r * 4 + 1] = 2 * d03 + d12;
        t[r * 4 + 2] = s03 - s12;
        t[r * 4 + 3] = d03 - 2 * d12;
    }
    for (int c = 0; c < 4; c++)
    {
        ZelInt32 s03 = t[c] + t[12 + c], d03 = t[c] - t[12 + c], s12 = t[4 + c] + t[8 + c], d12 = t[4 + c] - t[8 + c];
        out[c] = (ZelInt16)(s03 + s12);
        out[outPitch + c] = (ZelInt16)(2 * d03 + d12);
        out[2 * outPitch + c] = (ZelInt16)(s03 - s12);
        out[3 * outPitch + c] = (ZelInt16)(d03 - 2 * d12);
    }
}

static void Forward8(const ZelInt32 x[8], ZelInt32 y[8])
{
    ZelInt32 a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
    ZelInt32 a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
    ZelInt32 b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    ZelInt32 b4 = a5 + a6 + (a4 >> 1) + a4;
    ZelInt32 b5 = a4 - a7 - (a6 >> 1) - a6;
    ZelInt32 b6 = a4 + a7 - (a5 >> 1) - a5;
    ZelInt32 b7 = a5 - a6 + (a7 >> 1) + a7;
    y[0] = b0 + b1;
    y[1] = b4 + (b7 >> 2);
    y[2] = b2 + (b3 >> 1);
    y[3] = b5 + (b6 >> 2);
    y[4] = b0 - b1;
    y[5] = b6 - (b5 >> 2);
    y[6] = (b2 >> 1) - b3;
    y[7] = (b4 >> 2) - b7;
}

void ZelH264Forward8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    ZelInt32 t[64], x[8], y[8];
    for (int r = 0; r < 8; r++)
    {
        for (int k = 0; k < 8; k++)
            x[k] = in[r * inPitch + k];
        Forward8(x, t + r * 8);
    }
    for (int c = 0; c < 8; c++)
    {
        for (int k = 0; k < 8; k++)
            x[k] = t[k * 8 + c];
        Forward8(x, y);
        for (int k = 0; k < 8; k++)
            out[k * outPitch + c] = (ZelInt16)y[k];
    }
}

// ---------------------------------------------------------------------------
// Inverse 8x8 transform.

static void Inverse8(const ZelInt32 d[8], ZelInt32 out[8])
{
    ZelInt32 a0 = d[0] + d[4], a4 = d[0] - d[4];
    ZelInt32 a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    ZelInt32 b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    ZelInt32 a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    ZelInt32 a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    ZelInt32 a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    ZelInt32 a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    ZelInt32 b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

void ZelH264Inverse8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    ZelInt32 t[64], x[8], y[8];
    for (int r = 0; r < 8; r++)
    {
        for (int k = 0; k < 8; k++)
            x[k] = in[r * inPitch + k];
        Inverse8(x, t + r * 8);
    }
    for (int c = 0; c < 8; c++)
    {
        for (int k = 0; k < 8; k++)
            x[k] = t[k * 8 + c];
        Inverse8(x, y);
        for (int k = 0; k < 8; k++)
            out[k * outPitch + c] = (ZelInt16)((y[k] + 32) >> 6);
    }
}

// ---------------------------------------------------------------------------
// Quantisation. The forward multipliers are the encoder's own (they are not
// the inverse of the standard's scaling to the last unit), indexed by qp mod
// 6 and the position's class.

const ZelInt32 g_ZelH264ForwardMf4x4[6][3] = {
    {13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
    {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559},
};
const ZelInt32 g_ZelH264ForwardMf8x8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640},
};

static inline ZelInt16 QuantOne(ZelInt32 v, ZelInt64 mf, ZelInt64 f, int s)
{
    ZelInt64 level = ((ZelInt64)abs(v) * mf + f) >> s;
    return (ZelInt16)(v < 0 ? -level : level);
}

static ZelUint32 CountLevels(const ZelInt16 *out, ZelInt32 outPitch, int n)
{
    ZelUint32 count = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            count += out[y * outPitch + x] != 0;
    return count + (out[0] != 0 ? 0x80u : 0u);
}

void ZelH264Quant4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                       ZelInt32 intra, ZelUint32 *count)
{
    int s = 15 + qp / 6;
    ZelInt64 f = ((ZelInt64)1 << s) / (intra ? 3 : 6);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            out[y * outPitch + x] =
                QuantOne(in[y * inPitch + x], g_ZelH264ForwardMf4x4[qp % 6][ZelH264QuantClass4x4(x, y)], f, s);
    *count = CountLevels(out, outPitch, 4);
}

void ZelH264Quant8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                       ZelInt32 intra, ZelUint32 *count)
{
    int s = 16 + qp / 6;
    ZelInt64 f = ((ZelInt64)1 << s) / (intra ? 3 : 6);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * outPitch + x] =
                QuantOne(in[y * inPitch + x], g_ZelH264ForwardMf8x8[qp % 6][ZelH264QuantClass8x8(x, y)], f, s);
    *count = CountLevels(out, outPitch, 8);
}

void ZelH264QuantLumaDc_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelUint32 *count)
{
    int s = 16 + qp / 6;
    ZelInt64 f = 2 * ((((ZelInt64)1) << (15 + qp / 6)) / 3);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            out[y * outPitch + x] = QuantOne(in[y * inPitch + x], g_ZelH264ForwardMf4x4[qp % 6][0], f, s);
    *count = CountLevels(out, outPitch, 4);
}

void ZelH264QuantChromaDc_c(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra, ZelUint32 *count)
{
    int s = 16 + qp / 6;
    ZelInt64 f = 2 * ((((ZelInt64)1) << (15 + qp / 6)) / (intra ? 3 : 6));
    ZelUint32 n = 0;
    for (int k = 0; k < 4; k++)
    {
        out[k] = QuantOne(in[k], g_ZelH264ForwardMf4x4[qp % 6][0], f, s);
        n += out[k] != 0;
    }
    *count = n + (out[0] != 0 ? 0x80u : 0u);
}

void ZelH264QuantChromaDcPair_c(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded)
{
    ZelUint32 bits = 0;
    for (int k = 0; k < 8; k += 4)
    {
        ZelUint32 count = 0;
        ZelH264QuantChromaDc_c(dc + k, dc + k, qp, intra, &count);
    }
    for (int k = 0; k < 8; k++)
        bits |= (dc[k] != 0 ? 1u : 0u) << k;
    *coded = bits;
}

// ---------------------------------------------------------------------------
// Scaling of levels with flat matrices: LevelScale = 16 * normAdjust, whose
// factor 16 cancels against the standard's shifts, leaving these forms.

void ZelH264Dequant4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
{
    const ZelUint8 *normAdjust = &g_ZelH264DequantNormAdjust4x4Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            out[y * outPitch + x] = (ZelInt16)((in[y * inPitch + x] * normAdjust[y * 4 + x]) * (1 << (qp / 6)));
}

void ZelH264Dequant8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
{
    const ZelUint8 *normAdjust = &g_ZelH264DequantNormAdjust8x8Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST8X8_FULL_P0];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * outPitch + x] =
                (ZelInt16)(((in[y * inPitch + x] * normAdjust[y * 8 + x]) * (1 << (qp / 6)) + 2) >> 2);
}

// ---------------------------------------------------------------------------
// Whole-macroblock transform and quantisation for the encoder.

void ZelH264TransformQuantLumaWith(ZelH264TransformFunc forward, ZelH264QuantFunc quant, ZelInt16 *coefficients,
                                   ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits)
{
    *codedBits = 0;
    for (int i = 0; i < 16; i++)
    {
        ZelInt16 *block = coefficients + 64 * (i / 4) + 32 * ((i / 2) % 2) + 4 * (i % 2);
        ZelUint32 count;
        forward(block, 8, block, 8);
        quant(block, 8, block, 8, qp, intra, &count);
        if (count != 0)
            *codedBits |= 1u << (i / 4);
    }
}

void ZelH264TransformQuantChromaWith(ZelH264TransformFunc forward, ZelH264QuantFunc quant, ZelInt16 *coefficients,
                                     ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag, ZelUint32 *crFlag)
{
    for (int component = 0; component < 2; component++)
        for (int b = 0; b < 4; b++)
        {
            ZelInt16 *block = coefficients + 64 * component + 16 * b;
            ZelUint32 count;
            forward(block, 4, block, 4);
            quant(block, 4, block, 4, qp, intra, &count);
            ZelUint32 ac = (count & 0x7Fu) - ((count & 0x80u) ? 1u : 0u);
            if (ac != 0)
                *(component == 0 ? cbFlag : crFlag) = 2;
        }
}

// Quadrant by quadrant with the plain 8x8 differences.
void ZelH264LumaDifferences_c(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                              ZelInt32 predictionPitch, ZelInt16 quadrants[256])
{
    for (int q = 0; q < 4; q++)
    {
        const ZelInt32 x = 8 * (q & 1), y = 8 * (q >> 1);
        ZelResidual8x8_c(source + y * sourcePitch + x, sourcePitch, prediction + y * predictionPitch + x,
                         predictionPitch, quadrants + 64 * q, 8);
    }
}

void ZelH264TransformQuantLuma_c(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits)
{
    ZelH264TransformQuantLumaWith(ZelH264Forward4x4_c, ZelH264Quant4x4_c, coefficients, qp, intra, codedBits);
}

void ZelH264TransformQuantChroma_c(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                   ZelUint32 *crFlag)
{
    ZelH264TransformQuantChromaWith(ZelH264Forward4x4_c, ZelH264Quant4x4_c, coefficients, qp, intra, cbFlag, crFlag);
}

void ZelH264DropWeakChromaDc_c(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag)
{
    int cleared = 0;
    for (int component = 0; component < 2; component++)
    {
        ZelInt16 *dc = dcLevels + 4 * component;
        if (abs(dc[0]) + abs(dc[1]) + abs(dc[2]) + abs(dc[3]) < 2)
        {
            dc[0] = dc[1] = dc[2] = dc[3] = 0;
            cleared++;
        }
    }
    if (cleared == 2)
        *chromaFlag = 0;
}

// ---------------------------------------------------------------------------

void ZelH264NonZero4x4Flags_c(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16])
{
    for (int b = 0; b < 16; b++)
    {
        const ZelInt16 *block = values + (b / 4) * 4 * pitch + (b % 4) * 4;
        ZelUint8 any = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                any |= block[y * pitch + x] != 0;
        flags[b] = any;
    }
}

void ZelH264UpsampleMotion_c(ZelH264Mv out[16], const ZelH264Mv in[4])
{
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
        {
            out[4 * i + k].x = (ZelInt16)(2 * in[i].x);
            out[4 * i + k].y = (ZelInt16)(2 * in[i].y);
        }
}
