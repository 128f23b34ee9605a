// The endpoint client against the conference-manager test peer speaking
// EPMP on 127.0.0.1, on virtual time: registration, heartbeat, commands,
// silence and back-off, acknowledgement matching, protocol errors, manager
// verification, compatibility mode 204 and the manager dialling in.
//
// The client's own timer thread sleeps on the virtual clock; a tick is one
// 10-s advance after which the test waits until that thread sleeps again.
// Everything the peer sees is in its transcript (ids by order of
// appearance, the endpoint's address as {endpoint}).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <openssl/crypto.h>

#include "Os/ZelOsClock.h"
#include "ZelCsConnMgrTestSupport.h"
#include "ZelCsEpClient.h"

namespace {

using namespace zelconnmgrtest;
const ZelTime kSec = ZEL_TIME_NS_PER_SEC;
const ZelTime kStart = 1000 * kSec;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

// What the application saw, in order.
struct Recorder
{
    Events events;
    std::atomic<bool> accept{true};
    std::atomic<ZelTime> noCommsAt{0};
    static Recorder *Of(void *u) { return static_cast<Recorder *>(u); }
};

ZelCsEpClientCallbacks Callbacks()
{
    ZelCsEpClientCallbacks c = {};
    c.startUpdates = [](ZelCsEpClient *, void *u) { Recorder::Of(u)->events.Add("StartUpdates"); };
    c.joinConf = [](ZelCsEpClient *client, void *u, const ZelCsEpmpClientReplyTo *replyTo, const ZelString *conf,
                    const ZelString *, ZelUint8, const ZelString *, const ZelString *, const ZelString *,
                    const ZelDataBuffer *) {
        ZelCsEpClientJoinConfResponse(client, replyTo, Recorder::Of(u)->accept ? 1 : 0);
        Recorder::Of(u)->events.Add(std::string("JoinConf ") + ZelStringCStr(conf));
    };
    c.leaveConf = [](ZelCsEpClient *, void *u) { Recorder::Of(u)->events.Add("LeaveConf"); };
    c.startRing = [](ZelCsEpClient *client, void *u, const ZelCsEpmpClientReplyTo *replyTo, const ZelString *,
                     ZelUint32 duration, const ZelDataBuffer *) {
        ZelCsEpClientStartRingResponse(client, replyTo, 1);
        Recorder::Of(u)->events.Add("StartRing " + std::to_string(duration));
    };
    c.stopRing = [](ZelCsEpClient *, void *u) { Recorder::Of(u)->events.Add("StopRing"); };
    c.startAlert = [](ZelCsEpClient *client, void *u, const ZelCsEpmpClientReplyTo *replyTo, const ZelString *,
                      const ZelDataBuffer *) {
        ZelCsEpClientStartAlertResponse(client, replyTo, 1);
        Recorder::Of(u)->events.Add("StartAlert");
    };
    c.stopAlert = [](ZelCsEpClient *, void *u, ZelUint32 reason) {
        Recorder::Of(u)->events.Add("StopAlert " + std::to_string(reason));
    };
    c.endpointStatus = [](ZelCsEpClient *, void *u, ZelString *conferenceId, ZelString *, ZelUint8 *ringing,
                          ZelUint32 *lastRing, ZelUint8 *, ZelUint32 *) {
        ZelStringAssignCStr(conferenceId, "c7");
        *ringing = 1;
        *lastRing = ZELCSEPCLIENT_LastRing_NotAnswered;
        Recorder::Of(u)->events.Add("EndpointStatus");
    };
    c.appMsg = [](ZelCsEpClient *client, void *u, const ZelCsEpmpClientReplyTo *replyTo, const ZelDataBuffer *) {
        ZelCsEpClientAppMsgResponse(client, replyTo, 1, nullptr);
        Recorder::Of(u)->events.Add("AppMsg");
    };
    c.endpointChanged = [](ZelCsEpClient *, void *u, void *, ZelUint8 received) {
        Recorder::Of(u)->events.Add("EndpointChanged " + std::to_string(received));
    };
    c.appEvent = [](ZelCsEpClient *, void *u, void *, ZelUint8 received, ZelUint8 accepted) {
        Recorder::Of(u)->events.Add("AppEvent " + std::to_string(received) + " " + std::to_string(accepted));
    };
    c.statusChanged = [](ZelCsEpClient *, void *u, ZelUint32 status, ZelUint32) {
        if (status == ZELCSEPCLIENT_Status_NoComms && Recorder::Of(u)->noCommsAt.load() == 0)
            Recorder::Of(u)->noCommsAt = ZelTimeGetCurrentMonotonicTime();
        Recorder::Of(u)->events.Add(std::string("Status ") + (ZelCsEpClientStatusName(status) + 21));
    };
    return c;
}

// A fixed random source: every draw yields the same bytes.
struct FixedRandom
{
    ZelRandomSource base;
    ZelUint32 value = 0;
    static ZelBool Get(ZelRandomSource *s, void *buffer, ZelUint32 count)
    {
        FixedRandom *self = reinterpret_cast<FixedRandom *>(s);
        for (ZelUint32 i = 0; i < count; i++)
            static_cast<ZelUint8 *>(buffer)[i] = (ZelUint8)(self->value >> (8 * (i % 4)));
        return ZEL_TRUE;
    }
    FixedRandom()
    {
        static const ZelRandomSourceOps ops = {Get};
        base.ops = &ops;
    }
};

class ZelCsEpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelCsEpClientInitialize());
        pki_ = new zeltlstest::TestPki();
        ASSERT_TRUE(pki_->MakeCa("ca"));
        ASSERT_TRUE(pki_->MakeCa("ca2", "/CN=Zel Other CA"));
        ASSERT_TRUE(pki_->MakeLeaf("server", "ca", "/CN=localhost", "DNS:localhost"));
        ASSERT_TRUE(pki_->MakeLeaf("other", "ca", "/CN=other.test", "DNS:other.test"));
        ASSERT_TRUE(pki_->MakeLeaf("foreign", "ca2", "/CN=localhost", "DNS:localhost"));
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
        ZelCsEpClientUninitialize();
    }
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(kStart);
        transcript_ = pki_->Path("transcript-" + std::to_string(++runs_) + ".txt");
    }
    void TearDown() override
    {
        if (constructed_)
            ZelCsEpClientDestruct(&client_);
        ZelCsEpmpSetCompatibilityMode(0);
        ZelTimeVirtualClockUninstall();
    }
    static std::string P(const std::string &name) { return pki_->Path(name); }

    // A peer speaking EPMP, plain or with the given server certificate.
    std::unique_ptr<ManagerPeer> Peer(const std::string &cert = "", std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--listen", "0", "--epmp", "--transcript", transcript_};
        if (!cert.empty())
            args.insert(args.end(), {"--tls", "--cert", P(cert + ".pem"), "--key", P(cert + ".key")});
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ManagerPeer>(args);
    }
    bool Construct(ZelUint32 heartbeatTimeout = 0, bool tls = false, bool located = false)
    {
        Text ep("ep1"), version("SV-1"), name("Lobby"), tag("floor-2"), external("198.51.100.7:5000");
        callbacks_ = Callbacks();
        constructed_ = ZelCsEpClientConstruct(&client_, version.get(), ep.get(), name.get(),
                                              located ? tag.get() : nullptr, located ? external.get() : nullptr,
                                              nullptr, heartbeatTimeout, nullptr, -1, tls ? ZEL_TRUE : ZEL_FALSE,
                                              &callbacks_, &app_) != nullptr;
        if (constructed_)
            ZelCsEpClientSetRandomSource(&client_, &random_.base);
        return constructed_;
    }
    bool Point(const std::string &address, const std::string &caList = "")
    {
        Text sm("sm1"), text(address), ca(caList);
        if (caList.empty())
            return ZelCsEpClientChangeSmAddress(&client_, sm.get(), text.get());
        return ZelCsEpClientChangeSmAddressSecure(&client_, sm.get(), text.get(), ca.get(), nullptr, nullptr, nullptr);
    }
    // Construct, point at the peer, start and wait for StartUpdates.
    bool Register(ManagerPeer &peer, ZelUint32 heartbeatTimeout = 0)
    {
        return Construct(heartbeatTimeout) && Point(peer.address()) && ZelCsEpClientStart(&client_) &&
               app_.events.WaitForCount("StartUpdates", 1) && WaitForLine("EP> Response StartUpdates") &&
               TimerAsleep();
    }
    // The client's timer thread sleeps towards its next expiry.
    static bool TimerAsleep()
    {
        return Eventually([] { return ZelOsClockGetPendingWaiterCount() >= 1; });
    }
    // One heartbeat period; returns once the timer thread sleeps again.
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; i++)
        {
            ZelTimeVirtualClockAdvance(10 * kSec);
            ASSERT_TRUE(TimerAsleep());
        }
    }
    std::vector<std::string> Transcript() { return Lines(ReadFile(transcript_)); }
    size_t TranscriptCount(const std::string &prefix)
    {
        size_t n = 0;
        for (const std::string &line : Transcript())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    bool WaitForLine(const std::string &prefix, size_t count = 1)
    {
        return Eventually([&] { return TranscriptCount(prefix) >= count; });
    }
    bool WaitForLog(ZelLogLevel level, const std::string &text, size_t count = 1)
    {
        return Eventually([&] { return log_.Find(level, text).size() >= count; });
    }
    ZelUint32 State()
    {
        ZelUint32 state = 0;
        ZelCsEpClientGetStatus(&client_, &state);
        return state;
    }
    std::string Cmd(const std::string &kind, const std::string &fields = "{}", const std::string &more = "")
    {
        return "{\"cmd\": \"epmp\", \"conn\": 1, \"kind\": \"" + kind + "\", \"fields\": " + fields + more + "}";
    }
    static std::string Golden(const std::string &name)
    {
        return ReadFile(std::string(ZEL_CONFMANAGER_GOLDEN) + "/" + name);
    }

    static zeltlstest::TestPki *pki_;
    static int runs_;
    std::string transcript_;
    Recorder app_;
    FixedRandom random_;
    ZelCsEpClientCallbacks callbacks_;
    ZelCsEpClient client_;
    bool constructed_ = false;
    zeltest::CapturingListener log_;
};

zeltlstest::TestPki *ZelCsEpClientTest::pki_ = nullptr;
int ZelCsEpClientTest::runs_ = 0;

TEST_F(ZelCsEpClientTest, RegistersOverTlsThenSendsOneHeartbeatPerTick)
{
    auto peer = Peer("server");
    ASSERT_TRUE(Construct(0, true));
    ASSERT_TRUE(Point("localhost:" + std::to_string(peer->port()), P("ca.pem")));
    ASSERT_TRUE(ZelCsEpClientStart(&client_));
    ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Running);
    ASSERT_TRUE(TimerAsleep());
    // Each heartbeat is answered before the next tick, as on a live link.
    for (size_t answers = 1; answers <= 3; answers++)
    {
        Tick();
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "EpClient ep1 HeartbeatAck received", answers));
    }
    ASSERT_TRUE(WaitForLine("SM> Acknowledgement Heartbeat", 3));
    EXPECT_EQ(ReadFile(transcript_), Golden("registration.txt"));
    // Message ids start at 0 with ConnCheck and grow by one per notification.
    EXPECT_NE(peer->Output().find("\"id\": 0, \"kind\": \"ConnCheck\""), std::string::npos);
    EXPECT_NE(peer->Output().find("\"id\": 1, \"kind\": \"Join\""), std::string::npos);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "EpmpClient ep1: VerifySm - SarvoManager certificate verified.").size(),
              1u);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, std::string("OpenSSL version:") + OpenSSL_version(OPENSSL_VERSION)).size(),
              1u);
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    ASSERT_NE(ZelCsEpClientGetParticipantId(&client_, &id), nullptr);
    EXPECT_STREQ(ZelStringCStr(&id), "p1");
    ASSERT_NE(ZelCsEpClientGetServerSysVersion(&client_, &id), nullptr);
    EXPECT_STREQ(ZelStringCStr(&id), "5.0");
    ZelStringDestruct(&id);
}

// Every command in Running, answered as the application or the state
// machine decides; Reset comes last since it ends the protocol.
TEST_F(ZelCsEpClientTest, CommandsInRunningAreAnsweredAndHandedOn)
{
    auto peer = Peer();
    ASSERT_TRUE(Register(*peer));
    struct Row
    {
        const char *name;
        std::string command;
        bool accept;
        std::string response;  // the transcript line without its id
        std::string event;     // what the application saw, or ""
    } rows[] = {
        {"JoinConf accepted",
         Cmd("JoinConf", R"({"ConferenceId": "c1", "DisplayName": "D", "Resume": "false", "RouterId": "r1"})"), true,
         "EP> Response JoinConf # sender=ep1", "JoinConf c1"},
        {"JoinConf rejected",
         Cmd("JoinConf", R"({"ConferenceId": "c2", "DisplayName": "D", "Resume": "true", "RouterId": "r1"})"), false,
         "EP> Response JoinConf # sender=ep1 ResultCode=unknown", "JoinConf c2"},
        {"LeaveConf", Cmd("LeaveConf"), true, "EP> Response LeaveConf # sender=ep1", "LeaveConf"},
        {"StartRing", Cmd("StartRing", R"({"Source": "s", "Duration": "30"})"), true,
         "EP> Response StartRing # sender=ep1", "StartRing 30"},
        {"StopRing", Cmd("StopRing"), true, "EP> Response StopRing # sender=ep1", "StopRing"},
        {"StartAlert", Cmd("StartAlert", R"({"Target": "t"})"), true, "EP> Response StartAlert # sender=ep1",
         "StartAlert"},
        {"StopAlert", Cmd("StopAlert", R"({"ReasonCode": "Busy"})"), true, "EP> Response StopAlert # sender=ep1",
         "StopAlert 3"},
        {"EndpointStatus", Cmd("EndpointStatus"), true,
         "EP> Response EndpointStatus # sender=ep1 status.ConferenceId=c7 status.Ringing=true "
         "status.LastRing=NotAnswered status.Alerting=false",
         "EndpointStatus"},
        {"AppMsg", Cmd("AppMsg", R"({"AppMsg": "AAEC"})"), true, "EP> Response AppMsg # sender=ep1", "AppMsg"},
        {"StartUpdates again", Cmd("StartUpdates"), true, "EP> Response StartUpdates # sender=ep1", ""},
        {"Reset reboot", Cmd("Reset", R"({"ResetType": "reboot"})"), true, "EP> Response Reset # sender=ep1",
         "Status RebootRequested"},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        app_.accept = r.accept;
        size_t answers = TranscriptCount("EP> ");
        size_t seen = r.event.empty() ? 0 : app_.events.Count(r.event);
        ASSERT_TRUE(peer->Command(r.command));
        ASSERT_TRUE(WaitForLine("EP> ", answers + 1));
        std::string line;
        for (const std::string &l : Transcript())
            if (l.rfind("EP> ", 0) == 0)
                line = l;
        // Strip the order number after '#'.
        size_t hash = line.find('#');
        line.erase(hash + 1, line.find(' ', hash) - hash - 1);
        EXPECT_EQ(line, r.response);
        if (!r.event.empty())
        {
            EXPECT_TRUE(app_.events.WaitForCount(r.event, seen + 1));
        }
    }
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle);
    EXPECT_EQ(app_.events.Count("StartUpdates"), 1u);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, "EpClient ep1 received unexpected StartUpdates command, ignoring.")
                  .size(),
              1u);
}

// Before Running: EndpointStatus in Joining gets no reply at all, JoinConf
// in WaitStartUpdating is rejected.
TEST_F(ZelCsEpClientTest, CommandsBeforeRunningAreRefusedOrIgnored)
{
    auto peer = Peer();
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "ConnCheck", "answer": "later"})"));
    ASSERT_TRUE(Construct() && Point(peer->address()) && ZelCsEpClientStart(&client_));
    ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck"));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Joining);
    ASSERT_TRUE(peer->Command(Cmd("EndpointStatus")));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, "EpClient ep1 received unexpected EndpointStatus command, ignoring."));
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "Join", "start_updates": false})"));
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-release"})"));
    ASSERT_TRUE(WaitForLine("SM> Acknowledgement Join"));
    ASSERT_TRUE(Eventually([&] { return State() == ZELCSEPCLIENT_State_WaitStartUpdating; }));
    ASSERT_TRUE(peer->Command(
        Cmd("JoinConf", R"({"ConferenceId": "c1", "DisplayName": "D", "Resume": "false", "RouterId": "r1"})")));
    ASSERT_TRUE(WaitForLine("EP> Response JoinConf"));
    std::vector<std::string> t = Transcript();
    EXPECT_EQ(t.back(), "EP> Response JoinConf #3 sender=ep1 ResultCode=unknown");
    EXPECT_EQ(TranscriptCount("EP> Response EndpointStatus"), 0u);
    EXPECT_EQ(app_.events.Count("JoinConf c1"), 0u);
}

// Heartbeat acknowledgements withheld: NoComms at the first tick at least
// the silence limit after the join (the last acknowledgement), and the
// restart at that same tick, the first the back-off allows; the client
// registers again on a new connection.
TEST_F(ZelCsEpClientTest, SilenceGivesNoCommsAtTheLimitThenARestart)
{
    struct Row
    {
        ZelUint32 heartbeatTimeout;
        int ticks;        // to the first tick at least the limit after the join
        const char *end;  // how the Join's line ends: the timeout as written
    } rows[] = {{0, 4, "EndpointName=Lobby"}, {5, 2, "HeartbeatTimeout=20"}, {25, 3, "HeartbeatTimeout=25"}};
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.heartbeatTimeout);
        auto peer = Peer();
        ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "Heartbeat", "count": "always", "answer": "never"})"));
        ZelTime joined = ZelTimeGetCurrentMonotonicTime();
        ASSERT_TRUE(Register(*peer, r.heartbeatTimeout));
        std::string join = Transcript()[2];
        EXPECT_EQ(join.substr(join.size() - strlen(r.end)), r.end) << join;
        Tick(r.ticks - 1);
        EXPECT_EQ(app_.noCommsAt.load(), 0);
        Tick();
        EXPECT_EQ(app_.noCommsAt.load(), joined + r.ticks * 10 * kSec);
        ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 2));
        EXPECT_TRUE(peer->WaitForCount("\"event\": \"accepted\"", 2));
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "EpClient ep1 Sending Join (after disconnect) to SarvoManager.").size(),
                  1u);
        ZelCsEpClientDestruct(&client_);
        constructed_ = false;
        app_.noCommsAt = 0;
        app_.events.Clear();
        log_.Clear();
        transcript_ += "x";
    }
}

// The back-off rule as the windows it describes: six tries, then windows of
// 12, 24, 48 ... ticks with one try every 2, 4, 8 ... ticks starting at the
// window's random shift, the last window 12288 ticks with a stride of 2048.
std::vector<bool> ExpectedBackoff(int ticks, ZelUint32 random)
{
    std::vector<bool> tries;
    for (int i = 0; i < 6 && (int)tries.size() < ticks; i++)
        tries.push_back(true);
    ZelUint32 window = 12;
    while ((int)tries.size() < ticks)
    {
        ZelUint32 stride = window / 6;
        ZelUint32 shift = random % stride;
        // The first tick of a window always tries; the shift is skipped at
        // once, so the following tries fall at the stride's multiples within
        // the rest of the window.
        tries.push_back(true);
        for (ZelUint32 m = 1 + shift; m < window && (int)tries.size() < ticks; m++)
            tries.push_back(m % stride == 0);
        if (window <= 11000)
            window *= 2;
    }
    tries.resize(ticks);
    return tries;
}

TEST_F(ZelCsEpClientTest, BackoffMatchesItsWindowsOverThreeHundredTicks)
{
    for (ZelUint32 random : {0u, 1u, 7u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(random);
        ASSERT_TRUE(Construct());
        random_.value = random;
        ZelMutexLock(&client_.mutex);
        client_.status = ZELCSEPCLIENT_Status_NoComms;
        std::vector<bool> got;
        for (int i = 0; i < 300; i++)
            got.push_back(ZelCsEpClientHeartbeatAttemptRequest(&client_));
        // A status that is no failure resets the count.
        client_.status = ZELCSEPCLIENT_Status_OK;
        EXPECT_TRUE(ZelCsEpClientHeartbeatAttemptRequest(&client_));
        EXPECT_EQ(client_.backoffCount, 0u);
        ZelMutexUnlock(&client_.mutex);
        EXPECT_EQ(got, ExpectedBackoff(300, random));
        ZelCsEpClientDestruct(&client_);
        constructed_ = false;
    }
}

// A ConnCheck never acknowledged: every tick resends it until 30 s give
// NoComms; the back-off then thins the resends and the first allowed tick
// from 120 s restarts on a new connection.
TEST_F(ZelCsEpClientTest, UnansweredConnCheckGivesNoCommsThenARestartFrom120s)
{
    auto peer = Peer();
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "ConnCheck", "count": "always", "answer": "never"})"));
    ASSERT_TRUE(Construct() && Point(peer->address()) && ZelCsEpClientStart(&client_));
    ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck"));
    ASSERT_TRUE(TimerAsleep());
    // Ticks 1 and 2 resend with status OK; from tick 3 (30 s, NoComms) the
    // back-off counts: six tries, then every second tick of the first window
    // (random shift 0).
    std::vector<bool> backoff = ExpectedBackoff(20, 0);
    int restartTick = 0;
    for (int tick = 3, n = 0; restartTick == 0; tick++, n++)
        if (backoff[n] && tick * 10 >= 120)
            restartTick = tick;
    for (int tick = 1; tick < restartTick; tick++)
    {
        Tick();
        if (tick == 3)
        {
            EXPECT_EQ(app_.noCommsAt.load(), kStart + 30 * kSec);
        }
    }
    // ConnChecks: one at start, ticks 1..restartTick-1 as the back-off allows.
    size_t expected = 1 + 2;
    for (int tick = 3; tick < restartTick; tick++)
        expected += backoff[tick - 3];
    ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck", expected));
    EXPECT_EQ(TranscriptCount("EP> Notification ConnCheck"), expected);
    EXPECT_EQ(peer->Count("\"event\": \"accepted\""), 1u);
    Tick();
    ASSERT_TRUE(peer->WaitForCount("\"event\": \"accepted\"", 2));
    ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck", expected + 1));
}

// Over 300 ticks of a manager that never answers, the ticks that send (a
// ConnCheck resend, or the restart's ConnCheck on a new connection) are
// exactly those the back-off allows once NoComms holds; restarts come at
// the first allowed tick 120 s or more into each join attempt.
TEST_F(ZelCsEpClientTest, SendingTicksOverThreeHundredTicksFollowTheBackoff)
{
    auto peer = Peer();
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "ConnCheck", "count": "always", "answer": "never"})"));
    ASSERT_TRUE(Construct());
    random_.value = 5;
    ASSERT_TRUE(Point(peer->address()) && ZelCsEpClientStart(&client_));
    ASSERT_TRUE(TimerAsleep());
    std::vector<bool> backoff = ExpectedBackoff(300, 5);
    std::vector<bool> expected, got;
    int joinStart = 0, restarts = 0;
    size_t n = 0, total = 1;
    ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck", total));
    for (int tick = 1; tick <= 300; tick++)
    {
        int elapsed = 10 * tick - joinStart;
        bool noComms = elapsed >= 30 || restarts > 0;
        bool allowed = noComms ? (bool)backoff[n++] : true;
        if (allowed && noComms && elapsed >= 120)
        {
            joinStart = 10 * tick;
            restarts++;
        }
        expected.push_back(allowed);
        auto sends = [&] {
            return log_.Find(ZEL_LOG_LEVEL_INFO, "EpClient ep1 resending ConnCheck to SarvoManager.").size() +
                   log_.Find(ZEL_LOG_LEVEL_INFO, "EpClient ep1 Sending Join (after disconnect) to SarvoManager.")
                       .size();
        };
        size_t before = sends();
        Tick();
        got.push_back(sends() > before);
        // Each ConnCheck reaches the manager before the clock moves on, so a
        // restart never drops one still waiting for its new connection.
        total += allowed;
        ASSERT_TRUE(WaitForLine("EP> Notification ConnCheck", total)) << tick;
    }
    EXPECT_EQ(got, expected);
    EXPECT_GE(restarts, 2);
    EXPECT_EQ(TranscriptCount("EP> Notification ConnCheck"), total);
    EXPECT_TRUE(peer->WaitForCount("\"event\": \"accepted\"", 1 + restarts));
}

// What the Join acknowledgement's reject code and the heartbeat
// acknowledgement's status do to the state machine.
TEST_F(ZelCsEpClientTest, JoinRejectCodesAndHeartbeatStatusesDriveTheStateMachine)
{
    const std::string join = R"({"cmd": "epmp-rule", "kind": "Join", "count": "always", "start_updates": false, )";
    const std::string heartbeat = R"({"cmd": "epmp-rule", "kind": "Heartbeat", )";
    struct Row
    {
        const char *name;
        std::vector<std::string> rules;  // the manager's answers
        int ticks;
        const char *answered;  // the endpoint's record of each tick's answer
        ZelUint32 state;
        ZelUint32 status;
        size_t startUpdates;  // StartUpdates callbacks by then
    } rows[] = {
        {"Join BadSessionId", {join + R"("fields": {"RejectCode": "BadSessionId"}})"}, 0, "",
         ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadSessionId, 0},
        {"Join BadVersion", {join + R"("fields": {"RejectCode": "BadVersion"}})"}, 0, "", ZELCSEPCLIENT_State_Idle,
         ZELCSEPCLIENT_Status_BadVersion, 0},
        {"Join ContactLost", {join + R"("fields": {"RejectCode": "ContactLost"}})"}, 3, "EpClient ep1 JoinAck received",
         ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_ContactLost, 0},
        {"Join SystemError", {join + R"("fields": {"RejectCode": "SystemError"}})"}, 3, "EpClient ep1 JoinAck received",
         ZELCSEPCLIENT_State_Joining, ZELCSEPCLIENT_Status_SmSysErr, 0},
        {"Join WaitAuthorization, then heartbeats NotAuthorized",
         {join + R"("fields": {"RejectCode": "WaitAuthorization"}})",
          heartbeat + R"("count": "always", "fields": {"HeartbeatStatus": "NotAuthorized"}})"},
         3, "EpClient ep1 HeartbeatAck received", ZELCSEPCLIENT_State_WaitStartUpdating,
         ZELCSEPCLIENT_Status_LongAuthWait, 0},
        {"Heartbeat Rejoin", {heartbeat + R"("fields": {"HeartbeatStatus": "Rejoin"}})"}, 1,
         "EpClient ep1 HeartbeatAck received", ZELCSEPCLIENT_State_Running, ZELCSEPCLIENT_Status_OK, 2},
        {"Heartbeat NotAuthorized after authorization",
         {heartbeat + R"("fields": {"HeartbeatStatus": "NotAuthorized"}})"}, 1, "EpClient ep1 HeartbeatAck received",
         ZELCSEPCLIENT_State_Idle, ZELCSEPCLIENT_Status_BadComms, 1},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        transcript_ += "r";
        auto peer = Peer();
        for (const std::string &rule : r.rules)
            ASSERT_TRUE(peer->Command(rule));
        log_.Clear();
        ASSERT_TRUE(Construct() && Point(peer->address()) && ZelCsEpClientStart(&client_));
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "EpClient ep1 JoinAck received"));
        ASSERT_TRUE(TimerAsleep());
        if (r.startUpdates > 0)
        {
            ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));
        }
        for (int i = 0; i < r.ticks; i++)
        {
            size_t answers = log_.Find(ZEL_LOG_LEVEL_INFO, r.answered).size();
            Tick();
            // The endpoint has the tick's answer before the clock moves on,
            // so no request outlives its 8 s.
            ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, r.answered, answers + 1));
        }
        ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", r.startUpdates));
        ASSERT_TRUE(Eventually([&] { return State() == r.state; })) << State();
        ZelUint32 state = 0;
        EXPECT_EQ(ZelCsEpClientGetStatus(&client_, &state), r.status);
        ZelCsEpClientDestruct(&client_);
        constructed_ = false;
        app_.events.Clear();
    }
}

// Acknowledgement matching: a late Join acknowledgement, a wrong-kind one
// and a MessageError answering a notification.
TEST_F(ZelCsEpClientTest, AcknowledgementsAreMatchedByIdAndKind)
{
    auto peer = Peer();
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "Join", "answer": "later"})"));
    ASSERT_TRUE(Construct() && Point(peer->address()) && ZelCsEpClientStart(&client_));
    ASSERT_TRUE(WaitForLine("EP> Notification Join"));
    ASSERT_TRUE(TimerAsleep());
    ZelTimeVirtualClockAdvance(8 * kSec - 1);
    ASSERT_TRUE(TimerAsleep());
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "EpClient ep1 JoinAck timeout").size(), 0u);
    ZelTimeVirtualClockAdvance(1);
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO,
                           "EpClient ep1 JoinAck timeout (rejectCode=3, sysVersion=NONE, sessionId=NONE, "
                           "participantId=NONE)"));
    ASSERT_TRUE(TimerAsleep());
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-release"})"));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, "EpmpClient ep1: spurious acknowledgement received from sm1."));
    // The next tick resends ConnCheck; this time the manager answers.
    Tick();
    ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));

    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "AppEvent", "error": "BadMessage"})"));
    ZelDataBuffer data;
    const ZelUint8 bytes[] = {1, 2, 3};
    ZelDataBufferConstructWithBytes(&data, bytes, 3, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelCsEpClientSendAppEvent(&client_, nullptr, &data));
    ZelDataBufferDestruct(&data);
    ASSERT_TRUE(app_.events.WaitForCount("AppEvent 0 0", 1));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR,
                        "EpmpClient ep1: AppEvent Acknowledgement from sm1 is an error (7), signaling NoAck.")
                  .size(),
              1u);

    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "Exit", "as": "Join"})"));
    ASSERT_TRUE(ZelCsEpClientExit(&client_));
    ASSERT_TRUE(app_.events.WaitForCount("Status ExitFailed", 1));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR,
                        "EpmpClient ep1: Ack mismatch. Expected a Exit Ack, got a Join Ack, signaling NoAck.")
                  .size(),
              1u);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle);
}

// Protocol errors answered with MessageErrors carrying the offending
// MessageId, and what gets no answer at all. Each row is followed by a
// probe command, so a missing answer is seen as the probe's response coming
// next.
TEST_F(ZelCsEpClientTest, ProtocolErrorsGetMessageErrorsOrNothing)
{
    auto peer = Peer();
    ASSERT_TRUE(Register(*peer));
    struct Row
    {
        const char *name;
        std::string send;
        std::string answer;  // the endpoint's line, "" for none
    } rows[] = {
        {"a Notification", R"({"cmd": "epmp", "conn": 1, "type": "Notification", "kind": "Heartbeat", "id": 500})",
         "EP> MessageError NotificationUnexpected"},
        {"an unknown command", R"({"cmd": "epmp", "conn": 1, "kind": "Frobnicate", "id": 501})",
         "EP> MessageError BadMessage"},
        {"a version 2.0 command", R"({"cmd": "epmp", "conn": 1, "kind": "StopRing", "id": 502, "version": "2.0"})",
         "EP> MessageError BadVersion"},
        {"a version 2.0 notification",
         R"({"cmd": "epmp", "conn": 1, "type": "Notification", "kind": "Heartbeat", "id": 503, "version": "2.0"})",
         ""},
        {"a Response", R"({"cmd": "epmp", "conn": 1, "type": "Response", "kind": "StartUpdates", "id": 504})", ""},
        {"an attribute", R"({"cmd": "epmp", "conn": 1, "kind": "StopRing", "id": 505, "attribute": "x"})", ""},
        {"malformed XML", R"({"cmd": "send", "conn": 1, "frames": ["3c45706d704d6573736167653e"]})", ""},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        size_t lines = Transcript().size();
        size_t probes = TranscriptCount("EP> Response EndpointStatus");
        ASSERT_TRUE(peer->Command(r.send));
        ASSERT_TRUE(peer->Command(Cmd("EndpointStatus")));
        ASSERT_TRUE(WaitForLine("EP> Response EndpointStatus", probes + 1));
        std::vector<std::string> t = Transcript();
        std::vector<std::string> answers;
        for (size_t i = lines; i < t.size(); i++)
            if (t[i].rfind("EP> ", 0) == 0 && t[i].rfind("EP> Response EndpointStatus", 0) != 0)
                answers.push_back(t[i].substr(0, t[i].find(" #")));
        EXPECT_EQ(answers, r.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.answer});
    }
    // The errors name the offending message: ids 500 to 502 in the peer's
    // own events.
    for (int id : {500, 501, 502})
        EXPECT_NE(peer->Output().find("\"dir\": \"EP>\", \"event\": \"epmp\", \"fields\": {}, \"id\": " +
                                      std::to_string(id)),
                  std::string::npos)
            << id;
}

// Manager verification on connections the endpoint dialled.
TEST_F(ZelCsEpClientTest, ManagerCertificateMustNameTheManagerHost)
{
    {
        // A certificate of the test CA for another host: the TLS layer
        // already refuses it on the dial, so the endpoint never sends or
        // trusts anything on that connection, and keeps trying.
        auto peer = Peer("other");
        ASSERT_TRUE(Construct(0, true));
        ASSERT_TRUE(Point("localhost:" + std::to_string(peer->port()), P("ca.pem")));
        ASSERT_TRUE(ZelCsEpClientStart(&client_));
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, "did not verify against server's certificate."));
        ASSERT_TRUE(TimerAsleep());
        Tick(3);
        EXPECT_EQ(TranscriptCount("EP>"), 0u);
        EXPECT_EQ(State(), ZELCSEPCLIENT_State_Joining);
        EXPECT_EQ(app_.events.Count("StartUpdates"), 0u);
        ZelCsEpClientDestruct(&client_);
        constructed_ = false;
    }
    {
        // Verification switched off: the same certificate is accepted, with
        // one warning for the connection.
        transcript_ += "-off";
        auto peer = Peer("other");
        ASSERT_TRUE(Construct(0, true));
        client_.epmpClient.verifyManager = 0;
        ASSERT_TRUE(Point("localhost:" + std::to_string(peer->port()), P("ca.pem")));
        ASSERT_TRUE(ZelCsEpClientStart(&client_));
        ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, "EpmpClient ep1: VerifySm skipped").size(), 1u);
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, "EpmpClient ep1: SarvoManager verification switched off").size(),
                  1u);
        ZelCsEpClientDestruct(&client_);
        constructed_ = false;
    }
    {
        // Another CA's certificate: the TLS handshake itself fails.
        transcript_ += "-foreign";
        auto peer = Peer("foreign");
        ASSERT_TRUE(Construct(0, true));
        ASSERT_TRUE(Point("localhost:" + std::to_string(peer->port()), P("ca.pem")));
        ASSERT_TRUE(ZelCsEpClientStart(&client_));
        ASSERT_TRUE(peer->WaitFor("\"event\": \"tls-failed\""));
        EXPECT_EQ(TranscriptCount("EP>"), 0u);
    }
}

TEST_F(ZelCsEpClientTest, ListenersThatLeaveManagersUnauthenticatedAreReported)
{
    ASSERT_TRUE(Construct());
    ZelSocketAddress a = Loopback(FreePort());
    ASSERT_TRUE(ZelCsEpClientAddListenAddr(&client_, &a));
    char text[64];
    ZelSocketAddressFormat(&a, text, sizeof text);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, std::string("EpmpClient ep1: listening on ") + text +
                                                   " without a client certificate check; managers connecting to "
                                                   "it are not authenticated.")
                  .size(),
              1u);
}

TEST_F(ZelCsEpClientTest, Mode204JoinsWithoutConnCheckAndAcceptsAnAddressWithoutId)
{
    ASSERT_TRUE(Construct());
    Text address("127.0.0.1:1");
    EXPECT_FALSE(ZelCsEpClientChangeSmAddress(&client_, nullptr, address.get()));
    ZelCsEpClientDestruct(&client_);
    constructed_ = false;
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    auto peer = Peer("", {"--epmp-version", "1.05", "--sender", "SarvoManager"});
    ASSERT_TRUE(Construct(25, false, true));
    Text real(peer->address());
    ASSERT_TRUE(ZelCsEpClientChangeSmAddress(&client_, nullptr, real.get()));
    ASSERT_TRUE(ZelCsEpClientStart(&client_));
    ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));
    std::vector<std::string> t = Transcript();
    ASSERT_GE(t.size(), 1u);
    EXPECT_EQ(t[0], "EP> Notification Join #0 sender=ep1 version=1.05 Version=1.05 EndpointName=Lobby");
    EXPECT_EQ(TranscriptCount("EP> Notification ConnCheck"), 0u);
}

// The manager dials the endpoint's listener and names the endpoint it
// expects in a Connect.
TEST_F(ZelCsEpClientTest, ManagerConnectingInIsAcceptedOnlyForThisEndpoint)
{
    auto peer = Peer();
    ASSERT_TRUE(Construct());
    int port = FreePort();
    ZelSocketAddress a = Loopback(port);
    ASSERT_TRUE(ZelCsEpClientAddListenAddr(&client_, &a));
    ASSERT_TRUE(ZelCsEpClientStart(&client_));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
    std::string dial = "{\"cmd\": \"dial\", \"port\": " + std::to_string(port) + "}";

    // An unknown sender's first command on a new connection is not Connect.
    ASSERT_TRUE(peer->Command(dial));
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp", "conn": 1, "kind": "StartRing", "fields": {"Source": "s"}})"));
    ASSERT_TRUE(WaitForLine("EP> MessageError ConnectExpected"));

    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp", "conn": 1, "kind": "Connect", "fields": {"EndpointId": "ep9"}})"));
    ASSERT_TRUE(WaitForLine("EP> Response Connect"));
    ASSERT_TRUE(app_.events.WaitForCount("Status BadConnect", 1));
    EXPECT_EQ(Transcript().back(), "EP> Response Connect #1 sender=ep1 ConnectOk=false");
    ZelString expected;
    ZelStringConstructDefault(&expected, ZelAllocatorGetDefault());
    ASSERT_NE(ZelCsEpClientGetExpectedEndpointId(&client_, &expected), nullptr);
    EXPECT_STREQ(ZelStringCStr(&expected), "ep9");
    ZelStringDestruct(&expected);
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_Idle);

    // Back to waiting (no address), then the right endpoint id.
    ASSERT_TRUE(ZelCsEpClientChangeSmAddress(&client_, nullptr, nullptr));
    EXPECT_EQ(State(), ZELCSEPCLIENT_State_WaitConnect);
    ASSERT_TRUE(peer->Command(dial));
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp", "conn": 2, "kind": "Connect", "fields": {"EndpointId": "ep1"}})"));
    ASSERT_TRUE(app_.events.WaitForCount("StartUpdates", 1));
    // The application hears of StartUpdates before the response goes out:
    // the transcript's order needs the response in before the next dial.
    ASSERT_TRUE(WaitForLine("EP> Response StartUpdates"));
    // ConnCheck and Join went out on the manager's connection.
    EXPECT_NE(peer->Output().find("\"conn\": 2, \"dir\": \"EP>\", \"event\": \"epmp\", \"fields\": {}, \"id\": 0, "
                                  "\"kind\": \"ConnCheck\""),
              std::string::npos);
    // Another manager connecting in while this one is the endpoint's.
    ASSERT_TRUE(peer->Command(dial));
    ASSERT_TRUE(peer->Command(
        R"({"cmd": "epmp", "conn": 3, "kind": "Connect", "sender": "sm2", "fields": {"EndpointId": "ep1"}})"));
    ASSERT_TRUE(WaitForLine("EP> MessageError BadSenderId"));
    EXPECT_EQ(ReadFile(transcript_), Golden("connect_in.txt"));
}

}  // namespace
