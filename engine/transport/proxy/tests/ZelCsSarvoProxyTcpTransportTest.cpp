// The tunnelled TCP transport through the media-proxy test server to
// loopback services: the stream both ways, data queued before the tunnel
// opens, the proxy's refusals and closings, and an owner that destroys its
// connection and socket from inside a callback; opens that never complete
// and their time-out, on the virtual clock.
#include <gtest/gtest.h>

#include "ZelCoreTestSupport.h"

#include "ZelCsSarvoProxyTcpTransport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsSarvoProxyTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"

namespace {

using namespace zelsarvotest;

class ZelCsSarvoProxyTcpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsSarvoProxyInitialize());
        initialized = true;
        if (boundedOpens)
        {
            // After the start-up: a listener takes the categories that exist.
            logs.reset(new zeltest::CapturingListener());
            // Before the loop's thread reads the clock.
            ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
            clockInstalled = true;
            ASSERT_NE(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetMalloc()), nullptr);
            timersMade = true;
        }
        std::vector<std::string> arguments;
        if (pki != nullptr)
        {
            arguments.push_back("--cert=" + pki->Path(certificate + ".pem"));
            arguments.push_back("--key=" + pki->Path(certificate + ".key"));
        }
        server.reset(new ProxyServer(arguments));
        ASSERT_TRUE(server->ok());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetMalloc()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetMalloc()),
                  nullptr);
        Str proxy(server->Address()), ca(pki != nullptr ? pki->Path("ca.pem") : "");
        ASSERT_NE(ZelCsSarvoProxyTcpTransportConstruct(&proxyTransport, nullptr, ZelTcpTransportGetTransport(&tcp),
                                                       pki != nullptr ? 1 : 0, pki != nullptr ? &ca.s : nullptr,
                                                       &proxy.s, ZelAllocatorGetMalloc()),
                  nullptr);
        transport = ZelCsSarvoProxyTcpTransportGetTransport(&proxyTransport);
        if (boundedOpens)
            ZelCsSarvoProxyTcpTransportSetOpenTimeout(&proxyTransport, &timers, 0);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructDefault(&local, transport), nullptr);
        socket = ZelTransportCreateSocket(transport, &local);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(socket, &owner.base));
        started = true;
    }
    void TearDown() override
    {
        if (started)
        {
            ZelSocketTimerLoopStop(&loop);
            if (connection != nullptr)
                ZelTransportSocketDestroyConnection(socket, connection);
            if (socket != nullptr)
                ZelTransportDestroySocket(transport, socket);
            ZelCsSarvoProxyTcpTransportDestruct(&proxyTransport);
            ZelTcpTransportDestruct(&tcp);
            ZelSocketTimerLoopDestruct(&loop);
        }
        if (timersMade)
            ZelTimerManagerDestruct(&timers);
        if (clockInstalled)
            ZelTimeVirtualClockUninstall();
        logs.reset();
        if (initialized)
            ZelCsSarvoProxyUninitialize();
    }
    ZelTransportConnection *Connect(const std::string &destination)
    {
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromString(&remote, transport, destination.c_str(),
                                                         (ZelUint32)destination.size()),
                  nullptr);
        ZelInt32 state = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, &owner, &state);
        ZelTransportAddressDestruct(&remote);
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_PENDING);
        return connection;
    }
    bool Send(const std::string &text)
    {
        return ZelTransportConnectionSend(connection, text.data(), (ZelUint32)text.size()) != 0;
    }

    // With TLS: the certificates and the one the server presents.
    zeltlstest::TestPki *pki = nullptr;
    std::string certificate;
    // Opens bounded by a timer manager the test drives by hand on the
    // virtual clock, with a listener on the records.
    bool boundedOpens = false;
    bool clockInstalled = false, timersMade = false;
    ZelTimerManager timers;
    std::unique_ptr<zeltest::CapturingListener> logs;
    bool initialized = false, started = false;
    std::unique_ptr<ProxyServer> server;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsSarvoProxyTcpTransport proxyTransport;
    ZelTransport *transport = nullptr;
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    Owner owner;
};

TEST_F(ZelCsSarvoProxyTcpTransportTest, QueuesSendsUntilTheTunnelOpensThenEchoesThemUnchanged)
{
    TcpEcho echo;
    ASSERT_TRUE(server->Control("{\"open\": \"hold\"}"));
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(server->WaitFor("\"code\": 2001"));
    // The proxy holds its answer: these two are queued.
    ASSERT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), PROXY_TCP_OPENING);
    ASSERT_TRUE(Send("first-"));
    ASSERT_TRUE(Send("second"));
    EXPECT_EQ(server->Count("\"code\": 2002"), 0);
    ASSERT_TRUE(server->Control("{\"release\": \"opens\"}"));
    ASSERT_TRUE(owner.WaitFor("complete 1"));
    ASSERT_TRUE(Eventually([&] { return owner.Data() == "first-second"; })) << owner.Data();
    // The echo can come back before the server has written its own lines.
    ASSERT_TRUE(server->WaitFor("\"code\": 2002", 2));
    std::string out = server->Output();
    size_t opened = out.find("\"code\": 20010");
    size_t first = out.find("\"code\": 2002, \"parameter\": 0, \"body\": \"first-\"");
    size_t second = out.find("\"code\": 2002, \"parameter\": 0, \"body\": \"second\"");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(opened, first);
    EXPECT_LT(first, second);
    EXPECT_NE(out.find("\"code\": 2001, \"parameter\": 0, \"body\": \"" + echo.Address() + "\""), std::string::npos);
    // The owner heard of the open tunnel only after the queue had gone out.
    std::vector<std::string> events = owner.Events();
    EXPECT_EQ(events.front(), "complete 1");
}

TEST_F(ZelCsSarvoProxyTcpTransportTest, SendMsgSendsOneCommandPerBuffer)
{
    TcpEcho echo;
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(owner.WaitFor("complete 1"));
    ZelGatherBuffer buffers[] = {{"aa", 2}, {"bbb", 3}, {"c", 1}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, buffers, 3));
    ASSERT_TRUE(server->WaitFor("\"code\": 2002", 3));
    EXPECT_TRUE(server->WaitFor("\"body\": \"bbb\""));
    ASSERT_TRUE(Eventually([&] { return owner.Data() == "aabbbc"; }));
    EXPECT_EQ(ZelTransportConnectionGetConnectState(connection), ZEL_TRANSPORT_CONNECT_CONNECTED);
}

TEST_F(ZelCsSarvoProxyTcpTransportTest, RefusedDestinationFailsTheConnect)
{
    // Not loopback: the server refuses with 20011.
    ASSERT_NE(Connect("192.0.2.1:80"), nullptr);
    ASSERT_TRUE(owner.WaitFor("complete 0"));
    EXPECT_TRUE(server->WaitFor("\"code\": 20011"));
    EXPECT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), PROXY_TCP_CLOSED);
    EXPECT_FALSE(Send("late"));
}

TEST_F(ZelCsSarvoProxyTcpTransportTest, ProxyCommandsThatEndTheTunnel)
{
    struct Case
    {
        const char *name;
        std::string order;  // a control line, or empty: the destination closes
    } cases[] = {
        {"empty data", "{\"send\": 20020}"},
        {"unexpected code", "{\"send\": 20091, \"parameter\": 4}"},
        {"destination closed", ""},
    };
    int tunnels = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpEcho echo(/*closeAfterRead=*/true);
        owner.events.clear();
        ASSERT_NE(Connect(echo.Address()), nullptr);
        ASSERT_TRUE(owner.WaitFor("complete 1"));
        // Each tunnel has its own control connection, numbered from 1. The
        // server's line for it may still be on its way to the test.
        std::string conn = std::to_string(++tunnels);
        ASSERT_TRUE(server->WaitFor("\"event\": \"open\"", tunnels));
        if (c.order.empty())
            ASSERT_TRUE(Send("bye"));
        else
            ASSERT_TRUE(server->Control(c.order.substr(0, c.order.size() - 1) + ", \"conn\": " + conn + "}"));
        ASSERT_TRUE(owner.WaitFor("closed"));
        EXPECT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), PROXY_TCP_CLOSED);
        EXPECT_FALSE(Send("after"));
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
    }
    EXPECT_TRUE(server->WaitFor("\"code\": 20032"));
}

TEST_F(ZelCsSarvoProxyTcpTransportTest, OwnerDestroysConnectionAndSocketInsideProcessData)
{
    TcpEcho echo;
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(owner.WaitFor("complete 1"));
    std::atomic<bool> destroyed{false};
    ZelTransportSocket *s = socket;
    ZelTransport *t = transport;
    owner.onData = [&](ZelTransportConnection *c) {
        ZelTransportSocketDestroyConnection(s, c);
        ZelTransportDestroySocket(t, s);
        destroyed = true;
    };
    ZelTransportConnection *c = connection;
    connection = nullptr;
    socket = nullptr;
    ASSERT_TRUE(ZelTransportConnectionSend(c, "x", 1));
    ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
    // Stopping the loop waits for the callback's framer run to finish the
    // destruction; sanitizers see any use after it.
    ZelSocketTimerLoopStop(&loop);
    EXPECT_EQ(owner.Data(), "x");
}

TEST_F(ZelCsSarvoProxyTcpTransportTest, AcceptedConnectionsCarryRawBytesBothWays)
{
    ZelTransportAddress at;
    ASSERT_NE(ZelTransportAddressConstructFromString(&at, transport, "127.0.0.1:0", 11), nullptr);
    ZelTransportSocket *listening = ZelTransportCreateSocket(transport, &at);
    ZelTransportAddressDestruct(&at);
    ASSERT_NE(listening, nullptr);
    Owner accepted;
    ASSERT_TRUE(ZelTransportSocketStart(listening, &accepted.base));
    ZelTransportAddress local;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(listening, &local));
    const ZelSocketAddress *bound = ZelTransportAddressGetSocketAddress(&local);
    ASSERT_NE(bound, nullptr);
    char text[64];
    ZelTransportAddressGetAddressAsStr(&local, text, sizeof(text));
    ZelTransportAddressDestruct(&local);
    std::string port = std::string(text).substr(std::string(text).rfind(':') + 1);
    int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)std::stoi(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, (sockaddr *)&a, sizeof(a)), 0);
    ASSERT_EQ(write(peer, "raw-in", 6), 6);
    ASSERT_TRUE(accepted.WaitFor("data raw-in"));
    ZelTransportConnection *in = accepted.incoming;
    ASSERT_TRUE(ZelTransportConnectionSend(in, "raw-out", 7));
    char back[16] = {0};
    size_t got = 0;
    while (got < 7)
    {
        ssize_t n = read(peer, back + got, sizeof(back) - got);
        ASSERT_GT(n, 0);
        got += (size_t)n;
    }
    EXPECT_EQ(std::string(back, got), "raw-out");
    close(peer);
    ZelSocketTimerLoopStop(&loop);
    ZelTransportSocketDestroyConnection(listening, in);
    ZelTransportDestroySocket(transport, listening);
}

class ZelCsSarvoProxyTcpOpenTimeoutTest : public ZelCsSarvoProxyTcpTransportTest
{
protected:
    void SetUp() override
    {
        boundedOpens = true;
        ZelCsSarvoProxyTcpTransportTest::SetUp();
    }
    void Advance(ZelTime by)
    {
        ZelTimeVirtualClockAdvance(by);
        ZelTimerManagerExecute(&timers, 0);
    }
    size_t Records(ZelLogLevel level, const std::string &text) { return logs->Find(level, text).size(); }
};

TEST_F(ZelCsSarvoProxyTcpOpenTimeoutTest, AnOpenWithoutACompleteAnswerFailsAtItsTimeout)
{
    struct Case
    {
        const char *name;
        const char *raw;      // what the proxy writes instead of its answer (hex), or null
        const char *warning;  // the record the bytes leave, or null
        bool answered;        // the proxy answers 20010 in time
    } cases[] = {
        // The framing header announces 24 bytes; 5 of them follow.
        {"answer stops after 5 of its 24 bytes", "515a000000000018" "00004e2a00", nullptr, false},
        {"zero-length packet", "515a000000000000", "provided zero length message.", false},
        {"no answer", nullptr, nullptr, false},
        {"answered in time", nullptr, nullptr, true},
    };
    ASSERT_TRUE(server->Control("{\"open\": \"hold\"}"));
    int tunnels = 0;
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.name);
        TcpEcho echo;
        owner.events.clear();
        size_t received = Records(ZEL_LOG_LEVEL_DEBUG, "received data");
        ASSERT_NE(Connect(echo.Address()), nullptr);
        std::string conn = std::to_string(++tunnels);
        ASSERT_TRUE(server->WaitFor("\"code\": 2001", tunnels));
        if (k.raw != nullptr)
        {
            ASSERT_TRUE(server->Control(std::string("{\"raw\": \"") + k.raw + "\", \"conn\": " + conn + "}"));
            ASSERT_TRUE(Eventually([&] { return Records(ZEL_LOG_LEVEL_DEBUG, "received data") > received; }));
        }
        if (k.warning != nullptr)
        {
            EXPECT_TRUE(Eventually([&] { return Records(ZEL_LOG_LEVEL_WARNING, k.warning) == 1; }));
        }
        if (k.answered)
        {
            ASSERT_TRUE(server->Control("{\"release\": \"opens\"}"));
            ASSERT_TRUE(owner.WaitFor("complete 1"));
        }
        // One nanosecond short of the time-out nothing moves.
        Advance(ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT - 1);
        ZelInt32 before = k.answered ? PROXY_TCP_OPEN : PROXY_TCP_OPENING;
        EXPECT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), before);
        EXPECT_FALSE(owner.Has("complete 0"));
        Advance(1);
        if (k.answered)
        {
            EXPECT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), PROXY_TCP_OPEN);
            EXPECT_EQ(owner.Events(), std::vector<std::string>{"complete 1"});
            ASSERT_TRUE(Send("still open"));
            EXPECT_TRUE(Eventually([&] { return owner.Data() == "still open"; }));
        }
        else
        {
            EXPECT_EQ(ZelCsSarvoProxyTcpTransportConnectionGetState(connection), PROXY_TCP_CLOSED);
            EXPECT_EQ(owner.Events(), std::vector<std::string>{"complete 0"});
            EXPECT_EQ(ZelTransportConnectionGetConnectState(connection), ZEL_TRANSPORT_CONNECT_FAILED);
            EXPECT_FALSE(Send("late"));
        }
        size_t timedOut = (size_t)tunnels - (k.answered ? 1 : 0);
        EXPECT_EQ(Records(ZEL_LOG_LEVEL_ERROR, "open timed out after 20000 ms"), timedOut);
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
    }
}

TEST_F(ZelCsSarvoProxyTcpOpenTimeoutTest, OwnerDestroysTheConnectionInsideTheTimeoutsCallback)
{
    TcpEcho echo;
    ASSERT_TRUE(server->Control("{\"open\": \"hold\"}"));
    ZelTransportSocket *s = socket;
    std::atomic<int> calls{0};
    owner.onComplete = [&](ZelTransportConnection *c) {
        calls++;
        ZelTransportSocketDestroyConnection(s, c);
    };
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(server->WaitFor("\"code\": 2001"));
    connection = nullptr;
    Advance(ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u);
}

// The same tunnel with TLS to the proxy: trusted through the CA list and
// checked against the proxy's name (127.0.0.1), or refused.
class ZelCsSarvoProxyTcpTlsTest : public ZelCsSarvoProxyTcpTransportTest
{
protected:
    static void SetUpTestSuite()
    {
        suitePki = new zeltlstest::TestPki();
        ASSERT_TRUE(suitePki->ok());
        ASSERT_TRUE(suitePki->MakeCa("ca"));
        ASSERT_TRUE(suitePki->MakeLeaf("proxy", "ca", "/CN=proxy.test", "IP:127.0.0.1"));
        ASSERT_TRUE(suitePki->MakeLeaf("other", "ca", "/CN=other.test", "DNS:other.test"));
    }
    static void TearDownTestSuite()
    {
        delete suitePki;
        suitePki = nullptr;
    }
    void Use(const std::string &name)
    {
        pki = suitePki;
        certificate = name;
        ZelCsSarvoProxyTcpTransportTest::SetUp();
    }
    void SetUp() override {}
    static zeltlstest::TestPki *suitePki;
};

zeltlstest::TestPki *ZelCsSarvoProxyTcpTlsTest::suitePki = nullptr;

TEST_F(ZelCsSarvoProxyTcpTlsTest, TunnelsThroughAVerifiedProxy)
{
    Use("proxy");
    TcpEcho echo;
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(Send("over tls"));
    ASSERT_TRUE(owner.WaitFor("complete 1"));
    ASSERT_TRUE(Eventually([&] { return owner.Data() == "over tls"; }));
}

TEST_F(ZelCsSarvoProxyTcpTlsTest, RefusesAProxyCertificateForAnotherName)
{
    Use("other");
    TcpEcho echo;
    ASSERT_NE(Connect(echo.Address()), nullptr);
    ASSERT_TRUE(owner.WaitFor("complete 0"));
    EXPECT_EQ(server->Count("\"code\": 2001"), 0);
}

}  // namespace
