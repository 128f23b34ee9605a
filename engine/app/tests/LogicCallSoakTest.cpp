// Many calls in a row against a router test peer that answers as a router
// does: the manager's join, the host's leave or cancel at a random step,
// and the next call, on the virtual clock. Each call ends in the idle state
// with nothing of it left, and the manager connection stays signed in.
#include <stdlib.h>

#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicJoin.h"
#include "AppLogicSignIn.h"
#include "AppLogicWatch.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelAppParticipant.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// A router that answers every membership command at once and accepts each
// join, until told bye.
std::string AnsweringRouter()
{
    return "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"cmcp_answer\":{\"conferenceJoin\":200,\"conferenceShowSelected\":200,\"conferenceShow\":200,"
           "\"subscribe\":200,\"unsubscribe\":200,\"conferenceLeave\":200,\"genericCommand\":200},"
           "\"accept\":true}\n"
           "{\"serve\":true}\n";
}

class LogicCallSoak : public LogicCallTest
{
  protected:
    void Join(const RouterPeer &router)
    {
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
    }
    // Moves the virtual clock a millisecond for about each millisecond of
    // real time until done holds: the router peer answers on real time, and
    // the call's own timers (the 30 s leave timer, the 100 ms re-queue with
    // its limit) must not run ahead of it on a loaded machine. False after
    // two minutes.
    template <typename Done>
    bool PumpAtRealPace(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Until count calls were cleared; the virtual time that took.
    ZelTime PumpUntilCleared(size_t count)
    {
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        EXPECT_TRUE(
            PumpAtRealPace([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= count; }))
            << Trace();
        return ZelTimeGetCurrentMonotonicTime() - start;
    }
};

// One call joined and left: the router answers the leave's commands, so
// the leave ends with the framework's answer, not the 30 s leave timer;
// the host's source watches of the call end with it.
TEST_F(LogicCallSoak, ALeaveEndsWithTheRoutersAnswer)
{
    SignInToManager();
    RouterPeer router(AnsweringRouter());
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    // A source the host watches in this call (not yet there: kept in the
    // static list for when it comes).
    SarvoClientInEventWatchVideoSource watch;
    memset(&watch, 0, sizeof(watch));
    snprintf(watch.uri, sizeof(watch.uri), "%s", "scxp:bob@example.com");
    watch.width = 320;
    watch.height = 240;
    watch.frameRate = 15;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, &watch, sizeof(watch)));
    Drain();
    ASSERT_TRUE(LogicIsInStaticWatchList(&appLogic, watch.uri, 0));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    const ZelTime took = PumpUntilCleared(1);
    // The call's watches end with it.
    EXPECT_FALSE(LogicIsInStaticWatchList(&appLogic, watch.uri, 0));
    EXPECT_LT(took, 30 * ZEL_TIME_NS_PER_SEC) << Trace();  // before the leave timer
    EXPECT_EQ(0u, log_->Count("past ZelQueuePop(), no callback")) << Trace();
    EXPECT_EQ((std::vector<ZelUint32>{3, 4, 5, 5, 0}), CallStates());
    EXPECT_TRUE(Errors().empty());
    ASSERT_TRUE(router.Bye());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// 100 calls: each is joined and then ended at a random step (the host's
// cancel at once or after some of the join's progress, the host's leave,
// its cancel or the manager's leave once joined). Every call ends idle
// with no participant left and every block its participant took given
// back, the next one joins again, and the manager connection stays signed
// in. The seed is printed; ZEL_CALL_SOAK_SEED replays it.
TEST_F(LogicCallSoak, HundredCallsEndedAtRandomSteps)
{
    // The participants' allocator outlives the engine (a participant left
    // behind would be freed by its stop).
    static ZelRuntimeTestAllocator s_allocator;
    ZelAppParticipantSetAllocatorForTest(s_allocator.Get());
    struct Restore
    {
        ~Restore() { ZelAppParticipantSetAllocatorForTest(nullptr); }
    } restore;
    const char *given = getenv("ZEL_CALL_SOAK_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    printf("ZEL_CALL_SOAK_SEED=%u\n", seed);
    std::mt19937 random(seed);
    // (The sign-in lengthens the wait for a bound user, which the test
    // manager never sends.)
    SignInToManager();
    enum Step
    {
        CANCEL_AT_ONCE,
        CANCEL_AFTER_PROGRESS,
        HOST_LEAVE,
        HOST_CANCEL_JOINED,
        MANAGER_LEAVE,
        STEPS
    };
    size_t joined = 0;
    for (size_t cycle = 1; cycle <= 100; ++cycle) {
        const Step step = static_cast<Step>(random() % STEPS);
        const size_t progress = 1 + random() % 5;
        SCOPED_TRACE("call " + std::to_string(cycle) + ", step " + std::to_string(step) + ", seed " +
                     std::to_string(seed));
        RouterPeer router(AnsweringRouter());
        const size_t active = out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        const size_t ticks = out_.Count(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS);
        Join(router);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOINING, cycle)) << Trace();
        if (step == CANCEL_AT_ONCE) {
            ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        } else if (step == CANCEL_AFTER_PROGRESS) {
            // Some steps end the join before that many; the call is over then.
            out_.WaitUntil(
                [&] {
                    return out_.Count(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS) >= ticks + progress ||
                           out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) > active;
                },
                std::chrono::seconds(60));
            ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        } else {
            ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, active + 1)) << Trace();
            if (step == HOST_LEAVE) {
                ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
            } else if (step == HOST_CANCEL_JOINED) {
                ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
            } else {
                // The manager's leave waits for the router to drop the
                // endpoint, which the router then does.
                const size_t waiting = log_->Count("in state APP_STATE_JOINED, will wait for remote disconnect from router");
                Command("LeaveConf");
                ASSERT_TRUE(zeltransporttest::Eventually([&] {
                    return log_->Count("in state APP_STATE_JOINED, will wait for remote disconnect from router") > waiting;
                })) << Trace();
                ASSERT_TRUE(router.Term());
            }
        }
        // A cancel that came before the join had started has nothing to
        // stop: that call is joined and then left by the host.
        bool left = step >= HOST_LEAVE;
        ASSERT_TRUE(PumpAtRealPace([&] {
            if (!left && out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) > active &&
                AppLogicIsRunning(&appLogic) && appLogic.callState.load() == APP_STATE_JOINED) {
                left = true;
                SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
            }
            return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= cycle;
        })) << Trace();
        EXPECT_EQ(APP_STATE_IDLE, static_cast<ZelUint32>(appLogic.callState.load()));
        // Every call, joined or abandoned on the way, lets its participant
        // go at its end.
        if (out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) > active) ++joined;
        EXPECT_EQ(AppLogicGetApp(&appLogic) != nullptr ? AppLogicGetApp(&appLogic)->participant : nullptr, nullptr);
        EXPECT_EQ(0, s_allocator.Outstanding());
        EXPECT_FALSE(AppLogicGetJoinState(&appLogic)->joinRunning.load());
        EXPECT_EQ(0u, log_->Count("past ZelQueuePop(), no callback")) << Trace();
        // The manager connection the call's end may have made again is
        // registered before the next call.
        {
            ClockPump pump;
            ASSERT_TRUE(WaitManagerRegistered(out_)) << Trace();
        }
        ASSERT_TRUE(router.Bye());
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        if (HasFatalFailure()) return;
    }
    printf("%zu of 100 calls were joined before they ended\n", joined);
    EXPECT_GT(s_allocator.Calls(), 0);
    EXPECT_EQ(0u, log_->Count("Failed to receive bindUser or unbindUser from server. User will be logged out"));
    EXPECT_EQ(0u, log_->Count("Unexpected state"));
}

// The manager's join of another conference arrives while the host's leave
// of the first waits for the router: it is held back (re-queued every
// 100 ms, the host's events still handled) and joins the second router once
// the first call has ended.
TEST_F(LogicCallSoak, AJoinWhileLeavingJoinsOnceTheLeaveIsOver)
{
    SignInToManager();
    RouterPeer first(LeaveHoldingRouter());
    RouterPeer second(AnsweringRouter());
    Join(first);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    // The roster subscriptions start just after the call is reported
    // joined; a leave before they have would end the call at once instead
    // of waiting for the router.
    ASSERT_TRUE(first.ReadUntil("<pkg>selectedparticipant</pkg>")) << ::testing::PrintToString(first.lines);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return LogHas("returned from ZelAppParticipantLeave()"); }))
        << Trace();
    Join(second);
    // Held back a few times while the leave waits (well short of the
    // re-queue limit and the leave timer); the host is still answered.
    ASSERT_TRUE(PumpAtRealPace([&] { return log_->Count("Unexpected state of APP_STATE_LEAVING!") >= 3; })) << Trace();
    Drain();
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_JOINING));
    EXPECT_EQ(APP_STATE_LEAVING, static_cast<ZelUint32>(appLogic.callState.load()));
    // The first router answers the leave: the call ends, then the held join
    // runs.
    ASSERT_TRUE(first.Bye());
    ASSERT_TRUE(PumpAtRealPace([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) >= 2; }))
        << Trace();
    EXPECT_EQ((std::vector<ZelUint32>{3, 4, 5, 5, 0, 3, 4}), CallStates());
    EXPECT_EQ(2u, out_.Count(SARVO_CLIENT_OUT_EVENT_JOINING));
    EXPECT_TRUE(Errors().empty()) << Trace();
    EXPECT_EQ(0u, log_->Count("past ZelQueuePop(), no callback"));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpAtRealPace([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= 2; }))
        << Trace();
    EXPECT_EQ(0u, CallStates().back());
    ASSERT_TRUE(first.Bye());
    ASSERT_TRUE(second.Bye());
    EXPECT_TRUE(first.Done()) << ::testing::PrintToString(first.lines);
    EXPECT_TRUE(second.Done()) << ::testing::PrintToString(second.lines);
}

// The media's connectivity checks fail for every medium in a joined call:
// the call leaves (its statistics stopped first) and joins again as a
// retry, and the retried call is joined and left as any other.
TEST_F(LogicCallSoak, FailedMediaInAJoinedCallLeavesAndJoinsAgain)
{
    SignInToManager();
    RouterPeer router(AnsweringRouter());
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    // The participant reports it on one of its own threads.
    std::thread checks([] {
        ZelAppParticipant **handle = &AppLogicGetApp(&appLogic)->participant;
        (*handle)->connectivityFailed(handle, 3, (*handle)->userData);
    });
    checks.join();
    // (The old participant's release waits on the engine's clock.)
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 2), 0) << Trace();
    EXPECT_EQ(1u, log_->Count("Got RTP session connectivity check failed callback is state 6"));
    // Left without the router (leaving to retry, 3 to the host), cleaned up
    // (33 twice: the end of the joined call and the retry after its
    // clean-up), joined again through the retry's own start event.
    EXPECT_EQ((std::vector<ZelUint32>{3, 4, 3, 3, 4}), CallStates());
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_WORKER_FAILED, ""}, {APP_END_REASON_WORKER_FAILED, ""}}),
              Errors());
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOINING));
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_JOINING));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    // (Ended by the router's answer or the leave's timer, whichever comes
    // first on the moving clock.)
    ASSERT_GE(AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1), 0) << Trace();
    EXPECT_EQ(0u, CallStates().back());
    ASSERT_TRUE(router.Bye());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The join gives its participant the signed-in user's bandwidth limits:
// none (the defaults), the user's own, and the limited-bandwidth mode's
// caps, one call each; after them the renderer leaves its windows' pixel
// rates to the router, unless the portal is of the 2.1 line.
using LogicCallLimits = LogicCallSoak;
TEST_F(LogicCallLimits, TheJoinAppliesTheUsersBandwidthLimits)
{
    const struct
    {
        ZelInt32 userSend, userReceive;
        ZelUint32 videoPreference;
        ZelInt32 send, receive;
        const char *line;
        const char *portalVersion;
        ZelUint8 unlimitedPixelRate;
    } cases[] = {
        {-1, -1, 0, -1, -1,
         "Portal user group configuration has default send (100000000) and recv (100000000) bandwidth setting.", "",
         1},
        {512000, -1, 0, 512000, 100000000,
         "Portal user group configuration has non-default send (512000) and recv (100000000) bandwidth setting.",
         "2.1.17", 0},
        {150000, -1, 3, 150000, 280000,
         "Limited bandwidth mode set at client configuration. Setting initial receive bitrate to 280000, initial send "
         "bitrate to 150000, maximum send bitrate to 208000, max recv bitrate to 280000",
         "2.1", 1},
    };
    SignInToManager();
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ++n;
        RouterPeer router(AnsweringRouter());
        Drain();
        AppLogicGetManager(&appLogic)->maxSendBandwidth = c.userSend;
        AppLogicGetManager(&appLogic)->maxReceiveBandwidth = c.userReceive;
        ASSERT_TRUE(AppConfigurationSetVideoPreferences(&appConfig, c.videoPreference));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.portalVersion));
        Join(router);
        // (No Drain here: its CANCEL would leave the call, and the leave
        // resets what is read below. The join set it all before 1200.)
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, n)) << Trace();
        EXPECT_EQ(c.send, AppLogicGetApp(&appLogic)->maxSendBandwidth);
        EXPECT_EQ(c.receive, AppLogicGetApp(&appLogic)->maxReceiveBandwidth);
        EXPECT_EQ(1u, log_->Count(c.line));
        {
            ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
            ZelMutexLock(&renderer->resourceLock);
            EXPECT_EQ(c.unlimitedPixelRate, renderer->unlimitedPixelRate);
            ZelMutexUnlock(&renderer->resourceLock);
        }
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        PumpUntilCleared(n);
        ASSERT_TRUE(router.Bye());
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        // The manager connection the call's end made again is registered
        // before the next join.
        ClockPump pump;
        ASSERT_TRUE(WaitManagerRegistered(out_)) << Trace();
    }
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, ""));
}

}  // namespace
