// An outside H.264 sender: GStreamer's x264enc and rtph264pay (RFC 6184
// STAP-A and FU-A) over loopback UDP into the plug-in registered as "H264";
// every frame equals libavcodec's decode of the same x264 stream, written
// alongside through a tee.
#include <gtest/gtest.h>

#include "../../tests/ZelH264BitstreamTestSupport.h"
#include "SvcPlugInTestSupport.h"
#include "ZelGstLaunch.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;

// The RTP payload of a datagram (RFC 3550 5.1: CSRCs, extension, padding).
bool ParseRtp(const std::vector<std::uint8_t> &d, Packet *p)
{
    if (d.size() < 12 || (d[0] >> 6) != 2)
        return false;
    size_t at = 12 + 4u * (d[0] & 0x0F);
    if ((d[0] & 0x10) != 0)
    {
        if (d.size() < at + 4)
            return false;
        at += 4 + 4u * (size_t)(d[at + 2] << 8 | d[at + 3]);
    }
    size_t end = d.size();
    if ((d[0] & 0x20) != 0 && end > at)
        end -= d[end - 1];
    if (at >= end)
        return false;
    p->seq = (ZelUint16)(d[2] << 8 | d[3]);
    p->timestamp = (ZelUint32)d[4] << 24 | (ZelUint32)d[5] << 16 | (ZelUint32)d[6] << 8 | d[7];
    p->payload.assign(d.begin() + (long)at, d.begin() + (long)end);
    return true;
}

TEST(SvcDecoderGstTest, X264OverRtph264payDecodesEqualToLibavcodec)
{
    zelh264test::TempDir dir;
    zelmediatest::UdpSocket socket;
    ASSERT_TRUE(socket.ok());
    std::string file = dir.File("sent.264");
    zelmediatest::GstLaunch gst(
        {"videotestsrc", "num-buffers=90", "!", "video/x-raw,format=I420,width=320,height=240,framerate=30/1", "!", "x264enc",
         "tune=zerolatency", "bframes=0", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!", "tee",
         "name=t", "!", "queue", "!", "rtph264pay", "mtu=1200", "aggregate-mode=zero-latency", "config-interval=-1",
         "pt=96", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(socket.port()), "sync=true", "t.", "!",
         "queue", "!", "filesink", "location=" + file});
    std::vector<Packet> packets;
    std::vector<std::uint8_t> datagram;
    // The first datagram waits for the pipeline to start; a second of
    // silence after that is its end.
    for (int timeout = 20000; socket.Receive(&datagram, timeout); timeout = 1500)
    {
        Packet p;
        if (ParseRtp(datagram, &p))
            packets.push_back(std::move(p));
    }
    ASSERT_FALSE(packets.empty()) << gst.output();
    bool sawStapA = false, sawFuA = false;
    for (const Packet &p : packets)
    {
        sawStapA |= (p.payload[0] & 0x1F) == 24;
        sawFuA |= (p.payload[0] & 0x1F) == 28;
    }
    EXPECT_TRUE(sawStapA);
    EXPECT_TRUE(sawFuA);

    std::string out;
    ASSERT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + file +
                                             "' -f rawvideo -pix_fmt yuv420p '" + dir.File("sent.yuv") + "'",
                                         &out))
        << out;
    Bytes all = zelh264test::ReadFile(dir.File("sent.yuv"));
    const size_t frameSize = 320 * 240 * 3 / 2;
    ASSERT_EQ(90 * frameSize, all.size());

    svctest::PlugInHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    h.SendAll(packets, 33333333);
    std::vector<svctest::Frame> frames = h.receiver.Frames();
    ASSERT_EQ(90u, frames.size()) << packets.size() << " packets";
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_TRUE(std::equal(frames[i].i420.begin(), frames[i].i420.end(), all.begin() + (long)(i * frameSize)))
            << "frame " << i;
    EXPECT_EQ(0, h.receiver.intraRequests.load());
}
}  // namespace
