// The playback gain stage: the speaker volume applied to a mixed block.
// Attenuation is plain scaling; amplification keeps loud speech from
// clipping by bending the samples above a knee towards a ceiling, so the
// curve stays smooth where the bend begins.
#ifndef ZEL_AUDIO_GAIN_H
#define ZEL_AUDIO_GAIN_H

#include "ZelTypes.h"

#define ZEL_AUDIO_GAIN_KNEE 16000
#define ZEL_AUDIO_GAIN_CEILING 24000
// The excess over the knee that takes half the room up to the ceiling; with
// the knee and ceiling above, the bend's slope at the knee is 1.
#define ZEL_AUDIO_GAIN_SPAN 8000

typedef struct ZelAudioGain
{
    ZelUint32 percent;  // 100 is unity
    ZelInt32 knee;
    ZelInt32 ceiling;
    ZelInt32 span;
} ZelAudioGain;

// Unity gain with the limits above.
ZelAudioGain *ZelAudioGainConstruct(ZelAudioGain *gain);
// The volume in percent for blocks of channels interleaved channels; any
// count but 1 or 2 leaves the stage as it was. reserved is 0.
void ZelAudioGainSetVolume(ZelAudioGain *gain, ZelUint32 percent, ZelUint32 reserved, ZelUint32 channels);
// destination[i] = the gained source[i]; the two may be the same block.
void ZelAudioGainApply(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, const ZelAudioGain *gain);

#endif  // ZEL_AUDIO_GAIN_H
