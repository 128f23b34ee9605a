// AppEpmpClient: the application's handle on the conference manager (SM).
// The client logic creates one per engine, starts it with the manager's
// address and the proxy settings, stops and destroys it, and gets back
// numbered events. Everything that touches the protocol runs on the client's
// own "EPMP" thread, fed by a queue of ten events: the public functions only
// queue, so the caller never blocks on the network. On that thread the
// client chooses the path to the manager, builds the endpoint client
// (ZelCsEpClient.h) for it, and keeps the endpoint's reported state in an
// AppEpmpEndpoint, sent to the manager whenever it changes and retried when
// an update is not acknowledged.
//
// Ownership: AppEpmpClientCreate allocates from the given allocator;
// AppEpmpClientDestroy frees. A request handed out with events 10 to 15
// belongs to the application until it calls the matching close function.
//
// Threads: the caller's thread (create, start, stop, destroy, reports,
// closes), the "EPMP" thread (everything queued) and the endpoint client's
// threads (its callbacks, which hand the manager's commands on as events).
// The client's mutex guards its state and the update flags; it is never held
// while the endpoint client is called or an event is delivered. The
// endpoint's mutex guards its current state. The event callback may run on
// any of these threads and must only copy and queue.
#ifndef APP_EPMP_CLIENT_H
#define APP_EPMP_CLIENT_H

#include "AppWpad.h"
#include "ZelAllocator.h"
#include "ZelCsEpClient.h"
#include "ZelMutex.h"
#include "ZelQueue.h"
#include "ZelSocketTimerLoop.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTimer.h"

typedef struct AppEpmpClient AppEpmpClient;
typedef struct AppEpmpEndpoint AppEpmpEndpoint;

// Events to the application.
#define APP_EPMP_EVENT_ERROR 1
#define APP_EPMP_EVENT_REGISTERED 2
#define APP_EPMP_EVENT_UNREGISTERED 3
#define APP_EPMP_EVENT_LOST 4
#define APP_EPMP_EVENT_FAILED 5
#define APP_EPMP_EVENT_NO_NETWORK 6
#define APP_EPMP_EVENT_RESET 9
#define APP_EPMP_EVENT_INVITE 10
#define APP_EPMP_EVENT_CALLING 11
#define APP_EPMP_EVENT_REJECT 12
#define APP_EPMP_EVENT_CANCEL 13
#define APP_EPMP_EVENT_JOIN 14
#define APP_EPMP_EVENT_LEAVE 15

// Client states.
#define APP_EPMP_STATE_IDLE 0
#define APP_EPMP_STATE_CONNECTING 1
#define APP_EPMP_STATE_REGISTERED 2
#define APP_EPMP_STATE_UPDATING 3
#define APP_EPMP_STATE_EXITING 4

// Connection types.
#define APP_EPMP_CONNECTION_NONE 0u
#define APP_EPMP_CONNECTION_DIRECT 1u
#define APP_EPMP_CONNECTION_PROXY 2u
#define APP_EPMP_CONNECTION_WEB_PROXY 3u
#define APP_EPMP_CONNECTION_WEB_PROXY_TO_PROXY 4u

typedef void (*AppEpmpClientEventCallback)(ZelInt32 eventId, const void *data, ZelUint32 size, void *userData);
typedef ZelBool (*AppEpmpClientAppMessageCallback)(const void *data, ZelUint32 size, void *userData);

// What the manager is told about the endpoint. lastRing and lastAlert hold
// the application's codes: lastRing 1 busy, 2 accepted, 3 rejected, 4 not
// answered, else none; lastAlert 1 canceled, else none.
typedef struct EcmpEndpointStateInfo
{
    ZelString conferenceId;
    ZelString routerId;
    ZelUint8 ringing;
    ZelUint8 alerting;
    ZelInt32 lastRing;
    ZelInt32 lastAlert;
} EcmpEndpointStateInfo;

struct AppEpmpEndpoint
{
    ZelMutex mutex;
    AppEpmpClient *client;
    EcmpEndpointStateInfo current;
    ZelTimer retryTimer;  // 5-s one-shot on the client's timer manager
    ZelUint8 updateInProgress;  // guarded by the client's mutex
    ZelUint8 updatePending;     // guarded by the client's mutex
};

struct AppEpmpClient
{
    ZelAllocator *allocator;
    ZelTimerManager *timerManager;
    ZelThread thread;
    ZelQueue queue;
    ZelMutex mutex;
    ZelCsEpClient *epClient;
    ZelInt32 state;
    ZelString endpointId;
    ZelUint32 connectionType;
    AppEpmpEndpoint *endpoint;
    AppEpmpClientEventCallback eventCallback;
    AppEpmpClientAppMessageCallback appMessageCallback;
    void *userData;
    ZelTime startWallClock;  // when the last start reached the manager step
};

// The caller's start parameters; strings may be null or empty unless said.
typedef struct AppEpmpClientStartParams
{
    const char *smAddress;  // "host:port", required
    const char *smId;
    const char *locationTag;
    const char *mediaProxyAddress;
    const char *mediaProxyPort;  // absent or 0: 443
    const char *reverseProxyAddress;
    const char *reverseProxyPort;  // absent or 0: 443
    const char *webProxyAddress;
    const char *webProxyPort;  // 0: 443 with TLS
    const char *webProxyUser;
    const char *webProxyPassword;
    const char *sysVersion;  // default: the engine's build name
    const char *externalAddress;
    const char *caList;  // present: TLS to the manager
    const char *smVersion;
    const AppWpadRequest *smProxyDiscovery;
    const AppWpadRequest *proxyDiscovery;
    ZelInt32 proxyKind;      // 0 none, 1 media proxy, 2 reverse proxy
    ZelInt32 preferredPath;  // 1, 2 or 3
    ZelUint8 passCaList;     // 1: the CA list is handed to the manager connection
    ZelUint32 heartbeatTimeout;  // seconds, 0: 40
    ZelUint8 forceProxy;
    ZelUint8 mediaProxyUseTls;
    ZelUint8 reverseProxyUseTls;
    ZelUint8 webProxyUseTls;
    ZelInt32 precedence;
    // 1 switches the check of the manager's certificate off (logged as a
    // warning); 0, what a zeroed record holds, verifies it against the CA
    // list or else the system's trusted certificates.
    ZelUint8 skipSmCertificateCheck;
} AppEpmpClientStartParams;

// Requests handed to the application with events 10 to 15.
typedef struct AppEpmpEndpointInviteRequest
{
    ZelString source;
    ZelUint32 duration;
} AppEpmpEndpointInviteRequest;
typedef struct AppEpmpEndpointCallingRequest
{
    ZelString target;
} AppEpmpEndpointCallingRequest;
typedef struct AppEpmpEndpointRejectRequest
{
    ZelInt32 reason;  // 1 system, 2 not answered, 3 rejected, 4 busy, 0 other
} AppEpmpEndpointRejectRequest;
typedef struct AppEpmpEndpointCancelRequest
{
    ZelUint8 token;
} AppEpmpEndpointCancelRequest;
typedef struct AppEpmpEndpointJoinRequest
{
    ZelString conferenceId;
    ZelString routerAddr;
    ZelString routerId;
    ZelString displayName;
} AppEpmpEndpointJoinRequest;
typedef struct AppEpmpEndpointLeaveRequest
{
    ZelUint8 token;
} AppEpmpEndpointLeaveRequest;

// Module start (registers "AppEpmpClient", starts the endpoint client
// module) and stop.
ZelBool AppEpmpClientModuleInitialize(void);
void AppEpmpClientModuleUninitialize(void);
ZelInt32 AppEpmpClientGetLogCategory(void);

// The compatibility mode for a manager version: 2.0 gives 204, 2.1 and
// 2.2 give 214, none gives 214, any other 0.
ZelUint32 AppEpmpClientCompatibilityMode(const char *smVersion);
// A proxy address without a leading "http://" or "https://" (any case),
// cut to 127 characters, into out (size bytes).
void AppEpmpClientStripScheme(const char *address, char *out, ZelUint32 size);

// The client with its "EPMP" thread running, or null (logged, undone).
AppEpmpClient *AppEpmpClientCreate(const char *endpointId, AppEpmpClientEventCallback eventCallback,
                                   AppEpmpClientAppMessageCallback appMessageCallback, void *userData,
                                   ZelSocketTimerLoop *socketTimerLoop, ZelAllocator *allocator);
// Queue a start (false when a string cannot be built or the queue refuses),
// a stop, or the destroy (which waits for the thread and frees).
ZelBool AppEpmpClientStart(AppEpmpClient *client, const AppEpmpClientStartParams *params);
ZelBool AppEpmpClientStop(AppEpmpClient *client);
void AppEpmpClientDestroy(AppEpmpClient *client);

AppEpmpEndpoint *AppEpmpClientGetEndpoint(AppEpmpClient *client);
ZelUint32 AppEpmpClientGetConnectionType(AppEpmpClient *client);
ZelBool AppEpmpClientIsRegistered(AppEpmpClient *client);
ZelBool AppEpmpClientIsConnecting(AppEpmpClient *client);
ZelBool AppEpmpClientIsIdle(AppEpmpClient *client);
ZelString *AppEpmpClientGetParticipantId(AppEpmpClient *client, ZelString *out);

// Reports of the client logic; false when nothing could be queued.
ZelBool AppEpmpEndpointReportAnswer(AppEpmpEndpoint *endpoint, ZelInt32 answer);
ZelBool AppEpmpEndpointReportCancelCall(AppEpmpEndpoint *endpoint);
ZelBool AppEpmpEndpointReportLeave(AppEpmpEndpoint *endpoint);
// Sets the current conference and router under the endpoint's mutex and
// queues nothing: the manager learns it with the next update or query.
ZelBool AppEpmpEndpointReportJoin(AppEpmpEndpoint *endpoint, const ZelString *conferenceId, const ZelString *routerId);
ZelBool AppEpmpEndpointSendMessage(AppEpmpEndpoint *endpoint, const void *data, ZelUint32 size);

// Each releases the request; false for a null endpoint or request.
ZelBool AppEpmpEndpointInviteClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointInviteRequest *request);
ZelBool AppEpmpEndpointCancelClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointCancelRequest *request);
ZelBool AppEpmpEndpointCallingClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointCallingRequest *request);
ZelBool AppEpmpEndpointRejectClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointRejectRequest *request);
ZelBool AppEpmpEndpointJoinClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointJoinRequest *request);
ZelBool AppEpmpEndpointLeaveClose(AppEpmpEndpoint *endpoint, AppEpmpEndpointLeaveRequest *request);

const ZelString *AppEpmpEndpointJoinRequestGetConferenceId(const AppEpmpEndpointJoinRequest *request);
const ZelString *AppEpmpEndpointJoinRequestGetRouterAddress(const AppEpmpEndpointJoinRequest *request);
const ZelString *AppEpmpEndpointJoinRequestGetRouterId(const AppEpmpEndpointJoinRequest *request);
const ZelString *AppEpmpEndpointInviteRequestGetSource(const AppEpmpEndpointInviteRequest *request);
ZelUint32 AppEpmpEndpointInviteRequestGetDuration(const AppEpmpEndpointInviteRequest *request);
const ZelString *AppEpmpEndpointCallingRequestGetTarget(const AppEpmpEndpointCallingRequest *request);
ZelInt32 AppEpmpEndpointRejectRequestGetReason(const AppEpmpEndpointRejectRequest *request);

#endif  // APP_EPMP_CLIENT_H
