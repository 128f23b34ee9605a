// ZelAudioNoiseSuppressor: removes stationary background noise from the
// microphone signal, in single-precision floating point.
//
// 10-ms blocks are analysed in 50 % overlapping 20-ms sine windows; the
// noise is estimated per band and per bin while the voice flags report no
// speech, each band gets a gain from its signal-to-noise ratio, and the
// attenuated spectrum is filled with comfort noise shaped like the noise
// estimate. The output is one block late. The capturer owns one per audio
// source; every operation takes the object's recursive lock, so the client
// logic's thread may switch it or reset it while the capture thread runs it.
#ifndef ZEL_AUDIO_NOISE_SUPPRESSOR_H
#define ZEL_AUDIO_NOISE_SUPPRESSOR_H

#include "ZelAllocator.h"
#include "ZelAudioRFFT.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_NS_HISTORY 5u
#define ZEL_AUDIO_NS_MAX_BANDS 64u

typedef struct ZelAudioNoiseSuppressor
{
    ZelMutex lock;
    ZelUint8 on;
    ZelUint32 sampleRate;
    ZelUint32 block;
    ZelUint32 frameSamples;
    ZelUint32 windowLength;
    ZelUint32 fftSize;
    ZelUint32 halfSize;
    ZelUint32 bands;
    ZelUint32 blocksPerFrame;
    ZelInt32 voiceHistory[ZEL_AUDIO_NS_HISTORY];  // newest first
    float *inputWindow;     // N: previous block, then the current one
    float *spectrum;        // N, packed
    float *power;           // N/2 + 1
    float *powerRing;       // 5 x (N/2 + 1)
    float *smoothedPower;   // 5 x (N/2 + 1), one slot per ring entry
    float *comfortSpectrum; // N, packed
    float *comfortPower;    // N/2 + 1
    ZelUint32 *randomState; // W generator values of the current window
    float *output;          // N
    float *window;          // W
    float *transformInput;  // N
    float *overlapTail;     // B
    float *frameFloats;     // frame samples
    ZelAudioRFFT fft;
    ZelAllocator *allocator;
    float *binNoise;        // N/2 + 1
    float *bandPower;       // bands
    float *bandNoise;       // bands
    ZelInt32 firstBlock;
    float *bandGain;        // bands
    float *binGain;         // N/2 + 1
    ZelUint32 signalBlocks;
    ZelUint32 ringCounter;
    ZelInt32 level;
    float baseAttenuation;
    float attenuation;
    float slopeConstant;
    float floorGain;
    float gainScale;
    float gainExponent;
} ZelAudioNoiseSuppressor;

// Off and reset; null (with everything built so far released) for a rate
// other than 8000, 11025, 16000, 22050, 24000, 32000, 44100 or 48000, a
// failed FFT or a failed allocation.
ZelAudioNoiseSuppressor *ZelAudioNoiseSuppressorConstruct(ZelAudioNoiseSuppressor *suppressor,
                                                          ZelUint32 frameSamples, ZelUint32 sampleRate,
                                                          ZelAllocator *allocator);
void ZelAudioNoiseSuppressorDestruct(ZelAudioNoiseSuppressor *suppressor);
// Forgets the noise estimates and the overlap; level 1 again.
void ZelAudioNoiseSuppressorReset(ZelAudioNoiseSuppressor *suppressor);
void ZelAudioNoiseSuppressorSetOn(ZelAudioNoiseSuppressor *suppressor);
void ZelAudioNoiseSuppressorSetOff(ZelAudioNoiseSuppressor *suppressor);
// False for null.
ZelBool ZelAudioNoiseSuppressorIsOn(ZelAudioNoiseSuppressor *suppressor);
// Levels 0 ... 3 select 22, 16, 10 or 0 dB of base attenuation; any other
// value leaves the level as it is.
void ZelAudioNoiseSuppressorSetLevel(ZelAudioNoiseSuppressor *suppressor, ZelInt32 level);
// 0 for null.
ZelInt32 ZelAudioNoiseSuppressorGetLevel(ZelAudioNoiseSuppressor *suppressor);
// Processes one frame of frame-samples 16-bit samples, block by block, with
// one voice flag per block (non-zero = speech). Input and output may be the
// same buffer.
void ZelAudioNoiseSuppressorRun(ZelAudioNoiseSuppressor *suppressor, const ZelInt16 *input,
                                const ZelInt32 *voiceFlags, ZelInt16 *output);

// The band layout and comfort-noise generator the noise and echo
// suppressors share. Bins [lo, hi) of a band: band 0 is bins 2 and 3, then
// 4-bin bands to bin 128, 8-bin bands to 256 and 16-bin bands to 512.
void ZelAudioNsBandRange(ZelUint32 band, ZelUint32 *lo, ZelUint32 *hi);
// 32, 48 or 64 bands for the supported rates, 0 for any other.
ZelUint32 ZelAudioNsBandsForRate(ZelUint32 rate);
// The next state of the 32-bit shift register with taps 0, 10, 30 and 31
// feeding the top bit.
static inline ZelUint32 ZelAudioNsNextRandom(ZelUint32 a)
{
    ZelUint32 bit = (a ^ (a >> 10) ^ (a >> 30) ^ (a >> 31)) & 1u;
    return (a >> 1) | (bit << 31);
}

// Power of bins 0 ... N/2 of a packed spectrum of size N.
void ZelAudioPowerSpectrum(const float *spectrum, float *power, ZelUint32 size);
// The mean of the five blocks of powers in ring (bins values each, one
// block after the other) into mean, then its 5-bin average across frequency
// into smoothed (3 bins next to the ends, which stay as they are); bins is
// at least 6.
void ZelAudioSmoothPowerRing(const float *ring, ZelUint32 bins, float *mean, float *smoothed);

#endif  // ZEL_AUDIO_NOISE_SUPPRESSOR_H
