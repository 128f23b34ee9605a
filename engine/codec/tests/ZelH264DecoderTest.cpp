// The decoder object: the configuration's and the image information's
// rules, construction limits, its SEI handling, and decoding a libx264 clip one NAL unit per
// call into images equal to libavcodec's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderSei.h"
#include "ZelH264Error.h"
#include "ZelH264Sei.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelThread.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks three things that build on each other: the setters' ranges, the per-layer QP store of the
// image information, and the limits that decoder construction applies again for itself.
TEST(ZelH264DecoderTest, ConfigurationAndImageInformationRules)
{
    ZelH264DecCfg cfg;
    ASSERT_EQ(ZelH264DecCfgConstruct(&cfg), &cfg);
    EXPECT_EQ(ZelH264DecCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(ZelH264DecCfgGetMaxSLyrs(&cfg), 6u);
    EXPECT_EQ(ZelH264DecCfgGetDecLoopMode(&cfg), 1u);
    EXPECT_EQ(ZelH264DecCfgGetMaxDRFrames(&cfg), 1u);
    // Setters refuse 33 and 7 but take 0; DR frames above 6 become 6.
    ZelH264DecCfgSetMaxThreads(&cfg, 33);
    ZelH264DecCfgSetMaxSLyrs(&cfg, 7);
    EXPECT_EQ(ZelH264DecCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(ZelH264DecCfgGetMaxSLyrs(&cfg), 6u);
    ZelH264DecCfgSetMaxDRFrames(&cfg, 9);
    EXPECT_EQ(ZelH264DecCfgGetMaxDRFrames(&cfg), 6u);
    ZelH264DecCfgSetMaxDRFrames(&cfg, 0);
    EXPECT_EQ(ZelH264DecCfgGetMaxDRFrames(&cfg), 0u);
    // Null is a legal argument here. A getter answers 0 and the constructor hands the null back,
    // so 0 from the thread getter can mean either "no configuration" or a stored 0.
    EXPECT_EQ(ZelH264DecCfgGetMaxThreads(nullptr), 0u);
    EXPECT_EQ(ZelH264DecCfgConstruct(nullptr), nullptr);

    ZelH264DecodedImageInfo info;
    ASSERT_EQ(ZelH264DecodedImageInfoConstructDefault(&info), &info);
    EXPECT_TRUE(ZelH264DecodedImageInfoGetDisplay(&info));
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 0), 255);
    // Layers run from 0 to 5. The getter answers 255 both for a layer that was not set and for one
    // out of range, so only the setter's return value tells the two apart.
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 6), 255);
    EXPECT_EQ(ZelH264DecodedImageInfoSetQp(&info, 5, 30), ZEL_H264_OK);
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 5), 30);
    EXPECT_EQ(ZelH264DecodedImageInfoSetQp(&info, 6, 30), ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER);
    EXPECT_EQ(ZelH264DecodedImageInfoSetTimestamp(nullptr, 1), ZEL_H264_ERR_GENERAL);
    ZelH264DecodedImageInfo copy;
    ASSERT_EQ(ZelH264DecodedImageInfoConstructCopy(&copy, &info), &copy);
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&copy, 5), 30);
    ZelH264DecodedImageInfoDestruct(&copy);
    // Reading after the destruct is deliberate. Destruct puts the QP entries back to 255, so layer
    // 5 no longer shows the copied 30.
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&copy, 5), 255);

    // Construction limits, and the loop mode of a single-layer decoder.
    struct
    {
        ZelUint32 threads, layers;
        bool ok;
    } cases[] = {{0, 1, false}, {33, 1, false}, {1, 0, false}, {1, 7, false}, {32, 1, true}, {1, 6, true}};
    for (const auto &c : cases)
    {
        ZelH264DecCfgConstruct(&cfg);
        // The fields are written directly because the setters would refuse 33 and 7 and leave the
        // defaults in place. The constructor would then never see the bad values. It also refuses
        // the 0 that the setters accept.
        cfg.MaxThreads = c.threads;
        cfg.MaxSLyrs = c.layers;
        ZelH264Decoder decoder;
        ZelH264Decoder *made = ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault());
        EXPECT_EQ(made != nullptr, c.ok) << c.threads << " " << c.layers;
        if (made == nullptr)
            continue;
        // The freshly built configuration asks for loop mode 1. With one layer the decoder uses 2
        // instead, and with six layers it keeps 1.
        EXPECT_EQ(decoder.loopMode, c.layers == 1 ? 2u : 1u);
        EXPECT_EQ(ZelH264DecoderGetMaxSLyrs(&decoder), c.layers);
        EXPECT_FALSE(ZelH264DecoderSetCodecVersion(&decoder, 4));
        EXPECT_TRUE(ZelH264DecoderSetCodecVersion(&decoder, 3));
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&decoder), 3u);
        ZelH264DecoderDestruct(&decoder);
    }
}

// A layered decoder's two threads for skipped slices: named, at the middle
// priority, 256 tasks deep; every allocation its construction makes may
// fail and leaves nothing behind.
TEST(ZelH264DecoderTest, LayeredDecoderBuildsItsSkippedSliceThreads)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxThreads = 2;
    cfg.MaxSLyrs = 2;
    {
        ZelH264Decoder decoder;
        ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(decoder.skipPoolBuilt);
        EXPECT_STREQ("decoder thread", decoder.skipPool.name);
        // The pool takes its thread count from MaxThreads, which is 2 here.
        EXPECT_EQ(2u, ZelThreadPoolGetThreadCount(&decoder.skipPool));
        EXPECT_EQ((ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2, decoder.skipPool.priority);
        // The ring has one slot more than the 256 tasks the queue takes, so the pointer difference
        // is 257.
        EXPECT_EQ(257, decoder.skipPool.queue.ringEnd - decoder.skipPool.queue.ring);
        ZelH264DecoderDestruct(&decoder);
    }
    ZelRuntimeTestAllocator allocator;
    bool built = false;
    // Each round makes a later allocation fail. If construction needs N allocations, rounds 1 to N
    // fail and round N + 1 is the first to succeed, which ends the loop. The 400 only bounds the
    // search.
    for (long failAt = 1; failAt < 400 && !built; ++failAt)
    {
        allocator.FailAt(failAt);
        ZelH264Decoder decoder;
        built = ZelH264DecoderConstruct(&decoder, &cfg, allocator.Get()) != nullptr;
        // Only a constructed decoder is destructed. After a failed construction the count below
        // must already be zero, so the constructor itself has to release whatever it obtained
        // before the failure.
        if (built)
            ZelH264DecoderDestruct(&decoder);
        EXPECT_EQ(0, allocator.Outstanding()) << failAt;
    }
    // Without this check the loop could run out at 399 with every construction failing and the
    // test would still pass.
    EXPECT_TRUE(built);
}

TEST(ZelH264DecoderTest, DecodesOneUnitPerCallIntoLibavcodecsImages)
{
    zelh264test::TempDir dir;
    // With no B-frames, decoding order is display order, so the n-th image here matches the n-th
    // frame in the reference file. Three slices spread a picture over several units. 174x142 is
    // not a multiple of 16: the coded size is 176x144, so the images must come out cropped.
    Bytes stream = zelh264test::X264Clip(dir, "clip", "bframes=0:slices=3:ref=2", "yuv420p", 5, "174x142");
    std::string out;
    ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File("clip.264") +
                                          "' -f rawvideo -pix_fmt yuv420p '" + dir.File("clip.yuv") + "'",
                                      &out),
              0)
        << out;
    Bytes theirs = zelh264test::ReadFile(dir.File("clip.yuv"));
    // One luma plane plus two chroma planes at half width and height: 24708 + 12354 = 37062 bytes,
    // or 185310 for the five pictures.
    const size_t pictureSize = 174 * 142 + 2 * 87 * 71;
    ASSERT_EQ(theirs.size(), 5 * pictureSize);

    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = 1;
    ZelH264Decoder decoder;
    ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()), nullptr);
    ZelYuv420Image image;
    // Layer 0 exists but has no picture yet, while layer 1 is outside a one-layer decoder. The two
    // cases have different error codes.
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 0, &image, nullptr, nullptr), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 1, &image, nullptr, nullptr),
              (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    Bytes big(100001, 0);
    // Starting from 7 shows that a refused call still writes the output, setting it to 0. The same
    // decoder goes on to decode the clip, so these refused calls must not disturb it.
    ZelUint32 outLayer = 7;
    EXPECT_EQ(ZelH264DecoderDecode(&decoder, big.data(), (ZelUint32)big.size(), ZEL_TRUE, 0, &outLayer),
              (ZelUint32)ZEL_H264_ERR_BITSTREAM_TOO_LARGE);
    EXPECT_EQ(outLayer, 0u);
    // The low five bits of the first byte are the NAL unit type, here 0. Units are passed without
    // a start code.
    const ZelUint8 reserved[] = {0x00, 0x80};
    EXPECT_EQ(ZelH264DecoderDecode(&decoder, reserved, 2, ZEL_TRUE, 0, &outLayer),
              (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE);

    size_t pictures = 0;
    ZelUint32 timestamp = 0;
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        // The time moves on with every unit, not every picture. The equality check below therefore
        // proves that an image carries the timestamp of the call that completed it, not that of
        // its first slice.
        timestamp += 3000;
        ASSERT_EQ(ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, timestamp, &outLayer),
                  (ZelUint32)ZEL_H264_OK);
        // Zero means the unit was accepted but finished no picture, as with parameter sets or a
        // picture's earlier slices.
        if (outLayer == 0)
            continue;
        EXPECT_EQ(outLayer, 1u);
        ZelH264DecodedImageInfo info;
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 0, &image, &info, nullptr), (ZelUint32)ZEL_H264_OK);
        EXPECT_EQ(info.Timestamp, timestamp);
        // H.264 QP for 8-bit video ends at 51, and an entry that was not set reads 255, so this
        // also shows that the decoder filled it in.
        EXPECT_LT(info.Qp[0], 52);
        ASSERT_EQ(ZelYuv420ImageGetWidth(&image), 174u);
        ASSERT_EQ(ZelYuv420ImageGetHeight(&image), 142u);
        Bytes ours;
        const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image),
                                     ZelYuv420ImageGetV(&image)};
        const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                     ZelYuv420ImageGetVPitch(&image)};
        // Rows are copied one by one because the pitch may differ from the visible width. The cast
        // keeps the product signed; an unsigned row index would turn a negative pitch into a huge
        // offset.
        for (int p = 0; p < 3; p++)
            for (ZelUint32 y = 0; y < (p ? 71u : 142u); y++)
                ours.insert(ours.end(), planes[p] + (ZelInt32)y * pitches[p],
                            planes[p] + (ZelInt32)y * pitches[p] + (p ? 87 : 174));
        ZelYuv420ImageDestruct(&image);
        // Must stop the test before the comparison, since a sixth picture would read past the end
        // of the reference bytes.
        ASSERT_LT(pictures, 5u);
        EXPECT_TRUE(ours == Bytes(theirs.begin() + (long)(pictures * pictureSize),
                                  theirs.begin() + (long)((pictures + 1) * pictureSize)))
            << "picture " << pictures;
        pictures++;
    }
    // Nothing flushes the decoder after the loop, so the fifth picture has to come out on its own
    // last unit.
    EXPECT_EQ(pictures, 5u);
    ZelH264DecoderDestruct(&decoder);
}

// An SEI RBSP of the given messages (type, payload) and its trailing bits.
Bytes SeiRbsp(const std::vector<std::pair<int, Bytes>> &messages)
{
    Bytes out;
    for (const auto &m : messages)
    {
        // Type and size take one byte each, which holds only for values below 255; larger ones
        // need extension bytes in SEI syntax. For example, type 34 with payload 7 becomes 22 01 07
        // 80 in hex.
        out.push_back((unsigned char)m.first);
        out.push_back((unsigned char)m.second.size());
        out.insert(out.end(), m.second.begin(), m.second.end());
    }
    out.push_back(0x80);
    return out;
}

Bytes UserData(const std::string &uuid, const std::string &text)
{
    Bytes b(uuid.begin(), uuid.end());
    // The identifier is exactly 16 bytes, padded with x or cut. The text follows with no
    // terminating zero, so the payload size alone marks its end.
    b.resize(16, 'x');
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

ZelUint32 RunSei(ZelH264DecSeiState *state, Bytes rbsp, ZelUint32 *version)
{
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
    return ZelDecodeSei(state, &reader, version);
}

TEST(ZelH264DecoderTest, SeiSetsTheCodecVersionAndKeepsScalabilityInformation)
{
    ZelH264DecSeiState state;
    ZelH264DecSeiStateInit(&state, ZelAllocatorGetDefault());
    const std::string uuid = "SarvoCodecVerNum";
    struct
    {
        std::string uuid, text;
        ZelUint32 result, version;  // version after the call, from 1
    } cases[] = {
        {uuid, "3:8.2.0", ZEL_H264_OK, 3},
        {uuid, "0x4:8.2.0", ZEL_H264_ERR_UNSUPPORTED_CODEC_VERSION, 1},
        {uuid, "0:8.2.0", ZEL_H264_OK, 2},
        {uuid, "02:", ZEL_H264_OK, 2},
        {uuid, "1", ZEL_H264_OK, 1},           // no colon: ignored
        {"OtherCodecVerNum", "3:", ZEL_H264_OK, 1},  // another id: ignored
    };
    for (const auto &c : cases)
    {
        // Reset for each case so that a version set by an earlier one cannot pass for this one's
        // result. The number before the colon decides: 0 selects version 2, and 0x4 is refused
        // with the version left alone. Reading that text only up to the x would give 0 and thus
        // version 2.
        ZelUint32 version = 1;
        EXPECT_EQ(RunSei(&state, SeiRbsp({{5, UserData(c.uuid, c.text)}}), &version), c.result) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
    // A user data message longer than the RBSP is passed over.
    Bytes cut = SeiRbsp({{5, UserData(uuid, "3:")}});
    // Byte 1 is the payload size. It really is 18, the identifier plus two characters, but now
    // claims 60 in an RBSP of 21 bytes. The text would otherwise have set version 3.
    cut[1] = 60;
    ZelUint32 version = 1;
    EXPECT_EQ(RunSei(&state, cut, &version), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(version, 1u);
    // Other payload types fail the unit; a tl0 index must be one byte.
    EXPECT_EQ(RunSei(&state, SeiRbsp({{0, Bytes{0x80}}}), &version), (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_SEI);
    EXPECT_EQ(RunSei(&state, SeiRbsp({{34, Bytes{1, 2, 3}}}), &version), (ZelUint32)ZEL_H264_ERR_INVALID_SEI);
    EXPECT_EQ(RunSei(&state, SeiRbsp({{34, Bytes{7}}}), &version), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(state.tl0Index.tl0_dep_rep_idx, 7);

    // Scalability information, then a recovery point: the information stays
    // and the unit returns 47.
    ZelH264ScalabilityInfo info;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 2, ZelAllocatorGetDefault()));
    Bytes written(256);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, written.data(), (ZelUint32)written.size());
    ZelUint32 bits = ZelH264ScalabilityInfoWrite(&writer, &info);
    ASSERT_GT(bits, 0u);
    // The message is spliced in as whole bytes below, so it must end on a byte boundary.
    ASSERT_EQ(bits % 8, 0u);
    // 24 is the payload type. The written bytes follow it and begin with the size, which is why
    // rbsp[1] can be changed as the size further down.
    Bytes rbsp{24};
    rbsp.insert(rbsp.end(), written.begin(), written.begin() + bits / 8);
    rbsp.insert(rbsp.end(), {6, 1, 0x80, 0x80});
    EXPECT_EQ(RunSei(&state, rbsp, &version), (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_SEI);
    EXPECT_TRUE(state.scalabilityInfoReceived);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&state.scalabilityInfo), 2u);
    // The same message one byte short is refused and clears it.
    rbsp[1] = (unsigned char)(rbsp[1] - 1);
    // Removes the payload's last byte so that it agrees with the lowered size. If the size drops
    // from 10 to 9, the byte at index 11 goes. The recovery point behind it stays correctly
    // framed, so the refusal comes from the shortened content.
    rbsp.erase(rbsp.begin() + 2 + rbsp[1], rbsp.begin() + 3 + rbsp[1]);
    EXPECT_EQ(RunSei(&state, rbsp, &version), (ZelUint32)ZEL_H264_ERR_INVALID_SEI);
    // The information kept from the earlier, valid message is gone as well; a refused message does
    // not leave the old layers in place.
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&state.scalabilityInfo, 0), nullptr);
    ZelH264ScalabilityInfoClear(&info);
    ZelH264DecSeiStateDestruct(&state);
}

}  // namespace
