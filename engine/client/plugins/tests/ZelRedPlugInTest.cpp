#include <gtest/gtest.h>

#include <deque>

#include "ZelAudioPlugInTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelRedPlugIn.h"
#include "ZelRedRtp.h"
#include "ZelSpeexPlugIn.h"

using namespace audio_plugin_test;
using zeltest::CapturingListener;
using zeltest::CountingAllocator;

namespace {

constexpr ZelUint32 kFrame = 640;  // 20 ms at 32000 Hz

struct Block
{
    ZelUint8 payloadType;
    ZelUint16 offset;
    std::vector<ZelUint8> data;
};

std::vector<Block> Parse(const std::vector<ZelUint8> &packet)
{
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, ZelAllocatorGetDefault());
    ZelDataBuffer buffer;
    ZelDataBufferConstructWithBytes(&buffer, packet.data(), (ZelUint32)packet.size(), ZelAllocatorGetDefault());
    std::vector<Block> blocks;
    if (ZelRedRtpDecodeFromBuf(&red, &buffer))
        for (ZelUint32 i = 0; i < red.count; i++)
        {
            const ZelUint8 *p = ZelDataBufferGetDataConst(&red.blocks[i].data);
            blocks.push_back({red.blocks[i].payloadType, red.blocks[i].timestampOffset,
                              std::vector<ZelUint8>(p, p + ZelDataBufferGetLength(&red.blocks[i].data))});
        }
    ZelDataBufferDestruct(&buffer);
    ZelRedRtpDestruct(&red);
    return blocks;
}

class RedPlugInTest : public ::testing::Test
{
protected:
    RedPlugInTest()
    {
        ZelSpeexPlugInInitialize();
        ZelRedPlugInInitialize();
        Register(owner, 32000);
    }
    ~RedPlugInTest() override
    {
        for (ZelCodecInstanceHead *h : made)
            ZelCodecInstanceRemoveReference(h);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
        ZelRedPlugInUninitialize();
        ZelSpeexPlugInUninitialize();
    }
    static void Register(Owner &o, ZelUint32 speexRate)
    {
        o.registry[99] = {"SPEEX", speexRate, 1, ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps()};
    }
    ZelCodecInstanceHead *Decoder(Owner &o)
    {
        ZelSource source;
        ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
        ZelStringAssignCStr(&source.name, "rx2");
        ZelCodecInstanceHead *h = Create(ZelRedDecoderPlugInGetOps(), red, o, alloc.get(), &source);
        ZelSourceDestruct(&source);
        if (h != nullptr)
            made.push_back(h);
        return h;
    }
    // The RED packets of frames 20 ms apart (none for the first frame).
    std::vector<std::vector<ZelUint8>> Encode(int frames)
    {
        Owner o;
        Register(o, 32000);
        ZelCodecInstanceHead *encoder = Create(ZelRedEncoderPlugInGetOps(), red, o, alloc.get());
        EXPECT_NE(encoder, nullptr);
        std::vector<ZelInt16> audio = SpeechLike(kFrame * frames, 32000, 7);
        for (int i = 0; i < frames; i++)
        {
            Frame frame(std::vector<ZelInt16>(audio.begin() + i * kFrame, audio.begin() + (i + 1) * kFrame), 32000,
                        1, i);
            EXPECT_TRUE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample()));
            EXPECT_EQ(o.sent.size(), (size_t)i) << "the first frame sends nothing";
        }
        std::vector<std::vector<ZelUint8>> packets;
        for (const Sent &s : o.sent)
        {
            EXPECT_EQ(s.info.timestampIncrement, kFrame);
            EXPECT_EQ(s.info.marker, 0);
            packets.push_back(s.bytes);
        }
        ZelCodecInstanceRemoveReference(encoder);
        return packets;
    }
    std::vector<ZelUint32> Timestamps(const Owner &o)
    {
        std::vector<ZelUint32> at;
        for (const Delivered &d : o.delivered)
            at.push_back(d.timestamp);
        return at;
    }
    CountingAllocator alloc;
    Owner owner;
    // Owners of the heads a test makes and the fixture releases: they must
    // outlive them, as the engine's senders and receivers do.
    std::deque<Owner> owners;
    Owner &NewOwner()
    {
        owners.emplace_back();
        return owners.back();
    }
    Format red{96, "RED", 32000, 1, {99, 99}};
    std::vector<ZelCodecInstanceHead *> made;
};

TEST_F(RedPlugInTest, EveryPacketCarriesThePreviousFrameAsRedundantBlock)
{
    std::vector<std::vector<ZelUint8>> packets = Encode(5);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t k = 0; k < packets.size(); k++)
    {
        std::vector<Block> blocks = Parse(packets[k]);
        ASSERT_EQ(blocks.size(), 2u) << k;
        EXPECT_EQ(blocks[0].payloadType, 99);
        EXPECT_EQ(blocks[0].offset, kFrame);
        EXPECT_EQ(blocks[1].payloadType, 99);
        EXPECT_EQ(blocks[1].offset, 0);
        // The redundant copy is the bytes sent one period earlier as primary.
        if (k > 0) {
            EXPECT_EQ(blocks[0].data, Parse(packets[k - 1])[1].data) << k;
        }
    }
}

// Each row feeds a subset of the packets (seq 1000 + k, ts 640 (k + 1)).
TEST_F(RedPlugInTest, LossTable)
{
    std::vector<std::vector<ZelUint8>> packets = Encode(6);
    ASSERT_EQ(packets.size(), 5u);
    struct Row
    {
        const char *what;
        std::vector<int> fed;
        std::vector<ZelUint32> deliveredAt;
        ZelUint32 lost;
        ZelUint32 concealed;
        size_t redundantLines;
    };
    const Row rows[] = {
        {"no loss: primaries only", {0, 1, 2, 3, 4}, {640, 1280, 1920, 2560, 3200}, 0, 0, 0},
        {"one lost, repaired first from the next", {0, 2, 3, 4}, {640, 1280, 1920, 2560, 3200}, 1, 0, 1},
        {"two lost: one repaired, one concealed", {0, 3, 4}, {640, 1280, 1920, 2560, 3200}, 2, 1, 1},
        {"a repeat decodes nothing", {0, 1, 1, 2}, {640, 1280, 1920}, 0, 0, 0},
    };
    std::vector<Delivered> clean;
    for (const Row &row : rows)
    {
        Owner &o = NewOwner();
        Register(o, 32000);
        ZelCodecInstanceHead *decoder = Decoder(o);
        ASSERT_NE(decoder, nullptr);
        CapturingListener log;
        for (int k : row.fed)
            EXPECT_TRUE(Feed(decoder, (ZelUint16)(1000 + k), kFrame * (k + 1), packets[k], true, 96)) << row.what;
        EXPECT_EQ(Timestamps(o), row.deliveredAt) << row.what;
        EXPECT_EQ(o.lost, row.lost) << row.what;
        EXPECT_EQ(o.concealed, row.concealed) << row.what;
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "rx2 Redundant Frame found with timestamp:").size(),
                  row.redundantLines)
            << row.what;
        if (clean.empty())
            clean = o.delivered;
        else if (row.lost == 1) {
            // The repaired frame decodes as it would have had nothing been lost.
            for (size_t i = 0; i < clean.size(); i++)
                EXPECT_EQ(o.delivered[i].samples, clean[i].samples) << row.what << " frame " << i;
        }
    }
    Owner &o = NewOwner();
    Register(o, 32000);
    ZelCodecInstanceHead *decoder = Decoder(o);
    CapturingListener log;
    Feed(decoder, 1000, kFrame, packets[0]);
    Feed(decoder, 1002, kFrame * 3, packets[2]);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "rx2 Redundant Frame found with timestamp:1280").size(), 1u);
}

TEST_F(RedPlugInTest, BlockOfUnknownPayloadTypeIsSkipped)
{
    std::vector<std::vector<ZelUint8>> packets = Encode(2);
    std::vector<Block> blocks = Parse(packets[0]);
    ZelRedRtp built;
    ZelRedRtpConstruct(&built, ZelAllocatorGetDefault());
    ZelDataBuffer a, b;
    ZelDataBufferConstructWithBytes(&a, blocks[0].data.data(), (ZelUint32)blocks[0].data.size(),
                                    ZelAllocatorGetDefault());
    ZelDataBufferConstructWithBytes(&b, blocks[1].data.data(), (ZelUint32)blocks[1].data.size(),
                                    ZelAllocatorGetDefault());
    ZelRedRtpAddBlock(&built, 101, kFrame, &a);
    ZelRedRtpAddBlock(&built, 99, 0, &b);
    ZelDataBuffer *out = ZelRedRtpEncodeToBuf(&built, 2);
    ASSERT_NE(out, nullptr);
    std::vector<ZelUint8> packet(ZelDataBufferGetDataConst(out), ZelDataBufferGetDataConst(out) + ZelDataBufferGetLength(out));
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&b);
    ZelRedRtpDestruct(&built);

    ZelCodecInstanceHead *decoder = Decoder(owner);
    CapturingListener log;
    EXPECT_TRUE(Feed(decoder, 1, 0, packets[0]));
    // The redundant block is newer than the last packet's timestamp.
    EXPECT_TRUE(Feed(decoder, 3, 3 * kFrame, packet));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "rx2 Failed to decode a frame with timestamp:1280 sequence: 2").size(), 1u);
    // The inner decoder conceals the two frames the skipped block left out.
    EXPECT_EQ(Timestamps(owner), (std::vector<ZelUint32>{0, 640, 1280, 1920}));
}

TEST_F(RedPlugInTest, SequenceRestartAndTimestampWrap)
{
    std::vector<std::vector<ZelUint8>> packets = Encode(6);
    // The first packet after the timestamp wraps decodes.
    ZelCodecInstanceHead *decoder = Decoder(owner);
    const ZelUint32 base = 0xFFFFFFFFu - kFrame + 1;  // wraps on the second packet
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(Feed(decoder, (ZelUint16)(7 + k), base + kFrame * k, packets[k]));
    EXPECT_EQ(Timestamps(owner), (std::vector<ZelUint32>{base, 0, kFrame}));

    // A sender restarting 1000 numbers back: the stray first packet is
    // dropped with the WARNING, the next one in order with it is followed.
    Owner &o = NewOwner();
    Register(o, 32000);
    ZelCodecInstanceHead *restarted = Decoder(o);
    CapturingListener log;
    EXPECT_TRUE(Feed(restarted, 5000, 100000, packets[0]));
    EXPECT_TRUE(Feed(restarted, 5001, 100000 + kFrame, packets[1]));
    EXPECT_FALSE(Feed(restarted, 4001, 0, packets[2]));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "rx2 Dropping an out of order packet").size(), 1u);
    EXPECT_TRUE(Feed(restarted, 4002, kFrame, packets[3]));
    EXPECT_TRUE(Feed(restarted, 4003, 2 * kFrame, packets[4]));
    EXPECT_TRUE(Feed(restarted, 4004, 3 * kFrame, packets[4]));
    std::vector<ZelUint32> at = Timestamps(o);
    ASSERT_GE(at.size(), 3u);
    EXPECT_EQ(at.back(), 3 * kFrame);
}

TEST_F(RedPlugInTest, CreationAndInputFailures)
{
    CapturingListener log;
    Format none{96, "RED", 32000};
    EXPECT_EQ(Create(ZelRedDecoderPlugInGetOps(), none, owner, alloc.get()), nullptr);
    EXPECT_EQ(Create(ZelRedEncoderPlugInGetOps(), none, owner, alloc.get()), nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "No bindings for ").size(), 1u);

    // A binding at another clock rate: the inner coders are made on first
    // use, which fails from then on.
    Owner &mismatched = NewOwner();
    Register(mismatched, 16000);
    ZelCodecInstanceHead *decoder = Decoder(mismatched);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(Feed(decoder, 1, 0, {0x63}));
    EXPECT_FALSE(Feed(decoder, 2, 640, {0x63}));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "RED Sample Rate of 32000 does not match 16000 SPEEX encoder").size(), 1u);
    Owner &empty = NewOwner();
    ZelCodecInstanceHead *encoder = Create(ZelRedEncoderPlugInGetOps(), red, empty, alloc.get());
    made.push_back(encoder);
    Frame frame(std::vector<ZelInt16>(kFrame, 0), 32000, 1);
    EXPECT_FALSE(ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, frame.sample()));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "No encoder plug-in registered for binding 99").size(), 1u);

    ZelCodecInstanceHead *good = Create(ZelRedEncoderPlugInGetOps(), red, owner, alloc.get());
    made.push_back(good);
    Frame slow(std::vector<ZelInt16>(320, 0), 16000, 1);
    EXPECT_FALSE(ZelCodecInstanceEncoderOps(good)->sendFrame(good, slow.sample()));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Pcm Sample Rate of 16000 was sent to 32000 encoder").size(), 1u);
    EXPECT_TRUE(ZelCodecInstanceEncoderOps(good)->sendFrame(good, frame.sample()));
    // The rates are the inner encoders' sums: two Speex encoders before any
    // frame of theirs.
    EXPECT_EQ(ZelCodecInstanceEncoderOps(good)->getNominalBitRate(good), 30000u);
    ZelUint32 low = 1, high = 1;
    ZelCodecInstanceEncoderOps(good)->getBitRateRange(good, &low, &high);
    EXPECT_EQ(low, 30001u);
    EXPECT_EQ(high, 30001u);
}

}  // namespace
