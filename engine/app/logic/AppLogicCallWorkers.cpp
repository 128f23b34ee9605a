// The end of a call: the leave and clean-up workers, the steps the event
// thread takes when they report back, the answer and calling time-outs, the
// router's disconnect, a network change during a call, forced termination
// at stop, and the one reset of every per-call field.
#include <stdio.h>
#include <string.h>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicAlarms.h"
#include "AppLogicCall.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicConnectivity.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "AppLogicStats.h"
#include "AppLogicWatch.h"
#include "SarvoClientInternal.h"
#include "ZelLog.h"
#include "ZelQueue.h"

#define CALL_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

#define SARVO_CLIENT_PRIVATE_OUT_EVENT_RECONNECTING_SIGNED_IN_USER 201300u

namespace {

// Drops a wake-up left in the leave queue by an earlier call.
void DropStaleLeaveItem(AppLogic *logic)
{
    // Takes at most one item and does not block. An item left behind would let the next leave
    // worker's ZelQueuePop return at once, before the framework had answered that leave.
    void *item = nullptr;
    ZelQueueTryPop(&logic->leaveQueue, &item);
}

void OnLeaveTimer(ZelTimer *, void *data) { OnLeaveTimerExpiry(static_cast<AppLogic *>(data)); }

// The participant's leave (the framework answers through OnLeaveAck).
void ParticipantLeave(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppLogicAppHasParticipant(app)) return;
    ZelAppParticipantLeave(&app->participant);
}

// Body of the leave worker. It stops the media, asks the participant to leave and then, if
// leaveWaitsForAck is set, blocks on leaveQueue until something pushes an item: the framework's
// answer, the timer, ForceTerminatecall or AppLogicCallStop. Whatever woke it, it ends by posting
// LEAVETHREADEND, so a leave that is never answered still moves the call on.
ZelInt32 LeaveThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    AppLogicCall *call = AppLogicGetCall(logic);
    StopMedia(logic);
    // Both flags are cleared before the timer starts and before the leave is sent. Cleared any
    // later, they could wipe out an answer that had already come in.
    call->leaveAckReceived.store(0);
    call->leaveTimerExpired.store(0);
    const bool waits = call->leaveWaitsForAck.load() != 0;
    ZelTimer timer;
    bool timerBuilt = false;
    // The timer is started ahead of the leave request, so the time limit also covers the time
    // spent inside ZelAppParticipantLeave.
    if (waits) {
        ZelTimerManager *manager = AppLogicCallTimerManager(logic);
        if (manager == nullptr || ZelTimerConstruct(&timer, OnLeaveTimer, logic, manager) == nullptr) {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerConstruct() returned error!");
        } else {
            // Set before the start is tried, because a timer that was constructed but failed to
            // start still has to be destructed below.
            timerBuilt = true;
            if (!ZelTimerStart(&timer, static_cast<ZelTime>(APP_LEAVE_ACK_SECONDS) * ZEL_TIME_NS_PER_SEC))
                CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerStart() returned ZEL_FALSE!");
        }
    }
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Leaving conference");
    ParticipantLeave(logic);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "returned from ZelAppParticipantLeave()");
    if (waits) {
        void *item = nullptr;
        if (ZelQueuePop(&logic->leaveQueue, &item) != ZEL_QUEUE_OK)
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "past ZelQueuePop(), queue stopped prematurely!");
        // The queue item itself carries nothing. This flag is what tells a real answer from a
        // wake-up by the timer or by a stop, and the difference is logged without changing what
        // follows.
        if (!call->leaveAckReceived.load()) CALL_LOG(ZEL_LOG_LEVEL_WARNING, "past ZelQueuePop(), no callback");
    }
    // The timer lives on this thread's stack, so it has to be stopped and destructed before the
    // function returns.
    if (timerBuilt) {
        ZelTimerStop(&timer);
        ZelTimerDestruct(&timer);
    }
    AppLogicCallPost(logic, APP_INTERNALEVENT_LEAVETHREADEND, "LeaveThreadEntry", "OnEvent() returned error!", false);
    return 0;
}

ZelInt32 CleanupThreadEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Cleaning up conference");
    StopMedia(logic);
    AppLogicCallPost(logic, APP_INTERNALEVENT_CLEANUPTHREADEND, "CleanupThreadEntry", "OnEvent() returned error!",
                     false);
    return 0;
}

bool HaveParticipant(AppLogic *logic)
{
    // Asked on the event thread while a join worker may be building the
    // participant under the object's lock, which a leave must not wait for.
    return AppLogicAppHasParticipant(AppLogicGetApp(logic));
}

// Empties the strings by their first byte. Leave and RemoteDisconnect call it as soon as the call
// starts to end, ahead of the full reset in ClearConferenceStatus, so the names are already gone
// while the workers run.
void ClearCallTexts(AppLogicCall *call, AppLogicJoinState *join)
{
    call->calleeName[0] = '\0';
    call->callPeerText[0] = '\0';
    join->conferenceName[0] = '\0';
}

// Ends the call when a worker could not be started. With no thread to report back, nothing else
// would take the state out of LEAVING or CLEANUP, so the reset is done here directly.
void WorkerFailed(AppLogic *logic, const char *line)
{
    CALL_LOG(ZEL_LOG_LEVEL_ERROR, "%s", line);
    AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
    ClearConferenceStatus(logic);
}

}  // namespace

ZelBool StartLeave(AppLogic *logic)
{
    return AppLogicCallStartWorker(&AppLogicGetCall(logic)->leave, "AppLogicLeaveThread", LeaveThreadEntry, logic);
}

ZelBool StartCleanup(AppLogic *logic)
{
    return AppLogicCallStartWorker(&AppLogicGetCall(logic)->cleanup, "AppLogicCleanupThread", CleanupThreadEntry,
                                   logic);
}

// Second step of a leave: starts the clean-up worker once the leave is over. The state is read
// once, so the check, the choice of the next state and the error path all judge the same value.
void LeaveDone(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    // A report that finds no participant, or a state other than the two leaving ones, has no leave
    // to finish. It is answered with an error and a full reset instead of a clean-up.
    if (!HaveParticipant(logic) || (state != APP_STATE_LEAVING && state != APP_STATE_LEAVING_RETRY)) {
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ClearConferenceStatus(logic);
        return;
    }
    // LEAVING goes to CLEANUP and LEAVING_RETRY to CLEANUP_RETRY, which keeps the retry apart from
    // an ordinary end. The state changes before the worker starts, so a worker that finishes
    // quickly cannot report into the old state.
    UpdateState(state == APP_STATE_LEAVING ? APP_STATE_CLEANUP : APP_STATE_CLEANUP_RETRY, logic);
    if (!StartCleanup(logic)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "StartCleanup() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        // The host hears of an ended conference here for an ordinary leave but not for a retry.
        // The event goes out before the reset, so it comes ahead of CONFERENCE_CLEARED.
        if (state == APP_STATE_LEAVING)
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, nullptr, 0);
        ClearConferenceStatus(logic);
    }
}

// First step of an ordinary leave, accepted in JOINED alone. The state becomes LEAVING below, so a
// second request during the same leave returns without doing anything.
void Leave(AppLogic *logic)
{
    if (!HaveParticipant(logic) || logic->callState.load() != APP_STATE_JOINED) return;
    AppLogicCall *call = AppLogicGetCall(logic);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Leave called. Leaving conference");
    StopStatistics(logic);
    AppLogCancelProcessCPUUsage();
    // Has to come before the worker starts: once the worker is waiting, an item in the queue may
    // be the real answer to this leave.
    DropStaleLeaveItem(logic);
    AppFeccClearControlledParticipant();
    UpdateState(APP_STATE_LEAVING, logic);
    ClearCallTexts(call, AppLogicGetJoinState(logic));
    // The worker reads this flag near its start to decide whether to build the timer and wait, so
    // it must be set before StartLeave.
    call->leaveWaitsForAck.store(1);
    if (!StartLeave(logic)) WorkerFailed(logic, "StartLeave() returned error!");
}

void AnswerTimeout(AppLogic *logic)
{
    // The user may have answered, or the call may have ended, just before the time-out was
    // handled. In any state but ANSWERING there is nothing left to time out.
    if (logic->callState.load() != APP_STATE_ANSWERING) return;
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "No response from user. Terminating call");
    // A failed report to the manager is logged and no more. The call is ended locally either way.
    if (!AppEpmpEndpointReportAnswer(AppLogicGetManagerEndpoint(), APP_ANSWER_NOT_ANSWERED))
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportAnswer() returned error");
    // Set before the reset, because ClearConferenceStatus is what sends the reason to the host.
    // For both of these reasons it adds the inviting user's name.
    SetConferenceEndReason(logic, AppLogicGetJoinState(logic)->directCall ? APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED
                                                                          : APP_END_REASON_INVITE_NOT_ANSWERED);
    ClearConferenceStatus(logic);
}

void CallingThreadEnd(AppLogic *logic)
{
    // The finished thread is joined before the state is looked at, so it is reclaimed even when
    // the call has already moved on from CALLING.
    AppLogicCallJoinWorker(&AppLogicGetCall(logic)->calling);
    if (logic->callState.load() != APP_STATE_CALLING) return;
    if (!AppEpmpEndpointReportCancelCall(AppLogicGetManagerEndpoint()))
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportCancelCall() returned error");
    ClearConferenceStatus(logic);
}

// Resets a call whose join is given up. In JOINING this happens without an error; in any other
// state the host is first told JOIN_BAD.
void LogicJoinAbandoned(AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_JOINING)
        AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
    ClearConferenceStatus(logic);
}

// Brings a call down at stop, in a way that depends on how far it has got. CALLING and JOINING
// just get a flag raised, JOINED is left directly on this thread without a worker or a wait, and
// LEAVING is given time to finish by itself. The state is not changed here.
void ForceTerminatecall(AppLogic *logic)
{
    AppLogicCall *call = AppLogicGetCall(logic);
    const ZelUint32 state = logic->callState.load();
    const char *name = AppLogicStateName(state);
    switch (state) {
    case APP_STATE_CALLING:
        call->forceTerminate.store(1);
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will terminate call", name);
        break;
    case APP_STATE_JOINING:
        call->forceTerminate.store(1);
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will terminate join", name);
        break;
    case APP_STATE_JOINED:
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will terminate call", name);
        StopMedia(logic);
        // The same preparation as in the leave worker: media stopped first, then the flags cleared
        // ahead of the request so that an answer to it is not lost.
        call->leaveAckReceived.store(0);
        call->leaveTimerExpired.store(0);
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Force terminating conference");
        ParticipantLeave(logic);
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "returned from ZelAppParticipantLeave()");
        break;
    case APP_STATE_LEAVING:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "in state %s, will wait for call to terminate", name);
        // Waits at most ten passes of one second. Each pass pushes an empty item to release a
        // leave worker still blocked on the queue. The loop only reads the state, so another
        // thread has to bring it to IDLE; after ten passes the function returns whatever the state
        // is.
        for (int i = 0; i < 10 && logic->callState.load() != APP_STATE_IDLE; ++i) {
            CALL_LOG(ZEL_LOG_LEVEL_INFO, "Leave timer ignored");
            ZelQueueTryPush(&logic->leaveQueue, nullptr);
            CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, waiting one second!", AppLogicStateName(logic->callState.load()));
            ZelThreadSleep(ZEL_TIME_NS_PER_SEC);
        }
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, therefore coming out of loop",
                 AppLogicStateName(logic->callState.load()));
        break;
    default:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "in state %s, will terminate call", name);
        break;
    }
}

// Ends a joined call that the router has already dropped. There is no one left to answer a leave,
// so it skips the leave worker and goes straight from JOINED to CLEANUP.
void RemoteDisconnect(AppLogic *logic, const void *data, ZelUint32 size)
{
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Disconnected from SarvoRouter");
    if (!AppLogicEventSizeIsValid(size, 4)) return;
    // In any other state a leave, a clean-up or a join is already dealing with the call, or there
    // is none, so the event is dropped.
    if (!HaveParticipant(logic) || logic->callState.load() != APP_STATE_JOINED) return;
    StopStatistics(logic);
    ZelUint32 type = 0;
    // Copied out bytewise because the event's data carries no promise of alignment.
    memcpy(&type, data, sizeof(type));
    ZelUint32 reason = APP_END_REASON_ROUTER_DISCONNECTED;
    // Type 0 gives DIRECT_CALL_ENDED for a direct call and ROUTER_DISCONNECTED otherwise; types 1
    // and 2 give ROUTER_LOST; any other value, such as 7, keeps the default ROUTER_DISCONNECTED.
    if (type == 0) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Disconnected by server");
        reason = AppLogicGetJoinState(logic)->directCall ? APP_END_REASON_DIRECT_CALL_ENDED
                                                         : APP_END_REASON_ROUTER_DISCONNECTED;
    } else if (type == 1 || type == 2) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Connection to server lost");
        reason = APP_END_REASON_ROUTER_LOST;
    } else {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Disconnected");
    }
    SetConferenceEndReason(logic, reason);
    AppFeccClearControlledParticipant();
    UpdateState(APP_STATE_CLEANUP, logic);
    ClearCallTexts(AppLogicGetCall(logic), AppLogicGetJoinState(logic));
    if (!StartCleanup(logic)) WorkerFailed(logic, "StartCleanup() returned error!");
}

void SarvoClientHandleNetworkInterfaceChangeEvent(AppLogic *logic)
{
    AppLogicCall *call = AppLogicGetCall(logic);
    // Without a changed, valid address to work with there is nothing to reset, and the flag below
    // stays as it was.
    if (!RefreshStoredValidIpAddress(logic)) return;
    // Raised before the state is read. If a call is found running, the flag is already there for
    // step 7 of ClearConferenceStatus, which resets the connection once the call is over.
    call->networkChangedDuringCall.store(1);
    const ZelUint32 state = logic->callState.load();
    if (state != APP_STATE_IDLE) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Network interface changed when call fsm is in state = %d.", static_cast<int>(state));
        return;
    }
    // No call is there to act on the flag later, so it is taken back and the reset is done now,
    // provided the endpoint is registered or active.
    call->networkChangedDuringCall.store(0);
    const ZelUint32 status = AppLogicGetEndpointStatus(logic);
    if (status == APP_MANAGER_REGISTERED || status == APP_MANAGER_ACTIVE) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO,
                 "Network interface changed when call fsm is idle and endpoint status = %d. Reset EPMP connection & "
                 "refresh Portal communication",
                 static_cast<int>(status));
        LogicResetEpmp(logic);
    }
}

// The single reset that the endings in this file lead to. The order matters: reports are sent
// while the names they quote still exist, the manager connection is handled while the kind of join
// is still known, and the state becomes IDLE near the very end.
void ClearConferenceStatus(AppLogic *logic)
{
    AppLogicCall *call = AppLogicGetCall(logic);
    AppLogicJoinState *join = AppLogicGetJoinState(logic);
    AppLogicManager *manager = AppLogicGetManager(logic);
    // Kept in a local because it decides steps 1 and 5. Such a join gets no leave report, no end
    // reason and no reconnection of the manager.
    const bool serviceJoin = join->directJoin != 0;

    // 1. The leave and the call's end reason.
    if (!serviceJoin) {
        if (!AppEpmpEndpointReportLeave(AppLogicGetManagerEndpoint()))
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportLeave() returned error");
        const ZelUint32 reason = logic->conferenceEndReason;
        if (reason != APP_END_REASON_NONE) {
            // Local copy of the name to send with the reason: the inviter for a cancelled or
            // unanswered invitation, the callee for a declined call. Other reasons leave it empty
            // and a null goes out instead. Copying means commandLock is not held during the send,
            // and snprintf cuts a name longer than 381 bytes.
            char text[382] = {};
            if (reason == APP_END_REASON_MANAGER_CANCELLED || reason == APP_END_REASON_INVITE_NOT_ANSWERED ||
                reason == APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED) {
                ZelMutexLock(&logic->commandLock);
                snprintf(text, sizeof(text), "%s", logic->invitingUser);
                ZelMutexUnlock(&logic->commandLock);
            } else if (reason == APP_END_REASON_DECLINED) {
                snprintf(text, sizeof(text), "%s", call->calleeName);
            }
            AppLogicSendCallError(logic, reason, text[0] != '\0' ? text : nullptr);
            // Cleared once sent, so that a second reset does not report the same end again.
            logic->conferenceEndReason = APP_END_REASON_NONE;
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, nullptr, 0);
        }
    }

    // 2. Texts and per-call flags.
    call->calleeName[0] = '\0';
    call->callPeerText[0] = '\0';
    join->conferenceName[0] = '\0';
    join->conferenceId[0] = '\0';
    join->routerId[0] = '\0';
    join->serverUrl[0] = '\0';
    ZelMutexLock(&logic->commandLock);
    logic->invitingUser[0] = '\0';
    ZelMutexUnlock(&logic->commandLock);
    for (auto *flag : {&logic->muteAudioIn, &logic->mutedServerAudioIn, &logic->mutedVideo, &logic->mutedServerVideo,
                       &logic->muteAudioOut})
        flag->store(0);
    call->leave.running.store(0);
    call->cleanup.running.store(0);
    logic->isRetryOn = 0;
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "isRetryOn is %d", 0);

    // 3. The call's alarms: cleared, with one report when any was raised.
    AppLogicClearCallAlarms(logic);

    // 4. The call's kind and the join's flags.
    call->callKind.store(APP_CALL_NONE);
    join->directCall = 0;
    join->joinCancelled.store(0);
    join->userCancel.store(0);
    join->rosterPending.store(0);
    join->activeReported.store(0);
    join->pendingDisconnect.store(0);
    join->proxyRetry = 0;
    join->alwaysProxy = 0;
    if (call->answering.built || call->answering.running.load()) AppLogicCallStopWorker(&call->answering);
    // The tone flag (a sound thread still running clears it again when it
    // is joined). The camera has no delayed start or camera-start wait in
    // this engine, so there is no such thread or state to reset.
    logic->tonePlaying.store(0);
    // The host's source watches end with the call.
    LogicClearStaticWatchList(logic);

    // 5. The manager connection after the call.
    bool managerHandled = false;
    if (!serviceJoin) {
        if (manager->guestMode.load()) {
            manager->guestMode.store(0);
            AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_RECONNECTING_SIGNED_IN_USER, nullptr, 0);
            const bool reconnecting = LogicReconnectSignedInUser(logic) != ZEL_FALSE;
            // A chain of fallbacks. The reset is tried only if the signed-in user could not be
            // reconnected and the manager is not offline, and the host hears of a failure only if
            // that reset fails too.
            if (!reconnecting && !manager->offline.load() && !LogicResetEpmp(logic))
                AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESET_FAILED, nullptr, 0);
            managerHandled = true;
        } else if (!manager->pathChosen && !manager->offline.load()) {
            LogicResetEpmp(logic);
            managerHandled = true;
        }
    }

    // 6. The rest of the call's flags.
    call->forceTerminate.store(0);
    join->directJoin = 0;
    if (call->waitCalling.built || call->waitCalling.running.load()) AppLogicCallStopWorker(&call->waitCalling);
    LogicResetWatchVideoFormat(logic);
    // The pre-call device tests (camera, microphone, speaker) end with it.
    AppLogicDeviceTestsStop(logic);

    // 7. A network change during the call resets the connection once, now.
    if (manager->offline.load()) {
        AppLogicCurrentManagerClient().stop(AppLogicCurrentManagerClient().context);
    } else if (!managerHandled && call->networkChangedDuringCall.load()) {
        LogicResetEpmp(logic);
    }
    call->networkChangedDuringCall.store(0);

    // 8. Lecture mode.
    AppLogicLecture *lecture = AppLogicGetLecture(logic);
    lecture->presenterFlag = 0;
    lecture->listener.store(0);
    lecture->stage = 0;
    // The current tile count is saved with a ceiling of 16: 9 stays 9, 25 becomes 16. This must
    // happen before step 9 overwrites tileCount with the configured number.
    const ZelUint32 restore = lecture->tileCount < 16 ? lecture->tileCount : 16;
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 0, static_cast<int>(restore), 1);
    lecture->restoreViews = restore;
    lecture->restorePreferred = 1;
    lecture->viewMode = 3;
    lecture->requestedViewMode = 3;

    // 9. Idle.
    lecture->tileCount = AppConfigurationGetNumberOfTiles(&appConfig);
    // Set after the fields above are clean, since IDLE is what ForceTerminatecall waits for and
    // what lets a network change act at once. The event follows, so a host that reacts to it finds
    // the state already idle.
    UpdateState(APP_STATE_IDLE, logic);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, nullptr, 0);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Conference status cleared");
}

void CancelGuestLogin(AppLogic *logic)
{
    // Taken before the reset, so that both log lines name the state in which the cancel arrived
    // and not the IDLE that follows it.
    const char *name = AppLogicStateName(logic->callState.load());
    // The road first: once the reset below has ended the guest session, a
    // road left running would sign the guest in again.
    const bool road = AppLogicGuestRoadCancel(logic) != ZEL_FALSE;
    // Either one is enough: a guest sign-in still under way, or a guest session already
    // established. With neither, a cancel must not reset a call that has nothing to do with a
    // guest.
    if (!road && !AppLogicGetManager(logic)->guestMode.load()) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Cancel in state %s and no valid guest login to cancel", name);
        return;
    }
    // Does the real work: its step 5 sees guestMode, clears it and tries to bring the signed-in
    // user back.
    ClearConferenceStatus(logic);
    CALL_LOG(ZEL_LOG_LEVEL_INFO, "Cancel in state %s. Guest login cancelled", name);
}

// Shuts down the call part. Workers go first, then the timers, because the leave worker builds its
// own timer on the call's timer manager. The reset comes last, when the threads joined here can no
// longer touch the fields it clears.
void AppLogicCallStop(AppLogic *logic)
{
    AppLogicCall *call = AppLogicGetCall(logic);
    AppLogicCallStopWorker(&call->answering);
    AppLogicCallStopWorker(&call->calling);
    AppLogicCallStopWorker(&call->waitCalling);
    if (call->leave.built) {
        // The leave worker may wait for the framework's answer: wake it.
        call->leaveTimerExpired.store(1);
        ZelQueueTryPush(&logic->leaveQueue, nullptr);
        AppLogicCallJoinWorker(&call->leave);
    }
    AppLogicCallJoinWorker(&call->cleanup);
    AppLogicCallTimersStop(logic);
    // If the leave worker had already passed its wait, the item pushed above is still in the queue
    // and is taken out here.
    DropStaleLeaveItem(logic);
    // A join worker still running is the join's to stop; any other call is
    // reset here, with the event thread gone.
    if (logic->callState.load() != APP_STATE_IDLE && !AppLogicGetJoinState(logic)->joinRunning.load())
        ClearConferenceStatus(logic);
    // The reset may have been skipped, or may have left the reason alone for a direct join, so it
    // is cleared here in either case.
    logic->conferenceEndReason = APP_END_REASON_NONE;
}
