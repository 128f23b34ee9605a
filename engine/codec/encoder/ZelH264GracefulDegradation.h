// Graceful degradation: keeps the encoder inside its bit budget when the rate
// control alone would push the quantiser too high, by walking a ladder of
// quality steps, and asks the application for a smaller or larger input
// picture when the base layer's quantiser stays near an end of its range.
//
// The ladder is a state machine over (spatial level per layer, temporal
// level, step counter, previous temporal level):
//   ZelGdStepDown: the top layer's spatial level moves one step towards its
//     lowest (thinning its top temporal slots: level 1 skips slot 3, level 2
//     slots 2 and 3); once it is there, the temporal level moves one step
//     towards its lowest (level 1 keeps one input frame in two, 2 one in
//     three, 3 one in four) and every enhancement layer returns to its
//     highest spatial level.
//   ZelGdStepUp: the first enhancement layer from layer 1 up that is not at
//     its highest spatial level moves one step towards it; when all are, the
//     temporal level moves one step towards its highest and every
//     enhancement layer goes to its lowest spatial level.
//   ZelGdCalculateNextLevel_: the base layer's model QP against the slot's
//     thresholds moves the counter; slot-0 frames step when it leaves 1..5
//     (the buffer method steps on the buffer instead).
// A debug build checks after every step that the levels stay within their
// ranges and that each layer's slot flags follow its spatial level.
//
// One state belongs to each encoder and is used only under that encoder's
// lock. The resolution callback is called with that lock held and must not
// call back into the same encoder.
#ifndef ZEL_H264_GRACEFUL_DEGRADATION_H
#define ZEL_H264_GRACEFUL_DEGRADATION_H

#include "ZelH264RateControlModel.h"
#include "ZelTypes.h"

#define ZEL_GD_MAX_LAYERS 6u
#define ZEL_GD_HISTORY_SIZE 96u

#define ZEL_GD_SIGNAL_MAINTAIN 0u
#define ZEL_GD_SIGNAL_DOWNSAMPLE 1u
#define ZEL_GD_SIGNAL_UPSAMPLE 2u

// Input frames encoded (1) or dropped (0), newest last. Holds at most 94.
typedef struct ZelGdFrameHistory
{
    ZelUint8 entries[ZEL_GD_HISTORY_SIZE];
    ZelUint32 start;
    ZelUint32 newest;
} ZelGdFrameHistory;

typedef struct ZelH264GdResolutionSignal
{
    ZelUint32 signal;  // ZEL_GD_SIGNAL_*
    ZelUint32 width;   // the encoder's configured input size
    ZelUint32 height;
} ZelH264GdResolutionSignal;

// The record is valid only during the call. Called under the encoder's
// lock: it must not re-enter the encoder.
typedef void (*ZelH264GdCallback)(const ZelH264GdResolutionSignal *signal, void *userData);

// What the resolution monitor reads from the encoder after a frame.
typedef struct ZelGdEncoderView
{
    ZelUint32 layer0FrameQp;
    ZelUint32 layer0MinQp;
    ZelUint32 layer0MaxQp;
    ZelUint32 frameRate;
    ZelUint32 width;
    ZelUint32 height;
} ZelGdEncoderView;

typedef struct ZelH264GdState
{
    ZelUint32 layerCount;
    ZelUint32 spatialLevel[ZEL_GD_MAX_LAYERS];
    ZelUint32 lowestSpatialLevel[ZEL_GD_MAX_LAYERS];
    ZelUint32 highestSpatialLevel[ZEL_GD_MAX_LAYERS];
    ZelUint32 temporalLevel;
    ZelUint32 lowestTemporalLevel;
    ZelUint32 highestTemporalLevel;
    ZelUint32 previousTemporalLevel;
    ZelUint8 slotFlags[ZEL_GD_MAX_LAYERS][4];
    ZelGdFrameHistory history;
    ZelUint8 paused;
    ZelInt32 counter;
    ZelUint32 rateCase;
    ZelUint32 middleQp[4];
    ZelUint32 highQp[4];
    ZelUint32 lowQp[4];
    ZelUint32 resolutionState;
    ZelUint32 qpAverage;  // 1/100000 units
    ZelH264GdResolutionSignal signal;
    ZelH264GdCallback callback;
    void *userData;
    ZelUint8 firstSignalOwed;
    ZelUint8 active;
} ZelH264GdState;

void ZelGdConstruct(ZelH264GdState *gd, ZelUint32 layerCount);
void ZelGdResetCallback(ZelH264GdState *gd);
void ZelGdRegisterCallback(ZelH264GdState *gd, ZelH264GdCallback callback, void *userData);
// Re-arming on reconfiguration: slot flags, counter and resolution monitor.
void ZelGdRearm(ZelH264GdState *gd);
void ZelGdResolutionStateReset(ZelH264GdState *gd);

// The setters return 0; the encoder's setters check layer and level ranges.
ZelUint32 ZelGdSetHighestSpatialLevel(ZelH264GdState *gd, ZelUint32 layer, ZelUint32 level);
ZelUint32 ZelGdSetLowestSpatialLevel(ZelH264GdState *gd, ZelUint32 layer, ZelUint32 level);
ZelUint32 ZelGdSetLowestTemporalLevel(ZelH264GdState *gd, ZelUint32 level);
void ZelGdSetMiddleQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp);  // 1..50
void ZelGdSetHighQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp);    // 1..50
void ZelGdSetLowQpThreshold(ZelH264GdState *gd, ZelUint32 slot, ZelUint32 qp);     // 1..49

void ZelGdStepDown(ZelH264GdState *gd);
void ZelGdStepUp(ZelH264GdState *gd);
ZelBool ZelGdIsSlotDisabled(const ZelH264GdState *gd, ZelUint32 layer, ZelUint32 slot);
// What the rate control needs of the current step.
ZelRcGdView ZelGdView(const ZelH264GdState *gd);

void ZelGdFrameHistoryPush(ZelGdFrameHistory *h, ZelUint8 encoded);
// The entry n frames before the newest.
ZelUint8 ZelGdFrameHistoryAt(const ZelGdFrameHistory *h, ZelUint32 n);
// n less the drops among the n entries before the two newest; n while fewer
// than n are held.
ZelUint32 ZelGdFrameHistoryCountEncoded(const ZelGdFrameHistory *h, ZelUint32 n);

ZelBool ZelGdShouldDropFrame(const ZelH264GdState *gd);
ZelUint32 ZelGdScaleFrameRate(const ZelH264GdState *gd, ZelUint32 rate);
ZelUint32 ZelGdFrameRateDivisor(const ZelH264GdState *gd);
// Lowers every layer's buffer by its rate's share of one frame. kbps[i] is
// layer i's configured rate.
void ZelGdDrainBuckets(ZelH264RcState *const *layers, ZelUint32 count, const ZelUint32 *kbps, ZelUint32 frameRate);
// After a dropped frame's 0 has been pushed.
void ZelGdDrainOnDroppedFrame(const ZelH264GdState *gd, ZelH264RcState *const *layers, ZelUint32 count,
                              const ZelUint32 *kbps, ZelUint32 frameRate);
ZelUint32 ZelGdChargeSkippedLayer(const ZelH264GdState *gd, ZelH264RcState *const *layers, ZelUint32 count,
                                  ZelUint32 layerIndex, ZelUint32 slot);
// The type of a layer's next picture: 3 IDR (the layer's first picture, or
// asked for), 1 restart of the temporal cycle, else the request (mode 4) or
// 0. Sets the rate case; in mode 4 at 10 frames/s or less it steps the
// picture buffer's structure counter past odd codes, so that only slots 0
// and 2 are coded.
ZelUint32 ZelGdDecidePictureType(ZelH264GdState *gd, ZelUint32 requested, ZelUint32 temporalMode, ZelUint32 cycle,
                                 ZelUint32 framesCoded, ZelUint32 frameRate, ZelUint32 *structureCounter);
// After each layer's frame QP is chosen; returns 0.
ZelUint32 ZelGdCalculateNextLevel_(ZelH264GdState *gd, ZelUint32 layerIndex, ZelUint32 slot, const ZelH264RcState *rc);
// After every input frame; slot is layer 0's.
void ZelGdResolutionChangeUpdate_(ZelH264GdState *gd, const ZelGdEncoderView *encoder, ZelUint32 slot);

#endif  // ZEL_H264_GRACEFUL_DEGRADATION_H
