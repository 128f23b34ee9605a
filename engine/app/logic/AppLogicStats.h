// The statistics thread: from the successful join to the leave,
// "AppLogicStatThread" wakes once a second on the engine's clock and checks
// the machine's processor load and power state and the encoder's uplink
// downscaling, raising and clearing the resource alarms (AppLogicAlarms.h).
//
// The facts about the machine come through one small interface, so tests
// give their own: the system's processor times (ZelCpuTimesSample), the
// first processor's speeds (cpufreq in /sys), the mains supply
// (/sys/class/power_supply) and the process priority (setpriority; nothing
// is raised that the process may not raise itself).
//
// Threads: StartStatistics runs on the event thread (the join), and
// StopStatistics on the event thread (the leave) or the logic's stop; one
// lock orders the two.
#ifndef APP_LOGIC_STATS_H
#define APP_LOGIC_STATS_H

#include "AppLogic.h"
#include "ZelCpuTimes.h"
#include "ZelTypes.h"

typedef struct AppSystemInfo
{
    void *context;
    void (*sampleCpuTimes)(void *context, ZelCpuTimes *times);
    // The first processor's maximum, current and limited speeds in MHz;
    // false when they cannot be read.
    ZelBool (*processorPower)(void *context, ZelUint32 *maxMhz, ZelUint32 *currentMhz, ZelUint32 *limitMhz);
    // False when the power status cannot be read; otherwise *acLine is 1 on
    // mains, 0 on battery.
    ZelBool (*powerStatus)(void *context, ZelUint8 *acLine);
    // Sets the process's above-normal priority; true when reading it back
    // gives that priority.
    ZelBool (*raisePriority)(void *context);
} AppSystemInfo;

// The machine's own facts.
const AppSystemInfo *AppSystemInfoGetDefault(void);
// The facts the thread reads from now on; null restores the machine's.
void AppLogicSetSystemInfoForTest(const AppSystemInfo *info);

// Power-plan states.
#define APP_POWER_PLAN_NONE 0u
#define APP_POWER_PLAN_SLOWED 1u
#define APP_POWER_PLAN_LIMITED 2u

// Starts the thread; true when it runs (also when it already ran). The
// statistics-logging flag starts cleared.
ZelBool StartStatistics(AppLogic *logic);
// Stops and waits for the thread; nothing when it does not run.
void StopStatistics(AppLogic *logic);
ZelBool AppLogicStatisticsRunning(AppLogic *logic);
// Completed cycles since the thread started (the tests' step counter).
ZelUint32 AppLogicStatisticsCycles(AppLogic *logic);

// One cycle's processor and power alarms (the thread calls it each second).
void LogicCheckCpuAndPowerAlarms(AppLogic *logic);
// The last cycle's processor-load average in percent (the usage itself is
// the logic's cpuUtilisation, which request 101607 answers).
ZelUint64 AppLogicGetCpuUsageAverageValue(AppLogic *logic);

// The media round-trip time in ms: the local camera source's sender
// statistics (request 300210's figure); 0 without them.
ZelUint32 AppLogicMediaRoundTripMs(AppLogic *logic);
// The thread's round-trip step: a time at least 50 ms above the previous
// one (10,000 ms at the engine's load, kept across calls) logs the warning
// "RTT measurements spike from %d ms to %d ms" (true); the time becomes the
// previous one.
#define APP_STATS_INITIAL_ROUND_TRIP_MS 10000u
#define APP_STATS_ROUND_TRIP_SPIKE_MS 50u
ZelBool AppLogicCheckRoundTripSpike(AppLogic *logic, ZelUint32 currentMs);
void AppLogicResetRoundTripForTest(void);

// The rate-shaper record of private request 300211: the media session's
// shaper set asked for (video, category 1), (video, 2), (audio, 1) and
// (audio, 2); query i writes its three figures to words i, 4 + i and 12 + i
// (8 to 11 stay 0). False, all 0, without a local participant.
#define APP_STATS_RATE_SHAPER_WORDS 16u
ZelBool AppLogicRateShaperRecord(AppLogic *logic, ZelUint32 *words);
// The statistics log's rate-shaper lines in category: the header (info the
// first time, else debug) and the debug line of words 0, 4, 12, 1, 5, 13, 2,
// 6, 14, 3, 7, 15.
void AppLogicLogRateShaper(AppLogic *logic, ZelInt32 category, ZelBool first);

// The per-participant receive table, kept while the thread runs and
// statistics are enabled: keyed by the participant's URI (participants of
// the same name keep their own figures), with the cumulative bytes of its
// camera video and audio at the last update and the kbit/s between the last
// two. A new entry starts at 0 kbit/s.
typedef struct AppReceiveSample
{
    const char *uri;
    ZelUint32 videoBytes;
    ZelUint32 audioBytes;
} AppReceiveSample;
void AppLogicUpdateReceiveTable(const AppReceiveSample *samples, ZelUint32 count);
// False when the table has no entry for the URI (or the thread does not run).
ZelBool AppLogicGetReceiveRates(const char *uri, ZelUint32 *videoKbps, ZelUint32 *audioKbps);
// One update from the call's remote participants (the thread each second).
void AppLogicSampleReceiveTable(AppLogic *logic);

// The CPU-usage log (AppLogicStatsCpuLog.cpp): one measurement of every
// process's processor time over 5 s of the engine's clock, logging those at
// 5 % of the machine or more and the engine's own share.
#define APP_CPU_LOG_IDLE 0u
#define APP_CPU_LOG_RUNNING 1u
#define APP_CPU_LOG_WAITING 2u
// True when a measurement runs (already or now); false while the logic is
// not started or the thread cannot start.
ZelBool AppLogProcessCPUUsageThreadStart(void);
// Cancels a measurement waiting between its samples: it logs nothing.
void AppLogCancelProcessCPUUsage(void);
ZelUint32 AppLogGetProcessCPUUsageState(void);
// The logic's stop: cancels, then waits up to 2 s for the measurement's end.
void AppLogStopProcessCPUUsage(void);
// Raises nothing (logged); false.
ZelBool LogEnableDebugPriv(void);

// The statistics log lines (category "AppStats"): the headers at info level
// the first time in the process, then before each line at debug level; the
// "Video" and "Bandwidth" lines. Nothing without a local participant.
void LogStatisticsInfo(AppLogic *logic);

// The remote participants of a joined call (0 otherwise).
ZelUint32 AppLogicCountRemoteParticipants(AppLogic *logic);
// Registers the participant queries (AppLogicStatsQueries.cpp); the logic's
// start calls it.
void AppLogicStatsRegister(void);

#endif  // APP_LOGIC_STATS_H
