// The manager's calling, reject, join and leave commands outside a router
// call: the outgoing call's alerting and its end, the wait for the
// manager's calling command, a join command while a call is still leaving,
// and the one end reason of a call.
#include "LogicCallSupport.h"

namespace {

constexpr ZelTime kSecond = ZEL_TIME_NS_PER_SEC;

class LogicCallManager : public LogicCallTest
{
  protected:
    // The host asked the portal for a direct call: the logic waits for the
    // manager's calling command (entered on the event thread).
    void WaitCalling()
    {
        OnEventThread([] { AppLogicEnterWaitCalling(&appLogic); });
    }
    void Alert()
    {
        Command("StartAlert", "{\"Target\": \"carol\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CALLING)) << manager_->Output();
    }
};

TEST_F(LogicCallManager, ACallDeclinedByTheCalleeEndsWith47AndNoConferenceEnd)
{
    SignInToManager();
    WaitCalling();
    Alert();
    const OutEvent alerting = out_.WithId(SARVO_CLIENT_OUT_EVENT_CALLING)[0];
    ASSERT_EQ(SARVO_CLIENT_START_PROGRESS_SIZE, alerting.block.size());
    EXPECT_EQ(31u, Word(alerting.block, 0));
    EXPECT_EQ("carol", BlockText(alerting.block, 4));
    // The calling worker ticks once a second while the callee is alerted.
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS, 2), 2 * kSecond);
    Command("StopAlert", "{\"ReasonCode\": \"Rejected\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << manager_->Output();
    const OutEvent error = out_.WithId(SARVO_CLIENT_OUT_EVENT_ERROR)[0];
    ASSERT_EQ(SARVO_CLIENT_ERROR_RECORD_SIZE, error.block.size());
    EXPECT_EQ(APP_END_REASON_DECLINED, Word(error.block, 0));
    EXPECT_EQ("carol", BlockText(error.block, 16));
    EXPECT_EQ((std::vector<ZelUint32>{0, 2, 0}), CallStates());
    EXPECT_EQ((std::vector<ZelUint32>{2500, 800, 2500, 100, 2500, 1203}), Sequence({800, 100, 1201, 1203, 2500}));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED));
    // The calling worker has stopped ticking.
    const size_t ticks = out_.Count(SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS);
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, 1), 0);
    Drain();
    EXPECT_EQ(ticks, out_.Count(SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS));
}

// The reject's reason decides the end reason and whether the callee is
// named.
TEST_F(LogicCallManager, RejectReasonsAsEndReasons)
{
    const struct
    {
        const char *code;
        CallError error;
    } cases[] = {
        {"NotAnswered", {APP_END_REASON_NOT_ANSWERED, "carol"}},
        {"Busy", {APP_END_REASON_CALL_FAILED, ""}},
    };
    SignInToManager();
    size_t n = 0;
    for (const auto &c : cases) {
        WaitCalling();
        Alert();
        Command("StopAlert", std::string("{\"ReasonCode\": \"") + c.code + "\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, ++n)) << manager_->Output();
        EXPECT_EQ(c.error, Errors().back()) << c.code;
        ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, n), 0);
    }
}

TEST_F(LogicCallManager, ARejectWhileWaitingForTheCallReturnsToIdleWithoutAnError)
{
    SignInToManager();
    WaitCalling();
    Command("StopAlert", "{\"ReasonCode\": \"Rejected\"}");
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return CallStates().size() >= 2; })) << manager_->Output();
    Drain();
    EXPECT_EQ((std::vector<ZelUint32>{0, 0}), CallStates());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
}

// The callee never answers: 35 ticks, then the calling worker ends the
// call and tells the manager it was cancelled.
TEST_F(LogicCallManager, AnOutgoingCallEndsAfter35Seconds)
{
    SignInToManager();
    WaitCalling();
    Alert();
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1), 35 * kSecond);
    EXPECT_EQ(35u, out_.Count(SARVO_CLIENT_OUT_EVENT_CALLING_PROGRESS));
    const std::vector<ZelUint32> ends = Sequence({802, 1203, 2500, 100});
    ASSERT_GE(ends.size(), 3u);
    EXPECT_EQ((std::vector<ZelUint32>{802, 2500, 1203}), std::vector<ZelUint32>(ends.end() - 3, ends.end()));
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(ManagerGot("\"EndpointStatus.LastAlert\": \"Canceled\"")) << manager_->Output();
}

// Nobody starts the call: after 30 seconds the wait ends.
TEST_F(LogicCallManager, TheWaitForTheCallingCommandEndsAfter30Seconds)
{
    SignInToManager();
    WaitCalling();
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CALLING_ENDED, 1), 30 * kSecond);
    Drain();
    EXPECT_EQ((std::vector<ZelUint32>{0, 0}), CallStates());
    EXPECT_EQ(APP_STATE_IDLE, appLogic.callState.load());
}

// A join command while the previous call is still leaving is queued again
// every 100 ms while other events are handled; the 62nd handling gives up
// with 104.
TEST_F(LogicCallManager, AJoinWhileLeavingIsRequeuedUntilThe62ndGivesUpWith104)
{
    SignInToManager();
    ForceState(APP_STATE_LEAVING);
    Command("JoinConf", "{\"ConferenceId\": \"conf-1\", \"RouterId\": \"r1\", \"RouterAddress\": "
                        "\"scxp:127.0.0.1:1;transport=TCP\", \"DisplayName\": \"Alice\", \"Resume\": \"false\"}");
    ASSERT_TRUE(manager_->WaitFor("\"kind\": \"JoinConf\", \"sender\": \"0123")) << manager_->Output();
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return log_->Count("Unexpected state of APP_STATE_LEAVING!") >= 1; }));
    ASSERT_EQ(-1, AdvanceUntil(SARVO_CLIENT_OUT_EVENT_ERROR, 1, 500 * ZEL_TIME_NS_PER_MS, 10 * ZEL_TIME_NS_PER_MS));
    Drain();  // the host's events are handled between the retries
    EXPECT_TRUE(Errors().empty());
    const ZelTime waited = AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_ERROR, 1, 10 * ZEL_TIME_NS_PER_MS);
    ASSERT_GE(500 * ZEL_TIME_NS_PER_MS + waited, 61 * 100 * ZEL_TIME_NS_PER_MS);
    Drain();
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_JOIN_RETRIES_EXHAUSTED, ""}}), Errors());
    EXPECT_EQ(62u, log_->Count("Unexpected state of APP_STATE_LEAVING!"));
    EXPECT_EQ(1u, log_->Count("We are stopping any further retries to prevent flooding the network!. But client "
                              "needs to restart"));
    EXPECT_EQ(APP_STATE_LEAVING, appLogic.callState.load());
    EXPECT_TRUE(CallStates().empty());
    ForceState(APP_STATE_IDLE);
}

// The first end reason of a call wins; the reset sends it and the next call
// starts from none.
TEST_F(LogicCallManager, TheFirstEndReasonOfACallWins)
{
    ForceState(APP_STATE_JOINED);
    SetConferenceEndReason(&appLogic, APP_END_REASON_MANAGER_ENDED);
    SetConferenceEndReason(&appLogic, APP_END_REASON_ROUTER_DISCONNECTED);
    EXPECT_EQ(APP_END_REASON_MANAGER_ENDED, appLogic.conferenceEndReason);
    ClearConferenceStatus(&appLogic);
    EXPECT_EQ(APP_END_REASON_NONE, appLogic.conferenceEndReason);
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_MANAGER_ENDED, ""}}), Errors());
    EXPECT_EQ((std::vector<ZelUint32>{100, 1201, 2500, 1203}), Sequence({100, 1201, 1203, 2500}));
    // Idle: nothing is stored.
    SetConferenceEndReason(&appLogic, APP_END_REASON_ROUTER_LOST);
    EXPECT_EQ(APP_END_REASON_NONE, appLogic.conferenceEndReason);
    EXPECT_EQ(1u, log_->Count("in idle state!"));
    ForceState(APP_STATE_ANSWERING);
    SetConferenceEndReason(&appLogic, APP_END_REASON_ROUTER_LOST);
    EXPECT_EQ(APP_END_REASON_ROUTER_LOST, appLogic.conferenceEndReason);
    ClearConferenceStatus(&appLogic);
    EXPECT_EQ(APP_END_REASON_ROUTER_LOST, Errors().back().code);
}

// Portal requests that start or join a call are refused while leaving and
// in the clean-up before a retry; every other request and state passes.
TEST_F(LogicCallManager, CallStartingRequestsAreRefusedWhileLeaving)
{
    const int request = 0;
    const struct
    {
        ZelUint32 state;
        ZelUint32 type;
        bool safe;
    } cases[] = {
        {APP_STATE_LEAVING, 5, false},       {APP_STATE_CLEANUP_RETRY, 58, false}, {APP_STATE_LEAVING, 19, false},
        {APP_STATE_CLEANUP, 5, true},        {APP_STATE_LEAVING_RETRY, 5, true},   {APP_STATE_LEAVING, 8, true},
        {APP_STATE_IDLE, 57, true},          {APP_STATE_JOINED, 6, true},
    };
    for (const auto &c : cases) {
        ForceState(c.state);
        EXPECT_EQ(c.safe ? ZEL_TRUE : ZEL_FALSE, LogicIsItSafeToEnterCallState(&request, c.type, &appLogic))
            << c.state << " " << c.type;
    }
    EXPECT_EQ(ZEL_TRUE, LogicIsItSafeToEnterCallState(nullptr, 5, &appLogic));
    EXPECT_EQ(1u, log_->Count("Current state is 7 and therefore we can not process request=5"));
    ForceState(APP_STATE_IDLE);
}

}  // namespace
