#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "ZelAudioG711.h"
#include "ZelAudioPlugInTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelPcmuPlugIn.h"

using namespace audio_plugin_test;
using zeltest::CountingAllocator;

namespace {

// audioop.ulaw2lin over the codes 0 to 255 (16-bit samples).
const ZelInt16 kUlawReference[256] = {
    -32124, -31100, -30076, -29052, -28028, -27004, -25980, -24956, -23932, -22908, -21884, -20860, -19836, -18812, -17788, -16764,
    -15996, -15484, -14972, -14460, -13948, -13436, -12924, -12412, -11900, -11388, -10876, -10364, -9852, -9340, -8828, -8316,
    -7932, -7676, -7420, -7164, -6908, -6652, -6396, -6140, -5884, -5628, -5372, -5116, -4860, -4604, -4348, -4092,
    -3900, -3772, -3644, -3516, -3388, -3260, -3132, -3004, -2876, -2748, -2620, -2492, -2364, -2236, -2108, -1980,
    -1884, -1820, -1756, -1692, -1628, -1564, -1500, -1436, -1372, -1308, -1244, -1180, -1116, -1052, -988, -924,
    -876, -844, -812, -780, -748, -716, -684, -652, -620, -588, -556, -524, -492, -460, -428, -396,
    -372, -356, -340, -324, -308, -292, -276, -260, -244, -228, -212, -196, -180, -164, -148, -132,
    -120, -112, -104, -96, -88, -80, -72, -64, -56, -48, -40, -32, -24, -16, -8, 0,
    32124, 31100, 30076, 29052, 28028, 27004, 25980, 24956, 23932, 22908, 21884, 20860, 19836, 18812, 17788, 16764,
    15996, 15484, 14972, 14460, 13948, 13436, 12924, 12412, 11900, 11388, 10876, 10364, 9852, 9340, 8828, 8316,
    7932, 7676, 7420, 7164, 6908, 6652, 6396, 6140, 5884, 5628, 5372, 5116, 4860, 4604, 4348, 4092,
    3900, 3772, 3644, 3516, 3388, 3260, 3132, 3004, 2876, 2748, 2620, 2492, 2364, 2236, 2108, 1980,
    1884, 1820, 1756, 1692, 1628, 1564, 1500, 1436, 1372, 1308, 1244, 1180, 1116, 1052, 988, 924,
    876, 844, 812, 780, 748, 716, 684, 652, 620, 588, 556, 524, 492, 460, 428, 396,
    372, 356, 340, 324, 308, 292, 276, 260, 244, 228, 212, 196, 180, 164, 148, 132,
    120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0,
};

class PcmuPlugInTest : public ::testing::Test
{
protected:
    ~PcmuPlugInTest() override
    {
        if (decoder != nullptr)
            ZelCodecInstanceRemoveReference(decoder);
        if (encoder != nullptr)
            ZelCodecInstanceRemoveReference(encoder);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }
    CountingAllocator alloc;
    Owner owner;
    Format format{0, "PCMU", 8000};
    ZelCodecInstanceHead *decoder = nullptr;
    ZelCodecInstanceHead *encoder = nullptr;
};

TEST_F(PcmuPlugInTest, DecodesEveryCodeAsReferenceExpansion)
{
    decoder = Create(ZelPcmuDecoderPlugInGetOps(), format, owner, alloc.get());
    ASSERT_NE(decoder, nullptr);
    std::vector<ZelUint8> codes(256);
    for (int i = 0; i < 256; i++)
        codes[i] = (ZelUint8)i;
    ASSERT_TRUE(Feed(decoder, 1, 0, codes));
    ASSERT_EQ(owner.delivered.size(), 1u);
    const Delivered &d = owner.delivered[0];
    ASSERT_EQ(d.samples.size(), 256u);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(d.samples[i], kUlawReference[i]) << "code " << i;
    EXPECT_EQ(d.samples[0x80], 32124);
    EXPECT_EQ(d.samples[0x00], -32124);
    EXPECT_EQ(d.samples[0xFF], 0);
    EXPECT_EQ(d.samples[0x7F], 0);
}

TEST_F(PcmuPlugInTest, DecodedFrameCarriesTheWholeEncodingNameOfAnyLength)
{
    // Short names are carried on the delivery's stack, longer ones in a block
    // of their own; both arrive whole and nothing stays allocated.
    const std::string names[] = {"", "PCMU", std::string(31, 'a'), std::string(32, 'b'), std::string(40, 'c')};
    for (const std::string &name : names)
    {
        SCOPED_TRACE(name.size());
        Format named{0, name.c_str(), 8000};
        ZelCodecInstanceHead *instance = Create(ZelPcmuDecoderPlugInGetOps(), named, owner, alloc.get());
        ASSERT_NE(instance, nullptr);
        owner.delivered.clear();
        ASSERT_TRUE(Feed(instance, 1, 160, std::vector<ZelUint8>(160, 0x7F)));
        ASSERT_TRUE(Feed(instance, 2, 320, std::vector<ZelUint8>(160, 0x7F)));
        ASSERT_EQ(owner.delivered.size(), 2u);
        EXPECT_EQ(owner.delivered[0].name, name);
        EXPECT_EQ(owner.delivered[1].name, name);
        ZelCodecInstanceRemoveReference(instance);
    }
}

TEST_F(PcmuPlugInTest, DecodedFrameIsNarrowbandMonoNamedForTheFormat)
{
    // The format's own rate and channels do not matter: PCMU is 8000 Hz mono.
    Format odd{0, "PCMU", 16000, 2};
    decoder = Create(ZelPcmuDecoderPlugInGetOps(), odd, owner, alloc.get());
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(Feed(decoder, 7, 1234, std::vector<ZelUint8>(160, 0xFF)));
    ASSERT_EQ(owner.delivered.size(), 1u);
    EXPECT_EQ(owner.delivered[0].samples.size(), 160u);
    EXPECT_EQ(owner.delivered[0].sampleRate, 8000u);
    EXPECT_EQ(owner.delivered[0].channels, 1u);
    EXPECT_EQ(owner.delivered[0].name, "PCMU");
    EXPECT_EQ(owner.delivered[0].timestamp, 1234u);
    // Empty and missing payloads are refused.
    EXPECT_FALSE(Feed(decoder, 8, 1394, {}));
    EXPECT_FALSE(Feed(decoder, 9, 1554, {}, false));
}

TEST_F(PcmuPlugInTest, EncodesEverySampleAsTheG711Coder)
{
    encoder = Create(ZelPcmuEncoderPlugInGetOps(), format, owner, alloc.get());
    ASSERT_NE(encoder, nullptr);
    std::vector<ZelInt16> all(65536);
    for (int i = 0; i < 65536; i++)
        all[i] = (ZelInt16)(i - 32768);
    Frame frame(all, 8000, 1, 777);
    ASSERT_TRUE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample()));
    ASSERT_EQ(owner.sent.size(), 1u);
    std::vector<ZelUint8> expected(65536);
    ZelAudioG711EncodeMulaw(all.data(), 65536, expected.data());
    EXPECT_EQ(owner.sent[0].bytes, expected);
    const ZelClientFramePacketInfo &info = owner.sent[0].info;
    EXPECT_EQ(info.timestampIncrement, 65536u);
    EXPECT_EQ(info.marker, 0);
    EXPECT_EQ(info.captureTime, 777);
    EXPECT_EQ(info.shaperCategory, 1u);
    EXPECT_EQ(info.cacheable, 0);
}

// A frame at another rate or with more channels (an application's audio)
// goes out as 8000 Hz mono: one code and one timestamp tick per 8000-Hz
// sample, and the tone keeps its frequency and level.
TEST_F(PcmuPlugInTest, EncodesOtherRatesAndChannelsAsNarrowbandMono)
{
    const struct
    {
        ZelUint32 rate, channels;
    } cases[] = {{16000, 1}, {32000, 1}, {48000, 1}, {8000, 2}, {32000, 2}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        encoder = Create(ZelPcmuEncoderPlugInGetOps(), format, owner, alloc.get());
        ASSERT_NE(encoder, nullptr);
        owner.sent.clear();
        const ZelUint32 frames = c.rate / 50;  // 20 ms
        long n = 0;
        for (int f = 0; f < 50; f++)
        {
            std::vector<ZelInt16> pcm(frames * c.channels);
            for (ZelUint32 i = 0; i < frames; i++, n++)
                for (ZelUint32 ch = 0; ch < c.channels; ch++)
                    pcm[i * c.channels + ch] = (ZelInt16)std::lround(8000 * std::sin(2 * M_PI * 1000 * n / c.rate));
            Frame frame(pcm, c.rate, c.channels, f);
            ASSERT_TRUE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample()));
        }
        std::vector<double> decoded;
        for (const Sent &sent : owner.sent)
        {
            EXPECT_EQ(sent.info.timestampIncrement, sent.bytes.size());
            for (ZelUint8 code : sent.bytes)
                decoded.push_back(kUlawReference[code]);
        }
        // One second in, the converter's few samples of delay aside.
        EXPECT_LE(decoded.size(), 8000u);
        EXPECT_GE(decoded.size(), 8000u - 64u);
        ASSERT_GE(decoded.size(), 4000u);
        // The last half second: a 1 kHz sine of peak 8000, within 1 dB.
        auto peakDb = [&](double hz) {
            const double k = 2 * std::cos(2 * M_PI * hz / 8000);
            double s1 = 0, s2 = 0;
            for (size_t i = decoded.size() - 4000; i < decoded.size(); i++)
            {
                const double s0 = decoded[i] + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            return 10 * std::log10((s1 * s1 + s2 * s2 - k * s1 * s2) / (2000.0 * 2000.0)) -
                   20 * std::log10(32768.0);
        };
        EXPECT_NEAR(peakDb(1000), 20 * std::log10(8000 / 32768.0), 1.0);
        for (double other : {250.0, 500.0, 2000.0})
            EXPECT_LT(peakDb(other), peakDb(1000) - 30) << other << " Hz";
        ZelCodecInstanceRemoveReference(encoder);
        encoder = nullptr;
    }
}

TEST_F(PcmuPlugInTest, EncoderRefusesVideoAndAnswersFixedValues)
{
    encoder = Create(ZelPcmuEncoderPlugInGetOps(), format, owner, alloc.get());
    ASSERT_NE(encoder, nullptr);
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    ZelMediaFormat video = {ZEL_MEDIA_FORMAT_420};
    ZelUint8 pixels[16] = {};
    ZelMediaSample sample;
    ZelMediaSampleConstruct(&sample, pixels, sizeof pixels, 1, &video, 2, ZelAllocatorGetDefault());
    EXPECT_FALSE(ops->sendFrame(encoder, &sample));
    ZelMediaSampleDestruct(&sample);
    ZelUint32 low = 9, high = 9;
    ops->getBitRateRange(encoder, &low, &high);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(ops->getNominalBitRate(encoder), 0u);
    EXPECT_EQ(ops->getRetransmitCacheSize(encoder), 0u);
    EXPECT_FALSE(ops->isIntraNotPending(encoder));
    EXPECT_EQ(ops->stop, nullptr);
    EXPECT_EQ(ops->getMaxSpatialLayers(encoder), 1u);
    EXPECT_EQ(ZelPcmuDecoderPlugInGetOps()->getNackWindowCount, nullptr);
    EXPECT_EQ(ZelPcmuDecoderPlugInGetOps()->getType(), 1u);
}

// Once the first frame has sized the reused blocks, a steady stream costs
// the instance's allocator nothing: the decoder's frame is built over its
// own sample block and the encoder's payload keeps its one node.
TEST_F(PcmuPlugInTest, SteadyFramesAllocateNothingAfterTheFirst)
{
    struct Row
    {
        const char *what;
        bool decoding;
    };
    const Row rows[] = {{"decoder", true}, {"encoder", false}};
    const std::vector<ZelInt16> pcm(160, 1234);
    for (const Row &row : rows)
    {
        Owner o;
        CountingAllocator a;
        ZelCodecInstanceHead *instance =
            row.decoding ? Create(ZelPcmuDecoderPlugInGetOps(), format, o, a.get())
                         : Create(ZelPcmuEncoderPlugInGetOps(), format, o, a.get());
        ASSERT_NE(instance, nullptr) << row.what;
        Frame frame(pcm, 8000, 1, 100);
        auto one = [&](ZelUint16 i) {
            return row.decoding ? Feed(instance, i, i * 160u, std::vector<ZelUint8>(160, 0x23))
                                : ZelCodecInstanceEncoderOps(instance)->sendFrame(instance, frame.sample());
        };
        ASSERT_TRUE(one(0)) << row.what;
        const long before = a.requests();
        for (ZelUint16 i = 1; i <= 10; i++)
            ASSERT_TRUE(one(i)) << row.what << " frame " << i;
        EXPECT_EQ(a.requests(), before) << row.what;
        EXPECT_EQ(o.delivered.size() + o.sent.size(), 11u) << row.what;
        ZelCodecInstanceRemoveReference(instance);
        EXPECT_EQ(a.outstandingBlocks(), 0) << row.what;
    }
}

// A sender that keeps what it was handed (a packet cache) keeps each frame's
// own bytes while the encoder goes on, and every payload it is handed holds
// the "#PKT" entry alone, whatever the previous send did to its payload.
static std::vector<ZelMediaPayload> *g_kept;
static bool g_addPiece;

TEST_F(PcmuPlugInTest, KeptPayloadsHoldTheirOwnFrames)
{
    struct Row
    {
        const char *what;
        bool addPiece;  // the send adds a piece of its own to the payload
    };
    const Row rows[] = {{"plain sender", false}, {"sender adding a piece", true}};
    for (const Row &row : rows)
    {
        Owner o;
        o.ops.sendEncodedFrame = [](ZelCodecInstanceHead *, const ZelMediaPayload *payload,
                                    const ZelClientFramePacketInfo *, void *, ZelBool) -> ZelUint32 {
            g_kept->emplace_back();
            ZelMediaPayloadConstructCopy(&g_kept->back(), payload);
            if (g_addPiece)
            {
                ZelMediaPayloadDescription piece;
                ZelMediaPayloadDescriptionConstructAlloc(&piece, ZEL_MEDIA_PAYLOAD_RXH, 4, ZelAllocatorGetDefault());
                ZelMediaPayloadInsert((ZelMediaPayload *)payload, ZEL_MEDIA_PAYLOAD_RXH, &piece);
                ZelMediaPayloadDescriptionDestruct(&piece);
            }
            return 1;
        };
        std::vector<ZelMediaPayload> kept;
        kept.reserve(8);
        g_kept = &kept;
        g_addPiece = row.addPiece;
        CountingAllocator a;
        ZelCodecInstanceHead *e = Create(ZelPcmuEncoderPlugInGetOps(), format, o, a.get());
        ASSERT_NE(e, nullptr);
        for (int i = 0; i < 8; i++)
        {
            Frame frame(std::vector<ZelInt16>(160, (ZelInt16)(i * 1000)), 8000, 1, 0);
            ASSERT_TRUE(ZelCodecInstanceEncoderOps(e)->sendFrame(e, frame.sample())) << row.what;
        }
        ASSERT_EQ(kept.size(), 8u) << row.what;
        for (int i = 0; i < 8; i++)
        {
            EXPECT_EQ(ZelMediaPayloadGetCount(&kept[i]), 1u) << row.what << " frame " << i;
            const ZelDataBuffer *bytes = ZelAudioDecoderGetPacket(&kept[i]);
            ASSERT_NE(bytes, nullptr) << row.what << " frame " << i;
            ASSERT_EQ(ZelDataBufferGetLength(bytes), 160u) << row.what << " frame " << i;
            const ZelUint8 expected = ZelAudioG711LinearToMulaw((ZelInt16)(i * 1000));
            for (ZelUint32 at = 0; at < 160; at++)
                ASSERT_EQ(ZelDataBufferGetDataConst(bytes)[at], expected) << row.what << " frame " << i;
            ZelMediaPayloadDestruct(&kept[i]);
        }
        ZelCodecInstanceRemoveReference(e);
        EXPECT_EQ(a.outstandingBlocks(), 0) << row.what;
    }
}

// A receiver may keep a copy of a delivered frame and writes its level into
// the frame it is handed (as the engine's receiver does): each frame arrives
// as if new, and a kept copy keeps its own packet's samples while the
// decoder goes on.
struct Arrival
{
    ZelUint8 levelValid;
    ZelInt32 level;
    ZelUint8 speech;
};
static std::vector<ZelMediaFrame> *g_keptFrames;
static std::vector<Arrival> *g_arrivals;
static bool g_keepFrames;

TEST_F(PcmuPlugInTest, EachFrameArrivesAfreshAndKeptCopiesKeepTheirSamples)
{
    struct Row
    {
        const char *what;
        bool keep;  // the receiver keeps a copy of every frame
    };
    const Row rows[] = {{"receiver writing the level", false}, {"receiver keeping copies", true}};
    const ZelUint8 codes[] = {0x10, 0x90, 0x33, 0xC4};
    for (const Row &row : rows)
    {
        Owner o;
        o.ops.deliverFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *sample) {
            ZelMediaFrame *frame = (ZelMediaFrame *)sample;
            g_arrivals->push_back({frame->levelValid, frame->level, frame->speech});
            if (g_keepFrames)
            {
                g_keptFrames->emplace_back();
                ZelMediaFrameConstructCopy(&g_keptFrames->back(), frame);
            }
            frame->levelValid = 1;
            frame->level = -20;
            frame->speech = 1;
        };
        std::vector<ZelMediaFrame> kept;
        kept.reserve(8);
        std::vector<Arrival> arrivals;
        g_keptFrames = &kept;
        g_arrivals = &arrivals;
        g_keepFrames = row.keep;
        CountingAllocator a;
        ZelCodecInstanceHead *d = Create(ZelPcmuDecoderPlugInGetOps(), format, o, a.get());
        ASSERT_NE(d, nullptr);
        for (ZelUint16 i = 0; i < 4; i++)
            ASSERT_TRUE(Feed(d, i, i * 160u, std::vector<ZelUint8>(160, codes[i]))) << row.what;
        ASSERT_EQ(arrivals.size(), 4u) << row.what;
        for (size_t i = 0; i < arrivals.size(); i++)
        {
            EXPECT_EQ(arrivals[i].levelValid, 0) << row.what << " frame " << i;
            EXPECT_EQ(arrivals[i].level, 0) << row.what << " frame " << i;
            EXPECT_EQ(arrivals[i].speech, 0) << row.what << " frame " << i;
        }
        ASSERT_EQ(kept.size(), row.keep ? 4u : 0u) << row.what;
        for (size_t i = 0; i < kept.size(); i++)
        {
            ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(&kept[i]);
            ASSERT_EQ(ZelAudioSamplesGetNumSamples(samples), 160u) << row.what << " frame " << i;
            const ZelInt16 *p = ZelAudioSamplesGetData(samples);
            for (int at = 0; at < 160; at++)
                ASSERT_EQ(p[at], kUlawReference[codes[i]]) << row.what << " frame " << i << " sample " << at;
            ZelMediaFrameDestruct(&kept[i]);
        }
        ZelCodecInstanceRemoveReference(d);
        EXPECT_EQ(a.outstandingBlocks(), 0) << row.what;
    }
}

// The bytes handed on are the instance's own block, which the instance holds
// throughout the hand-over: the hand-over itself takes no count on them, so
// a steady stream costs no shared-count traffic per frame.
static bool g_handedOnce;

TEST_F(PcmuPlugInTest, HandOverTakesNoCountOnTheBytes)
{
    struct Row
    {
        const char *what;
        bool decoding;
    };
    const Row rows[] = {{"decoder", true}, {"encoder", false}};
    const std::vector<ZelInt16> pcm(160, -4321);
    for (const Row &row : rows)
    {
        Owner o;
        o.ops.deliverFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *sample) {
            g_handedOnce = ZelAudioSamplesIsUnique(ZelMediaFrameGetAudioSamples((const ZelMediaFrame *)sample));
        };
        o.ops.sendEncodedFrame = [](ZelCodecInstanceHead *, const ZelMediaPayload *payload,
                                    const ZelClientFramePacketInfo *, void *, ZelBool) -> ZelUint32 {
            g_handedOnce = ZelDataBufferIsUnique(ZelAudioDecoderGetPacket(payload));
            return 1;
        };
        ZelCodecInstanceHead *instance = row.decoding ? Create(ZelPcmuDecoderPlugInGetOps(), format, o, alloc.get())
                                                      : Create(ZelPcmuEncoderPlugInGetOps(), format, o, alloc.get());
        ASSERT_NE(instance, nullptr) << row.what;
        Frame frame(pcm, 8000, 1, 100);
        for (ZelUint16 i = 0; i < 3; i++)
        {
            g_handedOnce = false;
            ASSERT_TRUE(row.decoding ? Feed(instance, i, i * 160u, std::vector<ZelUint8>(160, 0x42))
                                     : ZelCodecInstanceEncoderOps(instance)->sendFrame(instance, frame.sample()))
                << row.what;
            EXPECT_TRUE(g_handedOnce) << row.what << " frame " << i;
        }
        ZelCodecInstanceRemoveReference(instance);
    }
}

// Each row feeds sequence numbers in order and checks what was taken.
TEST_F(PcmuPlugInTest, SequenceTable)
{
    struct Row
    {
        const char *what;
        std::vector<ZelUint16> sequence;
        std::vector<bool> taken;
        ZelUint32 lost;
    };
    const Row rows[] = {
        {"gap of three counted", {100, 101, 105}, {true, true, true}, 3},
        {"repeat dropped", {100, 100}, {true, false}, 0},
        {"wrap in order", {65535, 0}, {true, true}, 0},
        {"gap of 19 counted", {10, 30}, {true, true}, 19},
        {"gap of 20 decoded, not counted", {10, 31}, {true, true}, 0},
        {"one stray old packet dropped", {5000, 5001, 3000, 5002}, {true, true, false, true}, 0},
        {"restart 1000 back followed from its second packet", {5000, 5001, 4002, 4003, 4004},
         {true, true, false, true, true}, 0},
    };
    for (const Row &row : rows)
    {
        Owner o;
        CountingAllocator a;
        ZelCodecInstanceHead *d = Create(ZelPcmuDecoderPlugInGetOps(), format, o, a.get());
        ASSERT_NE(d, nullptr);
        for (size_t i = 0; i < row.sequence.size(); i++)
            EXPECT_EQ(Feed(d, row.sequence[i], (ZelUint32)i * 160, std::vector<ZelUint8>(160, 0x55)) != 0,
                      row.taken[i])
                << row.what << " at " << i;
        EXPECT_EQ(o.lost, row.lost) << row.what;
        ZelCodecInstanceRemoveReference(d);
        EXPECT_EQ(a.outstandingBlocks(), 0) << row.what;
    }
}

TEST_F(PcmuPlugInTest, CreateFailuresLeaveNothing)
{
    for (long n = 1; n <= 6; n++)
    {
        CountingAllocator a;
        a.FailRequest(n);
        ZelCodecInstanceHead *d = ZelPcmuDecoderPlugInGetOps()->create(nullptr, &format.media, &owner, 0, a.get());
        if (d != nullptr)
            ZelCodecInstanceRemoveReference(d);
        EXPECT_EQ(a.outstandingBlocks(), 0) << n;
    }
}

TEST(G711Aliases, ReachTheSameCoder)
{
    static_assert(std::is_same<ZelG711Decoder, ZelAudioG711Decoder>::value, "one decoder record");
    ZelG711Decoder g;
    ASSERT_NE(ZelG711DecoderConstruct(&g, ZelAllocatorGetDefault()), nullptr);
    ZelUint8 codes[4] = {0x00, 0x7F, 0x80, 0xFF};
    ZelDataBuffer *out = ZelG711DecoderDecodeMuLaw(&g, codes, 4);
    ASSERT_NE(out, nullptr);
    const ZelInt16 *s = (const ZelInt16 *)ZelDataBufferGetDataConst(out);
    EXPECT_EQ(s[0], -32124);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 32124);
    EXPECT_EQ(s[3], 0);
    ZelG711DecoderDestruct(&g);
    ZelInt16 in[3] = {-1000, 0, 12345};
    ZelUint8 a[3], b[3];
    EXPECT_EQ(ZelG711EncodeMuLaw(in, 3, a), 3u);
    ZelAudioG711EncodeMulaw(in, 3, b);
    EXPECT_EQ(0, memcmp(a, b, 3));
}

}  // namespace
