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

static inline float ZelAudioAesBinPower(const float *spectrum, ZelUint32 n, ZelUint32 k)
{
    if (k == 0)
        return spectrum[0] * spectrum[0];
    if (k == n / 2)
        return spectrum[n - 1] * spectrum[n - 1];
    return spectrum[2 * k - 1] * spectrum[2 * k - 1] + spectrum[2 * k] * spectrum[2 * k];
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
    for (ZelUint32 i = 0; i + 1 < q; i++)
        for (ZelInt32 j = a->bandCentre[i]; j < a->bandCentre[i + 1]; j++)
        {
            float theta = (float)(j - a->bandCentre[i]) * a->bandSlope[i];
            bins[j] = (1.0f - theta) * bands[i] + theta * bands[i + 1];
        }
    ZelUint32 lo, hi;
    ZelAudioNsBandRange(q - 1, &lo, &hi);
    for (ZelInt32 j = a->bandCentre[q - 1]; j < (ZelInt32)hi; j++)
        bins[j] = bands[q - 1];
}

void ZelAudioAesSpectralReset(ZelAudioAES *a)
{
    ZelUint32 n = a->transformLength, k = a->halfTransformLength + 1, w = a->windowLength, q = a->bandCount;
    const double pi = 3.14159265358979323846;
    for (ZelUint32 i = 0; i < w; i++)
        a->window[i] = (float)std::sin(pi / w * (i + 0.5));
    a->window[w] = 0.0f;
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
    for (ZelUint32 k = 1; k < half; k++)
        out[k] = 0.25f * (s[k - 1] + 2.0f * s[k] + s[k + 1]);
    out[half] = s[half];
}

static void ZelAudioAesNoiseTrackers(ZelAudioAES *a, ZelInt32 peakR, ZelInt32 peakM)
{
    ZelUint32 half = a->halfTransformLength, K = half + 1;
    bool farVoice = false, nearVoice = false;
    for (ZelUint32 e = 0; e < ZEL_AUDIO_AES_VOICE_WINDOW; e++)
    {
        farVoice = farVoice || a->farVoice[e] != 0;
        nearVoice = nearVoice || a->nearVoice[e] != 0;
    }
    const float *pr9 = a->refPower + 9 * K, *pm9 = a->micPower + 9 * K;
    if (peakR != 0)
    {
        float *s = a->refNoise;
        for (ZelUint32 k = 0; k < K; k++)
        {
            float u = pr9[k];
            if (a->refNoiseCount >= 50)
            {
                if (u < s[k])
                    s[k] = 0.9f * s[k] + (1.0f - 0.9f) * u;
                else if (!farVoice)
                    s[k] = std::min(0.995f * s[k] + (1.0f - 0.995f) * u, 1.02f * s[k]);
            }
            else if (u < s[k])
                s[k] = 0.5f * s[k] + 0.5f * u;
            else if (!farVoice)
                s[k] = 0.99f * s[k] + (1.0f - 0.99f) * u;
            s[k] = std::max(s[k], 0.00001f);
        }
        ZelAudioAesSmooth3(s, a->refNoiseSmooth, half);
        a->refNoiseCount = std::min<ZelUint32>(a->refNoiseCount + 1, 50);
    }
    if (!nearVoice)
    {
        if (peakM == 0)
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
    if (peakM != 0)
    {
        float *s = a->micNoise;
        for (ZelUint32 k = 0; k < K; k++)
        {
            float u = pm9[k];
            if (a->micNoiseCount >= 25)
            {
                if (u < s[k])
                    s[k] = 0.9f * s[k] + (1.0f - 0.9f) * u;
                else if (!nearVoice)
                    s[k] = std::min(0.995f * s[k] + (1.0f - 0.995f) * u, 1.02f * s[k]);
            }
            else if (u < s[k])
                s[k] = 0.75f * s[k] + 0.25f * u;
            else if (!nearVoice)
                s[k] = 0.99f * s[k] + (1.0f - 0.99f) * u;
            s[k] = std::max(s[k], 0.00001f);
        }
        ZelAudioAesSmooth3(s, a->micNoiseSmooth, half);
        a->micNoiseCount = std::min<ZelUint32>(a->micNoiseCount + 1, 50);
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
    float sumIn = 0.0f, sumResidual = 0.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        sumIn += m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        sumResidual += a->residualBins[k];
        m[2 * k - 1] *= a->postGain[k];
        m[2 * k] *= a->postGain[k];
    }
    m[n - 1] = 0.0f;
    bool replace = sumResidual / (sumIn + 0.000001f) >= 1.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        float pm = m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        float pz = z[2 * k - 1] * z[2 * k - 1] + z[2 * k] * z[2 * k];
        if (replace)
        {
            m[2 * k - 1] = z[2 * k - 1];
            m[2 * k] = z[2 * k];
            continue;
        }
        float e = pz > pm ? std::sqrt(1.0f - pm / (pz + 1e-9f)) : 0.0f;
        e = std::min(std::max(e, 0.0f), 1.0f);
        m[2 * k - 1] += e * z[2 * k - 1];
        m[2 * k] += e * z[2 * k];
    }
    for (ZelUint32 i = 0; i < q; i++)
    {
        ZelUint32 lo, hi;
        ZelAudioNsBandRange(i, &lo, &hi);
        for (ZelUint32 k = lo; k < hi; k++)
        {
            float h = smoothed[k], &r = a->residualBins[k];
            if (a->refNoiseCount > 49)
            {
                if (h < r)
                    r = 0.95f * r + 0.05f * h;
                else if (!nearVoice)
                    r = std::min(0.98f * r + 0.02f * h, 1.05f * r);
            }
            else if (h < r)
                r = 0.5f * r + 0.5f * h;
            else if (!nearVoice)
                r = 0.9f * r + 0.1f * h;
            r = std::max(r, 0.000001f);
        }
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

    // Both windows, both spectra.
    ZelInt32 peakR = 0, peakM = 0;
    for (ZelUint32 i = 0, at = a->refRead; i < w; i++, at = at + 1 == L ? 0 : at + 1)
    {
        a->refBlock[i] = a->referenceRing[at];
        peakR = std::max(peakR, (ZelInt32)std::fabs(a->refBlock[i]));
    }
    std::memmove(a->micBlock, a->micBlock + b, b * sizeof(float));
    std::memcpy(a->micBlock + b, mic, b * sizeof(float));
    for (ZelUint32 i = 0; i < w; i++)
        peakM = std::max(peakM, (ZelInt32)std::fabs(a->micBlock[i]));
    for (ZelUint32 i = 0; i < w; i++)
        a->transformInput[i] = a->refBlock[i] * win[i];
    ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, a->refSpectrum);
    for (ZelUint32 i = 0; i < w; i++)
        a->transformInput[i] = win[i] * a->micBlock[i];
    ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, a->micSpectrum);

    // Block powers and their averages.
    if (blockIndex < ZEL_AUDIO_AES_MAX_BLOCKS)
        a->farVoiceOutput[blockIndex] = a->farVoiceRing[a->flagRead];
    float *pr0 = a->refPower, *pm0 = a->micPower;
    for (ZelUint32 k = 0; k < K; k++)
    {
        pr0[k] = ZelAudioAesBinPower(a->refSpectrum, n, k);
        pm0[k] = ZelAudioAesBinPower(a->micSpectrum, n, k);
    }
    a->blockCounter++;
    ZelUint32 slot = (ZelUint32)a->blockCounter % 5;
    std::memcpy(a->rawRing + slot * K, pm0, K * sizeof(float));
    float *smoothed = a->smoothRing + slot * K;
    if (a->blockCounter <= 5)
        std::memcpy(smoothed, pm0, K * sizeof(float));
    else
    {
        // Five-block average, then a 5-tap (3 at the edges) frequency
        // smoothing of the averaged values; noisePower is free until the comfort noise.
        float *avg = a->noisePower;
        for (ZelUint32 k = 0; k < K; k++)
        {
            float sum = a->rawRing[k] + a->rawRing[K + k] + a->rawRing[2 * K + k] + a->rawRing[3 * K + k] +
                        a->rawRing[4 * K + k];
            avg[k] = sum / 5.0f;
        }
        smoothed[0] = avg[0];
        smoothed[1] = (avg[0] + avg[1] + avg[2]) / 3.0f;
        for (ZelUint32 k = 2; k + 2 <= half; k++)
            smoothed[k] = (avg[k - 2] + avg[k - 1] + avg[k] + avg[k + 1] + avg[k + 2]) / 5.0f;
        smoothed[half - 1] = (avg[half - 2] + avg[half - 1] + avg[half]) / 3.0f;
        smoothed[half] = avg[half];
    }

    // Noise floors, from the powers of 9 blocks ago.
    if (peakR != 0 || peakM != 0)
        ZelAudioAesNoiseTrackers(a, peakR, peakM);
    bool nearVoice = false;
    for (ZelUint32 e = 0; e < ZEL_AUDIO_AES_VOICE_WINDOW; e++)
        nearVoice = nearVoice || a->nearVoice[e] != 0;

    // Echo path gain, only where the analysis found echo.
    if (adaptation == 1)
        for (ZelUint32 k = 0; k < K; k++)
        {
            float g = std::sqrt(pm0[k] / (pr0[k] + 1e-13f));
            a->pathGain[k] = a->pathGain[k] <= g ? 0.97f * a->pathGain[k] + 0.03f * g : 0.8f * a->pathGain[k] + 0.2f * g;
        }

    // Comfort noise A (shaped like the microphone noise) and B (shaped
    // like the residual noise, scaled to the residual level).
    for (ZelUint32 i = 0; i < b; i++)
        a->noiseWords[i] = a->noiseWords[b + i];
    for (ZelUint32 i = 0; i < b; i++)
        a->noiseWords[b + i] = ZelAudioNsNextRandom(a->noiseWords[b + i - 1]);
    for (ZelUint32 i = 0; i < w; i++)
        a->transformInput[i] = ((float)(a->noiseWords[i] & 0xFFFFu) - 32768.0f) * win[i];
    float *z = a->noiseSpectrum, *ca = a->comfortA;
    ZelAudioRFFTForwardTransform(&a->transform, a->transformInput, n, z);
    for (ZelUint32 k = 0; k < K; k++)
        a->noisePower[k] = ZelAudioAesBinPower(z, n, k);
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
    for (ZelUint32 k = 1; k < half; k++)
    {
        ca[2 * k - 1] = z[2 * k - 1] * a->comfortGainBins[k];
        ca[2 * k] = z[2 * k] * a->comfortGainBins[k];
        z[2 * k - 1] *= a->postGain[k];
        z[2 * k] *= a->postGain[k];
    }
    ca[n - 1] = 0.0f;
    z[0] = z[n - 1] = 0.0f;

    // Suppression gain per bin.
    const float *pr1 = pr0 + K, *pr2 = pr0 + 2 * K, *pr3 = pr0 + 3 * K;
    float *g = a->gain;
    for (ZelUint32 k = 0; k < K; k++)
    {
        float gk2 = a->pathGain[k] * a->pathGain[k];
        float o = a->refNoiseSmooth[k] * gk2;
        float t = a->micNoiseSmooth[k] > o && o > 0.0f ? std::min(std::sqrt(a->micNoiseSmooth[k] / o), 10.0f) : 1.0f;
        float pw = pr0[k] + pr1[k] + 0.5f * pr2[k] + 0.1f * pr3[k];
        float e = gk2 * pw;
        float bb = 10.0f * e < pm0[k] && e > 0.0f ? std::min(0.5f * std::sqrt(pm0[k] / e), 10.0f) : 1.0f;
        float u = std::min(std::sqrt(a->refNoiseSmooth[k] / (pw + 1e-9f)), 1.0f);
        float gain = u > 0.4472f ? u * 1.4142f * t : u * bb * t;
        g[k] = std::min(std::max(gain, 0.0f), 1.0f);
        if (a->nearEndOnly)
            g[k] = 1.0f;
    }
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

    // Apply it with the block's floor.
    float *m = a->micSpectrum;
    m[0] = 0.0f;
    float sumIn = 0.0f, sumOut = 0.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        float gk = a->gainFloorMode == 1 ? std::max(g[k], gainFloor) : gainFloor;
        g[k] = gk;
        sumIn += m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        m[2 * k - 1] *= gk;
        m[2 * k] *= gk;
        sumOut += m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
    }
    m[n - 1] = 0.0f;
    float ratio = sumOut / (sumIn + 0.000001f);

    // Comfort noise A where the gain removed signal.
    bool replace = ratio > 0.0f && ratio < 0.1f && a->previousOutputRatio < 0.1f && gainFloor < 0.1f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        if (replace)
        {
            m[2 * k - 1] = ca[2 * k - 1];
            m[2 * k] = ca[2 * k];
            continue;
        }
        float pm = m[2 * k - 1] * m[2 * k - 1] + m[2 * k] * m[2 * k];
        float pa = ca[2 * k - 1] * ca[2 * k - 1] + ca[2 * k] * ca[2 * k];
        float d = pa > pm ? std::sqrt(1.0f - pm / (pa + 1e-9f)) : 0.0f;
        d = std::min(std::max(d, 0.0f), 1.0f);
        m[2 * k - 1] += d * ca[2 * k - 1];
        m[2 * k] += d * ca[2 * k];
    }
    a->previousOutputRatio = ratio;

    // Residual post-filter.
    if (peakM != 0)
        ZelAudioAesPostFilter(a, smoothed, nearVoice);

    // Age the power histories, then back to time: inverse transform, window
    // and overlap-add.
    for (ZelUint32 j = ZEL_AUDIO_AES_HISTORY_DEPTH - 1; j >= 1; j--)
    {
        std::memcpy(a->refPower + j * K, a->refPower + (j - 1) * K, K * sizeof(float));
        std::memcpy(a->micPower + j * K, a->micPower + (j - 1) * K, K * sizeof(float));
    }
    ZelAudioRFFTInverseTransform(&a->transform, m, n, a->outputBuffer);
    for (ZelUint32 i = 0; i < w; i++)
        a->outputBuffer[i] *= win[i];
    for (ZelUint32 i = 0; i < b; i++)
    {
        float v = a->outputBuffer[i] + a->overlapTail[i];
        out[i] = std::isnan(v) ? (ZelInt16)0 : v >= 32767.0f ? (ZelInt16)32767 : v <= -32768.0f ? (ZelInt16)-32768 : (ZelInt16)v;
        a->overlapTail[i] = a->outputBuffer[b + i];
    }
}
