#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"

namespace {

// The last n bits written, as a string of 0 and 1.
std::string LastBits(const ZelH264BitReader *w, ZelUint32 n)
{
    ZelH264BitReader r = *w;
    r.length = ZelH264BitWriterBytes(w);
    ZelH264BitReaderSetPosition(&r, w->bitPosition - n);
    std::string bits;
    for (ZelUint32 i = 0; i < n; i++)
        bits += ZelH264BitReaderReadBit(&r) ? '1' : '0';
    return bits;
}

class ZelH264SliceHeaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelH264SpsInit(&sps, 83, 1, false, 352, 288, 22, 18, 2, 30);
        ZelH264PpsInit(&pps, 1, 1, 0, 30, 0);
        ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    }

    std::vector<unsigned char> buffer = std::vector<unsigned char>(256);
    ZelH264BitReader w;
    ZelH264Sps sps = {};
    ZelH264Pps pps;
    ZelH264SvcNalHeader nal = {};
};

TEST_F(ZelH264SliceHeaderTest, DeblockingFieldsCarryTheRecordsMode)
{
    nal.nri = 2;
    nal.nalUnitType = 1;
    nal.temporalId = 2;  // temporal level 2 of a three-level layer
    ZelH264SliceLayer layer = {&nal, &sps, &pps};
    ZelH264SliceHeader header = {};
    ZelH264SliceHeaderSvcDefaults(&header, &nal, 3, 1);
    header.slice_type = ZEL_H264_SLICE_P;
    header.sliceQp = 30;
    header.slice_alpha_c0_offset_div2 = -1;
    header.slice_beta_offset_div2 = 2;

    header.disable_deblocking_filter_idc = 1;
    ZelUint32 bits = ZelH264SliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    EXPECT_EQ(bits, w.bitPosition);
    EXPECT_EQ(LastBits(&w, 3), "010") << "idc 1 and no offsets";

    ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    header.disable_deblocking_filter_idc = 2;
    EXPECT_EQ(ZelH264SliceHeaderWrite(&w, &layer, &header, ZEL_FALSE), bits + 8);
    EXPECT_EQ(LastBits(&w, 11), "011" "011" "00100") << "idc 2, offsets -1 and 2";

    // The same slice in a scalable header.
    nal.nalUnitType = 20;
    nal.dependencyId = 1;
    nal.noInterLayerPredFlag = 1;
    sps.slice_header_restriction_flag = 1;
    ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    header.slice_type = ZEL_H264_SLICE_EP;
    ZelH264SvcSliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    EXPECT_EQ(LastBits(&w, 11), "011" "011" "00100");
    EXPECT_EQ(header.slice_qp_delta, 0);
}

TEST_F(ZelH264SliceHeaderTest, SkippedSvcSliceHasNoPredictionFlagsOrScanRange)
{
    nal.nri = 2;
    nal.nalUnitType = 20;
    nal.dependencyId = 1;
    nal.temporalId = 1;
    ZelH264SliceLayer layer = {&nal, &sps, &pps};
    ZelH264SliceHeader header = {};
    ZelH264SliceHeaderSvcDefaults(&header, &nal, 5, 2);
    EXPECT_EQ(header.num_ref_idx_l0_active_minus1, 1);
    EXPECT_EQ(header.scan_idx_end, 15);
    header.slice_type = ZEL_H264_SLICE_EP;
    header.sliceQp = 28;
    header.disable_deblocking_filter_idc = 1;
    header.disable_inter_layer_deblocking_filter_idc = 1;
    header.ref_layer_dq_id = 0;
    ZelUint32 full = ZelH264SvcSliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    // slice_skip_flag 0, adaptive_base_mode_flag 1, adaptive_motion 0,
    // default_motion 1, adaptive_residual 1, scan 0 to 15.
    EXPECT_EQ(LastBits(&w, 13), "0" "1" "0" "1" "1" "0000" "1111");

    ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    header.slice_skip_flag = 1;
    header.num_mbs_in_slice_minus1 = 5;
    ZelUint32 skipped = ZelH264SvcSliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    EXPECT_EQ(LastBits(&w, 6), "1" "00110");
    EXPECT_EQ(full - skipped, 13u - 6u);

    // The base layer starts from all six flags 0.
    ZelH264SvcNalHeader base = {};
    ZelH264SliceHeaderSvcDefaults(&header, &base, 0, 0);
    EXPECT_EQ(header.num_ref_idx_l0_active_minus1, 0);
    EXPECT_EQ(header.adaptive_base_mode_flag + header.default_base_mode_flag + header.adaptive_motion_prediction_flag +
                  header.default_motion_prediction_flag + header.adaptive_residual_prediction_flag +
                  header.default_residual_prediction_flag,
              0);
}

TEST_F(ZelH264SliceHeaderTest, ReferenceCommandsEndWithTheirTerminators)
{
    nal.nri = 3;
    nal.nalUnitType = 1;
    ZelH264SliceLayer layer = {&nal, &sps, &pps};
    pps.deblocking_filter_control_present_flag = 0;
    ZelH264SliceHeader header = {};
    header.slice_type = ZEL_H264_SLICE_P;
    header.sliceQp = 30;
    header.ref_pic_list_modification_flag_l0 = 1;
    header.numRefListModifications = 1;
    header.refListModifications[0] = {0, 1, 0};
    header.adaptive_ref_pic_marking_mode_flag = 1;
    header.numMarkingOperations = 2;
    header.markingOperations[0] = {4, 0, 0, 0, 2};
    header.markingOperations[1] = {6, 0, 0, 1, 0};
    ZelH264SliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    // list: flag 1, idc ue(0), abs_diff ue(1), ue(3); marking: flag 1,
    // ue(4) ue(2), ue(6) ue(1), ue(0); then slice_qp_delta se(0).
    EXPECT_EQ(LastBits(&w, 1 + 1 + 3 + 5 + 1 + 5 + 3 + 5 + 3 + 1 + 1),
              "1" "1" "010" "00100" "1" "00101" "011" "00111" "010" "1" "1");
}

}  // namespace
