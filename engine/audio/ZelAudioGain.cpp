// The playback gain stage (see the header).
#include "ZelAudioGain.h"

ZelAudioGain *ZelAudioGainConstruct(ZelAudioGain *gain)
{
    if (gain == nullptr)
        return nullptr;
    gain->percent = 100;
    gain->knee = ZEL_AUDIO_GAIN_KNEE;
    gain->ceiling = ZEL_AUDIO_GAIN_CEILING;
    gain->span = ZEL_AUDIO_GAIN_SPAN;
    return gain;
}

void ZelAudioGainSetVolume(ZelAudioGain *gain, ZelUint32 percent, ZelUint32, ZelUint32 channels)
{
    if (gain == nullptr || (channels != 1 && channels != 2))
        return;
    gain->percent = percent;
}

// The magnitude m (already scaled) once bent above the knee:
// knee + room * excess / (excess + span), which never reaches the ceiling.
static ZelInt64 Bend(const ZelAudioGain *gain, ZelInt64 m)
{
    if (m <= gain->knee)
        return m;
    const ZelInt64 excess = m - gain->knee;
    const ZelInt64 room = gain->ceiling - gain->knee;
    return gain->knee + room * excess / (excess + gain->span);
}

void ZelAudioGainApply(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, const ZelAudioGain *gain)
{
    if (source == nullptr || destination == nullptr || gain == nullptr)
        return;
    const ZelInt64 percent = gain->percent;
    for (ZelUint32 i = 0; i < count; ++i)
    {
        const ZelInt64 v = (ZelInt64)source[i] * percent / 100;
        if (percent <= 100)
        {
            destination[i] = (ZelInt16)v;
            continue;
        }
        // Amplified: only the part that would have been amplified beyond
        // the knee is bent, the input's own loud peaks included.
        const ZelInt64 m = Bend(gain, v < 0 ? -v : v);
        destination[i] = (ZelInt16)(v < 0 ? -m : m);
    }
}
