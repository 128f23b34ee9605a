// CAVLC residual writing (H.264 clauses 7.3.5.3.2 and 9.2) and the pieces of
// the CAVLC macroblock layer that stand alone: the coeff_token table class
// of a luma block from its neighbours, and coded_block_pattern as me(v)
// (clause 9.1.2). Everything writes through the RBSP bit writer, which
// never stores past its buffer.
#ifndef ZEL_H264_ENC_CAVLC_H
#define ZEL_H264_ENC_CAVLC_H

#include "ZelH264BitReader.h"
#include "ZelH264MbRecord.h"
#include "ZelH264Tables.h"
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

// The same in a slice whose scan range is restricted (scan_idx_end -
// scan_idx_start < 15, clause G.9.2.1) when restricted is set: the pair
// (TrailingOnes, TotalCoeff) of a luma or AC block is sent as the code of
// its rank among the pairs the block's span can hold (nC limited to 7), and
// total_zeros reads the table of TotalCoeff plus the coefficients the span
// lacks. Chroma DC and whole-scan blocks are written as usual. Spans of 5
// to 8 need the 4:2:2 chroma DC total_zeros table, which the codec does not
// carry: ZelH264EncRestrictedScanSupported rules such slices out.
ZelUint32 ZelH264EncWriteRestrictedBlockCavlc(ZelH264BitReader *writer, const ZelInt16 *coefficients,
                                              ZelUint32 maxNumCoeff, ZelUint32 startIdx, ZelUint32 endIdx,
                                              ZelUint32 ncClass, ZelUint8 *totalCoeff, ZelBool interleave,
                                              ZelUint32 part, ZelBool restricted);

// Whether every block of a slice with this scan range can be written (an
// empty range, start above end, writes no residual at all).
ZelBool ZelH264EncRestrictedScanSupported(ZelUint32 scanIdxStart, ZelUint32 scanIdxEnd);

// The coeff_token pair whose code stands for (*trailingOnes, *totalCoeff)
// in a block of maxCoeff coefficients of a restricted scan, for table class
// ncClass (0..2); both are replaced.
void ZelH264EncRestrictedCoeffToken(ZelUint32 ncClass, ZelUint32 maxCoeff, ZelUint32 *trailingOnes,
                                    ZelUint32 *totalCoeff);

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

// The record's chroma QP (Cb's, from chroma_qp_index_offset) for its qpY.
// Inline: every macroblock's writer and coder sets it.
static inline void ZelH264EncSetChromaQp(ZelH264MbRecord *record, ZelInt32 chromaQpIndexOffset)
{
    ZelInt32 qpi = (ZelInt32)record->qpY + chromaQpIndexOffset;
    qpi = qpi < 0 ? 0 : qpi > 51 ? 51 : qpi;
    record->qpC = g_ZelH264ChromaQp[qpi][1];
}

// mb_qp_delta of a macroblock at qp after the running qpPred: the
// difference wrapped into -26..25 (clause 7.4.5), as the decoder adds it
// back modulo 52.
ZelInt32 ZelH264EncQpDelta(ZelUint32 qp, ZelUint32 qpPred);


// ---------------------------------------------------------------------------
// The CAVLC macroblock layer of a base-layer slice (clause 7.3.5).

// A macroblock's quantised levels in scan order, as the residual coder
// leaves them. luma[b] is the 4x4 block b (z-scan); for Intra_16x16 it holds
// the 15 AC levels from index 0 and lumaDc the DC levels. With the 8x8
// transform luma8x8[q] holds quadrant q's 64 levels.
typedef struct ZelH264EncMbCoefficients
{
    ZelInt16 lumaDc[16];
    ZelInt16 luma[16][16];
    ZelInt16 luma8x8[4][64];
    ZelInt16 chromaDc[2][4];
    ZelInt16 chromaAc[2][4][15];
} ZelH264EncMbCoefficients;

// What the CAVLC writer keeps across the macroblocks of one slice.
typedef struct ZelH264EncCavlcSlice
{
    ZelH264BitReader *writer;
    ZelUint32 sliceType;  // ZEL_H264_SLICE_P or ZEL_H264_SLICE_I
    ZelUint32 numRefIdxL0ActiveMinus1;
    ZelBool transform8x8Mode;  // the PPS's transform_8x8_mode_flag
    ZelInt32 chromaQpIndexOffset;
    ZelUint32 widthInMbs;
    ZelUint32 qpPred;   // QP_Y,PRED: the slice QP, then each coded QP
    ZelUint32 skipRun;  // P_Skip macroblocks not yet written
    // Per macroblock of the picture, the coded chroma AC coefficients of
    // Cb's and then Cr's four blocks (raster): the neighbours' nC.
    ZelUint8 (*chromaNonZero)[8];
    // A slice of a layer with a layer below (EI or EP, written with the
    // sliceType of I or P): macroblock_layer_in_scalable_extension()
    // (clause G.7.3.6) with the slice header's flags. Every macroblock is
    // taken to lie in the crop window (the layers cover whole pictures).
    // All zero in a base-layer slice, whose scan range is then the whole.
    ZelBool scalable;
    ZelBool adaptiveBaseMode, defaultBaseMode;
    ZelBool adaptiveMotionPrediction, defaultMotionPrediction;
    ZelBool adaptiveResidualPrediction, defaultResidualPrediction;
    ZelUint32 scanIdxStart, scanIdxEnd;  // ZelH264EncRestrictedScanSupported
} ZelH264EncCavlcSlice;

// Writes macroblock mbAddr of records (or counts it into the skip run) and
// completes its record: the nonZero counts, the QP the decoder will hold
// (the running QP where no mb_qp_delta is written), the chroma QP, and the
// transform flag as written. In a scalable slice base_mode_flag is the
// record's cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] (then the record's
// type is only the base macroblock's kind and no prediction is written),
// motion_prediction_flag_l0 is motionPredictionFlag[mbPartIdx] (8x8 block
// index for P8x8) and residual_prediction_flag residualPrediction; where
// the slice header leaves a flag out, the record takes the value the
// decoder infers. availability is the macroblock's neighbour
// mask. Before the first bits of the macroblock (and before its
// mb_skip_run) the writer is copied to *rollback when not null, so the slice
// loop can take the macroblock back. Returns the bits written (1 for a
// P_Skip macroblock, which writes nothing yet); the residual blocks' bits
// go to *textureBits (may be null).
ZelUint32 ZelH264EncWriteMbCavlc(ZelH264EncCavlcSlice *slice, ZelH264MbRecord *records, ZelUint32 mbAddr,
                                 ZelUint32 availability, const ZelH264EncMbCoefficients *coefficients,
                                 ZelUint32 *textureBits, ZelH264BitReader *rollback);

// Ends the slice data: the pending mb_skip_run, then rbsp_slice_trailing
// bits. Returns the bits written.
ZelUint32 ZelH264EncFinishSliceCavlc(ZelH264EncCavlcSlice *slice);

#endif  // ZEL_H264_ENC_CAVLC_H
