/*
 * Decodes the units that carry the layers above the base layer, each layer in a record of its own
 * that may predict from the one below. Finished pictures return through SvcKeepPicture and are
 * stamped with the access unit number, picturesStarted + 1; later slices, fetching and concealment
 * compare against that stamp. Units may also be spread over row lists: a list is chosen by
 * timestamp, records and outputs are switched to it, and its row is freed once the top layer is
 * out. Switching is refused as busy while slices are decoding.
 */
#include "ZelH264DecoderSvc.h"

#include <string.h>

#include <utility>

#include "ZelH264Decoder.h"
#include "ZelH264Error.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Nal.h"
#include "ZelLog.h"

#define DEC_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace {

const ZelUint64 kMaxMbsPerSvcPicture = 400000;

ZelUint32 SvcCompletedLayers(const ZelH264Decoder *d)
{
    return ZelH264DecoderSvcCompletedLayers(d);
}

// A layer record's output: the cropped picture kept as I420.
void SvcKeepPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    ZelH264DecSvcImage *kept = static_cast<ZelH264DecSvcImage *>(opaque);
    ZelH264Decoder *d = kept->decoder;
    // A picture that could not be kept gets stamp 0, so its layer does not count as complete and
    // the layers above it find their base missing.
    if (!ZelH264DecKeepPicture(&kept->image, &kept->built, picture, d->allocator))
    {
        kept->completedAu = 0;
        return;
    }
    kept->width = picture->width;
    kept->height = picture->height;
    kept->qp = picture->qp;
    // The stamp must be formed the same way here, in ZelH264DecoderSvcCompletedLayers and in
    // ZelH264DecoderSvcGetImage. Adding 1 leaves 0 free to mean no picture, even before the first
    // one is counted.
    kept->completedAu = d->layer.picturesStarted + 1;
    // The position in out.images is the layer index. Records hold an address inside d->out for
    // good, which works because switching lists swaps the contents of d->out and not its place.
    const ZelH264SqLyrData *record = d->svc.records[kept - d->out.images];
    kept->outputFlag = record != nullptr ? record->svc.nal.outputFlag : 1;
}

// The record of layer i, made on first use over the base layer's tables.
ZelH264SqLyrData *SvcRecord(ZelH264Decoder *d, ZelUint32 i)
{
    ZelH264DecSvcState *state = &d->svc;
    if (state->records[i] != nullptr)
        return state->records[i];
    void *storage = ZelAllocatorAllocate(d->allocator, (ZelUint32)sizeof(ZelH264SqLyrData));
    if (storage == nullptr)
        return nullptr;
    ZelH264SqLyrData *record = ZelH264SqLyrDataConstruct(static_cast<ZelH264SqLyrData *>(storage), d->allocator,
                                                         SvcKeepPicture, &d->out.images[i]);
    // Construction failed, so only the raw storage is given back; records[i] is still null and the
    // next slice of the layer tries again.
    if (record == nullptr)
    {
        ZelAllocatorDeallocate(d->allocator, storage, (ZelUint32)sizeof(ZelH264SqLyrData));
        return nullptr;
    }
    // Upper records read the base layer's parameter sets and own none, so a subset SPS stored
    // through the base layer is visible to all of them.
    ZelH264SqLyrDataBorrowSets(record, d->layer.sets);
    ZelH264SqLyrDataSetThreading(record, &d->lock, d->cfg.MaxThreads);
    ZelH264SqLyrDataSetSkippedSlicePool(record, d->skipPoolBuilt ? &d->skipPool : nullptr);
    // A record made while a row list is current must start on that list, or it would fall out of
    // step with the base layer.
    record->list = d->list;
    state->records[i] = record;
    return record;
}

ZelUint32 SvcFail(ZelUint32 code)
{
    // Logs the error's name and hands the code back, so that a caller can report and return in one
    // statement.
    DEC_DEBUG("%s", ZelH264ErrorGetName(code));
    return code;
}

ZelUint32 SvcDecodePrefix(ZelH264Decoder *d, ZelH264BitReader *rbsp, ZelUint8 nri, ZelUint32 *index)
{
    ZelH264SvcNalHeader nal;
    memset(&nal, 0, sizeof nal);
    if (ZelH264ReadSvcNalHeaderExtension(rbsp, &nal) != ZEL_H264_OK)
        return SvcFail(ZEL_H264_ERR_INVALID_BITSTREAM);
    nal.nri = nri;
    // The type is set by hand because the extension reader starts after the NAL header byte that
    // holds it.
    nal.nalUnitType = 14;
    *index = ZelH264DecoderSvcDqIndex(&d->sei, &nal, SvcCompletedLayers(d));
    // The index is a position among the layers to decode, so with two layers only 0 and 1 pass.
    if (*index >= d->numSLyrsToDecode)
    {
        DEC_DEBUG("%s (%u)", ZelH264ErrorGetName(ZEL_H264_ERR_INVALID_SPATIAL_LAYER), *index);
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    }
    ZelUint32 r = ZelGetPrefixNalUnitRbsp(rbsp, &nal, nri, &d->svc.prefixMarking);
    if (r == ZEL_H264_ERR_PREFIX_EXTENSION)
    {
        DEC_DEBUG("Decoding of prefix_nal_unit_additional_extension_flag is not supported");
        return r;
    }
    if (r != ZEL_H264_OK)
        return SvcFail(r);
    // The prefix header is stored only after the whole unit was read; a refused unit leaves the
    // earlier header and prefixSeen as they were.
    d->svc.prefix = nal;
    d->svc.prefixSeen = ZEL_TRUE;
    return ZEL_H264_OK;
}

ZelUint32 SvcDecodeSliceHeader(ZelH264Decoder *d, ZelH264BitReader *rbsp, ZelUint8 nri, const ZelUint8 *unit,
                               ZelUint32 size, ZelUint32 *index)
{
    ZelH264SvcNalHeader nal;
    memset(&nal, 0, sizeof nal);
    if (ZelH264ReadSvcNalHeaderExtension(rbsp, &nal) != ZEL_H264_OK)
        return SvcFail(ZEL_H264_ERR_INVALID_BITSTREAM);
    nal.nri = nri;
    nal.nalUnitType = 20;
    // Taken once, so that the index and the completeness test below rest on the same count even if
    // a layer finishes meanwhile.
    const ZelUint32 completed = SvcCompletedLayers(d);
    const ZelUint32 i = ZelH264DecoderSvcDqIndex(&d->sei, &nal, completed);
    *index = i;
    if (i >= d->numSLyrsToDecode)
    {
        DEC_DEBUG("%s (%u)", ZelH264ErrorGetName(ZEL_H264_ERR_INVALID_SPATIAL_LAYER), i);
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    }
    // A slice of DQ id 0 in scalable extension has no layer below; every
    // other one needs the layers below it complete, and waits (51) while
    // the slices of the layer just below are still decoding.
    if (i == 0)
        return SvcFail(ZEL_H264_ERR_MISSING_BASE_LAYER);
    // With i = 2 and one layer completed, layer 1 is what is missing. If its record is still busy
    // the unit can be offered again later; if it is idle or was never made, waiting would not help
    // and the slice fails.
    if (completed < i)
    {
        const ZelH264SqLyrData *below = i == 1 ? &d->layer : d->svc.records[i - 1];
        if (below != nullptr && ZelH264SqLyrDataBusy(below))
            return ZEL_H264_ERR_DECODER_BUSY;
        return SvcFail(ZEL_H264_ERR_MISSING_BASE_LAYER);
    }

    ZelH264DecSvcLayer *layer = &d->svc.layers[i];
    // The base layer keeps its header and syntax in d->layer, the upper layers in svc.layers,
    // hence the special case for layer 1.
    const ZelH264SliceHeader *refHeader = i == 1 ? &d->layer.header : &d->svc.layers[i - 1].header;
    const ZelH264DecLayerSyntax *refSyntax = i == 1 ? &d->layer.syntax : &d->svc.layers[i - 1].syntax;
    // The header is read into copies: a refused slice leaves the layer as
    // it was, so its next slice meets the same checks.
    ZelH264SliceHeader header = layer->header;
    ZelH264DecLayerSyntax syntax = layer->syntax;
    ZelH264DecSvcSliceFields fields;
    memset(&fields, 0, sizeof fields);
    // The parser gets the extension header through fields, as it was already read off the bit
    // reader above.
    fields.nal = nal;
    ZelUint32 bits = 0;
    ZelUint32 r = ZelGetSliceHeaderSvc(rbsp, d->layer.sets, &syntax, &header, &fields, nri, refHeader, &bits);
    const bool idr = nal.idrFlag != 0;
    if (r == ZEL_H264_ERR_SPS_CHANGED)
    {
        // Only an IDR picture may bring in another SPS, because it is the one that drops the
        // references made under the old one.
        if (!idr)
            return SvcFail(ZEL_H264_ERR_SPS_CHANGE_NOT_IDR);
        // The product is formed in 64 bits, so large dimensions cannot wrap below the limit. A
        // 1920x1088 picture has 120 * 68 = 8160 macroblocks.
        if ((ZelUint64)syntax.widthInMbs * syntax.heightInMbs > kMaxMbsPerSvcPicture)
            return SvcFail(ZEL_H264_ERR_UNSUPPORTED_RESOLUTION);
        // The mark outlives this slice. It is cleared further down by a size check that passes,
        // and while it stands ZelH264DecoderSvcGetImage refuses to conceal a missing layer.
        d->svc.newSps = ZEL_TRUE;
        // A quality refinement right after a change of SPS is decoded like
        // any other slice: the change is a notice, not a failure.
        r = ZEL_H264_OK;
    }
    if (r != ZEL_H264_OK)
    {
        if (r == ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE)
            DEC_DEBUG("%s: %u", ZelH264ErrorGetName(r), (ZelUint32)header.slice_type);
        else if (r == ZEL_H264_ERR_INVALID_QP)
            DEC_DEBUG("Invalid slice_qp_delta (%d) resulting in invalid QP value", (int)header.slice_qp_delta);
        else
            DEC_DEBUG("%s", ZelH264ErrorGetName(r));
        return r;
    }
    // An access unit marked IDR must be intra coded in the scalable layers too, so EP and EB
    // slices are refused here.
    if (idr && header.slice_type != ZEL_H264_SLICE_EI)
    {
        DEC_DEBUG("%s: an IDR frame consists of unsupported slice type %d",
                  ZelH264ErrorGetName(ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE), (int)header.slice_type);
        return ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE;
    }
    // The size rule holds between dependency layers; a quality refinement
    // has its reference layer's size.
    if (d->svc.newSps && !nal.noInterLayerPredFlag && nal.qualityId == 0)
    {
        // The reference size is given in whole macroblocks times 16, the same uncropped measure
        // the check derives from the SPS.
        r = ZelH264DecoderSvcCheckRatio(syntax.sps, &fields, refSyntax->widthInMbs * 16u,
                                        refSyntax->heightInMbs * 16u);
        if (r != ZEL_H264_OK)
            return SvcFail(r);
        // Reached only by a layer with inter-layer prediction. A layer coded without it leaves the
        // mark set, which is how concealment later recognises simulcast.
        d->svc.newSps = ZEL_FALSE;
    }
    if (fields.base_pred_weight_table_flag)
    {
        // The weights are copied into this layer's own syntax, so a layer above that also inherits
        // its table finds them here and need not look further down.
        syntax.lumaLog2WeightDenom = refSyntax->lumaLog2WeightDenom;
        syntax.chromaLog2WeightDenom = refSyntax->chromaLog2WeightDenom;
        memcpy(syntax.weights, refSyntax->weights, sizeof syntax.weights);
    }
    // Every check on the header has passed, so the copies replace the layer's state together. This
    // happens even if the slice is not reconstructed below, as the next layer reads its header
    // against this one.
    layer->syntax = syntax;
    layer->header = header;
    layer->fields = fields;
    layer->headerRead = ZEL_TRUE;
    // A layer is decoded by a record of its own; one with inter-layer
    // prediction over the record of the layer below, which kept its
    // picture's texture and residual for it.
    ZelH264SqLyrData *below = i == 1 ? &d->layer : d->svc.records[i - 1];
    const bool interLayer = !nal.noInterLayerPredFlag;
    // A quality layer (quality_id above 0) refines the layer below in the
    // transform domain.
    const bool quality = nal.qualityId != 0;
    // Three cases pass: a spatial layer without inter-layer prediction, and a spatial or quality
    // layer with it whose lower record kept its texture. A quality layer without inter-layer
    // prediction has nothing to refine and falls through to the unsupported result.
    if ((!quality || interLayer) && (!interLayer || (below != nullptr && below->texture != nullptr)))
    {
        ZelH264SqLyrData *record = SvcRecord(d, i);
        if (record == nullptr)
            return SvcFail(ZEL_H264_ERR_MEMORY);
        // Set anew for each slice, since the prediction flag comes from the slice's own NAL
        // header. Null makes the record decode by itself.
        record->refLayer = interLayer ? below : nullptr;
        record->codecVersion = d->codecVersion;
        // Only a layer with another one above has to keep its texture and residual: of three
        // layers, layer 1 does (1 + 1 < 3) and layer 2 does not.
        if (i + 1 < d->numSLyrsToDecode && ZelH264SqLyrDataKeepForUpper(record) != ZEL_H264_OK)
            return SvcFail(ZEL_H264_ERR_MEMORY);
        ZelBool done = ZEL_FALSE;
        record->heldRule = d->heldRule;
        // The record receives the raw unit and not the reader used above, so it goes through the
        // slice from its start.
        r = ZelH264SqLyrDataDecodeNal(record, unit, size, &done);
        // On completion the index turns from the layer's position into the number of layers now
        // out: finishing layer 1 gives 2.
        if (done)
            *index = i + 1;
        // Busy is an ordinary answer that calls for another try, so it is not logged as an error.
        if (r != ZEL_H264_OK && r != ZEL_H264_ERR_DECODER_BUSY)
            DEC_DEBUG("%s", ZelH264ErrorGetName(r));
        return r;
    }
    DEC_DEBUG("Slice of DQ layer %u (DQ id %u) is not reconstructed: %s", i, (ZelUint32)fields.dqId,
              ZelH264ErrorGetName(ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE));
    return ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE;
}

}  // namespace

void ZelH264DecoderSvcMarkFetched(ZelH264Decoder *d, ZelUint32 layer)
{
    ZelH264DecSvcImage *kept = &d->out.images[layer];
    // Stamps the layer as taken for the current access unit, so a later ZelH264DecoderSvcGetImage
    // in the same unit reports no image.
    kept->fetchedAu = d->layer.picturesStarted + 1;
    ZelH264DecodedImageInfoSetQp(&d->di, layer, kept->qp);
}

ZelUint32 ZelH264DecoderSvcGetRImage(ZelH264Decoder *d, ZelUint32 layer, ZelYuv420Image *image)
{
    const ZelH264DecSvcImage *kept = &d->out.images[layer];
    // The stamps are not consulted: this gives the last picture kept for the layer, even one from
    // an earlier access unit, and does not mark it as fetched.
    if (!kept->built || kept->width == 0)
        return ZEL_H264_ERR_NO_DECODED_IMAGE;
    ZelYuv420ImageConstructCopy(image, &kept->image);
    return ZEL_H264_OK;
}

void ZelH264DecSvcStateInit(ZelH264DecSvcState *state)
{
    memset(state, 0, sizeof *state);
    // Zeroing alone does not make a layer's syntax ready for the header parser, so each one is
    // initialised after the memset.
    for (ZelUint32 i = 0; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        ZelH264DecLayerSyntaxInit(&state->layers[i].syntax);
    state->baseOutputFlag = 1;
}

void ZelH264DecSvcStateDestruct(ZelH264DecSvcState *state, ZelAllocator *allocator)
{
    for (ZelUint32 i = 0; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (state->records[i] != nullptr)
        {
            // The record is released before its storage is freed, because the storage was
            // allocated separately in SvcRecord. The null pointer makes a second call do nothing.
            ZelH264SqLyrDataRelease(state->records[i]);
            ZelAllocatorDeallocate(allocator, state->records[i], (ZelUint32)sizeof(ZelH264SqLyrData));
            state->records[i] = nullptr;
        }
}

void ZelH264DecSvcStateAbandon(ZelH264DecSvcState *state)
{
    // Records stay allocated; just the pictures they are working on are given up.
    for (ZelUint32 i = 0; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (state->records[i] != nullptr)
            ZelH264SqLyrDataAbandonPicture(state->records[i]);
}

// Copies a decoded picture into kept, reusing its planes when the size matches and they can be
// made writable, and otherwise building the image again. If that allocation fails, built stays
// false, so no later call destructs an image that does not exist.
ZelBool ZelH264DecKeepPicture(ZelYuv420Image *kept, ZelBool *built, const ZelH264DecodedPicture *picture,
                              ZelAllocator *allocator)
{
    // Planes written in place are not faulted in again picture after picture.
    if (*built && (ZelYuv420ImageGetWidth(kept) != picture->width ||
                   ZelYuv420ImageGetHeight(kept) != picture->height || !ZelYuv420ImageMakeWritable(kept)))
    {
        ZelYuv420ImageDestruct(kept);
        *built = ZEL_FALSE;
    }
    if (!*built)
    {
        if (ZelYuv420ImageConstruct(kept, picture->width, picture->height, allocator, allocator) == nullptr)
            return ZEL_FALSE;
        *built = ZEL_TRUE;
    }
    // Taken only now, since rebuilding or making the image writable may have changed the plane
    // addresses.
    ZelUint8 *planes[3] = {ZelYuv420ImageGetY(kept), ZelYuv420ImageGetU(kept), ZelYuv420ImageGetV(kept)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(kept), ZelYuv420ImageGetUPitch(kept),
                                 ZelYuv420ImageGetVPitch(kept)};
    for (int p = 0; p < 3; p++)
    {
        // Chroma planes of 4:2:0 have half the width and height: 640x360 luma goes with 320x180
        // chroma.
        const ZelUint32 w = p ? picture->width / 2 : picture->width;
        const ZelUint32 h = p ? picture->height / 2 : picture->height;
        // Copied row by row because source and destination may have different pitches; the padding
        // after w bytes is not touched.
        for (ZelUint32 y = 0; y < h; y++)
            memcpy(planes[p] + (ZelInt32)y * pitches[p], picture->planes[p] + (ZelInt32)y * picture->pitches[p], w);
    }
    return ZEL_TRUE;
}

void ZelH264DecListOutputInit(ZelH264DecListOutput *output, ZelH264Decoder *decoder)
{
    memset(output, 0, sizeof *output);
    // Pictures count as shown until something says otherwise, so this flag starts at 1 after the
    // memset.
    output->baseDisplay = 1;
    for (ZelH264DecSvcImage &image : output->images)
        image.decoder = decoder;
}

void ZelH264DecListOutputRelease(ZelH264DecListOutput *output, ZelAllocator *allocator)
{
    (void)allocator;
    if (output->imageBuilt)
        ZelYuv420ImageDestruct(&output->image);
    // Clearing the flags along with the images lets this run twice without destructing anything
    // again.
    output->imageBuilt = ZEL_FALSE;
    output->imageReady = ZEL_FALSE;
    for (ZelH264DecSvcImage &image : output->images)
    {
        if (image.built)
            ZelYuv420ImageDestruct(&image.image);
        image.built = ZEL_FALSE;
        image.completedAu = image.fetchedAu = 0;
    }
}

namespace {

// With a = 5 and b = 0xFFFFFFFE the difference is 7, so a is newer although its value is smaller.
// The order holds for timestamps less than 2^31 apart.
bool Newer(ZelUint32 a, ZelUint32 b)
{
    // Modulo 2^32, so the RTP clock may wrap.
    return (ZelInt32)(a - b) > 0;
}

bool DecoderBusy(const ZelH264Decoder *d)
{
    return ZelH264SqLyrDataBusy(&d->layer) || ZelH264DecoderSvcBusy(d);
}

// A row list starts afresh: its pictures under decoding are abandoned.
void ResetList(ZelH264Decoder *d, ZelUint32 list)
{
    ZelH264SqLyrDataAbandonListPicture(&d->layer, list);
    // Index 0 is skipped because the base layer is d->layer and has no entry in records.
    for (ZelUint32 i = 1; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (d->svc.records[i] != nullptr)
            ZelH264SqLyrDataAbandonListPicture(d->svc.records[i], list);
}

}  // namespace

void ZelH264DecoderSvcExchangeOutput(ZelH264Decoder *d, ZelH264DecListOutput *o)
{
    // Exchanging contents keeps the addresses of d->out.images fixed, which the records' output
    // pointers depend on.
    std::swap(d->out, *o);
}

ZelUint32 ZelH264DecoderSvcRowFor(ZelH264Decoder *d, const ZelUint8 *unit, ZelUint32 size, ZelBool t0,
                                  ZelUint32 timestamp, ZelUint32 *list)
{
    *list = d->list;
    // An empty unit gets type 0 and so stays on the current list, like any unit that carries
    // neither a slice nor a prefix.
    const ZelUint32 type = size > 0 ? unit[0] & 0x1Fu : 0;
    if (type != 1 && type != 5 && type != 14 && type != 20)
        return ZEL_H264_OK;
    *list = 0;
    if (d->cfg.MaxDRFrames == 0)
        return ZEL_H264_OK;
    bool idr = type == 5, idrBase = type == 5;
    // The three extension bytes follow the NAL header byte, hence at least 4 bytes; a shorter unit
    // counts as not IDR.
    if ((type == 14 || type == 20) && size >= 4)
    {
        idr = (unit[1] & 0x40) != 0;  // idr_flag
        // The low seven bits hold dependency_id (3 bits) and quality_id (4 bits): 0x00 is the
        // base, 0x10 is dependency 1 with quality 0.
        idrBase = idr && (unit[2] & 0x7F) == 0;  // of DQ id 0
    }
    // List 0 takes everything outside the rows: units that are neither T0 nor IDR.
    if (!t0 && !idr)
        return ZEL_H264_OK;
    const ZelUint32 rows = d->cfg.MaxDRFrames;
    if (idrBase)
    {
        // Restarts the rows with one, on row buffer 0; every other list's
        // pictures under decoding go with the references the IDR picture
        // drops.
        *list = 1;
        // Tested before anything is changed, so a busy answer leaves the rows as they were and the
        // same unit can be offered again.
        if (d->list != 1 && DecoderBusy(d))
            return ZEL_H264_ERR_DECODER_BUSY;
        // List 1 is spared because the IDR picture itself is decoded there.
        for (ZelUint32 l = 0; l < ZEL_H264_DEC_MAX_LISTS; l++)
            if (l != 1)
                ResetList(d, l);
        memset(d->rowBufferInUse, 0, sizeof d->rowBufferInUse);
        d->rowBufferInUse[0] = ZEL_TRUE;
        d->rowCount = 1;
        d->rowTimestamps[0] = timestamp;
        d->rowLists[0] = 1;
        return ZEL_H264_OK;
    }
    // Units of one access unit share a timestamp, so its later layers find the row that its first
    // unit opened.
    for (ZelUint32 p = 0; p < d->rowCount; p++)
        if (d->rowTimestamps[p] == timestamp)
        {
            *list = d->rowLists[p];
            return ZEL_H264_OK;
        }
    // Row buffer b belongs to list 1 + b, as list 0 is not a row. The lowest free buffer is taken.
    for (ZelUint32 b = 0; b < rows; b++)
        if (!d->rowBufferInUse[b])
        {
            if (d->list == 1 + b && DecoderBusy(d))
                return ZEL_H264_ERR_DECODER_BUSY;
            d->rowBufferInUse[b] = ZEL_TRUE;
            d->rowTimestamps[d->rowCount] = timestamp;
            d->rowLists[d->rowCount] = 1 + b;
            d->rowCount++;
            // The list may still hold a picture begun by an earlier row, which must not run on
            // into the new one.
            ResetList(d, 1 + b);
            *list = 1 + b;
            return ZEL_H264_OK;
        }
    // With two buffers holding rows 3000 and 6000, a unit of 4500 is older than the newest row and
    // is turned away, while one of 9000 takes over the list of 6000. Since all buffers are in use
    // here, at least one row exists.
    ZelUint32 newest = 0;
    for (ZelUint32 p = 1; p < d->rowCount; p++)
        if (Newer(d->rowTimestamps[p], d->rowTimestamps[newest]))
            newest = p;
    // Every row buffer is taken: an access unit older than the newest row
    // came too late; a newer one takes that row over.
    if (Newer(d->rowTimestamps[newest], timestamp))
    {
        *list = ZEL_H264_DEC_NO_LIST;
        // Coming too late is not an error: the result is success, and the list value alone says
        // that the unit has no place.
        return ZEL_H264_OK;
    }
    // Its layers' pictures end as any picture does when the next one
    // begins.
    d->rowTimestamps[newest] = timestamp;
    *list = d->rowLists[newest];
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderSvcUseList(ZelH264Decoder *d, ZelUint32 list)
{
    if (list == d->list)
        return ZEL_H264_OK;
    // Slices in progress work on the current list's pictures, so nothing is switched until the
    // base and all upper records are idle.
    if (DecoderBusy(d))
        return ZEL_H264_ERR_DECODER_BUSY;
    // Every record goes over, so that the lists stay in step.
    ZelUint32 r = ZelH264SqLyrDataUseList(&d->layer, list);
    for (ZelUint32 i = 1; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (d->svc.records[i] != nullptr)
        {
            ZelUint32 u = ZelH264SqLyrDataUseList(d->svc.records[i], list);
            // The first error is kept, but the loop still moves the remaining records, and the
            // output below follows too.
            if (r == ZEL_H264_OK)
                r = u;
        }
    // Two exchanges through the old list's slot: the first parks the current output there and
    // brings out the spare that lay in it, the second trades that spare for the new list's output.
    // d->list must still name the old list here, so it is changed last.
    ZelH264DecoderSvcExchangeOutput(d, &d->parked[d->list]);
    ZelH264DecoderSvcExchangeOutput(d, &d->parked[list]);
    d->list = list;
    return r;
}

void ZelH264DecoderSvcRowUnitDone(ZelH264Decoder *d, ZelUint32 list, ZelUint32 outLayer)
{
    // Only T0 units decode into rows.
    if (list == 0 || list == ZEL_H264_DEC_NO_LIST)
        return;
    d->lastRowList = list;
    // The row stays open until the top layer is out: with three layers to decode, outLayer 1 or 2
    // leaves it in place and 3 closes it.
    if (outLayer == 0 || outLayer != d->numSLyrsToDecode)
        return;
    for (ZelUint32 p = 0; p < d->rowCount; p++)
        if (d->rowLists[p] == list)
        {
            // The reverse of list = 1 + b: list 3 gives back row buffer 2.
            d->rowBufferInUse[list - 1] = ZEL_FALSE;
            // Closes the gap and keeps the order: with lists 1, 2, 3 in the rows, finishing list 2
            // leaves 1, 3.
            for (ZelUint32 q = p + 1; q < d->rowCount; q++)
            {
                d->rowTimestamps[q - 1] = d->rowTimestamps[q];
                d->rowLists[q - 1] = d->rowLists[q];
            }
            d->rowCount--;
            return;
        }
}

ZelBool ZelH264DecoderSvcBusy(const ZelH264Decoder *d)
{
    // Covers the upper layers only; a caller that also cares about the base layer asks
    // DecoderBusy.
    for (ZelUint32 i = 1; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (d->svc.records[i] != nullptr && ZelH264SqLyrDataBusy(d->svc.records[i]))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelUint32 ZelH264DecoderSvcCompletedLayers(const ZelH264Decoder *d)
{
    const ZelUint32 au = d->layer.picturesStarted + 1;
    // The base layer has a stamp of its own in d->out. Without it for this access unit nothing
    // counts, whatever the layers above hold.
    if (d->out.completedAu == 0 || d->out.completedAu != au)
        return 0;
    ZelUint32 count = 1;
    // Counts without gaps: if the base and layer 2 are stamped but layer 1 is not, the result is
    // 1, because layer 2 cannot stand on a missing layer.
    while (count < ZEL_H264_DEC_MAX_DQ_LAYERS && d->out.images[count].completedAu == au)
        count++;
    return count;
}

ZelUint32 ZelH264DecoderSvcGetImage(ZelH264Decoder *d, ZelUint32 layer, ZelYuv420Image *image,
                                    ZelH264DecodedImageInfo *info)
{
    ZelH264DecSvcImage *kept = &d->out.images[layer];
    const ZelUint32 au = d->layer.picturesStarted + 1;
    const ZelUint32 completed = ZelH264DecoderSvcCompletedLayers(d);
    // Each layer is handed out once per access unit, and nothing is concealed before the base
    // layer is complete.
    if (completed == 0 || kept->fetchedAu == au)
        return ZEL_H264_ERR_NO_DECODED_IMAGE;
    bool concealed = false;
    if (layer >= completed)
    {
        // The layer's slices never arrived: it is concealed from the layer
        // below, layer by layer upwards, which a layer coded without
        // inter-layer prediction since its last SPS (simulcast) or an IDR
        // access unit cannot be.
        if (d->svc.newSps)
        {
            // Failures are stamped as fetched too, so asking again in the same access unit gives
            // no image and does not repeat the attempt.
            kept->fetchedAu = au;
            return ZEL_H264_ERR_CANNOT_CONCEAL_SIMULCAST;
        }
        if (d->layer.currentIdr)
        {
            kept->fetchedAu = au;
            return ZEL_H264_ERR_CANNOT_CONCEAL_IDR;
        }
        // With one layer completed and layer 2 wanted, layer 1 is concealed first and layer 2 then
        // builds on it.
        for (ZelUint32 i = completed; i <= layer; i++)
        {
            ZelH264SqLyrData *record = d->svc.records[i];
            // The last layer concealed in a row holds its first reference
            // back (the held delayed picture).
            const ZelBool held = i == layer && d->list != 0 ? ZEL_TRUE : ZEL_FALSE;
            ZelUint32 r = record != nullptr ? ZelConcealSlice(record, held)
                                            : (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL;
            // Success of the call is not enough: the concealed picture must also have arrived
            // through SvcKeepPicture, which leaves the stamp at 0 when it could not keep it.
            if (r == ZEL_H264_OK && d->out.images[i].completedAu != au)
                r = ZEL_H264_ERR_CANNOT_CONCEAL;
            if (r != ZEL_H264_OK)
            {
                kept->fetchedAu = au;
                DEC_DEBUG("%s", ZelH264ErrorGetName(r));
                return r;
            }
        }
        concealed = true;
    }
    if (!kept->built)
        return ZEL_H264_ERR_NO_DECODED_IMAGE;
    ZelYuv420ImageConstructCopy(image, &kept->image);
    kept->fetchedAu = au;
    ZelH264DecodedImageInfoSetQp(&d->di, layer, kept->qp);
    d->di.Concealed = concealed ? ZEL_TRUE : ZEL_FALSE;
    if (info != nullptr)
    {
        // The shared info is copied out first; Display is then set in the caller's copy only, so
        // d->di does not carry this layer's choice on to the next fetch.
        ZelH264DecodedImageInfoAssign(info, &d->di);
        info->Display = kept->outputFlag ? ZEL_TRUE : ZEL_FALSE;
        // A picture concealed from a coarse layer below is not shown.
        const ZelH264SqLyrData *below = layer == 1 ? &d->layer : d->svc.records[layer - 1];
        // A slice QP of 39 in the layer below still lets the concealed picture be shown, 40 does
        // not. Pictures that were really decoded are not affected.
        if (concealed && below != nullptr && below->header.sliceQp >= 40)
            info->Display = ZEL_FALSE;
    }
    return ZEL_H264_OK;
}

const ZelH264Sps *ZelH264DecoderSvcLayerSps(const ZelH264Decoder *d, ZelUint32 layer)
{
    const ZelH264SqLyrData *record = d->svc.records[layer];
    // Null until the layer has a record and that record has activated an SPS; a negative activeSps
    // means none yet.
    return record != nullptr && record->activeSps >= 0 ? record->syntax.sps : nullptr;
}

ZelUint32 ZelH264DecoderSvcDqIndex(const ZelH264DecSeiState *sei, const ZelH264SvcNalHeader *nal,
                                   ZelUint32 completed)
{
    // dependency_id 1 with quality_id 2 gives 18; the factor 16 leaves room for the four bits of
    // quality_id.
    const ZelUint32 dq = nal->dependencyId * 16u + nal->qualityId;
    // Without scalability information the layer's position is unknown, so a slice above the base
    // is taken to belong to the first layer not yet complete. DQ id 0 is the base, position 0.
    if (!sei->scalabilityInfoReceived && dq != 0)
        return completed;
    if (!sei->scalabilityInfoReceived)
        return 0;
    // The table may be built without some layers, so a DQ id it does not list gets the no-index
    // value instead of a position.
    ZelUint32 position = ZelH264LayerTableLookup(&sei->layerTable, (ZelInt32)nal->temporalId, dq);
    return position == ZEL_H264_LAYER_TABLE_ABSENT ? ZEL_H264_DEC_NO_DQ_INDEX : position;
}

ZelUint32 ZelH264DecoderSvcCheckRatio(const ZelH264Sps *sps, const ZelH264DecSvcSliceFields *fields,
                                      ZelUint32 refWidth, ZelUint32 refHeight)
{
    // Scaled offsets count pairs of luma samples (4:2:0).
    const ZelInt64 width = (ZelInt64)(sps->pic_width_in_mbs_minus1 + 1u) * 16 -
                           2 * ((ZelInt64)fields->scaled_ref_layer_left_offset + fields->scaled_ref_layer_right_offset);
    // Offsets are signed and counted in pairs of samples: 30 rows of macroblocks are 480 lines,
    // and top and bottom offsets of 4 leave 480 - 2 * 8 = 464.
    const ZelInt64 height =
        (ZelInt64)(sps->pic_height_in_map_units_minus1 + 1u) * 16 -
        2 * ((ZelInt64)fields->scaled_ref_layer_top_offset + fields->scaled_ref_layer_bottom_offset);
    if (width == (ZelInt64)refWidth && height == (ZelInt64)refHeight)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    // Only an exact doubling in both directions passes: 640x480 over 320x240 does, 640x480 over
    // 480x360 does not.
    if (width != 2 * (ZelInt64)refWidth || height != 2 * (ZelInt64)refHeight)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderSvcDecodeUnit(ZelH264Decoder *decoder, const ZelUint8 *unit, ZelUint32 size,
                                      ZelUint32 *index)
{
    *index = 0;
    // The base layer keeps what the layer above predicts from as soon as
    // scalable units arrive (a subset SPS comes before the first picture).
    if (decoder->numSLyrsToDecode > 1 && ZelH264SqLyrDataKeepForUpper(&decoder->layer) != ZEL_H264_OK)
        return SvcFail(ZEL_H264_ERR_MEMORY);
    ZelH264BitReader rbsp;
    ZelUint8 nri = 0, type = 0;
    // The base layer's buffer is used for every unit here, whichever layer the unit belongs to.
    ZelUint32 r = ZelH264SqLyrDataExtractRbsp(&decoder->layer, unit, size, &rbsp, &nri, &type);
    if (r != ZEL_H264_OK)
        return SvcFail(r);
    switch (type)
    {
    case 14:
        return SvcDecodePrefix(decoder, &rbsp, nri, index);
    case 15:
        // The upper records borrow the parameter sets this unit writes to, so it has to wait until
        // none of them is decoding.
        if (ZelH264DecoderSvcBusy(decoder))
            return ZEL_H264_ERR_DECODER_BUSY;
        if (ZelGetSpsRbspToTheList(&rbsp, decoder->layer.sets, nullptr, ZEL_TRUE) > 0)
            return ZEL_H264_OK;
        return SvcFail(ZEL_H264_ERR_UNSUPPORTED_SPS);
    case 20:
        return SvcDecodeSliceHeader(decoder, &rbsp, nri, unit, size, index);
    // Other types are not handled here and are no error; the index stays 0.
    default:
        return ZEL_H264_OK;
    }
}
