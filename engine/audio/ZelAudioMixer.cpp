#include "ZelAudioMixer.h"

#include <cmath>
#include <cstring>

#include "ZelAudio.h"
#include "ZelLog.h"

#define ZEL_AUDIO_MIXER_RATES 8u

// Block frames (10 ms) and look-ahead frames (5 ms) per rate; the last row
// serves 48 kHz and every rate the table does not name.
static const struct
{
    ZelUint32 rate;
    ZelInt32 blockFrames;
    ZelInt32 lookAheadFrames;
} s_mixerFormats[ZEL_AUDIO_MIXER_RATES] = {
    {8000, 80, 40},   {11025, 110, 55}, {16000, 160, 80},  {22050, 220, 110},
    {24000, 240, 120}, {32000, 320, 160}, {44100, 440, 220}, {48000, 480, 240},
};

// ramp[i] = 2^23 x (1 - cos(pi x i / (N - 1))) / 2, rounded half up, per row
// of the format table. A constant table: computed once, read by every mixer.
struct ZelAudioMixerRamps
{
    ZelInt64 values[ZEL_AUDIO_MIXER_RATES][240];
    ZelAudioMixerRamps()
    {
        for (ZelUint32 r = 0; r < ZEL_AUDIO_MIXER_RATES; r++)
        {
            ZelInt32 n = s_mixerFormats[r].lookAheadFrames;
            for (ZelInt32 i = 0; i < n; i++)
            {
                double x = 8388608.0 * (1.0 - std::cos(M_PI * (double)i / (double)(n - 1))) / 2.0;
                values[r][i] = (ZelInt64)std::floor(x + 0.5);
            }
        }
    }
};

static const ZelAudioMixerRamps &ZelAudioMixerGetRamps(void)
{
    static const ZelAudioMixerRamps ramps;
    return ramps;
}

static inline ZelInt16 ZelAudioMixerClamp(ZelInt64 value)
{
    return (ZelInt16)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

static void ZelAudioMixerInitialize(ZelAudioMixer *mixer, ZelUint32 sampleRate, ZelUint32 channels)
{
    ZelUint32 row = ZEL_AUDIO_MIXER_RATES - 1;
    for (ZelUint32 r = 0; r < ZEL_AUDIO_MIXER_RATES; r++)
        if (s_mixerFormats[r].rate == sampleRate)
            row = r;
    ZelUint64 blockSize = (ZelUint64)channels * (ZelUint64)s_mixerFormats[row].blockFrames;
    // A call's last block may hold up to two block sizes less one sample; it
    // and the look-ahead must fit the fixed sum and delay arrays.
    mixer->fits = channels != 0 && 2 * blockSize - 1 <= ZEL_AUDIO_MIXER_MAX_SAMPLES;
    mixer->sampleRate = sampleRate;
    mixer->channels = channels;
    mixer->blockSize = mixer->fits ? (ZelUint32)blockSize : 0;
    mixer->lookAheadFrames = s_mixerFormats[row].lookAheadFrames;
    mixer->lookAheadSamples = mixer->fits ? (ZelInt32)channels * mixer->lookAheadFrames : 0;
    mixer->ramp = ZelAudioMixerGetRamps().values[row];
    mixer->blocks = 0;
    mixer->blockIndex = 0;
    mixer->blocksProcessed = 0;
    mixer->pending = 0;
    mixer->retroFrames = 0;
    mixer->carryFrames = 0;
    mixer->lastBlock = nullptr;
    mixer->lastBlock32 = nullptr;
    memset(mixer->delayLine, 0, sizeof(mixer->delayLine));
    for (ZelUint32 i = 0; i < ZEL_AUDIO_MIXER_MAX_FRAMES; i++)
        mixer->carried[i] = ZEL_AUDIO_MIXER_UNITY;
}

ZelAudioMixer *ZelAudioMixerConstruct(ZelAudioMixer *mixer, ZelUint32 sampleRate, ZelUint32 channels)
{
    if (mixer == nullptr || ZelMutexConstruct(&mixer->lock) == nullptr)
        return nullptr;
    // No format has been warned about yet: no real format has 2^32 - 1 channels.
    mixer->warnedRate = 0;
    mixer->warnedChannels = 0xFFFFFFFFu;
    ZelAudioMixerInitialize(mixer, sampleRate, channels);
    return mixer;
}

void ZelAudioMixerReset(ZelAudioMixer *mixer)
{
    if (mixer == nullptr)
        return;
    ZelMutexLock(&mixer->lock);
    ZelAudioMixerInitialize(mixer, mixer->sampleRate, mixer->channels);
    ZelMutexUnlock(&mixer->lock);
}

void ZelAudioMixerDestruct(ZelAudioMixer *mixer)
{
    if (mixer == nullptr)
        return;
    mixer->ramp = nullptr;
    ZelMutexDestruct(&mixer->lock);
}

// Where a block's sums come from: the 16-bit blocks of the inputs, added
// here, or one block of sums added by the caller.
struct ZelAudioMixerInputs16
{
    const ZelInt16 *const *inputs;
    ZelUint32 count;
    ZelInt64 Sum(ZelUint32 s) const
    {
        ZelInt64 sum = 0;
        for (ZelUint32 k = 0; k < count; k++)
            if (inputs[k] != nullptr)
                sum += inputs[k][s];
        // The sum is a 32-bit quantity; holding it there keeps the gain
        // products inside 64 bits whatever the number of inputs.
        if (sum > 0x7FFFFFFF)
            sum = 0x7FFFFFFF;
        else if (sum < -0x7FFFFFFF - 1)
            sum = -0x7FFFFFFF - 1;
        return sum;
    }
};

struct ZelAudioMixerInputs32
{
    const ZelInt32 *sums;
    ZelInt64 Sum(ZelUint32 s) const { return sums != nullptr ? sums[s] : 0; }
};

// The state that differs between the 16-bit and the 32-bit variant.
static inline ZelInt16 *&ZelAudioMixerLastBlock(ZelAudioMixer *mixer, ZelInt16 *)
{
    return mixer->lastBlock;
}
static inline ZelInt32 *&ZelAudioMixerLastBlock(ZelAudioMixer *mixer, ZelInt32 *)
{
    return mixer->lastBlock32;
}
static inline ZelInt16 *ZelAudioMixerDelayLine(ZelAudioMixer *mixer, ZelInt16 *)
{
    return mixer->delayLine;
}
static inline ZelInt32 *ZelAudioMixerDelayLine(ZelAudioMixer *mixer, ZelInt32 *)
{
    return mixer->delayLine32;
}

// One block of count samples at output + start. The sums are kept so that,
// once the block's smallest gain g is known, every frame can be recomputed
// with the envelope: a half-cosine from 1.0 down to g ending at the first
// overload, g up to the last one, and back up to 1.0 after it. The fall that
// starts before the block reaches back into the previous block (or the delay
// line); the rise that ends after it is carried into the next blocks.
template <typename Sample, typename Inputs>
static void ZelAudioMixerMixBlock(ZelAudioMixer *mixer, const Inputs &inputs, Sample *output, ZelUint32 start,
                                  ZelUint32 count)
{
    ZelInt64 sums[ZEL_AUDIO_MIXER_MAX_SAMPLES];
    ZelInt64 env[ZEL_AUDIO_MIXER_MAX_FRAMES];
    const ZelInt32 channels = (ZelInt32)mixer->channels;
    const ZelInt32 n = mixer->lookAheadFrames;
    const ZelInt32 frames = (ZelInt32)((count + mixer->channels - 1) / mixer->channels);
    Sample *out = output + start;
    ZelInt64 g = ZEL_AUDIO_MIXER_UNITY;
    ZelInt32 first = -1;
    ZelInt32 last = 0;
    const ZelInt32 pendingBefore = mixer->pending;

    for (ZelInt32 j = 0; j < frames; j++)
    {
        const ZelBool attenuate = mixer->pending > 0;
        for (ZelInt32 c = 0; c < channels; c++)
        {
            ZelUint32 s = (ZelUint32)(j * channels + c);
            if (s >= count)
                break;
            ZelInt64 sum = inputs.Sum(start + s);
            if (attenuate)
                sum = (sum * mixer->carried[j]) / ZEL_AUDIO_MIXER_UNITY;
            sums[s] = sum;
            if (sum > 32767 || sum < -32768)
            {
                ZelInt64 magnitude = sum < 0 ? -sum : sum;
                ZelInt64 limit = ((ZelInt64)32767 * ZEL_AUDIO_MIXER_UNITY) / magnitude;
                if (limit < g)
                    g = limit;
                if (first < 0)
                    first = j;
                last = j;
            }
            out[s] = ZelAudioMixerClamp(sum);
        }
        if (attenuate)
            mixer->pending--;
    }

    // The carried gains used in this block drop out; those still pending move
    // to the front.
    if (mixer->pending > 0)
    {
        ZelInt32 used = pendingBefore - mixer->pending;
        memmove(mixer->carried, mixer->carried + used, (size_t)mixer->pending * sizeof(ZelInt64));
        for (ZelInt32 i = mixer->pending; i < n; i++)
            mixer->carried[i] = ZEL_AUDIO_MIXER_UNITY;
    }
    else
    {
        for (ZelInt32 i = 0; i < n; i++)
            mixer->carried[i] = ZEL_AUDIO_MIXER_UNITY;
    }
    if (first < 0)
        return;

    mixer->retroFrames = n - first - 1 > 0 ? n - first - 1 : 0;
    mixer->carryFrames = last + n - frames;
    for (ZelInt32 i = 0; i < n; i++)
        env[i] = g + (mixer->ramp[i] * (ZEL_AUDIO_MIXER_UNITY - g)) / ZEL_AUDIO_MIXER_UNITY;

    for (ZelInt32 j = 0; j < frames; j++)
    {
        ZelInt64 gain;
        if (j < first)
            gain = first - j < n ? env[first - j] : ZEL_AUDIO_MIXER_UNITY;
        else if (j < last)
            gain = g;
        else
            gain = j - last < n ? env[j - last] : ZEL_AUDIO_MIXER_UNITY;
        for (ZelInt32 c = 0; c < channels; c++)
        {
            ZelUint32 s = (ZelUint32)(j * channels + c);
            if (s >= count)
                break;
            out[s] = ZelAudioMixerClamp((sums[s] * gain) / ZEL_AUDIO_MIXER_UNITY);
        }
    }

    // The N frames before this block are still unplayed: in the delay line
    // for the call's first block, else at the end of the previous block.
    const ZelInt32 r = mixer->retroFrames;
    if (r > 0)
    {
        Sample *window = mixer->blockIndex == 0 ? ZelAudioMixerDelayLine(mixer, output)
                                                : ZelAudioMixerLastBlock(mixer, output) +
                                                      (mixer->blockSize - (ZelUint32)mixer->lookAheadSamples);
        for (ZelInt32 i = 0; i < r; i++)
        {
            Sample *frame = window + (n - r + i) * channels;
            for (ZelInt32 c = 0; c < channels; c++)
                frame[c] = ZelAudioMixerClamp(((ZelInt64)frame[c] * env[n - 1 - i]) / ZEL_AUDIO_MIXER_UNITY);
        }
    }

    const ZelInt32 carry = mixer->carryFrames;
    if (carry > 0)
    {
        for (ZelInt32 i = 0; i < carry; i++)
            mixer->carried[i] = (mixer->carried[i] * env[frames - last + i]) / ZEL_AUDIO_MIXER_UNITY;
    }
    else
    {
        for (ZelUint32 i = 0; i < ZEL_AUDIO_MIXER_MAX_FRAMES; i++)
            mixer->carried[i] = ZEL_AUDIO_MIXER_UNITY;
    }
    if (carry > mixer->pending)
        mixer->pending = carry;
}

// One whole call of either variant: the blocks, then the delay by the
// look-ahead.
template <typename Sample, typename Inputs>
static void ZelAudioMixerMixCall(ZelAudioMixer *mixer, const Inputs &inputs, Sample *output, ZelUint32 count,
                                 ZelUint32 sampleRate, ZelUint32 channels)
{
    ZelMutexLock(&mixer->lock);
    if (sampleRate != mixer->sampleRate || channels != mixer->channels)
        ZelAudioMixerInitialize(mixer, sampleRate, channels);
    if (!mixer->fits)
    {
        if (mixer->warnedRate != sampleRate || mixer->warnedChannels != channels)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_COMMON),
                           "Mixer cannot mix %u Hz with %u channels, playing silence", sampleRate, channels);
            mixer->warnedRate = sampleRate;
            mixer->warnedChannels = channels;
        }
        memset(output, 0, (size_t)count * sizeof(Sample));
        ZelMutexUnlock(&mixer->lock);
        return;
    }

    Sample *&lastBlock = ZelAudioMixerLastBlock(mixer, output);
    const ZelUint32 blockSize = mixer->blockSize;
    ZelUint32 blocks = count / blockSize;
    if (blocks == 0)
        blocks = 1;
    mixer->blocks = (ZelInt32)blocks;
    lastBlock = nullptr;
    for (ZelUint32 i = 0; i < blocks; i++)
    {
        ZelUint32 start = i * blockSize;
        ZelUint32 length = i + 1 == blocks ? count - start : blockSize;
        mixer->blockIndex = (ZelInt32)i;
        ZelAudioMixerMixBlock(mixer, inputs, output, start, length);
        mixer->blocksProcessed++;
        lastBlock = output + start;
    }

    // The output runs the look-ahead behind: the delay line goes out first
    // and the newest look-ahead samples wait in it for the next call.
    Sample aside[ZEL_AUDIO_MIXER_MAX_SAMPLES * sizeof(ZelInt16) / sizeof(Sample)];
    Sample *delayLine = ZelAudioMixerDelayLine(mixer, output);
    const ZelUint32 d = (ZelUint32)mixer->lookAheadSamples;
    if (count >= d)
    {
        memcpy(aside, output + count - d, d * sizeof(Sample));
        memmove(output + d, output, (size_t)(count - d) * sizeof(Sample));
        memcpy(output, delayLine, d * sizeof(Sample));
        memcpy(delayLine, aside, d * sizeof(Sample));
    }
    else
    {
        memcpy(aside, output, count * sizeof(Sample));
        memcpy(output, delayLine, count * sizeof(Sample));
        memmove(delayLine, delayLine + count, (d - count) * sizeof(Sample));
        memcpy(delayLine + d - count, aside, count * sizeof(Sample));
    }
    lastBlock = nullptr;
    ZelMutexUnlock(&mixer->lock);
}

void ZelAudioMixerMix(ZelAudioMixer *mixer, const ZelInt16 *const *inputs, ZelInt16 *output, ZelUint32 count,
                      ZelUint32 inputCount, ZelUint32 sampleRate, ZelUint32 channels)
{
    if (mixer == nullptr || output == nullptr || count == 0)
        return;
    const ZelAudioMixerInputs16 sources = {inputs, inputs != nullptr ? inputCount : 0};
    ZelAudioMixerMixCall(mixer, sources, output, count, sampleRate, channels);
}

void ZelAudioMixerMix32(ZelAudioMixer *mixer, const ZelInt32 *input, ZelInt32 *output, ZelUint32 count,
                        ZelUint32 sampleRate, ZelUint32 channels)
{
    if (mixer == nullptr || output == nullptr || count == 0)
        return;
    const ZelAudioMixerInputs32 sources = {input};
    ZelAudioMixerMixCall(mixer, sources, output, count, sampleRate, channels);
}

void ZelAudioMixSaturate(const ZelInt16 *const *inputs, ZelInt16 *output, ZelUint32 count, ZelUint32 inputCount)
{
    if (inputs == nullptr || output == nullptr || inputCount == 0)
        return;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt64 sum = 0;
        for (ZelUint32 k = 0; k < inputCount; k++)
            if (inputs[k] != nullptr)
                sum += inputs[k][i];
        output[i] = ZelAudioMixerClamp(sum);
    }
}
