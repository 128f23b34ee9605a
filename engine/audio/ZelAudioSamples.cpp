/*
 * Keeps a format record together with a view onto shared bytes, and uses the sample count as the
 * flag that tells whether that view is live. Construction, release, assignment and the two data
 * setters keep count and view in step; the accessors and comparisons read the count before they
 * touch the view. The format decides how many bytes a count needs, so it has to be set before data
 * is attached.
 */
#include "ZelAudioSamples.h"

#include <string.h>

static void ZelAudioSamplesClearView(ZelAudioSamples *samples)
{
    memset(&samples->data, 0, sizeof(samples->data));
}

// Releases the data block the block holds (if any) and marks it empty.
static void ZelAudioSamplesRelease(ZelAudioSamples *samples)
{
    // The count must be read before it is zeroed below, because it alone says whether there is a
    // view to destruct. Format and allocator survive, so the block can be filled again, and a
    // second release finds a count of 0.
    if (samples->numSamples != 0)
        ZelDataBufferDestruct(&samples->data);
    samples->numSamples = 0;
    ZelAudioSamplesClearView(samples);
}

static ZelUint64 ZelAudioSamplesByteCount(const ZelAudioSamples *samples, ZelUint32 numSamples)
{
    // Widening before the multiplication keeps large counts exact: 300,000,000 samples of 16 bits
    // are 4,800,000,000 bits, which would wrap in 32 bits, and give 600,000,000 bytes. The
    // division rounds down, so 3 samples of 1 bit give 0.
    return (ZelUint64)numSamples * samples->bitsPerSample / 8;
}

// Treats the record as raw memory and releases nothing, so a block that already holds data has to
// be destructed first.
ZelAudioSamples *ZelAudioSamplesConstruct(ZelAudioSamples *samples, ZelUint32 bitsPerSample, ZelUint32 sampleRate,
                                          ZelUint32 channels, ZelAllocator *allocator)
{
    if (samples == nullptr)
        return nullptr;
    samples->bitsPerSample = bitsPerSample;
    samples->numSamples = 0;
    samples->sampleRate = sampleRate;
    samples->channels = channels;
    ZelAudioSamplesClearView(samples);
    samples->allocator = allocator;
    return samples;
}

ZelAudioSamples *ZelAudioSamplesConstructDefault(ZelAudioSamples *samples, ZelAllocator *allocator)
{
    return ZelAudioSamplesConstruct(samples, 0, 0, 0, allocator);
}

ZelAudioSamples *ZelAudioSamplesConstructCopy(ZelAudioSamples *samples, const ZelAudioSamples *source)
{
    if (samples == nullptr || source == nullptr)
        return nullptr;
    ZelAudioSamplesConstruct(samples, source->bitsPerSample, source->sampleRate, source->channels, source->allocator);
    samples->numSamples = source->numSamples;
    if (source->numSamples != 0)
        ZelDataBufferConstructCopy(&samples->data, &source->data);
    return samples;
}

ZelAudioSamples *ZelAudioSamplesAssign(ZelAudioSamples *samples, const ZelAudioSamples *source)
{
    if (samples == nullptr || source == nullptr)
        return nullptr;
    if (samples == source)
        return samples;
    // The destination's old count picks the operation, so it may be overwritten only afterwards: a
    // live view is assigned, while a cleared one has to be constructed.
    if (source->numSamples == 0)
        ZelAudioSamplesRelease(samples);
    else if (samples->numSamples != 0)
        ZelDataBufferAssign(&samples->data, &source->data);
    else
        ZelDataBufferConstructCopy(&samples->data, &source->data);
    samples->bitsPerSample = source->bitsPerSample;
    samples->numSamples = source->numSamples;
    samples->sampleRate = source->sampleRate;
    samples->channels = source->channels;
    samples->allocator = source->allocator;
    return samples;
}

void ZelAudioSamplesDestruct(ZelAudioSamples *samples)
{
    if (samples != nullptr)
        ZelAudioSamplesRelease(samples);
}

ZelBool ZelAudioSamplesSetData(ZelAudioSamples *samples, ZelUint32 numSamples, const void *source)
{
    if (samples == nullptr)
        return ZEL_FALSE;
    // Releasing before the checks means that a refused call also leaves the block empty. It also
    // clears the view, which the zero-byte case below relies on, as it sets a count without
    // constructing one.
    ZelAudioSamplesRelease(samples);
    ZelUint64 bytes = ZelAudioSamplesByteCount(samples, numSamples);
    // The data buffer takes a 32-bit length, so larger sizes are refused before the cast. A null
    // source is accepted only when there are no bytes to copy.
    if (bytes > 0xFFFFFFFFu || (bytes > 0 && source == nullptr))
        return ZEL_FALSE;
    if (bytes > 0 && ZelDataBufferConstructWithBytes(&samples->data, source, (ZelUint32)bytes, samples->allocator) == nullptr)
    {
        ZelAudioSamplesClearView(samples);
        return ZEL_FALSE;
    }
    // A count whose bytes round down to 0 still holds a (blockless) view, so
    // the empty-view invariant of the record stays intact.
    samples->numSamples = numSamples;
    return ZEL_TRUE;
}

ZelBool ZelAudioSamplesSetBuffer(ZelAudioSamples *samples, ZelUint32 numSamples, const ZelDataBuffer *buffer)
{
    if (samples == nullptr || buffer == nullptr || numSamples == 0)
        return ZEL_FALSE;
    // A longer buffer is accepted: at 16 bits, 6 bytes serve 2 or 3 samples, but 4 samples need 8
    // and are refused.
    if (ZelDataBufferGetLength(buffer) < ZelAudioSamplesByteCount(samples, numSamples))
        return ZEL_FALSE;
    if (samples->numSamples != 0)
        ZelDataBufferAssign(&samples->data, buffer);
    else
        ZelDataBufferConstructCopy(&samples->data, buffer);
    samples->numSamples = numSamples;
    return ZEL_TRUE;
}

ZelDataBuffer *ZelAudioSamplesGetBuffer(ZelAudioSamples *samples)
{
    if (samples == nullptr || samples->numSamples == 0)
        return nullptr;
    // Points into the record itself and adds no reference, so it follows whatever the record does
    // next.
    return &samples->data;
}

ZelUint32 ZelAudioSamplesGetNumSamples(const ZelAudioSamples *samples)
{
    return samples != nullptr ? samples->numSamples : 0;
}

ZelUint32 ZelAudioSamplesGetSampleRate(const ZelAudioSamples *samples)
{
    return samples != nullptr ? samples->sampleRate : 0;
}

ZelUint32 ZelAudioSamplesGetChannels(const ZelAudioSamples *samples)
{
    return samples != nullptr ? samples->channels : 0;
}

ZelUint32 ZelAudioSamplesGetBitsPerSample(const ZelAudioSamples *samples)
{
    return samples != nullptr ? samples->bitsPerSample : 0;
}

void ZelAudioSamplesSetSampleRate(ZelAudioSamples *samples, ZelUint32 sampleRate)
{
    if (samples != nullptr)
        samples->sampleRate = sampleRate;
}

void ZelAudioSamplesSetChannels(ZelAudioSamples *samples, ZelUint32 channels)
{
    if (samples != nullptr)
        samples->channels = channels;
}

// Only relabels the block: count and bytes stay as they are, and the new width applies to the next
// size calculation.
void ZelAudioSamplesSetBitsPerSample(ZelAudioSamples *samples, ZelUint32 bitsPerSample)
{
    if (samples != nullptr)
        samples->bitsPerSample = bitsPerSample;
}

ZelBool ZelAudioSamplesMakeUnique(ZelAudioSamples *samples)
{
    if (samples == nullptr)
        return ZEL_FALSE;
    if (samples->numSamples == 0)
        return ZEL_TRUE;
    return ZelDataBufferMakeUnique(&samples->data);
}

ZelBool ZelAudioSamplesIsUnique(const ZelAudioSamples *samples)
{
    if (samples == nullptr)
        return ZEL_FALSE;
    return samples->numSamples == 0 || ZelDataBufferIsUnique(&samples->data);
}

// Gives the comparisons a valid view for an empty block too, so they need no case of their own for
// it.
static const ZelDataBuffer *ZelAudioSamplesView(const ZelAudioSamples *samples)
{
    static const ZelDataBuffer empty = {nullptr, nullptr, 0, 0};
    return samples->numSamples != 0 ? &samples->data : &empty;
}

ZelBool ZelAudioSamplesEqual(const ZelAudioSamples *a, const ZelAudioSamples *b)
{
    if (a == nullptr || b == nullptr)
        return ZEL_FALSE;
    // The cheap fields come first, so bytes are compared only when format and count agree. The
    // allocator plays no part.
    return a->bitsPerSample == b->bitsPerSample && a->sampleRate == b->sampleRate && a->channels == b->channels &&
           a->numSamples == b->numSamples && ZelDataBufferEqual(ZelAudioSamplesView(a), ZelAudioSamplesView(b));
}

// The first differing field decides, so 16 bits at 48000 Hz sorts before 24 bits at 8000 Hz. With
// a null argument the result is false in both directions.
ZelBool ZelAudioSamplesLess(const ZelAudioSamples *a, const ZelAudioSamples *b)
{
    if (a == nullptr || b == nullptr)
        return ZEL_FALSE;
    if (a->bitsPerSample != b->bitsPerSample)
        return a->bitsPerSample < b->bitsPerSample;
    if (a->sampleRate != b->sampleRate)
        return a->sampleRate < b->sampleRate;
    if (a->channels != b->channels)
        return a->channels < b->channels;
    if (a->numSamples != b->numSamples)
        return a->numSamples < b->numSamples;
    return ZelDataBufferLess(ZelAudioSamplesView(a), ZelAudioSamplesView(b));
}
