#include "ZelAudioBuffer.h"

#include <cstring>

#include "ZelAssert.h"
#include "ZelAudio.h"
#include "ZelAudioLevel.h"
#include "ZelLog.h"
#include "ZelTime.h"

#define ZEL_AUDIO_BUFFER_UNSET ((ZelInt64)0x7FFFFFFFFFFFFFFFLL)
#define ZEL_AUDIO_BUFFER_MS ((ZelInt64)1000000)
#define ZEL_AUDIO_BUFFER_STORAGE_MS 2000u
#define ZEL_AUDIO_BUFFER_SCRATCH_MS 1000u
// A reader finds the buffer charged once this much is stored.
#define ZEL_AUDIO_BUFFER_CHARGED_MS 70u
// The block sizes of the data buffer must keep their bit count in 32 bits.
#define ZEL_AUDIO_BUFFER_MAX_STORAGE (0xFFFFFFFFu / 8u - 1u)

#define ZEL_AUDIO_BUFFER_LOG(level, ...) \
    ZEL_LOG_PRINTF((level), ZelAudioGetLogCategory(ZEL_AUDIO_LOG_BUFFER), __VA_ARGS__)

static inline const char *ZelAudioBufferName(const ZelAudioBuffer *buffer)
{
    return ZelStringCStr(&buffer->name);
}

static inline unsigned long long ZelAudioBufferNsToMs(ZelUint64 ns)
{
    return (unsigned long long)(ns / (ZelUint64)ZEL_AUDIO_BUFFER_MS);
}

// Tracker ---------------------------------------------------------------------

ZelAudioBufferTracker *ZelAudioBufferTrackerConstruct(ZelAudioBufferTracker *tracker, ZelTime window,
                                                      ZelAllocator *allocator)
{
    if (tracker == nullptr)
        return nullptr;
    tracker->allocator = allocator;
    tracker->window = window;
    tracker->windowStart = ZEL_AUDIO_BUFFER_UNSET;
    tracker->currentMaximum = 0;
    tracker->previousMaximum = 0;
    tracker->currentMinimum = 0;
    tracker->previousMinimum = 0;
    tracker->mean = 0;
    tracker->spikeCount = 0;
    tracker->spikeMean = ZEL_AUDIO_BUFFER_UNSET;
    return tracker;
}

// A value above three times the running mean is a spike: the first three of
// a window leave the extremes alone, later ones enter as the spikes' own
// running mean, so a single late packet does not widen the thresholds but a
// recurring one does. Extremes cover the current and the previous window.
void ZelAudioBufferTrackerUpdate(ZelAudioBufferTracker *tracker, ZelTime now, ZelInt64 value)
{
    if (tracker == nullptr)
        return;
    if (tracker->windowStart == ZEL_AUDIO_BUFFER_UNSET)
    {
        tracker->currentMaximum = value;
        tracker->currentMinimum = value;
        tracker->windowStart = now;
    }
    else
    {
        tracker->mean = tracker->mean + (value - tracker->mean) / 16;
        ZelInt64 taken = value;
        if (value > 3 * tracker->mean)
        {
            if (tracker->spikeMean == ZEL_AUDIO_BUFFER_UNSET)
                tracker->spikeMean = value;
            else
                tracker->spikeMean = tracker->spikeMean + (value - tracker->spikeMean) / 16;
            tracker->spikeCount++;
            taken = tracker->spikeCount > 3 ? tracker->spikeMean : tracker->currentMaximum;
        }
        if (taken > tracker->currentMaximum)
            tracker->currentMaximum = taken;
        if (taken < tracker->currentMinimum)
            tracker->currentMinimum = taken;
    }
    ZelInt64 elapsed = (ZelInt64)((ZelUint64)now - (ZelUint64)tracker->windowStart);
    if (elapsed > 2 * tracker->window)
    {
        tracker->windowStart = now;
    }
    else if (elapsed > tracker->window)
    {
        tracker->previousMaximum = tracker->currentMaximum;
        tracker->previousMinimum = tracker->currentMinimum;
        tracker->currentMaximum = 0;
        tracker->currentMinimum = ZEL_AUDIO_BUFFER_UNSET;
        tracker->spikeCount = 0;
        tracker->spikeMean = ZEL_AUDIO_BUFFER_UNSET;
        tracker->windowStart = now;
    }
}

ZelInt64 ZelAudioBufferTrackerGetMaximum(const ZelAudioBufferTracker *tracker)
{
    return tracker->currentMaximum > tracker->previousMaximum ? tracker->currentMaximum : tracker->previousMaximum;
}

ZelInt64 ZelAudioBufferTrackerGetMinimum(const ZelAudioBufferTracker *tracker)
{
    return tracker->currentMinimum < tracker->previousMinimum ? tracker->currentMinimum : tracker->previousMinimum;
}

ZelInt64 ZelAudioBufferTrackerGetMean(const ZelAudioBufferTracker *tracker)
{
    return tracker->mean;
}

// Statistics ------------------------------------------------------------------

static void ZelAudioBufferStatsCopyCounters(ZelAudioBufferStats *stats, const ZelAudioBufferStats *source)
{
    stats->buffered = source->buffered;
    stats->lowest = source->lowest;
    stats->low = source->low;
    stats->high = source->high;
    stats->highest = source->highest;
    stats->max = source->max;
    stats->total = source->total;
    stats->under = source->under;
    stats->over = source->over;
}

ZelAudioBufferStats *ZelAudioBufferStatsConstruct(ZelAudioBufferStats *stats, ZelAllocator *allocator)
{
    if (stats == nullptr || ZelStringConstructDefault(&stats->name, allocator) == nullptr)
        return nullptr;
    stats->buffered = stats->lowest = stats->low = stats->high = stats->highest = stats->max = 0;
    stats->total = stats->under = stats->over = 0;
    return stats;
}

ZelAudioBufferStats *ZelAudioBufferStatsConstructCopy(ZelAudioBufferStats *stats, const ZelAudioBufferStats *source)
{
    if (stats == nullptr || source == nullptr || ZelStringConstructCopy(&stats->name, &source->name) == nullptr)
        return nullptr;
    ZelAudioBufferStatsCopyCounters(stats, source);
    return stats;
}

ZelAudioBufferStats *ZelAudioBufferStatsAssign(ZelAudioBufferStats *stats, const ZelAudioBufferStats *source)
{
    if (stats == nullptr || source == nullptr)
        return nullptr;
    if (stats != source)
    {
        if (ZelStringAssign(&stats->name, &source->name) == nullptr)
            return nullptr;
        ZelAudioBufferStatsCopyCounters(stats, source);
    }
    return stats;
}

ZelBool ZelAudioBufferStatsEqual(const ZelAudioBufferStats *a, const ZelAudioBufferStats *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(ZelStringCStr(&a->name), ZelStringCStr(&b->name)) == 0 && a->buffered == b->buffered &&
           a->max == b->max && a->total == b->total && a->under == b->under && a->over == b->over;
}

void ZelAudioBufferStatsDestruct(ZelAudioBufferStats *stats)
{
    if (stats != nullptr)
        ZelStringDestruct(&stats->name);
}

// Ring ------------------------------------------------------------------------
//
// Data lies from the read position to the write position, or, once the write
// position wrapped below the read position, from the read position to the
// end-of-data position and on from the storage start to the write position.
// The write position wraps early (leaving end-of-data behind it) when a block
// does not fit before the storage end, so every block lies in one piece. The
// write and read positions meet only when the buffer is empty.

static inline ZelUint8 *ZelAudioBufferStorageEnd(const ZelAudioBuffer *buffer)
{
    return buffer->storage + (buffer->storageBlock != nullptr ? buffer->storageBlock->capacity : 0u);
}

static void ZelAudioBufferCheckInvariants(const ZelAudioBuffer *buffer)
{
#ifndef NDEBUG
    ZelUint64 stored = buffer->writePosition >= buffer->readPosition
                           ? (ZelUint64)(buffer->writePosition - buffer->readPosition)
                           : (ZelUint64)(buffer->endOfData - buffer->readPosition) +
                                 (ZelUint64)(buffer->writePosition - buffer->storage);
    ZEL_ASSERT(stored == buffer->fill);
    ZEL_ASSERT(buffer->endOfData <= ZelAudioBufferStorageEnd(buffer));
    ZEL_ASSERT(buffer->readPosition <= buffer->endOfData);
    ZEL_ASSERT(buffer->writePosition <= ZelAudioBufferStorageEnd(buffer));
    ZEL_ASSERT(buffer->discharging == 0 || buffer->adaptive);
#else
    (void)buffer;
#endif
}

void ZelAudioBufferCrossfade(const ZelInt16 *a, const ZelInt16 *b, ZelInt16 *out, ZelUint32 count,
                             ZelUint32 channels)
{
    if (a == nullptr || b == nullptr || out == nullptr || channels == 0)
        return;
    const ZelInt32 frames = (ZelInt32)(count / channels);
    if (frames == 0)
        return;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt32 k = (ZelInt32)(i / channels);
        out[i] = (ZelInt16)((b[i] * (frames - k) + a[i] * k) / frames);
    }
}

// The stored sample that lies `back` samples before the write position,
// following the end-of-data wrap backwards.
static inline ZelInt16 *ZelAudioBufferTailSample(ZelAudioBuffer *buffer, ZelUint32 back)
{
    ZelUint32 bytes = back * 2u;
    ZelUint32 beforeWrite = buffer->writePosition >= buffer->readPosition
                                ? (ZelUint32)(buffer->writePosition - buffer->readPosition)
                                : (ZelUint32)(buffer->writePosition - buffer->storage);
    if (bytes <= beforeWrite)
        return (ZelInt16 *)(buffer->writePosition - bytes);
    return (ZelInt16 *)(buffer->endOfData - (bytes - beforeWrite));
}

// Whether the stored tail is long enough to take a blend of count samples.
static inline ZelBool ZelAudioBufferCanBlendEndOfBuffer(const ZelAudioBuffer *buffer, ZelUint32 count)
{
    return (ZelUint64)count * 2u <= buffer->fill && count / buffer->channels > 0 ? ZEL_TRUE : ZEL_FALSE;
}

// The last count stored samples fade out into source, which fades in.
static ZelBool ZelAudioBufferBlendEndOfBuffer(ZelAudioBuffer *buffer, const ZelInt16 *source, ZelUint32 count)
{
    if (!ZelAudioBufferCanBlendEndOfBuffer(buffer, count))
        return ZEL_FALSE;
    const ZelInt32 frames = (ZelInt32)(count / buffer->channels);
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelInt16 *stored = ZelAudioBufferTailSample(buffer, count - i);
        ZelInt32 k = (ZelInt32)(i / buffer->channels);
        *stored = (ZelInt16)((*stored * (frames - k) + source[i] * k) / frames);
    }
    return ZEL_TRUE;
}

// A blend length in whole frames, so that the stored audio keeps its channel
// order: a part of a frame would shift every later sample by one channel.
static inline ZelUint32 ZelAudioBufferWholeFrames(const ZelAudioBuffer *buffer, ZelUint32 samples)
{
    return samples / buffer->channels * buffer->channels;
}

// Stores count samples (the buffer's rate and channels). With blend, the
// first tenth fades in from silence into an empty buffer, or is crossfaded
// into the stored tail (and then not stored again). A block without room
// changes nothing: the crossfade rewrites stored audio, so it runs only
// once the room check has passed.
static ZelBool ZelAudioBufferWriteBlock(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                        ZelUint8 blend)
{
    ZelUint32 skip = 0;
    ZelUint32 fadeIn = 0;
    if (blend)
    {
        ZelUint32 length = ZelAudioBufferWholeFrames(buffer, count * 10u / 100u);
        if (length > 0)
        {
            if (buffer->fill == 0)
                fadeIn = length;
            else if (ZelAudioBufferCanBlendEndOfBuffer(buffer, length))
                skip = length;
        }
    }

    // The room check counts the bytes actually copied.
    const ZelUint32 needed = (count - skip) * 2u;
    ZelUint8 *const start = buffer->storage;
    ZelUint8 *const end = ZelAudioBufferStorageEnd(buffer);
    if (buffer->writePosition < buffer->readPosition)
    {
        if ((ZelUint32)(buffer->readPosition - buffer->writePosition) <= needed)
            return ZEL_FALSE;
    }
    else if ((ZelUint32)(end - buffer->writePosition) < needed)
    {
        if ((ZelUint32)(buffer->readPosition - start) <= needed)
            return ZEL_FALSE;
        buffer->endOfData = buffer->writePosition;
        buffer->writePosition = start;
    }

    if (skip > 0)
        ZelAudioBufferBlendEndOfBuffer(buffer, samples, skip);
    ZelInt16 *written = (ZelInt16 *)buffer->writePosition;
    memcpy(written, samples + skip, needed);
    if (fadeIn > 0)
    {
        const ZelInt32 frames = (ZelInt32)(fadeIn / buffer->channels);
        for (ZelUint32 i = 0; i < fadeIn; i++)
            written[i] = (ZelInt16)((written[i] * (ZelInt32)(i / buffer->channels)) / frames);
    }
    buffer->writePosition += needed;
    buffer->fill += needed;
    ZelAudioBufferCheckInvariants(buffer);
    return ZEL_TRUE;
}

// Copies the oldest bytes (at most the fill) to output; false when empty.
static ZelBool ZelAudioBufferReadRing(ZelAudioBuffer *buffer, ZelUint8 *output, ZelUint64 bytes)
{
    if (buffer->fill == 0)
        return ZEL_FALSE;
    ZelUint32 k = bytes < buffer->fill ? (ZelUint32)bytes : buffer->fill;
    buffer->fill -= k;
    ZelUint32 toEnd = (ZelUint32)(buffer->endOfData - buffer->readPosition);
    if (toEnd < k)
    {
        memcpy(output, buffer->readPosition, toEnd);
        output += toEnd;
        k -= toEnd;
        buffer->readPosition = buffer->storage;
        buffer->endOfData = ZelAudioBufferStorageEnd(buffer);
    }
    memcpy(output, buffer->readPosition, k);
    buffer->readPosition += k;
    ZelAudioBufferCheckInvariants(buffer);
    return ZEL_TRUE;
}

// Construction and simple operations -------------------------------------------

ZelAudioBuffer *ZelAudioBufferConstruct(ZelAudioBuffer *buffer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                        ZelUint32 channels, ZelAllocator *allocator)
{
    if (buffer == nullptr || allocator == nullptr)
        return nullptr;
    // Every operation handles 16-bit samples; the sizes below must not wrap.
    ZelUint64 samplesPerMs = (ZelUint64)sampleRate * channels / 1000u;
    ZelUint64 storageSize = (ZelUint64)ZEL_AUDIO_BUFFER_STORAGE_MS * 2u * samplesPerMs;
    if (bitsPerSample != 16 || storageSize > ZEL_AUDIO_BUFFER_MAX_STORAGE)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Unsupported buffer format: %u Hz, %u bits, %u channels",
                             sampleRate, bitsPerSample, channels);
        return nullptr;
    }
    if (ZelMutexConstruct(&buffer->lock) == nullptr)
        return nullptr;
    buffer->allocator = allocator;
    buffer->sampleRate = sampleRate;
    buffer->bitsPerSample = bitsPerSample;
    buffer->channels = channels;
    buffer->samplesPerMillisecond = (ZelUint32)samplesPerMs;
    buffer->bytesPerMillisecond = (bitsPerSample / 8u) * buffer->samplesPerMillisecond;
    buffer->storageBlock = nullptr;
    buffer->storage = nullptr;
    if (storageSize != 0)
    {
        buffer->storageBlock = ZelDataBufferImplCreate((ZelUint32)storageSize, allocator);
        if (buffer->storageBlock == nullptr)
        {
            ZelMutexDestruct(&buffer->lock);
            return nullptr;
        }
        buffer->storage = (ZelUint8 *)(buffer->storageBlock + 1);
    }

    const ZelUint32 scratch = ZEL_AUDIO_BUFFER_SCRATCH_MS * buffer->bytesPerMillisecond;
    int built = 0;
    if (ZelStringConstructDefault(&buffer->name, allocator) != nullptr)
        built = 1;
    if (built == 1 && ZelAudioResamplerConstruct(&buffer->resampler, allocator) != nullptr)
        built = 2;
    if (built == 2 && ZelDataBufferConstruct(&buffer->conversionScratch, scratch, allocator) != nullptr)
        built = 3;
    if (built == 3 && ZelDataBufferConstruct(&buffer->resamplingScratch, scratch, allocator) != nullptr)
        built = 4;
    if (built == 4 && ZelAudioBufferStatsConstruct(&buffer->stats, allocator) != nullptr)
        built = 5;
    if (built < 5)
    {
        if (built >= 4)
            ZelDataBufferDestruct(&buffer->resamplingScratch);
        if (built >= 3)
            ZelDataBufferDestruct(&buffer->conversionScratch);
        if (built >= 2)
            ZelAudioResamplerDestruct(&buffer->resampler);
        if (built >= 1)
            ZelStringDestruct(&buffer->name);
        if (buffer->storageBlock != nullptr)
            ZelDataBufferImplDestroy(buffer->storageBlock);
        buffer->storageBlock = nullptr;
        ZelMutexDestruct(&buffer->lock);
        return nullptr;
    }
    ZelAudioBufferTrackerConstruct(&buffer->levelTracker, 10 * 1000 * ZEL_AUDIO_BUFFER_MS, allocator);
    ZelAudioBufferTrackerConstruct(&buffer->delayTracker, 60 * 1000 * ZEL_AUDIO_BUFFER_MS, allocator);
    ZelAudioBufferReset(buffer);
    return buffer;
}

void ZelAudioBufferDestruct(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    ZelMutexLock(&buffer->lock);
    ZelAudioBufferStatsDestruct(&buffer->stats);
    ZelDataBufferDestruct(&buffer->resamplingScratch);
    ZelDataBufferDestruct(&buffer->conversionScratch);
    ZelAudioResamplerDestruct(&buffer->resampler);
    if (buffer->storageBlock != nullptr)
        ZelDataBufferImplDestroy(buffer->storageBlock);
    buffer->storageBlock = nullptr;
    buffer->storage = buffer->readPosition = buffer->writePosition = buffer->endOfData = nullptr;
    ZelStringDestruct(&buffer->name);
    ZelMutexUnlock(&buffer->lock);
    ZelMutexDestruct(&buffer->lock);
}

ZelBool ZelAudioBufferReset(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&buffer->lock);
    const ZelUint32 bpm = buffer->bytesPerMillisecond;
    buffer->lowest = 40u * bpm;
    buffer->low = 50u * bpm;
    buffer->high = 80u * bpm;
    buffer->highest = 90u * bpm;
    buffer->max = 100u * bpm;
    buffer->fill = 0;
    buffer->charging = 1;
    buffer->discharging = 0;
    buffer->adaptive = 1;
    buffer->lastSampleNumber = 0;
    buffer->lastMediaTime = 0;
    buffer->lastArrivalTime = 0;
    buffer->lastReadTime = 0;
    buffer->chargingLatch = 1;
    buffer->jitter = 0;
    buffer->minimumJitter = 20 * ZEL_AUDIO_BUFFER_MS;
    buffer->maximumJitter = 400 * ZEL_AUDIO_BUFFER_MS;
    buffer->unusualDelay = 1000 * ZEL_AUDIO_BUFFER_MS;
    buffer->noiseFloor = 0;
    buffer->speechMargin = 5;
    buffer->speechRun = 0;
    buffer->samplesRead = 0;
    buffer->readPosition = buffer->storage;
    buffer->writePosition = buffer->storage;
    buffer->endOfData = ZelAudioBufferStorageEnd(buffer);
    ZelAudioBufferCheckInvariants(buffer);
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

ZelBool ZelAudioBufferSetName(ZelAudioBuffer *buffer, const char *name)
{
    if (buffer == nullptr || name == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&buffer->lock);
    ZelBool ok = ZelStringAssignCStr(&buffer->name, name) != nullptr;
    ok = ZelStringAssignCStr(&buffer->stats.name, name) != nullptr && ok;
    ZelMutexUnlock(&buffer->lock);
    return ok;
}

const char *ZelAudioBufferGetName(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return "";
    ZelMutexLock(&buffer->lock);
    const char *name = ZelAudioBufferName(buffer);
    ZelMutexUnlock(&buffer->lock);
    return name;
}

void ZelAudioBufferSetAdaptive(ZelAudioBuffer *buffer, ZelUint8 adaptive)
{
    if (buffer == nullptr)
        return;
    ZelMutexLock(&buffer->lock);
    buffer->adaptive = adaptive;
    if (!adaptive)
        buffer->discharging = 0;
    ZelMutexUnlock(&buffer->lock);
}

ZelBool ZelAudioBufferSetJitterLimits(ZelAudioBuffer *buffer, ZelInt64 minimum, ZelInt64 maximum)
{
    if (buffer == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&buffer->lock);
    buffer->minimumJitter = minimum;
    buffer->maximumJitter = maximum;
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

ZelUint32 ZelAudioBufferGetFill(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return 0;
    ZelMutexLock(&buffer->lock);
    ZelUint32 fill = buffer->fill;
    ZelMutexUnlock(&buffer->lock);
    return fill;
}

ZelUint32 ZelAudioBufferGetFillInMilliseconds(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return 0;
    ZelMutexLock(&buffer->lock);
    ZelUint32 ms = buffer->bytesPerMillisecond != 0 ? buffer->fill / buffer->bytesPerMillisecond : 0;
    ZelMutexUnlock(&buffer->lock);
    return ms;
}

ZelUint32 ZelAudioBufferGetTargetSizeInMilliseconds(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return 0;
    ZelMutexLock(&buffer->lock);
    ZelUint32 ms = 0;
    if (buffer->bytesPerMillisecond == 0)
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Bytes per ms is 0");
    else
        ms = (buffer->low + (buffer->high - buffer->low) / 2u) / buffer->bytesPerMillisecond;
    ZelMutexUnlock(&buffer->lock);
    return ms;
}

// Writing ---------------------------------------------------------------------

// Converts, resamples, skews and stores one block. A stretch (skew above 0)
// writes the block, crossfades the stored end with the part that precedes the
// block's last h samples and writes those h again: h samples longer. A
// shortening (skew below 0) crossfades the first h samples into the next h
// and drops the first h.
static ZelBool ZelAudioBufferWriteSamples(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                          ZelUint32 sampleNumber, ZelUint32 sampleRate, ZelUint32 channels,
                                          ZelInt32 skewPercent, ZelUint8 blend)
{
    ZelUint32 gap = sampleNumber - buffer->lastSampleNumber;
    if (gap > count)
    {
        const ZelUint64 sourcePerMs = (ZelUint64)sampleRate * channels / 1000u;
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_DEBUG, "Missing %d ms for %s", (int)((gap - count) / sourcePerMs),
                             ZelAudioBufferName(buffer));
        blend = 1;
    }

    const ZelUint32 outChannels = buffer->channels;
    ZelInt16 *conversion = (ZelInt16 *)ZelDataBufferGetData(&buffer->conversionScratch);
    ZelInt16 *resampled = (ZelInt16 *)ZelDataBufferGetData(&buffer->resamplingScratch);
    ZelInt16 *work = nullptr;  // set once the samples lie in a scratch buffer
    if (channels != outChannels)
    {
        const ZelUint32 frames = count / channels;
        for (ZelUint32 f = 0; f < frames; f++)
        {
            const ZelInt16 *in = samples + (ZelUint64)f * channels;
            ZelInt16 *out = conversion + (ZelUint64)f * outChannels;
            for (ZelUint32 c = 0; c < outChannels; c++)
                out[c] = c < channels ? in[c] : (c == 1 && channels == 1) ? in[0] : 0;
        }
        count = frames * outChannels;
        work = conversion;
        samples = conversion;
    }
    if (sampleRate != buffer->sampleRate)
    {
        ZelUint32 produced = 0;
        if (!ZelAudioResamplerResample(&buffer->resampler, samples, (ZelInt32)sampleRate, resampled,
                                       (ZelInt32)buffer->sampleRate, &produced, count / outChannels, 2,
                                       (ZelInt32)outChannels, ZelDataBufferGetCapacity(&buffer->resamplingScratch)))
        {
            ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to resample captured audio for %s",
                                 ZelAudioBufferName(buffer));
            return ZEL_FALSE;
        }
        count = produced / 2u;
        work = resampled;
        samples = resampled;
    }
    if (count == 0)
        return ZEL_TRUE;

    // A tenth or a fifth of the block; more than half would overlap itself.
    ZelInt32 skew = skewPercent < -50 ? -50 : skewPercent > 50 ? 50 : skewPercent;
    ZelUint32 h = ZelAudioBufferWholeFrames(buffer, (ZelUint32)((ZelUint64)count * (ZelUint32)(skew < 0 ? -skew : skew) / 100u));
    if (skew == 0 || h == 0)
        return ZelAudioBufferWriteBlock(buffer, samples, count, blend);
    if (skew < 0)
    {
        if (work == nullptr)
        {
            memcpy(conversion, samples, (size_t)count * 2u);
            work = conversion;
        }
        ZelAudioBufferCrossfade(work + h, work, work + h, h, outChannels);
        return ZelAudioBufferWriteBlock(buffer, work + h, count - h, blend);
    }
    return ZelAudioBufferWriteBlock(buffer, samples, count, blend) &&
           ZelAudioBufferBlendEndOfBuffer(buffer, samples + count - 2 * h, h) &&
           ZelAudioBufferWriteBlock(buffer, samples + count - h, h, 0);
}

ZelBool ZelAudioBufferAddSamples_(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                  ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 sampleNumber,
                                  ZelInt32 skewPercent, ZelUint8 blend)
{
    if (buffer == nullptr)
        return ZEL_FALSE;
    const ZelUint64 sourcePerMs = (ZelUint64)channels * sampleRate / 1000u;
    // A partial trailing frame would shift every later sample by one channel.
    if (channels != 0)
        count = count / channels * channels;
    if (sourcePerMs == 0 || sampleRate == 0 || channels == 0 || buffer->bitsPerSample == 0 || count == 0 ||
        samples == nullptr)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING,
                             "Samples per ms is %u, sampple rate is %u, channel # is %u, bits per sample is %u, "
                             "sample # is %u",
                             (ZelUint32)sourcePerMs, sampleRate, channels, buffer->bitsPerSample, count);
        return ZEL_FALSE;
    }
    // A format without bytes per millisecond has no storage to write to.
    if (buffer->bytesPerMillisecond == 0)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Bytes per ms is 0");
        return ZEL_FALSE;
    }
    // The scratch buffers hold 1000 ms of the buffer's format.
    const ZelUint64 converted = (ZelUint64)(count / channels) * buffer->channels;
    const ZelUint32 scratch = ZelDataBufferGetCapacity(&buffer->conversionScratch);
    if (converted * 2u > scratch)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Block of %u samples is longer than %s can take at once",
                             count, ZelAudioBufferName(buffer));
        return ZEL_FALSE;
    }
    if (sampleNumber < buffer->lastSampleNumber)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_INFO, "Receiving out of order frame for %s sample number %u",
                             ZelAudioBufferName(buffer), sampleNumber);
        buffer->lastSampleNumber = sampleNumber;
        return ZEL_TRUE;
    }
    if (buffer->discharging)
    {
        buffer->stats.over += (ZelUint64)count * 1000000u / sourcePerMs;
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_DEBUG, "Discharging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                             ZelAudioBufferName(buffer), ZelAudioBufferNsToMs(buffer->stats.buffered),
                             ZelAudioBufferNsToMs(buffer->stats.max), ZelAudioBufferNsToMs(buffer->stats.over),
                             (long)buffer->speechRun);
        buffer->lastSampleNumber = sampleNumber;
        return ZEL_TRUE;
    }
    if (skewPercent != 0)
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_DEBUG, "Skew %d%% for %s buf: %lld ms high: %lld ms low: %lld ms sd: %ld",
                             (int)skewPercent, ZelAudioBufferName(buffer),
                             (long long)ZelAudioBufferNsToMs(buffer->stats.buffered),
                             (long long)ZelAudioBufferNsToMs(buffer->stats.highest),
                             (long long)ZelAudioBufferNsToMs(buffer->stats.lowest), (long)buffer->speechRun);
    ZelBool stored =
        ZelAudioBufferWriteSamples(buffer, samples, count, sampleNumber, sampleRate, channels, skewPercent, blend);
    buffer->lastSampleNumber = sampleNumber;
    return stored;
}

ZelBool ZelAudioBufferAddSamples(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                 ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 sampleNumber,
                                 ZelInt32 skewPercent, ZelUint8 blend)
{
    if (buffer == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&buffer->lock);
    ZelBool result =
        ZelAudioBufferAddSamples_(buffer, samples, count, sampleRate, channels, sampleNumber, skewPercent, blend);
    ZelMutexUnlock(&buffer->lock);
    return result;
}

// Measures the frame's level (for the pause detection) and how far its
// arrival strayed from its media time; a new delay peak re-derives the five
// thresholds: with peak P and spread J they are P, P + J/2, P + 3.5 J,
// P + 4 J and P + 6 J, the target P + 2 J.
static void ZelAudioBufferCalculateDelays(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                          ZelUint32 channels, ZelTime mediaTime)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelInt64 level = samples != nullptr ? ZelAudioCalculateEnergy(samples, count, channels, ZEL_TRUE) : -96;
    ZelAudioBufferTrackerUpdate(&buffer->levelTracker, now, level);
    buffer->noiseFloor = ZelAudioBufferTrackerGetMinimum(&buffer->levelTracker);
    if (level > buffer->noiseFloor + buffer->speechMargin)
        buffer->speechRun++;
    else
        buffer->speechRun = 0;

    if (buffer->lastArrivalTime == 0)
    {
        ZelAudioBufferTrackerUpdate(&buffer->delayTracker, now, 0);
    }
    else
    {
        __int128 variation = ((__int128)mediaTime - buffer->lastMediaTime) - ((__int128)now - buffer->lastArrivalTime);
        if (variation < 0)
            variation = -variation;
        if (variation >= buffer->unusualDelay)
        {
            ZelInt64 ms = variation / ZEL_AUDIO_BUFFER_MS > (__int128)0x7FFFFFFFFFFFFFFFLL
                              ? (ZelInt64)0x7FFFFFFFFFFFFFFFLL
                              : (ZelInt64)(variation / ZEL_AUDIO_BUFFER_MS);
            ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Unusual delay detected on input: %lld ms, ignoring",
                                 (long long)ms);
        }
        else
        {
            ZelAudioBufferTrackerUpdate(&buffer->delayTracker, now, (ZelInt64)variation);
        }

        ZelInt64 peak = ZelAudioBufferTrackerGetMaximum(&buffer->delayTracker);
        if (peak > buffer->maximumJitter)
            peak = buffer->maximumJitter;
        else if (peak < buffer->minimumJitter)
            peak = buffer->minimumJitter;
        ZelInt64 spread = ZelAudioBufferTrackerGetMean(&buffer->delayTracker);
        if (spread > buffer->maximumJitter / 4)
            spread = buffer->maximumJitter / 4;
        else if (spread < buffer->minimumJitter)
            spread = buffer->minimumJitter;

        if (peak != buffer->jitter)
        {
            ZelAudioBufferStats *stats = &buffer->stats;
            ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_INFO,
                                 "Readjust %s delay: old %lld ms new %lld ms jitter: %lld ms noise: %llddBFS sd: %ld",
                                 ZelAudioBufferName(buffer), (long long)(buffer->jitter / ZEL_AUDIO_BUFFER_MS),
                                 (long long)(peak / ZEL_AUDIO_BUFFER_MS), (long long)(spread / ZEL_AUDIO_BUFFER_MS),
                                 (long long)buffer->noiseFloor, (long)buffer->speechRun);
            ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_INFO, "Stats %s: buf: %llu ms over: %llu ms under: %llu ms total: %llu ms",
                                 ZelAudioBufferName(buffer), ZelAudioBufferNsToMs(stats->buffered),
                                 ZelAudioBufferNsToMs(stats->over), ZelAudioBufferNsToMs(stats->under),
                                 ZelAudioBufferNsToMs(stats->total));
            buffer->jitter = peak;
            stats->lowest = (ZelUint64)peak;
            stats->low = stats->lowest + (ZelUint64)(spread / 2);
            stats->high = stats->low + 3u * (ZelUint64)spread;
            stats->highest = stats->high + (ZelUint64)(spread / 2);
            stats->max = stats->highest + 2u * (ZelUint64)spread;
            const ZelUint64 bpm = buffer->bytesPerMillisecond;
            buffer->lowest = (ZelUint32)(bpm * stats->lowest / 1000000u);
            buffer->low = (ZelUint32)(bpm * stats->low / 1000000u);
            buffer->high = (ZelUint32)(bpm * stats->high / 1000000u);
            buffer->highest = (ZelUint32)(bpm * stats->highest / 1000000u);
            buffer->max = (ZelUint32)(bpm * stats->max / 1000000u);
            ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_INFO,
                                 "New thresholds %s: buf: %llu ms lowest: %llu ms low: %llu ms high: %llu ms "
                                 "highest: %llu ms max: %llu ms",
                                 ZelAudioBufferName(buffer), ZelAudioBufferNsToMs(stats->buffered),
                                 ZelAudioBufferNsToMs(stats->lowest), ZelAudioBufferNsToMs(stats->low),
                                 ZelAudioBufferNsToMs(stats->high), ZelAudioBufferNsToMs(stats->highest),
                                 ZelAudioBufferNsToMs(stats->max));
        }
    }
    buffer->lastMediaTime = mediaTime;
    buffer->lastArrivalTime = now;
    buffer->stats.buffered = (ZelUint64)buffer->fill * 1000000u / buffer->bytesPerMillisecond;
}

// In a pause (speech run 0) the fill is steered back between low and high;
// during speech only a fill at max after a very long run drops frames.
static ZelInt32 ZelAudioBufferCalculateSkew(ZelAudioBuffer *buffer)
{
    buffer->discharging = 0;
    const ZelUint32 fill = buffer->fill;
    if (buffer->speechRun == 0)
    {
        if (fill >= buffer->max)
            buffer->discharging = 1;
        else if (fill >= buffer->highest)
            return -20;
        else if (fill >= buffer->high)
            return -10;
        else if (fill <= buffer->lowest)
            return 10;
        else if (fill <= buffer->low)
            return 20;
        return 0;
    }
    if (buffer->speechRun > 250 && fill >= buffer->max)
        buffer->discharging = 1;
    return 0;
}

ZelBool ZelAudioBufferAddFrame(ZelAudioBuffer *buffer, const ZelMediaFrame *frame)
{
    if (buffer == nullptr || frame == nullptr)
        return ZEL_FALSE;
    ZelAudioSamples *block = ZelMediaFrameGetAudioSamples(frame);
    if (block == nullptr)
        return ZEL_FALSE;
    const ZelInt16 *data = ZelAudioSamplesGetData(block);
    const ZelUint32 count = ZelAudioSamplesGetNumSamples(block);
    const ZelUint32 rate = ZelAudioSamplesGetSampleRate(block);
    const ZelUint32 channels = ZelAudioSamplesGetChannels(block);
    const ZelUint32 sampleNumber = (ZelUint32)(ZelUint64)(((__int128)rate * frame->mediaTime) / 1000000000);

    ZelMutexLock(&buffer->lock);
    if (buffer->bytesPerMillisecond == 0)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING, "Bytes per ms is 0");
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    ZelAudioBufferCalculateDelays(buffer, data, count, channels, frame->mediaTime);
    ZelInt32 skew = 0;
    ZelUint8 blend = 0;
    if (buffer->adaptive)
    {
        ZelUint8 wasDischarging = buffer->discharging;
        skew = ZelAudioBufferCalculateSkew(buffer);
        blend = (wasDischarging && !buffer->discharging) || buffer->fill == 0;
    }
    else
    {
        buffer->discharging = 0;
    }
    ZelBool result = ZelAudioBufferAddSamples_(buffer, data, count, rate, channels, sampleNumber, skew, blend);
    ZelAudioBufferCheckInvariants(buffer);
    ZelMutexUnlock(&buffer->lock);
    return result;
}

// Reading ---------------------------------------------------------------------

ZelBool ZelAudioBufferGetSamples(ZelAudioBuffer *buffer, ZelInt16 *output, ZelUint32 count)
{
    if (buffer == nullptr)
        return ZEL_FALSE;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelUint64 bytes = (ZelUint64)count * (buffer->bitsPerSample / 8u);
    ZelMutexLock(&buffer->lock);
    if (buffer->sampleRate == 0 || buffer->channels == 0 || buffer->bytesPerMillisecond == 0 ||
        buffer->samplesPerMillisecond == 0 || count == 0 || output == nullptr)
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_WARNING,
                             "Sample rate is %u, channel # is %u, bytes per ms is %u, samples per ms is %u, "
                             "# of samples is %u",
                             buffer->sampleRate, buffer->channels, buffer->bytesPerMillisecond,
                             buffer->samplesPerMillisecond, count);
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    buffer->lastReadTime = now;

    if (!buffer->adaptive)
    {
        buffer->charging = buffer->fill < bytes;
    }
    else if (buffer->fill >= ZEL_AUDIO_BUFFER_CHARGED_MS * buffer->bytesPerMillisecond)
    {
        buffer->charging = 0;
        buffer->chargingLatch = 0;
    }
    else
    {
        buffer->charging = buffer->chargingLatch;
    }
    if (buffer->charging)
    {
        buffer->stats.under += (ZelUint64)count * 1000000u / buffer->samplesPerMillisecond;
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_DEBUG, "Charging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                             ZelAudioBufferName(buffer), ZelAudioBufferNsToMs(buffer->stats.buffered),
                             ZelAudioBufferNsToMs(buffer->stats.max), ZelAudioBufferNsToMs(buffer->stats.under),
                             (long)buffer->speechRun);
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }

    memset(output, 0, (size_t)bytes);
    if (!ZelAudioBufferReadRing(buffer, (ZelUint8 *)output, bytes))
    {
        ZEL_AUDIO_BUFFER_LOG(ZEL_LOG_LEVEL_INFO, "Reading %s: not enough samples in the buffer",
                             ZelAudioBufferName(buffer));
        ZelMutexUnlock(&buffer->lock);
        return ZEL_FALSE;
    }
    if (buffer->fill == 0)
        buffer->chargingLatch = 1;
    buffer->samplesRead += count;
    buffer->stats.total = (ZelUint64)buffer->samplesRead * 1000000u / buffer->samplesPerMillisecond;
    buffer->stats.buffered = (ZelUint64)buffer->fill * 1000000u / buffer->bytesPerMillisecond;
    ZelMutexUnlock(&buffer->lock);
    return ZEL_TRUE;
}

ZelAudioBufferStats *ZelAudioBufferGetStats(ZelAudioBuffer *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&buffer->lock);
    // Idle time since the stream last moved, in whole milliseconds, counted
    // in nanoseconds like every other counter; a buffer that never moved has
    // no idle time.
    ZelTime later = buffer->lastArrivalTime > buffer->lastReadTime ? buffer->lastArrivalTime : buffer->lastReadTime;
    if (later != 0 && now > later)
        buffer->stats.buffered += (ZelUint64)((now - later) / ZEL_AUDIO_BUFFER_MS) * (ZelUint64)ZEL_AUDIO_BUFFER_MS;
    ZelMutexUnlock(&buffer->lock);
    return &buffer->stats;
}
