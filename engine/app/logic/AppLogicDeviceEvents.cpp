// Device change events: the engine managers' listeners, their handlers on the
// event thread, the lost-device records and the report threads that tell the
// host of a lost device once its grace period is over, and the start-up work
// on the device lists.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicCamera.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicDevices.h"
#include "AppLogicDevicesInternal.h"
#include "AppLogicEvents.h"
#include "AppLogicScreens.h"
#include "SarvoClientInternal.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelCondition.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVideoCapturer.h"

using namespace applogicdevices;

namespace {

constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
constexpr ZelUint32 kQueueRefused = 86;
constexpr ZelTime kReplacementReportDelay = 3 * ZEL_TIME_NS_PER_SEC;

// Queue records ---------------------------------------------------------------------

struct ManagerEventRecord
{
    void *manager;
    ZelUint32 type;  // 0 added, 1 removed
    void *device;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    ZelUint8 usedForCall;
};

struct CameraStateRecord
{
    ZelUint32 state;  // 0 suspended, 1 usable again
    void *camera;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    ZelUint8 usedForCall;
};

struct DefaultDeviceRecord
{
    ZelUint32 type;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
};

#pragma pack(push, 1)
struct DevicesChangedRecord
{
    ZelUint32 type;
    ZelUint32 newDeviceValid;
    char lostName[128];
    char newName[128];
};
struct KioskDeviceStateRecord
{
    ZelUint32 type;
    ZelUint32 change;
    char name[128];
};
#pragma pack(pop)
static_assert(sizeof(DevicesChangedRecord) == 264, "OUT 602 record");
static_assert(sizeof(KioskDeviceStateRecord) == 136, "OUT 202100 record");

// Lost-device records -------------------------------------------------------------------

struct DeviceRemovedData
{
    ZelUint8 inUse;
    ZelUint32 type;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    ZelUint8 addedBack;
    ZelUint64 order;  // when it was taken, to find the oldest
};

std::mutex s_lostLock;
DeviceRemovedData s_lost[APP_LOGIC_LOST_DEVICE_SLOTS];
ZelUint64 s_lostOrder = 0;

// Report threads --------------------------------------------------------------------------

struct ReportThread
{
    AppLogic *logic;
    ZelThread thread;
    ZelUint32 id;  // what the end event carries
    ZelUint32 type;
    ZelUint8 usedForCall;
    char lostName[APP_LOGIC_DEVICE_TEXT_SIZE];
    ZelTime removedAt;
};

// The threads not yet joined, under s_reportLock; the stop flag and the
// condition the threads wait on share the condition's lock.
std::mutex s_reportLock;
std::list<ReportThread *> s_reports;
ZelUint32 s_nextReportId = 1;
ZelConditionLock s_waitLock;
ZelCondition s_wait;
bool s_waitBuilt = false;
bool s_stopping = false;  // under s_waitLock
// Raised after each thread started, process-wide.
std::atomic<ZelInt32> s_threadCounter{0};

const char *TypeName(ZelUint32 type) { return DeviceSelectionDeviceTypeName(type); }

bool ApiStarted() { return SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED; }

bool KioskMethod() { return AppConfigurationGetDeviceSelectionMethod(&appConfig) == 1; }

bool IsKioskDevice(ZelUint32 type, const char *name)
{
    DeviceDetail kiosk;
    return DeviceSelectionManagerGetKioskDeviceDetail(type, &kiosk) &&
           DeviceSelectionManagerIsSameDeviceName(type, kiosk.name.c_str(), name);
}

void SendSelectionChanged(AppLogic *logic, ZelUint32 type)
{
    ZelUint32 value = type;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &value, sizeof(value));
}

// Posting ------------------------------------------------------------------------------

// How a listener's record that could not be queued is reported.
enum class Refusal
{
    kError,         // the host's error 86
    kSilent,        // logged only
    kDefaultChange  // logged with the system default's own line
};

void ReportRefused(AppLogic *logic, Refusal refusal)
{
    if (!ApiStarted()) return;
    if (refusal == Refusal::kDefaultChange) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR,
                    "OnEvent() returned error for APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED!");
        return;
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
    if (refusal == Refusal::kError) SarvoClientSendError(logic->eventCallback, logic->eventCallbackData, kQueueRefused, 0);
}

// The listeners run under their manager's lock and never wait for room in
// the event queue: a record the nearly full queue cannot take goes to the
// poster, whose thread queues it (waiting for room) without any manager's
// lock. Device records leave the queue's last places to the other
// producers (a storm of device changes must not crowd out the call's
// events, whose producers give up after a few tries). Records keep their
// order: while the poster holds or queues any, later ones go to it too.
struct PendingRecord
{
    AppLogic *logic;
    ZelUint32 source;
    ZelUint32 id;
    std::vector<unsigned char> record;
    Refusal refusal;
};

struct Poster
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PendingRecord> records;  // under lock
    bool posting = false;               // the thread queues one; under lock
    bool running = false;               // under lock
    bool stopping = false;              // under lock
    ZelThread thread;
    bool threadBuilt = false;
};
// Never destroyed: a program that ends with the engine still started exits
// while the thread waits on it (destroying a condition with a waiter blocks).
Poster &s_poster = *new Poster;
constexpr auto kPosterRetry = std::chrono::milliseconds(10);
constexpr ZelUint32 kLeftToOthers = 4;

// Whether the event queue has room for a device record.
bool Room(AppLogic *logic)
{
    return ZelQueueGetSize(&logic->eventQueue) + kLeftToOthers < ZelQueueGetCapacity(&logic->eventQueue);
}

ZelInt32 PosterEntry(ZelThread *, void *)
{
    std::unique_lock<std::mutex> hold(s_poster.lock);
    for (;;) {
        s_poster.wake.wait(hold, [] { return s_poster.stopping || !s_poster.records.empty(); });
        if (s_poster.stopping) return 0;
        PendingRecord next = std::move(s_poster.records.front());
        s_poster.records.pop_front();
        s_poster.posting = true;
        for (;;) {
            hold.unlock();
            ZelBool full = ZEL_TRUE;
            const bool queued = Room(next.logic) &&
                                AppLogicTryOnEvent(next.source, next.id, next.record.data(),
                                                   static_cast<ZelUint32>(next.record.size()), next.logic, &full) != 0;
            if (!queued && !full) ReportRefused(next.logic, next.refusal);
            hold.lock();
            if (queued || !full || s_poster.stopping) break;
            // Room is made by the event thread; the stop does not wait.
            s_poster.wake.wait_for(hold, kPosterRetry, [] { return s_poster.stopping; });
        }
        s_poster.posting = false;
    }
}

void PosterStart()
{
    std::lock_guard<std::mutex> hold(s_poster.lock);
    if (s_poster.running) return;
    s_poster.stopping = false;
    s_poster.records.clear();
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_poster.thread, "AppLogicDeviceEventPoster", priority, 0, PosterEntry, nullptr) ==
        nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    if (!ZelThreadStart(&s_poster.thread)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        ZelThreadDestruct(&s_poster.thread);
        return;
    }
    s_poster.threadBuilt = true;
    s_poster.running = true;
}

void PosterStop()
{
    {
        std::lock_guard<std::mutex> hold(s_poster.lock);
        if (!s_poster.running) return;
        s_poster.stopping = true;
        s_poster.running = false;
        s_poster.wake.notify_all();
    }
    ZelThreadJoin(&s_poster.thread);
    ZelThreadDestruct(&s_poster.thread);
    std::lock_guard<std::mutex> hold(s_poster.lock);
    s_poster.threadBuilt = false;
    s_poster.records.clear();
    s_poster.posting = false;
}

// The manager listeners queue their records without waiting; a refusal
// while the engine runs is reported as refusal says.
bool ToPoster(AppLogic *logic, ZelUint32 source, ZelUint32 id, const void *record, ZelUint32 size, Refusal refusal,
              bool full)
{
    std::lock_guard<std::mutex> hold(s_poster.lock);
    const bool backlog = s_poster.posting || !s_poster.records.empty();
    if (!s_poster.running || !(backlog || full || !Room(logic))) return false;
    if (!backlog)
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Event queue is nearly full: %s is queued by the poster",
                    AppCallbackEventName(id));
    const auto *bytes = static_cast<const unsigned char *>(record);
    s_poster.records.push_back({logic, source, id, std::vector<unsigned char>(bytes, bytes + size), refusal});
    s_poster.wake.notify_all();
    return true;
}

void QueueFrom(AppLogic *logic, ZelUint32 source, ZelUint32 id, const void *record, ZelUint32 size, Refusal refusal)
{
    if (ToPoster(logic, source, id, record, size, refusal, false)) return;
    ZelBool full = ZEL_FALSE;
    if (AppLogicTryOnEvent(source, id, record, size, logic, &full)) return;
    if (full && ToPoster(logic, source, id, record, size, refusal, true)) return;
    ReportRefused(logic, refusal);
}

void Queue(AppLogic *logic, ZelUint32 id, const void *record, ZelUint32 size, Refusal refusal)
{
    QueueFrom(logic, EVENT_SOURCE_CALLBACK, id, record, size, refusal);
}

// Waits on the runtime's clock until deadline; false when the engine stops
// first.
bool WaitUntil(ZelTime deadline)
{
    ZelConditionLockLock(&s_waitLock);
    while (!s_stopping && ZelTimeGetCurrentMonotonicTime() < deadline) ZelConditionWaitUntil(&s_wait, deadline);
    const bool stopping = s_stopping;
    ZelConditionLockUnlock(&s_waitLock);
    return !stopping && ApiStarted();
}

void FreeReport(ReportThread *report)
{
    ZelThreadDestruct(&report->thread);
    ZelAllocatorDeallocate(report->logic->allocator, report, sizeof(ReportThread));
}

// Hands the finished report thread (by its id) to the event thread, which
// joins it; a full queue takes the end through the poster.
ZelBool AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(AppLogic *logic, ZelUint32 id)
{
    if (!ApiStarted()) return ZEL_FALSE;
    QueueFrom(logic, EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND, &id, sizeof(id), Refusal::kError);
    return ZEL_TRUE;
}

ZelInt32 ReportThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *report = static_cast<ReportThread *>(argument);
    AppLogic *logic = report->logic;
    const ZelUint32 wait = AppConfigurationGetLostDeviceReportTimer(&appConfig);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Waiting for %d ms for device to be added back before reporting device lost event",
                static_cast<int>(wait));
    if (!WaitUntil(report->removedAt + static_cast<ZelTime>(wait) * ZEL_TIME_NS_PER_MS)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device change monitoring thread is existing as SarvoClient is stopped");
        return 0;
    }
    const bool lost = SendDeviceChangedEvent(logic, report->type, report->lostName) != 0;
    if (!KioskMethod() && lost && report->usedForCall) {
        if (!WaitUntil(report->removedAt + kReplacementReportDelay)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device change monitoring thread is existing as SarvoClient is stopped");
            return 0;
        }
        AppLogicDevices *devices = AppLogicGetDevices(logic);
        const bool selected = report->type == kSpeaker      ? devices->speakerSelected.load() != 0
                              : report->type == kMicrophone ? devices->microphoneSelected.load() != 0
                                                            : devices->cameraSelected.load() != 0;
        DevicesChangedRecord record;
        memset(&record, 0, sizeof(record));
        record.type = report->type;
        CopyText(record.lostName, sizeof(record.lostName), report->lostName);
        bool send = true;
        if (!selected) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "ReportDeviceChangeAndSelectionChangeThread for %s sending device lost report",
                        report->lostName);
        } else {
            std::string name;
            if (!DeviceSelectionManagerGetSelectedDeviceName(report->type, &name) || name.empty()) {
                DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to find newly selected %s in place of %s",
                            TypeName(report->type), report->lostName);
            } else if (EqualNoCase(name.c_str(), report->lostName)) {
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                            "Ignoring device selection change because the same device %s is selected after monitoring "
                            "period",
                            report->lostName);
                send = false;
            } else {
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device selection changed from %s to %s", report->lostName, name.c_str());
                record.newDeviceValid = 1;
                CopyText(record.newName, sizeof(record.newName), name.c_str());
            }
        }
        if (send && ApiStarted())
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, &record, sizeof(record));
    }
    // The event thread joins this thread and frees its record; once the
    // engine stops, the stop does.
    AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(logic, report->id);
    return 0;
}

void LogicDestroyDeviceReportThread(AppLogic *logic, const void *data, ZelUint32 size)
{
    (void)logic;
    if (!AppLogicEventSizeIsValid(size, sizeof(ZelUint32))) return;
    ZelUint32 id;
    memcpy(&id, data, sizeof(id));
    ReportThread *found = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_reportLock);
        auto it = std::find_if(s_reports.begin(), s_reports.end(), [id](ReportThread *r) { return r->id == id; });
        if (it == s_reports.end()) return;
        found = *it;
        s_reports.erase(it);
    }
    ZelThreadJoin(&found->thread);
    FreeReport(found);
}

// The slot of the oldest pending loss is reported now, freeing it. The
// caller holds no lock.
void ReportOldestLoss(AppLogic *logic)
{
    ZelUint32 type = 0;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE] = {};
    {
        std::lock_guard<std::mutex> hold(s_lostLock);
        DeviceRemovedData *oldest = nullptr;
        for (DeviceRemovedData &slot : s_lost)
            if (slot.inUse && (oldest == nullptr || slot.order < oldest->order)) oldest = &slot;
        if (oldest == nullptr) return;
        type = oldest->type;
        memcpy(name, oldest->name, sizeof(name));
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Every lost-device slot is in use: reporting %s %s now", TypeName(type), name);
    SendDeviceChangedEvent(logic, type, name);
}

// Listeners -------------------------------------------------------------------------------

bool Ready(AppLogic *logic) { return logic->deviceManagersReady.load() != 0; }

void OnAudioEvent(AppLogic *logic, ZelUint32 type, void *manager, ZelUint32 event, void *device, const char *name)
{
    const bool microphone = type == kMicrophone;
    if (!Ready(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, microphone ? "Microphone found: %s" : "Speaker found: %s", name);
        return;
    }
    if (event == 0 || event == 1) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, microphone ? "Microphone %s: %s" : "Speaker %s: %s",
                    event == 0 ? "added" : "removed", name);
        ManagerEventRecord record;
        memset(&record, 0, sizeof(record));
        record.manager = manager;
        record.type = event;
        record.device = device;
        CopyText(record.name, sizeof(record.name), name);
        if (event == 1) {
            if (microphone) {
                ZelAppCapturer *capturer = Capturer(logic);
                if (capturer != nullptr && ZelAppCapturerGetAudioCapturer(capturer) == device) {
                    ZelAppCapturerSetAudioCapturer(capturer, nullptr, ZEL_TRUE);
                    if (logic->callState.load() != APP_STATE_IDLE) record.usedForCall = 1;
                }
            } else {
                AppLogicDeviceTestsSpeakerRemoved(static_cast<ZelAudioPlaybackDevice *>(device));
                AppLogicAudioSoundSpeakerRemoved(logic, static_cast<ZelAudioPlaybackDevice *>(device));
                ZelAppRenderer *renderer = Renderer(logic);
                if (renderer != nullptr && ZelAppRendererGetAudioPlaybackDevice(renderer) == device) {
                    ZelAppRendererControlAudioPlaybackDevice(renderer, nullptr, ZEL_TRUE, 0);
                    if (logic->callState.load() != APP_STATE_IDLE) record.usedForCall = 1;
                }
            }
        }
        Queue(logic, microphone ? APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER : APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER,
              &record, sizeof(record), Refusal::kError);
        return;
    }
    if (event == 2) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, microphone ? "OS default microphone changed" : "OS default speaker changed");
        SarvoClientReportOSDefaultDeviceChange(logic, name, type);
        return;
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_ERROR,
                microphone ? "SDK microphone callback with invalid event %d" : "SDK speaker callback with invalid event %d",
                static_cast<int>(event));
}

void OnCameraSuspended(ZelVideoCapturer *camera, void *userData);
void OnCameraUnsuspended(ZelVideoCapturer *camera, void *userData);

void RegisterCameraListeners(ZelVideoCapturer *camera, AppLogic *logic)
{
    if (!ZelVideoCapturerRegisterSuspendedCallback(camera, OnCameraSuspended, logic))
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVideoCapturerRegisterSuspendedCallback() returned error!");
    if (!ZelVideoCapturerRegisterUnsuspendedCallback(camera, OnCameraUnsuspended, logic))
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVideoCapturerRegisterUnsuspendedCallback() returned error!");
}

const char *CameraName(ZelVideoCapturer *camera)
{
    const ZelString *name = camera != nullptr ? ZelVideoCapturerGetName(camera) : nullptr;
    return name != nullptr ? ZelStringCStr(name) : "";
}

void OnCameraState(ZelVideoCapturer *camera, AppLogic *logic, ZelUint32 state)
{
    const char *name = CameraName(camera);
    if (!Ready(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                    state == 0 ? "Camera suspended callback before initialization is completed: %s"
                               : "Camera unsuspended callback before initialization is completed: %s",
                    name);
        return;
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, state == 0 ? "Camera %s: Suspended" : "Camera %s: Unsuspended", name);
    CameraStateRecord record;
    memset(&record, 0, sizeof(record));
    record.state = state;
    record.camera = camera;
    CopyText(record.name, sizeof(record.name), name);
    if (state == 0) {
        ZelAppCapturer *capturer = Capturer(logic);
        if (capturer != nullptr && ZelAppCapturerGetVideoCapturer(capturer) == camera) {
            ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
            if (logic->callState.load() != APP_STATE_IDLE) record.usedForCall = 1;
        }
    }
    Queue(logic, APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE, &record, sizeof(record), Refusal::kSilent);
}

void OnCameraSuspended(ZelVideoCapturer *camera, void *userData)
{
    OnCameraState(camera, static_cast<AppLogic *>(userData), 0);
}
void OnCameraUnsuspended(ZelVideoCapturer *camera, void *userData)
{
    OnCameraState(camera, static_cast<AppLogic *>(userData), 1);
}

// Handlers --------------------------------------------------------------------------------

// The new list handed to the device-selection manager after an event.
bool HandOver(AppLogic *logic, const SdkDeviceList *list, ZelBool useRecordSelection, ZelBool retainPrevious)
{
    return DeviceSelectionManagerSetNewDeviceList(logic->allocator, list, useRecordSelection, ZEL_FALSE,
                                                  retainPrevious, ZEL_TRUE, ZEL_FALSE,
                                                  EngineManager(AppLogicGetDevices(logic), list->type)) != 0;
}

void ShowInDebugWindow(AppLogic *logic, ZelUint32 type, ZelUint32 index)
{
    AppObjectHold object(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || !app->audioDebugBuilt) return;
    // Under the manager's hold: the device cannot be freed before the
    // window has it.
    DeviceListHold hold(AppLogicGetDevices(logic), type);
    EngineDevice device;
    const bool found = index < kNone && EngineDeviceAt(AppLogicGetDevices(logic), type, index, &device);
    if (type == kMicrophone)
        ZelAudioDebugDialogSetCapturer(&app->audioDebug,
                                       found ? static_cast<ZelAudioCapturer *>(device.handle) : nullptr);
    else
        ZelAudioDebugDialogSetPlaybackDevice(&app->audioDebug,
                                             found ? static_cast<ZelAudioPlaybackDevice *>(device.handle) : nullptr);
}

void AudioManagerEvent(AppLogic *logic, ZelUint32 type, const ManagerEventRecord *record)
{
    const bool microphone = type == kMicrophone;
    const ZelUint32 other = microphone ? kSpeaker : kMicrophone;
    const bool added = record->type == 0;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    CopyText(name, sizeof(name), record->name);

    SdkDeviceList list;
    list.type = type;
    GetDevicesFromManager(logic, &list, sizeof(list));
    list.selectedIndex = static_cast<ZelInt32>(kNone);

    std::string oldMicrophone, oldSpeaker;
    DeviceSelectionManagerGetSelectedDeviceName(kMicrophone, &oldMicrophone);
    DeviceSelectionManagerGetSelectedDeviceName(kSpeaker, &oldSpeaker);
    const std::string &oldOwn = microphone ? oldMicrophone : oldSpeaker;
    const std::string &oldOther = microphone ? oldSpeaker : oldMicrophone;
    ZelBool useRecordSelection = ZEL_FALSE;
    if (!added) {
        SdkDeviceList otherList;
        otherList.type = other;
        GetDevicesFromManager(logic, &otherList, sizeof(otherList));
        const ZelUint32 k = SdkDeviceListFindByName(&list, oldOwn.c_str());
        const char *same = DeviceSelectionGetSameAsSystemName();
        if (SdkDeviceListFindByName(&otherList, oldOther.c_str()) != kNone && k != kNone &&
            !EqualNoCase(oldMicrophone.c_str(), same) && !EqualNoCase(oldSpeaker.c_str(), same)) {
            list.selectedIndex = static_cast<ZelInt32>(k);
            useRecordSelection = ZEL_TRUE;
        }
    }
    if (!HandOver(logic, &list, useRecordSelection, added ? ZEL_TRUE : ZEL_FALSE)) {
        if (record->type <= 1)
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to report %s %s %s to device selection manager.",
                        microphone ? "microphone" : "speaker", name, added ? "addition" : "removal");
        else
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG,
                        microphone ? "Audio Capturer Manager event %u is not handled."
                                   : "Audio Playback Manager event %u is not handled.",
                        record->type);
    }

    {
        AppObjectHold object(logic);
        if (AppLogicGetApp(logic) != nullptr) {
            const ZelUint32 index = microphone ? SelectMic(logic) : SelectSpeaker(logic);
            if (index != kNone) {
                if (microphone)
                    SelectSpeaker(logic);
                else
                    SelectMic(logic);
            }
            ShowInDebugWindow(logic, type, index);
        }
    }

    bool reported = false;
    if (!added) {
        ReportDeviceChangeAndSelectionChange(logic, type, name, record->usedForCall);
    } else if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, type, name)) {
        SendSelectionChanged(logic, type);
        reported = true;
    }
    const bool noneSelected = DeviceSelectionManagerGetSelectedDeviceIndex(type) < 0 ||
                              DeviceSelectionManagerGetSelectedDeviceIndex(type) >= static_cast<ZelInt32>(kNone);
    if (added && reported && noneSelected && !KioskMethod())
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (record->usedForCall) DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "%s used for call is lost", name);
    if (reported) LogicReportKioskDeviceAdded(name, logic, type, 0);
    LogicRefreshLocalDeviceList(type, logic);
}

void RestartPreview(AppLogic *logic)
{
    AppObjectHold object(logic);
    ZelAppCapturer *capturer = Capturer(logic);
    if (AppLogicGetDevices(logic)->cameraSelected.load() && AppLogicGetAppState(logic)->previewMode != 0 &&
        capturer != nullptr)
        ZelAppCapturerStartPreview(capturer, Renderer(logic));
}

void VideoManagerEvent(AppLogic *logic, const ManagerEventRecord *record)
{
    const bool added = record->type == 0;
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    CopyText(name, sizeof(name), record->name);
    SdkDeviceList list;
    list.type = kCamera;
    GetDevicesFromManager(logic, &list, sizeof(list));
    list.selectedIndex = static_cast<ZelInt32>(kNone);
    if (!HandOver(logic, &list, ZEL_FALSE, added ? ZEL_TRUE : ZEL_FALSE)) {
        if (record->type <= 1)
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to report camera %s %s to device selection manager.", name,
                        added ? "addition" : "removal");
        else
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Video Capturer Manager event %u is not handled.", record->type);
    }
    SelectCamera(logic);
    const ZelUint32 camera = SelectCamera(logic);
    bool reported = false;
    if (!added) {
        ReportDeviceChangeAndSelectionChange(logic, kCamera, name, record->usedForCall);
    } else if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, kCamera, name)) {
        SendSelectionChanged(logic, kCamera);
        reported = true;
    }
    if (added && reported && camera == kNone && !KioskMethod())
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (record->usedForCall) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "%s used for call is lost", name);
        RestartPreview(logic);
    }
    if (reported) LogicReportKioskDeviceAdded(name, logic, kCamera, 0);
    LogicRefreshLocalDeviceList(kCamera, logic);
}

void OnAudioCapturerEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(ManagerEventRecord))) return;
    ManagerEventRecord record;
    memcpy(&record, data, sizeof(record));
    AudioManagerEvent(logic, kMicrophone, &record);
}

void OnAudioPlaybackEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(ManagerEventRecord))) return;
    ManagerEventRecord record;
    memcpy(&record, data, sizeof(record));
    AudioManagerEvent(logic, kSpeaker, &record);
}

void OnVideoCapturerEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(ManagerEventRecord))) return;
    ManagerEventRecord record;
    memcpy(&record, data, sizeof(record));
    VideoManagerEvent(logic, &record);
}

void SarvoClientHandleOSDefaultDeviceChangeEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(DefaultDeviceRecord))) return;
    DefaultDeviceRecord record;
    memcpy(&record, data, sizeof(record));
    const ZelUint32 type = record.type;
    if (type != kMicrophone && type != kSpeaker) return;
    {
        AppObjectHold object(logic);
        // Whether echo cancellation was on before the change: the audio
        // unit resets the call's echo suppressor only then.
        const ZelBool echoWasOn = DeviceSelectionManagerEchoCancellationEnabled();
        std::string selected;
        const bool sameAsSystem = DeviceSelectionManagerGetSelectedDeviceName(type, &selected) &&
                                  EqualNoCase(selected.c_str(), DeviceSelectionGetSameAsSystemName());
        LogicUpdateEchoCancellationSetting(logic, sameAsSystem ? ZEL_TRUE : ZEL_FALSE);
        LogicReselectAudioDevice(type, logic);
        if (type == kMicrophone) LogicOnOsDefaultMicrophoneChanged(logic);
        LogicAudioSystemDefaultChanged(logic, type, echoWasOn);
    }
    ZelUint32 value = type;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, &value, sizeof(value));
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Sending OS devices changed report for %s", TypeName(type));
}

void SarvoClientHandleVideoDeviceStateChangeEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(CameraStateRecord))) return;
    CameraStateRecord record;
    memcpy(&record, data, sizeof(record));
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    CopyText(name, sizeof(name), record.name);
    const bool resumed = record.state == 1;
    SdkDeviceList list;
    list.type = kCamera;
    GetDevicesFromManager(logic, &list, sizeof(list));
    list.selectedIndex = static_cast<ZelInt32>(kNone);
    if (!HandOver(logic, &list, ZEL_FALSE, resumed ? ZEL_TRUE : ZEL_FALSE)) {
        if (record.state <= 1)
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to report camera %s %s to device selection manager.", name,
                        resumed ? "unsuspended" : "suspended");
        else
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Video Capturer Manager event %u is not handled.", record.state);
    }
    SelectCamera(logic);
    const ZelUint32 camera = SelectCamera(logic);
    SendSelectionChanged(logic, kCamera);
    if (resumed && camera == kNone && !KioskMethod())
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (!resumed && record.usedForCall) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "%s used for call is suspended", name);
        RestartPreview(logic);
    }
    if (KioskMethod() && IsKioskDevice(kCamera, name)) SendKioskDeviceStateChangeEvent(kCamera, 0, name, logic);
    LogicRefreshLocalDeviceList(kCamera, logic);
}

}  // namespace

// Listeners registered with the engine's managers ------------------------------------------

void OnAudioCapturerManagerEvent(ZelAudioCapturerManager *manager, ZelAudioCapturerManagerEvent type,
                                 ZelAudioCapturer *device, void *logic)
{
    OnAudioEvent(static_cast<AppLogic *>(logic), kMicrophone, manager, static_cast<ZelUint32>(type), device,
                 device != nullptr ? ZelAudioCapturerGetName(device) : "");
}

void OnAudioPlaybackManagerEvent(ZelAudioPlaybackManager *manager, ZelUint32 type, ZelAudioPlaybackDevice *device,
                                 void *logic)
{
    const char *name = device != nullptr ? ZelAudioPlaybackDeviceGetName(device) : "";
    OnAudioEvent(static_cast<AppLogic *>(logic), kSpeaker, manager, type, device, name != nullptr ? name : "");
}

void OnVideoCapturerManagerEvent(ZelVideoCapturerManager *manager, ZelUint32 type, ZelVideoCapturer *camera,
                                 void *userData)
{
    auto *logic = static_cast<AppLogic *>(userData);
    const char *name = CameraName(camera);
    if (!Ready(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera found: %s", name);
        if (type == 0 && camera != nullptr) RegisterCameraListeners(camera, logic);
        return;
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera %s: %s", type == 0 ? "added" : "removed", name);
    ManagerEventRecord record;
    memset(&record, 0, sizeof(record));
    record.manager = manager;
    record.type = type;
    record.device = camera;
    CopyText(record.name, sizeof(record.name), name);
    if (type == 1) {
        ZelAppCapturer *capturer = Capturer(logic);
        if (capturer != nullptr && ZelAppCapturerGetVideoCapturer(capturer) == camera) {
            ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
            if (logic->callState.load() != APP_STATE_IDLE) record.usedForCall = 1;
        }
    } else if (type == 0 && camera != nullptr) {
        RegisterCameraListeners(camera, logic);
    }
    Queue(logic, APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER, &record, sizeof(record), Refusal::kError);
}

void AppLogicOnDeviceCallbackEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size)
{
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Received %s", AppCallbackEventName(id));
    switch (id) {
    case APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER:
        OnAudioCapturerEvent(logic, block, size);
        break;
    case APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER:
        OnAudioPlaybackEvent(logic, block, size);
        break;
    case APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER:
        OnVideoCapturerEvent(logic, block, size);
        break;
    case APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED:
        SarvoClientHandleOSDefaultDeviceChangeEvent(logic, block, size);
        break;
    case APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE:
        SarvoClientHandleVideoDeviceStateChangeEvent(logic, block, size);
        break;
    default:
        break;
    }
}

void SarvoClientReportOSDefaultDeviceChange(AppLogic *logic, const char *name, ZelUint32 type)
{
    DefaultDeviceRecord record;
    memset(&record, 0, sizeof(record));
    record.type = type;
    CopyText(record.name, sizeof(record.name), name);
    Queue(logic, APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED, &record, sizeof(record),
          Refusal::kDefaultChange);
}

void LogicReselectAudioDevice(ZelUint32 type, AppLogic *logic)
{
    AppObjectHold object(logic);
    if (AppLogicGetApp(logic) == nullptr) return;
    if (type == kSpeaker)
        ShowInDebugWindow(logic, kSpeaker, SelectSpeaker(logic));
    else if (type == kMicrophone)
        ShowInDebugWindow(logic, kMicrophone, SelectMic(logic));
}

// Lost-device records ------------------------------------------------------------------------

void DeviceRemovedDataConstruct(AppLogic *logic)
{
    (void)logic;
    std::lock_guard<std::mutex> hold(s_lostLock);
    memset(s_lost, 0, sizeof(s_lost));
}

void AddDeviceRemovedData(AppLogic *logic, ZelUint32 type, const char *name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard<std::mutex> hold(s_lostLock);
            for (DeviceRemovedData &slot : s_lost) {
                if (slot.inUse) continue;
                slot.inUse = 1;
                slot.type = type;
                CopyText(slot.name, sizeof(slot.name), name);
                slot.addedBack = 0;
                slot.order = ++s_lostOrder;
                return;
            }
        }
        // Every slot holds a pending loss: the oldest is reported now rather
        // than the new one going unreported.
        ReportOldestLoss(logic);
    }
}

ZelBool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic *logic, ZelUint32 type, const char *name)
{
    (void)logic;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(s_lostLock);
        for (DeviceRemovedData &slot : s_lost)
            if (slot.inUse && slot.type == type && EqualNoCase(slot.name, name)) {
                slot.addedBack = 1;
                found = true;
            }
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                found ? "%s %s is added back before reporting device lost event"
                      : "%s %s is added back after reporting device lost event",
                TypeName(type), name);
    return found ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool SendDeviceChangedEvent(AppLogic *logic, ZelUint32 type, const char *name)
{
    bool lost = false;
    {
        std::lock_guard<std::mutex> hold(s_lostLock);
        for (DeviceRemovedData &slot : s_lost)
            if (slot.inUse && slot.type == type && EqualNoCase(slot.name, name)) {
                if (!slot.addedBack) lost = true;
                memset(&slot, 0, sizeof(slot));
            }
    }
    if (lost && ApiStarted()) {
        SendSelectionChanged(logic, type);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Sending devices changed report for %s", TypeName(type));
    }
    if (lost && KioskMethod() && IsKioskDevice(type, name)) SendKioskDeviceStateChangeEvent(type, 1, name, logic);
    return lost ? ZEL_TRUE : ZEL_FALSE;
}

void ReportDeviceChangeAndSelectionChange(AppLogic *logic, ZelUint32 type, const char *name, ZelUint8 usedForCall)
{
    AddDeviceRemovedData(logic, type, name);
    auto *report = static_cast<ReportThread *>(ZelAllocatorAllocate(logic->allocator, sizeof(ReportThread)));
    if (report == nullptr) return;
    memset(static_cast<void *>(report), 0, sizeof(*report));
    report->logic = logic;
    report->type = type;
    report->usedForCall = usedForCall;
    report->removedAt = ZelTimeGetCurrentMonotonicTime();
    CopyText(report->lostName, sizeof(report->lostName), name);
    char threadName[64];
    snprintf(threadName, sizeof(threadName), "%s_%i", "DeviceSelectionChangeReportThread", s_threadCounter.load());
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    std::lock_guard<std::mutex> hold(s_reportLock);
    bool stopping;
    {
        ZelConditionLockLock(&s_waitLock);
        stopping = s_stopping || !s_waitBuilt;
        ZelConditionLockUnlock(&s_waitLock);
    }
    if (stopping) {
        ZelAllocatorDeallocate(logic->allocator, report, sizeof(ReportThread));
        return;
    }
    report->id = s_nextReportId++;
    if (ZelThreadConstruct(&report->thread, threadName, priority, 0, ReportThreadEntry, report) == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelAllocatorDeallocate(logic->allocator, report, sizeof(ReportThread));
        return;
    }
    if (!ZelThreadStart(&report->thread)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        FreeReport(report);
        return;
    }
    s_reports.push_back(report);
    DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "%s started for %s", threadName, report->lostName);
    s_threadCounter.fetch_add(1);
}

ZelUint32 AppLogicDeviceReportThreadCount(void)
{
    std::lock_guard<std::mutex> hold(s_reportLock);
    return static_cast<ZelUint32>(s_reports.size());
}

// Kiosk reports ----------------------------------------------------------------------------

void SendKioskDeviceStateChangeEvent(ZelUint32 type, ZelUint32 change, const char *name, AppLogic *logic)
{
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Sending kiosk device (%d) change (%d) report for %s", static_cast<int>(type),
                static_cast<int>(change), name);
    KioskDeviceStateRecord record;
    memset(&record, 0, sizeof(record));
    record.type = type;
    record.change = change;
    CopyText(record.name, sizeof(record.name), name);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE, &record, sizeof(record));
}

void LogicReportKioskDeviceAdded(const char *name, AppLogic *logic, ZelUint32 type, ZelUint32 change)
{
    if (KioskMethod() && IsKioskDevice(type, name)) SendKioskDeviceStateChangeEvent(type, change, name, logic);
}

// Life cycle ---------------------------------------------------------------------------------

namespace {

// Takes down what the construction built after the device selection
// manager's start: report threads, the screen manager, the started managers
// (playback, capturer, camera) and the first `built` of the three managers
// (3: all of them).
void DevicesTearDown(AppLogic *logic, int built)
{
    AppLogicDevicesStop(logic);
    AppLogicScreensDestruct(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    if (devices->audioPlaybackManagerStarted.exchange(0)) ZelAudioPlaybackManagerStop(&devices->audioPlaybackManager);
    if (devices->audioCapturerManagerStarted.exchange(0)) ZelAudioCapturerManagerStop(&devices->audioCapturerManager);
    if (devices->videoManagerStarted.exchange(0)) ZelVideoCapturerManagerStop(&devices->videoCapturerManager);
    if (built > 2) ZelAudioPlaybackManagerDestruct(&devices->audioPlaybackManager);
    if (built > 1) ZelAudioCapturerManagerDestruct(&devices->audioCapturerManager);
    if (built > 0) ZelVideoCapturerManagerDestruct(&devices->videoCapturerManager);
}

// Logs why the construction failed (when the failing step did not) and
// undoes it; false.
ZelBool DevicesConstructFailed(AppLogic *logic, const char *why, int built)
{
    if (why != nullptr) DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "%s", why);
    DevicesTearDown(logic, built);
    return ZEL_FALSE;
}

}  // namespace

ZelBool AppLogicDevicesConstruct(AppLogic *logic)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    DeviceRemovedDataConstruct(logic);
    if (!s_waitBuilt) {
        ZelConditionLockConstruct(&s_waitLock);
        ZelConditionConstruct(&s_wait, &s_waitLock);
        s_waitBuilt = true;
    }
    ZelConditionLockLock(&s_waitLock);
    s_stopping = false;
    ZelConditionLockUnlock(&s_waitLock);
    PosterStart();
    {
        std::lock_guard<std::mutex> hold(devices->table.lock);
        devices->table.speakerCount = devices->table.microphoneCount = devices->table.cameraCount = 0;
    }
    for (auto *flag : {&devices->cameraSelected, &devices->microphoneSelected, &devices->speakerSelected,
                       &devices->callSpeakerInUse})
        flag->store(0);
    for (auto *index : {&devices->cameraIndex, &devices->microphoneIndex, &devices->speakerIndex}) index->store(kNone);
    DeviceSelectionManagerInitialize(logic->allocator, ZEL_TRUE);

    // Each failure undoes what was built after the device selection
    // manager's start; that start stays, and the next construction starts it
    // again.
    // The host may leave any of the three managers out (read at each
    // construction); one left out stays an empty handle that lists nothing,
    // and its reset at teardown is harmless.
    const SarvoClientFeatureControl *features = SarvoClientGetOptionalFeatures();
    devices->videoManagerOff.store(features->videoCaptureOff != 0 ? 1 : 0);
    devices->audioCapturerManagerOff.store(features->audioCaptureOff != 0 ? 1 : 0);
    devices->audioPlaybackManagerOff.store(features->audioPlaybackOff != 0 ? 1 : 0);
    if (devices->videoManagerOff.load())
        ZelVideoCapturerManagerDestruct(&devices->videoCapturerManager);
    else if (ZelVideoCapturerManagerConstruct(&devices->videoCapturerManager, logic->allocator) == nullptr)
        return DevicesConstructFailed(logic, "ZelVideoCapturerManagerConstruct() returned error!", 0);
    if (devices->audioCapturerManagerOff.load())
        ZelAudioCapturerManagerDestruct(&devices->audioCapturerManager);
    else if (ZelAudioCapturerManagerConstruct(&devices->audioCapturerManager, logic->allocator) == nullptr)
        return DevicesConstructFailed(logic, "ZelAudioCapturerManagerConstruct() returned error!", 1);
    if (devices->audioPlaybackManagerOff.load())
        ZelAudioPlaybackManagerDestruct(&devices->audioPlaybackManager);
    else if (ZelAudioPlaybackManagerConstruct(&devices->audioPlaybackManager) == nullptr)
        return DevicesConstructFailed(logic, "ZelAudioPlaybackManagerConstruct() returned error!", 2);
    // Marked started first: the managers list their devices to the
    // listeners from inside the start.
    if (!devices->videoManagerOff.load()) {
        devices->videoManagerStarted.store(1);
        if (!ZelVideoCapturerManagerStart(&devices->videoCapturerManager, OnVideoCapturerManagerEvent, logic)) {
            devices->videoManagerStarted.store(0);
            return DevicesConstructFailed(logic, "ZelVideoCapturerManagerStart() returned error!", 3);
        }
    }
    if (!devices->audioCapturerManagerOff.load()) {
        devices->audioCapturerManagerStarted.store(1);
        if (!ZelAudioCapturerManagerStart(&devices->audioCapturerManager, OnAudioCapturerManagerEvent, logic)) {
            devices->audioCapturerManagerStarted.store(0);
            return DevicesConstructFailed(logic, "ZelAudioCapturerManagerStart() returned error!", 3);
        }
    }
    if (!devices->audioPlaybackManagerOff.load()) {
        devices->audioPlaybackManagerStarted.store(1);
        if (!ZelAudioPlaybackManagerStart(&devices->audioPlaybackManager, OnAudioPlaybackManagerEvent, logic)) {
            devices->audioPlaybackManagerStarted.store(0);
            return DevicesConstructFailed(logic, "ZelAudioPlaybackManagerStart() returned error!", 3);
        }
    }
    if (!AppLogicScreensConstruct(logic)) return DevicesConstructFailed(logic, nullptr, 3);
    return ZEL_TRUE;
}

void AppLogicDevicesStarted(AppLogic *logic)
{
    UpdateLocalScreenList(logic);
    AppLogicValidateDeviceList(logic);
}

void AppLogicDevicesStop(AppLogic *logic)
{
    AppLogicDeviceTestsStop(logic);
    PosterStop();
    if (!s_waitBuilt) return;
    ZelConditionLockLock(&s_waitLock);
    s_stopping = true;
    ZelConditionNotifyAll(&s_wait);
    ZelConditionLockUnlock(&s_waitLock);
    std::list<ReportThread *> left;
    {
        std::lock_guard<std::mutex> hold(s_reportLock);
        left.swap(s_reports);
    }
    for (ReportThread *report : left) {
        ZelThreadJoin(&report->thread);
        FreeReport(report);
    }
}

void AppLogicDevicesDestruct(AppLogic *logic)
{
    DevicesTearDown(logic, 3);
    DeviceSelectionManagerUninitialize(logic->allocator);
}

void AppLogicDeviceEventsRegister(void)
{
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND, LogicDestroyDeviceReportThread);
    AppLogicCameraRegister();
    AppLogicScreensRegister();
    AppLogicDeviceTestsRegister();
}

// Start-up work on the lists -------------------------------------------------------------------

namespace {

void UpdateList(AppLogic *logic, ZelUint32 type)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    DeviceSelectionManagerUpdateSDKDeviceManagerPtr(logic->allocator, type, EngineManager(devices, type));
    // The engine's list goes to the manager whatever the audit found: at the
    // first start the manager holds no list at all.
    SdkDeviceList list;
    LogicAuditDeviceList(type, &list, logic);
    const ZelBool stored = LogicIsCurrentSelectedDeviceInDeviceList(&list, type, logic);
    if (!DeviceSelectionManagerSetNewDeviceList(logic->allocator, &list, stored, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE,
                                                ZEL_FALSE, EngineManager(devices, type)))
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update %s device list to device selection manager",
                    TypeName(type));
}

}  // namespace

void UpdateDeviceSelectionManager(AppLogic *logic)
{
    UpdateList(logic, kCamera);
    std::string oldMicrophone, oldSpeaker, newMicrophone, newSpeaker;
    DeviceSelectionManagerGetSelectedDeviceName(kMicrophone, &oldMicrophone);
    DeviceSelectionManagerGetSelectedDeviceName(kSpeaker, &oldSpeaker);
    UpdateList(logic, kMicrophone);
    UpdateList(logic, kSpeaker);
    DeviceSelectionManagerGetSelectedDeviceName(kMicrophone, &newMicrophone);
    DeviceSelectionManagerGetSelectedDeviceName(kSpeaker, &newSpeaker);
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker}) LogicRefreshLocalDeviceList(type, logic);
}

void AppLogicValidateDeviceList(AppLogic *logic)
{
    bool started = false;
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker}) {
        ZelBool oldFormat = ZEL_FALSE;
        if (!IsCurrentDeviceListInOldFormat(type, logic, &oldFormat) || !oldFormat) continue;
        if (!started) {
            DeviceSelectionManagerInitialize(logic->allocator, ZEL_FALSE);
            started = true;
        }
        SdkDeviceList list;
        const bool same = LogicAuditDeviceList(type, &list, logic) != 0;
        LogicIsCurrentSelectedDeviceInDeviceList(&list, type, logic);
        list.type = type;
        if (!DeviceSelectionManagerSetNewDeviceList(logic->allocator, &list, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE,
                                                    ZEL_FALSE, same ? ZEL_FALSE : ZEL_TRUE,
                                                    EngineManager(AppLogicGetDevices(logic), type)))
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to correct %s device list from old format.", TypeName(type));
    }
}
