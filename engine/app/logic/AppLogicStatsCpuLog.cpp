// The one-off diagnosis of a high processor load: which processes used at
// least 5 percent of the machine over 5 seconds, and what the engine itself
// used. One measurement at a time, on a short thread of its own; the call's
// leave and the logic's stop cancel it while it waits.
//
// Processes and their times come from /proc (utime + stime of
// /proc/<pid>/stat, the name from /proc/<pid>/comm); the interval is the
// system's monotonic clock, the wait the engine's clock. Nothing asks for
// more privilege than the process has: processes it may not read are
// counted and skipped.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "AppLogicStats.h"
#include "Os/ZelOsSync.h"
#include "ZelLog.h"
#include "ZelProcessor.h"
#include "ZelThread.h"
#include "ZelTime.h"

#define CPULOG_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

constexpr ZelUint32 kMaxProcesses = 1024;
constexpr ZelTime kWait = 5 * ZEL_TIME_NS_PER_SEC;

struct CpuLog
{
    std::mutex lock;  // guards state
    ZelUint32 state = APP_CPU_LOG_IDLE;
    ZelOsSemaphore cancel;
    bool cancelBuilt = false;
    ZelThread thread;
    bool threadBuilt = false;
    ZelUint32 counter = 0;
};
CpuLog s_log;

void SetState(ZelUint32 state)
{
    std::lock_guard<std::mutex> hold(s_log.lock);
    s_log.state = state;
}

ZelInt64 RealNow()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ZelInt64>(now.tv_sec) * ZEL_TIME_NS_PER_SEC + now.tv_nsec;
}

// The running processes' identifiers, at most max; false when /proc cannot
// be read.
bool EnumProcesses(ZelUint32 *ids, ZelUint32 max, ZelUint32 *count)
{
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return false;
    *count = 0;
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const unsigned long id = strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id == 0) continue;
        if (*count == max) break;
        ids[(*count)++] = static_cast<ZelUint32>(id);
    }
    closedir(dir);
    return true;
}

// Kernel plus user time in 100 ns units; false when the process is gone or
// its record cannot be read.
bool ProcessTime(ZelUint32 id, ZelUint64 *time)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/stat", id);
    FILE *file = fopen(path, "r");
    if (file == nullptr) return false;
    char text[1024];
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[n] = '\0';
    // The name may hold anything, ')' too: the fields start after the last.
    const char *fields = strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (fields == nullptr ||
        sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return false;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return false;
    *time = (user + system) * 10000000ull / static_cast<unsigned long long>(ticks);
    return true;
}

bool ProcessName(ZelUint32 id, char *name, size_t size)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/comm", id);
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        CPULOG_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid Process Handle");
        return false;
    }
    const bool read = fgets(name, static_cast<int>(size), file) != nullptr;
    fclose(file);
    if (!read) return false;
    name[strcspn(name, "\n")] = '\0';
    return true;
}

void LogRetrieveProcessTimes(const ZelUint32 *ids, bool *valid, ZelUint32 count, ZelUint64 *times)
{
    ZelUint32 failed = 0;
    for (ZelUint32 i = 0; i < count; ++i) {
        valid[i] = ids[i] != 0 && ProcessTime(ids[i], &times[i]);
        if (!valid[i] && failed++ == 0) CPULOG_LOG(ZEL_LOG_LEVEL_DEBUG, "OpenProcess failed with error code = %d", 2);
    }
    CPULOG_LOG(ZEL_LOG_LEVEL_DEBUG,
               "LogRetrieveProcessTimes -  Total process = %d, OpenProcess failed = %d & GetProcessTimes failed = %d",
               (int)count, (int)failed, 0);
}

bool LogicStarted() { return appLogic.started.load() != 0; }

ZelInt32 LogSystemProcessCPUUsage(ZelThread *, void *)
{
    static ZelUint32 ids[kMaxProcesses];
    static ZelUint64 first[kMaxProcesses], second[kMaxProcesses];
    static bool firstValid[kMaxProcesses], secondValid[kMaxProcesses];
    ZelUint32 count = 0;
    if (!EnumProcesses(ids, kMaxProcesses, &count)) {
        CPULOG_LOG(ZEL_LOG_LEVEL_ERROR, "EnumProcesses failed with error code %d", 2);
        SetState(APP_CPU_LOG_IDLE);
        return 0;
    }
    if (!LogEnableDebugPriv())
        CPULOG_LOG(ZEL_LOG_LEVEL_DEBUG, "LogEnableDebugPriv is failed while enabling debug privilege");
    LogRetrieveProcessTimes(ids, firstValid, count, first);
    const ZelInt64 t1 = RealNow();
    {
        std::lock_guard<std::mutex> hold(s_log.lock);
        if (!LogicStarted()) {
            s_log.state = APP_CPU_LOG_IDLE;
            return 0;
        }
        s_log.state = APP_CPU_LOG_WAITING;
    }
    if (ZelOsSemaphoreWaitUntil(&s_log.cancel, ZelTimeGetCurrentMonotonicTime() + kWait)) {
        SetState(APP_CPU_LOG_IDLE);
        return 0;
    }
    SetState(APP_CPU_LOG_RUNNING);
    if (LogicStarted()) {
        const ZelInt64 t2 = RealNow();
        LogRetrieveProcessTimes(ids, secondValid, count, second);
        const long processors = static_cast<long>(ZelProcessorGetCount());
        const ZelInt64 span = (t2 - t1) / 100;  // 100 ns units
        const ZelUint32 self = static_cast<ZelUint32>(getpid());
        for (ZelUint32 i = 0; i < count && span > 0 && processors > 0; ++i) {
            if (!firstValid[i] || !secondValid[i]) continue;
            const ZelInt64 used = static_cast<ZelInt64>(second[i]) - static_cast<ZelInt64>(first[i]);
            if (used < 0) continue;
            const float usage = static_cast<float>(static_cast<double>(used) * 100.0 /
                                                   (static_cast<double>(processors) * static_cast<double>(span)));
            if (usage >= 5.0f) {
                char name[261] = "<Unknown>";
                if (!ProcessName(ids[i], name, sizeof(name))) snprintf(name, sizeof(name), "<Unknown>");
                if (ids[i] == self)
                    CPULOG_LOG(ZEL_LOG_LEVEL_WARNING, "CPU usage by process %s is %2.1f%s", name, usage, "%");
                else
                    CPULOG_LOG(ZEL_LOG_LEVEL_WARNING, "CPU usage of %2.1f%s by process %s may be abnormal", usage, "%",
                               name);
            } else if (ids[i] == self) {
                CPULOG_LOG(ZEL_LOG_LEVEL_INFO, "CPU usage by process SarvoDesktop.exe is %2.1f%s", usage, "%");
            }
        }
    }
    SetState(APP_CPU_LOG_IDLE);
    return 0;
}

}  // namespace

ZelBool LogEnableDebugPriv(void)
{
    // The engine reads what its own rights let it read; nothing is raised.
    CPULOG_LOG(ZEL_LOG_LEVEL_DEBUG, "LogEnableDebugPriv: no privilege is raised");
    return ZEL_FALSE;
}

ZelBool AppLogProcessCPUUsageThreadStart(void)
{
    if (!LogicStarted()) return ZEL_FALSE;
    std::lock_guard<std::mutex> hold(s_log.lock);
    if (s_log.state != APP_CPU_LOG_IDLE) {
        CPULOG_LOG(ZEL_LOG_LEVEL_WARNING, "Another thread to log CPU usage is already running");
        return ZEL_TRUE;
    }
    if (!s_log.cancelBuilt) {
        if (!ZelOsSemaphoreInit(&s_log.cancel, 0, 1)) return ZEL_FALSE;
        s_log.cancelBuilt = true;
    }
    // The previous measurement's thread has ended (its state is idle).
    if (s_log.threadBuilt) {
        ZelThreadDestruct(&s_log.thread);
        s_log.threadBuilt = false;
    }
    // A cancel that found nobody waiting is not kept for the next one.
    while (ZelOsSemaphoreWait(&s_log.cancel, 0)) {
    }
    char name[32];
    snprintf(name, sizeof(name), "%s_%i", "CPUUSAGELOG", (int)++s_log.counter);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_log.thread, name, priority, 0, LogSystemProcessCPUUsage, nullptr) == nullptr) {
        CPULOG_LOG(ZEL_LOG_LEVEL_WARNING, "ZelThreadConstruct failed!");
        return ZEL_FALSE;
    }
    s_log.state = APP_CPU_LOG_RUNNING;
    if (!ZelThreadStart(&s_log.thread)) {
        CPULOG_LOG(ZEL_LOG_LEVEL_WARNING, "ZelThreadStart failed!");
        s_log.state = APP_CPU_LOG_IDLE;
        ZelThreadDestruct(&s_log.thread);
        return ZEL_FALSE;
    }
    s_log.threadBuilt = true;
    return ZEL_TRUE;
}

void AppLogCancelProcessCPUUsage(void)
{
    std::lock_guard<std::mutex> hold(s_log.lock);
    if (s_log.state == APP_CPU_LOG_WAITING && s_log.cancelBuilt) ZelOsSemaphoreRelease(&s_log.cancel);
}

ZelUint32 AppLogGetProcessCPUUsageState(void)
{
    std::lock_guard<std::mutex> hold(s_log.lock);
    return s_log.state;
}

void AppLogStopProcessCPUUsage(void)
{
    AppLogCancelProcessCPUUsage();
    // At most 2 s in 25 ms steps of real time: the measurement's own wait is
    // on the engine's clock, which may stand still.
    for (int step = 0; step < 80 && AppLogGetProcessCPUUsageState() != APP_CPU_LOG_IDLE; ++step) {
        AppLogCancelProcessCPUUsage();
        usleep(25000);
    }
    std::lock_guard<std::mutex> hold(s_log.lock);
    if (s_log.threadBuilt && s_log.state == APP_CPU_LOG_IDLE) {
        ZelThreadDestruct(&s_log.thread);
        s_log.threadBuilt = false;
    }
}
