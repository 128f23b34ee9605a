// ZelResourceMonitor: rates the processor once, at construction, and turns
// the rating into the pixel rates that video encoding and decoding may use.
//
// The rating is usable cores × clock, corrected by a family factor, then
// mapped through a piecewise score that rewards fast machines. Counting the
// cores pins the constructing thread to each processor of its mask in turn
// to read the APIC id; the mask is restored afterwards.
//
// Every processor fact (CPUID, the thread's affinity, the clock, the names,
// the Windows version test) comes through one ZelProcessorFacts record, so
// that tests can rate a machine they describe. The default record reads this
// machine.
//
// Threads: construct on the thread that builds the application object; the
// getters and setters are plain reads and writes of the owner's.
#ifndef ZEL_RESOURCE_MONITOR_H
#define ZEL_RESOURCE_MONITOR_H

#include "Os/ZelOsAffinity.h"
#include "ZelCpuTimes.h"
#include "ZelTypes.h"

typedef struct ZelProcessorFacts
{
    void *context;
    // CPUID for leaf and sub-leaf into EAX, EBX, ECX, EDX; false when the
    // instruction is missing or faults.
    ZelBool (*cpuid)(void *context, ZelUint32 leaf, ZelUint32 subLeaf, ZelUint32 regs[4]);
    // The calling thread's processors and the system's.
    ZelBool (*getAffinity)(void *context, ZelCpuMask *thread, ZelCpuMask *system);
    // Restricts the calling thread to mask; false with the system's error.
    ZelBool (*setAffinity)(void *context, const ZelCpuMask *mask, ZelInt32 *error);
    void (*yield)(void *context);
    // The clock in MHz, at least 200.
    ZelUint32 (*maxMhz)(void *context);
    // The processor's identifier and name texts (never null).
    const char *(*identifier)(void *context);
    const char *(*name)(void *context);
    // The brand text of CPUID's extended leaves (never null).
    const char *(*brand)(void *context);
    // True on Windows 6.0; this platform is never that.
    ZelBool (*isVista)(void *context);
    // True when the processors behind the facts stay what they are while
    // the process runs (this machine's do): a monitor built again on the
    // same facts, with the thread's and the system's processors as they
    // were, reads the APIC ids the last visit found instead of pinning the
    // thread to each processor again, which on a busy machine waits for
    // every processor in turn. Its log lines are the same.
    ZelBool processorsFixed;
} ZelProcessorFacts;

// The facts of this machine.
const ZelProcessorFacts *ZelProcessorFactsGetDefault(void);

typedef struct ZelResourceMonitor
{
    ZelUint32 processors;  // distinct cores this process may run on
    ZelUint32 ratingNumerator;
    float ratingDenominator;
    ZelUint32 encodeCpuPercent;
    ZelUint32 decodeCpuPercent;
    ZelCpuTimes cpuTimes;  // the reference of the next usage reading
    ZelUint8 coreIxHt;     // Intel Core iX with hyper-threading active
    const ZelProcessorFacts *facts;
} ZelResourceMonitor;

// Rates this machine; does not fail.
ZelResourceMonitor *ZelResourceMonitorConstruct(ZelResourceMonitor *monitor);
// Rates the machine the facts describe.
ZelResourceMonitor *ZelResourceMonitorConstructWithFacts(ZelResourceMonitor *monitor, const ZelProcessorFacts *facts);
void ZelResourceMonitorDestruct(ZelResourceMonitor *monitor);

ZelUint32 ZelResourceMonitorGetProcessors(const ZelResourceMonitor *monitor);
void ZelResourceMonitorSetEncodeCpuPercent(ZelResourceMonitor *monitor, ZelUint32 percent);
ZelUint32 ZelResourceMonitorGetEncodeCpuPercent(const ZelResourceMonitor *monitor);
void ZelResourceMonitorSetDecodeCpuPercent(ZelResourceMonitor *monitor, ZelUint32 percent);
ZelUint32 ZelResourceMonitorGetDecodeCpuPercent(const ZelResourceMonitor *monitor);
ZelBool ZelResourceMonitorIsCoreIxHt(const ZelResourceMonitor *monitor);

// processors × rating factor × the clock read now, truncated.
ZelUint32 ZelResourceMonitorGetCpuScore(const ZelResourceMonitor *monitor);
// The score mapped through the weighted bands above 7000.
ZelUint32 ZelResourceMonitorGetAdjustedCpuScore(const ZelResourceMonitor *monitor);
// Pixels per second at the whole processor, or the ceiling the share allows.
ZelUint32 ZelResourceMonitorGetMaxEncodePixelRate(const ZelResourceMonitor *monitor);
ZelUint32 ZelResourceMonitorGetMaxDecodePixelRate(const ZelResourceMonitor *monitor);
// System processor usage in percent since the previous call (or construction).
ZelUint32 ZelResourceMonitorGetCpuUsage(ZelResourceMonitor *monitor);

ZelUint32 ZelResourceMonitorGetProcessorMhz(void);
// Core iX (not model 0x25) with hyper-threading found active, detected again.
ZelBool ZelResourceMonitorDetectCoreIxHt(void);
ZelBool ZelResourceMonitorIsVista(void);

// The adjusted score of a score for a processor count (the mapping alone).
ZelUint32 ZelResourceMonitorAdjustScore(ZelUint32 score, ZelUint32 processors);

#endif  // ZEL_RESOURCE_MONITOR_H
