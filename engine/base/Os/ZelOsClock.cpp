#include "Os/ZelOsClock.h"

#include <time.h>

ZelTime ZelOsClockMonotonicNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (ZelTime)ts.tv_sec * ZEL_TIME_NS_PER_SEC + ts.tv_nsec;
}

ZelTime ZelOsClockRealtimeNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (ZelTime)ts.tv_sec * ZEL_TIME_NS_PER_SEC + ts.tv_nsec;
}

ZelInt64 ZelOsClockMonotonicFrequency(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // clock_gettime counts in nanoseconds whatever the hardware resolution.
    return 1000000000;
}

ZelBool ZelOsClockToLocalCalendar(ZelTime wallClockNs, ZelOsCalendarTime *out)
{
    // Floor division, so times before 1970 keep a positive millisecond part.
    ZelTime seconds = wallClockNs / ZEL_TIME_NS_PER_SEC;
    ZelTime rest = wallClockNs % ZEL_TIME_NS_PER_SEC;
    if (rest < 0) {
        rest += ZEL_TIME_NS_PER_SEC;
        seconds--;
    }
    time_t t = (time_t)seconds;
    struct tm local;
    if (!localtime_r(&t, &local))
        return ZEL_FALSE;
    if (local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827)
        return ZEL_FALSE;
    out->year = (ZelUint16)(local.tm_year + 1900);
    out->month = (ZelUint16)(local.tm_mon + 1);
    out->dayOfWeek = (ZelUint16)local.tm_wday;
    out->day = (ZelUint16)local.tm_mday;
    out->hour = (ZelUint16)local.tm_hour;
    out->minute = (ZelUint16)local.tm_min;
    out->second = (ZelUint16)local.tm_sec;
    out->millisecond = (ZelUint16)(rest / ZEL_TIME_NS_PER_MS);
    return ZEL_TRUE;
}
