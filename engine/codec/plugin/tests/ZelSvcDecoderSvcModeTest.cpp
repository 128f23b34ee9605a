// "H264-SVC": a single-layer stream carried per RFC 6190, every picture's
// first packet a STAP-A led by a PACSI (RFC 6190 4.9) with a prefix NAL unit
// before the base-layer slice, large slices in FU-A fragments. Losses are
// asked for through the packet tracker's NACKs.
#include <gtest/gtest.h>

#include <algorithm>

#include "SvcPlugInTestSupport.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;
using svctest::PlugInHarness;

using svctest::PacketiseSvc;

TEST(SvcDecoderSvcModeTest, PacsiAndPrefixedBaseLayerDecodeEqualToLibavcodec)
{
    const svctest::Clip &clip = svctest::X264Clip352();
    std::vector<Packet> packets = PacketiseSvc(clip.units, 1200, 65000, 0);
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    h.SendAll(packets);
    std::vector<svctest::Frame> frames = h.receiver.Frames();
    ASSERT_EQ(clip.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        EXPECT_TRUE(frames[i].i420 == clip.frames[i]) << "frame " << i;
        ASSERT_TRUE(frames[i].hasLayerInfo);
        // The layer description of the scalability message, the size
        // confirmed by the decoder.
        const ZelSvcFrameLayerInfo &li = frames[i].layerInfo;
        EXPECT_EQ(1, li.layersRendered);
        EXPECT_EQ(1u, li.layerCount);
        EXPECT_EQ(352, li.layers[0].width);
        EXPECT_EQ(288, li.layers[0].height);
        EXPECT_TRUE(li.layers[0].sizeFromDecoder);
        EXPECT_EQ(25, li.layers[0].frameRate);
        EXPECT_FALSE(li.layers[0].concealed);
    }
    EXPECT_EQ(0, h.receiver.intraRequests.load());
    // Every STAP-A's bytes count for dependency layer 0.
    long total = 0;
    for (const Packet &p : packets)
        total += (long)p.payload.size();
    EXPECT_EQ(total, h.receiver.bytes[0].load());
}

TEST(SvcDecoderSvcModeTest, LostStapAIsNackedAndItsRetransmissionRepairs)
{
    // The tracker follows STAP-As only (the sending plug-in cuts slices to
    // fit one), so each picture travels as one here.
    const svctest::Clip &clip = svctest::X264Clip352();
    std::vector<Packet> packets = PacketiseSvc(clip.units, 60000, 200, 0);
    ASSERT_EQ(clip.frames.size(), packets.size());
    // The STAP-A that starts the fourth picture.
    size_t lost = 0;
    for (size_t i = 0; i < packets.size(); i++)
        if (packets[i].timestamp == 3 * 3600 && (packets[i].payload[0] & 0x1F) == 24)
            lost = i;
    ASSERT_GT(lost, 0u);
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    std::vector<Packet> first(packets.begin(), packets.begin() + (long)lost);
    std::vector<Packet> later(packets.begin() + (long)lost + 1, packets.end());
    h.SendAll(first);
    h.SendAll({later.front()});
    // The tracker's NACKs name the lost packet and nothing else that was
    // sent (it also asks for packets before the first one seen); nothing
    // after the loss decodes.
    ASSERT_FALSE(h.receiver.nacks.empty());
    for (ZelUint16 n : h.receiver.nacks)
        EXPECT_TRUE(n == packets[lost].seq || (ZelInt16)(ZelUint16)(n - packets[0].seq) < 0) << n;
    EXPECT_NE(h.receiver.nacks.end(),
              std::find(h.receiver.nacks.begin(), h.receiver.nacks.end(), packets[lost].seq));
    EXPECT_EQ(3u, h.receiver.Frames().size());
    // The retransmission arrives late, behind newer packets.
    h.SendAll({later.begin() + 1, later.begin() + 3});
    h.SendAll({packets[lost]});
    h.SendAll({later.begin() + 3, later.end()});
    std::vector<svctest::Frame> frames = h.receiver.Frames();
    ASSERT_EQ(clip.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_TRUE(frames[i].i420 == clip.frames[i]) << "frame " << i;
}
// Past the packet tracker's window of 1024 packets a lossless stream still
// asks for nothing: the tracker is given each IDR packet's scalability
// message, so its completed point follows the stream (without it every
// packet from the 1024th on reads as an inconsistency and asks for an intra
// picture).
TEST(SvcDecoderSvcModeTest, LosslessStreamLongerThanTheTrackerWindowAsksForNothing)
{
    zelh264test::TempDir dir;
    const size_t kPictures = 1050;
    std::vector<Bytes> units = zelh264test::SplitAnnexB(
        zelh264test::X264Clip(dir, "long", "bframes=0:keyint=infinite:scenecut=0", "yuv420p", (int)kPictures, "64x64"));
    std::vector<Packet> packets = PacketiseSvc(units, 60000, 30000, 0);
    ASSERT_EQ(kPictures, packets.size());
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    zeltest::CapturingListener log;
    h.SendAll(packets);
    EXPECT_EQ(kPictures, h.receiver.Frames().size());
    EXPECT_EQ(0, h.receiver.intraRequests.load());
    EXPECT_EQ(1u, log.Find(ZEL_LOG_LEVEL_DEBUG, "Tracking SVC packet rtpSeq 30000 received for source 77: t 0, d 0, "
                                                "q 0, idr 1, tl0 0, S, E, I, SSEI")
                      .size());
}
// What the packet tracker is given of a STAP-A's SEI units: a scalability
// message replaces an earlier one and drops a layers-not-present record
// parsed before it; an SEI that does not parse leaves the packet untracked
// but still taken.
TEST(SvcDecoderSvcModeTest, TrackerGetsTheLastScalabilityMessageOfAPacket)
{
    const Bytes ssei = svctest::ScalabilitySei();
    const Bytes lnp = {0x06, 0x1C, 0x01, 0x50, 0x80};    // layers not present: layer 0
    const Bytes broken = {0x06, 0x18, 0x05, 0x00, 0x80};  // a scalability message cut short
    const std::string tracking = "Tracking SVC packet rtpSeq 500 received for source 77: t 0, d 0, q 0, idr 1, tl0 0, S, E, I";
    struct Case
    {
        const char *what;
        std::vector<Bytes> seis;
        std::string logged;
    } cases[] = {
        {"scalability", {ssei}, tracking + ", SSEI"},
        {"layers not present", {lnp}, tracking + ", LNPSEI"},
        {"both", {ssei, lnp}, tracking + ", SSEI, LNPSEI"},
        {"a second scalability message", {ssei, lnp, ssei}, tracking + ", SSEI"},
        {"scalability after layers", {lnp, ssei}, tracking + ", SSEI"},
        {"broken", {broken}, "Not tracking SVC packet rtpSeq 500 received for source 77: error parsing SEI."},
    };
    for (const Case &c : cases)
    {
        PlugInHarness h("H264-SVC");
        ASSERT_NE(nullptr, h.head);
        zeltest::CapturingListener log;
        std::vector<Bytes> units = {svctest::Pacsi(true, true, true, 0, 1)};
        units.insert(units.end(), c.seis.begin(), c.seis.end());
        h.SendAll({Packet{500, 0, svctest::BuildStapA(units)}});
        size_t found = 0;
        for (const zeltest::CapturedRecord &r : log.Records())
            found += r.message == c.logged;
        EXPECT_EQ(1u, found) << c.what;
        // Taken by the depacketiser either way.
        EXPECT_TRUE(h.decoder()->cache[500].valid) << c.what;
    }
}
// A packet the tracker has seen already is counted in the byte statistics
// and taken, but never reaches the depacketiser.
TEST(SvcDecoderSvcModeTest, TrackedRetransmissionIsCountedButNotDepacketised)
{
    const Bytes stapA = svctest::BuildStapA({svctest::Pacsi(true, true, true, 0, 1), svctest::ScalabilitySei()});
    PlugInHarness h("H264-SVC");
    ASSERT_NE(nullptr, h.head);
    zeltest::CapturingListener log;
    h.SendAll({Packet{500, 0, stapA}, Packet{500, 0, stapA}});
    EXPECT_EQ(2 * (long)stapA.size(), h.receiver.bytes[0].load());
    EXPECT_EQ(1u, log.Find(ZEL_LOG_LEVEL_DEBUG, "RTP packet seq=500 (timestamp 0) is a retransmission for source 77: "
                                                "ignoring.")
                      .size());
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Received retransmission of RTP seq 500").empty());
    EXPECT_EQ(1u, log.Find(ZEL_LOG_LEVEL_DEBUG, "Received L").size());
}
}  // namespace
