// Manager connections and the connection manager against the
// conference-manager test peer on loopback: framing both ways, the connect
// and auto-close timers on the virtual clock, listeners, precedence as the
// whole type-of-service byte, and deletes racing transport events.
#include "ZelCsConnMgrTestSupport.h"

#include <fstream>
#include <thread>

using namespace zelconnmgrtest;

namespace
{

class ZelCsConnMgrTest : public ClockFixture
{
protected:
    struct Owner
    {
        Events events;
        std::vector<ZelCsConnMgrConn *> accepted;
        std::mutex mutex;
        // When set, a message callback deletes its own connection.
        ZelCsConnMgr *deleteOnMessage = nullptr;
    };

    static void Established(ZelCsConnMgrConn *, void *userData) { ((Owner *)userData)->events.Add("established"); }
    static void Closed(ZelCsConnMgrConn *, void *userData)
    {
        if (userData != nullptr)
            ((Owner *)userData)->events.Add("closed");
    }
    static void Message(ZelCsConnMgrConn *c, void *userData, const ZelUint8 *m, ZelUint32 n)
    {
        Owner *o = (Owner *)userData;
        if (o == nullptr)
            return;
        o->events.Add("msg:" + std::string((const char *)m, n));
        if (o->deleteOnMessage != nullptr)
        {
            EXPECT_TRUE(ZelCsConnMgrDeleteConn(o->deleteOnMessage, c));
        }
    }
    static void NewConn(ZelCsConnMgr *, void *data, ZelCsConnMgrConn *c)
    {
        Owner *o = (Owner *)data;
        std::lock_guard<std::mutex> lock(o->mutex);
        o->accepted.push_back(c);
        o->events.Add("accepted");
    }

    bool Construct(const ZelCsProxyInfo *proxy = nullptr, ZelInt32 precedence = -1, bool tls = false,
                   ZelTime acceptedAutoClose = 20 * ZEL_TIME_NS_PER_SEC)
    {
        ZelCsConnMgrConnCallbacks callbacks = {Established, Closed, Message};
        constructed_ = ZelCsConnMgrConstruct(&manager_, &timers_, 2, 0, proxy, precedence, tls, ZEL_TRUE,
                                             acceptedAutoClose, &callbacks, NewConn, &owner_) != nullptr;
        return constructed_;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelCsConnMgrDestruct(&manager_);
        ClockFixture::TearDown();
    }
    // A started manager's connection dialled to address; null on failure.
    ZelCsConnMgrConn *Dial(const std::string &address, ZelTime connectTimeout = 20 * ZEL_TIME_NS_PER_SEC)
    {
        ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&manager_, ZEL_FALSE, &owner_);
        if (c == nullptr)
            return nullptr;
        Text text(address);
        ZelBool atOnce = ZEL_FALSE;
        size_t established = owner_.events.Count("established");
        if (!ZelCsConnMgrEstablishConn(&manager_, c, text.get(), connectTimeout, 0, &atOnce))
        {
            ZelCsConnMgrDeleteConn(&manager_, c);
            ZelCsConnMgrConnRemoveReference(c);
            return nullptr;
        }
        if (!atOnce)
        {
            EXPECT_TRUE(owner_.events.WaitForCount("established", established + 1));
        }
        return c;
    }
    void Drop(ZelCsConnMgrConn *c)
    {
        ZelCsConnMgrDeleteConn(&manager_, c);
        ZelCsConnMgrConnRemoveReference(c);
    }

    ZelCsConnMgr manager_;
    bool constructed_ = false;
    Owner owner_;
};

TEST_F(ZelCsConnMgrTest, SentMessageArrivesFramedAndSeenOnTheWire)
{
    std::string capture = std::string("/tmp/zel-connmgr-") + std::to_string(getpid()) + ".pcap";
    ManagerPeer peer({"--listen", "0", "--capture", capture});
    ASSERT_GT(peer.port(), 0);
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = Dial(peer.address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"hello", 5));
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 1));
    EXPECT_EQ(peer.Frames(), std::vector<std::string>{"515a000000000005:68656c6c6f"});
    Drop(c);
    // Quit closes the capture file, then says so.
    ASSERT_TRUE(peer.Send("{\"cmd\": \"quit\"}"));
    ASSERT_TRUE(peer.WaitFor("\"event\": \"quit\""));
    // What the packet socket recorded, as tshark decodes it.
    std::string payload;
    ASSERT_TRUE(Eventually([&] {
        payload = Shell("tshark -n -r " + capture + " -Y 'tcp.dstport == " + std::to_string(peer.port()) +
                        " && tcp.len > 0' -T fields -e tcp.payload 2>/dev/null");
        return payload.find("515a00000000000568656c6c6f") != std::string::npos;
    }, std::chrono::seconds(10)))
        << payload;
    unlink(capture.c_str());
}

TEST_F(ZelCsConnMgrTest, ReceivedPacketsAreDeliveredWholeAndInOrder)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = Dial(peer.address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.WaitFor("\"event\": \"accepted\""));
    // Two packets in one write.
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"6f6e65\", \"74776f\"]}"));
    ASSERT_TRUE(owner_.events.WaitForCount("msg:two", 1));
    // One packet written a byte at a time.
    std::string split;
    for (int i = 1; i < 14; i++)
        split += (i > 1 ? ", " : "") + std::to_string(i);
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"746872656521\"], \"split\": [" + split +
                             "]}"));
    ASSERT_TRUE(owner_.events.WaitForCount("msg:three!", 1));
    EXPECT_EQ(owner_.events.All(), (std::vector<std::string>{"established", "msg:one", "msg:two", "msg:three!"}));
    Drop(c);
}

TEST_F(ZelCsConnMgrTest, MalformedStreamClosesTheConnection)
{
    struct Row
    {
        const char *name;
        const char *raw;
    } rows[] = {
        {"type byte 2", "515a000200000001ff"},
        {"length above 1 MiB", "515a000000100001"},
        {"wrong magic", "515b000000000001ff"},
    };
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    int conn = 0;
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        owner_.events.Clear();
        log_.Clear();
        ZelCsConnMgrConn *c = Dial(peer.address());
        ASSERT_NE(c, nullptr);
        conn++;
        ASSERT_TRUE(peer.WaitForCount("\"event\": \"accepted\"", conn));
        ASSERT_TRUE(peer.Command("{\"cmd\": \"raw\", \"conn\": " + std::to_string(conn) + ", \"hex\": \"" + r.raw +
                                 "\"}"));
        ASSERT_TRUE(owner_.events.WaitForCount("closed", 1));
        EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ConnRecvMsg " + Ptr(c) +
                                                    " StreamFramer error, data probably invalid or corrupted."),
                  1u);
        EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZEL_CS_CONN_MGR_CONN_CLOSED);
        EXPECT_TRUE(peer.WaitForCount("\"event\": \"closed\"", conn));
        Drop(c);
    }
}

TEST_F(ZelCsConnMgrTest, RecvMsgRefusesAMalformedHeaderWithFalse)
{
    // The same check through the entry point itself, with its result.
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = Dial(peer.address());
    ASSERT_NE(c, nullptr);
    const ZelUint8 bad[] = {'Q', 'Z', 0, 2, 0, 0, 0, 1, 0};
    EXPECT_FALSE(ZelCsConnMgrConnRecvMsg(c, bad, sizeof bad));
    EXPECT_EQ(owner_.events.Count("closed"), 1u);
    // Receiving once closed is refused with its own line.
    EXPECT_FALSE(ZelCsConnMgrConnRecvMsg(c, bad, sizeof bad));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ConnRecvMsg " + Ptr(c) + " not open or connecting, can not receive messages."),
              1u);
    Drop(c);
}

TEST_F(ZelCsConnMgrTest, AcceptedConnectionUnadoptedClosesAtTwentySeconds)
{
    ASSERT_TRUE(Construct());
    int port = FreePort();
    std::string text = "127.0.0.1:" + std::to_string(port);
    ZelSocketAddress local = Loopback(port);
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&manager_, &local));
    ZelCsConnMgrStart(&manager_);
    ManagerPeer first({"--dial", text});
    ASSERT_TRUE(owner_.events.WaitForCount("accepted", 1));
    ZelCsConnMgrConn *unadopted = owner_.accepted[0];
    Advance(20 * ZEL_TIME_NS_PER_SEC - 1);
    EXPECT_EQ(ZelCsConnMgrConnGetState(unadopted), ZEL_CS_CONN_MGR_CONN_OPEN);
    Advance(1);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "AutoCloseExpired " + Ptr(unadopted) + "."), 1u);
    EXPECT_EQ(ZelCsConnMgrConnGetState(unadopted), ZEL_CS_CONN_MGR_CONN_CLOSED);
    EXPECT_TRUE(first.WaitFor("\"event\": \"closed\""));
    // The owner that takes one over stops its auto-close.
    ManagerPeer second({"--dial", text});
    ASSERT_TRUE(owner_.events.WaitForCount("accepted", 2));
    ZelCsConnMgrConn *adopted = owner_.accepted[1];
    ZelCsConnMgrConnSetUserData(adopted, &owner_);
    ZelCsConnMgrConnStopAutoClose(adopted);
    Advance(60 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(ZelCsConnMgrConnGetState(adopted), ZEL_CS_CONN_MGR_CONN_OPEN);
    EXPECT_EQ(ZelCsConnMgrDeleteConn(&manager_, unadopted), ZEL_TRUE);
}

TEST_F(ZelCsConnMgrTest, TimerFiringAfterItsFieldWasClearedChangesNothing)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&manager_, ZEL_FALSE, &owner_);
    ASSERT_NE(c, nullptr);
    Text address(peer.address());
    ZelBool atOnce = ZEL_FALSE;
    ZelMutexLock(&c->lock);  // holds the connect completion back
    ASSERT_TRUE(ZelCsConnMgrEstablishConn(&manager_, c, address.get(), 5 * ZEL_TIME_NS_PER_SEC, 0, &atOnce));
    ASSERT_FALSE(atOnce);
    ZelTimer *timer = c->connectTimer;
    ASSERT_NE(timer, nullptr);
    // Fire the connect timer on another thread while its expiry waits for
    // the lock; meanwhile take the timer out as a transition would.
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    std::thread driver([&] { ZelTimerManagerExecute(&timers_, 0); });
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ConnAbortExpired " + Ptr(c) + "."));
    c->connectTimer = nullptr;
    ZelMutexUnlock(&c->lock);
    driver.join();
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ConnAbortExpired " + Ptr(c) + " timeout ignored."), 1u);
    ZelTimerStop(timer);
    ZelTimerDestroy(timer);
    ZelCsConnMgrConnRemoveReference(c);  // the timer's
    ASSERT_TRUE(owner_.events.WaitForCount("established", 1));
    EXPECT_EQ(owner_.events.Count("closed"), 0u);
    EXPECT_EQ(ZelCsConnMgrConnGetState(c), ZEL_CS_CONN_MGR_CONN_OPEN);
    Drop(c);
}

TEST_F(ZelCsConnMgrTest, ConnectionIdsCountAcrossOutgoingAndDeletesAreRefusedTwice)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(Construct());
    EXPECT_EQ(ZelCsConnMgrNewConn(&manager_, ZEL_FALSE, &owner_), nullptr);  // not started
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrStart(&manager_);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_WARNING, "ConnMgrStart " + Ptr(&manager_) + " failed - already started"), 1u);
    ZelCsConnMgrConn *a = Dial(peer.address());
    ZelCsConnMgrConn *b = Dial(peer.address());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(b->id, 1u);
    ZelString local, remote;
    ASSERT_NE(ZelCsConnMgrConnGetLocalAddressStr(a, &local), nullptr);
    ASSERT_NE(ZelCsConnMgrConnGetRemoteAddressStr(a, &remote), nullptr);
    EXPECT_NE(std::string(ZelStringCStr(&remote)).find(std::to_string(peer.port())), std::string::npos)
        << ZelStringCStr(&remote);
    EXPECT_NE(std::string(ZelStringCStr(&local)).find("127.0.0.1"), std::string::npos) << ZelStringCStr(&local);
    ZelStringDestruct(&local);
    ZelStringDestruct(&remote);
    EXPECT_TRUE(ZelCsConnMgrDeleteConn(&manager_, a));
    EXPECT_FALSE(ZelCsConnMgrDeleteConn(&manager_, a));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ConnMgr " + Ptr(&manager_) + " DeleteConn " + Ptr(a) + " - already deleted"),
              1u);
    ZelCsConnMgrConnRemoveReference(a);
    // A peer close after delete gives no callback.
    size_t closed = owner_.events.Count("closed");
    Drop(b);
    EXPECT_EQ(owner_.events.Count("closed"), closed);
}


// TLS ---------------------------------------------------------------------------------

class ZelCsConnMgrTlsTest : public ZelCsConnMgrTest
{
protected:
    static void SetUpTestSuite()
    {
        ZelCsConnMgrTest::SetUpTestSuite();
        pki_ = new zeltlstest::TestPki();
        ASSERT_TRUE(pki_->MakeCa("ca"));
        ASSERT_TRUE(pki_->MakeCa("ca2", "/CN=Zel Other CA"));
        ASSERT_TRUE(pki_->MakeLeaf("server", "ca", "/CN=localhost", "DNS:localhost,DNS:other.test,IP:127.0.0.1"));
        ASSERT_TRUE(pki_->MakeLeaf("client", "ca", "/CN=client.test", "DNS:client.test"));
        std::ofstream(pki_->Path("empty.pem")).close();
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
        ZelCsConnMgrTest::TearDownTestSuite();
    }
    static std::string P(const std::string &name) { return pki_->Path(name); }
    // A secure connection to address verified against list (empty: the
    // system's store); whether it opened.
    bool DialSecure(const std::string &address, const std::string &list, ZelCsConnMgrConn **out = nullptr)
    {
        ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&manager_, ZEL_TRUE, &owner_);
        if (c == nullptr)
            return false;
        Text text(address), authorities(list);
        ZelBool atOnce = ZEL_FALSE;
        size_t established = owner_.events.Count("established"), closed = owner_.events.Count("closed");
        bool ok = ZelCsConnMgrEstablishConnSecure(&manager_, c, text.get(), 20 * ZEL_TIME_NS_PER_SEC, 0,
                                                  list.empty() ? nullptr : authorities.get(), nullptr, nullptr,
                                                  nullptr, &atOnce);
        bool opened = false;
        if (ok)
        {
            EXPECT_TRUE(Eventually([&] {
                return owner_.events.Count("established") > established || owner_.events.Count("closed") > closed;
            }));
            opened = owner_.events.Count("established") > established;
        }
        if (out != nullptr && opened)
            *out = c;
        else
            Drop(c);
        return opened;
    }
    static zeltlstest::TestPki *pki_;
};

zeltlstest::TestPki *ZelCsConnMgrTlsTest::pki_ = nullptr;

TEST_F(ZelCsConnMgrTlsTest, ServerChainIsVerifiedAgainstTheListOrTheSystemStore)
{
    ManagerPeer peer({"--listen", "0", "--tls", "--cert", P("server.pem"), "--key", P("server.key")});
    ManagerPeer old({"--listen", "0", "--tls", "--cert", P("server.pem"), "--key", P("server.key"), "--tls-version",
                     "1.1"});
    ASSERT_TRUE(Construct(nullptr, -1, true));
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = nullptr;
    ASSERT_TRUE(DialSecure(peer.address(), P("ca.pem"), &c));
    long verify = -1;
    X509 *certificate = ZelCsConnMgrConnGetPeerCertificate(c, &verify);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(verify, 0);
    ZelCsTlsTransportCertificateFree(certificate);
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"tls", 3));
    EXPECT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 1));
    Drop(c);
    const char *saved = getenv("SSL_CERT_FILE");
    std::string keep = saved != nullptr ? saved : "";
    struct Row
    {
        const char *name;
        std::string list;
        std::string certFile;  // SSL_CERT_FILE for the system store
        ManagerPeer *to;
        bool opens;
    } rows[] = {
        {"another CA's list", P("ca2.pem"), "", &peer, false},
        {"system store naming the test CA", "", P("ca.pem"), &peer, true},
        {"system store naming an empty bundle", "", P("empty.pem"), &peer, false},
        {"a peer offering only TLS 1.1", P("ca.pem"), "", &old, false},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        if (!r.certFile.empty())
            setenv("SSL_CERT_FILE", r.certFile.c_str(), 1);
        EXPECT_EQ(DialSecure(r.to->address(), r.list), r.opens);
        if (saved != nullptr)
            setenv("SSL_CERT_FILE", keep.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
}

TEST_F(ZelCsConnMgrTlsTest, StalledHandshakeClosesAtTheConnectTimeout)
{
    ManagerPeer peer({"--listen", "0", "--tls", "--cert", P("server.pem"), "--key", P("server.key")});
    ASSERT_TRUE(peer.Command("{\"cmd\": \"stall\"}"));
    ASSERT_TRUE(Construct(nullptr, -1, true));
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = ZelCsConnMgrNewConn(&manager_, ZEL_TRUE, &owner_);
    ASSERT_NE(c, nullptr);
    Text address(peer.address()), list(P("ca.pem"));
    ZelBool atOnce = ZEL_FALSE;
    ASSERT_TRUE(ZelCsConnMgrEstablishConnSecure(&manager_, c, address.get(), 20 * ZEL_TIME_NS_PER_SEC, 0, list.get(),
                                                nullptr, nullptr, nullptr, &atOnce));
    ASSERT_TRUE(peer.WaitFor("\"event\": \"stalled\""));
    Advance(20 * ZEL_TIME_NS_PER_SEC - ZEL_TIME_NS_PER_SEC / 1000);
    EXPECT_EQ(owner_.events.Count("closed"), 0u);
    Advance(ZEL_TIME_NS_PER_SEC / 1000);
    EXPECT_EQ(owner_.events.All(), std::vector<std::string>{"closed"});
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ConnAbortExpired " + Ptr(c) + "."), 1u);
    Drop(c);
}

TEST_F(ZelCsConnMgrTlsTest, SecureListenerWithAListRequiresAClientCertificate)
{
    ASSERT_TRUE(Construct(nullptr, -1, true));
    int port = FreePort();
    ZelSocketAddress local = Loopback(port);
    Text cert(P("server.pem")), key(P("server.key")), list(P("ca.pem"));
    ASSERT_TRUE(ZelCsConnMgrAddListenAddrSecure(&manager_, &local, cert.get(), key.get(), nullptr, list.get()));
    ZelCsConnMgrStart(&manager_);
    std::string at = "127.0.0.1:" + std::to_string(port);
    {
        ManagerPeer bare({"--dial", at, "--tls", "--ca", P("ca.pem")});
        ASSERT_TRUE(Eventually([&] {
            std::string out = bare.Output();
            return out.find("\"event\": \"closed\"") != std::string::npos ||
                   out.find("dial-failed") != std::string::npos;
        }));
    }
    EXPECT_EQ(owner_.events.Count("accepted"), 0u);
    ManagerPeer good({"--dial", at, "--tls", "--ca", P("ca.pem"), "--cert", P("client.pem"), "--key", P("client.key")});
    ASSERT_TRUE(owner_.events.WaitForCount("accepted", 1));
    EXPECT_TRUE(owner_.accepted[0]->secure);
    // Without TLS a secure listener or dial is refused outright.
    ZelCsConnMgr plain;
    ZelCsConnMgrConnCallbacks callbacks = {Established, Closed, Message};
    ASSERT_NE(ZelCsConnMgrConstruct(&plain, &timers_, 1, 0, nullptr, -1, ZEL_FALSE, ZEL_TRUE, 0, &callbacks, NewConn,
                                    &owner_),
              nullptr);
    EXPECT_FALSE(ZelCsConnMgrAddListenAddrSecure(&plain, &local, cert.get(), key.get(), nullptr, list.get()));
    ZelCsConnMgrDestruct(&plain);
}

TEST_F(ZelCsConnMgrTlsTest, SecureContactRefusesToAdoptAPlainConnection)
{
    ZelCsContactMgr contacts;
    struct Seen
    {
        ZelCsConnMgrConn *connection = nullptr;
    } seen;
    ZelCsContactMgrCallbacks callbacks = {[](ZelCsContactMgrContact *, void *, ZelCsConnMgrConn *, const ZelUint8 *,
                                             ZelUint32) {},
                                          [](ZelCsContactMgrContact *, void *, ZelUint32, ZelInt32, void *) {}};
    ASSERT_NE(ZelCsContactMgrConstruct(&contacts, &timers_, 1, 0, nullptr, -1, ZEL_TRUE, &callbacks,
                                       [](ZelCsContactMgr *, void *data, ZelCsConnMgrConn *c, const ZelUint8 *,
                                          ZelUint32) { __atomic_store_n(&((Seen *)data)->connection, c, __ATOMIC_RELEASE); },
                                       &seen),
              nullptr);
    int port = FreePort();
    ZelSocketAddress local = Loopback(port);
    ASSERT_TRUE(ZelCsContactMgrAddListenAddr(&contacts, &local));
    ZelCsContactMgrStart(&contacts);
    ManagerPeer peer({"--dial", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(peer.WaitFor("\"event\": \"dialled\""));
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"6869\"]}"));
    ASSERT_TRUE(Eventually([&] { return __atomic_load_n(&seen.connection, __ATOMIC_ACQUIRE) != nullptr; }));
    Text id("secure");
    ZelCsContactMgrContact *k = ZelCsContactMgrNewContact(&contacts, id.get(), ZEL_TRUE, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(ZelCsContactMgrContactUseConn(k, ZelCsContactMgrGetConnMgr(&contacts), seen.connection));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ContactUseConn " + Ptr(k) + " failed, not allowed."), 1u);
    ZelCsContactMgrContactRemoveReference(k);
    ZelCsContactMgrDestruct(&contacts);
}

// Proxies, precedence and listeners -----------------------------------------------------

TEST_F(ZelCsConnMgrTest, ProxyStackIsBuiltInItsOrder)
{
    struct Row
    {
        const char *name;
        bool web, reverse, media;
        bool webBuilt, reverseBuilt, mediaBuilt;
    } rows[] = {
        {"none", false, false, false, false, false, false},
        {"web", true, false, false, true, false, false},
        {"reverse", false, true, false, false, true, false},
        {"media and reverse", false, true, true, false, false, true},
        {"all three", true, true, true, true, false, true},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        ZelCsProxyInfo info;
        ZelCsProxyInfoConstruct(&info, ZelAllocatorGetMalloc());
        if (r.web)
        {
            ZelStringAssignCStr(&info.webProxyAddress, "127.0.0.1");
            info.webProxyPort = 3128;
        }
        if (r.reverse)
        {
            ZelStringAssignCStr(&info.reverseProxyAddress, "127.0.0.1");
            info.reverseProxyPort = 8443;
        }
        if (r.media)
        {
            ZelStringAssignCStr(&info.mediaProxyAddress, "127.0.0.1");
            info.mediaProxyPort = 9000;
        }
        ASSERT_TRUE(Construct(&info));
        ZelCsProxyInfoDestruct(&info);
        EXPECT_EQ((bool)manager_.webProxyBuilt, r.webBuilt);
        EXPECT_EQ((bool)manager_.reverseProxyBuilt, r.reverseBuilt);
        EXPECT_EQ((bool)manager_.mediaProxyBuilt, r.mediaBuilt);
        ZelTransport *expected = r.mediaBuilt     ? ZelCsSarvoProxyTcpTransportGetTransport(&manager_.mediaProxyTransport)
                                 : r.reverseBuilt ? ZelCsWebProxyTransportGetTransport(&manager_.reverseProxyTransport)
                                 : r.webBuilt     ? ZelCsWebProxyTransportGetTransport(&manager_.webProxyTransport)
                                                  : ZelTcpTransportGetTransport(&manager_.tcpTransport);
        EXPECT_EQ(ZelCsConnMgrGetPlainTransport(&manager_), expected);
        ZelCsConnMgrDestruct(&manager_);
        constructed_ = false;
    }
}

TEST_F(ZelCsConnMgrTest, PeerIsReachedThroughTheProxies)
{
    ManagerPeer peer({"--listen", "0"});
    std::unique_ptr<zeltlstest::ChildProcess> media(
        new zeltlstest::ChildProcess({"/usr/bin/python3", "-u", ZEL_MEDIAPROXY_PEER, "--port", "0"}));
    ASSERT_TRUE(media->WaitFor("\"control\""));
    std::vector<std::string> m;
    std::string out = media->Output();
    ASSERT_TRUE(quorveltest::Regex("\"listening\": (\\d+)").Search(out, &m));
    int mediaPort = std::stoi(m[1]);
    struct Row
    {
        const char *name;
        bool web, media;
    } rows[] = {{"web proxy", true, false}, {"media proxy", false, true}, {"media proxy over web proxy", true, true}};
    int frames = 0;
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        int connectPort = r.media ? mediaPort : peer.port();
        zeltlstest::ChildProcess web({"/usr/bin/python3", "-u", ZEL_WEBPROXY_RUNNER, "tinyproxy", "--user", "u", "--password",
                                      "p", "--connect-port", std::to_string(connectPort)});
        int webPort = 0;
        if (r.web)
        {
            ASSERT_TRUE(web.WaitFor("{\"listening\""));
            std::string w = web.Output();
            ASSERT_TRUE(quorveltest::Regex("\"listening\": (\\d+)").Search(w, &m));
            webPort = std::stoi(m[1]);
        }
        ZelCsProxyInfo info;
        ZelCsProxyInfoConstruct(&info, ZelAllocatorGetMalloc());
        if (r.web)
        {
            ZelStringAssignCStr(&info.webProxyAddress, "127.0.0.1");
            info.webProxyPort = (ZelUint16)webPort;
            ZelStringAssignCStr(&info.webProxyCredentials, "u:p");
        }
        if (r.media)
        {
            ZelStringAssignCStr(&info.mediaProxyAddress, "127.0.0.1");
            info.mediaProxyPort = (ZelUint16)mediaPort;
        }
        ASSERT_TRUE(Construct(&info));
        ZelCsProxyInfoDestruct(&info);
        ZelCsConnMgrStart(&manager_);
        ZelCsConnMgrConn *c = Dial(peer.address());
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"via", 3));
        ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", ++frames));
        if (r.web)
        {
            EXPECT_TRUE(web.WaitFor("CONNECT 127.0.0.1:" + std::to_string(connectPort))) << web.Output();
        }
        if (r.media)
        {
            EXPECT_TRUE(media->WaitFor(std::to_string(peer.port()))) << media->Output();
        }
        Drop(c);
        ZelCsConnMgrDestruct(&manager_);
        constructed_ = false;
    }
}

TEST_F(ZelCsConnMgrTest, PrecedenceIsTheWholeTypeOfServiceByte)
{
    std::string capture = std::string("/tmp/zel-connmgr-tos-") + std::to_string(getpid()) + ".pcap";
    ManagerPeer peer({"--listen", "0", "--capture", capture});
    struct Row
    {
        ZelInt32 precedence;
        ZelInt32 stored;
        const char *dsfield;  // as tshark prints it
    } rows[] = {
        {184, 184, "0xb8"},
        // A TCP socket keeps its two ECN bits to itself: the kernel leaves
        // them out of IP_TOS, so 0x2e goes out as 0x2c.
        {46, 46, "0x2c"},
        {300, -1, "0x00"},
        {-5, -1, "0x00"},
    };
    std::vector<std::pair<int, std::string>> expected;
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.precedence);
        ASSERT_TRUE(Construct(nullptr, r.precedence));
        EXPECT_EQ(manager_.precedence, r.stored);
        ZelCsConnMgrStart(&manager_);
        ZelCsConnMgrConn *c = Dial(peer.address());
        ASSERT_NE(c, nullptr);
        ZelString local;
        ASSERT_NE(ZelCsConnMgrConnGetLocalAddressStr(c, &local), nullptr);
        std::string text = ZelStringCStr(&local);
        ZelStringDestruct(&local);
        expected.push_back({std::stoi(text.substr(text.rfind(':') + 1)), r.dsfield});
        ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"tos", 3));
        // The frame is in before the manager goes, which would end its send.
        ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", expected.size()));
        Drop(c);
        ZelCsConnMgrDestruct(&manager_);
        constructed_ = false;
    }
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 4));
    // Quit closes the capture file, then says so.
    ASSERT_TRUE(peer.Send("{\"cmd\": \"quit\"}"));
    ASSERT_TRUE(peer.WaitFor("\"event\": \"quit\""));
    for (const auto &e : expected)
    {
        SCOPED_TRACE(e.first);
        std::string fields = Shell("tshark -n -r " + capture + " -Y 'tcp.srcport == " + std::to_string(e.first) +
                                   " && tcp.len > 0' -T fields -e ip.dsfield 2>/dev/null");
        EXPECT_EQ(fields, std::string(e.second) + "\n");
    }
    unlink(capture.c_str());
}

TEST_F(ZelCsConnMgrTest, ListenersListenFromStartAndATakenPortIsDropped)
{
    ASSERT_TRUE(Construct());
    int port = FreePort();
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, (sockaddr *)&sin, sizeof sin), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t len = sizeof sin;
    getsockname(taken, (sockaddr *)&sin, &len);
    int takenPort = ntohs(sin.sin_port);
    ZelSocketAddress busy = Loopback(takenPort), free = Loopback(port);
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&manager_, &busy));
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&manager_, &free));
    auto listening = [&](int p) {
        return Shell("ss -Htln 'sport = :" + std::to_string(p) + "'").find(":" + std::to_string(p)) !=
               std::string::npos;
    };
    EXPECT_FALSE(listening(port));
    ZelCsConnMgrStart(&manager_);
    EXPECT_TRUE(listening(port));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_WARNING, "ConnMgrStart " + Ptr(&manager_) + " - Could not start listener at 127.0.0.1:" +
                                                  std::to_string(takenPort)),
              1u);
    // Added after start it listens at once, and fails when it cannot.
    EXPECT_FALSE(ZelCsConnMgrAddListenAddr(&manager_, &busy));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ConnMgrAddListenAddr failed - could not start listener"), 1u);
    close(taken);
    ZelCsConnMgrStop(&manager_);
    EXPECT_FALSE(listening(port));
}

// Threads ------------------------------------------------------------------------------

TEST_F(ZelCsConnMgrTest, ConnectCloseCyclesAndDeletesFromCallbacksLeaveNothingBehind)
{
    ManagerPeer peer({"--listen", "0", "--echo"});
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    for (int i = 0; i < 1000; i++)
    {
        ZelCsConnMgrConn *c = Dial(peer.address());
        ASSERT_NE(c, nullptr) << i;
        Drop(c);
    }
    // A message callback deletes its own connection.
    owner_.deleteOnMessage = &manager_;
    ZelCsConnMgrConn *c = Dial(peer.address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"echo", 4));
    ASSERT_TRUE(owner_.events.WaitForCount("msg:echo", 1));
    EXPECT_TRUE(Eventually([&] { return ZelCsConnMgrConnGetState(c) == ZEL_CS_CONN_MGR_CONN_DELETED; }));
    ZelCsConnMgrConnRemoveReference(c);
    owner_.deleteOnMessage = nullptr;
    // The peer closing while the owner deletes.
    for (int i = 0; i < 20; i++)
    {
        ZelCsConnMgrConn *d = Dial(peer.address());
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(peer.WaitForCount("\"event\": \"accepted\"", 1002 + i));
        ASSERT_TRUE(peer.Send("{\"cmd\": \"close\", \"conn\": " + std::to_string(1002 + i) + "}"));
        Drop(d);
    }
}
}  // namespace
