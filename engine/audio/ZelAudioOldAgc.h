// ZelAudioOldAgc: the microphone's automatic gain control, in 64-bit fixed
// point.
//
// It measures each 10-ms block, tracks a long-term speech level and a noise
// floor, slews a gain towards the target speech level (faster the further
// away) and keeps the output from overflowing with a 5-ms look-ahead peak
// limiter, so its output is 5 ms late. The capturer owns one per
// microphone; every operation takes the object's recursive lock, as the
// client logic's thread switches enabled and muted while the capture thread
// processes.
#ifndef ZEL_AUDIO_OLD_AGC_H
#define ZEL_AUDIO_OLD_AGC_H

#include "ZelMutex.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_AGC_MAX_BLOCKS 16u
#define ZEL_AUDIO_AGC_MAX_BLOCK_FRAMES 480u
#define ZEL_AUDIO_AGC_DELAY_SAMPLES 960u

// Generated at build time from their rules.
extern const ZelInt64 g_zelAudioAgcTargetLevels[91];       // Q16, index = dB above one sample unit
extern const ZelInt64 g_zelAudioAgcFullRateFactors[8];     // Q30, 40 dB/s, per rate index
extern const ZelInt64 g_zelAudioAgcMinimumRiseFactors[8];  // Q30, 5 dB/s
extern const ZelInt64 g_zelAudioAgcSlewTables[8 * 17];     // Q30, 40 (k/16)^3 dB/s
extern const ZelInt64 g_zelAudioAgcRampWindows[1025];      // Q23, the rates' windows one after another
// The 0.5-dB ratio thresholds (Q23).
extern const ZelInt64 g_zelAudioAgcRatioThresholds[17];

typedef struct ZelAudioOldAgc
{
    ZelMutex lock;
    ZelUint8 enabled;
    ZelUint8 muted;
    ZelUint32 channels;
    ZelUint32 blocksPerFrame;
    ZelUint32 blockSamples;
    ZelUint32 frameSamples;
    ZelInt32 warmUpCount;
    ZelInt32 rateAdaptationArmed;
    ZelInt32 speechActive;
    ZelUint32 sampleRate;
    ZelInt32 targetIndex;
    ZelInt64 targetLevel;  // Q16
    ZelInt64 onsetRatio;   // Q30
    ZelInt64 e4;           // Q16
    ZelInt64 gain;         // Q23
    ZelInt64 riseFactor;   // Q30
    ZelInt64 fallFactor;   // Q30
    ZelInt64 fullRateFactor;
    ZelInt64 e1, e2, e3;   // Q16
    ZelInt64 speechLevel;  // Q16
    ZelInt64 levelRatio;   // Q23
    ZelInt64 limit;        // Q23
    ZelInt64 speechThreshold;
    ZelInt64 noiseFloor;
    ZelInt64 noiseCeiling;
    ZelInt32 voiceFlags[ZEL_AUDIO_AGC_MAX_BLOCKS];
    const ZelInt64 *slewTable;
    ZelInt64 minimumRiseFactor;
    ZelInt32 currentBlockIndex;
    ZelInt16 *previousBlock;
    ZelInt16 delayLine[ZEL_AUDIO_AGC_DELAY_SAMPLES];
    ZelUint32 delayLength;
    ZelUint32 lookAhead;
    const ZelInt64 *rampWindow;
} ZelAudioOldAgc;

// Disabled and unmuted; null (logged) for an unsupported rate, a channel
// count other than 1 or 2, more than 16 blocks per frame or a last block of
// more than 480 sample frames. The target index is clamped to 40 ... 90.
ZelAudioOldAgc *ZelAudioOldAgcConstruct(ZelAudioOldAgc *agc, ZelUint32 sampleRate, ZelUint32 channels,
                                        ZelUint32 frameSamples, ZelInt32 targetIndex);
// Every field but enabled, muted and the target index to its initial value;
// null on the same conditions as construction.
ZelAudioOldAgc *ZelAudioOldAgcInitialize(ZelAudioOldAgc *agc, ZelUint32 sampleRate, ZelUint32 channels,
                                         ZelUint32 frameSamples);
void ZelAudioOldAgcReset(ZelAudioOldAgc *agc);
void ZelAudioOldAgcDestruct(ZelAudioOldAgc *agc);
void ZelAudioOldAgcEnable(ZelAudioOldAgc *agc);
void ZelAudioOldAgcDisable(ZelAudioOldAgc *agc);
ZelBool ZelAudioOldAgcIsEnabled(ZelAudioOldAgc *agc);
// The mute flag, read under the lock its setters take.
ZelBool ZelAudioOldAgcIsMuted(ZelAudioOldAgc *agc);
void ZelAudioOldAgcMute(ZelAudioOldAgc *agc);
void ZelAudioOldAgcUnmute(ZelAudioOldAgc *agc);
// One flag per block of the next frame: 1 speech, 0 none, negative far-end
// speech or echo (hold the gain). Copies at most blocks-per-frame flags (at
// least one).
void ZelAudioOldAgcSetVoiceFlags(ZelAudioOldAgc *agc, const ZelInt32 *flags);
// One frame of frame-samples interleaved samples, in place, 5 ms late.
void ZelAudioOldAgcProcess(ZelAudioOldAgc *agc, ZelInt16 *samples);
// Newton's square root of m x 2^32 (Q16 RMS of a mean square).
ZelUint64 ZelAudioOldAgcSqrt(ZelUint64 meanSquare);

#endif  // ZEL_AUDIO_OLD_AGC_H
