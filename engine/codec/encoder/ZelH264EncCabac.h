// CABAC residual writing (H.264 clauses 7.3.5.3.3 and 9.3.2.3) and the
// ctxIdxInc rules of the macroblock layer that the encoder's CABAC writer
// shares with the slice parser's reading (clause 9.3.3.1.1).
#ifndef ZEL_H264_ENC_CABAC_H
#define ZEL_H264_ENC_CABAC_H

#include "ZelH264BitReader.h"
#include "ZelH264Cabac.h"
#include "ZelH264CabacEngine.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264MbRecord.h"
#include "ZelTypes.h"

// residual_block_cabac() of ctxBlockCat 0..5 (the 4:2:0 categories) for the
// maxNumCoeff coefficients in scan order: coded_block_flag with ctxIdxInc
// cbfInc (none when cbfInc is negative, as for an 8x8 block of 4:2:0, which
// must then hold a non-zero coefficient), the
// significance map, then the levels from the highest position down as
// coeff_abs_level_minus1 (TU prefix of 14 context-coded bins, UEG0 suffix in
// bypass) and coeff_sign_flag. contexts is the slice's store. The number of
// non-zero coefficients goes to *count (may be null). Returns the bits the
// block adds: the writer's growth plus the change in outstanding bits.
ZelUint32 ZelH264CabacWriteResidualBlock(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                         ZelH264CabacContext *contexts, ZelUint32 ctxBlockCat,
                                         const ZelInt16 *coefficients, ZelUint32 maxNumCoeff, ZelInt32 cbfInc,
                                         ZelUint8 *count);
// The same for the coefficients startIdx..endIdx only (the scan range of a
// scalable slice): the significance map runs from startIdx, levels outside
// the range are not looked at and count nothing.
ZelUint32 ZelH264CabacWriteResidualBlockRange(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                              ZelH264CabacContext *contexts, ZelUint32 ctxBlockCat,
                                              const ZelInt16 *coefficients, ZelUint32 maxNumCoeff,
                                              ZelUint32 startIdx, ZelUint32 endIdx, ZelInt32 cbfInc,
                                              ZelUint8 *count);

// ctxIdxInc of transform_size_8x8_flag: left and upper flags of available
// macroblocks (0..2).
static inline ZelUint32 ZelH264CabacCtxIncTransform8x8(ZelUint32 left, ZelUint32 upper)
{
    return (left ? 1u : 0u) + (upper ? 1u : 0u);
}

// The usual two-neighbour rule: left condition above 0 plus twice the upper
// condition at least 1.
static inline ZelUint32 ZelH264CabacCtxIncCondTerms(ZelUint32 left, ZelUint32 upper)
{
    return (left > 0 ? 1u : 0u) + (upper >= 1 ? 2u : 0u);
}

// mvd_l0 bin 0 (clause 9.3.3.1.1.7): 0 when the neighbours' absolute mvd
// components sum below 3, 2 above 32, else 1. One rule for both components.
static inline ZelUint32 ZelH264CabacCtxIncMvd(ZelUint32 absLeft, ZelUint32 absUpper)
{
    ZelUint32 sum = absLeft + absUpper;
    return sum < 3 ? 0u : sum > 32 ? 2u : 1u;
}
static inline ZelUint32 ZelH264CabacCtxIncMvdX(ZelUint32 absLeft, ZelUint32 absUpper)
{
    return ZelH264CabacCtxIncMvd(absLeft, absUpper);
}
static inline ZelUint32 ZelH264CabacCtxIncMvdY(ZelUint32 absLeft, ZelUint32 absUpper)
{
    return ZelH264CabacCtxIncMvd(absLeft, absUpper);
}

// Left byte plus twice the upper byte (flags already reduced to 0 or 1).
static inline ZelUint32 ZelH264CabacCtxIncLeftUp(ZelUint8 left, ZelUint8 upper)
{
    return (ZelUint32)left + 2u * (ZelUint32)upper;
}


// ---------------------------------------------------------------------------
// The CABAC macroblock layer of a base-layer slice (clause 7.3.5 with the
// binarisations of clause 9.3.2 and the context selection of 9.3.3.1).

// What later macroblocks' contexts read of a written one, kept per
// macroblock of the picture in raster order of its 4x4 blocks.
typedef struct ZelH264EncCabacMbState
{
    ZelInt32 sliceId;  // -1: not in the current slice
    ZelUint8 skip;
    ZelUint8 intra;
    ZelUint8 intraNxN;     // Intra_4x4 (mb_type bin 0 of I slices)
    ZelUint8 cbp;
    ZelUint8 intraChromaPredMode;
    ZelUint8 transform8x8;
    ZelUint8 dcCoded[3];   // luma (Intra_16x16), Cb, Cr
    ZelUint8 lumaCoded[16];
    ZelUint8 chromaCoded[2][4];
    ZelInt8 refIdx[16];    // -1 for intra and not yet written; 0 where taken from the layer below
    ZelUint8 baseMode;     // base_mode_flag as the decoder holds it
    ZelUint8 absMvd[16][2];  // clipped to 127
} ZelH264EncCabacMbState;

typedef struct ZelH264EncCabacSlice
{
    ZelH264BitReader *writer;
    ZelH264CabacEngine engine;
    ZelH264CabacEncContext contexts[ZEL_H264_CABAC_CONTEXT_COUNT];  // packed, as the held engine takes them
    ZelUint32 sliceType;  // ZEL_H264_SLICE_P or ZEL_H264_SLICE_I
    ZelUint32 numRefIdxL0ActiveMinus1;
    ZelBool transform8x8Mode;
    ZelInt32 chromaQpIndexOffset;
    ZelUint32 widthInMbs;
    ZelInt32 sliceId;
    ZelUint32 qpPred;
    ZelBool lastQpDeltaNonZero;
    ZelH264EncCabacMbState *mbs;  // one per macroblock of the picture
    // A slice of a layer with a layer below (EI or EP, kept with the
    // sliceType of I or P): macroblock_layer_in_scalable_extension() with
    // the slice header's flags and scan range, as ZelH264EncCavlcSlice has
    // them (any range: CABAC needs no extra tables for it). All zero in a
    // base-layer slice, whose scan range is then the whole.
    ZelBool scalable;
    ZelBool adaptiveBaseMode, defaultBaseMode;
    ZelBool adaptiveMotionPrediction, defaultMotionPrediction;
    ZelBool adaptiveResidualPrediction, defaultResidualPrediction;
    ZelUint32 scanIdxStart, scanIdxEnd;
} ZelH264EncCabacSlice;

// Starts the slice data at the writer's position (byte-aligned by the
// caller with cabac_alignment_one_bit): contexts for the slice type, QP and
// cabac_init_idc, the engine reset.
void ZelH264EncStartSliceCabac(ZelH264EncCabacSlice *slice, ZelUint32 sliceQp, ZelUint32 cabacInitIdc);

// Writes macroblock mbAddr (mb_skip_flag first in P slices) and completes
// its record as the CAVLC writer does (in a scalable slice base_mode_flag,
// motion_prediction_flag_l0 and residual_prediction_flag come from the
// record's fields as there, with their own contexts; a flag the slice
// header leaves out takes the value the decoder infers). A P8x8 macroblock whose references
// are all 0 (type 4) is written as P_8x8 with its four ref_idx_l0 of 0:
// CABAC has no binarisation for P_8x8ref0. end_of_slice_flag is not
// written. Returns the bits written (writer growth plus outstanding bits).
ZelUint32 ZelH264EncWriteMbCabac(ZelH264EncCabacSlice *slice, ZelH264MbRecord *records, ZelUint32 mbAddr,
                                 ZelUint32 availability, const ZelH264EncMbCoefficients *coefficients,
                                 ZelUint32 *textureBits);

#endif  // ZEL_H264_ENC_CABAC_H
