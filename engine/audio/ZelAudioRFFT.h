// ZelAudioRFFT: the real FFT the noise suppressor and the echo suppressor
// share.
//
// Spectra use the packed layout: element 0 is DC, elements 2k - 1 and 2k are
// the real and imaginary parts of bin k (1 <= k < N/2), element N - 1 is
// Nyquist. The object belongs to one component, which calls it under its own
// lock.
//
// N real samples are taken as N/2 complex ones (even samples real, odd ones
// imaginary), transformed by a radix-4 Stockham FFT of size N/2 on separate
// real and imaginary arrays, and split into the real spectrum. All tables are
// built at construction; a transform allocates nothing.
#ifndef ZEL_AUDIO_RFFT_H
#define ZEL_AUDIO_RFFT_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_RFFT_MAX_SIZE 4096u

typedef struct ZelAudioRFFT
{
    ZelUint32 size;
    ZelInt32 scaling;       // 0: inverse scaled by 1/N; 1: forward scaled by 1/N
    float scale;            // 1/N
    float *stageTwiddles;   // per radix-4 stage of length n: w^p, w^2p, w^3p (p < n/4), six arrays of n/4
    float *splitTwiddles;   // cos and sin of 2 pi k / N for k <= N/4, two arrays of N/4 + 1
    float *work;            // two ping-pong pairs of N/2 real and N/2 imaginary values
    ZelUint32 stageFloats;
    ZelUint32 splitFloats;
    ZelAllocator *allocator;
} ZelAudioRFFT;

// For a power of two from 2 to 4096; null, logged, for any other size or a
// failed allocation. Starts in scaling mode 0.
ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *fft, ZelUint32 size, ZelAllocator *allocator);
void ZelAudioRFFTDestruct(ZelAudioRFFT *fft);
// Mode 0: forward unscaled, inverse multiplied by 1/N. Mode 1: forward
// multiplied by 1/N, inverse unscaled. Any other value is ignored.
void ZelAudioRFFTSetScaling(ZelAudioRFFT *fft, ZelInt32 mode);
// N real inputs to N packed values; false, logged, when length is not the
// object's size.
ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output);
// N packed values to N real outputs; false, logged, on a length mismatch.
ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output);

#endif  // ZEL_AUDIO_RFFT_H
