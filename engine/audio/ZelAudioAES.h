// ZelAudioAES: the acoustic echo suppressor, in single-precision floating
// point.
//
// It keeps the loudspeaker signal (the reference) in a ring, finds the echo
// delay and coupling by block-level analysis of both streams, and attenuates
// the microphone spectrum bin by bin against the delay-aligned reference
// spectrum, with comfort noise and a residual post-filter. The playback
// thread feeds the reference, the capture thread runs each microphone frame;
// the object's recursive lock serialises them. Lock order: suppressor, then
// talk tracker; suppressor, then microphone record, then speaker record. The
// caller owns the object's memory; everything else is allocated at
// construction from the given allocator, and the feed and frame operations
// allocate nothing (except when the playback rate changes).
#ifndef ZEL_AUDIO_AES_H
#define ZEL_AUDIO_AES_H

#include "ZelAllocator.h"
#include "ZelAudioAesAnalysis.h"
#include "ZelAudioRFFT.h"
#include "ZelAudioResampler.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_AES_FLAG_RING 96u
#define ZEL_AUDIO_AES_HISTORY_DEPTH 10u
#define ZEL_AUDIO_AES_VOICE_WINDOW 5u
#define ZEL_AUDIO_AES_TALK_ACTIVE 35
#define ZEL_AUDIO_AES_TALK_VOTES 100

// Decides from far-end voiced blocks whether the microphone reacts to
// far-end speech at all.
typedef struct ZelAudioAesTalkTracker
{
    ZelInt32 activeRing[ZEL_AUDIO_AES_TALK_ACTIVE];
    ZelInt32 activeIndex;
    ZelInt32 reactingVotes[ZEL_AUDIO_AES_TALK_VOTES];
    ZelInt32 reactingIndex;
    ZelInt32 silentVotes[ZEL_AUDIO_AES_TALK_VOTES];
    ZelInt32 silentIndex;
    ZelInt32 reactingCount;
    ZelInt32 silentCount;
    ZelInt32 unvotedBlocks;
    ZelInt32 voteTotal;
    ZelUint8 echoEvidence;
    ZelUint8 noEcho;
    ZelInt32 micBlocks;
    ZelMutex lock;
} ZelAudioAesTalkTracker;

typedef struct ZelAudioAES
{
    ZelUint8 on;  // read and written atomically, without the lock
    ZelInt32 streamCount;
    ZelMutex lock;
    ZelUint32 sampleRate;
    ZelUint32 referenceRate;
    ZelUint32 blockLength;
    ZelUint32 frameLength;
    ZelUint32 windowLength;
    ZelUint32 transformLength;
    ZelUint32 halfTransformLength;
    ZelUint32 framePlusExtra;
    ZelUint32 extraLength;
    ZelUint32 ringLength;
    ZelUint32 bandCount;
    ZelUint32 blocksPerFrame;
    ZelUint32 micNoiseCount;
    ZelUint32 refNoiseCount;
    ZelInt32 delayBlocks;
    ZelUint32 flagRingLength;
    ZelUint32 historyDepth;
    ZelInt32 farVoiceRing[ZEL_AUDIO_AES_FLAG_RING];
    ZelInt32 farVoicedRing[ZEL_AUDIO_AES_FLAG_RING];
    ZelInt32 farActiveRing[ZEL_AUDIO_AES_FLAG_RING];
    ZelInt32 farVoiceOutput[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 nearVoice[ZEL_AUDIO_AES_VOICE_WINDOW];  // newest first
    ZelInt32 nearVoiced[ZEL_AUDIO_AES_VOICE_WINDOW];
    ZelInt32 nearActive[ZEL_AUDIO_AES_VOICE_WINDOW];
    ZelInt32 farVoice[ZEL_AUDIO_AES_VOICE_WINDOW];
    ZelInt32 farVoiced[ZEL_AUDIO_AES_VOICE_WINDOW];
    ZelInt32 farActive[ZEL_AUDIO_AES_VOICE_WINDOW];
    ZelUint32 refRead;
    ZelUint32 refWrite;
    ZelUint32 flagWrite;
    ZelUint32 flagRead;

    // Spectral state (K = N/2 + 1 bins, Q bands).
    float *window;          // W + 1
    float *refBlock;        // N
    float *micBlock;        // N
    float *transformInput;  // N
    float *refSpectrum;     // N
    float *micSpectrum;     // N
    float *refPower;        // 10 x K, a ring of blocks: age j at slot (powerHead + j) % 10
    float *micPower;        // 10 x K, the same
    float *rawRing;         // 5 x K
    float *smoothRing;      // 5 x K
    ZelInt32 blockCounter;
    ZelUint32 powerHead;
    float *pathGain;        // K
    float *refNoise;        // K
    float *refNoiseSmooth;  // K
    float *micNoise;        // K
    float *micNoiseSmooth;  // K
    float *gain;            // K
    ZelUint32 *noiseWords;  // W
    float *noiseSpectrum;   // N
    float *noisePower;      // K
    float *comfortA;        // N
    float *comfortGainBins; // K
    float *comfortGainBands;// Q
    float *micBandNoise;    // Q
    float *processedPower;  // K
    float *residualBins;    // K
    float *bandResidual;    // Q
    float *bandNoise;       // Q
    float *bandPostGain;    // Q
    float *postGain;        // K
    float *outputBuffer;    // N
    float *overlapTail;     // B
    float *bandWidth;       // Q
    float *bandInverseWidth;// Q
    ZelInt32 *bandCentre;   // Q
    float *bandSlope;       // Q
    float micFloorMean;
    float micMeanGate;
    float residualLevel;
    float levelGain;
    float expansionGain;
    float exponent;
    ZelInt32 firstBlock;

    float *referenceRing;    // L
    float *referenceScratch; // 20 F
    float *micSamples;       // 20 F
    ZelAudioRFFT transform;
    ZelAllocator *allocator;
    ZelAudioResampler resampler;
    ZelUint8 resamplerBuilt;
    ZelUint8 nearEndOnly;
    ZelAudioAesTalkTracker *talkTracker;
    ZelAudioAesMicInfo *micInfo;
    ZelAudioAesSpkInfo *spkInfo;
    ZelUint8 gainFloorMode;
    float previousOutputRatio;
} ZelAudioAES;

// Off and reset. Null (logged when the format is refused) for a rate other
// than 8000, 11025, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, a frame
// length that is not 1 to 8 whole 10-ms blocks, or a failed allocation;
// everything built so far is released.
ZelAudioAES *ZelAudioAESConstruct(ZelAudioAES *aes, ZelUint32 frameLength, ZelUint32 sampleRate,
                                  ZelUint32 extraLength, ZelAllocator *allocator);
// Frees every array and sub-object; null and a second call are ignored.
void ZelAudioAESDestruct(ZelAudioAES *aes);
// Rebuilds a constructed suppressor for another frame length and rate, off
// and reset, under its own lock, so that a playback thread feeding the
// reference meanwhile waits and then sees the new format. False (nothing
// changed) for a format the construction refuses; false with the object
// off and empty (still destructible) when an allocation fails.
ZelBool ZelAudioAESResize(ZelAudioAES *aes, ZelUint32 frameLength, ZelUint32 sampleRate, ZelUint32 extraLength);
// Returns all state to its initial values; the reason is only informative.
void ZelAudioAESReset(ZelAudioAES *aes, ZelInt32 reason);
void ZelAudioAesSetAesOn(ZelAudioAES *aes);
void ZelAudioAesSetAesOff(ZelAudioAES *aes);
// The on byte; 0 for null.
ZelUint8 ZelAudioAesIsAesOn(ZelAudioAES *aes);
void ZelAudioAesAddStream(ZelAudioAES *aes);
void ZelAudioAesRemoveStream(ZelAudioAES *aes);
ZelInt32 ZelAudioAesGetStreamNum(ZelAudioAES *aes);
void ZelAudioAesSetStreamNum(ZelAudioAES *aes, ZelUint32 count);

// Appends one chunk of loudspeaker audio (count samples, all channels) with
// the detector's flags of its blocks. A chunk longer than the scratch goes
// in pieces; nothing is stored when a parameter is null or the resampler for
// a new rate cannot be built.
void ZelAudioAESUpdateReferenceInformation(ZelAudioAES *aes, const ZelInt16 *samples, ZelUint32 count,
                                           const ZelInt32 *voice, const ZelInt32 *voiced, const ZelInt32 *active,
                                           ZelUint32 blocks, ZelUint32 sampleRate, ZelUint32 channels);
// Processes one capture frame of F samples into output (which may be the
// input). Returns the echo delay in ms, 10 ... 300; 0 on a null argument.
ZelInt32 ZelAudioAESRunEchoSuppressor(ZelAudioAES *aes, const ZelInt16 *samples, const ZelInt32 *voice,
                                      const ZelInt32 *voiced, const ZelInt32 *active, ZelInt16 *output);
// The far-end voice flag of each block of the last frame.
void ZelAudioAesGetFarEndVoice(ZelAudioAES *aes, ZelInt32 *destination, ZelUint32 *count);
// count per-block voice flags of the speaker record, oldest first, ending 6
// blocks before its newest.
void ZelAudioAesGetSpeakerVoiceHistory(ZelAudioAES *aes, ZelInt32 *destination, ZelUint32 count);
// The echo coupling in dB, truncated; -99 for null or off, -80 before the
// coupling has been updated seven times.
ZelInt32 ZelAudioAesGetEchoCoupling(ZelAudioAES *aes);
// The client logic's statistics thread reads it by this name.
inline ZelInt32 ZelAudioAesGetCouplingLevel(ZelAudioAES *aes) { return ZelAudioAesGetEchoCoupling(aes); }
// The name the application framework knows it by.
static inline ZelInt32 ZelAudioAesGetEchoLevel(ZelAudioAES *aes)
{
    return ZelAudioAesGetEchoCoupling(aes);
}

// The talk tracker (all under its own lock).
ZelAudioAesTalkTracker *ZelAudioAesTalkTrackerConstruct(ZelAudioAesTalkTracker *tracker);
void ZelAudioAesTalkTrackerDestruct(ZelAudioAesTalkTracker *tracker);
void ZelAudioAesTalkTrackerReset(ZelAudioAesTalkTracker *tracker);
void ZelAudioAesTalkTrackerAddUnvoted(ZelAudioAesTalkTracker *tracker, ZelInt32 count);
void ZelAudioAesTalkTrackerClearUnvoted(ZelAudioAesTalkTracker *tracker);
// The per-frame vote with the frame's active flags.
void ZelAudioAesTalkTrackerUpdate(ZelAudioAesTalkTracker *tracker, const ZelAudioAES *aes, const ZelInt32 *active);
// 1 for a null tracker.
ZelUint8 ZelAudioAesTalkTrackerGetEchoEvidence(ZelAudioAesTalkTracker *tracker);
// 0 for a null tracker.
ZelUint8 ZelAudioAesTalkTrackerGetNoEcho(ZelAudioAesTalkTracker *tracker);

// One 10-ms block of the spectral stage (called by the frame driver under
// the lock): B microphone samples in, B output samples at out.
void ZelAudioAesProcessBlock(ZelAudioAES *aes, const float *mic, ZelInt16 *out, ZelUint32 blockIndex, float gainFloor,
                             ZelInt32 adaptation);
// The spectral stage's window, once per format (part of the construction).
void ZelAudioAesSpectralBuild(ZelAudioAES *aes);
// The spectral stage's initial state (part of the reset).
void ZelAudioAesSpectralReset(ZelAudioAES *aes);

#endif  // ZEL_AUDIO_AES_H
