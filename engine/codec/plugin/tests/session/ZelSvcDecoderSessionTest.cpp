// The decoder plug-in inside a media session, fed by an outside sender:
// GStreamer's x264enc and rtph264pay send to the session's video port over
// loopback, the session's receiver creates the plug-in registered as "H264"
// for the source, and every picture the session hands its owner has the MD5
// that ffmpeg's framemd5 gives for the same x264 stream, written alongside
// through a tee. A capture of the datagrams, read by tshark, shows that the
// stream used both STAP-A and FU-A. The peers run in a network namespace of
// the program's own (root).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/ZelH264BitstreamTestSupport.h"
#include "ZelClientReceiver.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelGstLaunch.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMediaSample.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"
#include "ZelRtpSessionTestSupport.h"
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

    // The session's video connection receives "H264" on 96, decoded by the
    // plug-in.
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
        std::lock_guard<std::mutex> lock(self->mutex);
        self->hashes.push_back(hash);
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hashes.size();
    }

    bool ready = false;
    std::mutex mutex;
    std::vector<std::string> hashes;
};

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
    // exits, so the file is whole and every datagram has been sent.
    ASSERT_EQ(0, zelh264test::RunCapture(
                     "gst-launch-1.0 -q -e videotestsrc num-buffers=90 ! "
                     "video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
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
    EXPECT_EQ(0u, Logged(ZEL_LOG_LEVEL_INFO, "Sending Intra request"));
    // The receiver made for the source holds the plug-in as its decoder.
    ZelClientReceiver *receiver = ZelClientMediaSessionFindReceiver(&session, kSsrc);
    ASSERT_NE(nullptr, receiver);
    EXPECT_EQ(96u, receiver->payloadType);
    ZelClientReceiverRemoveReference(receiver);
}

}  // namespace
