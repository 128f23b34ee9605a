// ICE connectivity checks between two engine agents on 127.0.0.1 (one
// controlling, one controlled): pairs, checks, nomination, selection,
// media, release and keepalives; and the answering side against a plain
// socket sending the RFC 5769 sample request. Time is virtual: the test
// drives the sessions' timer slot by hand; packets travel on the real
// socket loop.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelIceMediaStream.h"
#include "ZelIceMultimediaSession.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStunMessage.h"
#include "ZelTcpTransport.h"
#include "ZelStunTestSupport.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"
#include "ZelUdpTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelstuntest::PlainTcp;
using zelstuntest::PlainUdp;

const ZelTime kMs = ZEL_TIME_NS_PER_MS;
const ZelTime kStart = 5000 * ZEL_TIME_NS_PER_MS;
const char kPassword[] = "VOkJxbRl1RmTxUk/WvJxBt";

// RFC 5769 section 2.1: the sample request, USERNAME "evtj:h6vY",
// ICE-CONTROLLED, PRIORITY, MESSAGE-INTEGRITY and FINGERPRINT.
const std::vector<ZelUint8> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

struct Received
{
    std::mutex mutex;
    std::vector<std::pair<ZelUint32, std::string>> packets;
    std::atomic<int> checkingCalls{0};
    std::atomic<int> checkingSuccess{0};
    std::vector<ZelUint32> closed;  // components whose selected connection closed
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
};

struct Agent
{
    ZelIceMultimediaSession session;
    ZelIceMediaStream stream;
    Received received;
    bool sessionMade = false, streamMade = false;
};

void OnPacket(ZelIceMediaStream *stream, ZelUint32 component, const ZelUint8 *data, ZelUint32 length, ZelUintPtr)
{
    Agent *agent = static_cast<Agent *>(stream->userData);
    std::lock_guard<std::mutex> lock(agent->received.mutex);
    agent->received.packets.emplace_back(component, std::string((const char *)data, length));
}

void OnClosed(ZelIceMediaStream *stream, ZelUint32 component)
{
    Agent *agent = static_cast<Agent *>(stream->userData);
    std::lock_guard<std::mutex> lock(agent->received.mutex);
    agent->received.closed.push_back(component);
}

void OnGathering(ZelIceMediaStream *, ZelBool, ZelBool, void *) {}

void OnChecking(ZelIceMediaStream *, ZelBool success, void *userData)
{
    Received *r = static_cast<Received *>(userData);
    // The outcome first: tests wait on the call count, then read it.
    if (success)
        r->checkingSuccess++;
    r->checkingCalls++;
}

// The string value of key in one of the peer's JSON lines (its values hold
// no quotes or escapes).
std::string JsonString(const std::string &line, const std::string &key)
{
    size_t at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos)
        return "";
    at += key.size() + 5;
    return line.substr(at, line.find('"', at) - at);
}

std::vector<std::string> JsonStrings(const std::string &line, const std::string &key)
{
    std::vector<std::string> out;
    size_t at = line.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return out;
    size_t end = line.find(']', at);
    for (at = line.find('"', at + key.size() + 4); at < end; at = line.find('"', at + 1))
    {
        size_t close = line.find('"', at + 1);
        out.push_back(line.substr(at + 1, close - at - 1));
        at = close;
    }
    return out;
}

class ZelIceChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_TRUE(ZelIceInitialize());
        iceStarted = true;
        ZelTimeVirtualClockInstall(kStart);
        clockInstalled = true;
        now = kStart;
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault()), nullptr);
        timersMade = true;
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        loopMade = true;
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        udpMade = true;
        ZelVectorConstructDefault(ZelTransportAddress)(&addresses, ZelAllocatorGetDefault());
        ZelTransportAddress a;
        ASSERT_NE(ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), "127.0.0.1:0", 11),
                  nullptr);
        ZelTransportAddressSetDefault(&a, ZEL_TRUE);
        ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&addresses, &a));
        ZelTransportAddressDestruct(&a);
    }
    void TearDown() override
    {
        DestroyAgents();
        ZelVectorDestruct(ZelTransportAddress)(&addresses);
        for (int i = 0; i < 4; i++)
            if (tcpAddressesMade[i])
                ZelVectorDestruct(ZelTransportAddress)(&tcpAddresses[i]);
        if (loopMade)
            ZelSocketTimerLoopStop(&loop);
        if (udpMade)
            ZelUdpTransportDestruct(&udp);
        if (tcpMade)
            ZelTcpTransportDestruct(&tcp);
        if (loopMade)
            ZelSocketTimerLoopDestruct(&loop);
        if (timersMade)
            ZelTimerManagerDestruct(&timers);
        if (clockInstalled)
            ZelTimeVirtualClockUninstall();
        if (iceStarted)
            ZelIceUninitialize();
    }

    // Local addresses on the TCP transport (made on first use): "127.0.0.1:0"
    // with the given connection mode (0: an active and a passive candidate).
    ZelVector_ZelTransportAddress *TcpAddresses(ZelUint32 mode)
    {
        if (!tcpMade)
        {
            EXPECT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                      nullptr);
            tcpMade = true;
        }
        ZelVector_ZelTransportAddress *v = &tcpAddresses[mode];
        if (!tcpAddressesMade[mode])
        {
            ZelVectorConstructDefault(ZelTransportAddress)(v, ZelAllocatorGetDefault());
            tcpAddressesMade[mode] = true;
            ZelTransportAddress t;
            EXPECT_NE(ZelTransportAddressConstructFromString(&t, ZelTcpTransportGetTransport(&tcp), "127.0.0.1:0", 11),
                      nullptr);
            if (mode != 0)
                ZelTransportAddressSetConnectionMode(&t, mode);
            EXPECT_TRUE(ZelVectorPushBack(ZelTransportAddress)(v, &t));
            ZelTransportAddressDestruct(&t);
        }
        return v;
    }
    void MakeAgent(Agent *agent, bool controlling, ZelUint32 components, const char *ufrag = nullptr,
                   const char *password = nullptr, const ZelVector_ZelTransportAddress *local = nullptr)
    {
        ASSERT_NE(ZelIceMultimediaSessionConstruct(&agent->session, &timers, ZelAllocatorGetDefault()), nullptr);
        agent->sessionMade = true;
        if (ufrag != nullptr)
        {
            ZelStringAssignCStr(&agent->session.localUfrag, ufrag);
            ZelStringAssignCStr(&agent->session.localPassword, password);
        }
        ASSERT_TRUE(ZelIceMultimediaSessionSetControlling(&agent->session, controlling));
        ASSERT_NE(ZelIceMediaStreamConstruct(&agent->stream, components, &agent->session,
                                             local != nullptr ? local : &addresses, OnPacket, OnClosed, agent,
                                             ZelAllocatorGetDefault()),
                  nullptr);
        agent->streamMade = true;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&agent->stream, OnGathering, nullptr));
    }
    // to learns from's credentials and candidates.
    void Signal(Agent *from, Agent *to)
    {
        const char *ufrag, *password;
        ZelBool lite;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&from->stream, &ufrag, &password, &lite));
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&to->stream, ufrag, password, ZEL_FALSE));
        for (ZelUint32 c = 1; c <= ZelIceMediaStreamGetNumComponents(&from->stream); c++)
        {
            ZelVector_ZelTransportAddress out;
            ZelVectorConstructDefault(ZelTransportAddress)(&out, ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&from->stream, c, &out, ZEL_TRUE));
            ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&to->stream, c, &out));
            ZelVectorDestruct(ZelTransportAddress)(&out);
        }
    }
    // Both agents go, for a table case to make them again.
    void DestroyAgents()
    {
        for (Agent *agent : {&a, &b})
        {
            if (agent->streamMade)
                ZelIceMediaStreamDestruct(&agent->stream);
            if (agent->sessionMade)
                ZelIceMultimediaSessionDestruct(&agent->session);
            agent->streamMade = agent->sessionMade = false;
            agent->received.checkingCalls = 0;
            agent->received.closed.clear();
            agent->received.packets.clear();
            agent->received.checkingSuccess = 0;
        }
    }
    // A remote candidate of component 1 on a socket that never answers,
    // above every host candidate's priority.
    bool AddSilentCandidate(Agent *agent, unsigned short port)
    {
        ZelVector_ZelTransportAddress extra;
        ZelVectorConstructDefault(ZelTransportAddress)(&extra, ZelAllocatorGetDefault());
        ZelTransportAddress r;
        std::string text = "127.0.0.1:" + std::to_string(port);
        bool ok = ZelTransportAddressConstructFromString(&r, ZelUdpTransportGetTransport(&udp), text.data(),
                                                         (ZelUint32)text.size()) != nullptr;
        if (ok)
        {
            ok = ZelTransportAddressSetFoundation(&r, "H7", ZelAllocatorGetDefault());
            ZelTransportAddressSetPriority(&r, 0x7F000000u);
            ZelTransportAddressSetState(&r, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
            ok = ok && ZelVectorPushBack(ZelTransportAddress)(&extra, &r);
            ZelTransportAddressDestruct(&r);
        }
        ok = ok && ZelIceMediaStreamSetRemoteAddresses(&agent->stream, 1, &extra);
        ZelVectorDestruct(ZelTransportAddress)(&extra);
        return ok;
    }
    // The peer has no ICE: no credentials, and its one default address
    // 127.0.0.1:port on transport for component 1.
    bool SetPeerWithoutIce(Agent *agent, ZelTransport *transport, unsigned short port)
    {
        if (!ZelIceMediaStreamSetRemoteIceState(&agent->stream, nullptr, nullptr, ZEL_FALSE))
            return false;
        ZelVector_ZelTransportAddress remote;
        ZelVectorConstructDefault(ZelTransportAddress)(&remote, ZelAllocatorGetDefault());
        ZelTransportAddress r;
        std::string text = "127.0.0.1:" + std::to_string(port);
        bool ok = ZelTransportAddressConstructFromString(&r, transport, text.data(), (ZelUint32)text.size()) != nullptr;
        if (ok)
        {
            ZelTransportAddressSetDefault(&r, ZEL_TRUE);
            ZelTransportAddressSetState(&r, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
            ok = ZelVectorPushBack(ZelTransportAddress)(&remote, &r);
            ZelTransportAddressDestruct(&r);
        }
        ok = ok && ZelIceMediaStreamSetRemoteAddresses(&agent->stream, 1, &remote);
        ZelVectorDestruct(ZelTransportAddress)(&remote);
        return ok;
    }
    void Advance(ZelTime ms)
    {
        ZelTimeVirtualClockAdvance(ms * kMs);
        now += ms * kMs;
        ZelTimerManagerExecute(&timers, 0);
    }
    ZelUint32 Selected(Agent *agent, ZelUint32 component)
    {
        ZelUint32 pairs = 0, valid = 0, selected = 0;
        ZelIceMediaStreamGetPairCounts(&agent->stream, component, &pairs, &valid, &selected);
        return selected;
    }
    ZelUint32 Pairs(Agent *agent, ZelUint32 component)
    {
        ZelUint32 pairs = 0, valid = 0, selected = 0;
        ZelIceMediaStreamGetPairCounts(&agent->stream, component, &pairs, &valid, &selected);
        return pairs;
    }
    ZelUint16 HostPort(Agent *agent, ZelUint32 component)
    {
        const ZelIceLocalCandidate *k = ZelIceMediaStreamGetDefaultLocalCandidate(&agent->stream, component);
        return k != nullptr ? ZelTransportAddressGetSocketAddress(&k->address)->port : 0;
    }
    // The engine (agent a, made by the caller with one component) against
    // the aioice agent run with peerArgs: both complete, and datagrams pass
    // both ways.
    void CompleteWithAioice(const std::vector<std::string> &peerArgs)
    {
        zelstuntest::PeerProcess peer;
        std::vector<std::string> argv = {ZEL_PYTHON3, ZEL_ICE_PEER};
        argv.insert(argv.end(), peerArgs.begin(), peerArgs.end());
        ASSERT_TRUE(peer.Start(argv));
        std::string offer = peer.ReadLine(std::chrono::seconds(30));
        std::vector<std::string> candidates = JsonStrings(offer, "candidates");
        ASSERT_FALSE(candidates.empty()) << offer;
        std::string ufrag = JsonString(offer, "ufrag"), pwd = JsonString(offer, "pwd");
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, ufrag.c_str(), pwd.c_str(), ZEL_FALSE));
        ZelVector_ZelTransportAddress remote;
        ZelVectorConstructDefault(ZelTransportAddress)(&remote, ZelAllocatorGetDefault());
        for (const std::string &sdp : candidates)
        {
            char foundation[64], transport[16], host[64], typ[8], type[16];
            unsigned component = 0, port = 0;
            unsigned long priority = 0;
            ASSERT_EQ(sscanf(sdp.c_str(), "%63s %u %15s %lu %63s %u %7s %15s", foundation, &component, transport,
                             &priority, host, &port, typ, type),
                      8)
                << sdp;
            if (component != 1)
                continue;
            ZelTransportAddress r;
            std::string text = std::string(host) + ":" + std::to_string(port);
            ASSERT_NE(ZelTransportAddressConstructFromString(&r, ZelUdpTransportGetTransport(&udp), text.data(),
                                                             (ZelUint32)text.size()),
                      nullptr);
            ZelTransportAddressSetFoundation(&r, foundation, ZelAllocatorGetDefault());
            ZelTransportAddressSetPriority(&r, (ZelUint32)priority);
            ZelTransportAddressSetType(&r, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
            ZelTransportAddressSetState(&r, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
            ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&remote, &r));
            ZelTransportAddressDestruct(&r);
        }
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteAddresses(&a.stream, 1, &remote));
        ZelVectorDestruct(ZelTransportAddress)(&remote);

        const char *localUfrag, *localPassword;
        ZelBool lite;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&a.stream, &localUfrag, &localPassword, &lite));
        ZelVector_ZelTransportAddress local;
        ZelVectorConstructDefault(ZelTransportAddress)(&local, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&a.stream, 1, &local, ZEL_TRUE));
        std::string answer = std::string("{\"ufrag\": \"") + localUfrag + "\", \"pwd\": \"" + localPassword +
                             "\", \"candidates\": [";
        for (ZelUint32 i = 0; i < ZelVectorSize(ZelTransportAddress)(&local); i++)
        {
            const ZelTransportAddress *k = ZelVectorAt(ZelTransportAddress)(&local, i);
            ZelUint32 priority = 0;
            ZelTransportAddressGetPriority(k, &priority);
            const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(k);
            answer += (i ? ", \"" : "\"") + std::string(ZelStringCStr(ZelTransportAddressGetFoundation(k))) +
                      " 1 udp " + std::to_string(priority) + " 127.0.0.1 " + std::to_string(sa->port) +
                      " typ host\"";
        }
        answer += "]}\n";
        ZelVectorDestruct(ZelTransportAddress)(&local);
        ASSERT_TRUE(peer.Write(answer));

        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
        std::vector<std::string> lines;
        bool connected = false;
        ASSERT_TRUE(RunUntil([&] {
            std::string line = peer.ReadLine(std::chrono::milliseconds(10));
            if (!line.empty())
                lines.push_back(line);
            connected = connected || line.find("\"state\": \"connected\"") != std::string::npos;
            return connected && a.received.checkingCalls.load() == 1;
        }, 150)) << ::testing::PrintToString(lines);
        EXPECT_EQ(a.received.checkingSuccess.load(), 1);
        EXPECT_EQ(Selected(&a, 1), 1u);
        ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1; }));
        EXPECT_EQ(a.received.packets[0], std::make_pair(1u, std::string("hello from aioice")));
        ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "ping from the engine", 20));
        std::vector<std::string> echoed = peer.ReadUntil("{\"received\"");
        ASSERT_FALSE(echoed.empty());
        EXPECT_EQ(JsonString(echoed.back(), "received"), "ping from the engine");
        ASSERT_TRUE(Eventually([&] { return a.received.Count() == 2; }));
        EXPECT_EQ(a.received.packets[1], std::make_pair(1u, std::string("ping from the engine")));
        peer.Stop();
    }

    // Runs pacing ticks until done holds (each tick waits for the traffic it
    // started to settle).
    bool RunUntil(const std::function<bool()> &done, int ticks = 50)
    {
        for (int i = 0; i < ticks; i++)
        {
            if (Eventually(done, std::chrono::milliseconds(200)))
                return true;
            Advance(20);
        }
        return done();
    }

    zeltransporttest::ModuleScope module;
    bool iceStarted = false, clockInstalled = false, timersMade = false, loopMade = false, udpMade = false,
         tcpMade = false;
    ZelTcpTransport tcp;
    ZelVector_ZelTransportAddress tcpAddresses[4];
    bool tcpAddressesMade[4] = {false, false, false, false};
    ZelTime now = 0;
    ZelTimerManager timers;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelVector_ZelTransportAddress addresses;
    Agent a, b;
};

TEST_F(ZelIceChecksTest, TwoAgentsSelectEveryComponentAndCarryMedia)
{
    MakeAgent(&a, true, 2);
    MakeAgent(&b, false, 2);
    Signal(&a, &b);
    Signal(&b, &a);
    PlainUdp stranger;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    // Before selection a datagram from an address that is no remote
    // candidate is dropped.
    ASSERT_TRUE(stranger.SendTo(HostPort(&a, 1), "not from a candidate"));

    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingCalls.load() == 1 && b.received.checkingCalls.load() == 1;
    }));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    EXPECT_EQ(b.received.checkingSuccess.load(), 1);
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        EXPECT_EQ(Selected(&a, c), 1u) << c;
        EXPECT_EQ(Selected(&b, c), 1u) << c;
    }
    EXPECT_EQ(a.received.Count(), 0u) << "the stranger's datagram was dropped";

    ZelTransportAddress remote;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&a.stream, 1, &remote));
    EXPECT_EQ(ZelTransportAddressGetSocketAddress(&remote)->port, HostPort(&b, 1));
    ZelTransportAddressDestruct(&remote);
    EXPECT_NE(ZelIceMediaStreamGetSelectedSocket(&a.stream, 2), nullptr);

    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "rtp from a", 10));
    ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, 2, "rtcp from b", 11));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1 && b.received.Count() == 1; }));
    EXPECT_EQ(b.received.packets[0], std::make_pair(1u, std::string("rtp from a")));
    EXPECT_EQ(a.received.packets[0], std::make_pair(2u, std::string("rtcp from b")));

    // After selection a datagram from another source is still dropped.
    ASSERT_TRUE(stranger.SendTo(HostPort(&a, 1), "still a stranger"));
    ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, 1, "marker", 6));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 2; }));
    EXPECT_EQ(a.received.packets[1].second, "marker");

    // 10 s after completion only the selected pairs remain.
    Advance(10000);
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        EXPECT_EQ(Pairs(&a, c), 1u);
        EXPECT_EQ(Selected(&a, c), 1u);
    }
}

TEST_F(ZelIceChecksTest, SendWithoutSelectedPairFails)
{
    MakeAgent(&a, true, 1);
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 1, "x", 1));
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 3, "x", 1));
}

TEST_F(ZelIceChecksTest, StartRefusals)
{
    MakeAgent(&a, true, 1);
    zeltest::CapturingListener log;
    EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Start connectivity checking called when no remote ICE state").size(), 1u);
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "", "password", ZEL_FALSE))
        << "empty credentials would leave checks unauthenticated";
    EXPECT_FALSE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "ufrag", "", ZEL_FALSE));
}

TEST_F(ZelIceChecksTest, PeerWithoutIceCompletesAtOnceOnTheDefaultCandidate)
{
    MakeAgent(&a, true, 1);
    PlainUdp peer;
    ASSERT_TRUE(SetPeerWithoutIce(&a, ZelUdpTransportGetTransport(&udp), peer.Port()));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    EXPECT_EQ(a.received.checkingCalls.load(), 1) << "completed inside the start";
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    unsigned short from = 0;
    EXPECT_EQ(peer.Receive(&from), "media") << "the first datagram is media, no STUN before it";
    EXPECT_EQ(from, HostPort(&a, 1));
}

// The answering side against the RFC 5769 sample request and variants of it.
class ZelIceIncomingCheckTest : public ZelIceChecksTest
{
protected:
    void SetUp() override
    {
        ZelIceChecksTest::SetUp();
        MakeAgent(&a, true, 1, "evtj", kPassword);
    }
    // Sends bytes to the host candidate and parses the answer.
    bool Ask(const std::vector<ZelUint8> &bytes, ZelStunMessage *answer)
    {
        if (!peer.SendTo(HostPort(&a, 1), std::string(bytes.begin(), bytes.end())))
            return false;
        std::string reply = peer.Receive();
        ZelBool built = ZEL_FALSE;
        return ZelStunMessageConstructFromBytes(answer, (const ZelUint8 *)reply.data(), (ZelUint32)reply.size(),
                                                ZEL_TRUE, &built, ZelAllocatorGetDefault()) != nullptr;
    }
    std::vector<ZelUint8> Build(const std::vector<std::pair<ZelUint16, std::vector<ZelUint8>>> &extra,
                                const char *username)
    {
        ZelStunMessage m;
        EXPECT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, nullptr,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        if (username != nullptr)
            ZelStunMessageAddUsername(&m, username, (ZelUint32)strlen(username));
        ZelStunMessageAddPriority(&m, 0x6e0001ff);
        for (const auto &e : extra)
            ZelStunMessageAddAttribute(&m, e.first, e.second.data(), (ZelUint32)e.second.size());
        ZelStunMessageAddMessageIntegrity(&m, kPassword, (ZelUint32)strlen(kPassword));
        std::vector<ZelUint8> bytes(m.data, m.data + m.length);
        ZelStunMessageDestruct(&m);
        return bytes;
    }
    PlainUdp peer;
};

TEST_F(ZelIceIncomingCheckTest, SampleRequestGetsAnAuthenticatedSuccessResponse)
{
    ZelStunMessage answer;
    ASSERT_TRUE(Ask(kSampleRequest, &answer));
    EXPECT_EQ(ZelStunMessageGetClass(&answer), ZEL_STUN_CLASS_SUCCESS_RESPONSE);
    EXPECT_EQ(memcmp(ZelStunMessageGetTransactionIdBytes(&answer), kSampleRequest.data() + 4, 16), 0);
    ZelSocketAddress mapped;
    ASSERT_TRUE(ZelStunMessageGetXorMappedAddress(&answer, &mapped));
    EXPECT_EQ(mapped.port, peer.Port());
    EXPECT_EQ(memcmp(mapped.bytes, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&answer, kPassword, (ZelUint32)strlen(kPassword)));
    EXPECT_FALSE(ZelStunMessageCheckFingerprint(&answer)) << "ICE adds no FINGERPRINT";
    ZelStunMessageDestruct(&answer);
}

TEST_F(ZelIceIncomingCheckTest, RejectionsCarryTheirCodes)
{
    // The sample without its FINGERPRINT (which would otherwise catch the
    // change first), one bit of the MESSAGE-INTEGRITY value flipped.
    std::vector<ZelUint8> tampered(kSampleRequest.begin(), kSampleRequest.end() - 8);
    tampered[3] = 0x50;
    tampered[84] ^= 0x01;
    std::vector<ZelUint8> wrongLocal = Build({}, "abcd:h6vY");
    const struct
    {
        const char *name;
        std::vector<ZelUint8> bytes;
        ZelUint16 cls;
        ZelUint32 code;
        const char *reason;
    } cases[] = {
        {"altered integrity", tampered, ZEL_STUN_CLASS_ERROR_RESPONSE, 431, nullptr},
        {"no USERNAME", Build({}, nullptr), ZEL_STUN_CLASS_ERROR_RESPONSE, 401, "USERNAME required"},
        {"wrong local ufrag", wrongLocal, ZEL_STUN_CLASS_ERROR_RESPONSE, 436, "Incorrect local ufrag"},
        {"no colon", Build({}, "evtjh6vY"), ZEL_STUN_CLASS_ERROR_RESPONSE, 436,
         "USERNAME missing colon (not a ufrag pair)"},
        {"unknown 0x0015", Build({{0x0015, {1, 2, 3, 4}}}, "evtj:h6vY"), ZEL_STUN_CLASS_ERROR_RESPONSE, 420,
         "Unsupported attributes"},
        {"only 0x8030 unknown", Build({{0x8030, {1, 2, 3, 4}}}, "evtj:h6vY"), ZEL_STUN_CLASS_SUCCESS_RESPONSE, 0,
         nullptr},
    };
    for (const auto &c : cases)
    {
        ZelStunMessage answer;
        ASSERT_TRUE(Ask(c.bytes, &answer)) << c.name;
        EXPECT_EQ(ZelStunMessageGetClass(&answer), c.cls) << c.name;
        EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&answer, kPassword, (ZelUint32)strlen(kPassword))) << c.name;
        if (c.code != 0)
        {
            ZelUint32 code = 0, length = 0;
            const char *reason = nullptr;
            ASSERT_TRUE(ZelStunMessageGetErrorCode(&answer, &code, &reason, &length)) << c.name;
            EXPECT_EQ(code, c.code) << c.name;
            std::string expected = c.reason != nullptr ? c.reason : ZelStunErrorCodeGetDefaultReason(c.code);
            EXPECT_EQ(std::string(reason, length), expected) << c.name;
        }
        if (c.code == 420)
        {
            ZelUint16 types[4];
            ZelUint32 count = 0;
            ASSERT_TRUE(ZelStunMessageGetUnknownAttributes(&answer, types, 4, &count));
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(types[0], 0x0015);
        }
        ZelStunMessageDestruct(&answer);
    }
}

}  // namespace

namespace {

// Both agents claim the same role: the one with the greater tie-breaker
// ends up controlling (two controlling and two controlled agents, each
// tie-breaker order). a checks alone first, so that either b switches on
// a's request, or b answers 487 and a switches on that answer and checks
// again in its new role; then b checks too and both complete.
TEST_F(ZelIceChecksTest, RoleConflictsAreSettledByTheTieBreaker)
{
    const struct
    {
        bool controlling;  // the role both claim
        ZelUint64 aTieBreaker, bTieBreaker;
    } cases[] = {
        {true, 1, 2},
        {true, 2, 1},
        {false, 1, 2},
        {false, 2, 1},
    };
    for (const auto &c : cases)
    {
        const bool aControls = c.aTieBreaker > c.bTieBreaker;
        // a switches when it is not to end in the role it claims; it learns
        // of the conflict from b's answer 487.
        const bool aSwitches = aControls != c.controlling;
        const std::string which = std::string(c.controlling ? "controlling" : "controlled") + ", a's tie-breaker " +
                                  (aControls ? "greater" : "smaller");
        zeltest::CapturingListener log;
        MakeAgent(&a, c.controlling, 1);
        MakeAgent(&b, c.controlling, 1);
        a.session.tieBreaker = c.aTieBreaker;
        b.session.tieBreaker = c.bTieBreaker;
        Signal(&a, &b);
        Signal(&b, &a);
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
        ASSERT_TRUE(RunUntil([&] {
            return ZelIceMediaStreamIsControlling(&a.stream) == (aControls ? ZEL_TRUE : ZEL_FALSE) &&
                   ZelIceMediaStreamIsControlling(&b.stream) == (aControls ? ZEL_FALSE : ZEL_TRUE);
        })) << which;
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
        ASSERT_TRUE(RunUntil([&] {
            return a.received.checkingCalls.load() == 1 && b.received.checkingCalls.load() == 1;
        })) << which;
        EXPECT_EQ(a.received.checkingSuccess.load(), 1) << which;
        EXPECT_EQ(b.received.checkingSuccess.load(), 1) << which;
        EXPECT_EQ(ZelIceMediaStreamIsControlling(&a.stream), aControls ? ZEL_TRUE : ZEL_FALSE) << which;
        EXPECT_EQ(ZelIceMediaStreamIsControlling(&b.stream), aControls ? ZEL_FALSE : ZEL_TRUE) << which;
        // One switch in all, by the agent that was to switch.
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Role conflict: switching to").size(), 1u) << which;
        EXPECT_EQ(!log.Find(ZEL_LOG_LEVEL_INFO, "Received STUN error response: 487 Role Conflict.").empty(), aSwitches)
            << which;
        DestroyAgents();
    }
}

}  // namespace

namespace {

// Controlling, one component: the peer's higher-priority candidate never
// answers, so only the lower-priority pair succeeds; nomination then waits
// for the timer, max(2 x round trip, 2 x 20 ms, 400 ms) after that success.
TEST_F(ZelIceChecksTest, LowerPrioritySuccessWaitsForTheNominationTimer)
{
    MakeAgent(&a, true, 1);
    MakeAgent(&b, false, 1);
    Signal(&a, &b);
    Signal(&b, &a);
    PlainUdp silent;
    ASSERT_TRUE(AddSilentCandidate(&a, silent.Port())) << "a later candidate is added";
    ASSERT_EQ(Pairs(&a, 1), 0u) << "pairs are formed when checking starts";

    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_EQ(Pairs(&a, 1), 2u);
    EXPECT_EQ(silent.Receive(nullptr, 10000).empty(), false) << "the higher-priority pair is checked first";
    // b's check reaches a and triggers a's check to b at once (a triggered
    // check waits for no pacing tick; if it arrived before a started, a's
    // start sends it), so that pair succeeds with the clock still at the
    // start and the nomination timer counts from there. The clock stays
    // put until then: a tick before the success would move the timer's
    // start by a time the test could not know.
    ZelUint32 pairs = 0, valid = 0, selected = 0;
    // The loop thread arms the nomination timer just after the pair became
    // valid, once it has let go of the session's lock.
    ASSERT_TRUE(Eventually([&] {
        ZelIceMediaStreamGetPairCounts(&a.stream, 1, &pairs, &valid, &selected);
        ZelMutexLock(&a.session.lock);
        bool armed = a.stream.pendingTimer == 0;
        ZelMutexUnlock(&a.session.lock);
        return valid == 1 && armed;
    }));
    Advance(399);
    EXPECT_EQ(Selected(&a, 1), 0u) << "no nomination before the timer";
    Advance(1);
    ASSERT_TRUE(Eventually([&] { return Selected(&a, 1) == 1u && Selected(&b, 1) == 1u; }));
    ZelTransportAddress remote;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&a.stream, 1, &remote));
    EXPECT_EQ(ZelTransportAddressGetSocketAddress(&remote)->port, HostPort(&b, 1));
    ZelTransportAddressDestruct(&remote);
}

}  // namespace

namespace {

// Keepalives on the selected pairs (RFC 5245 section 10): media sent within
// an interval replaces its Binding indication; after silence the next tick
// sends exactly one.
TEST_F(ZelIceChecksTest, MediaReplacesKeepalivesUntilSilence)
{
    MakeAgent(&a, true, 1);
    MakeAgent(&b, false, 1);
    Signal(&a, &b);
    Signal(&b, &a);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingSuccess.load() == 1 && b.received.checkingSuccess.load() == 1;
    }));
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "STUN endpoint %p: received",
             (const void *)&ZelIceMediaStreamGetDefaultLocalCandidate(&b.stream, 1)->endpoint);
    zeltest::CapturingListener log;
    auto indicationsAtB = [&] {
        size_t n = 0;
        for (const auto &r : log.Find(ZEL_LOG_LEVEL_RECEIVED, prefix))
            if (r.message.find("byte indication packet") != std::string::npos)
                n++;
        return n;
    };
    for (int second = 1; second <= 30; second++)
    {
        Advance(1000);
        ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
        ASSERT_TRUE(Eventually([&] { return b.received.Count() == (size_t)second; }));
    }
    EXPECT_EQ(indicationsAtB(), 0u) << "media every second: no keepalive";
    for (int second = 1; second <= 30; second++)
        Advance(1000);
    ASSERT_TRUE(Eventually([&] { return indicationsAtB() >= 1; }));
    ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, 1, "marker", 6));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() >= 1; }));
    EXPECT_EQ(indicationsAtB(), 1u) << "exactly one after the silence";
}

}  // namespace

namespace {

// A session-wide run on each agent, each on its own thread (the run blocks
// until its streams complete) while the test drives the pacing ticks.
TEST_F(ZelIceChecksTest, SessionWideCheckingRunsCompleteOnBothAgents)
{
    MakeAgent(&a, true, 2);
    MakeAgent(&b, false, 2);
    Signal(&a, &b);
    Signal(&b, &a);
    std::atomic<int> resultA{-1}, resultB{-1};
    std::thread runA([&] { resultA = ZelIceMultimediaSessionDoConnectivityChecking(&a.session, ZEL_ICE_NO_TIME_LIMIT); });
    std::thread runB([&] { resultB = ZelIceMultimediaSessionDoConnectivityChecking(&b.session, ZEL_ICE_NO_TIME_LIMIT); });
    bool done = RunUntil([&] { return resultA.load() != -1 && resultB.load() != -1; });
    runA.join();
    runB.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(resultA.load(), 1);
    EXPECT_EQ(resultB.load(), 1);
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        EXPECT_EQ(Selected(&a, c), 1u) << c;
        EXPECT_EQ(Selected(&b, c), 1u) << c;
    }
}

TEST_F(ZelIceChecksTest, SessionWideCheckingRefusesAStreamThatCannotStart)
{
    MakeAgent(&a, true, 1);
    PlainUdp silent;
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "h6vY", kPassword, ZEL_FALSE));
    ASSERT_TRUE(AddSilentCandidate(&a, silent.Port()));
    // A second stream of a's session without the peer's state cannot start;
    // the run fails at once and a's first stream stops its checks.
    ZelIceMediaStream second;
    ASSERT_NE(ZelIceMediaStreamConstruct(&second, 1, &a.session, &addresses, OnPacket, nullptr, &a,
                                         ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&second, OnGathering, nullptr));
    zeltest::CapturingListener log;
    EXPECT_FALSE(ZelIceMultimediaSessionDoConnectivityChecking(&a.session, ZEL_ICE_NO_TIME_LIMIT));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Start connectivity checking called when no remote ICE state").size(), 1u);
    ZelUint32 pairs = 0, valid = 0, selected = 0;
    ZelIceMediaStreamGetPairCounts(&a.stream, 1, &pairs, &valid, &selected);
    EXPECT_EQ(pairs, 1u);
    EXPECT_EQ(selected, 0u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stopping ICE connectivity check").size(), 1u);
    ZelIceMediaStreamDestruct(&second);
}

// Controlling with only the lower-priority pair succeeded: the run's
// time-out nominates it without waiting for the nomination timer; stopping
// the checks instead ends every pair and fails the run.
TEST_F(ZelIceChecksTest, ForcedNominationAndStoppedChecks)
{
    for (bool force : {true, false})
    {
        SCOPED_TRACE(force ? "force" : "stop");
        MakeAgent(&a, true, 1);
        MakeAgent(&b, false, 1);
        Signal(&a, &b);
        Signal(&b, &a);
        PlainUdp silent;
        ASSERT_TRUE(AddSilentCandidate(&a, silent.Port()));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
        ZelUint32 pairs = 0, valid = 0, selected = 0;
        ASSERT_TRUE(Eventually([&] {
            ZelIceMediaStreamGetPairCounts(&a.stream, 1, &pairs, &valid, &selected);
            return valid == 1;
        }));
        zeltest::CapturingListener log;
        if (force)
        {
            ZelIceMediaStreamForceNomination(&a.stream);
            ASSERT_TRUE(Eventually([&] { return Selected(&a, 1) == 1u && Selected(&b, 1) == 1u; }));
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stopping ICE connectivity check").size(), 1u)
                << "the higher-priority check ends with the selection";
            ASSERT_TRUE(Eventually([&] { return a.received.checkingCalls.load() == 1; }));
            EXPECT_EQ(a.received.checkingSuccess.load(), 1);
        }
        else
        {
            ZelIceMediaStreamStopChecks(&a.stream);
            EXPECT_EQ(a.received.checkingCalls.load(), 1) << "completed inside the stop";
            EXPECT_EQ(a.received.checkingSuccess.load(), 0);
            EXPECT_EQ(Selected(&a, 1), 0u);
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stopping ICE connectivity check").size(), 1u);
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stopping unselected ICE valid connectivity check").size(), 1u);
            ZelIceMediaStreamForceNomination(&a.stream);
            Advance(400);
            EXPECT_EQ(Selected(&a, 1), 0u) << "nothing is nominated after the stop";
        }
        DestroyAgents();
    }
}

}  // namespace

namespace {

// The peer saw a's check come from another address than a's host candidate
// (as behind a NAT): the answer makes a local peer-reflexive candidate
// "P<index>-<remote foundation>" based on the host, and the valid pair, the
// nomination and the selection use it.
TEST_F(ZelIceChecksTest, DifferingMappedAddressMakesALocalPeerReflexiveCandidate)
{
    MakeAgent(&a, true, 1);
    PlainUdp peer;
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "h6vY", kPassword, ZEL_FALSE));
    ASSERT_TRUE(AddSilentCandidate(&a, peer.Port()));
    ZelUint16 host = HostPort(&a, 1);
    ZelSocketAddress mapped;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr(host == 65535 ? "127.0.0.1:65534" : ("127.0.0.1:" + std::to_string(host + 1)).c_str(),
                                          &mapped));
    // Answers the next request from a with the mapped address; true when it
    // carried USE-CANDIDATE.
    auto answer = [&](bool *useCandidate) {
        unsigned short from = 0;
        std::string request = peer.Receive(&from);
        ZelStunMessage m, r;
        ZelBool built = ZEL_FALSE;
        if (request.empty() || ZelStunMessageConstructFromBytes(&m, (const ZelUint8 *)request.data(),
                                                                (ZelUint32)request.size(), ZEL_TRUE, &built,
                                                                ZelAllocatorGetDefault()) == nullptr)
            return false;
        *useCandidate = false;
        for (ZelUint32 at = ZEL_STUN_HEADER_LENGTH; at + 4 <= m.length; at += 4 + ((((ZelUint32)m.data[at + 2] << 8 | m.data[at + 3]) + 3) & ~3u))
            *useCandidate = *useCandidate || ((m.data[at] << 8) | m.data[at + 1]) == ZEL_STUN_ATTR_USE_CANDIDATE;
        bool ok = ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                          ZelStunMessageGetTransactionIdBytes(&m), ZelAllocatorGetDefault()) != nullptr;
        ZelStunMessageDestruct(&m);
        if (!ok)
            return false;
        ok = ZelStunMessageAddXorMappedAddress(&r, &mapped) &&
             ZelStunMessageAddMessageIntegrity(&r, kPassword, (ZelUint32)strlen(kPassword)) &&
             peer.SendTo(from, std::string((const char *)r.data, r.length));
        ZelStunMessageDestruct(&r);
        return ok && from == host;
    };
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    bool useCandidate = true;
    ASSERT_TRUE(answer(&useCandidate));
    EXPECT_FALSE(useCandidate);
    ASSERT_TRUE(answer(&useCandidate)) << "the succeeded pair is nominated at once";
    EXPECT_TRUE(useCandidate);
    ASSERT_TRUE(Eventually([&] { return a.received.checkingCalls.load() == 1; }));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);

    ZelVector_ZelTransportAddress local;
    ZelVectorConstructDefault(ZelTransportAddress)(&local, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&a.stream, 1, &local, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&local), 2u);
    const ZelTransportAddress *prflx = ZelVectorAt(ZelTransportAddress)(&local, 1);
    ZelUint32 type = 0, priority = 0;
    ASSERT_TRUE(ZelTransportAddressGetType(prflx, &type));
    EXPECT_EQ(type, (ZelUint32)ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX);
    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(prflx)), "P0-H7");
    ASSERT_TRUE(ZelTransportAddressGetPriority(prflx, &priority));
    EXPECT_EQ(priority, ZelIceComputeCandidatePriority(ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX, 0, ZEL_FALSE, 0, 0, 1,
                                                       ZEL_TRUE, 0));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetSocketAddress(prflx), &mapped));
    ASSERT_NE(ZelTransportAddressGetRelatedAddress(prflx), nullptr);
    EXPECT_EQ(ZelTransportAddressGetRelatedAddress(prflx)->port, host);
    ZelVectorDestruct(ZelTransportAddress)(&local);

    ZelTransportAddress selected;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, &selected));
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetSocketAddress(&selected), &mapped));
    ZelTransportAddressDestruct(&selected);
}

}  // namespace

namespace {

// ICE-TCP (RFC 6544) between two engine agents on 127.0.0.1, each with an
// active candidate (advertised on the discard port 9) and a passive one: the
// active candidates connect to the passive ones, the checks travel in RFC
// 4571 frames on those connections, and the selected pairs carry media both
// ways. When one agent goes, the other's selected connections close and the
// closed callback names each component.
TEST_F(ZelIceChecksTest, TcpCandidatesConnectCheckOverFramingAndCarryMedia)
{
    MakeAgent(&a, true, 2, nullptr, nullptr, TcpAddresses(0));
    MakeAgent(&b, false, 2, nullptr, nullptr, TcpAddresses(0));
    ZelVector_ZelTransportAddress local;
    ZelVectorConstructDefault(ZelTransportAddress)(&local, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&a.stream, 1, &local, ZEL_TRUE));
    ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&local), 2u);
    ZelUint32 mode = 0;
    ASSERT_TRUE(ZelTransportAddressGetConnectionMode(ZelVectorAt(ZelTransportAddress)(&local, 0), &mode));
    EXPECT_EQ(mode, (ZelUint32)ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    EXPECT_EQ(ZelTransportAddressGetSocketAddress(ZelVectorAt(ZelTransportAddress)(&local, 0))->port, 9);
    ASSERT_TRUE(ZelTransportAddressGetConnectionMode(ZelVectorAt(ZelTransportAddress)(&local, 1), &mode));
    EXPECT_EQ(mode, (ZelUint32)ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
    ZelVectorDestruct(ZelTransportAddress)(&local);
    Signal(&a, &b);
    Signal(&b, &a);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingCalls.load() == 1 && b.received.checkingCalls.load() == 1;
    }, 100));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    EXPECT_EQ(b.received.checkingSuccess.load(), 1);
    for (ZelUint32 c = 1; c <= 2; c++)
    {
        ASSERT_EQ(Selected(&a, c), 1u) << c;
        ASSERT_EQ(Selected(&b, c), 1u) << c;
        EXPECT_STREQ(ZelTransportGetName(ZelIceMediaStreamGetSelectedTransport(&a.stream, c)), "TCP");
    }
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "rtp over tcp", 12));
    ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, 2, "rtcp over tcp", 13));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1 && b.received.Count() == 1; }));
    EXPECT_EQ(b.received.packets[0], std::make_pair(1u, std::string("rtp over tcp")));
    EXPECT_EQ(a.received.packets[0], std::make_pair(2u, std::string("rtcp over tcp")));

    ZelIceMediaStreamDestruct(&b.stream);
    b.streamMade = false;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(a.received.mutex);
        return a.received.closed.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(a.received.mutex);
        std::vector<ZelUint32> closed = a.received.closed;
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, (std::vector<ZelUint32>{1, 2}));
    }
    EXPECT_FALSE(ZelIceMediaStreamSend(&a.stream, 2, "gone", 4)) << "the closed pair is no longer selected";
}

// RFC 4571 framing on a passive candidate: the RFC 5769 sample request in
// one frame, and again cut into three writes, is answered by a success
// response in one frame whose 2-byte header is the response's length.
TEST_F(ZelIceChecksTest, PassiveTcpCandidateAnswersAFramedCheckInAFrame)
{
    MakeAgent(&a, true, 1, "evtj", kPassword, TcpAddresses(ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE));
    PlainTcp peer;
    ASSERT_TRUE(peer.Connect(HostPort(&a, 1)));
    std::string sample(kSampleRequest.begin(), kSampleRequest.end());
    for (int split : {0, 1})
    {
        SCOPED_TRACE(split ? "split" : "whole");
        if (split)
        {
            std::string frame = std::string("\x00\x6c", 2) + sample;
            ASSERT_TRUE(peer.SendRaw(frame.substr(0, 1)));
            ASSERT_TRUE(peer.SendRaw(frame.substr(1, 40)));
            ASSERT_TRUE(peer.SendRaw(frame.substr(41)));
        }
        else
            ASSERT_TRUE(peer.SendFrame(sample));
        std::string header;
        std::string reply = peer.ReceiveFrame(&header);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(header, std::string({(char)(reply.size() >> 8), (char)(reply.size() & 0xFF)}));
        ZelStunMessage answer;
        ZelBool built = ZEL_FALSE;
        ASSERT_NE(ZelStunMessageConstructFromBytes(&answer, (const ZelUint8 *)reply.data(), (ZelUint32)reply.size(),
                                                   ZEL_TRUE, &built, ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(ZelStunMessageGetClass(&answer), ZEL_STUN_CLASS_SUCCESS_RESPONSE);
        EXPECT_EQ(memcmp(ZelStunMessageGetTransactionIdBytes(&answer), kSampleRequest.data() + 4, 16), 0);
        ZelSocketAddress mapped;
        ASSERT_TRUE(ZelStunMessageGetXorMappedAddress(&answer, &mapped));
        EXPECT_EQ(mapped.port, peer.LocalPort());
        EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(&answer, kPassword, (ZelUint32)strlen(kPassword)));
        ZelStunMessageDestruct(&answer);
    }
}

// Passive candidates originate no pair: an agent with only a passive TCP
// candidate waits for the peer's active candidate to connect instead of
// failing at once, then checks over the connection and completes.
TEST_F(ZelIceChecksTest, PassiveOnlyAgentWaitsForTheActivePeerToConnect)
{
    MakeAgent(&a, true, 1, nullptr, nullptr, TcpAddresses(0));
    MakeAgent(&b, false, 1, nullptr, nullptr, TcpAddresses(ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE));
    Signal(&a, &b);
    Signal(&b, &a);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    EXPECT_EQ(b.received.checkingCalls.load(), 0) << "checking ended before the peer could connect";
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingCalls.load() == 1 && b.received.checkingCalls.load() == 1;
    }, 100));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    EXPECT_EQ(b.received.checkingSuccess.load(), 1);
    EXPECT_EQ(Selected(&b, 1), 1u);
    ASSERT_TRUE(ZelIceMediaStreamSend(&b.stream, 1, "from the passive side", 21));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1; }));
    EXPECT_EQ(a.received.packets[0], std::make_pair(1u, std::string("from the passive side")));
}

// Both agents with simultaneous-open TCP candidates (RFC 6544 section 4.3):
// each connects to the other's candidate, and checks and media use the
// connection.
TEST_F(ZelIceChecksTest, SimultaneousOpenCandidatesConnectAndCarryMedia)
{
    MakeAgent(&a, true, 1, nullptr, nullptr, TcpAddresses(ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN));
    MakeAgent(&b, false, 1, nullptr, nullptr, TcpAddresses(ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN));
    Signal(&a, &b);
    Signal(&b, &a);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingCalls.load() == 1 && b.received.checkingCalls.load() == 1;
    }, 100));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    EXPECT_EQ(b.received.checkingSuccess.load(), 1);
    ASSERT_EQ(Selected(&a, 1), 1u);
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "so", 2));
    ASSERT_TRUE(Eventually([&] { return b.received.Count() == 1; }));
    EXPECT_EQ(b.received.packets[0], std::make_pair(1u, std::string("so")));
}

// A peer without ICE that connects to our passive default candidate:
// checking waits for its connection, then completes with success and media
// travels both ways in RFC 4571 frames.
TEST_F(ZelIceChecksTest, PassiveDefaultCandidateWaitsForThePeerWithoutIce)
{
    MakeAgent(&a, false, 1, nullptr, nullptr, TcpAddresses(ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE));
    ASSERT_TRUE(SetPeerWithoutIce(&a, ZelTcpTransportGetTransport(&tcp), 9));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    EXPECT_EQ(a.received.checkingCalls.load(), 0) << "checking ended before the peer could connect";
    PlainTcp peer;
    ASSERT_TRUE(peer.Connect(HostPort(&a, 1)));
    ASSERT_TRUE(Eventually([&] { return a.received.checkingCalls.load() == 1; }));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    ASSERT_TRUE(peer.SendFrame("hello"));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1; }));
    EXPECT_EQ(a.received.packets[0], std::make_pair(1u, std::string("hello")));
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    std::string header;
    EXPECT_EQ(peer.ReceiveFrame(&header), "media");
}

// A peer without ICE on TCP: the default (active) candidate connects to the
// peer's default address, checking completes with success once connected,
// and media travels both ways in RFC 4571 frames with no STUN message
// before it.
TEST_F(ZelIceChecksTest, PeerWithoutIceOnTcpGetsTheDefaultConnection)
{
    MakeAgent(&a, true, 1, nullptr, nullptr, TcpAddresses(0));
    PlainTcp peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(SetPeerWithoutIce(&a, ZelTcpTransportGetTransport(&tcp), peer.ListenPort()));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(Eventually([&] { return a.received.checkingCalls.load() == 1; }));
    EXPECT_EQ(a.received.checkingSuccess.load(), 1);
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
    std::string header;
    EXPECT_EQ(peer.ReceiveFrame(&header), "media") << "the first frame is media, no STUN before it";
    EXPECT_EQ(header, std::string("\x00\x05", 2));
    ASSERT_TRUE(peer.SendFrame("back"));
    ASSERT_TRUE(Eventually([&] { return a.received.Count() == 1; }));
    EXPECT_EQ(a.received.packets[0], std::make_pair(1u, std::string("back")));
}

}  // namespace

namespace {

// 10 s after checking completes, everything of a component but its selected
// pair goes: the other pairs, remote candidates and local candidates, whose
// sockets are destroyed (a has a second host candidate on 127.0.0.2).
TEST_F(ZelIceChecksTest, UnselectedLocalCandidatesGoTenSecondsAfterCompletion)
{
    ZelVector_ZelTransportAddress two;
    ZelVectorConstructDefault(ZelTransportAddress)(&two, ZelAllocatorGetDefault());
    for (const char *text : {"127.0.0.1:0", "127.0.0.2:0"})
    {
        ZelTransportAddress t;
        ASSERT_NE(ZelTransportAddressConstructFromString(&t, ZelUdpTransportGetTransport(&udp), text,
                                                         (ZelUint32)strlen(text)),
                  nullptr);
        ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&two, &t));
        ZelTransportAddressDestruct(&t);
    }
    MakeAgent(&a, true, 1, nullptr, nullptr, &two);
    ZelVectorDestruct(ZelTransportAddress)(&two);
    MakeAgent(&b, false, 1);
    Signal(&a, &b);
    Signal(&b, &a);
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b.stream, OnChecking, &b.received));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ASSERT_TRUE(RunUntil([&] {
        return a.received.checkingSuccess.load() == 1 && b.received.checkingSuccess.load() == 1;
    }));
    ZelTransportAddress selected;
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, &selected));
    auto localCount = [&] {
        ZelUint32 local = 0, waiting = 0, sent = 0, valid = 0, lookups = 0;
        ZelIceMediaStreamGetComponentCounts(&a.stream, 1, &local, &waiting, &sent, &valid, &lookups);
        return local;
    };
    Advance(9999);
    EXPECT_EQ(localCount(), 2u);
    zeltest::CapturingListener log;
    Advance(1);
    EXPECT_EQ(localCount(), 1u);
    EXPECT_EQ(Pairs(&a, 1), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Destruct of UDP ICE host socket H1 on 127.0.0.2:").size(), 1u);
    ZelVector_ZelTransportAddress left;
    ZelVectorConstructDefault(ZelTransportAddress)(&left, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidateAddresses(&a.stream, 1, &left, ZEL_FALSE));
    ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&left), 1u);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetSocketAddress(ZelVectorAt(ZelTransportAddress)(&left, 0)),
                                      ZelTransportAddressGetSocketAddress(&selected)));
    ZelVectorDestruct(ZelTransportAddress)(&left);
    ZelTransportAddressDestruct(&selected);
    // The selected pair still carries media.
    ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "after release", 13));
    ASSERT_TRUE(Eventually([&] { return b.received.Count() == 1; }));
}

}  // namespace

namespace {

// Against aioice (an outside agent, testpeers/ice) on 127.0.0.1, with the
// engine controlling and then controlled: both sides complete, aioice's
// datagram reaches the packet callback and the engine's comes back echoed.
TEST_F(ZelIceChecksTest, CompletesWithAioiceAndExchangesDatagrams)
{
    for (bool controlling : {true, false})
    {
        SCOPED_TRACE(controlling ? "engine controlling" : "engine controlled");
        MakeAgent(&a, controlling, 1);
        CompleteWithAioice({controlling ? "--controlled" : "--controlling"});
        DestroyAgents();
    }
}

// Both claim the same role, the engine's tie-breaker greater or smaller
// than aioice's: the greater one ends controlling on both sides, whichever
// side's check meets the conflict first.
TEST_F(ZelIceChecksTest, RoleConflictsWithAioiceEndWithTheGreaterTieBreakerControlling)
{
    for (bool controlling : {true, false})
        for (bool engineGreater : {true, false})
        {
            const std::string which = std::string(controlling ? "both controlling" : "both controlled") +
                                      (engineGreater ? ", engine's tie-breaker greater" : ", engine's smaller");
            SCOPED_TRACE(which);
            const ZelUint64 peerTieBreaker = 1ull << 62;
            MakeAgent(&a, controlling, 1);
            a.session.tieBreaker = engineGreater ? peerTieBreaker + 1 : peerTieBreaker - 1;
            CompleteWithAioice({controlling ? "--controlling" : "--controlled", "--tie-breaker",
                                             std::to_string(peerTieBreaker)});
            EXPECT_EQ(ZelIceMediaStreamIsControlling(&a.stream), engineGreater ? ZEL_TRUE : ZEL_FALSE);
            DestroyAgents();
        }
}

}  // namespace

namespace {

// NAT64 pairing, in private network and mount namespaces: an IPv6 host
// candidate (2001:db8::1 on a veth link) whose "ipv4only.arpa." answer gives
// two prefixes (64:ff9b::/96 and 2001:db8:64::/96) and one IPv4 remote
// candidate 192.0.2.1 get two pairs, whose checks go to the addresses
// synthesised under each prefix (both made local to the namespace, where
// plain sockets stand in for the peer). An answer from one of them, signed
// with the peer's password, makes that pair valid. Before a pair is
// selected, media from either synthesised address comes from the remote
// candidate and is delivered; media from another address is dropped.
int Nat64PairingScenario()
{
    int failures = 0;
    if (!zelstuntest::PrivateNetworkWithHosts("64:ff9b::c000:aa ipv4only.arpa ipv4only.arpa.\n"
                                              "2001:db8:64::c000:aa ipv4only.arpa ipv4only.arpa.\n",
                                              {"2001:db8::1/64", "64:ff9b::c000:201/128", "2001:db8:64::c000:201/128"}))
        return 77;
    // The peer's two synthesised addresses, one port.
    int peers[2];
    const char *peerTexts[2] = {"64:ff9b::c000:201", "2001:db8:64::c000:201"};
    unsigned short port = 0;
    for (int i = 0; i < 2; i++)
    {
        peers[i] = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(port);
        inet_pton(AF_INET6, peerTexts[i], &at.sin6_addr);
        ZEL_CHILD_CHECK(failures, bind(peers[i], (sockaddr *)&at, sizeof(at)) == 0);
        socklen_t length = sizeof(at);
        getsockname(peers[i], (sockaddr *)&at, &length);
        port = ntohs(at.sin6_port);
    }
    zeltransporttest::ModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok() && ZelIceInitialize());
    ZelTimeVirtualClockInstall(kStart);
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault());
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
    ZelIceMultimediaSession session;
    ZelIceMultimediaSessionConstruct(&session, &timers, ZelAllocatorGetDefault());
    ZelIceMultimediaSessionSetControlling(&session, ZEL_TRUE);
    ZelIceMediaStream stream;
    Agent media;  // only its record of delivered packets is used
    bool made = ZelIceMediaStreamConstruct(&stream, 1, &session, &addresses, OnPacket, nullptr, &media,
                                           ZelAllocatorGetDefault()) != nullptr;
    ZEL_CHILD_CHECK(failures, made);
    if (!made)
        return failures;
    Received received;
    ZEL_CHILD_CHECK(failures, ZelIceMediaStreamStartAddressGathering(&stream, OnGathering, nullptr));
    ZEL_CHILD_CHECK(failures, Eventually([&] {
        ZelUint32 local = 0, waiting = 0, sent = 0, valid = 0, lookups = 9;
        ZelIceMediaStreamGetComponentCounts(&stream, 1, &local, &waiting, &sent, &valid, &lookups);
        return lookups == 0;
    }));
    ZEL_CHILD_CHECK(failures, ZelIceMediaStreamSetRemoteIceState(&stream, "h6vY", kPassword, ZEL_FALSE));
    ZelVector_ZelTransportAddress remote;
    ZelVectorConstructDefault(ZelTransportAddress)(&remote, ZelAllocatorGetDefault());
    ZelTransportAddress r;
    std::string remoteText = "192.0.2.1:" + std::to_string(port);
    ZelTransportAddressConstructFromString(&r, ZelUdpTransportGetTransport(&udp), remoteText.data(),
                                           (ZelUint32)remoteText.size());
    ZelTransportAddressSetFoundation(&r, "R1", ZelAllocatorGetDefault());
    ZelTransportAddressSetPriority(&r, 0x7EFFFFFFu);
    ZelTransportAddressSetState(&r, ZEL_TRANSPORT_ADDRESS_STATE_VALID);
    ZelVectorPushBack(ZelTransportAddress)(&remote, &r);
    ZelTransportAddressDestruct(&r);
    ZEL_CHILD_CHECK(failures, ZelIceMediaStreamSetRemoteAddresses(&stream, 1, &remote));
    ZelVectorDestruct(ZelTransportAddress)(&remote);
    ZEL_CHILD_CHECK(failures, ZelIceMediaStreamStartConnectivityChecking(&stream, OnChecking, &received));
    ZelUint32 pairs = 0, valid = 0, selected = 0;
    ZelIceMediaStreamGetPairCounts(&stream, 1, &pairs, &valid, &selected);
    ZEL_CHILD_CHECK(failures, pairs == 2);
    // One check at once, the other on the next pacing tick; each reaches
    // its own synthesised address.
    std::string requests[2];
    sockaddr_in6 host{};
    for (int tick = 0; tick < 2; tick++)
    {
        if (tick == 1)
        {
            ZelTimeVirtualClockAdvance(20 * kMs);
            ZelTimerManagerExecute(&timers, 0);
        }
        for (int i = 0; i < 2; i++)
        {
            pollfd p = {peers[i], POLLIN, 0};
            if (requests[i].empty() && poll(&p, 1, tick == 1 ? 10000 : 200) > 0)
            {
                char buffer[1500];
                sockaddr_in6 from{};
                socklen_t length = sizeof(from);
                ssize_t n = recvfrom(peers[i], buffer, sizeof(buffer), 0, (sockaddr *)&from, &length);
                if (n > 0)
                    requests[i].assign(buffer, (size_t)n);
                if (i == 0 && n > 0)
                {
                    host = from;
                    // The answer: XOR-MAPPED-ADDRESS of the host candidate,
                    // signed with the password the peer signalled.
                    ZelStunMessage answer;
                    ZelStunMessageConstruct(&answer, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                            (const ZelUint8 *)buffer + 4, ZelAllocatorGetDefault());
                    ZelSocketAddress mapped;
                    ZelSocketAddressConstructFromCStr(("[2001:db8::1]:" + std::to_string(ntohs(from.sin6_port))).c_str(),
                                              &mapped);
                    ZelStunMessageAddXorMappedAddress(&answer, &mapped);
                    ZelStunMessageAddMessageIntegrity(&answer, kPassword, (ZelUint32)strlen(kPassword));
                    sendto(peers[0], answer.data, answer.length, 0, (sockaddr *)&from, length);
                    ZelStunMessageDestruct(&answer);
                }
            }
        }
    }
    ZEL_CHILD_CHECK(failures, requests[0].size() >= 20 && requests[0][1] == 0x01);
    ZEL_CHILD_CHECK(failures, requests[1].size() >= 20 && requests[1][1] == 0x01);
    ZEL_CHILD_CHECK(failures, Eventually([&] {
        ZelIceMediaStreamGetPairCounts(&stream, 1, &pairs, &valid, &selected);
        return valid == 1;
    }));
    ZelIceMediaStreamGetPairCounts(&stream, 1, &pairs, &valid, &selected);
    ZEL_CHILD_CHECK(failures, selected == 0);
    int stranger = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 strangerAt{};
    strangerAt.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &strangerAt.sin6_addr);
    ZEL_CHILD_CHECK(failures, bind(stranger, (sockaddr *)&strangerAt, sizeof(strangerAt)) == 0);
    // Sent first, so it is handled before the two that must arrive.
    ZEL_CHILD_CHECK(failures, sendto(stranger, "stranger", 8, 0, (sockaddr *)&host, sizeof(host)) == 8);
    ZEL_CHILD_CHECK(failures, sendto(peers[0], "first prefix", 12, 0, (sockaddr *)&host, sizeof(host)) == 12);
    ZEL_CHILD_CHECK(failures, sendto(peers[1], "second prefix", 13, 0, (sockaddr *)&host, sizeof(host)) == 13);
    ZEL_CHILD_CHECK(failures, Eventually([&] { return media.received.Count() == 2; }));
    {
        std::lock_guard<std::mutex> lock(media.received.mutex);
        ZEL_CHILD_CHECK(failures, media.received.packets.size() == 2);
        ZEL_CHILD_CHECK(failures, media.received.packets[0].second == "first prefix");
        ZEL_CHILD_CHECK(failures, media.received.packets.back().second == "second prefix");
    }
    close(stranger);
    ZelIceMediaStreamDestruct(&stream);
    ZelIceMultimediaSessionDestruct(&session);
    ZelVectorDestruct(ZelTransportAddress)(&addresses);
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
    ZelTimerManagerDestruct(&timers);
    ZelTimeVirtualClockUninstall();
    ZelIceUninitialize();
    close(peers[0]);
    close(peers[1]);
    return failures;
}

zeltransporttest::ChildScenarioRegistrar nat64PairingScenario("ice-nat64-pairing", Nat64PairingScenario, true, true);

TEST(ZelIceNat64PairingTest, Ipv6HostReachesAnIpv4RemoteThroughEachPrefix)
{
    std::string output;
    int rc = zeltransporttest::RunChildScenario("ice-nat64-pairing", &output);
    ASSERT_NE(rc, 77) << "no private namespace could be made here (the tests run as root): " << output;
    EXPECT_EQ(rc, 0) << output;
}

}  // namespace

namespace {

// Answers the next request from the engine on peer: a success response with
// mapped as XOR-MAPPED-ADDRESS, signed with kPassword. *useCandidate tells
// whether the request carried USE-CANDIDATE; *from gets its source port.
bool AnswerRequest(const PlainUdp &peer, const ZelSocketAddress &mapped, bool *useCandidate, unsigned short *from)
{
    std::string request = peer.Receive(from);
    ZelStunMessage m, r;
    ZelBool built = ZEL_FALSE;
    if (request.empty() || ZelStunMessageConstructFromBytes(&m, (const ZelUint8 *)request.data(),
                                                            (ZelUint32)request.size(), ZEL_TRUE, &built,
                                                            ZelAllocatorGetDefault()) == nullptr)
        return false;
    *useCandidate = false;
    for (ZelUint32 at = ZEL_STUN_HEADER_LENGTH; at + 4 <= m.length;
         at += 4 + ((((ZelUint32)m.data[at + 2] << 8 | m.data[at + 3]) + 3) & ~3u))
        *useCandidate = *useCandidate || ((m.data[at] << 8) | m.data[at + 1]) == ZEL_STUN_ATTR_USE_CANDIDATE;
    bool ok = ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE,
                                      ZelStunMessageGetTransactionIdBytes(&m), ZelAllocatorGetDefault()) != nullptr;
    ZelStunMessageDestruct(&m);
    if (!ok)
        return false;
    ok = ZelStunMessageAddXorMappedAddress(&r, &mapped) &&
         ZelStunMessageAddMessageIntegrity(&r, kPassword, (ZelUint32)strlen(kPassword)) &&
         peer.SendTo(*from, std::string((const char *)r.data, r.length));
    ZelStunMessageDestruct(&r);
    return ok;
}

// Keepalives on the wire, judged by tshark (RFC 5245 section 10). Every
// datagram the engine sends to a plain peer after the selection is recorded
// at its virtual time and written out as a capture: text2pcap wraps each in
// IPv4/UDP headers, since a live capture on loopback records nothing on the
// machines this runs on. With media every second tshark finds no Binding
// indication (stun.type == 0x0011) in 30 s; in the 30 s of silence after,
// exactly one, carrying the remote candidate's address as XOR-MAPPED-ADDRESS.
TEST_F(ZelIceChecksTest, KeepaliveIndicationsOnTheWireAsTsharkSeesThem)
{
    MakeAgent(&a, true, 1);
    PlainUdp peer;
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "h6vY", kPassword, ZEL_FALSE));
    ASSERT_TRUE(AddSilentCandidate(&a, peer.Port()));
    ZelSocketAddress mapped;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr(("127.0.0.1:" + std::to_string(HostPort(&a, 1))).c_str(), &mapped));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    bool useCandidate = true;
    unsigned short from = 0;
    ASSERT_TRUE(AnswerRequest(peer, mapped, &useCandidate, &from));
    ASSERT_TRUE(AnswerRequest(peer, mapped, &useCandidate, &from));
    ASSERT_TRUE(useCandidate);
    ASSERT_TRUE(Eventually([&] { return a.received.checkingSuccess.load() == 1; }));

    // Loopback delivery is done when the send returns, and the keepalive
    // timer runs inside Advance on this thread: after each step the peer's
    // socket holds all that was sent in it.
    struct Datagram
    {
        ZelTime at;
        std::string bytes;
    };
    std::vector<Datagram> sent;
    ZelTime captureStart = now;
    auto drain = [&] {
        for (std::string d; !(d = peer.Receive(nullptr, 0)).empty();)
            sent.push_back({now - captureStart, d});
    };
    for (int second = 1; second <= 30; second++)
    {
        Advance(1000);
        ASSERT_TRUE(ZelIceMediaStreamSend(&a.stream, 1, "media", 5));
        drain();
    }
    for (int second = 1; second <= 30; second++)
    {
        Advance(1000);
        drain();
    }

    char dir[] = "/tmp/zel-ice-keepalive-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string text = std::string(dir) + "/sent.txt", pcap = std::string(dir) + "/sent.pcap";
    {
        std::string dump;
        char piece[64];
        for (const Datagram &d : sent)
        {
            ZelTime ms = d.at / kMs;
            snprintf(piece, sizeof(piece), "00:%02d:%02d.%03d000 ", (int)(ms / 60000), (int)(ms / 1000 % 60),
                     (int)(ms % 1000));
            dump += piece;
            for (size_t i = 0; i < d.bytes.size(); i += 16)
            {
                snprintf(piece, sizeof(piece), "%06zx", i);
                dump += piece;
                for (size_t j = i; j < i + 16 && j < d.bytes.size(); j++)
                {
                    snprintf(piece, sizeof(piece), " %02x", (ZelUint8)d.bytes[j]);
                    dump += piece;
                }
                dump += "\n";
            }
        }
        FILE *f = fopen(text.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(dump.c_str(), f);
        fclose(f);
    }
    std::string ports = std::to_string(HostPort(&a, 1)) + "," + std::to_string(peer.Port());
    ASSERT_EQ(system(("text2pcap -q -t '%H:%M:%S.' -4 127.0.0.1,127.0.0.1 -u " + ports + " " + text + " " + pcap +
                      " >/dev/null 2>&1")
                         .c_str()),
              0);
    std::string command = "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(peer.Port()) +
                          ",stun -Y 'stun.type == 0x0011' -T fields -e frame.time_relative -e stun.att.ipv4 -e "
                          "stun.att.port 2>/dev/null";
    FILE *reader = popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> indications;
    char line[256];
    while (fgets(line, sizeof(line), reader) != nullptr)
        indications.push_back(line);
    ASSERT_EQ(pclose(reader), 0);
    remove(text.c_str());
    remove(pcap.c_str());
    rmdir(dir);
    size_t media = 0;
    for (const Datagram &d : sent)
        media += d.bytes == "media";
    EXPECT_EQ(media, 30u) << "the capture holds the media too";
    ASSERT_EQ(indications.size(), 1u) << ::testing::PrintToString(indications);
    double at = 0;
    char ip[64] = "";
    unsigned port = 0;
    ASSERT_EQ(sscanf(indications[0].c_str(), "%lf %63s %u", &at, ip, &port), 3) << indications[0];
    EXPECT_GT(at, 30.0) << "none while media flowed";
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, peer.Port()) << "XOR-MAPPED-ADDRESS of the remote candidate";
}

}  // namespace

namespace {

// A check's time-out completion that waits for the session's lock while a
// role switch replaces the same pair's check must not end the new check:
// the test holds the lock while the time-out fires, then lets a request
// that makes a switch (a greater tie-breaker claiming to control) race the
// waiting completion for it. Whichever wins, the new check's answer makes
// the pair valid.
TEST_F(ZelIceChecksTest, TimedOutCheckDoesNotEndTheCheckThatReplacedIt)
{
    MakeAgent(&a, true, 1, "evtj", kPassword);
    a.session.tieBreaker = 1;
    PlainUdp peer;
    ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&a.stream, "h6vY", kPassword, ZEL_FALSE));
    ASSERT_TRUE(AddSilentCandidate(&a, peer.Port()));
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a.stream, OnChecking, &a.received));
    ZelIceCandidatePair *pair = a.stream.components[0].checkList;
    ASSERT_NE(pair, nullptr);
    ZelStunEndpoint *endpoint = &pair->local->endpoint;
    ZelDataBuffer first;
    ZelMutexLock(&a.session.lock);
    ASSERT_NE(ZelDataBufferConstructCopy(&first, &pair->transaction.transactionId), nullptr);
    ZelMutexUnlock(&a.session.lock);
    // The retransmissions (no session lock needed), up to the last one.
    for (ZelTime step : {100, 200, 400, 800, 1600, 3200})
        Advance(step);
    ZelMutexLock(&a.session.lock);
    std::thread timeout([&] { Advance(1600); });
    EXPECT_TRUE(Eventually([&] { return !ZelStunEndpointIsRequestOutstanding(endpoint, &first); }))
        << "the time-out is now waiting for the lock";
    // The role-switching request, to be handled once the lock is free.
    ZelStunMessage m;
    ASSERT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, nullptr,
                                      ZelAllocatorGetDefault()),
              nullptr);
    ZelStunMessageAddUsername(&m, "evtj:h6vY", 9);
    ZelStunMessageAddPriority(&m, 0x6e0001ff);
    ZelStunMessageAddIceControlling(&m, 0xFFFFFFFFFFFFFFFFull);
    ZelStunMessageAddMessageIntegrity(&m, kPassword, (ZelUint32)strlen(kPassword));
    ASSERT_TRUE(peer.SendTo(HostPort(&a, 1), std::string((const char *)m.data, m.length)));
    ZelStunMessageDestruct(&m);
    ZelMutexUnlock(&a.session.lock);
    timeout.join();
    ZelDataBufferDestruct(&first);
    // Answer every request from a until the pair is valid (the success
    // response to the peer's request and the first check's retransmissions
    // are left alone).
    ZelSocketAddress mapped;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr(("127.0.0.1:" + std::to_string(HostPort(&a, 1))).c_str(), &mapped));
    bool valid = false;
    for (int i = 0; i < 10 && !valid; i++)
    {
        bool useCandidate = false;
        unsigned short from = 0;
        if (!AnswerRequest(peer, mapped, &useCandidate, &from))
            continue;
        valid = Eventually([&] {
            ZelUint32 pairs = 0, validCount = 0, selected = 0;
            ZelIceMediaStreamGetPairCounts(&a.stream, 1, &pairs, &validCount, &selected);
            return validCount == 1;
        }, std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(valid) << "the check that replaced the timed-out one succeeded";
    EXPECT_EQ(ZelIceMediaStreamIsControlling(&a.stream), ZEL_FALSE);
}

}  // namespace
