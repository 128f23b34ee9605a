// Rate shaper settings and diagnostics: what every transmit rate shaper of
// the process shares. The module start-up with the shaper's ten log
// categories, the log routine with its name, media, srcId and queue filters,
// the pacing timer's timing settings (minimum step, lateness warning,
// jitter), and three delay histograms (timer lateness, feed-to-send queue
// delay, send-callback time) printed as one table at a fixed interval.
//
// None of it changes what a shaper sends or drops. The settings are
// process-wide words that any thread may write and every shaper's feeding and
// timer threads read at their next use; they are relaxed atomics. The
// histograms are recorded without a lock from the shapers' timer threads (a
// count may miss an increment); printing, resetting and copying them out
// take the statistics lock.
#ifndef ZEL_RATE_SHAPER_SETTINGS_H
#define ZEL_RATE_SHAPER_SETTINGS_H

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelRandom.h"
#include "ZelTypes.h"

extern ZelInt32 g_zelRateShaperLogCategory;
extern ZelInt32 g_zelRateShaperSendLogCategory;
extern ZelInt32 g_zelRateShaperDropLogCategory;
extern ZelInt32 g_zelRateShaperCleanLogCategory;
extern ZelInt32 g_zelRateShaperFeedLogCategory;
extern ZelInt32 g_zelRateShaperTimerLogCategory;
extern ZelInt32 g_zelRateShaperWatchLogCategory;
extern ZelInt32 g_zelRateShaperSeqNumLogCategory;
extern ZelInt32 g_zelRateShaperThreshLogCategory;
extern ZelInt32 g_zelRateShaperDelayStatsLogCategory;

#define ZEL_RATE_SHAPER_NAME_SIZE 64u
#define ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS 12u

typedef struct ZelRateShaperDelayHistogram
{
    ZelUint64 bucket[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS];
    ZelUint64 total;
    ZelUint32 maxValue;  // ms
} ZelRateShaperDelayHistogram;

typedef struct ZelRateShaperDelayHistograms
{
    ZelRateShaperDelayHistogram tmrSkew;
    ZelRateShaperDelayHistogram txQueue;
    ZelRateShaperDelayHistogram sendCb;
    ZelTime nextPrintTime;
    ZelMutex lock;
} ZelRateShaperDelayHistograms;

typedef enum ZelRateShaperDelayKind
{
    ZEL_RATE_SHAPER_DELAY_TMR_SKEW = 0,
    ZEL_RATE_SHAPER_DELAY_TX_QUEUE = 1,
    ZEL_RATE_SHAPER_DELAY_SEND_CB = 2
} ZelRateShaperDelayKind;

// Registers the ten categories, makes the statistics lock and starts the
// modules the shaper stands on; reference-counted. False when a category
// cannot be registered or a module does not start.
ZelBool ZelRateShaperInitialize(void);
void ZelRateShaperUninitialize(void);

// Sets the name pattern (null reads as empty; at most 63 characters kept),
// the media, srcId and queue filters, and the status interval when it is
// non-zero.
void ZelRateShaperConfigureLogFilter(const char *pattern, ZelUint32 media, ZelInt32 srcId, ZelUint32 queue,
                                     ZelUint32 statusIntervalMs);
// Reads them; pattern takes ZEL_RATE_SHAPER_NAME_SIZE bytes. Null outputs
// are skipped.
void ZelRateShaperGetLogFilter(char *pattern, ZelUint32 *media, ZelInt32 *srcId, ZelUint32 *queue,
                               ZelUint32 *statusIntervalMs);
void ZelRateShaperConfigureTimerMinStep(ZelUint32 ms);
ZelUint32 ZelRateShaperGetTimerMinStep(void);
void ZelRateShaperConfigureTimerDelayWarning(ZelUint32 ms);
ZelUint32 ZelRateShaperGetTimerDelayWarning(void);
ZelUint32 ZelRateShaperGetStatusInterval(void);
// Stores the jitter range and returns true; false (range kept) when the
// minimum is above the maximum.
ZelBool ZelRateShaperConfigureTimerJitter(ZelUint32 minMs, ZelUint32 maxMs);
// The source of the jitter draws; null restores the engine's default source.
// Tests install a seeded generator here.
void ZelRateShaperSetRandomSource(ZelRandomSource *source);
// One jitter draw in nanoseconds; 0 while the maximum is 0.
ZelTime ZelRateShaperDrawJitter_(void);

void ZelRateShaperEnableDelayStats(ZelUint8 on);
ZelBool ZelRateShaperDelayStatsEnabled(void);
void ZelRateShaperConfigureDelayStatsInterval(ZelUint32 seconds);
void ZelRateShaperResetDelayStats(void);
// False while statistics are off or out is null; else copies the record
// (without its lock) under the lock.
ZelBool ZelRateShaperGetDelayStats(ZelRateShaperDelayHistograms *out);
// Largest tmrSkew or txQueue value since the last reset or print; 0 while
// statistics are off.
ZelUint32 ZelRateShaperGetMaxTimerSkew(void);
ZelUint32 ZelRateShaperGetMaxQueueDelay(void);

// The histogram bucket of a value in milliseconds.
ZelUint32 ZelRateShaperDelayBucket(ZelUint32 ms);
// Records one sample while statistics are on (no lock).
void ZelRateShaperRecordDelay_(ZelRateShaperDelayKind kind, ZelUint32 ms);
// Prints and empties the record once the print time has come; the text is
// built with allocator.
void PrintDelayStats_(ZelTime now, ZelAllocator *allocator);

// Log routine. ZelRateShaperLogWanted_ answers whether a line of a shaper
// at level in category would be emitted (category enabled, level one of
// ERROR to DEBUG, name and media filters passing for a labelled shaper);
// only then is ZelRateShaperLog_ called to format it into 512 bytes.
ZelBool ZelRateShaperLogWanted_(ZelLogLevel level, ZelInt32 category, ZelBool labelled, const char *name,
                                ZelUint32 mediaIndex);
void ZelRateShaperLog_(ZelLogLevel level, ZelInt32 category, ZelInt32 line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The srcId and queue filter applied before a packet line.
ZelBool ZelRateShaperPacketFilterPasses_(ZelInt64 srcId, ZelUint32 queue);

#endif  // ZEL_RATE_SHAPER_SETTINGS_H
