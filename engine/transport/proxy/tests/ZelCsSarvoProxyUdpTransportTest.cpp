// The proxied UDP transport against the media-proxy test server: socket
// creation and its 15-second limit, datagrams to a loopback echo and back,
// socket pairs, the proxy's refusals, pings and the replacement of the
// control connection. Creation and ping timers run on a timer manager the
// test drives by hand on the virtual clock.
#include <gtest/gtest.h>

#include <thread>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsSarvoProxyTestSupport.h"
#include "ZelCsSarvoProxyUdpTransport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"

namespace {

using namespace zelsarvotest;

// Fixture that runs the transport on two threads' worth of activity: the socket loop handles
// traffic in real time, while timers run on the test's thread inside Period. Tests therefore wait
// with WaitFor or Eventually for what the network does, and step the virtual clock for what the
// timers do. The flags record how far the set-up got, so that TearDown undoes just that part.
class ZelCsSarvoProxyUdpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsSarvoProxyInitialize());
        initialized = true;
        // After the start-up: a listener takes the categories that exist.
        logs.reset(new zeltest::CapturingListener());
        // The clock starts at 1000 s and is installed before the timer manager is constructed, so
        // the manager sees virtual time from its beginning.
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        clockInstalled = true;
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetMalloc()), nullptr);
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetMalloc()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetMalloc()),
                  nullptr);
        // Set after the timer manager, the loop and the TCP transport all exist, so this one flag
        // covers the three in TearDown.
        loopMade = true;
    }
    // The certificates are made once and shared by the tests of the suite, which only read them.
    static void SetUpTestSuite()
    {
        pki = new zeltlstest::TestPki();
        ASSERT_TRUE(pki->ok());
        ASSERT_TRUE(pki->MakeCa("ca"));
        // The proxy is reached as 127.0.0.1: its name is that address.
        ASSERT_TRUE(pki->MakeLeaf("proxy", "ca", "/CN=proxy.test", "IP:127.0.0.1"));
        // Signed by the same CA as "proxy", so a refusal of this certificate can come only from
        // its name.
        ASSERT_TRUE(pki->MakeLeaf("other", "ca", "/CN=other.test", "DNS:other.test"));
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }
    // The server with these arguments and the transport over it; with tls,
    // the server presents certificate and the transport trusts the test CA
    // when trustCa.
    void StartProxy(std::vector<std::string> arguments = {}, const std::string &certificate = "",
                    bool trustCa = true)
    {
        // An empty certificate name means a plain connection: the server gets no certificate
        // arguments and the transport is constructed with 0 for TLS.
        if (!certificate.empty())
        {
            arguments.push_back("--cert=" + pki->Path(certificate + ".pem"));
            arguments.push_back("--key=" + pki->Path(certificate + ".key"));
        }
        server.reset(new ProxyServer(arguments));
        // A failed assertion here returns from StartProxy with transportMade still false, so
        // TearDown leaves the unconstructed transport alone.
        ASSERT_TRUE(server->ok()) << server->Output();
        Str proxy(server->Address()), ca(pki->Path("ca.pem"));
        // With trustCa false the CA argument is null, which leaves the transport without the test
        // CA.
        ASSERT_NE(ZelCsSarvoProxyUdpTransportConstruct(&udp, nullptr, ZelTcpTransportGetTransport(&tcp),
                                                       certificate.empty() ? 0 : 1, trustCa ? &ca.s : nullptr,
                                                       &proxy.s, &timers, ZelAllocatorGetMalloc()),
                  nullptr);
        transport = ZelCsSarvoProxyUdpTransportGetTransport(&udp);
        transportMade = true;
    }
    // Takes things down in dependency order: connections, their sockets, the running loop, the
    // proxy transport, then the TCP transport, loop and timers beneath it. The clock goes after
    // the timers that read it.
    void TearDown() override
    {
        if (transportMade)
        {
            // A connection is destroyed through the socket it was made on, which is why owners
            // remembers that socket, and before the socket itself is destroyed.
            for (ZelTransportConnection *c : connections)
                ZelTransportSocketDestroyConnection(c->plugIn == nullptr ? nullptr : owners[c], c);
            for (ZelTransportSocket *s : sockets)
                ZelTransportDestroySocket(transport, s);
        }
        // The loop is stopped before the transports are destructed, so it no longer works on them
        // while they go away.
        if (loopMade)
            ZelSocketTimerLoopStop(&loop);
        if (transportMade)
            ZelCsSarvoProxyUdpTransportDestruct(&udp);
        if (loopMade)
        {
            ZelTcpTransportDestruct(&tcp);
            ZelSocketTimerLoopDestruct(&loop);
            ZelTimerManagerDestruct(&timers);
        }
        if (clockInstalled)
            ZelTimeVirtualClockUninstall();
        // Released before the library is uninitialized, the reverse of the order in SetUp.
        logs.reset();
        if (initialized)
            ZelCsSarvoProxyUninitialize();
    }

    // The caller owns the result and must call ZelTransportAddressDestruct on it. A parse failure
    // is recorded as a test failure but does not stop the test.
    ZelTransportAddress Address(const std::string &text)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport, text.c_str(), (ZelUint32)text.size()), nullptr);
        return a;
    }
    // CreateSocket on a thread of its own (it blocks); while it runs, step
    // drives the clock and timers when given.
    ZelTransportSocket *Create(const std::string &local, std::function<void()> step = nullptr)
    {
        // The creator thread uses this address by pointer, so it is destructed only after the
        // join.
        ZelTransportAddress a = Address(local);
        std::atomic<bool> done{false};
        ZelTransportSocket *made = nullptr;
        std::thread creator([&] {
            made = ZelTransportCreateSocket(transport, &a);
            done = true;
        });
        // Runs on the test's thread while the creator is blocked, so that a step can fire the
        // timer that ends the wait. Without a step the proxy's answer has to end it.
        if (step)
            step();
        creator.join();
        ZelTransportAddressDestruct(&a);
        // Sockets that were made are registered for TearDown; a null result is simply returned for
        // the test to judge.
        if (made != nullptr)
            sockets.push_back(made);
        return made;
    }
    // Gives the socket's local address as text, or an empty string when the socket has none to
    // report.
    std::string LocalText(ZelTransportSocket *s)
    {
        ZelTransportAddress a;
        if (!ZelTransportSocketGetLocalAddress(s, &a))
            return "";
        char text[64];
        ZelTransportAddressGetAddressAsStr(&a, text, sizeof(text));
        ZelTransportAddressDestruct(&a);
        return text;
    }
    ZelTransportConnection *Flow(ZelTransportSocket *s, const std::string &remote)
    {
        ZelTransportAddress a = Address(remote);
        // Starts at -1 so that a call that never sets the state fails the check below.
        ZelInt32 state = -1;
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(s, &a, nullptr, &state);
        ZelTransportAddressDestruct(&a);
        // The result and the state must agree: a flow is either connected at once or fails, with
        // no pending state in between.
        EXPECT_EQ(state, c != nullptr ? ZEL_TRANSPORT_CONNECT_CONNECTED : ZEL_TRANSPORT_CONNECT_FAILED);
        if (c != nullptr)
        {
            connections.push_back(c);
            owners[c] = s;
        }
        return c;
    }
    bool Send(ZelTransportConnection *c, const std::string &text)
    {
        return ZelTransportConnectionSend(c, text.data(), (ZelUint32)text.size()) != 0;
    }
    // One ping period on the virtual clock.
    void Period(ZelTime by = ZEL_TIME_NS_PER_SEC)
    {
        // Moving the clock fires nothing by itself; due timers run in the Execute call. Tests that
        // only want time to pass, such as a slow ping answer, advance the clock directly.
        ZelTimeVirtualClockAdvance(by);
        ZelTimerManagerExecute(&timers, 0);
    }
    ZelCsSarvoProxyUdpSocket *Of(ZelTransportSocket *s) { return ZelCsSarvoProxyUdpTransportSocketGet(s); }
    // Reads the state under the socket's mutex, because ping answers change it from the loop's
    // side while the test polls.
    ZelUint32 PingState(ZelTransportSocket *s)
    {
        ZelCsSarvoProxyUdpSocket *p = Of(s);
        ZelMutexLock(&p->mutex);
        ZelUint32 v = p->pingState;
        ZelMutexUnlock(&p->mutex);
        return v;
    }

    static zeltlstest::TestPki *pki;
    bool initialized = false, clockInstalled = false, loopMade = false, transportMade = false;
    std::unique_ptr<zeltest::CapturingListener> logs;
    ZelTimerManager timers;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    // TearDown does not reset the server, so it is still running while the transport and its
    // connections are closed.
    std::unique_ptr<ProxyServer> server;
    ZelCsSarvoProxyUdpTransport udp;
    ZelTransport *transport = nullptr;
    std::vector<ZelTransportSocket *> sockets;
    std::vector<ZelTransportConnection *> connections;
    std::map<ZelTransportConnection *, ZelTransportSocket *> owners;
    Owner owner;
};

zeltlstest::TestPki *ZelCsSarvoProxyUdpTransportTest::pki = nullptr;

TEST_F(ZelCsSarvoProxyUdpTransportTest, CreatesTheSocketOnTheProxyAndEchoesDatagrams)
{
    StartProxy();
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    // The local port 0 is passed on as the body "0", which leaves the choice of port to the proxy.
    EXPECT_TRUE(server->WaitFor("\"code\": 2004, \"parameter\": 0, \"body\": \"0\""));
    std::vector<std::string> m;
    std::string out = server->Output();
    ASSERT_TRUE(quorveltest::Regex("\"code\": 20040, \"parameter\": 0, \"body\": \"([^\"]+)\"").Search(out, &m));
    // The local address reported to the owner is the one the proxy sent back, not that of the
    // control connection.
    EXPECT_EQ(LocalText(s), m[1]);
    ASSERT_TRUE(ZelTransportSocketStart(s, &owner.base));
    // The datagram below is sent only after this line, since its echo can be forwarded only once
    // the proxy's socket is started.
    ASSERT_TRUE(server->WaitFor("\"code\": 20050"));
    ZelTransportConnection *c = Flow(s, echo.Address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Send(c, "hello"));
    ASSERT_TRUE(owner.WaitFor("packet " + echo.Address() + " hello"));
    // The two parts must leave as one datagram: "ab" and "cd" come back as a single "abcd".
    ZelGatherBuffer parts[] = {{"ab", 2}, {"cd", 2}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(c, parts, 2));
    ASSERT_TRUE(owner.WaitFor("packet " + echo.Address() + " abcd"));
    // A second Start sends nothing.
    EXPECT_FALSE(ZelTransportSocketStart(s, &owner.base));
    // The comma keeps the match from also counting codes that merely begin with 2005, such as the
    // 20050 seen above.
    EXPECT_EQ(server->Count("\"code\": 2005,"), 1);
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, SocketPairTakesTheNextProxyPort)
{
    StartProxy();
    ZelTransportAddress first = Address("0.0.0.0:0");
    ZelTransportSocket *a = nullptr, *b = nullptr;
    std::thread creator([&] { ZelTransportCreateSocketPair(transport, &first, nullptr, &a, &b); });
    // No timer has to fire here, so the test can join at once and let the proxy's answers finish
    // the call.
    creator.join();
    ZelTransportAddressDestruct(&first);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    sockets.push_back(a);
    sockets.push_back(b);
    // The pair is checked relative to the first port: if the proxy gave 40000, the second request
    // must ask for "40001" and the second socket must report it.
    int p = ZelCsSarvoProxyGetPortNum(nullptr == a ? nullptr : &Of(a)->proxyUdpAddress);
    EXPECT_EQ(LocalText(b), "127.0.0.1:" + std::to_string(p + 1));
    EXPECT_TRUE(server->WaitFor("\"code\": 2004, \"parameter\": 0, \"body\": \"" + std::to_string(p + 1) + "\""));
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, SilentProxyTimesOutAfterFifteenSeconds)
{
    StartProxy({"--fault", "create=silent"});
    ZelTransportSocket *s = Create("0.0.0.0:0", [&] {
        ASSERT_TRUE(server->WaitFor("\"code\": 2004"));
        // The clock may move only after the request's timer exists. A timer started after the
        // advance would count its 15 s from the later time and would not fire.
        ASSERT_TRUE(Eventually([&] { return ZelTimerManagerGetTimerCount(&timers, 0) == 1; }));
        // Stops one nanosecond short of the limit, where the timer must still be pending. The
        // Period(1) below reaches exactly 15 s and ends the blocked call.
        Period(15 * ZEL_TIME_NS_PER_SEC - 1);
        EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 1u);
        Period(1);
    });
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_ERROR, "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on "
                                             "ProxyServer failed or timed out.")
                  .size(),
              1u);
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, RefusedCreateReturnsNull)
{
    StartProxy({"--fault", "create=refuse"});
    EXPECT_EQ(Create("0.0.0.0:0"), nullptr);
    // The null result must come from the proxy's refusal and not from a time-out: the clock is
    // never moved in this test.
    EXPECT_TRUE(server->WaitFor("\"code\": 20041"));
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, FailedStartLeavesTheSocketUsable)
{
    StartProxy({"--fault", "start=fail"});
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    // Start succeeds although the proxy will refuse, because the refusal arrives later and shows
    // up only as a logged warning.
    ASSERT_TRUE(ZelTransportSocketStart(s, &owner.base));
    ASSERT_TRUE(server->WaitFor("\"code\": 20051"));
    ASSERT_TRUE(Eventually([&] { return !logs->Find(ZEL_LOG_LEVEL_WARNING, "failed, no data will be received.").empty(); }));
    ZelTransportConnection *c = Flow(s, echo.Address());
    EXPECT_TRUE(Send(c, "still"));
    EXPECT_TRUE(server->WaitFor("\"code\": 2007"));
    // The refusal costs the socket its incoming data but not its state, so sending still works.
    EXPECT_EQ(Of(s)->state, (ZelUint32)PROXY_UDP_CREATED);
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, PingsEverySecondWithIncreasingSequence)
{
    StartProxy();
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    for (int i = 1; i <= 3; i++)
    {
        Period();
        ASSERT_TRUE(server->WaitFor("\"code\": 20091, \"parameter\": " + std::to_string(i)));
        // The answer must be in before the next period begins, because a ping still unanswered at
        // the following expiry starts a replacement.
        ASSERT_TRUE(Eventually([&] { return PingState(s) == PROXY_PING_ANSWERED; }));
    }
    EXPECT_EQ(server->Count("\"code\": 20091"), 3);
    // The virtual clock stands still between a ping and its answer, so each round trip measures 0
    // ms.
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_INFO, "ping response OK (0 ms)").size(), 3u);
}

// The limit tightens with good answers: each must come within 500 ms and
// within 100 ms more than the last good one.
TEST_F(ZelCsSarvoProxyUdpTransportTest, PingLimitFollowsTheLastGoodRoundTrip)
{
    // The server keeps its ping answers back until the release command, which lets the test choose
    // each round trip.
    StartProxy({"--fault", "ping=hold"});
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    // With no earlier answer 300 ms is under 500. Then 399 is under 300 + 100 and becomes the new
    // reference. 499 is under 500 but equals 399 + 100, so it is refused: the bound itself is
    // already too late.
    struct Step
    {
        ZelTime roundTripMs;
        ZelUint32 state;
    } steps[] = {{300, PROXY_PING_ANSWERED}, {399, PROXY_PING_ANSWERED}, {499, PROXY_PING_REPLACE}};
    ZelTime sinceExpiry = 0;
    int sequence = 0;
    for (const Step &step : steps)
    {
        SCOPED_TRACE(step.roundTripMs);
        // The timer keeps its one-second beat, so the time already spent on the last answer is
        // subtracted: the advances are 1000, 700 and 601 ms.
        Period(ZEL_TIME_NS_PER_SEC - sinceExpiry);
        ASSERT_TRUE(server->WaitFor("\"code\": 20091, \"parameter\": " + std::to_string(++sequence)));
        sinceExpiry = step.roundTripMs * ZEL_TIME_NS_PER_MS;
        // Advanced without running timers and before the release, so the measured round trip is
        // exactly the step's value.
        ZelTimeVirtualClockAdvance(sinceExpiry);
        ASSERT_TRUE(server->Control("{\"release\": \"pings\"}"));
        // Waits for any outcome rather than the expected one, so a wrong state fails the
        // comparison below with its value.
        ASSERT_TRUE(Eventually([&] { return PingState(s) != PROXY_PING_OUTSTANDING; }));
        EXPECT_EQ(PingState(s), step.state);
    }
}

// A slow answer, then the switch: the proxy's socket and its public address
// survive and datagrams keep flowing on the new control connection.
TEST_F(ZelCsSarvoProxyUdpTransportTest, SlowPingReplacesTheControlConnection)
{
    StartProxy({"--fault", "ping=hold"});
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    std::string before = LocalText(s);
    ASSERT_TRUE(ZelTransportSocketStart(s, &owner.base));
    ZelTransportConnection *c = Flow(s, echo.Address());
    Period();
    ASSERT_TRUE(server->WaitFor("\"code\": 20091, \"parameter\": 1"));
    ZelTimeVirtualClockAdvance(600 * ZEL_TIME_NS_PER_MS);
    ASSERT_TRUE(server->Control("{\"release\": \"pings\"}"));
    // The late answer only marks the connection for replacement; the new connection is started by
    // the next expiry.
    ASSERT_TRUE(Eventually([&] { return PingState(s) == PROXY_PING_REPLACE; }));
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_WARNING, "ping response took too long (600 ms)").size(), 1u);
    // 600 ms of the second have passed, so 400 ms more reach that expiry.
    Period(400 * ZEL_TIME_NS_PER_MS);
    std::string port = before.substr(before.find(':') + 1);
    ASSERT_TRUE(server->WaitFor("\"conn\": 2, \"dir\": \"in\", \"code\": 20042, \"parameter\": " + port));
    ASSERT_TRUE(server->WaitFor("\"code\": 20043"));
    ASSERT_TRUE(server->WaitFor("{\"conn\": 1, \"event\": \"closed\"}"));
    EXPECT_EQ(PingState(s), (ZelUint32)PROXY_PING_IDLE);
    EXPECT_EQ(LocalText(s), before);
    // The flow made before the switch is used again without being recreated, and Start is not
    // repeated.
    ASSERT_TRUE(Send(c, "after"));
    ASSERT_TRUE(owner.WaitFor("packet " + echo.Address() + " after"));
    // Shows that the datagram went out on the second control connection.
    EXPECT_TRUE(server->WaitFor("\"conn\": 2, \"dir\": \"in\", \"code\": 2007"));
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, RefusedReplacementClosesTheSocket)
{
    StartProxy({"--fault", "ping=drop", "--fault", "replace=fail"});
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    ZelTransportConnection *c = Flow(s, echo.Address());
    Period();
    ASSERT_TRUE(server->WaitFor("\"code\": 20091"));
    // Unanswered one period later: the replacement starts in this expiry.
    Period();
    ASSERT_TRUE(server->WaitFor("\"code\": 20044"));
    // The refusal is handled on the loop's side some time after the server prints it, so sends are
    // repeated until one fails.
    ASSERT_TRUE(Eventually([&] { return !Send(c, "x"); }));
    // Drops what the refusal and the repeated sends logged, so the check below sees only the last
    // send: on a closed socket it must fail without logging an error.
    logs->Clear();
    EXPECT_FALSE(Send(c, "later"));
    EXPECT_TRUE(logs->Find(ZEL_LOG_LEVEL_ERROR, "").empty());
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, LostControlConnectionIsReplacedWithinAPeriod)
{
    StartProxy();
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(s, &owner.base));
    ZelTransportConnection *c = Flow(s, echo.Address());
    // The proxy's socket forwards once started: Start UDP must be in first.
    ASSERT_TRUE(server->WaitFor("\"code\": 20050"));
    ASSERT_TRUE(server->Control("{\"close\": 1}"));
    // The loss is noticed asynchronously. Waiting until the pointer is null, read under the mutex,
    // makes sure that the next send meets a socket without a control connection.
    ASSERT_TRUE(Eventually([&] {
        ZelMutexLock(&Of(s)->mutex);
        bool gone = Of(s)->controlConnection == nullptr;
        ZelMutexUnlock(&Of(s)->mutex);
        return gone;
    }));
    // A datagram sent in the gap is refused, not queued for the next connection.
    EXPECT_FALSE(Send(c, "meanwhile"));
    // No ping has to fail first: the next expiry sees the missing connection and starts the
    // replacement.
    Period();
    ASSERT_TRUE(server->WaitFor("\"code\": 20043"));
    ASSERT_TRUE(Send(c, "back"));
    ASSERT_TRUE(owner.WaitFor("packet " + echo.Address() + " back")) << server->Output();
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, TlsControlConnectionTrustsTheCaListAndTheProxyName)
{
    // The transport reaches the proxy by IP address, which this certificate lists as its name, so
    // both the chain and the name check pass.
    StartProxy({}, "proxy");
    UdpEcho echo;
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(s, &owner.base));
    ZelTransportConnection *c = Flow(s, echo.Address());
    ASSERT_TRUE(Send(c, "secret"));
    ASSERT_TRUE(owner.WaitFor("packet " + echo.Address() + " secret"));
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, TlsRefusesAnUntrustedOrMisnamedProxy)
{
    struct Case
    {
        const char *name;
        const char *certificate;
        bool trustCa;
    } cases[] = {
        {"certificate for another name", "other", true},
        // The test CA is in no system store.
        {"no CA list", "proxy", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // The transport of the previous case lives in the same storage and must be destructed
        // before StartProxy constructs the next one. No socket is left on it, since its Create
        // gave null.
        if (transportMade)
            ZelCsSarvoProxyUdpTransportDestruct(&udp);
        // Cleared before StartProxy, so that if that fails TearDown does not destruct the
        // transport a second time.
        transportMade = false;
        StartProxy({}, c.certificate, c.trustCa);
        EXPECT_EQ(Create("0.0.0.0:0"), nullptr);
        // The refusal comes during the handshake, before a create request has been sent to the
        // proxy.
        EXPECT_EQ(server->Count("\"code\": 2004"), 0);
    }
}

// A stopped server completes no TLS handshake: the replacement stays
// pending and is abandoned 15 s after it began, a new one starting in the
// same expiry.
TEST_F(ZelCsSarvoProxyUdpTransportTest, ReplacementStillConnectingAfterFifteenSecondsIsRestarted)
{
    StartProxy({}, "proxy");
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    // The kernel still accepts TCP connections for a stopped process, so the replacement gets as
    // far as TLS and then hangs there.
    server->Signal(SIGSTOP);
    Period();  // ping 1, never answered
    Period();  // unanswered: the replacement starts
    const char kStart[] = "initiating replacement TCP connection.";
    ASSERT_EQ(logs->Find(ZEL_LOG_LEVEL_INFO, kStart).size(), 1u);
    // Fourteen periods bring the replacement to 14 s, where it must still be pending. The
    // fifteenth aborts it and logs a second start.
    for (int i = 0; i < 14; i++)
        Period();
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_WARNING, "replacement TCP connect took too long, aborting.").size(), 0u);
    Period();
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_WARNING, "replacement TCP connect took too long, aborting.").size(), 1u);
    EXPECT_EQ(logs->Find(ZEL_LOG_LEVEL_INFO, kStart).size(), 2u);
    // Lets the server run again before TearDown closes the connections to it.
    server->Signal(SIGCONT);
}

TEST_F(ZelCsSarvoProxyUdpTransportTest, TlsReplacementRefusesAMisnamedProxy)
{
    StartProxy({"--fault", "ping=drop"}, "proxy");
    ZelTransportSocket *s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    // The certificate is swapped after the first control connection is up, so only the replacement
    // meets the wrong name. This shows that the name is checked on every new connection, not just
    // the first.
    ASSERT_TRUE(server->Control("{\"certificate\": [\"" + pki->Path("other.pem") + "\", \"" +
                                pki->Path("other.key") + "\"]}"));
    Period();
    ASSERT_TRUE(server->WaitFor("\"code\": 20091"));
    // The dropped ping is still unanswered at this expiry, which starts the replacement.
    Period();
    ASSERT_TRUE(Eventually([&] {
        return !logs->Find(ZEL_LOG_LEVEL_WARNING, "replacement connection attempt to SarvoProxy server failed").empty();
    }));
    // The proxy socket's port is never sent over a connection whose certificate was refused.
    EXPECT_EQ(server->Count("\"code\": 20042"), 0);
    // The failed attempt leaves the need for a replacement on record.
    EXPECT_EQ(PingState(s), (ZelUint32)PROXY_PING_REPLACE);
}

}  // namespace
