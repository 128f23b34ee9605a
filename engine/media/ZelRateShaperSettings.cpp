/*
 * Keeps the rate shapers' shared settings and diagnostics in file-level statics. Configure calls
 * store into these words, and the filter checks, the jitter draw and the statistics code load them
 * again on each call, so a change needs no restart. Delay samples go from
 * ZelRateShaperRecordDelay_ into three histograms, which PrintDelayStats_ turns into percentages,
 * empties and logs. ZelRateShaperInitialize has to succeed first, because it registers the log
 * categories and constructs the mutex that printing, resetting and copying lock.
 */
#include "ZelRateShaperSettings.h"

#include <stdarg.h>
#include <string.h>

#include "ZelFormat.h"
#include "ZelInitTable.h"
#include "ZelMediaTools.h"
#include "ZelOs.h"
#include "ZelRateTracker.h"
#include "ZelString.h"
#include "ZelUtils.h"

ZelInt32 g_zelRateShaperLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperSendLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperDropLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperCleanLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperFeedLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperTimerLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperWatchLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperSeqNumLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperThreshLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRateShaperDelayStatsLogCategory = ZEL_LOG_CATEGORY_INVALID;

// Relaxed access keeps a single word whole but orders nothing around it. Data that spans several
// words needs more, as the name pattern and the random source pointer show.
#define LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define ST(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

// Process-wide settings: written by control threads, read by every shaper.
// The pattern is guarded by a sequence word so a reader never sees half of
// a pattern being rewritten.
static char s_namePattern[ZEL_RATE_SHAPER_NAME_SIZE];
// Even while the pattern is stable, odd while it is being rewritten; each rewrite advances it by
// two.
static ZelUint32 s_patternSeq;
// 5 accepts every media index.
static ZelUint32 s_mediaFilter = 5;
// -1 accepts every srcId.
static ZelInt32 s_srcIdFilter = -1;
// 3 accepts every queue.
static ZelUint32 s_queueFilter = 3;
static ZelUint32 s_statusIntervalMs = 500;
static ZelUint32 s_timerMinStepMs = 5;
static ZelUint32 s_timerDelayWarningMs = 1000;
static ZelUint64 s_jitterRange;  // minimum in the high half, maximum in the low half: one word, never torn
static ZelUint8 s_delayStatsOn;
static ZelUint32 s_printIntervalSec = 10;
// Null selects the engine's default source at draw time.
static ZelRandomSource *s_randomSource;

static ZelRateShaperDelayHistograms s_stats;

static const struct
{
    ZelInt32 *category;
    const char *name;
    const char *description;
} s_categories[] = {
    {&g_zelRateShaperLogCategory, "ZelRateShaper", "Tx bit rate shaper"},
    {&g_zelRateShaperSendLogCategory, "ZelRateShaperSend", "Packets sent by bit rate shaper"},
    {&g_zelRateShaperDropLogCategory, "ZelRateShaperDrop", "Packets dropped by bit rate shaper"},
    {&g_zelRateShaperCleanLogCategory, "ZelRateShaperClean", "Packets cleaned from rate shaper queue"},
    {&g_zelRateShaperFeedLogCategory, "ZelRateShaperFeed", "Packets fed to the rate shaper"},
    {&g_zelRateShaperTimerLogCategory, "ZelRateShaperTimer", "Rate Shaper timer"},
    {&g_zelRateShaperWatchLogCategory, "ZelRateShaperWatch", "Rate Shaper watch for bandwidth change"},
    {&g_zelRateShaperSeqNumLogCategory, "ZelRateShaperSeqNum", "Sequence number tracking"},
    {&g_zelRateShaperThreshLogCategory, "ZelRateShaperThresh", "Thresholds registered by user"},
    {&g_zelRateShaperDelayStatsLogCategory, "ZelRateShaperDelayStats", "Delay statistics"},
};

// Uses atomic stores even where the caller holds the lock, because recorders add to the same words
// without taking it.
static void ZeroHistograms_(void)
{
    ZelRateShaperDelayHistogram *h[3] = {&s_stats.tmrSkew, &s_stats.txQueue, &s_stats.sendCb};
    for (ZelUint32 k = 0; k < 3; k++)
    {
        for (ZelUint32 b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; b++)
            ST(h[k]->bucket[b], (ZelUint64)0);
        ST(h[k]->total, (ZelUint64)0);
        ST(h[k]->maxValue, 0u);
    }
}

// Resets only the histograms and the print time. Filters, timer settings and jitter are left
// alone, so values configured before start-up or before a restart stay in force.
static ZelBool ZelRateShaperStart_(void)
{
    for (ZelUint32 i = 0; i < ZEL_ARRAY_SIZE(s_categories); i++)
    {
        *s_categories[i].category = ZelLogRegisterCategory(s_categories[i].name, s_categories[i].description);
        if (*s_categories[i].category == ZEL_LOG_CATEGORY_INVALID)
            return ZEL_FALSE;
    }
    if (ZelMutexConstruct(&s_stats.lock) == NULL)
        return ZEL_FALSE;
    ZeroHistograms_();
    // Zero lies in the past for any clock value, so the first PrintDelayStats_ call that finds
    // statistics and logging on prints at once.
    ST(s_stats.nextPrintTime, (ZelTime)0);
    return ZEL_TRUE;
}

static void ZelRateShaperStop_(void)
{
    ZelMutexDestruct(&s_stats.lock);
}

// The utilities start the log, so the categories are registered after them.
static const ZelInitTablePair s_rateShaperTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelMediaToolsInitialize, ZelMediaToolsUninitialize},
    {ZelRateTrackerInitialize, ZelRateTrackerUninitialize},
    {ZelRateShaperStart_, ZelRateShaperStop_},
};
static ZelInt32 s_rateShaperRefCount = 0;

ZelBool ZelRateShaperInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_rateShaperTable, ZEL_ARRAY_SIZE(s_rateShaperTable),
                                            &s_rateShaperRefCount);
}

void ZelRateShaperUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_rateShaperTable, ZEL_ARRAY_SIZE(s_rateShaperTable), &s_rateShaperRefCount);
}

// Settings ---------------------------------------------------------------------

void ZelRateShaperConfigureLogFilter(const char *pattern, ZelUint32 media, ZelInt32 srcId, ZelUint32 queue,
                                     ZelUint32 statusIntervalMs)
{
    char copy[ZEL_RATE_SHAPER_NAME_SIZE];
    // Zero-filling, with the copy bounded to 63 characters, guarantees a terminator. It also makes
    // the loop below overwrite all 64 bytes, so no tail of a longer previous pattern remains.
    memset(copy, 0, sizeof(copy));
    if (pattern)
        strncpy(copy, pattern, sizeof(copy) - 1);
    // Makes the sequence odd, which sends readers round their loop again until the second
    // increment.
    __atomic_fetch_add(&s_patternSeq, 1u, __ATOMIC_ACQ_REL);
    for (ZelUint32 i = 0; i < sizeof(copy); i++)
        ST(s_namePattern[i], copy[i]);
    __atomic_fetch_add(&s_patternSeq, 1u, __ATOMIC_ACQ_REL);
    // The filters are independent words outside the sequence guard, so a concurrent reader may
    // briefly combine the new pattern with an old filter value.
    ST(s_mediaFilter, media);
    ST(s_srcIdFilter, srcId);
    ST(s_queueFilter, queue);
    if (statusIntervalMs != 0)
        ST(s_statusIntervalMs, statusIntervalMs);
}

// Copies the pattern as one consistent text (retrying while a writer runs).
static void ReadPattern_(char *out)
{
    for (;;)
    {
        // Acquire keeps the byte loads below from moving ahead of this first look at the sequence.
        ZelUint32 before = __atomic_load_n(&s_patternSeq, __ATOMIC_ACQUIRE);
        for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_NAME_SIZE; i++)
            out[i] = LD(s_namePattern[i]);
        // Keeps the byte loads ahead of the second sequence read; without it the check could pass
        // before the bytes were actually read.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        // An odd value means a rewrite was in progress, a changed one that a rewrite began or
        // ended during the copy. For example, reading 4 before and 5 after discards the copy and
        // retries.
        if ((before & 1u) == 0 && __atomic_load_n(&s_patternSeq, __ATOMIC_ACQUIRE) == before)
            break;
    }
    out[ZEL_RATE_SHAPER_NAME_SIZE - 1] = '\0';
}

void ZelRateShaperGetLogFilter(char *pattern, ZelUint32 *media, ZelInt32 *srcId, ZelUint32 *queue,
                               ZelUint32 *statusIntervalMs)
{
    if (pattern)
        ReadPattern_(pattern);
    if (media)
        *media = LD(s_mediaFilter);
    if (srcId)
        *srcId = LD(s_srcIdFilter);
    if (queue)
        *queue = LD(s_queueFilter);
    if (statusIntervalMs)
        *statusIntervalMs = LD(s_statusIntervalMs);
}

void ZelRateShaperConfigureTimerMinStep(ZelUint32 ms) { ST(s_timerMinStepMs, ms); }
ZelUint32 ZelRateShaperGetTimerMinStep(void) { return LD(s_timerMinStepMs); }
void ZelRateShaperConfigureTimerDelayWarning(ZelUint32 ms) { ST(s_timerDelayWarningMs, ms); }
ZelUint32 ZelRateShaperGetTimerDelayWarning(void) { return LD(s_timerDelayWarningMs); }
ZelUint32 ZelRateShaperGetStatusInterval(void) { return LD(s_statusIntervalMs); }

// Packing both limits into one store means a draw cannot pair a new minimum with an old maximum,
// so maxMs - minMs never wraps there. A range of 2 to 5 ms is stored as 0x0000000200000005.
ZelBool ZelRateShaperConfigureTimerJitter(ZelUint32 minMs, ZelUint32 maxMs)
{
    if (minMs > maxMs)
        return ZEL_FALSE;
    ST(s_jitterRange, ((ZelUint64)minMs << 32) | maxMs);
    return ZEL_TRUE;
}

// Only the pointer is kept, so the source must outlive every draw that may use it. The release
// store pairs with the acquire load in ZelRateShaperDrawJitter_, making the source's setup visible
// to the drawing thread.
void ZelRateShaperSetRandomSource(ZelRandomSource *source)
{
    __atomic_store_n(&s_randomSource, source, __ATOMIC_RELEASE);
}

// ZelRateShaperScheduleTimer adds the result to the timer's expiry but records the expiry without
// it, so jitter also shows up as timer lateness in the tmrSkew histogram.
ZelTime ZelRateShaperDrawJitter_(void)
{
    ZelUint64 range = LD(s_jitterRange);
    ZelUint64 minMs = range >> 32, maxMs = range & 0xFFFFFFFFu;
    if (maxMs == 0)
        return 0;
    ZelRandomSource fallback;
    ZelRandomSource *source = __atomic_load_n(&s_randomSource, __ATOMIC_ACQUIRE);
    if (source == NULL)
        source = ZelRandomSourceGetDefault(&fallback);
    ZelUint32 value = 0;
    // A failed read counts as 0, which yields the minimum delay instead of an undefined one.
    if (!ZelRandomSourceGetBytes(source, &value, sizeof(value)))
        value = 0;
    // Maps 0 to the minimum and 0xFFFFFFFF to the maximum, both reachable. With 2 to 6 ms, a value
    // of 0x80000000 gives 2 + 2 = 4 ms. The product of two 32-bit quantities fits in 64 bits, and
    // multiplying before dividing keeps the fraction from collapsing to zero.
    ZelUint64 ms = minMs + (maxMs - minMs) * (ZelUint64)value / 0xFFFFFFFFu;
    return (ZelTime)ms * ZEL_TIME_NS_PER_MS;
}

// Delay statistics ---------------------------------------------------------------

void ZelRateShaperEnableDelayStats(ZelUint8 on) { ST(s_delayStatsOn, (ZelUint8)(on ? 1 : 0)); }
// Turning statistics off stops recording but keeps the counts, so turning them on again continues
// from the old totals unless a reset comes between.
ZelBool ZelRateShaperDelayStatsEnabled(void) { return LD(s_delayStatsOn) != 0; }
// 0 disables printing. A new interval counts from the next print, since the pending print time has
// already been computed.
void ZelRateShaperConfigureDelayStatsInterval(ZelUint32 seconds) { ST(s_printIntervalSec, seconds); }

// Leaves the next print time alone, so a reset shortens the period the next table covers without
// delaying it.
void ZelRateShaperResetDelayStats(void)
{
    ZelMutexLock(&s_stats.lock);
    ZeroHistograms_();
    ZelMutexUnlock(&s_stats.lock);
}

// The caller's lock keeps out printing and resetting but not recorders, so a sample arriving
// during the copy can leave total slightly different from the sum of the buckets.
static void CopyHistogram_(ZelRateShaperDelayHistogram *out, ZelRateShaperDelayHistogram *in)
{
    for (ZelUint32 b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; b++)
        out->bucket[b] = LD(in->bucket[b]);
    out->total = LD(in->total);
    out->maxValue = LD(in->maxValue);
}

ZelBool ZelRateShaperGetDelayStats(ZelRateShaperDelayHistograms *out)
{
    if (!ZelRateShaperDelayStatsEnabled() || out == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&s_stats.lock);
    CopyHistogram_(&out->tmrSkew, &s_stats.tmrSkew);
    CopyHistogram_(&out->txQueue, &s_stats.txQueue);
    CopyHistogram_(&out->sendCb, &s_stats.sendCb);
    out->nextPrintTime = LD(s_stats.nextPrintTime);
    ZelMutexUnlock(&s_stats.lock);
    return ZEL_TRUE;
}

ZelUint32 ZelRateShaperGetMaxTimerSkew(void)
{
    return ZelRateShaperDelayStatsEnabled() ? LD(s_stats.tmrSkew.maxValue) : 0;
}

ZelUint32 ZelRateShaperGetMaxQueueDelay(void)
{
    return ZelRateShaperDelayStatsEnabled() ? LD(s_stats.txQueue.maxValue) : 0;
}

// Bucket 0 holds 0 to 3 ms, and each later bucket covers one power of two: 4 to 7 ms is bucket 1,
// and 100 ms has log2 6 and lands in bucket 5 (64 to 127). Bucket 11 takes everything from 4096 ms
// up.
ZelUint32 ZelRateShaperDelayBucket(ZelUint32 ms)
{
    // Must come first: __builtin_clz is undefined for 0, and for 1 the subtraction below would
    // wrap and select the last bucket.
    if (ms < 4)
        return 0;
    ZelUint32 log2 = 31u - (ZelUint32)__builtin_clz(ms);
    return log2 - 1 > 11 ? 11 : log2 - 1;
}

// The default branch serves the send-callback kind and any unlisted value, so the result is never
// null.
static ZelRateShaperDelayHistogram *Histogram_(ZelRateShaperDelayKind kind)
{
    switch (kind)
    {
    case ZEL_RATE_SHAPER_DELAY_TMR_SKEW:
        return &s_stats.tmrSkew;
    case ZEL_RATE_SHAPER_DELAY_TX_QUEUE:
        return &s_stats.txQueue;
    default:
        return &s_stats.sendCb;
    }
}

void ZelRateShaperRecordDelay_(ZelRateShaperDelayKind kind, ZelUint32 ms)
{
    if (!ZelRateShaperDelayStatsEnabled())
        return;
    ZelRateShaperDelayHistogram *h = Histogram_(kind);
    __atomic_fetch_add(&h->bucket[ZelRateShaperDelayBucket(ms)], (ZelUint64)1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&h->total, (ZelUint64)1, __ATOMIC_RELAXED);
    if (ms > LD(h->maxValue))
        ST(h->maxValue, ms);
}

// Works in hundredths of a percent to stay in integers: 3 samples of 8 give 3750, printed as
// 37.50%. Division truncates, so a column may add up to a little under 100%. An empty histogram
// gives zeros instead of dividing by zero.
static void Percentages_(ZelRateShaperDelayHistogram *h, ZelUint32 *out)
{
    ZelUint64 total = LD(h->total);
    for (ZelUint32 b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; b++)
        out[b] = total ? (ZelUint32)(LD(h->bucket[b]) * 10000u / total) : 0;
}

void PrintDelayStats_(ZelTime now, ZelAllocator *allocator)
{
    ZelUint32 interval = LD(s_printIntervalSec);
    // Cheap test without the lock, since most calls come too early. While the log category is
    // disabled nothing is emptied, so samples keep accumulating until it is enabled.
    if (!ZelRateShaperDelayStatsEnabled() || interval == 0 || now < LD(s_stats.nextPrintTime) ||
        !ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDelayStatsLogCategory))
        return;
    ZelUint32 skew[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS], queue[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS],
        send[ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS];
    ZelMutexLock(&s_stats.lock);
    // Several shapers can pass the first test together. Repeating it under the lock lets one of
    // them print and turns the others away, as the winner has already moved the print time
    // forward.
    if (now < LD(s_stats.nextPrintTime))
    {
        ZelMutexUnlock(&s_stats.lock);
        return;
    }
    // Takes the figures into stack arrays so that the text is built and logged after the lock is
    // released.
    Percentages_(&s_stats.tmrSkew, skew);
    Percentages_(&s_stats.txQueue, queue);
    Percentages_(&s_stats.sendCb, send);
    ZeroHistograms_();
    // Counts from now, not from the previous due time, so a late print causes no catch-up burst:
    // printing at 25 s with a 10 s interval sets 35 s.
    ST(s_stats.nextPrintTime, now + (ZelTime)interval * ZEL_TIME_NS_PER_SEC);
    ZelMutexUnlock(&s_stats.lock);

    ZelString text;
    ZelStringConstructDefault(&text, allocator);
    ZelBool ok = ZelStringAppendFormatted(&text, "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew",
                                          "sendCb") != NULL;
    for (ZelUint32 b = 0; ok && b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; b++)
    {
        // Inverts ZelRateShaperDelayBucket and has to change with it: bucket 1 starts at 4 ms,
        // bucket 11 at 4096 ms.
        ZelUint32 lower = b == 0 ? 0u : 1u << (b + 1);
        ok = ZelStringAppendFormatted(&text, "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n", lower,
                                      queue[b] / 100, queue[b] % 100, skew[b] / 100, skew[b] % 100, send[b] / 100,
                                      send[b] % 100) != NULL;
    }
    // If building the text failed, the table is skipped and its samples are gone, because the
    // histograms were emptied earlier.
    if (ok)
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, g_zelRateShaperDelayStatsLogCategory, "ZelRateShaper", __LINE__,
                     "PrintDelayStats_", "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}

// Log routine ---------------------------------------------------------------------

ZelBool ZelRateShaperLogWanted_(ZelLogLevel level, ZelInt32 category, ZelBool labelled, const char *name,
                                ZelUint32 mediaIndex)
{
    if (level < ZEL_LOG_LEVEL_ERROR || level > ZEL_LOG_LEVEL_DEBUG || !ZelLogIsEnabled(level, category))
        return ZEL_FALSE;
    // A shaper without a label bypasses the name and media filters.
    if (!labelled)
        return ZEL_TRUE;
    char pattern[ZEL_RATE_SHAPER_NAME_SIZE];
    ReadPattern_(pattern);
    // The pattern is a case-sensitive substring, not a wildcard expression; only a lone "*" is
    // special and, like an empty pattern, matches everything. "vid" accepts "main-vid-0" and
    // rejects "audio". A shaper with an empty name also passes.
    if (pattern[0] != '\0' && strcmp(pattern, "*") != 0 && name[0] != '\0' && strstr(name, pattern) == NULL)
        return ZEL_FALSE;
    ZelUint32 media = LD(s_mediaFilter);
    return media == 5 || media == mediaIndex;
}

void ZelRateShaperLog_(ZelLogLevel level, ZelInt32 category, ZelInt32 line, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    ZelVSNPrintf(text, sizeof(text), format, args);
    va_end(args);
    // The line number is the caller's, while the function name is always this routine's, so locate
    // a message by its line.
    ZelLog(level, category, "ZelRateShaper", line, "ZelRateShaperLog_", text);
}

ZelBool ZelRateShaperPacketFilterPasses_(ZelInt64 srcId, ZelUint32 queue)
{
    ZelInt32 srcFilter = LD(s_srcIdFilter);
    ZelUint32 queueFilter = LD(s_queueFilter);
    // The wildcard works on both sides: a packet with srcId -1 or queue 3 passes whatever the
    // filter says. With srcId filter 7 and queue filter 3, srcId 7 passes and 8 does not. The
    // filter is widened to 64 bits for the comparison, so a large srcId cannot match through its
    // low 32 bits alone.
    return (srcFilter == -1 || srcId == -1 || srcId == srcFilter) && (queueFilter == 3 || queue == 3 || queue == queueFilter);
}
