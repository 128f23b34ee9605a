// Independent judges of what the engine writes: tshark dissects a capture of
// one of each written packet, and GStreamer's RTCP validator checks every
// RTCP datagram.
#include <gst/rtp/gstrtcpbuffer.h>
#include <unistd.h>

#include <sstream>

#include "ZelH264SvcRtp.h"
#include "ZelMediaTestSupport.h"
#include "ZelPcapWriter.h"
#include "ZelRtcpPacket.h"

using namespace zelmediatest;
using namespace zelcapture;

namespace {

// The capture writer and the decode rules in Dissect both use these ports, so a change here
// reaches both sides.
const std::uint16_t kRtpPort = 5004;
const std::uint16_t kRtcpPort = 5005;


// Holds one compound RTCP packet that is filled, serialized and emptied again for each datagram,
// and the path of the capture that tshark reads afterwards.
class ZelMediaWireJudgeTest : public MediaTest
{
protected:
    void SetUp() override
    {
        path = TemporaryPcapPath("zel-media-judge");
        ASSERT_FALSE(path.empty());
        ZelRtcpPacketConstruct(&packet, alloc.Get());
        ZelStringConstructDefault(&network, alloc.Get());
    }
    void TearDown() override
    {
        // Packet and string must be destructed before the base teardown, which counts the blocks
        // still allocated.
        ZelStringDestruct(&network);
        ZelRtcpPacketDestruct(&packet);
        unlink(path.c_str());
        MediaTest::TearDown();
    }

    // Adds the subpacket and then destructs it, so the caller can construct the next kind in the
    // same variable. A failed assertion here leaves only this helper; the test body runs on.
    void Append(ZelRtcpSubpacket *s)
    {
        ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet, s));
        ZelRtcpSubpacketDestruct(s);
    }
    // Writes the packet built so far as one datagram, checks it with
    // GStreamer, and empties the packet.
    Bytes TakeDatagram()
    {
        EXPECT_TRUE(ZelRtcpPacketGetFullNetworkPacket(&packet, &network));
        Bytes datagram = Of(&network);
        // GStreamer's check wants a compound packet that opens with a sender or receiver report,
        // which is why each datagram in the test starts with an SR or RR. Byte 1, shown on
        // failure, is the type of the first packet.
        EXPECT_TRUE(gst_rtcp_buffer_validate_data(datagram.data(), (guint)datagram.size()))
            << "GStreamer refuses the datagram opening with type " << (int)datagram[1];
        // Without this the next datagram would repeat the packets of this one.
        ZelRtcpPacketTruncate(&packet, 0);
        return datagram;
    }
    // Runs tshark over the capture and returns one row per matching frame, with one column per
    // requested field in the order given. A field that occurs several times in a frame becomes one
    // comma-joined cell, and a missing one an empty cell. An empty filter matches all frames.
    std::vector<std::vector<std::string>> Dissect(const std::vector<std::string> &fields,
                                                  const std::string &filter = "")
    {
        // The decode rules are needed because neither the ports nor the dynamic payload type 96
        // tells tshark by itself that it sees RTP, RTCP or H.264.
        std::vector<std::string> args = {"-d", "udp.port==" + std::to_string(kRtpPort) + ",rtp",
                                         "-d", "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                                         "-d", "rtp.pt==96,h264", "-T", "fields", "-E", "occurrence=a",
                                         "-E", "aggregator=,"};
        if (!filter.empty())
        {
            args.push_back("-Y");
            args.push_back(filter);
        }
        for (const std::string &f : fields)
        {
            args.push_back("-e");
            args.push_back(f);
        }
        int status;
        std::string out = Tshark(path, args, &status);
        EXPECT_EQ(status, 0) << "tshark failed";
        return TsharkRows(out);
    }

    std::string path;
    ZelRtcpPacket packet;
    ZelString network;
};

TEST_F(ZelMediaWireJudgeTest, CaptureToolAndGStreamerReadWhatTheEngineWrites)
{
    PcapWriter pcap(path);
    ASSERT_TRUE(pcap.ok());

    // RTP carrying an H.264 SVC STAP-A: a PACSI (Y, TL0PICIDX 5, IDRPICID 300)
    // and two type-20 slices.
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, alloc.Get());
    pacsi.header.nri = 3;
    pacsi.header.dependencyId = 1;
    pacsi.header.temporalId = 2;
    pacsi.header.priorityId = 1;
    pacsi.x = pacsi.y = pacsi.s = 1;
    pacsi.tl0PicIdx = 5;
    pacsi.idrPicId = 300;
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstructDefault(&units, alloc.Get());
    ZelDataBuffer unit;
    ZelDataBufferConstruct(&unit, 0, alloc.Get());
    ASSERT_TRUE(ZelH264PacsiWrite(&pacsi, &unit, alloc.Get()));
    // The vector keeps its own hold on the bytes, so unit can be destructed and constructed anew
    // for each slice.
    ZelVector_ZelDataBufferPushBack(&units, &unit);
    ZelDataBufferDestruct(&unit);
    for (int i = 0; i < 2; i++)
    {
        // The slices take over the layer ids of the PACSI header; only the type and the NRI
        // differ, with NRI 2 for the first slice and 3 for the second.
        ZelH264SvcNalHeader slice = pacsi.header;
        slice.nalUnitType = 20;
        slice.nri = (ZelUint8)(2 + i);
        ZelDataBufferConstruct(&unit, 0, alloc.Get());
        ASSERT_TRUE(ZelH264SvcNalHeaderWrite(&slice, &unit, alloc.Get()));
        ZelDataBufferReserve(&unit, 8, alloc.Get());
        ZelDataBufferWriteBytes(&unit, "\x88\x80\x40\x20", 4);
        ZelVector_ZelDataBufferPushBack(&units, &unit);
        ZelDataBufferDestruct(&unit);
    }
    ZelDataBuffer stap;
    ZelDataBufferConstruct(&stap, 0, alloc.Get());
    ASSERT_TRUE(ZelH264RtpPacketBuildStapA(&units, &stap, alloc.Get()));
    ZelVector_ZelDataBufferDestruct(&units);
    ZelH264PacsiDestruct(&pacsi);

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, alloc.Get());
    // Must stay the payload type named in the decode rule of Dissect, or tshark would not dissect
    // the H.264 part.
    header.payloadType = 96;
    header.sequenceNumber = 4242;
    header.timestamp = 90000;
    header.ssrc = 0x1234;
    header.marker = 1;
    // The write call gets a bare pointer without a size, so the buffer must have the full header
    // length beforehand.
    Bytes rtp(ZelRtpHeaderGetLength(&header));
    ZelRtpHeaderWrite(&header, rtp.data());
    rtp.insert(rtp.end(), stap.data, stap.data + stap.length);
    ZelDataBufferDestruct(&stap);
    ZelRtpHeaderDestruct(&header);
    // Frames are numbered in the order they are added: this is frame 1, and the RTCP datagrams
    // become frames 2 to 5.
    ASSERT_TRUE(pcap.AddUdp(kRtpPort, kRtpPort, rtp));

    // RTCP: SR with two report blocks, SDES, NACK, ABAFB.
    ZelRtcpSubpacket s;
    ZelRtcpSrConstructDefault(&s.sr, alloc.Get());
    s.sr.ssrc = 0x1234;
    // The argument is in nanoseconds; the ll suffix keeps the product, 1.7e18, in 64-bit
    // arithmetic, where it fits.
    s.sr.ntpTimestamp = ZelTimeToNtp(1700000000ll * 1000000000ll);
    s.sr.rtpTimestamp = 90000;
    s.sr.packetCount = 10;
    s.sr.octetCount = 1000;
    for (ZelUint32 i = 0; i < 2; i++)
    {
        ZelRtcpReportBlock b;
        ZelRtcpReportBlockConstructDefault(&b);
        b.ssrc = 0x5555 + i;
        b.fractionLost = 25;
        ZelRtcpReportBlockSetCumulativeLost(&b, 7);
        // Above 65535 on purpose of the extended form: 70000 is one wrap of the 16-bit sequence
        // number plus 4464.
        b.extendedHighestSequence = 70000 + i;
        b.jitter = 33;
        b.lastSr = 0x12345678;
        // The unit is 1/65536 second, so this is a delay of one second.
        b.delaySinceLastSr = 65536;
        ZelRtcpSrAddReportBlock(&s.sr, &b);
    }
    Append(&s);
    ZelRtcpSdesConstructDefault(&s.sdes, alloc.Get());
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0x1234, alloc.Get());
    ZelRtcpSdesChunkAddItem(&chunk, ZEL_RTCP_SDES_CNAME, "user@host1", 10);
    ZelRtcpSdesAddChunk(&s.sdes, &chunk);
    ZelRtcpSdesChunkDestruct(&chunk);
    Append(&s);
    ZelRtcpRtpfbNackConstruct(&s.nack, 0x1234, 0x5555, 1000, 0x0005, alloc.Get());
    Append(&s);
    ASSERT_TRUE(pcap.AddUdp(kRtcpPort, kRtcpPort, TakeDatagram()));

    // RR, PLI, SLI, RPSI, FIR with two entries, old ABAFB, TMMBR, BYE, APP.
    ZelRtcpRrConstructDefault(&s.rr, alloc.Get());
    s.rr.ssrc = 0x1234;
    Append(&s);
    ZelRtcpPsfbPliConstruct(&s.pli, 0x1234, 0x5555);
    Append(&s);
    ZelRtcpPsfbSliConstructDefault(&s.sli, alloc.Get());
    s.sli.senderSsrc = 0x1234;
    s.sli.mediaSsrc = 0x5555;
    // 8191 and 63 are the largest values of the 13-bit first-macroblock and the 6-bit picture
    // fields, so a wrong shift or mask between neighbours would show in the row.
    ZelRtcpPsfbSliAddEntry(&s.sli, 8191, 1, 63);
    Append(&s);
    ZelRtcpPsfbRpsiConstructDefault(&s.rpsi, alloc.Get());
    s.rpsi.senderSsrc = 0x1234;
    s.rpsi.mediaSsrc = 0x5555;
    s.rpsi.payloadType = 96;
    s.rpsi.paddingBits = 2;
    // The length is passed because the bytes are binary. The two low bits of 0xFC are zero and
    // fall under the two padding bits, leaving 22 bits of content.
    ZelStringAssignCStrLen(&s.rpsi.bitString, "\x01\x02\xFC", 3);
    Append(&s);
    ZelRtcpPsfbFirConstructDefault(&s.fir, alloc.Get());
    s.fir.senderSsrc = 0x1234;
    // The FIR names its targets in the entries, each with its own sequence number; tshark lists
    // them as 7,8 in one cell.
    ZelRtcpPsfbFirAddEntry(&s.fir, 0x5555, 7);
    ZelRtcpPsfbFirAddEntry(&s.fir, 0x6666, 8);
    Append(&s);
    ZelRtcpRtpfbOldAbafbConstruct(&s.oldAbafb, 0x1234, 1, 2, 3, 4, 5, alloc.Get());
    Append(&s);
    ZelRtcpRtpfbTmmbrConstructDefault(&s.tmmbr, alloc.Get());
    s.tmmbr.senderSsrc = 0x1234;
    ZelRtcpRtpfbTmmbrAddEntry(&s.tmmbr, 0x5555, 0x04000000);
    Append(&s);
    ZelRtcpByeConstructDefault(&s.bye, alloc.Get());
    ZelUint32 gone = 0x1234;
    ZelVector_ZelUint32PushBack(&s.bye.sources, &gone);
    ZelStringAssignCStr(&s.bye.reason, "bye");
    Append(&s);
    ZelString name, data;
    ZelStringConstructCStr(&name, "TEST", alloc.Get());
    ZelStringConstructCStr(&data, "data", alloc.Get());
    ZelRtcpAppConstructFull(&s.app, 0x1234, &name, &data, alloc.Get());
    // The APP packet no longer needs these strings once built; it is appended and serialized after
    // they are gone.
    ZelStringDestruct(&name);
    ZelStringDestruct(&data);
    Append(&s);
    ASSERT_TRUE(pcap.AddUdp(kRtcpPort, kRtcpPort, TakeDatagram()));

    // The engine's application-layer messages, each last behind an RR.
    for (int kind = 1; kind <= 2; kind++)
    {
        // The leading RR makes the datagram a valid compound packet. Each message gets a datagram
        // of its own, so the two end up in separate rows.
        ZelRtcpRrConstructDefault(&s.rr, alloc.Get());
        s.rr.ssrc = 0x1234;
        Append(&s);
        if (kind == 1)
            ZelRtcpPsfbAfbAbafbConstruct(&s.abafb, 0x1234, 1, 2, 3, 4, 5, -1500, 1000000, alloc.Get());
        else
            ZelRtcpPsfbAfbAlbrConstruct(&s.albr, 0x1234, 500000, alloc.Get());
        Append(&s);
        ASSERT_TRUE(pcap.AddUdp(kRtcpPort, kRtcpPort, TakeDatagram()));
    }
    // The capture must be complete on disk before tshark opens it.
    ASSERT_TRUE(pcap.Close());

    // No malformed packet and no expert warning, except that this tshark
    // reads every PSFB FMT 15 FCI as a Microsoft AFB (16-bit type, 16-bit
    // length) and calls the engine's "Qh" identifier an unknown type.
    auto flagged = Dissect({"frame.number", "_ws.expert.message"}, "_ws.malformed || _ws.expert.severity >= warning");
    // The whole list is compared, so a warning in frames 1 to 3 fails the test, and so does the
    // absence of the two known ones.
    const std::vector<std::vector<std::string>> expectedFlags = {
        {"4", "Unknown Application Layer Feedback Type"}, {"5", "Unknown Application Layer Feedback Type"}};
    EXPECT_EQ(flagged, expectedFlags);

    auto rtpRows = Dissect({"rtp.seq", "rtp.p_type", "rtp.marker", "h264.nal_unit_hdr", "h264.nal_nri",
                            "h264.pacsi.y", "h264.pacsi.s", "h264.pacsi.tl0picidx", "h264.pacsi.idrpicid",
                            "h264.nal_hdr_ext.did", "h264.nal_hdr_ext.tid", "h264.nal_hdr_ext.prid"},
                           "rtp");
    // The NAL types read in order: the STAP-A (24), the PACSI (30) and the two slices (20). The
    // NRI cell follows the same order: the STAP-A carries 3, the highest among its units, then
    // come 3, 2 and 3.
    const std::vector<std::vector<std::string>> rtpWanted = {
        {"4242", "96", "1", "24,30,20,20", "3,3,2,3", "1", "1", "5", "300", "1", "2", "1"}};
    EXPECT_EQ(rtpRows, rtpWanted);

    // The wanted rows below rely on this column order; a field added here needs a cell in each of
    // them.
    auto rtcpRows = Dissect({"rtcp.pt", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr",
                             "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr",
                             "rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp", "rtcp.sdes.text", "rtcp.psfb.fmt",
                             "rtcp.rtpfb.fmt", "rtcp.psfb.fir.fci.ssrc", "rtcp.psfb.fir.fci.csn",
                             "rtcp.psfb.fir.sli.first", "rtcp.psfb.fir.sli.number", "rtcp.psfb.fir.sli.picture_id",
                             "rtcp.psfb.ms.afb_type", "rtcp.psfb.ms.length"},
                            "rtcp");
    // tshark lists the NACK's lost packets: PID 1000 and, from BLP 0x0005,
    // 1001 and 1003. The FMT 15 FCI opens 51 68 00 01 ("Qh", kind 1), which
    // tshark shows as type 20840 and length 1.
    const std::vector<std::vector<std::string>> rtcpWanted = {
        {"200,202,205", "0x00005555,0x00005556,0x00001234", "25,25", "7,7", "70000,70001", "33,33",
         "305419896,305419896", "65536,65536", "1000,1001,1003", "0x0005", "user@host1", "", "1", "", "", "", "", "",
         "", ""},
        {"201,206,206,206,206,205,205,203,204", "0x00001234,0x00001234", "", "", "", "", "", "", "", "", "bye",
         "1,2,3,4", "30,2",
         "0x00005555,0x00006666", "7,8", "8191", "1", "63", "", ""},
        {"201,206", "", "", "", "", "", "", "", "", "", "", "15", "", "", "", "", "", "", "20840", "1"},
        {"201,206", "", "", "", "", "", "", "", "", "", "", "15", "", "", "", "", "", "", "20840", "2"},
    };
    // Cells for absent fields are compared as empty strings, so a field that turns up in the wrong
    // datagram fails as well. The bye text sits in the SDES column because tshark reports the BYE
    // reason under that field.
    EXPECT_EQ(rtcpRows, rtcpWanted);
}

}  // namespace
