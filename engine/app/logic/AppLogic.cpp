// The client-logic object: construction and tear-down, the event thread and
// the push that feeds it.
//
// Life cycle: constructed (started 0) -> AppLogicStart (queue and thread
// built, started 1) -> AppLogicStop (queue stopped, thread joined, what is
// still queued freed unhandled, started 0) -> AppLogicDestruct. A stopped
// object is destroyed, never started again; the next engine start builds it
// afresh.
#include "AppLogic.h"

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "AppFecc.h"
#include "AppLogicAudio.h"
#include "AppLogicAlarms.h"
#include "AppLogicCall.h"
#include "AppLogicCommandAnswers.h"
#include "AppLogicCommands.h"
#include "AppLogicDevices.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "AppLogicJoin.h"
#include "AppLogicOutEvents.h"
#include "AppLogicQueries.h"
#include "AppLogicShare.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppLogicStats.h"
#include "DeviceSelectionLogicOperations.h"
#include "PortalDataCache.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientInternal.h"
#include "AppLogicInterfaceWatch.h"
#include "ZelLog.h"
#include "ZelTime.h"

AppLogic appLogic;

namespace {

ZelInt32 s_logCategory = ZEL_LOG_CATEGORY_INVALID;

#define LOGIC_LOG(level, ...) ZEL_LOG_PRINTF((level), s_logCategory, __VA_ARGS__)

struct HandlerHook
{
    AppLogicHandlerHook hook;
    void *context;
};
std::atomic<const HandlerHook *> s_handlerHook{nullptr};
std::atomic<ZelUint32> s_failingStartCall{0};
HandlerHook s_handlerHookSlots[2];
int s_handlerHookSlot = 0;

// Three tries 10 ms apart: a producer never blocks on a full queue for much
// longer than 30 ms, and the event is dropped after the third.
constexpr int kPushTries = 3;
constexpr ZelTime kPushRetryWait = 10 * ZEL_TIME_NS_PER_MS;

// Bounded waits of the stop: 25 ms steps for at most 2 s.
constexpr ZelTime kStopPollStep = 25 * ZEL_TIME_NS_PER_MS;
constexpr int kStopPollSteps = 80;
// Looks at an empty queue before the event thread sleeps: a host's events
// come in bursts.
constexpr ZelUint32 kPopLooks = 64;

const char *const kStateNames[APP_STATE_COUNT] = {
    "APP_STATE_IDLE",     "APP_STATE_ANSWERING", nullptr,           "APP_STATE_CALLING",
    "APP_STATE_ACCEPTED", "APP_STATE_JOINING",   "APP_STATE_JOINED", "APP_STATE_LEAVING",
    "APP_STATE_LEAVING_RETRY", "APP_STATE_CLEANUP", "APP_STATE_CLEANUP_RETRY",
};

// The public view of each call state, indexed by AppLogicState.
const SarvoClientCallState kPublicCallState[APP_STATE_COUNT] = {
    SARVO_CLIENT_CALL_STATE_IDLE,          SARVO_CLIENT_CALL_STATE_RINGING,       SARVO_CLIENT_CALL_STATE_IDLE,
    SARVO_CLIENT_CALL_STATE_CALLING,       SARVO_CLIENT_CALL_STATE_JOINING,       SARVO_CLIENT_CALL_STATE_JOINING,
    SARVO_CLIENT_CALL_STATE_IN_CONFERENCE, SARVO_CLIENT_CALL_STATE_DISCONNECTING, SARVO_CLIENT_CALL_STATE_JOINING,
    SARVO_CLIENT_CALL_STATE_DISCONNECTING, SARVO_CLIENT_CALL_STATE_JOINING,
};

const char *const kSourceNames[] = {
    "EVENT_SOURCE_INTERNAL", "EVENT_SOURCE_CALLBACK", "EVENT_SOURCE_EPMP",
    "EVENT_SOURCE_YCAP",     "EVENT_SOURCE_HELPER",   "EVENT_SOURCE_GUI",
};

const char *const kInternalEventNames[] = {
    "APP_INTERNALEVENT_JOINTHREADEND_GOOD",
    "APP_INTERNALEVENT_JOINTHREADEND_BAD",
    "APP_INTERNALEVENT_JOINTHREADEND_RETRY",
    "APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_LEAVETHREADEND",
    "APP_INTERNALEVENT_CLEANUPTHREADEND",
    "APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT",
    "APP_INTERNALEVENT_RETRY_SIGNIN",
    "APP_INTERNALEVENT_CALLINGTHREADEND",
    "APP_INTERNALEVENT_SOUNDTHREADEND",
    "APP_INTERNALEVENT_YCSOAPTHREADEND",
    "APP_INTERNALEVENT_STARTFWTHREADEND",
    "APP_INTERNALEVENT_PORTALDATACACHE_THREADEND",
    "APP_INTERNALEVENT_SELF_ACCOUNT_DATA",
    "APP_INTERNALEVENT_USER_SIGNED_IN",
    "APP_INTERNALEVENT_USER_SIGNED_OUT",
    "APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND",
    "APP_UPDATE_PORTAL_HISTORY",
    "APP_INTERNALEVENT_DELAYED_START_CAMERA",
    "APP_INTERNALEVENT_DELAYED_STOP_CAMERA",
    "APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS",
    "APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND",
    "APP_INTERNALEVENT_LINK_END_POINT_STATUS",
    "APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA",
    "APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND",
    "APP_INTERNALEVENT_AUDIO_RESTART_THREADEND",
    "APP_INTERNALEVENT_CPU_USAGE_IMPACT",
    "APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW",
    "APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS",
    "APP_INTERNALEVENT_VIDEO_ENCODER_CREATED",
    "APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT",
    "APP_INTERNALEVENT_DIRECT_CALL_FAILED",
    "APP_INTERNALEVENT_SETBACKGROUNDTHREADEND",
    "APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL",
    "APP_INTERNALEVENT_SCREEN_ADDED",
    "APP_INTERNALEVENT_SCREEN_REMOVED",
    "APP_INTERNALEVENT_SCREEN_CHANGED",
    "APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE",
    "APP_INTERNALEVENT_LEAVE_AND_RETRY",
    "APP_INTERNALEVENT_MANAGER_PATH_RESET",
};
static_assert(sizeof(kInternalEventNames) / sizeof(kInternalEventNames[0]) == 40, "internal events 0 to 39");

const char *const kCallbackEventNames[] = {
    "APP_CALLBACKEVENT_REMOTEDISCONNECT",
    "APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER",
    "APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER",
    "APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER",
    "APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED",
    "APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE",
    "APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER",
};

const char *const kHelperEventNames[] = {
    "APP_HELPEREVENT_SIGNIN",       "APP_HELPEREVENT_CLIENT_LINK",   "APP_HELPEREVENT_QUIT",
    "APP_HELPEREVENT_PING",         "APP_HELPEREVENT_ECHO",          "APP_HELPEREVENT_CAMERA_RESET",
    "APP_HELPEREVENT_CAMERA_BLOFF", "APP_HELPEREVENT_CAMERA_BLON",
};

// IN-event and private IN-event identifier ranges of the host's events.
constexpr ZelUint32 kInEventFirst = 99, kInEventLast = 99999;
constexpr ZelUint32 kPrivateInEventFirst = 200100, kPrivateInEventLast = 299999;

// The id whose push is dropped while a sound plays.
constexpr ZelUint32 kInEventPlaySound = 1000;

template <size_t N>
const char *NameFrom(const char *const (&names)[N], ZelUint32 index, const char *unknown)
{
    return index < N && names[index] != nullptr ? names[index] : unknown;
}

// A queued event and its copy of the producer's block are one allocation:
// the copy starts at the first 16-byte boundary after the record.
constexpr ZelUint32 kEventHeaderSize = (sizeof(AppLogicEvent) + 15u) & ~15u;

void FreeEvent(AppLogic *logic, AppLogicEvent *event)
{
    ZelAllocatorDeallocate(logic->allocator, event, kEventHeaderSize + event->size);
}

// The internal, manager, application-control and helper events go through
// their routing tables (AppLogicEvents.h); a callback event whose unit is not
// wired is logged as unhandled.
void Dispatch(AppLogic *logic, const AppLogicEvent *event)
{
    const HandlerHook *hook = s_handlerHook.load();
    if (hook != nullptr) {
        hook->hook(logic, event, hook->context);
        return;
    }
    switch (event->source) {
    case EVENT_SOURCE_INTERNAL:
    case EVENT_SOURCE_EPMP:
    case EVENT_SOURCE_YCAP:
    case EVENT_SOURCE_HELPER:
        AppLogicRouteEvent(logic, event);
        break;
    case EVENT_SOURCE_CALLBACK:
        // The device managers' events (1 to 5) go to the device logic.
        if (event->id >= APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER &&
            event->id <= APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE)
            AppLogicOnDeviceCallbackEvent(logic, event->id, event->data, event->size);
        else
            OnCallbackEvent(event->id, logic, event->data, event->size);
        break;
    default:
        LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled event %u of source %s!", event->id,
                  AppLogicEventSourceName(event->source));
        break;
    }
}

void OnGuiEvent(AppLogic *logic, const AppLogicEvent *event)
{
    const ZelUint32 id = event->id;
    if ((id >= kInEventFirst && id <= kInEventLast) || (id >= kPrivateInEventFirst && id <= kPrivateInEventLast)) {
        const HandlerHook *hook = s_handlerHook.load();
        if (hook != nullptr) {
            hook->hook(logic, event, hook->context);
        } else if (id <= kInEventLast) {
            AppLogicOnInEvent(logic, id, event->data, event->size);
        } else {
            AppLogicOnPrivateInEvent(logic, id, event->data, event->size);
        }
        return;
    }
    LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "Received unknown event from GUI!");
}

ZelInt32 EventThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    AppLogic *logic = static_cast<AppLogic *>(argument);
    while (logic->started.load()) {
        void *popped = nullptr;
        const ZelQueueStatus status = ZelQueuePopPolling(&logic->eventQueue, &popped, kPopLooks);
        AppLogicEvent *event = static_cast<AppLogicEvent *>(popped);
        if (status == ZEL_QUEUE_STOPPED) {
            FreeEvent(logic, event);
            break;
        }
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY) break;
        if (status != ZEL_QUEUE_OK) {
            LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueuePop() returned unknown status of %u!", (unsigned)status);
            break;
        }
        logic->currentSource.store(event->source);
        logic->currentId.store(event->id);
        {
            std::lock_guard<std::recursive_timed_mutex> hold(logic->eventHold);
            if (event->source == EVENT_SOURCE_GUI) {
                OnGuiEvent(logic, event);
            } else if (event->source <= EVENT_SOURCE_HELPER) {
                Dispatch(logic, event);
            } else {
                LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "queued event had unknown source of %u!", event->source);
            }
        }
        FreeEvent(logic, event);
    }
    logic->started.store(0);
    return 0;
}

// Frees what a stopped queue still holds; its items were never handled.
void DrainQueue(AppLogic *logic, ZelQueue *queue)
{
    void *item = nullptr;
    ZelQueueStatus status;
    while ((status = ZelQueueTryPop(queue, &item)) == ZEL_QUEUE_OK || status == ZEL_QUEUE_STOPPED) {
        if (item != nullptr) FreeEvent(logic, static_cast<AppLogicEvent *>(item));
        item = nullptr;
    }
}

void WaiterConstruct(AppLogicWaiter *waiter)
{
    waiter->state.store(0);
    ZelSemaphoreConstruct(&waiter->semaphore, 0);
}

// Releases a worker blocked on the waiter; true when one was waiting.
bool WaiterRelease(AppLogicWaiter *waiter)
{
    ZelUint32 waiting = 1;
    if (!waiter->state.compare_exchange_strong(waiting, 2)) return false;
    ZelSemaphoreRelease(&waiter->semaphore);
    return true;
}

// Reports a producer's refused push to the host, but only while the engine
// is still started: a refusal during shut-down is expected and silent.
ZelBool ReportRefusal(ZelBool queued, AppLogic *logic, const char *producer)
{
    if (!queued && SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "%s: OnEvent() returned error!", producer);
        SarvoClientSendError(logic->eventCallback, logic->eventCallbackData, SARVO_CLIENT_ERROR_QUEUE_REFUSED, 0);
    }
    return queued;
}

bool ApiStarted() { return SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED; }

}  // namespace

ZelInt32 AppLogicGetLogCategory(void) { return s_logCategory; }
void AppLogicSetLogCategory(ZelInt32 category) { s_logCategory = category; }

// The hook and its context change together: each setting fills the slot
// not in use and publishes it.
void AppLogicSetHandlerHookForTest(AppLogicHandlerHook hook, void *context)
{
    if (hook == nullptr) {
        s_handlerHook.store(nullptr);
        return;
    }
    s_handlerHookSlot ^= 1;
    s_handlerHookSlots[s_handlerHookSlot] = {hook, context};
    s_handlerHook.store(&s_handlerHookSlots[s_handlerHookSlot]);
}

void AppLogicFailStartCallForTest(ZelUint32 call) { s_failingStartCall.store(call); }

ZelBool AppLogicStartCallFailsForTest(ZelUint32 call)
{
    return call != 0 && s_failingStartCall.load() == call ? ZEL_TRUE : ZEL_FALSE;
}

const char *AppLogicStateName(ZelUint32 state) { return NameFrom(kStateNames, state, "<Unknown>"); }
const char *AppLogicEventSourceName(ZelUint32 source) { return NameFrom(kSourceNames, source, "unknown"); }
const char *AppInternalEventName(ZelUint32 id) { return NameFrom(kInternalEventNames, id, "<Unknown>"); }
const char *AppCallbackEventName(ZelUint32 id) { return NameFrom(kCallbackEventNames, id, "<Unknown>"); }
const char *AppHelperEventName(ZelUint32 id) { return NameFrom(kHelperEventNames, id, "<Unknown>"); }

ZelUint32 AppLogicPublicCallState(ZelUint32 state)
{
    return state < APP_STATE_COUNT ? kPublicCallState[state] : SARVO_CLIENT_CALL_STATE_IDLE;
}

ZelUint32 AppLogicGetPublicCallState(AppLogic *logic) { return AppLogicPublicCallState(logic->callState.load()); }

ZelBool AppLogicIsRetryOn(const AppLogic *logic) { return logic->isRetryOn != 0 ? ZEL_TRUE : ZEL_FALSE; }

const char *AppLogicGetEndpointId(const AppLogic *logic) { return logic->endpointIdText; }

ZelBool AppLogicEventSizeIsValid(ZelUint32 size, ZelUint32 need)
{
    if (size >= need) return ZEL_TRUE;
    LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
    return ZEL_FALSE;
}

void AppLogicSendOutEvent(AppLogic *logic, ZelUint32 id, void *param, ZelUint32 size)
{
    // A record of the wrong size would have the host read past it or
    // misread it: such an event counts as not built and is not sent.
    if (!AppOutEventRecordIsValid(id, param, size)) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "OUT event %u with a record of %u bytes is not sent!", id, size);
        return;
    }
    if (logic->eventCallback != nullptr) logic->eventCallback(id, param, size, logic->eventCallbackData);
}

void AppLogicSendLogicStarted(AppLogic *logic)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LOGIC_STARTED, nullptr, 0);
}

AppLogic *AppLogicConstruct(AppLogic *logic, SarvoClientEventCallback callback, void *callbackData,
                            void *parentWindow, const ZelInt32 *videoRect, ZelAllocator *allocator)
{
    const ZelUint8 roomSystem = logic->roomSystem;  // the start wrote it; construction keeps it
    logic->allocator = allocator;
    logic->eventCallback = callback;
    logic->eventCallbackData = callbackData;
    logic->callState.store(APP_STATE_IDLE);
    logic->tonePlaying.store(0);
    logic->started.store(0);
    logic->pushesInFlight.store(0);
    logic->currentSource.store(0);
    logic->currentId.store(0);
    logic->isRetryOn = 0;
    memset(logic->endpointIdText, 0, sizeof(logic->endpointIdText));
    logic->conferenceEndReason = 105;
    logic->parentWindow = parentWindow;
    const ZelInt32 noRect[4] = {};
    AppLogicSetVideoRect(logic, videoRect != nullptr ? videoRect : noRect);
    logic->roomSystem = roomSystem;
    logic->screenEventsEnabled.store(0);
    logic->deviceManagersReady.store(0);
    logic->screenListWanted = 0;
    LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "isRetryOn is %d", 0);

    if (ZelQueueConstruct(&logic->joinQueue, 1, allocator) == nullptr) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct join queue!");
        return nullptr;
    }
    if (ZelQueueConstruct(&logic->leaveQueue, 1, allocator) == nullptr) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct leave queue!");
        ZelQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    ZelMutexConstruct(&logic->speakerControlLock);
    ZelMutexConstruct(&logic->commandLock);
    logic->framework.store(nullptr);
    memset(logic->participantId, 0, sizeof(logic->participantId));
    memset(logic->invitingUser, 0, sizeof(logic->invitingUser));
    memset(logic->guestTag, 0, sizeof(logic->guestTag));
    memset(logic->authenticationCertificate, 0, sizeof(logic->authenticationCertificate));
    for (auto *flag : {&logic->muteAudioIn, &logic->muteAudioOut, &logic->mutedVideo, &logic->mutedServerAudioIn,
                       &logic->mutedServerVideo, &logic->statisticsEnabled, &logic->clientLinkEnabled,
                       &logic->helperRoomLinkEnabled, &logic->callWindowAutoClean})
        flag->store(0);
    logic->loginType.store(0);
    logic->bandwidthLevel.store(0);
    logic->cpuUtilisation.store(0);
    if (!AppLogicDevicesConstruct(logic)) {  // logged and undone by the devices
        ZelMutexDestruct(&logic->commandLock);
        ZelMutexDestruct(&logic->speakerControlLock);
        ZelQueueStop(&logic->leaveQueue);
        ZelQueueDestruct(&logic->leaveQueue);
        ZelQueueStop(&logic->joinQueue);
        ZelQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    logic->deviceManagersReady.store(1);
    UpdateDeviceSelectionManager(logic);
    logic->loginState.store(1);
    WaiterConstruct(&logic->bindUserWaiter);
    WaiterConstruct(&logic->epmpWaiter);
    WaiterConstruct(&logic->thirdWaiter);
    DeviceSelectionRegisterLogicOperations(logic);
    AppLogicWatchConstruct(logic);
    logic->constructed = 1;
    return logic;
}

void AppLogicDestruct(AppLogic *logic)
{
    if (!logic->constructed) return;
    logic->deviceManagersReady.store(0);
    AppLogicDevicesDestruct(logic);
    ZelQueueStop(&logic->leaveQueue);
    ZelQueueDestruct(&logic->leaveQueue);
    ZelQueueStop(&logic->joinQueue);
    ZelQueueDestruct(&logic->joinQueue);
    ZelMutexDestruct(&logic->speakerControlLock);
    ZelMutexDestruct(&logic->commandLock);
    ZelSemaphoreDestruct(&logic->bindUserWaiter.semaphore);
    ZelSemaphoreDestruct(&logic->epmpWaiter.semaphore);
    ZelSemaphoreDestruct(&logic->thirdWaiter.semaphore);
    AppLogicWatchDestruct(logic);
    logic->constructed = 0;
}

// Polls rather than waiting with a time-out: the timed wait's system call
// is one ThreadSanitizer does not see, so it would miss every take.
ZelBool AppLogicTakeEventHold(AppLogic *logic)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!logic->eventHold.try_lock()) {
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "The event thread is busy with event %u of source %s; not answered",
                  logic->currentId.load(), AppLogicEventSourceName(logic->currentSource.load()));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void AppLogicGiveEventHold(AppLogic *logic) { logic->eventHold.unlock(); }

ZelBool AppLogicIsRunning(const AppLogic *logic) { return logic->started.load() != 0; }

ZelBool AppLogicIsPortalInterfaceDisabled(const AppLogic *)
{
    return SarvoClientGetOptionalFeatures()->portalInterfaceOff != 0 ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

// Undoes a start that failed after its thread was built: the loop ends with
// the stopped queue, the thread is joined, anything queued is freed; false.
ZelBool UndoStart(AppLogic *logic)
{
    logic->started.store(0);
    ZelQueueStop(&logic->eventQueue);
    ZelThreadDestruct(&logic->eventThread);
    while (logic->pushesInFlight.load() != 0) std::this_thread::yield();
    DrainQueue(logic, &logic->eventQueue);
    ZelQueueDestruct(&logic->eventQueue);
    return ZEL_FALSE;
}

}  // namespace

ZelBool AppLogicStart(AppLogic *logic, const char *endpointId)
{
    if (logic->started.load()) return ZEL_TRUE;
    if (ZelQueueConstruct(&logic->eventQueue, APP_LOGIC_QUEUE_CAPACITY, logic->allocator) == nullptr) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueConstruct() returned error!");
        return ZEL_FALSE;
    }
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&logic->eventThread, "AppLogicEventThread", priority, 0, EventThreadEntry, logic) ==
        nullptr) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelQueueDestruct(&logic->eventQueue);
        return ZEL_FALSE;
    }
    AppLogicSignInRegister();
    AppLogicJoinRegister();
    AppLogicWatchRegister();
    AppLogicCallRegister();
    AppLogicDeviceEventsRegister();
    AppFeccRegisterCommands();
    AppLogicAudioRegister();
    AppLogicInCallRegister();   // in-call controls and queries
    AppLogicQueriesRegister();
    AppLogicShareRegister();
    AppLogicAlarmsRegister();
    AppLogicStatsRegister();
    AppLogicCommandAnswersRegister();  // host commands answered from the settings
    SarvoClientSoapInitializeListOfThreads(logic);
    // Read once per start: the portal hears whether this endpoint offers
    // lecture mode.
    SoapInterfaceSetLectureModeDisabled(SarvoClientGetOptionalFeatures()->lectureModeOff != 0 ? ZEL_TRUE : ZEL_FALSE);
    PortalDataCacheRegister();
    logic->started.store(1);
    if (!ZelThreadStart(&logic->eventThread)) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        return UndoStart(logic);
    }
    // The two protocol clients: the manager's, then the application-control
    // client that serves the manager's application messages. Each undoes
    // itself when it fails; what was built before it is undone here.
    if (!AppLogicManagerClientCreate(logic, endpointId)) return UndoStart(logic);
    if (!AppLogicYcapClientCreate(logic)) {
        AppLogicManagerClientDestroy(logic);
        return UndoStart(logic);
    }
    if (!AppLogicInterfaceWatchStart(logic)) {  // the network interfaces' watch
        AppLogicBindUserStop(logic);  // stops and frees the application-control client
        AppLogicManagerClientDestroy(logic);
        return UndoStart(logic);
    }
    strncpy(logic->endpointIdText, endpointId != nullptr ? endpointId : "", sizeof(logic->endpointIdText) - 1);
    logic->endpointIdText[sizeof(logic->endpointIdText) - 1] = '\0';
    logic->screenEventsEnabled.store(1);
    logic->screenListWanted = 1;
    LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "Using Tiles for rendering");
    AppLogicDevicesStarted(logic);
    return ZEL_TRUE;
}

ZelBool AppLogicStop(AppLogic *logic)
{
    if (!logic->started.load()) return ZEL_TRUE;
    // A sign-in waiting for the manager holds its portal request thread
    // until the wait ends (up to a minute): it is cancelled first, as the
    // host's login cancel would, or the wait below would run its full 36 s.
    AppLogicCancelSignIn(logic);
    // Portal request threads end on the event thread, so they are waited
    // for while it still runs; they may still hand search pages to the
    // cache, which stops after them (its thread, too, ends through the
    // event thread).
    ZelBool portalThreadsEnded = SarvoClientSoapUninitializeListOfThreads(logic);
    PortalDataCacheOnLogicStop(logic);
    // A search the cache started before it saw its stop is waited for too.
    if (portalThreadsEnded) portalThreadsEnded = SarvoClientSoapUninitializeListOfThreads(logic);
    logic->screenEventsEnabled.store(0);
    if (logic->callState.load() != APP_STATE_IDLE) {
        LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "application not in idle state, state = %u! Terminating the call",
                  logic->callState.load());
        ForceTerminatecall(logic);
    }
    AppLogicDevicesStop(logic);
    AppLogicAudioStop(logic);
    StopStatistics(logic);
    AppLogStopProcessCPUUsage();
    AppLogicInterfaceWatchStop(logic);
    // The manager client stops here; its requests in the queue stay the
    // logic's. The application-control client stops only with its
    // destruction, once the event thread has ended: the transactions it
    // hands to the queue are its own, and its stop frees them.
    AppLogicManagerClientStop(logic);
    ZelQueueStop(&logic->eventQueue);
    logic->started.store(0);

    bool released = WaiterRelease(&logic->bindUserWaiter);
    if (WaiterRelease(&logic->epmpWaiter)) {
        logic->loginState.store(0);
        released = true;
    }
    released = WaiterRelease(&logic->thirdWaiter) || released;
    for (int step = 0; released && step < kStopPollSteps; ++step) {
        if (logic->bindUserWaiter.state.load() == 0 && logic->epmpWaiter.state.load() == 0 &&
            logic->thirdWaiter.state.load() == 0)
            break;
        ZelThreadSleep(kStopPollStep);
    }

    ZelThreadDestruct(&logic->eventThread);
    // The call's workers end before the join's objects go.
    AppLogicCallStop(logic);
    AppLogicInCallBackgroundStop();  // the background thread, before the object goes
    // No join end can be handled any more: a join worker still running is
    // woken and waited for, then the call's objects go.
    AppLogicJoinStop(logic);
    AppFeccConfClientUninit();
    AppLogicSignInStop(logic);
    // A producer that saw the flag set is refused by the stopped queue at
    // once; it only has to leave before the queue is freed.
    while (logic->pushesInFlight.load() != 0) std::this_thread::yield();
    DrainQueue(logic, &logic->eventQueue);
    ZelQueueDestruct(&logic->eventQueue);
    // Portal request threads whose end event was drained unhandled.
    SoapInterfaceReapThreads();
    LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "Finished AppLogic stop");
    return portalThreadsEnded;
}

void AppLogicDumpQueueInfo(AppLogic *logic)
{
    ZelQueue *queue = &logic->eventQueue;
    LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "queue had %u items in it, capacity of %u items", ZelQueueGetSize(queue),
              ZelQueueGetCapacity(queue));
    LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "Currently processing  %u, event of %u", logic->currentSource.load(),
              logic->currentId.load());
    // The head may be popped and freed between the peek and the read; the
    // queue's lock does not cover the item, so the dump reads nothing from it
    // unless a copy of its fields was taken under that lock.
    void *head = nullptr;
    ZelUint32 source = 0, id = 0;
    bool peeked = false;
    ZelConditionLockLock(&queue->lock);
    if (queue->readPos != queue->writePos) {
        head = *queue->readPos;
        const AppLogicEvent *event = static_cast<const AppLogicEvent *>(head);
        source = event->source;
        id = event->id;
        peeked = true;
    }
    ZelConditionLockUnlock(&queue->lock);
    if (peeked) {
        LOGIC_LOG(ZEL_LOG_LEVEL_INFO, "topmost queued event had source of %s, event of %u",
                  AppLogicEventSourceName(source), id);
    }
}

// Counts a push from its test of the running flag to its return, so that a
// stop never destructs the queue under a producer that saw it running.
struct PushInFlight
{
    explicit PushInFlight(AppLogic *logic) : logic_(logic) { logic_->pushesInFlight.fetch_add(1); }
    ~PushInFlight() { logic_->pushesInFlight.fetch_sub(1); }
    AppLogic *logic_;
};

namespace {

// The queued copy of an event; null (logged) when it cannot be allocated.
AppLogicEvent *NewEvent(ZelUint32 source, ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    const ZelUint32 copied = data != nullptr ? size : 0;
    if (copied > UINT32_MAX - kEventHeaderSize) {
        LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate %u bytes!", size);
        return nullptr;
    }
    AppLogicEvent *event =
        static_cast<AppLogicEvent *>(ZelAllocatorAllocate(logic->allocator, kEventHeaderSize + copied));
    if (event == nullptr) {
        if (copied != 0) {
            LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate %u bytes!", size);
        } else {
            LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate event!");
        }
        return nullptr;
    }
    event->source = source;
    event->id = id;
    event->data = nullptr;
    event->size = copied;
    if (copied != 0) {
        event->data = reinterpret_cast<unsigned char *>(event) + kEventHeaderSize;
        memcpy(event->data, data, copied);
    }
    return event;
}

}  // namespace

ZelBool AppLogicTryOnEvent(ZelUint32 source, ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic,
                           ZelBool *full)
{
    PushInFlight inFlight(logic);
    *full = ZEL_FALSE;
    if (!logic->started.load()) return ZEL_FALSE;
    AppLogicEvent *event = NewEvent(source, id, data, size, logic);
    if (event == nullptr) return ZEL_FALSE;
    if (ZelQueueTryPush(&logic->eventQueue, event)) return ZEL_TRUE;
    *full = ZelQueueIsStopped(&logic->eventQueue) ? ZEL_FALSE : ZEL_TRUE;
    FreeEvent(logic, event);
    return ZEL_FALSE;
}

ZelBool AppLogicOnEvent(ZelUint32 source, ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    PushInFlight inFlight(logic);
    if (!logic->started.load()) return ZEL_FALSE;
    if (id == kInEventPlaySound && logic->tonePlaying.load()) {
        LOGIC_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring request to play tone as another tone is being played.");
        return ZEL_TRUE;
    }
    AppLogicEvent *event = NewEvent(source, id, data, size, logic);
    if (event == nullptr) return ZEL_FALSE;
    ZelUint32 queued = 0;
    for (int attempt = 1;; ++attempt) {
        if (ZelQueueTryPushCounted(&logic->eventQueue, event, &queued)) break;
        if (ZelQueueIsStopped(&logic->eventQueue)) {
            LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue stopped!");
            FreeEvent(logic, event);
            return ZEL_FALSE;
        }
        LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "ZelQueueTryPush() failed, queue probably full, will wait and retry");
        ZelThreadSleep(kPushRetryWait);
        if (attempt == kPushTries) {
            LOGIC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed too many times!");
            AppLogicDumpQueueInfo(logic);
            FreeEvent(logic, event);
            return ZEL_FALSE;
        }
    }
    if (ZelQueueGetCapacity(&logic->eventQueue) - queued <= 1) {
        LOGIC_LOG(ZEL_LOG_LEVEL_WARNING, "queue at or near capacity");
        AppLogicDumpQueueInfo(logic);
    }
    return ZEL_TRUE;
}

ZelBool AppLogicOnGuiEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_GUI, id, data, size, logic), logic, "AppLogicOnGuiEvent");
}

ZelBool AppLogicOnEpmpEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_EPMP, id, data, size, logic), logic, "AppLogicOnEpmpEvent");
}

ZelBool AppLogicOnYcapEvent(ZelUint32 id, ZelUint32 value, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_YCAP, id, &value, sizeof(value), logic), logic,
                         "AppLogicOnYcapEvent");
}

ZelBool AppLogicOnHelperEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_HELPER, id, data, size, logic), logic,
                         "AppLogicOnHelperEvent");
}

ZelBool AppLogicOnCallbackEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_CALLBACK, id, data, size, logic), logic,
                         "AppLogicOnCallbackEvent");
}

ZelBool AppLogicSendInternalEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return ReportRefusal(AppLogicOnEvent(EVENT_SOURCE_INTERNAL, id, data, size, logic), logic,
                         "AppLogicSendInternalEvent");
}
