// The call state machine: transitions, end reasons, the progress events of
// the join, the ringing, calling and wait-calling workers, the invitation and
// the host's answer, and the registration of the call's event handlers.
#include "AppLogicCall.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicJoin.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelClientUtils.h"
#include "ZelCondition.h"
#include "ZelLog.h"
#include "ZelTime.h"

#define CALL_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

AppLogicCall s_call;

// One lock and condition pace every call worker: a worker waits its second
// on it, and stopping a worker wakes them all so the stopped one leaves at
// once (the others go back to waiting for the rest of their second).
struct Pace
{
    ZelConditionLock lock;
    ZelCondition condition;
    bool built = false;
};
Pace s_pace;

void PaceBuild()
{
    if (s_pace.built) return;
    ZelConditionLockConstruct(&s_pace.lock);
    ZelConditionConstruct(&s_pace.condition, &s_pace.lock);
    s_pace.built = true;
}

void WakeWorkers()
{
    ZelConditionLockLock(&s_pace.lock);
    ZelConditionNotifyAll(&s_pace.condition);
    ZelConditionLockUnlock(&s_pace.lock);
}

// The portal request types that start or join a call.
bool IsCallStartingRequest(ZelUint32 type)
{
    switch (type) {
    case 5: case 6: case 7: case 18: case 19: case 56: case 57: case 58:
        return true;
    default:
        return false;
    }
}

std::string LogSafe(const char *text)
{
    if (text == nullptr || text[0] == '\0' || ZelLogGetConfidentialityLevel() == 0) return text != nullptr ? text : "";
    char buffer[512];
    ZelClientUtilsGetUnreadableCharInCharOut(text, buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

void CopyText(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from != nullptr ? from : "");
}

// ---- the timing workers ---------------------------------------------------------

ZelInt32 AnsweringThreadEntry(ZelThread *, void *argument);
ZelInt32 CallingThreadEntry(ZelThread *, void *argument);
ZelInt32 WaitCallingThreadEntry(ZelThread *, void *argument);

}  // namespace

AppLogicCall *AppLogicGetCall(AppLogic *) { return &s_call; }

// ---- helpers other call files share -----------------------------------------------

// Waits one second of the runtime's clock; false (at once) when the worker
// was told to stop.
bool AppLogicCallWaitSecond(AppLogicWorker *worker)
{
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + ZEL_TIME_NS_PER_SEC;
    ZelConditionLockLock(&s_pace.lock);
    while (worker->running.load() && ZelTimeGetCurrentMonotonicTime() < deadline)
        ZelConditionWaitUntil(&s_pace.condition, deadline);
    ZelConditionLockUnlock(&s_pace.lock);
    return worker->running.load() != 0;
}

// Builds and starts a worker at the middle priority, after destroying a
// stale one of the same kind. False (logged, flag cleared) on failure.
bool AppLogicCallStartWorker(AppLogicWorker *worker, const char *name, ZelThreadEntry entry, AppLogic *logic)
{
    if (worker->built) {
        worker->running.store(0);
        WakeWorkers();
        ZelThreadDestruct(&worker->thread);
        worker->built = 0;
    }
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&worker->thread, name, priority, 0, entry, logic) == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        worker->running.store(0);
        return false;
    }
    worker->built = 1;
    worker->running.store(1);
    if (!ZelThreadStart(&worker->thread)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        worker->running.store(0);
        ZelThreadDestruct(&worker->thread);
        worker->built = 0;
        return false;
    }
    return true;
}

// Clears the worker's flag, wakes it and waits for it (nothing for one that
// was never built).
void AppLogicCallStopWorker(AppLogicWorker *worker)
{
    worker->running.store(0);
    WakeWorkers();
    if (!worker->built) return;
    ZelThreadDestruct(&worker->thread);
    worker->built = 0;
}

// Joins a worker that reported its end; its flag is cleared.
void AppLogicCallJoinWorker(AppLogicWorker *worker)
{
    if (worker->built) {
        ZelThreadDestruct(&worker->thread);
        worker->built = 0;
    }
    worker->running.store(0);
}

// Queues an internal event from a worker; a refusal while the engine runs
// is logged under the worker's name and reported as OUT 100 with 86 unless
// quiet.
bool AppLogicCallPost(AppLogic *logic, ZelUint32 id, const char *who, const char *line, bool quiet)
{
    if (AppLogicOnEvent(EVENT_SOURCE_INTERNAL, id, nullptr, 0, logic)) return true;
    if (SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "%s: %s", who, line);
        if (!quiet) SarvoClientSendError(logic->eventCallback, logic->eventCallbackData, SARVO_CLIENT_ERROR_QUEUE_REFUSED, 0);
    }
    return false;
}

// ---- states and end reasons ---------------------------------------------------------

void UpdateState(ZelUint32 state, AppLogic *logic)
{
    logic->callState.store(state);
    CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "Changing Call state to %s", AppLogicStateName(state));
    ZelUint32 value = AppLogicPublicCallState(state);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALL_STATE, &value, sizeof(value));
}

void SetConferenceEndReason(AppLogic *logic, ZelUint32 reason)
{
    if (logic->callState.load() == APP_STATE_IDLE) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "in idle state!");
        return;
    }
    if (logic->conferenceEndReason == APP_END_REASON_NONE) logic->conferenceEndReason = reason;
}

void AppLogicSendCallError(AppLogic *logic, ZelUint32 code, const char *text)
{
    SarvoClientOutEventError record = {};
    record.errorCode = code;
    if (text != nullptr) {
        // Up to 256 characters; the rest stays zero.
        const size_t length = strnlen(text, 256);
        memcpy(record.text, text, length);
    }
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ERROR, &record, sizeof(record));
}

ZelBool LogicIsItSafeToEnterCallState(const void *request, ZelUint32 requestType, AppLogic *logic)
{
    if (request == nullptr || !IsCallStartingRequest(requestType)) return ZEL_TRUE;
    const ZelUint32 state = logic->callState.load();
    if (state != APP_STATE_LEAVING && state != APP_STATE_CLEANUP_RETRY) return ZEL_TRUE;
    CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Current state is %d and therefore we can not process request=%d",
             static_cast<int>(state), static_cast<int>(requestType));
    return ZEL_FALSE;
}

// ---- progress events -----------------------------------------------------------------

void LogicSendStartProgressEvent(AppLogic *logic)
{
    unsigned char record[SARVO_CLIENT_START_PROGRESS_SIZE] = {};
    record[0] = 6;
    char *name = reinterpret_cast<char *>(record + 4);
    ZelUint32 id = SARVO_CLIENT_OUT_EVENT_JOINING;
    if (AppLogicIsRetryOn(logic)) {
        id = SARVO_CLIENT_OUT_EVENT_PROXY_JOINING;
    } else if (logic->callState.load() == APP_STATE_ANSWERING) {
        id = SARVO_CLIENT_OUT_EVENT_CALLING;
        CopyText(name, SARVO_CLIENT_START_PROGRESS_NAME_SIZE, s_call.callPeerText);
    } else {
        CopyText(name, SARVO_CLIENT_START_PROGRESS_NAME_SIZE, AppLogicGetJoinState(logic)->conferenceName);
    }
    AppLogicSendOutEvent(logic, id, record, sizeof(record));
}

ZelBool LogicSendProgressTick(AppLogic *logic)
{
    if (AppLogicGetJoinState(logic)->joinCancelled.load()) return ZEL_FALSE;
    ZelUint32 id = SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS;
    if (AppLogicIsRetryOn(logic)) {
        id = SARVO_CLIENT_OUT_EVENT_PROXY_JOIN_PROGRESS;
    } else if (logic->callState.load() == APP_STATE_ANSWERING) {
        id = SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS;
    }
    AppLogicSendOutEvent(logic, id, nullptr, 0);
    return ZEL_TRUE;
}

void LogicSendEndProgressEvent(AppLogic *logic)
{
    ZelUint32 value = 200;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_END_PROGRESS, &value, sizeof(value));
}

// ---- the timing workers -------------------------------------------------------------------

namespace {

ZelInt32 AnsweringThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    ZelUint32 left = s_call.ringTimeout.load();
    while (s_call.answering.running.load() && left > 0) {
        if (!AppLogicCallWaitSecond(&s_call.answering)) break;
        if (logic->callState.load() != APP_STATE_ANSWERING) break;
        --left;
    }
    s_call.ringTimeout.store(0);
    if (left == 0 && logic->callState.load() == APP_STATE_ANSWERING) {
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED, nullptr, 0);
        AppLogicCallPost(logic, APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT, "AnswerThreadEntry", "OnEvent() returned error!",
                         false);
    }
    s_call.answering.running.store(0);
    return 0;
}

ZelInt32 CallingThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    for (ZelUint32 tick = 0; tick < APP_CALLING_SECONDS && s_call.calling.running.load(); ++tick) {
        if (!AppLogicCallWaitSecond(&s_call.calling)) break;
        if (logic->callState.load() != APP_STATE_CALLING || s_call.calling.running.load() != 1) break;
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS, nullptr, 0);
    }
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, nullptr, 0);
    AppLogicCallPost(logic, APP_INTERNALEVENT_CALLINGTHREADEND, "CallingThreadEntry",
                     "OnEvent() returned error on calling thread end", false);
    return 0;
}

ZelInt32 WaitCallingThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    if (!s_call.waitCalling.running.load()) return 0;
    for (ZelUint32 second = 0; second < APP_WAIT_CALLING_SECONDS; ++second) {
        if (!AppLogicCallWaitSecond(&s_call.waitCalling)) return 0;
        if (logic->callState.load() != APP_STATE_WAIT_CALLING) return 0;
    }
    if (logic->callState.load() == APP_STATE_WAIT_CALLING)
        AppLogicCallPost(logic, APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT, "WaitCallingThreadEntry",
                         "OnEvent() returned error!", true);
    return 0;
}

}  // namespace

ZelBool StartAnswer(AppLogic *logic)
{
    return AppLogicCallStartWorker(&s_call.answering, "AppLogicAnsweringThread", AnsweringThreadEntry, logic);
}

ZelBool StartWaitCalling(AppLogic *logic)
{
    return AppLogicCallStartWorker(&s_call.waitCalling, "AppLogicWaitCallingThread", WaitCallingThreadEntry, logic);
}

ZelBool StartCalling(AppLogic *logic)
{
    if (s_call.calling.built) AppLogicCallStopWorker(&s_call.calling);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_call.calling.thread, "AppLogicCallingThread", priority, 0, CallingThreadEntry, logic) ==
        nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return ZEL_FALSE;
    }
    s_call.calling.built = 1;
    s_call.calling.running.store(1);
    if (!ZelThreadStart(&s_call.calling.thread)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        s_call.calling.running.store(0);
        ZelThreadDestruct(&s_call.calling.thread);
        s_call.calling.built = 0;
        ClearConferenceStatus(logic);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void StopCalling(AppLogic *)
{
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Stopping calling thread");
    s_call.calling.running.store(0);
    WakeWorkers();
}

void AppLogicEnterWaitCalling(AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_IDLE) return;
    UpdateState(APP_STATE_WAIT_CALLING, logic);
    StartWaitCalling(logic);
}

static void LeaveWaitCalling(AppLogic *logic)
{
    AppLogicCallStopWorker(&s_call.waitCalling);
    UpdateState(APP_STATE_IDLE, logic);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, nullptr, 0);
}

void AppLogicLeaveWaitCallingTimedOut(AppLogic *logic) { LeaveWaitCalling(logic); }
void AppLogicLeaveWaitCallingFailed(AppLogic *logic) { LeaveWaitCalling(logic); }

void LogicEndAnswerTimeoutThread(AppLogic *)
{
    if (s_call.answering.built || s_call.answering.running.load()) AppLogicCallStopWorker(&s_call.answering);
}

// "Conf:" a conference invitation, "Call:" a point-to-point call; anything
// else is taken whole as a point-to-point call. Blanks after the prefix are
// skipped.
void ParseInviteSource(const char *source, ZelUint8 *pointToPoint, char *inviter, ZelUint32 size)
{
    const char *text = source;
    if (strncmp(source, "Conf:", 5) == 0) {
        *pointToPoint = 0;
        text += 5;
    } else if (strncmp(source, "Call:", 5) == 0) {
        *pointToPoint = 1;
        text += 5;
    } else {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Invite source without qualifier. Assuming point-to-point call");
        *pointToPoint = 1;
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (size > 0) CopyText(inviter, size, text);
}

// ---- the invitation and the host's answer -------------------------------------------------

void EpmpInvite(AppLogic *logic, AppEpmpEndpointInviteRequest *invite)
{
    if (invite == nullptr) return;
    AppEpmpEndpoint *endpoint = AppLogicGetManagerEndpoint();
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_IDLE) {
        UpdateState(APP_STATE_ANSWERING, logic);
        ZelUint8 pointToPoint = 0;
        char inviter[128] = {};
        const ZelString *source = AppEpmpEndpointInviteRequestGetSource(invite);
        if (source != nullptr && ZelStringLength(source) > 0)
            ParseInviteSource(ZelStringCStr(source), &pointToPoint, inviter, sizeof(inviter));
        const ZelUint32 timeout =
            AppConfigurationGetAutoAnswer(&appConfig) ? 0u : AppEpmpEndpointInviteRequestGetDuration(invite);
        s_call.ringTimeout.store(timeout);
        if (!AppEpmpEndpointInviteClose(endpoint, invite)) {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointJoinResponse() returned error");
            return;
        }
        s_call.callKind.store(APP_CALL_INCOMING);
        AppLogicGetJoinState(logic)->directCall = pointToPoint;
        CopyText(s_call.callPeerText, sizeof(s_call.callPeerText), inviter);
        ZelMutexLock(&logic->commandLock);
        CopyText(logic->invitingUser, sizeof(logic->invitingUser), inviter);
        ZelMutexUnlock(&logic->commandLock);
        unsigned char record[383] = {};
        CopyText(reinterpret_cast<char *>(record), 382,
                 logic->callState.load() == APP_STATE_ANSWERING ? inviter : "<None>");
        record[382] = pointToPoint;
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_INCOMING_CALL, record, sizeof(record));
        if (timeout != 0 && !StartAnswer(logic)) {
            s_call.ringTimeout.store(0);
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "StartAnswer() returned error!");
        }
        return;
    }
    if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP) {
        // Handled again once the call in progress has ended.
        if (!AppLogicCallRequeue(logic, APP_EPMP_EVENT_INVITE, invite)) AppEpmpEndpointInviteClose(endpoint, invite);
        return;
    }
    if (!AppEpmpEndpointReportAnswer(endpoint, APP_ANSWER_BUSY))
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportAnswer() returned error");
    AppEpmpEndpointInviteClose(endpoint, invite);
}

void EpmpAnswer(AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_ANSWERING) return;
    SetMuteOptionsFromGlobalSettings(logic);
    if (!AppEpmpEndpointReportAnswer(AppLogicGetManagerEndpoint(), APP_ANSWER_ACCEPTED)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportAnswer() returned error");
        return;
    }
    ZelMutexLock(&logic->commandLock);
    const std::string inviter = LogSafe(logic->invitingUser);
    ZelMutexUnlock(&logic->commandLock);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Response sent to server: fromUserID = %s", inviter.c_str());
    // The answering worker sees the state change within its second.
    UpdateState(APP_STATE_ACCEPTED, logic);
    // The ring tone ends with the ringing: its thread is waited for.
    AppLogicAudioEndRingtone(logic);
}

void EpmpDecline(AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_ANSWERING) return;
    if (!AppEpmpEndpointReportAnswer(AppLogicGetManagerEndpoint(), APP_ANSWER_DECLINED)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportAnswer() returned error");
        return;
    }
    ZelMutexLock(&logic->commandLock);
    const std::string inviter = LogSafe(logic->invitingUser);
    ZelMutexUnlock(&logic->commandLock);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Declined call from user %s", inviter.c_str());
    ClearConferenceStatus(logic);
}

// ---- the leave worker's wake-ups (engine and timer threads) ------------------------------------

void OnLeaveAck(AppLogic *logic)
{
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "got leave completed callback");
    const ZelUint32 state = logic->callState.load();
    if (state != APP_STATE_LEAVING && state != APP_STATE_LEAVING_RETRY) return;
    s_call.leaveAckReceived.store(1);
    ZelQueueTryPush(&logic->leaveQueue, nullptr);
}

void OnLeaveTimerExpiry(AppLogic *logic)
{
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Leave timer expired");
    s_call.leaveTimerExpired.store(1);
    ZelQueueTryPush(&logic->leaveQueue, nullptr);
}

void OnRemoteDisconnectLeaving(AppLogic *logic)
{
    s_call.leaveAckReceived.store(1);
    ZelQueueTryPush(&logic->leaveQueue, nullptr);
}

void LogicAbortJoin(AppLogic *logic)
{
    AppLogicJoinState *join = AppLogicGetJoinState(logic);
    if (!join->joinRunning.load()) return;
    join->joinCancelled.store(1);
    ZelQueueTryPush(&logic->joinQueue, nullptr);
}

// ---- registration -------------------------------------------------------------------------------

namespace {

template <typename T>
T *RequestOf(const void *data, ZelUint32 size)
{
    if (data == nullptr || !AppLogicEventSizeIsValid(size, sizeof(void *))) return nullptr;
    T *request = nullptr;
    memcpy(&request, data, sizeof(request));
    return request;
}

void OnInvite(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpInvite(logic, RequestOf<AppEpmpEndpointInviteRequest>(data, size));
}
void OnCalling(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpCalling(logic, RequestOf<AppEpmpEndpointCallingRequest>(data, size));
}
void OnReject(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpReject(logic, RequestOf<AppEpmpEndpointRejectRequest>(data, size));
}
void OnCancel(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpCancel(logic, RequestOf<AppEpmpEndpointCancelRequest>(data, size));
}
void OnJoin(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpJoin(logic, RequestOf<AppEpmpEndpointJoinRequest>(data, size));
}
void OnLeave(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpLeave(logic, RequestOf<AppEpmpEndpointLeaveRequest>(data, size));
}

void OnLeaveThreadEnd(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicCallJoinWorker(&s_call.leave);
    LeaveDone(logic);
}
void OnCleanupThreadEnd(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicCallJoinWorker(&s_call.cleanup);
    CleanupDone(logic);
}
void OnAnswerTimeout(AppLogic *logic, const void *, ZelUint32)
{
    LogicEndAnswerTimeoutThread(logic);
    AnswerTimeout(logic);
}
void OnCallingThreadEnd(AppLogic *logic, const void *, ZelUint32) { CallingThreadEnd(logic); }
void OnWaitCallingTimeout(AppLogic *logic, const void *, ZelUint32) { AppLogicLeaveWaitCallingTimedOut(logic); }
void OnDirectCallFailed(AppLogic *logic, const void *, ZelUint32) { AppLogicLeaveWaitCallingFailed(logic); }

ZelBool InLeave(AppLogic *logic, const void *, ZelUint32)
{
    // A host that leaves before the call is joined (a guest signed in whose
    // join is under way) leaves what is under way: it ends as a cancel ends
    // it, and no conference starts for a host that left.
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_JOINING) {
        Cancel(logic, ZEL_TRUE);
        return ZEL_TRUE;
    }
    Leave(logic);
    return ZEL_TRUE;
}
ZelBool InAnswer(AppLogic *logic, const void *, ZelUint32)
{
    EpmpAnswer(logic);
    return ZEL_TRUE;
}
ZelBool InDecline(AppLogic *logic, const void *, ZelUint32)
{
    EpmpDecline(logic);
    return ZEL_TRUE;
}

}  // namespace

void AppLogicCallRegister(void)
{
    PaceBuild();
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_INVITE, OnInvite);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_CALLING, OnCalling);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_REJECT, OnReject);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_CANCEL, OnCancel);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_JOIN, OnJoin);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_LEAVE, OnLeave);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LEAVETHREADEND, OnLeaveThreadEnd);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_CLEANUPTHREADEND, OnCleanupThreadEnd);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT, OnAnswerTimeout);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_CALLINGTHREADEND, OnCallingThreadEnd);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT,
                            OnWaitCallingTimeout);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DIRECT_CALL_FAILED, OnDirectCallFailed);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_LEAVE, InLeave);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_ANSWER, InAnswer);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_DECLINE, InDecline);
    s_call.callKind.store(APP_CALL_NONE);
    s_call.joinRequeueCount = 0;
}
