// The two clocks of the engine, in nanoseconds.
//
// The monotonic clock (CLOCK_MONOTONIC) measures intervals and deadlines; the
// wall clock (CLOCK_REALTIME) dates log records and files. Both are readable
// from any thread.
#ifndef ZEL_OS_CLOCK_H
#define ZEL_OS_CLOCK_H

#include "ZelTypes.h"

ZelTime ZelOsClockMonotonicNs(void);
ZelTime ZelOsClockRealtimeNs(void);
// Ticks per second of the monotonic clock; 0 when it cannot be read.
ZelInt64 ZelOsClockMonotonicFrequency(void);

// A calendar time in the system's layout (16-bit fields).
typedef struct ZelOsCalendarTime
{
    ZelUint16 year;
    ZelUint16 month;
    ZelUint16 dayOfWeek;
    ZelUint16 day;
    ZelUint16 hour;
    ZelUint16 minute;
    ZelUint16 second;
    ZelUint16 millisecond;
} ZelOsCalendarTime;

// Converts nanoseconds since 1970 UTC to local calendar time; false when the
// time cannot be represented.
ZelBool ZelOsClockToLocalCalendar(ZelTime wallClockNs, ZelOsCalendarTime *out);

#endif  // ZEL_OS_CLOCK_H
