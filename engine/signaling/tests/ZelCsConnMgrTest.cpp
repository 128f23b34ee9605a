// Manager connections and the connection manager against the
// conference-manager test peer on loopback: framing both ways, the connect
// and auto-close timers on the virtual clock, listeners, precedence as the
// whole type-of-service byte, and deletes racing transport events.
#include "ZelCsConnMgrTestSupport.h"

#include <thread>

using namespace zelconnmgrtest;

namespace
{

// Fixture that points one manager at the test's timers and at a single owner_, which records
// callbacks as text events. A test calls Construct, may then add a listen address, calls
// ZelCsConnMgrStart and only then uses Dial, because the manager refuses new connections before it
// is started.
class ZelCsConnMgrTest : public ClockFixture
{
protected:
    // Stands behind both user data pointers: the manager's, passed to NewConn, and that of each
    // dialled connection, passed to the other callbacks.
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
        // A connection that has not been given an owner can close too; it then records nothing.
        if (userData != nullptr)
            ((Owner *)userData)->events.Add("closed");
    }
    static void Message(ZelCsConnMgrConn *c, void *userData, const ZelUint8 *m, ZelUint32 n)
    {
        Owner *o = (Owner *)userData;
        if (o == nullptr)
            return;
        // The payload is a counted byte range, so the string is built from its length and not from
        // a terminator.
        o->events.Add("msg:" + std::string((const char *)m, n));
        if (o->deleteOnMessage != nullptr)
            EXPECT_TRUE(ZelCsConnMgrDeleteConn(o->deleteOnMessage, c));
    }
    static void NewConn(ZelCsConnMgr *, void *data, ZelCsConnMgrConn *c)
    {
        Owner *o = (Owner *)data;
        std::lock_guard<std::mutex> lock(o->mutex);
        // The pointer is stored before the event is added, so a test that has waited for
        // "accepted" finds its connection in the vector.
        o->accepted.push_back(c);
        o->events.Add("accepted");
    }

    bool Construct(const ZelCsProxyInfo *proxy = nullptr, ZelInt32 precedence = -1, bool tls = false,
                   ZelTime acceptedAutoClose = 20 * ZEL_TIME_NS_PER_SEC)
    {
        ZelCsConnMgrConnCallbacks callbacks = {Established, Closed, Message};
        // The result is kept in constructed_ so that TearDown destructs the manager only when
        // construction succeeded.
        constructed_ = ZelCsConnMgrConstruct(&manager_, &timers_, 2, 0, proxy, precedence, tls, ZEL_TRUE,
                                             acceptedAutoClose, &callbacks, NewConn, &owner_) != nullptr;
        return constructed_;
    }
    // The manager was given the address of timers_, so it is destructed before the base fixture is
    // torn down.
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
        if (!ZelCsConnMgrEstablishConn(&manager_, c, text.get(), connectTimeout, 0, &atOnce))
        {
            // A failed dial undoes both holds on the connection: the manager's entry and the
            // reference this function would otherwise have handed to its caller.
            ZelCsConnMgrDeleteConn(&manager_, c);
            ZelCsConnMgrConnRemoveReference(c);
            return nullptr;
        }
        if (!atOnce)
            EXPECT_TRUE(owner_.events.WaitForCount("established", owner_.events.Count("established") + 1));
        return c;
    }
    // Deleting takes the connection out of the manager, while the pointer stays usable until the
    // caller's own reference is released. The delete therefore comes first and the release last.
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
    // The process id in the name keeps test processes that run at the same time from writing to
    // one capture file.
    std::string capture = std::string("/tmp/zel-connmgr-") + std::to_string(getpid()) + ".pcap";
    ManagerPeer peer({"--listen", "0", "--capture", capture});
    ASSERT_GT(peer.port(), 0);
    ASSERT_TRUE(Construct());
    ZelCsConnMgrStart(&manager_);
    ZelCsConnMgrConn *c = Dial(peer.address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelCsConnMgrConnSendMsg(c, (const ZelUint8 *)"hello", 5));
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 1));
    // The header is eight bytes: 51 5a, a zero byte, the type byte 0 and a big-endian 32-bit
    // length, here 5. The five bytes of "hello" follow the colon, which the peer's report adds.
    EXPECT_EQ(peer.Frames(), std::vector<std::string>{"515a000000000005:68656c6c6f"});
    Drop(c);
    peer.Command("{\"cmd\": \"quit\"}");
    // What the packet socket recorded, as tshark decodes it.
    std::string payload;
    // The capture may lag behind the traffic, so tshark runs again until the bytes appear or ten
    // seconds pass. It prints one line per packet, so the search succeeds only if header and body
    // left in the same segment.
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
    // The send command names connection 1, so the peer must have accepted it first.
    ASSERT_TRUE(peer.WaitFor("\"event\": \"accepted\""));
    // Two packets in one write.
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"6f6e65\", \"74776f\"]}"));
    ASSERT_TRUE(owner_.events.WaitForCount("msg:two", 1));
    // One packet written a byte at a time.
    std::string split;
    // The packet is 8 header bytes plus the 6 of "three!", 14 in all. Cuts at offsets 1 to 13 turn
    // it into 14 writes of one byte, so the header is split as well as the body.
    for (int i = 1; i < 14; i++)
        split += (i > 1 ? ", " : "") + std::to_string(i);
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"746872656521\"], \"split\": [" + split +
                             "]}"));
    ASSERT_TRUE(owner_.events.WaitForCount("msg:three!", 1));
    // Comparing the whole event list also shows that no partial or repeated message was delivered.
    EXPECT_EQ(owner_.events.All(), (std::vector<std::string>{"established", "msg:one", "msg:two", "msg:three!"}));
    Drop(c);
}

TEST_F(ZelCsConnMgrTest, MalformedStreamClosesTheConnection)
{
    // Each raw value is hex that the peer sends without framing it. The second row carries a
    // length of 0x00100001, or 1048577, one more than 1 MiB, and no body, so the header alone must
    // bring the refusal.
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
    // One peer serves all the rows and numbers its connections from 1, so conn is both the
    // connection to command and the running total of its accepted and closed events.
    int conn = 0;
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        // The owner's events and the log start afresh for each row, which is why their expected
        // counts stay at 1 while the peer's counts grow.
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
        // The state can still be read here because the test holds its reference until Drop.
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
    // A header with the right magic but type byte 2, then a length of 1 and one body byte.
    const ZelUint8 bad[] = {'Q', 'Z', 0, 2, 0, 0, 0, 1, 0};
    EXPECT_FALSE(ZelCsConnMgrConnRecvMsg(c, bad, sizeof bad));
    // The count is read without waiting: the closed callback has to run before the refusing call
    // returns.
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
    // The port is chosen in advance because the listener and the dialling peers both need the same
    // number.
    int port = FreePort();
    std::string text = "127.0.0.1:" + std::to_string(port);
    ZelSocketAddress local = Loopback(port);
    ASSERT_TRUE(ZelCsConnMgrAddListenAddr(&manager_, &local));
    ZelCsConnMgrStart(&manager_);
    ManagerPeer first({"--dial", text});
    ASSERT_TRUE(owner_.events.WaitForCount("accepted", 1));
    ZelCsConnMgrConn *unadopted = owner_.accepted[0];
    // Stops one nanosecond short of the limit, at 19999999999 ns, so that the next step of 1 ns
    // lands exactly on it and pins down the boundary.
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
    // The owner is set before the auto-close is stopped, so from then on the connection's
    // callbacks reach owner_.
    ZelCsConnMgrConnSetUserData(adopted, &owner_);
    ZelCsConnMgrConnStopAutoClose(adopted);
    // Three times the auto-close interval, so a timer that was still armed would have fired.
    Advance(60 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(ZelCsConnMgrConnGetState(adopted), ZEL_CS_CONN_MGR_CONN_OPEN);
    // An auto-closed connection is still registered with the manager; closing does not stand in
    // for deleting, so this first delete succeeds.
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
    // The pointer is saved because the field is cleared below and the test must still stop and
    // destroy the timer.
    ZelTimer *timer = c->connectTimer;
    ASSERT_NE(timer, nullptr);
    // Fire the connect timer on another thread while its expiry waits for
    // the lock; meanwhile take the timer out as a transition would.
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    std::thread driver([&] { ZelTimerManagerExecute(&timers_, 0); });
    // The expiry writes this line before it takes the connection's lock. Seeing it while the lock
    // is held here proves that the timer has already fired and can no longer simply be cancelled.
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ConnAbortExpired " + Ptr(c) + "."));
    c->connectTimer = nullptr;
    // Releasing the lock lets both the waiting expiry and the held-back connect completion go on;
    // the expiry now finds its field null.
    ZelMutexUnlock(&c->lock);
    driver.join();
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ConnAbortExpired " + Ptr(c) + " timeout ignored."), 1u);
    // Whoever clears the field takes over the timer, so the test does the cleanup itself: stop,
    // destroy, then release the reference held for the timer.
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
    // Numbering starts at 0 even though an earlier call was refused, so a refused
    // ZelCsConnMgrNewConn uses up no id.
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
    // The test's own reference keeps the pointer valid for this second delete, so it is released
    // only after the log has been checked.
    EXPECT_FALSE(ZelCsConnMgrDeleteConn(&manager_, a));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ConnMgr " + Ptr(&manager_) + " DeleteConn " + Ptr(a) + " - already deleted"),
              1u);
    ZelCsConnMgrConnRemoveReference(a);
    // A peer close after delete gives no callback.
    size_t closed = owner_.events.Count("closed");
    Drop(b);
    EXPECT_EQ(owner_.events.Count("closed"), closed);
}

}  // namespace
