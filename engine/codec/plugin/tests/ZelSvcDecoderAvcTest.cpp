// Plain H.264 from libx264 through the plug-in registered as "H264",
// packetised per RFC 6184, against libavcodec's decode of the same stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../tests/ZelH264BitstreamTestSupport.h"
#include "SvcPlugInTestSupport.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;
using svctest::PlugInHarness;

using svctest::Clip;

const Clip &X264Clip()
{
    return svctest::X264Clip352();
}

TEST(SvcDecoderAvcTest, EveryFrameEqualsLibavcodecThroughStapAAndFuA)
{
    const Clip &clip = X264Clip();
    ASSERT_EQ(20u, clip.frames.size());
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 65500, 0xFFFF0000u);
    bool sawStapA = false, sawFuA = false;
    for (const Packet &p : packets)
    {
        sawStapA |= (p.payload[0] & 0x1F) == 24;
        sawFuA |= (p.payload[0] & 0x1F) == 28;
    }
    ASSERT_TRUE(sawStapA && sawFuA);

    PlugInHarness h("h264");  // the payload name is compared ignoring case
    ASSERT_NE(nullptr, h.head);
    EXPECT_TRUE(h.decoder()->avcMode);
    EXPECT_EQ(0u, ZelH264SvcDecoderPlugInGetOps()->getNackWindowCount(h.head));
    h.SendAll(packets);
    std::vector<svctest::Frame> frames = h.receiver.Frames();
    ASSERT_EQ(clip.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        EXPECT_EQ(352, frames[i].width);
        EXPECT_TRUE(frames[i].i420 == clip.frames[i]) << "frame " << i;
    }
    EXPECT_EQ(0, h.receiver.intraRequests.load());
}

TEST(SvcDecoderAvcTest, ReorderedAndDuplicatedPacketsGiveTheSameFrames)
{
    const Clip &clip = X264Clip();
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 100, 5000);
    std::vector<Packet> shuffled;
    for (size_t i = 0; i < packets.size(); i++)
    {
        // Swap neighbours and send every fifth packet twice.
        if (i + 1 < packets.size() && i % 2 == 0)
        {
            shuffled.push_back(packets[i + 1]);
            shuffled.push_back(packets[i]);
        }
        else if (i % 2 == 0)
            shuffled.push_back(packets[i]);
        if (i % 5 == 0)
            shuffled.push_back(packets[i]);
    }
    PlugInHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    for (const Packet &p : shuffled)
    {
        ASSERT_TRUE(h.Send(p));
        h.Idle();
        ZelTimeVirtualClockAdvance(10000000);
    }
    std::vector<svctest::Frame> frames = h.receiver.Frames();
    ASSERT_EQ(clip.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_TRUE(frames[i].i420 == clip.frames[i]) << "frame " << i;
    EXPECT_EQ(0, h.receiver.intraRequests.load());
}

// A hole in plain H.264 is asked for by an intra picture once the newest
// packet is more than 4 beyond it.
TEST(SvcDecoderAvcTest, HoleFiveBehindTheNewestRequestsIntraAndFourDoesNot)
{
    const Clip &clip = X264Clip();
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 0, 0);
    // The first P picture's packet: after the IDR's packets.
    size_t hole = 0;
    for (size_t i = 0; i < packets.size(); i++)
        if (packets[i].timestamp == 3600)
        {
            hole = i;
            break;
        }
    ASSERT_GT(hole, 0u);
    for (int ahead : {4, 5})
    {
        PlugInHarness h("H264");
        ASSERT_NE(nullptr, h.head);
        std::vector<Packet> sent(packets.begin(), packets.begin() + (long)hole);
        for (int k = 1; k <= ahead; k++)
            sent.push_back(packets[hole + (size_t)k]);
        h.SendAll(sent);
        EXPECT_EQ(ahead == 5 ? 1 : 0, h.receiver.intraRequests.load() > 0 ? 1 : 0) << ahead;
    }
}

// A picture far behind the newest received packet is not shown: 350 ms of
// camera video is 31,500 samples at 90 kHz.
TEST(SvcDecoderDisplayTest, PictureOlderThanTheAgeLimitIsNotShown)
{
    const Clip &clip = X264Clip();
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 7000, 90000);
    size_t last = 0;
    while (last + 1 < packets.size() && packets[last + 1].timestamp == packets[0].timestamp)
        last++;
    ASSERT_GT(last, 1u);
    for (ZelUint32 behind : {31500u, 40000u})
    {
        PlugInHarness h("H264");
        ASSERT_NE(nullptr, h.head);
        std::vector<Packet> sent(packets.begin(), packets.begin() + (long)last);
        sent.push_back(Packet{(ZelUint16)(packets[last].seq + 1), packets[0].timestamp + behind, {0x41, 0x9A, 0x01}});
        sent.push_back(packets[last]);
        h.SendAll(sent);
        std::vector<svctest::Frame> frames = h.receiver.Frames();
        EXPECT_EQ(behind == 31500u ? 1u : 0u, frames.size()) << behind;
        EXPECT_EQ(behind == 31500u ? 0 : 1, h.receiver.skipped.load()) << behind;
        if (!frames.empty()) {
            EXPECT_TRUE(frames[0].i420 == clip.frames[0]);
        }
    }
}

// A sender whose clock runs at four times real time: after three measured
// rates above 180000 pictures are held back until the rate falls to it.
TEST(SvcDecoderDisplayTest, ClockRunningFastHoldsPicturesBackUntilItSlows)
{
    const Clip &clip = X264Clip();
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 0, 0);
    std::vector<Packet> fast, slow;
    for (const Packet &p : packets)
        (p.timestamp < 8 * 3600 ? fast : slow).push_back(p);
    PlugInHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    h.SendAll(fast, 10000000);
    std::vector<svctest::Frame> shown = h.receiver.Frames();
    // The first has no rate, the next two count towards the cutoff of 3.
    ASSERT_EQ(3u, shown.size());
    EXPECT_EQ(5, h.receiver.skipped.load());
    h.SendAll(slow, 40000000);
    shown = h.receiver.Frames();
    EXPECT_GT(shown.size(), 3u);
    EXPECT_LT(shown.size(), 20u);
    // Once shown again, every later picture is shown and equals libavcodec's.
    size_t resumed = 20 - (shown.size() - 3);
    for (size_t i = 3; i < shown.size(); i++)
        EXPECT_TRUE(shown[i].i420 == clip.frames[resumed + i - 3]) << i;
    EXPECT_EQ(20, (int)shown.size() + h.receiver.skipped.load());
}

// The recording of the decoder's input: little-endian fields, one callback
// call each, only once a callback is set.
TEST(SvcDecoderRecordTest, RecordsPacketsImagesAndDisplays)
{
    static std::vector<Bytes> calls;
    calls.clear();
    const Clip &clip = X264Clip();
    std::vector<Packet> packets = svctest::Packetise(clip.units, 1200, 0x1234, 0x01020304);
    PlugInHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    h.SendAll({packets[0]});
    EXPECT_TRUE(calls.empty());
    ZelSvcDecoderSetRecordCallback(h.decoder(), [](ZelSvcDecoder *, const void *bytes, ZelUint32 length) {
        calls.emplace_back((const unsigned char *)bytes, (const unsigned char *)bytes + length);
    });
    h.SendAll({packets.begin() + 1, packets.end()});
    ASSERT_GE(calls.size(), 11u);
    // The first call is the IDR slice's packet action (its parameter sets
    // went before the callback), reassembled from the fragments from seq
    // 0x1235: kind 0, length, bytes, base, intra, d, t, seq twice, ts.
    EXPECT_EQ(Bytes({0, 0, 0, 0}), calls[0]);
    ASSERT_EQ(4u, calls[1].size());
    ZelUint32 length = calls[1][0] | calls[1][1] << 8;
    EXPECT_EQ(length, calls[2].size());
    EXPECT_EQ(5, calls[2][0] & 0x1F);
    EXPECT_EQ(Bytes({1}), calls[3]);
    EXPECT_EQ(Bytes({1}), calls[4]);
    EXPECT_EQ(Bytes({0}), calls[5]);
    EXPECT_EQ(Bytes({0}), calls[6]);
    EXPECT_EQ(Bytes({0x35, 0x12}), calls[7]);
    EXPECT_EQ(Bytes({0x35, 0x12}), calls[8]);
    EXPECT_EQ(Bytes({0x04, 0x03, 0x02, 0x01}), calls[9]);
    // One display action per shown picture.
    size_t displays = 0;
    for (const Bytes &c : calls)
        displays += c == Bytes({3, 0, 0, 0}) ? 1 : 0;
    EXPECT_EQ(h.receiver.Frames().size(), displays);
    EXPECT_EQ(20u, displays);
}
}  // namespace
