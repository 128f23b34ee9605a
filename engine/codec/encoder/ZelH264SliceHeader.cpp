#include "ZelH264SliceHeader.h"

#include <assert.h>
#include <string.h>

#include "ZelH264BitWriter.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"

#define PUT(value, n) ZelH264BitWriterPutBits(writer, (ZelUint32)(value), (n))
#define UE(value) ZelH264BitWriterWriteUe32(writer, (ZelUint32)(value))
#define SE(value) ZelH264BitWriterWriteSe(writer, (ZelInt16)(value))

void ZelH264SliceHeaderSvcDefaults(ZelH264SliceHeader *header, const ZelH264SvcNalHeader *nal, ZelUint16 frameNum,
                                   ZelUint32 refCount)
{
    header->first_mb_in_slice = 0;
    header->frame_num = frameNum;
    header->num_ref_idx_active_override_flag = 1;
    header->num_ref_idx_l0_active_minus1 = (ZelUint8)(refCount > 0 ? refCount - 1 : 0);
    header->cabac_init_idc = 0;
    header->disable_deblocking_filter_idc = 0;
    header->slice_alpha_c0_offset_div2 = 0;
    header->slice_beta_offset_div2 = 0;
    header->slice_skip_flag = 0;
    ZelUint8 enhancement = nal->dependencyId != 0 || nal->qualityId != 0;
    header->adaptive_base_mode_flag = enhancement;
    header->default_base_mode_flag = 0;
    header->adaptive_motion_prediction_flag = 0;
    header->default_motion_prediction_flag = enhancement;
    header->adaptive_residual_prediction_flag = enhancement;
    header->default_residual_prediction_flag = enhancement;
    header->scan_idx_start = 0;
    header->scan_idx_end = 15;
}

static ZelUint32 WriteStart(ZelH264BitReader *writer, const ZelH264SvcNalHeader *nal, ZelBool startCode)
{
    ZelUint32 bits = ZelH264NalWriteStart(writer, startCode);
    return bits + ZelH264BitWriterNalHeader(writer, nal->nri, nal->nalUnitType);
}

static ZelUint32 WriteRefListModification(ZelH264BitReader *writer, const ZelH264SliceHeader *header)
{
    ZelUint32 bits = PUT(header->ref_pic_list_modification_flag_l0, 1);
    if (!header->ref_pic_list_modification_flag_l0)
        return bits;
    ZelUint32 count = header->numRefListModifications;
    if (count > ZEL_H264_MAX_REF_LIST_MODIFICATIONS)
        count = ZEL_H264_MAX_REF_LIST_MODIFICATIONS;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelH264RefListModification *m = &header->refListModifications[i];
        if (m->modification_of_pic_nums_idc >= 3)
            break;
        bits += UE(m->modification_of_pic_nums_idc);
        bits += UE(m->modification_of_pic_nums_idc == 2 ? m->long_term_pic_num : m->abs_diff_pic_num_minus1);
    }
    return bits + UE(3);
}

static ZelUint32 WriteDecRefPicMarking(ZelH264BitReader *writer, const ZelH264SliceHeader *header, ZelBool idr)
{
    if (idr)
    {
        ZelUint32 bits = PUT(header->no_output_of_prior_pics_flag, 1);
        return bits + PUT(header->long_term_reference_flag, 1);
    }
    ZelUint32 bits = PUT(header->adaptive_ref_pic_marking_mode_flag, 1);
    if (!header->adaptive_ref_pic_marking_mode_flag)
        return bits;
    ZelUint32 count = header->numMarkingOperations;
    if (count > ZEL_H264_MAX_MARKING_OPERATIONS)
        count = ZEL_H264_MAX_MARKING_OPERATIONS;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelH264MarkingOperation *op = &header->markingOperations[i];
        ZelUint32 mmco = op->memory_management_control_operation;
        if (mmco == 0 || mmco > 6)
            break;
        bits += UE(mmco);
        if (mmco == 1 || mmco == 3)
            bits += UE(op->difference_of_pic_nums_minus1);
        if (mmco == 2)
            bits += UE(op->long_term_pic_num);
        if (mmco == 3 || mmco == 6)
            bits += UE(op->long_term_frame_idx);
        if (mmco == 4)
            bits += UE(op->max_long_term_frame_idx_plus1);
    }
    return bits + UE(0);
}

// The deblocking fields. The record carries the filter mode the encoder
// used for the slice, so the header tells a decoder exactly that.
static ZelUint32 WriteDeblocking(ZelH264BitReader *writer, const ZelH264SliceLayer *layer,
                                 const ZelH264SliceHeader *header)
{
    if (!layer->pps->deblocking_filter_control_present_flag)
        return 0;
    ZelUint32 bits = UE(header->disable_deblocking_filter_idc);
    if (header->disable_deblocking_filter_idc == 1)
        return bits;
    bits += SE(header->slice_alpha_c0_offset_div2);
    bits += SE(header->slice_beta_offset_div2);
    return bits;
}

static ZelUint32 WriteQpDelta(ZelH264BitReader *writer, const ZelH264SliceLayer *layer, ZelH264SliceHeader *header)
{
    header->slice_qp_delta = (ZelInt8)((ZelInt32)header->sliceQp - 26 - layer->pps->pic_init_qp_minus26);
    return SE(header->slice_qp_delta);
}

ZelUint32 ZelH264SliceHeaderWrite(ZelH264BitReader *writer, const ZelH264SliceLayer *layer, ZelH264SliceHeader *header,
                                  ZelBool startCode)
{
    const ZelH264SvcNalHeader *nal = layer->nal;
    // Filter modes 3 to 6 exist only in scalable slice headers.
    assert(header->disable_deblocking_filter_idc <= 2);
    ZelUint32 bits = WriteStart(writer, nal, startCode);
    bits += UE(header->first_mb_in_slice);
    bits += UE(header->slice_type);
    bits += UE(layer->pps->pic_parameter_set_id);
    bits += PUT(header->frame_num, layer->sps->log2_max_frame_num_minus4 + 4u);
    if (nal->nalUnitType == 5)
        bits += UE(header->idr_pic_id);
    if (layer->pps->redundant_pic_cnt_present_flag)
        bits += UE(0);
    ZelUint32 type = header->slice_type % 5;
    if (type == ZEL_H264_SLICE_P || type == ZEL_H264_SLICE_B || type == 3)
    {
        bits += PUT(header->num_ref_idx_active_override_flag, 1);
        if (header->num_ref_idx_active_override_flag)
            bits += UE(header->num_ref_idx_l0_active_minus1);
    }
    if (type != ZEL_H264_SLICE_I)
        bits += WriteRefListModification(writer, header);
    if (nal->nri != 0)
        bits += WriteDecRefPicMarking(writer, header, nal->nalUnitType == 5 || nal->idrFlag);
    if (layer->pps->entropy_coding_mode_flag && type != ZEL_H264_SLICE_I)
        bits += UE(header->cabac_init_idc);
    bits += WriteQpDelta(writer, layer, header);
    bits += WriteDeblocking(writer, layer, header);
    return bits;
}

ZelUint32 ZelH264SvcSliceHeaderWrite(ZelH264BitReader *writer, const ZelH264SliceLayer *layer,
                                     ZelH264SliceHeader *header, ZelBool startCode)
{
    const ZelH264SvcNalHeader *nal = layer->nal;
    const ZelH264Sps *sps = layer->sps;
    ZelUint32 bits = WriteStart(writer, nal, startCode);
    bits += ZelH264NalWriteSvcExtension(writer, nal);
    bits += UE(header->first_mb_in_slice);
    ZelUint32 type = header->slice_type >= 10 ? header->slice_type - 10u : header->slice_type;
    bits += UE(type);
    bits += UE(layer->pps->pic_parameter_set_id);
    bits += PUT(header->frame_num, sps->log2_max_frame_num_minus4 + 4u);
    if (nal->idrFlag)
        bits += UE(header->idr_pic_id);
    if (layer->pps->redundant_pic_cnt_present_flag)
        bits += UE(0);
    if (nal->qualityId == 0)
    {
        if (type == 0 || type == 1)
        {
            bits += PUT(header->num_ref_idx_active_override_flag, 1);
            if (header->num_ref_idx_active_override_flag)
                bits += UE(header->num_ref_idx_l0_active_minus1);
        }
        if (type != 2)
            bits += WriteRefListModification(writer, header);
        if (nal->nri != 0)
        {
            bits += WriteDecRefPicMarking(writer, header, nal->idrFlag);
            if (!sps->slice_header_restriction_flag)
            {
                bits += PUT(header->store_ref_base_pic_flag, 1);
                if ((nal->useRefBasePicFlag || header->store_ref_base_pic_flag) && !nal->idrFlag)
                    bits += PUT(0, 1);  // adaptive_ref_base_pic_marking_mode_flag
            }
        }
    }
    if (layer->pps->entropy_coding_mode_flag && type != 2)
        bits += UE(header->cabac_init_idc);
    bits += WriteQpDelta(writer, layer, header);
    bits += WriteDeblocking(writer, layer, header);
    if (!nal->noInterLayerPredFlag)
    {
        if (nal->qualityId == 0)
        {
            bits += UE(header->ref_layer_dq_id);
            if (sps->inter_layer_deblocking_filter_control_present_flag)
            {
                bits += UE(header->disable_inter_layer_deblocking_filter_idc);
                if (header->disable_inter_layer_deblocking_filter_idc != 1)
                {
                    bits += SE(header->inter_layer_slice_alpha_c0_offset_div2);
                    bits += SE(header->inter_layer_slice_beta_offset_div2);
                }
            }
            bits += PUT(header->constrained_intra_resampling_flag, 1);
        }
        bits += PUT(header->slice_skip_flag, 1);
        if (header->slice_skip_flag)
            bits += UE(header->num_mbs_in_slice_minus1);
        else
        {
            bits += PUT(header->adaptive_base_mode_flag, 1);
            if (!header->adaptive_base_mode_flag)
                bits += PUT(header->default_base_mode_flag, 1);
            if (!header->default_base_mode_flag)
            {
                bits += PUT(header->adaptive_motion_prediction_flag, 1);
                if (!header->adaptive_motion_prediction_flag)
                    bits += PUT(header->default_motion_prediction_flag, 1);
            }
            bits += PUT(header->adaptive_residual_prediction_flag, 1);
            if (!header->adaptive_residual_prediction_flag)
                bits += PUT(header->default_residual_prediction_flag, 1);
        }
    }
    if (!sps->slice_header_restriction_flag && !header->slice_skip_flag)
    {
        bits += PUT(header->scan_idx_start, 4);
        bits += PUT(header->scan_idx_end, 4);
    }
    return bits;
}

ZelUint32 ZelH264SliceDataTrailer(ZelH264BitReader *writer, ZelBool cabacWord)
{
    if (!cabacWord)
        return ZelH264BitWriterTrailingBits(writer);
    ZelUint32 bits = ZelH264BitWriterAlign(writer, 8, ZEL_FALSE);
    bits += PUT(0, 16);  // cabac_zero_word
    // A NAL unit may not end in 00 00 (clause 7.4.1): every cabac_zero_word
    // is followed by 0x03 in the byte stream, which extraction drops again.
    ZelH264BitWriterPreventEmulation(writer);
    bits += PUT(3, 8);
    writer->scannedUpTo = writer->byteIndex;
    writer->zeroRun = 0;
    return bits;
}
