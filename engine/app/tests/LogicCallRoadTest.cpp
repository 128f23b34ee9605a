// The call end to end: the test manager's join command names the router
// test peer on 127.0.0.1, the endpoint joins it, and the call ends by the
// host's leave or by the router's disconnect, with the events and the end
// reason the host sees.
#include <string>
#include <vector>

#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// The router's side up to an accepted conference join, then what follows.
std::string Accepting(const std::string &afterJoin)
{
    return "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"scxp_expect\":\"sessionInitiate\"}\n"
           "{\"scxp_settled\":true}\n"
           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
           "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n" +
           afterJoin;
}

class LogicCallRoad : public LogicCallTest
{
  protected:
    void Join(const RouterPeer &router)
    {
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
    }
    void Joined(const RouterPeer &router)
    {
        Join(router);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    }
};

TEST_F(LogicCallRoad, TheManagersJoinThenTheHostsLeave)
{
    SignInToManager();
    RouterPeer router(Accepting(""));
    Joined(router);
    const std::vector<ZelUint32> joining = Sequence({900, 901, 1200});
    ASSERT_GE(joining.size(), 3u);
    EXPECT_EQ(900u, joining.front());
    EXPECT_EQ(1200u, joining.back());
    EXPECT_EQ((std::vector<ZelUint32>{3, 4}), CallStates());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    // The media's stops poll on the engine's clock, and the leave ends by
    // the framework's answer or the leave timer, whichever comes first.
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    // Leaving and cleaning up are both "disconnecting" (5) to the host.
    EXPECT_EQ((std::vector<ZelUint32>{3, 4, 5, 5, 0}), CallStates());
    const std::vector<ZelUint32> ending = Sequence({1201, 1203, 2500});
    EXPECT_EQ((std::vector<ZelUint32>{2500, 2500, 2500, 2500, 1201, 2500, 1203}), ending);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    EXPECT_EQ(1u, log_->Count("Leaving conference"));
    // The manager learns of the leave: the endpoint's state without a
    // conference.
    ASSERT_TRUE(ManagerGot("\"kind\": \"EndpointChanged\"")) << manager_->Output();
    const std::string managerSide = manager_->Output();
    const size_t report = managerSide.rfind("\"kind\": \"EndpointChanged\"");
    const size_t line = managerSide.rfind('\n', report);
    EXPECT_EQ(std::string::npos, managerSide.substr(line, report - line).find("ConferenceId")) << managerSide;
}

// An invitation during a joined call is answered busy and changes nothing
// of the call: no ringing, the call stays joined and ends by the host's
// leave as any other.
TEST_F(LogicCallRoad, AnInviteDuringAJoinedCallIsAnsweredBusy)
{
    SignInToManager();
    RouterPeer router(Accepting(""));
    Joined(router);
    Command("StartRing", "{\"Source\": \"Call: bob\", \"Duration\": \"3\"}");
    ASSERT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"Busy\"")) << manager_->Output();
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL));
    EXPECT_EQ((std::vector<ZelUint32>{3, 4}), CallStates());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ((std::vector<ZelUint32>{3, 4, 5, 5, 0}), CallStates());
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The router's disconnect of a joined call as the participant reports it
// (callback event 0 with type 0, "disconnected by the server") ends a
// conference with 80 and a direct call with 39.
TEST_F(LogicCallRoad, TheRoutersDisconnectEndsAConferenceWith80AndADirectCallWith39)
{
    SignInToManager();
    size_t n = 0;
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct call" : "conference");
        ++n;
        if (direct) {
            Command("StartRing", "{\"Source\": \"Call: bob\", \"Duration\": \"30\"}");
            ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL)) << Trace();
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_ANSWER, nullptr, 0));
            ASSERT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"Accepted\"")) << manager_->Output();
        }
        RouterPeer router(Accepting(""));
        Join(router);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, n)) << Trace();
        // The router has its answer to the accept before the call ends (the
        // host may hear of the conference before the answer has left).
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        const ZelUint32 byServer = 0;
        ASSERT_TRUE(AppLogicOnCallbackEvent(APP_CALLBACKEVENT_REMOTEDISCONNECT, &byServer, sizeof(byServer), &appLogic));
        ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= n; }))
            << Trace();
        ASSERT_EQ(n, Errors().size()) << Trace();
        EXPECT_EQ(direct ? APP_END_REASON_DIRECT_CALL_ENDED : APP_END_REASON_ROUTER_DISCONNECTED, Errors().back().code);
        EXPECT_EQ(0u, CallStates().back());
        EXPECT_EQ(APP_END_REASON_NONE, appLogic.conferenceEndReason);
    }
    EXPECT_EQ(2u, log_->Count("Disconnected by server"));
}

}  // namespace
