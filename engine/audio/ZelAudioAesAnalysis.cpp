/*
 * Tracks where the loudspeaker echo lies in the microphone signal and how strong it is, and turns
 * that into a gain floor for each 10-ms block. Both streams take the same path: a high-pass
 * pre-filter, sample histories at full rate and at 2 kHz, then per-block columns of energy and
 * voice runs. A microphone frame then correlates the histories to find the delay, matches energy
 * rises on both sides to update the coupling, and weighs its own energy against the expected echo.
 * Speaker chunks are dropped until the first microphone frame has started the record. The frame
 * analysis holds the microphone lock and then the speaker lock, the speaker feed takes its own
 * lock, and the helpers in between expect their caller to hold them.
 */
#include "ZelAudioAesAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ZelAudio.h"
#include "ZelAudioKernels.h"
#include "ZelLog.h"

#define AES_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAudioGetLogCategory(ZEL_AUDIO_LOG_AEC), __VA_ARGS__)

// ---------------------------------------------------------------------------
// Records: construction, reset, destruction.

static void ZelAudioAesHistoryRelease(ZelAudioAesSampleHistory *h, ZelAllocator *allocator)
{
    // Each member is checked on its own because this also runs on a half-built history. The sizes
    // passed back must equal those used in the build; fullLength is set there before the first
    // allocation, so it is valid even when that allocation failed.
    if (h->full != nullptr)
        ZelAllocatorDeallocate(allocator, h->full, h->fullLength * 2u);
    if (h->fullDiff != nullptr)
        ZelAllocatorDeallocate(allocator, h->fullDiff, h->fullLength * 2u);
    if (h->low != nullptr)
        ZelAllocatorDeallocate(allocator, h->low, ZEL_AUDIO_AES_LOW_LENGTH * 2u);
    if (h->lowDiff != nullptr)
        ZelAllocatorDeallocate(allocator, h->lowDiff, ZEL_AUDIO_AES_LOW_LENGTH * 4u);
    if (h->lowScratch != nullptr)
        ZelAllocatorDeallocate(allocator, h->lowScratch, ZEL_AUDIO_AES_LOW_SCRATCH * 2u);
    if (h->resamplerBuilt)
        ZelAudioResamplerDestruct(&h->resampler);
    // Cleared pointers and flag turn a second release into a no-op.
    h->full = h->fullDiff = h->low = h->lowScratch = nullptr;
    h->lowDiff = nullptr;
    h->resamplerBuilt = 0;
}

static ZelBool ZelAudioAesHistoryBuild(ZelAudioAesSampleHistory *h, ZelUint32 rate, ZelAllocator *allocator)
{
    // The full-rate history spans 1.6 s, for example 76800 samples at 48000 Hz or 25600 at 16000
    // Hz. It must be set before the allocations, since the release computes its sizes from it.
    h->fullLength = rate * 1600u / 1000u;
    h->lowLength = ZEL_AUDIO_AES_LOW_LENGTH;
    h->full = (ZelInt16 *)ZelAllocatorAllocate(allocator, h->fullLength * 2u);
    h->fullDiff = (ZelInt16 *)ZelAllocatorAllocate(allocator, h->fullLength * 2u);
    h->low = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_AES_LOW_LENGTH * 2u);
    h->lowDiff = (ZelInt32 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_AES_LOW_LENGTH * 4u);
    h->lowScratch = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_AES_LOW_SCRATCH * 2u);
    // A failure leaves whatever was allocated in place; the record's destroy function, called by
    // both constructors on a false return, gives it back.
    if (h->full == nullptr || h->fullDiff == nullptr || h->low == nullptr || h->lowDiff == nullptr ||
        h->lowScratch == nullptr)
        return ZEL_FALSE;
    if (ZelAudioResamplerConstructPrimed(&h->resampler, (ZelInt32)rate, ZEL_AUDIO_AES_LOW_RATE, 2, 1, allocator) ==
        nullptr)
        return ZEL_FALSE;
    // Set only after the converter exists, so the release never destructs one that was not
    // constructed.
    h->resamplerBuilt = 1;
    return ZEL_TRUE;
}

static void ZelAudioAesHistoryReset(ZelAudioAesSampleHistory *h, ZelUint32 rate)
{
    // The converter holds the last samples it was fed: back to its primed
    // state, so that none of them reaches the emptied histories.
    if (h->resamplerBuilt && h->resamplerFed)
    {
        if (!ZelAudioResamplerRestartPrimed(&h->resampler, (ZelInt32)rate, ZEL_AUDIO_AES_LOW_RATE, 2, 1))
            AES_LOG(ZEL_LOG_LEVEL_ERROR, "A history resampler could not be rebuilt on reset.");
        h->resamplerFed = 0;
    }
    std::memset(h->full, 0, h->fullLength * 2u);
    std::memset(h->fullDiff, 0, h->fullLength * 2u);
    std::memset(h->low, 0, ZEL_AUDIO_AES_LOW_LENGTH * 2u);
    std::memset(h->lowDiff, 0, ZEL_AUDIO_AES_LOW_LENGTH * 4u);
    // Writing starts in the middle, with half a history of zeros behind it, so look-backs right
    // after a reset stay inside the buffer. A window of zeros has no variance and therefore
    // correlates with probability 0.
    h->fullWrite = h->fullLength / 2;
    h->lowWrite = ZEL_AUDIO_AES_LOW_LENGTH / 2;
    // The totals number the samples since the start and are independent of the write position,
    // which jumps back at every compaction. The delay search relies on them to relate the two
    // streams.
    h->totalSamples = 0;
    h->totalLow = 0;
    h->lastFull = 0;
    h->lastLow = 0;
    h->waitingCount = 0;
    std::memset(h->waiting, 0, sizeof(h->waiting));
}

static void ZelAudioAesPreFilterReset(ZelAudioAesPreFilter *f)
{
    std::memset(f, 0, sizeof(*f));
}

ZelAudioAesSpkInfo *ZelAudioAesSpkInfoConstruct(ZelUint32 sampleRate, ZelAllocator *allocator)
{
    // A rate below the low rate would give a decimation of 0, which the history append cannot
    // divide by.
    if (allocator == nullptr || sampleRate < ZEL_AUDIO_AES_LOW_RATE)
        return nullptr;
    auto *spk = (ZelAudioAesSpkInfo *)ZelAllocatorAllocate(allocator, sizeof(ZelAudioAesSpkInfo));
    if (spk == nullptr)
        return nullptr;
    // Zeroing comes first so that the destroy function can tell built members from unbuilt ones if
    // a later step fails.
    std::memset(spk, 0, sizeof(*spk));
    spk->allocator = allocator;
    spk->sampleRate = sampleRate;
    spk->lowRate = ZEL_AUDIO_AES_LOW_RATE;
    spk->decimation = sampleRate / ZEL_AUDIO_AES_LOW_RATE;
    // Until the mutex exists the memory is returned directly, because the destroy function
    // destructs the mutex unconditionally. After this point every failure goes through the destroy
    // function.
    if (ZelMutexConstruct(&spk->lock) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, spk, sizeof(*spk));
        return nullptr;
    }
    spk->buf = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_AES_SCRATCH * 2u);
    if (spk->buf == nullptr || !ZelAudioAesHistoryBuild(&spk->history, sampleRate, allocator))
    {
        ZelAudioAesSpkInfoDestroy(spk);
        return nullptr;
    }
    ZelAudioAesSpkInfoReset(spk);
    return spk;
}

ZelAudioAesMicInfo *ZelAudioAesMicInfoConstruct(ZelUint32 sampleRate, ZelUint32 blockLength, ZelAllocator *allocator)
{
    if (allocator == nullptr || sampleRate < ZEL_AUDIO_AES_LOW_RATE)
        return nullptr;
    auto *mic = (ZelAudioAesMicInfo *)ZelAllocatorAllocate(allocator, sizeof(ZelAudioAesMicInfo));
    if (mic == nullptr)
        return nullptr;
    std::memset(mic, 0, sizeof(*mic));
    mic->allocator = allocator;
    mic->sampleRate = sampleRate;
    mic->blockLength = blockLength;
    mic->lowRate = ZEL_AUDIO_AES_LOW_RATE;
    mic->decimation = sampleRate / ZEL_AUDIO_AES_LOW_RATE;
    if (ZelMutexConstruct(&mic->lock) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, mic, sizeof(*mic));
        return nullptr;
    }
    mic->buf = (ZelInt16 *)ZelAllocatorAllocate(allocator, ZEL_AUDIO_AES_SCRATCH * 2u);
    // Same order as on the speaker side: the mutex is in place by now, so a partial build can be
    // handed to the destroy function.
    if (mic->buf == nullptr || !ZelAudioAesHistoryBuild(&mic->history, sampleRate, allocator))
    {
        ZelAudioAesMicInfoDestroy(mic);
        return nullptr;
    }
    ZelAudioAesMicInfoReset(mic);
    return mic;
}

void ZelAudioAesSpkInfoDestroy(ZelAudioAesSpkInfo *spk)
{
    if (spk == nullptr)
        return;
    // The lock is destructed without being taken, so no other thread may still use the record when
    // this is called. The record itself goes last, because its members hold the pointers and sizes
    // used above that step.
    ZelAllocator *allocator = spk->allocator;
    ZelAudioAesHistoryRelease(&spk->history, allocator);
    if (spk->buf != nullptr)
        ZelAllocatorDeallocate(allocator, spk->buf, ZEL_AUDIO_AES_SCRATCH * 2u);
    ZelMutexDestruct(&spk->lock);
    ZelAllocatorDeallocate(allocator, spk, sizeof(*spk));
}

void ZelAudioAesMicInfoDestroy(ZelAudioAesMicInfo *mic)
{
    if (mic == nullptr)
        return;
    ZelAllocator *allocator = mic->allocator;
    ZelAudioAesHistoryRelease(&mic->history, allocator);
    if (mic->buf != nullptr)
        ZelAllocatorDeallocate(allocator, mic->buf, ZEL_AUDIO_AES_SCRATCH * 2u);
    ZelMutexDestruct(&mic->lock);
    ZelAllocatorDeallocate(allocator, mic, sizeof(*mic));
}

static void ZelAudioAesEpisodeClear(ZelAudioAesEpisode *e)
{
    e->hold = 0;
    e->latestEnergy = 0;
    e->active = 0;
    e->startBlock = 0;
}

void ZelAudioAesSpkInfoReset(ZelAudioAesSpkInfo *spk)
{
    if (spk == nullptr)
        return;
    ZelMutexLock(&spk->lock);
    std::memset(spk->columns, 0, sizeof(spk->columns));
    // Entries behind the start position are zeroed but count as valid history. This lets the run
    // counters read the entry before the first one and lets the look-backs of about 30 blocks work
    // from the first block on.
    spk->write = ZEL_AUDIO_AES_BLOCK_START;
    spk->totalBlocks = 0;
    ZelAudioAesEpisodeClear(&spk->vadRise);
    ZelAudioAesEpisodeClear(&spk->snrRise);
    spk->previousRiseRatio = 1.0f;
    spk->riseFactor = 1.0f;
    std::memset(spk->leftover, 0, sizeof(spk->leftover));
    spk->leftoverCount = 0;
    std::memset(spk->buf, 0, ZEL_AUDIO_AES_SCRATCH * 2u);
    ZelAudioAesHistoryReset(&spk->history, spk->sampleRate);
    ZelAudioAesPreFilterReset(&spk->preFilter);
    // Speaker chunks are ignored again until the next frame analysis sets this, so both streams
    // restart their counting from a common moment.
    spk->started = 0;
    spk->skipCount = 0;
    ZelMutexUnlock(&spk->lock);
}

void ZelAudioAesMicInfoReset(ZelAudioAesMicInfo *mic)
{
    if (mic == nullptr)
        return;
    ZelMutexLock(&mic->lock);
    std::memset(mic->columns, 0, sizeof(mic->columns));
    mic->write = ZEL_AUDIO_AES_BLOCK_START;
    mic->micBlocks = 0;
    mic->vadCandidate = 1.0f;
    mic->coupling = 0.1f;
    std::memset(mic->lengthCounts, 0, sizeof(mic->lengthCounts));
    std::memset(mic->lengthRing, 0, sizeof(mic->lengthRing));
    mic->lengthIndex = 0;
    mic->lengthsRecorded = 0;
    mic->bestLength = ZEL_AUDIO_AES_EPISODE_MIN;
    mic->bestCount = 0;
    mic->bestFraction = 1.0f;
    mic->vadRise = ZelAudioAesMicEpisode{};
    mic->snrCandidate = 1.0f;
    std::memset(mic->delayRing, 0, sizeof(mic->delayRing));
    mic->delayIndex = 0;
    mic->delaysAccepted = 0;
    mic->snrRise = ZelAudioAesMicEpisode{};
    // Until a correlation has been accepted, the delay is taken as 50 ms, the shortest one the
    // delay filter admits.
    mic->delayEstimate = 50;
    mic->previousRiseRatio = 1.0f;
    mic->riseFactor = 1.0f;
    mic->couplingUpdates = 0;
    mic->passProbability = 1.0f;
    mic->lastFloor = 1.0f;
    mic->floorHold = 0;
    // Starting very high makes the first quiet blocks pull the floor down by half the distance
    // each: with an energy of 1000 it goes 1000000, 500500, 250750.
    mic->noiseFloor = 1000000.0f;
    mic->s0 = mic->f0 = mic->drift = 0;
    std::memset(mic->buf, 0, ZEL_AUDIO_AES_SCRATCH * 2u);
    ZelAudioAesHistoryReset(&mic->history, mic->sampleRate);
    ZelAudioAesPreFilterReset(&mic->preFilter);
    ZelInt32 rate = (ZelInt32)mic->sampleRate;
    // Lags are negative offsets in 2-kHz samples: -500 is 250 ms and -100 is 50 ms of echo delay.
    // The fine range of -60 to 60 is 30 ms to either side, and the windows of 400, 80 and 20
    // samples last 200, 40 and 10 ms. The two rate-dependent windows cover 200 and 10 ms at the
    // full rate.
    mic->coarseLagLow = -500;
    mic->coarseLagHigh = -100;
    mic->coarseHistoryBound = -500;
    mic->fineLow = -60;
    mic->fineHigh = 60;
    mic->relativeOffset = 0;
    mic->fullCheckWindow = rate * 200 / 1000;
    mic->coarseWindow = 400;
    mic->fineWindow = 80;
    mic->fullBlockWindow = rate * 10 / 1000;
    mic->lowBlockWindow = 20;
    mic->streamOffset = 0;
    ZelMutexUnlock(&mic->lock);
}

// ---------------------------------------------------------------------------
// Pre-filter, sample histories, block histories.

void ZelAudioAesPreFilterRun(ZelAudioAesPreFilter *f, const ZelInt16 *in, ZelInt16 *out, ZelUint32 count)
{
    // The recursion runs on locals (y1 the newest output, y4 the oldest the
    // ring keeps), which go back into the ring at the end.
    ZelUint32 index = f->index;
    float y1 = f->y[(index + 3) & 3], y2 = f->y[(index + 2) & 3], y3 = f->y[(index + 1) & 3], y4 = f->y[index];
    float x0 = f->x[0], x1 = f->x[1], x2 = f->x[2];
    for (ZelUint32 n = 0; n < count; n++)
    {
        float x = (float)in[n];
        // A third-order high-pass. For a constant input the two brackets are 0, so an offset dies
        // out; at half the sample rate the gain is 7.4616 / 7.4617, about 1. The coefficients do
        // not depend on the rate, so the cutoff moves with it.
        float y = 0.9333f * (x - x2) - 2.7975f * (x0 - x1) + 2.8595f * y1 - 2.7311f * y2 + 0.8711f * y3;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x0;
        x0 = x;
        // Rounding goes half away from zero, so -2.5 becomes -3. The recursion keeps the
        // unrounded, unclipped value, so a clipped output sample does not disturb later ones; the
        // range test precedes the cast because converting an out-of-range float is undefined.
        float rounded = y >= 0.0f ? y + 0.5f : y - 0.5f;
        if (rounded >= 32767.0f)
            out[n] = 32767;
        else if (rounded <= -32768.0f)
            out[n] = -32768;
        else
            out[n] = (ZelInt16)rounded;
    }
    index = (index + count) & 3;
    f->index = index;
    f->y[(index + 3) & 3] = y1;
    f->y[(index + 2) & 3] = y2;
    f->y[(index + 1) & 3] = y3;
    f->y[index] = y4;
    f->x[0] = x0;
    f->x[1] = x1;
    f->x[2] = x2;
}

// Moves the newer half of every history to the front once the 2-kHz history
// is 7/8 full; the full-rate history stays in step since both advance by
// whole groups of D samples.
static void ZelAudioAesHistoryCompact(ZelAudioAesSampleHistory *h)
{
    ZelUint32 fullHalf = h->fullLength / 2, lowHalf = ZEL_AUDIO_AES_LOW_LENGTH / 2;
    // The write position drops from about 7/8 to 3/8 of the length, and that 3/8 is all the past
    // that is guaranteed afterwards. Any history index or pointer taken before an append may be
    // stale after it, so callers compute theirs anew.
    std::memmove(h->full, h->full + fullHalf, fullHalf * 2u);
    std::memmove(h->fullDiff, h->fullDiff + fullHalf, fullHalf * 2u);
    std::memmove(h->low, h->low + lowHalf, lowHalf * 2u);
    std::memmove(h->lowDiff, h->lowDiff + lowHalf, lowHalf * 4u);
    h->fullWrite = h->fullWrite > fullHalf ? h->fullWrite - fullHalf : 0;
    h->lowWrite -= lowHalf;
}

// Appends pre-filtered samples in groups of D; each group gives one 2-kHz
// sample. The groups go in pieces of at most 200, so that a long chunk never
// runs past the room the 7/8 compaction leaves.
static void ZelAudioAesHistoryAppend(ZelAudioAesSampleHistory *h, ZelUint32 decimation, ZelUint32 rate,
                                     const ZelInt16 *samples, ZelUint32 count)
{
    if (decimation == 0)
        return;
    // Less than one whole group is only stored. This keeps the waiting count below D, which the
    // fixed 24-entry buffers depend on at 48000 Hz, where D is 24.
    if (h->waitingCount + count < decimation)
    {
        std::memcpy(h->waiting + h->waitingCount, samples, count * 2u);
        h->waitingCount += count;
        return;
    }
    // With D = 24, 10 samples waiting and 500 new ones, the total is 510: 21 groups use 504
    // samples and 6 wait for the next call.
    ZelUint32 total = h->waitingCount + count, groups = total / decimation, used = 0;
    ZelInt16 piece[ZEL_AUDIO_AES_APPEND_GROUPS * 24];
    ZelUint32 fromWaiting = h->waitingCount;
    while (groups > 0)
    {
        ZelUint32 g = std::min<ZelUint32>(groups, ZEL_AUDIO_AES_APPEND_GROUPS), length = g * decimation, at = 0;
        // The waiting samples are older and go first. There are fewer than D of them, so the first
        // piece takes them all. The waiting count itself stays unchanged until the end, because
        // the remainder is located with it.
        for (; fromWaiting > 0 && at < length; at++)
            piece[at] = h->waiting[h->waitingCount - fromWaiting--];
        std::memcpy(piece + at, samples + used, (length - at) * 2u);
        used += length - at;
        for (ZelUint32 i = 0; i < length; i++)
        {
            h->full[h->fullWrite] = piece[i];
            // This difference is kept in 16 bits and wraps: from -30000 to 30000 gives -5536, not
            // 60000. The 2-kHz difference below is 32 bits wide and stays exact.
            h->fullDiff[h->fullWrite] = (ZelInt16)(ZelUint16)((ZelUint16)piece[i] - (ZelUint16)h->lastFull);
            h->lastFull = piece[i];
            h->fullWrite++;
        }
        ZelUint32 produced = 0;
        // Set before the call, so that a reset restarts the converter even if the call itself
        // fails.
        h->resamplerFed = 1;
        if (!ZelAudioResamplerResample(&h->resampler, piece, (ZelInt32)rate, h->lowScratch, ZEL_AUDIO_AES_LOW_RATE,
                                       &produced, length, 2, 1, ZEL_AUDIO_AES_LOW_SCRATCH * 2u))
            produced = 0;
        // The converter counts bytes, two for each sample. After a failed call the count is 0 and
        // the whole piece is filled with the last low-rate value, whose differences are 0.
        produced /= 2;
        for (ZelUint32 i = 0; i < g; i++)
        {
            // A converter whose ratio is not exactly D falls short now and
            // then; the last value stands in so both histories stay in step.
            ZelInt32 v = i < produced ? h->lowScratch[i] : (produced > 0 ? h->lowScratch[produced - 1] : h->lastLow);
            h->low[h->lowWrite] = (ZelInt16)v;
            h->lowDiff[h->lowWrite] = v - h->lastLow;
            h->lastLow = v;
            h->lowWrite++;
        }
        h->totalSamples += length;
        h->totalLow += g;
        // Checked after every piece rather than once per call, since one long chunk can cross the
        // limit several times.
        if (h->lowWrite >= ZEL_AUDIO_AES_LOW_COMPACT)
            ZelAudioAesHistoryCompact(h);
        groups -= g;
    }
    ZelUint32 rest = total - (total / decimation) * decimation;
    ZelInt16 keep[24];
    for (ZelUint32 i = 0; i < rest; i++)
    {
        ZelUint32 index = total - rest + i;  // in the stream of waiting, then new samples
        keep[i] = index < h->waitingCount ? h->waiting[index] : samples[index - h->waitingCount];
    }
    std::memcpy(h->waiting, keep, rest * 2u);
    h->waitingCount = rest;
}

// The voice and silence runs of a new block entry, from the entry before it.
static void ZelAudioAesWriteRuns(ZelInt32 *voiceColumn, ZelInt32 *silenceColumn, ZelInt32 *voiceRunColumn,
                                 ZelInt32 write, ZelInt32 voice)
{
    // The silence run is frozen while voice lasts, so a voiced block still shows how long the
    // pause before it was. After 30 silent blocks, the second voiced one has a silence run of 30
    // and a voice run of 2, which is the pattern both VAD rise tests look for. The first silent
    // block after voice restarts the count at 1.
    ZelInt32 previousVoiceRun = voiceRunColumn[write - 1], previousSilence = silenceColumn[write - 1];
    voiceColumn[write] = voice;
    if (voice != 0)
    {
        voiceRunColumn[write] = previousVoiceRun + 1;
        silenceColumn[write] = previousSilence;
    }
    else
    {
        voiceRunColumn[write] = 0;
        silenceColumn[write] = previousVoiceRun != 0 ? 1 : previousSilence + 1;
    }
}

// Keeps at least 120 valid entries behind the write position.
static void ZelAudioAesAdvance(ZelInt32 (*columns)[ZEL_AUDIO_AES_BLOCK_HISTORY], ZelUint32 columnCount,
                               ZelInt32 *write)
{
    (*write)++;
    // Compaction shifts the entries, so an index read before this call may point elsewhere
    // afterwards. Callers therefore advance as the last step of a block and read the write
    // position again for the next one.
    if (*write > ZEL_AUDIO_AES_BLOCK_COMPACT)
    {
        for (ZelUint32 c = 0; c < columnCount; c++)
            std::memmove(columns[c], columns[c] + ZEL_AUDIO_AES_BLOCK_START, ZEL_AUDIO_AES_BLOCK_START * 4u);
        *write -= ZEL_AUDIO_AES_BLOCK_START;
    }
}

static ZelUint32 ZelAudioAesEnergy(const ZelInt16 *block, ZelUint32 length)
{
    // The sum needs 64 bits: 480 full-scale samples add up to far more than 32 bits hold. The mean
    // is at most 2^30, so it also fits the signed columns it is stored in.
    ZelInt64 sum = 0;
    for (ZelUint32 i = 0; i < length; i++)
        sum += (ZelInt64)block[i] * block[i];
    return length ? (ZelUint32)(sum / length) : 0;
}

// The rise ratio against the previous energy and the record's rise factor,
// which grows while the energy keeps rising and falls to 0 on any drop.
static float ZelAudioAesRise(ZelUint32 energy, ZelUint32 previous, float *riseFactor)
{
    // After an energy of 0 the ratio is taken as 1, so leaving digital silence does not look like
    // an infinite jump. For energies 100, 300, 900, 800 and a factor of 1 at the start, the ratios
    // are 3, 3 and 0.89 and the factor goes 3, 9, 0.
    float r = previous == 0 ? 1.0f : (float)energy / (float)previous;
    *riseFactor = r < 1.0f ? 0.0f : std::max(r, r * *riseFactor);
    return r;
}

static inline ZelInt32 ZelAudioAesFlag(const ZelInt32 *flags, ZelUint32 count, ZelUint32 j)
{
    if (flags == nullptr || count == 0)
        return 0;
    // Samples left over from earlier chunks can complete more blocks than the chunk brought flags
    // for; those blocks repeat the last flag.
    return flags[j < count ? j : count - 1];
}

// ---------------------------------------------------------------------------
// Speaker side.

static void ZelAudioAesSpeakerBlocks(ZelAudioAesSpkInfo *spk, const ZelInt32 *voice, const ZelInt32 *voiced,
                                     const ZelInt32 *active, ZelUint32 flagBlocks, const ZelInt16 *samples,
                                     ZelUint32 count, ZelUint32 blockLength, ZelBool forceActive)
{
    // Leftover samples count first: with 100 left over, 960 new and blocks of 441, two blocks are
    // complete and 178 samples remain.
    ZelUint32 q = (count + spk->leftoverCount) / blockLength;
    ZelAudioAesPreFilterRun(&spk->preFilter, samples, spk->buf, count);
    ZelAudioAesHistoryAppend(&spk->history, spk->decimation, spk->sampleRate, spk->buf, count);
    ZelUint32 previous = (ZelUint32)spk->columns[ZEL_AES_COL_ENERGY][spk->write - 1];
    ZelInt16 block[ZEL_AUDIO_AES_MAX_LEFTOVER];
    for (ZelUint32 j = 0; j < q; j++)
    {
        for (ZelUint32 i = 0; i < blockLength; i++)
        {
            // Both sources hold pre-filtered samples. The leftover was filtered when it arrived
            // and must not pass the filter twice.
            ZelUint32 at = j * blockLength + i;
            block[i] = at < spk->leftoverCount ? spk->leftover[at] : spk->buf[at - spk->leftoverCount];
        }
        ZelUint32 energy = ZelAudioAesEnergy(block, blockLength);
        float r = ZelAudioAesRise(energy, previous, &spk->riseFactor);
        previous = energy;
        ZelInt32 v = ZelAudioAesFlag(voice, flagBlocks, j), s = ZelAudioAesFlag(voiced, flagBlocks, j),
                 act = ZelAudioAesFlag(active, flagBlocks, j);
        // A steep enough climb marks the block active even if the detector did not. Inserted
        // copies pass false here and keep the flag of the block they copy.
        if (forceActive && spk->riseFactor > 50.0f)
            act = 1;
        ZelInt32 blockNumber = spk->totalBlocks + (ZelInt32)j;
        // SNR rise: a voiced jump of 13 dB over one or two blocks.
        ZelAudioAesEpisode *snr = &spk->snrRise;
        // The product covers a jump spread over two blocks: ratios of 5 and 4 multiply to 20 and
        // qualify. A nonzero hold blocks a new episode until the echo of the last one had time to
        // show up.
        if (v == 1 && (r >= 20.0f || r * spk->previousRiseRatio >= 20.0f) && snr->hold == 0 && !snr->active)
        {
            snr->active = 1;
            snr->latestEnergy = energy;
            snr->startBlock = blockNumber;
        }
        else if (snr->active)
        {
            // While the energy does not fall, the episode tracks its peak. The first drop ends it
            // and sets the hold, which is then counted down per microphone block in the coupling
            // update, not here.
            if (r >= 1.0f)
                snr->latestEnergy = energy;
            else
            {
                snr->active = 0;
                snr->hold = 25;
            }
        }
        // Stored after the test above, which needs the ratio of the block before.
        spk->previousRiseRatio = r;
        ZelInt32 w = spk->write;
        ZelAudioAesWriteRuns(spk->columns[ZEL_AES_COL_VOICE], spk->columns[ZEL_AES_COL_SILENCE_RUN],
                             spk->columns[ZEL_AES_COL_VOICE_RUN], w, v);
        spk->columns[ZEL_AES_COL_ENERGY][w] = (ZelInt32)energy;
        spk->columns[ZEL_AES_COL_VOICED][w] = s;
        spk->columns[ZEL_AES_COL_ACTIVE][w] = act;
        // VAD rise: the second voiced block after at least 300 ms of silence.
        ZelAudioAesEpisode *vad = &spk->vadRise;
        // This reads the runs written for the current entry a few lines earlier, so the column
        // update has to come first.
        if (spk->columns[ZEL_AES_COL_SILENCE_RUN][w] > 29 && spk->columns[ZEL_AES_COL_VOICE_RUN][w] == 2 &&
            vad->hold == 0 && !vad->active)
        {
            vad->active = 1;
            vad->latestEnergy = energy;
            vad->startBlock = blockNumber;
        }
        else if (vad->active)
        {
            if (r >= 1.0f)
                vad->latestEnergy = energy;
            else
            {
                vad->active = 0;
                vad->hold = 25;
            }
        }
        ZelAudioAesAdvance(spk->columns, ZEL_AES_COLUMNS, &spk->write);
    }
    ZelUint32 total = count + spk->leftoverCount, rest = total - q * blockLength;
    ZelInt16 keep[ZEL_AUDIO_AES_MAX_LEFTOVER];
    for (ZelUint32 i = 0; i < rest; i++)
    {
        // When no block was completed, part of the remainder is still in the leftover array. It is
        // gathered in a local copy because that array is also the destination.
        ZelUint32 at = q * blockLength + i;
        keep[i] = at < spk->leftoverCount ? spk->leftover[at] : spk->buf[at - spk->leftoverCount];
    }
    std::memcpy(spk->leftover, keep, rest * 2u);
    spk->leftoverCount = rest;
    // Raised after the loop, which is why block numbers inside it add j to the old total.
    spk->totalBlocks += (ZelInt32)q;
}

void ZelAudioAesSpeakerChunk(ZelAudioAesSpkInfo *spk, const ZelInt32 *voice, const ZelInt32 *voiced,
                             const ZelInt32 *active, ZelUint32 flagBlocks, const ZelInt16 *samples, ZelUint32 count,
                             ZelUint32 blockLength)
{
    // The block length limit protects the fixed local block arrays and the count limit the filter
    // buffer. A chunk that exceeds either is ignored whole.
    if (spk == nullptr || samples == nullptr || blockLength == 0 || blockLength > ZEL_AUDIO_AES_MAX_LEFTOVER ||
        count > ZEL_AUDIO_AES_SCRATCH)
        return;
    ZelMutexLock(&spk->lock);
    if (spk->started)
    {
        ZelUint32 q = (count + spk->leftoverCount) / blockLength;
        // Skipping drops whole chunks: nothing enters the histories and the blocks are not
        // counted. The count can go below 0, as when 1 block was due and the chunk held 2; the
        // drift check then inserts one block more to make up for it.
        if (spk->skipCount >= 1)
            spk->skipCount -= (ZelInt32)q;
        else
            ZelAudioAesSpeakerBlocks(spk, voice, voiced, active, flagBlocks, samples, count, blockLength, ZEL_TRUE);
    }
    ZelMutexUnlock(&spk->lock);
}

// Inserts k speaker blocks, each a doubled copy of the block that lies k - i
// blocks behind the write positions, so the speaker stream catches up with a
// faster capture clock.
static void ZelAudioAesInsertSpeakerBlocks(ZelAudioAesSpkInfo *spk, ZelUint32 blockLength, ZelInt32 k)
{
    ZelInt16 block[ZEL_AUDIO_AES_MAX_LEFTOVER];
    for (ZelInt32 i = 0; i < k; i++)
    {
        ZelInt64 start = (ZelInt64)spk->history.fullWrite - (ZelInt64)(k - i) * blockLength;
        for (ZelUint32 t = 0; t < blockLength; t++)
        {
            ZelInt64 at = std::max<ZelInt64>(start + t, 0);
            // The doubling saturates: 16384 gives 32767, while -16384 gives exactly -32768.
            ZelInt32 v = spk->history.full[at];
            block[t] = v >= 16384 ? (ZelInt16)32767 : v < -16384 ? (ZelInt16)-32768 : (ZelInt16)(2 * v);
        }
        ZelInt32 entry = std::max<ZelInt32>(spk->write - (k - i), 0);
        ZelInt32 v = spk->columns[ZEL_AES_COL_VOICE][entry], s = spk->columns[ZEL_AES_COL_VOICED][entry],
                 a = spk->columns[ZEL_AES_COL_ACTIVE][entry];
        // One block length of samples completes exactly one block whatever the leftover is, so a
        // single set of flags is enough. The call also moves the write positions and may compact,
        // hence the source position is worked out anew in each round.
        ZelAudioAesSpeakerBlocks(spk, &v, &s, &a, 1, block, blockLength, blockLength, ZEL_FALSE);
    }
}

void ZelAudioAesDriftCheck(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelUint32 blocks)
{
    // Both counts start from the first analysed frame, where the difference is 0. A positive drift
    // means the microphone has delivered more blocks than the speaker; up to 4 blocks, or 40 ms,
    // either way are tolerated.
    mic->drift = (mic->micBlocks + (ZelInt32)blocks - mic->f0) - (spk->totalBlocks - mic->s0);
    ZelInt32 drift = mic->drift;
    if (drift > 4)
    {
        // Pending skips are cancelled before anything is inserted. At drift 7 the excess is 3:
        // with no skips pending 3 blocks are inserted, with 2 pending 1 is inserted, and with 5
        // pending none is and 2 skips remain.
        ZelInt32 excess = drift - 4, inserted = 0;
        if (spk->skipCount == 0)
            inserted = excess;
        else if (spk->skipCount < excess)
        {
            inserted = excess - spk->skipCount;
            spk->skipCount = 0;
        }
        else
            spk->skipCount -= excess;
        if (inserted > 0)
        {
            // Never more than the history can give back.
            inserted = std::min<ZelInt32>(inserted, 100);
            ZelAudioAesInsertSpeakerBlocks(spk, mic->blockLength, inserted);
            AES_LOG(ZEL_LOG_LEVEL_INFO, "Speaker stream drift %d: %d speaker blocks inserted.\n", drift, inserted);
        }
    }
    else if (drift < -4)
    {
        spk->skipCount += -4 - drift;
        AES_LOG(ZEL_LOG_LEVEL_INFO, "Speaker stream drift %d: %d speaker blocks to skip.\n", drift, -4 - drift);
    }
    mic->drift = 0;
}

// ---------------------------------------------------------------------------
// Correlations (the statistics are evaluated in double and reported in
// single precision).

static ZelAudioAesXCorr ZelAudioAesCorrelate(double meanX, double meanSquareX, double varianceX, double meanY,
                                             double meanSquareY, double varianceY, double productMean,
                                             const char *which)
{
    ZelAudioAesXCorr result = {0.0f, 0.0f, 0.0f};
    result.meanSquareRatio = meanSquareY != 0.0 ? (float)(meanSquareX / meanSquareY) : 0.0f;
    double k = productMean - meanX * meanY;
    // A variance that rounding takes to or below 0 is a constant window.
    if (varianceX <= 0.0 || varianceY <= 0.0)
        return result;
    // The magnitude of the covariance is used, so an echo with inverted polarity scores as high as
    // one in phase.
    double p = std::fabs(k) / (std::sqrt(varianceX) * std::sqrt(varianceY));
    result.probability = (float)p;
    // With the microphone as x and the speaker as y, this is the echo strength relative to the
    // speaker, and the delay decision feeds it into the coupling.
    result.varianceRatio = (float)(varianceX / varianceY);
    if (p < 0.0 || p > 1.5)
        AES_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid xcorr result %s:%5.3f,%5.3f,%5.3f,%5.3f\n", which, p, std::fabs(k),
                varianceX, varianceY);
    return result;
}

ZelAudioAesXCorr ZelAppCapturerAudioInfoXCorrProb2_(const ZelInt16 *x, const ZelInt16 *y, ZelUint32 n)
{
    if (x == nullptr || y == nullptr || n == 0)
        return ZelAudioAesXCorr{0.0f, 0.0f, 0.0f};
    // Every sum is computed from scratch, which suits the single windows of the delay decision.
    // The lag searches use the variant below, which takes the statistics of x ready-made.
    ZelInt64 sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
        sx += x[i];
        sy += y[i];
        sxx += (ZelInt64)x[i] * x[i];
        syy += (ZelInt64)y[i] * y[i];
        sxy += (ZelInt64)x[i] * y[i];
    }
    double mx = (double)sx / n, my = (double)sy / n, qx = (double)sxx / n, qy = (double)syy / n;
    return ZelAudioAesCorrelate(mx, qx, qx - mx * mx, my, qy, qy - my * my, (double)sxy / n, "B");
}

ZelAudioAesXCorr ZelAppCapturerAudioInfoXCorrProb_(const ZelInt32 *x, const ZelInt32 *y, ZelUint32 n, float meanX,
                                                   float meanSquareX, float varianceX, ZelInt64 *sumY,
                                                   ZelInt64 *sumSquareY, ZelInt32 entering, ZelInt32 leaving)
{
    if (x == nullptr || y == nullptr || n == 0 || sumY == nullptr || sumSquareY == nullptr)
        return ZelAudioAesXCorr{0.0f, 0.0f, 0.0f};
    *sumY += (ZelInt64)entering - leaving;
    *sumSquareY += (ZelInt64)entering * entering - (ZelInt64)leaving * leaving;
    // The delay searches call this for every lag of their range.
    ZelInt64 sxy = ZelAudioGetKernels()->innerProduct32(x, y, n);
    // The sums over y belong to the caller and slide along with the window: one value enters, one
    // leaves, and only the cross product costs n steps. A caller that has just summed the whole
    // window passes 0 for both.
    double my = (double)*sumY / n, qy = (double)*sumSquareY / n;
    return ZelAudioAesCorrelate(meanX, meanSquareX, varianceX, my, qy, qy - my * my, (double)sxy / n, "A");
}

// Index in the 2-kHz history of the sample with the given number.
static inline ZelInt64 ZelAudioAesLowIndex(const ZelAudioAesSampleHistory *h, ZelInt64 number)
{
    // The number totalLow maps to the write position itself. With lowWrite 2000 and totalLow 5000,
    // sample 4600 is at index 1600. The result is not checked and can lie outside the written
    // part, so callers bound it.
    return (ZelInt64)h->lowWrite - (h->totalLow - number);
}

static void ZelAudioAesStatistics(const ZelInt32 *x, ZelUint32 n, float *mean, float *meanSquare, float *variance)
{
    ZelInt64 s = 0, ss = 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
        s += x[i];
        ss += (ZelInt64)x[i] * x[i];
    }
    double m = (double)s / n, q = (double)ss / n;
    *mean = (float)m;
    *meanSquare = (float)q;
    *variance = (float)(q - m * m);
}

// The search range shared by the coarse and fine searches: h is how far the
// speaker stream is ahead, r the most negative offset whose window still
// starts inside the speaker history.
static void ZelAudioAesSearchBounds(const ZelAudioAesMicInfo *mic, const ZelAudioAesSpkInfo *spk, ZelInt64 *h,
                                    ZelInt64 *r)
{
    *h = spk->history.totalLow - mic->history.totalLow - mic->streamOffset;
    *r = *h + mic->coarseWindow - (ZelInt64)spk->history.lowWrite;
}

ZelBool ZelAppCapturerAudioInfoXCorrBestCoarseDelay(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelInt32 *delay,
                                                     float *probability)
{
    if (mic == nullptr || spk == nullptr || delay == nullptr || probability == nullptr)
        return ZEL_FALSE;
    *delay = 0;
    *probability = 0.0f;
    ZelInt32 window = mic->coarseWindow;
    ZelInt64 h, r;
    ZelAudioAesSearchBounds(mic, spk, &h, &r);
    // The bound h keeps the end of the speaker window within what has been written, and r keeps
    // its start at index 0 or above. With h = 0, a window of 400 and lowWrite 2000, r is -1600 and
    // the full range from -500 to -100 is searched. If the history allows no lag, both limits meet
    // and the search is refused.
    ZelInt64 lo = std::min(h, std::max<ZelInt64>(r, mic->coarseLagLow));
    ZelInt64 hi = std::min(h, std::max<ZelInt64>(r, mic->coarseLagHigh));
    if (lo == hi || lo < mic->coarseLagLow || hi > mic->coarseLagHigh || (ZelInt32)mic->history.lowWrite < window)
    {
        AES_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid xcorr coarse search range.%d,%d,%d,%d,%d\n",
                (ZelInt32)mic->history.totalLow, (ZelInt32)spk->history.totalLow, mic->streamOffset,
                (ZelInt32)spk->history.lowWrite, window);
        return ZEL_FALSE;
    }
    const ZelInt32 *x = mic->history.lowDiff + mic->history.lowWrite - window;
    ZelInt64 start = mic->history.totalLow - window;
    float mx, qx, vx;
    ZelAudioAesStatistics(x, (ZelUint32)window, &mx, &qx, &vx);
    ZelInt64 sumY = 0, sumSquareY = 0;
    float best = 0.0f;
    ZelInt32 bestDelay = 0;
    const ZelInt32 *diff = spk->history.lowDiff;
    ZelInt64 first = ZelAudioAesLowIndex(&spk->history, start + mic->streamOffset + lo);
    for (ZelInt64 j = lo; j < hi; j++)
    {
        ZelInt64 at = first + (j - lo);
        ZelInt32 entering = 0, leaving = 0;
        // The first lag sums the whole speaker window. Each later lag shifts it by one sample, so
        // only the value at its end and the one just before its start are needed.
        if (j == lo)
        {
            for (ZelInt32 i = 0; i < window; i++)
            {
                sumY += diff[at + i];
                sumSquareY += (ZelInt64)diff[at + i] * diff[at + i];
            }
        }
        else
        {
            entering = diff[at + window - 1];
            leaving = diff[at - 1];
        }
        ZelAudioAesXCorr c = ZelAppCapturerAudioInfoXCorrProb_(x, diff + at, (ZelUint32)window, mx, qx, vx, &sumY,
                                                               &sumSquareY, entering, leaving);
        // Of equal peaks the first one wins, which is the longest delay, since the lags run upward
        // from the most negative.
        if (c.probability > best)
        {
            best = c.probability;
            bestDelay = (ZelInt32)-j;
        }
    }
    *delay = bestDelay;
    *probability = best;
    // The best delay and probability have been handed out by now, even when the result is false;
    // the delay decision still uses the weak probability. Only a peak of 0.6 or more reaches the
    // filter, converted to milliseconds: 240 samples become 120 ms.
    if (best >= 0.6f)
    {
        ZelAudioAesDelayFilter(mic, bestDelay * 1000 / ZEL_AUDIO_AES_LOW_RATE);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelAppCapturerAudioInfoXCorrBestFineDelay(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelInt32 centre,
                                                   ZelInt32 *offset, float *probability)
{
    if (mic == nullptr || spk == nullptr || offset == nullptr || probability == nullptr)
        return ZEL_FALSE;
    *offset = 0;
    *probability = 0.0f;
    ZelInt32 window = mic->fineWindow;
    ZelInt64 h, r;
    ZelAudioAesSearchBounds(mic, spk, &h, &r);
    ZelInt64 lo = std::min(h, std::max<ZelInt64>(r, mic->coarseLagLow));
    ZelInt64 hi = std::max(r, std::min<ZelInt64>(h, mic->coarseLagHigh));
    if (lo == hi || lo < mic->coarseLagLow || hi > mic->coarseLagHigh || (ZelInt32)mic->history.lowWrite < window)
    {
        AES_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid xcorr fine search range.%d,%d,%d,%d,%d\n",
                (ZelInt32)mic->history.totalLow, (ZelInt32)spk->history.totalLow, mic->streamOffset,
                (ZelInt32)spk->history.lowWrite, mic->coarseWindow);
        return ZEL_FALSE;
    }
    // The offset i stands for lag i - centre, so the coarse limits are shifted by the centre
    // before they clip the fine range. With limits of -500 and -100, a centre of 240 leaves all
    // offsets from -60 to 59, while a centre of 110 stops at 9.
    ZelInt64 iLo = std::min(hi + centre, std::max<ZelInt64>(mic->fineLow, lo + centre));
    ZelInt64 iHi = std::min(hi + centre, std::max<ZelInt64>(mic->fineHigh, lo + centre));
    const ZelInt32 *x = mic->history.lowDiff + mic->history.lowWrite - window;
    ZelInt64 start = mic->history.totalLow - window;
    float mx, qx, vx;
    ZelAudioAesStatistics(x, (ZelUint32)window, &mx, &qx, &vx);
    const ZelInt32 *diff = spk->history.lowDiff;
    float best = 0.0f;
    for (ZelInt64 i = iLo; i < iHi; i++)
    {
        ZelInt64 at = ZelAudioAesLowIndex(&spk->history, start + mic->streamOffset - centre + i);
        // Windows that would leave the written history are not candidates.
        if (at < 0 || at + window > (ZelInt64)spk->history.lowWrite)
            continue;
        // The sums are rebuilt for every lag, because lags can be skipped above and a sliding sum
        // would then be wrong.
        ZelInt64 sumY = 0, sumSquareY = 0;
        for (ZelInt32 k = 0; k < window; k++)
        {
            sumY += diff[at + k];
            sumSquareY += (ZelInt64)diff[at + k] * diff[at + k];
        }
        ZelAudioAesXCorr c =
            ZelAppCapturerAudioInfoXCorrProb_(x, diff + at, (ZelUint32)window, mx, qx, vx, &sumY, &sumSquareY, 0, 0);
        if (c.probability > best)
        {
            best = c.probability;
            *offset = (ZelInt32)i;
        }
    }
    *probability = best;
    // True says that the search ran, not that it found something: with no correlation at all, the
    // offset and probability stay 0.
    return ZEL_TRUE;
}

void ZelAudioAesDelayFilter(ZelAudioAesMicInfo *mic, ZelInt32 delayMs)
{
    // Delays outside 50 to 249 ms are dropped without touching the ring or the counter, so they
    // cannot enter the median.
    if (mic == nullptr || delayMs < 50 || delayMs >= 250)
        return;
    mic->delayRing[mic->delayIndex] = delayMs;
    mic->delayIndex = (mic->delayIndex + 1) % ZEL_AUDIO_AES_DELAY_RING;
    mic->delaysAccepted++;
    // The first 10 accepted delays replace the estimate directly. From the eleventh on there are
    // enough entries for the median.
    if (mic->delaysAccepted <= 10)
    {
        mic->delayEstimate = delayMs;
        return;
    }
    // The median of the newest 11: one stray peak moves nothing, a new path
    // takes over once it holds the majority.
    ZelInt32 newest[11];
    // Adding twice the ring size keeps the index from going negative before the remainder is
    // taken. If 6 of the 11 values are 120 and 5 are 80, the sixth largest is 120, so the new
    // delay has just taken over.
    for (ZelInt32 i = 0; i < 11; i++)
        newest[i] = mic->delayRing[(mic->delayIndex - 1 - i + 2 * ZEL_AUDIO_AES_DELAY_RING) % ZEL_AUDIO_AES_DELAY_RING];
    std::sort(newest, newest + 11, [](ZelInt32 a, ZelInt32 b) { return a > b; });
    mic->delayEstimate = newest[5];
}

// ---------------------------------------------------------------------------
// Delay decision and coupling.

static ZelInt64 ZelAudioAesClamp64(ZelInt64 v, ZelInt64 lo, ZelInt64 hi)
{
    // Should the bounds cross, the lower one wins.
    return std::max(lo, std::min(v, hi));
}

static void ZelAudioAesDelayDecision(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelUint32 blocks,
                                     ZelAudioAesProbabilities *p)
{
    ZelInt32 coarseDelay = 0, offset = 0;
    float coarse = 0.0f, fine = 0.0f, full = 0.0f;
    ZelBool found = ZelAppCapturerAudioInfoXCorrBestCoarseDelay(mic, spk, &coarseDelay, &coarse);
    // Without a convincing coarse peak, the search centres on the filtered estimate: 50 ms become
    // 100 samples at 2 kHz.
    ZelInt32 d = found && coarse >= 0.6f ? coarseDelay : mic->delayEstimate * ZEL_AUDIO_AES_LOW_RATE / 1000;
    // The number of 2-kHz samples by which the microphone stream is ahead of the speaker stream; 0
    // when both are in step.
    mic->relativeOffset = (ZelInt32)(mic->streamOffset + mic->history.totalLow - spk->history.totalLow);
    ZelAppCapturerAudioInfoXCorrBestFineDelay(mic, spk, d, &offset, &fine);
    const ZelAudioAesSampleHistory *mh = &mic->history, *sh = &spk->history;
    ZelInt64 dec = mic->decimation;
    if (coarse >= 0.6f)
    {
        ZelInt64 length = mic->fullCheckWindow;
        // The speaker window ends d low-rate samples before the point that matches the
        // microphone's newest sample. With d = 240, D = 24 and the streams in step, that is 5760
        // samples, or 120 ms, before the speaker's write position.
        ZelInt64 end = ZelAudioAesClamp64((ZelInt64)sh->fullWrite + ((ZelInt64)mic->relativeOffset - d) * dec, length,
                                          sh->fullWrite);
        if ((ZelInt64)mh->fullWrite >= length && end >= length)
            full = ZelAppCapturerAudioInfoXCorrProb2_(mh->fullDiff + mh->fullWrite - length,
                                                      sh->fullDiff + end - length, (ZelUint32)length)
                       .probability;
    }
    for (ZelUint32 k = 0; k < blocks; k++)
    {
        // Blocks run from oldest to newest: in a frame of two, K is 2 and then 1, counting how
        // many block lengths before the write position the block starts. The frame must therefore
        // have been appended to the history already.
        ZelInt64 K = blocks - k, lw = mic->lowBlockWindow, fw = mic->fullBlockWindow;
        ZelInt64 micLow = (ZelInt64)mh->lowWrite - lw * K;
        ZelInt64 spkLow = ZelAudioAesLowIndex(sh, mh->totalLow - lw * K + mic->streamOffset - (d - offset));
        spkLow = std::max<ZelInt64>(std::min<ZelInt64>(spkLow, (ZelInt64)sh->lowWrite - lw * K), 0);
        if (micLow < 0)
            continue;
        float pb = ZelAppCapturerAudioInfoXCorrProb2_(mh->low + micLow, sh->low + spkLow, (ZelUint32)lw).probability;
        ZelInt64 micFull = (ZelInt64)mh->fullWrite - fw * K;
        ZelInt64 spkFull = ZelAudioAesClamp64(dec * spkLow, 0, std::max<ZelInt64>((ZelInt64)sh->fullWrite - fw, 0));
        if (micFull < 0)
            continue;
        float u = ZelAppCapturerAudioInfoXCorrProb2_(mh->full + micFull, sh->full + spkFull, (ZelUint32)fw)
                      .varianceRatio;
        // All three checks must agree before the measured ratio counts: the coarse peak, this
        // block's own low-rate match and the 200-ms full-rate match.
        if (coarse >= 0.6f && pb >= 0.6f && full >= 0.42f)
        {
            const float a = 0.1f;
            // Falls are followed quickly and rises slowly, since near-end speech can only inflate
            // the ratio. From 0.1, a ratio of 0.2 gives 0.11, while 0.02 gives 0.06.
            mic->coupling = u >= mic->coupling ? (1.0f - a) * mic->coupling + a * u : 0.5f * mic->coupling + 0.5f * u;
        }
    }
    p->coarse = coarse;
    p->fine = fine;
    p->full = full;
}

// The largest speaker energy near where the echo of the current block
// started: around the expected delay and around the typical episode length.
ZelUint32 ZelAudioAesReferenceEnergy(const ZelAudioAesMicInfo *mic, const ZelAudioAesSpkInfo *spk)
{
    ZelInt64 w = spk->write;
    // How many blocks the speaker record is ahead of the block being analysed. From here on,
    // positions are ages counted back from the speaker's write position.
    ZelInt64 base = (ZelInt64)(spk->totalBlocks - mic->s0) - (mic->micBlocks - mic->f0);
    ZelInt64 delayBlocks = mic->delayEstimate / 10;
    // 20 blocks back covers the expected position and the 4 entries around
    // it for delays up to 170 ms; the search finds up to 250 ms, so the
    // window reaches as much further back as a longer delay needs.
    ZelInt64 reach = std::max<ZelInt64>(20, delayBlocks + 3);
    ZelInt64 lo = std::min(w, std::max<ZelInt64>(base + 3, 0)), hi = std::min(w, std::max<ZelInt64>(base + reach, 0));
    // With base 1, a delay of 120 ms and a typical length of 15, the window spans ages 4 to 21 and
    // the two centres are ages 12 and 14. The loop below then tries four neighbours on both sides
    // of each, leaving out those beyond the window.
    ZelInt64 cd = std::max(std::min(std::max<ZelInt64>(base + delayBlocks - 1, 0), hi), lo);
    ZelInt64 ce = std::max(std::min(std::max<ZelInt64>(base + mic->bestLength - 2, 0), hi), lo);
    const ZelInt32 *energy = spk->columns[ZEL_AES_COL_ENERGY];
    ZelInt64 pd = w - cd, pe = w - ce;
    ZelInt64 best = energy[pd] >= energy[pe] ? pd : pe;
    for (ZelInt64 k = 1; k <= 4; k++)
    {
        ZelInt64 candidates[4] = {pd - k, pd + k, pe - k, pe + k};
        for (ZelInt64 c : candidates)
            if (c >= w - hi && c <= w - lo && energy[c] > energy[best])
                best = c;
    }
    return (ZelUint32)energy[best];
}

void ZelAudioAesCouplingRule(ZelAudioAesMicInfo *mic, float g, ZelInt32 length, const ZelAudioAesProbabilities *p)
{
    if (mic == nullptr || p == nullptr || length < ZEL_AUDIO_AES_EPISODE_MIN || length > ZEL_AUDIO_AES_EPISODE_MAX)
        return;
    // The counts are a tally of the ring's contents, so the length about to be overwritten has to
    // be taken out first. This applies once the ring has been filled.
    if (mic->lengthsRecorded >= ZEL_AUDIO_AES_EPISODE_RING)
    {
        ZelInt32 old = mic->lengthRing[mic->lengthIndex];
        if (old >= ZEL_AUDIO_AES_EPISODE_MIN && mic->lengthCounts[old] > 0)
            mic->lengthCounts[old]--;
    }
    mic->lengthRing[mic->lengthIndex] = length;
    mic->lengthIndex = (mic->lengthIndex + 1) % ZEL_AUDIO_AES_EPISODE_RING;
    mic->lengthsRecorded++;
    mic->lengthCounts[length]++;
    ZelInt32 best = ZEL_AUDIO_AES_EPISODE_MIN;
    // The strict comparison gives a tie to the shorter length.
    for (ZelInt32 l = ZEL_AUDIO_AES_EPISODE_MIN + 1; l <= ZEL_AUDIO_AES_EPISODE_MAX; l++)
        if (mic->lengthCounts[l] > mic->lengthCounts[best])
            best = l;
    mic->bestLength = best;
    mic->bestCount = mic->lengthCounts[best];
    // A length that is rare among recent episodes carries less weight: counted 2 times against 8
    // for the most common one, it gives f = 0.25 and a blend weight of 0.125.
    float f = mic->bestCount > 0 ? (float)mic->lengthCounts[length] / (float)mic->bestCount : 1.0f;
    mic->bestFraction = f;
    float w = 0.5f * f, &c = mic->coupling;
    ZelInt32 &n = mic->couplingUpdates;
    bool lowP = p->coarse < 0.6f || p->fine < 0.6f;
    // The first five episodes count without any correlation to back them, and the very first sets
    // the coupling outright.
    if (n < 5)
    {
        c = n == 0 ? g : (1.0f - w) * c + w * g;
        n++;
    }
    else if (lowP || p->full < 0.42f)
    {
        // An unconfirmed episode leaves the coupling alone but still uses up one of the remaining
        // start-up steps.
        if (n <= 8)
            n++;
    }
    else if (n <= 8)
    {
        // A count of exactly 5 lets the candidate replace the old value. The no-echo case of the
        // coupling update sets the count back to 5, so the next confirmed episode starts afresh.
        c = n == 5 ? g : (1.0f - w) * c + w * g;
        n++;
    }
    else
    {
        // A candidate far above the current coupling is more likely near-end
        // speech than echo: creep up by 5 % instead of jumping.
        if (g <= 10.0f || g / (c + 1.0f) < 5.0f)
        {
            if (g >= c)
                w = 0.1f * f;
            c = w * g + (1.0f - w) * c;
        }
        else
            c = 1.05f * c;
        n++;
    }
}

// One microphone block's episodes; ends an episode with the coupling rule.
static void ZelAudioAesEpisodeStep(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelAudioAesMicEpisode *episode,
                                   ZelAudioAesEpisode *speaker, ZelBool starts, const ZelAudioAesBlockInput *in,
                                   float t, bool lowP, const ZelAudioAesProbabilities *p, ZelInt32 *adaptation,
                                   const char *cause)
{
    // The speaker's hold begins at 25 and loses 1 per microphone block, so the range 20 to 1 means
    // 5 to 24 blocks since the speaker's rise ended. That is where an echo delayed by 50 to 240 ms
    // can appear.
    if (starts && !episode->active && speaker->hold >= 1 && speaker->hold <= 20)
    {
        episode->energy = in->energy;
        episode->active = 1;
        episode->lag = spk->totalBlocks - speaker->startBlock;
        *adaptation = 1;
        return;
    }
    if (!episode->active)
        return;
    if (!lowP)
        *adaptation = 1;
    if (in->rise >= 1.0f)
    {
        episode->energy = in->energy;
        return;
    }
    // The quietest recent energy is subtracted as background. A peak of 5000 over a background of
    // 1000, against a speaker peak of 39999, gives 4000 / 40000 = 0.1. The added 1 avoids a
    // division by 0.
    float candidate = std::max(((float)episode->energy - t) / ((float)speaker->latestEnergy + 1.0f), 0.0f);
    // A lag outside 5 to 24 blocks cannot belong to this speaker rise; the episode then ends
    // without changing the coupling.
    if (episode->lag > 4 && episode->lag < 25)
    {
        ZelAudioAesCouplingRule(mic, candidate, episode->lag, p);
        AES_LOG(ZEL_LOG_LEVEL_INFO, "Echo coupling is updated to %5.6f due to %s rise\n", (double)mic->coupling, cause);
    }
    episode->energy = 0;
    episode->active = 0;
    // Clearing the hold uses up the speaker's rise, so it cannot start a second microphone episode
    // and the speaker side is free to open a new one.
    speaker->hold = 0;
    speaker->latestEnergy = 0;
    speaker->startBlock = 0;
}

// ZelAppCapturerAudioInfoEchoCouplingUpdate: once per microphone block.
void ZelAppCapturerAudioInfoEchoCouplingUpdate(ZelAudioAesSpkInfo *spk, ZelAudioAesMicInfo *mic,
                                               const ZelAudioAesBlockInput *in, const ZelAudioAesProbabilities *p,
                                               ZelInt32 *adaptation)
{
    // The write position is advanced at the very end, so until then w is the current block's own
    // entry and all look-backs below include it.
    ZelInt32 w = mic->write;
    ZelAudioAesWriteRuns(mic->columns[ZEL_AES_COL_VOICE], mic->columns[ZEL_AES_COL_SILENCE_RUN],
                         mic->columns[ZEL_AES_COL_VOICE_RUN], w, in->voice);
    mic->columns[ZEL_AES_COL_ENERGY][w] = (ZelInt32)in->energy;
    float t = in->floorLevel, top = 0.0f;
    for (ZelInt32 k = 0; k < 25; k++)
    {
        float e = (float)(ZelUint32)mic->columns[ZEL_AES_COL_ENERGY][w - k];
        t = std::min(t, e);
        top = std::max(top, e);
    }
    const ZelInt32 *spkEnergy = spk->columns[ZEL_AES_COL_ENERGY];
    // The bound compares the microphone's last 25 blocks with the speaker
    // block 21 back, whose echo has arrived by now only for delays up to
    // about 170 ms; for longer delays (the search finds up to 250 ms) it
    // looks as far further back as the delay exceeds that.
    ZelInt32 sw = spk->write - std::max(mic->delayEstimate / 10 - 17, 0);
    float s = (float)(ZelUint32)spkEnergy[sw - 21];
    // An upper limit for the coupling: the echo cannot exceed the loudest recent microphone energy
    // above the background. A top of 3000, a background of 1000 and a speaker energy of 1999999
    // give 0.001.
    float bound = std::max((top - t) / (s + 1.0f), 0.0f);
    // Counted down even without echo evidence, and before the episode step, whose start window
    // depends on this value.
    spk->snrRise.hold = std::max(spk->snrRise.hold - 1, 0);
    bool lowP = p->coarse < 0.6f || p->fine < 0.6f;
    if (in->echoEvidence == 1)
    {
        ZelBool starts = in->voice == 1 && (in->rise >= 20.0f || in->rise * mic->previousRiseRatio >= 20.0f);
        ZelAudioAesEpisodeStep(mic, spk, &mic->snrRise, &spk->snrRise, starts, in, t, lowP, p, adaptation, "SNR");
    }
    // Has to follow the SNR test, which multiplies this block's ratio by the previous one.
    mic->previousRiseRatio = in->rise;
    spk->vadRise.hold = std::max(spk->vadRise.hold - 1, 0);
    if (in->echoEvidence == 1)
    {
        ZelBool starts = in->voice == 1 && mic->columns[ZEL_AES_COL_SILENCE_RUN][w] > 29 &&
                         mic->columns[ZEL_AES_COL_VOICE_RUN][w] == 2;
        ZelAudioAesEpisodeStep(mic, spk, &mic->vadRise, &spk->vadRise, starts, in, t, lowP, p, adaptation, "VAD");
    }
    float &c = mic->coupling;
    if (c > bound && s > 1000000.0f &&
        ((float)(ZelUint32)spkEnergy[sw - 27] > 1000000.0f || (float)(ZelUint32)spkEnergy[sw - 25] > 1000000.0f))
    {
        // The coupling drops by at most a factor of 5 per block, so one odd block cannot wipe it
        // out. From 0.1 with a bound of 0.001 it goes 0.02, 0.004, 0.001.
        float next = std::max(c / 5.0f, bound);
        AES_LOG(ZEL_LOG_LEVEL_INFO,
                "Echo coupling is updated from %5.6f to %5.6f. due to new lower coupling bound %5.6f %5.6f\n",
                (double)c, (double)next, (double)next, (double)bound);
        c = next;
        bound = next;
    }
    if (in->echoEvidence == 0 && in->voice == 0 && in->noEcho == 1 &&
        spk->columns[ZEL_AES_COL_VOICE_RUN][sw - 26] != 0)
    {
        // A lower bound is adopted at once, but upward the coupling creeps by at most 0.1 % per
        // block: 0.1 becomes 0.1001 however high the bound is.
        float next = bound < c ? bound : 0.99f * c + 0.01f * std::min(bound, 1.1f * c);
        mic->couplingUpdates = 5;
        *adaptation = -1;
        AES_LOG(ZEL_LOG_LEVEL_INFO,
                "Echo coupling is updated from %5.6f to %5.6f due to NO ECHO FLAG and new low coupling bound: %5.6f\n",
                (double)c, (double)next, (double)bound);
        c = next;
    }
    ZelAudioAesAdvance(mic->columns, 4, &mic->write);
}

float ZelAudioAesGainFloor(float rho, float energy, float noise, float reference, float coupling, float pass,
                           const ZelAudioAesProbabilities *p, ZelBool *passes)
{
    *passes = ZEL_TRUE;
    // The rules are tried in order and the first match decides. This one opens up for a block
    // within a factor of 4 of the noise floor, provided recent voiced blocks mostly passed.
    if (pass >= 0.3f && rho >= 5.0f && 4.0f * noise >= energy)
        return 1.0f;
    if (10.0f * noise < energy && (coupling * reference < noise || coupling * reference < 10.0f))
        return 1.0f;
    // The better the microphone correlates with the speaker, the more excess energy is needed to
    // pass. If the two rules above do not apply, rho = 40 and pass = 0.2 give 0.0001 at a
    // correlation of 0.35, 0.01 at 0.2 and 1 at 0. The middle value of 0.01 still counts as
    // passing.
    if (p->coarse >= 0.3f || p->fine >= 0.3f)
    {
        if (rho >= 100.0f)
            return 1.0f;
        if (rho >= 50.0f)
            return 0.01f;
    }
    else if (p->coarse >= 0.1f || p->fine >= 0.1f)
    {
        if (rho >= 50.0f)
            return 1.0f;
        if (rho >= 30.0f && pass > 0.1f)
            return 0.01f;
    }
    else
    {
        if (rho >= 30.0f)
            return 1.0f;
        if (rho >= 10.0f)
            return 0.01f;
    }
    *passes = ZEL_FALSE;
    return 0.0001f;
}

void ZelAudioAesAnalyzeFrame(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, const ZelInt32 *voice,
                             const ZelInt32 *voiced, const ZelInt32 *active, ZelUint32 blocks,
                             const ZelInt16 *samples, ZelUint32 frameLength, ZelAudioAesFrameResult *result,
                             ZelUint8 echoEvidence, ZelUint8 noEcho, ZelUint8 nearEndOnly, float floorLevel)
{
    (void)voiced;
    // On bad arguments the result is left unwritten, and so it is on the very first frame below;
    // the caller must have preset it.
    if (mic == nullptr || spk == nullptr || result == nullptr || samples == nullptr || blocks == 0 ||
        blocks > ZEL_AUDIO_AES_MAX_BLOCKS || frameLength > ZEL_AUDIO_AES_SCRATCH)
        return;
    ZelMutexLock(&mic->lock);
    ZelMutexLock(&spk->lock);
    ZelAudioAesPreFilterRun(&mic->preFilter, samples, mic->buf, frameLength);
    // The first frame only opens the speaker record and sets all counters to 0 together. Its
    // samples have gone through the pre-filter but are not stored.
    if (!spk->started)
    {
        spk->started = 1;
        spk->history.totalSamples = 0;
        spk->history.totalLow = 0;
        spk->totalBlocks = 0;
        mic->history.totalSamples = 0;
        mic->history.totalLow = 0;
        mic->micBlocks = 0;
        ZelMutexUnlock(&spk->lock);
        ZelMutexUnlock(&mic->lock);
        return;
    }
    ZelInt32 m = (ZelInt32)blocks;
    // Measured once, before the first stored frame is appended: how much speaker audio precedes
    // the start of this frame, in 2-kHz samples. With 1920 speaker samples, a frame of 960 and D =
    // 24 it is 40.
    if (mic->history.totalLow == 0)
        mic->streamOffset = (ZelInt32)((spk->history.totalSamples - (ZelInt64)frameLength) / (ZelInt64)mic->decimation);
    if (mic->micBlocks == 0)
    {
        mic->s0 = spk->totalBlocks;
        mic->f0 = m;
    }
    // Drift is left alone for the first 100 blocks, about one second. The check runs before the
    // analysis because it can add speaker blocks that the searches then see.
    if (mic->micBlocks > 100)
        ZelAudioAesDriftCheck(mic, spk, blocks);

    ZelUint32 blockLength = frameLength / blocks;
    ZelUint32 energy[ZEL_AUDIO_AES_MAX_BLOCKS];
    float rise[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 act[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 activeBlocks = 0;
    ZelUint32 previous = (ZelUint32)mic->columns[ZEL_AES_COL_ENERGY][mic->write - 1];
    for (ZelInt32 f = 0; f < m; f++)
    {
        energy[f] = ZelAudioAesEnergy(mic->buf + f * blockLength, blockLength);
        rise[f] = ZelAudioAesRise(energy[f], previous, &mic->riseFactor);
        previous = energy[f];
        act[f] = active != nullptr ? active[f] : 0;
        // The noise floor used here is still the one from the previous frame; it is updated in the
        // second loop.
        if (mic->riseFactor > 50.0f || (float)energy[f] > 100.0f * mic->noiseFloor)
            act[f] = 1;
        activeBlocks += act[f] != 0;
    }
    // The append must precede the delay decision, whose windows end at the newest microphone
    // sample.
    ZelAudioAesHistoryAppend(&mic->history, mic->decimation, mic->sampleRate, mic->buf, frameLength);

    ZelAudioAesProbabilities p = {0.0f, 0.0f, 0.0f};
    // With the reset values, more than 900 low-rate samples are needed, the window of 400 plus the
    // longest lag of 500, which is 450 ms. Otherwise all three probabilities stay 0, which the
    // later rules treat as no correlation.
    if (mic->coarseHistoryBound + mic->history.totalLow - mic->coarseWindow > 0 && activeBlocks > 0 && !nearEndOnly)
        ZelAudioAesDelayDecision(mic, spk, blocks, &p);

    ZelBool passed[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 passCount = 0;
    for (ZelInt32 f = 0; f < m; f++)
    {
        ZelInt32 v = voice != nullptr ? voice[f] : 0;
        // A preset that the coupling update below may raise to 1 during an episode or set to -1 in
        // the no-echo case.
        result->adaptation[f] = p.coarse >= 0.6f && p.fine >= 0.6f && v != 0 ? 1 : 0;
        float e = (float)energy[f], &n = mic->noiseFloor;
        // Blocks of digital silence are left out, as they would drag the floor towards 0.
        if (energy[f] != 0)
        {
            if (mic->micBlocks >= 50)
            {
                if (e < n)
                    n = 0.9f * n + 0.1f * e;
                else if (v == 0 && act[f] == 0)
                    n = std::min(0.995f * n + 0.005f * e, 1.02f * n);
            }
            else if ((v == 0 && act[f] == 0) || e < n)
                n = e < n ? 0.5f * n + 0.5f * e : 0.99f * n + 0.01f * e;
        }
        ZelAudioAesBlockInput in = {v, echoEvidence, rise[f], energy[f], noEcho, floorLevel};
        // The coupling is brought up to date first, because the ratio below divides by it.
        ZelAppCapturerAudioInfoEchoCouplingUpdate(spk, mic, &in, &p, &result->adaptation[f]);
        float g = (float)ZelAudioAesReferenceEnergy(mic, spk);
        // Compares the microphone energy above noise with the expected echo: energy 5000, noise
        // 1000, coupling 0.1 and speaker energy 2000 give 4000 / 200 = 20. With a silent speaker
        // the tiny constant prevents a division by 0 and the ratio becomes huge, so the block
        // passes.
        float rho = std::max(e - n, 10.0f) / (mic->coupling * g + 1e-9f);
        float pi = mic->passProbability;
        float phi = ZelAudioAesGainFloor(rho, e, n, g, mic->coupling, pi, &p, &passed[f]);
        passCount += passed[f] ? 1 : 0;
        // The block keeps the floor the rule gave it. The hold only keeps a
        // held block out of the pass probability, and it counts from the
        // rule's own floor: a voiced block the rule lets through wears it
        // down (counted from the held floor it could never fall again).
        bool holdUp = v == 0 || phi <= 0.3f;
        result->gainFloor[f] = phi;
        if (phi >= 0.1f && mic->floorHold > 0)
            phi = 0.0001f;
        mic->floorHold = holdUp ? std::min(mic->floorHold + 1, 4) : std::max(mic->floorHold - 1, 0);
        // A running average over about 20 blocks. A voiced block with floor 1 lifts 0.2 to 0.24,
        // while an unvoiced one adds nothing and lets the value decay.
        mic->passProbability = 0.95f * pi + 0.05f * (v != 0 ? phi : 0.0f);
        mic->micBlocks++;
    }
    // One passing block inside an otherwise closed frame, after a closed frame end, is treated as
    // a stray and closed again. This reaches blocks 1 to 3 and leaves the first block as it is.
    if (passCount == 1 && result->gainFloor[m - 1] < 0.3f && result->gainFloor[0] < 0.3f && mic->lastFloor < 0.3f)
        for (ZelInt32 f = 1; f <= 3 && f < m; f++)
            result->gainFloor[f] = 0.0001f;
    mic->lastFloor = result->gainFloor[m - 1];

    ZelInt64 rate = mic->sampleRate;
    // The echo delay plus the lead of the speaker record. By now the microphone count includes
    // this frame, so with both streams in step the lead is m - 1 blocks. A delay of 120 ms and two
    // blocks give 130 ms, or 6240 samples at 48000 Hz.
    ZelInt64 y = ((ZelInt64)mic->delayEstimate +
                  10 * ((ZelInt64)(spk->totalBlocks - mic->s0) - (mic->micBlocks - mic->f0) + m - 1)) *
                 rate / 1000;
    // The search accepts delays up to 250 ms and the frame adds its own
    // blocks on top, so the alignment may reach 300 ms (the longest delay
    // the suppressor reports); a 200-ms limit would leave every path beyond
    // about 170 ms misaligned.
    y = std::min(y, rate * 300 / 1000);
    y = std::max(y, rate * 50 / 1000);
    result->delaySamples = (ZelInt32)y;
    // Converted back to milliseconds and rounded to whole blocks: 6240 samples give (130 + 5) / 10
    // = 13. The limits above keep this between 5 and 30.
    result->delayBlocks = (ZelInt32)((y * 1000 / rate + 5) / 10);
    ZelMutexUnlock(&spk->lock);
    ZelMutexUnlock(&mic->lock);
}
