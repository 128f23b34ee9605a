/*
 * Suppresses steady background noise in 16-bit audio, one 10 ms block at a time, in the frequency
 * domain. A run transforms the previous and the new block under a sine window, scales the spectrum
 * by band gains taken from the ratio of signal to tracked noise, adds generated comfort noise and
 * overlap-adds the inverse transform, so the output lags by one block. Within a block the order is
 * fixed: power smoothing and comfort noise borrow the transform's input buffer in turn, and the
 * gain step needs both results. Estimates and overlap persist between runs, guarded by the lock.
 */
#include "ZelAudioNoiseSuppressor.h"

#include <cmath>
#include <cstring>

#include "ZelAudio.h"
#include "ZelAudioVector.h"

// Base attenuation in dB per level.
static const float s_baseAttenuation[4] = {22.0f, 16.0f, 10.0f, 0.0f};

// The band list shared by every rate: band 0 is bins [2, 4), then 4-bin
// bands to bin 128, 8-bin bands to 256 and 16-bin bands to 512; a rate uses
// as many as cover its half spectrum (32, 48 or 64).
static constexpr ZelUint32 ZelAudioNsBandStart(ZelUint32 band)
{
    // The formulas must meet where they switch, since a band's end is the next band's start: band
    // 32 starts at 128 by either one, band 48 at 256.
    return band == 0 ? 2 : band < 32 ? 4 * band : band < 48 ? 128 + 8 * (band - 32) : 256 + 16 * (band - 48);
}

void ZelAudioNsBandRange(ZelUint32 band, ZelUint32 *lo, ZelUint32 *hi)
{
    *lo = ZelAudioNsBandStart(band);
    *hi = ZelAudioNsBandStart(band + 1);
}

// The bands are contiguous, so band i is [edge i, edge i + 1); the per-block
// loops read the edges from this table.
struct ZelAudioNsBandEdges
{
    ZelUint16 edge[ZEL_AUDIO_NS_MAX_BANDS + 1];
    constexpr ZelAudioNsBandEdges() : edge()
    {
        for (ZelUint32 i = 0; i <= ZEL_AUDIO_NS_MAX_BANDS; i++)
            edge[i] = (ZelUint16)ZelAudioNsBandStart(i);
    }
};
static constexpr ZelAudioNsBandEdges s_bands;

ZelUint32 ZelAudioNsBandsForRate(ZelUint32 rate)
{
    // The count follows from the transform size that construction derives: 11025 Hz has 110-sample
    // blocks, a 220-sample window and a 256-point transform, so 32 bands reach its bin 128. 0
    // marks an unsupported rate and makes construction fail.
    switch (rate)
    {
        case 8000:
        case 11025:
            return 32;
        case 16000:
        case 22050:
        case 24000:
            return 48;
        case 32000:
        case 44100:
        case 48000:
            return 64;
        default:
            return 0;
    }
}

// The spectrum is packed: element 0 is the real bin 0, elements 2k - 1 and 2k are the real and
// imaginary parts of bin k, and the last element is the real bin size / 2. For size 256, bin 1
// sits at 1 and 2, bin 127 at 253 and 254, and 129 powers are written.
void ZelAudioPowerSpectrum(const float *spectrum, float *power, ZelUint32 size)
{
    if (spectrum == nullptr || power == nullptr || size < 2)
        return;
    ZelUint32 half = size / 2;
    power[0] = spectrum[0] * spectrum[0];
    ZelUint32 k = 1;
    for (; k + 4 <= half; k += 4)
    {
        ZelV4 re, im;
        ZelV4Deinterleave(spectrum + 2 * k - 1, &re, &im);
        ZelV4Store(power + k, re * re + im * im);
    }
    for (; k < half; k++)
        power[k] = spectrum[2 * k - 1] * spectrum[2 * k - 1] + spectrum[2 * k] * spectrum[2 * k];
    power[half] = spectrum[size - 1] * spectrum[size - 1];
}

// Every float buffer with its length, so that construction and destruction
// walk one list.
struct ZelAudioNsBuffer
{
    float **pointer;
    ZelUint32 count;
};

// Lengths come from the size fields, so these must be set before the first call and stay unchanged
// until the release, which hands the same byte counts back to the allocator. The caller's list
// needs room for 17 entries.
static ZelUint32 ZelAudioNsBuffers(ZelAudioNoiseSuppressor *s, ZelAudioNsBuffer *list)
{
    ZelUint32 n = s->fftSize, bins = s->halfSize + 1, w = s->windowLength;
    ZelAudioNsBuffer all[] = {
        {&s->inputWindow, n},         {&s->spectrum, n},         {&s->power, bins},
        {&s->powerRing, 5 * bins},    {&s->smoothedPower, 5 * bins}, {&s->comfortSpectrum, n},
        {&s->comfortPower, bins},     {&s->output, n},           {&s->window, w},
        {&s->transformInput, n},      {&s->overlapTail, s->block}, {&s->frameFloats, s->frameSamples},
        {&s->binNoise, bins},         {&s->bandPower, s->bands}, {&s->bandNoise, s->bands},
        {&s->bandGain, s->bands},     {&s->binGain, bins},
    };
    ZelUint32 count = (ZelUint32)(sizeof(all) / sizeof(all[0]));
    for (ZelUint32 i = 0; i < count; i++)
        list[i] = all[i];
    return count;
}

// Also serves a construction that failed halfway: pointers not yet allocated are still null from
// the initial clearing and are skipped.
static void ZelAudioNsRelease(ZelAudioNoiseSuppressor *s)
{
    ZelAudioNsBuffer list[32];
    ZelUint32 count = ZelAudioNsBuffers(s, list);
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (*list[i].pointer != nullptr)
            ZelAllocatorDeallocate(s->allocator, *list[i].pointer, (list[i].count ? list[i].count : 1) * 4u);
        *list[i].pointer = nullptr;
    }
    if (s->randomState != nullptr)
        ZelAllocatorDeallocate(s->allocator, s->randomState, s->windowLength * 4u);
    s->randomState = nullptr;
}

// The caller holds the lock, or is the constructor, whose object is not in use yet. The level
// returns to 1, so one chosen earlier must be set again; the on flag is left as it is.
static void ZelAudioNsResetLocked(ZelAudioNoiseSuppressor *s)
{
    ZelUint32 bins = s->halfSize + 1;
    s->signalBlocks = 0;
    s->ringCounter = 0;
    const float pi = 3.14159265358979323846f;
    // The window is applied before the forward and again after the inverse transform. Samples half
    // a window apart are the sine and cosine of one angle, so their squares add up to 1 and the
    // overlap-add leaves no ripple.
    for (ZelUint32 i = 0; i < s->windowLength; i++)
        s->window[i] = (float)std::sin((double)pi * ((double)i + 0.5) / (double)s->windowLength);
    std::memset(s->overlapTail, 0, s->block * sizeof(float));
    std::memset(s->frameFloats, 0, s->frameSamples * sizeof(float));
    std::memset(s->inputWindow, 0, s->fftSize * sizeof(float));
    std::memset(s->spectrum, 0, s->fftSize * sizeof(float));
    std::memset(s->comfortSpectrum, 0, s->fftSize * sizeof(float));
    std::memset(s->output, 0, s->fftSize * sizeof(float));
    std::memset(s->transformInput, 0, s->fftSize * sizeof(float));
    std::memset(s->voiceHistory, 0, sizeof(s->voiceHistory));
    std::memset(s->power, 0, bins * sizeof(float));
    std::memset(s->powerRing, 0, 5 * bins * sizeof(float));
    std::memset(s->smoothedPower, 0, 5 * bins * sizeof(float));
    std::memset(s->comfortPower, 0, bins * sizeof(float));
    std::memset(s->binNoise, 0, bins * sizeof(float));
    for (ZelUint32 k = 0; k < bins; k++)
        s->binGain[k] = 1.0f;
    for (ZelUint32 b = 0; b < s->bands; b++)
    {
        s->bandPower[b] = 1e-6f;
        s->bandNoise[b] = 1e-6f;
        s->bandGain[b] = 1.0f;
    }
    s->randomState[0] = 3147;
    for (ZelUint32 j = 1; j < s->windowLength; j++)
        s->randomState[j] = ZelAudioNsNextRandom(s->randomState[j - 1]);
    s->level = 1;
    s->baseAttenuation = s_baseAttenuation[1];
    // The floor gain, scale and exponent below are what the gain step's formulas give for -12 dB:
    // 10^(-12 / 20), 10^(-12 x 6 / 666.666) and 12 x 0.04 = 0.48. A new start value has to change
    // them together.
    s->attenuation = -12.0f;
    s->slopeConstant = 6.0f;
    s->floorGain = (float)std::pow(10.0, -0.6);
    s->gainScale = (float)std::pow(10.0, -0.10800010299692439);
    s->gainExponent = 0.48f;
    s->firstBlock = 1;
}

ZelAudioNoiseSuppressor *ZelAudioNoiseSuppressorConstruct(ZelAudioNoiseSuppressor *suppressor,
                                                          ZelUint32 frameSamples, ZelUint32 sampleRate,
                                                          ZelAllocator *allocator)
{
    if (suppressor == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(suppressor, 0, sizeof(*suppressor));
    ZelUint32 bands = ZelAudioNsBandsForRate(sampleRate);
    if (bands == 0)
        return nullptr;
    ZelAudioNoiseSuppressor *s = suppressor;
    s->allocator = allocator;
    s->sampleRate = sampleRate;
    s->block = sampleRate / 100;
    s->frameSamples = frameSamples;
    // The window spans two blocks, so neighbouring windows overlap by half. It is zero-padded to
    // the next power of two: 44100 Hz has 441-sample blocks, an 882-sample window and a 1024-point
    // transform.
    s->windowLength = 2 * s->block;
    s->fftSize = 1;
    while (s->fftSize < s->windowLength)
        s->fftSize *= 2;
    s->halfSize = s->fftSize / 2;
    s->bands = bands;
    s->blocksPerFrame = frameSamples / s->block;
    if (ZelMutexConstruct(&s->lock) == nullptr)
        return nullptr;
    if (ZelAudioRFFTConstruct(&s->fft, s->fftSize, allocator) == nullptr)
    {
        ZelMutexDestruct(&s->lock);
        return nullptr;
    }
    ZelAudioRFFTSetScaling(&s->fft, 1);
    ZelAudioNsBuffer list[32];
    ZelUint32 count = ZelAudioNsBuffers(s, list);
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < count && ok; i++)
    {
        *list[i].pointer = (float *)ZelAllocatorAllocate(allocator, (list[i].count ? list[i].count : 1) * 4u);
        ok = *list[i].pointer != nullptr;
    }
    if (ok)
    {
        s->randomState = (ZelUint32 *)ZelAllocatorAllocate(allocator, s->windowLength * 4u);
        ok = s->randomState != nullptr;
    }
    if (!ok)
    {
        ZelAudioNsRelease(s);
        ZelAudioRFFTDestruct(&s->fft);
        ZelMutexDestruct(&s->lock);
        return nullptr;
    }
    ZelAudioNsResetLocked(s);
    return s;
}

void ZelAudioNoiseSuppressorDestruct(ZelAudioNoiseSuppressor *suppressor)
{
    // A null allocator marks a destructed object, so a second call returns here and a later run
    // does nothing.
    if (suppressor == nullptr || suppressor->allocator == nullptr)
        return;
    ZelMutexLock(&suppressor->lock);
    ZelAudioNsRelease(suppressor);
    ZelAudioRFFTDestruct(&suppressor->fft);
    suppressor->allocator = nullptr;
    ZelMutexUnlock(&suppressor->lock);
    ZelMutexDestruct(&suppressor->lock);
}

void ZelAudioNoiseSuppressorReset(ZelAudioNoiseSuppressor *suppressor)
{
    if (suppressor == nullptr)
        return;
    ZelMutexLock(&suppressor->lock);
    ZelAudioNsResetLocked(suppressor);
    ZelMutexUnlock(&suppressor->lock);
}

// The flag is only stored and reported; a run processes its input whichever way it is set, so
// acting on it is up to the caller.
static void ZelAudioNsSetOnFlag(ZelAudioNoiseSuppressor *suppressor, ZelUint8 on)
{
    if (suppressor == nullptr)
        return;
    ZelMutexLock(&suppressor->lock);
    suppressor->on = on;
    ZelMutexUnlock(&suppressor->lock);
}

void ZelAudioNoiseSuppressorSetOn(ZelAudioNoiseSuppressor *suppressor)
{
    ZelAudioNsSetOnFlag(suppressor, 1);
}

void ZelAudioNoiseSuppressorSetOff(ZelAudioNoiseSuppressor *suppressor)
{
    ZelAudioNsSetOnFlag(suppressor, 0);
}

ZelBool ZelAudioNoiseSuppressorIsOn(ZelAudioNoiseSuppressor *suppressor)
{
    if (suppressor == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&suppressor->lock);
    ZelBool on = suppressor->on != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&suppressor->lock);
    return on;
}

void ZelAudioNoiseSuppressorSetLevel(ZelAudioNoiseSuppressor *suppressor, ZelInt32 level)
{
    // The level indexes the attenuation table, so an unknown one is ignored.
    if (suppressor == nullptr || level < 0 || level > 3)
        return;
    ZelMutexLock(&suppressor->lock);
    // Picked up by the next gain step. It reaches the gains gradually, since the attenuation moves
    // a tenth of the way to its target per block.
    suppressor->level = level;
    ZelMutexUnlock(&suppressor->lock);
}

ZelInt32 ZelAudioNoiseSuppressorGetLevel(ZelAudioNoiseSuppressor *suppressor)
{
    if (suppressor == nullptr)
        return 0;
    ZelMutexLock(&suppressor->lock);
    ZelInt32 level = suppressor->level;
    ZelMutexUnlock(&suppressor->lock);
    return level;
}

// A one-block gap between speech blocks is taken as speech, so that the
// noise estimate does not learn from the short pauses inside words.
static void ZelAudioNsPushVoiceFlag(ZelAudioNoiseSuppressor *s, ZelInt32 flag)
{
    // Entry 0 is the newest. The shift starts at the oldest entry so that no value is overwritten
    // before it is copied.
    ZelInt32 *h = s->voiceHistory;
    for (ZelUint32 i = ZEL_AUDIO_NS_HISTORY - 1; i > 0; i--)
        h[i] = h[i - 1];
    h[0] = flag != 0 ? 1 : 0;
    if (h[0] == 1 && h[2] == 1 && h[1] == 0)
        h[1] = 1;
    if (h[1] == 1 && h[3] == 1 && h[2] == 0)
        h[2] = 1;
    if (h[2] == 1 && h[4] == 1 && h[3] == 0)
        h[3] = 1;
}

// Band gains to bin gains: flat below the first centre and above the last,
// linear between neighbouring centres. Bins 0 and 1 are always removed.
static void ZelAudioNsInterpolate(const ZelAudioNoiseSuppressor *s, const float *bandGain, float *binGain)
{
    const ZelUint16 *edge = s_bands.edge;
    for (ZelUint32 k = 2; k < (ZelUint32)(edge[0] + edge[1]) / 2; k++)
        binGain[k] = bandGain[0];
    const ZelV4 steps = {0.0f, 1.0f, 2.0f, 3.0f};
    for (ZelUint32 i = 0; i + 1 < s->bands; i++)
    {
        // The centres of bands 0 and 1 are 3 and 6, so bin 4 has t = 1/3 and gets two thirds of
        // the first gain and one third of the second. Edges increase strictly, so cNext - c is not
        // 0.
        ZelUint32 c = (ZelUint32)(edge[i] + edge[i + 1]) / 2, cNext = (ZelUint32)(edge[i + 1] + edge[i + 2]) / 2;
        float slope = 1.0f / (float)(cNext - c);
        ZelUint32 k = c;
        ZelV4 gain = ZelV4Splat(bandGain[i]), gainNext = ZelV4Splat(bandGain[i + 1]), vSlope = ZelV4Splat(slope);
        for (; k + 4 <= cNext; k += 4)
        {
            ZelV4 t = (ZelV4Splat((float)(k - c)) + steps) * vSlope;
            ZelV4Store(binGain + k, (ZelV4Splat(1.0f) - t) * gain + t * gainNext);
        }
        for (; k < cNext; k++)
        {
            float t = (float)(k - c) * slope;
            binGain[k] = (1.0f - t) * bandGain[i] + t * bandGain[i + 1];
        }
    }
    ZelUint32 last = s->bands - 1;
    // Stops at bin halfSize - 1. The gain of bin halfSize is not written here; applying the gains
    // clears that bin directly.
    for (ZelUint32 k = (ZelUint32)(edge[last] + edge[last + 1]) / 2; k < edge[last + 1]; k++)
        binGain[k] = bandGain[last];
    binGain[0] = 0.0f;
    binGain[1] = 0.0f;
}

static void ZelAudioNsApplyBinGains(const ZelAudioNoiseSuppressor *s, float *spectrum)
{
    spectrum[0] = 0.0f;
    spectrum[s->fftSize - 1] = 0.0f;
    ZelUint32 k = 1;
    for (; k + 4 <= s->halfSize; k += 4)
    {
        ZelV4 g = ZelV4Load(s->binGain + k);
        float *at = spectrum + 2 * k - 1;  // re, im of bins k ... k + 3
        ZelV4Store(at, ZelV4Load(at) * __builtin_shufflevector(g, g, 0, 0, 1, 1));
        ZelV4Store(at + 4, ZelV4Load(at + 4) * __builtin_shufflevector(g, g, 2, 2, 3, 3));
    }
    for (; k < s->halfSize; k++)
    {
        spectrum[2 * k - 1] *= s->binGain[k];
        spectrum[2 * k] *= s->binGain[k];
    }
}

// Two passes: the mean over the ring's five rows, whose order does not matter, then the mean over
// neighbouring bins. mean and smoothed must be different buffers, because the second pass still
// reads bins behind the one it writes.
void ZelAudioSmoothPowerRing(const float *ring, ZelUint32 bins, float *mean, float *smoothed)
{
    const float *r0 = ring, *r1 = r0 + bins, *r2 = r1 + bins, *r3 = r2 + bins, *r4 = r3 + bins;
    const ZelV4 fifth = ZelV4Splat(5.0f);
    ZelUint32 k = 0;
    for (; k + 4 <= bins; k += 4)
        ZelV4Store(mean + k, (ZelV4Load(r0 + k) + ZelV4Load(r1 + k) + ZelV4Load(r2 + k) + ZelV4Load(r3 + k) +
                              ZelV4Load(r4 + k)) /
                                 fifth);
    for (; k < bins; k++)
        mean[k] = (r0[k] + r1[k] + r2[k] + r3[k] + r4[k]) / 5.0f;
    ZelUint32 half = bins - 1;
    smoothed[0] = mean[0];
    smoothed[1] = (mean[0] + mean[1] + mean[2]) / 3.0f;
    for (k = 2; k + 4 <= half - 1; k += 4)
        ZelV4Store(smoothed + k, (ZelV4Load(mean + k - 2) + ZelV4Load(mean + k - 1) + ZelV4Load(mean + k) +
                                  ZelV4Load(mean + k + 1) + ZelV4Load(mean + k + 2)) /
                                     fifth);
    for (; k + 2 <= half; k++)
        smoothed[k] = (mean[k - 2] + mean[k - 1] + mean[k] + mean[k + 1] + mean[k + 2]) / 5.0f;
    smoothed[half - 1] = (mean[half - 2] + mean[half - 1] + mean[half]) / 3.0f;
    smoothed[half] = mean[half];
}

// The 5-block average of the power, then a 5-bin average across frequency
// (3 bins next to the ends, which stay as they are).
static const float *ZelAudioNsSmoothPower(ZelAudioNoiseSuppressor *s)
{
    ZelUint32 bins = s->halfSize + 1;
    // The counter moves first, so the first block lands in slot 1 and the fifth in slot 0. The
    // returned row stays valid until its slot comes round again five blocks later.
    s->ringCounter++;
    ZelUint32 slot = s->ringCounter % 5;
    float *ring = s->powerRing + slot * bins;
    float *smoothed = s->smoothedPower + slot * bins;
    std::memcpy(ring, s->power, bins * sizeof(float));
    // The first five blocks pass their raw power through, so the zeros left in the ring by a reset
    // do not pull a mean down.
    if (s->ringCounter < 6)
    {
        std::memcpy(smoothed, s->power, bins * sizeof(float));
        return smoothed;
    }
    // The 5-block mean goes to the transform input, free between the
    // block's forward transform and the comfort noise, so that the
    // frequency smoothing reads unsmoothed neighbours on both sides.
    ZelAudioSmoothPowerRing(s->powerRing, bins, s->transformInput, smoothed);
    return smoothed;
}

// The comfort-noise generator advances every block; its spectrum is only
// needed by the gain step, so a block without signal skips the rest.
static void ZelAudioNsComfortNoise(ZelAudioNoiseSuppressor *s, ZelBool signal)
{
    ZelUint32 b = s->block, w = s->windowLength;
    // The upper half moves down and new values continue from its last one, so the noise overlaps
    // from block to block just as the input window does.
    std::memmove(s->randomState, s->randomState + b, b * sizeof(ZelUint32));
    for (ZelUint32 i = b; i < w; i++)
        s->randomState[i] = ZelAudioNsNextRandom(s->randomState[i - 1]);
    if (!signal)
        return;
    typedef ZelInt32 ZelV4i __attribute__((vector_size(16)));
    ZelUint32 i = 0;
    for (; i + 4 <= w; i += 4)
    {
        ZelV4i state;
        std::memcpy(&state, s->randomState + i, sizeof(state));
        ZelV4 value = __builtin_convertvector(state & 0xFFFF, ZelV4) - 32768.0f;
        ZelV4Store(s->transformInput + i, value * ZelV4Load(s->window + i));
    }
    for (; i < w; i++)
        s->transformInput[i] = ((float)(s->randomState[i] & 0xFFFFu) - 32768.0f) * s->window[i];
    std::memset(s->transformInput + w, 0, (s->fftSize - w) * sizeof(float));
    ZelAudioRFFTForwardTransform(&s->fft, s->transformInput, s->fftSize, s->comfortSpectrum);
    ZelAudioPowerSpectrum(s->comfortSpectrum, s->comfortPower, s->fftSize);
    float gains[ZEL_AUDIO_NS_MAX_BANDS];
    for (ZelUint32 i = 0; i < s->bands; i++)
    {
        ZelUint32 lo = s_bands.edge[i], hi = s_bands.edge[i + 1];
        float sum = 0.0f;
        for (ZelUint32 k = lo; k < hi; k++)
            sum += s->comfortPower[k];
        float mean = sum / (float)(hi - lo);
        // Brings the noise to the band's estimate, lowered by the floor gain: an estimate of 400,
        // a mean of 100 and a floor of 0.25 give 2 x 0.25 = 0.5. The small addend guards against a
        // mean of 0.
        gains[i] = std::sqrt(s->bandNoise[i] / (mean + 1e-6f)) * s->floorGain;
    }
    // binGain is only borrowed here. The gain step overwrites it with the signal's gains, so the
    // comfort noise has to be finished first.
    ZelAudioNsInterpolate(s, gains, s->binGain);
    ZelAudioNsApplyBinGains(s, s->comfortSpectrum);
}

// The estimate follows falling power even during speech, but rises only without speech. Once
// settled, a rise is capped at 5 %: from 100 with a power of 1000 the 2 % blend would give 118,
// the cap gives 105. Before that the same input gives 190. The floor of 1e-6 keeps divisions by
// the estimate defined and lets it grow again, since 5 % more than 0 is still 0.
static inline void ZelAudioNsTrack(float *noise, float g, ZelBool settled, ZelBool speech)
{
    float j = *noise;
    if (settled)
    {
        if (g < j)
            j = 0.95f * j + 0.05f * g;
        else if (!speech)
        {
            float rise = 0.02f * g + 0.98f * j, limit = 1.05f * j;
            j = rise < limit ? rise : limit;
        }
    }
    else
    {
        if (g < j)
            j = 0.5f * j + 0.5f * g;
        else if (!speech)
            j = 0.9f * j + 0.1f * g;
    }
    *noise = j > 1e-6f ? j : 1e-6f;
}

static void ZelAudioNsGainStep(ZelAudioNoiseSuppressor *s, const float *smoothed)
{
    s->baseAttenuation = s_baseAttenuation[s->level];
    for (ZelUint32 i = 0; i < s->bands; i++)
    {
        ZelUint32 lo = s_bands.edge[i], hi = s_bands.edge[i + 1];
        float sum = 0.0f;
        for (ZelUint32 k = lo; k < hi; k++)
            sum += s->power[k];
        s->bandPower[i] = std::fmax(0.55f * (sum / (float)(hi - lo)) + 0.45f * s->bandPower[i], 1e-6f);
    }
    // The first block with signal seeds the noise from its own power, at least 16, so the ratio
    // below starts at no more than 1 and the block gets the minimum gain m.
    if (s->firstBlock)
    {
        for (ZelUint32 i = 0; i < s->bands; i++)
            s->bandNoise[i] = std::fmax(s->bandPower[i], 16.0f);
        s->firstBlock = 0;
    }
    float total = 0.0f;
    for (ZelUint32 i = 0; i < s->bands; i++)
    {
        ZelUint32 lo = s_bands.edge[i], hi = s_bands.edge[i + 1];
        total += s->bandNoise[i] * (float)(hi - lo);
    }
    float m = std::fmax(std::sqrt(1.0f / total), s->floorGain);
    for (ZelUint32 i = 0; i < s->bands; i++)
    {
        // At -12 dB, power equal to the noise gives 0.78, raised to 1, so the gain is m. Ten times
        // the noise gives 2.36, and with m = 0.25 a gain of 0.59. The cap at 1 keeps a band from
        // being amplified.
        float snrGain = s->gainScale * std::pow(s->bandPower[i] / s->bandNoise[i], s->gainExponent);
        s->bandGain[i] = std::fmin(1.0f, m * std::fmax(1.0f, snrGain));
    }

    // The target attenuation follows the noise level; it serves from the
    // next block on.
    float v = 10.0f * std::log10(total + 40.0f);
    // At level 1 the base is 16: v = 30 gives -14 dB, 40 or more gives -27 and less than 25 gives
    // -7. Over the four levels the target lies between -43 and -1, so the exponent below stays
    // positive and the floor gain under 1.
    float target = v >= 40.0f ? s->baseAttenuation - 43.0f
                   : v >= 25.0f ? s->baseAttenuation - v
                                : s->baseAttenuation - 23.0f;
    s->attenuation = 0.1f * target + 0.9f * s->attenuation;
    s->floorGain = std::pow(10.0f, s->attenuation / 20.0f);
    s->gainScale = std::pow(10.0f, s->attenuation * 6.0f / ((39.3333f - 6.0f) * 20.0f));
    s->gainExponent = -s->attenuation * 0.04f;

    ZelAudioNsInterpolate(s, s->bandGain, s->binGain);
    // The ratio of these totals decides for the block as a whole: either its bins are replaced, or
    // each is topped up by its own amount.
    float signalTotal = 0.0f, noiseTotal = 0.0f;
    for (ZelUint32 k = 1; k < s->halfSize; k++)
    {
        signalTotal += s->power[k];
        noiseTotal += s->binNoise[k];
    }
    ZelAudioNsApplyBinGains(s, s->spectrum);

    // Comfort fill: below the noise the whole bin is comfort noise; above
    // it, comfort noise tops up what the gain took away.
    ZelBool replace = noiseTotal / (signalTotal + 1e-6f) >= 1.0f;
    for (ZelUint32 k = 1; k < s->halfSize; k++)
    {
        float *re = &s->spectrum[2 * k - 1], *im = &s->spectrum[2 * k];
        float comfortRe = s->comfortSpectrum[2 * k - 1], comfortIm = s->comfortSpectrum[2 * k];
        if (replace)
        {
            *re = comfortRe;
            *im = comfortIm;
            continue;
        }
        float c = s->comfortPower[k];
        float g = *re * *re + *im * *im;
        // The factor fills the missing power: c = 100 and g = 36 give sqrt(0.64) = 0.8, and a bin
        // at or above c gets nothing.
        float f = c > g ? std::sqrt(1.0f - g / (c + 1e-9f)) : 0.0f;
        f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
        *re += f * comfortRe;
        *im += f * comfortIm;
    }

    // One voice flag anywhere in the history keeps the noise estimates from rising, so speech
    // still counts for some blocks after it ends.
    ZelBool speech = ZEL_FALSE;
    for (ZelUint32 i = 0; i < ZEL_AUDIO_NS_HISTORY; i++)
        speech = speech || s->voiceHistory[i] != 0;
    // The counter advances only in blocks with signal, so the first 25 of them, 250 ms, use the
    // fast rates.
    ZelBool settled = s->signalBlocks > 24;
    for (ZelUint32 i = 0; i < s->bands; i++)
    {
        ZelUint32 lo = s_bands.edge[i], hi = s_bands.edge[i + 1];
        float sum = 0.0f;
        for (ZelUint32 k = lo; k < hi; k++)
        {
            ZelAudioNsTrack(&s->binNoise[k], smoothed[k], settled, speech);
            sum += smoothed[k];
        }
        ZelAudioNsTrack(&s->bandNoise[i], sum / (float)(hi - lo), settled, speech);
    }
    s->signalBlocks++;
}

static void ZelAudioNsBlock(ZelAudioNoiseSuppressor *s, const float *x, ZelInt16 *y)
{
    ZelUint32 b = s->block, w = s->windowLength;
    std::memmove(s->inputWindow, s->inputWindow + b, b * sizeof(float));
    std::memcpy(s->inputWindow + b, x, b * sizeof(float));
    ZelBool signal = ZEL_FALSE;
    for (ZelUint32 i = 0; i < w && !signal; i++)
        signal = s->inputWindow[i] != 0.0f;

    ZelUint32 i = 0;
    for (; i + 4 <= w; i += 4)
        ZelV4Store(s->transformInput + i, ZelV4Load(s->window + i) * ZelV4Load(s->inputWindow + i));
    for (; i < w; i++)
        s->transformInput[i] = s->window[i] * s->inputWindow[i];
    std::memset(s->transformInput + w, 0, (s->fftSize - w) * sizeof(float));
    ZelAudioRFFTForwardTransform(&s->fft, s->transformInput, s->fftSize, s->spectrum);
    ZelAudioPowerSpectrum(s->spectrum, s->power, s->fftSize);
    const float *smoothed = ZelAudioNsSmoothPower(s);
    ZelAudioNsComfortNoise(s, signal);
    if (signal)
        ZelAudioNsGainStep(s, smoothed);

    ZelAudioRFFTInverseTransform(&s->fft, s->spectrum, s->fftSize, s->output);
    for (i = 0; i + 4 <= w; i += 4)
        ZelV4Store(s->output + i, ZelV4Load(s->output + i) * ZelV4Load(s->window + i));
    for (; i < w; i++)
        s->output[i] *= s->window[i];
    // Saturating before the conversion, which truncates toward zero, gives
    // the same sample as truncating first.
    for (i = 0; i < b; i++)
    {
        // The first half completes the previous block; the second half waits in the tail for the
        // next one.
        float v = s->overlapTail[i] + s->output[i];
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        y[i] = (ZelInt16)v;
        s->overlapTail[i] = s->output[b + i];
    }
}

void ZelAudioNoiseSuppressorRun(ZelAudioNoiseSuppressor *suppressor, const ZelInt16 *input,
                                const ZelInt32 *voiceFlags, ZelInt16 *output)
{
    if (suppressor == nullptr || input == nullptr || voiceFlags == nullptr || output == nullptr ||
        suppressor->allocator == nullptr)
        return;
    ZelAudioNoiseSuppressor *s = suppressor;
    ZelMutexLock(&s->lock);
    // The whole frame is copied before anything is written, so input and output may be the same
    // buffer.
    for (ZelUint32 i = 0; i < s->frameSamples; i++)
        s->frameFloats[i] = (float)input[i];
    for (ZelUint32 i = 0; i < s->blocksPerFrame; i++)
    {
        // The flag goes in before its block, because the gain step reads the history. voiceFlags
        // needs blocksPerFrame entries.
        ZelAudioNsPushVoiceFlag(s, voiceFlags[i]);
        ZelAudioNsBlock(s, s->frameFloats + i * s->block, output + i * s->block);
    }
    ZelMutexUnlock(&s->lock);
}
