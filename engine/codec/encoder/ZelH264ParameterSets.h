// Parameter sets (H.264 clauses 7.3.2.1.1, 7.3.2.1.3, 7.3.2.2, E.1.1, E.1.2,
// G.7.3.2.1.4 and G.14.1): the records of sequence, subset sequence and
// picture parameter sets with their VUI, HRD and SVC VUI parts, the values
// the encoder puts in them, their writers, and the parsers a decoder runs
// over received sets, which refuse the features the codec does not decode.
//
// Records are plain values except the SVC VUI extension list, which owns its
// entries through its allocator. No locking.
#ifndef ZEL_H264_PARAMETER_SETS_H
#define ZEL_H264_PARAMETER_SETS_H

#include "ZelAllocator.h"
#include "ZelH264BitReader.h"
#include "ZelTypes.h"

#define ZEL_H264_MAX_CPB_COUNT 32u
#define ZEL_H264_MAX_SVC_VUI_ENTRIES 24u
#define ZEL_H264_SVC_VUI_LIST_LIMIT 1024u
#define ZEL_H264_MAX_SPS_ID 31u
#define ZEL_H264_MAX_PPS_ID 255u

typedef struct ZelH264Hrd
{
    ZelUint8 cpb_cnt_minus1;
    ZelUint8 bit_rate_scale;
    ZelUint8 cpb_size_scale;
    ZelUint32 bit_rate_value_minus1[ZEL_H264_MAX_CPB_COUNT];
    ZelUint32 cpb_size_value_minus1[ZEL_H264_MAX_CPB_COUNT];
    ZelUint8 cbr_flag[ZEL_H264_MAX_CPB_COUNT];
    ZelUint8 initial_cpb_removal_delay_length_minus1;
    ZelUint8 cpb_removal_delay_length_minus1;
    ZelUint8 dpb_output_delay_length_minus1;
    ZelUint8 time_offset_length;
} ZelH264Hrd;

typedef struct ZelH264Vui
{
    ZelUint8 aspect_ratio_info_present_flag;
    ZelUint8 aspect_ratio_idc;
    ZelUint16 sar_width;
    ZelUint16 sar_height;
    ZelUint8 overscan_info_present_flag;
    ZelUint8 overscan_appropriate_flag;
    ZelUint8 video_signal_type_present_flag;
    ZelUint8 video_format;
    ZelUint8 video_full_range_flag;
    ZelUint8 colour_description_present_flag;
    ZelUint8 colour_primaries;
    ZelUint8 transfer_characteristics;
    ZelUint8 matrix_coefficients;
    ZelUint8 chroma_loc_info_present_flag;
    ZelUint8 chroma_sample_loc_type_top_field;
    ZelUint8 chroma_sample_loc_type_bottom_field;
    ZelUint8 timing_info_present_flag;
    ZelUint32 num_units_in_tick;
    ZelUint32 time_scale;
    ZelUint8 fixed_frame_rate_flag;
    ZelUint8 nal_hrd_parameters_present_flag;
    ZelUint8 vcl_hrd_parameters_present_flag;
    ZelUint8 low_delay_hrd_flag;
    ZelUint8 pic_struct_present_flag;
    ZelUint8 bitstream_restriction_flag;
    ZelUint8 motion_vectors_over_pic_boundaries_flag;
    ZelUint8 max_bytes_per_pic_denom;
    ZelUint8 max_bits_per_mb_denom;
    ZelUint8 log2_max_mv_length_horizontal;
    ZelUint8 log2_max_mv_length_vertical;
    ZelUint8 max_num_reorder_frames;
    ZelUint8 max_dec_frame_buffering;
    ZelH264Hrd nalHrd;
    ZelH264Hrd vclHrd;
} ZelH264Vui;

typedef struct ZelH264SvcVuiEntry
{
    ZelUint8 vui_ext_dependency_id;
    ZelUint8 vui_ext_quality_id;
    ZelUint8 vui_ext_temporal_id;
    ZelUint8 vui_ext_timing_info_present_flag;
    ZelUint32 vui_ext_num_units_in_tick;
    ZelUint32 vui_ext_time_scale;
    ZelUint8 vui_ext_fixed_frame_rate_flag;
    ZelUint8 vui_ext_nal_hrd_parameters_present_flag;
    ZelUint8 vui_ext_vcl_hrd_parameters_present_flag;
    ZelUint8 vui_ext_low_delay_hrd_flag;
    ZelUint8 vui_ext_pic_struct_present_flag;
    ZelH264Hrd nalHrd;
    ZelH264Hrd vclHrd;
} ZelH264SvcVuiEntry;

typedef struct ZelH264SvcVuiExt
{
    ZelAllocator *allocator;
    ZelUint32 capacity;  // entries allocated, below 1024
    ZelUint16 vui_ext_num_entries_minus1;
    ZelH264SvcVuiEntry *entries;
} ZelH264SvcVuiExt;

typedef struct ZelH264Sps
{
    ZelUint8 profile_idc;
    ZelUint8 level_idc;
    ZelUint8 seq_parameter_set_id;
    ZelUint8 seq_scaling_matrix_present_flag;
    ZelUint8 log2_max_frame_num_minus4;
    ZelUint8 pic_order_cnt_type;
    ZelUint8 log2_max_pic_order_cnt_lsb_minus4;
    ZelUint8 delta_pic_order_always_zero_flag;
    ZelInt32 offset_for_non_ref_pic;
    ZelInt32 offset_for_top_to_bottom_field;
    ZelInt32 offset_for_ref_frame[255];
    ZelUint8 num_ref_frames_in_pic_order_cnt_cycle;
    ZelUint8 max_num_ref_frames;
    ZelUint8 gaps_in_frame_num_value_allowed_flag;
    ZelUint8 direct_8x8_inference_flag;
    ZelUint16 pic_width_in_mbs_minus1;
    ZelUint16 pic_height_in_map_units_minus1;
    ZelUint16 frame_crop_left_offset;
    ZelUint16 frame_crop_right_offset;
    ZelUint16 frame_crop_top_offset;
    ZelUint16 frame_crop_bottom_offset;
    ZelUint8 frame_cropping_flag;
    ZelUint8 vui_parameters_present_flag;
    ZelUint8 inter_layer_deblocking_filter_control_present_flag;
    ZelUint8 extended_spatial_scalability_idc;
    ZelUint8 chroma_phase_x_plus1_flag;
    ZelUint8 chroma_phase_y_plus1;
    ZelUint8 seq_ref_layer_chroma_phase_x_plus1_flag;
    ZelUint8 seq_ref_layer_chroma_phase_y_plus1;
    ZelInt16 seq_scaled_ref_layer_left_offset;
    ZelInt16 seq_scaled_ref_layer_top_offset;
    ZelInt16 seq_scaled_ref_layer_right_offset;
    ZelInt16 seq_scaled_ref_layer_bottom_offset;
    ZelUint8 seq_tcoeff_level_prediction_flag;
    ZelUint8 adaptive_tcoeff_level_prediction_flag;
    ZelUint8 slice_header_restriction_flag;
    ZelUint8 svc_vui_parameters_present_flag;
    ZelH264Vui vui;
    ZelH264SvcVuiExt svcVuiExt;
} ZelH264Sps;

typedef struct ZelH264Pps
{
    ZelUint8 pic_parameter_set_id;
    ZelUint8 seq_parameter_set_id;
    ZelUint8 entropy_coding_mode_flag;
    ZelUint8 bottom_field_pic_order_in_frame_present_flag;
    ZelUint8 num_slice_groups_minus1;
    ZelUint8 num_ref_idx_l0_default_active_minus1;
    ZelUint8 num_ref_idx_l1_default_active_minus1;
    ZelInt8 pic_init_qp_minus26;
    ZelInt8 chroma_qp_index_offset;
    ZelUint8 deblocking_filter_control_present_flag;
    ZelUint8 constrained_intra_pred_flag;
    ZelUint8 redundant_pic_cnt_present_flag;
    ZelUint8 transform_8x8_mode_flag;
    ZelUint8 pic_scaling_matrix_present_flag;
    ZelInt8 second_chroma_qp_index_offset;
    ZelUint8 weighted_bipred_idc;
    ZelUint8 weighted_pred_flag;
} ZelH264Pps;

// The SVC VUI extension list: n zeroed entries (false for n of 1024 or more
// or when the allocation fails; n = 0 gives an empty list).
ZelBool ZelH264SvcVuiExtConstruct(ZelH264SvcVuiExt *list, ZelUint32 n, ZelAllocator *allocator);
ZelBool ZelH264SvcVuiExtConstructCopy(ZelH264SvcVuiExt *list, const ZelH264SvcVuiExt *source);
// False when the destination holds fewer entries than the source uses.
ZelBool ZelH264SvcVuiExtAssign(ZelH264SvcVuiExt *list, const ZelH264SvcVuiExt *source);
void ZelH264SvcVuiExtDestruct(ZelH264SvcVuiExt *list);

// Defaults of a coded layer (level from its size and frame rate, 8-bit
// frame_num, pic_order_cnt_type 2, cropping to the picture size, the SVC
// extension's values). The SVC VUI list is left empty.
void ZelH264SpsInit(ZelH264Sps *sps, ZelUint8 profileIdc, ZelUint8 seqParameterSetId, ZelBool cabac, ZelUint32 width,
                    ZelUint32 height, ZelUint32 widthInMbs, ZelUint32 heightInMbs, ZelUint32 maxNumRefFrames,
                    float frameRate);
// The level the layer needs: the larger of the encoder's own choice and the
// lowest level of Table A-1 whose frame size and macroblock rate admit it.
ZelUint8 ZelH264SpsChooseLevel(ZelUint32 macroblocks, ZelBool cabac, float frameRate);
// seq_parameter_set_data, the SVC part for profile 83 and the trailing bits.
ZelUint32 ZelH264SpsWrite(ZelH264BitReader *writer, const ZelH264Sps *sps);
// With the optional start code and the NAL header (nal_ref_idc 1, type 15
// for profile 83, else 7), emulation prevention applied.
ZelUint32 ZelH264SpsWriteNal(ZelH264BitReader *writer, const ZelH264Sps *sps, ZelBool annexB);
// Parses the RBSP after the NAL header; returns an SPS error code (0 to 12)
// and the bits read. The record's SVC VUI list survives the parse and grows
// through its allocator when a received set needs more entries.
ZelUint32 ZelH264SpsParse(ZelH264BitReader *reader, ZelH264Sps *sps, ZelBool subset, ZelUint32 *bitsRead);
// The decoder's name for it, given the entry of its SPS table.
static inline ZelUint32 ZelH264ParseSpsBody(ZelH264BitReader *reader, ZelH264Sps *sps, ZelBool subset,
                                            ZelUint32 *bitsRead)
{
    return ZelH264SpsParse(reader, sps, subset, bitsRead);
}

void ZelH264PpsInit(ZelH264Pps *pps, ZelUint8 picParameterSetId, ZelUint8 seqParameterSetId,
                    ZelUint8 entropyCodingModeFlag, ZelUint32 initialQp, ZelUint8 constrainedIntraPredFlag);
ZelUint32 ZelH264PpsWrite(ZelH264BitReader *writer, const ZelH264Pps *pps);
// With the optional start code and the NAL header (nal_ref_idc 1, type 8),
// emulation prevention applied.
ZelUint32 ZelH264PpsWriteNal(ZelH264BitReader *writer, const ZelH264Pps *pps, ZelBool annexB);
// Parses the RBSP after the NAL header; returns a codec error code: 28 for a
// PPS id above 255, 27 for an SPS id above 31, 30 for slice groups, scaling
// matrices or values out of the standard's range.
ZelUint32 ZelH264PpsParse(ZelH264BitReader *reader, ZelH264Pps *pps, ZelUint32 *bitsRead);

// Each writer returns the bits written, each parser the bits read (0 for a
// refused part).
ZelUint32 ZelH264VuiWrite(ZelH264BitReader *writer, const ZelH264Vui *vui);
ZelUint32 ZelH264VuiParse(ZelH264BitReader *reader, ZelH264Vui *vui);
ZelUint32 ZelH264HrdWrite(ZelH264BitReader *writer, const ZelH264Hrd *hrd);
ZelUint32 ZelH264HrdParse(ZelH264BitReader *reader, ZelH264Hrd *hrd);
ZelUint32 ZelH264SvcVuiEntryWrite(ZelH264BitReader *writer, const ZelH264SvcVuiEntry *entry);
ZelUint32 ZelH264SvcVuiEntryParse(ZelH264BitReader *reader, ZelH264SvcVuiEntry *entry);
ZelUint32 ZelH264SvcVuiExtWrite(ZelH264BitReader *writer, const ZelH264SvcVuiExt *list);
ZelUint32 ZelH264SvcVuiExtParse(ZelH264BitReader *reader, ZelH264SvcVuiExt *list);

#endif  // ZEL_H264_PARAMETER_SETS_H
