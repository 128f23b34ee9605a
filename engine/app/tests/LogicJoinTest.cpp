// Joining a conference: the manager's join command starts the join worker,
// which builds the application object and participant, asks the router test
// peer to join and waits for its answer, the fallback timer or a cancel;
// the event thread then finishes, retries through the media-proxy test
// server, or abandons the join.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicEndpoint.h"
#include "AppLogicJoin.h"
#include "AppLogicTransports.h"
#include "LogicCallSupport.h"
#include "LogicEventThreadHold.h"
#include "RouterPeerProcess.h"
#include "ZelAppFramework.h"
#include "ZelClientMediaSession.h"
#include "ZelCsSarvoProxyTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTransportManager.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr ZelUint32 kCancel = 200;

// The router's side of a session up to the engine's session request.
const char *const kSessionAsked = "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                                  "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                                  "{\"scxp_expect\":\"sessionInitiate\"}\n";

// The router's side of a session up to the conference join; then what
// follows.
std::string RouterScenario(const std::string &afterJoin)
{
    return std::string(kSessionAsked) +
           "{\"scxp_settled\":true}\n"
           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n" +
           afterJoin;
}

// A router that answers nothing after the join stays until the test lets
// it go (ReleaseRouter).
const char *const kSilent = "{\"count\":100,\"timeout\":300}\n";

// A router that answers the session on its own and then nothing more,
// until the test lets it go: for joins the engine gives up (a cancel, a
// time-out, failed checks) maybe before its session settled or its join
// left, so the router waits for neither.
std::string SilentRouterScenario()
{
    return std::string(kSessionAsked) + kSilent;
}

const char *const kAccepted = "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n";


class LogicJoin : public LogicCallTest
{
  protected:
    void TearDown() override
    {
        EventThreadHold::Release();
        AppLogicSetInEventOperation(EventThreadHold::kEvent, nullptr);
        AppLogicSetParticipantConstructorForTest(nullptr);
        LogicCallTest::TearDown();
    }
    // The manager's join naming the router peer on 127.0.0.1.
    void Join(const RouterPeer &router)
    {
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", \"Resume\": \"false\", "
                            "\"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
    }
    // Ends a silent router's wait: frames it counts as arrivals, on a TCP
    // connection of their own.
    static void ReleaseRouter(const RouterPeer &router)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(router.tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
        const unsigned char frame[9] = {'Q', 'Z', 0, 0, 0, 0, 0, 1, 'x'};
        std::string frames;
        for (int i = 0; i < 100; ++i) frames.append(reinterpret_cast<const char *>(frame), sizeof(frame));
        EXPECT_EQ(static_cast<ssize_t>(frames.size()), write(s, frames.data(), frames.size()));
        close(s);
    }
    static ZelTransport *Registered(const char *name)
    {
        return ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), name);
    }
    // What the engine did, for a failure's message.
    std::string Trace()
    {
        std::string text = "OUT:";
        for (const OutEvent &e : out_.Events()) text += " " + std::to_string(e.id);
        text += "\n";
        for (const std::string &line : log_->Lines()) text += line + "\n";
        if (manager_ != nullptr) text += manager_->Output();
        return text;
    }
    std::vector<ZelUint32> EndProgressValues()
    {
        std::vector<ZelUint32> values;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_END_PROGRESS)) values.push_back(Word(e.block, 0));
        return values;
    }
};

TEST_F(LogicJoin, AnAcceptedJoinEndsInTheConference)
{
    SignInToManager();
    const std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>scxp:bob@example.com</uri>"
                               "<dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    // The roster is held until the host has the conference: the host hears
    // of participants only once joined.
    RouterPeer router(RouterScenario(std::string(kAccepted) +
                                     "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
                                     "{\"count\":300,\"timeout\":300}\n"
                                     "{\"cmcp_notify\":\"participant\",\"document\":\"" +
                                     roster + "\",\"result\":200}\n{\"cmcp_reply\":200}\n"));
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    // The call's remote video and application sources share a bounded set
    // of decoders.
    EXPECT_EQ(20u, ZelClientMediaSessionGetDecoderCacheSize(
                       &ZelAppParticipantGetLocalParticipant(&AppLogicGetApp(&appLogic)->participant)->mediaSession));
    for (int i = 0; i < 3; ++i) ReleaseRouter(router);
    // The router's roster names one remote participant.
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) << Trace();
    EXPECT_EQ(1u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED).back().block, 0));
    EXPECT_EQ(Sequence({200600, 1202}).size(), 2 * out_.Count(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED));
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 4}));
    // The start, a progress event for each step passed, then the conference.
    const std::vector<ZelUint32> sequence = Sequence({900, 901, 1000, 1001, 1100, 1200});
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(900u, sequence.front());
    EXPECT_EQ(1200u, sequence.back());
    EXPECT_EQ(sequence.size() - 2, out_.Count(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    EXPECT_EQ(0u, log_->Count("Call is abnormally terminated"));
    // A direct call raises no "Using proxy".
    EXPECT_FALSE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_USING_PROXY));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED));
}

// The router accepts the join and names the participants while the event
// thread has not yet finished the join: the host hears of them once the
// conference is active, not never.
TEST_F(LogicJoin, ARosterBeforeTheJoinIsFinishedIsReportedOnceJoined)
{
    SignInToManager();
    const std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>scxp:bob@example.com</uri>"
                               "<dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    RouterPeer router(RouterScenario("{\"count\":100,\"timeout\":300}\n" + std::string(kAccepted) +
                                     "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
                                     "{\"cmcp_reply\":200}\n"
                                     "{\"cmcp_notify\":\"participant\",\"document\":\"" +
                                     roster + "\",\"result\":200}\n"));
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4)) << Trace();
    ASSERT_TRUE(EventThreadHold::Hold());
    ReleaseRouter(router);
    const bool held = zeltransporttest::Eventually(
        [&] { return log_->Count("Participants changed while joining: reported once joined") > 0; });
    EventThreadHold::Release();
    ASSERT_TRUE(held) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) << Trace();
    EXPECT_EQ(1u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED).front().block, 0));
    EXPECT_EQ(1u, Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED).front().block, 0));
    const std::vector<ZelUint32> order = Sequence({1200, 200600, 1202});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ((std::vector<ZelUint32>{1200, 200600, 1202}), std::vector<ZelUint32>(order.begin(), order.begin() + 3));
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 4}));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The router ends the session after it accepted the join but before the
// event thread finished it: the worker has its answer and is gone, and the
// call still ends, with the router's reason, as a joined call would.
TEST_F(LogicJoin, ARouterDisconnectBeforeTheJoinIsFinishedEndsTheCall)
{
    SignInToManager();
    RouterPeer router(RouterScenario("{\"count\":100,\"timeout\":300}\n" + std::string(kAccepted) +
                                     "{\"scxp_send\":\"<sTerm/>\"}\n"));
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4)) << Trace();
    ASSERT_TRUE(EventThreadHold::Hold());
    ReleaseRouter(router);
    // The callback logs its arrival before it looks at the call's state:
    // the event thread is let go only once the disconnect is kept.
    const bool seen =
        zeltransporttest::Eventually([&] { return LogHas("Router disconnected while joining: left to the join"); });
    EventThreadHold::Release();
    ASSERT_TRUE(seen) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ(1u, log_->Count("Router disconnected while the join was finished"));
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_ROUTER_DISCONNECTED, ""}}), Errors()) << Trace();
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 4, 5, 0}));
    EXPECT_EQ((std::vector<ZelUint32>{1200, 100, 1201, 1203}), Sequence({100, 1200, 1201, 1203}));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The router ends the session while the worker still waits for its
// answer: the worker takes it as a refusal, which without a fallback timer
// ends the join with reason 38.
TEST_F(LogicJoin, ARouterDisconnectWhileTheJoinWaitsIsARefusal)
{
    SignInToManager();
    RouterPeer router(RouterScenario("{\"scxp_send\":\"<sTerm/>\"}\n"));
    Join(router);
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ(1u, log_->Count("Got connection failed callback"));
    EXPECT_EQ(1u, log_->Count("JoinNAck() called!"));
    EXPECT_EQ((std::vector<CallError>{{APP_JOIN_REFUSAL_REASON, ""}}), Errors());
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0}));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A media proxy is known and bit 0x2000 of "Proxy Settings" is clear: the
// join goes direct with the fallback timer armed; a router that never
// answers lets it run out after "JoinRetryTimer" seconds of virtual time,
// and the join is retried through the media-proxy test server.
TEST_F(LogicJoin, ASilentRouterIsRetriedThroughTheMediaProxyAfterTheTimer)
{
    zelsarvotest::ProxyServer proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.Output();
    ASSERT_EQ(0u, AppConfigurationGetProxySettings(&appConfig) & 0x2001u);
    ASSERT_EQ(6u, AppConfigurationGetJoinRetryTimer(&appConfig));
    SignInToManager();
    // The sign-in rewrites the proxy lists; the media proxy comes after it.
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy.Address().c_str()));
    RouterPeer router(SilentRouterScenario());
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4)) << Trace();
    ASSERT_TRUE(router.Asked()) << ::testing::PrintToString(router.lines);
    EXPECT_EQ(0, proxy.Count("\"event\": \"open\""));
    // The timer was armed before the join was asked for; nothing moved the
    // clock since. Short of its six seconds the join still waits; then the
    // time-out ends the attempt and the call leaves to retry (still 3).
    Advance(5900 * ZEL_TIME_NS_PER_MS);
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_CALL_STATE)) << Trace();
    const ZelTime moved = AdvanceUntilArrived(SARVO_CLIENT_OUT_EVENT_CALL_STATE, 2);
    ASSERT_GT(moved, 0) << Trace();
    // Releasing the participant waits for its unanswered join request to run
    // out on the clock and for its threads: the clock moves while the test
    // waits.
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20 * ZEL_TIME_NS_PER_MS);
        return out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOINING) != 0;
    })) << Trace();
    EXPECT_EQ(1u, log_->Count("Received APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT"));
    // The retry builds its media through the media proxy (Create UDP). Its
    // signalling then follows through the proxy when the server could pair
    // the media ports; the test server's port pairing is its own.
    EXPECT_TRUE(proxy.WaitFor("\"code\": 2004")) << proxy.Output();
    // The settings did not ask for the proxy: the call raises "Using proxy".
    EXPECT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED)) << Trace();
    EXPECT_TRUE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_USING_PROXY));
    EXPECT_EQ(1u, AppLogicAlarmValue(&appLogic, APP_ALARM_USING_PROXY));
    EXPECT_EQ(1u, log_->Count("Using proxy alarm raised"));

    ASSERT_TRUE(SarvoClientSendEvent(kCancel, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    // The call's end clears it.
    EXPECT_FALSE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_USING_PROXY));
    EXPECT_EQ((std::vector<ZelUint32>{2700, 2701}), Sequence({2700, 2701}));
    // Joining, leaving and cleaning up to retry, joining again (all 3 to the
    // host); the cancel then ends the retry, by way of a leave (5) when the
    // router's answer crossed it.
    const std::vector<ZelUint32> states = CallStates();
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ((std::vector<ZelUint32>{3, 3, 3, 3}), std::vector<ZelUint32>(states.begin(), states.begin() + 4));
    EXPECT_EQ(0u, states.back());
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_JOINING));
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOINING));
    EXPECT_FALSE(out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOIN_PROGRESS) == 0);
    // The retry's second session reaches the router's session layer by the
    // proxy's own timing; the router is only let go here.
    ReleaseRouter(router);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A media proxy the settings ask for (bit 0x1 of "Proxy Settings") is used
// from the first attempt and raises no "Using proxy".
TEST_F(LogicJoin, AProxyTheSettingsAskForRaisesNoUsingProxyAlarm)
{
    zelsarvotest::ProxyServer proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.Output();
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, AppConfigurationGetProxySettings(&appConfig) | 0x1u));
    SignInToManager();
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy.Address().c_str()));
    // (The router is only named: the session goes to the proxy.)
    RouterPeer router("{\"wait\":1}\n");
    Join(router);
    // The second progress event comes after the participant was built and
    // the alarm decided.
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 2)) << Trace();
    EXPECT_TRUE(proxy.WaitFor("\"code\": 2004")) << proxy.Output();
    EXPECT_FALSE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_USING_PROXY));
    ASSERT_TRUE(SarvoClientSendEvent(kCancel, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    EXPECT_EQ(1u, AppLogicGetJoinState(&appLogic)->proxyNow);
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOINING));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The router's address families decide whether a retry may go through the
// media proxy, which without a web proxy on the way relays IPv4 only.
TEST_F(LogicJoin, RouterAddressFamiliesAreReadFromItsHost)
{
    const struct
    {
        const char *address;
        ZelUint32 family;
    } cases[] = {
        {"scxp:127.0.0.1:5000;transport=TCP", 2},
        {"scxp:[::1]:5000;transport=TCP", 23},
        {"scxp:[::1]:5000", 23},
        {"scxp:127.0.0.1", 2},
        {"scxp:", 2},
        {"", 2},
        {nullptr, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.family, AppLogicGetAddressFamily(appLogic.allocator, c.address))
            << (c.address != nullptr ? c.address : "(none)");
}

// A router reachable only over IPv6 that did not take the join is not
// tried again through the media proxy: the retry ends before building
// anything, and the proxy is never asked.
TEST_F(LogicJoin, AnIpv6OnlyRouterIsNotRetriedThroughTheMediaProxy)
{
    zelsarvotest::ProxyServer proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.Output();
    ASSERT_EQ(0u, AppConfigurationGetProxySettings(&appConfig) & 0x2001u);
    SignInToManager();
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy.Address().c_str()));
    // A port on ::1 that nothing listens on: the first attempt is refused.
    const int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 at = {};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    ASSERT_EQ(0, bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof(at)));
    socklen_t length = sizeof(at);
    ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr *>(&at), &length));
    const int port = ntohs(at.sin6_port);
    close(s);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:[::1]:" +
                            std::to_string(port) + ";transport=TCP\"}");
    const char *const refused = "SarvoRouter has only IPV6 address. Will not retry using SarvoProxy";
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20 * ZEL_TIME_NS_PER_MS);
        return log_->Count(refused) != 0 || proxy.Count("\"event\": \"open\"") != 0;
    })) << Trace();
    EXPECT_EQ(1u, log_->Count(refused)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20 * ZEL_TIME_NS_PER_MS);
        return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0;
    })) << Trace();
    EXPECT_EQ(0, proxy.Count("\"event\": \"open\""));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED));
    EXPECT_EQ(0u, CallStates().back());
}

// With bit 0x2000 set no fallback timer is armed: the silent router keeps
// the join waiting however long, until the host's CANCEL wakes the worker,
// which ends the join BAD and reports OUT 1100 carrying 200.
TEST_F(LogicJoin, WithoutFallbackTheJoinWaitsUntilCancelled)
{
    zelsarvotest::ProxyServer proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.Output();
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, AppConfigurationGetProxySettings(&appConfig) | 0x2000u));
    SignInToManager();
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy.Address().c_str()));
    RouterPeer router(SilentRouterScenario());
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4)) << Trace();
    ASSERT_TRUE(router.Asked()) << ::testing::PrintToString(router.lines);
    Advance(20 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(APP_STATE_JOINING, static_cast<ZelUint32>(appLogic.callState.load()));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PROXY_JOINING));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));

    ASSERT_TRUE(SarvoClientSendEvent(kCancel, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    EXPECT_EQ(1u, log_->Count("got user cancel after blocking ZelQueuePop()"));
    EXPECT_EQ(1u, log_->Count("Received APP_INTERNALEVENT_JOINTHREADEND_BAD"));
    // The dispatcher's acknowledgement and the worker's end both carry 200.
    const std::vector<ZelUint32> ends = EndProgressValues();
    EXPECT_GE(ends.size(), 2u);
    for (ZelUint32 value : ends) EXPECT_EQ(200u, value);
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0}));
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors().size());
    EXPECT_EQ(0, proxy.Count("\"event\": \"open\""));
    // What the stack does with the session after the cancel is its own.
    ReleaseRouter(router);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A refusal with no fallback timer (no media proxy known) ends the join
// BAD with reason 38.
TEST_F(LogicJoin, ARefusalWithoutTimerEndsWithReason38)
{
    SignInToManager();
    RouterPeer router(RouterScenario("{\"cmcp_reply\":403}\n{\"wait\":200}\n"));
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    EXPECT_EQ(1u, log_->Count("JoinNAck() called!"));
    EXPECT_EQ(1u, log_->Count("Received APP_INTERNALEVENT_JOINTHREADEND_BAD"));
    EXPECT_EQ((std::vector<CallError>{{APP_JOIN_REFUSAL_REASON, ""}}), Errors());
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0}));
    EXPECT_EQ((std::vector<ZelUint32>{900, 100, 1201, 1203}), Sequence({900, 100, 1000, 1200, 1201, 1203}));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A join that ends BAD after the router was asked (the host's cancel while
// the worker waits, the router's refusal) lets its participant, transports
// and media go with the call's end, not at the next join: every block the
// participant took is given back, only the framework's own transports stay
// registered and the renderer is stopped.
TEST_F(LogicJoin, AnAbandonedJoinLetsItsParticipantAndMediaGo)
{
    const struct
    {
        const char *name;
        std::string scenario;
        bool cancel;
        std::vector<CallError> errors;
    } cases[] = {
        {"cancel", SilentRouterScenario(), true, {}},
        {"refusal", RouterScenario("{\"cmcp_reply\":403}\n{\"wait\":200}\n"), false, {{APP_JOIN_REFUSAL_REASON, ""}}},
    };
    SignInToManager();
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // The participant's allocator outlives the test's calls (the engine's
        // stop would free a participant left behind).
        static ZelRuntimeTestAllocator s_allocator[2];
        ZelRuntimeTestAllocator &allocator = s_allocator[n - 1];
        ZelAppParticipantSetAllocatorForTest(allocator.Get());
        const size_t errors = Errors().size();
        RouterPeer router(c.scenario);
        Join(router);
        ASSERT_TRUE(zeltransporttest::Eventually([&] {
            return LogHas("returned from ZelAppParticipantJoin()") || out_.Count(1203) >= n;
        })) << Trace();
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return allocator.Outstanding() > 0 || out_.Count(1203) >= n; }));
        if (c.cancel) {
            ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4 * n)) << Trace();
            // The cancel is to come once the router was asked: on a loaded
            // machine the progress reports can run ahead of the session
            // request, and the silent router then waits for it in vain.
            ASSERT_TRUE(router.Asked()) << ::testing::PrintToString(router.lines);
            ASSERT_TRUE(SarvoClientSendEvent(kCancel, nullptr, 0));
        }
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, n)) << Trace();
        Drain();
        ZelAppParticipantSetAllocatorForTest(nullptr);
        EXPECT_EQ(log_->Count("Received APP_INTERNALEVENT_JOINTHREADEND_BAD"), n);
        EXPECT_EQ(log_->Count("Releasing the participant of the abandoned join"), n);
        const std::vector<CallError> all = Errors();
        ASSERT_GE(all.size(), errors);
        EXPECT_EQ(c.errors, std::vector<CallError>(all.begin() + errors, all.end()));
        ZelApp *app = AppLogicGetApp(&appLogic);
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->participant, nullptr);
        EXPECT_GT(allocator.Calls(), 0);
        EXPECT_EQ(allocator.Outstanding(), 0);
        EXPECT_EQ(Registered("TCP"), ZelAppGetTcpTransport());
        EXPECT_EQ(Registered("UDP"), ZelAppGetUdpTransport());
        EXPECT_EQ(AppLogicGetConnectivity(&appLogic)->mediaTransport, nullptr);
        EXPECT_EQ(AppLogicGetConnectivity(&appLogic)->signalingTransport, nullptr);
        EXPECT_FALSE(ZelAppRendererIsActive(&app->renderer));
        // Only the silent router waits to be told; the refusing one ends
        // after its short wait, maybe already gone on a loaded machine.
        if (c.cancel) ReleaseRouter(router);
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    }
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0, 3, 0}));
}

// The media's connectivity checks failing for every medium while the join
// waits count as the router's refusal: without a fallback timer the join
// ends with reason 38.
TEST_F(LogicJoin, FailedConnectivityChecksWhileJoiningAreARefusal)
{
    SignInToManager();
    RouterPeer router(SilentRouterScenario());
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 4)) << Trace();
    ASSERT_TRUE(router.Asked()) << ::testing::PrintToString(router.lines);
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return LogHas("returned from ZelAppParticipantJoin()"); }));
    // The participant reports the failure as it does once all three media
    // failed their checks (on one of its own threads).
    std::thread checks([] {
        ZelAppParticipant **handle = &AppLogicGetApp(&appLogic)->participant;
        (*handle)->connectivityFailed(handle, 3, (*handle)->userData);
    });
    checks.join();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    EXPECT_EQ(1u, log_->Count("Got RTP session connectivity check failed callback while joining"));
    EXPECT_EQ(1u, log_->Count("JoinNAck() called!"));
    EXPECT_EQ((std::vector<CallError>{{APP_JOIN_REFUSAL_REASON, ""}}), Errors());
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0}));
    EXPECT_EQ(AppLogicGetApp(&appLogic)->participant, nullptr);
    ReleaseRouter(router);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A participant that cannot be built ends the join with the end reason of
// its construction error, and leaves only the framework's own transports
// registered.
TEST_F(LogicJoin, ConstructionErrorsBecomeEndReasonsAndLeaveNoTransport)
{
    static ZelInt32 s_error;
    AppLogicSetParticipantConstructorForTest(
        [](ZelAppParticipant **, const char *, const ZelUri *, const ZelVector_ZelTransportAddress *,
           const ZelVector_ZelTransportAddress *, ZelBool, const char *, ZelInt32, ZelUint8, const ZelAppIpPrecedence *,
           ZelSecurityFactory *, void *) -> ZelInt32 { return s_error; });
    const struct
    {
        ZelInt32 error;
        ZelUint32 reason;
    } cases[] = {{ZEL_APP_PARTICIPANT_NO_INTERFACES, 102},
                 {ZEL_APP_PARTICIPANT_MEDIA_SESSION_FAILED, 101},
                 {ZEL_APP_PARTICIPANT_APPLICATION_REFUSED, 103},
                 {ZEL_APP_PARTICIPANT_CONNECTION_FAILED, 103},
                 {ZEL_APP_PARTICIPANT_START_FAILED, 45}};
    SignInToManager();
    RouterPeer router("{\"wait\":1}\n");
    size_t n = 0;
    for (const auto &c : cases) {
        s_error = c.error;
        const size_t before = Errors().size();
        Join(router);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, ++n)) << c.error << Trace();
        const std::vector<CallError> errors = Errors();
        ASSERT_EQ(before + 2, errors.size()) << c.error;
        EXPECT_EQ(APP_END_REASON_WORKER_FAILED, errors[before].code) << c.error;
        EXPECT_EQ(c.reason, errors[before + 1].code) << c.error;
        EXPECT_EQ(Registered("TCP"), ZelAppGetTcpTransport()) << c.error;
        EXPECT_EQ(Registered("UDP"), ZelAppGetUdpTransport()) << c.error;
        EXPECT_EQ(Registered("TLS"), nullptr) << c.error;
        EXPECT_EQ(AppLogicGetConnectivity(&appLogic)->mediaTransport, nullptr) << c.error;
        EXPECT_EQ(AppLogicGetConnectivity(&appLogic)->signalingTransport, nullptr) << c.error;
        EXPECT_EQ(AppLogicGetApp(&appLogic)->participant, nullptr) << c.error;
    }
    EXPECT_EQ(cases[0].reason, 102u);
}

// The host's direct router join needs no manager: the call joins the
// router peer as the endpoint itself; a second one while joined is refused
// with code 51 and starts nothing.
TEST_F(LogicJoin, TheHostsDirectJoinReachesTheRouterOnlyFromIdle)
{
    RouterPeer router(RouterScenario(kAccepted));
    SarvoClientPrivateInEventJoinSvcs record;
    memset(&record, 0, sizeof(record));
    snprintf(record.host, sizeof(record.host), "%s", "127.0.0.1");
    snprintf(record.port, sizeof(record.port), "%d", router.tcpPort);
    snprintf(record.conferenceId, sizeof(record.conferenceId), "%s", "room");
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &record, sizeof(record)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    EXPECT_EQ(1u, log_->Count("Request to join conference room on SVCS with address scxp:127.0.0.1:" +
                              std::to_string(router.tcpPort) + ";transport=TCP"));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &record, sizeof(record)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ERROR)) << Trace();
    EXPECT_EQ((std::vector<CallError>{{APP_END_REASON_UNEXPECTED_STATE, ""}}), Errors());
    EXPECT_EQ(1u, log_->Count("Unexpected state of APP_STATE_JOINED!"));
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 4}));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Mutes set before the conference is joined are enforced once it is: the
// host hears of each (1, 0) before the conference becomes active, and the
// muted speaker asks the router for no audio streams.
TEST_F(LogicJoin, MutesSetBeforeTheJoinAreReportedOnceJoined)
{
    SignInToManager();
    appLogic.muteAudioIn.store(1);
    appLogic.mutedServerAudioIn.store(1);
    appLogic.mutedServerVideo.store(1);
    appLogic.muteAudioOut.store(1);
    RouterPeer router(RouterScenario(std::string(kAccepted) + kSilent));
    Join(router);
    const bool joined = WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    for (auto *flag : {&appLogic.muteAudioIn, &appLogic.mutedServerAudioIn, &appLogic.mutedServerVideo,
                       &appLogic.muteAudioOut})
        flag->store(0);
    ASSERT_TRUE(joined) << Trace();
    EXPECT_EQ((std::vector<ZelUint32>{1503, 1500, 1504, 1501, 1200}), Sequence({1500, 1501, 1502, 1503, 1504, 1200}));
    for (ZelUint32 id : {1500u, 1501u, 1503u, 1504u}) {
        const OutEvent e = out_.WithId(id).at(0);
        EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}), e.block) << id;
    }
    EXPECT_EQ(1u, log_->Count("calling ZelAppCapturerUnshareAudio_() to enforce server side muting"));
    ReleaseRouter(router);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    // The router's acknowledgement gives the conference the self-view policy
    // of the settings and, with the speaker muted, asks for no audio
    // streams.
    const auto sent = [&](const std::string &text) {
        return std::any_of(router.lines.begin(), router.lines.end(), [&](const std::string &line) {
            return line.find("\"cmcp\":\"in\"") != std::string::npos && line.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(sent("<cShowSel><vid policy=")) << ::testing::PrintToString(router.lines);
    EXPECT_TRUE(sent("<cShowSel><aud><ct>0</ct>")) << ::testing::PrintToString(router.lines);
    EXPECT_EQ(1u, log_->Count("got connect callback"));
}

// The host's leave while the join worker builds the participant ends the
// join as a cancel does: no conference starts for a host that left. The
// leave's look at the call and the worker's writes of the participant's
// handle are kept apart here by nothing but relaxed flags, so that the
// check needs no order between the two threads: ThreadSanitizer reports a
// look that is not safe against the writes whichever comes first.
struct LeaveWhileBuilt
{
    static inline std::atomic<int> phase{0};  // 1: the worker is in the hook; 2: the leave was handled
    static inline std::atomic<bool> leaveFirst{false};

    static bool WaitPhase(int wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (phase.load(std::memory_order_relaxed) < wanted)
            if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::yield();
        return true;
    }
    static ZelInt32 Construct(ZelAppParticipant **handle, const char *name, const ZelUri *localUri,
                              const ZelVector_ZelTransportAddress *signaling,
                              const ZelVector_ZelTransportAddress *media, ZelBool useIce, const char *stun,
                              ZelInt32 reducedAudioRate, ZelUint8 precedenceOn, const ZelAppIpPrecedence *precedence,
                              ZelSecurityFactory *secureMedia, void *userData)
    {
        ZelInt32 result = ZEL_APP_PARTICIPANT_OK;
        const auto build = [&] {
            result = ZelAppParticipantConstructEx(handle, name, localUri, signaling, media, useIce, stun,
                                                  reducedAudioRate, precedenceOn, precedence, secureMedia, userData);
        };
        const bool first = leaveFirst.load();
        if (!first) build();
        phase.store(1, std::memory_order_relaxed);
        WaitPhase(2);
        if (first) build();
        return result;
    }
    static ZelBool Handled(AppLogic *, const void *, ZelUint32)
    {
        phase.store(2, std::memory_order_relaxed);
        return ZEL_TRUE;
    }
};

TEST_F(LogicJoin, ALeaveWhileTheParticipantIsBuiltEndsTheJoin)
{
    const struct
    {
        const char *name;
        bool leaveFirst;
    } cases[] = {{"leave before the handle is written", true}, {"leave after the handle is written", false}};
    // Set before the sign-in's event: the event thread starts the workers
    // that read it.
    AppLogicSetParticipantConstructorForTest(LeaveWhileBuilt::Construct);
    ASSERT_TRUE(AppLogicSetInEventOperation(EventThreadHold::kEvent, LeaveWhileBuilt::Handled));
    SignInToManager();
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        LeaveWhileBuilt::leaveFirst.store(c.leaveFirst);
        LeaveWhileBuilt::phase.store(0);
        // The join may end before it reaches the router.
        RouterPeer router("{\"wait\":1}\n");
        Join(router);
        ASSERT_TRUE(LeaveWhileBuilt::WaitPhase(1)) << Trace();
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        ASSERT_TRUE(SarvoClientSendEvent(EventThreadHold::kEvent, nullptr, 0));
        ASSERT_TRUE(LeaveWhileBuilt::WaitPhase(2)) << Trace();
        EXPECT_EQ(n, log_->Count("in state APP_STATE_JOINING, will stop join"));
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, n)) << Trace();
        EXPECT_EQ(0u, log_->Count("Leave called. Leaving conference"));
        EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
        EXPECT_FALSE(AppLogicAppHasParticipant(AppLogicGetApp(&appLogic)));
        EXPECT_EQ(AppLogicGetApp(&appLogic)->participant, nullptr);
    }
    EXPECT_EQ(CallStates(), (std::vector<ZelUint32>{3, 0, 3, 0}));
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors().size());
}

// A participant change that comes after JoinGood made the call JOINED but
// before it sent the conference's activation is held for JoinGood: the host
// hears of the conference (OUT 1200) before its participants (OUT 1202).
class LogicJoinActivation : public LogicJoin
{
  protected:
    void SetUp() override { SetUpWithHook(&Hook, this); }
    // On the event thread, inside JoinGood: the router's roster arrives
    // right after the call became JOINED.
    static void Hook(ZelUint32 id, void *param, ZelUint32 size, void *data)
    {
        auto *self = static_cast<LogicJoinActivation *>(data);
        if (id == SARVO_CLIENT_OUT_EVENT_CALL_STATE && param != nullptr && size >= 4 &&
            *static_cast<const ZelUint32 *>(param) == 4 && AppLogicGetApp(&appLogic) != nullptr)
            LogicReportParticipantCount(&AppLogicGetApp(&appLogic)->renderer, &appLogic);
        OutRecorder::Callback(id, param, size, &self->out_);
    }
};

TEST_F(LogicJoinActivation, ARosterWhileJoinGoodFinishesComesAfterTheActivation)
{
    SignInToManager();
    RouterPeer router(RouterScenario(kAccepted));
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) << Trace();
    EXPECT_EQ((std::vector<ZelUint32>{1200, 1202}), Sequence({1200, 1202}));
    EXPECT_EQ(1u, log_->Count("Participants changed while joining: reported once joined"));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace
