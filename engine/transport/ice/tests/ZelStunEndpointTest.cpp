// The STUN endpoint on real UDP and TCP transports: retransmission against
// the black hole on virtual time (the endpoint's timer slot driven by hand),
// responses from a far end the test plays, error responses to malformed
// requests, media demultiplexing and stream framing.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStunEndpoint.h"
#include "ZelStunTestSupport.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"
#include "ZelUdpTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelstuntest::PeerProcess;
using zelstuntest::PlainUdp;

// ZelTime counts nanoseconds, so every millisecond figure in the tests is multiplied by this
// before it meets the clock.
const ZelTime kMs = ZEL_TIME_NS_PER_MS;
// Virtual time begins at 1000 ms instead of zero. AdvanceTo and the schedules count from this
// point, so "100 ms" in a test is 1100 ms on the clock.
const ZelTime kStart = 1000 * ZEL_TIME_NS_PER_MS;
const char kEndpointPassword[] = "endpointPassword123456";

// What the endpoint's callbacks saw. They may run on the loop's thread while the test reads, so
// the vectors are guarded by the mutex and the counters are atomic, which lets Eventually poll
// them without the lock.
struct Recorded
{
    std::mutex mutex;
    std::vector<std::string> messages;  // raw bytes of accepted messages
    // Runs parallel to messages, one entry each. It holds the tag given to SendRequest for a
    // response, and null for a request that came from the far end.
    std::vector<void *> requestUserData;
    std::vector<std::string> data;      // non-STUN deliveries
    // Runs parallel to data and tells whether the callback got a nonzero passOn value.
    std::vector<bool> dataHadPacketInfo;
    // Statuses of requests that timed out or were stopped, parallel to completionUserData. A
    // request ended by a response adds nothing here.
    std::vector<int> completions;
    std::vector<void *> completionUserData;
    std::atomic<int> connects{0}, closes{0}, accepted{0};
    // The latest accepted connection. Nothing closes it automatically: a test that accepts one
    // pushes it onto openConnections so that TearDown does.
    ZelStunConnection *incoming = nullptr;
};

// The endpoint's user data is the fixture's recorded member, as MakeEndpoint passes it, so the
// cast holds for endpoints made there.
Recorded *RecordedOf(ZelStunEndpoint *ep) { return static_cast<Recorded *>(ZelStunEndpointGetUserData(ep)); }

void OnMessage(ZelStunEndpoint *ep, const ZelStunMessage *message, const ZelDataBuffer *packet, ZelStunConnection *,
               void *, void *requestUserData, ZelUintPtr)
{
    Recorded *r = RecordedOf(ep);
    std::lock_guard<std::mutex> lock(r->mutex);
    // A message must fill its packet exactly. On a stream this also shows that the framer cut at
    // the message's end and left no bytes of the next one in the buffer.
    EXPECT_EQ(message->length, ZelDataBufferGetLength(packet));
    // The bytes are copied into a string, so the tests can compare them after the callback has
    // returned.
    r->messages.emplace_back((const char *)ZelDataBufferGetDataConst(packet), ZelDataBufferGetLength(packet));
    r->requestUserData.push_back(requestUserData);
}
void OnData(ZelStunEndpoint *ep, const ZelUint8 *data, ZelUint32 length, ZelStunConnection *, void *, ZelUintPtr passOn)
{
    Recorded *r = RecordedOf(ep);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->data.emplace_back((const char *)data, length);
    r->dataHadPacketInfo.push_back(passOn != 0);
}
void OnComplete(ZelStunEndpoint *ep, ZelInt32 status, void *userData)
{
    Recorded *r = RecordedOf(ep);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->completions.push_back(status);
    r->completionUserData.push_back(userData);
}
void *OnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    Recorded *r = RecordedOf(ep);
    std::lock_guard<std::mutex> lock(r->mutex);
    // The pointer is stored before the counter goes up, so a test that has seen accepted reach 1
    // finds incoming set.
    r->incoming = c;
    r->accepted++;
    return r;
}
void OnConnect(ZelStunEndpoint *ep, ZelStunConnection *, void *, ZelBool success)
{
    // Only successful connects count. A refused one leaves connects at 0, and the test waiting for
    // 1 fails in its Eventually.
    if (success)
        RecordedOf(ep)->connects++;
}
void OnClosed(ZelStunEndpoint *ep, ZelStunConnection *, void *) { RecordedOf(ep)->closes++; }

// A 20-byte Binding request with a fixed id (the last byte varies).
std::string BareRequest(ZelUint8 last = 1)
{
    // Type 0x0001, length 0, the magic cookie, then twelve bytes of id. The endpoint's transaction
    // ids are the 16 bytes from offset 4, cookie included, which is why the tests take bare.data()
    // + 4 or substr(4).
    std::string m = {0, 1, 0, 0, 0x21, 0x12, (char)0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, (char)last};
    return m;
}

// Fixture with one endpoint, a socket loop running in real time and timers running on virtual
// time. Packets therefore have to be waited for, with ReadLine, Receive or Eventually, while
// timeouts happen only inside AdvanceTo.
class ZelStunEndpointTest : public ::testing::Test
{
protected:
    // A failed ASSERT leaves SetUp at once, yet TearDown still runs. Each flag is set right after
    // its stage succeeds, so TearDown undoes exactly the stages that were reached.
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_TRUE(ZelStunInitialize());
        stunStarted = true;
        // The clock is installed before the timer manager is built and before any timer starts, so
        // no deadline is taken from real time.
        ZelTimeVirtualClockInstall(kStart);
        clockInstalled = true;
        now = kStart;
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()), nullptr);
        timersMade = true;
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        loopMade = true;
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transportsMade = true;
        ASSERT_TRUE(blackhole.Start({ZEL_BLACKHOLE_PATH}));
        // The black hole reports its two ports first, UDP before TCP. Declarators in one
        // declaration are evaluated left to right, so the reads match that order, and later
        // ReadLine calls see only traffic.
        std::string udpLine = blackhole.ReadLine(), tcpLine = blackhole.ReadLine();
        ASSERT_EQ(sscanf(udpLine.c_str(), "udp-port %hu", &holeUdp), 1) << udpLine;
        ASSERT_EQ(sscanf(tcpLine.c_str(), "tcp-port %hu", &holeTcp), 1) << tcpLine;
    }
    // Undoes SetUp and MakeEndpoint from the users down to what they use: connections before their
    // endpoint, the endpoint before the loop stops, the socket only once the loop no longer runs,
    // then the transports before the loop whose socket engine they were given. Timers go before
    // the clock they read.
    void TearDown() override
    {
        for (ZelStunConnection *c : openConnections)
            ZelStunEndpointCloseConnection(&endpoint, c);
        if (endpointMade)
            ZelStunEndpointDestruct(&endpoint);
        if (loopMade)
            ZelSocketTimerLoopStop(&loop);
        // Tested by pointer and not by endpointMade, because the socket exists even when
        // constructing the endpoint on it failed.
        if (socket != nullptr)
            ZelTransportDestroySocket(socketTransport, socket);
        if (transportsMade)
        {
            ZelUdpTransportDestruct(&udp);
            ZelTcpTransportDestruct(&tcp);
        }
        if (loopMade)
            ZelSocketTimerLoopDestruct(&loop);
        if (timersMade)
            ZelTimerManagerDestruct(&timers);
        if (clockInstalled)
            ZelTimeVirtualClockUninstall();
        if (stunStarted)
            ZelStunUninitialize();
        blackhole.Stop();
    }

    // The caller owns the returned address and must destruct it. Failure is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    ZelTransportAddress Address(ZelTransport *transport, const std::string &text)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport, text.data(), (ZelUint32)text.size()), nullptr);
        return a;
    }
    // The endpoint on a socket of transport bound to local ("" for an
    // active-only TCP socket).
    void MakeEndpoint(ZelTransport *transport, const std::string &local, const char *password = kEndpointPassword)
    {
        ZelTransportAddress a = Address(transport, local);
        socket = ZelTransportCreateSocket(transport, &a);
        ZelTransportAddressDestruct(&a);
        ASSERT_NE(socket, nullptr);
        // Remembered so that TearDown hands the socket back to the transport that created it.
        socketTransport = transport;
        ASSERT_NE(ZelStunEndpointConstruct(&endpoint, transport, socket, ZEL_TRUE, password,
                                           password ? (ZelUint32)strlen(password) : 0, OnMessage, OnData, OnComplete,
                                           OnNewConnection, OnConnect, OnClosed, &timers, &recorded,
                                           ZelAllocatorGetDefault()),
                  nullptr);
        endpointMade = true;
    }
    // Tests bind to port 0 and let the system choose, so the real port has to be read back from
    // the socket before a far end can send to it.
    unsigned short EndpointPort()
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(socket, &a));
        unsigned short port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }
    // Opens a connection to a loopback port and lists it for closing in TearDown. On TCP the
    // connect completes later, so tests wait for recorded.connects before they send.
    ZelStunConnection *Open(ZelTransport *transport, unsigned short port, ZelStreamFramer *framer = nullptr)
    {
        ZelTransportAddress remote = Address(transport, "127.0.0.1:" + std::to_string(port));
        ZelInt32 state = 0;
        ZelStunConnection *c = ZelStunEndpointOpenConnection(&endpoint, &remote, framer, &recorded, &state);
        ZelTransportAddressDestruct(&remote);
        if (c != nullptr)
            openConnections.push_back(c);
        return c;
    }
    // Sends the given bytes as a request. The key does not alter what goes out; it is what the
    // response's integrity is checked against. A null key means a zero length is passed.
    bool SendRequest(ZelStunConnection *c, const std::string &bytes, void *userData, const char *key = nullptr,
                     ZelInt32 *statusOut = nullptr)
    {
        ZelStunMessage m;
        ZelBool built;
        EXPECT_NE(ZelStunMessageConstructFromBytes(&m, (const ZelUint8 *)bytes.data(), (ZelUint32)bytes.size(),
                                                   ZEL_TRUE, &built, ZelAllocatorGetDefault()),
                  nullptr);
        // Preset to a value of the test's own, so a status the endpoint did not write is not
        // mistaken for one it reported.
        ZelInt32 status = -1;
        ZelBool ok = ZelStunEndpointSendRequest(&endpoint, &m, c, key, key ? (ZelUint32)strlen(key) : 0, userData,
                                                &status);
        if (statusOut != nullptr)
            *statusOut = status;
        // The message goes away right after the first transmission, so the later ones come from
        // the copy kept in the endpoint's client state.
        ZelStunMessageDestruct(&m);
        return ok != 0;
    }
    // Moves virtual time to at (ms after the start) and runs the due timers.
    void AdvanceTo(ZelTime atMs)
    {
        // The argument is a point in time, not a step: AdvanceTo(99) followed by AdvanceTo(100)
        // moves the clock by 99 ms and then by 1 ms. Points must not go backwards. Timers run on
        // the calling thread, so their completions are recorded by the time this returns.
        ZelTime target = kStart + atMs * kMs;
        ZelTimeVirtualClockAdvance(target - now);
        now = target;
        ZelTimerManagerExecute(&timers, 0);
    }
    // True when nothing reached the black hole since the last look: a marker
    // datagram sent now is the next thing it reports.
    bool HoleQuiet()
    {
        // Markers are numbered so that an old one cannot pass for the new one. If something else
        // did arrive, its report is read here and the marker stays queued, shifting every later
        // ReadLine by one; loops therefore stop with ASSERT on a false result.
        std::string marker = "marker " + std::to_string(++markers);
        probe.SendTo(holeUdp, marker);
        std::string line = blackhole.ReadLine();
        EXPECT_EQ(line, marker);
        return line == marker;
    }
    // Returns a copy taken under the lock, so the caller can compare it while callbacks go on
    // recording.
    std::vector<int> Completions()
    {
        std::lock_guard<std::mutex> lock(recorded.mutex);
        return recorded.completions;
    }
    size_t MessageCount()
    {
        std::lock_guard<std::mutex> lock(recorded.mutex);
        return recorded.messages.size();
    }

    // Declared first and therefore destroyed last, after every other member of the fixture.
    zeltransporttest::ModuleScope module;
    bool stunStarted = false, clockInstalled = false, timersMade = false, loopMade = false, transportsMade = false,
         endpointMade = false;
    // Mirrors the virtual clock so that AdvanceTo can work out the step to its target. Moving the
    // clock by any other route would put the two out of step.
    ZelTime now = 0;
    ZelTimerManager timers;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    ZelTransport *socketTransport = nullptr;
    ZelTransportSocket *socket = nullptr;
    ZelStunEndpoint endpoint;
    Recorded recorded;
    // Closed one by one in TearDown. A test that closes a connection itself must take it off this
    // list, or it would be closed twice.
    std::vector<ZelStunConnection *> openConnections;
    PeerProcess blackhole;
    unsigned short holeUdp = 0, holeTcp = 0;
    // Sends the markers from a socket of its own, so HoleQuiet works the same whether the endpoint
    // under test uses UDP or TCP.
    PlainUdp probe;
    int markers = 0;
};

TEST_F(ZelStunEndpointTest, UdpRequestIsSentSevenTimesThenTimesOut)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    ZelStunConnection *c = Open(ZelUdpTransportGetTransport(&udp), holeUdp);
    ASSERT_NE(c, nullptr);
    int tag;
    ASSERT_TRUE(SendRequest(c, BareRequest(), &tag));
    // The gaps double from 100 ms: 100, 200, 400, 800, 1600 and 3200 add up to 6300. After the
    // seventh transmission the request waits 1600 ms more for an answer, which gives the timeout
    // at 7900 ms.
    const ZelTime schedule[] = {0, 100, 300, 700, 1500, 3100, 6300};
    for (ZelTime at : schedule)
    {
        if (at > 0)
        {
            // Stopping one millisecond short shows that nothing is sent early; the blocking read
            // after the next step shows that it is sent on time.
            AdvanceTo(at - 1);
            ASSERT_TRUE(HoleQuiet()) << "early transmission before " << at << " ms";
            AdvanceTo(at);
        }
        std::string line = blackhole.ReadLine();
        // Only the start of the report is compared; 20 is the length of the bare request.
        EXPECT_EQ(line.rfind("udp 20 00 ", 0), 0u) << "at " << at << " ms: " << line;
    }
    AdvanceTo(7899);
    EXPECT_TRUE(Completions().empty());
    AdvanceTo(7900);
    EXPECT_EQ(Completions(), std::vector<int>{ZEL_STUN_REQUEST_TIMED_OUT});
    EXPECT_EQ(recorded.completionUserData[0], &tag);
    EXPECT_TRUE(HoleQuiet());
    // A request that ended must take its timer with it.
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u);
}

// Requests live in the transaction map's nodes, each with the timer its
// insert gave it: forty outstanding at once (the map rehashes past its first
// sixteen buckets on the way) are all retransmitted on schedule and all time
// out at 7900 ms with their own user data.
TEST_F(ZelStunEndpointTest, EveryRequestOfAGrownMapTimesOutWithItsOwnData)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    ZelStunConnection *c = Open(ZelUdpTransportGetTransport(&udp), holeUdp);
    ASSERT_NE(c, nullptr);
    int tags[40];
    // Last bytes 100 to 139 give forty different ids. They have to differ, since a second request
    // with an outstanding id is refused.
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(SendRequest(c, BareRequest((ZelUint8)(100 + i)), &tags[i])) << i;
    // The round at 0 ms moves no time and collects the forty first transmissions; the one at 100
    // ms collects the forty first retransmissions, 80 reports in all.
    for (ZelTime at : {(ZelTime)0, (ZelTime)100})
    {
        AdvanceTo(at);
        for (int i = 0; i < 40; i++)
        {
            std::string line = blackhole.ReadLine();
            EXPECT_EQ(line.rfind("udp 20 00 ", 0), 0u) << "at " << at << " ms: " << line;
        }
    }
    // One jump passes the transmissions due at 300, 700, 1500, 3100 and 6300 ms. The timeout still
    // falls at 7900 ms, not later by the size of the jump.
    AdvanceTo(7899);
    EXPECT_TRUE(Completions().empty());
    AdvanceTo(7900);
    EXPECT_EQ(Completions(), std::vector<int>(40, ZEL_STUN_REQUEST_TIMED_OUT));
    std::vector<void *> expected, completed;
    for (int i = 0; i < 40; i++)
        expected.push_back(&tags[i]);
    {
        std::lock_guard<std::mutex> lock(recorded.mutex);
        completed = recorded.completionUserData;
    }
    // All forty share one deadline and the order among them is not part of the contract, so both
    // lists are sorted before comparing. A tag completed twice or left out still shows.
    std::sort(expected.begin(), expected.end());
    std::sort(completed.begin(), completed.end());
    EXPECT_EQ(completed, expected);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u);
}

// Does nothing, and serves as a callback that differs from the one a copied state installs, which
// the test checks.
void NoExpiry(ZelTimer *, void *) {}

// The state operations the map asks for: a copy takes every value and gets
// an idle timer bound to itself; an assignment keeps the target's own timer;
// neither may run while a timer involved is pending, and states are never
// compared.
TEST(ZelStunClientStateTest, CopiesTakeIdleTimersOfTheirOwnAndStatesAreNeverCompared)
{
    // In this style each death test runs the program again in a new process and repeats the test
    // up to the dying statement, so everything before it has to work when run afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(ZelStunInitialize());
    ZelTimerManager timers;
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault()), nullptr);
    ZelStunEndpoint endpoint;
    // Never constructed as a real endpoint and never destructed: the states only need its address
    // and its timer manager.
    memset((void *)&endpoint, 0, sizeof(endpoint));
    endpoint.timerManager = &timers;
    int userData = 0;
    // Builds a state whose values depend on last: 1 gives deadline 1235, connection 0x101 and one
    // transmission, 2 gives 1236, 0x102 and two. An assignment that skipped such a field would
    // leave the old value visible. The connection is a made-up number that is compared but not
    // followed.
    auto make = [&](ZelStunClientState *s, ZelUint8 last, const char *key) {
        memset((void *)s, 0, sizeof(*s));
        ZelTimerConstruct(&s->timer, NoExpiry, s, &timers);
        std::string id = BareRequest(last).substr(4);
        ZelDataBufferConstructWithBytes(&s->transactionId, id.data(), 16, ZelAllocatorGetDefault());
        ZelDataBufferConstructWithBytes(&s->request, "request", 7, ZelAllocatorGetDefault());
        ZelStringConstructCStr(&s->key, key, ZelAllocatorGetDefault());
        s->endpoint = &endpoint;
        s->deadline = 1234 + last;
        s->connection = (ZelStunConnection *)(ZelUintPtr)(0x100 + last);
        s->transmissions = last % 7;
        s->userData = &userData + last;
    };
    // Compares every carried value but leaves out the timers, which must differ between two
    // states.
    auto same = [](const ZelStunClientState &a, const ZelStunClientState &b) {
        EXPECT_TRUE(ZelDataBufferEqual(&a.transactionId, &b.transactionId));
        EXPECT_TRUE(ZelDataBufferEqual(&a.request, &b.request));
        EXPECT_STREQ(ZelStringCStr(&a.key), ZelStringCStr(&b.key));
        EXPECT_EQ(a.deadline, b.deadline);
        EXPECT_EQ(a.connection, b.connection);
        EXPECT_EQ(a.transmissions, b.transmissions);
        EXPECT_EQ(a.endpoint, b.endpoint);
        EXPECT_EQ(a.userData, b.userData);
        EXPECT_EQ(a.stopping, b.stopping);
    };
    ZelStunClientState orig, copy, other;
    make(&orig, 1, "key one");
    // make leaves this at zero, so only a nonzero value can show that the copy carries it over.
    orig.stopping = ZEL_TRUE;
    ASSERT_EQ(ZelStunClientStateConstructCopy(&copy, &orig), &copy);
    same(copy, orig);
    EXPECT_EQ(copy.timer.data, &copy);
    // The original was built with NoExpiry, so a different callback proves that the copy's timer
    // was constructed anew and not taken over byte by byte.
    EXPECT_NE(copy.timer.callback, orig.timer.callback);
    EXPECT_FALSE(ZelTimerPending(&copy.timer));
    // Contents are equal but the storage is not, so each state can be destructed on its own.
    EXPECT_NE(ZelStringCStr(&copy.key), ZelStringCStr(&orig.key));  // the key is the copy's own

    make(&other, 2, "key two");
    ASSERT_EQ(ZelStunClientStateAssign(&other, &orig), &other);
    same(other, orig);
    EXPECT_EQ(other.timer.data, &other);

    // Calls that must end the process, each with a pattern for the assertion it trips. The
    // patterns are regular expressions, hence the escaped parentheses. For the assignment onto a
    // pending state the source is the idle copy, so only the target's timer can be the cause.
    struct Fault
    {
        const char *what;
        std::function<void()> call;
        const char *assertion;
    } faults[] = {
        {"copy of a pending state", [&] { ZelStunClientState c; ZelStunClientStateConstructCopy(&c, &orig); },
         "!ZelTimerPending\\(&orig->timer\\)"},
        {"assignment from a pending state", [&] { ZelStunClientStateAssign(&copy, &orig); },
         "!ZelTimerPending\\(&orig->timer\\)"},
        {"assignment onto a pending state", [&] { ZelStunClientStateAssign(&other, &copy); },
         "!ZelTimerPending\\(&s->timer\\)"},
        {"equality", [&] { ZelStunClientStateEqual(&copy, &copy); }, "never compared"},
        {"order", [&] { ZelStunClientStateLess(&copy, &other); }, "never ordered"},
    };
    ZelTimeVirtualClockInstall(kStart);
    // Pending from here on: nothing executes this manager, so the timers cannot expire. They are
    // started only after the valid copy and assignment, which require them idle.
    ASSERT_TRUE(ZelTimerStartAbsolute(&orig.timer, kStart + 1000 * kMs));
    ASSERT_TRUE(ZelTimerStartAbsolute(&other.timer, kStart + 1000 * kMs));
    for (const Fault &f : faults)
        EXPECT_DEATH(f.call(), f.assertion) << f.what;
    ZelTimeVirtualClockUninstall();

    // Two of the states still have pending timers here. All three go before the manager those
    // timers belong to.
    ZelStunClientStateDestruct(&orig);
    ZelStunClientStateDestruct(&copy);
    ZelStunClientStateDestruct(&other);
    ZelTimerManagerDestruct(&timers);
    ZelStunUninitialize();
}

TEST_F(ZelStunEndpointTest, ExtraRetransmissionUsesUpOneOfTheSeven)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    ZelStunConnection *c = Open(ZelUdpTransportGetTransport(&udp), holeUdp);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(SendRequest(c, BareRequest(), nullptr));
    EXPECT_EQ(blackhole.ReadLine().rfind("udp 20", 0), 0u);
    AdvanceTo(50);
    ZelDataBuffer id;
    std::string bare = BareRequest();
    ASSERT_NE(ZelDataBufferConstructWithBytes(&id, bare.data() + 4, 16, ZelAllocatorGetDefault()), nullptr);
    // Sending at 50 ms raises the count to two but leaves the pending deadline at 100 ms. The send
    // at 100 ms is then the third, so the next gap is 100 shifted by 2, or 400 ms, leading to 500;
    // gaps of 800, 1600 and 3200 follow, and the last wait of 1600 ends at 7700.
    EXPECT_TRUE(ZelStunEndpointRetransmitRequest(&endpoint, &id));
    EXPECT_EQ(blackhole.ReadLine().rfind("udp 20", 0), 0u) << "the extra one goes out at once";
    // The deadline keeps growing by 100 ms shifted by the transmissions
    // made, so the timed ones now come at 100, 500, 1300, 2900 and 6100 ms
    // and the request times out at 7700 ms, after 7 transmissions in all.
    for (ZelTime at : {100, 500, 1300, 2900, 6100})
    {
        AdvanceTo(at - 1);
        ASSERT_TRUE(HoleQuiet()) << at;
        AdvanceTo(at);
        EXPECT_EQ(blackhole.ReadLine().rfind("udp 20", 0), 0u) << at;
    }
    // The request is still outstanding here, until 7700 ms; the refusal comes from the count
    // alone. The same call after the timeout fails because the id is no longer known.
    EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&endpoint, &id)) << "all seven used";
    AdvanceTo(7699);
    EXPECT_TRUE(Completions().empty());
    AdvanceTo(7700);
    EXPECT_EQ(Completions(), std::vector<int>{ZEL_STUN_REQUEST_TIMED_OUT});
    EXPECT_TRUE(HoleQuiet());
    EXPECT_FALSE(ZelStunEndpointRetransmitRequest(&endpoint, &id)) << "unknown once ended";
    ZelDataBufferDestruct(&id);
}

TEST_F(ZelStunEndpointTest, TcpRequestIsSentOnceAndTimesOutAt7900)
{
    MakeEndpoint(ZelTcpTransportGetTransport(&tcp), "");
    ZelStunConnection *c = Open(ZelTcpTransportGetTransport(&tcp), holeTcp);
    ASSERT_NE(c, nullptr);
    // Has to be read first, since the black hole reports TCP and UDP events on one line stream and
    // the request's report comes after it.
    EXPECT_EQ(blackhole.ReadLine(), "tcp-accept");
    ASSERT_TRUE(Eventually([&] { return recorded.connects.load() == 1; }));
    ASSERT_TRUE(SendRequest(c, BareRequest(), nullptr));
    EXPECT_EQ(blackhole.ReadLine(), "tcp 20");
    // Passes every point at which a UDP request would have been repeated. On a stream the
    // transport does the repeating, so the black hole must have seen nothing new, while the total
    // waiting time stays the same.
    AdvanceTo(7899);
    ASSERT_TRUE(HoleQuiet());
    EXPECT_TRUE(Completions().empty());
    AdvanceTo(7900);
    EXPECT_EQ(Completions(), std::vector<int>{ZEL_STUN_REQUEST_TIMED_OUT});
}

TEST_F(ZelStunEndpointTest, ResponsesAreMatchedAndChecked)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    PlainUdp farEnd;
    ZelStunConnection *c = Open(ZelUdpTransportGetTransport(&udp), farEnd.Port());
    ASSERT_NE(c, nullptr);
    const char *key = "responseKey";
    int tag;
    ASSERT_TRUE(SendRequest(c, BareRequest(7), &tag, key));
    unsigned short from = 0;
    std::string request = farEnd.Receive(&from);
    // The bytes arrive unchanged although a key was given, so the key adds no integrity to the
    // request.
    ASSERT_EQ(request, BareRequest(7));
    EXPECT_EQ(from, EndpointPort());

    // Answers built by the far end: without integrity, then with it.
    auto answer = [&](const char *withKey) {
        ZelStunMessage r;
        // The id is taken from the received request at offset 4, so both answers match the
        // transaction and only their integrity decides.
        ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                (const ZelUint8 *)request.data() + 4, ZelAllocatorGetDefault());
        ZelSocketAddress mapped;
        ZelSocketAddressConstructFromCStr("192.0.2.1:32853", &mapped);
        ZelStunMessageAddXorMappedAddress(&r, &mapped);
        // Integrity is added last because its HMAC covers the attributes in front of it.
        if (withKey != nullptr)
            ZelStunMessageAddMessageIntegrity(&r, withKey, (ZelUint32)strlen(withKey));
        std::string bytes((const char *)r.data, r.length);
        ZelStunMessageDestruct(&r);
        return bytes;
    };
    zeltest::CapturingListener log;
    ASSERT_TRUE(farEnd.SendTo(EndpointPort(), answer(nullptr)));
    // The log line proves that the answer was processed and turned down. Checking for zero
    // messages without waiting for it could succeed merely because the datagram had not arrived
    // yet.
    ASSERT_TRUE(Eventually([&] { return !log.Find(ZEL_LOG_LEVEL_DEBUG, "failed HMAC validation.").empty(); }));
    EXPECT_EQ(MessageCount(), 0u);
    AdvanceTo(100);
    EXPECT_EQ(farEnd.Receive(), BareRequest(7)) << "the request keeps retransmitting";

    ASSERT_TRUE(farEnd.SendTo(EndpointPort(), answer(key)));
    ASSERT_TRUE(Eventually([&] { return MessageCount() == 1; }));
    EXPECT_EQ(recorded.requestUserData[0], &tag);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u) << "the timer stopped";

    // The same valid answer again: its transaction ended with the first one, so it now matches
    // nothing and must not reach the user a second time.
    ASSERT_TRUE(farEnd.SendTo(EndpointPort(), answer(key)));
    ASSERT_TRUE(Eventually([&] { return !log.Find(ZEL_LOG_LEVEL_DEBUG, "does not match any outstanding requests.").empty(); }));
    EXPECT_EQ(MessageCount(), 1u);
    // Well past 7900 ms, where the timeout would have been reported had the request survived.
    AdvanceTo(8000);
    EXPECT_TRUE(Completions().empty()) << "a request ended by a response completes no further";
}

TEST_F(ZelStunEndpointTest, StopsAndDuplicates)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    // With nothing outstanding the call returns false and reports no completion.
    EXPECT_FALSE(ZelStunEndpointStopAllRequests(&endpoint));
    EXPECT_TRUE(Completions().empty());
    ZelStunConnection *c = Open(ZelUdpTransportGetTransport(&udp), holeUdp);
    ASSERT_NE(c, nullptr);
    int first, second, third;
    ASSERT_TRUE(SendRequest(c, BareRequest(1), &first));
    ZelInt32 status = -1;
    // Id 1 is still outstanding, so the second request is refused through the return value and the
    // status. No completion is recorded for it, and the first request carries on.
    EXPECT_FALSE(SendRequest(c, BareRequest(1), &second, nullptr, &status));
    EXPECT_EQ(status, ZEL_STUN_REQUEST_NOT_SENT);
    ASSERT_TRUE(SendRequest(c, BareRequest(2), &second));
    ASSERT_TRUE(SendRequest(c, BareRequest(3), &third));

    ZelDataBuffer id;
    std::string bare = BareRequest(1);
    ZelDataBufferConstructWithBytes(&id, bare.data() + 4, 16, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelStunEndpointStopRequest(&endpoint, &id));
    EXPECT_FALSE(ZelStunEndpointStopRequest(&endpoint, &id));
    ZelDataBufferDestruct(&id);
    EXPECT_EQ(Completions(), std::vector<int>{ZEL_STUN_REQUEST_STOPPED});
    EXPECT_TRUE(ZelStunEndpointStopAllRequests(&endpoint));
    // One from the single stop and two from requests 2 and 3. The refused duplicate does not
    // count, or there would be four.
    EXPECT_EQ(Completions(), (std::vector<int>{ZEL_STUN_REQUEST_STOPPED, ZEL_STUN_REQUEST_STOPPED,
                                               ZEL_STUN_REQUEST_STOPPED}));
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u);
    EXPECT_FALSE(ZelStunEndpointStopAllRequests(&endpoint));
}

TEST_F(ZelStunEndpointTest, MalformedRequestGetsAnIntegrityProtected400)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    PlainUdp farEnd;
    // A Binding request whose USERNAME (9 bytes, padded to 12) runs past the
    // message's end.
    std::string bad = BareRequest(9);
    // The header announces 8 bytes and 8 follow, so the datagram's 28 bytes agree with it. Only
    // the attribute is wrong: its own header takes 4 bytes and leaves 4 for a value that claims 9.
    bad[3] = 8;
    bad += std::string{0, 6, 0, 9, 'e', 'v', 't', 'j'};
    ASSERT_TRUE(farEnd.SendTo(EndpointPort(), bad));
    std::string reply = farEnd.Receive();
    ZelStunMessage m;
    ZelBool built;
    ASSERT_NE(ZelStunMessageConstructFromBytes(&m, (const ZelUint8 *)reply.data(), (ZelUint32)reply.size(), ZEL_TRUE,
                                               &built, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelStunMessageGetClass(&m), ZEL_STUN_CLASS_ERROR_RESPONSE);
    // The id survives although parsing failed, so the sender can match the error to its request.
    EXPECT_EQ(memcmp(ZelStunMessageGetTransactionIdBytes(&m), bad.data() + 4, 16), 0);
    ZelUint32 code = 0;
    const char *reason;
    ZelUint32 reasonLength;
    ASSERT_TRUE(ZelStunMessageGetErrorCode(&m, &code, &reason, &reasonLength));
    EXPECT_EQ(code, 400u);
    EXPECT_EQ(std::string(reason, reasonLength), "Packet too short");
    // The key is the endpoint's own password, given to MakeEndpoint, and not a key from a request.
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&m, kEndpointPassword, (ZelUint32)strlen(kEndpointPassword)));
    ZelStunMessageDestruct(&m);
    EXPECT_EQ(MessageCount(), 0u) << "nothing reaches the user";
}

TEST_F(ZelStunEndpointTest, WhatIsNotStunGoesToTheDataCallback)
{
    MakeEndpoint(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    PlainUdp farEnd;
    std::string indication = BareRequest(4);
    // Turns the request into a Binding indication with the same broken attribute as in the 400
    // test. An indication is never answered, so it is passed on as data where the request drew an
    // error.
    indication[1] = 0x11;
    indication[3] = 8;
    indication += std::string{0, 6, 0, 9, 'e', 'v', 't', 'j'};
    std::string tooLong = BareRequest(5);
    // The header announces 4 more bytes but the datagram ends after the 20 of the header.
    tooLong[3] = 4;
    std::string rtp = BareRequest(6);
    // STUN messages start with two zero bits. 0x80 sets the first of them, as RTP version 2 does,
    // so this is media whatever follows.
    rtp[0] = (char)0x80;
    const std::vector<std::string> sent = {indication, tooLong, rtp};
    for (const std::string &d : sent)
        ASSERT_TRUE(farEnd.SendTo(EndpointPort(), d));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(recorded.mutex);
        return recorded.data.size() == sent.size();
    }));
    EXPECT_EQ(recorded.data, sent);
    EXPECT_EQ(recorded.dataHadPacketInfo, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(MessageCount(), 0u);
    EXPECT_EQ(farEnd.Receive(nullptr, 0), "") << "no answer to what is not a request";

    // A well-formed request is the user's.
    ASSERT_TRUE(farEnd.SendTo(EndpointPort(), BareRequest(8)));
    ASSERT_TRUE(Eventually([&] { return MessageCount() == 1; }));
    // No request of this endpoint belongs to it, so there is no user data to hand back.
    EXPECT_EQ(recorded.requestUserData[0], nullptr);
}

// A plain TCP client of the endpoint's listening socket.
class TcpClient
{
public:
    // Connects in blocking mode, so connected() is final once the constructor returns. The
    // endpoint's side may learn of the connection later, which is why tests also wait for
    // accepted.
    explicit TcpClient(unsigned short port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Turns off the delay for small writes, so the pieces a test sends separately are not held
        // back to be merged.
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, (sockaddr *)&a, sizeof(a)) == 0;
    }
    ~TcpClient() { close(fd_); }
    bool connected() const { return connected_; }
    // A partial write counts as failure, so true means that all the bytes were handed to the
    // system.
    bool Send(const std::string &bytes) { return write(fd_, bytes.data(), bytes.size()) == (ssize_t)bytes.size(); }

private:
    int fd_;
    bool connected_ = false;
};

TEST_F(ZelStunEndpointTest, TcpStreamIsCutIntoMessages)
{
    MakeEndpoint(ZelTcpTransportGetTransport(&tcp), "127.0.0.1:0");
    TcpClient client(EndpointPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(Eventually([&] { return recorded.accepted.load() == 1; }));
    // Both messages travel in one write of 40 bytes. TCP keeps no boundary between them, so the
    // cut after byte 20 has to come from the length in the first header.
    ASSERT_TRUE(client.Send(BareRequest(1) + BareRequest(2)));
    ASSERT_TRUE(Eventually([&] { return MessageCount() == 2; }));
    std::string third = BareRequest(3);
    // The length field is bytes 2 and 3, so three bytes end in the middle of it and the framer
    // cannot yet know the message's size.
    ASSERT_TRUE(client.Send(third.substr(0, 3)));
    ASSERT_TRUE(HoleQuiet());  // a round trip elsewhere, giving the loop time to misbehave
    EXPECT_EQ(MessageCount(), 2u);
    ASSERT_TRUE(client.Send(third.substr(3)));
    ASSERT_TRUE(Eventually([&] { return MessageCount() == 3; }));
    // Held until the test body ends, so MessageCount and Completions must not be called below this
    // point: they take the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(recorded.mutex);
    openConnections.push_back(recorded.incoming);  // the owner closes what it accepted
    EXPECT_EQ(recorded.messages, (std::vector<std::string>{BareRequest(1), BareRequest(2), third}));
}

TEST_F(ZelStunEndpointTest, RtpOnAStunStreamEndsItsStunUse)
{
    MakeEndpoint(ZelTcpTransportGetTransport(&tcp), "127.0.0.1:0");
    zeltest::CapturingListener log;
    TcpClient client(EndpointPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(Eventually([&] { return recorded.accepted.load() == 1; }));
    std::string rtp = BareRequest(1);
    rtp[0] = (char)0x80;
    ASSERT_TRUE(client.Send(rtp));
    ASSERT_TRUE(Eventually([&] { return recorded.closes.load() == 1; }));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Malformed packet on STUN packet stream").size(), 1u);
    // The client's socket still accepts the write, so a valid request does go out. It must not be
    // picked up as STUN after the stream has been given up.
    ASSERT_TRUE(client.Send(BareRequest(2)));
    ASSERT_TRUE(HoleQuiet());
    EXPECT_EQ(MessageCount(), 0u) << "the connection carries no more STUN";
    // The endpoint marks the connection closed under its lock after telling
    // the owner, so the state is read the same way.
    EXPECT_TRUE(Eventually([&] {
        ZelMutexLock(&endpoint.lock);
        bool closed = recorded.incoming->state == ZEL_STUN_CONNECTION_CLOSED;
        ZelMutexUnlock(&endpoint.lock);
        return closed;
    }));
    // A connection the endpoint has marked closed still belongs to its owner and goes through the
    // same close call in TearDown.
    openConnections.push_back(recorded.incoming);
}

TEST_F(ZelStunEndpointTest, MediaNeedsAMediaFramerOnStreams)
{
    MakeEndpoint(ZelTcpTransportGetTransport(&tcp), "");
    ZelStunConnection *c = Open(ZelTcpTransportGetTransport(&tcp), holeTcp);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(blackhole.ReadLine(), "tcp-accept");
    ASSERT_TRUE(Eventually([&] { return recorded.connects.load() == 1; }));
    const std::string media(12, 'm');
    // A stream has no packet boundaries and this connection was opened without a framer for media,
    // so the packet is refused.
    EXPECT_FALSE(ZelStunEndpointSendPacket(&endpoint, media.data(), (ZelUint32)media.size(), c));
    ZelRtpStreamFramer rtp;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&rtp, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelStunEndpointSetConnectionFramer(&endpoint, c, &rtp.framer));
    EXPECT_TRUE(ZelStunEndpointSendPacket(&endpoint, media.data(), (ZelUint32)media.size(), c));
    // 12 bytes of media behind a 2-byte length make 14. The report also shows that the refused
    // packet left nothing on the wire, since it would have come first.
    EXPECT_EQ(blackhole.ReadLine(), "tcp 14") << "RFC 4571 length and the packet";
    // Closed here and not in TearDown because the connection uses the framer, a local that is gone
    // by then. The order is connection first, framer after, and the list is emptied so that
    // TearDown does not close it again.
    ZelStunEndpointCloseConnection(&endpoint, c);
    openConnections.clear();
    ZelRtpStreamFramerDestruct(&rtp);
}

}  // namespace
