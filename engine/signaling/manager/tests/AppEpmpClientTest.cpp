// The EPMP application client against the conference-manager test peer on
// 127.0.0.1, on virtual time: registration over TLS, the manager's commands
// as events and requests, stop with and without the Exit acknowledgement,
// endpoint updates and their retry, compatibility modes, the manager
// certificate check, paths, and the queue's limits.
//
// The client's "EPMP" thread sleeps on the virtual clock in its stop wait
// and its failure pause; the tests advance the clock only once that thread
// (or the endpoint client's timer thread) is seen asleep.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppEpmpClient.h"
#include "AppTestNamespace.h"
#include "Os/ZelOsClock.h"
#include "ZelCsConnMgrTestSupport.h"

namespace {

using namespace zelconnmgrtest;
const ZelTime kSec = ZEL_TIME_NS_PER_SEC;
const ZelTime kMs = ZEL_TIME_NS_PER_SEC / 1000;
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

std::string TextOrNull(const ZelString *s)
{
    return s != nullptr ? ZelStringCStr(s) : "(null)";
}

// What the application saw, as text; requests are closed at once, which is
// all a copying application does with them here.
struct App
{
    Events events;
    AppEpmpClient *client = nullptr;
    std::atomic<int> appMsgAnswer{-1};  // -1: no callback given
    // Blocks the EPMP thread inside the event callback for event 5.
    std::mutex blockMutex;
    std::condition_variable blockCondition;
    bool blockOnFailed = false;
    bool blocked = false;

    static void OnEvent(ZelInt32 id, const void *data, ZelUint32 size, void *user)
    {
        App *app = static_cast<App *>(user);
        AppEpmpEndpoint *endpoint = AppEpmpClientGetEndpoint(app->client);
        std::string text = std::to_string(id);
        switch (id)
        {
        case APP_EPMP_EVENT_ERROR:
            text += " code=" + std::to_string(size == 4 ? *static_cast<const ZelInt32 *>(data) : -1);
            break;
        case APP_EPMP_EVENT_JOIN: {
            auto *r = (AppEpmpEndpointJoinRequest *)data;
            text += " conf=" + TextOrNull(AppEpmpEndpointJoinRequestGetConferenceId(r)) +
                    " routerAddr=" + TextOrNull(AppEpmpEndpointJoinRequestGetRouterAddress(r)) +
                    " routerId=" + TextOrNull(AppEpmpEndpointJoinRequestGetRouterId(r)) +
                    " display=" + TextOrNull(&r->displayName);
            AppEpmpEndpointJoinClose(endpoint, r);
            break;
        }
        case APP_EPMP_EVENT_INVITE: {
            auto *r = (AppEpmpEndpointInviteRequest *)data;
            text += " source=" + TextOrNull(AppEpmpEndpointInviteRequestGetSource(r)) +
                    " duration=" + std::to_string(AppEpmpEndpointInviteRequestGetDuration(r));
            AppEpmpEndpointInviteClose(endpoint, r);
            break;
        }
        case APP_EPMP_EVENT_CALLING: {
            auto *r = (AppEpmpEndpointCallingRequest *)data;
            text += " target=" + TextOrNull(AppEpmpEndpointCallingRequestGetTarget(r));
            AppEpmpEndpointCallingClose(endpoint, r);
            break;
        }
        case APP_EPMP_EVENT_REJECT: {
            auto *r = (AppEpmpEndpointRejectRequest *)data;
            text += " reason=" + std::to_string(AppEpmpEndpointRejectRequestGetReason(r));
            AppEpmpEndpointRejectClose(endpoint, r);
            break;
        }
        case APP_EPMP_EVENT_CANCEL:
            AppEpmpEndpointCancelClose(endpoint, (AppEpmpEndpointCancelRequest *)data);
            break;
        case APP_EPMP_EVENT_LEAVE:
            AppEpmpEndpointLeaveClose(endpoint, (AppEpmpEndpointLeaveRequest *)data);
            break;
        default:
            break;
        }
        app->events.Add(text);
        if (id == APP_EPMP_EVENT_FAILED)
        {
            std::unique_lock<std::mutex> lock(app->blockMutex);
            if (app->blockOnFailed)
            {
                app->blocked = true;
                app->blockCondition.notify_all();
                app->blockCondition.wait(lock, [&] { return !app->blockOnFailed; });
            }
        }
    }
    static ZelBool OnAppMessage(const void *, ZelUint32, void *user)
    {
        return static_cast<App *>(user)->appMsgAnswer.load() == 1 ? ZEL_TRUE : ZEL_FALSE;
    }
};

class AppEpmpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(AppEpmpClientModuleInitialize());
        AppWpadInitialize();
        pki_ = new zeltlstest::TestPki();
        ASSERT_TRUE(pki_->MakeCa("ca"));
        ASSERT_TRUE(pki_->MakeLeaf("server", "ca", "/CN=localhost", "DNS:localhost"));
        ASSERT_TRUE(pki_->MakeLeaf("other", "ca", "/CN=other.test", "DNS:other.test"));
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
        AppEpmpClientModuleUninitialize();
        AppWpadUninitialize();
    }
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(kStart);
        transcript_ = pki_->Path("app-transcript-" + std::to_string(++runs_) + ".txt");
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop_, "Test Socket/Timer loop", 0, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        Destroy();
        ZelSocketTimerLoopDestruct(&loop_);
        ZelCsEpmpSetCompatibilityMode(0);
        ZelTimeVirtualClockUninstall();
    }
    void Create(bool withAppMessageCallback = false)
    {
        app_.client = AppEpmpClientCreate("ep1", App::OnEvent, withAppMessageCallback ? App::OnAppMessage : nullptr,
                                          &app_, &loop_, ZelAllocatorGetDefault());
        ASSERT_NE(app_.client, nullptr);
    }
    void Destroy()
    {
        if (app_.client == nullptr)
            return;
        // The destroy's stop may wait for an Exit acknowledgement on the
        // virtual clock.
        std::thread destroyer([this] { AppEpmpClientDestroy(app_.client); });
        std::atomic<bool> done{false};
        std::thread ender([&] {
            destroyer.join();
            done = true;
        });
        while (!done)
        {
            if (WaitersAtLeast(1, 20))
                ZelTimeVirtualClockAdvance(25 * kMs);
        }
        ender.join();
        app_.client = nullptr;
    }
    static bool WaitersAtLeast(ZelUint32 n, int tries = 1000)
    {
        for (int i = 0; i < tries; i++)
        {
            if (ZelOsClockGetPendingWaiterCount() >= n)
                return true;
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::unique_ptr<ManagerPeer> Peer(const std::string &cert = "", std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--listen", "0", "--epmp", "--transcript", transcript_};
        if (!cert.empty())
            args.insert(args.end(), {"--tls", "--cert", P(cert + ".pem"), "--key", P(cert + ".key")});
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ManagerPeer>(args);
    }
    static std::string P(const std::string &name) { return pki_->Path(name); }
    AppEpmpClientStartParams Params(const std::string &address)
    {
        address_ = address;
        AppEpmpClientStartParams p = {};
        p.smAddress = address_.c_str();
        p.smId = "sm1";
        p.sysVersion = "SV-1";
        p.preferredPath = 1;
        return p;
    }
    std::vector<std::string> Transcript() { return Lines(ReadFile(transcript_)); }
    size_t TranscriptCount(const std::string &prefix)
    {
        size_t n = 0;
        for (const std::string &line : Transcript())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    std::string LastLine(const std::string &prefix)
    {
        std::string last;
        for (const std::string &line : Transcript())
            if (line.rfind(prefix, 0) == 0)
                last = line;
        return last;
    }
    bool WaitForLine(const std::string &prefix, size_t count = 1)
    {
        return Eventually([&] { return TranscriptCount(prefix) >= count; });
    }
    bool WaitForLog(ZelLogLevel level, const std::string &text, size_t count = 1)
    {
        return Eventually([&] { return log_.Find(level, text).size() >= count; });
    }
    std::string Cmd(const std::string &kind, const std::string &fields = "{}")
    {
        return "{\"cmd\": \"epmp\", \"conn\": 1, \"kind\": \"" + kind + "\", \"fields\": " + fields + "}";
    }
    // Starts over TLS with the test CA and waits for StartUpdates' answer.
    void RegisterOverTls(ManagerPeer &peer, bool withAppMessageCallback = false)
    {
        Create(withAppMessageCallback);
        AppEpmpClientStartParams p = Params("localhost:" + std::to_string(peer.port()));
        std::string ca = P("ca.pem");
        p.caList = ca.c_str();
        p.passCaList = 1;
        ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
        ASSERT_TRUE(app_.events.WaitForCount("2", 1));
        ASSERT_TRUE(WaitForLine("EP> Response StartUpdates"));
        ASSERT_TRUE(Eventually([&] { return State() == APP_EPMP_STATE_UPDATING; }));
    }

    ZelInt32 State()
    {
        ZelMutexLock(&app_.client->mutex);
        ZelInt32 state = app_.client->state;
        ZelMutexUnlock(&app_.client->mutex);
        return state;
    }

    static zeltlstest::TestPki *pki_;
    static int runs_;
    std::string transcript_;
    std::string address_;
    ZelSocketTimerLoop loop_;
    App app_;
    zeltest::CapturingListener log_;
};

zeltlstest::TestPki *AppEpmpClientTest::pki_ = nullptr;
int AppEpmpClientTest::runs_ = 0;

TEST_F(AppEpmpClientTest, RegistersOverTlsAndHandsTheManagersCommandsOn)
{
    auto peer = Peer("server");
    RegisterOverTls(*peer);
    EXPECT_EQ(AppEpmpClientGetConnectionType(app_.client), APP_EPMP_CONNECTION_DIRECT);
    EXPECT_TRUE(AppEpmpClientIsRegistered(app_.client));
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    ASSERT_NE(AppEpmpClientGetParticipantId(app_.client, &id), nullptr);
    EXPECT_STREQ(ZelStringCStr(&id), "p1");
    ZelStringDestruct(&id);
    struct Row
    {
        const char *name;
        std::string command;
        std::string response;  // the endpoint's answer without its order number
        std::string event;     // what the application saw, or ""
    } rows[] = {
        // No manager version: mode 214, whose messages say 1.06.
        {"JoinConf",
         Cmd("JoinConf", R"({"ConferenceId": "c1", "DisplayName": "Room", "Resume": "false", "RouterId": "r1", )"
                         R"("RouterAddress": "203.0.113.5:443"})"),
         "EP> Response JoinConf # sender=ep1 version=1.06", "14 conf=c1 routerAddr=203.0.113.5:443 routerId=r1 display=Room"},
        {"StartRing", Cmd("StartRing", R"({"Source": "alice", "Duration": "30"})"),
         "EP> Response StartRing # sender=ep1 version=1.06", "10 source=alice duration=30"},
        {"StartAlert", Cmd("StartAlert", R"({"Target": "bob"})"), "EP> Response StartAlert # sender=ep1 version=1.06",
         "11 target=bob"},
        {"StopAlert Busy", Cmd("StopAlert", R"({"ReasonCode": "Busy"})"), "EP> Response StopAlert # sender=ep1 version=1.06",
         "12 reason=4"},
        {"StopAlert NotAnswered", Cmd("StopAlert", R"({"ReasonCode": "NotAnswered"})"),
         "EP> Response StopAlert # sender=ep1 version=1.06", "12 reason=2"},
        {"StopRing", Cmd("StopRing"), "EP> Response StopRing # sender=ep1 version=1.06", "13"},
        {"LeaveConf", Cmd("LeaveConf"), "EP> Response LeaveConf # sender=ep1 version=1.06", "15"},
        {"AppMsg without a callback", Cmd("AppMsg", R"({"AppMsg": "AAEC"})"),
         "EP> Response AppMsg # sender=ep1 version=1.06 ResultCode=unknown", ""},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        size_t answers = TranscriptCount("EP> Response");
        size_t seen = r.event.empty() ? 0 : app_.events.Count(r.event);
        ASSERT_TRUE(peer->Command(r.command));
        ASSERT_TRUE(WaitForLine("EP> Response", answers + 1));
        std::string line = LastLine("EP> Response");
        size_t hash = line.find('#');
        line.erase(hash + 1, line.find(' ', hash) - hash - 1);
        EXPECT_EQ(line, r.response);
        if (!r.event.empty())
        {
            EXPECT_TRUE(app_.events.WaitForCount(r.event, seen + 1)) << r.event;
        }
    }
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, "Received AppMsg. No callback to process message").size(), 1u);
    // EndpointStatus reports what the application joined.
    Text conf("c9"), router("r9");
    ASSERT_TRUE(AppEpmpEndpointReportJoin(AppEpmpClientGetEndpoint(app_.client), conf.get(), router.get()));
    ASSERT_TRUE(peer->Command(Cmd("EndpointStatus")));
    ASSERT_TRUE(WaitForLine("EP> Response EndpointStatus"));
    EXPECT_NE(LastLine("EP> Response EndpointStatus").find("status.ConferenceId=c9 status.RouterId=r9"),
              std::string::npos)
        << LastLine("EP> Response EndpointStatus");
}

TEST_F(AppEpmpClientTest, AppMsgIsAcceptedOnlyWhenTheApplicationTakesIt)
{
    auto peer = Peer("server");
    RegisterOverTls(*peer, true);
    for (int answer : {1, 0})
    {
        SCOPED_TRACE(answer);
        app_.appMsgAnswer = answer;
        size_t answers = TranscriptCount("EP> Response AppMsg");
        ASSERT_TRUE(peer->Command(Cmd("AppMsg", R"({"AppMsg": "AAEC"})")));
        ASSERT_TRUE(WaitForLine("EP> Response AppMsg", answers + 1));
        std::string line = LastLine("EP> Response AppMsg");
        EXPECT_EQ(line.find("ResultCode=unknown") != std::string::npos, answer == 0) << line;
    }
}

TEST_F(AppEpmpClientTest, StopSendsExitAndEndsOnItsAcknowledgement)
{
    auto peer = Peer("server");
    RegisterOverTls(*peer);
    ASSERT_TRUE(AppEpmpClientStop(app_.client));
    ASSERT_TRUE(app_.events.WaitForCount("3", 1));
    ASSERT_TRUE(WaitForLine("EP> Notification Exit"));
    // The stop wait sleeps in 25-ms steps until the acknowledgement's state
    // and gives up after ten: the clock moves only once the acknowledgement
    // has arrived, however long the peer takes on a loaded machine.
    ASSERT_TRUE(Eventually([&] { return State() == APP_EPMP_STATE_IDLE; }));
    // The stop then tears the connection down in real time; the clock moves
    // while anything waits on it (the socket loop may), so a count of steps
    // is no bound on how long the tear-down may take.
    ASSERT_TRUE(Eventually([&] {
        if (!log_.Find(ZEL_LOG_LEVEL_INFO, "Connection to SarvoManager terminated").empty())
            return true;
        if (WaitersAtLeast(1, 20))
            ZelTimeVirtualClockAdvance(25 * kMs);
        return false;
    }));
    EXPECT_TRUE(AppEpmpClientIsIdle(app_.client));
    EXPECT_EQ(AppEpmpClientGetConnectionType(app_.client), APP_EPMP_CONNECTION_NONE);
    EXPECT_EQ(app_.events.Count("3"), 1u);
    EXPECT_TRUE(log_.Find(ZEL_LOG_LEVEL_WARNING, "Terminated EPMP connection without waiting for Exit ack").empty());
}

// The application answers the manager's message on its own thread, so the
// answer can reach the queue after the stop: the stop sends it before the
// Exit, and without an answer it waits 500 ms of the engine's clock.
class AppEpmpClientOwedAnswer : public AppEpmpClientTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(AppEpmpClientOwedAnswer, StopSendsTheApplicationsOwedAnswerBeforeItsExit)
{
    const bool answered = GetParam();
    {
        auto peer = Peer("server");
        RegisterOverTls(*peer, true);
        app_.appMsgAnswer = 1;
        ASSERT_TRUE(peer->Command(Cmd("AppMsg", R"({"AppMsg": "AAEC"})")));
        ASSERT_TRUE(WaitForLine("EP> Response AppMsg"));
        ASSERT_TRUE(AppEpmpClientStop(app_.client));
        // Waiting: the endpoint client's timer thread and the stop.
        ASSERT_TRUE(WaitersAtLeast(2));
        const std::string warning = "Stopping without 1 application answer(s) to SarvoManager";
        if (answered)
        {
            const char answer[] = "answer";
            ASSERT_TRUE(AppEpmpEndpointSendMessage(AppEpmpClientGetEndpoint(app_.client), answer, sizeof answer - 1));
            ASSERT_TRUE(WaitForLine("EP> Notification Exit"));
            size_t event = 0, exit = 0, at = 0;
            for (const std::string &line : Transcript())
            {
                ++at;
                if (line.rfind("EP> Notification AppEvent", 0) == 0)
                    event = at;
                if (line.rfind("EP> Notification Exit", 0) == 0)
                    exit = at;
            }
            EXPECT_GT(event, 0u);
            EXPECT_LT(event, exit);
        }
        else
        {
            for (int step = 0; step < 1000 && TranscriptCount("EP> Notification Exit") == 0; step++)
                if (WaitersAtLeast(2, 20))
                    ZelTimeVirtualClockAdvance(25 * kMs);
            ASSERT_TRUE(WaitForLine("EP> Notification Exit"));
            EXPECT_EQ(0u, TranscriptCount("EP> Notification AppEvent"));
        }
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, warning).size(), answered ? 0u : 1u);
    }
}
INSTANTIATE_TEST_SUITE_P(AnsweredOrNot, AppEpmpClientOwedAnswer, ::testing::Bool());

TEST_F(AppEpmpClientTest, StopWithoutExitAcknowledgementEndsAfter250ms)
{
    auto peer = Peer("server");
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "Exit", "answer": "never"})"));
    RegisterOverTls(*peer);
    ASSERT_TRUE(AppEpmpClientStop(app_.client));
    ASSERT_TRUE(app_.events.WaitForCount("3", 1));
    ASSERT_TRUE(WaitForLine("EP> Notification Exit"));
    // Asleep: the endpoint client's timer thread and the EPMP thread's wait.
    const std::string warning = "Terminated EPMP connection without waiting for Exit ack";
    for (int step = 1; step <= 10; step++)
    {
        ASSERT_TRUE(WaitersAtLeast(2));
        EXPECT_TRUE(log_.Find(ZEL_LOG_LEVEL_WARNING, warning).empty()) << step;
        ZelTimeVirtualClockAdvance(25 * kMs);
    }
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, warning));
    EXPECT_TRUE(AppEpmpClientIsIdle(app_.client));
    EXPECT_EQ(app_.events.Count("3"), 1u);
}

TEST_F(AppEpmpClientTest, EndpointUpdatesFollowAcknowledgementsAndRetryAfterFiveSeconds)
{
    auto peer = Peer("server");
    RegisterOverTls(*peer);
    AppEpmpEndpoint *endpoint = AppEpmpClientGetEndpoint(app_.client);
    ASSERT_TRUE(AppEpmpEndpointReportAnswer(endpoint, 2));
    ASSERT_TRUE(WaitForLine("SM> Acknowledgement EndpointChanged"));
    EXPECT_NE(LastLine("EP> Notification EndpointChanged").find("LastRing=Accepted"), std::string::npos)
        << LastLine("EP> Notification EndpointChanged");

    // Two reports while the next update waits for its acknowledgement: one
    // more update after it, with the latest state.
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "EndpointChanged", "answer": "later"})"));
    ASSERT_TRUE(AppEpmpEndpointReportAnswer(endpoint, 1));
    ASSERT_TRUE(WaitForLine("EP> Notification EndpointChanged", 2));
    ASSERT_TRUE(AppEpmpEndpointReportCancelCall(endpoint));
    ASSERT_TRUE(AppEpmpEndpointReportAnswer(endpoint, 3));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "Received Status Change event while updating. Postponed", 2));
    EXPECT_EQ(TranscriptCount("EP> Notification EndpointChanged"), 2u);
    EXPECT_NE(LastLine("EP> Notification EndpointChanged").find("LastRing=Busy"), std::string::npos);
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-release"})"));
    ASSERT_TRUE(WaitForLine("SM> Acknowledgement EndpointChanged", 3));
    EXPECT_EQ(TranscriptCount("EP> Notification EndpointChanged"), 3u);
    EXPECT_NE(LastLine("EP> Notification EndpointChanged").find("LastRing=Rejected"), std::string::npos)
        << LastLine("EP> Notification EndpointChanged");

    // An acknowledgement that never comes: after 8 s the update counts as
    // unacknowledged and 5 s later it goes again.
    ASSERT_TRUE(peer->Command(R"({"cmd": "epmp-rule", "kind": "EndpointChanged", "answer": "never"})"));
    ASSERT_TRUE(AppEpmpEndpointReportAnswer(endpoint, 4));
    ASSERT_TRUE(WaitForLine("EP> Notification EndpointChanged", 4));
    ASSERT_TRUE(WaitersAtLeast(1));
    size_t changed = log_.Find(ZEL_LOG_LEVEL_INFO, "Received an EPMP Endpoint changed event").size();
    ZelTimeVirtualClockAdvance(8 * kSec);
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "Received an EPMP Endpoint changed event", changed + 1));
    ASSERT_TRUE(Eventually([&] { return ZelTimerPending(&endpoint->retryTimer) == ZEL_TRUE; }));
    EXPECT_EQ(TranscriptCount("EP> Notification EndpointChanged"), 4u);
    ZelTimeVirtualClockAdvance(5 * kSec - 1);
    EXPECT_TRUE(log_.Find(ZEL_LOG_LEVEL_INFO, "Endpoint retry time expired").empty());
    ZelTimeVirtualClockAdvance(1);
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_INFO, "Endpoint retry time expired"));
    ASSERT_TRUE(WaitForLine("EP> Notification EndpointChanged", 5));
    EXPECT_NE(LastLine("EP> Notification EndpointChanged").find("LastRing=NotAnswered"), std::string::npos);

    // An application message goes out as an AppEvent with its bytes in base64.
    const ZelUint8 bytes[] = {0, 1, 2};
    ASSERT_TRUE(AppEpmpEndpointSendMessage(endpoint, bytes, sizeof bytes));
    ASSERT_TRUE(WaitForLine("EP> Notification AppEvent"));
    EXPECT_NE(LastLine("EP> Notification AppEvent").find("=AAEC"), std::string::npos)
        << LastLine("EP> Notification AppEvent");
}

TEST_F(AppEpmpClientTest, CompatibilityModeComesFromTheManagersVersionNumbers)
{
    struct Row
    {
        const char *smVersion;
        ZelUint32 mode;
    } rows[] = {{nullptr, 214},  {"", 214},   {"2.2.7", 214}, {"2.1", 214},  {"2.0.4", 204},
                {"2.0", 204},    {"3.1", 0},  {"12.0.1", 0},  {"2.10.1", 0}, {"x2.0.1", 0},
                {"2.3.0", 0},    {"22.0", 0}, {"2", 0}};
    for (const Row &r : rows)
        EXPECT_EQ(AppEpmpClientCompatibilityMode(r.smVersion), r.mode) << (r.smVersion ? r.smVersion : "(null)");
}

TEST_F(AppEpmpClientTest, ManagerVersionChoosesTheProtocolVersionOnTheWire)
{
    struct Row
    {
        const char *smVersion;
        const char *peerVersion;
        const char *joinPrefix;  // the Join's line up to its fields
        size_t connChecks;
    } rows[] = {
        {"2.2.7", "1.06", "EP> Notification Join #1 sender=ep1 version=1.06", 1},
        {"2.0.4", "1.05", "EP> Notification Join #0 sender=ep1 version=1.05", 0},
        {"12.0.1", "1.6.2", "EP> Notification Join #1 sender=ep1 Version=SV-1", 1},
        {nullptr, "1.06", "EP> Notification Join #1 sender=ep1 version=1.06", 1},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.smVersion ? r.smVersion : "(none)");
        transcript_ += "v";
        auto peer = Peer("", {"--epmp-version", r.peerVersion});
        Create();
        AppEpmpClientStartParams p = Params(peer->address());
        p.smVersion = r.smVersion;
        ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
        ASSERT_TRUE(app_.events.WaitForCount("2", 1));
        std::string join = LastLine("EP> Notification Join");
        EXPECT_EQ(join.rfind(r.joinPrefix, 0), 0u) << join;
        EXPECT_EQ(TranscriptCount("EP> Notification ConnCheck"), r.connChecks);
        Destroy();
        app_.events.Clear();
    }
}

// A certificate of the test CA for other.test: without the CA list the
// system's trusted certificates judge the chain and refuse it; with the CA
// list the host name still refuses it; only the explicit opt-out accepts it,
// with or without the CA list, and warns. The opt-out belongs to one start:
// the next client checks again.
TEST_F(AppEpmpClientTest, ManagerCertificateIsCheckedUnlessExplicitlySkipped)
{
    struct Row
    {
        ZelUint8 passCaList;
        ZelUint8 skip;
        bool registers;
    } rows[] = {{0, 0, false}, {1, 0, false}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
    for (const Row &r : rows)
    {
        SCOPED_TRACE(std::to_string(r.passCaList) + "/" + std::to_string(r.skip));
        transcript_ += "c";
        log_.Clear();
        auto peer = Peer("other");
        Create();
        AppEpmpClientStartParams p = Params("localhost:" + std::to_string(peer->port()));
        std::string ca = P("ca.pem");
        p.caList = ca.c_str();
        p.passCaList = r.passCaList;
        p.skipSmCertificateCheck = r.skip;
        ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
        if (r.registers)
        {
            ASSERT_TRUE(app_.events.WaitForCount("2", 1));
            EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING,
                                "SarvoManager certificate check switched off by the start parameters")
                          .size(),
                      1u);
            EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_WARNING, "EpmpClient ep1: VerifySm skipped").size(), 1u);
        }
        else
        {
            if (r.passCaList)
                ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, "did not verify against server's certificate."));
            else
                ASSERT_TRUE(peer->WaitFor("\"event\": \"tls-failed\""));
            EXPECT_EQ(TranscriptCount("EP>"), 0u);
            EXPECT_EQ(app_.events.Count("2"), 0u);
            EXPECT_TRUE(AppEpmpClientIsConnecting(app_.client));
            EXPECT_TRUE(log_.Find(ZEL_LOG_LEVEL_WARNING, "certificate check switched off").empty());
        }
        Destroy();
        app_.events.Clear();
    }
}

TEST_F(AppEpmpClientTest, SchemeIsRemovedOnlyAtTheStartOfAProxyAddress)
{
    struct Row
    {
        const char *in;
        const char *out;
    } rows[] = {{"https://rp.test", "rp.test"},        {"HTTPS://rp.test", "rp.test"},
                {"http://rp.test", "rp.test"},          {"HtTp://rp.test", "rp.test"},
                {"myhttpsproxy.test", "myhttpsproxy.test"}, {"rp.test/https", "rp.test/https"},
                {"", ""},                               {nullptr, ""}};
    for (const Row &r : rows)
    {
        char out[128];
        AppEpmpClientStripScheme(r.in, out, sizeof out);
        EXPECT_STREQ(out, r.out) << (r.in ? r.in : "(null)");
    }
    std::string longAddress(200, 'a');
    char out[256];
    AppEpmpClientStripScheme(longAddress.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 127u);
}

// The port a test peer printed as {"listening": port}, or 0.
int ListeningPort(zeltlstest::ChildProcess &process)
{
    return process.WaitForNumberAfter("{\"listening\": ");
}

// The configured web proxy (tinyproxy with Basic authentication, used on
// flag 4 alone), the media-proxy test server, and the one through the
// other: each reaches the manager and registers, with its connection type.
TEST_F(AppEpmpClientTest, ManagerIsReachedThroughTheChosenPath)
{
    zeltlstest::ChildProcess media({"python3", "-u", ZEL_MEDIAPROXY_PEER, "--port", "0"});
    int mediaPort = ListeningPort(media);
    ASSERT_NE(mediaPort, 0) << media.Output();
    const std::string mediaPortText = std::to_string(mediaPort);
    const char kUser[] = "proxyuser";
    const char kPassword[] = "pw-Zq81x";
    AppWpadRequest configured = {};
    configured.flags = APP_WPAD_FLAG_CONFIGURED;
    struct Row
    {
        const char *name;
        bool web, media;
        ZelInt32 preferredPath;
        ZelUint32 type;
        const char *log;  // the path's record, %W for the web proxy's port
    } rows[] = {
        {"web proxy", true, false, 1, APP_EPMP_CONNECTION_WEB_PROXY,
         "Connecting to SM using WebProxy 127.0.0.1:%W. TLS for WebProxy = 0"},
        {"media proxy", false, true, 2, APP_EPMP_CONNECTION_PROXY,
         "Connecting to SM using SarvoProxy 127.0.0.1:%M. TLS for SarvoProxy = 0"},
        {"media proxy through web proxy", true, true, 1, APP_EPMP_CONNECTION_WEB_PROXY_TO_PROXY,
         "Connecting to SM through Web proxy 127.0.0.1:%W and SarvoProxy 127.0.0.1:%M. TLS for WebProxy = 0 and "
         "SarvoProxy = 0"},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        transcript_ += "p";
        log_.Clear();
        auto peer = Peer();
        // tinyproxy tunnels only to the next hop's port.
        int next = r.media ? mediaPort : peer->port();
        std::unique_ptr<zeltlstest::ChildProcess> web;
        std::string webPortText;
        if (r.web)
        {
            web.reset(new zeltlstest::ChildProcess({"python3", "-u", ZEL_WEBPROXY_RUNNER, "tinyproxy", "--user", kUser,
                                                    "--password", kPassword, "--connect-port",
                                                    std::to_string(next)}));
            int webPort = ListeningPort(*web);
            ASSERT_NE(webPort, 0) << web->Output();
            webPortText = std::to_string(webPort);
        }
        Create();
        AppEpmpClientStartParams p = Params(peer->address());
        p.preferredPath = r.preferredPath;
        if (r.web)
        {
            p.webProxyAddress = "127.0.0.1";
            p.webProxyPort = webPortText.c_str();
            p.webProxyUser = kUser;
            p.webProxyPassword = kPassword;
            p.smProxyDiscovery = &configured;
            p.proxyDiscovery = &configured;
        }
        if (r.media)
        {
            p.proxyKind = 1;
            p.mediaProxyAddress = "127.0.0.1";
            p.mediaProxyPort = mediaPortText.c_str();
        }
        ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
        ASSERT_TRUE(app_.events.WaitForCount("2", 1)) << (web ? web->Output() : "") << media.Output();
        ASSERT_TRUE(WaitForLine("EP> Response StartUpdates"));
        EXPECT_EQ(AppEpmpClientGetConnectionType(app_.client), r.type);
        EXPECT_TRUE(AppEpmpClientIsRegistered(app_.client));
        if (r.web)
        {
            EXPECT_TRUE(web->WaitFor("CONNECT 127.0.0.1:" + std::to_string(next))) << web->Output();
        }
        if (r.media)
        {
            EXPECT_TRUE(media.WaitFor("127.0.0.1:" + std::to_string(peer->port()))) << media.Output();
        }
        std::string log = r.log;
        for (auto [mark, value] : {std::pair<std::string, std::string>{"%W", webPortText}, {"%M", mediaPortText}})
            if (size_t at = log.find(mark); at != std::string::npos)
                log.replace(at, mark.size(), value);
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, log).size(), 1u) << log;
        // The user name may be recorded; the password never is.
        for (const zeltest::CapturedRecord &record : log_.Records())
            EXPECT_EQ(record.message.find(kPassword), std::string::npos) << record.message;
        if (r.web)
        {
            EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_DEBUG, std::string("webproxy auth ") + kUser + ":***").size(), 1u);
        }
        Destroy();
        app_.events.Clear();
    }
}

// The reverse proxy (tinyproxy, reached by CONNECT, its address given with
// a scheme), the same behind TLS (socat with the test CA's certificate for
// localhost), a web proxy over TLS on port 443, and the reverse proxy
// through that web proxy. They run inside private namespaces, where the
// test may bind port 443 and the test CA stands for the system's trusted
// certificates, which judge both proxies (no CA list is passed for them).
TEST_F(AppEpmpClientTest, ManagerIsReachedThroughAReverseProxyOrAWebProxyOverTls)
{
    if (!apptest::AppTestInNamespace())
    {
        apptest::AppTestExpectPassInNamespace();
        return;
    }
    ASSERT_TRUE(apptest::AppTestLoopbackUp());
    setenv("SSL_CERT_FILE", P("ca.pem").c_str(), 1);
    // No name server is reachable from here: the peers' own lookups fail at
    // once on loopback rather than waiting for the host's server.
    std::string folder = P("ca.pem");
    folder.erase(folder.rfind('/'));
    ASSERT_TRUE(apptest::AppTestResolverConfiguration(folder, "nameserver 127.0.0.1\n"));
    const char kUser[] = "proxyuser";
    const char kPassword[] = "pw-Tls443";
    AppWpadRequest configured = {};
    configured.flags = APP_WPAD_FLAG_CONFIGURED;
    struct Row
    {
        const char *name;
        const char *reverseAddress;  // nullptr: no reverse proxy
        bool reverseTls;
        bool web;  // a web proxy over TLS on port 443
        ZelUint32 type;
        const char *log;  // the path's record, %R for the reverse proxy's port
    } rows[] = {
        {"reverse proxy", "http://127.0.0.1", false, false, APP_EPMP_CONNECTION_PROXY,
         "Connecting to SM using ReverseProxy 127.0.0.1:%R. TLS for ReverseProxy = 0"},
        {"reverse proxy over TLS", "HTTPS://localhost", true, false, APP_EPMP_CONNECTION_PROXY,
         "Connecting to SM using ReverseProxy localhost:%R. TLS for ReverseProxy = 1"},
        {"web proxy over TLS", nullptr, false, true, APP_EPMP_CONNECTION_WEB_PROXY,
         "Connecting to SM using WebProxy localhost:443. TLS for WebProxy = 1"},
        {"reverse proxy through web proxy over TLS", "127.0.0.1", false, true,
         APP_EPMP_CONNECTION_WEB_PROXY_TO_PROXY,
         "Connecting to SM through Web proxy localhost:443 and ReverseProxy 127.0.0.1:%R. TLS for WebProxy = 1 and "
         "ReverseProxy = 0"},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        transcript_ += "r";
        log_.Clear();
        auto peer = Peer();
        std::vector<std::unique_ptr<zeltlstest::ChildProcess>> proxies;
        // Starts a runpeer.py peer; its port, 0 when it did not start.
        auto start = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"python3", "-u", ZEL_WEBPROXY_RUNNER});
            proxies.emplace_back(new zeltlstest::ChildProcess(args));
            return ListeningPort(*proxies.back());
        };
        auto output = [&] {
            std::string all;
            for (auto &p : proxies)
                all += p->Output();
            return all;
        };
        int reversePort = 0;
        std::string reversePortText;
        if (r.reverseAddress != nullptr)
        {
            int tinyproxy = start({"tinyproxy", "--connect-port", std::to_string(peer->port())});
            ASSERT_NE(tinyproxy, 0) << output();
            reversePort = tinyproxy;
            if (r.reverseTls)
                reversePort = start({"socat", "--cert", P("server.pem"), "--key", P("server.key"), "--to",
                                     std::to_string(tinyproxy)});
            ASSERT_NE(reversePort, 0) << output();
            reversePortText = std::to_string(reversePort);
        }
        if (r.web)
        {
            int next = r.reverseAddress != nullptr ? reversePort : peer->port();
            int tinyproxy = start({"tinyproxy", "--user", kUser, "--password", kPassword, "--connect-port",
                                   std::to_string(next)});
            ASSERT_NE(tinyproxy, 0) << output();
            ASSERT_EQ(start({"socat", "--cert", P("server.pem"), "--key", P("server.key"), "--to",
                             std::to_string(tinyproxy), "--port", "443"}),
                      443)
                << output();
        }
        Create();
        AppEpmpClientStartParams p = Params(peer->address());
        p.preferredPath = r.web ? 1 : 2;
        if (r.reverseAddress != nullptr)
        {
            p.proxyKind = 2;
            p.reverseProxyAddress = r.reverseAddress;
            p.reverseProxyPort = reversePortText.c_str();
            p.reverseProxyUseTls = r.reverseTls ? 1 : 0;
        }
        if (r.web)
        {
            p.webProxyAddress = "localhost";
            p.webProxyPort = "443";
            p.webProxyUser = kUser;
            p.webProxyPassword = kPassword;
            p.smProxyDiscovery = &configured;
            p.proxyDiscovery = &configured;
        }
        ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
        ASSERT_TRUE(app_.events.WaitForCount("2", 1)) << output();
        ASSERT_TRUE(WaitForLine("EP> Response StartUpdates"));
        EXPECT_EQ(AppEpmpClientGetConnectionType(app_.client), r.type);
        // The last proxy before the manager tunnelled to it.
        EXPECT_TRUE(Eventually([&] {
            return output().find("CONNECT 127.0.0.1:" + std::to_string(peer->port())) != std::string::npos;
        })) << output();
        std::string log = r.log;
        if (size_t at = log.find("%R"); at != std::string::npos)
            log.replace(at, 2, reversePortText);
        EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, log).size(), 1u) << log;
        for (const zeltest::CapturedRecord &record : log_.Records())
            EXPECT_EQ(record.message.find(kPassword), std::string::npos) << record.message;
        Destroy();
        app_.events.Clear();
    }
}

TEST_F(AppEpmpClientTest, BadPreferredPathSendsNoEvent)
{
    Create();
    AppEpmpClientStartParams p = Params("127.0.0.1:1");
    p.preferredPath = 5;
    ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_ERROR, "Bad preferredPath: 5"));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_DEBUG, "Moving state from 1 to 0"));
    EXPECT_TRUE(app_.events.All().empty());
    EXPECT_TRUE(AppEpmpClientIsIdle(app_.client));
}

// An endpoint client that cannot be configured (no manager id outside
// mode 204) gives event 5 after a 1-s pause; with the EPMP thread held in
// that event, the queue fills and an eleventh event fails after three
// tries 10 ms apart.
TEST_F(AppEpmpClientTest, FailedStartReportsAfterOneSecondAndAFullQueueRefuses)
{
    Create();
    {
        std::lock_guard<std::mutex> lock(app_.blockMutex);
        app_.blockOnFailed = true;
    }
    AppEpmpClientStartParams p = Params("127.0.0.1:1");
    p.smId = nullptr;
    ASSERT_TRUE(AppEpmpClientStart(app_.client, &p));
    ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_WARNING, "Could not set SarvoManager address"));
    ASSERT_TRUE(WaitersAtLeast(1));
    ZelTimeVirtualClockAdvance(kSec - 1);
    ASSERT_TRUE(WaitersAtLeast(1));
    EXPECT_EQ(app_.events.Count("5"), 0u);
    ZelTimeVirtualClockAdvance(1);
    {
        std::unique_lock<std::mutex> lock(app_.blockMutex);
        app_.blockCondition.wait(lock, [&] { return app_.blocked; });
    }
    EXPECT_EQ(app_.events.All(), std::vector<std::string>{"5"});
    EXPECT_EQ(AppEpmpClientGetConnectionType(app_.client), APP_EPMP_CONNECTION_NONE);
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(AppEpmpClientStop(app_.client));
    std::atomic<int> result{-1};
    std::thread pusher([&] { result = AppEpmpClientStop(app_.client) ? 1 : 0; });
    const std::string full = "ZelQueueTryPush() failed, queue probably full!";
    for (size_t tries = 1; tries <= 3; tries++)
    {
        ASSERT_TRUE(WaitForLog(ZEL_LOG_LEVEL_ERROR, full, tries));
        ASSERT_TRUE(WaitersAtLeast(1));
        ZelTimeVirtualClockAdvance(10 * kMs);
    }
    pusher.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR, full).size(), 3u);
    {
        std::lock_guard<std::mutex> lock(app_.blockMutex);
        app_.blockOnFailed = false;
    }
    app_.blockCondition.notify_all();
}

}  // namespace
