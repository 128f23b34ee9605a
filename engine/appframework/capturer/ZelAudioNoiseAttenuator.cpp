/*
 * Decides from voice decisions and a noise estimate when captured audio is turned down, and scales
 * the samples to match. ZelAudioNoiseAttenuatorAddNewData fills two history rings and the noise
 * level; ZelAudioNoiseAttenuatorApply then lets ZelAudioNoiseAttenuatorIsAttenuating choose the
 * state and, while ramping, takes one ramp step per sample. All state lives in the caller's
 * struct, which must go through ZelAudioNoiseAttenuatorReset first, because the ring sums and
 * positions rely on starting at zero. A ramp once begun runs to its end before the direction can
 * change.
 */
#include "ZelAudioNoiseAttenuator.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelAudioLevel.h"

// The zeroed rings matter for the running sums: until a ring has filled, each value it overwrites
// is a 0 that was never counted.
void ZelAudioNoiseAttenuatorReset(ZelAudioNoiseAttenuator *p)
{
    memset(p, 0, sizeof(*p));
    p->longHistoryLength = VAD_LONG_HISTORY_LENGTH;
    p->shortHistoryLength = VAD_SHORT_HISTORY_LENGTH;
    p->state = ZEL_AUDIO_NOISE_ATTENUATOR_IDLE;
    p->noiseEnergy = 25000000;
    p->noiseLevel = 73;
}

static void CheckSums(const ZelAudioNoiseAttenuator *p)
{
    ZEL_ASSERT(p->longHistoryVadSum >= 0 && p->longHistoryVadSum <= VAD_LONG_HISTORY_LENGTH);
    ZEL_ASSERT(p->shortHistoryVadSum >= 0 && p->shortHistoryVadSum <= VAD_SHORT_HISTORY_LENGTH);
}

void ZelAudioNoiseAttenuatorAddNewData(ZelAudioNoiseAttenuator *p, const ZelInt32 *decisions, ZelInt32 count,
                                       const ZelInt16 *samples, ZelInt32 blocks, ZelInt32 blockSize)
{
    if (p == nullptr || decisions == nullptr || samples == nullptr || count < 0 ||
        count > VAD_SHORT_HISTORY_LENGTH || count > VAD_LONG_HISTORY_LENGTH || blocks < 0 || blockSize < 0)
        return;
    for (ZelInt32 b = 0; b < blocks && blockSize > 0; b++)
    {
        const ZelInt16 *block = samples + (ZelInt64)b * blockSize;
        ZelInt64 sum = 0;
        for (ZelInt32 i = 0; i < blockSize; i++)
            sum += (ZelInt64)block[i] * block[i];
        ZelInt64 e = sum / blockSize;
        // A block without a decision of its own is taken as speech, so it can lower the noise
        // estimate but not raise it.
        ZelInt32 decision = b < count ? decisions[b] : 1;
        ZelInt64 noise = p->noiseEnergy;
        // The estimate rises slowly on speech-free blocks and falls faster on any quieter block,
        // so it follows the noise floor. From 1000000, a speech-free block of energy 2000000 gives
        // 1004882, while a block of energy 0 gives 899902. The products need 64 bits.
        if (decision == 0 || e < noise)
        {
            if (e >= noise)
                noise = (noise * 4076 + e * 20) / 4096;
            else
                noise = (noise * 3686 + e * 410) / 4096;
            p->noiseEnergy = (ZelInt32)noise;
        }
    }
    ZelInt32 level = ZelAudioEnergyToDbfs(p->noiseEnergy) + 96;
    p->noiseLevel = level < 0 ? 0 : level > 96 ? 96 : level;

    ZEL_ASSERT(p->frameCnt % VAD_LONG_HISTORY_LENGTH == p->longHistoryWritePos && p->frameCnt % VAD_SHORT_HISTORY_LENGTH == p->shortHistoryWritePos);
    for (ZelInt32 i = 0; i < count; i++)
    {
        ZelInt32 d = decisions[i] > 0 ? 1 : 0;
        // Adds the new decision and takes off the one it overwrites, so the sum stays equal to the
        // ring's count of speech blocks without a rescan.
        p->longHistoryVadSum += d - p->longHistory[p->longHistoryWritePos];
        p->longHistory[p->longHistoryWritePos] = d;
        p->longHistoryWritePos = (p->longHistoryWritePos + 1) % VAD_LONG_HISTORY_LENGTH;
    }
    for (ZelInt32 i = 0; i < count; i++)
    {
        ZelInt32 d = decisions[i] > 0 ? 1 : 0;
        p->shortHistoryVadSum += d - p->shortHistory[p->shortHistoryWritePos];
        p->shortHistory[p->shortHistoryWritePos] = d;
        p->shortHistoryWritePos = (p->shortHistoryWritePos + 1) % VAD_SHORT_HISTORY_LENGTH;
    }
    CheckSums(p);
    // A long call would overflow the count: it steps back by a multiple of
    // both history lengths, so the positions stay its remainders and it
    // never falls below 100 again.
    p->frameCnt += count;
    if (p->frameCnt >= 2000000000)
        p->frameCnt -= 1000000000;
}

// Speech means more than 125 of the last 500 decisions or more than 40 of the last 80. Speech
// during a ramp down does not reverse it: the ramp reaches full attenuation first, and a later
// call starts the way up.
ZelInt32 ZelAudioNoiseAttenuatorIsAttenuating(ZelAudioNoiseAttenuator *p)
{
    if (p->frameCnt < 100)
        return ZEL_AUDIO_NOISE_ATTENUATOR_IDLE;
    CheckSums(p);
    if (p->longHistoryVadSum > 125 || p->shortHistoryVadSum > 40)
    {
        if (p->state == ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING)
        {
            ZEL_ASSERT(p->hangoverCnt == RAMP_LENGTH);
            p->hangoverCnt = RAMP_LENGTH;
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_UP;
            return p->state;
        }
        if (p->state == ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_UP && p->hangoverCnt == 0)
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_IDLE;
    }
    else
    {
        if (p->state == ZEL_AUDIO_NOISE_ATTENUATOR_IDLE)
        {
            ZEL_ASSERT(p->hangoverCnt == 0);
            p->hangoverCnt = 0;
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_DOWN;
            return p->state;
        }
        if (p->state == ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_DOWN && p->hangoverCnt == RAMP_LENGTH)
        {
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING;
            return p->state;
        }
    }
    return p->state;
}

// Moves hangoverCnt by one and changes the state on reaching an end, so a caller that loops past
// the end of a ramp gets a steady 3200 or 0 for its remaining samples.
ZelInt32 ZelAudioNoiseAttenuatorGetRampUpDownLevel(ZelAudioNoiseAttenuator *p)
{
    switch (p->state)
    {
    case ZEL_AUDIO_NOISE_ATTENUATOR_IDLE:
        ZEL_ASSERT(p->hangoverCnt == 0);
        return 0;
    case ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_DOWN:
        p->prevHangoverCnt = p->hangoverCnt;
        p->hangoverCnt = p->hangoverCnt + 1 < RAMP_LENGTH ? p->hangoverCnt + 1 : RAMP_LENGTH;
        if (p->hangoverCnt == RAMP_LENGTH)
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING;
        break;
    case ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING:
        ZEL_ASSERT(p->hangoverCnt == RAMP_LENGTH);
        return RAMP_LENGTH;
    case ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_UP:
        p->prevHangoverCnt = p->hangoverCnt;
        p->hangoverCnt = p->hangoverCnt - 1 > 0 ? p->hangoverCnt - 1 : 0;
        if (p->hangoverCnt == 0)
            p->state = ZEL_AUDIO_NOISE_ATTENUATOR_IDLE;
        break;
    default:
        return 0;
    }
    ZEL_ASSERT(p->hangoverCnt >= 0 && p->hangoverCnt <= RAMP_LENGTH);
    ZEL_ASSERT((p->prevHangoverCnt <= p->hangoverCnt + 1) && (p->prevHangoverCnt >= p->hangoverCnt - 1));
    return p->hangoverCnt;
}

ZelInt32 ZelAudioNoiseAttenuatorGainForLevel(ZelInt32 noiseLevel)
{
    if (noiseLevel < 20)
        return 2303;
    if (noiseLevel < 30)
        return 1295;
    if (noiseLevel < 40)
        return 728;
    return 409;
}

static ZelInt16 Scale(ZelInt16 sample, ZelInt32 gain)
{
    // The division truncates toward zero: 10000 at gain 409 gives 998. A 16-bit sample times a
    // gain of at most 4096 fits in 32 bits.
    ZelInt32 v = (ZelInt32)sample * gain / 4096;
    return (ZelInt16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

void ZelAudioNoiseAttenuatorApply(ZelAudioNoiseAttenuator *p, ZelInt16 *samples, ZelUint32 count)
{
    ZelInt32 state = ZelAudioNoiseAttenuatorIsAttenuating(p);
    if (state <= 0 || samples == nullptr)
        return;
    ZelInt32 g = ZelAudioNoiseAttenuatorGainForLevel(p->noiseLevel);
    if (state == ZEL_AUDIO_NOISE_ATTENUATOR_ATTENUATING)
    {
        for (ZelUint32 i = 0; i < count; i++)
            samples[i] = Scale(samples[i], g);
        return;
    }
    if (state != ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_DOWN && state != ZEL_AUDIO_NOISE_ATTENUATOR_RAMPING_UP)
        return;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt32 r = ZelAudioNoiseAttenuatorGetRampUpDownLevel(p);
        // Blends between unity and g with rounding: r = 0 gives 4096 and r = 3200 gives g. With g
        // = 409, r = 1600 gives 1844 + 409 = 2253.
        ZelInt32 k = ((RAMP_LENGTH - r) * (4096 - g) + RAMP_LENGTH / 2) / RAMP_LENGTH;
        if (k > 4096 - g)
            k = 4096 - g;
        samples[i] = Scale(samples[i], k + g);
    }
}
