// The Core Audio capture back end: a shared-mode, event-driven capture
// client on the endpoint of the capturer's physical id, and the capture
// thread that drains it into ZelAudioCapturerAddSamples.
#include <new>
#include <string.h>

#include "ZelAudioCapturerPlatform.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelDevicesPlatformShared.h"
#include "ZelLog.h"
#include "ZelMediaFormat.h"
#include "ZelStringOps.h"

namespace ma = media::audio;
using media::HRESULT;

// The conversion buffers of the capture thread, in samples.
#define ZEL_AUDIO_CAPTURE_CONVERSION_SAMPLES 16000u

struct ZelAudioCapturerCoreAudio
{
    ma::EndpointRef device;
    ma::AudioClientRef audioClient;
    ZelBool haveCaptureClient;
    ma::EventRef shutdownEvent;
    ma::EventRef readyEvent;
    ZelUint32 bufferSize;
    ZelMediaFormat mediaFormat;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    ZelUint32 bitsPerSample;
    ZelUint32 formatTag;
    ZelBool isFloat;
    ZelAllocator *allocator;
};

static ZelInt32 s_category = -1;

#define BACKEND_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)
#define PHYSICAL_NAME(c) ZelStringCStr(&(c)->physicalName)

ZelBool ZelAudioCapturerCoreAudioInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelAudioCapturerCoreAudio", "Audio capturer for CoreAudio");
    // The multimedia class scheduler and the event functions are bound at
    // run time; a system without them cannot capture this way.
    return ma::SystemLibraryAvailable("avrt") && ma::SystemLibraryAvailable("kernel32");
}

void ZelAudioCapturerCoreAudioUninitialize(void)
{
}

ZelBool ZelAudioCapturerCoreAudioConstruct(ZelAudioCapturer *capturer)
{
    void *block = ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAudioCapturerCoreAudio));
    if (block == NULL)
        return ZEL_FALSE;
    ZelAudioCapturerCoreAudio *part = new (block) ZelAudioCapturerCoreAudio();
    part->allocator = capturer->allocator;
    part->haveCaptureClient = ZEL_FALSE;
    part->bufferSize = 0;
    ZelMediaFormatConstructFromString(&part->mediaFormat, "*PCM");
    part->sampleRate = part->channels = part->bitsPerSample = part->formatTag = 0;
    part->isFloat = ZEL_FALSE;
    part->device = ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&capturer->physicalId),
                                                                 ZEL_AUDIO_DIRECTION_CAPTURE, capturer->allocator);
    if (part->device == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get device from id %s", ZelStringCStr(&capturer->physicalId));
        part->~ZelAudioCapturerCoreAudio();
        ZelAllocatorDeallocate(capturer->allocator, block, sizeof(ZelAudioCapturerCoreAudio));
        return ZEL_FALSE;
    }
    capturer->backEnd = part;
    return ZEL_TRUE;
}

void ZelAudioCapturerCoreAudioDestruct(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerCoreAudio *part = capturer->backEnd;
    if (part == NULL)
        return;
    capturer->backEnd = NULL;
    part->~ZelAudioCapturerCoreAudio();
    ZelAllocatorDeallocate(capturer->allocator, part, sizeof(ZelAudioCapturerCoreAudio));
}

static void ZelAudioCapturerCoreAudioClose_(ZelAudioCapturerCoreAudio *part)
{
    part->shutdownEvent.reset();
    part->readyEvent.reset();
    part->haveCaptureClient = ZEL_FALSE;
    part->audioClient.reset();
    part->device.reset();
}

// Opens the endpoint in shared, event-driven mode; every failure is logged
// and undoes the steps before it.
static ZelBool ZelAudioCapturerCoreAudioStart_(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerCoreAudio *part = capturer->backEnd;
    const char *name = PHYSICAL_NAME(capturer);
    part->device = ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&capturer->physicalId),
                                                                 ZEL_AUDIO_DIRECTION_CAPTURE, capturer->allocator);
    if (part->device == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get device from id %s", ZelStringCStr(&capturer->physicalId));
        return ZEL_FALSE;
    }
    part->sampleRate = capturer->sampleRate;
    part->channels = capturer->channels;
    part->bitsPerSample = capturer->bitsPerSample;
    part->shutdownEvent = ma::CreateEvent();
    if (part->shutdownEvent == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create shutdown event for %s", name);
        ZelAudioCapturerCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    part->readyEvent = ma::CreateEvent();
    if (part->readyEvent == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create ready event for %s", name);
        ZelAudioCapturerCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    const char *failure = NULL;
    ma::WaveFormat format;
    std::optional<ma::WaveFormat> closest;
    int64_t period = 0;
    if (part->device->ActivateAudioClient(&part->audioClient) != media::S_OK)
        failure = "Failed to activate device %s";
    else if (part->audioClient->GetMixFormat(&format) != media::S_OK)
        failure = "Failed to get format for %s";
    if (failure == NULL)
    {
        // A float mix format is asked for as integer PCM of the same width.
        if (format.wFormatTag == ma::WAVE_FORMAT_EXTENSIBLE)
            format.SubFormat = ma::KSDATAFORMAT_SUBTYPE_PCM;
        if (part->audioClient->IsFormatSupported(ma::AUDCLNT_SHAREMODE_SHARED, format, &closest) != media::S_OK)
            failure = "Failed to get supported format for %s";
        else if (part->audioClient->GetDevicePeriod(&period, NULL) != media::S_OK)
            failure = "Failed to get device period for %s";
        else if (part->audioClient->Initialize(ma::AUDCLNT_SHAREMODE_SHARED,
                                               ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                                   ma::AUDCLNT_STREAMFLAGS_NOPERSIST,
                                               16 * period, 0, format) != media::S_OK)
            failure = "Failed to get format for %s";
        else if (part->audioClient->GetBufferSize(&part->bufferSize) != media::S_OK)
            failure = "Failed to get buffer size for %s";
        else if (part->audioClient->SetEventHandle(part->readyEvent) != media::S_OK)
            failure = "Failed to set ready event for %s";
        else if (part->audioClient->GetCaptureClient() != media::S_OK)
            failure = "Failed to get audio capture client for %s";
    }
    if (failure != NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, failure, name);
        ZelAudioCapturerCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    part->haveCaptureClient = ZEL_TRUE;
    part->formatTag = format.wFormatTag;
    part->isFloat = ma::IsFloatFormat(format);
    part->sampleRate = format.nSamplesPerSec;
    part->channels = format.nChannels;
    part->bitsPerSample = format.wBitsPerSample;
    capturer->actualSampleRate = format.nSamplesPerSec;
    capturer->actualChannels = format.nChannels;
    return ZEL_TRUE;
}

// Converts count samples of the endpoint's format to 16 bits. Floats are
// limited to [-1, 1) first, so +1.0 gives 32767; 24- and 32-bit integers
// keep their upper 16 bits.
static void ZelAudioCapturerConvert_(const ZelAudioCapturerCoreAudio *part, ZelUint32 wantedBits,
                                     const ZelUint8 *data, ZelUint32 count, ZelInt16 *out)
{
    if (part->isFloat)
    {
        for (ZelUint32 i = 0; i < count; ++i)
        {
            float v;
            memcpy(&v, data + 4u * i, 4);
            if (v >= 1.0f)
                out[i] = 32767;
            else if (v <= -1.0f)
                out[i] = -32768;
            else if (v == v)
                out[i] = (ZelInt16)(v * 32768.0f);
            else
                out[i] = 0;
        }
    }
    else if (part->bitsPerSample == 32 && wantedBits == 16)
    {
        for (ZelUint32 i = 0; i < count; ++i)
        {
            ZelInt32 v;
            memcpy(&v, data + 4u * i, 4);
            out[i] = (ZelInt16)(v >> 16);
        }
    }
    else if (part->bitsPerSample == 24)
    {
        for (ZelUint32 i = 0; i < count; ++i)
            out[i] = (ZelInt16)(ZelUint16)(data[3u * i + 1] | (data[3u * i + 2] << 8));
    }
    else
    {
        memcpy(out, data, (size_t)count * 2u);
    }
}

static ZelInt32 ZelAudioCapturerLoop(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioCapturer *capturer = (ZelAudioCapturer *)argument;
    ZelAudioCapturerCoreAudio *part = capturer->backEnd;
    const char *name = PHYSICAL_NAME(capturer);
    ZelInt16 converted[ZEL_AUDIO_CAPTURE_CONVERSION_SAMPLES];
    uint32_t taskIndex = 0;
    uintptr_t task = ma::AvSetMmThreadCharacteristics("Pro Audio", &taskIndex);
    if (task == 0)
        BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to set real time priority on audio capturer thread: %d", 1);
    if (part->audioClient->Start() != media::S_OK)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to start  CoreAudio Capture %s with %d sampleRate", name,
                    (int)part->sampleRate);
    }
    else
    {
        ZelBool firstPacket = ZEL_TRUE;
        ZelTime previousPacket = 0;
        ZelUint32 discontinuities = 0;
        ZelTime lastReport = 0;
        const ma::EventRef events[2] = {part->shutdownEvent, part->readyEvent};
        while (capturer->started.load())
        {
            uint32_t which = ma::WaitForEvents(events, 2, 100);
            if (which == 0)
                break;
            if (which != 1)
                continue;
            const uint8_t *data = NULL;
            uint32_t frames = 0;
            uint32_t flags = 0;
            HRESULT hr = part->audioClient->GetBuffer(&data, &frames, &flags);
            if (hr < 0)
            {
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get buffer in audio capturer thread: %x for %s",
                            (unsigned)hr, name);
                continue;
            }
            if (frames == 0)
            {
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "No captured frames are available for %s", name);
                part->audioClient->ReleaseBuffer(0);
                continue;
            }
            const ZelTime now = ZelTimeGetCurrentMonotonicTime();
            uint32_t padding = 0;
            part->audioClient->GetCurrentPadding(&padding);
            if (padding < frames)
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Frames mismatch (padding %u, available %u) for %s", padding,
                            frames, name);
            // A padding above the rate would make the expected gap divide by
            // zero; such a backlog is not measured.
            if (!firstPacket && previousPacket != 0 && padding != 0 && part->sampleRate / padding != 0)
            {
                ZelUint32 expected = 1000u / (part->sampleRate / padding);
                ZelTime sinceMs = (now - previousPacket) / ZEL_TIME_NS_PER_MS;
                if (sinceMs > (ZelTime)expected + 20)
                    BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Capture loop has fallen %u ms behind",
                                (unsigned)(sinceMs - expected));
            }
            previousPacket = now;
            if ((flags & ma::AUDCLNT_BUFFERFLAGS_SILENT) != 0)
                BACKEND_LOG(ZEL_LOG_LEVEL_DEBUG, "Silence Detected for %s", name);
            else if ((flags & ma::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0)
            {
                if (!firstPacket)
                    discontinuities++;
            }
            else if ((flags & ma::AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0)
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Timestamp error for %s", name);
            if (discontinuities > 0 && now - lastReport >= ZEL_TIME_NS_PER_SEC)
            {
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Discontinuity detected %u times", discontinuities);
                discontinuities = 0;
                lastReport = now;
            }
            const ZelUint32 channels = part->channels != 0 ? part->channels : 1;
            if ((ZelUint64)frames * channels > ZEL_AUDIO_CAPTURE_CONVERSION_SAMPLES)
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Buffer size %u is insufficient for %u frames (%s)",
                            ZEL_AUDIO_CAPTURE_CONVERSION_SAMPLES, frames, name);
            const ZelTime wallClock =
                ZelTimeGetCurrentWallClockTime() - (ZelTime)((ZelUint64)frames * 1000000000u / part->sampleRate);
            // A packet larger than the conversion buffer goes in pieces of
            // whole frames.
            const ZelUint32 bytesPerFrame = channels * (part->bitsPerSample / 8u);
            const ZelUint32 piece = ZEL_AUDIO_CAPTURE_CONVERSION_SAMPLES / channels;
            for (ZelUint32 done = 0; done < frames;)
            {
                ZelUint32 n = frames - done < piece ? frames - done : piece;
                ZelAudioCapturerConvert_(part, capturer->bitsPerSample, data + (size_t)done * bytesPerFrame,
                                         n * channels, converted);
                ZelTime start = wallClock + (ZelTime)((ZelUint64)done * 1000000000u / part->sampleRate);
                ZelAudioCapturerAddSamples(capturer, converted, n * channels, start);
                done += n;
            }
            firstPacket = ZEL_FALSE;
            hr = part->audioClient->ReleaseBuffer(frames);
            if (hr < 0)
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to release buffer in audio capturer thread: %x for %s",
                            (unsigned)hr, name);
        }
        if (part->audioClient->Stop() != media::S_OK)
            BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to stop capturer for %s", name);
    }
    if (task != 0)
        ma::AvRevertMmThreadCharacteristics(task);
    return 0;
}

ZelBool ZelAudioCapturerCoreAudioStart(ZelAudioCapturer *capturer)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    if (!ZelAudioCapturerCoreAudioStart_(capturer))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Core Audio Capturer construction failed for %s",
                    ZelStringCStr(&capturer->name));
        return ZEL_FALSE;
    }
    ZelAudioCapturerCoreAudio *part = capturer->backEnd;
    if (ZelThreadConstruct(&capturer->captureThread, "ZelAudioCapturer", ZelThreadGetMaxPriority(), 0,
                           ZelAudioCapturerLoop, capturer) == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct thread for audio capturer %s", PHYSICAL_NAME(capturer));
        ZelAudioCapturerCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&capturer->captureThread))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start new thread for audio capturer %s", PHYSICAL_NAME(capturer));
        ZelThreadDestruct(&capturer->captureThread);
        ZelAudioCapturerCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    BACKEND_LOG(ZEL_LOG_LEVEL_INFO, "Audio capturer '%s' has been started", PHYSICAL_NAME(capturer));
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerCoreAudioStop(ZelAudioCapturer *capturer)
{
    ZelAudioCapturerCoreAudio *part = capturer->backEnd;
    if (part == NULL)
        return ZEL_FALSE;
    ma::SetEvent(part->shutdownEvent);
    ZelThreadJoin(&capturer->captureThread);
    ZelAudioCapturerCoreAudioClose_(part);
    ZelThreadDestruct(&capturer->captureThread);
    BACKEND_LOG(ZEL_LOG_LEVEL_INFO, "Audio capturer '%s' has been stopped", ZelStringCStr(&capturer->name));
    return ZEL_TRUE;
}

static ma::EndpointRef ZelAudioCapturerVolumeEndpoint_(ZelAudioCapturer *capturer)
{
    ma::EndpointRef endpoint = ZelAudioDeviceManagerCoreAudioGetDeviceFromId(
        ZelAudioCapturerGetPhysicalId(capturer), ZEL_AUDIO_DIRECTION_CAPTURE, capturer->allocator);
    if (endpoint == NULL)
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to activate IAudioEndpointVolume with error %d",
                    (int)media::E_FAIL);
    return endpoint;
}

ZelBool ZelAudioCapturerCoreAudioSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent)
{
    ma::EndpointRef endpoint = ZelAudioCapturerVolumeEndpoint_(capturer);
    if (endpoint == NULL)
        return ZEL_FALSE;
    float level = 0;
    HRESULT hr = endpoint->GetMasterVolumeLevelScalar(&level);
    if (hr != media::S_OK)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get master volume with error %d", (int)hr);
        return ZEL_FALSE;
    }
    BACKEND_LOG(ZEL_LOG_LEVEL_INFO, "Master volume changed: %u --> %u", (unsigned)(level * 100), percent);
    float wanted = (float)percent / 100.0f;
    hr = endpoint->SetMasterVolumeLevelScalar(wanted);
    if (hr != media::S_OK)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to set master volume to %f with error %d", (double)wanted, (int)hr);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerCoreAudioGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent)
{
    ma::EndpointRef endpoint = ZelAudioCapturerVolumeEndpoint_(capturer);
    if (endpoint == NULL)
        return ZEL_FALSE;
    float level = 0;
    HRESULT hr = endpoint->GetMasterVolumeLevelScalar(&level);
    if (hr != media::S_OK)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get master volume with error %d", (int)hr);
        return ZEL_FALSE;
    }
    *percent = (ZelUint32)(level * 100);
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerCoreAudioGetVoiceStage(ZelAudioCapturer *capturer, ZelUint32 stage, ZelBool *supported,
                                               ZelBool *changeable, ZelBool *on)
{
    *supported = *changeable = *on = ZEL_FALSE;
    ma::EndpointRef endpoint = ZelAudioCapturerVolumeEndpoint_(capturer);
    if (endpoint == NULL)
        return ZEL_FALSE;
    ma::VoiceStageState state;
    HRESULT hr = endpoint->GetVoiceStage(stage == 0 ? ma::VoiceStage::EchoCancellation : ma::VoiceStage::GainControl,
                                         &state);
    if (hr == com::E_NOTIMPL)
        return ZEL_TRUE;
    if (hr != media::S_OK)
        return ZEL_FALSE;
    *supported = state.supported ? ZEL_TRUE : ZEL_FALSE;
    *changeable = state.changeable ? ZEL_TRUE : ZEL_FALSE;
    *on = state.on ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerCoreAudioSetVoiceStage(ZelAudioCapturer *capturer, ZelUint32 stage, ZelBool on)
{
    ma::EndpointRef endpoint = ZelAudioCapturerVolumeEndpoint_(capturer);
    if (endpoint == NULL)
        return ZEL_FALSE;
    return endpoint->SetVoiceStage(stage == 0 ? ma::VoiceStage::EchoCancellation : ma::VoiceStage::GainControl,
                                   on != ZEL_FALSE) == media::S_OK
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelAudioCapturerCoreAudioSwitchVirtualDevice(ZelAudioCapturer *virtualCapturer, ZelAudioCapturer *target)
{
    ZelMutexLock(&target->lock);
    void *targetUserData = target->userData;
    ZelMutexUnlock(&target->lock);
    ZelMutexLock(&virtualCapturer->lock);
    if (!virtualCapturer->started.load())
    {
        virtualCapturer->userData = targetUserData;
        ZelBool ok = ZelStringAssign(&virtualCapturer->physicalId, &target->physicalId) != NULL &&
                     ZelStringAssign(&virtualCapturer->physicalName, &target->physicalName) != NULL;
        ZelMutexUnlock(&virtualCapturer->lock);
        return ok;
    }
    ZelAudioCapturerFrameCallback raw = virtualCapturer->rawFrameCallback;
    ZelAudioCapturerFrameCallback callback = virtualCapturer->frameCallback;
    void *userData = virtualCapturer->userData;
    ZelUint32 rate = virtualCapturer->sampleRate;
    ZelUint32 channels = virtualCapturer->channels;
    ZelUint32 bits = virtualCapturer->bitsPerSample;
    ZelUint32 interval = virtualCapturer->packetInterval;
    ZelMutexUnlock(&virtualCapturer->lock);
    ZelAudioCapturerStop(virtualCapturer);
    ZelMutexLock(&virtualCapturer->lock);
    ZelBool ok = ZelStringAssign(&virtualCapturer->physicalId, &target->physicalId) != NULL &&
                 ZelStringAssign(&virtualCapturer->physicalName, &target->physicalName) != NULL;
    virtualCapturer->rawFrameCallback = raw;
    ZelMutexUnlock(&virtualCapturer->lock);
    if (!ok || !ZelAudioCapturerStart(virtualCapturer, callback, rate, channels, bits, interval, userData))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start virtual audio capturer after switching (name: %s, id: %s)",
                    ZelStringCStr(&target->name), ZelStringCStr(&target->id));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
