// The decoder object: the configuration's and the image information's
// rules, construction limits, and decoding a libx264 clip one NAL unit per
// call into images equal to libavcodec's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Decoder.h"
#include "ZelH264Error.h"

namespace {

using Bytes = std::vector<unsigned char>;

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
    EXPECT_EQ(ZelH264DecCfgGetMaxThreads(nullptr), 0u);
    EXPECT_EQ(ZelH264DecCfgConstruct(nullptr), nullptr);

    ZelH264DecodedImageInfo info;
    ASSERT_EQ(ZelH264DecodedImageInfoConstructDefault(&info), &info);
    EXPECT_TRUE(ZelH264DecodedImageInfoGetDisplay(&info));
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 0), 255);
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 6), 255);
    EXPECT_EQ(ZelH264DecodedImageInfoSetQp(&info, 5, 30), ZEL_H264_OK);
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&info, 5), 30);
    EXPECT_EQ(ZelH264DecodedImageInfoSetQp(&info, 6, 30), ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER);
    EXPECT_EQ(ZelH264DecodedImageInfoSetTimestamp(nullptr, 1), ZEL_H264_ERR_GENERAL);
    ZelH264DecodedImageInfo copy;
    ASSERT_EQ(ZelH264DecodedImageInfoConstructCopy(&copy, &info), &copy);
    EXPECT_EQ(ZelH264DecodedImageInfoGetQp(&copy, 5), 30);
    ZelH264DecodedImageInfoDestruct(&copy);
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
        cfg.MaxThreads = c.threads;
        cfg.MaxSLyrs = c.layers;
        ZelH264Decoder decoder;
        ZelH264Decoder *made = ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault());
        EXPECT_EQ(made != nullptr, c.ok) << c.threads << " " << c.layers;
        if (made == nullptr)
            continue;
        EXPECT_EQ(decoder.loopMode, c.layers == 1 ? 2u : 1u);
        EXPECT_EQ(ZelH264DecoderGetMaxSLyrs(&decoder), c.layers);
        EXPECT_FALSE(ZelH264DecoderSetCodecVersion(&decoder, 4));
        EXPECT_TRUE(ZelH264DecoderSetCodecVersion(&decoder, 3));
        EXPECT_EQ(ZelH264DecoderGetCodecVersion(&decoder), 3u);
        ZelH264DecoderDestruct(&decoder);
    }
}

TEST(ZelH264DecoderTest, DecodesOneUnitPerCallIntoLibavcodecsImages)
{
    zelh264test::TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "clip", "bframes=0:slices=3:ref=2", "yuv420p", 5, "174x142");
    std::string out;
    ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File("clip.264") +
                                          "' -f rawvideo -pix_fmt yuv420p '" + dir.File("clip.yuv") + "'",
                                      &out),
              0)
        << out;
    Bytes theirs = zelh264test::ReadFile(dir.File("clip.yuv"));
    const size_t pictureSize = 174 * 142 + 2 * 87 * 71;
    ASSERT_EQ(theirs.size(), 5 * pictureSize);

    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = 1;
    ZelH264Decoder decoder;
    ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()), nullptr);
    ZelYuv420Image image;
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 0, &image, nullptr), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 1, &image, nullptr),
              (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    Bytes big(100001, 0);
    ZelUint32 outLayer = 7;
    EXPECT_EQ(ZelH264DecoderDecode(&decoder, big.data(), (ZelUint32)big.size(), ZEL_TRUE, 0, &outLayer),
              (ZelUint32)ZEL_H264_ERR_BITSTREAM_TOO_LARGE);
    EXPECT_EQ(outLayer, 0u);
    const ZelUint8 reserved[] = {0x00, 0x80};
    EXPECT_EQ(ZelH264DecoderDecode(&decoder, reserved, 2, ZEL_TRUE, 0, &outLayer),
              (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE);

    size_t pictures = 0;
    ZelUint32 timestamp = 0;
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        timestamp += 3000;
        ASSERT_EQ(ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, timestamp, &outLayer),
                  (ZelUint32)ZEL_H264_OK);
        if (outLayer == 0)
            continue;
        EXPECT_EQ(outLayer, 1u);
        ZelH264DecodedImageInfo info;
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&decoder, 0, &image, &info), (ZelUint32)ZEL_H264_OK);
        EXPECT_EQ(info.Timestamp, timestamp);
        EXPECT_LT(info.Qp[0], 52);
        ASSERT_EQ(ZelYuv420ImageGetWidth(&image), 174u);
        ASSERT_EQ(ZelYuv420ImageGetHeight(&image), 142u);
        Bytes ours;
        const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image),
                                     ZelYuv420ImageGetV(&image)};
        const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                     ZelYuv420ImageGetVPitch(&image)};
        for (int p = 0; p < 3; p++)
            for (ZelUint32 y = 0; y < (p ? 71u : 142u); y++)
                ours.insert(ours.end(), planes[p] + (ZelInt32)y * pitches[p],
                            planes[p] + (ZelInt32)y * pitches[p] + (p ? 87 : 174));
        ZelYuv420ImageDestruct(&image);
        ASSERT_LT(pictures, 5u);
        EXPECT_TRUE(ours == Bytes(theirs.begin() + (long)(pictures * pictureSize),
                                  theirs.begin() + (long)((pictures + 1) * pictureSize)))
            << "picture " << pictures;
        pictures++;
    }
    EXPECT_EQ(pictures, 5u);
    ZelH264DecoderDestruct(&decoder);
}

}  // namespace
