#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;
using zelh264test::X264Clip;

// The RBSP of a NAL unit (header byte dropped, emulation prevention undone).
Bytes Rbsp(const Bytes &unit)
{
    Bytes in = unit;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, in.data(), (ZelUint32)in.size());
    Bytes out(in.size() + 8);
    ZelH264BitReader rbsp;
    ZelH264BitReaderConstruct(&rbsp, out.data(), (ZelUint32)out.size());
    ZelUint8 nri, type;
    ZelBool more;
    EXPECT_EQ(ZelH264NalParse(&reader, &rbsp, &nri, &type, &more, ZEL_FALSE), 0u);
    out.resize(rbsp.length);
    return out;
}

ZelUint32 ParseSps(Bytes rbsp, ZelH264Sps *sps, ZelBool subset)
{
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
    ZelUint32 bits = 0;
    return ZelH264SpsParse(&reader, sps, subset, &bits);
}

Bytes WriteSps(const ZelH264Sps *sps)
{
    Bytes buffer(256);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
    ZelH264SpsWrite(&writer, sps);
    buffer.resize(ZelH264BitWriterBytes(&writer));
    return buffer;
}

TEST(ZelH264ParameterSetsTest, LevelAndCroppingDefaults)
{
    struct Case
    {
        ZelUint32 width, height;
        bool cabac;
        float rate;
        ZelUint32 level, cropRight, cropBottom;
    } cases[] = {
        {352, 288, false, 15, 12, 0, 0},  {352, 288, false, 30, 13, 0, 0}, {352, 288, true, 30, 22, 0, 0},
        {640, 360, false, 30, 30, 0, 4},  {640, 360, false, 60, 31, 0, 4}, {1280, 720, false, 30, 40, 0, 0},
        {1920, 1080, false, 30, 50, 0, 4}, {17, 16, false, 30, 12, 8, 0},
    };
    for (const Case &c : cases)
    {
        ZelH264Sps sps = {};
        ZelUint32 wMbs = (c.width + 15) / 16, hMbs = (c.height + 15) / 16;
        ZelH264SpsInit(&sps, 66, 0, c.cabac, c.width, c.height, wMbs, hMbs, 2, c.rate);
        EXPECT_EQ(sps.level_idc, c.level) << c.width << "x" << c.height << "@" << c.rate;
        EXPECT_EQ(sps.frame_crop_right_offset, c.cropRight);
        EXPECT_EQ(sps.frame_crop_bottom_offset, c.cropBottom);
        EXPECT_EQ(sps.frame_cropping_flag, c.cropRight || c.cropBottom);
        EXPECT_EQ(sps.pic_order_cnt_type, 2);
        EXPECT_EQ(sps.log2_max_frame_num_minus4, 4);
    }
}

TEST(ZelH264ParameterSetsTest, WrittenSetsParseBack)
{
    for (ZelUint8 profile : {66, 77, 100, 83})
    {
        ZelH264Sps sps = {};
        ZelH264SpsInit(&sps, profile, 3, profile == 77, 640, 360, 40, 23, 4, 30);
        sps.vui_parameters_present_flag = 1;
        sps.vui.aspect_ratio_info_present_flag = 1;
        sps.vui.aspect_ratio_idc = 255;
        sps.vui.sar_width = 4;
        sps.vui.sar_height = 3;
        sps.vui.bitstream_restriction_flag = 1;
        sps.vui.motion_vectors_over_pic_boundaries_flag = 1;
        sps.vui.max_bytes_per_pic_denom = 2;
        sps.vui.max_bits_per_mb_denom = 1;
        sps.vui.log2_max_mv_length_horizontal = 16;
        sps.vui.log2_max_mv_length_vertical = 15;
        sps.vui.max_num_reorder_frames = 0;
        sps.vui.max_dec_frame_buffering = 4;
        sps.vui.nal_hrd_parameters_present_flag = 1;
        sps.vui.nalHrd.cpb_cnt_minus1 = 1;
        sps.vui.nalHrd.bit_rate_value_minus1[1] = 0xFFFFFFFE;
        sps.vui.nalHrd.cbr_flag[1] = 1;
        sps.vui.nalHrd.time_offset_length = 24;
        Bytes rbsp = WriteSps(&sps);
        EXPECT_EQ(rbsp[1], profile == 66 ? 0xE0 : profile == 77 ? 0x40 : profile == 100 ? 0x00 : 0x80);
        ZelH264Sps back = {};
        ASSERT_EQ(ParseSps(rbsp, &back, profile == 83), 0u) << (int)profile;
        if (profile != 83)
            sps.inter_layer_deblocking_filter_control_present_flag = sps.chroma_phase_x_plus1_flag =
                sps.chroma_phase_y_plus1 = 0;  // the SVC extension is not written
        EXPECT_EQ(0, std::memcmp(&back, &sps, sizeof sps)) << (int)profile;
    }

    ZelH264Pps pps;
    ZelH264PpsInit(&pps, 5, 3, 1, 30, 1);
    Bytes buffer(64);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
    ZelUint32 plainBits = ZelH264PpsWrite(&writer, &pps);
    Bytes plain(buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&writer));
    pps.transform_8x8_mode_flag = 1;
    ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
    ZelUint32 with8x8Bits = ZelH264PpsWrite(&writer, &pps);
    Bytes with8x8(buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&writer));
    // 30 bits of fields and two trailing bits: no transform_8x8_mode_flag;
    // with it the three extension fields follow.
    EXPECT_EQ(plainBits, 32u);
    EXPECT_EQ(with8x8Bits, 40u);
    for (const Bytes *set : {&plain, &with8x8})
    {
        Bytes copy = *set;
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, copy.data(), (ZelUint32)copy.size());
        ZelH264Pps back;
        ZelUint32 bits;
        ASSERT_EQ(ZelH264PpsParse(&reader, &back, &bits), 0u);
        EXPECT_EQ(back.transform_8x8_mode_flag, set == &with8x8);
        EXPECT_EQ(back.pic_init_qp_minus26, 4);
        EXPECT_EQ(back.entropy_coding_mode_flag, 1);
        EXPECT_EQ(bits, 8 * set->size());
    }
}

TEST(ZelH264ParameterSetsTest, RefusesWhatTheDecoderCannotDecode)
{
    ZelH264Sps sps = {};
    ZelH264SpsInit(&sps, 66, 0, false, 176, 144, 11, 9, 1, 30);
    sps.log2_max_frame_num_minus4 = 13;
    ZelH264Sps back = {};
    EXPECT_EQ(ParseSps(WriteSps(&sps), &back, ZEL_FALSE), (ZelUint32)ZEL_H264_SPS_ERR_MAX_FRAME_NUM);
    ZelH264SpsInit(&sps, 66, 32, false, 176, 144, 11, 9, 1, 30);
    EXPECT_EQ(ParseSps(WriteSps(&sps), &back, ZEL_FALSE), (ZelUint32)ZEL_H264_SPS_ERR_INVALID_ID);
    ZelH264SpsInit(&sps, 100, 0, true, 176, 144, 11, 9, 1, 30);
    sps.seq_scaling_matrix_present_flag = 1;
    EXPECT_EQ(ParseSps(WriteSps(&sps), &back, ZEL_FALSE), (ZelUint32)ZEL_H264_SPS_ERR_SCALING_MATRIX);

    // Sets libx264 writes, each with one feature the decoder refuses.
    TempDir dir;
    struct Case
    {
        const char *name, *params, *pixFmt;
        ZelUint32 result;
        bool subset;
    } cases[] = {
        {"default", "", "yuv420p", ZEL_H264_SPS_OK, false},
        {"baseline", "bframes=0:cabac=0:8x8dct=0", "yuv420p", ZEL_H264_SPS_OK, false},
        {"tff", "tff=1", "yuv420p", ZEL_H264_SPS_ERR_FIELD_CODING, false},
        // libx264 sends its matrices in the PPS, which is refused instead.
        {"cqm", "cqm=jvt", "yuv420p", ZEL_H264_SPS_OK, false},
        {"high10", "", "yuv420p10le", ZEL_H264_SPS_ERR_LUMA_BIT_DEPTH, false},
        {"yuv444", "", "yuv444p", ZEL_H264_SPS_ERR_CHROMA_FORMAT, false},
        {"subset", "", "yuv420p", ZEL_H264_SPS_ERR_PROFILE, true},
    };
    for (const Case &c : cases)
    {
        Bytes clip = X264Clip(dir, c.name, c.params, c.pixFmt);
        bool found = false;
        for (const Bytes &unit : SplitAnnexB(clip))
        {
            if (!unit.empty() && (unit[0] & 0x1F) == 8)
            {
                Bytes rbsp = Rbsp(unit);
                ZelH264BitReader reader;
                ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
                ZelH264Pps pps;
                ZelUint32 bits;
                EXPECT_EQ(ZelH264PpsParse(&reader, &pps, &bits),
                          (ZelUint32)(std::strcmp(c.name, "cqm") == 0 ? ZEL_H264_ERR_UNSUPPORTED_PPS : ZEL_H264_OK))
                    << c.name;
            }
            if (unit.empty() || (unit[0] & 0x1F) != 7)
                continue;
            found = true;
            ZelH264Sps parsed = {};
            EXPECT_EQ(ParseSps(Rbsp(unit), &parsed, c.subset), c.result) << c.name;
            if (c.result == ZEL_H264_SPS_OK)
            {
                EXPECT_EQ(parsed.pic_width_in_mbs_minus1, 10) << c.name;
                EXPECT_EQ(parsed.pic_height_in_map_units_minus1, 8) << c.name;
                EXPECT_EQ(parsed.vui_parameters_present_flag, 1) << c.name;
            }
        }
        EXPECT_TRUE(found) << c.name;
    }
}

TEST(ZelH264ParameterSetsTest, SvcVuiListGrowsThroughItsAllocator)
{
    ZelRuntimeTestAllocator alloc;
    ZelH264Sps sps = {};
    ASSERT_TRUE(ZelH264SvcVuiExtConstruct(&sps.svcVuiExt, 1, alloc.Get()));
    ZelH264SpsInit(&sps, 83, 1, false, 352, 288, 22, 18, 2, 30);
    ZelH264SvcVuiExt wide = {};
    ASSERT_TRUE(ZelH264SvcVuiExtConstruct(&wide, 3, alloc.Get()));
    wide.vui_ext_num_entries_minus1 = 2;
    wide.entries[2].vui_ext_dependency_id = 1;
    wide.entries[2].vui_ext_timing_info_present_flag = 1;
    wide.entries[2].vui_ext_time_scale = 60000;
    ZelH264SvcVuiExt narrow = sps.svcVuiExt;
    sps.svcVuiExt = wide;
    sps.svc_vui_parameters_present_flag = 1;
    Bytes rbsp = WriteSps(&sps);
    sps.svcVuiExt = narrow;
    ASSERT_EQ(ParseSps(rbsp, &sps, ZEL_TRUE), 0u);
    ASSERT_EQ(sps.svcVuiExt.capacity, 3u);
    EXPECT_EQ(sps.svcVuiExt.entries[2].vui_ext_time_scale, 60000u);
    ZelH264SvcVuiExtDestruct(&sps.svcVuiExt);
    ZelH264SvcVuiExtDestruct(&wide);
    EXPECT_EQ(alloc.Outstanding(), 0);
}

}  // namespace
