// Operating modes, CPU profiles and compute levels: how a caller's three
// levels (complexity, rate, scalability, each Low 0, Med 1, High 2) become a
// complete encoder configuration, the four fixed CPU profiles of the
// per-layer motion and intra settings, and the run-time compute level that
// makes the lowest layer cheaper or more thorough by the measured time.
#ifndef ZEL_H264_ENC_OPERATING_MODES_H
#define ZEL_H264_ENC_OPERATING_MODES_H

#include "ZelAllocator.h"
#include "ZelH264EncCfg.h"
#include "ZelTypes.h"

typedef struct ZelH264Encoder ZelH264Encoder;

// scalability + 1, but one less at a Low rate (Low scalability always 1).
ZelUint32 ZelH264OperatingModeNumSpatialLayers(const ZelH264OperatingMode *mode);
// 4 when the rate or the scalability is not Low, else 2.
ZelUint32 ZelH264OperatingModeTemporalMode(const ZelH264OperatingMode *mode);

// Applies CPU profile 0..3 to count spatial-layer records (entropy modes,
// the four temporal-layer records but their deltaQp, profileFlag; temporal
// mode 4 and the 8x8 transform on the last of several); profile 4 changes
// nothing. 1 (after a log line) for a record of more than two quality
// layers, else 0.
ZelUint32 ZelH264EncoderEncSLyrCfgsGetCpuProfile(ZelH264EncSLyrCfg *layers, ZelUint32 count, ZelUint32 profile);

// Applies CPU profile 0..3 to a running encoder: its spatial-layer records
// (copied into records from allocator, freed again) take the profile's
// entropy modes, temporal-layer settings and profileFlag of their index,
// the configuration takes the profile as complexityLevel, and both go
// through ZelH264EncoderSetEncCfgsLayers. Nothing happens (0) for profile 4 or above or
// the current complexityLevel. 5 for a null encoder or allocator, 3 when the
// record cannot be had, else what ZelH264EncoderSetEncCfgs returns (the
// encoder keeps its complexityLevel when that fails). temporalKind is the
// caller's temporal kind; no setting of a running encoder depends on it.
ZelUint32 ZelH264EncoderSetCpuProfile(ZelH264Encoder *encoder, ZelUint32 temporalKind, ZelUint32 profile,
                                      ZelAllocator *allocator);

// A complete set built from a CPU profile: the profile's thread count and
// three spatial-layer records.
typedef struct ZelH264EncProfileCfgs
{
    ZelUint32 numThreads;
    ZelH264EncSLyrCfg layers[3];
} ZelH264EncProfileCfgs;

// Fills out from profile 0..3: for each of three spatial layers temporal
// mode 1 for temporal kind 2 (else 4), size unset (0), ratio 1, one quality
// layer, the 8x8 transform on layers 1 and 2, the quality- and
// temporal-layer templates, then the profile's entropy modes, temporal-layer
// settings and profileFlag, and a rate ratio of 200 on quality layer 0 of
// layers 1 and 2. False, with out untouched, for a profile above 3.
ZelBool ZelH264EncCfgsFromCpuProfile(ZelUint32 temporalKind, ZelUint32 profile, ZelH264EncProfileCfgs *out);

// Rewrites cfg and the first NumSpatialLayers(mode) of layers (count must
// cover them) for the mode. False, with nothing changed, for a level above
// 2 or too few records.
ZelBool ZelH264EncCfgSetOperatingMode(ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layers, ZelUint32 count,
                                      const ZelH264OperatingMode *mode);

// Applies a mode to a running encoder, with as many spatial layers as the
// mode has, through ZelH264EncoderSetEncCfgsLayers; true when the encoder
// took it.
ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder *encoder, const ZelH264OperatingMode *mode);

// One step of the compute adaptation of cfg and its lowest layer after a
// frame that took durationNs: four frames in a row faster than 10 ms lower
// the level, four slower raise it (0..3); with complexityLevel 2 or 3 the
// level's row goes into the layer's four temporal-layer records.
void ZelH264EncoderSetComputeMode_(ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *lowestLayer, ZelUint64 durationNs);

#endif  // ZEL_H264_ENC_OPERATING_MODES_H
