// Invitations from the test manager: ringing, the ringing time-out, Auto
// Answer, the manager's cancel and leave, the host's answer and decline,
// the busy answer while another call is in progress, and an invitation
// that arrives while a call is still leaving.
#include "LogicCallSupport.h"

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicDeviceTests.h"
#include "LogicDeviceSupport.h"

namespace {

constexpr ZelTime kOneSecond = ZEL_TIME_NS_PER_SEC;
const std::string kInvite = "{\"Source\": \"Call: bob\", \"Duration\": \"3\"}";

class LogicCallRing : public LogicCallTest
{
  protected:
    void TearDown() override
    {
        AppConfigurationDisableAutoAnswer(&appConfig);
        LogicCallTest::TearDown();
    }
    void Ring(const std::string &invite = kInvite)
    {
        const size_t rings = out_.Count(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL);
        Command("StartRing", invite);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL, rings + 1)) << manager_->Output();
    }
    // Whether the answering worker exists, as the event thread sees it.
    bool AnsweringWorkerBuilt()
    {
        bool built = false;
        OnEventThread([&] { built = AppLogicGetCall(&appLogic)->answering.built != 0; });
        return built;
    }
};

TEST_F(LogicCallRing, AnUnansweredDirectInviteTimesOutWithReason90)
{
    SignInToManager();
    Ring();
    EXPECT_TRUE(AnsweringWorkerBuilt());
    const OutEvent ring = out_.WithId(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL)[0];
    EXPECT_EQ("bob", BlockText(ring.block, 0));
    EXPECT_EQ(1u, ring.block.at(382));
    const ZelTime rang = AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1);
    ASSERT_GE(rang, 3 * kOneSecond) << manager_->Output();
    EXPECT_EQ((std::vector<ZelUint32>{1, 0}), CallStates());
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED, "bob"}}), Errors());
    EXPECT_EQ((std::vector<ZelUint32>{2500, 1300, 1301, 100, 1201, 2500, 1203}),
              Sequence({1300, 1301, 100, 1201, 1203, 2500}));
    EXPECT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"NotAnswered\"")) << manager_->Output();
}

// The invitation's source decides the kind of call and the reason of its
// time-out.
TEST_F(LogicCallRing, TheSourceQualifierDecidesPointToPointAndTheTimeoutReason)
{
    struct Case
    {
        const char *source;
        const char *inviter;
        ZelUint8 direct;
        ZelUint32 reason;
    } cases[] = {
        {"Conf:  room-7", "room-7", 0, APP_END_REASON_INVITE_NOT_ANSWERED},
        {"Call:dave", "dave", 1, APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED},
        {"erin", "erin", 1, APP_END_REASON_DIRECT_INVITE_NOT_ANSWERED},
    };
    SignInToManager();
    size_t n = 0;
    for (const Case &c : cases) {
        ++n;
        Ring(std::string("{\"Source\": \"") + c.source + "\", \"Duration\": \"1\"}");
        const OutEvent ring = out_.WithId(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL).back();
        EXPECT_EQ(c.inviter, BlockText(ring.block, 0)) << c.source;
        EXPECT_EQ(c.direct, ring.block.at(382)) << c.source;
        ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, n), kOneSecond) << c.source;
        EXPECT_EQ((CallError{c.reason, c.inviter}), Errors().back()) << c.source;
    }
    EXPECT_EQ(1u, log_->Count("Invite source without qualifier. Assuming point-to-point call"));
}

// With Auto Answer on no answering worker runs: the call rings until the
// manager cancels it.
TEST_F(LogicCallRing, WithAutoAnswerTheCallRingsUntilTheManagerCancels)
{
    AppConfigurationEnableAutoAnswer(&appConfig);
    SignInToManager();
    Ring();
    EXPECT_FALSE(AnsweringWorkerBuilt());
    ASSERT_EQ(-1, AdvanceUntil(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED, 1, 10 * kOneSecond));
    EXPECT_EQ((std::vector<ZelUint32>{1}), CallStates());
    Command("StopRing");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << manager_->Output();
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_MANAGER_CANCELLED, "bob"}}), Errors());
    EXPECT_EQ((std::vector<ZelUint32>{1301, 100, 1201, 1203}), Sequence({1301, 100, 1201, 1203}));
    EXPECT_EQ((std::vector<ZelUint32>{1, 0}), CallStates());
}

// The host answers: accepted, reported to the manager; the manager's leave
// then ends the accepted call with 46.
TEST_F(LogicCallRing, AnsweredThenLeftByTheManager)
{
    SignInToManager();
    Ring();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_ANSWER, nullptr, 0));
    ASSERT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"Accepted\"")) << manager_->Output();
    Drain();
    EXPECT_EQ((std::vector<ZelUint32>{1, 3}), CallStates());
    // The ringing time-out no longer applies.
    ASSERT_EQ(-1, AdvanceUntil(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL_ENDED, 1, 5 * kOneSecond));
    Command("LeaveConf");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << manager_->Output();
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_MANAGER_CANCELLED, "bob"}}), Errors());
    EXPECT_EQ((std::vector<ZelUint32>{1, 3, 0}), CallStates());
}

// The host declines: reported to the manager, the call is cleared without
// an end reason.
TEST_F(LogicCallRing, DeclinedByTheHost)
{
    SignInToManager();
    Ring();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_DECLINE, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"Rejected\"")) << manager_->Output();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ((std::vector<ZelUint32>{1, 0}), CallStates());
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ENDED));
    EXPECT_EQ(1u, log_->Count("Declined call from user bob"));
}

// While another call is in progress the invitation is answered busy and
// nothing of the call changes.
TEST_F(LogicCallRing, AnInviteWhileJoinedOrCallingIsAnsweredBusy)
{
    SignInToManager();
    for (ZelUint32 state : {APP_STATE_JOINED, APP_STATE_CALLING}) {
        ForceState(state);
        const size_t busy = ManagerCount("\"EndpointStatus.LastRing\": \"Busy\"");
        Command("StartRing", kInvite);
        ASSERT_TRUE(zeltransporttest::Eventually(
            [&] { return ManagerCount("\"EndpointStatus.LastRing\": \"Busy\"") > busy; }))
            << manager_->Output();
        Drain();
        EXPECT_EQ(state, appLogic.callState.load());
    }
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL));
    EXPECT_TRUE(CallStates().empty());
    ForceState(APP_STATE_IDLE);
}

// An invitation that arrives while the previous call is still leaving is
// queued again every 100 ms, other events are handled meanwhile, and it
// rings once the call has ended.
TEST_F(LogicCallRing, AnInviteWhileLeavingRingsOnceTheCallHasEnded)
{
    SignInToManager();
    ForceState(APP_STATE_LEAVING);
    Command("StartRing", kInvite);
    ASSERT_TRUE(manager_->WaitFor("\"kind\": \"StartRing\", \"sender\": \"0123")) << manager_->Output();
    ASSERT_EQ(-1, AdvanceUntil(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL, 1, kOneSecond));
    Drain();  // the host's events are still handled
    ForceState(APP_STATE_IDLE);
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL, 1), 0);
    EXPECT_EQ("bob", BlockText(out_.WithId(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL)[0].block, 0));
    EXPECT_EQ((std::vector<ZelUint32>{1}), CallStates());
}

// A ring tone on the platform's stand-in speaker while the call rings.
class LogicCallRingTone : public LogicCallRing
{
  protected:
    void SetUp() override
    {
        media::ResetForTesting();
        media::audio::ResetForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        media::audio::AddEndpointForTesting(
            logicdevicetest::Endpoint(media::audio::eRender, u"{s1}", u"Desk Speakers"), false);
        LogicCallRing::SetUp();
    }
    void TearDown() override
    {
        LogicCallRing::TearDown();
        ZelComLeave();
        media::audio::ResetForTesting();
        media::ResetForTesting();
    }
    // A 16 kHz mono WAVE image of frames samples.
    static std::vector<unsigned char> MonoWave(ZelUint32 frames) { return SquareWaveImage(frames, 6000); }
};

// The host's answer ends the ring tone and waits for its thread: the tone
// is over and its image given back (OUT 1105) before the answer's handling
// ends, with no clock moved for the tone's next frame; the thread's own end
// event later reports nothing more.
TEST_F(LogicCallRingTone, TheAnswerWaitsForTheRingToneToEnd)
{
    SignInToManager();
    Ring();
    static const std::vector<unsigned char> image = MonoWave(16000 / 10);  // 100 ms, repeated
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return LogHas("Using Desk Speakers to play ringtone"); }))
        << Trace();
    Drain();
    ASSERT_TRUE(AppLogicAudioSoundBusy());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_ANSWER, nullptr, 0));
    ASSERT_TRUE(ManagerGot("\"EndpointStatus.LastRing\": \"Accepted\"")) << manager_->Output();
    Drain();
    EXPECT_FALSE(AppLogicAudioSoundBusy());
    EXPECT_EQ(1u, log_->Count("Stopped Desk Speakers after play ringtone"));
    const auto done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
    ASSERT_EQ(1u, done.size());
    const void *address = nullptr;
    memcpy(&address, done[0].block.data(), sizeof(address));
    EXPECT_EQ(image.data(), address);
    EXPECT_EQ((std::vector<ZelUint32>{2500, 2500, 1105, 201100}),
              Sequence({SARVO_CLIENT_OUT_EVENT_CALL_STATE, SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE,
                        SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE}));
    EXPECT_EQ((std::vector<ZelUint32>{1, 3}), CallStates());
    Drain();
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE));
    Command("LeaveConf");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << manager_->Output();
}

}  // namespace
