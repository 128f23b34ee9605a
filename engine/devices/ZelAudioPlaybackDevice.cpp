// The generic playback device: streams, the mix path, run state and modes.
#include "ZelAudioPlaybackDevice.h"

#include <new>
#include <string.h>

#include "ZelAudioBackEnd.h"
#include "ZelListImpl.h"
#include "ZelLog.h"
#include "ZelStringOps.h"
#include "ZelVectorImpl.h"
#include "media/AudioEndpoint.h"

namespace {

// Element operations handed to the vector template below, so that copying, assigning and
// destroying a ZelAudioBufferStats goes through its own functions and not through a raw memory
// copy.
struct ZelAudioBufferStatsOps
{
    static constexpr bool kPlain = false;
    static ZelAudioBufferStats *CopyConstruct(ZelAudioBufferStats *d, const ZelAudioBufferStats *s)
    {
        return ZelAudioBufferStatsConstructCopy(d, s);
    }
    static ZelAudioBufferStats *Assign(ZelAudioBufferStats *d, const ZelAudioBufferStats *s)
    {
        return ZelAudioBufferStatsAssign(d, s);
    }
    static void Destruct(ZelAudioBufferStats *s) { ZelAudioBufferStatsDestruct(s); }
};

}  // namespace

// The list holds bare stream pointers: erasing a node leaves the stream itself alone. The device
// frees streams through its streams vector, so a stream has to leave this list before it is freed.
ZEL_LIST_DEFINE(ZelAudioPlaybackStreamPtr, ZelScalarOps<ZelAudioPlaybackStreamPtr>)
ZEL_VECTOR_DEFINE(ZelAudioBufferStats, ZelAudioBufferStatsOps)

static ZelInt32 s_category = -1;
// Selects the back end for every device at once: true for Core Audio, false for DirectSound.
// Construct, Start, Stop, SwitchVirtualDevice and GetMode branch on it, so it has to keep one
// value for as long as a device exists.
static ZelBool s_coreAudio = ZEL_FALSE;

#define DEVICE_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)
#define NAME(d) ZelStringCStr(&(d)->name)
#define ID(d) ZelStringCStr(&(d)->id)

// Gives the category to code outside this unit; -1 until ZelAudioPlaybackDeviceInitialize has
// registered it.
ZelInt32 ZelAudioPlaybackDeviceGetLogCategory_(void)
{
    return s_category;
}

// Construction ---------------------------------------------------------------------

ZelAudioPlaybackDevice *ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice *device, const char *name,
                                                        const char *id, const char *manufacturer,
                                                        void *callbackUserData, ZelBool isVirtual,
                                                        ZelAllocator *allocator)
{
    // The caller supplies raw memory; placement new begins the lifetime of the atomics and the
    // other members. Each way of giving the object up, the failure path below and Destruct,
    // therefore ends with the explicit destructor call.
    new (device) ZelAudioPlaybackDevice();
    device->callbackUserData = callbackUserData;
    device->allocator = allocator;
    device->started.store(0);
    device->backEnd = NULL;
    device->directSound = NULL;
    device->muted = 0;
    device->volume = 100;
    // Format until the first Start replaces it. It is nonzero throughout, so the divisions by
    // channels in GetSamples hold even before a Start, and the mixer below is built with it.
    device->sampleRate = 32000;
    device->bitsPerSample = 16;
    device->channels = 1;
    device->mixedDataCallback = NULL;
    // 0 is started, 1 is stopping, 2 is stopped. Start moves 2 to 0; Stop moves 0 to 1 and, when
    // the back end has ended, to 2.
    device->state = 2;
    // Zero marks that no request has come yet: the first GetSamples then opens the clock window
    // and measures nothing.
    device->lastRequestTime = 0;
    device->clockWindowStart = 0;
    device->samplesInWindow = 0;
    device->measuredClock.store(0);
    device->isVirtual = isVirtual ? 1 : 0;
    // Counts the mix buffers that exist, for the cleanup. It is declared ahead of the first goto
    // because C++ does not allow a jump past an initialised variable into its scope.
    ZelUint32 buffers = 0;
    if (ZelStringConstructCStr(&device->id, id, allocator) == NULL ||
        ZelStringConstructCStr(&device->physicalId, id, allocator) == NULL)
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct audio playback device %s (%s): ID construction failed.",
                   name, id);
        goto noIds;
    }
    if (ZelStringConstructCStr(&device->name, name, allocator) == NULL ||
        ZelStringConstructCStr(&device->physicalName, name, allocator) == NULL)
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Failed to construct audio playback device %s (%s): Name construction failed.", name, id);
        goto noNames;
    }
    if (ZelStringConstructCStr(&device->manufacturer, manufacturer, allocator) == NULL)
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Failed to construct audio playback device %s (%s): Manufacturer construction failed.", name, id);
        goto noManufacturer;
    }
    if (ZelMutexConstruct(&device->lock) == NULL)
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Failed to construct audio playback device %s (%s): Mutex construction failed.", name, id);
        goto noLock;
    }
    ZelVector_ZelVoidPtrConstructDefault(&device->streams, allocator);
    ZelList_ZelAudioPlaybackStreamPtrConstruct(&device->activeStreams, allocator);
    if (ZelAudioDtmfGeneratorConstruct(&device->dtmf, allocator) == NULL)
        goto noDtmf;
    // The back end is built after the strings, the lock, the lists and the tone generator, so it
    // is handed a device in which those are usable.
    if (!(s_coreAudio ? ZelAudioPlaybackDeviceCoreAudioConstruct(device)
                      : ZelAudioPlaybackDeviceDirectSoundConstruct(device)))
        goto noBackEnd;
    // The buffers are made once here, each large enough for the largest request that GetSamples
    // accepts, so the mix loop does not have to allocate them per request.
    for (; buffers < ZEL_AUDIO_PLAYBACK_DEVICE_MIX_BUFFERS; ++buffers)
    {
        device->mixBuffers[buffers] =
            (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES * sizeof(ZelInt16));
        if (device->mixBuffers[buffers] == NULL)
            goto noMixBuffers;
    }
    // The mixer is the last member made, so the cleanup below has no step for it. A member added
    // after it would need a label of its own that destructs the mixer first.
    if (ZelAudioMixerConstruct(&device->mixer, device->sampleRate, device->channels) == NULL)
        goto noMixBuffers;
    return device;

// The labels run in the reverse order of construction and fall through, so a failure enters at its
// own label and undoes what came before. If the fourth buffer cannot be allocated, buffers is 3
// and the loop frees the indices 2, 1 and 0.
noMixBuffers:
    while (buffers > 0)
        ZelAllocatorDeallocate(allocator, device->mixBuffers[--buffers],
                               ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES * sizeof(ZelInt16));
    // One back end was constructed, yet both destructors run, here and in Destruct. Each must
    // therefore cope with a device that it did not set up.
    ZelAudioPlaybackDeviceCoreAudioDestruct(device);
    ZelAudioPlaybackDeviceDirectSoundDestruct(device);
noBackEnd:
    ZelAudioDtmfGeneratorDestruct(&device->dtmf);
noDtmf:
    ZelList_ZelAudioPlaybackStreamPtrDestruct(&device->activeStreams);
    ZelVector_ZelVoidPtrDestruct(&device->streams);
    ZelMutexDestruct(&device->lock);
noLock:
    ZelStringDestruct(&device->manufacturer);
noManufacturer:
    ZelStringDestruct(&device->physicalName);
    ZelStringDestruct(&device->name);
noNames:
    ZelStringDestruct(&device->physicalId);
    ZelStringDestruct(&device->id);
noIds:
    device->~ZelAudioPlaybackDevice();
    return NULL;
}

void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice *device)
{
    // Stop comes first: it takes the device lock, walks the streams and stops the back end, so it
    // needs all the members that are torn down after it.
    ZelAudioPlaybackDeviceStop(device);
    ZelAudioDtmfGeneratorDestruct(&device->dtmf);
    ZelVector_ZelVoidPtrDestruct(&device->streams);
    ZelList_ZelAudioPlaybackStreamPtrDestruct(&device->activeStreams);
    ZelAudioPlaybackDeviceCoreAudioDestruct(device);
    ZelAudioPlaybackDeviceDirectSoundDestruct(device);
    ZelMutexDestruct(&device->lock);
    for (ZelUint32 i = 0; i < ZEL_AUDIO_PLAYBACK_DEVICE_MIX_BUFFERS; ++i)
        ZelAllocatorDeallocate(device->allocator, device->mixBuffers[i],
                               ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES * sizeof(ZelInt16));
    ZelAudioMixerDestruct(&device->mixer);
    ZelStringDestruct(&device->manufacturer);
    ZelStringDestruct(&device->physicalName);
    ZelStringDestruct(&device->name);
    ZelStringDestruct(&device->physicalId);
    ZelStringDestruct(&device->id);
    device->~ZelAudioPlaybackDevice();
}

// Two devices are equal when both id and name match; the physical id and name, which a virtual
// device can change, do not count.
ZelBool ZelAudioPlaybackDeviceEqual(ZelAudioPlaybackDevice *a, ZelAudioPlaybackDevice *b)
{
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

// Body of a getter that evaluates the expression under the device lock and keeps the result in a
// local, so that the lock is released before the return. For strings the lock covers fetching the
// pointer, not the caller's later use of it.
#define DEVICE_GET(type, expression)    \
    {                                   \
        ZelMutexLock(&device->lock);    \
        type value = (expression);      \
        ZelMutexUnlock(&device->lock);  \
        return value;                   \
    }

const char *ZelAudioPlaybackDeviceGetName(ZelAudioPlaybackDevice *device) DEVICE_GET(const char *, NAME(device))
const char *ZelAudioPlaybackDeviceGetPhysicalName(ZelAudioPlaybackDevice *device)
    DEVICE_GET(const char *, ZelStringCStr(&device->physicalName))
const char *ZelAudioPlaybackDeviceGetManufacturer(ZelAudioPlaybackDevice *device)
    DEVICE_GET(const char *, ZelStringCStr(&device->manufacturer))

const char *ZelAudioPlaybackDeviceGetId(ZelAudioPlaybackDevice *device)
{
    // Read without the lock, as the log macros do: id is set in Construct and not reassigned in
    // this unit, unlike physicalId, which SwitchVirtualDevice rewrites.
    return ID(device);
}

const char *ZelAudioPlaybackDeviceGetPhysicalId(ZelAudioPlaybackDevice *device)
    DEVICE_GET(const char *, ZelStringCStr(&device->physicalId))

ZelBool ZelAudioPlaybackDeviceIsVirtual(ZelAudioPlaybackDevice *device)
{
    return device->isVirtual != 0;
}

ZelBool ZelAudioPlaybackDeviceShowControlPanel(void)
{
    return media::audio::OpenSoundSettings();
}

// Streams ---------------------------------------------------------------------------

ZelAudioPlaybackStream *ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice *device, ZelUintPtr userValue)
{
    // The stream goes into the owning vector here. To be mixed it must also be on the active list,
    // which ActivateStream fills. The lock is held until the stream is listed or fully undone, so
    // other lock holders do not meet a half-made one.
    ZelMutexLock(&device->lock);
    ZelAudioPlaybackStream *stream =
        (ZelAudioPlaybackStream *)ZelAllocatorAllocate(device->allocator, sizeof(ZelAudioPlaybackStream));
    if (stream != NULL &&
        ZelAudioPlaybackStreamConstruct(stream, userValue, device, device->allocator) == NULL)
    {
        ZelAllocatorDeallocate(device->allocator, stream, sizeof(ZelAudioPlaybackStream));
        stream = NULL;
    }
    void *element = stream;
    // A stream that cannot be listed would have no owner, so it is destroyed at once and the
    // caller gets null.
    if (stream != NULL && !ZelVector_ZelVoidPtrPushBack(&device->streams, &element))
    {
        ZelAudioPlaybackStreamDestruct(stream);
        ZelAllocatorDeallocate(device->allocator, stream, sizeof(ZelAudioPlaybackStream));
        stream = NULL;
    }
    ZelMutexUnlock(&device->lock);
    return stream;
}

// Takes the stream off the active list; the device lock is held.
static void ZelAudioPlaybackDeviceDeactivate_(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream)
{
    for (ZelListNode_ZelAudioPlaybackStreamPtr *node = ZelList_ZelAudioPlaybackStreamPtrBegin(&device->activeStreams);
         node != ZelList_ZelAudioPlaybackStreamPtrEnd(&device->activeStreams);
         node = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(node))
        if (node->value == stream)
        {
            // Erasing invalidates the node that the loop would step from, so the search ends here.
            // ActivateStream admits a stream once at a time, so there is no second entry to look
            // for.
            ZelList_ZelAudioPlaybackStreamPtrErase(&device->activeStreams, node);
            break;
        }
    // The flag is cleared together with the list entry; if it stayed set, ActivateStream would
    // take the stream for listed and not add it again.
    ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_FALSE);
}

// Frees the stream but leaves the containers alone: the caller holds the device lock, has taken
// the stream off the active list and drops its pointer from the streams vector.
static void ZelAudioPlaybackDeviceFreeStream_(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream)
{
    ZelAudioPlaybackStreamDestruct(stream);
    ZelAllocatorDeallocate(device->allocator, stream, sizeof(ZelAudioPlaybackStream));
}

// Works in two passes. The first finds out whether the pointer belongs to this device, comparing
// it without reading through it, so an unknown pointer just gives false. The lock is then released
// because stopping takes the stream's lock, which comes before the device's. The second pass
// searches again, since positions may have shifted in the meantime.
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream)
{
    ZelMutexLock(&device->lock);
    ZelBool known = ZEL_FALSE;
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&device->streams) && !known; ++i)
        known = *ZelVector_ZelVoidPtrAt(&device->streams, i) == stream;
    ZelMutexUnlock(&device->lock);
    if (!known)
        return ZEL_FALSE;
    ZelAudioPlaybackStreamStop(stream);
    ZelMutexLock(&device->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&device->streams); ++i)
        if (*ZelVector_ZelVoidPtrAt(&device->streams, i) == stream)
        {
            // The mix loop drops a stream that yields nothing, so the stream may have left the
            // active list already. If it is still there it must go before the memory is freed, or
            // GetSamples would follow a dangling pointer.
            if (stream->active.load())
                ZelAudioPlaybackDeviceDeactivate_(device, stream);
            ZelVector_ZelVoidPtrErase(&device->streams, ZelVector_ZelVoidPtrAt(&device->streams, i));
            ZelAudioPlaybackDeviceFreeStream_(device, stream);
            ZelMutexUnlock(&device->lock);
            return ZEL_TRUE;
        }
    ZelMutexUnlock(&device->lock);
    return ZEL_FALSE;
}

void ZelAudioPlaybackDeviceRemoveAllStreams(ZelAudioPlaybackDevice *device)
{
    // One hold of the lock covers everything, and the active list is emptied before the streams
    // are freed, so the mix loop, which runs under the same lock, cannot reach a freed stream.
    ZelMutexLock(&device->lock);
    ZelList_ZelAudioPlaybackStreamPtrClear(&device->activeStreams);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&device->streams); ++i)
        ZelAudioPlaybackDeviceFreeStream_(device, (ZelAudioPlaybackStream *)*ZelVector_ZelVoidPtrAt(&device->streams, i));
    ZelVector_ZelVoidPtrClear(&device->streams);
    ZelMutexUnlock(&device->lock);
}

ZelUint32 ZelAudioPlaybackDeviceGetNumStreams(ZelAudioPlaybackDevice *device)
    DEVICE_GET(ZelUint32, ZelVector_ZelVoidPtrSize(&device->streams))

ZelAudioPlaybackStream *ZelAudioPlaybackDeviceGetStreamAt(ZelAudioPlaybackDevice *device, ZelUint32 position)
{
    ZelMutexLock(&device->lock);
    void **element = ZelVector_ZelVoidPtrAtChecked(&device->streams, position);
    ZelMutexUnlock(&device->lock);
    if (element == NULL)
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR, "Position %u exceeds the number of present audio playback devices", position);
        return NULL;
    }
    return (ZelAudioPlaybackStream *)*element;
}

void ZelAudioPlaybackDeviceActivateStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream)
{
    ZelMutexLock(&device->lock);
    // The flag keeps a stream from being listed twice, which would mix its audio twice. It is set
    // after the insertion has succeeded, so a stream that could not be inserted stays inactive and
    // a later call tries again.
    if (!stream->active.load())
    {
        ZelAudioPlaybackStreamPtr element = stream;
        // Insertion at the end keeps the list in order of activation. With more active streams
        // than one request can read, those activated earlier are read first.
        if (ZelList_ZelAudioPlaybackStreamPtrInsert(&device->activeStreams,
                                                    ZelList_ZelAudioPlaybackStreamPtrEnd(&device->activeStreams),
                                                    &element) != NULL)
            ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_TRUE);
    }
    ZelMutexUnlock(&device->lock);
}

// Appends the statistics of the active streams to what the vector already holds; inactive streams
// are left out. The first failed append ends the walk with false, and the entries added before it
// stay.
ZelBool ZelAudioPlaybackDeviceGetStreamStats(ZelAudioPlaybackDevice *device, ZelVector_ZelAudioBufferStats *stats)
{
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&device->lock);
    for (ZelListNode_ZelAudioPlaybackStreamPtr *node = ZelList_ZelAudioPlaybackStreamPtrBegin(&device->activeStreams);
         ok && node != ZelList_ZelAudioPlaybackStreamPtrEnd(&device->activeStreams);
         node = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(node))
        ok = ZelVector_ZelAudioBufferStatsPushBack(stats, ZelAudioPlaybackStreamGetStats(node->value));
    ZelMutexUnlock(&device->lock);
    return ok;
}

// Running ---------------------------------------------------------------------------

ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice *device, ZelUint32 sampleRate, ZelUint32 channels,
                                    ZelUint32 bitsPerSample, void *callbackUserData)
{
    static const char *const kParameters[] = {"sampling rate", "number of channels", "bits per sample"};
    const ZelUint32 values[] = {sampleRate, channels, bitsPerSample};
    ZelBool invalid = ZEL_FALSE;
    // All three values are checked before the return, so each zero gets its own log line. Zero is
    // the one value refused here; whether the format is usable is left to the back end.
    for (ZelUint32 i = 0; i < 3; ++i)
        if (values[i] == 0)
        {
            DEVICE_LOG(ZEL_LOG_LEVEL_ERROR,
                       "Failed to start audio playback device %s (%s): Input parameter for \"%s\" has invalid value %u.",
                       NAME(device), ID(device), kParameters[i], 0u);
            invalid = ZEL_TRUE;
        }
    if (invalid)
        return ZEL_FALSE;
    // Waits out a Stop that is still under way, looking again every 500 ms and sleeping without
    // the lock so that Stop can finish. The break leaves with the lock held, and the code below
    // relies on that.
    for (;;)
    {
        ZelMutexLock(&device->lock);
        if (device->state != 1)
            break;
        ZelMutexUnlock(&device->lock);
        ZelThreadSleep(500 * ZEL_TIME_NS_PER_MS);
    }
    // A running device counts as success and keeps its format. Start with 16000 Hz on a device
    // running at 48000 Hz returns true and changes nothing, the callback user data included.
    if (device->state == 0)
    {
        ZelMutexUnlock(&device->lock);
        return ZEL_TRUE;
    }
    device->sampleRate = sampleRate;
    device->channels = channels;
    device->bitsPerSample = bitsPerSample;
    device->callbackUserData = callbackUserData;
    // Set before the back end starts and put back if it fails. The lock is held across the whole
    // attempt, so a locked getter in another thread sees either the stopped or the started device,
    // not the attempt.
    device->state = 0;
    device->started.store(1);
    if (!(s_coreAudio ? ZelAudioPlaybackDeviceCoreAudioStart(device) : ZelAudioPlaybackDeviceDirectSoundStart(device)))
    {
        DEVICE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start audio playback device %s (%s): OS specific failure.",
                   NAME(device), ID(device));
        device->started.store(0);
        device->state = 2;
        ZelMutexUnlock(&device->lock);
        return ZEL_FALSE;
    }
    // Copied after the back end has started and while the lock is held, so the log line shows the
    // format the device holds now, even if the back end adjusted it.
    const ZelUint32 rate = device->sampleRate, inUse = device->channels;
    ZelVector_ZelVoidPtr streams;
    ZelVector_ZelVoidPtrConstructCopy(&streams, &device->streams);
    ZelMutexUnlock(&device->lock);
    // A stream's lock comes before the device's: the streams are started
    // after the device lock is released.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&streams); ++i)
        ZelAudioPlaybackStreamStart((ZelAudioPlaybackStream *)*ZelVector_ZelVoidPtrAt(&streams, i));
    ZelVector_ZelVoidPtrDestruct(&streams);
    DEVICE_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.",
               NAME(device), ID(device), rate, inUse);
    return ZEL_TRUE;
}

// Leaving state 0 under the lock lets one caller do the work. A second caller returns at once and
// does not wait for the first one to finish.
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice *device)
{
    ZelMutexLock(&device->lock);
    if (device->state != 0)
    {
        ZelMutexUnlock(&device->lock);
        return;
    }
    // Remembered before the flag is cleared, because it decides below whether the back end has to
    // be stopped.
    ZelBool wasStarted = device->started.load() != 0;
    device->state = 1;
    device->started.store(0);
    // The streams are stopped without the device lock: a stream's lock comes
    // before the device's.
    ZelVector_ZelVoidPtr streams;
    ZelVector_ZelVoidPtrConstructCopy(&streams, &device->streams);
    ZelMutexUnlock(&device->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&streams); ++i)
        ZelAudioPlaybackStreamStop((ZelAudioPlaybackStream *)*ZelVector_ZelVoidPtrAt(&streams, i));
    ZelVector_ZelVoidPtrDestruct(&streams);
    if (wasStarted && s_coreAudio)
        ZelAudioPlaybackDeviceCoreAudioStop(device);
    else if (wasStarted)
        ZelAudioPlaybackDeviceDirectSoundStop(device);
    DEVICE_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device %s (%s) stopped.", NAME(device), ID(device));
    // State 2 comes last because a waiting Start goes on as soon as the state is no longer 1. Set
    // earlier, it would let the back end be started while it is still being stopped.
    ZelAudioPlaybackDeviceSetState(device, 2);
}

ZelBool ZelAudioPlaybackDeviceIsStarted(ZelAudioPlaybackDevice *device)
    DEVICE_GET(ZelBool, device->started.load() != 0)
ZelInt32 ZelAudioPlaybackDeviceGetState(ZelAudioPlaybackDevice *device) DEVICE_GET(ZelInt32, device->state)

void ZelAudioPlaybackDeviceSetState(ZelAudioPlaybackDevice *device, ZelInt32 state)
{
    // The state is stored without checking the transition, and a Start waiting for state 1 to end
    // acts on whatever is written: 2 lets it start the device, 0 makes it return true at once.
    ZelMutexLock(&device->lock);
    device->state = state;
    ZelMutexUnlock(&device->lock);
}

// Fills output with count samples, all channels counted. It first measures the request timing,
// then reads each active stream into its own mix buffer, adds a tone, mixes, and lets the callback
// change the result.
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice *device, ZelInt16 *output, ZelUint32 count)
{
    const ZelInt64 now = ZelTimeGetCurrentMonotonicTime();
    if (device->lastRequestTime != 0)
    {
        const ZelUint32 perSecond = device->sampleRate * device->channels;
        // The playing time of this request in whole milliseconds. With 48000 Hz stereo, 960
        // samples give 960 * 1000 / 96000 = 10 ms. The product is taken in 64 bits because in 32
        // it would wrap from 4294968 samples on.
        const ZelInt64 expected =
            (ZelInt64)(perSecond != 0 ? (ZelUint32)((ZelUint64)count * 1000u / perSecond) : 0) * ZEL_TIME_NS_PER_MS;
        ZelInt64 elapsed = now - device->lastRequestTime;
        if (elapsed < 0)
            elapsed = 0;
        // Up to three times the expected gap counts as normal jitter. For 10 ms requests a gap of
        // 45 ms is logged as a delay of 35 ms, while one of 30 ms is not logged.
        if (elapsed > 3 * expected)
            DEVICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Audio playback device %s (%s) delayed for %lld ms.", NAME(device),
                       ID(device), (long long)((elapsed - expected) / ZEL_TIME_NS_PER_MS));
        const ZelInt64 window = now - device->clockWindowStart;
        if (window > 10 * ZEL_TIME_NS_PER_SEC)
        {
            // Samples per second and channel as really requested. At 48000 Hz stereo with 960
            // samples every 10 ms, the window closes after 10.01 s with 960960 samples: 960960 *
            // 1000000000 / (10010000000 * 2) = 48000.
            ZelUint32 measured =
                (ZelUint32)((ZelInt64)device->samplesInWindow * 1000000000 / (window * (ZelInt64)device->channels));
            device->measuredClock.store(measured);
            DEVICE_LOG(ZEL_LOG_LEVEL_INFO, "Audio playback device %s (%s) clock skew %u samples/sec", NAME(device),
                       ID(device), measured);
            device->samplesInWindow = 0;
            device->clockWindowStart = now;
        }
    }
    else
    {
        device->clockWindowStart = now;
    }
    // Added after the measurement: the samples of this request cover the time that follows now, so
    // they belong to the window that is open from here on. Adding them earlier would make the
    // measured rate too high.
    device->samplesInWindow += count;
    device->lastRequestTime = now;
    // The mix buffers hold no more than this. A larger request fails with output untouched, though
    // it has already counted for the clock.
    if (count > ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES)
        return ZEL_FALSE;

    // One buffer stays for the tones: at most 49 streams are read per
    // request; the others keep their audio for a later one.
    ZelUint32 k = 0;
    ZelMutexLock(&device->lock);
    ZelListNode_ZelAudioPlaybackStreamPtr *node = ZelList_ZelAudioPlaybackStreamPtrBegin(&device->activeStreams);
    while (node != ZelList_ZelAudioPlaybackStreamPtrEnd(&device->activeStreams) &&
           k < ZEL_AUDIO_PLAYBACK_DEVICE_MIX_BUFFERS - 1)
    {
        ZelAudioPlaybackStream *stream = node->value;
        // Taken before the stream is read, because a stream that yields nothing has its node
        // erased below.
        ZelListNode_ZelAudioPlaybackStreamPtr *next = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(node);
        if (ZelAudioPlaybackStreamGetSamples(stream, device->mixBuffers[k], count))
        {
            // k advances for streams that delivered, so the filled buffers lie side by side from
            // index 0. If the second of three streams yields nothing, the third reuses buffer 1
            // and k ends at 2.
            k++;
        }
        else
        {
            // A stream without audio leaves the list and costs nothing in later requests;
            // ActivateStream brings it back.
            ZelAudioPlaybackStreamSetActiveStatus(stream, ZEL_FALSE);
            ZelList_ZelAudioPlaybackStreamPtrErase(&device->activeStreams, node);
        }
        node = next;
    }
    // Copied while the lock is held, so that tones, mixing and the callback block below use the
    // same format even if the device's fields change meanwhile.
    const ZelUint32 rate = device->sampleRate;
    const ZelUint32 channels = device->channels;
    ZelMutexUnlock(&device->lock);
    // The tone goes into the first unused buffer; as the loop stops one short of the last, index k
    // exists even when it is full. The generator takes its length per channel: 960 stereo samples
    // are 480.
    if (ZelAudioDtmfGeneratorIsActive(&device->dtmf) &&
        ZelAudioDtmfGeneratorGenerate(&device->dtmf, device->mixBuffers[k], count / channels, rate, channels))
        k++;
    ZelAudioMixerMix(&device->mixer, device->mixBuffers, output, count, k, rate, channels);
    // With neither a stream nor a tone the output is silence. At 16 bits, 960 samples clear 1920
    // bytes.
    if (k == 0)
        memset(output, 0, (size_t)count * device->bitsPerSample / 8u);
    ZelMutexLock(&device->lock);
    // The callback runs with the device lock held, so other threads that need the lock wait until
    // it returns. What it leaves in the block is copied back and becomes the output. If the block
    // cannot be made or filled, the plain mix is played.
    if (device->mixedDataCallback != NULL)
    {
        ZelAudioSamples block;
        if (ZelAudioSamplesConstruct(&block, 16, rate, channels, device->allocator) != NULL)
        {
            if (ZelAudioSamplesSetData(&block, count, output))
            {
                device->mixedDataCallback(device, &block, device->callbackUserData);
                const ZelInt16 *mixed = ZelAudioSamplesGetData(&block);
                if (mixed != NULL)
                    memcpy(output, mixed, (size_t)device->bitsPerSample * count / 8u);
            }
            ZelAudioSamplesDestruct(&block);
        }
    }
    ZelMutexUnlock(&device->lock);
    return ZEL_TRUE;
}

ZelUint32 ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice *device) DEVICE_GET(ZelUint32, device->sampleRate)
ZelUint32 ZelAudioPlaybackDeviceGetNumChannels(ZelAudioPlaybackDevice *device) DEVICE_GET(ZelUint32, device->channels)
ZelUint32 ZelAudioPlaybackDeviceGetBitsPerSample(ZelAudioPlaybackDevice *device)
    DEVICE_GET(ZelUint32, device->bitsPerSample)

void ZelAudioPlaybackDeviceSetMixedDataCallback(ZelAudioPlaybackDevice *device,
                                                ZelAudioPlaybackDeviceMixedDataCallback callback)
{
    // GetSamples reads and calls the callback under this lock, so when another thread sets null
    // here, a call in progress has ended by the time this returns and no new one follows.
    ZelMutexLock(&device->lock);
    device->mixedDataCallback = callback;
    ZelMutexUnlock(&device->lock);
}

ZelUint32 ZelAudioPlaybackDeviceGetMeasuredSampleRate(ZelAudioPlaybackDevice *device)
{
    // Zero until the first window of more than ten seconds has closed, then the result of the
    // latest one. The atomic makes the device lock unnecessary.
    return device->measuredClock.load();
}

ZelBool ZelAudioPlaybackDeviceSwitchVirtualDevice(ZelAudioPlaybackDevice *virtualDevice,
                                                  ZelAudioPlaybackDevice *physical)
{
    // Fetched under the physical device's own lock, which is released before the virtual device's
    // is taken. The getters used below take the physical lock again, inside the virtual one.
    ZelMutexLock(&physical->lock);
    void *userData = physical->callbackUserData;
    ZelMutexUnlock(&physical->lock);
    ZelMutexLock(&virtualDevice->lock);
    // On a stopped device a switch just records the new target; no back end is involved. If the
    // second assignment fails the result is false, but the physical id has already been replaced.
    if (!virtualDevice->started.load())
    {
        virtualDevice->callbackUserData = userData;
        ZelBool ok = ZelStringAssignCStr(&virtualDevice->physicalId, ZelAudioPlaybackDeviceGetPhysicalId(physical)) &&
                     ZelStringAssignCStr(&virtualDevice->physicalName, ZelAudioPlaybackDeviceGetPhysicalName(physical));
        ZelMutexUnlock(&virtualDevice->lock);
        return ok;
    }
    ZelMutexUnlock(&virtualDevice->lock);
    // A running device can be switched by Core Audio alone, and its function is called without
    // either lock held here. With DirectSound, a switch while running ends in the warning and
    // false.
    if (s_coreAudio && ZelAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(virtualDevice, physical))
        return ZEL_TRUE;
    DEVICE_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to switch audio playback device from %s (%s) to %s (%s)",
               NAME(virtualDevice), ZelAudioPlaybackDeviceGetPhysicalId(virtualDevice),
               ZelAudioPlaybackDeviceGetPhysicalName(physical), ZelAudioPlaybackDeviceGetPhysicalId(physical));
    return ZEL_FALSE;
}

// Gives each stream a fresh buffer in the device's present format. The walk uses a copy of the
// vector, since the stream's lock has to be taken before the device's. It stops at the first
// failure, and the streams after that one keep their old buffers.
ZelBool ZelAudioPlaybackDeviceRebuildStreams_(ZelAudioPlaybackDevice *device)
{
    ZelMutexLock(&device->lock);
    ZelVector_ZelVoidPtr streams;
    ZelVector_ZelVoidPtrConstructCopy(&streams, &device->streams);
    ZelMutexUnlock(&device->lock);
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&streams) && ok; ++i)
    {
        ZelAudioPlaybackStream *stream = (ZelAudioPlaybackStream *)*ZelVector_ZelVoidPtrAt(&streams, i);
        // The stream's lock keeps frames out, the device's the render thread.
        ZelMutexLock(&stream->lock);
        ZelMutexLock(&device->lock);
        // The new buffer starts without the old audio, so the stream leaves the active list and
        // returns through ActivateStream.
        if (stream->active.load())
            ZelAudioPlaybackDeviceDeactivate_(device, stream);
        // Saved before the buffer is destructed, because the fallback below needs the old format.
        const ZelUint32 oldRate = stream->buffer.sampleRate, oldBits = stream->buffer.bitsPerSample,
                        oldChannels = stream->buffer.channels;
        ZelAudioBufferDestruct(&stream->buffer);
        ok = ZelAudioBufferConstruct(&stream->buffer, device->sampleRate, device->bitsPerSample, device->channels,
                                     stream->allocator) != NULL;
        if (ok)
        {
            // The name belonged to the old buffer and has to be set again. The stream is marked
            // started whatever it was before, so a stopped one is started by the rebuild too.
            ZelAudioBufferSetName(&stream->buffer, ZelStringCStr(&stream->name));
            stream->started = 1;
        }
        else
        {
            // The stream keeps a buffer of its old format, stopped, so that
            // its owner can still remove it.
            DEVICE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to reconstruct playback stream for virtual device (name: %s, id: %s)",
                       ZelStringCStr(&device->physicalName), ZelStringCStr(&device->physicalId));
            ZelAudioBufferConstruct(&stream->buffer, oldRate, oldBits, oldChannels, stream->allocator);
            stream->started = 0;
        }
        ZelMutexUnlock(&device->lock);
        ZelMutexUnlock(&stream->lock);
    }
    ZelVector_ZelVoidPtrDestruct(&streams);
    return ok;
}

// Volume, mute, tones and modes --------------------------------------------------------

ZelUint32 ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice *device) DEVICE_GET(ZelUint32, device->volume)

void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice *device, ZelUint32 percent)
{
    ZelMutexLock(&device->lock);
    // Capped at five times the normal level: 700 is stored as 500, and 0 is accepted.
    device->volume = percent > 500 ? 500 : percent;
    ZelMutexUnlock(&device->lock);
}

void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice *device)
{
    ZelMutexLock(&device->lock);
    device->muted = 1;
    // Resetting the buffers of the active streams keeps audio queued before the mute from being
    // played late, after Unmute. Unmute itself just clears the flag.
    for (ZelListNode_ZelAudioPlaybackStreamPtr *node = ZelList_ZelAudioPlaybackStreamPtrBegin(&device->activeStreams);
         node != ZelList_ZelAudioPlaybackStreamPtrEnd(&device->activeStreams);
         node = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(node))
        ZelAudioBufferReset(&node->value->buffer);
    ZelMutexUnlock(&device->lock);
}

void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice *device)
{
    ZelMutexLock(&device->lock);
    device->muted = 0;
    ZelMutexUnlock(&device->lock);
}

ZelBool ZelAudioPlaybackDeviceIsMuted(ZelAudioPlaybackDevice *device) DEVICE_GET(ZelBool, device->muted != 0)

ZelBool ZelAudioPlaybackDevicePlayDtmfTone(ZelAudioPlaybackDevice *device, char digit, ZelUint32 durationMs)
{
    // The device lock is taken just to fetch the sample rate. The tone calls here and in
    // GetSamples run without it, so any locking between the caller and the render thread is up to
    // the generator.
    return ZelAudioDtmfGeneratorPlayTone(&device->dtmf, digit, durationMs, ZelAudioPlaybackDeviceGetSampleRate(device));
}

ZelBool ZelAudioPlaybackDeviceStartDtmfTone(ZelAudioPlaybackDevice *device, char digit)
{
    return ZelAudioDtmfGeneratorStartTone(&device->dtmf, digit);
}

void ZelAudioPlaybackDeviceStopDtmfTones(ZelAudioPlaybackDevice *device)
{
    ZelAudioDtmfGeneratorClear(&device->dtmf);
}

ZelBool ZelAudioPlaybackDeviceSetMode(ZelAudioPlaybackDevice *device, ZelAudioPlaybackMode mode)
{
    static const char *const kModes[] = {"exclusive", "mixed", "ducked"};
    // The cast turns a negative mode into a large number, so one comparison refuses both ends: -1
    // becomes 4294967295. It also keeps the index into kModes within its three names.
    if ((ZelUint32)mode > 2)
        return ZEL_FALSE;
    // Neither back end lets the mode be chosen.
    DEVICE_LOG(ZEL_LOG_LEVEL_ERROR, "Audio playback device %s (%s) failed to set audio playback mode to %s",
               NAME(device), ID(device), kModes[mode]);
    return ZEL_FALSE;
}

ZelBool ZelAudioPlaybackDeviceGetMode(ZelAudioPlaybackDevice *device, ZelAudioPlaybackMode *mode)
{
    (void)device;
    // DirectSound is asked for its mode; with Core Audio the answer is fixed to mixed.
    if (!s_coreAudio)
        return ZelAudioPlaybackDeviceDirectSoundGetMode(mode);
    *mode = ZEL_AUDIO_PLAYBACK_MODE_MIXED;
    return ZEL_TRUE;
}

// Module ---------------------------------------------------------------------------------

ZelBool ZelAudioPlaybackDeviceInitialize(void)
{
    // The category is registered before the back end is initialised, so messages logged from then
    // on carry it.
    s_category = ZelLogRegisterCategory("ZelAudioPlaybackDevice", "Audio Playback Device logging");
    // Decided here once, before any device is constructed. Deciding again with devices alive could
    // start or stop one through a back end it was not built with.
    s_coreAudio = ZelCoreAudioIsSupported();
    if (s_coreAudio)
        return ZelAudioPlaybackDeviceCoreAudioInitialize();
    return ZelAudioCommonDirectSoundInitialize();
}

void ZelAudioPlaybackDeviceUninitialize(void)
{
    // Uses the choice made by Initialize, so the back end that was initialised is the one shut
    // down, even if that initialisation reported failure.
    if (s_coreAudio)
        ZelAudioPlaybackDeviceCoreAudioUninitialize();
    else
        ZelAudioCommonDirectSoundUninitialize();
}

#undef NAME
#undef ID
