// The playback stream: gain, activation and the delay buffer.
#include "ZelAudioPlaybackStream.h"

#include <math.h>
#include <new>

#include "ZelAudioLevel.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

static ZelInt32 s_category = -1;

#define STREAM_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

ZelBool ZelAudioPlaybackStreamInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelAudioPlaybackStream", "Audio Playback Stream logging");
    return ZEL_TRUE;
}

void ZelAudioPlaybackStreamUninitialize(void)
{
}

ZelAudioPlaybackStream *ZelAudioPlaybackStreamConstruct(ZelAudioPlaybackStream *stream, ZelUintPtr userValue,
                                                        ZelAudioPlaybackDevice *device, ZelAllocator *allocator)
{
    new (stream) ZelAudioPlaybackStream();
    stream->device = device;
    stream->userValue = userValue;
    stream->allocator = allocator;
    stream->started = 0;
    stream->muted = 0;
    stream->volume = 100;
    stream->active.store(0);
    if (ZelStringConstructDefault(&stream->name, allocator) == NULL)
        goto noName;
    if (ZelMutexConstruct(&stream->lock) == NULL)
        goto noLock;
    STREAM_LOG(ZEL_LOG_LEVEL_DEBUG, "Constructing audio stream for device for device %s.",
               ZelAudioPlaybackDeviceGetName(device));
    if (ZelAudioBufferConstruct(&stream->buffer, ZelAudioPlaybackDeviceGetSampleRate(device),
                                ZelAudioPlaybackDeviceGetBitsPerSample(device),
                                ZelAudioPlaybackDeviceGetNumChannels(device), allocator) == NULL)
        goto noBuffer;
    return stream;

noBuffer:
    ZelMutexDestruct(&stream->lock);
noLock:
    ZelStringDestruct(&stream->name);
noName:
    stream->~ZelAudioPlaybackStream();
    return NULL;
}

void ZelAudioPlaybackStreamDestruct(ZelAudioPlaybackStream *stream)
{
    STREAM_LOG(ZEL_LOG_LEVEL_DEBUG, "Destructing audio Stream %s.", ZelStringCStr(&stream->name));
    ZelAudioBufferDestruct(&stream->buffer);
    ZelMutexDestruct(&stream->lock);
    ZelStringDestruct(&stream->name);
    stream->~ZelAudioPlaybackStream();
}

ZelBool ZelAudioPlaybackStreamSetName(ZelAudioPlaybackStream *stream, const char *name)
{
    STREAM_LOG(ZEL_LOG_LEVEL_DEBUG, "Setting audio Stream name to %s.", name);
    ZelMutexLock(&stream->lock);
    ZelStringAssignCStr(&stream->name, name);
    ZelBool ok = ZelAudioBufferSetName(&stream->buffer, name);
    ZelMutexUnlock(&stream->lock);
    return ok;
}

const char *ZelAudioPlaybackStreamGetName(ZelAudioPlaybackStream *stream)
{
    ZelMutexLock(&stream->lock);
    const char *name = ZelStringCStr(&stream->name);
    ZelMutexUnlock(&stream->lock);
    return name;
}

ZelAudioPlaybackDevice *ZelAudioPlaybackStreamGetDevice(ZelAudioPlaybackStream *stream)
{
    return stream->device;
}

ZelUintPtr ZelAudioPlaybackStreamGetUserData(ZelAudioPlaybackStream *stream)
{
    return stream->userValue;
}

#define STREAM_SET(field, value)        \
    {                                   \
        ZelMutexLock(&stream->lock);    \
        stream->field = (value);        \
        ZelMutexUnlock(&stream->lock);  \
    }
#define STREAM_GET(type, expression)    \
    {                                   \
        ZelMutexLock(&stream->lock);    \
        type value = (expression);      \
        ZelMutexUnlock(&stream->lock);  \
        return value;                   \
    }

void ZelAudioPlaybackStreamStart(ZelAudioPlaybackStream *stream) STREAM_SET(started, 1)
void ZelAudioPlaybackStreamStop(ZelAudioPlaybackStream *stream) STREAM_SET(started, 0)
ZelBool ZelAudioPlaybackStreamIsStarted(ZelAudioPlaybackStream *stream) STREAM_GET(ZelBool, stream->started != 0)
void ZelAudioPlaybackStreamMute(ZelAudioPlaybackStream *stream) STREAM_SET(muted, 1)
void ZelAudioPlaybackStreamUnmute(ZelAudioPlaybackStream *stream) STREAM_SET(muted, 0)
ZelBool ZelAudioPlaybackStreamIsMuted(ZelAudioPlaybackStream *stream) STREAM_GET(ZelBool, stream->muted != 0)
ZelUint32 ZelAudioPlaybackStreamGetVolume(ZelAudioPlaybackStream *stream) STREAM_GET(ZelUint32, stream->volume)
void ZelAudioPlaybackStreamSetVolume(ZelAudioPlaybackStream *stream, ZelUint32 percent) STREAM_SET(volume, percent)

ZelBool ZelAudioPlaybackStreamIsActive(ZelAudioPlaybackStream *stream)
{
    return stream->active.load() != 0;
}

void ZelAudioPlaybackStreamSetActiveStatus(ZelAudioPlaybackStream *stream, ZelBool active)
{
    STREAM_LOG(ZEL_LOG_LEVEL_DEBUG, "Setting stream %s to %s", ZelStringCStr(&stream->name),
               active ? "active" : "inactive");
    stream->active.store(active ? 1 : 0);
}

ZelBool ZelAudioPlaybackStreamGetSamples(ZelAudioPlaybackStream *stream, ZelInt16 *destination, ZelUint32 count)
{
    return ZelAudioBufferGetSamples(&stream->buffer, destination, count);
}

ZelAudioBufferStats *ZelAudioPlaybackStreamGetStats(ZelAudioPlaybackStream *stream)
{
    return ZelAudioBufferGetStats(&stream->buffer);
}

ZelUint64 ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackStream *stream)
    STREAM_GET(ZelUint64, (ZelUint64)ZelAudioBufferGetSizeInMilliseconds(&stream->buffer) * 1000000u)
ZelUint32 ZelAudioPlaybackStreamGetBufferedTime(ZelAudioPlaybackStream *stream)
    STREAM_GET(ZelUint32, (ZelUint32)ZelAudioBufferGetSizeInMilliseconds(&stream->buffer))
ZelUint64 ZelAudioPlaybackStreamGetTargetDelay(ZelAudioPlaybackStream *stream)
    STREAM_GET(ZelUint64, (ZelUint64)ZelAudioBufferGetTargetSizeInMilliseconds(&stream->buffer) * 1000000u)

ZelInt32 ZelAudioPlaybackStreamGainToDb(ZelUint32 gain)
{
    static const ZelInt8 kSmall[10] = {-60, -40, -34, -30, -28, -26, -24, -23, -22, -21};
    static const ZelInt8 kBuckets[40] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0,  1,  2,  2,  3,
                                         4,   4,   5,   5,  6,  6,  6,  7,  7,  8,  8,  8,  9,  9,
                                         9,   10,  10,  10, 10, 11, 11, 11, 11, 12, 12, 12};
    if (gain < 10)
        return kSmall[gain];
    if (gain <= 400)
        return kBuckets[(gain - 1) / 10];
    // Past the table the same rule: the level change of the gain itself.
    return (ZelInt32)lround(20.0 * log10((double)gain / 100.0));
}

ZelBool ZelAudioPlaybackStreamPlayAudioFrame(ZelAudioPlaybackStream *stream, const ZelMediaFrame *frame)
{
    if (frame == NULL || frame->sample.format.value != ZEL_MEDIA_FORMAT_PCM)
        return ZEL_FALSE;
    ZelAudioPlaybackDevice *device = stream->device;
    ZelMutexLock(&stream->lock);
    if (!stream->started || stream->muted || ZelAudioPlaybackDeviceIsMuted(device))
    {
        ZelMutexUnlock(&stream->lock);
        return ZEL_TRUE;
    }
    const ZelUint32 gain = stream->volume * ZelAudioPlaybackDeviceGetVolume(device) / 100u;
    const ZelMediaFrame *queued = frame;
    ZelMediaFrame scaled;
    ZelBool haveCopy = ZEL_FALSE;
    if (gain != 100)
    {
        // Frames are shared (the renderer feeds one frame to several
        // places): the gain goes into this stream's own copy.
        if (ZelMediaFrameConstructCopy(&scaled, frame) == NULL)
        {
            ZelMutexUnlock(&stream->lock);
            return ZEL_FALSE;
        }
        haveCopy = ZEL_TRUE;
        ZelAudioSamples *block = ZelMediaFrameGetAudioSamples(&scaled);
        if (!ZelAudioSamplesMakeUnique(block))
        {
            ZelMediaFrameDestruct(&scaled);
            ZelMutexUnlock(&stream->lock);
            return ZEL_FALSE;
        }
        ZelInt16 *data = ZelAudioSamplesGetData(block);
        if (data != NULL)
            ZelAudioApplyVolume(data, data, ZelAudioSamplesGetNumSamples(block), (ZelInt32)gain);
        ZelInt32 level = scaled.level + ZelAudioPlaybackStreamGainToDb(gain);
        scaled.level = level < -96 ? -96 : level;
        scaled.levelValid = 1;
        queued = &scaled;
    }
    ZelAudioPlaybackDeviceActivateStream(device, stream);
    ZelBool added = ZelAudioBufferAddFrame(&stream->buffer, queued);
    if (!added)
        STREAM_LOG(ZEL_LOG_LEVEL_WARNING, "Audio Stream %s overflow. Steam status is %s. Device %s is %s.",
                   ZelStringCStr(&stream->name), stream->active.load() ? "active" : "inactive",
                   ZelAudioPlaybackDeviceGetName(device), device->started.load() ? "started" : "stopped");
    if (haveCopy)
        ZelMediaFrameDestruct(&scaled);
    ZelMutexUnlock(&stream->lock);
    return added;
}
