// SEI messages (H.264 clauses D.1 and G.13.1): the records, writers and
// parsers of the unregistered user data (payloadType 5), the scalability
// information (24) that lets a receiver or router learn the layer structure
// of an SVC stream, the layers-not-present list (28), the scalable nesting
// header (30) and the TL0 dependency representation index (34), and the
// scanning of an SEI RBSP.
//
// Received payloads are read with bounds: every count read is checked
// against the record's arrays before it indexes them, and a parser refuses
// (returns 0) what its record cannot hold. The user data and the
// scalability information own memory through their allocators; the other
// records are plain values. No locking.
#ifndef ZEL_H264_SEI_H
#define ZEL_H264_SEI_H

#include "ZelAllocator.h"
#include "ZelH264BitReader.h"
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
// The first entry with the layer_id; null when none has it.
const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoFindLayer(const ZelH264ScalabilityInfo *info, ZelUint32 layerId);
// The first entry with the temporal_id, dependency_id and quality_id; null
// when none has them.
const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoFindLayerTdq(const ZelH264ScalabilityInfo *info,
                                                                  ZelUint32 temporalId, ZelUint32 dependencyId,
                                                                  ZelUint32 qualityId);
// n entries from now on (1 to 24, else false); entries added are initialised
// by their index. False, with the record unchanged, when one cannot be
// allocated.
ZelBool ZelH264ScalabilityInfoSetNumLayers(ZelH264ScalabilityInfo *info, ZelUint32 n);

// count ids (at most 23; false above).
ZelBool ZelH264LayersNotPresentInit(ZelH264LayersNotPresent *record, ZelUint32 count, const ZelUint16 *ids);
// The list length (at most 23; false above); the ids kept are not changed.
ZelBool ZelH264LayersNotPresentSetCount(ZelH264LayersNotPresent *record, ZelUint32 count);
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

// The unregistered user data (payloadType 5).
typedef struct ZelH264UserData
{
    ZelUint8 uuid_iso_iec_11578[16];
    ZelUint8 *data;  // owned by the record
    ZelUint32 length;
    ZelUint32 capacity;
    ZelAllocator *allocator;
} ZelH264UserData;

// An empty record.
void ZelH264UserDataConstruct(ZelH264UserData *record, ZelAllocator *allocator);
// The 16-byte id and a copy of length bytes (none copied when bytes is null);
// null when the allocation fails.
ZelH264UserData *ZelH264UserDataConstructCopy(ZelH264UserData *record, const ZelUint8 *uuid, const ZelUint8 *bytes,
                                              ZelUint32 length, ZelAllocator *allocator);
// False when a larger block cannot be allocated (the record is then empty).
ZelBool ZelH264UserDataAssign(ZelH264UserData *record, const ZelH264UserData *source);
void ZelH264UserDataDestruct(ZelH264UserData *record);
// payloadSize (length + 16, one byte), the id and the bytes; returns
// length + 16, or 0 when the payload does not fit in one size byte.
ZelUint32 ZelH264UserDataWrite(const ZelH264UserData *record, ZelH264BitReader *writer);
// Reads a payload of payloadSize bytes; returns 8·payloadSize, 0 for a
// payload below 16 bytes or when the bytes cannot be allocated.
ZelUint32 ZelH264UserDataParse(ZelH264UserData *record, ZelH264BitReader *reader, ZelUint32 payloadSize);

// The scalable nesting header (payloadType 30).
typedef struct ZelH264ScalableNesting
{
    ZelUint8 all_layer_representations_in_au_flag;
    ZelUint16 num_layer_representations_minus1;
    ZelUint8 sei_dependency_id[ZEL_H264_MAX_SCALABILITY_LAYERS];
    ZelUint8 sei_quality_id[ZEL_H264_MAX_SCALABILITY_LAYERS];
    ZelUint8 sei_temporal_id;
} ZelH264ScalableNesting;

// The TL0 dependency representation index (payloadType 34).
typedef struct ZelH264Tl0Index
{
    ZelUint8 tl0_dep_rep_idx;
} ZelH264Tl0Index;

// What the encoder announces of one coded layer.
typedef struct ZelH264ScalabilityLayerSource
{
    ZelUint8 dependencyId;
    ZelUint8 qualityId;
    ZelUint8 temporalLayeringMode;
    ZelUint8 referenceDqId;  // DQ id of the layer it predicts from (not for the first)
    ZelUint16 widthInMbs;
    ZelUint16 heightInMbs;
    ZelUint8 spsId;
    ZelUint8 ppsId;  // the layer's first PPS
} ZelH264ScalabilityLayerSource;

// Fills the record with the entries the encoder announces for its coded
// layers, lowest first, at frameRate frames per second: 1, 3 or 4 temporal
// entries per layer by its temporal layering mode. False when the record
// holds too few entries.
ZelBool ZelH264ScalabilityInfoFill(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityLayerSource *layers,
                                   ZelUint32 count, ZelUint32 frameRate);
// payloadSize, the payload and its alignment; returns the bits written, or 0
// when the record cannot be written (more than one region of interest, a URI
// above 100 bytes, counts above the record's arrays).
ZelUint32 ZelH264ScalabilityInfoWrite(ZelH264BitReader *writer, const ZelH264ScalabilityInfo *info);
// Parses a payload (after its payloadSize) into the record, allocating the
// entries it needs; returns the bits read including the alignment, 0 on
// refusal.
ZelUint32 ZelH264ScalabilityInfoParse(ZelH264ScalabilityInfo *info, ZelH264BitReader *reader);

// payloadSize, num_layers, the ids and the alignment; bits written.
ZelUint32 ZelH264LayersNotPresentWrite(ZelH264BitReader *writer, const ZelH264LayersNotPresent *record);
// Bits read, 0 for more than 23 ids.
ZelUint32 ZelH264LayersNotPresentParse(ZelH264LayersNotPresent *record, ZelH264BitReader *reader);

// With the all flag only the flag is stored; false for more than 24 ids.
ZelBool ZelH264ScalableNestingInit(ZelH264ScalableNesting *record, ZelBool all, ZelUint32 count,
                                   const ZelUint8 *dependencyIds, const ZelUint8 *qualityIds, ZelUint8 temporalId);
void ZelH264ScalableNestingAssign(ZelH264ScalableNesting *record, const ZelH264ScalableNesting *source);
// The header and sei_nesting_zero_bits; the nested messages follow apart.
ZelUint32 ZelH264ScalableNestingWrite(const ZelH264ScalableNesting *record, ZelH264BitReader *writer);
// Bits read, 0 for more than 24 representations.
ZelUint32 ZelH264ScalableNestingParse(ZelH264ScalableNesting *record, ZelH264BitReader *reader);

// payloadSize 1 and tl0_dep_rep_idx; bits written.
ZelUint32 ZelH264Tl0IndexWrite(ZelH264BitReader *writer, const ZelH264Tl0Index *record);
// tl0_dep_rep_idx (8 bits) of a payload; returns 8, so only a one-byte
// payload matches its payloadSize. The decoder's SEI state takes it by the
// second name.
ZelUint32 ZelH264Tl0IndexParse(ZelH264Tl0Index *record, ZelH264BitReader *reader);
ZelUint32 ZelH264Tl0PicIdxParse(ZelH264Tl0Index *state, ZelH264BitReader *reader);

// payloadType and payloadSize: the 0xFF bytes summed with the first byte
// that is not 0xFF; return the bits read.
ZelUint32 ZelH264SeiReadPayloadType(ZelH264BitReader *reader, ZelUint32 *value);
ZelUint32 ZelH264SeiReadPayloadSize(ZelH264BitReader *reader, ZelUint32 *value);

#define ZEL_H264_MAX_SEI_MESSAGES 100u

// Counts the messages of an SEI RBSP and stores their types: 34 above
// 100000 bytes, 48 for a 101st message, else 0.
ZelUint32 ZelH264SeiScan(const ZelUint8 *rbsp, ZelUint32 length, ZelUint32 *count,
                         ZelUint32 types[ZEL_H264_MAX_SEI_MESSAGES]);
// Parses message index of the RBSP, which must have payloadType
// expectedType, into record (a ZelH264ScalabilityInfo, ZelH264LayersNotPresent,
// ZelH264ScalableNesting or ZelH264Tl0Index by the type): 0 when parsed or
// when the RBSP holds no such message or the type has no parser, 34 above
// 100000 bytes, 49 for another type or a payload its parser refuses or does
// not consume exactly.
ZelUint32 ZelH264SeiParseMessage(const ZelUint8 *rbsp, ZelUint32 length, ZelUint32 index, ZelUint32 expectedType,
                                 void *record);

#endif  // ZEL_H264_SEI_H
