#include "AppHelperServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicSignIn.h"
#include "AppSessionId.h"
#include "SarvoClient.h"
#include "ZelLog.h"
#include "ZelSocketAddress.h"
#include "ZelTransportAddress.h"
#include "ZelTransportManager.h"
#include "win/Process.h"

AppHelperServer appHelperServer;

namespace {

#define HELPER_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

const char kHead302[] = "HTTP/1.1 302 Found\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
                        "charset=UTF-8\r\nContent-Length: 0\r\nLocation: ";
const char kHead200Xml[] = "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                           "application/xml; charset=UTF-8\r\nContent-Length: ";
const char kHead200Text[] = "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: %s; "
                            "charset=UTF-8\r\nContent-Length: %d\r\n\r\n%s";
const char kHead400[] = "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                        "text/html; charset=UTF-8\r\nContent-Length: 0\r\n";
const char kHead403[] = "HTTP/1.1 403 Forbidden\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                        "text/html; charset=UTF-8\r\nContent-Length: 0\r\n";
const char kPolicyRequest[] = "<policy-file-request/>";
// A policy that names no domain lets no page of another site use the port.
const char kPolicyReply[] = "<cross-domain-policy></cross-domain-policy>";

const char kKeyDelimiters[] = "=&;?";
const char kTextDelimiters[] = "&;?";
constexpr int kMaxKeys = 15;
constexpr size_t kHostMax = 127;
constexpr size_t kPortMax = 7;
constexpr size_t kProxyEntries = 7;
const char kDefaultManagerPort[] = "17992";
const char kDefaultProxyPort[] = "443";
const char kQuitThreadName[] = "AppHelperServerQuitThread";
constexpr ZelTime kQuitWatchdog = 30 * 1000 * ZEL_TIME_NS_PER_MS;

const char *const kBindFailures[APP_HELPER_SOCKET_COUNT] = {
    "Binding to UDP IPv4 localhost failed",
    "Binding to UDP IPv6 localhost failed",
    "Binding to TCP IPv4 localhost failed",
    "Binding to TCP IPv6 localhost failed",
};

bool IsTcpSlot(ZelUint32 slot) { return slot == APP_HELPER_TCP_V4 || slot == APP_HELPER_TCP_V6; }

// Replies --------------------------------------------------------------------------------

// A request gets one reply: a later answer to the same request is dropped.
void Reply(AppHelperReply *reply, bool wholeBuffer, const char *format, ...)
{
    if (reply->length != 0) return;
    memset(reply->buffer, 0, sizeof(reply->buffer));
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(reply->buffer, sizeof(reply->buffer), format, arguments);
    va_end(arguments);
    if (written < 0) return;
    if (wholeBuffer) {
        reply->length = APP_HELPER_REPLY_SIZE;
    } else {
        reply->length = static_cast<ZelUint32>(written) < APP_HELPER_REPLY_SIZE ? static_cast<ZelUint32>(written)
                                                                              : APP_HELPER_REPLY_SIZE - 1;
    }
}

void ReplyBadRequest(AppHelperReply *reply, bool wholeBuffer) { Reply(reply, wholeBuffer, "%s%s", kHead400, "\r\n\r\n"); }
void ReplyForbidden(AppHelperReply *reply) { Reply(reply, false, "%s%s", kHead403, "\r\n"); }
void ReplyText(AppHelperReply *reply, const std::string &body)
{
    Reply(reply, false, kHead200Text, "text/plain", static_cast<int>(body.size()), body.c_str());
}

// Text helpers ---------------------------------------------------------------------------

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void CopyField(ZelUint8 *record, ZelUint32 offset, ZelUint32 size, std::string_view text, size_t limit = SIZE_MAX)
{
    size_t length = text.size();
    if (length > size - 1) length = size - 1;
    if (length > limit) length = limit;
    if (length != 0) memcpy(record + offset, text.data(), length);
    record[offset + length] = 0;
}

void PutInt32(ZelUint8 *record, ZelUint32 offset, ZelUint32 value)
{
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<ZelUint8>(value >> (8 * i));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes text; false when a "%" is not followed by two hexadecimal
// digits. The result ends at a decoded NUL, as the C text it stands for.
bool PercentDecode(std::string_view text, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        out->push_back(c);
    }
    const size_t nul = out->find('\0');
    if (nul != std::string::npos) out->resize(nul);
    return true;
}

// strtok over a view: skips leading delimiters and returns the token up to
// the next one; false when only delimiters are left.
bool NextToken(std::string_view text, size_t *position, const char *delimiters, std::string_view *token)
{
    size_t start = text.find_first_not_of(delimiters, *position);
    if (start == std::string_view::npos) {
        *position = text.size();
        return false;
    }
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    *token = text.substr(start, end - start);
    *position = end < text.size() ? end + 1 : end;
    return true;
}

// The request line for the log, with the values of the secret keys masked.
std::string MaskedRequestLine(std::string_view line)
{
    static const char *const kSecretKeys[] = {"pak", "passphrase", "token", "key"};
    std::string masked(line);
    size_t position = 0;
    while (position < masked.size()) {
        const size_t start = masked.find_first_not_of(kKeyDelimiters, position);
        if (start == std::string::npos) break;
        size_t end = masked.find_first_of(kKeyDelimiters, start);
        if (end == std::string::npos) end = masked.size();
        const std::string_view key(masked.data() + start, end - start);
        bool secret = false;
        for (const char *name : kSecretKeys) secret = secret || EqualsIgnoringCase(key, name);
        if (secret && end < masked.size() && masked[end] == '=') {
            size_t valueEnd = masked.find_first_of(kTextDelimiters, end + 1);
            if (valueEnd == std::string::npos) valueEnd = masked.size();
            for (size_t i = end + 1; i < valueEnd; ++i) masked[i] = '*';
            end = valueEnd;
        }
        position = end + 1;
    }
    return masked;
}

// Headers --------------------------------------------------------------------------------

// The value of the first header called name (any letter case), without the
// spaces around it; false when absent.
bool FindHeader(std::string_view headers, std::string_view name, std::string_view *value)
{
    size_t position = 0;
    while (position < headers.size()) {
        size_t end = headers.find("\r\n", position);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view line = headers.substr(position, end - position);
        position = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !EqualsIgnoringCase(line.substr(0, colon), name)) continue;
        std::string_view found = line.substr(colon + 1);
        while (!found.empty() && (found.front() == ' ' || found.front() == '\t')) found.remove_prefix(1);
        while (!found.empty() && (found.back() == ' ' || found.back() == '\t')) found.remove_suffix(1);
        *value = found;
        return true;
    }
    return false;
}

// Only requests addressed to this port on a loopback name get through: a
// page that rebinds its own host name to 127.0.0.1 still sends that name.
bool HostIsLoopback(std::string_view host, ZelUint16 port)
{
    for (const char *name : {"127.0.0.1", "[::1]", "localhost"}) {
        char expected[32];
        snprintf(expected, sizeof(expected), "%s:%u", name, static_cast<unsigned>(port));
        if (EqualsIgnoringCase(host, expected)) return true;
    }
    return false;
}

// The host part of an address text: after "scheme://", before the port,
// path, query or fragment; an IPv6 literal keeps its brackets.
std::string_view HostOf(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    const size_t at = address.find_first_of("@/?#");
    if (at != std::string_view::npos && address[at] == '@') address.remove_prefix(at + 1);
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        return close == std::string_view::npos ? std::string_view() : address.substr(0, close + 1);
    }
    return address.substr(0, address.find_first_of(":/?#"));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The redirect goes only to an http or https address on the portal's host,
// and only when it is one printable token (it becomes a header line).
bool RedirectAllowed(std::string_view url, std::string_view portal)
{
    if (!StartsWithIgnoringCase(url, "http://") && !StartsWithIgnoringCase(url, "https://")) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    const std::string_view urlHost = HostOf(url);
    return !urlHost.empty() && EqualsIgnoringCase(urlHost, HostOf(portal));
}

// The request's keys ---------------------------------------------------------------------

struct RequestKeys
{
    bool hadUrl = false, hadSm = false, hadProxy = false, hadReverseProxy = false, hadPortal = false;
    std::string url, sm, transport, userName, userKey, guest, proxyList, clientAddress, portal, portalVersion,
        showDialPad, showStartMeeting, locationTag, passphrase, token, key;
    bool answered = false;
    bool clientLinkAsked = false;
    ZelUint8 clientLinkFlag = 0;
};

ZelUint8 ClientLinkFlag(const AppHelperServer *server)
{
    return server->logic != nullptr ? server->logic->clientLinkEnabled.load() : 0;
}

const char *SettingText(const AppHelperServer *server, bool user)
{
    if (server->configuration == nullptr) return "";
    const char *text = user ? AppConfigurationGetUserID(server->configuration)
                            : AppConfigurationGetPortalAddress(server->configuration);
    return text != nullptr ? text : "";
}

const char *EndpointStateText(AppHelperServer *server)
{
    const ZelUint32 status = server->endpointStatus != nullptr && server->logic != nullptr
                                 ? server->endpointStatus(server->logic)
                                 : 0;
    switch (status) {
    case 0:
        return "SE_STATUS_INACTIVE";
    case 1:
        return "SE_STATUS_REGISTERED";
    case 2:
        return server->logic->callState.load() == APP_STATE_IDLE ? "SE_STATUS_BOUND" : "SE_STATUS_BUSY";
    default:
        return "SE_STATUS_UNKNOWN";
    }
}

void AnswerRetrieve(AppHelperServer *server, std::string_view value, bool authenticated, AppHelperReply *reply)
{
    if (!authenticated) {
        ReplyForbidden(reply);
        return;
    }
    if (value.empty()) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ProcessDataTcp: Missing retreive argument");
        ReplyBadRequest(reply, true);
    } else if (EqualsIgnoringCase(value, "pak") || EqualsIgnoringCase(value, "sak")) {
        ReplyBadRequest(reply, true);
    } else if (EqualsIgnoringCase(value, "eid")) {
        ReplyText(reply, std::string("eid=") + server->endpointId);
    } else if (EqualsIgnoringCase(value, "epstatus")) {
        ReplyText(reply, std::string("userId=") + SettingText(server, true) + ",portalAddr=" +
                             SettingText(server, false) + ",sepState=" + EndpointStateText(server));
    } else if (EqualsIgnoringCase(value, "userid")) {
        ReplyText(reply, std::string("userId=") + SettingText(server, true));
    } else if (EqualsIgnoringCase(value, "portaladdr")) {
        ReplyText(reply, std::string("portalAddr=") + SettingText(server, false));
    } else {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ProcessDataTcp: Unknown retreive argument:<%.*s>",
                   static_cast<int>(value.size()), value.data());
        ReplyBadRequest(reply, true);
    }
}

void SendEvent(AppHelperServer *server, ZelUint32 id, const void *data, ZelUint32 size)
{
    if (server->eventCallback != nullptr) server->eventCallback(id, data, size, server->logic);
}

void AnswerCamera(AppHelperServer *server, std::string_view value, bool authenticated, AppHelperReply *reply)
{
    if (!authenticated) {
        ReplyForbidden(reply);
        return;
    }
    if (value == "BlOn") {
        SendEvent(server, APP_HELPEREVENT_CAMERA_BLON, nullptr, 0);
    } else if (value == "BlOff") {
        SendEvent(server, APP_HELPEREVENT_CAMERA_BLOFF, nullptr, 0);
    } else if (value == "Reset") {
        SendEvent(server, APP_HELPEREVENT_CAMERA_RESET, nullptr, 0);
    } else {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Bad camera= value: %.*s", static_cast<int>(value.size()), value.data());
    }
    Reply(reply, false, "%s%lu\r\n\r\n", kHead200Xml, 0ul);
}

// Reads the keys after the path into keys, answering the ones that answer
// at once.
void ReadKeys(AppHelperServer *server, std::string_view query, bool authenticated, RequestKeys *keys,
              AppHelperReply *reply)
{
    const bool roomSystem = server->logic != nullptr && server->logic->roomSystem != 0;
    size_t position = 0;
    std::string_view key, value;
    for (int count = 0; count < kMaxKeys && NextToken(query, &position, kKeyDelimiters, &key); ++count) {
        auto take = [&](const char *delimiters) {
            value = std::string_view();
            NextToken(query, &position, delimiters, &value);
            return std::string(value);
        };
        if (EqualsIgnoringCase(key, "url")) {
            keys->url = take(kKeyDelimiters);
            keys->hadUrl = true;
        } else if (EqualsIgnoringCase(key, "sm")) {
            keys->sm = take(kKeyDelimiters);
            keys->hadSm = true;
        } else if (EqualsIgnoringCase(key, "transport")) {
            keys->transport = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "un")) {
            keys->userName = take(kTextDelimiters);
        } else if (EqualsIgnoringCase(key, "pak")) {
            keys->userKey = take(kTextDelimiters);
        } else if (EqualsIgnoringCase(key, "guest")) {
            keys->guest = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "proxy")) {
            keys->proxyList = take(kKeyDelimiters);
            keys->hadProxy = true;
        } else if (EqualsIgnoringCase(key, "reverseproxy")) {
            keys->proxyList = take(kKeyDelimiters);
            keys->hadReverseProxy = true;
        } else if (EqualsIgnoringCase(key, "clientipaddress")) {
            keys->clientAddress = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "portal")) {
            keys->portal = take(kKeyDelimiters);
            keys->hadPortal = true;
        } else if (EqualsIgnoringCase(key, "portalVersion")) {
            keys->portalVersion = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "showdialpad")) {
            keys->showDialPad = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "showstartmeeting")) {
            keys->showStartMeeting = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "loctag")) {
            keys->locationTag = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "endpointstatus")) {
            take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "passphrase")) {
            keys->passphrase = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "token")) {
            keys->token = take(kKeyDelimiters);
        } else if (EqualsIgnoringCase(key, "key")) {
            keys->key = take(kTextDelimiters);
        } else if (EqualsIgnoringCase(key, "canhandleguestlink")) {
            keys->clientLinkFlag = ClientLinkFlag(server);
            keys->clientLinkAsked = true;
            ReplyText(reply, std::string("canhandleguestlink=") + (keys->clientLinkFlag == 1 ? "yes" : "no"));
            HELPER_LOG(ZEL_LOG_LEVEL_SENT, "Response to canhandleguestlink \n%s", reply->buffer);
            // The one reply of this request has gone.
            keys->answered = true;
        } else if (EqualsIgnoringCase(key, "retrieve")) {
            AnswerRetrieve(server, take(kKeyDelimiters), authenticated, reply);
            keys->answered = true;
        } else if (roomSystem && EqualsIgnoringCase(key, "camera")) {
            AnswerCamera(server, take(kKeyDelimiters), authenticated, reply);
            keys->answered = true;
        }
    }
}

// Manager identity: "user@host:port"; an IPv6 literal in brackets keeps its
// colons.
void FillManager(const std::string &sm, ZelUint8 *record)
{
    std::string_view hostAndPort = sm;
    std::string_view user;
    const size_t at = hostAndPort.find('@');
    if (at != std::string_view::npos) {
        user = hostAndPort.substr(0, at);
        hostAndPort.remove_prefix(at + 1);
    } else {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ProcessDataTcp: SM ID is unknown:<%s>", sm.c_str());
    }
    const size_t bracket = hostAndPort.find(']');
    const size_t colon = hostAndPort.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (colon == std::string_view::npos) {
        CopyField(record, APP_HELPER_SIGNIN_MANAGER_HOST, 192, hostAndPort, kHostMax);
        CopyField(record, APP_HELPER_SIGNIN_MANAGER_PORT, 8, kDefaultManagerPort);
    } else {
        CopyField(record, APP_HELPER_SIGNIN_MANAGER_HOST, 192, hostAndPort.substr(0, colon), kHostMax);
        CopyField(record, APP_HELPER_SIGNIN_MANAGER_PORT, 8, hostAndPort.substr(colon + 1), kPortMax);
    }
    CopyField(record, APP_HELPER_SIGNIN_MANAGER_USER, 64, user);
}

void FillProxies(const RequestKeys &keys, ZelUint8 *record)
{
    const bool media = keys.hadProxy;
    const ZelUint32 base = media ? APP_HELPER_SIGNIN_MEDIA_PROXIES : APP_HELPER_SIGNIN_REVERSE_PROXIES;
    const ZelUint32 ports = base + APP_HELPER_PROXY_SLOTS * APP_HELPER_PROXY_HOST_SIZE;
    size_t position = 0;
    std::string_view entry;
    ZelUint32 count = 0;
    while (count < kProxyEntries && NextToken(keys.proxyList, &position, ",", &entry)) {
        size_t prefix = 0;
        if (!media) {
            if (entry.find("https") != std::string_view::npos || entry.find("HTTPS") != std::string_view::npos)
                prefix = 8;
            else if (entry.find("http") != std::string_view::npos || entry.find("HTTP") != std::string_view::npos)
                prefix = 7;
        }
        const size_t colon = prefix < entry.size() ? entry.find(':', prefix) : std::string_view::npos;
        const std::string_view host = colon == std::string_view::npos ? entry : entry.substr(0, colon);
        std::string_view port = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
        if (port.empty()) port = kDefaultProxyPort;
        CopyField(record, base + count * APP_HELPER_PROXY_HOST_SIZE, APP_HELPER_PROXY_HOST_SIZE, host, kHostMax);
        CopyField(record, ports + count * APP_HELPER_PROXY_PORT_SIZE, APP_HELPER_PROXY_PORT_SIZE, port, kPortMax);
        ++count;
    }
    PutInt32(record, APP_HELPER_SIGNIN_PROXY_MODE, media ? 1 : 2);
    PutInt32(record, APP_HELPER_SIGNIN_PROXY_COUNT, count);
}

void FillSignInRecord(const RequestKeys &keys, ZelUint8 *record)
{
    memset(record, 0, APP_HELPER_SIGNIN_RECORD_SIZE);
    if (keys.hadSm) FillManager(keys.sm, record);
    CopyField(record, APP_HELPER_SIGNIN_USER_NAME, 190, keys.userName);
    CopyField(record, APP_HELPER_SIGNIN_USER_KEY, 257, keys.userKey);
    CopyField(record, APP_HELPER_SIGNIN_PORTAL_ADDRESS, 128, keys.hadPortal ? keys.portal : keys.url);
    CopyField(record, APP_HELPER_SIGNIN_PORTAL_VERSION, 256, keys.portalVersion);
    CopyField(record, APP_HELPER_SIGNIN_LOCATION_TAG, 40, keys.locationTag);
    CopyField(record, APP_HELPER_SIGNIN_CLIENT_ADDRESS, 48, keys.clientAddress);
    if (keys.hadProxy || keys.hadReverseProxy) FillProxies(keys, record);
    CopyField(record, APP_HELPER_SIGNIN_PASSPHRASE, 1024, keys.passphrase);
    CopyField(record, APP_HELPER_SIGNIN_TOKEN, 1024, keys.token);
    PutInt32(record, APP_HELPER_SIGNIN_SECURED, EqualsIgnoringCase(keys.transport, "tls") ? 1 : 0);
    record[APP_HELPER_SIGNIN_GUEST] = keys.guest == "yes" ? 1 : 0;
    record[APP_HELPER_SIGNIN_SHOW_DIAL_PAD] = keys.showDialPad == "yes" ? 1 : 0;
    record[APP_HELPER_SIGNIN_SHOW_START_MEETING] = keys.showStartMeeting == "yes" ? 1 : 0;
}

void Complete(AppHelperServer *server, const RequestKeys &keys, bool authenticated, AppHelperReply *reply)
{
    ZelUint8 record[APP_HELPER_SIGNIN_RECORD_SIZE];
    FillSignInRecord(keys, record);
    if (keys.clientLinkAsked && keys.clientLinkFlag == 1) {
        if (!authenticated) return;
        ZelUint8 link[APP_HELPER_CLIENT_LINK_RECORD_SIZE] = {};
        CopyField(link, APP_HELPER_CLIENT_LINK_PORTAL, 257,
                  reinterpret_cast<const char *>(record + APP_HELPER_SIGNIN_PORTAL_ADDRESS));
        CopyField(link, APP_HELPER_CLIENT_LINK_KEY, 128, keys.key);
        SendEvent(server, APP_HELPEREVENT_CLIENT_LINK, link, sizeof(link));
        return;
    }
    if (keys.answered) return;
    if (!keys.hadUrl) {
        ReplyBadRequest(reply, false);
        return;
    }
    if (!authenticated) {
        ReplyForbidden(reply);
        return;
    }
    const char *portal = reinterpret_cast<const char *>(record + APP_HELPER_SIGNIN_PORTAL_ADDRESS);
    if (!RedirectAllowed(keys.url, keys.hadPortal ? std::string_view(keys.portal) : std::string_view(portal))) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Refused a redirect outside the portal's host");
        ReplyBadRequest(reply, false);
        return;
    }
    char tag[32] = {};
    SarvoClientGetProductTag(tag);
    tag[sizeof(tag) - 1] = '\0';
    char location[APP_HELPER_REPLY_SIZE];
    const int needed = snprintf(location, sizeof(location), "%s%s%cid=%s&version=%s%s&clientType=%s\r\n\r\n",
                                kHead302, keys.url.c_str(), '?', server->endpointId, tag, "", "W");
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof(location)) {
        // A cut Location would end the head in the middle of a line.
        ReplyBadRequest(reply, false);
        return;
    }
    Reply(reply, false, "%s", location);
    const auto filled = [&](ZelUint32 offset) { return record[offset] != 0; };
    if (filled(APP_HELPER_SIGNIN_USER_NAME) && filled(APP_HELPER_SIGNIN_MANAGER_HOST) &&
        filled(APP_HELPER_SIGNIN_USER_KEY) && filled(APP_HELPER_SIGNIN_PORTAL_ADDRESS)) {
        SendEvent(server, APP_HELPEREVENT_SIGNIN, record, sizeof(record));
    } else {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid helper message received is ignored");
    }
}

// UDP --------------------------------------------------------------------------------------

// The quit reply: who and where this endpoint is.
void IdentityReply(AppHelperServer *server, AppHelperReply *reply)
{
    char hostName[129] = {};
    if (gethostname(hostName, sizeof(hostName) - 1) != 0) hostName[0] = '\0';
    char address[INET_ADDRSTRLEN] = {};
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    if (hostName[0] != '\0' && getaddrinfo(hostName, nullptr, &hints, &found) == 0 && found != nullptr) {
        const auto *ipv4 = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
        inet_ntop(AF_INET, &ipv4->sin_addr, address, sizeof(address));
    }
    if (found != nullptr) freeaddrinfo(found);
    Reply(reply, false, "guid=%s&macAddress=%s&ipAddress=%s&hostName=%s", server->endpointId, server->macAddress,
          address, hostName);
}

// The datagram for the log, with the password of a command URI masked.
std::string MaskedDatagram(std::string_view text)
{
    std::string masked(text);
    if (masked.compare(0, 6, "zel://") != 0) return masked;
    const size_t slash = masked.find('/', 6);
    const size_t colon = masked.find(':', 6);
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        for (size_t i = colon + 1; i < (slash == std::string::npos ? masked.size() : slash); ++i) masked[i] = '*';
    return masked;
}

void CopyUriPart(char *to, std::string_view from)
{
    const size_t length = from.size() < APP_HELPER_URI_TEXT - 1 ? from.size() : APP_HELPER_URI_TEXT - 1;
    if (length != 0) memcpy(to, from.data(), length);
    to[length] = '\0';
}

// Socket callbacks -------------------------------------------------------------------------

AppHelperReceiver *ReceiverOf(ZelTransportReceiver *receiver) { return reinterpret_cast<AppHelperReceiver *>(receiver); }

void SendUdpReply(ZelTransportSocket *socket, const ZelTransportAddress *source, const AppHelperReply &reply)
{
    ZelInt32 state = 0;
    ZelTransportConnection *connection =
        ZelTransportSocketCreateConnection(socket, source, nullptr, &state);
    if (connection == nullptr) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Trying to ACK ping to helper. ZelTransportSocketCreateConnection() returned error!");
        return;
    }
    if (state != ZEL_TRANSPORT_CONNECT_CONNECTED) HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected connection status");
    if (!ZelTransportConnectionSend(connection, reply.buffer, reply.length))
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Trying to ACK ping to helper. ZelTransportConnectionSend() returned error!");
    ZelTransportSocketDestroyConnection(socket, connection);
}

ZelInt32 QuitThreadEntry(ZelThread *, void *)
{
    ZelThreadSleep(kQuitWatchdog);
    HELPER_LOG(ZEL_LOG_LEVEL_FATAL, "quit event dispatch failed, exiting process!");
    win::ExitProcess(1);
}

void StartQuitWatchdog(AppHelperServer *server)
{
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&server->quitThread, kQuitThreadName, priority, 0, QuitThreadEntry, server) == nullptr) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    if (!ZelThreadStart(&server->quitThread)) HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
}

void *NewConnectionUdp(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *)
{
    HELPER_LOG(ZEL_LOG_LEVEL_INFO, "unexpected callback to NewConnectionUdp()");
    return nullptr;
}
void ConnectCompleteUdp(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool)
{
    HELPER_LOG(ZEL_LOG_LEVEL_INFO, "unexpected callback to ConnectCompleteUdp()");
}
void ConnectionClosedUdp(ZelTransportReceiver *, ZelTransportConnection *, void *)
{
    HELPER_LOG(ZEL_LOG_LEVEL_INFO, "unexpected callback to ConnectionClosedUdp()");
}
void ProcessDataUdp(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint32, ZelUint32,
                    ZelUint32)
{
    HELPER_LOG(ZEL_LOG_LEVEL_INFO, "unexpected callback to ProcessDataUdp()");
}
void ProcessPacketUdp(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *data,
                      ZelUint32 length, ZelTransport *, const ZelTransportAddress *source,
                      const ZelTransportPacketInfo *)
{
    AppHelperServer *server = ReceiverOf(receiver)->server;
    AppHelperReply reply;
    reply.length = 0;
    const ZelInt32 event = AppHelperServerHandleDatagram(server, data, length, &reply);
    // The reply always goes before the event.
    if (reply.length != 0) SendUdpReply(socket, source, reply);
    if (event < 0) return;
    SendEvent(server, static_cast<ZelUint32>(event), nullptr, 0);
    if (event == APP_HELPEREVENT_QUIT) StartQuitWatchdog(server);
}

}  // namespace

// One TCP connection's request as it arrives.
struct AppHelperConnection
{
    AppHelperConnection *next;
    ZelTransportSocket *socket;  // the listening socket it came from
    ZelTransportConnection *connection;
    ZelUint32 size;
    ZelUint8 done;  // answered or refused; later bytes are ignored
    char data[APP_HELPER_REQUEST_MAX];
};

namespace {

void *NewConnectionTcp(ZelTransportReceiver *receiver, ZelTransportSocket *listening,
                       ZelTransportConnection *connection, ZelTransport *)
{
    AppHelperServer *server = ReceiverOf(receiver)->server;
    auto *state = static_cast<AppHelperConnection *>(
        ZelAllocatorAllocate(server->allocator, sizeof(AppHelperConnection)));
    if (state == nullptr) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return nullptr;
    }
    state->socket = listening;
    state->connection = connection;
    state->size = 0;
    state->done = 0;
    ZelMutexLock(&server->connectionsLock);
    state->next = server->connections;
    server->connections = state;
    ZelMutexUnlock(&server->connectionsLock);
    return state;
}

void ConnectCompleteTcp(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool) {}

// Takes state out of the list; false when a stop took it first.
bool Unlink(AppHelperServer *server, AppHelperConnection *state)
{
    ZelMutexLock(&server->connectionsLock);
    bool found = false;
    for (AppHelperConnection **link = &server->connections; *link != nullptr; link = &(*link)->next) {
        if (*link == state) {
            *link = state->next;
            found = true;
            break;
        }
    }
    ZelMutexUnlock(&server->connectionsLock);
    return found;
}

void ConnectionClosedTcp(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData)
{
    AppHelperReceiver *slot = ReceiverOf(receiver);
    if (!IsTcpSlot(slot->slot)) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Connection closed on unknown socket");
        return;
    }
    AppHelperServer *server = slot->server;
    auto *state = static_cast<AppHelperConnection *>(userData);
    if (state == nullptr || !Unlink(server, state)) return;
    ZelTransportSocketDestroyConnection(state->socket, connection);
    ZelAllocatorDeallocate(server->allocator, state, sizeof(AppHelperConnection));
}

void ProcessDataTcp(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData,
                    const ZelUint8 *data, ZelUint32 length, ZelUint32, ZelUint32)
{
    AppHelperServer *server = ReceiverOf(receiver)->server;
    auto *state = static_cast<AppHelperConnection *>(userData);
    if (server->quitting.load() || state == nullptr || state->done) return;
    const ZelUint32 room = APP_HELPER_REQUEST_MAX - state->size;
    const ZelUint32 taken = length < room ? length : room;
    memcpy(state->data + state->size, data, taken);
    state->size += taken;
    ZelUint32 requestLength = 0;
    AppHelperReply reply;
    reply.length = 0;
    switch (AppHelperServerScanRequest(state->data, state->size, &requestLength)) {
    case APP_HELPER_READ_MORE:
        return;
    case APP_HELPER_READ_POLICY:
        AppHelperServerPolicyReply(server, &reply);
        break;
    case APP_HELPER_READ_TOO_LONG:
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Rejected a request longer than %u bytes", APP_HELPER_REQUEST_MAX);
        ReplyBadRequest(&reply, false);
        break;
    default:
        AppHelperServerHandleRequest(server, state->data, requestLength, &reply);
        break;
    }
    state->done = 1;
    if (reply.length != 0 && !ZelTransportConnectionSend(connection, reply.buffer, reply.length))
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportConnectionSend() returned error!");
    // One request per connection: once it is answered (or refused) the
    // sending side closes, so the client is not left waiting.
    ZelTransportConnectionShutDown(connection);
}

void ProcessPacketTcp(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32, ZelTransport *,
                      const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
    HELPER_LOG(ZEL_LOG_LEVEL_INFO, "unexpected callback to ProcessPacketTcp()");
}

const ZelTransportReceiverPlugIn kTcpReceiver = {NewConnectionTcp, ConnectCompleteTcp, ConnectionClosedTcp,
                                                  ProcessDataTcp, ProcessPacketTcp};
const ZelTransportReceiverPlugIn kUdpReceiver = {NewConnectionUdp, ConnectCompleteUdp, ConnectionClosedUdp,
                                                  ProcessDataUdp, ProcessPacketUdp};

void StopAndDestroy(AppHelperServer *server, ZelUint32 slot, bool stop)
{
    if (!server->started[slot]) return;
    if (stop) ZelTransportSocketStop(server->sockets[slot]);
    ZelTransportDestroySocket(server->transports[slot], server->sockets[slot]);
    server->sockets[slot] = nullptr;
    server->started[slot] = 0;
}

// Stops every started socket and frees the connections still open.
void StopSockets(AppHelperServer *server)
{
    // The listeners go first, so no connection arrives while the open ones
    // are destroyed; a connection goes before the socket it came from.
    for (ZelUint32 slot : {APP_HELPER_TCP_V6, APP_HELPER_TCP_V4})
        if (server->started[slot]) ZelTransportSocketStop(server->sockets[slot]);
    ZelMutexLock(&server->connectionsLock);
    AppHelperConnection *open = server->connections;
    server->connections = nullptr;
    ZelMutexUnlock(&server->connectionsLock);
    while (open != nullptr) {
        AppHelperConnection *next = open->next;
        ZelTransportSocketDestroyConnection(open->socket, open->connection);
        ZelAllocatorDeallocate(server->allocator, open, sizeof(AppHelperConnection));
        open = next;
    }
    StopAndDestroy(server, APP_HELPER_TCP_V6, false);
    StopAndDestroy(server, APP_HELPER_TCP_V4, false);
    StopAndDestroy(server, APP_HELPER_UDP_V6, true);
    StopAndDestroy(server, APP_HELPER_UDP_V4, true);
}

}  // namespace

// Construction and start ---------------------------------------------------------------------

AppHelperServer *AppHelperServerConstruct(AppHelperServer *server, const AppHelperServerParams *params,
                                          AppHelperEventCallback callback, AppLogic *logic, ZelAllocator *allocator)
{
    if (server == nullptr || params == nullptr) return nullptr;
    server->allocator = allocator;
    server->logic = logic;
    server->eventCallback = callback;
    server->configuration = nullptr;
    // The state that "retrieve=epstatus" reads is the manager connection's.
    server->endpointStatus = logic != nullptr ? &AppLogicGetEndpointStatus : nullptr;
    for (ZelUint32 slot = 0; slot < APP_HELPER_SOCKET_COUNT; ++slot) {
        server->transports[slot] = nullptr;
        server->sockets[slot] = nullptr;
        server->started[slot] = 0;
        server->receivers[slot].base.plugIn = IsTcpSlot(slot) ? &kTcpReceiver : &kUdpReceiver;
        server->receivers[slot].server = server;
        server->receivers[slot].slot = slot;
    }
    snprintf(server->endpointId, sizeof(server->endpointId), "%s", params->endpointId);
    snprintf(server->macAddress, sizeof(server->macAddress), "%s", params->macAddress);
    server->port = params->port;
    server->quitting.store(0);
    server->connections = nullptr;
    ZelMutexConstruct(&server->connectionsLock);
    server->constructed = 1;
    return server;
}

ZelBool AppHelperServerStart(AppHelperServer *server, ZelUint32 *status)
{
    *status = APP_HELPER_START_FAILED;
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ZelTransport *udp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
    ZelTransport *tcp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "TCP") : nullptr;
    if (udp == nullptr) HELPER_LOG(ZEL_LOG_LEVEL_WARNING, "ZelTransportManagerGetTransport() returned error for UDP!");
    if (tcp == nullptr) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportManagerGetTransport() returned error for TCP!");
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "GetTransports() returned error!");
        return ZEL_FALSE;
    }
    server->transports[APP_HELPER_UDP_V4] = server->transports[APP_HELPER_UDP_V6] = udp;
    server->transports[APP_HELPER_TCP_V4] = server->transports[APP_HELPER_TCP_V6] = tcp;

    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
    ZelSocketAddress loopback[2];
    snprintf(text, sizeof(text), "127.0.0.1:%u", static_cast<unsigned>(server->port));
    const bool haveV4 = ZelSocketAddressConstructFromCStr(text, &loopback[0]);
    snprintf(text, sizeof(text), "[::1]:%u", static_cast<unsigned>(server->port));
    const bool haveV6 = ZelSocketAddressConstructFromCStr(text, &loopback[1]);
    ZelTransportAddress addresses[APP_HELPER_SOCKET_COUNT];
    bool made[APP_HELPER_SOCKET_COUNT] = {};
    for (ZelUint32 slot = 0; slot < APP_HELPER_SOCKET_COUNT; ++slot) {
        const bool v4 = slot == APP_HELPER_UDP_V4 || slot == APP_HELPER_TCP_V4;
        if (server->transports[slot] == nullptr || !(v4 ? haveV4 : haveV6)) continue;
        made[slot] = ZelTransportAddressConstructFromSocketAddress(&addresses[slot], server->transports[slot],
                                                                   &loopback[v4 ? 0 : 1]) != nullptr;
        if (made[slot] && IsTcpSlot(slot))
            ZelTransportAddressSetConnectionMode(&addresses[slot], ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
    }
    const auto destructAddresses = [&] {
        for (ZelUint32 slot = 0; slot < APP_HELPER_SOCKET_COUNT; ++slot)
            if (made[slot]) ZelTransportAddressDestruct(&addresses[slot]);
    };
    if (udp != nullptr && !made[APP_HELPER_UDP_V4] && !made[APP_HELPER_UDP_V6])
        HELPER_LOG(ZEL_LOG_LEVEL_WARNING,
                   "ZelTransportAddressConstructFromSocketAddress() returned error for UDP IpV4/IpV6!");
    if (!made[APP_HELPER_TCP_V4] && !made[APP_HELPER_TCP_V6]) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR,
                   "ZelTransportAddressConstructFromSocketAddress() returned error for TCP IpV4/IpV6!");
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ConstructAddresses() returned error!");
        destructAddresses();
        return ZEL_FALSE;
    }
    server->quitting.store(0);

    for (ZelUint32 slot = 0; slot < APP_HELPER_SOCKET_COUNT; ++slot) {
        if (!made[slot]) continue;
        ZelTransportSocket *socket = ZelTransportCreateSocket(server->transports[slot], &addresses[slot]);
        if (socket != nullptr && ZelTransportSocketStart(socket, &server->receivers[slot].base)) {
            server->sockets[slot] = socket;
            server->started[slot] = 1;
            continue;
        }
        if (socket != nullptr) ZelTransportDestroySocket(server->transports[slot], socket);
        HELPER_LOG(ZEL_LOG_LEVEL_WARNING, "%s", kBindFailures[slot]);
    }
    destructAddresses();
    if (!server->started[APP_HELPER_TCP_V4] && !server->started[APP_HELPER_TCP_V6]) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSocketAndReceiver() returned error for TCP IpV4/IpV6!");
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSocketsAndReceivers() returned error!");
        *status = APP_HELPER_START_SOCKETS_FAILED;
        StopSockets(server);
        return ZEL_FALSE;
    }
    *status = APP_HELPER_START_OK;
    return ZEL_TRUE;
}

void AppHelperServerStop(AppHelperServer *server)
{
    if (server == nullptr || !server->constructed) return;
    StopSockets(server);
}

void AppHelperServerDestruct(AppHelperServer *server)
{
    if (server == nullptr || !server->constructed) return;
    StopSockets(server);
    ZelMutexDestruct(&server->connectionsLock);
    server->constructed = 0;
    server->allocator = nullptr;
    server->logic = nullptr;
    server->eventCallback = nullptr;
    server->configuration = nullptr;
    server->endpointStatus = nullptr;
    memset(server->endpointId, 0, sizeof(server->endpointId));
    memset(server->macAddress, 0, sizeof(server->macAddress));
    server->port = 0;
    // The quit watchdog, once started, keeps its record until it ends the
    // process, so the record is left as it is.
}

// Request handling ---------------------------------------------------------------------------

ZelUint32 AppHelperServerScanRequest(const char *data, ZelUint32 size, ZelUint32 *length)
{
    const std::string_view text(data, size);
    const std::string_view policy(kPolicyRequest);
    if (policy.compare(0, std::min<size_t>(size, policy.size()), text.substr(0, policy.size())) == 0) {
        if (size < policy.size()) return APP_HELPER_READ_MORE;
        // The policy request ends with its NUL, or with the data.
        if (size == policy.size() || data[policy.size()] == '\0') {
            *length = static_cast<ZelUint32>(policy.size());
            return APP_HELPER_READ_POLICY;
        }
    }
    const size_t end = text.find("\r\n\r\n");
    if (end != std::string_view::npos) {
        *length = static_cast<ZelUint32>(end + 4);
        return APP_HELPER_READ_COMPLETE;
    }
    return size >= APP_HELPER_REQUEST_MAX ? APP_HELPER_READ_TOO_LONG : APP_HELPER_READ_MORE;
}

void AppHelperServerPolicyReply(AppHelperServer *, AppHelperReply *reply)
{
    HELPER_LOG(ZEL_LOG_LEVEL_RECEIVED, "Received policy request\n%s", kPolicyRequest);
    Reply(reply, true, "%s", kPolicyReply);
    HELPER_LOG(ZEL_LOG_LEVEL_SENT, "Sent policy response\n%s", reply->buffer);
}

void AppHelperServerHandleRequest(AppHelperServer *server, const char *request, ZelUint32 length,
                                  AppHelperReply *reply)
{
    if (server->quitting.load()) return;
    std::string_view text(request, strnlen(request, length));
    const size_t lineEnd = text.find("\r\n");
    const std::string_view requestLine = text.substr(0, lineEnd);
    const std::string_view headers = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
    const size_t version = requestLine.find(" HTTP/1.1");
    if (version == std::string_view::npos) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Rejected a malformed HTTP/1.1 request");
        return;
    }
    std::string decoded;
    if (version == 0 || !PercentDecode(requestLine.substr(0, version), &decoded)) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Error converting to UTF8");
        return;
    }
    const std::string_view line = std::string_view(decoded).substr(0, decoded.find("\r\n"));
    if (line.empty()) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Rejected - NULL method");
        return;
    }
    HELPER_LOG(ZEL_LOG_LEVEL_RECEIVED, "Received helper request\n%s", MaskedRequestLine(line).c_str());
    const size_t methodEnd = line.find(' ');
    if (!EqualsIgnoringCase(line.substr(0, methodEnd), "GET")) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Rejected a request that is not a GET request");
        return;
    }
    std::string_view host, origin, secureId;
    if (!FindHeader(headers, "Host", &host) || !HostIsLoopback(host, server->port) ||
        FindHeader(headers, "Origin", &origin)) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Rejected a request not addressed to this loopback port or from a page");
        ReplyForbidden(reply);
    } else {
        const bool authenticated = FindHeader(headers, "SecureID", &secureId) &&
                                   AppSessionIdEquals(secureId.data(), static_cast<ZelUint32>(secureId.size()));
        std::string_view query;
        if (methodEnd != std::string_view::npos) {
            query = line.substr(methodEnd + 1);
            const size_t first = query.find_first_of(kKeyDelimiters);
            query = first == std::string_view::npos ? std::string_view() : query.substr(first);
        }
        RequestKeys keys;
        ReadKeys(server, query, authenticated, &keys, reply);
        Complete(server, keys, authenticated, reply);
    }
    if (reply->length != 0) HELPER_LOG(ZEL_LOG_LEVEL_SENT, "Sent helper response\n%s", reply->buffer);
}

ZelBool AppHelperServerParseUri(const char *text, ZelUint32 length, AppHelperUri *uri)
{
    memset(uri, 0, sizeof(*uri));
    std::string_view view(text != nullptr ? text : "", text != nullptr ? length : 0);
    if (view.empty()) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "parse error: empty URI!");
        return ZEL_FALSE;
    }
    if (view.substr(0, 6) != "zel://") {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "parse error: incorrect or missing protocol prefix!");
        return ZEL_FALSE;
    }
    view.remove_prefix(6);
    const size_t slash = view.find('/');
    if (slash == std::string_view::npos) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "parse error: invalid URI!");
        return ZEL_FALSE;
    }
    const std::string_view authority = view.substr(0, slash);
    const size_t colon = authority.find(':');
    CopyUriPart(uri->user, authority.substr(0, colon));
    if (colon != std::string_view::npos) CopyUriPart(uri->password, authority.substr(colon + 1));
    std::string_view rest = view.substr(slash + 1);
    while (!rest.empty() && uri->count < APP_HELPER_URI_KEYS) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        char *key = uri->keys[uri->count];
        CopyUriPart(key, pair.substr(0, equals));
        for (char *c = key; *c != '\0'; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        if (equals != std::string_view::npos) CopyUriPart(uri->values[uri->count], pair.substr(equals + 1));
        ++uri->count;
    }
    return ZEL_TRUE;
}

const char *AppHelperUriFind(const AppHelperUri *uri, const char *key)
{
    for (ZelUint32 i = 0; i < uri->count; ++i)
        if (strcmp(uri->keys[i], key) == 0) return uri->values[i];
    return nullptr;
}

ZelInt32 AppHelperServerHandleDatagram(AppHelperServer *server, const ZelUint8 *data, ZelUint32 length,
                                       AppHelperReply *reply)
{
    if (server->quitting.load()) return -1;
    const std::string text(reinterpret_cast<const char *>(data), length);
    HELPER_LOG(ZEL_LOG_LEVEL_RECEIVED, "data received:\n%s\n", MaskedDatagram(text).c_str());
    if (text == "ping") {
        Reply(reply, false, "ACK");
        return -1;
    }
    if (text.compare(0, 6, "zel://") != 0) {
        Reply(reply, false, "NAK");
        return -1;
    }
    AppHelperUri uri;
    if (!AppHelperServerParseUri(text.data(), static_cast<ZelUint32>(text.size()), &uri)) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "ParseUri() returned error!");
        Reply(reply, false, "NAK");
        return -1;
    }
    if (!AppSessionIdEquals(uri.password, static_cast<ZelUint32>(strlen(uri.password)))) {
        HELPER_LOG(ZEL_LOG_LEVEL_ERROR, "Refused a helper command without the session identifier");
        Reply(reply, false, "NAK");
        return -1;
    }
    if (AppHelperUriFind(&uri, "quit") != nullptr) {
        IdentityReply(server, reply);
        server->quitting.store(1);
        return APP_HELPEREVENT_QUIT;
    }
    const char *camera = AppHelperUriFind(&uri, "camera");
    if (camera != nullptr) {
        static const struct
        {
            const char *value;
            ZelInt32 event;
        } kCameraCommands[] = {{"reset", APP_HELPEREVENT_CAMERA_RESET},
                               {"bloff", APP_HELPEREVENT_CAMERA_BLOFF},
                               {"blon", APP_HELPEREVENT_CAMERA_BLON}};
        for (const auto &command : kCameraCommands) {
            if (strcmp(camera, command.value) == 0) {
                Reply(reply, false, "ACK");
                return command.event;
            }
        }
    }
    HELPER_LOG(ZEL_LOG_LEVEL_WARNING, "unexpected helper command received on UDP port!");
    Reply(reply, false, "NAK");
    return -1;
}
