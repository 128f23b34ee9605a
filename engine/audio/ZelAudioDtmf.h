// ZelAudioDtmfGenerator: synthesises DTMF digits (the two-tone signalling of
// ITU-T Q.23) into 16-bit PCM, one audio period at a time.
//
// The client logic queues digits (PlayTone, StartTone, Clear) from its
// thread; a device calls Generate once per period from its own, so tone
// durations count in that device's frames. The generator's recursive lock
// serialises both; IsActive reads its flag without it. The owner embeds the
// generator and destructs it after the last call.
#ifndef ZEL_AUDIO_DTMF_H
#define ZEL_AUDIO_DTMF_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

// Remaining frames of a continuous tone.
#define ZEL_AUDIO_DTMF_CONTINUOUS 0xFFFFFFFFu

typedef struct ZelAudioDtmfTone
{
    ZelUint8 digit;
    ZelUint32 remaining;  // sample frames still to play
    ZelUint32 played;
    ZelUint8 continuous;
} ZelAudioDtmfTone;

typedef struct ZelAudioDtmfGenerator
{
    ZelUint8 active;       // tones queued or playing
    ZelUint8 hasCurrent;   // the queue's head is playing
    ZelAudioDtmfTone *queue;  // ring; one slot always free
    ZelUint32 capacity;
    ZelUint32 head;
    ZelUint32 tail;
    ZelAllocator *allocator;
    ZelUint32 lowPhase;  // 2^32 = one cycle
    ZelUint32 lowIncrement;
    ZelUint32 highPhase;
    ZelUint32 highIncrement;
    ZelMutex lock;
} ZelAudioDtmfGenerator;

// The low- and high-group frequencies of a digit ('0'-'9', 'A'-'D' in either
// case, '*', '#'); false for any other character.
ZelBool ZelAudioDtmfGetFrequencies(char digit, ZelUint32 *lowHz, ZelUint32 *highHz);

// Inactive with an empty queue; null when the queue or the lock cannot be
// set up.
ZelAudioDtmfGenerator *ZelAudioDtmfGeneratorConstruct(ZelAudioDtmfGenerator *generator, ZelAllocator *allocator);
void ZelAudioDtmfGeneratorDestruct(ZelAudioDtmfGenerator *generator);
// Queues a tone of duration x (rate / 1000) frames; false (queue unchanged)
// only when the queue cannot grow. A character without a tone plays silence.
ZelBool ZelAudioDtmfGeneratorPlayTone(ZelAudioDtmfGenerator *generator, char digit, ZelUint32 durationMs,
                                      ZelUint32 sampleRate);
// Queues a tone that plays until Clear.
ZelBool ZelAudioDtmfGeneratorStartTone(ZelAudioDtmfGenerator *generator, char digit);
// Stops the playing tone and drops every queued one.
void ZelAudioDtmfGeneratorClear(ZelAudioDtmfGenerator *generator);
ZelBool ZelAudioDtmfGeneratorIsActive(const ZelAudioDtmfGenerator *generator);
// Writes frames x channels samples: the current tone for as long as it lasts,
// zeros after it. True when a tone was (being) played; false, with output
// untouched, when nothing is queued. A rate of 0 plays silence.
ZelBool ZelAudioDtmfGeneratorGenerate(ZelAudioDtmfGenerator *generator, ZelInt16 *output, ZelUint32 frames,
                                      ZelUint32 sampleRate, ZelUint32 channels);

#endif  // ZEL_AUDIO_DTMF_H
