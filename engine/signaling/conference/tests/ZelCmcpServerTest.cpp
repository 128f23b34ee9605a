// The focus side of the membership protocol, end to end: the engine's client
// membership on one stack against the server member and subscribers on
// another, over the tunnel-owner pair on the virtual clock, with the focus
// application deciding. Hand-written documents reach the server where the
// client would never send them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ZelCmcpFocusApp.h"
#include "ZelCmcpMembership.h"
#include "ZelCmcpRecordingListener.h"
#include "ZelCmcpTunnelPair.h"
#include "ZelCoreTestSupport.h"
#include "ZelRand48.h"
#include "ZelTime.h"
#include "ZelTimer.h"

using namespace zelcmcptest;

namespace {

constexpr ZelTime kSec = 1000000000LL;
const char *kClient = "scxp:client@127.0.0.1";
const char *kRouter = "scxp:router@127.0.0.1";
const char *kOther = "scxp:other@127.0.0.1";

// A request envelope from the side that sent packet, to the same entity.
std::string RequestLike(const std::string &packet, unsigned transactionId, const std::string &body)
{
    return "<packet srcUri=\"" + PacketAttribute(packet, "srcUri") + "\" dstUri=\"" + PacketAttribute(packet, "dstUri") +
           "\" version=\"2\"><request transactionId=\"" + std::to_string(transactionId) + "\">" + body +
           "</request></packet>";
}

std::string Commands(const char *from, unsigned local, unsigned remote, const std::string &body)
{
    return "<commands version=\"5\"><from>" + std::string(from) + "</from><command><dialogId><local>" +
           std::to_string(local) + "</local>" + (remote != 0 ? "<remote>" + std::to_string(remote) + "</remote>" : "") +
           "</dialogId>" + body + "</command></commands>";
}

std::string Unescape(std::string text)
{
    const std::pair<const char *, const char *> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[from, to] : kEntities)
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += strlen(to))
            text.replace(at, strlen(from), to);
    return text;
}

// The event document of a notify packet.
std::string EventOf(const std::string &packet)
{
    size_t open = packet.find("<evt>");
    size_t close = packet.find("</evt>");
    return open == std::string::npos ? std::string() : Unescape(packet.substr(open + 5, close - open - 5));
}

class CmcpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCmcpInitialize());
        ZelTimeVirtualClockInstall(1000 * kSec);
        log_ = new zeltest::CapturingListener();
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 64, 1, ZelAllocatorGetDefault()), nullptr);
        Build(&client_, kClient, &clientRandom_, 0x1234ABCDu);
        Build(&server_, kRouter, &serverRandom_, 0x5678EF01u);
        built_ = true;
        pair_.Attach(0, &client_);
        pair_.Attach(1, &server_);
    }
    void Build(ZelCmcpSignalingStack *stack, const char *uri, ZelRand48Source *random, ZelUint32 seed)
    {
        ASSERT_NE(ZelCmcpSignalingStackConstruct(stack, &timers_, ZelAllocatorGetDefault()), nullptr);
        ZelRand48SourceConstruct(random, seed, 0x330E);
        ZelCmcpSignalingStackSetRandomSource(stack, (ZelRandomSource *)random);
        ZelUri u;
        ASSERT_NE(ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCmcpSignalingStackAddListener(stack, &u));
        ZelUriDestruct(&u);
        ASSERT_TRUE(ZelCmcpSignalingStackStart(stack));
    }
    void TearDown() override
    {
        pair_.FailAll();
        other_.FailAll();
        for (ZelCmcpMembershipHandle m : memberships_)
        {
            m->ops->Terminate(m);
            ZelCmcpMembershipRelease(m);
        }
        focus_.ReleaseAll();
        if (built_)
        {
            ZelCmcpSignalingStackDestruct(&client_);
            ZelCmcpSignalingStackDestruct(&server_);
        }
        EXPECT_EQ(pair_.References(0), 0);
        EXPECT_EQ(pair_.References(1), 0);
        ZelTimerManagerDestruct(&timers_);
        delete log_;
        ZelTimeVirtualClockUninstall();
        ZelCmcpUninitialize();
    }

    // A membership of the client in conference over end 0, joined with
    // Join(); the packets stay queued.
    ZelCmcpMembershipHandle StartJoin(const char *meshId = nullptr, const char *conference = "conf@router")
    {
        ZelCmcpMembershipHandle m = ZelCmcpSignalingStackCreateMembership(&client_, conference,
                                                                          (void *)pair_.Handle(0), &heard_.base, meshId);
        EXPECT_NE(m, nullptr);
        if (m == nullptr)
            return nullptr;
        memberships_.push_back(m);
        EXPECT_TRUE(m->ops->Join(m));
        joinPacket_ = pair_.Peek(pair_.Pending() - 1);
        return m;
    }
    // Joined end to end, the subscriptions bound and their first
    // notifications delivered.
    ZelCmcpMembershipHandle Joined(const char *meshId = nullptr, const char *conference = "conf@router")
    {
        focus_.acceptInside = true;
        ZelCmcpMembershipHandle m = StartJoin(meshId, conference);
        pair_.DeliverAll();
        EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
        return m;
    }
    ZelCmcpServerMemberHandle Member(size_t i = 0) { return focus_.Member(i); }
    ZelCmcpServerMember *MemberOf(size_t i = 0) { return ZelCmcpServerMemberFromHandle(Member(i)); }
    // Sends a commands document to the server through end 1 as if from the
    // client's membership entity; the codes of the server's reply.
    std::vector<std::string> ToServer(const std::string &commands)
    {
        size_t before = pair_.Pending();
        pair_.Inject(1, RequestLike(joinPacket_, ++transaction_, commands));
        for (size_t i = before; i < pair_.Pending(); i++)
            if (pair_.Peek(i).find("<response") != std::string::npos)
                return ReplyCodes(pair_.Drop(i));
        return {};
    }
    // The server's member dialog command in the client's dialog.
    std::string MemberCommand(const std::string &body, ZelCmcpMembershipHandle m)
    {
        return Commands(kClient, ZelCmcpMembershipFromHandle(m)->dialog.localId, MemberOf()->dialog.localId, body);
    }
    std::vector<std::string> SubscribeFromClient(const std::string &package, const std::string &resources,
                                                 const char *from = nullptr)
    {
        return ToServer(Commands(from != nullptr ? from : kClient, 900 + (++subscribeIds_), 0,
                                 "<sub>" + resources + "<pkg>" + package + "</pkg><dur>3600</dur></sub>"));
    }
    ZelUint32 ServerDialogs() { return ZelCmcpSignalingStackDialogCount(&server_); }
    ZelUint32 ServerParticipants() { return ZelCmcpSignalingStackParticipantCount(&server_); }
    std::vector<std::string> Heards() { return heard_.Lines(); }

    ZelTimerManager timers_;
    ZelCmcpSignalingStack client_;
    ZelCmcpSignalingStack server_;
    bool built_ = false;
    ZelRand48Source clientRandom_;
    ZelRand48Source serverRandom_;
    TunnelPair pair_{kRouter, kClient};
    TunnelPair other_{kRouter, kOther};
    Heard heard_;
    FocusApp focus_;
    std::vector<ZelCmcpMembershipHandle> memberships_;
    zeltest::CapturingListener *log_ = nullptr;
    std::string joinPacket_;
    unsigned transaction_ = 7000;
    unsigned subscribeIds_ = 0;
};

TEST_F(CmcpServerTest, ClientJoinsSubscribesHearsViewsTalksAndLeaves)
{
    focus_.Serve(&server_);
    focus_.FillExampleState();
    focus_.acceptInside = true;
    ZelCmcpMembershipHandle m = StartJoin("mesh-1");
    // The accept decided inside the join's processing goes out before the
    // join's reply, which names the server's dialog.
    pair_.Deliver(0);
    ASSERT_EQ(pair_.Pending(), 2u);
    EXPECT_NE(pair_.Peek(0).find("<cAcc></cAcc>"), std::string::npos) << pair_.Peek(0);
    EXPECT_NE(pair_.Peek(1).find("<response"), std::string::npos);
    EXPECT_EQ(ReplyCodes(pair_.Peek(1)), std::vector<std::string>{"200"});
    EXPECT_NE(pair_.Peek(1).find("<remote>" + std::to_string(MemberOf()->dialog.localId) + "</remote>"),
              std::string::npos);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": On accept, in authorizing state").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": Sending Accept on Join").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": Sent Accept").size(), 1u);
    pair_.Deliver(0);  // the accept: the client joins and subscribes
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    pair_.Deliver(0);  // the join's reply
    // Each subscribe's first notification goes out before its 200.
    ASSERT_EQ(pair_.Pending(), 4u);  // three subscribes and the accept's reply
    for (const char *package : {"participant", "selectedparticipant", "mesh"})
    {
        size_t at = 0;
        while (at < pair_.Pending() && pair_.Peek(at).find(std::string("<pkg>") + package + "</pkg>") == std::string::npos)
            at++;
        ASSERT_LT(at, pair_.Pending()) << package;
        pair_.Deliver(at);
        size_t n = pair_.Pending();
        ASSERT_GE(n, 2u);
        EXPECT_NE(pair_.Peek(n - 2).find("<noti>"), std::string::npos) << package;
        EXPECT_NE(pair_.Peek(n - 2).find("<et>dummyEtag</et>"), std::string::npos) << package;
        EXPECT_NE(pair_.Peek(n - 1).find("<response"), std::string::npos) << package;
    }
    pair_.DeliverAll();
    EXPECT_EQ(focus_.Lines(),
              (std::vector<std::string>{"join conf@router mesh-1", "roster?", "selected?", "meshes?"}));
    EXPECT_EQ(Heards(), (std::vector<std::string>{"OnJoinResult(0)", "OnRoster[sip:alice@example.com/Alice,video:1]",
                                                  "OnSelectedParticipants[sip:alice@example.com]",
                                                  "OnMeshes[mesh-1+sip:f1@example.com]"}));
    ZelCmcpServerMemberHandle member = Member();
    EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_JOINED);
    EXPECT_STREQ(member->ops->GetMeshId(member), "mesh-1");
    EXPECT_EQ(ServerParticipants(), 1u);
    EXPECT_EQ(ServerDialogs(), 4u);

    // Partial changes.
    heard_.Clear();
    {
        ZelVector_ZelRosterParticipant joined, updated;
        ZelVector_ZelRosterParticipantConstructDefault(&joined, ZelAllocatorGetDefault());
        ZelVector_ZelRosterParticipantConstructDefault(&updated, ZelAllocatorGetDefault());
        ZelVector_ZelUri left;
        ZelVector_ZelUriConstructDefault(&left, ZelAllocatorGetDefault());
        AddParticipant(&joined, "sip:bob@example.com", "Bob");
        AddParticipant(&updated, "sip:alice@example.com", "Alice A", {{"audio", 3}});
        AddUri(&left, "sip:carol@example.com");
        EXPECT_TRUE(member->ops->NotifyRosterChange(member, &joined, &updated, &left));
        ZelVector_ZelMesh meshes;
        ZelVector_ZelMeshConstructDefault(&meshes, ZelAllocatorGetDefault());
        AddMesh(&meshes, "mesh-1", "sip:gw@example.com", {{"sip:f2@example.com", "F2", "sip:c2@example.com"}},
                {"sip:f1@example.com"});
        ZelVector_ZelString removed;
        ZelVector_ZelStringConstructDefault(&removed, ZelAllocatorGetDefault());
        ZelVector_ZelStringPushBackUniqueCStr(&removed, "mesh-9", ZEL_FALSE);
        EXPECT_TRUE(member->ops->NotifyConferenceFoci(member, nullptr, &meshes, &removed));
        ZelVector_ZelUri selected;
        ZelVector_ZelUriConstructDefault(&selected, ZelAllocatorGetDefault());
        AddUri(&selected, "sip:bob@example.com");
        AddUri(&selected, "sip:alice@example.com");
        EXPECT_TRUE(member->ops->NotifySelectedParticipants(member, &selected));
        ZelVector_ZelUriDestruct(&selected);
        ZelVector_ZelStringDestruct(&removed);
        ZelVector_ZelMeshDestruct(&meshes);
        ZelVector_ZelUriDestruct(&left);
        ZelVector_ZelRosterParticipantDestruct(&updated);
        ZelVector_ZelRosterParticipantDestruct(&joined);
    }
    pair_.DeliverAll();
    EXPECT_EQ(Heards(), (std::vector<std::string>{
                            "OnRosterChange[sip:bob@example.com/Bob][sip:alice@example.com/Alice A,audio:3]"
                            "[sip:carol@example.com]",
                            "OnMeshChange[][mesh-1+sip:f2@example.com-sip:f1@example.com][mesh-9]",
                            "OnSelectedParticipants[sip:bob@example.com sip:alice@example.com]"}));

    // View requests, their show parameters converted.
    focus_.Clear();
    ZelShowParameters window{};
    window.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE;
    window.width = 640;
    window.height = 360;
    EXPECT_TRUE(m->ops->ShowOn(m, 5, &window));
    EXPECT_TRUE(m->ops->ShowAuto(m, 6));
    EXPECT_TRUE(m->ops->ShowOff(m, 7));
    EXPECT_TRUE(m->ops->SetDynamicAudio(m, 3));
    ZelInt32 indexes[] = {0, 2};
    ZelUint8 on[] = {1, 0};
    ZelShowParameters params[] = {window, {}};
    EXPECT_TRUE(m->ops->ShowSelected(m, indexes, on, ZEL_TRUE, params, 2, ZEL_FALSE));
    EXPECT_TRUE(m->ops->SetSelfViewPolicy(m, 2));
    EXPECT_TRUE(m->ops->SetDynamicViewPolicy(m, ZEL_TRUE));
    pair_.DeliverAll();
    EXPECT_EQ(focus_.Lines(), (std::vector<std::string>{"showOn 5 flags=2 w=640 h=360", "showAuto 6", "showOff 7",
                                                        "audio 3", "showSelected 0:on/w=640 2:off", "selfView 2",
                                                        "dynamicView 1"}));

    // Generic data both ways.
    focus_.Clear();
    heard_.Clear();
    EXPECT_TRUE(m->ops->SendGenericData(m, kClient, nullptr, "chat", "hello focus"));
    EXPECT_TRUE(member->ops->SendGenericData(member, nullptr, "sip:b@example.com", "chat", "hello member"));
    pair_.DeliverAll();
    EXPECT_EQ(focus_.Lines(), std::vector<std::string>{std::string("generic(") + kClient + ",null,chat,hello focus)"});
    EXPECT_EQ(Heards(), std::vector<std::string>{"OnGenericData(null,sip:b@example.com,chat,hello member)"});
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "Sent generic data <hello member>").size(), 1u);

    // The client leaves: its unsubscribes end the subscribers, its leave the
    // member, and every reply comes.
    focus_.Clear();
    heard_.Clear();
    ASSERT_TRUE(m->ops->Leave(m));
    pair_.DeliverAll();
    EXPECT_EQ(Heards(), std::vector<std::string>{"OnLeft(true)"});
    EXPECT_EQ(focus_.Lines(), std::vector<std::string>{"terminated 3"});
    EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_TERMINATED);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": terminated; removing dialog on Leave").size(), 1u);
    EXPECT_EQ(ServerDialogs(), 0u);
    EXPECT_EQ(ServerParticipants(), 0u);
    // Nothing goes to the ended subscribers.
    EXPECT_FALSE(member->ops->NotifySelectedParticipants(member, nullptr));
    EXPECT_EQ(pair_.Pending(), 0u);
}

TEST_F(CmcpServerTest, AcceptLaterFromAnotherThread)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = StartJoin();
    pair_.DeliverAll();
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT);
    ASSERT_EQ(focus_.MemberCount(), 1u);
    EXPECT_EQ(ZelCmcpServerMemberGetState(Member()), ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": Moving to WaitAccept on Join").size(), 1u);
    ZelBool accepted = ZEL_FALSE;
    std::thread application([&] { accepted = Member()->ops->Accept(Member()); });
    application.join();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": On accept, in WaitAccept").size(), 1u);
    pair_.DeliverAll();
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    EXPECT_EQ(Heards(), std::vector<std::string>{"OnJoinResult(0)"});
    // The slots that fill a new subscriber are absent: subscriptions bind
    // (200) with no first notification.
    EXPECT_EQ(focus_.Lines(), (std::vector<std::string>{"join conf@router null", "roster?", "selected?"}));
    EXPECT_EQ(ServerDialogs(), 3u);
    // A second accept is refused.
    EXPECT_FALSE(Member()->ops->Accept(Member()));
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": On accept, in wrong state 4").size(), 1u);
    // The application ends the member.
    EXPECT_TRUE(Member()->ops->Terminate(Member()));
    EXPECT_EQ(focus_.Lines().back(), "terminated 5");
    EXPECT_EQ(ServerParticipants(), 0u);
}

TEST_F(CmcpServerTest, JoinRefusals)
{
    struct Case
    {
        const char *name;
        bool serve, admit, rejectInside, acceptInside;
        const char *code;
        const char *result;
    } cases[] = {
        {"handler says no", true, false, false, false, "403", "OnJoinResult(3)"},
        {"no member listener", false, true, false, false, "501", "OnJoinResult(7)"},
        {"rejected while deciding", true, true, true, false, "403", "OnJoinResult(3)"},
        {"accepted then refused", true, false, false, true, "403", "OnJoinResult(3)"},
    };
    for (const Case &c : cases)
    {
        heard_.Clear();
        focus_.admit = c.admit;
        focus_.rejectInside = c.rejectInside;
        focus_.acceptInside = c.acceptInside;
        if (c.serve)
            focus_.Serve(&server_);
        else
            FocusApp::Unserve(&server_);
        ZelCmcpMembershipHandle m = StartJoin();
        pair_.Deliver(0);
        ASSERT_EQ(pair_.Pending(), 1u) << c.name;
        EXPECT_EQ(ReplyCodes(pair_.Peek(0)), std::vector<std::string>{c.code}) << c.name;
        pair_.DeliverAll();
        EXPECT_EQ(Heards(), std::vector<std::string>{c.result}) << c.name;
        EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED) << c.name;
        EXPECT_EQ(ServerDialogs(), 0u) << c.name;
        EXPECT_EQ(ServerParticipants(), 0u) << c.name;
    }
    // No terminated call for a refused join.
    for (const std::string &line : focus_.Lines())
        EXPECT_EQ(line.rfind("terminated", 0), std::string::npos) << line;
}

TEST_F(CmcpServerTest, SubscriptionAnswers)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = Joined();
    ASSERT_NE(m, nullptr);
    const std::string conf = "<rsrc>conf@router</rsrc>";
    struct Case
    {
        const char *name;
        std::string package, resources;
        int answer;
        const char *code;
    } cases[] = {
        {"other conference", "participant", "<rsrc>elsewhere</rsrc>", 0, "472"},
        {"two resources", "participant", conf + "<rsrc>elsewhere</rsrc>", 0, "472"},
        {"upper case binds", "SELECTEDPARTICIPANT", conf, 0, "200"},
        {"mixed case binds", "SelectedParticipant", conf, 0, "200"},
        {"listener takes foo", "foo", conf, 0, "200"},
        {"listener refuses", "foo", conf, 1, "403"},
        {"listener knows no foo", "foo", conf, 2, "470"},
        {"listener knows no resource", "foo", conf, 3, "472"},
        {"listener fails", "foo", conf, 4, "500"},
        {"listener blames the client", "foo", conf, 5, "400"},
        {"answer outside the table", "foo", conf, 9, "500"},
    };
    for (const Case &c : cases)
    {
        focus_.subscribeAnswer = c.answer;
        ZelUint32 before = ServerDialogs();
        EXPECT_EQ(SubscribeFromClient(c.package, c.resources), std::vector<std::string>{c.code}) << c.name;
        // A refused subscription leaves nothing behind.
        EXPECT_EQ(ServerDialogs(), before + (std::string(c.code) == "200" ? 1u : 0u)) << c.name;
    }
    std::vector<std::string> lines = focus_.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "subscribe foo [conf@router]"), 7);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "selected?"), 3);
    // The taken one ends on unsubscribe and tells its listener.
    ZelCmcpServerSubscriberHandle foo = focus_.Subscriber(0);
    ZelCmcpServerSubscriber *s = ZelCmcpServerSubscriberFromHandle(foo);
    EXPECT_EQ(ToServer(Commands(kClient, ZelCmcpDialogGetRemoteId(&s->dialog), s->dialog.localId,
                                "<cUnsub><rsrc>conf@router</rsrc><pkg>foo</pkg></cUnsub>")),
              std::vector<std::string>{"200"});
    EXPECT_EQ(focus_.Lines().back(), "unsubscribed foo [conf@router]");
    EXPECT_EQ(ZelCmcpServerSubscriberGetState(foo), ZEL_CMCPSERVERSUBSCRIBERSTATE_ENDED);
    EXPECT_FALSE(foo->ops->Notify(foo, "conf@router", "<x/>"));

    // A sender that is no URI: 400, and the dialog stays for a later try.
    ZelUint32 before = ServerDialogs();
    EXPECT_EQ(SubscribeFromClient("participant", conf, "not a uri"), std::vector<std::string>{"400"});
    EXPECT_EQ(ServerDialogs(), before + 1);

    // The same conference through another SCXP peer has no member there.
    other_.Attach(1, &server_);
    other_.Inject(1, "<packet srcUri=\"scxp:other@127.0.0.1;tag=01\" dstUri=\"scxp:router@127.0.0.1\" version=\"2\">"
                     "<request transactionId=\"5\">" +
                         Commands(kOther, 5, 0, "<sub>" + conf + "<pkg>participant</pkg><dur>3600</dur></sub>") +
                         "</request></packet>");
    ASSERT_EQ(other_.Pending(), 1u);
    EXPECT_EQ(ReplyCodes(other_.Drop(0)), std::vector<std::string>{"472"});

    // Without a subscription listener no subscriber is made at all.
    ZelCmcpSignalingStackSetSubscriptionListener(&server_, nullptr, nullptr);
    before = ServerDialogs();
    EXPECT_EQ(SubscribeFromClient("participant", conf), std::vector<std::string>{"501"});
    EXPECT_EQ(ServerDialogs(), before);
}

TEST_F(CmcpServerTest, WrittenDocumentsAndRepeatedNotifies)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = Joined("mesh-1", "sip:conf@example.com");
    ASSERT_NE(m, nullptr);
    ZelCmcpServerMemberHandle member = Member();
    heard_.Clear();

    ZelVector_ZelRosterParticipant roster;
    ZelVector_ZelRosterParticipantConstructDefault(&roster, ZelAllocatorGetDefault());
    AddParticipant(&roster, "sip:alice@example.com", "Alice", {{"video", 1}});
    ZelVector_ZelUri selected;
    ZelVector_ZelUriConstructDefault(&selected, ZelAllocatorGetDefault());
    AddUri(&selected, "sip:alice@example.com");
    AddUri(&selected, "sip:bob@example.com");
    ZelVector_ZelMesh updated;
    ZelVector_ZelMeshConstructDefault(&updated, ZelAllocatorGetDefault());
    AddMesh(&updated, "mesh-1", "sip:gw1@example.com", {{"sip:focus1@example.com", "Focus One", "sip:f1@example.com"}},
            {"sip:focus2@example.com"});
    ZelVector_ZelString removed;
    ZelVector_ZelStringConstructDefault(&removed, ZelAllocatorGetDefault());
    ZelVector_ZelStringPushBackUniqueCStr(&removed, "mesh-2", ZEL_FALSE);

    // The three example documents, byte for byte.
    EXPECT_TRUE(member->ops->NotifySelectedParticipants(member, &selected));
    EXPECT_TRUE(member->ops->NotifyRoster(member, &roster));
    EXPECT_TRUE(member->ops->NotifyConferenceFoci(member, nullptr, &updated, &removed));
    ASSERT_EQ(pair_.Pending(), 3u);
    EXPECT_EQ(EventOf(pair_.Peek(0)), "<content version=\"2\"><c>sip:conf@example.com</c>"
                                      "<sp active=\"true\" generation=\"0\">sip:alice@example.com</sp>"
                                      "<sp active=\"true\" generation=\"1\">sip:bob@example.com</sp></content>");
    EXPECT_EQ(EventOf(pair_.Peek(1)),
              "<content version=\"4\" status=\"full\"><p><uri>sip:alice@example.com</uri><dt>Alice</dt>"
              "<c>conf</c><dur>0</dur><evt>join</evt>"
              "<src id=\"1\" name=\"Camera\" type=\"video\"><en>true</en></src></p></content>");
    EXPECT_EQ(EventOf(pair_.Peek(2)), "<content status=\"partial\"><p><id>mesh-1</id><gw>sip:gw1@example.com</gw>"
                                      "<f><id>sip:focus1@example.com</id><ref>Focus One</ref><evt>join</evt>"
                                      "<ct>sip:f1@example.com</ct></f>"
                                      "<f><id>sip:focus2@example.com</id><evt>leave</evt></f><evt>update</evt></p>"
                                      "<p><id>mesh-2</id><evt>remove</evt></p></content>");
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Sending a Full Roster to [").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Sending a Selected Participant Change to [").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Sending a Mesh Roster Change to [").size(), 1u);
    pair_.DeliverAll();

    // The same roster again: not sent, logged as repeated.
    EXPECT_TRUE(member->ops->NotifyRoster(member, &roster));
    EXPECT_EQ(pair_.Pending(), 0u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING, "/participant: repeated notify: <<content version=\"4\"").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Sending a Full Roster to [").size(), 1u);

    // A roster whose send fails is reported so and goes out when the same
    // state comes next.
    ZelVector_ZelRosterParticipant second;
    ZelVector_ZelRosterParticipantConstructDefault(&second, ZelAllocatorGetDefault());
    AddParticipant(&second, "sip:bob@example.com", "Bob");
    log_->Clear();
    pair_.RefuseSends(1, true);
    EXPECT_FALSE(member->ops->NotifyRoster(member, &second));
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Sending a Full Roster to [").size(), 0u);
    pair_.RefuseSends(1, false);
    EXPECT_TRUE(member->ops->NotifyRoster(member, &second));
    EXPECT_EQ(pair_.Pending(), 1u);
    pair_.DeliverAll();
    EXPECT_EQ(Heards(), (std::vector<std::string>{"OnSelectedParticipants[sip:alice@example.com sip:bob@example.com]",
                                                  "OnRoster[sip:alice@example.com/Alice,video:1]",
                                                  "OnMeshChange[][mesh-1+sip:focus1@example.com-sip:focus2@example.com]"
                                                  "[mesh-2]",
                                                  "OnRoster[sip:bob@example.com/Bob]"}));

    // An empty roster sends nothing; an empty mesh change is still sent.
    ZelVector_ZelRosterParticipant none;
    ZelVector_ZelRosterParticipantConstructDefault(&none, ZelAllocatorGetDefault());
    EXPECT_TRUE(member->ops->NotifyRoster(member, &none));
    EXPECT_TRUE(member->ops->NotifyRosterChange(member, nullptr, nullptr, nullptr));
    EXPECT_EQ(pair_.Pending(), 0u);
    EXPECT_TRUE(member->ops->NotifyConferenceFoci(member, nullptr, nullptr, nullptr));
    ASSERT_EQ(pair_.Pending(), 1u);
    EXPECT_EQ(EventOf(pair_.Peek(0)), "<content status=\"partial\"></content>");
    pair_.DeliverAll();

    ZelVector_ZelRosterParticipantDestruct(&none);
    ZelVector_ZelRosterParticipantDestruct(&second);
    ZelVector_ZelStringDestruct(&removed);
    ZelVector_ZelMeshDestruct(&updated);
    ZelVector_ZelUriDestruct(&selected);
    ZelVector_ZelRosterParticipantDestruct(&roster);
}

TEST_F(CmcpServerTest, AcceptAcknowledgementReasons)
{
    focus_.Serve(&server_);
    struct Case
    {
        const char *name;
        const char *reply;  // null: the accept is never delivered
        int reason;
    } cases[] = {
        {"404", "404", 3}, {"488", "488", 6}, {"500", "500", 7}, {"none", nullptr, 1}, {"bogus", "bogus", 2},
    };
    size_t index = 0;
    for (const Case &c : cases)
    {
        StartJoin();
        pair_.DeliverAll();
        ZelCmcpServerMemberHandle member = Member(index++);
        ASSERT_NE(member, nullptr) << c.name;
        ASSERT_TRUE(member->ops->Accept(member)) << c.name;
        ASSERT_EQ(pair_.Pending(), 1u) << c.name;
        std::string accept = pair_.Peek(0);
        ASSERT_NE(accept.find("<cAcc></cAcc>"), std::string::npos) << c.name;
        if (c.reply == nullptr)
            pair_.Fail(0);
        else
        {
            pair_.Drop(0);
            std::string body = std::string(c.reply) == "bogus"
                                   ? std::string("<nonsense/>")
                                   : "<replies version=\"5\"><from>" + std::string(kClient) + "</from><reply result=\"" +
                                         c.reply + "\"><dialogId><local>" +
                                         std::to_string(ZelCmcpServerMemberFromHandle(member)->dialog.localId) +
                                         "</local></dialogId></reply></replies>";
            pair_.Inject(1, ResponseTo(accept, body));
        }
        EXPECT_EQ(focus_.Lines().back(), "terminated " + std::to_string(c.reason)) << c.name;
        EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": On AcceptAck reason is " + std::to_string(c.reason)).size(), 1u)
            << c.name;
        EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_TERMINATED) << c.name;
        EXPECT_EQ(ServerDialogs(), 0u) << c.name;
        EXPECT_EQ(ServerParticipants(), 0u) << c.name;
        pair_.DeliverAll();
    }
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "Received UnknownDialog ").size(), 1u);
}

TEST_F(CmcpServerTest, MemberCommandsByState)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = Joined();
    ASSERT_NE(m, nullptr);
    // A leave naming another conference: 460, and the member stays joined.
    EXPECT_EQ(ToServer(MemberCommand("<cLeave><c>elsewhere</c></cLeave>", m)), std::vector<std::string>{"460"});
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": Sending UnknownConference on Leave").size(), 1u);
    EXPECT_EQ(ZelCmcpServerMemberGetState(Member()), ZEL_CMCPSERVERMEMBERSTATE_JOINED);
    // A second join on the dialog: 407. Other kinds: 402.
    EXPECT_EQ(ToServer(MemberCommand("<cJoin><c>conf@router</c></cJoin>", m)), std::vector<std::string>{"407"});
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, ": In invalid state in Join 4").size(), 1u);
    EXPECT_EQ(ToServer(MemberCommand("<cAcc></cAcc>", m)), std::vector<std::string>{"402"});
    // A refused view request: 500.
    focus_.verdict = false;
    EXPECT_EQ(ToServer(MemberCommand("<cShow><sid>4</sid><state>off</state></cShow>", m)), std::vector<std::string>{"500"});
    focus_.verdict = true;
    // The focus leaves: the client hears it; view requests now get 404.
    ZelCmcpServerMemberHandle member = Member();
    EXPECT_TRUE(member->ops->Leave(member));
    EXPECT_FALSE(member->ops->Leave(member));
    EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_LEAVING);
    pair_.DeliverAll();
    EXPECT_EQ(Heards().back(), "OnLeftByFocus(2)");
    EXPECT_EQ(ToServer(MemberCommand("<cShow><sid>4</sid><state>off</state></cShow>", m)), std::vector<std::string>{"404"});
    EXPECT_FALSE(member->ops->SendGenericData(member, nullptr, nullptr, "chat", "late"));
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Could not send data <late> - server member not in joined state").size(),
              1u);
    EXPECT_FALSE(member->ops->Reject(member));
    EXPECT_TRUE(member->ops->Terminate(member));
    EXPECT_EQ(ToServer(MemberCommand("<cLeave><c>conf@router</c></cLeave>", m)), std::vector<std::string>{"404"});
    // The member's subscribers stay until the member goes.
    EXPECT_EQ(ServerDialogs(), 2u);
    EXPECT_EQ(ServerParticipants(), 0u);
}

// A member speaks only for itself: a source other than its own SCXP peer is
// refused before the focus hears it; the destination is passed on as sent.
TEST_F(CmcpServerTest, GenericDataFromAnotherSourceIsRefused)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = Joined();
    ASSERT_NE(m, nullptr);
    struct Case
    {
        const char *attributes;
        const char *code;
        const char *heard;  // nullptr: the focus hears nothing
    };
    const Case kCases[] = {
        {"", "200", "generic(null,null,chat,c)"},
        {" source=\"scxp:client@127.0.0.1\" destination=\"sip:x@example.com\"", "200",
         "generic(scxp:client@127.0.0.1,sip:x@example.com,chat,c)"},
        {" source=\"SCXP:client@127.0.0.1\"", "200", "generic(SCXP:client@127.0.0.1,null,chat,c)"},
        {" source=\"scxp:other@127.0.0.1\"", "403", nullptr},
        {" source=\"scxp:client@127.0.0.1:5061\"", "403", nullptr},
        {" source=\"scxp:Client@127.0.0.1\" destination=\"sip:x@example.com\"", "403", nullptr},
        {" source=\"not a uri\"", "403", nullptr},
        {" source=\"\"", "403", nullptr},
    };
    size_t refused = 0;
    for (const Case &c : kCases)
    {
        focus_.Clear();
        EXPECT_EQ(ToServer(MemberCommand(std::string("<genc protocol=\"chat\"") + c.attributes + "><cnt>c</cnt></genc>", m)),
                  std::vector<std::string>{c.code})
            << c.attributes;
        EXPECT_EQ(focus_.Lines(), c.heard != nullptr ? std::vector<std::string>{c.heard} : std::vector<std::string>{})
            << c.attributes;
        refused += c.heard == nullptr;
    }
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING, ": Refusing generic data from source <").size(), refused);
    EXPECT_EQ(ZelCmcpServerMemberGetState(Member()), ZEL_CMCPSERVERMEMBERSTATE_JOINED);
}

TEST_F(CmcpServerTest, JoinsAfterTheListenerWentLeaveNothingBehind)
{
    // The window between a dialog's creation and its join's processing is
    // a race on a live stack; here the joins are processed by hand.
    focus_.Serve(&server_);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelRemoteEntity *remote =
        ZelProtocolStackGetRemoteByTunnel(&server_.protocolStack, "scxp:client@127.0.0.1;tag=AA", pair_.Handle(1));
    ASSERT_NE(remote, nullptr);
    ZelCmcpConferenceJoin join;
    ASSERT_NE(ZelCmcpConferenceJoinConstructCStr(&join, "conf@router", a), nullptr);
    ZelCmcpCommandBody body;
    ASSERT_NE(ZelCmcpCommandBodyConstructConferenceJoin(&body, &join, a), nullptr);
    for (ZelUint32 i = 0; i < 1000; i++)
    {
        ZelCmcpServerMember *member =
            ZelCmcpServerMemberCreate(&server_, ZelCmcpSignalingStackNextDialogId(&server_), remote);
        ASSERT_NE(member, nullptr);
        ASSERT_TRUE(ZelCmcpSignalingStackAddDialog(&server_, &member->dialog));
        ASSERT_TRUE(ZelCmcpSignalingStackAddParticipant(member, &server_));
        ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(member));
        ZelCmcpSignalingStackSetMemberListener(&server_, nullptr, nullptr);
        ZelProtocolDialogId id;
        ZelProtocolDialogIdConstruct(&id, i + 1, a);
        ZelCmcpCommand command;
        ZelCmcpReply reply;
        ASSERT_NE(ZelCmcpCommandConstruct(&command, &id, &body, a), nullptr);
        ASSERT_NE(ZelCmcpReplyConstruct(&reply, &id, 200, a), nullptr);
        member->dialog.ops->ProcessCommand(&member->dialog, kClient, &command, &reply);
        EXPECT_EQ(*ZelCmcpReplyGetResult(&reply), 501);
        ZelCmcpReplyDestruct(&reply);
        ZelCmcpCommandDestruct(&command);
        ZelProtocolDialogIdDestruct(&id);
        focus_.Serve(&server_);
    }
    EXPECT_EQ(ServerDialogs(), 0u);
    EXPECT_EQ(ServerParticipants(), 0u);
    ZelCmcpCommandBodyDestruct(&body);
    ZelCmcpConferenceJoinDestruct(&join);
    ZelRemoteEntityRelease(remote);
}

TEST_F(CmcpServerTest, NotificationsFromSeveralThreadsWhileTheClientLeaves)
{
    focus_.Serve(&server_);
    focus_.FillExampleState();
    ZelCmcpMembershipHandle m = Joined("mesh-1");
    ASSERT_NE(m, nullptr);
    ZelCmcpServerMemberHandle member = Member();
    std::atomic<bool> stop{false};
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 3; t++)
        notifiers.emplace_back([&, t] {
            ZelVector_ZelUri uris;
            ZelVector_ZelUriConstructDefault(&uris, ZelAllocatorGetDefault());
            ZelVector_ZelRosterParticipant roster;
            ZelVector_ZelRosterParticipantConstructDefault(&roster, ZelAllocatorGetDefault());
            for (int i = 0; i < 200 && !stop; i++)
            {
                std::string uri = "sip:p" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
                AddUri(&uris, uri.c_str());
                AddParticipant(&roster, uri.c_str(), "P");
                if (t == 0)
                    member->ops->NotifySelectedParticipants(member, &uris);
                else if (t == 1)
                    member->ops->NotifyRoster(member, &roster);
                else
                    member->ops->NotifyConferenceFoci(member, nullptr, nullptr, nullptr);
            }
            ZelVector_ZelRosterParticipantDestruct(&roster);
            ZelVector_ZelUriDestruct(&uris);
        });
    ASSERT_TRUE(m->ops->Leave(m));
    // Deliver while the notifiers run, then whatever is left.
    for (int i = 0; i < 100; i++)
        pair_.DeliverAll(10);
    for (std::thread &t : notifiers)
        t.join();
    pair_.DeliverAll(100000);
    EXPECT_EQ(Heards().back(), "OnLeft(true)");
    EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_TERMINATED);
    EXPECT_EQ(ServerDialogs(), 0u);
    EXPECT_EQ(ServerParticipants(), 0u);
}

}  // namespace

namespace {

TEST_F(CmcpServerTest, TwoMembershipsOfOnePeerInOneConferenceLeaveTheirOwnEntries)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle first = Joined();
    ZelCmcpMembershipHandle second = Joined();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(focus_.MemberCount(), 2u);
    EXPECT_EQ(ServerParticipants(), 2u);
    // The later one leaves: the earlier one is still found for its peer.
    ASSERT_TRUE(second->ops->Leave(second));
    pair_.DeliverAll();
    EXPECT_EQ(ZelCmcpServerMemberGetState(Member(1)), ZEL_CMCPSERVERMEMBERSTATE_TERMINATED);
    EXPECT_EQ(ServerParticipants(), 1u);
    ZelCmcpServerMember *found = ZelCmcpSignalingStackFindParticipant(&server_, kClient, "conf@router");
    EXPECT_EQ(found, MemberOf(0));
    if (found != nullptr)
        ZelCmcpServerMemberRelease(ZelCmcpServerMemberGetHandle(found));
    ASSERT_TRUE(first->ops->Leave(first));
    pair_.DeliverAll();
    EXPECT_EQ(ServerParticipants(), 0u);
    EXPECT_EQ(ServerDialogs(), 0u);
}

}  // namespace

namespace {

TEST_F(CmcpServerTest, RejectAfterAdmissionReachesTheClient)
{
    focus_.Serve(&server_);
    ZelCmcpMembershipHandle m = StartJoin();
    pair_.DeliverAll();
    ASSERT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_WAITACCEPT);
    ZelCmcpServerMemberHandle member = Member();
    EXPECT_TRUE(member->ops->Reject(member));
    EXPECT_FALSE(member->ops->Reject(member));
    EXPECT_FALSE(member->ops->Accept(member));
    ASSERT_EQ(pair_.Pending(), 1u);
    EXPECT_NE(pair_.Peek(0).find("<cRej></cRej>"), std::string::npos) << pair_.Peek(0);
    pair_.DeliverAll();
    EXPECT_EQ(Heards(), std::vector<std::string>{"OnJoinResult(3)"});
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED);
    EXPECT_EQ(focus_.Lines(), std::vector<std::string>{"join conf@router null"});
    EXPECT_EQ(ServerDialogs(), 0u);
    EXPECT_EQ(ServerParticipants(), 0u);
}

}  // namespace
