// The base-layer macroblock coder: for one macroblock of a slice it chooses
// the QP, decides between intra and inter coding (and P_Skip), picks the
// intra modes and the transform size, runs residual coding and
// reconstruction, and leaves in the macroblock record and in the coder's
// coefficient block everything the CAVLC and CABAC macroblock writers need.
//
// A coder belongs to the thread that codes one slice; the layer's pictures
// and tables are read-only apart from this slice's macroblocks.
#ifndef ZEL_H264_ENC_MB_CODER_H
#define ZEL_H264_ENC_MB_CODER_H

#include "ZelH264CodecCommon.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncLayer.h"
#include "ZelH264EncResidual.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264RateControlModel.h"
#include "ZelTypes.h"

// Intra coding modes of a layer: exact decisions on the reconstruction,
// fast decisions on the source with a flatness analysis, Intra_16x16 only.
#define ZEL_H264_INTRA_EXACT 0u
#define ZEL_H264_INTRA_FAST 1u
#define ZEL_H264_INTRA_16X16_ONLY 2u

typedef struct ZelH264EncMbCoder
{
    // Settings of the slice.
    ZelH264EncLayer *layer;
    ZelH264MeContext *me;
    ZelH264MbContext *work;
    ZelH264RcState *rc;       // null: every macroblock at fixedQp
    // The range's own count of rc's refresh steps, handed in to rc once the
    // range is coded; null: counted in rc's shared slots.
    ZelUint32 *refreshSteps;
    ZelUint32 fixedQp;
    ZelUint32 sliceType;  // ZEL_H264_SLICE_I or ZEL_H264_SLICE_P
    ZelInt32 chromaQpIndexOffset;
    ZelBool constrainedIntraPred;
    ZelUint32 intraSkipMode;     // 0..4
    ZelUint32 intraCodingMode;   // ZEL_H264_INTRA_*
    ZelUint32 transform8x8Mode;  // 0 4x4, 1 8x8, 2 8x8 unless high-frequency levels, 3 by RD cost
    ZelBool eliminate;           // coefficient elimination of inter macroblocks
    ZelBool reconstruct;
    ZelUint32 temporalSlot;      // background macroblocks code no residual outside slot 0

    // Running totals of the slice.
    ZelUint64 qpSum;

    // The last coded macroblock: its levels in scan order for the writers,
    // the luma-coded flags and chroma pattern, and its final cost.
    ZelH264EncMbCoefficients coefficients;
    // The blocks of coefficients that may hold a level (ZEL_H264_ENC_DIRTY_
    // bits); every other block is all zeros. Most blocks of a P picture
    // have no level, so clearing and gathering store only into blocks that
    // were written before.
    ZelUint32 coefficientsDirty;
    ZelUint32 codedLuma;
    ZelUint32 codedChroma;
    ZelUint32 interCost;
    ZelUint32 intraCost;
    ZelBool intraExamined;
    // A quality refinement's non-zero flags of its luma levels summed with
    // the layer below's (block order, per quadrant with the 8x8 transform
    // under a block-flag mode above 2).
    ZelUint8 blockFlags[16];

    // Working buffers.
    ZelH264EncMbResidual residual;
    ZelInt16 lumaLevels[256];
    ZelInt16 cbLevels[64];
    ZelInt16 crLevels[64];
    ZelInt16 lumaResidual[256];
    ZelInt16 cbResidual[64];
    ZelInt16 crResidual[64];
    ZelUint8 scratchLuma[256];
    ZelUint8 scratchCb[64];
    ZelUint8 scratchCr[64];
    // The 8x8 trial of the transform-size choice: its quantised levels and
    // its reconstruction.
    ZelInt16 trialLevels[256];
    ZelInt16 trialLumaLevels[256];
    ZelInt16 trialLumaResidual[256];
    ZelUint8 trialLuma[256];
    ZelUint8 intraModes[16];     // decided Intra_4x4 modes
    ZelUint8 intraPredicted[16]; // their predicted modes
    ZelUint32 intra16x16Mode;
    ZelUint32 intraClass;        // ZEL_H264_MB_INTRA4X4 or _INTRA16X16 as decided
    ZelUint32 allowed16x16;      // bit m allows Intra_16x16 mode m
    ZelUint32 discountUnits;
} ZelH264EncMbCoder;

// Zeroes the coder's state and selects the inverse transform the decoder
// uses; the caller then fills the settings.
void ZelH264EncMbCoderInit(ZelH264EncMbCoder *coder);

// Clears the left, above, above-right and above-left bits of neighbours
// that are not intra when constrained intra prediction is on.
ZelUint32 ZelH264EncConstrainAvailability(const ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability);

// Luma intra decision of the current macroblock (Intra_4x4 against
// Intra_16x16); returns its cost. With exact decisions the Intra_4x4 blocks
// are coded as they are decided.
ZelUint32 ZelH264EncIntraLumaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability,
                                      ZelUint32 qp, ZelUint32 lambda, ZelUint32 intraCodingMode);
// Chroma mode decision with its cost; the mode goes to the record.
ZelUint32 ZelH264EncIntraChromaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability,
                                        ZelUint32 lambda);
// One Intra_4x4 block: the cheapest allowed mode of SAD + 4 lambda unless
// it is the predicted one. prediction gets the winner's samples (pitch 4).
ZelUint32 ZelH264EncIntra4x4BlockDecision(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *neighbours,
                                          ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 allowed,
                                          ZelUint32 predicted, ZelUint32 lambda, ZelUint32 *mode,
                                          ZelUint8 prediction[16]);
// Intra_16x16: the cheapest allowed mode by SAD; prediction (pitch 16) gets
// its samples.
ZelUint32 ZelH264EncIntra16x16Decision(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *neighbours,
                                       ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 allowed,
                                       ZelUint32 *mode, ZelUint8 prediction[256]);
// Chroma: SAD of both components plus lambda times the ue(v) length of the
// mode; predictions (pitch 8) get the winner's samples.
ZelUint32 ZelH264EncIntraChromaModeDecision(const ZelUint8 *sourceCb, const ZelUint8 *sourceCr, ZelInt32 sourcePitch,
                                            const ZelUint8 *neighboursCb, const ZelUint8 *neighboursCr,
                                            ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 lambda,
                                            ZelUint32 *mode, ZelUint8 predictionCb[64], ZelUint8 predictionCr[64]);
// Codes the decided intra macroblock: chroma, then Intra_4x4 blocks (unless
// exact decisions coded them already) or Intra_16x16 luma.
void ZelH264EncCodeIntraMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 qp,
                           ZelUint32 intraCodingMode);

// Codes macroblock mbAddr of a base layer (a layer without a lower layer):
// refresh forces intra coding in a P slice. The record and
// coder->coefficients are ready for the writers afterwards. Returns 0.
ZelUint32 ZelH264EncCodeBaseMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelBool refresh);

// Codes macroblock mbAddr of a layer with a layer below, whose records hold
// the modes and motion derived from that layer (an intra one as
// ZEL_H264_MB_INTRA_BASE): such a macroblock is predicted from the layer
// below's reconstruction (upsampled for a layer of twice the size); an
// inter one refines the derived motion, predicts its residual from the
// layer below's where that helps (layers of twice the size) and is written
// in base mode while its motion is unchanged; in a layer of the same size
// with a quality id above 0 it refines the levels of an inter macroblock
// below that is not skipped (residual prediction set, the layer below's
// transform size); refresh codes it intra on its own. Returns 0.
ZelUint32 ZelH264EncCodeEnhMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelBool refresh);

// Macroblock mbAddr of a skipped slice of a layer with a layer below (its
// record inherited from that layer): reconstructed as a decoder infers it,
// in base mode at the slice QP (coder->fixedQp) with no levels: the lower
// layer's intra texture, or the inherited motion's prediction plus the
// lower layer's residual. coder->lumaResidual and the chroma residuals get
// that residual (for a layer above). Returns 0.
ZelUint32 ZelH264EncInferredMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr);

// The bits of ZelH264EncMbCoder::coefficientsDirty: luma[b] (bit b),
// luma8x8[q], chromaAc[c][b], lumaDc, chromaDc.
#define ZEL_H264_ENC_DIRTY_LUMA(b) (1u << (b))
#define ZEL_H264_ENC_DIRTY_LUMA8X8(q) (1u << (16 + (q)))
#define ZEL_H264_ENC_DIRTY_CHROMA_AC(c, b) (1u << (20 + 4 * (c) + (b)))
#define ZEL_H264_ENC_DIRTY_LUMA_DC (1u << 28)
#define ZEL_H264_ENC_DIRTY_CHROMA_DC (1u << 29)

// Zeroes coder->coefficients for the next macroblock.
void ZelH264EncClearCoefficients(ZelH264EncMbCoder *coder);

// Gathers coder->residual's levels into coder->coefficients in the writers'
// scan order (as ZelH264EncGatherCoefficients), storing zeros only into
// blocks that may hold levels from before. Only what the pattern of
// coder->codedLuma and coder->codedChroma codes is gathered (the luma
// blocks of its quadrants, the chroma AC blocks of a chroma pattern of 2,
// the DC blocks); every other block is left zero.
void ZelH264EncGatherLevels(ZelH264EncMbCoder *coder, ZelBool intra16x16, ZelBool transform8x8);

// The levels of coder->residual in the writers' scan order.
void ZelH264EncGatherCoefficients(const ZelH264EncMbResidual *mb, ZelBool intra16x16, ZelBool transform8x8,
                                  ZelH264EncMbCoefficients *out);

#endif  // ZEL_H264_ENC_MB_CODER_H
