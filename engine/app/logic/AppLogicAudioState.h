// What the logic keeps for the call's audio: the microphone's raised master
// volume, the deferred unmutes, the acquire stream count, the one sound
// thread and the echo-coupling pair. Part of the logic object; kept free of
// the logic's own header so that header can hold it.
#ifndef APP_LOGIC_AUDIO_STATE_H
#define APP_LOGIC_AUDIO_STATE_H

#include <atomic>
#include <mutex>

#include "ZelCondition.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTypes.h"

// A WAVE image's sound as a player reads it.
typedef struct AppLogicSound
{
    const unsigned char *data;    // the next sample byte
    ZelUint32 size;               // sample bytes left
    const void *image;            // as the host gave it
    const unsigned char *format;  // the "fmt " chunk's body
    ZelUint32 formatSize;
    ZelUint16 channels;
    ZelUint16 bits;  // 0 when the format chunk is too short to say
} AppLogicSound;

// The pair of devices the statistics thread measures echo coupling for, and
// what it found: the count of cycles in a row with a strong coupling, and
// whether the pair was found coupled. The lock guards every field: the
// event thread keeps the pair current while the statistics thread counts.
typedef struct AppLogicEchoCouplingData
{
    std::mutex lock;
    ZelString microphone;
    ZelString speaker;
    ZelUint8 pairKnown;
    ZelUint8 coupled;
    ZelUint32 count;
    ZelUint8 built;
} AppLogicEchoCouplingData;

typedef struct AppLogicAudioState
{
    // The master volume this unit raised and must put back.
    std::atomic<ZelUint8> micVolumeRaised;
    ZelUint32 savedMicVolume;
    // Unmutes held back while the audio restarts: set by the event thread,
    // cleared also by the logic's stop while that thread still runs.
    std::atomic<ZelUint8> deferredMicUnmute;
    std::atomic<ZelUint8> deferredSpeakerUnmute;
    std::atomic<ZelUint32> acquireCount;

    // The one sound thread (sounds, ring tone, calling tone).
    ZelThread soundThread;
    std::atomic<ZelUint8> soundThreadBuilt;
    std::atomic<ZelUint8> soundStop;  // the logic stops: end at once, no report
    const void *soundImage;           // the host's image, for the end report
    ZelUint32 soundLength;            // its length as the host gave it
    ZelUint32 soundKind;
    ZelConditionLock soundLock;
    ZelCondition soundWake;
    ZelUint8 soundWakeBuilt;
    // Under the logic's speaker lock: the tone's device is the call's speaker.
    ZelUint8 ringtoneSharesCallSpeaker;

    AppLogicEchoCouplingData echoCoupling;
} AppLogicAudioState;

#endif  // APP_LOGIC_AUDIO_STATE_H
