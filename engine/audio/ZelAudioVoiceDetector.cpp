#include "ZelAudioVoiceDetector.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "ZelAudio.h"
#include "ZelAudioKernels.h"
#include "ZelLog.h"

// Loud input can carry the 64-bit correlation sums past their range; they
// wrap as two's complement (as the arithmetic is laid out for) instead of
// being undefined.
static inline ZelInt64 WMul(ZelInt64 a, ZelInt64 b)
{
    return (ZelInt64)((ZelUint64)a * (ZelUint64)b);
}
static inline ZelInt64 WAdd(ZelInt64 a, ZelInt64 b)
{
    return (ZelInt64)((ZelUint64)a + (ZelUint64)b);
}
static inline ZelInt64 Abs64(ZelInt64 v)
{
    return v < 0 ? (ZelInt64)(0 - (ZelUint64)v) : v;
}

// High-pass cascade: b0, b1, b2, c2, c1 per section (Q29).
static const ZelInt64 s_highPass[3][5] = {
    {536938432, -1073809279, 536870912, 511339616, -1043558527},
    {536803040, -1073673919, 536870912, 469877248, -1002280191},
    {447465824, -894931327, 447465504, 447399136, -979901823},
};

// The analysis window's rising half (Q30); the other half mirrors it.
static const ZelInt64 s_windowHalf[81] = {
    15970124,  19745572,  23895270,  28433746,  33374960,  38732352,  44518708,  50746092,  57425860,
    64568408,  72183368,  80279344,  88863984,  97943864,  107524360, 117609760, 128203112, 139306208,
    150919632, 163042368, 175672288, 188805728, 202437760, 216561840, 231169936, 246252576, 261798944,
    277796736, 294231968, 311089120, 328351680, 346001088, 364017792, 382380960, 401067584, 420054336,
    439316128, 458826688, 478558368, 498482496, 518569536, 538789184, 559109376, 579497792, 599921472,
    620345984, 640737216, 661059904, 681278656, 701357568, 721260672, 740951360, 760393344, 779550528,
    798386624, 816866176, 834952448, 852611584, 869807872, 886507840, 902678400, 918286720, 933301504,
    947691968, 961428736, 974483584, 986829632, 998441408, 1009294144, 1019365504, 1028633984, 1037080256,
    1044686656, 1051437120, 1057316480, 1062312896, 1066415808, 1069615936, 1071906176, 1073282816, 1073741824,
};

// Band filters applied to the correlation (Q28).
static const ZelInt64 s_bandTable[2][17] = {
    {110819368, 142091600, -8984099, -83096272, -48842140, 787948, -7475654, -44908364, -49203568, -15725394,
     12542468, 12792029, 1864287, -595755, 3414603, 4306394, 1658288},
    {127520272, -170168560, 14701988, 52278384, -9459784, -36304612, 18655706, 22041344, -28364098, 6187092,
     6879723, -2221379, -2851831, 1406312, 864830, -577795, 81162},
};

// Per SNR class: vote thresholds and frames of hangover.
static const ZelUint64 s_voteLow[8] = {70, 70, 80, 86, 89, 94, 110, 316};
static const ZelUint64 s_voteHigh[8] = {90, 126, 170, 185, 194, 209, 255, 796};
static const ZelInt32 s_hangover[8] = {5, 5, 5, 3, 0, 0, 0, 0};
static const ZelInt64 s_noiseFloor[2] = {160, 80};
static const ZelInt64 s_noiseCeiling = 82000000;
static const ZelInt64 s_classBase[2] = {77, 67};

static inline ZelInt64 ZelAudioVadWindow(ZelUint32 i)
{
    return s_windowHalf[i <= 80 ? i : 160 - i];
}

// log2 by repeated squaring of the normalised mantissa (one fraction bit
// per square), then scaled by log10(2) in Q64. The squares of one value
// depend each on the one before; the logarithms of N values are taken side
// by side, so that their chains overlap.
template <int N>
static inline void ZelAudioVadLog10(const ZelUint64 *values, ZelInt64 *logs)
{
    ZelUint32 whole[N];
    ZelUint64 x[N], fraction[N];
    for (int k = 0; k < N; k++)
    {
        ZelUint64 value = values[k] == 0 ? 1 : values[k] > 0x80000000ull ? 0x80000000ull : values[k];
        whole[k] = 63u - (ZelUint32)__builtin_clzll(value);
        x[k] = value << (31 - whole[k]);  // Q31 in [1, 2)
        fraction[k] = 0;
    }
    for (int bit = 31; bit >= 0; bit--)
        for (int k = 0; k < N; k++)
        {
            x[k] = (x[k] * x[k]) >> 31;
            if (x[k] >= (1ull << 32))
            {
                x[k] >>= 1;
                fraction[k] |= 1ull << bit;
            }
        }
    for (int k = 0; k < N; k++)
    {
        unsigned __int128 log2q32 = ((unsigned __int128)whole[k] << 32) | fraction[k];
        logs[k] = values[k] == 0                ? 0
                  : values[k] > 0x80000000ull ? 40080333579ll
                                              : (ZelInt64)((log2q32 * 0x4D104D427DE7FBCCull) >> 64);
    }
}

ZelInt64 ZelAudioVoiceDetectorLog10(ZelUint64 value)
{
    ZelInt64 log;
    ZelAudioVadLog10<1>(&value, &log);
    return log;
}

// The whole part of a value worked out from these logarithms, taken from the
// floating-point logarithm when the value lies clear of a whole number: the
// Q32 logarithm of 1 ... 2^31 is within 10^-8 of the true one (its 32
// fraction bits and the squarings' truncations), so by the margin below,
// far wider, either gives the same whole part. False near a whole number.
static inline bool ZelAudioVadClearWhole(double value, double *whole)
{
    *whole = std::floor(value);
    return value - *whole > 1e-5 && *whole + 1.0 - value > 1e-5;
}

ZelInt32 ZelAudioVoiceDetectorLevel(ZelUint64 energy)
{
    double whole;
    if (energy >= 1 && energy <= 0x80000000ull && ZelAudioVadClearWhole(10.0 * std::log10((double)energy), &whole))
        return (ZelInt32)whole - 96;
    ZelInt64 l = 10 * ZelAudioVoiceDetectorLog10(energy);
    return (ZelInt32)(l / (1ll << 32)) - 96;
}

// Thirty-one Newton steps from v / 2. The steps fall to floor(sqrt(v)) and
// from there either stay or, when v + 1 is a square, go back and forth
// between it and the next integer, so once a step does not fall the rest
// are known and their divisions are left out. Each step waits on the
// division of the one before; the roots of N values are taken side by
// side, so that their chains overlap.
//
// Below 2^50 the steps always reach floor(sqrt(v)) by the thirtieth, so
// unless v + 1 is a square (where the last steps' parity decides) the result
// is that root, which the floating-point root (exact there, after the
// check of its square) gives without the divisions.
template <int N>
static inline void ZelAudioVadIsqrt(const ZelUint64 *v, ZelUint64 *roots)
{
    ZelUint64 x[N];
    bool done[N];
    for (int k = 0; k < N; k++)
    {
        done[k] = v[k] < 2;
        roots[k] = v[k];
        x[k] = v[k] / 2;
        if (!done[k] && v[k] < (1ull << 50))
        {
            ZelUint64 r = (ZelUint64)__builtin_sqrt((double)v[k]);
            if (r * r > v[k])
                r--;
            else if ((r + 1) * (r + 1) <= v[k])
                r++;
            if ((r + 1) * (r + 1) != v[k] + 1)
            {
                roots[k] = r;
                done[k] = true;
            }
        }
    }
    for (int i = 0; i < 31; i++)
        for (int k = 0; k < N; k++)
        {
            if (done[k])
                continue;
            ZelUint64 next = (x[k] + v[k] / x[k]) / 2;
            if (next >= x[k])
            {
                roots[k] = next == x[k] || (30 - i) % 2 == 0 ? next : x[k];
                done[k] = true;
            }
            x[k] = next;
        }
    for (int k = 0; k < N; k++)
        if (!done[k])
            roots[k] = x[k];
}

// Ring ------------------------------------------------------------------------

static ZelBool ZelAudioSampleRingConstruct(ZelAudioSampleRing *ring, ZelAllocator *allocator)
{
    std::memset(ring, 0, sizeof(*ring));
    ring->allocator = allocator;
    ring->size = ZEL_AUDIO_VAD_RING_SAMPLES;
    ring->slotMs = 10;
    ring->storage = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_VAD_RING_SAMPLES * 2u);
    ring->scratch = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_VAD_SCRATCH_SAMPLES * 2u);
    if (ring->storage == nullptr || ring->scratch == nullptr)
        return ZEL_FALSE;
    std::memset(ring->storage, 0, ZEL_AUDIO_VAD_RING_SAMPLES * 2u);
    std::memset(ring->scratch, 0, ZEL_AUDIO_VAD_SCRATCH_SAMPLES * 2u);
    return ZEL_TRUE;
}

static void ZelAudioSampleRingDestruct(ZelAudioSampleRing *ring)
{
    if (ring->storage != nullptr)
        ZelAllocatorDeallocate(ring->allocator, ring->storage, ZEL_AUDIO_VAD_RING_SAMPLES * 2u);
    if (ring->scratch != nullptr)
        ZelAllocatorDeallocate(ring->allocator, ring->scratch, ZEL_AUDIO_VAD_SCRATCH_SAMPLES * 2u);
    ring->storage = ring->scratch = nullptr;
}

static inline ZelUint32 ZelAudioSampleRingBetween(const ZelAudioSampleRing *ring, ZelUint32 from)
{
    return (ring->write + ring->size - from) % ring->size;
}

// Both copy in runs up to the end of the storage, then on from its start.
static void ZelAudioSampleRingWrite(ZelAudioSampleRing *ring, const ZelInt16 *samples, ZelUint32 count)
{
    while (count > 0)
    {
        ZelUint32 run = ring->size - ring->write < count ? ring->size - ring->write : count;
        std::memcpy(ring->storage + ring->write, samples, run * sizeof(ZelInt16));
        ring->write = (ring->write + run) % ring->size;
        samples += run;
        count -= run;
    }
}

static ZelBool ZelAudioSampleRingRead(ZelAudioSampleRing *ring, ZelUint32 *position, ZelInt16 *out, ZelUint32 count)
{
    if (ZelAudioSampleRingBetween(ring, *position) < count)
        return ZEL_FALSE;
    while (count > 0)
    {
        ZelUint32 run = ring->size - *position < count ? ring->size - *position : count;
        std::memcpy(out, ring->storage + *position, run * sizeof(ZelInt16));
        *position = (*position + run) % ring->size;
        out += run;
        count -= run;
    }
    return ZEL_TRUE;
}

// Construction ----------------------------------------------------------------

void ZelAudioVoiceDetectorReset(ZelAudioVoiceDetector *detector)
{
    if (detector == nullptr)
        return;
    ZelAudioVoiceDetector *d = detector;
    d->ring.outputDelay = d->slotSamples;
    d->ring.outputRead = (d->ring.write + d->ring.size - d->ring.outputDelay) % d->ring.size;
    d->spareRing.outputRead = d->spareRing.write;
    d->spareRing.outputDelay = 0;

    d->frameCounter = 0;
    d->computeToggle = 0;
    d->slots = 0;
    d->bandRun = d->spectralRun = d->decision = 0;
    d->pitchLag = 50;
    d->trackedLag = 0;
    const ZelInt32 lags[4] = {119, 69, 111, 37};
    std::memcpy(d->lagHistory, lags, sizeof(lags));
    d->lagCounts[0] = d->lagCounts[1] = 0;
    d->periodic = 0;
    d->stationary = 1;
    d->hangCount = -1;
    d->adaptCount = 9;
    d->burstCount = 0;
    d->bandHangRun = 0;
    d->bandHangCount = 10;
    d->bandHangFlag = d->noiseRun = d->voicedRun = d->speechLevelValid = 0;
    d->bandResult = d->spectralResult = 0;
    d->pitchGain = d->trackedPitchGain = 0;
    d->spectralDistance = 0;
    d->threshold = 70000000;
    d->previousBandResult = -1;
    d->rawLags[0] = 25;
    d->rawLags[1] = 42;
    d->rawLags[2] = 59;
    d->trackedLags[0] = d->trackedLags[1] = d->trackedLags[2] = 0;
    d->bandClasses[0] = d->bandClasses[1] = 0;
    const ZelInt64 initialLevel[2] = {50000000, 5000000};
    for (int b = 0; b < 2; b++)
    {
        d->noise[b] = 82000000;
        d->speechLevel[b] = initialLevel[b];
        d->smoothedEnergy[b] = initialLevel[b];
        d->snr[b] = (ZelUint64)(d->speechLevel[b] * 65536) / (ZelUint64)d->noise[b] + 32768;
        d->bandEnergy[b] = 0;
    }
    std::memset(d->highPassIn, 0, sizeof(d->highPassIn));
    std::memset(d->highPassOut, 0, sizeof(d->highPassOut));
    std::memset(d->history, 0, sizeof(d->history));
    std::memset(d->decimated, 0, sizeof(d->decimated));
    std::memset(d->decimator, 0, sizeof(d->decimator));
    std::memset(d->correlationHistory, 0, sizeof(d->correlationHistory));
    std::memset(d->averaged, 0, sizeof(d->averaged));
    std::memset(d->residual, 0, sizeof(d->residual));
    std::memset(d->correlation, 0, sizeof(d->correlation));
    const ZelInt64 reference[9] = {393216, -262144, 65536, 0, 0, 0, 0, 0, 0};
    std::memcpy(d->reference, reference, sizeof(reference));
    std::memset(d->voice, 0, sizeof(d->voice));
    std::memset(d->voiced, 0, sizeof(d->voiced));
    std::memset(d->active, 0, sizeof(d->active));
}

ZelAudioVoiceDetector *ZelAudioVoiceDetectorConstruct(ZelAudioVoiceDetector *detector, ZelUint32 sampleRate,
                                                      ZelUint32 channels, ZelUint32 frameSamples,
                                                      ZelAllocator *allocator)
{
    if (detector == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(detector, 0, sizeof(*detector));
    ZelUint64 slotSamples = (ZelUint64)sampleRate * channels / 100;
    // One 10-ms slot must fit the ring's scratch and, resampled, the local
    // 640-sample buffer; the resampler takes at most 8 channels.
    if (sampleRate == 0 || channels == 0 || channels > ZEL_AUDIO_RESAMPLER_MAX_CHANNELS ||
        slotSamples > ZEL_AUDIO_VAD_SCRATCH_SAMPLES)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_COMMON),
                       "ZelAudioVoiceDetectorConstruct failed - unsupported format %u Hz, %u channels.", sampleRate,
                       channels);
        return nullptr;
    }
    ZelAudioVoiceDetector *d = detector;
    d->mode = 1;
    d->frameSamples = frameSamples;
    d->channels = channels;
    d->allocator = allocator;
    d->levelEnergy = 40000;
    d->sampleRate = sampleRate;
    d->analysisFrame = (ZelUint32)((ZelUint64)frameSamples * 8000 / ((ZelUint64)sampleRate * channels));
    d->slotCapacity = ZEL_AUDIO_VAD_SLOTS;
    d->slotSamples = (ZelUint32)slotSamples;
    d->workLength = d->analysisFrame + 6;
    ZelBool ok = ZelAudioSampleRingConstruct(&d->ring, allocator);
    ok = ZelAudioSampleRingConstruct(&d->spareRing, allocator) && ok;
    ZelBool resampler = ok && ZelAudioResamplerConstructPrimed(&d->resampler, (ZelInt32)sampleRate, 8000, 2,
                                                               (ZelInt32)channels, allocator) != nullptr;
    if (!resampler)
    {
        ZelAudioSampleRingDestruct(&d->ring);
        ZelAudioSampleRingDestruct(&d->spareRing);
        d->allocator = nullptr;
        return nullptr;
    }
    ZelAudioVoiceDetectorReset(d);
    return d;
}

ZelAudioVoiceDetector *ZelAudioVoiceDetectorConstructDefault(ZelAudioVoiceDetector *detector,
                                                             ZelAllocator *allocator)
{
    return ZelAudioVoiceDetectorConstruct(detector, 32000, 1, 320, allocator);
}

void ZelAudioVoiceDetectorDestruct(ZelAudioVoiceDetector *detector)
{
    if (detector == nullptr || detector->allocator == nullptr)
        return;
    ZelAudioResamplerDestruct(&detector->resampler);
    ZelAudioSampleRingDestruct(&detector->ring);
    ZelAudioSampleRingDestruct(&detector->spareRing);
    detector->allocator = nullptr;
}

// Analysis --------------------------------------------------------------------

// The decimator's step on one high-passed value; every fourth value gives a
// decimated one.
static inline void ZelAudioVadDecimate(ZelInt64 v, ZelUint32 n, ZelInt64 *w, ZelInt64 **decimated)
{
    ZelInt64 feedback = WAdd(WAdd(WMul(1050119504, w[1]), -WMul(1228092211, w[0])), -WMul(319921377, w[2]));
    ZelInt64 value = WAdd(v, -(feedback >> 29));
    if ((n + 1) % 4 == 0)
        *(*decimated)++ = WAdd(WAdd(WMul(WAdd(w[0], w[1]), -335007449) >> 30, w[2]), value);
    w[2] = w[1];
    w[1] = w[0];
    w[0] = value;
}

// The high-pass cascade into the history's newest 80 values, and the
// decimator on each as it comes. Each section's input is the output of the
// one before, so the sections share their histories: y[0] is the input,
// y[s + 1] section s's output, newest first. All the states are kept in
// locals for the frame (through the detector they would go to memory on
// every value, as the history may alias them), and the decimator's
// feedback runs beside the cascade's, whose multiplies bound the loop,
// rather than after it.
static void ZelAudioVadFrontEndPlain(ZelAudioVoiceDetector *d, const ZelInt16 *x)
{
    ZelInt64 y[4][2];
    y[0][0] = d->highPassIn[0][0];
    y[0][1] = d->highPassIn[0][1];
    for (int s = 0; s < 3; s++)
    {
        y[s + 1][0] = d->highPassOut[s][0];
        y[s + 1][1] = d->highPassOut[s][1];
    }
    ZelInt64 w[3] = {d->decimator[0], d->decimator[1], d->decimator[2]};
    ZelInt64 *h = d->history + 168;
    ZelInt64 *decimated = d->decimated + 42;
    for (ZelUint32 n = 0; n < 80; n++)
    {
        ZelInt64 v = (ZelInt64)x[n] * 1024;
        for (int s = 0; s < 3; s++)
        {
            const ZelInt64 *c = s_highPass[s];
            ZelInt64 sum = WAdd(WAdd(WMul(c[0], y[s][1]), WMul(c[1], y[s][0])), WMul(c[2], v));
            sum = WAdd(sum, -WMul(c[3], y[s + 1][1]));
            sum = WAdd(sum, -WMul(c[4], y[s + 1][0]));
            y[s][1] = y[s][0];
            y[s][0] = v;
            v = sum / (1ll << 29);
        }
        y[3][1] = y[3][0];
        y[3][0] = v;
        v /= 1024;
        v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        h[n] = v;
        ZelAudioVadDecimate(v, n, w, &decimated);
    }
    for (int s = 0; s < 3; s++)
    {
        d->highPassIn[s][0] = y[s][0];
        d->highPassIn[s][1] = y[s][1];
        d->highPassOut[s][0] = y[s + 1][0];
        d->highPassOut[s][1] = y[s + 1][1];
    }
    d->decimator[0] = w[0];
    d->decimator[1] = w[1];
    d->decimator[2] = w[2];
}

// The cascade with its three sections side by side in the lanes of one
// vector, section s working on value t - 2s at step t: what section s - 1
// gives at one step is section s's input two steps later, so the move to the
// next lane (a slow cross-lane shuffle) stays off the step's own recursion,
// which is then one product, a sum and the division. The scalar multiplier
// is left to the decimator, which takes each value as the last section
// gives it. The lanes' products are 32 x 32 bits, which are exact here: from
// a 16-bit input scaled by 1024, the cascade's gain to any section's output
// (the sum of its impulse response's magnitudes) is at most 4.4, and its
// roundings add at most 310, so every value stays below 2^28.
#define ZEL_AUDIO_VAD_LANES(a, b, c) _mm256_set_epi64x(0, (c), (b), (a))
__attribute__((target("avx2"))) static void ZelAudioVadFrontEndAvx2(ZelAudioVoiceDetector *d, const ZelInt16 *x)
{
    const ZelInt64(*c)[5] = s_highPass;
    const __m256i b0 = ZEL_AUDIO_VAD_LANES(c[0][0], c[1][0], c[2][0]);
    const __m256i b1 = ZEL_AUDIO_VAD_LANES(c[0][1], c[1][1], c[2][1]);
    const __m256i b2 = ZEL_AUDIO_VAD_LANES(c[0][2], c[1][2], c[2][2]);
    const __m256i a2 = ZEL_AUDIO_VAD_LANES(-c[0][3], -c[1][3], -c[2][3]);
    const __m256i a1 = ZEL_AUDIO_VAD_LANES(-c[0][4], -c[1][4], -c[2][4]);
    // Section s's input is section s - 1's output, so their histories are
    // the same values (the plain form reads them from the outputs too).
    const ZelInt64(*o)[2] = d->highPassOut;
    __m256i in1 = ZEL_AUDIO_VAD_LANES(d->highPassIn[0][0], o[0][0], o[1][0]);
    __m256i in2 = ZEL_AUDIO_VAD_LANES(d->highPassIn[0][1], o[0][1], o[1][1]);
    __m256i out1 = ZEL_AUDIO_VAD_LANES(o[0][0], o[1][0], o[2][0]);
    __m256i out2 = ZEL_AUDIO_VAD_LANES(o[0][1], o[1][1], o[2][1]);
    // out1 after the step before and after the one before that: the latter's
    // lane s - 1 is lane s's input.
    __m256i given1 = out1, given2 = out1;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi64x((1ll << 29) - 1);
    ZelInt64 w[3] = {d->decimator[0], d->decimator[1], d->decimator[2]};
    ZelInt64 *h = d->history + 168;
    ZelInt64 *decimated = d->decimated + 42;
    for (ZelUint32 t = 0; t < 84; t++)
    {
        __m256i u = _mm256_permute4x64_epi64(given2, _MM_SHUFFLE(2, 1, 0, 0));
        u = _mm256_blend_epi32(u, _mm256_set1_epi64x(t < 80 ? (ZelInt64)x[t] * 1024 : 0), 0x03);
        __m256i sum = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(b0, in2), _mm256_mul_epi32(b1, in1)),
                                       _mm256_add_epi64(_mm256_mul_epi32(a2, out2), _mm256_mul_epi32(b2, u)));
        sum = _mm256_add_epi64(sum, _mm256_mul_epi32(a1, out1));
        // sum / 2^29 toward zero: the low 32 bits of the logical shift are
        // the quotient's, which is all the next products use.
        __m256i v = _mm256_srli_epi64(_mm256_add_epi64(sum, _mm256_and_si256(_mm256_cmpgt_epi64(zero, sum), round)), 29);
        if (t >= 4 && t < 80)
        {
            in2 = in1;
            in1 = u;
            out2 = out1;
            out1 = v;
        }
        else
        {
            // Lane s holds a value only for 0 <= t - 2s < 80; the others
            // keep their states.
            const __m256i live = _mm256_set_epi64x(0, t >= 4 ? -1 : 0, t >= 2 && t < 82 ? -1 : 0, t < 80 ? -1 : 0);
            in2 = _mm256_blendv_epi8(in2, in1, live);
            in1 = _mm256_blendv_epi8(in1, u, live);
            out2 = _mm256_blendv_epi8(out2, out1, live);
            out1 = _mm256_blendv_epi8(out1, v, live);
        }
        given2 = given1;
        given1 = out1;
        if (t >= 4)
        {
            // The last section's value / 1024 toward zero, clamped to 16
            // bits, on the quotients' low halves.
            __m256i q = _mm256_srai_epi32(v, 31);
            q = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_and_si256(q, _mm256_set1_epi32(1023))), 10);
            q = _mm256_max_epi32(_mm256_min_epi32(q, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
            ZelInt64 value = _mm256_extract_epi32(q, 4);
            h[t - 4] = value;
            ZelAudioVadDecimate(value, t - 4, w, &decimated);
        }
    }
    alignas(32) ZelInt64 lanes[4][4];
    _mm256_store_si256((__m256i *)lanes[0], in1);
    _mm256_store_si256((__m256i *)lanes[1], in2);
    _mm256_store_si256((__m256i *)lanes[2], out1);
    _mm256_store_si256((__m256i *)lanes[3], out2);
    for (int s = 0; s < 3; s++)
    {
        d->highPassIn[s][0] = (ZelInt32)lanes[0][s];
        d->highPassIn[s][1] = (ZelInt32)lanes[1][s];
        d->highPassOut[s][0] = (ZelInt32)lanes[2][s];
        d->highPassOut[s][1] = (ZelInt32)lanes[3][s];
    }
    d->decimator[0] = w[0];
    d->decimator[1] = w[1];
    d->decimator[2] = w[2];
}
#undef ZEL_AUDIO_VAD_LANES

// The history's values are 16-bit (clamped so); the searches take them as
// such.
static inline void ZelAudioVadShortHistoryPlain(const ZelInt64 *from, ZelInt16 *to)
{
    for (ZelUint32 i = 0; i < ZEL_AUDIO_VAD_HISTORY; i++)
        to[i] = (ZelInt16)from[i];
}

__attribute__((target("avx2"))) static void ZelAudioVadShortHistoryAvx2(const ZelInt64 *from, ZelInt16 *to)
{
    ZelAudioVadShortHistoryPlain(from, to);
}

// The predictor's window over the history's newest 161 values (from 87),
// then zeros to the end of w (count values).
static void ZelAudioVadWindowPlain(const ZelInt64 *hist, ZelInt64 *w, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < 161; i++)
        w[i] = WMul(hist[87 + i], ZelAudioVadWindow(i)) >> 17;
    std::memset(w + 161, 0, (count - 161) * sizeof(w[0]));
}

// The history is 16-bit and the window below 2^31, so the 32 x 32-bit
// products are exact; the vectors have no signed 64-bit shift, which is the
// unsigned one of the product moved up by 2^63, less 2^46.
__attribute__((target("avx2"))) static inline void ZelAudioVadWindowFour(const ZelInt64 *hist, ZelInt64 *w,
                                                                         __m256i window)
{
    __m256i p = _mm256_mul_epi32(_mm256_loadu_si256((const __m256i *)hist), window);
    p = _mm256_add_epi64(p, _mm256_set1_epi64x((ZelInt64)0x8000000000000000ull));
    p = _mm256_sub_epi64(_mm256_srli_epi64(p, 17), _mm256_set1_epi64x(1ll << 46));
    _mm256_storeu_si256((__m256i *)w, p);
}

__attribute__((target("avx2"))) static void ZelAudioVadWindowAvx2(const ZelInt64 *hist, ZelInt64 *w,
                                                                  ZelUint32 count)
{
    // The rising half from the table, then the falling one from it reversed.
    ZelUint32 i = 0;
    for (; i + 4 <= 81; i += 4)
        ZelAudioVadWindowFour(hist + 87 + i, w + i, _mm256_loadu_si256((const __m256i *)(s_windowHalf + i)));
    for (; i + 4 <= 161; i += 4)
        ZelAudioVadWindowFour(hist + 87 + i, w + i,
                              _mm256_permute4x64_epi64(_mm256_loadu_si256((const __m256i *)(s_windowHalf + (157 - i))),
                                                       _MM_SHUFFLE(0, 1, 2, 3)));
    for (; i < 161; i++)
        w[i] = WMul(hist[87 + i], ZelAudioVadWindow(i)) >> 17;
    std::memset(w + 161, 0, (count - 161) * sizeof(w[0]));
}

static void ZelAudioVadFrontEnd(ZelAudioVoiceDetector *d, const ZelInt16 *x)
{
    if (ZelAudioGetKernels()->features & ZEL_AUDIO_SIMD_AVX2)
        ZelAudioVadFrontEndAvx2(d, x);
    else
        ZelAudioVadFrontEndPlain(d, x);
}


struct ZelAudioVadSearch
{
    ZelInt32 lag;
    ZelInt64 value;
};

static ZelAudioVadSearch ZelAudioVadPitchSearch(const ZelInt64 *x, ZelUint32 length, ZelUint32 first, ZelInt32 low,
                                                ZelInt32 high)
{
    // The decimator takes the clamped 16-bit history, and its gain (the sum
    // of its impulse response's magnitudes) is under 31, so the decimated
    // values stay within 2^21 and the 32-bit products serve. The products
    // come from the largest lag down.
    ZelInt64 c[ZEL_AUDIO_VAD_DECIMATED];
    ZelAudioGetKernels()->correlateNarrow64(x + first, x + first - high, length, (ZelUint32)(high - low + 1), c);
    ZelAudioVadSearch best = {low, -32768};
    for (ZelInt32 lag = low; lag <= high; lag++)
    {
        if (c[high - lag] > best.value)
        {
            best.lag = lag;
            best.value = c[high - lag];
        }
    }
    return best;
}

// The same over the high-passed history, whose values are 16-bit: each sum
// is exact in 64 bits, so the kernel's order gives the same value.
static ZelAudioVadSearch ZelAudioVadHistorySearch(const ZelInt16 *x, ZelUint32 length, ZelUint32 first, ZelInt32 low,
                                                  ZelInt32 high)
{
    ZelAudioInnerProduct64Func product = ZelAudioGetKernels()->innerProduct64;
    ZelAudioVadSearch best = {low, -32768};
    for (ZelInt32 lag = low; lag <= high; lag++)
    {
        ZelInt64 c = product(x + first, x + first - lag, length);
        if (c > best.value)
        {
            best.lag = lag;
            best.value = c;
        }
    }
    return best;
}

static inline ZelInt32 AbsDiff(ZelInt32 a, ZelInt32 b)
{
    return a > b ? a - b : b - a;
}

// True when each neighbouring pair of the lag history followed by lag
// differs by less than limit.
static ZelBool ZelAudioVadLagsWithin(const ZelAudioVoiceDetector *d, ZelInt32 lag, ZelInt32 limit)
{
    ZelInt32 seq[5] = {d->lagHistory[0], d->lagHistory[1], d->lagHistory[2], d->lagHistory[3], lag};
    for (int i = 0; i < 4; i++)
        if (AbsDiff(seq[i], seq[i + 1]) >= limit)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// The frame's pitch lag, its correlation and the product of the two
// windows' energies (for the pitch gain, taken with the bands' square root).
struct ZelAudioVadPitchFound
{
    ZelInt32 lag;
    ZelInt64 value;
    ZelUint64 energy;
};

static ZelAudioVadPitchFound ZelAudioVadFindPitch(const ZelAudioVoiceDetector *d)
{
    ZelAudioVadSearch coarse = ZelAudioVadPitchSearch(d->decimated, 32, 30, 5, 30);
    ZelInt32 lag = 4 * coarse.lag;
    ZelInt32 low = 20, high = 120;
    ZelInt32 t = d->trackedLag;
    if (t > 0)
    {
        ZelInt32 delta = (t + 5) / 10;
        delta = delta < 4 ? 4 : delta > 6 ? 6 : delta;
        low = t - delta <= 20 ? 20 : t - delta;
        high = t + delta >= 120 ? 120 : t + delta;
    }
    if (lag < low || lag > high)
    {
        ZelAudioVadSearch again =
            ZelAudioVadPitchSearch(d->decimated, 32, 30, low > 23 ? low / 4 : 5, high < 116 ? high / 4 + 1 : 30);
        if (again.value > WMul(coarse.value, 54067) / 65536)
            lag = 4 * again.lag;
    }
    ZelInt16 history[ZEL_AUDIO_VAD_HISTORY];
    if (ZelAudioGetKernels()->features & ZEL_AUDIO_SIMD_AVX2)
        ZelAudioVadShortHistoryAvx2(d->history, history);
    else
        ZelAudioVadShortHistoryPlain(d->history, history);
    ZelAudioVadSearch fine =
        ZelAudioVadHistorySearch(history, 128, 120, lag - 4 < 20 ? 20 : lag - 4, lag + 4 > 120 ? 120 : lag + 4);
    ZelAudioVadSearch best = fine;
    if (t > 0 && (fine.lag < low || fine.lag > high))
    {
        ZelAudioVadSearch tracked = ZelAudioVadHistorySearch(history, 128, 120, low, high);
        if (tracked.value > WMul(fine.value, 54067) / 65536)
            best = tracked;
        else if (ZelAudioVadLagsWithin(d, tracked.lag, 3) && tracked.value > WMul(fine.value, 51118) / 65536)
            best = tracked;
    }
    lag = best.lag;

    ZelAudioInnerProduct64Func product = ZelAudioGetKernels()->innerProduct64;
    ZelUint64 e0 = (ZelUint64)product(history + 120, history + 120, 128);
    ZelUint64 e1 = (ZelUint64)product(history + 120 - lag, history + 120 - lag, 128);
    return {lag, best.value, (e0 >> 5) * (e1 >> 5)};
}

static void ZelAudioVoiceDetectorPitch(ZelAudioVoiceDetector *d, const ZelAudioVadPitchFound &found, ZelUint64 root)
{
    ZelInt32 lag = found.lag;
    d->pitchGain = root == 0 ? 0 : (ZelInt64)(((ZelUint64)Abs64(found.value) << 25) / root);
    d->pitchLag = lag;

    if (d->pitchGain > 429496730)
    {
        d->trackedLag = lag;
        d->trackedPitchGain = d->pitchGain;
    }
    else
    {
        ZelInt64 decayed = WMul(d->trackedPitchGain, 751619277) >> 30;
        d->trackedPitchGain = decayed > d->pitchGain ? decayed : d->pitchGain;
        ZelBool jumps = !ZelAudioVadLagsWithin(d, lag, 4);
        d->trackedLag = (jumps || d->pitchGain < 322122548) ? 0 : lag;
    }

    std::memmove(d->lagHistory, d->lagHistory + 1, 3 * sizeof(ZelInt32));
    d->lagHistory[3] = lag;
    d->periodic = d->lagCounts[0] + d->lagCounts[1] >= 4 ? 1 : 0;

    d->rawLags[0] = d->rawLags[1];
    d->rawLags[1] = d->rawLags[2];
    d->rawLags[2] = d->pitchLag;
    d->trackedLags[0] = d->trackedLags[1];
    d->trackedLags[1] = d->trackedLags[2];
    d->trackedLags[2] = d->trackedLag;
    ZelInt32 count = 0;
    if (AbsDiff(d->rawLags[0], d->rawLags[1]) < 3 && (d->trackedLags[0] != 0 || d->trackedLags[1] != 0))
        count++;
    if (AbsDiff(d->rawLags[1], d->rawLags[2]) < 3 && (d->trackedLags[1] != 0 || d->trackedLags[2] != 0))
        count++;
    d->lagCounts[0] = d->lagCounts[1];
    d->lagCounts[1] = count;
    if (d->frameCounter < 6)
        d->periodic = 0;
}

// Order-p Levinson-Durbin recursion in Q24, output in Q16 with a[0] = -1.
struct ZelAudioVadLevinsonRun
{
    const ZelInt64 *r;
    int p;
    ZelInt64 alpha[11];
    ZelInt64 err;
};

static inline void ZelAudioVadLevinsonStep(ZelAudioVadLevinsonRun *run, int m)
{
    const ZelInt64 *r = run->r;
    ZelInt64 *alpha = run->alpha, previous[11];
    ZelInt64 sum = WMul(r[m], 1ll << 24);
    for (int j = 1; j < m; j++)
        sum = WAdd(sum, -WMul(alpha[j], r[m - j]));
    ZelInt64 k = 0;
    if (run->err != 0 && !(run->err == -1 && sum == INT64_MIN))
        k = sum / run->err;
    k = k > 16775538 ? 16775538 : k < -16775538 ? -16775538 : k;
    std::memcpy(previous, alpha, sizeof(previous));
    for (int j = 1; j < m; j++)
        alpha[j] = WAdd(previous[j], -(WMul(k, previous[m - j]) >> 24));
    alpha[m] = k;
    run->err = WMul((1ll << 24) - (WMul(k, k) >> 24), run->err) >> 24;
}

// Two recursions at once, step by step: each step waits on the division of
// the one before, so the two chains overlap.
static void ZelAudioVadLevinsonPair(const ZelInt64 *r1, int p1, ZelInt64 *a1, const ZelInt64 *r2, int p2,
                                    ZelInt64 *a2)
{
    ZelAudioVadLevinsonRun runs[2] = {{r1, p1, {0}, r1[0]}, {r2, p2, {0}, r2[0]}};
    for (int m = 1; m <= p1 || m <= p2; m++)
        for (ZelAudioVadLevinsonRun &run : runs)
            if (m <= run.p)
                ZelAudioVadLevinsonStep(&run, m);
    ZelInt64 *out[2] = {a1, a2};
    for (int i = 0; i < 2; i++)
    {
        out[i][0] = -65536;
        for (int j = 1; j <= runs[i].p; j++)
            out[i][j] = runs[i].alpha[j] >> 8;
    }
}

// The spectral detector's predictors: the short-term one's residual into
// the detector, the long-term one (from the averaged correlation) into b.
static void ZelAudioVadPredict(ZelAudioVoiceDetector *d, ZelInt64 *b)
{
    const ZelInt64 *hist = d->history;
    // Zeros after the 161 windowed values add nothing to the products, so
    // that each lag's sum runs over the same 164.
    ZelInt64 w[164 + 16];
    if (ZelAudioGetKernels()->features & ZEL_AUDIO_SIMD_AVX2)
        ZelAudioVadWindowAvx2(hist, w, ZEL_ARRAY_SIZE(w));
    else
        ZelAudioVadWindowPlain(hist, w, ZEL_ARRAY_SIZE(w));
    // The history is 16-bit and the window at most 2^30, so every windowed
    // value is within 2^28 and the 32-bit products serve.
    ZelInt64 *r = d->correlation;
    ZelAudioGetKernels()->correlateNarrow64(w, w, 164, 17, r);
    for (ZelUint32 k = 0; k <= 16; k++)
        r[k] >>= 26;
    // The long-term predictor comes from the averaged correlation three
    // frames back, which the shift below moves into the last place.
    ZelInt64 a[11];
    ZelAudioVadLevinsonPair(r, 10, a, d->averaged[2], 8, b);
    // The recursion's reflections stay below 1, so the predictor's taps
    // together are below 2^10 (Q16: 2^26) and, on the 16-bit history, the
    // 32-bit products serve; the residual stays within 2^26.
    ZelInt64 predicted[161];
    ZelAudioGetKernels()->filterNarrow64(a + 1, 10, hist + 86, 161, predicted);
    for (ZelUint32 k = 0; k <= 160; k++)
        d->residual[k] = WAdd(hist[87 + k], predicted[k] >> 16);
}

static ZelInt32 ZelAudioVoiceDetectorSpectral(ZelAudioVoiceDetector *d, const ZelInt64 *b)
{
    const ZelInt64 *r = d->correlation;
    ZelInt64 avg[9];
    for (ZelUint32 k = 0; k <= 8; k++)
        avg[k] = WAdd(WAdd(r[k], d->correlationHistory[0][k]),
                      WAdd(d->correlationHistory[1][k], d->correlationHistory[2][k])) / 4;
    std::memmove(d->averaged[1], d->averaged[0], 3 * sizeof(d->averaged[0]));
    std::memcpy(d->averaged[0], avg, sizeof(avg));
    std::memmove(d->correlationHistory[1], d->correlationHistory[0], 2 * sizeof(d->correlationHistory[0]));
    std::memcpy(d->correlationHistory[0], r, 9 * sizeof(ZelInt64));

    ZelInt64 rb[9];
    for (ZelUint32 l = 0; l <= 8; l++)
    {
        ZelInt64 sum = 0;
        for (ZelUint32 i = 0; i + l <= 8; i++)
            sum = WAdd(sum, WMul(b[i], b[i + l]));
        rb[l] = sum >> 16;
    }

    ZelInt64 dm = 0;
    if (avg[0] != 0)
    {
        ZelInt64 sum = 0;
        for (ZelUint32 i = 1; i <= 8; i++)
            sum = WAdd(sum, WMul(rb[i], avg[i]));
        ZelInt64 numerator = WAdd(WMul(rb[0], avg[0]), WMul(2, sum));
        dm = (avg[0] == -1 && numerator == INT64_MIN) ? 0 : numerator / avg[0];
    }
    d->stationary = Abs64(WAdd(dm, -d->spectralDistance)) <= 4456 ? 1 : 0;
    d->spectralDistance = dm;
    if (d->frameCounter < 6)
        d->stationary = 1;

    ZelInt64 sum = 0;
    for (ZelUint32 i = 1; i <= 8; i++)
        sum = WAdd(sum, WMul(d->reference[i], r[i]));
    ZelInt64 p = WAdd(WMul(d->reference[0], r[0]), WMul(2, sum)) >> 16;

    if (r[0] >= 625000)
    {
        if (d->pitchGain < 375809639 || (d->stationary == 1 && d->periodic == 0))
        {
            d->adaptCount++;
            if (d->adaptCount > 8)
            {
                d->threshold -= d->threshold >> 5;
                ZelInt64 p3 = WMul(3, p);
                if (d->threshold < p3)
                {
                    ZelInt64 raised = d->threshold + (d->threshold >> 4);
                    d->threshold = raised < p3 ? raised : p3;
                }
                if (d->threshold > WAdd(p, 81000000))
                    d->threshold = WAdd(p, 81000000);
                std::memcpy(d->reference, rb, sizeof(rb));
                d->adaptCount = 9;
            }
        }
        else
            d->adaptCount = 0;
    }
    else
        d->threshold = 625000;

    if (p > d->threshold && d->frameCounter >= 2)
    {
        d->burstCount++;
        d->hangCount++;
        if (d->burstCount >= 3)
        {
            d->hangCount = 5;
            d->burstCount = 3;
        }
        d->spectralRun++;
        return 1;
    }
    d->burstCount = 0;
    d->spectralRun = 0;
    if (d->hangCount >= 0)
    {
        d->hangCount--;
        return 1;
    }
    return -1;
}

static ZelInt32 ZelAudioVadClass(ZelInt64 numerator)
{
    ZelInt64 c = numerator / (5ll << 32);
    return c < 0 ? 0 : c > 7 ? 7 : (ZelInt32)c;
}

// The residual's correlation at the pitch lag into c, and the product of
// its two windows' energies (for the square root taken with the pitch's).
static ZelUint64 ZelAudioVadResidualPitch(const ZelAudioVoiceDetector *d, ZelInt32 lag, ZelInt64 *c)
{
    const ZelInt64 *r = d->residual;
    // The residual is within 2^26 (see the predictor), as the 32-bit
    // products need.
    ZelAudioInnerProductNarrow64Func product = ZelAudioGetKernels()->innerProductNarrow64;
    const ZelUint32 length = (ZelUint32)(161 - lag);
    *c = product(r, r + lag, length);
    ZelUint64 e1 = (ZelUint64)product(r + lag, r + lag, length);
    ZelUint64 e0 = (ZelUint64)product(r, r, length);
    return e1 * e0;
}

static ZelInt32 ZelAudioVoiceDetectorBands(ZelAudioVoiceDetector *d, ZelInt64 c, ZelUint64 root)
{
    ZelInt64 rho = root == 0 ? 0 : (ZelInt64)((((ZelUint64)Abs64(c) << 25) / root) << 5);
    if (rho < d->pitchGain)
        d->pitchGain = rho;

    ZelInt32 vote = -1;
    for (int b = 0; b < 2; b++)
    {
        ZelInt64 sum = 0;
        for (int k = 0; k <= 16; k++)
            sum = WAdd(sum, WMul(s_bandTable[b][k], d->correlation[k]));
        ZelInt64 e = sum / (1ll << 28);
        d->bandEnergy[b] = e < 2 ? 1 : e;
        d->smoothedEnergy[b] = WAdd(WMul(d->bandEnergy[b], 429496729), WMul(d->smoothedEnergy[b], 644245095)) >> 30;
        ZelUint64 v = 10 * ((((ZelUint64)d->bandEnergy[b] * 65536) / (ZelUint64)d->noise[b] + 32768) >> 16);
        ZelInt32 db = -1;
        if (v > s_voteLow[d->bandClasses[b]])
            db = 0;
        if (v > s_voteHigh[d->bandClasses[b]])
            db = 1;
        if (db > vote)
            vote = db;
    }

    ZelInt32 a = vote;
    if (a == 1)
    {
        d->bandHangCount = 0;
        d->bandHangRun++;
        d->bandHangFlag = 0;
    }
    else if (d->bandHangRun >= 1 || d->bandHangFlag == 1)
    {
        d->bandHangFlag = 0;
        d->bandHangCount++;
        if (d->bandHangCount <= s_hangover[d->bandClasses[0]])
        {
            a = 1;
            d->bandHangFlag = 1;
        }
        d->bandHangRun = 0;
    }
    else
        d->bandHangRun = 0;
    if (d->previousBandResult == 1 && a == -1)
        a = 0;
    if (d->frameCounter <= 1)
        a = -1;
    d->previousBandResult = a;

    ZelInt32 result;
    if (vote == 1)
    {
        d->bandRun++;
        result = 1;
    }
    else
    {
        d->bandRun = 0;
        result = a;
    }

    if (d->pitchGain < 375809639 || (d->stationary == 1 && d->periodic == 0 && d->pitchGain < 805306368))
        d->noiseRun++;
    else
        d->noiseRun = 0;
    for (int b = 0; b < 2; b++)
    {
        ZelInt64 *n = &d->noise[b];
        if (d->noiseRun > 6)
        {
            ZelInt64 risen = (*n * 1105954079 + (1ll << 29)) >> 30;
            *n = risen > *n + 1 ? risen : *n + 1;
        }
        else if (d->speechLevelValid && d->bandClasses[b] > 3 && *n < d->smoothedEnergy[b])
        {
            ZelInt64 risen = (*n * 1079647404 + (1ll << 29)) >> 30;
            *n = risen > *n + 1 ? risen : *n + 1;
        }
        if (*n > d->smoothedEnergy[b])
            *n = d->smoothedEnergy[b];
        if (*n > s_noiseCeiling)
            *n = s_noiseCeiling;
        if (*n < s_noiseFloor[b])
            *n = s_noiseFloor[b];
    }
    if (d->noiseRun > 6)
        d->noiseRun = 7;

    d->voicedRun = d->pitchGain > 483183821 ? d->voicedRun + 1 : 0;
    for (int b = 0; b < 2; b++)
    {
        if (d->voicedRun > 5)
            d->speechLevel[b] = WMul(d->speechLevel[b], 1041529569) >> 30;
        if (d->speechLevel[b] < d->smoothedEnergy[b])
            d->speechLevel[b] = d->smoothedEnergy[b];
    }
    if (d->voicedRun > 5)
        d->speechLevelValid = 1;

    for (int b = 0; b < 2; b++)
    {
        d->snr[b] = d->noise[b] == 0 ? 6553600000000ull
                                     : ((ZelUint64)d->speechLevel[b] * 65536) / (ZelUint64)d->noise[b] + 32768;
        ZelUint64 measured = d->speechLevelValid ? d->snr[b] : (ZelUint64)d->noise[b];
        // The class is the whole part of 2 x (log10(snr) - 6.566...) or of
        // (base - 10 x (log10(noise) + 1.75)) / 5, within 0 ... 7.
        double whole;
        if (measured >= 1 && measured <= 0x80000000ull)
        {
            double l = std::log10((double)measured);
            double y = d->speechLevelValid ? 2.0 * (l - 28202816552.0 / 4294967296.0)
                                           : ((double)s_classBase[b] - 10.0 * (l + 1.75)) / 5.0;
            if (ZelAudioVadClearWhole(y, &whole))
            {
                d->bandClasses[b] = whole < 0.0 ? 0 : whole > 7.0 ? 7 : (ZelInt32)whole;
                continue;
            }
        }
        ZelInt64 log;
        ZelAudioVadLog10<1>(&measured, &log);
        if (d->speechLevelValid)
            d->bandClasses[b] = d->snr[b] == 0 ? 0 : ZelAudioVadClass(10 * (log - 28202816552ll));
        else
            d->bandClasses[b] =
                d->noise[b] == 0 ? 7
                                 : ZelAudioVadClass(s_classBase[b] * (1ll << 32) - 10 * (log + 7516192768ll));
    }
    return result;
}

static void ZelAudioVoiceDetectorDecide(ZelAudioVoiceDetector *d, const ZelInt64 *b, ZelInt64 c, ZelUint64 root)
{
    if (d->computeToggle == 1)
    {
        d->spectralResult = ZelAudioVoiceDetectorSpectral(d, b);
        d->bandResult = ZelAudioVoiceDetectorBands(d, c, root);
    }
    ZelInt32 a = d->spectralResult, bands = d->bandResult;
    if (bands <= 0)
        d->decision = 0;
    else if (a > 0)
        d->decision = 1;
    else if (d->bandRun >= 3 || (d->bandRun > 0 && d->spectralRun > 0))
        d->decision = 1;
}

// The pitch's square root and, on a computed frame, the band detector's are
// taken together, so the parts that need neither come first.
static void ZelAudioVoiceDetectorAnalyseFrame(ZelAudioVoiceDetector *d, const ZelInt16 *x, ZelUint32 slot)
{
    std::memmove(d->history, d->history + 80, 168 * sizeof(ZelInt64));
    std::memmove(d->decimated, d->decimated + 20, 42 * sizeof(ZelInt64));
    ZelAudioVadFrontEnd(d, x);
    ZelAudioVadPitchFound found = ZelAudioVadFindPitch(d);
    ZelInt64 b[11] = {0}, c = 0;
    ZelUint64 roots[2] = {0, 0};
    if (d->computeToggle == 1)
    {
        ZelAudioVadPredict(d, b);
        ZelUint64 energies[2] = {found.energy, ZelAudioVadResidualPitch(d, found.lag, &c)};
        ZelAudioVadIsqrt<2>(energies, roots);
    }
    else
        ZelAudioVadIsqrt<1>(&found.energy, roots);
    ZelAudioVoiceDetectorPitch(d, found, roots[0]);
    ZelAudioVoiceDetectorDecide(d, b, c, roots[1]);
    d->computeToggle = 1 - d->computeToggle;
    if (d->frameCounter < 300)
        d->frameCounter++;
    d->voice[slot] = d->decision > 0;
    d->voiced[slot] = d->periodic > 0 && d->decision > 0;
    d->active[slot] = d->bandResult > 0 || d->spectralResult > 0 || d->decision > 0;
}

ZelUint32 ZelAudioVoiceDetectorProcess(ZelAudioVoiceDetector *detector, ZelInt16 *samples, ZelUint32 count,
                                       ZelInt32 *level, ZelUint8 *voice, ZelUint8 *voiced)
{
    if (detector == nullptr || detector->allocator == nullptr || (samples == nullptr && count > 0))
        return 0;
    ZelAudioVoiceDetector *d = detector;
    ZelUint8 voiceOut = 0, voicedOut = 0;
    if (voice != nullptr)
        *voice = 0;
    if (voiced != nullptr)
        *voiced = 0;
    std::memset(d->voice, 0, sizeof(d->voice));
    std::memset(d->voiced, 0, sizeof(d->voiced));
    std::memset(d->active, 0, sizeof(d->active));

    ZelAudioSampleRing *ring = &d->ring;
    ZelUint32 slotLength = (ZelUint32)((ZelUint64)ring->slotMs * d->channels * d->sampleRate / 1000);
    ZelUint32 queued = ZelAudioSampleRingBetween(ring, ring->analysisRead);
    ZelUint64 slots = ((ZelUint64)count + queued) / slotLength;
    ZelUint64 stored = ZelAudioSampleRingBetween(ring, ring->outputRead);
    // Writing more than the ring holds would overrun the delayed audio and
    // the queued slot; such a call is refused whole.
    if (slots > ZEL_AUDIO_VAD_SLOTS || stored + count >= ring->size)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_COMMON),
                       "ZelAudioVoiceDetectorProcess failed - %u samples exceed the detector's room.", count);
        d->slots = 0;
        return 0;
    }
    d->slots = (ZelUint32)slots;
    ZelAudioSampleRingWrite(ring, samples, count);

    // Each analysed slot's level stands only when a later slot fails; the
    // mean's replaces it otherwise, so it is worked out then alone.
    ZelUint64 energy = 0, slotEnergy = 0;
    ZelBool analysed = ZEL_FALSE;
    for (ZelUint32 i = 0; i < slots; i++)
    {
        ZelAudioSampleRingRead(ring, &ring->analysisRead, ring->scratch, slotLength);
        ZelBool quiet = ZEL_TRUE;
        for (ZelUint32 j = 0; j < slotLength && quiet; j++)
            quiet = ring->scratch[j] >= -29 && ring->scratch[j] <= 29;
        if (quiet)
            continue;
        // A short slot leaves the frame's end silent.
        ZelInt16 frame[80];
        ZelUint32 filled = 0;
        if (d->sampleRate != 8000)
        {
            ZelInt16 resampled[640];
            ZelUint32 bytes = 0;
            if (!ZelAudioResamplerResample(&d->resampler, ring->scratch, (ZelInt32)d->sampleRate, resampled, 8000,
                                           &bytes, slotLength / d->channels, 2, (ZelInt32)d->channels,
                                           (ZelUint32)sizeof(resampled)))
            {
                if (analysed && level != nullptr)
                    *level = ZelAudioVoiceDetectorLevel(slotEnergy == 0 ? 1 : slotEnergy);
                return i;
            }
            ZelUint32 frames = bytes / 2 / d->channels;
            for (; filled < 80 && filled < frames; filled++)
                frame[filled] = resampled[filled * d->channels];
        }
        else
        {
            for (; filled < 80 && filled < slotLength / d->channels; filled++)
                frame[filled] = ring->scratch[filled * d->channels];
        }
        std::memset(frame + filled, 0, (80 - filled) * sizeof(frame[0]));
        ZelAudioVoiceDetectorAnalyseFrame(d, frame, i);
        ZelUint64 e = (ZelUint64)d->smoothedEnergy[0] + (ZelUint64)d->smoothedEnergy[1];
        slotEnergy = e;
        analysed = ZEL_TRUE;
        energy += e;
        voiceOut = d->voice[i] > voiceOut ? d->voice[i] : voiceOut;
        voicedOut = d->voiced[i] > voicedOut ? d->voiced[i] : voicedOut;
        if (voice != nullptr)
            *voice = voiceOut;
        if (voiced != nullptr)
            *voiced = voicedOut;
    }
    if (slots > 0)
    {
        ZelUint64 mean = energy / slots;
        mean = mean >= 0x80000000ull ? 0x80000000ull : mean == 0 ? 1 : mean;
        if (level != nullptr)
            *level = ZelAudioVoiceDetectorLevel(mean);
    }
    ZelAudioSampleRingRead(ring, &ring->outputRead, samples, count);
    return (ZelUint32)slots;
}
