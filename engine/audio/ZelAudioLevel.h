// Frame levels and volume: the mean-square energy of 16-bit PCM, its dBFS
// value, and the volume scaler. Stateless; any thread may call them.
#ifndef ZEL_AUDIO_LEVEL_H
#define ZEL_AUDIO_LEVEL_H

#include "ZelTypes.h"

// The dBFS table: T[k] = round(10^(k/10)) for k = 0 ... 92.
#define ZEL_AUDIO_LEVEL_TABLE_SIZE 93u
extern const ZelInt32 g_zelAudioLevelTable[ZEL_AUDIO_LEVEL_TABLE_SIZE];

// The largest per-channel mean square of interleaved samples (each channel's
// 64-bit sum of squares divided by numSamples / channels, truncated), or its
// dBFS value when asDbfs is true. Fewer samples than one per channel (or no
// channels) give 0, or -96 in dBFS.
ZelInt32 ZelAudioCalculateEnergy(const ZelInt16 *samples, ZelUint32 numSamples, ZelUint32 channels,
                                 ZelBool asDbfs);
// -96 for a mean square of 0 or less, else k - 96 for the largest k of
// 0 ... 91 with T[k] <= meanSquare (-95 ... -5; 16-bit audio stays <= -6).
ZelInt32 ZelAudioEnergyToDbfs(ZelInt32 meanSquare);

// destination[i] = source[i] x percent / 100, truncated toward zero and
// saturated to 16 bits; percent is clamped to 0 ... 32767. Source and
// destination may be the same buffer. Every kernel gives the same samples.
void ZelAudioApplyVolume(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent);

#endif  // ZEL_AUDIO_LEVEL_H
