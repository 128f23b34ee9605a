// Joining a conference: the join worker "AppLogicJoinThread" and the steps
// the logic event thread takes when it reports back.
//
// A join command (the manager's join, handled by the call unit, or the
// host's direct router join JoinSvcs) fills the join record below, moves the
// call to APP_STATE_JOINING and calls StartJoin. The worker builds the
// application object and the application participant, starts the media,
// asks the router to join and blocks on the logic's join queue until the
// router answers, the fallback timer runs out or Cancel wakes it. It then
// queues one of the four join-end internal events; their handlers (here)
// finish the join (JoinGood), end it with or without a retry (EndJoin) or
// abandon it.
//
// Threads: everything but the worker runs on the logic event thread. The
// flags the worker shares with Cancel, the router callbacks and the timer
// are atomics; the join queue is the only hand-over that wakes it.
#ifndef APP_LOGIC_JOIN_H
#define APP_LOGIC_JOIN_H

#include <atomic>

#include "AppLogic.h"
#include "ZelThread.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

// Internal events of the join and the call end.
#define APP_INTERNALEVENT_JOINTHREADEND_GOOD 0u
#define APP_INTERNALEVENT_JOINTHREADEND_BAD 1u
#define APP_INTERNALEVENT_JOINTHREADEND_RETRY 2u
#define APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT 3u
#define APP_INTERNALEVENT_CLEANUPTHREADEND 5u
#define APP_INTERNALEVENT_LEAVE_AND_RETRY 38u

#define SARVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS 200800u

#define SARVO_CLIENT_OUT_EVENT_JOINING 900u
#define SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS 901u
#define SARVO_CLIENT_OUT_EVENT_PROXY_JOINING 1000u
#define SARVO_CLIENT_OUT_EVENT_PROXY_JOIN_PROGRESS 1001u
#define SARVO_CLIENT_OUT_EVENT_ANSWERING 800u
#define SARVO_CLIENT_OUT_EVENT_ANSWER_PROGRESS 801u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE 1200u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED 1201u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_SUPPRESSED 1204u

// Refusal reason reported when the router refuses a join that has no
// fallback.
#define APP_JOIN_REFUSAL_REASON 38u

#define APP_JOIN_SERVER_URL_SIZE 129u     // 128 characters
#define APP_JOIN_ROUTER_ID_SIZE 65u       // 64
#define APP_JOIN_CONFERENCE_ID_SIZE 191u  // 190
#define APP_JOIN_NAME_SIZE 256u

// The host's direct router join (private IN event 200800).
typedef struct SarvoClientPrivateInEventJoinSvcs
{
    char host[256];
    char port[8];
    ZelUint32 tls;  // 1: TLS to the router, else TCP
    char conferenceId[APP_JOIN_CONFERENCE_ID_SIZE];
    ZelUint8 reserved;
} SarvoClientPrivateInEventJoinSvcs;
static_assert(sizeof(SarvoClientPrivateInEventJoinSvcs) == 460, "the host's block is 460 bytes");

// What the logic keeps of the join under way. The texts and the plain flags
// belong to the event thread (the worker reads them only between StartJoin
// and its end event); the atomics are shared with the worker.
typedef struct AppLogicJoinState
{
    char serverUrl[APP_JOIN_SERVER_URL_SIZE];  // the router's SCXP URI
    char routerId[APP_JOIN_ROUTER_ID_SIZE];
    char conferenceId[APP_JOIN_CONFERENCE_ID_SIZE];
    char conferenceName[APP_JOIN_CONFERENCE_ID_SIZE];
    char userId[APP_JOIN_NAME_SIZE];
    char displayName[APP_JOIN_NAME_SIZE];
    ZelUint8 alwaysProxy;  // bit 0x1 of "Proxy Settings", set by the join command
    ZelUint8 proxyRetry;   // this attempt goes through the media proxy
    ZelUint8 directJoin;   // a direct router join: no media proxy
    ZelUint8 proxyNow;     // the participant was built through a media proxy
    ZelUint8 managerSecured;
    ZelUint8 directCall;  // a point-to-point call, not a conference
    ZelUint8 suppressConferenceActive;
    std::atomic<ZelUint8> joinCancelled;
    std::atomic<ZelUint8> joinRunning;
    std::atomic<ZelUint8> joinAcknowledged;
    std::atomic<ZelUint8> joinRefused;
    std::atomic<ZelUint8> joinTimerExpired;
    std::atomic<ZelUint8> userCancel;
    std::atomic<ZelUint8> abnormalEnd;    // the worker saw the cancel between steps
    std::atomic<ZelUint8> reachedRouter;  // the worker asked the router to join
    std::atomic<ZelUint8> remoteDisconnectSeen;
    std::atomic<ZelUint8> fallbackArmed;  // the last attempt armed the fallback timer
    // A participant change that came while the join was being finished: the
    // host hears of it once joined.
    std::atomic<ZelUint8> rosterPending;
    // JoinGood has sent the conference's activation (OUT 1200): from here
    // participant changes go to the host at once.
    std::atomic<ZelUint8> activeReported;
    // The router's disconnect (its type + 1) that came after the router's
    // acknowledgement, when the worker no longer waits: the call ends with
    // it once joined. 0: none.
    std::atomic<ZelUint32> pendingDisconnect;
    ZelThread joinThread;
    ZelTimer joinTimer;
    ZelUint8 joinTimerBuilt;
} AppLogicJoinState;

// The join record of logic (one per process, like the logic).
AppLogicJoinState *AppLogicGetJoinState(AppLogic *logic);

// Starts the join worker (building the application object first when there
// is none); true when it runs, also when it already ran.
ZelBool StartJoin(AppLogic *logic);
// The worker's body.
ZelInt32 JoinThreadEntry(ZelThread *thread, void *logic);
// Private IN event 200800.
ZelBool JoinSvcs(AppLogic *logic, const void *block, ZelUint32 size);
// Builds the application participant of the join through the media proxy
// proxy:port when given; true when it exists.
ZelBool CreateZelAppParticipant(const char *proxy, const char *port, const char *displayName, AppLogic *logic,
                                const char *userId);

// The address families of a router address ("scxp:host:port;..."): 24 when
// its host has IPv4 and IPv6 addresses, 23 when only IPv6, else 2 (also for
// a missing address or one that does not resolve).
ZelUint32 AppLogicGetAddressFamily(ZelAllocator *allocator, const char *address);

// The join-end steps of the event thread.
void JoinGood(AppLogic *logic);
// Ends the join under way: through the leave worker when the router was
// reached, else through the clean-up worker; retry asks for another attempt.
void EndJoin(AppLogic *logic, ZelBool retry, ZelBool reachedRouter);
void RetryJoin(AppLogic *logic);
// After the clean-up worker was joined (APP_INTERNALEVENT_CLEANUPTHREADEND).
void CleanupDone(AppLogic *logic);
// IN event 200 (userCancel set) and low memory (clear).
void Cancel(AppLogic *logic, ZelBool userCancel);

// Registers the join-end handlers, CANCEL and 200800; the start calls it.
void AppLogicJoinRegister(void);
// The start's stop: stops a join worker still running and waits for it.
void AppLogicJoinStop(AppLogic *logic);

// A participant change while joining (any thread): true when it is to be
// reported now, because the join was finished meanwhile; otherwise JoinGood
// reports it.
ZelBool LogicHoldParticipantChangeUntilJoined(AppLogic *logic);
// True once the joined call's activation (OUT 1200) has gone to the host:
// participant changes before it are held (the call is already JOINED while
// JoinGood finishes).
ZelBool LogicConferenceActiveReported(void);
// Tests that set the call state by hand say whether the activation went out.
void LogicSetConferenceActiveReportedForTest(ZelBool reported);

#endif  // APP_LOGIC_JOIN_H
