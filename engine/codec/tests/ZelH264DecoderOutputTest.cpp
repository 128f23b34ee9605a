// The decoder's output: one image per access unit, the reset of an access
// unit in progress, the layer count and loop modes, the sizes read from the
// SPS, and frame interpolation (midpoint images between frames 26 to 39 ms
// apart) with its averaging kernels and image ring.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderKernels.h"
#include "ZelH264Error.h"
#include "ZelH264EscapeTestSupport.h"
#include "ZelH264FrameInterpolation.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264SvcStreamTestSupport.h"
#include "ZelVideoKernels.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The frames of a clip as libavcodec decodes them, I420 without padding.
std::vector<Bytes> ReferenceFrames(const zelh264test::TempDir &dir, const std::string &name, int width, int height)
{
    std::string out;
    EXPECT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File(name + ".264") +
                                          "' -f rawvideo -pix_fmt yuv420p '" + dir.File(name + ".yuv") + "'",
                                      &out),
              0)
        << out;
    Bytes all = zelh264test::ReadFile(dir.File(name + ".yuv"));
    const size_t size = (size_t)(width * height + 2 * (width / 2) * (height / 2));
    std::vector<Bytes> frames;
    for (size_t at = 0; at + size <= all.size(); at += size)
        frames.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + size));
    return frames;
}

Bytes Pixels(const ZelYuv420Image &image)
{
    const ZelUint32 w = ZelYuv420ImageGetWidth(&image), h = ZelYuv420ImageGetHeight(&image);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image), ZelYuv420ImageGetV(&image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                 ZelYuv420ImageGetVPitch(&image)};
    Bytes out;
    for (int p = 0; p < 3; p++)
        for (ZelUint32 y = 0; y < (p ? h / 2 : h); y++)
            out.insert(out.end(), planes[p] + (ZelInt32)y * pitches[p], planes[p] + (ZelInt32)y * pitches[p] + (p ? w / 2 : w));
    return out;
}

// The units of each picture: a slice with first_mb_in_slice 0 (its first
// bit after the header set) begins one; parameter sets go with the next.
std::vector<std::vector<Bytes>> PictureUnits(const Bytes &stream)
{
    std::vector<std::vector<Bytes>> pictures;
    std::vector<Bytes> pending;
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        const int type = unit[0] & 0x1F;
        if ((type == 1 || type == 5) && (unit[1] & 0x80) && !pictures.empty() && pending.empty())
            pictures.emplace_back();
        if (type == 1 || type == 5)
        {
            if (pictures.empty() || (unit[1] & 0x80))
            {
                if (pictures.empty() || !pictures.back().empty())
                    pictures.emplace_back();
                pictures.back().insert(pictures.back().end(), pending.begin(), pending.end());
                pending.clear();
            }
            pictures.back().push_back(unit);
        }
        else
            pending.push_back(unit);
    }
    return pictures;
}

class DecoderOutput : public ::testing::Test
{
protected:
    void Construct(ZelUint32 maxSLyrs, ZelUint32 interpolation = 0)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        cfg.MaxSLyrs = maxSLyrs;
        cfg.InterpolationType = interpolation;
        ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelH264DecoderDestruct(&decoder);
    }
    // Decodes the units; true when the last one completed a picture.
    bool Decode(const std::vector<Bytes> &units, ZelUint32 timestamp, ZelBool t0 = ZEL_TRUE)
    {
        ZelUint32 outLayer = 0;
        for (const Bytes &unit : units)
        {
            EXPECT_EQ(ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), t0, timestamp, &outLayer),
                      (ZelUint32)ZEL_H264_OK);
        }
        return outLayer == 1;
    }
    // One output call: its result, and the pixels and information on success.
    ZelUint32 Get(ZelUint32 layer, Bytes *pixels = nullptr, ZelH264DecodedImageInfo *info = nullptr,
                  ZelBool *more = nullptr)
    {
        ZelYuv420Image image;
        ZelH264DecodedImageInfo local;
        ZelUint32 r = ZelH264DecoderGetYuv420Image(&decoder, layer, &image, info ? info : &local, more);
        if (r == ZEL_H264_OK)
        {
            if (pixels != nullptr)
                *pixels = Pixels(image);
            ZelYuv420ImageDestruct(&image);
        }
        return r;
    }
    ZelH264Decoder decoder;
    bool built = false;
};

TEST_F(DecoderOutput, EachAccessUnitOnceAndAResetOrALostSliceGivesNothing)
{
    zelh264test::TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "clip", "bframes=0:slices=3", "yuv420p", 6);
    const auto reference = ReferenceFrames(dir, "clip", 176, 144);
    const auto pictures = PictureUnits(stream);
    ASSERT_EQ(pictures.size(), 6u);
    ASSERT_EQ(reference.size(), 6u);
    Construct(1);
    ZelH264DecodedImageInfo info;
    Bytes pixels;
    for (int k = 0; k < 2; k++)
    {
        ASSERT_TRUE(Decode(pictures[k], 3000u * (ZelUint32)k));
        ASSERT_EQ(Get(0, &pixels, &info), (ZelUint32)ZEL_H264_OK) << k;
        EXPECT_TRUE(pixels == reference[k]) << k;
        EXPECT_EQ(info.Timestamp, 3000u * (ZelUint32)k);
        EXPECT_TRUE(info.Display);
        EXPECT_FALSE(info.Concealed);
        EXPECT_FALSE(info.Interpolated);
        EXPECT_EQ(Get(0), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE) << "a second call for the same access unit";
    }
    // A completed unit reset before its output gives nothing.
    ASSERT_TRUE(Decode(pictures[2], 6000));
    EXPECT_EQ(ZelH264DecoderResetFrame(&decoder), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(Get(0), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
    // A picture whose middle slice is lost never completes: no image.
    std::vector<Bytes> lost = pictures[3];
    lost.erase(lost.end() - 2);
    EXPECT_FALSE(Decode(lost, 9000));
    EXPECT_EQ(Get(0), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
    // The next picture completes and goes out at its size.
    ASSERT_TRUE(Decode(pictures[4], 12000));
    ASSERT_EQ(Get(0, &pixels, &info), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(pixels.size(), reference[4].size());
    EXPECT_EQ(info.Timestamp, 12000u);
    // A reset in the middle of a picture abandons it: the rest of its slices
    // make a picture without its first slice, which is not output.
    ASSERT_FALSE(Decode({pictures[5].front()}, 15000));
    EXPECT_EQ(ZelH264DecoderResetFrame(&decoder), (ZelUint32)ZEL_H264_OK);
    EXPECT_FALSE(Decode(std::vector<Bytes>(pictures[5].begin() + 1, pictures[5].end()), 15000));
    EXPECT_EQ(Get(0), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
}

// The decoder keeps each layer's last picture and the caller's image shares
// it: an image still held keeps its pixels while later pictures (of every
// size the stream switches to) are decoded and fetched, and one let go
// before the next fetch is not disturbed either.
TEST_F(DecoderOutput, ImagesHandedOutKeepTheirPixelsWhileLaterPicturesDecode)
{
    zelh264test::TempDir dir;
    zelh264test::SvcStreamOptions o;
    o.frames = 5;
    struct Case
    {
        const char *name;
        Bytes stream;
        ZelUint32 layers;
        bool holdEvery;  // every image held to the end, or each let go at once
    } cases[] = {
        {"one layer, held", zelh264test::X264Clip(dir, "clip", "bframes=0", "yuv420p", 5), 1, true},
        {"one layer, let go", zelh264test::X264Clip(dir, "clip2", "bframes=0", "yuv420p", 5), 1, false},
        {"two layers, held", zelh264test::EncodeSvcWithOpenh264(o), 2, true},
        {"two layers, let go", zelh264test::EncodeSvcWithOpenh264(o), 2, false},
    };
    for (Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        Construct(c.layers);
        std::vector<ZelYuv420Image> held;
        std::vector<Bytes> seen;
        for (const Bytes &unit : zelh264test::SplitAnnexB(c.stream))
        {
            ZelUint32 outLayer = 0;
            ASSERT_EQ(ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, 0, &outLayer),
                      (ZelUint32)ZEL_H264_OK);
            if (outLayer == 0)
                continue;
            ZelYuv420Image image;
            ASSERT_EQ(ZelH264DecoderGetYuv420Image(&decoder, outLayer - 1, &image, nullptr, nullptr),
                      (ZelUint32)ZEL_H264_OK);
            seen.push_back(Pixels(image));
            if (c.holdEvery)
                held.push_back(image);
            else
                ZelYuv420ImageDestruct(&image);
        }
        // Every layer of every access unit goes out; each picture differs
        // from the one before, so a later one written over a held image
        // shows.
        ASSERT_EQ(seen.size(), 5u * c.layers);
        for (size_t k = 1; k < seen.size(); k++)
            EXPECT_FALSE(seen[k] == seen[k - 1]) << k;
        for (size_t k = 0; k < held.size(); k++)
        {
            EXPECT_TRUE(Pixels(held[k]) == seen[k]) << "picture " << k;
            ZelYuv420ImageDestruct(&held[k]);
        }
        ZelH264DecoderDestruct(&decoder);
        built = false;
    }
}

TEST_F(DecoderOutput, LayerCountAndLoopModesDecideWhichLayerGoesOut)
{
    zelh264test::TempDir dir;
    const auto pictures = PictureUnits(zelh264test::X264Clip(dir, "clip", "bframes=0", "yuv420p", 8));
    ASSERT_EQ(pictures.size(), 8u);
    Construct(6);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&decoder, 0, 1), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&decoder, 7, 1), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    struct Case
    {
        ZelUint32 layers, loopMode;
        ZelBool t0;
        ZelUint32 expected;
    } cases[] = {
        // Layer 0 under a layer above it exists only where it was fully
        // reconstructed: multi-loop, or a temporal-base unit in loop mode 1.
        {2, 1, ZEL_FALSE, ZEL_H264_ERR_NO_BASE_IMAGE}, {2, 1, ZEL_TRUE, ZEL_H264_OK},
        {2, 0, ZEL_TRUE, ZEL_H264_ERR_NO_BASE_IMAGE},  {2, 2, ZEL_FALSE, ZEL_H264_OK},
        {1, 0, ZEL_FALSE, ZEL_H264_OK},                {1, 1, ZEL_FALSE, ZEL_H264_OK},
    };
    ZelUint32 ts = 0;
    size_t next = 1;
    ASSERT_TRUE(Decode(pictures[0], ts));
    for (const Case &c : cases)
    {
        ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&decoder, c.layers, c.loopMode), (ZelUint32)ZEL_H264_OK);
        ASSERT_TRUE(Decode(pictures[next++], ts += 3000, c.t0));
        EXPECT_EQ(Get(0), c.expected) << c.layers << " layers, loop mode " << c.loopMode << " t0 " << (int)c.t0;
        // A layer that is not decoded has nothing to be concealed from.
        if (c.layers == 2 && c.expected == ZEL_H264_OK)
        {
            EXPECT_EQ(Get(2), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
        }
    }
    ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&decoder, 2, 2), (ZelUint32)ZEL_H264_OK);
    ASSERT_TRUE(Decode(pictures[next++], ts += 3000));
    EXPECT_EQ(Get(1), (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL);
}

TEST_F(DecoderOutput, LayerSizesCroppingAndAspectRatioComeFromTheSps)
{
    Construct(6);
    ZelUint16 l = 9, r = 9, t = 9, b = 9, w = 9, h = 9;
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 0), 0u) << "no SPS yet";
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&decoder, 0, &l, &r, &t, &b), (ZelUint32)ZEL_H264_ERR_SPS_NOT_ASSIGNED);
    EXPECT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(&decoder, 0, &w, &h), (ZelUint32)ZEL_H264_ERR_SPS_NOT_ASSIGNED);
    EXPECT_EQ(w + h, 0) << "zeroed first";
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 6), 0u);
    EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&decoder, 6, &l, &r, &t, &b),
              (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(&decoder, 6, &w, &h),
              (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);

    struct Case
    {
        const char *options, *size;
        ZelUint32 width, height;
        ZelUint16 right, bottom, sarWidth, sarHeight;
    } cases[] = {
        {"-vf setsar=16/11", "174x142", 176, 144, 2, 2, 16, 11},  // a ratio of the table
        {"-vf setsar=7/5", "320x240", 320, 240, 0, 0, 7, 5},      // given as it is
        {"-vf setsar=0/1", "96x62", 96, 64, 0, 2, 0, 0},          // none given
    };
    zelh264test::TempDir dir;
    ZelUint32 ts = 0;
    for (const Case &c : cases)
    {
        const auto pictures = PictureUnits(zelh264test::X264Clip(dir, "clip", "bframes=0", "yuv420p", 1, c.size, c.options));
        ASSERT_FALSE(pictures.empty());
        ASSERT_TRUE(Decode(pictures[0], ts += 3000));
        EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 0), c.width) << c.size;
        EXPECT_EQ(ZelH264DecoderGetSLyrHeight(&decoder, 0), c.height) << c.size;
        ASSERT_EQ(ZelH264DecoderGetSLyrCropOffsets(&decoder, 0, &l, &r, &t, &b), (ZelUint32)ZEL_H264_OK);
        EXPECT_EQ(l, 0);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(r, c.right) << c.size;
        EXPECT_EQ(b, c.bottom) << c.size;
        ASSERT_EQ(ZelH264DecoderVuiGetSampleAspectRatio(&decoder, 0, &w, &h), (ZelUint32)ZEL_H264_OK);
        EXPECT_EQ(w, c.sarWidth) << c.options;
        EXPECT_EQ(h, c.sarHeight) << c.options;
        // Layer 1 is never decoded here: no SPS.
        EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 1), 0u);
        EXPECT_EQ(ZelH264DecoderGetSLyrCropOffsets(&decoder, 1, &l, &r, &t, &b),
                  (ZelUint32)ZEL_H264_ERR_SPS_NOT_ASSIGNED);
    }
}

// The RBSP of a NAL unit after its header byte.
Bytes Rbsp(const Bytes &unit)
{
    Bytes in = unit, out(unit.size() + 8);
    ZelH264BitReader reader, rbsp;
    ZelH264BitReaderConstruct(&reader, in.data(), (ZelUint32)in.size());
    ZelH264BitReaderConstruct(&rbsp, out.data(), (ZelUint32)out.size());
    ZelUint8 nri, type;
    ZelBool more;
    EXPECT_EQ(ZelH264NalParse(&reader, &rbsp, &nri, &type, &more, ZEL_FALSE), 0u);
    out.resize(rbsp.length);
    return out;
}

// A NAL unit (no start code) from what fill writes after the header byte.
template <typename Fill>
Bytes WriteUnit(ZelUint32 nalRefIdc, ZelUint32 type, Fill fill)
{
    Bytes rbsp(512);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, rbsp.data(), (ZelUint32)rbsp.size());
    fill(&writer);
    rbsp.resize(ZelH264BitWriterBytes(&writer));
    Bytes unit(1, (unsigned char)((nalRefIdc << 5) | type));
    zelh264test::AppendEscaped(&unit, rbsp);
    return unit;
}

// Slice preparation refuses an SPS of more than 400000 macroblocks (640 x
// 640 here) and an IDR picture of P slices; the stream then goes on with a
// usable IDR.
TEST_F(DecoderOutput, SlicePreparationRefusesAHugeSpsAndAnIdrOfPSlices)
{
    zelh264test::TempDir dir;
    const auto units = zelh264test::SplitAnnexB(zelh264test::X264Clip(dir, "clip", "bframes=0:cabac=0:weightp=0", "yuv420p", 2));
    const Bytes *spsUnit = nullptr, *ppsUnit = nullptr, *idrUnit = nullptr;
    for (const Bytes &u : units)
    {
        const int type = u[0] & 0x1F;
        if (type == 7)
            spsUnit = &u;
        else if (type == 8)
            ppsUnit = &u;
        else if (type == 5 && idrUnit == nullptr)
            idrUnit = &u;
    }
    ASSERT_TRUE(spsUnit && ppsUnit && idrUnit);
    ZelH264Sps sps;
    memset(&sps, 0, sizeof sps);
    Bytes spsRbsp = Rbsp(*spsUnit);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, spsRbsp.data(), (ZelUint32)spsRbsp.size());
    ZelUint32 bits = 0;
    ASSERT_EQ(ZelH264SpsParse(&reader, &sps, ZEL_FALSE, &bits), 0u);
    ZelH264Pps pps;
    memset(&pps, 0, sizeof pps);
    Bytes ppsRbsp = Rbsp(*ppsUnit);
    ZelH264BitReaderConstruct(&reader, ppsRbsp.data(), (ZelUint32)ppsRbsp.size());
    ASSERT_EQ(ZelH264PpsParse(&reader, &pps, &bits), 0u);
    ASSERT_EQ(pps.entropy_coding_mode_flag, 0);
    ASSERT_EQ(pps.weighted_pred_flag, 0);

    Construct(1);
    ZelUint32 outLayer = 0;
    auto decode = [&](const Bytes &unit) {
        return ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, 0, &outLayer);
    };
    ZelH264Sps huge = sps;
    huge.pic_width_in_mbs_minus1 = 639;
    huge.pic_height_in_map_units_minus1 = 639;
    huge.frame_cropping_flag = 0;
    huge.vui_parameters_present_flag = 0;
    const Bytes hugeUnit = WriteUnit(3, 7, [&](ZelH264BitReader *w) { ZelH264SpsWrite(w, &huge); });
    ASSERT_EQ(decode(hugeUnit), (ZelUint32)ZEL_H264_OK);
    ASSERT_EQ(decode(*ppsUnit), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(decode(*idrUnit), (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_RESOLUTION);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 0), 0u) << "the layer was not set up";

    // An IDR slice header of a P slice: first_mb_in_slice 0, slice_type P,
    // the PPS, frame_num 0, idr_pic_id 0, then the fields the SPS and PPS
    // ask for.
    const Bytes idrP = WriteUnit(3, 5, [&](ZelH264BitReader *w) {
        ZelH264BitWriterWriteUe(w, 0);
        ZelH264BitWriterWriteUe(w, 5);
        ZelH264BitWriterWriteUe(w, pps.pic_parameter_set_id);
        ZelH264BitWriterPutBits(w, 0, sps.log2_max_frame_num_minus4 + 4u);
        ZelH264BitWriterWriteUe(w, 0);
        if (sps.pic_order_cnt_type == 0)
            ZelH264BitWriterPutBits(w, 0, sps.log2_max_pic_order_cnt_lsb_minus4 + 4u);
        ZelH264BitWriterPutBits(w, 0, 1);  // num_ref_idx_active_override_flag
        ZelH264BitWriterPutBits(w, 0, 1);  // ref_pic_list_modification_flag_l0
        ZelH264BitWriterPutBits(w, 0, 2);  // no_output_of_prior_pics, long_term_reference
        ZelH264BitWriterWriteSe(w, 0);     // slice_qp_delta
        if (pps.deblocking_filter_control_present_flag)
            ZelH264BitWriterWriteUe(w, 1);
        ZelH264BitWriterPutBits(w, 0xFF, 8);
        ZelH264BitWriterTrailingBits(w);
    });
    ASSERT_EQ(decode(*spsUnit), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(decode(idrP), (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE);
    EXPECT_EQ(decode(*idrUnit), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(outLayer, 1u);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&decoder, 0), 176u);
}

Bytes Average(const Bytes &a, const Bytes &b)
{
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); i++)
        out[i] = (unsigned char)((a[i] + b[i] + 1) / 2);
    return out;
}

TEST_F(DecoderOutput, FramesTwentySixToThirtyNineMillisecondsApartGetAMidpointImage)
{
    zelh264test::TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "clip", "bframes=0", "yuv420p", 9);
    const auto reference = ReferenceFrames(dir, "clip", 176, 144);
    const auto pictures = PictureUnits(stream);
    ASSERT_EQ(pictures.size(), 9u);
    Construct(1, 1);
    // Gaps on the 90 kHz clock and whether a midpoint image comes first.
    const struct
    {
        ZelUint32 gap;
        bool interpolated;
    } steps[] = {{3000, true}, {3600, false}, {2250, false}, {2340, true}, {3599, true}, {3510, true}, {0xFFFFF000u, false}};
    ZelUint32 ts = 90000;
    ZelH264DecodedImageInfo info;
    Bytes pixels;
    ZelBool more = ZEL_TRUE;
    ASSERT_TRUE(Decode(pictures[0], ts));
    ASSERT_EQ(Get(0, &pixels, &info, &more), (ZelUint32)ZEL_H264_OK);
    EXPECT_FALSE(more) << "nothing before the first frame";
    EXPECT_TRUE(pixels == reference[0]);
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; k++)
    {
        const ZelUint32 previous = ts;
        ts += steps[k].gap;
        ASSERT_TRUE(Decode(pictures[k + 1], ts));
        if (steps[k].interpolated)
        {
            ASSERT_EQ(Get(0, &pixels, &info, &more), (ZelUint32)ZEL_H264_OK);
            EXPECT_TRUE(more) << k;
            EXPECT_TRUE(info.Interpolated);
            EXPECT_TRUE(info.Display);
            EXPECT_FALSE(info.Concealed);
            EXPECT_EQ(info.Timestamp, previous + ((ts - previous + 1) >> 1)) << k;
            EXPECT_TRUE(pixels == Average(reference[k], reference[k + 1])) << k;
        }
        ASSERT_EQ(Get(0, &pixels, &info, &more), (ZelUint32)ZEL_H264_OK) << k;
        EXPECT_FALSE(more) << k;
        EXPECT_FALSE(info.Interpolated) << k;
        EXPECT_EQ(info.Timestamp, ts) << k;
        EXPECT_TRUE(pixels == reference[k + 1]) << k;
        EXPECT_EQ(Get(0, nullptr, nullptr, &more), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE) << k;
    }

    // Turned off, no image is held; turned on again, the first frame has no
    // previous one. A new size drops the previous frame too.
    EXPECT_EQ(ZelH264DecoderSetInterpolationType(&decoder, 0), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(ZelH264DecoderGetInterpolationType(&decoder), 0u);
    const auto other = PictureUnits(zelh264test::X264Clip(dir, "other", "bframes=0", "yuv420p", 3, "96x64"));
    ASSERT_EQ(other.size(), 3u);
    ASSERT_TRUE(Decode(other[0], ts += 3000));
    ASSERT_EQ(Get(0, nullptr, nullptr, &more), (ZelUint32)ZEL_H264_OK);
    EXPECT_FALSE(more);
    ZelH264DecoderSetInterpolationType(&decoder, 1);
    ASSERT_TRUE(Decode(other[1], ts += 3000));
    ASSERT_EQ(Get(0, nullptr, &info, &more), (ZelUint32)ZEL_H264_OK);
    EXPECT_FALSE(more) << "interpolation was off for the previous frame";
    ASSERT_TRUE(Decode(other[2], ts += 3000));
    ASSERT_EQ(Get(0, nullptr, &info, &more), (ZelUint32)ZEL_H264_OK);
    EXPECT_TRUE(more);
    ASSERT_EQ(Get(0, nullptr, &info, &more), (ZelUint32)ZEL_H264_OK);
    ASSERT_TRUE(Decode(pictures[0], ts += 3000));  // an IDR of the first size
    ASSERT_EQ(Get(0, &pixels, &info, &more), (ZelUint32)ZEL_H264_OK);
    EXPECT_FALSE(more) << "a new size has no previous frame";
    EXPECT_TRUE(pixels == reference[0]);
}

TEST(ZelH264FrameInterpolationTest, AveragingFormsAgree)
{
    const unsigned seed = ZelCodecTestSeed("AveragingFormsAgree");
    std::mt19937 random(seed);
    for (int trial = 0; trial < 200; trial++)
    {
        const ZelUint32 width = 1 + random() % 70, height = 1 + random() % 7;
        const ZelInt32 pitch = (ZelInt32)width + (ZelInt32)(random() % 5);
        std::vector<ZelUint8> a(pitch * height), b(pitch * height), plain(pitch * height, 7), vector(plain);
        for (auto &v : a)
            v = (ZelUint8)random();
        for (auto &v : b)
            v = (ZelUint8)random();
        ZelH264AverageImages_c(a.data(), pitch, b.data(), pitch, plain.data(), pitch, width, height);
        ZelH264AverageImages(a.data(), pitch, b.data(), pitch, vector.data(), pitch, width, height);
        ASSERT_TRUE(plain == vector) << width << "x" << height;
        for (ZelUint32 y = 0; y < height; y++)
            for (ZelUint32 x = 0; x < (ZelUint32)pitch; x++)
            {
                const size_t i = y * pitch + x;
                ASSERT_EQ(plain[i], x < width ? (a[i] + b[i] + 1) / 2 : 7) << x << "," << y;
            }
    }
}

// The decoder's picture average: every plane through its own pitch (a
// bordered picture averaged with a plain one into a third), halves rounded
// up, both forms alike; and the macroblock clear touches only its areas.
TEST(ZelH264DecoderKernelsTest, PicturesAverageThroughTheirOwnPitches)
{
    const unsigned seed = ZelCodecTestSeed("PicturesAverageThroughTheirOwnPitches");
    std::mt19937 random(seed);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    for (const auto &size : {std::pair<ZelUint32, ZelUint32>{2, 2}, {34, 6}, {66, 18}, {176, 144}})
    {
        ZelYuv420Image first, second, plain, vector;
        ASSERT_NE(ZelYuv420ImageConstructPadded(&first, size.first, size.second, 32, 16, allocator, allocator), nullptr);
        ASSERT_NE(ZelYuv420ImageConstruct(&second, size.first, size.second, allocator, allocator), nullptr);
        ASSERT_NE(ZelYuv420ImageConstruct(&plain, size.first, size.second, allocator, allocator), nullptr);
        ASSERT_NE(ZelYuv420ImageConstructPadded(&vector, size.first, size.second, 8, 4, allocator, allocator), nullptr);
        struct Plane
        {
            ZelUint8 *(*get)(const ZelYuv420Image *);
            ZelInt32 (*pitch)(const ZelYuv420Image *);
            ZelUint32 shift;
        } planes[] = {{ZelYuv420ImageGetY, ZelYuv420ImageGetYPitch, 0},
                      {ZelYuv420ImageGetU, ZelYuv420ImageGetUPitch, 1},
                      {ZelYuv420ImageGetV, ZelYuv420ImageGetVPitch, 1}};
        for (const Plane &p : planes)
            for (ZelUint32 y = 0; y < size.second >> p.shift; y++)
                for (ZelUint32 x = 0; x < size.first >> p.shift; x++)
                {
                    // The first row holds the extremes 0 and 255.
                    p.get(&first)[(ptrdiff_t)y * p.pitch(&first) + x] = y == 0 ? 0 : (ZelUint8)random();
                    p.get(&second)[(ptrdiff_t)y * p.pitch(&second) + x] = y == 0 ? 255 : (ZelUint8)random();
                }
        ZelH264AveragePictures_c(&first, &second, &plain);
        ZelH264AveragePictures_sse2(&first, &second, &vector);
        for (const Plane &p : planes)
            for (ZelUint32 y = 0; y < size.second >> p.shift; y++)
                for (ZelUint32 x = 0; x < size.first >> p.shift; x++)
                {
                    const int a = p.get(&first)[(ptrdiff_t)y * p.pitch(&first) + x];
                    const int b = p.get(&second)[(ptrdiff_t)y * p.pitch(&second) + x];
                    ASSERT_EQ(p.get(&plain)[(ptrdiff_t)y * p.pitch(&plain) + x], (a + b + 1) >> 1)
                        << size.first << "x" << size.second << " at " << x << "," << y << " seed " << seed;
                    ASSERT_EQ(p.get(&vector)[(ptrdiff_t)y * p.pitch(&vector) + x], (a + b + 1) >> 1);
                }
        ZelH264AveragePictures_c(&first, &first, &plain);
        EXPECT_EQ(ZelYuv420ImageGetY(&plain)[ZelYuv420ImageGetYPitch(&plain) + 1],
                  ZelYuv420ImageGetY(&first)[ZelYuv420ImageGetYPitch(&first) + 1])
            << "a picture averaged with itself is unchanged";
        for (ZelYuv420Image *image : {&first, &second, &plain, &vector})
            ZelYuv420ImageDestruct(image);
    }
}

TEST(ZelH264DecoderKernelsTest, ClearingAMacroblockLeavesTheRestOfItsRows)
{
    // Residual planes as the decoder keeps them: rows on 16-byte
    // boundaries, pitches a multiple of 8 values, filled with 7.
    const ZelInt32 lumaPitch = 40, chromaPitch = 24;
    for (auto clear : {ZelH264ClearResidualBlocks_c, ZelH264ClearResidualBlocks})
    {
        alignas(16) ZelInt16 luma[17 * lumaPitch], cb[9 * chromaPitch], cr[9 * chromaPitch];
        std::fill(std::begin(luma), std::end(luma), 7);
        std::fill(std::begin(cb), std::end(cb), 7);
        std::fill(std::begin(cr), std::end(cr), 7);
        clear(luma + 8, cb + 8, cr, lumaPitch, chromaPitch);
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < lumaPitch; x++)
                ASSERT_EQ(luma[y * lumaPitch + x], (y < 16 && x >= 8 && x < 24) ? 0 : 7) << x << "," << y;
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < chromaPitch; x++)
            {
                ASSERT_EQ(cb[y * chromaPitch + x], (y < 8 && x >= 8 && x < 16) ? 0 : 7) << x << "," << y;
                ASSERT_EQ(cr[y * chromaPitch + x], (y < 8 && x < 8) ? 0 : 7) << x << "," << y;
            }
    }
}

TEST(ZelH264DecoderKernelsTest, TheModuleStartInstallsTheSse2Forms)
{
    g_ZelH264DecoderKernels = {ZelH264AveragePictures_c, ZelH264ClearResidualBlocks_c};
    ASSERT_TRUE(ZelH264DecoderInitialize());
    EXPECT_EQ(g_ZelH264DecoderKernels.averagePictures, &ZelH264AveragePictures_sse2);
    EXPECT_EQ(g_ZelH264DecoderKernels.clearMbCoefficients, &ZelH264ClearResidualBlocks);
    ASSERT_TRUE(ZelH264DecoderInitialize());
    ZelH264DecoderUninitialize();
    ZelH264DecoderUninitialize();
}

// Each feature mask installs its forms of the pair, and every mask gives
// the same pictures and the same cleared areas.
TEST(ZelH264DecoderKernelsTest, EveryFeatureMaskGivesTheSameOutput)
{
    const unsigned seed = ZelCodecTestSeed("EveryFeatureMaskGivesTheSameOutput");
    std::mt19937 random(seed);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelYuv420Image first, second;
    ASSERT_NE(ZelYuv420ImageConstructPadded(&first, 66, 18, 32, 16, allocator, allocator), nullptr);
    ASSERT_NE(ZelYuv420ImageConstruct(&second, 66, 18, allocator, allocator), nullptr);
    for (ZelYuv420Image *image : {&first, &second})
    {
        for (ZelUint32 y = 0; y < 18; y++)
            for (ZelUint32 x = 0; x < 66; x++)
                ZelYuv420ImageGetY(image)[(ptrdiff_t)y * ZelYuv420ImageGetYPitch(image) + x] = (ZelUint8)random();
        for (ZelUint32 y = 0; y < 9; y++)
            for (ZelUint32 x = 0; x < 33; x++)
            {
                ZelYuv420ImageGetU(image)[(ptrdiff_t)y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)random();
                ZelYuv420ImageGetV(image)[(ptrdiff_t)y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)random();
            }
    }
    const ZelInt32 lumaPitch = 24, chromaPitch = 16;
    struct Case
    {
        ZelUint32 mask;
        ZelBool vector;
    } cases[] = {{0, ZEL_FALSE},
                 {ZEL_VIDEO_CPU_SSE, ZEL_FALSE},
                 {ZEL_VIDEO_CPU_SSE2, ZEL_TRUE},
                 {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZEL_TRUE}};
    std::vector<ZelUint8> reference;
    std::vector<ZelInt16> referenceCleared;
    for (const Case &c : cases)
    {
        EXPECT_EQ(ZelH264DecoderKernelsInstallWithFeatures(c.mask), c.vector) << c.mask;
        EXPECT_EQ(g_ZelH264DecoderKernels.averagePictures,
                  c.vector ? &ZelH264AveragePictures_sse2 : &ZelH264AveragePictures_c);
        EXPECT_EQ(g_ZelH264DecoderKernels.clearMbCoefficients,
                  c.vector ? &ZelH264ClearResidualBlocks : &ZelH264ClearResidualBlocks_c);
        ZelYuv420Image out;
        ASSERT_NE(ZelYuv420ImageConstruct(&out, 66, 18, allocator, allocator), nullptr);
        g_ZelH264DecoderKernels.averagePictures(&first, &second, &out);
        std::vector<ZelUint8> samples;
        for (int p = 0; p < 3; p++)
        {
            const ZelUint8 *plane = p == 0 ? ZelYuv420ImageGetY(&out) : p == 1 ? ZelYuv420ImageGetU(&out)
                                                                                 : ZelYuv420ImageGetV(&out);
            const ZelInt32 pitch = p == 0 ? ZelYuv420ImageGetYPitch(&out) : p == 1 ? ZelYuv420ImageGetUPitch(&out)
                                                                                  : ZelYuv420ImageGetVPitch(&out);
            const ZelUint32 w = p ? 33 : 66, h = p ? 9 : 18;
            for (ZelUint32 y = 0; y < h; y++)
                samples.insert(samples.end(), plane + (ptrdiff_t)y * pitch, plane + (ptrdiff_t)y * pitch + w);
        }
        ZelYuv420ImageDestruct(&out);
        alignas(16) ZelInt16 planes[17 * lumaPitch + 2 * 9 * chromaPitch];
        for (size_t i = 0; i < std::size(planes); i++)
            planes[i] = (ZelInt16)(1 + i % 251);
        ZelInt16 *cb = planes + 17 * lumaPitch, *cr = cb + 9 * chromaPitch;
        const std::vector<ZelInt16> before(std::begin(planes), std::end(planes));
        g_ZelH264DecoderKernels.clearMbCoefficients(planes + 8, cb + 8, cr, lumaPitch, chromaPitch);
        std::vector<ZelInt16> cleared(std::begin(planes), std::end(planes));
        for (size_t i = 0; i < cleared.size(); i++)
            cleared[i] = cleared[i] == 0 ? 0 : (ZelInt16)(cleared[i] == before[i] ? 1 : 2);
        if (reference.empty())
        {
            reference = samples;
            referenceCleared = cleared;
            continue;
        }
        EXPECT_EQ(samples, reference) << "mask " << c.mask << " seed " << seed;
        EXPECT_EQ(cleared, referenceCleared) << "mask " << c.mask;
    }
    ZelYuv420ImageDestruct(&first);
    ZelYuv420ImageDestruct(&second);
    ZelH264DecoderKernelsInstall();
}

// The ring hands out an image nobody shares, grows to ten, and then renews
// the oldest image's planes while its holder keeps the old ones.
TEST(ZelH264FrameInterpolationTest, TheRingReusesGrowsAndRenewsItsOldest)
{
    ZelH264FrameInterpolation fi;
    ZelH264FrameInterpolationConstruct(&fi, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelH264FrameInterpolationResize(&fi, 4, 32, 16));
    EXPECT_EQ(fi.ringCount, 4u);
    std::vector<ZelYuv420Image> holders;
    for (ZelUint32 k = 0; k < 10; k++)
    {
        ZelH264InterpolatedImage *image = ZelH264FrameInterpolationTakeImage(&fi);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image, &fi.ring[k]) << "the first image nobody shares";
        image->info.Timestamp = k == 6 ? 5 : 100 + k;
        holders.emplace_back();
        ZelYuv420ImageConstructCopy(&holders.back(), &image->image);
    }
    EXPECT_EQ(fi.ringCount, 10u);
    ZelH264InterpolatedImage *oldest = ZelH264FrameInterpolationTakeImage(&fi);
    ASSERT_EQ(oldest, &fi.ring[6]);
    EXPECT_TRUE(ZelYuv420ImageIsExclusive(&oldest->image));
    EXPECT_NE(ZelYuv420ImageGetY(&oldest->image), ZelYuv420ImageGetY(&holders[6]));
    // The same size keeps the ring; another size remakes it with four.
    ASSERT_TRUE(ZelH264FrameInterpolationResize(&fi, 4, 32, 16));
    EXPECT_EQ(fi.ringCount, 10u);
    ASSERT_TRUE(ZelH264FrameInterpolationResize(&fi, 4, 48, 16));
    EXPECT_EQ(fi.ringCount, 4u);
    for (auto &holder : holders)
        ZelYuv420ImageDestruct(&holder);
    ZelH264FrameInterpolationDestruct(&fi);
}

}  // namespace
