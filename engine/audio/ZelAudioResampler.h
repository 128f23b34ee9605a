// ZelAudioResampler: band-limited sample-rate conversion of interleaved PCM,
// all in integer arithmetic.
//
// A Blackman-Harris windowed sinc, stored as one wing per quality, is
// evaluated at the exact fractional position of each output frame; the
// coefficient sets are cached per output phase. Positions are Q49 (one input
// frame is 2^49). The resampler belongs to one component, which calls it
// under its own lock; the module-wide default quality is written at start-up
// without a lock.
#ifndef ZEL_AUDIO_RESAMPLER_H
#define ZEL_AUDIO_RESAMPLER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_RESAMPLER_QUALITIES 16
#define ZEL_AUDIO_RESAMPLER_MAX_CHANNELS 8
#define ZEL_AUDIO_RESAMPLER_MAX_TAPS 1024
#define ZEL_AUDIO_RESAMPLER_HISTORY 8192
#define ZEL_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES 2048

// The filter wings, 512 x (q + 1) entries for quality q (generated at build
// time).
extern const ZelInt16 *const g_zelAudioFilterTables[ZEL_AUDIO_RESAMPLER_QUALITIES];

typedef struct ZelAudioResampler
{
    ZelInt32 channels;
    ZelInt32 writeIndex;  // next history slot, in frames (the oldest frame)
    ZelInt32 filterLength;
    ZelInt32 half;
    ZelInt32 cacheEntries;
    ZelInt32 cacheEntriesLog2;
    ZelInt32 entryLength;
    ZelInt32 entryLengthLog2;
    ZelInt64 keyTolerance;
    ZelInt32 slotShift;
    ZelInt32 cacheSize;  // bytes
    ZelInt64 cacheKeys[ZEL_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES];
    ZelInt16 *coefficientCache;
    ZelInt16 history[ZEL_AUDIO_RESAMPLER_HISTORY];
    ZelInt32 currentInputRate;  // reduced; -1 after a copy
    ZelInt32 currentOutputRate;
    ZelInt64 previousPosition;
    ZelInt64 position;
    ZelInt64 positionStep;
    ZelInt32 tableStep;  // 1/256 table entries per tap
    ZelInt16 filterGain;
    ZelInt16 cutoffFactor;  // Q14
    const ZelInt16 *filterTable;
    ZelInt32 zeroCrossings;
    ZelInt32 tableLength;
    ZelInt32 quality;  // -1 = the module default
    ZelAllocator *allocator;
    ZelUint8 configured;
    // A cached set is stored behind tapOffset zero taps, so that its padded
    // length (filterLength + tapOffset) is a whole number of vectors; entries
    // lie entryStride taps apart.
    ZelInt32 tapOffset;
    ZelInt32 entryStride;
} ZelAudioResampler;

// Unconfigured with the module's default quality; null for a null allocator.
ZelAudioResampler *ZelAudioResamplerConstruct(ZelAudioResampler *resampler, ZelAllocator *allocator);
// The same with a fixed quality (above 15 becomes 15).
ZelAudioResampler *ZelAudioResamplerConstructWithQuality(ZelAudioResampler *resampler, ZelUint32 quality,
                                                         ZelAllocator *allocator);
// Configured by resampling 1024 frames of silence; null when that fails.
ZelAudioResampler *ZelAudioResamplerConstructPrimed(ZelAudioResampler *resampler, ZelInt32 inputRate,
                                                    ZelInt32 outputRate, ZelInt32 bytesPerSample, ZelInt32 channels,
                                                    ZelAllocator *allocator);
// Puts a resampler back to what ZelAudioResamplerConstructPrimed makes for
// these parameters, through its own allocator, whatever it converted since.
// False when priming fails: the resampler is then an unconfigured one, which
// configures itself on its next resample.
ZelBool ZelAudioResamplerRestartPrimed(ZelAudioResampler *resampler, ZelInt32 inputRate, ZelInt32 outputRate,
                                       ZelInt32 bytesPerSample, ZelInt32 channels);
// The copy continues the source's stream; it rebuilds its own coefficient
// cache on its next resample. Assign frees the destination's cache first.
ZelAudioResampler *ZelAudioResamplerConstructCopy(ZelAudioResampler *resampler, const ZelAudioResampler *source);
ZelAudioResampler *ZelAudioResamplerAssign(ZelAudioResampler *resampler, const ZelAudioResampler *source);
void ZelAudioResamplerDestruct(ZelAudioResampler *resampler);

// Converts inputFrames interleaved frames of bytesPerSample (2, or 4 with the
// value in the top 16 bits) and channels from inputRate to outputRate.
// *outputSize receives the bytes written. Fails, with *outputSize 0 and
// nothing written, when the channel count differs from the configured one,
// the sample size is not 2 or 4, the filter cannot be selected or
// configured, or the output needs more than outputCapacity bytes.
ZelBool ZelAudioResamplerResample(ZelAudioResampler *resampler, const void *input, ZelInt32 inputRate,
                                  void *output, ZelInt32 outputRate, ZelUint32 *outputSize, ZelUint32 inputFrames,
                                  ZelInt32 bytesPerSample, ZelInt32 channels, ZelUint32 outputCapacity);

// Single-frame mono loop on a resampler configured for one channel (by a
// resample call): each tap is computed at full scale for the current
// position, without the coefficient cache and without the final doubling, so
// the output keeps its lowest bit. Drive it as the resample loop does: drain
// every due output with ZelAudioResamplerOutputMono, then push the next frame.
// PushMono refuses (false, nothing consumed) while an output is due, since a
// skipped output would leave the position behind for good; OutputMono is
// false when none is due. Both are false for an unconfigured or multichannel
// resampler.
ZelBool ZelAudioResamplerPushMono(ZelAudioResampler *resampler, ZelInt16 sample);
ZelBool ZelAudioResamplerOutputMono(ZelAudioResampler *resampler, ZelInt16 *sample);

// The module-wide default quality (15 at start); a value above 15 is
// ignored. Both return the default in force.
ZelInt32 ZelAudioResamplerSetDefaultQuality(ZelUint32 quality);
ZelInt32 ZelAudioResamplerGetDefaultQuality(void);
// The resampler's quality, -1 for null or the module default.
ZelInt32 ZelAudioResamplerGetQuality(const ZelAudioResampler *resampler);

#endif  // ZEL_AUDIO_RESAMPLER_H
