/*
 * Keeps a process-wide table of raised call alarms and turns reports from the capturer, the
 * renderer and the processor-load statistics into changes of it. Capturer and renderer callbacks
 * store what they carry under the table's lock, let it go, then call RaiseAlarm or ClearAlarm,
 * which take it again and send the host's events. Processor actions take a longer path: the
 * renderer's callback queues a record as an internal event, and its handler applies the action,
 * reports the figures and raises alarms from them. The load average lives outside the table in a
 * ring without a lock, but it reads the high-processor alarm to choose its window.
 * AppLogicAlarmsRegister sets the starting state and connects the requests and internal events;
 * AppLogicAlarmsAttachRenderer connects a renderer.
 */
#include "AppLogicAlarms.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppConfiguration.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "AppLogicShare.h"
#include "AppLogicWatch.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"

#define ALARM_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// The texts as the log prints them ("insuffient" is the engine's spelling).
const char kAlarmTexts[APP_LOGIC_ALARM_COUNT][101] = {
    "High CPU usage",
    "Encode resolution downsampling due to insuffient TX bandwidth",
    "Encode FPS reduced due to insuffient TX bandwidth",
    "Encode resolution downsampling due to high CPU usage",
    "Encode FPS reduced due to high CPU usage",
    "Decode sources reduced due to insuffient RX bandwidth",
    "Decode sources reduced due to insuffient CPU capability",
    "Decode FPS reduced due to high CPU usage",
    "Decode resolution reduced due to high CPU usage",
    "Decode sources reduced due to high CPU usage",
    "GUI safe mode",
    "DC Powered",
    "Power saver plan",
    "Using proxy",
};

// The table, written from four threads: one lock, and the OUT events after
// it is let go (the host's callback may ask for the table).
struct AlarmTable
{
    // Not recursive: code that holds it must not call RaiseAlarm, ClearAlarm or
    // AppLogicAlarmIsRaised, which lock it themselves and would deadlock.
    std::mutex lock;
    // This flag alone tells whether an alarm is up. A cleared alarm has value 0, but a raised one
    // may have it too, when the severity worked out as 0.
    ZelUint8 raised[APP_LOGIC_ALARM_COUNT] = {};
    ZelUint32 values[APP_LOGIC_ALARM_COUNT] = {};
    // Merged from two event types: the capture size, format and target rate come from type 0, all
    // other fields from type 1.
    ZelAppCapturerEvent capturerInfo = {};
    ZelUint32 bandwidthLimit = 0;
    ZelUint32 cpuLimit = 0;
    // AppLogicAlarmsReset leaves these alone, so the host's last choice can still be handed to a
    // renderer attached later.
    ZelUint8 monitoring[2] = {};  // processor, receive bandwidth
};
AlarmTable s_alarms;

// The processor-load ring: process-wide, the statistics thread's alone.
constexpr ZelUint32 kRingSize = 30, kShortWindow = 5;
// index is the next slot to write and so also holds the oldest sample. sum is the total of all 30
// slots and shortSum that of the five written last. All zeros is a consistent empty ring, which is
// why a plain memset can reset it.
struct CpuRing
{
    ZelUint32 samples[kRingSize];
    ZelUint32 index;
    ZelUint64 sum;
    ZelUint64 shortSum;
};
CpuRing s_ring;
// Atomic because the configuration code stores it and the load average reads it, neither under the
// table's lock.
std::atomic<ZelUint32> s_highThreshold{90};

ZelUint32 AnswerGetAlarms(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    AppLogicFillAlarms(logic, block);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerControlResourceMonitoring(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // A missing or short block is still answered with OK and changes nothing; past this test both
    // switch bytes can be read.
    if (block == nullptr || size < 2) return SARVO_CLIENT_REQUEST_OK;
    return OnGuiControlResourceMonitoring(logic, static_cast<const ZelUint8 *>(block));
}

void OnVideoEncoderCreated(AppLogic *logic, const void *, ZelUint32) { LogicUpdateCpuPixelRatePerStream(logic); }

void OnCpuUsageImpactEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    // The size is checked before the copy, and the copy gives a properly aligned record wherever
    // the event's bytes lie.
    if (data == nullptr || !AppLogicEventSizeIsValid(size, APP_CPU_USAGE_IMPACT_SIZE)) return;
    AppCpuUsageImpact record;
    memcpy(&record, data, sizeof(record));
    LogicProcessCpuUsageImpact(&record, logic);
}

// The capturer's downscale state: flag 0x2 for bandwidth, 0x1 for the
// processor, and the two fractions.
struct Downscale
{
    ZelUint32 flags;
    ZelAppCapturerRatio bandwidth;
    ZelAppCapturerRatio cpu;
};

// A zero in either half counts as no ratio set, and equal halves as full size: 3/4 is downscaled,
// 1/1 and 0/0 are not.
bool Downscaled(const ZelAppCapturerRatio &ratio)
{
    return ratio.numerator != 0 && ratio.denominator != 0 && ratio.numerator != ratio.denominator;
}

// Takes both ratios and the pace flag in one hold of the capturer's lock, so they belong to the
// same moment, and lets go before any alarm is touched. The two bits have different sources:
// bandwidth comes from the pace flag, processor from the ratio itself.
Downscale ReadDownscale(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    Downscale d = {0, capturer->bandwidth, capturer->cpu};
    if (capturer->paceFlags & ZEL_APP_CAPTURER_PACE_UPLINK_BW) d.flags |= 0x2u;
    ZelMutexUnlock(&capturer->stateLock);
    if (Downscaled(d.cpu)) d.flags |= 0x1u;
    return d;
}

}  // namespace

const char *AppLogicAlarmText(ZelUint32 index) { return index < APP_LOGIC_ALARM_COUNT ? kAlarmTexts[index] : ""; }

// The test and the set share one hold of the lock, so two threads raising the same alarm send one
// pair of events between them. A new severity for a raised alarm is dropped; it has to be cleared
// first. The events carry no data, so a receiver finds out which alarm it was by asking for the
// table.
void RaiseAlarm(AppLogic *logic, ZelUint32 index, ZelUint32 value)
{
    if (index >= APP_LOGIC_ALARM_COUNT) return;
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        if (s_alarms.raised[index]) return;
        s_alarms.raised[index] = 1;
        s_alarms.values[index] = value;
    }
    ALARM_LOG(ZEL_LOG_LEVEL_WARNING, "%s alarm raised", kAlarmTexts[index]);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ALARM_RAISED, nullptr, 0);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, nullptr, 0);
}

// With alarms 1 and 3 raised, clearing 1 is only logged; clearing 3 then sends the pair, since
// nothing is left.
void ClearAlarm(AppLogic *logic, ZelUint32 index)
{
    if (index >= APP_LOGIC_ALARM_COUNT) return;
    bool none = true;
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        if (!s_alarms.raised[index]) return;
        s_alarms.raised[index] = 0;
        s_alarms.values[index] = 0;
        // Runs after this alarm's own flag has dropped and in the same hold, so only one of
        // several threads clearing alarms at once can find the table newly empty.
        for (ZelUint32 i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
            if (s_alarms.raised[i]) none = false;
    }
    ALARM_LOG(ZEL_LOG_LEVEL_WARNING, "%s alarm cleared", kAlarmTexts[index]);
    if (!none) return;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
}

// Only flags and values go; the limits, the capturer information and the monitoring switches
// outlast the call.
void AppLogicClearCallAlarms(AppLogic *logic)
{
    bool any = false;
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        for (ZelUint32 i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
            if (s_alarms.raised[i]) any = true;
        memset(s_alarms.raised, 0, sizeof(s_alarms.raised));
        memset(s_alarms.values, 0, sizeof(s_alarms.values));
    }
    if (!any) return;
    ALARM_LOG(ZEL_LOG_LEVEL_INFO, "Call ended: every alarm cleared");
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
}

// The answer may be out of date once the lock is released. Callers may use it to decide about
// logging, as RaiseAlarm and ClearAlarm test the flag again themselves.
ZelBool AppLogicAlarmIsRaised(AppLogic *, ZelUint32 index)
{
    if (index >= APP_LOGIC_ALARM_COUNT) return ZEL_FALSE;
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    return s_alarms.raised[index] ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 AppLogicAlarmValue(AppLogic *, ZelUint32 index)
{
    if (index >= APP_LOGIC_ALARM_COUNT) return 0;
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    return s_alarms.values[index];
}

// The logic pointer is not used, so AppLogicAlarmsRegister can pass null. Both limits start at the
// configured number of tiles until the renderer reports its own.
void AppLogicAlarmsReset(AppLogic *)
{
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    memset(s_alarms.raised, 0, sizeof(s_alarms.raised));
    memset(s_alarms.values, 0, sizeof(s_alarms.values));
    memset(&s_alarms.capturerInfo, 0, sizeof(s_alarms.capturerInfo));
    s_alarms.bandwidthLimit = s_alarms.cpuLimit = AppConfigurationGetNumberOfTiles(&appConfig);
}

void AppLogicFillAlarms(AppLogic *, void *record)
{
    auto *out = static_cast<unsigned char *>(record);
    // One hold covers both copies, so each flag matches its value in the host's record.
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    static_assert(sizeof(s_alarms.values) == sizeof(SarvoClientRequestAlarms::values), "one value per alarm");
    memcpy(out + offsetof(SarvoClientRequestAlarms, raised), s_alarms.raised, APP_LOGIC_ALARM_COUNT);
    memcpy(out + offsetof(SarvoClientRequestAlarms, values), s_alarms.values, sizeof(s_alarms.values));
}

// r is the denominator as a percentage of the numerator, rounded down: 3/4 gives 133 and severity
// 1, 1/2 gives 200 and severity 2, 200/201 gives 100 and so 0. A zero numerator is answered first
// because it would divide by zero, and the 64-bit product cannot overflow.
ZelUint32 AppLogicAlarmSeverity(ZelUint32 numerator, ZelUint32 denominator)
{
    if (numerator == 0) return 0;
    const ZelUint64 r = static_cast<ZelUint64>(denominator) * 100 / numerator;
    if (r <= 100) return 0;
    return r < 200 ? 1 : 2;
}

void AppLogicGetCapturerInfo(AppLogic *, ZelAppCapturerEvent *out)
{
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    *out = s_alarms.capturerInfo;
}

void AppLogicOnCapturerEvent(ZelAppCapturer *capturer, ZelUint32 type, const void *data, void *userData)
{
    auto *logic = static_cast<AppLogic *>(userData);
    if (logic == nullptr) return;
    const auto *event = static_cast<const ZelAppCapturerEvent *>(data);
    switch (type) {
    case 0:
        if (event == nullptr) return;
        {
            // Copies four fields rather than the whole event, so the encode figures from the last
            // type 1 event stay.
            std::lock_guard<std::mutex> hold(s_alarms.lock);
            s_alarms.capturerInfo.captureWidth = event->captureWidth;
            s_alarms.capturerInfo.captureHeight = event->captureHeight;
            s_alarms.capturerInfo.format = event->format;
            s_alarms.capturerInfo.targetFps = event->targetFps;
        }
        return;
    case 2:
        // Needs no event data, so this case comes without the null test; the host is told before
        // the logic ends its share.
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SHARE_ENDED, nullptr, 0);
        AppLogicLocalShareEnded(logic);
        return;
    case 1:
        break;
    default:
        return;
    }
    if (event == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        // The whole event is taken over, then the four capture fields are put back, because those
        // belong to type 0 events.
        const ZelAppCapturerEvent kept = s_alarms.capturerInfo;
        s_alarms.capturerInfo = *event;
        s_alarms.capturerInfo.captureWidth = kept.captureWidth;
        s_alarms.capturerInfo.captureHeight = kept.captureHeight;
        s_alarms.capturerInfo.format = kept.format;
        s_alarms.capturerInfo.targetFps = kept.targetFps;
    }
    // Equal squares mean the picture is not scaled, so only a halved frame rate is left to report.
    // Bandwidth wins when both causes are flagged. With neither, all four encoder alarms are
    // cleared.
    if (event->numeratorSquared == event->denominatorSquared) {
        if (event->halfRateBandwidth) {
            RaiseAlarm(logic, APP_ALARM_TX_FPS_BANDWIDTH, 1);
        } else if (event->halfRateCpu) {
            RaiseAlarm(logic, APP_ALARM_TX_FPS_CPU, 2);
        } else {
            ClearAlarm(logic, APP_ALARM_TX_FPS_BANDWIDTH);
            ClearAlarm(logic, APP_ALARM_TX_FPS_CPU);
            ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
            ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_CPU);
        }
        return;
    }
    // Only the scaled case needs the capturer itself: the cause and the ratios are read from its
    // state, not from the event.
    if (capturer == nullptr) return;
    const Downscale d = ReadDownscale(capturer);
    // The resolution alarm takes the place of the frame-rate one. Raising before clearing matters:
    // the other way round, clearing the only raised alarm would empty the table and send the host
    // a cleared event just before the raised one.
    if (d.flags & 0x2u) {
        RaiseAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH,
                   AppLogicAlarmSeverity(d.bandwidth.numerator, d.bandwidth.denominator));
        ClearAlarm(logic, APP_ALARM_TX_FPS_BANDWIDTH);
    } else {
        ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_BANDWIDTH);
    }
    // Same exchange for the processor: once the encoder has scaled down, the general high-load
    // alarm gives way to the more exact one.
    if (d.flags & 0x1u) {
        RaiseAlarm(logic, APP_ALARM_TX_RESOLUTION_CPU, AppLogicAlarmSeverity(d.cpu.numerator, d.cpu.denominator));
        ClearAlarm(logic, APP_ALARM_HIGH_CPU);
    } else {
        ClearAlarm(logic, APP_ALARM_TX_RESOLUTION_CPU);
    }
}

void AppLogicOnRendererLimitEvent(ZelAppRenderer *renderer, ZelInt32 kind, const ZelUint32 *pair, void *userData)
{
    auto *logic = static_cast<AppLogic *>(userData);
    if (logic == nullptr || kind != 1 || pair == nullptr) return;
    const ZelUint32 value = pair[0], reason = pair[1];
    // A reason other than 0, 1 or 2 gets past this line; it changes no stored limit and no alarm,
    // but both limit events are still sent.
    if (reason == 0) return;
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        if (reason == 2) s_alarms.bandwidthLimit = value;
        if (reason == 1) s_alarms.cpuLimit = value;
    }
    const ZelUint32 participantsLimit = std::min<ZelUint32>(LogicGetMaxParticipants(), 16);
    if (reason == 1 || reason == 2) {
        // This runs inside the renderer's limit update, under its resource
        // lock, which the query takes again on the same thread.
        ZelUint32 count = 0;
        ZelRemoteParticipantList participants;
        if (renderer != nullptr && ZelRemoteParticipantListConstruct(&participants, logic->allocator) != nullptr) {
            if (ZelAppRendererGetRemoteParticipants(renderer, &participants))
                count = ZelRemoteParticipantListGetSize(&participants);
            ZelRemoteParticipantListDestruct(&participants);
        }
        // One entry of the list is not counted against the limit. The test for zero keeps the
        // unsigned count from wrapping when the list is empty or could not be read; a count of 0
        // then clears the alarm.
        if (count != 0) --count;
        const ZelUint32 index = reason == 2 ? APP_ALARM_RX_SOURCES_BANDWIDTH : APP_ALARM_RX_SOURCES_CPU;
        // The limit must be below the call's own maximum and really cut someone off. With a
        // maximum of 9 and a limit of 4, a list of 6 counts as 5 and raises the alarm; a list of 5
        // counts as 4 and clears it.
        if (participantsLimit > value && count > value)
            RaiseAlarm(logic, index, 1);
        else
            ClearAlarm(logic, index);
    }
    // The private event gets the new limit capped at the maximum, the public one both stored
    // limits uncapped with the maximum beside them. For a maximum of 16 and a new limit of 20, the
    // first says 16 and the second 20 and 16.
    ZelUint32 reported = value > participantsLimit ? participantsLimit : value;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT, &reported, sizeof(reported));
    ZelUint32 limits[3] = {0, 0, participantsLimit};
    AppLogicGetParticipantLimits(logic, &limits[0], &limits[1]);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, limits, sizeof(limits));
}

void AppLogicGetParticipantLimits(AppLogic *, ZelUint32 *bandwidth, ZelUint32 *cpu)
{
    std::lock_guard<std::mutex> hold(s_alarms.lock);
    *bandwidth = s_alarms.bandwidthLimit;
    *cpu = s_alarms.cpuLimit;
}

// Expects two readable bytes in switches; the request handler checks the size first. The raw bytes
// are compared, so going from 1 to 2 counts as a change although the renderer is told true both
// times.
ZelUint32 OnGuiControlResourceMonitoring(AppLogic *logic, const ZelUint8 *switches)
{
    bool changed = false;
    ZelUint8 now[2];
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        for (int i = 0; i < 2; ++i) {
            if (s_alarms.monitoring[i] != switches[i]) {
                s_alarms.monitoring[i] = switches[i];
                changed = true;
                ALARM_LOG(ZEL_LOG_LEVEL_DEBUG,
                          i == 0 ? "Resource monitoring for CPU is modified to %d"
                                 : "Resource monitoring for RX BW is modified to %d",
                          (int)switches[i]);
            }
            now[i] = s_alarms.monitoring[i];
        }
    }
    // The renderer is called with the lock released, using the copies in now. Without an
    // application object the switches just stay in the table, and AppLogicAlarmsAttachRenderer
    // passes them on later.
    ZelApp *app = AppLogicGetApp(logic);
    if (changed && app != nullptr)
        ZelAppRendererControlResourceMonitoring(&app->renderer, now[0] ? ZEL_TRUE : ZEL_FALSE,
                                                now[1] ? ZEL_TRUE : ZEL_FALSE);
    return SARVO_CLIENT_REQUEST_OK;
}

// Actions 1 to 6 are advice for the encoder, 7 adjusts the renderer's participant list and 9 ends
// the reductions. Any other number applies nothing, but its figures still reach the host and the
// alarms.
void LogicProcessCpuUsageImpact(const AppCpuUsageImpact *record, AppLogic *logic)
{
    if (record == nullptr) return;
    const ZelUint32 action = record->action;
    ZelApp *app = AppLogicGetApp(logic);
    if (action >= 1 && action <= 6) {
        // A refused action is only logged; the figures below are reported all the same.
        if (app == nullptr || !ZelAppCapturerSetCpuChangeEncodeRecommendation(&app->capturer, (ZelInt32)action))
            ALARM_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to apply CPU usage action %d", (int)action);
    } else if (action == 7) {
        if (app != nullptr) ZelAppRendererSetSelectedParticipantListSize(&app->renderer);
    } else if (action == 9) {
        // The resource manager's all-clear: the receive-side alarms fall and
        // the host hears of it through the alarm events alone.
        LogicClearAllCpuUsageActionAlarm(logic);
        return;
    }
    const ZelUint32 *f = record->figures;
    // The sixth and eighth record figures, both counts of cut streams, are added together, so the
    // later ones move up a place: 2 and 1 become a 3 at index 5, and record figures 8 and 9 land
    // at 7 and 8.
    SarvoClientOutEventCpuUsageImpact out = {record->kind == 2 ? 2u : 1u,
                                             {f[0], f[1], f[2], f[3], f[4], f[5] + f[7], f[6], f[8], f[9]}};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, &out, sizeof(out));
    LogicRaiseCpuUsageActionAlarm(logic, out.figures);
}

// Takes the nine merged figures, not the record's ten, so index 5 is already the sum of the stream
// cuts. The tests for a raised alarm only keep the log lines from repeating, since RaiseAlarm
// ignores a second raise.
void LogicRaiseCpuUsageActionAlarm(AppLogic *logic, const ZelUint32 *f)
{
    if (f[0] != 0 || f[1] != 0 || f[2] != 0) {
        if (!AppLogicAlarmIsRaised(logic, APP_ALARM_RX_FPS_CPU)) {
            ALARM_LOG(ZEL_LOG_LEVEL_INFO, "Raising RX FPS reduction due to CPU usage alarm");
            // Value 2 marks the deepest cut, here the one to 7 frames a second; the resolution
            // alarm below does the same with the cut to a half.
            RaiseAlarm(logic, APP_ALARM_RX_FPS_CPU, f[2] != 0 ? 2 : 1);
        }
    }
    if (f[4] != 0 || f[3] != 0) {
        if (!AppLogicAlarmIsRaised(logic, APP_ALARM_RX_RESOLUTION_CPU)) {
            ALARM_LOG(ZEL_LOG_LEVEL_INFO, "Raising RX resolution reduction due to CPU usage alarm");
            RaiseAlarm(logic, APP_ALARM_RX_RESOLUTION_CPU, f[4] != 0 ? 2 : 1);
        }
    }
    if (f[5] != 0) {
        ZelUint32 limit = 0;
        if (ZelApp *app = AppLogicGetApp(logic)) limit = ZelAppRendererGetUserMaxParticipants(&app->renderer);
        // Rates the cut streams against the renderer's participant maximum: with 8 allowed, 4 cut
        // is 50 percent and gives 1, 5 cut is 62 and gives 2. An unknown maximum of 0 gives 1 and
        // avoids the division.
        const ZelUint32 value = limit == 0 || static_cast<ZelUint64>(f[5]) * 100 / limit <= 50 ? 1 : 2;
        RaiseAlarm(logic, APP_ALARM_RX_SOURCES_HIGH_CPU, value);
    }
    // AppLogicOnCapturerEvent raises this alarm too, with value 2; whichever comes first sets the
    // value.
    if (f[6] != 0) RaiseAlarm(logic, APP_ALARM_TX_FPS_CPU, 1);
}

void LogicClearAllCpuUsageActionAlarm(AppLogic *logic)
{
    static const struct
    {
        ZelUint32 index;
        const char *line;
    } kSteps[] = {
        {APP_ALARM_RX_FPS_CPU, "Clearing RX FPS reduction due to CPU usage alarm"},
        {APP_ALARM_RX_RESOLUTION_CPU, "Clearing RX resolution reduction due to CPU usage alarm"},
        {APP_ALARM_RX_SOURCES_HIGH_CPU, "Clearing RX sources reduction due to CPU usage alarm"},
        {APP_ALARM_TX_FPS_CPU, "Clearing TX FPS reduction due to CPU usage alarm"},
    };
    // Goes through ClearAlarm one by one, so the host gets a cleared event only if the last of
    // these was also the last alarm in the table.
    for (const auto &step : kSteps) {
        if (!AppLogicAlarmIsRaised(logic, step.index)) continue;
        ALARM_LOG(ZEL_LOG_LEVEL_INFO, "%s", step.line);
        ClearAlarm(logic, step.index);
    }
}

ZelBool AppLogicSendEventCpuUsageImpact(AppLogic *logic, const AppCpuUsageImpact *record)
{
    if (record == nullptr) return ZEL_FALSE;
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_CPU_USAGE_IMPACT, record, sizeof(*record), logic);
}

ZelUint32 LogicGetCpuUsageAverage(AppLogic *logic, ZelUint32 usage)
{
    // The slot is worked out with kRingSize added first, so the unsigned subtraction cannot go
    // below zero: at index 2 it is (2 + 30 - 5) % 30 = 27, the oldest of slots 27, 28, 29, 0 and
    // 1.
    CpuRing &r = s_ring;
    // The sample five places back leaves the short sum as this one enters.
    const ZelUint32 leaving = r.samples[(r.index + kRingSize - kShortWindow) % kRingSize];
    // The slot at index still holds the sample from 30 calls ago, so it must leave the sum before
    // it is overwritten below.
    r.sum -= r.samples[r.index];
    r.sum += usage;
    r.shortSum -= leaving;
    r.shortSum += usage;
    r.samples[r.index] = usage;
    r.index = (r.index + 1) % kRingSize;
    // Dividing by 30 even while the ring is filling makes the average climb slowly: a first sample
    // of 90 gives 3, and it takes 30 of them to reach 90. One short spike therefore moves it
    // little.
    if (!AppLogicAlarmIsRaised(logic, APP_ALARM_HIGH_CPU)) return static_cast<ZelUint32>(r.sum / kRingSize);
    const ZelUint32 average = static_cast<ZelUint32>(r.shortSum / kShortWindow);
    // Once the load has fallen to the threshold, the old high samples are dropped, so the long
    // average starts again from zero when the alarm is down. The alarm itself is not cleared here;
    // the returned average was taken before the reset.
    if (average <= s_highThreshold.load()) AppLogicResetCpuUsageRing();
    return average;
}

ZelUint32 AppLogicGetHighCpuThreshold(void) { return s_highThreshold.load(); }
void AppLogicSetHighCpuThreshold(ZelUint32 percent) { s_highThreshold.store(percent); }
void AppLogicResetCpuUsageRing(void) { memset(&s_ring, 0, sizeof(s_ring)); }

void AppLogicAlarmsRegister(void)
{
    // Reads the tile count from the configuration as it stands at this moment, so later changes to
    // that setting do not reach the two limits by themselves.
    AppLogicAlarmsReset(nullptr);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_ALARMS, AnswerGetAlarms);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING,
                                AnswerControlResourceMonitoring);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_CPU_USAGE_IMPACT, OnCpuUsageImpactEvent);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, OnVideoEncoderCreated);
}

AppCpuUsageImpact AppLogicCpuUsageImpactOf(const ZelAppRendererCpuActionRecord *action)
{
    AppCpuUsageImpact record;
    // Also zeroes the two reserved words that are not set below, so the queued record has no
    // undefined content.
    memset(&record, 0, sizeof(record));
    record.kind = action->cpuState;
    record.reserved[0] = action->step;
    // The order is a contract with LogicProcessCpuUsageImpact, which picks figures by position and
    // adds the entries at 5 and 7, the two stream cuts. Moving an entry would raise the wrong
    // alarm.
    const ZelUint32 ladder[10] = {action->fps30Cut,        action->fps15Cut,    action->fps7Cut,
                                  action->res34Cut,        action->res12Cut,    action->streams4Cut,
                                  action->encodeFpsHalved, action->streams1Cut, action->encodeRes34,
                                  action->encodeRes12};
    memcpy(record.figures, ladder, sizeof(ladder));
    record.action = action->action;
    return record;
}

ZelUint32 AppLogicOnCpuUsageImpact(ZelAppRenderer *, const ZelAppRendererCpuActionRecord *action, void *logic)
{
    if (action == nullptr || logic == nullptr) return 0;
    const AppCpuUsageImpact record = AppLogicCpuUsageImpactOf(action);
    // Queued for the event thread, which applies it: the renderer takes the
    // action as done once it is on its way.
    return AppLogicSendEventCpuUsageImpact(static_cast<AppLogic *>(logic), &record) ? action->action : 0u;
}

void LogicSetTemporalSpatialPreference(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    bool temporal;
    // A room system goes by its receive frame-rate setting alone; the video preference is not
    // consulted there.
    if (!logic->roomSystem) {
        const ZelUint32 preference = AppConfigurationGetVideoPreferences(&appConfig);
        temporal = preference == 1 || preference == 10 || preference == 12 || preference == 20;
    } else {
        temporal = AppConfigurationGetHighReceiveFrameRate(&appConfig) != 0;
    }
    ZelAppRendererSetTemporalSpatialPreference(&app->renderer, temporal ? 1 : 0);
}

void LogicConfigureCpuResourceManager(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    // The renderer picks the threshold from these settings and returns it. It is stored because
    // LogicGetCpuUsageAverage compares the short average with it; without an application object
    // the previous threshold stays.
    const ZelUint32 high = ZelAppRendererSetCpuResourceManagerConfiguration(
        &app->renderer, AppConfigurationGetDualCoreHighCpuThreshold(&appConfig),
        AppConfigurationGetQuadCoreHighCpuThreshold(&appConfig), AppConfigurationGetMinQuadCoreCpuScore(&appConfig),
        AppConfigurationGetResourceMonWindowSize(&appConfig),
        AppConfigurationGetResourceMonProvingWindowSize(&appConfig));
    AppLogicSetHighCpuThreshold(high);
}

void AppLogicAlarmsAttachRenderer(AppLogic *, ZelApp *app)
{
    if (app == nullptr) return;
    ZelAppRendererSetCpuActionCallback(&app->renderer, AppLogicOnCpuUsageImpact);
    // Copied under the lock and passed on after it. Unlike a host request, this hands both
    // switches over even when nothing changed, because a new renderer has not been told of them
    // yet.
    ZelUint8 now[2];
    {
        std::lock_guard<std::mutex> hold(s_alarms.lock);
        now[0] = s_alarms.monitoring[0];
        now[1] = s_alarms.monitoring[1];
    }
    ZelAppRendererControlResourceMonitoring(&app->renderer, now[0] ? ZEL_TRUE : ZEL_FALSE,
                                            now[1] ? ZEL_TRUE : ZEL_FALSE);
}

void LogicUpdateCpuPixelRatePerStream(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppLogicAppHasParticipant(app)) return;
    ZelAppCapturerEvent encode;
    // A failed query leaves a zero record, which makes the rate 0 and ends the function below
    // before the renderer is told anything.
    if (!ZelAppCapturerGetEncodeInfo(&app->capturer, &encode)) memset(&encode, 0, sizeof(encode));
    // Widening the first factor makes the whole product 64-bit: 1920 x 1080 x 30 is 62,208,000,
    // but larger rates could pass 32 bits.
    const ZelUint64 rate = static_cast<ZelUint64>(encode.encodeWidth) * encode.encodeHeight * encode.encodeFps;
    // At most one of the two becomes true, and neither without a running local share.
    bool screenShare = false, appShare = false;
    if (AppLogicLocalShareActive(logic)) {
        if (AppLogicGetAppState(logic)->screenShare)
            screenShare = true;
        else
            appShare = true;
    }
    if (rate == 0) return;
    // Held at the 32-bit maximum, since plain truncation could turn a huge rate into a small one.
    const ZelUint32 pixels = rate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZelUint32>(rate);
    const bool limited = AppLogicGetAppState(logic)->videoPreference == APP_VIDEO_PREFERENCE_LIMITED_BANDWIDTH;
    ALARM_LOG(ZEL_LOG_LEVEL_INFO,
              "Recalculating number of decode streams based on encode pixel rate: (%d) and limited BW = %d",
              (int)pixels, limited ? 1 : 0);
    ZelAppRendererRecalculateCpuPixelRatePerStream(&app->renderer, pixels, limited ? ZEL_TRUE : ZEL_FALSE,
                                                   screenShare ? ZEL_TRUE : ZEL_FALSE, appShare ? ZEL_TRUE : ZEL_FALSE);
}
