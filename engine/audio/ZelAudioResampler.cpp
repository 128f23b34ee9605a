#include "ZelAudioResampler.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ZelAudioFixedPoint.h"
#include "ZelAudioKernels.h"

#define ZEL_AUDIO_POSITION_ONE ((ZelInt64)1 << 49)
#define ZEL_AUDIO_KEY_EMPTY (-ZEL_AUDIO_POSITION_ONE)
// A cached coefficient set serves while the fractional position repeats
// within 1/4096 of a frame.
#define ZEL_AUDIO_KEY_TOLERANCE_SHIFT 37
#define ZEL_AUDIO_KEY_TOLERANCE ((ZelInt64)1 << ZEL_AUDIO_KEY_TOLERANCE_SHIFT)
// The resample loop's work area, in samples: the longest ring, its padding
// and at least 3,500 samples of input.
#define ZEL_AUDIO_RESAMPLER_WORK 12288

// Cutoff as a fraction of the lower Nyquist, Q14: 0.531, 0.625, 0.75, then
// 0.85 from quality 3 on.
static const ZelInt16 s_cutoffFactors[ZEL_AUDIO_RESAMPLER_QUALITIES] = {
    8704, 10240, 12288, 13920, 13920, 13920, 13920, 13920,
    13920, 13920, 13920, 13920, 13920, 13920, 13920, 13920,
};

static ZelInt32 s_defaultQuality = 15;

ZelInt32 ZelAudioResamplerSetDefaultQuality(ZelUint32 quality)
{
    if (quality < ZEL_AUDIO_RESAMPLER_QUALITIES)
        s_defaultQuality = (ZelInt32)quality;
    return s_defaultQuality;
}

ZelInt32 ZelAudioResamplerGetDefaultQuality(void)
{
    return s_defaultQuality;
}

ZelInt32 ZelAudioResamplerGetQuality(const ZelAudioResampler *resampler)
{
    return resampler != nullptr ? resampler->quality : -1;
}

static void ZelAudioResamplerEmptyCacheKeys(ZelAudioResampler *resampler)
{
    for (ZelInt64 &key : resampler->cacheKeys)
        key = ZEL_AUDIO_KEY_EMPTY;
}

static void ZelAudioResamplerFreeCache(ZelAudioResampler *resampler)
{
    if (resampler->coefficientCache != nullptr)
        ZelAllocatorDeallocate(resampler->allocator, resampler->coefficientCache, (ZelUint32)resampler->cacheSize);
    resampler->coefficientCache = nullptr;
    resampler->cacheSize = 0;
}

ZelAudioResampler *ZelAudioResamplerConstructWithQuality(ZelAudioResampler *resampler, ZelUint32 quality,
                                                         ZelAllocator *allocator)
{
    if (resampler == nullptr || allocator == nullptr)
        return nullptr;
    memset(resampler, 0, sizeof(*resampler));
    ZelAudioResamplerEmptyCacheKeys(resampler);
    resampler->keyTolerance = ZEL_AUDIO_KEY_TOLERANCE;
    resampler->currentInputRate = -1;
    resampler->currentOutputRate = -1;
    resampler->quality = quality >= ZEL_AUDIO_RESAMPLER_QUALITIES ? ZEL_AUDIO_RESAMPLER_QUALITIES - 1 : (ZelInt32)quality;
    resampler->allocator = allocator;
    return resampler;
}

ZelAudioResampler *ZelAudioResamplerConstruct(ZelAudioResampler *resampler, ZelAllocator *allocator)
{
    if (ZelAudioResamplerConstructWithQuality(resampler, 0, allocator) == nullptr)
        return nullptr;
    resampler->quality = -1;
    return resampler;
}

// Priming depends on nothing but the rates, the sample size, the channel
// count and the quality, so its outcome is kept for the pairs primed last
// and copied, byte for byte, into the next resampler primed alike: a
// component rebuilt for a new format (an echo suppressor's reference at
// each change of playback rate, its analysis histories, a voice detector)
// then spends a copy instead of converting 1024 frames of silence.
namespace {

struct ZelAudioPrimedState
{
    ZelInt32 inputRate;
    ZelInt32 outputRate;
    ZelInt32 bytesPerSample;
    ZelInt32 channels;
    ZelInt32 quality;
    ZelUint64 lastUse;
    ZelAudioResampler state;  // its coefficient cache from the default allocator
};

// Enough for every pair among the common rates and the suppressor's
// analysis rate; a state whose cache is larger than kPrimedLargest is not
// kept, and the kept caches stay under kPrimedBytes together.
constexpr int kPrimedStates = 96;
constexpr ZelUint32 kPrimedLargest = 512 * 1024;
constexpr ZelUint64 kPrimedBytes = 8 * 1024 * 1024;

std::mutex s_primedLock;
ZelAudioPrimedState *s_primed[kPrimedStates];
ZelUint64 s_primedUses;
ZelUint64 s_primedCacheBytes;

bool ZelAudioPrimedMatches(const ZelAudioPrimedState *kept, ZelInt32 inputRate, ZelInt32 outputRate,
                           ZelInt32 bytesPerSample, ZelInt32 channels, ZelInt32 quality)
{
    return kept != nullptr && kept->inputRate == inputRate && kept->outputRate == outputRate &&
           kept->bytesPerSample == bytesPerSample && kept->channels == channels && kept->quality == quality;
}

// The kept state's copy, with a coefficient cache of its own from allocator.
// With reuse, resampler is a constructed one whose cache (if any) is
// reused when it has the kept one's size, else freed: a restart for the
// same pair; without, resampler is raw memory.
bool ZelAudioPrimedCopy(ZelAudioResampler *resampler, const ZelAudioResampler *kept, ZelAllocator *allocator,
                        bool reuse)
{
    void *cache = nullptr;
    if (reuse && resampler->coefficientCache != nullptr)
    {
        if (resampler->cacheSize == kept->cacheSize && resampler->allocator == allocator)
            cache = resampler->coefficientCache;
        else
            ZelAudioResamplerFreeCache(resampler);
    }
    if (cache == nullptr)
        cache = ZelAllocatorAllocate(allocator, (ZelUint32)kept->cacheSize);
    if (cache == nullptr)
        return false;
    memcpy(resampler, kept, sizeof(*resampler));
    memcpy(cache, kept->coefficientCache, (size_t)kept->cacheSize);
    resampler->coefficientCache = (ZelInt16 *)cache;
    resampler->allocator = allocator;
    return true;
}

void ZelAudioPrimedFree(ZelAudioPrimedState *kept)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    s_primedCacheBytes -= (ZelUint64)kept->state.cacheSize;
    ZelAllocatorDeallocate(a, kept->state.coefficientCache, (ZelUint32)kept->state.cacheSize);
    ZelAllocatorDeallocate(a, kept, (ZelUint32)sizeof(*kept));
}

// Called with the lock held: copies a freshly primed resampler into the
// slot of the least recently used state (or a free one), after dropping as
// many old states as the byte limit asks. A failed allocation keeps nothing.
void ZelAudioPrimedKeep(const ZelAudioResampler *primed, ZelInt32 inputRate, ZelInt32 outputRate,
                        ZelInt32 bytesPerSample, ZelInt32 channels, ZelInt32 quality)
{
    if (primed->cacheSize <= 0 || (ZelUint32)primed->cacheSize > kPrimedLargest)
        return;
    // Another thread may have primed the same pair meanwhile.
    for (const ZelAudioPrimedState *kept : s_primed)
    {
        if (ZelAudioPrimedMatches(kept, inputRate, outputRate, bytesPerSample, channels, quality))
            return;
    }
    for (;;)
    {
        int oldest = -1;
        int free = -1;
        for (int i = 0; i < kPrimedStates; i++)
        {
            if (s_primed[i] == nullptr)
                free = free < 0 ? i : free;
            else if (oldest < 0 || s_primed[i]->lastUse < s_primed[oldest]->lastUse)
                oldest = i;
        }
        if (free >= 0 && s_primedCacheBytes + (ZelUint64)primed->cacheSize <= kPrimedBytes)
        {
            ZelAllocator *a = ZelAllocatorGetDefault();
            ZelAudioPrimedState *kept = (ZelAudioPrimedState *)ZelAllocatorAllocate(a, sizeof(ZelAudioPrimedState));
            if (kept == nullptr)
                return;
            if (!ZelAudioPrimedCopy(&kept->state, primed, a, false))
            {
                ZelAllocatorDeallocate(a, kept, sizeof(ZelAudioPrimedState));
                return;
            }
            kept->inputRate = inputRate;
            kept->outputRate = outputRate;
            kept->bytesPerSample = bytesPerSample;
            kept->channels = channels;
            kept->quality = quality;
            kept->lastUse = ++s_primedUses;
            s_primedCacheBytes += (ZelUint64)primed->cacheSize;
            s_primed[free] = kept;
            return;
        }
        if (oldest < 0)
            return;
        ZelAudioPrimedFree(s_primed[oldest]);
        s_primed[oldest] = nullptr;
    }
}

}  // namespace

ZelAudioResampler *ZelAudioResamplerConstructPrimed(ZelAudioResampler *resampler, ZelInt32 inputRate,
                                                    ZelInt32 outputRate, ZelInt32 bytesPerSample, ZelInt32 channels,
                                                    ZelAllocator *allocator)
{
    if (ZelAudioResamplerConstruct(resampler, allocator) == nullptr)
        return nullptr;
    if (inputRate <= 0 || outputRate <= 0)
        return nullptr;
    // The quality the first resample chooses (see SelectFilter).
    const ZelInt32 quality = s_defaultQuality;
    {
        std::lock_guard<std::mutex> hold(s_primedLock);
        for (ZelAudioPrimedState *kept : s_primed)
        {
            if (!ZelAudioPrimedMatches(kept, inputRate, outputRate, bytesPerSample, channels, quality))
                continue;
            if (!ZelAudioPrimedCopy(resampler, &kept->state, allocator, false))
                return nullptr;
            kept->lastUse = ++s_primedUses;
            return resampler;
        }
    }
    const ZelUint32 inputBytes = 32768;  // 1024 frames of 8 channels of 4 bytes
    ZelUint64 outputBytes = (ZelUint64)outputRate * 8192 / (ZelUint64)inputRate * 4 + 32;
    if (outputBytes > 0x7FFFFFFFu)
        return nullptr;
    void *input = ZelAllocatorAllocate(allocator, inputBytes);
    void *output = ZelAllocatorAllocate(allocator, (ZelUint32)outputBytes);
    ZelBool ok = ZEL_FALSE;
    if (input != nullptr && output != nullptr)
    {
        memset(input, 0, inputBytes);
        ZelUint32 size = 0;
        ok = ZelAudioResamplerResample(resampler, input, inputRate, output, outputRate, &size, 1024, bytesPerSample,
                                       channels, (ZelUint32)outputBytes);
    }
    if (input != nullptr)
        ZelAllocatorDeallocate(allocator, input, inputBytes);
    if (output != nullptr)
        ZelAllocatorDeallocate(allocator, output, (ZelUint32)outputBytes);
    if (!ok)
    {
        ZelAudioResamplerDestruct(resampler);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(s_primedLock);
    ZelAudioPrimedKeep(resampler, inputRate, outputRate, bytesPerSample, channels, quality);
    return resampler;
}

ZelBool ZelAudioResamplerRestartPrimed(ZelAudioResampler *resampler, ZelInt32 inputRate, ZelInt32 outputRate,
                                       ZelInt32 bytesPerSample, ZelInt32 channels)
{
    if (resampler == nullptr || resampler->allocator == nullptr)
        return ZEL_FALSE;
    ZelAllocator *allocator = resampler->allocator;
    // A state kept for the pair is copied over this one, into its own
    // coefficient cache where the sizes agree: a suppressor's reset restarts
    // its converters for the same pairs, and a new cache each time was
    // fresh memory to fault in.
    if (inputRate > 0 && outputRate > 0)
    {
        std::lock_guard<std::mutex> hold(s_primedLock);
        for (ZelAudioPrimedState *kept : s_primed)
        {
            if (!ZelAudioPrimedMatches(kept, inputRate, outputRate, bytesPerSample, channels, s_defaultQuality))
                continue;
            if (!ZelAudioPrimedCopy(resampler, &kept->state, allocator, true))
                break;
            kept->lastUse = ++s_primedUses;
            return ZEL_TRUE;
        }
    }
    ZelAudioResamplerDestruct(resampler);
    if (ZelAudioResamplerConstructPrimed(resampler, inputRate, outputRate, bytesPerSample, channels, allocator) !=
        nullptr)
        return ZEL_TRUE;
    ZelAudioResamplerConstruct(resampler, allocator);
    return ZEL_FALSE;
}

// Everything but the coefficient cache, which the destination rebuilds on its
// next resample (its current rates are unknown).
static void ZelAudioResamplerCopyState(ZelAudioResampler *resampler, const ZelAudioResampler *source)
{
    memcpy(resampler, source, sizeof(*resampler));
    ZelAudioResamplerEmptyCacheKeys(resampler);
    resampler->coefficientCache = nullptr;
    resampler->cacheSize = 0;
    resampler->currentInputRate = -1;
    resampler->currentOutputRate = -1;
}

ZelAudioResampler *ZelAudioResamplerConstructCopy(ZelAudioResampler *resampler, const ZelAudioResampler *source)
{
    if (resampler == nullptr || source == nullptr)
        return nullptr;
    ZelAudioResamplerCopyState(resampler, source);
    return resampler;
}

ZelAudioResampler *ZelAudioResamplerAssign(ZelAudioResampler *resampler, const ZelAudioResampler *source)
{
    if (resampler == nullptr || source == nullptr)
        return nullptr;
    if (resampler != source)
    {
        ZelAudioResamplerFreeCache(resampler);
        ZelAudioResamplerCopyState(resampler, source);
    }
    return resampler;
}

void ZelAudioResamplerDestruct(ZelAudioResampler *resampler)
{
    if (resampler != nullptr)
        ZelAudioResamplerFreeCache(resampler);
}

// Rates above 16 bits are divided by a common c (the one of c, c + 1 that
// leaves the smaller remainders), so that every product below fits.
static void ZelAudioResamplerReduceRates(ZelInt64 *inputRate, ZelInt64 *outputRate)
{
    ZelInt64 a = *inputRate;
    ZelInt64 b = *outputRate;
    ZelInt64 largest = a > b ? a : b;
    if (largest <= 65535)
        return;
    ZelInt64 c = (largest + 65534) / 65535;
    if (a % c >= a % (c + 1) && b % c >= b % (c + 1))
        c++;
    *inputRate = (a + c / 2) / c;
    *outputRate = (b + c / 2) / c;
}

// Taps for Nz zero crossings at cutoff g (Q14): the filter spans Nz crossings
// each side of the centre, stretched by the rate ratio when downsampling.
static ZelInt64 ZelAudioResamplerFilterLength(ZelInt64 inputRate, ZelInt64 outputRate, ZelInt64 cutoff,
                                              ZelInt64 zeroCrossings)
{
    if (outputRate >= inputRate)
        return (cutoff / 2 + zeroCrossings * 32768) / cutoff;
    return ((outputRate / 2 + 2 * zeroCrossings * inputRate) / outputRate * 16384 + cutoff / 2) / cutoff;
}

static ZelInt64 ZelAudioGcd(ZelInt64 a, ZelInt64 b)
{
    while (b != 0)
    {
        ZelInt64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

static ZelInt64 ZelAudioRoundDivide(unsigned __int128 numerator, ZelUint64 denominator)
{
    return (ZelInt64)((numerator + denominator / 2) / denominator);
}

// Keeps the newest frames of the history, oldest first from slot 0, behind
// zero frames when it grows.
static void ZelAudioResamplerResizeHistory(ZelAudioResampler *resampler, ZelInt32 length)
{
    const ZelInt32 channels = resampler->channels;
    const ZelInt32 oldLength = resampler->filterLength;
    ZelInt32 keep = oldLength < length ? oldLength : length;
    ZelInt16 kept[ZEL_AUDIO_RESAMPLER_HISTORY];
    for (ZelInt32 i = 0; i < keep; i++)
    {
        ZelInt32 from = (resampler->writeIndex + oldLength - keep + i) % oldLength;
        memcpy(kept + i * channels, resampler->history + from * channels, (size_t)channels * sizeof(ZelInt16));
    }
    memset(resampler->history, 0, sizeof(resampler->history));
    memcpy(resampler->history + (length - keep) * channels, kept, (size_t)keep * channels * sizeof(ZelInt16));
    resampler->writeIndex = 0;
    resampler->filterLength = length;
    resampler->half = length / 2;
}

// Configures for the rates when their reduced forms changed: 0, or a negative
// result when the filter is too long (-1), the cache cannot be allocated (-2)
// or sized (-3, -4).
static ZelInt32 ZelAudioResamplerConfigure(ZelAudioResampler *resampler, ZelInt32 inputRate, ZelInt32 outputRate)
{
    ZelInt64 rin = inputRate;
    ZelInt64 rout = outputRate;
    ZelAudioResamplerReduceRates(&rin, &rout);
    // A rate far below the other one rounds to nothing once both are
    // divided down to 16 bits: no filter steps between such rates.
    if (rin < 1 || rout < 1)
    {
        printf("Rates %d and %d are too far apart to resample\n", (int)inputRate, (int)outputRate);
        return -5;
    }
    if (rin == resampler->currentInputRate && rout == resampler->currentOutputRate)
        return 0;
    ZelAudioResamplerEmptyCacheKeys(resampler);
    ZelInt64 length = ZelAudioResamplerFilterLength(rin, rout, resampler->cutoffFactor, resampler->zeroCrossings);
    if (length > ZEL_AUDIO_RESAMPLER_MAX_TAPS)
    {
        printf("Required filter is too long - coefficients required: % 5d  Maximum coefficients allowed: % 5d\n",
               (int)(length > 0x7FFFFFFF ? 0x7FFFFFFF : length), ZEL_AUDIO_RESAMPLER_MAX_TAPS);
        return -1;
    }
    ZelInt64 phases = outputRate / ZelAudioGcd(inputRate, outputRate);
    if (phases > ZEL_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES)
        phases = ZEL_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES;
    ZelInt32 entriesLog2 = ZelAudioFixedCeilLog2((ZelUint32)phases);
    ZelInt32 entries = 1 << entriesLog2;
    if (entries < phases)
    {
        printf("Not enough Coefficient Cache Entries - required: % 5d  coeffCacheEntries: % 5d\n", (int)phases,
               entries);
        return -3;
    }
    ZelInt32 entryLog2 = ZelAudioFixedCeilLog2((ZelUint32)length);
    ZelInt32 entryLength = 1 << entryLog2;
    if (entryLength < length)
    {
        printf("Coefficient Cache Entry Length too small - required: % 5d  coeffEntryLength: % 5d\n", (int)length,
               entryLength);
        return -4;
    }
    resampler->cacheEntries = entries;
    resampler->cacheEntriesLog2 = entriesLog2;
    resampler->slotShift = 49 - entriesLog2;
    resampler->keyTolerance = ZEL_AUDIO_KEY_TOLERANCE;
    resampler->entryLength = entryLength;
    resampler->entryLengthLog2 = entryLog2;
    const ZelInt32 padded = ((ZelInt32)length + 7) & ~7;
    resampler->tapOffset = padded - (ZelInt32)length;
    resampler->entryStride = entryLength > padded ? entryLength : padded;

    ZelAudioResamplerFreeCache(resampler);
    ZelUint32 cacheBytes = (ZelUint32)resampler->entryStride * (ZelUint32)entries * (ZelUint32)sizeof(ZelInt16);
    resampler->coefficientCache = (ZelInt16 *)ZelAllocatorAllocate(resampler->allocator, cacheBytes);
    if (resampler->coefficientCache == nullptr)
        return -2;
    resampler->cacheSize = (ZelInt32)cacheBytes;

    ZelInt64 tableStepBase = 0x20000;
    ZelInt64 gainBase = 0x7FFF;
    if (rout < rin)
    {
        tableStepBase = ZelAudioRoundDivide((unsigned __int128)rout << 17, (ZelUint64)rin);
        gainBase = ZelAudioRoundDivide((unsigned __int128)rout * 32768, (ZelUint64)rin);
    }
    resampler->positionStep = ZelAudioRoundDivide((unsigned __int128)rin << 49, (ZelUint64)rout);
    resampler->tableStep = (ZelInt32)((resampler->cutoffFactor * tableStepBase + 8192) >> 14);
    resampler->filterGain = (ZelInt16)((resampler->cutoffFactor * gainBase + 8192) >> 14);
    if (length != resampler->filterLength)
        ZelAudioResamplerResizeHistory(resampler, (ZelInt32)length);
    resampler->currentInputRate = (ZelInt32)rin;
    resampler->currentOutputRate = (ZelInt32)rout;
    return 0;
}

// The first resample of an unconfigured resampler chooses the table from the
// quality and checks the filter fits the history for the unreduced rates.
static ZelBool ZelAudioResamplerSelectFilter(ZelAudioResampler *resampler, ZelInt32 inputRate, ZelInt32 outputRate,
                                             ZelInt32 channels)
{
    ZelInt32 quality = resampler->quality;
    if (quality < 0 || quality >= ZEL_AUDIO_RESAMPLER_QUALITIES)
        quality = s_defaultQuality;
    resampler->filterTable = g_zelAudioFilterTables[quality];
    resampler->cutoffFactor = s_cutoffFactors[quality];
    resampler->zeroCrossings = quality + 1;
    resampler->tableLength = 512 * resampler->zeroCrossings;
    ZelInt64 length =
        ZelAudioResamplerFilterLength(inputRate, outputRate, resampler->cutoffFactor, resampler->zeroCrossings);
    if (channels < 1 || channels > ZEL_AUDIO_RESAMPLER_MAX_CHANNELS || length > ZEL_AUDIO_RESAMPLER_MAX_TAPS ||
        channels * length > ZEL_AUDIO_RESAMPLER_HISTORY)
        return ZEL_FALSE;
    resampler->channels = channels;
    resampler->writeIndex = 0;
    resampler->filterLength = 0;
    resampler->previousPosition = 0;
    resampler->position = 0;
    resampler->currentInputRate = 0;
    resampler->currentOutputRate = 0;
    memset(resampler->history, 0, sizeof(resampler->history));
    if (ZelAudioResamplerConfigure(resampler, inputRate, outputRate) < 0)
        return ZEL_FALSE;
    resampler->position = (ZelInt64)resampler->half * ZEL_AUDIO_POSITION_ONE;
    resampler->configured = 1;
    return ZEL_TRUE;
}

// The filter wing at e (1/256 table entries), linearly interpolated and
// scaled by the filter gain (Q15). The cached loop rounds it to half scale and
// doubles its output after the sum; the mono loop uses it as it is.
static inline ZelInt32 ZelAudioResamplerTap(const ZelAudioResampler *resampler, ZelInt64 e)
{
    const ZelInt16 *table = resampler->filterTable;
    ZelInt64 i = e >> 8;
    ZelInt32 h = table[i] + (((table[i + 1] - table[i]) * (ZelInt32)(e & 255) + 128) >> 8);
    return (resampler->filterGain * h + 0x4000) >> 15;
}

// The coefficient set for the fraction phi: taps half ... 0 lie phi, phi + 1,
// ... frames before the output instant, taps half + 1 ... L - 1 lie 1 - phi,
// 2 - phi, ... after it. Taps past the end of the table stay 0.
static void ZelAudioResamplerComputeTaps(const ZelAudioResampler *resampler, ZelInt64 phi, ZelInt16 *taps,
                                         ZelBool halfScale)
{
    const ZelInt32 length = resampler->filterLength;
    const ZelInt64 last = resampler->tableLength - 1;
    const ZelInt64 step = resampler->tableStep;
    const ZelInt64 fraction = phi >> 32;  // top 17 bits
    const ZelInt32 bias = halfScale ? 1 : 0;
    const ZelInt32 shift = halfScale ? 1 : 0;
    memset(taps, 0, (size_t)length * sizeof(ZelInt16));
    ZelInt64 e = (step * fraction + 0x10000) >> 17;
    for (ZelInt32 j = resampler->half; j >= 0 && (e >> 8) < last; j--, e += step)
        taps[j] = (ZelInt16)((ZelAudioResamplerTap(resampler, e) + bias) >> shift);
    e = (step * (0x20000 - fraction) + 0x10000) >> 17;
    for (ZelInt32 j = resampler->half + 1; j < length && (e >> 8) < last; j++, e += step)
        taps[j] = (ZelInt16)((ZelAudioResamplerTap(resampler, e) + bias) >> shift);
}

// The cached half-scale set for phi, recomputed when its slot holds another
// fraction; it starts with the tapOffset zero taps.
static const ZelInt16 *ZelAudioResamplerCoefficients(ZelAudioResampler *resampler, ZelInt64 phi)
{
    ZelInt64 slot = phi >> resampler->slotShift;
    ZelInt16 *entry = resampler->coefficientCache + slot * resampler->entryStride;
    ZelInt64 distance = resampler->cacheKeys[slot] - phi;
    if (distance <= resampler->keyTolerance && distance >= -resampler->keyTolerance)
        return entry;
    resampler->cacheKeys[slot] = phi;
    memset(entry, 0, (size_t)resampler->tapOffset * sizeof(ZelInt16));
    ZelAudioResamplerComputeTaps(resampler, phi, entry + resampler->tapOffset, ZEL_TRUE);
    return entry;
}

// The sum rounded from Q15, halved range saturated, doubled. The rounding
// bit is added after the shift so that no sum overflows.
static inline ZelInt16 ZelAudioResamplerFinish(ZelInt32 sum)
{
    ZelInt32 value = (sum >> 15) + ((sum >> 14) & 1);
    value = value < -16384 ? -16384 : value > 16383 ? 16383 : value;
    return (ZelInt16)(2 * value);
}

// One output frame for the fraction phi into out (channels samples) from the
// window of filterLength frames at frames, oldest first, behind which lie at
// least tapOffset more frames.
static inline void ZelAudioResamplerOutputFrame(ZelAudioResampler *resampler, const ZelAudioKernels *kernels,
                                                ZelInt64 phi, const ZelInt16 *frames, ZelInt32 channels,
                                                ZelInt16 *out)
{
    const ZelInt32 length = resampler->filterLength;
    const ZelInt32 offset = resampler->tapOffset;
    const ZelInt16 *c = ZelAudioResamplerCoefficients(resampler, phi);
    // The zero taps in front meet frames before the window and add nothing;
    // the sums wrap modulo 2^32 in any order.
    if (channels == 1)
    {
        ZelInt32 sum = kernels->innerProduct(c, frames - offset, (ZelUint32)(length + offset));
        out[0] = ZelAudioResamplerFinish(sum);
        return;
    }
    if (channels == 2)
    {
        ZelInt32 sums[2];
        kernels->innerProductStereo(c, frames - 2 * offset, (ZelUint32)(length + offset), sums);
        out[0] = ZelAudioResamplerFinish(sums[0]);
        out[1] = ZelAudioResamplerFinish(sums[1]);
        return;
    }
    c += offset;
    for (ZelInt32 ch = 0; ch < channels; ch++)
    {
        ZelUint32 sum = 0;
        for (ZelInt32 j = 0; j < length; j++)
            sum += (ZelUint32)(c[j] * frames[j * channels + ch]);
        out[ch] = ZelAudioResamplerFinish((ZelInt32)sum);
    }
}

// An output frame is due once the position has come back into the frame
// of the previous output.
static ZelBool ZelAudioResamplerOutputDue(const ZelAudioResampler *resampler)
{
    return (resampler->previousPosition >> 49) == (resampler->position >> 49);
}

// Output frames that inputFrames more input frames make due, counting at most
// limit + 1. An output is made only while input is left, and the frame of
// the previous output stays where it is (an output moves it onto the
// position, which is then in that frame): output k, at position + k x step,
// is made when it lies before the previous output's frame plus inputFrames.
static ZelUint64 ZelAudioResamplerCountOutput(const ZelAudioResampler *resampler, ZelUint32 inputFrames,
                                              ZelUint64 limit)
{
    const __int128 end = (__int128)((resampler->previousPosition >> 49) + (ZelInt64)inputFrames) << 49;
    const __int128 room = end - resampler->position;
    if (room <= 0)
        return 0;
    const __int128 step = resampler->positionStep;
    const unsigned __int128 count = (unsigned __int128)((room + step - 1) / step);
    return count > (unsigned __int128)limit + 1 ? limit + 1 : (ZelUint64)count;
}

// Outputs of one and two channels are summed in batches of this many, so
// that the kernel overlaps them.
#define ZEL_AUDIO_RESAMPLER_BATCH 32

// A batch holds each output's coefficients and its window (of the left plane
// for two channels), both from the tapOffset zero taps and the frames they
// meet. It is summed before a cache entry is rewritten or the work area
// moves, either of which it may point into.
typedef struct ZelAudioResamplerBatch
{
    const ZelInt16 *taps[ZEL_AUDIO_RESAMPLER_BATCH];
    const ZelInt16 *windows[ZEL_AUDIO_RESAMPLER_BATCH];
    ZelUint32 pending;
} ZelAudioResamplerBatch;

// Sums the batch's outputs, the last of which is frame written - 1; the
// right plane of two channels lies plane samples after the left one.
static void ZelAudioResamplerFlush(ZelAudioResamplerBatch *batch, const ZelAudioKernels *kernels, ZelInt32 channels,
                                   ZelUint32 count, ZelUint32 plane, ZelInt32 bytesPerSample, void *output,
                                   ZelUint64 written)
{
    const ZelUint32 pending = batch->pending;
    if (pending == 0)
        return;
    ZelInt32 sums[2 * ZEL_AUDIO_RESAMPLER_BATCH];
    if (channels == 1)
        kernels->innerProducts(batch->taps, batch->windows, count, pending, sums);
    else
        kernels->innerProductsStereo(batch->taps, batch->windows, count, pending, plane, sums);
    const ZelUint32 samples = pending * (ZelUint32)channels;
    const ZelUint64 first = (written - pending) * (ZelUint64)channels;
    if (bytesPerSample == 2)
    {
        ZelInt16 *out = (ZelInt16 *)output + first;
        for (ZelUint32 i = 0; i < samples; i++)
            out[i] = ZelAudioResamplerFinish(sums[i]);
    }
    else
    {
        ZelInt32 *out = (ZelInt32 *)output + first;
        for (ZelUint32 i = 0; i < samples; i++)
            out[i] = (ZelInt32)((ZelUint32)(ZelUint16)ZelAudioResamplerFinish(sums[i]) << 16);
    }
    batch->pending = 0;
}

// The resample loop over the work area, which holds a straight copy of the
// ring (oldest first) followed by the input, so that every window is
// contiguous: the ring's frames behind tapOffset frames of zeros, then as much
// input as fits; when the input part is used up, the last window moves to
// the front, and at the end the ring is written back from the last window.
// Every output due is made, the first frames of them into output. One and two
// channels are batched, two as one plane per channel so that each is a plain
// product (kChannels is 0 for the rest, and for two at equal rates).
template <ZelInt32 kChannels>
static ZelUint64 ZelAudioResamplerRun(ZelAudioResampler *resampler, const void *input, void *output,
                                      ZelUint64 frames, ZelUint32 inputFrames, ZelInt32 bytesPerSample,
                                      ZelInt32 channelCount)
{
    const ZelInt32 channels = kChannels > 0 ? kChannels : channelCount;
    constexpr bool batched = kChannels > 0;
    constexpr bool planar = kChannels == 2;
    const ZelInt32 length = resampler->filterLength;
    const ZelInt32 offset = resampler->tapOffset;
    const ZelUint32 count = (ZelUint32)(length + offset);
    const size_t frameSize = (size_t)channels * sizeof(ZelInt16);
    const ZelAudioKernels *kernels = ZelAudioGetKernels();
    const ZelBool copyOnly = resampler->currentInputRate == resampler->currentOutputRate;
    const ZelInt64 step = resampler->positionStep;
    const ZelInt32 slotShift = resampler->slotShift;
    const ZelInt64 *keys = resampler->cacheKeys;
    const ZelInt16 *cache = resampler->coefficientCache;
    const ZelInt32 stride = resampler->entryStride;
    const ZelInt32 oldest = resampler->writeIndex;
    // Interleaved, or the left plane with the right one behind it.
    ZelInt16 work[ZEL_AUDIO_RESAMPLER_WORK];
    const ZelInt32 workFrames = ZEL_AUDIO_RESAMPLER_WORK / channels;
    ZelInt16 *const right = work + workFrames;
    const ZelUint32 plane = (ZelUint32)workFrames;

    // Frames into the work area from at, from interleaved 16-bit samples or
    // from 32-bit ones (their top halves).
    auto store = [&](ZelInt32 at, const void *from, ZelInt32 wide, ZelUint32 n) {
        if (planar)
        {
            if (wide)
            {
                const ZelInt32 *in = (const ZelInt32 *)from;
                for (ZelUint32 i = 0; i < n; i++)
                {
                    work[at + i] = (ZelInt16)(in[2 * i] >> 16);
                    right[at + i] = (ZelInt16)(in[2 * i + 1] >> 16);
                }
            }
            else
            {
                kernels->splitStereo((const ZelInt16 *)from, n, work + at, right + at);
            }
        }
        else if (wide)
        {
            const ZelInt32 *in = (const ZelInt32 *)from;
            ZelInt16 *to = work + at * channels;
            for (ZelUint32 i = 0; i < n * (ZelUint32)channels; i++)
                to[i] = (ZelInt16)(in[i] >> 16);
        }
        else
        {
            memcpy(work + at * channels, from, n * frameSize);
        }
    };
    // Frames of the work area from at into interleaved 16-bit samples.
    auto load = [&](ZelInt32 at, ZelInt16 *to, ZelUint32 n) {
        if (planar)
        {
            for (ZelUint32 i = 0; i < n; i++)
            {
                to[2 * i] = work[at + i];
                to[2 * i + 1] = right[at + i];
            }
        }
        else
        {
            memcpy(to, work + at * channels, n * frameSize);
        }
    };

    const ZelInt16 zeros[ZEL_AUDIO_RESAMPLER_MAX_CHANNELS * 8] = {};
    store(0, zeros, 0, (ZelUint32)offset);
    store(offset, resampler->history + oldest * channels, 0, (ZelUint32)(length - oldest));
    store(offset + length - oldest, resampler->history, 0, (ZelUint32)oldest);

    // The previous output's frame does not move (see CountOutput).
    const ZelInt64 anchor = resampler->previousPosition >> 49;
    ZelInt64 previous = resampler->previousPosition;
    ZelInt64 position = resampler->position;
    ZelUint64 written = 0;
    ZelInt32 base = offset;  // the window's oldest frame in the work area
    ZelInt32 filled = offset + length;
    ZelUint32 next = 0;
    ZelAudioResamplerBatch batch;
    batch.pending = 0;

    while (next < inputFrames)
    {
        if (batched && !copyOnly)
        {
            // Outputs whose frames are loaded and whose coefficients are
            // cached, straight into the batch; anything else goes the long
            // way below. Input frames are taken as the window moves.
            ZelInt64 room = filled - (base + length);
            if (room > (ZelInt64)(inputFrames - next))
                room = inputFrames - next;
            // The position past the previous output's frame, and the window
            // (from its zero taps) as a pointer, keep the loop short.
            ZelInt64 past = position - anchor * ZEL_AUDIO_POSITION_ONE;
            const ZelInt16 *window = work + (base - offset);
            const ZelInt16 *const startWindow = window;
            ZelUint64 left = frames - written;
            const ZelUint64 leftBefore = left;
            ZelUint32 pending = batch.pending;
            while (left != 0)
            {
                ZelUint64 run = left < (ZelUint64)(ZEL_AUDIO_RESAMPLER_BATCH - pending)
                                    ? left
                                    : (ZelUint64)(ZEL_AUDIO_RESAMPLER_BATCH - pending);
                // Output k of the run lies past + k x step beyond the window,
                // and its frame is loaded while that is below room frames:
                // when the run's last output is, no output of it needs the
                // bounds check.
                const bool loaded = past + (ZelInt64)(run - 1) * step < room * ZEL_AUDIO_POSITION_ONE;
                ZelUint64 made = 0;
                for (; made < run; made++)
                {
                    const ZelInt64 ahead = past >> 49;
                    if (!loaded && ahead >= room)
                        break;
                    const ZelInt64 phi = past & (ZEL_AUDIO_POSITION_ONE - 1);
                    const ZelInt64 slot = phi >> slotShift;
                    // Within the tolerance either side, in one shift (the one
                    // distance of exactly the tolerance above goes the long
                    // way, which finds the same set). A miss leaves the
                    // output, and the frames before it, to the long way.
                    if (((ZelUint64)(keys[slot] - phi) + ZEL_AUDIO_KEY_TOLERANCE) >>
                        (ZEL_AUDIO_KEY_TOLERANCE_SHIFT + 1))
                        break;
                    room -= ahead;
                    window += ahead;
                    past = phi;
                    batch.taps[pending] = cache + slot * stride;
                    batch.windows[pending] = window;
                    pending++;
                    past += step;
                }
                left -= made;
                if (pending == ZEL_AUDIO_RESAMPLER_BATCH)
                {
                    batch.pending = pending;
                    ZelAudioResamplerFlush(&batch, kernels, channels, count, plane, bytesPerSample, output,
                                           frames - left);
                    pending = 0;
                }
                if (made < run)
                    break;
            }
            batch.pending = pending;
            position = past + anchor * ZEL_AUDIO_POSITION_ONE;
            written = frames - left;
            if (left != leftBefore)
                previous = position - step;
            base += (ZelInt32)(window - startWindow);
            next += (ZelUint32)(window - startWindow);
            if (next >= inputFrames)
                break;
        }
        ZelInt64 ahead = (position >> 49) - anchor;
        if (ahead == 0)
        {
            if (written < frames)
            {
                const ZelInt64 phi = position & (ZEL_AUDIO_POSITION_ONE - 1);
                if (batched && !copyOnly)
                {
                    // A new coefficient set may take the slot of one the
                    // batch still uses.
                    ZelAudioResamplerFlush(&batch, kernels, channels, count, plane, bytesPerSample, output, written);
                    batch.taps[0] = ZelAudioResamplerCoefficients(resampler, phi);
                    batch.windows[0] = work + (base - offset);
                    batch.pending = 1;
                }
                else
                {
                    const ZelInt16 *window = work + base * channels;
                    ZelInt16 frame[ZEL_AUDIO_RESAMPLER_MAX_CHANNELS];
                    ZelInt16 *out = bytesPerSample == 2 ? (ZelInt16 *)output + written * channels : frame;
                    if (copyOnly)
                        memcpy(out, window + resampler->half * channels, frameSize);
                    else
                        ZelAudioResamplerOutputFrame(resampler, kernels, phi, window, channels, out);
                    if (bytesPerSample != 2)
                    {
                        ZelInt32 *wide = (ZelInt32 *)output + written * channels;
                        for (ZelInt32 ch = 0; ch < channels; ch++)
                            wide[ch] = (ZelInt32)((ZelUint32)(ZelUint16)frame[ch] << 16);
                    }
                }
                written++;
            }
            previous = position;
            position += step;
            continue;
        }
        if (base + length == filled)
        {
            if (filled == workFrames)
            {
                ZelAudioResamplerFlush(&batch, kernels, channels, count, plane, bytesPerSample, output, written);
                if (planar)
                {
                    memmove(work, work + (base - offset), (size_t)(offset + length) * sizeof(ZelInt16));
                    memmove(right, right + (base - offset), (size_t)(offset + length) * sizeof(ZelInt16));
                }
                else
                {
                    memmove(work, work + (base - offset) * channels, (size_t)(offset + length) * frameSize);
                }
                base = offset;
                filled = offset + length;
            }
            ZelUint32 take = (ZelUint32)(workFrames - filled);
            if (take > inputFrames - next)
                take = inputFrames - next;
            store(filled, (const ZelUint8 *)input + (ZelUint64)next * channels * bytesPerSample, bytesPerSample == 4,
                  take);
            filled += (ZelInt32)take;
        }
        // Every frame up to the next due output, as far as the input and the
        // loaded part go.
        ZelInt64 take = ahead;
        if (take > (ZelInt64)(inputFrames - next))
            take = inputFrames - next;
        if (take > filled - (base + length))
            take = filled - (base + length);
        base += (ZelInt32)take;
        position -= take * ZEL_AUDIO_POSITION_ONE;
        next += (ZelUint32)take;
    }
    ZelAudioResamplerFlush(&batch, kernels, channels, count, plane, bytesPerSample, output, written);
    resampler->previousPosition = previous;
    resampler->position = position;

    ZelInt32 newest = (ZelInt32)(((ZelUint64)oldest + inputFrames) % (ZelUint64)length);
    load(base, resampler->history + newest * channels, (ZelUint32)(length - newest));
    load(base + length - newest, resampler->history, (ZelUint32)newest);
    resampler->writeIndex = newest;
    return written;
}

ZelBool ZelAudioResamplerResample(ZelAudioResampler *resampler, const void *input, ZelInt32 inputRate,
                                  void *output, ZelInt32 outputRate, ZelUint32 *outputSize, ZelUint32 inputFrames,
                                  ZelInt32 bytesPerSample, ZelInt32 channels, ZelUint32 outputCapacity)
{
    if (outputSize != nullptr)
        *outputSize = 0;
    if (resampler == nullptr || outputSize == nullptr || (input == nullptr && inputFrames != 0))
        return ZEL_FALSE;
    if ((bytesPerSample != 2 && bytesPerSample != 4) || inputRate <= 0 || outputRate <= 0)
        return ZEL_FALSE;
    if (!resampler->configured)
    {
        if (!ZelAudioResamplerSelectFilter(resampler, inputRate, outputRate, channels))
            return ZEL_FALSE;
    }
    else if (channels != resampler->channels)
    {
        return ZEL_FALSE;
    }
    if (ZelAudioResamplerConfigure(resampler, inputRate, outputRate) < 0)
        return ZEL_FALSE;

    const ZelUint64 frameBytes = (ZelUint64)bytesPerSample * (ZelUint64)channels;
    const ZelUint64 capacityFrames = outputCapacity / frameBytes;
    ZelUint64 produced = ZelAudioResamplerCountOutput(resampler, inputFrames, capacityFrames + 1);
    ZelUint64 frames = produced;
    ZelBool repeatLast = ZEL_FALSE;
    if (bytesPerSample == 4)
    {
        // 32-bit callers expect ceil(n x out / in) frames: extras are dropped,
        // one missing frame of an exact ratio is the last one again.
        ZelInt64 g = ZelAudioGcd(resampler->currentInputRate, resampler->currentOutputRate);
        ZelUint64 rin = (ZelUint64)(resampler->currentInputRate / g);
        ZelUint64 rout = (ZelUint64)(resampler->currentOutputRate / g);
        ZelUint64 scaled = (ZelUint64)inputFrames * rout;
        ZelUint64 expected = (scaled + rin - 1) / rin;
        if (produced > expected)
            frames = expected;
        else if (produced + 1 == expected && scaled % rin == 0)
        {
            frames = expected;
            repeatLast = ZEL_TRUE;
        }
    }
    if (frames > capacityFrames || (frames > 0 && output == nullptr))
        return ZEL_FALSE;

    ZelUint64 written = 0;
    if (inputFrames > 0)
    {
        if (channels == 1)
            written = ZelAudioResamplerRun<1>(resampler, input, output, frames, inputFrames, bytesPerSample, channels);
        else if (channels == 2 && resampler->currentInputRate != resampler->currentOutputRate)
            written = ZelAudioResamplerRun<2>(resampler, input, output, frames, inputFrames, bytesPerSample, channels);
        else
            written = ZelAudioResamplerRun<0>(resampler, input, output, frames, inputFrames, bytesPerSample, channels);
    }
    if (repeatLast)
    {
        ZelInt32 *out = (ZelInt32 *)output + written * channels;
        for (ZelInt32 ch = 0; ch < channels; ch++)
            out[ch] = written > 0 ? out[ch - channels] : 0;
        written++;
    }
    *outputSize = (ZelUint32)(written * frameBytes);
    return ZEL_TRUE;
}

ZelBool ZelAudioResamplerPushMono(ZelAudioResampler *resampler, ZelInt16 sample)
{
    if (resampler == nullptr || !resampler->configured || resampler->channels != 1 ||
        ZelAudioResamplerOutputDue(resampler))
        return ZEL_FALSE;
    resampler->history[resampler->writeIndex] = sample;
    resampler->writeIndex = resampler->writeIndex + 1 == resampler->filterLength ? 0 : resampler->writeIndex + 1;
    resampler->position -= ZEL_AUDIO_POSITION_ONE;
    return ZEL_TRUE;
}

ZelBool ZelAudioResamplerOutputMono(ZelAudioResampler *resampler, ZelInt16 *sample)
{
    if (resampler == nullptr || sample == nullptr || !resampler->configured || resampler->channels != 1 ||
        !ZelAudioResamplerOutputDue(resampler))
        return ZEL_FALSE;
    const ZelInt32 length = resampler->filterLength;
    const ZelInt32 oldest = resampler->writeIndex;
    if (resampler->currentInputRate == resampler->currentOutputRate)
    {
        *sample = resampler->history[(oldest + resampler->half) % length];
    }
    else
    {
        ZelInt16 taps[ZEL_AUDIO_RESAMPLER_MAX_TAPS];
        ZelAudioResamplerComputeTaps(resampler, resampler->position & (ZEL_AUDIO_POSITION_ONE - 1), taps, ZEL_FALSE);
        // Full-scale taps against sign-matched full-scale samples come within
        // a tenth of 2^31, so the sum is 64-bit; it saturates to the sample
        // range, which the exact result can nearly double.
        ZelInt64 sum = 0;
        for (ZelInt32 j = 0; j < length; j++)
        {
            ZelInt32 slot = oldest + j < length ? oldest + j : oldest + j - length;
            sum += (ZelInt64)taps[j] * resampler->history[slot];
        }
        ZelInt64 value = (sum + 0x4000) >> 15;
        *sample = (ZelInt16)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    }
    resampler->previousPosition = resampler->position;
    resampler->position += resampler->positionStep;
    return ZEL_TRUE;
}
