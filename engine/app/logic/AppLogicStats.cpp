#include "AppLogicStats.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "AppLogicAlarms.h"
#include "AppLogicAudio.h"
#include "AppLogicAppObject.h"
#include "Os/ZelOsSync.h"
#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"

#define STATS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

constexpr int kAboveNormalNice = -5;

// --- The machine's facts -------------------------------------------------------

void SampleCpuTimes(void *, ZelCpuTimes *times) { ZelCpuTimesSample(times); }

bool ReadNumber(const std::string &path, ZelUint64 *value)
{
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    unsigned long long number = 0;
    const bool read = fscanf(file, "%llu", &number) == 1;
    fclose(file);
    if (read) *value = number;
    return read;
}

// cpufreq gives kHz: the hardware maximum, the current speed and the
// policy's ceiling (what a power plan lowers).
ZelBool ProcessorPower(void *, ZelUint32 *maxMhz, ZelUint32 *currentMhz, ZelUint32 *limitMhz)
{
    const std::string base = "/sys/devices/system/cpu/cpu0/cpufreq/";
    ZelUint64 max = 0, current = 0, limit = 0;
    if (!ReadNumber(base + "cpuinfo_max_freq", &max) || !ReadNumber(base + "scaling_cur_freq", &current) ||
        !ReadNumber(base + "scaling_max_freq", &limit) || max == 0)
        return ZEL_FALSE;
    *maxMhz = static_cast<ZelUint32>(max / 1000);
    *currentMhz = static_cast<ZelUint32>(current / 1000);
    *limitMhz = static_cast<ZelUint32>(limit / 1000);
    return ZEL_TRUE;
}

// On mains when any supply that reports "online" is online; unknown when
// none does (a machine without a battery or a mains report).
ZelBool PowerStatus(void *, ZelUint8 *acLine)
{
    const char *base = "/sys/class/power_supply/";
    DIR *dir = opendir(base);
    if (dir == nullptr) return ZEL_FALSE;
    bool any = false, online = false;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ZelUint64 value = 0;
        if (!ReadNumber(std::string(base) + entry->d_name + "/online", &value)) continue;
        any = true;
        if (value != 0) online = true;
    }
    closedir(dir);
    if (!any) return ZEL_FALSE;
    *acLine = online ? 1 : 0;
    return ZEL_TRUE;
}

ZelBool RaisePriority(void *)
{
    if (setpriority(PRIO_PROCESS, 0, kAboveNormalNice) != 0) return ZEL_FALSE;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 && nice == kAboveNormalNice ? ZEL_TRUE : ZEL_FALSE;
}

const AppSystemInfo kMachine = {nullptr, SampleCpuTimes, ProcessorPower, PowerStatus, RaisePriority};
std::atomic<const AppSystemInfo *> s_info{&kMachine};

// --- The thread's state --------------------------------------------------------

struct ReceiveEntry
{
    ZelUint32 videoBytes, audioBytes, videoKbps, audioKbps;
};

// Written by the statistics thread, read by the host's queries.
struct ReceiveTable
{
    std::mutex lock;
    bool live = false;
    std::map<std::string, ReceiveEntry> entries;
};
ReceiveTable s_receive;

struct Statistics
{
    std::mutex startStop;  // orders StartStatistics and StopStatistics
    std::atomic<ZelUint8> running{0};
    ZelThread thread;
    ZelOsSemaphore wake;  // released by the stop
    std::atomic<ZelUint32> cycles{0};
    // Per process: they survive calls.
    ZelCpuTimes previous = {};
    std::atomic<ZelUint64> average{0};
    std::atomic<ZelUint8> priorityRaised{0};
};
Statistics s_stats;

ZelUint32 PowerPlanState(const AppSystemInfo *info)
{
    ZelUint32 max = 0, current = 0, limit = 0;
    if (!info->processorPower(info->context, &max, &current, &limit)) return APP_POWER_PLAN_NONE;
    const ZelUint64 max98 = static_cast<ZelUint64>(max) * 98;
    if (static_cast<ZelUint64>(limit) * 100 < max98) return APP_POWER_PLAN_LIMITED;
    if (static_cast<ZelUint64>(current) * 100 < max98) return APP_POWER_PLAN_SLOWED;
    return APP_POWER_PLAN_NONE;
}

bool OnBattery(const AppSystemInfo *info)
{
    ZelUint8 acLine = 1;
    return info->powerStatus(info->context, &acLine) && acLine == 0;
}

void SetAlarm(AppLogic *logic, ZelUint32 index, bool raised)
{
    if (raised)
        RaiseAlarm(logic, index, 1);
    else
        ClearAlarm(logic, index);
}

// The encoder's uplink downscaling, seen from the statistics thread.
void CheckBandwidthDownscale(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    ZelAppCapturer *capturer = &app->capturer;
    ZelMutexLock(&capturer->stateLock);
    const bool downscaling = (capturer->paceFlags & ZEL_APP_CAPTURER_PACE_UPLINK_BW) != 0;
    const ZelAppCapturerRatio ratio = capturer->bandwidth;
    ZelMutexUnlock(&capturer->stateLock);
    const bool raised = AppLogicAlarmIsRaised(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
    if (!raised && downscaling)
        RaiseAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH, AppLogicAlarmSeverity(ratio.numerator, ratio.denominator));
    else if (raised && !downscaling)
        ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
}

bool Skipped(ZelUint32 state)
{
    return state == APP_STATE_IDLE || state == APP_STATE_JOINING || state == APP_STATE_LEAVING_RETRY ||
           state == APP_STATE_CLEANUP_RETRY;
}

ZelInt32 StatisticsThreadEntry(ZelThread *, void *argument)
{
    auto *logic = static_cast<AppLogic *>(argument);
    while (s_stats.running.load()) {
        // One second on the engine's clock, or until the stop wakes it.
        const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + ZEL_TIME_NS_PER_SEC;
        ZelOsSemaphoreWaitUntil(&s_stats.wake, deadline);
        if (!s_stats.running.load()) break;
        if (!Skipped(logic->callState.load())) {
            const AppSystemInfo *info = s_info.load();
            if (!s_stats.priorityRaised.load() && info->raisePriority(info->context))
                s_stats.priorityRaised.store(1);
            LogicCheckCpuAndPowerAlarms(logic);
            CheckBandwidthDownscale(logic);
            AudioEchoCouplingMeasure(logic);
            if (logic->statisticsEnabled.load()) {
                LogStatisticsInfo(logic);
                AppLogicSampleReceiveTable(logic);
            }
        }
        s_stats.cycles.fetch_add(1);
    }
    s_stats.running.store(0);
    return 0;
}

}  // namespace

const AppSystemInfo *AppSystemInfoGetDefault(void) { return &kMachine; }

void AppLogicSetSystemInfoForTest(const AppSystemInfo *info) { s_info.store(info != nullptr ? info : &kMachine); }

void LogicCheckCpuAndPowerAlarms(AppLogic *logic)
{
    const AppSystemInfo *info = s_info.load();
    ZelCpuTimes now = {};
    info->sampleCpuTimes(info->context, &now);
    const ZelUint32 usage = ZelCpuTimesGetUsage(&s_stats.previous, &now);
    logic->cpuUtilisation.store(usage);
    s_stats.previous = now;
    if (ZelApp *app = AppLogicGetApp(logic)) ZelAppRendererSetCpuUsage(&app->renderer, usage);

    const ZelUint32 plan = PowerPlanState(info);
    const ZelUint32 average = LogicGetCpuUsageAverage(logic, usage);
    s_stats.average.store(average);
    if (average > AppLogicGetHighCpuThreshold()) {
        const bool battery = OnBattery(info);
        RaiseAlarm(logic, APP_ALARM_HIGH_CPU, 2);
        if (logic->callState.load() == APP_STATE_JOINED) AppLogProcessCPUUsageThreadStart();
        SetAlarm(logic, APP_ALARM_POWER_SAVER, plan != APP_POWER_PLAN_NONE);
        SetAlarm(logic, APP_ALARM_DC_POWERED, battery);
    } else if (plan == APP_POWER_PLAN_LIMITED) {
        const bool battery = OnBattery(info);
        ClearAlarm(logic, APP_ALARM_HIGH_CPU);
        RaiseAlarm(logic, APP_ALARM_POWER_SAVER, 1);
        SetAlarm(logic, APP_ALARM_DC_POWERED, battery);
    } else {
        ClearAlarm(logic, APP_ALARM_HIGH_CPU);
        ClearAlarm(logic, APP_ALARM_POWER_SAVER);
        ClearAlarm(logic, APP_ALARM_DC_POWERED);
    }
}

ZelUint64 AppLogicGetCpuUsageAverageValue(AppLogic *) { return s_stats.average.load(); }

ZelBool StartStatistics(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_stats.startStop);
    if (s_stats.running.load()) return ZEL_TRUE;
    if (!AudioEchoCouplingDataStart(logic)) return ZEL_FALSE;
    if (!ZelOsSemaphoreInit(&s_stats.wake, 0, 1)) {
        STATS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return ZEL_FALSE;
    }
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_stats.thread, "AppLogicStatThread", priority, 0, StatisticsThreadEntry, logic) ==
        nullptr) {
        STATS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelOsSemaphoreDestroy(&s_stats.wake);
        return ZEL_FALSE;
    }
    s_stats.cycles.store(0);
    {
        std::lock_guard<std::mutex> table(s_receive.lock);
        s_receive.entries.clear();
        s_receive.live = true;
    }
    s_stats.running.store(1);
    logic->statisticsEnabled.store(0);
    if (!ZelThreadStart(&s_stats.thread)) {
        s_stats.running.store(0);
        ZelThreadDestruct(&s_stats.thread);
        ZelOsSemaphoreDestroy(&s_stats.wake);
        STATS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void StopStatistics(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_stats.startStop);
    if (!s_stats.running.load()) return;
    logic->statisticsEnabled.store(0);
    s_stats.running.store(0);
    ZelOsSemaphoreRelease(&s_stats.wake);
    ZelThreadJoin(&s_stats.thread);
    ZelThreadDestruct(&s_stats.thread);
    ZelOsSemaphoreDestroy(&s_stats.wake);
    AudioEchoCouplingDataDestruct(logic);
    std::lock_guard<std::mutex> table(s_receive.lock);
    s_receive.entries.clear();
    s_receive.live = false;
}

void AppLogicUpdateReceiveTable(const AppReceiveSample *samples, ZelUint32 count)
{
    std::lock_guard<std::mutex> hold(s_receive.lock);
    for (ZelUint32 i = 0; i < count; ++i) {
        const AppReceiveSample &sample = samples[i];
        if (sample.uri == nullptr) continue;
        auto found = s_receive.entries.find(sample.uri);
        if (found == s_receive.entries.end()) {
            s_receive.entries[sample.uri] = {sample.videoBytes, sample.audioBytes, 0, 0};
            continue;
        }
        ReceiveEntry &e = found->second;
        // Unsigned differences: a counter that wrapped still gives its step.
        e.videoKbps = static_cast<ZelUint32>(static_cast<ZelUint64>(sample.videoBytes - e.videoBytes) * 8 / 1000);
        e.audioKbps = static_cast<ZelUint32>(static_cast<ZelUint64>(sample.audioBytes - e.audioBytes) * 8 / 1000);
        e.videoBytes = sample.videoBytes;
        e.audioBytes = sample.audioBytes;
    }
}

ZelBool AppLogicGetReceiveRates(const char *uri, ZelUint32 *videoKbps, ZelUint32 *audioKbps)
{
    std::lock_guard<std::mutex> hold(s_receive.lock);
    if (!s_receive.live || uri == nullptr) return ZEL_FALSE;
    auto found = s_receive.entries.find(uri);
    if (found == s_receive.entries.end()) return ZEL_FALSE;
    *videoKbps = found->second.videoKbps;
    *audioKbps = found->second.audioKbps;
    return ZEL_TRUE;
}

ZelBool AppLogicStatisticsRunning(AppLogic *) { return s_stats.running.load() ? ZEL_TRUE : ZEL_FALSE; }

ZelUint32 AppLogicStatisticsCycles(AppLogic *) { return s_stats.cycles.load(); }
