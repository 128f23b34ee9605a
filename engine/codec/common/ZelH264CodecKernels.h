// ZelH264CodecKernels: the process-wide table of the 27 replaceable kernels
// through which the encoder and the decoder do their per-block pixel and
// coefficient work. Callers always go through the table.
//
// Every slot starts with its plain form, which defines the result; the
// codec-common module's start-up may replace slots by processor-specific
// forms that give the same results for the inputs the codec produces. The
// table is written only then, before any codec thread exists, and is
// read-only afterwards. Kernels keep no state and allocate nothing.
//
// Samples are 8-bit unsigned, coefficients and residuals 16-bit signed; a
// pitch counts elements of the block's type. Clip1 clamps to 0..255.
// The sums, copies, differences and reconstructions of blocks are the video
// kernel table's slots, not the codec's.
#ifndef ZEL_H264_CODEC_KERNELS_H
#define ZEL_H264_CODEC_KERNELS_H

#include <stddef.h>

#include "ZelTypes.h"

typedef struct ZelH264MbContext ZelH264MbContext;
typedef struct ZelH264MbRecord ZelH264MbRecord;

// A motion vector in quarter luma samples.
typedef struct ZelH264Mv
{
    ZelInt16 x;
    ZelInt16 y;
} ZelH264Mv;

// Explicit prediction weights of one reference list, by reference index.
typedef struct ZelH264PredWeightTable
{
    ZelUint16 lumaLog2Denom;
    ZelUint16 chromaLog2Denom;
    ZelUint8 lumaWeightFlag[16];
    ZelInt16 lumaWeight[16];
    ZelInt16 lumaOffset[16];
    ZelUint8 chromaWeightFlag[16];
    ZelInt16 chromaWeight[16][2];  // (Cb, Cr)
    ZelInt16 chromaOffset[16][2];  // (Cb, Cr)
} ZelH264PredWeightTable;
static_assert(offsetof(ZelH264PredWeightTable, lumaWeightFlag) == 4, "record layout");
static_assert(offsetof(ZelH264PredWeightTable, lumaWeight) == 20, "record layout");
static_assert(offsetof(ZelH264PredWeightTable, lumaOffset) == 52, "record layout");
static_assert(offsetof(ZelH264PredWeightTable, chromaWeightFlag) == 84, "record layout");
static_assert(offsetof(ZelH264PredWeightTable, chromaWeight) == 100, "record layout");
static_assert(offsetof(ZelH264PredWeightTable, chromaOffset) == 164, "record layout");
static_assert(sizeof(ZelH264PredWeightTable) == 228, "record layout");

// flags[4 * blockRow + blockColumn] non-zero when that 4x4 block of a 16x16
// block of values has a non-zero value.
typedef void (*ZelH264NonZero4x4FlagsFunc)(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16]);
// The horizontal, vertical and centre half-sample planes of an area whose
// margins (2 before, 3 after) lie inside the picture; planes share the
// source's pitch; scratch holds two rows of 16-bit vertical sums.
typedef void (*ZelH264HalfSamplePlanesFunc)(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical,
                                            ZelUint8 *centre, ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                            ZelInt16 *scratch);
// Explicit weighted prediction in place (one list).
typedef void (*ZelH264WeightLuma8x8Func)(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex,
                                         ZelUint8 *block, ZelInt32 pitch);
typedef void (*ZelH264WeightChroma4x4Func)(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex,
                                           ZelUint8 *cbBlock, ZelUint8 *crBlock, ZelInt32 pitch);
// out[4i + k] = 2 * in[i].
typedef void (*ZelH264UpsampleMotionFunc)(ZelH264Mv out[16], const ZelH264Mv in[4]);
// An n x n residual block to 2n x 2n (dyadic residual upsampling).
typedef void (*ZelH264UpsampleResidualFunc)(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out,
                                            ZelInt32 outPitch);
// Intra texture upsampling of one base-layer quadrant into the context's
// prediction buffers: luma 12x12 at pitch 16 whose (2, 2) is the quadrant's
// first sample, Cb and Cr 6x6 at pitch 8 whose (1, 1) is.
typedef void (*ZelH264UpsampleIntraMbFunc)(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                                           const ZelUint8 *cr);
// Forward and inverse transforms; in and out may be the same block.
typedef void (*ZelH264TransformFunc)(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
// Quantisation: *count = non-zero levels, plus 0x80 when the first is.
typedef void (*ZelH264QuantFunc)(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch,
                                 ZelInt32 qp, ZelInt32 intra, ZelUint32 *count);
typedef void (*ZelH264QuantLumaDcFunc)(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch,
                                       ZelInt32 qp, ZelUint32 *count);
typedef void (*ZelH264QuantChromaDcFunc)(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra,
                                         ZelUint32 *count);
// Both components' DC blocks (Cb's four, then Cr's) quantised in place as
// quantChromaDc quantises each; *coded gets bit i set for a non-zero level i.
typedef void (*ZelH264QuantChromaDcPairFunc)(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded);
// Flat-matrix scaling of a block's levels.
typedef void (*ZelH264DequantFunc)(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch,
                                   ZelInt32 qp);
// Boundary strengths of the three inner edges (four segments each) in one
// direction; the tables give, per segment, the 4x4 block on each side and
// the vector entries compared.
typedef void (*ZelH264InnerEdgeStrengthsFunc)(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                              const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable,
                                              ZelInt32 vertical, ZelInt32 residualRule, ZelUint8 strengths[12]);
// Edge filters of one macroblock (luma: four edges, tc0[16]; chroma: the two
// edges of one 8x8 block, tc0[8]).
typedef void (*ZelH264DeblockFunc)(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                   const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// Fractional-sample prediction; reference points at the integer position.
typedef void (*ZelH264InterpolateFunc)(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                       ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                       ZelInt32 height);
// A macroblock's luma residual (four 8x8 quadrants, pitch 8) transformed and
// quantised in place; bit (i div 4) of *codedBits for coded 4x4 block i.
typedef void (*ZelH264TransformQuantLumaFunc)(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra,
                                              ZelUint32 *codedBits);
// Cb's four 4x4 blocks (pitch 4), Cr's 64 values later, in place; a flag
// becomes 2 when its component has a coded AC level and is otherwise left.
typedef void (*ZelH264TransformQuantChromaFunc)(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra,
                                                ZelUint32 *cbFlag, ZelUint32 *crFlag);
// Clears a component's four DC levels (Cb then Cr) whose absolute sum is
// below 2; *chromaFlag = 0 when both were cleared.
typedef void (*ZelH264DropWeakChromaDcFunc)(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag);
// A macroblock's luma differences, source less prediction, as the four 8x8
// quadrants (pitch 8) the whole-macroblock transform takes.
typedef void (*ZelH264LumaDifferencesFunc)(const ZelUint8 *source, ZelInt32 sourcePitch,
                                           const ZelUint8 *prediction, ZelInt32 predictionPitch,
                                           ZelInt16 quadrants[256]);

typedef struct ZelH264CodecKernels
{
    ZelH264NonZero4x4FlagsFunc nonZero4x4Flags;                  // 0
    ZelH264HalfSamplePlanesFunc halfSamplePlanes;                // 1
    ZelH264WeightLuma8x8Func weightLuma8x8;                      // 2
    ZelH264WeightChroma4x4Func weightChroma4x4;                  // 3
    ZelH264UpsampleMotionFunc upsampleMotion;                    // 4
    ZelH264UpsampleResidualFunc upsampleResidual8;               // 5
    ZelH264UpsampleResidualFunc upsampleResidual16;              // 6
    ZelH264UpsampleIntraMbFunc upsampleIntraMb;                  // 7
    ZelH264TransformFunc forward4x4;                             // 8
    ZelH264QuantFunc quant4x4;                                   // 9
    ZelH264TransformFunc forward8x8;                             // 10
    ZelH264QuantFunc quant8x8;                                   // 11
    ZelH264QuantLumaDcFunc quantLumaDc;                          // 12
    ZelH264QuantChromaDcFunc quantChromaDc;                      // 13
    ZelH264DequantFunc dequant4x4;                               // 14
    ZelH264TransformFunc inverse8x8;                             // 15
    ZelH264DequantFunc dequant8x8;                               // 16
    ZelH264InnerEdgeStrengthsFunc innerEdgeStrengths;            // 17
    ZelH264DeblockFunc deblockLumaVertical;                      // 18
    ZelH264DeblockFunc deblockChromaVertical;                    // 19
    ZelH264DeblockFunc deblockLumaHorizontal;                    // 20
    ZelH264DeblockFunc deblockChromaHorizontal;                  // 21
    ZelH264InterpolateFunc interpolateLuma;                      // 22
    ZelH264InterpolateFunc interpolateChroma;                    // 23
    ZelH264TransformQuantLumaFunc transformQuantLuma;            // 24
    ZelH264TransformQuantChromaFunc transformQuantChroma;        // 25
    ZelH264DropWeakChromaDcFunc dropWeakChromaDc;                // 26
    ZelH264LumaDifferencesFunc lumaDifferences;                  // 27
    // The 4x4 inverse in its two orders (ZelH264EncKernels.h), which a
    // macroblock context takes as it is made or its layout is chosen.
    ZelH264TransformFunc inverse4x4RowFirst;                     // 28
    ZelH264TransformFunc inverse4x4ColumnFirst;                  // 29
    ZelH264QuantChromaDcPairFunc quantChromaDcPair;              // 30
} ZelH264CodecKernels;

#define ZEL_H264_CODEC_KERNEL_COUNT 31u
static_assert(sizeof(ZelH264CodecKernels) == ZEL_H264_CODEC_KERNEL_COUNT * sizeof(void (*)(void)),
              "one pointer per slot");

extern ZelH264CodecKernels g_ZelH264CodecKernels;

// Installs the forms this processor's features allow (ZelVideoCpuGetFeatures).
void ZelH264CodecKernelsInstall(void);

// For each 8x8 partition i of a macroblock's prediction, weighs its luma
// block and its two chroma 4x4 blocks by the flags of referenceIndices[i].
void ZelH264ApplyWeightedPrediction(const ZelH264PredWeightTable *weights, const ZelInt32 referenceIndices[4],
                                    ZelUint8 *luma, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                                    ZelInt32 chromaPitch);

// The median of three integers.
ZelInt32 ZelMedian3(ZelInt32 a, ZelInt32 b, ZelInt32 c);

#endif  // ZEL_H264_CODEC_KERNELS_H
