// ZelAudioVolumeLimiter: the playback mix's volume, 0 to about 200 percent,
// with a soft knee that keeps boosted audio from clipping.
//
// Samples whose scaled magnitude stays below the knee pass linearly; larger
// ones are compressed along a straight line that maps the smoothed block peak
// onto the knee plus the range (8000). The renderer owns one stage and
// configures and applies it on the playback device's render thread, so the
// stage has no lock. Gains are Q30 (1073741824 = 1.0).
#ifndef ZEL_AUDIO_VOLUME_LIMITER_H
#define ZEL_AUDIO_VOLUME_LIMITER_H

#include "ZelTypes.h"

typedef struct ZelAudioVolumeLimiter
{
    ZelUint8 enabled;  // 0 passes the audio through unchanged
    ZelInt32 channels;
    ZelInt64 gain;
    ZelInt64 peak;  // smoothed block peak after the gain
    ZelInt64 knee;
    ZelInt64 limit;
    ZelInt64 range;
} ZelAudioVolumeLimiter;

// Enabled, mono, gain 1.0, knee 16000; the stage, null for a null stage.
ZelAudioVolumeLimiter *ZelAudioVolumeLimiterInitialize(ZelAudioVolumeLimiter *stage);
// Gain, knee and limit for the percentage; null for a null stage or channels
// other than 1 and 2, and the previous configuration stays in force.
ZelAudioVolumeLimiter *ZelAudioVolumeLimiterConfigure(ZelAudioVolumeLimiter *stage, ZelUint64 percentage,
                                                      ZelInt32 channels);
// Scales count samples of input into output (which may be the input).
void ZelAudioVolumeLimiterApply(const ZelInt16 *input, ZelInt16 *output, ZelUint32 count,
                                ZelAudioVolumeLimiter *stage);
void ZelAudioVolumeLimiterEnable(ZelUint8 *enabled);
void ZelAudioVolumeLimiterDisable(ZelUint8 *enabled);
// Nothing to release.
void ZelAudioVolumeLimiterDestruct(ZelAudioVolumeLimiter *stage);

#endif  // ZEL_AUDIO_VOLUME_LIMITER_H
