#include "ZelH264Encoder.h"

#include "ZelH264EncFrameControl.h"
#include "ZelH264EncBitRate.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264EncPreprocess.h"
#include "ZelH264EncArrays.h"
#include "ZelH264EncHmePasses.h"
#include "ZelH264EncoderModule.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264CabacEngine.h"
#include "ZelH264CodecKernels.h"
#include "ZelFilterKernels.h"
#include "ZelH264Deblock.h"
#include "ZelH264EncQualityRefinement.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264MotionDecision.h"
#include "ZelH264Error.h"
#include "ZelH264InterLayer.h"
#include "ZelH264Nal.h"
#include "ZelH264Picture.h"
#include "ZelH264Sei.h"
#include "ZelScaleKernels.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelUtils.h"

namespace {

const ZelUint32 kMaxMacroblocks = 400000;
// Room the macroblock loop leaves below the size limit for the slice's end.
const ZelUint32 kSliceTrailerRoom = 10;

// Both deblocking offsets by slice QP when the layer asks for them.
const ZelInt8 ZelH264SliceDeblockOffset[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                         3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0};

// The writer's state and the byte it is filling: emulation prevention may
// move that byte on once the macroblock after it completes it.
struct WriterSnapshot
{
    ZelH264BitReader writer;
    ZelUint8 partial;
};

void TakeSnapshot(WriterSnapshot *s, const ZelH264BitReader *writer)
{
    s->writer = *writer;
    s->partial = writer->byteIndex < writer->capacity ? writer->data[writer->byteIndex] : 0;
}

void RestoreSnapshot(const WriterSnapshot *s, ZelH264BitReader *writer)
{
    *writer = s->writer;
    if (writer->byteIndex < writer->capacity)
        writer->data[writer->byteIndex] = s->partial;
}

// Neighbour bits of mbAddr inside a slice that starts at first.
ZelUint8 SliceAvailability(ZelUint8 border, ZelUint32 mbAddr, ZelUint32 first, ZelUint32 widthInMbs)
{
    ZelUint32 bits = border & 0x0Fu;
    const ZelInt64 a = mbAddr, f = first, w = widthInMbs;
    if (a - 1 < f)
        bits &= ~ZEL_H264_NEIGHBOUR_A;
    if (a - w < f)
        bits &= ~ZEL_H264_NEIGHBOUR_B;
    if (a - w + 1 < f)
        bits &= ~ZEL_H264_NEIGHBOUR_C;
    if (a - w - 1 < f)
        bits &= ~ZEL_H264_NEIGHBOUR_D;
    return (ZelUint8)((border & ~0x0Fu) | bits);
}

// Per 4x4 block whether coefficients were coded; with the 8x8 transform
// the whole 8x8 block's.
void MergeCodedFlags(ZelH264MbRecord *record)
{
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelUint8 *b = record->nonZero + 4 * q;
        if (record->transform8x8)
        {
            const ZelUint8 any = (b[0] | b[1] | b[2] | b[3]) != 0;
            b[0] = b[1] = b[2] = b[3] = any;
        }
        else
            for (ZelUint32 k = 0; k < 4; k++)
                b[k] = b[k] != 0;
    }
}

// Pads a coded reference picture; its half-sample planes are built by the
// next picture's preprocessing, on the codec threads.
void FinishReference(ZelH264Encoder *e, ZelH264Picture *picture)
{
    ZelH264PicturePad(picture);
    if (picture->half[0] == nullptr)
        return;
    for (ZelUint32 k = 0; k < e->numHalfPlanesDue; k++)
        if (e->halfPlanesDue[k] == picture)
            return;
    if (e->numHalfPlanesDue < sizeof e->halfPlanesDue / sizeof e->halfPlanesDue[0])
        e->halfPlanesDue[e->numHalfPlanesDue++] = picture;
}

void DestroyThreads(ZelH264Encoder *e)
{
    // The crew's members are the pool's tasks: they leave before it goes.
    if (e->crew == &e->ownCrew)
        ZelH264EncCrewEnd(&e->ownCrew);
    e->crew = nullptr;
    if (e->poolBuilt)
        ZelThreadPoolDestruct(&e->pool);
    e->poolBuilt = ZEL_FALSE;
    if (e->contexts != nullptr)
    {
        for (ZelUint32 t = 0; t < e->numCodecThreads; t++)
        {
            ZelH264EncSliceContext *c = &e->contexts[t];
            if (c->workBuilt)
                ZelH264MbContextDestruct(&c->work);
            FreeLineArray(e->allocator, c->cabac, 1);
            FreeLineArray(e->allocator, c->cabacSaved, 1);
        }
        FreeLineArray(e->allocator, e->contexts, e->numCodecThreads);
    }
    e->threadsReady = ZEL_FALSE;
}

void DestroyLayer(ZelH264Encoder *e)
{
    const ZelUint32 n = e->layer.mbCount;
    FreeArray(e->allocator, e->borderAvailability, n);
    FreeArray(e->allocator, e->chromaNonZero, n);
    FreeArray(e->allocator, e->cabacStates, n);
    if (e->layerBuilt)
        ZelH264EncLayerDestruct(&e->layer);
    e->layerBuilt = ZEL_FALSE;
    e->layersReady = ZEL_FALSE;
}

ZelUint32 BuildLayer(ZelH264Encoder *e)
{
    const ZelH264EncSLyrCfg &s = e->slyr;
    ZelH264EncLayer *layer = &e->layer;
    const ZelUint32 widthInMbs = e->codedWidthInMbs, heightInMbs = e->codedHeightInMbs;
    // 4:2:0 cropping counts in pairs of samples: an odd size could not be
    // told to a decoder.
    if (widthInMbs == 0 || heightInMbs == 0 || widthInMbs * heightInMbs > kMaxMacroblocks ||
        (e->codedWidth & 1) != 0 || (e->codedHeight & 1) != 0 || e->codedWidth == 0 || e->codedHeight == 0)
        return ZEL_H264_ERR_INVALID_SIZE;
    const ZelUint32 temporalMode = s.temporalMode;
    // The layer's buffer runs the mode's structure; pictures that are all
    // marked as references need two more frames in the decoder's buffer.
    const ZelUint32 references = ZelH264TemporalModeLayers(temporalMode) + (e->cfg.markAllFramesAsRef ? 2u : 0u);
    e->cabac = s.qLyr[0].entropyMode != 0;

    layer->width = widthInMbs * 16;
    layer->height = heightInMbs * 16;
    layer->temporalMode = temporalMode;
    layer->numRefFrames = references;
    layer->lowest = 1;
    layer->me = s.tLyr[0].me;
    // Only the lowest layer searches hierarchically; the layers above start
    // from the layer below's motion and search with the pattern search.
    const bool hierarchical = layer->me.method == 2 && e->dependencyId == 0;
    if (layer->me.method == 2 && !hierarchical)
        layer->me.method = 1;
    layer->me.hme.numLayers =
        hierarchical ? ZelH264EncHmeLevelCount(layer->me.hme.numLayers, widthInMbs, heightInMbs) : 0;
    // Only the lowest layer has the temporal candidates of the hierarchical
    // search; the layers above keep their method for the costs of the
    // motion they inherit from the layer below.
    layer->rateControlMethod = hierarchical || e->dependencyId > 0 ? s.qLyr[0].rc.rcMethod : 0;
    // Layers are linked per picture, when inter-layer prediction is on.
    layer->lowerLayer = layer->upperLayer = nullptr;
    if (ZelH264EncLayerConstruct(layer, 256, e->allocator) == nullptr)
        return ZEL_H264_ERR_MEMORY;
    e->layerBuilt = ZEL_TRUE;
    if (!ZelH264EncLayerCreateSource(layer) || layer->dpb->count < references + 2)
        return ZEL_H264_ERR_MEMORY;
    if (hierarchical && (!ZelH264EncLayerCreatePyramid(layer) || !ZelH264EncLayerCreateHmeState(layer)))
        return ZEL_H264_ERR_MEMORY;
    const ZelUint32 n = layer->mbCount;
    e->borderAvailability = AllocateArray<ZelUint8>(e->allocator, n);
    e->chromaNonZero = AllocateArray<ZelUint8[8]>(e->allocator, n);
    e->cabacStates = AllocateArray<ZelH264EncCabacMbState>(e->allocator, n);
    if (e->borderAvailability == nullptr || e->chromaNonZero == nullptr || e->cabacStates == nullptr)
        return ZEL_H264_ERR_MEMORY;
    memcpy(e->borderAvailability, layer->availability, n);
    for (ZelUint32 i = 0; i < n; i++)
        e->cabacStates[i].sliceId = -1;
    ZelH264MbRecordsInit(layer->macroblocks, n);
    ZelH264EncInitSourceOffsets(layer->width, layer->height, layer->macroblocks, layer->sourcePicture->lumaPitch,
                                layer->sourcePicture->chromaPitch);

    // The 8x8 transform is used on the top layer only; the layers above the
    // base are announced in subset SPSs (Scalable Baseline), layer d with
    // SPS and PPS d.
    const bool t8 = s.transform8x8 != 0 && e->dependencyId + 1 == e->numSpatialLayers;
    const ZelUint8 id = (ZelUint8)e->dependencyId;
    const ZelUint8 profile = e->dependencyId > 0 ? 83 : t8 ? 100 : e->cabac ? 77 : 66;
    ZelH264SpsInit(&e->sps, profile, id, e->cabac, e->codedWidth, e->codedHeight, widthInMbs, heightInMbs,
                   references, (float)e->frameRate.load(std::memory_order_relaxed));
    // A non-square pixel shape travels in the VUI, so that a decoder shows
    // the picture as the camera took it.
    if (e->cfg.sarWidth != 0 && e->cfg.sarHeight != 0 && e->cfg.sarWidth != e->cfg.sarHeight)
    {
        e->sps.vui_parameters_present_flag = 1;
        e->sps.vui.aspect_ratio_info_present_flag = 1;
        e->sps.vui.aspect_ratio_idc = 255;  // Extended_SAR
        e->sps.vui.sar_width = e->cfg.sarWidth;
        e->sps.vui.sar_height = e->cfg.sarHeight;
    }
    // Constrained intra prediction: every layer in mode 0; in mode 1 the
    // layers below the top, which the layer above may predict from (a
    // decoder of that layer does not reconstruct their inter macroblocks);
    // none in mode 2.
    const ZelUint32 constrainedMode = e->cfg.constrainedIntraPredMode;
    const ZelUint8 constrained =
        constrainedMode == 0 || (constrainedMode == 1 && e->dependencyId + 1 < e->numSpatialLayers) ? 1 : 0;
    ZelH264PpsInit(&e->pps, id, id, e->cabac ? 1 : 0, ZelH264EncoderSlotQp(&s, 0), constrained);
    e->pps.transform_8x8_mode_flag = t8;
    e->pps.deblocking_filter_control_present_flag = 1;

    const ZelH264EncRcCfg &rc = s.qLyr[0].rc;
    e->rcOn = rc.rcMethod != 0;
    if (e->rcOn)
    {
        ZelH264RcState *r = &e->rc;
        r->method = rc.rcMethod;
        r->temporalMode = temporalMode <= 1 ? 0 : temporalMode;
        r->pFrameQp = r->initialQp = rc.initialQp;
        r->minQp = rc.minQp;
        r->maxQp = rc.maxQp;
        r->tl2Delta = (ZelInt32)s.tLyr[1].deltaQp;
        r->tl3Delta = (ZelInt32)s.tLyr[2].deltaQp;
        r->atbaOn = rc.atbaOn;
        r->configuredRatio[0] = r->configuredRatio[1] = ((ZelInt64)rc.tbaRatio0 << 20) / 100;
        r->configuredRatio[2] = ((ZelInt64)rc.tbaRatio2 << 20) / 100;
        r->configuredRatio[3] = ((ZelInt64)rc.tbaRatio3 << 20) / 100;
        r->frameRate = r->encoderFrameRate = e->frameRate.load(std::memory_order_relaxed);
        r->nominalKbps = ZelH264EncNominalBitRate(e->codedWidth, e->codedHeight, r->frameRate, 1);
        r->kbps = e->targetBitrate.load(std::memory_order_relaxed);
        // The layers beside it are linked once they are built (BuildStack).
        r->lower = r->upper = nullptr;
        ZelRcConstruct(r, e->dependencyId, e->numSpatialLayers);
        e->gdView.rateCase = temporalMode == 0 ? 1 : temporalMode;
        e->gdView.highestTemporalLevel = 2;
    }
    e->layersReady = ZEL_TRUE;
    return ZEL_H264_OK;
}

void ZelH264EncSliceTask(void *argument);

ZelUint32 BuildThreads(ZelH264Encoder *e)
{
    if (e->cfg.maxNumThreads > ZEL_H264_ENCODER_MAX_THREADS)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelH264EncLayer *layer = &e->layer;
    const ZelUint32 T = ZelH264EncoderThreadCount(e->cfg.maxNumThreads, layer->heightInMbs);
    e->numCodecThreads = T;
    // Each thread's context and CABAC state on lines of its own: the
    // threads write them with every macroblock.
    e->contexts = AllocateLineArray<ZelH264EncSliceContext>(e->allocator, T);
    if (e->contexts == nullptr)
        return ZEL_H264_ERR_MEMORY;
    const ZelUint32 rowsPer = layer->heightInMbs / T;
    for (ZelUint32 t = 0; t < T; t++)
    {
        ZelH264EncSliceContext *c = &e->contexts[t];
        c->encoder = e;
        c->index = t;
        c->firstMb = t * rowsPer * layer->widthInMbs;
        c->lastMb = t + 1 == T ? layer->mbCount - 1 : (t + 1) * rowsPer * layer->widthInMbs - 1;
        if (ZelH264MbContextConstruct(&c->work, e->allocator) == nullptr)
            return ZEL_H264_ERR_MEMORY;
        c->workBuilt = ZEL_TRUE;
        c->cabac = AllocateLineArray<ZelH264EncCabacSlice>(e->allocator, 1);
        c->cabacSaved = AllocateLineArray<ZelH264EncCabacSlice>(e->allocator, 1);
        if (c->cabac == nullptr || c->cabacSaved == nullptr)
            return ZEL_H264_ERR_MEMORY;
    }
    if (T > 1 && e->crew == nullptr)
    {
        // A shared application's encoder yields to the rest of the call.
        const ZelInt32 priority = e->cfg.windowSharing ? ZelThreadGetMinPriority()
                                                       : (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        if (ZelThreadPoolConstruct(&e->pool, "Codec thread", priority, 0, T, 256, e->allocator) == nullptr)
            return ZEL_H264_ERR_MEMORY;
        e->poolBuilt = ZEL_TRUE;
        ZelH264EncCrewStart(&e->ownCrew, &e->pool, T);
        e->crew = &e->ownCrew;
    }
    e->threadsReady = ZEL_TRUE;
    return ZEL_H264_OK;
}

// Asks for a buffer on thread 0 and hands it out with what write() put
// into it; for the parameter sets.
template <typename Writer>
ZelUint32 EmitUnit(ZelH264Encoder *e, Writer write)
{
    ZelH264EncOutputBuffer buffer = {};
    ZelUint32 limit = 0;
    if (!e->getBuffer(0, &buffer, &limit, e->userData) || buffer.data == nullptr)
        return ZEL_H264_ERR_OUTPUT_BUFFER_MEMORY;
    buffer.length = 0;
    const ZelUint32 result = write(&buffer);
    if (result != ZEL_H264_OK)
        buffer.length = 0;
    e->putBuffer(0, &buffer, e->userData);
    return result;
}

// Macroblock mbAddr as P_Skip at the slice QP: the predicted vector of its
// neighbours in the slice, the prediction copied into the reconstruction,
// no residual. (In a slice of nothing else every vector is zero, so the
// picture repeats its reference.)
void ZelH264EncSkipMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 qp)
{
    ZelH264EncLayer *layer = coder->layer;
    ZelH264MbRecord *mb = &layer->macroblocks[mbAddr];
    const ZelUint32 width = layer->widthInMbs;
    const ZelUint32 availability = layer->availability[mbAddr] & 0x0Fu;
    mb->qpY = (ZelUint8)qp;
    ZelH264EncSetChromaQp(mb, coder->chromaQpIndexOffset);
    coder->qpSum += qp;
    mb->type = ZEL_H264_MB_SKIP;
    mb->partitionMode = ZEL_H264_PSKIP;
    mb->transform8x8 = 0;
    mb->residualPrediction = 0;
    mb->codedBlockPattern = 0;
    mb->intraChromaPredMode = 0;
    memset(mb->predictedResidual, 0, sizeof mb->predictedResidual);
    memset(mb->nonZero, 0, sizeof mb->nonZero);
    for (ZelUint32 q = 0; q < 4; q++)
        mb->refIdxL0[q] = 0;
    ZelH264EncClearCoefficients(coder);
    memset(coder->residual.lumaLevels, 0, sizeof coder->residual.lumaLevels);
    coder->codedLuma = coder->codedChroma = 0;
    ZelH264SetCurrentMb(coder->work, mbAddr, availability, width);
    ZelH264GatherNeighbourContext(mb, availability, width, coder->work);
    ZelH264Mv skip;
    ZelH264PredictSkipMotionVector(coder->work->vectorWindow[0], coder->work->referenceWindow[0], availability, &skip);
    ZelH264MvFill4(coder->me->skipVector, skip);
    ZelH264EncWriteMotion(layer->mvColumnRange, layer->mvRowRange, coder->work, mb, coder->me, width, ZEL_FALSE);
    ZelH264Picture *r = layer->reconstruction;
    ZelH264McMacroblock(layer, mb, layer->dpb->refList0, r->y + mb->lumaOffset, r->lumaPitch, r->u + mb->chromaOffset,
                        r->v + mb->chromaOffset, r->chromaPitch, ZEL_TRUE);
}

// The NAL unit header of the picture's slices: types 1 and 5 in the base
// layer, 20 with its extension above it.
void PictureNalHeader(const ZelH264Encoder *e, ZelH264SvcNalHeader *nal)
{
    memset(nal, 0, sizeof *nal);
    nal->nri = e->reference ? 3 : 0;
    nal->nalUnitType = e->dependencyId > 0 ? 20 : e->idr ? 5 : 1;
    nal->idrFlag = e->idr;
    nal->temporalId = (ZelUint8)e->slot;
    if (e->dependencyId > 0)
    {
        nal->dependencyId = (ZelUint8)e->dependencyId;
        nal->noInterLayerPredFlag = e->interLayer ? 0 : 1;
        nal->outputFlag = 1;
    }
}

// disable_inter_layer_deblocking_filter_idc of upper layers' slices: the
// lower layer's intra texture is filtered, but not across its slices.
constexpr ZelUint32 kInterLayerDeblockIdc = 2;

// The filter modes a test asked for (see the setter), -1 where it did not.
ZelInt32 ForcedSliceDeblockIdc(const ZelH264Encoder *e)
{
    return (ZelInt32)(e->upperDeblocking.load(std::memory_order_relaxed) & 0xFFu) - 1;
}

ZelUint32 InterLayerDeblockIdc(const ZelH264Encoder *e)
{
    const ZelInt32 forced = (ZelInt32)((e->upperDeblocking.load(std::memory_order_relaxed) >> 8) & 0xFFu) - 1;
    return forced >= 0 ? (ZelUint32)forced : kInterLayerDeblockIdc;
}

// Before a layer's picture: when the layer above predicts from it, the two
// layers are linked (the first time, the residual and texture pictures are
// made); otherwise they are not. 3 when the pictures cannot be made.
ZelUint32 PrepareInterLayer(ZelH264Encoder *e)
{
    ZelH264Encoder *up = e->upperEncoder;
    if (up == nullptr)
        return ZEL_H264_OK;
    if (up->interLayerPrediction.load(std::memory_order_relaxed) != 0)
    {
        if (e->layer.upperLayer == nullptr && !ZelH264EncLayerLink(&e->layer, &up->layer))
            return ZEL_H264_ERR_MEMORY;
    }
    else if (e->layer.upperLayer != nullptr)
    {
        e->layer.upperLayer = nullptr;
        up->layer.lowerLayer = nullptr;
        up->layer.lowest = 1;
    }
    return ZEL_H264_OK;
}

// The enhancement refinement of the assisted rate-control methods starts
// from the costs of the inherited motion; they are measured per range on
// the codec threads before the range's macroblocks are coded (a paused
// picture infers everything and codes no motion).
bool InheritedCostsUsed(const ZelH264Encoder *e)
{
    const ZelUint32 method = e->layer.rateControlMethod;
    return e->interLayer && !e->idr && !e->allSkip && (method == 2 || method == 3);
}

// The rest of the range after a skipped slice's header: no slice data, each
// macroblock reconstructed as inferred from the layer below. The picture is
// filtered whole once every range is done (ZelH264EncEncodeLayerPicture).
ZelUint32 ZelH264EncSkipSliceMbs(ZelH264EncSliceContext *c, ZelH264EncOutputBuffer *buffer, ZelH264BitReader *writer,
                             ZelUint32 sliceId, bool keepForUpper)
{
    ZelH264Encoder *e = c->encoder;
    ZelH264EncLayer *layer = &e->layer;
    const ZelUint32 w = layer->widthInMbs;
    const ZelUint32 first = c->firstMb + c->mbsCoded;
    ZelH264SliceDataTrailer(writer, ZEL_FALSE);
    ZelH264BitWriterPreventEmulation(writer);
    if (ZelH264BitWriterOverflowed(writer))
        return ZEL_H264_ERR_BUFFER_TOO_SMALL;
    ZelH264EncMbCoder *coder = &c->coder;
    for (ZelUint32 mb = first; mb <= c->lastMb; mb++)
    {
        const ZelUint8 availability = SliceAvailability(e->borderAvailability[mb], mb, first, w);
        layer->availability[mb] = availability;
        ZelH264MbRecord *record = &layer->macroblocks[mb];
        record->sliceId = (ZelUint16)sliceId;
        ZelH264EncInferredMb(coder, mb);
        ZelH264PictureNoteMbWritten(layer->reconstruction, record->lumaOffset, record->chromaOffset);
        if (keepForUpper)
            ZelH264EncKeepForUpperLayer(layer, coder, record);
        record->disableDeblockingFilterIdc = c->header.disable_deblocking_filter_idc;
        record->filterOffsetA = (ZelInt8)(2 * c->header.slice_alpha_c0_offset_div2);
        record->filterOffsetB = (ZelInt8)(2 * c->header.slice_beta_offset_div2);
        record->deblocked = 0;
        c->qpSum += record->qpY;
    }
    buffer->length = ZelH264BitWriterBytes(writer);
    c->bytes += buffer->length;
    c->slices++;
    c->mbsCoded += c->lastMb - first + 1;
    return ZEL_H264_OK;
}

// The undo of a macroblock that does not fit its slice. The slice then
// ends and the macroblock starts the next one, from contexts initialised
// afresh: the contexts it moved are never read again, so the 2 KB of them
// are left out of the copy taken before every macroblock.
static void CopyCabacOutsideContexts(ZelH264EncCabacSlice *to, const ZelH264EncCabacSlice *from)
{
    const size_t head = offsetof(ZelH264EncCabacSlice, contexts), tail = head + sizeof from->contexts;
    memcpy(to, from, head);
    memcpy(reinterpret_cast<char *>(to) + tail, reinterpret_cast<const char *>(from) + tail, sizeof *from - tail);
}

// Codes one slice from the range's next macroblock into buffer; returns 0
// or 11 when not even the first macroblock fits the buffer.
ZelUint32 ZelH264EncEncodeSlice(ZelH264EncSliceContext *c, ZelH264EncOutputBuffer *buffer)
{
    ZelH264Encoder *e = c->encoder;
    ZelH264EncLayer *layer = &e->layer;
    const ZelUint32 w = layer->widthInMbs;
    const ZelUint32 first = c->firstMb + c->mbsCoded;
    const bool annexB = e->cfg.annexB != 0;

    ZelMutexLock(&e->barrierLock);
    const ZelUint32 sliceId = e->sliceCounter++;
    ZelMutexUnlock(&e->barrierLock);

    ZelH264SliceHeader *header = &c->header;
    *header = e->pictureHeader;
    header->first_mb_in_slice = (ZelUint16)first;
    // A paused upper layer that predicts from the layer below: the range as
    // one skipped slice.
    if (e->allSkip && e->interLayer)
    {
        header->slice_skip_flag = 1;
        header->num_mbs_in_slice_minus1 = c->lastMb - first;
    }
    // A range's first slice (and any slice still in the range's first row)
    // leaves its slice boundaries unfiltered, so ranges of other threads
    // are never touched; later slices filter across them. Upper layers do
    // the same: of their slices with the boundaries left to a second pass
    // (mode 3) no decoder here reproduces the encoder's picture.
    // A slot-3 picture is filtered whole once every range is done, across
    // the ranges, unless it is a reference (every picture marked as one):
    // references are filtered range by range.
    if (e->allSkip)
        header->disable_deblocking_filter_idc = 0;
    else if (e->slot < 3 || e->reference)
        header->disable_deblocking_filter_idc = first >= c->firstMb + w ? 0 : 2;
    else
        header->disable_deblocking_filter_idc = 0;
    if (e->dependencyId > 0 && !e->allSkip && ForcedSliceDeblockIdc(e) >= 0)
        header->disable_deblocking_filter_idc = (ZelUint8)ForcedSliceDeblockIdc(e);

    ZelH264SvcNalHeader nal;
    PictureNalHeader(e, &nal);
    ZelH264SliceLayer sliceLayer = {&nal, &e->sps, &e->pps};

    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer->data, buffer->room);
    if (e->dependencyId > 0)
        ZelH264SvcSliceHeaderWrite(&writer, &sliceLayer, header, annexB);
    else
        ZelH264SliceHeaderWrite(&writer, &sliceLayer, header, annexB);
    ZelH264BitWriterPreventEmulation(&writer);
    if (ZelH264BitWriterOverflowed(&writer))
        return ZEL_H264_ERR_BUFFER_TOO_SMALL;

    // A slice after the range's first starts with a macroblock the last one
    // took back: its modes and motion come from the layer below again.
    if (e->interLayer && first != c->firstMb)
    {
        const ZelH264EncLayer *lower = layer->lowerLayer;
        ZelH264InheritMbRange(lower->width == layer->width ? ZEL_H264_INTER_LAYER_SAME_SIZE
                                                           : ZEL_H264_INTER_LAYER_DYADIC,
                              layer->macroblocks, lower->macroblocks, first, first + 1, -1, -1, w,
                              layer->heightInMbs, lower->widthInMbs);
    }
    ZelH264EncMbCoder *coder = &c->coder;
    ZelH264EncMbCoderInit(coder);
    const ZelH264EncTLyrCfg &tl = e->slyr.tLyr[e->slot == 0 ? 0 : e->slot == 2 ? 1 : 2];
    coder->layer = layer;
    coder->me = &c->me;
    coder->work = &c->work;
    coder->fixedQp = e->sliceQp;
    coder->rc = e->rcOn ? &e->rc : nullptr;
    coder->refreshSteps = &c->refreshSteps;
    coder->sliceType = header->slice_type;
    coder->chromaQpIndexOffset = e->pps.chroma_qp_index_offset;
    coder->constrainedIntraPred = e->pps.constrained_intra_pred_flag != 0;
    coder->intraSkipMode = tl.intraSkipMode;
    coder->intraCodingMode = tl.intraMode <= ZEL_H264_INTRA_16X16_ONLY ? tl.intraMode : ZEL_H264_INTRA_FAST;
    coder->transform8x8Mode = e->pps.transform_8x8_mode_flag ? e->slyr.transform8x8 : 0;
    coder->eliminate = tl.me.optC;
    coder->reconstruct = ZEL_TRUE;
    coder->temporalSlot = e->slot;
    coder->residual.inverse4x4 = c->work.inverse4x4;
    if (header->slice_type == ZEL_H264_SLICE_P)
        ZelH264MeSliceSetup(layer, &c->me);
    const bool interLayer = e->interLayer != 0;
    // Before the range's first slice: the costs of the motion its
    // macroblocks inherit, which their refinement starts from.
    if (first == c->firstMb && InheritedCostsUsed(e))
        ZelH264EncInheritedCosts(layer, &c->me, 0, c->firstMb, c->lastMb);
    // The layer above predicts from this one: its residual and intra texture
    // are kept for it.
    const bool keepForUpper = layer->upperLayer != nullptr && (!e->allSkip || interLayer);
    if (header->slice_skip_flag)
        return ZelH264EncSkipSliceMbs(c, buffer, &writer, sliceId, keepForUpper);

    const ZelUint32 activeMinus1 = e->activeRefs > 0 ? e->activeRefs - 1 : 0;
    ZelH264EncCavlcSlice *cavlc = &c->cavlc;
    ZelH264EncCabacSlice *cabac = c->cabac;
    if (e->cabac)
    {
        ZelH264BitWriterAlign(&writer, 8, ZEL_TRUE);
        memset(cabac, 0, sizeof *cabac);
        cabac->writer = &writer;
        cabac->sliceType = header->slice_type;
        cabac->transform8x8Mode = e->pps.transform_8x8_mode_flag;
        cabac->chromaQpIndexOffset = e->pps.chroma_qp_index_offset;
        cabac->numRefIdxL0ActiveMinus1 = activeMinus1;
        cabac->widthInMbs = w;
        cabac->sliceId = (ZelInt32)sliceId;
        cabac->mbs = e->cabacStates;
        if (interLayer)
        {
            cabac->scalable = ZEL_TRUE;
            cabac->adaptiveBaseMode = header->adaptive_base_mode_flag;
            cabac->defaultBaseMode = header->default_base_mode_flag;
            cabac->adaptiveMotionPrediction = header->adaptive_motion_prediction_flag;
            cabac->defaultMotionPrediction = header->default_motion_prediction_flag;
            cabac->adaptiveResidualPrediction = header->adaptive_residual_prediction_flag;
            cabac->defaultResidualPrediction = header->default_residual_prediction_flag;
            cabac->scanIdxStart = header->scan_idx_start;
            cabac->scanIdxEnd = header->scan_idx_end;
        }
        ZelH264EncStartSliceCabac(cabac, e->sliceQp, header->cabac_init_idc);
    }
    else
    {
        memset(cavlc, 0, sizeof *cavlc);
        cavlc->writer = &writer;
        cavlc->sliceType = header->slice_type;
        cavlc->transform8x8Mode = e->pps.transform_8x8_mode_flag;
        cavlc->chromaQpIndexOffset = e->pps.chroma_qp_index_offset;
        cavlc->numRefIdxL0ActiveMinus1 = activeMinus1;
        cavlc->widthInMbs = w;
        cavlc->qpPred = e->sliceQp;
        cavlc->chromaNonZero = e->chromaNonZero;
        if (interLayer)
        {
            cavlc->scalable = ZEL_TRUE;
            cavlc->adaptiveBaseMode = header->adaptive_base_mode_flag;
            cavlc->defaultBaseMode = header->default_base_mode_flag;
            cavlc->adaptiveMotionPrediction = header->adaptive_motion_prediction_flag;
            cavlc->defaultMotionPrediction = header->default_motion_prediction_flag;
            cavlc->adaptiveResidualPrediction = header->adaptive_residual_prediction_flag;
            cavlc->defaultResidualPrediction = header->default_residual_prediction_flag;
            cavlc->scanIdxStart = header->scan_idx_start;
            cavlc->scanIdxEnd = header->scan_idx_end;
        }
    }

    const bool allSkip = e->allSkip != 0;
    const bool refreshing =
        !allSkip && layer->refreshPeriod != 0 && layer->refreshMap != nullptr && e->slot == 0 && !e->idr;
    const ZelUint32 limit = c->sizeLimit > kSliceTrailerRoom ? c->sizeLimit - kSliceTrailerRoom : 0;
    const ZelUint32 room = buffer->room > kSliceTrailerRoom ? buffer->room - kSliceTrailerRoom : 0;
    ZelUint32 count = 0;
    ZelUint64 texture = 0;
    WriterSnapshot snapshot;
    ZelH264EncCavlcSlice cavlcSaved;
    for (ZelUint32 mb = first; mb <= c->lastMb; mb++)
    {
        TakeSnapshot(&snapshot, &writer);
        if (e->cabac)
        {
            CopyCabacOutsideContexts(c->cabacSaved, cabac);
            if (count > 0)
                ZelH264CabacEncodeTerminate(&cabac->engine, &writer, 0);
        }
        else
            cavlcSaved = *cavlc;
        const ZelUint8 availability = SliceAvailability(e->borderAvailability[mb], mb, first, w);
        layer->availability[mb] = availability;
        ZelH264MbRecord *record = &layer->macroblocks[mb];
        record->sliceId = (ZelUint16)sliceId;
        const bool refresh = refreshing && layer->refreshMap[mb] != 0;
        if (allSkip)
            ZelH264EncSkipMb(coder, mb, e->sliceQp);
        else if (interLayer)
            ZelH264EncCodeEnhMb(coder, mb, ZEL_FALSE);
        else
            ZelH264EncCodeBaseMb(coder, mb, refresh ? ZEL_TRUE : ZEL_FALSE);
        // Every path above wrote the macroblock's reconstruction whole,
        // mostly through kernels the race detector does not check.
        ZelH264PictureNoteMbWritten(layer->reconstruction, record->lumaOffset, record->chromaOffset);
        if (keepForUpper)
            ZelH264EncKeepForUpperLayer(layer, coder, record);
        ZelUint32 bits = 0;
        if (e->cabac)
            ZelH264EncWriteMbCabac(cabac, layer->macroblocks, mb, availability & 0x0Fu, &coder->coefficients, &bits);
        else
            ZelH264EncWriteMbCavlc(cavlc, layer->macroblocks, mb, availability & 0x0Fu, &coder->coefficients, &bits,
                                   nullptr);
        ZelH264BitWriterPreventEmulation(&writer);
        ZelUint32 bytes = ZelH264BitWriterBytes(&writer);
        if (e->cabac)
            bytes += (cabac->engine.bitsOutstanding + 7) / 8;
        const bool overflow = ZelH264BitWriterOverflowed(&writer) || bytes > room;
        // A paused picture's range is one slice, whatever the size limit.
        if (overflow && (count == 0 || allSkip))
            return ZEL_H264_ERR_BUFFER_TOO_SMALL;
        if (count > 0 && !allSkip && (overflow || (limit > 0 && bytes >= limit)))
        {
            // The macroblock starts the next slice.
            RestoreSnapshot(&snapshot, &writer);
            if (e->cabac)
                CopyCabacOutsideContexts(cabac, c->cabacSaved);
            else
                *cavlc = cavlcSaved;
            break;
        }
        record->disableDeblockingFilterIdc = header->disable_deblocking_filter_idc;
        record->filterOffsetA = (ZelInt8)(2 * header->slice_alpha_c0_offset_div2);
        record->filterOffsetB = (ZelInt8)(2 * header->slice_beta_offset_div2);
        record->deblocked = 0;
        c->qpSum += record->qpY;
        texture += bits;
        count++;
    }
    if (e->cabac)
    {
        ZelH264CabacEncodeTerminate(&cabac->engine, &writer, 1);
        ZelH264SliceDataTrailer(&writer, ZEL_TRUE);
    }
    else
    {
        ZelH264EncFinishSliceCavlc(cavlc);
        ZelH264BitWriterPreventEmulation(&writer);
    }
    if (ZelH264BitWriterOverflowed(&writer))
        return ZEL_H264_ERR_BUFFER_TOO_SMALL;
    buffer->length = ZelH264BitWriterBytes(&writer);
    c->bytes += buffer->length;
    c->textureBits += texture;
    c->slices++;

    // No later slice reads these macroblocks' coefficient counts: they
    // become the coded-coefficient flags deblocking reads, an 8x8 transform
    // block counting for its four 4x4 blocks.
    const ZelUint32 lastCoded = first + count - 1;
    for (ZelUint32 mb = first; mb <= lastCoded; mb++)
        MergeCodedFlags(&layer->macroblocks[mb]);
    // Reference pictures are deblocked as the slice header says, within the
    // slice and towards earlier slices of the same range; the others only on
    // request, once every range is done.
    // A paused picture is not filtered here: the neighbouring ranges may
    // still hold the last picture's macroblocks (a paused base layer's edges
    // all have boundary strength 0; an upper layer's is filtered whole).
    if (e->reference && !allSkip)
        ZelH264DeblockMbs(layer->reconstruction, layer->macroblocks, layer->availability, w, first, lastCoded,
                          interLayer ? ZEL_TRUE : ZEL_FALSE);
    // The intra texture the layer above upsamples is filtered with the
    // inter-layer mode its slices give (never across slices).
    if (keepForUpper)
        ZelH264DeblockIntraForInterLayer(layer->texture, layer->macroblocks, w, layer->availability, first, lastCoded,
                                         InterLayerDeblockIdc(e), 0, 0, interLayer ? ZEL_TRUE : ZEL_FALSE);
    c->mbsCoded += count;
    return ZEL_H264_OK;
}

// Whether the picture's motion-boundary flags are due and the ranges mark
// them, each its own macroblocks once coded, instead of the rate control's
// update after the picture on the caller's thread.
bool BoundariesMarkedByRanges(const ZelH264Encoder *e)
{
    return e->rcOn && !e->allSkip && ZelRcMotionBoundariesDue(&e->rc, &e->layer, e->position);
}

// The modes and motion of the layer below in the records of macroblocks
// first .. end - 1 of a layer that predicts from it (twice its size in each
// direction, or the same size). Each range takes its own as it starts, on
// its own thread: no macroblock reads another range's records while the
// ranges are coded, and nothing reads them between the picture's set-up and
// its ranges (an upper layer has no hierarchical search, and its frame QP
// is chosen in the set-up, from the records the last picture left).
void InheritFromLowerLayer(ZelH264Encoder *e, ZelUint32 first, ZelUint32 end)
{
    ZelH264EncLayer *layer = &e->layer;
    const ZelH264EncLayer *lower = layer->lowerLayer;
    ZelH264InheritMbRange(lower->width == layer->width ? ZEL_H264_INTER_LAYER_SAME_SIZE : ZEL_H264_INTER_LAYER_DYADIC,
                          layer->macroblocks, lower->macroblocks, first, end, 0, 0, layer->widthInMbs,
                          layer->heightInMbs, lower->widthInMbs);
}

void ZelH264EncSliceTask(void *argument)
{
    ZelH264EncSliceContext *c = static_cast<ZelH264EncSliceContext *>(argument);
    ZelH264Encoder *e = c->encoder;
    const auto started = std::chrono::steady_clock::now();
    const ZelUint32 total = c->lastMb - c->firstMb + 1;
    if (e->interLayer)
        InheritFromLowerLayer(e, c->firstMb, c->lastMb + 1);
    while (c->mbsCoded < total)
    {
        c->firstSlice.store(c->mbsCoded == 0, std::memory_order_relaxed);
        ZelH264EncOutputBuffer buffer = {};
        ZelUint32 sizeLimit = 0;
        if (!e->getBuffer(c->index, &buffer, &sizeLimit, e->userData) || buffer.data == nullptr)
        {
            c->result = ZEL_H264_ERR_OUTPUT_BUFFER_MEMORY;
            break;
        }
        c->sizeLimit = sizeLimit;
        const ZelUint32 result = ZelH264EncEncodeSlice(c, &buffer);
        if (result != ZEL_H264_OK)
        {
            buffer.length = 0;
            e->putBuffer(c->index, &buffer, e->userData);
            c->result = result;
            break;
        }
        c->lastSlice.store(c->mbsCoded >= total, std::memory_order_relaxed);
        e->putBuffer(c->index, &buffer, e->userData);
    }
    // The range's motion-boundary flags, but its last row's: a flag reads
    // the neighbours to the right and below, which the next range may still
    // be coding (ZelH264EncEncodeLayerPicture marks those rows).
    if (c->result == ZEL_H264_OK && BoundariesMarkedByRanges(e))
    {
        const ZelUint32 w = e->layer.widthInMbs;
        if (c->lastMb >= c->firstMb + w)
            ZelRcMarkMotionBoundaries(&e->rc, &e->layer, c->firstMb, c->lastMb - w);
    }
    c->elapsed = (ZelUint64)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                  started)
                     .count();
    ZelH264EncTaskDone(&e->rangesLeft);
}

// The slices phase of the crew: each member codes the range of its index,
// the calling thread the last range rather than waiting idle, and those
// without a member (each range is coded alike whichever thread takes it).
// The phase ends once every range is done.
void CodeRanges(void *argument, ZelUint32 runner, ZelUint32 runners)
{
    ZelH264Encoder *e = static_cast<ZelH264Encoder *>(argument);
    const ZelUint32 T = e->numCodecThreads;
    const ZelUint32 members = runners - 1 < T - 1 ? runners - 1 : T - 1;
    if (runner + 1 < runners)
    {
        if (runner < members)
            ZelH264EncSliceTask(&e->contexts[runner]);
        return;
    }
    for (ZelUint32 t = members; t < T; t++)
        ZelH264EncSliceTask(&e->contexts[t]);
    ZelH264EncWaitTasks(&e->rangesLeft);
}

// The target rate split over the spatial layers (lowest first): the base
// layer's share in assignedRate, each upper layer's in its layerRate.
void SplitRate(ZelH264Encoder *e, ZelUint32 fps)
{
    const ZelUint32 n = e->numSpatialLayers;
    ZelH264EncSLyrCfg layers[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    ZelUint32 widths[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS], heights[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    ZelUint32 rates[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {};
    for (ZelUint32 s = 0; s < n; s++)
    {
        const ZelH264Encoder *l = s == 0 ? e : e->upper[s - 1];
        layers[s] = l->slyr;
        // A single layer is rated at the input's size, as configured.
        widths[s] = n == 1 ? e->cfg.width : l->codedWidth;
        heights[s] = n == 1 ? e->cfg.height : l->codedHeight;
    }
    ZelH264EncoderCalculateBitrate_(layers, widths, heights, n, e->targetBitrate.load(std::memory_order_relaxed), fps,
                           e->cfg.gd.frameRatePreferenceHigh != 0, rates);
    e->assignedRate = rates[0];
    for (ZelUint32 s = 1; s < n; s++)
        e->upper[s - 1]->layerRate = e->upper[s - 1]->assignedRate = rates[s];
}

// The rate-control methods assisted by the hierarchical search (2 and 3)
// on the lowest layer: the search's bands find the temporal candidates.
bool AssistedRateControl(const ZelH264Encoder *e)
{
    const ZelH264EncLayer *layer = &e->layer;
    return e->rcOn && layer->hmeLevels != nullptr &&
           (layer->rateControlMethod == 2 || layer->rateControlMethod == 3);
}

// Their P pictures' frame activity is the sum of the temporal candidates'
// costs, which the search leaves, so the frame QP is chosen after it.
bool FrameQpAfterSearch(const ZelH264Encoder *e)
{
    return !e->allSkip && !e->idr && AssistedRateControl(e);
}

// What the layer's rate control reads per macroblock and per picture from
// the configuration: the background refresh, subjective improvement 1 (on
// motion boundaries; with intra refresh on, the signed-motion test with a
// tighter threshold on the top layer), the window-sharing flag and the QP
// range. With bitrateLimitOn the lowest layer's range follows its rate
// against the rate model and the layers above take the range of the layer
// below (the frame path hands it to them), so that a layer starved of rate
// is not also quantised coarser than the model allows.
void CopyLayerRateSettings(ZelH264Encoder *e, ZelH264RcState *r, ZelUint32 fps)
{
    const ZelH264EncQLyrCfg &q = e->slyr.qLyr[0];
    r->refreshStep = e->cfg.bgRefresh.qpStep;
    r->refreshMinQp = e->cfg.bgRefresh.minQp;
    r->refreshMarking = e->cfg.bgRefresh.enabled;
    r->subjectiveOn = q.rcExt.enabled;
    r->subjectiveDelta = q.rcExt.deltaQp;
    const bool refreshOn = e->intraRefreshOn.load(std::memory_order_relaxed) != 0;
    r->boundaryMode = refreshOn ? 1u : 0u;
    r->boundaryThreshold =
        refreshOn ? (e->dependencyId + 1 >= e->numSpatialLayers ? 8 : 4) : (ZelInt32)q.rcExt.boundaryThreshold;
    r->screenContent = e->cfg.windowSharing;
    if (!q.rc.bitrateLimitOn)
    {
        r->minQp = q.rc.minQp;
        r->maxQp = q.rc.maxQp;
    }
    else if (e->dependencyId == 0)
    {
        const ZelUint32 n = e->numSpatialLayers;
        const ZelUint32 w = n == 1 ? e->cfg.width : e->codedWidth, h = n == 1 ? e->cfg.height : e->codedHeight;
        const ZelBool preference = e->cfg.gd.frameRatePreferenceHigh != 0 ? ZEL_TRUE : ZEL_FALSE;
        ZelUint32 nominal = ZelH264EncNominalBitRate(w, h, fps, 1);
        if (!preference)
            nominal += (3 * nominal + 5) / 10;
        ZelH264EncBitrateLimitQpRange(e->assignedRate, nominal, ZelH264EncMaxBitRate(w, h, fps, 1), preference,
                                      &r->minQp, &r->maxQp);
    }
}

// The rate control's frame QP of the picture being set up, and the slice QP
// from it.
void ChooseFrameQp(ZelH264Encoder *e)
{
    ZelH264EncLayer *layer = &e->layer;
    // The layer's rate for this picture: its share of the target.
    ZelH264RcState *r = &e->rc;
    const ZelUint32 fps = e->frameRate.load(std::memory_order_relaxed);
    // An enhancement layer takes the share the base layer's split gave it.
    if (e->dependencyId == 0)
        SplitRate(e, fps);
    r->kbps = e->assignedRate;
    CopyLayerRateSettings(e, r, fps);
    // At a temporal level of graceful degradation fewer pictures share
    // the rate.
    r->encoderFrameRate = fps;
    r->frameRate = e->cfg.gd.enabled ? ZelGdScaleFrameRate(&e->gd, fps) : fps;
    r->nominalKbps = ZelH264EncNominalBitRate(e->codedWidth, e->codedHeight, fps, 1);
    layer->nalHeader.temporalId = (ZelUint8)e->slot;
    layer->nalHeader.idrFlag = e->idr;
    ZelRCGetFrameQP(r, layer, &e->gdView, e->dependencyId, e->position);
    e->sliceQp = r->frameQp > 51 ? 51 : r->frameQp;
    r->mbQpSum = 0;
}

// The slice header fields that follow the slice QP.
void SetHeaderQp(ZelH264Encoder *e)
{
    ZelH264SliceHeader *h = &e->pictureHeader;
    h->sliceQp = (ZelUint8)e->sliceQp;
    if (e->slyr.qLyr[0].deblockOffsetOn)
        h->slice_alpha_c0_offset_div2 = h->slice_beta_offset_div2 = ZelH264SliceDeblockOffset[e->sliceQp];
}

// The picture's place in the layer's temporal structure, and the list of
// references it will predict from, before the preprocessing stage reads
// them (the background map compares against the list's first picture).
void BeginLayerPicture(ZelH264Encoder *e, ZelBool idr)
{
    ZelH264Dpb *dpb = e->layer.dpb;
    if (idr)
        e->frameType = 3;
    e->position = (ZelInt32)ZelH264DpbStructurePosition(dpb, e->frameType);
    e->slot = idr ? 0 : ZelH264EncoderTemporalSlot(e->slyr.temporalMode, (ZelUint32)e->position);
    e->severalRefs = e->frameType == 2 && dpb->shortTermCount + dpb->longTermCount >= 2 ? ZEL_TRUE : ZEL_FALSE;
    if (!idr && e->frames != 0)
        ZelH264DpbBuildFixedRefList(dpb, e->severalRefs, e->cfg.multipleRefFrames != 0 ? ZEL_TRUE : ZEL_FALSE,
                                    (ZelUint32)e->position);
    else
        dpb->refList0Size = 0;
}

// The layer's frame set-up: IDR or not, the temporal slot and QP, the
// picture the layer's buffer gives to code into with its marking, the
// picture's slice header and reference list.
ZelUint32 ZelH264EncoderSetupLayerFrame_(ZelH264Encoder *e)
{
    ZelH264EncLayer *layer = &e->layer;
    ZelH264Dpb *dpb = layer->dpb;
    const ZelUint32 mode = e->slyr.temporalMode;
    e->idr = e->forceIntra.exchange(0, std::memory_order_relaxed) != 0 || e->frames == 0;
    if (e->idr)
    {
        e->frames = 0;
        e->frameNum = 0;
        ZelH264DpbFlush(dpb, nullptr);
    }
    BeginLayerPicture(e, e->idr ? ZEL_TRUE : ZEL_FALSE);
    const ZelBool markAll = e->cfg.markAllFramesAsRef != 0 ? ZEL_TRUE : ZEL_FALSE;
    const ZelBool multiple = e->cfg.multipleRefFrames != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelH264SliceHeader *h = &e->pictureHeader;
    memset(h, 0, sizeof *h);
    // Every picture of modes 0 and 1 is a reference; the fixed structures
    // decide for themselves (and write the marking into the header).
    e->current = ZelH264DpbTakePicture(dpb, h, e->frameNum, ZEL_TRUE, e->frameType, markAll);
    if (e->current == nullptr)
        return ZEL_H264_ERR_MISSING_REFERENCE;
    layer->reconstruction = e->current;
    e->reference = e->current->reference != 0 ? ZEL_TRUE : ZEL_FALSE;
    e->sliceQp = ZelH264EncoderSlotQp(&e->slyr, e->slot);
    // A paused picture needs a reference to repeat: an IDR picture is coded
    // as usual.
    e->allSkip = !e->idr && e->cfg.gd.enabled != 0 && e->gd.paused != 0;
    // An upper layer linked to the one below predicts from it; a paused
    // picture is then coded as skipped slices, which infer everything from
    // the layer below (itself repeating its reference).
    e->interLayer = e->dependencyId > 0 && layer->lowerLayer != nullptr;
    if (e->rcOn && e->allSkip)
    {
        // The rate control is not asked: the last frame QP stays.
        e->sliceQp = e->rc.frameQp > 51 ? 51 : e->rc.frameQp;
    }
    else if (e->rcOn && !FrameQpAfterSearch(e))
        ChooseFrameQp(e);

    if (!e->idr)
    {
        // List 0 and the commands that make a decoder's list the same: the
        // fixed structures name their pictures; modes 0 and 1 take the
        // references newest first, only the newest unless several are asked.
        h->num_ref_idx_l0_active_minus1 = (ZelUint8)(multiple ? dpb->maxRefFrames - 1 : 0);
        ZelH264RefListRequest request = {};
        request.dpb = dpb;
        request.header = h;
        request.current = e->current;
        // The fixed structures count places in the structure, which
        // frame_num follows only when every picture is a reference.
        request.frameNum = mode >= 2 ? (ZelUint32)e->current->structureCode : e->frameNum;
        request.base = ZEL_FALSE;
        request.gapHandled[0] = request.gapHandled[1] = ZEL_TRUE;
        request.f1 = e->severalRefs;
        request.f2 = multiple;
        request.f3 = markAll;
        const ZelH264Result listed = ZelH264DpbModifyRefList(&request);
        if (listed != ZEL_H264_OK)
            return listed;
    }
    else
        dpb->refList0Size = 0;
    e->activeRefs = e->idr ? 0 : dpb->refList0Size;

    ZelH264SvcNalHeader nal;
    PictureNalHeader(e, &nal);
    ZelH264SliceHeaderSvcDefaults(h, &nal, e->frameNum, e->activeRefs);
    if (e->interLayer)
    {
        // Base mode and residual prediction chosen per macroblock, every
        // partition's motion predicted from the layer below (the coder's
        // flags are all set). default_residual_prediction_flag is 0, not 1:
        // a skipped macroblock then predicts no residual whichever way a
        // decoder infers its flag, as the coder's P_Skip test assumes.
        h->ref_layer_dq_id = (ZelUint8)((e->dependencyId - 1) << 4);
        h->disable_inter_layer_deblocking_filter_idc = (ZelUint8)InterLayerDeblockIdc(e);
        h->inter_layer_slice_alpha_c0_offset_div2 = h->inter_layer_slice_beta_offset_div2 = 0;
        h->constrained_intra_resampling_flag = 0;
        h->adaptive_base_mode_flag = 1;
        h->default_base_mode_flag = 0;
        h->adaptive_motion_prediction_flag = 0;
        h->default_motion_prediction_flag = 1;
        h->adaptive_residual_prediction_flag = 1;
        h->default_residual_prediction_flag = 0;
        // The modes and motion of the layer below come into the records per
        // range, as each range starts (InheritFromLowerLayer).
    }
    else
    {
        // Upper layers predict nothing from the layer below.
        h->adaptive_base_mode_flag = h->default_base_mode_flag = 0;
        h->adaptive_motion_prediction_flag = h->default_motion_prediction_flag = 0;
        h->adaptive_residual_prediction_flag = h->default_residual_prediction_flag = 0;
    }
    h->slice_type = (ZelUint8)(e->idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P);
    h->idr_pic_id = e->idrPicId;
    SetHeaderQp(e);
    e->current->frameNum = e->frameNum;
    e->sliceCounter = 0;
    return ZEL_H264_OK;
}

// After every range is coded: references and counters.
void FinishPicture(ZelH264Encoder *e)
{
    ZelH264EncLayer *layer = &e->layer;
    const ZelUint32 cycle = e->intraRefreshCycle.load(std::memory_order_relaxed);
    const ZelUint32 period = ZelH264RefreshPeriodCoprime(layer->mbCount, cycle);
    if (period != layer->refreshPeriod)
    {
        layer->refreshPeriod = period;
        layer->refreshPhase = 0;
        if (layer->refreshMap != nullptr)
            memset(layer->refreshMap, 0, layer->mbCount);
    }
    if (e->slot == 0 && period != 0)
        ZelH264EncPlaceRefreshMarks(layer, e->intraRefreshOn.load(std::memory_order_relaxed) != 0);
    if (e->reference)
    {
        FinishReference(e, e->current);
        // The marking a decoder applies: the fixed structure moves on, a
        // sliding window drops the oldest of modes 0 and 1.
        ZelH264DpbStoreReference(e->layer.dpb, e->current);
        e->frameNum = (ZelUint16)((e->frameNum + 1) % (1u << (e->sps.log2_max_frame_num_minus4 + 4)));
    }
    if (e->idr)
    {
        if (e->resetTl0IndexAtIdr)
            e->tl0PicIdx = 0;
    }
    else if (e->slot == 0)
        e->tl0PicIdx = (e->tl0PicIdx + 1) & 0xFFu;
    e->shownTemporalId.store(e->slot, std::memory_order_relaxed);
    e->shownIdr.store(e->idr ? 1 : 0, std::memory_order_relaxed);
    e->shownTl0PicIdx.store(e->tl0PicIdx, std::memory_order_relaxed);
    e->shownSliceQp.store(e->sliceQp, std::memory_order_relaxed);
    if (e->idr)
    {
        e->shownIdrPicId.store(e->idrPicId, std::memory_order_relaxed);
        // The next IDR picture takes the next id (0 and 1 with a one-bit id).
        e->idrPicId = (ZelUint16)(e->cfg.oneBitIdrPicId ? e->idrPicId ^ 1u : (e->idrPicId + 1u) & 0x1FFFu);
    }
    e->frames++;
}

}  // namespace

ZelUint32 ZelH264EncoderSlotQp(const ZelH264EncSLyrCfg *layerCfg, ZelUint32 slot)
{
    const ZelH264EncRcCfg &rc = layerCfg->qLyr[0].rc;
    const ZelUint32 level = slot == 0 ? 0 : slot == 2 ? 1 : 2;
    ZelUint32 qp = rc.initialQp + layerCfg->tLyr[level].deltaQp;
    if (rc.maxQp >= rc.minQp && rc.maxQp > 0)
    {
        if (qp > rc.maxQp)
            qp = rc.maxQp;
        if (qp < rc.minQp)
            qp = rc.minQp;
    }
    return qp > 51 ? 51 : qp;
}

ZelUint32 ZelH264EncoderTemporalSlot(ZelUint32 temporalMode, ZelUint32 n)
{
    if (temporalMode < 2)
        return 0;
    if (temporalMode == 2)
        return n % 2 ? 2 : 0;
    static const ZelUint32 slots[4] = {0, 3, 2, 3};
    return slots[n % 4];
}

ZelUint32 ZelH264EncoderThreadCount(ZelUint32 requested, ZelUint32 heightInMbs)
{
    ZelUint32 t = requested == 0 ? 1 : requested;
    if (heightInMbs < t)
        t = heightInMbs > 0 ? heightInMbs : 1;
    const ZelUint32 half = heightInMbs * 16 / 2;
    for (; t > 1; t--)
    {
        ZelUint32 band = (half + t - 1) / t;
        band += band & 1u;
        if (band * (t - 1) < half)
            break;
    }
    return t;
}

namespace {

// The size of each spatial layer, lowest first.
struct LayerGeometry
{
    ZelUint32 width, height, widthInMbs, heightInMbs;
};

ZelUint32 CountLayers(const ZelH264EncSLyrCfg *const *layerCfgs)
{
    ZelUint32 n = 0;
    while (layerCfgs != nullptr && n < ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS && layerCfgs[n] != nullptr)
        n++;
    return n;
}

ZelUint32 LayerSizes(const ZelH264EncCfg *cfg, const ZelH264EncSLyrCfg *const *layerCfgs, ZelUint32 n,
                     LayerGeometry *g)
{
    for (ZelUint32 s = 0; s < n; s++)
    {
        if (layerCfgs[s]->numQLyr > 2)
            return ZEL_H264_ERR_INVALID_QUALITY_LAYER;
        // A second quality layer has no layer set-up: it would need the
        // spatial ratio 1 its own layer's record already takes.
        if (layerCfgs[s]->numQLyr == 2)
            return ZEL_H264_ERR_INVALID_SIZE;
        if (s + 1 < n && layerCfgs[s]->spatialRatio != 1)
            return ZEL_H264_ERR_INVALID_SIZE;
        if (s > 0 && layerCfgs[s]->temporalMode != layerCfgs[s - 1]->temporalMode)
            return ZEL_H264_ERR_TEMPORAL_MODE_MISMATCH;
    }
    // The top layer's macroblocks rounded up so that every lower layer has
    // half the macroblocks of the one above it.
    const ZelUint32 align = 1u << (n - 1);
    ZelUint32 w = (cfg->width + 15) / 16, h = (cfg->height + 15) / 16;
    w = (w + align - 1) / align * align;
    h = (h + align - 1) / align * align;
    g[n - 1] = {cfg->width, cfg->height, w, h};
    for (ZelUint32 s = n - 1; s > 0; s--)
        g[s - 1] = {(g[s].width / 2) & ~1u, (g[s].height / 2) & ~1u, g[s].widthInMbs / 2, g[s].heightInMbs / 2};
    return ZEL_H264_OK;
}

void PublishRateGeometry(ZelH264Encoder *e)
{
    const ZelUint64 packed = (ZelUint64)(e->cfg.width & 0xFFFFFFu) | ((ZelUint64)(e->cfg.height & 0xFFFFFFu) << 24) |
                             ((ZelUint64)(e->numSpatialLayers & 0xFFFFu) << 48);
    e->rateGeometry.store(packed, std::memory_order_relaxed);
}

void SetGeometry(ZelH264Encoder *e, ZelUint32 dependencyId, ZelUint32 n, const LayerGeometry &g)
{
    e->dependencyId = dependencyId;
    e->numSpatialLayers = n;
    e->codedWidth = g.width;
    e->codedHeight = g.height;
    e->codedWidthInMbs = g.widthInMbs;
    e->codedHeightInMbs = g.heightInMbs;
    PublishRateGeometry(e);
}

// The object's own state, before any layer: defaults, locks, the
// configuration. False (and nothing left to release) on failure.
bool InitObject(ZelH264Encoder *encoder, ZelAllocator *allocator, const ZelH264EncCfg *cfg)
{
    if (ZelMutexConstruct(&encoder->lock) == nullptr)
        return false;
    if (ZelMutexConstruct(&encoder->barrierLock) == nullptr)
    {
        ZelMutexDestruct(&encoder->lock);
        return false;
    }
    encoder->allocator = allocator;
    encoder->cfg = *cfg;
    encoder->idrPicId = cfg->oneBitIdrPicId ? 1 : 0;
    PublishRateGeometry(encoder);
    return true;
}

void SetDefaults(ZelH264Encoder *encoder)
{
    encoder->forceIntra.store(1, std::memory_order_relaxed);
    encoder->frameRate.store(30, std::memory_order_relaxed);
    encoder->targetBitrate.store(600, std::memory_order_relaxed);
    encoder->resetTl0IndexAtIdr = ZEL_TRUE;
    encoder->balanceRanges.store(1, std::memory_order_relaxed);
    encoder->upperDeblocking.store(0, std::memory_order_relaxed);
    ZelGdConstruct(&encoder->gd, 1);
    for (auto &row : encoder->nominalPacketOverhead)
        for (ZelUint32 &bits : row)
            bits = 416;
}

// The upper layers' encoders and the scaled input; the encoder's own layer
// and threads.
void DestroyStack(ZelH264Encoder *e)
{
    for (ZelH264Encoder *&upper : e->upper)
        if (upper != nullptr)
        {
            ZelH264EncoderDestruct(upper);
            upper->~ZelH264Encoder();
            FreeArray(e->allocator, upper, 1);
        }
    e->upperEncoder = nullptr;
    e->layer.upperLayer = nullptr;
    ZelH264EncPreprocDestroy(e->preproc);
    e->preproc = nullptr;
    DestroyThreads(e);
    DestroyLayer(e);
}

// Builds this (base) layer, its threads, the layers above it and the
// buffers of the scaled input. On failure the caller destroys the stack.
ZelUint32 BuildStack(ZelH264Encoder *e, const ZelH264EncSLyrCfg *const *layerCfgs, ZelUint32 n)
{
    LayerGeometry g[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    ZelUint32 result = LayerSizes(&e->cfg, layerCfgs, n, g);
    if (result != ZEL_H264_OK)
        return result;
    SetGeometry(e, 0, n, g[0]);
    e->slyr = *layerCfgs[0];
    e->windowRestarts = 0;
    result = BuildLayer(e);
    if (result == ZEL_H264_OK)
        result = BuildThreads(e);
    for (ZelUint32 s = 1; s < n && result == ZEL_H264_OK; s++)
    {
        ZelH264Encoder *upper = AllocateArray<ZelH264Encoder>(e->allocator, 1);
        if (upper == nullptr)
            return ZEL_H264_ERR_MEMORY;
        new (upper) ZelH264Encoder();
        SetDefaults(upper);
        // Every layer codes on the base layer's band of threads.
        ZelH264EncCfg cfg = e->cfg;
        cfg.maxNumThreads = e->numCodecThreads;
        if (!InitObject(upper, e->allocator, &cfg))
        {
            upper->~ZelH264Encoder();
            FreeArray(e->allocator, upper, 1);
            return ZEL_H264_ERR_MEMORY;
        }
        e->upper[s - 1] = upper;
        upper->idrPicId = e->idrPicId;
        upper->frameRate.store(e->frameRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
        upper->slyr = *layerCfgs[s];
        upper->crew = e->crew;
        SetGeometry(upper, s, n, g[s]);
        result = BuildLayer(upper);
        // The buffer method and the top layer's own rules read the rate
        // controls of the layers beside a layer.
        ZelH264Encoder *below = s == 1 ? e : e->upper[s - 2];
        if (result == ZEL_H264_OK && below->rcOn && upper->rcOn)
        {
            below->rc.upper = &upper->rc;
            upper->rc.lower = &below->rc;
        }
        if (result == ZEL_H264_OK)
            result = BuildThreads(upper);
        (s == 1 ? e : e->upper[s - 2])->upperEncoder = upper;
        upper->interLayerPrediction.store(e->interLayerPrediction.load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
    }
    // The preprocessing stage at the top layer's coded size.
    if (result == ZEL_H264_OK)
    {
        const ZelH264EncLayer &top = (n == 1 ? e : e->upper[n - 2])->layer;
        e->preproc = ZelH264EncPreprocCreate(e->allocator, top.width, top.height, n);
        if (e->preproc == nullptr)
            result = ZEL_H264_ERR_MEMORY;
    }
    return result;
}

}  // namespace

ZelH264Encoder *ZelH264EncoderConstruct(ZelH264Encoder *encoder, ZelAllocator *allocator, const ZelH264EncCfg *cfg,
                                        const ZelH264EncSLyrCfg *layerCfg, ZelUint32 *status)
{
    const ZelH264EncSLyrCfg *list[2] = {layerCfg, nullptr};
    return ZelH264EncoderConstructLayers(encoder, allocator, cfg, list, status);
}

ZelH264Encoder *ZelH264EncoderConstructLayers(ZelH264Encoder *encoder, ZelAllocator *allocator,
                                              const ZelH264EncCfg *cfg, const ZelH264EncSLyrCfg *const *layerCfgs,
                                              ZelUint32 *status)
{
    ZelUint32 ignored;
    if (status == nullptr)
        status = &ignored;
    *status = ZEL_H264_ERR_MEMORY;
    if (encoder == nullptr || allocator == nullptr || cfg == nullptr)
        return nullptr;
    new (encoder) ZelH264Encoder();
    SetDefaults(encoder);
    const ZelUint32 n = CountLayers(layerCfgs);
    if (n == 0)
    {
        *status = ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
        return nullptr;
    }
    if (!InitObject(encoder, allocator, cfg))
        return nullptr;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 result = BuildStack(encoder, layerCfgs, n);
    if (result == ZEL_H264_OK)
        ZelH264EncFrameControlConfigure(encoder);
    encoder->status = result;
    encoder->settingsChanged = result == ZEL_H264_OK;
    ZelMutexUnlock(&encoder->lock);
    *status = result;
    if (result != ZEL_H264_OK)
    {
        ZelH264EncoderDestruct(encoder);
        return nullptr;
    }
    return encoder;
}

ZelUint32 ZelH264EncoderSetEncCfgs(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                   const ZelH264EncSLyrCfg *layerCfg)
{
    const ZelH264EncSLyrCfg *list[2] = {layerCfg, nullptr};
    return ZelH264EncoderSetEncCfgsLayers(encoder, cfg, layerCfg != nullptr ? list : nullptr);
}

ZelUint32 ZelH264EncoderSetEncCfgsLayers(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                         const ZelH264EncSLyrCfg *const *layerCfgs)
{
    return ZelH264EncoderSetEncCfgs(encoder, cfg, layerCfgs, nullptr);
}

ZelUint32 ZelH264EncoderSetEncCfgsAndProfile(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                             const ZelH264EncSLyrCfg *const *layerCfgs, ZelBool *reconfigured,
                                             ZelUint32 profile)
{
    const ZelUint32 result = ZelH264EncoderSetEncCfgs(encoder, cfg, layerCfgs, reconfigured);
    if (result == ZEL_H264_OK)
    {
        ZelMutexLock(&encoder->lock);
        encoder->cfg.complexityLevel = profile;
        ZelMutexUnlock(&encoder->lock);
    }
    return result;
}

ZelUint32 ZelH264EncoderSetEncCfgs(ZelH264Encoder *encoder, const ZelH264EncCfg *cfg,
                                   const ZelH264EncSLyrCfg *const *layerCfgs, ZelBool *reconfigured)
{
    if (reconfigured != nullptr)
        *reconfigured = ZEL_FALSE;
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    const ZelUint32 n = CountLayers(layerCfgs);
    if (cfg == nullptr || n == 0)
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    const ZelH264EncSLyrCfg *layerCfg = layerCfgs[0];
    ZelH264Encoder *e = encoder;
    ZelMutexLock(&e->lock);
    if (cfg->codecVersion > 3)
    {
        ZelMutexUnlock(&e->lock);
        return ZEL_H264_ERR_UNSUPPORTED_CODEC_VERSION;
    }
    const ZelH264EncCfg &o = e->cfg;
    const ZelH264EncSLyrCfg &os = e->slyr;
    const bool light = n == 1 && e->numSpatialLayers == 1 && e->layersReady && e->threadsReady &&
                       cfg->maxNumThreads == o.maxNumThreads &&
                       cfg->width == o.width && cfg->height == o.height && cfg->windowSharing == o.windowSharing &&
                       cfg->constrainedIntraPredMode == o.constrainedIntraPredMode &&
                       cfg->markAllFramesAsRef == o.markAllFramesAsRef && cfg->oneBitIdrPicId == o.oneBitIdrPicId &&
                       cfg->sarWidth == o.sarWidth && cfg->sarHeight == o.sarHeight &&
                       cfg->codecVersion == o.codecVersion && cfg->annexB == o.annexB &&
                       layerCfg->spatialRatio == os.spatialRatio && layerCfg->numQLyr == os.numQLyr &&
                       layerCfg->temporalMode == os.temporalMode && layerCfg->transform8x8 == os.transform8x8 &&
                       layerCfg->qLyr[0].entropyMode == os.qLyr[0].entropyMode &&
                       (layerCfg->qLyr[0].rc.rcMethod != 0) == (os.qLyr[0].rc.rcMethod != 0) &&
                       layerCfg->tLyr[0].me.method == os.tLyr[0].me.method &&
                       (os.tLyr[0].me.method != 2 ||
                        memcmp(&layerCfg->tLyr[0].me.hme, &os.tLyr[0].me.hme, sizeof os.tLyr[0].me.hme) == 0);
    ZelUint32 result = ZEL_H264_OK;
    if (light)
    {
        e->cfg = *cfg;
        const ZelH264EncRcCfg &rc = layerCfg->qLyr[0].rc;
        if (rc.maxQp >= rc.minQp && rc.maxQp - rc.minQp < 15)
        {
            const ZelInt32 category = ZelH264EncoderStsLogCategory();
            if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, category))
                ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, category, __FILE__, __LINE__, __func__,
                             "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation might not work "
                             "properly.",
                             0u, 0u, rc.maxQp - rc.minQp, 15u);
        }
        e->slyr.qLyr[0].rc = rc;
        e->slyr.qLyr[0].rcExt = layerCfg->qLyr[0].rcExt;
        e->slyr.qLyr[0].deblockOffsetOn = layerCfg->qLyr[0].deblockOffsetOn;
        e->slyr.profileFlag = layerCfg->profileFlag;
        const ZelUint32 n = layerCfg->temporalMode >= 1 && layerCfg->temporalMode <= 4 ? layerCfg->temporalMode : 0;
        for (ZelUint32 t = 0; t < n; t++)
            e->slyr.tLyr[t] = layerCfg->tLyr[t];
        if (e->layer.hmeLevels != nullptr || e->dependencyId > 0)
            e->layer.rateControlMethod = rc.rcMethod;
        if (e->rcOn)
        {
            ZelH264RcState *r = &e->rc;
            r->method = rc.rcMethod;
            r->minQp = rc.minQp;
            r->maxQp = rc.maxQp;
            r->tl2Delta = (ZelInt32)e->slyr.tLyr[1].deltaQp;
            r->tl3Delta = (ZelInt32)e->slyr.tLyr[2].deltaQp;
            r->atbaOn = rc.atbaOn;
            r->configuredRatio[0] = r->configuredRatio[1] = ((ZelInt64)rc.tbaRatio0 << 20) / 100;
            r->configuredRatio[2] = ((ZelInt64)rc.tbaRatio2 << 20) / 100;
            r->configuredRatio[3] = ((ZelInt64)rc.tbaRatio3 << 20) / 100;
        }
    }
    else
    {
        DestroyStack(e);
        e->cfg = *cfg;
        e->layer = ZelH264EncLayer();
        e->rc.~ZelH264RcState();
        new (&e->rc) ZelH264RcState();
        e->frames = 0;
        result = BuildStack(e, layerCfgs, n);
        if (result != ZEL_H264_OK)
            DestroyStack(e);
        else
        {
            e->forceIntra.store(1, std::memory_order_relaxed);
            e->settingsChanged = ZEL_TRUE;
            ZelH264EncFrameControlConfigure(e);
            if (reconfigured != nullptr)
                *reconfigured = ZEL_TRUE;
        }
        e->status = result;
    }
    PublishRateGeometry(e);
    ZelMutexUnlock(&e->lock);
    return result;
}

void ZelH264EncoderDestruct(ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    DestroyStack(encoder);
    ZelMutexUnlock(&encoder->lock);
    ZelMutexDestruct(&encoder->barrierLock);
    ZelMutexDestruct(&encoder->lock);
}

ZelUint32 ZelH264EncoderGetEncodedFrameCount(ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return 0;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 count =
        ZelGdFrameHistoryCountEncoded(&encoder->gd.history, encoder->frameRate.load(std::memory_order_relaxed));
    ZelMutexUnlock(&encoder->lock);
    return count;
}

ZelBool ZelH264EncoderIsFrameDropped(const ZelH264Encoder *encoder)
{
    return encoder != nullptr && encoder->frameDropped.load(std::memory_order_relaxed) != 0;
}

ZelUint32 ZelH264EncoderSetLayerBitrate(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 q, ZelUint32 kbps)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (s > 2 || s >= encoder->numSpatialLayers)
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    if (q > 0)
        return ZEL_H264_ERR_INVALID_QUALITY_LAYER;
    if (kbps == 0)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelMutexLock(&encoder->lock);
    ZelH264Encoder *l = s == 0 ? encoder : encoder->upper[s - 1];
    l->assignedRate = kbps;
    if (s > 0)
        l->layerRate = kbps;
    ZelMutexUnlock(&encoder->lock);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncoderGetNumSpatialLayers(const ZelH264Encoder *encoder)
{
    return encoder != nullptr ? encoder->numSpatialLayers : 0;
}

ZelH264Encoder *ZelH264EncoderGetLayerEncoder(ZelH264Encoder *encoder, ZelUint32 layer)
{
    if (encoder == nullptr || layer >= encoder->numSpatialLayers || layer >= ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS)
        return nullptr;
    return layer == 0 ? encoder : encoder->upper[layer - 1];
}

void ZelH264EncPlaceRefreshMarks(ZelH264EncLayer *layer, ZelBool boundaries)
{
    const ZelUint32 n = layer->refreshPeriod;
    if (n == 0 || layer->refreshMap == nullptr)
        return;
    layer->refreshPhase = (layer->refreshPhase + layer->mbCount) % n;
    ZelUint32 p = layer->refreshPhase;
    for (ZelUint32 i = 0; i < layer->mbCount; i++)
    {
        const bool inter = layer->macroblocks[i].type >= ZEL_H264_MB_INTER;
        const bool boundary = boundaries && layer->boundaryFlags != nullptr && layer->boundaryFlags[i] != 0;
        if (inter && (i == p || boundary))
        {
            layer->refreshMap[i] = 1;
            if (layer->boundaryFlags != nullptr)
                layer->boundaryFlags[i] = 0;
        }
        else
            layer->refreshMap[i] = 0;
        if (i == p)
            p += n;
    }
}

void ZelH264EncoderSetIntraRefreshCycle(ZelH264Encoder *encoder, ZelUint32 frames)
{
    if (encoder != nullptr)
        encoder->intraRefreshCycle.store(frames, std::memory_order_relaxed);
}

void ZelH264EncoderSetIntraRefresh(ZelH264Encoder *encoder, ZelBool on)
{
    if (encoder == nullptr)
        return;
    encoder->intraRefreshCycle.store(on ? 50 : 0, std::memory_order_relaxed);
    encoder->intraRefreshOn.store(on ? 1 : 0, std::memory_order_relaxed);
}

ZelUint32 ZelH264EncoderGetIntraRefreshCycle(const ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return 0;
    return ZelH264RefreshPeriodCoprime(encoder->layer.mbCount,
                                       encoder->intraRefreshCycle.load(std::memory_order_relaxed));
}

ZelBool ZelH264EncoderIsIntraRefreshOn(const ZelH264Encoder *encoder)
{
    return encoder != nullptr && ZelH264EncoderGetIntraRefreshCycle(encoder) > 0 &&
           encoder->intraRefreshOn.load(std::memory_order_relaxed) != 0;
}

ZelUint32 ZelH264EncoderSetTargetBitRate(ZelH264Encoder *encoder, ZelUint32 kbps)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (kbps == 0)
        return ZEL_H264_ERR_INVALID_VALUE;
    encoder->targetBitrate.store(kbps, std::memory_order_relaxed);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncoderSetFrameRate(ZelH264Encoder *encoder, ZelUint32 fps)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (fps == 0)
        return ZEL_H264_ERR_INVALID_VALUE;
    if (fps < 123)
        encoder->frameRate.store(fps, std::memory_order_relaxed);
    return ZEL_H264_OK;
}

void ZelH264EncoderForceIntra(ZelH264Encoder *encoder)
{
    if (encoder != nullptr)
        encoder->forceIntra.store(1, std::memory_order_relaxed);
}

ZelUint32 ZelH264EncoderSetNominalPacketOverhead(ZelH264Encoder *encoder, ZelUint32 layer, ZelUint32 t,
                                                 ZelUint32 bits)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (layer > 5)
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    if (t > 3)
        return ZEL_H264_ERR_INVALID_TEMPORAL_LAYER;
    ZelMutexLock(&encoder->lock);
    encoder->nominalPacketOverhead[layer][t] = bits;
    encoder->settingsChanged = ZEL_TRUE;
    ZelMutexUnlock(&encoder->lock);
    return ZEL_H264_OK;
}

void ZelH264EncoderSetOverheadCallback(ZelH264Encoder *encoder, ZelH264EncOverheadCallback callback,
                                       void *userData)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    encoder->overheadCallback = callback;
    encoder->overheadUserData = userData;
    ZelMutexUnlock(&encoder->lock);
}

ZelUint32 ZelH264EncPacketOverheadBits(ZelUint32 sizeLimit, ZelUint32 totalBytes, ZelUint32 slices,
                                       ZelUint32 threads, ZelBool estimate, ZelUint32 bitsPerPacket)
{
    if (sizeLimit == 0)
        return 0;
    const ZelInt64 packets = estimate ? (ZelInt64)(totalBytes / sizeLimit) + 1 : (ZelInt64)threads;
    const ZelInt64 extra = (ZelInt64)slices + packets - (ZelInt64)threads;
    return extra > 0 ? (ZelUint32)(extra * bitsPerPacket) : 0;
}

ZelUint32 ZelH264EncoderSetGdEnabled(ZelH264Encoder *encoder, ZelBool on)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    const ZelUint8 value = on ? 1 : 0;
    if (encoder->cfg.gd.enabled != value)
    {
        encoder->cfg.gd.enabled = value;
        encoder->settingsChanged = ZEL_TRUE;
    }
    ZelMutexUnlock(&encoder->lock);
    return ZEL_H264_OK;
}

void ZelH264EncoderSetGdPaused(ZelH264Encoder *encoder, ZelBool paused)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    encoder->gd.paused = paused ? 1 : 0;
    ZelMutexUnlock(&encoder->lock);
}

ZelBool ZelH264EncoderIsGdPaused(ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&encoder->lock);
    const ZelBool paused = encoder->gd.paused ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&encoder->lock);
    return paused;
}

ZelUint32 ZelH264EncoderGetNumCodecThreads(const ZelH264Encoder *encoder)
{
    return encoder != nullptr ? encoder->numCodecThreads : 0;
}

void ZelH264EncoderSetInterLayerPrediction(ZelH264Encoder *encoder, ZelBool on)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    encoder->interLayerPrediction.store(on ? 1 : 0, std::memory_order_relaxed);
    for (ZelH264Encoder *upper : encoder->upper)
        if (upper != nullptr)
            upper->interLayerPrediction.store(on ? 1 : 0, std::memory_order_relaxed);
    ZelMutexUnlock(&encoder->lock);
}

void ZelH264EncoderSetDeblockNonReference(ZelH264Encoder *encoder, ZelBool on)
{
    if (encoder != nullptr)
        encoder->deblockNonReference.store(on ? 1 : 0, std::memory_order_relaxed);
}

void ZelH264EncoderSetUpperLayerDeblocking(ZelH264Encoder *encoder, ZelInt32 sliceIdc, ZelInt32 interLayerIdc)
{
    if (encoder == nullptr || sliceIdc > 6 || interLayerIdc > 6)
        return;
    const ZelUint32 packed = (ZelUint32)(sliceIdc < 0 ? 0 : sliceIdc + 1) |
                             ((ZelUint32)(interLayerIdc < 0 ? 0 : interLayerIdc + 1) << 8);
    encoder->upperDeblocking.store(packed, std::memory_order_relaxed);
}

const ZelH264Picture *ZelH264EncoderGetReconstruction(const ZelH264Encoder *encoder)
{
    return encoder != nullptr ? encoder->layer.reconstruction : nullptr;
}

namespace {

// The parameter sets of every layer and the two SEI messages, on thread 0,
// in front of an IDR picture.
ZelUint32 EmitParameterSets(ZelH264Encoder *e)
{
    ZelUint32 result = ZEL_H264_OK;
    for (ZelUint32 s = 0; s < e->numSpatialLayers && result == ZEL_H264_OK; s++)
        result = EmitUnit(e, [e, s](ZelH264EncOutputBuffer *b) { return ZelH264EncoderWriteSpsNal(e, s, b); });
    for (ZelUint32 s = 0; s < e->numSpatialLayers && result == ZEL_H264_OK; s++)
        result = EmitUnit(e, [e, s](ZelH264EncOutputBuffer *b) {
            ZelUint32 count = 0;
            return ZelH264EncoderWritePpsNals(e, s, b, 1, &count);
        });
    for (ZelUint32 type : {24u, 5u})
        if (result == ZEL_H264_OK)
        {
            ZelH264EncOutputBuffer buffer = {};
            ZelUint32 limit = 0;
            if (!e->getBuffer(0, &buffer, &limit, e->userData) || buffer.data == nullptr)
                result = ZEL_H264_ERR_OUTPUT_BUFFER_MEMORY;
            else
            {
                result = ZelH264EncoderGetSei(e, type, &buffer);
                if (result != ZEL_H264_OK)
                    buffer.length = 0;
                e->putBuffer(0, &buffer, e->userData);
            }
        }
    return result;
}

// The hierarchical search of a P picture, over the codec threads' ranges;
// every picture coded over loses its decimated copies first.
ZelUint32 SearchHierarchically(ZelH264Encoder *e)
{
    ZelH264EncLayer *layer = &e->layer;
    ZelH264EncHmeForgetCopies(e->current);
    if (e->idr || e->allSkip)
        return ZEL_H264_OK;
    ZelH264EncHmeBands bands;
    bands.count = e->numCodecThreads;
    bands.crew = bands.count > 1 ? e->crew : nullptr;
    // The temporal candidates of the assisted rate-control methods, for the
    // frame activity and the P decision.
    for (ZelUint32 t = 0; t < bands.count; t++)
        bands.contexts[t] = AssistedRateControl(e) ? &e->contexts[t].me : nullptr;
    // The search QP of each slot: the rate control's reference QPs, or the
    // fixed QPs of the slots.
    ZelUint32 qp[4];
    for (ZelUint32 slot = 0; slot < 4; slot++)
        qp[slot] = e->rcOn ? e->rc.referenceQp[slot] : ZelH264EncoderSlotQp(&e->slyr, slot);
    return ZelH264EncHmeSearchPicture(layer, qp, (ZelUint32)e->position, &bands);
}

// Codes the layer's picture from its source picture, which the
// preprocessing stage has filled.
ZelUint32 ZelH264EncEncodeLayerPicture(ZelH264Encoder *e, ZelH264EncFrameInfo *info)
{
    ZelH264EncLayer *layer = &e->layer;
    ZelUint32 result = PrepareInterLayer(e);
    if (result != ZEL_H264_OK)
        return result;
    result = ZelH264EncoderSetupLayerFrame_(e);
    if (result == ZEL_H264_OK && e->idr && e->dependencyId == 0)
        result = EmitParameterSets(e);
    if (result == ZEL_H264_OK && layer->hmeLevels != nullptr)
        result = SearchHierarchically(e);
    if (result == ZEL_H264_OK && FrameQpAfterSearch(e))
    {
        ChooseFrameQp(e);
        SetHeaderQp(e);
    }
    if (result == ZEL_H264_OK)
    {
        const ZelUint32 T = e->numCodecThreads;
        for (ZelUint32 t = 0; t < T; t++)
        {
            ZelH264EncSliceContext *c = &e->contexts[t];
            c->mbsCoded = c->bytes = c->slices = 0;
            c->textureBits = c->qpSum = 0;
            c->refreshSteps = 0;
            c->result = ZEL_H264_OK;
            c->firstSlice.store(0, std::memory_order_relaxed);
            c->lastSlice.store(0, std::memory_order_relaxed);
        }
        e->rangesLeft.store(T, std::memory_order_relaxed);
        ZelH264EncCrewRun(T > 1 ? e->crew : nullptr, CodeRanges, e);
        ZelUint32 bytes = 0, slices = 0;
        ZelUint64 texture = 0, qpSum = 0;
        for (ZelUint32 t = 0; t < T; t++)
        {
            const ZelH264EncSliceContext *c = &e->contexts[t];
            if (c->result != ZEL_H264_OK && result == ZEL_H264_OK)
                result = c->result;
            bytes += c->bytes;
            slices += c->slices;
            texture += c->textureBits;
            qpSum += c->qpSum;
            ZelRcAddRefreshSteps(&e->rc, c->refreshSteps);
        }
        if (result == ZEL_H264_OK && BoundariesMarkedByRanges(e))
        {
            const ZelUint32 w = layer->widthInMbs;
            for (ZelUint32 t = 0; t < T; t++)
            {
                const ZelH264EncSliceContext *c = &e->contexts[t];
                if (c->firstMb <= c->lastMb)
                    ZelRcMarkMotionBoundaries(&e->rc, layer,
                                              c->lastMb >= c->firstMb + w ? c->lastMb - w + 1 : c->firstMb, c->lastMb);
            }
            e->rc.boundariesMarked = 1;
        }
        if (result == ZEL_H264_OK && T > 1 && e->balanceRanges.load(std::memory_order_relaxed))
        {
            ZelUint32 first[ZEL_H264_ENCODER_MAX_THREADS], last[ZEL_H264_ENCODER_MAX_THREADS];
            ZelUint64 elapsed[ZEL_H264_ENCODER_MAX_THREADS];
            for (ZelUint32 t = 0; t < T; t++)
            {
                first[t] = e->contexts[t].firstMb;
                last[t] = e->contexts[t].lastMb;
                elapsed[t] = e->contexts[t].elapsed;
            }
            // The new ranges apply from the next picture.
            ZelH264EncBalanceRanges(first, last, elapsed, T, layer->widthInMbs, layer->heightInMbs);
            for (ZelUint32 t = 0; t < T; t++)
            {
                e->contexts[t].firstMb = first[t];
                e->contexts[t].lastMb = last[t];
            }
        }
        ZelUint32 overhead = 0;
        if (result == ZEL_H264_OK)
        {
            const ZelUint32 level = e->slot == 0 ? 0 : e->slot == 2 ? 1 : 2;
            overhead = e->overheadCallback != nullptr
                           ? e->overheadCallback(e->overheadUserData)
                           : ZelH264EncPacketOverheadBits(e->contexts[0].sizeLimit, bytes, slices, T,
                                                          e->cfg.estimatePacketCount ? ZEL_TRUE : ZEL_FALSE,
                                                          e->nominalPacketOverhead[0][level]);
        }
        if (result == ZEL_H264_OK && e->rcOn && !e->allSkip)
        {
            e->rc.mbQpSum += qpSum;
            ZelRcUpdateAfterFrame(&e->rc, layer, &e->gdView, e->dependencyId, e->position, (ZelInt64)bytes * 8,
                                  (ZelInt64)texture, overhead);
        }
        if (info != nullptr)
        {
            info->bytes = bytes;
            info->slices = slices;
            info->temporalId = e->slot;
            info->qp = e->sliceQp;
            info->averageQp = layer->mbCount ? (ZelUint32)((qpSum + layer->mbCount / 2) / layer->mbCount) : 0;
            info->idr = e->idr;
            info->reference = e->reference;
            info->allSkip = e->allSkip;
            info->overheadBits = overhead;
        }
    }
    // A skipped picture of a layer that predicts from the one below takes
    // that layer's motion and intra texture, which need not leave its edges
    // unfiltered (the lower layer may be coded as usual): like a decoder, the
    // encoder filters the whole picture, across the ranges' skipped slices,
    // once every range is done.
    if (result == ZEL_H264_OK && e->allSkip && e->interLayer &&
        (e->reference || e->deblockNonReference.load(std::memory_order_relaxed)))
        ZelH264DeblockMbs(layer->reconstruction, layer->macroblocks, layer->availability, layer->widthInMbs, 0,
                          layer->mbCount - 1, ZEL_TRUE);
    if (result == ZEL_H264_OK && e->allSkip && e->interLayer && layer->upperLayer != nullptr &&
        layer->texture != nullptr)
        ZelH264DeblockIntraForInterLayer(layer->texture, layer->macroblocks, layer->widthInMbs, layer->availability,
                                         0, layer->mbCount - 1, InterLayerDeblockIdc(e), 0, 0, ZEL_TRUE);
    if (result == ZEL_H264_OK && !e->reference && !e->allSkip &&
        e->deblockNonReference.load(std::memory_order_relaxed))
        ZelH264DeblockMbs(layer->reconstruction, layer->macroblocks, layer->availability, layer->widthInMbs, 0,
                          layer->mbCount - 1, e->interLayer ? ZEL_TRUE : ZEL_FALSE);
    // The second stage of the two-stage filter modes a test asked for, once
    // every slice had its first.
    if (result == ZEL_H264_OK && !e->allSkip && e->upperDeblocking.load(std::memory_order_relaxed) != 0)
    {
        if (e->reference || e->deblockNonReference.load(std::memory_order_relaxed))
            ZelH264DeblockSliceBoundaries(layer->reconstruction, layer->macroblocks, layer->availability,
                                          layer->widthInMbs, layer->mbCount, e->interLayer ? ZEL_TRUE : ZEL_FALSE);
        if (layer->upperLayer != nullptr && layer->texture != nullptr)
            ZelH264DeblockIntraBoundariesForInterLayer(layer->texture, layer->macroblocks, layer->widthInMbs,
                                                       layer->availability, layer->mbCount, InterLayerDeblockIdc(e),
                                                       0, 0, e->interLayer ? ZEL_TRUE : ZEL_FALSE);
    }
    if (result == ZEL_H264_OK)
    {
        FinishPicture(e);
        if (e->settingsChanged && !e->cfg.windowSharing && e->dependencyId == 0)
        {
            ZelH264EncoderOutputSettings_(e);
            e->settingsChanged = ZEL_FALSE;
        }
    }
    else
    {
        // The references may hold a partly coded picture: start again.
        e->forceIntra.store(1, std::memory_order_relaxed);
    }
    return result;
}

// The filter level of the top layer's smoothing: its rate control's
// spatial-filtering setting (the denoise level for camera pictures of more
// than 2,024 macroblocks, else none) fixes it on a slot-0 picture, or lets
// the rate control move it (setting 1).
ZelUint32 FilterLevel(ZelH264Encoder *base, ZelH264Encoder *top, ZelUint32 slot)
{
    if (!top->rcOn)
        return 0;
    ZelH264RcState *r = &top->rc;
    r->spatialFiltering =
        (ZelUint8)(base->cfg.windowSharing == 0 && top->layer.mbCount > 2024 ? base->cfg.denoiseLevel : 0);
    if (slot == 0 && r->spatialFiltering != 1)
        r->filterLevel = r->spatialFiltering == 2 ? 1u : r->spatialFiltering == 3 ? 2u : 0u;
    return r->filterLevel > 2 ? 2u : r->filterLevel;
}

// The lowest layer the background flags are carried down to: the linked
// chain's bottom below the top layer.
ZelH264Encoder *BackgroundLowestLayer(ZelH264Encoder *e)
{
    ZelUint32 reached = e->numSpatialLayers - 1;
    while (reached > 0 && e->upper[reached - 1]->layer.lowerLayer != nullptr)
        reached--;
    return reached == 0 ? e : e->upper[reached - 1];
}

// The background flags the stage left in the top layer's analysis records,
// filtered and carried down through the linked lower layers (the stage's
// bands measured the lowest one's zero-vector costs against the picture it
// is about to predict from). Run once over whole layers on the caller's
// thread: the filter reads its neighbours as the raster-order pass left
// them, so bands running side by side would depend on their timing.
void UpdateBackgroundMaps(ZelH264Encoder *e, ZelH264Encoder *top)
{
    const ZelUint32 n = e->numSpatialLayers;
    ZelUint32 first[3] = {}, last[3] = {};
    for (ZelUint32 s = 0; s < n; s++)
        last[s] = (s == 0 ? e : e->upper[s - 1])->layer.mbCount - 1;
    // The lowest linked layer's list, built for the picture before the
    // preprocessing stage.
    if (BackgroundLowestLayer(e)->layer.dpb == nullptr)
        return;
    ZelH264EncUpdateBackgroundMap(&top->layer, n - 1, first, last);
}

// Runs the preprocessing stage for the picture about to be coded: the top
// layer then codes from the stage's working picture, every lower layer
// from its source picture, which the stage has filled.
ZelUint32 Preprocess(ZelH264Encoder *e, const ZelUint8 *const planes[3], const ZelInt32 pitches[3])
{
    const ZelUint32 n = e->numSpatialLayers;
    ZelH264Encoder *top = n == 1 ? e : e->upper[n - 2];
    const bool idr = e->frames == 0 || e->forceIntra.load(std::memory_order_relaxed) != 0;
    ZelH264EncPreprocFrame f = {};
    for (ZelUint32 p = 0; p < 3; p++)
    {
        f.planes[p] = planes[p];
        f.pitches[p] = pitches[p];
    }
    f.visibleWidth = top->codedWidth;
    f.visibleHeight = top->codedHeight;
    f.position = idr ? 0 : (ZelUint32)e->position;
    f.pictureCount = idr ? 0 : top->frames;
    const ZelUint32 topSlot = idr ? 0 : top->slot;
    f.filterLevel = FilterLevel(e, top, topSlot);
    f.measureOnly = e->cfg.gdTopLayerMode == 1 && topSlot == 3;
    f.profileFlag = e->slyr.profileFlag;
    f.cfg = &e->cfg;
    f.analysis = top->layer.analysis;
    f.source = &top->layer.source;
    f.numLayers = n;
    for (ZelUint32 s = 0; s < n; s++)
        f.layerSources[s] = &(s == 0 ? e : e->upper[s - 1])->layer.source;
    f.baseHeight = e->layer.height;
    f.crew = e->crew;
    f.threads = e->numCodecThreads;
    // The references coded since the last picture get their half-sample
    // planes, unless this picture restarts every layer with an IDR picture.
    for (ZelUint32 s = 0; s < n; s++)
    {
        ZelH264Encoder *l = s == 0 ? e : e->upper[s - 1];
        for (ZelUint32 k = 0; k < l->numHalfPlanesDue && !idr; k++)
        {
            ZelH264Picture *p = l->halfPlanesDue[k];
            if (p->inUse)
                f.halfPlanes[f.numHalfPlanes++] = p;
        }
        l->numHalfPlanesDue = 0;
    }
    ZelH264Encoder *low = BackgroundLowestLayer(e);
    if (f.pictureCount != 0 && low->layer.dpb != nullptr)
        f.zeroCostLayer = &low->layer;
    const ZelUint32 result = ZelImagePreprocess_(e->preproc, &f);
    if (result == ZEL_H264_OK && f.pictureCount != 0)
        UpdateBackgroundMaps(e, top);
    // Until the next picture, the top layer's source is the working
    // picture (a view of the stage's history picture).
    top->layer.sourcePicture = &e->preproc->working;
    return result;
}

}  // namespace

ZelUint32 ZelH264EncoderEncodeFrame(ZelH264Encoder *encoder, const ZelUint8 *const planes[3], const ZelInt32 pitches[3],
                                    ZelUint32 width, ZelUint32 height, ZelH264EncOutputBufferCallback getBuffer,
                                    ZelH264EncEncodedBufferCallback putBuffer, void *userData,
                                    ZelH264EncFrameInfo *info)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (planes == nullptr || pitches == nullptr || getBuffer == nullptr || putBuffer == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelH264Encoder *e = encoder;
    ZelMutexLock(&e->lock);
    const ZelInt32 category = ZelH264EncoderStsLogCategory();
    // A failed reconfiguration leaves no layers until a later one succeeds.
    if (!e->layersReady || !e->threadsReady)
    {
        ZelMutexUnlock(&e->lock);
        if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_ERROR, category))
            ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, category, __FILE__, __LINE__, __func__,
                         "Error! Encoder not constructed/configured correctly.");
        return ZEL_H264_ERR_GENERAL;
    }
    // A larger picture is coded in its configured top-left area.
    if (width < e->cfg.width || height < e->cfg.height)
    {
        const ZelUint32 configuredWidth = e->cfg.width, configuredHeight = e->cfg.height;
        ZelMutexUnlock(&e->lock);
        if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, category))
            ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, category, __FILE__, __LINE__, __func__,
                         "Encoder not configured to encode the input resolution (%d x %d), configured to encode "
                         "%d x %d",
                         (int)width, (int)height, (int)configuredWidth, (int)configuredHeight);
        return ZEL_H264_ERR_RESOLUTION_MISMATCH;
    }
    e->getBuffer = getBuffer;
    e->putBuffer = putBuffer;
    e->userData = userData;
    ZelH264EncFrameControlBegin(e);

    // Graceful degradation at a reduced temporal level drops whole input
    // pictures (never an IDR picture).
    const bool idrDue = e->frames == 0 || e->forceIntra.load(std::memory_order_relaxed) != 0;
    if (ZelH264EncFrameControlDropFrame(e, idrDue ? ZEL_TRUE : ZEL_FALSE))
    {
        if (info != nullptr)
            *info = ZelH264EncFrameInfo();
        ZelH264EncFrameControlEnd(e);
        ZelMutexUnlock(&e->lock);
        return ZEL_H264_OK;
    }

    ZelH264EncFrameControlPictureType(e);
    const ZelUint32 n = e->numSpatialLayers;
    for (ZelUint32 s = 0; s < n; s++)
        BeginLayerPicture(s == 0 ? e : e->upper[s - 1], idrDue ? ZEL_TRUE : ZEL_FALSE);
    ZelUint32 result = Preprocess(e, planes, pitches);
    // Every layer's coded and packet-overhead bits, for the window-sharing line.
    ZelUint64 frameBits = 0;
    ZelH264EncFrameInfo layerInfo = info != nullptr ? *info : ZelH264EncFrameInfo();
    if (result == ZEL_H264_OK)
    {
        result = ZelH264EncEncodeLayerPicture(e, &layerInfo);
        if (info != nullptr)
            *info = layerInfo;
    }
    if (result == ZEL_H264_OK)
    {
        frameBits += 8ull * layerInfo.bytes + layerInfo.overheadBits;
        ZelH264EncFrameControlAfterLayer(e, 0);
    }
    for (ZelUint32 s = 1; s < n && result == ZEL_H264_OK; s++)
    {
        ZelH264Encoder *upper = e->upper[s - 1];
        upper->getBuffer = getBuffer;
        upper->putBuffer = putBuffer;
        upper->userData = userData;
        // Every layer follows the base layer's IDR pictures and slots.
        upper->forceIntra.store(e->idr ? 1 : 0, std::memory_order_relaxed);
        upper->frameRate.store(e->frameRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
        upper->deblockNonReference.store(e->deblockNonReference.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
        upper->upperDeblocking.store(e->upperDeblocking.load(std::memory_order_relaxed), std::memory_order_relaxed);
        upper->balanceRanges.store(e->balanceRanges.load(std::memory_order_relaxed), std::memory_order_relaxed);
        upper->resetTl0IndexAtIdr = e->resetTl0IndexAtIdr;
        upper->intraRefreshOn.store(e->intraRefreshOn.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // A layer held to the rate model takes the QP range of the layer below.
        const ZelH264Encoder *below = s == 1 ? e : e->upper[s - 2];
        if (upper->rcOn && below->rcOn && upper->slyr.qLyr[0].rc.bitrateLimitOn)
        {
            upper->rc.minQp = below->rc.minQp;
            upper->rc.maxQp = below->rc.maxQp;
        }
        // The settings changed since construction (luma remapping, graceful
        // degradation, packet estimate and the like) apply to every layer;
        // a pause of graceful degradation repeats every layer's picture.
        const ZelUint32 threads = upper->cfg.maxNumThreads;
        upper->cfg = e->cfg;
        upper->cfg.maxNumThreads = threads;
        // A skipped picture (paused, or a slot graceful degradation thinned)
        // repeats the layer's reference.
        upper->gd.paused = ZelH264EncFrameControlSkipLayer(e, s) ? 1 : 0;
        upper->gd.temporalLevel = e->gd.temporalLevel;
        // The layer's packet overhead: its row of the table, or the caller's measure.
        memcpy(upper->nominalPacketOverhead[0], e->nominalPacketOverhead[s], sizeof e->nominalPacketOverhead[s]);
        upper->overheadCallback = e->overheadCallback;
        upper->overheadUserData = e->overheadUserData;
        e->codingLayer.store(s, std::memory_order_relaxed);
        layerInfo = ZelH264EncFrameInfo();
        result = ZelH264EncEncodeLayerPicture(upper, &layerInfo);
        e->codingLayer.store(0, std::memory_order_relaxed);
        if (result != ZEL_H264_OK)
            e->forceIntra.store(1, std::memory_order_relaxed);
        else
        {
            frameBits += 8ull * layerInfo.bytes + layerInfo.overheadBits;
            ZelH264EncFrameControlAfterLayer(e, s);
        }
    }
    if (result == ZEL_H264_OK && e->cfg.windowSharing)
    {
        const ZelInt32 sharing = ZelH264EncoderAppSharingLogCategory();
        if (sharing >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, sharing))
        {
            const ZelH264Encoder *top = n > 1 ? e->upper[n - 2] : e;
            ZelLogPrintf(ZEL_LOG_LEVEL_INFO, sharing, __FILE__, __LINE__, __func__,
                         "Assigned Rate = %d, TId = %u, QP = %u, Bits Produced = %u kbits",
                         (int)e->targetBitrate.load(std::memory_order_relaxed), e->slot, top->sliceQp,
                         (unsigned)(frameBits / 1000));
        }
    }
    if (result == ZEL_H264_OK)
        ZelH264EncFrameControlEnd(e);
    else
        e->forceIntra.store(1, std::memory_order_relaxed);
    // The codec threads sleep until the next picture.
    ZelH264EncCrewRest(e->crew);
    ZelMutexUnlock(&e->lock);
    return result;
}

ZelUint32 ZelH264EncoderFormatVersion(char *text, ZelUint32 size, ZelUint32 codecVersion)
{
    const ZelUint32 v = ZelGetLibraryVersion();
    const int n = snprintf(text, size, "%d:%d.%d.%d.%d", (int)codecVersion, (int)(v >> 24), (int)((v >> 16) & 0xFF),
                           (int)((v >> 8) & 0xFF), (int)(v & 0xFF));
    return n < 0 ? 0 : (ZelUint32)n;
}

ZelUint32 ZelH264EncoderPutSarvoCodecVersionNumberInSei(ZelAllocator *allocator, ZelUint32 codecVersion,
                                                        ZelH264BitReader *writer)
{
    static const char kId[] = "SarvoCodecVerNum";
    char text[64];
    const ZelUint32 length = ZelH264EncoderFormatVersion(text, sizeof text, codecVersion);
    if (length == 0 || length >= sizeof text)
        return 0;
    ZelH264UserData record;
    ZelH264UserDataConstruct(&record, allocator);
    ZelUint32 bits = 0;
    if (ZelH264UserDataConstructCopy(&record, reinterpret_cast<const ZelUint8 *>(kId),
                                     reinterpret_cast<const ZelUint8 *>(text), length, allocator) != nullptr)
        bits = 8 * (1 + ZelH264UserDataWrite(&record, writer));
    ZelH264UserDataDestruct(&record);
    return bits;
}

ZelUint32 ZelH264EncoderGetSei(ZelH264Encoder *encoder, ZelUint32 payloadType, ZelH264EncOutputBuffer *buffer)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (buffer == nullptr || buffer->data == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer->data, buffer->room);
    const bool annexB = encoder->cfg.annexB != 0;
    ZelH264NalWriteStart(&writer, annexB);
    ZelH264BitWriterNalHeader(&writer, 0, 6);
    ZelH264BitWriterPutBits(&writer, payloadType & 0xFFu, 8);
    ZelUint32 written = 1;
    // Only an allocation can fail the two payloads: that is 3, not a bad SEI.
    bool memory = false;
    if (payloadType == 5)
    {
        written = ZelH264EncoderPutSarvoCodecVersionNumberInSei(encoder->allocator, encoder->cfg.codecVersion,
                                                                &writer);
        memory = written == 0;
    }
    else if (payloadType == 24)
    {
        // Every coded layer, lowest first, with its temporal entries.
        ZelH264ScalabilityLayerSource sources[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {};
        const ZelUint32 n = encoder->numSpatialLayers;
        for (ZelUint32 d = 0; d < n; d++)
        {
            const ZelH264Encoder *l = d == 0 ? encoder : encoder->upper[d - 1];
            ZelH264ScalabilityLayerSource &source = sources[d];
            source.dependencyId = (ZelUint8)d;
            source.referenceDqId = (ZelUint8)(d > 0 ? 16 * (d - 1) : 0);
            source.temporalLayeringMode = (ZelUint8)l->slyr.temporalMode;
            source.widthInMbs = (ZelUint16)l->layer.widthInMbs;
            source.heightInMbs = (ZelUint16)l->layer.heightInMbs;
            source.spsId = l->sps.seq_parameter_set_id;
            source.ppsId = l->pps.pic_parameter_set_id;
        }
        ZelH264ScalabilityInfo info;
        written = 0;
        if (ZelH264ScalabilityInfoConstruct(&info, ZEL_H264_MAX_SCALABILITY_LAYERS, encoder->allocator))
        {
            if (ZelH264ScalabilityInfoFill(&info, sources, n, encoder->frameRate.load(std::memory_order_relaxed)))
                written = ZelH264ScalabilityInfoWrite(&writer, &info);
            ZelH264ScalabilityInfoClear(&info);
        }
        else
            memory = true;
    }
    else if (payloadType == 28)
    {
        // The encoder codes every layer it announces: none is missing.
        ZelH264LayersNotPresent absent;
        ZelH264LayersNotPresentInit(&absent, 0, nullptr);
        written = ZelH264LayersNotPresentWrite(&writer, &absent);
    }
    else if (payloadType == 34)
    {
        // Every layer's dependency representation at the base layer's
        // temporal id, then the index record (its own size byte 1 and the
        // index of the last slot-0 picture). The payload is built apart so
        // that its real payloadSize can lead it: a reader that follows the
        // SEI syntax finds the message's end, where a nesting header right
        // after the payloadType would read as a size of 64.
        ZelUint8 dependencyIds[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {}, qualityIds[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {};
        const ZelUint32 n = encoder->numSpatialLayers < 1 ? 1 : encoder->numSpatialLayers;
        for (ZelUint32 d = 0; d < n; d++)
            dependencyIds[d] = (ZelUint8)d;
        ZelH264ScalableNesting nesting;
        ZelH264Tl0Index index;
        index.tl0_dep_rep_idx = (ZelUint8)encoder->tl0PicIdx;
        ZelUint8 payload[64];
        ZelH264BitReader part;
        ZelH264BitReaderConstruct(&part, payload, sizeof payload);
        written = 0;
        if (ZelH264ScalableNestingInit(&nesting, ZEL_FALSE, n, dependencyIds, qualityIds, (ZelUint8)encoder->slot))
        {
            ZelH264ScalableNestingWrite(&nesting, &part);
            ZelH264Tl0IndexWrite(&part, &index);
            const ZelUint32 size = part.byteIndex;
            if (!ZelH264BitWriterOverflowed(&part) && part.bitInByte == 0 && size < 255)
            {
                written = ZelH264BitWriterPutBits(&writer, size, 8);
                for (ZelUint32 i = 0; i < size; i++)
                    written += ZelH264BitWriterPutBits(&writer, payload[i], 8);
            }
        }
    }
    else
        ZelH264BitWriterPutBits(&writer, 0, 8);  // payloadSize 0
    if (memory)
        return ZEL_H264_ERR_MEMORY;
    if (written == 0)
        return ZEL_H264_ERR_INVALID_SEI;
    ZelH264BitWriterTrailingBits(&writer);
    ZelH264BitWriterPreventEmulation(&writer);
    if (ZelH264BitWriterOverflowed(&writer))
        return ZEL_H264_ERR_BUFFER_TOO_SMALL;
    buffer->length = ZelH264BitWriterBytes(&writer);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncoderWritePrefixNal(ZelH264Encoder *encoder, ZelH264EncOutputBuffer *buffer)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (buffer == nullptr || buffer->data == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelH264SvcNalHeader header = {};
    header.nri = encoder->reference ? 3 : 0;
    header.nalUnitType = 14;
    header.idrFlag = encoder->idr;
    header.noInterLayerPredFlag = 1;
    header.temporalId = (ZelUint8)encoder->slot;
    header.outputFlag = 1;
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer->data, buffer->room);
    ZelH264NalWritePrefix(&writer, &header, 0, encoder->cfg.annexB);
    if (ZelH264BitWriterOverflowed(&writer))
        return ZEL_H264_ERR_BUFFER_TOO_SMALL;
    buffer->length = ZelH264BitWriterBytes(&writer);
    return ZEL_H264_OK;
}

namespace {

const ZelH264Encoder *Layer0(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    if (encoder == nullptr || layer >= encoder->numSpatialLayers || layer >= ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS)
        return nullptr;
    return layer == 0 ? encoder : encoder->upper[layer - 1];
}

// The encoder of the layer whose slices the codec threads hand out.
const ZelH264Encoder *CodingLayer(const ZelH264Encoder *encoder)
{
    const ZelUint32 layer = encoder->codingLayer.load(std::memory_order_relaxed);
    return layer > 0 && layer < encoder->numSpatialLayers ? encoder->upper[layer - 1] : encoder;
}

}  // namespace

ZelUint32 ZelH264EncoderGetLayerDid(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr ? e->dependencyId : 0;
}

ZelUint32 ZelH264EncoderGetLayerQid(const ZelH264Encoder *, ZelUint32)
{
    return 0;
}

ZelUint32 ZelH264EncoderGetLayerTid(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr ? e->shownTemporalId.load(std::memory_order_relaxed) : 0;
}

ZelBool ZelH264EncoderIsLayerIdr(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr && e->shownIdr.load(std::memory_order_relaxed) != 0;
}

ZelUint32 ZelH264EncoderGetLayerTl0PicIdx(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr ? e->shownTl0PicIdx.load(std::memory_order_relaxed) : 0;
}

ZelUint32 ZelH264EncoderGetLayerIdrPicId(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr ? e->shownIdrPicId.load(std::memory_order_relaxed) : 0;
}

ZelUint32 ZelH264EncoderGetLayerSliceQp(const ZelH264Encoder *encoder, ZelUint32 layer)
{
    const ZelH264Encoder *e = Layer0(encoder, layer);
    return e != nullptr ? e->shownSliceQp.load(std::memory_order_relaxed) : 0;
}

void ZelH264EncoderSetResetTl0IndexAtIdr(ZelH264Encoder *encoder, ZelBool flag)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    encoder->resetTl0IndexAtIdr = flag ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&encoder->lock);
}

ZelBool ZelH264EncoderGetSliceTaskFlag(const ZelH264Encoder *encoder, ZelUint32 thread)
{
    if (encoder == nullptr)
        return ZEL_FALSE;
    const ZelH264Encoder *e = CodingLayer(encoder);
    if (e->contexts == nullptr || thread >= e->numCodecThreads)
        return ZEL_FALSE;
    return e->contexts[thread].firstSlice.load(std::memory_order_relaxed) != 0;
}

ZelBool ZelH264EncoderIsLastSlice(const ZelH264Encoder *encoder, ZelUint32 thread)
{
    if (encoder == nullptr)
        return ZEL_FALSE;
    const ZelH264Encoder *e = CodingLayer(encoder);
    if (e->contexts == nullptr || thread >= e->numCodecThreads)
        return ZEL_FALSE;
    return e->contexts[thread].lastSlice.load(std::memory_order_relaxed) != 0;
}

ZelUint32 ZelH264EncoderGetSliceLayer(const ZelH264Encoder *encoder, ZelUint32 thread)
{
    if (encoder == nullptr || thread >= encoder->numCodecThreads)
        return 0;
    return encoder->codingLayer.load(std::memory_order_relaxed);
}

ZelUint32 ZelH264EncoderGetNominalBitRate(const ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return 0;
    const ZelUint64 g = encoder->rateGeometry.load(std::memory_order_relaxed);
    const ZelUint32 layers = (ZelUint32)(g >> 48);
    return ZelH264EncNominalBitRate((ZelUint32)(g & 0xFFFFFFu), (ZelUint32)((g >> 24) & 0xFFFFFFu),
                                    encoder->frameRate.load(std::memory_order_relaxed), layers > 0 ? layers : 1);
}

ZelUint32 ZelH264EncoderGetMaxBitRate(const ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return 0;
    const ZelUint64 g = encoder->rateGeometry.load(std::memory_order_relaxed);
    const ZelUint32 layers = (ZelUint32)(g >> 48);
    return ZelH264EncMaxBitRate((ZelUint32)(g & 0xFFFFFFu), (ZelUint32)((g >> 24) & 0xFFFFFFu),
                                encoder->frameRate.load(std::memory_order_relaxed), layers > 0 ? layers : 1);
}

ZelUint32 ZelH264EncoderGetTemporalMode(const ZelH264Encoder *encoder)
{
    return encoder != nullptr ? encoder->slyr.temporalMode : 0;
}

ZelUint32 ZelH264EncoderGetCodecVersion(const ZelH264Encoder *encoder)
{
    return encoder != nullptr ? encoder->cfg.codecVersion : 0;
}

ZelUint32 ZelH264EncoderGetMaxSpatialLayers(const ZelH264Encoder *)
{
    return 3;
}

ZelUint32 ZelH264EncoderEncodeFromYuv420Image(ZelH264Encoder *encoder, const ZelUint32 frameTypeRequests[3],
                                              const ZelYuv420Image *image, ZelH264EncOutputBufferCallback getBuffer,
                                              ZelH264EncEncodedBufferCallback putBuffer, void *userData,
                                              void *reserved, const ZelUint32 *perLayerValues, ZelUint64 frameAge)
{
    (void)reserved;
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (frameAge != 0)
    {
        ZelMutexLock(&encoder->lock);
        if (encoder->cfg.computeAdaptation == 1)
            ZelH264EncoderSetComputeMode_(&encoder->cfg, &encoder->slyr, frameAge);
        ZelMutexUnlock(&encoder->lock);
    }
    if (image == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    if (frameTypeRequests != nullptr && frameTypeRequests[0] == 3)
        ZelH264EncoderForceIntra(encoder);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(image), ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetUPitch(image),
                                 ZelYuv420ImageGetVPitch(image)};
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    // The caller's value per layer is this picture's double charge of its
    // rate control's buffer (1: half the slot-0 target, slot-0 bits counted
    // twice). The lock is recursive: the values hold for this picture only.
    ZelMutexLock(&encoder->lock);
    const ZelUint32 n = encoder->layersReady ? encoder->numSpatialLayers : 0;
    for (ZelUint32 s = 0; s < n; s++)
        if (ZelH264Encoder *l = ZelH264EncoderGetLayerEncoder(encoder, s))
            l->rc.doubleCharge = (ZelUint8)(perLayerValues != nullptr && perLayerValues[s] != 0);
    const ZelUint32 result =
        ZelH264EncoderEncodeFrame(encoder, planes, pitches, ZelYuv420ImageGetWidth(image),
                                  ZelYuv420ImageGetHeight(image), getBuffer, putBuffer, userData, nullptr);
    for (ZelUint32 s = 0; s < n; s++)
        if (ZelH264Encoder *l = ZelH264EncoderGetLayerEncoder(encoder, s))
            l->rc.doubleCharge = 0;
    ZelMutexUnlock(&encoder->lock);
    return result;
}

void ZelH264EncoderSetLoadBalancing(ZelH264Encoder *encoder, ZelBool on)
{
    if (encoder != nullptr)
        encoder->balanceRanges.store(on ? 1 : 0, std::memory_order_relaxed);
}

void ZelH264EncBalanceRanges(ZelUint32 *first, ZelUint32 *last, const ZelUint64 *elapsed, ZelUint32 count,
                             ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    if (count < 2)
        return;
    ZelUint32 slowest = 0, fastest = 1;
    if (elapsed[0] < elapsed[1])
    {
        slowest = 1;
        fastest = 0;
    }
    for (ZelUint32 k = 2; k < count; k++)
    {
        if (elapsed[k] < elapsed[fastest])
            fastest = k;
        else if (elapsed[k] > elapsed[slowest])
            slowest = k;
    }
    static const ZelUint32 kShare[9] = {100, 100, 60, 50, 40, 30, 20, 20, 20};
    const ZelUint32 d = widthInMbs / 2;
    const ZelUint64 limit = (ZelUint64)heightInMbs * widthInMbs * kShare[count < 9 ? count : 8] / 100;
    if (d == 0 || elapsed[slowest] <= elapsed[fastest] || last[slowest] - first[slowest] <= d ||
        last[fastest] - first[fastest] >= limit)
        return;
    if (fastest < slowest)
    {
        last[fastest] += d;
        for (ZelUint32 k = fastest + 1; k < slowest; k++)
        {
            first[k] += d;
            last[k] += d;
        }
        first[slowest] += d;
    }
    else
    {
        last[slowest] -= d;
        for (ZelUint32 k = slowest + 1; k < fastest; k++)
        {
            first[k] -= d;
            last[k] -= d;
        }
        first[fastest] -= d;
    }
}

namespace {

template <typename Writer>
ZelUint32 WriteParameterSet(ZelH264Encoder *encoder, ZelUint32 layer, ZelH264EncOutputBuffer *buffer, Writer write)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (buffer == nullptr || buffer->data == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelMutexLock(&encoder->lock);
    ZelUint32 result = ZEL_H264_OK;
    const ZelH264Encoder *target = Layer0(encoder, layer);
    if (target == nullptr || !encoder->layersReady)
        result = ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER;
    else
    {
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer->data, buffer->room);
        write(&writer, target);
        if (ZelH264BitWriterOverflowed(&writer))
            result = ZEL_H264_ERR_BUFFER_TOO_SMALL;
        else
            buffer->length = ZelH264BitWriterBytes(&writer);
    }
    ZelMutexUnlock(&encoder->lock);
    return result;
}

}  // namespace

ZelUint32 ZelH264EncoderWriteSpsNal(ZelH264Encoder *encoder, ZelUint32 layer, ZelH264EncOutputBuffer *buffer)
{
    return WriteParameterSet(encoder, layer, buffer, [encoder](ZelH264BitReader *w, const ZelH264Encoder *t) {
        ZelH264SpsWriteNal(w, &t->sps, encoder->cfg.annexB);
    });
}

ZelUint32 ZelH264EncoderWritePpsNals(ZelH264Encoder *encoder, ZelUint32 layer, ZelH264EncOutputBuffer *buffers,
                                     ZelUint32 bufferCount, ZelUint32 *count)
{
    if (count != nullptr)
        *count = 0;
    if (encoder != nullptr && bufferCount == 0)
        return ZEL_H264_ERR_PPS_BUFFER_COUNT;
    const ZelUint32 result =
        WriteParameterSet(encoder, layer, buffers, [encoder](ZelH264BitReader *w, const ZelH264Encoder *t) {
            ZelH264PpsWriteNal(w, &t->pps, encoder->cfg.annexB);
        });
    if (result == ZEL_H264_OK && count != nullptr)
        *count = 1;
    return result;
}

ZelUint32 ZelH264EncoderGetEncCfg(ZelH264Encoder *encoder, ZelH264EncCfg *out)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (out == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    ZelMutexLock(&encoder->lock);
    *out = encoder->cfg;
    ZelMutexUnlock(&encoder->lock);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncoderGetSLyrCfgs(ZelH264Encoder *encoder, ZelH264EncSLyrCfg *out, ZelUint32 count)
{
    if (encoder == nullptr || out == nullptr || count == 0)
        return 0;
    ZelMutexLock(&encoder->lock);
    ZelUint32 n = encoder->numSpatialLayers < count ? encoder->numSpatialLayers : count;
    if (n == 0)
        n = 1;
    for (ZelUint32 s = 0; s < n; s++)
        out[s] = s == 0 ? encoder->slyr : encoder->upper[s - 1]->slyr;
    ZelMutexUnlock(&encoder->lock);
    return n;
}

ZelUint32 ZelH264EncoderSetQp(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 q, ZelUint32 minQp, ZelUint32 maxQp)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (s > 2 || (s != 0 && s >= encoder->numSpatialLayers))
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    if (q != 0)
        return ZEL_H264_ERR_INVALID_QUALITY_LAYER;
    ZelMutexLock(&encoder->lock);
    if (encoder->numSpatialLayers > 1)
    {
        // Several layers: the layer's range is changed in place.
        ZelH264Encoder *l = s == 0 ? encoder : encoder->upper[s - 1];
        ZelH264EncRcCfg rc = l->slyr.qLyr[0].rc;
        ZelUint32 result =
            ZelH264EncRcCfgSetQps(&rc, rc.initialQp, minQp, maxQp) == 0 ? ZEL_H264_OK : ZEL_H264_ERR_INVALID_VALUE;
        if (result == ZEL_H264_OK)
        {
            l->slyr.qLyr[0].rc = rc;
            if (l->rcOn)
            {
                l->rc.minQp = rc.minQp;
                l->rc.maxQp = rc.maxQp;
            }
            encoder->settingsChanged = ZEL_TRUE;
        }
        ZelMutexUnlock(&encoder->lock);
        return result;
    }
    ZelH264EncCfg cfg = encoder->cfg;
    ZelH264EncSLyrCfg layer = encoder->slyr;
    ZelUint32 result = ZelH264EncRcCfgSetQps(&layer.qLyr[0].rc, layer.qLyr[0].rc.initialQp, minQp, maxQp) == 0
                           ? ZEL_H264_OK
                           : ZEL_H264_ERR_INVALID_VALUE;
    if (result == ZEL_H264_OK)
    {
        // The same configuration but its QP range: updated in place.
        result = ZelH264EncoderSetEncCfgs(encoder, &cfg, &layer);
        encoder->settingsChanged = ZEL_TRUE;
    }
    ZelMutexUnlock(&encoder->lock);
    return result;
}

void ZelH264EncoderGetCodingPicture(const ZelH264Encoder *encoder, ZelUint32 *temporalId, ZelBool *idr,
                                    ZelUint32 *sliceQp)
{
    // Set up before the first output of the picture and left alone until
    // its last slice is out; the codec threads start after it was written.
    // The layer being coded answers (the base layer has finished its
    // picture by the time the upper layers hand out theirs).
    encoder = CodingLayer(encoder);
    *temporalId = encoder->slot;
    *idr = encoder->idr ? ZEL_TRUE : ZEL_FALSE;
    *sliceQp = encoder->sliceQp;
}

void ZelH264EncoderGetCodingIndices(const ZelH264Encoder *encoder, ZelUint32 *tl0PicIdx, ZelUint32 *idrPicId)
{
    encoder = CodingLayer(encoder);
    if (encoder->idr)
        *tl0PicIdx = encoder->resetTl0IndexAtIdr ? 0 : encoder->tl0PicIdx;
    else
        *tl0PicIdx = encoder->slot == 0 ? (encoder->tl0PicIdx + 1) & 0xFFu : encoder->tl0PicIdx;
    *idrPicId = encoder->idr ? encoder->idrPicId : encoder->shownIdrPicId.load(std::memory_order_relaxed);
}
