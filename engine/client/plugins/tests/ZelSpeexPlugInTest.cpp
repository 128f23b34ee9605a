#include <gtest/gtest.h>

#include "ZelAudioPlugInTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelSpeexPlugIn.h"

using namespace audio_plugin_test;
using zeltest::CapturingListener;
using zeltest::CountingAllocator;

namespace {

// libspeex driven directly, as the plug-ins are meant to drive it.
struct DirectSpeex
{
    SpeexBits bits;
    void *state;
    int frameSize = 0;
    bool encoder;
    DirectSpeex(ZelUint32 rate, bool isEncoder) : encoder(isEncoder)
    {
        int quality = 0;
        const SpeexMode *mode = ZelSpeexModeForClockRate(rate, &quality);
        speex_bits_init(&bits);
        if (encoder)
        {
            state = speex_encoder_init(mode);
            int tuning = 20;
            speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
            speex_encoder_ctl(state, SPEEX_SET_PLC_TUNING, &tuning);
            speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
        }
        else
        {
            state = speex_decoder_init(mode);
            speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
        }
    }
    ~DirectSpeex()
    {
        if (encoder)
            speex_encoder_destroy(state);
        else
            speex_decoder_destroy(state);
        speex_bits_destroy(&bits);
    }
    std::vector<ZelUint8> Encode(const ZelInt16 *pcm, int frames)
    {
        speex_bits_reset(&bits);
        for (int i = 0; i < frames; i++)
            speex_encode_int(state, (spx_int16_t *)pcm + i * frameSize, &bits);
        std::vector<ZelUint8> out(1280);
        out.resize(speex_bits_write(&bits, (char *)out.data(), 1280));
        return out;
    }
    std::vector<std::vector<ZelInt16>> Decode(const std::vector<ZelUint8> &packet)
    {
        std::vector<std::vector<ZelInt16>> frames;
        speex_bits_read_from(&bits, (const char *)packet.data(), (int)packet.size());
        for (;;)
        {
            std::vector<ZelInt16> frame(frameSize);
            if (speex_decode_int(state, &bits, frame.data()) != 0)
                break;
            frames.push_back(frame);
        }
        return frames;
    }
};

class SpeexPlugInTest : public ::testing::Test
{
protected:
    SpeexPlugInTest() { ZelSpeexPlugInInitialize(); }
    ~SpeexPlugInTest() override
    {
        for (ZelCodecInstanceHead *h : made)
            ZelCodecInstanceRemoveReference(h);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
        ZelSpeexPlugInUninitialize();
    }
    ZelCodecInstanceHead *Encoder(const Format &f)
    {
        ZelCodecInstanceHead *h = Create(ZelSpeexEncoderPlugInGetOps(), f, owner, alloc.get());
        if (h != nullptr)
            made.push_back(h);
        return h;
    }
    ZelCodecInstanceHead *Decoder(const Format &f)
    {
        ZelSource source;
        ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&source.name, "rx1");
        ZelCodecInstanceHead *h = Create(ZelSpeexDecoderPlugInGetOps(), f, owner, alloc.get(), &source);
        ZelSourceDestruct(&source);
        if (h != nullptr)
            made.push_back(h);
        return h;
    }
    ZelBool Send(ZelCodecInstanceHead *encoder, const std::vector<ZelInt16> &pcm, ZelUint32 rate,
                 ZelUint32 channels = 1)
    {
        Frame frame(pcm, rate, channels);
        return ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample());
    }
    CountingAllocator alloc;
    Owner owner;
    std::vector<ZelCodecInstanceHead *> made;
};

TEST_F(SpeexPlugInTest, MatchesDirectLibraryCallsAtEachRate)
{
    for (ZelUint32 rate : {8000u, 16000u, 32000u})
    {
        owner.sent.clear();
        owner.delivered.clear();
        Format format{99, "SPEEX", rate};
        ZelCodecInstanceHead *encoder = Encoder(format);
        ZelCodecInstanceHead *decoder = Decoder(format);
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(decoder, nullptr);
        DirectSpeex directEncoder(rate, true), directDecoder(rate, false);
        ZelUint32 frame = rate / 50;
        ASSERT_EQ((ZelUint32)directEncoder.frameSize, frame);
        std::vector<ZelInt16> audio = SpeechLike(frame * 10, rate);
        for (int i = 0; i < 10; i++)
        {
            std::vector<ZelInt16> pcm(audio.begin() + i * frame, audio.begin() + (i + 1) * frame);
            ASSERT_TRUE(Send(encoder, pcm, rate));
            ASSERT_EQ(owner.sent.size(), (size_t)i + 1);
            EXPECT_EQ(owner.sent[i].bytes, directEncoder.Encode(pcm.data(), 1)) << rate << " frame " << i;
            EXPECT_EQ(owner.sent[i].info.marker, 1);
            EXPECT_EQ(owner.sent[i].info.timestampIncrement, frame);
            ASSERT_TRUE(Feed(decoder, (ZelUint16)i, i * frame, owner.sent[i].bytes));
            std::vector<std::vector<ZelInt16>> expected = directDecoder.Decode(owner.sent[i].bytes);
            ASSERT_EQ(expected.size(), 1u);
            ASSERT_EQ(owner.delivered.size(), (size_t)i + 1);
            EXPECT_EQ(owner.delivered[i].samples, expected[0]) << rate << " frame " << i;
            EXPECT_EQ(owner.delivered[i].timestamp, i * frame);
            EXPECT_EQ(owner.delivered[i].name, "SPEEX");
        }
    }
}

TEST_F(SpeexPlugInTest, LossTable)
{
    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *encoder = Encoder(format);
    ASSERT_NE(encoder, nullptr);
    std::vector<ZelInt16> audio = SpeechLike(320 * 40, 16000);
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(Send(encoder, std::vector<ZelInt16>(audio.begin() + i * 320, audio.begin() + (i + 1) * 320),
                         16000));
    struct Packet
    {
        ZelUint16 seq;
        ZelUint32 ts;
    };
    struct Row
    {
        const char *what;
        std::vector<Packet> packets;
        std::vector<ZelUint32> deliveredAt;
        ZelUint32 lost;
        ZelUint32 concealed;
    };
    const Row rows[] = {
        {"one lost, concealed", {{10, 0}, {11, 320}, {13, 960}}, {0, 320, 640, 960}, 1, 1},
        {"three lost, concealed oldest first", {{10, 0}, {14, 1280}}, {0, 320, 640, 960, 1280}, 3, 3},
        {"four frames missing, none concealed", {{10, 0}, {15, 1600}}, {0, 1600}, 4, 0},
        {"gap of 25 neither counted nor concealed", {{10, 0}, {36, 8320}}, {0, 8320}, 0, 0},
        {"repeat dropped", {{10, 0}, {10, 0}, {11, 320}}, {0, 320}, 0, 0},
        {"restart 1000 back followed from its second packet",
         {{5000, 0}, {4001, 320}, {4002, 640}, {4003, 960}}, {0, 640, 960}, 0, 0},
        {"one stray old packet dropped", {{5000, 0}, {4001, 320}, {5001, 320}}, {0, 320}, 0, 0},
    };
    for (const Row &row : rows)
    {
        Owner o;
        Format f{100, "SPEEX", 16000};
        ZelCodecInstanceHead *decoder = Create(ZelSpeexDecoderPlugInGetOps(), f, o, alloc.get());
        ASSERT_NE(decoder, nullptr);
        int k = 0;
        for (const Packet &p : row.packets)
            Feed(decoder, p.seq, p.ts, owner.sent[k++].bytes);
        std::vector<ZelUint32> at;
        for (const Delivered &d : o.delivered)
            at.push_back(d.timestamp);
        EXPECT_EQ(at, row.deliveredAt) << row.what;
        EXPECT_EQ(o.lost, row.lost) << row.what;
        EXPECT_EQ(o.concealed, row.concealed) << row.what;
        ZelCodecInstanceRemoveReference(decoder);
    }
}

TEST_F(SpeexPlugInTest, ConcealmentLogsItsLines)
{
    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *encoder = Encoder(format);
    ZelCodecInstanceHead *decoder = Decoder(format);
    ASSERT_NE(decoder, nullptr);
    std::vector<ZelInt16> audio = SpeechLike(320 * 4, 16000);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(Send(encoder, std::vector<ZelInt16>(audio.begin() + i * 320, audio.begin() + (i + 1) * 320),
                         16000));
    CapturingListener log;
    EXPECT_TRUE(Feed(decoder, 10, 0, owner.sent[0].bytes));
    EXPECT_TRUE(Feed(decoder, 11, 320, owner.sent[1].bytes));
    EXPECT_TRUE(Feed(decoder, 13, 960, owner.sent[3].bytes));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "rx1 Missing 1 packets").size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "rx1 Concealing 320 samples with timestamp:640").size(), 1u);
    EXPECT_FALSE(Feed(decoder, 12, 640, owner.sent[2].bytes));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "rx1 Dropping an out of order packet").size(), 1u);
}

TEST_F(SpeexPlugInTest, PacketOfTwoFramesDeliversBoth)
{
    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *encoder = Encoder(format);
    ZelCodecInstanceHead *decoder = Decoder(format);
    ASSERT_TRUE(Send(encoder, SpeechLike(640, 16000), 16000));
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].info.timestampIncrement, 640u);
    ASSERT_TRUE(Feed(decoder, 1, 5000, owner.sent[0].bytes));
    ASSERT_EQ(owner.delivered.size(), 2u);
    EXPECT_EQ(owner.delivered[0].timestamp, 5000u);
    EXPECT_EQ(owner.delivered[1].timestamp, 5320u);
}

TEST_F(SpeexPlugInTest, EncoderRefusesMismatchedInput)
{
    Format wide{99, "SPEEX", 32000};
    ZelCodecInstanceHead *encoder = Encoder(wide);
    ASSERT_NE(encoder, nullptr);
    CapturingListener log;
    struct Row
    {
        ZelUint32 samples, rate, channels;
        const char *message;
    };
    const Row rows[] = {
        {480, 32000, 1, "Pcm Frame size  480 is smaller then 640 that is allowed by Speex"},
        // Not a whole number of frames: the tail would be read past its end.
        {960, 32000, 1, "Pcm Frame size  960 is smaller then 640 that is allowed by Speex"},
        {640, 16000, 1, "Pcm Sample Rate of 16000 was sent to 32000 encoder"},
        {1280, 32000, 2, "Number of Audio Channels 2 does not match 1 that is configured by Speex"},
    };
    for (const Row &row : rows)
    {
        log.Clear();
        EXPECT_FALSE(Send(encoder, std::vector<ZelInt16>(row.samples, 100), row.rate, row.channels)) << row.message;
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, row.message).size(), 1u) << row.message;
    }
    EXPECT_TRUE(owner.sent.empty());
}

TEST_F(SpeexPlugInTest, ModesAndBitRates)
{
    struct Row
    {
        ZelUint32 rate;
        int frameSize;
    };
    for (Row row : {Row{44100, 640}, Row{12000, 320}, Row{8000, 160}})
    {
        Format f{99, "SPEEX", row.rate};
        ZelCodecInstanceHead *encoder = Encoder(f);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(((ZelSpeexEncoderPlugIn *)encoder)->frameSize, row.frameSize) << row.rate;
    }
    Format zero{99, "SPEEX", 0};
    CapturingListener log;
    EXPECT_EQ(Encoder(zero), nullptr);
    EXPECT_EQ(Decoder(zero), nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Unable to find sample Rate from rx1").size(), 1u);

    Format format{100, "SPEEX", 16000};
    ZelCodecInstanceHead *encoder = Encoder(format);
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    EXPECT_EQ(ops->getNominalBitRate(encoder), 15000u);
    ASSERT_TRUE(Send(encoder, SpeechLike(320, 16000), 16000));
    ZelUint32 codecRate = (ZelUint32)((ZelSpeexEncoderPlugIn *)encoder)->codecBitRate;
    EXPECT_GT(codecRate, 0u);
    EXPECT_EQ(ops->getNominalBitRate(encoder), 24400u + codecRate);
    EXPECT_EQ(ops->getMaxBitRate(encoder), 24400u + codecRate);
    ZelUint32 low = 0, high = 0;
    ops->getBitRateRange(encoder, &low, &high);
    EXPECT_EQ(low, 24400u + codecRate);
    EXPECT_EQ(high, 24400u + codecRate);
}

TEST_F(SpeexPlugInTest, StereoRoundTripLeavesTheCallersSamples)
{
    Format format{99, "SPEEX", 16000, 2};
    ZelCodecInstanceHead *encoder = Encoder(format);
    ZelCodecInstanceHead *decoder = Decoder(format);
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    std::vector<ZelInt16> mono = SpeechLike(320, 16000);
    std::vector<ZelInt16> stereo(640);
    for (int i = 0; i < 320; i++)
    {
        stereo[2 * i] = mono[i];
        stereo[2 * i + 1] = (ZelInt16)(mono[i] / 2);
    }
    Frame frame(stereo, 16000, 2);
    ASSERT_TRUE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample()));
    EXPECT_EQ(0, memcmp(ZelAudioSamplesGetData(&frame.samples), stereo.data(), 1280));
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].info.timestampIncrement, 320u);
    ASSERT_TRUE(Feed(decoder, 1, 0, owner.sent[0].bytes));
    ASSERT_EQ(owner.delivered.size(), 1u);
    EXPECT_EQ(owner.delivered[0].samples.size(), 640u);
    EXPECT_EQ(owner.delivered[0].channels, 2u);
}

TEST_F(SpeexPlugInTest, CreateFailuresLeaveNothing)
{
    Format format{99, "SPEEX", 16000, 2};
    for (long n = 1; n <= 8; n++)
    {
        CountingAllocator a;
        a.FailRequest(n);
        ZelCodecInstanceHead *e = ZelSpeexEncoderPlugInGetOps()->create(nullptr, &format.media, &owner, 0, a.get());
        if (e != nullptr)
            ZelCodecInstanceRemoveReference(e);
        ZelCodecInstanceHead *d = ZelSpeexDecoderPlugInGetOps()->create(nullptr, &format.media, &owner, 0, a.get());
        if (d != nullptr)
            ZelCodecInstanceRemoveReference(d);
        EXPECT_EQ(a.outstandingBlocks(), 0) << n;
    }
}

}  // namespace
