/*
 * Runs a once-a-second background thread that turns machine and call measurements into alarms, log
 * lines and figures other threads can query. StartStatistics prepares the wake semaphore, the
 * thread and the receive table, and StopStatistics undoes this after joining the thread; both work
 * on one process-wide record, so a single thread exists however many callers there are. Each cycle
 * samples processor load, power state, uplink downscaling and round-trip time through helpers that
 * keep their previous readings in that record. Results cross threads through atomics, except for
 * the receive table, which has its own lock.
 */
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
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "ZelClientMediaSessionState.h"
#include "ZelLocalParticipant.h"
#include "ZelRateShaperSet.h"
#include "AppLogicParticipantDetails.h"
#include "Os/ZelOsSync.h"
#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"

#define STATS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Lower nice values mean higher priority, and going below the current one normally needs a
// privilege, so the raise can fail on an ordinary account.
constexpr int kAboveNormalNice = -5;

// --- The machine's facts -------------------------------------------------------

void SampleCpuTimes(void *, ZelCpuTimes *times) { ZelCpuTimesSample(times); }

// Reads one unsigned decimal from the start of a small text file. *value is written only on
// success, so a caller's default survives a missing or non-numeric file.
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
ZelBool AppGetProcessorPowerInformation(void *, ZelUint32 *maxMhz, ZelUint32 *currentMhz, ZelUint32 *limitMhz)
{
    const std::string base = "/sys/devices/system/cpu/cpu0/cpufreq/";
    ZelUint64 max = 0, current = 0, limit = 0;
    // All three readings must succeed before any output is written. A maximum of 0 is refused too,
    // since the percentage tests in PowerPlanState would mean nothing against it. For example,
    // 3600000 kHz comes out as 3600 MHz.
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
        // An entry without a readable "online" file, as is usual for a battery, is passed over and
        // does not count as a report. Only entries that have one decide between mains and battery.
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
    // getpriority returns the nice value itself, so -1 can be a valid result. Clearing errno first
    // is what lets the next test tell a value from a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 && nice == kAboveNormalNice ? ZEL_TRUE : ZEL_FALSE;
}

const AppSystemInfo kMachine = {nullptr, SampleCpuTimes, AppGetProcessorPowerInformation, PowerStatus, RaisePriority};
// Atomic because the test setter can swap the source while the thread is reading it. The pointer
// is not owned here, so a replacement must outlive its use by the thread.
std::atomic<const AppSystemInfo *> s_info{&kMachine};

// --- The thread's state --------------------------------------------------------

struct ReceiveEntry
{
    ZelUint32 videoBytes, audioBytes, videoKbps, audioKbps;
};

// Written by the statistics thread, read by the host's queries.
struct ReceiveTable
{
    // Guards both fields below: updates, queries, start and stop all take it.
    std::mutex lock;
    // Lets queries answer false once the thread has been stopped, whatever the map holds.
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
    std::atomic<ZelUint32> previousRoundTripMs{APP_STATS_INITIAL_ROUND_TRIP_MS};
};
Statistics s_stats;

// Compares speeds with 98 % of the maximum in whole numbers, widened to 64 bits so the products
// cannot overflow. With a 3000 MHz maximum the bound is 294000: a ceiling of 2900 gives 290000 and
// counts as limited, while 2940 gives exactly 294000 and does not. The ceiling is tested first
// because a lowered ceiling also holds the current speed down, and would otherwise be reported as
// merely slowed.
ZelUint32 PowerPlanState(const AppSystemInfo *info)
{
    ZelUint32 max = 0, current = 0, limit = 0;
    if (!info->processorPower(info->context, &max, &current, &limit)) return APP_POWER_PLAN_NONE;
    const ZelUint64 max98 = static_cast<ZelUint64>(max) * 98;
    if (static_cast<ZelUint64>(limit) * 100 < max98) return APP_POWER_PLAN_LIMITED;
    if (static_cast<ZelUint64>(current) * 100 < max98) return APP_POWER_PLAN_SLOWED;
    return APP_POWER_PLAN_NONE;
}

// An unreadable power status counts as not on battery, so the battery alarm needs a positive
// report.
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
    // The flag and the ratio are copied under one hold of the capturer's lock so that they belong
    // together. The alarm calls come after the unlock, which keeps that lock out of the alarm
    // code.
    ZelAppCapturer *capturer = &app->capturer;
    ZelMutexLock(&capturer->stateLock);
    const bool downscaling = (capturer->paceFlags & ZEL_APP_CAPTURER_PACE_UPLINK_BW) != 0;
    const ZelAppCapturerRatio ratio = capturer->bandwidth;
    ZelMutexUnlock(&capturer->stateLock);
    const bool raised = AppLogicAlarmIsRaised(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
    // Acts only on a change. The severity comes from the ratio seen in the raising cycle, and a
    // later ratio does not alter it while the alarm stays up.
    if (!raised && downscaling)
        RaiseAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH, AppLogicAlarmSeverity(ratio.numerator, ratio.denominator));
    else if (raised && !downscaling)
        ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
}

// States in which a cycle measures nothing. The thread keeps waking and counting through them, so
// work resumes by itself when the state changes.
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
        // Tested again after the wait so that a stop ends the thread at once instead of after one
        // more round of measurements.
        if (!s_stats.running.load()) break;
        if (!Skipped(logic->callState.load())) {
            const AppSystemInfo *info = s_info.load();
            // Tried again in each measuring cycle until it succeeds once; the flag then lasts for
            // the process, across later calls.
            if (!s_stats.priorityRaised.load() && info->raisePriority(info->context))
                s_stats.priorityRaised.store(1);
            LogicCheckCpuAndPowerAlarms(logic);
            CheckBandwidthDownscale(logic);
            // The total received video resolution (request 300702).
            AppLogicUpdateTotalVideoResolution(logic);
            AppLogicCheckRoundTripSpike(logic, AppLogicMediaRoundTripMs(logic));
            // Echo coupling: the audio unit's reading of the echo
            // suppressor's coupling level, after the round trip.
            AudioEchoCouplingMeasure(logic);
            if (logic->statisticsEnabled.load()) {
                LogStatisticsInfo(logic);
                AppLogicSampleReceiveTable(logic);
            }
        }
        // Skipped cycles count as well; a wait ended by the stop does not.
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
    // Load is the difference between two samples, so the old sample must be used before it is
    // replaced below. The previous sample has no lock and is touched only here, so this function
    // must not run on two threads at once.
    const ZelUint32 usage = ZelCpuTimesGetUsage(&s_stats.previous, &now);
    logic->cpuUtilisation.store(usage);
    s_stats.previous = now;
    if (ZelApp *app = AppLogicGetApp(logic)) ZelAppRendererSetCpuUsage(&app->renderer, usage);

    const ZelUint32 plan = PowerPlanState(info);
    const ZelUint32 average = LogicGetCpuUsageAverage(logic, usage);
    s_stats.average.store(average);
    // Under high load, either a slowed or a limited processor raises the power-saver alarm. Under
    // normal load only a lowered ceiling does, because a processor with little to do drops its
    // clock anyway. The battery alarm accompanies the first two branches and is cleared in the
    // third.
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
    // The echo-coupling pair of the selected devices, read by the thread.
    // Outside the start and stop lock: its update asks the device selections.
    if (!AppLogicStatisticsRunning(logic) && !AudioEchoCouplingDataStart(logic)) return ZEL_FALSE;
    std::lock_guard<std::mutex> hold(s_stats.startStop);
    // Checked under the lock, so of two racing starts the second finds the thread running and
    // builds nothing.
    if (s_stats.running.load()) return ZEL_TRUE;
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
    // Must be set before the thread starts: its loop tests the flag first and would otherwise exit
    // immediately. A failed start takes it back below.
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
    {
        std::lock_guard<std::mutex> hold(s_stats.startStop);
        if (!s_stats.running.load()) return;
        logic->statisticsEnabled.store(0);
        // Cleared before the release, so the woken thread sees the stop. In the opposite order it
        // could wake, still read 1 and run a full cycle while the join waits.
        s_stats.running.store(0);
        ZelOsSemaphoreRelease(&s_stats.wake);
        ZelThreadJoin(&s_stats.thread);
        ZelThreadDestruct(&s_stats.thread);
        ZelOsSemaphoreDestroy(&s_stats.wake);
        // Emptied only after the join, so no cycle still in progress can put entries back.
        std::lock_guard<std::mutex> table(s_receive.lock);
        s_receive.entries.clear();
        s_receive.live = false;
    }
    // Called after the join because the thread reads the coupling data in its cycles, and outside
    // the start and stop lock, as in StartStatistics.
    AudioEchoCouplingDataDestruct(logic);
}

ZelUint32 AppLogicMediaRoundTripMs(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return 0;
    ZelClientSenderStatistics sender = {};
    bool have = false;
    ZelMutexLock(&app->capturer.stateLock);
    ZelAppCapturerCamera *camera = app->capturer.cameraRecord;
    if (camera != nullptr && camera->hasSource) have = ZelLocalSourceGetSenderStatistics(&camera->source, &sender);
    ZelMutexUnlock(&app->capturer.stateLock);
    if (!have || sender.roundTripTime <= 0) return 0;
    // Whole milliseconds, rounded down: 42,700,000 ns gives 42, and anything under 1 ms gives 0,
    // the same as having no measurement. Values too large for 32 bits are held at the maximum.
    const ZelTime ms = sender.roundTripTime / ZEL_TIME_NS_PER_MS;
    return ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<ZelUint32>(ms);
}

ZelBool AppLogicCheckRoundTripSpike(AppLogic *, ZelUint32 currentMs)
{
    // Stores the new time and fetches the old one in a single step, whatever the outcome. After 40
    // ms, a reading of 90 warns and 89 does not. With the initial 10,000 ms, a first reading below
    // 10,050 passes silently.
    const ZelUint32 previous = s_stats.previousRoundTripMs.exchange(currentMs);
    // 64-bit: a previous time near the top does not wrap into a spike.
    if (static_cast<ZelUint64>(currentMs) < static_cast<ZelUint64>(previous) + APP_STATS_ROUND_TRIP_SPIKE_MS)
        return ZEL_FALSE;
    STATS_LOG(ZEL_LOG_LEVEL_WARNING, "RTT measurements spike from %d ms to %d ms", (int)previous, (int)currentMs);
    return ZEL_TRUE;
}

void AppLogicResetRoundTripForTest(void) { s_stats.previousRoundTripMs.store(APP_STATS_INITIAL_ROUND_TRIP_MS); }

ZelBool AppLogicRateShaperRecord(AppLogic *logic, ZelUint32 *words)
{
    memset(words, 0, APP_STATS_RATE_SHAPER_WORDS * sizeof(ZelUint32));
    ZelApp *app = AppLogicGetApp(logic);
    ZelLocalParticipant *lp =
        AppLogicAppHasParticipant(app) ? ZelAppParticipantGetLocalParticipant(&app->participant) : nullptr;
    if (lp == nullptr || lp->mediaSession.state == nullptr) return ZEL_FALSE;
    // (video, 1), (video, 2), (audio, 1), (audio, 2): the shaper of each
    // medium and its queue of each category; three figures a query.
    static const ZelUint32 kQueries[4][2] = {{0, 1}, {0, 2}, {2, 1}, {2, 2}};
    for (ZelUint32 i = 0; i < 4; ++i) {
        ZelUint32 first = 0, second = 0, third = 0, unused = 0;
        ZelRateShaperSetGetStats(&lp->mediaSession.state->shaperSet, kQueries[i][0], kQueries[i][1], 1, 2, &first,
                                 &second, &third, &unused);
        // Query 2, (audio, 1), fills words 2, 6 and 14, for example. The fourth figure is
        // discarded.
        words[i] = first;
        words[4 + i] = second;
        words[12 + i] = third;
    }
    return ZEL_TRUE;
}

void AppLogicLogRateShaper(AppLogic *logic, ZelInt32 category, ZelBool first)
{
    ZelUint32 w[APP_STATS_RATE_SHAPER_WORDS];
    // The result can be ignored: without a local participant the words are all 0 and the line
    // prints zeros.
    AppLogicRateShaperRecord(logic, w);
    const char *header = "Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR";
    ZEL_LOG_PRINTF(first ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_DEBUG, category, "%s", header);
    // The record groups words by figure, the line by query: words 0, 4 and 12 are the three
    // figures of (video, 1), and so on for the other queries, to match the header's columns.
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, category, "Rateshape %4d %4d %4d %4d %4d %4d  %4d %4d %4d %4d %4d %4d",
                   (int)w[0], (int)w[4], (int)w[12], (int)w[1], (int)w[5], (int)w[13], (int)w[2], (int)w[6],
                   (int)w[14], (int)w[3], (int)w[7], (int)w[15]);
}

void AppLogicUpdateReceiveTable(const AppReceiveSample *samples, ZelUint32 count)
{
    std::lock_guard<std::mutex> hold(s_receive.lock);
    for (ZelUint32 i = 0; i < count; ++i) {
        const AppReceiveSample &sample = samples[i];
        // The map is keyed by std::string, which must not be built from a null pointer.
        if (sample.uri == nullptr) continue;
        auto found = s_receive.entries.find(sample.uri);
        if (found == s_receive.entries.end()) {
            // A first sample has nothing to be compared with, so it only sets the base for the
            // next one. Entries stay until the next start or stop empties the table, even if their
            // participant no longer appears in the samples.
            s_receive.entries[sample.uri] = {sample.videoBytes, sample.audioBytes, 0, 0};
            continue;
        }
        // Bytes times 8 over 1000 is kbit per update, which reads as kbit/s because updates come
        // about a second apart; elapsed time is not measured. Going from 1,000,000 to 1,250,000
        // bytes gives 2000. The subtraction stays in 32 bits, and only its result is widened so
        // that the multiplication cannot overflow.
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
    // The outputs are left untouched whenever the answer is false.
    if (!s_receive.live || uri == nullptr) return ZEL_FALSE;
    auto found = s_receive.entries.find(uri);
    if (found == s_receive.entries.end()) return ZEL_FALSE;
    *videoKbps = found->second.videoKbps;
    *audioKbps = found->second.audioKbps;
    return ZEL_TRUE;
}

ZelBool AppLogicStatisticsRunning(AppLogic *) { return s_stats.running.load() ? ZEL_TRUE : ZEL_FALSE; }

ZelUint32 AppLogicStatisticsCycles(AppLogic *) { return s_stats.cycles.load(); }
