// The TLS transport against openssl s_server and s_client on loopback, with
// certificates the tests make: verification, the host check, the server
// name on the wire (tshark), queued early data, client certificates and the
// expiry of handshakes that never start (virtual clock, hand-driven timers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsTlsTrustStore.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltlstest::ChildProcess;
using zeltransporttest::Eventually;

class TlsScope
{
public:
    TlsScope() { ok_ = ZelCsTlsInitialize(); }
    ~TlsScope()
    {
        if (ok_)
            ZelCsTlsUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// The owner of TLS sockets: records what the transport reports.
struct Owner
{
    ZelTransportReceiver base;
    std::mutex mutex;
    std::string data;
    std::vector<ZelTransportConnection *> incoming;
    std::atomic<int> succeeded{0}, failed{0}, closed{0}, accepted{0};
    std::atomic<bool> rejectNew{false};
    std::atomic<bool> echo{false};  // ProcessData sends what arrives back
    // Sent from inside ConnectComplete(true) when not empty.
    std::string sendOnComplete;
    static Owner *Of(ZelTransportReceiver *r) { return reinterpret_cast<Owner *>(r); }
    std::string Data()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
};

void *OwnerNewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    Owner *self = Owner::Of(r);
    if (self->rejectNew)
        return nullptr;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->incoming.push_back(c);
    self->accepted++;
    return self;
}
void OwnerConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success)
{
    Owner *self = Owner::Of(r);
    if (success && !self->sendOnComplete.empty())
        ZelTransportConnectionSend(c, self->sendOnComplete.data(), (ZelUint32)self->sendOnComplete.size());
    (success ? self->succeeded : self->failed)++;
}
void OwnerConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *)
{
    Owner::Of(r)->closed++;
}
void OwnerProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *data,
                      ZelUint32 length, ZelUint32, ZelUint32)
{
    Owner *self = Owner::Of(r);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->data.append((const char *)data, length);
    }
    // The transport holds no lock during the callback: a send from here works.
    if (self->echo)
        ZelTransportConnectionSend(c, data, length);
}

const ZelTransportReceiverPlugIn *OwnerTable()
{
    static ZelTransportReceiverPlugIn table;
    ZelTransportReceiverPlugInConstruct(&table, OwnerNewConnection, OwnerConnectComplete, OwnerConnectionClosed,
                                        OwnerProcessData, nullptr);
    return &table;
}

struct OwnedString
{
    explicit OwnedString(const std::string &text)
    {
        ZelStringConstructCStr(&s, text.c_str(), ZelAllocatorGetDefault());
    }
    ~OwnedString() { ZelStringDestruct(&s); }
    ZelString s;
};

class ZelCsTlsTransportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = new zeltlstest::TestPki();
        ASSERT_TRUE(pki->ok());
        ASSERT_TRUE(pki->MakeCa("ca"));
        ASSERT_TRUE(pki->MakeCa("ca2", "/CN=Zel Other CA"));
        ASSERT_TRUE(pki->MakeLeaf("tls", "ca", "/CN=tls.test", "DNS:tls.test"));
        ASSERT_TRUE(pki->MakeLeaf("tls2", "ca2", "/CN=tls.test", "DNS:tls.test"));
        ASSERT_TRUE(pki->MakeLeaf("ip", "ca", "/CN=ip.test", "IP:127.0.0.1"));
        ASSERT_TRUE(pki->MakeLeaf("client", "ca", "/CN=client.test", ""));
        ASSERT_TRUE(pki->MakeLeaf("locked", "ca", "/CN=tls.test", "DNS:tls.test", false, "s3cret-phrase"));
        // A chain whose root is 10 levels above the leaf.
        ASSERT_TRUE(pki->MakeCa("deep0", "/CN=Zel Deep 0"));
        for (int i = 1; i <= 9; i++)
            ASSERT_TRUE(pki->MakeLeaf("deep" + std::to_string(i), "deep" + std::to_string(i - 1),
                                      "/CN=Zel Deep " + std::to_string(i), "", true));
        ASSERT_TRUE(pki->MakeLeaf("deepleaf", "deep9", "/CN=tls.test", "DNS:tls.test"));
        ASSERT_TRUE(pki->Concatenate("deepchain.pem", {"deep9.pem", "deep8.pem", "deep7.pem", "deep6.pem",
                                                       "deep5.pem", "deep4.pem", "deep3.pem", "deep2.pem",
                                                       "deep1.pem"}));
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        owner.base.plugIn = OwnerTable();
    }
    // Loop, TCP and TLS; the TLS transport's timers on manager (or none).
    void Start(ZelTimerManager *manager)
    {
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), manager,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelCsTlsTransportGetTransport(&tls);
        started = true;
    }
    void StartWithLoopTimers() { Start(nullptr); }
    void TearDown() override
    {
        if (!started)
            return;
        ZelSocketTimerLoopStop(&loop);
        for (auto &pair : connections)
            ZelTransportSocketDestroyConnection(pair.first, pair.second);
        for (ZelTransportSocket *s : sockets)
            ZelTransportDestroySocket(transport, s);
        ZelCsTlsTransportDestruct(&tls);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
    }

    ZelTransportAddress Address(const std::string &text)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport, text.c_str(), (ZelUint32)text.size()), nullptr);
        return a;
    }
    // A started socket on text with the given files.
    ZelTransportSocket *MakeSocket(const std::string &text, const std::string &certificate, const std::string &key,
                                   const std::string &password, const std::string &authorities, bool requireClient,
                                   bool verifyServer)
    {
        ZelTransportAddress local = Address(text);
        OwnedString cert(certificate.empty() ? "" : pki->Path(certificate)), k(key.empty() ? "" : pki->Path(key)),
            pass(password), ca(authorities.empty() ? "" : pki->Path(authorities));
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, certificate.empty() ? nullptr : &cert.s, &k.s,
                                                       &pass.s, &ca.s, requireClient, verifyServer));
        ZelTransportSocket *s = ZelTransportCreateSocket(transport, &local);
        ZelTransportAddressDestruct(&local);
        if (s != nullptr)
        {
            EXPECT_TRUE(ZelTransportSocketStart(s, &owner.base));
            sockets.push_back(s);
        }
        return s;
    }
    // An outgoing connection to 127.0.0.1:port, checked against hostName
    // (none: the address text's own host).
    ZelTransportConnection *Connect(ZelTransportSocket *s, int port, const char *hostName)
    {
        ZelTransportAddress remote = Address("127.0.0.1:" + std::to_string(port));
        if (hostName != nullptr)
        {
            OwnedString name(hostName);
            EXPECT_TRUE(ZelCsTlsTransportAddressSetHostName(&remote, &name.s));
        }
        ZelInt32 state = -1;
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(s, &remote, &owner, &state);
        ZelTransportAddressDestruct(&remote);
        if (c != nullptr)
            connections.push_back({s, c});
        EXPECT_TRUE(c == nullptr || state == ZEL_TRANSPORT_CONNECT_PENDING || state == ZEL_TRANSPORT_CONNECT_CONNECTED);
        return c;
    }
    // openssl s_server on a free loopback port with certificate (and chain).
    static std::unique_ptr<ChildProcess> Server(const std::string &certificate, const std::string &key,
                                                const std::string &chain, int *port, int accepts = 1)
    {
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept",
                                         std::to_string(accepts), "-cert", pki->Path(certificate + ".pem"), "-key",
                                         pki->Path(key + ".key")};
        if (!chain.empty())
        {
            argv.push_back("-cert_chain");
            argv.push_back(pki->Path(chain));
        }
        auto server = std::make_unique<ChildProcess>(argv);
        *port = server->WaitForNumberAfter("ACCEPT 127.0.0.1:");
        return server;
    }
    // An s_server with the tls.test certificate, and a connection to it
    // from a socket that trusts the test CA (not yet complete).
    ZelTransportConnection *ConnectToTestServer(std::unique_ptr<ChildProcess> *server, int *port)
    {
        *server = Server("tls", "tls", "", port);
        EXPECT_GT(*port, 0) << (*server)->Output();
        ZelTransportSocket *s = MakeSocket("", "", "", "", "ca.pem", false, true);
        if (*port == 0 || s == nullptr)
            return nullptr;
        return Connect(s, *port, "tls.test");
    }
    int LocalPort(ZelTransportSocket *s)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(s, &a));
        int port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }

    static zeltlstest::TestPki *pki;
    TlsScope module;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    ZelTransport *transport = nullptr;
    Owner owner;
    bool started = false;
    std::vector<ZelTransportSocket *> sockets;
    std::vector<std::pair<ZelTransportSocket *, ZelTransportConnection *>> connections;
};

zeltlstest::TestPki *ZelCsTlsTransportTest::pki = nullptr;

TEST_F(ZelCsTlsTransportTest, ClientCompletesWithTheCaListAndDataFlowsBothWays)
{
    StartWithLoopTimers();
    int port = 0;
    std::unique_ptr<ChildProcess> server;
    ZelTransportConnection *c = ConnectToTestServer(&server, &port);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0; })) << server->Output();
    ASSERT_EQ(owner.succeeded.load(), 1) << server->Output();
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_CONNECTED);
    long verify = -1;
    X509 *peer = ZelCsTlsTransportConnectionGetPeerCertificate(c, &verify);
    EXPECT_NE(peer, nullptr);
    EXPECT_EQ(verify, X509_V_OK);
    ZelCsTlsTransportCertificateFree(peer);
    ASSERT_TRUE(ZelTransportConnectionSend(c, "to the server\n", 14));
    EXPECT_TRUE(server->WaitFor("to the server\n"));
    ASSERT_TRUE(server->Write("to the client\n"));
    EXPECT_TRUE(Eventually([&] { return owner.Data() == "to the client\n"; }));
    char text[64];
    EXPECT_GT(ZelTransportConnectionGetRemoteAddressAsStr(c, text, sizeof(text)), 0u);
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(port));
    // The server goes: the open connection is closed.
    server->Stop(SIGKILL);
    EXPECT_TRUE(Eventually([&] { return owner.closed.load() == 1; }));
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_FAILED);
}

// Which servers a client refuses, and the verify result it then reports.
TEST_F(ZelCsTlsTransportTest, ClientRefusesServersThatDoNotVerify)
{
    StartWithLoopTimers();
    struct Case
    {
        const char *name;
        const char *certificate;
        const char *chain;
        const char *authorities;  // "" : the system's trusted certificates
        const char *hostName;     // null: the address's own "127.0.0.1"
        bool verify;
        bool succeeds;
        long verifyResult;
    } cases[] = {
        {"matching name", "tls", "", "ca.pem", "tls.test", true, true, X509_V_OK},
        {"other name", "tls", "", "ca.pem", "other.test", true, false, X509_V_OK},
        {"other CA", "tls2", "", "ca.pem", "tls.test", true, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"root 10 levels up", "deepleaf", "deepchain.pem", "deep0.pem", "tls.test", true, false,
         X509_V_ERR_CERT_CHAIN_TOO_LONG},
        {"test CA not in the system store", "tls", "", "", "tls.test", true, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"verification off", "tls", "", "", "other.test", false, true, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"address literal in iPAddress", "ip", "", "ca.pem", nullptr, true, true, X509_V_OK},
        {"address literal against DNS only", "tls", "", "ca.pem", nullptr, true, false, X509_V_OK},
    };
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.name);
        owner.succeeded = owner.failed = 0;
        zeltest::CapturingListener log;
        int port = 0;
        auto server = Server(k.certificate, k.certificate, k.chain, &port);
        ASSERT_GT(port, 0);
        ZelTransportSocket *s = MakeSocket("", "", "", "", k.authorities, false, k.verify);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "does not verify the certificates of its peers").size(),
                  k.verify ? 0u : 1u);
        ZelTransportConnection *c = Connect(s, port, k.hostName);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0; }));
        EXPECT_EQ(owner.succeeded.load(), k.succeeds ? 1 : 0);
        long verify = -1;
        X509 *peer = ZelCsTlsTransportConnectionGetPeerCertificate(c, &verify);
        EXPECT_EQ(peer != nullptr, k.succeeds || k.verifyResult == X509_V_OK);
        EXPECT_EQ(verify, k.verifyResult);
        ZelCsTlsTransportCertificateFree(peer);
        if (!k.succeeds && k.verifyResult == X509_V_OK)
        {
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "did not verify against server's certificate.").size(), 1u);
        }
        ZelTransportSocketDestroyConnection(s, c);
        connections.clear();
    }
}

// Sockets trusting one authority list share one store read from it: the
// list is read again only once the file changed, and the sockets made after
// that trust what it holds then.
TEST_F(ZelCsTlsTransportTest, SocketsTrustingOneListReadItOnceUntilItChanges)
{
    StartWithLoopTimers();
    const std::string list = "shared-list.pem";
    {
        std::ifstream from(pki->Path("ca.pem"), std::ios::binary);
        std::ofstream(pki->Path(list), std::ios::binary) << from.rdbuf();
    }
    struct Step
    {
        const char *name;
        const char *listFrom;     // the list's new content (a CA file); null: unchanged
        unsigned long reads;      // store reads the new socket makes
        const char *certificate;  // the server the socket then connects to
        bool succeeds;
    } steps[] = {
        {"first socket", nullptr, 1, "tls", true},
        {"second socket, same list", nullptr, 0, "tls", true},
        {"list now holds the other CA", "ca2.pem", 1, "tls2", true},
        {"the first CA's server is no longer trusted", nullptr, 0, "tls", false},
    };
    for (const Step &k : steps)
    {
        SCOPED_TRACE(k.name);
        if (k.listFrom != nullptr)
        {
            std::ifstream from(pki->Path(k.listFrom), std::ios::binary);
            std::ofstream(pki->Path(list), std::ios::binary | std::ios::trunc) << from.rdbuf();
        }
        owner.succeeded = owner.failed = 0;
        const unsigned long before = ZelCsTlsTrustStoreReadCountForTest();
        ZelTransportSocket *s = MakeSocket("", "", "", "", list, false, true);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ZelCsTlsTrustStoreReadCountForTest() - before, k.reads);
        int port = 0;
        auto server = Server(k.certificate, k.certificate, "", &port);
        ASSERT_GT(port, 0);
        ZelTransportConnection *c = Connect(s, port, "tls.test");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0; }));
        EXPECT_EQ(owner.succeeded.load(), k.succeeds ? 1 : 0);
        ZelTransportSocketDestroyConnection(s, c);
        connections.clear();
    }
}

// The first TLS record a client sends to a plain loopback listener (its
// ClientHello); the listener then closes.
class HelloCatcher
{
public:
    HelloCatcher()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(at);
        if (bind(fd_, (sockaddr *)&at, sizeof(at)) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, (sockaddr *)&at, &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string record;
            char buffer[4096];
            ssize_t n;
            while ((record.size() < 5 ||
                    record.size() < 5 + (((size_t)(ZelUint8)record[3] << 8) | (ZelUint8)record[4])) &&
                   (n = read(c, buffer, sizeof(buffer))) > 0)
                record.append(buffer, (size_t)n);
            hello_ = record;
            close(c);
        });
    }
    ~HelloCatcher()
    {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // After the client failed: the record (joins the catcher).
    std::string Hello()
    {
        if (thread_.joinable())
            thread_.join();
        return hello_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string hello_;
};

// What tshark reads as the server name of a ClientHello record (wrapped in
// dummy IPv4/TCP headers by text2pcap); "" for none.
std::string ServerNameOnTheWire(zeltlstest::TestPki *pki, const std::string &record, const std::string &name)
{
    std::string hex = pki->Path(name + ".txt"), pcap = pki->Path(name + ".pcap");
    {
        // text2pcap wants an offset before each line.
        std::string dump;
        for (size_t i = 0; i < record.size(); i += 16)
        {
            char line[32];
            snprintf(line, sizeof(line), "%06zx", i);
            dump += line;
            for (size_t j = i; j < i + 16 && j < record.size(); j++)
            {
                snprintf(line, sizeof(line), " %02x", (ZelUint8)record[j]);
                dump += line;
            }
            dump += "\n";
        }
        FILE *f = fopen(hex.c_str(), "w");
        fputs(dump.c_str(), f);
        fclose(f);
    }
    if (!zeltlstest::TestPki::Run("text2pcap -4 127.0.0.1,127.0.0.1 -T 40000,443 " + hex + " " + pcap))
        return "<text2pcap failed>";
    ChildProcess reader({"tshark", "-n", "-r", pcap, "-Y", "tls.handshake.type == 1", "-T", "fields", "-e",
                         "tls.handshake.extensions_server_name"});
    reader.Stop(0);  // signal 0 only probes: this waits for tshark to finish
    std::string out = reader.Output();
    // tshark warns about running as root on its first line.
    const std::string warning = "This could be dangerous.\n";
    size_t at = out.find(warning);
    if (at != std::string::npos)
        out.erase(0, at + warning.size());
    return out;
}

// The server name on the wire: the host name, and none for an address.
TEST_F(ZelCsTlsTransportTest, SendsTheHostNameAsServerNameButNeverAnAddress)
{
    StartWithLoopTimers();
    ZelTransportSocket *s = MakeSocket("", "", "", "", "ca.pem", false, true);
    ASSERT_NE(s, nullptr);
    struct Case
    {
        const char *hostName;  // null: the address's own "127.0.0.1"
        const char *seen;
    } cases[] = {{"tls.test", "tls.test\n"}, {nullptr, "\n"}, {"[::1]", "\n"}};
    int index = 0;
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.hostName != nullptr ? k.hostName : "127.0.0.1");
        owner.failed = 0;
        HelloCatcher catcher;
        ASSERT_GT(catcher.port(), 0);
        ZelTransportConnection *c = Connect(s, catcher.port(), k.hostName);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Eventually([&] { return owner.failed.load() == 1; }));
        std::string hello = catcher.Hello();
        ASSERT_GT(hello.size(), 5u);
        EXPECT_EQ(hello[0], 0x16);  // a handshake record
        EXPECT_EQ(ServerNameOnTheWire(pki, hello, "hello" + std::to_string(index++)), k.seen);
        ZelTransportSocketDestroyConnection(s, c);
        connections.clear();
    }
}

// A write that cannot be delivered (the peer stopped reading and the TCP
// transport's buffer is full) leaves the TLS stream unusable: the connection
// closes, later sends fail, and the owner hears ConnectionClosed once the
// underlying connection ends.
TEST_F(ZelCsTlsTransportTest, FailedWriteClosesTheConnectionAndTellsTheOwner)
{
    StartWithLoopTimers();
    int port = 0;
    std::unique_ptr<ChildProcess> server;
    ZelTransportConnection *c = ConnectToTestServer(&server, &port);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Eventually([&] { return owner.succeeded.load() == 1; }));
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    std::string chunk(1 << 20, 'x');
    int sent = 0;
    while (sent < 64 && ZelTransportConnectionSend(c, chunk.data(), (ZelUint32)chunk.size()))
        sent++;
    EXPECT_LT(sent, 64);
    EXPECT_EQ(ZelCsTlsTransportConnectionGetState(c), ZEL_CS_TLS_STATE_CLOSED);
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_FAILED);
    EXPECT_FALSE(ZelTransportConnectionSend(c, "late", 4));
    EXPECT_EQ(owner.closed.load(), 0);
    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    server->CloseInput();
    EXPECT_TRUE(Eventually([&] { return owner.closed.load() == 1; }, std::chrono::seconds(60)));
}

TEST_F(ZelCsTlsTransportTest, EarlyDataReachesTheServerInOrderBeforeConnectComplete)
{
    StartWithLoopTimers();
    owner.sendOnComplete = "third, sent on ConnectComplete\n";
    int port = 0;
    // The server is held stopped until the early data is queued, so the
    // handshake cannot finish first however the threads are scheduled.
    std::unique_ptr<ChildProcess> server = Server("tls", "tls", "", &port);
    ASSERT_GT(port, 0) << server->Output();
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    ZelTransportSocket *s = MakeSocket("", "", "", "", "ca.pem", false, true);
    ASSERT_NE(s, nullptr);
    ZelTransportConnection *c = Connect(s, port, "tls.test");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_PENDING);
    ZelGatherBuffer list[2] = {{"second, ", 8}, {"from a list\n", 12}};
    ASSERT_TRUE(ZelTransportConnectionSend(c, "first, queued\n", 14));
    ASSERT_TRUE(ZelTransportConnectionSendMsg(c, list, 2));
    EXPECT_EQ(owner.succeeded.load(), 0);
    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    ASSERT_TRUE(Eventually([&] { return owner.succeeded.load() == 1; }));
    ASSERT_TRUE(server->WaitFor("third, sent on ConnectComplete\n"));
    std::string out = server->Output();
    EXPECT_NE(out.find("first, queued\nsecond, from a list\nthird, sent on ConnectComplete\n"), std::string::npos)
        << out;
}

// Messages larger than one write run and than the records the underlying
// stream splits into small pieces arrive whole and in order, both ways
// between the transport's own client and server roles.
TEST_F(ZelCsTlsTransportTest, LargeMessagesArriveWholeAndInOrderBothWays)
{
    StartWithLoopTimers();
    ZelTransportSocket *server = MakeSocket("127.0.0.1:0", "tls.pem", "tls.key", "", "ca.pem", false, true);
    ASSERT_NE(server, nullptr);
    ZelTransportSocket *client = MakeSocket("", "", "", "", "ca.pem", false, true);
    ASSERT_NE(client, nullptr);
    ZelTransportConnection *c = Connect(client, LocalPort(server), "tls.test");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Eventually([&] { return owner.succeeded + owner.failed > 0 && owner.accepted > 0; }));
    ASSERT_EQ(owner.succeeded.load(), 1);
    ZelTransportConnection *incoming = nullptr;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        incoming = owner.incoming.front();
    }
    connections.push_back({server, incoming});
    // Sizes: a single byte, just over one run, and several runs with an odd
    // tail; the bytes count through a prime period so a lost or repeated
    // piece shows.
    std::string sent;
    for (ZelTransportConnection *from : {c, incoming})
    {
        for (size_t size : {(size_t)1, (size_t)65537, (size_t)300001})
        {
            std::string message(size, '\0');
            for (size_t i = 0; i < size; i++)
                message[i] = (char)((sent.size() + i) % 251);
            ASSERT_TRUE(ZelTransportConnectionSend(from, message.data(), (ZelUint32)message.size()));
            sent += message;
        }
        // One direction at a time: both roles report to the same owner.
        ASSERT_TRUE(Eventually([&] { return owner.Data().size() >= sent.size(); }));
        std::string got = owner.Data();
        ASSERT_EQ(got.size(), sent.size());
        ASSERT_TRUE(got == sent) << "first difference at "
                                 << std::mismatch(sent.begin(), sent.end(), got.begin()).first - sent.begin();
    }
}

TEST_F(ZelCsTlsTransportTest, ServerAcceptsClientsAndDemandsCertificatesWhenAsked)
{
    StartWithLoopTimers();
    struct Case
    {
        const char *name;
        bool require;
        bool presentCertificate;
        bool accepted;
        bool ownerRejects;
    } cases[] = {
        {"no client certificate needed", false, false, true, false},
        {"required and missing", true, false, false, false},
        {"required and presented", true, true, true, false},
        {"owner rejects", false, false, false, true},
    };
    for (const Case &k : cases)
    {
        SCOPED_TRACE(k.name);
        zeltest::CapturingListener rejections;
        owner.rejectNew = k.ownerRejects;
        owner.accepted = 0;
        owner.incoming.clear();
        owner.data.clear();
        ZelTransportSocket *s = MakeSocket("127.0.0.1:0", "tls.pem", "tls.key", "", "ca.pem", k.require, true);
        ASSERT_NE(s, nullptr);
        int port = LocalPort(s);
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-CAfile", pki->Path("ca.pem"), "-servername", "tls.test",
                                         "-verify_return_error"};
        if (k.presentCertificate)
            argv.insert(argv.end(), {"-cert", pki->Path("client.pem"), "-key", pki->Path("client.key")});
        ChildProcess client(argv);
        if (k.accepted)
        {
            ASSERT_TRUE(Eventually([&] { return owner.accepted.load() == 1; })) << client.Output();
            ZelTransportConnection *c = owner.incoming[0];
            connections.push_back({s, c});
            ASSERT_TRUE(client.Write("from the client\n"));
            EXPECT_TRUE(Eventually([&] { return owner.Data() == "from the client\n"; }));
            ASSERT_TRUE(ZelTransportConnectionSend(c, "from the server\n", 16));
            EXPECT_TRUE(client.WaitFor("from the server\n"));
            owner.echo = true;
            ASSERT_TRUE(client.Write("echo me\n"));
            EXPECT_TRUE(client.WaitFor("echo me\n")) << client.Output();
            owner.echo = false;
            // "Q" makes s_client close with a close_notify alert.
            zeltest::CapturingListener log;
            ASSERT_TRUE(client.Write("Q\n"));
            EXPECT_TRUE(Eventually([&] { return owner.closed.load() == 1; }));
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "to close (normal close=1).").size(), 1u);
            owner.closed = 0;
            ZelTransportSocketDestroyConnection(s, c);
            connections.clear();
        }
        else if (k.ownerRejects)
        {
            EXPECT_TRUE(Eventually([&] {
                return !rejections.Find(ZEL_LOG_LEVEL_WARNING, "TransportReceiverNewConnection rejected new TLS connection")
                            .empty();
            }));
            EXPECT_TRUE(Eventually([&] { return ZelCsTlsTransportAcceptListGetCount(&tls) == 0; }));
            EXPECT_EQ(owner.accepted.load(), 0);
        }
        else
        {
            EXPECT_TRUE(client.WaitFor("alert certificate required")) << client.Output();
            EXPECT_TRUE(Eventually([&] { return ZelCsTlsTransportAcceptListGetCount(&tls) == 0; }));
            EXPECT_EQ(owner.accepted.load(), 0);
        }
        ZelTransportSocketStop(s);
    }
}

TEST_F(ZelCsTlsTransportTest, PassPhraseProtectedKeyLoadsOnlyWithItsPassPhrase)
{
    StartWithLoopTimers();
    zeltest::CapturingListener log;
    EXPECT_NE(MakeSocket("127.0.0.1:0", "locked.pem", "locked.key", "s3cret-phrase", "", false, true), nullptr);
    EXPECT_EQ(MakeSocket("127.0.0.1:0", "locked.pem", "locked.key", "wrong", "", false, true), nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "could not load specified private key from").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "TlsTransportCreateSocket: OpenSslSocketCreate failed.").size(), 1u);
    EXPECT_EQ(MakeSocket("127.0.0.1:0", "missing.pem", "locked.key", "", "", false, true), nullptr);
    EXPECT_EQ(MakeSocket("", "", "", "", "missing.pem", false, true), nullptr);
}

// A TCP connection that never sends a ClientHello: the cleanup timer (every
// 5 s) destroys it once it is 10 s old, without a word to the owner.
TEST_F(ZelCsTlsTransportTest, SilentIncomingConnectionExpiresBetweenTenAndFifteenSeconds)
{
    ZelTimeVirtualClockInstall(100 * ZEL_TIME_NS_PER_SEC);
    ZelTimerManager manager;
    ASSERT_NE(ZelTimerManagerConstruct(&manager, 4, 1, ZelAllocatorGetDefault()), nullptr);
    Start(&manager);
    ZelTransportSocket *s = MakeSocket("127.0.0.1:0", "tls.pem", "tls.key", "", "", false, true);
    ASSERT_NE(s, nullptr);
    ZelSocketAddress at;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr(("127.0.0.1:" + std::to_string(LocalPort(s))).c_str(), &at));
    ZelSocket peer;
    ASSERT_NE(ZelSocketConstructTcp(&peer, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&peer, &at), 0u);
    ASSERT_TRUE(Eventually([&] { return ZelCsTlsTransportAcceptListGetCount(&tls) == 1; }));
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    ZelTimerManagerExecute(&manager, 0);
    EXPECT_EQ(ZelCsTlsTransportAcceptListGetCount(&tls), 1u);
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC - 1);
    ZelTimerManagerExecute(&manager, 0);
    EXPECT_EQ(ZelCsTlsTransportAcceptListGetCount(&tls), 1u);
    ZelTimeVirtualClockAdvance(1);
    ZelTimerManagerExecute(&manager, 0);
    EXPECT_EQ(ZelCsTlsTransportAcceptListGetCount(&tls), 0u);
    // The peer sees the end of the stream.
    char byte;
    ZelUint32 n = 1;
    ZelSocketSetNonBlocking(&peer, ZEL_FALSE);
    EXPECT_TRUE(Eventually([&] {
        ZelTransportStatus status = ZelSocketReceive(&peer, &byte, 1, &n);
        return status != ZEL_TRANSPORT_STATUS_OK || n == 0;
    }));
    EXPECT_EQ(owner.accepted.load() + owner.closed.load() + owner.failed.load(), 0);
    ZelSocketDestruct(&peer);
    ZelSocketTimerLoopStop(&loop);
    for (ZelTransportSocket *socket : sockets)
        ZelTransportDestroySocket(transport, socket);
    sockets.clear();
    ZelCsTlsTransportDestruct(&tls);
    ZelTcpTransportDestruct(&tcp);
    ZelSocketTimerLoopDestruct(&loop);
    started = false;
    ZelTimerManagerDestruct(&manager);
    ZelTimeVirtualClockUninstall();
}

TEST_F(ZelCsTlsTransportTest, WithoutTimerManagerSilentConnectionStaysUntilItsSocketGoes)
{
    ZelTimeVirtualClockInstall(100 * ZEL_TIME_NS_PER_SEC);
    Start(nullptr);
    ZelTransportSocket *s = MakeSocket("127.0.0.1:0", "tls.pem", "tls.key", "", "", false, true);
    ASSERT_NE(s, nullptr);
    ZelSocketAddress at;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr(("127.0.0.1:" + std::to_string(LocalPort(s))).c_str(), &at));
    ZelSocket peer;
    ASSERT_NE(ZelSocketConstructTcp(&peer, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&peer, &at), 0u);
    ASSERT_TRUE(Eventually([&] { return ZelCsTlsTransportAcceptListGetCount(&tls) == 1; }));
    ZelTimeVirtualClockAdvance(600 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(ZelCsTlsTransportAcceptListGetCount(&tls), 1u);
    ZelSocketTimerLoopStop(&loop);
    // The handshake still waiting goes with its socket, before the transport.
    for (ZelTransportSocket *socket : sockets)
        ZelTransportDestroySocket(transport, socket);
    sockets.clear();
    EXPECT_EQ(ZelCsTlsTransportAcceptListGetCount(&tls), 0u);
    ZelCsTlsTransportDestruct(&tls);
    ZelTcpTransportDestruct(&tcp);
    ZelSocketTimerLoopDestruct(&loop);
    started = false;
    ZelSocketDestruct(&peer);
    ZelTimeVirtualClockUninstall();
}

}  // namespace
