// The encoder's field setters: each stores into the encoder's copy of its
// configuration under the encoder's lock and makes the settings dump due
// (unless stated), returning 0, or the configuration record's own refusal
// (1) for a value out of range. 5 for a null encoder. Values are read where
// the encoder reads the configuration (the temporal-layer settings at the
// next slice).
#ifndef ZEL_H264_ENCODER_SETTERS_H
#define ZEL_H264_ENCODER_SETTERS_H

#include "ZelH264EncCfg.h"
#include "ZelH264Encoder.h"
#include "ZelTypes.h"

ZelUint32 ZelH264EncoderSetMultipleRefFrames(ZelH264Encoder *encoder, ZelBool on);
ZelUint32 ZelH264EncoderSetPreproc(ZelH264Encoder *encoder, const ZelH264EncPreprocCfg *preproc);
ZelUint32 ZelH264EncoderSetBkgDetection(ZelH264Encoder *encoder, ZelUint8 value);
// The preprocessing block's level thresholds and blend thresholds, and its
// background parameter with the three change limits (read by the next
// picture's preprocessing).
ZelUint32 ZelH264EncoderSetPreprocWords(ZelH264Encoder *encoder, ZelUint16 lumaLevelThreshold,
                                        ZelUint16 chromaLevelThreshold, ZelUint8 lumaBlendSteady,
                                        ZelUint8 chromaBlendSteady, ZelUint8 lumaBlendChanged,
                                        ZelUint8 chromaBlendChanged);
ZelUint32 ZelH264EncoderSetPreprocParams(ZelH264Encoder *encoder, ZelUint32 bkgParam, ZelUint8 lumaChangeLimit,
                                         ZelUint8 chromaChangeLimit1, ZelUint8 chromaChangeLimit2);
ZelUint32 ZelH264EncoderSetBgRefresh(ZelH264Encoder *encoder, const ZelH264EncAuxCfg *bgRefresh);
// These two make the dump due only when the value changes.
ZelUint32 ZelH264EncoderSetBgRefreshQpStep(ZelH264Encoder *encoder, ZelUint32 qpStep);
ZelUint32 ZelH264EncoderSetBgRefreshMinQp(ZelH264Encoder *encoder, ZelUint32 minQp);
// Stored without making the dump due.
ZelUint32 ZelH264EncoderSetComputeAdaptation(ZelH264Encoder *encoder, ZelUint32 value);
// The preprocessing record; a zero record for a null encoder.
ZelH264EncPreprocCfg ZelH264EncoderGetPreproc(ZelH264Encoder *encoder);

// Temporal layer t (0..3) of spatial layer s: 6 for a spatial layer the
// encoder does not code (s above 2 or not below the layer count), 8 for t
// above 3.
ZelUint32 ZelH264EncoderSetTemporalDeltaQp(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetIntraSkipMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetIntraMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeMethod(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeAccuracy(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeRange(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 x, ZelUint32 y);
ZelUint32 ZelH264EncoderSetMeEarlyExit(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeOptA(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeOptB(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeOptC(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMeNonSquareMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);
ZelUint32 ZelH264EncoderSetMe4x4(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value);

// Graceful degradation's QP thresholds of temporal slot i (0..3) in the
// configuration copy; nothing for a null encoder or i above 3; always 0,
// without making the dump due.
ZelUint32 ZelH264EncoderSetGdMiddleQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp);
ZelUint32 ZelH264EncoderSetGdHighQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp);
ZelUint32 ZelH264EncoderSetGdLowQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp);
// The largest temporal level graceful degradation may reach: 1 for a level
// above 3 or a null encoder.
ZelUint32 ZelH264EncoderSetGdLowestTemporalLevel(ZelH264Encoder *encoder, ZelUint32 level);
// The largest share of the slot-0 pictures under adaptive temporal bit
// allocation in the rate control of layer index layer (percent, at most 80):
// 5 for a null encoder, 9 for a layer above 5 or not coded, 1 above 80 (the
// share unchanged). The settings dump is not made due; a rebuild of the
// layers starts their rate control afresh.
ZelUint32 ZelH264EncoderSetAtbaMaxRatio(ZelH264Encoder *encoder, ZelUint32 layer, ZelUint32 percent);

#endif  // ZEL_H264_ENCODER_SETTERS_H
