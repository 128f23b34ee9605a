// The generic audio capturer: identity, run state and the capture chain.
#include "ZelAudioCapturer.h"

#include <new>
#include <string.h>

#include "ZelAudioBackEnd.h"
#include "ZelAudioCapturerPlatform.h"
#include "ZelAudioLevel.h"
#include "ZelAudioMixer.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

// Runs an audio capturer: it holds the device's identity, hands device work to one of two back
// ends, and turns delivered samples into frames of a fixed length for the callbacks. The module
// must be initialized first, since that picks the back end for every capturer. Start builds the
// frame ring and the audio buffer before it starts the back end, and Stop releases them after the
// back end has stopped. In between, the back end feeds AddSamples, which cuts packets, applies
// mute, volume and tones, and calls out. The capturer's lock guards the run state and callbacks,
// while the sample path itself runs outside it.
static ZelInt32 s_category = -1;
// Chosen in Initialize and read by each dispatch function. It has to stay the same while capturers
// exist, because a capturer built by one back end would otherwise be stopped or destroyed by the
// other.
static ZelBool s_coreAudio = ZEL_FALSE;

#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)
// Reads the string directly, without the lock, so that code already holding the lock can log with
// it; the public getters take the lock themselves.
#define NAME(c) ZelStringCStr(&(c)->name)
#define ID(c) ZelStringCStr(&(c)->id)

ZelInt32 ZelAudioCapturerGetLogCategory_(void)
{
    return s_category;
}

// Back-end dispatch -------------------------------------------------------------

static ZelBool ZelAudioCapturerConstruct_(ZelAudioCapturer *capturer)
{
    return s_coreAudio ? ZelAudioCapturerCoreAudioConstruct(capturer) : ZelAudioCapturerDirectSoundConstruct(capturer);
}

static void ZelAudioCapturerDestruct_(ZelAudioCapturer *capturer)
{
    if (s_coreAudio)
        ZelAudioCapturerCoreAudioDestruct(capturer);
    else
        ZelAudioCapturerDirectSoundDestruct(capturer);
}

static ZelBool ZelAudioCapturerStart_(ZelAudioCapturer *capturer)
{
    return s_coreAudio ? ZelAudioCapturerCoreAudioStart(capturer) : ZelAudioCapturerDirectSoundStart(capturer);
}

static ZelBool ZelAudioCapturerStop_(ZelAudioCapturer *capturer)
{
    return s_coreAudio ? ZelAudioCapturerCoreAudioStop(capturer) : ZelAudioCapturerDirectSoundStop(capturer);
}

// OS features: the endpoint service's voice processing of the device; the
// legacy back end offers none.
static ZelBool ZelAudioCapturerSetOsFeature_(ZelAudioCapturer *capturer, ZelUint32 which, ZelBool on)
{
    // The legacy branch reports failure rather than ignoring the request, so a setter on a running
    // capturer logs a warning there.
    return s_coreAudio ? ZelAudioCapturerCoreAudioSetVoiceStage(capturer, which, on) : ZEL_FALSE;
}

static ZelBool ZelAudioCapturerQueryOsFeature_(ZelAudioCapturer *capturer, ZelUint32 which, ZelBool *supported,
                                               ZelBool *changeable, ZelBool *on)
{
    *supported = *changeable = *on = ZEL_FALSE;
    // The three answers were cleared first, so the legacy path returns a defined "no" for each of
    // them.
    if (s_coreAudio)
        return ZelAudioCapturerCoreAudioGetVoiceStage(capturer, which, supported, changeable, on);
    // The legacy back end: voice processing reads as off, gain control not at all.
    return which == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Construction --------------------------------------------------------------------

static void ZelAudioCapturerInitFeatures_(ZelAudioCapturer *capturer)
{
    // The index into this table is the feature number used throughout: 0 is voice processing and 1
    // is automatic gain. Start walks the table and calls each setter with its wanted value.
    capturer->osFeatures[0].id = ZEL_AUDIO_CAPTURER_OS_FEATURE_VOICE_PROCESSING;
    capturer->osFeatures[0].wanted = 0;
    capturer->osFeatures[0].set = ZelAudioCapturerSetVoiceProcessing;
    capturer->osFeatures[0].get = ZelAudioCapturerGetVoiceProcessing;
    capturer->osFeatures[1].id = ZEL_AUDIO_CAPTURER_OS_FEATURE_AUTO_GAIN;
    capturer->osFeatures[1].wanted = 0;
    capturer->osFeatures[1].set = ZelAudioCapturerSetAutoGain;
    capturer->osFeatures[1].get = ZelAudioCapturerGetAutoGain;
}

// Gives every plain field a value before anything that can fail runs, with no ring, scratch or
// back end yet. The format defaults describe 32 kHz mono at 16 bits in packets of 40 ms; Start
// replaces them with the caller's values. The lock and strings are not touched here, so the
// callers construct those separately.
static void ZelAudioCapturerSetDefaults_(ZelAudioCapturer *capturer)
{
    capturer->started.store(0);
    capturer->rawFrameCallback = NULL;
    capturer->frameCallback = NULL;
    capturer->packetInterval = 40;
    capturer->backEnd = NULL;
    capturer->directSound = NULL;
    capturer->volume.store(100);
    capturer->muted.store(0);
    capturer->actualSampleRate = 32000;
    capturer->actualChannels = 1;
    capturer->sampleRate = 32000;
    capturer->bitsPerSample = 16;
    capturer->channels = 1;
    // Four blocks let a consumer keep a frame for a while: at 40 ms per packet, a block comes
    // round again after 160 ms.
    capturer->ringSize = 4;
    capturer->ringIndex = 0;
    capturer->ring = NULL;
    // Both frame sizes stay 0 until Start derives them from the requested format.
    capturer->bytesPerFrame = 0;
    capturer->samplesPerFrame = 0;
    capturer->state = ZEL_AUDIO_CAPTURER_STATE_STOPPED;
    capturer->frameClock = 0;
    capturer->toneScratch = NULL;
    capturer->lastDelivery = 0;
    capturer->skewWindowStart = 0;
    capturer->skewWindowSamples = 0;
    // Stays 0 until AddSamples has closed its first measuring window.
    capturer->measuredSampleRate.store(0);
    ZelAudioCapturerInitFeatures_(capturer);
}

ZelAudioCapturer *ZelAudioCapturerConstruct(ZelAudioCapturer *capturer, const char *name, const char *id,
                                            const char *manufacturer, void *userData, ZelBool isVirtual,
                                            ZelBool osFeaturesSupported, ZelAllocator *allocator)
{
    // The caller supplies raw memory, so the object's C++ members are brought to life here before
    // any field is set. Each failure path below ends with the matching explicit destructor call.
    new (capturer) ZelAudioCapturer();
    capturer->allocator = allocator;
    capturer->userData = userData;
    capturer->isVirtual = isVirtual ? 1 : 0;
    capturer->osFeaturesSupported = osFeaturesSupported ? 1 : 0;
    ZelAudioCapturerSetDefaults_(capturer);
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        goto noLock;
    if (ZelStringConstructCStr(&capturer->physicalName, name, allocator) == NULL)
        goto noPhysicalName;
    // A virtual capturer shows a fixed name, id and manufacturer, while physicalName and
    // physicalId keep those of the real device behind it.
    if (ZelStringConstructCStr(&capturer->name, isVirtual ? "Same as system" : name, allocator) == NULL)
        goto noName;
    if (ZelStringConstructCStr(&capturer->id, isVirtual ? "0" : id, allocator) == NULL)
        goto noId;
    if (ZelStringConstructCStr(&capturer->physicalId, id, allocator) == NULL)
        goto noPhysicalId;
    if (ZelStringConstructCStr(&capturer->manufacturer, isVirtual ? "Default OS device" : manufacturer, allocator) ==
        NULL)
        goto noManufacturer;
    if (ZelAudioDtmfGeneratorConstruct(&capturer->toneGenerator, allocator) == NULL)
        goto noTones;
    // The back end comes last, so it sees a capturer whose lock, strings and tone generator are
    // complete.
    if (!ZelAudioCapturerConstruct_(capturer))
        goto noBackEnd;
    return capturer;

// Each label undoes the step that succeeded just before the failing one and falls through to the
// rest, so cleanup runs in reverse order of construction. A new step needs its own label in the
// matching place.
noBackEnd:
    ZelAudioDtmfGeneratorDestruct(&capturer->toneGenerator);
noTones:
    ZelStringDestruct(&capturer->manufacturer);
noManufacturer:
    ZelStringDestruct(&capturer->physicalId);
noPhysicalId:
    ZelStringDestruct(&capturer->id);
noId:
    ZelStringDestruct(&capturer->name);
noName:
    ZelStringDestruct(&capturer->physicalName);
noPhysicalName:
    ZelMutexDestruct(&capturer->lock);
noLock:
    capturer->~ZelAudioCapturer();
    return NULL;
}

void ZelAudioCapturerDestruct(ZelAudioCapturer *capturer)
{
    // Stopping comes first because the ring, tone scratch and audio buffer exist only while the
    // capturer runs, and Stop is what releases them. It does nothing further on a capturer that is
    // already stopped.
    ZelAudioCapturerStop(capturer);
    // The back end goes before the strings and the lock, so that they still exist while it shuts
    // down.
    ZelAudioCapturerDestruct_(capturer);
    ZelAudioDtmfGeneratorDestruct(&capturer->toneGenerator);
    ZelStringDestruct(&capturer->manufacturer);
    ZelStringDestruct(&capturer->physicalId);
    ZelStringDestruct(&capturer->id);
    ZelStringDestruct(&capturer->name);
    ZelStringDestruct(&capturer->physicalName);
    ZelMutexDestruct(&capturer->lock);
    capturer->~ZelAudioCapturer();
}

// Copies what a copy keeps; the destination's strings exist.
static ZelBool ZelAudioCapturerCopyFields_(ZelAudioCapturer *d, ZelAudioCapturer *s)
{
    // The strings are assigned first because they are the steps that can fail. After a failure the
    // numbers, callbacks and flags of the destination are unchanged, though some strings may
    // already be new.
    if (ZelStringAssign(&d->physicalName, &s->physicalName) == NULL || ZelStringAssign(&d->name, &s->name) == NULL ||
        ZelStringAssign(&d->id, &s->id) == NULL || ZelStringAssign(&d->physicalId, &s->physicalId) == NULL ||
        ZelStringAssign(&d->manufacturer, &s->manufacturer) == NULL)
        return ZEL_FALSE;
    d->rawFrameCallback = s->rawFrameCallback;
    d->frameCallback = s->frameCallback;
    d->userData = s->userData;
    d->packetInterval = s->packetInterval;
    d->volume.store(s->volume.load());
    d->muted.store(s->muted.load());
    d->actualSampleRate = s->actualSampleRate;
    d->actualChannels = s->actualChannels;
    d->sampleRate = s->sampleRate;
    d->bitsPerSample = s->bitsPerSample;
    d->channels = s->channels;
    d->ringSize = s->ringSize;
    d->ringIndex = s->ringIndex;
    // The sizes are copied but the ring and tone scratch are not, so the destination gets no
    // buffers of the source; Start computes the sizes again and allocates its own.
    d->bytesPerFrame = s->bytesPerFrame;
    d->samplesPerFrame = s->samplesPerFrame;
    // Both callers overwrite this with the stopped state once the copy is done.
    d->state = s->state;
    d->frameClock = s->frameClock;
    d->lastDelivery = s->lastDelivery;
    d->skewWindowStart = s->skewWindowStart;
    d->skewWindowSamples = s->skewWindowSamples;
    d->measuredSampleRate.store(s->measuredSampleRate.load());
    d->isVirtual = s->isVirtual;
    // Carries over the wanted setting along with the feature's function pointers.
    d->osFeatures[0] = s->osFeatures[0];
    d->osFeatures[1] = s->osFeatures[1];
    d->osFeaturesSupported = s->osFeaturesSupported;
    return ZEL_TRUE;
}

// Builds a copy in raw memory under the source's lock, and refuses a running source. The copy
// starts from the defaults and empty strings and then takes the source's fields. No back end is
// constructed for it, so backEnd and directSound stay NULL.
ZelAudioCapturer *ZelAudioCapturerConstructCopy(ZelAudioCapturer *capturer, ZelAudioCapturer *source)
{
    ZelMutexLock(&source->lock);
    // Checked before the placement new, so a refusal leaves the destination memory untouched.
    if (source->started.load())
    {
        ZelMutexUnlock(&source->lock);
        return NULL;
    }
    new (capturer) ZelAudioCapturer();
    capturer->allocator = source->allocator;
    ZelAudioCapturerSetDefaults_(capturer);
    ZelAllocator *allocator = source->allocator;
    ZelBool ok = ZelMutexConstruct(&capturer->lock) != NULL;
    if (ok)
    {
        // Empty strings are needed because the field copy assigns to existing strings rather than
        // constructing them.
        ZelStringConstructDefault(&capturer->physicalName, allocator);
        ZelStringConstructDefault(&capturer->name, allocator);
        ZelStringConstructDefault(&capturer->id, allocator);
        ZelStringConstructDefault(&capturer->physicalId, allocator);
        ZelStringConstructDefault(&capturer->manufacturer, allocator);
        ok = ZelAudioDtmfGeneratorConstruct(&capturer->toneGenerator, allocator) != NULL;
        if (ok && !ZelAudioCapturerCopyFields_(capturer, source))
        {
            // A failed field copy undoes the generator here and then shares the string and lock
            // cleanup below with a failed generator.
            ZelAudioDtmfGeneratorDestruct(&capturer->toneGenerator);
            ok = ZEL_FALSE;
        }
        if (!ok)
        {
            ZelStringDestruct(&capturer->manufacturer);
            ZelStringDestruct(&capturer->physicalId);
            ZelStringDestruct(&capturer->id);
            ZelStringDestruct(&capturer->name);
            ZelStringDestruct(&capturer->physicalName);
            ZelMutexDestruct(&capturer->lock);
        }
    }
    // The source stays locked until the copy is finished, so its fields cannot change halfway
    // through under a setter that takes the lock.
    ZelMutexUnlock(&source->lock);
    if (!ok)
    {
        capturer->~ZelAudioCapturer();
        return NULL;
    }
    // A copy is a stopped record: the run state and the back end stay with
    // the source.
    capturer->state = ZEL_AUDIO_CAPTURER_STATE_STOPPED;
    return capturer;
}

ZelAudioCapturer *ZelAudioCapturerAssign(ZelAudioCapturer *capturer, ZelAudioCapturer *source)
{
    // Self-assignment has to leave early, because the code below would lock the same mutex twice.
    if (capturer == source)
        return capturer;
    ZelMutexLock(&source->lock);
    // Both sides must be idle: a running destination would have its format and frame sizes changed
    // under the ring built from them.
    ZelBool ok = !source->started.load() && !capturer->started.load();
    if (ok)
    {
        ZelMutexLock(&capturer->lock);
        ok = ZelAudioCapturerCopyFields_(capturer, source);
        capturer->state = ZEL_AUDIO_CAPTURER_STATE_STOPPED;
        ZelMutexUnlock(&capturer->lock);
    }
    ZelMutexUnlock(&source->lock);
    return ok ? capturer : NULL;
}

// Compares id and name and ignores the physical ones. Two virtual capturers are therefore equal
// whatever devices are behind them, as both carry the id "0" and the name "Same as system".
ZelBool ZelAudioCapturerEqual(ZelAudioCapturer *a, ZelAudioCapturer *b)
{
    return ZelStringEqual(&a->id, &b->id) && ZelStringEqual(&a->name, &b->name);
}

// Getters and setters ----------------------------------------------------------------

#define LOCKED_GET(type, expression)            \
    {                                           \
        ZelMutexLock(&capturer->lock);          \
        type value = (expression);              \
        ZelMutexUnlock(&capturer->lock);        \
        return value;                           \
    }

// The lock covers fetching the pointer, not later use of the text, so a caller should not keep it
// past an Assign or Destruct of the capturer.
const char *ZelAudioCapturerGetName(ZelAudioCapturer *capturer) LOCKED_GET(const char *, ZelStringCStr(&capturer->name))
const char *ZelAudioCapturerGetPhysicalName(ZelAudioCapturer *capturer)
    LOCKED_GET(const char *, ZelStringCStr(&capturer->physicalName))
const char *ZelAudioCapturerGetId(ZelAudioCapturer *capturer) LOCKED_GET(const char *, ZelStringCStr(&capturer->id))
const char *ZelAudioCapturerGetPhysicalId(ZelAudioCapturer *capturer)
    LOCKED_GET(const char *, ZelStringCStr(&capturer->physicalId))
const char *ZelAudioCapturerGetManufacturer(ZelAudioCapturer *capturer)
    LOCKED_GET(const char *, ZelStringCStr(&capturer->manufacturer))
void *ZelAudioCapturerGetUserData(ZelAudioCapturer *capturer) LOCKED_GET(void *, capturer->userData)
ZelUint32 ZelAudioCapturerGetPacketInterval(ZelAudioCapturer *capturer) LOCKED_GET(ZelUint32, capturer->packetInterval)
ZelUint32 ZelAudioCapturerGetSampleRate(ZelAudioCapturer *capturer) LOCKED_GET(ZelUint32, capturer->sampleRate)
ZelUint32 ZelAudioCapturerGetBitsPerSample(ZelAudioCapturer *capturer) LOCKED_GET(ZelUint32, capturer->bitsPerSample)
ZelUint32 ZelAudioCapturerGetNumChannels(ZelAudioCapturer *capturer) LOCKED_GET(ZelUint32, capturer->channels)
ZelAudioCapturerState ZelAudioCapturerGetState(ZelAudioCapturer *capturer)
    LOCKED_GET(ZelAudioCapturerState, capturer->state)
ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer *capturer) LOCKED_GET(ZelBool, capturer->started.load() != 0)
ZelBool ZelAudioCapturerIsVirtual(ZelAudioCapturer *capturer) LOCKED_GET(ZelBool, capturer->isVirtual != 0)

ZelUint32 ZelAudioCapturerGetMeasuredSampleRate(ZelAudioCapturer *capturer)
{
    // An atomic read without the lock. It yields 0 until deliveries have spanned more than ten
    // seconds, and after that the result of the latest window.
    return capturer->measuredSampleRate.load();
}

void ZelAudioCapturerSetUserData(ZelAudioCapturer *capturer, void *userData)
{
    capturer->userData = userData;
}

// Stop also ends with this function: moving to the stopped state under the lock is what releases a
// Start that is waiting.
void ZelAudioCapturerSetState(ZelAudioCapturer *capturer, ZelAudioCapturerState state)
{
    ZelMutexLock(&capturer->lock);
    capturer->state = state;
    ZelMutexUnlock(&capturer->lock);
}

// The raw callback sees frames before mute, volume and tones. It runs only while a normal frame
// callback is set too, and Stop clears it, so it has to be set again for the next run.
void ZelAudioCapturerSetRawFrameCallback(ZelAudioCapturer *capturer, ZelAudioCapturerFrameCallback callback)
{
    ZelMutexLock(&capturer->lock);
    capturer->rawFrameCallback = callback;
    ZelMutexUnlock(&capturer->lock);
}

// Run control ------------------------------------------------------------------------

static void ZelAudioCapturerFreeRing_(ZelAudioCapturer *capturer, ZelUint32 built)
{
    // built is the number of blocks constructed so far, which lets a half-built ring be released:
    // if block 2 failed to construct, blocks 0 and 1 are destroyed.
    for (ZelUint32 i = 0; i < built; ++i)
        ZelAudioSamplesDestruct(&capturer->ring[i]);
    // The sizes passed back are computed again from ringSize and samplesPerFrame, so neither may
    // change between building and freeing.
    if (capturer->ring != NULL)
        ZelAllocatorDeallocate(capturer->allocator, capturer->ring, sizeof(ZelAudioSamples) * capturer->ringSize);
    // Clearing the pointers makes a second call with a built count of 0 harmless.
    capturer->ring = NULL;
    if (capturer->toneScratch != NULL)
        ZelAllocatorDeallocate(capturer->allocator, capturer->toneScratch,
                               sizeof(ZelInt16) * capturer->samplesPerFrame);
    capturer->toneScratch = NULL;
}

// The ring of frame blocks, each over a data buffer of one frame, and the
// tone scratch of one frame; the lock is held.
static ZelBool ZelAudioCapturerBuildRing_(ZelAudioCapturer *capturer)
{
    ZelAllocator *allocator = capturer->allocator;
    capturer->ring = (ZelAudioSamples *)ZelAllocatorAllocate(allocator, sizeof(ZelAudioSamples) * capturer->ringSize);
    capturer->toneScratch = (ZelInt16 *)ZelAllocatorAllocate(allocator, sizeof(ZelInt16) * capturer->samplesPerFrame);
    if (capturer->ring == NULL || capturer->toneScratch == NULL)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start audio capturer %s (%s): Failed to construct PCM frame.",
                     NAME(capturer), ID(capturer));
        // One of the two allocations may have succeeded; a count of 0 frees the memory without
        // destroying blocks that were never constructed.
        ZelAudioCapturerFreeRing_(capturer, 0);
        return ZEL_FALSE;
    }
    for (ZelUint32 i = 0; i < capturer->ringSize; ++i)
    {
        if (ZelAudioSamplesConstruct(&capturer->ring[i], capturer->bitsPerSample, capturer->sampleRate,
                                     capturer->channels, allocator) == NULL)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start audio capturer %s (%s): Failed to construct PCM frame.",
                         NAME(capturer), ID(capturer));
            // Block i itself failed to construct, so only the i blocks before it are destroyed.
            ZelAudioCapturerFreeRing_(capturer, i);
            return ZEL_FALSE;
        }
        ZelDataBuffer data;
        ZelBool ok = ZelDataBufferConstruct(&data, capturer->bytesPerFrame, allocator) != NULL;
        if (ok)
        {
            // The length is set to the full frame because AddSamples later writes samplesPerFrame
            // samples straight into the block.
            ok = ZelDataBufferSetLength(&data, capturer->bytesPerFrame) &&
                 ZelAudioSamplesSetBuffer(&capturer->ring[i], capturer->samplesPerFrame, &data);
            // The local handle is dropped on success and failure alike; on success the block goes
            // on with the buffer it was given.
            ZelDataBufferDestruct(&data);
        }
        if (!ok)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR,
                         "Failed to start audio capturer %s (%s): Failed to construct PCM frame data buffer.",
                         NAME(capturer), ID(capturer));
            // Here block i was constructed and only its buffer failed, so it is included in the
            // count.
            ZelAudioCapturerFreeRing_(capturer, i + 1);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Validates the format, waits out a stop in progress, builds the buffers and starts the back end,
// all but the validation under the lock. A capturer that already runs returns true and keeps its
// present format, callback and user data. On failure everything built is released and the capturer
// is stopped again.
ZelBool ZelAudioCapturerStart(ZelAudioCapturer *capturer, ZelAudioCapturerFrameCallback callback,
                              ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 bitsPerSample,
                              ZelUint32 packetInterval, void *userData)
{
    static const char *const kParameters[] = {"sampling rate", "number of channels", "bits per sample",
                                              "packet interval"};
    const ZelUint32 values[] = {sampleRate, channels, bitsPerSample, packetInterval};
    ZelBool invalid = ZEL_FALSE;
    // Checks all four values before giving up, so each zero gets its own log line.
    for (ZelUint32 i = 0; i < 4; ++i)
        if (values[i] == 0)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR,
                         "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value %u.",
                         NAME(capturer), ID(capturer), kParameters[i], 0u);
            invalid = ZEL_TRUE;
        }
    if (invalid)
        return ZEL_FALSE;
    // Stop tears down the ring outside the lock, so a new start must wait for it to finish. The
    // lock is released during each half-second sleep, since Stop needs it to set the final state,
    // and the loop is left with the lock held.
    for (;;)
    {
        ZelMutexLock(&capturer->lock);
        if (capturer->state != ZEL_AUDIO_CAPTURER_STATE_STOPPING)
            break;
        ZelMutexUnlock(&capturer->lock);
        ZelThreadSleep(500 * ZEL_TIME_NS_PER_MS);
    }
    if (capturer->state == ZEL_AUDIO_CAPTURER_STATE_STARTED)
    {
        ZelMutexUnlock(&capturer->lock);
        return ZEL_TRUE;
    }
    capturer->userData = userData;
    capturer->frameCallback = callback;
    capturer->channels = channels;
    capturer->sampleRate = sampleRate;
    capturer->bitsPerSample = bitsPerSample;
    capturer->packetInterval = packetInterval;
    // Counts samples over all channels: 32000 Hz mono at 40 ms gives 1 * 32 * 40 = 1280 samples,
    // and at 16 bits that makes 2560 bytes.
    capturer->samplesPerFrame = channels * (sampleRate / 1000) * packetInterval;
    capturer->bytesPerFrame = capturer->samplesPerFrame * bitsPerSample / 8;
    if (!ZelAudioCapturerBuildRing_(capturer))
    {
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    // The buffer is built for the requested format, while AddSamples passes in the device's actual
    // format with each delivery.
    if (ZelAudioBufferConstruct(&capturer->audioBuffer, sampleRate, bitsPerSample, channels, capturer->allocator) ==
        NULL)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start audio capturer %s (%s): OS specific failure.",
                     NAME(capturer), ID(capturer));
        ZelAudioCapturerFreeRing_(capturer, capturer->ringSize);
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    ZelAudioBufferSetCharging(&capturer->audioBuffer, ZEL_FALSE);
    ZelAudioBufferSetName(&capturer->audioBuffer, "Audio Capturer");
    // The capturer counts as started before the back end runs, with the ring and buffer ready, as
    // deliveries may begin during the call below. If that call fails, both values are rolled back.
    capturer->started.store(1);
    capturer->state = ZEL_AUDIO_CAPTURER_STATE_STARTED;
    // Called with the lock held, so a delivery on another thread waits at the lock in AddSamples
    // until Start has returned.
    if (!ZelAudioCapturerStart_(capturer))
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start audio capturer %s (%s): OS specific failure.",
                     NAME(capturer), ID(capturer));
        ZelAudioBufferDestruct(&capturer->audioBuffer);
        ZelAudioCapturerFreeRing_(capturer, capturer->ringSize);
        capturer->started.store(0);
        capturer->state = ZEL_AUDIO_CAPTURER_STATE_STOPPED;
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    // Applies what was asked for while stopped. It must follow the started flag, because before
    // that the setters merely record the wish. A feature that cannot be set does not fail the
    // start.
    for (ZelUint32 i = 0; i < 2; ++i)
        capturer->osFeatures[i].set(capturer, capturer->osFeatures[i].wanted);
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "Audio capturer %s (%s) started with sample rate:  %u(requested)/%u(actual), number of channels: "
                 "%u(requested)/%u(actual), bitsPerSample: %u, packet interval: %u.",
                 NAME(capturer), ID(capturer), sampleRate, capturer->actualSampleRate, channels,
                 capturer->actualChannels, bitsPerSample, packetInterval);
    ZelMutexUnlock(&capturer->lock);
    return ZEL_TRUE;
}

// Clears the callbacks, marks the capturer as stopping, and then shuts down the back end without
// the lock. The order of teardown matters: back end first, then ring and buffer, then the stopped
// state.
void ZelAudioCapturerStop(ZelAudioCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    // Cleared even when the capturer is not running, so no callback is carried over into a later
    // run.
    capturer->rawFrameCallback = NULL;
    capturer->frameCallback = NULL;
    if (capturer->state != ZEL_AUDIO_CAPTURER_STATE_STARTED)
    {
        ZelMutexUnlock(&capturer->lock);
        return;
    }
    ZelBool wasStarted = capturer->started.load() != 0;
    capturer->state = ZEL_AUDIO_CAPTURER_STATE_STOPPING;
    capturer->started.store(0);
    // The lock is released before the back end stops because AddSamples takes it; a back end that
    // waits for its last delivery could not finish otherwise.
    ZelMutexUnlock(&capturer->lock);
    if (wasStarted)
    {
        // AddSamples uses the ring and audio buffer without the lock, so the back end must have
        // ended its deliveries when this returns, before either is released.
        ZelAudioCapturerStop_(capturer);
        ZelAudioCapturerFreeRing_(capturer, capturer->ringSize);
        ZelAudioBufferDestruct(&capturer->audioBuffer);
    }
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Audio Capturer %s (%s) stopped.", NAME(capturer), ID(capturer));
    // Comes last because a waiting Start proceeds at once and stores new ring pointers in the same
    // fields.
    ZelAudioCapturerSetState(capturer, ZEL_AUDIO_CAPTURER_STATE_STOPPED);
}

// Delivery ---------------------------------------------------------------------------

ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer *capturer, const ZelInt16 *samples, ZelUint32 count,
                                   ZelTime wallClockTime)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelUint32 perSecond = capturer->sampleRate * capturer->channels;
    if (capturer->lastDelivery != 0)
    {
        // The length of this delivery in milliseconds: 1280 samples at 32000 per second make 40.
        // The 64-bit product keeps large counts from overflowing.
        ZelUint32 chunkMs = perSecond != 0 ? (ZelUint32)((ZelUint64)count * 1000u / perSecond) : 0;
        ZelTime elapsed = now - capturer->lastDelivery;
        if (elapsed < 0)
            elapsed = 0;
        // A gap of more than three deliveries' length is logged. With 40 ms deliveries the limit
        // is 120 ms, and a gap of 200 ms is reported as a delay of 160 ms, the expected 40 having
        // been taken off.
        if (elapsed > 3 * (ZelTime)chunkMs * ZEL_TIME_NS_PER_MS)
            CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Audio capturer %s (%s) delayed for %lld ms.", NAME(capturer),
                         ID(capturer), (long long)((elapsed - (ZelTime)chunkMs * ZEL_TIME_NS_PER_MS) / ZEL_TIME_NS_PER_MS));
        ZelTime window = now - capturer->skewWindowStart;
        // The rate is measured over windows of more than ten seconds, which evens out the jitter
        // of single deliveries.
        if (window > 10 * ZEL_TIME_NS_PER_SEC)
        {
            // Samples per channel and second, with the window in nanoseconds: 352000 mono samples
            // over 11 seconds give 32000.
            ZelUint32 measured =
                (ZelUint32)((ZelUint64)capturer->skewWindowSamples * 1000000000u / ((ZelUint64)capturer->channels * window));
            capturer->measuredSampleRate.store(measured);
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Audio capturer %s (%s) clock skew %u samples/sec", NAME(capturer),
                         ID(capturer), measured);
            capturer->skewWindowStart = now;
            capturer->skewWindowSamples = 0;
        }
    }
    else
    {
        // The first delivery opens the window, so there is nothing to compare it with yet.
        capturer->skewWindowStart = now;
    }
    // Added after the measurement above, so a delivery that closes a window counts toward the next
    // one.
    capturer->skewWindowSamples += count;
    capturer->lastDelivery = now;

    // The callbacks and user data are copied under the lock and called after it is released, so a
    // callback can use getters that take the lock. A Stop that clears them meanwhile does not
    // affect the copies held by this call.
    ZelMutexLock(&capturer->lock);
    ZelAudioCapturerFrameCallback raw = capturer->rawFrameCallback;
    ZelAudioCapturerFrameCallback callback = capturer->frameCallback;
    void *userData = capturer->userData;
    ZelMutexUnlock(&capturer->lock);

    // Incoming samples are described by the device's actual rate and channels, while blocks are
    // taken out below at the requested packet size.
    if (!ZelAudioBufferAddSamples(&capturer->audioBuffer, samples, count, capturer->actualSampleRate,
                                  capturer->actualChannels, 0, 0, 0))
        return ZEL_FALSE;
    // -96 dBFS stands for silence. Muted blocks skip the energy calculation, so a call that is
    // muted throughout reports this value.
    ZelInt32 energy = -96;
    // Whole packets only: with 100 ms queued and a 40 ms interval, two blocks go out and 20 ms
    // wait for the next delivery.
    while (ZelAudioBufferGetSizeInMilliseconds(&capturer->audioBuffer) >= capturer->packetInterval)
    {
        // The index moves on before use, so a new capturer with four blocks fills 1, 2, 3, 0 and
        // so on.
        capturer->ringIndex = (capturer->ringIndex + 1) % capturer->ringSize;
        ZelAudioSamples *block = &capturer->ring[capturer->ringIndex];
        // A consumer may still hold a frame from the last time round. The block then gets a buffer
        // of its own, so that writing the new samples does not change the frame the consumer kept.
        if (!ZelAudioSamplesIsUnique(block))
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Audio capturer %s (%s) buffer not exclusive, making a copy.",
                         NAME(capturer), ID(capturer));
            if (!ZelAudioSamplesMakeUnique(block))
                return ZEL_FALSE;
        }
        // Fetched after the uniqueness step, since that may have moved the block to another
        // buffer.
        ZelInt16 *data = ZelAudioSamplesGetData(block);
        if (!ZelAudioBufferGetSamples(&capturer->audioBuffer, data, capturer->samplesPerFrame))
            return ZEL_FALSE;
        // The frame clock advances by the packet interval and not by the wall clock, so frame
        // times stay evenly spaced however unevenly the device delivers.
        capturer->frameClock += (ZelTime)capturer->packetInterval * ZEL_TIME_NS_PER_MS;
        ZelMediaFrame frame;
        ZelBool haveFrame = ZEL_FALSE;
        if (callback != NULL)
        {
            // The frame is built before the processing below, which then works on the block in
            // place. The same frame goes to both callbacks, so it has to refer to the block's
            // samples and not to a snapshot of them.
            haveFrame = ZelMediaFrameConstructFromAudioSamples(&frame, block, capturer->frameClock, wallClockTime,
                                                               capturer->allocator) != NULL;
            if (haveFrame && raw != NULL)
            {
                frame.levelValid = 1;
                frame.level = energy;
                frame.speech = 1;
                raw(capturer, &frame, userData);
            }
        }
        if (capturer->muted.load())
        {
            // Silence replaces the samples but the frame still goes out, so the consumer keeps its
            // steady packet rhythm. The tone generator is not advanced while muted.
            memset(data, 0, capturer->bytesPerFrame);
        }
        else
        {
            ZelUint32 volume = capturer->volume.load();
            // Full volume needs no scaling, so the samples are left as they are.
            if (volume != 100)
                ZelAudioApplyVolume(data, data, capturer->samplesPerFrame, (ZelInt32)volume);
            // The generator takes the count per channel, so the total is divided by the channels.
            // Tones are mixed in after the volume step and are therefore not scaled by it.
            if (ZelAudioDtmfGeneratorIsActive(&capturer->toneGenerator) &&
                ZelAudioDtmfGeneratorGenerate(&capturer->toneGenerator, capturer->toneScratch,
                                              capturer->samplesPerFrame / capturer->channels, capturer->sampleRate,
                                              capturer->channels))
            {
                const ZelInt16 *inputs[2] = {data, capturer->toneScratch};
                // The first input is also the output: the tone is added to the block in place.
                ZelAudioMixSamples(inputs, data, capturer->samplesPerFrame, 2);
            }
            // Measured after volume and tones, so the level describes what the normal callback
            // receives.
            energy = ZelAudioCalculateEnergy(data, capturer->samplesPerFrame, capturer->channels, ZEL_TRUE);
        }
        // The second figure shifts the scale so that silence reads 0: -96 dBFS prints as 0 dB and
        // -36 as 60.
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s",
                     NAME(capturer), ID(capturer), (int)energy, (int)(energy + 96), "true");
        if (haveFrame)
        {
            frame.levelValid = 1;
            frame.level = energy;
            frame.speech = 1;
            callback(capturer, &frame, userData);
            // The frame lives for one pass of the loop, so a callback that wants the audio for
            // longer must keep its own reference or copy.
            ZelMediaFrameDestruct(&frame);
        }
    }
    return ZEL_TRUE;
}

// Level and tones ----------------------------------------------------------------------

void ZelAudioCapturerSetVolume(ZelAudioCapturer *capturer, ZelUint32 percent)
{
    ZelMutexLock(&capturer->lock);
    // Values above 100 are cut to 100, so this volume can lower the signal but not amplify it. It
    // applies from the next block on.
    capturer->volume.store(percent > 100 ? 100 : percent);
    ZelMutexUnlock(&capturer->lock);
}

ZelUint32 ZelAudioCapturerGetVolume(ZelAudioCapturer *capturer) LOCKED_GET(ZelUint32, capturer->volume.load())

void ZelAudioCapturerMute(ZelAudioCapturer *capturer)
{
    // An atomic store without the lock; AddSamples reads it once per block, so the change takes
    // effect at a block boundary.
    capturer->muted.store(1);
}

void ZelAudioCapturerUnmute(ZelAudioCapturer *capturer)
{
    capturer->muted.store(0);
}

ZelBool ZelAudioCapturerIsMuted(ZelAudioCapturer *capturer)
{
    return capturer->muted.load() != 0;
}

ZelBool ZelAudioCapturerPlayTone(ZelAudioCapturer *capturer, char digit, ZelUint32 durationMs)
{
    // The duration is worked out at the requested sample rate, which is the rate at which
    // AddSamples generates the tone. The tone is heard only in blocks that are delivered while the
    // capturer runs unmuted.
    return ZelAudioDtmfGeneratorPlayTone(&capturer->toneGenerator, digit, durationMs, capturer->sampleRate);
}

ZelBool ZelAudioCapturerStartTone(ZelAudioCapturer *capturer, char digit)
{
    // Takes no duration, unlike PlayTone; StopTones is the way to end it from here.
    return ZelAudioDtmfGeneratorStartTone(&capturer->toneGenerator, digit);
}

void ZelAudioCapturerStopTones(ZelAudioCapturer *capturer)
{
    ZelAudioDtmfGeneratorClear(&capturer->toneGenerator);
}

// OS features -----------------------------------------------------------------------------

static ZelBool ZelAudioCapturerAnswerNo_(ZelBool *flag)
{
    *flag = ZEL_FALSE;
    // Success with the answer "no": the question was answered, which callers can tell apart from a
    // failed query.
    return ZEL_TRUE;
}

// What the device offers (asked 0: supported, 1: switchable); "no" from a
// capturer whose back end has no system stages.
static ZelBool ZelAudioCapturerOsFeatureOffer_(ZelAudioCapturer *capturer, ZelUint32 which, ZelUint32 asked,
                                               ZelBool *answer)
{
    if (!capturer->osFeaturesSupported)
        return ZelAudioCapturerAnswerNo_(answer);
    ZelBool supported = ZEL_FALSE, changeable = ZEL_FALSE, on = ZEL_FALSE;
    // One query fetches all three facts and the caller gets the one it asked for. A failed query
    // also sets the answer to false, so the output is defined either way.
    ZelBool ok = ZelAudioCapturerQueryOsFeature_(capturer, which, &supported, &changeable, &on);
    *answer = ok ? (asked == 0 ? supported : changeable) : ZEL_FALSE;
    return ok;
}

ZelBool ZelAudioCapturerIsVoiceProcessingSupported(ZelAudioCapturer *capturer, ZelBool *supported)
{
    return ZelAudioCapturerOsFeatureOffer_(capturer, 0, 0, supported);
}

ZelBool ZelAudioCapturerIsVoiceProcessingChangeable(ZelAudioCapturer *capturer, ZelBool *changeable)
{
    return ZelAudioCapturerOsFeatureOffer_(capturer, 0, 1, changeable);
}

ZelBool ZelAudioCapturerIsAutoGainSupported(ZelAudioCapturer *capturer, ZelBool *supported)
{
    // On the legacy back end this query fails for a capturer marked as supporting OS features,
    // whereas the same question about voice processing succeeds with "no".
    return ZelAudioCapturerOsFeatureOffer_(capturer, 1, 0, supported);
}

ZelBool ZelAudioCapturerIsAutoGainChangeable(ZelAudioCapturer *capturer, ZelBool *changeable)
{
    return ZelAudioCapturerOsFeatureOffer_(capturer, 1, 1, changeable);
}

// Records the wish and, if the capturer runs, passes it to the back end at once. On a stopped
// capturer it returns true with nothing applied yet; Start does that later. It takes no lock,
// which lets Start call it while holding the capturer's lock.
static ZelBool ZelAudioCapturerSetFeature_(ZelAudioCapturer *capturer, ZelUint32 which, ZelBool on, const char *title)
{
    if (!capturer->osFeaturesSupported)
        return ZEL_FALSE;
    // Stored before the attempt and kept if that fails, so the next start tries again.
    capturer->osFeatures[which].wanted = on ? 1 : 0;
    if (!capturer->started.load())
        return ZEL_TRUE;
    ZelBool ok = ZelAudioCapturerSetOsFeature_(capturer, which, on);
    if (ok)
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "%s for audio capturer %s has been %s", title, NAME(capturer),
                     on ? "enabled" : "disabled");
    else
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to %s %s for audio capturer %s", on ? "enable" : "disable",
                     which == 0 ? "Voice Processing" : "Auto Gain Control", NAME(capturer));
    return ok;
}

// A running capturer reports what the back end says, a stopped one what was last asked for.
// Without OS features the answer is a successful "off", although the setter fails in that case.
static ZelBool ZelAudioCapturerGetFeature_(ZelAudioCapturer *capturer, ZelUint32 which, ZelBool *on)
{
    *on = ZEL_FALSE;
    if (!capturer->osFeaturesSupported)
        return ZEL_TRUE;
    if (!capturer->started.load())
    {
        *on = capturer->osFeatures[which].wanted != 0;
        return ZEL_TRUE;
    }
    ZelBool supported = ZEL_FALSE, changeable = ZEL_FALSE;
    ZelBool ok = ZelAudioCapturerQueryOsFeature_(capturer, which, &supported, &changeable, on);
    if (!ok)
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get %s for audio capturer %s",
                     which == 0 ? "Voice Processing" : "Auto Gain Control", NAME(capturer));
    return ok;
}

ZelBool ZelAudioCapturerSetVoiceProcessing(ZelAudioCapturer *capturer, ZelBool on)
{
    return ZelAudioCapturerSetFeature_(capturer, 0, on, "Voice Processing");
}

ZelBool ZelAudioCapturerGetVoiceProcessing(ZelAudioCapturer *capturer, ZelBool *on)
{
    return ZelAudioCapturerGetFeature_(capturer, 0, on);
}

ZelBool ZelAudioCapturerSetAutoGain(ZelAudioCapturer *capturer, ZelBool on)
{
    return ZelAudioCapturerSetFeature_(capturer, 1, on, "Automatic gain control");
}

ZelBool ZelAudioCapturerGetAutoGain(ZelAudioCapturer *capturer, ZelBool *on)
{
    return ZelAudioCapturerGetFeature_(capturer, 1, on);
}

// Master volume and the virtual switch ------------------------------------------------------

ZelBool ZelAudioCapturerIsMasterVolumeSupported(ZelAudioCapturer *capturer, ZelBool *supported)
{
    (void)capturer;
    *supported = ZEL_TRUE;
    // The answer is the same for both back ends and needs no device query.
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerIsMasterVolumeChangeable(ZelAudioCapturer *capturer, ZelBool *changeable)
{
    (void)capturer;
    *changeable = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelAudioCapturerSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent)
{
    // This is the back end's own level, separate from the software volume that AddSamples applies
    // to each block.
    return s_coreAudio ? ZelAudioCapturerCoreAudioSetMasterVolume(capturer, percent)
                       : ZelAudioCapturerDirectSoundSetMasterVolume(capturer, percent);
}

ZelBool ZelAudioCapturerGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent)
{
    return s_coreAudio ? ZelAudioCapturerCoreAudioGetMasterVolume(capturer, percent)
                       : ZelAudioCapturerDirectSoundGetMasterVolume(capturer, percent);
}

ZelBool ZelAudioCapturerSwitchVirtualDevice(ZelAudioCapturer *virtualCapturer, ZelAudioCapturer *target)
{
    // Switching exists in the endpoint back end alone; with the legacy one the call is skipped,
    // and the warning and false result follow directly.
    ZelBool ok = s_coreAudio && ZelAudioCapturerCoreAudioSwitchVirtualDevice(virtualCapturer, target);
    if (!ok)
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to switch audio capturer from %s ('%s') to %s (%s)",
                     NAME(virtualCapturer), ZelStringCStr(&virtualCapturer->physicalId), NAME(target),
                     ZelStringCStr(&target->physicalId));
    return ok;
}

// Module ------------------------------------------------------------------------------------

ZelBool ZelAudioCapturerInitialize(void)
{
    // The category is registered first, so that anything logged through it during the back end's
    // start already has a valid number.
    s_category = ZelLogRegisterCategory("ZelAudioCapturer", "Audio Device Capturer Management");
    // Must be set before the first capturer is constructed, as construction already dispatches on
    // it.
    s_coreAudio = ZelCoreAudioIsSupported();
    if (s_coreAudio)
        return ZelAudioCapturerCoreAudioInitialize();
    return ZelAudioCommonDirectSoundInitialize();
}

void ZelAudioCapturerUninitialize(void)
{
    // Relies on the flag still holding the value from Initialize, so that the back end shut down
    // is the one that was started.
    if (s_coreAudio)
        ZelAudioCapturerCoreAudioUninitialize();
    else
        ZelAudioCommonDirectSoundUninitialize();
}

#undef NAME
#undef ID
