/*
 * Feeds H.264 and SVC NAL units into a decoder object and hands finished pictures back as I420
 * images. Decode cuts its input into units, DecodeUnit chooses the output list, and
 * DecodeUnitInRow sends the unit on by NAL type; the base layer returns a finished picture through
 * the KeepPicture callback. Completion and fetching are matched by access-unit numbers derived
 * from picturesStarted, so the output side can tell a new picture from one already taken. Decoding
 * and fetching hold the same lock. Construction and reset share BuildState, reset and destruction
 * share ReleaseState, and both pairs depend on a strict order of steps.
 */
#include "ZelH264Decoder.h"

#include <stddef.h>
#include <string.h>

#include "ZelH264Error.h"
#include "ZelLog.h"
#include "ZelThread.h"

#define DEC_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __VA_ARGS__)
#define DEC_WARNING(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace {

// Largest buffer one Decode call accepts, in bytes; exactly 100000 still passes. The limit also
// keeps index sums such as at + 2 and i + 3 far from wrapping.
const ZelUint32 kMaxInput = 100000;

// The layer's output: the cropped picture kept as I420.
void KeepPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    ZelH264Decoder *d = static_cast<ZelH264Decoder *>(opaque);
    if (!ZelH264DecKeepPicture(&d->out.image, &d->out.imageBuilt, picture, d->allocator))
    {
        // completedAu keeps its older value here, so a picture that could not be stored does not
        // count as a newly completed one.
        d->out.imageReady = ZEL_FALSE;
        return;
    }
    d->out.imageWidth = picture->width;
    d->out.imageHeight = picture->height;
    d->out.imageReady = ZEL_TRUE;
    // The + 1 leaves 0 free for "no access unit", the value ResetFrame writes. With
    // picturesStarted at 4 this stores 5, and the fetching side computes 5 too until another
    // picture starts.
    d->out.completedAu = d->layer.picturesStarted + 1;
    d->out.baseDisplay = d->svc.baseOutputFlag;
    // A second image still owed for the previous picture is given up once a new one is kept.
    d->held = ZEL_FALSE;
    ZelH264DecodedImageInfoSetQp(&d->di, 0, picture->qp);
}

ZelUint32 DecodeUnitInRow(ZelH264Decoder *d, const ZelUint8 *unit, ZelUint32 size, ZelBool *completed,
                          ZelUint32 *lastLayer);

// A new base-layer picture of a T0 unit: the held delayed picture of every
// layer goes.
void DropHeldPictures(void *opaque)
{
    ZelH264Decoder *d = static_cast<ZelH264Decoder *>(opaque);
    // unitT0 is set by DecodeUnit before the unit is decoded, so it describes the unit that is
    // starting this picture.
    if (!d->unitT0)
        return;
    if (d->layer.dpbBuilt)
        ZelH264FrameListDropHeldPicture(&d->layer.dpb);
    // Starts at 1 because the base layer's frame list lives in d->layer; a null record or an
    // unbuilt list has nothing to drop.
    for (ZelUint32 i = 1; i < ZEL_H264_DEC_MAX_DQ_LAYERS; i++)
        if (d->svc.records[i] != nullptr && d->svc.records[i]->dpbBuilt)
            ZelH264FrameListDropHeldPicture(&d->svc.records[i]->dpb);
}

// A unit goes to the list its row bookkeeping gives (and is dropped with
// 0 when it came too late); one that completed the top layer closes its
// row.
ZelUint32 DecodeUnit(ZelH264Decoder *d, const ZelUint8 *unit, ZelUint32 size, ZelBool *completed,
                     ZelUint32 *lastLayer, ZelBool t0, ZelUint32 timestamp)
{
    ZelUint32 list = d->list;
    ZelUint32 r = ZelH264DecoderSvcRowFor(d, unit, size, t0, timestamp, &list);
    if (r != ZEL_H264_OK)
        return r;
    // completed and lastLayer stay untouched here, so a dropped unit does not hide a layer that an
    // earlier unit of the same buffer completed.
    if (list == ZEL_H264_DEC_NO_LIST)
        return ZEL_H264_OK;
    r = ZelH264DecoderSvcUseList(d, list);
    if (r != ZEL_H264_OK)
    {
        DEC_DEBUG("%s", ZelH264ErrorGetName(r));
        return r;
    }
    // Compared after decoding to find out whether this unit began a picture; otherwise auT0 must
    // keep describing the picture in progress.
    const ZelUint32 startedBefore = d->layer.picturesStarted;
    d->unitT0 = t0;
    d->heldRule = t0 && list == 0 ? ZEL_TRUE : ZEL_FALSE;
    // lastLayer is cleared for the one unit and put back below if that unit completed nothing. If
    // the first unit of a buffer gives 1 and an SEI unit follows, the row bookkeeping sees 0 for
    // the SEI while the caller still gets 1.
    ZelUint32 before = *lastLayer;
    *lastLayer = 0;
    r = DecodeUnitInRow(d, unit, size, completed, lastLayer);
    // An IDR picture counts as temporal base whatever the caller says.
    if (d->layer.picturesStarted != startedBefore)
        d->out.auT0 = t0 || d->layer.currentIdr;
    // Must come before the old value is put back, or the row would be credited with a layer that a
    // previous unit completed.
    ZelH264DecoderSvcRowUnitDone(d, list, *lastLayer);
    if (*lastLayer == 0)
        *lastLayer = before;
    return r;
}

ZelUint32 DecodeUnitInRow(ZelH264Decoder *d, const ZelUint8 *unit, ZelUint32 size, ZelBool *completed,
                          ZelUint32 *lastLayer)
{
    // Has to precede the read of unit[0]. Two start codes in a row in an Annex B buffer produce
    // such an empty unit.
    if (size == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    // The low five bits of the first byte are nal_unit_type: 0x67 gives 7, a sequence parameter
    // set, and 0x65 gives 5, an IDR slice.
    ZelUint32 type = unit[0] & 0x1F;
    switch (type)
    {
    // Types 2 to 4 are the data-partitioned slices and 0 is unspecified; neither reaches the layer
    // decoder.
    case 0:
    case 2:
    case 3:
    case 4:
        DEC_DEBUG("%s", ZelH264ErrorGetName(ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE));
        return ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE;
    // Prefix units and slices of the upper layers share the SVC path, which may report a completed
    // layer through lastLayer.
    case 14:
    case 20:
        return ZelH264DecoderSvcDecodeUnit(d, unit, size, lastLayer);
    case 15:
    {
        // A subset SPS carries no picture, so whatever the call writes here is kept away from
        // lastLayer.
        ZelUint32 ignored = 0;
        return ZelH264DecoderSvcDecodeUnit(d, unit, size, &ignored);
    }
    case 1:
    case 5:
    case 7:
    case 8:
        // Slices of the layers above still read the parameter sets and
        // belong to the access unit a base-layer slice may end.
        if (ZelH264DecoderSvcBusy(d))
            return ZEL_H264_ERR_DECODER_BUSY;
        // Parameter sets leave the prefix state alone, because a prefix unit describes the
        // base-layer slice that follows it.
        if (type == 7 || type == 8)
            break;
        // The output flag of the prefix applies to this slice only. Clearing prefixSeen makes a
        // later slice without its own prefix fall back to 1, meaning it is shown.
        d->svc.baseOutputFlag = d->svc.prefixSeen ? d->svc.prefix.outputFlag : 1;
        d->svc.prefixSeen = ZEL_FALSE;
        break;
    default:
        break;
    }
    ZelUint32 r;
    if (type == 6)
    {
        // SEI units skip the slice decoder: the payload is extracted first, then parsed into
        // d->sei. The parser also gets the address of codecVersion, the field SetCodecVersion
        // writes.
        ZelH264BitReader rbsp;
        ZelUint8 nri = 0, nalType = 0;
        r = ZelH264SqLyrDataExtractRbsp(&d->layer, unit, size, &rbsp, &nri, &nalType);
        if (r == ZEL_H264_OK)
            r = ZelDecodeSei(&d->sei, &rbsp, &d->codecVersion);
    }
    else
    {
        ZelBool done = ZEL_FALSE;
        d->layer.heldRule = d->heldRule;
        r = ZelH264SqLyrDataDecodeNal(&d->layer, unit, size, &done);
        // lastLayer counts from one, so 1 means the base layer is complete and 0 means no layer
        // is.
        if (done)
        {
            *completed = ZEL_TRUE;
            *lastLayer = 1;
        }
    }
    if (r != ZEL_H264_OK && r != ZEL_H264_ERR_DECODER_BUSY)
        DEC_DEBUG("%s", ZelH264ErrorGetName(r));
    return r;
}

void DropInterpolation(ZelH264Decoder *d)
{
    // The interpolator is created on first use, so a decoder that never interpolated has none.
    // Freeing it needs d->allocator, which must still be set at this point.
    if (d->fi == nullptr)
        return;
    ZelH264FrameInterpolationDestruct(d->fi);
    ZelAllocatorDeallocate(d->allocator, d->fi, (ZelUint32)sizeof *d->fi);
    d->fi = nullptr;
}

// The kept picture, its planes shared: an image handed out keeps its pixels
// when the next picture is kept.
ZelUint32 MakeImage(const ZelH264Decoder *d, ZelYuv420Image *image)
{
    // Tests that an image exists, not that the latest picture was stored; callers that care check
    // imageReady or completedAu first.
    if (!d->out.imageBuilt)
        return ZEL_H264_ERR_NO_DECODED_IMAGE;
    // Constructs into the caller's storage, so the receiver owns the result and has to destruct
    // it.
    ZelYuv420ImageConstructCopy(image, &d->out.image);
    return ZEL_H264_OK;
}

bool BadLayer(const ZelH264Decoder *d, ZelUint32 layer)
{
    // numSLyrsToDecode is at least 1, checked at construction and when it is changed, so the
    // subtraction in the message cannot wrap. With a value of 2, layers 0 and 1 pass and 2 is
    // refused.
    if (layer < d->numSLyrsToDecode)
        return false;
    DEC_DEBUG("DQ layer (%u) is greater than that is supported by the decoder (%u)", layer, d->numSLyrsToDecode - 1);
    return true;
}

// The SPS in use by DQ layer `layer`.
const ZelH264Sps *LayerSps(const ZelH264Decoder *d, ZelUint32 layer)
{
    if (layer > 0)
        return layer < ZEL_H264_DEC_MAX_DQ_LAYERS ? ZelH264DecoderSvcLayerSps(d, layer) : nullptr;
    // A negative activeSps means that no SPS is in use yet, and callers then get null.
    return d->layer.activeSps >= 0 ? d->layer.syntax.sps : nullptr;
}

// Prepares the requested layer of a completed access unit for output and,
// with interpolation on, gives its frame to the interpolator.
ZelUint32 ZelH264DecoderConcealToLayer(ZelH264Decoder *d, ZelUint32 layer)
{
    // A lower layer exists only where it was fully reconstructed.
    const bool fullLoop = d->loopMode == 2 || (d->loopMode == 1 && d->out.auT0 && d->cfg.MaxDRFrames > 0);
    // With three layers to decode, layer 2 passes in every mode, while 0 and 1 need full
    // reconstruction: mode 2, or mode 1 on a temporal base unit with MaxDRFrames above 0.
    if (layer + 1 != d->numSLyrsToDecode && !fullLoop)
        return ZEL_H264_ERR_NO_BASE_IMAGE;
    // Marks the access unit as taken, so asking for it again does not prepare it twice; a second
    // image is then let through by held alone.
    if (layer == 0)
        d->out.fetchedAu = d->layer.picturesStarted + 1;
    else
        ZelH264DecoderSvcMarkFetched(d, layer);
    d->di.Concealed = ZEL_FALSE;
    if (d->cfg.InterpolationType == 0)
    {
        // With interpolation off the stored frame is discarded, so that switching it on later does
        // not start from a picture of long before.
        if (d->fi != nullptr)
            ZelH264FrameInterpolationDropPrevious(d->fi);
        return ZEL_H264_OK;
    }
    if (d->fi == nullptr)
    {
        // Built only when the first picture is prepared with interpolation on; ReleaseState frees
        // it through DropInterpolation.
        void *storage = ZelAllocatorAllocate(d->allocator, (ZelUint32)sizeof *d->fi);
        if (storage == nullptr)
            return ZEL_H264_ERR_MEMORY;
        d->fi = ZelH264FrameInterpolationConstruct(static_cast<ZelH264FrameInterpolation *>(storage), d->allocator);
    }
    ZelYuv420Image frame;
    ZelUint32 r = layer == 0 ? MakeImage(d, &frame) : ZelH264DecoderSvcGetRImage(d, layer, &frame);
    if (r != ZEL_H264_OK)
        return r;
    // A failed interpolation leaves the older frame to go out.
    ZelH264DecoderInterpolatePicture(d->fi, &frame, &d->di);
    // The frame was a copy owned by this function, so it is released whether or not the
    // interpolation worked.
    ZelYuv420ImageDestruct(&frame);
    return ZEL_H264_OK;
}

// With interpolation on, one access unit can yield two images over two calls. The first returns
// the interpolated image, sets more and raises held; the second finds fetchedAu equal to the
// current number, passes because held is set, returns the decoded frame and lowers held. The
// caller must hold the lock.
ZelUint32 ZelDecoderGetImageInline(ZelH264Decoder *d, ZelH264DecodedImageInfo *info, ZelUint32 layer, ZelYuv420Image *image,
                         ZelBool *more)
{
    *more = ZEL_FALSE;
    if (BadLayer(d, layer))
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    // The same formula as in KeepPicture, so equality with completedAu means that the kept picture
    // belongs to the current access unit.
    const ZelUint32 au = d->layer.picturesStarted + 1;
    if (layer > 0)
    {
        const bool fullLoop = d->loopMode == 2 || (d->loopMode == 1 && d->out.auT0 && d->cfg.MaxDRFrames > 0);
        // The rule of ZelH264DecoderConcealToLayer, tested up front so that a refused layer gets
        // the same error on paths that never reach that function.
        if (layer + 1 != d->numSLyrsToDecode && !fullLoop)
            return ZEL_H264_ERR_NO_BASE_IMAGE;
        const ZelH264DecSvcImage *kept = &d->out.images[layer];
        // All three must hold: not handed out yet, completed in this very access unit, and with
        // storage to copy from.
        if (kept->fetchedAu != au && kept->completedAu == au && kept->built)
        {
            ZelUint32 r = ZelH264DecoderConcealToLayer(d, layer);
            if (r != ZEL_H264_OK)
                return r;
        }
        else if (!d->held || kept->fetchedAu != au)
            // Not complete (or not there to conceal from), or out already.
            return ZelH264DecoderSvcGetImage(d, layer, image, info);
    }
    else if (d->out.completedAu == au && d->out.fetchedAu != au)
    {
        ZelUint32 r = ZelH264DecoderConcealToLayer(d, layer);
        if (r != ZEL_H264_OK)
            return r;
    }
    else if (!d->held)
        return ZEL_H264_ERR_NO_DECODED_IMAGE;
    if (d->cfg.InterpolationType != 0 && d->fi != nullptr)
    {
        // The interpolated image goes out first, because it lies in time before the decoded frame
        // that the next call returns.
        if (ZelH264FrameInterpolationHasPending(d->fi))
        {
            ZelH264DecodedImageInfo interpolated;
            ZelH264DecodedImageInfoConstructDefault(&interpolated);
            ZelH264FrameInterpolationGetPending(d->fi, image, &interpolated);
            interpolated.Concealed = d->di.Concealed;
            interpolated.Display = ZEL_TRUE;
            if (info != nullptr)
                ZelH264DecodedImageInfoAssign(info, &interpolated);
            // Lets the next call through for the same access unit, which by now counts as fetched.
            d->held = ZEL_TRUE;
            *more = ZEL_TRUE;
            return ZEL_H264_OK;
        }
        if (d->fi->prevHeld)
        {
            // The decoded frame comes from the interpolator's copy, together with the information
            // stored beside it.
            ZelYuv420ImageConstructCopy(image, &d->fi->prevFrame);
            // Decode overwrites di.Timestamp on every call, so the two differ when more data was
            // decoded between the two fetches. That is only logged; the caller gets the timestamp
            // stored with the frame.
            if (d->di.Timestamp != d->fi->prevInfo.Timestamp)
                DEC_WARNING("output prev image x->di ts = %d, x->fi->prevFrame ts = %d", (int)d->di.Timestamp,
                            (int)d->fi->prevInfo.Timestamp);
            if (info != nullptr)
            {
                ZelH264DecodedImageInfoAssign(info, &d->fi->prevInfo);
                info->Display = ZEL_TRUE;
            }
            d->held = ZEL_FALSE;
            return ZEL_H264_OK;
        }
    }
    // Reached with interpolation off, and also when the interpolator has neither a pending image
    // nor a held frame.
    ZelUint32 r = layer == 0 ? MakeImage(d, image) : ZelH264DecoderSvcGetRImage(d, layer, image);
    if (r != ZEL_H264_OK)
        return r;
    if (info != nullptr)
    {
        ZelH264DecodedImageInfoAssign(info, &d->di);
        // A picture is shown as its slices' output_flag says (1 for an AVC
        // slice without a prefix unit); a concealed image would not be when
        // the layer below was coarse (QP 40 or more), and this decoder
        // conceals nothing.
        const ZelUint8 shown = layer == 0 ? d->out.baseDisplay : d->out.images[layer].outputFlag;
        info->Display = shown ? ZEL_TRUE : ZEL_FALSE;
    }
    d->held = ZEL_FALSE;
    return ZEL_H264_OK;
}

}  // namespace

// Two workers at the priority halfway up the range, 256 tasks queued at
// most.
static ZelBool ZelH264DecoderConstructThreadPool_(ZelH264Decoder *decoder, ZelAllocator *allocator)
{
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadPoolConstruct(&decoder->skipPool, "decoder thread", priority, 0, 2, 256, allocator) == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelH264DecoderGetLogCategory(), "Error constructing Threadpool");
        return ZEL_FALSE;
    }
    if (ZelSemaphoreConstruct(&decoder->semThread, 0) == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelH264DecoderGetLogCategory(), "Error constructing semThread");
        // skipPoolBuilt is still false here, so DropThreadPool would pass over the pool; it has to
        // be taken down on the spot.
        ZelThreadPoolDestruct(&decoder->skipPool);
        return ZEL_FALSE;
    }
    // Set last, since one flag vouches for both the pool and the semaphore.
    decoder->skipPoolBuilt = ZEL_TRUE;
    return ZEL_TRUE;
}

namespace {

// Looks at the configuration only and changes nothing. Reset relies on this: a refused
// configuration leaves the running decoder as it was.
bool CfgFits(const ZelH264DecCfg *cfg)
{
    if (cfg->MaxThreads == 0 || cfg->MaxThreads > ZEL_H264_DEC_MAX_THREADS)
    {
        DEC_DEBUG("Decoder construct: invalid number of threads (%u)", cfg->MaxThreads);
        return false;
    }
    if (cfg->MaxSLyrs == 0 || cfg->MaxSLyrs > ZEL_H264_DEC_MAX_DQ_LAYERS)
    {
        DEC_DEBUG("Decoder construct: invalid number of DQ layers (%u)", cfg->MaxSLyrs);
        return false;
    }
    return true;
}

// Everything construction builds but the lock and the skipped-slice
// threads, on a decoder whose other fields are all zero; false with nothing
// of it left when an allocation fails.
bool BuildState(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator)
{
    ZelH264DecCfgAssign(&decoder->cfg, cfg);
    // A single-layer decoder is forced to mode 2, full reconstruction, whatever the configuration
    // asks for.
    decoder->loopMode = cfg->MaxSLyrs > 1 ? cfg->DecLoopMode : 2;
    decoder->numSLyrsToDecode = cfg->MaxSLyrs;
    decoder->codecVersion = 2;
    decoder->allocator = allocator;
    ZelH264DecodedImageInfoConstructDefault(&decoder->di);
    ZelH264DecSeiStateInit(&decoder->sei, allocator);
    ZelH264DecSvcStateInit(&decoder->svc);
    ZelH264DecListOutputInit(&decoder->out, decoder);
    for (ZelH264DecListOutput &parked : decoder->parked)
        ZelH264DecListOutputInit(&parked, decoder);
    if (ZelH264SqLyrDataConstruct(&decoder->layer, allocator, KeepPicture, decoder) == nullptr)
    {
        DEC_DEBUG("Decoder construct: allocating memory");
        ZelH264DecSeiStateDestruct(&decoder->sei);
        return false;
    }
    ZelH264SqLyrDataSetThreading(&decoder->layer, &decoder->lock, cfg->MaxThreads);
    decoder->layer.pictureStarting = DropHeldPictures;
    // The layer now holds the addresses of the decoder and its lock, so a built decoder must stay
    // where it is in memory.
    decoder->layer.startingOpaque = decoder;
    return true;
}

// What BuildState built and decoding added to it; under the lock.
void ReleaseState(ZelH264Decoder *decoder)
{
    // Several of these calls take decoder->allocator, so the state must be released before the
    // fields are zeroed.
    ZelH264DecSvcStateDestruct(&decoder->svc, decoder->allocator);
    ZelH264SqLyrDataRelease(&decoder->layer);
    ZelH264DecListOutputRelease(&decoder->out, decoder->allocator);
    for (ZelH264DecListOutput &parked : decoder->parked)
        ZelH264DecListOutputRelease(&parked, decoder->allocator);
    ZelH264DecodedImageInfoDestruct(&decoder->di);
    ZelH264DecSeiStateDestruct(&decoder->sei);
    DropInterpolation(decoder);
}

void DropThreadPool(ZelH264Decoder *decoder)
{
    // The flag makes a second call harmless, so error paths can call this whether or not the
    // threads exist.
    if (decoder->skipPoolBuilt)
    {
        ZelThreadPoolDestruct(&decoder->skipPool);
        ZelSemaphoreDestruct(&decoder->semThread);
    }
    decoder->skipPoolBuilt = ZEL_FALSE;
}

// Every field is zeroed but the ones a reset keeps live: the lock before
// the layer and the skipped-slice threads at the end.
static_assert(offsetof(ZelH264Decoder, lock) < offsetof(ZelH264Decoder, layer) &&
                  offsetof(ZelH264Decoder, heldRule) < offsetof(ZelH264Decoder, skipPool) &&
                  offsetof(ZelH264Decoder, skipPool) < offsetof(ZelH264Decoder, semThread) &&
                  offsetof(ZelH264Decoder, semThread) < offsetof(ZelH264Decoder, skipPoolBuilt),
              "a reset keeps the lock and the skipped-slice threads only");

// Clears two spans: from the start up to the lock, and from behind the lock up to skipPool. If the
// lock lay at 8 with 40 bytes and skipPool at 5000, bytes 0 to 7 and 48 to 4999 would be cleared.
// A new field that a reset should clear must therefore stand before skipPool.
void ZeroAllButKept(ZelH264Decoder *decoder)
{
    char *bytes = reinterpret_cast<char *>(decoder);
    const size_t lockAt = offsetof(ZelH264Decoder, lock), afterLock = lockAt + sizeof decoder->lock;
    memset(bytes, 0, lockAt);
    memset(bytes + afterLock, 0, offsetof(ZelH264Decoder, skipPool) - afterLock);
}

}  // namespace

ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator)
{
    if (decoder == nullptr)
    {
        DEC_DEBUG("Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // Expects raw storage: on a live decoder this would wipe the lock and every pointer without
    // releasing anything. Coming before the configuration check, it leaves a refused decoder all
    // zero.
    memset(decoder, 0, sizeof *decoder);
    if (cfg == nullptr || allocator == nullptr || !CfgFits(cfg))
        return nullptr;
    // The lock comes before the state because BuildState passes its address to the layer.
    if (ZelMutexConstruct(&decoder->lock) == nullptr)
    {
        DEC_DEBUG("Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    if (!BuildState(decoder, cfg, allocator))
    {
        ZelMutexDestruct(&decoder->lock);
        return nullptr;
    }
    // Only decoders with more than one layer get the skipped-slice threads.
    if (cfg->MaxSLyrs > 1)
    {
        if (!ZelH264DecoderConstructThreadPool_(decoder, allocator))
        {
            DEC_DEBUG("Decoder construct: constructing thread pool");
            ZelH264SqLyrDataRelease(&decoder->layer);
            ZelH264DecSeiStateDestruct(&decoder->sei);
            ZelMutexDestruct(&decoder->lock);
            return nullptr;
        }
    }
    return decoder;
}

void ZelH264DecoderDestruct(ZelH264Decoder *decoder)
{
    if (decoder == nullptr)
    {
        DEC_DEBUG("Decoder destruct: invalid decoder pointer");
        return;
    }
    // No half of a skipped slice runs once every caller has returned.
    DropThreadPool(decoder);
    ZelMutexLock(&decoder->lock);
    ReleaseState(decoder);
    // The mutex must be unlocked before it is destroyed.
    ZelMutexUnlock(&decoder->lock);
    ZelMutexDestruct(&decoder->lock);
}

// Null has two outcomes behind it. After a bad pointer or configuration the decoder is unchanged;
// after a failed rebuild its state, threads and lock are gone, and it must be constructed anew
// before any use.
ZelH264Decoder *ZelH264DecoderReset(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg)
{
    if (decoder == nullptr || cfg == nullptr)
    {
        DEC_DEBUG("Decoder reset: invalid decoder or configuration pointer");
        return nullptr;
    }
    if (!CfgFits(cfg))
        return nullptr;
    // Saved first, because zeroing the fields clears decoder->allocator as well.
    ZelAllocator *allocator = decoder->allocator;
    ZelMutexLock(&decoder->lock);
    ReleaseState(decoder);
    ZelMutexUnlock(&decoder->lock);
    // Threads survive a reset while more than one layer is wanted: going from 3 layers to 2 keeps
    // them, 2 to 1 drops them here, and 1 to 3 builds them further down.
    if (cfg->MaxSLyrs == 1)
        DropThreadPool(decoder);
    ZeroAllButKept(decoder);
    if (!BuildState(decoder, cfg, allocator))
    {
        DropThreadPool(decoder);
        ZelMutexDestruct(&decoder->lock);
        return nullptr;
    }
    if (cfg->MaxSLyrs > 1 && !decoder->skipPoolBuilt && !ZelH264DecoderConstructThreadPool_(decoder, allocator))
    {
        DEC_DEBUG("Decoder reset: constructing thread pool");
        ZelMutexLock(&decoder->lock);
        ReleaseState(decoder);
        ZelMutexUnlock(&decoder->lock);
        ZelMutexDestruct(&decoder->lock);
        return nullptr;
    }
    return decoder;
}

ZelUint32 ZelH264DecoderGetMaxSLyrs(ZelH264Decoder *decoder)
{
    if (decoder == nullptr)
    {
        DEC_DEBUG("Invalid decoder");
        return 0;
    }
    // The configured maximum, not the number currently set to be decoded. The 0 for a null decoder
    // is unambiguous, since no accepted configuration has 0 layers.
    return decoder->cfg.MaxSLyrs;
}

ZelBool ZelH264DecoderIsBusy(ZelH264Decoder *decoder)
{
    // The answer holds only while the lock does. Another thread may start work right after, so
    // callers still have to handle a busy result from the other calls.
    ZelMutexLock(&decoder->lock);
    ZelBool busy = ZelH264SqLyrDataBusy(&decoder->layer) || ZelH264DecoderSvcBusy(decoder);
    ZelMutexUnlock(&decoder->lock);
    return busy;
}

ZelUint32 ZelH264DecoderGetCodecVersion(ZelH264Decoder *decoder)
{
    return decoder->codecVersion;
}

ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder *decoder, ZelUint32 version)
{
    // Accepts 0 to 3; a refused value leaves the old one in place. A reset puts the version back
    // to 2.
    if (version > 3)
        return ZEL_FALSE;
    decoder->codecVersion = version;
    return ZEL_TRUE;
}

// One t0 flag and one timestamp apply to all units of the buffer. Decoding stops at the first unit
// that fails, and the units before it stay decoded.
ZelUint32 ZelH264DecoderDecode(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size, ZelBool t0,
                               ZelUint32 timestamp, ZelUint32 *outLayer)
{
    if (outLayer != nullptr)
        *outLayer = 0;
    if (size > kMaxInput)
    {
        DEC_DEBUG("%s", ZelH264ErrorGetName(ZEL_H264_ERR_BITSTREAM_TOO_LARGE));
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    }
    ZelMutexLock(&decoder->lock);
    ZelBool completed = ZEL_FALSE;
    ZelUint32 lastLayer = 0;
    decoder->di.Timestamp = timestamp;
    ZelUint32 result = ZEL_H264_OK;
    // Without Annex B the buffer is one bare NAL unit that begins directly with its header byte.
    if (!decoder->cfg.AnnexB)
        result = DecodeUnit(decoder, data, size, &completed, &lastLayer, t0, timestamp);
    else
    {
        // Units start after 00 00 01; zero bytes before a start code belong
        // to no unit.
        auto startCodeAt = [&](ZelUint32 at) {
            return at + 2 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
        };
        ZelUint32 i = 0;
        while (i < size && !startCodeAt(i))
            i++;
        // No start code anywhere, which includes an empty buffer.
        if (i == size)
            result = ZEL_H264_ERR_INVALID_NAL_BYTE;
        while (i < size && result == ZEL_H264_OK)
        {
            // Take 00 00 01 67 42 00 00 00 01 68. The first unit begins at 3, the next start code
            // is found at 6, and trimming moves stop to 5, leaving 67 42. The second unit begins
            // at 9 and is the single byte 68.
            ZelUint32 begin = i + 3, end = begin;
            while (end < size && !startCodeAt(end))
                end++;
            ZelUint32 stop = end;
            // A NAL unit never ends in a zero byte, so trailing zeros are padding or the first
            // byte of a four-byte start code. The bound stops a run of nothing but zeros at size
            // 0.
            while (stop > begin && data[stop - 1] == 0)
                stop--;
            result = DecodeUnit(decoder, data + begin, stop - begin, &completed, &lastLayer, t0, timestamp);
            i = end;
        }
    }
    // Written after a failure too, so a layer completed before the failing unit is still reported.
    if (outLayer != nullptr)
        *outLayer = lastLayer;
    ZelMutexUnlock(&decoder->lock);
    return result;
}

// Call again for the same layer while more comes back true, or the second image of an interpolated
// pair is lost when the next picture arrives.
ZelUint32 ZelH264DecoderGetYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image,
                                       ZelH264DecodedImageInfo *info, ZelBool *more)
{
    ZelBool ignored;
    // Gives the code below a place to write, so more may be null.
    if (more == nullptr)
        more = &ignored;
    *more = ZEL_FALSE;
    ZelMutexLock(&decoder->lock);
    if (ZelH264SqLyrDataBusy(&decoder->layer) || ZelH264DecoderSvcBusy(decoder))
    {
        ZelMutexUnlock(&decoder->lock);
        return ZEL_H264_ERR_DECODER_BUSY;
    }
    ZelUint32 result = ZelDecoderGetImageInline(decoder, info, layer, image, more);
    // A lower layer that was not fully reconstructed is an expected answer and stays out of the
    // log.
    if (result != ZEL_H264_OK && result != ZEL_H264_ERR_NO_BASE_IMAGE)
        DEC_DEBUG("%s", ZelH264ErrorGetName(result));
    ZelMutexUnlock(&decoder->lock);
    return result;
}

ZelUint32 ZelH264DecoderGetRYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image)
{
    if (BadLayer(decoder, layer))
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    ZelMutexLock(&decoder->lock);
    // The newest open row, else the row last decoded into.
    ZelUint32 list = decoder->lastRowList;
    // The signed difference keeps the order right across a timestamp wrap: 0x00000010 against
    // 0xFFFFFFF0 gives 32, so the first is newer. On equal timestamps the earlier entry stays, and
    // with no open row lastRowList stands.
    for (ZelUint32 p = 0, newest = 0; p < decoder->rowCount; p++)
        if (p == 0 || (ZelInt32)(decoder->rowTimestamps[p] - decoder->rowTimestamps[newest]) > 0)
        {
            newest = p;
            list = decoder->rowLists[p];
        }
    // List 0 gives way to the list in use, which leaves parked null and skips the exchange.
    if (list == 0)
        list = decoder->list;
    // The row's output is brought in place for the copy.
    ZelH264DecListOutput *parked = list != decoder->list ? &decoder->parked[list] : nullptr;
    // The second exchange below undoes this one. No return may be placed between them, or the
    // decoder would go on with another row's output.
    if (parked != nullptr)
        ZelH264DecoderSvcExchangeOutput(decoder, parked);
    // For layer 0 imageReady is checked as well, so an older image is not returned after a failed
    // store. Neither fetchedAu nor held is changed for that layer, so the normal fetch still
    // delivers the picture.
    ZelUint32 result = layer > 0            ? ZelH264DecoderSvcGetRImage(decoder, layer, image)
                       : !decoder->out.imageReady ? (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE
                                              : MakeImage(decoder, image);
    if (parked != nullptr)
        ZelH264DecoderSvcExchangeOutput(decoder, parked);
    ZelMutexUnlock(&decoder->lock);
    return result;
}

ZelUint32 ZelH264DecoderResetFrame(ZelH264Decoder *decoder)
{
    ZelMutexLock(&decoder->lock);
    if (ZelH264SqLyrDataBusy(&decoder->layer) || ZelH264DecoderSvcBusy(decoder))
    {
        ZelMutexUnlock(&decoder->lock);
        return ZEL_H264_ERR_DECODER_BUSY;
    }
    ZelH264SqLyrDataAbandonPicture(&decoder->layer);
    ZelH264DecSvcStateAbandon(&decoder->svc);
    // Current access-unit numbers start at 1, so 0 matches none of them and no abandoned picture
    // passes as newly completed. The stored images themselves are not freed.
    for (ZelH264DecSvcImage &image : decoder->out.images)
        image.completedAu = 0;
    decoder->out.completedAu = 0;
    decoder->out.fetchedAu = 0;
    ZelMutexUnlock(&decoder->lock);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderSetNumSLyrsToDecode(ZelH264Decoder *decoder, ZelUint32 count, ZelUint32 loopMode)
{
    ZelMutexLock(&decoder->lock);
    ZelUint32 result = ZEL_H264_OK;
    // With MaxSLyrs 3, counts 1 to 3 pass. A refused count leaves both the old count and the old
    // loop mode.
    if (count == 0 || count > decoder->cfg.MaxSLyrs)
    {
        DEC_DEBUG("%s (%u)", ZelH264ErrorGetName(ZEL_H264_ERR_INVALID_SPATIAL_LAYER), count);
        result = ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    }
    else
    {
        // Layers above 0 are not decoded here, so no layer needs the
        // inter-layer pictures a reference layer would keep.
        decoder->loopMode = loopMode;
        decoder->numSLyrsToDecode = count;
    }
    ZelMutexUnlock(&decoder->lock);
    return result;
}

ZelUint32 ZelH264DecoderSetInterpolationType(ZelH264Decoder *decoder, ZelUint32 type)
{
    ZelMutexLock(&decoder->lock);
    // Takes effect at the next fetch. The decoder tests this value only for zero, which means off,
    // and a reset replaces it with the one from the new configuration.
    decoder->cfg.InterpolationType = type;
    ZelMutexUnlock(&decoder->lock);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderGetInterpolationType(ZelH264Decoder *decoder)
{
    ZelMutexLock(&decoder->lock);
    ZelUint32 type = decoder->cfg.InterpolationType;
    ZelMutexUnlock(&decoder->lock);
    return type;
}

ZelUint32 ZelH264DecoderGetSLyrWidth(ZelH264Decoder *decoder, ZelUint32 layer)
{
    if (BadLayer(decoder, layer))
        return 0;
    const ZelH264Sps *sps = LayerSps(decoder, layer);
    // The coded width in whole macroblocks, before cropping: a field value of 119 gives 16 * 120 =
    // 1920. 0 means a bad layer or no SPS yet.
    return sps != nullptr ? 16u * (sps->pic_width_in_mbs_minus1 + 1u) : 0u;
}

ZelUint32 ZelH264DecoderGetSLyrHeight(ZelH264Decoder *decoder, ZelUint32 layer)
{
    if (BadLayer(decoder, layer))
        return 0;
    const ZelH264Sps *sps = LayerSps(decoder, layer);
    // Coded height before cropping: 67 gives 16 * 68 = 1088, from which the crop offsets still
    // have to be taken to reach 1080.
    return sps != nullptr ? 16u * (sps->pic_height_in_map_units_minus1 + 1u) : 0u;
}

// Separates the two failures that the width and height calls both report as 0: a layer out of
// range, and a layer whose SPS is not in use yet.
static ZelUint32 SpsOfLayer(ZelH264Decoder *decoder, ZelUint32 layer, const ZelH264Sps **sps)
{
    if (BadLayer(decoder, layer))
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    *sps = LayerSps(decoder, layer);
    if (*sps == nullptr)
    {
        DEC_DEBUG("No SPS is available for the dependency layer (%u)", layer);
        return ZEL_H264_ERR_SPS_NOT_ASSIGNED;
    }
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderGetSLyrCropOffsets(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *left,
                                           ZelUint16 *right, ZelUint16 *top, ZelUint16 *bottom)
{
    const ZelH264Sps *sps = nullptr;
    ZelUint32 r = SpsOfLayer(decoder, layer, &sps);
    // On failure none of the four outputs is written. On success they are in luma samples, each
    // offset counting two as 4:2:0 chroma requires: a bottom offset of 4 gives 8 and turns 1088
    // lines into 1080.
    if (r != ZEL_H264_OK)
        return r;
    // Without frame_cropping_flag the parser leaves the offsets 0.
    *left = (ZelUint16)(2u * sps->frame_crop_left_offset);
    *right = (ZelUint16)(2u * sps->frame_crop_right_offset);
    *top = (ZelUint16)(2u * sps->frame_crop_top_offset);
    *bottom = (ZelUint16)(2u * sps->frame_crop_bottom_offset);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecoderVuiGetSampleAspectRatio(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint16 *width,
                                                ZelUint16 *height)
{
    // Table E-1 of H.264: aspect_ratio_idc 1..16.
    static const ZelUint16 kRatios[16][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                             {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                             {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    *width = 0;
    *height = 0;
    const ZelH264Sps *sps = nullptr;
    ZelUint32 r = SpsOfLayer(decoder, layer, &sps);
    if (r != ZEL_H264_OK)
        return r;
    // Success with 0 by 0 means that the stream states no aspect ratio.
    if (!sps->vui_parameters_present_flag || !sps->vui.aspect_ratio_info_present_flag)
        return ZEL_H264_OK;
    const ZelUint32 idc = sps->vui.aspect_ratio_idc;
    // The table starts at idc 1, hence the - 1: idc 14 reads entry 13, which is 4 to 3. The value
    // 255 announces an explicit ratio in the SPS; 0 and 17 to 254 leave both outputs 0.
    if (idc >= 1 && idc <= 16)
    {
        *width = kRatios[idc - 1][0];
        *height = kRatios[idc - 1][1];
    }
    else if (idc == 255)
    {
        *width = sps->vui.sar_width;
        *height = sps->vui.sar_height;
    }
    return ZEL_H264_OK;
}
