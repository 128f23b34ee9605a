// Contacts and the contact manager against the conference-manager test
// peer: reconnection on the virtual clock, the queue behind a scheduled
// redial, request transactions and their time-outs, adoption of incoming
// connections and the contact table.
#include "ZelCsConnMgrTestSupport.h"

#include <algorithm>

using namespace zelconnmgrtest;

namespace
{

const ZelTime kSecond = ZEL_TIME_NS_PER_SEC;

class ZelCsContactMgrTest : public ClockFixture
{
protected:
    static void Message(ZelCsContactMgrContact *, void *userData, ZelCsConnMgrConn *, const ZelUint8 *m, ZelUint32 n)
    {
        ((ZelCsContactMgrTest *)userData)->events_.Add("msg:" + std::string((const char *)m, n));
    }
    static void TimedOut(ZelCsContactMgrContact *, void *userData, ZelUint32 number, ZelInt32 type, void *)
    {
        ((ZelCsContactMgrTest *)userData)->events_.Add("timeout:" + std::to_string(number) + "/" + std::to_string(type));
    }
    static void Unassociated(ZelCsContactMgr *, void *ownerData, ZelCsConnMgrConn *c, const ZelUint8 *m, ZelUint32 n)
    {
        ZelCsContactMgrTest *self = (ZelCsContactMgrTest *)ownerData;
        self->incoming_ = c;
        self->events_.Add("unassociated:" + std::string((const char *)m, n));
    }

    void SetUp() override
    {
        ClockFixture::SetUp();
        ZelCsContactMgrCallbacks callbacks = {Message, TimedOut};
        ASSERT_NE(ZelCsContactMgrConstruct(&manager_, &timers_, 1, 0, nullptr, -1, ZEL_FALSE, &callbacks, Unassociated,
                                           this),
                  nullptr);
        constructed_ = true;
        ZelCsContactMgrStart(&manager_);
    }
    void TearDown() override
    {
        if (contact_ != nullptr)
            ZelCsContactMgrContactRemoveReference(contact_);
        if (constructed_)
            ZelCsContactMgrDestruct(&manager_);
        ClockFixture::TearDown();
    }
    // A limited, plain contact "sm" dialled to address with a 5-s interval.
    bool ConnectSm(const std::string &address, bool limited = true)
    {
        Text id("sm");
        contact_ = ZelCsContactMgrNewContact(&manager_, id.get(), ZEL_FALSE, this);
        if (contact_ == nullptr)
            return false;
        Text text(address);
        return ZelCsContactMgrConnectToContact(&manager_, contact_, text.get(), 5 * kSecond, limited, 10, ZEL_FALSE,
                                               nullptr, nullptr, nullptr, nullptr);
    }
    bool WaitEstablished(size_t count)
    {
        return WaitForLog(ZEL_LOG_LEVEL_INFO, "Contact " + Ptr(contact_) + " ConnEstablished", count);
    }
    bool Request(ZelUint32 number, const std::string &body, ZelTime timeout = 8 * kSecond, ZelInt32 type = 7)
    {
        return ZelCsContactMgrContactSendRequest(contact_, number, type, nullptr, timeout,
                                                 (const ZelUint8 *)body.data(), (ZelUint32)body.size());
    }
    // The peer may learn of a connection after the engine saw it open.
    static bool ClosePeerConn(ManagerPeer &peer, int conn)
    {
        return peer.WaitForCount("\"event\": \"accepted\"", conn) &&
               peer.Command("{\"cmd\": \"close\", \"conn\": " + std::to_string(conn) + "}");
    }
    // The contact logs a delayed reconnect before it arms the timer, under
    // its lock: taking the lock once waits until the timer is armed.
    void Settle()
    {
        ZelMutexLock(&contact_->lock);
        ZelMutexUnlock(&contact_->lock);
    }
    // A loss is decided once the contact has let its connection go.
    bool WaitDetached()
    {
        return Eventually([&] {
            ZelMutexLock(&contact_->lock);
            bool gone = contact_->connection == nullptr;
            ZelMutexUnlock(&contact_->lock);
            return gone;
        });
    }
    std::string Closed() { return "ContactConnClosed " + Ptr(contact_) + " (connection="; }

    ZelCsContactMgr manager_;
    bool constructed_ = false;
    ZelCsContactMgrContact *contact_ = nullptr;
    ZelCsConnMgrConn *incoming_ = nullptr;
    Events events_;
};

TEST_F(ZelCsContactMgrTest, RedialKeepsTheIntervalBetweenAttemptStarts)
{
    struct Row
    {
        ZelTime lostAfter;
        ZelTime redialAfter;  // from the loss
    } rows[] = {{2 * kSecond, 3 * kSecond}, {6 * kSecond, 0}};
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.lostAfter);
        ManagerPeer peer({"--listen", "0"});
        ASSERT_TRUE(ConnectSm(peer.address()));
        ASSERT_TRUE(WaitEstablished(1));
        ZelTimeVirtualClockAdvance(r.lostAfter);
        ASSERT_TRUE(ClosePeerConn(peer, 1));
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, Closed(), 1));
        if (r.redialAfter > 0)
        {
            ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnect delayed."));
            Settle();
            Advance(r.redialAfter - 1);
            EXPECT_EQ(peer.Count("\"event\": \"accepted\""), 1u);
            Advance(1);
        }
        else
            EXPECT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnecting."));
        EXPECT_TRUE(peer.WaitForCount("\"event\": \"accepted\"", 2));
        ASSERT_TRUE(WaitEstablished(2));  // nothing of this row may reach the next one's log
        ASSERT_TRUE(ZelCsContactMgrDeleteContact(&manager_, contact_));
        ZelCsContactMgrContactRemoveReference(contact_);
        contact_ = nullptr;
        log_.Clear();
    }
}

TEST_F(ZelCsContactMgrTest, LimitedReconnectsEndAtTheMaximumAndARequestRedialsOnDemand)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(ConnectSm(peer.address()));
    for (int loss = 1; loss <= 11; loss++)
    {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(WaitEstablished(loss));
        ZelTimeVirtualClockAdvance(6 * kSecond);
        ASSERT_TRUE(ClosePeerConn(peer, loss));
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, Closed(), loss));
        if (loss <= 10)
        {
            ASSERT_TRUE(peer.WaitForCount("\"event\": \"accepted\"", loss + 1));
        }
    }
    ASSERT_TRUE(WaitDetached());  // the eleventh loss is decided
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnecting."), 10u);
    EXPECT_EQ(peer.Count("\"event\": \"accepted\""), 11u);
    // The next request dials again with the count reset.
    ASSERT_TRUE(Request(1, "status"));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactSendRequest " + Ptr(contact_) + " reconnecting."), 1u);
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 1));
    EXPECT_EQ(peer.Frames(12), std::vector<std::string>{"515a000000000006:" + Hex("status")});
    ZelMutexLock(&contact_->lock);
    ZelUint32 attempts = contact_->reconnectAttempts;
    ZelMutexUnlock(&contact_->lock);
    EXPECT_EQ(attempts, 0u);
}

TEST_F(ZelCsContactMgrTest, FirstConnectThatFailsIsNotRetried)
{
    ASSERT_TRUE(ConnectSm("127.0.0.1:" + std::to_string(FreePort())));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, Closed(), 1));
    ASSERT_TRUE(WaitDetached());
    Advance(30 * kSecond);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnect"), 0u);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactReconExpired"), 0u);
}

TEST_F(ZelCsContactMgrTest, RequestDuringAScheduledRedialGoesFirstOnTheNewConnection)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(ConnectSm(peer.address()));
    ASSERT_TRUE(WaitEstablished(1));
    ZelTimeVirtualClockAdvance(2 * kSecond);
    ASSERT_TRUE(ClosePeerConn(peer, 1));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnect delayed."));
    Settle();
    ASSERT_TRUE(Request(1, "first"));
    ASSERT_TRUE(Request(2, "second"));
    Advance(3 * kSecond);
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 2));
    EXPECT_EQ(peer.Frames(2), (std::vector<std::string>{"515a000000000005:" + Hex("first"),
                                                        "515a000000000006:" + Hex("second")}));
}

TEST_F(ZelCsContactMgrTest, QueuedRequestOfAFailedRedialTimesOutAtItsTime)
{
    std::unique_ptr<ManagerPeer> peer(new ManagerPeer({"--listen", "0"}));
    ASSERT_TRUE(ConnectSm(peer->address()));
    ASSERT_TRUE(WaitEstablished(1));
    ZelTimeVirtualClockAdvance(2 * kSecond);
    peer.reset();  // the manager goes away: the loss, and nobody to redial
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnect delayed."));
    Settle();
    ASSERT_TRUE(Request(1, "lost"));
    Advance(3 * kSecond);
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, Closed(), 2));
    Settle();
    Advance(5 * kSecond - 1);
    EXPECT_EQ(events_.Count("timeout:1/7"), 0u);
    Advance(1);
    EXPECT_EQ(events_.Count("timeout:1/7"), 1u);
}

TEST_F(ZelCsContactMgrTest, QueueBehindARedialHoldsSixtyFourRequests)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(ConnectSm(peer.address()));
    ASSERT_TRUE(WaitEstablished(1));
    ZelTimeVirtualClockAdvance(2 * kSecond);
    ASSERT_TRUE(ClosePeerConn(peer, 1));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "ContactConnClosed " + Ptr(contact_) + " reconnect delayed."));
    Settle();
    for (ZelUint32 n = 1; n <= 64; n++)
        ASSERT_TRUE(Request(n, "q" + std::to_string(n))) << n;
    EXPECT_FALSE(Request(65, "q65"));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ContactSendRequest " + Ptr(contact_) + " failed, Send or QueueMsg failed."),
              1u);
    ZelInt32 type = 0;
    void *data = nullptr;
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(contact_, 65, &type, &data));  // completed already
    Advance(3 * kSecond);
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 64));
    std::vector<std::string> frames = peer.Frames(2);
    ASSERT_EQ(frames.size(), 64u);
    EXPECT_EQ(frames.front(), "515a000000000002:" + Hex("q1"));
    EXPECT_EQ(frames.back(), "515a000000000003:" + Hex("q64"));
    Advance(8 * kSecond);
    EXPECT_EQ(events_.Count("timeout:65/7"), 0u);
}

TEST_F(ZelCsContactMgrTest, TransactionsRefuseOpenNumbersAndLateCompletions)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(ConnectSm(peer.address()));
    ASSERT_TRUE(WaitEstablished(1));
    ASSERT_TRUE(Request(5, "a"));
    EXPECT_FALSE(Request(5, "b"));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ContactTransactionStart " + Ptr(contact_) +
                                                " failed, TransactionTableAdd failed."),
              1u);
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 1));
    ASSERT_TRUE(Request(6, "c", 3 * kSecond, 9));
    ASSERT_TRUE(peer.WaitForCount("\"event\": \"frame\"", 2));
    EXPECT_EQ(peer.Frames(), (std::vector<std::string>{"515a000000000001:61", "515a000000000001:63"}));
    ZelInt32 type = 0;
    void *data = &type;
    ASSERT_TRUE(ZelCsContactMgrContactRequestComplete(contact_, 5, &type, &data));
    EXPECT_EQ(type, 7);
    EXPECT_EQ(data, nullptr);
    Advance(3 * kSecond);
    EXPECT_EQ(events_.All(), std::vector<std::string>{"timeout:6/9"});
    EXPECT_FALSE(ZelCsContactMgrContactRequestComplete(contact_, 6, &type, &data));
    // Replies reach the owner through the contact.
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"" + Hex("reply") + "\"]}"));
    EXPECT_TRUE(events_.WaitForCount("msg:reply", 1));
}

TEST_F(ZelCsContactMgrTest, DeleteReportsOpenTransactionsBeforeItReturns)
{
    ManagerPeer peer({"--listen", "0"});
    ASSERT_TRUE(ConnectSm(peer.address()));
    ASSERT_TRUE(WaitEstablished(1));
    for (ZelUint32 n = 1; n <= 3; n++)
        ASSERT_TRUE(Request(n, "r"));
    ASSERT_TRUE(ZelCsContactMgrDeleteContact(&manager_, contact_));
    std::vector<std::string> seen = events_.All();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"timeout:1/7", "timeout:2/7", "timeout:3/7"}));
    EXPECT_FALSE(ZelCsContactMgrDeleteContact(&manager_, contact_));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO,
                       "ContactMgr " + Ptr(&manager_) + " DeleteContact " + Ptr(contact_) + " - already deleted."),
              1u);
    EXPECT_FALSE(Request(4, "late"));
    Advance(10 * kSecond);
    EXPECT_EQ(events_.All().size(), 3u);
}

TEST_F(ZelCsContactMgrTest, ContactTableKeepsIdsUnique)
{
    Text sm("sm"), other("other");
    ZelCsContactMgrContact *a = ZelCsContactMgrNewContact(&manager_, sm.get(), ZEL_FALSE, this);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ZelCsContactMgrNewContact(&manager_, sm.get(), ZEL_FALSE, this), nullptr);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_ERROR, "ContactMgrNewContact failed, ContactTableAdd failed."), 1u);
    ZelCsContactMgrContact *found = ZelCsContactMgrGetContactById(&manager_, sm.get());
    EXPECT_EQ(found, a);
    EXPECT_EQ(ZelCsContactMgrGetContactById(&manager_, other.get()), nullptr);
    ZelCsContactMgrContact *b = ZelCsContactMgrNewContact(&manager_, other.get(), ZEL_FALSE, this);
    ASSERT_NE(b, nullptr);
    ZelCsContactMgrStop(&manager_);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactDelete "), 3u);  // the refused duplicate, then both
    EXPECT_FALSE(ZelCsContactMgrContactDelete(a));
    ZelCsContactMgrStop(&manager_);
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactDelete "), 4u);  // the refused one above, nothing from stop
    ZelCsContactMgrContactRemoveReference(found);
    ZelCsContactMgrContactRemoveReference(a);
    ZelCsContactMgrContactRemoveReference(b);
}

TEST_F(ZelCsContactMgrTest, IncomingConnectionIsUnassociatedUntilAContactAdoptsIt)
{
    int port = FreePort();
    ZelSocketAddress local = Loopback(port);
    ASSERT_TRUE(ZelCsContactMgrAddListenAddr(&manager_, &local));
    ManagerPeer peer({"--dial", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(peer.WaitFor("\"event\": \"dialled\""));
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"" + Hex("hi") + "\"]}"));
    ASSERT_TRUE(events_.WaitForCount("unassociated:hi", 1));
    Text id("peer");
    contact_ = ZelCsContactMgrNewContact(&manager_, id.get(), ZEL_FALSE, this);
    ASSERT_NE(contact_, nullptr);
    ASSERT_TRUE(ZelCsContactMgrContactUseConn(contact_, ZelCsContactMgrGetConnMgr(&manager_), incoming_));
    Advance(60 * kSecond);
    EXPECT_EQ(ZelCsConnMgrConnGetState(incoming_), ZEL_CS_CONN_MGR_CONN_OPEN);
    ASSERT_TRUE(peer.Command("{\"cmd\": \"send\", \"conn\": 1, \"frames\": [\"" + Hex("again") + "\"]}"));
    EXPECT_TRUE(events_.WaitForCount("msg:again", 1));
    // An outgoing contact never adopts.
    Text smId("sm");
    ZelCsContactMgrContact *sm = ZelCsContactMgrNewContact(&manager_, smId.get(), ZEL_FALSE, this);
    Text address("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(ZelCsContactMgrConnectToContact(&manager_, sm, address.get(), 5 * kSecond, ZEL_TRUE, 10, ZEL_FALSE,
                                                nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelCsContactMgrConnectToContact(&manager_, sm, address.get(), 5 * kSecond, ZEL_TRUE, 10, ZEL_FALSE,
                                                 nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(LogCount(ZEL_LOG_LEVEL_INFO, "ContactConnectTo " + Ptr(sm) + " not currently allowed."), 1u);
    EXPECT_FALSE(ZelCsContactMgrContactUseConn(sm, ZelCsContactMgrGetConnMgr(&manager_), incoming_));
    ZelCsContactMgrContactRemoveReference(sm);
}

}  // namespace
