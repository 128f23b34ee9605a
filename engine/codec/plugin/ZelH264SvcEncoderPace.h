// PACE: the encoder plug-in's adaptation logic. From the router's show
// limits for the source (resolution, frame rate, pixel rate and bandwidth
// ranges), the encoder's target bit rate and the largest input the camera
// gives, it recommends to the application capturer the resolution, frame
// rate, number of spatial layers, operating mode and bit-rate range to use.
//
// Up to three operating points (full, three quarters and half the largest
// input) with up to two frame-rate points each carry nine thresholds; the
// measured quantities go through a hysteresis that decides the threshold
// flags once per 20-second window of the engine clock, and a decision at
// most every 5 seconds, after an encoded frame, reads the flags.
//
// Every function takes the PACE lock (recursive). The listener is called
// after that lock is released, with a copy of the recommendation: it applies
// the recommendation through plug-in functions that take the plug-in lock,
// which other threads take before the PACE lock.
#ifndef ZEL_H264_SVC_ENCODER_PACE_H
#define ZEL_H264_SVC_ENCODER_PACE_H

#include "ZelAllocator.h"
#include "ZelH264EncCfg.h"
#include "ZelMutex.h"
#include "ZelTime.h"
#include "ZelTypes.h"

#define ZEL_PACE_MAX_OPERATING_POINTS 3u
#define ZEL_PACE_MAX_FRAME_RATE_POINTS 2u
#define ZEL_PACE_THRESHOLDS 9u
#define ZEL_PACE_WINDOW 20000000000ll          // ns: one hysteresis window
#define ZEL_PACE_DECISION_PERIOD 5000000000ll  // ns between decisions

// Threshold indexes.
#define ZEL_PACE_PR_MIN_TO_ALLOW_1SL 0u
#define ZEL_PACE_PR_MIN_TO_FORCE_3SL 1u
#define ZEL_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL 2u
#define ZEL_PACE_BW_MIN_TO_FORCE_3SL 3u
#define ZEL_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE 4u
#define ZEL_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE 5u
#define ZEL_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE 6u
#define ZEL_PACE_TARGET_MIN_TO_ALLOW_2SL 7u
#define ZEL_PACE_TARGET_MIN_TO_ALLOW_3SL 8u

// The recommendation handed to the listener.
typedef struct ZelPaceInfo
{
    ZelUint8 resolutionChange;
    ZelUint8 frameRateChange;
    ZelUint8 bitRateRangeChanged;
    ZelUint8 operatingModeChange;  // the number of layers
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
    ZelH264OperatingMode operatingMode;
    ZelUint32 minBitRate;  // bps
    ZelUint32 maxBitRate;  // always 0: no maximum
    ZelUint32 previousWidth;
    ZelUint32 previousHeight;
} ZelPaceInfo;

typedef void (*ZelPaceListener)(void *owner, const ZelPaceInfo *info);

ZelBool ZelPaceInfoIsResolutionChange(const ZelPaceInfo *info);
ZelBool ZelPaceInfoIsFrameRateChange(const ZelPaceInfo *info);
ZelBool ZelPaceInfoIsBitRateRangeChanged(const ZelPaceInfo *info);
ZelBool ZelPaceInfoIsOperatingModeChange(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetWidth(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetHeight(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetFrameRate(const ZelPaceInfo *info);
const ZelH264OperatingMode *ZelPaceInfoGetOperatingMode(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetMinBitRate(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetMaxBitRate(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetPreviousWidth(const ZelPaceInfo *info);
ZelUint32 ZelPaceInfoGetPreviousHeight(const ZelPaceInfo *info);

typedef struct ZelPaceFrameRatePoint
{
    ZelUint32 frameRate;
    ZelUint32 allowedLayers;  // of the last evaluation; 0 until evaluated
    ZelUint32 maxLayers;      // by the resolution: 1, 2 or 3
    ZelH264OperatingMode operatingMode;
    ZelUint32 thresholds[ZEL_PACE_THRESHOLDS];
    ZelUint8 flags[ZEL_PACE_THRESHOLDS];  // 1: over
    ZelTime overTime[ZEL_PACE_THRESHOLDS];
} ZelPaceFrameRatePoint;

typedef struct ZelPaceOperatingPoint
{
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRatePoint;  // selected
    ZelPaceFrameRatePoint points[ZEL_PACE_MAX_FRAME_RATE_POINTS];
} ZelPaceOperatingPoint;

typedef struct ZelPace
{
    // The show limits; 0 and 0xFFFFFFFF are not given.
    ZelUint32 resMinWidth, resMinHeight, resMaxWidth, resMaxHeight;
    ZelUint32 frMin, frMax, prMin, prMax, bwMin, bwMax;
    ZelUint8 resMinValid, resMaxValid, frMinValid, frMaxValid, prMinValid, prMaxValid, bwMinValid, bwMaxValid;
    ZelBool serverParamsReceived;

    ZelUint32 numOperatingPoints;
    ZelUint32 numFrameRatePoints;
    ZelPaceOperatingPoint operatingPoints[ZEL_PACE_MAX_OPERATING_POINTS];

    ZelUint32 currentOperatingPoint;
    ZelUint32 currentFrameRate;
    ZelUint32 currentSpatialLayers;
    ZelUint32 threshLevel;    // applied
    ZelUint32 targetBitRate;  // bps; 0xFFFFFFFF unknown
    ZelUint32 lastBwMin;
    ZelUint32 gdMinOperatingPoint;
    ZelH264OperatingMode currentMode;
    ZelTime lastEvaluation[ZEL_PACE_THRESHOLDS];
    ZelTime lastUpdate[ZEL_PACE_THRESHOLDS];
    ZelBool encoderParamsSet;

    ZelUint32 maxWidth, maxHeight, maxFrameRate;
    ZelBool maxInputSet;
    ZelUint32 lastWidth, lastHeight;  // the last encoder parameters

    ZelPaceInfo info;
    ZelPaceListener listener;
    void *listenerData;
    ZelMutex lock;  // recursive
    ZelBool lockBuilt;
    ZelBool enabled;
    ZelUint32 requestedThreshLevel;
    ZelBool lowRateHdMode;
    ZelBool singleResolutionMode;
    ZelTime lastResponse;
    ZelBool measured;  // encoder parameters measured since enabling
    ZelAllocator *allocator;
} ZelPace;

// Disabled, three operating points of size 0 until the maximum input is set.
ZelPace *ZelPaceConstruct(ZelPace *pace, ZelAllocator *allocator);
void ZelPaceDestruct(ZelPace *pace);

// Enabling a disabled PACE resets its hysteresis and threshold flags.
void ZelPaceSetEnabled(ZelPace *pace, ZelBool on);
void ZelPaceSetListener(ZelPace *pace, ZelPaceListener listener);
void ZelPaceSetListenerData(ZelPace *pace, void *data);
void ZelPaceSetThreshLevel(ZelPace *pace, ZelUint32 level);
void ZelPaceSetLowRateHdMode(ZelPace *pace, ZelBool on);
// Takes effect at the next ZelPaceSetMaxInputParams.
void ZelPaceSetSingleResolutionMode(ZelPace *pace, ZelBool on);
void ZelPaceSetMeasuredFrameRate(ZelPace *pace, ZelUint32 fps);
void ZelPaceSetMeasured(ZelPace *pace);
// A copy of the recommendation, taken under the lock.
void ZelPaceCopyInfo(ZelPace *pace, ZelPaceInfo *out);

void ZelPaceEncodeParamsResetHisteresis(ZelPace *pace);
void ZelPaceEncoderParamsReset(ZelPace *pace);
void ZelPaceSetMaxNumberOfFrameRatePoints(ZelPace *pace, ZelUint32 count);
void ZelPaceSetMaxInputParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate);
// 0 when PACE is disabled (the parameters are stored all the same).
ZelUint32 ZelPaceSetEncoderParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 frameRate,
                                  ZelUint32 spatialLayers, const ZelH264OperatingMode *operatingMode,
                                  ZelBool resetHysteresis);
void ZelPaceEncoderParamsUpdateThreshLevel(ZelPace *pace, ZelUint32 level);
// The hysteresis step over operating points [firstOp, endOp), frame-rate
// points [0, frameRatePoints) and threshold indexes firstIndex..lastIndex:
// value is what the quantity was since the last update, newValue what it is
// now. Returns false.
ZelBool ZelPaceEncoderParamsUpdateWithHisteresis(ZelPace *pace, ZelUint32 value, ZelUint32 newValue,
                                                 ZelUint32 firstOp, ZelUint32 endOp, ZelUint32 frameRatePoints,
                                                 ZelUint32 firstIndex, ZelUint32 lastIndex,
                                                 ZelUint32 thresholdOverride, ZelBool takeLock, ZelTime now);
ZelBool ZelPaceEncoderParamsUpdateMinPixelRate(ZelPace *pace, ZelUint32 prMin);
ZelBool ZelPaceEncoderParamsUpdateBWmin(ZelPace *pace, ZelUint32 bwMin);
ZelBool ZelPaceEncoderParamsUpdateTargetBitrate(ZelPace *pace, ZelUint32 bps);
const char *ZelPaceThresholdName(ZelUint32 index);

// The show limits (slot 24 of the operation table).
void ZelPaceSetServerParams(ZelPace *pace, ZelUint32 resMinWidth, ZelUint32 resMinHeight, ZelUint32 resMaxWidth,
                            ZelUint32 resMaxHeight, ZelUint32 frMin, ZelUint32 frMax, ZelUint32 prMin,
                            ZelUint32 prMax, ZelUint32 bwMin, ZelUint32 bwMax);
ZelBool ZelPaceEvaluateOperatingPoint(ZelPace *pace, ZelUint32 operatingPoint, ZelUint32 prMin,
                                      ZelInt32 *firstUsablePoint, ZelBool *lowBitRate);
ZelBool ZelPaceFindAllowedSLsBasedOnEncoderParams(ZelPace *pace, ZelBool preferFrameRate, ZelBool *resolutionChange,
                                                  ZelUint32 *operatingPoint, ZelUint32 *frameRatePoint,
                                                  ZelBool *lowBitRate);
void ZelPaceServerResponse(ZelPace *pace);
// After every encoded frame: decides at most every 5 seconds and tells the
// listener of any change (after releasing the lock).
void ZelPaceUpdate(ZelPace *pace, const ZelUint32 *layerBitRates, ZelUint32 layerCount);
// Graceful degradation: 1 downsample, 2 upsample.
void ZelPaceSetGdParams(ZelPace *pace, ZelUint32 eventType, const ZelUint32 *firstValues,
                        const ZelUint32 *secondValues);

#endif  // ZEL_H264_SVC_ENCODER_PACE_H
