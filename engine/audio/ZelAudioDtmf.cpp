/*
 * Turns queued keypad digits into 16-bit PCM, each digit being the sum of two sines. Play and
 * start calls append tones to a growing ring, and the generate call renders the tone at the head
 * block by block, removing it once its frames run out. One lock covers the ring, the phases and
 * the flags during queueing, clearing and rendering. The generator must be constructed first, and
 * a continuous tone holds the head until the queue is cleared.
 */
#include "ZelAudioDtmf.h"

#include <string.h>

#include "ZelAudioFixedPoint.h"

#define ZEL_AUDIO_DTMF_INITIAL_CAPACITY 32u

// The high group is 2 dB louder than the low group; the sum peaks at 14533.
#define ZEL_AUDIO_DTMF_HIGH_AMPLITUDE 8099
#define ZEL_AUDIO_DTMF_LOW_AMPLITUDE 6434

static const struct
{
    char digit;
    ZelUint16 lowHz;
    ZelUint16 highHz;
} s_dtmfDigits[16] = {
    {'0', 941, 1336}, {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'4', 770, 1209}, {'5', 770, 1336},
    {'6', 770, 1477}, {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'A', 697, 1633}, {'B', 770, 1633},
    {'C', 852, 1633}, {'D', 941, 1633}, {'*', 941, 1209}, {'#', 941, 1477},
};

// Lower-case a to d are folded to the table's upper case. For any other unknown character the
// outputs are left unwritten, so the caller must preset them or check the result.
ZelBool ZelAudioDtmfGetFrequencies(char digit, ZelUint32 *lowHz, ZelUint32 *highHz)
{
    if (digit >= 'a' && digit <= 'd')
        digit = (char)(digit - 'a' + 'A');
    for (const auto &entry : s_dtmfDigits)
    {
        if (entry.digit == digit)
        {
            *lowHz = entry.lowHz;
            *highHz = entry.highHz;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

ZelAudioDtmfGenerator *ZelAudioDtmfGeneratorConstruct(ZelAudioDtmfGenerator *generator, ZelAllocator *allocator)
{
    if (generator == nullptr || allocator == nullptr)
        return nullptr;
    memset(generator, 0, sizeof(*generator));
    generator->allocator = allocator;
    generator->queue = (ZelAudioDtmfTone *)ZelAllocatorAllocate(
        allocator, ZEL_AUDIO_DTMF_INITIAL_CAPACITY * (ZelUint32)sizeof(ZelAudioDtmfTone));
    if (generator->queue == nullptr)
        return nullptr;
    generator->capacity = ZEL_AUDIO_DTMF_INITIAL_CAPACITY;
    if (ZelMutexConstruct(&generator->lock) == nullptr)
    {
        // Nulling the queue after releasing it also makes a later destruct a no-op, because
        // destruct takes a null queue to mean that there is no lock to release.
        ZelAllocatorDeallocate(allocator, generator->queue, generator->capacity * (ZelUint32)sizeof(ZelAudioDtmfTone));
        generator->queue = nullptr;
        return nullptr;
    }
    return generator;
}

void ZelAudioDtmfGeneratorDestruct(ZelAudioDtmfGenerator *generator)
{
    if (generator == nullptr || generator->queue == nullptr)
        return;
    ZelAllocatorDeallocate(generator->allocator, generator->queue,
                           generator->capacity * (ZelUint32)sizeof(ZelAudioDtmfTone));
    generator->queue = nullptr;
    ZelMutexDestruct(&generator->lock);
}

static ZelBool ZelAudioDtmfQueueEmpty(const ZelAudioDtmfGenerator *generator)
{
    return generator->head == generator->tail;
}

// Appends under the lock; the ring doubles when the free slot would be used.
static ZelBool ZelAudioDtmfQueuePush(ZelAudioDtmfGenerator *generator, const ZelAudioDtmfTone *tone)
{
    // One slot stays free so that head equal to tail can only mean empty; a ring of 32 therefore
    // holds 31 tones.
    ZelUint32 next = (generator->tail + 1) % generator->capacity;
    if (next == generator->head)
    {
        // Keeps the byte size of the doubled ring within 31 bits, so the 32-bit multiplication
        // below cannot overflow.
        if (generator->capacity > 0x7FFFFFFFu / (ZelUint32)sizeof(ZelAudioDtmfTone) / 2)
            return ZEL_FALSE;
        ZelUint32 capacity = generator->capacity * 2;
        ZelAudioDtmfTone *queue = (ZelAudioDtmfTone *)ZelAllocatorAllocate(
            generator->allocator, capacity * (ZelUint32)sizeof(ZelAudioDtmfTone));
        if (queue == nullptr)
            return ZEL_FALSE;
        ZelUint32 count = 0;
        // Copies oldest first, which straightens a wrapped ring: with capacity 32, head 5 and tail
        // 4, the 31 tones land in slots 0 to 30, tail becomes 31 and next 32. The old ring stays
        // intact if the allocation fails.
        for (ZelUint32 i = generator->head; i != generator->tail; i = (i + 1) % generator->capacity)
            queue[count++] = generator->queue[i];
        ZelAllocatorDeallocate(generator->allocator, generator->queue,
                               generator->capacity * (ZelUint32)sizeof(ZelAudioDtmfTone));
        generator->queue = queue;
        generator->capacity = capacity;
        generator->head = 0;
        generator->tail = count;
        next = count + 1;
    }
    generator->queue[generator->tail] = *tone;
    generator->tail = next;
    generator->active = 1;
    return ZEL_TRUE;
}

// The digit is not checked here; an unknown one is queued and takes up its full duration when
// rendered.
static ZelBool ZelAudioDtmfGeneratorQueue(ZelAudioDtmfGenerator *generator, char digit, ZelUint32 remaining,
                                          ZelUint8 continuous)
{
    if (generator == nullptr)
        return ZEL_FALSE;
    ZelAudioDtmfTone tone = {(ZelUint8)digit, remaining, 0, continuous};
    ZelMutexLock(&generator->lock);
    ZelBool ok = ZelAudioDtmfQueuePush(generator, &tone);
    ZelMutexUnlock(&generator->lock);
    return ok;
}

ZelBool ZelAudioDtmfGeneratorPlayTone(ZelAudioDtmfGenerator *generator, char digit, ZelUint32 durationMs,
                                      ZelUint32 sampleRate)
{
    // The length is fixed in frames at queueing time, so 100 ms at 48000 Hz becomes 4800 frames.
    // The 64-bit product is capped one below the continuous marker before it is narrowed.
    ZelUint64 frames = (ZelUint64)durationMs * (sampleRate / 1000);
    if (frames >= ZEL_AUDIO_DTMF_CONTINUOUS)
        frames = ZEL_AUDIO_DTMF_CONTINUOUS - 1;
    return ZelAudioDtmfGeneratorQueue(generator, digit, (ZelUint32)frames, 0);
}

ZelBool ZelAudioDtmfGeneratorStartTone(ZelAudioDtmfGenerator *generator, char digit)
{
    return ZelAudioDtmfGeneratorQueue(generator, digit, ZEL_AUDIO_DTMF_CONTINUOUS, 1);
}

void ZelAudioDtmfGeneratorClear(ZelAudioDtmfGenerator *generator)
{
    if (generator == nullptr)
        return;
    ZelMutexLock(&generator->lock);
    generator->active = 0;
    generator->hasCurrent = 0;
    // Drops the tone in progress as well as those waiting, but keeps the ring at its grown
    // capacity.
    generator->head = generator->tail = 0;
    ZelMutexUnlock(&generator->lock);
}

ZelBool ZelAudioDtmfGeneratorIsActive(const ZelAudioDtmfGenerator *generator)
{
    return generator != nullptr && generator->active != 0;
}

// A full turn of the phase is 2^32, so unsigned wraparound continues the wave without a jump. For
// 697 Hz at 8000 Hz the step is 374199025.
static ZelUint32 ZelAudioDtmfIncrement(ZelUint32 hz, ZelUint32 sampleRate)
{
    return (ZelUint32)(((ZelUint64)hz << 32) / sampleRate);
}

ZelBool ZelAudioDtmfGeneratorGenerate(ZelAudioDtmfGenerator *generator, ZelInt16 *output, ZelUint32 frames,
                                      ZelUint32 sampleRate, ZelUint32 channels)
{
    if (generator == nullptr || (output == nullptr && frames != 0 && channels != 0))
        return ZEL_FALSE;
    ZelMutexLock(&generator->lock);
    if (!generator->hasCurrent)
    {
        if (ZelAudioDtmfQueueEmpty(generator))
        {
            ZelMutexUnlock(&generator->lock);
            return ZEL_FALSE;
        }
        // Phases restart only for a new tone; later blocks of the same tone carry on from where
        // the last one ended, which avoids clicks at block borders.
        generator->hasCurrent = 1;
        generator->lowPhase = 0;
        generator->highPhase = 0;
    }
    // Points into the ring, so it is valid only while the lock is held: a push may replace the
    // storage.
    ZelAudioDtmfTone *tone = &generator->queue[generator->head];
    ZelUint32 lowHz = 0;
    ZelUint32 highHz = 0;
    if (sampleRate != 0 && ZelAudioDtmfGetFrequencies((char)tone->digit, &lowHz, &highHz))
    {
        generator->lowIncrement = ZelAudioDtmfIncrement(lowHz, sampleRate);
        generator->highIncrement = ZelAudioDtmfIncrement(highHz, sampleRate);
    }
    else
    {
        generator->lowPhase = generator->highPhase = 0;
        generator->lowIncrement = generator->highIncrement = 0;
    }
    ZelUint32 n = frames < tone->remaining ? frames : tone->remaining;
    tone->remaining -= n;
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelInt32 high = ZelAudioSinQ15((ZelUint16)(generator->highPhase >> 16));
        ZelInt32 low = ZelAudioSinQ15((ZelUint16)(generator->lowPhase >> 16));
        ZelInt16 v = (ZelInt16)(((high * ZEL_AUDIO_DTMF_HIGH_AMPLITUDE) >> 15) +
                                ((low * ZEL_AUDIO_DTMF_LOW_AMPLITUDE) >> 15));
        generator->highPhase += generator->highIncrement;
        generator->lowPhase += generator->lowIncrement;
        for (ZelUint32 c = 0; c < channels; c++)
            output[(ZelUint64)i * channels + c] = v;
    }
    // The next tone waits for the next call. With 100 frames left and a block of 480, the last 380
    // are silent.
    if (n < frames && channels != 0)
        memset(output + (ZelUint64)n * channels, 0, (size_t)(frames - n) * channels * sizeof(ZelInt16));
    tone->played += n;
    if (tone->remaining == 0)
    {
        if (tone->continuous)
        {
            tone->remaining = ZEL_AUDIO_DTMF_CONTINUOUS;
        }
        else
        {
            generator->head = (generator->head + 1) % generator->capacity;
            generator->hasCurrent = 0;
            if (ZelAudioDtmfQueueEmpty(generator))
                generator->active = 0;
        }
    }
    ZelMutexUnlock(&generator->lock);
    return ZEL_TRUE;
}
