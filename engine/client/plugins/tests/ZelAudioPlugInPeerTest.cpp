// The plug-ins against outside peers run as separate processes: GStreamer's
// Speex and RED elements (RFC 5574, RFC 2198) over RTP stream files (RFC
// 4571 framing), ffmpeg's PCMU RTP sender on loopback, and tshark judging
// the RED packets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "TestFiles.h"
#include "ZelAudioPlugInTestSupport.h"
#include "ZelAudioG711.h"
#include "ZelCoreTestSupport.h"
#include "ZelGstLaunch.h"
#include "ZelPcapWriter.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRedPlugIn.h"
#include "ZelRedRtp.h"
#include "ZelSpeexPlugIn.h"

using namespace audio_plugin_test;
using zelcapture::RunProgram;
using zeltest::CountingAllocator;

namespace {

// The parts of an RTP packet the tests compare or rewrite, held in host byte order. Contributing
// sources, header extension and padding are not kept, so a parsed packet that had them serialises
// shorter than it arrived.
struct RtpPacket
{
    // Seven bits, 0 to 127: Serialise ORs it in unmasked, so a larger value would set the marker
    // bit.
    ZelUint8 payloadType;
    ZelUint16 sequence;
    ZelUint32 timestamp;
    bool marker;
    std::vector<ZelUint8> payload;
};

// Builds the 12-byte fixed header in network byte order and appends the payload. The first byte,
// 0x80, is version 2 with no padding, extension or contributing sources. Payload type 96 with the
// marker set gives 0xE0 as the second byte. The SSRC is constant, so a receiver sees all packets
// of a test as one source.
std::vector<ZelUint8> Serialise(const RtpPacket &p)
{
    std::vector<ZelUint8> out = {0x80, (ZelUint8)((p.marker ? 0x80 : 0) | p.payloadType),
                                 (ZelUint8)(p.sequence >> 8), (ZelUint8)p.sequence,
                                 (ZelUint8)(p.timestamp >> 24), (ZelUint8)(p.timestamp >> 16),
                                 (ZelUint8)(p.timestamp >> 8), (ZelUint8)p.timestamp,
                                 0x12, 0x34, 0x56, 0x78};
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

// The fixed header of a datagram; false when it is not RTP version 2.
bool ParseRtp(const std::vector<ZelUint8> &d, RtpPacket *p)
{
    if (d.size() < 12 || (d[0] >> 6) != 2)
        return false;
    // The low four bits count contributing sources of four bytes each, which follow the fixed
    // header.
    size_t at = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10)
    {
        if (d.size() < at + 4)
            return false;
        // An extension is a four-byte header whose last two bytes count the 32-bit words after it.
        // With one contributing source and an extension of two words, at goes from 16 to 28.
        at += 4 + 4 * ((size_t)d[at + 2] << 8 | d[at + 3]);
    }
    size_t end = d.size();
    if (d[0] & 0x20)
        end -= d.back();
    // Equality passes, so a packet that is all header parses with an empty payload.
    if (at > end)
        return false;
    p->payloadType = d[1] & 0x7F;
    p->marker = (d[1] & 0x80) != 0;
    p->sequence = (ZelUint16)(d[2] << 8 | d[3]);
    p->timestamp = (ZelUint32)d[4] << 24 | (ZelUint32)d[5] << 16 | (ZelUint32)d[6] << 8 | d[7];
    p->payload.assign(d.begin() + at, d.begin() + end);
    return true;
}

// A fresh name, held by the empty file made under it ("" when none).
std::string TempPath()
{
    char path[] = "/tmp/zel-audio-peer-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    // Only the name is needed; the file stays on disk so that no other mkstemp call can be given
    // the same name.
    close(fd);
    return path;
}

std::vector<ZelUint8> ReadFile(const std::string &path)
{
    return quorveltest::ReadFileBytes(path);
}

// RFC 4571: each packet behind its 16-bit length.
void WriteStream(const std::string &path, const std::vector<RtpPacket> &packets)
{
    std::ofstream out(path, std::ios::binary);
    for (const RtpPacket &p : packets)
    {
        // The length is big-endian and covers RTP header and payload but not its own two bytes: a
        // 300-byte packet is preceded by 0x01 0x2C.
        std::vector<ZelUint8> d = Serialise(p);
        out.put((char)(d.size() >> 8));
        out.put((char)d.size());
        out.write((const char *)d.data(), (std::streamsize)d.size());
    }
}

// Reads back the framing WriteStream uses. A frame that is not RTP version 2 is skipped, so the
// result can hold fewer packets than the file has frames; callers check the count.
std::vector<RtpPacket> ReadStream(const std::string &path)
{
    std::vector<ZelUint8> bytes = ReadFile(path);
    std::vector<RtpPacket> packets;
    size_t at = 0;
    while (at + 2 <= bytes.size())
    {
        size_t n = (size_t)bytes[at] << 8 | bytes[at + 1];
        // A last frame cut short ends the reading, and the packets before it are kept.
        if (at + 2 + n > bytes.size())
            break;
        RtpPacket p;
        if (ParseRtp(std::vector<ZelUint8>(bytes.begin() + at + 2, bytes.begin() + at + 2 + n), &p))
            packets.push_back(p);
        // Advances by the frame's own length whether or not it parsed, so one bad frame does not
        // shift those after it.
        at += 2 + n;
    }
    return packets;
}

// Joins little-endian byte pairs, matching the S16LE the pipelines ask for. The cast restores the
// sign: 0xFF 0xFF is 65535 as an int and becomes -1. An odd last byte is dropped, and an empty
// file gives no samples.
std::vector<ZelInt16> ReadSamples(const std::string &path)
{
    std::vector<ZelUint8> bytes = ReadFile(path);
    std::vector<ZelInt16> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (ZelInt16)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Runs one pipeline to its end and returns its exit status; output is replaced by what the program
// printed, which the tests show on failure. Pipeline elements and the "!" between them are
// separate arguments.
int Gst(const std::vector<std::string> &pipeline, std::string *output)
{
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    argv.insert(argv.end(), pipeline.begin(), pipeline.end());
    // Starts as a failure, so a run that leaves it unset is not taken for success.
    int status = -1;
    *output = RunProgram(argv, &status);
    return status;
}

// Owns what a test makes: codec instances from Make are released and files named by Path are
// deleted when the test ends, also after a failed ASSERT. Every instance made through Make shares
// one owner, so sent and delivered frames of an encoder and a decoder collect in the same place.
class AudioPlugInPeerTest : public ::testing::Test
{
protected:
    AudioPlugInPeerTest()
    {
        ZelSpeexPlugInInitialize();
        ZelRedPlugInInitialize();
        // The RED formats below name payload type 99 for both their blocks, and this entry is what
        // that number resolves to: Speex at 32000 Hz, one channel.
        owner.registry[99] = {"SPEEX", 32000, 1, ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps()};
    }
    ~AudioPlugInPeerTest() override
    {
        // The instances go first: they hold blocks of alloc, which the leak check below counts,
        // and their plug-ins must still be initialised.
        for (ZelCodecInstanceHead *h : made)
            ZelCodecInstanceRemoveReference(h);
        for (const std::string &p : paths)
            unlink(p.c_str());
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
        ZelRedPlugInUninitialize();
        ZelSpeexPlugInUninitialize();
    }
    // The test's file beside the empty one that holds its name; both go
    // with the test.
    std::string Path(const char *stem)
    {
        // Both names are recorded before the second file exists. If the test never creates it, the
        // later unlink simply fails.
        const std::string held = TempPath();
        if (held.empty())
            return "";
        paths.push_back(held);
        paths.push_back(held + "-" + stem);
        return paths.back();
    }
    // The fixture drops the reference, so a test must not release the result itself. A null result
    // is returned but not recorded.
    template <typename Ops>
    ZelCodecInstanceHead *Make(const Ops *ops, const Format &f)
    {
        ZelCodecInstanceHead *h = Create(ops, f, owner, alloc.get());
        if (h != nullptr)
            made.push_back(h);
        return h;
    }
    // The encoder's packets for frames of the given samples, numbered from
    // sequence 1 and timestamp 0.
    std::vector<RtpPacket> EncodeStream(ZelCodecInstanceHead *encoder, ZelUint8 pt, ZelUint32 rate, ZelUint32 frame,
                                        int frames)
    {
        // Frames of an earlier call would otherwise be packed again under new numbers.
        owner.sent.clear();
        // The signal depends only on these arguments: the last test calls SpeechLike with the same
        // count, rate and 3 to rebuild the encoder's input, so both calls must change together.
        std::vector<ZelInt16> audio = SpeechLike(frame * frames, rate, 3);
        std::vector<RtpPacket> packets;
        ZelUint32 timestamp = 0;
        for (int i = 0; i < frames; i++)
        {
            Frame f(std::vector<ZelInt16>(audio.begin() + i * frame, audio.begin() + (i + 1) * frame), rate, 1);
            ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, f.sample());
        }
        ZelUint16 sequence = 1;
        // Packets are made from what the encoder sent, not from what it was fed, so there may be
        // fewer than frames: the RED encoder gives 12 for 13.
        for (const Sent &s : owner.sent)
        {
            // The increment is added before the packet is stamped, so each timestamp already
            // includes its own packet's increment.
            timestamp += s.info.timestampIncrement;
            packets.push_back({pt, sequence++, timestamp, s.info.marker != 0, s.bytes});
        }
        return packets;
    }
    CountingAllocator alloc;
    Owner owner;
    std::vector<ZelCodecInstanceHead *> made;
    std::vector<std::string> paths;
};

TEST_F(AudioPlugInPeerTest, GstreamerDecodesTheSpeexEncodersRtp)
{
    // 16000 Hz is not above the ultra-wideband limit, so this is wideband: 320 samples, or 20 ms,
    // to a frame.
    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *encoder = Make(ZelSpeexEncoderPlugInGetOps(), format);
    ZelCodecInstanceHead *decoder = Make(ZelSpeexDecoderPlugInGetOps(), format);
    std::vector<RtpPacket> packets = EncodeStream(encoder, 100, 16000, 320, 25);
    ASSERT_EQ(packets.size(), 25u);
    owner.delivered.clear();
    std::vector<ZelInt16> ours;
    for (const RtpPacket &p : packets)
        Feed(decoder, p.sequence, p.timestamp, p.payload);
    for (const Delivered &d : owner.delivered)
        ours.insert(ours.end(), d.samples.begin(), d.samples.end());
    std::string in = Path("speex.rtp"), out = Path("speex.raw"), log;
    WriteStream(in, packets);
    // The capabilities are spelled out because a bare file of framed packets does not carry the
    // clock rate, codec or payload type.
    ASSERT_EQ(Gst({"filesrc", "location=" + in, "!",
                   "application/x-rtp-stream,media=audio,clock-rate=16000,encoding-name=SPEEX,payload=100", "!",
                   "rtpstreamdepay", "!", "rtpspeexdepay", "!", "speexdec", "!", "audio/x-raw,format=S16LE", "!",
                   "filesink", "location=" + out},
                  &log),
              0)
        << log;
    std::vector<ZelInt16> theirs = ReadSamples(out);
    ASSERT_EQ(theirs.size(), ours.size());
    // Both run libspeex's decoder with its defaults over the same bytes.
    EXPECT_EQ(theirs, ours);
}

TEST_F(AudioPlugInPeerTest, GstreamerSpeexRtpDecodesInThePlugIn)
{
    std::string out = Path("gst-speex.rtp"), log;
    ASSERT_EQ(Gst({"audiotestsrc", "num-buffers=25", "samplesperbuffer=320", "wave=sine", "freq=300", "!",
                   "audio/x-raw,format=S16LE,rate=16000,channels=1", "!", "speexenc", "!", "rtpspeexpay", "pt=100",
                   "!", "rtpstreampay", "!", "filesink", "location=" + out},
                  &log),
              0)
        << log;
    std::vector<RtpPacket> packets = ReadStream(out);
    // A lower bound only, as the exact number of packets is up to GStreamer's encoder and
    // payloader.
    ASSERT_GE(packets.size(), 20u);
    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *decoder = Make(ZelSpeexDecoderPlugInGetOps(), format);
    SpeexBits bits;
    speex_bits_init(&bits);
    // The reference decoder must use the plug-in's mode for 16000 Hz. It is created once, outside
    // the loop, because Speex carries decoder state from frame to frame.
    void *direct = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    std::vector<ZelInt16> expected;
    for (const RtpPacket &p : packets)
    {
        EXPECT_TRUE(Feed(decoder, p.sequence, p.timestamp, p.payload));
        speex_bits_read_from(&bits, (const char *)p.payload.data(), (int)p.payload.size());
        std::vector<ZelInt16> frame(320);
        // speex_decode_int returns 0 for each frame it decodes and nonzero at the end of the bits,
        // so a packet holding several frames is decoded whole.
        while (speex_decode_int(direct, &bits, frame.data()) == 0)
            expected.insert(expected.end(), frame.begin(), frame.end());
    }
    speex_decoder_destroy(direct);
    speex_bits_destroy(&bits);
    std::vector<ZelInt16> ours;
    for (const Delivered &d : owner.delivered)
        ours.insert(ours.end(), d.samples.begin(), d.samples.end());
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(owner.lost, 0u);
    double energy = 0;
    for (ZelInt16 s : ours)
        energy += (double)s * s;
    // Equal output could still be silence on both sides. A mean square above 1e4 is an RMS level
    // above 100. With no samples the quotient is not a number, and the check fails as well.
    EXPECT_GT(energy / (double)ours.size(), 1e4) << "the tone came through";
}

TEST_F(AudioPlugInPeerTest, GstreamerRedDecoderRepairsTheRedStream)
{
    Format red{96, "RED", 32000, 1, {99, 99}};
    ZelCodecInstanceHead *encoder = Make(ZelRedEncoderPlugInGetOps(), red);
    std::vector<RtpPacket> packets = EncodeStream(encoder, 96, 32000, 640, 13);
    ASSERT_EQ(packets.size(), 12u);
    std::string whole = Path("red.rtp"), lossy = Path("red-lossy.rtp"), a = Path("red.raw"), b = Path("red-lossy.raw");
    WriteStream(whole, packets);
    std::vector<RtpPacket> dropped = packets;
    // Removes sequence number 6 and leaves the others unchanged, so the receiver sees a jump from
    // 5 to 7. The loss is in mid-stream because the repair needs a following packet.
    dropped.erase(dropped.begin() + 5);
    WriteStream(lossy, dropped);
    for (auto [in, out] : {std::make_pair(whole, a), std::make_pair(lossy, b)})
    {
        std::string log;
        ASSERT_EQ(Gst({"filesrc", "location=" + in, "!",
                       "application/x-rtp-stream,media=audio,clock-rate=32000,encoding-name=SPEEX,payload=96", "!",
                       "rtpstreamdepay", "!", "rtpreddec", "pt=96", "!", "rtpspeexdepay", "!", "speexdec", "!",
                       "audio/x-raw,format=S16LE", "!", "filesink", "location=" + out},
                      &log),
                  0)
            << log;
    }
    // Every primary frame decodes, and with one packet lost its frame comes
    // back from the next packet's redundant block.
    std::vector<ZelInt16> clean = ReadSamples(a), repaired = ReadSamples(b);
    // Twelve packets of one 640-sample frame, 7680 samples. The comparison after it is exact, so a
    // concealed frame in place of the recovered one would fail.
    EXPECT_EQ(clean.size(), 12u * 640);
    EXPECT_EQ(repaired, clean);
}

TEST_F(AudioPlugInPeerTest, GstreamerRedEncoderOutputDecodesInThePlugIn)
{
    std::string out = Path("gst-red.rtp"), log;
    ASSERT_EQ(Gst({"audiotestsrc", "num-buffers=12", "samplesperbuffer=640", "wave=sine", "freq=500", "!",
                   "audio/x-raw,format=S16LE,rate=32000,channels=1", "!", "speexenc", "!", "rtpspeexpay", "pt=99",
                   "!", "rtpredenc", "pt=96", "distance=1", "!", "rtpstreampay", "!", "filesink", "location=" + out},
                  &log),
              0)
        << log;
    std::vector<RtpPacket> packets = ReadStream(out);
    ASSERT_GE(packets.size(), 10u);
    Format red{96, "RED", 32000, 1, {99, 99}};
    for (bool lose : {false, true})
    {
        // A fresh owner for each round starts the delivered and lost counts at zero. It needs the
        // registry copy to resolve the inner payload type 99.
        Owner o;
        o.registry = owner.registry;
        ZelCodecInstanceHead *decoder = Create(ZelRedDecoderPlugInGetOps(), red, o, alloc.get());
        ASSERT_NE(decoder, nullptr);
        for (size_t i = 0; i < packets.size(); i++)
            if (!(lose && i == 4)) {
                EXPECT_TRUE(Feed(decoder, packets[i].sequence, packets[i].timestamp, packets[i].payload));
            }
        // The count is the same in both rounds: with 12 packets and one withheld, 11 are fed and
        // 12 frames are delivered. The recovered packet still counts as lost.
        EXPECT_EQ(o.delivered.size(), packets.size()) << "lost " << lose;
        EXPECT_EQ(o.lost, lose ? 1u : 0u);
        // This decoder came from Create, not Make, so the fixture does not know it; it must go
        // before its owner leaves scope.
        ZelCodecInstanceRemoveReference(decoder);
    }
}

TEST_F(AudioPlugInPeerTest, TsharkDissectsTheRedBlocks)
{
    Format red{96, "RED", 32000, 1, {99, 99}};
    ZelCodecInstanceHead *encoder = Make(ZelRedEncoderPlugInGetOps(), red);
    std::vector<RtpPacket> packets = EncodeStream(encoder, 96, 32000, 640, 6);
    ASSERT_EQ(packets.size(), 5u);
    std::string path = Path("red.pcap");
    {
        // The block closes the capture before tshark opens it.
        zelcapture::PcapWriter writer(path);
        ASSERT_TRUE(writer.ok());
        for (const RtpPacket &p : packets)
            ASSERT_TRUE(writer.AddUdp(5004, 5004, Serialise(p)));
        ASSERT_TRUE(writer.Close());
    }
    int status = -1;
    // Nothing in the capture says that port 5004 carries RTP or that payload type 96 is RED, so
    // both are given as options.
    std::string text = zelcapture::Tshark(
        path,
        {"-d", "udp.port==5004,rtp", "-o", "rtp.rfc2198_payload_type:96", "-T", "fields", "-e", "rtp.p_type", "-e",
         "rtp.timestamp-offset", "-e", "rtp.block-length", "-e", "_ws.malformed"},
        &status);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<std::string>> rows = zelcapture::TsharkRows(text, 4);
    ASSERT_EQ(rows.size(), packets.size()) << text;
    for (size_t i = 0; i < rows.size(); i++)
    {
        // A redundant block's header is four bytes, ending in a 14-bit timestamp offset and a
        // 10-bit length. The length is the low two bits of byte 2 and all of byte 3: 0x01 and 0x2C
        // give 300.
        size_t redundantLength = (size_t)(packets[i].payload[2] & 0x03) << 8 | packets[i].payload[3];
        // The redundant block is one frame older than the primary: 640 samples, 20 ms at 32000 Hz.
        EXPECT_EQ(rows[i][1], "640") << text;
        EXPECT_EQ(rows[i][2], std::to_string(redundantLength)) << text;
        EXPECT_EQ(rows[i][3], "") << text;
    }
}

TEST_F(AudioPlugInPeerTest, FfmpegPcmuRtpDecodesAsFfmpegDecodesIt)
{
    // Opened before ffmpeg starts, because RunProgram returns only after the sender has finished;
    // the datagrams wait in the socket until the loop below reads them.
    zelmediatest::UdpSocket socket;
    ASSERT_TRUE(socket.ok());
    int status = -1;
    RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=8000:duration=0.5", "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp",
                "rtp://127.0.0.1:" + std::to_string(socket.port())},
               &status);
    ASSERT_EQ(status, 0);
    Format format{0, "PCMU", 8000};
    ZelCodecInstanceHead *decoder = Make(ZelPcmuDecoderPlugInGetOps(), format);
    std::vector<ZelUint8> codes;
    std::vector<ZelUint8> datagram;
    while (socket.Receive(&datagram, 1000))
    {
        RtpPacket p;
        ASSERT_TRUE(ParseRtp(datagram, &p));
        EXPECT_EQ(p.payloadType, 0);
        EXPECT_TRUE(Feed(decoder, p.sequence, p.timestamp, p.payload));
        codes.insert(codes.end(), p.payload.begin(), p.payload.end());
    }
    // Half a second at 8000 Hz with one byte per sample. A datagram lost on the way would show
    // here, before the decoders are compared.
    ASSERT_EQ(codes.size(), 4000u);
    std::string ul = Path("pcmu.ul");
    {
        // The block closes the file, so that all codes are written out before ffmpeg reads it.
        std::ofstream out(ul, std::ios::binary);
        out.write((const char *)codes.data(), (std::streamsize)codes.size());
    }
    std::string raw = RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1",
                                  "-i", ul, "-f", "s16le", "-"},
                                 &status);
    ASSERT_EQ(status, 0);
    std::vector<ZelInt16> theirs(raw.size() / 2);
    memcpy(theirs.data(), raw.data(), theirs.size() * 2);
    std::vector<ZelInt16> ours;
    for (const Delivered &d : owner.delivered)
        ours.insert(ours.end(), d.samples.begin(), d.samples.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(owner.lost, 0u);
}

TEST_F(AudioPlugInPeerTest, FfmpegDecodesThePcmuEncodersStreamFromAnSdp)
{
    Format format{0, "PCMU", 8000};
    ZelCodecInstanceHead *encoder = Make(ZelPcmuEncoderPlugInGetOps(), format);
    std::vector<RtpPacket> packets = EncodeStream(encoder, 0, 8000, 160, 50);
    ASSERT_EQ(packets.size(), 50u);
    zelmediatest::UdpSocket socket;
    ASSERT_TRUE(socket.ok());
    // This port is for ffmpeg to listen on, as the SDP tells it; the socket above only sends.
    std::uint16_t port = zelmediatest::FreeUdpPort();
    std::string sdp = Path("pcmu.sdp"), raw = Path("pcmu.raw");
    {
        std::ofstream out(sdp);
        out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " << port
            << " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    // The whitelist is needed because the SDP file makes ffmpeg open RTP over UDP from a file
    // input. The verbose log level is what prints the line waited for below.
    Child ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "verbose", "-protocol_whitelist", "file,udp,rtp", "-i", sdp,
                  "-t", "0.5", "-f", "s16le", "-y", raw});
    // ffmpeg opens the stream's sockets, then sets its jitter buffer, then
    // probes the streams: with no packet yet the probe waits out its
    // ten-second read time-out, so the packets go as soon as it listens.
    ASSERT_TRUE(ffmpeg.WaitFor("setting jitter buffer size", 30000)) << ffmpeg.output();
    // One second of audio is sent though ffmpeg stops after half, so it does not have to wait for
    // more packets to reach its limit.
    for (const RtpPacket &p : packets)
        ASSERT_TRUE(socket.SendTo(port, Serialise(p)));
    ASSERT_EQ(ffmpeg.Wait(30000), 0) << ffmpeg.output();
    // The G.711 round trip of the input, as far as ffmpeg's half second goes.
    std::vector<ZelInt16> audio = SpeechLike(160 * 50, 8000, 3);
    std::vector<ZelUint8> codes(audio.size());
    ZelAudioG711EncodeMulaw(audio.data(), (ZelUint32)audio.size(), codes.data());
    // 0.5 seconds at 8000 Hz, the first half of the 8000 samples encoded.
    std::vector<ZelInt16> expected(4000);
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = ZelAudioG711MulawToLinear(codes[i]);
    EXPECT_EQ(ReadSamples(raw), expected);
}

}  // namespace
