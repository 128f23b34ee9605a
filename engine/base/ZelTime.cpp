#include "ZelTime.h"

#include <atomic>

#include "Os/ZelOsClock.h"
#include "ZelFormat.h"

// Installed before the threads that read the clock start (tests set it up
// first); atomics keep a late change well-defined.
static std::atomic<ZelTimeMonotonicHook> s_hook{nullptr};
static std::atomic<void *> s_hookContext{nullptr};

ZelBool ZelTimeInitialize(void)
{
    ZelInt64 frequency = ZelOsClockMonotonicFrequency();
    // The system clock already counts in nanoseconds; there is no tick
    // factor to keep, only the clock's presence to check.
    return frequency > 0;
}

ZelTime ZelTimeGetCurrentMonotonicTime(void)
{
    ZelTimeMonotonicHook hook = s_hook.load(std::memory_order_acquire);
    if (hook)
        return hook(s_hookContext.load(std::memory_order_relaxed));
    return ZelOsClockMonotonicNs();
}

ZelTime ZelTimeGetCurrentWallClockTime(void)
{
    return ZelOsClockRealtimeNs();
}

void ZelTimeSetMonotonicHook(ZelTimeMonotonicHook hook, void *context)
{
    s_hookContext.store(context, std::memory_order_relaxed);
    s_hook.store(hook, std::memory_order_release);
}

ZelDateTime *ZelTimeToLocalSystemTime(ZelDateTime *out, ZelTime wallClockTime)
{
    ZelOsCalendarTime calendar;
    // The system's calendar calls count in 100 ns units.
    ZelTime hundreds = wallClockTime / 100;
    if (!ZelOsClockToLocalCalendar(hundreds * 100, &calendar))
        return nullptr;
    out->year = calendar.year;
    out->month = calendar.month;
    out->dayOfWeek = calendar.dayOfWeek;
    out->day = calendar.day;
    out->hour = calendar.hour;
    out->minute = calendar.minute;
    out->second = calendar.second;
    out->millisecond = calendar.millisecond;
    return out;
}

char *ZelDateTimeFormat(const ZelDateTime *dateTime, char *buffer, ZelUint32 size)
{
    ZelUint32 length = ZelSNPrintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", dateTime->year,
                                   dateTime->month, dateTime->day, dateTime->hour, dateTime->minute,
                                   dateTime->second, dateTime->millisecond);
    return length < size ? buffer : nullptr;
}
