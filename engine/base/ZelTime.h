// ZelTime clocks, sleeping and calendar text.
//
// The monotonic clock measures intervals and deadlines; the wall clock dates
// records. The monotonic clock can be replaced process-wide by a hook, so
// that timers and time-outs above it can be driven on virtual time in tests.
// All functions may be called from any thread.
#ifndef ZEL_TIME_H
#define ZEL_TIME_H

#include "ZelTypes.h"

// Reads the monotonic clock's resolution; false when there is no clock.
ZelBool ZelTimeInitialize(void);

// Nanoseconds on the monotonic clock (or the installed hook's clock).
ZelTime ZelTimeGetCurrentMonotonicTime(void);
// Nanoseconds since 1970-01-01 00:00:00 UTC (or the installed hook's time).
ZelTime ZelTimeGetCurrentWallClockTime(void);

// The whole milliseconds from earlier to later (nanosecond times on one
// clock), 0 when later comes first: ages measured on a wall clock that was
// set back never come out negative.
static inline ZelInt64 ZelTimeDifferenceMs(ZelTime later, ZelTime earlier)
{
    return later > earlier ? (ZelInt64)(((ZelUint64)later - (ZelUint64)earlier) / 1000000u) : 0;
}

// A replacement monotonic clock: returns the current time for context.
typedef ZelTime (*ZelTimeMonotonicHook)(void *context);
// Installs the process-wide monotonic clock hook; null restores the system
// clock. Install it before the threads that read the clock start. Timed
// waits (semaphores, conditions, sleeps) measure their deadlines on the hook's
// time while it is installed; removing it ends the waits measured on it.
void ZelTimeSetMonotonicHook(ZelTimeMonotonicHook hook, void *context);
// Tells the timed waits that the hook's time moved, so those whose deadline
// is reached end.
void ZelTimeNotifyMonotonicHookAdvanced(void);

// A replacement wall clock: returns nanoseconds since 1970 UTC for context.
// Installed process-wide beside the monotonic hook (records and dates then
// follow the test's calendar); null restores the system clock. Install it
// before the threads that read the clock start. Nothing waits on the wall
// clock, so moving it wakes nobody.
typedef ZelTime (*ZelTimeWallClockHook)(void *context);
void ZelTimeSetWallClockHook(ZelTimeWallClockHook hook, void *context);

// A ready-made virtual clock: installs a hook that starts at start, moves
// only by Advance (which wakes the timed waits) and is removed by Uninstall.
void ZelTimeVirtualClockInstall(ZelTime start);
void ZelTimeVirtualClockAdvance(ZelTime by);
void ZelTimeVirtualClockUninstall(void);

// Calendar time, 16-bit fields in the system's order.
typedef struct ZelDateTime
{
    ZelUint16 year;
    ZelUint16 month;
    ZelUint16 dayOfWeek;
    ZelUint16 day;
    ZelUint16 hour;
    ZelUint16 minute;
    ZelUint16 second;
    ZelUint16 millisecond;
} ZelDateTime;

static inline ZelUint16 ZelDateTimeGetYear(const ZelDateTime *t) { return t->year; }
static inline ZelUint16 ZelDateTimeGetMonth(const ZelDateTime *t) { return t->month; }
static inline ZelUint16 ZelDateTimeGetDay(const ZelDateTime *t) { return t->day; }
static inline ZelUint16 ZelDateTimeGetHour(const ZelDateTime *t) { return t->hour; }
static inline ZelUint16 ZelDateTimeGetMinute(const ZelDateTime *t) { return t->minute; }

// Fills out with the local calendar time of a wall-clock time; null on failure.
ZelDateTime *ZelTimeToLocalSystemTime(ZelDateTime *out, ZelTime wallClockTime);
// "YYYY-MM-DD hh:mm:ss.mmm" into buffer; null when it does not fit.
char *ZelDateTimeFormat(const ZelDateTime *dateTime, char *buffer, ZelUint32 size);

#endif  // ZEL_TIME_H
