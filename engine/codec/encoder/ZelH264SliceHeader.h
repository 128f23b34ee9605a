// Slice headers: the AVC slice header (H.264 clause 7.3.3, NAL unit types 1
// and 5) of the base layer and the slice header in scalable extension
// (clause G.7.3.3.4, type 20) of every other layer, the record both are
// written from and a decoder's parser fills, the defaults a layer's slices
// start from, and the end of the slice data.
//
// The record carries the reference list modification and the reference
// marking commands as well: the decoded picture buffer writes them into it
// for the encoder and reads them from it for the decoder. A plain value, one
// per slice context; no locking.
#ifndef ZEL_H264_SLICE_HEADER_H
#define ZEL_H264_SLICE_HEADER_H

#include "ZelH264BitReader.h"
#include "ZelH264SvcNalHeader.h"
#include "ZelTypes.h"

typedef struct ZelH264Sps ZelH264Sps;
typedef struct ZelH264Pps ZelH264Pps;

// Commands of one list, the terminating command (idc 3, operation 0) not
// counted; the writers add it.
#define ZEL_H264_MAX_REF_LIST_MODIFICATIONS 32u
#define ZEL_H264_MAX_MARKING_OPERATIONS 32u

// slice_type as the record holds it.
#define ZEL_H264_SLICE_P 0u
#define ZEL_H264_SLICE_B 1u
#define ZEL_H264_SLICE_I 2u
#define ZEL_H264_SLICE_EP 10u
#define ZEL_H264_SLICE_EB 11u
#define ZEL_H264_SLICE_EI 12u

typedef struct ZelH264RefListModification
{
    ZelUint8 modification_of_pic_nums_idc;  // 0, 1 or 2
    ZelUint32 abs_diff_pic_num_minus1;      // idc 0 and 1
    ZelUint32 long_term_pic_num;            // idc 2
} ZelH264RefListModification;

typedef struct ZelH264MarkingOperation
{
    ZelUint8 memory_management_control_operation;  // 1 to 6
    ZelUint32 difference_of_pic_nums_minus1;       // 1 and 3
    ZelUint32 long_term_pic_num;                   // 2
    ZelUint32 long_term_frame_idx;                 // 3 and 6
    ZelUint32 max_long_term_frame_idx_plus1;       // 4
} ZelH264MarkingOperation;

typedef struct ZelH264BaseMarkingOperation
{
    ZelUint8 memory_management_base_control_operation;  // 1 or 2
    ZelUint32 difference_of_base_pic_nums_minus1;       // 1
    ZelUint32 long_term_base_pic_num;                   // 2
} ZelH264BaseMarkingOperation;

typedef struct ZelH264SliceHeader
{
    ZelUint16 first_mb_in_slice;
    ZelUint16 frame_num;
    ZelUint8 slice_type;  // 0 P, 2 I; 10 EP, 11 EB, 12 EI (written as slice_type − 10)
    ZelUint8 num_ref_idx_active_override_flag;
    ZelUint8 num_ref_idx_l0_active_minus1;
    ZelUint8 cabac_init_idc;
    ZelInt8 slice_qp_delta;  // stored by the writers
    ZelUint8 disable_deblocking_filter_idc;
    ZelInt8 slice_alpha_c0_offset_div2;
    ZelInt8 slice_beta_offset_div2;
    ZelUint8 slice_skip_flag;
    ZelUint16 num_mbs_in_slice_minus1;
    ZelUint8 adaptive_base_mode_flag;
    ZelUint8 default_base_mode_flag;
    ZelUint8 adaptive_motion_prediction_flag;
    ZelUint8 default_motion_prediction_flag;
    ZelUint8 adaptive_residual_prediction_flag;
    ZelUint8 default_residual_prediction_flag;
    ZelUint8 scan_idx_start;
    ZelUint8 scan_idx_end;

    // The slice's QP (SliceQPY), from which slice_qp_delta is written.
    ZelUint8 sliceQp;
    ZelUint8 pic_parameter_set_id;
    ZelUint16 idr_pic_id;
    ZelUint8 redundant_pic_cnt;

    ZelUint8 ref_pic_list_modification_flag_l0;
    ZelUint8 numRefListModifications;
    ZelH264RefListModification refListModifications[ZEL_H264_MAX_REF_LIST_MODIFICATIONS];

    // dec_ref_pic_marking()
    ZelUint8 no_output_of_prior_pics_flag;
    ZelUint8 long_term_reference_flag;
    ZelUint8 adaptive_ref_pic_marking_mode_flag;
    ZelUint8 numMarkingOperations;
    ZelH264MarkingOperation markingOperations[ZEL_H264_MAX_MARKING_OPERATIONS];

    // SVC: dec_ref_base_pic_marking() and the inter-layer fields.
    ZelUint8 store_ref_base_pic_flag;
    ZelUint8 adaptive_ref_base_pic_marking_mode_flag;
    ZelUint8 numBaseMarkingOperations;
    ZelH264BaseMarkingOperation baseMarkingOperations[ZEL_H264_MAX_MARKING_OPERATIONS];
    ZelUint8 ref_layer_dq_id;
    ZelUint8 disable_inter_layer_deblocking_filter_idc;
    ZelInt8 inter_layer_slice_alpha_c0_offset_div2;
    ZelInt8 inter_layer_slice_beta_offset_div2;
    ZelUint8 constrained_intra_resampling_flag;
} ZelH264SliceHeader;

// What the header writers read of the layer being coded.
typedef struct ZelH264SliceLayer
{
    const ZelH264SvcNalHeader *nal;  // nri, nalUnitType and the SVC fields
    const ZelH264Sps *sps;
    const ZelH264Pps *pps;
} ZelH264SliceLayer;

// The defaults a layer's slices start from: first_mb_in_slice 0, frame_num,
// num_ref_idx_active_override_flag 1 with refCount − 1 (0 for none), the
// inter-layer prediction flags of an enhancement layer (all six 0 for
// dependency_id and quality_id 0), scan range 0 to 15, everything else 0.
void ZelH264SliceHeaderSvcDefaults(ZelH264SliceHeader *header, const ZelH264SvcNalHeader *nal, ZelUint16 frameNum,
                                   ZelUint32 refCount);
// The AVC slice header after the optional start code and the NAL header;
// returns the bits written.
ZelUint32 ZelH264SliceHeaderWrite(ZelH264BitReader *writer, const ZelH264SliceLayer *layer, ZelH264SliceHeader *header,
                                  ZelBool startCode);
// The slice header in scalable extension after the optional start code, the
// NAL header and its SVC extension; returns the bits written.
ZelUint32 ZelH264SvcSliceHeaderWrite(ZelH264BitReader *writer, const ZelH264SliceLayer *layer,
                                     ZelH264SliceHeader *header, ZelBool startCode);
// The end of the slice data: rbsp_slice_trailing_bits, or, after a CABAC
// coder's flush (cabacWord), zeros to the byte boundary and one
// cabac_zero_word. The unit then ends in 00 00, so emulation prevention is
// applied to it here and the final 0x03 the byte stream needs is appended.
// Returns the bits written.
ZelUint32 ZelH264SliceDataTrailer(ZelH264BitReader *writer, ZelBool cabacWord);

#endif  // ZEL_H264_SLICE_HEADER_H
