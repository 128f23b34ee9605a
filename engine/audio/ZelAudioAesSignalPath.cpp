// The echo suppressor's signal path: one 10-ms block at a time, a 50 %
// overlapped sine window over the delay-aligned reference and the
// microphone, per-bin noise floors and echo path gain, a suppression gain per
// bin, comfort noise where the gain removed signal, a residual post-filter
// with a second comfort noise, and weighted overlap-add.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ZelAudioAES.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioVector.h"

// The per-bin loops run four bins at a time with the float operations of one
// bin in the same order, so every result is the same to the bit as one bin
// at a time; sums over bins stay sequential.

// The powers of the block age blocks ago (0 ... 9).
static inline float *ZelAudioAesPowerAt(float *ring, const ZelAudioAES *a, ZelUint32 age)
{
    return ring + (a->powerHead + age) % ZEL_AUDIO_AES_HISTORY_DEPTH * (a->halfTransformLength + 1);
}

static void ZelAudioAesWindow(const float *x, const float *win, float *out, ZelUint32 w)
{
    ZelUint32 i = 0;
    for (; i + 4 <= w; i += 4)
        ZelV4Store(out + i, ZelV4Load(x + i) * ZelV4Load(win + i));
    for (; i < w; i++)
        out[i] = x[i] * win[i];
}

// Whether any sample is 1 or more in magnitude: the samples are whole
// numbers, so whether any is not zero.
static bool ZelAudioAesAudible(const float *x, ZelUint32 w)
{
    const ZelV4 one = ZelV4Splat(1.0f), minusOne = ZelV4Splat(-1.0f);
    ZelV4Mask any = {0, 0, 0, 0};
    ZelUint32 i = 0;
    for (; i + 4 <= w; i += 4)
    {
        ZelV4 v = ZelV4Load(x + i);
        any |= (v >= one) | (v <= minusOne);
    }
    bool audible = ZelV4Any(any);
    for (; i < w; i++)
        audible = audible || std::fabs(x[i]) >= 1.0f;
    return audible;
}

// One noise floor's step towards the block's values u over bins [from, to):
// below the floor it falls as fallS s + fallU u; above it, without voice
// only, it rises as riseS s + riseU u, at most to limit s where kLimited;
// never under least.
template <bool kLimited>
static void ZelAudioAesTrack(float *s, const float *u, ZelUint32 from, ZelUint32 to, float fallS, float fallU,
                             float riseS, float riseU, float limit, bool voice, float least)
{
    ZelUint32 k = from;
    const ZelV4 fs = ZelV4Splat(fallS), fu = ZelV4Splat(fallU), rs = ZelV4Splat(riseS), ru = ZelV4Splat(riseU),
                l = ZelV4Splat(limit), floor = ZelV4Splat(least);
    for (; k + 4 <= to; k += 4)
    {
        ZelV4 sv = ZelV4Load(s + k), uv = ZelV4Load(u + k);
        ZelV4 rise = sv;
        if (!voice)
        {
            rise = rs * sv + ru * uv;
            if (kLimited)
                rise = ZelV4Min(rise, l * sv);
        }
        ZelV4Store(s + k, ZelV4Max(ZelV4Select(uv < sv, fs * sv + fu * uv, rise), floor));
    }
    for (; k < to; k++)
    {
        if (u[k] < s[k])
            s[k] = fallS * s[k] + fallU * u[k];
        else if (!voice)
            s[k] = kLimited ? std::min(riseS * s[k] + riseU * u[k], limit * s[k]) : riseS * s[k] + riseU * u[k];
        s[k] = std::max(s[k], least);
    }
}

// out[2k - 1], out[2k] = in[2k - 1] g[k], in[2k] g[k] for the bins k = 1 ...
// half - 1 of a packed spectrum; out may be in.
static void ZelAudioAesScaleBins(const float *in, const float *g, float *out, ZelUint32 half)
{
    ZelUint32 k = 1;
    for (; k + 4 <= half; k += 4)
    {
        ZelV4 re, im, gain = ZelV4Load(g + k);
        ZelV4Deinterleave(in + 2 * k - 1, &re, &im);
        ZelV4Interleave(out + 2 * k - 1, re * gain, im * gain);
    }
    for (; k < half; k++)
    {
        out[2 * k - 1] = in[2 * k - 1] * g[k];
        out[2 * k] = in[2 * k] * g[k];
    }
}

// Tops up the bins k = 1 ... half - 1 of m with the comfort noise c where it
// is weaker than the noise: m + sqrt(1 - |m|^2 / (|c|^2 + 1e-9)) c, the
// factor clamped to [0, 1].
static void ZelAudioAesComfortFill(float *m, const float *c, ZelUint32 half)
{
    const ZelV4 one = ZelV4Splat(1.0f), zero = ZelV4Splat(0.0f), tiny = ZelV4Splat(1e-9f);
    ZelUint32 k = 1;
    for (; k + 4 <= half; k += 4)
    {
        ZelV4 mr, mi, cr, ci;
        ZelV4Deinterleave(m + 2 * k - 1, &mr, &mi);
        ZelV4Deinterleave(c + 2 * k - 1, &cr, &ci);
        ZelV4 pm = mr * mr + mi * mi, pc = cr * cr + ci * ci;
        ZelV4 d = ZelV4Select(pc > pm, ZelV4Sqrt(one - pm / (pc + tiny)), zero);
        d = ZelV4Min(ZelV4Max(d, zero), one);
        ZelV4Interleave(m + 2 * k - 1, mr + d * cr, mi + d * ci);
    }
    for (; k < half; k++)
    {
        float pm = m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        float pc = c[2 * k - 1] * c[2 * k - 1] + c[2 * k] * c[2 * k];
        float d = pc > pm ? std::sqrt(1.0f - pm / (pc + 1e-9f)) : 0.0f;
        d = std::min(std::max(d, 0.0f), 1.0f);
        m[2 * k - 1] += d * c[2 * k - 1];
        m[2 * k] += d * c[2 * k];
    }
}

static float ZelAudioAesBandMean(const ZelAudioAES *a, const float *bins, ZelUint32 band)
{
    ZelUint32 lo, hi;
    ZelAudioNsBandRange(band, &lo, &hi);
    float sum = 0.0f;
    for (ZelUint32 k = lo; k < hi; k++)
        sum += bins[k];
    return a->bandInverseWidth[band] * sum;
}

// Linear interpolation of band values between the band centres.
static void ZelAudioAesSpread(const ZelAudioAES *a, const float *bands, float *bins)
{
    ZelUint32 q = a->bandCount;
    for (ZelInt32 j = 2; j < a->bandCentre[0]; j++)
        bins[j] = bands[0];
    const ZelV4Mask lanes = {0, 1, 2, 3};
    for (ZelUint32 i = 0; i + 1 < q; i++)
    {
        ZelInt32 c = a->bandCentre[i], end = a->bandCentre[i + 1], j = c;
        const ZelV4 slope = ZelV4Splat(a->bandSlope[i]), low = ZelV4Splat(bands[i]), high = ZelV4Splat(bands[i + 1]);
        for (; j + 4 <= end; j += 4)
        {
            ZelV4 theta = __builtin_convertvector(lanes + (j - c), ZelV4) * slope;
            ZelV4Store(bins + j, (ZelV4Splat(1.0f) - theta) * low + theta * high);
        }
        for (; j < end; j++)
        {
            float theta = (float)(j - c) * a->bandSlope[i];
            bins[j] = (1.0f - theta) * bands[i] + theta * bands[i + 1];
        }
    }
    ZelUint32 lo, hi;
    ZelAudioNsBandRange(q - 1, &lo, &hi);
    for (ZelInt32 j = a->bandCentre[q - 1]; j < (ZelInt32)hi; j++)
        bins[j] = bands[q - 1];
}

void ZelAudioAesSpectralBuild(ZelAudioAES *a)
{
    ZelUint32 w = a->windowLength;
    const double pi = 3.14159265358979323846;
    for (ZelUint32 i = 0; i < w; i++)
        a->window[i] = (float)std::sin(pi / w * (i + 0.5));
    a->window[w] = 0.0f;
}

void ZelAudioAesSpectralReset(ZelAudioAES *a)
{
    ZelUint32 n = a->transformLength, k = a->halfTransformLength + 1, q = a->bandCount, w = a->windowLength;
    for (float *array : {a->refBlock, a->micBlock, a->transformInput, a->refSpectrum, a->micSpectrum,
                         a->noiseSpectrum, a->comfortA, a->outputBuffer})
        std::memset(array, 0, n * sizeof(float));
    std::memset(a->refPower, 0, ZEL_AUDIO_AES_HISTORY_DEPTH * k * sizeof(float));
    std::memset(a->micPower, 0, ZEL_AUDIO_AES_HISTORY_DEPTH * k * sizeof(float));
    std::memset(a->rawRing, 0, 5 * k * sizeof(float));
    std::memset(a->smoothRing, 0, 5 * k * sizeof(float));
    for (float *array : {a->gain, a->noisePower, a->comfortGainBins, a->processedPower, a->residualBins})
        std::memset(array, 0, k * sizeof(float));
    std::memset(a->overlapTail, 0, a->blockLength * sizeof(float));
    a->blockCounter = 0;
    a->powerHead = 0;
    for (ZelUint32 i = 0; i < k; i++)
    {
        a->pathGain[i] = 1.0f;
        a->refNoise[i] = a->refNoiseSmooth[i] = 0.001f;
        a->micNoise[i] = a->micNoiseSmooth[i] = 0.001f;
        a->postGain[i] = 1.0f;
    }
    for (ZelUint32 i = 0; i < q; i++)
    {
        a->comfortGainBands[i] = 0.000001f;
        a->micBandNoise[i] = 0.000001f;
        a->bandResidual[i] = 0.000001f;
        a->bandNoise[i] = 0.000001f;
        a->bandPostGain[i] = 1.0f;
        ZelUint32 lo, hi;
        ZelAudioNsBandRange(i, &lo, &hi);
        a->bandWidth[i] = (float)(hi - lo);
        a->bandInverseWidth[i] = 1.0f / a->bandWidth[i];
        a->bandCentre[i] = (ZelInt32)((lo + hi) / 2);
    }
    for (ZelUint32 i = 0; i < q; i++)
        a->bandSlope[i] = i + 1 < q ? 1.0f / (float)(a->bandCentre[i + 1] - a->bandCentre[i]) : 0.0f;
    a->noiseWords[0] = 3147;
    for (ZelUint32 i = 1; i < w; i++)
        a->noiseWords[i] = ZelAudioNsNextRandom(a->noiseWords[i - 1]);
    a->micNoiseCount = 0;
    a->refNoiseCount = 0;
    a->residualLevel = -12.0f;
    a->levelGain = (float)std::pow(10.0, -12.0 / 20.0);
    a->expansionGain = (float)std::pow(10.0, -12.0 * 6.0 / ((39.3333f - 6.0) * 20.0));
    a->exponent = -0.04f * -12.0f;
    a->firstBlock = 1;
    a->previousOutputRatio = 0.0f;
}

// The 3-tap frequency smoothing of a noise floor.
static void ZelAudioAesSmooth3(const float *s, float *out, ZelUint32 half)
{
    out[0] = s[0];
    ZelUint32 k = 1;
    for (; k + 4 <= half; k += 4)
        ZelV4Store(out + k, ZelV4Splat(0.25f) * (ZelV4Load(s + k - 1) + ZelV4Splat(2.0f) * ZelV4Load(s + k) +
                                                 ZelV4Load(s + k + 1)));
    for (; k < half; k++)
        out[k] = 0.25f * (s[k - 1] + 2.0f * s[k] + s[k + 1]);
    out[half] = s[half];
}

static void ZelAudioAesNoiseTrackers(ZelAudioAES *a, bool peakR, bool peakM)
{
    ZelUint32 half = a->halfTransformLength, K = half + 1;
    bool farVoice = false, nearVoice = false;
    for (ZelUint32 e = 0; e < ZEL_AUDIO_AES_VOICE_WINDOW; e++)
    {
        farVoice = farVoice || a->farVoice[e] != 0;
        nearVoice = nearVoice || a->nearVoice[e] != 0;
    }
    const float *pr9 = ZelAudioAesPowerAt(a->refPower, a, 9), *pm9 = ZelAudioAesPowerAt(a->micPower, a, 9);
    if (peakR)
    {
        float *s = a->refNoise;
        if (a->refNoiseCount >= 50)
            ZelAudioAesTrack<true>(s, pr9, 0, K, 0.9f, 1.0f - 0.9f, 0.995f, 1.0f - 0.995f, 1.02f, farVoice, 0.00001f);
        else
            ZelAudioAesTrack<false>(s, pr9, 0, K, 0.5f, 0.5f, 0.99f, 1.0f - 0.99f, 0.0f, farVoice, 0.00001f);
        ZelAudioAesSmooth3(s, a->refNoiseSmooth, half);
        a->refNoiseCount = std::min<ZelUint32>(a->refNoiseCount + 1, 50);
    }
    if (!nearVoice)
    {
        if (!peakM)
            return;
        float alpha = a->micNoiseCount >= 25 ? 0.98f : 0.9f;
        float sum = 0.0f;
        for (ZelUint32 k = 0; k <= half; k++)
            sum += pm9[k];
        float mu = sum / (float)half;
        for (ZelUint32 i = 0; i < a->bandCount; i++)
        {
            float p = ZelAudioAesBandMean(a, pm9, i);
            float &noise = a->micBandNoise[i];
            if (a->micNoiseCount < 25)
                noise = (1.0f - alpha) * p + alpha * noise;
            else if (1.5f * a->micMeanGate > mu)
                noise = (1.0f - alpha) * 0.8f * std::min(p, 2.0f * noise) + alpha * noise;
        }
        if (a->micNoiseCount < 50 || 1.5f * a->micMeanGate > mu)
            a->micMeanGate = (1.0f - alpha) * mu + alpha * a->micMeanGate;
        if (a->micFloorMean < mu)
            a->micFloorMean = a->micNoiseCount < 50 ? 0.75f * a->micFloorMean + 0.25f * mu
                                                    : 0.99f * a->micFloorMean + 0.01f * mu;
        else
            a->micFloorMean = 0.5f * mu + 0.5f * a->micFloorMean;
    }
    if (peakM)
    {
        float *s = a->micNoise;
        if (a->micNoiseCount >= 25)
            ZelAudioAesTrack<true>(s, pm9, 0, K, 0.9f, 1.0f - 0.9f, 0.995f, 1.0f - 0.995f, 1.02f, nearVoice, 0.00001f);
        else
            ZelAudioAesTrack<false>(s, pm9, 0, K, 0.75f, 0.25f, 0.99f, 1.0f - 0.99f, 0.0f, nearVoice, 0.00001f);
        ZelAudioAesSmooth3(s, a->micNoiseSmooth, half);
        a->micNoiseCount = std::min<ZelUint32>(a->micNoiseCount + 1, 50);
    }
}

// The echo path gain's step towards this block's microphone-to-reference
// amplitude ratio: slowly up, faster down.
static void ZelAudioAesAdaptPath(float *path, const float *pr0, const float *pm0, ZelUint32 K)
{
    ZelUint32 k = 0;
    for (; k + 4 <= K; k += 4)
    {
        ZelV4 g = ZelV4Sqrt(ZelV4Load(pm0 + k) / (ZelV4Load(pr0 + k) + ZelV4Splat(1e-13f))), p = ZelV4Load(path + k);
        ZelV4Store(path + k, ZelV4Select(p <= g, ZelV4Splat(0.97f) * p + ZelV4Splat(0.03f) * g,
                                         ZelV4Splat(0.8f) * p + ZelV4Splat(0.2f) * g));
    }
    for (; k < K; k++)
    {
        float g = std::sqrt(pm0[k] / (pr0[k] + 1e-13f));
        path[k] = path[k] <= g ? 0.97f * path[k] + 0.03f * g : 0.8f * path[k] + 0.2f * g;
    }
}

// The comfort noise's window of w words: their low 16 bits as signed values.
static void ZelAudioAesNoiseWindow(const ZelUint32 *words, const float *win, float *out, ZelUint32 w)
{
    ZelUint32 i = 0;
    for (; i + 4 <= w; i += 4)
    {
        ZelV4Mask state;
        std::memcpy(&state, words + i, sizeof(state));
        ZelV4 value = __builtin_convertvector(state & 0xFFFF, ZelV4) - ZelV4Splat(32768.0f);
        ZelV4Store(out + i, value * ZelV4Load(win + i));
    }
    for (; i < w; i++)
        out[i] = ((float)(words[i] & 0xFFFFu) - 32768.0f) * win[i];
}

// The suppression gain of every bin from the echo path gain, the noise
// floors and the powers of the last four reference blocks, in [0, 1].
static void ZelAudioAesGains(ZelAudioAES *a, const float *pm0, float *g)
{
    ZelUint32 K = a->halfTransformLength + 1;
    const float *pr0 = ZelAudioAesPowerAt(a->refPower, a, 0), *pr1 = ZelAudioAesPowerAt(a->refPower, a, 1),
                *pr2 = ZelAudioAesPowerAt(a->refPower, a, 2), *pr3 = ZelAudioAesPowerAt(a->refPower, a, 3);
    const float *path = a->pathGain, *refNoise = a->refNoiseSmooth, *micNoise = a->micNoiseSmooth;
    const ZelV4 zero = ZelV4Splat(0.0f), one = ZelV4Splat(1.0f), ten = ZelV4Splat(10.0f);
    ZelUint32 k = 0;
    for (; k + 4 <= K; k += 4)
    {
        ZelV4 p = ZelV4Load(path + k), rn = ZelV4Load(refNoise + k), mn = ZelV4Load(micNoise + k);
        ZelV4 pm = ZelV4Load(pm0 + k);
        ZelV4 gk2 = p * p;
        ZelV4 o = rn * gk2;
        ZelV4 t = ZelV4Select((mn > o) & (o > zero), ZelV4Min(ZelV4Sqrt(mn / o), ten), one);
        ZelV4 pw = ZelV4Load(pr0 + k) + ZelV4Load(pr1 + k) + ZelV4Splat(0.5f) * ZelV4Load(pr2 + k) +
                   ZelV4Splat(0.1f) * ZelV4Load(pr3 + k);
        ZelV4 e = gk2 * pw;
        ZelV4 bb = ZelV4Select((ten * e < pm) & (e > zero), ZelV4Min(ZelV4Splat(0.5f) * ZelV4Sqrt(pm / e), ten), one);
        ZelV4 u = ZelV4Min(ZelV4Sqrt(rn / (pw + ZelV4Splat(1e-9f))), one);
        ZelV4 gain = ZelV4Select(u > ZelV4Splat(0.4472f), u * ZelV4Splat(1.4142f) * t, u * bb * t);
        ZelV4Store(g + k, ZelV4Min(ZelV4Max(gain, zero), one));
    }
    for (; k < K; k++)
    {
        float gk2 = path[k] * path[k];
        float o = refNoise[k] * gk2;
        float t = micNoise[k] > o && o > 0.0f ? std::min(std::sqrt(micNoise[k] / o), 10.0f) : 1.0f;
        float pw = pr0[k] + pr1[k] + 0.5f * pr2[k] + 0.1f * pr3[k];
        float e = gk2 * pw;
        float bb = 10.0f * e < pm0[k] && e > 0.0f ? std::min(0.5f * std::sqrt(pm0[k] / e), 10.0f) : 1.0f;
        float u = std::min(std::sqrt(refNoise[k] / (pw + 1e-9f)), 1.0f);
        float gain = u > 0.4472f ? u * 1.4142f * t : u * bb * t;
        g[k] = std::min(std::max(gain, 0.0f), 1.0f);
    }
}

// Bins k = 1 ... half - 1 of m times their gain, the gain raised to the
// floor where floored and the floor itself elsewhere (written back to g);
// each bin's power before and after into powerIn[k] and powerOut[k].
static void ZelAudioAesApplyGains(float *m, float *g, bool floored, float gainFloor, float *powerIn, float *powerOut,
                                  ZelUint32 half)
{
    const ZelV4 floor = ZelV4Splat(gainFloor);
    ZelUint32 k = 1;
    for (; k + 4 <= half; k += 4)
    {
        ZelV4 gk = floored ? ZelV4Max(ZelV4Load(g + k), floor) : floor, re, im;
        ZelV4Store(g + k, gk);
        ZelV4Deinterleave(m + 2 * k - 1, &re, &im);
        ZelV4Store(powerIn + k, re * re + im * im);
        re *= gk;
        im *= gk;
        ZelV4Store(powerOut + k, re * re + im * im);
        ZelV4Interleave(m + 2 * k - 1, re, im);
    }
    for (; k < half; k++)
    {
        float gk = floored ? std::max(g[k], gainFloor) : gainFloor;
        g[k] = gk;
        powerIn[k] = m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        m[2 * k - 1] *= gk;
        m[2 * k] *= gk;
        powerOut[k] = m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
    }
}

static void ZelAudioAesPostFilter(ZelAudioAES *a, const float *smoothed, bool nearVoice)
{
    ZelUint32 n = a->transformLength, half = a->halfTransformLength, q = a->bandCount;
    float *m = a->micSpectrum, *z = a->noiseSpectrum;
    ZelAudioPowerSpectrum(m, a->processedPower, n);
    for (ZelUint32 i = 0; i < q; i++)
        a->bandResidual[i] =
            std::max(0.55f * ZelAudioAesBandMean(a, a->processedPower, i) + 0.45f * a->bandResidual[i], 0.000001f);
    if (a->firstBlock)
    {
        for (ZelUint32 i = 0; i < q; i++)
            a->bandNoise[i] = std::max(a->bandResidual[i], 16.0f);
        a->firstBlock = 0;
    }
    float total = 0.0f;
    for (ZelUint32 i = 0; i < q; i++)
        total += a->bandNoise[i] * a->bandWidth[i];
    float floorGain = std::sqrt(1.0f / total);
    for (ZelUint32 i = 0; i < q; i++)
    {
        float v = std::max(floorGain, a->levelGain);
        float expansion = std::max(a->expansionGain * std::pow(a->bandResidual[i] / a->bandNoise[i], a->exponent), 1.0f);
        a->bandPostGain[i] = std::min(v * expansion, 1.0f);
    }
    // The residual level follows the noise: louder noise is pushed further
    // down, quiet noise is left nearly alone.
    float level = 10.0f * std::log10(total + 40.0f);
    float target = level >= 40.0f ? -28.0f : level >= 25.0f ? 15.0f - level : -8.0f;
    a->residualLevel = 0.9f * a->residualLevel + 0.1f * target;
    a->levelGain = std::pow(10.0f, a->residualLevel / 20.0f);
    a->expansionGain = std::pow(10.0f, a->residualLevel * 6.0f / ((39.3333f - 6.0f) * 20.0f));
    a->exponent = -0.04f * a->residualLevel;

    ZelAudioAesSpread(a, a->bandPostGain, a->postGain);
    a->postGain[0] = a->postGain[1] = 0.0f;
    m[0] = 0.0f;
    // The band powers are taken: processedPower holds the bins' input
    // powers for the sum.
    float *powers = a->processedPower;
    ZelAudioPowerSpectrum(m, powers, n);
    ZelAudioAesScaleBins(m, a->postGain, m, half);
    float sumIn = 0.0f, sumResidual = 0.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        sumIn += powers[k];
        sumResidual += a->residualBins[k];
    }
    m[n - 1] = 0.0f;
    bool replace = sumResidual / (sumIn + 0.000001f) >= 1.0f;
    if (replace)
        std::memcpy(m + 1, z + 1, (n - 2) * sizeof(float));
    else
        ZelAudioAesComfortFill(m, z, half);
    // The bands cover bins 2 ... half - 1 without a gap.
    ZelUint32 first, last, unused;
    ZelAudioNsBandRange(0, &first, &unused);
    ZelAudioNsBandRange(q - 1, &unused, &last);
    if (a->refNoiseCount > 49)
        ZelAudioAesTrack<true>(a->residualBins, smoothed, first, last, 0.95f, 0.05f, 0.98f, 0.02f, 1.05f, nearVoice,
                               0.000001f);
    else
        ZelAudioAesTrack<false>(a->residualBins, smoothed, first, last, 0.5f, 0.5f, 0.9f, 0.1f, 0.0f, nearVoice,
                                0.000001f);
    for (ZelUint32 i = 0; i < q; i++)
    {
        float I = ZelAudioAesBandMean(a, smoothed, i), &J = a->bandNoise[i];
        if (a->micNoiseCount > 49)
        {
            if (I < J)
                J = 0.05f * I + 0.95f * J;
            else if (!nearVoice)
                J = std::min(0.02f * I + 0.98f * J, 1.05f * J);
        }
        else if (I < J)
            J = 0.5f * I + 0.5f * J;
        else if (!nearVoice)
            J = 0.1f * I + 0.9f * J;
        J = std::max(J, 0.000001f);
    }
}

void ZelAudioAesProcessBlock(ZelAudioAES *a, const float *mic, ZelInt16 *out, ZelUint32 blockIndex, float gainFloor,
                             ZelInt32 adaptation)
{
    ZelUint32 b = a->blockLength, w = a->windowLength, n = a->transformLength, half = a->halfTransformLength,
              K = half + 1, L = a->ringLength;
    const float *win = a->window;

    // Both windows, both spectra. A silent reference block (every sample
    // zero) has a spectrum of signed zeros, whose powers are all +0: the
    // playback is often silent, and its transform is skipped then.
    float *pr0 = ZelAudioAesPowerAt(a->refPower, a, 0), *pm0 = ZelAudioAesPowerAt(a->micPower, a, 0);
    ZelUint32 head = std::min(w, L - a->refRead);
    std::memcpy(a->refBlock, a->referenceRing + a->refRead, head * sizeof(float));
    std::memcpy(a->refBlock + head, a->referenceRing, (w - head) * sizeof(float));
    bool peakR = ZelAudioAesAudible(a->refBlock, w);
    if (peakR)
    {
        ZelAudioAesWindow(a->refBlock, win, a->transformInput, w);
        ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, a->refSpectrum);
        ZelAudioPowerSpectrum(a->refSpectrum, pr0, n);
    }
    else
        std::memset(pr0, 0, K * sizeof(float));
    std::memmove(a->micBlock, a->micBlock + b, b * sizeof(float));
    std::memcpy(a->micBlock + b, mic, b * sizeof(float));
    bool peakM = ZelAudioAesAudible(a->micBlock, w);
    ZelAudioAesWindow(a->micBlock, win, a->transformInput, w);
    ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, a->micSpectrum);
    ZelAudioPowerSpectrum(a->micSpectrum, pm0, n);

    // Block powers and their averages.
    if (blockIndex < ZEL_AUDIO_AES_MAX_BLOCKS)
        a->farVoiceOutput[blockIndex] = a->farVoiceRing[a->flagRead];
    a->blockCounter++;
    ZelUint32 slot = (ZelUint32)a->blockCounter % 5;
    std::memcpy(a->rawRing + slot * K, pm0, K * sizeof(float));
    float *smoothed = a->smoothRing + slot * K;
    if (a->blockCounter <= 5)
        std::memcpy(smoothed, pm0, K * sizeof(float));
    else
    {
        // noisePower is free until the comfort noise.
        ZelAudioSmoothPowerRing(a->rawRing, K, a->noisePower, smoothed);
    }

    // Noise floors, from the powers of 9 blocks ago.
    if (peakR || peakM)
        ZelAudioAesNoiseTrackers(a, peakR, peakM);
    bool nearVoice = false;
    for (ZelUint32 e = 0; e < ZEL_AUDIO_AES_VOICE_WINDOW; e++)
        nearVoice = nearVoice || a->nearVoice[e] != 0;

    // Echo path gain, only where the analysis found echo.
    if (adaptation == 1)
        ZelAudioAesAdaptPath(a->pathGain, pr0, pm0, K);

    // Comfort noise A (shaped like the microphone noise) and B (shaped
    // like the residual noise, scaled to the residual level).
    for (ZelUint32 i = 0; i < b; i++)
        a->noiseWords[i] = a->noiseWords[b + i];
    for (ZelUint32 i = 0; i < b; i++)
        a->noiseWords[b + i] = ZelAudioNsNextRandom(a->noiseWords[b + i - 1]);
    ZelAudioAesNoiseWindow(a->noiseWords, win, a->transformInput, w);
    float *z = a->noiseSpectrum, *ca = a->comfortA;
    ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, z);
    ZelAudioPowerSpectrum(z, a->noisePower, n);
    for (ZelUint32 i = 0; i < a->bandCount; i++)
    {
        float d = ZelAudioAesBandMean(a, a->noisePower, i) + 0.000001f;
        a->comfortGainBands[i] = std::sqrt(a->micBandNoise[i] / d);
        a->bandPostGain[i] = std::sqrt(a->bandNoise[i] / d) * a->levelGain;
    }
    ZelAudioAesSpread(a, a->comfortGainBands, a->comfortGainBins);
    ZelAudioAesSpread(a, a->bandPostGain, a->postGain);
    a->comfortGainBins[0] = a->comfortGainBins[1] = 0.0f;
    a->postGain[0] = a->postGain[1] = 0.0f;
    ca[0] = 0.0f;
    ZelAudioAesScaleBins(z, a->comfortGainBins, ca, half);
    ZelAudioAesScaleBins(z, a->postGain, z, half);
    ca[n - 1] = 0.0f;
    z[0] = z[n - 1] = 0.0f;

    // Suppression gain per bin.
    float *g = a->gain;
    ZelAudioAesGains(a, pm0, g);
    if (a->nearEndOnly)
        for (ZelUint32 k = 0; k < K; k++)
            g[k] = 1.0f;
    g[0] = g[1] = 0.0f;
    // Isolated peaks: a lone bin above 0.1 between two bins at or below it
    // is musical noise, not speech.
    float previous = g[0];
    for (ZelUint32 k = 1; k <= half; k++)
    {
        float before = g[k], next = k < half ? g[k + 1] : 0.0f;
        if (g[k] > 0.1f && previous <= 0.1f && next <= 0.1f)
            g[k] = std::min(previous, next);
        previous = before;
    }

    // Apply it with the block's floor. The comfort noise's powers are taken:
    // noisePower and processedPower hold the bins' powers for the sums.
    float *m = a->micSpectrum, *powerIn = a->noisePower, *powerOut = a->processedPower;
    m[0] = 0.0f;
    ZelAudioAesApplyGains(m, g, a->gainFloorMode == 1, gainFloor, powerIn, powerOut, half);
    float sumIn = 0.0f, sumOut = 0.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        sumIn += powerIn[k];
        sumOut += powerOut[k];
    }
    m[n - 1] = 0.0f;
    float ratio = sumOut / (sumIn + 0.000001f);

    // Comfort noise A where the gain removed signal.
    bool replace = ratio > 0.0f && ratio < 0.1f && a->previousOutputRatio < 0.1f && gainFloor < 0.1f;
    if (replace)
        std::memcpy(m + 1, ca + 1, (n - 2) * sizeof(float));
    else
        ZelAudioAesComfortFill(m, ca, half);
    a->previousOutputRatio = ratio;

    // Residual post-filter.
    if (peakM)
        ZelAudioAesPostFilter(a, smoothed, nearVoice);

    // Age the power histories (the oldest block's slot takes the next
    // block's powers), then back to time: inverse transform, window and
    // overlap-add.
    a->powerHead = (a->powerHead + ZEL_AUDIO_AES_HISTORY_DEPTH - 1) % ZEL_AUDIO_AES_HISTORY_DEPTH;
    ZelAudioRFFTInverseTransform(&a->transform, m, n, a->outputBuffer);
    ZelAudioAesWindow(a->outputBuffer, win, a->outputBuffer, w);
    for (ZelUint32 i = 0; i < b; i++)
    {
        float v = a->outputBuffer[i] + a->overlapTail[i];
        out[i] = std::isnan(v) ? (ZelInt16)0 : v >= 32767.0f ? (ZelInt16)32767 : v <= -32768.0f ? (ZelInt16)-32768 : (ZelInt16)v;
    }
    std::memcpy(a->overlapTail, a->outputBuffer + b, b * sizeof(float));
}
