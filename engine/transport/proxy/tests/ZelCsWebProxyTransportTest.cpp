// The web-proxy transport end to end: through tinyproxy with Basic
// authentication, and through the scripted CONNECT proxy of
// testpeers/webproxy for the cases a real proxy will not produce on demand
// (responses cut at every byte, junk before the status line, 407 bodies,
// NTLM with a fixed challenge, Negotiate legs). The credentials parsing is
// checked on the transport itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelCsWebProxyTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelwebproxytest::kPython;
using zelwebproxytest::Peer;
using zelwebproxytest::Base64;
using zelwebproxytest::PeerScript;
using zelwebproxytest::Stack;
using zelwebproxytest::Str;
using zelwebproxytest::TempDir;

std::string LoopbackAddress(int port) { return "127.0.0.1:" + std::to_string(port); }

// Credentials ---------------------------------------------------------------------

class ZelCsWebProxyTransportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    zelwebproxytest::WebProxyModuleScope module;
};

TEST_F(ZelCsWebProxyTransportTest, SplitsDomainUserAndPassword)
{
    const struct
    {
        const char *authInfo;
        const char *domain;
        const char *user;
        const char *password;
    } cases[] = {
        {"DOM\\user:pa:ss", "DOM", "user", "pa:ss"},
        {"user:pa\\ss", "", "user", "pa\\ss"},
        {"user:", "", "user", ""},
        {":secret", "", "", "secret"},
        {"\\user:pw", "", "user", "pw"},
    };
    for (const auto &c : cases)
    {
        Stack stack;
        ASSERT_TRUE(stack.Start("127.0.0.1:1", c.authInfo)) << c.authInfo;
        EXPECT_STREQ(ZelStringCStr(&stack.web.domain), c.domain) << c.authInfo;
        EXPECT_STREQ(ZelStringCStr(&stack.web.user), c.user) << c.authInfo;
        EXPECT_STREQ(ZelStringCStr(&stack.web.password), c.password) << c.authInfo;
        EXPECT_STREQ(ZelStringCStr(&stack.web.credentials), c.authInfo) << c.authInfo;
        EXPECT_TRUE(stack.web.basicAllowed);
        EXPECT_TRUE(stack.web.ntlmAllowed);
        EXPECT_FALSE(stack.web.negotiateAvailable);
        EXPECT_EQ(stack.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_UNKNOWN);
    }
    Stack none;
    ASSERT_TRUE(none.Start("127.0.0.1:1", ""));
    EXPECT_EQ(none.web.credentialsPointer, nullptr);
    EXPECT_FALSE(none.web.basicAllowed);
    EXPECT_FALSE(none.web.ntlmAllowed);
    EXPECT_EQ(none.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_NONE);
}

TEST_F(ZelCsWebProxyTransportTest, TextWithoutColonFailsWithoutShowingIt)
{
    zeltest::CapturingListener log;
    Stack stack;
    EXPECT_FALSE(stack.Start("127.0.0.1:1", "DOM\\user-secret"));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "ProxyTransportConstruct: Bad authInfo format ***.").size(), 1u);
    for (const auto &r : log.Records())
        EXPECT_EQ(r.message.find("user-secret"), std::string::npos) << r.message;
}

// Incoming connections --------------------------------------------------------------

// A plain TCP client of 127.0.0.1:port; -1 when it cannot connect.
int ConnectPlain(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr *)&to, sizeof(to)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

TEST_F(ZelCsWebProxyTransportTest, IncomingConnectionsStartOpen)
{
    Stack stack;
    ASSERT_TRUE(stack.Start("127.0.0.1:1", nullptr));
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstructFromString(&local, stack.transport(), "127.0.0.1:0", 11), nullptr);
    ZelTransportSocket *listening = ZelTransportCreateSocket(stack.transport(), &local);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(listening, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(listening, &stack.owner.base));
    ZelTransportAddress bound;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(listening, &bound));
    ASSERT_NE(ZelCsWebProxyTransportAddressGetData(&bound), nullptr);
    int port = ZelTransportAddressGetSocketAddress(&bound)->port;
    ZelTransportAddressDestruct(&bound);

    // Refused by the owner: the transport lets the connection go.
    int refused = ConnectPlain(port);
    ASSERT_GE(refused, 0);
    char byte;
    EXPECT_EQ(read(refused, &byte, 1), 0);
    close(refused);

    stack.owner.accept = true;
    int client = ConnectPlain(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(stack.owner.mutex);
        return !stack.owner.incoming.empty();
    }));
    ZelTransportConnection *c = stack.owner.incoming.front();
    EXPECT_EQ(ZelCsWebProxyTransportConnectionGetState(c), ZEL_CS_WEB_PROXY_STATE_OPEN);
    ASSERT_EQ(write(client, "hello", 5), 5);
    ASSERT_TRUE(Eventually([&] { return stack.owner.Data() == "hello"; }));
    ASSERT_TRUE(ZelTransportConnectionSend(c, "back", 4));
    char reply[4];
    size_t got = 0;
    while (got < sizeof(reply))
    {
        ssize_t n = read(client, reply + got, sizeof(reply) - got);
        ASSERT_GT(n, 0);
        got += (size_t)n;
    }
    EXPECT_EQ(std::string(reply, 4), "back");
    char remote[64];
    EXPECT_GT(ZelTransportConnectionGetRemoteAddressAsStr(c, remote, sizeof(remote)), 0u);
    EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
    close(client);
    ASSERT_TRUE(Eventually([&] { return stack.owner.closed > 0; }));
    ZelSocketTimerLoopStop(&stack.loop);
    ZelTransportSocketDestroyConnection(listening, c);
    ZelTransportDestroySocket(stack.transport(), listening);
}

// tinyproxy ----------------------------------------------------------------------------

class ZelCsWebProxyTinyproxyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        echo = new Peer({kPython, PeerScript("webproxy.py"), "--echo"});
        echoPort = echo->Port("echo");
        ASSERT_NE(echoPort, 0) << echo->Output();
        proxy = new Peer({kPython, PeerScript("runpeer.py"), "tinyproxy", "--user", "user", "--password", "pass",
                          "--connect-port", std::to_string(echoPort)});
        proxyPort = proxy->Port("listening");
        ASSERT_NE(proxyPort, 0) << proxy->Output();
    }
    static void TearDownTestSuite()
    {
        delete proxy;
        delete echo;
        proxy = echo = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(module.ok()); }

    zelwebproxytest::WebProxyModuleScope module;
    static Peer *echo, *proxy;
    static int echoPort, proxyPort;
};
Peer *ZelCsWebProxyTinyproxyTest::echo = nullptr;
Peer *ZelCsWebProxyTinyproxyTest::proxy = nullptr;
int ZelCsWebProxyTinyproxyTest::echoPort = 0;
int ZelCsWebProxyTinyproxyTest::proxyPort = 0;

std::vector<std::string> ConnectRequests(zeltest::CapturingListener &log)
{
    std::vector<std::string> requests;
    for (const auto &r : log.Find(ZEL_LOG_LEVEL_INFO, "Sending connect request to proxy server: "))
        requests.push_back(r.message);
    return requests;
}

TEST_F(ZelCsWebProxyTinyproxyTest, BasicTunnelCarriesBytesBothWaysAndIsRemembered)
{
    zeltest::CapturingListener log;
    Stack stack;
    ASSERT_TRUE(stack.Start(LoopbackAddress(proxyPort), "user:pass"));
    ZelInt32 state = -1;
    ZelTransportConnection *c = stack.Connect(LoopbackAddress(echoPort), &state);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_PENDING);
    ASSERT_TRUE(Eventually([&] { return stack.owner.succeeded + stack.owner.failed > 0; }));
    ASSERT_EQ(stack.owner.succeeded, 1);
    EXPECT_EQ(ZelCsWebProxyTransportConnectionGetState(c), ZEL_CS_WEB_PROXY_STATE_OPEN);
    EXPECT_EQ(stack.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_BASIC);
    const std::string ping = "ping through the proxy";
    ASSERT_TRUE(ZelTransportConnectionSend(c, ping.data(), (ZelUint32)ping.size()));
    ASSERT_TRUE(Eventually([&] { return stack.owner.Data() == ping; })) << stack.owner.Data();

    // The first request went without credentials, the second (after the
    // 407) with Basic; the next connection sends Basic at once.
    std::vector<std::string> requests = ConnectRequests(log);
    ASSERT_EQ(requests.size(), 2u);
    const std::string line = "Sending connect request to proxy server: CONNECT " + LoopbackAddress(echoPort) +
                             " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n";
    EXPECT_EQ(requests[0], line + "\r\n");
    EXPECT_EQ(requests[1], line + "Proxy-Authorization: ***\r\n\r\n");
    ZelTransportConnection *second = stack.Connect(LoopbackAddress(echoPort));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Eventually([&] { return stack.owner.succeeded + stack.owner.failed > 1; }));
    EXPECT_EQ(stack.owner.succeeded, 2);
    requests = ConnectRequests(log);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], line + "Proxy-Authorization: ***\r\n\r\n");

    // Neither the password nor its Base64 reaches the log.
    stack.Stop();
    for (const auto &r : log.Records())
    {
        EXPECT_EQ(r.message.find("user:pass"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(Base64("user:pass")), std::string::npos) << r.message;
    }
}

TEST_F(ZelCsWebProxyTinyproxyTest, WrongPasswordFailsTheConnect)
{
    Stack stack;
    ASSERT_TRUE(stack.Start(LoopbackAddress(proxyPort), "user:wrong"));
    ASSERT_NE(stack.Connect(LoopbackAddress(echoPort)), nullptr);
    ASSERT_TRUE(Eventually([&] { return stack.owner.succeeded + stack.owner.failed > 0; }));
    EXPECT_EQ(stack.owner.failed, 1);
    EXPECT_EQ(stack.owner.succeeded, 0);
    EXPECT_EQ(stack.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_UNKNOWN);
}

}  // namespace
