// ZelAudioAesAnalysis: the echo suppressor's block-level view of both
// streams. The speaker record follows the loudspeaker reference, the
// microphone record the capture frames; from them the frame analysis decides
// the echo delay, the echo coupling and, per block, how far the spectral stage
// may suppress and whether the echo path gain may learn.
//
// Both records belong to one suppressor and are only called under its lock;
// each also has its own lock, taken microphone record first, then speaker
// record. Everything is allocated when a record is constructed.
#ifndef ZEL_AUDIO_AES_ANALYSIS_H
#define ZEL_AUDIO_AES_ANALYSIS_H

#include "ZelAllocator.h"
#include "ZelAudioResampler.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

#define ZEL_AUDIO_AES_BLOCK_HISTORY 512
#define ZEL_AUDIO_AES_BLOCK_START 256
#define ZEL_AUDIO_AES_BLOCK_COMPACT 375
#define ZEL_AUDIO_AES_LOW_RATE 2000
#define ZEL_AUDIO_AES_LOW_LENGTH 3200
#define ZEL_AUDIO_AES_LOW_COMPACT 2800
#define ZEL_AUDIO_AES_SCRATCH 38400u
#define ZEL_AUDIO_AES_MAX_LEFTOVER 480
#define ZEL_AUDIO_AES_MAX_BLOCKS 8u
#define ZEL_AUDIO_AES_DELAY_RING 40
#define ZEL_AUDIO_AES_EPISODE_MIN 5
#define ZEL_AUDIO_AES_EPISODE_MAX 24
#define ZEL_AUDIO_AES_EPISODE_RING 40
// Resampler output room for one piece of a history append (at most 200
// groups of D samples).
#define ZEL_AUDIO_AES_APPEND_GROUPS 200
#define ZEL_AUDIO_AES_LOW_SCRATCH 512

// Block history columns.
enum
{
    ZEL_AES_COL_VOICE = 0,
    ZEL_AES_COL_SILENCE_RUN,
    ZEL_AES_COL_VOICE_RUN,
    ZEL_AES_COL_ENERGY,
    ZEL_AES_COL_VOICED,  // speaker record only
    ZEL_AES_COL_ACTIVE,  // speaker record only
    ZEL_AES_COLUMNS
};

// A 3rd-order high-pass that takes the hum and the DC off both streams before
// anything is measured.
typedef struct ZelAudioAesPreFilter
{
    float x[3];  // x[n-1], x[n-2], x[n-3]
    float y[4];  // ring of outputs
    ZelUint32 index;
} ZelAudioAesPreFilter;

// The sample histories of one stream at its own rate and at 2 kHz, for the
// correlation searches.
typedef struct ZelAudioAesSampleHistory
{
    ZelInt16 *full;
    ZelInt16 *fullDiff;
    ZelUint32 fullLength;
    ZelUint32 fullWrite;
    ZelInt16 *low;
    ZelInt32 *lowDiff;
    ZelUint32 lowLength;
    ZelUint32 lowWrite;
    ZelInt64 totalSamples;
    ZelInt64 totalLow;
    ZelInt16 lastFull;
    ZelInt32 lastLow;
    ZelInt16 waiting[24];
    ZelUint32 waitingCount;
    ZelInt16 *lowScratch;  // resampler output of one piece
    ZelAudioResampler resampler;
    ZelUint8 resamplerBuilt;
    ZelUint8 resamplerFed;  // it converted samples since it was primed
} ZelAudioAesSampleHistory;

// A rise of the block energy that may come back as echo.
typedef struct ZelAudioAesEpisode
{
    ZelInt32 hold;
    ZelUint32 latestEnergy;
    ZelUint8 active;
    ZelInt32 startBlock;
} ZelAudioAesEpisode;

typedef struct ZelAudioAesMicEpisode
{
    ZelUint8 active;
    ZelUint32 energy;
    ZelInt32 lag;
} ZelAudioAesMicEpisode;

typedef struct ZelAudioAesSpkInfo
{
    ZelInt32 columns[ZEL_AES_COLUMNS][ZEL_AUDIO_AES_BLOCK_HISTORY];
    ZelInt32 write;
    ZelInt32 totalBlocks;
    ZelAudioAesEpisode vadRise;
    ZelAudioAesEpisode snrRise;
    float previousRiseRatio;
    float riseFactor;
    ZelInt16 leftover[ZEL_AUDIO_AES_MAX_LEFTOVER];
    ZelUint32 leftoverCount;
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 lowRate;
    ZelUint32 decimation;
    ZelInt16 *buf;  // ZEL_AUDIO_AES_SCRATCH samples
    ZelAudioAesSampleHistory history;
    ZelAudioAesPreFilter preFilter;
    ZelUint8 started;
    ZelInt32 skipCount;
} ZelAudioAesSpkInfo;

typedef struct ZelAudioAesMicInfo
{
    ZelInt32 columns[4][ZEL_AUDIO_AES_BLOCK_HISTORY];
    ZelInt32 write;
    ZelInt32 micBlocks;
    float vadCandidate;
    float coupling;  // c, a power ratio microphone / loudspeaker
    ZelInt32 lengthCounts[ZEL_AUDIO_AES_EPISODE_MAX + 1];
    ZelInt32 lengthRing[ZEL_AUDIO_AES_EPISODE_RING];
    ZelInt32 lengthIndex;
    ZelInt32 lengthsRecorded;
    ZelInt32 bestLength;
    ZelInt32 bestCount;
    float bestFraction;
    ZelAudioAesMicEpisode vadRise;
    float snrCandidate;
    ZelInt32 delayRing[ZEL_AUDIO_AES_DELAY_RING];
    ZelInt32 delayIndex;
    ZelInt32 delaysAccepted;
    ZelAudioAesMicEpisode snrRise;
    ZelInt32 delayEstimate;  // ms
    float previousRiseRatio;
    float riseFactor;
    ZelInt32 couplingUpdates;
    float passProbability;
    float lastFloor;
    ZelInt32 floorHold;
    float noiseFloor;
    ZelMutex lock;
    ZelInt32 s0;
    ZelInt32 f0;
    ZelInt32 drift;
    ZelUint32 blockLength;
    ZelUint32 sampleRate;
    ZelUint32 lowRate;
    ZelUint32 decimation;
    ZelAllocator *allocator;
    ZelInt16 *buf;  // ZEL_AUDIO_AES_SCRATCH samples
    ZelAudioAesSampleHistory history;
    ZelAudioAesPreFilter preFilter;
    // Search parameters, in 2-kHz samples unless noted.
    ZelInt32 coarseLagLow, coarseLagHigh, coarseHistoryBound;
    ZelInt32 fineLow, fineHigh;
    ZelInt32 relativeOffset;
    ZelInt32 fullCheckWindow;  // full-rate samples
    ZelInt32 coarseWindow, fineWindow;
    ZelInt32 fullBlockWindow;  // full-rate samples
    ZelInt32 lowBlockWindow;
    ZelInt32 streamOffset;  // O
} ZelAudioAesMicInfo;

// Probability, mean-square ratio and variance ratio of one correlation.
typedef struct ZelAudioAesXCorr
{
    float probability;
    float meanSquareRatio;
    float varianceRatio;
} ZelAudioAesXCorr;

// What the frame analysis tells the driver, per block and for the frame.
typedef struct ZelAudioAesFrameResult
{
    float gainFloor[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 adaptation[ZEL_AUDIO_AES_MAX_BLOCKS];
    ZelInt32 delayBlocks;
    ZelInt32 delaySamples;
} ZelAudioAesFrameResult;

// Probabilities of one frame's delay decision.
typedef struct ZelAudioAesProbabilities
{
    float coarse, fine, full;
} ZelAudioAesProbabilities;

// Null, everything released, on a failed allocation or resampler.
ZelAudioAesSpkInfo *ZelAudioAesSpkInfoConstruct(ZelUint32 sampleRate, ZelAllocator *allocator);
ZelAudioAesMicInfo *ZelAudioAesMicInfoConstruct(ZelUint32 sampleRate, ZelUint32 blockLength, ZelAllocator *allocator);
// Destruct and free the record; null is ignored.
void ZelAudioAesSpkInfoDestroy(ZelAudioAesSpkInfo *spk);
void ZelAudioAesMicInfoDestroy(ZelAudioAesMicInfo *mic);
void ZelAudioAesSpkInfoReset(ZelAudioAesSpkInfo *spk);
void ZelAudioAesMicInfoReset(ZelAudioAesMicInfo *mic);

// One reference chunk at the suppressor's rate with its per-block flags.
void ZelAudioAesSpeakerChunk(ZelAudioAesSpkInfo *spk, const ZelInt32 *voice, const ZelInt32 *voiced,
                             const ZelInt32 *active, ZelUint32 flagBlocks, const ZelInt16 *samples, ZelUint32 count,
                             ZelUint32 blockLength);

// The per-frame analysis; result must come in with the driver's defaults.
void ZelAudioAesAnalyzeFrame(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, const ZelInt32 *voice,
                             const ZelInt32 *voiced, const ZelInt32 *active, ZelUint32 blocks,
                             const ZelInt16 *samples, ZelUint32 frameLength, ZelAudioAesFrameResult *result,
                             ZelUint8 echoEvidence, ZelUint8 noEcho, ZelUint8 nearEndOnly, float floorLevel);

// The pieces of the analysis, exposed for their own tests.

// Normalised cross-correlation of x and y over n values; the product sum is
// exact.
ZelAudioAesXCorr ZelAppCapturerAudioInfoXCorrProb2_(const ZelInt16 *x, const ZelInt16 *y, ZelUint32 n);
// The same with x's statistics precomputed and y's running sums moved by one
// value (entering in, leaving out) before the window is evaluated.
ZelAudioAesXCorr ZelAppCapturerAudioInfoXCorrProb_(const ZelInt32 *x, const ZelInt32 *y, ZelUint32 n, float meanX,
                                                   float meanSquareX, float varianceX, ZelInt64 *sumY,
                                                   ZelInt64 *sumSquareY, ZelInt32 entering, ZelInt32 leaving);
// True when the best coarse probability reaches 0.6; *delay is the best lag
// in 2-kHz samples.
ZelBool ZelAppCapturerAudioInfoXCorrBestCoarseDelay(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelInt32 *delay,
                                                     float *probability);
// False when the range is empty.
ZelBool ZelAppCapturerAudioInfoXCorrBestFineDelay(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelInt32 centre,
                                                   ZelInt32 *offset, float *probability);
// One accepted coarse delay in ms through the median filter.
void ZelAudioAesDelayFilter(ZelAudioAesMicInfo *mic, ZelInt32 delayMs);
// The coupling rule for a candidate g from an episode of the given length.
void ZelAudioAesCouplingRule(ZelAudioAesMicInfo *mic, float candidate, ZelInt32 length,
                             const ZelAudioAesProbabilities *p);
// The gain floor of one block; *passes tells whether it counts as passing.
float ZelAudioAesGainFloor(float rho, float energy, float noise, float reference, float coupling, float pass,
                           const ZelAudioAesProbabilities *p, ZelBool *passes);
// G: the largest speaker energy near where the echo of the current
// microphone block started.
ZelUint32 ZelAudioAesReferenceEnergy(const ZelAudioAesMicInfo *mic, const ZelAudioAesSpkInfo *spk);
// What the coupling update takes from one microphone block.
typedef struct ZelAudioAesBlockInput
{
    ZelInt32 voice;
    ZelUint8 echoEvidence;
    float rise;
    ZelUint32 energy;
    ZelUint8 noEcho;
    float floorLevel;
} ZelAudioAesBlockInput;
// The echo coupling update of one microphone block: its episodes, the upper
// bound and the no-echo pull-down; may set the block's adaptation flag.
void ZelAppCapturerAudioInfoEchoCouplingUpdate(ZelAudioAesSpkInfo *spk, ZelAudioAesMicInfo *mic,
                                               const ZelAudioAesBlockInput *in, const ZelAudioAesProbabilities *p,
                                               ZelInt32 *adaptation);
// The drift check with the frame's block count.
void ZelAudioAesDriftCheck(ZelAudioAesMicInfo *mic, ZelAudioAesSpkInfo *spk, ZelUint32 blocks);
// Pre-filters count samples.
void ZelAudioAesPreFilterRun(ZelAudioAesPreFilter *filter, const ZelInt16 *in, ZelInt16 *out, ZelUint32 count);

#endif  // ZEL_AUDIO_AES_ANALYSIS_H
