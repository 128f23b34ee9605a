// Calls between two complete endpoints in one process: real SCXP stacks,
// participants, media sessions, audio plug-ins and UDP sockets on
// 127.0.0.1. What arrives is judged against the codecs' own round trips
// computed here (G.711 by the standard's tables, Speex by libspeex directly).
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLoopCall.h"
#include "ZelSpeexPlugIn.h"
#include "gdi/ClientImage.h"

namespace {

using zelloopcall::AudioCodec;
using zelloopcall::CallOptions;
using zelloopcall::Endpoint;
using zelloopcall::LoopCall;
using zelloopcall::WaitUntil;

// G.711 mu-law, as the standard's reference coder computes it.
ZelUint8 MulawEncode(ZelInt16 sample)
{
    const int bias = 0x84, clip = 32635;
    int pcm = sample;
    int sign = (pcm >> 8) & 0x80;
    if (sign != 0)
        pcm = -pcm;
    if (pcm > clip)
        pcm = clip;
    pcm += bias;
    int exponent = 7;
    for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1)
        exponent--;
    int mantissa = (pcm >> (exponent + 3)) & 0x0F;
    return (ZelUint8)~(sign | (exponent << 4) | mantissa);
}
ZelInt16 MulawDecode(ZelUint8 code)
{
    code = (ZelUint8)~code;
    int t = ((code & 0x0F) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return (ZelInt16)((code & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// libspeex driven directly with the settings the engine's coder uses, one
// frame per packet, encoder and decoder states running across the frames.
std::vector<ZelInt16> SpeexRoundTrip(const std::vector<ZelInt16> &audio, ZelUint32 rate)
{
    int quality = 0;
    const SpeexMode *mode = ZelSpeexModeForClockRate(rate, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    void *encoder = speex_encoder_init(mode);
    void *decoder = speex_decoder_init(mode);
    int tuning = ZEL_SPEEX_PLC_TUNING, frameSize = 0;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(encoder, SPEEX_SET_PLC_TUNING, &tuning);
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    std::vector<ZelInt16> out;
    std::vector<char> packet(1280);
    std::vector<ZelInt16> frame((size_t)frameSize);
    for (size_t at = 0; at + (size_t)frameSize <= audio.size(); at += (size_t)frameSize)
    {
        speex_bits_reset(&bits);
        speex_encode_int(encoder, (spx_int16_t *)audio.data() + at, &bits);
        int n = speex_bits_write(&bits, packet.data(), (int)packet.size());
        speex_bits_read_from(&bits, packet.data(), n);
        speex_decode_int(decoder, &bits, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    speex_encoder_destroy(encoder);
    speex_decoder_destroy(decoder);
    speex_bits_destroy(&bits);
    return out;
}

// A speech-like signal: harmonics of a gliding pitch under a syllable
// envelope, with a seeded noise floor; different seeds give each side its
// own voice.
std::vector<ZelInt16> SpeechLike(ZelUint32 count, ZelUint32 rate, ZelUint32 seed)
{
    std::vector<ZelInt16> out(count);
    ZelUint32 state = seed * 2654435761u + 1;
    double phase = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const double t = (double)i / rate;
        const double pitch = 110.0 + 20.0 * seed + 30.0 * __builtin_sin(2 * 3.14159265 * 0.7 * t);
        phase += 2 * 3.14159265 * pitch / rate;
        const double envelope = 0.55 + 0.45 * __builtin_sin(2 * 3.14159265 * 3.1 * t);
        double v = 0;
        for (int h = 1; h <= 6; h++)
            v += __builtin_sin(h * phase) / h;
        state = state * 1664525u + 1013904223u;
        const double noise = ((double)(state >> 16) / 65536.0 - 0.5) * 500;
        out[i] = (ZelInt16)(v * 5000 * envelope + noise);
    }
    return out;
}

// What the engine logged at warning level or worse, for a failure's message.
std::vector<std::string> Warnings(zeltest::CapturingListener &log)
{
    std::vector<std::string> lines;
    for (const zeltest::CapturedRecord &r : log.Records())
        if (r.level <= ZEL_LOG_LEVEL_WARNING)
            lines.push_back(r.function + ": " + r.message);
    return lines;
}

class LoopCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(zelloopcall::InitializeModules()); }
    static void TearDownTestSuite() { zelloopcall::UninitializeModules(); }
};

// Each side sends frames of the signal, a new one once all but two of those
// sent have been decoded at the far end, until count have gone each way
// and all but the first lead frames have arrived (a RED packet carries its
// first frame only as redundancy, which the far end does not decode).
// False when a frame is refused or stops arriving.
bool ExchangeAudio(LoopCall &call, ZelUint32 rate, ZelUint32 frames, ZelUint32 lead, std::vector<ZelInt16> *sentA,
                   std::vector<ZelInt16> *sentB)
{
    const ZelUint32 frameSize = rate / 50;
    *sentA = SpeechLike(frames * frameSize, rate, 1);
    *sentB = SpeechLike(frames * frameSize, rate, 2);
    struct Way
    {
        Endpoint *from, *to;
        const std::vector<ZelInt16> *signal;
        ZelUint32 sent = 0;
        ZelUint32 refused = 0;
    } ways[] = {{&call.a, &call.b, sentA}, {&call.b, &call.a, sentB}};
    bool ok = WaitUntil([&] {
        bool done = true;
        for (Way &w : ways)
        {
            const ZelUint32 arrived = w.to->AudioFrames(call.AudioSourceId(w.from));
            if (w.sent < frames && arrived + lead + 2 >= w.sent)
            {
                std::vector<ZelInt16> frame(w.signal->begin() + w.sent * frameSize,
                                            w.signal->begin() + (w.sent + 1) * frameSize);
                if (call.SendAudio(w.from, frame) == ZEL_CLIENT_SEND_FRAME_OK)
                    w.sent++;
                else
                    w.refused++;
            }
            done = done && arrived + lead >= frames;
        }
        return done || ways[0].refused > 0 || ways[1].refused > 0;
    });
    return ok && ways[0].refused == 0 && ways[1].refused == 0;
}

struct AudioCase
{
    AudioCodec codec;
};
void PrintTo(const AudioCase &c, std::ostream *os) { *os << c.codec.name << "/" << c.codec.rate; }

class LoopCallAudioTest : public LoopCallTest, public ::testing::WithParamInterface<AudioCase>
{
};

// A calls B, B answers inside its callback; two seconds of speech go each
// way; B hangs up. What each side decodes is exactly the codec's round trip
// of what the other sent, the end reaches A as the peer's sources, the peer
// and then the end with reason 5, and nothing the endpoints allocated stays.
TEST_P(LoopCallAudioTest, CallCarriesTwoSecondsEachWayAndEndsOnHangUp)
{
    const AudioCodec codec = GetParam().codec;
    zeltest::CountingAllocator alloc;
    {
        CallOptions options;
        options.audio = codec;
        options.allocator = alloc.get();
        LoopCall call(options);
        ASSERT_TRUE(call.ok());

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events()) << " "
                                    << ::testing::PrintToString(call.b.Events());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        const ZelUint32 idA = call.AudioSourceId(&call.a), idB = call.AudioSourceId(&call.b);
        EXPECT_EQ(call.a.Events(), (std::vector<std::string>{"connected 0", "participant+ Bob",
                                                             "source+ " + std::to_string(idB)}));
        EXPECT_EQ(call.b.Events(), (std::vector<std::string>{"incoming", "participant+ Alice",
                                                             "source+ " + std::to_string(idA)}));
        // Nothing leaves before the peer asks for it.
        EXPECT_EQ(call.SendAudio(&call.a, std::vector<ZelInt16>(codec.rate / 50, 0)),
                  ZEL_CLIENT_SEND_FRAME_NOT_ENABLED);
        ASSERT_TRUE(call.ShowPeersSources());

        const ZelUint32 frames = 100;
        std::vector<ZelInt16> sentA, sentB;
        zeltest::CapturingListener log;
        const ZelUint32 lead = codec.name == "RED" ? 1 : 0;
        ASSERT_TRUE(ExchangeAudio(call, codec.rate, frames, lead, &sentA, &sentB))
            << call.a.AudioFrames(idB) << " and " << call.b.AudioFrames(idA) << " frames arrived; "
            << ::testing::PrintToString(Warnings(log));
        const std::vector<ZelInt16> atB = call.b.Audio(idA), atA = call.a.Audio(idB);
        std::vector<ZelInt16> wantAtB, wantAtA;
        if (codec.name == "PCMU")
        {
            for (ZelInt16 s : sentA)
                wantAtB.push_back(MulawDecode(MulawEncode(s)));
            for (ZelInt16 s : sentB)
                wantAtA.push_back(MulawDecode(MulawEncode(s)));
        }
        else
        {
            // RED's primary encoder starts at the second frame.
            const size_t skip = lead * codec.rate / 50;
            wantAtB = SpeexRoundTrip(std::vector<ZelInt16>(sentA.begin() + skip, sentA.end()), codec.rate);
            wantAtA = SpeexRoundTrip(std::vector<ZelInt16>(sentB.begin() + skip, sentB.end()), codec.rate);
        }
        EXPECT_EQ(atB.size(), wantAtB.size());
        EXPECT_TRUE(atB == wantAtB) << "A to B differs";
        EXPECT_EQ(atA.size(), wantAtA.size());
        EXPECT_TRUE(atA == wantAtA) << "B to A differs";

        call.a.ClearEvents();
        ASSERT_TRUE(call.HangUp(&call.b));
        ASSERT_TRUE(WaitUntil([&] { return call.a.Has("ended 5") && call.b.Has("ended 0"); }))
            << ::testing::PrintToString(call.a.Events());
        EXPECT_EQ(call.a.Events(), (std::vector<std::string>{"source- " + std::to_string(idB), "participant- Bob",
                                                             "ended 5"}));
        EXPECT_EQ(ZelLocalParticipantGetCallState(&call.a.lp), ZEL_LP_IDLE);
        EXPECT_EQ(ZelLocalParticipantGetCallState(&call.b.lp), ZEL_LP_IDLE);
    }
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopCallAudioTest,
                         ::testing::Values(AudioCase{{"PCMU", 8000}}, AudioCase{{"SPEEX", 8000}},
                                           AudioCase{{"SPEEX", 16000}}, AudioCase{{"SPEEX", 32000}},
                                           AudioCase{{"RED", 16000}}),
                         [](const ::testing::TestParamInfo<AudioCase> &info) {
                             return info.param.codec.name + std::to_string(info.param.codec.rate);
                         });

}  // namespace

namespace {

// The decoder judges packet ages and the display clock against the wall
// clock; under the sanitizers and with frames given as fast as they are
// shown, those limits (tested on their own) are off here.
struct RealTimeLimitsOff
{
    RealTimeLimitsOff()
    {
        for (ZelInt32 level = 1; level <= 3; level++)
            ZelH264SvcDecoderPlugInSetMaxPacketAge(level, ZEL_SVC_NO_LIMIT);
        ZelH264SvcDecoderPlugInSetClockRateCheck(ZEL_FALSE);
    }
    ~RealTimeLimitsOff()
    {
        const ZelInt64 defaults[] = {70000000, 50000000, 30000000};
        for (ZelInt32 level = 1; level <= 3; level++)
            ZelH264SvcDecoderPlugInSetMaxPacketAge(level, defaults[level - 1]);
        ZelH264SvcDecoderPlugInSetClockRateCheck(ZEL_TRUE);
    }
};

// PSNR in dB of the window's client image (its BT.601 luma) against the
// luma plane of a packed I420 picture of the same size; 0 when the sizes
// differ or nothing was drawn.
double ClientImageLumaPsnr(ZelWindow *window, const std::vector<ZelUint8> &i420, ZelUint32 width, ZelUint32 height)
{
    auto image = gdi::GetWindowClientImage(static_cast<win::HWND>(window->hwnd));
    if (!image || image->width != (int32_t)width || image->height != (int32_t)height ||
        i420.size() < (size_t)width * height)
        return 0;
    double sum = 0;
    for (ZelUint32 y = 0; y < height; y++)
        for (ZelUint32 x = 0; x < width; x++)
        {
            const uint32_t p = image->at((int32_t)x, (int32_t)y);
            const double r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            const double luma = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
            const double d = luma - i420[(size_t)y * width + x];
            sum += d * d;
        }
    const double mse = sum / ((double)width * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A's camera in two spatial layers (320x180 under 640x360) at 15 frame/s
// within 600 kbit/s, B showing it in a video window: every picture B's
// decoder shows is A's encoder reconstruction of that layer for the same
// picture, in order, none missing; each went through the window's picture
// queue and renderer thread, and what the window shows at the end is the
// last picture.
TEST_F(LoopCallTest, TwoLayerVideoReachesBobsWindowAsTheEncodersPictures)
{
    RealTimeLimitsOff limits;
    zeltest::CountingAllocator alloc;
    {
        CallOptions options;
        options.video.on = true;
        options.video.window = true;
        options.allocator = alloc.get();
        LoopCall call(options);
        ASSERT_TRUE(call.ok());
        ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events()) << " "
                                    << ::testing::PrintToString(call.b.Events());
        ASSERT_TRUE(call.ShowPeersSources());

        const ZelUint32 pictures = 45;  // three seconds
        zeltest::CapturingListener log;
        ZelUint32 sent = 0, answer = ZEL_CLIENT_SEND_FRAME_OK;
        const bool arrived = WaitUntil([&] {
            if (sent < pictures && call.b.ShownCount() + 2 >= sent)
            {
                answer = call.SendVideo(sent);
                if (answer != ZEL_CLIENT_SEND_FRAME_OK)
                    return true;
                sent++;
            }
            return call.b.ShownCount() >= pictures;
        });
        ASSERT_EQ(answer, ZEL_CLIENT_SEND_FRAME_OK);
        ASSERT_TRUE(arrived) << call.b.ShownCount() << " of " << sent << " shown; "
                             << ::testing::PrintToString(Warnings(log));

        // Each layer's reconstruction by picture.
        std::map<std::string, std::pair<ZelUint32, ZelUint32>> byHash;  // (layer, picture)
        for (ZelUint32 layer = 0; layer < call.reconstructions.size(); layer++)
        {
            ASSERT_EQ(call.reconstructions[layer].size(), pictures) << layer;
            for (ZelUint32 n = 0; n < pictures; n++)
                byHash.emplace(call.reconstructions[layer][n], std::make_pair(layer, n));
        }
        const std::vector<Endpoint::Shown> shown = call.b.ShownPictures();
        ASSERT_EQ(shown.size(), pictures);
        for (ZelUint32 n = 0; n < pictures; n++)
        {
            auto it = byHash.find(shown[n].md5);
            EXPECT_NE(it, byHash.end()) << "picture " << n << " (" << shown[n].width << "x" << shown[n].height
                                        << ") is no reconstruction";
            if (it == byHash.end())
                continue;
            EXPECT_EQ(it->second.second, n);
            // The top layer is shown.
            EXPECT_EQ(it->second.first, 1u) << n;
            EXPECT_EQ(shown[n].width, 640u);
            EXPECT_EQ(shown[n].height, 360u);
        }
        {
            std::lock_guard<std::mutex> g(call.b.mutex);
            EXPECT_EQ(call.b.windowDraws, pictures);
            EXPECT_GE(ClientImageLumaPsnr(call.Window(), call.b.lastShown, 640, 360), 35.0);
        }
        ASSERT_TRUE(call.HangUp(&call.b));
    }
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

}  // namespace
