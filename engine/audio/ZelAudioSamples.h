// ZelAudioSamples: a block of interleaved PCM samples with its format (bits
// per sample, sample rate, channel count) and a view onto a shared,
// reference-counted data block.
//
// The block holds a reference on its data block exactly while its number of
// samples is non-zero. Copies share the bytes; only a holder whose view is the
// data block's only reference may write them (ZelAudioSamplesMakeUnique
// first). The record has no lock: copies may live on different threads, one
// record is used by one thread at a time. Every operation accepts null and
// then does nothing or returns false, null or 0.
#ifndef ZEL_AUDIO_SAMPLES_H
#define ZEL_AUDIO_SAMPLES_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelTypes.h"

typedef struct ZelAudioSamples
{
    ZelUint32 bitsPerSample;  // 16 everywhere in the engine
    ZelUint32 numSamples;     // samples of all channels together; 0 = empty
    ZelUint32 sampleRate;     // Hz
    ZelUint32 channels;
    ZelDataBuffer data;  // meaningful only while numSamples is non-zero
    ZelAllocator *allocator;
} ZelAudioSamples;

// An empty block with that format.
ZelAudioSamples *ZelAudioSamplesConstruct(ZelAudioSamples *samples, ZelUint32 bitsPerSample, ZelUint32 sampleRate,
                                          ZelUint32 channels, ZelAllocator *allocator);
// An empty block with every number 0.
ZelAudioSamples *ZelAudioSamplesConstructDefault(ZelAudioSamples *samples, ZelAllocator *allocator);
// Shares source's bytes. Cannot fail (null only for a null argument).
ZelAudioSamples *ZelAudioSamplesConstructCopy(ZelAudioSamples *samples, const ZelAudioSamples *source);
// Takes source's format and bytes; an empty source empties the block.
ZelAudioSamples *ZelAudioSamplesAssign(ZelAudioSamples *samples, const ZelAudioSamples *source);
void ZelAudioSamplesDestruct(ZelAudioSamples *samples);

// Replaces the bytes by a copy of number x bits / 8 bytes of source in a new
// data block. False (block left empty) when that block cannot be allocated.
ZelBool ZelAudioSamplesSetData(ZelAudioSamples *samples, ZelUint32 numSamples, const void *source);
// Shares buffer's bytes as number samples. False, with the block unchanged,
// when number is 0 or the buffer holds fewer than number x bits / 8 bytes.
ZelBool ZelAudioSamplesSetBuffer(ZelAudioSamples *samples, ZelUint32 numSamples, const ZelDataBuffer *buffer);
// The samples, null when the block is empty. Inline: every consumer of a
// block asks it.
static inline ZelInt16 *ZelAudioSamplesGetData(ZelAudioSamples *samples)
{
    if (samples == nullptr || samples->numSamples == 0)
        return nullptr;
    return (ZelInt16 *)samples->data.data;
}
// The data view, null when the block is empty.
ZelDataBuffer *ZelAudioSamplesGetBuffer(ZelAudioSamples *samples);

ZelUint32 ZelAudioSamplesGetNumSamples(const ZelAudioSamples *samples);
ZelUint32 ZelAudioSamplesGetSampleRate(const ZelAudioSamples *samples);
ZelUint32 ZelAudioSamplesGetChannels(const ZelAudioSamples *samples);
ZelUint32 ZelAudioSamplesGetBitsPerSample(const ZelAudioSamples *samples);
void ZelAudioSamplesSetSampleRate(ZelAudioSamples *samples, ZelUint32 sampleRate);
void ZelAudioSamplesSetChannels(ZelAudioSamples *samples, ZelUint32 channels);
void ZelAudioSamplesSetBitsPerSample(ZelAudioSamples *samples, ZelUint32 bitsPerSample);

// Copy-on-write: gives the view a data block of its own when others share
// it. False (view unchanged) when the new block cannot be allocated.
ZelBool ZelAudioSamplesMakeUnique(ZelAudioSamples *samples);
// True when the view has no block or holds its only reference.
ZelBool ZelAudioSamplesIsUnique(const ZelAudioSamples *samples);

// Format, number of samples and bytes equal.
ZelBool ZelAudioSamplesEqual(const ZelAudioSamples *a, const ZelAudioSamples *b);
// Strict order: bits, rate, channels, number of samples, then the bytes.
ZelBool ZelAudioSamplesLess(const ZelAudioSamples *a, const ZelAudioSamples *b);

#endif  // ZEL_AUDIO_SAMPLES_H
