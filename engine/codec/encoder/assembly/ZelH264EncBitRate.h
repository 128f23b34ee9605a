// The encoder's bit-rate model and the split of its target rate over the
// layers. Integer-only; no state.
#ifndef ZEL_H264_ENC_BIT_RATE_H
#define ZEL_H264_ENC_BIT_RATE_H

#include "ZelH264EncCfg.h"
#include "ZelTypes.h"

// The nominal and the maximum rate (kbps) of a stream of width x height at
// fps frames per second with numSpatialLayers spatial layers: linear in six
// ranges of the macroblocks per second at 30 frames per second,
// scaled by the frame rate and the layer count; at least 50 and 110 kbps.
ZelUint32 ZelH264EncNominalBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSpatialLayers);
ZelUint32 ZelH264EncMaxBitRate(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSpatialLayers);

// The split of targetKbps over the spatial layers (one quality layer each,
// lowest first; layers[i] sized widths[i] x heights[i]) by their rate
// ratios, the top layer's bitrateLimit capping the total and every layer's
// limit (raised to its nominal rate) capping its group. frameRatePreference
// is the configuration's gd.frameRatePreferenceHigh: without it nominal
// rates are raised by 30 %. assigned[i] gets layer i's kbps. Zero rate
// ratios are taken as their defaults (100 for the first layer, 200 above).
void ZelH264EncoderCalculateBitrate_(const ZelH264EncSLyrCfg *layers, const ZelUint32 *widths, const ZelUint32 *heights,
                            ZelUint32 count, ZelUint32 targetKbps, ZelUint32 frameRate, ZelBool frameRatePreference,
                            ZelUint32 *assigned);

// The QP range of the lowest layer when its rate is held to the rate model
// (bitrateLimitOn): rate is the layer's assigned kbps, nominal and maximum
// its model rates as the split computes them (nominal already raised by
// 30 % without frameRatePreference). Below the nominal rate the layer may
// go up to QP 48; from 41 % of the way to the maximum rate on it stays at
// 37; in between the ceiling falls in steps towards 37, capped at 45 (41
// without frameRatePreference). The floor is 15.
void ZelH264EncBitrateLimitQpRange(ZelUint32 rate, ZelUint32 nominal, ZelUint32 maximum, ZelBool frameRatePreference,
                                   ZelUint32 *minQp, ZelUint32 *maxQp);

#endif  // ZEL_H264_ENC_BIT_RATE_H
