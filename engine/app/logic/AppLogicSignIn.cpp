#include "AppLogicSignIn.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEvents.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicLecture.h"
#include "AppLogicPortalAccount.h"
#include "PortalDataCache.h"
#include "AppLogicTransports.h"
#include "SarvoClient.h"
#include "SarvoClientInternal.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "ZelSocketTimerLoop.h"
#include "ZelThread.h"
#include "Os/ZelOsSync.h"

#define SIGNIN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)


namespace {

AppLogicManager s_manager;
// Orders the event thread's changes of the session's sign-in record with
// the copies other threads (the contact cache's) take of it.
std::mutex s_secondaryLock;

void KeepSecondary(AppLogicManager *m, const SarvoClientPortalSignInRecord *record)
{
    std::lock_guard<std::mutex> hold(s_secondaryLock);
    m->secondary = *record;
    m->haveSecondary = 1;
}

// Forgets the record; wipe also clears it, the access key with it.
void DropSecondary(AppLogicManager *m, bool wipe)
{
    std::lock_guard<std::mutex> hold(s_secondaryLock);
    m->haveSecondary = 0;
    if (wipe) {
        volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(&m->secondary);
        for (size_t i = 0; i < sizeof(m->secondary); i++) p[i] = 0;
    }
}

// A text field of the record: up to its NUL or the field's end.
template <size_t N>
std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

std::string Setting(const char *text) { return text != nullptr ? text : ""; }

// The form of personal data the log may hold.
std::string LogSafe(const std::string &text)
{
    if (text.empty() || ZelLogGetConfidentialityLevel() == 0) return text;
    char buffer[512];
    ZelClientUtilsGetUnreadableCharInCharOut(text.c_str(), buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

const char *OrNone(const std::string &text) { return text.empty() ? "none" : text.c_str(); }

// ---- the manager client ---------------------------------------------------

struct RealClient
{
    std::mutex lock;
    ZelSocketTimerLoop loop;
    bool loopBuilt = false;
    AppEpmpClient *client = nullptr;
};
RealClient s_real;

AppEpmpClient *RealClientGet();

// A refused request is closed here: nobody else would ever free it.
void CloseRefusedRequest(ZelInt32 eventId, void *request)
{
    AppEpmpClient *client = RealClientGet();
    AppEpmpEndpoint *endpoint = client != nullptr ? AppEpmpClientGetEndpoint(client) : nullptr;
    switch (eventId) {
    case APP_EPMP_EVENT_INVITE:
        AppEpmpEndpointInviteClose(endpoint, static_cast<AppEpmpEndpointInviteRequest *>(request));
        break;
    case APP_EPMP_EVENT_CALLING:
        AppEpmpEndpointCallingClose(endpoint, static_cast<AppEpmpEndpointCallingRequest *>(request));
        break;
    case APP_EPMP_EVENT_REJECT:
        AppEpmpEndpointRejectClose(endpoint, static_cast<AppEpmpEndpointRejectRequest *>(request));
        break;
    case APP_EPMP_EVENT_CANCEL:
        AppEpmpEndpointCancelClose(endpoint, static_cast<AppEpmpEndpointCancelRequest *>(request));
        break;
    case APP_EPMP_EVENT_JOIN:
        AppEpmpEndpointJoinClose(endpoint, static_cast<AppEpmpEndpointJoinRequest *>(request));
        break;
    default:
        AppEpmpEndpointLeaveClose(endpoint, static_cast<AppEpmpEndpointLeaveRequest *>(request));
        break;
    }
}

// The manager's requests (events 10 to 15) come as the request itself: the
// queued block is its address, which the call's handlers take over.
void OnClientEvent(ZelInt32 eventId, const void *data, ZelUint32 size, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    if (eventId >= APP_EPMP_EVENT_INVITE && eventId <= APP_EPMP_EVENT_LEAVE) {
        if (data == nullptr) return;
        if (!AppLogicOnEpmpEvent(static_cast<ZelUint32>(eventId), &data, sizeof(data), logic))
            CloseRefusedRequest(eventId, const_cast<void *>(data));
        return;
    }
    AppLogicOnEpmpEvent(static_cast<ZelUint32>(eventId), data, size, logic);
}

ZelBool OnClientMessage(const void *data, ZelUint32 size, void *userData);

AppEpmpClient *RealClientGet()
{
    std::lock_guard<std::mutex> hold(s_real.lock);
    return s_real.client;
}

ZelBool RealStart(const AppEpmpClientStartParams *params, void *)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr && AppEpmpClientStart(client, params);
}
ZelBool RealStop(void *)
{
    AppEpmpClient *client = RealClientGet();
    return client == nullptr || AppEpmpClientStop(client);
}
ZelBool RealIsRegistered(void *)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr && AppEpmpClientIsRegistered(client);
}
ZelBool RealIsConnecting(void *)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr && AppEpmpClientIsConnecting(client);
}
ZelUint32 RealConnectionType(void *)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr ? AppEpmpClientGetConnectionType(client) : APP_EPMP_CONNECTION_NONE;
}
ZelBool RealParticipantId(char *out, ZelUint32 size, void *)
{
    AppEpmpClient *client = RealClientGet();
    if (client == nullptr || size == 0) return ZEL_FALSE;
    ZelString id;
    if (ZelStringConstructDefault(&id, appLogic.allocator) == nullptr) return ZEL_FALSE;
    const bool got = AppEpmpClientGetParticipantId(client, &id) != nullptr;
    if (got) snprintf(out, size, "%s", ZelStringCStr(&id));
    ZelStringDestruct(&id);
    return got ? ZEL_TRUE : ZEL_FALSE;
}

}  // namespace

ZelBool AppLogicManagerClientCreate(AppLogic *logic, const char *endpointId)
{
    std::lock_guard<std::mutex> hold(s_real.lock);
    if (s_real.client != nullptr) return ZEL_TRUE;
    if (ZelSocketTimerLoopConstruct(&s_real.loop, "Epmp Socket/Timer loop", 0, logic->allocator) == nullptr) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelSocketTimerLoopConstruct() returned error!");
        return ZEL_FALSE;
    }
    if (!AppLogicStartCallFailsForTest(APP_LOGIC_START_CALL_EPMP_CREATE))
        s_real.client = AppEpmpClientCreate(endpointId != nullptr ? endpointId : "", OnClientEvent, OnClientMessage,
                                            logic, &s_real.loop, logic->allocator);
    if (s_real.client == nullptr) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpClientCreate() returned error!");
        ZelSocketTimerLoopDestruct(&s_real.loop);
        return ZEL_FALSE;
    }
    s_real.loopBuilt = true;
    return ZEL_TRUE;
}

void AppLogicManagerClientStop(AppLogic *)
{
    AppEpmpClient *client = RealClientGet();
    if (client != nullptr) AppEpmpClientStop(client);
}

void AppLogicManagerClientDestroy(AppLogic *)
{
    AppEpmpClient *client = nullptr;
    bool loop = false;
    {
        std::lock_guard<std::mutex> hold(s_real.lock);
        client = s_real.client;
        loop = s_real.loopBuilt;
        s_real.client = nullptr;
        s_real.loopBuilt = false;
    }
    if (client != nullptr) {
        AppEpmpClientStop(client);
        AppEpmpClientDestroy(client);
    }
    if (loop) ZelSocketTimerLoopDestruct(&s_real.loop);
}

AppEpmpEndpoint *AppLogicGetManagerEndpoint(void)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr ? AppEpmpClientGetEndpoint(client) : nullptr;
}

namespace {

ZelBool RealSendMessage(const void *data, ZelUint32 size, void *)
{
    AppEpmpClient *client = RealClientGet();
    return client != nullptr && AppEpmpEndpointSendMessage(AppEpmpClientGetEndpoint(client), data, size);
}

ZelBool OnClientMessage(const void *data, ZelUint32 size, void *userData)
{
    return AppLogicYcapReceive(data, size, static_cast<AppLogic *>(userData));
}

const AppLogicManagerClient kRealClient = {RealStart,          RealStop,          RealIsRegistered, RealIsConnecting,
                                           RealConnectionType, RealParticipantId, RealSendMessage,  nullptr};
AppLogicManagerClient s_client = kRealClient;
std::mutex s_clientLock;

}  // namespace

AppLogicManagerClient AppLogicCurrentManagerClient(void)
{
    std::lock_guard<std::mutex> hold(s_clientLock);
    return s_client;
}

namespace {

AppLogicManagerClient Client() { return AppLogicCurrentManagerClient(); }

// ---- the challenge --------------------------------------------------------

std::mutex s_challengeLock;
char s_defaultChallenge[12] = "QvR7c2Lx9Tb";
ZelUint32 s_multiplier = 167;

// ---- current credentials --------------------------------------------------

struct Credentials
{
    std::string managerAddress, managerPort, managerIdentity, locationTag, user, password, portal, portalVersion,
        externalAddress;
};

// The session's sign-in record while a guest session holds one, else null:
// the current credentials come from it, or from the configuration.
const SarvoClientPortalSignInRecord *GuestRecord(const AppLogicManager *manager)
{
    return manager->guestMode.load() && manager->haveSecondary ? &manager->secondary : nullptr;
}

Credentials Current(AppLogicManager *manager)
{
    Credentials c;
    if (GuestRecord(manager) != nullptr) {
        const SarvoClientPortalSignInRecord &r = manager->secondary;
        c = {Field(r.managerAddress), Field(r.managerPort), Field(r.managerIdentity), Field(r.locationTag),
             Field(r.userName),       Field(r.password),    Field(r.portalAddress),   Field(r.portalVersion),
             Field(r.externalAddress)};
        return c;
    }
    c.managerAddress = Setting(AppConfigurationGetServerAddress(&appConfig));
    c.managerPort = Setting(AppConfigurationGetServerPort(&appConfig));
    c.managerIdentity = Setting(AppConfigurationGetSarvoManagerId(&appConfig));
    c.locationTag = Setting(AppConfigurationGetEndPointLocationTag(&appConfig));
    c.user = Setting(AppConfigurationGetUserID(&appConfig));
    c.password = Setting(AppConfigurationGetPassword(&appConfig));
    c.portal = Setting(AppConfigurationGetPortalAddress(&appConfig));
    c.portalVersion = Setting(AppConfigurationGetPortalVersion(&appConfig));
    c.externalAddress = Setting(AppConfigurationGetClientExternalIPAddress(&appConfig));
    return c;
}

void Copy(char *out, size_t size, const std::string &text)
{
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// One text of the current credentials: the guest session's record field, or
// the setting of the configuration.
template <size_t N>
void CopyCurrent(char *out, size_t size, const char (SarvoClientPortalSignInRecord::*field)[N],
                 const char *(*setting)(AppConfiguration_ *))
{
    const SarvoClientPortalSignInRecord *r = GuestRecord(&s_manager);
    Copy(out, size, r != nullptr ? Field(r->*field) : Setting(setting(&appConfig)));
}

void SendSignedOut(AppLogic *logic, ZelUint32 reason, ZelUint32 code)
{
    ZelUint32 block[3] = {reason, code, 0};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, block, sizeof(block));
}

void SendSignInBlock(AppLogic *logic, const SarvoClientPortalSignInRecord *record, ZelUint32 kind)
{
    AppLogicManager *m = &s_manager;
    ZelUint8 block[16] = {};
    block[0] = 1;
    block[4] = record != nullptr ? record->guest : m->guestMode.load();
    block[5] = record != nullptr ? record->showDialPad : m->showDialPad;
    block[6] = record != nullptr ? record->showStartMeeting : m->showStartMeeting;
    memcpy(block + 8, &kind, sizeof(kind));
    block[12] = record != nullptr ? static_cast<ZelUint8>(record->secured != 0) : m->secured.load();
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGN_IN, block, sizeof(block));
}

// An inactive status unless the user is bound, which falls back to
// registered: the manager still knows the endpoint.
void Downgrade(AppLogic *logic)
{
    SubscribeEvent(logic, s_manager.status.load() == APP_MANAGER_ACTIVE ? APP_MANAGER_REGISTERED : APP_MANAGER_INACTIVE);
}

void ForgetPath(AppLogicManager *m)
{
    m->path = 0;
    m->pathChosen = 0;
}

void AppLogicStartBindUserMonitor(AppLogic *logic);

// Now when idle, at the next connection otherwise.
void ManagerPathReset(AppLogic *logic, const void *, ZelUint32)
{
    if (logic->callState.load() == APP_STATE_IDLE) {
        LogicResetEpmp(logic);
    } else {
        s_manager.path = 0;
        s_manager.pathChosen = 0;
    }
}

// Lets a sign-in that waits for the manager's registration go on.
void ReleaseManagerWait(AppLogic *logic)
{
    ZelUint32 waiting = 1;
    if (logic->epmpWaiter.state.compare_exchange_strong(waiting, 2)) ZelSemaphoreRelease(&logic->epmpWaiter.semaphore);
}

}  // namespace

AppLogicManager *AppLogicGetManager(AppLogic *) { return &s_manager; }

namespace {
std::mutex s_guestRoadLock;
bool s_guestRoad = false;  // under s_guestRoadLock
}  // namespace

void AppLogicGuestRoadBegin(AppLogic *)
{
    std::lock_guard<std::mutex> hold(s_guestRoadLock);
    s_guestRoad = true;
}

ZelBool AppLogicGuestRoadEnd(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_guestRoadLock);
    s_guestRoad = false;
    return logic->loginState.load() == APP_LOGIN_CANCELLED ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool AppLogicGuestRoadCancel(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_guestRoadLock);
    if (!s_guestRoad) return ZEL_FALSE;
    // Also before the road's thread has set a state of its own: it starts
    // nothing once it sees the cancel.
    logic->loginState.store(APP_LOGIN_CANCELLED);
    ReleaseManagerWait(logic);
    return ZEL_TRUE;
}

ZelBool AppLogicCopySessionSignIn(AppLogic *, SarvoClientPortalSignInRecord *out)
{
    AppLogicManager *m = &s_manager;
    std::lock_guard<std::mutex> hold(s_secondaryLock);
    if (out == nullptr || !m->guestMode.load() || !m->haveSecondary) return ZEL_FALSE;
    *out = m->secondary;
    return ZEL_TRUE;
}

ZelUint32 AppLogicGetEndpointStatus(AppLogic *) { return s_manager.status.load(); }

void AppLogicSetManagerClientForTest(const AppLogicManagerClient *client)
{
    std::lock_guard<std::mutex> hold(s_clientLock);
    s_client = client != nullptr ? *client : kRealClient;
}

// ---- status and connection paths ---------------------------------------------

const char *AppLogicManagerStatusName(ZelUint32 status)
{
    switch (status) {
    case APP_MANAGER_INACTIVE:
        return "Inactive";
    case APP_MANAGER_REGISTERED:
        return "Registered";
    case APP_MANAGER_ACTIVE:
        return "Active";
    default:
        return "<Unknown>";
    }
}

void SubscribeEvent(AppLogic *logic, ZelUint32 status)
{
    s_manager.status.store(status);
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "SarvoManager connection status is %s", AppLogicManagerStatusName(status));
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SUBSCRIBING, &status, sizeof(status));
}

void SetNextEpmpConnectionPath(AppLogic *)
{
    AppLogicManager *m = &s_manager;
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "In state: %i", static_cast<int>(m->path));
    if (m->path > 3)
        m->path = 0;
    else
        m->path = m->path == 3 ? 1 : m->path + 1;
    if (m->path != 0) m->pathChosen = 1;
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Out state: %i", static_cast<int>(m->path));
}

ZelBool LogicResetEpmp(AppLogic *logic)
{
    AppLogicManager *m = &s_manager;
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "SarvoManager connection path reset");
    AppLogicGetConnectivity(logic)->networkChanged.store(0);
    m->connectionType.store(APP_EPMP_CONNECTION_NONE);
    ForgetPath(m);
    m->retryCount.store(0);
    SetNextEpmpConnectionPath(logic);
    Downgrade(logic);
    return LogicRestartEpmp(logic);
}

void AppLogicGetManagerProxy(AppLogic *, char *host, char *port, char *reversePort, char *reverseHost, ZelUint32 *kind)
{
    AppLogicManager *m = &s_manager;
    host[0] = port[0] = reversePort[0] = reverseHost[0] = '\0';
    *kind = APP_LOGIC_PROXY_TYPE_NONE;
    if (m->guestMode.load() && m->haveSecondary) {
        const SarvoClientPortalSignInRecord &r = m->secondary;
        if (r.proxyCount >= 8) return;
        if (r.proxyType == APP_LOGIC_PROXY_TYPE_SARVO) {
            Copy(host, APP_LOGIC_PROXY_HOST_SIZE, Field(r.proxyHost[0]));
            Copy(port, APP_LOGIC_PROXY_PORT_SIZE, Field(r.proxyPort[0]));
            *kind = APP_LOGIC_PROXY_TYPE_SARVO;
        } else if (r.proxyType == APP_LOGIC_PROXY_TYPE_REVERSE) {
            Copy(reverseHost, APP_LOGIC_PROXY_HOST_SIZE, Field(r.reverseProxyHost[0]));
            Copy(reversePort, APP_LOGIC_PROXY_PORT_SIZE, Field(r.reverseProxyPort[0]));
            *kind = APP_LOGIC_PROXY_TYPE_REVERSE;
        }
        return;
    }
    if (AppConfigurationGetNumOfSarvoProxies(&appConfig) > 0) {
        const std::string entry = Setting(AppConfigurationGetSarvoProxyAt(
            &appConfig, AppConfigurationGetCurrentSarvoProxy(&appConfig)));
        const size_t colon = entry.find(':');
        Copy(host, APP_LOGIC_PROXY_HOST_SIZE, entry.substr(0, colon));
        Copy(port, APP_LOGIC_PROXY_PORT_SIZE, colon == std::string::npos ? "443" : entry.substr(colon + 1));
        *kind = APP_LOGIC_PROXY_TYPE_SARVO;
        return;
    }
    if (AppConfigurationGetNumOfReverseProxies(&appConfig) > 0) {
        const std::string entry = Setting(AppConfigurationGetReverseProxyAt(&appConfig, 0));
        size_t scheme = 0;
        if (entry.find("https") != std::string::npos || entry.find("HTTPS") != std::string::npos)
            scheme = 8;
        else if (entry.find("http") != std::string::npos || entry.find("HTTP") != std::string::npos)
            scheme = 7;
        const size_t colon = scheme < entry.size() ? entry.find(':', scheme) : std::string::npos;
        Copy(reverseHost, APP_LOGIC_PROXY_HOST_SIZE, entry.substr(0, colon));
        Copy(reversePort, APP_LOGIC_PROXY_PORT_SIZE, colon == std::string::npos ? "443" : entry.substr(colon + 1));
        *kind = APP_LOGIC_PROXY_TYPE_REVERSE;
    }
}

ZelBool LogicRestartEpmp(AppLogic *logic)
{
    AppLogicManager *m = &s_manager;
    Credentials c = Current(m);
    const ZelUint32 proxySettings = AppConfigurationGetProxySettings(&appConfig);
    const bool forced = (proxySettings & 0x1u) != 0 || (proxySettings & 0x1000u) != 0;
    const bool proxyTls = IsSarvoProxyTlsEnabled(logic) != 0;
    char proxyHost[APP_LOGIC_PROXY_HOST_SIZE], proxyPort[APP_LOGIC_PROXY_PORT_SIZE];
    char reverseHost[APP_LOGIC_PROXY_HOST_SIZE], reversePort[APP_LOGIC_PROXY_PORT_SIZE];
    ZelUint32 kind = 0;
    AppLogicGetManagerProxy(logic, proxyHost, proxyPort, reversePort, reverseHost, &kind);

    // An older portal gives "identity@address" and no identity of its own,
    // so the address is split before the identity is required.
    const size_t at = c.managerAddress.find('@');
    if (at != std::string::npos) {
        const std::string identity = c.managerAddress.substr(0, at);
        c.managerAddress = c.managerAddress.substr(at + 1);
        c.managerIdentity = identity;
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Upgrade from 2.0.x to 2.1 or higher release. SM Address = %s and SM ID = %s",
                   c.managerAddress.c_str(), c.managerIdentity.c_str());
        if (!m->guestMode.load()) {
            if (!AppConfigurationSetServerAddress(&appConfig, c.managerAddress.c_str()))
                SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetServerAddress() returned error!");
            if (!AppConfigurationSetSarvoManagerId(&appConfig, c.managerIdentity.c_str()))
                SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetSarvoManagerId() returned error!");
        }
    }
    if (c.managerIdentity.empty()) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "LogicRestartEpmp - smIdentity is null, epmp would not restart");
        return ZEL_FALSE;
    }
    bool useProxy = false;
    if (kind == APP_LOGIC_PROXY_TYPE_SARVO && proxyHost[0] != '\0') {
        useProxy = true;
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "May use SarvoProxy to connect to SM: %s", proxyHost);
    } else if (kind == APP_LOGIC_PROXY_TYPE_REVERSE && reverseHost[0] != '\0') {
        useProxy = true;
        SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "may use Reverse Proxy to connect to SM: %s", reverseHost);
    } else if (forced) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "SarvoProxy is forced to connect to SM");
    }
    const AppLogicManagerClient client = Client();
    if (!client.stop(client.context)) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppEpmpClientStop() returns error");
        return ZEL_FALSE;
    }
    if (c.managerAddress.empty()) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "No SarvoManager address. EPMP connection will not be started");
        return ZEL_FALSE;
    }
    if (c.managerPort.empty()) c.managerPort = APP_MANAGER_DEFAULT_PORT;
    const std::string uri = c.managerAddress + ":" + c.managerPort;
    if (uri.size() > APP_MANAGER_URI_MAX) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "Hostname too long");
        return ZEL_FALSE;
    }
    // The manager's certificate is verified unless this account at this
    // portal is the one exception the host named.
    const bool skipCheck = AppLogicIsCertificateCheckSkipped(c.user.c_str(), c.portal.c_str()) != 0;
    const bool secure = m->guestMode.load() ? m->secured != 0 : AppConfigurationGetEpmpSecured(&appConfig) != 0;
    char version[33] = {};
    SarvoClientGetVersion(version, sizeof(version));
    m->heartbeat = 40;

    AppEpmpClientStartParams params = {};
    params.smAddress = uri.c_str();
    params.smId = c.managerIdentity.c_str();
    params.locationTag = c.locationTag.c_str();
    params.mediaProxyAddress = kind == APP_LOGIC_PROXY_TYPE_SARVO ? proxyHost : nullptr;
    params.mediaProxyPort = kind == APP_LOGIC_PROXY_TYPE_SARVO ? proxyPort : nullptr;
    params.reverseProxyAddress = kind == APP_LOGIC_PROXY_TYPE_REVERSE ? reverseHost : nullptr;
    params.reverseProxyPort = kind == APP_LOGIC_PROXY_TYPE_REVERSE ? reversePort : nullptr;
    params.proxyKind = useProxy ? static_cast<ZelInt32>(kind) : 0;
    params.sysVersion = version;
    params.externalAddress = c.externalAddress.c_str();
    params.caList = secure ? AppCertificateStoreFilePath : nullptr;
    params.passCaList = secure ? 1 : 0;
    params.preferredPath = static_cast<ZelInt32>(m->path);
    params.heartbeatTimeout = m->heartbeat;
    params.skipSmCertificateCheck = skipCheck ? 1 : 0;
    params.forceProxy = forced ? 1 : 0;
    params.mediaProxyUseTls = proxyTls ? 1 : 0;
    params.smVersion = c.portalVersion.c_str();
    params.precedence = static_cast<ZelInt32>(AppConfigurationGetSignalingIpPrecedence(&appConfig));
    if (!client.start(&params, client.context)) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppAppEpmpClientStart() returns error");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void EpmpRegistered(AppLogic *logic)
{
    AppLogicManager *m = &s_manager;
    const AppLogicManagerClient client = Client();
    m->connectionType.store(client.connectionType(client.context));
    m->userBound.store(0);
    char id[256] = {};
    if (!client.participantId(id, sizeof(id), client.context)) return;
    ZelMutexLock(&logic->commandLock);
    const bool same = strcmp(id, logic->participantId) == 0;
    ZelMutexUnlock(&logic->commandLock);
    if (same) return;
    if (logic->callState.load() != APP_STATE_IDLE)
        SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "Received new participant ID while in non Idle state");
    ZelMutexLock(&logic->commandLock);
    Copy(logic->participantId, sizeof(logic->participantId), id);
    ZelMutexUnlock(&logic->commandLock);
    if (strlen(id) >= sizeof(logic->participantId))
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "Participant ID %s too long", id);
    else
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Registered using participant ID %s", id);
}

// ---- sign-in -----------------------------------------------------------------

ZelUint32 LogicCompareSignIn(const SarvoClientPortalSignInRecord *record, const AppLogicStoredSignIn *stored)
{
    auto differs = [](const std::string &field, const char *text) { return field != Setting(text); };
    ZelUint32 changes = 0;
    if (differs(Field(record->managerAddress), stored->managerAddress) ||
        differs(Field(record->managerPort), stored->managerPort))
        changes |= APP_SIGN_IN_SERVER_CHANGED;
    if (differs(Field(record->managerIdentity), stored->managerIdentity)) changes |= APP_SIGN_IN_IDENTITY_CHANGED;
    if (differs(Field(record->locationTag), stored->locationTag)) changes |= APP_SIGN_IN_LOCATION_CHANGED;
    if (differs(Field(record->userName), stored->userName)) changes |= APP_SIGN_IN_USER_CHANGED;
    if (differs(Field(record->externalAddress), stored->externalAddress)) changes |= APP_SIGN_IN_EXTERNAL_CHANGED;
    return changes;
}

ZelBool LogicCompletePortalAddress(const char *given, char *out, ZelUint32 size)
{
    std::string portal = Setting(given);
    bool corrected = false;
    if (!portal.empty()) {
        if (portal.back() != '/') {
            portal += '/';
            corrected = true;
        }
        if (portal.find("services/") == std::string::npos) {
            portal += "services/";
            corrected = true;
        }
    }
    Copy(out, size, portal);
    return corrected ? ZEL_TRUE : ZEL_FALSE;
}

void LogicSignIn(AppLogic *logic, const SarvoClientPortalSignInRecord *record, ZelUint32 kind, ZelBool internal)
{
    AppLogicManager *m = &s_manager;
    bool store = !(m->guestMode.load() && kind == APP_SIGN_IN_HOST);
    const bool hasRecord = record != nullptr;
    const bool guestRecord = hasRecord && record->guest != 0;
    bool serverChanged = false, identityChanged = false, locationChanged = false, userChanged = false;
    bool reconnect = false, portalChanged = false;
    std::string user, address, port;

    if (hasRecord) {
        user = Field(record->userName);
        address = Field(record->managerAddress);
        port = Field(record->managerPort);
        const std::string portal = Field(record->portalAddress), version = Field(record->portalVersion);
        SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "About to signin with user %s, SarvoManager address %s:%s%s, Portal address %s (%s)",
                   LogSafe(user).c_str(), address.c_str(), port.c_str(), record->secured ? " (secured)" : "",
                   OrNone(portal), OrNone(version));
        SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG,
                   ".... and  vmIdentity=%s, locationTag=%s, xternalAddress=%s, proxy=%d,%d,%s,%s, guestLogin=%d",
                   Field(record->managerIdentity).c_str(), Field(record->locationTag).c_str(),
                   Field(record->externalAddress).c_str(), static_cast<int>(record->proxyType),
                   static_cast<int>(record->proxyCount), Field(record->proxyHost[0]).c_str(),
                   Field(record->proxyPort[0]).c_str(), static_cast<int>(record->guest));
        if (record->cookieSignIn != 0) {
            // The cookie sign-in waits for the browser's endpoint link; its
            // answer signs in again with this record.
            SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Sign in has cookie set!");
            KeepSecondary(m, record);
            LogicSignInThroughBrowserLink(logic, record);
            return;
        }
    }

    if (hasRecord && (kind == APP_SIGN_IN_BROWSER || kind == APP_SIGN_IN_HOST)) {
        if (guestRecord && kind == APP_SIGN_IN_HOST) {
            store = false;
            m->clientInterface = 1;
        } else {
            store = true;
            m->clientInterface = kind == APP_SIGN_IN_HOST ? 1 : 0;
        }
        const std::string external = Field(record->externalAddress);
        // A user's new sign-in starts the contact caches afresh.
        if (!guestRecord)
            for (ZelUint32 cache = 1; cache <= 3; cache++) PortalDataCacheSendRequest(logic, 7, cache);
        if (guestRecord) {
            reconnect = external != Setting(AppConfigurationGetClientExternalIPAddress(&appConfig));
            // The portal's manager address says whether the guest's manager
            // connection uses TLS; the user's own setting stays as it is.
            m->secured = record->secured != 0 ? 1 : 0;
        } else {
            std::string portal = Field(record->portalAddress);
            if (!internal && !portal.empty()) AppConfigurationAddPortalHistory(&appConfig, portal.c_str());
            m->secured = record->secured != 0 ? 1 : 0;
            AppConfigurationSetEpmpSecured(&appConfig, m->secured.load());
            if (!portal.empty()) {
                const std::string given = portal;
                char completed[sizeof(record->portalAddress) + 16];
                const bool corrected = LogicCompletePortalAddress(given.c_str(), completed, sizeof(completed));
                portal = completed;
                if (corrected)
                    SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING,
                               kind == APP_SIGN_IN_HOST
                                   ? "Incomplete portal address %s received in internal Sign-in is corrected to %s"
                                   : "Incomplete portal address %s received in Sign-in from portal is corrected to %s",
                               given.c_str(), portal.c_str());
                if (portal != Setting(AppConfigurationGetPortalAddress(&appConfig))) {
                    AppConfigurationSetPortalAddress(&appConfig, portal.c_str());
                    portalChanged = true;
                }
            }
            AppLogicSignInProxyPart part = {};
            part.proxyType = record->proxyType;
            part.proxyCount = record->proxyCount;
            memcpy(part.sarvoProxyHost, record->proxyHost, sizeof(part.sarvoProxyHost));
            memcpy(part.sarvoProxyPort, record->proxyPort, sizeof(part.sarvoProxyPort));
            memcpy(part.reverseProxyHost, record->reverseProxyHost, sizeof(part.reverseProxyHost));
            memcpy(part.reverseProxyPort, record->reverseProxyPort, sizeof(part.reverseProxyPort));
            UpdateProxyList(logic, &part);
            AppConfigurationSetPortalVersion(&appConfig, Field(record->portalVersion).c_str());
            Copy(m->portalVersion, sizeof(m->portalVersion), Field(record->portalVersion));
            if (external != Setting(AppConfigurationGetClientExternalIPAddress(&appConfig))) {
                AppConfigurationSetClientExternalIPAddress(&appConfig, external.c_str());
                reconnect = true;
            }
            AppConfigurationSetAuthToken(&appConfig, "");
            // Tokens and passphrases are secrets: the log only says they came.
            const std::string token = Field(record->externalAccessToken), passphrase = Field(record->passphrase);
            if (token != Setting(AppConfigurationGetExternalAccessToken(&appConfig))) {
                AppConfigurationSetExternalAccessToken(&appConfig, token.c_str());
                SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "External access token received is %s", token.empty() ? "" : "***");
            }
            if (passphrase != Setting(AppConfigurationGetPassphrase(&appConfig))) {
                AppConfigurationSetPassphrase(&appConfig, passphrase.c_str());
                SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Passphrase received is %s", passphrase.empty() ? "" : "***");
            }
        }

        if (!address.empty()) {
            SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Signin with user %s, SarvoManager address %s:%s%s, Portal address %s (%s)",
                       LogSafe(user).c_str(), address.c_str(), port.c_str(), record->secured ? " (secured)" : "",
                       OrNone(Field(record->portalAddress)), OrNone(Field(record->portalVersion)));
            for (size_t i = 0; i < 8; ++i) {
                const std::string host = Field(record->proxyHost[i]);
                if (!host.empty())
                    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Sign-in provided SarvoProxy address %s:%s", host.c_str(),
                               Field(record->proxyPort[i]).c_str());
            }
        } else {
            SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "No server address for sign-in. Will sign out");
            if (user.empty()) DropSecondary(m, false);
        }
        const Credentials current = Current(m);
        if (!guestRecord && kind == APP_SIGN_IN_BROWSER && store && !(user == current.user && !portalChanged))
            DropSecondary(m, false);

        const bool userRecordStored = !guestRecord && store;
        const std::string storedAddress = Setting(AppConfigurationGetServerAddress(&appConfig));
        const std::string storedPort = Setting(AppConfigurationGetServerPort(&appConfig));
        const std::string storedIdentity = Setting(AppConfigurationGetSarvoManagerId(&appConfig));
        const std::string storedLocation = Setting(AppConfigurationGetEndPointLocationTag(&appConfig));
        const AppLogicStoredSignIn stored = {storedAddress.c_str(),  storedPort.c_str(), storedIdentity.c_str(),
                                             storedLocation.c_str(), current.user.c_str(), nullptr};
        const ZelUint32 changes = LogicCompareSignIn(record, &stored);
        if (changes & APP_SIGN_IN_SERVER_CHANGED) {
            if (userRecordStored) {
                if (!AppConfigurationSetServerAddress(&appConfig, address.c_str()))
                    SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetServerAddress() returned error!");
                if (!AppConfigurationSetServerPort(&appConfig, port.c_str()))
                    SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetServerPort() returned error!");
            }
            serverChanged = true;
        }
        if (changes & APP_SIGN_IN_IDENTITY_CHANGED) {
            if (userRecordStored &&
                !AppConfigurationSetSarvoManagerId(&appConfig, Field(record->managerIdentity).c_str()))
                SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetSarvoManagerId() returned error!");
            identityChanged = true;
        }
        if (changes & APP_SIGN_IN_LOCATION_CHANGED) {
            if (userRecordStored && !AppConfigurationSetEndPointLocationTag(&appConfig, Field(record->locationTag).c_str()))
                SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetEndPointLocationTag() returned error!");
            locationChanged = true;
        }
        userChanged = (changes & APP_SIGN_IN_USER_CHANGED) != 0;
        KeepSecondary(m, record);
    }

    std::string password = hasRecord ? Field(record->password) : std::string();
    if (kind == APP_SIGN_IN_RETRY) {
        const Credentials current = Current(m);
        user = current.user;
        password = current.password;
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Trying to sign-in with previous sign-in parameters");
        if (user.empty() || password.empty()) {
            SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "Re-sign-in ignored with empty username or password");
            return;
        }
    }

    const bool changed = serverChanged || identityChanged || locationChanged || userChanged;
    const ZelUint32 callState = logic->callState.load();
    const bool endCall = changed && callState != APP_STATE_IDLE;
    const AppLogicManagerClient client = Client();
    if (serverChanged || identityChanged || locationChanged || reconnect) {
        if (callState != APP_STATE_IDLE)
            ForgetPath(m);
        else
            LogicResetEpmp(logic);
    } else if (client.isRegistered(client.context)) {
        const Credentials current = Current(m);
        if (hasRecord && (user != current.user || password != current.password)) {
            SubscribeEvent(logic, APP_MANAGER_REGISTERED);
        }
        SIGNIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Signin received. No reconnection required");
    } else if (kind == APP_SIGN_IN_RETRY) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Internal Signin received with same information and restarting the connection to SM");
        LogicResetEpmp(logic);
    } else if (client.isConnecting(client.context)) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Signin received with same information and connection to SM is ongoing.");
    } else {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Signin received with same information and connection to SM is idle. Start connection.");
        LogicResetEpmp(logic);
    }
    if (endCall) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "Sign-in received when client is in %s state. Clearing the ongoing call.",
                   AppLogicStateName(callState));
        Logout(logic);
    }
    if (hasRecord && !guestRecord && store && (kind == APP_SIGN_IN_BROWSER || kind == APP_SIGN_IN_HOST)) {
        if (!AppConfigurationSetUserID(&appConfig, user.c_str()))
            SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetUserID() returned error!");
        if (!AppConfigurationSetPassword(&appConfig, password.c_str()))
            SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetPassword() returned error!");
    }
    if (hasRecord && !address.empty()) {
        if (!guestRecord) {
            AppConfigurationSetShowDialpad(&appConfig, record->showDialPad);
            AppConfigurationSetShowStartmeeting(&appConfig, record->showStartMeeting);
        }
        m->showDialPad = record->showDialPad;
        m->showStartMeeting = record->showStartMeeting;
        SendSignInBlock(logic, record, kind);
    }
}

// ---- sign-out, logout, offline --------------------------------------------------

void Logout(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    const char *name = AppLogicStateName(state);
    switch (state) {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will end call", name);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED, nullptr, 0);
        break;
    case APP_STATE_WAIT_CALLING:
        break;
    case APP_STATE_CALLING:
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will stop calling", name);
        break;
    case APP_STATE_JOINING:
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will stop join", name);
        break;
    case APP_STATE_JOINED:
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "in state %s, will leave", name);
        break;
    default:
        SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "in state %s, will do nothing", name);
        break;
    }
}

void LogicSignOff(AppLogic *logic, ZelBool keepCertificateException, ZelBool noRequest)
{
    Logout(logic);
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Sending request to sign-out");
    LogicResetSignInState(logic, keepCertificateException, noRequest);
}

void LogicResetSignInState(AppLogic *logic, ZelBool keepCertificateException, ZelBool noRequest)
{
    AppLogicManager *m = &s_manager;
    const AppLogicManagerClient client = Client();
    client.stop(client.context);
    if (!noRequest) AppLogicSendPortalSignOut(logic);
    // The session's record goes (and with it a guest session's credentials).
    m->guestMode.store(0);
    DropSecondary(m, true);
    // A log-in that follows keeps the account's certificate exception; it
    // checks the exception against its own user and portal.
    if (!keepCertificateException) AppConfigurationSetverifyCertPortalAcct(&appConfig, "");
    AppConfigurationSetServerAddress(&appConfig, "");
    AppConfigurationSetServerPort(&appConfig, "");
    AppConfigurationSetUserID(&appConfig, "");
    AppConfigurationSetPassword(&appConfig, "");
    AppConfigurationSetSarvoManagerId(&appConfig, "");
    AppConfigurationSetEndPointLocationTag(&appConfig, "");
    AppConfigurationSetClientExternalIPAddress(&appConfig, "");
    AppConfigurationSetAuthToken(&appConfig, "");
    AppConfigurationSetExternalAccessToken(&appConfig, "");
    AppConfigurationSetPassphrase(&appConfig, "");
    AppConfigurationSetPortalAddress(&appConfig, "");
    const AppLogicSignInProxyPart none = {};
    UpdateProxyList(logic, &none);
    m->userBound.store(0);
    m->status.store(APP_MANAGER_INACTIVE);
    // The account's caches and self record go with the sign-in.
    AppLogicForgetPortalAccount(logic);
    if (keepCertificateException) SoapInterfaceClearRememberedPassword();
}

void LogicReportUnauthorizedSignIn(const char *portal, const char *user, AppLogic *logic)
{
    const ZelUint32 code = APP_LOGIN_REFUSED_CODE;
    unsigned char block[SARVO_CLIENT_LOGIN_EVENT_SIZE] = {};  // code, portal at 4, user at 261
    memcpy(block, &code, sizeof(code));
    const std::string p = Setting(portal), u = Setting(user);
    memcpy(block + 4, p.data(), p.size() < 256 ? p.size() : 256);
    memcpy(block + 261, u.data(), u.size() < 127 ? u.size() : 127);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LOGIN, block, sizeof(block));
    logic->loginState.store(APP_LOGIN_IDLE);
    ZelUint32 linked = code;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LINKED, &linked, sizeof(linked));
    ZelUint32 signedOut[3] = {0, code, 0};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, signedOut, sizeof(signedOut));
}

void OnGuiSetOffline(AppLogic *logic, ZelBool offline)
{
    AppLogicManager *m = &s_manager;
    const bool idle = logic->callState.load() == APP_STATE_IDLE;
    const AppLogicManagerClient client = Client();
    if (offline && idle) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Set off ine - No active call. EPMP connection will stop as part of going offline");
        client.stop(client.context);
        m->offline.store(1);
    } else if (offline) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Set offline - Terminate ongoing call as part of going offline");
        m->offline.store(1);
        Logout(logic);
        ForgetPath(m);
    } else if (!idle) {
        m->offline.store(0);
    } else {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Set online - Restart EPMP connection as part of going online");
        if (!m->pathChosen) SetNextEpmpConnectionPath(logic);
        LogicRestartEpmp(logic);
        m->offline.store(0);
    }
}

// ---- the challenge ---------------------------------------------------------------

void AppLogicSetChallengeConstants(const char *defaultChallenge, ZelUint32 multiplier)
{
    std::lock_guard<std::mutex> hold(s_challengeLock);
    if (defaultChallenge != nullptr) snprintf(s_defaultChallenge, sizeof(s_defaultChallenge), "%s", defaultChallenge);
    s_multiplier = multiplier;
}

const char *AppLogicGetDefaultChallenge(void)
{
    std::lock_guard<std::mutex> hold(s_challengeLock);
    return s_defaultChallenge;
}

ZelUint32 AppLogicGetChallengeMultiplier(void)
{
    std::lock_guard<std::mutex> hold(s_challengeLock);
    return s_multiplier;
}

void fnXorChallengeResponse(const char *key, const char *challenge, char *answer, ZelUint32 length)
{
    if (answer == nullptr) return;
    answer[0] = '\0';
    const size_t keyLength = key != nullptr ? strlen(key) : 0;
    const size_t challengeLength = challenge != nullptr ? strlen(challenge) : 0;
    if (keyLength == 0 || challengeLength == 0) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "fnXorChallengeResponse - one of the string lengths are 0");
        return;
    }
    const ZelUint32 multiplier = AppLogicGetChallengeMultiplier();
    // The key stream comes from the key's first 256 characters, repeated
    // to the answer's length like the challenge.
    const size_t keyUsed = keyLength < 256 ? keyLength : 256;
    auto keyAt = [&](size_t i) { return static_cast<unsigned char>(key[i % keyUsed]); };
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += keyAt(i);
    unsigned stream = (sum * multiplier) & 0xFFu;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) stream = ((stream + keyAt(i)) * multiplier) & 0xFFu;
        const unsigned value = stream ^ static_cast<unsigned char>(challenge[i % challengeLength]);
        answer[2 * i] = kHex[value >> 4];
        answer[2 * i + 1] = kHex[value & 0xFu];
    }
    answer[2 * static_cast<size_t>(length)] = '\0';
}

// ---- the requests ------------------------------------------------------------------

ZelUint32 OnGuiGetConnectivityInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != SARVO_CLIENT_CONNECTIVITY_INFO_SIZE) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    AppLogicManager *m = &s_manager;
    const Credentials c = Current(m);
    char *out = static_cast<char *>(block);
    memset(out, 0, size);
    AppLogicGetCurrentServerAddress(logic, out + 0, 192);
    AppLogicGetCurrentServerPort(logic, out + 192, 8);
    out[200] = static_cast<char>(AppLogicGetCurrentEpmpSecured(logic));
    AppLogicGetCurrentManagerId(logic, out + 201, 64);
    Copy(out + 265, 190, c.user);
    Copy(out + 455, 128, c.portal);
    Copy(out + 583, 256, c.portalVersion);
    AppLogicGetCurrentLocationTag(logic, out + 839, 40);
    char host[APP_LOGIC_PROXY_HOST_SIZE], port[APP_LOGIC_PROXY_PORT_SIZE];
    char reverseHost[APP_LOGIC_PROXY_HOST_SIZE], reversePort[APP_LOGIC_PROXY_PORT_SIZE];
    ZelUint32 kind = 0;
    AppLogicGetManagerProxy(logic, host, port, reversePort, reverseHost, &kind);
    Copy(out + 879, 128, host);
    Copy(out + 1007, 8, port);
    out[1015] = static_cast<char>(m->guestMode.load());
    AppLogicGetCurrentExternalAddress(logic, out + 1016, 48);
    memcpy(out + 1064, &kind, sizeof(kind));
    Copy(out + 1068, 128, reverseHost);
    Copy(out + 1196, 8, reversePort);
    return SARVO_CLIENT_REQUEST_OK;
}

void AppLogicGetCurrentServerAddress(AppLogic *, char *out, ZelUint32 size)
{
    CopyCurrent(out, size, &SarvoClientPortalSignInRecord::managerAddress, AppConfigurationGetServerAddress);
}

void AppLogicGetCurrentServerPort(AppLogic *, char *out, ZelUint32 size)
{
    CopyCurrent(out, size, &SarvoClientPortalSignInRecord::managerPort, AppConfigurationGetServerPort);
}

void AppLogicGetCurrentManagerId(AppLogic *, char *out, ZelUint32 size)
{
    CopyCurrent(out, size, &SarvoClientPortalSignInRecord::managerIdentity, AppConfigurationGetSarvoManagerId);
}

void AppLogicGetCurrentLocationTag(AppLogic *, char *out, ZelUint32 size)
{
    CopyCurrent(out, size, &SarvoClientPortalSignInRecord::locationTag, AppConfigurationGetEndPointLocationTag);
}

void AppLogicGetCurrentExternalAddress(AppLogic *, char *out, ZelUint32 size)
{
    CopyCurrent(out, size, &SarvoClientPortalSignInRecord::externalAddress, AppConfigurationGetClientExternalIPAddress);
}

ZelBool AppLogicGetCurrentEpmpSecured(AppLogic *)
{
    // A guest session's secure flag is the one its sign-in gave the manager
    // connection; the stored setting belongs to the signed-in user.
    const AppLogicManager *m = &s_manager;
    const bool secured = m->guestMode.load() ? m->secured.load() != 0 : AppConfigurationGetEpmpSecured(&appConfig) != 0;
    return secured ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 OnGuiGetServerCommunicationStatus(void *block, AppLogic *logic, ZelUint32 size)
{
    if (size != SARVO_CLIENT_COMMUNICATION_STATUS_SIZE) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const ZelUint32 status = s_manager.status.load();
    ZelUint8 *out = static_cast<ZelUint8 *>(block);
    out[0] = status == APP_MANAGER_REGISTERED || status == APP_MANAGER_ACTIVE;
    out[1] = AppLogicProxyInUse(logic, APP_PROXY_USE_MEDIA_PROXY, ZEL_FALSE);
    out[2] = AppLogicProxyInUse(logic, APP_PROXY_USE_WEB_PROXY, ZEL_FALSE);
    out[3] = logic->framework.load() != nullptr && logic->callState.load() == APP_STATE_JOINED;
    out[4] = AppLogicProxyInUse(logic, APP_PROXY_USE_MEDIA_PROXY, ZEL_TRUE);
    out[5] = AppLogicProxyInUse(logic, APP_PROXY_USE_WEB_PROXY, ZEL_TRUE);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AppLogicGetManagerConnectionType(AppLogic *) { return s_manager.connectionType.load(); }

void AppLogicClearManagerRegistration(AppLogic *)
{
    s_manager.connectionType.store(APP_EPMP_CONNECTION_NONE);
    s_manager.userBound.store(0);
}

ZelBool AppLogicProxyInUse(AppLogic *logic, ZelUint32 proxy, ZelBool conference)
{
    if (conference) {
        if (proxy == APP_PROXY_USE_MEDIA_PROXY) return AppLogicGetConnectivity(logic)->viaSarvoProxy.load() != 0;
        return AppLogicGetConferenceTransports(logic)->viaWebProxy != 0;
    }
    // The way the manager connection went at its registration.
    const ZelUint32 type = AppLogicGetManagerConnectionType(logic);
    if (type == APP_EPMP_CONNECTION_WEB_PROXY_TO_PROXY) return ZEL_TRUE;
    return type == (proxy == APP_PROXY_USE_MEDIA_PROXY ? APP_EPMP_CONNECTION_PROXY : APP_EPMP_CONNECTION_WEB_PROXY);
}

ZelUint32 OnGuiGetProxyUse(AppLogic *logic, ZelUint32 proxy, void *block, ZelUint32 size)
{
    if (block == nullptr || size < 1) return SARVO_CLIENT_REQUEST_OK;
    // With a conference its own transports tell; without one the manager's.
    const ZelBool conference = logic->framework.load() != nullptr ? ZEL_TRUE : ZEL_FALSE;
    *static_cast<ZelUint8 *>(block) = AppLogicProxyInUse(logic, proxy, conference) ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// ---- event handlers ------------------------------------------------------------------

namespace {

ZelUint32 FirstWord(const void *data, ZelUint32 size)
{
    ZelUint32 value = 0;
    if (data != nullptr && size >= sizeof(value)) memcpy(&value, data, sizeof(value));
    return value;
}

void OnSignInCommand(AppLogic *logic, const void *block, ZelUint32 size, ZelUint32 kind)
{
    if (!AppLogicEventSizeIsValid(size, SARVO_CLIENT_SIGN_IN_SIZE)) return;
    // The copy may sit anywhere in memory: take an aligned one.
    SarvoClientPortalSignInRecord record;
    memcpy(&record, block, sizeof(record));
    LogicSignIn(logic, &record, kind, ZEL_FALSE);
    memset(&record, 0, sizeof(record));  // holds the password
}

ZelBool InSignIn(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnSignInCommand(logic, block, size, APP_SIGN_IN_HOST);
    return ZEL_TRUE;
}

ZelBool InSignOff(AppLogic *logic, const void *, ZelUint32)
{
    LogicSignOff(logic, ZEL_FALSE, ZEL_FALSE);
    logic->loginState.store(APP_LOGIN_IDLE);
    SendSignedOut(logic, 1, 0);
    return ZEL_TRUE;
}

ZelBool InSetOffline(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, 1)) return ZEL_FALSE;
    OnGuiSetOffline(logic, static_cast<const ZelUint8 *>(block)[0] != 0 ? ZEL_TRUE : ZEL_FALSE);
    return ZEL_TRUE;
}

ZelUint32 RequestConnectivity(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetConnectivityInfo(logic, block, size);
}

ZelUint32 RequestCommunicationStatus(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetServerCommunicationStatus(block, logic, size);
}

template <ZelUint32 proxy>
ZelUint32 RequestProxyUse(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetProxyUse(logic, proxy, block, size);
}

void InternalRetrySignIn(AppLogic *logic, const void *, ZelUint32) { LogicSignIn(logic, nullptr, APP_SIGN_IN_RETRY, ZEL_TRUE); }

void InternalUserSignedIn(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, SARVO_CLIENT_SIGN_IN_SIZE)) return;
    SarvoClientPortalSignInRecord record;
    memcpy(&record, data, sizeof(record));
    LogicSignIn(logic, &record, APP_SIGN_IN_HOST, ZEL_TRUE);
    memset(&record, 0, sizeof(record));
}

void InternalUserSignedOut(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(ZelUint32))) return;
    const ZelUint32 type = FirstWord(data, size);
    LogicSignOff(logic, ZEL_FALSE, type == 4 ? ZEL_TRUE : ZEL_FALSE);
    ZelUint32 reason = 0;
    switch (type) {
    case 1:
        reason = 1;
        break;
    case 3:
        reason = 4;
        break;
    case 4:
        reason = 2;
        break;
    case 5:
        reason = 3;
        break;
    case 6:
        reason = 5;
        break;
    default:
        return;
    }
    SendSignedOut(logic, reason, 0);
}

void HelperSignIn(AppLogic *logic, const void *data, ZelUint32 size)
{
    const ZelUint32 state = logic->loginState.load();
    if (state != APP_LOGIN_IDLE) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Received browser signin is ignored while user signin (state = %d) is in progress",
                   static_cast<int>(state));
        return;
    }
    logic->loginState.store(APP_LOGIN_BROWSER);
    OnSignInCommand(logic, data, size, APP_SIGN_IN_BROWSER);
    logic->loginState.store(APP_LOGIN_IDLE);
}

void AppLogicReportManagerError(AppLogic *logic, const void *data, ZelUint32 size)
{
    SubscribeEvent(logic, APP_MANAGER_INACTIVE);
    SarvoClientSendError(logic->eventCallback, logic->eventCallbackData, FirstWord(data, size) == 2 ? 21 : 33, 0);
}

void EpmpBound(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicManager *m = &s_manager;
    if (m->userBound.load()) {
        SubscribeEvent(logic, APP_MANAGER_ACTIVE);
    } else {
        SubscribeEvent(logic, APP_MANAGER_REGISTERED);
        if (logic->loginState.load() == APP_LOGIN_IDLE && !m->bindMonitorRunning.load()) AppLogicStartBindUserMonitor(logic);
    }
    ReleaseManagerWait(logic);
}

void EpmpRegisteredEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    EpmpRegistered(logic);
    // Only consecutive failures count toward the limit.
    s_manager.retryCount.store(0);
    EpmpBound(logic, data, size);
}

void EpmpUnregistered(AppLogic *logic, const void *, ZelUint32)
{
    ForgetPath(&s_manager);
    AppLogicClearManagerRegistration(logic);
    SubscribeEvent(logic, APP_MANAGER_INACTIVE);
}

void EpmpDowngrade(AppLogic *logic, const void *, ZelUint32) { Downgrade(logic); }

void EpmpInactive(AppLogic *logic, const void *, ZelUint32) { SubscribeEvent(logic, APP_MANAGER_INACTIVE); }

void EpmpFailed(AppLogic *logic, const void *, ZelUint32)
{
    Downgrade(logic);
    SetNextEpmpConnectionPath(logic);
    const ZelUint32 failures = s_manager.retryCount.fetch_add(1) + 1;
    if (failures < 5) {
        LogicRestartEpmp(logic);
        return;
    }
    SIGNIN_LOG(ZEL_LOG_LEVEL_WARNING, "Epmp retries exceeded");
    s_manager.retryCount.store(0);
    AppLogicSendEventSignedOutSarvoClientThread(logic, APP_SIGNED_OUT_RETRIES_EXCEEDED);
}

void EpmpResetRequest(AppLogic *logic, const void *, ZelUint32)
{
    Downgrade(logic);
    LogicResetEpmp(logic);
}

// The bind monitor waits on a thread of its own for the manager's BindUser
// (which releases the waiter) for "BindUser Wait Timeout" seconds; a
// time-out reaches the event thread as internal event 24. One monitor at a
// time: its thread object is joined before the next one starts and at stop.
// The waiter is marked waiting before the thread starts: a BindUser handled
// before the new thread first runs still releases it (else the monitor
// would wait out its whole time-out, and the next registration's join of it
// would hold the event thread as long).
struct BindMonitor
{
    std::mutex lock;
    ZelThread thread;
    bool built = false;
    char name[64] = {};
};
BindMonitor s_monitor;
std::atomic<int> s_monitorCount{0};

// Takes the waiter out of waiting without a wait: a release already under
// way (the state went to 2) has its count taken.
void LeaveBindWait(AppLogicWaiter *waiter)
{
    ZelUint32 waiting = 1;
    if (!waiter->state.compare_exchange_strong(waiting, 0)) ZelOsSemaphoreWait(&waiter->semaphore.sem, ZEL_OS_WAIT_INFINITE);
    waiter->state.store(0);
}

// The bind time-out ends the wait for the manager's bind; the monitor thread
// itself is joined by the next bind or the stop.
ZelBool AppLogicSendEventBindUserMonitorThreadDestruct(AppLogic *logic)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, nullptr, 0, logic);
}

ZelInt32 BindMonitorEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    AppLogicWaiter *waiter = &logic->bindUserWaiter;
    const ZelUint32 seconds = AppConfigurationGetBindUserWaitTimeout(&appConfig);
    // The stop clears the flag before it releases the waiters: seen clear
    // here, the stop may have released us already or may not come again.
    if (!logic->started.load()) {
        LeaveBindWait(waiter);
        return 0;
    }
    bool bound = ZelOsSemaphoreWait(&waiter->semaphore.sem, seconds * 1000u) != 0;
    ZelUint32 waiting = 1;
    if (!bound && !waiter->state.compare_exchange_strong(waiting, 0)) {
        // Released just as the wait ended: take the count it left.
        ZelOsSemaphoreWait(&waiter->semaphore.sem, ZEL_OS_WAIT_INFINITE);
        bound = true;
    }
    waiter->state.store(0);
    if (!bound && logic->started.load())
        AppLogicSendEventBindUserMonitorThreadDestruct(logic);
    return 0;
}

void JoinBindMonitor()
{
    std::lock_guard<std::mutex> hold(s_monitor.lock);
    if (!s_monitor.built) return;
    ZelThreadDestruct(&s_monitor.thread);
    s_monitor.built = false;
}

void AppLogicStartBindUserMonitor(AppLogic *logic)
{
    s_manager.bindMonitorRunning.store(1);
    JoinBindMonitor();
    std::lock_guard<std::mutex> hold(s_monitor.lock);
    snprintf(s_monitor.name, sizeof(s_monitor.name), "%s_%i", "BindUserMonitoringThread", ++s_monitorCount);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_monitor.thread, s_monitor.name, priority, 0, BindMonitorEntry, logic) == nullptr) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    logic->bindUserWaiter.state.store(1);
    if (!ZelThreadStart(&s_monitor.thread)) {
        SIGNIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        LeaveBindWait(&logic->bindUserWaiter);
        ZelThreadDestruct(&s_monitor.thread);
        return;
    }
    s_monitor.built = true;
    SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "%s started", s_monitor.name);
}

void LogicBindUserTimeout(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicManager *m = &s_manager;
    if (logic->started.load() && logic->loginState.load() == APP_LOGIN_IDLE &&
        m->status.load() == APP_MANAGER_REGISTERED && m->bindMonitorRunning.load()) {
        if (m->guestMode.load()) {
            SIGNIN_LOG(ZEL_LOG_LEVEL_INFO,
                       "Failed to receive bindUser or unbindUser from server. Will try to revert back GuestUser to normal user");
            m->guestMode.store(0);
            LogicReconnectSignedInUser(logic);
        } else {
            SIGNIN_LOG(ZEL_LOG_LEVEL_INFO, "Failed to receive bindUser or unbindUser from server. User will be logged out");
            LogicSignOff(logic, ZEL_FALSE, ZEL_FALSE);
            SendSignedOut(logic, 3, 0);
        }
    }
    m->bindMonitorRunning.store(0);
}

}  // namespace

void AppLogicSignInRegister(void)
{
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_MANAGER_PATH_RESET, &ManagerPathReset);
    // No user caps until the manager's bind gives some.
    s_manager.maxSendBandwidth = -1;
    s_manager.maxReceiveBandwidth = -1;
    AppLogicBindUserRegister();
    AppLogicLectureRegister();
    AppLogicGuiLogInRegister();
    AppLogicPortalAccountRegister();
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SIGN_IN, &InSignIn);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SIGNOFF, &InSignOff);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_OFFLINE, &InSetOffline);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &RequestConnectivity);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, &RequestCommunicationStatus);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY,
                                &RequestProxyUse<APP_PROXY_USE_MEDIA_PROXY>);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE,
                                &RequestProxyUse<APP_PROXY_USE_WEB_PROXY>);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_RETRY_SIGNIN, &InternalRetrySignIn);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_USER_SIGNED_IN, &InternalUserSignedIn);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_USER_SIGNED_OUT, &InternalUserSignedOut);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, &LogicBindUserTimeout);
    AppLogicSetEventHandler(EVENT_SOURCE_HELPER, APP_HELPEREVENT_SIGNIN, &HelperSignIn);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_ERROR, &AppLogicReportManagerError);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_REGISTERED, &EpmpRegisteredEvent);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_UNREGISTERED, &EpmpUnregistered);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_LOST, &EpmpDowngrade);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_FAILED, &EpmpFailed);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_NO_NETWORK, &EpmpDowngrade);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, 7, &EpmpInactive);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, 8, &EpmpBound);
    AppLogicSetEventHandler(EVENT_SOURCE_EPMP, APP_EPMP_EVENT_RESET, &EpmpResetRequest);
}

void AppLogicSignInStop(AppLogic *logic)
{
    AppLogicBindUserStop(logic);
    AppLogicLectureStop(logic);
    JoinBindMonitor();
    AppLogicCredentialReportStop(logic);
    AppLogicManagerClientDestroy(logic);
    AppLogicManager *m = &s_manager;
    m->status.store(APP_MANAGER_INACTIVE);
    m->retryCount.store(0);
    AppLogicClearManagerRegistration(logic);
    m->bindMonitorRunning.store(0);
    m->offline.store(0);
    m->guestMode.store(0);
    ForgetPath(m);
    DropSecondary(m, true);
}
