// The fixed parts of the macroblock coding decisions: the thresholds that
// decide when intra coding is examined in P slices and when inter coding is
// ruled out, the Intra_4x4 mode prediction and the mode bytes the syntax
// writers read, and the chroma DC transform the encoder and decoder share.
#ifndef ZEL_H264_ENC_MB_DECISION_H
#define ZEL_H264_ENC_MB_DECISION_H

#include "ZelTypes.h"

// A cost above every real one: intra not examined, or inter ruled out.
#define ZEL_H264_COST_SENTINEL 4026531839u

// [intra skip mode 0..4][QP]: an inter macroblock whose cost exceeds this
// (or whose chroma SAD exceeds half of it) has intra examined too. Mode 0 is
// all 0 (always examined), mode 4 out of reach (never).
extern const ZelUint32 ZelH264IntraThreshold[5][52];
// [QP]: an inter cost above this rules inter out once intra is examined.
extern const ZelUint32 ZelH264InterLimit[52];
// [QP]: added to the Intra_4x4 cost outside the exact intra mode.
extern const ZelUint32 ZelH264Intra4x4Extra[52];

// Whether intra is examined for an inter macroblock (the background tests
// not all passed).
static inline ZelBool ZelH264EncIntraExamined(ZelUint32 intraSkipMode, ZelUint32 qp, ZelUint32 interCost,
                                              ZelUint32 chromaSad)
{
    ZelUint32 threshold = ZelH264IntraThreshold[intraSkipMode < 5 ? intraSkipMode : 4][qp < 52 ? qp : 51];
    return interCost > threshold || chromaSad > threshold / 2;
}

// The predicted Intra_4x4 mode (clause 8.3.1.1): DC (2) unless both
// neighbouring blocks are available; a neighbour in a macroblock of class 2
// or above (not Intra_4x4) counts as DC; else the smaller of the two modes.
ZelUint32 ZelH264EncPredIntra4x4Mode(ZelBool leftAvailable, ZelUint32 leftClass, ZelUint32 leftMode,
                                     ZelBool upperAvailable, ZelUint32 upperClass, ZelUint32 upperMode);

// The record's mode byte of a block: the mode in the low four bits, bit 7
// when it equals the predicted mode, bit 6 when it is larger (the writers
// then code rem_intra4x4_pred_mode = mode - 1).
static inline ZelUint8 ZelH264EncIntra4x4ModeByte(ZelUint32 mode, ZelUint32 predicted)
{
    return (ZelUint8)(mode | (mode == predicted ? 0x80u : 0u) | (mode > predicted ? 0x40u : 0u));
}

// The 2x2 Hadamard transform of chroma DC with the halving the encoder
// applies: f0 = (c0 + c1 + c2 + c3) >> 1 and so on (arithmetic shifts).
void ZelH264ChromaDcHadamard2x2(ZelInt32 c0, ZelInt32 c1, ZelInt32 c2, ZelInt32 c3, ZelInt32 f[4]);

#endif  // ZEL_H264_ENC_MB_DECISION_H
