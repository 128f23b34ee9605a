// What the loopback call's tests share: the codecs' reference round trips,
// the test signal, and the exchanges of audio and video between the sides.
#ifndef ZEL_LOOP_CALL_TEST_SUPPORT_H
#define ZEL_LOOP_CALL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelClientMediaSession.h"
#include "ZelLinkRelayRunner.h"
#include "ZelLoopCall.h"
#include "ZelRateShaper.h"
#include "ZelSpeexPlugIn.h"

namespace zelloopcalltest {

using zelloopcall::AudioCodec;
using zelloopcall::CallOptions;
using zelloopcall::Endpoint;
using zelloopcall::LoopCall;
using zelloopcall::WaitUntil;

// G.711 mu-law, as the standard's reference coder computes it.
inline ZelUint8 MulawEncode(ZelInt16 sample)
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
inline ZelInt16 MulawDecode(ZelUint8 code)
{
    code = (ZelUint8)~code;
    int t = ((code & 0x0F) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return (ZelInt16)((code & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

// libspeex driven directly with the settings the engine's coder uses, one
// frame per packet, encoder and decoder states running across the frames.
inline std::vector<ZelInt16> SpeexRoundTrip(const std::vector<ZelInt16> &audio, ZelUint32 rate)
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
inline std::vector<ZelInt16> SpeechLike(ZelUint32 count, ZelUint32 rate, ZelUint32 seed)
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
inline std::vector<std::string> Warnings(zeltest::CapturingListener &log)
{
    std::vector<std::string> lines;
    for (const zeltest::CapturedRecord &r : log.Records())
        if (r.level <= ZEL_LOG_LEVEL_WARNING)
            lines.push_back(r.function + ": " + r.message);
    return lines;
}

// The same, each distinct line once with how often it came, and the
// namespace's UDP counters (a full receive buffer shows as RcvbufErrors).
inline std::string WarningsAndUdpCounters(zeltest::CapturingListener &log)
{
    std::vector<std::pair<std::string, int>> seen;
    for (const std::string &line : Warnings(log))
    {
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return s.first == line; });
        if (it == seen.end())
            seen.emplace_back(line, 1);
        else
            it->second++;
    }
    std::string text;
    for (const auto &[line, n] : seen)
        text += line + (n > 1 ? " (x" + std::to_string(n) + ")" : std::string()) + "; ";
    std::ifstream snmp("/proc/net/snmp");
    std::string row;
    while (std::getline(snmp, row))
        if (row.rfind("Udp:", 0) == 0)
            text += "\n" + row;
    return text;
}

// Each side sends frames of the signal, a new one once all but two of those
// sent have been decoded at the far end, until count have gone each way
// and all but the first lead frames have arrived (a RED packet carries its
// first frame only as redundancy, which the far end does not decode).
// False when a frame is refused or stops arriving.
inline bool ExchangeAudio(LoopCall &call, ZelUint32 rate, ZelUint32 frames, ZelUint32 lead, std::vector<ZelInt16> *sentA,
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

// The packets waiting in A's video shaper, and how many it has dropped.
inline ZelClientShaperStatistics VideoShaperOfA(LoopCall &call)
{
    ZelClientShaperStatistics st{};
    ZelClientMediaSessionGetShaperStatistics(&call.a.lp.mediaSession, ZEL_CLIENT_MEDIA_TYPE_VIDEO,
                                             ZEL_RATE_SHAPER_QUEUE_NORM, 1, 0, &st);
    return st;
}

// A sends pictures of its camera, a new one once all but two of those sent
// have been shown at B and the last one has left A's video shaper, until
// count have been shown. The shaper sheds the top layer of a queue of two
// pictures that has waited past its threshold, which a sanitizer build's
// slow coding and a loaded machine's late pacing timer reach; one picture
// at a time in it keeps every picture whole. A failure (the frame refused,
// or pictures no longer arriving) is reported to GoogleTest. Each wait is
// bounded on its own: a sanitizer build codes a picture slowly.
inline ::testing::AssertionResult SendPictures(LoopCall &call, ZelUint32 count)
{
    zeltest::CapturingListener log;
    for (ZelUint32 sent = 0; sent < count; sent++)
    {
        if (!WaitUntil([&] { return call.b.ShownCount() + 2 >= sent && VideoShaperOfA(call).packets == 0; }))
            return ::testing::AssertionFailure() << call.b.ShownCount() << " of " << sent << " shown, "
                                                 << VideoShaperOfA(call).packets << " packets in A's shaper; "
                                                 << WarningsAndUdpCounters(log);
        const ZelUint32 answer = call.SendVideo(sent);
        if (answer != ZEL_CLIENT_SEND_FRAME_OK)
            return ::testing::AssertionFailure() << "picture " << sent << " refused with " << answer;
    }
    if (!WaitUntil([&] { return call.b.ShownCount() >= count; }))
        return ::testing::AssertionFailure() << call.b.ShownCount() << " of " << count << " shown, "
                                             << VideoShaperOfA(call).dropped << " packets dropped by A's shaper; "
                                             << WarningsAndUdpCounters(log);
    return ::testing::AssertionSuccess();
}

// Every picture B showed is A's encoder reconstruction of the top layer
// (width x height) of the same picture, in order, none missing.
inline void ExpectShownAreTopLayerReconstructions(LoopCall &call, ZelUint32 count, ZelUint32 width, ZelUint32 height)
{
    std::map<std::string, std::pair<ZelUint32, ZelUint32>> byHash;  // (layer, picture)
    for (ZelUint32 layer = 0; layer < call.reconstructions.size(); layer++)
    {
        ASSERT_EQ(call.reconstructions[layer].size(), count) << layer;
        for (ZelUint32 n = 0; n < count; n++)
            byHash.emplace(call.reconstructions[layer][n], std::make_pair(layer, n));
    }
    const std::vector<Endpoint::Shown> shown = call.b.ShownPictures();
    ASSERT_EQ(shown.size(), count);
    for (ZelUint32 n = 0; n < count; n++)
    {
        auto it = byHash.find(shown[n].md5);
        EXPECT_NE(it, byHash.end()) << "picture " << n << " (" << shown[n].width << "x" << shown[n].height
                                    << ") is no reconstruction";
        if (it == byHash.end())
            continue;
        EXPECT_EQ(it->second.second, n);
        EXPECT_EQ(it->second.first, (ZelUint32)call.reconstructions.size() - 1) << n;
        EXPECT_EQ(shown[n].width, width);
        EXPECT_EQ(shown[n].height, height);
    }
}

// The link relay built beside the tests.
class LinkRelay : public zellinkrelay::LinkRelay
{
public:
    explicit LinkRelay(const std::vector<std::string> &args) : zellinkrelay::LinkRelay(ZEL_LINKRELAY_PATH, args) {}
};

}  // namespace zelloopcalltest

#endif  // ZEL_LOOP_CALL_TEST_SUPPORT_H
