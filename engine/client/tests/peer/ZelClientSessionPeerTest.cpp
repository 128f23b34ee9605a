// The session's receive side against an outside sender: GStreamer's RTP
// session and retransmission elements (RFC 4588) send a stream whose one
// lost packet the session asks for with a real RTCP NACK, and the copy the
// peer answers with reaches the decoder as the packet it stands for. The
// loss is made by a relay socket of the test between the two; timers run on
// the virtual clock, sockets on the socket engine's thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "ZelAudioG711.h"
#include "ZelAudioPlugInTestSupport.h"
#include "ZelBase64.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelMediaSample.h"
#include "ZelPacketCapture.h"
#include "ZelPcapWriter.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelGstLaunch.h"
#include "TestFiles.h"
#include "ZelLinkRelayRunner.h"
#include "ZelMediaConnection.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelSrtpPlugIn.h"

namespace {

// The peers of this program talk over loopback in a network of the
// program's own (root), out of the way of whatever else the machine runs.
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

using Bytes = std::vector<std::uint8_t>;

const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kSsrc = 4660;
const ZelUint32 kRtxSsrc = 22136;
const int kWaitMs = 10000;

Bytes Rtp(ZelUint8 payloadType, ZelUint16 sequence, ZelUint32 timestamp, ZelUint32 ssrc, const std::string &payload)
{
    Bytes d = {0x80, payloadType, (std::uint8_t)(sequence >> 8), (std::uint8_t)sequence};
    for (ZelUint32 v : {timestamp, ssrc})
        for (int shift = 24; shift >= 0; shift -= 8)
            d.push_back((std::uint8_t)(v >> shift));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

ZelUint16 SequenceOf(const Bytes &d) { return (ZelUint16)(d[2] << 8 | d[3]); }
ZelUint32 SsrcOf(const Bytes &d) { return (ZelUint32)d[8] << 24 | (ZelUint32)d[9] << 16 | (ZelUint32)d[10] << 8 | d[11]; }

// Waits (bounded) for the socket engine's thread to have handed the decoder
// count packets.
bool DecodesReach(size_t count)
{
    return zelsessiontest::Eventually([count] { return zeltest::TestCodec().Decodes().size() >= count; });
}

class ClientSessionPeerTest : public zeltest::ClientSessionFixture
{
protected:
    ClientSessionPeerTest()
    {
        // The feedback profile, under which the connection's RTCP session
        // sends NACKs.
        if (made)
            made = ZelClientMediaSessionRemoveMediaConnection(&session, kVideo) &&
                   zeltest::AddTestConnection(&session, &transport, kVideo, zeltest::StandardTestFormats(),
                                              ZEL_PROFILE_AVPF) != nullptr;
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 0);
    }

    // The other end of a call: a session sending with the "TEST" encoder on
    // its video connection, under the feedback profile too.
    struct Sending
    {
        ZelClientMediaSession session = {};
        ~Sending()
        {
            if (session.state != nullptr)
                ZelClientMediaSessionDestruct(&session);
        }
    };
    bool MakeSending(Sending *a)
    {
        if (ZelClientMediaSessionConstructWithSrtp(&a->session, &cname, &name, ZEL_FALSE, nullptr, &timers, nullptr,
                                                   alloc.get(), nullptr) == nullptr)
            return false;
        ZelClientMediaSessionRegisterEncoderPlugIn(&a->session, "TEST", &zeltest::g_testEncoderOps, 0);
        return zeltest::AddTestConnection(&a->session, &transport, kVideo, zeltest::StandardTestFormats(),
                                          ZEL_PROFILE_AVPF) != nullptr;
    }
    using SenderRef = std::unique_ptr<ZelClientSender, void (*)(ZelClientSender *)>;
    // The source as a's local source (started, "TEST" 96 selected) and as
    // this session's remote source; null when either fails.
    SenderRef Call(Sending *a, ZelUint32 primary, ZelUint32 secondary)
    {
        ZelSource source;
        ZelSourceConstruct(&source, kVideo, primary, alloc.get());
        source.secondaryId = secondary;
        source.secondaryIdPresent = 1;
        ZelUint32 status = 99;
        SenderRef sender(ZelClientMediaSessionRegisterLocalSource(&a->session, &source, nullptr, &status),
                         [](ZelClientSender *s) {
                             if (s != nullptr)
                                 ZelClientSenderRemoveReference(s);
                         });
        bool ok = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr) != nullptr;
        ZelSourceDestruct(&source);
        ZelMedia format;
        ZelMediaConstruct(&format, 96, "TEST", alloc.get());
        format.clockRate = 90000;
        ok = ok && sender != nullptr && ZelClientMediaSessionStartSource(&a->session, primary) &&
             ZelClientSenderSelectCodec(sender.get(), &format);
        ZelMediaDestruct(&format);
        if (!ok)
            sender.reset();
        return sender;
    }
    // Frames "frame 0" onwards through the sender's encoder, the timers
    // (the video shaper's among them) run on virtual time after each.
    void SendFrames(ZelClientSender *sender, int count)
    {
        ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
        ASSERT_NE(encoder, nullptr);
        for (int i = 0; i < count; i++)
        {
            std::string bytes = "frame " + std::to_string(i);
            ZelMediaFormat f;
            ZelMediaFormatConstruct(&f, 0);
            ZelMediaSample sample;
            ZelMediaSampleConstruct(&sample, bytes.data(), (ZelUint32)bytes.size(), 1, &f, ZEL_MEDIA_TYPE_VIDEO,
                                    alloc.get());
            ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &sample);
            ZelMediaSampleDestruct(&sample);
            ZelMediaFormatDestruct(&f);
            ZelTimeVirtualClockAdvance(20 * 1000000LL);
            ZelTimerManagerExecute(&timers, 0);
        }
        ZelClientSenderReleaseEncoder(sender, encoder);
    }
};

TEST_F(ClientSessionPeerTest, GStreamerRetransmissionReachesTheDecoderAndClearsTheNack)
{
    ASSERT_TRUE(made);
    zeltest::TestCodec().nackWindow = 64;  // the decoder keeps NACKs for its last 64 packets
    zelmediatest::UdpSocket relay, feed;
    ASSERT_TRUE(relay.ok() && feed.ok());
    std::uint16_t gstIn = zelmediatest::FreeUdpPort(), gstRtcp = zelmediatest::FreeUdpPort();
    zelmediatest::GstLaunch gst(
        {"rtpsession", "name=s", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(gstIn),
         "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=TEST,payload=96", "!", "rtprtxsend",
         "payload-type-map=application/x-rtp-pt-map,96=(uint)98",
         "ssrc-map=application/x-rtp-ssrc-map,4660=(uint)22136", "!", "s.send_rtp_sink", "s.send_rtp_src", "!",
         "udpsink", "host=127.0.0.1", "port=" + std::to_string(relay.port()), "sync=false", "udpsrc",
         "address=127.0.0.1", "port=" + std::to_string(gstRtcp), "caps=application/x-rtcp", "!", "s.recv_rtcp_sink"});
    ASSERT_TRUE(gst.WaitUntilPlaying(kWaitMs)) << gst.output();
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, relay.port(), gstRtcp,
                                           zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF));
    const ZelUint16 port = zeltest::TestConnectionPort(&session, kVideo, 0);
    ASSERT_NE(port, 0);

    ZelSource source;
    ZelSourceConstruct(&source, kVideo, kSsrc, alloc.get());
    source.secondaryId = kRtxSsrc;
    source.secondaryIdPresent = 1;
    ASSERT_NE(ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr), nullptr);
    ZelSourceDestruct(&source);

    for (int i = 0; i < 8; i++)
        ASSERT_TRUE(feed.SendTo(gstIn, Rtp(96, (ZelUint16)(1000 + i), 3000u * i, kSsrc, "frame " + std::to_string(i))));
    for (int i = 0; i < 8; i++)
    {
        Bytes d;
        ASSERT_TRUE(relay.Receive(&d, kWaitMs)) << gst.output();
        if (SequenceOf(d) != 1002) {
            ASSERT_TRUE(relay.SendTo(port, d));
        }
    }
    ASSERT_TRUE(DecodesReach(7));

    std::unique_ptr<ZelClientReceiver, void (*)(ZelClientReceiver *)> held(
        ZelClientMediaSessionFindReceiver(&session, kSsrc),
        [](ZelClientReceiver *r) { ZelClientReceiverRemoveReference(r); });
    ZelClientReceiver *receiver = held.get();
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(ZelClientReceiverSendNack(receiver, 1002));  // as the decoder asks for a missing packet
    EXPECT_TRUE(ZelClientReceiverIsNackPending(receiver, 1002));
    // The NACK leaves with the connection's next RTCP packet.
    Bytes copy;
    bool answered = false;
    for (int i = 0; i < 100 && !answered; i++)
    {
        ZelTimeVirtualClockAdvance(100 * 1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        answered = relay.Receive(&copy, 100);
    }
    ASSERT_TRUE(answered) << gst.output();
    EXPECT_EQ(copy[1] & 0x7F, 98);
    EXPECT_EQ(SsrcOf(copy), kRtxSsrc);
    ASSERT_TRUE(relay.SendTo(port, copy));
    ASSERT_TRUE(DecodesReach(8));
    zeltest::DecodeCall last = zeltest::TestCodec().Decodes().back();
    EXPECT_EQ(last.payloadType, 96u);
    EXPECT_EQ(last.ssrc, kSsrc);
    EXPECT_EQ(last.sequence, 1002);
    EXPECT_EQ(last.bytes, "frame 2");
    EXPECT_FALSE(ZelClientReceiverIsNackPending(receiver, 1002));
}

// Two sessions in a call on loopback, both under the feedback profile: the
// receiving session's NACK for a packet the relay dropped goes over RTCP to
// the sending session, whose sender answers with an RTX copy that the
// receiving session rebuilds and decodes, clearing the NACK. Then the
// sending session's bandwidth feedback reaches the receiving one.
TEST_F(ClientSessionPeerTest, TheSendersRtxAnswerClearsTheReceiversNack)
{
    ASSERT_TRUE(made);
    zeltest::TestCodec().nackWindow = 64;
    const ZelUint32 primary = 0x5151, secondary = 0x5252;
    Sending a;
    ASSERT_TRUE(MakeSending(&a));
    zelmediatest::UdpSocket relay;
    ASSERT_TRUE(relay.ok());
    const ZelUint16 bRtp = zeltest::TestConnectionPort(&session, kVideo, 0);
    const ZelUint16 bRtcp = zeltest::TestConnectionPort(&session, kVideo, 1);
    // a's media goes through the relay, its RTCP straight to b; b answers
    // a directly.
    ASSERT_TRUE(zeltest::AimTestConnection(&a.session, &transport, kVideo, relay.port(), bRtcp,
                                           zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF));
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo,
                                           zeltest::TestConnectionPort(&a.session, kVideo, 0),
                                           zeltest::TestConnectionPort(&a.session, kVideo, 1),
                                           zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF));
    SenderRef sender = Call(&a, primary, secondary);
    ASSERT_NE(sender, nullptr);
    SendFrames(sender.get(), 4);

    // The next datagram of a at the relay, the session's timers (the video
    // shaper's among them) running on virtual time meanwhile.
    auto next = [&](Bytes *d) {
        for (int i = 0; i < 200; i++)
        {
            ZelTimeVirtualClockAdvance(20 * 1000000LL);
            ZelTimerManagerExecute(&timers, 0);
            if (relay.Receive(d, 20))
                return true;
        }
        return false;
    };
    ZelUint16 dropped = 0;
    for (int i = 0; i < 4; i++)
    {
        Bytes d;
        ASSERT_TRUE(next(&d)) << i;
        if (i == 2)
            dropped = SequenceOf(d);
        else
            ASSERT_TRUE(relay.SendTo(bRtp, d));
    }
    ASSERT_TRUE(DecodesReach(3));

    std::unique_ptr<ZelClientReceiver, void (*)(ZelClientReceiver *)> receiver(
        ZelClientMediaSessionFindReceiver(&session, primary),
        [](ZelClientReceiver *r) { ZelClientReceiverRemoveReference(r); });
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(ZelClientReceiverSendNack(receiver.get(), dropped));
    Bytes copy;
    ASSERT_TRUE(next(&copy));
    EXPECT_EQ(copy[1] & 0x7F, 98);
    EXPECT_EQ(SsrcOf(copy), secondary);
    ASSERT_TRUE(relay.SendTo(bRtp, copy));
    ASSERT_TRUE(DecodesReach(4));
    zeltest::DecodeCall last = zeltest::TestCodec().Decodes().back();
    EXPECT_EQ(last.payloadType, 96u);
    EXPECT_EQ(last.ssrc, primary);
    EXPECT_EQ(last.sequence, dropped);
    EXPECT_EQ(last.bytes, "frame 2");
    EXPECT_FALSE(ZelClientReceiverIsNackPending(receiver.get(), dropped));
    ZelClientSenderStatistics statistics;
    ASSERT_TRUE(ZelClientSenderGetStatistics(sender.get(), &statistics));
    EXPECT_GE(statistics.nacksReceived, 1u);  // the NACK repeats in each RTCP packet until cleared
    EXPECT_EQ(statistics.packetsRetransmitted, 1u);

    // The bandwidth estimator's feedback leaves on a's first connection and
    // reaches b's estimator (206/15, the available link bit rate).
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), ZEL_ABA_RATE_NONE);
    ASSERT_TRUE(ZelClientMediaSessionSendAbaFeedback(&a.session, 0, 0, 0, 0, 777000, 0, 0, ZEL_ABA_FEEDBACK_ALBR));
    EXPECT_TRUE(zelsessiontest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20 * 1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        return ZelClientMediaSessionGetAvailableSendBandwidth(&session) == 777000u;
    }));
}

// The SRTP plug-in under a session's audio connection, sending to another
// implementation: ffmpeg reads the session's PCMU stream from an SDP whose
// crypto attribute (RFC 4568) carries the connection's own master key, with
// the 80- and the 32-bit tag, and decodes the G.711 round trip of the input.
TEST_F(ClientSessionPeerTest, FfmpegDecodesTheSessionsSrtpStream)
{
    ASSERT_TRUE(SrtpPlugInInitialize());
    SrtpFactory factory;
    SrtpFactoryConstruct(&factory, ZelAllocatorGetDefault());
    const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO, id = 0x3131;
    const std::vector<zeltest::TestFormat> pcmu = {{0, "PCMU", -1, 8000}};
    std::vector<ZelInt16> audio = audio_plugin_test::SpeechLike(160 * 50, 8000, 3);
    std::vector<ZelInt16> expected(4000);  // what ffmpeg's half second holds
    for (size_t i = 0; i < expected.size(); i++)
    {
        ZelUint8 code;
        ZelAudioG711EncodeMulaw(&audio[i], 1, &code);
        expected[i] = ZelAudioG711MulawToLinear(code);
    }
    char dir[] = "/tmp/zel-session-srtp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (ZelUint32 tag : {80u, 32u})
    {
        SCOPED_TRACE(tag);
        struct Sending
        {
            ZelClientMediaSession session = {};
            ~Sending()
            {
                if (session.state != nullptr)
                    ZelClientMediaSessionDestruct(&session);
            }
        } a;
        ASSERT_NE(ZelClientMediaSessionConstructWithSrtp(
                      &a.session, &cname, &name, ZEL_FALSE, nullptr, &timers,
                      reinterpret_cast<ZelSrtpSessionFactory *>(SrtpFactoryGetBase(&factory)), alloc.get(), nullptr),
                  nullptr);
        ZelClientMediaSessionRegisterEncoderPlugIn(&a.session, "PCMU", ZelPcmuEncoderPlugInGetOps(), 0);
        zeltest::TestCrypto crypto;
        crypto.tagBits = tag;
        ASSERT_NE(zeltest::AddTestConnection(&a.session, &transport, kAudio, pcmu, ZEL_PROFILE_AVP, crypto), nullptr);
        std::string key = zeltest::TestConnectionKeyAndSalt(&a.session, kAudio);
        ASSERT_EQ(key.size(), 30u);
        std::string inline64(ZEL_BASE64_ENCODED_SIZE(key.size()), '\0');
        ZelBase64Encode(key.data(), (ZelUint32)key.size(), inline64.data());
        inline64.resize(strlen(inline64.c_str()));

        std::uint16_t port = zelmediatest::FreeUdpPort();
        std::string stem = std::string(dir) + "/" + std::to_string(tag), sdp = stem + ".sdp", raw = stem + ".raw";
        {
            std::ofstream out(sdp);
            out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " << port
                << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_" << tag
                << " inline:" << inline64 << "\r\n";
        }
        audio_plugin_test::Child ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "verbose", "-protocol_whitelist",
                                         "file,udp,rtp,srtp", "-i", sdp, "-t", "0.5", "-f", "s16le", "-y", raw});
        // ffmpeg opens the stream's sockets, then sets its jitter buffer, then
        // probes the streams: with no packet yet the probe waits out its
        // ten-second read time-out, so the packets go as soon as it listens.
        ASSERT_TRUE(ffmpeg.WaitFor("setting jitter buffer size", 30000)) << ffmpeg.output();
        // ffmpeg's own key for what it would send back.
        crypto.keyAndSalt = std::string(30, '\x5A');
        ASSERT_TRUE(zeltest::AimTestConnection(&a.session, &transport, kAudio, port, (ZelUint16)(port + 1), pcmu,
                                               ZEL_PROFILE_AVP, crypto));

        ZelSource source;
        ZelSourceConstruct(&source, kAudio, id, alloc.get());
        ZelUint32 status = 99;
        std::unique_ptr<ZelClientSender, void (*)(ZelClientSender *)> sender(
            ZelClientMediaSessionRegisterLocalSource(&a.session, &source, nullptr, &status),
            [](ZelClientSender *s) { ZelClientSenderRemoveReference(s); });
        ZelSourceDestruct(&source);
        ASSERT_NE(sender, nullptr);
        ASSERT_TRUE(ZelClientMediaSessionStartSource(&a.session, id));
        ZelMedia format;
        ZelMediaConstruct(&format, 0, "PCMU", alloc.get());
        format.clockRate = 8000;
        ASSERT_TRUE(ZelClientSenderSelectCodec(sender.get(), &format));
        ZelMediaDestruct(&format);
        ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender.get());
        ASSERT_NE(encoder, nullptr);
        for (int i = 0; i < 50; i++)
        {
            audio_plugin_test::Frame f(std::vector<ZelInt16>(audio.begin() + i * 160, audio.begin() + (i + 1) * 160),
                                       8000, 1);
            EXPECT_TRUE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, f.sample()));
        }
        ZelClientSenderReleaseEncoder(sender.get(), encoder);
        ASSERT_EQ(ffmpeg.Wait(30000), 0) << ffmpeg.output();
        std::string bytes = quorveltest::ReadFileText(raw);
        std::vector<ZelInt16> got(bytes.size() / 2);
        memcpy(got.data(), bytes.data(), got.size() * 2);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
    SrtpFactoryDestruct(&factory);
    SrtpPlugInUninitialize();
}

// Two sessions in a call through the link relay, which drops a fifth of the
// datagrams: the receiving session's NACKs (205/1) and FIR (206/4) and the
// RTX copies the sending session answers with, captured on loopback, decode
// in tshark with no malformed packet. Bounded to a few seconds.
TEST_F(ClientSessionPeerTest, FeedbackAndRetransmissionsThroughTheRelayDecodeInTshark)
{
    ASSERT_TRUE(made);
    zeltest::TestCodec().nackWindow = 64;
    const ZelUint32 primary = 0x5151, secondary = 0x5252;
    Sending a;
    ASSERT_TRUE(MakeSending(&a));
    const ZelUint16 aRtp = zeltest::TestConnectionPort(&a.session, kVideo, 0);
    const ZelUint16 aRtcp = zeltest::TestConnectionPort(&a.session, kVideo, 1);
    const ZelUint16 bRtp = zeltest::TestConnectionPort(&session, kVideo, 0);
    const ZelUint16 bRtcp = zeltest::TestConnectionPort(&session, kVideo, 1);
    // The duration is a safety net: the relay ends when the test closes its input.
    zellinkrelay::LinkRelay relay(
        ZEL_LINKRELAY_PATH, {"--pair", std::to_string(aRtp) + ":" + std::to_string(bRtp), "--pair",
        std::to_string(aRtcp) + ":" + std::to_string(bRtcp), "--loss", "0.2", "--seed", "7", "--duration", "300"});
    ASSERT_EQ(relay.ports.size(), 4u);
    std::vector<std::uint16_t> watched = {aRtp, aRtcp, bRtp, bRtcp};
    for (ZelUint16 p : relay.ports)
        watched.push_back(p);
    zelcapture::PacketCapture capture(watched);
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_TRUE(zeltest::AimTestConnection(&a.session, &transport, kVideo, relay.ports[0], relay.ports[2],
                                           zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF));
    ASSERT_TRUE(zeltest::AimTestConnection(&session, &transport, kVideo, relay.ports[1], relay.ports[3],
                                           zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF));

    SenderRef sender = Call(&a, primary, secondary);
    ASSERT_NE(sender, nullptr);
    SendFrames(sender.get(), 40);
    ZelClientSenderStatistics statistics;
    ASSERT_TRUE(ZelClientSenderGetStatistics(sender.get(), &statistics));
    ASSERT_EQ(statistics.packetsSent, 40u);

    std::unique_ptr<ZelClientReceiver, void (*)(ZelClientReceiver *)> receiver(
        ZelClientMediaSessionFindReceiver(&session, primary),
        [](ZelClientReceiver *r) { ZelClientReceiverRemoveReference(r); });
    // What arrived settles, then the receiver asks for every gap, as a decoder
    // would, and for an intra frame; the timers run until the copies come.
    zelsessiontest::Eventually([&] { return zeltest::TestCodec().Decodes().size() >= 25; });
    ASSERT_NE(receiver, nullptr);
    std::set<ZelUint16> seen;
    ZelUint16 first = 0, last = 0;
    for (const zeltest::DecodeCall &d : zeltest::TestCodec().Decodes())
    {
        if (seen.empty() || (ZelInt16)(d.sequence - first) < 0)
            first = d.sequence;
        if (seen.empty() || (ZelInt16)(d.sequence - last) > 0)
            last = d.sequence;
        seen.insert(d.sequence);
    }
    size_t asked = 0;
    auto askForGaps = [&] {
        asked = 0;
        for (ZelUint16 seq = first; seq != last; seq++)
            if (seen.count(seq) == 0 && ZelClientReceiverSendNack(receiver.get(), seq))
                asked++;
    };
    askForGaps();
    ASSERT_GT(asked, 0u) << "the relay dropped nothing between " << first << " and " << last;
    ASSERT_TRUE(ZelClientMediaSessionSendFir(&session, kVideo, primary));
    // Feedback crosses the relay in real time while the sessions run on the
    // virtual clock: until the sender has a NACK the clock creeps (a
    // millisecond a poll, and polls soon pause), or the packets would age out
    // of its five-second cache before the NACK got there. The relay drops a
    // fifth of the feedback too, so the gaps are asked for again now and
    // then, as a receiver whose requests go unanswered does.
    int polls = 0;
    EXPECT_TRUE(zelsessiontest::Eventually([&] {
        if (++polls % 200 == 0)
            askForGaps();
        ZelTimeVirtualClockAdvance(1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        ZelClientSenderGetStatistics(sender.get(), &statistics);
        return statistics.nacksReceived > 0;
    }));
    EXPECT_TRUE(zelsessiontest::Eventually([&] {
        ZelTimeVirtualClockAdvance(20 * 1000000LL);
        ZelTimerManagerExecute(&timers, 0);
        ZelClientSenderGetStatistics(sender.get(), &statistics);
        return statistics.packetsRetransmitted > 0 && statistics.firsReceived > 0;
    })) << "retransmitted " << statistics.packetsRetransmitted << " of " << statistics.nacksReceived << " NACKs received, FIRs " << statistics.firsReceived << ", NACKs sent "
        << asked << " for " << first << ".." << last;

    std::string path = zelcapture::TemporaryPcapPath("zel-session-relay");
    ASSERT_GT(capture.Save(path), 0) << capture.error();
    std::vector<std::string> decodeAs;
    for (ZelUint16 p : {aRtp, bRtp, relay.ports[0], relay.ports[1]})
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(p) + ",rtp"});
    for (ZelUint16 p : {aRtcp, bRtcp, relay.ports[2], relay.ports[3]})
        decodeAs.insert(decodeAs.end(), {"-d", "udp.port==" + std::to_string(p) + ",rtcp"});
    auto count = [&](const std::string &filter) {
        std::vector<std::string> args = decodeAs;
        args.insert(args.end(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
        int status = -1;
        std::string out = zelcapture::Tshark(path, args, &status);
        EXPECT_EQ(status, 0) << out;
        return zelcapture::TsharkRows(out, 1).size();
    };
    EXPECT_GT(count("rtcp.pt == 205 && rtcp.rtpfb.fmt == 1"), 0u);
    EXPECT_GT(count("rtcp.pt == 206 && rtcp.psfb.fmt == 4"), 0u);
    EXPECT_GT(count("rtp.p_type == 98 && rtp.ssrc == 0x5252"), 0u);
    EXPECT_EQ(count("_ws.malformed || _ws.expert.severity == error"), 0u);
    unlink(path.c_str());
}

}  // namespace
