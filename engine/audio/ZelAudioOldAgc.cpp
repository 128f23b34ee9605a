#include "ZelAudioOldAgc.h"

#include <cstring>

#include "ZelAudio.h"
#include "ZelLog.h"

#define Q23_ONE (1ll << 23)
#define Q30_ONE (1ll << 30)
#define AGC_LEVEL_FLOOR 207243ll  // 3.1623 in Q16, the table value of index 10

const ZelInt64 g_zelAudioAgcRatioThresholds[17] = {
    8388608,  8885667,  9412178,  9969877,  10560628, 11186393, 11849228, 12551337, 13295046,
    14082829, 14917285, 15801193, 16737471, 17729230, 18779752, 19892526, 21071235,
};

static const ZelUint32 s_rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
static const ZelUint32 s_blockPerChannel[8] = {480, 440, 320, 240, 220, 160, 110, 80};
static const ZelUint32 s_lookAhead[8] = {240, 220, 160, 120, 110, 80, 55, 40};

// Smoothing coefficients (Q30).
enum
{
    K_0_980 = 1052266988,
    K_0_983 = 1055488213,
    K_0_955 = 1025423442,
    K_0_975 = 1046898278,
    K_0_5 = 536870912,
    K_0_9 = 966367642,
    K_0_99995 = 1073688137,
    K_0_995 = 1068373115,
    K_0_999 = 1072668082,
    K_0_85 = 912680550,
    K_0_95 = 1020054733,
    K_0_993 = 1066225631,
    K_0_925 = 993211187,
};

#define AGC_LOG_CATEGORY ZelAudioGetLogCategory(ZEL_AUDIO_LOG_OLD_AGC)

ZelUint64 ZelAudioOldAgcSqrt(ZelUint64 meanSquare)
{
    ZelUint64 square = meanSquare << 32;
    // Half of 1 is 0; starting from 1 instead converges to the same root.
    ZelUint64 y = meanSquare / 2 == 0 ? 1 : meanSquare / 2;
    if (square == 0)
        return 0;
    for (int i = 0; i < 32; i++)
        y = (y + square / y) / 2;
    return y;
}

static inline ZelInt64 ZelAudioAgcSmooth(ZelInt64 x, ZelInt64 u, ZelInt64 rise, ZelInt64 fall)
{
    ZelInt64 a = x < u ? rise : fall;
    return ((Q30_ONE - a) * u + a * x) / Q30_ONE;
}

static inline ZelInt16 ZelAudioAgcSaturate(ZelInt64 v)
{
    return (ZelInt16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

ZelAudioOldAgc *ZelAudioOldAgcInitialize(ZelAudioOldAgc *agc, ZelUint32 sampleRate, ZelUint32 channels,
                                         ZelUint32 frameSamples)
{
    if (agc == nullptr)
        return nullptr;
    int index = -1;
    for (int i = 0; i < 8; i++)
        if (s_rates[i] == sampleRate)
            index = i;
    if (index < 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, AGC_LOG_CATEGORY, "Sampling Frequency Was Not Supported");
        return nullptr;
    }
    // The per-block working storage and the voice flags are fixed arrays;
    // formats past them (or a frame shorter than the look-ahead delay) would
    // run off their ends.
    ZelUint32 blockSamples = channels * s_blockPerChannel[index];
    ZelUint32 blocks = channels == 0 ? 0 : frameSamples / blockSamples;
    ZelUint32 lastBlock = blocks == 0 ? frameSamples : frameSamples - (blocks - 1) * blockSamples;
    ZelUint32 delayLength = channels * s_lookAhead[index];
    if (channels < 1 || channels > 2 || blocks > ZEL_AUDIO_AGC_MAX_BLOCKS ||
        lastBlock > channels * ZEL_AUDIO_AGC_MAX_BLOCK_FRAMES || frameSamples < delayLength)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AGC_LOG_CATEGORY,
                       "ZelAudioOldAgcInitialize failed - unsupported format of %u channels and %u frame samples.",
                       channels, frameSamples);
        return nullptr;
    }
    agc->sampleRate = sampleRate;
    agc->channels = channels;
    agc->frameSamples = frameSamples;
    agc->blockSamples = blockSamples;
    agc->blocksPerFrame = blocks;
    agc->lookAhead = s_lookAhead[index];
    agc->delayLength = blockSamples < delayLength ? blockSamples : delayLength;
    if (agc->targetIndex < 40)
        agc->targetIndex = 40;
    if (agc->targetIndex > 90)
        agc->targetIndex = 90;
    agc->targetLevel = g_zelAudioAgcTargetLevels[agc->targetIndex];
    agc->warmUpCount = 0;
    agc->rateAdaptationArmed = 0;
    agc->speechActive = 0;
    agc->onsetRatio = 0x45C5952D;
    agc->e1 = agc->e2 = agc->e3 = agc->e4 = 200ll << 16;
    agc->speechLevel = 200ll << 16;
    agc->gain = Q23_ONE;
    agc->fullRateFactor = g_zelAudioAgcFullRateFactors[index];
    agc->riseFactor = agc->fullRateFactor;
    agc->fallFactor = (1ll << 60) / agc->riseFactor;
    agc->levelRatio = 0x0CCCCD;
    agc->limit = 32767ll << 23;
    agc->speechThreshold = 0xFA0000;
    agc->noiseFloor = 0x7D00000;
    agc->noiseCeiling = g_zelAudioAgcTargetLevels[50];
    for (ZelUint32 i = 0; i < ZEL_AUDIO_AGC_MAX_BLOCKS; i++)
        agc->voiceFlags[i] = 1;
    agc->slewTable = g_zelAudioAgcSlewTables + 17 * index;
    agc->minimumRiseFactor = g_zelAudioAgcMinimumRiseFactors[index];
    agc->currentBlockIndex = 0;
    agc->previousBlock = nullptr;
    std::memset(agc->delayLine, 0, sizeof(agc->delayLine));
    ZelUint32 offset = 0;
    for (int i = 0; i < index; i++)
        offset += s_lookAhead[i];
    agc->rampWindow = g_zelAudioAgcRampWindows + offset;
    return agc;
}

ZelAudioOldAgc *ZelAudioOldAgcConstruct(ZelAudioOldAgc *agc, ZelUint32 sampleRate, ZelUint32 channels,
                                        ZelUint32 frameSamples, ZelInt32 targetIndex)
{
    if (agc == nullptr)
        return nullptr;
    std::memset(agc, 0, sizeof(*agc));
    agc->targetIndex = targetIndex;
    if (ZelAudioOldAgcInitialize(agc, sampleRate, channels, frameSamples) == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&agc->lock) == nullptr)
        return nullptr;
    return agc;
}

void ZelAudioOldAgcReset(ZelAudioOldAgc *agc)
{
    if (agc == nullptr)
        return;
    ZelMutexLock(&agc->lock);
    ZelAudioOldAgcInitialize(agc, agc->sampleRate, agc->channels, agc->frameSamples);
    ZelMutexUnlock(&agc->lock);
}

void ZelAudioOldAgcDestruct(ZelAudioOldAgc *agc)
{
    if (agc != nullptr)
        ZelMutexDestruct(&agc->lock);
}

static void ZelAudioAgcSetFlag(ZelAudioOldAgc *agc, ZelUint8 *flag, ZelUint8 value)
{
    if (agc == nullptr)
        return;
    ZelMutexLock(&agc->lock);
    *flag = value;
    ZelMutexUnlock(&agc->lock);
}

void ZelAudioOldAgcEnable(ZelAudioOldAgc *agc)
{
    ZelAudioAgcSetFlag(agc, agc ? &agc->enabled : nullptr, 1);
}
void ZelAudioOldAgcDisable(ZelAudioOldAgc *agc)
{
    ZelAudioAgcSetFlag(agc, agc ? &agc->enabled : nullptr, 0);
}
void ZelAudioOldAgcMute(ZelAudioOldAgc *agc)
{
    ZelAudioAgcSetFlag(agc, agc ? &agc->muted : nullptr, 1);
}
void ZelAudioOldAgcUnmute(ZelAudioOldAgc *agc)
{
    ZelAudioAgcSetFlag(agc, agc ? &agc->muted : nullptr, 0);
}

ZelBool ZelAudioOldAgcIsEnabled(ZelAudioOldAgc *agc)
{
    if (agc == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&agc->lock);
    ZelBool enabled = agc->enabled ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&agc->lock);
    return enabled;
}

ZelBool ZelAudioOldAgcIsMuted(ZelAudioOldAgc *agc)
{
    if (agc == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&agc->lock);
    ZelBool muted = agc->muted ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&agc->lock);
    return muted;
}

void ZelAudioOldAgcSetVoiceFlags(ZelAudioOldAgc *agc, const ZelInt32 *flags)
{
    if (agc == nullptr || flags == nullptr)
        return;
    ZelMutexLock(&agc->lock);
    ZelUint32 count = agc->blocksPerFrame == 0 ? 1 : agc->blocksPerFrame;
    std::memcpy(agc->voiceFlags, flags, count * sizeof(ZelInt32));
    ZelMutexUnlock(&agc->lock);
}

// Returns false when the block's first channel is digital silence.
static ZelBool ZelAudioOldAgcUpdateLevels(ZelAudioOldAgc *agc, const ZelInt16 *x, ZelUint32 n, ZelInt32 v)
{
    ZelUint32 frames = n / agc->channels;
    ZelUint64 sum = 0;
    for (ZelUint32 j = 0; j < frames; j++)
        sum += (ZelUint64)((ZelInt64)x[j * agc->channels] * x[j * agc->channels]);
    ZelUint64 m = sum / frames;
    if (m == 0)
        return ZEL_FALSE;
    ZelInt64 r = (ZelInt64)ZelAudioOldAgcSqrt(m);
    ZelBool warm = agc->warmUpCount < 20;
    agc->e1 = ZelAudioAgcSmooth(agc->e1, r, warm ? K_0_5 : K_0_980, warm ? K_0_5 : K_0_983);
    agc->e2 = ZelAudioAgcSmooth(agc->e2, r, warm ? K_0_5 : K_0_955, warm ? K_0_5 : K_0_975);
    agc->e3 = ZelAudioAgcSmooth(agc->e3, r, K_0_5, warm ? K_0_5 : K_0_9);
    agc->e4 = ZelAudioAgcSmooth(agc->e4, r, warm ? K_0_983 : K_0_99995, warm ? K_0_980 : K_0_995);
    if (agc->e4 <= 0xA0000)
        agc->e4 = 0xA0000;

    ZelInt64 reference = agc->e1 > agc->e4 ? agc->e1 : agc->e4;
    agc->speechActive = (agc->e2 > (agc->onsetRatio * reference) / Q30_ONE && v == 1 && r > agc->speechThreshold);

    ZelInt64 nf = agc->noiseFloor;
    if (v == 0 || r < nf)
    {
        if (warm)
            nf = ((Q30_ONE - (nf < r ? K_0_999 : K_0_5)) * r + (nf < r ? K_0_999 : K_0_5) * nf) / Q30_ONE;
        else if (r <= nf)
            nf = ((Q30_ONE - K_0_999) * r + K_0_999 * nf) / Q30_ONE;
        else
        {
            ZelInt64 u = r < 2 * nf ? r : 2 * nf;
            nf = ((Q30_ONE - K_0_99995) * u + K_0_99995 * nf) / Q30_ONE;
        }
        agc->noiseFloor = nf < AGC_LEVEL_FLOOR ? AGC_LEVEL_FLOOR : nf;
    }

    if (agc->speechActive)
    {
        ZelInt64 q = agc->levelRatio, s = agc->speechLevel;
        ZelBool down = agc->e3 <= s;
        ZelInt64 a;
        if (q < 5939134)
            a = down ? (warm ? K_0_9 : K_0_999) : K_0_85;
        else if (q <= 11844714)
            a = down ? (warm ? K_0_95 : K_0_993) : (warm ? K_0_95 : K_0_925);
        else
            a = down ? K_0_85 : (warm ? K_0_9 : K_0_999);
        s = ((Q30_ONE - a) * agc->e3 + a * s) / Q30_ONE;
        agc->speechLevel = s < AGC_LEVEL_FLOOR ? AGC_LEVEL_FLOOR : s;
    }
    agc->levelRatio = (ZelInt64)(((ZelUint64)agc->speechLevel * (ZelUint64)agc->gain) / (ZelUint64)agc->targetLevel);
    return ZEL_TRUE;
}

// The per-frame scale over a block that clipped from frame f to frame l with
// smallest scale a: a over the clips, fading to 1.0 over the look-ahead L on
// each side (Q23).
static void ZelAudioOldAgcBuildLimiterRamp(ZelInt64 *ramp, ZelInt64 frames, ZelInt64 f, ZelInt64 l, ZelInt64 a,
                                           ZelInt64 L, const ZelInt64 *w)
{
    for (ZelInt64 j = 0; j < frames; j++)
        ramp[j] = (j < f || j > l) ? Q23_ONE : a;
    for (ZelInt64 j = f - (L - 1) < 0 ? 0 : f - (L - 1); j < f; j++)
        ramp[j] = a + ((Q23_ONE - w[L - 1 - (f - j)]) * (Q23_ONE - a)) / Q23_ONE;
    for (ZelInt64 j = l; j < (l + L < frames ? l + L : frames); j++)
        ramp[j] = a + (w[j - l] * (Q23_ONE - a)) / Q23_ONE;
}

// The part of the fade-in that falls before a block whose first clip is frame
// f: L entries, 1.0 up to f, then fading towards a (Q23).
static void ZelAudioOldAgcBuildTailRamp(ZelInt64 *tail, ZelInt64 f, ZelInt64 a, ZelInt64 L, const ZelInt64 *w)
{
    for (ZelInt64 j = 0; j < L; j++)
        tail[j] = j <= f ? Q23_ONE : a + ((Q23_ONE - w[j - f - 1]) * (Q23_ONE - a)) / Q23_ONE;
}

// Scales the block through the limiter; with step 0 the gain is not stepped
// per sample. When a peak clips, the block is re-scaled by a ramp that
// holds the smallest scale over the clipping region and fades over the
// look-ahead on each side, reaching back into the samples that precede the
// block in output order (still undelivered in the delay line or in the
// previous block).
static void ZelAudioOldAgcScale(ZelAudioOldAgc *agc, ZelInt16 *x, ZelUint32 n, ZelInt64 step, ZelBool firstBlock)
{
    ZelInt32 kept[2 * ZEL_AUDIO_AGC_MAX_BLOCK_FRAMES];
    ZelInt64 ramp[ZEL_AUDIO_AGC_MAX_BLOCK_FRAMES];
    ZelUint32 channels = agc->channels, frames = n / channels;
    ZelInt64 smallest = Q23_ONE;
    ZelInt64 first = -1, last = -1;
    for (ZelUint32 j = 0; j < frames; j++)
    {
        if (step != 0)
        {
            agc->gain = (agc->gain * step) / Q30_ONE;
            if (agc->gain > 0x32000000)
                agc->gain = 0x32000000;
        }
        for (ZelUint32 c = 0; c < channels; c++)
        {
            ZelUint32 i = j * channels + c;
            ZelInt64 y = (ZelInt64)x[i] * agc->gain;
            kept[i] = (ZelInt32)(y / Q23_ONE);
            ZelInt64 magnitude = y < 0 ? -y : y;
            if (magnitude > agc->limit)
            {
                ZelInt64 scale = (agc->limit * Q23_ONE) / magnitude;
                if (scale < smallest)
                    smallest = scale;
                if (first < 0)
                    first = j;
                last = j;
                x[i] = y < 0 ? -32767 : 32767;
            }
            else
                x[i] = (ZelInt16)(y / Q23_ONE);
        }
    }
    if (first < 0)
        return;

    ZelInt64 a = smallest, L = agc->lookAhead, f = first, l = last;
    const ZelInt64 *w = agc->rampWindow;
    ZelAudioOldAgcBuildLimiterRamp(ramp, (ZelInt64)frames, f, l, a, L, w);
    for (ZelUint32 j = 0; j < frames; j++)
        for (ZelUint32 c = 0; c < channels; c++)
            x[j * channels + c] = ZelAudioAgcSaturate(((ZelInt64)kept[j * channels + c] * ramp[j]) / Q23_ONE);
    agc->gain = (agc->gain * ramp[frames - 1]) / Q23_ONE;

    if (f < L - 1)
    {
        ZelInt16 *before = (!firstBlock && agc->blocksPerFrame > 1 && agc->previousBlock != nullptr)
                               ? agc->previousBlock + agc->blockSamples - agc->delayLength
                               : agc->delayLine;
        ZelUint32 beforeFrames = agc->delayLength / channels;
        ZelInt64 tail[ZEL_AUDIO_AGC_MAX_BLOCK_FRAMES];
        ZelAudioOldAgcBuildTailRamp(tail, f, a, L, w);
        // Entries up to f are 1.0 and leave their samples as they are.
        for (ZelInt64 j = f + 1; j < L && j < (ZelInt64)beforeFrames; j++)
            for (ZelUint32 c = 0; c < channels; c++)
                before[j * channels + c] =
                    ZelAudioAgcSaturate(((ZelInt64)before[j * channels + c] * tail[j]) / Q23_ONE);
    }
}

static void ZelAudioOldAgcApplyGain(ZelAudioOldAgc *agc, ZelInt16 *x, ZelUint32 n, ZelBool firstBlock)
{
    if (!agc->rateAdaptationArmed)
        agc->rateAdaptationArmed = 1;
    else
    {
        ZelInt64 q = agc->levelRatio;
        ZelInt64 d = q >= Q23_ONE ? q : q == 0 ? (1ll << 62) : (1ll << 46) / q;
        const ZelInt64 *t = g_zelAudioAgcRatioThresholds;
        if (d < t[16])
        {
            int k = 0;
            while (k < 15 && d >= t[k + 1])
                k++;
            agc->riseFactor = agc->slewTable[k] > agc->minimumRiseFactor ? agc->slewTable[k] : agc->minimumRiseFactor;
        }
        else
            agc->riseFactor = agc->fullRateFactor;
        agc->fallFactor = (1ll << 60) / agc->riseFactor;
    }
    ZelInt64 step = agc->riseFactor;
    if ((agc->speechLevel * agc->gain) / Q23_ONE >= agc->targetLevel ||
        (agc->noiseFloor * agc->gain) / Q23_ONE >= agc->noiseCeiling)
        step = agc->fallFactor;
    if (!agc->speechActive && step > Q30_ONE)
        step = Q30_ONE;
    ZelAudioOldAgcScale(agc, x, n, step, firstBlock);
}

static void ZelAudioOldAgcProcessBlock(ZelAudioOldAgc *agc, ZelInt16 *x, ZelUint32 n, ZelInt32 v, ZelBool firstBlock)
{
    if (v < 0)
    {
        ZelAudioOldAgcScale(agc, x, n, 0, firstBlock);
        return;
    }
    if (!ZelAudioOldAgcUpdateLevels(agc, x, n, v))
        return;
    ZelAudioOldAgcApplyGain(agc, x, n, firstBlock);
    if (agc->warmUpCount < 20)
        agc->warmUpCount++;
}

void ZelAudioOldAgcProcess(ZelAudioOldAgc *agc, ZelInt16 *samples)
{
    if (agc == nullptr || samples == nullptr)
        return;
    ZelMutexLock(&agc->lock);
    if (!agc->enabled)
    {
        ZelMutexUnlock(&agc->lock);
        return;
    }
    if (agc->blocksPerFrame == 0)
    {
        agc->currentBlockIndex = 0;
        ZelAudioOldAgcProcessBlock(agc, samples, agc->frameSamples, agc->voiceFlags[0], ZEL_TRUE);
        agc->previousBlock = samples;
    }
    else
    {
        for (ZelUint32 i = 0; i < agc->blocksPerFrame; i++)
        {
            ZelUint32 start = i * agc->blockSamples;
            ZelUint32 n = i + 1 == agc->blocksPerFrame ? agc->frameSamples - start : agc->blockSamples;
            agc->currentBlockIndex = (ZelInt32)i;
            ZelAudioOldAgcProcessBlock(agc, samples + start, n, agc->voiceFlags[i], i == 0);
            agc->previousBlock = samples + start;
        }
    }
    ZelUint32 d = agc->delayLength, total = agc->frameSamples;
    ZelInt16 tail[ZEL_AUDIO_AGC_DELAY_SAMPLES];
    std::memcpy(tail, samples + total - d, d * sizeof(ZelInt16));
    std::memmove(samples + d, samples, (total - d) * sizeof(ZelInt16));
    std::memcpy(samples, agc->delayLine, d * sizeof(ZelInt16));
    std::memcpy(agc->delayLine, tail, d * sizeof(ZelInt16));
    ZelMutexUnlock(&agc->lock);
}
