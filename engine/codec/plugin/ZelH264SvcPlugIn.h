// The module of the two H.264 SVC plug-ins: its start and stop, its eight log
// categories and the tuning parameters that every decoder instance reads.
//
// The parameters are process-wide and may be set from any thread while
// decoder threads read them; each is one relaxed atomic, since no reader
// needs two of them to agree.
#ifndef ZEL_H264_SVC_PLUG_IN_H
#define ZEL_H264_SVC_PLUG_IN_H

#include "ZelTypes.h"

// Reference-counted: base utilities, OS layer, the codec's common module
// (the encoder's start), the decoder module, the encoder module, the rate
// tracker, the H.264 RTP payload module, then the categories.
ZelBool ZelH264SvcPlugInInitialize(void);
void ZelH264SvcPlugInUninitialize(void);
// Registers the eight categories (a name already registered keeps its
// index); true.
ZelBool ZelH264SvcPlugInInitializeCategories(void);

extern ZelInt32 g_zelH264SvcPaceLogCategory;
extern ZelInt32 g_zelH264SvcEncoderPlugInLogCategory;
extern ZelInt32 g_zelH264SvcMatcherStatsLogCategory;
extern ZelInt32 g_zelH264SvcMatcherDropLogCategory;
extern ZelInt32 g_zelH264SvcBitRateLogCategory;
extern ZelInt32 g_zelH264SvcDecoderPlugInLogCategory;
extern ZelInt32 g_zelH264SvcDecoderPlugInNackLogCategory;
extern ZelInt32 g_zelH264SvcEncoderPlugInFrameDropLogCategory;

ZelInt32 ZelH264SvcDecoderPlugInLogCategory(void);
ZelInt32 ZelH264SvcDecoderPlugInNackLogCategory(void);

// Tuning ------------------------------------------------------------------------

#define ZEL_SVC_NO_LIMIT ((ZelInt64)0x7FFFFFFFFFFFFFFFll)

// Stores only for temporal levels 1 to 3; returns the level.
ZelInt32 ZelH264SvcDecoderPlugInSetMaxPacketAge(ZelInt32 level, ZelInt64 ns);
// ns; ZEL_SVC_NO_LIMIT for levels other than 1 to 3.
ZelInt64 ZelH264SvcDecoderPlugInGetMaxPacketAge(ZelInt32 level);
// Stores only for source types 0 (camera) and 2 (application sharing).
void ZelH264SvcDecoderPlugInSetDisplayAgeLimit(ZelInt32 sourceType, ZelInt64 ns);
ZelInt64 ZelH264SvcDecoderPlugInGetDisplayAgeLimit(ZelInt32 sourceType);
void ZelH264SvcDecoderPlugInSetClockRateCheck(ZelBool on);
ZelBool ZelH264SvcDecoderPlugInGetClockRateCheck(void);
void ZelH264SvcDecoderPlugInSetMaxClockRate(ZelUint32 rate);
ZelUint32 ZelH264SvcDecoderPlugInGetMaxClockRate(void);
void ZelH264SvcDecoderPlugInSetClockRateCutoff(ZelUint32 frames);
ZelUint32 ZelH264SvcDecoderPlugInGetClockRateCutoff(void);
void ZelH264SvcDecoderPlugInSetMultipleConcealment(ZelBool on);
ZelBool ZelH264SvcDecoderPlugInGetMultipleConcealment(void);
void ZelH264SvcDecoderPlugInSetDropAll(ZelBool on);
ZelBool ZelH264SvcDecoderPlugInGetDropAll(void);

// Encoder CPU profiles ------------------------------------------------------

typedef struct ZelH264SvcEncoderPlugIn ZelH264SvcEncoderPlugIn;
typedef struct ZelH264EncProfileCfgs ZelH264EncProfileCfgs;

// Applies a CPU profile to the plug-in's running encoder with the plug-in's
// stream type as the temporal kind: 4 changes nothing (true), above 4 means
// 1, below 0 is refused (false). True when the encoder took it.
ZelBool ZelH264SvcEncoderPlugInSetCpuProfile(ZelH264SvcEncoderPlugIn *plugIn, ZelInt32 profile);
// Stores the stream type (under the plug-in's lock, which the frame path
// reads it under), then applies the profile with it as above.
ZelBool ZelH264SvcEncoderPlugInSetStreamType(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 streamType, ZelInt32 profile);
// The complete configuration set of a profile (0..3) for a temporal kind;
// false, with the set untouched, for another profile.
ZelBool ZelH264SvcEncoderPlugInGetCpuProfileCfgs(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 temporalKind,
                                                 ZelInt32 profile, ZelH264EncProfileCfgs *cfgs);

// Encoder mode, option and an application encoder's defaults ------------------

// The encoder mode is the CPU profile of the running encoder, applied as
// ZelH264SvcEncoderPlugInSetCpuProfile does: 4 leaves it unchanged, above 4
// means 1, below 0 is refused. True when the encoder took it.
ZelBool ZelH264SvcEncoderPlugInSetEncoderMode(ZelH264SvcEncoderPlugIn *plugIn, ZelInt32 mode);
// The encoder's background detection switch (0 off); true when the encoder
// took it.
ZelBool ZelH264SvcEncoderPlugInSetBkgDetection(ZelH264SvcEncoderPlugIn *plugIn, ZelUint8 value);
// The encoder option is its background detection switch: 0, which a shared
// application's pictures get, turns it off.
ZelBool ZelH264SvcEncoderPlugInSetOption(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 value);
// The settings of an encoder of shared applications: encoder mode 2 and
// option 0. True when the encoder took both.
ZelBool ZelH264SvcEncoderPlugInSetApplicationDefaults(ZelH264SvcEncoderPlugIn *plugIn);

#endif  // ZEL_H264_SVC_PLUG_IN_H
