/*
 * Turns the bits of parameter sets, slice headers and prefix units into the structures the decoder
 * works from. Parameter sets are parsed first and stored by id; a slice then names a picture set,
 * which names a sequence set, and the layer's syntax state keeps pointers to both. The two slice
 * header readers, plain and scalable, share the small field readers of the unnamed namespaces and
 * call them strictly in bitstream order, since each field starts where the last one ended. A
 * header reader reports the header's length only on reaching its end, and its result may be
 * ZEL_H264_ERR_SPS_CHANGED although the header was read in full.
 */
#include "ZelH264DecoderSyntax.h"

#include <string.h>

#include "ZelH264Error.h"
#include "ZelH264Nal.h"

// Reads a signed Exp-Golomb code and clamps it to what a byte holds, so a coded 200 gives 127 and
// -300 gives -128 instead of wrapping. The return value is still the length of the code as read.
ZelUint32 ZelH264BitReaderReadSe8(ZelH264BitReader *reader, ZelInt8 *value)
{
    ZelInt32 wide = 0;
    ZelUint32 length = ZelH264BitReaderReadSe32(reader, &wide);
    *value = (ZelInt8)(wide < -128 ? -128 : wide > 127 ? 127 : wide);
    return length;
}

// Reads a truncated Exp-Golomb code whose largest value is range. With range 1 a single inverted
// bit is enough: bit 1 gives 0 and bit 0 gives 1. For other ranges it is a plain unsigned code,
// and the value is not checked against range here.
ZelUint32 ZelH264BitReaderReadTe8(ZelH264BitReader *reader, ZelUint32 range, ZelUint8 *value)
{
    if (range == 1)
    {
        *value = (ZelUint8)(ZelH264BitReaderReadFlag(reader) ^ 1u);
        return 1;
    }
    return ZelH264BitReaderReadUe8(reader, value);
}

// Clears every set and every valid flag without releasing anything, so on sets already in use the
// extension lists must be released first, as ZelH264DecParamSetsDestruct does.
void ZelH264DecParamSetsInit(ZelH264DecParamSets *sets)
{
    memset(sets, 0, sizeof *sets);
}

// Releases the scalable VUI extension of each entry whether or not its valid flag is set, because
// an entry whose parse failed keeps its list. The closing clear leaves the sets ready for use
// again.
void ZelH264DecParamSetsDestruct(ZelH264DecParamSets *sets)
{
    for (ZelUint32 i = 0; i < ZEL_H264_DEC_MAX_SPS; i++)
    {
        ZelH264SvcVuiExtDestruct(&sets->sps[i].svcVuiExt);
        ZelH264SvcVuiExtDestruct(&sets->subsetSps[i].svcVuiExt);
    }
    ZelH264DecParamSetsInit(sets);
}

// Peeks at the id to choose the entry, then parses straight into that entry from the start.
// Returns 1 when stored, 0 when the parse failed, and -1 for an id out of range, in which case no
// entry is touched and the reader is back where it began. *entry is written only on success.
ZelInt32 ZelGetSpsRbspToTheList(ZelH264BitReader *reader, ZelH264DecParamSets *sets, ZelH264Sps **entry,
                                ZelBool subset)
{
    // The id follows profile_idc, the constraint byte and level_idc.
    ZelUint32 start = reader->bitPosition;
    ZelH264BitReaderSkipBits(reader, 24);
    ZelUint32 id = 0;
    ZelH264BitReaderReadUe32(reader, &id);
    ZelH264BitReaderSetPosition(reader, start);
    if (id >= ZEL_H264_DEC_MAX_SPS)
        return -1;
    // Plain and subset sets have separate lists and flags, so the same id can be valid in both
    // with different contents.
    ZelH264Sps *sps = subset ? &sets->subsetSps[id] : &sets->sps[id];
    ZelUint8 *valid = subset ? &sets->subsetSpsValid[id] : &sets->spsValid[id];
    ZelUint32 bits = 0;
    // The parse overwrites the entry in place, so a failure also loses the set that held this id
    // before.
    if (ZelH264ParseSpsBody(reader, sps, subset, &bits) != ZEL_H264_SPS_OK)
    {
        // The extension list is carried across the clear: it belongs to the entry, and wiping it
        // would lose the only reference that ZelH264DecParamSetsDestruct can release.
        ZelH264SvcVuiExt list = sps->svcVuiExt;
        memset(sps, 0, sizeof *sps);
        sps->svcVuiExt = list;
        *valid = 0;
        return 0;
    }
    *valid = 1;
    if (entry)
        *entry = sps;
    return 1;
}

// Parses into a local copy and stores it only once it is complete. Returns 1 when stored and 0
// otherwise; a failed parse with a usable id also clears the set stored under that id, so later
// slices naming it are refused.
ZelInt32 ZelGetPpsRbsp(ZelH264BitReader *reader, ZelH264DecParamSets *sets, ZelH264Pps **entry)
{
    ZelUint32 start = reader->bitPosition;
    ZelUint32 id = 0;
    ZelH264BitReaderReadUe32(reader, &id);
    ZelH264BitReaderSetPosition(reader, start);
    ZelH264Pps parsed;
    ZelUint32 bits = 0;
    ZelUint32 result = ZelH264PpsParse(reader, &parsed, &bits);
    // The range test must come before either use of id as an index below, the clearing of a failed
    // entry as well as the storing of a good one.
    if (id >= ZEL_H264_DEC_MAX_PPS)
        return 0;
    if (result != ZEL_H264_OK)
    {
        memset(&sets->pps[id], 0, sizeof sets->pps[id]);
        sets->ppsValid[id] = 0;
        return 0;
    }
    // Without the High profile's tail the second offset is the first: the
    // fields before the tail are read again to see whether one follows.
    ZelH264BitReaderSetPosition(reader, start);
    // The walk from here to the tail discards what it reads; only the reader's final position
    // matters.
    ZelUint32 skip = 0;
    ZelInt32 signedSkip = 0;
    // These two codes are the picture set's own id and the id of its sequence set; the two bits
    // after them are the entropy mode and the bottom field order flag.
    ZelH264BitReaderReadUe32(reader, &skip);
    ZelH264BitReaderReadUe32(reader, &skip);
    ZelH264BitReaderSkipBits(reader, 2);
    // The slice group count and the two default reference counts. No slice group map is stepped
    // over, so the walk fits sets with a single slice group.
    for (int i = 0; i < 3; i++)
        ZelH264BitReaderReadUe32(reader, &skip);
    // One bit of weighted_pred_flag and two of weighted_bipred_idc, followed by three signed
    // codes: the initial QP, the initial QS and the first chroma offset.
    ZelH264BitReaderSkipBits(reader, 3);
    for (int i = 0; i < 3; i++)
        ZelH264BitReaderReadSe32(reader, &signedSkip);
    // The deblocking control, constrained intra and redundant picture flags, the last fields
    // before the optional tail.
    ZelH264BitReaderSkipBits(reader, 3);
    if (!ZelH264BitReaderMoreRbspData(reader))
        parsed.second_chroma_qp_index_offset = parsed.chroma_qp_index_offset;
    // Puts the reader back to the end that the parser reported, undoing the second walk.
    ZelH264BitReaderSetPosition(reader, start + bits);
    sets->pps[id] = parsed;
    sets->ppsValid[id] = 1;
    if (entry)
        *entry = &sets->pps[id];
    return 1;
}

// An spsIndex of -1 matches no id, so the first slice a layer takes reports
// ZEL_H264_ERR_SPS_CHANGED and its pictures get built.
void ZelH264DecLayerSyntaxInit(ZelH264DecLayerSyntax *layer)
{
    memset(layer, 0, sizeof *layer);
    layer->spsIndex = -1;
}

namespace {

ZelUint32 Ue(ZelH264BitReader *reader)
{
    ZelUint32 value = 0;
    ZelH264BitReaderReadUe32(reader, &value);
    return value;
}

ZelInt32 Se(ZelH264BitReader *reader)
{
    ZelInt32 value = 0;
    ZelH264BitReaderReadSe32(reader, &value);
    return value;
}

// Reads the commands that reorder list 0, up to the closing 3. Without the flag the count stays 0
// and the default order holds.
ZelUint32 ReadRefListModification(ZelH264BitReader *reader, ZelH264SliceHeader *header)
{
    header->numRefListModifications = 0;
    header->ref_pic_list_modification_flag_l0 = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    if (!header->ref_pic_list_modification_flag_l0)
        return ZEL_H264_OK;
    for (;;)
    {
        ZelUint32 idc = Ue(reader);
        // The end mark is tested before the limits, so a list that fills the array exactly and
        // then ends is accepted.
        if (idc == 3)
            return ZEL_H264_OK;
        // The count is checked before the entry is taken, which keeps the write inside the array;
        // the end-of-data test stops the loop on a unit cut short.
        if (idc > 3 || header->numRefListModifications >= ZEL_H264_DEC_MAX_SLICE_COMMANDS ||
            ZelH264BitReaderAtEnd(reader))
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        ZelH264RefListModification *m = &header->refListModifications[header->numRefListModifications++];
        m->modification_of_pic_nums_idc = (ZelUint8)idc;
        m->abs_diff_pic_num_minus1 = 0;
        m->long_term_pic_num = 0;
        // Command 2 names a long-term picture by number; 0 and 1 give a distance to subtract from
        // or add to the predicted picture number. The field not used stays 0.
        if (idc == 2)
            m->long_term_pic_num = Ue(reader);
        else
            m->abs_diff_pic_num_minus1 = Ue(reader);
    }
}

// Reads explicit weights for the first count references. Count comes from a reference count
// already limited to 15 plus one, so it is at most 16.
ZelUint32 ReadPredWeightTable(ZelH264BitReader *reader, ZelH264DecLayerSyntax *layer, ZelUint32 count)
{
    ZelUint32 luma = Ue(reader);
    ZelUint32 chroma = Ue(reader);
    if (luma > 7 || chroma > 7)
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    layer->lumaLog2WeightDenom = (ZelUint8)luma;
    layer->chromaLog2WeightDenom = (ZelUint8)chroma;
    // Every entry first gets the neutral weight, which is 1 shifted by the denominator: with a
    // luma denominator of 5 that is 32, and a coded weight of 48 would then scale by 1.5.
    // References without a flag, and entries past count, keep this value and leave the prediction
    // unchanged.
    for (ZelUint32 i = 0; i < ZEL_H264_DEC_MAX_WEIGHTS; i++)
    {
        ZelH264DecWeight *w = &layer->weights[i];
        w->lumaWeight = (ZelInt16)(1 << luma);
        w->lumaOffset = 0;
        for (int c = 0; c < 2; c++)
        {
            w->chromaWeight[c] = (ZelInt16)(1 << chroma);
            w->chromaOffset[c] = 0;
        }
    }
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelH264DecWeight *w = &layer->weights[i];
        if (ZelH264BitReaderReadFlag(reader))
        {
            // The two initialisers run in the order written, so the weight is taken from the
            // stream before the offset.
            ZelInt32 weight = Se(reader), offset = Se(reader);
            if (weight < -128 || weight > 127 || offset < -128 || offset > 127)
                return ZEL_H264_ERR_INVALID_SLICE_HEADER;
            w->lumaWeight = (ZelInt16)weight;
            w->lumaOffset = (ZelInt16)offset;
        }
        // One flag covers both chroma planes, whose weight and offset pairs then follow, first Cb
        // and then Cr.
        if (ZelH264BitReaderReadFlag(reader))
        {
            for (int c = 0; c < 2; c++)
            {
                ZelInt32 weight = Se(reader), offset = Se(reader);
                if (weight < -128 || weight > 127 || offset < -128 || offset > 127)
                    return ZEL_H264_ERR_INVALID_SLICE_HEADER;
                w->chromaWeight[c] = (ZelInt16)weight;
                w->chromaOffset[c] = (ZelInt16)offset;
            }
        }
    }
    return ZEL_H264_OK;
}

// Reads how the decoded picture is to be marked as a reference. Only called for units with a
// non-zero nal_ref_idc, since others carry no such syntax.
ZelUint32 ReadRefPicMarking(ZelH264BitReader *reader, ZelH264SliceHeader *header, ZelBool idr)
{
    header->numMarkingOperations = 0;
    header->no_output_of_prior_pics_flag = 0;
    header->long_term_reference_flag = 0;
    header->adaptive_ref_pic_marking_mode_flag = 0;
    // An IDR picture empties the reference store by itself, so it carries two flags in place of a
    // command list.
    if (idr)
    {
        header->no_output_of_prior_pics_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
        header->long_term_reference_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
        return ZEL_H264_OK;
    }
    header->adaptive_ref_pic_marking_mode_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    // With the flag at 0 the sliding window applies, and no commands follow.
    if (!header->adaptive_ref_pic_marking_mode_flag)
        return ZEL_H264_OK;
    for (;;)
    {
        ZelUint32 op = Ue(reader);
        if (op == 0)
            return ZEL_H264_OK;
        // Commands 1 to 6 exist. As with the list modification, the count is tested before an
        // entry is taken, and 0 has already ended a list that exactly fills the array.
        if (op > 6 || header->numMarkingOperations >= ZEL_H264_DEC_MAX_SLICE_COMMANDS ||
            ZelH264BitReaderAtEnd(reader))
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        ZelH264MarkingOperation *m = &header->markingOperations[header->numMarkingOperations++];
        // Clearing the entry leaves at 0 the operands that its command does not carry; command 5,
        // for one, has none at all.
        memset(m, 0, sizeof *m);
        m->memory_management_control_operation = (ZelUint8)op;
        // The tests are separate and not a chain because command 3 has two operands: first the
        // picture number difference, then the long-term index it is to receive.
        if (op == 1 || op == 3)
            m->difference_of_pic_nums_minus1 = Ue(reader);
        if (op == 2)
            m->long_term_pic_num = Ue(reader);
        if (op == 3 || op == 6)
            m->long_term_frame_idx = Ue(reader);
        if (op == 4)
            m->max_long_term_frame_idx_plus1 = Ue(reader);
    }
}

// Reads a deblocking mode and its two offsets, both for the slice's own filter and for the
// inter-layer filter. Modes above maxIdc are refused before any output is written.
ZelUint32 ReadDeblockingIdc(ZelH264BitReader *reader, ZelUint32 maxIdc, ZelUint8 *idc, ZelInt8 *alpha,
                            ZelInt8 *beta)
{
    ZelUint32 value = Ue(reader);
    if (value > maxIdc)
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    *idc = (ZelUint8)value;
    *alpha = *beta = 0;
    // Mode 1 turns the filter off, so no offsets follow and both stay 0. The offsets are coded
    // halved: the range -6 to 6 stands for -12 to 12 in the filter tables.
    if (value != 1)
    {
        ZelInt32 a = Se(reader), b = Se(reader);
        if (a < -6 || a > 6 || b < -6 || b > 6)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        *alpha = (ZelInt8)a;
        *beta = (ZelInt8)b;
    }
    return ZEL_H264_OK;
}

// first_mb_in_slice and slice_type, the type folded to 0 to 4.
void ReadSliceStart(ZelH264BitReader *reader, ZelUint32 *firstMb, ZelUint32 *sliceType)
{
    *firstMb = Ue(reader);
    *sliceType = Ue(reader);
    // Types 5 to 9 mean the same as 0 to 4 with the added promise that the whole picture uses that
    // type, so 7 becomes 2. Anything above 9 stays above 4 and fails the callers' type test.
    if (*sliceType > 4)
        *sliceType -= 5;
}

// The parameter sets a slice names: its picture set and that set's sequence
// set, from the plain or the subset list.
struct SliceSets
{
    ZelUint32 ppsId;
    // Already reduced to a valid index into the sequence set lists.
    ZelUint32 spsId;
    // Both pointers lead into the decoder's stored sets and are not copies: a later set with the
    // same id changes what they show.
    const ZelH264Pps *pps;
    const ZelH264Sps *sps;
};

// Looks up both sets and refuses the slice unless each has its valid flag set. Picture sets are
// shared by plain and scalable slices; subset only chooses which sequence set list the picture
// set's reference is looked up in.
ZelUint32 ReadSliceSets(ZelH264BitReader *reader, const ZelH264DecParamSets *sets, ZelBool subset,
                        SliceSets *found)
{
    found->ppsId = Ue(reader);
    if (found->ppsId >= ZEL_H264_DEC_MAX_PPS || !sets->ppsValid[found->ppsId])
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    found->pps = &sets->pps[found->ppsId];
    // The remainder keeps the index inside the lists whatever value the picture set holds; the
    // valid flag is then tested for that same index.
    found->spsId = found->pps->seq_parameter_set_id % ZEL_H264_DEC_MAX_SPS;
    if (!(subset ? sets->subsetSpsValid[found->spsId] : sets->spsValid[found->spsId]))
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    found->sps = subset ? &sets->subsetSps[found->spsId] : &sets->sps[found->spsId];
    return ZEL_H264_OK;
}

// Gives the layer the slice's sets: ZEL_H264_ERR_SPS_CHANGED where the
// sequence set or its size is new to the layer, for the caller to rebuild its
// pictures, otherwise ZEL_H264_OK. A first macroblock outside the picture is
// refused with ZEL_H264_ERR_INVALID_SLICE_HEADER and leaves the layer as it
// was.
ZelUint32 TakeSliceSets(ZelH264DecLayerSyntax *layer, const SliceSets &found, ZelUint32 firstMb)
{
    const ZelH264Sps *sps = found.sps;
    ZelUint32 widthInMbs = sps->pic_width_in_mbs_minus1 + 1u;
    ZelUint32 heightInMbs = sps->pic_height_in_map_units_minus1 + 1u;
    // Macroblocks count from 0, so a picture of 20 by 15 accepts 0 to 299 and refuses 300. The
    // test stands before the first write to the layer.
    if (firstMb >= widthInMbs * heightInMbs)
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;

    ZelUint32 result = ZEL_H264_OK;
    // The layer compares against its own copies of these values because a sequence set can be
    // replaced under the same id, which neither the index nor the pointer would show.
    if (layer->spsIndex != (ZelInt32)found.spsId || layer->maxNumRefFrames != sps->max_num_ref_frames ||
        layer->log2MaxFrameNumMinus4 != sps->log2_max_frame_num_minus4 || layer->widthInMbs != widthInMbs ||
        layer->heightInMbs != heightInMbs)
    {
        layer->spsIndex = (ZelInt32)found.spsId;
        layer->maxNumRefFrames = sps->max_num_ref_frames;
        layer->log2MaxFrameNumMinus4 = sps->log2_max_frame_num_minus4;
        layer->widthInMbs = (ZelUint16)widthInMbs;
        layer->heightInMbs = (ZelUint16)heightInMbs;
        // A notice more than a failure: the layer has taken the new values already, and the
        // callers go on reading the header and hand this code back at the end.
        result = ZEL_H264_ERR_SPS_CHANGED;
    }
    // Set for every accepted slice, even when nothing changed above, as slices of one picture may
    // name different picture sets.
    layer->sps = sps;
    layer->pps = found.pps;
    return result;
}

// frame_num, idr_pic_id, the picture order count fields and
// redundant_pic_cnt, which is read and dropped.
ZelUint32 ReadFrameAndOrderCount(ZelH264BitReader *reader, const ZelH264Sps *sps, const ZelH264Pps *pps,
                                 ZelBool idr, ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header)
{
    // The field is 4 to 16 bits wide by the sequence set. A log2_max_frame_num_minus4 of 0 means 4
    // bits, so frame numbers run from 0 to 15 and wrap.
    header->frame_num = (ZelUint16)ZelH264BitReaderReadBits(reader, sps->log2_max_frame_num_minus4 + 4u);
    if (idr)
    {
        ZelUint32 idrPicId = Ue(reader);
        if (idrPicId > 65535)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        header->idr_pic_id = (ZelUint16)idrPicId;
        layer->idrPicId = (ZelUint16)idrPicId;
    }
    // Each order count type carries only some of these fields and type 2 none, so all are cleared
    // first to keep the previous slice's values from lingering.
    layer->picOrderCntLsb = 0;
    layer->deltaPicOrderCntBottom = 0;
    layer->deltaPicOrderCnt[0] = layer->deltaPicOrderCnt[1] = 0;
    if (sps->pic_order_cnt_type == 0)
    {
        layer->picOrderCntLsb = ZelH264BitReaderReadBits(reader, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->deltaPicOrderCntBottom = Se(reader);
    }
    else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag)
    {
        layer->deltaPicOrderCnt[0] = Se(reader);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->deltaPicOrderCnt[1] = Se(reader);
    }
    header->redundant_pic_cnt = 0;
    // The value is not used, but its bits must be consumed or every field after it would be read
    // from the wrong place.
    if (pps->redundant_pic_cnt_present_flag)
        Ue(reader);
    return ZEL_H264_OK;
}

// num_ref_idx_active_override_flag with its count, then the list
// modification: the reference fields of a predicted slice before its weights.
ZelUint32 ReadRefIdxAndModification(ZelH264BitReader *reader, ZelH264SliceHeader *header)
{
    // The caller puts the picture set's default count into the header beforehand; the override
    // replaces it for this slice only.
    header->num_ref_idx_active_override_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    if (header->num_ref_idx_active_override_flag)
    {
        ZelUint32 count = Ue(reader);
        if (count > 15)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        header->num_ref_idx_l0_active_minus1 = (ZelUint8)count;
    }
    // Also covers a default from the picture set, which has not passed the override's test. The
    // weight table relies on this limit.
    if (header->num_ref_idx_l0_active_minus1 > 15)
        return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    return ReadRefListModification(reader, header);
}

// cabac_init_idc (not in intra slices), slice_qp_delta and the slice's QP.
ZelUint32 ReadCabacInitAndQp(ZelH264BitReader *reader, const ZelH264Pps *pps, ZelBool intra,
                             ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header)
{
    // Only P-type slices under CABAC choose among the three context tables; the field stays 0 for
    // all others.
    header->cabac_init_idc = 0;
    if (pps->entropy_coding_mode_flag && !intra)
    {
        ZelUint32 idc = Ue(reader);
        if (idc > 2)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        header->cabac_init_idc = (ZelUint8)idc;
    }
    ZelInt32 qpDelta = Se(reader);
    // Taken as an unsigned byte, so a negative QP shows as a large one; a
    // delta beyond any QP is refused before it is added.
    if (qpDelta < -128 || qpDelta > 127)
        return ZEL_H264_ERR_INVALID_QP;
    // With a pic_init_qp_minus26 of 2 and a delta of -30 the sum is -2, which the byte holds as
    // 254, so the one test against 51 refuses both ends.
    ZelUint8 qp = (ZelUint8)(26 + pps->pic_init_qp_minus26 + qpDelta);
    if (qp > 51)
        return ZEL_H264_ERR_INVALID_QP;
    header->slice_qp_delta = (ZelInt8)qpDelta;
    header->sliceQp = qp;
    layer->sliceQp = qp;
    return ZEL_H264_OK;
}

// The slice's deblocking fields, zero unless the picture set has them;
// modes above maxIdc are refused.
ZelUint32 ReadSliceDeblocking(ZelH264BitReader *reader, const ZelH264Pps *pps, ZelUint32 maxIdc,
                              ZelH264SliceHeader *header)
{
    // Mode 0 is the filter switched on with neutral offsets, which is what a picture set without
    // the control fields implies.
    header->disable_deblocking_filter_idc = 0;
    header->slice_alpha_c0_offset_div2 = 0;
    header->slice_beta_offset_div2 = 0;
    if (!pps->deblocking_filter_control_present_flag)
        return ZEL_H264_OK;
    return ReadDeblockingIdc(reader, maxIdc, &header->disable_deblocking_filter_idc,
                             &header->slice_alpha_c0_offset_div2, &header->slice_beta_offset_div2);
}

// The header's length in bits, once its end is known to lie inside the unit.
ZelUint32 EndSliceHeader(const ZelH264BitReader *reader, ZelUint32 start, ZelUint32 *bits, ZelUint32 result)
{
    // The field readers do not check for the end of the data one by one, so this test is what
    // catches a header that ran past it. *bits is written only after it passes; on an error the
    // callers' initial 0 remains.
    if (reader->bitPosition > reader->length * 8u)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    *bits = reader->bitPosition - start;
    return result;
}

}  // namespace

// Reads the header of a plain slice, type 1 or 5. Returns ZEL_H264_OK or ZEL_H264_ERR_SPS_CHANGED
// with *bits set, or an error with *bits at 0. After an error past the set lookup, layer and
// header may hold part of the new slice.
ZelUint32 ZelGetSliceHeaderAvc(ZelH264BitReader *reader, const ZelH264DecParamSets *sets,
                               ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header, ZelUint8 nalUnitType,
                               ZelUint8 nalRefIdc, ZelUint32 *bits)
{
    ZelUint32 start = reader->bitPosition;
    *bits = 0;
    ZelUint32 firstMb = 0, sliceType = 0;
    ReadSliceStart(reader, &firstMb, &sliceType);
    // B slices and the switching types are turned away before any parameter set is looked up, so
    // the layer is untouched.
    if (sliceType != ZEL_H264_SLICE_P && sliceType != ZEL_H264_SLICE_I)
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    SliceSets found;
    ZelUint32 r = ReadSliceSets(reader, sets, 0, &found);
    if (r != ZEL_H264_OK)
        return r;
    ZelUint32 result = TakeSliceSets(layer, found, firstMb);
    // Only this code ends the reading here; ZEL_H264_ERR_SPS_CHANGED is held in result until the
    // end.
    if (result == ZEL_H264_ERR_INVALID_SLICE_HEADER)
        return result;
    const ZelH264Sps *sps = found.sps;
    const ZelH264Pps *pps = found.pps;

    header->first_mb_in_slice = (ZelUint16)firstMb;
    header->slice_type = (ZelUint8)sliceType;
    header->pic_parameter_set_id = (ZelUint8)found.ppsId;
    ZelBool idr = nalUnitType == 5;
    layer->nalUnitType = nalUnitType;
    layer->nalRefIdc = nalRefIdc;
    r = ReadFrameAndOrderCount(reader, sps, pps, idr, layer, header);
    if (r != ZEL_H264_OK)
        return r;

    // Intra slices carry none of these fields, so they are set to their defaults before the P
    // branch may overwrite them.
    header->num_ref_idx_active_override_flag = 0;
    header->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
    header->numRefListModifications = 0;
    header->ref_pic_list_modification_flag_l0 = 0;
    if (sliceType == ZEL_H264_SLICE_P)
    {
        r = ReadRefIdxAndModification(reader, header);
        if (r != ZEL_H264_OK)
            return r;
        // Without explicit weighting the layer's weight table is not written and may still hold an
        // earlier slice's values; weighted_pred_flag tells whether it applies.
        if (pps->weighted_pred_flag)
        {
            r = ReadPredWeightTable(reader, layer, header->num_ref_idx_l0_active_minus1 + 1u);
            if (r != ZEL_H264_OK)
                return r;
        }
    }
    header->numMarkingOperations = 0;
    if (nalRefIdc != 0)
    {
        r = ReadRefPicMarking(reader, header, idr);
        if (r != ZEL_H264_OK)
            return r;
    }
    r = ReadCabacInitAndQp(reader, pps, sliceType == ZEL_H264_SLICE_I, layer, header);
    if (r != ZEL_H264_OK)
        return r;
    // Plain slices know modes 0 to 2 only; the scalable reader passes 6.
    r = ReadSliceDeblocking(reader, pps, 2, header);
    if (r != ZEL_H264_OK)
        return r;
    // The scalable fields get the values that describe a plain slice: nothing skipped and all
    // coefficients 0 to 15 present.
    header->slice_skip_flag = 0;
    header->scan_idx_start = 0;
    header->scan_idx_end = 15;
    return EndSliceHeader(reader, start, bits, result);
}

namespace {

// dec_ref_base_pic_marking() (clause G.7.3.3.5).
ZelUint32 ReadBaseMarking(ZelH264BitReader *reader, ZelH264SliceHeader *header)
{
    header->numBaseMarkingOperations = 0;
    header->adaptive_ref_base_pic_marking_mode_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    if (!header->adaptive_ref_base_pic_marking_mode_flag)
        return ZEL_H264_OK;
    for (;;)
    {
        if (ZelH264BitReaderAtEnd(reader))
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        ZelUint32 op = Ue(reader);
        if (op == 0)
            return ZEL_H264_OK;
        if (op > 2 || header->numBaseMarkingOperations >= ZEL_H264_DEC_MAX_SLICE_COMMANDS)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
        ZelH264BaseMarkingOperation *m = &header->baseMarkingOperations[header->numBaseMarkingOperations++];
        memset(m, 0, sizeof *m);
        m->memory_management_base_control_operation = (ZelUint8)op;
        if (op == 1)
            m->difference_of_base_pic_nums_minus1 = Ue(reader);
        else
            m->long_term_base_pic_num = Ue(reader);
    }
}

}  // namespace

// Reads the body of a prefix unit into the base marking fields of header; the other fields are not
// touched.
ZelUint32 ZelGetPrefixNalUnitRbsp(ZelH264BitReader *reader, const ZelH264SvcNalHeader *nal, ZelUint8 nalRefIdc,
                                  ZelH264SliceHeader *header)
{
    // Cleared first, so a unit that carries no marking does not leave that of the previous prefix
    // unit in place.
    header->store_ref_base_pic_flag = 0;
    header->adaptive_ref_base_pic_marking_mode_flag = 0;
    header->numBaseMarkingOperations = 0;
    if (nalRefIdc == 0)
        return ZEL_H264_OK;  // any extension data that follows is ignored
    if (ZelH264BitReaderAtEnd(reader))
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    header->store_ref_base_pic_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    // Base marking is coded only when base representations are in play, either used for reference
    // or to be stored, and never in an IDR unit, where no earlier ones remain to be marked.
    if ((nal->useRefBasePicFlag || header->store_ref_base_pic_flag) && !nal->idrFlag)
    {
        ZelUint32 r = ReadBaseMarking(reader, header);
        if (r != ZEL_H264_OK)
            return r;
    }
    if (ZelH264BitReaderAtEnd(reader))
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    if (ZelH264BitReaderReadFlag(reader))
        return ZEL_H264_ERR_PREFIX_EXTENSION;
    return ZEL_H264_OK;
}

// Copies the list modification, the reference count and both kinds of marking, and nothing else:
// frame_num, QP and the deblocking fields stay the header's own. The arrays go over whole, with
// the counts saying how many entries are meant. The two headers must be distinct objects, as
// memcpy does not allow overlap.
void ZelH264DecTakeReferenceState(ZelH264SliceHeader *header, const ZelH264SliceHeader *from)
{
    header->num_ref_idx_active_override_flag = from->num_ref_idx_active_override_flag;
    header->num_ref_idx_l0_active_minus1 = from->num_ref_idx_l0_active_minus1;
    header->ref_pic_list_modification_flag_l0 = from->ref_pic_list_modification_flag_l0;
    header->numRefListModifications = from->numRefListModifications;
    memcpy(header->refListModifications, from->refListModifications, sizeof header->refListModifications);
    header->no_output_of_prior_pics_flag = from->no_output_of_prior_pics_flag;
    header->long_term_reference_flag = from->long_term_reference_flag;
    header->adaptive_ref_pic_marking_mode_flag = from->adaptive_ref_pic_marking_mode_flag;
    header->numMarkingOperations = from->numMarkingOperations;
    memcpy(header->markingOperations, from->markingOperations, sizeof header->markingOperations);
    header->store_ref_base_pic_flag = from->store_ref_base_pic_flag;
    header->adaptive_ref_base_pic_marking_mode_flag = from->adaptive_ref_base_pic_marking_mode_flag;
    header->numBaseMarkingOperations = from->numBaseMarkingOperations;
    memcpy(header->baseMarkingOperations, from->baseMarkingOperations, sizeof header->baseMarkingOperations);
}

// Reads the header of a slice in scalable extension. fields->nal must be filled in beforehand,
// because its ids and flags decide which fields are present. refLayer supplies reference state for
// quality layers and may be null, in which case the defaults stay. The result and *bits follow the
// same rules as in ZelGetSliceHeaderAvc.
ZelUint32 ZelGetSliceHeaderSvc(ZelH264BitReader *reader, const ZelH264DecParamSets *sets,
                               ZelH264DecLayerSyntax *layer, ZelH264SliceHeader *header,
                               ZelH264DecSvcSliceFields *fields, ZelUint8 nalRefIdc,
                               const ZelH264SliceHeader *refLayer, ZelUint32 *bits)
{
    const ZelH264SvcNalHeader *nal = &fields->nal;
    ZelUint32 start = reader->bitPosition;
    *bits = 0;
    // Dependency 1 with quality 2 gives 18; ids therefore sort by dependency first and quality
    // second.
    fields->dqId = (ZelUint8)(nal->dependencyId * 16u + nal->qualityId);
    ZelUint32 firstMb = 0, sliceType = 0;
    ReadSliceStart(reader, &firstMb, &sliceType);
    // The extension codes its own slice kinds with the same small numbers as plain slices; adding
    // 10 keeps the two families apart in slice_type.
    sliceType += 10;
    if (sliceType != ZEL_H264_SLICE_EP && sliceType != ZEL_H264_SLICE_EI)
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    SliceSets found;
    ZelUint32 r = ReadSliceSets(reader, sets, 1, &found);
    if (r != ZEL_H264_OK)
        return r;
    const ZelH264Sps *sps = found.sps;
    const ZelH264Pps *pps = found.pps;
    // Only the Scalable Baseline profile up to level 5 is taken. The test comes before
    // TakeSliceSets so that a refused set does not become the layer's.
    if (sps->profile_idc != 83 || sps->level_idc > 50)
        return ZEL_H264_ERR_UNSUPPORTED_SPS;
    ZelUint32 result = TakeSliceSets(layer, found, firstMb);
    if (result == ZEL_H264_ERR_INVALID_SLICE_HEADER)
        return result;
    ZelUint32 widthInMbs = sps->pic_width_in_mbs_minus1 + 1u;
    ZelUint32 heightInMbs = sps->pic_height_in_map_units_minus1 + 1u;

    const bool ep = sliceType == ZEL_H264_SLICE_EP;
    const bool idr = nal->idrFlag != 0;
    const bool interLayer = !nal->noInterLayerPredFlag;
    header->first_mb_in_slice = (ZelUint16)firstMb;
    header->slice_type = (ZelUint8)sliceType;
    header->pic_parameter_set_id = (ZelUint8)found.ppsId;
    layer->nalUnitType = 20;
    layer->nalRefIdc = nalRefIdc;
    r = ReadFrameAndOrderCount(reader, sps, pps, idr, layer, header);
    if (r != ZEL_H264_OK)
        return r;

    // Many of the fields below are coded only for some slices. Setting the absent-field values
    // here means that each branch writes just what it reads.
    fields->base_pred_weight_table_flag = 0;
    header->num_ref_idx_active_override_flag = 0;
    header->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
    header->numRefListModifications = 0;
    header->ref_pic_list_modification_flag_l0 = 0;
    header->numMarkingOperations = 0;
    header->no_output_of_prior_pics_flag = 0;
    header->long_term_reference_flag = 0;
    header->adaptive_ref_pic_marking_mode_flag = 0;
    header->store_ref_base_pic_flag = 0;
    header->adaptive_ref_base_pic_marking_mode_flag = 0;
    header->numBaseMarkingOperations = 0;
    if (nal->qualityId == 0)
    {
        if (ep)
        {
            r = ReadRefIdxAndModification(reader, header);
            if (r != ZEL_H264_OK)
                return r;
            if (pps->weighted_pred_flag)
            {
                // The flag exists only where there is a layer below to borrow from; without
                // inter-layer prediction it stays 0 and the slice's own table is read.
                if (interLayer)
                    fields->base_pred_weight_table_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
                // With the flag the table is the reference layer's, which
                // the caller copies (clause G.7.4.3.4).
                if (!fields->base_pred_weight_table_flag)
                {
                    r = ReadPredWeightTable(reader, layer, header->num_ref_idx_l0_active_minus1 + 1u);
                    if (r != ZEL_H264_OK)
                        return r;
                }
            }
        }
        if (nalRefIdc != 0)
        {
            r = ReadRefPicMarking(reader, header, idr);
            if (r != ZEL_H264_OK)
                return r;
            // With the restriction flag set, the sequence set promises slices without base marking
            // and without a scan range, so neither is read, here or at the header's end.
            if (!sps->slice_header_restriction_flag)
            {
                header->store_ref_base_pic_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
                if ((nal->useRefBasePicFlag || header->store_ref_base_pic_flag) && !idr)
                {
                    r = ReadBaseMarking(reader, header);
                    if (r != ZEL_H264_OK)
                        return r;
                }
            }
        }
    }
    else if (refLayer != nullptr)
    {
        // A quality refinement uses the lists and marking of the layer it
        // refines (clause G.7.4.3.4).
        ZelH264DecTakeReferenceState(header, refLayer);
    }

    // From here on the fields are coded for quality layers as well.
    r = ReadCabacInitAndQp(reader, pps, sliceType == ZEL_H264_SLICE_EI, layer, header);
    if (r != ZEL_H264_OK)
        return r;
    // Modes 3 to 6 are the scalable extension's (clause G.7.4.3.4).
    r = ReadSliceDeblocking(reader, pps, 6, header);
    if (r != ZEL_H264_OK)
        return r;

    header->ref_layer_dq_id = 0;
    header->disable_inter_layer_deblocking_filter_idc = 0;
    header->inter_layer_slice_alpha_c0_offset_div2 = 0;
    header->inter_layer_slice_beta_offset_div2 = 0;
    header->constrained_intra_resampling_flag = 0;
    // Start from the values of the sequence set, which serve when the scaling is fixed for the
    // whole sequence.
    fields->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
    fields->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
    fields->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
    fields->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
    fields->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
    fields->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
    if (sps->extended_spatial_scalability_idc == 0)
    {
        // Without the extension the chroma phases are the layer's own and
        // the reference layer covers the whole picture.
        fields->ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
        fields->ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        fields->scaled_ref_layer_left_offset = fields->scaled_ref_layer_top_offset = 0;
        fields->scaled_ref_layer_right_offset = fields->scaled_ref_layer_bottom_offset = 0;
    }
    header->slice_skip_flag = 0;
    header->num_mbs_in_slice_minus1 = 0;
    header->adaptive_base_mode_flag = header->default_base_mode_flag = 0;
    header->adaptive_motion_prediction_flag = header->default_motion_prediction_flag = 0;
    header->adaptive_residual_prediction_flag = header->default_residual_prediction_flag = 0;
    fields->tcoeff_level_prediction_flag = 0;
    // Without inter-layer prediction none of the fields below are coded, and the zeros above mean
    // no base mode and no motion or residual prediction.
    if (interLayer)
    {
        if (nal->qualityId == 0)
        {
            ZelUint32 refDq = Ue(reader);
            // A layer may predict only from one below it: with a DQ id of 16 the values 0 to 15
            // pass and 16 is refused. This also keeps the narrowing to a byte exact.
            if (refDq >= fields->dqId)
                return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
            header->ref_layer_dq_id = (ZelUint8)refDq;
            if (sps->inter_layer_deblocking_filter_control_present_flag)
            {
                r = ReadDeblockingIdc(reader, 6, &header->disable_inter_layer_deblocking_filter_idc,
                                      &header->inter_layer_slice_alpha_c0_offset_div2,
                                      &header->inter_layer_slice_beta_offset_div2);
                if (r != ZEL_H264_OK)
                    return r;
            }
            header->constrained_intra_resampling_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
            // Value 2 means that each slice carries its own phases and offsets next in the stream;
            // they are not read, so the header cannot be followed any further.
            if (sps->extended_spatial_scalability_idc == 2)
                return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
        }
        else
            header->ref_layer_dq_id = (ZelUint8)(fields->dqId - 1u);
        // A quality layer codes no reference id and always refines the one directly below, so 17
        // refers to 16.
        header->slice_skip_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
        if (header->slice_skip_flag)
        {
            ZelUint32 count = Ue(reader);
            // The count is coded minus one: in a picture of 100 macroblocks a slice from 10 may
            // give 89 at most, as 10 + 89 is the last one. The 64-bit sum keeps a huge count from
            // wrapping around to a small, accepted value.
            if ((ZelUint64)firstMb + count >= (ZelUint64)widthInMbs * heightInMbs)
                return ZEL_H264_ERR_INVALID_SLICE_HEADER;
            header->num_mbs_in_slice_minus1 = (ZelUint16)count;
        }
        else
        {
            // An adaptive flag of 1 leaves the choice to each macroblock; at 0 a default flag
            // follows that settles it for the whole slice. The same pattern serves base mode,
            // motion and residual prediction.
            header->adaptive_base_mode_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
            if (!header->adaptive_base_mode_flag)
                header->default_base_mode_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
            // When every macroblock is in base mode its motion is derived from the layer below, so
            // there are no motion prediction flags to read.
            if (!header->default_base_mode_flag)
            {
                header->adaptive_motion_prediction_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
                if (!header->adaptive_motion_prediction_flag)
                    header->default_motion_prediction_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
            }
            header->adaptive_residual_prediction_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
            if (!header->adaptive_residual_prediction_flag)
                header->default_residual_prediction_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
        }
        // The sequence set's value holds for the slice unless the set allows slices to choose, in
        // which case the coded flag replaces it.
        fields->tcoeff_level_prediction_flag = sps->seq_tcoeff_level_prediction_flag;
        if (sps->adaptive_tcoeff_level_prediction_flag)
            fields->tcoeff_level_prediction_flag = (ZelUint8)ZelH264BitReaderReadFlag(reader);
    }
    header->scan_idx_start = 0;
    header->scan_idx_end = 15;
    // A skipped slice has no coefficients and hence no range, and keeps 0 to 15. Equal ends are
    // allowed and select a single coefficient position.
    if (!sps->slice_header_restriction_flag && !header->slice_skip_flag)
    {
        header->scan_idx_start = (ZelUint8)ZelH264BitReaderReadBits(reader, 4);
        header->scan_idx_end = (ZelUint8)ZelH264BitReaderReadBits(reader, 4);
        if (header->scan_idx_end < header->scan_idx_start)
            return ZEL_H264_ERR_INVALID_SLICE_HEADER;
    }
    return EndSliceHeader(reader, start, bits, result);
}
