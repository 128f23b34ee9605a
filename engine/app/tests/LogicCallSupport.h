// What the call tests share: a started engine signed in to the test
// manager (testpeers/confmanager, speaking EPMP) on the virtual clock, the
// manager's commands, and readers of the OUT events a call sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

// The OUT 100 record: the code and the text at byte 16.
struct CallError
{
    ZelUint32 code;
    std::string text;
    bool operator==(const CallError &o) const { return code == o.code && text == o.text; }
};

static inline std::string BlockText(const std::vector<unsigned char> &block, size_t offset)
{
    if (offset >= block.size()) return "";
    const char *begin = reinterpret_cast<const char *>(block.data() + offset);
    return std::string(begin, strnlen(begin, block.size() - offset));
}

// A text as a JSON string's contents: quotes and backslashes escaped.
static inline std::string Json(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A NUL-padded text field of size bytes at offset of an OUT record.
static inline std::string Field(const std::vector<unsigned char> &block, size_t offset, size_t size)
{
    const char *start = reinterpret_cast<const char *>(block.data()) + offset;
    return std::string(start, strnlen(start, size));
}

// A router that answers the leave only once told (Bye), then serves until
// told again.
static inline std::string LeaveHoldingRouter()
{
    return "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"cmcp_answer\":{\"conferenceJoin\":200,\"conferenceShowSelected\":200,\"conferenceShow\":200,"
           "\"subscribe\":200,\"unsubscribe\":200,\"genericCommand\":200},\"accept\":true}\n"
           "{\"cmcp_expect\":\"conferenceLeave\"}\n"
           "{\"serve\":true}\n"
           "{\"cmcp_reply\":200}\n"
           "{\"serve\":true}\n";
}

// The router's script up to the accepted join of the conference "room".
static inline std::string AcceptedJoinScript()
{
    return "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"scxp_expect\":\"sessionInitiate\"}\n"
           "{\"scxp_settled\":true}\n"
           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
           "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n";
}

// The router's script: a conference whose roster arrives once the endpoint
// subscribes to it, after beforeRoster (what the router sends or waits for
// first); with selected, the router then names those participants as its
// selection.
static inline std::string RosterRouter(const std::string &roster, const std::vector<std::string> &selected = {},
                                       const std::string &beforeRoster = "")
{
    std::string selection;
    if (!selected.empty()) {
        selection = "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"selectedparticipant\"}}\n"
                    "{\"cmcp_reply\":200}\n"
                    "{\"cmcp_notify\":\"selectedparticipant\",\"document\":\"<content version=\\\"2\\\"><c>room</c>";
        for (size_t i = 0; i < selected.size(); ++i)
            selection += "<sp active=\\\"true\\\" generation=\\\"" + std::to_string(i) + "\\\">" + selected[i] + "</sp>";
        selection += "</content>\",\"result\":200}\n";
    }
    return AcceptedJoinScript() + "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n" +
           beforeRoster + "{\"cmcp_notify\":\"participant\",\"document\":\"" + roster +
           "\",\"result\":200}\n{\"cmcp_reply\":200}\n" + selection;
}

// Ends a router test peer's hold ("count"): frames it counts as arrivals,
// on a TCP connection of their own. Once the call has left, the peer may be
// gone already: with mustConnect false a refused connection is no failure.
static inline void ReleaseRouter(int tcpPort, bool mustConnect = true)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(tcpPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0) {
        const unsigned char frame[9] = {'Q', 'Z', 0, 0, 0, 0, 0, 1, 'x'};
        std::string frames;
        for (int i = 0; i < 100; ++i) frames.append(reinterpret_cast<const char *>(frame), sizeof(frame));
        EXPECT_EQ(static_cast<ssize_t>(frames.size()), write(s, frames.data(), frames.size()));
    } else {
        EXPECT_FALSE(mustConnect) << "the router peer on port " << tcpPort << " refused the release";
    }
    close(s);
}

class LogicCallTest : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        {
            // The manager client's stop and a call still ending wait on the
            // engine's clock.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        manager_.reset();
    }

    // For a SetUp in place of this one: starts the engine with the host
    // callback hook (data: the test), which hands the events on to out_.
    void SetUpWithHook(SarvoClientEventCallback hook, void *data)
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(SarvoClientStart(hook, data, &logParams_, nullptr, nullptr, nullptr, nullptr, ZEL_FALSE));
        log_ = std::make_unique<LogRecorder>();
    }

    // Starts the test manager and signs in to it; returns once the manager
    // connection is registered.
    void SignInToManager()
    {
        // The test manager binds no user to the endpoint: the sign-in's wait
        // for that ("BindUser Wait Timeout", 90 s) would sign the endpoint
        // out once a test has moved the virtual clock that far, which a
        // loaded machine's slow threads can make a test do.
        ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(&appConfig, 24 * 3600));
        manager_ = std::make_unique<zeltlstest::ChildProcess>(
            std::vector<std::string>{ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp"});
        const int port = manager_->WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
        ASSERT_GT(port, 0) << manager_->Output();
        SarvoClientPortalSignInRecord record;
        memset(&record, 0, sizeof(record));
        snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", "127.0.0.1");
        snprintf(record.managerPort, sizeof(record.managerPort), "%d", port);
        snprintf(record.userName, sizeof(record.userName), "%s", "alice");
        snprintf(record.password, sizeof(record.password), "%s", "0123456789abcdef");
        snprintf(record.managerIdentity, sizeof(record.managerIdentity), "%s", "sm1");
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
        ASSERT_TRUE(WaitManagerRegistered(out_)) << manager_->Output();
    }

    // One EPMP command from the manager: kind with its fields as a JSON
    // object text.
    void Command(const std::string &kind, const std::string &fields = "{}")
    {
        ASSERT_TRUE(manager_->Write("{\"cmd\": \"epmp\", \"conn\": " + std::to_string(LatestConnection()) +
                                    ", \"type\": \"Command\", \"kind\": \"" + kind + "\", \"fields\": " + fields +
                                    "}\n"));
    }
    // The manager's JoinConf naming the router at routerPort.
    void JoinConference(int routerPort)
    {
        ASSERT_GT(routerPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(routerPort) + ";transport=TCP\"}");
    }
    // The manager's connection the endpoint registered on last.
    int LatestConnection()
    {
        int conn = 1;
        std::istringstream in(manager_->Output());
        const std::string marker = "{\"conn\": ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(marker, 0) == 0 && line.find("\"dir\": \"EP>\"") != std::string::npos &&
                line.find("\"kind\": \"Join\", \"sender\"") != std::string::npos)
                conn = atoi(line.c_str() + marker.size());
        return conn;
    }

    // Waits until the event thread handled everything queued so far: the
    // CANCEL acknowledgement (OUT 1100) comes after it.
    void Drain() { out_.Drain(); }

    // Waits for count OUT events of id (at most a minute of real time), on
    // the recorder's notice of each event rather than by polling.
    bool WaitOut(ZelUint32 id, size_t count = 1) { return out_.WaitWithin(id, count, std::chrono::seconds(60)); }

    // Moves the virtual clock by total in steps, letting the engine's
    // threads run between them.
    void Advance(ZelTime total, ZelTime step = 100 * ZEL_TIME_NS_PER_MS)
    {
        for (ZelTime moved = 0; moved < total; moved += step) {
            ZelTimeVirtualClockAdvance(step);
            std::this_thread::yield();
        }
    }

    // Moves the virtual clock in steps until count OUT events of id have
    // arrived (a worker may start its wait after a step, so the clock keeps
    // moving until the event is there); the virtual time that passed, or -1
    // when limit passed first.
    ZelTime AdvanceUntil(ZelUint32 id, size_t count, ZelTime limit, ZelTime step = 100 * ZEL_TIME_NS_PER_MS)
    {
        ZelTime moved = 0;
        while (out_.Count(id) < count) {
            if (moved >= limit) return -1;
            ZelTimeVirtualClockAdvance(step);
            moved += step;
            // Let the woken threads run before the next step.
            for (int i = 0; i < 50; ++i) std::this_thread::yield();
        }
        return moved;
    }

    // Moves the virtual clock in steps until count OUT events of id have
    // arrived, however much virtual time that takes: on a loaded machine the
    // engine's threads may fall behind the clock and start their waits late.
    // The virtual time that passed, or -1 after two minutes of real time.
    ZelTime AdvanceUntilArrived(ZelUint32 id, size_t count, ZelTime step = 100 * ZEL_TIME_NS_PER_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        ZelTime moved = 0;
        while (out_.Count(id) < count) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ZelTimeVirtualClockAdvance(step);
            moved += step;
            // Give the woken threads a moment of real time before the next
            // step, so the clock does not run far ahead of them.
            out_.WaitWithin(id, count, std::chrono::milliseconds(5));
        }
        return moved;
    }

    // Moves the virtual clock a millisecond at a time until done holds (the
    // media's stops poll on the engine's clock), ten at a time once a
    // virtual second went by: what waits that long is one of the engine's
    // time-outs of tens of seconds, which a millisecond a poll would stretch
    // to as many seconds of real time. False after a minute of real time.
    template <typename Done>
    bool PumpUntil(Done done)
    {
        ZelTime moved = 0;
        return zeltransporttest::Eventually([&] {
            if (done()) return true;
            const ZelTime step = moved < ZEL_TIME_NS_PER_SEC ? ZEL_TIME_NS_PER_MS : 10 * ZEL_TIME_NS_PER_MS;
            ZelTimeVirtualClockAdvance(step);
            moved += step;
            return false;
        });
    }
    bool LogHas(const std::string &line) { return log_->Count(line) > 0; }

    // The public call states of OUT 2500, in order.
    std::vector<ZelUint32> CallStates()
    {
        std::vector<ZelUint32> states;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_CALL_STATE)) states.push_back(Word(e.block, 0));
        return states;
    }
    std::vector<CallError> Errors()
    {
        std::vector<CallError> errors;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_ERROR))
            errors.push_back({Word(e.block, 0), BlockText(e.block, 16)});
        return errors;
    }
    // The ids of the OUT events among wanted, in the order sent.
    std::vector<ZelUint32> Sequence(const std::vector<ZelUint32> &wanted)
    {
        std::vector<ZelUint32> ids;
        for (const OutEvent &e : out_.Events())
            if (std::find(wanted.begin(), wanted.end(), e.id) != wanted.end()) ids.push_back(e.id);
        return ids;
    }
    // Waits until the manager received a message from the endpoint holding
    // text (for example "\"EndpointStatus.LastRing\": \"Busy\"").
    bool ManagerGot(const std::string &text)
    {
        return zeltransporttest::Eventually([&] {
            std::istringstream in(manager_->Output());
            for (std::string line; std::getline(in, line);)
                if (line.find("\"dir\": \"EP>\"") != std::string::npos && line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    size_t ManagerCount(const std::string &text)
    {
        size_t count = 0;
        std::istringstream in(manager_->Output());
        for (std::string line; std::getline(in, line);)
            if (line.find("\"dir\": \"EP>\"") != std::string::npos && line.find(text) != std::string::npos) ++count;
        return count;
    }
    // Runs what on the logic's event thread, through an IN event (201600,
    // which has no operation of its own here), and returns once it ran
    // (not through Drain: its CANCEL would act on what ran).
    void OnEventThread(std::function<void()> what)
    {
        static std::function<void()> *s_what = nullptr;
        static std::atomic<bool> s_ran{false};
        Drain();
        s_what = &what;
        s_ran.store(false);
        ASSERT_TRUE(AppLogicSetInEventOperation(201600, [](AppLogic *, const void *, ZelUint32) -> ZelBool {
            (*s_what)();
            s_ran.store(true);
            return ZEL_TRUE;
        }));
        ASSERT_TRUE(SarvoClientSendEvent(201600, nullptr, 0));
        ASSERT_TRUE(zeltransporttest::Eventually([] { return s_ran.load(); }));
        AppLogicSetInEventOperation(201600, nullptr);
        s_what = nullptr;
    }

    // Sets the call state while the event thread has nothing to handle (the
    // states a test cannot reach without a router).
    void ForceState(ZelUint32 state)
    {
        Drain();
        appLogic.callState.store(state);
    }

    // What the engine did, for a failure's message.
    std::string Trace()
    {
        std::string text = "OUT:";
        for (const OutEvent &e : out_.Events()) text += " " + std::to_string(e.id);
        text += "\n";
        for (const std::string &line : log_->Lines()) text += line + "\n";
        return text;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> manager_;
};
