// The ICE session and candidate gathering: credentials under a fixed random
// hook, the priority layout, host, static-mapping and TCP candidates, the
// 20 ms pacing of server-reflexive requests against the black hole, and a
// real STUN server (coturn in STUN-only mode) answering on loopback. Time
// is virtual: the test drives the session's timer slot by hand.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelIceMediaStream.h"
#include "ZelIceMultimediaSession.h"
#include "ZelRandom.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStunTestSupport.h"
#include "ZelTcpTransport.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"
#include "ZelUdpTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelstuntest::PeerProcess;
using zelstuntest::PlainUdp;

// Nanoseconds in one millisecond. The tests give times in milliseconds and multiply by this before
// handing them to the clock or to a time limit.
const ZelTime kMs = ZEL_TIME_NS_PER_MS;
// The virtual clock begins at 5000 ms rather than zero, and AdvanceTo counts its milliseconds from
// this point, so AdvanceTo(20) puts the clock at 5020 ms.
const ZelTime kStart = 5000 * ZEL_TIME_NS_PER_MS;

// Pins the bit layout with whole values. The top byte is the type preference, the middle two bytes
// the local preference and the low byte 256 minus the component. A UDP host on component 1 gives
// 126, 0xFFFF and 255, which is 0x7EFFFFFF; component 2 only lowers the last byte to 0xFE. The TCP
// rows keep the host's 0x7E and differ in the local preference, so active ranks above passive and
// both rank below UDP.
TEST(ZelIcePriorityTest, ExamplesComeOutExactly)
{
    const ZelUint32 host = ZEL_TRANSPORT_ADDRESS_TYPE_HOST, srflx = ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX,
                    prflx = ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX;
    const struct
    {
        const char *name;
        ZelUint32 type, mode;
        // Selects the other layout, in which the address index weighs more than in the ordinary
        // one: going from index 0 to 1 takes the top byte from 0x7F to 0x7D, while in the ordinary
        // layout it costs only 0x100.
        ZelBool interfaceFirst;
        // The component counts from 1, the two indexes from 0. A static index of 1 clears bit 14,
        // which turns the low 24 bits from FFFFFF into FFBFFF.
        ZelUint32 addressIndex, staticIndex, component;
        ZelBool datagram;
        // Added to the type preference: server-reflexive 100 with an adjustment of -10 gives 90,
        // the 0x5A at the top of the static-mapping row.
        ZelInt32 adjustment;
        ZelUint32 expected;
    } cases[] = {
        {"UDP host component 1", host, 0, ZEL_FALSE, 0, 0, 1, ZEL_TRUE, 0, 0x7EFFFFFFu},
        {"UDP host component 2", host, 0, ZEL_FALSE, 0, 0, 2, ZEL_TRUE, 0, 0x7EFFFFFEu},
        {"UDP server-reflexive", srflx, 0, ZEL_FALSE, 0, 0, 1, ZEL_TRUE, 0, 0x64FFFFFFu},
        {"UDP peer-reflexive", prflx, 0, ZEL_FALSE, 0, 0, 1, ZEL_TRUE, 0, 0x6EFFFFFFu},
        {"UDP static mapping k=1", srflx, 0, ZEL_FALSE, 0, 1, 1, ZEL_TRUE, -10, 0x5AFFBFFFu},
        {"TCP active host", host, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE, ZEL_FALSE, 0, 0, 1, ZEL_FALSE, 0, 0x7E6BFFFFu},
        {"TCP passive host", host, ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE, ZEL_FALSE, 0, 0, 1, ZEL_FALSE, 0, 0x7E65FFFFu},
        {"interface first, index 0", host, 0, ZEL_TRUE, 0, 0, 1, ZEL_TRUE, 0, 0x7FFBFFFFu},
        {"interface first, index 1", host, 0, ZEL_TRUE, 1, 0, 1, ZEL_TRUE, 0, 0x7DFBFFFFu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelIceComputeCandidatePriority(c.type, c.mode, c.interfaceFirst, c.addressIndex, c.staticIndex,
                                                 c.component, c.datagram, c.adjustment),
                  c.expected)
            << c.name;
}

// A random hook that repeats a fixed pattern.
struct Pattern
{
    // Must not be empty, because Fill takes the position modulo its size.
    std::vector<ZelUint8> bytes;
    // Carries on from one Fill call to the next, so each draw made while the hook is set shifts
    // what the following draw gets. Text of the form ABCD comes out only when a draw starts at a
    // multiple of the pattern's length.
    size_t at = 0;
    static ZelBool Fill(void *context, void *buffer, ZelUint32 count)
    {
        Pattern *p = static_cast<Pattern *>(context);
        for (ZelUint32 i = 0; i < count; i++)
            static_cast<ZelUint8 *>(buffer)[i] = p->bytes[p->at++ % p->bytes.size()];
        return ZEL_TRUE;
    }
};

// strspn gives the length of the leading run of allowed characters, which equals the whole length
// only if no other character occurs. An empty string passes too, so the caller checks the lengths
// as well.
bool InAlphabet(const char *text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return strspn(text, alphabet) == strlen(text);
}

// Collects what the gathering callback reports. The callback may run on the test's own thread
// inside a start call or on another thread when an answer arrives, hence the lock around the list
// and the atomic count that tests can poll without it.
struct GatheringRecord
{
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> calls;  // complete, success
    std::atomic<int> completions{0};
};

void OnGathering(ZelIceMediaStream *, ZelBool complete, ZelBool success, void *userData)
{
    GatheringRecord *r = static_cast<GatheringRecord *>(userData);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->calls.emplace_back(complete != 0, success != 0);
    // Counted after the entry is in the list and with the lock still held, so a test that has seen
    // the count rise finds the completing call recorded.
    if (complete)
        r->completions++;
}

// Supplies a session with static mappings from a list of texts. The session config holds a plain
// pointer to this object, so the object must be alive whenever gathering asks for the mappings.
struct MappingFixture
{
    std::vector<std::string> addresses;
    ZelTransport *transport = nullptr;
    static ZelBool Callback(const ZelTransportAddress *, ZelVector_ZelTransportAddress *out, void *userData)
    {
        MappingFixture *self = static_cast<MappingFixture *>(userData);
        for (const std::string &text : self->addresses)
        {
            ZelTransportAddress a;
            // The first text that does not parse ends the callback with failure; addresses pushed
            // before it stay in the output vector.
            if (ZelTransportAddressConstructFromString(&a, self->transport, text.data(), (ZelUint32)text.size()) ==
                NULL)
                return ZEL_FALSE;
            ZelBool ok = ZelVectorPushBack(ZelTransportAddress)(out, &a);
            // Destroyed before the push result is looked at, so the failing path releases the
            // local address as well.
            ZelTransportAddressDestruct(&a);
            if (!ok)
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
};

// A copy of the candidate fields the tests compare. It owns its strings, so it stays readable
// after the vector it was read from is destroyed and does not follow later state changes.
struct CandidateView
{
    std::string foundation;
    ZelUint32 type, state, priority, mode;
    std::string address;
    bool isDefault;
};

// Holds one ICE session with its timers, socket loop, transports and at most one stream. A test
// fills the address list, makes the stream from it, starts gathering and then moves virtual time
// itself; the sockets are real and are served by the loop.
class ZelIceGatheringTest : public ::testing::Test
{
protected:
    // A failed ASSERT leaves this method early, yet gtest still calls TearDown, so flags record
    // how far the setup came and tell TearDown what there is to undo.
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_TRUE(ZelIceInitialize());
        iceStarted = true;
        // Installed before the timer manager, the loop and the session exist, so that none of them
        // is built while real time is still in force.
        ZelTimeVirtualClockInstall(kStart);
        clockInstalled = true;
        now = kStart;
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault()), nullptr);
        timersMade = true;
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        loopMade = true;
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transportsMade = true;
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&session, &timers, ZelAllocatorGetDefault()), nullptr);
        sessionMade = true;
        ZelVectorConstructDefault(ZelTransportAddress)(&addresses, ZelAllocatorGetDefault());
    }
    // Takes things down against the order of use: the stream holds a pointer to the session, and
    // the session one to the timers. The loop is stopped before the transports go, but destroyed
    // only after them, because they were constructed on its socket engine.
    void TearDown() override
    {
        if (streamMade)
            ZelIceMediaStreamDestruct(&stream);
        if (sessionMade)
            ZelIceMultimediaSessionDestruct(&session);
        ZelVectorDestruct(ZelTransportAddress)(&addresses);
        if (loopMade)
            ZelSocketTimerLoopStop(&loop);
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
        // The context of the hook is a local of a test body. If the hook stayed set, the next
        // random draw would go through a pointer to an object that no longer exists.
        ZelRandomSetHook(nullptr, nullptr);
        if (iceStarted)
            ZelIceUninitialize();
    }

    // Appends to the list that MakeStream hands to the stream, so the tests call it first. An
    // ASSERT in here returns from this helper only, not from the test that called it.
    void AddAddress(ZelTransport *transport, const std::string &text, bool isDefault = false)
    {
        ZelTransportAddress a;
        ASSERT_NE(ZelTransportAddressConstructFromString(&a, transport, text.data(), (ZelUint32)text.size()), nullptr);
        ZelTransportAddressSetDefault(&a, isDefault);
        ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&addresses, &a));
        ZelTransportAddressDestruct(&a);
    }
    // The fixture has room for a single stream, so this is called at most once per test; tests
    // with several streams construct their own. The components are then addressed from 1 up to the
    // number given.
    void MakeStream(ZelUint32 components)
    {
        ASSERT_NE(ZelIceMediaStreamConstruct(&stream, components, &session, &addresses, nullptr, nullptr, nullptr,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        streamMade = true;
    }
    // Takes a fresh snapshot of one component's local candidates, so a test that waits for a state
    // change must call it again each time. Duplicate and invalid candidates are in the list too,
    // and the tests rely on its order: the host first, then the server-reflexive one, then the
    // static mappings.
    std::vector<CandidateView> Candidates(ZelUint32 component)
    {
        ZelVector_ZelTransportAddress out;
        ZelVectorConstructDefault(ZelTransportAddress)(&out, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&stream, component, &out, ZEL_FALSE));
        std::vector<CandidateView> views;
        for (ZelUint32 i = 0; i < ZelVectorSize(ZelTransportAddress)(&out); i++)
        {
            const ZelTransportAddress *a = ZelVectorAt(ZelTransportAddress)(&out, i);
            CandidateView v{};
            const ZelString *f = ZelTransportAddressGetFoundation(a);
            // A candidate without a foundation shows up as an empty string, since a std::string
            // cannot be assigned from a null pointer.
            v.foundation = f ? ZelStringCStr(f) : "";
            ZelTransportAddressGetType(a, &v.type);
            ZelTransportAddressGetPriority(a, &v.priority);
            ZelTransportAddressGetConnectionMode(a, &v.mode);
            v.state = ZelTransportAddressGetState(a);
            char text[80] = "";
            ZelTransportAddressGetAddressAsStr(a, text, sizeof(text));
            v.address = text;
            v.isDefault = ZelTransportAddressIsDefault(a);
            views.push_back(v);
        }
        ZelVectorDestruct(ZelTransportAddress)(&out);
        return views;
    }
    // Takes an absolute time, not a step: AdvanceTo(19) followed by AdvanceTo(20) moves the clock
    // by 1 ms. Times must therefore not go backwards within a test.
    void AdvanceTo(ZelTime atMs)
    {
        ZelTime target = kStart + atMs * kMs;
        ZelTimeVirtualClockAdvance(target - now);
        now = target;
        // Moving the clock alone runs nothing; timers that have come due fire here, on the calling
        // thread, before AdvanceTo returns.
        ZelTimerManagerExecute(&timers, 0);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    zeltransporttest::ModuleScope module;
    bool iceStarted = false, clockInstalled = false, timersMade = false, loopMade = false, transportsMade = false,
         sessionMade = false, streamMade = false;
    // The time the virtual clock was last set to, kept because the clock is advanced by
    // differences.
    ZelTime now = 0;
    ZelTimerManager timers;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    ZelIceMultimediaSession session;
    ZelVector_ZelTransportAddress addresses;
    ZelIceMediaStream stream;
    GatheringRecord record;
};

TEST_F(ZelIceGatheringTest, CredentialsComeFromTheRandomSource)
{
    EXPECT_EQ(session.localUfrag.length, 4u);
    // At 6 bits a character, 22 characters carry 132 bits. That is the shortest length to reach
    // the 128 bits ICE asks of a password, since 21 give only 126.
    EXPECT_EQ(session.localPassword.length, 22u);
    EXPECT_TRUE(InAlphabet(ZelStringCStr(&session.localUfrag)));
    EXPECT_TRUE(InAlphabet(ZelStringCStr(&session.localPassword)));
    // Built while the real random source is still in use: with the repeating pattern two sessions
    // could come out equal.
    ZelIceMultimediaSession other;
    ASSERT_NE(ZelIceMultimediaSessionConstruct(&other, &timers, ZelAllocatorGetDefault()), nullptr);
    EXPECT_FALSE(ZelStringEqual(&other.localPassword, &session.localPassword));
    ZelIceMultimediaSessionDestruct(&other);

    // 00 10 83 is 000000 000001 000010 000011: "ABCD".
    Pattern pattern{{0x00, 0x10, 0x83}};
    ZelRandomSetHook(Pattern::Fill, &pattern);
    // The role is set first so that there is something for the restart to clear.
    ASSERT_TRUE(ZelIceMultimediaSessionSetControlling(&session, ZEL_TRUE));
    ASSERT_TRUE(session.roleKnown);
    ASSERT_TRUE(ZelIceMultimediaSessionRestart(&session));
    EXPECT_STREQ(ZelStringCStr(&session.localUfrag), "ABCD");
    // 22 characters are five full rounds of ABCD and then AB. The text starts at A, so the
    // password's draw has to begin on a pattern boundary.
    EXPECT_STREQ(ZelStringCStr(&session.localPassword), "ABCDABCDABCDABCDABCDAB");
    EXPECT_FALSE(session.roleKnown) << "a restart makes the role unknown";
}

TEST_F(ZelIceGatheringTest, WithoutStunServerGatheringCompletesInsideTheStart)
{
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0", true);
    MakeStream(2);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    // Also shows that no separate progress call comes before the completing one when there are
    // only host candidates.
    ASSERT_EQ(record.calls.size(), 1u) << "called before the start returned";
    EXPECT_EQ(record.calls[0], std::make_pair(true, true));
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        std::vector<CandidateView> k = Candidates(c);
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].foundation, "H0");
        EXPECT_EQ(k[0].priority, c == 1 ? 0x7EFFFFFFu : 0x7EFFFFFEu);
        EXPECT_TRUE(k[0].isDefault);
    }
    EXPECT_FALSE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record)) << "not in startup";
    // Drops the candidates and brings the stream back to the state in which a start is accepted;
    // without it the second start above is refused.
    ASSERT_TRUE(ZelIceMediaStreamReset(&stream));
    EXPECT_TRUE(Candidates(1).empty());
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record)) << "gathers again after reset";
}

TEST_F(ZelIceGatheringTest, StaticMappingsGetNumberedFoundations)
{
    // The mapped addresses come from a range reserved for documentation. Nothing is sent to them:
    // the candidates are taken as valid without any request.
    MappingFixture mapping{{"192.0.2.10:4000", "192.0.2.11:4000"}, ZelUdpTransportGetTransport(&udp)};
    ZelIceMultimediaSessionConfig config{};
    config.staticMappingCallback = MappingFixture::Callback;
    config.staticMappingUserData = &mapping;
    config.nat64Discovery = ZEL_TRUE;
    // Set before gathering starts, because that is when the callback is asked for the mappings.
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfig(&session, &config));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(1);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    std::vector<CandidateView> k = Candidates(1);
    // One host candidate plus one for each of the two mappings.
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[1].foundation, "St0");
    // The first mapping has no suffix, and the following one is numbered from 2.
    EXPECT_EQ(k[2].foundation, "St0-2");
    // The server-reflexive preference 100 less 10, which keeps a configured mapping below a
    // candidate learned from a server.
    EXPECT_EQ(k[1].priority >> 24, 90u);
    // Bits 14 to 16 hold 7 minus the mapping's index, so the first mapping gives 7 and the second
    // 6, and the order of the list becomes the order of priority.
    EXPECT_EQ((k[1].priority >> 14) & 7, 7u);
    EXPECT_EQ((k[2].priority >> 14) & 7, 6u);
    EXPECT_EQ(k[1].type, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
    EXPECT_EQ(k[1].state, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    EXPECT_EQ(k[1].address, "192.0.2.10:4000");
    EXPECT_TRUE(k[1].isDefault) << "a server-reflexive candidate outranks the host as default";
}

TEST_F(ZelIceGatheringTest, TcpAddressGivesActiveOnDiscardPortAndPassive)
{
    AddAddress(ZelTcpTransportGetTransport(&tcp), "127.0.0.1:0", true);
    MakeStream(1);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    std::vector<CandidateView> k = Candidates(1);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].mode, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    // An active candidate only opens connections and accepts none, so it advertises port 9, the
    // discard port, in place of a port to connect to.
    EXPECT_EQ(k[0].address, "127.0.0.1:9");
    EXPECT_EQ(k[0].priority, 0x7E6BFFFFu);
    EXPECT_EQ(k[1].mode, ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
    // The passive candidate listens, so it must show the port its socket was really given.
    EXPECT_NE(k[1].address, "127.0.0.1:9");
    EXPECT_EQ(k[1].priority, 0x7E65FFFFu);
    EXPECT_FALSE(k[0].isDefault);
    EXPECT_TRUE(k[1].isDefault) << "only the passive one carries the default-interface mark";
}

TEST_F(ZelIceGatheringTest, OneAddressIndexPerInterfaceAcrossComponentsAndStreams)
{
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.2:0");
    MakeStream(2);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        std::vector<CandidateView> k = Candidates(c);
        ASSERT_EQ(k.size(), 2u);
        EXPECT_EQ(k[0].foundation, "H0");
        EXPECT_EQ(k[1].foundation, "H1");
        // The second address costs 0x100: 0x7EFFFFFF becomes 0x7EFFFEFF for component 1. The low
        // byte still tells the components apart.
        EXPECT_EQ(k[1].priority, c == 1 ? 0x7EFFFEFFu : 0x7EFFFEFEu);
    }
    ZelIceMediaStream second;
    ZelVector_ZelTransportAddress one;
    ZelVectorConstructDefault(ZelTransportAddress)(&one, ZelAllocatorGetDefault());
    ZelVectorPushBack(ZelTransportAddress)(&one, ZelVectorAt(ZelTransportAddress)(&addresses, 1));
    ASSERT_NE(ZelIceMediaStreamConstruct(&second, 1, &session, &one, nullptr, nullptr, nullptr,
                                         ZelAllocatorGetDefault()),
              nullptr);
    GatheringRecord other;
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&second, OnGathering, &other));
    ZelVector_ZelTransportAddress out;
    ZelVectorConstructDefault(ZelTransportAddress)(&out, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&second, 1, &out, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&out), 1u);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(ZelVectorAt(ZelTransportAddress)(&out, 0))), "H1");
    ZelVectorDestruct(ZelTransportAddress)(&out);
    ZelVectorDestruct(ZelTransportAddress)(&one);
    // This stream is a local that points at the fixture's session, so it has to go before TearDown
    // destroys the session.
    ZelIceMediaStreamDestruct(&second);
}

TEST_F(ZelIceGatheringTest, RemoteIceStateRules)
{
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    // Has to exist before the calls below, because the log lines are counted and not just searched
    // for.
    zeltest::CapturingListener log;
    // With the role still unknown the remote state is refused, and nothing is stored: the same
    // credentials are accepted as new once the role is set.
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteIceState(&stream, "evtj", "remotePassword", ZEL_FALSE));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Local offer/answer state not known").size(), 1u);
    // Deliberately the non-controlling role, so that the change to controlling below can only come
    // from the peer being ice-lite.
    ASSERT_TRUE(ZelIceMultimediaSessionSetControlling(&session, ZEL_FALSE));
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&stream, "evtj", "remotePassword", ZEL_TRUE));
    EXPECT_TRUE(ZelIceMediaStreamIsControlling(&stream)) << "an ice-lite peer makes us controlling";
    // Repeating identical values succeeds and changes nothing. Only a differing value, such as the
    // ufrag below, is refused.
    EXPECT_TRUE(ZelIceMediaStreamSetRemoteIceState(&stream, "evtj", "remotePassword", ZEL_TRUE));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Remote ICE state unchanged").size(), 1u);
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteIceState(&stream, "evtk", "remotePassword", ZEL_TRUE));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Remote ICE state changed; not implemented").size(), 1u);
    const char *ufrag, *password;
    ZelBool lite;
    ASSERT_TRUE(ZelIceMediaStreamGetRemoteIceState(&stream, &ufrag, &password, &lite));
    // The refused change left the first ufrag in place.
    EXPECT_STREQ(ufrag, "evtj");
    EXPECT_TRUE(lite);
    EXPECT_FALSE(ZelIceMediaStreamSend(&stream, 1, "x", 1));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "component 1: send invoked when no selected pair").size(), 1u);
}

TEST_F(ZelIceGatheringTest, StunServerOfOneFamilyAndTheDefaultPort)
{
    // Port 0 asks for the default, 3478.
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "::1", 0));
    EXPECT_EQ(session.stunServerV4, nullptr);
    ASSERT_NE(session.stunServerV6, nullptr);
    EXPECT_EQ(session.stunServerV6->port, 3478);
    // A new server replaces the old one as a whole: giving an IPv4 address also clears the IPv6
    // entry, so requests do not go on to the earlier server.
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", 3479));
    EXPECT_EQ(session.stunServerV6, nullptr);
    ASSERT_NE(session.stunServerV4, nullptr);
    EXPECT_EQ(session.stunServerV4->port, 3479);
}

TEST_F(ZelIceGatheringTest, DscpSetBeforeGatheringReachesTheSocketsBoundLater)
{
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    // No socket exists yet, so the value is kept with the component and applied when its socket is
    // bound.
    EXPECT_TRUE(ZelIceMediaStreamSetComponentDscp(&stream, 1, 46)) << "nothing to apply yet";
    // The stream has components 1 and 2 only.
    EXPECT_FALSE(ZelIceMediaStreamSetComponentDscp(&stream, 3, 46));
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    // Starts at a value that cannot match, so a read that stores nothing does not pass as 184.
    ZelInt32 dscp = -1;
    ASSERT_TRUE(ZelTransportSocketGetPrecedence(stream.components[0].localCandidates->socket, &dscp));
    // DSCP fills the upper six bits of the byte, so 46 reads back as 184.
    EXPECT_EQ(dscp, 46 << 2) << "read back as the type-of-service byte";
    dscp = -1;
    ZelTransportSocketGetPrecedence(stream.components[1].localCandidates->socket, &dscp);
    EXPECT_NE(dscp, 46 << 2) << "component 2 was not marked";
    ASSERT_TRUE(ZelIceMediaStreamReset(&stream));
    EXPECT_FALSE(stream.components[0].dscpSet) << "a reset forgets it";
}

TEST_F(ZelIceGatheringTest, LoopbackIpv6StartsNoNat64Lookup)
{
    AddAddress(ZelUdpTransportGetTransport(&udp), "[::1]:0");
    MakeStream(1);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    ZelUint32 local, waiting, sent, valid, lookups;
    ASSERT_TRUE(ZelIceMediaStreamGetComponentCounts(&stream, 1, &local, &waiting, &sent, &valid, &lookups));
    // A loopback address is not a global one, so there is no lookup to wait for, and gathering
    // completes without the clock being moved.
    EXPECT_EQ(lookups, 0u);
    EXPECT_EQ(record.completions.load(), 1);
}

TEST_F(ZelIceGatheringTest, SessionWideGatheringNeedsStreams)
{
    EXPECT_FALSE(ZelIceMultimediaSessionDoAddressGathering(&session, ZEL_ICE_NO_TIME_LIMIT));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    // Called on the test's own thread, with nobody left to move the clock. It has to finish
    // without any timer firing, which it can because no STUN server is set.
    EXPECT_TRUE(ZelIceMultimediaSessionDoAddressGathering(&session, ZEL_ICE_NO_TIME_LIMIT));
}

// Two components with one address each need two requests. The first leaves inside the start, the
// second on the pacing tick 20 ms later.
TEST_F(ZelIceGatheringTest, ServerReflexiveRequestsArePaced20msApart)
{
    PeerProcess blackhole;
    ASSERT_TRUE(blackhole.Start({ZEL_BLACKHOLE_PATH}));
    unsigned short holeUdp = 0;
    ASSERT_EQ(sscanf(blackhole.ReadLine().c_str(), "udp-port %hu", &holeUdp), 1);
    // The helper prints two lines at startup. The second is not needed, but must be read so that
    // the next ReadLine returns the first datagram's line.
    blackhole.ReadLine();
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", holeUdp));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    // The server-reflexive candidates are still waiting for an answer, which holds back
    // completion.
    EXPECT_TRUE(record.calls.empty());
    // A host and a server-reflexive candidate for each of the two components.
    EXPECT_EQ(Candidates(1).size() + Candidates(2).size(), 4u);
    std::vector<CandidateView> c1 = Candidates(1), c2 = Candidates(2);
    std::string first = blackhole.ReadLine();
    EXPECT_EQ(first.rfind("udp 20 00 ", 0), 0u) << "a bare request at once: " << first;
    // The last word of the line is the sender's port. It must equal the port of component 1's host
    // candidate, because the request has to leave from that very socket to learn its mapping.
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), c1[0].address.substr(c1[0].address.rfind(':') + 1));
    PlainUdp probe;
    AdvanceTo(19);
    // Proves a negative without waiting: a request sent at or before 19 ms would have been printed
    // ahead of the marker and be read here instead.
    probe.SendTo(holeUdp, "marker 1");
    EXPECT_EQ(blackhole.ReadLine(), "marker 1") << "nothing before the pacing tick";
    AdvanceTo(20);
    std::string second = blackhole.ReadLine();
    EXPECT_EQ(second.rfind("udp 20 00 ", 0), 0u) << second;
    EXPECT_EQ(second.substr(second.rfind(' ') + 1), c2[0].address.substr(c2[0].address.rfind(':') + 1));
    // No answer: the gathering run's time-out invalidates both and
    // gathering completes with the host candidates.
    ZelIceMediaStreamStopGathering(&stream);
    // Read straight away with no waiting, since stopping completes the gathering before it
    // returns.
    ASSERT_EQ(record.completions.load(), 1);
    EXPECT_EQ(record.calls.back(), std::make_pair(true, true));
    EXPECT_EQ(Candidates(1)[1].state, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
}

// Starts three streams at the same virtual time, each with two requests to send. The three first
// requests go out in the starts, which leaves one per stream for the session's shared pacing timer
// to hand out.
TEST_F(ZelIceGatheringTest, PacingTicksServeTheStreamsInTurn)
{
    PeerProcess blackhole;
    ASSERT_TRUE(blackhole.Start({ZEL_BLACKHOLE_PATH}));
    unsigned short holeUdp = 0;
    ASSERT_EQ(sscanf(blackhole.ReadLine().c_str(), "udp-port %hu", &holeUdp), 1);
    blackhole.ReadLine();
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", holeUdp));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    ZelIceMediaStream streams[3];
    GatheringRecord records[3];
    std::vector<std::string> secondPorts;
    for (int i = 0; i < 3; i++)
    {
        ASSERT_NE(ZelIceMediaStreamConstruct(&streams[i], 2, &session, &addresses, nullptr, nullptr, nullptr,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&streams[i], OnGathering, &records[i]));
        // Each start sends its first request at once.
        std::string line = blackhole.ReadLine();
        EXPECT_EQ(line.rfind("udp 20 00 ", 0), 0u) << line;
        ZelVector_ZelTransportAddress out;
        ZelVectorConstructDefault(ZelTransportAddress)(&out, ZelAllocatorGetDefault());
        ZelIceMediaStreamGetLocalCandidateAddresses(&streams[i], 2, &out, ZEL_FALSE);
        // The host port of component 2, whose request is the one still to come. It identifies the
        // stream that a later tick served.
        secondPorts.push_back(std::to_string(ZelVectorAt(ZelTransportAddress)(&out, 0)->socketAddress.port));
        ZelVectorDestruct(ZelTransportAddress)(&out);
    }
    // Then one stream per 20 ms tick, in index order.
    for (int i = 0; i < 3; i++)
    {
        // The ticks fall at 20, 40 and 60 ms. Reading one line before moving on ties each request
        // to its tick.
        AdvanceTo(20 * (i + 1));
        std::string line = blackhole.ReadLine();
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), secondPorts[i]) << "tick " << i + 1 << ": " << line;
    }
    EXPECT_EQ(session.pacedCount, 0u) << "every request sent: no stream wants ticks";
    EXPECT_FALSE(ZelTimerPending(&session.pacingTimer));
    // The streams are locals that use the fixture's session, so they are destroyed before TearDown
    // gets to it.
    for (int i = 0; i < 3; i++)
        ZelIceMediaStreamDestruct(&streams[i]);
}

TEST_F(ZelIceGatheringTest, SessionWideGatheringEndsAtItsTimeLimit)
{
    PeerProcess blackhole;
    ASSERT_TRUE(blackhole.Start({ZEL_BLACKHOLE_PATH}));
    unsigned short holeUdp = 0;
    ASSERT_EQ(sscanf(blackhole.ReadLine().c_str(), "udp-port %hu", &holeUdp), 1);
    blackhole.ReadLine();
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", holeUdp));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    // -1 means the call has not returned; afterwards it is 0 for failure or 1 for success.
    std::atomic<int> result{-1};
    // The call blocks until gathering ends, so it gets its own thread while this one moves the
    // clock.
    std::thread caller([&] { result = ZelIceMultimediaSessionDoAddressGathering(&session, 1000 * kMs) ? 1 : 0; });
    // The black hole never answers; the caller blocks until the limit.
    EXPECT_EQ(blackhole.ReadLine().rfind("udp 20", 0), 0u);
    // Pacing, the first request's retransmission and the limit: the caller
    // has armed its time limit at 0 ms.
    ASSERT_TRUE(Eventually([&] { return ZelTimerManagerGetTimerCount(&timers, 0) == 3; }));
    AdvanceTo(20);
    EXPECT_EQ(blackhole.ReadLine().rfind("udp 20", 0), 0u);
    EXPECT_EQ(result.load(), -1);
    AdvanceTo(999);
    // One millisecond short of the limit, the call must still be blocked.
    EXPECT_EQ(result.load(), -1);
    AdvanceTo(1000);
    // The result is stored by the other thread, so it is read only after that thread has ended.
    caller.join();
    EXPECT_EQ(result.load(), 1) << "the host candidates remain valid";
    EXPECT_EQ(Candidates(1)[1].state, ZEL_TRANSPORT_ADDRESS_STATE_INVALID);
}

// Sends Binding requests until the server answers (it is up), each wait
// bounded.
bool StunServerAnswers(unsigned short port, int attempts)
{
    PlainUdp client;
    // A bare 20-byte Binding request: type 0x0001, length 0, the STUN magic cookie 0x2112A442 and
    // twelve bytes of transaction id. It is built from a character list because a string literal
    // would end at its first zero byte.
    std::string request = {0, 1, 0, 0, 0x21, 0x12, (char)0xa4, 0x42, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        client.SendTo(port, request);
        // Waits in real time, up to 200 ms per attempt, whatever the virtual clock says.
        if (!client.Receive(nullptr, 200).empty())
            return true;
    }
    return false;
}

TEST_F(ZelIceGatheringTest, AgainstCoturnBothAnswersAreDuplicatesAndGatheringSucceeds)
{
    // The port is free when picked, but a busy machine's other tests may
    // take it (or the one above it, which the server also opens) before the
    // server binds: a server that stays silent for 10 s is started again on
    // another port, up to three times.
    unsigned short port = 0;
    PeerProcess turn;
    std::string output;
    bool up = false;
    for (int start = 0; start < 3 && !up; start++)
    {
        {
            // Lets the system choose a free port. The inner block closes this socket again, as the
            // server could not bind the port while it is held.
            PlainUdp pick;
            port = pick.Port();
        }
        // Ends the silent server of the round before, so that only one is running.
        turn.Stop();
        ASSERT_TRUE(turn.Start({"/usr/bin/turnserver", "-n", "--stun-only", "--listening-ip=127.0.0.1",
                                "--listening-port=" + std::to_string(port), "--no-cli", "--no-tls", "--no-dtls",
                                "--log-file=stdout"}));
        // 50 attempts of 200 ms make up the 10 s.
        up = StunServerAnswers(port, 50);
        if (!up)
        {
            output += "port " + std::to_string(port) + ":\n";
            // Reads until 100 ms pass without a line, keeping the output of each failed start for
            // the message below.
            for (std::string line; !(line = turn.ReadLine(std::chrono::milliseconds(100))).empty();)
                output += line + "\n";
        }
    }
    ASSERT_TRUE(up) << "coturn did not come up; its output:\n" << output;
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", port));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(2);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    // There is no address translation on loopback, so the server reports the host address itself.
    // The answer comes in on the loop's thread, hence the polling.
    ASSERT_TRUE(Eventually([&] { return Candidates(1)[1].state == ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE; }));
    // Component 2 has not sent its request yet; that waits for the 20 ms tick.
    EXPECT_EQ(record.completions.load(), 0);
    AdvanceTo(20);
    ASSERT_TRUE(Eventually([&] { return record.completions.load() == 1; }));
    // The completing call may have come from another thread, so the list is read under its lock.
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.calls.back(), std::make_pair(true, true));
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        std::vector<CandidateView> k = Candidates(c);
        ASSERT_EQ(k.size(), 2u);
        EXPECT_EQ(k[1].state, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
        EXPECT_EQ(k[1].address, k[0].address) << "the answer equals the host address";
        EXPECT_EQ(k[1].foundation, "S0");
    }
}

// The test plays the STUN server: an answer that maps onto the static
// mapping's address (a valid candidate of lower priority) makes that one
// the duplicate and the new one valid with its keepalive; a keepalive
// answer with another address then makes it invalid.
TEST_F(ZelIceGatheringTest, AnswerOnALowerPriorityCandidateStillCompletesGathering)
{
    PlainUdp server;
    MappingFixture mapping{{"192.0.2.10:4000"}, ZelUdpTransportGetTransport(&udp)};
    ZelIceMultimediaSessionConfig config{};
    config.staticMappingCallback = MappingFixture::Callback;
    config.staticMappingUserData = &mapping;
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfig(&session, &config));
    ASSERT_TRUE(ZelIceMultimediaSessionSetStunServer(&session, "127.0.0.1", server.Port()));
    AddAddress(ZelUdpTransportGetTransport(&udp), "127.0.0.1:0");
    MakeStream(1);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, &record));
    std::vector<CandidateView> k = Candidates(1);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[1].foundation, "S0");
    EXPECT_EQ(k[2].foundation, "St0");
    // The static mapping must rank lower for the case to arise: the answer has to land on an
    // address already held by a weaker candidate.
    EXPECT_LT(k[2].priority, k[1].priority);

    // Builds the server's reply to a request, reporting the given address as the mapped one. It
    // returns a value, so it uses EXPECT; gtest's ASSERT works only in functions returning void.
    auto answer = [&](const std::string &request, const char *mappedText) {
        EXPECT_EQ(request.size(), 20u) << "a bare Binding request";
        ZelStunMessage r;
        ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                (const ZelUint8 *)request.data() + 4, ZelAllocatorGetDefault());
        ZelSocketAddress mapped;
        ZelSocketAddressConstructFromCStr(mappedText, &mapped);
        ZelStunMessageAddXorMappedAddress(&r, &mapped);
        // Copies the bytes out before the message that owns them is destroyed.
        std::string bytes((const char *)r.data, r.length);
        ZelStunMessageDestruct(&r);
        return bytes;
    };
    unsigned short from = 0;
    std::string request = server.Receive(&from);
    // Goes back to the port the request came from, which Receive stored in from.
    ASSERT_TRUE(server.SendTo(from, answer(request, "192.0.2.10:4000")));
    ASSERT_TRUE(Eventually([&] { return record.completions.load() == 1; }));
    k = Candidates(1);
    EXPECT_EQ(k[1].state, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    EXPECT_EQ(k[1].address, "192.0.2.10:4000");
    // Of two candidates with one address the higher priority wins, even though the static mapping
    // was valid first.
    EXPECT_EQ(k[2].state, ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.calls.back(), std::make_pair(true, true));
    }

    // The clock has not moved since the start, so the keepalive counts from 0 ms and falls due at
    // exactly 15000.
    AdvanceTo(14999);
    EXPECT_EQ(server.Receive(nullptr, 0), "") << "no keepalive before 15 s";
    AdvanceTo(15000);
    std::string keepalive = server.Receive(&from);
    // A different mapped address means the binding has changed, so the address this candidate
    // advertised no longer leads here.
    ASSERT_TRUE(server.SendTo(from, answer(keepalive, "192.0.2.99:4000")));
    ASSERT_TRUE(Eventually([&] { return Candidates(1)[1].state == ZEL_TRANSPORT_ADDRESS_STATE_INVALID; }));
}

// NAT64 discovery needs a global IPv6 address and an answer for
// "ipv4only.arpa.": a veth link in a private network namespace carries
// 2001:db8::1, and a private hosts file (bind-mounted in a private mount
// namespace) answers with the well-known prefix.
struct Nat64Record
{
    std::atomic<int> completions{0};
    // 99 means that gathering has not completed, 98 that there was no host candidate when it did.
    // Neither can be mistaken for the expected counts of 0 and 1.
    std::atomic<size_t> prefixesAtCompletion{99};
    ZelIceMediaStream *stream = nullptr;
};

// Looks at the prefixes inside the callback, because the point is what is known at the moment of
// completion and not some time later.
void OnNat64Gathering(ZelIceMediaStream *stream, ZelBool complete, ZelBool, void *userData)
{
    Nat64Record *r = static_cast<Nat64Record *>(userData);
    if (!complete)
        return;
    const ZelIceLocalCandidate *host = stream->components[0].localCandidates;
    r->prefixesAtCompletion = host != nullptr ? ZelVectorSize(ZelIpPrefix)(&host->nat64Prefixes) : 98;
    // Raised last, so a thread that sees the count also sees the prefix count stored before it.
    r->completions++;
}

// Counts failed checks and returns the number, with 77 kept for a machine where the private
// network cannot be set up.
int Nat64GatheringScenario()
{
    int failures = 0;
    if (!zelstuntest::PrivateNetworkWithHosts("64:ff9b::c000:aa ipv4only.arpa ipv4only.arpa.\n"
                                              "64:ff9b::c000:ab ipv4only.arpa ipv4only.arpa.\n",
                                              {"2001:db8::1/64"}))
        return 77;
    zeltransporttest::ModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok() && ZelIceInitialize());
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault());
    ZelSocketTimerLoop loop;
    ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault());
    ZelUdpTransport udp;
    ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault());
    ZelVector_ZelTransportAddress addresses;
    ZelVectorConstructDefault(ZelTransportAddress)(&addresses, ZelAllocatorGetDefault());
    ZelTransportAddress a;
    const char text[] = "[2001:db8::1]:0";
    ZEL_CHILD_CHECK(failures, ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), text,
                                                                     (ZelUint32)strlen(text)) != nullptr);
    ZelVectorPushBack(ZelTransportAddress)(&addresses, &a);
    ZelTransportAddressDestruct(&a);

    // Runs the same host address twice with a fresh session and stream. The only difference is the
    // discovery setting, so the second round shows that it was the lookup which held the first one
    // back.
    for (bool discovery : {true, false})
    {
        ZelIceMultimediaSession session;
        ZelIceMultimediaSessionConstruct(&session, &timers, ZelAllocatorGetDefault());
        ZelIceMultimediaSessionConfig config{};
        config.nat64Discovery = discovery;
        ZelIceMultimediaSessionSetConfig(&session, &config);
        ZelIceMediaStream stream;
        bool made = ZelIceMediaStreamConstruct(&stream, 1, &session, &addresses, nullptr, nullptr, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr;
        ZEL_CHILD_CHECK(failures, made);
        // Everything below works on the stream, so there is no going on without one.
        if (!made)
            return failures;
        Nat64Record record;
        ZEL_CHILD_CHECK(failures, ZelIceMediaStreamStartAddressGathering(&stream, OnNat64Gathering, &record));
        if (discovery)
        {
            // Completion waits for the answer: the prefix is there when it comes.
            ZEL_CHILD_CHECK(failures, Eventually([&] { return record.completions.load() == 1; }));
            // Two answers, one shared prefix.
            ZEL_CHILD_CHECK(failures, record.prefixesAtCompletion.load() == 1);
        }
        else
        {
            ZEL_CHILD_CHECK(failures, record.completions.load() == 1);  // inside the start
            ZEL_CHILD_CHECK(failures, record.prefixesAtCompletion.load() == 0);
        }
        ZelIceMediaStreamDestruct(&stream);
        ZelIceMultimediaSessionDestruct(&session);
    }
    ZelVectorDestruct(ZelTransportAddress)(&addresses);
    // The same order as in the fixture: stop the loop, destroy the transport that uses its engine,
    // then the loop and the timers.
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelTimerManagerDestruct(&timers);
    ZelIceUninitialize();
    return failures;
}

// Constructed before main runs, which makes the scenario known under this name. The test below
// asks for it by the same text, so the two have to match.
zeltransporttest::ChildScenarioRegistrar nat64Scenario("ice-nat64", Nat64GatheringScenario, true, true);

TEST(ZelIceNat64Test, GlobalIpv6HostHoldsGatheringUntilTheLookupIsAnswered)
{
    std::string output;
    int rc = zeltransporttest::RunChildScenario("ice-nat64", &output);
    // A missing namespace fails the test instead of skipping it, so a machine that cannot run the
    // scenario does not look like one that passed it.
    ASSERT_NE(rc, 77) << "no private namespace could be made here (the tests run as root): " << output;
    EXPECT_EQ(rc, 0) << output;
}

}  // namespace
