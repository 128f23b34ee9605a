// CAVLC residual writing (H.264 clauses 7.3.5.3.2 and 9.2) and the pieces of
// the CAVLC macroblock layer that stand alone: the coeff_token table class
// of a luma block from its neighbours, and coded_block_pattern as me(v)
// (clause 9.1.2). Everything writes through the RBSP bit writer, which
// never stores past its buffer.
#ifndef ZEL_H264_ENC_CAVLC_H
#define ZEL_H264_ENC_CAVLC_H

#include "ZelH264BitReader.h"
#include "ZelH264MbRecord.h"
#include "ZelTypes.h"

// coeff_token table classes: 0..3 by nC (0..1, 2..3, 4..7, 8 or more) and
// the chroma DC table of 4:2:0.
#define ZEL_H264_CAVLC_CLASS_CHROMA_DC 4u

// One coeff_token (clause 9.2.1) of a table class: its length and code.
ZelUint32 ZelH264EncWriteCoeffTokenEntry(ZelH264BitReader *writer, ZelUint32 ncClass, ZelUint32 trailingOnes,
                                         ZelUint32 totalCoeff);

// residual_block_cavlc() for the coefficients startIdx..endIdx of a block
// of maxNumCoeff (16, 15 or 4) in scan order. With interleave set the block
// is part `part` (0..3) of an 8x8 block's 64 scan-order coefficients, its
// k-th coefficient being coefficients[4k + part] (clause 7.3.5.3.2); else
// coefficients[k]. ncClass is the coeff_token table class. The number of
// non-zero coefficients goes to *totalCoeff (may be null). Returns the bits
// written.
ZelUint32 ZelH264EncWriteResidualBlockCavlc(ZelH264BitReader *writer, const ZelInt16 *coefficients,
                                            ZelUint32 maxNumCoeff, ZelUint32 startIdx, ZelUint32 endIdx,
                                            ZelUint32 ncClass, ZelUint8 *totalCoeff, ZelBool interleave,
                                            ZelUint32 part);

// The coeff_token table class (0..3) of the luma 4x4 block `block` (z-scan)
// of current (clause 9.2.1): nA and nB are the coded coefficients of the
// blocks to the left and above, from the current record or from left or
// upper when the block lies on the macroblock's edge and availability has
// ZEL_H264_NEIGHBOUR_A or _B; a neighbour of type I_PCM counts 16.
ZelUint32 ZelH264CavlcPredictNc(ZelUint32 availability, const ZelH264MbRecord *left, const ZelH264MbRecord *upper,
                                const ZelH264MbRecord *current, ZelUint32 block);

// codeNum of coded_block_pattern (luma + 16 x chroma) for an Intra_4x4 or
// Intra_8x8 macroblock (intra set) or an inter one; 0xFF for a pattern out
// of range.
ZelUint32 ZelH264EncCodedBlockPatternCode(ZelUint32 codedBlockPattern, ZelBool intra);

// mb_qp_delta of a macroblock at qp after the running qpPred: the
// difference wrapped into -26..25 (clause 7.4.5), as the decoder adds it
// back modulo 52.
ZelInt32 ZelH264EncQpDelta(ZelUint32 qp, ZelUint32 qpPred);

#endif  // ZEL_H264_ENC_CAVLC_H
