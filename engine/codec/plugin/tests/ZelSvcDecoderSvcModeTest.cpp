// "H264-SVC": a single-layer stream carried per RFC 6190, every picture's
// first packet a STAP-A led by a PACSI (RFC 6190 4.9) with a prefix NAL unit
// before the base-layer slice, large slices in FU-A fragments. Losses are
// asked for through the packet tracker's NACKs.
#include <gtest/gtest.h>

#include <algorithm>

#include "SvcPlugInTestSupport.h"
#include "ZelH264BitWriter.h"
#include "ZelH264Sei.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;
using svctest::PlugInHarness;

// The four-byte SVC NAL unit header (H.264 G.7.3.1.1) of layer (0, 0, 0).
Bytes SvcHeader(unsigned type, bool idr)
{
    return {(unsigned char)(0x60 | type), (unsigned char)(0x80 | (idr ? 0x40 : 0)), 0x80, 0x07};
}

Bytes Pacsi(bool idr, bool s, bool e, unsigned tl0PicIdx, unsigned idrPicId)
{
    Bytes p = SvcHeader(30, idr);
    p.push_back((unsigned char)(0x40 | (s ? 0x02 : 0) | (e ? 0x01 : 0)));  // Y, S, E
    p.push_back((unsigned char)tl0PicIdx);
    p.push_back((unsigned char)(idrPicId >> 8));
    p.push_back((unsigned char)idrPicId);
    return p;
}

Bytes Prefix(bool idr)
{
    Bytes p = SvcHeader(14, idr);
    p.push_back(0x20);  // store_ref_base_pic_flag 0, no extension, stop bit
    return p;
}

// The scalability information SEI (payload 24) announcing one layer of
// 352x288 at 25 frames per second, as a NAL unit with emulation prevention.
Bytes ScalabilitySei()
{
    ZelH264ScalabilityInfo info;
    EXPECT_TRUE(ZelH264ScalabilityInfoConstruct(&info, ZEL_H264_MAX_SCALABILITY_LAYERS, ZelAllocatorGetDefault()));
    ZelH264ScalabilityLayerSource layer = {0, 0, 0, 0, 22, 18, 0, 0};
    EXPECT_TRUE(ZelH264ScalabilityInfoFill(&info, &layer, 1, 25));
    Bytes rbsp(4096);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, rbsp.data(), (ZelUint32)rbsp.size());
    ZelH264BitWriterPutBits(&w, 24, 8);
    EXPECT_GT(ZelH264ScalabilityInfoWrite(&w, &info), 0u);
    ZelH264BitWriterTrailingBits(&w);
    rbsp.resize(ZelH264BitWriterBytes(&w));
    ZelH264ScalabilityInfoClear(&info);
    Bytes nal = {0x06};
    int zeros = 0;
    for (unsigned char b : rbsp)
    {
        if (zeros >= 2 && b <= 3)
        {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

std::vector<Packet> PacketiseSvc(const std::vector<Bytes> &units, ZelUint32 mtu, ZelUint16 seq, ZelUint32 ts)
{
    std::vector<Packet> packets;
    unsigned tl0 = 0, idrs = 0;
    for (const auto &au : svctest::AccessUnits(units))
    {
        bool idr = std::any_of(au.begin(), au.end(), [](const Bytes &u) { return (u[0] & 0x1F) == 5; });
        if (idr)
            idrs++;
        std::vector<Bytes> lead;
        if (idr)
            lead.push_back(ScalabilitySei());
        std::vector<Bytes> fragments;
        for (const Bytes &u : au)
        {
            if (!svctest::IsVcl(u))
            {
                lead.push_back(u);
                continue;
            }
            lead.push_back(Prefix(idr));
            if (u.size() + 200 <= mtu)
                lead.push_back(u);
            else
                fragments = svctest::BuildFuA(u, mtu);
        }
        lead.insert(lead.begin(), Pacsi(idr, true, fragments.empty(), tl0 & 0xFF, idrs));
        packets.push_back(Packet{seq++, ts, svctest::BuildStapA(lead)});
        for (Bytes &f : fragments)
            packets.push_back(Packet{seq++, ts, std::move(f)});
        tl0++;
        ts += 3600;
    }
    return packets;
}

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
}  // namespace
