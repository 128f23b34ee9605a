// The UDP transport: port pairs, datagrams through connections, packet
// timing.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTransportTestSupport.h"
#include "ZelUdpTransport.h"

namespace {

using zeltransporttest::Eventually;
using zeltransporttest::ModuleScope;

struct PacketReceiver
{
    ZelTransportReceiver base;
    std::mutex mutex;
    std::string last;
    std::string source;
    std::atomic<int> packets{0};
    bool timesOrdered = false;
};

void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *data, ZelUint32 length,
                   ZelTransport *, const ZelTransportAddress *from, const ZelTransportPacketInfo *info)
{
    PacketReceiver *self = reinterpret_cast<PacketReceiver *>(r);
    char text[64];
    ZelTransportAddressGetAddressAsStr(from, text, sizeof(text));
    std::lock_guard<std::mutex> lock(self->mutex);
    self->last.assign((const char *)data, length);
    self->source = text;
    self->timesOrdered = info->waitReturned <= info->callbackTime && info->triggeredRunStart <= info->callbackTime;
    self->packets++;
}

class ZelUdpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
        static ZelTransportReceiverPlugIn table;
        ZelTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, ProcessPacket);
        receiver.base.plugIn = &table;
    }
    void TearDown() override
    {
        ZelSocketTimerLoopDestruct(&loop);
        ZelUdpTransportDestruct(&udp);
    }
    ZelTransportAddress Address(const char *text, ZelUint16 low = 0, ZelUint16 high = 65535)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport, text, (ZelUint32)strlen(text)), nullptr);
        ZelTransportAddressSetMinPort(&a, low);
        ZelTransportAddressSetMaxPort(&a, high);
        return a;
    }
    ZelUint16 PortOf(ZelTransportSocket *s)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(s, &a));
        ZelUint16 port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }
    static bool Listed(ZelUint16 port)
    {
        std::string command = "ss -Hnul 'sport = :" + std::to_string(port) + "'";
        FILE *ss = popen(command.c_str(), "r");
        char line[512];
        bool found = ss != nullptr && fgets(line, sizeof(line), ss) != nullptr;
        if (ss != nullptr)
            pclose(ss);
        return found;
    }
    ModuleScope module;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport *transport = nullptr;
    PacketReceiver receiver;
};

TEST_F(ZelUdpTransportTest, PairsTakeAnEvenPortAndTheNextOdd)
{
    EXPECT_TRUE(ZelTransportIsUdp(transport));
    ZelTransportAddress any = Address("127.0.0.1:0");
    ZelTransportSocket *rtp = nullptr, *rtcp = nullptr;
    ASSERT_TRUE(ZelTransportCreateSocketPair(transport, &any, nullptr, &rtp, &rtcp));
    ZelUint16 first = PortOf(rtp), second = PortOf(rtcp);
    EXPECT_EQ(first % 2, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(Listed(first));
    EXPECT_TRUE(Listed(second));
    ZelTransportDestroySocket(transport, rtp);
    ZelTransportDestroySocket(transport, rtcp);
    ZelTransportAddressDestruct(&any);

    // A fixed first port and no second address: the port and the next one.
    ZelTransportSocket *probe = ZelTransportCreateSocket(transport, &any);
    ASSERT_NE(probe, nullptr);
    ZelUint16 free = PortOf(probe);
    ZelTransportDestroySocket(transport, probe);
    std::string fixedText = "127.0.0.1:" + std::to_string(free);
    ZelTransportAddress fixed = Address(fixedText.c_str());
    if (ZelTransportCreateSocketPair(transport, &fixed, nullptr, &rtp, &rtcp))
    {
        EXPECT_EQ(PortOf(rtp), free);
        EXPECT_EQ(PortOf(rtcp), free + 1);
        ZelTransportDestroySocket(transport, rtp);
        ZelTransportDestroySocket(transport, rtcp);
    }
    ZelTransportAddressDestruct(&fixed);
}

// With 5001 and 5003 taken, a pair on 5000-5003 tries only {5000, 5001} and
// {5002, 5003}, and fails.
TEST_F(ZelUdpTransportTest, NarrowRangeTriesOnlyItsPairs)
{
    ZelSocket blockers[2];
    ZelSocketAddress at;
    ZelSocketAddressConstructFromCStr("127.0.0.1:5001", &at);
    ASSERT_NE(ZelSocketConstructUdp(&blockers[0], &at, nullptr), nullptr) << "port 5001 is in use on this machine";
    at.port = 5003;
    if (ZelSocketConstructUdp(&blockers[1], &at, nullptr) == nullptr)
    {
        ZelSocketDestruct(&blockers[0]);
        FAIL() << "port 5003 is in use on this machine";
    }
    zeltest::CapturingListener log;
    ZelTransportAddress ranged = Address("127.0.0.1:0", 5000, 5003);
    ZelTransportSocket *rtp = nullptr, *rtcp = nullptr;
    EXPECT_FALSE(ZelTransportCreateSocketPair(transport, &ranged, nullptr, &rtp, &rtcp));
    auto tried = log.Find(ZEL_LOG_LEVEL_DEBUG, "Unable to open receive socket 2 on port");
    EXPECT_EQ(tried.size(), 2u);
    for (const auto &record : tried)
        EXPECT_TRUE(record.message.find("5001") != std::string::npos || record.message.find("5003") != std::string::npos)
            << record.message;
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "Unable to assign local port pair.").empty());
    ZelSocketDestruct(&blockers[1]);
    ASSERT_TRUE(ZelTransportCreateSocketPair(transport, &ranged, nullptr, &rtp, &rtcp));
    EXPECT_EQ(PortOf(rtp), 5002);
    EXPECT_EQ(PortOf(rtcp), 5003);
    ZelTransportDestroySocket(transport, rtp);
    ZelTransportDestroySocket(transport, rtcp);
    ZelTransportAddressDestruct(&ranged);
    ZelSocketDestruct(&blockers[0]);
}

TEST_F(ZelUdpTransportTest, DatagramsTravelThroughConnections)
{
    ZelTransportAddress any = Address("127.0.0.1:0");
    ZelTransportSocket *a = ZelTransportCreateSocket(transport, &any);
    ZelTransportSocket *b = ZelTransportCreateSocket(transport, &any);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(ZelTransportSocketStart(b, &receiver.base));
    ZelTransportAddress toB;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(b, &toB));
    ZelInt32 state = -1;
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(a, &toB, nullptr, &state);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_CONNECTED);
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_CONNECTED);
    ZelGatherBuffer parts[2] = {{"RTP ", 4}, {"payload", 7}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(c, parts, 2));
    ASSERT_TRUE(Eventually([&] { return receiver.packets.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_EQ(receiver.last, "RTP payload");
        char text[64];
        ZelTransportAddress fromA;
        ASSERT_TRUE(ZelTransportSocketGetLocalAddress(a, &fromA));
        ZelTransportAddressGetAddressAsStr(&fromA, text, sizeof(text));
        EXPECT_EQ(receiver.source, text);
        EXPECT_TRUE(receiver.timesOrdered);
        ZelTransportAddressDestruct(&fromA);
    }
    ZelTransportAddress noAddress;
    ZelTransportAddressConstructDefault(&noAddress, transport);
    EXPECT_EQ(ZelTransportSocketCreateConnection(a, &noAddress, nullptr, &state), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_FAILED);
    ZelTransportAddressDestruct(&noAddress);
    ZelTransportSocketDestroyConnection(a, c);
    ZelTransportSocketStop(b);
    ZelTransportDestroySocket(transport, a);
    ZelTransportDestroySocket(transport, b);
    ZelTransportAddressDestruct(&toB);
    ZelTransportAddressDestruct(&any);
}

// A receiver that records each payload in order and, at its actAt-th packet,
// destroys or stops its own socket and then sends one datagram to a fence
// socket on the same engine: the fence's packet can only be handed over
// after the callback of the batch has returned.
enum class Act
{
    kNothing,
    kDestroy,
    kStop,
    kRestart  // stop, then start again with the same receiver
};

struct BatchReceiver
{
    ZelTransportReceiver base;
    ZelTransport *transport = nullptr;
    ZelTransportSocket *socket = nullptr;
    Act act = Act::kNothing;
    size_t actAt = 0;
    ZelSocket *sender = nullptr;
    ZelSocketAddress fence;
    std::mutex mutex;
    std::vector<std::string> payloads;
    std::atomic<size_t> packets{0};
};

void ProcessBatchPacket(ZelTransportReceiver *r, ZelTransportSocket *socket, const ZelUint8 *data, ZelUint32 length,
                        ZelTransport *, const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
    BatchReceiver *self = reinterpret_cast<BatchReceiver *>(r);
    EXPECT_EQ(socket, self->socket);
    size_t count;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->payloads.emplace_back((const char *)data, length);
        count = self->payloads.size();
    }
    if (count == self->actAt && self->act != Act::kNothing)
    {
        if (self->act == Act::kDestroy)
            ZelTransportDestroySocket(self->transport, socket);
        else
            ZelTransportSocketStop(socket);
        if (self->act == Act::kRestart)
        {
            EXPECT_TRUE(ZelTransportSocketStart(socket, &self->base));
        }
        ZelUint32 sent = 0;
        EXPECT_EQ(ZelSocketSendTo(self->sender, "fence", 5, &sent, &self->fence), 0u);
    }
    self->packets++;
}

class ZelUdpTransportBatchTest : public ZelUdpTransportTest
{
protected:
    void SetUp() override
    {
        ZelUdpTransportTest::SetUp();
        ZelTransportReceiverPlugInConstruct(&batchTable, nullptr, nullptr, nullptr, nullptr, ProcessBatchPacket);
        batch.base.plugIn = &batchTable;
        batch.transport = transport;
        ZelSocketAddress loopback;
        ZelSocketAddressConstructFromCStr("127.0.0.1:0", &loopback);
        ASSERT_NE(ZelSocketConstructUdp(&sender, &loopback, nullptr), nullptr);
        batch.sender = &sender;
        any = Address("127.0.0.1:0");
        socket = ZelTransportCreateSocket(transport, &any);
        ASSERT_NE(socket, nullptr);
        batch.socket = socket;
        ZelSocketAddressConstructFromCStr("127.0.0.1:0", &to);
        to.port = PortOf(socket);
        handle = zeltransporttest::UdpHandleOfPort(to.port);
        ASSERT_GE(handle, 0);
    }
    void TearDown() override
    {
        if (socket != nullptr)
            ZelTransportDestroySocket(transport, socket);
        ZelTransportAddressDestruct(&any);
        ZelSocketDestruct(&sender);
        ZelUdpTransportTest::TearDown();
    }
    // Puts the datagrams into the socket's queue before it starts, so its
    // first wake-up finds them all.
    void Queue(const std::vector<std::string> &datagrams)
    {
        for (const std::string &d : datagrams)
        {
            ZelUint32 sent = 0;
            ASSERT_TRUE(zeltransporttest::SendQueued(handle, [&] {
                return ZelSocketSendTo(&sender, d.data(), (ZelUint32)d.size(), &sent, &to) == 0u;
            }));
        }
    }
    std::vector<std::string> Payloads()
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        return batch.payloads;
    }
    ZelTransportReceiverPlugIn batchTable;
    BatchReceiver batch;
    ZelSocket sender;
    ZelTransportAddress any;
    ZelTransportSocket *socket = nullptr;
    ZelSocketAddress to;
    int handle = -1;
};

// More datagrams than one batch holds, one of them as long as IPv4 allows
// (its own whole buffer, not cut by a neighbour's), arrive whole and in
// order.
TEST_F(ZelUdpTransportBatchTest, HandsOverBatchesInArrivalOrder)
{
    std::vector<std::string> datagrams;
    for (unsigned i = 0; i < ZEL_UDP_RECEIVE_BATCH + 8; i++)
        datagrams.push_back("packet " + std::to_string(i));
    std::string longest(65507, '\0');
    for (size_t i = 0; i < longest.size(); i++)
        longest[i] = (char)(i * 7 + 3);
    datagrams[3] = longest;
    Queue(datagrams);
    ASSERT_TRUE(ZelTransportSocketStart(socket, &batch.base));
    ASSERT_TRUE(Eventually([&] { return batch.packets.load() == datagrams.size(); }));
    std::vector<std::string> got = Payloads();
    ASSERT_EQ(got.size(), datagrams.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(got[i] == datagrams[i]) << "datagram " << i << " (" << got[i].size() << " bytes)";
    ZelTransportSocketStop(socket);
}

// A callback that destroys or stops its socket ends the batch: the rest of
// it is dropped (a destroyed socket is never touched again, which
// AddressSanitizer checks), and a stopped socket started again, in the
// callback or later, hands over only what arrives after.
TEST_F(ZelUdpTransportBatchTest, CallbackThatDestroysOrStopsTheSocketEndsTheBatch)
{
    struct Case
    {
        const char *name;
        Act act;
        size_t actAt;
    };
    const Case cases[] = {
        {"destroy at the second of five", Act::kDestroy, 2},
        {"destroy at the last", Act::kDestroy, 5},
        {"stop at the first", Act::kStop, 1},
        {"stop at the fourth", Act::kStop, 4},
        {"stop and start again at the second", Act::kRestart, 2},
    };
    const std::vector<std::string> datagrams = {"d0", "d1", "d2", "d3", "d4"};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (socket == nullptr)
        {
            socket = ZelTransportCreateSocket(transport, &any);
            ASSERT_NE(socket, nullptr);
            to.port = PortOf(socket);
            handle = zeltransporttest::UdpHandleOfPort(to.port);
            ASSERT_GE(handle, 0);
        }
        ZelTransportSocket *fence = ZelTransportCreateSocket(transport, &any);
        ASSERT_NE(fence, nullptr);
        receiver.packets = 0;
        ASSERT_TRUE(ZelTransportSocketStart(fence, &receiver.base));
        ZelSocketAddressConstructFromCStr("127.0.0.1:0", &batch.fence);
        batch.fence.port = PortOf(fence);
        {
            std::lock_guard<std::mutex> lock(batch.mutex);
            batch.payloads.clear();
        }
        batch.socket = socket;
        batch.act = c.act;
        batch.actAt = c.actAt;
        Queue(datagrams);
        ASSERT_TRUE(ZelTransportSocketStart(socket, &batch.base));
        ASSERT_TRUE(Eventually([&] { return receiver.packets.load() == 1; }));
        std::vector<std::string> expected(datagrams.begin(), datagrams.begin() + (long)c.actAt);
        EXPECT_EQ(Payloads(), expected);
        if (c.act == Act::kDestroy)
            socket = nullptr;
        else
        {
            batch.act = Act::kNothing;
            if (c.act == Act::kStop)
            {
                ASSERT_TRUE(ZelTransportSocketStart(socket, &batch.base));
            }
            ZelUint32 sent = 0;
            ASSERT_EQ(ZelSocketSendTo(&sender, "after", 5, &sent, &to), 0u);
            ASSERT_TRUE(Eventually([&] { return batch.packets.load() == c.actAt + 1; }));
            expected.push_back("after");
            EXPECT_EQ(Payloads(), expected);
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(transport, socket);
            socket = nullptr;
        }
        batch.packets = 0;
        ZelTransportSocketStop(fence);
        ZelTransportDestroySocket(transport, fence);
    }
}

}  // namespace
