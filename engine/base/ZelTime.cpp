#include "ZelTime.h"

#include <atomic>

#include "Os/ZelOsClock.h"
#include "ZelFormat.h"

// The built-in virtual clock's time.
static std::atomic<ZelTime> s_virtualNow{0};

// The wall-clock hook. Hook and context are published together so that a
// reader never pairs one hook with another hook's context.
struct ZelTimeWallClockHookRecord_
{
    ZelTimeWallClockHook hook;
    void *context;
};
static ZelTimeWallClockHookRecord_ s_wallClockHooks[2];
static std::atomic<ZelTimeWallClockHookRecord_ *> s_wallClockHook{nullptr};
static std::atomic<unsigned> s_wallClockHookSlot{0};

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
    ZelTimeWallClockHookRecord_ *record = s_wallClockHook.load(std::memory_order_acquire);
    if (record != nullptr)
        return record->hook(record->context);
    return ZelOsClockRealtimeNs();
}

void ZelTimeSetWallClockHook(ZelTimeWallClockHook hook, void *context)
{
    if (hook == nullptr)
    {
        s_wallClockHook.store(nullptr, std::memory_order_release);
        return;
    }
    // Alternate between two records so that the one a reader may still be
    // looking at is not rewritten by the next install.
    unsigned slot = s_wallClockHookSlot.fetch_add(1, std::memory_order_relaxed) & 1u;
    s_wallClockHooks[slot].hook = hook;
    s_wallClockHooks[slot].context = context;
    s_wallClockHook.store(&s_wallClockHooks[slot], std::memory_order_release);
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
