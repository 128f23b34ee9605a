// The engine's resource alarms: fourteen conditions that degrade a call
// (processor load, uplink bandwidth, decode load, power), each raised and
// cleared with an OUT event to the host, and the processor-load average that
// the statistics thread feeds.
//
// Threads: the capturer's and the renderer's threads, the logic event thread
// and the statistics thread all raise and clear alarms; one lock guards the
// table, and the OUT events go out after it is let go. The processor-load
// ring belongs to the statistics thread.
#ifndef APP_LOGIC_ALARMS_H
#define APP_LOGIC_ALARMS_H

#include "AppLogic.h"
#include "ZelTypes.h"
#include "capturer/ZelAppCapturer.h"
#include "renderer/ZelAppRenderer.h"

#define APP_LOGIC_ALARM_COUNT 14u

#define SARVO_CLIENT_OUT_EVENT_ALARM_RAISED 2700u
#define SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED 2701u
#define SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT 2720u
#define SARVO_CLIENT_OUT_EVENT_SHARE_ENDED 2850u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED 200300u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED 200301u
#define SARVO_CLIENT_REQUEST_GET_ALARMS 102500u
#define SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT 1800u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT 200400u
#define SARVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING 302455u
#define SARVO_CLIENT_REQUEST_ALARMS_SIZE 72u
#define APP_INTERNALEVENT_CPU_USAGE_IMPACT 26u
#define APP_CPU_USAGE_IMPACT_SIZE 60u
#define SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT_SIZE 40u

// Alarm indexes (what the host sees).
typedef enum AppLogicAlarm
{
    APP_ALARM_HIGH_CPU = 0,
    APP_ALARM_TX_RESOLUTION_BANDWIDTH = 1,
    APP_ALARM_TX_FPS_BANDWIDTH = 2,
    APP_ALARM_TX_RESOLUTION_CPU = 3,
    APP_ALARM_TX_FPS_CPU = 4,
    APP_ALARM_RX_SOURCES_BANDWIDTH = 5,
    APP_ALARM_RX_SOURCES_CPU = 6,
    APP_ALARM_RX_FPS_CPU = 7,
    APP_ALARM_RX_RESOLUTION_CPU = 8,
    APP_ALARM_RX_SOURCES_HIGH_CPU = 9,
    APP_ALARM_GUI_SAFE_MODE = 10,
    APP_ALARM_DC_POWERED = 11,
    APP_ALARM_POWER_SAVER = 12,
    APP_ALARM_USING_PROXY = 13,
} AppLogicAlarm;

// The CPU-usage impact record the renderer's resource manager produces
// (queued as internal event 26): kind at 0, three words not used here, ten
// figures at 16 to 52, the action at 56.
typedef struct AppCpuUsageImpact
{
    ZelUint32 kind;
    ZelUint32 reserved[3];
    ZelUint32 figures[10];
    ZelUint32 action;
} AppCpuUsageImpact;

// The alarm's text for the log ("" past the table).
const char *AppLogicAlarmText(ZelUint32 index);

// Raises index with value; nothing when it is raised already (the first
// value stays). Sends OUT 2700 and then 200300.
void RaiseAlarm(AppLogic *logic, ZelUint32 index, ZelUint32 value);
// Clears index; nothing when it is not raised. Sends OUT 2701 and then
// 200301 only when no alarm is left raised.
void ClearAlarm(AppLogic *logic, ZelUint32 index);
// The call's end: when any alarm is raised, clears them all and sends OUT
// 2701 and then 200301 once.
void AppLogicClearCallAlarms(AppLogic *logic);
ZelBool AppLogicAlarmIsRaised(AppLogic *logic, ZelUint32 index);
ZelUint32 AppLogicAlarmValue(AppLogic *logic, ZelUint32 index);
// All clear, without OUT events (the logic's start).
void AppLogicAlarmsReset(AppLogic *logic);
// The record of request 102500: the raised flag and the value of each alarm.
typedef struct SarvoClientRequestAlarms
{
    ZelUint8 raised[APP_LOGIC_ALARM_COUNT];
    ZelUint8 padding[2];  // left as the host passed it
    ZelUint32 values[APP_LOGIC_ALARM_COUNT];
} SarvoClientRequestAlarms;
static_assert(sizeof(SarvoClientRequestAlarms) == SARVO_CLIENT_REQUEST_ALARMS_SIZE, "host record layout");
// Fills the record of request 102500 (its padding untouched). The host's
// block need not be aligned: it is written through its offsets.
void AppLogicFillAlarms(AppLogic *logic, void *record);

// Severity of a downscale fraction n/d: 0 none, 1 below half, 2 half or less.
ZelUint32 AppLogicAlarmSeverity(ZelUint32 numerator, ZelUint32 denominator);

// The capturer's event callback: 0 capture information, 1 encode
// information (the alarms of the encoder), 2 the local share ended.
void AppLogicOnCapturerEvent(ZelAppCapturer *capturer, ZelUint32 type, const void *data, void *logic);
// What the last events 0 and 1 carried (zeros before any).
void AppLogicGetCapturerInfo(AppLogic *logic, ZelAppCapturerEvent *out);

// The renderer's limit report (its decode-limit callback): kind 1 carries
// {limit, reason} with reason 1 processor and 2 bandwidth; alarms 6 and 5,
// then OUT 200400 and 1800. Other kinds and reason 0 send nothing.
void AppLogicOnRendererLimitEvent(ZelAppRenderer *renderer, ZelInt32 kind, const ZelUint32 *pair, void *logic);
// The bandwidth and processor limits OUT 1800 reports ("Number of Tiles V02"
// at the start).
void AppLogicGetParticipantLimits(AppLogic *logic, ZelUint32 *bandwidth, ZelUint32 *cpu);

// Internal event 26: the record's action, OUT 2720 and the receive-side
// alarms; an action-9 record clears those alarms instead. Null is ignored.
void LogicProcessCpuUsageImpact(const AppCpuUsageImpact *record, AppLogic *logic);
// OUT 2720's data: 2 for a kind-2 record, else 1; then nine figures of the
// impact record (the sixth the sum of two).
typedef struct SarvoClientOutEventCpuUsageImpact
{
    ZelUint32 kind;
    ZelUint32 figures[9];
} SarvoClientOutEventCpuUsageImpact;
static_assert(sizeof(SarvoClientOutEventCpuUsageImpact) == SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT_SIZE,
              "host record layout");
// Figures 0 to 6 of OUT 2720's data.
void LogicRaiseCpuUsageActionAlarm(AppLogic *logic, const ZelUint32 *figures);
// Clears alarms 7, 8, 9 and 4, each only when raised.
void LogicClearAllCpuUsageActionAlarm(AppLogic *logic);
// Queues a record as internal event 26; false when the queue refused it.
ZelBool AppLogicSendEventCpuUsageImpact(AppLogic *logic, const AppCpuUsageImpact *record);

// The processor-load average over the 30-sample ring (missing samples count
// as 0); while alarm 0 is raised the mean of the last five, and a mean at or
// below the high threshold empties the ring. Statistics thread only.
ZelUint32 LogicGetCpuUsageAverage(AppLogic *logic, ZelUint32 usage);
// The high threshold in percent (90 until the renderer's configuration).
ZelUint32 AppLogicGetHighCpuThreshold(void);
void AppLogicSetHighCpuThreshold(ZelUint32 percent);
// Empties the ring (the engine's load and the tests).
void AppLogicResetCpuUsageRing(void);

// The renderer's processor ladder reports each action as an impact record:
// the state as the kind, the step in the first unused word, the ten ladder
// figures and the action. The callback queues it as internal event 26 and
// answers the action (0 when the queue refused it).
AppCpuUsageImpact AppLogicCpuUsageImpactOf(const ZelAppRendererCpuActionRecord *action);
ZelUint32 AppLogicOnCpuUsageImpact(ZelAppRenderer *renderer, const ZelAppRendererCpuActionRecord *action,
                                   void *logic);
// A new application object's renderer: the callback above and the two
// resource-monitoring switches.
typedef struct ZelApp ZelApp;
void AppLogicAlarmsAttachRenderer(AppLogic *logic, ZelApp *app);

// The local participant's creation passes the renderer these two, in this
// order (nothing without an application object): temporal scaling (1) for
// "Video Preferences" 1, 10, 12 and 20 (in a room system: "Enable High
// Receive Frame Rate"), else spatial; and the five processor settings, whose
// answer becomes the high processor threshold.
void LogicSetTemporalSpatialPreference(AppLogic *logic);
void LogicConfigureCpuResourceManager(AppLogic *logic);
// The decode streams per encode pixel rate (width x height x frame rate of
// the encoder), with the limited-bandwidth preference and the running
// share's kind: internal event 29 (the camera encoder was created) and a
// local share's start and stop.
void LogicUpdateCpuPixelRatePerStream(AppLogic *logic);

// Private request 302455: two switches (processor, receive bandwidth);
// a change is logged and handed to the renderer.
ZelUint32 OnGuiControlResourceMonitoring(AppLogic *logic, const ZelUint8 *switches);

// Registers requests 102500 and 302455 and internal event 26; resets the
// table.
void AppLogicAlarmsRegister(void);

#endif  // APP_LOGIC_ALARMS_H
