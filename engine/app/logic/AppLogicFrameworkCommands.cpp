/*
 * Carries out host commands on the framework object, with the creation of that object moved to a
 * worker thread. StartFw launches the worker, StartFwThreadEntry creates the object and posts an
 * internal event, and OnStartFwThreadEnd joins the worker on the event thread. Starting and
 * joining share s_startLock, so at most one worker exists at a time. The remaining commands look
 * the object up when they run and fail if they need it and there is none.
 * AppLogicFrameworkCommandsRegister has to run before the commands can be reached.
 */
#include "AppLogicFrameworkCommands.h"

#include <mutex>

#include "AppLogicAppObject.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicDevices.h"
#include "AppLogicEvents.h"
#include "AppLogicJoin.h"
#include "ZelAudioDebugDialog.h"
#include "ZelLog.h"
#include "capturer/ZelAppCapturer.h"

#define FRAMEWORK_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// The framework start thread. Started and joined on the event thread; the
// logic's stop joins it once the event thread has ended.
std::mutex s_startLock;
// The lock above covers starting and joining. The worker itself must not take that lock, because a
// joiner holds it while waiting for the thread to end.
AppLogicWorker s_start;

void StartFramework(AppLogic *logic)
{
    // A call in progress works with the object it has; rebuilding it would
    // pull the call's participant and devices from under it. A join's
    // thread builds its participant on the object until the thread ends,
    // whatever the state says by then.
    const ZelUint32 state = logic->callState.load();
    if (AppLogicGetJoinState(logic)->joinRunning.load())
        FRAMEWORK_LOG(ZEL_LOG_LEVEL_WARNING, "StartFramework: while a join runs the framework object is kept");
    else if (state != APP_STATE_IDLE)
        FRAMEWORK_LOG(ZEL_LOG_LEVEL_WARNING, "StartFramework: in state %s the framework object is kept",
                      AppLogicStateName(state));
    else if (!CreateZelAppObj(logic))
        FRAMEWORK_LOG(ZEL_LOG_LEVEL_ERROR, "StartFramework: CreateZelAppObj() returned error!");
    // A room system gets this event in each of the cases above: object created, object kept or
    // creation failed. It tells that the start has run, not that there is a new object.
    if (logic->roomSystem) AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, nullptr, 0);
}

ZelInt32 StartFwThreadEntry(ZelThread *, void *argument)
{
    auto *logic = static_cast<AppLogic *>(argument);
    StartFramework(logic);
    // Posted as the last step: the handler of this event joins the thread, so work placed after it
    // would make the event thread wait.
    AppLogicCallPost(logic, APP_INTERNALEVENT_STARTFWTHREADEND, "StartFwThreadEntry", "OnEvent() returned error!",
                     false);
    return 0;
}

void OnStartFwThreadEnd(AppLogic *, const void *, ZelUint32)
{
    std::lock_guard<std::mutex> hold(s_startLock);
    AppLogicCallJoinWorker(&s_start);
}

ZelBool InStartFramework(AppLogic *logic, const void *, ZelUint32) { return StartFw(logic); }

ZelBool InSetFreezeImage(AppLogic *logic, const void *block, ZelUint32)
{
    const bool on = *static_cast<const ZelUint8 *>(block) != 0;
    // Taken before the object is looked up, so that the pointer stays good until the capturer call
    // is done.
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    ZelAppCapturerSetVideoFreeze(&app->capturer, on ? ZEL_TRUE : ZEL_FALSE);
    FRAMEWORK_LOG(ZEL_LOG_LEVEL_INFO, "Local video image %s", on ? "frozen" : "unfrozen");
    return ZEL_TRUE;
}

// Reports success whatever comes of the restart; a failure shows in the log alone.
ZelBool InRestartSpeakerManager(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiRestartDeviceManagerSpeaker(logic);
    return ZEL_TRUE;
}

ZelUint32 RequestShowAudioDebugWindow(AppLogic *logic, void *, ZelUint32, ZelUint32)
{
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // The object can exist without its debug window, and the host gets the same answer for that as
    // for no object at all.
    if (!app->audioDebugBuilt) {
        FRAMEWORK_LOG(ZEL_LOG_LEVEL_WARNING, "There is no audio debug window to show");
        return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    }
    ZelAudioDebugDialogShow(&app->audioDebug);
    return SARVO_CLIENT_REQUEST_OK;
}

} // namespace

// The test and the start happen under one lock, so two callers cannot both start a worker. True
// also comes back when a worker is already there, so it does not prove that a new start was made.
ZelBool StartFw(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_startLock);
    if (s_start.running.load()) return ZEL_TRUE;
    return AppLogicCallStartWorker(&s_start, "AppLogicStartFwThread", StartFwThreadEntry, logic) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool AppLogicFrameworkStartRunning(void) { return s_start.running.load() != 0; }

// The end event of the joined thread may still be queued afterwards. Its handler then calls
// AppLogicCallJoinWorker again, which therefore has to cope with nothing left to join.
void AppLogicFrameworkStartWait(void)
{
    std::lock_guard<std::mutex> hold(s_startLock);
    AppLogicCallJoinWorker(&s_start);
}

void OnGuiRestartDeviceManagerSpeaker(AppLogic *logic)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    if (devices->audioPlaybackManagerOff.load()) return;  // the host left it out
    // The exchange reads and clears the flag in one step, so the manager is stopped if it was
    // started and a second caller does not stop it again.
    if (devices->audioPlaybackManagerStarted.exchange(0)) ZelAudioPlaybackManagerStop(&devices->audioPlaybackManager);
    // Marked started first: the manager lists its devices to the listener
    // from inside the start.
    devices->audioPlaybackManagerStarted.store(1);
    if (ZelAudioPlaybackManagerStart(&devices->audioPlaybackManager, OnAudioPlaybackManagerEvent, logic)) {
        FRAMEWORK_LOG(ZEL_LOG_LEVEL_INFO, "ZelAudioPlaybackManagerStart() successful!");
        return;
    }
    // Taken back after a failed start, so that the next restart does not stop a manager that is
    // not running.
    devices->audioPlaybackManagerStarted.store(0);
    FRAMEWORK_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioPlaybackManagerStart() returned error!");
}

void AppLogicFrameworkCommandsRegister(void)
{
    // Event 11 has no built-in handler. Without this registration it would be logged as unhandled
    // and the ended thread would stay unjoined until a wait or the stop.
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_STARTFWTHREADEND, OnStartFwThreadEnd);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_FRAMEWORK, InStartFramework);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, InSetFreezeImage);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, InRestartSpeakerManager);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, RequestShowAudioDebugWindow);
}

void AppLogicFrameworkCommandsStop(AppLogic *)
{
    std::lock_guard<std::mutex> hold(s_startLock);
    AppLogicCallJoinWorker(&s_start);
}
