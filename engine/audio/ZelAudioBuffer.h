// ZelAudioBuffer: a locked ring of interleaved 16-bit PCM holding up to
// 2000 ms of audio in one fixed format.
//
// Every playback stream owns one as its jitter buffer (adaptive, the state
// after construction and reset): the stream's delivery thread adds each
// received frame, the playback device's render thread pulls fixed blocks.
// The microphone capturer owns one as a plain re-blocking queue (adaptive
// off) on its capture thread. Audio in another rate or channel count is
// converted on the way in. Every operation takes the buffer's lock; those
// whose name ends in an underscore expect the caller to hold it. Writing and
// reading allocate nothing: the storage, both scratch buffers and the
// resampler are built at construction.
//
// The adaptive buffer's states, decided afresh for every arriving frame
// (ZelAudioBufferCalculateSkew) and every read (ZelAudioBufferGetSamples):
//   charging     reads are refused; entered at reset and whenever a read
//                empties the buffer (the latch), left when a read finds 70 ms;
//   discharging  arriving frames are dropped; entered while the fill is at or
//                above the max threshold during a pause (or a very long run
//                of speech), left by the first frame that finds it below;
//   skewing      in a pause, a fill above high shortens arriving audio by
//                10 or 20 %, one below low stretches it by 20 or 10 %.
// The five thresholds follow the arrival jitter measured by the delay
// tracker (ZelAudioBufferCalculateDelays).
#ifndef ZEL_AUDIO_BUFFER_H
#define ZEL_AUDIO_BUFFER_H

#include "ZelAllocator.h"
#include "ZelAudioResampler.h"
#include "ZelDataBuffer.h"
#include "ZelMediaFrame.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"

// A running extreme and mean over a window of time, with spikes (values above
// three times the mean) replaced by their own average once they recur.
typedef struct ZelAudioBufferTracker
{
    ZelAllocator *allocator;
    ZelTime window;
    ZelTime windowStart;  // INT64_MAX: unset
    ZelInt64 currentMaximum;
    ZelInt64 previousMaximum;
    ZelInt64 currentMinimum;
    ZelInt64 previousMinimum;
    ZelInt64 mean;
    ZelInt64 spikeCount;
    ZelInt64 spikeMean;  // INT64_MAX: unset
} ZelAudioBufferTracker;

ZelAudioBufferTracker *ZelAudioBufferTrackerConstruct(ZelAudioBufferTracker *tracker, ZelTime window,
                                                      ZelAllocator *allocator);
void ZelAudioBufferTrackerUpdate(ZelAudioBufferTracker *tracker, ZelTime now, ZelInt64 value);
// The larger of the current and previous window's maximum.
ZelInt64 ZelAudioBufferTrackerGetMaximum(const ZelAudioBufferTracker *tracker);
// The smaller of the current and previous window's minimum.
ZelInt64 ZelAudioBufferTrackerGetMinimum(const ZelAudioBufferTracker *tracker);
ZelInt64 ZelAudioBufferTrackerGetMean(const ZelAudioBufferTracker *tracker);

// A buffer's counters, all in nanoseconds.
typedef struct ZelAudioBufferStats
{
    ZelString name;
    ZelUint64 buffered;  // fill as a duration
    ZelUint64 lowest;    // the thresholds, once derived from jitter
    ZelUint64 low;
    ZelUint64 high;
    ZelUint64 highest;
    ZelUint64 max;
    ZelUint64 total;  // delivered to readers
    ZelUint64 under;  // refused to readers while charging
    ZelUint64 over;   // incoming audio dropped while discharging
} ZelAudioBufferStats;

// Empty name, counters 0; null when the name cannot be built.
ZelAudioBufferStats *ZelAudioBufferStatsConstruct(ZelAudioBufferStats *stats, ZelAllocator *allocator);
ZelAudioBufferStats *ZelAudioBufferStatsConstructCopy(ZelAudioBufferStats *stats, const ZelAudioBufferStats *source);
// Null when the name cannot be copied.
ZelAudioBufferStats *ZelAudioBufferStatsAssign(ZelAudioBufferStats *stats, const ZelAudioBufferStats *source);
// Name, buffered, max, total, under and over equal.
ZelBool ZelAudioBufferStatsEqual(const ZelAudioBufferStats *a, const ZelAudioBufferStats *b);
void ZelAudioBufferStatsDestruct(ZelAudioBufferStats *stats);

typedef struct ZelAudioBuffer
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelUint32 fill;  // bytes stored
    ZelUint32 lowest, low, high, highest, max;  // thresholds in bytes
    ZelUint8 charging;     // the last read was refused
    ZelUint8 discharging;  // incoming audio is dropped
    ZelUint8 adaptive;
    ZelUint32 lastSampleNumber;
    ZelTime lastMediaTime;
    ZelTime lastArrivalTime;  // 0: no frame yet
    ZelTime lastReadTime;     // 0: no read yet
    ZelString name;
    ZelInt64 jitter;  // ns: the clamped delay peak behind the thresholds
    ZelInt64 minimumJitter;
    ZelInt64 maximumJitter;
    ZelInt64 unusualDelay;  // larger delay variations are not measured
    ZelInt64 noiseFloor;    // dBFS
    ZelInt64 speechMargin;  // dB
    ZelUint32 speechRun;    // consecutive frames above the noise floor plus the margin
    ZelUint32 samplesRead;
    ZelDataBufferImpl *storageBlock;
    ZelUint8 *storage;
    ZelUint8 *readPosition;
    ZelUint8 *endOfData;  // where the write position wrapped early
    ZelUint8 *writePosition;
    ZelUint32 sampleRate;
    ZelUint32 bitsPerSample;
    ZelUint32 channels;
    ZelUint32 samplesPerMillisecond;
    ZelUint32 bytesPerMillisecond;
    ZelAudioResampler resampler;
    ZelDataBuffer conversionScratch;
    ZelDataBuffer resamplingScratch;
    ZelAudioBufferStats stats;
    ZelAudioBufferTracker levelTracker;  // frame levels in dBFS, 10-s window
    ZelAudioBufferTracker delayTracker;  // delay variations in ns, 60-s window
    ZelUint8 chargingLatch;  // set by reset and by a read that empties the buffer
} ZelAudioBuffer;

// An empty, adaptive, charging buffer for the format; null (everything built
// released) when an allocation fails or the format is not 16-bit or too
// large for a 32-bit storage size.
ZelAudioBuffer *ZelAudioBufferConstruct(ZelAudioBuffer *buffer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                        ZelUint32 channels, ZelAllocator *allocator);
void ZelAudioBufferDestruct(ZelAudioBuffer *buffer);
// Empties the buffer and restores the thresholds, charging and adaptive mode;
// trackers, counters, resampler and name keep their values. True.
ZelBool ZelAudioBufferReset(ZelAudioBuffer *buffer);
// Names the buffer and its statistics; false when either copy fails.
ZelBool ZelAudioBufferSetName(ZelAudioBuffer *buffer, const char *name);
// The name, "" without one.
const char *ZelAudioBufferGetName(ZelAudioBuffer *buffer);
void ZelAudioBufferSetAdaptive(ZelAudioBuffer *buffer, ZelUint8 adaptive);
ZelBool ZelAudioBufferSetJitterLimits(ZelAudioBuffer *buffer, ZelInt64 minimum, ZelInt64 maximum);
ZelUint32 ZelAudioBufferGetFill(ZelAudioBuffer *buffer);
// 0 for a format without bytes per millisecond.
ZelUint32 ZelAudioBufferGetFillInMilliseconds(ZelAudioBuffer *buffer);
// The middle of the low and high thresholds; 0 (with a warning) for a format
// without bytes per millisecond.
ZelUint32 ZelAudioBufferGetTargetSizeInMilliseconds(ZelAudioBuffer *buffer);

// Writes count samples (all channels) of 16-bit audio in any rate and channel
// count. True when the block was stored or dropped by design (out of order,
// discharging); false when it was invalid, longer than the scratch holds,
// could not be resampled or found no room in the ring.
ZelBool ZelAudioBufferAddSamples(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                 ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 sampleNumber,
                                 ZelInt32 skewPercent, ZelUint8 blend);
ZelBool ZelAudioBufferAddSamples_(ZelAudioBuffer *buffer, const ZelInt16 *samples, ZelUint32 count,
                                  ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 sampleNumber,
                                  ZelInt32 skewPercent, ZelUint8 blend);
// Adds a "*PCM" frame, measuring its arrival on the monotonic clock and
// skewing or dropping it as the fill asks. The same sense as AddSamples;
// false also for a format without bytes per millisecond.
ZelBool ZelAudioBufferAddFrame(ZelAudioBuffer *buffer, const ZelMediaFrame *frame);
// Fills count samples: true with the oldest stored audio (padded with
// silence when less is stored); false while charging or for invalid
// arguments (output untouched) and when nothing is stored (output silent).
ZelBool ZelAudioBufferGetSamples(ZelAudioBuffer *buffer, ZelInt16 *output, ZelUint32 count);
// The buffer's own statistics after adding the idle time since the last
// arrival or read; the caller copies the record.
ZelAudioBufferStats *ZelAudioBufferGetStats(ZelAudioBuffer *buffer);

// out[i] = (b[i] x (F - k) + a[i] x k) / F with F = count / channels and
// k = i / channels: b fades out while a fades in. out may be a or b.
void ZelAudioBufferCrossfade(const ZelInt16 *a, const ZelInt16 *b, ZelInt16 *out, ZelUint32 count,
                             ZelUint32 channels);

// The names the device layer's callers use for the same operations.
// Charging off: samples are handed out as soon as enough are present.
static inline void ZelAudioBufferSetCharging(ZelAudioBuffer *buffer, ZelBool on)
{
    ZelAudioBufferSetAdaptive(buffer, on ? 1 : 0);
}
static inline ZelUint32 ZelAudioBufferGetSizeInMilliseconds(ZelAudioBuffer *buffer)
{
    return ZelAudioBufferGetFillInMilliseconds(buffer);
}

#endif  // ZEL_AUDIO_BUFFER_H
