// Loopback calls judged on the wire: what the endpoints put on lo is
// captured and read by tshark, and SRTP is undone by stock libsrtp2
// (testpeers/srtppeer) with the master keys the connections made. The
// program runs in a network namespace of its own (root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZelLoopCallTestSupport.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"

extern char **environ;

namespace {

using namespace zelloopcalltest;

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

const ZelUint32 kAudio = ZEL_SOURCE_TYPE_AUDIO;
const ZelUint32 kVideo = ZEL_SOURCE_TYPE_VIDEO;

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::vector<ZelUint8> FromHex(const std::string &text)
{
    std::vector<ZelUint8> out;
    int high = -1;
    for (char c : text)
    {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;  // tshark's separators
        if (high < 0)
            high = v;
        else
        {
            out.push_back((ZelUint8)(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// The payload of an RTP packet: what follows the fixed header, the CSRCs
// and the header extension, without the last trailer bytes.
std::vector<ZelUint8> RtpPayload(const std::vector<ZelUint8> &packet, size_t trailer = 0)
{
    if (packet.size() < 12)
        return {};
    size_t at = 12 + 4 * (size_t)(packet[0] & 0x0F);
    if ((packet[0] & 0x10) != 0 && packet.size() >= at + 4)
        at += 4 + 4 * (size_t)((packet[at + 2] << 8) | packet[at + 3]);
    if (packet.size() < at + trailer)
        return {};
    return std::vector<ZelUint8>(packet.begin() + (long)at, packet.end() - (long)trailer);
}

// srtppeer unprotecting lines ("P <hex>" or "C <hex>") with the key; its
// answers, one a line.
std::vector<std::string> Unprotect(const std::string &keyAndSalt, const std::vector<std::string> &lines)
{
    char path[] = "/tmp/zel-loopcall-srtpXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    {
        std::ofstream in(path);
        for (const std::string &l : lines)
            in << l << "\n";
    }
    close(fd);
    char outPath[] = "/tmp/zel-loopcall-srtpoutXXXXXX";
    const int outFd = mkstemp(outPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    std::string key = Hex(keyAndSalt);
    std::vector<std::string> args = {ZEL_SRTPPEER_PATH, "AES_CM_128_HMAC_SHA1_80", "unprotect", key};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    std::vector<std::string> answers;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream out(outPath);
        std::string line;
        while (std::getline(out, line))
            answers.push_back(line);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    unlink(path);
    unlink(outPath);
    return answers;
}

// The fields of the packets of a saved capture that pass the filter, a row
// a packet, with the decode-as arguments given; a tshark failure is reported
// to GoogleTest.
std::vector<std::vector<std::string>> TsharkFields(const std::string &path, const std::vector<std::string> &decodeAs,
                                                   const std::string &filter, const std::vector<std::string> &fields)
{
    std::vector<std::string> args = decodeAs;
    args.insert(args.end(), {"-Y", filter, "-T", "fields"});
    for (const std::string &f : fields)
        args.insert(args.end(), {"-e", f});
    int status = -1;
    std::string out = zelcapture::Tshark(path, args, &status);
    EXPECT_EQ(status, 0) << out;
    return zelcapture::TsharkRows(out, fields.size());
}

// The RTP and RTCP ports of both sides' audio and video, RTP first of each
// pair, and the tshark arguments that decode them so.
std::vector<std::uint16_t> CallPorts(LoopCall &call)
{
    std::vector<std::uint16_t> ports;
    for (Endpoint *side : {&call.a, &call.b})
        for (ZelUint32 type : {kAudio, kVideo})
            for (ZelUint32 channel : {0u, 1u})
                ports.push_back(call.Port(side, type, channel));
    return ports;
}

std::vector<std::string> DecodeAsRtpAndRtcp(const std::vector<std::uint16_t> &ports)
{
    std::vector<std::string> decodeAs;
    for (size_t i = 0; i < ports.size(); i++)
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(ports[i]) + (i % 2 == 0 ? ",rtp" : ",rtcp")});
    return decodeAs;
}

class LoopCallCaptureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(zelloopcall::InitializeModules()); }
    static void TearDownTestSuite() { zelloopcall::UninitializeModules(); }
};

// A call with AES_CM_128_HMAC_SHA1_80 on every connection, PCMU both ways
// and A's camera in two layers. The media arrive as in a clear call; on
// the wire tshark reads every RTP header (sequence numbers and timestamps
// continuous, one SSRC) while no payload is the clear one; stock libsrtp2
// with the keys the connections made turns A's packets back into the clear
// ones (RTP and RTCP, audio and video), and each direction has its own key.
TEST_F(LoopCallCaptureTest, SrtpCallDecryptsWithEachSidesOwnKeys)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.srtp = true;
    options.video.on = true;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    const std::vector<std::uint16_t> ports = CallPorts(call);
    zelcapture::PacketCapture capture(ports);
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events());
    ASSERT_TRUE(call.ShowPeersSources());

    const ZelUint32 frames = 50, pictures = 20;
    std::vector<ZelInt16> sentA, sentB;
    ASSERT_TRUE(ExchangeAudio(call, 8000, frames, 0, &sentA, &sentB));
    std::vector<ZelInt16> want;
    for (ZelInt16 s : sentA)
        want.push_back(MulawDecode(MulawEncode(s)));
    EXPECT_TRUE(call.b.Audio(call.AudioSourceId(&call.a)) == want);
    ASSERT_TRUE(SendPictures(call, pictures));
    ExpectShownAreTopLayerReconstructions(call, pictures, 640, 360);

    const std::string audioKeyA = call.KeyAndSalt(&call.a, kAudio), audioKeyB = call.KeyAndSalt(&call.b, kAudio);
    const std::string videoKeyA = call.KeyAndSalt(&call.a, kVideo), videoKeyB = call.KeyAndSalt(&call.b, kVideo);
    ASSERT_EQ(audioKeyA.size(), 30u);
    ASSERT_EQ(videoKeyA.size(), 30u);
    EXPECT_NE(audioKeyA, audioKeyB);
    EXPECT_NE(videoKeyA, videoKeyB);
    EXPECT_NE(audioKeyA, videoKeyA);

    const std::string path = zelcapture::TemporaryPcapPath("zel-loopcall-srtp");
    ASSERT_GT(capture.Save(path), 0) << capture.error();
    const std::vector<std::string> decodeAs = DecodeAsRtpAndRtcp(ports);
    auto rows = [&](const std::string &filter, const std::vector<std::string> &fields) {
        return TsharkFields(path, decodeAs, filter, fields);
    };

    // A's audio: one packet a frame, its header continuous.
    const std::string fromA = "udp.srcport == " + std::to_string(call.Port(&call.a, kAudio, 0));
    auto audio = rows(fromA + " && rtp", {"rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.p_type", "udp.payload"});
    ASSERT_EQ(audio.size(), frames);
    std::vector<std::string> lines;
    for (size_t i = 0; i < audio.size(); i++)
    {
        EXPECT_EQ(audio[i][3], "0") << i;
        EXPECT_EQ(audio[i][2], audio[0][2]) << i;
        if (i > 0)
        {
            EXPECT_EQ((std::stoul(audio[i][0]) - std::stoul(audio[i - 1][0])) & 0xFFFF, 1u) << i;
            EXPECT_EQ(std::stoul(audio[i][1]) - std::stoul(audio[i - 1][1]), 160u) << i;
        }
        lines.push_back("P " + audio[i][4]);
    }
    std::vector<std::string> clear = Unprotect(audioKeyA, lines);
    ASSERT_EQ(clear.size(), frames);
    ASSERT_EQ(clear[0].rfind("ERR", 0), std::string::npos) << clear[0] << " for " << lines[0];
    for (size_t i = 0; i < frames; i++)
    {
        std::vector<ZelUint8> expected;
        for (size_t k = 0; k < 160; k++)
            expected.push_back(MulawEncode(sentA[i * 160 + k]));
        EXPECT_EQ(RtpPayload(FromHex(clear[i])), expected) << "packet " << i << ": " << clear[i].substr(0, 12);
        EXPECT_NE(RtpPayload(FromHex(audio[i][4]), 10), expected) << "packet " << i << " went in the clear";
    }
    // B's key does not open A's packets.
    EXPECT_EQ(Unprotect(audioKeyB, {lines[0]}), std::vector<std::string>{"ERR 7"});

    // A's RTCP on both connections and A's video RTP open with A's keys.
    for (ZelUint32 type : {kAudio, kVideo})
    {
        const std::string key = type == kAudio ? audioKeyA : videoKeyA;
        auto rtcp = rows("udp.srcport == " + std::to_string(call.Port(&call.a, type, 1)), {"udp.payload"});
        ASSERT_FALSE(rtcp.empty()) << type;
        std::vector<std::string> in;
        for (auto &r : rtcp)
            in.push_back("C " + r[0]);
        for (const std::string &answer : Unprotect(key, in))
            EXPECT_EQ(answer.rfind("8", 0), 0u) << type << ": " << answer;  // version 2, no padding
    }
    auto video = rows("udp.srcport == " + std::to_string(call.Port(&call.a, kVideo, 0)) + " && rtp",
                      {"rtp.seq", "udp.payload"});
    ASSERT_GE(video.size(), pictures);
    std::vector<std::string> in;
    for (auto &r : video)
        in.push_back("P " + r[1]);
    std::vector<std::string> opened = Unprotect(videoKeyA, in);
    ASSERT_EQ(opened.size(), video.size());
    for (size_t i = 0; i < opened.size(); i++)
        EXPECT_NE(opened[i].rfind("ERR", 0), 0u) << "video packet " << video[i][0];
    // Read as plain RTCP, an SRTCP packet is malformed past its first
    // report's header; RTP is read in full.
    EXPECT_EQ(rows("(_ws.malformed || _ws.expert.severity == error) && !rtcp",
                   {"frame.number", "udp.srcport", "udp.dstport", "_ws.expert.message", "_ws.col.Info"}),
              std::vector<std::vector<std::string>>{});
    unlink(path.c_str());
    ASSERT_TRUE(call.HangUp(&call.b));
}

// A clear call, PCMU both ways and A's camera in two layers: on the wire
// every RTP and RTCP packet of the four connections is read whole, with
// sender or receiver reports and the CNAME on every RTCP port, and the
// one-byte header extensions the connections offered (TFRC 6 and session
// sequence 7 on both media, energy 8 on audio).
TEST_F(LoopCallCaptureTest, ClearCallReadsWholeOnTheWire)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.video.on = true;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    const std::vector<std::uint16_t> ports = CallPorts(call);
    zelcapture::PacketCapture capture(ports);
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events());
    ASSERT_TRUE(call.ShowPeersSources());
    std::vector<ZelInt16> sentA, sentB;
    ASSERT_TRUE(ExchangeAudio(call, 8000, 50, 0, &sentA, &sentB));
    const ZelUint32 pictures = 20;
    ASSERT_TRUE(SendPictures(call, pictures));
    ExpectShownAreTopLayerReconstructions(call, pictures, 640, 360);

    const std::string path = zelcapture::TemporaryPcapPath("zel-loopcall-clear");
    ASSERT_GT(capture.Save(path), 0) << capture.error();
    const std::vector<std::string> decodeAs = DecodeAsRtpAndRtcp(ports);
    auto count = [&](const std::string &filter) {
        std::vector<std::string> args = decodeAs;
        args.insert(args.end(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
        int status = -1;
        std::string out = zelcapture::Tshark(path, args, &status);
        EXPECT_EQ(status, 0) << out;
        return zelcapture::TsharkRows(out, 1).size();
    };
    const ZelUint16 audioFromA = call.Port(&call.a, kAudio, 0), videoFromA = call.Port(&call.a, kVideo, 0);
    for (ZelUint16 port : {audioFromA, videoFromA, call.Port(&call.b, kAudio, 0)})
    {
        const std::string from = "udp.srcport == " + std::to_string(port) + " && ";
        EXPECT_GT(count(from + "rtp"), 0u) << port;
        EXPECT_GT(count(from + "rtp.ext.rfc5285.id == 6"), 0u) << port;
        EXPECT_GT(count(from + "rtp.ext.rfc5285.id == 7"), 0u) << port;
    }
    EXPECT_GT(count("udp.srcport == " + std::to_string(audioFromA) + " && rtp.ext.rfc5285.id == 8"), 0u);
    EXPECT_EQ(count("udp.srcport == " + std::to_string(videoFromA) + " && rtp.ext.rfc5285.id == 8"), 0u);
    for (Endpoint *side : {&call.a, &call.b})
        for (ZelUint32 type : {kAudio, kVideo})
        {
            const std::string from = "udp.srcport == " + std::to_string(call.Port(side, type, 1)) + " && ";
            EXPECT_GT(count(from + "(rtcp.pt == 200 || rtcp.pt == 201)"), 0u) << side->name << " " << type;
            EXPECT_GT(count(from + "rtcp.sdes.type == 1"), 0u) << side->name << " " << type;
        }
    EXPECT_EQ(count("_ws.malformed || _ws.expert.severity == error"), 0u);
    unlink(path.c_str());
    ASSERT_TRUE(call.HangUp(&call.b));
}

// A call with A's camera in two layers, its pictures handed over in one
// burst, so that A's video shaper sheds packets of the top layer. What is
// shed never had a sequence number: on the lossless link tshark sees every
// stream of A's video (each SSRC) numbered without a gap, and B, missing
// nothing, asks for nothing again.
TEST_F(LoopCallCaptureTest, ShedPacketsSpendNoSequenceNumbers)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.video.on = true;
    // A narrow link keeps the burst waiting in the shaper also where the
    // pictures are coded slowly (a sanitizer build): at 150 kbps a thread
    // sanitizer build's burst already fitted the link in eight tries.
    options.video.bandwidth = 100000;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    const std::vector<std::uint16_t> ports = CallPorts(call);
    zelcapture::PacketCapture capture(ports);
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events());
    ASSERT_TRUE(call.ShowPeersSources());
    // The session pauses the encoder once the burst outruns the bandwidth;
    // the pictures then refused are not sent at all. Where pictures are
    // coded slowly (a loaded machine, a sanitizer build) one burst may fit
    // the link: bursts follow until the shaper has shed something.
    const ZelUint32 pictures = 30;
    ZelUint32 taken = 0, sent = 0, dropped = 0;
    for (int burst = 0; burst < 8 && dropped == 0; burst++)
    {
        for (ZelUint32 n = 0; n < pictures; n++, sent++)
        {
            const ZelUint32 answer = call.SendVideo(sent);
            ASSERT_TRUE(answer == ZEL_CLIENT_SEND_FRAME_OK || answer == ZEL_CLIENT_SEND_FRAME_PAUSED)
                << sent << " " << answer;
            taken += answer == ZEL_CLIENT_SEND_FRAME_OK;
        }
        ASSERT_TRUE(WaitUntil([&] { return VideoShaperOfA(call).packets == 0 && call.b.ShownCount() > 0; }))
            << VideoShaperOfA(call).packets << " packets in A's shaper, " << call.b.ShownCount() << " shown";
        dropped = VideoShaperOfA(call).dropped;
    }
    RecordProperty("pictures_taken", (int)taken);
    RecordProperty("shaper_dropped", (int)dropped);
    ASSERT_GT(dropped, 0u) << "the burst did not make A's shaper shed";

    const std::string path = zelcapture::TemporaryPcapPath("zel-loopcall-shed");
    ASSERT_GT(capture.Save(path), 0) << capture.error();
    const std::vector<std::string> decodeAs = DecodeAsRtpAndRtcp(ports);
    const auto rows = TsharkFields(path, decodeAs,
                                   "udp.srcport == " + std::to_string(call.Port(&call.a, kVideo, 0)) + " && rtp",
                                   {"rtp.ssrc", "rtp.seq"});
    ASSERT_FALSE(rows.empty());
    // Per SSRC, the numbers seen, counted from the first one (16-bit serial).
    std::map<std::string, std::vector<ZelUint16>> offsets;
    std::map<std::string, ZelUint16> first;
    for (const auto &r : rows)
    {
        const ZelUint16 seq = (ZelUint16)std::stoul(r[1]);
        auto at = first.emplace(r[0], seq).first;
        offsets[r[0]].push_back((ZelUint16)(seq - at->second));
    }
    for (auto &[ssrc, seen] : offsets)
    {
        std::sort(seen.begin(), seen.end());
        std::vector<ZelUint16> missing;
        for (size_t i = 1; i < seen.size(); i++)
            for (ZelUint16 gap = (ZelUint16)(seen[i - 1] + 1); gap < seen[i]; gap++)
                missing.push_back((ZelUint16)(first[ssrc] + gap));
        const std::vector<ZelUint16> firstMissing(missing.begin(),
                                                  missing.begin() + (long)std::min<size_t>(missing.size(), 8));
        EXPECT_TRUE(missing.empty()) << "ssrc " << ssrc << ": " << missing.size() << " of " << seen.back() + 1u
                                     << " numbers never on the wire, the first "
                                     << ::testing::PrintToString(firstMissing) << "; A's shaper dropped " << dropped;
    }
    const auto nacks = TsharkFields(path, decodeAs,
                                    "udp.srcport == " + std::to_string(call.Port(&call.b, kVideo, 1)) +
                                        " && rtcp.pt == 205 && rtcp.rtpfb.fmt == 1",
                                    {"frame.number"});
    EXPECT_EQ(nacks.size(), 0u) << "B asked again for packets of a lossless link";
    unlink(path.c_str());
    ASSERT_TRUE(call.HangUp(&call.b));
}

// A call with PCMU both ways and A's camera in two layers, the audio going
// on until every sender has sent a sender report: on the wire each audio
// and video SR carries the wall clock of the moment it left, as the
// capture's clock has it (RFC 3550 6.4.1: one clock for both media, so a
// receiver can line them up), and each receiver report's jitter of an audio
// stream is what RFC 3550 A.8 gives from the capture's arrival times and
// the RTP timestamps, in the stream's own 8000 Hz units.
TEST_F(LoopCallCaptureTest, ReportsAreOnTheCaptureClock)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.video.on = true;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    const std::vector<std::uint16_t> ports = CallPorts(call);
    zelcapture::PacketCapture capture(ports);
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events());
    ASSERT_TRUE(call.ShowPeersSources());
    const std::vector<std::string> decodeAs = DecodeAsRtpAndRtcp(ports);
    const std::string path = zelcapture::TemporaryPcapPath("zel-loopcall-reports");
    const std::vector<ZelUint16> srPorts = {call.Port(&call.a, kAudio, 1), call.Port(&call.b, kAudio, 1),
                                            call.Port(&call.a, kVideo, 1)};
    auto reported = [&] {
        for (ZelUint16 port : srPorts)
            if (TsharkFields(path, decodeAs, "udp.srcport == " + std::to_string(port) + " && rtcp.pt == 200",
                             {"frame.number"})
                    .empty())
                return false;
        return true;
    };
    // The first regular report leaves as RTCP starts, before any media; the
    // next comes a randomised 2.5 to 7.5 s later. Media flow meanwhile.
    ASSERT_TRUE(SendPictures(call, 10));
    // Audio at its own pace, 20 ms a frame both ways, as a microphone gives it.
    const std::vector<ZelInt16> speech = SpeechLike(160 * 50, 8000, 1);
    const auto start = std::chrono::steady_clock::now();
    bool all = false;
    for (ZelUint32 second = 0; second < 12 && !all; second++)
    {
        for (ZelUint32 n = 0; n < 50; n++)
        {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (50 * second + n)));
            const std::vector<ZelInt16> frame(speech.begin() + 160 * n, speech.begin() + 160 * (n + 1));
            ASSERT_EQ(call.SendAudio(&call.a, frame), (ZelUint32)ZEL_CLIENT_SEND_FRAME_OK);
            ASSERT_EQ(call.SendAudio(&call.b, frame), (ZelUint32)ZEL_CLIENT_SEND_FRAME_OK);
        }
        ASSERT_GT(capture.Save(path), 0) << capture.error();
        all = reported();
    }
    ASSERT_TRUE(all) << "a sender sent no sender report in 12 s of audio";

    // SR: its NTP time against the frame's own time, both since 1970.
    for (ZelUint16 port : srPorts)
        for (const auto &r : TsharkFields(path, decodeAs, "udp.srcport == " + std::to_string(port) + " && rtcp.pt == 200",
                                          {"frame.time_epoch", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw"}))
        {
            const double sent = std::stod(r[0]);
            const double ntp = std::stod(r[1]) - 2208988800.0 + std::stod(r[2]) / 4294967296.0;
            EXPECT_NEAR(ntp, sent, 1.0) << "SR from port " << port;
        }

    // RFC 3550 A.8 over each audio stream as captured, and each report
    // block about it against the value after the last packet before it.
    for (Endpoint *from : {&call.a, &call.b})
    {
        Endpoint *to = from == &call.a ? &call.b : &call.a;
        const auto packets = TsharkFields(path, decodeAs,
                                          "udp.srcport == " + std::to_string(call.Port(from, kAudio, 0)) + " && rtp",
                                          {"frame.number", "frame.time_epoch", "rtp.timestamp", "rtp.ssrc"});
        ASSERT_FALSE(packets.empty());
        std::vector<std::pair<long, double>> jitterAfter;  // frame: J after it
        double jitter = 0, lastTransit = 0;
        for (size_t i = 0; i < packets.size(); i++)
        {
            const double transit = std::stod(packets[i][1]) * 8000.0 - (double)std::stoul(packets[i][2]);
            if (i > 0)
                jitter += (std::fabs(transit - lastTransit) - jitter) / 16.0;
            lastTransit = transit;
            jitterAfter.emplace_back(std::stol(packets[i][0]), jitter);
        }
        const auto blocks = TsharkFields(
            path, decodeAs,
            "udp.srcport == " + std::to_string(call.Port(to, kAudio, 1)) + " && rtcp.ssrc.identifier == " +
                packets[0][3],
            {"frame.number", "rtcp.ssrc.identifier", "rtcp.ssrc.jitter"});
        ASSERT_FALSE(blocks.empty()) << from->name << "'s audio has no report block";
        for (const auto &b : blocks)
        {
            const long at = std::stol(b[0]);
            double expected = 0;
            for (const auto &[frame, j] : jitterAfter)
                if (frame < at)
                    expected = j;
            // Several blocks in one packet: the field lists each in turn.
            std::stringstream ids(b[1]), jitters(b[2]);
            std::string id, value;
            while (std::getline(ids, id, ',') && std::getline(jitters, value, ','))
            {
                if (id == packets[0][3])
                {
                    // The receiver stamps a packet when its thread reads it,
                    // the capture when it leaves: on a loaded machine (and
                    // more under the race detector) the reading thread adds
                    // jitter of its own the capture cannot see. The bound
                    // still tells a stream's jitter from a wrong clock rate
                    // (hundreds of units).
#if defined(__SANITIZE_THREAD__)
                    const double tolerance = 2.0 + std::max(40.0, expected * 0.25);
#else
                    const double tolerance = 2.0 + std::max(16.0, expected * 0.1);
#endif
                    EXPECT_NEAR(std::stod(value), expected, tolerance)
                        << "report in frame " << at << " on " << from->name;
                }
            }
        }
    }
    unlink(path.c_str());
    ASSERT_TRUE(call.HangUp(&call.b));
}

// What the NAL units of an RTP packet of A's camera say of the coded
// picture they belong to: whether one is of the base layer (an AVC slice or
// parameter set, or an SVC unit with dependency_id 0) and the temporal level
// an SVC unit, prefix or PACSI names (-1: none does). A fragment after the
// first of an FU-A carries no unit header: nothing is known from it alone.
struct PacketLayers
{
    bool base = false;
    int temporalId = -1;
    bool continued = false;  // an FU-A fragment after the first
};

PacketLayers ClassifyPacket(const std::vector<ZelUint8> &payload)
{
    PacketLayers out;
    auto unit = [&](const ZelUint8 *nal, size_t size) {
        const int type = nal[0] & 0x1F;
        if (type == 14 || type == 20 || type == 30)
        {
            if (size >= 4)
                out.temporalId = nal[3] >> 5;
            out.base = out.base || (type != 30 && size >= 3 && ((nal[2] >> 4) & 7) == 0);
        }
        else
            out.base = out.base || (type >= 1 && type <= 13);
    };
    if (payload.empty())
        return out;
    const int type = payload[0] & 0x1F;
    if (type == 24)
    {
        for (size_t at = 1; at + 2 < payload.size();)
        {
            const size_t size = (size_t)(payload[at] << 8 | payload[at + 1]);
            if (size == 0 || at + 2 + size > payload.size())
                break;
            unit(&payload[at + 2], size);
            at += 2 + size;
        }
    }
    else if (type == 28)
    {
        if (payload.size() < 2)
            return out;
        if ((payload[1] & 0x80) == 0)
        {
            out.continued = true;
            return out;
        }
        // The FU header holds the unit's type; an SVC unit's extension
        // follows it as the unit's own bytes would.
        ZelUint8 header[4] = {(ZelUint8)((payload[0] & 0xE0) | (payload[1] & 0x1F)), 0, 0, 0};
        const size_t have = std::min<size_t>(payload.size() - 1, 4);
        std::copy(payload.begin() + 2, payload.begin() + 1 + (ptrdiff_t)have, header + 1);
        unit(header, have);
    }
    else
        unit(payload.data(), payload.size());
    return out;
}

struct VideoLossCase
{
    ZelUint32 width, height;
};

class LoopCallVideoLossTest : public LoopCallCaptureTest, public ::testing::WithParamInterface<VideoLossCase>
{
};

// A's camera in two layers (the base at half the size) through the link
// relay, which loses 2 % of A's video datagrams (its RTCP and the audio go
// direct). B asks for what is missing with NACKs (205/1) and A sends the
// copies as RTX on a second SSRC, both seen by tshark; B shows the
// encoder's own pictures in order up to the last, each with its own RTP
// timestamp, and every other picture flagged concealed; an intra request
// goes out only after a loss the decoder cannot do without. The camera
// sends three seconds of pictures at its frame rate, 15 a second by the
// steady clock, whatever B shows: a picture lost for good is mended only by
// an intra picture, which the encoder makes at most once a second of real
// time.
TEST_P(LoopCallVideoLossTest, LossIsRetransmittedOrConcealed)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.video.on = true;
    options.video.width = GetParam().width;
    options.video.height = GetParam().height;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    call.b.keepShown = true;
    ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events());
    const ZelUint16 aRtp = call.Port(&call.a, kVideo, 0), aRtcp = call.Port(&call.a, kVideo, 1);
    const ZelUint16 bRtp = call.Port(&call.b, kVideo, 0), bRtcp = call.Port(&call.b, kVideo, 1);
    LinkRelay relay({"--pair", std::to_string(aRtp) + ":" + std::to_string(bRtp), "--loss", "0.02", "--seed", "4",
                     "--capacity", "100000000", "--duration", "60"});
    ASSERT_EQ(relay.ports.size(), 2u);
    zelcapture::PacketCapture capture({aRtp, aRtcp, bRtp, bRtcp, relay.ports[0], relay.ports[1]});
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(call.AimAt(&call.a, kVideo, relay.ports[0], bRtcp));
    ASSERT_TRUE(call.AimAt(&call.b, kVideo, relay.ports[1], aRtcp));
    ASSERT_TRUE(call.ShowPeersSources());

    // Three seconds of pictures; then B shows the last of them, or one
    // standing for it, or waits for an intra picture that only a further
    // picture would bring (or for a copy that is not coming).
    const ZelUint32 pictures = 45;
    std::map<std::string, ZelUint32> coded;  // MD5 of the encoder's picture of a layer: picture
    ZelUint32 sent = 0, paused = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::chrono::microseconds(1000000 / 15);
    zeltest::CapturingListener log;
    auto reached = [&] {
        for (const Endpoint::Shown &shown : call.b.ShownPictures())
            if (call.PictureAt(shown.elapsed) + 1 >= (long)pictures)
                return true;
        return false;
    };
    // Each wait, for a picture's time or for the end, is bounded on its own:
    // a sanitizer build codes a picture slowly.
    // The last wait may end with B holding part of a picture whose missing
    // packet's copy was lost too: the media are over, so nothing more comes.
    bool lastShown = true;
    for (bool done = false; !done;)
    {
        const bool allSent = sent >= pictures;
        if (WaitUntil([&] {
            if (reached() || (sent >= pictures && call.BAwaitsIntra()))
                return done = true;
            if (sent >= pictures || std::chrono::steady_clock::now() < start + sent * interval)
                return false;
            std::vector<size_t> before;
            for (const std::vector<std::string> &layer : call.reconstructions)
                before.push_back(layer.size());
            const ZelUint32 answer = call.SendVideo(sent);
            // On a loaded machine the video shaper's queue can grow past
            // what the video target allows, and the rate adaptation pauses
            // the camera until it drains: its picture is dropped, as a
            // paused camera's is.
            if (answer == ZEL_CLIENT_SEND_FRAME_PAUSED)
                paused++;
            else
                EXPECT_EQ(answer, ZEL_CLIENT_SEND_FRAME_OK);
            for (size_t l = 0; l < call.reconstructions.size(); l++)
                if (call.reconstructions[l].size() > before[l])
                    coded[call.reconstructions[l].back()] = sent;
            sent++;
            return true;
        }))
            continue;
        ASSERT_TRUE(allSent) << sent << " sent, " << call.b.ShownCount() << " shown; "
                             << ::testing::PrintToString(Warnings(log));
        lastShown = false;
        break;
    }
    RecordProperty("last_picture_shown", lastShown ? 1 : 0);
    RecordProperty("pictures_paused", (int)paused);
    ASSERT_LT(paused, pictures) << "the camera stayed paused";
    relay.Stop();
    EXPECT_GT(relay.lostForward, 0u);

    // The encoder's pictures are shown in order, each with the RTP timestamp
    // of its own picture; every other picture shown is flagged concealed,
    // made from the layer below or from a picture of its layer that a lost
    // one damaged. Both are measured against the pattern of their timestamp:
    // the upper layer predicts from the layer below, which stands in for
    // whatever of it went missing, so neither strays far from it.
    const std::vector<Endpoint::Shown> shown = call.b.ShownPictures();
    std::vector<std::vector<ZelUint8>> planes;
    {
        std::lock_guard<std::mutex> g(call.b.mutex);
        planes = call.b.shownPlanes;
    }
    ASSERT_EQ(planes.size(), shown.size());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].elapsed, 0);
    ZelUint32 concealed = 0;
    long last = -1;  // the last of the encoder's pictures shown
    double lowest = 99, lowestConcealed = 99;
    for (size_t i = 0; i < shown.size(); i++)
    {
        const long at = call.PictureAt(shown[i].elapsed);
        ASSERT_GE(at, 0) << "picture " << i << " has no picture's timestamp";
        auto it = coded.find(shown[i].md5);
        if (it != coded.end())
        {
            EXPECT_GT((long)it->second, last) << "picture " << i << " shown out of order";
            EXPECT_EQ((long)it->second, at) << "picture " << i << " shown with another picture's timestamp";
            last = it->second;
        }
        else
        {
            EXPECT_TRUE(shown[i].concealed) << "picture " << i << " (" << at << ") is neither coded nor flagged";
            concealed++;
        }
        // The base layer's pictures are a smaller picture made from the
        // pattern, not the pattern itself.
        if (shown[i].width == options.video.width)
        {
            std::vector<ZelUint8> pattern;
            zelloopcall::TestPattern((ZelUint32)at, options.video.width, options.video.height, &pattern);
            double &floor = it != coded.end() ? lowest : lowestConcealed;
            floor = std::min(floor, zelloopcall::Psnr(planes[i], pattern));
        }
    }

    // First estimates: the encoder's pictures of this pattern at 600 kbit/s
    // stay well above 25 dB; a concealed picture, made again from the layer
    // below where its own layer's data went missing, above 16 dB (19 to
    // 35 dB measured at both sizes on a loaded machine).
    EXPECT_GT(lowest, 25.0);
    // Also where copies were refused as too late (a machine too loaded to
    // keep the call's pace): the pictures that lean on a concealed one stay
    // concealed until an intra picture comes, each predicting from the
    // pictures its layer below names.
    EXPECT_GT(lowestConcealed, 16.0);
    RecordProperty("shown", (int)shown.size());
    RecordProperty("concealed", (int)concealed);
    RecordProperty("lowest_concealed_psnr_db", (int)lowestConcealed);

    ZelClientSenderStatistics statistics = {};
    ASSERT_TRUE(call.CameraStatistics(&statistics));
    // A NACK is answered with a copy unless the sender refuses it with its
    // reason (sent too long ago, an intra picture pending, in the shaper's
    // queue): on a loaded sanitizer run every NACK may come too late.
    size_t refused = 0;
    for (const zeltest::CapturedRecord &record : log.Records())
        if (record.message.find("NACK") != std::string::npos &&
            (record.message.find("Ignoring") != std::string::npos ||
             record.message.find("Telling encoder to send Intra") != std::string::npos))
            refused++;
    const bool retransmitted = statistics.packetsRetransmitted > 0;
    if (!retransmitted)
    {
        EXPECT_GE(refused, statistics.nacksReceived) << "a NACK neither answered nor refused";
    }
    RecordProperty("nacks_refused", (int)refused);

    const std::string path = zelcapture::TemporaryPcapPath("zel-loopcall-loss");
    ASSERT_GT(capture.Save(path), 0) << capture.error();
    std::vector<std::string> decodeAs;
    for (ZelUint16 port : {aRtp, bRtp, relay.ports[0], relay.ports[1]})
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(port) + ",rtp"});
    for (ZelUint16 port : {aRtcp, bRtcp})
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(port) + ",rtcp"});
    auto rows = [&](const std::string &filter, const std::vector<std::string> &fields) {
        return TsharkFields(path, decodeAs, filter, fields);
    };
    const std::string fromB = "udp.srcport == " + std::to_string(bRtcp) + " && ";
    const bool nacked = !rows(fromB + "rtcp.pt == 205 && rtcp.rtpfb.fmt == 1", {"frame.number"}).empty();
    // What A sent towards the relay, and what reached B from it.
    const auto sentRows = rows("udp.srcport == " + std::to_string(aRtp) + " && rtp",
                               {"frame.number", "rtp.seq", "rtp.ssrc", "rtp.p_type", "udp.payload", "rtp.timestamp"});
    const auto arrivedRows = rows("udp.dstport == " + std::to_string(bRtp) + " && rtp",
                                  {"frame.number", "rtp.seq", "rtp.ssrc", "rtp.p_type", "udp.payload"});
    ASSERT_FALSE(sentRows.empty());
    std::string primary;
    for (const auto &r : sentRows)
        if (r[3] == "96")
            primary = r[2];
    ASSERT_FALSE(primary.empty());
    size_t rtx = 0;
    for (const auto &r : sentRows)
        if (r[3] == "97")
        {
            rtx++;
            EXPECT_NE(r[2], primary) << "a copy on the primary SSRC";
        }
    EXPECT_EQ(rtx > 0, retransmitted);
    // What the relay dropped: A's packets that never reached B, with the
    // frame each left A in, whether it carried the base layer, the temporal
    // level of its picture, and the frame its first copy reached B in (0:
    // none did). A later fragment of an FU-A is of its first fragment's
    // layer; a picture's level is what any of its packets names.
    struct Dropped
    {
        long sentAt;
        bool base;
        std::string timestamp;
        long repairedAt = 0;
    };
    std::map<ZelUint16, Dropped> dropped;
    std::map<std::string, int> pictureLevel;  // RTP timestamp: temporal level
    {
        PacketLayers previous;
        for (const auto &r : sentRows)
            if (r[3] == "96")
            {
                PacketLayers layers = ClassifyPacket(RtpPayload(FromHex(r[4])));
                if (layers.continued)
                    layers.base = previous.base;
                else
                    previous = layers;
                if (layers.temporalId >= 0)
                    pictureLevel.emplace(r[5], layers.temporalId);
                dropped.emplace((ZelUint16)std::stoul(r[1]), Dropped{std::stol(r[0]), layers.base, r[5]});
            }
    }
    for (const auto &r : arrivedRows)
        if (r[3] == "96")
            dropped.erase((ZelUint16)std::stoul(r[1]));
    // The relay's loss is per datagram: a loaded run that sends fewer
    // packets may lose none of them, and then there is nothing to ask for.
    RecordProperty("relay_dropped", (int)dropped.size());
    // A loss of a picture of the lowest temporal level is asked for again
    // (NACK), or mended by an intra picture when the receiver cannot use a
    // copy (as for a loss before its first complete picture). A packet of a
    // higher level lost between received packets of the same level-0 period
    // is not needed: only pictures that no level-0 picture predicts from
    // are dropped, and it is not asked for.
    const bool intraAsked = !rows(fromB + "rtcp.pt == 206 && rtcp.psfb.fmt == 4", {"frame.number"}).empty();
    size_t droppedOfLevel0 = 0;
    for (const auto &[sequence, d] : dropped)
    {
        auto level = pictureLevel.find(d.timestamp);
        droppedOfLevel0 += level != pictureLevel.end() && level->second == 0;
    }
    RecordProperty("relay_dropped_of_level_0", (int)droppedOfLevel0);
    if (droppedOfLevel0 > 0)
    {
        EXPECT_TRUE(nacked || intraAsked) << droppedOfLevel0
                                          << " packets of level-0 pictures lost and neither a NACK nor an intra request";
    }
    EXPECT_EQ(nacked, statistics.nacksReceived > 0);
    RecordProperty("nacked", nacked ? 1 : 0);
    // B's statistics of A's camera count the packets B asked for again.
    ZelClientReceiverStatistics received;
    ASSERT_TRUE(
        ZelClientMediaSessionGetReceiverStatistics(&call.b.lp.mediaSession, call.CameraSourceId(&call.a), &received));
    EXPECT_EQ(nacked, received.nackFeedbackCount > 0) << received.nackFeedbackCount;
    for (const auto &r : arrivedRows)
    {
        const std::vector<ZelUint8> copy = RtpPayload(FromHex(r[4]));
        auto it = r[3] == "97" && copy.size() >= 2 ? dropped.find((ZelUint16)(copy[0] << 8 | copy[1])) : dropped.end();
        if (it != dropped.end() && it->second.repairedAt == 0)
            it->second.repairedAt = std::stol(r[0]);
    }
    // An intra request follows a lost packet the decoder could not do
    // without: one of the base layer still missing when the request left,
    // or any packet of a picture of the lowest temporal level (the next
    // such picture is not decoded until every layer of this one was, and a
    // copy that comes after the picture was shown fails to decode).
    const auto firRows = rows(fromB + "rtcp.pt == 206 && rtcp.psfb.fmt == 4", {"frame.number"});
    int afterT0Loss = 0;
    for (const auto &fir : firRows)
    {
        const long at = std::stol(fir[0]);
        bool baseMissing = false, t0Lost = false;
        for (const auto &[sequence, d] : dropped)
            if (d.sentAt < at)
            {
                auto level = pictureLevel.find(d.timestamp);
                baseMissing = baseMissing || (d.base && (d.repairedAt == 0 || d.repairedAt > at));
                t0Lost = t0Lost || (level != pictureLevel.end() && level->second == 0);
            }
        EXPECT_TRUE(baseMissing || t0Lost) << "intra request in frame " << at << " after no loss that needs one";
        afterT0Loss += !baseMissing && t0Lost;
    }
    RecordProperty("intra_requests_after_enhancement_loss_of_level_0", afterT0Loss);
    EXPECT_EQ(rows("_ws.malformed || _ws.expert.severity == error",
                   {"frame.number", "udp.srcport", "udp.dstport", "_ws.expert.message"}),
              std::vector<std::vector<std::string>>{});
    RecordProperty("intra_requests", (int)firRows.size());
    unlink(path.c_str());
    ASSERT_TRUE(call.HangUp(&call.b));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoopCallVideoLossTest,
                         ::testing::Values(VideoLossCase{320, 180}, VideoLossCase{640, 360}),
                         [](const ::testing::TestParamInfo<VideoLossCase> &info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
