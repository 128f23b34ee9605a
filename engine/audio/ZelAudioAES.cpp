/*
 * Builds, resets and drives an echo suppressor that is shared by a playback and a capture thread.
 * Playback chunks are brought to the suppressor's rate and written, with one set of voice flags
 * per 10-ms block, into rings; each capture frame then estimates the delay, places the read
 * positions that far behind the write positions and processes its blocks one after another. The
 * object's lock covers the rings, the format and the sub-objects, while the on flag is atomic and
 * can be read without it. The locks of the analysis objects and the talk tracker are taken inside
 * the object's lock, never the other way round. The talk tracker votes on whether the microphone
 * reacts to far-end speech, and its verdict feeds the frame analysis.
 */
#include "ZelAudioAES.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ZelAudio.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelLog.h"

#define AES_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAudioGetLogCategory(ZEL_AUDIO_LOG_AEC), __VA_ARGS__)

// Every 4-byte array of the object with its element count, so that
// construction and destruction walk one list.
struct ZelAudioAesArray
{
    // Address of the object's own pointer field, so that the build can fill it and the release can
    // set it back to null.
    void **pointer;
    ZelUint32 count;
};

static ZelUint32 ZelAudioAesArrays(ZelAudioAES *a, ZelAudioAesArray *list)
{
    // The element counts come from the format fields, so these must be set before the build asks
    // for the list and must stay unchanged until the release, which hands the same sizes back to
    // the allocator. At 16000 Hz a block is 160 samples, the window 320, the transform 512, and k
    // is 257.
    ZelUint32 n = a->transformLength, k = a->halfTransformLength + 1, w = a->windowLength, q = a->bandCount;
    ZelAudioAesArray all[] = {
        {(void **)&a->window, w + 1},
        {(void **)&a->refBlock, n},
        {(void **)&a->micBlock, n},
        {(void **)&a->transformInput, n},
        {(void **)&a->refSpectrum, n},
        {(void **)&a->micSpectrum, n},
        {(void **)&a->refPower, ZEL_AUDIO_AES_HISTORY_DEPTH * k},
        {(void **)&a->micPower, ZEL_AUDIO_AES_HISTORY_DEPTH * k},
        {(void **)&a->rawRing, 5 * k},
        {(void **)&a->smoothRing, 5 * k},
        {(void **)&a->pathGain, k},
        {(void **)&a->refNoise, k},
        {(void **)&a->refNoiseSmooth, k},
        {(void **)&a->micNoise, k},
        {(void **)&a->micNoiseSmooth, k},
        {(void **)&a->gain, k},
        {(void **)&a->noiseWords, w},
        {(void **)&a->noiseSpectrum, n},
        {(void **)&a->noisePower, k},
        {(void **)&a->comfortA, n},
        {(void **)&a->comfortGainBins, k},
        {(void **)&a->comfortGainBands, q},
        {(void **)&a->micBandNoise, q},
        {(void **)&a->processedPower, k},
        {(void **)&a->residualBins, k},
        {(void **)&a->bandResidual, q},
        {(void **)&a->bandNoise, q},
        {(void **)&a->bandPostGain, q},
        {(void **)&a->postGain, k},
        {(void **)&a->outputBuffer, n},
        {(void **)&a->overlapTail, a->blockLength},
        {(void **)&a->bandWidth, q},
        {(void **)&a->bandInverseWidth, q},
        {(void **)&a->bandCentre, q},
        {(void **)&a->bandSlope, q},
        {(void **)&a->referenceRing, a->ringLength},
        {(void **)&a->referenceScratch, 20 * a->frameLength},
        {(void **)&a->micSamples, 20 * a->frameLength},
    };
    ZelUint32 count = (ZelUint32)(sizeof(all) / sizeof(all[0]));
    for (ZelUint32 i = 0; i < count; i++)
        list[i] = all[i];
    return count;
}

// Capacity of the lists on the callers' stacks. ZelAudioAesArrays copies its entries without
// checking a bound, so this must stay at least as large as its table, which now has 38 entries.
#define ZEL_AUDIO_AES_ARRAYS 48

// Frees whatever has been built so far and nulls each pointer, so it serves a half-built object as
// well as a complete one. It leaves the transform, the allocator field and the lock to the caller.
// The caller holds the lock.
static void ZelAudioAesRelease(ZelAudioAES *a)
{
    ZelAudioAesArray list[ZEL_AUDIO_AES_ARRAYS];
    ZelUint32 count = ZelAudioAesArrays(a, list);
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (*list[i].pointer != nullptr)
            ZelAllocatorDeallocate(a->allocator, *list[i].pointer, list[i].count * 4u);
        *list[i].pointer = nullptr;
    }
    if (a->talkTracker != nullptr)
    {
        // The tracker owns a mutex, which has to be destructed before its memory is given back.
        ZelAudioAesTalkTrackerDestruct(a->talkTracker);
        ZelAllocatorDeallocate(a->allocator, a->talkTracker, sizeof(ZelAudioAesTalkTracker));
        a->talkTracker = nullptr;
    }
    ZelAudioAesMicInfoDestroy(a->micInfo);
    a->micInfo = nullptr;
    ZelAudioAesSpkInfoDestroy(a->spkInfo);
    a->spkInfo = nullptr;
    // The resampler is embedded by value, so there is no pointer to test; this flag is what tells
    // whether it was constructed.
    if (a->resamplerBuilt)
        ZelAudioResamplerDestruct(&a->resampler);
    a->resamplerBuilt = 0;
}

// Puts the rings, flags, estimates and sub-objects back to their starting state without allocating
// arrays. The caller holds the lock, and the arrays must already exist.
static void ZelAudioAesResetLocked(ZelAudioAES *a)
{
    a->micFloorMean = 1.0f;
    a->micMeanGate = 256.0f;
    // The write position starts one block plus the extra length ahead of the read position, over a
    // ring of zeros, so the first frames read silence until real playback arrives. With 800 extra
    // samples and blocks of 160 it starts at 960.
    a->refWrite = (a->extraLength + a->blockLength) % a->ringLength;
    a->refRead = 0;
    a->micNoiseCount = 0;
    a->refNoiseCount = 0;
    // delayBlocks is the value derived at build time or, once frames have run, the delay of the
    // last one. A delay of 5 blocks puts the first flag into slot 4.
    a->flagWrite = (ZelUint32)(a->delayBlocks - 1) % ZEL_AUDIO_AES_FLAG_RING;
    a->flagRead = 0;
    ZelAudioAesSpectralReset(a);
    std::memset(a->referenceRing, 0, a->ringLength * sizeof(float));
    std::memset(a->farVoiceRing, 0, sizeof(a->farVoiceRing));
    std::memset(a->farVoicedRing, 0, sizeof(a->farVoicedRing));
    std::memset(a->farActiveRing, 0, sizeof(a->farActiveRing));
    std::memset(a->farVoiceOutput, 0, sizeof(a->farVoiceOutput));
    std::memset(a->nearVoice, 0, sizeof(a->nearVoice));
    std::memset(a->nearVoiced, 0, sizeof(a->nearVoiced));
    std::memset(a->nearActive, 0, sizeof(a->nearActive));
    std::memset(a->farVoice, 0, sizeof(a->farVoice));
    std::memset(a->farVoiced, 0, sizeof(a->farVoiced));
    std::memset(a->farActive, 0, sizeof(a->farActive));
    a->nearEndOnly = 0;
    // A reference converter built for another playback rate holds the last
    // samples of that playback: back to the one construction primes.
    if (a->resamplerBuilt && a->referenceRate != a->sampleRate)
    {
        if (ZelAudioResamplerRestartPrimed(&a->resampler, (ZelInt32)a->sampleRate, (ZelInt32)a->sampleRate, 2, 1))
            a->referenceRate = a->sampleRate;
        else
        {
            // Rebuilt by the next chunk at another rate.
            a->referenceRate = 0;
            AES_LOG(ZEL_LOG_LEVEL_ERROR, "The reference resampler could not be rebuilt on reset.");
        }
    }
    ZelAudioAesTalkTrackerReset(a->talkTracker);
    ZelAudioAesSpkInfoReset(a->spkInfo);
    ZelAudioAesMicInfoReset(a->micInfo);
}

// Whether the suppressor can work on frames of frameLength samples at
// sampleRate with extraLength samples of delay room (the refusal logged);
// its band count, block length and ring length.
static bool ZelAudioAesShape(ZelUint32 frameLength, ZelUint32 sampleRate, ZelUint32 extraLength, ZelUint32 *bands,
                             ZelUint32 *block, ZelUint64 *ring)
{
    *bands = ZelAudioNsBandsForRate(sampleRate);
    // An unsupported rate is turned away before the block length is derived from it, because that
    // length becomes a divisor in the next check.
    if (*bands == 0)
        return false;
    *block = sampleRate / 100;
    // The per-block arrays of a frame hold 8 blocks, and the driver never
    // processes a partial block.
    if (frameLength == 0 || frameLength % *block != 0 || frameLength / *block > ZEL_AUDIO_AES_MAX_BLOCKS)
    {
        // At 16000 Hz a block is 160 samples: a frame of 320 is accepted as 2 blocks, 250 is
        // refused as not a whole number of them, and 1440 is refused as 9.
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Frame length %u is not 1 to %u blocks of %u samples.", frameLength,
                ZEL_AUDIO_AES_MAX_BLOCKS, *block);
        return false;
    }
    *ring = (ZelUint64)extraLength + 25ull * frameLength;
    // The ring length is computed in 64 bits so that it cannot wrap, and its size in bytes must
    // fit the 32-bit product used for allocation. An extra length of 1073741824 samples alone
    // already makes 4294967296 bytes and is refused.
    if (*ring * 4u > 0xFFFFFFFFull)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Extra length %u is too large.", extraLength);
        return false;
    }
    return true;
}

// Sets the format's fields and allocates every array and sub-object of an
// object whose other fields are zero, under its lock. On failure whatever
// was built is released again.
static bool ZelAudioAesBuildLocked(ZelAudioAES *a, ZelUint32 frameLength, ZelUint32 sampleRate,
                                   ZelUint32 extraLength, ZelAllocator *allocator, ZelUint32 bands, ZelUint32 block,
                                   ZelUint64 ring)
{
    a->previousOutputRatio = 0.0f;
    a->sampleRate = sampleRate;
    a->referenceRate = sampleRate;
    a->frameLength = frameLength;
    a->allocator = allocator;
    a->gainFloorMode = 1;
    // A freshly built object is off until ZelAudioAesSetAesOn. The store is atomic because the
    // flag is read without the lock.
    __atomic_store_n(&a->on, (ZelUint8)0, __ATOMIC_RELEASE);
    a->streamCount = 0;
    a->blockLength = block;
    // The window spans two blocks, so consecutive blocks overlap by half a window; overlapTail
    // holds one block for that purpose.
    a->windowLength = 2 * block;
    a->blocksPerFrame = frameLength / block;
    a->framePlusExtra = frameLength + extraLength;
    a->extraLength = extraLength;
    a->ringLength = (ZelUint32)ring;
    // At least 1, since the reset places the flag write position at delayBlocks - 1, which must
    // not become negative when there is no extra length.
    a->delayBlocks = (ZelInt32)std::max<ZelUint32>(extraLength / block, 1);
    a->flagRingLength = ZEL_AUDIO_AES_FLAG_RING;
    // Finds the smallest power of two that holds the window. At 48000 Hz the window is 960
    // samples, so this ends at 1024, and halfTransformLength becomes 512.
    a->transformLength = 1;
    while (a->transformLength < a->windowLength)
        a->transformLength *= 2;
    a->halfTransformLength = a->transformLength / 2;
    ZelBool ok = ZelAudioRFFTConstruct(&a->transform, a->transformLength, allocator) != nullptr;
    if (ok)
    {
        ZelAudioRFFTSetScaling(&a->transform, 1);
        // The band count has to be in place before the array list is requested, because several
        // entries are sized by it.
        a->bandCount = bands;
        a->historyDepth = ZEL_AUDIO_AES_HISTORY_DEPTH;
        ZelAudioAesArray list[ZEL_AUDIO_AES_ARRAYS];
        ZelUint32 count = ZelAudioAesArrays(a, list);
        // Stops at the first allocation that fails. The later pointers are still null from the
        // caller's clearing of the object, and the release skips them.
        for (ZelUint32 i = 0; i < count && ok; i++)
        {
            *list[i].pointer = ZelAllocatorAllocate(allocator, list[i].count * 4u);
            ok = *list[i].pointer != nullptr;
        }
        if (ok)
            ZelAudioAesSpectralBuild(a);
        if (ok)
        {
            a->talkTracker = (ZelAudioAesTalkTracker *)ZelAllocatorAllocate(allocator, sizeof(ZelAudioAesTalkTracker));
            if (a->talkTracker != nullptr && ZelAudioAesTalkTrackerConstruct(a->talkTracker) == nullptr)
            {
                // A tracker whose construction failed is freed here and its pointer nulled;
                // otherwise the release would destruct a mutex that was never constructed.
                ZelAllocatorDeallocate(allocator, a->talkTracker, sizeof(ZelAudioAesTalkTracker));
                a->talkTracker = nullptr;
            }
            ok = a->talkTracker != nullptr;
        }
        // From here each sub-object is attempted only if everything before it succeeded, so after
        // a failure the remaining fields are still null or zero for the release.
        if (ok)
            ok = (a->spkInfo = ZelAudioAesSpkInfoConstruct(sampleRate, allocator)) != nullptr;
        if (ok)
            ok = (a->micInfo = ZelAudioAesMicInfoConstruct(sampleRate, block, allocator)) != nullptr;
        if (ok)
        {
            // Primed for equal input and output rates to match referenceRate, set above. The first
            // chunk at another rate makes the reference feed restart it.
            ok = ZelAudioResamplerConstructPrimed(&a->resampler, (ZelInt32)sampleRate, (ZelInt32)sampleRate, 2, 1,
                                                  allocator) != nullptr;
            a->resamplerBuilt = ok ? 1 : 0;
        }
        if (!ok)
            ZelAudioAesRelease(a);
    }
    // The transform is not part of what ZelAudioAesRelease frees, so it is destructed separately
    // here, as in the resize and the destruction.
    if (!ok)
        ZelAudioRFFTDestruct(&a->transform);
    return ok;
}

// Returns the given storage as a ready object, switched off, or null. After any failure past the
// null checks the allocator field is null, which ZelAudioAESDestruct takes as nothing to do.
ZelAudioAES *ZelAudioAESConstruct(ZelAudioAES *aes, ZelUint32 frameLength, ZelUint32 sampleRate,
                                  ZelUint32 extraLength, ZelAllocator *allocator)
{
    if (aes == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(aes, 0, sizeof(*aes));
    ZelUint32 bands = 0, block = 0;
    ZelUint64 ring = 0;
    if (!ZelAudioAesShape(frameLength, sampleRate, extraLength, &bands, &block, &ring))
        return nullptr;
    ZelAudioAES *a = aes;
    if (ZelMutexConstruct(&a->lock) == nullptr)
        return nullptr;
    ZelMutexLock(&a->lock);
    if (!ZelAudioAesBuildLocked(a, frameLength, sampleRate, extraLength, allocator, bands, block, ring))
    {
        // Marks the object as not constructed, so a later destruct call returns before it touches
        // the mutex destructed below.
        a->allocator = nullptr;
        ZelMutexUnlock(&a->lock);
        ZelMutexDestruct(&a->lock);
        return nullptr;
    }
    // The reset takes the same lock while it is held here, so this relies on ZelMutex letting its
    // owner lock it again. The resize does the same.
    ZelAudioAESReset(a, 0);
    ZelMutexUnlock(&a->lock);
    return a;
}

// Rebuilds the object for a new format in place, keeping its mutex and allocator. On success it is
// off and has no streams, as after construction. If the rebuild fails, the sub-objects are gone
// and reference chunks are turned away, but the allocator stays set so that the destruction still
// runs.
ZelBool ZelAudioAESResize(ZelAudioAES *aes, ZelUint32 frameLength, ZelUint32 sampleRate, ZelUint32 extraLength)
{
    if (aes == nullptr || aes->allocator == nullptr)
        return ZEL_FALSE;
    ZelUint32 bands = 0, block = 0;
    ZelUint64 ring = 0;
    // The new format is checked before anything is torn down, so a refused one leaves the current
    // setup working.
    if (!ZelAudioAesShape(frameLength, sampleRate, extraLength, &bands, &block, &ring))
        return ZEL_FALSE;
    // The playback thread may be feeding the reference right now: it holds
    // the lock while it does, and the lock itself stays.
    ZelMutexLock(&aes->lock);
    // Kept in a local because the clearing below wipes the field.
    ZelAllocator *allocator = aes->allocator;
    __atomic_store_n(&aes->on, (ZelUint8)0, __ATOMIC_RELEASE);
    // This has to come before the fields are cleared, since the array sizes and pointers are read
    // from them.
    ZelAudioAesRelease(aes);
    ZelAudioRFFTDestruct(&aes->transform);
    static_assert(offsetof(ZelAudioAES, on) < offsetof(ZelAudioAES, lock) &&
                      offsetof(ZelAudioAES, streamCount) < offsetof(ZelAudioAES, lock),
                  "only the on byte and the stream count come before the lock");
    // Clearing starts just after the lock, because overwriting a mutex that is held, and that the
    // playback thread may be waiting on, would break it. The fields in front of the lock are set
    // one by one instead.
    const size_t rest = offsetof(ZelAudioAES, lock) + sizeof(aes->lock);
    std::memset(reinterpret_cast<unsigned char *>(aes) + rest, 0, sizeof(*aes) - rest);
    aes->streamCount = 0;
    const bool built = ZelAudioAesBuildLocked(aes, frameLength, sampleRate, extraLength, allocator, bands, block, ring);
    if (built)
        ZelAudioAESReset(aes, 0);
    else
        aes->allocator = allocator;  // the destruction still frees the lock
    ZelMutexUnlock(&aes->lock);
    return built ? ZEL_TRUE : ZEL_FALSE;
}

// Waits for a chunk or frame in progress by taking the lock, then frees everything. Nulling the
// allocator makes a second call return at once. No other thread may still be about to use the
// object, as its mutex ends here.
void ZelAudioAESDestruct(ZelAudioAES *aes)
{
    if (aes == nullptr || aes->allocator == nullptr)
        return;
    ZelMutexLock(&aes->lock);
    ZelAudioAesRelease(aes);
    ZelAudioRFFTDestruct(&aes->transform);
    aes->allocator = nullptr;
    ZelMutexUnlock(&aes->lock);
    ZelMutexDestruct(&aes->lock);
}

void ZelAudioAESReset(ZelAudioAES *aes, ZelInt32 reason)
{
    (void)reason;
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    ZelMutexLock(&aes->lock);
    ZelAudioAesResetLocked(aes);
    ZelMutexUnlock(&aes->lock);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Aes is reset.");
}

void ZelAudioAesSetAesOn(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    __atomic_store_n(&aes->on, (ZelUint8)1, __ATOMIC_RELEASE);
    // Clears what the rings and estimates still hold from before the suppressor was switched off,
    // so the new run does not align against old playback.
    ZelAudioAESReset(aes, 6);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Aes is set to on.");
}

// Changes just the flag and does not wait for a frame in progress. Neither the reference feed nor
// the frame driver tests the flag, so callers that want to skip the work have to ask
// ZelAudioAesIsAesOn themselves.
void ZelAudioAesSetAesOff(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    __atomic_store_n(&aes->on, (ZelUint8)0, __ATOMIC_RELEASE);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Aes is set to off.");
}

ZelUint8 ZelAudioAesIsAesOn(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return 0;
    }
    return __atomic_load_n(&aes->on, __ATOMIC_ACQUIRE);
}

void ZelAudioAesAddStream(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    ZelMutexLock(&aes->lock);
    aes->streamCount++;
    ZelMutexUnlock(&aes->lock);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Stream added.");
}

void ZelAudioAesRemoveStream(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    ZelMutexLock(&aes->lock);
    // A removal without a matching add leaves the count at 0 rather than below it.
    aes->streamCount = std::max(aes->streamCount - 1, 0);
    ZelMutexUnlock(&aes->lock);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Stream removed.");
}

ZelInt32 ZelAudioAesGetStreamNum(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return 0;
    }
    ZelMutexLock(&aes->lock);
    ZelInt32 count = aes->streamCount;
    ZelMutexUnlock(&aes->lock);
    return count;
}

void ZelAudioAesSetStreamNum(ZelAudioAES *aes, ZelUint32 count)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return;
    }
    ZelMutexLock(&aes->lock);
    aes->streamCount = (ZelInt32)count;
    ZelMutexUnlock(&aes->lock);
    AES_LOG(ZEL_LOG_LEVEL_INFO, "Stream num set to %u.", count);
}

// ---------------------------------------------------------------------------
// Reference feed.

// One piece of a chunk, small enough for every scratch: into the speaker
// analysis, the reference ring and the far-end flag rings.
static void ZelAudioAesFeedPiece(ZelAudioAES *a, const ZelInt16 *samples, ZelUint32 frames, ZelUint32 channels,
                                 ZelUint32 rate, const ZelInt32 *voice, const ZelInt32 *voiced,
                                 const ZelInt32 *active, ZelUint32 blocks)
{
    // In the simplest case, one channel at the suppressor's own rate, the caller's samples are
    // used directly; the other cases redirect this to a scratch buffer.
    const ZelInt16 *chunk = samples;
    ZelUint32 count = frames;
    if (rate == a->sampleRate)
    {
        if (channels != 1)
        {
            // Keeps the first channel and drops the others: with two channels, frame 3 comes from
            // sample 6. The microphone analysis buffer serves as scratch here, which the object's
            // lock makes possible because the frame driver holds it too.
            for (ZelUint32 i = 0; i < frames; i++)
                a->micInfo->buf[i] = samples[i * channels];
            chunk = a->micInfo->buf;
        }
    }
    else
    {
        const ZelInt16 *input = samples;
        if (channels != 1)
        {
            // The first channel goes into the speaker buffer this time, because the microphone
            // buffer is about to receive the resampler's output.
            for (ZelUint32 i = 0; i < frames; i++)
                a->spkInfo->buf[i] = samples[i * channels];
            input = a->spkInfo->buf;
        }
        // The size comes back in bytes, so 320 means 160 samples. After a failed conversion the
        // count is 0: the piece adds no samples, but its flags still enter the rings.
        ZelUint32 size = 0;
        if (!ZelAudioResamplerResample(&a->resampler, input, (ZelInt32)rate, a->micInfo->buf, (ZelInt32)a->sampleRate,
                                       &size, frames, 2, 1, ZEL_AUDIO_AES_SCRATCH * 2u))
            size = 0;
        chunk = a->micInfo->buf;
        count = size / 2;
    }
    // Tells the tracker how many new far-end blocks the next microphone frame has to vote on.
    ZelAudioAesTalkTrackerAddUnvoted(a->talkTracker, (ZelInt32)blocks);
    ZelAudioAesSpeakerChunk(a->spkInfo, voice, voiced, active, blocks, chunk, count, a->blockLength);
    // referenceScratch holds 20 frames of samples; the splitting in
    // ZelAudioAESUpdateReferenceInformation keeps a piece within that.
    for (ZelUint32 i = 0; i < count; i++)
        a->referenceScratch[i] = (float)chunk[i];
    for (ZelUint32 i = 0; i < count; i++)
    {
        a->referenceRing[a->refWrite] = a->referenceScratch[i];
        a->refWrite = a->refWrite + 1 == a->ringLength ? 0 : a->refWrite + 1;
    }
    // The flag rings advance one slot per 10-ms block and share one write position, so a slot
    // describes the same block in all three. flagWrite is the next free slot, and the newest flags
    // sit one behind it.
    for (ZelUint32 b = 0; b < blocks; b++)
    {
        a->farVoiceRing[a->flagWrite] = voice[b];
        a->farVoicedRing[a->flagWrite] = voiced[b];
        a->farActiveRing[a->flagWrite] = active[b];
        a->flagWrite = (a->flagWrite + 1) % ZEL_AUDIO_AES_FLAG_RING;
    }
}

// Entry point of the playback thread. The count covers all channels together, and the three flag
// arrays must each hold as many entries as there are blocks. The chunk is fed in pieces under one
// hold of the lock, so a capture frame sees all of it or none.
void ZelAudioAESUpdateReferenceInformation(ZelAudioAES *aes, const ZelInt16 *samples, ZelUint32 count,
                                           const ZelInt32 *voice, const ZelInt32 *voiced, const ZelInt32 *active,
                                           ZelUint32 blocks, ZelUint32 sampleRate, ZelUint32 channels)
{
    if (aes == nullptr || samples == nullptr || voice == nullptr || voiced == nullptr || active == nullptr ||
        sampleRate == 0 || channels == 0)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "some or all of the input parameters are null.");
        return;
    }
    // The capture thread may rebuild the sub-objects for a new format: they
    // are read under the lock.
    ZelMutexLock(&aes->lock);
    if (aes->micInfo == nullptr || aes->spkInfo == nullptr)
    {
        ZelMutexUnlock(&aes->lock);
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "aes->micInfo or aes->spkInfo parameters are null.");
        return;
    }
    if (aes->micInfo->buf == nullptr || aes->spkInfo->buf == nullptr)
    {
        ZelMutexUnlock(&aes->lock);
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "aes->micInfo->buf or aes->spkInfo->buf parameters are null.");
        return;
    }
    // A chunk at the suppressor's own rate needs no conversion, so it leaves the resampler as it
    // is. Otherwise the resampler is rebuilt only when the rate differs from that of the last
    // converted chunk.
    if (sampleRate != aes->sampleRate && sampleRate != aes->referenceRate)
    {
        if (aes->resamplerBuilt)
            aes->resamplerBuilt = ZelAudioResamplerRestartPrimed(&aes->resampler, (ZelInt32)sampleRate,
                                                                 (ZelInt32)aes->sampleRate, 2, 1) == ZEL_TRUE;
        else
            aes->resamplerBuilt = ZelAudioResamplerConstructPrimed(&aes->resampler, (ZelInt32)sampleRate,
                                                                   (ZelInt32)aes->sampleRate, 2, 1,
                                                                   aes->allocator) != nullptr;
        if (!aes->resamplerBuilt)
        {
            // Rebuilt on the next chunk: the recorded rate no longer matches.
            aes->referenceRate = 0;
            // The whole chunk is dropped, flags included, so the sample ring and the flag rings
            // stay in step.
            ZelMutexUnlock(&aes->lock);
            return;
        }
        aes->referenceRate = sampleRate;
    }
    // A chunk longer than the scratch goes in pieces of whole 10-ms blocks,
    // which keeps the reference continuous. A piece gives at most
    // min(20 F, 38400) samples at the suppressor's rate (a little room is
    // left for the converter's rounding) and holds at most 38400 samples of
    // one channel at its own rate.
    ZelUint32 frames = count / channels;
    // With frames of 320 samples at 16000 Hz, the room is 6400 - 32 = 6368 samples, or 39 whole
    // blocks. Input at 48000 Hz would allow 80 blocks by its own limit, so 39 wins and a piece is
    // 18720 input frames.
    ZelUint64 room = std::min<ZelUint64>(20ull * aes->frameLength, ZEL_AUDIO_AES_SCRATCH) - 32;
    ZelUint64 pieceBlocks = std::min<ZelUint64>(room / aes->blockLength, ZEL_AUDIO_AES_SCRATCH * 100ull / sampleRate);
    pieceBlocks = std::max<ZelUint64>(pieceBlocks, 1);
    // A piece of no frames would leave the loop below without progress, hence the minimum of one.
    ZelUint32 pieceFrames = (ZelUint32)std::max<ZelUint64>(pieceBlocks * sampleRate / 100, 1);
    ZelUint32 done = 0, flagsDone = 0;
    // The body runs once even for a chunk without frames, so that its flags are still recorded.
    do
    {
        ZelUint32 n = std::min(pieceFrames, frames - done);
        bool last = done + n >= frames;
        // The last piece takes all remaining flags, so none is lost if the flag count does not
        // match the audio exactly. For one second at 48000 Hz with 100 flags and pieces of 39
        // blocks, the pieces take 39, 39 and 22.
        ZelUint32 flagCount = last ? blocks - flagsDone : std::min<ZelUint32>((ZelUint32)pieceBlocks, blocks - flagsDone);
        ZelAudioAesFeedPiece(aes, samples + (ZelUint64)done * channels, n, channels, sampleRate, voice + flagsDone,
                             voiced + flagsDone, active + flagsDone, flagCount);
        done += n;
        flagsDone += flagCount;
    } while (done < frames);
    ZelMutexUnlock(&aes->lock);
}

// ---------------------------------------------------------------------------
// Frame driver.

ZelInt32 ZelAudioAESRunEchoSuppressor(ZelAudioAES *aes, const ZelInt16 *samples, const ZelInt32 *voice,
                                      const ZelInt32 *voiced, const ZelInt32 *active, ZelInt16 *output)
{
    if (aes == nullptr || samples == nullptr || voice == nullptr || voiced == nullptr || active == nullptr ||
        output == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Some or all of the input parameters are null.");
        return 0;
    }
    // Starting values that stand wherever the analysis sets nothing: full gain floor, no
    // adaptation and a delay of 50 ms, which is 5 blocks or, at 16000 Hz, 800 samples.
    ZelAudioAesFrameResult result;
    for (ZelUint32 u = 0; u < ZEL_AUDIO_AES_MAX_BLOCKS; u++)
    {
        result.gainFloor[u] = 1.0f;
        result.adaptation[u] = 0;
    }
    result.delayBlocks = 5;
    result.delaySamples = (ZelInt32)(aes->sampleRate * 50 / 1000);
    ZelMutexLock(&aes->lock);
    ZelUint32 m = aes->blocksPerFrame, b = aes->blockLength;
    // Near-end only: the microphone shows voice while the far end has been
    // silent for 300 ms, so there is no echo to suppress.
    aes->nearEndOnly = 0;
    bool anyVoice = false;
    for (ZelUint32 u = 0; u < m; u++)
        anyVoice = anyVoice || voice[u] != 0;
    if (anyVoice)
    {
        bool farActive = false;
        // Looks at the 30 newest far-end flags, starting with the one just behind the write
        // position. The ring length is added first so that the unsigned difference cannot drop
        // below zero.
        for (ZelUint32 i = 1; i <= 30; i++)
            farActive = farActive ||
                        aes->farActiveRing[(aes->flagWrite + ZEL_AUDIO_AES_FLAG_RING - i) % ZEL_AUDIO_AES_FLAG_RING] != 0;
        aes->nearEndOnly = farActive ? 0 : 1;
    }
    // The tracker must be updated before its two verdicts are read, so that they include the
    // far-end blocks that arrived since the last frame.
    ZelAudioAesTalkTrackerUpdate(aes->talkTracker, aes, active);
    ZelUint8 evidence = ZelAudioAesTalkTrackerGetEchoEvidence(aes->talkTracker);
    ZelUint8 noEcho = ZelAudioAesTalkTrackerGetNoEcho(aes->talkTracker);
    float floorLevel = aes->micFloorMean * 4.0f * (float)aes->transformLength;
    ZelAudioAesAnalyzeFrame(aes->micInfo, aes->spkInfo, voice, voiced, active, m, samples, aes->frameLength, &result,
                            evidence, noEcho, aes->nearEndOnly, floorLevel);
    // The ring keeps L samples; the aligned reads of the frame reach back
    // B + delay and forward F + B from there, which a frame length of one
    // block and no extra length would not leave room for.
    result.delaySamples = std::min<ZelInt32>(result.delaySamples, (ZelInt32)(aes->ringLength - aes->frameLength - 2 * b));
    aes->delayBlocks = result.delayBlocks;
    ZelInt64 L = aes->ringLength;
    // The remainder of a negative number is negative in C++, so the ring length is added and the
    // remainder taken again. With a ring of 4000, a write position of 100, blocks of 160 and a
    // delay of 800, -860 becomes 3140.
    aes->refRead = (ZelUint32)((((ZelInt64)aes->refWrite - (b + (ZelInt64)result.delaySamples)) % L + L) % L);
    ZelInt64 ring = ZEL_AUDIO_AES_FLAG_RING;
    // Placed so that the five-slot look-ahead below fits the delay: with 2 blocks per frame, a
    // delay of 5 and a write position of 10 this gives 4, and the last block's newest flag is then
    // read from slot 9, the latest one written.
    aes->flagRead =
        (ZelUint32)((((ZelInt64)aes->flagWrite - ((ZelInt64)m + result.delayBlocks - 1)) % ring + ring) % ring);
    for (ZelUint32 i = 0; i < aes->frameLength; i++)
        aes->micSamples[i] = (float)samples[i];
    for (ZelUint32 u = 0; u < m; u++)
    {
        ZelUint32 r = aes->flagRead;
        for (ZelUint32 e = 0; e < ZEL_AUDIO_AES_VOICE_WINDOW; e++)
        {
            // Entry 0 is the newest flag of the window, 4 slots ahead of the read position, and
            // higher entries go back in time, the same order as in the near-end history.
            ZelUint32 at = (r + 4 - e) % ZEL_AUDIO_AES_FLAG_RING;
            aes->farVoice[e] = aes->farVoiceRing[at];
            aes->farVoiced[e] = aes->farVoicedRing[at];
            aes->farActive[e] = aes->farActiveRing[at];
        }
        // Shifts from the oldest end, since going upwards would copy entry 0 into every slot. A
        // gap bridged for one block moves along with the rest and stays filled for the next ones.
        // Only single gaps close: 1, 0, 1 becomes 1, 1, 1, while 1, 0, 0, 1 stays.
        for (ZelUint32 e = ZEL_AUDIO_AES_VOICE_WINDOW - 1; e > 0; e--)
        {
            aes->nearVoice[e] = aes->nearVoice[e - 1];
            aes->nearVoiced[e] = aes->nearVoiced[e - 1];
            aes->nearActive[e] = aes->nearActive[e - 1];
        }
        aes->nearVoice[0] = voice[u];
        aes->nearVoiced[0] = voiced[u];
        aes->nearActive[0] = active[u];
        // Bridge one-block gaps in the voice history.
        for (ZelUint32 e = 1; e <= 3; e++)
            if (aes->nearVoice[e - 1] == 1 && aes->nearVoice[e + 1] == 1 && aes->nearVoice[e] == 0)
                aes->nearVoice[e] = 1;
        ZelAudioAesProcessBlock(aes, aes->micSamples + u * b, output + u * b, u, result.gainFloor[u],
                                result.adaptation[u]);
        // Both read positions move on by one block, in samples and in flags, so the reference
        // audio and its flags stay aligned through the frame.
        aes->refRead = aes->refRead + b >= aes->ringLength ? aes->refRead + b - aes->ringLength : aes->refRead + b;
        aes->flagRead = (aes->flagRead + 1) % ZEL_AUDIO_AES_FLAG_RING;
    }
    // The tracker has voted on these blocks, and counting them again in the next frame would bias
    // it. No chunk can slip in between the update and this call, because the lock is held
    // throughout.
    ZelAudioAesTalkTrackerClearUnvoted(aes->talkTracker);
    ZelMutexLock(&aes->micInfo->lock);
    // The reported delay is kept within 10 to 300, so a return of 0 can only mean a null argument.
    ZelInt32 delay = std::min(std::max(aes->micInfo->delayEstimate, 10), 300);
    ZelMutexUnlock(&aes->micInfo->lock);
    ZelMutexUnlock(&aes->lock);
    return delay;
}

// ---------------------------------------------------------------------------
// Accessors.

void ZelAudioAesGetFarEndVoice(ZelAudioAES *aes, ZelInt32 *destination, ZelUint32 *count)
{
    if (aes == nullptr || destination == nullptr || count == nullptr)
        return;
    ZelMutexLock(&aes->lock);
    // The count is written but never read as a capacity, so the destination must have room for a
    // full frame's blocks, at most 8.
    std::memcpy(destination, aes->farVoiceOutput, aes->blocksPerFrame * sizeof(ZelInt32));
    *count = aes->blocksPerFrame;
    ZelMutexUnlock(&aes->lock);
}

void ZelAudioAesGetSpeakerVoiceHistory(ZelAudioAES *aes, ZelInt32 *destination, ZelUint32 count)
{
    if (aes == nullptr || destination == nullptr)
        return;
    ZelMutexLock(&aes->lock);
    ZelAudioAesSpkInfo *spk = aes->spkInfo;
    if (spk != nullptr)
    {
        ZelMutexLock(&spk->lock);
        // Never more than the history keeps behind its write position.
        ZelInt32 n = std::min<ZelInt32>((ZelInt32)std::min<ZelUint32>(count, ZEL_AUDIO_AES_BLOCK_HISTORY),
                                        spk->write - 5);
        // Copies oldest first and leaves out the five newest entries. With a write position of 100
        // and a count of 20 it returns entries 75 to 94. If fewer than 6 entries exist nothing is
        // copied, and the destination beyond the copied part stays untouched.
        for (ZelInt32 i = 0; i < n; i++)
            destination[i] = spk->columns[ZEL_AES_COL_VOICE][spk->write - (n + 5) + i];
        ZelMutexUnlock(&spk->lock);
    }
    ZelMutexUnlock(&aes->lock);
}

// Gives the coupling in whole decibels, with -99 for a null or switched-off suppressor. Until more
// than 6 coupling updates have been made the value counts as 0, which the lower limit of 1e-8
// turns into -80. A coupling of 0.5 gives -3, as the conversion drops the fraction.
ZelInt32 ZelAudioAesGetEchoCoupling(ZelAudioAES *aes)
{
    if (aes == nullptr)
    {
        AES_LOG(ZEL_LOG_LEVEL_ERROR, "Input AES is null.");
        return -99;
    }
    if (__atomic_load_n(&aes->on, __ATOMIC_ACQUIRE) == 0)
        return -99;
    ZelMutexLock(&aes->lock);
    float c = 0.0f;
    if (aes->micInfo != nullptr)
    {
        ZelMutexLock(&aes->micInfo->lock);
        c = aes->micInfo->couplingUpdates > 6 ? aes->micInfo->coupling : 0.0f;
        ZelMutexUnlock(&aes->micInfo->lock);
    }
    ZelMutexUnlock(&aes->lock);
    return (ZelInt32)(10.0f * std::log10(std::max(c, 1e-8f)));
}

// ---------------------------------------------------------------------------
// Talk tracker.

ZelAudioAesTalkTracker *ZelAudioAesTalkTrackerConstruct(ZelAudioAesTalkTracker *tracker)
{
    if (tracker == nullptr)
        return nullptr;
    std::memset(tracker, 0, sizeof(*tracker));
    if (ZelMutexConstruct(&tracker->lock) == nullptr)
        return nullptr;
    // The reset locks the tracker, so the mutex has to be constructed first.
    ZelAudioAesTalkTrackerReset(tracker);
    return tracker;
}

void ZelAudioAesTalkTrackerDestruct(ZelAudioAesTalkTracker *tracker)
{
    if (tracker != nullptr)
        ZelMutexDestruct(&tracker->lock);
}

void ZelAudioAesTalkTrackerReset(ZelAudioAesTalkTracker *t)
{
    if (t == nullptr)
        return;
    ZelMutexLock(&t->lock);
    std::memset(t->activeRing, 0, sizeof(t->activeRing));
    std::memset(t->reactingVotes, 0, sizeof(t->reactingVotes));
    std::memset(t->silentVotes, 0, sizeof(t->silentVotes));
    t->activeIndex = t->reactingIndex = t->silentIndex = 0;
    t->reactingCount = t->silentCount = 0;
    t->unvotedBlocks = 0;
    t->voteTotal = 0;
    t->micBlocks = 0;
    // Echo is assumed until enough votes say otherwise.
    t->echoEvidence = 1;
    t->noEcho = 0;
    ZelMutexUnlock(&t->lock);
}

// The amount adds up over all chunks that arrive between two microphone frames.
void ZelAudioAesTalkTrackerAddUnvoted(ZelAudioAesTalkTracker *t, ZelInt32 count)
{
    if (t == nullptr)
        return;
    ZelMutexLock(&t->lock);
    t->unvotedBlocks += count;
    ZelMutexUnlock(&t->lock);
}

void ZelAudioAesTalkTrackerClearUnvoted(ZelAudioAesTalkTracker *t)
{
    if (t == nullptr)
        return;
    ZelMutexLock(&t->lock);
    t->unvotedBlocks = 0;
    ZelMutexUnlock(&t->lock);
}

// One vote into a window pair: the chosen window's slot becomes 1, the other
// window's slot at its own index becomes 0.
static void ZelAudioAesVote(ZelInt32 *yes, ZelInt32 *yesIndex, ZelInt32 *yesCount, ZelInt32 *no, ZelInt32 *noIndex,
                            ZelInt32 *noCount)
{
    // The count rises only if the slot was 0, and the other window's count drops by what its slot
    // held. Each count therefore stays equal to the number of ones in its window, without
    // recounting.
    if (yes[*yesIndex] == 0)
        (*yesCount)++;
    yes[*yesIndex] = 1;
    *noCount -= no[*noIndex];
    no[*noIndex] = 0;
    *yesIndex = (*yesIndex + 1) % ZEL_AUDIO_AES_TALK_VOTES;
    *noIndex = (*noIndex + 1) % ZEL_AUDIO_AES_TALK_VOTES;
}

// Records the frame's microphone activity, then casts one vote for each far-end voiced block that
// has become due. The votes go to the silent window if the whole activity ring is empty, otherwise
// to the reacting one. Without new far-end blocks the evidence keeps its last value. The caller
// holds the suppressor's lock, since the far-end ring is read here.
void ZelAudioAesTalkTrackerUpdate(ZelAudioAesTalkTracker *t, const ZelAudioAES *aes, const ZelInt32 *active)
{
    if (t == nullptr || aes == nullptr || active == nullptr)
        return;
    ZelMutexLock(&t->lock);
    for (ZelUint32 u = 0; u < aes->blocksPerFrame; u++)
    {
        t->activeRing[t->activeIndex] = active[u];
        t->activeIndex = (t->activeIndex + 1) % ZEL_AUDIO_AES_TALK_ACTIVE;
    }
    // This verdict holds for one frame only, unlike the evidence, which carries over.
    t->noEcho = 0;
    ZelInt32 n = t->unvotedBlocks;
    if (n > 0)
    {
        // The far end's voiced blocks whose echo would have reached the
        // microphone by now: 35 blocks behind the newest reference block.
        ZelInt32 s = 0;
        for (ZelInt32 i = 1; i <= n; i++)
        {
            // For i = 1 this is 36 slots behind the write position, so 35 behind the newest block,
            // or 350 ms. The result can be negative near the start of the ring and is then moved
            // up by one ring length.
            ZelInt64 at = ((ZelInt64)aes->flagWrite - 35 - i) % (ZelInt64)ZEL_AUDIO_AES_FLAG_RING;
            if (at < 0)
                at += ZEL_AUDIO_AES_FLAG_RING;
            s += aes->farVoicedRing[at] != 0 ? 1 : 0;
        }
        ZelInt32 total = 0;
        for (ZelInt32 i = 0; i < ZEL_AUDIO_AES_TALK_ACTIVE; i++)
            total += t->activeRing[i] != 0 ? 1 : 0;
        if (s > 0)
        {
            for (ZelInt32 i = 0; i < s; i++)
            {
                if (total == 0)
                    ZelAudioAesVote(t->silentVotes, &t->silentIndex, &t->silentCount, t->reactingVotes,
                                    &t->reactingIndex, &t->reactingCount);
                else
                    ZelAudioAesVote(t->reactingVotes, &t->reactingIndex, &t->reactingCount, t->silentVotes,
                                    &t->silentIndex, &t->silentCount);
            }
            if (total == 0)
                t->noEcho = 1;
            t->silentCount = std::max(t->silentCount, 0);
            t->reactingCount = std::max(t->reactingCount, 0);
            t->voteTotal += s;
            // Under 50 votes in total the answer stays 1. After that echo is ruled out only when
            // silent votes outnumber reacting ones: 25 silent against 30 reacting gives 1, and so
            // does a tie.
            t->echoEvidence = t->voteTotal < 50 ? 1 : (t->silentCount <= t->reactingCount ? 1 : 0);
        }
    }
    t->micBlocks += (ZelInt32)aes->blocksPerFrame;
    ZelMutexUnlock(&t->lock);
}

// A null tracker answers like a freshly reset one, with echo assumed here and no-echo denied in
// the function below.
ZelUint8 ZelAudioAesTalkTrackerGetEchoEvidence(ZelAudioAesTalkTracker *t)
{
    if (t == nullptr)
        return 1;
    ZelMutexLock(&t->lock);
    ZelUint8 v = t->echoEvidence;
    ZelMutexUnlock(&t->lock);
    return v;
}

ZelUint8 ZelAudioAesTalkTrackerGetNoEcho(ZelAudioAesTalkTracker *t)
{
    if (t == nullptr)
        return 0;
    ZelMutexLock(&t->lock);
    ZelUint8 v = t->noEcho;
    ZelMutexUnlock(&t->lock);
    return v;
}
