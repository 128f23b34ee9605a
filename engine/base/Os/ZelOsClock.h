// The two clocks of the engine, in nanoseconds.
//
// The monotonic clock (CLOCK_MONOTONIC) measures intervals and deadlines; the
// wall clock (CLOCK_REALTIME) dates log records and files. Both are readable
// from any thread.
#ifndef ZEL_OS_CLOCK_H
#define ZEL_OS_CLOCK_H

#include "ZelTypes.h"

// The system's monotonic clock, whatever hook is installed.
ZelTime ZelOsClockMonotonicNs(void);
ZelTime ZelOsClockRealtimeNs(void);
// Ticks per second of the monotonic clock; 0 when it cannot be read.
ZelInt64 ZelOsClockMonotonicFrequency(void);

// The injectable monotonic clock -------------------------------------------
//
// A hook replaces the monotonic clock process-wide (virtual time in tests).
// Every timed wait of the engine measures its deadline on this clock; while
// a hook is installed such waits register a waiter here, and
// ZelOsClockNotifyAdvanced (called by whoever moves the hook's time) wakes
// those whose deadline the new time has reached. Installing or removing a
// hook wakes them all; a wait whose hook was removed ends as timed out.

typedef ZelTime (*ZelOsClockHook)(void *context);
void ZelOsClockSetMonotonicHook(ZelOsClockHook hook, void *context);
// True while a hook is installed.
ZelBool ZelOsClockIsVirtual(void);
// The hook's time when one is installed, else the system's monotonic clock.
ZelTime ZelOsClockNow(void);
// Wakes the registered waiters whose deadline has come; call after moving the
// hook's time.
void ZelOsClockNotifyAdvanced(void);

// A wait on virtual time. wake is called (from the thread that moved the
// clock) while the waiter is registered; it must only nudge the waiter, e.g.
// signal the condition it sleeps on. A waiter registers before it takes the
// lock it sleeps under, and unregisters after releasing it.
typedef struct ZelOsClockWaiter
{
    void (*wake)(void *context);
    void *context;
    ZelTime deadline;  // when the wait ends by itself
    struct ZelOsClockWaiter *prev;
    struct ZelOsClockWaiter *next;
} ZelOsClockWaiter;

void ZelOsClockRegisterWaiter(ZelOsClockWaiter *waiter);
void ZelOsClockUnregisterWaiter(ZelOsClockWaiter *waiter);
// How many waiters are registered; lets a test see that a thread is asleep on
// virtual time before it moves the clock.
ZelUint32 ZelOsClockGetWaiterCount(void);
// How many of them wait for a deadline still ahead of the clock: a waiter
// that an advance has released but that has not run yet is not counted, so
// a test can wait for every thread to be asleep again before the next move.
ZelUint32 ZelOsClockGetPendingWaiterCount(void);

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
