// The sign-in request types (8, 57, 58, 60, 81): address helpers, the
// manager-address parser, linking, the wait for the manager connection and
// the reports.
#include "SarvoClientSoapSignIn.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <string>

#include "AppConfiguration.h"
#include "AppHelperEvent.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppYcsoapCatalog.h"
#include "AppYcsoapOperations.h"
#include "SarvoClient.h"
#include "SarvoClientMachineInformation.h"
#include "SarvoClientRecordFields.h"
#include "SarvoClientSoapInterface.h"
#include "ZelAllocator.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "Os/ZelOsSync.h"
#include "ZelStr.h"
#include "ZelThread.h"
#include "ZelTime.h"

#define SIGN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

using sarvo_record::PutWord;
using sarvo_record::ReadText;
using sarvo_record::ReadWord;
using sarvo_record::Wipe;

// The service name becomes the client's service path. SarvoClientGetPortalFeatures later searches
// that path for kGuestService to decide whether the guest's or the user's feature set is filled,
// so none of the other names may contain the guest name.
const char kGuestService[] = "SarvoPortalGuestService";
const char kGeneralService[] = "SarvoPortalGeneralService";
const char kUserService[] = "SarvoPortalUserService";
const char kCacService[] = "SarvoPortalCACService";
const char kDefaultManagerPort[] = "17992";
// Bounds the wait for the manager connection to leave its inactive state. It also bounds the bind
// wait when the connection was already registered on entry and no link wait came first.
const ZelUint32 kLinkWaitSeconds = 60;
// Counts repeats, not requests: with the first attempt included, up to six set-endpoint-details
// requests go out, with a one-second pause before each repeat.
const ZelUint32 kNotBoundTries = 5;
const ZelTime kNotBoundRetry = ZEL_TIME_NS_PER_SEC;

// Process-wide switch for sending the user's password over plain http, off by default. It is
// atomic because the setter may run on another thread than a sign-in. Credentials,
// SecureBeforePassword and the log-in's time-out branch each read it afresh, so a change takes
// effect in the middle of a sign-in.
std::atomic<bool> g_plainHttpPassword{false};

// The fields of a sign-in request, kept in the parameter record's operation
// storage behind a header that holds the outcome the thread's end reads.
struct SignInFields
{
    // Has to stay the first member: the record overlays the operation union, whose own header view
    // starts at the same address, so whoever reads the outcome through the union finds it here.
    AppYcsoapRecordHeader header;
    char portal[APP_YCSOAP_ADDRESS_SIZE];
    char roomKey[128];
    char name[128];
    char pin[17];
    char reference[64];
    char locationTag[40];
    char user[128];
    char password[257];
    ZelUint32 clientType;
    ZelUint8 replyFlag;
};

// Views the union's storage as sign-in fields. The memory belongs to the parameter record, so the
// pointer must not outlive it or be freed. The requests themselves work on separate records, which
// keeps these fields intact while a sign-in runs. A field that makes the struct too large for the
// union stops the build at the first assertion.
SignInFields *Fields(SoapParameterRecord *p)
{
    static_assert(sizeof(SignInFields) <= sizeof(p->op), "the sign-in fields fit the operation storage");
    static_assert(alignof(SignInFields) <= alignof(SoapParameterRecord), "aligned");
    return reinterpret_cast<SignInFields *>(&p->op);
}

bool StartsWithNoCase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// An unknown version counts as old. The match is on a part of the text: "2.2.5" is old, "2.3.0" is
// not. SarvoClientGetPortalFeatures ends with the old-portal code on a true answer and sends no
// features request.
bool IsOldPortal(const char *version)
{
    return version[0] == '\0' || strstr(version, "2.1.") != nullptr || strstr(version, "2.2.") != nullptr;
}

// The user as the log may show it.
std::string LogSafe(const char *text)
{
    // With confidentiality level 0, or with nothing to hide, the text is returned as it is, and
    // null becomes an empty string. At other levels the log gets the converted form.
    if (text == nullptr || text[0] == '\0' || ZelLogGetConfidentialityLevel() == 0)
        return text != nullptr ? text : "";
    char buffer[512];
    ZelClientUtilsGetUnreadableCharInCharOut(text, buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

// Sign-in state: a cancel (0) set by the logic is never written over.
bool Cancelled(AppLogic *logic) { return logic->loginState.load() == APP_LOGIN_CANCELLED; }

// Compare-and-exchange rather than a plain store: a cancel may arrive between the load and the
// write, and a store would erase it. On failure the exchange reloads current, so the loop either
// retries against the new state or stops on seeing the cancel. Callers may therefore set a state
// without testing for a cancel first, but must test Cancelled afterwards.
void SetState(AppLogic *logic, ZelUint32 state)
{
    ZelUint32 current = logic->loginState.load();
    while (current != APP_LOGIN_CANCELLED && !logic->loginState.compare_exchange_weak(current, state))
    {
    }
}

ZelUint32 ManagerStatus(AppLogic *logic) { return AppLogicGetManager(logic)->status.load(); }

void StopManager() { SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_STOP_EPMP, nullptr, 0); }

void PostSignedOutCancelled(AppLogic *logic)
{
    AppLogicSendEventSignedOutSarvoClientThread(logic, 2);
}

// Layout of the block: the result at byte 0, the address in 257 bytes from 4, the user in 128
// bytes from 261 (4 + 257). Null texts are sent as empty ones, and the rest of the block stays 0.
void SendLogin(AppLogic *logic, ZelUint32 result, const char *address, const char *user)
{
    unsigned char block[SARVO_CLIENT_LOGIN_EVENT_SIZE] = {};
    PutWord(block, 0, result);
    ZelStrLCpy(reinterpret_cast<char *>(block) + 4, address != nullptr ? address : "", 257);
    ZelStrLCpy(reinterpret_cast<char *>(block) + 261, user != nullptr ? user : "", 128);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LOGIN, block, sizeof block);
}

// Tells the host that the address changed on the way: 0 when the sign-in moves from http to https
// by itself, 1 when it follows the portal's redirect.
void SendRequestStatus(AppLogic *logic, ZelUint32 status)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS, &status, sizeof status);
}

// Values 9 and 10 return without writing, so the buffer must arrive zeroed; the callers clear
// theirs, and the name is then empty. Values not listed here give "Unknown OS".
void OsName(char *out, size_t size)
{
    const char *name = "Unknown OS";
    switch (SarvoClientMachineInformationGetOsVersion())
    {
    case 1: name = "Windows XP"; break;
    case 2: name = "Windows 7"; break;
    case 3: name = "Windows 8"; break;
    case 4: name = "Windows 8.1"; break;
    case 5: name = "Windows Vista"; break;
    case 6: name = "Windows 2003"; break;
    case 7: name = "Windows 2000"; break;
    case 8: name = "Mac OS"; break;
    case 11: name = "Android"; break;
    case 12: name = "Windows 10"; break;
    case 9:
    case 10: return;
    default: break;
    }
    ZelStrLCpy(out, name, (ZelUint32)size);
}

// Reads into a local 24-byte buffer first, so a failed or empty answer can be replaced by "Unknown
// Device" before anything reaches the caller's field.
void SystemModel(char *out, size_t size)
{
    char model[24] = {};
    if (!SarvoClientMachineInformationGetSystsemModel(model, sizeof model) || model[0] == '\0')
        ZelStrLCpy(model, "Unknown Device", sizeof model);
    ZelStrLCpy(out, model, (ZelUint32)size);
}

// Fills the details both link requests carry. The local buffers start zeroed because OsName may
// leave its buffer untouched, and an unset name must go out empty rather than as stack contents.
void EndpointDetails(AppYcsoapEndpointDetails *details)
{
    char name[24] = {}, tag[32] = {}, os[24] = {};
    SarvoClientGetProductName(name);
    SarvoClientGetProductTag(tag);
    OsName(os, sizeof os);
    ZelStrLCpy(details->applicationName, name, sizeof details->applicationName);
    ZelStrLCpy(details->applicationVersion, tag, sizeof details->applicationVersion);
    ZelStrLCpy(details->applicationOs, os, sizeof details->applicationOs);
    SystemModel(details->deviceModel, 24);
}

// Puts a header into its state before a request. The fault code starts as the general failure
// 1001, so a request that fails without a portal code of its own still reports one. Records that
// are used for a second request get their header reset first, otherwise the earlier outcome could
// be read as the new one.
void ResetHeader(AppYcsoapRecordHeader *header)
{
    header->result = 0;
    header->httpStatus = 200;
    header->faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
    header->faultKind = 0;
}

// Folds the three places an outcome can show up in (the call's return value, the HTTP status and
// the portal's fault code) into the single code the room-link events carry.
ZelUint32 Combined(const AppYcsoapRecordHeader &h, ZelUint32 raw)
{
    return PortalRequestCombinedError(raw, (ZelUint32)h.httpStatus, (ZelUint32)h.faultCode);
}

// The sign-in's client credentials: password only when allowed on this
// address.
void SetCredentials(AppYcsoapRequestContext *c, const char *address, const char *service, const char *user,
                    const char *password)
{
    AppYcsoapClientSetServer(c, address, service, user, password);
}

const char *PathName(ZelUint32 choice) { return choice == 1 ? "Web Proxy" : "Direct"; }

}  // namespace

// Address helpers --------------------------------------------------------------------

ZelBool SoapInterfaceAddHttpScheme(char *address, ZelUint32 size)
{
    // Any "//" counts as a scheme already present, so an address typed with http or https is left
    // alone and the result is false. LoginType keeps that answer to know whether the scheme was
    // its own choice and may be changed on a retry.
    if (address == nullptr || strstr(address, "//") != nullptr)
        return ZEL_FALSE;
    // The text is copied out first because snprintf writes into the same buffer it would otherwise
    // read from. At most 250 characters are taken, and a result longer than size is cut.
    std::string rest(address, strnlen(address, 250));
    snprintf(address, size, "http://%s", rest.c_str());
    return ZEL_TRUE;
}

ZelBool SoapInterfaceSwitchToHttps(char *address, ZelUint32 size)
{
    // False means the address was not plain http and is unchanged. Callers rely on this to stop
    // retrying: an address that is already https has nowhere further to go.
    if (address == nullptr || !StartsWithNoCase(address, "http://"))
        return ZEL_FALSE;
    std::string rest(address + 7, strnlen(address + 7, 249));
    snprintf(address, size, "https://%s", rest.c_str());
    return ZEL_TRUE;
}

ZelBool SoapInterfaceIsIpv6Host(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return ZEL_FALSE;
    // The scheme's own colon must not be counted, so counting starts behind it. UserSignInRun
    // passes the part after "//", where this branch matters only for a host that itself begins
    // with "http".
    if (StartsWithNoCase(text, "http"))
    {
        const char *colon = strchr(text, ':');
        if (colon == nullptr)
            return ZEL_FALSE;
        text = colon + 1;
    }
    int colons = 0;
    for (; *text != '\0'; text++)
        colons += *text == ':';
    // One colon is a host with a port, as in "host:8080"; two or more can only come from an IPv6
    // literal such as "::1". Brackets are not looked at, so the caller has to check for them
    // itself.
    return colons >= 2 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool SoapInterfaceGetRedirectedPortalAddress(const char *current, const char *location, char *result,
                                                ZelUint32 size)
{
    if (current == nullptr || location == nullptr || result == nullptr || size == 0)
        return ZEL_FALSE;
    // A redirect is followed only from http to https. A target that stays on http, or a sign-in
    // already on https, gives false and leaves result untouched.
    if (!StartsWithNoCase(current, "http://") || !StartsWithNoCase(location, "https://"))
        return ZEL_FALSE;
    const char *services = strstr(location, "/services/");
    if (services == nullptr)
        return ZEL_FALSE;
    const std::string cut(location, (size_t)(services - location) + strlen("/services/"));
    if (strcmp(cut.c_str() + 8, current + 7) != 0)
        return ZEL_FALSE;
    ZelStrLCpy(result, cut.c_str(), size);
    return ZEL_TRUE;
}

ZelBool SoapInterfaceParseManagerAddress(const char *smaddress, const char *signInAddress, SoapManagerAddress *out)
{
    // Expects "identifier@host:port;transport=tls", with every part optional. The return value
    // only tells whether an "@" was found; host and port are filled either way, so a caller may go
    // on with a false result, as LoginLinkEndPointAndReportSuccess does.
    memset(out, 0, sizeof(*out));
    const std::string text = smaddress != nullptr ? smaddress : "";
    std::string address = text;
    const size_t at = text.find('@');
    const bool hasIdentifier = at != std::string::npos;
    if (hasIdentifier)
    {
        ZelStrLCpy(out->identifier, text.substr(0, at).c_str(), sizeof out->identifier);
        address = text.substr(at + 1);
    }
    std::string host, port;
    if (!address.empty())
    {
        // Fields separated by any of "=&;? ": the first is host[:port].
        std::string fields[3];
        size_t begin = 0;
        // At most three fields are taken, and two separators in a row produce an empty field that
        // counts. "host:17992;transport=tls" splits into "host:17992", "transport" and "tls".
        for (int i = 0; i < 3 && begin <= address.size(); i++)
        {
            const size_t end = address.find_first_of("=&;? ", begin);
            fields[i] = address.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
        // The transport has to be the first parameter. In "host;x=1;transport=tls" the second and
        // third fields are "x" and "1", so secure stays 0.
        out->secure = fields[1] == "transport" && fields[2] == "tls" ? 1 : 0;
        const std::string &first = fields[0];
        // The port's colon is searched from the last "]" on, so the colons inside a bracketed IPv6
        // host are passed over: "[::1]:5000" gives host "[::1]" and port "5000". Without a bracket
        // the first colon decides.
        const size_t bracket = first.rfind(']');
        const size_t colon = first.find(':', bracket == std::string::npos ? 0 : bracket);
        if (colon != std::string::npos)
        {
            host = first.substr(0, colon);
            port = first.substr(colon + 1);
        }
        else
            host = first;
    }
    else if (signInAddress != nullptr)
    {
        // Without a manager address the portal's own host is used: the scheme is dropped and the
        // text cut at the first "/". This also covers an answer of the form "identifier@" with
        // nothing behind it. The secure flag stays 0 on this road.
        std::string rest = signInAddress;
        if (StartsWithNoCase(rest.c_str(), "http"))
        {
            const size_t slashes = rest.find("//");
            rest = slashes != std::string::npos ? rest.substr(slashes + 2) : rest;
        }
        host = rest.substr(0, rest.find('/'));
    }
    if (port.empty())
        port = kDefaultManagerPort;
    ZelStrLCpy(out->host, host.c_str(), sizeof out->host);
    ZelStrLCpy(out->port, port.c_str(), sizeof out->port);
    return hasIdentifier ? ZEL_TRUE : ZEL_FALSE;
}

void SoapInterfaceParseProxyAddress(const char *text, ZelUint32 kind, char *host, ZelUint32 hostSize, char *port,
                                    ZelUint32 portSize)
{
    const std::string t = text != nullptr ? text : "";
    std::string h = t, p = "443";
    if (kind == APP_YCSOAP_PROXY_REVERSE)
    {
        size_t skip = 0;
        if (StartsWithNoCase(t.c_str(), "https"))
            skip = 8;
        else if (StartsWithNoCase(t.c_str(), "http"))
            skip = 7;
        const size_t colon = skip < t.size() ? t.find(':', skip) : std::string::npos;
        if (colon != std::string::npos)
        {
            h = t.substr(0, colon);
            p = t.substr(colon + 1);
        }
    }
    else
    {
        // Here only the text between the first and second colon is the port, so "p:3128:x" gives
        // "p" and "3128". A missing or empty port, as in "p" or "p::x", becomes 443.
        const size_t colon = t.find(':');
        if (colon != std::string::npos)
        {
            h = t.substr(0, colon);
            const size_t next = t.find(':', colon + 1);
            p = t.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
            if (p.empty())
                p = "443";
        }
    }
    ZelStrLCpy(host, h.c_str(), hostSize);
    ZelStrLCpy(port, p.c_str(), portSize);
}

void SoapInterfaceSetPlainHttpPassword(ZelBool allowed) { g_plainHttpPassword.store(allowed != ZEL_FALSE); }
ZelBool SoapInterfaceGetPlainHttpPassword(void) { return g_plainHttpPassword.load() ? ZEL_TRUE : ZEL_FALSE; }

// Reports ----------------------------------------------------------------------------

void SoapInterfaceSendRoomLinkEvent(AppLogic *logic, ZelUint32 stage, const char *address, ZelUint32 error)
{
    // In the calls below, stage 2 follows a guest log-in, 3 an active manager connection, 4 a
    // failed room-key look-up, 5 a cancel and 6 the join. A guest sign-in that fails sends the
    // stage it had reached together with its error, starting from 1 for the version request.
    SarvoClientOutEventRoomLink event = {};
    event.error = error;
    event.stage = stage;
    ZelStrLCpy(event.text, address != nullptr ? address : "", sizeof event.text);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ROOM_LINK, &event, sizeof event);
}

void SoapInterfaceSendRoomLinkConferenceEvent(AppLogic *logic, const char *version, const char *download,
                                              ZelUint32 pluginError)
{
    // Layout of the block: the plugin error at byte 0, the version in 32 bytes from 4, the
    // download address in 257 bytes from 36.
    unsigned char block[SARVO_CLIENT_ROOM_LINK_CONFERENCE_EVENT_SIZE] = {};
    PutWord(block, 0, pluginError);
    ZelStrLCpy(reinterpret_cast<char *>(block) + 4, version != nullptr ? version : "", 32);
    ZelStrLCpy(reinterpret_cast<char *>(block) + 36, download != nullptr ? download : "", 257);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ROOM_LINK_CONFERENCE, block, sizeof block);
}

void LoginReportLinkState(AppLogic *logic, ZelUint32 error, ZelUint32 code, ZelBool linked, ZelBool guest)
{
    // This plain store overwrites a cancel, unlike SetState, so a caller that still needs to know
    // about one must have read it before calling here. GuestSignIn puts the cancelled state back
    // afterwards for the rest of its closing steps.
    logic->loginState.store(APP_LOGIN_IDLE);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LINKED, &code, sizeof code);
    // The linked event with the code goes out in each case; exactly one of signed-in and
    // signed-out follows. Signed-in needs both no error and a link, so a wait that timed out
    // without an error still ends as signed-out. That block carries the code at byte 4 and the
    // guest flag at 8, with the first word left 0.
    if (error == 0 && linked)
    {
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
        return;
    }
    unsigned char block[12] = {};
    PutWord(block, 4, code);
    block[8] = guest ? 1 : 0;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, block, sizeof block);
}

namespace {

void ReportSignedInPortalAccount(AppLogic *logic, const char *user, const char *address, ZelUint32 error,
                                 bool linked)
{
    // Only a sign-in that completed enters the history, so mistyped addresses and users do not get
    // stored. A failure to send is logged and does not change the sign-in's outcome.
    if (error != 0 || !linked)
        return;
    if (!AppLogicSendEventUpdatePortalHistory(logic, address, user))
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send portal account!");
}

// Waiting for the manager connection ------------------------------------------------

// Waits on the sign-in waiter until ready() holds, the sign-in is cancelled
// or seconds pass (the engine's clock). True when released.
template <typename Ready> bool WaitUntil(AppLogic *logic, Ready ready, ZelUint32 seconds)
{
    // The waiter's state is the handshake with the releasing thread: this side sets 1 before
    // sleeping, and whichever side changes it back decides who owes a semaphore operation. The
    // semaphore must be left without a spare post, or the next wait would return at once. The
    // callers ignore the result and read the manager status again.
    AppLogicWaiter *waiter = &logic->epmpWaiter;
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + (ZelTime)seconds * ZEL_TIME_NS_PER_SEC;
    bool released = false;
    // The condition is tested again after each wake-up, since a post alone does not say what
    // changed. The loop also ends when the logic is stopped, so shutdown does not have to sit out
    // the full time.
    while (!ready() && !Cancelled(logic) && logic->started.load())
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (now >= deadline)
            break;
        waiter->state.store(1);
        // Seen ready now, a release may have happened before the flag.
        ZelUint32 waiting = 1;
        if (ready() || Cancelled(logic) || !logic->started.load())
        {
            // If the flag is still 1, it is taken back and no post is expected. If the exchange
            // fails, a releaser has already changed it, so its post is waited for and used up
            // here.
            if (!waiter->state.compare_exchange_strong(waiting, 0))
                ZelOsSemaphoreWait(&waiter->semaphore.sem, ZEL_OS_WAIT_INFINITE);
            waiter->state.store(0);
            released = true;
            break;
        }
        // Rounds the remaining time up to whole milliseconds. With 1.5 ms left, rounding down
        // would wait 1 ms and wake before the deadline; rounding up waits 2 ms, and the remainder
        // cannot become a zero-length wait that spins.
        const ZelUint32 ms = (ZelUint32)((deadline - now + ZEL_TIME_NS_PER_MS - 1) / ZEL_TIME_NS_PER_MS);
        bool got = ZelOsSemaphoreWait(&waiter->semaphore.sem, ms) != 0;
        waiting = 1;
        // The wait ran out, but a releaser may have changed the flag in the same moment. A failed
        // exchange shows that, and its post is consumed so that it does not stay behind in the
        // semaphore.
        if (!got && !waiter->state.compare_exchange_strong(waiting, 0))
        {
            ZelOsSemaphoreWait(&waiter->semaphore.sem, ZEL_OS_WAIT_INFINITE);
            got = true;
        }
        waiter->state.store(0);
        released = released || got;
    }
    return released;
}

// True when the manager connection is active; cancelled tells whether the
// logic ended the wait.
bool LoginWaitForLinking(AppLogic *logic, bool *cancelled, bool forceWait)
{
    *cancelled = false;
    // Waits in two phases, first for the connection to leave the inactive state, then for a
    // registered connection to become active. A user sign-in skips the first phase when the
    // connection already stands. Whatever the road, only an active status gives true; a time-out
    // in either phase gives false without setting cancelled.
    const ZelUint32 start = ManagerStatus(logic);
    bool waited = false;
    if (!forceWait && (start == APP_MANAGER_REGISTERED || start == APP_MANAGER_ACTIVE))
        SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Login Wait For Linking did not wait because end point status is %d", (int)start);
    else
    {
        if (Cancelled(logic))
        {
            PostSignedOutCancelled(logic);
            return false;
        }
        SetState(logic, APP_LOGIN_WAIT_LINK);
        // A forced wait (a guest) waits for the new connection's status.
        WaitUntil(logic, [&] { return ManagerStatus(logic) != APP_MANAGER_INACTIVE; }, kLinkWaitSeconds);
        waited = true;
        if (Cancelled(logic))
        {
            *cancelled = true;
            // The signed-out event for the cancel is posted here, and cancelled tells
            // UserSignInRun that it was, so that the caller leaves out its own closing reports.
            PostSignedOutCancelled(logic);
            return false;
        }
    }
    ZelUint32 status = ManagerStatus(logic);
    if (status == APP_MANAGER_REGISTERED)
    {
        if (Cancelled(logic))
        {
            PostSignedOutCancelled(logic);
            return false;
        }
        SetState(logic, APP_LOGIN_WAIT_BIND);
        // After a link wait the binding gets the configured time. A connection that was already
        // registered on entry gets the full 60 seconds instead, as no time has been spent on it
        // yet.
        const ZelUint32 seconds = waited ? AppConfigurationGetBindUserWaitTimeout(&appConfig) : kLinkWaitSeconds;
        WaitUntil(logic, [&] { return ManagerStatus(logic) != APP_MANAGER_REGISTERED; }, seconds);
        if (Cancelled(logic))
        {
            *cancelled = true;
            PostSignedOutCancelled(logic);
            return false;
        }
        status = ManagerStatus(logic);
        if (status == APP_MANAGER_REGISTERED)
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Bind User Wait Timeout");
    }
    if (status == APP_MANAGER_ACTIVE)
    {
        SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "YCSOAP_LOGIN:  LoginWaitForLinking got  _ACTIVE");
        return true;
    }
    return false;
}

// What a log-in answer gave, for the linking.
struct LoginFields
{
    // Filled by GuestSignIn and UserSignInRun from their log-in answers. The sign-in result holds
    // the passwords the portal issued, so both wipe the whole struct before deleting it.
    char address[APP_YCSOAP_ADDRESS_SIZE];
    char user[190];
    char locationTag[40];
    ZelUint32 clientType;
    AppYcsoapSignInResult signIn;
};

// Builds and posts the sign-in record after linking the endpoint; 0 or an
// error code. guestId 0 is a user sign-in.
ZelUint32 LoginLinkEndPointAndReportSuccess(AppLogic *logic, AppYcsoapRequestContext *c, const LoginFields *login,
                                            const char *version, bool versionKnown, ZelUint32 guestId)
{
    // Shared last step of both sign-ins: the record is built from the log-in answer, the endpoint
    // is linked, and only after a successful link is the signed-in event sent with the record. A
    // manager address without an identifier is logged and does not stop the sign-in, because the
    // parser still gives a host.
    SoapManagerAddress manager;
    if (!SoapInterfaceParseManagerAddress(login->signIn.smAddress, login->address, &manager))
        SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "Sign In Response: SM ID is unknown:<%s>", login->signIn.smAddress);
    SarvoClientPortalSignInRecord *record = new SarvoClientPortalSignInRecord;
    memset(record, 0, sizeof(*record));
    if (manager.host[0] != '\0')
    {
        ZelStrLCpy(record->managerAddress, manager.host, sizeof record->managerAddress);
        ZelStrLCpy(record->managerPort, manager.port, sizeof record->managerPort);
    }
    record->secured = manager.secure;
    const ZelUint32 kind = login->signIn.proxyKind;
    // One proxy at most goes into the first slot: type 2 for a reverse proxy, type 1 for a media
    // proxy. When the kind is set but its address is empty, type and count stay 0 and the record
    // names no proxy.
    if (kind == APP_YCSOAP_PROXY_REVERSE && login->signIn.reverseProxy[0] != '\0')
    {
        SoapInterfaceParseProxyAddress(login->signIn.reverseProxy, kind, record->reverseProxyHost[0], 128,
                                       record->reverseProxyPort[0], 8);
        record->proxyType = 2;
        record->proxyCount = 1;
    }
    else if (kind == APP_YCSOAP_PROXY_MEDIA && login->signIn.proxyAddress[0] != '\0')
    {
        SoapInterfaceParseProxyAddress(login->signIn.proxyAddress, kind, record->proxyHost[0], 128,
                                       record->proxyPort[0], 8);
        record->proxyType = 1;
        record->proxyCount = 1;
    }
    ZelStrLCpy(record->externalAddress, login->signIn.clientIpAddress, sizeof record->externalAddress);
    ZelStrLCpy(record->managerIdentity, manager.identifier, sizeof record->managerIdentity);
    ZelStrLCpy(record->portalAddress, login->address, sizeof record->portalAddress);
    ZelStrLCpy(record->userName, login->user, sizeof record->userName);
    // The answer can carry two passwords, and pak2 wins when it is present. The same flag goes
    // into the link request, so the portal learns which one the client uses.
    const bool pak2 = login->signIn.pak2[0] != '\0';
    ZelStrLCpy(record->password, pak2 ? login->signIn.pak2 : login->signIn.pak, sizeof record->password);
    ZelStrLCpy(record->locationTag, login->locationTag, sizeof record->locationTag);
    if (versionKnown)
        ZelStrLCpy(record->portalVersion, version, sizeof record->portalVersion);
    record->showDialPad = 1;
    record->showStartMeeting = 1;
    record->guestId = guestId;
    // The setting describes the user's portal, so a guest sign-in leaves it as it was.
    if (guestId == 0)
        AppConfigurationSetPortalIsCac2(&appConfig, pak2 ? 1 : 0);

    ZelUint32 result = 0;
    // Tested before the link request, because linking changes state on the portal; after a cancel
    // the endpoint must not be bound.
    if (Cancelled(logic))
        result = SARVO_CLIENT_SIGN_IN_CANCELLED;
    else
    {
        SetState(logic, APP_LOGIN_LINKING);
        if (guestId == 0)
        {
            AppYcsoapLinkEndpointRecord *link = new AppYcsoapLinkEndpointRecord;
            memset(link, 0, sizeof(*link));
            ResetHeader(&link->header);
            // Login kinds other than the certificate card are all sent as 1, matching what
            // UserSignInRun puts into its log-in request.
            link->userKind = logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC ? APP_YCSOAP_SIGN_IN_CAC : 1;
            link->clientType = login->clientType;
            ZelStrLCpy(link->endpointId, AppLogicGetEndpointId(logic), sizeof link->endpointId);
            EndpointDetails(&link->details);
            link->pak2 = pak2 ? 1 : 0;
            const ZelInt32 raw = AppYcsoapLinkEndpoint(c, link);
            if (raw != 0)
                result = (ZelUint32)raw;
            else
            {
                SarvoClientPortalEntity entity;
                // The answer to the link request names the linked user, and that entity is passed
                // on as the account's own data. If this cannot be sent, the sign-in still counts
                // as linked and only a warning is logged.
                SoapResponseCopyEntity(&entity, &link->entity);
                if (!AppLogicSendInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &entity, sizeof entity, logic))
                    SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "AppYcsoapLinkEndpoint for regular user: "
                                                    "AppLogicSendEventSelfAccountDataSarvoClientThread() returned error!");
                SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "EntityID of linked user is %s", entity.entityID);
            }
            delete link;
        }
        else
        {
            AppYcsoapLinkEndpointGuestRecord *link = new AppYcsoapLinkEndpointGuestRecord;
            memset(link, 0, sizeof(*link));
            ResetHeader(&link->header);
            link->guestId = guestId;
            link->clientType = login->clientType;
            ZelStrLCpy(link->endpointId, AppLogicGetEndpointId(logic), sizeof link->endpointId);
            EndpointDetails(&link->details);
            link->pak2 = pak2 ? 1 : 0;
            const ZelInt32 raw = AppYcsoapLinkEndpointGuest(c, link);
            // The guest's result is the combined code, so a portal fault can show up as the error.
            // The user's branch returns the call's own value instead.
            result = Combined(link->header, (ZelUint32)raw);
            record->guest = 1;
            delete link;
        }
    }
    if (result == 0)
    {
        // A second look, since a cancel may have come while the link request was under way.
        // Without it a cancelled sign-in would still announce itself as signed in.
        if (Cancelled(logic))
            result = SARVO_CLIENT_SIGN_IN_CANCELLED;
        else
        {
            // A guest's session starts with its record: the manager
            // connection and the later requests take the guest's
            // credentials.
            if (guestId != 0)
                AppLogicGetManager(logic)->guestMode.store(1);
            AppLogicSendEventSignedInSarvoClientThread(logic, record);
        }
    }
    // The record is wiped and freed as soon as the event call returns, so nothing behind that call
    // may keep a pointer to it.
    Wipe(record->password, sizeof record->password);
    delete record;
    return result;
}

// The features after a sign-in; 0 or an error (2004 for an old portal).
ZelUint32 SarvoClientGetPortalFeatures(AppLogic *logic, char *version, ZelUint32 versionSize,
                                       AppYcsoapRequestContext *c)
{
    (void)logic;
    // The version buffer is used both ways: an empty one is filled here if the portal answers this
    // time, and the caller sees the result. A failed version request is only logged, but the
    // version then stays empty, and the test below treats that as an old portal.
    if (version[0] == '\0')
    {
        SIGN_LOG(ZEL_LOG_LEVEL_INFO, "We still don't have portal version");
        AppYcsoapPortalVersionRecord v;
        memset(&v, 0, sizeof v);
        ResetHeader(&v.header);
        // The version request is made with the guest service's name, while the features request
        // that follows belongs to the client's own service. The path is therefore saved and put
        // back whatever the outcome.
        const std::string service = c->servicePath;
        const ZelInt32 raw = AppYcsoapGetPortalVersionRequest(c, &v, kGuestService);
        AppYcsoapClientSetServicePath(c, service.c_str());
        if (raw == 0)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Portal Version succeeded this time");
            if (v.portalVersion[0] != '\0')
                ZelStrLCpy(version, v.portalVersion, versionSize);
        }
        else
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                     "Portal Version request failed again with plugin error = %d and HTTP status code = %d using direct "
                     "path",
                     (int)v.header.result, (int)v.header.httpStatus);
    }
    if (IsOldPortal(version))
    {
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Portal version is very old");
        return SARVO_CLIENT_SIGN_IN_OLD_PORTAL;
    }
    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP GetPortalFeatures request");
    AppYcsoapPortalFeaturesRecord *f = new AppYcsoapPortalFeaturesRecord;
    memset(f, 0, sizeof(*f));
    ResetHeader(&f->header);
    const ZelInt32 raw = AppYcsoapGetPortalFeaturesRequest(c, f);
    if (raw != 0)
    {
        SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                 (int)f->header.result, (int)f->header.httpStatus);
        delete f;
        return (ZelUint32)raw;
    }
    SarvoClientPortalFeatures set;
    memset(&set, 0, sizeof set);
    // The portal's count is cut to the 17 entries the set can hold; a longer answer would
    // otherwise write past the array. Unknown feature numbers are kept as 17 and still use a slot.
    ZelUint32 count = f->featureCount;
    if (count > SARVO_CLIENT_PORTAL_FEATURES_MAX)
        count = SARVO_CLIENT_PORTAL_FEATURES_MAX;
    set.count = count;
    for (ZelUint32 i = 0; i < count; i++)
    {
        set.features[i].feature = SarvoClientPrivateMapPortalFeaturesNames(f->features[i].feature);
        set.features[i].enabled = f->features[i].enable;
    }
    delete f;
    // The name is searched for inside the path rather than compared with it, because a service
    // path can carry a prefix such as "v1_1/".
    if (strstr(c->servicePath, kGuestService) != nullptr)
        AppLogicStoreGuestPortalFeatures(logic, &set);
    else
        AppLogicStoreUserPortalFeatures(logic, &set);
    return 0;
}

// The client's application-details mode and endpoint-details flag from a
// feature set.
void ApplyFeatures(AppYcsoapRequestContext *c, ZelBool guest)
{
    SarvoClientPortalFeatures features;
    SoapInterfaceGetPortalFeatures(guest, &features);
    // Both start as not supported, so an empty set gives details mode 1 and no endpoint details.
    // Feature 11, when enabled, raises the mode to 2, and feature 12 turns the endpoint details
    // on. A feature that is listed but disabled counts as missing.
    ZelUint8 cdr = 0, details = 0;
    for (ZelUint32 i = 0; i < features.count && i < SARVO_CLIENT_PORTAL_FEATURES_MAX; i++)
    {
        if (features.features[i].feature == SARVO_CLIENT_FEATURE_CDR_VERSION_2_1 && features.features[i].enabled)
            cdr = 1;
        if (features.features[i].feature == SARVO_CLIENT_FEATURE_ENDPOINT_DETAILS && features.features[i].enabled)
            details = 1;
    }
    AppYcsoapClientSetApplicationDetailsMode(c, cdr ? 2 : 1);
    AppYcsoapClientSetEndpointDetailsFlag(c, details);
}

// The endpoint's details for a guest; 0 or an error (2004 when the portal
// does not take them).
ZelUint32 SarvoClientSetEndpointDetails(AppLogic *logic, AppYcsoapRequestContext *c, ZelUint32 guestId)
{
    // The flag comes from ApplyFeatures, so that has to run on this client first. GuestSignIn only
    // logs a failure of this step and goes on to the join.
    if (!c->endpointDetails)
    {
        SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Endpoint details feature is not supported in this portal");
        return SARVO_CLIENT_SIGN_IN_OLD_PORTAL;
    }
    AppYcsoapEndpointDetailsRecord d;
    memset(&d, 0, sizeof d);
    d.header.result = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
    d.header.httpStatus = 200;
    d.guestId = (ZelInt32)guestId;
    char tag[32] = {}, name[24] = {};
    SarvoClientGetProductTag(tag);
    SarvoClientGetProductName(name);
    ZelStrLCpy(d.applicationVersion, tag, sizeof d.applicationVersion);
    ZelStrLCpy(d.applicationName, name, sizeof d.applicationName);
    SystemModel(d.deviceModel, sizeof d.deviceModel);
    OsName(d.applicationOs, sizeof d.applicationOs);
    ZelStrLCpy(d.endpointId, AppLogicGetEndpointId(logic), sizeof d.endpointId);
    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP SetEndPointDeatils request");
    ZelInt32 raw = AppYcsoapSetEndpointDetails(c, &d);
    if (raw == 0)
        return 0;
    SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "SetEndpointDetails Request failed with plugin error = %d and HTTP status code = %d",
             (int)d.header.result, (int)d.header.httpStatus);
    // The portal may still answer 1019 (not bound) for a moment after the manager connection
    // became active, so that fault alone is worth repeating. The loop gives up after five repeats,
    // on an HTTP 401, on any other fault, or when the manager connection is no longer active.
    ZelUint32 tries = 0;
    while (raw != 0 && tries < kNotBoundTries && d.header.httpStatus != 401 &&
           d.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_NOT_BOUND && ManagerStatus(logic) == APP_MANAGER_ACTIVE)
    {
        ZelThreadSleep(kNotBoundRetry);
        tries++;
        raw = AppYcsoapSetEndpointDetails(c, &d);
    }
    if (raw == 0)
        SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Response received for SetEndPointDetailsRequest Request after %d retry",
                 (int)tries);
    return (ZelUint32)raw;
}

// Guest sign-in by room link (type 57) ----------------------------------------------

void GuestSignIn(SoapSignInRun *run)
{
    // Runs version, log-in, features, linking, waiting and join in that order. Each step runs only
    // while finish is false, and a failing step records raw, combined and the stage before setting
    // it. The closing section runs on every path, so a new step must set finish instead of
    // returning early.
    AppLogic *logic = run->logic;
    AppYcsoapRequestContext *c = run->context;
    SignInFields *f = Fields(run->parameters);
    char address[APP_YCSOAP_ADDRESS_SIZE];
    char completed[APP_YCSOAP_ADDRESS_SIZE + 16];
    LogicCompletePortalAddress(f->portal, completed, sizeof completed);
    ZelStrLCpy(address, completed, sizeof address);
    StopManager();
    // A new guest session learns its portal's features afresh.
    AppLogicForgetPortalFeatures(logic, ZEL_TRUE);
    ApplyFeatures(c, ZEL_TRUE);
    SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending LogInGuest request to %s", address);
    ZelUint32 stage = 1, raw = 0, combined = 0;
    bool linked = false, featuresKnown = false;
    const bool proxy = run->webProxyChoice == 1;
    char version[256] = {};
    char reportAddress[APP_YCSOAP_ADDRESS_SIZE];
    // Follows the address the version request was last sent to, which is the one shown to the host
    // in the room-link events.
    ZelStrLCpy(reportAddress, address, sizeof reportAddress);
    ZelUint32 guestId = 0;
    AppYcsoapLogInGuestRecord *g = new AppYcsoapLogInGuestRecord;
    memset(g, 0, sizeof(*g));
    // Every way out of this function has to reach the matching AppLogicGuestRoadEnd, which also
    // tells whether a cancel came in between.
    AppLogicGuestRoadBegin(logic);
    // A cancel that came before this thread ran: nothing is asked.
    bool finish = Cancelled(logic);
    bool joinRefused = false;

    // 2: the portal version, at most two attempts.
    for (int attempt = 1; attempt <= 2 && !finish; attempt++)
    {
        // Set again on each attempt, because a redirect or a time-out may have changed the address
        // in the meantime.
        SetCredentials(c, address, kGuestService, "", "");
        ZelStrLCpy(reportAddress, address, sizeof reportAddress);
        SetState(logic, APP_LOGIN_VERSION);
        AppYcsoapPortalVersionRecord v;
        memset(&v, 0, sizeof v);
        ResetHeader(&v.header);
        const ZelInt32 r = AppYcsoapGetPortalVersionRequest(c, &v, kGuestService);
        ZelUint32 mapped = Combined(v.header, (ZelUint32)r);
        // A time-out can arrive as 408 or as 28; folding them into 28 lets one branch below handle
        // both.
        if (r == 408)
            mapped = 28;
        if (Cancelled(logic))
        {
            finish = true;
            break;
        }
        if (r == 0)
        {
            ZelStrLCpy(version, v.portalVersion, sizeof version);
            break;
        }
        // A redirect that passes the address check uses the second attempt on the new address. One
        // that does not pass ends the sign-in with the redirect as its error.
        if (mapped == 302)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Got HTTP_302_REDIRECT error after %d attempt", attempt);
            char next[APP_YCSOAP_ADDRESS_SIZE];
            if (SoapInterfaceGetRedirectedPortalAddress(address, v.redirectUrl, next, sizeof next))
            {
                ZelStrLCpy(address, next, sizeof address);
                SendRequestStatus(logic, 1);
            }
            else
            {
                finish = true;
                raw = (ZelUint32)r;
                combined = mapped;
            }
            continue;
        }
        if (mapped == 28)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Got TIMED_OUT error after %d attempt", attempt);
            // With a web proxy the time-out is blamed on the proxy, and the next attempt goes
            // direct to the same address. Without one, plain http is changed to https; an address
            // that is already https has no alternative left, and the sign-in ends.
            if (proxy)
                AppYcsoapClientSetProxy(c, nullptr, nullptr, nullptr, nullptr);
            else if (StartsWithNoCase(address, "https://"))
            {
                finish = true;
                raw = (ZelUint32)r;
                combined = mapped;
            }
            else
            {
                SoapInterfaceSwitchToHttps(address, sizeof address);
                SendRequestStatus(logic, 0);
            }
            continue;
        }
        SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                 "GetPortalVersionRequest for guest login failed %d time with plugin error = %d and HTTP status code = "
                 "%d using path = %s",
                 attempt, (int)mapped, (int)v.header.httpStatus, PathName(run->webProxyChoice));
        // A 500 does not end the sign-in: the version is then simply unknown and the log-in is
        // tried anyway. Other errors that reach this line are final.
        if (r != 500)
            finish = true;
        raw = (ZelUint32)r;
        combined = mapped;
        break;
    }
    if (!finish)
    {
        // Clears the error of a version request that did not end the sign-in; left in place, it
        // would be reported at the end even though the later steps succeeded.
        raw = 0;
        combined = 0;
        // 3: the guest log-in.
        SetState(logic, APP_LOGIN_LOGGING_IN);
        ResetHeader(&g->header);
        ZelStrLCpy(g->roomKey, f->roomKey, sizeof g->roomKey);
        ZelStrLCpy(g->guestName, f->name, sizeof g->guestName);
        ZelInt32 r = AppYcsoapLogInGuest(c, g);
        // Both redirect codes are reported as 302; a redirect is not followed at this step.
        if (r == 301)
            r = 302;
        raw = (ZelUint32)r;
        stage = 2;
        combined = Combined(g->header, raw);
        if (Cancelled(logic))
            finish = true;
        else
        {
            SetState(logic, APP_LOGIN_LOGGED_IN);
            // Sent before the result is examined, so the host hears of a failed log-in as well as
            // a successful one. With a web proxy the event names the proxy's address instead of
            // the portal's.
            SendLogin(logic, raw, proxy ? c->webProxyAddress : address, f->name);
            if (raw != 0)
            {
                SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login failed with error = %d", (int)raw);
                finish = true;
            }
        }
    }
    if (!finish)
    {
        // 4: features.
        SoapInterfaceSendRoomLinkEvent(logic, 2, reportAddress, 0);
        // Failing to get the features is not fatal. The sign-in goes on, but the version is then
        // left out of the signed-in record, since featuresKnown is what is passed as versionKnown.
        if (SarvoClientGetPortalFeatures(logic, version, sizeof version, c) == 0)
        {
            ApplyFeatures(c, ZEL_TRUE);
            featuresKnown = true;
        }
        SetState(logic, APP_LOGIN_LINKING);
        // 5: link the endpoint to the guest.
        guestId = g->guestId;
        LoginFields *login = new LoginFields;
        memset(login, 0, sizeof(*login));
        ZelStrLCpy(login->address, address, sizeof login->address);
        ZelStrLCpy(login->user, g->userName, sizeof login->user);
        login->signIn = g->signIn;
        // A location tag given with the request wins over the one in the log-in answer.
        ZelStrLCpy(login->locationTag, f->locationTag[0] != '\0' ? f->locationTag : g->signIn.locTag,
                   sizeof login->locationTag);
        login->clientType = f->clientType;
        const ZelUint32 link = LoginLinkEndPointAndReportSuccess(logic, c, login, version, featuresKnown, guestId);
        Wipe(login, sizeof(*login));
        delete login;
        stage = 3;
        if (link != 0 || Cancelled(logic))
        {
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login failed with error = %d loginstate = %d", (int)link,
                     (int)logic->loginState.load());
            raw = link;
            combined = link;
            finish = true;
        }
    }
    if (!finish)
    {
        // 6: wait for the manager connection.
        SetState(logic, APP_LOGIN_WAIT_CONFIRM);
        bool ended = false;
        // The wait is forced: the connection was stopped when this sign-in began, so the status
        // must be that of the guest's new connection.
        linked = LoginWaitForLinking(logic, &ended, true);
        if (!linked || Cancelled(logic))
        {
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login failed with error = %d loginstate = %d linked = %d", 0,
                     (int)logic->loginState.load(), linked ? 1 : 0);
            finish = true;
        }
        else
        {
            SoapInterfaceSendRoomLinkEvent(logic, 3, reportAddress, 0);
            if (Cancelled(logic))
            {
                SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login cancelled in loginstate = %d", 0);
                finish = true;
            }
        }
    }
    if (!finish)
    {
        // 7: endpoint details and the join.
        if (SarvoClientSetEndpointDetails(logic, c, guestId) == 0)
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Guest login - SetEndpoint features completed");
        else
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login - SetEndpoint features failed");
    }
    if (!finish && Cancelled(logic))
    {
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login cancelled in loginstate = %d", 0);
        finish = true;
    }
    if (!finish)
    {
        AppYcsoapJoinConferenceGuestRecord join;
        memset(&join, 0, sizeof join);
        ResetHeader(&join.header);
        join.guestId = guestId;
        ZelStrLCpy(join.pin, f->pin, sizeof join.pin);
        ZelStrLCpy(join.referenceNumber, f->reference, sizeof join.referenceNumber);
        const ZelInt32 r = AppYcsoapJoinConferenceGuest(c, &join);
        stage = 6;
        combined = Combined(join.header, (ZelUint32)r);
        // The join's ok flag decides, not the returned value. Both end codes are cleared on
        // success so that the closing section takes the path without an error.
        if (join.ok)
        {
            // A page that left meanwhile hears of the cancel only.
            if (!Cancelled(logic))
                SoapInterfaceSendRoomLinkEvent(logic, 6, reportAddress, 0);
            raw = 0;
            combined = 0;
        }
        else
        {
            combined = SARVO_CLIENT_SIGN_IN_JOIN_REFUSED;
            // The failure record starts like a response record, with type, error, HTTP status and
            // request identifier in the first 16 bytes. The fault code and kind are at 1792 and
            // 1796, and the bytes between stay 0.
            unsigned char failure[SARVO_CLIENT_GUEST_JOIN_FAILURE_SIZE] = {};
            PutWord(failure, 0, 57);
            PutWord(failure, 4, (ZelUint32)r);
            PutWord(failure, 8, (ZelUint32)join.header.httpStatus);
            PutWord(failure, 12, run->parameters->requestId);
            PutWord(failure, 1792, (ZelUint32)join.header.faultCode);
            PutWord(failure, 1796, (ZelUint32)join.header.faultKind);
            AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, failure, sizeof failure);
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                     "YCSOAP_GUEST_LINK: AppYcsoapJoinConferenceGuest returned non-OK- error = %d, fault = %d, httop "
                     "code = %d",
                     (int)r, (int)join.header.faultCode, (int)join.header.httpStatus);
            raw = (ZelUint32)r;
            joinRefused = true;
        }
    }
    // 8: the end.
    const bool cancelled = AppLogicGuestRoadEnd(logic) != ZEL_FALSE;
    // An error wins; otherwise a missing link has its own code, and a cancel overrides both. After
    // a link wait that timed out, raw is 0 and linked false, so code becomes the not-linked code.
    ZelUint32 code = raw != 0 ? raw : (linked ? 0 : SARVO_CLIENT_SIGN_IN_NOT_LINKED);
    if (cancelled)
        code = SARVO_CLIENT_SIGN_IN_CANCELLED;
    // A refused join has already been reported by its own record, so the signed-in or signed-out
    // report is left out and the manager connection is not stopped here.
    if (!joinRefused)
    {
        if (raw != 0 || !linked || cancelled)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login failed error = %u, linked = %u and logninState = %u",
                     (unsigned)raw, linked ? 1u : 0u, (unsigned)logic->loginState.load());
            StopManager();
        }
        LoginReportLinkState(logic, raw, code, linked ? ZEL_TRUE : ZEL_FALSE, ZEL_TRUE);
        if (cancelled)
            logic->loginState.store(APP_LOGIN_CANCELLED);
        // Gives a sign-in without a link a non-zero result, so that the header read at the
        // thread's end does not show success.
        if (raw == 0 && code != 0)
            raw = code;
    }
    if (!cancelled && (raw != 0 || combined != 0))
    {
        SoapInterfaceSendRoomLinkEvent(logic, stage,
                                       proxy && raw == 407 ? c->webProxyAddress : reportAddress, combined);
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login failed error = %u, errorCombo = %u", (unsigned)raw,
                 (unsigned)combined);
        AppLogicGetManager(logic)->guestMode.store(0);
        logic->loginState.store(APP_LOGIN_IDLE);
    }
    else if (!cancelled)
        logic->loginState.store(APP_LOGIN_IDLE);
    else
    {
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Guest login faileddue to user cancel");
        SoapInterfaceSendRoomLinkEvent(logic, 5, reportAddress, 0);
        AppLogicGetManager(logic)->guestMode.store(0);
        logic->loginState.store(APP_LOGIN_IDLE);
    }
    f->header.result = (ZelInt32)raw;
    Wipe(g, sizeof(*g));
    delete g;
}

// Join by room key (type 58) ----------------------------------------------------------

void SendRoomKeyResult(SoapSignInRun *run, ZelUint32 plugin, ZelUint32 http, ZelUint32 result, ZelUint32 faultKind)
{
    // Same first 16 bytes as a response record (type, error, HTTP status, request identifier),
    // then the portal result at 16 and the fault kind at 20.
    unsigned char block[SARVO_CLIENT_ROOM_KEY_JOIN_SIZE] = {};
    PutWord(block, 0, 58);
    PutWord(block, 4, plugin);
    PutWord(block, 8, http);
    PutWord(block, 12, run->parameters->requestId);
    PutWord(block, 16, result);
    PutWord(block, 20, faultKind);
    AppLogicSendOutEvent(run->logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, block, sizeof block);
}

void JoinByRoomKey(SoapSignInRun *run)
{
    AppLogic *logic = run->logic;
    AppYcsoapRequestContext *c = run->context;
    SignInFields *f = Fields(run->parameters);
    SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending GetEntityByRoomKey request");
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    // Portals other than 2.0 and 2.1 are addressed through the "v1_1" service path and schema, and
    // an unknown version is treated as one of them. Path and schema have to change together,
    // before the first request is sent.
    if (version == nullptr || (strstr(version, "2.1.") == nullptr && strstr(version, "2.0.") == nullptr))
    {
        const std::string service = std::string("v1_1/") + c->servicePath;
        AppYcsoapClientSetServicePath(c, service.c_str());
        AppYcsoapClientSetSchemaVersion(c, "v1_1");
    }
    AppYcsoapEntityRecord *room = new AppYcsoapEntityRecord;
    memset(room, 0, sizeof(*room));
    ResetHeader(&room->header);
    ZelStrLCpy(room->roomKey, f->roomKey, sizeof room->roomKey);
    const ZelInt32 raw = AppYcsoapGetEntityByRoomKey(c, room);
    // The header is copied so that the outcome survives the deletion of the room record; the join
    // replaces it with its own outcome further down.
    f->header = room->header;
    // After a cancel the host gets only the stage 5 event, with no result record, and the join is
    // not attempted.
    if (Cancelled(logic))
        SoapInterfaceSendRoomLinkEvent(logic, 5, "", 0);
    else if (raw != 0)
    {
        SendRoomKeyResult(run, (ZelUint32)raw, (ZelUint32)room->header.httpStatus, (ZelUint32)room->header.faultCode,
                          (ZelUint32)room->header.faultKind);
        SoapInterfaceSendRoomLinkEvent(logic, 4, "", Combined(room->header, (ZelUint32)raw));
    }
    else
    {
        char self[129] = {};
        AppLogicGetSelfEntityId(logic, self, sizeof self);
        // A locked room is refused here without asking the portal when no PIN was given, unless
        // the user owns the room. The host sees it as a failure with 500 for both error and status
        // and fault kind 6, and can ask for the PIN. With a PIN the portal decides.
        if (room->entity.roomHasPin && f->pin[0] == '\0' && strcmp(room->entity.ownerId, self) != 0)
        {
            SendRoomKeyResult(run, 500, 500, 0, 6);
            SoapInterfaceSendRoomLinkEvent(logic, 4, "", 1004);
        }
        else
        {
            AppYcsoapJoinConferenceRecord join;
            memset(&join, 0, sizeof join);
            ResetHeader(&join.header);
            ZelStrLCpy(join.conferenceId, room->entity.entityId, sizeof join.conferenceId);
            ZelStrLCpy(join.pin, f->pin, sizeof join.pin);
            ZelStrLCpy(join.referenceNumber, f->reference, sizeof join.referenceNumber);
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP Join Conference request");
            const ZelInt32 r = AppYcsoapJoinConference(c, &join);
            f->header = join.header;
            SendRoomKeyResult(run, (ZelUint32)r, (ZelUint32)join.header.httpStatus, (ZelUint32)join.header.faultCode,
                              (ZelUint32)join.header.faultKind);
            // Sent for success and failure alike. Stage 6 says that the join was tried, and the
            // combined code says how it went.
            SoapInterfaceSendRoomLinkEvent(logic, 6, "", Combined(join.header, (ZelUint32)r));
        }
    }
    delete room;
}

// Guest client version (type 60) -------------------------------------------------------

void GuestClientVersion(SoapSignInRun *run)
{
    AppLogic *logic = run->logic;
    AppYcsoapRequestContext *c = run->context;
    SignInFields *f = Fields(run->parameters);
    AppYcsoapClientVersionRecord *v = new AppYcsoapClientVersionRecord;
    memset(v, 0, sizeof(*v));
    ResetHeader(&v->header);
    v->clientType = f->clientType;
    ZelUint32 plugin = 0;
    // Without a portal address nothing is sent, but the event at the end still goes out, with the
    // no-address code and empty texts from the zeroed record, so the host is not left waiting.
    if (f->portal[0] == '\0')
    {
        plugin = SARVO_CLIENT_SIGN_IN_NO_ADDRESS;
        SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "No portal address. Client guest version request not sent");
    }
    else
    {
        SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending guestclient version request (Client type %d)", (int)f->clientType);
        ZelInt32 status = 0;
        ZelInt32 r = AppYcsoapGetClientVersionAsGuest(c, v, &status);
        if (r == 0)
        {
            SoapInterfaceSetClientType(f->clientType);
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Client guest version response with version %s", v->currentTag);
        }
        else
        {
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "Client guestclient version request failed with plugin error %d, HTTP response code %d",
                     (int)v->header.result, (int)v->header.httpStatus);
            if (run->webProxyChoice == 1)
            {
                // A failure through the web proxy may be the proxy's fault, so the proxy is
                // removed and the question asked once more. The header is reset first, because the
                // code reported below is read from it.
                AppYcsoapClientSetProxy(c, nullptr, nullptr, nullptr, nullptr);
                ResetHeader(&v->header);
                r = AppYcsoapGetClientVersionAsGuest(c, v, &status);
                if (r == 0)
                {
                    SoapInterfaceSetClientType(f->clientType);
                    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Request guest version failed using web proxy and successful without web-proxy");
                }
                else
                    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Request guest version failed using web proxy and with no web proxy.");
            }
        }
        // Taken from the header after the last attempt, so a direct retry that succeeded reports
        // its own outcome and not the proxy's failure.
        plugin = (ZelUint32)v->header.result;
        f->header = v->header;
    }
    char download[257] = {};
    ZelStrLCpy(download, v->installerUri, sizeof download);
    SoapInterfaceSendRoomLinkConferenceEvent(logic, v->currentTag, download, plugin);
    delete v;
}

// Login type (type 81) -------------------------------------------------------------------

void LoginType(SoapSignInRun *run)
{
    AppYcsoapRequestContext *c = run->context;
    SignInFields *f = Fields(run->parameters);
    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP get Login type request");
    char address[APP_YCSOAP_ADDRESS_SIZE];
    ZelStrLCpy(address, f->portal, sizeof address);
    const bool added = SoapInterfaceAddHttpScheme(address, sizeof address) != 0;
    AppYcsoapLoginTypeRecord *t = new AppYcsoapLoginTypeRecord;
    memset(t, 0, sizeof(*t));
    ResetHeader(&t->header);
    SetCredentials(c, address, kGeneralService, "", "");
    t->signInKind = 1;
    ZelInt32 r = AppYcsoapLoginTypeRequest(c, t);
    if (r != 0)
    {
        SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "Login type request failed with plugin error = %d and HTTP status code = %d",
                 (int)t->header.result, (int)t->header.httpStatus);
        bool retry = false;
        // A redirect is followed once, if it passes the address check. After a time-out the
        // address moves to https only when the http scheme was added here: a scheme the caller
        // typed is respected.
        if (r == 301 || r == 302)
        {
            char next[APP_YCSOAP_ADDRESS_SIZE];
            if (SoapInterfaceGetRedirectedPortalAddress(address, t->redirectUrl, next, sizeof next))
            {
                ZelStrLCpy(address, next, sizeof address);
                retry = true;
            }
        }
        else if (r == 408 || r == 28)
            retry = added && SoapInterfaceSwitchToHttps(address, sizeof address);
        else
            retry = added;
        if (retry)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sending secure SOAP get Login type request");
            SetCredentials(c, address, kGeneralService, "", "");
            ResetHeader(&t->header);
            t->signInKind = 1;
            r = AppYcsoapLoginTypeRequest(c, t);
        }
    }
    // A kind outside 1 to 4, or one left at 0 by a failed request, becomes 1. The value is stored
    // in loginType, which later selects the certificate-card or the user service for a type 8
    // sign-in, so this request has to come before that one.
    if (t->signInKind < 1 || t->signInKind > 4)
        t->signInKind = 1;
    run->logic->loginType.store(t->signInKind);
    f->header = t->header;
    unsigned char block[SARVO_CLIENT_LOGIN_TYPE_RESPONSE_SIZE] = {};
    PutWord(block, 0, 81);
    PutWord(block, 4, (ZelUint32)t->header.result);
    PutWord(block, 8, (ZelUint32)t->header.httpStatus);
    PutWord(block, 12, run->parameters->requestId);
    PutWord(block, 16, SarvoClientPrivateMapResultCode((ZelUint32)t->header.faultCode));
    // The address takes 257 bytes from 20 and ends at 277; the kind follows at 280, the next
    // multiple of 4. The record is delivered on failure too, with the error in the header words.
    ZelStrLCpy(reinterpret_cast<char *>(block) + 20, t->signInUrl, 257);
    PutWord(block, 280, t->signInKind);
    delete t;
    run->deliver(run->owner, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, block, sizeof block);
}

// User sign-in (type 8) ---------------------------------------------------------------

struct UserSignIn
{
    SoapSignInRun *run;
    AppLogic *logic;
    AppYcsoapRequestContext *c;
    SignInFields *f;
    char address[APP_YCSOAP_ADDRESS_SIZE];
    char service[APP_YCSOAP_ADDRESS_SIZE];
    // True for any address that is not https, so an unknown scheme also counts as plain. It has to
    // be updated whenever the address changes, since Credentials decides by it whether the
    // password may go out.
    bool plainHttp;
    // Tells whether the client currently holds the password. Step 6 uses it to stop after a 401
    // when the second attempt still went out without one.
    bool passwordSent;
};

void Credentials(UserSignIn &s, bool withPassword)
{
    // Asking for the password is only a wish: on plain http it is withheld unless the switch
    // allows it. Since this call also hands address, service and user to the client, it must
    // follow every change of one of them.
    const bool allowed = withPassword && (!s.plainHttp || g_plainHttpPassword.load());
    s.passwordSent = allowed;
    const char *choice = PathName(SoapInterfaceGetWebProxyChoice());
    SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, allowed ? "Sending login request from User %s to Portal %s using path = %s with password"
                                          : "Sending login request from User %s to Portal %s using path = %s without password",
             LogSafe(s.f->user).c_str(), s.address, choice);
    SetCredentials(s.c, s.address, s.service, s.f->user, allowed ? s.f->password : "");
}

// Moves a plain http sign-in to https before the password goes out (unless
// plain http is allowed); false when there is nothing to switch to.
bool SecureBeforePassword(UserSignIn &s)
{
    // Changes only the address kept in s, so the caller has to call Credentials afterwards for the
    // client to use it. False comes from an address with a scheme that is neither http nor https.
    if (!s.plainHttp || g_plainHttpPassword.load())
        return true;
    if (!SoapInterfaceSwitchToHttps(s.address, sizeof s.address))
        return false;
    s.plainHttp = false;
    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Sign-in moves to %s before sending the password", s.address);
    SendRequestStatus(s.logic, 0);
    return true;
}

// The certificate-card login asks the portal version and features on a
// temporary client of the guest service: the sign-in client's portal, proxy,
// certificate file and peer check, without credentials or card identity.
struct WipedContext
{
    void operator()(AppYcsoapRequestContext *c) const
    {
        // The client was copied from one that held the user's password, so its memory is cleared
        // before it is freed. Wiping the whole object requires the type to stay plain data.
        Wipe(c, sizeof(*c));
        delete c;
    }
};
using GuestServiceClient = std::unique_ptr<AppYcsoapRequestContext, WipedContext>;

GuestServiceClient NewGuestServiceClient(const AppYcsoapRequestContext *c)
{
    // Copying the whole client carries over proxy and certificate settings without naming them.
    // User, password and the card's certificate come along as well and are cleared before the copy
    // is used.
    GuestServiceClient g(new AppYcsoapRequestContext(*c));
    AppYcsoapClientSetServer(g.get(), c->portalAddress, kGuestService, "", "");
    AppYcsoapRequestContextSetCacCertificate(g.get(), "");
    return g;
}

bool CertificateCardLogin(AppLogic *logic) { return logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC; }

ZelInt32 AskVersion(UserSignIn &s, AppYcsoapPortalVersionRecord *v)
{
    // The record is cleared for each request, so a redirect address or version from an earlier
    // attempt cannot be taken for part of the new answer.
    memset(v, 0, sizeof(*v));
    ResetHeader(&v->header);
    if (CertificateCardLogin(s.logic))
    {
        GuestServiceClient g = NewGuestServiceClient(s.c);
        return AppYcsoapGetPortalVersionRequest(g.get(), v, kGuestService);
    }
    return AppYcsoapGetPortalVersionRequest(s.c, v, "");
}

ZelInt32 LogIn(UserSignIn &s, AppYcsoapLogInRecord *l, const char *version)
{
    // The two inputs are saved across the clearing, since the same record is used for each retry
    // and must not keep an old redirect address or result. They have to be set before the first
    // call.
    const ZelUint32 kind = l->userKind, type = l->clientType;
    memset(l, 0, sizeof(*l));
    ResetHeader(&l->header);
    l->userKind = kind;
    l->clientType = type;
    // An unknown version counts as an older one. For example "3.2.0" is newer, while "3.0.1" and
    // "2.3.4" are not.
    const bool newer = version[0] != '\0' && strstr(version, "2.1.") == nullptr && strstr(version, "2.2.") == nullptr &&
                       strstr(version, "2.3.") == nullptr && strstr(version, "3.0.") == nullptr;
    return AppYcsoapLogIn(s.c, l, newer ? ZEL_TRUE : ZEL_FALSE);
}

void UserSignInRun(SoapSignInRun *run)
{
    UserSignIn s;
    // Clearing by memset works because the struct holds nothing but pointers, arrays and flags; a
    // member with a constructor would break it. Once done is set, later steps are skipped and
    // control drops to the closing reports, so one exit cleans up the log-in record.
    memset(&s, 0, sizeof s);
    s.run = run;
    s.logic = run->logic;
    s.c = run->context;
    s.f = Fields(run->parameters);
    AppLogic *logic = s.logic;
    ZelStrLCpy(s.service, SoapSignInServiceName(logic, 8), sizeof s.service);
    SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending LogIn request");
    AppYcsoapLogInRecord *l = new AppYcsoapLogInRecord;
    memset(l, 0, sizeof(*l));
    l->userKind = logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC ? APP_YCSOAP_SIGN_IN_CAC : 1;
    l->clientType = s.f->clientType;
    // 2-4: the address.
    ZelStrLCpy(s.address, s.f->portal, sizeof s.address);
    if (strstr(s.address, "//") != nullptr)
        s.plainHttp = !StartsWithNoCase(s.address, "https");
    else
    {
        SoapInterfaceAddHttpScheme(s.address, sizeof s.address);
        s.plainHttp = true;
    }
    // Both branches above leave "//" in the address, so the pointer is not null here.
    const char *slashes = strstr(s.address, "//");
    // A bare IPv6 host is put in brackets, otherwise its colons would read as a port: "fe80::1"
    // becomes "[fe80::1]" behind its scheme. The brackets go round everything after "//", so this
    // has to happen before the address is completed.
    if (SoapInterfaceIsIpv6Host(slashes + 2) && strchr(s.address, ']') == nullptr)
    {
        const std::string before = s.address;
        const bool secure = StartsWithNoCase(s.address, "https://");
        const std::string rest = before.substr((size_t)(slashes + 2 - s.address));
        snprintf(s.address, sizeof s.address, "%s[%s]", secure ? "https://" : "http://", rest.c_str());
        SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Sign-in to portal - IP V6 address is corrected from %s to %s", before.c_str(),
                 s.address);
    }
    char completed[APP_YCSOAP_ADDRESS_SIZE + 16];
    LogicCompletePortalAddress(s.address, completed, sizeof completed);
    ZelStrLCpy(s.address, completed, sizeof s.address);
    // 5: credentials, without the password on plain http.
    Credentials(s, !s.plainHttp);
    ZelInt32 result = 0;
    bool versionKnown = false;
    char version[256] = {};
    bool linked = false, ended = false, done = false;
    AppYcsoapPortalVersionRecord v;
    memset(&v, 0, sizeof v);
    auto cancelled = [&] { return Cancelled(logic); };
    if (cancelled())
        done = true;
    if (!done)
    {
        // 6-9: the version.
        SetState(logic, APP_LOGIN_VERSION);
        result = AskVersion(s, &v);
        if (cancelled())
            done = true;
        else if (result == 401 && s.plainHttp)
        {
            // The portal wants credentials even for its version. The address moves to https first,
            // unless plain http is allowed, and the question is repeated with the password. If the
            // password was still withheld, asking further would bring the same 401, so the sign-in
            // ends.
            if (SecureBeforePassword(s))
            {
                Credentials(s, true);
                result = AskVersion(s, &v);
                if (!s.passwordSent)
                    done = true;
                else if (cancelled())
                    done = true;
            }
        }
    }
    // This result ends the sign-in at once, with no retry on another address or path. The log-in
    // step below treats it the same way.
    if (!done && result != 500 && v.header.result == 60)
        done = true, result = 60;
    // A time-out on plain http may mean that the portal answers on https only, so the scheme is
    // switched and the version asked once more. plainHttp is cleared before Credentials, which
    // would otherwise hold the password back.
    if (!done && (result == 408 || result == 28) && s.plainHttp && SoapInterfaceSwitchToHttps(s.address, sizeof s.address))
    {
        s.plainHttp = false;
        SendRequestStatus(logic, 0);
        Credentials(s, true);
        result = AskVersion(s, &v);
        if (cancelled())
            done = true;
        else if (result == 0)
            SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Login - http timeout and https is successful");
    }
    bool skipVersionStep = false;
    if (!done)
    {
        // 10: from here on the password goes out, over https only (a
        // redirect to https is taken first).
        if (result != 301 && result != 302 && !SecureBeforePassword(s))
            done = true;
        else
            Credentials(s, true);
    }
    if (!done)
    {
        // 11: by the version result.
        if (result == 301 || result == 302)
        {
            char next[APP_YCSOAP_ADDRESS_SIZE];
            // The redirect is followed once. A second redirect in the repeated answer is not
            // followed, and the log-in is then tried with the version unknown.
            if (!SoapInterfaceGetRedirectedPortalAddress(s.address, v.redirectUrl, next, sizeof next))
                result = SARVO_CLIENT_SIGN_IN_REDIRECT_REFUSED, done = true;
            else
            {
                SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Redirecting portal version request from %s to %s", s.address, next);
                ZelStrLCpy(s.address, next, sizeof s.address);
                s.plainHttp = false;
                Credentials(s, true);
                if (cancelled())
                    done = true;
                else
                {
                    SendRequestStatus(logic, 1);
                    result = AskVersion(s, &v);
                    if (cancelled())
                        done = true;
                    else if (result == 0)
                        SetState(logic, APP_LOGIN_VERSION_REDIRECTED);
                }
            }
        }
        if (!done && result != 0 && result != 301 && result != 302 && result != 401)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                     "Portal Version request failed with plugin error = %d and HTTP status code =%d using path = %s",
                     (int)v.header.result, (int)v.header.httpStatus, PathName(SoapInterfaceGetWebProxyChoice()));
            // With the web proxy in use the version is asked again directly. A success stores
            // choice 2, so later steps and requests go direct as well; if the direct attempt fails
            // too, result keeps the first error.
            if (SoapInterfaceGetWebProxyChoice() == 1)
            {
                AppYcsoapClientSetProxy(s.c, nullptr, nullptr, nullptr, nullptr);
                const ZelInt32 again = AskVersion(s, &v);
                if (cancelled())
                    done = true;
                SetState(logic, APP_LOGIN_VERSION_REDIRECTED);
                if (!done && again == 0)
                {
                    SoapInterfaceSetWebProxyChoice(2);
                    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Portal Version response received on attempt using direct path");
                    versionKnown = true;
                    ZelStrLCpy(version, v.portalVersion, sizeof version);
                    result = 0;
                    skipVersionStep = true;
                }
                else if (!done)
                    SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                             "Portal Version request failed again with plugin error = %d and HTTP status code = %d "
                             "using direct path",
                             (int)v.header.result, (int)v.header.httpStatus);
            }
        }
        if (!done && result == 0 && !skipVersionStep)
        {
            // 12: version received.
            ZelStrLCpy(version, v.portalVersion, sizeof version);
            if (version[0] != '\0')
            {
                SIGN_LOG(ZEL_LOG_LEVEL_INFO, "Portal Version is %s", version);
                versionKnown = true;
                // Newer portals get the "v1_1" path and schema for the log-in and everything after
                // it. The certificate-card service keeps its plain path. s.service is changed too,
                // because later calls of Credentials set the path from it.
                if (strstr(version, "2.1.") == nullptr && strstr(version, "2.0.") == nullptr &&
                    logic->loginType.load() != APP_YCSOAP_SIGN_IN_CAC)
                {
                    const std::string service = std::string("v1_1/") + s.service;
                    ZelStrLCpy(s.service, service.c_str(), sizeof s.service);
                    AppYcsoapClientSetServicePath(s.c, s.service);
                    AppYcsoapClientSetSchemaVersion(s.c, "v1_1");
                }
            }
            else
                SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "Portal Version response received in no version information");
        }
        else if (!done && result != 0)
        {
            // 13.
            if (result == 401 || result == 28 || result == 408 || result == 407)
            {
                SendLogin(logic, (ZelUint32)result,
                          result == 407 && SoapInterfaceGetWebProxyChoice() == 1 ? s.c->webProxyAddress : s.address,
                          s.f->user);
                done = true;
            }
        }
    }
    if (!done)
    {
        // 14-19: log in.
        SetState(logic, APP_LOGIN_LOGGING_IN);
        result = LogIn(s, l, version);
        if (cancelled())
            done = true;
        else if (result != 500 && l->header.result == 60)
            result = 60, done = true;
        else if ((result == 408 || result == 28) && s.plainHttp && g_plainHttpPassword.load() &&
                 SoapInterfaceSwitchToHttps(s.address, sizeof s.address))
        {
            s.plainHttp = false;
            SendRequestStatus(logic, 0);
            Credentials(s, true);
            result = LogIn(s, l, version);
            if (cancelled())
                done = true;
            else if (result == 0)
                SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Login - http timeout and https is successful");
        }
        else if (result == 301 || result == 302)
        {
            char next[APP_YCSOAP_ADDRESS_SIZE];
            if (!SoapInterfaceGetRedirectedPortalAddress(s.address, l->redirectAddress, next, sizeof next))
                result = SARVO_CLIENT_SIGN_IN_REDIRECT_REFUSED, done = true;
            else
            {
                ZelStrLCpy(s.address, next, sizeof s.address);
                SIGN_LOG(ZEL_LOG_LEVEL_DEBUG, "Redirecting login request from User %s to Portal %s using path = %s",
                         LogSafe(s.f->user).c_str(), s.address, PathName(SoapInterfaceGetWebProxyChoice()));
                Credentials(s, true);
                if (cancelled())
                    done = true;
                else
                {
                    SendRequestStatus(logic, 1);
                    SetState(logic, APP_LOGIN_LOGGING_IN);
                    result = LogIn(s, l, version);
                    if (cancelled())
                        done = true;
                    else if (result == 0)
                        SetState(logic, APP_LOGIN_LOGGED_IN);
                }
            }
        }
        // A 401 is the portal's verdict on user and password, so repeating it on another path
        // would not help. Other failures through the web proxy are tried once more directly.
        if (!done && result != 0 && result != 401)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "LogIn request failed with plugin error = %d and HTTP status code = %d using path = %s",
                     (int)l->header.result, (int)l->header.httpStatus, PathName(SoapInterfaceGetWebProxyChoice()));
            if (SoapInterfaceGetWebProxyChoice() == 1 && !cancelled())
            {
                AppYcsoapClientSetProxy(s.c, nullptr, nullptr, nullptr, nullptr);
                SetState(logic, APP_LOGIN_LOGGING_IN);
                const ZelInt32 first = result;
                result = LogIn(s, l, version);
                if (cancelled())
                    done = true;
                else if (result == 0)
                {
                    SetState(logic, APP_LOGIN_LOGGED_IN);
                    SoapInterfaceSetWebProxyChoice(2);
                    SIGN_LOG(ZEL_LOG_LEVEL_INFO, "LogIn response received on attempt using direct path");
                }
                else
                {
                    SIGN_LOG(ZEL_LOG_LEVEL_ERROR,
                             "LogIn request failed again with plugin error = %d and HTTP status code =%d using direct path",
                             (int)l->header.result, (int)l->header.httpStatus);
                    // When both paths fail, the error of the configured path is reported, not that
                    // of the fallback.
                    result = first;
                }
            }
        }
        if (!done && result == 0)
        {
            SIGN_LOG(ZEL_LOG_LEVEL_INFO, "LogIn response received");
            ZelUint32 features;
            if (CertificateCardLogin(logic))
            {
                // The features are asked of the guest service, which must not receive the card's
                // identity. The temporary client is wiped and freed at the end of this block.
                GuestServiceClient g = NewGuestServiceClient(s.c);
                features = SarvoClientGetPortalFeatures(logic, version, sizeof version, g.get());
            }
            else
                features = SarvoClientGetPortalFeatures(logic, version, sizeof version, s.c);
            if (features == 0)
                ApplyFeatures(s.c, ZEL_FALSE);
        }
    }
    if (!done && result == 0)
    {
        // 20: the real user name.
        SoapInterfaceRememberPassword(s.f->password);
        AppYcsoapUserNameRecord name;
        memset(&name, 0, sizeof name);
        ResetHeader(&name.header);
        name.signInKind = logic->loginType.load();
        const ZelInt32 got = AppYcsoapGetUserNameRequest(s.c, &name);
        if (cancelled())
            done = true;
        else
        {
            SetState(logic, APP_LOGIN_USER_NAME);
            // The name typed at sign-in may differ from the one the portal uses. The client is set
            // up again with its own address, path and password and only the user exchanged, so
            // linking and later requests carry the portal's name. If the request fails, the typed
            // name stays.
            if (got == 0 && name.userName[0] != '\0')
            {
                ZelStrLCpy(s.f->user, name.userName, sizeof s.f->user);
                AppYcsoapClientSetServer(s.c, s.c->portalAddress, s.c->servicePath, s.f->user, s.c->password);
            }
        }
    }
    if (!done)
    {
        // 21-22.
        SendLogin(logic, (ZelUint32)result,
                  result == 407 && SoapInterfaceGetWebProxyChoice() == 1 ? s.c->webProxyAddress : s.address, s.f->user);
        if (result == 0)
        {
            LoginFields *login = new LoginFields;
            memset(login, 0, sizeof(*login));
            ZelStrLCpy(login->address, s.address, sizeof login->address);
            ZelStrLCpy(login->user, s.f->user, sizeof login->user);
            login->signIn = l->signIn;
            ZelStrLCpy(login->locationTag, l->signIn.locTag, sizeof login->locationTag);
            login->clientType = l->clientType;
            result = (ZelInt32)LoginLinkEndPointAndReportSuccess(logic, s.c, login, version, versionKnown, 0);
            Wipe(login, sizeof(*login));
            delete login;
        }
    }
    ZelUint32 code = 0;
    if (!done && !cancelled())
    {
        // 23.
        SetState(logic, APP_LOGIN_WAIT_CONFIRM);
        // The result here may come from the log-in or from linking; in both cases there is no
        // connection to wait for.
        if (result != 0)
            SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "LinkEndpoint request failed with error %d", (int)result);
        else
        {
            linked = LoginWaitForLinking(logic, &ended, false);
            if (!ended && !linked)
                code = SARVO_CLIENT_SIGN_IN_NOT_LINKED;
            if (!ended && cancelled())
            {
                PostSignedOutCancelled(logic);
                code = SARVO_CLIENT_SIGN_IN_NOT_LINKED;
            }
        }
    }
    // A wait that ended in a cancel has already posted the signed-out event, so reporting again is
    // skipped.
    if (!ended)
    {
        // 24.
        if (code == 0)
            code = (ZelUint32)result;
        if (cancelled())
            code = SARVO_CLIENT_SIGN_IN_CANCELLED;
        // The client type is kept for later only after a complete sign-in. Anything less stops the
        // manager connection, so that a half-finished sign-in does not leave one running.
        if (result == 0 && linked && !cancelled())
            SoapInterfaceSetClientType(l->clientType);
        else
        {
            SIGN_LOG(ZEL_LOG_LEVEL_WARNING, "Login failed error = %u, linked = %u and logninState = %u", (unsigned)result,
                     linked ? 1u : 0u, (unsigned)logic->loginState.load());
            StopManager();
            if (result == 28 || result == 408)
                SIGN_LOG(ZEL_LOG_LEVEL_ERROR, "Attempt to sign-in to portal %s timedout", s.address);
        }
        LoginReportLinkState(logic, (ZelUint32)result, code, linked ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE);
        ReportSignedInPortalAccount(logic, s.f->user, s.address, (ZelUint32)result, linked);
        logic->loginState.store(APP_LOGIN_IDLE);
    }
    s.f->header.result = result;
    s.f->header.httpStatus = 200;
    // The log-in record contains the passwords the portal issued, so it is cleared before it is
    // freed.
    Wipe(l, sizeof(*l));
    delete l;
}

}  // namespace

// Hooks ----------------------------------------------------------------------------------

ZelBool SoapSignInHandlesType(ZelUint32 type)
{
    // These five types also appear in the size, reading and running switches below, so a new
    // sign-in type has to be added to each of them. The service name falls back to the user
    // service if it is forgotten there.
    return type == 8 || type == 57 || type == 58 || type == 60 || type == 81 ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 SoapSignInMinimumSize(ZelUint32 type)
{
    // The size reaches to the end of the fields that are read: for type 8 the client type is a
    // word at 652, giving 656; for type 58 the reference starts at 414 with 64 bytes, giving 478.
    // An unknown type gets the largest value, so no record is big enough for it.
    switch (type)
    {
    case 8: return 656;
    case 57: return 648;
    case 58: return 478;
    case 60: return 273;
    case 81: return 265;
    default: return 0xFFFFFFFFu;
    }
}

void SoapSignInReadRequest(ZelUint32 type, const unsigned char *r, ZelUint32 size, SoapParameterRecord *p)
{
    (void)size;
    SignInFields *f = Fields(p);
    // The size is not checked here, so the record must have passed SoapSignInMinimumSize. The
    // fields are cleared first, which leaves those a type does not carry as empty texts, for
    // example the location tag of type 58.
    memset(f, 0, sizeof(*f));
    ResetHeader(&f->header);
    switch (type)
    {
    case 8:
        // The texts follow each other without gaps: portal from 8, user from 265 (8 + 257),
        // password from 393 (265 + 128), ending at 650. The client type sits at 652, the next
        // multiple of 4.
        ReadText(r, 8, 257, f->portal, sizeof f->portal);
        ReadText(r, 265, 128, f->user, sizeof f->user);
        ReadText(r, 393, 257, f->password, sizeof f->password);
        f->clientType = SoapInterfaceMapClientType(ReadWord(r, 652));
        break;
    case 57:
        f->clientType = SoapInterfaceMapClientType(ReadWord(r, 8));
        ReadText(r, 12, 257, f->portal, sizeof f->portal);
        ReadText(r, 269, 128, f->roomKey, sizeof f->roomKey);
        ReadText(r, 397, 128, f->name, sizeof f->name);
        ReadText(r, 525, 17, f->pin, sizeof f->pin);
        ReadText(r, 542, 64, f->reference, sizeof f->reference);
        ReadText(r, 609, 40, f->locationTag, sizeof f->locationTag);
        break;
    case 58:
        f->clientType = SoapInterfaceMapClientType(ReadWord(r, 8));
        ReadText(r, 12, 257, f->portal, sizeof f->portal);
        ReadText(r, 269, 128, f->roomKey, sizeof f->roomKey);
        ReadText(r, 397, 17, f->pin, sizeof f->pin);
        ReadText(r, 414, 64, f->reference, sizeof f->reference);
        break;
    case 60:
        ReadText(r, 8, 257, f->portal, sizeof f->portal);
        f->clientType = SoapInterfaceMapClientType(ReadWord(r, 268));
        f->replyFlag = r[272] != 0 ? 1 : 0;
        break;
    case 81:
        ReadText(r, 8, 257, f->portal, sizeof f->portal);
        break;
    default:
        break;
    }
}

const char *SoapSignInServiceName(AppLogic *logic, ZelUint32 type)
{
    switch (type)
    {
    // Depends on the login type stored by an earlier type 81 request; without a certificate card
    // the user service is taken. Type 58 reaches the default, since a room-key join is made as the
    // signed-in user.
    case 8: return logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC ? kCacService : kUserService;
    case 57:
    case 60: return kGuestService;
    case 81: return kGeneralService;
    default: return kUserService;
    }
}

// Type 58 is left out although it starts from a room link: it runs under the user's own account.
ZelBool SoapSignInIsGuest(ZelUint32 type) { return type == 57 || type == 60 || type == 81 ? ZEL_TRUE : ZEL_FALSE; }

void SoapSignInRunType(SoapSignInRun *run)
{
    // The parameter record must have been filled by SoapSignInReadRequest, since the handlers read
    // their fields from it without further checks.
    switch (run->parameters->type)
    {
    case 8: UserSignInRun(run); break;
    case 57: GuestSignIn(run); break;
    case 58: JoinByRoomKey(run); break;
    case 60: GuestClientVersion(run); break;
    case 81: LoginType(run); break;
    default: break;
    }
    SignInFields *f = Fields(run->parameters);
    // Clears the password after every type and outcome, because the parameter record lives on
    // until its thread is joined. It also means the same record cannot be run a second time.
    Wipe(f->password, sizeof f->password);
}
