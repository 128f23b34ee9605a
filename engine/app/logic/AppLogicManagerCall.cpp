// The manager's call commands: join, leave, cancel, calling and reject, each
// answered to the manager with its close function, and the call's timer
// thread, which re-queues a join or an invitation that arrived while the
// previous call was still leaving.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicCall.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "ZelSocketTimerLoop.h"

// Carries out the manager's call commands against the logic's current call state. Each Epmp
// handler loads callState once, acts on that value and hands its request back through the matching
// close function; a join that meets a call still in leaving or cleanup is parked on a timer
// instead and returns later as a fresh event. A request has one owner at a time, the handler, a
// Requeued entry or the event queue, and the owner has to close it or pass it on. Parked entries
// live in s_timers, which the timer callback shares with the code that queues, reaps and stops, so
// its lock guards every handover.
#define CALL_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// ---- the call's timer thread ---------------------------------------------------------

// One request waiting to be queued again.
struct Requeued
{
    // The timer and its callback hold this entry's address, so an entry must not move once the
    // timer is built. That is why pending stores pointers rather than the entries themselves.
    ZelTimer timer;
    AppLogic *logic = nullptr;
    ZelUint32 id = 0;
    void *request = nullptr;  // null once handed back to the queue
    // Set when the callback has run, and also when the timer could not be started. Either way
    // ReapFired may then free the entry.
    bool fired = false;
};

// The lock covers loopBuilt, the pending list, and the request and fired fields of the entries in
// it. The loop is built on first use.
struct Timers
{
    std::mutex lock;
    ZelSocketTimerLoop loop;
    bool loopBuilt = false;
    std::vector<std::unique_ptr<Requeued>> pending;
};
// One instance for the process, not one per logic; each entry therefore carries the logic its
// event goes to.
Timers s_timers;

// The pointer's real type follows from id alone: the join event means a join request, and any
// other id is treated as an invitation. An entry must therefore be queued with the id that matches
// its request.
void CloseRequest(ZelUint32 id, void *request)
{
    AppEpmpEndpoint *endpoint = AppLogicGetManagerEndpoint();
    if (id == APP_EPMP_EVENT_JOIN)
        AppEpmpEndpointJoinClose(endpoint, static_cast<AppEpmpEndpointJoinRequest *>(request));
    else
        AppEpmpEndpointInviteClose(endpoint, static_cast<AppEpmpEndpointInviteRequest *>(request));
}

// Runs on the timer loop and moves the request from the entry to the event queue. Taking the
// pointer and clearing it under the lock makes the handover happen once: whoever finds null
// afterwards has nothing to close.
void OnRequeueTimer(ZelTimer *, void *data)
{
    Requeued *entry = static_cast<Requeued *>(data);
    void *request = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_timers.lock);
        request = entry->request;
        entry->request = nullptr;
        // From here a reaper may pick up the entry although id and logic are still read below. It
        // stays alive because ZelTimerDestruct holds the reaper back until this callback returns.
        entry->fired = true;
    }
    // Null means that AppLogicCallRequeue took the request back after a failed start.
    if (request == nullptr) return;
    // The event's payload is the request pointer itself, so the size is that of a pointer and not
    // of the request.
    if (AppLogicOnEvent(EVENT_SOURCE_EPMP, entry->id, &request, sizeof(request), entry->logic)) return;
    // The request is the logic's to free: nobody else will see it again.
    if (SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED) {
        // The host is told only while the API is started, but the request is closed in either
        // case.
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
        SarvoClientSendError(entry->logic->eventCallback, entry->logic->eventCallbackData,
                             SARVO_CLIENT_ERROR_QUEUE_REFUSED, 0);
    }
    CloseRequest(entry->id, request);
}

// Frees the entries whose timer has fired (event thread or stop).
void ReapFired()
{
    // Fired entries are moved out first and destroyed after the lock is released. Waiting for a
    // callback with the lock held would stall other timers, whose callbacks need the same lock.
    std::vector<std::unique_ptr<Requeued>> done;
    {
        std::lock_guard<std::mutex> hold(s_timers.lock);
        for (auto it = s_timers.pending.begin(); it != s_timers.pending.end();) {
            if ((*it)->fired) {
                done.push_back(std::move(*it));
                // erase() returns the next element, so the iterator advances only in the other
                // branch; stepping here as well would skip an entry.
                it = s_timers.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destruction waits for a callback still running.
    for (auto &entry : done) ZelTimerDestruct(&entry->timer);
}

// ---- helpers -------------------------------------------------------------------------------

template <size_t N>
bool CopyLimited(char (&to)[N], const ZelString *from, const char *tooLong)
{
    // A null string counts as empty and is copied as such, so a missing field does not fail the
    // copy. Only length does: an array of 8 takes 7 characters plus the terminator and refuses 8,
    // leaving the old content in place.
    const char *text = from != nullptr ? ZelStringCStr(from) : "";
    if (strlen(text) > N - 1) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "%s", tooLong);
        return false;
    }
    snprintf(to, N, "%s", text);
    return true;
}

// Returns text for log lines only. At confidentiality level 0, or for an empty string, it is the
// text itself; otherwise it is what the utility writes into the buffer. The result is an own
// string, so it outlives the local buffer.
std::string LogSafe(const char *text)
{
    if (text[0] == '\0' || ZelLogGetConfidentialityLevel() == 0) return text;
    char buffer[512];
    ZelClientUtilsGetUnreadableCharInCharOut(text, buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

// Ends a call that has not reached the join: the host hears that the incoming call is over, then
// the reason is stored, then the status is cleared. EpmpLeave and EpmpCancel share it for the
// answering and accepted states.
void EndManagerCall(AppLogic *logic, ZelUint32 reason)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED, nullptr, 0);
    SetConferenceEndReason(logic, reason);
    ClearConferenceStatus(logic);
}

void StopWaitCalling(AppLogic *logic)
{
    AppLogicCallStopWorker(&AppLogicGetCall(logic)->waitCalling);
}

}  // namespace

// Builds the loop on the first call and returns the same loop's manager afterwards. The lock spans
// the check and the construction, so two first callers cannot both build it. After a failure
// loopBuilt stays false, and the next call tries again.
ZelTimerManager *AppLogicCallTimerManager(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_timers.lock);
    if (!s_timers.loopBuilt) {
        // Halfway between the thread priority limits, in integer division: limits of 1 and 99 give
        // 50.
        const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        if (ZelSocketTimerLoopConstruct(&s_timers.loop, "AppLogicCallTimers", priority, logic->allocator) == nullptr) {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelSocketTimerLoopConstruct() returned error!");
            return nullptr;
        }
        s_timers.loopBuilt = true;
    }
    return ZelSocketTimerLoopGetTimerManager(&s_timers.loop);
}

// Parks a request for APP_REQUEUE_DELAY_MS. True means the entry owns it and the caller must not
// touch it again; false, on every failure path, means the caller still owns it and has to close
// it.
bool AppLogicCallRequeue(AppLogic *logic, ZelUint32 id, void *request)
{
    // Entries are not freed by their own callback, so each new request first clears out those that
    // are finished.
    ReapFired();
    ZelTimerManager *manager = AppLogicCallTimerManager(logic);
    if (manager == nullptr) return false;
    auto entry = std::make_unique<Requeued>();
    entry->logic = logic;
    entry->id = id;
    entry->request = request;
    if (ZelTimerConstruct(&entry->timer, OnRequeueTimer, entry.get(), manager) == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerConstruct() returned error!");
        return false;
    }
    // Moving the unique_ptr into the list leaves the entry where it is, so this pointer and the
    // one given to the timer stay valid.
    Requeued *raw = entry.get();
    {
        std::lock_guard<std::mutex> hold(s_timers.lock);
        // Listed before the timer starts, so that a stop arriving from then on finds the entry and
        // can close its request.
        s_timers.pending.push_back(std::move(entry));
    }
    if (!ZelTimerStart(&raw->timer, static_cast<ZelTime>(APP_REQUEUE_DELAY_MS) * ZEL_TIME_NS_PER_MS)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTimerStart() returned ZEL_FALSE!");
        std::lock_guard<std::mutex> hold(s_timers.lock);
        // Clearing the request keeps AppLogicCallTimersStop from closing it a second time; marking
        // the entry as fired lets the next ReapFired remove it.
        raw->request = nullptr;  // the caller closes it
        raw->fired = true;
        return false;
    }
    return true;
}

// Ends the parked requests of every logic, since the list and the loop are shared and the argument
// is ignored. Timers go first and the loop last, because the timers are registered with the loop's
// manager.
void AppLogicCallTimersStop(AppLogic *)
{
    std::vector<std::unique_ptr<Requeued>> all;
    {
        std::lock_guard<std::mutex> hold(s_timers.lock);
        // The list is emptied under the lock but worked through without it. A callback that is
        // just starting needs the lock, and destroying its timer waits for that callback, so
        // holding it here would deadlock.
        all.swap(s_timers.pending);
    }
    for (auto &entry : all) {
        ZelTimerStop(&entry->timer);
        ZelTimerDestruct(&entry->timer);
        // Read after the timer is destroyed, when no callback can still change it. Null means the
        // callback already passed the request on; otherwise it is closed here.
        if (entry->request != nullptr) CloseRequest(entry->id, entry->request);
    }
    bool built = false;
    {
        std::lock_guard<std::mutex> hold(s_timers.lock);
        built = s_timers.loopBuilt;
        // Cleared before the loop is destroyed, so a second stop does nothing and a later request
        // builds a new loop.
        s_timers.loopBuilt = false;
    }
    if (built) ZelSocketTimerLoopDestruct(&s_timers.loop);
}

// ---- the commands --------------------------------------------------------------------------

void EpmpJoin(AppLogic *logic, AppEpmpEndpointJoinRequest *command)
{
    // Every path below either closes the command or parks it with AppLogicCallRequeue. started and
    // requeued record the outcome for the two steps after the switch.
    if (command == nullptr) return;
    AppEpmpEndpoint *endpoint = AppLogicGetManagerEndpoint();
    AppLogicCall *call = AppLogicGetCall(logic);
    AppLogicJoinState *join = AppLogicGetJoinState(logic);
    const ZelUint32 state = logic->callState.load();
    bool started = false;
    bool requeued = false;
    switch (state) {
    case APP_STATE_WAIT_CALLING:
        // A join that arrives during the wait for a calling command ends that wait first, then
        // proceeds as from idle.
        StopWaitCalling(logic);
        [[fallthrough]];
    case APP_STATE_IDLE:
    case APP_STATE_CALLING:
    case APP_STATE_ACCEPTED: {
        UpdateState(APP_STATE_JOINING, logic);
        // The checks stop at the first text that is too long, so later fields of the join state
        // keep their earlier values.
        const bool copied =
            CopyLimited(join->serverUrl, AppEpmpEndpointJoinRequestGetRouterAddress(command), "Server URL too long") &&
            CopyLimited(join->routerId, AppEpmpEndpointJoinRequestGetRouterId(command), "Router ID too long") &&
            CopyLimited(join->conferenceId, AppEpmpEndpointJoinRequestGetConferenceId(command),
                        "Conference ID too long");
        if (!copied) {
            AppEpmpEndpointJoinClose(endpoint, command);
            ClearConferenceStatus(logic);
            break;
        }
        // The manager must get its answer before the join report, but closing the command gives up
        // its strings. These copies carry the two IDs across the close, and each exit below
        // destructs those that were built.
        ZelString conferenceId;
        const bool idBuilt = ZelStringConstructCopy(&conferenceId, AppEpmpEndpointJoinRequestGetConferenceId(command)) !=
                             nullptr;
        ZelString routerId;
        const bool routerBuilt =
            ZelStringConstructCopy(&routerId, AppEpmpEndpointJoinRequestGetRouterId(command)) != nullptr;
        if (!AppEpmpEndpointJoinClose(endpoint, command)) {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointJoinResponse() returned error");
            if (idBuilt) ZelStringDestruct(&conferenceId);
            if (routerBuilt) ZelStringDestruct(&routerId);
            ClearConferenceStatus(logic);
            break;
        }
        // A copy that could not be built counts as a failed report, so the join does not go on.
        const bool reported = idBuilt && routerBuilt && AppEpmpEndpointReportJoin(endpoint, &conferenceId, &routerId);
        if (idBuilt) ZelStringDestruct(&conferenceId);
        if (routerBuilt) ZelStringDestruct(&routerId);
        if (!reported) {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointReportJoin() returned error");
            ClearConferenceStatus(logic);
            break;
        }
        // For a direct call the name and the call kind were settled earlier, as EpmpCalling does
        // for an outgoing call, and must not be replaced by the conference ID.
        if (!join->directCall) snprintf(join->conferenceName, sizeof(join->conferenceName), "%s", join->conferenceId);
        if (!join->directCall) AppLogicGetCall(logic)->callKind.store(APP_CALL_CONFERENCE);
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Request to join conference %s at router %s using address %s",
                 join->conferenceId, join->routerId, join->serverUrl);
        // Only the lowest bit of the proxy settings counts here: 3 gives 1, 2 gives 0.
        join->alwaysProxy = (AppConfigurationGetProxySettings(&appConfig) & 0x1u) ? 1 : 0;
        join->proxyRetry = 0;
        if (StartJoin(logic)) {
            started = true;
        } else {
            CALL_LOG(ZEL_LOG_LEVEL_ERROR, "StartJoin() returned error!");
            AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        }
        break;
    }
    case APP_STATE_LEAVING:
    case APP_STATE_CLEANUP:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Unexpected state of %s!", AppLogicStateName(state));
        // The count limits how often one join is put off in a row. With a limit of 3, three
        // arrivals would be parked and the fourth would be closed and reported to the host as
        // exhausted.
        if (call->joinRequeueCount < APP_JOIN_REQUEUE_LIMIT) {
            ++call->joinRequeueCount;
            if (AppLogicCallRequeue(logic, APP_EPMP_EVENT_JOIN, command)) {
                requeued = true;
            } else {
                AppEpmpEndpointJoinClose(endpoint, command);
                if (SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED)
                    SarvoClientSendError(logic->eventCallback, logic->eventCallbackData,
                                         SARVO_CLIENT_ERROR_QUEUE_REFUSED, 0);
            }
        } else {
            CALL_LOG(ZEL_LOG_LEVEL_WARNING,
                     "We are stopping any further retries to prevent flooding the network!. But client needs to "
                     "restart");
            call->joinRequeueCount = 0;
            AppLogicSendCallError(logic, APP_END_REASON_JOIN_RETRIES_EXHAUSTED, nullptr);
            AppEpmpEndpointJoinClose(endpoint, command);
        }
        break;
    default:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Unexpected state of %s!", AppLogicStateName(state));
        AppLogicSendCallError(logic, APP_END_REASON_UNEXPECTED_STATE, nullptr);
        AppEpmpEndpointJoinClose(endpoint, command);
        break;
    }
    if (!started && !requeued) {
        // The manager learns that this endpoint is not in the conference.
        AppEpmpEndpointReportLeave(endpoint);
    }
    // Any outcome other than another delay starts the count afresh for the next join.
    if (!requeued) call->joinRequeueCount = 0;
}

void EpmpLeave(AppLogic *logic, AppEpmpEndpointLeaveRequest *request)
{
    if (request == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "called with empty request!");
        return;
    }
    // The manager is answered before the state is looked at, so a leave in an unexpected state is
    // still closed. If the close fails, the call is left as it is.
    if (!AppEpmpEndpointLeaveClose(AppLogicGetManagerEndpoint(), request)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointLeaveResponse() returned error!");
        return;
    }
    const ZelUint32 state = logic->callState.load();
    const char *name = AppLogicStateName(state);
    // Used for joining and joined only; a call that is not yet joined ends as cancelled by the
    // manager instead.
    const ZelUint32 reason =
        AppLogicGetJoinState(logic)->directCall ? APP_END_REASON_DIRECT_CALL_ENDED : APP_END_REASON_MANAGER_ENDED;
    switch (state) {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "in state %s, will end call", name);
        EndManagerCall(logic, APP_END_REASON_MANAGER_CANCELLED);
        break;
    case APP_STATE_JOINING:
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will stop join", name);
        // The reason is stored before the abort, so it is already in place for whatever the abort
        // sets off.
        SetConferenceEndReason(logic, reason);
        LogicAbortJoin(logic);
        break;
    case APP_STATE_JOINED:
        // The router's disconnect then ends the call.
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will wait for remote disconnect from router", name);
        SetConferenceEndReason(logic, reason);
        AppFeccClearControlledParticipant();
        break;
    default:
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "in unexpected state %s", name);
        break;
    }
}

void EpmpCancel(AppLogic *logic, AppEpmpEndpointCancelRequest *request)
{
    if (request == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Leave called with no parameters");
        return;
    }
    if (!AppEpmpEndpointCancelClose(AppLogicGetManagerEndpoint(), request)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointLeaveResponse() returned error");
        return;
    }
    const ZelUint32 state = logic->callState.load();
    // Cancel touches only a call that is still being answered or accepted. In every other state,
    // joined included, it is closed and logged without effect.
    if (state == APP_STATE_ANSWERING || state == APP_STATE_ACCEPTED) {
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Leave while in state APP_STATE_ANSWERING or APP_STATE_ACCEPTED. Ending call");
        EndManagerCall(logic, APP_END_REASON_MANAGER_CANCELLED);
    } else {
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Reject called in state %s", AppLogicStateName(state));
    }
}

void EpmpCalling(AppLogic *logic, AppEpmpEndpointCallingRequest *request)
{
    if (request == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "EPMP Calling event received with no parameters");
        return;
    }
    AppLogicCall *call = AppLogicGetCall(logic);
    const ZelUint32 state = logic->callState.load();
    switch (state) {
    case APP_STATE_WAIT_CALLING: {
        StopWaitCalling(logic);
        const ZelString *target = AppEpmpEndpointCallingRequestGetTarget(request);
        // The target belongs to the request, so it is copied before the close at the end; a longer
        // name is cut to the array.
        snprintf(call->calleeName, sizeof(call->calleeName), "%s", target != nullptr ? ZelStringCStr(target) : "");
        // Zero-filled so that bytes outside the first one and the name, which starts at offset 4,
        // carry nothing.
        unsigned char record[SARVO_CLIENT_START_PROGRESS_SIZE] = {};
        record[0] = 31;
        snprintf(reinterpret_cast<char *>(record + 4), SARVO_CLIENT_START_PROGRESS_NAME_SIZE, "%s", call->calleeName);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALLING, record, sizeof(record));
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "EPMP Calling - Beginning to start progress indicator");
        // This flag changes later handlers: EpmpJoin then keeps the name and call kind set for the
        // call, and EpmpLeave reports the end of a direct call.
        AppLogicGetJoinState(logic)->directCall = 1;
        UpdateState(APP_STATE_CALLING, logic);
        call->callKind.store(APP_CALL_OUTGOING);
        snprintf(call->callPeerText, sizeof(call->callPeerText), "%s", call->calleeName);
        if (!StartCalling(logic)) AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, nullptr, 0);
        break;
    }
    case APP_STATE_JOINING:
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Received EPMP calling request in state APP_STATE_JOINING - no other action allowed");
        break;
    case APP_STATE_JOINED:
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Calling while in state APP_STATE_JOINED - no other action allowed");
        break;
    default:
        CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Reject called in state %s on a multipoint conference",
                 AppLogicStateName(state));
        break;
    }
    // Reached from every state, so a calling command that changed nothing is answered too.
    if (!AppEpmpEndpointCallingClose(AppLogicGetManagerEndpoint(), request))
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointCallingResponse() returned error");
}

void EpmpReject(AppLogic *logic, AppEpmpEndpointRejectRequest *request)
{
    if (request == nullptr) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "EPMP Rejected (StopAlert) event received with no parameters");
        return;
    }
    // Read before the close, after which the request may no longer be used.
    const ZelInt32 rejectReason = AppEpmpEndpointRejectRequestGetReason(request);
    AppEpmpEndpoint *endpoint = AppLogicGetManagerEndpoint();
    if (!AppEpmpEndpointRejectClose(endpoint, request)) {
        CALL_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpEndpointRejectResponse() returned error");
        return;
    }
    const ZelUint32 state = logic->callState.load();
    // No outgoing call has been shown to the host yet, so the logic just goes back to idle without
    // sending an error.
    if (state == APP_STATE_WAIT_CALLING) {
        StopWaitCalling(logic);
        UpdateState(APP_STATE_IDLE, logic);
        return;
    }
    if (state != APP_STATE_CALLING) {
        CALL_LOG(ZEL_LOG_LEVEL_WARNING,
                 "AppLogic - EpmpReject() Not currently in APP_STATE_CALLING, expecting to be in this state.  No action "
                 "taken.");
        return;
    }
    AppLogicCall *call = AppLogicGetCall(logic);
    AppEpmpEndpointReportLeave(endpoint);
    call->calling.running.store(0);
    // Only the log gets this form; the host's event below receives the plain name.
    const std::string callee = LogSafe(call->calleeName);
    ZelUint32 reason = APP_END_REASON_CALL_FAILED;
    // 2 means not answered and 3 declined; any other value is reported as a failed call. Only
    // those two cases pass the callee's name to the host, the rest pass null.
    if (rejectReason == 2) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Initiated call to <%s> was not answered", callee.c_str());
        reason = APP_END_REASON_NOT_ANSWERED;
    } else if (rejectReason == 3) {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Initiated call to <%s> was declined", callee.c_str());
        reason = APP_END_REASON_DECLINED;
    } else {
        CALL_LOG(ZEL_LOG_LEVEL_INFO, "Initiated call to <%s> failed", callee.c_str());
    }
    SetConferenceEndReason(logic, reason);
    AppLogicSendCallError(logic, logic->conferenceEndReason,
                          rejectReason == 2 || rejectReason == 3 ? call->calleeName : nullptr);
    // Reset once the event has been sent, since the event takes its reason from this field.
    logic->conferenceEndReason = APP_END_REASON_NONE;
    ClearConferenceStatus(logic);
}
