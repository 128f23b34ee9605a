// FEC and retransmission against GStreamer's RTP elements, run by
// gst-launch-1.0 as separate processes and fed over UDP on loopback.
//
// GStreamer keeps FEC inside the media stream: FEC packets carry the media
// SSRC and take sequence numbers of the media stream, and the decoder
// renumbers the media it passes on to close the gaps the FEC packets leave.
// The engine sends FEC with the FEC payload type on a secondary SSRC. The
// harness maps between the two: towards GStreamer it sends the engine's FEC
// payloads with the media SSRC and numbers in gaps left between the frames;
// from GStreamer it takes the FEC payloads out of the stream for the
// engine's receiver; and it compares GStreamer's renumbered output by
// position.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ZelGstLaunch.h"
#include "ZelUlpFecReceiver.h"
#include "ZelUlpFecTestSupport.h"

using namespace zelmediatest;

namespace {

const std::uint32_t kSsrc = 4660;  // 0x1234
const std::uint32_t kRtxSsrc = 22136;  // 0x5678
const std::uint8_t kMediaPt = 96;
const std::uint8_t kFecPt = 122;
const std::uint8_t kRtxPt = 97;
const int kFrames = 9;
const int kPacketsPerFrame = 4;
const int kWaitMs = 10000;
// The packet dropped in each frame: every position once or twice; the first
// packet of the stream and the last frame stay, so that the jitter buffer
// sees where the stream starts and every gap is followed by a packet.
const int kDropped[kFrames] = {1, 2, 3, 0, 1, 2, 3, 0, -1};

std::string Caps(bool withSsrc)
{
    return std::string("caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96") +
           (withSsrc ? ",ssrc=(uint)4660" : "");
}

class UlpFecGstTest : public UlpFecTest
{
protected:
    // The media of both directions: frames of four packets of different
    // sizes, the marker on each frame's last; numbered from first, each frame
    // starting stride numbers after the previous one.
    std::vector<std::unique_ptr<MediaPacket>> Frames(std::uint16_t first, int stride)
    {
        std::vector<std::unique_ptr<MediaPacket>> packets;
        for (int g = 0; g < kFrames; ++g)
            for (int i = 0; i < kPacketsPerFrame; ++i)
            {
                Bytes payload(20 + 37 * i + 5 * g);
                for (std::size_t k = 0; k < payload.size(); ++k)
                    payload[k] = (std::uint8_t)(g * 16 + i + k * 7);
                auto p = std::make_unique<MediaPacket>(alloc.Get(), (std::uint16_t)(first + g * stride + i), payload,
                                                       kSsrc);
                p->header.payloadType = kMediaPt;
                p->header.timestamp = 3000u * (std::uint32_t)g;
                p->header.marker = i == kPacketsPerFrame - 1;
                packets.push_back(std::move(p));
            }
        return packets;
    }
    static Bytes RtpPacket(std::uint8_t pt, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                           const Bytes &payload)
    {
        Bytes out = Concat({{0x80, pt, (std::uint8_t)(seq >> 8), (std::uint8_t)seq}, Be32(ts), Be32(ssrc), payload});
        return out;
    }
    static std::uint16_t SeqOf(const Bytes &packet) { return (std::uint16_t)(packet[2] << 8 | packet[3]); }
    static std::uint8_t PtOf(const Bytes &packet) { return packet[1] & 0x7F; }
};

struct Recovered
{
    std::map<std::uint16_t, Bytes> packets;
};

ZelBool KeepRecovered(ZelUlpFecReceiver *, void *userData, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    static_cast<Recovered *>(userData)->packets[header->sequenceNumber] = MediaPacket::WireOf(header, payload);
    return ZEL_TRUE;
}

TEST_F(UlpFecGstTest, ReceiverRecoversWhatTheGstEncoderProtects)
{
    UdpSocket out;
    ASSERT_TRUE(out.ok());
    std::uint16_t in = FreeUdpPort();
    GstLaunch gst({"-e", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(in), Caps(false), "!",
                   "rtpulpfecenc", "pt=122", "percentage=25", "multipacket=true", "!", "udpsink", "host=127.0.0.1",
                   "port=" + std::to_string(out.port()), "sync=false"});
    ASSERT_TRUE(gst.WaitUntilPlaying(kWaitMs)) << gst.output();

    auto media = Frames(1, kPacketsPerFrame);
    UdpSocket feed;
    for (const auto &p : media)
        ASSERT_TRUE(feed.SendTo(in, p->Wire()));
    // One FEC packet follows each frame.
    std::vector<Bytes> gstMedia, gstFec;
    std::vector<std::pair<bool, std::size_t>> order;  // (FEC, index) as GStreamer sent them
    while (gstMedia.size() < media.size() || gstFec.size() < (std::size_t)kFrames)
    {
        Bytes d;
        ASSERT_TRUE(out.Receive(&d, kWaitMs)) << "got " << gstMedia.size() << " media and " << gstFec.size()
                                              << " FEC packets\n" << gst.output();
        ASSERT_GE(d.size(), 12u);
        bool fec = PtOf(d) == kFecPt;
        (fec ? gstFec : gstMedia).push_back(d);
        order.push_back({fec, (fec ? gstFec : gstMedia).size() - 1});
    }
    // GStreamer renumbers the media around its FEC packets; the rest of each
    // packet is what was sent.
    for (std::size_t i = 0; i < media.size(); ++i)
    {
        Bytes sent = media[i]->Wire();
        Bytes got = gstMedia[i];
        sent[2] = got[2];
        sent[3] = got[3];
        ASSERT_EQ(got, sent) << i;
    }

    Recovered recovered;
    ZelUlpFecReceiver receiver;
    ASSERT_NE(ZelUlpFecReceiverConstruct(&receiver, kSsrc, 256, KeepRecovered, &recovered, alloc.Get()), nullptr);
    std::map<std::uint16_t, Bytes> dropped;
    for (const auto &[fec, index] : order)
    {
        const Bytes &wire = fec ? gstFec[index] : gstMedia[index];
        if (!fec && kDropped[index / kPacketsPerFrame] == (int)(index % kPacketsPerFrame))
        {
            dropped[SeqOf(wire)] = wire;
            continue;
        }
        MediaPacket packet(alloc.Get(), wire);
        ASSERT_TRUE(packet.ok());
        if (fec)
            ASSERT_TRUE(ZelUlpFecReceiverFecPacketReceived(&receiver, &packet.payload));
        else
            ASSERT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &packet.header, &packet.payload));
    }
    ZelUlpFecReceiverDestruct(&receiver);
    EXPECT_EQ(dropped.size(), (std::size_t)kFrames - 1);
    EXPECT_EQ(recovered.packets, dropped);
}

TEST_F(UlpFecGstTest, GstDecoderRecoversFromTheEngineFecPackets)
{
    UdpSocket out;
    ASSERT_TRUE(out.ok());
    std::uint16_t in = FreeUdpPort();
    GstLaunch gst({"udpsrc", "address=127.0.0.1", "port=" + std::to_string(in), Caps(true), "!", "rtpstorage",
                   "size-time=10000000000", "!", "rtpjitterbuffer", "do-lost=true", "latency=50", "!", "rtpulpfecdec",
                   "pt=122", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(out.port()), "sync=false"});
    ASSERT_TRUE(gst.WaitUntilPlaying(kWaitMs)) << gst.output();

    // Each frame leaves one number free after it for its FEC packet.
    const std::uint16_t first = 65500;  // the stream wraps on the way
    auto media = Frames(first, kPacketsPerFrame + 1);
    UdpSocket feed;
    ZelUlpFecPacketPtr current;
    ZelUlpFecPacketPtrConstructDefault(&current);
    ZelVector_ZelUlpFecPacketPtr completed;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, alloc.Get());
    for (int g = 0; g < kFrames; ++g)
    {
        for (int i = 0; i < kPacketsPerFrame; ++i)
        {
            const MediaPacket &p = *media[g * kPacketsPerFrame + i];
            ASSERT_TRUE(ZelUlpFecSenderAddMediaPacket(&current, &p.header, &p.payload, i == kPacketsPerFrame - 1,
                                                      nullptr, &completed));
            if (kDropped[g] == i)
                continue;
            ASSERT_TRUE(feed.SendTo(in, p.Wire()));
        }
        ASSERT_EQ(ZelVectorSize(ZelUlpFecPacketPtr)(&completed), 1u);
        ZelDataBuffer fec;
        ZelDataBufferConstruct(&fec, 0, alloc.Get());
        ASSERT_TRUE(ZelUlpFecPacketWrite(ZelUlpFecPacketPtrGet(completed.begin), &fec, alloc.Get()));
        std::uint16_t seq = (std::uint16_t)(first + g * (kPacketsPerFrame + 1) + kPacketsPerFrame);
        ASSERT_TRUE(feed.SendTo(in, RtpPacket(kFecPt, seq, 3000u * g, kSsrc, Of(&fec))));
        ZelDataBufferDestruct(&fec);
        ZelVectorClear(ZelUlpFecPacketPtr)(&completed);
    }
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);

    std::vector<Bytes> got;
    while (got.size() < media.size())
    {
        Bytes d;
        ASSERT_TRUE(out.Receive(&d, kWaitMs)) << "got " << got.size() << " packets\n" << gst.output();
        got.push_back(d);
    }
    for (std::size_t i = 0; i < media.size(); ++i)
    {
        SCOPED_TRACE(i);
        Bytes sent = media[i]->Wire();
        std::uint16_t renumbered = (std::uint16_t)(SeqOf(got[0]) + i);
        sent[2] = (std::uint8_t)(renumbered >> 8);
        sent[3] = (std::uint8_t)renumbered;
        EXPECT_EQ(got[i], sent);
    }
}

TEST_F(UlpFecGstTest, GstRetransmissionsParseAsRtxPackets)
{
    UdpSocket out;
    ASSERT_TRUE(out.ok());
    std::uint16_t in = FreeUdpPort(), rtcp = FreeUdpPort();
    // The session element turns a received NACK into the retransmission
    // request the sender element answers.
    GstLaunch gst({"rtpsession", "name=s", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(in), Caps(false),
                   "!", "rtprtxsend", "payload-type-map=application/x-rtp-pt-map,96=(uint)97",
                   "ssrc-map=application/x-rtp-ssrc-map,4660=(uint)22136", "!", "s.send_rtp_sink", "s.send_rtp_src",
                   "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(out.port()), "sync=false", "udpsrc",
                   "address=127.0.0.1", "port=" + std::to_string(rtcp), "caps=application/x-rtcp", "!",
                   "s.recv_rtcp_sink"});
    ASSERT_TRUE(gst.WaitUntilPlaying(kWaitMs)) << gst.output();
    auto media = Frames(1000, kPacketsPerFrame);
    UdpSocket feed;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(feed.SendTo(in, media[i]->Wire()));
    for (int i = 0; i < 8; ++i)
    {
        Bytes d;
        ASSERT_TRUE(out.Receive(&d, kWaitMs)) << gst.output();
        EXPECT_EQ(d, media[i]->Wire());
    }
    // RFC 4585 generic NACK after an empty receiver report: packet 1001
    // and, by the bitmask, 1003 and 1006.
    ASSERT_TRUE(feed.SendTo(rtcp, Hex("80C90001 00009999  81CD0003 00009999 00001234 03E9 0012")));
    std::map<std::uint16_t, Bytes> retransmitted;
    while (retransmitted.size() < 3)
    {
        Bytes d;
        ASSERT_TRUE(out.Receive(&d, kWaitMs)) << gst.output();
        MediaPacket packet(alloc.Get(), d);
        ASSERT_TRUE(packet.ok());
        EXPECT_EQ(packet.header.payloadType, kRtxPt);
        EXPECT_EQ(packet.header.ssrc, kRtxSsrc);
        ZelRtxPacket rtx;
        ASSERT_NE(ZelRtxPacketConstructFromPayload(&rtx, &packet.payload), nullptr);
        retransmitted[rtx.sequenceNumber] = Of(&rtx.payload);
        ZelRtxPacketDestruct(&rtx);
    }
    for (int i : {1, 3, 6})
        EXPECT_EQ(retransmitted[(std::uint16_t)(1000 + i)], Of(&media[i]->payload)) << i;
}

TEST_F(UlpFecGstTest, GstRtxReceiverRestoresTheEngineRetransmissions)
{
    UdpSocket out;
    ASSERT_TRUE(out.ok());
    std::uint16_t in = FreeUdpPort();
    GstLaunch gst({"udpsrc", "address=127.0.0.1", "port=" + std::to_string(in), Caps(false), "!", "rtprtxreceive",
                   "payload-type-map=application/x-rtp-pt-map,96=(uint)97",
                   "ssrc-map=application/x-rtp-ssrc-map,4660=(uint)22136", "!", "udpsink", "host=127.0.0.1",
                   "port=" + std::to_string(out.port()), "sync=false"});
    ASSERT_TRUE(gst.WaitUntilPlaying(kWaitMs)) << gst.output();
    auto media = Frames(2000, kPacketsPerFrame);
    UdpSocket feed;
    const std::set<int> lost = {2, 5};
    for (int i = 0; i < 8; ++i)
    {
        if (lost.count(i))
            continue;
        ASSERT_TRUE(feed.SendTo(in, media[i]->Wire()));
    }
    // The retransmission stream has numbers of its own (RFC 4588 section 4).
    std::uint16_t rtxSeq = 7;
    for (int i : lost)
    {
        ZelRtxPacket rtx;
        ZelRtxPacketConstruct(&rtx, media[i]->header.sequenceNumber, &media[i]->payload);
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, alloc.Get());
        ASSERT_TRUE(ZelRtxPacketWrite(&rtx, &payload, alloc.Get()));
        Bytes wire = RtpPacket(kRtxPt, rtxSeq++, media[i]->header.timestamp, kRtxSsrc, Of(&payload));
        wire[1] |= (std::uint8_t)(media[i]->header.marker << 7);
        ASSERT_TRUE(feed.SendTo(in, wire));
        ZelDataBufferDestruct(&payload);
        ZelRtxPacketDestruct(&rtx);
    }
    std::map<std::uint16_t, Bytes> got;
    while (got.size() < 8)
    {
        Bytes d;
        ASSERT_TRUE(out.Receive(&d, kWaitMs)) << "got " << got.size() << "\n" << gst.output();
        got[SeqOf(d)] = d;
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[media[i]->header.sequenceNumber], media[i]->Wire()) << i;
}

}  // namespace
