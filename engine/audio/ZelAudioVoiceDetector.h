// ZelAudioVoiceDetector: per-10-ms speech, voicing and activity flags and the
// stream level, all in integer arithmetic on 8 kHz mono.
//
// Input of another rate is resampled and only its first channel analysed.
// A spectral detector (linear-prediction energy against an adaptive
// threshold) and a two-band signal-to-noise detector run side by side on
// every second frame, steered by an open-loop pitch tracker. Audio passing
// through comes back 10 ms late. Each owner uses its own detector from one
// thread at a time, so the detector has no lock.
#ifndef ZEL_AUDIO_VOICE_DETECTOR_H
#define ZEL_AUDIO_VOICE_DETECTOR_H

#include "ZelAllocator.h"
#include "ZelAudioResampler.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_VAD_SLOTS 8u
#define ZEL_AUDIO_VAD_RING_SAMPLES 9600u
#define ZEL_AUDIO_VAD_SCRATCH_SAMPLES 960u
#define ZEL_AUDIO_VAD_HISTORY 248u
#define ZEL_AUDIO_VAD_DECIMATED 62u

typedef struct ZelAudioSampleRing
{
    ZelAllocator *allocator;
    ZelInt16 *storage;  // size samples
    ZelInt16 *scratch;  // one 10-ms slot
    ZelUint32 size;
    ZelUint32 outputRead;
    ZelUint32 write;
    ZelUint32 analysisRead;
    ZelUint32 outputDelay;
    ZelUint32 slotMs;
} ZelAudioSampleRing;

typedef struct ZelAudioVoiceDetector
{
    ZelUint8 mode;
    ZelUint32 frameSamples;
    ZelUint32 channels;
    ZelAllocator *allocator;
    ZelInt64 levelEnergy;
    ZelAudioResampler resampler;
    ZelAudioSampleRing ring;
    ZelAudioSampleRing spareRing;
    ZelUint32 sampleRate;
    ZelUint32 analysisFrame;
    ZelUint8 voice[ZEL_AUDIO_VAD_SLOTS];
    ZelUint8 voiced[ZEL_AUDIO_VAD_SLOTS];
    ZelUint8 active[ZEL_AUDIO_VAD_SLOTS];
    ZelUint32 slotCapacity;
    ZelUint32 frameCounter;  // held at 300
    ZelInt32 computeToggle;
    ZelUint32 slots;
    ZelInt32 bandRun;
    ZelInt32 spectralRun;
    ZelInt32 decision;
    ZelInt32 pitchLag;
    ZelInt32 trackedLag;
    ZelInt32 lagHistory[4];  // oldest first
    ZelInt32 lagCounts[2];   // older, newer
    ZelInt32 periodic;
    ZelInt32 stationary;
    ZelInt32 hangCount;
    ZelInt32 adaptCount;
    ZelInt32 burstCount;
    ZelInt32 bandHangRun;
    ZelInt32 bandHangCount;
    ZelInt32 bandHangFlag;
    ZelInt32 noiseRun;
    ZelInt32 voicedRun;
    ZelInt32 speechLevelValid;
    ZelInt32 bandResult;
    ZelInt32 spectralResult;
    ZelInt64 pitchGain;         // Q30
    ZelInt64 trackedPitchGain;  // Q30
    ZelInt64 spectralDistance;
    ZelInt64 threshold;
    ZelInt32 previousBandResult;
    ZelInt32 rawLags[3];      // oldest first
    ZelInt32 trackedLags[3];  // oldest first
    ZelInt32 bandClasses[2];
    // Filter states and histories.
    ZelInt64 highPassIn[3][2];   // per section: x[n-1], x[n-2]
    ZelInt64 highPassOut[3][2];  // per section: y[n-1], y[n-2]
    ZelInt64 history[ZEL_AUDIO_VAD_HISTORY];
    ZelInt64 decimated[ZEL_AUDIO_VAD_DECIMATED];
    ZelInt64 decimator[3];            // w0, w1, w2, newest first
    ZelInt64 correlationHistory[3][9];  // R1, R2, R3
    ZelInt64 averaged[4][9];            // newest first
    ZelInt64 reference[9];
    ZelInt64 residual[161];
    ZelInt64 correlation[17];
    ZelInt64 noise[2];
    ZelInt64 bandEnergy[2];
    ZelInt64 speechLevel[2];
    ZelInt64 smoothedEnergy[2];
    ZelUint64 snr[2];
    ZelUint32 slotSamples;
    ZelUint32 workLength;
} ZelAudioVoiceDetector;

// For frameSamples of 10 ms at sampleRate and channels; null when 10 ms of
// the format exceed 960 samples (logged), or an allocation or the
// resampler fails.
ZelAudioVoiceDetector *ZelAudioVoiceDetectorConstruct(ZelAudioVoiceDetector *detector, ZelUint32 sampleRate,
                                                      ZelUint32 channels, ZelUint32 frameSamples,
                                                      ZelAllocator *allocator);
// 32000 Hz mono with 320-sample frames.
ZelAudioVoiceDetector *ZelAudioVoiceDetectorConstructDefault(ZelAudioVoiceDetector *detector,
                                                             ZelAllocator *allocator);
void ZelAudioVoiceDetectorDestruct(ZelAudioVoiceDetector *detector);
void ZelAudioVoiceDetectorReset(ZelAudioVoiceDetector *detector);
// Analyses every complete 10-ms slot of the queued and given samples and
// returns the slot count; the samples come back 10 ms late. The per-slot
// flags stay in voice, voiced and active until the next call. A call of more
// than 8 slots or more audio than the ring has room for returns 0 (logged)
// and leaves the samples as they are.
ZelUint32 ZelAudioVoiceDetectorProcess(ZelAudioVoiceDetector *detector, ZelInt16 *samples, ZelUint32 count,
                                       ZelInt32 *level, ZelUint8 *voice, ZelUint8 *voiced);

// Base-10 logarithm with 32 fraction bits of 1 ... 2^31; larger values give
// that of 2^31, 0 gives 0.
ZelInt64 ZelAudioVoiceDetectorLog10(ZelUint64 value);
// dBFS level of an energy: 10 x log10(energy) - 96, truncated.
ZelInt32 ZelAudioVoiceDetectorLevel(ZelUint64 energy);

#endif  // ZEL_AUDIO_VOICE_DETECTOR_H
