#include "ZelAbaAlgorithm.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"

#define ZEL_ABA_MIN_ELAPSED 4882812LL
#define ZEL_ABA_LONG_TERM_FLOOR 250000
#define ZEL_ABA_RATE_FLOOR 50000u
#define ZEL_ABA_CHANGE_SPACING 500000000LL
#define ZEL_ABA_NS_PER_SEC 1000000000LL

ZelAbaAlgorithm *ZelAbaAlgorithmConstruct(ZelAbaAlgorithm *instance, ZelAllocator *allocator)
{
    (void)allocator;
    memset((void *)instance, 0, sizeof(*instance));
    ZelAbaAlgorithmSetThresholds(instance, 0);
    instance->probingStep = 110;
    instance->mode = 1;
    return instance;
}

void ZelAbaAlgorithmDestruct(ZelAbaAlgorithm *instance)
{
    (void)instance;
}

void ZelAbaAlgorithmReset(ZelAbaAlgorithm *instance)
{
    instance->sampleCount = 0;
    instance->lastChangeTime = 0;
    instance->lastCallTime = 0;
    instance->avgLongTermBandwidth = 0;
    instance->probingStep = 110;
    instance->mode = 1;
}

void ZelAbaAlgorithmSetThresholds(ZelAbaAlgorithm *instance, ZelUint32 level)
{
    switch (level)
    {
    case 0:
        instance->congestionThreshold = 20000000;
        instance->holdThreshold = 10000000;
        instance->lowThreshold = 10000000;
        break;
    case 2:
        instance->congestionThreshold = 80000000;
        instance->holdThreshold = 40000000;
        instance->lowThreshold = 80000000;
        break;
    default:
        instance->congestionThreshold = 50000000;
        instance->holdThreshold = 25000000;
        instance->lowThreshold = 50000000;
        break;
    }
}

static inline ZelUint64 Percent(ZelUint64 rate, ZelUint64 percent)
{
    return rate * percent / 100;
}

// Times come from outside (feedback records, fuzzed input): a wrapping
// difference keeps the arithmetic defined.
static inline ZelTime Since(ZelTime now, ZelTime then)
{
    return (ZelTime)((ZelUint64)now - (ZelUint64)then);
}

static inline ZelUint32 ClampU32(ZelUint64 v)
{
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZelUint32)v;
}

ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm *a, ZelUint32 measuredRate, ZelUint32 oldRate,
                                          const char *name, ZelUint32 *newRate, const char *suffix, ZelTime now,
                                          ZelTime delay, ZelInt64 averageDelayDifference,
                                          ZelInt64 averageArrivalDifference, ZelUint32 lossEventRate)
{
    (void)delay;
    ZelUint32 ppm = (ZelUint32)(((ZelUint64)lossEventRate * 1000000) >> 32);
    const char *tagName = name ? name : "";
    const char *separator = suffix && *suffix ? " " : "";
    const char *tagSuffix = suffix ? suffix : "";
    ZelLogLevel level = suffix && *suffix ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_DEBUG;

    ZelTime elapsed = Since(now, a->lastCallTime);
    if (elapsed <= 0)
        elapsed = ZEL_ABA_MIN_ELAPSED;

    // The long-term average: a plain running halving for the first nine
    // calls, then an exponential average with a time constant of 20 s.
    a->sampleCount++;
    if (a->sampleCount < 10)
        a->avgLongTermBandwidth = (a->avgLongTermBandwidth + (ZelInt64)measuredRate) / 2;
    else
    {
        ZelInt64 n = elapsed < ZEL_ABA_MIN_ELAPSED ? 4096 : 20000000000LL / elapsed;
        if (n < 2)
            n = 2;
        ZelInt64 sample = measuredRate;
        if (a->lastChangeWasIncrease)
        {
            ZelInt64 capped = (ZelInt64)Percent(measuredRate, 120);
            sample = (ZelInt64)oldRate < capped ? (ZelInt64)oldRate : capped;
        }
        a->avgLongTermBandwidth = ((n - 1) * a->avgLongTermBandwidth + n / 2 + sample) / n;
    }
    if (a->avgLongTermBandwidth < ZEL_ABA_LONG_TERM_FLOOR)
        a->avgLongTermBandwidth = ZEL_ABA_LONG_TERM_FLOOR;
    a->lastCallTime = now;

    if (averageDelayDifference > a->congestionThreshold)
    {
        if (averageArrivalDifference == 0)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelAbaAlgorithmLogCategory,
                           "average_arrival_difference is zero!!! Error in the ABA feedback message.");
            averageArrivalDifference = ZEL_ABA_NS_PER_SEC;
        }
        // The cut grows with the delay difference relative to the span it
        // was measured over; a negative quotient means a broken span.
        ZelInt64 cut = averageDelayDifference * 110 / averageArrivalDifference;
        if (cut < 0 || cut > 25)
            cut = 25;
        else if (cut < 5)
            cut = 5;
        ZelUint64 measured = measuredRate;
        if (averageArrivalDifference > 0 && averageArrivalDifference < 750000000LL)
            measured = (ZelUint64)measuredRate * ZEL_ABA_NS_PER_SEC / (ZelUint64)averageArrivalDifference;
        ZelUint64 sample = measured < oldRate ? measured : oldRate;
        ZelUint64 result = sample - sample * (ZelUint64)cut / 100;
        if (result < ZEL_ABA_RATE_FLOOR)
            result = ZEL_ABA_RATE_FLOOR;
        *newRate = (ZelUint32)result;
        if (Since(now, a->lastChangeTime) > ZEL_ABA_CHANGE_SPACING || a->lastChangeWasIncrease)
        {
            ZEL_LOG_PRINTF(level, g_zelAbaAlgorithmLogCategory,
                           "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss "
                           "rate %u.%06u: new BW %u bps, bw lowered by %d percent",
                           tagName, separator, tagSuffix, a->sampleCount, (int)(averageDelayDifference / 1000000),
                           ClampU32(measured), oldRate, ppm / 1000000, ppm % 1000000, *newRate, (int)cut);
            a->lastChangeTime = now;
            a->lastChangeWasIncrease = 0;
            return ZEL_TRUE;
        }
        return ZEL_FALSE;
    }

    if (averageDelayDifference >= a->holdThreshold || averageDelayDifference <= -a->lowThreshold)
        return ZEL_FALSE;
    ZelUint64 higher = measuredRate > oldRate ? measuredRate : oldRate;
    if (a->avgLongTermBandwidth < (ZelInt64)measuredRate)
        a->avgLongTermBandwidth = measuredRate;
    if (!(Since(now, a->lastChangeTime) > ZEL_ABA_CHANGE_SPACING))
        return ZEL_FALSE;
    a->mode = a->avgLongTermBandwidth <= (ZelInt64)oldRate + 10000 ? 1 : 0;
    ZelUint64 result;
    if (a->mode)
    {
        ZelUint64 stepOld = Percent(oldRate, a->probingStep);
        ZelUint64 stepMeasured = Percent(measuredRate, a->probingStep);
        ZelUint64 cap = stepOld < stepMeasured ? stepOld : stepMeasured;
        ZelUint64 c1 = (ZelUint64)oldRate + 200000;
        ZelUint64 c2 = cap > higher + 10000 ? cap : higher + 10000;
        ZelUint64 scaled = ((ZelUint64)measuredRate * 120 + 50) / 100;
        ZelUint64 c3 = oldRate > scaled ? oldRate : scaled;
        result = c1 < c2 ? c1 : c2;
        if (c3 < result)
            result = c3;
    }
    else
    {
        ZelUint64 recovery = (ZelUint64)((ZelInt64)oldRate + (a->avgLongTermBandwidth - (ZelInt64)oldRate) / 4);
        result = recovery > higher + 10000 ? recovery : higher + 10000;
    }
    *newRate = ClampU32(result);
    if (*newRate != oldRate)
        ZEL_LOG_PRINTF(level, g_zelAbaAlgorithmLogCategory,
                       "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss "
                       "rate %u.%06u: new BW %u bps, avgLongTermBandwidth %d bps, %s ",
                       tagName, separator, tagSuffix, a->sampleCount, (int)(averageDelayDifference / 1000000),
                       measuredRate, oldRate, ppm / 1000000, ppm % 1000000, *newRate, (int)a->avgLongTermBandwidth,
                       a->mode ? "probing" : "recovery");
    a->lastChangeTime = now;
    a->lastChangeWasIncrease = 1;
    return ZEL_TRUE;
}
