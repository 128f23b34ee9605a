// The decoder's reading of parameter sets and of the AVC slice header (H.264
// clauses 7.3.2.1, 7.3.2.2 and 7.3.3): the tables of received sequence and
// picture parameter sets, the syntax state a layer keeps between slices, and
// the two readers the decoder adds to the shared bit reader.
//
// Kept as given and refused with their codes: slice types other than P and I
// (24), slice groups and scaling matrices in a PPS (30), and every SPS the
// shared parser refuses (interlace, other chroma formats and depths, 29).
// One decoder thread at a time per table; a slice header parse writes only
// the header and layer record it is given.
#ifndef ZEL_H264_DECODER_SYNTAX_H
#define ZEL_H264_DECODER_SYNTAX_H

#include "ZelH264BitReader.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264SvcNalHeader.h"
#include "ZelTypes.h"

#define ZEL_H264_DEC_MAX_SPS 32u
#define ZEL_H264_DEC_MAX_PPS 256u
// At most this many list modification and marking commands per slice.
#define ZEL_H264_DEC_MAX_SLICE_COMMANDS 16u
#define ZEL_H264_DEC_MAX_WEIGHTS 16u

// se(v) kept in 8 bits (saturating), and te(v) of clause 9.1 for a range of
// at least 1: one inverted bit for range 1, else ue(v). Each returns the code
// length.
ZelUint32 ZelH264BitReaderReadSe8(ZelH264BitReader *reader, ZelInt8 *value);
ZelUint32 ZelH264BitReaderReadTe8(ZelH264BitReader *reader, ZelUint32 range, ZelUint8 *value);

typedef struct ZelH264DecParamSets
{
    ZelH264Sps sps[ZEL_H264_DEC_MAX_SPS];
    ZelH264Sps subsetSps[ZEL_H264_DEC_MAX_SPS];
    ZelH264Pps pps[ZEL_H264_DEC_MAX_PPS];
    ZelUint8 spsValid[ZEL_H264_DEC_MAX_SPS];
    ZelUint8 subsetSpsValid[ZEL_H264_DEC_MAX_SPS];
    ZelUint8 ppsValid[ZEL_H264_DEC_MAX_PPS];
} ZelH264DecParamSets;

// Every entry empty. The tables hold no allocation of their own (the SPS
// parser grows an SVC VUI list only in a subset SPS, which the caller frees
// with ZelH264DecParamSetsDestruct).
void ZelH264DecParamSetsInit(ZelH264DecParamSets *sets);
void ZelH264DecParamSetsDestruct(ZelH264DecParamSets *sets);

// The SPS RBSP (after the NAL header) into the entry its id names: positive
// on success with *entry set, 0 after a parse failure (the entry is cleared),
// -1 for an id of 32 or more (nothing changes).
ZelInt32 ZelGetSpsRbspToTheList(ZelH264BitReader *reader, ZelH264DecParamSets *sets, ZelH264Sps **entry,
                                ZelBool subset);
// The PPS RBSP into its entry: non-zero on success, 0 on failure (the entry
// is cleared). chroma_qp_index_offset is clamped to -12..12.
ZelInt32 ZelGetPpsRbsp(ZelH264BitReader *reader, ZelH264DecParamSets *sets, ZelH264Pps **entry);

typedef struct ZelH264DecWeight
{
    ZelInt16 lumaWeight, lumaOffset;
    ZelInt16 chromaWeight[2], chromaOffset[2];
} ZelH264DecWeight;

// What a layer keeps of its slices' headers and parameter sets.
typedef struct ZelH264DecLayerSyntax
{
    const ZelH264Sps *sps;  // null until the first slice header
    const ZelH264Pps *pps;
    ZelInt32 spsIndex;  // -1 before the first slice
    ZelUint8 maxNumRefFrames;
    ZelUint8 log2MaxFrameNumMinus4;
    ZelUint16 widthInMbs, heightInMbs;

    ZelUint8 nalUnitType;
    ZelUint8 nalRefIdc;
    ZelUint16 idrPicId;
    ZelUint32 picOrderCntLsb;
    ZelInt32 deltaPicOrderCntBottom;
    ZelInt32 deltaPicOrderCnt[2];
    ZelUint8 sliceQp;

    ZelUint8 lumaLog2WeightDenom;
    ZelUint8 chromaLog2WeightDenom;
    ZelH264DecWeight weights[ZEL_H264_DEC_MAX_WEIGHTS];  // absent: 2^denominator and 0
} ZelH264DecLayerSyntax;

void ZelH264DecLayerSyntaxInit(ZelH264DecLayerSyntax *layer);

// The AVC slice header of a NAL unit of type 1 or 5 from the RBSP after its
// header byte. 0; 17 when the layer took another SPS (the header is read
// whole); 24 for slice types other than P and I; 26 for a missing parameter
// set or a field out of its range; 35 for a QP outside 0..51; 33 when the
// header runs past the RBSP. *bits is the header's length in bits.
ZelUint32 ZelGetSliceHeaderAvc(ZelH264BitReader *reader, const ZelH264DecParamSets *sets,
                               ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header, ZelUint8 nalUnitType,
                               ZelUint8 nalRefIdc, ZelUint32 *bits);

// What a slice in scalable extension holds beyond the shared slice record:
// its NAL unit's SVC header and DQ id, and the inter-layer fields the record
// has no room for. The reference-layer chroma phases and scaled offsets come
// from the subset SPS (the slice carries its own only with
// extended_spatial_scalability_idc 2, which is refused).
typedef struct ZelH264DecSvcSliceFields
{
    ZelH264SvcNalHeader nal;
    ZelUint8 dqId;  // 16 x dependency_id + quality_id
    ZelUint8 base_pred_weight_table_flag;
    ZelUint8 tcoeff_level_prediction_flag;
    ZelUint8 ref_layer_chroma_phase_x_plus1_flag;
    ZelUint8 ref_layer_chroma_phase_y_plus1;
    ZelInt16 scaled_ref_layer_left_offset;
    ZelInt16 scaled_ref_layer_top_offset;
    ZelInt16 scaled_ref_layer_right_offset;
    ZelInt16 scaled_ref_layer_bottom_offset;
} ZelH264DecSvcSliceFields;

// The prefix NAL unit's RBSP (clause G.7.3.2.12.1) after its header and
// extension: store_ref_base_pic_flag and dec_ref_base_pic_marking into
// header (both cleared first). 0; 50 for
// additional_prefix_nal_unit_extension_flag 1; 26 for a base marking
// operation above 2 or more than ZEL_H264_DEC_MAX_SLICE_COMMANDS of them; 33
// when the unit ends inside them.
ZelUint32 ZelGetPrefixNalUnitRbsp(ZelH264BitReader *reader, const ZelH264SvcNalHeader *nal, ZelUint8 nalRefIdc,
                                  ZelH264SliceHeader *header);

// The reference list size and modification and the reference marking
// (with the reference base picture's) of from, into header.
void ZelH264DecTakeReferenceState(ZelH264SliceHeader *header, const ZelH264SliceHeader *from);

// The slice header in scalable extension (clause G.7.3.3.4) of a NAL unit of
// type 20 whose SVC header is fields->nal, from the RBSP after the three
// extension bytes. The subset SPS is taken through the PPS. A quality
// refinement (quality_id above 0) takes its reference list modification,
// marking and store_ref_base_pic_flag from refLayer, the header of the
// layer it refines (null: none copied). Results as for the AVC header, and:
// 24 for slice types other than EP and EI; 29 for a subset SPS of a profile
// other than 83 or a level above 50; 6 for a ref_layer_dq_id not below the
// slice's own DQ id; 26 also for a disable_deblocking_filter_idc or
// disable_inter_layer_deblocking_filter_idc above 6, a skipped run past the
// picture, or a scan range that ends before it starts.
ZelUint32 ZelGetSliceHeaderSvc(ZelH264BitReader *reader, const ZelH264DecParamSets *sets,
                               ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header,
                               ZelH264DecSvcSliceFields *fields, ZelUint8 nalRefIdc,
                               const ZelH264SliceHeader *refLayer, ZelUint32 *bits);

#endif  // ZEL_H264_DECODER_SYNTAX_H
