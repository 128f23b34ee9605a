// ZelCsEpClient: keeps the endpoint registered with one conference manager.
// It connects (or waits for the manager's Connect), checks connectivity with
// ConnCheck, joins, waits for StartUpdates, keeps a 10-s heartbeat with a
// back-off after failures, restarts after long silence, reports the
// endpoint's state and hands the manager's commands to twelve application
// callbacks. It owns the EPMP client (ZelCsEpmpClient.h) and a one-thread
// timer loop ("EpClient Timer Manager") on which the heartbeat and every
// request time-out run.
//
// Ownership: caller-provided storage; construct/destruct.
//
// Threads: the application calls start, stop, exit, the responses and the
// sends; the EPMP client's socket-engine thread calls the handlers for
// received messages and the timer loop's thread the heartbeat and the
// request time-outs. One mutex guards all state; command callbacks run
// after it is released, the status-changed callback runs with it held and
// must only queue work.
#ifndef ZEL_CS_EP_CLIENT_H
#define ZEL_CS_EP_CLIENT_H

#include "ZelCsEpmpClient.h"
#include "ZelCsProxyInfo.h"
#include "ZelRandom.h"
#include "ZelTimerLoop.h"

typedef struct ZelCsEpClient ZelCsEpClient;

#define ZELCSEPCLIENT_State_NotStarted 0u
#define ZELCSEPCLIENT_State_WaitConnect 1u
#define ZELCSEPCLIENT_State_Joining 2u
#define ZELCSEPCLIENT_State_WaitStartUpdating 3u
#define ZELCSEPCLIENT_State_Running 4u
#define ZELCSEPCLIENT_State_WaitExitAck 5u
#define ZELCSEPCLIENT_State_Idle 6u
#define ZELCSEPCLIENT_State_Disconnected 7u
#define ZELCSEPCLIENT_State_Stopped 8u

#define ZELCSEPCLIENT_Status_OK 0u
#define ZELCSEPCLIENT_Status_ContactLost 1u
#define ZELCSEPCLIENT_Status_SmSysErr 2u
#define ZELCSEPCLIENT_Status_NoComms 3u
#define ZELCSEPCLIENT_Status_LongAuthWait 4u
#define ZELCSEPCLIENT_Status_BadConnect 5u
#define ZELCSEPCLIENT_Status_BadVersion 6u
#define ZELCSEPCLIENT_Status_BadSessionId 7u
#define ZELCSEPCLIENT_Status_ExitAcked 8u
#define ZELCSEPCLIENT_Status_ExitFailed 9u
#define ZELCSEPCLIENT_Status_BadComms 10u
#define ZELCSEPCLIENT_Status_RebootRequested 11u
#define ZELCSEPCLIENT_Status_ShutdownRequested 12u
#define ZELCSEPCLIENT_Status_RestartRequested 13u
#define ZELCSEPCLIENT_Status_ClearRequested 14u
#define ZELCSEPCLIENT_Status_InternalError 15u

#define ZELCSEPCLIENT_LastRing_None 0u
#define ZELCSEPCLIENT_LastRing_Busy 1u
#define ZELCSEPCLIENT_LastRing_NotAnswered 2u
#define ZELCSEPCLIENT_LastRing_Rejected 3u
#define ZELCSEPCLIENT_LastRing_Accepted 4u

#define ZELCSEPCLIENT_LastAlert_None 0u
#define ZELCSEPCLIENT_LastAlert_Canceled 1u

// The heartbeat period and the limits measured on the monotonic clock.
#define ZEL_CS_EP_CLIENT_HEARTBEAT_PERIOD (10 * ZEL_TIME_NS_PER_SEC)
#define ZEL_CS_EP_CLIENT_JOIN_LIMIT (30 * ZEL_TIME_NS_PER_SEC)
#define ZEL_CS_EP_CLIENT_RESTART_LIMIT (120 * ZEL_TIME_NS_PER_SEC)

// The application's callbacks, all required; each gets the client and the
// user data first. Strings and buffers are valid only during the call; the
// reply handle too, so commands are answered before the callback returns.
typedef struct ZelCsEpClientCallbacks
{
    void (*startUpdates)(ZelCsEpClient *client, void *userData);
    void (*joinConf)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                     const ZelString *conferenceId, const ZelString *displayName, ZelUint8 resume,
                     const ZelString *routerId, const ZelString *routerAddr, const ZelString *routerInfo,
                     const ZelDataBuffer *appInfo);
    void (*leaveConf)(ZelCsEpClient *client, void *userData);
    void (*startRing)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                      const ZelString *source, ZelUint32 duration, const ZelDataBuffer *ringInfo);
    void (*stopRing)(ZelCsEpClient *client, void *userData);
    void (*startAlert)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                       const ZelString *target, const ZelDataBuffer *alertInfo);
    void (*stopAlert)(ZelCsEpClient *client, void *userData, ZelUint32 reason);
    // The outputs arrive empty and zero.
    void (*endpointStatus)(ZelCsEpClient *client, void *userData, ZelString *conferenceId, ZelString *routerId,
                           ZelUint8 *ringing, ZelUint32 *lastRing, ZelUint8 *alerting, ZelUint32 *lastAlert);
    void (*appMsg)(ZelCsEpClient *client, void *userData, const ZelCsEpmpClientReplyTo *replyTo,
                   const ZelDataBuffer *message);
    void (*endpointChanged)(ZelCsEpClient *client, void *userData, void *requestUserData, ZelUint8 received);
    void (*appEvent)(ZelCsEpClient *client, void *userData, void *requestUserData, ZelUint8 received,
                     ZelUint8 accepted);
    // Runs with the client's mutex held: it must not call back into the client.
    void (*statusChanged)(ZelCsEpClient *client, void *userData, ZelUint32 status, ZelUint32 state);
} ZelCsEpClientCallbacks;

struct ZelCsEpClient
{
    void *userData;
    ZelTimerLoop timerLoop;
    ZelCsEpClientCallbacks callbacks;
    ZelString endpointName;
    ZelString *endpointNamePtr;
    ZelString locationTag;
    ZelString *locationTagPtr;
    ZelString externalAddress;
    ZelString *externalAddressPtr;
    ZelString localAddress;
    ZelString *localAddressPtr;
    ZelUint32 heartbeatTimeout;
    ZelTime heartbeatTimeoutNs;
    ZelMutex mutex;
    ZelCsEpmpClient epmpClient;
    ZelTimer heartbeatTimer;
    ZelString sessionId;
    ZelString *sessionIdPtr;
    ZelString serverSysVersion;
    ZelString *serverSysVersionPtr;
    ZelString participantId;
    ZelString *participantIdPtr;
    ZelString expectedEndpointId;
    ZelUint32 state;
    ZelUint32 status;
    ZelUint8 joinByEndpoint;
    ZelUint8 authorized;
    ZelTime joinTime;
    ZelUint8 heartbeatPending;
    ZelTime lastHeartbeatAckTime;
    ZelUint8 joinPending;
    ZelTime joinStartTime;
    ZelUint32 joinTimeoutStatus;
    ZelUint32 backoffCount;
    // Where the back-off draws its random shifts: the engine's default
    // source unless a test sets a fixed one.
    ZelRandomSource defaultRandom;
    ZelRandomSource *random;
};

// Module start and stop (reference-counted): utilities, OS layer,
// conference-server utilities, the EPMP module and the contact manager;
// registers the "ZelCsEpClient" category on the first start.
ZelBool ZelCsEpClientInitialize(void);
void ZelCsEpClientUninitialize(void);
ZelInt32 ZelCsEpClientGetLogCategory(void);
const ZelString *ZelCsEpClientGetEpmpVersionStr(void);

// The client, or null: without epId (or an empty one) or any callback
// (nothing logged), or when a part cannot be built (logged, undone).
ZelCsEpClient *ZelCsEpClientConstruct(ZelCsEpClient *client, const ZelString *sysVersion, const ZelString *epId,
                                      const ZelString *endpointName, const ZelString *locationTag,
                                      const ZelString *externalAddress, const ZelString *localAddress,
                                      ZelUint32 heartbeatTimeout, const ZelCsProxyInfo *proxyInfo,
                                      ZelInt32 precedence, ZelBool enableTls, const ZelCsEpClientCallbacks *callbacks,
                                      void *userData);
void ZelCsEpClientDestruct(ZelCsEpClient *client);
// Replaces the back-off's random source (before start); null restores the
// default one.
void ZelCsEpClientSetRandomSource(ZelCsEpClient *client, ZelRandomSource *source);

// True in every state (start acts only once).
ZelBool ZelCsEpClientStart(ZelCsEpClient *client);
void ZelCsEpClientStop(ZelCsEpClient *client);
// False unless in WaitStartUpdating or Running.
ZelBool ZelCsEpClientExit(ZelCsEpClient *client);

// The manager's identity and address (null address: wait for its Connect);
// then a restart with the back-off reset.
ZelBool ZelCsEpClientChangeSmAddress(ZelCsEpClient *client, const ZelString *smId, const ZelString *smAddress);
ZelBool ZelCsEpClientChangeSmAddressSecure(ZelCsEpClient *client, const ZelString *smId, const ZelString *smAddress,
                                           const ZelString *caList, const ZelString *cert,
                                           const ZelString *privateKey, const ZelString *password);
ZelBool ZelCsEpClientAddListenAddr(ZelCsEpClient *client, const ZelSocketAddress *address);
ZelBool ZelCsEpClientAddListenAddrSecure(ZelCsEpClient *client, const ZelSocketAddress *address,
                                         const ZelString *caList, const ZelString *cert, const ZelString *privateKey,
                                         const ZelString *password);

ZelBool ZelCsEpClientSendEndpointChanged(ZelCsEpClient *client, void *requestUserData, const ZelString *conferenceId,
                                         const ZelString *routerId, ZelUint8 ringing, ZelUint32 lastRing,
                                         ZelUint8 alerting, ZelUint32 lastAlert);
ZelBool ZelCsEpClientSendAppEvent(ZelCsEpClient *client, void *requestUserData, const ZelDataBuffer *data);

// The application's answers to JoinConf, StartRing, StartAlert and AppMsg.
ZelBool ZelCsEpClientJoinConfResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept);
ZelBool ZelCsEpClientStartRingResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                       ZelUint8 accept);
ZelBool ZelCsEpClientStartAlertResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo,
                                        ZelUint8 accept);
ZelBool ZelCsEpClientAppMsgResponse(ZelCsEpClient *client, const ZelCsEpmpClientReplyTo *replyTo, ZelUint8 accept,
                                    const ZelDataBuffer *resultData);

// Getters (under the mutex). The string getters assign out and return it,
// or null when there is nothing to give.
ZelUint32 ZelCsEpClientGetStatus(ZelCsEpClient *client, ZelUint32 *state);
ZelString *ZelCsEpClientGetParticipantId(ZelCsEpClient *client, ZelString *out);
ZelString *ZelCsEpClientGetServerSysVersion(ZelCsEpClient *client, ZelString *out);
// Only while the status is BadConnect.
ZelString *ZelCsEpClientGetExpectedEndpointId(ZelCsEpClient *client, ZelString *out);

const char *ZelCsEpClientStateName(ZelUint32 state);
const char *ZelCsEpClientStatusName(ZelUint32 status);
const char *ZelCsEpClientLastRingName(ZelUint32 lastRing);
const char *ZelCsEpClientLastAlertName(ZelUint32 lastAlert);

// The back-off's answer for one heartbeat tick (mutex held): whether this
// tick may send or restart.
ZelBool ZelCsEpClientHeartbeatAttemptRequest(ZelCsEpClient *client);

#endif  // ZEL_CS_EP_CLIENT_H
