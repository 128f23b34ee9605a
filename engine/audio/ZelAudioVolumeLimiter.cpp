/*
 * Scales 16-bit samples by a Q30 gain and bends whatever lands above the knee along a straight
 * line, so that the loudest sample of a block comes out no higher than knee plus range. Configure
 * turns a percentage into gain and knee; Apply reads them and carries the smoothed peak from one
 * block to the next. Initialize or Configure must have filled the stage before Apply runs.
 */
#include "ZelAudioVolumeLimiter.h"

#include <cstring>

#define ZEL_AUDIO_VOLUME_ONE ((ZelInt64)1 << 30)

// Above 100 percent the gain goes up in steps about 1 dB apart, and the knee
// rises with it so that moderate levels still pass linearly.
static const struct
{
    // Inclusive bound in percent. Rows must stay in ascending order because the first match wins:
    // 120 passes over 112 and takes the 126 row, gain 1.26 and knee 20000.
    ZelUint64 upTo;
    ZelInt64 gain;
    ZelInt64 knee;
} s_volumeSteps[] = {
    {112, 1202590842, 18000}, {126, 1352914698, 20000}, {141, 1513975971, 21000},
    {159, 1707249500, 22000}, {177, 1900523028, 23000},
};

ZelAudioVolumeLimiter *ZelAudioVolumeLimiterInitialize(ZelAudioVolumeLimiter *stage)
{
    if (stage == nullptr)
        return nullptr;
    stage->enabled = 1;
    stage->channels = 1;
    stage->gain = ZEL_AUDIO_VOLUME_ONE;
    stage->peak = 32767;
    stage->knee = 16000;
    stage->range = 8000;
    stage->limit = 24000;
    return stage;
}

ZelAudioVolumeLimiter *ZelAudioVolumeLimiterConfigure(ZelAudioVolumeLimiter *stage, ZelUint64 percentage,
                                                      ZelInt32 channels)
{
    if (stage == nullptr || (channels != 1 && channels != 2))
        return nullptr;
    stage->enabled = 1;
    stage->channels = channels;
    // Each reconfiguration puts the smoothed peak back to full scale, so the release starts
    // afresh.
    stage->peak = 32767;
    stage->range = 8000;
    if (percentage <= 100)
    {
        stage->gain = (ZelInt64)((percentage * (ZelUint64)ZEL_AUDIO_VOLUME_ONE) / 100u);
        stage->knee = 16000;
    }
    else
    {
        // Gain 1.99, kept for anything above 177 percent, however large.
        stage->gain = 2136746229;
        stage->knee = 24000;
        for (const auto &step : s_volumeSteps)
        {
            if (percentage <= step.upTo)
            {
                stage->gain = step.gain;
                stage->knee = step.knee;
                break;
            }
        }
    }
    stage->limit = stage->knee + stage->range;
    return stage;
}

void ZelAudioVolumeLimiterApply(const ZelInt16 *input, ZelInt16 *output, ZelUint32 count,
                                ZelAudioVolumeLimiter *stage)
{
    if (stage == nullptr || (count > 0 && (input == nullptr || output == nullptr)))
        return;
    if (!stage->enabled)
    {
        if (output != input)
            memmove(output, input, (size_t)count * sizeof(ZelInt16));
        return;
    }

    // Pass 1 finds the block peak after the gain; pass 2 scales and bends.
    ZelInt64 blockPeak = 32767;
    // Starting from 32767 keeps the peak from falling below full scale, so peak minus knee stays
    // positive (at least 8767 at knee 24000) and the slope's division never meets zero.
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt64 y = ((ZelInt64)input[i] * stage->gain) / ZEL_AUDIO_VOLUME_ONE;
        ZelInt64 magnitude = y < 0 ? -y : y;
        if (magnitude > blockPeak)
            blockPeak = magnitude;
    }
    // Instant attack, slow release: a quieter block pulls the peak down by a
    // tenth of the difference.
    if (blockPeak < stage->peak)
        stage->peak = (blockPeak * 107374182 + stage->peak * 966367642) >> 30;
    else
        stage->peak = blockPeak;

    // The line through (knee, knee) and (peak, knee + range).
    const ZelInt64 slope =
        (ZelInt64)(((ZelUint64)stage->range << 30) / (ZelUint64)(stage->peak - stage->knee));
    // At gain 1.0, peak 32767 and knee 16000 the slope is 8000 / 16767, about 0.477: 16000 stays
    // 16000 and 32767 comes out near 24000.
    const ZelInt64 offset = (ZEL_AUDIO_VOLUME_ONE - slope) * stage->knee;
    // Scaling again instead of storing pass 1 needs no buffer and works in place, as each sample
    // is read before it is overwritten.
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt64 y = ((ZelInt64)input[i] * stage->gain) / ZEL_AUDIO_VOLUME_ONE;
        if (y > stage->knee)
            y = (slope * y + offset) / ZEL_AUDIO_VOLUME_ONE;
        else if (y < -stage->knee)
            y = (slope * y - offset) / ZEL_AUDIO_VOLUME_ONE;
        if (y > 32767)
            y = 32767;
        else if (y < -32767)
            y = -32767;
        output[i] = (ZelInt16)y;
    }
}

void ZelAudioVolumeLimiterEnable(ZelUint8 *enabled)
{
    if (enabled != nullptr)
        *enabled = 1;
}

void ZelAudioVolumeLimiterDisable(ZelUint8 *enabled)
{
    if (enabled != nullptr)
        *enabled = 0;
}

void ZelAudioVolumeLimiterDestruct(ZelAudioVolumeLimiter *stage)
{
    (void)stage;
}
