// The localhost helper server: the request handling on its own (records,
// replies, events), and the server as the engine start runs it, checked from
// outside with curl, ss and Python's socket. The engine runs on a thread that
// has a network namespace of its own (root), so the fixed port is free and
// nothing but the loopback interface exists.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "ApiTestSupport.h"
#include "AppHelperServer.h"
#include "AppSessionId.h"
#include "SarvoClientInternal.h"
#include "TestRegex.h"

namespace {

// The number also stands written out as 18080 in the Host headers, the curl addresses and the
// expected ss output, so a change here must be carried through to those texts.
constexpr ZelUint16 kPort = 18080;
// It has the 38 characters that AppSessionIdSetForTest demands, since a text of another length
// would leave no identifier stored. Its upper-case letters matter too: the tests lower them to
// show that letter case counts.
const char kToken[] = "{0123ABCD-4567-4EF0-89AB-CDEF01234567}";
// HelperRequests hands this value over in the construction parameters, while the HelperServer
// tests expect the same value from an engine started with their profile.
const char kEndpointId[] = "0123456789ABCDEF0123456789ABCDEF";

// Events the handling sends, as the logic's queue would get them.
struct SentEvent
{
    ZelUint32 id;
    std::vector<unsigned char> block;
};
// SetUp empties this list before each HelperRequests test. A test that sends from several table
// rows and looks at s_sent[0] has to empty it again per row, or it would read the first row's
// event.
std::vector<SentEvent> s_sent;
// The block is copied because the tests read it after the handling call has returned. An event
// without data is kept with an empty block, so a null pointer is not used as a range.
ZelBool Capture(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    s_sent.push_back({id, bytes ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>()});
    return ZEL_TRUE;
}

// Reads up to the first zero byte, so the offset must lie inside the block and a terminator must
// follow it. That is why the tests assert the record's size before they read texts from it.
std::string Text(const std::vector<unsigned char> &block, size_t offset)
{
    return std::string(reinterpret_cast<const char *>(block.data() + offset));
}

// This head stops after its last header line, because its users need different endings. Replies
// read straight from the handler or the socket carry "\r\n\r\n" after it, whereas curl prints just
// one "\r\n": with Content-Length 0 it stops at the blank line.
const std::string kHead400 = "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                             "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\n";
// Unlike the 400 head, this one includes its blank line and is compared as a complete reply.
const std::string kHead403 = "HTTP/1.1 403 Forbidden\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                             "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\n\r\n";

// The length is taken from the body, so "canhandleguestlink=no" gives Content-Length: 21. The
// comparison then covers the head and the body byte for byte.
std::string PlainText(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/plain; "
           "charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The request handling without sockets. The library is initialised around
// the suite, so that the server logs where it always does: in the engine's
// log, under its category.
class HelperRequests : public ::testing::Test
{
  protected:
    // Runs once for the suite. mkdtemp rewrites the X characters in place, hence the writable
    // array, and the path is kept in a static member so that the pointer in params and the later
    // clean-up both refer to storage that lasts.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/helper-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        logFolder_ = pattern;
        SarvoClientLogParams params = {};
        params.folder = logFolder_.c_str();
        ASSERT_TRUE(SarvoClientInitialize(nullptr, nullptr, &params));
    }
    // The library is shut down before its log folder is removed, so the folder does not disappear
    // under a log still in use.
    static void TearDownTestSuite()
    {
        SarvoClientUninitialize();
        std::filesystem::remove_all(logFolder_);
    }
    // The server is constructed but not started, so there are no sockets and the handlers are
    // called directly. The logic is null, which is why these tests expect "canhandleguestlink=no"
    // and no camera key unless they supply a logic themselves.
    void SetUp() override
    {
        s_sent.clear();
        AppHelperServerParams params = {};
        snprintf(params.endpointId, sizeof(params.endpointId), "%s", kEndpointId);
        snprintf(params.macAddress, sizeof(params.macAddress), "AA-BB-CC-DD-EE-FF");
        params.port = kPort;
        ASSERT_NE(AppHelperServerConstruct(&server_, &params, Capture, nullptr, ZelAllocatorGetDefault()), nullptr);
        AppSessionIdSetForTest(kToken);
    }
    // The empty text fails the hook's length check after the flag has been lowered, so the
    // identifier is forgotten and the next test starts without one.
    void TearDown() override
    {
        AppHelperServerDestruct(&server_);
        AppSessionIdSetForTest("");
    }
    std::string Get(const std::string &target, const std::string &headers) { return Send("GET", target, headers); }
    // The headers argument must end in "\r\n"; the "\r\n" added here then forms the blank line
    // that completes the request. The length is zeroed before the call, so a request that gets no
    // answer comes back as an empty string.
    std::string Send(const std::string &method, const std::string &target, const std::string &headers)
    {
        const std::string request = method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
        AppHelperReply reply;
        reply.length = 0;
        AppHelperServerHandleRequest(&server_, request.data(), static_cast<ZelUint32>(request.size()), &reply);
        return std::string(reply.buffer, reply.length);
    }
    // Supplies the two headers that a guarded request needs, a loopback Host with the right port
    // and the identifier. A test that uses it therefore exercises what comes after those checks.
    std::string Authorised(const std::string &target)
    {
        return Get(target, std::string("Host: 127.0.0.1:18080\r\nSecureID: ") + kToken + "\r\n");
    }
    AppHelperServer server_ = {};
    static inline std::string logFolder_;
};

// Compares whole replies, so a change to a header, its order or the padding shows up here. Rows
// with a valid Host and identifier isolate the key handling; the 403 rows spoil one of these
// conditions or add an Origin.
TEST_F(HelperRequests, RepliesByKeyTokenHostAndOrigin)
{
    const std::string token = std::string("SecureID: ") + kToken + "\r\n";
    std::string lower = kToken;
    for (char &c : lower) c = static_cast<char>(tolower(c));
    // A refused retrieve value is answered with the full 2048-byte reply buffer: 129 bytes of
    // head, 4 bytes of line ends and 1915 zero bytes. Other 400 replies stop after the line ends,
    // so the two forms must not be swapped in the table.
    const std::string whole400 = kHead400 + "\r\n\r\n" + std::string(2048 - kHead400.size() - 4, '\0');
    const struct
    {
        // The method comes last and has a default, so a row names it just when it is not GET.
        std::string target, headers, reply, method = "GET";
    } cases[] = {
        {"/?Retrieve=eid", "Host: 127.0.0.1:18080\r\n" + token, PlainText("eid=0123456789ABCDEF0123456789ABCDEF")},
        {"/?retrieve=eid", "Host: [::1]:18080\r\n" + token, PlainText("eid=0123456789ABCDEF0123456789ABCDEF")},
        {"/?retrieve=eid", "Host: localhost:18080\r\n" + token, PlainText("eid=0123456789ABCDEF0123456789ABCDEF")},
        {"/?retrieve=userid", "Host: 127.0.0.1:18080\r\n" + token, PlainText("userId=")},
        {"/?retrieve=epstatus", "Host: 127.0.0.1:18080\r\n" + token,
         PlainText("userId=,portalAddr=,sepState=SE_STATUS_INACTIVE")},
        // Every read needs the token, in its exact letter case.
        {"/?retrieve=eid", "Host: 127.0.0.1:18080\r\n", kHead403},
        {"/?retrieve=epstatus", "Host: 127.0.0.1:18080\r\n", kHead403},
        {"/?retrieve=eid", "Host: 127.0.0.1:18080\r\nSecureID: " + lower + "\r\n", kHead403},
        {"/?retrieve=eid", "Host: 127.0.0.1:18080\r\nSecureID: \r\n", kHead403},
        // Rebound names, other ports, missing Host and pages are refused.
        {"/?retrieve=eid", "Host: example.test:18080\r\n" + token, kHead403},
        {"/?retrieve=eid", "Host: 127.0.0.1:18081\r\n" + token, kHead403},
        {"/?retrieve=eid", token, kHead403},
        {"/?retrieve=eid", "Host: 127.0.0.1:18080\r\nOrigin: http://127.0.0.1:18080\r\n" + token, kHead403},
        {"/?canhandleguestlink", "Host: 127.0.0.1:18080\r\nOrigin: null\r\n", kHead403},
        // Secrets are never read back; unknown and missing values are refused.
        {"/?retrieve=pak", "Host: 127.0.0.1:18080\r\n" + token, whole400},
        {"/?retrieve=SAK", "Host: 127.0.0.1:18080\r\n" + token, whole400},
        {"/?retrieve=other", "Host: 127.0.0.1:18080\r\n" + token, whole400},
        {"/?retrieve=", "Host: 127.0.0.1:18080\r\n" + token, whole400},
        // The guest-link question stays open and is the request's one reply.
        {"/?canhandleguestlink", "Host: 127.0.0.1:18080\r\n", PlainText("canhandleguestlink=no")},
        {"/?canhandleguestlink&retrieve=eid", "Host: 127.0.0.1:18080\r\n" + token,
         PlainText("canhandleguestlink=no")},
        // Nothing to answer; camera is no key off a room system.
        {"/path", "Host: 127.0.0.1:18080\r\n" + token, kHead400 + "\r\n\r\n"},
        {"/?camera=BlOn", "Host: 127.0.0.1:18080\r\n" + token, kHead400 + "\r\n\r\n"},
        // Not answered at all: another method, a bad escape.
        {"/?retrieve=eid", "Host: 127.0.0.1:18080\r\n" + token, "", "POST"},
        {"/?retrieve=%4G", "Host: 127.0.0.1:18080\r\n" + token, ""},
        {"/?retrieve=%4", "Host: 127.0.0.1:18080\r\n" + token, ""},
    };
    // Several rows share a target and differ in their headers, so the index and the headers go
    // into the failure message.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto &c = cases[i];
        const std::string reply = Send(c.method, c.target, c.headers);
        EXPECT_EQ(reply, c.reply) << i << ": " << c.target << "\n" << c.headers;
    }
    // Reads, refusals and the unanswered requests must all leave the queue untouched.
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(HelperRequests, HandOffFillsTheSignInRecordAndRedirectsToThePortalHost)
{
    const std::string reply = Authorised(
        "/signin?url=https://portal.test/done&un=alice%20b&pak=k=1&sm=mgr@[2001:db8::1]:17000&portal=https://"
        "Portal.test:8443/x&portalVersion=5&loctag=west&clientipaddress=192.0.2.7&transport=TLS&guest=yes&"
        "showdialpad=yes&showstartmeeting=no&passphrase=pp&token=tk&reverseproxy=https://rp1.test:444,"
        "http://rp2.test,rp3.test:81");
    // The tag is asked for at run time, so the expected redirect keeps matching when the product's
    // version changes.
    char tag[32] = {};
    SarvoClientGetProductTag(tag);
    EXPECT_EQ(reply, std::string("HTTP/1.1 302 Found\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                                 "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\nLocation: "
                                 "https://portal.test/done?id=") +
                         kEndpointId + "&version=" + tag + "&clientType=W\r\n\r\n");
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ(s_sent[0].id, APP_HELPEREVENT_SIGNIN);
    const auto &r = s_sent[0].block;
    ASSERT_EQ(r.size(), APP_HELPER_SIGNIN_RECORD_SIZE);
    const struct
    {
        ZelUint32 offset;
        const char *text;
    } texts[] = {
        {APP_HELPER_SIGNIN_MANAGER_HOST, "[2001:db8::1]"},
        {APP_HELPER_SIGNIN_MANAGER_PORT, "17000"},
        {APP_HELPER_SIGNIN_USER_NAME, "alice b"},
        {APP_HELPER_SIGNIN_USER_KEY, "k=1"},
        {APP_HELPER_SIGNIN_PORTAL_ADDRESS, "https://Portal.test:8443/x"},
        {APP_HELPER_SIGNIN_PORTAL_VERSION, "5"},
        {APP_HELPER_SIGNIN_MANAGER_USER, "mgr"},
        {APP_HELPER_SIGNIN_LOCATION_TAG, "west"},
        {APP_HELPER_SIGNIN_CLIENT_ADDRESS, "192.0.2.7"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES, "https://rp1.test"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES + 128, "http://rp2.test"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES + 256, "rp3.test"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES + 1024, "444"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES + 1032, "443"},
        {APP_HELPER_SIGNIN_REVERSE_PROXIES + 1040, "81"},
        {APP_HELPER_SIGNIN_MEDIA_PROXIES, ""},
        {APP_HELPER_SIGNIN_PASSPHRASE, "pp"},
        {APP_HELPER_SIGNIN_TOKEN, "tk"},
    };
    for (const auto &t : texts) EXPECT_EQ(Text(r, t.offset), t.text) << t.offset;
    // Mode 2 marks a list that came from the reverseproxy key; the media proxy test expects 1 for
    // the proxy key and 0 for no list.
    EXPECT_EQ(Word(r, APP_HELPER_SIGNIN_PROXY_MODE), 2u);
    EXPECT_EQ(Word(r, APP_HELPER_SIGNIN_PROXY_COUNT), 3u);
    EXPECT_EQ(Word(r, APP_HELPER_SIGNIN_SECURED), 1u);
    // The three switches are single bytes, not words: "yes" is stored as 1 and "no" as 0.
    EXPECT_EQ(r[APP_HELPER_SIGNIN_GUEST], 1);
    EXPECT_EQ(r[APP_HELPER_SIGNIN_SHOW_DIAL_PAD], 1);
    EXPECT_EQ(r[APP_HELPER_SIGNIN_SHOW_START_MEETING], 0);
    // The tail of the record must be zero, which would catch leftover memory being queued along
    // with the fields.
    EXPECT_TRUE(std::all_of(r.begin() + 5423, r.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(HelperRequests, ManagerIdentityAndMediaProxies)
{
    const struct
    {
        std::string keys;
        const char *host, *port, *user, *proxy0, *port0;
        ZelUint32 count;
    } cases[] = {
        {"sm=id@127.0.0.1:18000", "127.0.0.1", "18000", "id", "", "", 0},
        {"sm=manager.test", "manager.test", "17992", "", "", "", 0},
        {"sm=u@[::1]", "[::1]", "17992", "u", "", "", 0},
        // proxy wins over reverseproxy; the later value is the list.
        {"sm=m&reverseproxy=r.test&proxy=p.test:9,q.test", "m", "17992", "", "p.test", "9", 2},
        {"sm=m&proxy=a,b,c,d,e,f,g,h,i", "m", "17992", "", "a", "443", 7},
    };
    for (const auto &c : cases) {
        // Without this the size check below would count the events of earlier rows as well.
        s_sent.clear();
        // There is no portal key here, so url has no portal host to agree with and the hand-off
        // goes through with p.test.
        Authorised("/?url=http://p.test/&un=u&pak=k&" + c.keys);
        ASSERT_EQ(s_sent.size(), 1u) << c.keys;
        const auto &r = s_sent[0].block;
        EXPECT_EQ(Text(r, APP_HELPER_SIGNIN_MANAGER_HOST), c.host) << c.keys;
        EXPECT_EQ(Text(r, APP_HELPER_SIGNIN_MANAGER_PORT), c.port) << c.keys;
        EXPECT_EQ(Text(r, APP_HELPER_SIGNIN_MANAGER_USER), c.user) << c.keys;
        EXPECT_EQ(Text(r, APP_HELPER_SIGNIN_MEDIA_PROXIES), c.proxy0) << c.keys;
        // The ports start 1024 bytes after the hosts, as in the reverse proxy list. Both the host
        // and the port read as empty when no list was given.
        EXPECT_EQ(Text(r, APP_HELPER_SIGNIN_MEDIA_PROXIES + 1024), c.port0) << c.keys;
        // The last row offers nine proxies, a to i, and expects a count of seven: the surplus is
        // dropped and the sign-in is still queued.
        EXPECT_EQ(Word(r, APP_HELPER_SIGNIN_PROXY_COUNT), c.count) << c.keys;
        EXPECT_EQ(Word(r, APP_HELPER_SIGNIN_PROXY_MODE), c.count ? 1u : 0u) << c.keys;
    }
}

// The first and last rows fail on the missing identifier and on the Origin, hence 403. The rows
// between pass those checks and fail on url, hence 400. They cover a foreign host, the portal host
// as a mere prefix of a longer name, the portal host as the user part before "@", a scheme that is
// not http, and a decoded line feed that would otherwise start a new header in the redirect.
TEST_F(HelperRequests, HandOffWithoutTokenOrOffThePortalHostQueuesNothing)
{
    const std::string keys = "un=u&pak=k&sm=id@127.0.0.1:18000&portal=127.0.0.1";
    const std::string host = "Host: 127.0.0.1:18080\r\n";
    const std::string token = std::string("SecureID: ") + kToken + "\r\n";
    const struct
    {
        std::string target, headers, reply;
    } cases[] = {
        {"/?url=http://127.0.0.1/&" + keys, host, kHead403},
        {"/?url=http://evil.test/&" + keys, host + token, kHead400 + "\r\n\r\n"},
        {"/?url=http://127.0.0.1.evil.test/&" + keys, host + token, kHead400 + "\r\n\r\n"},
        {"/?url=http://127.0.0.1@evil.test/&" + keys, host + token, kHead400 + "\r\n\r\n"},
        {"/?url=javascript:alert(1)&" + keys, host + token, kHead400 + "\r\n\r\n"},
        {"/?url=http://127.0.0.1/%0ASet-Cookie:x&" + keys, host + token, kHead400 + "\r\n\r\n"},
        {"/?url=http://127.0.0.1/&" + keys, host + "Origin: http://evil.test\r\n" + token, kHead403},
    };
    for (const auto &c : cases) EXPECT_EQ(Get(c.target, c.headers), c.reply) << c.target << "\n" << c.headers;
    EXPECT_TRUE(s_sent.empty());
    // Without the sign-in fields the redirect still goes, but nothing is queued.
    EXPECT_EQ(Authorised("/?url=http://127.0.0.1/&un=u&pak=k").substr(0, 18), "HTTP/1.1 302 Found");
    EXPECT_TRUE(s_sent.empty());
}

// Sends secrets through both paths and then searches the recorded log lines for them. The recorder
// has to exist before the first request, or there would be nothing to search.
TEST_F(HelperRequests, RequestLogHidesSecrets)
{
    LogRecorder log;
    Authorised("/?url=http://p.test/&un=u&pak=SECRETKEY&sm=m&passphrase=SECRETPHRASE&token=SECRETTOKEN&key=SECRETLINK");
    AppHelperReply reply;
    reply.length = 0;
    // Over UDP the identifier travels as the password in the URI, so this path needs its own check
    // beside the HTTP header. A camera command is used because it leaves the server answering,
    // which a quit would not.
    const std::string quit = std::string("zel://u:") + kToken + "/camera=reset";
    EXPECT_EQ(AppHelperServerHandleDatagram(&server_, reinterpret_cast<const ZelUint8 *>(quit.data()),
                                            static_cast<ZelUint32>(quit.size()), &reply),
              APP_HELPEREVENT_CAMERA_RESET);
    // Proves that the request was logged at all. With no lines recorded, the search for secrets
    // would pass without having checked anything.
    bool sawRequest = false;
    for (const std::string &line : log.Lines()) {
        sawRequest = sawRequest || line.find("un=u") != std::string::npos;
        for (const char *secret : {"SECRETKEY", "SECRETPHRASE", "SECRETTOKEN", "SECRETLINK", kToken})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_TRUE(sawRequest);
}

// The handler returns the event instead of sending it, so these rows check the return value and
// s_sent plays no part. A return of -1 goes with NAK and also with the plain ping, which is
// acknowledged without an event. The row "x=1&CAMERA=blon" shows that an unknown key is passed
// over and that key names ignore letter case, while "PING" shows that the bare word does not.
TEST_F(HelperRequests, DatagramCommands)
{
    const std::string ok = std::string("zel://u:") + kToken + "/";
    const struct
    {
        std::string datagram;
        std::string reply;
        ZelInt32 event;
    } cases[] = {
        {"ping", "ACK", -1},
        {"PING", "NAK", -1},
        {"cameraReset", "NAK", -1},
        {"cameraBlOn", "NAK", -1},
        {"zel://u:wrong/quit", "NAK", -1},
        {"zel://u/quit", "NAK", -1},
        {"zel://u:" + std::string(kToken).substr(1) + "/quit", "NAK", -1},
        {ok + "camera=reset", "ACK", APP_HELPEREVENT_CAMERA_RESET},
        {ok + "camera=bloff", "ACK", APP_HELPEREVENT_CAMERA_BLOFF},
        {ok + "x=1&CAMERA=blon", "ACK", APP_HELPEREVENT_CAMERA_BLON},
        {ok + "camera=other", "NAK", -1},
        {ok + "nothing", "NAK", -1},
        {"zel://", "NAK", -1},
        {"zel:/x", "NAK", -1},
    };
    for (const auto &c : cases) {
        // A fresh reply with a zeroed length for each row keeps one row's answer from passing as
        // the next one's.
        AppHelperReply reply;
        reply.length = 0;
        EXPECT_EQ(AppHelperServerHandleDatagram(&server_, reinterpret_cast<const ZelUint8 *>(c.datagram.data()),
                                                static_cast<ZelUint32>(c.datagram.size()), &reply),
                  c.event)
            << c.datagram;
        EXPECT_EQ(std::string(reply.buffer, reply.length), c.reply) << c.datagram;
    }
    // After an accepted quit nothing more is answered, over either transport.
    AppHelperReply reply;
    reply.length = 0;
    // The quit comes after the table because the quitting state stays set in server_ and would
    // silence the rows. The capital Q is accepted because keys are lower-cased when the URI is
    // parsed.
    const std::string quit = ok + "Quit";
    EXPECT_EQ(AppHelperServerHandleDatagram(&server_, reinterpret_cast<const ZelUint8 *>(quit.data()),
                                            static_cast<ZelUint32>(quit.size()), &reply),
              APP_HELPEREVENT_QUIT);
    // The first 32 characters are "guid=" and 27 digits of the identifier. The address after
    // "ipAddress=" is not compared, as it can differ from machine to machine.
    EXPECT_EQ(std::string(reply.buffer, 32), "guid=0123456789ABCDEF0123456789A");
    EXPECT_NE(std::string(reply.buffer, reply.length).find("&macAddress=AA-BB-CC-DD-EE-FF&ipAddress="),
              std::string::npos);
    // The buffer still holds the quit's answer, so the length is cleared to let the silence show
    // as 0.
    reply.length = 0;
    EXPECT_EQ(AppHelperServerHandleDatagram(&server_, reinterpret_cast<const ZelUint8 *>("ping"), 4, &reply), -1);
    EXPECT_EQ(reply.length, 0u);
    // The same request is answered with the endpoint identifier before a quit, so the empty string
    // here comes from the quitting state.
    EXPECT_EQ(Authorised("/?retrieve=eid"), "");
}

// The reader is a plain function pointer and cannot capture anything, so the status it reports is
// kept outside the test.
ZelUint32 s_endpointStatus = 0;
ZelUint32 EndpointStatus(AppLogic *) { return s_endpointStatus; }

// What the logic decides: room-system camera commands, the client link, the
// endpoint state.
TEST_F(HelperRequests, LogicFlagsOpenCameraClientLinkAndState)
{
    static AppLogic logic{};
    server_.logic = &logic;
    server_.endpointStatus = EndpointStatus;
    // This flag turns camera into a recognised key. With the null logic of the other tests the
    // same request ends in a 400.
    logic.roomSystem = 1;
    // The reply is the same empty XML answer whether or not the value was understood, so the event
    // has to be checked to tell the two apart.
    const std::string xml = "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                            "application/xml; charset=UTF-8\r\nContent-Length: 0\r\n\r\n";
    // Over HTTP the values are matched in their exact letter case: "BlOn" queues an event and
    // "blon" does not. The UDP rows use the lower-case spellings.
    const struct
    {
        std::string target;
        std::string reply;
        ZelInt32 event;
    } cameras[] = {
        {"/?camera=BlOn", xml, APP_HELPEREVENT_CAMERA_BLON},
        {"/?camera=BlOff", xml, APP_HELPEREVENT_CAMERA_BLOFF},
        {"/?camera=Reset", xml, APP_HELPEREVENT_CAMERA_RESET},
        {"/?camera=blon", xml, -1},
        {"/?camera", xml, -1},
    };
    for (const auto &c : cameras) {
        s_sent.clear();
        EXPECT_EQ(Authorised(c.target), c.reply) << c.target;
        // A negative event in the table means that nothing may be queued. The assertion also
        // protects the s_sent[0] access that follows.
        ASSERT_EQ(s_sent.size(), c.event < 0 ? 0u : 1u) << c.target;
        if (c.event >= 0) { EXPECT_EQ(s_sent[0].id, static_cast<ZelUint32>(c.event)); }
    }
    s_sent.clear();
    // Being a room system opens the key but does not replace the identifier.
    EXPECT_EQ(Get("/?camera=BlOn", "Host: 127.0.0.1:18080\r\n"), kHead403);
    EXPECT_TRUE(s_sent.empty());

    logic.clientLinkEnabled.store(1);
    // Without the identifier the question is still answered "yes", but the link that came with it
    // is not queued. The same kind of request with the identifier, next, queues exactly one client
    // link event.
    EXPECT_EQ(Get("/?canhandleguestlink&key=room1&portal=p.test", "Host: 127.0.0.1:18080\r\n"),
              PlainText("canhandleguestlink=yes"));
    EXPECT_TRUE(s_sent.empty());
    EXPECT_EQ(Authorised("/?canhandleguestlink&key=room=1&portal=p.test"), PlainText("canhandleguestlink=yes"));
    ASSERT_EQ(s_sent.size(), 1u);
    EXPECT_EQ(s_sent[0].id, APP_HELPEREVENT_CLIENT_LINK);
    ASSERT_EQ(s_sent[0].block.size(), APP_HELPER_CLIENT_LINK_RECORD_SIZE);
    EXPECT_EQ(s_sent[0].block[0], 0);
    EXPECT_EQ(Text(s_sent[0].block, APP_HELPER_CLIENT_LINK_PORTAL), "p.test");
    EXPECT_EQ(Text(s_sent[0].block, APP_HELPER_CLIENT_LINK_KEY), "room=1");

    // The bound status 2 reads as BUSY once the call state is joined, so the text depends on both
    // values. Status 7 lies outside the known range of 0 to 2 and must give UNKNOWN.
    const struct
    {
        ZelUint32 status, callState;
        const char *text;
    } states[] = {{1, APP_STATE_IDLE, "SE_STATUS_REGISTERED"},
                  {2, APP_STATE_IDLE, "SE_STATUS_BOUND"},
                  {2, APP_STATE_JOINED, "SE_STATUS_BUSY"},
                  {7, APP_STATE_IDLE, "SE_STATUS_UNKNOWN"}};
    for (const auto &state : states) {
        s_endpointStatus = state.status;
        logic.callState.store(state.callState);
        EXPECT_EQ(Authorised("/?retrieve=epstatus"), PlainText(std::string("userId=,portalAddr=,sepState=") + state.text));
    }
    // Restores the null logic from SetUp, so TearDown destructs the server in the state in which
    // it was built.
    server_.logic = nullptr;
}

// The length argument 26 is the exact length of the text and must follow it when it changes. The
// user ends at the first colon, so the password keeps the second one: "pw:x". The empty piece
// between "&&" is not counted, which leaves three pairs, and "b" without "=" gets an empty value
// rather than null.
TEST_F(HelperRequests, UriKeepsUserPasswordAndKeys)
{
    AppHelperUri uri;
    ASSERT_TRUE(AppHelperServerParseUri("zel://me:pw:x/A=1&&b&C=2=3", 26, &uri));
    EXPECT_STREQ(uri.user, "me");
    EXPECT_STREQ(uri.password, "pw:x");
    ASSERT_EQ(uri.count, 3u);
    EXPECT_STREQ(AppHelperUriFind(&uri, "a"), "1");
    EXPECT_STREQ(AppHelperUriFind(&uri, "b"), "");
    EXPECT_STREQ(AppHelperUriFind(&uri, "c"), "2=3");
    // Stored keys are lower-case and the lookup does not convert its argument, so an upper-case
    // key finds nothing.
    EXPECT_EQ(AppHelperUriFind(&uri, "A"), nullptr);
    // These stand for an empty text, a cut prefix, another scheme and a missing "/" after the user
    // part.
    for (const char *bad : {"", "zel:/", "http://u/quit", "zel://noslash"})
        EXPECT_FALSE(AppHelperServerParseUri(bad, static_cast<ZelUint32>(strlen(bad)), &uri)) << bad;
}

// The complete request ends at 18: 14 characters of request line and the two line ends, with
// "extra" left out. The policy request is 22 characters and needs the zero byte behind it, so the
// same text followed by "x" is still waiting for more. Those literals are built with an explicit
// size of 23, because a plain C string would lose the zero byte.
TEST(HelperScan, ReadsUpToTheBlankLineWithinTheLimit)
{
    ZelUint32 length = 0;
    const struct
    {
        std::string data;
        ZelUint32 state, length;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", APP_HELPER_READ_MORE, 0},
        {"GET / HTTP/1.1\r\n\r\nextra", APP_HELPER_READ_COMPLETE, 18},
        {"<policy-file", APP_HELPER_READ_MORE, 0},
        {std::string("<policy-file-request/>\0", 23), APP_HELPER_READ_POLICY, 22},
        {"<policy-file-request/>x", APP_HELPER_READ_MORE, 0},
        {std::string(APP_HELPER_REQUEST_MAX, 'a'), APP_HELPER_READ_TOO_LONG, 0},
    };
    for (const auto &c : cases) {
        // Cleared per row, so the expected 0 of the unfinished and overlong inputs cannot be
        // confused with an earlier row's length.
        length = 0;
        EXPECT_EQ(AppHelperServerScanRequest(c.data.data(), static_cast<ZelUint32>(c.data.size()), &length), c.state)
            << c.data.substr(0, 40);
        EXPECT_EQ(length, c.length) << c.data.substr(0, 40);
    }
}

// With no identifier stored, an empty text must not count as a match for an empty identifier. The
// call with 37 passes a correct prefix and must fail on its length alone.
TEST(HelperSessionId, EmptyNeverMatchesAndCaseCounts)
{
    AppSessionIdSetForTest("");
    EXPECT_FALSE(AppSessionIdEquals("", 0));
    EXPECT_FALSE(AppSessionIdEquals(nullptr, 0));
    AppSessionIdSetForTest(kToken);
    EXPECT_TRUE(AppSessionIdEquals(kToken, 38));
    std::string lower = kToken;
    for (char &c : lower) c = static_cast<char>(tolower(c));
    EXPECT_FALSE(AppSessionIdEquals(lower.c_str(), 38));
    EXPECT_FALSE(AppSessionIdEquals(kToken, 37));
    // Leaves no identifier behind for tests that run later in this process.
    AppSessionIdSetForTest("");
}

// The server as the engine runs it ----------------------------------------------------------

bool LoopbackUp()
{
    // The socket carries no traffic; the interface requests below merely need a descriptor to act
    // on.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    struct ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first so that setting the two new ones keeps the others. If the
    // read fails, the write is skipped.
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return up;
}

// Runs body on a thread of its own network namespace: the sockets it makes
// and the programs it starts see only that namespace's loopback.
void InPrivateNetwork(const std::function<void()> &body)
{
    // unshare changes the calling thread alone, hence a separate thread: the rest of the test
    // process stays in its own network. Threads and programs started from body inherit the new
    // namespace, whose loopback interface is down until it is brought up.
    std::thread runner([&] {
        if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
            // Lacking the rights makes the test fail instead of passing without having run its
            // body.
            ADD_FAILURE() << "a private network namespace needs root: " << strerror(errno);
            return;
        }
        body();
    });
    // The thread uses the caller's variables by reference, so the function must not return before
    // it has ended.
    runner.join();
}

// Returns what the command wrote to standard output; the exit status is dropped, and a command
// that cannot be started gives an empty string. The text goes through the shell, which is why
// callers put arguments with "&", "?" or braces in single quotes.
std::string Shell(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

// Sends parts over one TCP connection, one write each, and reads to the end.
std::string TcpExchange(const std::vector<std::string> &parts)
{
    // The connection is made from inside the private namespace, so this has to be called from a
    // body run by InPrivateNetwork.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Turns off the joining of small writes, so the parts tend to arrive separately and the server
    // has to put the request together itself.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    struct timeval guard = {20, 0};
    // Bounds a wait for a connection that the server fails to close: after 20 s without data recv
    // fails and the loop ends.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    std::string reply;
    if (connect(s, reinterpret_cast<struct sockaddr *>(&to), sizeof(to)) == 0) {
        // The server may close the connection before the last part is written, for example after
        // an overlong head. MSG_NOSIGNAL then turns the write into an error instead of a signal
        // that would end the test program.
        for (const std::string &part : parts) send(s, part.data(), part.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t got;
        while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, static_cast<size_t>(got));
    }
    close(s);
    return reply;
}

std::string ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so a missing identifier file shows up
    // in the comparisons that follow.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends each datagram from a socket of its own and prints the reply, or
// "(none)". "6:" sends to ::1; "late:" waits only briefly, for a datagram
// that should get no answer.
const char kUdpClient[] = R"PY(
import socket, sys
for text in sys.argv[2:]:
    family, host, wait = socket.AF_INET, "127.0.0.1", 10.0
    if text.startswith("6:"):
        family, host, text = socket.AF_INET6, "::1", text[2:]
    if text.startswith("late:"):
        wait, text = 0.5, text[5:]
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.settimeout(wait)
    s.sendto(text.encode(), (host, int(sys.argv[1])))
    try:
        print(s.recv(4096).decode())
    except socket.timeout:
        print("(none)")
)PY";

std::string Udp(const std::vector<std::string> &datagrams)
{
    // The script is passed in single quotes, so it must not contain one itself; its strings use
    // double quotes. The port becomes argv[1] and the datagrams start at argv[2].
    std::string command = "/usr/bin/python3 -c '" + std::string(kUdpClient) + "' " + std::to_string(kPort);
    for (const std::string &d : datagrams) command += " '" + d + "'";
    return Shell(command);
}

// Starts the complete engine with the helper port set. Tests take the identifier from the file, as
// another local program would, and watch the events through a gate on the handler.
class HelperServer : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // Both folders must exist before the start, because the identifier is written to existing
        // folders and none is created for it.
        std::filesystem::create_directories(folder_ + "/data/Sarvo/Data");
        std::filesystem::create_directories(folder_ + "/config/Sarvo/Sarvo Desktop");
        profile_ = {};
        // A port other than 0 is what makes the engine start the helper server.
        profile_.helperPort = kPort;
    }
    // Read this after a start, and again after the next one, since each start replaces the
    // identifier.
    std::string Token() { return ReadFile(folder_ + "/data/Sarvo/Data/session.guid"); }
    // Helper events the logic's queue delivered.
    static std::vector<std::pair<ZelUint32, std::vector<unsigned char>>> HelperEvents(HandlerGate &gate)
    {
        std::vector<std::pair<ZelUint32, std::vector<unsigned char>>> found;
        const auto seen = gate.Seen();
        const auto blocks = gate.Blocks();
        // The two lists are read in parallel: blocks[i] is taken as the block of seen[i].
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].source == EVENT_SOURCE_HELPER) found.emplace_back(seen[i].id, blocks[i]);
        return found;
    }
    // Waits until count helper events arrived (any other source's are left out).
    static std::vector<std::pair<ZelUint32, std::vector<unsigned char>>> WaitForHelperEvents(HandlerGate &gate,
                                                                                             size_t count)
    {
        // The result may hold more than count events, so tests that expect exactly one compare the
        // size again.
        for (;;) {
            const auto found = HelperEvents(gate);
            if (found.size() >= count) return found;
            std::this_thread::yield();
        }
    }
    SarvoClientProfile profile_;
};

// The first round writes into empty folders, the second meets a link at the local path. A third
// start with port 0 shows that nothing listens then.
TEST_F(HelperServer, ListensOnLoopbackOnlyAndWritesAFreshPrivateIdentifier)
{
    InPrivateNetwork([&] {
        OutRecorder out;
        std::set<std::string> tokens;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(Start(&out, &profile_));
            // The output is reduced to protocol and local address and then sorted, so the
            // comparison does not depend on the order in which ss lists the sockets. The namespace
            // holds no other listeners, so an extra socket or a wildcard address would show.
            const std::string listening = Shell("ss -Hltnu | awk '{print $1, $5}' | sort");
            EXPECT_EQ(listening, "tcp 127.0.0.1:18080\ntcp [::1]:18080\nudp 127.0.0.1:18080\nudp [::1]:18080\n");
            const std::string token = Token();
            EXPECT_TRUE(quorveltest::Regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})").Match(token))
                << token;
            EXPECT_EQ(ReadFile(folder_ + "/config/Sarvo/Sarvo Desktop/session.guid"), token);
            for (const char *file : {"/data/Sarvo/Data/session.guid", "/config/Sarvo/Sarvo Desktop/session.guid"}) {
                struct stat info = {};
                // lstat looks at the entry itself. With stat a link to a regular file would pass
                // the next check.
                ASSERT_EQ(lstat((folder_ + file).c_str(), &info), 0);
                EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
                EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
            }
            tokens.insert(token);
            ASSERT_TRUE(SarvoClientStop());
            // A link planted at the file's path is replaced, never written through.
            std::filesystem::remove(folder_ + "/data/Sarvo/Data/session.guid");
            std::filesystem::create_symlink(folder_ + "/target", folder_ + "/data/Sarvo/Data/session.guid");
        }
        // Equal identifiers in both rounds would collapse to one entry in the set.
        EXPECT_EQ(tokens.size(), 2u);
        // Writing through the link would have created this file.
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/target"));
        profile_.helperPort = 0;
        ASSERT_TRUE(Start(&out, &profile_));
        EXPECT_EQ(Shell("ss -Hltnu"), "");
        ASSERT_TRUE(SarvoClientStop());
        EXPECT_EQ(0u, out.Count(SARVO_CLIENT_OUT_EVENT_ERROR));
    });
}

TEST_F(HelperServer, AnswersCurlWithTheTokenOnly)
{
    InPrivateNetwork([&] {
        OutRecorder out;
        ASSERT_TRUE(Start(&out, &profile_));
        const std::string token = Token();
        std::string lower = token;
        for (char &c : lower) c = static_cast<char>(tolower(c));
        const std::string eid = "eid=" + std::string(kEndpointId);
        // The -g option keeps curl from reading the brackets of the IPv6 address as a pattern. The
        // row with its own Host header connects to loopback under a foreign name, as a page would
        // after its name was pointed at 127.0.0.1. The refused pak row ends in a single "\r\n",
        // since curl leaves out what follows the announced zero length.
        const struct
        {
            std::string arguments, reply;
        } cases[] = {
            {"-H 'SecureID: " + token + "' 'http://127.0.0.1:18080/?Retrieve=eid'", PlainText(eid)},
            {"-g -H 'SecureID: " + token + "' 'http://[::1]:18080/?retrieve=eid'", PlainText(eid)},
            {"'http://127.0.0.1:18080/?Retrieve=eid'", kHead403},
            {"-H 'SecureID: " + lower + "' 'http://127.0.0.1:18080/?Retrieve=eid'", kHead403},
            {"-H 'SecureID: " + token + "' -H 'Host: attacker.test:18080' 'http://127.0.0.1:18080/?Retrieve=eid'",
             kHead403},
            {"-H 'SecureID: " + token + "' 'http://127.0.0.1:18080/?retrieve=pak'", kHead400 + "\r\n"},
            {"'http://127.0.0.1:18080/?canhandleguestlink'", PlainText("canhandleguestlink=no")},
        };
        for (const auto &c : cases) {
            // curl prints the head and body; a closed connection ends it.
            EXPECT_EQ(Shell("curl -s -i --max-time 20 " + c.arguments), c.reply) << c.arguments;
        }
        ASSERT_TRUE(SarvoClientStop());
    });
}

TEST_F(HelperServer, HandOffQueuesOneSignInEvent)
{
    InPrivateNetwork([&] {
        OutRecorder out;
        HandlerGate gate;
        ASSERT_TRUE(Start(&out, &profile_));
        const std::string token = Token();
        const std::string keys = "un=alice&pak=key1&sm=id@127.0.0.1:18000&portal=http://127.0.0.1:9000";
        const std::string withToken = "-H 'SecureID: " + token + "' ";
        // The three lack the identifier, name a foreign redirect host and carry an Origin. They
        // are answered with 403 or 400, so just the first digit is compared.
        for (const std::string &refused :
             {"'http://127.0.0.1:18080/?url=http://127.0.0.1:9000/done&" + keys + "'",
              withToken + "'http://127.0.0.1:18080/?url=http://other.test:9000/done&" + keys + "'",
              withToken + "-H 'Origin: http://127.0.0.1:9000' 'http://127.0.0.1:18080/?url=http://127.0.0.1:9000/d&" +
                  keys + "'"})
            EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + refused).substr(0, 1), "4")
                << refused;
        // curl is not told to follow redirects, so it reports the target without contacting port
        // 9000, where nothing listens.
        const std::string location =
            Shell("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' --max-time 20 " + withToken +
                "'http://127.0.0.1:18080/?url=http://127.0.0.1:9000/done&" + keys + "'");
        char tag[32] = {};
        SarvoClientGetProductTag(tag);
        EXPECT_EQ(location, "302 http://127.0.0.1:9000/done?id=" + std::string(kEndpointId) + "&version=" + tag +
                                "&clientType=W");
        // Events are handled in order: once the sign-in is seen, the refused
        // requests would have been seen before it.
        const auto events = WaitForHelperEvents(gate, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, APP_HELPEREVENT_SIGNIN);
        ASSERT_EQ(events[0].second.size(), APP_HELPER_SIGNIN_RECORD_SIZE);
        EXPECT_EQ(Text(events[0].second, APP_HELPER_SIGNIN_MANAGER_HOST), "127.0.0.1");
        EXPECT_EQ(Text(events[0].second, APP_HELPER_SIGNIN_MANAGER_PORT), "18000");
        EXPECT_EQ(Text(events[0].second, APP_HELPER_SIGNIN_MANAGER_USER), "id");
        ASSERT_TRUE(SarvoClientStop());
    });
}

// Uses raw connections, because the way a request is cut into writes and what follows it on the
// same connection cannot be controlled with curl.
TEST_F(HelperServer, ReadsOneBoundedRequestPerConnection)
{
    InPrivateNetwork([&] {
        OutRecorder out;
        ASSERT_TRUE(Start(&out, &profile_));
        const std::string token = Token();
        const std::string eid = PlainText("eid=" + std::string(kEndpointId));
        // The cuts fall inside "HTTP/1.1" and inside "SecureID", so neither the request line nor
        // the header arrives whole.
        EXPECT_EQ(TcpExchange({"GET /?retrieve=eid HT", "TP/1.1\r\nHost: 127.0.0.1:18080\r\nSecure",
                               "ID: " + token + "\r\n\r\n"}),
                  eid);
        // A second request on the same connection gets nothing more.
        const std::string request = "GET /?retrieve=eid HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nSecureID: " + token +
                                    "\r\n\r\n";
        EXPECT_EQ(TcpExchange({request + request}), eid);
        // The 9216 filler bytes alone exceed the limit of 8192, so the request is refused for its
        // size although its blank line does follow.
        EXPECT_EQ(TcpExchange({"GET /?retrieve=eid HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nX: " +
                               std::string(9 * 1024, 'a') + "\r\n\r\n"}),
                  kHead400 + "\r\n\r\n");
        // The escape "%4G" is split between two writes. The connection is expected to close
        // without a reply, as for the same bad escape in the direct tests.
        EXPECT_EQ(TcpExchange({"GET /?retrieve=%4", "G HTTP/1.1\r\nHost: 127.0.0.1:18080\r\n\r\n"}), "");
        // The policy text is 43 bytes and is sent with the rest of the 2048-byte reply buffer,
        // 2005 zero bytes.
        EXPECT_EQ(TcpExchange({std::string("<policy-file-request/>\0", 23)}),
                  "<cross-domain-policy></cross-domain-policy>" + std::string(2048 - 43, '\0'));
        ASSERT_TRUE(SarvoClientStop());
    });
}

TEST_F(HelperServer, DatagramsFromPython)
{
    InPrivateNetwork([&] {
        OutRecorder out;
        HandlerGate gate;
        ASSERT_TRUE(Start(&out, &profile_));
        const std::string token = Token();
        // The script waits for each answer before it sends the next datagram, so the printed lines
        // keep the order of the arguments. The second one goes to ::1 and covers the IPv6 socket.
        EXPECT_EQ(Udp({"ping", "6:ping", "PING", "cameraReset", "zel://u:wrong/quit", "zel://u:" + token +
                                                                                            "/camera=blon"}),
                  "ACK\nACK\nNAK\nNAK\nNAK\nACK\n");
        // Of the six datagrams just the last asks for an event with a valid identifier. The ping
        // is acknowledged but queues nothing.
        const auto events = WaitForHelperEvents(gate, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, APP_HELPEREVENT_CAMERA_BLON);
        ASSERT_TRUE(SarvoClientStop());
    });
}

// A port another program holds for TCP fails the start without an error
// report; one held only for UDP leaves the HTTP side serving.
TEST_F(HelperServer, TakenPortFailsTheStartWithoutReport)
{
    InPrivateNetwork([&] {
        // Occupies the port on one loopback address and returns the socket, which the caller must
        // close. A TCP socket is also put into the listening state. Close-on-exec keeps programs
        // started meanwhile from inheriting it and holding the port longer.
        const auto hold = [](int family, int type) {
            const int s = socket(family, type | SOCK_CLOEXEC, 0);
            struct sockaddr_in6 at6 = {};
            struct sockaddr_in at4 = {};
            at6.sin6_family = AF_INET6;
            at6.sin6_port = htons(kPort);
            at6.sin6_addr = in6addr_loopback;
            at4.sin_family = AF_INET;
            at4.sin_port = htons(kPort);
            at4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool bound = family == AF_INET6 ? bind(s, reinterpret_cast<sockaddr *>(&at6), sizeof(at6)) == 0
                                                  : bind(s, reinterpret_cast<sockaddr *>(&at4), sizeof(at4)) == 0;
            EXPECT_TRUE(bound && (type == SOCK_DGRAM || listen(s, 1) == 0));
            return s;
        };
        // Both address families have to be taken, because a single working TCP socket is enough
        // for the server to start.
        std::vector<int> held = {hold(AF_INET, SOCK_STREAM), hold(AF_INET6, SOCK_STREAM)};
        OutRecorder refused;
        {
            ClockPump pump;  // the failed start waits 100 ms before it undoes the library
            EXPECT_FALSE(Start(&refused, &profile_));
        }
        EXPECT_FALSE(SarvoClientIsStarted());
        EXPECT_EQ(0u, refused.Count(SARVO_CLIENT_OUT_EVENT_ERROR));
        for (int s : held) close(s);
        // Now the TCP ports are free again and both UDP ports are taken, the reverse of the first
        // half.
        held = {hold(AF_INET, SOCK_DGRAM), hold(AF_INET6, SOCK_DGRAM)};
        OutRecorder out;
        ASSERT_TRUE(Start(&out, &profile_));
        EXPECT_EQ(Shell("curl -s -i --max-time 20 'http://127.0.0.1:18080/?canhandleguestlink'"),
                  PlainText("canhandleguestlink=no"));
        ASSERT_TRUE(SarvoClientStop());
        for (int s : held) close(s);
    });
}

// The quit ends the process 30 s of virtual time later, with exit code 1.
TEST_F(HelperServer, QuitRepliesQueuesAndEndsTheProcess)
{
    // In this style the child runs the test binary afresh up to this statement, instead of
    // continuing from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in the child process, where a failed expectation would not reach the parent's
    // results. Each step therefore has an exit code of its own, 10 to 14, and success is the
    // watchdog's code 1 together with the line on standard error.
    EXPECT_EXIT(
        InPrivateNetwork([&] {
            OutRecorder out;
            HandlerGate gate;
            if (!Start(&out, &profile_)) _exit(10);
            const std::string token = Token();
            // The second datagram follows an accepted quit and must stay unanswered, so the script
            // waits for half a second and prints "(none)".
            const std::string replies = Udp({"zel://u:" + token + "/quit", "late:ping"});
            // rfind with position 0 tests for a prefix; the rest of the line is left open.
            if (replies.rfind("guid=" + std::string(kEndpointId) + "&macAddress=", 0) != 0) _exit(11);
            // From the first line end on, the output must be exactly the "(none)" line, so the
            // quit's reply is a single line and the ping got nothing.
            if (replies.substr(replies.find('\n')) != "\n(none)\n") _exit(12);
            const auto events = WaitForHelperEvents(gate, 1);
            if (events.size() != 1 || events[0].first != APP_HELPEREVENT_QUIT) _exit(13);
            // This process (the death test's own, with folders of its own)
            // ends by _exit, never reaching TearDown: its folders go now.
            quorveltest::RemovePulseRuntimeFolders(folder_ + "/config");
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            // Nothing moved the virtual clock since the watchdog began its wait.
            const ZelTime begin = ZelTimeGetCurrentMonotonicTime();
            bool announced = false;
            for (;;) {
                // The message is printed once, 100 ms of virtual time before the expected end. A
                // process that ended sooner would lack it, and the match on standard error would
                // fail.
                if (!announced && ZelTimeGetCurrentMonotonicTime() - begin >= 29900 * ZEL_TIME_NS_PER_MS) {
                    fprintf(stderr, "still running 29.9 s after the quit\n");
                    announced = true;
                }
                // Time moves in steps of one millisecond, so the 29.9 s mark is reached and
                // announced before the clock gets to 30 s.
                ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_MS);
                // The watchdog fires at 30 s; well past it the test has failed.
                if (ZelTimeGetCurrentMonotonicTime() - begin > 60 * ZEL_TIME_NS_PER_SEC) _exit(14);
                // Gives the watchdog's thread a chance to run between two steps, since this loop
                // alone moves the clock much faster than real time.
                std::this_thread::yield();
            }
        }),
        ::testing::ExitedWithCode(1), "still running 29.9 s after the quit");
}

}  // namespace
