// The conference transport stacks: which layers each combination of inputs
// builds and registers, that every failure leaves nothing registered but the
// framework's own transports, and the stacks against real peers (tinyproxy
// for a plain CONNECT, the media-proxy test server for media over TCP).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppLogicTransports.h"
#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsSarvoProxyTestSupport.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelAppFramework.h"
#include "ZelTransportManager.h"

namespace {

using zeltransporttest::Eventually;
using zelwebproxytest::kPython;
using zelwebproxytest::Peer;
using zelwebproxytest::PeerScript;

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// A started engine (modules and the transport manager): the framework's
// shared TCP and UDP transports are registered under their names and handed
// to the conference transports by the start itself.
class LogicTransports : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        logic_.allocator = ZelAllocatorGetDefault();
        state_ = AppLogicGetConnectivity(&logic_);
        state_->secureSignaling.store(0);
        state_->viaSarvoProxy.store(0);
        ASSERT_NE(Tcp(), nullptr);
        ASSERT_NE(Udp(), nullptr);
        ASSERT_EQ(Registered("TCP"), Tcp());
        ASSERT_EQ(Registered("UDP"), Udp());
    }
    void TearDown() override
    {
        DestroyCsSignalingTransport(&logic_);
        DestroyCsMediaTransport(&logic_);
        EngineFolders::TearDown();
    }
    static ZelTransportManager *Manager() { return ZelTransportManagerGetDefault(); }
    static ZelTransport *Tcp() { return ZelAppGetTcpTransport(); }
    static ZelTransport *Udp() { return ZelAppGetUdpTransport(); }
    static ZelTransport *Registered(const char *name) { return ZelTransportManagerGetTransport(Manager(), name); }

    // A connection to destination through the transport, on a started socket
    // of owner's; null when a step fails.
    static ZelTransportConnection *Connect(ZelTransport *top, const std::string &destination,
                                           zelwebproxytest::Owner *owner, ZelTransportSocket **socket)
    {
        owner->base.plugIn = zelwebproxytest::OwnerTable();
        ZelTransportAddress local;
        if (ZelTransportAddressConstructDefault(&local, top) == nullptr) return nullptr;
        *socket = ZelTransportCreateSocket(top, &local);
        ZelTransportAddressDestruct(&local);
        if (*socket == nullptr || !ZelTransportSocketStart(*socket, &owner->base)) return nullptr;
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, top, destination.c_str(),
                                                   (ZelUint32)destination.size()) == nullptr)
            return nullptr;
        ZelInt32 connectState = -1;
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(*socket, &remote, owner, &connectState);
        ZelTransportAddressDestruct(&remote);
        return c;
    }

    // Only the framework's transports are registered.
    void ExpectOnlyFramework(const std::string &where)
    {
        EXPECT_EQ(Registered("TCP"), Tcp()) << where;
        EXPECT_EQ(Registered("UDP"), Udp()) << where;
        EXPECT_EQ(Registered("TLS"), nullptr) << where;
        EXPECT_EQ(state_->mediaTransport, nullptr) << where;
        EXPECT_EQ(state_->signalingTransport, nullptr) << where;
    }

    OutRecorder out_;
    AppLogic logic_{};
    AppLogicConnectivity *state_ = nullptr;
};

TEST_F(LogicTransports, StacksFollowTheInputs)
{
    struct Case
    {
        const char *sarvoProxy, *webProxy, *webPort;
        bool secure;
        bool mediaTcp, webProxyTls;
        const char *webTarget;
    };
    const Case cases[] = {
        {"", "", "", false, false, false, ""},
        {nullptr, nullptr, nullptr, true, false, false, ""},
        {"", "192.0.2.7", "8080", false, true, false, "192.0.2.7:8080"},
        {"", "192.0.2.7", "", true, true, true, "192.0.2.7:443"},
        {"", "192.0.2.7", "0", false, true, true, "192.0.2.7:443"},
        {"", "192.0.2.7", "99999", false, true, true, "192.0.2.7:443"},
        {"192.0.2.9", "", "", false, true, false, ""},
        {"192.0.2.9", "192.0.2.7", "3128", true, true, false, "192.0.2.7:3128"},
    };
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(&logic_);
    for (const Case &c : cases) {
        const std::string where = std::string("sarvo '") + (c.sarvoProxy ? c.sarvoProxy : "(null)") + "' web '" +
                                  (c.webProxy ? c.webProxy : "(null)") + "' port '" + (c.webPort ? c.webPort : "") +
                                  "' secure " + std::to_string(c.secure);
        state_->secureSignaling.store(c.secure ? 1 : 0);
        AppLogicTransportInputs inputs = {c.sarvoProxy, "4443", c.webProxy, c.webPort, "", "", ZEL_FALSE};
        ASSERT_TRUE(LogicCreateConferenceTransports(&logic_, &inputs)) << where;
        const bool web = c.webTarget[0] != '\0';
        const bool sarvo = c.sarvoProxy != nullptr && c.sarvoProxy[0] != '\0';

        // Media: a TCP base whenever a proxy is in the way.
        EXPECT_EQ(t->mediaTcpLoopBuilt, c.mediaTcp ? 1 : 0) << where;
        EXPECT_EQ(t->mediaUdpLoopBuilt, c.mediaTcp ? 0 : 1) << where;
        EXPECT_EQ(Registered("UDP"), state_->mediaTransport) << where;
        EXPECT_NE(state_->mediaTransport, Udp()) << where;
        EXPECT_EQ(t->mediaWebProxyBuilt, web ? 1 : 0) << where;
        EXPECT_EQ(t->signalingWebProxyBuilt, web ? 1 : 0) << where;
        if (web) {
            for (ZelCsWebProxyTransport *w : {&t->mediaWebProxy, &t->signalingWebProxy}) {
                EXPECT_EQ(w->useTls, c.webProxyTls ? 1 : 0) << where;
                EXPECT_STREQ(ZelStringCStr(&w->proxyAddressText), c.webTarget) << where;
                EXPECT_EQ(w->credentialsPointer, nullptr) << where;
            }
            EXPECT_EQ(t->mediaWebProxy.tcpTransport, ZelTcpTransportGetTransport(&t->mediaTcp)) << where;
            EXPECT_EQ(t->signalingWebProxy.tcpTransport, ZelTcpTransportGetTransport(&t->signalingTcp)) << where;
        }
        EXPECT_EQ(t->mediaSarvoProxyBuilt, sarvo ? 1 : 0) << where;
        EXPECT_EQ(t->signalingSarvoProxyBuilt, sarvo ? 1 : 0) << where;
        EXPECT_EQ(state_->viaSarvoProxy.load(), sarvo ? 1 : 0) << where;
        if (sarvo) {
            ZelTransport *below = web ? ZelCsWebProxyTransportGetTransport(&t->signalingWebProxy)
                                      : ZelTcpTransportGetTransport(&t->signalingTcp);
            EXPECT_EQ(t->signalingSarvoProxy.lower.tcpTransport, below) << where;
            EXPECT_EQ(state_->mediaTransport, ZelCsSarvoProxyUdpTransportGetTransport(&t->mediaSarvoProxy)) << where;
        }

        // Signalling: TLS on top when secure, and then the framework keeps "TCP".
        EXPECT_EQ(t->signalingTlsBuilt, c.secure ? 1 : 0) << where;
        if (c.secure) {
            EXPECT_EQ(Registered("TLS"), state_->signalingTransport) << where;
            EXPECT_EQ(Registered("TCP"), Tcp()) << where;
        } else {
            EXPECT_EQ(Registered("TCP"), state_->signalingTransport) << where;
            EXPECT_NE(state_->signalingTransport, Tcp()) << where;
        }

        DestroyCsSignalingTransport(&logic_);
        DestroyCsMediaTransport(&logic_);
        ExpectOnlyFramework(where);
        EXPECT_EQ(state_->viaSarvoProxy.load(), 0) << where;
    }
}

// Every allocation of the build refused in turn: each failure undoes its
// steps, leaves no block behind and gives the framework its names back.
TEST_F(LogicTransports, EveryFailedStepLeavesOnlyTheFrameworkRegistered)
{
    zeltest::CapturingListener log;
    for (const bool secure : {true, false}) {
        state_->secureSignaling.store(secure ? 1 : 0);
        AppLogicTransportInputs inputs = {"192.0.2.9", "", "192.0.2.7", "8080", "user", "secret", ZEL_TRUE};
        long failures = 0;
        long needed = 0;
        {
            ZelRuntimeTestAllocator counting;
            logic_.allocator = counting.Get();
            ASSERT_TRUE(LogicCreateConferenceTransports(&logic_, &inputs));
            DestroyCsSignalingTransport(&logic_);
            DestroyCsMediaTransport(&logic_);
            needed = counting.Calls();
            EXPECT_EQ(counting.Outstanding(), 0);
            logic_.allocator = ZelAllocatorGetDefault();
        }
        printf("secure %d: %ld allocations\n", (int)secure, needed);
        for (long failAt = 1;; ++failAt) {
            ZelRuntimeTestAllocator allocator;
            logic_.allocator = allocator.Get();
            allocator.FailAt(failAt);
            const ZelBool built = LogicCreateConferenceTransports(&logic_, &inputs);
            const std::string where = "secure " + std::to_string(secure) + ", allocation " + std::to_string(failAt);
            if (built) {
                DestroyCsSignalingTransport(&logic_);
                DestroyCsMediaTransport(&logic_);
            } else {
                ++failures;
            }
            ExpectOnlyFramework(where);
            EXPECT_EQ(allocator.Outstanding(), 0) << where;
            logic_.allocator = ZelAllocatorGetDefault();
            if (built) break;
            ASSERT_LE(failAt, needed) << "the build never succeeded";
        }
        EXPECT_GT(failures, 10) << "secure " << secure;
    }
    // A failing TLS layer is among the refused steps, and no credentials
    // reached the log on the way.
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "ZelCsTlsTransportConstruct() returned error!").empty());
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "ZelCsWebProxyTransportConstruct() returned error!").empty());
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "ZelCsSarvoProxyUdpTransportConstruct() returned error!").empty());
    const auto auth = log.Find(ZEL_LOG_LEVEL_DEBUG, "using webproxy auth");
    ASSERT_FALSE(auth.empty());
    for (const auto &r : log.Records()) EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;
}

// A name already taken fails the registration: the layers go again, the
// framework's transports stay where they were.
TEST_F(LogicTransports, TakenNameFailsRegistrationAndUndoes)
{
    // A TLS transport of someone else's holds the name "TLS".
    ZelCsTlsTransport otherTls;
    ASSERT_NE(ZelCsTlsTransportConstruct(&otherTls, "TLS", Tcp(), nullptr, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(Manager(), ZelCsTlsTransportGetTransport(&otherTls)));
    state_->secureSignaling.store(1);
    AppLogicTransportInputs inputs = {"192.0.2.9", "", "", "", "", "", ZEL_FALSE};
    EXPECT_FALSE(LogicCreateConferenceTransports(&logic_, &inputs));
    EXPECT_EQ(Registered("TCP"), Tcp());
    EXPECT_EQ(Registered("UDP"), Udp());
    EXPECT_EQ(Registered("TLS"), ZelCsTlsTransportGetTransport(&otherTls));
    EXPECT_EQ(state_->mediaTransport, nullptr);
    EXPECT_EQ(state_->signalingTransport, nullptr);
    ZelTransportManagerUnregisterTransport(Manager(), ZelCsTlsTransportGetTransport(&otherTls));
    ZelCsTlsTransportDestruct(&otherTls);
}

// A port other than 443 is a plain CONNECT: tinyproxy sees the request and
// the tunnel carries bytes to the echo service behind it.
TEST_F(LogicTransports, WebProxyPortGivesPlainConnectThroughTinyproxy)
{
    Peer echo({kPython, PeerScript("webproxy.py"), "--echo"});
    const int echoPort = echo.Port("echo");
    ASSERT_NE(echoPort, 0) << echo.Output();
    Peer proxy({kPython, PeerScript("runpeer.py"), "tinyproxy", "--connect-port", std::to_string(echoPort)});
    const int proxyPort = proxy.Port("listening");
    ASSERT_NE(proxyPort, 0) << proxy.Output();

    const std::string port = std::to_string(proxyPort);
    AppLogicTransportInputs inputs = {"", "", "127.0.0.1", port.c_str(), "", "", ZEL_FALSE};
    ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &inputs));
    ZelTransport *top = Registered("TCP");
    ASSERT_EQ(top, state_->signalingTransport);

    zelwebproxytest::Owner owner;
    ZelTransportSocket *socket = nullptr;
    const std::string destination = Loopback(echoPort);
    ZelTransportConnection *c = Connect(top, destination, &owner, &socket);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0; }));
    EXPECT_EQ(owner.succeeded, 1);
    const std::string ping = "through the conference stack";
    ASSERT_TRUE(ZelTransportConnectionSend(c, ping.data(), (ZelUint32)ping.size()));
    EXPECT_TRUE(Eventually([&] { return owner.Data() == ping; })) << owner.Data();
    EXPECT_TRUE(proxy.WaitFor("CONNECT " + destination)) << proxy.Output();

    ZelSocketTimerLoopStop(&AppLogicGetConferenceTransports(&logic_)->signalingLoop);
    ZelTransportSocketDestroyConnection(socket, c);
    ZelTransportDestroySocket(top, socket);
}

// Only a SarvoProxy address: media run over TCP to the media-proxy server,
// which creates the socket for the registered "UDP" transport.
TEST_F(LogicTransports, SarvoProxyCarriesMediaOverTcp)
{
    zelsarvotest::ProxyServer server;
    ASSERT_TRUE(server.ok()) << server.Output();
    const std::string port = std::to_string(server.port());
    AppLogicTransportInputs inputs = {"127.0.0.1", port.c_str(), "", "", "", "", ZEL_FALSE};
    ASSERT_TRUE(CreateCsMediaTransport(&logic_, &inputs));
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(&logic_);
    EXPECT_EQ(t->mediaTcpLoopBuilt, 1);
    EXPECT_EQ(t->mediaUdpLoopBuilt, 0);
    EXPECT_EQ(t->mediaWebProxyBuilt, 0);
    ZelTransport *top = Registered("UDP");
    ASSERT_EQ(top, ZelCsSarvoProxyUdpTransportGetTransport(&t->mediaSarvoProxy));
    ZelTransportAddress local;
    const std::string any = "0.0.0.0:0";
    ASSERT_NE(ZelTransportAddressConstructFromString(&local, top, any.c_str(), (ZelUint32)any.size()), nullptr);
    ZelTransportSocket *socket = ZelTransportCreateSocket(top, &local);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(server.WaitFor("\"code\": 2004, \"parameter\": 0, \"body\": \"0\"")) << server.Output();
    ZelTransportDestroySocket(top, socket);
}

// A media-proxy server that takes the router's connection and holds its
// answer to Open TCP: the open ends, failed, once its time-out has passed on
// the signalling loop's clock.
TEST_F(LogicTransports, SignalingOpenThroughAStalledSarvoProxyTimesOut)
{
    zelsarvotest::ProxyServer server({"--fault", "open=hold"});
    ASSERT_TRUE(server.ok()) << server.Output();
    const std::string port = std::to_string(server.port());
    AppLogicTransportInputs inputs = {"127.0.0.1", port.c_str(), "", "", "", "", ZEL_FALSE};
    // The loop's thread reads the clock from its first turn on, so the
    // virtual clock goes in first; it starts where the real one stands.
    ZelTimeVirtualClockInstall(ZelTimeGetCurrentMonotonicTime());
    ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &inputs));
    ZelTransport *top = Registered("TCP");
    ASSERT_EQ(top, state_->signalingTransport);
    zelwebproxytest::Owner owner;
    ZelTransportSocket *socket = nullptr;
    const std::string destination = Loopback(9);
    ZelTransportConnection *c = Connect(top, destination, &owner, &socket);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(server.WaitFor("\"code\": 2001")) << server.Output();
    ZelTimeVirtualClockAdvance(ZEL_SARVO_PROXY_TCP_OPEN_TIMEOUT - ZEL_TIME_NS_PER_SEC);
    EXPECT_FALSE(Eventually([&] { return owner.failed > 0; }, std::chrono::milliseconds(200))) << "ended before its time-out";
    ZelTimeVirtualClockAdvance(2 * ZEL_TIME_NS_PER_SEC);
    EXPECT_TRUE(Eventually([&] { return owner.failed > 0; }));
    EXPECT_EQ(owner.succeeded, 0);

    ZelSocketTimerLoopStop(&AppLogicGetConferenceTransports(&logic_)->signalingLoop);
    ZelTransportSocketDestroyConnection(socket, c);
    ZelTransportDestroySocket(top, socket);
    ZelTimeVirtualClockUninstall();
}

// Secure signalling addresses: the server's certificate goes unverified
// only for the account the setting names at its portal. A self-signed
// server is reached by that account and refused for every other.
TEST_F(LogicTransports, SecureAddressesSkipVerificationOnlyForTheNamedAccount)
{
    zeltlstest::TestPki pki;
    ASSERT_TRUE(pki.ok());
    ASSERT_TRUE(pki.MakeCa("self", "/CN=p.test"));
    ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, "https://p.test/services/;alice"));
    state_->secureSignaling.store(1);
    AppLogicTransportInputs inputs = {"", "", "", "", "", "", ZEL_FALSE};
    ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &inputs));
    ZelTransport *top = Registered("TLS");
    ASSERT_EQ(top, state_->signalingTransport);

    struct Case
    {
        const char *user, *portal;
        bool verified;
    };
    const Case cases[] = {{"alice", "p.test", false}, {"bob", "p.test", true}, {"alice", "q.test", true}};
    for (const Case &c : cases) {
        const std::string where = std::string(c.user) + " at " + c.portal;
        ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, c.user));
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, c.portal));
        ZelUri uri;
        ZelVector_ZelTransportAddress addresses;
        ASSERT_TRUE(LogicCreateSecureSignalingTransportAddresses(&uri, "10.0.0.2", &addresses, &logic_)) << where;
        ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&addresses), 2u) << where;
        ZelTransportAddress *local = ZelVectorAt(ZelTransportAddress)(&addresses, 0);
        const ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(local);
        ASSERT_NE(data, nullptr) << where;
        EXPECT_EQ(data->verifyServerCertificate, c.verified ? 1 : 0) << where;
        EXPECT_EQ(data->verifyHostName, c.verified ? 1 : 0) << where;
        EXPECT_STREQ(ZelStringCStr(&data->authorityList), AppCertificateStoreFilePath) << where;

        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                         "-cert", pki.Path("self.pem"), "-key", pki.Path("self.key")};
        zeltlstest::ChildProcess server(argv);
        const int port = server.WaitForNumberAfter("ACCEPT 127.0.0.1:");
        ASSERT_GT(port, 0) << server.Output();
        zelwebproxytest::Owner owner;
        owner.base.plugIn = zelwebproxytest::OwnerTable();
        ZelTransportSocket *socket = ZelTransportCreateSocket(top, local);
        ASSERT_NE(socket, nullptr) << where;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &owner.base)) << where;
        const std::string destination = Loopback(port);
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, top, destination.c_str(),
                                                         (ZelUint32)destination.size()),
                  nullptr);
        ZelInt32 connectState = -1;
        ZelTransportConnection *connection = ZelTransportSocketCreateConnection(socket, &remote, &owner, &connectState);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << where;
        ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0; })) << where;
        EXPECT_EQ(owner.succeeded.load(), c.verified ? 0 : 1) << where << server.Output();
        ZelTransportSocketDestroyConnection(socket, connection);
        ZelTransportDestroySocket(top, socket);
        ZelVectorDestruct(ZelTransportAddress)(&addresses);
        ZelUriDestruct(&uri);
    }
}

// The sign-in's proxy part fills the one list its type names, stopping at
// the count or the first empty name; texts filling their whole field are
// read within it.
TEST_F(LogicTransports, ProxyListsFollowTheSignIn)
{
    AppLogicSignInProxyPart part;
    memset(&part, 0, sizeof part);
    part.proxyType = APP_LOGIC_PROXY_TYPE_SARVO;
    part.proxyCount = 3;
    strcpy(part.sarvoProxyHost[0], "sp1.test");
    strcpy(part.sarvoProxyPort[0], "443");
    strcpy(part.sarvoProxyHost[2], "sp3.test");  // after an empty second name: not added
    strcpy(part.reverseProxyHost[0], "rp.test");
    ASSERT_TRUE(AppConfigurationAddReverseProxy(&appConfig, "old.test:1"));
    UpdateProxyList(&logic_, &part);
    ASSERT_EQ(AppConfigurationGetNumOfSarvoProxies(&appConfig), 1u);
    EXPECT_STREQ(AppConfigurationGetSarvoProxyAt(&appConfig, 0), "sp1.test:443");
    EXPECT_EQ(AppConfigurationGetNumOfReverseProxies(&appConfig), 0u);

    part.proxyType = APP_LOGIC_PROXY_TYPE_REVERSE;
    part.proxyCount = 9;  // beyond the eight places
    for (ZelUint32 i = 0; i < APP_LOGIC_PROXY_ENTRIES; ++i) {
        memset(part.reverseProxyHost[i], 'a' + (char)i, APP_LOGIC_PROXY_HOST_SIZE);
        memset(part.reverseProxyPort[i], '9', APP_LOGIC_PROXY_PORT_SIZE);
    }
    UpdateProxyList(&logic_, &part);
    EXPECT_EQ(AppConfigurationGetNumOfSarvoProxies(&appConfig), 0u);
    ASSERT_EQ(AppConfigurationGetNumOfReverseProxies(&appConfig), 8u);
    EXPECT_EQ(std::string(AppConfigurationGetReverseProxyAt(&appConfig, 7)),
              std::string(128, 'h') + ":" + std::string(8, '9'));

    zeltest::CapturingListener log;
    // A name that is only a colon, or starts with one, names no host.
    memset(&part, 0, sizeof part);
    part.proxyType = APP_LOGIC_PROXY_TYPE_SARVO;
    part.proxyCount = 3;
    strcpy(part.sarvoProxyHost[0], ":");
    strcpy(part.sarvoProxyHost[1], ":8080");
    strcpy(part.sarvoProxyHost[2], "sp3.test");
    strcpy(part.sarvoProxyPort[2], "443");
    UpdateProxyList(&logic_, &part);
    ASSERT_EQ(AppConfigurationGetNumOfSarvoProxies(&appConfig), 1u);
    EXPECT_STREQ(AppConfigurationGetSarvoProxyAt(&appConfig, 0), "sp3.test:443");
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Proxy 0 of the sign-in message has no host name; not used").empty());

    part.proxyType = 7;
    UpdateProxyList(&logic_, &part);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "Unknown proxy type in sign-in message = 7").empty());
    memset(&part, 0, sizeof part);
    UpdateProxyList(&logic_, &part);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "No proxy information in sign-in message.").empty());
    EXPECT_EQ(AppConfigurationGetNumOfSarvoProxies(&appConfig), 0u);
    EXPECT_EQ(AppConfigurationGetNumOfReverseProxies(&appConfig), 0u);
}

}  // namespace
