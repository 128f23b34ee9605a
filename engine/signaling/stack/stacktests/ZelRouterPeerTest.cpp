// The protocol stack over real TCP and UDP sockets against the router test
// peer (testpeers/router), which prints every packet it sends and receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "TestRegex.h"
#include "ZelCmcpMembership.h"
#include "ZelCmcpRecordingListener.h"
#include "ZelRand48.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStackTestSupport.h"
#include "ZelTcpTransport.h"
#include "ZelTransport.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelScxpSubscription.h"
#include "ZelTransportManager.h"
#include "ZelUdpTransport.h"

using namespace zelstacktest;

namespace {

// The two names used by the tests that drive the plain protocol stack. They carry no port: the
// router's port is known only once it runs, so the tests pass it in a separate address. In the
// expected packets kLocal is the source of what the engine sends and kRouter the source of what it
// receives.
const char *kLocal = "scxp:client@127.0.0.1";
const char *kRouter = "scxp:router@127.0.0.1";

// The router running one scenario; its JSON lines are read as they come.
class RouterPeer
{
public:
    // Writes the scenario to a temporary file, starts the router on it with its output on a pipe,
    // and blocks for the first line, which announces the ports. If that line lacks either key both
    // ports stay 0, which is why tests check the port right after construction.
    explicit RouterPeer(const std::string &scenario)
    {
        // mkstemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. The finished name is what scenario_ keeps for the unlink in
        // the destructor.
        char path[] = "/tmp/zelrouterXXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, scenario.data(), scenario.size()), (ssize_t)scenario.size());
        close(fd);
        scenario_ = path;
        std::string command = std::string("/usr/bin/python3 ") + QUORVEL_ROUTER_PEER + " " + scenario_;
        pipe_ = popen(command.c_str(), "r");
        EXPECT_NE(pipe_, nullptr);
        std::string first = Line();
        // The searched key, its two quotes and its colon are six characters, hence the offset of 6
        // below. From "tcp":4711, atoi starts at the 4 and stops at the first character that is no
        // digit, giving 4711.
        size_t tcp = first.find("\"tcp\":"), udp = first.find("\"udp\":");
        EXPECT_NE(tcp, std::string::npos) << first;
        if (tcp != std::string::npos && udp != std::string::npos)
        {
            tcpPort = (ZelUint16)atoi(first.c_str() + tcp + 6);
            udpPort = (ZelUint16)atoi(first.c_str() + udp + 6);
        }
    }
    // pclose waits for the router process to exit, so the scenario file is removed only when
    // nobody reads it any longer. In the session tests the router is declared before the stack
    // wrapper and is therefore destroyed after it, when the engine's side is already down.
    ~RouterPeer()
    {
        if (pipe_ != nullptr)
            pclose(pipe_);
        unlink(scenario_.c_str());
    }
    // The next line, or "" at the end.
    std::string Line()
    {
        // fgets takes at most 65535 characters at a time, so a longer line would come back in
        // pieces. The call blocks until the router prints something or closes its output; there is
        // no time-out here.
        char buffer[1 << 16];
        if (pipe_ == nullptr || fgets(buffer, sizeof buffer, pipe_) == nullptr)
            return "";
        // The newline is cut off so that lines compare equal to the texts the tests build. A blank
        // line thus becomes "" as well and looks the same to the callers as the end of the output.
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    // Every packet line up to the end of the scenario; the last line is
    // {"done":true} when it held.
    std::vector<std::string> Transcript()
    {
        // Reading goes on from wherever Line() last stopped, so lines a test has taken itself do
        // not appear again. The call returns when the scenario ends, and a test that needs the
        // whole exchange can use it to wait for the router.
        std::vector<std::string> lines;
        for (std::string l = Line(); !l.empty(); l = Line())
        {
            lines.push_back(l);
            // The closing line is kept in the result, and tests compare it to tell a scenario that
            // held from one that failed. Quotes inside a logged packet are escaped, so the word
            // done as an attribute value there reads "done\" and does not match.
            if (l.find("\"done\"") != std::string::npos || l.find("\"error\"") != std::string::npos)
                break;
        }
        return lines;
    }

    ZelUint16 tcpPort = 0;
    ZelUint16 udpPort = 0;

private:
    std::string scenario_;
    FILE *pipe_ = nullptr;
};

// Builds a packet as it looks inside one of the router's JSON lines, with a backslash before the
// quotes of its attributes. The body is inserted as it is, so a caller has to escape its quotes
// the same way, as in transactionId=\"1\".
std::string Packet(const char *src, const char *dst, const std::string &body)
{
    return std::string("<packet srcUri=\\\"") + src + "\\\" dstUri=\\\"" + dst + "\\\" version=\\\"2\\\">" + body +
           "</packet>";
}

// Directions are the router's: "in" is what the engine sent and "out" is what the router sent. A
// packet the scenario discards is still printed, with the dropped mark, so lost packets can be
// checked as well. The key order has to match the router's, since whole lines are compared as
// text.
std::string In(const char *transport, const std::string &packet, bool dropped = false)
{
    return std::string("{\"dir\":\"in\",\"transport\":\"") + transport + "\",\"packet\":\"" + packet + "\"" +
           (dropped ? ",\"dropped\":true" : "") + "}";
}

std::string Out(const char *transport, const std::string &packet)
{
    return std::string("{\"dir\":\"out\",\"transport\":\"") + transport + "\",\"packet\":\"" + packet + "\"}";
}

// What the application side of the stack has seen. One object serves both callbacks: OnResponse
// gets it as its user data and Answer finds it through the stack. The mutex guards responses,
// while requests is atomic because Answer counts without taking the lock.
struct Answers
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> responses;
    std::atomic<int> requests{0};
};

// Records the outcome of a transaction. A null response stands for a request that ended without an
// answer and is stored as "<null>", so a time-out also counts for WaitResponses and can be
// compared like any other text.
void OnResponse(ZelTransaction *, const ZelResponse *response, void *userData)
{
    Answers *a = (Answers *)userData;
    std::lock_guard<std::mutex> lock(a->mutex);
    a->responses.push_back(response != nullptr ? ZelResponseGetUnparsedCStr(response) : "<null>");
    a->changed.notify_all();
}

// The request handler: counts the request and answers it on the spot within the same transaction.
// It takes the Answers object from the stack's userData and not from its last argument, so it fits
// only a stack constructed with such an object, as Build does.
void Answer(ZelProtocolStack *stack, ZelRemoteEntity *remote, ZelTransaction *t, const ZelRequest *, void *)
{
    ((Answers *)stack->userData)->requests++;
    ZelResponse response;
    ZelResponseConstructCStr(&response, "<pong/>", 0, ZelAllocatorGetDefault());
    ZelRemoteEntitySendResponse(remote, &response, t);
    ZelResponseDestruct(&response);
}

// A stack over the real transports of one socket/timer loop; the stack's own
// timers on a slot that the test drives.
class RouterPeerTest : public ::testing::Test
{
protected:
    // The loop comes before the two transports because both are constructed on its socket engine.
    // The timer manager stands apart from the loop, so nothing due on it runs until a test
    // executes its slot. Neither stack is created here: plain tests call Build, session tests use
    // ScxpOverTcp.
    void SetUp() override
    {
        ASSERT_TRUE(ZelProtocolStackInitialize());
        log_ = new zeltest::CapturingListener();
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop_, "Sig Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 64, 1, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // False when a test never called Build, as in the session tests, or has already destroyed
        // the stack itself; destroying it here would then hit an object that does not exist.
        if (built_)
            ZelProtocolStackDestruct(&stack_);
        // The loop is stopped first, then the transports go, and the loop is destroyed after them
        // because they were constructed on its socket engine. The log listener outlives all of
        // these, so what they log while closing still has a receiver.
        ZelSocketTimerLoopStop(&loop_);
        ZelUdpTransportDestruct(&udp_);
        ZelTcpTransportDestruct(&tcp_);
        ZelSocketTimerLoopDestruct(&loop_);
        ZelTimerManagerDestruct(&timers_);
        delete log_;
        // Done for every test, so a test that pinned the random byte does not pass it on to the
        // next one, even when it returned early on a failed assertion.
        ReleaseRandomByte();
        ZelProtocolStackUninitialize();
    }
    // Constructs and starts the plain stack on one transport. The request handler and the
    // transport are in place before the start, so a request that arrives at once already finds
    // Answer.
    void Build(ZelTransport *transport, const ZelStackConfig &config)
    {
        ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &answers_, ZelAllocatorGetDefault()), nullptr);
        // Set before the remaining checks, since a failed one returns from here and TearDown then
        // still has to destroy the stack that was constructed above.
        built_ = true;
        ZelProtocolStackSetRequestHandler(&stack_, Answer);
        ASSERT_TRUE(ZelProtocolStackAddTransport(&stack_, transport, &config));
        // Port 0 lets the system pick a free port. The router needs no port number for the engine,
        // because it answers on the connection or to the address the engine's first packet came
        // from.
        Address local(transport, "127.0.0.1", 0);
        ASSERT_NE(ZelProtocolStackAddListener(&stack_, kLocal, transport, local.get()), nullptr);
        ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    }
    // Sends one request whose outcome goes to answers_ through OnResponse. The local request
    // object is destroyed as soon as the send call returns; the result is the transaction, which
    // tests check against null to see that the send was accepted.
    ZelTransaction *Request(ZelRemoteEntity *remote, const char *body)
    {
        ZelRequest request;
        ZelRequestConstructCStr(&request, body, 0, ZelAllocatorGetDefault());
        ZelTransaction *t = ZelRemoteEntitySendRequest(remote, &request, OnResponse, &answers_);
        ZelRequestDestruct(&request);
        return t;
    }
public:
    // These accessors are public because ScxpOverTcp, which does not derive from the fixture,
    // picks its transport and timers through them.
    ZelTransport *Tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp_); }
    ZelTimerManager *SlotTimers() { return &timers_; }
    ZelTimerManager *LoopTimers() { return ZelSocketTimerLoopGetTimerManager(&loop_); }
    // True once at least n responses have been recorded, at once if they are there already, and
    // false after 20 s of real time. The count is tested under the lock that OnResponse holds
    // while adding, so a response between the test and the wait is not missed.
    bool WaitResponses(size_t n)
    {
        std::unique_lock<std::mutex> lock(answers_.mutex);
        return answers_.changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return answers_.responses.size() >= n; });
    }

protected:

    // Records the log lines of the whole test. Find therefore returns everything logged so far,
    // and counts taken from it only grow while a test runs.
    zeltest::CapturingListener *log_ = nullptr;
    ZelSocketTimerLoop loop_;
    ZelTcpTransport tcp_;
    ZelUdpTransport udp_;
    // The hand-driven timers: they advance when a test calls ZelTimerManagerExecute with slot 0.
    // Under the virtual clock the test thus decides both what time it is and when due work runs.
    ZelTimerManager timers_;
    ZelProtocolStack stack_;
    bool built_ = false;
    Answers answers_;
};

// The router's script alternates well-formed requests with one malformed and one unfinished
// document, to show that the connection survives both and that later requests are still answered.
// The comparison covers the complete log, so an extra or missing packet fails it too.
TEST_F(RouterPeerTest, ExchangeOverTcpMatchesItsTranscript)
{
    const std::string local = kLocal;
    // The x element is closed by y, so the document is malformed, though its packet and request
    // elements are complete.
    std::string badXml = Packet(kRouter, kLocal, "<request transactionId=\\\"8\\\"><x></y></request>");
    // Here the request is complete but the packet element is never closed. The two broken
    // documents use the transaction numbers 8 and 9, far from those the router hands out itself,
    // so an answer to either would stand out in the transcript.
    std::string open = std::string("<packet srcUri=\\\"") + kRouter + "\\\" dstUri=\\\"" + kLocal +
                       "\\\" version=\\\"2\\\"><request transactionId=\\\"9\\\"><x/></request>";
    RouterPeer router(std::string("{\"uri\":\"") + kRouter + "\"}\n"
                      "{\"expect\":\"request\",\"body\":\"ping\"}\n"
                      "{\"reply\":\"<pong/>\"}\n"
                      "{\"split\":\"each\"}\n"
                      "{\"send\":\"<hello/>\"}\n"
                      "{\"expect\":\"response\"}\n"
                      "{\"raw\":\"" + badXml + "\"}\n"
                      "{\"send\":\"<after/>\"}\n"
                      "{\"expect\":\"response\"}\n"
                      "{\"raw\":\"" + open + "\"}\n"
                      "{\"coalesce\":true}\n"
                      "{\"send\":\"<one/>\"}\n"
                      "{\"send\":\"<two/>\"}\n"
                      "{\"expect\":\"response\"}\n"
                      "{\"expect\":\"response\"}\n");
    ASSERT_NE(router.tcpPort, 0);
    ZelStackConfig config;
    ZelStackConfigConstructReliable(&config);
    config.sendDelay = 0;
    Build(ZelTcpTransportGetTransport(&tcp_), config);
    Address address(ZelTcpTransportGetTransport(&tcp_), "127.0.0.1", router.tcpPort);
    ZelRemoteEntity *peer =
        ZelProtocolStackGetRemoteByUri(&stack_, kRouter, ZelTcpTransportGetTransport(&tcp_), address.get());
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(Request(peer, "<ping/>"), nullptr);
    // The transcript is read first and blocks until the script has run. The wait below is still
    // needed: that the router has written its answer does not mean the engine's callback has
    // recorded it.
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_TRUE(WaitResponses(1));
    // The router sent <pong/>, yet the application gets the element with separate start and end
    // tags. The text is thus the engine's own rendering of the parsed response and not the bytes
    // that came in.
    EXPECT_EQ(answers_.responses[0], "<pong></pong>");
    std::string pong = Packet(kLocal, kRouter, "<response transactionId=\\\"%\\\"><pong/></response>");
    // Puts a transaction number in place of the percent sign, on a copy, so the template can be
    // used again: response(3) yields the packet with transactionId=\"3\" around <pong/>.
    auto response = [&](int id) {
        std::string p = pong;
        p.replace(p.find('%'), 1, std::to_string(id));
        return p;
    };
    // Both sides number their own requests from 1, so the ping and the hello carry 1 in opposite
    // directions. The raw documents do not use up numbers of the router: after hello with 1 come
    // after with 2, one with 3 and two with 4, and the engine answers under these numbers.
    std::vector<std::string> expected = {
        In("tcp", Packet(kLocal, kRouter, "<request transactionId=\\\"1\\\"><ping/></request>")),
        Out("tcp", Packet(kRouter, kLocal, "<response transactionId=\\\"1\\\"><pong/></response>")),
        Out("tcp", Packet(kRouter, kLocal, "<request transactionId=\\\"1\\\"><hello/></request>")),
        In("tcp", response(1)),
        Out("tcp", badXml),
        Out("tcp", Packet(kRouter, kLocal, "<request transactionId=\\\"2\\\"><after/></request>")),
        In("tcp", response(2)),
        Out("tcp", open),
        Out("tcp", Packet(kRouter, kLocal, "<request transactionId=\\\"3\\\"><one/></request>")),
        Out("tcp", Packet(kRouter, kLocal, "<request transactionId=\\\"4\\\"><two/></request>")),
        In("tcp", response(3)),
        In("tcp", response(4)),
        "{\"done\":true}",
    };
    EXPECT_EQ(transcript, expected);
    // Three requests and the two of one write reached the application; the
    // malformed and the unfinished frame did not.
    EXPECT_EQ(answers_.requests.load(), 4);
    std::vector<zeltest::CapturedRecord> errors = log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error: Line ");
    // The errors stand in the order the documents were sent, so the second one belongs to the
    // packet that was never closed, and its message has to name the missing end tag.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].message.find("XML: Missing end-tag(s)"), std::string::npos) << errors[1].message;
    ZelRemoteEntityRelease(peer);
}

TEST_F(RouterPeerTest, UnansweredRequestOverUdpIsRetransmittedOnTheVirtualClockThenFails)
{
    // The router discards all that comes in and ends its script after four packets. Four is the
    // full number of attempts: the same ping sent once and repeated three times.
    RouterPeer router("{\"drop\":\"in\",\"all\":true}\n{\"count\":4}\n");
    ASSERT_NE(router.udpPort, 0);
    // The random byte and the clock are both pinned before the stack is built, so that the stack
    // works with them from its first action on. Build's timers and the times compared below would
    // otherwise depend on the run.
    FixRandomByte(255);
    ZelTimeVirtualClockInstall(kStart);
    ZelStackConfig config;
    ZelStackConfigConstructUnreliable(&config);
    config.sendDelay = 0;
    Build(ZelUdpTransportGetTransport(&udp_), config);
    Address address(ZelUdpTransportGetTransport(&udp_), "127.0.0.1", router.udpPort);
    ZelRemoteEntity *peer =
        ZelProtocolStackGetRemoteByUri(&stack_, kRouter, ZelUdpTransportGetTransport(&udp_), address.get());
    ASSERT_NE(Request(peer, "<ping/>"), nullptr);
    // The stack's slot is driven by hand: each step fires what fell due.
    std::vector<ZelTime> sent;
    // Runs 61 steps, from 0 to 30 s inclusive. At the time of each Execute the virtual clock
    // stands at kStart plus t; it moves on at the end of the step, so a send is attributed to the
    // step in which it fell due.
    for (ZelTime t = 0; t <= 30 * kSec; t += 500 * kMs)
    {
        ZelTimerManagerExecute(&timers_, 0);
        for (const zeltest::CapturedRecord &r : log_->Find(ZEL_LOG_LEVEL_SENT, "<ping/>"))
            (void)r;
        // The log holds all sends so far, and whatever exceeds the recorded times is new in this
        // step. At t = 2 s the count goes from 1 to 2, so one entry of 2 s is added; several sends
        // in one step would add t several times.
        size_t n = log_->Find(ZEL_LOG_LEVEL_SENT, "<ping/>").size();
        while (sent.size() < n)
            sent.push_back(t);
        ZelTimeVirtualClockAdvance(500 * kMs);
    }
    // The last pass of the loop moved the clock once more, to 30.5 s, so the slot is run again for
    // anything that fell due in that half second.
    ZelTimerManagerExecute(&timers_, 0);
    std::vector<std::string> transcript = router.Transcript();
    std::string ping = In("udp", Packet(kLocal, kRouter, "<request transactionId=\\\"1\\\"><ping/></request>"), true);
    // All four packets have to be the same, transaction number included, since a repeat is the
    // same request and not a new one.
    EXPECT_EQ(transcript, (std::vector<std::string>{ping, ping, ping, ping, "{\"done\":true}"}));
    // The first send leaves at once because sendDelay is 0. The repeats follow after gaps of 2, 4
    // and 5 s, which gives 2, 6 and 11 s from the start. The steps are 500 ms wide, so the times
    // are exact to that grain.
    EXPECT_EQ(sent, (std::vector<ZelTime>{0, 2 * kSec, 6 * kSec, 11 * kSec}));
    ASSERT_TRUE(WaitResponses(1));
    // The handler is told of the failure by a null response, which OnResponse stored as this text.
    EXPECT_EQ(answers_.responses[0], "<null>");
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "No response received for request 1").size(), 1u);
    ZelRemoteEntityRelease(peer);
    // The stack is destroyed here and not in TearDown because it has run on the virtual clock and
    // must be gone before that clock is uninstalled. Clearing built_ keeps TearDown from
    // destroying it a second time.
    ZelProtocolStackDestruct(&stack_);
    built_ = false;
    ZelTimeVirtualClockUninstall();
}

// The second packet to reach the router is discarded: the first is the ping, the second is the
// engine's answer to hello. The script then resends hello under its old transaction number, by
// which the engine can tell a repeat from a new request.
TEST_F(RouterPeerTest, LostResponseOverUdpIsRepeatedIdenticallyAndAcknowledged)
{
    // The engine's answer to the router's request is lost; the router asks
    // again and gets the retained response, while the application saw the
    // request once. The answer's packet also acknowledges the response the
    // engine received before.
    RouterPeer router(std::string("{\"uri\":\"") + kRouter + "\"}\n"
                      "{\"drop\":\"in\",\"nth\":2}\n"
                      "{\"expect\":\"request\",\"body\":\"ping\"}\n"
                      "{\"reply\":\"<pong/>\"}\n"
                      "{\"send\":\"<hello/>\"}\n"
                      "{\"count\":2}\n"
                      "{\"resend\":true}\n"
                      "{\"expect\":\"response\"}\n");
    ASSERT_NE(router.udpPort, 0);
    ZelStackConfig config;
    ZelStackConfigConstructUnreliable(&config);
    config.sendDelay = 0;
    Build(ZelUdpTransportGetTransport(&udp_), config);
    Address address(ZelUdpTransportGetTransport(&udp_), "127.0.0.1", router.udpPort);
    ZelRemoteEntity *peer =
        ZelProtocolStackGetRemoteByUri(&stack_, kRouter, ZelUdpTransportGetTransport(&udp_), address.get());
    ASSERT_NE(Request(peer, "<ping/>"), nullptr);
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_TRUE(WaitResponses(1));
    EXPECT_EQ(answers_.responses[0], "<pong></pong>");
    // The router sent hello twice, but the handler ran once; the second answer came from what the
    // stack had kept.
    EXPECT_EQ(answers_.requests.load(), 1);
    std::string hello = Packet(kRouter, kLocal, "<request transactionId=\\\"1\\\"><hello/></request>");
    std::string answer = "<response transactionId=\\\"1\\\"><pong/></response>";
    // What is repeated is the response element and not the whole packet. The lost packet also
    // carried <ack>1</ack> for the pong, while the repeat holds the response alone, so the
    // acknowledgement is expected in the first of the two only.
    std::vector<std::string> expected = {
        In("udp", Packet(kLocal, kRouter, "<request transactionId=\\\"1\\\"><ping/></request>")),
        Out("udp", Packet(kRouter, kLocal, "<response transactionId=\\\"1\\\"><pong/></response>")),
        Out("udp", hello),
        In("udp", Packet(kLocal, kRouter, "<ack>1</ack>" + answer), true),
        Out("udp", hello),
        In("udp", Packet(kLocal, kRouter, answer)),
        "{\"done\":true}",
    };
    EXPECT_EQ(transcript, expected);
    ZelRemoteEntityRelease(peer);
}


// Session control against the router's SCXP layer ---------------------------------

struct SessionEvents
{
    ZelScxpSessionListener base;
    std::atomic<ZelScxpSessionHandle> incoming{nullptr};  // with a reference, when taken
    // Whether a session opened by the router is accepted. By default the listener turns it away; a
    // test that wants the session sets this before the router can send its initiate.
    bool take = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        changed.notify_all();
    }
    // Waits up to 20 s of real time for at least n events and returns at once if they are already
    // there. It does not run the hand-driven timers, so a test on the virtual clock uses
    // PumpUntilEvents while work still has to leave that slot.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
    }
};

SessionEvents *Events(ZelScxpSessionListener *l)
{
    return (SessionEvents *)l;
}

// The callbacks are matched to the table by position, so their order has to follow the declaration
// of the ops type. Most of them turn a call into one line of text; the one with an unnamed flag
// and an empty body leaves no event, so tests cannot wait for it.
const ZelScxpSessionListenerOps kSessionEventOps = {
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle s, ZelBool, const ZelVector_ZelString *) -> ZelInt32 {
        // A result of 1 refuses the router's session and leaves no event. With 0 the listener
        // keeps it, and then it needs a reference of its own, which the test releases at its end.
        if (!Events(l)->take)
            return 1;
        ZelScxpSessionAddReference(s);
        // The handle is stored before the event is added. A test woken by "Initiated" reads the
        // handle next, and in the opposite order it could still find null.
        Events(l)->incoming = s;
        Events(l)->Add("Initiated");
        return 0;
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { Events(l)->Add("SessionEstablished"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelScxpTerminationReason reason) {
        Events(l)->Add(std::string("SessionTerminated(") + ZelScxpTerminationReasonToCStr(reason) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { Events(l)->Add("TerminateCompleted"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelBool offer) {
        Events(l)->Add(std::string("RemoteUpdated(") + (offer ? "true" : "false") + ")");
    },
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool) {},
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelUint32 source, const ZelShowParameters *) {
        Events(l)->Add("RemoteShowSource(" + std::to_string(source) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelUint32 source) {
        Events(l)->Add("RemoteHideSource(" + std::to_string(source) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, const char *protocol, const char *content, ZelUint32 length) {
        // The content is built from its pointer and length, so it is not taken to end with a zero
        // byte.
        Events(l)->Add(std::string("GenericCommandReceived(") + protocol + "," + std::string(content, length) + ")");
    },
};

// A session with the router at port over "TCP" or "UDP", reporting to events.
ZelScxpSessionHandle CreateRouterSession(ZelScxpSignalingStack *scxp, ZelUint16 port, const char *transport,
                                         SessionEvents *events)
{
    events->base.ops = &kSessionEventOps;
    const std::string remoteText =
        "scxp:router@127.0.0.1:" + std::to_string(port) + ";transport=" + transport;
    ZelUri uri;
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(scxp);
    ZelScxpSessionHandle session = (*api)->CreateSession(api, &uri, nullptr, &events->base);
    ZelUriDestruct(&uri);
    return session;
}

// Runs the hand-driven slot (sends due now leave from it) until the listener
// has heard n events; false after 20 s of real time.
bool PumpUntilEvents(ZelTimerManager *timers, SessionEvents &events, size_t n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        // Executed without holding the events lock. A callback fired from the slot may call Add,
        // which takes that same lock, and the thread would then wait for itself. The check has its
        // own small scope so that the lock is free again before the yield.
        ZelTimerManagerExecute(timers, 0);
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            if (events.events.size() >= n)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}


// A SCXP stack over one of the fixture's transports: TCP with the loop's own
// timers, or UDP with the hand-driven slot on the virtual clock.
class ScxpOverTcp
{
public:
    explicit ScxpOverTcp(RouterPeerTest *test, bool udp = false) : test_(test), udp_(udp) {}
    ~ScxpOverTcp()
    {
        if (built_)
            ZelScxpSignalingStackDestruct(&scxp);
        if (registered_)
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Transport());
        if (initialized_)
            ZelScxpSignalingStackUninitialize();
    }
    // Every step runs only if the one before succeeded, since the conditions stop at the first
    // false value. A failure leaves the flags of the steps already done set, so the destructor
    // cleans up after a half-finished start as well.
    bool Start(const char *listenerUri)
    {
        initialized_ = ZelScxpSignalingStackInitialize();
        registered_ = initialized_ && ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Transport());
        // The timers decide how a test has to be written. Over TCP the loop runs them by itself
        // and waiting is enough; over UDP nothing leaves until the test executes the slot, which
        // lets it line up sends with the virtual clock.
        built_ = registered_ && ZelScxpSignalingStackConstruct(&scxp, udp_ ? test_->SlotTimers() : test_->LoopTimers(),
                                                               ZelAllocatorGetDefault());
        if (!built_)
            return false;
        ZelUri uri;
        ZelUriConstructCStr(&uri, listenerUri, ZelAllocatorGetDefault());
        Address local(Transport(), "127.0.0.1", 0);
        bool ok = ZelScxpSignalingStackAddListener(&scxp, &uri, local.get());
        ZelUriDestruct(&uri);
        return ok && ZelScxpSignalingStackStart(&scxp);
    }
    ZelScxpSignalingStack scxp;

private:
    ZelTransport *Transport() { return udp_ ? test_->Udp() : test_->Tcp(); }
    RouterPeerTest *test_;
    bool udp_;
    bool initialized_ = false;
    bool registered_ = false;
    bool built_ = false;
};

// One full session opened by the engine, with the router's answer, accept and terminate, compared
// packet by packet. It pins the exact wording of the short-form documents, so a change in element
// order or in a default value shows up here.
TEST_F(RouterPeerTest, EngineInitiatedSessionOverTcpMatchesItsTranscript)
{
    const char *client = "scxp:client@127.0.0.1;transport=TCP";
    const char *routerUri = "scxp:router@127.0.0.1;transport=TCP";
    // The router's session layer answers the initiate by itself; the script only waits until that
    // exchange has settled and then terminates. The endpoint id is checked in the initiate, so it
    // has to be set on the session before Initiate is called.
    RouterPeer router(std::string("{\"uri\":\"") + routerUri + "\"}\n"
                      "{\"scxp\":{}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\",\"members\":{\"endpointId\":\"ep-1\"}}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"scxp_send\":\"<sTerm></sTerm>\",\"result\":200}\n");
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(client));
    ZelScxpSignalingStack &scxp = over.scxp;
    ZelUri uri;

    SessionEvents events;
    events.base.ops = &kSessionEventOps;
    const std::string remoteText = "scxp:router@127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&scxp);
    ZelScxpSessionHandle session = (*api)->CreateSession(api, &uri, nullptr, &events.base);
    ZelUriDestruct(&uri);
    ASSERT_NE(session, nullptr);
    (*session)->SetLocalEndpointId(session, "ep-1");
    ZelVector_ZelIdentity ids;
    ZelVector_ZelIdentityConstructDefault(&ids, ZelAllocatorGetDefault());
    ZelIdentity id;
    ZelIdentityConstructCStr(&id, "client", "1.0", ZelAllocatorGetDefault());
    ZelVector_ZelIdentityPushBack(&ids, &id);
    ZelIdentityDestruct(&id);
    (*session)->SetLocalIdentities(session, &ids);
    ZelVector_ZelIdentityDestruct(&ids);
    ASSERT_TRUE((*session)->Initiate(session, nullptr));

    std::vector<std::string> transcript = router.Transcript();
    // Update and establishment come from the router's answer and accept, the third event from its
    // terminate. The transcript was read before, but the last callback may still be under way on
    // the engine's side.
    ASSERT_TRUE(events.WaitFor(3));
    EXPECT_EQ(events.events, (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished",
                                                       "SessionTerminated(remote terminated)"}));
    // The engine addresses the router by host, port and transport, without the user name in the
    // session's URI, while the router calls itself by routerUri. That is why the two directions do
    // not mirror each other's source and destination.
    const std::string key = "scxp:127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    auto engine = [&](const std::string &message) { return In("tcp", Packet(client, key.c_str(), message)); };
    auto peer = [&](const std::string &message) { return Out("tcp", Packet(routerUri, client, message)); };
    auto commands = [](const char *from, const std::string &command) {
        return std::string("<commands version=\\\"1\\\"><from>") + from + "</from><command>" + command +
               "</command></commands>";
    };
    // In a reply the local id is that of the side that sent the command. The answer to the
    // engine's initiate therefore carries 1 and 100, and the engine's answers to the router's
    // commands carry 100 and 1.
    auto replies = [](const char *from, int local, int remote) {
        return std::string("<replies version=\\\"1\\\"><from>") + from +
               "</from><reply result=\\\"200\\\"><dialogId><local>" + std::to_string(local) + "</local><remote>" +
               std::to_string(remote) + "</remote></dialogId></reply></replies>";
    };
    auto request = [](int id, const std::string &body) {
        return "<request transactionId=\\\"" + std::to_string(id) + "\\\">" + body + "</request>";
    };
    auto response = [](int id, const std::string &body) {
        return "<response transactionId=\\\"" + std::to_string(id) + "\\\">" + body + "</response>";
    };
    // The dialog as the router writes it in its own commands: 100 is the id it gave out and 1 the
    // engine's.
    const std::string routerIds = "<dialogId><local>100</local><remote>1</remote></dialogId>";
    // The engine's initiate is its transaction 1 and names just its own dialog id, as the router's
    // is not yet known. The router's commands run from 1000 to 1002, and the engine answers each
    // under the same number with result 200.
    std::vector<std::string> expected = {
        engine(request(1, commands(client, "<dialogId><local>1</local></dialogId><sInit><dt></dt><caps><bw>0</bw>"
                                           "</caps><id><n>client</n><v>1.0</v></id><ff>false</ff><to>" +
                                               remoteText + "</to><epId>ep-1</epId></sInit>"))),
        peer(response(1, replies(routerUri, 1, 100))),
        peer(request(1000, commands(routerUri, routerIds + "<sAns><dt>router</dt><caps><sup>audio video</sup>"
                                                           "<bw>2048</bw></caps></sAns>"))),
        engine(response(1000, replies(client, 100, 1))),
        peer(request(1001, commands(routerUri, routerIds + "<sAcc></sAcc>"))),
        engine(response(1001, replies(client, 100, 1))),
        peer(request(1002, commands(routerUri, routerIds + "<sTerm></sTerm>"))),
        engine(response(1002, replies(client, 100, 1))),
        "{\"done\":true}",
    };
    EXPECT_EQ(transcript, expected);

    // Released while the stack wrapper is still in scope, as the session belongs to that stack.
    ZelScxpSessionRelease(session);
}


// The router opens the session with the long element names, and the test then answers and accepts
// it. Automatic answers are off, so the first reply comes from the queued 403 and the router's own
// initiate goes out under dialog id 200.
TEST_F(RouterPeerTest, RouterInitiatedSessionWithLongNamesIsAnsweredAndAccepted)
{
    const char *client = "scxp:client@127.0.0.1;transport=TCP";
    const char *routerUri = "scxp:router@127.0.0.1;transport=TCP";
    // The engine connects first with a request the router refuses, so that
    // the router has a connection to speak on.
    RouterPeer router(std::string("{\"uri\":\"") + routerUri + "\"}\n"
                      "{\"scxp\":{\"auto\":false,\"long\":true}}\n"
                      "{\"scxp_reply\":403}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_send\":\"<sInit><dt>router</dt><caps><bw>512</bw></caps></sInit>\",\"dialog\":[200,0],"
                      "\"result\":200}\n"
                      "{\"scxp_expect\":\"sessionAnswer\",\"members\":{\"displayText\":\"ep\"}}\n"
                      "{\"scxp_expect\":\"sessionAccept\",\"members\":{\"endpointId\":\"ep-2\"}}\n");
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(client));
    ZelScxpSignalingStack &scxp = over.scxp;
    ZelUri uri;
    SessionEvents events;
    events.base.ops = &kSessionEventOps;
    // Set before the listener is handed to the stack, since the router's initiate can arrive as
    // soon as the first session has been refused.
    events.take = true;
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&scxp);
    (*api)->SetSessionListener(api, &events.base, nullptr);

    const std::string remoteText = "scxp:router@127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    ZelScxpSessionHandle first = (*api)->CreateSession(api, &uri, nullptr, &events.base);
    ZelUriDestruct(&uri);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE((*first)->Initiate(first, nullptr));
    // The refusal ends the first session; the router's own initiate arrives
    // in long names and is taken.
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.events[0], "SessionTerminated(remote rejected)");
    EXPECT_EQ(events.events[1], "Initiated");
    // This handle carries the reference that the callback took, so it stays valid until the
    // release at the end of the test, whatever the stack does with its own.
    ZelScxpSessionHandle session = events.incoming.load();
    ASSERT_NE(session, nullptr);
    (*session)->SetLocalDisplayText(session, "ep");
    (*session)->SetLocalEndpointId(session, "ep-2");
    ZelSessionCapabilities caps;
    // Default capabilities are enough here. The script looks for an answer first and an accept
    // after it, so the capabilities are set before Accept is called, and the display text and
    // endpoint id that the two steps check are set before both.
    ZelSessionCapabilitiesConstructDefault(&caps, ZelAllocatorGetDefault());
    EXPECT_TRUE((*session)->SetLocalCapabilities(session, &caps));
    ZelSessionCapabilitiesDestruct(&caps);
    EXPECT_TRUE((*session)->Accept(session));
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // The router's initiate in long names, answered with its dialog ids.
    bool longInitiate = false, answered = false;
    // Both facts may be on different lines, so they are gathered over the whole transcript. The
    // engine's id in the reply is 2 because its own refused session already used 1, and the local
    // id 200 is the one the router chose.
    for (const std::string &line : transcript)
    {
        longInitiate = longInitiate || line.find("<sessionInitiate><displayText>router</displayText>") != std::string::npos;
        answered = answered || line.find("<reply result=\\\"200\\\"><dialogId><local>200</local><remote>2</remote>"
                                         "</dialogId></reply>") != std::string::npos;
    }
    EXPECT_TRUE(longInitiate);
    EXPECT_TRUE(answered);

    (*session)->Stop(session);
    ZelScxpSessionRelease(session);
    ZelScxpSessionRelease(first);
}


// Counts of log lines, waited for in real time while the virtual clock
// stands still and the slot runs what falls due now.
bool WaitForLog(zeltest::CapturingListener *log, ZelTimerManager *timers, ZelLogLevel level, const std::string &text,
                size_t n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log->Find(level, text).size() < n)
    {
        ZelTimerManagerExecute(timers, 0);
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The run has two halves: in the first the router answers two refreshes, in the second it is mute
// and the session has to end by itself. In both the test moves the clock, but it holds it still
// while a reply is on its way in real time.
TEST_F(RouterPeerTest, RefreshesOverUdpOncePerWatchdogPeriodThenAMuteRouterEndsTheSession)
{
    const char *client = "scxp:client@127.0.0.1;transport=UDP";
    // Over UDP the router names itself as the engine knows it: by host, port
    // and transport.
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                      "{\"scxp\":{}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"scxp_expect\":\"sessionInitiate\",\"members\":{\"expires\":\"0\"},\"absent\":[\"capabilities\"]}\n"
                      "{\"scxp_expect\":\"sessionInitiate\",\"members\":{\"expires\":\"0\"},\"absent\":[\"capabilities\"]}\n"
                      "{\"mute\":true}\n");
    ASSERT_NE(router.udpPort, 0);
    FixRandomByte(0);
    // The clock is installed before the stack exists, and the block below ends before it is
    // uninstalled, so the stack runs its whole life on virtual time.
    ZelTimeVirtualClockInstall(kStart);
    {
        ScxpOverTcp over(this, true);
        ASSERT_TRUE(over.Start(client));
        SessionEvents events;
        ZelScxpSessionHandle session = CreateRouterSession(&over.scxp, router.udpPort, "UDP", &events);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE((*session)->Initiate(session, nullptr));
        auto pump = [&](size_t n) { return PumpUntilEvents(&timers_, events, n); };
        // The two events are the remote update and the establishment. From here on the clock may
        // move without running into the opening exchange.
        ASSERT_TRUE(pump(2));
        // Two answered watchdog periods: one refresh each, answered before
        // the clock moves on.
        // Every initiate after the first is a refresh.
        const std::string initiateSent = "<sessionInitiate>";
        size_t refreshes = 0;
        for (int step = 0; step < 140; step++)  // 70 s in 500 ms steps
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
            size_t n = 0;
            // The same element also appears in other log lines, so a match counts only if the line
            // begins with the mark of a sent request; rfind with position 0 tests just the
            // beginning. One is then taken off for the opening initiate.
            for (const zeltest::CapturedRecord &r : log_->Find(ZEL_LOG_LEVEL_INFO, initiateSent))
                n += r.message.rfind("---> Request ", 0) == 0 ? 1 : 0;
            n = n > 0 ? n - 1 : 0;
            if (n > refreshes)
            {
                refreshes = n;
                // The clock stays put until the reply to this refresh has been logged. The opening
                // initiate has such a line too, so the first refresh needs two in all and the
                // second needs three. Moving on earlier would let time-outs fire though the router
                // did answer.
                ASSERT_TRUE(WaitForLog(log_, &timers_, ZEL_LOG_LEVEL_INFO, "<sessionInitiate>: OK", refreshes + 1));
            }
        }
        // Exactly two in 70 s of virtual time: fewer would mean a missed refresh, more would mean
        // that a period produced more than one.
        EXPECT_EQ(refreshes, 2u);
        std::vector<std::string> transcript = router.Transcript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.back(), "{\"done\":true}");
        // The router says nothing more: the next whole period ends it.
        for (int step = 0; step < 130 && events.events.size() < 3; step++)
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
        }
        ASSERT_TRUE(events.WaitFor(3));
        EXPECT_EQ(events.events[2], "SessionTerminated(session expired)");
        // The event text alone does not tell why the session expired; the log line shows that it
        // was the watchdog and that it acted once.
        EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Terminating session on watchdog expiry").size(), 1u);
        ZelScxpSessionRelease(session);
        // Transactions still waiting end on the clock.
        for (int step = 0; step < 80; step++)
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
        }
    }
    ZelTimeVirtualClockUninstall();
}

// A refresh the router answers 404 ends the session at once (UDP, on the
// virtual clock, as the refresh test above).
TEST_F(RouterPeerTest, ARefreshTheRouterRefusesEndsTheSessionAtOnce)
{
    const char *client = "scxp:client@127.0.0.1;transport=UDP";
    // The 404 is queued after the opening exchange has settled and before the refresh is expected,
    // so it meets the refresh and not the opening initiate, which the router's session layer
    // answers by itself.
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                      "{\"scxp\":{}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"scxp_reply\":404}\n"
                      "{\"scxp_expect\":\"sessionInitiate\",\"members\":{\"expires\":\"0\"}}\n");
    ASSERT_NE(router.udpPort, 0);
    FixRandomByte(0);
    ZelTimeVirtualClockInstall(kStart);
    {
        ScxpOverTcp over(this, true);
        ASSERT_TRUE(over.Start(client));
        SessionEvents events;
        ZelScxpSessionHandle session = CreateRouterSession(&over.scxp, router.udpPort, "UDP", &events);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE((*session)->Initiate(session, nullptr));
        auto pump = [&](size_t n) { return PumpUntilEvents(&timers_, events, n); };
        ASSERT_TRUE(pump(2));
        // Up to the first refresh; its 404 ends the session without waiting
        // for the watchdog.
        // The clock moves until the refresh has left (the second initiate),
        // then stands still while the router's refusal comes back.
        auto initiatesSent = [&] {
            size_t n = 0;
            for (const zeltest::CapturedRecord &r : log_->Find(ZEL_LOG_LEVEL_INFO, "<sessionInitiate>"))
                n += r.message.rfind("---> Request ", 0) == 0 ? 1 : 0;
            return n;
        };
        // Each step gives the stack's threads a moment of real time to send
        // what fell due, so that a slow machine does not let the clock run
        // on past the refresh's own time-out before the router can answer.
        for (int step = 0; step < 80 && initiatesSent() < 2; step++)
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
            // Up to 20 ms of real time for a step, cut short when the second initiate appears.
            // Most steps have nothing to send and use the whole wait, so the loop costs at most
            // about 1.6 s.
            const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (initiatesSent() < 2 && std::chrono::steady_clock::now() < settle)
                std::this_thread::yield();
        }
        ASSERT_EQ(initiatesSent(), 2u);
        ASSERT_TRUE(WaitForLog(log_, &timers_, ZEL_LOG_LEVEL_ERROR,
                               "Terminating session on Refresh NACK (Unknown dialog)", 1));
        // The log line can be written before the listener is called, so the event is waited for as
        // well, with the slot still being run.
        ASSERT_TRUE(pump(3));
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_EQ(events.events[2], "SessionTerminated(session expired)");
        }
        EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Terminating session on Refresh NACK (Unknown dialog)").size(), 1u);
        // No line from the watchdog may exist: the session ended on the refusal itself, before the
        // period ran out.
        EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Terminating session on watchdog expiry").size(), 0u);
        std::vector<std::string> transcript = router.Transcript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.back(), "{\"done\":true}");
        ZelScxpSessionRelease(session);
        for (int step = 0; step < 80; step++)
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
        }
    }
    ZelTimeVirtualClockUninstall();
}

// The router refusing an initiate as busy, then not answering one at all
// (UDP, on the virtual clock: the request's time-out ends the second).
TEST_F(RouterPeerTest, BusyAndUnansweredInitiatesEndTheirSessions)
{
    const char *client = "scxp:client@127.0.0.1;transport=UDP";
    // Both replies are queued before the first initiate: queued after the
    // first was seen, the second could come too late for the second initiate.
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                      "{\"scxp\":{\"auto\":false}}\n"
                      "{\"scxp_reply\":520}\n"
                      "{\"scxp_reply\":null}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n");
    ASSERT_NE(router.udpPort, 0);
    FixRandomByte(0);
    ZelTimeVirtualClockInstall(kStart);
    {
        ScxpOverTcp over(this, true);
        ASSERT_TRUE(over.Start(client));
        // The flag tells whether the end depends on time. The refusal arrives by itself once the
        // request is out, while the unanswered request ends only if the test moves the clock.
        struct Case
        {
            const char *event;
            bool waitsForTheClock;
        } cases[] = {{"SessionTerminated(remote busy)", false}, {"SessionTerminated(no response)", true}};
        // Holds the sessions past the loop, so their references are given up together after both
        // cases have ended.
        std::vector<ZelScxpSessionHandle> sessions;
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.event);
            SessionEvents events;
            ZelScxpSessionHandle session = CreateRouterSession(&over.scxp, router.udpPort, "UDP", &events);
            ASSERT_NE(session, nullptr);
            ASSERT_TRUE((*session)->Initiate(session, nullptr));
            // Takes the lock, as the callback may add the event from another thread while the loop
            // below is looking.
            auto ended = [&] {
                std::lock_guard<std::mutex> lock(events.mutex);
                return !events.events.empty();
            };
            if (c.waitsForTheClock)
            {
                // The request leaves and reaches the router before the clock
                // moves on to its time-out.
                ASSERT_TRUE(WaitForLog(log_, &timers_, ZEL_LOG_LEVEL_INFO, "---> Request", 2));
                for (int step = 0; step < 80 && !ended(); step++)
                {
                    ZelTimeVirtualClockAdvance(500 * kMs);
                    ZelTimerManagerExecute(&timers_, 0);
                }
            }
            // For the busy case this is the actual wait. For the other one it normally returns at
            // once, and if no event came the comparison below fails with the events that were
            // seen.
            PumpUntilEvents(&timers_, events, 1);
            {
                std::lock_guard<std::mutex> lock(events.mutex);
                EXPECT_EQ(events.events, std::vector<std::string>{c.event});
            }
            // Kept until both are done, so the second request does not
            // reuse the first one's transaction number on a new entity.
            sessions.push_back(session);
        }
        for (ZelScxpSessionHandle session : sessions)
            ZelScxpSessionRelease(session);
        std::vector<std::string> transcript = router.Transcript();
        ASSERT_FALSE(transcript.empty());
        // Prints all lines on a mismatch, because the last one alone does not show which step of
        // the script failed.
        EXPECT_EQ(transcript.back(), "{\"done\":true}") << ::testing::PrintToString(transcript);
        for (int step = 0; step < 80; step++)
        {
            ZelTimeVirtualClockAdvance(500 * kMs);
            ZelTimerManagerExecute(&timers_, 0);
        }
    }
    ZelTimeVirtualClockUninstall();
}

// Session control against the router: the cases beyond the opening -------------

const char *kTcpClient = "scxp:client@127.0.0.1;transport=TCP";
const char *kTcpRouter = "scxp:router@127.0.0.1;transport=TCP";

// The router's scenario: its URI, its session layer, then the steps given.
std::string RouterScenario(const std::string &steps, const char *uri = kTcpRouter, const char *layer = "{}")
{
    return std::string("{\"uri\":\"") + uri + "\"}\n{\"scxp\":" + layer + "}\n" + steps;
}

// The steps of a session the engine opens and the router answers.
const char *kRouterAnswers = "{\"scxp_expect\":\"sessionInitiate\"}\n"
                             "{\"scxp_settled\":true}\n";

// A session to the router on its TCP port; initiated at once unless told.
ZelScxpSessionHandle OpenSession(ZelScxpSignalingStack *scxp, const RouterPeer &router, SessionEvents *events,
                                 bool initiate = true)
{
    ZelScxpSessionHandle session = CreateRouterSession(scxp, router.tcpPort, "TCP", events);
    if (session != nullptr && initiate && !(*session)->Initiate(session, nullptr))
    {
        ZelScxpSessionRelease(session);
        return nullptr;
    }
    return session;
}

// Returns a copy made under the lock, so a test can compare and print the events while callbacks
// go on adding to the original.
std::vector<std::string> EventsNow(SessionEvents &events)
{
    std::lock_guard<std::mutex> lock(events.mutex);
    return events.events;
}

// True when a line of the transcript holds every one of the texts.
bool HasLine(const std::vector<std::string> &transcript, const std::vector<std::string> &texts)
{
    for (const std::string &line : transcript)
    {
        bool all = true;
        for (const std::string &t : texts)
            all = all && line.find(t) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// Commands that reach no dialog, or that the stack must not take, each as the
// router sends them on the open session's connection; the session stays.
TEST_F(RouterPeerTest, CommandsThatReachNoDialogAreRefusedAndTheSessionStays)
{
    // Two terminates for dialogs that do not exist. The same pair is sent with and without the
    // atomic attribute, so the differing number of answers comes from that attribute alone.
    const std::string twoUnknown = "<command><dialogId><local>3</local><remote>9</remote></dialogId><sTerm></sTerm>"
                                   "</command><command><dialogId><local>4</local><remote>8</remote></dialogId>"
                                   "<sTerm></sTerm></command>";
    // The ids are those of the open session, so this terminate would end it if the engine acted on
    // the document despite its version.
    const std::string endSession = "<command><dialogId><local>100</local><remote>1</remote></dialogId>"
                                   "<sTerm></sTerm></command>";
    // Wraps the commands and escapes the quotes, as the result becomes a JSON string of the
    // script: version="2" turns into version=\"2\". The sender is left as {from} for the router to
    // fill in.
    auto doc = [](const std::string &attributes, const std::string &commands) {
        std::string text = "<commands " + attributes + "><from>{from}</from>" + commands + "</commands>";
        std::string escaped;
        for (char c : text)
            escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        return escaped;
    };
    // The first two commands each get one half of the dialog right: 100 with an engine id that was
    // never given out, then the engine's id 1 with a foreign 101. Both have to end in 404, so the
    // engine matches the pair and not just its own number.
    RouterPeer router(RouterScenario(
        std::string(kRouterAnswers) +
        // A dialog id the engine never gave out, and the right id under
        // another sender's id.
        "{\"scxp_send\":\"<sTerm></sTerm>\",\"dialog\":[100,9],\"result\":404}\n"
        "{\"scxp_send\":\"<sTerm></sTerm>\",\"dialog\":[101,1],\"result\":404}\n"
        // A subscription nobody listens for; an initiate without capabilities.
        "{\"scxp_send\":\"<sub><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur></sub>\",\"dialog\":[300,0],\"result\":501}\n"
        "{\"scxp_send\":\"<sInit><dt>x</dt></sInit>\",\"dialog\":[301,0],\"result\":407}\n"
        // Another protocol version: no response at all, and the terminate
        // inside is not carried out.
        "{\"scxp_doc\":\"" + doc("version=\"2\"", endSession) + "\",\"codes\":null}\n"
        // Atomic documents stop at the first failure; others answer each.
        "{\"scxp_doc\":\"" + doc("atomic=\"2\" version=\"1\"", twoUnknown) + "\",\"codes\":[404]}\n"
        "{\"scxp_doc\":\"" + doc("version=\"1\"", twoUnknown) + "\",\"codes\":[404,404]}\n"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SessionEvents events;
    ZelScxpSessionHandle session = OpenSession(&over.scxp, router, &events);
    ASSERT_NE(session, nullptr);
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(EventsNow(events), (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished"}));
    const std::string key = "scxp:127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    // The version error names the router by the engine's key for it, host, port and transport, and
    // is logged once for the one document of another version.
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Invalid SCXP version used by " + key).size(), 1u);
    (*session)->Stop(session);
    ZelScxpSessionRelease(session);
}

// The engine's terminate is answered and completes; the router's terminate
// ends the next session, and the same terminate again finds no dialog.
TEST_F(RouterPeerTest, TerminatesBothWaysAgainstTheRouter)
{
    RouterPeer router(RouterScenario(std::string(kRouterAnswers) +
                                     "{\"scxp_expect\":\"sessionTerminate\"}\n" + kRouterAnswers +
                                     "{\"scxp_send\":\"<sTerm></sTerm>\",\"result\":200}\n"
                                     "{\"scxp_send\":\"<sTerm></sTerm>\",\"dialog\":[101,2],\"result\":404}\n"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SessionEvents first;
    ZelScxpSessionHandle a = OpenSession(&over.scxp, router, &first);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(first.WaitFor(2));
    // Called after the establishment, when both ids are known, so a terminate goes out and the
    // router's answer to it brings the completion event.
    EXPECT_TRUE((*a)->Terminate(a));
    ASSERT_TRUE(first.WaitFor(3));
    EXPECT_EQ(EventsNow(first),
              (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished", "TerminateCompleted"}));

    SessionEvents second;
    ZelScxpSessionHandle b = OpenSession(&over.scxp, router, &second);
    ASSERT_NE(b, nullptr);
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // The third event comes from the first of the router's two terminates. The second one is
    // answered with 404 and must not add another.
    ASSERT_TRUE(second.WaitFor(3));
    EXPECT_EQ(EventsNow(second), (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished",
                                                           "SessionTerminated(remote terminated)"}));
    // The engine's terminate named both ids.
    EXPECT_TRUE(HasLine(transcript, {"\"dir\":\"in\"", "<dialogId><local>1</local><remote>100</remote></dialogId>"
                                                       "<sTerm></sTerm>"}));
    // Both references are kept to the end, after the router has finished with both dialogs.
    ZelScxpSessionRelease(a);
    ZelScxpSessionRelease(b);
}

// A terminate before the initiate's reply sends nothing; the reply, late
// from the router, completes it.
TEST_F(RouterPeerTest, TerminateWhileInitiatingCompletesOnTheRoutersLateReply)
{
    // The closing wait is longer than the delay of the reply, 1000 against 500, so anything the
    // engine sent on receiving the late reply would still be in the transcript.
    RouterPeer router(RouterScenario("{\"scxp_reply\":200,\"late\":500}\n"
                                     "{\"scxp_expect\":\"sessionInitiate\"}\n"
                                     "{\"wait\":1000}\n",
                                     kTcpRouter, "{\"auto\":false}"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SessionEvents events;
    ZelScxpSessionHandle session = OpenSession(&over.scxp, router, &events);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE((*session)->Terminate(session));
    ASSERT_TRUE(events.WaitFor(1));
    // The completion is the sole event: the late 200 must not first report the session as
    // established.
    EXPECT_EQ(EventsNow(events), std::vector<std::string>{"TerminateCompleted"});
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // Counts what came from the engine. With the router sending no requests of its own, the
    // initiate is all that is allowed, and a terminate sent early or late would make it two.
    size_t fromEngine = 0;
    for (const std::string &line : transcript)
        fromEngine += line.find("\"dir\":\"in\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(fromEngine, 1u);  // the initiate alone
    EXPECT_FALSE(HasLine(transcript, {"<sTerm>"}));
    ZelScxpSessionRelease(session);
}

// Show and hide go to the router as one source each; the router's own show
// command and a generic command of another protocol reach the listener.
TEST_F(RouterPeerTest, ShowHideAndGenericCommandsAgainstTheRouter)
{
    // Show and hide both travel as a further initiate with one source in its capabilities, so the
    // script expects two more. In the router's own initiate source 5 has no enabled attribute and
    // is reported as shown, while 6 is marked false and is reported as hidden.
    RouterPeer router(RouterScenario(
        std::string(kRouterAnswers) +
        "{\"scxp_expect\":\"sessionInitiate\"}\n"
        "{\"scxp_expect\":\"sessionInitiate\"}\n"
        "{\"scxp_send\":\"<sInit><dt>r</dt><caps><rxsrc><sid>5</sid></rxsrc><rxsrc enabled=\\\"false\\\"><sid>6</sid>"
        "</rxsrc></caps></sInit>\",\"result\":200}\n"
        "{\"scxp_send\":\"<genCmd protocol=\\\"cmcp\\\"><cnt>hello</cnt></genCmd>\",\"result\":200}\n"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SessionEvents events;
    ZelScxpSessionHandle session = OpenSession(&over.scxp, router, &events);
    ASSERT_NE(session, nullptr);
    // The session has to be established before sources are shown, so that the two initiates follow
    // the opening one that the script has already consumed.
    ASSERT_TRUE(events.WaitFor(2));
    ZelShowParameters show;
    // All fields zero, which the engine writes as an empty <p></p> element in the expected
    // document.
    memset(&show, 0, sizeof show);
    EXPECT_TRUE((*session)->ShowSource(session, 42, &show));
    EXPECT_TRUE((*session)->HideSource(session, 43));
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // Two events from the opening, then one for each of the router's sources and one for the
    // generic command.
    ASSERT_TRUE(events.WaitFor(5));
    EXPECT_EQ(EventsNow(events),
              (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished", "RemoteShowSource(5)",
                                        "RemoteHideSource(6)", "GenericCommandReceived(cmcp,hello)"}));
    EXPECT_TRUE(HasLine(transcript, {"\"dir\":\"in\"", "<caps><rxsrc><sid>42</sid><p></p></rxsrc></caps>"}));
    EXPECT_TRUE(HasLine(transcript, {"\"dir\":\"in\"", "<rxsrc enabled=\\\"false\\\"><sid>43</sid></rxsrc>"}));
    (*session)->Stop(session);
    ZelScxpSessionRelease(session);
}

// Serves as both listeners at once: owner for what the engine publishes and receiver for what the
// router publishes. The two interfaces lie at different offsets, so callbacks get back to this
// struct by subtracting the member's offset; a plain cast would be wrong for receiver.
struct PublicationEvents
{
    ZelScxpPublicationOwnerListener owner;
    ZelScxpPublicationListener receiver;
    std::mutex mutex;
    std::vector<std::string> events;   // the receiver's
    std::vector<std::string> failures; // the publisher's
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
};

const ZelScxpPublicationOwnerListenerOps kRouterOwnerOps = {
    [](ZelScxpPublicationOwnerListener *l, ZelScxpPublicationHandle, ZelScxpPublicationFailure reason) {
        PublicationEvents *e = (PublicationEvents *)((char *)l - offsetof(PublicationEvents, owner));
        std::lock_guard<std::mutex> lock(e->mutex);
        // The reason is stored as its number, so the expected text depends on the order of the
        // enum's values.
        e->failures.push_back("PublicationFailed(" + std::to_string((int)reason) + ")");
    },
};
// Steps back from the receiver member to the struct around it. It is valid only for a listener
// that is the receiver of a PublicationEvents.
PublicationEvents *FromRouterReceiver(ZelScxpPublicationListener *l)
{
    return (PublicationEvents *)((char *)l - offsetof(PublicationEvents, receiver));
}
const ZelScxpPublicationListenerOps kRouterReceiverOps = {
    [](ZelScxpPublicationListener *l, const ZelPresenceRecord *) {
        FromRouterReceiver(l)->Add("PublishReceived");
        // The cast makes the lambda return exactly the type the table's function pointer has. With
        // a plain 0 the return type would be int, and a lambda converts only to a pointer with its
        // own return type.
        return (ZelInt32)0;
    },
    [](ZelScxpPublicationListener *l, const ZelPresenceRecord *) {
        FromRouterReceiver(l)->Add("PublicationModified");
        return (ZelInt32)0;
    },
    [](ZelScxpPublicationListener *l, const char *entity) {
        FromRouterReceiver(l)->Add(std::string("PublicationRemoved(") + entity + ")");
    },
};

// Publishing both ways: the engine names the router's tag from its second
// publish on; the router's publications get the engine's tags, expiries
// held between 900 and 7200 s, a wrong tag refused, and removal.
TEST_F(RouterPeerTest, PublicationsBothWaysAgainstTheRouter)
{
    const std::string presence = "<presence entity=\\\"pres:ep@example.com\\\"></presence>";
    // Of the router's publishes the first opens dialog 400 without a tag. The next asks for 600 s
    // and is refused as too short, one for 10000 s is cut to 7200, and a wrong tag gets 402. An
    // expiry of 0 removes the publication, so the same request again finds nothing and gets 404.
    RouterPeer router(RouterScenario(
        "{\"scxp_reply\":200,\"ack\":\"<pubAck><etag>zel-77</etag><expire>1800</expire></pubAck>\"}\n"
        "{\"scxp_reply\":200,\"ack\":\"<pubAck><etag>zel-78</etag><expire>1800</expire></pubAck>\"}\n"
        "{\"scxp_expect\":\"publish\",\"absent\":[\"ifMatch\"]}\n"
        "{\"scxp_expect\":\"publish\",\"members\":{\"ifMatch\":\"zel-77\"}}\n"
        "{\"scxp_send\":\"<pub>" + presence + "</pub>\",\"dialog\":[400,0],\"result\":200}\n"
        "{\"scxp_send\":\"<pub><ifMatch>{etag}</ifMatch><expire>600</expire>" + presence + "</pub>\",\"result\":408}\n"
        "{\"scxp_send\":\"<pub><ifMatch>{etag}</ifMatch><expire>10000</expire>" + presence + "</pub>\",\"result\":200}\n"
        "{\"scxp_send\":\"<pub><ifMatch>wrong</ifMatch>" + presence + "</pub>\",\"result\":402}\n"
        "{\"scxp_send\":\"<pub><ifMatch>{etag}</ifMatch><expire>0</expire></pub>\",\"result\":200}\n"
        "{\"scxp_send\":\"<pub><ifMatch>{etag}</ifMatch><expire>0</expire></pub>\",\"result\":404}\n"
        "{\"scxp_expect\":\"publish\",\"members\":{\"ifMatch\":\"zel-78\",\"expire\":\"0\"}}\n"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    PublicationEvents events;
    events.owner.ops = &kRouterOwnerOps;
    events.receiver.ops = &kRouterReceiverOps;
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&over.scxp);
    (*api)->SetPublicationListener(api, &events.receiver);

    const std::string remoteText = "scxp:router@127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    ZelUri uri;
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    auto publication = (ZelScxpPublicationHandle)(*api)->CreatePublication(api, &uri, nullptr, &events.owner);
    ZelUriDestruct(&uri);
    ASSERT_NE(publication, nullptr);
    ZelUriConstructCStr(&uri, "pres:client@example.com", ZelAllocatorGetDefault());
    ZelPresenceRecord record;
    ZelPresenceRecordConstructFromUri(&record, &uri, ZelAllocatorGetDefault());
    ZelUriDestruct(&uri);
    ASSERT_TRUE((*publication)->Publish(publication, &record));
    // Each next publish once the router's tag from the last answer is taken:
    // the response is logged before its handler stores the tag.
    ZelScxpPublication *inner = (ZelScxpPublication *)((char *)publication - offsetof(ZelScxpPublication, interface));
    // Polls the tag under the publication's own lock, which keeps the read apart from the handler
    // that stores it, and gives up after 20 s. The lock is dropped before the yield so that the
    // handler can get in.
    auto tagged = [&](const char *etag) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;)
        {
            ZelMutexLock(&inner->lock);
            bool got = std::strcmp(ZelStringCStr(&inner->etag), etag) == 0;
            ZelMutexUnlock(&inner->lock);
            if (got)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
    };
    // Without this wait the second publish could leave before the tag is stored and would then
    // lack the ifMatch that the script demands.
    ASSERT_TRUE(tagged("zel-77"));
    ASSERT_TRUE((*publication)->Publish(publication, &record));
    ZelPresenceRecordDestruct(&record);
    // The withdrawal has to name the second tag, so it too must wait until that tag has replaced
    // the first.
    ASSERT_TRUE(tagged("zel-78"));
    // Withdrawn, the publication gives up its dialog.
    ASSERT_TRUE((*publication)->Publish(publication, nullptr));

    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // The engine's answers, in the order the router asked.
    std::vector<std::string> acks;
    // The first group is the result code and the second whatever follows the dialog id. The
    // pattern expects a backslash before the quotes, because it runs on the router's JSON lines
    // and not on the document itself.
    quorveltest::Regex ack("<reply result=\\\\\"(\\d+)\\\\\"><dialogId>.*?</dialogId>(.*?)</reply>");
    // The number in the engine's tags is not predicted, so it is replaced by N before comparing;
    // the replies differ in nothing else from run to run.
    quorveltest::Regex tag("zel-\\d+");
    for (const std::string &line : transcript)
    {
        std::vector<std::string> m;
        // Lines of the engine's own publishes also come in, but they hold no reply element and are
        // passed over. An answer without a body leaves the second group empty, so its entry ends
        // in the blank, as in "404 ".
        if (line.find("\"dir\":\"in\"") != std::string::npos && ack.Search(line, &m))
            acks.push_back(m[1] + " " + tag.Replace(m[2], "zel-N"));
    }
    EXPECT_EQ(acks, (std::vector<std::string>{
                        "200 <pubAck><etag>zel-N</etag><expire>1800</expire></pubAck>",
                        "408 <pubAck><minExpire>900</minExpire></pubAck>",
                        "200 <pubAck><etag>zel-N</etag><expire>7200</expire></pubAck>",
                        "402 ",
                        "200 ",
                        "404 ",
                    }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // Three events for six publishes: the new one, the one with the right tag and the removal.
        // The refused ones never reach the listener.
        EXPECT_EQ(events.events, (std::vector<std::string>{"PublishReceived", "PublicationModified",
                                                           "PublicationRemoved(pres:ep@example.com)"}));
    }
    // The withdrawal's plain 200 carries no publishAck, which ends the
    // publisher as a client error and releases its dialog.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This struct has no condition variable, so the test polls. On the deadline the loop ends as
    // well, and the comparison after it then fails on the empty list. The lock is held just for
    // the look, so the callback can add its entry.
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            if (!events.failures.empty() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.failures, std::vector<std::string>{"PublicationFailed(4)"});
    }
    ZelScxpPublicationRelease(publication);
}

// Like SessionEvents, it relies on the listener being the first member, since the callbacks cast
// the listener pointer directly to this struct.
struct SubscriptionEvents
{
    ZelScxpSubscriptionListener base;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

// Notifications are accepted with 0 but leave no event, so the list holds just the way the
// subscription ended. The cast gives that first lambda the return type the table requires.
const ZelScxpSubscriptionListenerOps kRouterSubscriberOps = {
    [](ZelScxpSubscriptionListener *, ZelScxpSubscriptionHandle, const char *, const char *) { return (ZelInt32)0; },
    [](ZelScxpSubscriptionListener *l, ZelScxpSubscriptionHandle, ZelBool success) {
        SubscriptionEvents *e = (SubscriptionEvents *)l;
        std::lock_guard<std::mutex> lock(e->mutex);
        e->events.push_back(std::string("Unsubscribed(") + (success ? "true" : "false") + ")");
        e->changed.notify_all();
    },
    [](ZelScxpSubscriptionListener *l, ZelScxpSubscriptionHandle, ZelScxpSubscriptionFailure reason) {
        SubscriptionEvents *e = (SubscriptionEvents *)l;
        std::lock_guard<std::mutex> lock(e->mutex);
        e->events.push_back("SubscriptionFailed(" + std::to_string((int)reason) + ")");
        e->changed.notify_all();
    },
};

// An unsubscribe made while the subscribe is unanswered waits for the
// router's (late) acknowledgement and only then goes out.
TEST_F(RouterPeerTest, UnsubscribeWhileSubscribingFollowsTheAcknowledgement)
{
    RouterPeer router(RouterScenario("{\"scxp_reply\":200,\"late\":300}\n"
                                     "{\"scxp_expect\":\"subscribe\",\"members\":{\"package\":\"conf\"}}\n"
                                     "{\"scxp_expect\":\"unsubscribe\"}\n"));
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SubscriptionEvents events;
    events.base.ops = &kRouterSubscriberOps;
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&over.scxp);
    const std::string remoteText = "scxp:router@127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    ZelUri uri;
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    ZelVector_ZelString resources;
    ZelVector_ZelStringConstructDefault(&resources, ZelAllocatorGetDefault());
    ZelString room;
    ZelStringConstructCStr(&room, "room-1", ZelAllocatorGetDefault());
    ZelVector_ZelStringPushBack(&resources, &room);
    ZelStringDestruct(&room);
    auto subscription =
        (ZelScxpSubscriptionHandle)(*api)->CreateSubscription(api, &uri, nullptr, "conf", &resources, &events.base);
    ZelUriDestruct(&uri);
    ZelVector_ZelStringDestruct(&resources);
    ASSERT_NE(subscription, nullptr);
    ASSERT_TRUE((*subscription)->Subscribe(subscription));
    EXPECT_TRUE((*subscription)->Unsubscribe(subscription));
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    {
        std::unique_lock<std::mutex> lock(events.mutex);
        // The transcript has ended by now, but the callback for the router's last answer may still
        // be running. Success is reported as true because the unsubscribe was acknowledged.
        ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !events.events.empty(); }));
        EXPECT_EQ(events.events, std::vector<std::string>{"Unsubscribed(true)"});
    }
    // In the transcript: subscribe, its acknowledgement, then the unsubscribe.
    std::vector<std::string> order;
    for (const std::string &line : transcript)
    {
        if (line.find("<sub>") != std::string::npos)
            order.push_back("sub");
        else if (line.find("<subAck") != std::string::npos || line.find("\"dir\":\"out\"") != std::string::npos)
            order.push_back("ack");
        else if (line.find("<cUnsub>") != std::string::npos)
            order.push_back("unsub");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sub", "ack", "unsub", "ack"}));
    (*subscription)->Stop(subscription);
    ZelScxpSubscriptionRelease(subscription);
}

// Another router on its own connection and under another URI: its
// terminate for the engine's first dialog finds no dialog of its own, and
// the session with the first router stays.
TEST_F(RouterPeerTest, ASecondPeerCannotEndAnotherPeersSession)
{
    RouterPeer router(RouterScenario(std::string(kRouterAnswers) +
                                     "{\"scxp_expect\":\"sessionInitiate\"}\n"
                                     "{\"scxp_send\":\"<sTerm></sTerm>\",\"result\":200}\n"));
    const char *otherUri = "scxp:other@127.0.0.1;transport=TCP";
    RouterPeer other(RouterScenario("{\"scxp_reply\":403}\n"
                                    "{\"scxp_expect\":\"sessionInitiate\"}\n"
                                    "{\"scxp_send\":\"<sTerm></sTerm>\",\"dialog\":[100,1],\"result\":404}\n",
                                    otherUri, "{\"auto\":false}"));
    ASSERT_NE(router.tcpPort, 0);
    ASSERT_NE(other.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(kTcpClient));
    SessionEvents events;
    ZelScxpSessionHandle session = OpenSession(&over.scxp, router, &events);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(events.WaitFor(2));
    // The second peer needs a connection of the engine's to speak on.
    SessionEvents refused;
    // The probe is refused with 403 and ends, but its connection remains, and on it the other
    // router sends its terminate.
    ZelScxpSessionHandle probe = OpenSession(&over.scxp, other, &refused);
    ASSERT_NE(probe, nullptr);
    std::vector<std::string> otherTranscript = other.Transcript();
    ASSERT_FALSE(otherTranscript.empty());
    EXPECT_EQ(otherTranscript.back(), "{\"done\":true}");
    ASSERT_TRUE(refused.WaitFor(1));
    EXPECT_EQ(EventsNow(refused), std::vector<std::string>{"SessionTerminated(remote rejected)"});
    // Read after the other router's script has finished, so its terminate has been answered by
    // now; the first session still has nothing beyond its opening events.
    EXPECT_EQ(EventsNow(events), (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished"}));
    // The session still works: a show goes out and the first router's own
    // terminate ends it.
    ZelShowParameters show;
    memset(&show, 0, sizeof show);
    // The show is the second initiate the first router's script is waiting for; once it is there
    // the router sends its terminate and the script can end.
    EXPECT_TRUE((*session)->ShowSource(session, 1, &show));
    std::vector<std::string> transcript = router.Transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    ASSERT_TRUE(events.WaitFor(3));
    EXPECT_EQ(EventsNow(events)[2], "SessionTerminated(remote terminated)");
    ZelScxpSessionRelease(probe);
    ZelScxpSessionRelease(session);
}

// Waits (with a generous deadline) until the listener has heard n lines.
bool WaitForLines(zelcmcptest::Heard &heard, size_t n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard.Lines().size() < n)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Escapes a document for a JSON string of the scenario.
std::string Json(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

// A whole membership inside one session: join, three subscriptions, notifications, leave. It is
// checked twice, by what the listener heard and by the documents in the order the focus saw them.
TEST_F(RouterPeerTest, MembershipThroughTheSessionMatchesItsTranscript)
{
    const char *client = "scxp:client@127.0.0.1;transport=TCP";
    const char *routerUri = "scxp:router@127.0.0.1;transport=TCP";
    // The participant has a video and a screen source, but the listener's line names the video
    // source alone, as video:1.
    const std::string roster = "<content version=\"4\" status=\"full\"><p><uri>sip:alice@example.com</uri>"
                               "<dt>Alice</dt><c>conf</c><dur>0</dur><evt>join</evt><src id=\"1\" type=\"Video\"/>"
                               "<src id=\"2\" type=\"screen\"/></p></content>";
    // One document with a join, an update and a leave. The listener gets a single call for it with
    // three groups in this order: Bob added, Alice renamed to Al, Carol removed by her URI.
    const std::string change = "<content version=\"4\" status=\"partial\">"
                               "<p><uri>sip:bob@example.com</uri><dt>Bob</dt><c>conf</c><dur>0</dur><evt>join</evt></p>"
                               "<p><uri>sip:alice@example.com</uri><dt>Al</dt><c>conf</c><dur>0</dur><evt>update</evt>"
                               "</p><p><uri>sip:carol@example.com</uri><dt>C</dt><c>conf</c><dur>0</dur>"
                               "<evt>leave</evt></p></content>";
    const std::string selected = "<content version=\"2\"><c>conf</c><sp active=\"true\" generation=\"0\">"
                                 "sip:bob@example.com</sp></content>";
    const std::string meshes = "<content status=\"full\"><p><id>mesh-1</id><f><id>sip:f1@example.com</id>"
                               "<evt>join</evt></f><evt>add</evt></p></content>";
    // The focus numbers its dialogs from 77: the join, then participant 78, selectedparticipant 79
    // and mesh 80. Two notifications are sent before the reply to the subscription they belong to,
    // so the engine has to take a notification on a dialog whose acknowledgement is still to come.
    RouterPeer router(
        std::string("{\"uri\":\"") + routerUri + "\"}\n"
        "{\"scxp\":{}}\n"
        "{\"scxp_expect\":\"sessionInitiate\"}\n"
        "{\"scxp_settled\":true}\n"
        "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"conf@router\",\"meshId\":\"mesh-1\"}}\n"
        "{\"cmcp_reply\":200}\n"
        "{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n"
        "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\",\"duration\":\"3600\","
        "\"resource\":\"conf@router\"}}\n"
        "{\"cmcp_notify\":\"participant\",\"document\":\"" + Json(roster) + "\",\"result\":200}\n"
        "{\"cmcp_reply\":200}\n"
        "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"selectedparticipant\",\"duration\":\"3600\"}}\n"
        "{\"cmcp_reply\":200}\n"
        "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"mesh\",\"duration\":\"3600\"}}\n"
        "{\"cmcp_notify\":\"mesh\",\"document\":\"" + Json(meshes) + "\",\"result\":200}\n"
        "{\"cmcp_reply\":200}\n"
        "{\"cmcp_notify\":\"participant\",\"document\":\"" + Json(change) + "\",\"result\":200}\n"
        "{\"cmcp_notify\":\"selectedparticipant\",\"document\":\"" + Json(selected) + "\",\"result\":200}\n"
        // Every command of the leave is in before the focus answers any.
        "{\"cmcp_expect\":\"unsubscribe\",\"members\":{\"package\":\"participant\"}}\n"
        "{\"cmcp_expect\":\"unsubscribe\",\"members\":{\"package\":\"selectedparticipant\"}}\n"
        "{\"cmcp_expect\":\"unsubscribe\",\"members\":{\"package\":\"mesh\"}}\n"
        "{\"cmcp_expect\":\"conferenceLeave\",\"members\":{\"conference\":\"conf@router\"}}\n"
        "{\"cmcp_reply\":200,\"dialog\":\"participant\"}\n"
        "{\"cmcp_reply\":200,\"dialog\":\"selectedparticipant\"}\n"
        "{\"cmcp_reply\":200,\"dialog\":\"mesh\"}\n"
        "{\"cmcp_reply\":200,\"dialog\":\"join\"}\n"
        "{\"scxp_send\":\"<sTerm></sTerm>\",\"result\":200}\n");
    ASSERT_NE(router.tcpPort, 0);
    ScxpOverTcp over(this);
    ASSERT_TRUE(over.Start(client));
    ZelScxpSignalingStack &scxp = over.scxp;
    ZelRand48Source random;
    // A fixed seed makes the random numbers of the membership stack the same in every run. The
    // source is set before the membership is created, so that nothing is drawn from another source
    // first.
    ZelRand48SourceConstruct(&random, 0x1234ABCDu, 0x330E);
    ZelCmcpSignalingStackSetRandomSource(&scxp.cmcpStack, (ZelRandomSource *)&random);

    SessionEvents events;
    events.base.ops = &kSessionEventOps;
    const std::string remoteText = "scxp:router@127.0.0.1:" + std::to_string(router.tcpPort) + ";transport=TCP";
    ZelUri uri;
    ZelUriConstructCStr(&uri, remoteText.c_str(), ZelAllocatorGetDefault());
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&scxp);
    ZelScxpSessionHandle session = (*api)->CreateSession(api, &uri, nullptr, &events.base);
    ZelUriDestruct(&uri);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE((*session)->Initiate(session, nullptr));
    // The membership runs inside the session, so the session has to be established before a join
    // is sent through it.
    ASSERT_TRUE(events.WaitFor(2));

    zelcmcptest::Heard heard;
    ZelCmcpMembershipHandle m = (*api)->CreateMembership(api, "conf@router", (void *)session, &heard.base, "mesh-1");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ops->Join(m));
    // On a time-out this prints what both sides saw, since the missing listener line alone does
    // not tell which of them stopped. Membership and session are then closed here, because the
    // test returns early.
    if (!WaitForLines(heard, 5))
    {
        for (const std::string &line : router.Transcript())
            ADD_FAILURE() << line;
        for (const std::string &line : heard.Lines())
            ADD_FAILURE() << line;
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
        (*session)->Stop(session);
        ZelScxpSessionRelease(session);
        return;
    }
    // Leave once the focus has the reply to its last notify, so that the
    // documents keep one order.
    std::vector<std::string> transcript;
    // Takes lines one by one until the engine's reply on dialog 79 and 3 shows up, which answers
    // the last notification of the script. An earlier Leave could put the unsubscribes in front of
    // that reply, and the order compared below would vary.
    for (std::string line = router.Line(); !line.empty(); line = router.Line())
    {
        transcript.push_back(line);
        if (line.rfind("{\"cmcp\":\"in\"", 0) == 0 &&
            line.find("<local>79</local><remote>3</remote>") != std::string::npos)
            break;
    }
    ASSERT_TRUE(m->ops->Leave(m));
    ASSERT_TRUE(WaitForLines(heard, 6));
    EXPECT_EQ(heard.Lines(), (std::vector<std::string>{
                                 "OnJoinResult(0)",
                                 "OnRoster[sip:alice@example.com/Alice,video:1]",
                                 "OnMeshes[mesh-1+sip:f1@example.com]",
                                 "OnRosterChange[sip:bob@example.com/Bob][sip:alice@example.com/Al]"
                                 "[sip:carol@example.com]",
                                 "OnSelectedParticipants[sip:bob@example.com]",
                                 "OnLeft(true)",
                             }));
    // Goes on where the loop above stopped, so the two parts join without a gap or a repeated
    // line.
    for (const std::string &line : router.Transcript())
        transcript.push_back(line);
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "{\"done\":true}");
    // The membership documents, in the order the focus saw and wrote them.
    std::vector<std::string> documents;
    for (const std::string &line : transcript)
        if (line.rfind("{\"cmcp\":", 0) == 0)
            documents.push_back(line);
    auto in = [](const std::string &doc) { return "{\"cmcp\":\"in\",\"doc\":\"" + Json(doc) + "\"}"; };
    auto out = [](const std::string &doc) { return "{\"cmcp\":\"out\",\"doc\":\"" + Json(doc) + "\"}"; };
    // A remote id of 0 means that the focus has not given one yet, and the element is then left
    // out: command(1, 0, ...) writes just <local>1</local>, as in the join and the three
    // subscribes.
    auto command = [&](int local, int remote, const std::string &body) {
        return "<commands version=\"5\"><from>" + std::string(client) + "</from><command><dialogId><local>" +
               std::to_string(local) + "</local>" +
               (remote ? "<remote>" + std::to_string(remote) + "</remote>" : std::string()) + "</dialogId>" + body +
               "</command></commands>";
    };
    auto focusCommand = [&](int local, int remote, const std::string &body) {
        return "<commands version=\"5\"><from>" + std::string(routerUri) + "</from><command><dialogId><local>" +
               std::to_string(local) + "</local><remote>" + std::to_string(remote) + "</remote></dialogId>" + body +
               "</command></commands>";
    };
    // As in the session's replies, the ids are written from the side of the command's sender: the
    // engine's answer to a notification has 78 and 2, the focus's answer to the subscribe 2 and
    // 78.
    auto reply = [](const char *from, int local, int remote) {
        return "<replies version=\"5\"><from>" + std::string(from) + "</from><reply result=\"200\"><dialogId><local>" +
               std::to_string(local) + "</local><remote>" + std::to_string(remote) + "</remote></dialogId></reply>" +
               "</replies>";
    };
    // A notification carries its document as text inside the evt element, so the angle brackets
    // become entities: <p> is written &lt;p&gt;. Quotes stay as they are at this stage and are
    // escaped later with the whole line.
    auto escaped = [](const std::string &t) {
        std::string o;
        for (char c : t)
            o += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
        return o;
    };
    auto notify = [&](const char *package, const std::string &doc) {
        return "<noti><rsrc>conf@router</rsrc><pkg>" + std::string(package) + "</pkg><evt>" + escaped(doc) +
               "</evt><et>1</et></noti>";
    };
    auto sub = [](const char *package) {
        return "<sub><rsrc>conf@router</rsrc><pkg>" + std::string(package) + "</pkg><dur>3600</dur></sub>";
    };
    auto unsub = [](const char *package) {
        return "<cUnsub><rsrc>conf@router</rsrc><pkg>" + std::string(package) + "</pkg></cUnsub>";
    };
    // The engine's reply JSON-escapes its quotes the same way; its "&quot;"
    // never occurs in these documents.
    std::vector<std::string> expected = {
        in(command(1, 0, "<cJoin><c>conf@router</c><mid>mesh-1</mid></cJoin>")),
        out(reply(routerUri, 1, 77)),
        out(focusCommand(77, 1, "<cAcc/>")),
        in(command(2, 0, sub("participant"))),
        in(command(3, 0, sub("selectedparticipant"))),
        in(command(4, 0, sub("mesh"))),
        in(reply(client, 77, 1)),
        out(focusCommand(78, 2, notify("participant", roster))),
        in(reply(client, 78, 2)),
        out(reply(routerUri, 2, 78)),
        out(reply(routerUri, 3, 79)),
        out(focusCommand(80, 4, notify("mesh", meshes))),
        in(reply(client, 80, 4)),
        out(reply(routerUri, 4, 80)),
        out(focusCommand(78, 2, notify("participant", change))),
        in(reply(client, 78, 2)),
        out(focusCommand(79, 3, notify("selectedparticipant", selected))),
        in(reply(client, 79, 3)),
        in(command(2, 78, unsub("participant"))),
        in(command(3, 79, unsub("selectedparticipant"))),
        in(command(4, 80, unsub("mesh"))),
        in(command(1, 77, "<cLeave><c>conf@router</c></cLeave>")),
        out(reply(routerUri, 2, 78)),
        out(reply(routerUri, 3, 79)),
        out(reply(routerUri, 4, 80)),
        out(reply(routerUri, 1, 77)),
    };
    EXPECT_EQ(documents, expected);
    // The router's terminate is the last step of the script and brings the third session event, so
    // the session has ended before its handles are released.
    ASSERT_TRUE(events.WaitFor(3));
    ZelCmcpMembershipRelease(m);
    ZelScxpSessionRelease(session);
}

}  // namespace
