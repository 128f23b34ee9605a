#include "ZelH264DecoderLayer.h"

#include <string.h>

#include <utility>

#include "ZelH264DecoderAllocate.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264Deblock.h"
#include "ZelH264InterLayer.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelLog.h"
#include "ZelSemaphore.h"

namespace {

const ZelUint64 kMaxMbsPerPicture = 400000;
// Slice numbers count on across pictures up to here (a picture has at most
// kMaxMbsPerPicture slices), then start again.
const ZelInt32 kMaxSliceNumber = 0x7FFFFFFF - 2 * (ZelInt32)kMaxMbsPerPicture;

// A cleared context, free, with no RBSP buffer yet (the first NAL unit
// extracted into it makes one); null when its macroblock buffers cannot be
// made.
ZelH264SliceContext *ZelH264SliceContextConstruct(ZelH264SliceContext *c, ZelAllocator *allocator)
{
    memset(c, 0, sizeof *c);
    if (ZelH264MbContextConstruct(&c->context, allocator) == nullptr)
        return nullptr;
    // Without it the slice is reconstructed on its own thread.
    ZelH264SliceHandoffConstruct(&c->handoff, allocator);
    c->inUse = ZEL_FALSE;
    return c;
}

// The first slice context not in use, made where a slot is empty; null
// when all maxSlices are taken or one cannot be made.
ZelH264SliceContext *TakeSliceContext(ZelH264SqLyrData *layer)
{
    for (ZelUint32 i = 0; i < layer->maxSlices; i++)
    {
        ZelH264SliceContext *c = layer->slices[i];
        if (c == nullptr)
        {
            c = ZelH264DecAllocate<ZelH264SliceContext>(layer->allocator, 1);
            if (c == nullptr)
                return nullptr;
            if (ZelH264SliceContextConstruct(c, layer->allocator) == nullptr)
            {
                ZelH264DecFree(layer->allocator, c, 1);
                return nullptr;
            }
            layer->slices[i] = c;
        }
        if (!c->inUse)
        {
            c->inUse = ZEL_TRUE;
            return c;
        }
    }
    return nullptr;
}

void FreeSliceContexts(ZelH264SqLyrData *layer)
{
    for (ZelH264SliceContext *&c : layer->slices)
    {
        if (c == nullptr)
            continue;
        ZelH264MbContextDestruct(&c->context);
        ZelH264SliceHandoffDestruct(&c->handoff);
        if (c->halfContext != nullptr)
        {
            ZelH264MbContextDestruct(c->halfContext);
            ZelH264DecFree(layer->allocator, c->halfContext, 1);
        }
        ZelH264DecFree(layer->allocator, c->rbsp, c->rbspCapacity);
        ZelH264DecFree(layer->allocator, c, 1);
    }
}

// The RBSP of a NAL unit without its start code into *buffer, which grows
// to hold it and the zero bytes the readers may run into past its end (the
// unit's size and 512 bytes are cleared after the RBSP, not the whole
// buffer).
ZelUint32 ExtractInto(ZelAllocator *allocator, ZelUint8 **buffer, ZelUint32 *capacity, const ZelUint8 *nal,
                      ZelUint32 size, ZelH264BitReader *rbsp, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType)
{
    if (size == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    const ZelUint32 need = size + 512;
    if (need > *capacity)
    {
        ZelH264DecFree(allocator, *buffer, *capacity);
        *capacity = 0;
        *buffer = ZelH264DecAllocate<ZelUint8>(allocator, need);
        if (*buffer == nullptr)
            return ZEL_H264_ERR_MEMORY;
        *capacity = need;
    }
    ZelUint8 *const data = *buffer;
    const ZelUint32 room = *capacity;
    ZelH264BitReader in;
    ZelH264BitReaderConstruct(&in, const_cast<ZelUint8 *>(nal), size);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, data, room);
    ZelBool more = ZEL_FALSE;
    ZelUint32 r = ZelH264ReadNextNalUnit(&in, &reader, nalRefIdc, nalUnitType, &more, ZEL_FALSE);
    if (r != ZEL_H264_OK)
        return r;
    // The bytes a buffer of just this unit's size would hold after its RBSP
    // are cleared: a larger buffer left by a larger unit is read no further.
    const ZelUint32 length = reader.length < room ? reader.length : room;
    const ZelUint32 end = need < room ? need : room;
    if (end > length)
        memset(data + length, 0, end - length);
    ZelH264BitReaderConstruct(rbsp, data, reader.length);
    return ZEL_H264_OK;
}

void ReleaseInterLayerBuffers(ZelH264SqLyrData *layer)
{
    ZelH264Picture **pictures[3] = {&layer->texture, &layer->residual, &layer->levels};
    for (ZelH264Picture **p : pictures)
        if (*p != nullptr)
        {
            ZelH264PictureDestruct(*p);
            ZelH264DecFree(layer->allocator, *p, 1);
        }
    ZelH264DecFree(layer->allocator, layer->inherited, layer->widthInMbs * layer->heightInMbs);
    layer->textureFiltered = ZEL_FALSE;
    layer->inheritedReady = ZEL_FALSE;
}

// The texture and residual pictures of a layer kept for the layer above,
// and the inherited records of a layer above the base, at the active size.
ZelUint32 MakeInterLayerBuffers(ZelH264SqLyrData *layer)
{
    const ZelUint32 w = layer->widthInMbs, h = layer->heightInMbs;
    if (w == 0)
        return ZEL_H264_OK;
    if (layer->borrowedSets && layer->inherited == nullptr)
    {
        layer->inherited = ZelH264DecAllocate<ZelH264MbRecord>(layer->allocator, w * h);
        if (layer->inherited == nullptr)
            return ZEL_H264_ERR_MEMORY;
    }
    if (!layer->keepForUpper || layer->texture != nullptr)
        return ZEL_H264_OK;
    layer->texture = ZelH264DecAllocate<ZelH264Picture>(layer->allocator, 1);
    layer->residual = ZelH264DecAllocate<ZelH264Picture>(layer->allocator, 1);
    if (layer->texture == nullptr || layer->residual == nullptr ||
        ZelH264PictureConstruct(layer->texture, 16 * w, 16 * h, ZEL_FALSE, ZEL_TRUE, layer->allocator) == nullptr)
    {
        ZelH264DecFree(layer->allocator, layer->texture, 1);
        ZelH264DecFree(layer->allocator, layer->residual, 1);
        return ZEL_H264_ERR_MEMORY;
    }
    if (ZelH264PictureConstructPlanes(layer->residual, 16 * w, 16 * h, ZEL_FALSE, layer->allocator) == nullptr)
    {
        ZelH264PictureDestruct(layer->texture);
        ZelH264DecFree(layer->allocator, layer->texture, 1);
        ZelH264DecFree(layer->allocator, layer->residual, 1);
        return ZEL_H264_ERR_MEMORY;
    }
    // The scaled levels a quality layer above refines.
    layer->levels = ZelH264DecAllocate<ZelH264Picture>(layer->allocator, 1);
    if (layer->levels == nullptr ||
        ZelH264PictureConstructPlanes(layer->levels, 16 * w, 16 * h, ZEL_FALSE, layer->allocator) == nullptr)
    {
        ZelH264DecFree(layer->allocator, layer->levels, 1);
        ReleaseInterLayerBuffers(layer);
        return ZEL_H264_ERR_MEMORY;
    }
    return ZEL_H264_OK;
}

// Exchanges the state of the list in place with *state; the record keeps
// its active size.
// The records no slice cleared, cleared now: as they would have been when
// the picture began.
void SettleRecords(ZelH264SqLyrData *layer)
{
    if (!layer->recordsLazy)
        return;
    layer->recordsLazy = ZEL_FALSE;
    const ZelUint32 count = layer->widthInMbs * layer->heightInMbs;
    for (ZelUint32 mb = 0; layer->records != nullptr && mb < count; mb++)
        if (!layer->recordsCleared[mb])
            ZelH264MbRecordClear(&layer->records[mb]);
}

void ExchangeListState(ZelH264SqLyrData *layer, ZelH264DecListState *state)
{
    SettleRecords(layer);
    // The rows' state is of the picture leaving; the whole-picture pass
    // finishes what its marks do not cover.
    ZelH264DeblockRowsStop(&layer->deblockRows);
    std::swap(layer->current, state->current);
    std::swap(layer->currentIdr, state->currentIdr);
    std::swap(layer->currentNalRefIdc, state->currentNalRefIdc);
    std::swap(layer->currentHeader, state->currentHeader);
    std::swap(layer->sliceNumber, state->sliceNumber);
    std::swap(layer->firstSliceNumber, state->firstSliceNumber);
    std::swap(layer->mbsDecoded, state->mbsDecoded);
    std::swap(layer->broken, state->broken);
    std::swap(layer->twoStage, state->twoStage);
    std::swap(layer->picturesOut, state->picturesOut);
    std::swap(layer->picturesStarted, state->picturesStarted);
    std::swap(layer->records, state->records);
    std::swap(layer->availability, state->availability);
    std::swap(layer->mbs, state->mbs);
    std::swap(layer->texture, state->texture);
    std::swap(layer->residual, state->residual);
    std::swap(layer->levels, state->levels);
    std::swap(layer->textureFiltered, state->textureFiltered);
    std::swap(layer->inherited, state->inherited);
    std::swap(layer->inheritedReady, state->inheritedReady);
    std::swap(layer->interLayerPicture, state->interLayerPicture);
}

// Moves the state of the list in place into *state, leaving the record's
// fields empty (the active size stays; the buffers are of that size).
void TakeListState(ZelH264SqLyrData *layer, ZelH264DecListState *state)
{
    *state = {};
    ExchangeListState(layer, state);
    layer->currentHeader = state->currentHeader;
    state->widthInMbs = layer->widthInMbs;
    state->heightInMbs = layer->heightInMbs;
}

// Puts a parked list's state in place (the record's list fields are empty)
// and empties *state. Its buffers keep their own size.
void PutListState(ZelH264SqLyrData *layer, ZelH264DecListState *state)
{
    ExchangeListState(layer, state);
    *state = {};
}

// Frees a list state's buffers (of its own size); its picture under
// decoding is dropped. The counters stay.
void FreeListBuffers(ZelAllocator *allocator, ZelH264DecListState *state)
{
    ZelH264Picture **pictures[3] = {&state->texture, &state->residual, &state->levels};
    for (ZelH264Picture **p : pictures)
        if (*p != nullptr)
        {
            ZelH264PictureDestruct(*p);
            ZelH264DecFree(allocator, *p, 1);
        }
    const ZelUint32 count = state->widthInMbs * state->heightInMbs;
    ZelH264DecFree(allocator, state->inherited, count);
    ZelH264DecFree(allocator, state->records, count);
    ZelH264DecFree(allocator, state->availability, count);
    ZelH264DecFree(allocator, state->mbs, count);
    state->current = nullptr;
    state->textureFiltered = state->inheritedReady = state->interLayerPicture = ZEL_FALSE;
    state->widthInMbs = state->heightInMbs = 0;
}

// The macroblock buffers of the list in place, at the active size.
ZelUint32 MakeListBuffers(ZelH264SqLyrData *layer)
{
    const ZelUint32 count = layer->widthInMbs * layer->heightInMbs;
    layer->records = ZelH264DecAllocate<ZelH264MbRecord>(layer->allocator, count);
    layer->availability = ZelH264DecAllocate<ZelUint8>(layer->allocator, count);
    layer->mbs = ZelH264DecAllocate<ZelH264MbParseState>(layer->allocator, count);
    if (layer->records == nullptr || layer->availability == nullptr || layer->mbs == nullptr)
        return ZEL_H264_ERR_MEMORY;
    return MakeInterLayerBuffers(layer);
}

void ReleasePictureBuffers(ZelH264SqLyrData *layer)
{
    // Every list's picture is of the decoded picture buffer that goes.
    ZelH264DecListState live;
    TakeListState(layer, &live);
    layer->picturesOut = live.picturesOut;
    layer->picturesStarted = live.picturesStarted;
    FreeListBuffers(layer->allocator, &live);
    for (ZelH264DecListState &parked : layer->parked)
        FreeListBuffers(layer->allocator, &parked);
    if (layer->dpbBuilt)
        ZelH264FrameListDestruct(&layer->dpb);
    layer->dpbBuilt = ZEL_FALSE;
    ZelH264DeblockRowsRelease(&layer->deblockRows);
    ZelH264DecFree(layer->allocator, layer->recordsCleared, layer->recordsCount);
    layer->recordsLazy = ZEL_FALSE;
    layer->widthInMbs = layer->heightInMbs = 0;
    layer->activeSps = -1;
}

// Sizes the layer's buffers for the SPS its slices now use; every picture
// and reference of the old one is dropped, in every list.
ZelUint32 ZelH264SqLyrDataSetup(ZelH264SqLyrData *layer)
{
    ReleasePictureBuffers(layer);
    const ZelH264Sps *sps = layer->syntax.sps;
    const ZelUint32 w = layer->syntax.widthInMbs, h = layer->syntax.heightInMbs;
    layer->widthInMbs = w;
    layer->heightInMbs = h;
    layer->dpb.mode = 0;
    layer->dpb.maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
    ZelUint32 refs = sps->max_num_ref_frames == 0 ? 1 : sps->max_num_ref_frames;
    if (MakeListBuffers(layer) != ZEL_H264_OK ||
        ZelH264FrameListConstruct(&layer->dpb, refs, 16 * w, 16 * h, ZEL_FALSE, layer->allocator) == nullptr)
    {
        ReleasePictureBuffers(layer);
        return ZEL_H264_ERR_MEMORY;
    }
    layer->dpbBuilt = ZEL_TRUE;
    layer->activeSps = layer->syntax.spsIndex;
    // Without these the last slice's thread filters the whole picture, and
    // the records are cleared as each picture begins.
    ZelH264DeblockRowsSize(&layer->deblockRows, w, h);
    layer->recordsCleared = ZelH264DecAllocate<ZelUint8>(layer->allocator, w * h);
    layer->recordsCount = layer->recordsCleared != nullptr ? w * h : 0;
    return ZEL_H264_OK;
}

// The samples of the picture before deblocking, for the layer above.
void KeepTexture(ZelH264SqLyrData *layer, const ZelH264Picture *picture)
{
    ZelH264Picture *t = layer->texture;
    const ZelUint32 w = 16 * layer->widthInMbs, h = 16 * layer->heightInMbs;
    for (ZelUint32 y = 0; y < h; y++)
        memcpy(t->y + (ZelIntPtr)y * t->lumaPitch, picture->y + (ZelIntPtr)y * picture->lumaPitch, w);
    for (ZelUint32 y = 0; y < h / 2; y++)
    {
        memcpy(t->u + (ZelIntPtr)y * t->chromaPitch, picture->u + (ZelIntPtr)y * picture->chromaPitch, w / 2);
        memcpy(t->v + (ZelIntPtr)y * t->chromaPitch, picture->v + (ZelIntPtr)y * picture->chromaPitch, w / 2);
    }
    layer->textureFiltered = ZEL_FALSE;
}

ZelUint8 PictureId(const ZelH264Dpb *dpb, const ZelH264Picture *picture)
{
    for (ZelUint32 i = 0; i < dpb->count; i++)
        if (dpb->pictures[i] == picture)
            return (ZelUint8)(i + 1);
    return 0;
}

// Absent weights are 2^denominator with offset 0, which the explicit
// formula passes through unchanged; so are such weights sent. Only the
// others are flagged for weighing, and false when there is none.
bool BuildWeights(const ZelH264SqLyrData *layer, ZelH264PredWeightTable *w)
{
    memset(w, 0, sizeof *w);
    w->lumaLog2Denom = layer->syntax.lumaLog2WeightDenom;
    w->chromaLog2Denom = layer->syntax.chromaLog2WeightDenom;
    const ZelInt32 lumaUnit = 1 << (w->lumaLog2Denom & 31), chromaUnit = 1 << (w->chromaLog2Denom & 31);
    bool any = false;
    for (int i = 0; i < 16; i++)
    {
        const ZelH264DecWeight *d = &layer->syntax.weights[i];
        w->lumaWeight[i] = d->lumaWeight;
        w->lumaOffset[i] = d->lumaOffset;
        w->lumaWeightFlag[i] = d->lumaWeight != lumaUnit || d->lumaOffset != 0;
        for (int c = 0; c < 2; c++)
        {
            w->chromaWeight[i][c] = d->chromaWeight[c];
            w->chromaOffset[i][c] = d->chromaOffset[c];
            if (d->chromaWeight[c] != chromaUnit || d->chromaOffset[c] != 0)
                w->chromaWeightFlag[i] = 1;
        }
        any = any || w->lumaWeightFlag[i] || w->chromaWeightFlag[i];
    }
    return any;
}

// The macroblocks no slice reconstructed (lost, or in a slice that failed)
// take the co-located samples of the latest reference picture, or mid-grey
// when there is none of this size: pictures predicted from this one must
// not depend on what the buffer held before.
void ConcealMissingMbs(ZelH264SqLyrData *layer, ZelH264Picture *picture)
{
    const ZelUint32 count = layer->widthInMbs * layer->heightInMbs;
    if ((!layer->broken && layer->mbsDecoded >= count) || layer->mbs == nullptr || picture->wide ||
        picture->y == nullptr)
        return;
    const ZelH264Picture *from = nullptr;
    const ZelH264Dpb *dpb = &layer->dpb;
    const ZelH264Picture *const *lists[2] = {dpb->shortTerm, dpb->longTerm};
    const ZelUint32 sizes[2] = {dpb->shortTermCount, dpb->longTermCount};
    for (int l = 0; l < 2 && from == nullptr; l++)
        for (ZelUint32 i = sizes[l]; i-- > 0;)
        {
            const ZelH264Picture *p = lists[l][i];
            if (p != nullptr && p != picture && !p->nonExisting && !p->wide && p->y != nullptr &&
                p->width == picture->width && p->height == picture->height)
            {
                from = p;
                break;
            }
        }
    for (ZelUint32 mb = 0; mb < count; mb++)
    {
        if (ZelH264MbParseStateOwner(&layer->mbs[mb]) >= layer->firstSliceNumber)
            continue;
        const ZelInt32 x = (ZelInt32)(mb % layer->widthInMbs), y = (ZelInt32)(mb / layer->widthInMbs);
        // A record this buffer never decoded would have the filter work at
        // the picture's first macroblock.
        if (layer->records != nullptr)
        {
            layer->records[mb].lumaOffset = 16 * y * picture->lumaPitch + 16 * x;
            layer->records[mb].chromaOffset = 8 * y * picture->chromaPitch + 8 * x;
        }
        ZelH264PictureConcealMb(picture, from, x, y);
    }
}

// A slice of the two-stage filter modes gives its picture a second stage.
void NoteFilterMode(ZelH264SqLyrData *layer, const ZelH264SliceHeader *h)
{
    if (h->disable_deblocking_filter_idc == 3 || h->disable_deblocking_filter_idc == 6)
        layer->twoStage = ZEL_TRUE;
}

// Deblocking, border extension, output, then the reference marking of
// clause 8.2.5. With held, the marking keeps the first entry of list 0 as
// the held delayed picture, and slices of the two-stage deblocking modes
// keep their first stage only.
ZelUint32 FinishPicture(ZelH264SqLyrData *layer, bool held = false)
{
    ZelH264Picture *picture = layer->current;
    if (picture == nullptr)
        return ZEL_H264_OK;
    layer->current = nullptr;
    picture->decoding = 0;
    ConcealMissingMbs(layer, picture);
    ZelBool padded = ZEL_FALSE;
    const ZelBool filtered = ZelH264DeblockRowsComplete(&layer->deblockRows, picture, &padded);
    ZelH264DeblockRowsStop(&layer->deblockRows);
    SettleRecords(layer);
    ZelH264DecPictureState state = {};
    state.picture = picture;
    state.records = layer->records;
    state.recordsCleared = layer->recordsLazy ? layer->recordsCleared : nullptr;
    state.availability = layer->availability;
    state.widthInMbs = layer->widthInMbs;
    state.heightInMbs = layer->heightInMbs;
    if (layer->texture != nullptr)
        KeepTexture(layer, picture);
    ZelH264DecoderFinishPicture(&state, layer->interLayerPicture, !held && layer->twoStage ? ZEL_TRUE : ZEL_FALSE,
                                filtered, padded);

    // A picture some of whose macroblocks never arrived is kept as a
    // reference but not shown.
    if (layer->mbsDecoded < layer->widthInMbs * layer->heightInMbs)
        layer->broken = ZEL_TRUE;
    const ZelH264Sps *sps = layer->syntax.sps;
    if (!layer->broken && layer->output != nullptr)
    {
        ZelH264DecodedPicture out;
        ZelUint32 left = 0, right = 0, top = 0, bottom = 0;
        if (sps->frame_cropping_flag)
        {
            left = 2u * sps->frame_crop_left_offset;
            right = 2u * sps->frame_crop_right_offset;
            top = 2u * sps->frame_crop_top_offset;
            bottom = 2u * sps->frame_crop_bottom_offset;
        }
        if (left + right < picture->width && top + bottom < picture->height)
        {
            out.planes[0] = picture->y + (ZelInt32)top * picture->lumaPitch + (ZelInt32)left;
            out.planes[1] = picture->u + (ZelInt32)(top / 2) * picture->chromaPitch + (ZelInt32)(left / 2);
            out.planes[2] = picture->v + (ZelInt32)(top / 2) * picture->chromaPitch + (ZelInt32)(left / 2);
            out.pitches[0] = picture->lumaPitch;
            out.pitches[1] = out.pitches[2] = picture->chromaPitch;
            out.width = picture->width - left - right;
            out.height = picture->height - top - bottom;
            out.frameNum = (ZelUint32)picture->frameNum;
            out.qp = layer->records[0].qpY;
            layer->output(layer->opaque, &out);
            layer->picturesOut++;
        }
    }
    if (layer->currentNalRefIdc == 0)
        return ZEL_H264_OK;
    ZelH264Dpb *dpb = &layer->dpb;
    const ZelH264SliceHeader *h = &layer->currentHeader;
    if (layer->currentIdr)
    {
        ZelH264FrameListFlush(dpb, picture);
        dpb->maxLongTermFrameIdx = -1;
    }
    ZelH264Result r = ZelH264FrameListMarkReferences(dpb, h, picture, ZEL_TRUE, held ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE);
    // A picture with memory_management_control_operation 5 counts as frame 0
    // from then on.
    for (ZelUint32 i = 0; h->adaptive_ref_pic_marking_mode_flag && i < h->numMarkingOperations; i++)
        if (h->markingOperations[i].memory_management_control_operation == 5)
        {
            picture->frameNum = 0;
            dpb->prevRefFrameNum = 0;
        }
    return (ZelUint32)r;
}

// The pictures other lists left under decoding began earlier: they end
// first, as the previous picture of a list does, so that the decoded
// picture buffer the lists share is marked in decoding order.
void FinishParkedPictures(ZelH264SqLyrData *layer)
{
    ZelH264DecListState live;
    bool taken = false;
    for (ZelUint32 l = 0; l < ZEL_H264_DEC_MAX_LISTS; l++)
    {
        if (l == layer->list || layer->parked[l].current == nullptr)
            continue;
        if (!taken)
            TakeListState(layer, &live);
        taken = true;
        PutListState(layer, &layer->parked[l]);
        FinishPicture(layer);
        TakeListState(layer, &layer->parked[l]);
    }
    if (taken)
        PutListState(layer, &live);
}

ZelUint32 StartPicture(ZelH264SqLyrData *layer, ZelUint8 nalUnitType, ZelUint8 nalRefIdc)
{
    FinishParkedPictures(layer);
    if (layer->pictureStarting != nullptr)
        layer->pictureStarting(layer->startingOpaque);
    const ZelH264SliceHeader *h = &layer->header;
    ZelH264Dpb *dpb = &layer->dpb;
    layer->currentIdr = nalUnitType == 5;
    layer->currentNalRefIdc = nalRefIdc;
    layer->currentHeader = *h;
    if (layer->currentIdr)
        dpb->prevRefFrameNum = h->frame_num;
    ZelH264Picture *picture = ZelH264FrameListGetFreePicture(dpb, h->frame_num, nalRefIdc != 0, ZEL_FALSE, ZEL_TRUE);
    if (picture == nullptr)
        return ZEL_H264_ERR_NO_RECONSTRUCTION_BUFFER;
    picture->decoding = 1;
    layer->current = picture;
    layer->picturesStarted++;
    layer->inheritedReady = ZEL_FALSE;
    layer->interLayerPicture = layer->svc.nal.nalUnitType == 20 && !layer->svc.nal.noInterLayerPredFlag;
    layer->mbsDecoded = 0;
    layer->broken = ZEL_FALSE;
    layer->twoStage = ZEL_FALSE;
    const ZelUint32 count = layer->widthInMbs * layer->heightInMbs;
    // The parse states are left as the last picture's slices left them
    // (each slice's thread then finds its own macroblocks' states where it
    // left them): the slices of this picture count on from the last ones.
    // Cleared buffers, and numbers that would run out, start again.
    if (layer->sliceNumber <= 0 || layer->sliceNumber > kMaxSliceNumber)
    {
        ZelH264UnclaimMbStates(layer->mbs, count);
        layer->sliceNumber = 0;
    }
    layer->firstSliceNumber = layer->sliceNumber;
    memset(layer->availability, 0, count);
    // The samples kept for the layer above are copied before deblocking, at
    // the picture's end; its records are read by the layer above.
    layer->recordsLazy = ZEL_FALSE;
    if (layer->texture == nullptr)
    {
        ZelH264DeblockRowsStart(&layer->deblockRows, picture);
        // One thread gains nothing by it, and finds the records cold.
        if (layer->recordsCleared != nullptr && layer->lock != nullptr && layer->maxSlices > 1)
        {
            memset(layer->recordsCleared, 0, count);
            layer->recordsLazy = ZEL_TRUE;
        }
    }
    else
        ZelH264DeblockRowsStop(&layer->deblockRows);
    if (!layer->recordsLazy)
        ZelH264MbRecordsInit(layer->records, count);
    return ZEL_H264_OK;
}

// What a slice with inter-layer prediction predicts from, under the lock:
// the layer below's texture filtered for it (once per picture of that
// layer) and the records inherited from it (once per picture of this one).
// 42 for a layer below that is neither of the same size nor half as wide and
// high, or that has kept nothing.
ZelUint32 PrepareInterLayer(ZelH264SqLyrData *layer, const ZelH264SliceHeader *h, ZelH264DecInterLayer *il,
                            ZelH264DecSvcMbFlags *flags)
{
    ZelH264SqLyrData *below = layer->refLayer;
    const ZelUint32 w = layer->widthInMbs, hm = layer->heightInMbs;
    if (below == nullptr || below->texture == nullptr || layer->inherited == nullptr)
        return ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE;
    // Right and bottom scaled reference-layer offsets (pairs of luma samples;
    // left and top ones are refused with the subset SPS) leave whole
    // macroblock columns and rows without a macroblock below (negative ones
    // crop the upsampled layer below instead).
    ZelInt32 rightExcess = 0, bottomExcess = 0;
    if (layer->svc.nal.qualityId == 0)
    {
        rightExcess = layer->svc.scaled_ref_layer_right_offset / 8;
        bottomExcess = layer->svc.scaled_ref_layer_bottom_offset / 8;
    }
    const bool dyadic = (ZelInt64)below->widthInMbs * 2 == (ZelInt64)w - rightExcess &&
                        (ZelInt64)below->heightInMbs * 2 == (ZelInt64)hm - bottomExcess &&
                        layer->svc.scaled_ref_layer_right_offset % 8 == 0 &&
                        layer->svc.scaled_ref_layer_bottom_offset % 8 == 0;
    if (!dyadic && (below->widthInMbs != w || below->heightInMbs != hm || rightExcess != 0 || bottomExcess != 0))
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    const ZelUint32 belowCount = below->widthInMbs * below->heightInMbs;
    // A layer of the same size (a quality layer) predicts intra macroblocks
    // from the samples below as they were reconstructed, unfiltered.
    if (!below->textureFiltered && dyadic)
    {
        ZelH264DeblockInterLayer(below->texture, below->records, below->widthInMbs, below->availability, 0,
                                 belowCount - 1, h->disable_inter_layer_deblocking_filter_idc,
                                 2 * h->inter_layer_slice_alpha_c0_offset_div2,
                                 2 * h->inter_layer_slice_beta_offset_div2, below->interLayerPicture);
        ZelH264DeblockIntraBoundariesForInterLayer(
            below->texture, below->records, below->widthInMbs, below->availability, belowCount,
            h->disable_inter_layer_deblocking_filter_idc, 2 * h->inter_layer_slice_alpha_c0_offset_div2,
            2 * h->inter_layer_slice_beta_offset_div2, below->interLayerPicture);
        below->textureFiltered = ZEL_TRUE;
    }
    if (!layer->inheritedReady)
    {
        ZelH264MbRecordsInit(layer->inherited, w * hm);
        ZelH264Result r = ZelH264MapInterLayerMbs(dyadic ? ZEL_H264_INTER_LAYER_DYADIC : ZEL_H264_INTER_LAYER_SAME_SIZE,
                                                layer->inherited, below->records, 0, w * hm, rightExcess > 0 ? rightExcess : -1,
                                                bottomExcess > 0 ? bottomExcess : -1, w, hm, below->widthInMbs);
        if (r != ZEL_H264_OK)
            return (ZelUint32)r;
        layer->inheritedReady = ZEL_TRUE;
    }
    il->basePicture = below->texture;
    il->baseRecords = below->records;
    il->baseResidual = below->residual;
    il->baseWidthInMbs = below->widthInMbs;
    il->baseHeightInMbs = below->heightInMbs;
    il->dyadic = dyadic ? ZEL_TRUE : ZEL_FALSE;
    il->baseLevels = dyadic ? nullptr : below->levels;
    il->sameSliceOnly = h->constrained_intra_resampling_flag ? ZEL_TRUE : ZEL_FALSE;
    il->inherited = layer->inherited;
    flags->adaptiveBaseMode = h->adaptive_base_mode_flag;
    flags->defaultBaseMode = h->default_base_mode_flag;
    flags->adaptiveMotionPrediction = h->adaptive_motion_prediction_flag;
    flags->defaultMotionPrediction = h->default_motion_prediction_flag;
    flags->adaptiveResidualPrediction = h->adaptive_residual_prediction_flag;
    flags->defaultResidualPrediction = h->default_residual_prediction_flag;
    flags->inherited = layer->inherited;
    flags->windowWidthInMbs = rightExcess > 0 ? w - (ZelUint32)rightExcess : 0;
    flags->windowHeightInMbs = bottomExcess > 0 ? hm - (ZelUint32)bottomExcess : 0;
    return ZEL_H264_OK;
}

// The second half of a skipped slice, decoded on a pool thread.
struct SkippedHalf
{
    ZelH264DecPictureState state;
    ZelH264SliceParse slice;
    ZelH264SliceHeader header;
    ZelUint32 result;
    ZelSemaphore done;
};

void DecodeSkippedHalf(void *argument)
{
    SkippedHalf *half = static_cast<SkippedHalf *>(argument);
    half->result = ZelH264DecodeSkippedSlice(&half->state, &half->slice);
    ZelSemaphoreRelease(&half->done);
}

// A skipped slice without the lock: the first half of its macroblocks on
// this thread while the pool decodes the second half with buffers of its
// own, then the two counts together. Without a pool, or when the half
// cannot be handed over, the whole slice is decoded here.
ZelUint32 DecodeSkippedSliceSplit(ZelH264SqLyrData *layer, ZelH264SliceContext *ctx, ZelH264DecPictureState *state,
                                  ZelH264SliceParse *slice, bool *pooled)
{
    *pooled = false;
    const ZelH264SliceHeader *h = slice->header;
    const ZelUint32 count = (ZelUint32)h->num_mbs_in_slice_minus1 + 1u;
    if (layer->skipPool == nullptr || count < 2 || ctx->halfContext == nullptr ||
        h->first_mb_in_slice >= slice->picSizeInMbs || count > slice->picSizeInMbs - h->first_mb_in_slice)
        return ZelH264DecodeSkippedSlice(state, slice);
    SkippedHalf half;
    if (ZelSemaphoreConstruct(&half.done, 0) == nullptr)
        return ZelH264DecodeSkippedSlice(state, slice);
    const ZelUint32 firstCount = count / 2;
    half.header = *h;
    half.header.first_mb_in_slice = (ZelUint16)(h->first_mb_in_slice + firstCount);
    half.header.num_mbs_in_slice_minus1 = (ZelUint16)(count - firstCount - 1);
    half.state = *state;
    half.state.header = &half.header;
    half.state.context = ctx->halfContext;
    half.slice = *slice;
    half.slice.header = &half.header;
    half.result = ZEL_H264_OK;
    if (!ZelThreadPoolExecuteWait(layer->skipPool, DecodeSkippedHalf, &half))
    {
        ZelSemaphoreDestruct(&half.done);
        return ZelH264DecodeSkippedSlice(state, slice);
    }
    ZelH264SliceHeader own = *h;
    own.num_mbs_in_slice_minus1 = (ZelUint16)(firstCount - 1);
    slice->header = &own;
    ZelUint32 r = ZelH264DecodeSkippedSlice(state, slice);
    slice->header = h;
    ZelSemaphoreWait(&half.done);
    ZelSemaphoreDestruct(&half.done);
    *pooled = true;
    slice->mbsDecoded += half.slice.mbsDecoded;
    if (r == ZEL_H264_OK)
        r = half.result;
    return r;
}

// Under the caller's lock, if any; it is let go while the macroblocks are
// decoded.
// Brings the layer to the state the slice needs: its header parsed, a new
// SPS set up, the picture it belongs to started (an earlier one finished),
// and for P slices the reference list built into the slice context and
// state; I slices run the frame_num gap processing.
ZelUint32 ZelGetReadyToDecodeSlice(ZelH264SqLyrData *layer, ZelH264SliceContext *ctx, ZelH264BitReader *reader,
                                   ZelUint8 nalUnitType, ZelUint8 nalRefIdc, ZelH264DecPictureState *state)
{
    const ZelUint8 nalUnitTypeIn = nalUnitType;
    ZelUint32 bits = 0;
    ZelUint32 r;
    if (nalUnitType == 20)
    {
        // A layer without inter-layer prediction decodes as a layer of its
        // own: EI as I, EP as P, an IDR as the SVC header says.
        memset(&layer->svc, 0, sizeof layer->svc);
        if (ZelH264ReadSvcNalHeaderExtension(reader, &layer->svc.nal) != ZEL_H264_OK)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        layer->svc.nal.nri = nalRefIdc;
        layer->svc.nal.nalUnitType = 20;
        // A quality layer refines the layer below: it needs it.
        if ((!layer->svc.nal.noInterLayerPredFlag || layer->svc.nal.qualityId != 0) && layer->refLayer == nullptr)
            return ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE;
        r = ZelGetSliceHeaderSvc(reader, layer->sets, &layer->syntax, &layer->header, &layer->svc, nalRefIdc,
                                 layer->svc.nal.qualityId != 0 ? &layer->refLayer->header : nullptr, &bits);
        if (r != ZEL_H264_OK && r != ZEL_H264_ERR_SPS_CHANGED)
            return r;
        ZelH264SliceHeader *svcHeader = &layer->header;
        svcHeader->slice_type = svcHeader->slice_type == ZEL_H264_SLICE_EP ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
        nalUnitType = layer->svc.nal.idrFlag ? 5 : 1;
    }
    else
        r = ZelGetSliceHeaderAvc(reader, layer->sets, &layer->syntax, &layer->header, nalUnitType, nalRefIdc, &bits);
    if (r != ZEL_H264_OK && r != ZEL_H264_ERR_SPS_CHANGED)
        return r;
    const ZelH264SliceHeader *h = &layer->header;
    if (nalUnitType == 5 && h->slice_type != ZEL_H264_SLICE_I)
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    // The same SPS id sent again with another size counts as a new SPS.
    const bool newSps = r == ZEL_H264_ERR_SPS_CHANGED || layer->activeSps != layer->syntax.spsIndex ||
                        layer->widthInMbs != layer->syntax.widthInMbs ||
                        layer->heightInMbs != layer->syntax.heightInMbs;
    // A slice belongs to the picture under decoding unless its frame number
    // differs or it begins again at a first macroblock already decoded; the
    // slices of a picture may come in any order.
    const bool nextPicture =
        layer->current != nullptr && ((ZelInt32)h->frame_num != layer->current->frameNum ||
                                      (h->first_mb_in_slice == 0 &&
                                       ZelH264MbParseStateOwner(&layer->mbs[0]) >= layer->firstSliceNumber));
    // Slices in flight still write the picture and read its references.
    if (layer->slicesInFlight > 0 && (newSps || layer->current == nullptr || nextPicture))
        return ZEL_H264_ERR_DECODER_BUSY;
    if (nextPicture)
        FinishPicture(layer);
    if (newSps)
    {
        if (nalUnitType != 5)
            return ZEL_H264_ERR_SPS_CHANGE_NOT_IDR;
        // The per-macroblock buffers and pictures of a larger picture are
        // more than a receiver should be talked into allocating.
        if ((ZelUint64)layer->syntax.widthInMbs * layer->syntax.heightInMbs > kMaxMbsPerPicture)
            return ZEL_H264_ERR_UNSUPPORTED_RESOLUTION;
        ZelUint32 a = ZelH264SqLyrDataSetup(layer);
        if (a != ZEL_H264_OK)
            return a;
    }
    if (layer->current == nullptr)
    {
        // A picture whose first slice is lost still decodes what arrives.
        ZelUint32 s = StartPicture(layer, nalUnitType, nalRefIdc);
        if (s != ZEL_H264_OK)
            return s;
    }
    ZelH264Dpb *dpb = &layer->dpb;
    if (h->slice_type == ZEL_H264_SLICE_P)
    {
        ZelH264RefListRequest request = {};
        request.dpb = dpb;
        request.header = &layer->header;
        request.current = layer->current;
        request.frameNum = h->frame_num;
        request.gapHandled[0] = request.gapHandled[1] =
            layer->sliceNumber > layer->firstSliceNumber ? ZEL_TRUE : ZEL_FALSE;
        ZelH264Result m = ZelH264DpbModifyRefList(&request);
        if (m != ZEL_H264_OK)
        {
            layer->broken = ZEL_TRUE;
            // The failed list unmarked the picture; it is still decoded into.
            return m;
        }
        // A temporal-base picture outside the delayed-reference rows
        // predicts first from the picture held back for it.
        if (layer->heldRule && (nalUnitTypeIn != 20 || layer->svc.nal.qualityId == 0) &&
            ZelH264FrameListUseHeldPicture(dpb) != ZEL_H264_OK)
        {
            layer->broken = ZEL_TRUE;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(),
                           "In delayed SR decoding, frame list is corrupt");
            return ZEL_H264_ERR_GENERAL;
        }
        // The list is the slice's own: the next slice builds its list in
        // the buffer while this one decodes.
        for (ZelUint32 i = 0; i < dpb->refList0Size; i++)
        {
            ctx->refList[i] = dpb->refList0[i];
            ctx->refPicIds[i] = PictureId(dpb, dpb->refList0[i]);
        }
        state->refList = ctx->refList;
        state->refListSize = dpb->refList0Size;
        state->refPicIds = ctx->refPicIds;
        if (layer->syntax.pps->weighted_pred_flag)
        {
            if (BuildWeights(layer, &ctx->weights))
                state->weights = &ctx->weights;
        }
    }
    else if (layer->sliceNumber == layer->firstSliceNumber && !layer->currentIdr)
    {
        // Frames missing before an I picture are made up as references
        // (non-existing) and pass through the sliding window as received
        // ones would, so the references kept after the gap are the ones the
        // encoder kept. A P picture's list building does the same.
        ZelH264Result g = ZelH264FrameListProcessFrameNumGap(dpb, layer->current);
        if (g != ZEL_H264_OK)
        {
            layer->broken = ZEL_TRUE;
            return g;
        }
    }
    return ZEL_H264_OK;
}

// Under the lock: the slice numbered sliceNumber, decoded against state,
// ends with result r after mbs macroblocks.
void EndSlice(ZelH264SqLyrData *layer, const ZelH264DecPictureState *state, ZelInt32 sliceNumber, ZelUint32 r,
              ZelUint32 mbs)
{
    const ZelUint32 first = state->header->first_mb_in_slice, count = layer->widthInMbs * layer->heightInMbs;
    layer->mbsDecoded += mbs;
    ZelH264DeblockRowsDecodingEnds(&layer->deblockRows);
    if (r != ZEL_H264_OK)
    {
        layer->broken = ZEL_TRUE;
        // Where the slice stopped, a macroblock may be parsed but not
        // reconstructed: it is concealed when the picture ends, and so is
        // the whole slice unless the rows follow its reconstruction. They
        // may have filtered the macroblocks it did reconstruct, which then
        // stay as they are.
        if (r != ZEL_H264_ERR_DUPLICATE_SLICE)
            for (ZelUint32 mb = first; mb < count; mb++)
                if (ZelH264MbParseStateOwner(&layer->mbs[mb]) == sliceNumber &&
                    (state->rows == nullptr || !ZelH264DeblockRowsIsDecoded(state->rows, mb)))
                    __atomic_store_n(&layer->mbs[mb].slice, -1, __ATOMIC_RELAXED);
    }
    else
        ZelH264DeblockRowsFinish(&layer->deblockRows, first, mbs);
}

// What a thread reconstructing another thread's slice filters while it
// waits for that slice's reading.
struct RowsWhileWaiting
{
    ZelH264DeblockRows *rows;
    ZelMutex *lock;
    ZelH264Picture *picture;
    ZelH264MbRecord *records;
    const ZelUint8 *availability;
    ZelBool residualRule;
    ZelUint32 *count;
};

ZelUint32 FilterRowsWhileWaiting(void *opaque)
{
    const RowsWhileWaiting *w = static_cast<const RowsWhileWaiting *>(opaque);
    return ZelH264DeblockRowsRunOnce(w->rows, w->lock, w->picture, w->records, w->availability, w->residualRule,
                                     w->count);
}

// Under the lock, from a thread whose own slice (own) has been read: takes
// over the reconstruction of a slice still reconstructed on its own thread,
// and ends it, while there is one. The lock is let go while it
// reconstructs.
void TakeOverSlices(ZelH264SqLyrData *layer, const ZelH264SliceContext *own)
{
    if (layer->lock == nullptr || layer->maxSlices < 2)
        return;
    ZelUint32 refused = 0;  // contexts whose queue could not be made
    for (;;)
    {
        // The topmost: the picture's rows are filtered from the top down,
        // and the rows below a slice wait for its end.
        ZelH264SliceContext *best = nullptr;
        ZelUint32 top = 0, at = 0;
        for (ZelUint32 i = 0; i < layer->maxSlices; i++)
        {
            ZelH264SliceContext *c = layer->slices[i];
            if (c == nullptr || c == own || !c->inUse || (refused & (1u << i)) ||
                !ZelH264SliceHandoffAvailable(&c->handoff) ||
                (best != nullptr && c->header.first_mb_in_slice >= top))
                continue;
            best = c;
            top = c->header.first_mb_in_slice;
            at = i;
        }
        if (best == nullptr)
            return;
        ZelH264SliceHandoff *h = &best->handoff;
        if (!ZelH264SliceHandoffRequest(h))
        {
            if (h->slots == nullptr)
                refused |= 1u << at;
            continue;
        }
        RowsWhileWaiting waiting = {&layer->deblockRows,  layer->lock,         layer->current,
                                    layer->records,       layer->availability, layer->interLayerPicture,
                                    &layer->mbsDeblockedInRows};
        const bool rows = ZelH264DeblockRowsActive(&layer->deblockRows, layer->current) != ZEL_FALSE;
        ZelMutexUnlock(layer->lock);
        const ZelBool took = ZelH264SliceHandoffTake(h, rows ? FilterRowsWhileWaiting : nullptr, &waiting);
        ZelMutexLock(layer->lock);
        if (!took)
        {
            ZelH264SliceHandoffRelease(h);
            continue;
        }
        ZelUint32 r = ZEL_H264_OK, mbs = 0;
        ZelH264SliceHandoffResult(h, &r, &mbs);
        EndSlice(layer, h->state, h->sliceNumber, r, mbs);
        layer->slicesTakenOver++;
        ZelH264SliceHandoffRelease(h);
    }
}

ZelUint32 ZelDecodeSlice(ZelH264SqLyrData *layer, ZelH264SliceContext *ctx, ZelH264BitReader *reader,
                      ZelUint8 nalUnitType, ZelUint8 nalRefIdc, ZelBool *completed)
{
    ZelH264DecPictureState state = {};
    ZelUint32 r = ZelGetReadyToDecodeSlice(layer, ctx, reader, nalUnitType, nalRefIdc, &state);
    if (r != ZEL_H264_OK)
        return r;
    const ZelH264SliceHeader *h = &layer->header;
    state.picture = layer->current;
    state.records = layer->records;
    state.recordsCleared = layer->recordsLazy ? layer->recordsCleared : nullptr;
    state.availability = layer->availability;
    state.mbs = layer->mbs;
    state.widthInMbs = layer->widthInMbs;
    state.heightInMbs = layer->heightInMbs;
    state.pps = layer->syntax.pps;
    ctx->header = *h;
    state.header = &ctx->header;
    state.context = &ctx->context;
    state.rows = ZelH264DeblockRowsActive(&layer->deblockRows, layer->current) ? &layer->deblockRows : nullptr;
    NoteFilterMode(layer, h);

    state.residualOut = layer->residual;
    state.levelsOut = layer->levels;
    state.codecVersion = layer->codecVersion;

    ZelH264SliceParse slice = {};
    slice.sps = layer->syntax.sps;
    slice.pps = layer->syntax.pps;
    slice.header = &ctx->header;
    slice.widthInMbs = layer->widthInMbs;
    slice.picSizeInMbs = layer->widthInMbs * layer->heightInMbs;
    slice.mbs = layer->mbs;
    ZelH264DecInterLayer interLayer = {};
    ZelH264DecSvcMbFlags flags = {};
    if (layer->svc.nal.nalUnitType == 20 && !layer->svc.nal.noInterLayerPredFlag)
    {
        ZelUint32 r = PrepareInterLayer(layer, h, &interLayer, &flags);
        if (r != ZEL_H264_OK)
        {
            layer->broken = ZEL_TRUE;
            return r;
        }
        state.interLayer = &interLayer;
        slice.svc = &flags;
    }
    slice.sliceNumber = layer->sliceNumber++;
    slice.firstSliceNumber = layer->firstSliceNumber;
    slice.alone = layer->maxSlices < 2 ? ZEL_TRUE : ZEL_FALSE;
    const bool cabac = layer->syntax.pps->entropy_coding_mode_flag != 0;
    if (ctx->header.slice_skip_flag && layer->skipPool != nullptr && ctx->halfContext == nullptr)
    {
        // Without buffers for the pool's half the slice decodes whole.
        ZelH264MbContext *half = ZelH264DecAllocate<ZelH264MbContext>(layer->allocator, 1);
        if (half != nullptr && ZelH264MbContextConstruct(half, layer->allocator) == nullptr)
            ZelH264DecFree(layer->allocator, half, 1);
        ctx->halfContext = half;
    }
    layer->slicesInFlight++;
    ZelH264DeblockRowsDecodingBegins(&layer->deblockRows);
    // Another slice thread may take over the reconstruction of a CABAC
    // slice, whose reading is about half its time; a CAVLC slice's reading
    // is too small a part for the overlap to pay for reconstructing on a
    // core that finds the slice's data in another's cache.
    const bool handing = cabac && !ctx->header.slice_skip_flag && layer->lock != nullptr && layer->maxSlices > 1;
    if (handing)
        ZelH264SliceHandoffOpen(&ctx->handoff, &state, slice.sliceNumber);
    if (layer->lock != nullptr)
        ZelMutexUnlock(layer->lock);
    bool pooled = false;
    ZelUint32 ends = ZEL_H264_HANDOFF_READ_HERE;
    if (ctx->header.slice_skip_flag)
        r = DecodeSkippedSliceSplit(layer, ctx, &state, &slice, &pooled);
    else if (handing)
    {
        slice.onMb = ZelH264SliceHandoffOnMb;
        slice.opaque = &ctx->handoff;
        r = ZelH264ParseSliceDataCabac(reader, &slice);
        ends = ZelH264SliceHandoffReadEnds(&ctx->handoff, r, slice.mbsDecoded);
    }
    else
        r = cabac ? ZelH264DecodeSliceCabac(&state, reader, &slice) : ZelH264DecodeSliceCavlc(&state, reader, &slice);
    const bool handed = ends == ZEL_H264_HANDOFF_READ_TAKEN;
    if (layer->lock != nullptr)
        ZelMutexLock(layer->lock);
    layer->skippedHalvesPooled += pooled ? 1u : 0u;
    if (!handed)
        EndSlice(layer, &state, slice.sliceNumber, r, slice.mbsDecoded);
    if (r == ZEL_H264_OK || handed)
    {
        // The slice's rows, and rows of earlier slices they held back, are
        // filtered on this thread while the picture's other slices decode,
        // once no slice still read on its own thread is left to take over;
        // the slice still counts as in flight, so that nothing finishes or
        // replaces the picture meanwhile. A failed slice's macroblocks
        // (perhaps not one run) wait for the whole-picture pass.
        TakeOverSlices(layer, ctx);
        layer->mbsDeblockedInRows += ZelH264DeblockRowsRun(&layer->deblockRows, layer->lock, layer->current,
                                                           layer->records, layer->availability,
                                                           layer->interLayerPicture);
    }
    if (ends != ZEL_H264_HANDOFF_READ_HERE)
    {
        // A taker is bound to the context until it lets go; when it ended
        // the slice, its result is the slice's.
        if (!ZelH264SliceHandoffDone(&ctx->handoff))
        {
            ZelMutexUnlock(layer->lock);
            ZelH264SliceHandoffWaitDone(&ctx->handoff);
            ZelMutexLock(layer->lock);
        }
        if (handed)
        {
            ZelUint32 mbs = 0;
            ZelH264SliceHandoffResult(&ctx->handoff, &r, &mbs);
        }
    }
    layer->slicesInFlight--;
    // The last slice out finishes a picture whose macroblocks are all in.
    if (layer->slicesInFlight == 0 && layer->current != nullptr && layer->mbsDecoded >= slice.picSizeInMbs)
    {
        const ZelUint32 before = layer->picturesOut;
        ZelUint32 f = FinishPicture(layer);
        if (completed != nullptr)
            *completed = layer->picturesOut != before ? ZEL_TRUE : ZEL_FALSE;
        if (r == ZEL_H264_OK)
            r = f;
    }
    return r;
}

}  // namespace

ZelH264SqLyrData *ZelH264SqLyrDataConstruct(ZelH264SqLyrData *layer, ZelAllocator *allocator,
                                            ZelH264PictureOutputFunc output, void *opaque)
{
    memset(layer, 0, sizeof *layer);
    layer->allocator = allocator;
    layer->output = output;
    layer->opaque = opaque;
    layer->activeSps = -1;
    ZelH264DecLayerSyntaxInit(&layer->syntax);
    layer->sets = ZelH264DecAllocate<ZelH264DecParamSets>(allocator, 1);
    if (layer->sets == nullptr)
        return nullptr;
    ZelH264DecParamSetsInit(layer->sets);
    layer->maxSlices = 1;
    ZelH264SliceContext *first = TakeSliceContext(layer);
    if (first == nullptr)
    {
        ZelH264DecParamSetsDestruct(layer->sets);
        ZelH264DecFree(allocator, layer->sets, 1);
        return nullptr;
    }
    first->inUse = ZEL_FALSE;
    ZelH264DeblockRowsConstruct(&layer->deblockRows, allocator);
    return layer;
}

void ZelH264SqLyrDataRelease(ZelH264SqLyrData *layer)
{
    ReleasePictureBuffers(layer);
    ZelH264DeblockRowsDestruct(&layer->deblockRows);
    FreeSliceContexts(layer);
    if (layer->borrowedSets)
        layer->sets = nullptr;
    if (layer->sets != nullptr)
        ZelH264DecParamSetsDestruct(layer->sets);
    ZelH264DecFree(layer->allocator, layer->sets, 1);
    ZelH264DecFree(layer->allocator, layer->rbsp, layer->rbspCapacity);
    layer->rbspCapacity = 0;
}

ZelUint32 ZelConcealSlice(ZelH264SqLyrData *layer, ZelBool held)
{
    ZelH264SqLyrData *below = layer->refLayer;
    const ZelUint32 count = layer->widthInMbs * layer->heightInMbs;
    if (layer->activeSps < 0 || below == nullptr || below->texture == nullptr || below->activeSps < 0 ||
        4 * below->widthInMbs * below->heightInMbs < count)
        return ZEL_H264_ERR_CANNOT_CONCEAL;
    // A margin that scaled reference offsets leave has nothing below it to
    // be concealed from.
    if (layer->svc.nal.qualityId == 0 &&
        (layer->svc.scaled_ref_layer_right_offset > 0 || layer->svc.scaled_ref_layer_bottom_offset > 0))
        return ZEL_H264_ERR_CANNOT_CONCEAL;
    if (layer->slicesInFlight > 0)
        return ZEL_H264_ERR_DECODER_BUSY;
    // A picture of an earlier access unit whose last slices never came is
    // done with (kept as a reference, not shown) before this one begins.
    if (layer->current != nullptr && layer->current->frameNum != (ZelInt32)below->currentHeader.frame_num)
    {
        ZelUint32 f = FinishPicture(layer);
        if (f != ZEL_H264_OK)
            return f;
    }
    // A picture some of whose slices arrived keeps them: only the
    // macroblocks no slice covered are concealed.
    const bool partial = layer->current != nullptr;
    if (partial && (layer->broken || !layer->interLayerPicture))
        return ZEL_H264_ERR_CANNOT_CONCEAL;
    ZelH264SliceContext *ctx = TakeSliceContext(layer);
    if (ctx == nullptr)
        return ZEL_H264_ERR_DECODER_BUSY;
    // The picture takes the frame number of the layer below's picture and
    // every macroblock in base mode without levels, as in a skipped slice.
    // Base mode takes the reference indices of the layer below, which name
    // pictures of its list: a picture begun here builds its list, and marks
    // itself, as the layer below did (the encoder names long-term pictures
    // through modifications, and a list without them starts with another
    // picture); one whose slices came partly keeps the list they named.
    ZelH264SliceHeader *h = &layer->header;
    h->frame_num = below->currentHeader.frame_num;
    if (!partial)
        ZelH264DecTakeReferenceState(h, &below->currentHeader);
    h->first_mb_in_slice = 0;
    h->slice_type = ZEL_H264_SLICE_P;
    h->slice_skip_flag = 1;
    h->num_mbs_in_slice_minus1 = (ZelUint16)(count - 1);
    layer->svc.nal.nalUnitType = 20;
    layer->svc.nal.noInterLayerPredFlag = 0;
    layer->svc.nal.idrFlag = 0;
    ZelUint32 r = partial ? (ZelUint32)ZEL_H264_OK : StartPicture(layer, 1, below->currentNalRefIdc);
    ZelH264DecPictureState state = {};
    ZelH264DecInterLayer interLayer = {};
    ZelH264DecSvcMbFlags flags = {};
    ZelH264SliceParse slice = {};
    if (r == ZEL_H264_OK)
    {
        ZelH264Dpb *dpb = &layer->dpb;
        ZelH264RefListRequest request = {};
        request.dpb = dpb;
        request.header = h;
        request.current = layer->current;
        request.frameNum = h->frame_num;
        request.gapHandled[0] = request.gapHandled[1] = partial ? ZEL_TRUE : ZEL_FALSE;
        r = (ZelUint32)ZelH264DpbModifyRefList(&request);
        if (r == ZEL_H264_OK && dpb->refList0Size == 0)
            r = ZEL_H264_ERR_MISSING_REFERENCE;
        for (ZelUint32 i = 0; r == ZEL_H264_OK && i < dpb->refList0Size; i++)
        {
            ctx->refList[i] = dpb->refList0[i];
            ctx->refPicIds[i] = PictureId(dpb, dpb->refList0[i]);
        }
        state.refList = ctx->refList;
        state.refListSize = dpb->refList0Size;
        state.refPicIds = ctx->refPicIds;
    }
    if (r == ZEL_H264_OK)
        r = PrepareInterLayer(layer, h, &interLayer, &flags);
    if (r == ZEL_H264_OK)
    {
        ctx->header = *h;
        NoteFilterMode(layer, h);
        state.picture = layer->current;
        state.records = layer->records;
        state.recordsCleared = layer->recordsLazy ? layer->recordsCleared : nullptr;
        state.availability = layer->availability;
        state.mbs = layer->mbs;
        state.widthInMbs = layer->widthInMbs;
        state.heightInMbs = layer->heightInMbs;
        state.pps = layer->syntax.pps;
        state.header = &ctx->header;
        state.context = &ctx->context;
        state.residualOut = layer->residual;
        state.interLayer = &interLayer;
        slice.sps = layer->syntax.sps;
        slice.pps = layer->syntax.pps;
        slice.header = &ctx->header;
        slice.widthInMbs = layer->widthInMbs;
        slice.picSizeInMbs = count;
        slice.mbs = layer->mbs;
        slice.svc = &flags;
        slice.sliceNumber = layer->sliceNumber++;
        slice.firstSliceNumber = layer->firstSliceNumber;
        // Each run of macroblocks no slice covered, as one skipped slice.
        for (ZelUint32 mb = 0; mb < count && r == ZEL_H264_OK;)
        {
            if (ZelH264MbParseStateOwner(&layer->mbs[mb]) >= layer->firstSliceNumber)
            {
                mb++;
                continue;
            }
            ZelUint32 end = mb + 1;
            while (end < count && ZelH264MbParseStateOwner(&layer->mbs[end]) < layer->firstSliceNumber)
                end++;
            ctx->header.first_mb_in_slice = (ZelUint16)mb;
            ctx->header.num_mbs_in_slice_minus1 = (ZelUint16)(end - mb - 1);
            r = ZelH264DecodeSkippedSlice(&state, &slice);
            layer->mbsDecoded += slice.mbsDecoded;
            mb = end;
        }
    }
    ctx->inUse = ZEL_FALSE;
    if (r != ZEL_H264_OK)
    {
        if (layer->current != nullptr)
            layer->broken = ZEL_TRUE;
        ZelH264SqLyrDataAbandonPicture(layer);
        return r;
    }
    return FinishPicture(layer, held != ZEL_FALSE);
}

ZelUint32 ZelH264SqLyrDataKeepForUpper(ZelH264SqLyrData *layer)
{
    layer->keepForUpper = ZEL_TRUE;
    return layer->activeSps >= 0 ? MakeInterLayerBuffers(layer) : (ZelUint32)ZEL_H264_OK;
}

void ZelH264SqLyrDataBorrowSets(ZelH264SqLyrData *layer, ZelH264DecParamSets *sets)
{
    if (!layer->borrowedSets && layer->sets != nullptr)
    {
        ZelH264DecParamSetsDestruct(layer->sets);
        ZelH264DecFree(layer->allocator, layer->sets, 1);
    }
    layer->sets = sets;
    layer->borrowedSets = ZEL_TRUE;
}

ZelUint32 ZelH264SqLyrDataExtractRbsp(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size,
                                      ZelH264BitReader *rbsp, ZelUint8 *nalRefIdc, ZelUint8 *nalUnitType)
{
    return ExtractInto(layer->allocator, &layer->rbsp, &layer->rbspCapacity, nal, size, rbsp, nalRefIdc,
                       nalUnitType);
}

ZelUint32 ZelH264SqLyrDataDecodeNal(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size, ZelBool *completed)
{
    if (completed != nullptr)
        *completed = ZEL_FALSE;
    if (size == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    ZelH264BitReader rbsp;
    ZelUint8 nri = 0, type = nal[0] & 0x1F;
    if (type == 1 || type == 5 || type == 20)
    {
        ZelH264SliceContext *ctx = TakeSliceContext(layer);
        if (ctx == nullptr)
            return ZEL_H264_ERR_DECODER_BUSY;
        ZelUint32 r = ExtractInto(layer->allocator, &ctx->rbsp, &ctx->rbspCapacity, nal, size, &rbsp, &nri, &type);
        if (r == ZEL_H264_OK)
            r = ZelDecodeSlice(layer, ctx, &rbsp, type, nri, completed);
        ctx->inUse = ZEL_FALSE;
        return r;
    }
    // A slice in flight reads the parameter sets it was given.
    if ((type == 7 || type == 8) && layer->slicesInFlight > 0)
        return ZEL_H264_ERR_DECODER_BUSY;
    ZelUint32 r = ZelH264SqLyrDataExtractRbsp(layer, nal, size, &rbsp, &nri, &type);
    if (r != ZEL_H264_OK)
        return r;
    switch (type)
    {
    case 7:
        return ZelGetSpsRbspToTheList(&rbsp, layer->sets, nullptr, ZEL_FALSE) > 0 ? ZEL_H264_OK
                                                                                  : ZEL_H264_ERR_UNSUPPORTED_SPS;
    case 8:
        return ZelGetPpsRbsp(&rbsp, layer->sets, nullptr) != 0 ? ZEL_H264_OK : ZEL_H264_ERR_UNSUPPORTED_PPS;
    default:
        return ZEL_H264_OK;
    }
}

ZelUint32 ZelH264SqLyrDataSetThreading(ZelH264SqLyrData *layer, ZelMutex *lock, ZelUint32 maxSlices)
{
    if (maxSlices == 0 || maxSlices > ZEL_H264_DEC_MAX_THREADS)
        return ZEL_H264_ERR_GENERAL;
    layer->lock = lock;
    layer->maxSlices = lock != nullptr ? maxSlices : 1;
    return ZEL_H264_OK;
}

void ZelH264SqLyrDataSetSkippedSlicePool(ZelH264SqLyrData *layer, ZelThreadPool *pool)
{
    layer->skipPool = pool;
}

ZelBool ZelH264SqLyrDataBusy(const ZelH264SqLyrData *layer)
{
    return layer->slicesInFlight > 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelH264SqLyrDataFlush(ZelH264SqLyrData *layer)
{
    if (layer->slicesInFlight > 0)
        return ZEL_H264_ERR_DECODER_BUSY;
    return FinishPicture(layer);
}

ZelUint32 ZelH264SqLyrDataUseList(ZelH264SqLyrData *layer, ZelUint32 list)
{
    if (list == layer->list || list >= ZEL_H264_DEC_MAX_LISTS)
        return ZEL_H264_OK;
    if (layer->slicesInFlight > 0)
        return ZEL_H264_ERR_DECODER_BUSY;
    TakeListState(layer, &layer->parked[layer->list]);
    ZelH264DecListState *in = &layer->parked[list];
    const bool sized = in->widthInMbs == layer->widthInMbs && in->heightInMbs == layer->heightInMbs;
    // A list last used before the active SPS (or never) gets buffers of
    // the active size.
    if (!sized || in->records == nullptr)
        FreeListBuffers(layer->allocator, in);
    PutListState(layer, in);
    layer->list = list;
    if (layer->activeSps < 0 || layer->records != nullptr)
        return ZEL_H264_OK;
    if (MakeListBuffers(layer) != ZEL_H264_OK)
    {
        ReleasePictureBuffers(layer);
        return ZEL_H264_ERR_MEMORY;
    }
    return ZEL_H264_OK;
}

void ZelH264SqLyrDataAbandonListPicture(ZelH264SqLyrData *layer, ZelUint32 list)
{
    if (list == layer->list)
    {
        ZelH264SqLyrDataAbandonPicture(layer);
        return;
    }
    ZelH264DecListState *parked = &layer->parked[list];
    if (parked->current == nullptr)
        return;
    ZelH264PictureReset(parked->current);
    parked->current = nullptr;
    parked->broken = ZEL_FALSE;
}

void ZelH264SqLyrDataAbandonPicture(ZelH264SqLyrData *layer)
{
    if (layer->current == nullptr)
        return;
    ZelH264PictureReset(layer->current);
    layer->current = nullptr;
    layer->broken = ZEL_FALSE;
}
