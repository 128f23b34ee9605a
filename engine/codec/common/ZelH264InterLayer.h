// Inter-layer prediction of scalable layers (Annex G of H.264, clause G.8.6):
// an enhancement layer inherits macroblock modes and motion from the
// records of the layer below it (its base), predicts intra macroblocks from
// the base's reconstruction and predicts residuals from the base's residual
// or, in quality layers, from the base's scaled levels.
//
// Two ratios are supported: the same size (quality layers) and exactly
// twice the width and height (dyadic spatial layers). Everything else is
// refused with ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY.
//
// The operations run on the thread that codes or decodes the enhancement
// slice and read base-layer records and samples that are complete. A base
// layer's 16-bit residual lives in a wide picture (ZelH264Picture.h):
// wideLuma[0] and wideChroma[0..1], one value per sample position. The
// working context's luma residual is four 8x8 quadrants one after another
// (pitch 8), then Cb and Cr 8x8 (pitch 8).
#ifndef ZEL_H264_INTER_LAYER_H
#define ZEL_H264_INTER_LAYER_H

#include "ZelH264CodecCommon.h"
#include "ZelH264Error.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

// Record inheritance modes.
#define ZEL_H264_INTER_LAYER_SAME_SIZE 0u
#define ZEL_H264_INTER_LAYER_DYADIC 1u

// The reference-layer sample positions of one enhancement layer (clause
// G.6.3), per direction.
typedef struct ZelH264InterLayerScale
{
    ZelInt32 lumaShiftX;
    ZelInt32 lumaShiftY;
    ZelInt32 scaleX;
    ZelInt32 scaleY;
    ZelInt32 lumaAddX;
    ZelInt32 lumaAddY;
    ZelInt32 chromaAddX;
    ZelInt32 chromaAddY;
    ZelInt32 lumaDeltaX;
    ZelInt32 lumaDeltaY;
    ZelInt32 chromaDeltaX;
    ZelInt32 chromaDeltaY;
} ZelH264InterLayerScale;
static_assert(sizeof(ZelH264InterLayerScale) == 48, "record layout");

// The parameters of clause G.6.3. Above level 30 the shift shrinks with the
// reference size so that the products stay within 32 bits; chroma phases
// are in quarter chroma samples (-1..1).
void ZelH264InterLayerScaleInit(ZelH264InterLayerScale *scale, ZelUint32 level, ZelUint32 scaledWidth,
                                ZelUint32 scaledHeight, ZelUint32 refWidth, ZelUint32 refHeight,
                                ZelInt32 refChromaPhaseX, ZelInt32 refChromaPhaseY, ZelInt32 chromaPhaseX,
                                ZelInt32 chromaPhaseY);
// The reference-layer position, in sixteenths of a sample, of sample x (y)
// of the enhancement layer whose scaled reference starts at offset.
ZelInt32 ZelH264RefLayerLumaX(const ZelH264InterLayerScale *scale, ZelInt32 x, ZelInt32 offsetX);
ZelInt32 ZelH264RefLayerLumaY(const ZelH264InterLayerScale *scale, ZelInt32 y, ZelInt32 offsetY);
ZelInt32 ZelH264RefLayerChromaX(const ZelH264InterLayerScale *scale, ZelInt32 x, ZelInt32 offsetX);
ZelInt32 ZelH264RefLayerChromaY(const ZelH264InterLayerScale *scale, ZelInt32 y, ZelInt32 offsetY);

// Record inheritance (clause G.8.6.1). An inherited intra macroblock gets
// type 10, an inherited inter one type 110; the residual flag says whether
// the base has a residual to predict from. refPicL0 is left to the caller:
// it names pictures of the layer's own buffer.
//
// Same size: out takes the base's partition, reference indices and vectors.
void ZelH264InheritMbSameSize(const ZelH264MbRecord *base, ZelH264MbRecord *out);
// Dyadic: out covers 8x8 quadrant (0..3, raster) of base, with the base's
// vectors doubled and its sub-partition of the quadrant scaled up.
void ZelH264InheritMbQuadrant(ZelH264MbRecord *out, const ZelH264MbRecord *base, ZelUint32 quadrant);
// Dyadic: the four records that cover base, out[q] covering quadrant q.
void ZelH264InheritMbDyadic(const ZelH264MbRecord *base, ZelH264MbRecord *const out[4]);
// Inherits the enhancement records firstMb..endMb - 1 that have a base
// macroblock: columns below widthInMbs - rightExcess and rows below
// heightInMbs - bottomExcess (a negative excess means no limit).
// ZEL_H264_OK, or ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY (nothing
// written) for a mode other than same size and dyadic.
ZelH264Result ZelH264InheritMbRange(ZelUint32 mode, ZelH264MbRecord *out, const ZelH264MbRecord *base,
                                    ZelUint32 firstMb, ZelUint32 endMb, ZelInt32 rightExcess,
                                    ZelInt32 bottomExcess, ZelUint32 widthInMbs, ZelUint32 heightInMbs,
                                    ZelUint32 baseWidthInMbs);
// The decoder's name for it: the macroblock correspondence between a layer
// and the layer it predicts from.
inline ZelH264Result ZelH264MapInterLayerMbs(ZelUint32 mode, ZelH264MbRecord *out, const ZelH264MbRecord *base,
                                             ZelUint32 firstMb, ZelUint32 endMb, ZelInt32 rightExcess,
                                             ZelInt32 bottomExcess, ZelUint32 widthInMbs, ZelUint32 heightInMbs,
                                             ZelUint32 baseWidthInMbs)
{
    return ZelH264InheritMbRange(mode, out, base, firstMb, endMb, rightExcess, bottomExcess, widthInMbs,
                                 heightInMbs, baseWidthInMbs);
}
// The base-driven form: for base macroblocks firstBaseMb..endBaseMb - 1 the
// records that cover them (the enhancement picture being twice as wide in
// dyadic mode). Results as ZelH264InheritMbRange.
ZelH264Result ZelH264InheritMbByBase(ZelUint32 mode, const ZelH264MbRecord *base, ZelH264MbRecord *out,
                                     ZelUint32 firstBaseMb, ZelUint32 endBaseMb, ZelUint32 baseWidthInMbs);

// Same size: the prediction of the context's current macroblock is the
// base's reconstruction of the co-located macroblock (at its record's
// offsets).
void ZelH264CopyIntraFromBase(const ZelH264Picture *basePicture, const ZelH264MbRecord *baseRecords,
                              ZelH264MbContext *context);

// Dyadic: the prediction of the context's current macroblock (an inherited
// intra one, whose base macroblock is intra) upsampled from its quadrant of
// the base macroblock (clause G.8.6.2). The quadrant and a margin of two
// luma and one chroma sample are copied to scratch; samples of neighbouring
// base macroblocks that may not be used (outside the picture, inter, or in
// another slice when sameSliceOnly is set) are rebuilt from the usable ones
// before the upsampling kernel runs.
void ZelH264PredictIntraFromBase(const ZelH264Picture *basePicture, const ZelH264MbRecord *baseRecords,
                                 ZelUint32 baseWidthInMbs, ZelUint32 baseHeightInMbs, ZelH264MbContext *context,
                                 ZelBool sameSliceOnly);
// Rebuilds, in a scratch copy around quadrant (quadrantX, quadrantY) of a
// base macroblock, the samples that the upsampling reads and that belong to
// neighbours not usable, as clause G.8.6.2 constructs samples that are not
// available: from the nearest usable sample across the macroblock edge, or
// smoothed with (a + 2b + c + 2) >> 2 along the diagonal when usable samples
// lie both across a vertical and a horizontal edge (a corner sample between
// them that is not usable counts as (a + b + 1) >> 1 of its two neighbours).
// mbSize is 16 (luma: scratch 16x16 from 2 samples before a first-half
// quadrant, 6 before a second-half one) or 8 (chroma: 8x8 from 1 or 3
// before); pitch is the scratch's. usable[1 + dy][1 + dx] says whether the
// neighbour dx, dy (-1..1) may be used; the centre is the base macroblock.
void ZelH264ConstructIntraBorder(ZelUint8 *scratch, ZelInt32 pitch, ZelInt32 mbSize, ZelUint32 quadrantX,
                                 ZelUint32 quadrantY, const ZelBool usable[3][3]);

// Dyadic residual prediction of the context's current macroblock from the
// base residual picture. False (nothing written) when the co-located base
// macroblock is intra, skipped, or has neither coded coefficients nor a
// residual of its own prediction.
ZelBool ZelH264PredictResidualFromBase(const ZelH264Picture *baseResidual, const ZelH264MbRecord *baseRecords,
                                       ZelUint32 baseWidthInMbs, ZelH264MbContext *context);
// The quadrant's luma 4x4 blocks and its Cb and Cr 4x4 blocks, each
// upsampled on its own (clause G.8.6.3) into the context's residual.
void ZelH264UpsampleBaseResidual(ZelH264MbContext *context, const ZelH264Picture *baseResidual,
                                 const ZelH264MbRecord *baseRecords, ZelUint32 baseWidthInMbs);
// Residual prediction from a base layer that may keep levels instead of
// residual samples (then keepBaseResidual is clear and base holds the
// levels at their coefficient positions: each 4x4 block's levels in raster
// order, a chroma block's DC level first). The co-located base macroblock
// (dyadic: the one under the context's macroblock at half its position)
// must be inter, not skipped, and have a residual, else false and nothing
// written. Its residual is rebuilt from its levels at its own QPs with the
// context's 4x4 inverse transform; when it predicted its own residual from
// baseOfBase (a dyadic step further down; null when there is none), that
// residual is rebuilt the same way, upsampled and added first. The result
// is upsampled into the context (dyadic) or copied (same size).
ZelBool ZelH264PredictResidualFromBaseLevels(const ZelH264Picture *base, const ZelH264MbRecord *baseRecords,
                                             ZelUint32 baseWidthInMbs, const ZelH264Picture *baseOfBase,
                                             const ZelH264MbRecord *baseOfBaseRecords,
                                             ZelUint32 baseOfBaseWidthInMbs, ZelH264MbContext *context,
                                             ZelBool dyadic, ZelBool keepBaseResidual);
// Same size: copies the co-located base residual into the context. False
// (nothing written) under the conditions of ZelH264PredictResidualFromBase.
ZelBool ZelH264CopyBaseResidualMb(const ZelH264Picture *baseResidual, const ZelH264MbRecord *baseRecords,
                                  ZelUint32 baseWidthInMbs, ZelH264MbContext *context);

// Transform-coefficient level prediction of quality layers: each level of
// the base scaled from the base QP to the layer's and added. Luma is a
// 16x16 block of levels (sixteen 4x4 blocks), chroma two 8x8 blocks whose
// 4x4 blocks' first levels (the DC) are left alone.
void ZelH264AddScaledBaseLevels(ZelInt16 *lumaOut, ZelInt16 *cbOut, ZelInt16 *crOut, ZelInt32 lumaPitch,
                                ZelInt32 chromaPitch, const ZelInt16 *baseLuma, const ZelInt16 *baseCb,
                                const ZelInt16 *baseCr, ZelInt32 baseLumaPitch, ZelInt32 baseChromaPitch,
                                ZelInt32 qpY, ZelInt32 qpC, ZelInt32 baseQpY, ZelInt32 baseQpC);
// The same for the DC levels: the first level of each base luma 4x4 block
// (z-scan) to the context's sixteen Intra16x16 DC levels, and the first
// levels of each chroma component's four 4x4 blocks to its four DC levels.
void ZelH264AddScaledBaseDcLevels(ZelH264MbContext *context, const ZelInt16 *baseLuma, const ZelInt16 *baseCb,
                                  const ZelInt16 *baseCr, ZelInt32 baseLumaPitch, ZelInt32 baseChromaPitch,
                                  ZelInt32 qpY, ZelInt32 qpC, ZelInt32 baseQpY, ZelInt32 baseQpC);
// Encoder, same size: subtracts the base layer's transform-domain values
// (the 16-bit planes of baseValues, co-located with the context's current
// macroblock) from the context's forward-transformed coefficients (luma as
// four 8x8 quadrants of pitch 8, then Cb's and Cr's four 4x4 blocks of 16),
// each scaled to the forward transform's norm: positions with both indices
// even by (v + 2) >> 2, one odd by (20v + 32) >> 6, both odd by
// (25v + 32) >> 6; the chroma DC positions by (v + 1) >> 1.
void ZelH264SubtractBaseCoefficients(const ZelH264Picture *baseValues, ZelH264MbContext *context);
// One level scaled from baseQp to qp: (f[k mod 6] * level << k div 6) >> 12
// with k = baseQp - qp + 54 and f = (8, 9, 10, 11, 13, 14).
ZelInt32 ZelH264ScaleBaseLevel(ZelInt32 level, ZelInt32 qp, ZelInt32 baseQp);

#endif  // ZEL_H264_INTER_LAYER_H
