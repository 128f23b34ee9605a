// Encoder configuration records: the plain value records through which the
// SVC encoder is set up, one ZelH264EncCfg for the stream and one
// ZelH264EncSLyrCfg per spatial layer, with the quality-layer, temporal-layer,
// rate-control, motion-estimation, preprocessing, background-refresh and
// graceful-degradation records they embed.
//
// Records own nothing; copying is a field-wise copy. Fields are in the order
// and widths the encoder and its kernels expect, little-endian; the
// preprocessing block is packed because the background kernels read it as
// bytes. Setters return 0, 1 (value out of range) or 2 (null record) unless
// stated; getters return the field. One thread at a time per record.
#ifndef ZEL_H264_ENC_CFG_H
#define ZEL_H264_ENC_CFG_H

#include <stddef.h>

#include "ZelFilterKernels.h"
#include "ZelTypes.h"

#define ZEL_H264_CFG_OK 0u
#define ZEL_H264_CFG_OUT_OF_RANGE 1u
#define ZEL_H264_CFG_NULL 2u

#define ZEL_H264_MAX_THREADS 32u
#define ZEL_H264_MAX_QP 51u

// Rate control of one quality layer.
typedef struct ZelH264EncRcCfg
{
    ZelUint32 rcMethod;  // 0 fixed QP, 1 normal, 2 assisted by hierarchical motion estimation
    ZelUint32 initialQp;
    ZelUint32 minQp;
    ZelUint32 maxQp;
    ZelUint8 bitrateLimitOn;
    ZelUint8 atbaOn;  // adaptive temporal bit allocation
    ZelUint32 tbaRatio0;
    ZelUint32 tbaRatio1;
    ZelUint32 tbaRatio2;
    ZelUint32 tbaRatio3;
    ZelUint32 tbaRatio4;
    ZelUint32 rateRatio;  // percent of the layer before; 0 = the default
    ZelUint32 qpBound;    // upper bound of the three QPs
    ZelUint32 bitrateLimit;  // kbps, 0 = none
} ZelH264EncRcCfg;

// Subjective improvement 1 of one quality layer.
typedef struct ZelH264EncRcExtCfg
{
    ZelUint32 deltaQp;  // 0 = off
    ZelUint32 boundaryThreshold;
    ZelUint8 enabled;
} ZelH264EncRcExtCfg;

typedef struct ZelH264EncQLyrCfg
{
    ZelUint32 entropyMode;  // 0 CAVLC, 1 CABAC
    ZelH264EncRcCfg rc;
    ZelH264EncRcExtCfg rcExt;
    ZelUint8 deblockOffsetOn;
} ZelH264EncQLyrCfg;

typedef struct ZelH264EncHmeCfg
{
    ZelUint32 sparseLevelX;
    ZelUint32 sparseLevelY;
    ZelUint32 bottomRangeX;
    ZelUint32 bottomRangeY;
    ZelUint32 numLayers;
} ZelH264EncHmeCfg;

typedef struct ZelH264EncMeCfg
{
    ZelUint32 method;    // 0 full, 1 diamond, 2 hierarchical
    ZelUint32 accuracy;  // 0 integer, 1 half, 2 quarter sample
    ZelUint32 rangeX;
    ZelUint32 rangeY;
    ZelUint8 earlyExit;
    ZelUint32 nonSquareMode;
    ZelUint8 optA;  // early P_Skip test
    ZelUint8 optB;  // search on after a background decision
    ZelUint8 optC;  // coefficient elimination in inter macroblocks
    ZelH264EncHmeCfg hme;
    ZelUint8 optD;  // neighbour refinement of enhancement-layer macroblocks
    ZelUint8 me4x4;
} ZelH264EncMeCfg;

typedef struct ZelH264EncTLyrCfg
{
    ZelUint32 deltaQp;
    ZelUint32 intraSkipMode;  // 0..4
    ZelUint32 intraMode;
    ZelH264EncMeCfg me;
} ZelH264EncTLyrCfg;

typedef struct ZelH264EncSLyrCfg
{
    ZelUint32 spatialRatio;  // 1 = dyadic, the only value accepted
    ZelUint8 numQLyr;        // 1 or 2
    ZelUint32 temporalMode;  // 0..4
    ZelUint32 transform8x8;
    ZelH264EncQLyrCfg qLyr[2];
    ZelH264EncTLyrCfg tLyr[4];
    ZelUint32 width;  // computed by the encoder; not copied by assign
    ZelUint32 height;
    ZelUint32 profileFlag;
} ZelH264EncSLyrCfg;

// Preprocessing and background detection. Its first 26 bytes are the
// temporal noise parameters the video module's background kernels read
// (ZelTemporalNoiseParameters); the names follow that record.
#pragma pack(push, 1)
typedef struct ZelH264EncPreprocCfg
{
    ZelUint8 bkgDetection;
    ZelUint8 lumaChangeLimit;
    ZelUint8 chromaChangeLimit1;
    ZelUint8 chromaChangeLimit2;
    ZelUint16 lumaLevelThreshold;
    ZelUint16 chromaLevelThreshold;
    ZelUint8 lumaBlendThresholdSteady;
    ZelUint8 chromaBlendThresholdSteady;
    ZelUint8 lumaBlendThresholdChanged;  // these two: 5 at a low rate, else 2
    ZelUint8 chromaBlendThresholdChanged;
    ZelUint32 bkgParam;
    ZelUint32 filterStrength;
    ZelUint32 textureLimit;
    ZelUint16 changeThresholds;  // steady in the low byte, changed in the high one
    ZelUint16 bkgDetectionLumaBlkThresh;
} ZelH264EncPreprocCfg;
#pragma pack(pop)

// Background refresh.
typedef struct ZelH264EncAuxCfg
{
    ZelUint32 qpStep;  // at most 20
    ZelUint32 minQp;   // at most 50
    ZelUint8 enabled;
} ZelH264EncAuxCfg;

// Graceful degradation; the QP arrays are indexed by temporal slot.
typedef struct ZelH264EncGdCfg
{
    ZelUint8 enabled;
    ZelUint8 thresholdsFromMaxQp;
    ZelUint32 frameRatePreferenceHigh;
    ZelUint32 lowestTemporalLevel;  // 0..3
    ZelUint32 middleQp[4];
    ZelUint32 highQp[4];
    ZelUint32 lowQp[4];
} ZelH264EncGdCfg;

#define ZEL_H264_LEVEL_LOW 0u
#define ZEL_H264_LEVEL_MED 1u
#define ZEL_H264_LEVEL_HIGH 2u

typedef struct ZelH264OperatingMode
{
    ZelUint32 complexity;
    ZelUint32 rate;
    ZelUint32 scalability;
} ZelH264OperatingMode;

typedef struct ZelH264EncCfg
{
    ZelUint32 maxNumThreads;  // 1..32
    ZelUint32 width;
    ZelUint32 height;
    ZelUint8 windowSharing;
    ZelUint32 constrainedIntraPredMode;  // 0, 1 or 2: the PPS layout
    ZelUint8 markAllFramesAsRef;
    ZelUint8 annexB;
    ZelUint8 oneBitIdrPicId;
    ZelUint8 multipleRefFrames;
    ZelH264EncPreprocCfg preproc;
    ZelH264EncAuxCfg bgRefresh;
    ZelUint8 estimatePacketCount;
    ZelUint8 highComplexityLowRate;
    ZelUint16 mbWidth;  // computed by the encoder; not copied by assign
    ZelUint16 mbHeight;
    ZelUint32 complexityLevel;  // CPU profile 0..3
    ZelUint32 computeAdaptation;
    ZelUint32 computeCounter;
    ZelUint32 computeLevel;
    ZelUint32 codecVersion;  // 0..3
    ZelUint8 reconstructAll;
    ZelUint8 modeFlag;  // 0 by default; the logic sets 1 when it retunes an encoder
    ZelUint32 denoiseLevel;
    ZelUint16 sarWidth;
    ZelUint16 sarHeight;
    ZelUint32 gdTopLayerMode;
    ZelUint8 lumaOffset;
    ZelUint8 lumaGain;
    ZelUint8 lumaMin;
    ZelUint8 lumaMax;
    ZelH264EncGdCfg gd;
    ZelH264OperatingMode operatingMode;
} ZelH264EncCfg;

static_assert(offsetof(ZelH264EncRcCfg, bitrateLimitOn) == 16, "record layout");
static_assert(offsetof(ZelH264EncRcCfg, atbaOn) == 17, "record layout");
static_assert(offsetof(ZelH264EncRcCfg, tbaRatio0) == 20, "record layout");
static_assert(offsetof(ZelH264EncRcCfg, rateRatio) == 40, "record layout");
static_assert(offsetof(ZelH264EncRcCfg, bitrateLimit) == 48, "record layout");
static_assert(sizeof(ZelH264EncRcCfg) == 52, "record layout");
static_assert(offsetof(ZelH264EncRcExtCfg, enabled) == 8, "record layout");
static_assert(sizeof(ZelH264EncRcExtCfg) == 12, "record layout");
static_assert(offsetof(ZelH264EncQLyrCfg, rc) == 4, "record layout");
static_assert(offsetof(ZelH264EncQLyrCfg, rcExt) == 56, "record layout");
static_assert(offsetof(ZelH264EncQLyrCfg, deblockOffsetOn) == 68, "record layout");
static_assert(sizeof(ZelH264EncQLyrCfg) == 72, "record layout");
static_assert(sizeof(ZelH264EncHmeCfg) == 20, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, earlyExit) == 16, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, nonSquareMode) == 20, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, optA) == 24, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, optC) == 26, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, hme) == 28, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, optD) == 48, "record layout");
static_assert(offsetof(ZelH264EncMeCfg, me4x4) == 49, "record layout");
static_assert(sizeof(ZelH264EncMeCfg) == 52, "record layout");
static_assert(offsetof(ZelH264EncTLyrCfg, me) == 12, "record layout");
static_assert(sizeof(ZelH264EncTLyrCfg) == 64, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, numQLyr) == 4, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, temporalMode) == 8, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, qLyr) == 16, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, tLyr) == 160, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, width) == 416, "record layout");
static_assert(offsetof(ZelH264EncSLyrCfg, profileFlag) == 424, "record layout");
static_assert(sizeof(ZelH264EncSLyrCfg) == 428, "record layout");
// The preprocessing block reaches the background kernels as the temporal
// noise parameters: byte for byte the same layout.
static_assert(offsetof(ZelH264EncPreprocCfg, bkgDetection) == offsetof(ZelTemporalNoiseParameters, reserved0),
              "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, lumaChangeLimit) ==
                  offsetof(ZelTemporalNoiseParameters, lumaChangeLimit), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, chromaChangeLimit1) ==
                  offsetof(ZelTemporalNoiseParameters, chromaChangeLimit1), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, chromaChangeLimit2) ==
                  offsetof(ZelTemporalNoiseParameters, chromaChangeLimit2), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, lumaLevelThreshold) ==
                  offsetof(ZelTemporalNoiseParameters, lumaLevelThreshold), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, chromaLevelThreshold) ==
                  offsetof(ZelTemporalNoiseParameters, chromaLevelThreshold), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, lumaBlendThresholdSteady) ==
                  offsetof(ZelTemporalNoiseParameters, lumaBlendThresholdSteady), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, chromaBlendThresholdSteady) ==
                  offsetof(ZelTemporalNoiseParameters, chromaBlendThresholdSteady), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, lumaBlendThresholdChanged) ==
                  offsetof(ZelTemporalNoiseParameters, lumaBlendThresholdChanged), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, chromaBlendThresholdChanged) ==
                  offsetof(ZelTemporalNoiseParameters, chromaBlendThresholdChanged), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, bkgParam) ==
                  offsetof(ZelTemporalNoiseParameters, lumaDifferenceSumLimit), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, filterStrength) == offsetof(ZelTemporalNoiseParameters, reserved1),
              "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, textureLimit) == offsetof(ZelTemporalNoiseParameters, textureLimit),
              "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, changeThresholds) ==
                  offsetof(ZelTemporalNoiseParameters, changeThresholdSteady), "record layout");
static_assert(offsetof(ZelH264EncPreprocCfg, bkgDetectionLumaBlkThresh) == sizeof(ZelTemporalNoiseParameters),
              "record layout");
static_assert(sizeof(ZelH264EncPreprocCfg) == 28, "record layout");
static_assert(sizeof(ZelH264EncAuxCfg) == 12, "record layout");
static_assert(offsetof(ZelH264EncGdCfg, frameRatePreferenceHigh) == 4, "record layout");
static_assert(offsetof(ZelH264EncGdCfg, middleQp) == 12, "record layout");
static_assert(offsetof(ZelH264EncGdCfg, lowQp) == 44, "record layout");
static_assert(sizeof(ZelH264EncGdCfg) == 60, "record layout");
static_assert(sizeof(ZelH264OperatingMode) == 12, "record layout");
static_assert(offsetof(ZelH264EncCfg, windowSharing) == 12, "record layout");
static_assert(offsetof(ZelH264EncCfg, constrainedIntraPredMode) == 16, "record layout");
static_assert(offsetof(ZelH264EncCfg, multipleRefFrames) == 23, "record layout");
static_assert(offsetof(ZelH264EncCfg, preproc) == 24, "record layout");
static_assert(offsetof(ZelH264EncCfg, bgRefresh) == 52, "record layout");
static_assert(offsetof(ZelH264EncCfg, estimatePacketCount) == 64, "record layout");
static_assert(offsetof(ZelH264EncCfg, mbWidth) == 66, "record layout");
static_assert(offsetof(ZelH264EncCfg, complexityLevel) == 72, "record layout");
static_assert(offsetof(ZelH264EncCfg, codecVersion) == 88, "record layout");
static_assert(offsetof(ZelH264EncCfg, reconstructAll) == 92, "record layout");
static_assert(offsetof(ZelH264EncCfg, modeFlag) == 93, "record layout");
static_assert(offsetof(ZelH264EncCfg, denoiseLevel) == 96, "record layout");
static_assert(offsetof(ZelH264EncCfg, sarWidth) == 100, "record layout");
static_assert(offsetof(ZelH264EncCfg, gdTopLayerMode) == 104, "record layout");
static_assert(offsetof(ZelH264EncCfg, lumaOffset) == 108, "record layout");
static_assert(offsetof(ZelH264EncCfg, gd) == 112, "record layout");
static_assert(offsetof(ZelH264EncCfg, operatingMode) == 172, "record layout");
static_assert(sizeof(ZelH264EncCfg) == 184, "record layout");

// --- ZelH264EncRcCfg -------------------------------------------------------
ZelH264EncRcCfg *ZelH264EncRcCfgConstructDefault(ZelH264EncRcCfg *rc);
ZelH264EncRcCfg *ZelH264EncRcCfgConstructCopy(ZelH264EncRcCfg *rc, const ZelH264EncRcCfg *source);
void ZelH264EncRcCfgDestruct(ZelH264EncRcCfg *rc);
ZelH264EncRcCfg *ZelH264EncRcCfgAssign(ZelH264EncRcCfg *rc, const ZelH264EncRcCfg *source);
// All three at most qpBound and minQp at most maxQp, else 2 and nothing set.
ZelUint32 ZelH264EncRcCfgSetQps(ZelH264EncRcCfg *rc, ZelUint32 initialQp, ZelUint32 minQp, ZelUint32 maxQp);
ZelUint32 ZelH264EncRcCfgGetInitialQp(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgGetMinQp(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgGetMaxQp(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgSetRcMethod(ZelH264EncRcCfg *rc, ZelUint32 value);
ZelUint32 ZelH264EncRcCfgGetRcMethod(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgSetBitrateLimitOn(ZelH264EncRcCfg *rc, ZelUint8 value);
ZelUint8 ZelH264EncRcCfgGetBitrateLimitOn(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgSetTbaRatio4(ZelH264EncRcCfg *rc, ZelUint32 value);
ZelUint32 ZelH264EncRcCfgGetTbaRatio4(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgSetRateRatio(ZelH264EncRcCfg *rc, ZelUint32 value);
ZelUint32 ZelH264EncRcCfgGetRateRatio(const ZelH264EncRcCfg *rc);
ZelUint32 ZelH264EncRcCfgSetBitrateLimit(ZelH264EncRcCfg *rc, ZelUint32 value);
ZelUint32 ZelH264EncRcCfgGetBitrateLimit(const ZelH264EncRcCfg *rc);
// A zero rateRatio becomes the default of its layer: 100 for spatial layer
// 0, quality layer 0, and 200 for every other layer. Returns the ratio.
ZelUint32 ZelH264EncRcCfgApplyDefaultRateRatio(ZelH264EncRcCfg *rc, ZelUint32 spatialLayer, ZelUint32 qualityLayer);

// --- ZelH264EncRcExtCfg ----------------------------------------------------
ZelH264EncRcExtCfg *ZelH264EncRcExtCfgConstruct(ZelH264EncRcExtCfg *ext, ZelUint32 deltaQp,
                                                ZelUint32 boundaryThreshold, ZelUint8 enabled);
void ZelH264EncRcExtCfgDestruct(ZelH264EncRcExtCfg *ext);
ZelH264EncRcExtCfg *ZelH264EncRcExtCfgAssign(ZelH264EncRcExtCfg *ext, const ZelH264EncRcExtCfg *source);
ZelUint32 ZelH264EncRcExtCfgSetDeltaQp(ZelH264EncRcExtCfg *ext, ZelUint32 value);
ZelUint32 ZelH264EncRcExtCfgGetDeltaQp(const ZelH264EncRcExtCfg *ext);
ZelUint32 ZelH264EncRcExtCfgSetBoundaryThreshold(ZelH264EncRcExtCfg *ext, ZelUint32 value);
ZelUint32 ZelH264EncRcExtCfgGetBoundaryThreshold(const ZelH264EncRcExtCfg *ext);
ZelUint32 ZelH264EncRcExtCfgSetEnabled(ZelH264EncRcExtCfg *ext, ZelUint8 value);
ZelUint8 ZelH264EncRcExtCfgGetEnabled(const ZelH264EncRcExtCfg *ext);

// --- ZelH264EncQLyrCfg -----------------------------------------------------
ZelH264EncQLyrCfg *ZelH264EncQLyrCfgConstructDefault(ZelH264EncQLyrCfg *q);
void ZelH264EncQLyrCfgDestruct(ZelH264EncQLyrCfg *q);
// Null when either record is null.
ZelH264EncQLyrCfg *ZelH264EncQLyrCfgAssign(ZelH264EncQLyrCfg *q, const ZelH264EncQLyrCfg *source);
ZelUint32 ZelH264EncQLyrCfgSetEntropyMode(ZelH264EncQLyrCfg *q, ZelUint32 value);  // at most 1
ZelUint32 ZelH264EncQLyrCfgSetRc(ZelH264EncQLyrCfg *q, const ZelH264EncRcCfg *rc);
// 1 when there is no record to copy.
ZelUint32 ZelH264EncQLyrCfgSetRcExt(ZelH264EncQLyrCfg *q, const ZelH264EncRcExtCfg *ext);
ZelUint32 ZelH264EncQLyrCfgResetRcExt(ZelH264EncQLyrCfg *q);
ZelUint32 ZelH264EncQLyrCfgSetDeblockOffsetOn(ZelH264EncQLyrCfg *q, ZelUint8 value);

// --- ZelH264EncHmeCfg and ZelH264EncMeCfg ----------------------------------
ZelH264EncHmeCfg *ZelH264EncHmeCfgAssign(ZelH264EncHmeCfg *hme, const ZelH264EncHmeCfg *source);
ZelUint32 ZelH264EncHmeCfgSetSparseLevel(ZelH264EncHmeCfg *hme, ZelUint32 x, ZelUint32 y);
ZelUint32 ZelH264EncHmeCfgSetBottomRange(ZelH264EncHmeCfg *hme, ZelUint32 x, ZelUint32 y);
ZelUint32 ZelH264EncHmeCfgSetNumLayers(ZelH264EncHmeCfg *hme, ZelUint32 value);
ZelUint32 ZelH264EncHmeCfgGetSparseLevelX(const ZelH264EncHmeCfg *hme);
ZelUint32 ZelH264EncHmeCfgGetSparseLevelY(const ZelH264EncHmeCfg *hme);
ZelUint32 ZelH264EncHmeCfgGetBottomRangeX(const ZelH264EncHmeCfg *hme);
ZelUint32 ZelH264EncHmeCfgGetBottomRangeY(const ZelH264EncHmeCfg *hme);
ZelUint32 ZelH264EncHmeCfgGetNumLayers(const ZelH264EncHmeCfg *hme);

ZelH264EncMeCfg *ZelH264EncMeCfgAssign(ZelH264EncMeCfg *me, const ZelH264EncMeCfg *source);
ZelUint32 ZelH264EncMeCfgSetMethod(ZelH264EncMeCfg *me, ZelUint32 value);
ZelUint32 ZelH264EncMeCfgSetAccuracy(ZelH264EncMeCfg *me, ZelUint32 value);
ZelUint32 ZelH264EncMeCfgSetRange(ZelH264EncMeCfg *me, ZelUint32 x, ZelUint32 y);
ZelUint32 ZelH264EncMeCfgSetEarlyExit(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetNonSquareMode(ZelH264EncMeCfg *me, ZelUint32 value);
ZelUint32 ZelH264EncMeCfgSetOptA(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetOptB(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetOptC(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetOptD(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetMe4x4(ZelH264EncMeCfg *me, ZelUint8 value);
ZelUint32 ZelH264EncMeCfgSetHme(ZelH264EncMeCfg *me, const ZelH264EncHmeCfg *hme);
ZelUint32 ZelH264EncMeCfgGetMethod(const ZelH264EncMeCfg *me);
ZelUint32 ZelH264EncMeCfgGetAccuracy(const ZelH264EncMeCfg *me);
ZelUint32 ZelH264EncMeCfgGetRangeX(const ZelH264EncMeCfg *me);
ZelUint32 ZelH264EncMeCfgGetRangeY(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetEarlyExit(const ZelH264EncMeCfg *me);
ZelUint32 ZelH264EncMeCfgGetNonSquareMode(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetOptA(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetOptB(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetOptC(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetOptD(const ZelH264EncMeCfg *me);
ZelUint8 ZelH264EncMeCfgGetMe4x4(const ZelH264EncMeCfg *me);

// --- ZelH264EncTLyrCfg -----------------------------------------------------
// deltaQp 0, intraSkipMode 2, intraMode 1 and the motion-estimation defaults.
ZelH264EncTLyrCfg *ZelH264EncTLyrCfgConstructDefault(ZelH264EncTLyrCfg *t);
void ZelH264EncTLyrCfgDestruct(ZelH264EncTLyrCfg *t);
ZelH264EncTLyrCfg *ZelH264EncTLyrCfgAssign(ZelH264EncTLyrCfg *t, const ZelH264EncTLyrCfg *source);
ZelUint32 ZelH264EncTLyrCfgSetDeltaQp(ZelH264EncTLyrCfg *t, ZelUint32 value);
ZelUint32 ZelH264EncTLyrCfgSetIntraSkipMode(ZelH264EncTLyrCfg *t, ZelUint32 value);
ZelUint32 ZelH264EncTLyrCfgSetIntraMode(ZelH264EncTLyrCfg *t, ZelUint32 value);
ZelUint32 ZelH264EncTLyrCfgSetMe(ZelH264EncTLyrCfg *t, const ZelH264EncMeCfg *me);
ZelUint32 ZelH264EncTLyrCfgSetHme(ZelH264EncTLyrCfg *t, const ZelH264EncHmeCfg *hme);

// --- ZelH264EncSLyrCfg -----------------------------------------------------
ZelH264EncSLyrCfg *ZelH264EncSLyrCfgConstructDefault(ZelH264EncSLyrCfg *s);
// The defaults, and the ratio when it is 1.
ZelH264EncSLyrCfg *ZelH264EncSLyrCfgConstruct(ZelH264EncSLyrCfg *s, ZelUint32 spatialRatio);
void ZelH264EncSLyrCfgDestruct(ZelH264EncSLyrCfg *s);
// Copies all but width and height; null when either record is null.
ZelH264EncSLyrCfg *ZelH264EncSLyrCfgAssign(ZelH264EncSLyrCfg *s, const ZelH264EncSLyrCfg *source);
ZelUint32 ZelH264EncSLyrCfgSetSpatialRatio(ZelH264EncSLyrCfg *s, ZelUint32 value);  // 1 only
ZelUint32 ZelH264EncSLyrCfgSetNumQLyr(ZelH264EncSLyrCfg *s, ZelUint8 value);        // at most 2
ZelUint32 ZelH264EncSLyrCfgSetTemporalMode(ZelH264EncSLyrCfg *s, ZelUint32 value);  // at most 4
ZelUint32 ZelH264EncSLyrCfgResetTemporalMode(ZelH264EncSLyrCfg *s);
ZelUint32 ZelH264EncSLyrCfgSetTransform8x8(ZelH264EncSLyrCfg *s, ZelUint32 value);
ZelUint32 ZelH264EncSLyrCfgSetProfileFlag(ZelH264EncSLyrCfg *s, ZelUint32 value);
// Codec results: 7 for a quality layer above 1, 1 for a null record.
ZelUint32 ZelH264EncSLyrCfgSetQLyr(ZelH264EncSLyrCfg *s, ZelUint32 q, const ZelH264EncQLyrCfg *qcfg);
// Codec results: 8 for a temporal layer above 3.
ZelUint32 ZelH264EncSLyrCfgSetTLyr(ZelH264EncSLyrCfg *s, ZelUint32 t, const ZelH264EncTLyrCfg *tcfg);
// The bit-rate limit of quality layer 0.
ZelUint32 ZelH264EncSLyrCfgSetBitrateLimit(ZelH264EncSLyrCfg *s, ZelUint32 kbps);
ZelUint32 ZelH264EncSLyrCfgGetBitrateLimit(const ZelH264EncSLyrCfg *s);

// --- ZelH264EncPreprocCfg, ZelH264EncAuxCfg, ZelH264EncGdCfg ---------------
ZelH264EncPreprocCfg *ZelH264EncPreprocCfgConstructDefault(ZelH264EncPreprocCfg *p);
// The reset form: bkgDetection kept, every other field its default except
// bkgDetectionLumaBlkThresh, which becomes 0.
ZelH264EncPreprocCfg *ZelH264EncPreprocCfgReset(ZelH264EncPreprocCfg *p);
// A copy of the block's first 26 bytes as the background kernels take them.
void ZelH264EncPreprocCfgGetNoiseParameters(const ZelH264EncPreprocCfg *p, ZelTemporalNoiseParameters *out);

ZelH264EncAuxCfg *ZelH264EncAuxCfgConstructDefault(ZelH264EncAuxCfg *aux);  // {1, 25, 1}
ZelH264EncAuxCfg *ZelH264EncAuxCfgConstruct(ZelH264EncAuxCfg *aux, ZelUint32 qpStep, ZelUint32 minQp,
                                            ZelUint8 enabled);
void ZelH264EncAuxCfgDestruct(ZelH264EncAuxCfg *aux);
ZelH264EncAuxCfg *ZelH264EncAuxCfgAssign(ZelH264EncAuxCfg *aux, const ZelH264EncAuxCfg *source);
ZelUint32 ZelH264EncAuxCfgSetQpStep(ZelH264EncAuxCfg *aux, ZelUint32 value);  // at most 20
ZelUint32 ZelH264EncAuxCfgGetQpStep(const ZelH264EncAuxCfg *aux);
ZelUint32 ZelH264EncAuxCfgSetMinQp(ZelH264EncAuxCfg *aux, ZelUint32 value);  // at most 50
ZelUint32 ZelH264EncAuxCfgGetMinQp(const ZelH264EncAuxCfg *aux);
ZelUint32 ZelH264EncAuxCfgSetEnabled(ZelH264EncAuxCfg *aux, ZelUint8 value);
ZelUint8 ZelH264EncAuxCfgGetEnabled(const ZelH264EncAuxCfg *aux);

ZelH264EncGdCfg *ZelH264EncGdCfgConstructDefault(ZelH264EncGdCfg *gd);

// --- ZelH264OperatingMode --------------------------------------------------
ZelH264OperatingMode *ZelH264OperatingModeConstructDefault(ZelH264OperatingMode *mode);  // Med, Med, Med
ZelH264OperatingMode *ZelH264OperatingModeConstructCopy(ZelH264OperatingMode *mode,
                                                        const ZelH264OperatingMode *source);
ZelH264OperatingMode *ZelH264OperatingModeAssign(ZelH264OperatingMode *mode, const ZelH264OperatingMode *source);
void ZelH264OperatingModeSetComplexity(ZelH264OperatingMode *mode, ZelUint32 value);
void ZelH264OperatingModeSetRate(ZelH264OperatingMode *mode, ZelUint32 value);
void ZelH264OperatingModeSetScalability(ZelH264OperatingMode *mode, ZelUint32 value);
ZelUint32 ZelH264OperatingModeGetComplexity(const ZelH264OperatingMode *mode);
ZelUint32 ZelH264OperatingModeGetRate(const ZelH264OperatingMode *mode);
ZelUint32 ZelH264OperatingModeGetScalability(const ZelH264OperatingMode *mode);

// --- ZelH264EncCfg ---------------------------------------------------------
ZelH264EncCfg *ZelH264EncCfgConstructDefault(ZelH264EncCfg *cfg);
// The defaults, then the thread count (1..32) and the size; null when either
// is refused (a zero dimension is still stored as 16).
ZelH264EncCfg *ZelH264EncCfgConstruct(ZelH264EncCfg *cfg, ZelUint32 maxNumThreads, ZelUint32 width,
                                      ZelUint32 height);
void ZelH264EncCfgDestruct(ZelH264EncCfg *cfg);
// Copies all but mbWidth and mbHeight.
ZelH264EncCfg *ZelH264EncCfgAssign(ZelH264EncCfg *cfg, const ZelH264EncCfg *source);
ZelUint32 ZelH264EncCfgSetMaxNumThreads(ZelH264EncCfg *cfg, ZelUint32 value);
// A zero dimension is stored as 16 and reported as 1.
ZelUint32 ZelH264EncCfgSetSize(ZelH264EncCfg *cfg, ZelUint32 width, ZelUint32 height);
ZelUint32 ZelH264EncCfgSetWindowSharing(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetModeFlag(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint8 ZelH264EncCfgGetModeFlag(const ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetConstrainedIntraPredMode(ZelH264EncCfg *cfg, ZelUint32 value);
ZelUint32 ZelH264EncCfgResetConstrainedIntraPredMode(ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetMarkAllFramesAsRef(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetAnnexB(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetOneBitIdrPicId(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetMultipleRefFrames(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetComplexityLevel(ZelH264EncCfg *cfg, ZelUint32 value);
ZelUint32 ZelH264EncCfgSetPreproc(ZelH264EncCfg *cfg, const ZelH264EncPreprocCfg *preproc);
ZelUint32 ZelH264EncCfgResetPreproc(ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetBkgDetection(ZelH264EncCfg *cfg, ZelUint8 value);
// The two 16-bit thresholds and the four blend thresholds.
ZelUint32 ZelH264EncCfgSetPreprocWords(ZelH264EncCfg *cfg, ZelUint16 lumaLevelThreshold,
                                       ZelUint16 chromaLevelThreshold, ZelUint8 lumaBlendSteady,
                                       ZelUint8 chromaBlendSteady, ZelUint8 lumaBlendChanged,
                                       ZelUint8 chromaBlendChanged);
// bkgParam and the three change limits after bkgDetection.
ZelUint32 ZelH264EncCfgSetPreprocParams(ZelH264EncCfg *cfg, ZelUint32 bkgParam, ZelUint8 lumaChangeLimit,
                                        ZelUint8 chromaChangeLimit1, ZelUint8 chromaChangeLimit2);
ZelUint32 ZelH264EncCfgSetBgRefresh(ZelH264EncCfg *cfg, const ZelH264EncAuxCfg *bgRefresh);
ZelUint32 ZelH264EncCfgResetBgRefresh(ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetBgRefreshQpStep(ZelH264EncCfg *cfg, ZelUint32 value);  // at most 20
ZelUint32 ZelH264EncCfgSetBgRefreshMinQp(ZelH264EncCfg *cfg, ZelUint32 value);   // at most 50
ZelUint32 ZelH264EncCfgSetBgRefreshEnabled(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetGdEnabled(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetGdThresholdsFromMaxQp(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetGdFrameRatePreferenceHigh(ZelH264EncCfg *cfg, ZelUint32 value);
ZelUint32 ZelH264EncCfgSetGdLowestTemporalLevel(ZelH264EncCfg *cfg, ZelUint32 value);  // below 4
ZelUint32 ZelH264EncCfgSetGdMiddleQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp);  // slot below 4
ZelUint32 ZelH264EncCfgSetGdHighQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp);
ZelUint32 ZelH264EncCfgSetGdLowQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp);
ZelUint32 ZelH264EncCfgSetEstimatePacketCount(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgSetHighComplexityLowRate(ZelH264EncCfg *cfg, ZelUint8 value);
ZelUint32 ZelH264EncCfgClearHighComplexityLowRate(ZelH264EncCfg *cfg);
ZelUint8 ZelH264EncCfgGetHighComplexityLowRate(const ZelH264EncCfg *cfg);
ZelH264OperatingMode *ZelH264EncCfgGetOperatingMode(ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetComputeAdaptation(ZelH264EncCfg *cfg, ZelUint32 value);
// Stored as given; the encoder checks the range when it applies it.
ZelUint32 ZelH264EncCfgSetCodecVersion(ZelH264EncCfg *cfg, ZelUint32 value);
// Both non-zero, else 2.
ZelUint32 ZelH264EncCfgSetSar(ZelH264EncCfg *cfg, ZelUint16 width, ZelUint16 height);
// 1:1 for a null record.
void ZelH264EncCfgGetSar(const ZelH264EncCfg *cfg, ZelUint16 *width, ZelUint16 *height);
ZelUint32 ZelH264EncCfgSetDenoiseLevel(ZelH264EncCfg *cfg, ZelUint32 value);
ZelUint32 ZelH264EncCfgResetDenoiseLevel(ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgGetDenoiseLevel(const ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetGdTopLayerMode(ZelH264EncCfg *cfg, ZelUint32 value);
ZelUint32 ZelH264EncCfgGetGdTopLayerMode(const ZelH264EncCfg *cfg);
ZelUint32 ZelH264EncCfgSetLumaMap(ZelH264EncCfg *cfg, ZelUint8 lumaMin, ZelUint8 lumaMax, ZelUint8 lumaOffset,
                                  ZelUint8 lumaGain);
ZelUint32 ZelH264EncCfgClearLumaMap(ZelH264EncCfg *cfg);
ZelUint8 ZelH264EncCfgGetLumaOffset(const ZelH264EncCfg *cfg);
ZelUint8 ZelH264EncCfgGetLumaGain(const ZelH264EncCfg *cfg);
ZelUint8 ZelH264EncCfgGetLumaMin(const ZelH264EncCfg *cfg);
ZelUint8 ZelH264EncCfgGetLumaMax(const ZelH264EncCfg *cfg);

// A coarse quality level of a QP: 4 below 18, 3 to 22, 2 to 32, else 1.
ZelUint32 ZelH264QpToQualityLevel(ZelUint32 qp);

#endif  // ZEL_H264_ENC_CFG_H
