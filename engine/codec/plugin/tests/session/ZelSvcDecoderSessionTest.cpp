// The decoder plug-in inside a media session, the session's receiver making
// it for the source from the registered payload name: GStreamer's x264enc
// and rtph264pay as an outside "H264" sender, and the test itself as an
// "H264-SVC" sender through the link relay, answering the session's NACKs
// and FIRs. Pictures are checked against ffmpeg's framemd5 of the same
// stream, the wire in captures read by tshark. The peers run in a network
// namespace of the program's own (root).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/ZelH264BitstreamTestSupport.h"
#include "../SvcPlugInTestSupport.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelGstLaunch.h"
#include "ZelH264Encoder.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLinkRelayRunner.h"
#include "ZelMediaSample.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelThread.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

class PrivateNetwork : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(zelcapture::EnterPrivateNetwork(&why)) << why;
    }
};
const ::testing::Environment *const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kSsrc = 4660;

std::string Md5Hex(const std::vector<unsigned char> &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; i++)
    {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The planes of a delivered picture without row padding, as ffmpeg's
// rawvideo yuv420p lays a frame out.
std::vector<unsigned char> PackedI420(const ZelMediaSample *sample)
{
    const ZelVideoFrame *frame = (const ZelVideoFrame *)sample;
    const ZelYuv420Image *image = (const ZelYuv420Image *)ZelVideoFrameGetImage(frame);
    const int width = (int)ZelYuv420ImageGetWidth(image), height = (int)ZelYuv420ImageGetHeight(image);
    std::vector<unsigned char> out;
    auto plane = [&](const ZelUint8 *p, int pitch, int w, int rows) {
        for (int y = 0; y < rows; y++)
            out.insert(out.end(), p + (long)y * pitch, p + (long)y * pitch + w);
    };
    plane(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), width, height);
    plane(ZelYuv420ImageGetU(image), ZelYuv420ImageGetUPitch(image), (width + 1) / 2, (height + 1) / 2);
    plane(ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), (width + 1) / 2, (height + 1) / 2);
    return out;
}

// The MD5 column of `ffmpeg -f framemd5` ("stream, dts, pts, duration,
// size, hash" per frame, comment lines start with '#').
std::vector<std::string> FrameMd5Column(const std::string &text)
{
    std::vector<std::string> hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        size_t at = line.find_first_not_of(' ', comma + 1);
        if (at != std::string::npos)
            hashes.push_back(line.substr(at));
    }
    return hashes;
}

std::vector<std::uint8_t> RtpDatagram(const svctest::Packet &p)
{
    std::vector<std::uint8_t> d = {0x80, 0x80 | 96, (std::uint8_t)(p.seq >> 8), (std::uint8_t)p.seq};
    for (ZelUint32 v : {p.timestamp, kSsrc})
        for (int shift = 24; shift >= 0; shift -= 8)
            d.push_back((std::uint8_t)(v >> shift));
    d.insert(d.end(), p.payload.begin(), p.payload.end());
    return d;
}

// The sequence numbers a compound RTCP packet asks for in its generic
// NACKs (RFC 4585 6.2.1: PID and the bitmask of the 16 that follow).
std::vector<ZelUint16> NackedSequences(const std::vector<std::uint8_t> &d)
{
    std::vector<ZelUint16> asked;
    for (size_t at = 0; at + 4 <= d.size();)
    {
        size_t length = 4 * ((size_t)(d[at + 2] << 8 | d[at + 3]) + 1);
        if (at + length > d.size())
            break;
        if (d[at + 1] == 205 && (d[at] & 0x1F) == 1)
            for (size_t f = at + 12; f + 4 <= at + length; f += 4)
            {
                ZelUint16 pid = (ZelUint16)(d[f] << 8 | d[f + 1]);
                unsigned blp = (unsigned)(d[f + 2] << 8 | d[f + 3]);
                asked.push_back(pid);
                for (int bit = 0; bit < 16; bit++)
                    if (blp & (1u << bit))
                        asked.push_back((ZelUint16)(pid + bit + 1));
            }
        at += length;
    }
    return asked;
}

// Whether a compound RTCP packet holds a full intra request (RFC 5104
// 4.3.1: a PSFB packet of FMT 4).
bool HasFir(const std::vector<std::uint8_t> &d)
{
    for (size_t at = 0; at + 4 <= d.size();)
    {
        if (d[at + 1] == 206 && (d[at] & 0x1F) == 4)
            return true;
        at += 4 * ((size_t)(d[at + 2] << 8 | d[at + 3]) + 1);
    }
    return false;
}

class SvcDecoderSessionTest : public zeltest::ClientSessionFixture
{
protected:
    static void SetUpTestSuite()
    {
        ClientSessionFixture::SetUpTestSuite();
        ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelH264SvcPlugInUninitialize();
        ClientSessionFixture::TearDownTestSuite();
    }

    // The session's video connection receives name on 96, decoded by the
    // plug-in; its peer (for RTCP) is nowhere until a test aims it.
    void Receive(const char *name)
    {
        const std::vector<zeltest::TestFormat> formats = {{96, name}};
        ASSERT_TRUE(made);
        ASSERT_TRUE(ZelClientMediaSessionRemoveMediaConnection(&session, kVideo));
        ASSERT_NE(nullptr, zeltest::AddTestConnection(&session, &transport, kVideo, formats, ZEL_PROFILE_AVPF));
        ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, zelmediatest::FreeUdpPort(),
                                               zelmediatest::FreeUdpPort(), formats, ZEL_PROFILE_AVPF));
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, name, ZelH264SvcDecoderPlugInGetOps(), 0);
        session.state->callbacks.decodedFrame = OnFrame;
        ZelSource source;
        ZelSourceConstruct(&source, kVideo, kSsrc, alloc.get());
        bool registered = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr) != nullptr;
        ZelSourceDestruct(&source);
        ASSERT_TRUE(registered);
        ready = true;
    }

    static void OnFrame(ZelClientMediaSession *, ZelRemoteSource *, ZelMediaSample *frame, void *user)
    {
        auto *self = static_cast<SvcDecoderSessionTest *>(user);
        std::string hash = Md5Hex(PackedI420(frame));
        const char *thread = ZelThreadGetName(ZelThreadGetCurrent());
        std::lock_guard<std::mutex> lock(self->mutex);
        self->hashes.push_back(hash);
        self->threads.insert(thread != nullptr ? thread : "");
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hashes.size();
    }

    bool ready = false;
    std::mutex mutex;
    std::vector<std::string> hashes;
    std::set<std::string> threads;  // that pictures were delivered on
};

// GStreamer's x264enc over rtph264pay to the session's video port: every
// picture the session hands its owner from the plug-in registered as "H264"
// has the MD5 that ffmpeg's framemd5 gives for the x264 stream written
// alongside through a tee, and a capture of the datagrams, read by tshark,
// shows that the stream used both STAP-A and FU-A.
TEST_F(SvcDecoderSessionTest, X264OverRtph264payEveryFrameMatchesFfmpegFramemd5)
{
    Receive("H264");
    ASSERT_TRUE(ready);
    const ZelUint16 port = zeltest::TestConnectionPort(&session, kVideo, 0);
    ASSERT_NE(port, 0);
    zelcapture::PacketCapture capture({port});
    ASSERT_TRUE(capture.ok()) << capture.error();

    zelh264test::TempDir dir;
    const std::string file = dir.File("sent.264");
    std::string out;
    // -e: the stream's end flows through both branches before the process
    // exits, so the file is whole and every datagram has been sent. Paced at
    // 10 frames a second: a receiver slowed by a sanitizer on a busy machine
    // must not lose datagrams to a full socket buffer.
    ASSERT_EQ(0, zelh264test::RunCapture(
                     "gst-launch-1.0 -q -e videotestsrc num-buffers=90 ! "
                     "video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! "
                     "x264enc tune=zerolatency bframes=0 ! video/x-h264,stream-format=byte-stream,alignment=au ! "
                     "tee name=t ! queue ! rtph264pay mtu=1200 aggregate-mode=zero-latency config-interval=-1 pt=96 "
                     "ssrc=" + std::to_string(kSsrc) +
                         " ! udpsink host=127.0.0.1 port=" + std::to_string(port) +
                         " sync=true t. ! queue ! filesink location='" + file + "'",
                     &out))
        << out;

    const std::string pcap = dir.File("sent.pcap");
    ASSERT_GT(capture.Save(pcap), 0);
    int status = -1;
    std::string types = zelcapture::Tshark(pcap,
                                           {"-d", "udp.port==" + std::to_string(port) + ",rtp", "-d", "rtp.pt==96,h264",
                                            "-T", "fields", "-e", "h264.nal_unit_hdr", "-E", "occurrence=f"},
                                           &status);
    ASSERT_EQ(0, status) << types;
    size_t stapA = 0, fuA = 0;
    for (const std::vector<std::string> &row : zelcapture::TsharkRows(types, 1))
    {
        stapA += row[0] == "24";
        fuA += row[0] == "28";
    }
    EXPECT_GT(stapA, 0u) << types;
    EXPECT_GT(fuA, 0u) << types;

    ASSERT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + file +
                                             "' -f framemd5 -pix_fmt yuv420p -",
                                         &out))
        << out;
    const std::vector<std::string> expected = FrameMd5Column(out);
    ASSERT_EQ(90u, expected.size()) << out;

    ASSERT_TRUE(zelsessiontest::Eventually([&] { return FrameCount() >= expected.size(); })) << FrameCount();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(expected.size(), hashes.size());
    for (size_t i = 0; i < hashes.size(); i++)
        EXPECT_EQ(expected[i], hashes[i]) << "frame " << i;
    // The session hands its decoders no pool, so every picture comes from
    // the instance's own worker, never from the socket thread.
    EXPECT_EQ(std::set<std::string>{"H264 Decoder (source " + std::to_string(kSsrc) + ")-0"}, threads);
    EXPECT_EQ(0u, Logged(ZEL_LOG_LEVEL_INFO, "Sending Intra request"));
    // The receiver made for the source holds the plug-in as its decoder.
    ZelClientReceiver *receiver = ZelClientMediaSessionFindReceiver(&session, kSsrc);
    ASSERT_NE(nullptr, receiver);
    EXPECT_EQ(96u, receiver->payloadType);
    ZelClientReceiverRemoveReference(receiver);
}

// A few seconds of "H264-SVC" (one STAP-A per picture with PACSI and
// prefix units, an IDR picture every 30) through the link relay with 10 %
// random loss on the way to the session (its RTCP comes back whole). The
// session's NACKs go out in its RTCP (tshark reads
// them in a capture) and the test answers them as the sender would, except
// for one picture's packet that it never sends. Retransmissions repair
// losses; nothing that depends on the picture never sent decodes, and
// decoding resumes at the next IDR picture (as it does past any picture
// whose repair comes after that). What is shown is libavcodec's pictures in
// order, the intra request stays single, and the allocator ends empty.
TEST_F(SvcDecoderSessionTest, LossThroughTheRelayIsRepairedOrSkippedToTheNextIdr)
{
    zelh264test::TempDir dir;
    const int kPictures = 120, kWithheld = 40, kNextIdr = 60;
    std::vector<svctest::Bytes> units =
        zelh264test::SplitAnnexB(zelh264test::X264Clip(dir, "svc", "bframes=0:keyint=30", "yuv420p", kPictures, "352x288"));
    std::string out;
    ASSERT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + dir.File("svc.264") +
                                             "' -f framemd5 -pix_fmt yuv420p -",
                                         &out))
        << out;
    const std::vector<std::string> reference = FrameMd5Column(out);
    ASSERT_EQ((size_t)kPictures, reference.size());
    const std::vector<svctest::Packet> packets = svctest::PacketiseSvc(units, 60000, 64000, 0);
    ASSERT_EQ((size_t)kPictures, packets.size());
    // The PACSI (after the STAP-A byte and its size) carries idr_flag.
    ASSERT_EQ(0x40, packets[kNextIdr].payload[4] & 0x40) << "picture " << kNextIdr << " is not an IDR picture";
    ASSERT_EQ(0, packets[kNextIdr - 1].payload[4] & 0x40);

    zelmediatest::UdpSocket rtp, rtcp;
    ASSERT_TRUE(rtp.ok() && rtcp.ok());
    // The session's ports only exist once its connection does.
    Receive("H264-SVC");
    ASSERT_TRUE(ready);
    const ZelUint16 bRtp = zeltest::TestConnectionPort(&session, kVideo, 0);
    const ZelUint16 bRtcp = zeltest::TestConnectionPort(&session, kVideo, 1);
    zellinkrelay::LinkRelay relay(
        ZEL_LINKRELAY_PATH, {"--pair", std::to_string(rtp.port()) + ":" + std::to_string(bRtp), "--pair",
        std::to_string(rtcp.port()) + ":" + std::to_string(bRtcp), "--loss", "0.1", "--seed", "11", "--capacity",
        "100000000", "--delay-ms", "2", "--duration", "300"});
    ASSERT_EQ(4u, relay.ports.size());
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, relay.ports[1], relay.ports[3],
                                           {{96, "H264-SVC"}}, ZEL_PROFILE_AVPF));
    std::vector<std::uint16_t> watched = {bRtp, bRtcp, rtp.port(), rtcp.port()};
    watched.insert(watched.end(), relay.ports.begin(), relay.ports.end());
    zelcapture::PacketCapture capture(watched);
    ASSERT_TRUE(capture.ok()) << capture.error();

    std::map<ZelUint16, std::vector<std::uint8_t>> sent;
    size_t answered = 0;
    // The session's timers on the virtual clock, a picture's time a round;
    // the NACKs that came meanwhile are answered.
    auto pump = [&] {
        ZelTimeVirtualClockAdvance(33 * 1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        std::vector<std::uint8_t> d;
        while (rtcp.Receive(&d, 5))
            for (ZelUint16 seq : NackedSequences(d))
            {
                auto found = sent.find(seq);
                if (found != sent.end() && rtp.SendTo(relay.ports[0], found->second))
                    answered++;
            }
    };
    for (int i = 0; i < kPictures; i++)
    {
        if (i != kWithheld)
        {
            sent[packets[i].seq] = RtpDatagram(packets[i]);
            ASSERT_TRUE(rtp.SendTo(relay.ports[0], sent[packets[i].seq]));
        }
        pump();
    }
    // From the decoder's log: the packets whose pictures decoded (prefix
    // units and parameter sets aside), and those the tracker asked for.
    std::set<ZelUint16> decoded, needed;
    auto readLog = [&] {
        decoded.clear();
        needed.clear();
        for (const zeltest::CapturedRecord &r : log.Records())
        {
            const std::string &m = r.message;
            size_t at = m.find(" RTP seq ");
            if (m.rfind("Decode ", 0) == 0 && at != std::string::npos &&
                (m.find(" type 1 succeeded") != std::string::npos || m.find(" type 5 succeeded") != std::string::npos))
                decoded.insert((ZelUint16)std::stoul(m.substr(at + 9)));
            if (m.rfind("SVC tracker indicated RTP packet ", 0) == 0 &&
                m.find(" needed for source") != std::string::npos && m.find(" not needed") == std::string::npos)
                needed.insert((ZelUint16)std::stoul(m.substr(33)));
        }
    };
    // A loss is noticed only when a later packet comes, so the last packet
    // goes again each round, as a stream that went on would show its loss.
    const svctest::Packet &last = packets.back();
    const std::string lastDecoded = "RTP seq " + std::to_string(last.seq) + " timestamp " +
                                    std::to_string(last.timestamp) + " type 1 succeeded";
    ASSERT_TRUE(zelsessiontest::Eventually([&] {
        rtp.SendTo(relay.ports[0], sent[last.seq]);
        pump();
        return Logged(ZEL_LOG_LEVEL_INFO, lastDecoded) == 1;
    })) << FrameCount() << " pictures shown";
    // Every decoded picture is shown or logged as not shown: one repaired
    // only after the stream ran 350 ms ahead of it, or shown while catching
    // up measures a clock above 180000, is not.
    readLog();
    EXPECT_TRUE(zelsessiontest::Eventually(
        [&] { return FrameCount() + Logged(ZEL_LOG_LEVEL_DEBUG, "Not displaying ") == decoded.size(); }))
        << FrameCount() << " shown, " << Logged(ZEL_LOG_LEVEL_DEBUG, "Not displaying ") << " not, of "
        << decoded.size();

    auto seqOf = [&](int picture) { return packets[(size_t)picture].seq; };
    // Retransmission repaired some losses: a packet asked for was decoded.
    size_t repaired = 0;
    for (ZelUint16 seq : needed)
        repaired += decoded.count(seq);
    EXPECT_GT(repaired, 0u) << needed.size() << " asked for, " << answered << " answers sent";
    EXPECT_GT(answered, 0u);
    // Nothing that depends on the picture never sent decodes; decoding
    // resumes at the next IDR picture.
    for (int i = kWithheld; i < kNextIdr; i++)
        EXPECT_EQ(0u, decoded.count(seqOf(i))) << "picture " << i;
    EXPECT_EQ(1u, decoded.count(seqOf(kNextIdr)));
    // An intra request stays pending until an intra picture comes.
    EXPECT_LE(Logged(ZEL_LOG_LEVEL_INFO, "Sending Intra request"), 1u);

    std::lock_guard<std::mutex> lock(mutex);
    // What is shown is libavcodec's pictures in order.
    size_t at = 0;
    for (const std::string &hash : hashes)
    {
        while (at < reference.size() && reference[at] != hash)
            at++;
        ASSERT_LT(at, reference.size()) << "a picture shown out of order or unlike libavcodec's";
        EXPECT_TRUE(at < (size_t)kWithheld || at >= (size_t)kNextIdr) << "picture " << at;
        at++;
    }
    EXPECT_FALSE(hashes.empty());

    const std::string pcap = dir.File("loss.pcap");
    ASSERT_GT(capture.Save(pcap), 0) << capture.error();
    std::vector<std::string> arguments;
    for (ZelUint16 p : {bRtcp, relay.ports[3]})
        arguments.insert(arguments.end(), {"-d", "udp.port==" + std::to_string(p) + ",rtcp"});
    arguments.insert(arguments.end(), {"-Y", "rtcp.rtpfb.fmt == 1 && udp.srcport == " + std::to_string(bRtcp), "-T",
                                       "fields", "-e", "rtcp.rtpfb.nack_pid"});
    int status = -1;
    std::string nacks = zelcapture::Tshark(pcap, arguments, &status);
    ASSERT_EQ(0, status) << nacks;
    EXPECT_FALSE(zelcapture::TsharkRows(nacks).empty()) << "no NACK in the session's RTCP";
}

// A base-layer picture that is never sent, in a stream without periodic IDR
// pictures, stops decoding; once the packet tracker's 1024-packet window has
// passed it, the decoder asks for an intra picture and the session's RTCP
// carries the FIR; the request stays single while it is pending. The sender
// answers with a new stream that starts with an IDR picture, where decoding
// resumes.
TEST_F(SvcDecoderSessionTest, UnrepairedBaseLossRequestsOneIntraPictureOnceTheWindowPassesIt)
{
    zelh264test::TempDir dir;
    const int kFirst = 1100, kWithheld = 10, kSecond = 20;
    auto clip = [&](const std::string &name, int pictures, const std::string &filter,
                    std::vector<std::string> *md5s) {
        std::vector<svctest::Bytes> units = zelh264test::SplitAnnexB(zelh264test::X264Clip(
            dir, name, "bframes=0:keyint=infinite:scenecut=0", "yuv420p", pictures, "176x144", filter));
        std::string out;
        EXPECT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -threads 1 -i '" +
                                                 dir.File(name + ".264") + "' -f framemd5 -pix_fmt yuv420p -",
                                             &out))
            << out;
        *md5s = FrameMd5Column(out);
        return units;
    };
    std::vector<std::string> reference1, reference2;
    const std::vector<svctest::Packet> first =
        svctest::PacketiseSvc(clip("first", kFirst, "", &reference1), 60000, 30000, 0);
    const std::vector<svctest::Bytes> units2 = clip("second", kSecond, "-vf hflip", &reference2);
    ASSERT_EQ((size_t)kFirst, first.size());
    ASSERT_EQ((size_t)kFirst, reference1.size());
    ASSERT_EQ((size_t)kSecond, reference2.size());

    zelmediatest::UdpSocket rtp, rtcp;
    ASSERT_TRUE(rtp.ok() && rtcp.ok());
    Receive("H264-SVC");
    ASSERT_TRUE(ready);
    const ZelUint16 bRtp = zeltest::TestConnectionPort(&session, kVideo, 0);
    const ZelUint16 bRtcp = zeltest::TestConnectionPort(&session, kVideo, 1);
    zellinkrelay::LinkRelay relay(
        ZEL_LINKRELAY_PATH, {"--pair", std::to_string(rtp.port()) + ":" + std::to_string(bRtp), "--pair",
        std::to_string(rtcp.port()) + ":" + std::to_string(bRtcp), "--capacity", "100000000", "--delay-ms", "1",
        "--duration", "300"});
    ASSERT_EQ(4u, relay.ports.size());
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, relay.ports[1], relay.ports[3],
                                           {{96, "H264-SVC"}}, ZEL_PROFILE_AVPF));

    std::map<ZelUint16, std::vector<std::uint8_t>> sent;
    bool firSeen = false;
    auto pump = [&] {
        ZelTimeVirtualClockAdvance(33 * 1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        std::vector<std::uint8_t> d;
        while (rtcp.Receive(&d, 1))
        {
            firSeen |= HasFir(d);
            for (ZelUint16 seq : NackedSequences(d))
            {
                auto found = sent.find(seq);
                if (found != sent.end())
                    rtp.SendTo(relay.ports[0], found->second);
            }
        }
    };
    auto send = [&](const svctest::Packet &p) {
        sent[p.seq] = RtpDatagram(p);
        ASSERT_TRUE(rtp.SendTo(relay.ports[0], sent[p.seq]));
    };
    // The first stream until the FIR comes: the window passes the withheld
    // picture 1024 packets after it.
    int next = 0;
    for (; next < kFirst && !firSeen; next++)
    {
        if (next != kWithheld)
            send(first[(size_t)next]);
        pump();
    }
    // The relay and the receive path run on real time: on a loaded machine
    // the packets that pass the window may still be on their way when the
    // last one has been sent.
    if (!firSeen)
        zelsessiontest::Eventually([&] {
            pump();
            return firSeen;
        });
    ASSERT_TRUE(firSeen) << "no FIR after " << next << " pictures";
    EXPECT_GE(next, kWithheld + 1024);
    // The answer: a stream that starts with an IDR picture.
    const std::vector<svctest::Packet> second = svctest::PacketiseSvc(
        units2, 60000, (ZelUint16)(first[(size_t)next - 1].seq + 1), first[(size_t)next - 1].timestamp + 3600);
    for (const svctest::Packet &p : second)
    {
        send(p);
        pump();
    }
    const svctest::Packet &last = second.back();
    const std::string lastDecoded = "RTP seq " + std::to_string(last.seq) + " timestamp " +
                                    std::to_string(last.timestamp) + " type 1 succeeded";
    ASSERT_TRUE(zelsessiontest::Eventually([&] {
        rtp.SendTo(relay.ports[0], sent[last.seq]);
        pump();
        return Logged(ZEL_LOG_LEVEL_INFO, lastDecoded) == 1;
    }));

    // Every picture decoded (the first stream's up to the withheld one, all
    // of the second) is shown or logged as not shown.
    EXPECT_TRUE(zelsessiontest::Eventually([&] {
        return FrameCount() + Logged(ZEL_LOG_LEVEL_DEBUG, "Not displaying ") == (size_t)(kWithheld + kSecond);
    })) << FrameCount() << " shown";

    // One intra request was pending until the IDR picture came (the
    // receive path clears it once the tracker has seen that packet).
    const std::string idrArrived = "Tracking SVC packet rtpSeq " + std::to_string(second[0].seq) + " received";
    size_t requestsBefore = 0;
    bool idrSeen = false;
    for (const zeltest::CapturedRecord &r : log.Records())
    {
        idrSeen |= r.message.rfind(idrArrived, 0) == 0;
        if (!idrSeen && r.message.rfind("Sending Intra request for source 4660", 0) == 0)
            requestsBefore++;
    }
    EXPECT_TRUE(idrSeen);
    EXPECT_EQ(1u, requestsBefore);
    EXPECT_EQ(1u, Logged(ZEL_LOG_LEVEL_INFO, "RTP seq " + std::to_string(second[0].seq) + " timestamp " +
                                                 std::to_string(second[0].timestamp) + " type 5 succeeded"));
    EXPECT_EQ(1u, Logged(ZEL_LOG_LEVEL_DEBUG, "SVC tracker indicated RTP packet " +
                                                  std::to_string(first[kWithheld].seq) +
                                                  " not needed for source 4660: purged.  Requesting Intra."));
    // Nothing of the first stream after the withheld picture decoded.
    for (int i = kWithheld + 1; i < next; i += 97)
        EXPECT_EQ(0u, Logged(ZEL_LOG_LEVEL_INFO, "RTP seq " + std::to_string(first[(size_t)i].seq) + " timestamp"))
            << "picture " << i;
    // What is shown: libavcodec's pictures of the first stream up to the
    // withheld one, then of the second, in order.
    std::vector<std::string> allowed(reference1.begin(), reference1.begin() + kWithheld);
    allowed.insert(allowed.end(), reference2.begin(), reference2.end());
    std::lock_guard<std::mutex> lock(mutex);
    size_t at = 0;
    for (const std::string &hash : hashes)
    {
        while (at < allowed.size() && allowed[at] != hash)
            at++;
        ASSERT_LT(at, allowed.size()) << "a picture shown out of order or unlike libavcodec's";
        at++;
    }
}

// Two sessions in a call on loopback: the sending one's local source uses
// the SVC encoder plug-in as "H264-SVC", the receiving one makes the decoder
// plug-in for it, and every picture the receiving session hands its owner is
// the encoder's reconstruction. The sessions' timers run on the virtual
// clock while the decoder works in real time, so the enhancement packets'
// age limits and the display's clock-rate check (tested on their own) are
// off here.
// The encoder plug-in in one session sending layers spatial layers to the
// decoder plug-in in another: every picture shown is the encoder's
// reconstruction of the top layer.
class SvcDecoderSessionOwnEncoderTest : public SvcDecoderSessionTest
{
protected:
    void Run(ZelUint32 layers);
};

void SvcDecoderSessionOwnEncoderTest::Run(ZelUint32 layers)
{
    struct Tuning
    {
        Tuning()
        {
            for (ZelInt32 level = 1; level <= 3; level++)
                ZelH264SvcDecoderPlugInSetMaxPacketAge(level, ZEL_SVC_NO_LIMIT);
            ZelH264SvcDecoderPlugInSetClockRateCheck(ZEL_FALSE);
        }
        ~Tuning()
        {
            const ZelInt64 defaults[] = {70000000, 50000000, 30000000};
            for (ZelInt32 level = 1; level <= 3; level++)
                ZelH264SvcDecoderPlugInSetMaxPacketAge(level, defaults[level - 1]);
            ZelH264SvcDecoderPlugInSetClockRateCheck(ZEL_TRUE);
        }
    } tuning;
    Receive("H264-SVC");
    ASSERT_TRUE(ready);
    ZelClientMediaSession a = {};
    ASSERT_NE(nullptr, ZelClientMediaSessionConstructWithSrtp(&a, &cname, &name, ZEL_FALSE, nullptr, &timers, nullptr,
                                                            alloc.get(), nullptr));
    struct Closer
    {
        ZelClientMediaSession *s;
        ~Closer() { ZelClientMediaSessionDestruct(s); }
    } closer{&a};
    ZelClientMediaSessionRegisterEncoderPlugIn(&a, "H264-SVC", ZelH264SvcEncoderPlugInGetOps(), 0);
    const std::vector<zeltest::TestFormat> formats = {{96, "H264-SVC"}};
    ASSERT_NE(nullptr, zeltest::AddTestConnection(&a, &transport, kVideo, formats, ZEL_PROFILE_AVPF));
    ASSERT_TRUE(zeltest::AimTestConnection(&a, &transport, kVideo, zeltest::TestConnectionPort(&session, kVideo, 0),
                                           zeltest::TestConnectionPort(&session, kVideo, 1), formats,
                                           ZEL_PROFILE_AVPF));
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, zeltest::TestConnectionPort(&a, kVideo, 0),
                                           zeltest::TestConnectionPort(&a, kVideo, 1), formats, ZEL_PROFILE_AVPF));
    ZelSource source;
    ZelSourceConstruct(&source, kVideo, kSsrc, alloc.get());
    ZelUint32 status = 0;
    ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&a, &source, nullptr, &status);
    ZelSourceDestruct(&source);
    ASSERT_NE(nullptr, sender);
    struct Releaser
    {
        ZelClientSender *s;
        ~Releaser() { ZelClientSenderRemoveReference(s); }
    } releaser{sender};
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&a, kSsrc));
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "H264-SVC", alloc.get());
    format.clockRate = 90000;
    const bool selected = ZelClientSenderSelectCodec(sender, &format);
    ZelMediaDestruct(&format);
    ASSERT_TRUE(selected);

    ZelCodecInstanceHead *head = ZelClientSenderGetEncoder(sender);
    ASSERT_NE(nullptr, head);
    ZelH264SvcEncoderPlugIn *encoder = (ZelH264SvcEncoderPlugIn *)head;
    ZelH264SvcEncoderPlugInSetDirectMode(encoder, ZEL_TRUE);
    const ZelUint32 w = layers > 1 ? 352 : 176, h = layers > 1 ? 288 : 144;
    // The plug-in starts with two layers; each run sets the count it codes.
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        ZelH264EncoderGetEncCfg(&encoder->encoder, &cfg);
        ASSERT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&encoder->encoder, &layer, 1));
        ZelH264EncCfgSetSize(&cfg, w, h);
        const ZelH264EncSLyrCfg *list[4] = {&layer, layers > 1 ? &layer : nullptr, layers > 2 ? &layer : nullptr,
                                            nullptr};
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParamsLayers(encoder, &cfg, list));
    }
    for (ZelUint32 l = 0; l < layers; l++)
        ZelH264EncoderSetDeblockNonReference(ZelH264EncoderGetLayerEncoder(&encoder->encoder, l), ZEL_TRUE);
    const int kPictures = 8;
    std::vector<std::string> expected;
    for (int n = 0; n < kPictures; n++)
    {
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        for (ZelUint32 y = 0; y < h; y++)
            for (ZelUint32 x = 0; x < w; x++)
                ZelYuv420ImageGetY(&image)[y * ZelYuv420ImageGetYPitch(&image) + x] =
                    (ZelUint8)((x * 3 + y * 2 + 5 * n) % 220);
        for (ZelUint32 y = 0; y < h / 2; y++)
            for (ZelUint32 x = 0; x < w / 2; x++)
            {
                ZelYuv420ImageGetU(&image)[y * ZelYuv420ImageGetUPitch(&image) + x] = (ZelUint8)(100 + (x + n) % 40);
                ZelYuv420ImageGetV(&image)[y * ZelYuv420ImageGetVPitch(&image) + x] = (ZelUint8)(140 - y % 30);
            }
        ZelVideoFrame frame;
        const ZelTime time = 1000 * ZEL_TIME_NS_PER_SEC + n * 40000000ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, time, 1700000000000000000ll + time, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelCodecInstanceEncoderOps(head)->sendFrame(head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        const ZelH264Picture *picture =
            ZelH264EncoderGetReconstruction(ZelH264EncoderGetLayerEncoder(&encoder->encoder, layers - 1));
        ASSERT_NE(nullptr, picture);
        std::vector<unsigned char> planes;
        for (ZelUint32 y = 0; y < h; y++)
            planes.insert(planes.end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
        for (ZelUint8 *plane : {picture->u, picture->v})
            for (ZelUint32 y = 0; y < h / 2; y++)
                planes.insert(planes.end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
        expected.push_back(Md5Hex(planes));
        // The sending session's shaper runs on the timers.
        ZelTimeVirtualClockAdvance(40000000ll);
        ZelTimerManagerExecute(&timers, 0);
    }
    ZelClientSenderReleaseEncoder(sender, head);
    EXPECT_TRUE(zelsessiontest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20000000ll);
        ZelTimerManagerExecute(&timers, 0);
        return FrameCount() >= expected.size();
    })) << FrameCount() << " pictures shown";
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(expected, hashes);
}

TEST_F(SvcDecoderSessionOwnEncoderTest, OwnEncoderInOneSessionToTheDecoderInAnother)
{
    Run(1);
}

TEST_F(SvcDecoderSessionOwnEncoderTest, TwoLayersFromTheOwnEncoderInOneSessionToTheDecoderInAnother)
{
    Run(2);
}

TEST_F(SvcDecoderSessionOwnEncoderTest, ThreeLayersFromTheOwnEncoderInOneSessionToTheDecoderInAnother)
{
    Run(3);
}

}  // namespace
