// Records of the SVC SEI messages that a receiver reads to learn the layer
// structure of a stream (H.264 clause G.13.1): the scalability information
// (payloadType 24) and the layers-not-present list (payloadType 28).
//
// Plain records; the scalability information owns its layer entries, which
// it allocates one by one through its allocator. No locking.
#ifndef ZEL_H264_SEI_H
#define ZEL_H264_SEI_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

#define ZEL_H264_MAX_SCALABILITY_LAYERS 24u
#define ZEL_H264_MAX_LAYERS_NOT_PRESENT 23u

typedef struct ZelH264ScalabilityLayer
{
    ZelUint16 layer_id;
    ZelUint8 priority_id;
    ZelUint8 discardable_flag;
    ZelUint8 temporal_id;
    ZelUint8 dependency_id;
    ZelUint8 quality_id;
    ZelUint8 sub_pic_layer_flag;
    ZelUint8 sub_region_layer_flag;
    ZelUint8 iroi_division_info_present_flag;
    ZelUint8 profile_level_info_present_flag;
    ZelUint8 bitrate_info_present_flag;
    ZelUint8 frm_rate_info_present_flag;
    ZelUint8 frm_size_info_present_flag;
    ZelUint8 layer_dependency_info_present_flag;
    ZelUint8 parameter_sets_info_present_flag;
    ZelUint8 bitstream_restriction_info_present_flag;
    ZelUint8 exact_inter_layer_pred_flag;
    ZelUint8 exact_sample_value_match_flag;
    ZelUint8 layer_conversion_flag;
    ZelUint8 layer_output_flag;
    ZelUint8 layer_level_idc;  // the last 8 bits of layer_profile_level_idc
    ZelUint16 avg_bitrate;
    ZelUint16 max_bitrate_layer;
    ZelUint16 max_bitrate_layer_representation;
    ZelUint16 max_bitrate_calc_window;
    ZelUint8 constant_frm_rate_idc;
    ZelUint16 avg_frm_rate;  // frames per 256 s
    ZelUint16 frm_width_in_mbs_minus1;
    ZelUint16 frm_height_in_mbs_minus1;
    ZelUint16 base_region_layer_id;
    ZelUint8 dynamic_rect_flag;
    ZelUint16 horizontal_offset;
    ZelUint16 vertical_offset;
    ZelUint16 region_width;
    ZelUint16 region_height;
    ZelUint16 roi_id;
    ZelUint8 iroi_grid_flag;
    ZelUint16 grid_width_in_mbs_minus1;
    ZelUint16 grid_height_in_mbs_minus1;
    ZelUint16 num_rois_minus1;
    ZelUint16 first_mb_in_roi;
    ZelUint16 roi_width_in_mbs_minus1;
    ZelUint16 roi_height_in_mbs_minus1;
    ZelUint16 num_directly_dependent_layers;
    ZelUint16 directly_dependent_layer_id_delta_minus1[24];
    ZelUint16 dependentLayerId[24];
    ZelUint16 layer_dependency_info_src_layer_id_delta;
    ZelUint16 num_seq_parameter_sets;
    ZelUint16 seq_parameter_set_id_delta[32];
    ZelUint16 num_subset_seq_parameter_sets;
    ZelUint16 subset_seq_parameter_set_id_delta[32];
    ZelUint16 num_pic_parameter_sets_minus1;
    ZelUint16 pic_parameter_set_id_delta[256];
    ZelUint16 parameter_sets_info_src_layer_id_delta;
    ZelUint8 motion_vectors_over_pic_boundaries_flag;
    ZelUint16 max_bytes_per_pic_denom;
    ZelUint16 max_bits_per_mb_denom;
    ZelUint16 log2_max_mv_length_horizontal;
    ZelUint16 log2_max_mv_length_vertical;
    ZelUint16 max_num_reorder_frames;
    ZelUint16 max_dec_frame_buffering;
    ZelUint16 conversion_type_idc;
    ZelUint8 rewriting_info_flag[2];
    ZelUint16 rewriting_profile_level_idc[2];  // the low 16 bits
    ZelUint16 rewriting_avg_bitrate[2];
    ZelUint16 rewriting_max_bitrate[2];
} ZelH264ScalabilityLayer;

typedef struct ZelH264ScalabilityInfo
{
    ZelAllocator *allocator;
    ZelUint8 temporal_id_nesting_flag;
    ZelUint8 priority_layer_info_present_flag;
    ZelUint8 priority_id_setting_flag;
    ZelUint16 num_layers_minus1;
    ZelH264ScalabilityLayer *entries[ZEL_H264_MAX_SCALABILITY_LAYERS];
    ZelUint16 pr_num_dId_minus1;
    ZelUint8 pr_dependency_id[3];
    ZelUint16 pr_num_minus1[3];
    ZelUint16 pr_id[3][2];
    ZelUint32 pr_profile_level_idc[3][2];
    ZelUint16 pr_avg_bitrate[3][2];
    ZelUint16 pr_max_bitrate[3][2];
    ZelUint8 priority_id_setting_uri[100];  // zero-terminated
    ZelUint16 entriesAllocated;
} ZelH264ScalabilityInfo;

typedef struct ZelH264LayersNotPresent
{
    ZelUint16 num_layers;
    ZelUint16 layer_id[ZEL_H264_MAX_LAYERS_NOT_PRESENT];
} ZelH264LayersNotPresent;

// layer_id = i, temporal_id = i & 7, dependency_id = (i >> 3) & 7,
// quality_id = (i >> 6) & 15, every other field 0.
void ZelH264ScalabilityLayerInit(ZelH264ScalabilityLayer *entry, ZelUint32 i);
// Copies every syntax field.
void ZelH264ScalabilityLayerAssign(ZelH264ScalabilityLayer *entry, const ZelH264ScalabilityLayer *source);

// n entries (1 to 24) initialised by their index; false for n of 0 or above
// 24, or when an allocation fails (nothing is then held).
ZelBool ZelH264ScalabilityInfoConstruct(ZelH264ScalabilityInfo *info, ZelUint32 n, ZelAllocator *allocator);
// False when an entry cannot be allocated (nothing is then held).
ZelBool ZelH264ScalabilityInfoConstructCopy(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source);
// False when an entry cannot be allocated (the entries added for it are
// freed again; the record is otherwise unchanged).
ZelBool ZelH264ScalabilityInfoAssign(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source);
// Frees the entries; num_layers_minus1 and entriesAllocated become 0.
void ZelH264ScalabilityInfoClear(ZelH264ScalabilityInfo *info);
// num_layers_minus1 + 1; 0 for no record.
ZelUint32 ZelH264ScalabilityInfoGetNumLayers(const ZelH264ScalabilityInfo *info);
// Null past num_layers_minus1 or for a missing entry.
const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoGetLayer(const ZelH264ScalabilityInfo *info, ZelUint32 i);

// count ids (at most 23; false above).
ZelBool ZelH264LayersNotPresentInit(ZelH264LayersNotPresent *record, ZelUint32 count, const ZelUint16 *ids);
void ZelH264LayersNotPresentAssign(ZelH264LayersNotPresent *record, const ZelH264LayersNotPresent *source);
// The name the RTP layer's packet tracker uses: the assignment, null when
// either record is missing.
static inline ZelH264LayersNotPresent *ZelH264LayersNotPresentCopy(ZelH264LayersNotPresent *target,
                                                                   const ZelH264LayersNotPresent *source)
{
    if (!target || !source)
        return nullptr;
    ZelH264LayersNotPresentAssign(target, source);
    return target;
}
// Nothing to free.
static inline void ZelH264LayersNotPresentDestruct(ZelH264LayersNotPresent *record)
{
    (void)record;
}
// Whether the list names the layer id.
ZelBool ZelH264LayersNotPresentContains(const ZelH264LayersNotPresent *record, ZelUint32 layerId);

#endif  // ZEL_H264_SEI_H
