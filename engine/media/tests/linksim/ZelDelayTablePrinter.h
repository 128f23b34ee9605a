// Prints the rate shaper's delay table (txQueue, tmrSkew and sendCb
// histograms) to stdout the way the product logs it: a log listener takes
// the shaper's delay-statistics category at DEBUG only, and PrintNow asks
// the settings module for a table at once. For the benchmark and the
// real-time measurement; one at a time in a process.
#ifndef ZEL_DELAY_TABLE_PRINTER_H
#define ZEL_DELAY_TABLE_PRINTER_H

#include <cstdio>

#include "ZelLog.h"
#include "ZelRateShaperSettings.h"
#include "ZelTime.h"

namespace zellinksim {

class DelayTablePrinter
{
public:
    DelayTablePrinter()
    {
        ZelLogListenerConstruct(&listener_, &DelayTablePrinter::OnRecord, this, ZelAllocatorGetDefault());
        ZelLogLock();
        ZelLogCategorySetAdd(&listener_.levelCategories[ZEL_LOG_LEVEL_DEBUG], g_zelRateShaperDelayStatsLogCategory);
        ZelLogCategorySetAdd(&listener_.categories, g_zelRateShaperDelayStatsLogCategory);
        listener_.levels = ZEL_LOG_LEVEL_SET_ALL_LEVELS;
        ZelLogUnlock();
        ZelLogAddListener(&listener_);
    }
    ~DelayTablePrinter()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    DelayTablePrinter(const DelayTablePrinter &) = delete;
    DelayTablePrinter &operator=(const DelayTablePrinter &) = delete;

    // Prints the table of what was recorded since the last print or reset
    // (and empties it); the settings' interval is restored afterwards.
    void PrintNow(const char *title)
    {
        std::printf("%s", title);
        ZelRateShaperConfigureDelayStatsInterval(1);
        ZelRateShaperDelayHistograms stats;
        ZelTime next = ZelRateShaperGetDelayStats(&stats) ? stats.nextPrintTime : 0;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        PrintDelayStats_(now > next ? now : next, ZelAllocatorGetDefault());
        ZelRateShaperConfigureDelayStatsInterval(0);
        std::fflush(stdout);
    }

private:
    static void OnRecord(ZelLogListener *, const ZelLogRecord *record)
    {
        std::printf("%s\n", ZelLogRecordGetMessage(record));
    }

    ZelLogListener listener_;
};

}  // namespace zellinksim

#endif  // ZEL_DELAY_TABLE_PRINTER_H
