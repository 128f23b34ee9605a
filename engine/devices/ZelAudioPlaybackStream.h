// ZelAudioPlaybackStream: one source of sound on a playback device (a remote
// participant, a ringtone, a speaker test). Received PCM frames enter with
// ZelAudioPlaybackStreamPlayAudioFrame on whatever thread delivers them; the
// stream applies its gain, puts itself on the device's active list and
// stores the frame in its own delay buffer, from which the device's render
// thread pulls fixed blocks.
//
// Streams are created and destroyed only through their device. Lock order:
// the stream lock, then the device lock, then the delay buffer's lock.
#ifndef ZEL_AUDIO_PLAYBACK_STREAM_H
#define ZEL_AUDIO_PLAYBACK_STREAM_H

#include <atomic>

#include "ZelAllocator.h"
#include "ZelAudioBuffer.h"
#include "ZelMediaFrame.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"

typedef struct ZelAudioPlaybackDevice ZelAudioPlaybackDevice;
typedef struct ZelAudioPlaybackStream ZelAudioPlaybackStream;

struct ZelAudioPlaybackStream
{
    ZelMutex lock;  // started, muted, volume, name
    ZelAudioPlaybackDevice *device;
    ZelUintPtr userValue;
    ZelAllocator *allocator;
    ZelAudioBuffer buffer;
    ZelUint8 started;
    ZelUint8 muted;
    ZelUint32 volume;
    std::atomic<ZelUint8> active;  // written under the device lock
    ZelString name;
};

// Stopped and inactive, with a delay buffer in the device's current format;
// null when the buffer cannot be built.
ZelAudioPlaybackStream *ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream *stream, ZelUintPtr userValue,
                                                        ZelAudioPlaybackDevice *device, ZelAllocator *allocator);
void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream *stream);
// Names the stream and its delay buffer; the buffer's result.
ZelBool ZelAudioPlaybackStreamSetName(ZelAudioPlaybackStream *stream, const char *name);
const char *ZelAudioPlaybackStreamGetName(ZelAudioPlaybackStream *stream);
ZelAudioPlaybackDevice *ZelAudioPlaybackStreamGetDevice(ZelAudioPlaybackStream *stream);
ZelUintPtr ZelAudioPlaybackStreamGetUserData(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream *stream);
ZelBool ZelAudioPlaybackStreamIsStarted(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamMute(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamUnmute(ZelAudioPlaybackStream *stream);
ZelBool ZelAudioPlaybackStreamIsMuted(ZelAudioPlaybackStream *stream);
ZelUint32 ZelAudioPlaybackStreamGetVolume(ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackStreamSetVolume(ZelAudioPlaybackStream *stream, ZelUint32 percent);
ZelBool ZelAudioPlaybackStreamIsActive(ZelAudioPlaybackStream *stream);
// Only the device calls this, under its lock.
void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream *stream, ZelBool active);
// Reads count samples from the delay buffer; false while it is charging or
// short of samples.
ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream *stream, ZelInt16 *destination, ZelUint32 count);
ZelAudioBufferStats *ZelAudioPlaybackStreamGetStats(ZelAudioPlaybackStream *stream);
// Current and target fill of the delay buffer in ns.
ZelUint64 ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackStream *stream);
// Current fill of the delay buffer in ms.
ZelUint32 ZelAudioPlaybackStreamGetBufferedTime(ZelAudioPlaybackStream *stream);
ZelUint64 ZelAudioPlaybackStreamGetTargetDelay(ZelAudioPlaybackStream *stream);
// Queues a "*PCM" frame: false for another format and when the delay buffer
// refuses it (not added); frames of a stopped or muted stream, or a muted
// device, are dropped with true. The caller's frame is never changed: the
// gain is applied to the stream's own copy of the samples.
ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream *stream, const ZelMediaFrame *frame);
// The level change in dB for a gain in percent: the system's table up to
// 400, round(20 log10(gain / 100)) above.
ZelInt32 ZelAudioPlaybackStreamGainToDb(ZelUint32 gain);

// The stream's log category ("ZelAudioPlaybackStream").
ZelBool ZelAudioPlaybackStreamInitialize(void);
void ZelAudioPlaybackStreamUninitialize(void);

#endif  // ZEL_AUDIO_PLAYBACK_STREAM_H
