// ZelAudioNoiseAttenuator: lowers the captured level during long silences.
//
// It keeps the voice decisions of the last 500 and the last 80 blocks and a
// running estimate of the noise energy. After 100 decisions, a stretch
// without speech ramps the gain down over 3200 samples to a Q12 gain chosen
// by the noise level, and speech ramps it back up over 3200 samples.
// Everything is integer arithmetic: Q12 gains, 64-bit energies and a ramp
// counted per sample.
//
// Threads: one caller at a time (the capture thread).
#ifndef ZEL_AUDIO_NOISE_ATTENUATOR_H
#define ZEL_AUDIO_NOISE_ATTENUATOR_H

#include "ZelTypes.h"

#define VAD_LONG_HISTORY_LENGTH 500
#define VAD_SHORT_HISTORY_LENGTH 80
#define RAMP_LENGTH 3200

#define ZEL_AUDIO_NOISE_ATTENUATOR_IDLE 0
#define ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_DOWN 1
#define ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING 2
#define ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_UP 3

typedef struct ZelAudioNoiseAttenuator
{
    ZelInt32 longHistory[VAD_LONG_HISTORY_LENGTH];
    ZelInt32 longHistoryLength;
    ZelInt32 longHistoryWritePos;
    ZelInt32 longHistoryVadSum;
    ZelInt32 shortHistory[VAD_SHORT_HISTORY_LENGTH];
    ZelInt32 shortHistoryLength;
    ZelInt32 shortHistoryWritePos;
    ZelInt32 shortHistoryVadSum;
    ZelInt32 hangoverCnt;
    ZelInt32 prevHangoverCnt;
    ZelInt32 state;
    ZelInt32 frameCnt;
    ZelInt32 noiseEnergy;
    ZelInt32 noiseLevel;
} ZelAudioNoiseAttenuator;

void ZelAudioNoiseAttenuatorReset(ZelAudioNoiseAttenuator *p);
// Adds count voice decisions and the energies of blocks blocks of blockSize
// samples each. Does nothing when a pointer is null, count exceeds a history
// length, or the blocks are not inside the samples given by the caller.
void ZelAudioNoiseAttenuatorAddNewData(ZelAudioNoiseAttenuator *p, const ZelInt32 *decisions, ZelInt32 count,
                                       const ZelInt16 *samples, ZelInt32 blocks, ZelInt32 blockSize);
// The state after this decision step.
ZelInt32 ZelAudioNoiseAttenuatorIsAttenuating(ZelAudioNoiseAttenuator *p);
// hangoverCnt after one ramp step.
ZelInt32 ZelAudioNoiseAttenuatorGetRampUpDownLevel(ZelAudioNoiseAttenuator *p);
// The Q12 gain of a noise level.
ZelInt32 ZelAudioNoiseAttenuatorGainForLevel(ZelInt32 noiseLevel);
// Takes the state and scales count samples in place: by the gain while
// attenuating, along the ramp (one step per sample) while ramping, not at all
// when idle. Results saturate to 16 bits.
void ZelAudioNoiseAttenuatorApply(ZelAudioNoiseAttenuator *p, ZelInt16 *samples, ZelUint32 count);

#endif  // ZEL_AUDIO_NOISE_ATTENUATOR_H
