// Quality refinement: a layer of the same size as the layer below codes an
// inter macroblock as levels that refine the layer below's levels of the
// co-located macroblock in the transform domain. The decoder adds the two
// sets of scaled levels and inverse-transforms the sum, so the refinement
// keeps the layer below's transform size; its levels code what the layer
// below's residual left of source minus prediction.
//
// The layer below keeps, per macroblock, what the refinement reads: the
// residual it was reconstructed with and its scaled levels.
#ifndef ZEL_H264_ENC_QUALITY_REFINEMENT_H
#define ZEL_H264_ENC_QUALITY_REFINEMENT_H

#include "ZelH264EncLayer.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264EncResidual.h"
#include "ZelH264MbRecord.h"
#include "ZelTypes.h"

// What a layer with a layer above keeps of macroblock mb just coded (and
// reconstructed) by coder: for an inter macroblock that is not skipped, the
// residual it was reconstructed with (its predicted residual included) in
// layer->residual; when the layer keeps levels for a layer of its size
// above, the macroblock's scaled levels in layer->levels (luma 16x16,
// chroma 8x8, each chroma block's first value its DC before the inverse
// 2x2 transform), zero where it coded none.
void ZelH264EncKeepForUpperLayer(ZelH264EncLayer *layer, const ZelH264EncMbCoder *coder, const ZelH264MbRecord *mb);

// Whether a macroblock of a same-size layer above refines the layer
// below's levels of the co-located macroblock lowerMb: the layer below
// keeps levels and lowerMb is inter and not skipped.
ZelBool ZelH264EncRefinesLowerLevels(const ZelH264EncLayer *lower, const ZelH264MbRecord *lowerMb);

// The layer below's levels of macroblock (mbX, mbY), as the reconstruction
// adds them.
ZelH264EncRefLevels ZelH264EncLowerLevelsAt(const ZelH264EncLayer *lower, ZelUint32 mbX, ZelUint32 mbY);

// The residual the layer below predicted from its own layer below, which a
// refinement adds after its inverse transform (luma pitch 16, chroma
// pitch 8).
typedef struct ZelH264EncPredictedResidual
{
    ZelInt16 luma[256];
    ZelInt16 cb[64];
    ZelInt16 cr[64];
} ZelH264EncPredictedResidual;

// Codes an inter macroblock as a refinement against the prediction in mb.
// mb's base-residual buffers hold the layer below's residual of the
// macroblock (zero when it has none): the levels code source - prediction -
// that residual with the given transform size (the layer below's), with
// coefficient elimination when asked. With reconstruct: the levels scaled
// plus reference's, inverse-transformed, plus predicted when not null, then
// the picture; blockFlags gets the non-zero flags of the summed luma levels
// (block order; per quadrant with the 8x8 transform under a block-flag
// mode above 2).
void ZelH264EncRefineInterMb(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                             ZelInt32 chromaPitch, const ZelH264EncRefLevels *reference,
                             const ZelH264EncPredictedResidual *predicted, const ZelH264EncMbOutputs *out,
                             ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool transform8x8,
                             ZelBool eliminate, ZelBool reconstruct, ZelUint8 blockFlags[16]);

#endif  // ZEL_H264_ENC_QUALITY_REFINEMENT_H
