// The call: its state machine, the small timing workers (answering, calling,
// wait-calling), the leave and clean-up workers, the end of a call with one
// end reason, and the manager's call commands (invite, calling, reject,
// cancel, join, leave).
//
// The call state (AppLogic::callState) and every field of AppLogicCall that
// is not an atomic are written only on the logic event thread. Workers read
// the state and their own running flag once a second and report their end
// through the logic's queue; the event thread joins and destroys them when it
// handles that report. Engine and timer callbacks only set flags and wake a
// worker through the capacity-1 join or leave queue (AppLogic::joinQueue,
// AppLogic::leaveQueue).
//
// The manager's requests (events 10 to 15) arrive as a pointer in the event's
// block; the handler answers each one with its close function, which frees
// it. A join or invitation that arrives while the previous call is still
// leaving is queued again by a 100 ms timer (never by sleeping on the event
// thread), so other events keep flowing meanwhile; a join gives up after 61
// consecutive retries with code 104.
#ifndef APP_LOGIC_CALL_H
#define APP_LOGIC_CALL_H

#include <atomic>

#include "AppEpmpClient.h"
#include "AppLogic.h"
#include "AppLogicEndpoint.h"
#include "AppLogicJoin.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

// OUT events of the call.
#define SARVO_CLIENT_OUT_EVENT_CALLING 800u
#define SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS 801u
#define SARVO_CLIENT_OUT_EVENT_CALLING_ENDED 802u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED 1203u
#define SARVO_CLIENT_OUT_EVENT_INCOMING_CALL 1300u
#define SARVO_CLIENT_OUT_EVENT_CALL_STATE 2500u
#define SARVO_CLIENT_OUT_EVENT_RESOURCE_ALARMS_CLEARED 2701u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_RESOURCE_ALARMS_CLEARED 200301u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESET_FAILED 201400u
// The progress record of 800, 900 and 1000: steps, then the name.
#define SARVO_CLIENT_START_PROGRESS_SIZE 388u
#define SARVO_CLIENT_START_PROGRESS_NAME_SIZE 382u

// Host IN events of the call.
#define SARVO_CLIENT_IN_EVENT_LEAVE 201u
#define SARVO_CLIENT_IN_EVENT_ANSWER 300u
#define SARVO_CLIENT_IN_EVENT_DECLINE 301u

// Internal events of the call whose handlers this unit registers: 4, 5
// (joins the clean-up worker, then CleanupDone), 6, 8, 30 and 31. The join
// ends (0 to 3) and 38 are the join unit's (AppLogicJoin.h).
#define APP_INTERNALEVENT_LEAVETHREADEND 4u
#define APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT 6u
#define APP_INTERNALEVENT_CALLINGTHREADEND 8u
#define APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT 30u
#define APP_INTERNALEVENT_DIRECT_CALL_FAILED 31u

// Framework callback events of the call (0: 4-byte disconnect type; 6: none);
// OnCallbackEvent (AppLogicEndpoint.h) calls RemoteDisconnect and
// SarvoClientHandleNetworkInterfaceChangeEvent.
#define APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER 6u

// End reasons and error codes (OUT 100).
#define APP_END_REASON_NONE 105u
#define APP_END_REASON_CALL_FAILED 32u
#define APP_END_REASON_WORKER_FAILED 33u
#define APP_END_REASON_NOT_ANSWERED 37u
#define APP_END_REASON_JOIN_REFUSED 38u
#define APP_END_REASON_DIRECT_CALL_ENDED 39u
#define APP_END_REASON_JOIN_BAD 42u
#define APP_END_REASON_MANAGER_CANCELLED 46u
#define APP_END_REASON_DECLINED 47u
#define APP_END_REASON_UNEXPECTED_STATE 51u
#define APP_END_REASON_CANNOT_JOIN 52u
#define APP_END_REASON_MANAGER_ENDED 77u
#define APP_END_REASON_ROUTER_LOST 78u
#define APP_END_REASON_ROUTER_DISCONNECTED 80u
#define APP_END_REASON_INVITE_NOT_ANSWERED 83u
#define APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED 90u
#define APP_END_REASON_JOIN_RETRIES_EXHAUSTED 104u

// Answer kinds reported to the manager.
#define APP_ANSWER_BUSY 1
#define APP_ANSWER_ACCEPTED 2
#define APP_ANSWER_DECLINED 3
#define APP_ANSWER_NOT_ANSWERED 4

// Call directions (callKind), also the session display kind.
#define APP_CALL_CONFERENCE 0u  // joined by the manager's join command
#define APP_CALL_OUTGOING 1u
#define APP_CALL_INCOMING 2u
#define APP_CALL_NONE 3u

// Worker time limits in seconds.
#define APP_WAIT_CALLING_SECONDS 30u
#define APP_CALLING_SECONDS 35u
#define APP_LEAVE_ACK_SECONDS 30u
// A join or invitation that arrives while leaving waits this long before it
// is queued again; a join gives up after this many consecutive retries.
#define APP_REQUEUE_DELAY_MS 100u
#define APP_JOIN_REQUEUE_LIMIT 61u

// A worker thread and the flag that says it runs (or should go on running).
typedef struct AppLogicWorker
{
    ZelThread thread;
    std::atomic<ZelUint8> running;
    ZelUint8 built;  // the thread object exists (event thread only)
} AppLogicWorker;

// The call's fields. Texts are NUL-terminated.
// The join target (server URL, router and conference ids), the conference
// name and the point-to-point flag are the join record's (AppLogicJoin.h).
typedef struct AppLogicCall
{
    std::atomic<ZelUint32> callKind;  // APP_CALL_*
    // Ringing, calling and waiting for the manager's calling command.
    AppLogicWorker answering;
    std::atomic<ZelUint32> ringTimeout;  // seconds left; 0: rings until answered
    AppLogicWorker calling;
    AppLogicWorker waitCalling;
    // Leaving: the worker and what wakes it.
    AppLogicWorker leave;
    std::atomic<ZelUint8> leaveWaitsForAck;
    std::atomic<ZelUint8> leaveAckReceived;
    std::atomic<ZelUint8> leaveTimerExpired;
    // Releasing the media after a call.
    AppLogicWorker cleanup;
    // Who the call is with (the inviter is AppLogic::invitingUser).
    char calleeName[190];
    char callPeerText[190];
    // Flags of the call's end.
    std::atomic<ZelUint8> forceTerminate;
    std::atomic<ZelUint8> networkChangedDuringCall;
    ZelUint8 serviceJoin;  // the host joined the router directly: no manager reports
    ZelUint8 epmpPathChosen;
    // Consecutive re-queues of a join command while leaving.
    ZelUint32 joinRequeueCount;
} AppLogicCall;

AppLogicCall *AppLogicGetCall(AppLogic *logic);

// ---- states and end reasons ------------------------------------------------

// Stores the state, logs "Changing Call state to %s" and sends OUT 2500 with
// the public value.
void UpdateState(ZelUint32 state, AppLogic *logic);
// Stores reason only while none is stored (105) and the call is not idle.
void SetConferenceEndReason(AppLogic *logic, ZelUint32 reason);
// OUT 100 with code, optionally a text at byte 16 (null: none).
void AppLogicSendCallError(AppLogic *logic, ZelUint32 code, const char *text);
// The call-end reset: reports the leave and the end reason, clears every
// per-call field and returns to APP_STATE_IDLE (OUT 2500 with 0, then 1203).
void ClearConferenceStatus(AppLogic *logic);
// The host's cancel while no call runs: a guest sign-in (its portal road,
// or the guest session that waits for its join) ends with the call-end
// reset.
void CancelGuestLogin(AppLogic *logic);
// False (logged) for a call-starting portal request while leaving or in
// APP_STATE_CLEANUP_RETRY.
ZelBool LogicIsItSafeToEnterCallState(const void *request, ZelUint32 requestType, AppLogic *logic);

// ---- progress events (the join worker's steps) ----------------------------
void LogicSendStartProgressEvent(AppLogic *logic);
// False and nothing sent once the join was cancelled.
ZelBool LogicSendProgressTick(AppLogic *logic);
void LogicSendEndProgressEvent(AppLogic *logic);

// ---- workers ----------------------------------------------------------------
ZelBool StartAnswer(AppLogic *logic);
ZelBool StartCalling(AppLogic *logic);
ZelBool StartWaitCalling(AppLogic *logic);
ZelBool StartLeave(AppLogic *logic);
ZelBool StartCleanup(AppLogic *logic);
void StopCalling(AppLogic *logic);
void AppLogicEnterWaitCalling(AppLogic *logic);
void AppLogicLeaveWaitCallingTimedOut(AppLogic *logic);
void AppLogicLeaveWaitCallingFailed(AppLogic *logic);
void LogicEndAnswerTimeoutThread(AppLogic *logic);

// ---- call end -----------------------------------------------------------------
void LeaveDone(AppLogic *logic);
void Leave(AppLogic *logic);
void AnswerTimeout(AppLogic *logic);
void CallingThreadEnd(AppLogic *logic);
void LogicJoinAbandoned(AppLogic *logic);
void ForceTerminatecall(AppLogic *logic);
// Framework callback events.
void RemoteDisconnect(AppLogic *logic, const void *data, ZelUint32 size);
void SarvoClientHandleNetworkInterfaceChangeEvent(AppLogic *logic);

// ---- the manager's commands and the host's answer -----------------------------
// The invitation's source: "Conf:" a conference (flag 0), "Call:" a
// point-to-point call (1), anything else taken whole as point-to-point;
// blanks after the prefix skipped; the inviter cut to size - 1 characters.
void ParseInviteSource(const char *source, ZelUint8 *pointToPoint, char *inviter, ZelUint32 size);
void EpmpInvite(AppLogic *logic, AppEpmpEndpointInviteRequest *invite);
void EpmpAnswer(AppLogic *logic);
void EpmpDecline(AppLogic *logic);
void EpmpJoin(AppLogic *logic, AppEpmpEndpointJoinRequest *command);
void EpmpLeave(AppLogic *logic, AppEpmpEndpointLeaveRequest *request);
void EpmpCancel(AppLogic *logic, AppEpmpEndpointCancelRequest *request);
void EpmpCalling(AppLogic *logic, AppEpmpEndpointCallingRequest *request);
void EpmpReject(AppLogic *logic, AppEpmpEndpointRejectRequest *request);
// Sets the join's cancelled flag and wakes the join worker when it runs.
void LogicAbortJoin(AppLogic *logic);

// ---- endpoint and timer callbacks (engine and timer threads) -------------------
// The leave worker's wake-ups.
void OnLeaveAck(AppLogic *logic);
void OnLeaveTimerExpiry(AppLogic *logic);
// The participant's connection-failed callback while leaving, or queued as
// APP_CALLBACKEVENT_REMOTEDISCONNECT outside joining and leaving.
void OnRemoteDisconnectLeaving(AppLogic *logic);

// ---- life cycle -----------------------------------------------------------------
// Registers the call's event handlers; called by the logic's start.
void AppLogicCallRegister(void);
// Joins every call worker, stops the re-queue timer (closing a request it
// still held) and resets a call still in progress unless the join worker
// runs; called by the logic's stop once the event thread has ended, before
// the join's stop destroys the application object.
void AppLogicCallStop(AppLogic *logic);

// ---- shared by the call's own files ----------------------------------------------
// Waits one second of the runtime's clock; false at once when the worker
// was told to stop.
bool AppLogicCallWaitSecond(AppLogicWorker *worker);
// Builds and starts a worker at the middle priority after destroying a
// stale one; false (logged) on failure.
bool AppLogicCallStartWorker(AppLogicWorker *worker, const char *name, ZelThreadEntry entry, AppLogic *logic);
// Clears the flag, wakes the worker and waits for it.
void AppLogicCallStopWorker(AppLogicWorker *worker);
// Joins a worker that reported its end.
void AppLogicCallJoinWorker(AppLogicWorker *worker);
// Queues an internal event from a worker; a refusal while started is
// logged as who: line and, unless quiet, reported with code 86.
bool AppLogicCallPost(AppLogic *logic, ZelUint32 id, const char *who, const char *line, bool quiet);
// Queues the manager's request (event id) again after 100 ms; false when
// no timer could be started.
bool AppLogicCallRequeue(AppLogic *logic, ZelUint32 id, void *request);
// The call's timer manager (its own timer thread), built at first use.
ZelTimerManager *AppLogicCallTimerManager(AppLogic *logic);
// Stops the call's timer thread and closes the requests it still held.
void AppLogicCallTimersStop(AppLogic *logic);

#endif  // APP_LOGIC_CALL_H
