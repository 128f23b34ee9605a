#include "AppLogicJoin.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "SarvoClient.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicFrameworkCommands.h"
#include "AppLogicInCall.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "AppLogicStats.h"
#include "AppLogicTransports.h"
#include "AppLogicWatch.h"
#include "AppLogicWebProxy.h"
#include "ZelAppFramework.h"
#include "ZelClientMediaSession.h"
#include "ZelHost.h"
#include "ZelLog.h"
#include "ZelRedPlugIn.h"
#include "ZelSpeexPlugIn.h"
#include "ZelString.h"
#include "ZelUri.h"

#define JOIN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// The web proxy on the way to a media proxy, looked up when the settings
// ask for discovery; an empty host when none applies.
void CollectMediaProxyWebProxy(const char *proxy, const char *port, AppLogicWebProxyConfiguration *web)
{
    AppWpadClientRequest request;
    memset(&request, 0, sizeof(request));
    const std::string destination = std::string(proxy) + ":" + (port != nullptr ? port : "");
    if (AppLogicCollectWebProxyConfiguration(&request, web, destination.c_str()) && request.flags != 0)
        AppWpadGetWebProxy(&request, web, 1);
}

bool RouterProxyHasWebProxy(const char *proxy, const char *port)
{
    AppLogicWebProxyConfiguration web;
    memset(&web, 0, sizeof(web));
    CollectMediaProxyWebProxy(proxy, port, &web);
    const bool found = web.host[0] != '\0';
    // The credentials are not kept beyond the question.
    memset(&web, 0, sizeof(web));
    return found;
}

AppLogicJoinState s_join;

// The worker's outcome (the internal event it queues).
enum JoinOutcome : ZelUint32
{
    JOIN_GOOD = APP_INTERNALEVENT_JOINTHREADEND_GOOD,
    JOIN_BAD = APP_INTERNALEVENT_JOINTHREADEND_BAD,
    JOIN_RETRY = APP_INTERNALEVENT_JOINTHREADEND_RETRY,
    JOIN_TIMEOUT = APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT,
};

// A personal text as the log may show it: only while the log is not
// confidential.
const char *LogSafe(const char *text)
{
    if (text == nullptr) return "";
    return SarvoClientGetLogConfidentialityLevel() == 0 ? text : "********";
}

void CopyBounded(char *to, size_t size, const char *from)
{
    if (from == nullptr) from = "";
    const size_t length = strnlen(from, size - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

// Wakes the worker; a wake-up already queued is enough.
void WakeJoinWorker(AppLogic *logic) { ZelQueueTryPush(&logic->joinQueue, nullptr); }

// The participant's callbacks (the participant's user data is the logic).
void OnJoinAck(ZelAppParticipant **handle, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "got connect callback");
    // The conference's self view as the settings have it; a speaker muted
    // before the join asks the router for no audio streams.
    ZelLocalParticipant *local = ZelAppParticipantGetLocalParticipant(handle);
    if (local != nullptr) {
        ZelLocalParticipantSetSelfViewPolicy(
            local, static_cast<ZelInt32>(AppConfigurationGetSelfViewLoopbackPolicy(&appConfig)));
        const ZelUint32 state = logic->callState.load();
        if (logic->muteAudioOut.load() && (state == APP_STATE_JOINING || state == APP_STATE_JOINED))
            ZelLocalParticipantSetDynamicAudio(local, 0);
    }
    s_join.joinAcknowledged.store(1);
    WakeJoinWorker(logic);
}

void OnJoinNAck(ZelAppParticipant **, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    s_join.joinRefused.store(1);
    WakeJoinWorker(logic);
}

void OnParticipantLeaveAck(ZelAppParticipant **, void *userData) { OnLeaveAck(static_cast<AppLogic *>(userData)); }

// The connection to the router failed: a waiting join or leave worker is
// woken; otherwise the event thread learns it as callback event 0.
void OnParticipantRemoteDisconnect(ZelAppParticipant **, ZelInt32 type, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Got connection failed callback");
    ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_JOINING) {
        // A waiting worker takes it as a refusal. After the router's
        // acknowledgement the worker may have ended already: the disconnect
        // is kept for the event thread, which ends the call with it once the
        // join is finished.
        s_join.pendingDisconnect.store(static_cast<ZelUint32>(type) + 1u);
        s_join.remoteDisconnectSeen.store(1);
        s_join.joinRefused.store(1);
        WakeJoinWorker(logic);
        if (logic->callState.load() == APP_STATE_JOINING) {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Router disconnected while joining: left to the join");
            return;
        }
        if (s_join.pendingDisconnect.exchange(0) == 0) return;
        // The join was finished meanwhile, before the event thread looked.
        state = logic->callState.load();
    }
    if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY) {
        OnRemoteDisconnectLeaving(logic);
        return;
    }
    const ZelUint32 block = static_cast<ZelUint32>(type);
    if (!AppLogicOnCallbackEvent(APP_CALLBACKEVENT_REMOTEDISCONNECT, &block, sizeof(block), logic) &&
        AppLogicIsRunning(logic))
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
}

// The media's connectivity checks failed for every medium: a waiting join
// takes it as a refusal; a joined call leaves and joins again (through the
// media proxy when one is known).
void OnParticipantConnectivityFailed(ZelAppParticipant **, ZelInt32, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_JOINING) {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Got RTP session connectivity check failed callback while joining");
        s_join.joinRefused.store(1);
        WakeJoinWorker(logic);
        return;
    }
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Got RTP session connectivity check failed callback is state %d",
             static_cast<int>(state));
    if (state == APP_STATE_JOINED &&
        !AppLogicSendInternalEvent(APP_INTERNALEVENT_LEAVE_AND_RETRY, nullptr, 0, logic))
        JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send LEAVE and retry internal request");
}

// The participant's fifth callback: nothing to do.
void OnParticipantEvent14(ZelAppParticipant **, ZelInt32, void *) {}

// The audio codecs of the call beside the participant's own.
void RegisterAudioCodecs(ZelApp *app)
{
    if (!ZelAppParticipantRegisterEncoderPlugIn(&app->participant, "RED", ZelRedEncoderPlugInGetOps(), 0) ||
        !ZelAppParticipantRegisterEncoderPlugIn(&app->participant, "SPEEX", ZelSpeexEncoderPlugInGetOps(), 0))
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppParticipantRegisterEncoderPlugIn() returned error!");
    if (!ZelAppParticipantRegisterDecoderPlugIn(&app->participant, "RED", ZelRedDecoderPlugInGetOps(), 0) ||
        !ZelAppParticipantRegisterDecoderPlugIn(&app->participant, "SPEEX", ZelSpeexDecoderPlugInGetOps(), 0))
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppParticipantRegisterDecoderPlugIn() returned error!");
}

// After the bandwidth limits: the renderer leaves the pixel rates of its
// windows to the router, except with a portal of the 2.1 line, whose
// routers take the rates the renderer works out.
void ApplyPixelRateMode(ZelApp *app)
{
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    const bool older = version != nullptr && version[0] != '\0' && strstr(version, "2.1.") != nullptr;
    ZelAppRendererSetUnlimitedPixelRate(&app->renderer, older ? ZEL_FALSE : ZEL_TRUE);
}

// Alarm 13 ("Using proxy"): raised while the call goes through a media
// proxy the settings do not ask for, else cleared.
void UpdateUsingProxyAlarm(AppLogic *logic)
{
    if (s_join.proxyNow && !s_join.alwaysProxy) {
        RaiseAlarm(logic, APP_ALARM_USING_PROXY, 1);
    } else if (AppLogicAlarmIsRaised(logic, APP_ALARM_USING_PROXY)) {
        ClearAlarm(logic, APP_ALARM_USING_PROXY);
    }
}

// A join abandoned after the worker built its participant (a cancel or a
// refusal once the router was asked) lets the participant and its media go
// now, as a call's clean-up does, not at the next join or the engine's
// stop: the media stop, then the participant goes (or the whole object,
// when the call window is cleaned with the call).
//
// The participant's call is ended first (the worker's failure end did that
// when it had asked the router), and the participant goes only once no
// callback of that call is under way any more: the router's answer may
// cross the cancel, and its callbacks use the renderer and the
// participant. A leaving call holds its conference and its session besides
// the callbacks in flight; no new callback starts once it leaves.
bool CallbacksInFlight(ZelApp *app)
{
    ZelLocalParticipant *local = ZelAppParticipantGetLocalParticipant(&app->participant);
    if (local == nullptr) return false;
    ZelMutexLock(&local->lock);
    const bool inFlight = local->callState == ZEL_LP_DISCONNECTING &&
                          local->holdCount - local->conferenceHeld - local->sessionHeld > 0;
    ZelMutexUnlock(&local->lock);
    return inFlight;
}

void TakeDownAbandonedJoin(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || (app->participant == nullptr && !app->srtpFactoryBuilt)) return;
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Releasing the participant of the abandoned join");
    StopMedia(logic);
    if (app->participant != nullptr) {
        // A cancelled retry or time-out did not leave yet.
        ZelLocalParticipant *local = ZelAppParticipantGetLocalParticipant(&app->participant);
        const ZelLocalParticipantCallState call =
            local != nullptr ? ZelLocalParticipantGetCallState(local) : ZEL_LP_IDLE;
        if (call != ZEL_LP_IDLE && call != ZEL_LP_DISCONNECTING && call != ZEL_LP_TERMINATED)
            ZelAppParticipantLeave(&app->participant);
        // Real time, not the engine's clock: the callbacks run on their own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CallbacksInFlight(app)) {
            if (std::chrono::steady_clock::now() > deadline) {
                // Kept for the next join or the engine's stop.
                JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "The abandoned join's participant is still busy; kept");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (logic->callWindowAutoClean.load()) {
        DestroyZelAppObj(logic);
    } else {
        DestroyZelAppParticipant(logic);
    }
}

void OnJoinTimerExpiry(ZelTimer *, void *data)
{
    AppLogic *logic = static_cast<AppLogic *>(data);
    s_join.joinTimerExpired.store(1);
    WakeJoinWorker(logic);
}

void DestroyJoinTimer()
{
    if (!s_join.joinTimerBuilt) return;
    ZelTimerStop(&s_join.joinTimer);
    ZelTimerDestruct(&s_join.joinTimer);
    s_join.joinTimerBuilt = 0;
}

// A step the worker passes only while the join is not cancelled; otherwise
// it logs why and fails. Passing it tells the host of the progress.
bool ProgressCheck(AppLogic *logic, const char *where)
{
    if (s_join.joinCancelled.load()) {
        if (s_join.userCancel.load()) {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "got user cancel %s", where);
        } else if (strcmp(where, "after blocking ZelQueuePop()") == 0) {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Call cancelled after blocking ZelQueuePop()");
        } else {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Call is cancelled %s", where);
        }
        return false;
    }
    return LogicSendProgressTick(logic) != ZEL_FALSE;
}

// Between steps: a cancelled join goes straight to the failure end.
bool AbnormallyTerminated()
{
    if (!s_join.joinCancelled.load()) return false;
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Call is abnormally terminated");
    s_join.abnormalEnd.store(1);
    return true;
}

void QueueOutcome(AppLogic *logic, ZelUint32 outcome)
{
    const ZelUint8 cancelled = s_join.joinCancelled.load();
    if (!AppLogicSendInternalEvent(outcome, &cancelled, sizeof(cancelled), logic) && AppLogicIsRunning(logic))
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
}

// The router URI of the join: the server URL with the conference as its
// user part.
bool BuildTargetUri(AppLogic *logic, ZelUri *uri)
{
    std::string text = s_join.serverUrl;
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find('@') == std::string::npos && s_join.conferenceId[0] != '\0')
        text.insert(colon + 1, std::string(s_join.conferenceId) + "@");
    if (ZelUriConstructCStr(uri, text.c_str(), logic->allocator) == nullptr) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelUriConstructCStr() returned error!");
        return false;
    }
    return true;
}

// The pending lecture view, applied once the participant exists and again
// when the conference is joined.
void ApplyPendingLectureCommand(AppLogic *logic)
{
    AppLogicLecture *lecture = AppLogicGetLecture(logic);
    if (lecture->started.load() && lecture->requestedViewMode != 3) {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Pending lecture mode command found :  (%d)",
                 static_cast<int>(lecture->requestedViewMode));
        LogicSetLectureModeViews(logic, lecture->requestedViewMode);
    } else {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "No pending lecture mode command");
    }
}

// The router's disconnect kept while the join was finished, once the call
// has left APP_STATE_JOINING: a joined call ends with it, a leave under way
// completes; otherwise the call is already ending.
void TakePendingDisconnect(AppLogic *logic)
{
    const ZelUint32 pending = s_join.pendingDisconnect.exchange(0);
    if (pending == 0) return;
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_JOINED) {
        const ZelUint32 type = pending - 1u;
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Router disconnected while the join was finished");
        RemoteDisconnect(logic, &type, sizeof(type));
    } else if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY) {
        OnRemoteDisconnectLeaving(logic);
    }
}

void JoinEnded(AppLogic *logic, ZelUint32 outcome, const void *data, ZelUint32 size)
{
    const ZelUint8 cancelled = data != nullptr && size >= 1 ? *static_cast<const ZelUint8 *>(data) : 0;
    ZelThreadJoin(&s_join.joinThread);
    ZelThreadDestruct(&s_join.joinThread);
    s_join.joinRunning.store(0);
    switch (outcome) {
    case JOIN_GOOD:
        if (cancelled) {
            EndJoin(logic, ZEL_FALSE, ZEL_TRUE);
        } else {
            JoinGood(logic);
        }
        break;
    case JOIN_RETRY:
    case JOIN_TIMEOUT:
        if (cancelled || s_join.abnormalEnd.load()) {
            TakeDownAbandonedJoin(logic);
            LogicJoinAbandoned(logic);
        } else {
            EndJoin(logic, ZEL_TRUE, outcome == JOIN_TIMEOUT ? ZEL_TRUE : ZEL_FALSE);
        }
        break;
    default:
        TakeDownAbandonedJoin(logic);
        LogicJoinAbandoned(logic);
        break;
    }
    s_join.joinCancelled.store(0);
    // A direct router join is never retried; the next join command says
    // again how it joins.
    s_join.directJoin = 0;
    TakePendingDisconnect(logic);
}

void OnJoinGood(AppLogic *logic, const void *data, ZelUint32 size) { JoinEnded(logic, JOIN_GOOD, data, size); }
void OnJoinBad(AppLogic *logic, const void *data, ZelUint32 size) { JoinEnded(logic, JOIN_BAD, data, size); }
void OnJoinRetry(AppLogic *logic, const void *data, ZelUint32 size) { JoinEnded(logic, JOIN_RETRY, data, size); }
void OnJoinTimeout(AppLogic *logic, const void *data, ZelUint32 size) { JoinEnded(logic, JOIN_TIMEOUT, data, size); }
void OnLeaveAndRetry(AppLogic *logic, const void *, ZelUint32)
{
    // A joined call whose media failed: its statistics and a far-end camera
    // under control end before the clean-up lets the participant go, as a
    // router's disconnect has it.
    if (logic->callState.load() == APP_STATE_JOINED) {
        StopStatistics(logic);
        AppFeccClearControlledParticipant();
    }
    EndJoin(logic, ZEL_TRUE, ZEL_TRUE);
}

ZelBool OnGuiCancel(AppLogic *logic, const void *, ZelUint32)
{
    Cancel(logic, ZEL_TRUE);
    return ZEL_TRUE;
}

}  // namespace

AppLogicJoinState *AppLogicGetJoinState(AppLogic *) { return &s_join; }

ZelBool StartJoin(AppLogic *logic)
{
    if (s_join.joinRunning.load()) {
        JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "join thread already started!");
        return ZEL_TRUE;
    }
    AppLogicStopDeviceTestsForJoin(logic);
    // A framework start read the idle state before this join and may be
    // rebuilding the object now: the join takes the object it leaves.
    AppLogicFrameworkStartWait();
    if (AppLogicGetApp(logic) == nullptr && !CreateZelAppObj(logic))
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateZelAppObj() returned error!");
    // The media binds to the stored interface addresses (the event thread is
    // their one writer): collected here when nothing stored them yet, and
    // refreshed as a change of the interfaces when they no longer match.
    AppLogicConnectivity *connectivity = AppLogicGetConnectivity(logic);
    ZelSocketAddress current[APP_LOGIC_MAX_ADDRESSES];
    ZelUint32 count = 0;
    if (LogicGetAllValidNetworkInferfaceAddresses(logic, &count, logic->allocator, current)) {
        if (connectivity->count == 0) {
            memcpy(connectivity->addresses, current, count * sizeof(current[0]));
            connectivity->count = count;
        } else if (LogicHaveNetworkInterfacesChanged(logic, current, count)) {
            RefreshStoredValidIpAddress(logic);
        }
    }
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_join.joinThread, "AppLogicJoinThread", priority, 0, JoinThreadEntry, logic) == nullptr) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return ZEL_FALSE;
    }
    s_join.joinCancelled.store(0);
    s_join.abnormalEnd.store(0);
    s_join.rosterPending.store(0);
    s_join.activeReported.store(0);
    s_join.joinRunning.store(1);
    if (!ZelThreadStart(&s_join.joinThread)) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        s_join.joinRunning.store(0);
        ZelThreadDestruct(&s_join.joinThread);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelUint32 AppLogicGetAddressFamily(ZelAllocator *allocator, const char *address)
{
    const ZelUint32 kIpv4 = 2, kIpv6 = 23, kBoth = 24;
    // After the five-character scheme ("scxp:"), up to the parameters.
    if (address == nullptr || strlen(address) <= 5) return kIpv4;
    std::string host(address + 5);
    const size_t parameters = host.find(';');
    if (parameters != std::string::npos) host.resize(parameters);
    if (host.empty()) return kIpv4;
    ZelHost found;
    ZelInt32 status = 0;
    if (ZelHostConstructCStr(&found, host.c_str(), allocator, &status) == nullptr) return kIpv4;
    bool v4 = false, v6 = false;
    const ZelUint32 count = ZelVectorSize(ZelSocketAddress)(&found);
    for (ZelUint32 i = 0; i < count; ++i) {
        const ZelSocketAddress *a = ZelVectorAt(ZelSocketAddress)(&found, i);
        if (a->family == kIpv4) v4 = true;
        if (a->family == kIpv6) v6 = true;
    }
    ZelHostDestruct(&found);
    if (v4 && v6) return kBoth;
    return v6 ? kIpv6 : kIpv4;
}

ZelInt32 JoinThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    const bool noFallback = AppConfigurationGetProxySettingsForceProxy(&appConfig) != 0;
    s_join.reachedRouter.store(0);
    s_join.fallbackArmed.store(0);
    ZelUint32 outcome = JOIN_BAD;
    char proxyHost[APP_LOGIC_PROXY_HOST_SIZE] = "";
    char proxyPort[APP_LOGIC_PROXY_PORT_SIZE] = "";
    bool armTimer = false;
    ZelApp *app = nullptr;

    do {
        // Step 3: the start of the join.
        LogicSendStartProgressEvent(logic);
        if (AbnormallyTerminated()) break;

        // Step 4: through a media proxy now, later, or not at all.
        if (!s_join.directJoin) {
            GetCurrentSarvoRouterProxyAddress(logic, proxyHost, proxyPort);
            const bool known = proxyHost[0] != '\0';
            const bool useNow = known && (s_join.proxyRetry || s_join.alwaysProxy);
            if (known && !useNow && !noFallback) armTimer = true;
            if (!useNow) proxyHost[0] = proxyPort[0] = '\0';
        }
        s_join.proxyNow = proxyHost[0] != '\0' ? 1 : 0;
        // A media proxy reached without a web proxy relays IPv4 only: a
        // router with no IPv4 address gets no retry through it.
        if (s_join.proxyNow && s_join.proxyRetry && !RouterProxyHasWebProxy(proxyHost, proxyPort) &&
            AppLogicGetAddressFamily(logic->allocator, s_join.serverUrl) == 23) {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "SarvoRouter has only IPV6 address. Will not retry using SarvoProxy");
            break;
        }
        if (AbnormallyTerminated()) break;

        // Step 5: the application object.
        if (!ProgressCheck(logic, "before CreateZelAppObj()")) break;
        if (AppLogicGetApp(logic) == nullptr && !CreateZelAppObj(logic)) {
            JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateZelAppObj() returned error!");
            break;
        }
        app = AppLogicGetApp(logic);

        // Step 6: the participant, then the media.
        if (!CreateZelAppParticipant(s_join.proxyNow ? proxyHost : nullptr, s_join.proxyNow ? proxyPort : nullptr,
                                     s_join.displayName, logic, s_join.userId)) {
            JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateZelAppParticipant() returned error!");
            break;
        }
        SetMaxSendReceiveBandWidth(logic);
        ApplyPixelRateMode(app);
        UpdateUsingProxyAlarm(logic);
        if (!ProgressCheck(logic, "after CreateZelAppObj()")) {
            DestroyZelAppParticipant(logic);
            break;
        }
        StartMedia(logic);
        if (!ProgressCheck(logic, "after StartMedia()")) {
            UpdateState(APP_STATE_LEAVING, logic);
            StopMedia(logic);
            DestroyZelAppParticipant(logic);
            break;
        }

        // Step 7: the answer's flags, and the fallback timer.
        s_join.joinAcknowledged.store(0);
        s_join.joinRefused.store(0);
        s_join.joinTimerExpired.store(0);
        s_join.remoteDisconnectSeen.store(0);
        s_join.pendingDisconnect.store(0);
        void *stale = nullptr;
        ZelQueueTryPop(&logic->joinQueue, &stale);
        if (armTimer) {
            ZelSocketTimerLoop *loop = ZelAppFrameworkGetSocketTimerLoop();
            if (loop == nullptr || ZelTimerConstruct(&s_join.joinTimer, OnJoinTimerExpiry, logic,
                                                     ZelSocketTimerLoopGetTimerManager(loop)) == nullptr) {
                JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerConstruct() returned error!");
                AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
                break;
            }
            s_join.joinTimerBuilt = 1;
            ZelTime seconds = AppConfigurationGetJoinRetryTimer(&appConfig);
            if (AppLogicGetAppState(logic)->videoPreference == 3) seconds *= 3;
            if (!ZelTimerStart(&s_join.joinTimer, seconds * ZEL_TIME_NS_PER_SEC)) {
                JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerStart() returned ZEL_FALSE!");
                AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
                break;
            }
            s_join.fallbackArmed.store(1);
        }

        // Step 8: ask the router.
        ZelUri target;
        if (!BuildTargetUri(logic, &target)) {
            AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
            break;
        }
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "joining conference at selected SarvoRouter");
        s_join.reachedRouter.store(1);
        if (!ZelAppParticipantJoin(&app->participant, &target)) {
            JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "ZelAppParticipantJoin failed");
            s_join.joinRefused.store(1);
        }
        ZelUriDestruct(&target);
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "returned from ZelAppParticipantJoin()");
        if (!ProgressCheck(logic, "after ZelAppParticipantJoin()")) {
            if (s_join.userCancel.load()) LogicSendEndProgressEvent(logic);
            break;
        }

        // Step 9: wait for the answer, the timer or a cancel.
        if (!s_join.joinRefused.load()) {
            void *item = nullptr;
            const ZelQueueStatus status = ZelQueuePop(&logic->joinQueue, &item);
            if (status == ZEL_QUEUE_STOPPED || status == ZEL_QUEUE_STOPPED_AND_EMPTY) {
                JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "past ZelQueuePop(), queue stopped prematurely!");
                AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
                break;
            }
        }
        if (!ProgressCheck(logic, "after blocking ZelQueuePop()")) {
            if (s_join.userCancel.load()) LogicSendEndProgressEvent(logic);
            break;
        }

        // Step 10: the outcome.
        if (s_join.joinAcknowledged.load()) {
            outcome = JOIN_GOOD;
        } else if (s_join.joinRefused.load()) {
            if (s_join.fallbackArmed.load() && !s_join.joinCancelled.load()) {
                outcome = JOIN_RETRY;
            } else {
                JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "JoinNAck() called!");
                SetConferenceEndReason(logic, APP_JOIN_REFUSAL_REASON);
            }
        } else if (s_join.joinTimerExpired.load()) {
            outcome = JOIN_TIMEOUT;
        } else {
            JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "past ZelQueuePop(), no callbacks!");
            AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        }
    } while (false);

    DestroyJoinTimer();
    if (outcome != JOIN_BAD) {
        // Step 11.
        QueueOutcome(logic, outcome);
        return 0;
    }
    // Step 12: the failure end.
    app = AppLogicGetApp(logic);
    if (s_join.reachedRouter.load() && app != nullptr && app->participant != nullptr)
        ZelAppParticipantLeave(&app->participant);
    QueueOutcome(logic, JOIN_BAD);
    LogicSendEndProgressEvent(logic);
    return 0;
}

ZelBool CreateZelAppParticipant(const char *proxy, const char *port, const char *displayName, AppLogic *logic,
                                const char *userId)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    DestroyZelAppParticipant(logic);
    // The participant's local URI names this endpoint: the participant ID
    // the manager gave, else the endpoint's own identifier.
    char localHost[sizeof(logic->participantId)];
    ZelMutexLock(&logic->commandLock);
    CopyBounded(localHost, sizeof(localHost), logic->participantId);
    ZelMutexUnlock(&logic->commandLock);
    if (localHost[0] == '\0') CopyBounded(localHost, sizeof(localHost), AppLogicGetEndpointId(logic));
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Joining using ID %s with userID of %s and display name %s", localHost,
             LogSafe(userId), LogSafe(displayName));

    const bool viaProxy = !s_join.directJoin && proxy != nullptr && proxy[0] != '\0';
    AppLogicWebProxyConfiguration web;
    memset(&web, 0, sizeof(web));
    if (viaProxy) {
        CollectMediaProxyWebProxy(proxy, port, &web);
    }
    const ZelUint16 low = static_cast<ZelUint16>(AppConfigurationGetMediaLowPort(&appConfig));
    const ZelUint16 high = static_cast<ZelUint16>(AppConfigurationGetMediaHighPort(&appConfig));
    ZelBool built = ZEL_FALSE;
    if (app->encryptionNeeded) {
        if (!viaProxy) {
            built = CreateSecureLocalParticipant(displayName, logic, localHost, low, high);
            if (!built) JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSecureLocalParticipant() returned error!");
        } else {
            built = CreateSecureProxiedLocalParticipant(logic, displayName, localHost, low, high, proxy, port, web.host,
                                                        web.port, web.user, web.password);
            if (!built) JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSecureProxiedLocalParticipant() returned error!");
        }
    } else if (viaProxy) {
        built = CreateLocalParticipantProxied(displayName, port, web.host, logic, localHost, low, high, proxy, web.port,
                                              web.user, web.password);
        if (!built) JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateLocalParticipantProxied() returned error!");
    } else {
        built = CreateLocalParticipant(logic, displayName, localHost, low, high);
        if (!built) JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "CreateLocalParticipant() returned error!");
    }
    if (!built) {
        AppLogicSendCallError(logic, viaProxy ? 84u : APP_END_REASON_WORKER_FAILED, nullptr);
        return ZEL_FALSE;
    }
    JOIN_LOG(ZEL_LOG_LEVEL_DEBUG, "viaSarvoProxy = %s   viaWebProxy = %s",
             AppLogicGetConnectivity(logic)->viaSarvoProxy.load() ? "ZEL_TRUE" : "ZEL_FALSE",
             app->viaWebProxy ? "ZEL_TRUE" : "ZEL_FALSE");

    ZelAppParticipantSetJoinAckCallback(&app->participant, OnJoinAck);
    ZelAppParticipantSetJoinNAckCallback(&app->participant, OnJoinNAck);
    ZelAppParticipantSetRemoteDisconnectCallback(&app->participant, OnParticipantRemoteDisconnect);
    ZelAppParticipantSetLeaveAckCallback(&app->participant, OnParticipantLeaveAck);
    ZelAppParticipantSetEvent14Callback(&app->participant, OnParticipantEvent14);
    ZelAppParticipantSetConnectivityFailedCallback(&app->participant, OnParticipantConnectivityFailed);
    RegisterAudioCodecs(app);
    // Without a bound every remote video and application source of a large
    // call keeps a decoder and its thread.
    ZelLocalParticipant *local = ZelAppParticipantGetLocalParticipant(&app->participant);
    if (local != nullptr)
        ZelClientMediaSessionSetDecoderCacheSize(&local->mediaSession, ZEL_CLIENT_DECODER_CACHE_SIZE);
    ZelAppRendererAttachParticipant(&app->renderer, &app->participant);
    ZelAppCapturerAttachParticipant(&app->capturer, &app->participant);
    LogicSetTemporalSpatialPreference(logic);
    LogicConfigureCpuResourceManager(logic);
    LogicFeccCallStarted(logic);
    ApplyPendingLectureCommand(logic);
    return ZEL_TRUE;
}

ZelBool JoinSvcs(AppLogic *logic, const void *block, ZelUint32 size)
{
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Entered");
    const ZelUint32 state = logic->callState.load();
    if (state != APP_STATE_IDLE) {
        JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "Unexpected state of %s!", AppLogicStateName(state));
        AppLogicSendCallError(logic,
                              state == APP_STATE_ANSWERING || state >= APP_STATE_JOINING ? APP_END_REASON_UNEXPECTED_STATE
                                                                                          : APP_END_REASON_CANNOT_JOIN,
                              nullptr);
        return ZEL_FALSE;
    }
    if (!AppLogicEventSizeIsValid(size, sizeof(SarvoClientPrivateInEventJoinSvcs))) return ZEL_FALSE;
    SarvoClientPrivateInEventJoinSvcs request;
    memcpy(&request, block, sizeof(request));
    request.host[sizeof(request.host) - 1] = '\0';
    request.port[sizeof(request.port) - 1] = '\0';
    request.conferenceId[sizeof(request.conferenceId) - 1] = '\0';
    UpdateState(APP_STATE_JOINING, logic);
    s_join.directJoin = 1;
    AppLogicGetCall(logic)->serviceJoin = 1;
    s_join.managerSecured = request.tls == 1 ? 1 : 0;
    AppLogicGetConnectivity(logic)->secureSignaling.store(s_join.managerSecured);
    const int written = snprintf(s_join.serverUrl, sizeof(s_join.serverUrl), "scxp:%s:%s;transport=%s", request.host,
                                 request.port, request.tls == 1 ? "TLS" : "TCP");
    if (written < 0 || static_cast<size_t>(written) >= sizeof(s_join.serverUrl)) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructFormatted() returned error!");
        s_join.serverUrl[0] = '\0';
        AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        ClearConferenceStatus(logic);
        return ZEL_FALSE;
    }
    CopyBounded(s_join.conferenceId, sizeof(s_join.conferenceId), request.conferenceId);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Request to join conference %s on SVCS with address %s", s_join.conferenceId,
             s_join.serverUrl);
    s_join.alwaysProxy = 0;
    s_join.proxyRetry = 0;
    if (!StartJoin(logic)) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "StartJoin() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        ClearConferenceStatus(logic);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void JoinGood(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppLogicAppHasParticipant(app) || logic->callState.load() != APP_STATE_JOINING) {
        AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(APP_STATE_JOINED, logic);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Now in conference");
    StartStatistics(logic);
    if (!logic->muteAudioIn.load() && !logic->mutedServerAudioIn.load()) LogicStartStoppedCallMicrophone(logic);
    const ZelUint32 on[2] = {1, 0};
    if (logic->muteAudioIn.load() || logic->mutedServerAudioIn.load()) {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "calling ZelAppCapturerUnshareAudio_() to enforce server side muting");
        ZelAppCapturerUnshareAudio_(&app->capturer);
        if (logic->mutedServerAudioIn.load())
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, const_cast<ZelUint32 *>(on),
                                 sizeof(on));
        if (logic->muteAudioIn.load()) {
            JOIN_LOG(ZEL_LOG_LEVEL_INFO, "sending SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN");
            AppLogicSendOutEvent(logic, 1500u, const_cast<ZelUint32 *>(on), sizeof(on));
        }
    }
    if (logic->mutedVideo.load() || logic->mutedServerVideo.load()) {
        ZelAppCapturerStopVideo(&app->capturer);
        if (logic->mutedVideo.load())
            AppLogicSendOutEvent(logic, 1502u, const_cast<ZelUint32 *>(on), sizeof(on));
        if (logic->mutedServerVideo.load())
            AppLogicSendOutEvent(logic, 1504u, const_cast<ZelUint32 *>(on), sizeof(on));
    }
    if (logic->muteAudioOut.load()) AppLogicSendOutEvent(logic, 1501u, const_cast<ZelUint32 *>(on), sizeof(on));
    ApplyPendingLectureCommand(logic);
    LogicFeccCallJoined(logic);
    const bool names = AppConfigurationGetShowConfParticipantName(&appConfig) != 0;
    ZelAppRendererShowParticipantNames(&app->renderer, names ? ZEL_TRUE : ZEL_FALSE);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Display name is tuned %s", names ? "on" : "off");
    if (s_join.suppressConferenceActive) {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE suppressed");
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_SUPPRESSED, nullptr, 0);
    } else {
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, nullptr, 0);
    }
    LogicSetRendererDynamicWatch(logic);
    LogicControlSelfViewWatch(logic);
    // The participants the router named while the join was being finished
    // (before the activation above): a change after this point is reported
    // by whoever sees it.
    s_join.activeReported.store(1);
    if (s_join.rosterPending.exchange(0)) LogicReportParticipantCount(&app->renderer, logic);
}

ZelBool LogicConferenceActiveReported(void) { return s_join.activeReported.load() != 0 ? ZEL_TRUE : ZEL_FALSE; }

void LogicSetConferenceActiveReportedForTest(ZelBool reported) { s_join.activeReported.store(reported ? 1 : 0); }

ZelBool LogicHoldParticipantChangeUntilJoined(AppLogic *logic)
{
    s_join.rosterPending.store(1);
    JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Participants changed while joining: reported once joined");
    // JoinGood may have looked before the change was kept: then it is the
    // caller's to report, unless JoinGood took it after all.
    if (logic->callState.load() != APP_STATE_JOINED || !s_join.activeReported.load()) return ZEL_FALSE;
    return s_join.rosterPending.exchange(0) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

void EndJoin(AppLogic *logic, ZelBool retry, ZelBool reachedRouter)
{
    ZelApp *app = AppLogicGetApp(logic);
    AppLogicCall *call = AppLogicGetCall(logic);
    if (AppLogicAppHasParticipant(app) && logic->callState.load() == APP_STATE_JOINING) {
        if (reachedRouter) {
            void *stale = nullptr;
            ZelQueueTryPop(&logic->leaveQueue, &stale);
            UpdateState(retry ? APP_STATE_LEAVING_RETRY : APP_STATE_LEAVING, logic);
            call->leaveWaitsForAck.store(retry ? 0 : 1);
            if (!StartLeave(logic)) {
                JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "StartLeave() returned error!");
                AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
                ClearConferenceStatus(logic);
            }
            return;
        }
        UpdateState(retry ? APP_STATE_CLEANUP_RETRY : APP_STATE_CLEANUP, logic);
    } else {
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        if (!retry) {
            ClearConferenceStatus(logic);
            return;
        }
        UpdateState(APP_STATE_LEAVING_RETRY, logic);
        logic->isRetryOn = 1;
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "isRetryOn is %d", 1);
    }
    if (!StartCleanup(logic)) {
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "StartCleanup() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ClearConferenceStatus(logic);
    }
}

void RetryJoin(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_CLEANUP_RETRY || state == APP_STATE_LEAVING_RETRY) {
        UpdateState(APP_STATE_JOINING, logic);
        s_join.proxyRetry = 1;
        logic->isRetryOn = 1;
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "isRetryOn is %d", 1);
        if (StartJoin(logic)) return;
        JOIN_LOG(ZEL_LOG_LEVEL_ERROR, "StartJoin() returned error!");
    }
    AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
    ClearConferenceStatus(logic);
}

void CleanupDone(AppLogic *logic)
{
    if (logic->callWindowAutoClean.load()) {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Executing DestroyZelAppObj()");
        DestroyZelAppObj(logic);
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "returned from DestroyZelAppObj()");
    } else {
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "Executing DestroyZelAppParticipant()");
        DestroyZelAppParticipant(logic);
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "returned from DestroyZelAppParticipant()");
    }
    switch (logic->callState.load()) {
    case APP_STATE_CLEANUP:
        // The host learns that the conference ended before the call returns
        // to idle; with an end reason stored the reset reports both.
        if (logic->conferenceEndReason == APP_END_REASON_NONE)
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, nullptr, 0);
        ClearConferenceStatus(logic);
        break;
    case APP_STATE_CLEANUP_RETRY:
        RetryJoin(logic);
        break;
    case APP_STATE_LEAVING_RETRY:
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        RetryJoin(logic);
        break;
    default:
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ClearConferenceStatus(logic);
        break;
    }
}

void Cancel(AppLogic *logic, ZelBool userCancel)
{
    const ZelUint32 state = logic->callState.load();
    const char *name = AppLogicStateName(state);
    switch (state) {
    case APP_STATE_IDLE:
        CancelGuestLogin(logic);
        return;
    case APP_STATE_WAIT_CALLING:
        AppLogicCallStopWorker(&AppLogicGetCall(logic)->waitCalling);
        return;
    case APP_STATE_CALLING:
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will end call", name);
        s_join.userCancel.store(userCancel ? 1 : 0);
        StopCalling(logic);
        return;
    case APP_STATE_JOINING:
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will stop join", name);
        s_join.userCancel.store(userCancel ? 1 : 0);
        if (s_join.joinRunning.load()) {
            s_join.joinCancelled.store(1);
            WakeJoinWorker(logic);
        }
        return;
    case APP_STATE_JOINED:
        JOIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will leave", name);
        s_join.userCancel.store(userCancel ? 1 : 0);
        Leave(logic);
        return;
    default:
        JOIN_LOG(ZEL_LOG_LEVEL_WARNING, "in state %s - nothing to do", name);
        return;
    }
}

void AppLogicJoinRegister(void)
{
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_JOINTHREADEND_GOOD, OnJoinGood);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_JOINTHREADEND_BAD, OnJoinBad);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_JOINTHREADEND_RETRY, OnJoinRetry);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT, OnJoinTimeout);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LEAVE_AND_RETRY, OnLeaveAndRetry);
    AppLogicSetInEventOperation(200, OnGuiCancel);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, JoinSvcs);
    AppLogicFrameworkCommandsRegister();
}

void AppLogicJoinStop(AppLogic *logic)
{
    if (s_join.joinRunning.load()) {
        s_join.joinCancelled.store(1);
        WakeJoinWorker(logic);
        ZelThreadJoin(&s_join.joinThread);
        ZelThreadDestruct(&s_join.joinThread);
        s_join.joinRunning.store(0);
    }
    s_join.joinCancelled.store(0);
    AppLogicFrameworkCommandsStop(logic);  // a start thread builds no object after this
    StopMedia(logic);
    DestroyZelAppObj(logic);
}
