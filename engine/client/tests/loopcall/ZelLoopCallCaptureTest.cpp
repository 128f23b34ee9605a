// Loopback calls judged on the wire: what the endpoints put on lo is
// captured and read by tshark, and SRTP is undone by stock libsrtp2
// (testpeers/srtppeer) with the master keys the connections made. The
// program runs in a network namespace of its own (root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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
    std::vector<std::uint16_t> ports;
    for (Endpoint *side : {&call.a, &call.b})
        for (ZelUint32 type : {kAudio, kVideo})
            for (ZelUint32 channel : {0u, 1u})
                ports.push_back(call.Port(side, type, channel));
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
    std::vector<std::string> decodeAs;
    for (size_t i = 0; i < ports.size(); i++)
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(ports[i]) + (i % 2 == 0 ? ",rtp" : ",rtcp")});
    auto rows = [&](const std::string &filter, const std::vector<std::string> &fields) {
        std::vector<std::string> args = decodeAs;
        args.insert(args.end(), {"-Y", filter, "-T", "fields"});
        for (const std::string &f : fields)
            args.insert(args.end(), {"-e", f});
        int status = -1;
        std::string out = zelcapture::Tshark(path, args, &status);
        EXPECT_EQ(status, 0) << out;
        return zelcapture::TsharkRows(out, fields.size());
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
    std::vector<std::uint16_t> ports;
    for (Endpoint *side : {&call.a, &call.b})
        for (ZelUint32 type : {kAudio, kVideo})
            for (ZelUint32 channel : {0u, 1u})
                ports.push_back(call.Port(side, type, channel));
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
    std::vector<std::string> decodeAs;
    for (size_t i = 0; i < ports.size(); i++)
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(ports[i]) + (i % 2 == 0 ? ",rtp" : ",rtcp")});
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

}  // namespace
