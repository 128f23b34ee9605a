// ZelCpuTimes: a snapshot of the system's idle and total processor time, and
// the usage between two snapshots. Plain values; any thread.
#ifndef ZEL_CPU_TIMES_H
#define ZEL_CPU_TIMES_H

#include "ZelTypes.h"

typedef struct ZelCpuTimes
{
    ZelUint64 idle;   // 100 ns units
    ZelUint64 total;  // kernel (idle included) + user, 100 ns units
} ZelCpuTimes;

ZelCpuTimes *ZelCpuTimesConstruct(ZelCpuTimes *times);
ZelCpuTimes *ZelCpuTimesConstructCopy(ZelCpuTimes *times, const ZelCpuTimes *source);
ZelCpuTimes *ZelCpuTimesAssign(ZelCpuTimes *times, const ZelCpuTimes *source);
void ZelCpuTimesDestruct(ZelCpuTimes *times);
// Reads the system times now; zeros on failure.
void ZelCpuTimesSample(ZelCpuTimes *times);
// Usage in percent between two snapshots (since the system started when the
// two are equal).
ZelUint32 ZelCpuTimesGetUsage(const ZelCpuTimes *earlier, const ZelCpuTimes *later);

#endif  // ZEL_CPU_TIMES_H
