// The Core Audio playback back end: a shared-mode, event-driven render
// client on the endpoint of the device's physical id, and the render thread
// that pulls 20 ms chunks from ZelAudioPlaybackDeviceGetSamples.
#include <new>
#include <string.h>

#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelDevicesPlatformShared.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelLog.h"
#include "ZelMediaFormat.h"
#include "ZelStringOps.h"

namespace ma = media::audio;
using media::HRESULT;

// Holds what one run of a playback device needs on its endpoint. Start fills it in the caller's
// thread before the render thread exists. From then on the render thread reads it without a lock,
// so nothing here may change until Stop has joined that thread. Close_ then drops the events, the
// client and the endpoint, and the block itself stays for the next start. The format fields first
// carry what the device asked for and then what the endpoint agreed to, and the loop sizes its
// chunks from the agreed values.
struct ZelAudioPlaybackDeviceCoreAudio
{
    ma::EndpointRef endpoint;
    ma::AudioClientRef client;
    ZelBool haveRenderClient;
    ma::EventRef shutdownEvent;
    ma::EventRef readyEvent;
    // Size of the endpoint's whole buffer in frames, as granted rather than as requested; the loop
    // subtracts the queued frames from it to find the room left.
    ZelUint32 bufferFrames;
    ZelMediaFormat mediaFormat;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    // After a start this is the endpoint's sample width, which can differ from
    // device->bitsPerSample.
    ZelUint32 bitsPerSample;
    ZelUint32 formatTag;
    ZelBool isFloat;
    // Bytes in one frame over all channels: 8 for stereo 32-bit samples, 6 for stereo packed
    // 24-bit.
    ZelUint32 blockAlign;
    ZelAllocator *allocator;
};

static ZelInt32 s_category = -1;

#define BACKEND_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

// The category is registered before the library check, so messages have one even when this returns
// false. Both libraries must be present for the back end to be usable.
ZelBool ZelAudioPlaybackDeviceCoreAudioInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelAudioPlaybackDeviceCoreAudio", "Audio playback device for CoreAudio");
    return ma::SystemLibraryAvailable("avrt") && ma::SystemLibraryAvailable("kernel32");
}

void ZelAudioPlaybackDeviceCoreAudioUninitialize(void)
{
}

ZelBool ZelAudioPlaybackDeviceCoreAudioConstruct(ZelAudioPlaybackDevice *device)
{
    void *block = ZelAllocatorAllocate(device->allocator, sizeof(ZelAudioPlaybackDeviceCoreAudio));
    if (block == NULL)
        return ZEL_FALSE;
    // The allocator returns raw memory, so the reference members need their constructors run here;
    // the destruct function calls the destructor by hand for the same reason.
    ZelAudioPlaybackDeviceCoreAudio *part = new (block) ZelAudioPlaybackDeviceCoreAudio();
    part->allocator = device->allocator;
    part->haveRenderClient = ZEL_FALSE;
    part->bufferFrames = 0;
    ZelMediaFormatConstructFromString(&part->mediaFormat, "*PCM");
    part->sampleRate = part->channels = part->bitsPerSample = part->formatTag = part->blockAlign = 0;
    part->isFloat = ZEL_FALSE;
    device->backEnd = part;
    return ZEL_TRUE;
}

// Does nothing when construction failed or the part is already gone. It doesn't join the render
// thread, so a running device has to be stopped first.
void ZelAudioPlaybackDeviceCoreAudioDestruct(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceCoreAudio *part = device->backEnd;
    if (part == NULL)
        return;
    device->backEnd = NULL;
    part->~ZelAudioPlaybackDeviceCoreAudio();
    ZelAllocatorDeallocate(device->allocator, part, sizeof(ZelAudioPlaybackDeviceCoreAudio));
}

// Also serves a start that failed halfway, when some of these references are still empty. The
// render thread must not be running, because it uses the client and the events without a lock.
static void ZelAudioPlaybackDeviceCoreAudioClose_(ZelAudioPlaybackDeviceCoreAudio *part)
{
    part->shutdownEvent.reset();
    part->readyEvent.reset();
    part->haveRenderClient = ZEL_FALSE;
    part->client.reset();
    part->endpoint.reset();
}

// Opens the endpoint; the device lock is held.
static ZelBool ZelAudioPlaybackDeviceCoreAudioStart_(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceCoreAudio *part = device->backEnd;
    const char *name = ZelStringCStr(&device->physicalName);
    part->sampleRate = device->sampleRate;
    part->channels = device->channels;
    part->bitsPerSample = device->bitsPerSample;
    part->endpoint = ZelAudioDeviceManagerCoreAudioGetDeviceFromId(ZelStringCStr(&device->physicalId),
                                                                   ZEL_AUDIO_DIRECTION_RENDER, device->allocator);
    if (part->endpoint == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get device from id %s", ZelStringCStr(&device->physicalId));
        return ZEL_FALSE;
    }
    // The first step that fails sets this and the later blocks are skipped, so one exit below logs
    // and releases everything. The text is used as the format string with the name as its one
    // argument, so each message needs exactly one %s.
    const char *failure = NULL;
    part->shutdownEvent = ma::CreateEvent();
    if (part->shutdownEvent == NULL)
        failure = "Failed to create shutdown event for %s";
    else if ((part->readyEvent = ma::CreateEvent()) == NULL)
        failure = "Failed to create ready event for %s";
    ma::WaveFormat format;
    std::optional<ma::WaveFormat> closest;
    if (failure == NULL)
    {
        if (part->endpoint->ActivateAudioClient(&part->client) != media::S_OK)
            failure = "Failed to activate device %s";
        else if (part->client->GetMixFormat(&format) != media::S_OK)
            failure = "Failed to get format for %s";
    }
    if (failure == NULL)
    {
        // An extensible mix format keeps its rate, channels and width, and only its subtype
        // becomes integer PCM: a mix of 48,000 Hz stereo 32-bit float is asked for as 48,000 Hz
        // stereo 32-bit integers. A plain PCM mix format is replaced by the format the device
        // requested. A format with another tag is asked for unchanged.
        if (format.wFormatTag == ma::WAVE_FORMAT_EXTENSIBLE)
            format.SubFormat = ma::KSDATAFORMAT_SUBTYPE_PCM;
        else if (format.wFormatTag == ma::WAVE_FORMAT_PCM)
            format = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, (uint16_t)part->channels, part->sampleRate,
                                        (uint16_t)part->bitsPerSample);
        // Only a negative result is a failure. When the endpoint offers a near match instead, the
        // call succeeds and fills closest, which then replaces the request; with closest empty the
        // request stands.
        HRESULT hr = part->client->IsFormatSupported(ma::AUDCLNT_SHAREMODE_SHARED, format, &closest);
        if (hr < 0)
            failure = "Failed to get supported format for %s";
        else if (closest)
            format = *closest;
    }
    if (failure == NULL)
    {
        // The duration is in units of 100 ns, so 400,000 asks for 40 ms, or two 20 ms chunks. The
        // endpoint may grant another size, hence the query that follows. With the event flag set,
        // the ready event has to be attached before the client is started.
        if (part->client->Initialize(ma::AUDCLNT_SHAREMODE_SHARED,
                                     ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK | ma::AUDCLNT_STREAMFLAGS_NOPERSIST, 400000,
                                     0, format) != media::S_OK)
            failure = "Failed to get format for %s";
        else if (part->client->GetBufferSize(&part->bufferFrames) != media::S_OK)
            failure = "Failed to get buffer size for %s";
        else if (part->client->SetEventHandle(part->readyEvent) != media::S_OK)
            failure = "Failed to set ready event for %s";
        else if (part->client->GetRenderClient() != media::S_OK)
            failure = "Failed to get audio render client for %s";
    }
    if (failure != NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, failure, name);
        ZelAudioPlaybackDeviceCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    part->haveRenderClient = ZEL_TRUE;
    part->formatTag = format.wFormatTag;
    part->isFloat = ma::IsFloatFormat(format);
    part->sampleRate = format.nSamplesPerSec;
    part->channels = format.nChannels;
    part->bitsPerSample = format.wBitsPerSample;
    part->blockAlign = format.nBlockAlign;
    // The endpoint's rate and channel count replace the requested ones: asking for 44,100 Hz on an
    // endpoint that settles on 48,000 Hz leaves 48,000 in the device. The device's bits per sample
    // stay as requested, which is why the conversion receives them separately.
    device->sampleRate = format.nSamplesPerSec;
    device->channels = format.nChannels;
    return ZEL_TRUE;
}

// 16-bit samples into the endpoint's format: floats s / 32768, wider
// integers shifted up; 16-bit data is used as it is.
static const ZelUint8 *ZelAudioPlaybackConvert_(const ZelAudioPlaybackDeviceCoreAudio *part, ZelUint32 deviceBits,
                                                const ZelInt16 *in, ZelUint32 count, ZelUint8 *scratch)
{
    // Tested before the widths because float samples can also be 32 bits wide and would otherwise
    // be written as integers.
    if (part->isFloat)
    {
        for (ZelUint32 i = 0; i < count; ++i)
        {
            // The factor is 1/32768, so 16,384 becomes 0.5 and -32,768 becomes exactly -1.0, while
            // 32,767 stays just below 1.0.
            float v = (float)in[i] * 3.0517578125e-05f;
            memcpy(scratch + 4u * i, &v, 4);
        }
        return scratch;
    }
    if (part->bitsPerSample == 32 && deviceBits == 16)
    {
        for (ZelUint32 i = 0; i < count; ++i)
        {
            // The sample is sign-extended first and then shifted as an unsigned value, which
            // avoids left-shifting a negative number: -2 becomes 0xFFFE0000, or -131,072.
            ZelInt32 v = (ZelInt32)((ZelUint32)(ZelInt32)in[i] << 16);
            memcpy(scratch + 4u * i, &v, 4);
        }
        return scratch;
    }
    if (part->bitsPerSample == 24)
    {
        for (ZelUint32 i = 0; i < count; ++i)
        {
            // Packed little-endian, three bytes a sample with the lowest one zero: 0x1234 is
            // stored as 00 34 12.
            scratch[3u * i] = 0;
            scratch[3u * i + 1] = (ZelUint8)in[i];
            scratch[3u * i + 2] = (ZelUint8)((ZelUint16)in[i] >> 8);
        }
        return scratch;
    }
    // Here the result is the input block itself and scratch is untouched, so a caller has to read
    // through the returned pointer.
    return (const ZelUint8 *)in;
}

// Each pass waits for the endpoint to ask for data, writes at most one chunk, then pauses. If the
// buffers can't be allocated or the client won't start, only this thread ends; the endpoint and
// events stay open until Stop joins it and closes them.
static ZelInt32 ZelAudioPlaybackDeviceLoop(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioPlaybackDevice *device = (ZelAudioPlaybackDevice *)argument;
    ZelAudioPlaybackDeviceCoreAudio *part = device->backEnd;
    const char *name = ZelStringCStr(&device->physicalName);
    device->measuredClock.store(part->sampleRate);
    // At 48,000 Hz stereo float this gives 960 frames, 1,920 samples and 7,680 bytes; at 44,100 Hz
    // it gives 882 frames. Samples count all channels, while bytes are in the endpoint's format,
    // not the 16-bit one.
    const ZelUint32 frames = part->sampleRate * 20 / 1000;
    const ZelUint32 samples = frames * part->channels;
    const ZelUint32 bytes = frames * part->blockAlign;
    // The chunk and its conversion are sized by the format at start, so no
    // format's chunk overruns them.
    ZelInt16 *chunk = (ZelInt16 *)ZelAllocatorAllocate(part->allocator, samples * sizeof(ZelInt16));
    ZelUint8 *scratch = (ZelUint8 *)ZelAllocatorAllocate(part->allocator, samples * 4u);
    // Either allocation may have succeeded alone, so each is freed on its own.
    if (chunk == NULL || scratch == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate buffer");
        if (chunk != NULL)
            ZelAllocatorDeallocate(part->allocator, chunk, samples * sizeof(ZelInt16));
        if (scratch != NULL)
            ZelAllocatorDeallocate(part->allocator, scratch, samples * 4u);
        return 0;
    }
    uint32_t taskIndex = 0;
    // A failure here costs only the raised scheduling class; rendering goes on without it. The
    // zero handle is remembered so that the revert at the end is skipped.
    uintptr_t task = ma::AvSetMmThreadCharacteristics("Pro Audio", &taskIndex);
    if (task == 0)
        BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to set real time priority on audio playback thread: %d", 1);
    if (part->client->Start() != media::S_OK)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to start  CoreAudio Playback %s with %d sampleRate", name,
                    (int)part->sampleRate);
    }
    else
    {
        // The shutdown event comes first so that index 0 means stop in both waits, and the pause
        // can wait on it alone by passing a count of 1.
        const ma::EventRef events[2] = {part->shutdownEvent, part->readyEvent};
        while (device->started.load())
        {
            // This wait has no timeout, so clearing device->started does not wake it; a stop must
            // also signal the shutdown event.
            uint32_t which = ma::WaitForEvents(events, 2, ma::INFINITE);
            if (which == 0)
                break;
            if (which != 1)
            {
                BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Unknown event %u", which);
                continue;
            }
            uint32_t padding = 0;
            if (part->client->GetCurrentPadding(&padding) == media::S_OK)
            {
                // Free frames converted to samples over all channels. With a 1,920-frame buffer,
                // 960 frames queued and stereo 32-bit data, 960 * 8 * 8 / 32 gives 1,920 samples,
                // just enough for one chunk; with 1,000 queued it gives 1,840 and the chunk waits.
                // A width of 0 counts as 16 to avoid dividing by zero.
                ZelUint64 freeSamples = (ZelUint64)(part->bufferFrames - padding) * part->blockAlign * 8u /
                                        (part->bitsPerSample != 0 ? part->bitsPerSample : 16);
                // Room is checked first, so samples are not pulled from the device while there is
                // nowhere to put them. When none are delivered, nothing is written in this pass.
                if (samples <= freeSamples && ZelAudioPlaybackDeviceGetSamples(device, chunk, samples))
                {
                    const ZelUint8 *data =
                        ZelAudioPlaybackConvert_(part, device->bitsPerSample, chunk, samples, scratch);
                    uint8_t *target = NULL;
                    // The client counts in frames and the copy in bytes. A buffer that was
                    // obtained has to be released with the same frame count before the next one is
                    // requested.
                    if (part->client->GetRenderBuffer(frames, &target) == media::S_OK)
                    {
                        memcpy(target, data, bytes);
                        HRESULT hr = part->client->ReleaseRenderBuffer(frames, 0);
                        if (hr < 0)
                            BACKEND_LOG(ZEL_LOG_LEVEL_WARNING,
                                        "Failed to release buffer in audio playback thread: %x for %s", (unsigned)hr,
                                        name);
                    }
                }
            }
            // The 5 ms pause; a stop ends it early.
            if (ma::WaitForEvents(events, 1, 5) == 0)
                break;
        }
        if (part->client->Stop() != media::S_OK)
            BACKEND_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to stop capturer for %s", name);
    }
    // The scheduling class belongs to the calling thread, so it is given back here and not in
    // Stop.
    if (task != 0)
        ma::AvRevertMmThreadCharacteristics(task);
    ZelAllocatorDeallocate(part->allocator, chunk, samples * sizeof(ZelInt16));
    ZelAllocatorDeallocate(part->allocator, scratch, samples * 4u);
    return 0;
}

// The endpoint is opened before the thread is built because the loop reads the agreed format as
// soon as it runs. Each later failure undoes the earlier steps, so a false result leaves no thread
// and no open endpoint.
ZelBool ZelAudioPlaybackDeviceCoreAudioStart(ZelAudioPlaybackDevice *device)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    if (!ZelAudioPlaybackDeviceCoreAudioStart_(device))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Core Audio PlaybackDevice construction failed for %s",
                    ZelStringCStr(&device->physicalName));
        return ZEL_FALSE;
    }
    ZelAudioPlaybackDeviceCoreAudio *part = device->backEnd;
    const char *name = ZelStringCStr(&device->physicalName);
    if (ZelThreadConstruct(&device->backEndThread, "ZelAudioPlaybackDevice", ZelThreadGetMaxPriority(), 0,
                           ZelAudioPlaybackDeviceLoop, device) == NULL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct thread for audio playback device %s", name);
        ZelAudioPlaybackDeviceCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    // The loop leaves at its first test when device->started is not set, so the flag has to be set
    // before this call. If the thread can't start there is nothing to join, only to destruct.
    if (!ZelThreadStart(&device->backEndThread))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start new thread for audio playback device %s", name);
        ZelThreadDestruct(&device->backEndThread);
        ZelAudioPlaybackDeviceCoreAudioClose_(part);
        return ZEL_FALSE;
    }
    BACKEND_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device '%s' has been started", name);
    return ZEL_TRUE;
}

// The events and the client are in use until the join returns, so closing them must come after it.
// Calling this from the render thread would make it wait for itself.
void ZelAudioPlaybackDeviceCoreAudioStop(ZelAudioPlaybackDevice *device)
{
    ZelAudioPlaybackDeviceCoreAudio *part = device->backEnd;
    if (part == NULL)
        return;
    // Wakes the loop from either of its waits; both leave the loop on this event without looking
    // at device->started.
    ma::SetEvent(part->shutdownEvent);
    ZelThreadJoin(&device->backEndThread);
    ZelAudioPlaybackDeviceCoreAudioClose_(part);
    ZelThreadDestruct(&device->backEndThread);
    BACKEND_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device '%s' has been stopped", ZelStringCStr(&device->name));
}

// The switch stops the device without holding its lock: stopping joins the
// render thread, which takes that lock for every chunk.
ZelBool ZelAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(ZelAudioPlaybackDevice *virtualDevice,
                                                           ZelAudioPlaybackDevice *physical)
{
    ZelAudioPlaybackDeviceStop(virtualDevice);
    ZelMutexLock(&virtualDevice->lock);
    // The id and name change under the lock, together with the reading of the settings for the
    // restart. The rate and channels read here are those the previous endpoint settled on, not
    // necessarily those first requested.
    ZelBool ok = ZelStringAssignCStr(&virtualDevice->physicalId, ZelAudioPlaybackDeviceGetPhysicalId(physical)) &&
                 ZelStringAssignCStr(&virtualDevice->physicalName, ZelAudioPlaybackDeviceGetPhysicalName(physical));
    ZelUint32 rate = virtualDevice->sampleRate, channels = virtualDevice->channels,
              bits = virtualDevice->bitsPerSample;
    void *userData = virtualDevice->callbackUserData;
    ZelMutexUnlock(&virtualDevice->lock);
    // If a string could not be assigned, no start is tried and the device stays stopped.
    if (!ok || !ZelAudioPlaybackDeviceStart(virtualDevice, rate, channels, bits, userData))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start virtual audio playback device (name: %s, id: %s)",
                    ZelAudioPlaybackDeviceGetName(physical), ZelAudioPlaybackDeviceGetId(physical));
        return ZEL_FALSE;
    }
    // The start may have changed the device's rate or channel count to suit the new endpoint, so
    // the streams are rebuilt after it, and the outcome becomes that of the switch.
    return ZelAudioPlaybackDeviceRebuildStreams_(virtualDevice);
}
