#include "ZelCpuTimes.h"

#include "Os/ZelOsProcessor.h"

ZelCpuTimes *ZelCpuTimesConstruct(ZelCpuTimes *times)
{
    times->idle = 0;
    times->total = 0;
    return times;
}

ZelCpuTimes *ZelCpuTimesConstructCopy(ZelCpuTimes *times, const ZelCpuTimes *source)
{
    *times = *source;
    return times;
}

ZelCpuTimes *ZelCpuTimesAssign(ZelCpuTimes *times, const ZelCpuTimes *source)
{
    *times = *source;
    return times;
}

void ZelCpuTimesDestruct(ZelCpuTimes *times)
{
    (void)times;
}

void ZelCpuTimesSample(ZelCpuTimes *times)
{
    ZelUint64 idle = 0, kernel = 0, user = 0;
    if (!ZelOsSystemTimes(&idle, &kernel, &user)) {
        times->idle = 0;
        times->total = 0;
        return;
    }
    times->idle = idle;
    times->total = kernel + user;
}

// The idle share is rounded to the nearest percent before it is taken from
// 100.
ZelUint32 ZelCpuTimesGetUsage(const ZelCpuTimes *earlier, const ZelCpuTimes *later)
{
    ZelUint64 total = later->total - earlier->total;
    ZelUint64 idle = later->idle - earlier->idle;
    if (total == 0) {
        if (later->total == 0)
            return 0;
        total = later->total;
        idle = later->idle;
    }
    return (ZelUint32)(100 - (100 * idle + total / 2) / total);
}
