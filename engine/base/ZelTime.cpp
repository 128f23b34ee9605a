#include "ZelTime.h"

#include <atomic>

#include "Os/ZelOsClock.h"
#include "ZelFormat.h"

// The built-in virtual clock's time.
static std::atomic<ZelTime> s_virtualNow{0};

ZelBool ZelTimeInitialize(void)
{
    ZelInt64 frequency = ZelOsClockMonotonicFrequency();
    // The system clock already counts in nanoseconds; there is no tick
    // factor to keep, only the clock's presence to check.
    return frequency > 0;
}

ZelTime ZelTimeGetCurrentMonotonicTime(void)
{
    return ZelOsClockNow();
}

ZelTime ZelTimeGetCurrentWallClockTime(void)
{
    return ZelOsClockRealtimeNs();
}

void ZelTimeSetMonotonicHook(ZelTimeMonotonicHook hook, void *context)
{
    ZelOsClockSetMonotonicHook(hook, context);
}

void ZelTimeNotifyMonotonicHookAdvanced(void)
{
    ZelOsClockNotifyAdvanced();
}

static ZelTime ZelTimeReadVirtualClock_(void *)
{
    return s_virtualNow.load(std::memory_order_acquire);
}

void ZelTimeVirtualClockInstall(ZelTime start)
{
    s_virtualNow.store(start, std::memory_order_release);
    ZelOsClockSetMonotonicHook(ZelTimeReadVirtualClock_, nullptr);
}

void ZelTimeVirtualClockAdvance(ZelTime by)
{
    s_virtualNow.fetch_add(by, std::memory_order_acq_rel);
    ZelOsClockNotifyAdvanced();
}

void ZelTimeVirtualClockUninstall(void)
{
    ZelOsClockSetMonotonicHook(nullptr, nullptr);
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
