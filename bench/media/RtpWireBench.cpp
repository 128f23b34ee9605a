// The same RTP headers and the same RTCP compound (SR with two report
// blocks, SDES, generic NACK, ABAFB) parsed and written by the engine and by
// GStreamer's libgstrtp in one run. Both sides read or write every field;
// both reuse their buffers across iterations, as a receiving or sending
// session does.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"

namespace {

// The payload has to keep at least one octet, because both parse benchmarks read payload[0]
// without checking the length.
const std::uint8_t kRtp[] = {0x80, 0xE0, 0x10, 0x92, 0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x12, 0x34,
                             // payload
                             0x78, 0x00, 0x04, 0x65, 0x88, 0x84, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

struct ReadRtp
{
    std::uint32_t sum = 0;
};

void BM_EngineRtpParse(benchmark::State &state)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelDataBuffer packet, payload;
    // Packet, payload and header are set up once; each pass parses the same packet into the same
    // header and payload, so construction and destruction stay out of the timing.
    ZelDataBufferConstructWithBytes(&packet, kRtp, sizeof(kRtp), allocator);
    ZelDataBufferConstruct(&payload, 0, allocator);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    for (auto _ : state)
    {
        if (!ZelRtpHeaderParse(&header, &packet, &payload))
            state.SkipWithError("parse failed");
        // Folding the fields into one sum makes the result depend on each of them, so none of the
        // reads can be dropped as unused.
        benchmark::DoNotOptimize(header.sequenceNumber + header.timestamp + header.ssrc + header.payloadType +
                                 header.marker + header.csrcCount + payload.length + (payload.data[0]));
    }
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
}

void BM_GstRtpParse(benchmark::State &state)
{
    GstBuffer *buffer = gst_buffer_new_memdup(kRtp, sizeof(kRtp));
    for (auto _ : state)
    {
        // A fresh descriptor per pass, as mapping expects one that is not in use. Map and unmap
        // belong inside the timed loop: mapping is where GStreamer checks the header, and the
        // getters then decode from the mapped octets, which makes the whole the counterpart of one
        // engine parse.
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
            state.SkipWithError("map failed");
        const std::uint8_t *payload = (const std::uint8_t *)gst_rtp_buffer_get_payload(&rtp);
        benchmark::DoNotOptimize(gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                                 gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_payload_type(&rtp) +
                                 gst_rtp_buffer_get_marker(&rtp) + gst_rtp_buffer_get_csrc_count(&rtp) +
                                 gst_rtp_buffer_get_payload_len(&rtp) + payload[0]);
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
}

void BM_EngineRtpWrite(benchmark::State &state)
{
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    std::uint8_t out[64];
    // Changes on each pass, so successive headers differ; as a 16-bit value it goes from 65535
    // back to 0.
    std::uint16_t seq = 0;
    for (auto _ : state)
    {
        header.marker = 1;
        header.payloadType = 96;
        header.sequenceNumber = seq++;
        header.timestamp = 90000;
        header.ssrc = 0x1234;
        benchmark::DoNotOptimize(ZelRtpHeaderWrite(&header, out));
        // Makes the compiler treat the written octets as observed, so the stores of one pass
        // cannot be merged into the next.
        benchmark::ClobberMemory();
    }
    ZelRtpHeaderDestruct(&header);
}

void BM_GstRtpWrite(benchmark::State &state)
{
    // No payload, padding or CSRCs, which leaves the 12-octet fixed header. The allocation already
    // fills in the version, so the loop sets just the five fields that the engine's loop sets.
    GstBuffer *buffer = gst_rtp_buffer_new_allocate(0, 0, 0);
    std::uint16_t seq = 0;
    for (auto _ : state)
    {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp))
            state.SkipWithError("map failed");
        gst_rtp_buffer_set_marker(&rtp, TRUE);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_seq(&rtp, seq++);
        gst_rtp_buffer_set_timestamp(&rtp, 90000);
        gst_rtp_buffer_set_ssrc(&rtp, 0x1234);
        gst_rtp_buffer_unmap(&rtp);
        benchmark::ClobberMemory();
    }
    gst_buffer_unref(buffer);
}

// The compound, as the engine writes it.
void BuildCompound(ZelRtcpPacket *packet)
{
    // The packet is constructed here but belongs to the caller, who has to destruct it. The
    // values, and the order of the four records, must match GstWriteCompound exactly, since main
    // compares the octets of both before it runs a benchmark.
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelRtcpPacketConstruct(packet, allocator);
    // One variable carries the records in turn, each through its own member: construct, fill in,
    // append. The append has to come before the destruct, which ends the record's contents.
    ZelRtcpSubpacket s;
    ZelRtcpSrConstructDefault(&s.sr, allocator);
    s.sr.ssrc = 0x1234;
    s.sr.ntpTimestamp = 0xE2D4A0F180000000ull;
    s.sr.rtpTimestamp = 90000;
    s.sr.packetCount = 10;
    s.sr.octetCount = 1000;
    for (ZelUint32 i = 0; i < 2; i++)
    {
        // Positional, in the order in which GstWriteCompound passes the same seven values to
        // gst_rtcp_packet_add_rb; the two blocks differ in their SSRC, 0x5555 and 0x5556.
        ZelRtcpReportBlock b = {0x5555 + i, 25, 7, 70000, 33, 0x12345678, 65536};
        ZelRtcpSrAddReportBlock(&s.sr, &b);
    }
    ZelRtcpPacketAppendSubpacket(packet, &s);
    ZelRtcpSubpacketDestruct(&s);
    ZelRtcpSdesConstructDefault(&s.sdes, allocator);
    ZelRtcpSdesChunk chunk;
    ZelRtcpSdesChunkConstruct(&chunk, 0x1234, allocator);
    // The length is given by hand and leaves out the terminator: "user@host1" has 10 characters.
    // Changing the text means changing the 10 here and in GstWriteCompound.
    ZelRtcpSdesChunkAddItem(&chunk, ZEL_RTCP_SDES_CNAME, "user@host1", 10);
    ZelRtcpSdesAddChunk(&s.sdes, &chunk);
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpPacketAppendSubpacket(packet, &s);
    ZelRtcpSubpacketDestruct(&s);
    // Packet 1000 is reported lost together with a bit mask for those after it: 5 is binary 101,
    // bits 0 and 2, which stand for packets 1001 and 1003.
    ZelRtcpRtpfbNackConstruct(&s.nack, 0x1234, 0x5555, 1000, 5, allocator);
    ZelRtcpPacketAppendSubpacket(packet, &s);
    ZelRtcpPsfbAfbAbafbConstruct(&s.abafb, 0x1234, 1, 2, 3, 4, 5, -1500, 1000000, allocator);
    ZelRtcpPacketAppendSubpacket(packet, &s);
}

std::vector<std::uint8_t> CompoundBytes()
{
    ZelRtcpPacket packet;
    BuildCompound(&packet);
    ZelString network;
    ZelStringConstructDefault(&network, ZelAllocatorGetDefault());
    ZelRtcpPacketGetFullNetworkPacket(&packet, &network);
    // The range is built from the string's stored length, because RTCP contains zero octets and a
    // search for a terminator would stop at the first. The copy is made before the string is
    // destructed.
    std::vector<std::uint8_t> bytes((const std::uint8_t *)ZelStringCStr(&network),
                                    (const std::uint8_t *)ZelStringCStr(&network) + ZelStringLength(&network));
    ZelStringDestruct(&network);
    ZelRtcpPacketDestruct(&packet);
    return bytes;
}

void BM_EngineRtcpParse(benchmark::State &state)
{
    std::vector<std::uint8_t> bytes = CompoundBytes();
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelString network;
    // Explicit length again, for the same zero octets.
    ZelStringConstructCStrLen(&network, (const char *)bytes.data(), (ZelUint32)bytes.size(), allocator);
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, allocator);
    for (auto _ : state)
    {
        if (!ZelRtcpPacketAssignFromNetworkPacket(&packet, &network))
            state.SkipWithError("parse failed");
        // The fields a session reads: every record is already decoded.
        const ZelRtcpSubpacket *s = ZelRtcpPacketGetSubpacket(&packet, 0);
        // The indexes follow BuildCompound's order: 0 is the SR, 2 the NACK, 3 the ABAFB. begin[1]
        // is the second of the two report blocks, so dropping one there would put this read out of
        // range.
        benchmark::DoNotOptimize(s->sr.reportBlocks.begin[1].jitter + ZelRtcpPacketGetSubpacket(&packet, 2)->nack.pid +
                                 ZelRtcpPacketGetSubpacket(&packet, 3)->abafb.abaRate);
    }
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&network);
}

void BM_GstRtcpParse(benchmark::State &state)
{
    std::vector<std::uint8_t> bytes = CompoundBytes();
    GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    for (auto _ : state)
    {
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
            state.SkipWithError("map failed");
        GstRTCPPacket p;
        // GStreamer decodes a field when it is asked for, so this walk has to touch them all to do
        // work comparable to the engine's parse. The sum may wrap; it exists to keep the reads
        // alive.
        std::uint64_t sum = 0;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &p); more; more = gst_rtcp_packet_move_to_next(&p))
        {
            switch (gst_rtcp_packet_get_type(&p))
            {
            case GST_RTCP_TYPE_SR:
            {
                guint32 ssrc, rtptime, packets, octets;
                guint64 ntp;
                gst_rtcp_packet_sr_get_sender_info(&p, &ssrc, &ntp, &rtptime, &packets, &octets);
                sum += ssrc + ntp + rtptime + packets + octets;
                guint count = gst_rtcp_packet_get_rb_count(&p);
                for (guint i = 0; i < count; i++)
                {
                    guint32 rbSsrc, highest, jitter, lsr, dlsr;
                    guint8 fraction;
                    gint32 lost;
                    gst_rtcp_packet_get_rb(&p, i, &rbSsrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
                    sum += rbSsrc + fraction + lost + highest + jitter + lsr + dlsr;
                }
                break;
            }
            case GST_RTCP_TYPE_SDES:
                for (gboolean item = gst_rtcp_packet_sdes_first_item(&p); item;
                     item = gst_rtcp_packet_sdes_next_item(&p))
                {
                    sum += gst_rtcp_packet_sdes_get_ssrc(&p);
                    for (gboolean entry = gst_rtcp_packet_sdes_first_entry(&p); entry;
                         entry = gst_rtcp_packet_sdes_next_entry(&p))
                    {
                        GstRTCPSDESType type;
                        guint8 length;
                        guint8 *data;
                        // Yields a pointer into the mapped buffer, not a copy, so it is valid
                        // until the unmap. Reading data[0] relies on a non-empty entry, which the
                        // 10-octet CNAME is.
                        gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data);
                        sum += type + length + data[0];
                    }
                }
                break;
            case GST_RTCP_TYPE_RTPFB:
            case GST_RTCP_TYPE_PSFB:
            {
                sum += gst_rtcp_packet_fb_get_type(&p) + gst_rtcp_packet_fb_get_sender_ssrc(&p) +
                       gst_rtcp_packet_fb_get_media_ssrc(&p);
                const guint8 *fci = gst_rtcp_packet_fb_get_fci(&p);
                // The length counts 32-bit words, hence the 4 * w below: the NACK has 1 word and
                // the ABAFB 8.
                guint16 words = gst_rtcp_packet_fb_get_fci_length(&p);
                for (guint16 w = 0; w < words; w++)
                    sum += GST_READ_UINT32_BE(fci + 4 * w);
                break;
            }
            default:
                break;
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(sum);
    }
    gst_buffer_unref(buffer);
}

void BM_EngineRtcpWrite(benchmark::State &state)
{
    ZelRtcpPacket packet;
    BuildCompound(&packet);
    ZelString network;
    ZelStringConstructDefault(&network, ZelAllocatorGetDefault());
    // Room is made before the loop so that the string need not grow while timed. The compound is
    // far smaller: 76 octets of SR, 24 of SDES, 16 of NACK and 44 of ABAFB make 160.
    ZelStringReserve(&network, 1500);
    for (auto _ : state)
    {
        if (!ZelRtcpPacketGetFullNetworkPacket(&packet, &network))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(ZelStringCStr(&network)[0]);
    }
    ZelStringDestruct(&network);
    ZelRtcpPacketDestruct(&packet);
}

// Writes the compound into buffer (capacity kept, contents replaced).
bool GstWriteCompound(GstBuffer *buffer)
{
    // Packets are added behind those already in the buffer, so without this reset a second call
    // would append another compound to the first.
    gst_buffer_set_size(buffer, 0);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    // Needs read access as well as write, because adding a packet walks the headers already
    // written to find the end.
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp))
        return false;
    GstRTCPPacket p;
    // The SR goes first, as a compound must open with a report. Each add moves p on to the new
    // packet, so one has to be complete before the next is added.
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &p);
    gst_rtcp_packet_sr_set_sender_info(&p, 0x1234, 0xE2D4A0F180000000ull, 90000, 10, 1000);
    for (guint32 i = 0; i < 2; i++)
        gst_rtcp_packet_add_rb(&p, 0x5555 + i, 25, 7, 70000, 33, 0x12345678, 65536);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &p);
    gst_rtcp_packet_sdes_add_item(&p, 0x1234);
    gst_rtcp_packet_sdes_add_entry(&p, GST_RTCP_SDES_CNAME, 10, (const guint8 *)"user@host1");
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &p);
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_RTPFB_TYPE_NACK);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x1234);
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0x5555);
    // Setting the length reserves the space, so it has to come before the pointer is fetched and
    // written through. The ABAFB below repeats both steps, as its control information lies
    // elsewhere.
    gst_rtcp_packet_fb_set_fci_length(&p, 1);
    guint8 *fci = gst_rtcp_packet_fb_get_fci(&p);
    GST_WRITE_UINT16_BE(fci, 1000);
    GST_WRITE_UINT16_BE(fci + 2, 5);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &p);
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_PSFB_TYPE_AFB);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x1234);
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0);
    gst_rtcp_packet_fb_set_fci_length(&p, 8);
    fci = gst_rtcp_packet_fb_get_fci(&p);
    // After the first word come the values BuildCompound passes to the ABAFB, in the same order.
    // The cast keeps the two's complement bits of the negative one: -1500 is written as
    // 0xFFFFFA24.
    const guint32 words[8] = {0x51680001, 1, 2, 3, 4, 5, (guint32)-1500, 1000000};
    for (int w = 0; w < 8; w++)
        GST_WRITE_UINT32_BE(fci + 4 * w, words[w]);
    // Unmapping gives the buffer its final size; until then it still has the zero set at the top,
    // and main's size comparison would fail.
    gst_rtcp_buffer_unmap(&rtcp);
    return true;
}

void BM_GstRtcpWrite(benchmark::State &state)
{
    // Allocated once with room for 1500 octets, the same as the engine's reserved string; each
    // pass rewrites it in place.
    GstBuffer *buffer = gst_rtcp_buffer_new(1500);
    for (auto _ : state)
    {
        if (!GstWriteCompound(buffer))
            state.SkipWithError("map failed");
        benchmark::ClobberMemory();
    }
    gst_buffer_unref(buffer);
}

BENCHMARK(BM_EngineRtpParse);
BENCHMARK(BM_GstRtpParse);
BENCHMARK(BM_EngineRtpWrite);
BENCHMARK(BM_GstRtpWrite);
BENCHMARK(BM_EngineRtcpParse);
BENCHMARK(BM_GstRtcpParse);
BENCHMARK(BM_EngineRtcpWrite);
BENCHMARK(BM_GstRtcpWrite);

}  // namespace

int main(int argc, char **argv)
{
    // Both libraries have to be set up before the comparison below, which already uses them, and
    // not just before the benchmarks.
    gst_init(nullptr, nullptr);
    if (!ZelRtpInitialize())
        return 1;
    // Both sides must write the same octets, or the comparison means nothing.
    {
        std::vector<std::uint8_t> engine = CompoundBytes();
        GstBuffer *buffer = gst_rtcp_buffer_new(1500);
        GstMapInfo map;
        // Each step depends on the one before: the buffer is mapped once it has been written, and
        // the sizes are compared ahead of memcmp so that it cannot read past the shorter compound.
        bool same = GstWriteCompound(buffer) && gst_buffer_map(buffer, &map, GST_MAP_READ) &&
                    map.size == engine.size() && std::memcmp(map.data, engine.data(), map.size) == 0;
        if (same)
            gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
        if (!same)
        {
            std::fprintf(stderr, "the engine and GStreamer write different compounds\n");
            return 1;
        }
    }
    // Reached when the octets agree; a mismatch has already ended the program with 1, so no ratio
    // is printed for unequal work.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineRtpParse", "BM_GstRtpParse", "RTP header parse:");
    reporter.PrintRatio("BM_EngineRtpWrite", "BM_GstRtpWrite", "RTP header write:");
    reporter.PrintRatio("BM_EngineRtcpParse", "BM_GstRtcpParse", "RTCP compound parse:");
    reporter.PrintRatio("BM_EngineRtcpWrite", "BM_GstRtcpWrite", "RTCP compound write:");
    benchmark::Shutdown();
    ZelRtpUninitialize();
    return 0;
}
