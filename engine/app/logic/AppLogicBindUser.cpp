// The application-control channel over the manager connection and the
// manager's binding of the signed-in user (BindUser).
#include <stdio.h>
#include <string.h>

#include <cctype>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicEvents.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppYcapClient.h"
#include "AppYcapTransaction.h"
#include "SarvoClient.h"
#include "SarvoClientInternal.h"
#include "SarvoClientSoapInterface.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "ZelSocketTimerLoop.h"

#define BIND_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

struct YcapChannel
{
    std::mutex lock;
    ZelSocketTimerLoop loop;
    bool loopBuilt = false;
    AppYcapClient *client = nullptr;
};
YcapChannel s_ycap;

bool ApiStarted() { return SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED; }

bool Routed(ZelUint32 event)
{
    return event == APP_YCAP_EVENT_BIND_USER || event == APP_YCAP_EVENT_UNBIND_USER ||
           event == APP_YCAP_EVENT_MEDIA_CONTROL || event == APP_YCAP_EVENT_LECTURE_MODE;
}

// On the YCAP thread: the transaction travels to the logic event thread as
// its pointer; what the logic does not take is closed here.
ZelBool OnYcapEvent(ZelUint32 event, AppYcapTransaction *transaction, void *userData)
{
    AppLogic *logic = static_cast<AppLogic *>(userData);
    if (Routed(event) && ApiStarted() &&
        AppLogicOnEvent(EVENT_SOURCE_YCAP, event, &transaction, sizeof(transaction), logic))
        return ZEL_TRUE;
    if (transaction != nullptr) AppYcapTransactionClose(transaction);
    return ZEL_FALSE;
}

ZelBool OnYcapSend(const char *text, ZelUint32 size, void *userData, AppYcapTransaction *)
{
    return AppLogicYcapSend(text, size, static_cast<AppLogic *>(userData));
}

AppYcapClient *Channel()
{
    std::lock_guard<std::mutex> hold(s_ycap.lock);
    return s_ycap.client;
}

AppYcapTransaction *TransactionOf(const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = nullptr;
    if (data == nullptr || size != sizeof(transaction)) return nullptr;
    memcpy(&transaction, data, sizeof(transaction));
    return transaction;
}

std::string Text(const char *text) { return text != nullptr ? text : ""; }

std::string LogSafe(const std::string &text)
{
    if (text.empty() || ZelLogGetConfidentialityLevel() == 0) return text;
    char buffer[512];
    ZelClientUtilsGetUnreadableCharInCharOut(text.c_str(), buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

template <size_t N>
std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

void Copy(char *out, size_t size, const std::string &text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

void OnBindUser(AppLogic *logic, const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = TransactionOf(data, size);
    if (transaction != nullptr) YcapBindUserRequest(logic, transaction);
}

// Requests whose handling is not wired yet are closed unanswered, so that
// the client frees them.
void CloseUnhandled(AppLogic *, const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = TransactionOf(data, size);
    if (transaction == nullptr) return;
    BIND_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled AppYcapEvent!");
    AppYcapTransactionClose(transaction);
}

struct Dscp
{
    size_t index;  // in the order of the profile: signaling, video, audio, data, OAM
    const char *name;
    ZelBool (*store)(AppConfiguration_ *, ZelUint32);
};

}  // namespace

ZelBool AppLogicYcapReceive(const void *data, ZelUint32 size, AppLogic *)
{
    if (!ApiStarted() || data == nullptr) return ZEL_FALSE;
    AppYcapClient *client = Channel();
    return client != nullptr && AppYcapClientReceive(client, static_cast<const char *>(data), size);
}

ZelBool AppLogicYcapSend(const void *data, ZelUint32 size, AppLogic *)
{
    if (!ApiStarted()) return ZEL_FALSE;
    const AppLogicManagerClient client = AppLogicCurrentManagerClient();
    return client.sendMessage(data, size, client.context);
}

ZelUint32 YcapGetLanguageIndex(const char *language)
{
    static const char *const kLanguages[] = {"en", "fr", "ja", "zh_cn", "es", "it", "de", "ko", "pt",
                                             "pl", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};
    std::string lower = Text(language);
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (ZelUint32 i = 0; i < sizeof(kLanguages) / sizeof(kLanguages[0]); ++i)
        if (lower == kLanguages[i]) return i;
    return 18;
}

void YcapBindUserRequest(AppLogic *logic, AppYcapTransaction *transaction)
{
    AppLogicManager *m = AppLogicGetManager(logic);
    const bool guest = m->guestMode.load() && m->haveSecondary;
    const std::string server =
        guest ? Field(m->secondary.managerAddress) : Text(AppConfigurationGetServerAddress(&appConfig));
    if (server.empty()) {
        // Signed off: the manager gets no answer and times out.
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "BindUser request received in signed off state");
        AppYcapBindUserTransactionClose(transaction);
        return;
    }
    m->bindMonitorRunning.store(0);
    ZelUint32 waiting = 1;
    if (logic->bindUserWaiter.state.compare_exchange_strong(waiting, 2))
        ZelSemaphoreRelease(&logic->bindUserWaiter.semaphore);

    const std::string user = Text(AppYcapBindUserTransactionGetUsername(transaction));
    std::string challenge = Text(AppYcapBindUserTransactionGetChallenge(transaction));
    if (challenge.empty()) challenge = AppLogicGetDefaultChallenge();
    std::string display = Text(AppYcapBindUserTransactionGetDisplayName(transaction));
    if (display.empty()) display = user;
    std::string language = Text(AppYcapBindUserTransactionGetLanguage(transaction));
    if (language.empty()) language = "en";
    Copy(m->userName, sizeof(m->userName), display);
    m->languageIndex = YcapGetLanguageIndex(language.c_str());
    const ZelUint32 *send =
        AppYcapBindUserTransactionGetBitrateLimit(transaction, APPYCAP_MEDIA_SOURCE_LOCAL, APPYCAP_MEDIA_TYPE_NONE);
    const ZelUint32 *receive =
        AppYcapBindUserTransactionGetBitrateLimit(transaction, APPYCAP_MEDIA_SOURCE_REMOTE, APPYCAP_MEDIA_TYPE_NONE);
    m->maxSendBandwidth = send != nullptr ? static_cast<ZelInt32>(*send) : -1;
    m->maxReceiveBandwidth = receive != nullptr ? static_cast<ZelInt32>(*receive) : -1;

    ZelUint32 dscp[5] = {};
    if (AppYcapBindUserTransactionGetDscpValues(transaction, dscp)) {
        const Dscp order[] = {
            {2, "audio", AppConfigurationSetAudioIpPrecedence},
            {3, "data", AppConfigurationSetApplicationIpPrecedence},
            {1, "video", AppConfigurationSetVideoIpPrecedence},
            {4, "OAM", AppConfigurationSetOamIpPrecedence},
            {0, "signaling", AppConfigurationSetSignalingIpPrecedence},
        };
        for (const Dscp &entry : order) {
            const ZelUint32 value = dscp[entry.index];
            if (value > 63)
                BIND_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid DSCP value (%d) for %s is ignored", static_cast<int>(value),
                         entry.name);
            else
                entry.store(&appConfig, value);
        }
        BIND_LOG(ZEL_LOG_LEVEL_INFO,
                 "DSCP values are received from portal are Audio = %d Video = %d, Data = %d, Signaling = %d & Oam = %d",
                 static_cast<int>(dscp[2]), static_cast<int>(dscp[1]), static_cast<int>(dscp[3]),
                 static_cast<int>(dscp[0]), static_cast<int>(dscp[4]));
    } else {
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "No DSCP values are received from portal");
    }

    if (!guest) AppConfigurationSetUserID(&appConfig, user.c_str());
    Copy(m->boundUserId, sizeof(m->boundUserId), user);
    BIND_LOG(ZEL_LOG_LEVEL_INFO, "User %s (%s) associated with client", LogSafe(user).c_str(), LogSafe(display).c_str());
    BIND_LOG(ZEL_LOG_LEVEL_INFO, "User profile (language=%s, max-send-bw=%d, max-recv-bw=%d)", language.c_str(),
             m->maxSendBandwidth < 0 ? 0 : m->maxSendBandwidth, m->maxReceiveBandwidth < 0 ? 0 : m->maxReceiveBandwidth);

    const std::string key = guest ? Field(m->secondary.password) : Text(AppConfigurationGetPassword(&appConfig));
    const std::string identity =
        guest ? Field(m->secondary.managerIdentity) : Text(AppConfigurationGetSarvoManagerId(&appConfig));
    std::string copy = challenge;
    if (logic->roomSystem && !identity.empty()) {
        for (size_t i = 0; i < copy.size() / 2; ++i) std::swap(copy[i], copy[copy.size() - 1 - i]);
    }
    const ZelUint32 length = key.size() < 17 ? static_cast<ZelUint32>(key.size()) : 64u;
    char response[2 * 64 + 1] = {};
    fnXorChallengeResponse(key.c_str(), copy.c_str(), response, length);
    // The challenge and its answer prove the password: neither is logged.
    BIND_LOG(ZEL_LOG_LEVEL_INFO, "Challenged with <%s>", "***");
    Copy(m->bindChallengeResponse, sizeof(m->bindChallengeResponse), response);
    m->userBound.store(1);
    // The key the user is bound with is the session key of the portal
    // requests that go in the user's name (the token request among them).
    SoapInterfaceSetSessionKey(key.c_str());

    const bool answered = AppYcapBindUserTransactionRespond(transaction, 1, nullptr, response) != 0;
    memset(response, 0, sizeof(response));
    if (!answered) {
        BIND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed in sending response to BindUser request");
        AppYcapBindUserTransactionClose(transaction);
        return;
    }
    SubscribeEvent(logic, APP_MANAGER_ACTIVE);
    if (logic->loginState.load() == APP_LOGIN_IDLE) {
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "BindUser request received - sending signed-in out event");
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
    } else {
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "BindUser request received in user sign-in state");
    }
    if (!guest) {
        // A stored token lets the portal talk to the bound user at once;
        // without one the portal is asked for it first.
        if (!Text(AppConfigurationGetAuthToken(&appConfig)).empty()) {
            if (!AppLogicSendEventPortalCommunicationStatus(logic, 1))
                BIND_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send portal communication status after user bond");
        } else {
            AppLogicRequestAuthenticationToken(logic);
        }
    }
    waiting = 1;
    if (logic->epmpWaiter.state.compare_exchange_strong(waiting, 2)) ZelSemaphoreRelease(&logic->epmpWaiter.semaphore);
}

void YcapUnbindUserRequest(AppLogic *logic, AppYcapTransaction *transaction)
{
    AppLogicManager *m = AppLogicGetManager(logic);
    if (!AppYcapUnbindUserTransactionRespond(transaction, 1, nullptr)) {
        BIND_LOG(ZEL_LOG_LEVEL_ERROR, "Failed in sending response to UnbindUser request");
        AppYcapUnbindUserTransactionClose(transaction);
        return;
    }
    ZelUint32 waiting = 1;
    if (logic->bindUserWaiter.state.compare_exchange_strong(waiting, 2))
        ZelSemaphoreRelease(&logic->bindUserWaiter.semaphore);
    Logout(logic);
    m->userBound.store(0);
    SubscribeEvent(logic, APP_MANAGER_INACTIVE);
    if (logic->loginState.load() != APP_LOGIN_IDLE) {
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "User unbound by server as part of sign-in thru client interface.");
    } else if (!m->clientInterface) {
        BIND_LOG(ZEL_LOG_LEVEL_INFO,
                 "User unbound by server as part of sign-in thru browser interface. Ignoring the event and waiting for bindUser.");
    } else {
        BIND_LOG(ZEL_LOG_LEVEL_INFO, "User unbound by server. Signing out");
        if (m->guestMode.load()) {
            m->guestMode.store(0);
            LogicReconnectSignedInUser(logic);
        } else {
            LogicSignOff(logic, ZEL_FALSE, ZEL_TRUE);
            ZelUint32 block[3] = {2, 0, 0};
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, block, sizeof(block));
        }
    }
}

namespace {

void OnUnbindUser(AppLogic *logic, const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = TransactionOf(data, size);
    if (transaction != nullptr) YcapUnbindUserRequest(logic, transaction);
}

}  // namespace

void AppLogicBindUserRegister(void)
{
    AppLogicSetEventHandler(EVENT_SOURCE_YCAP, APP_YCAP_EVENT_BIND_USER, &OnBindUser);
    AppLogicSetEventHandler(EVENT_SOURCE_YCAP, APP_YCAP_EVENT_UNBIND_USER, &OnUnbindUser);
    for (ZelUint32 id : {APP_YCAP_EVENT_MEDIA_CONTROL, APP_YCAP_EVENT_LECTURE_MODE})
        AppLogicSetEventHandler(EVENT_SOURCE_YCAP, id, &CloseUnhandled);
}

ZelBool AppLogicYcapClientCreate(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_ycap.lock);
    if (s_ycap.client != nullptr) return ZEL_TRUE;
    if (ZelSocketTimerLoopConstruct(&s_ycap.loop, "Ycap Socket/Timer loop", 0, logic->allocator) == nullptr) {
        BIND_LOG(ZEL_LOG_LEVEL_ERROR, "ZelSocketTimerLoopConstruct() returned error!");
        return ZEL_FALSE;
    }
    AppYcapClient *client = nullptr;
    if (!AppLogicStartCallFailsForTest(APP_LOGIC_START_CALL_YCAP_CREATE))
        client = AppYcapClientCreate("EPMP", OnYcapEvent, OnYcapSend, logic,
                                     ZelSocketTimerLoopGetTimerManager(&s_ycap.loop), logic->allocator);
    if (client == nullptr) {
        BIND_LOG(ZEL_LOG_LEVEL_ERROR, "AppYcapClientCreate() returned error!");
        ZelSocketTimerLoopDestruct(&s_ycap.loop);
        return ZEL_FALSE;
    }
    if (AppLogicStartCallFailsForTest(APP_LOGIC_START_CALL_YCAP_START) || !AppYcapClientStart(client)) {
        BIND_LOG(ZEL_LOG_LEVEL_ERROR, "AppYcapClientStart() returned error!");
        AppYcapClientDestroy(client);
        ZelSocketTimerLoopDestruct(&s_ycap.loop);
        return ZEL_FALSE;
    }
    s_ycap.client = client;
    s_ycap.loopBuilt = true;
    return ZEL_TRUE;
}

void AppLogicBindUserStop(AppLogic *)
{
    AppYcapClient *client = nullptr;
    bool loop = false;
    {
        std::lock_guard<std::mutex> hold(s_ycap.lock);
        client = s_ycap.client;
        loop = s_ycap.loopBuilt;
        s_ycap.client = nullptr;
        s_ycap.loopBuilt = false;
    }
    if (client != nullptr) AppYcapClientDestroy(client);
    if (loop) ZelSocketTimerLoopDestruct(&s_ycap.loop);
}
