// Shared between the rate shaper's sources: relaxed access to the words the
// feeding, timer and control threads share without a lock, the log macros
// that format a line only when it will be emitted, and the steps one source
// hands to another.
#ifndef ZEL_RATE_SHAPER_INTERNAL_H
#define ZEL_RATE_SHAPER_INTERNAL_H

#include "ZelRateShaper.h"

#define RS_LD(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define RS_ST(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

static inline ZelBool ZelRateShaperLabelled_(ZelRateShaper *s)
{
    return __atomic_load_n(&s->labelled, __ATOMIC_ACQUIRE) != 0;
}

// A line of shaper s; the first argument of every format is its prefix.
#define RS_LOG(s, level, cat, format, ...)                                                              \
    do                                                                                                  \
    {                                                                                                   \
        if (ZelRateShaperLogWanted_((level), (cat), ZelRateShaperLabelled_(s), (s)->name, (s)->mediaIndex)) \
            ZelRateShaperLog_((level), (cat), __LINE__, (format), (s)->prefix, ##__VA_ARGS__);          \
    } while (0)

// A packet line: also subject to the srcId and queue filter.
#define RS_LOG_PKT(s, srcId, q, level, cat, format, ...)                          \
    do                                                                            \
    {                                                                             \
        if (ZelRateShaperPacketFilterPasses_((ZelInt64)(srcId), (q)))             \
            RS_LOG(s, level, cat, format, ##__VA_ARGS__);                         \
    } while (0)

#define RS_KBPS(x) ((ZelUint32)((x) / 1000u))

// Queue steps (ZelRateShaperQueue.cpp).
ZelRateShaperQueue *ZelRateShaperQueueConstruct(ZelRateShaperQueue *queue, ZelUint32 index, ZelUint32 capacity,
                                                ZelUint8 stats, ZelAllocator *allocator);
void ZelRateShaperQueueDestruct(ZelRateShaperQueue *queue, ZelUint8 stats);
ZelBool ZelRateShaperQueuePush(ZelRateShaper *s, ZelRateShaperQueue *q, const ZelRateShaperPacket *entry);
ZelBool ZelRateShaperQueuePop(ZelRateShaper *s, ZelRateShaperQueue *q, ZelRateShaperPacket *entry);
ZelUint32 ZelRateShaperQueueCount(ZelRateShaperQueue *q);
ZelBool ZelRateShaperQueueFull(ZelRateShaperQueue *q);
// attribute 0 seqNum, 1 srcId, 2 dropCategory at or above value.
ZelUint32 QueueEraseAttribute(ZelRateShaper *s, ZelRateShaperQueue *q, ZelUint32 attribute, ZelUint32 value,
                              ZelUint32 *erasedBytes);
ZelUint32 QueueEraseSource(ZelRateShaper *s, ZelRateShaperQueue *q, ZelUint32 srcId, ZelUint32 rtpTs,
                           ZelUint16 seqNum, ZelUint32 category);
ZelUint32 ZelRateShaperPDelay_(ZelRateShaper *s, ZelUint32 q);
ZelUint32 ZelRateShaperADelay_(ZelRateShaper *s, ZelUint32 q, ZelTime t);
void ZelRateShaperQueueUpdateStats_(ZelRateShaper *s, ZelUint32 q, ZelTime t);
void ZelRateShaperResetQueueMaxima_(ZelRateShaper *s);

// Release of one packet (ZelRateShaper.cpp); returns the bytes sent.
ZelUint32 ZelRateShaperReleasePacket(ZelRateShaper *s, ZelUint32 q, ZelTime t, ZelUint8 *destroyed);

// Pacing timer steps (ZelRateShaperTimer.cpp).
void ZelRateShaperStartTimer(ZelRateShaper *s, ZelTime now);
void ZelRateShaperScheduleTimer(ZelRateShaper *s, ZelTime expiry, ZelTime base);
void ZelRateShaperFlushQueue(ZelRateShaper *s, ZelUint32 q, ZelUint8 *destroyed);
void ZelRateShaperLogStatus(ZelRateShaper *s, ZelTime now);

static inline ZelBool ZelRateShaperDestroyed_(ZelUint8 *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

#endif  // ZEL_RATE_SHAPER_INTERNAL_H
