// ZelAudioMixer: adds the 16-bit blocks of several playback streams into one
// block without clipping, and the plain saturating sum.
//
// The mixer is a look-ahead limiter: its output runs 5 ms behind its input.
// When a sum leaves the 16-bit range the gain falls along a half-cosine over
// the 5 ms before the overload, holds at the level that just avoids
// clipping, and rises again over the 5 ms after it; the rise continues into
// the following blocks through the carried gains. Without an overload the
// output is the plain sum, delayed. Gains are Q23 (8388608 = 1.0).
//
// Each playback device owns one mixer and calls it from its render path;
// the mixer's lock is held for one whole mix call. The mixer allocates
// nothing: its delay line, carried gains and per-block arrays are fixed, so a
// format whose blocks do not fit them (more than two channels at 48 kHz, for
// one) yields silence and one warning.
#ifndef ZEL_AUDIO_MIXER_H
#define ZEL_AUDIO_MIXER_H

#include "ZelMutex.h"
#include "ZelTypes.h"

// Samples of the delay line (3840 bytes) and of the sum array; frames of the
// carried gains and of the envelope.
#define ZEL_AUDIO_MIXER_MAX_SAMPLES 1920u
#define ZEL_AUDIO_MIXER_MAX_FRAMES 960u
#define ZEL_AUDIO_MIXER_UNITY 8388608

typedef struct ZelAudioMixer
{
    ZelMutex lock;
    ZelUint32 blockSize;  // samples of all channels per processing block: 10 ms
    ZelInt32 blocks;
    ZelInt32 blockIndex;
    ZelInt32 blocksProcessed;
    ZelUint32 channels;
    ZelUint32 sampleRate;
    ZelInt32 lookAheadSamples;
    ZelInt32 lookAheadFrames;  // N: 5 ms
    ZelInt32 pending;          // frames of the next block that still carry a release gain
    const ZelInt64 *ramp;      // N values rising from 0 to 1.0 along a half-cosine
    ZelInt16 *lastBlock;       // the previous block of the current call, in its output
    ZelInt32 *lastBlock32;     // the same for the variant over 32-bit sums
    // The look-ahead samples not yet emitted: 16-bit for ZelAudioMixerMix,
    // 32-bit for ZelAudioMixerMix32, in the same bytes.
    union
    {
        ZelInt16 delayLine[ZEL_AUDIO_MIXER_MAX_SAMPLES];
        ZelInt32 delayLine32[ZEL_AUDIO_MIXER_MAX_SAMPLES / 2];
    };
    ZelInt64 carried[ZEL_AUDIO_MIXER_MAX_FRAMES];
    ZelInt32 retroFrames;
    ZelInt32 carryFrames;
    ZelUint8 fits;              // the format's blocks and look-ahead fit the fixed arrays
    ZelUint32 warnedRate;       // the unfitting format last warned about
    ZelUint32 warnedChannels;
} ZelAudioMixer;

// Initialises the lock and the state for the format; null when the lock
// cannot be initialised or for a null mixer.
ZelAudioMixer *ZelAudioMixerConstruct(ZelAudioMixer *mixer, ZelUint32 sampleRate, ZelUint32 channels);
// Back to the state after construction with the stored format: the delay
// line is cleared and pending releases are dropped.
void ZelAudioMixerReset(ZelAudioMixer *mixer);
void ZelAudioMixerDestruct(ZelAudioMixer *mixer);
// Mixes count samples (all channels) of each of the inputCount inputs into
// output, 5 ms late. A new format re-initialises the mixer first. A format
// that does not fit the fixed arrays gives count samples of silence.
void ZelAudioMixerMix(ZelAudioMixer *mixer, const ZelInt16 *const *inputs, ZelInt16 *output, ZelUint32 count,
                      ZelUint32 inputCount, ZelUint32 sampleRate, ZelUint32 channels);
// The same limiter over sums that were added beforehand: count samples of
// input (null: silence) into output, each limited to the 16-bit range but
// held in 32 bits. The two variants share the delay line, so one mixer
// serves one of them.
void ZelAudioMixerMix32(ZelAudioMixer *mixer, const ZelInt32 *input, ZelInt32 *output, ZelUint32 count,
                        ZelUint32 sampleRate, ZelUint32 channels);

// output[i] = the sum of the inputs' sample i, limited to the 16-bit range;
// nothing is written when there are no inputs.
void ZelAudioMixSaturate(const ZelInt16 *const *inputs, ZelInt16 *output, ZelUint32 count, ZelUint32 inputCount);

// The same sum under the name the device layer's callers use.
static inline void ZelAudioMixSamples(const ZelInt16 *const *inputs, ZelInt16 *output, ZelUint32 count,
                                      ZelUint32 inputCount)
{
    ZelAudioMixSaturate(inputs, output, count, inputCount);
}

#endif  // ZEL_AUDIO_MIXER_H
