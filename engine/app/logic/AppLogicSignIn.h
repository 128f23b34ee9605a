// The logic's one sign-in and its one connection to the conference manager.
//
// A sign-in record (5,944 bytes) arrives from the host (IN event SIGN_IN),
// from a browser through the helper server, or from the logic itself (a
// portal login, a retry). LogicSignIn compares it with what is stored,
// stores what changed and reconnects to the manager only when the server,
// its identity, the location or the external address changed. The manager
// client is started along connection paths 1, 2, 3, 1, ... until it
// registers; five consecutive failures sign the user out. The manager's
// connection status (inactive, registered, active) reaches the host as OUT
// event 400 whenever it changes.
//
// Everything runs on the logic event thread except the requests (host's
// thread) and the manager client's callbacks, which only queue. The status,
// the retry count and the flags the requests read are atomics.
#ifndef APP_LOGIC_SIGN_IN_H
#define APP_LOGIC_SIGN_IN_H

#include <atomic>

#include "AppEpmpClient.h"
#include "AppHelperEvent.h"
#include "AppLogic.h"
#include "ZelTypes.h"

// Sign-in kinds.
#define APP_SIGN_IN_RETRY 1u    // again with the stored parameters
#define APP_SIGN_IN_BROWSER 2u  // from the helper server
#define APP_SIGN_IN_HOST 3u     // from the host, or after a portal login

// Manager connection status.
#define APP_MANAGER_INACTIVE 0u
#define APP_MANAGER_REGISTERED 1u
#define APP_MANAGER_ACTIVE 2u

// Login states.
#define APP_LOGIN_CANCELLED 0u
#define APP_LOGIN_IDLE 1u
#define APP_LOGIN_RUNNING 2u
#define APP_LOGIN_BROWSER 11u

// Host events and requests of this unit.
#define SARVO_CLIENT_IN_EVENT_SIGN_IN 100u
#define SARVO_CLIENT_IN_EVENT_SIGNOFF 1603u
#define SARVO_CLIENT_IN_EVENT_SET_OFFLINE 1700u
#define SARVO_CLIENT_OUT_EVENT_SIGN_IN 300u
#define SARVO_CLIENT_OUT_EVENT_SUBSCRIBING 400u
#define SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED 1301u
#define SARVO_CLIENT_OUT_EVENT_SIGNED_IN 2303u
#define SARVO_CLIENT_OUT_EVENT_SIGNED_OUT 2304u
#define SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO 100204u
#define SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS 102525u
#define SARVO_CLIENT_CONNECTIVITY_INFO_SIZE 1204u
#define SARVO_CLIENT_COMMUNICATION_STATUS_SIZE 6u

// Types of APP_INTERNALEVENT_USER_SIGNED_OUT.
#define APP_SIGNED_OUT_BY_USER 1u
#define APP_SIGNED_OUT_RETRIES_EXCEEDED 6u

// The manager port used when a sign-in names none.
#define APP_MANAGER_DEFAULT_PORT "17992"
// The longest "address:port" the manager client is given.
#define APP_MANAGER_URI_MAX 136u

// What the logic keeps about the sign-in and the manager connection.
typedef struct AppLogicManager
{
    std::atomic<ZelUint32> status;
    std::atomic<ZelUint32> retryCount;  // consecutive connection failures
    ZelUint32 path;                     // the path the next start tries, 0 to 3
    std::atomic<ZelUint8> pathChosen;  // written by the event thread, read by the call workers
    std::atomic<ZelUint32> connectionType;  // as the client reported it at registration
    std::atomic<ZelUint8> userBound;
    std::atomic<ZelUint8> bindMonitorRunning;
    std::atomic<ZelUint8> offline;
    std::atomic<ZelUint8> guestMode;
    ZelUint8 clientInterface;  // the current sign-in did not come from a browser
    // Written by the sign-in on the event thread, read by the host's requests.
    std::atomic<ZelUint8> secured;
    ZelUint8 showDialPad;
    ZelUint8 showStartMeeting;
    ZelUint8 haveSecondary;
    SarvoClientPortalSignInRecord secondary;  // a copy of the last record
    char portalVersion[256];
    ZelUint32 heartbeat;  // handed to the manager client at every start
    // What the manager's BindUser gave.
    char boundUserId[190];
    char userName[128];
    ZelUint32 languageIndex;
    ZelInt32 maxSendBandwidth;
    ZelInt32 maxReceiveBandwidth;
    char bindChallengeResponse[257];
} AppLogicManager;

// The manager connection chooses its path again (a changed server or
// proxy): queued to the event thread, which alone restarts the connection.
#define APP_INTERNALEVENT_MANAGER_PATH_RESET 39u

AppLogicManager *AppLogicGetManager(AppLogic *logic);
// A guest sign-in's portal road (a room link's), from the request that
// starts it to its end. A cancel while it runs makes it end cancelled, and
// the road's end and a cancel never cross: the road reports a cancel that
// came before its end, and a cancel after the end leaves the sign-in state
// alone.
void AppLogicGuestRoadBegin(AppLogic *logic);
// The road's end: true when it was cancelled.
ZelBool AppLogicGuestRoadEnd(AppLogic *logic);
// Cancels a road that runs (its waits for the manager end too); false when
// none runs.
ZelBool AppLogicGuestRoadCancel(AppLogic *logic);
// A copy of the session's sign-in record while a guest session has one
// (false otherwise), for threads other than the event thread, which alone
// changes it. The caller wipes the copy.
ZelBool AppLogicCopySessionSignIn(AppLogic *logic, SarvoClientPortalSignInRecord *out);
// The endpoint status other parts read (the helper server's state reads):
// the manager connection status, APP_MANAGER_*. Any thread.
ZelUint32 AppLogicGetEndpointStatus(AppLogic *logic);

// The real EPMP client on its own socket/timer loop: created by the logic's
// start (false, logged, nothing left when it cannot be), stopped by the
// logic's stop and destroyed once the event thread has ended.
ZelBool AppLogicManagerClientCreate(AppLogic *logic, const char *endpointId);
void AppLogicManagerClientStop(AppLogic *logic);
void AppLogicManagerClientDestroy(AppLogic *logic);

// The manager client the logic drives. The default drives the real EPMP
// client the start created; tests put a stand-in in its place (null
// restores the default).
typedef struct AppLogicManagerClient
{
    ZelBool (*start)(const AppEpmpClientStartParams *params, void *context);
    ZelBool (*stop)(void *context);
    ZelBool (*isRegistered)(void *context);
    ZelBool (*isConnecting)(void *context);
    ZelUint32 (*connectionType)(void *context);
    // The participant id the manager gave, into out (size bytes); false
    // when there is none.
    ZelBool (*participantId)(char *out, ZelUint32 size, void *context);
    // Sends an application message (a YCAP text) to the manager.
    ZelBool (*sendMessage)(const void *data, ZelUint32 size, void *context);
    void *context;
} AppLogicManagerClient;
void AppLogicSetManagerClientForTest(const AppLogicManagerClient *client);
AppLogicManagerClient AppLogicCurrentManagerClient(void);
// The real manager client's endpoint, through which the call answers and
// closes the manager's requests; null while there is no client.
AppEpmpEndpoint *AppLogicGetManagerEndpoint(void);

// What a record is compared with: the stored texts (null reads as empty).
typedef struct AppLogicStoredSignIn
{
    const char *managerAddress;
    const char *managerPort;
    const char *managerIdentity;
    const char *locationTag;
    const char *userName;
    const char *externalAddress;
} AppLogicStoredSignIn;
#define APP_SIGN_IN_SERVER_CHANGED 0x1u    // manager address or port
#define APP_SIGN_IN_IDENTITY_CHANGED 0x2u
#define APP_SIGN_IN_LOCATION_CHANGED 0x4u
#define APP_SIGN_IN_USER_CHANGED 0x8u
#define APP_SIGN_IN_EXTERNAL_CHANGED 0x10u
ZelUint32 LogicCompareSignIn(const SarvoClientPortalSignInRecord *record, const AppLogicStoredSignIn *stored);

// The portal address with "/" appended when it does not end with one and
// "services/" when it does not contain it, into out (size bytes); true when
// either was added. An empty address stays empty.
ZelBool LogicCompletePortalAddress(const char *given, char *out, ZelUint32 size);

// The sign-in. record may be null for kind 1.
void LogicSignIn(AppLogic *logic, const SarvoClientPortalSignInRecord *record, ZelUint32 kind, ZelBool internal);
// Ends the call, stops the manager client and forgets the sign-in and the
// session's sign-in record; the certificate exception ("Account Without
// Certificate") too unless keepCertificateException, which instead forgets
// the portal requests' remembered password. noRequest: no portal log-out.
void LogicSignOff(AppLogic *logic, ZelBool keepCertificateException, ZelBool noRequest);
// The sign-off without the call's end: the manager client stopped, the
// portal log-out (unless noRequest) and the whole account forgotten.
void LogicResetSignInState(AppLogic *logic, ZelBool keepCertificateException, ZelBool noRequest);
// Ends whatever call is in progress.
void Logout(AppLogic *logic);
// A log-in refused with 401: OUT 2300 {401, portal, user}, the sign-in state
// idle, OUT 2302 {401} and OUT 2304 {0, 401, 0}.
void LogicReportUnauthorizedSignIn(const char *portal, const char *user, AppLogic *logic);
void OnGuiSetOffline(AppLogic *logic, ZelBool offline);

// Stores the status, logs it and sends OUT event 400 with it.
void SubscribeEvent(AppLogic *logic, ZelUint32 status);
const char *AppLogicManagerStatusName(ZelUint32 status);
void SetNextEpmpConnectionPath(AppLogic *logic);
ZelBool LogicResetEpmp(AppLogic *logic);
ZelBool LogicRestartEpmp(AppLogic *logic);
void EpmpRegistered(AppLogic *logic);

// The manager's proxy as the current sign-in gives it: host (128 bytes),
// port (8), reverse port (8), reverse host (128) and kind (0 none, 1 media
// proxy, 2 reverse proxy).
void AppLogicGetManagerProxy(AppLogic *logic, char *host, char *port, char *reversePort, char *reverseHost,
                             ZelUint32 *kind);

// The answer to the manager's bind challenge: length pairs of lower-case
// hexadecimal digits into answer (room for 2 * length + 1 bytes); empty when
// either text is empty or length is 0. The key stream's multiplier is a
// setting (AppLogicSetChallengeConstants), the same one the manager uses.
void fnXorChallengeResponse(const char *key, const char *challenge, char *answer, ZelUint32 length);

// The challenge used when the manager sends none (11 characters) and the
// key stream's multiplier. Their defaults are the project's own values; a
// build may replace them (the manager must use the same ones).
void AppLogicSetChallengeConstants(const char *defaultChallenge, ZelUint32 multiplier);
const char *AppLogicGetDefaultChallenge(void);
ZelUint32 AppLogicGetChallengeMultiplier(void);

// The current manager credentials: the guest session's sign-in record while
// a guest session runs, the configuration otherwise (cut to size - 1).
void AppLogicGetCurrentServerAddress(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentServerPort(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentManagerId(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentLocationTag(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentExternalAddress(AppLogic *logic, char *out, ZelUint32 size);
ZelBool AppLogicGetCurrentEpmpSecured(AppLogic *logic);
// Requests 100204 and 102525: 0, or 2 for a wrong size.
ZelUint32 OnGuiGetConnectivityInfo(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetServerCommunicationStatus(void *block, AppLogic *logic, ZelUint32 size);

// Whether a proxy carries the conference (conference: its transports as the
// join built them) or the manager connection (as it went at registration:
// a media proxy for connection types 2 and 4, a web proxy for 3 and 4).
#define APP_PROXY_USE_MEDIA_PROXY 1u
#define APP_PROXY_USE_WEB_PROXY 2u
ZelBool AppLogicProxyInUse(AppLogic *logic, ZelUint32 proxy, ZelBool conference);
// The manager connection's type as the client reported it at registration
// (APP_EPMP_CONNECTION_*; 0 without a registration).
ZelUint32 AppLogicGetManagerConnectionType(AppLogic *logic);
// Forgets the registration: connection type none, no user bound.
void AppLogicClearManagerRegistration(AppLogic *logic);
// Private requests 301300 (media proxy) and 301700 (web proxy): one byte,
// with the framework object the conference's use, without it the manager
// connection's. A block without room for the byte stays as it is.
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY 301300u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE 301700u
ZelUint32 OnGuiGetProxyUse(AppLogic *logic, ZelUint32 proxy, void *block, ZelUint32 size);

// The application-control channel over the manager connection: a message
// from the manager goes to the YCAP client, a YCAP text to the manager.
// False while the engine is not started.
ZelBool AppLogicYcapReceive(const void *data, ZelUint32 size, AppLogic *logic);
ZelBool AppLogicYcapSend(const void *data, ZelUint32 size, AppLogic *logic);
// The manager's BindUser (YCAP event 4) with its transaction.
struct AppYcapTransaction;
void YcapBindUserRequest(AppLogic *logic, AppYcapTransaction *transaction);
// The manager's UnbindUser (YCAP event 5): answered, then inactive and, for
// a sign-in through the host while no login runs, signed out (reason 2).
void YcapUnbindUserRequest(AppLogic *logic, AppYcapTransaction *transaction);
// The position of the language in the bind request's table, 18 when absent.
ZelUint32 YcapGetLanguageIndex(const char *language);
// The application-control (YCAP) client that serves the manager's messages,
// on its own timer loop: created and started by the logic's start (false,
// logged, nothing left when it cannot be).
ZelBool AppLogicYcapClientCreate(AppLogic *logic);
// Registers the YCAP handlers; stops and frees the YCAP client and its loop
// (once the logic's event thread has ended).
void AppLogicBindUserRegister(void);
void AppLogicBindUserStop(AppLogic *logic);

// Registers this unit's host commands and event handlers; called at start.
void AppLogicSignInRegister(void);
// Stops and destroys the manager client; called when the logic stops.
void AppLogicSignInStop(AppLogic *logic);

#endif  // APP_LOGIC_SIGN_IN_H
