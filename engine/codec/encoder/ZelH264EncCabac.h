// CABAC residual writing (H.264 clauses 7.3.5.3.3 and 9.3.2.3) and the
// ctxIdxInc rules of the macroblock layer that the encoder's CABAC writer
// shares with the slice parser's reading (clause 9.3.3.1.1).
#ifndef ZEL_H264_ENC_CABAC_H
#define ZEL_H264_ENC_CABAC_H

#include "ZelH264BitReader.h"
#include "ZelH264Cabac.h"
#include "ZelH264CabacEngine.h"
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

#endif  // ZEL_H264_ENC_CABAC_H
