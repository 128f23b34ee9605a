// The packet and RTP stream framers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelStreamFramer.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ModuleScope;

struct Delivery
{
    std::string data;
    bool complete;
};

struct Sink
{
    std::vector<Delivery> deliveries;
    ZelPacketStreamFramer *destroyPacket = nullptr;
    ZelRtpStreamFramer *destroyRtp = nullptr;
    bool resetInside = false;
};

void Deliver(ZelStreamFramer *framer, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32,
             void *userData)
{
    Sink *sink = static_cast<Sink *>(userData);
    sink->deliveries.push_back({std::string((const char *)data, length), complete != 0});
    if (sink->resetInside)
        ZelStreamFramerReset(framer);
    if (sink->destroyPacket != nullptr)
        ZelPacketStreamFramerDestruct(sink->destroyPacket);
    if (sink->destroyRtp != nullptr)
        ZelRtpStreamFramerDestruct(sink->destroyRtp);
}

std::string Fragment(int type, const std::string &data)
{
    std::string out = {'Q', 'Z', 0, (char)type};
    ZelUint32 n = (ZelUint32)data.size();
    out += {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return out + data;
}

bool Feed(ZelStreamFramer *framer, const std::string &bytes, Sink *sink)
{
    return ZelStreamFramerProcessData(framer, (const ZelUint8 *)bytes.data(), (ZelUint32)bytes.size(), Deliver, sink);
}

struct Sent
{
    std::string chunk;
    int calls = 0;
};

ZelBool Collect(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    Sent *sent = static_cast<Sent *>(argument);
    sent->calls++;
    for (ZelUint32 i = 0; i < count; i++)
        sent->chunk.append((const char *)buffers[i].data, buffers[i].length);
    return ZEL_TRUE;
}

class ZelStreamFramerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    ModuleScope module;
};

TEST_F(ZelStreamFramerTest, CompleteOnlyPacketFramerJoinsFragmentsAndBytes)
{
    ZelPacketStreamFramer f;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&f, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    Sink sink;
    std::string packet = Fragment(0, "hello, world");
    for (char c : packet)
        ASSERT_TRUE(Feed(&f.framer, std::string(1, c), &sink));
    ASSERT_EQ(sink.deliveries.size(), 1u);
    EXPECT_EQ(sink.deliveries[0].data, "hello, world");
    EXPECT_TRUE(sink.deliveries[0].complete);

    ASSERT_TRUE(Feed(&f.framer, Fragment(1, "abc") + Fragment(1, "defg") + Fragment(0, "hijkl") + Fragment(0, ""),
                     &sink));
    ASSERT_EQ(sink.deliveries.size(), 3u);
    EXPECT_EQ(sink.deliveries[1].data, "abcdefghijkl");
    EXPECT_EQ(sink.deliveries[2].data, "");
    ZelPacketStreamFramerDestruct(&f);
}

TEST_F(ZelStreamFramerTest, PartialPacketFramerDeliversPiecesAsTheyCome)
{
    ZelPacketStreamFramer f;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&f, ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    Sink sink;
    std::string packet = Fragment(0, "0123456789");
    ASSERT_TRUE(Feed(&f.framer, packet.substr(0, 12), &sink));
    ASSERT_TRUE(Feed(&f.framer, packet.substr(12) + Fragment(0, ""), &sink));
    ASSERT_EQ(sink.deliveries.size(), 2u);
    EXPECT_EQ(sink.deliveries[0].data, "0123");
    EXPECT_FALSE(sink.deliveries[0].complete);
    EXPECT_EQ(sink.deliveries[1].data, "456789");
    EXPECT_TRUE(sink.deliveries[1].complete);
    ZelPacketStreamFramerDestruct(&f);
}

TEST_F(ZelStreamFramerTest, MalformedHeadersAndOversizedPacketsFailTheStream)
{
    zeltest::CapturingListener log;
    for (bool completeOnly : {true, false})
    {
        for (std::string header : {std::string("QZ\0\2\0\0\0\1", 8), std::string("QY\0\0\0\0\0\1", 8)})
        {
            ZelPacketStreamFramer f;
            ASSERT_NE(ZelPacketStreamFramerConstruct(&f, completeOnly, ZelAllocatorGetDefault()), nullptr);
            Sink sink;
            EXPECT_FALSE(Feed(&f.framer, header + "x", &sink));
            ZelPacketStreamFramerDestruct(&f);
        }
    }
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Malformed header on packet stream").size(), 4u);
    // A complete-only framer does not buffer what a peer merely announces.
    ZelPacketStreamFramer f;
    ASSERT_NE(ZelPacketStreamFramerConstructWithLimit(&f, ZEL_TRUE, 100, ZelAllocatorGetDefault()), nullptr);
    Sink sink;
    EXPECT_FALSE(Feed(&f.framer, std::string("QZ\0\0\xff\xff\xff\xff", 8), &sink));
    ZelStreamFramerReset(&f.framer);
    EXPECT_FALSE(Feed(&f.framer, Fragment(1, std::string(60, 'a')) + Fragment(0, std::string(60, 'b')), &sink));
    ZelStreamFramerReset(&f.framer);
    EXPECT_TRUE(Feed(&f.framer, Fragment(1, std::string(50, 'a')) + Fragment(0, std::string(50, 'b')), &sink));
    EXPECT_EQ(sink.deliveries.size(), 1u);
    ZelPacketStreamFramerDestruct(&f);
}

TEST_F(ZelStreamFramerTest, DestroyingOrResettingInsideADeliveryEndsTheParse)
{
    std::string two = Fragment(0, "one") + Fragment(0, "two");
    for (bool completeOnly : {true, false})
    {
        ZelPacketStreamFramer *f = new ZelPacketStreamFramer;
        ASSERT_NE(ZelPacketStreamFramerConstruct(f, completeOnly, ZelAllocatorGetDefault()), nullptr);
        Sink sink;
        sink.destroyPacket = f;
        EXPECT_TRUE(Feed(&f->framer, two, &sink));
        EXPECT_EQ(sink.deliveries.size(), 1u);
        delete f;

        ZelPacketStreamFramer g;
        ASSERT_NE(ZelPacketStreamFramerConstruct(&g, completeOnly, ZelAllocatorGetDefault()), nullptr);
        Sink resetting;
        resetting.resetInside = true;
        EXPECT_TRUE(Feed(&g.framer, two, &resetting));
        EXPECT_EQ(resetting.deliveries.size(), 1u);
        resetting.resetInside = false;
        EXPECT_TRUE(Feed(&g.framer, Fragment(0, "three"), &resetting));
        ASSERT_EQ(resetting.deliveries.size(), 2u);
        EXPECT_EQ(resetting.deliveries[1].data, "three");
        ZelPacketStreamFramerDestruct(&g);
    }
    ZelRtpStreamFramer *r = new ZelRtpStreamFramer;
    ASSERT_NE(ZelRtpStreamFramerConstruct(r, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    Sink sink;
    sink.destroyRtp = r;
    EXPECT_TRUE(Feed(&r->framer, std::string("\0\1a\0\1b", 6), &sink));
    EXPECT_EQ(sink.deliveries.size(), 1u);
    delete r;
}

TEST_F(ZelStreamFramerTest, PacketFramerPrependsOneHeader)
{
    ZelPacketStreamFramer f;
    ASSERT_NE(ZelPacketStreamFramerConstruct(&f, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    std::vector<ZelGatherBuffer> buffers(20, ZelGatherBuffer{"ab", 2});
    for (ZelUint32 count : {2u, 20u})
    {
        Sent sent;
        ASSERT_TRUE(ZelStreamFramerSendMsg(&f.framer, buffers.data(), count, count == 2, Collect, &sent));
        EXPECT_EQ(sent.calls, 1);
        std::string expected = Fragment(count == 2 ? 0 : 1, std::string(count * 2 / 2, ' '));
        EXPECT_EQ(sent.chunk.size(), 8 + 2 * count);
        EXPECT_EQ(sent.chunk.substr(0, 4), std::string("QZ\0", 3) + (char)(count == 2 ? 0 : 1));
        EXPECT_EQ((unsigned char)sent.chunk[7], 2 * count);
    }
    ZelPacketStreamFramerDestruct(&f);
}

TEST_F(ZelStreamFramerTest, RtpFramerCollectsPiecesAndLimitsLength)
{
    ZelRtpStreamFramer f;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&f, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    std::string a(100, 'a'), b(200, 'b'), c(50, 'c');
    ZelGatherBuffer pa = {a.data(), 100}, pb = {b.data(), 200}, pc = {c.data(), 50};
    Sent sent;
    ASSERT_TRUE(ZelStreamFramerSendMsg(&f.framer, &pa, 1, ZEL_FALSE, Collect, &sent));
    ASSERT_TRUE(ZelStreamFramerSendMsg(&f.framer, &pb, 1, ZEL_FALSE, Collect, &sent));
    EXPECT_EQ(sent.calls, 0);
    ASSERT_TRUE(ZelStreamFramerSendMsg(&f.framer, &pc, 1, ZEL_TRUE, Collect, &sent));
    EXPECT_EQ(sent.calls, 1);
    ASSERT_EQ(sent.chunk.size(), 352u);
    EXPECT_EQ((unsigned char)sent.chunk[0], 0x01);
    EXPECT_EQ((unsigned char)sent.chunk[1], 0x5E);
    EXPECT_EQ(sent.chunk.substr(2), a + b + c);

    std::string big(65535, 'x');
    ZelGatherBuffer max = {big.data(), 65535}, over = {big.data(), 65535}, one = {"y", 1};
    Sent large;
    EXPECT_TRUE(ZelStreamFramerSendMsg(&f.framer, &max, 1, ZEL_TRUE, Collect, &large));
    EXPECT_EQ(large.chunk.size(), 65537u);
    ASSERT_TRUE(ZelStreamFramerSendMsg(&f.framer, &over, 1, ZEL_FALSE, Collect, &large));
    EXPECT_FALSE(ZelStreamFramerSendMsg(&f.framer, &one, 1, ZEL_TRUE, Collect, &large));
    EXPECT_EQ(large.calls, 1);

    // Received: a length split over two reads, an empty packet, then one byte at a time.
    Sink sink;
    EXPECT_TRUE(Feed(&f.framer, std::string("\0", 1), &sink));
    EXPECT_TRUE(Feed(&f.framer, std::string("\3abc\0\0\0\2", 8), &sink));
    EXPECT_TRUE(Feed(&f.framer, "d", &sink));
    EXPECT_TRUE(Feed(&f.framer, "e", &sink));
    ASSERT_EQ(sink.deliveries.size(), 2u);
    EXPECT_EQ(sink.deliveries[0].data, "abc");
    EXPECT_EQ(sink.deliveries[1].data, "de");
    ZelRtpStreamFramerDestruct(&f);

    ZelRtpStreamFramer partial;
    ASSERT_NE(ZelRtpStreamFramerConstruct(&partial, ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    Sink pieces;
    EXPECT_TRUE(Feed(&partial.framer, std::string("\0\5ab", 4), &pieces));
    EXPECT_TRUE(Feed(&partial.framer, "cde", &pieces));
    ASSERT_EQ(pieces.deliveries.size(), 2u);
    EXPECT_FALSE(pieces.deliveries[0].complete);
    EXPECT_TRUE(pieces.deliveries[1].complete);
    ZelRtpStreamFramerDestruct(&partial);
}

}  // namespace
