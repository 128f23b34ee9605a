// The membership stack, its dialogs, the client subscriptions and the
// client membership, over the tunnel-owner pair on the virtual clock: the
// test plays the focus with documents written by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A replies document with one reply.
std::string Reply(unsigned code, unsigned local, unsigned remote, bool withRemote = true)
{
    return "<replies version=\"5\"><from>" + std::string(kRouter) + "</from><reply result=\"" + std::to_string(code) +
           "\"><dialogId><local>" + std::to_string(local) + "</local>" +
           (withRemote ? "<remote>" + std::to_string(remote) + "</remote>" : std::string()) +
           "</dialogId></reply></replies>";
}

// A commands document with one command in the focus's dialog.
std::string Command(unsigned local, unsigned remote, const std::string &body, int version = 5)
{
    return "<commands version=\"" + std::to_string(version) + "\"><from>" + std::string(kRouter) +
           "</from><command><dialogId><local>" + std::to_string(local) + "</local><remote>" + std::to_string(remote) +
           "</remote></dialogId>" + body + "</command></commands>";
}

class CmcpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCmcpInitialize());
        ZelTimeVirtualClockInstall(1000 * kSec);
        log_ = new zeltest::CapturingListener();
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 64, 1, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelCmcpSignalingStackConstruct(&stack_, &timers_, ZelAllocatorGetDefault()), nullptr);
        built_ = true;
        ZelRand48SourceConstruct(&random_, 0x1234ABCDu, 0x330E);
        ZelCmcpSignalingStackSetRandomSource(&stack_, (ZelRandomSource *)&random_);
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, kClient, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelCmcpSignalingStackAddListener(&stack_, &uri));
        ZelUriDestruct(&uri);
        ASSERT_TRUE(ZelCmcpSignalingStackStart(&stack_));
        pair_.Attach(0, &stack_);
    }
    void TearDown() override
    {
        pair_.FailAll();
        if (built_)
            ZelCmcpSignalingStackDestruct(&stack_);
        EXPECT_EQ(pair_.References(0), 0);
        ZelTimerManagerDestruct(&timers_);
        delete log_;
        ZelTimeVirtualClockUninstall();
        ZelCmcpUninitialize();
    }
    void Advance(ZelTime by)
    {
        ZelTime target = ZelTimeGetCurrentMonotonicTime() + by;
        for (;;)
        {
            ZelTime next = ZelTimerManagerExecute(&timers_, 0);
            if (next > target)
                break;
            if (next > ZelTimeGetCurrentMonotonicTime())
                ZelTimeVirtualClockAdvance(next - ZelTimeGetCurrentMonotonicTime());
        }
        if (target > ZelTimeGetCurrentMonotonicTime())
            ZelTimeVirtualClockAdvance(target - ZelTimeGetCurrentMonotonicTime());
        ZelTimerManagerExecute(&timers_, 0);
    }
    ZelCmcpMembershipHandle Create(const char *meshId = nullptr)
    {
        return ZelCmcpSignalingStackCreateMembership(&stack_, "conf@router", (void *)pair_.Handle(0), &heard_.base,
                                                     meshId);
    }
    // A "participant" subscription of conf@router over remote.
    ZelCmcpSubscriptionHandle Subscription(ZelRemoteEntity *remote, const ZelCmcpSubscriptionEvents **listener)
    {
        ZelVector_ZelString resources;
        ZelVector_ZelStringConstructDefault(&resources, ZelAllocatorGetDefault());
        ZelVector_ZelStringPushBackUniqueCStr(&resources, "conf@router", ZEL_FALSE);
        ZelCmcpSubscriptionHandle sub =
            ZelCmcpSignalingStackCreateSubscription(&stack_, remote, "participant", &resources, listener);
        ZelVector_ZelStringDestruct(&resources);
        return sub;
    }
    // Answers the packet at the head of the queue with a reply.
    void Answer(unsigned code, unsigned focusId, bool withRemote = true)
    {
        std::string sent = pair_.Drop(0);
        unsigned local = LocalIdOf(sent);
        pair_.Inject(0, ResponseTo(sent, Reply(code, local, focusId, withRemote)));
    }
    static unsigned LocalIdOf(const std::string &packet)
    {
        size_t at = packet.find("<local>");
        return at == std::string::npos ? 0u : (unsigned)strtoul(packet.c_str() + at + 7, nullptr, 10);
    }
    // Sends a focus command in the membership's dialog through end 0; the
    // client's response text.
    std::string FocusCommand(unsigned focusId, unsigned clientId, const std::string &body, int version = 5)
    {
        pair_.Inject(0, RequestAfter(lastSent_, ++focusTransaction_, Command(focusId, clientId, body, version)));
        for (size_t i = 0; i < pair_.Pending(); i++)
            if (pair_.Peek(i).find("<response") != std::string::npos)
                return pair_.Drop(i);
        return std::string();
    }
    // Joins: join, 200 with focus id 77, accept; subscribes stay queued.
    ZelCmcpMembershipHandle Joined(const char *meshId = nullptr)
    {
        ZelCmcpMembershipHandle m = Create(meshId);
        EXPECT_NE(m, nullptr);
        EXPECT_TRUE(m->ops->Join(m));
        lastSent_ = pair_.Peek(0);
        Answer(200, 77);
        EXPECT_NE(FocusCommand(77, 1, "<cAcc/>").find("result=\"200\""), std::string::npos);
        return m;
    }

    ZelTimerManager timers_;
    ZelCmcpSignalingStack stack_;
    bool built_ = false;
    ZelRand48Source random_;
    TunnelPair pair_{kRouter, kClient};
    Heard heard_;

    zeltest::CapturingListener *log_ = nullptr;
    std::string lastSent_;
    unsigned focusTransaction_ = 500;
};


std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : c == '&' ? std::string("&amp;")
             : c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

std::string Notify(const char *package, const std::string &document)
{
    return std::string("<noti><rsrc>conf@router</rsrc><pkg>") + package + "</pkg><evt>" + Escape(document) +
           "</evt><et>1</et></noti>";
}

// The commands document of a sent packet.
std::string CommandsOf(const std::string &packet)
{
    return PacketBody(packet);
}

TEST_F(CmcpTest, JoinGoesOutAsOneCommandsDocument)
{
    ZelCmcpMembershipHandle m = Create();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ops->Join(m));
    ASSERT_EQ(pair_.Pending(), 1u);
    std::string sent = pair_.Peek(0);
    EXPECT_EQ(CommandsOf(sent), "<commands version=\"5\"><from>scxp:client@127.0.0.1</from><command><dialogId>"
                                "<local>1</local></dialogId><cJoin><c>conf@router</c></cJoin></command></commands>");
    EXPECT_EQ(PacketAttribute(sent, "srcUri").rfind("scxp:client@127.0.0.1;tag=", 0), 0u);
    EXPECT_EQ(PacketAttribute(sent, "dstUri").rfind("scxp:router@127.0.0.1;tag=", 0), 0u);
    // Tags are 16 upper-case hexadecimal digits from the stack's random
    // source; the fuzz target's seeds rely on these two.
    EXPECT_EQ(PacketAttribute(sent, "dstUri"), "scxp:router@127.0.0.1;tag=34120E33C339E431");
    EXPECT_EQ(PacketAttribute(sent, "srcUri"), "scxp:client@127.0.0.1;tag=5EABE89216962848");
    EXPECT_FALSE(m->ops->Join(m)) << "a second join";
    EXPECT_FALSE(m->ops->Unused3(m));
    EXPECT_FALSE(m->ops->Unused4(m));
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, JoinResults)
{
    struct Case
    {
        const char *what;
        int code;  // -1: no response; -2: 200 without the focus's id; -3: reject
        const char *heard;
    };
    const Case cases[] = {
        {"403", 403, "OnJoinResult(3)"},      {"460", 460, "OnJoinResult(4)"},
        {"560", 560, "OnJoinResult(5)"},      {"488", 488, "OnJoinResult(6)"},
        {"500", 500, "OnJoinResult(7)"},      {"no response", -1, "OnJoinResult(1)"},
        {"no focus id", -2, "OnJoinResult(2)"}, {"reject", -3, "OnJoinResult(3)"},
    };
    for (const Case &c : cases)
    {
        heard_.Clear();
        ZelCmcpMembershipHandle m = Create();
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->ops->Join(m));
        lastSent_ = pair_.Peek(0);
        if (c.code == -1)
        {
            pair_.Drop(0);
            Advance(29 * kSec);
            EXPECT_TRUE(heard_.Lines().empty()) << c.what;
            Advance(2 * kSec);
        }
        else if (c.code == -2)
            Answer(200, 0, false);
        else if (c.code == -3)
        {
            Answer(200, 77);
            EXPECT_NE(FocusCommand(77, m == nullptr ? 0 : ZelCmcpMembershipFromHandle(m)->dialog.localId, "<cRej/>")
                          .find("result=\"200\""),
                      std::string::npos);
        }
        else
            Answer((unsigned)c.code, 77);
        EXPECT_EQ(heard_.Lines(), std::vector<std::string>{c.heard}) << c.what;
        EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED) << c.what;
        EXPECT_EQ(pair_.Pending(), 0u) << c.what;
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
    }
}

TEST_F(CmcpTest, LeaveBeforeTheJoinReplyWaitsForIt)
{
    for (bool success : {true, false})
    {
        heard_.Clear();
        ZelCmcpMembershipHandle m = Create();
        ASSERT_TRUE(m->ops->Join(m));
        lastSent_ = pair_.Peek(0);
        ASSERT_TRUE(m->ops->Leave(m));
        EXPECT_EQ(pair_.Pending(), 1u) << "nothing more before the join's reply";
        Answer(success ? 200 : 403, 77);
        if (success)
        {
            ASSERT_EQ(pair_.Pending(), 1u);
            std::string leave = pair_.Peek(0);
            EXPECT_NE(CommandsOf(leave).find("<dialogId><local>" +
                                             std::to_string(ZelCmcpMembershipFromHandle(m)->dialog.localId) +
                                             "</local><remote>77</remote></dialogId><cLeave><c>conf@router</c>"
                                             "</cLeave>"),
                      std::string::npos)
                << leave;
            EXPECT_TRUE(heard_.Lines().empty());
            Answer(200, 77);
        }
        EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnLeft(true)"}) << success;
        EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED);
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
    }
}

TEST_F(CmcpTest, AcceptBeforeTheJoinReplyJoinsAtOnce)
{
    ZelCmcpMembershipHandle m = Create();
    ASSERT_TRUE(m->ops->Join(m));
    Tunnelled join = pair_.Take(0);
    lastSent_ = join.text;
    std::string answer = FocusCommand(77, 1, "<cAcc/>");
    EXPECT_NE(answer.find("<reply result=\"200\"><dialogId><local>77</local><remote>1</remote></dialogId>"),
              std::string::npos)
        << answer;
    EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnJoinResult(0)"});
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    // The subscribes went out at once.
    ASSERT_EQ(pair_.Pending(), 2u);
    // The late join reply only records the focus's id.
    join.done(pair_.Handle(0), join.context, ZEL_TRUE);
    pair_.Inject(0, ResponseTo(join.text, Reply(200, 1, 77)));
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    EXPECT_EQ(heard_.Lines().size(), 1u);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, SubscriptionsNotificationsAndLeave)
{
    ZelCmcpMembershipHandle m = Joined("mesh-1");
    ASSERT_EQ(pair_.Pending(), 3u);
    const char *packages[] = {"participant", "selectedparticipant", "mesh"};
    std::string subscribes[3];
    for (int i = 0; i < 3; i++)
    {
        subscribes[i] = pair_.Peek((size_t)i);
        EXPECT_NE(CommandsOf(subscribes[i])
                      .find("<sub><rsrc>conf@router</rsrc><pkg>" + std::string(packages[i]) + "</pkg><dur>3600</dur></sub>"),
                  std::string::npos)
            << subscribes[i];
    }
    EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnJoinResult(0)"});
    // A first notify before the subscribe's 200 is delivered.
    unsigned subIds[3];
    for (int i = 0; i < 3; i++)
        subIds[i] = LocalIdOf(subscribes[i]);
    std::string roster = "<content version=\"4\" status=\"full\"><p><uri>sip:alice@example.com</uri><dt>Alice</dt>"
                         "<c>conf</c><dur>0</dur><evt>join</evt><src id=\"1\" type=\"Video\"/>"
                         "<src id=\"2\" type=\"screen\"/><src id=\"3\" type=\"audio\"/></p></content>";
    pair_.Inject(0, RequestAfter(subscribes[0], 600, Command(90, subIds[0], Notify("participant", roster))));
    ASSERT_EQ(pair_.Pending(), 4u);
    EXPECT_NE(pair_.Drop(3).find("result=\"200\""), std::string::npos);
    for (int i = 0; i < 3; i++)
    {
        std::string sent = pair_.Drop(0);
        pair_.Inject(0, ResponseTo(sent, Reply(200, subIds[i], 90 + (unsigned)i)));
    }
    std::string change = "<content version=\"4\" status=\"partial\">"
                         "<p><uri>sip:bob@example.com</uri><dt>Bob</dt><c>conf</c><dur>0</dur><evt>join</evt></p>"
                         "<p><uri>sip:alice@example.com</uri><dt>Alice A</dt><c>conf</c><dur>0</dur><evt>update</evt></p>"
                         "<p><uri>sip:carol@example.com</uri><dt>Carol</dt><c>conf</c><dur>0</dur><evt>leave</evt></p>"
                         "<p><uri>not a uri</uri><dt>X</dt><c>conf</c><dur>0</dur><evt>join</evt></p>"
                         "<p><uri>sip:dave@example.com</uri><dt>D</dt><c>conf</c><dur>0</dur><evt>wander</evt></p>"
                         "</content>";
    pair_.Inject(0, RequestAfter(subscribes[0], 601, Command(90, subIds[0], Notify("participant", change))));
    std::string selected = "<content version=\"2\"><c>conf</c><sp active=\"true\" generation=\"0\">sip:bob@example.com"
                           "</sp><sp active=\"true\" generation=\"1\">bad uri</sp></content>";
    pair_.Inject(0, RequestAfter(subscribes[1], 602, Command(91, subIds[1], Notify("selectedparticipant", selected))));
    std::string meshes = "<content status=\"full\"><p><id>mesh-1</id><f><id>sip:f1@example.com</id><evt>join</evt></f>"
                         "<evt>add</evt></p><p><id>mesh-2</id><evt>update</evt></p></content>";
    pair_.Inject(0, RequestAfter(subscribes[2], 603, Command(92, subIds[2], Notify("mesh", meshes))));
    std::string meshChange = "<content status=\"partial\"><p><id>mesh-1</id><f><id>sip:f2@example.com</id>"
                             "<evt>leave</evt></f><f><id>sip:f3@example.com</id><evt>roam</evt></f><evt>update</evt></p>"
                             "<p><id>mesh-3</id><evt>remove</evt></p><p><id>mesh-4</id><evt>split</evt></p></content>";
    pair_.Inject(0, RequestAfter(subscribes[2], 604, Command(92, subIds[2], Notify("mesh", meshChange))));
    // An undecodable document is answered 471.
    pair_.Inject(0, RequestAfter(subscribes[2], 605, Command(92, subIds[2], Notify("mesh", "<nonsense/>"))));
    ASSERT_EQ(pair_.Pending(), 5u);
    for (int i = 0; i < 4; i++)
        EXPECT_NE(pair_.Drop(0).find("result=\"200\""), std::string::npos);
    EXPECT_NE(pair_.Drop(0).find("result=\"471\""), std::string::npos);
    std::vector<std::string> expected = {
        "OnJoinResult(0)",
        "OnRoster[sip:alice@example.com/Alice,video:1,audio:3]",
        "OnRosterChange[sip:bob@example.com/Bob][sip:alice@example.com/Alice A sip:dave@example.com/D]"
        "[sip:carol@example.com]",
        "OnSelectedParticipants[sip:bob@example.com]",
        "OnMeshes[mesh-1+sip:f1@example.com]",
        "OnMeshChange[][mesh-1-sip:f2@example.com-sip:f3@example.com][mesh-3 mesh-4]",
    };
    EXPECT_EQ(heard_.Lines(), expected);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING, "Roster entry dropped: participantUri does not parse").size(), 1u);

    // Leaving: three unsubscribes and the leave; one unsubscribe's reply
    // never comes.
    ASSERT_TRUE(m->ops->Leave(m));
    ASSERT_EQ(pair_.Pending(), 4u);
    EXPECT_NE(CommandsOf(pair_.Peek(0)).find("<cUnsub><rsrc>conf@router</rsrc><pkg>participant</pkg></cUnsub>"),
              std::string::npos);
    EXPECT_NE(CommandsOf(pair_.Peek(3)).find("<cLeave><c>conf@router</c></cLeave>"), std::string::npos);
    // A roster change while leaving is answered 200 and never heard.
    pair_.Inject(0, RequestAfter(subscribes[0], 606, Command(90, subIds[0], Notify("participant", change))));
    EXPECT_NE(pair_.Drop(4).find("result=\"200\""), std::string::npos);
    pair_.Drop(1);
    for (int i = 0; i < 3; i++)
        Answer(200, 77);
    EXPECT_EQ(heard_.Lines().size(), expected.size());
    Advance(31 * kSec);
    expected.push_back("OnLeft(false)");
    EXPECT_EQ(heard_.Lines(), expected);
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_TERMINATED);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, CleanLeaveFromJoined)
{
    ZelCmcpMembershipHandle m = Joined();
    ASSERT_EQ(pair_.Pending(), 2u);
    for (unsigned i = 0; i < 2; i++)
        Answer(200, 90 + i);
    ASSERT_TRUE(m->ops->Leave(m));
    ASSERT_EQ(pair_.Pending(), 3u);
    Answer(200, 90);
    Answer(200, 91);
    EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnJoinResult(0)"});
    Answer(404, 77);  // any reply counts as clean
    EXPECT_EQ(heard_.Lines(), (std::vector<std::string>{"OnJoinResult(0)", "OnLeft(true)"}));
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, FocusCommandsByState)
{
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    EXPECT_NE(FocusCommand(77, id, "<cAcc/>").find("result=\"407\""), std::string::npos);
    EXPECT_NE(FocusCommand(77, id, "<cShow><sid>1</sid><state>on</state></cShow>").find("result=\"402\""),
              std::string::npos);
    // Only a command without a source is the focus's own: an empty source
    // stays empty.
    for (const char *genc : {"<genc protocol=\"chat\" source=\"sip:a@b\"><cnt>hi</cnt></genc>",
                             "<genc protocol=\"chat\"><cnt>own</cnt></genc>",
                             "<genc protocol=\"chat\" source=\"\"><cnt>empty</cnt></genc>"})
        EXPECT_NE(FocusCommand(77, id, genc).find("result=\"200\""), std::string::npos) << genc;
    EXPECT_NE(FocusCommand(77, id, "<cLeave><c>conf@router</c></cLeave>").find("result=\"200\""), std::string::npos);
    EXPECT_EQ(heard_.Lines(),
              (std::vector<std::string>{"OnJoinResult(0)", "OnGenericData(sip:a@b,null,chat,hi)",
                                        "OnGenericData(null,null,chat,own)", "OnGenericData(,null,chat,empty)",
                                        "OnLeftByFocus(2)"}));
    // Out of the table: later commands meet an unknown dialog.
    EXPECT_NE(FocusCommand(77, id, "<cLeave><c>conf@router</c></cLeave>").find("result=\"404\""), std::string::npos);
    EXPECT_FALSE(m->ops->Leave(m));
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, FocusCommandsWhileOurLeaveWaitsEndItCleanly)
{
    for (const char *body : {"<cAcc/>", "<cRej/>", "<cLeave><c>conf@router</c></cLeave>"})
    {
        heard_.Clear();
        ZelCmcpMembershipHandle m = Create();
        ASSERT_TRUE(m->ops->Join(m));
        lastSent_ = pair_.Peek(0);
        ASSERT_TRUE(m->ops->Leave(m));
        unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
        EXPECT_NE(FocusCommand(77, id, body).find("result=\"405\""), std::string::npos) << body;
        EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnLeft(true)"}) << body;
        // Ended: the late join reply changes nothing.
        Answer(200, 77);
        EXPECT_EQ(heard_.Lines().size(), 1u) << body;
        EXPECT_EQ(pair_.Pending(), 0u) << body;
        ZelCmcpMembershipRelease(m);
    }
}

TEST_F(CmcpTest, StackAnswersUnknownDialogsUnservedJoinsAndAtomicDocuments)
{
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    EXPECT_NE(FocusCommand(77, 999, "<genc protocol=\"p\"><cnt>x</cnt></genc>")
                  .find("<reply result=\"404\"><dialogId><local>77</local><remote>999</remote></dialogId>"),
              std::string::npos);
    // A different remote id for a known dialog.
    EXPECT_NE(FocusCommand(78, id, "<genc protocol=\"p\"><cnt>x</cnt></genc>").find("result=\"404\""),
              std::string::npos);
    ZelMutexLock(&stack_.lock);
    ZelUint32 dialogs = ZelUnordered_ZelUint__ZelVoidPtrSize(&stack_.dialogs);
    ZelMutexUnlock(&stack_.lock);
    std::string join = "<commands version=\"5\"><from>x</from><command><dialogId><local>5</local></dialogId>"
                       "<cJoin><c>conf</c></cJoin></command></commands>";
    pair_.Inject(0, RequestAfter(lastSent_, 700, join));
    EXPECT_NE(pair_.Drop(pair_.Pending() - 1)
                  .find("<reply result=\"501\"><dialogId><local>5</local></dialogId></reply>"),
              std::string::npos);
    ZelMutexLock(&stack_.lock);
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&stack_.dialogs), dialogs);
    ZelMutexUnlock(&stack_.lock);
    for (int atomic : {2, 0})
    {
        std::string good = "<command><dialogId><local>77</local><remote>" + std::to_string(id) +
                           "</remote></dialogId><genc protocol=\"p\"><cnt>x</cnt></genc></command>";
        std::string bad = "<command><dialogId><local>77</local><remote>999</remote></dialogId>"
                          "<genc protocol=\"p\"><cnt>x</cnt></genc></command>";
        std::string doc = "<commands version=\"5\" atomic=\"" + std::to_string(atomic) + "\"><from>x</from>" + good +
                          bad + good + "</commands>";
        pair_.Inject(0, RequestAfter(lastSent_, 710 + (unsigned)atomic, doc));
        std::string answer = pair_.Drop(pair_.Pending() - 1);
        EXPECT_EQ(ReplyCodes(answer), atomic == 2 ? (std::vector<std::string>{"200", "404"})
                                                 : (std::vector<std::string>{"200", "404", "200"}))
            << answer;
    }
    // Version 4: no response at all.
    size_t before = pair_.Pending();
    pair_.Inject(0, RequestAfter(lastSent_, 720, Command(77, id, "<genc protocol=\"p\"><cnt>x</cnt></genc>", 4)));
    EXPECT_EQ(pair_.Pending(), before);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Invalid CMCP version used by scxp:router@127.0.0.1;tag=").size(), 1u);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, CommandThroughAnotherSessionIsAnswered404AndChangesNothing)
{
    TunnelPair other(kRouter, kClient);
    other.Attach(0, &stack_);
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    other.Inject(0, RequestAfter(lastSent_, 800,
                                 Command(77, id, "<cLeave><c>conf@router</c></cLeave>")));
    // The answer goes back through the entity's own tunnel.
    std::string answer = pair_.Drop(pair_.Pending() - 1);
    EXPECT_NE(answer.find("result=\"404\""), std::string::npos) << answer;
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    EXPECT_EQ(heard_.Lines(), std::vector<std::string>{"OnJoinResult(0)"});
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
    pair_.FailAll();
    other.FailAll();
    ZelCmcpSignalingStackDestruct(&stack_);
    built_ = false;
    EXPECT_EQ(other.References(0), 0);
}

TEST_F(CmcpTest, AuthenticationTextsNeverReachTheLog)
{
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    std::string doc = "<commands version=\"5\"><from>x</from><command><dialogId><local>77</local><remote>" +
                      std::to_string(id) + "</remote></dialogId><auth>s3cr3t-token</auth>"
                      "<genc protocol=\"p\"><cnt>x</cnt></genc></command></commands>";
    pair_.Inject(0, RequestAfter(lastSent_, 900, doc));
    EXPECT_NE(pair_.Drop(pair_.Pending() - 1).find("result=\"200\""), std::string::npos);
    bool sawMasked = false;
    for (const auto &r : log_->Records())
    {
        // The schema decoder's own DEBUG trace of text nodes is not one of
        // this stack's document logs.
        if (r.function == "CharHdlr")
            continue;
        EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
        sawMasked = sawMasked || r.message.find("<auth>***</auth>") != std::string::npos;
    }
    EXPECT_TRUE(sawMasked);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, PacketsAreReadOnlyAsFarAsTheirLength)
{
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    std::string packet = RequestAfter(lastSent_, 950, Command(77, id, "<genc protocol=\"p\"><cnt>x</cnt></genc>"));
    // The same text with bytes after it that are no part of it, and no NUL.
    std::vector<char> bytes(packet.begin(), packet.end());
    bytes.insert(bytes.end(), {'<', '!', '-', '-'});
    ZelCmcpSignalingStackProcessPacketFromTunnel(&stack_, (void *)pair_.Handle(0), bytes.data(),
                                                 (ZelUint32)packet.size());
    EXPECT_NE(pair_.Drop(pair_.Pending() - 1).find("result=\"200\""), std::string::npos);
    // Cut short, it is no packet at all: nothing answers.
    size_t before = pair_.Pending();
    ZelCmcpSignalingStackProcessPacketFromTunnel(&stack_, (void *)pair_.Handle(0), bytes.data(),
                                                 (ZelUint32)packet.size() - 10);
    EXPECT_EQ(pair_.Pending(), before);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

// A packet its caller parsed acts as its text would: the session it came
// through still decides which dialogs it reaches.
TEST_F(CmcpTest, ParsedPacketsActAsTheirTexts)
{
    TunnelPair other(kRouter, kClient);
    other.Attach(0, &stack_);
    ZelCmcpMembershipHandle m = Joined();
    unsigned id = ZelCmcpMembershipFromHandle(m)->dialog.localId;
    struct Row
    {
        bool parsed;
        bool ownSession;
        const char *code;
    };
    const Row rows[] = {{false, true, "200"}, {true, true, "200"}, {false, false, "404"}, {true, false, "404"}};
    unsigned transaction = 960;
    for (const Row &row : rows)
    {
        SCOPED_TRACE(std::string(row.parsed ? "parsed" : "text") + (row.ownSession ? ", own session" : ", other"));
        std::string text =
            RequestAfter(lastSent_, transaction++, Command(77, id, "<genc protocol=\"p\"><cnt>x</cnt></genc>"));
        void *session = (void *)(row.ownSession ? pair_ : other).Handle(0);
        size_t before = pair_.Pending();
        if (row.parsed)
        {
            ZelPacket *packet =
                ZelCmcpSignalingStackParsePacketFromTunnel(&stack_, text.data(), (ZelUint32)text.size());
            ASSERT_NE(packet, nullptr);
            ZelCmcpSignalingStackProcessParsedPacketFromTunnel(&stack_, session, packet);
            ZelPacketFree(packet);
        }
        else
        {
            ZelCmcpSignalingStackProcessPacketFromTunnel(&stack_, session, text.data(), (ZelUint32)text.size());
        }
        // The answer goes back through the entity's own tunnel.
        ASSERT_EQ(pair_.Pending(), before + 1);
        EXPECT_EQ(ReplyCodes(pair_.Drop(pair_.Pending() - 1)), std::vector<std::string>{row.code});
    }
    EXPECT_EQ(ZelCmcpMembershipGetState(m), ZEL_CMCPMEMBERSHIPSTATE_JOINED);
    // Read only as far as its length, a text cut short is no packet.
    std::string text =
        RequestAfter(lastSent_, transaction, Command(77, id, "<genc protocol=\"p\"><cnt>x</cnt></genc>"));
    EXPECT_EQ(ZelCmcpSignalingStackParsePacketFromTunnel(&stack_, text.data(), (ZelUint32)text.size() - 10), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error").size(), 1u);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
    pair_.FailAll();
    other.FailAll();
    ZelCmcpSignalingStackDestruct(&stack_);
    built_ = false;
    EXPECT_EQ(other.References(0), 0);
}

TEST_F(CmcpTest, TwoMembershipsOnOneSessionHaveTheirOwnTagsAndEntities)
{
    ZelCmcpMembershipHandle a = Create();
    ZelCmcpMembershipHandle b = Create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ZelRemoteEntity *ra = ZelCmcpMembershipFromHandle(a)->dialog.remote;
    ZelRemoteEntity *rb = ZelCmcpMembershipFromHandle(b)->dialog.remote;
    EXPECT_NE(ra, rb);
    EXPECT_NE(std::string(ZelRemoteEntityGetUri(ra)), std::string(ZelRemoteEntityGetUri(rb)));
    EXPECT_NE(std::string(ZelStringCStr(&ra->localUri)), std::string(ZelStringCStr(&rb->localUri)));
    for (ZelCmcpMembershipHandle m : {a, b})
    {
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
    }
}

TEST_F(CmcpTest, LeaveCommandBeforeTheFocusIdIsRefused)
{
    ZelCmcpMembershipHandle m = Create();
    ZelCmcpConferenceLeave leave;
    ZelCmcpConferenceLeaveConstructCStr(&leave, "conf", ZelAllocatorGetDefault());
    ZelCmcpCommandBody body;
    ZelCmcpCommandBodyConstructConferenceLeave(&body, &leave, ZelAllocatorGetDefault());
    EXPECT_EQ(ZelCmcpDialogSendCommand(&ZelCmcpMembershipFromHandle(m)->dialog, &body, nullptr), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "conferenceLeave missing remote dialog ID").size(), 1u);
    EXPECT_FALSE(m->ops->ShowOff(m, 3)) << "view requests fail before the focus's id";
    EXPECT_EQ(pair_.Pending(), 0u);
    ZelCmcpCommandBodyDestruct(&body);
    ZelCmcpConferenceLeaveDestruct(&leave);
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpTest, ViewRequestsAndGenericData)
{
    ZelCmcpMembershipHandle m = Joined();
    pair_.FailAll();
    ZelShowParameters params{};
    params.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_BANDWIDTH;
    params.width = 640;
    params.height = 360;
    params.bandwidth = 500;
    const ZelInt32 indexes[] = {5, 200};
    const ZelUint8 on[] = {1, 1};
    std::string allOff;
    for (int g = 0; g < 96; g++)
        allOff += g == 5 ? "<gen id=\"5\" state=\"on\"></gen>"
                         : "<gen id=\"" + std::to_string(g) + "\" state=\"off\"></gen>";
    struct Case
    {
        const char *what;
        std::function<ZelBool()> send;
        std::string body;
    };
    const Case cases[] = {
        {"show on", [&] { return m->ops->ShowOn(m, 7, &params); },
         "<cShow><sid>7</sid><state>on</state><p><ws><w>640</w><h>360</h></ws><bw>500</bw></p></cShow>"},
        {"show on, no parameters", [&] { return m->ops->ShowOn(m, 7, nullptr); },
         "<cShow><sid>7</sid><state>on</state></cShow>"},
        {"show auto", [&] { return m->ops->ShowAuto(m, 8); }, "<cShow><sid>8</sid><state>auto</state></cShow>"},
        {"show off", [&] { return m->ops->ShowOff(m, 9); }, "<cShow><sid>9</sid><state>off</state></cShow>"},
        {"dynamic audio", [&] { return m->ops->SetDynamicAudio(m, 3); },
         "<cShowSel><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>"},
        {"selected", [&] { return m->ops->ShowSelected(m, indexes, on, ZEL_FALSE, nullptr, 2, ZEL_FALSE); },
         "<cShowSel><vid><gen id=\"5\" state=\"on\"></gen></vid></cShowSel>"},
        {"selected, fill rest", [&] { return m->ops->ShowSelected(m, indexes, on, ZEL_FALSE, nullptr, 2, ZEL_TRUE); },
         "<cShowSel><vid>" + allOff + "</vid></cShowSel>"},
        {"self view hide", [&] { return m->ops->SetSelfViewPolicy(m, 1); },
         "<cShowSel><vid policy=\"Hide Self\"></vid></cShowSel>"},
        {"self view other", [&] { return m->ops->SetSelfViewPolicy(m, 9); },
         "<cShowSel><vid policy=\"Show Self\"></vid></cShowSel>"},
        {"dynamic view", [&] { return m->ops->SetDynamicViewPolicy(m, ZEL_TRUE); },
         "<cShowSel><vid dynamicViewPolicy=\"Show Even If Statically Viewed\"></vid></cShowSel>"},
        {"generic to one", [&] { return m->ops->SendGenericData(m, "sip:me@x", "sip:you@x", "chat", "a<b"); },
         "<genc protocol=\"chat\" source=\"sip:me@x\" destination=\"sip:you@x\"><cnt>a&lt;b</cnt></genc>"},
        {"generic to all", [&] { return m->ops->SendGenericData(m, "sip:me@x", nullptr, "chat", "hi"); },
         "<genc protocol=\"chat\" source=\"sip:me@x\"><cnt>hi</cnt></genc>"},
    };
    for (const Case &c : cases)
    {
        ASSERT_TRUE(c.send()) << c.what;
        ASSERT_EQ(pair_.Pending(), 1u) << c.what;
        std::string doc = CommandsOf(pair_.Fail(0));
        EXPECT_EQ(doc, "<commands version=\"5\"><from>scxp:client@127.0.0.1</from><command><dialogId><local>1</local>"
                       "<remote>77</remote></dialogId>" +
                           c.body + "</command></commands>")
            << c.what;
    }
    m->ops->Terminate(m);
    EXPECT_FALSE(m->ops->SendGenericData(m, nullptr, nullptr, "chat", "hi")) << "only while joining or joined";
    ZelCmcpMembershipRelease(m);
}

// A subscription's own listener: one line per call, and a verdict to give.
struct SubscriptionHeard
{
    const ZelCmcpSubscriptionEvents *table;
    std::vector<std::string> lines;
    ZelInt32 verdict = 0;
    std::function<void()> duringNotify;
};

SubscriptionHeard *SH(const ZelCmcpSubscriptionEvents **l)
{
    return (SubscriptionHeard *)l;
}

const ZelCmcpSubscriptionEvents kSubscriptionHeard = {
    [](const ZelCmcpSubscriptionEvents **l, ZelCmcpSubscriptionHandle, const char *resource, const char *) {
        SH(l)->lines.push_back(std::string("notify(") + resource + ")");
        if (SH(l)->duringNotify)
            SH(l)->duringNotify();
        return SH(l)->verdict;
    },
    [](const ZelCmcpSubscriptionEvents **l, ZelCmcpSubscriptionHandle, ZelBool cleanly) {
        SH(l)->lines.push_back(std::string("ended(") + (cleanly ? "true" : "false") + ")");
    },
    [](const ZelCmcpSubscriptionEvents **l, ZelCmcpSubscriptionHandle, ZelInt32 code) {
        SH(l)->lines.push_back("failed(" + std::to_string(code) + ")");
    },
};

TEST_F(CmcpTest, SubscriptionOutcomes)
{
    struct Case
    {
        const char *what;
        int code;  // -1: no response; -2: bogus; -3: 200 without the notifier's id
        bool unsubscribeFirst;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"403", 403, false, {"failed(3)"}},
        {"470", 470, false, {"failed(4)"}},
        {"472", 472, false, {"failed(5)"}},
        {"404", 404, false, {"failed(7)"}},
        {"503", 503, false, {"failed(8)"}},
        {"no response", -1, false, {"failed(1)"}},
        {"bogus", -2, false, {"failed(2)"}},
        {"no notifier id", -3, false, {"failed(2)"}},
        {"unsubscribe, then 403", 403, true, {"ended(false)"}},
        {"unsubscribe, then 200", 200, true, {"ended(true)"}},
    };
    ZelRemoteEntity *remote =
        ZelProtocolStackGetRemoteByTunnel(&stack_.protocolStack, "scxp:router@127.0.0.1;tag=1", (void *)pair_.Handle(0));
    ASSERT_NE(remote, nullptr);
    for (const Case &c : cases)
    {
        SubscriptionHeard heard{&kSubscriptionHeard, {}, 0, nullptr};
        ZelCmcpSubscriptionHandle sub = Subscription(remote, &heard.table);
        ASSERT_NE(sub, nullptr);
        ASSERT_TRUE(sub->ops->Subscribe(sub));
        EXPECT_FALSE(sub->ops->Subscribe(sub)) << c.what;
        if (c.unsubscribeFirst)
        {
            ASSERT_TRUE(sub->ops->Unsubscribe(sub));
        }
        std::string sent = pair_.Peek(0);
        unsigned id = LocalIdOf(sent);
        if (c.code == -1)
        {
            pair_.Drop(0);
            Advance(31 * kSec);
        }
        else if (c.code == -2)
        {
            pair_.Drop(0);
            pair_.Inject(0, ResponseTo(sent, "<nonsense/>"));
        }
        else if (c.code == -3)
            Answer(200, 0, false);
        else
            Answer((unsigned)c.code, 90);
        if (c.unsubscribeFirst && c.code == 200)
        {
            ASSERT_EQ(pair_.Pending(), 1u) << c.what;
            EXPECT_NE(CommandsOf(pair_.Peek(0)).find("<cUnsub><rsrc>conf@router</rsrc><pkg>participant</pkg>"),
                      std::string::npos);
            Answer(481, 90);
        }
        EXPECT_EQ(heard.lines, c.heard) << c.what;
        EXPECT_EQ(ZelCmcpSubscriptionGetState(sub), ZEL_CMCPSUBSCRIPTIONSTATE_TERMINATED) << c.what;
        // Out of the table: a later notify meets an unknown dialog.
        pair_.Inject(0, RequestAfter(sent, 3000, Command(90, id, Notify("participant", "<content/>"))));
        EXPECT_NE(pair_.Drop(pair_.Pending() - 1).find("result=\"404\""), std::string::npos) << c.what;
        sub->ops->Terminate(sub);
        ZelCmcpSubscriptionRelease(sub);
        pair_.FailAll();
    }
    ZelRemoteEntityRelease(remote);
}

TEST_F(CmcpTest, NotifyVerdictsAndTheDeferredFailure)
{
    ZelRemoteEntity *remote =
        ZelProtocolStackGetRemoteByTunnel(&stack_.protocolStack, "scxp:router@127.0.0.1;tag=2", (void *)pair_.Handle(0));
    ASSERT_NE(remote, nullptr);
    SubscriptionHeard heard{&kSubscriptionHeard, {}, 0, nullptr};
    ZelCmcpSubscriptionHandle sub = Subscription(remote, &heard.table);
    ASSERT_TRUE(sub->ops->Subscribe(sub));
    std::string sent = pair_.Peek(0);
    unsigned id = LocalIdOf(sent);
    const std::pair<ZelInt32, const char *> verdicts[] = {{0, "200"}, {1, "470"}, {2, "471"}, {3, "500"}};
    unsigned tid = 4000;
    for (const auto &[verdict, code] : verdicts)
    {
        heard.verdict = verdict;
        pair_.Inject(0, RequestAfter(sent, tid++, Command(90, id, Notify("participant", "<content/>"))));
        EXPECT_NE(pair_.Drop(pair_.Pending() - 1).find(std::string("result=\"") + code + "\""), std::string::npos)
            << verdict;
    }
    // A non-notify command is refused.
    pair_.Inject(0, RequestAfter(sent, tid++, Command(90, id, "<cAcc/>")));
    EXPECT_NE(pair_.Drop(pair_.Pending() - 1).find("result=\"402\""), std::string::npos);
    // A subscribe failure that comes while a notify is being passed on is
    // told after that notify: here the reply arrives from inside the
    // listener's notify call.
    heard.verdict = 0;
    Tunnelled subscribe = pair_.Take(0);
    subscribe.done(pair_.Handle(0), subscribe.context, ZEL_TRUE);
    bool once = false;
    heard.duringNotify = [&] {
        if (once)
            return;
        once = true;
        pair_.Inject(0, ResponseTo(sent, Reply(403, id, 0, false)));
        heard.lines.push_back("reply in");
    };
    heard.lines.clear();
    pair_.Inject(0, RequestAfter(sent, tid++, Command(90, id, Notify("participant", "<content/>"))));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"notify(conf@router)", "reply in", "failed(3)"}));
    sub->ops->Terminate(sub);
    ZelCmcpSubscriptionRelease(sub);
    ZelRemoteEntityRelease(remote);
}

TEST_F(CmcpTest, NotifiesFromThreeThreadsReachTheListenerOneAtATime)
{
    ZelCmcpMembershipHandle m = Joined();
    std::string subscribe = pair_.Peek(0);
    unsigned subId = LocalIdOf(subscribe);
    Answer(200, 90);
    Answer(200, 91);
    constexpr int kPerThread = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; i++)
            {
                std::string who = "sip:t" + std::to_string(t) + "n" + std::to_string(i) + "@example.com";
                std::string doc = "<content version=\"4\" status=\"partial\"><p><uri>" + who +
                                  "</uri><dt>x</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>";
                pair_.Inject(0, RequestAfter(subscribe, 1000 + (unsigned)(t * kPerThread + i),
                                             Command(90, subId, Notify("participant", doc))));
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<std::string> lines = heard_.Lines();
    EXPECT_FALSE(heard_.overlapped.load());
    ASSERT_EQ(lines.size(), 1u + 3 * kPerThread);
    // Each thread's own notifies arrive in the order it sent them.
    for (int t = 0; t < 3; t++)
    {
        int next = 0;
        for (const std::string &l : lines)
            if (l.find("sip:t" + std::to_string(t) + "n") != std::string::npos)
            {
                EXPECT_NE(l.find("sip:t" + std::to_string(t) + "n" + std::to_string(next++) + "@"), std::string::npos);
            }
        EXPECT_EQ(next, kPerThread);
    }
    // After Terminate no listener call starts.
    std::atomic<bool> stop{false};
    std::thread late([&] {
        for (int i = 0; !stop; i++)
        {
            std::string doc = "<content version=\"4\" status=\"partial\"><p><uri>sip:late" + std::to_string(i) +
                              "@example.com</uri><dt>x</dt><c>conf</c><dur>0</dur><evt>join</evt></p></content>";
            pair_.Inject(0, RequestAfter(subscribe, 5000 + (unsigned)i, Command(90, subId, Notify("participant", doc))));
        }
    });
    while (heard_.Lines().size() < lines.size() + 3)
        std::this_thread::yield();
    m->ops->Terminate(m);
    size_t after = heard_.Lines().size();
    for (int i = 0; i < 50; i++)
        std::this_thread::yield();
    stop = true;
    late.join();
    EXPECT_EQ(heard_.Lines().size(), after);
    ZelCmcpMembershipRelease(m);
}

}  // namespace
