// The rate control of one spatial or quality layer of the encoder.
//
// Before a layer's frame is coded ZelRCGetFrameQP chooses the frame QP from a
// Q20 fixed-point model (per-temporal-slot bit targets, a leaky buffer and the
// change of picture activity); while the frame is coded ZelRcMacroblockQp
// gives every macroblock its QP (background refresh and subjective
// improvement 1 may lower it); afterwards ZelRcUpdateAfterFrame learns the
// frame's average QP and bits, moves the buffer, adapts the split of bits
// between the temporal slots (ATBA) and steers the long-term spatial
// pre-filter level. Only integers take part, so a sequence of frames gives the
// same QPs on every machine and in every build.
//
// ATBA is a small state machine kept in `atbaState`:
//   START (0)  --ZelRcAdaptRatios-->  HOLD      ratios = configured ratios
//   RAISE (2)  --ZelRcAdaptRatios-->  HOLD      slot 0 gains up to 0.05
//   LOWER (3)  --ZelRcAdaptRatios-->  HOLD      slot 0 loses up to 0.05
//   EQUAL (4)  --ZelRcAdaptRatios-->  HOLD      every slot 0.25
//   any        --end of a four-frame cycle (ZelRCFrameQp_)-->  RAISE, LOWER or HOLD
//   any        --graceful degradation thins the slots-->  EQUAL
//   not HOLD   --slot-0 share off its ratio by 0.15 (ZelRCUpdateFrame_)-->  HOLD
// After each step a debug build checks that the ratios stay within 0..1 and
// the state within 0..4.
//
// Threads: the frame-level functions run on the encoding thread under the
// encoder lock. ZelRcMacroblockQp runs on the band threads concurrently for
// different macroblocks of one layer: it reads only frame-level fields and
// writes only its own macroblock's analysis record and the refresh counter,
// which is atomic. A macroblock's QP depends only on its address, never on
// the order the threads reach it.
#ifndef ZEL_H264_RATE_CONTROL_MODEL_H
#define ZEL_H264_RATE_CONTROL_MODEL_H

#include <atomic>

#include "ZelH264EncLayer.h"
#include "ZelH264RateControl.h"
#include "ZelTypes.h"

#define ZEL_RC_ERROR_TEMPORAL_MODE 37u
#define ZEL_RC_ERROR_METHOD 38u

#define ZEL_RC_ATBA_START 0u
#define ZEL_RC_ATBA_HOLD 1u
#define ZEL_RC_ATBA_RAISE 2u
#define ZEL_RC_ATBA_LOWER 3u
#define ZEL_RC_ATBA_EQUAL 4u

// Bit 4 of an analysis record's background byte: the macroblock may be marked
// for the intra refresh.
#define ZEL_RC_REFRESH_MARK 0x10u

// What graceful degradation tells the rate control about its current step:
// the temporal level (0 = every slot coded), the highest level it may reach,
// and the case of the slot targets (the temporal layering mode, 2 when mode
// 4 falls back at low frame rates).
typedef struct ZelRcGdView
{
    ZelUint32 temporalLevel;
    ZelUint32 highestTemporalLevel;
    ZelUint32 rateCase;
} ZelRcGdView;

// Steps of the refresh cycle one picture's macroblocks took, counted by
// block of ZEL_RC_REFRESH_STEP_BLOCK macroblock addresses on a cache line a
// slot: a band thread's macroblocks are consecutive, so threads seldom share
// a slot's line, where one shared counter moved once a macroblock by every
// thread bounced between their caches.
#define ZEL_RC_REFRESH_STEP_SLOTS 64u
#define ZEL_RC_REFRESH_STEP_BLOCK 64u
typedef struct ZelRcRefreshSteps
{
    std::atomic<ZelUint32> steps;
    char padding[64 - sizeof(std::atomic<ZelUint32>)];
} ZelRcRefreshSteps;

typedef struct ZelH264RcState ZelH264RcState;

struct ZelH264RcState
{
    ZelH264RcState *lower;  // the reference layer's rate control, null for the lowest
    ZelH264RcState *upper;  // null for the top layer
    ZelUint32 layerIndex;
    ZelUint32 layerCount;

    // Settings, refreshed by the frame path before every frame.
    ZelUint32 method;        // 0 fixed QP, 1 normal, 2 driven by the hierarchical search, 3 buffer method
    ZelUint32 temporalMode;  // 0 when the layer's mode is 0 or 1
    ZelUint32 pFrameQp;
    ZelUint32 initialQp;
    ZelUint32 maxQp;
    ZelUint32 minQp;
    ZelInt32 tl2Delta;  // fixed-QP offsets of slots 2 and 3
    ZelInt32 tl3Delta;
    ZelUint32 kbps;          // the layer's rate; 0 gives 100 bit/s
    ZelUint32 nominalKbps;   // the layer's nominal rate
    ZelUint32 frameRate;     // the encoder's rate divided by the temporal level
    ZelUint32 encoderFrameRate;
    ZelUint8 atbaOn;
    ZelUint8 doubleCharge;   // halves the slot-0 target and charges its bits twice
    ZelUint8 screenContent;
    ZelUint8 limitMode;      // graceful degradation runs in top-layer mode
    ZelUint8 spatialFiltering;  // top layer: 0 off, 1 adaptive, 2 and 3 fixed
    ZelUint8 refreshMarking;
    ZelUint32 refreshStep;   // QP step of the background refresh, 0 = off
    ZelUint32 refreshMinQp;
    ZelUint8 subjectiveOn;   // subjective improvement 1
    ZelUint32 subjectiveDelta;  // 100 = the mapped QP table
    ZelInt32 boundaryThreshold;
    ZelUint32 boundaryMode;     // the layer's intra-refresh switch: 1 signed motion
    ZelInt64 configuredRatio[4];  // Q20

    // Model.
    ZelInt64 bitRate;
    ZelInt64 groupBits;
    ZelInt32 framePosition;
    ZelUint32 frameQp;
    ZelUint32 modelQp;  // clipped to 0..51 only; read by graceful degradation
    ZelUint32 framesCounted;  // saturates at 8
    ZelUint8 codedFrame;
    // Set by a caller that marked every macroblock's motion-boundary flag of
    // the picture itself (ZelRcMarkMotionBoundaries, over its bands); the
    // next ZelRcUpdateAfterFrame then leaves them and clears it.
    ZelUint8 boundariesMarked;
    ZelInt64 target[4];
    ZelInt64 currentTarget;
    ZelInt64 activity;
    ZelInt64 previousActivity[4];
    ZelInt64 previousBits[4];
    ZelUint32 referenceQp[4];
    ZelInt64 roundingRemainder[4];  // Q20
    ZelInt64 buffer;  // positive = over budget
    ZelInt64 bufferHigh;
    ZelInt64 bufferLow;
    ZelUint64 mbQpSum;  // the caller adds every coded macroblock's QP
    ZelInt64 ratio[4];  // Q20; slot 1's entry is not used
    ZelUint32 atbaState;
    ZelInt64 atbaMaxSlot0Ratio;
    ZelInt64 atbaMinSlot3Ratio;
    ZelUint32 m3Frames;
    ZelUint32 m3Pending;
    ZelInt64 m3Bits;
    ZelInt64 m3Excess[4];
    // The refresh cycle's place as the last picture left it; the band
    // threads' steps of this picture are counted apart (refreshSteps) and
    // taken up by ZelRcRefreshCounter. The padding keeps the fields each
    // macroblock reads off the counters' lines.
    char refreshCounterPadBefore[64];
    std::atomic<ZelUint32> refreshCounter;
    char refreshCounterPadAfter[64];
    ZelRcRefreshSteps refreshSteps[ZEL_RC_REFRESH_STEP_SLOTS];
    ZelUint64 refreshStepsHandedIn;  // ZelRcAddRefreshSteps's, not yet taken up
    ZelUint32 refreshCounterAtFrame;  // the counter when the frame QP was chosen
    ZelUint32 refreshPeriod;
    ZelInt64 longTermQp;  // Q10
    ZelUint32 filterLevel;
    ZelUint64 statQpSum[4];
    ZelUint32 statFrames[4];
    ZelUint32 statCounter;
};

// Initial values, the targets of the temporal mode at 15 frames/s and the
// buffer thresholds. The caller has filled the settings above.
void ZelRcConstruct(ZelH264RcState *rc, ZelUint32 layerIndex, ZelUint32 layerCount);
void ZelRcSetBufferThresholds(ZelH264RcState *rc);
// Group bits and slot targets for the rate case; 37 for an unknown case
// (group bits are still set). index is the dependency id, or the layer index
// for a skipped frame.
ZelUint32 ZelRcComputeSlotTargets(ZelH264RcState *rc, const ZelRcGdView *gd, ZelUint32 index);
// The sum over the layer's analysis records of the cost the model reads as
// picture activity: the best temporal candidate's for dependency 0 under the
// hierarchical search, else the zero vector's.
ZelUint64 ZelRcFrameActivity(const ZelH264EncLayer *layer, ZelUint32 dependencyId);
// 0, or 37 (nothing chosen) when the temporal mode is outside 0..4. The
// temporal slot and the IDR flag are the layer's NAL unit header's.
ZelUint32 ZelRCGetFrameQP(ZelH264RcState *rc, const ZelH264EncLayer *layer, const ZelRcGdView *gd,
                          ZelUint32 dependencyId, ZelInt32 position);
// The macroblock's QP. Band threads call it concurrently for different
// macroblocks; it changes only info and the refresh counter. A caller
// that counts its refresh steps itself passes its own count (refreshSteps,
// one thread's, handed in by ZelRcAddRefreshSteps before the next frame
// QP); without one they go to the shared slots.
ZelUint32 ZelRcMacroblockQp(ZelH264RcState *rc, const ZelH264EncLayer *layer, ZelUint32 mbIndex, ZelH264EncMbInfo *info,
                            ZelUint32 *refreshSteps = nullptr);
// 0, or 38 when the method is outside 0..3.
ZelUint32 ZelRcUpdateAfterFrame(ZelH264RcState *rc, ZelH264EncLayer *layer, const ZelRcGdView *gd,
                                ZelUint32 dependencyId, ZelInt32 position, ZelInt64 bits, ZelInt64 textureBits,
                                ZelInt64 overheadBits);
// Whether ZelRcUpdateAfterFrame of the picture at position marks the
// layer's motion-boundary flags (a lowest layer's slot-0 position).
ZelBool ZelRcMotionBoundariesDue(const ZelH264RcState *rc, const ZelH264EncLayer *layer, ZelInt32 position);
// The flags of macroblocks first..last from the records as the picture left
// them; each flag reads its own macroblock and the neighbours its
// availability byte names, so bands whose macroblocks and neighbours are
// final may mark side by side.
void ZelRcMarkMotionBoundaries(const ZelH264RcState *rc, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last);
// Whether an inter macroblock sits on a motion boundary, from the facing
// 4x4 vectors of its inter-coded neighbours (bits of neighbours: 8 left,
// 16 right, 4 above, 32 below). Mode 0: some neighbour's motion differs by T
// or more and a compared neighbour block stands still; mode 1: the motion
// compresses across the macroblock or its sides move against each other by
// more than T. 0 for a macroblock that is not inter coded.
ZelUint8 ZelRcIsMotionBoundary(const ZelH264MbRecord *mb, ZelUint32 widthInMbs, ZelUint32 neighbours,
                               ZelInt32 threshold, ZelUint32 mode);
// Copies the configured slot shares into the live ones; true when one of
// them changed (the targets are then due again).
ZelBool ZelRcRefreshRatios(ZelH264RcState *rc);
// Whether a motion vector stands still.
ZelBool ZelRcIsZeroVector(const ZelH264Mv *mv);
// The background refresh of one macroblock: on a picture at cycle position
// 0 it advances the refresh counter and, for a macroblock that has stayed
// background (non-zero static count), lowers its QP from the layer's max
// QP by one refresh step per REFRESH entry its count has passed, never
// above the frame QP nor below the smaller of the frame QP and the refresh
// minimum QP. True with *qp set when the macroblock has a refresh
// candidate; false (*qp untouched) when it has none or the step is 0. The
// step is counted in *refreshSteps when given, else in the shared slots.
ZelBool ZelRcBackgroundRefreshQp(ZelH264RcState *rc, ZelUint32 mbIndex, ZelH264EncMbInfo *info, ZelInt64 *qp,
                                 ZelUint32 *refreshSteps = nullptr);
// Steps a caller counted itself, taken up with the slots' by the next
// ZelRcRefreshCounter; called between frames, no band thread stepping.
void ZelRcAddRefreshSteps(ZelH264RcState *rc, ZelUint32 steps);
// The refresh counter once every step counted so far is taken up (each one
// from c to 0 at c >= the period, else to c + 1); no band thread may be
// stepping meanwhile.
ZelUint32 ZelRcRefreshCounter(ZelH264RcState *rc);
// 0; 1 and nothing stored when percent exceeds 80.
ZelUint32 ZelRcSetAtbaMaxRatio(ZelH264RcState *rc, ZelUint32 percent);
void ZelRcSetLimitMode(ZelH264RcState *rc, ZelUint8 flag);
// The log category "ZelH264EncoderSts" of the rate control and graceful
// degradation; -1 while the log is stopped.
ZelInt32 ZelH264EncoderStsLogCategory(void);
// The rounded 2^(14 + q/6) of the model.
ZelInt64 ZelRcQstep(ZelUint32 qp);

#endif  // ZEL_H264_RATE_CONTROL_MODEL_H
