#include "ZelH264Decoder.h"

#include <string.h>

#include "ZelH264Error.h"
#include "ZelLog.h"

#define DEC_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace {

const ZelUint32 kMaxInput = 100000;

// The layer's output: the cropped picture kept as I420.
void KeepPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    ZelH264Decoder *d = static_cast<ZelH264Decoder *>(opaque);
    const ZelUint32 lumaSize = picture->width * picture->height;
    const ZelUint32 size = lumaSize + 2 * (picture->width / 2) * (picture->height / 2);
    if (size > d->imageCapacity)
    {
        if (d->image != nullptr)
            ZelAllocatorDeallocate(d->allocator, d->image, d->imageCapacity);
        d->imageCapacity = 0;
        d->imageReady = ZEL_FALSE;
        d->image = static_cast<ZelUint8 *>(ZelAllocatorAllocate(d->allocator, size));
        if (d->image == nullptr)
            return;
        d->imageCapacity = size;
    }
    ZelUint8 *out = d->image;
    for (int plane = 0; plane < 3; plane++)
    {
        ZelUint32 w = plane ? picture->width / 2 : picture->width;
        ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++, out += w)
            memcpy(out, picture->planes[plane] + (ZelInt32)y * picture->pitches[plane], w);
    }
    d->imageWidth = picture->width;
    d->imageHeight = picture->height;
    d->imageReady = ZEL_TRUE;
    d->completed = ZEL_TRUE;
    ZelH264DecodedImageInfoSetQp(&d->di, 0, picture->qp);
}

ZelUint32 DecodeUnit(ZelH264Decoder *d, const ZelUint8 *unit, ZelUint32 size)
{
    if (size == 0)
        return ZEL_H264_ERR_INCOMPLETE_NAL;
    ZelUint32 type = unit[0] & 0x1F;
    switch (type)
    {
    case 0:
    case 2:
    case 3:
    case 4:
    case 14:
    case 20:
        DEC_DEBUG("%s", ZelH264ErrorGetName(ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE));
        return ZEL_H264_ERR_UNSUPPORTED_NAL_TYPE;
    default:
        break;
    }
    ZelUint32 r;
    if (type == 6)
    {
        ZelH264BitReader rbsp;
        ZelUint8 nri = 0, nalType = 0;
        r = ZelH264SqLyrDataExtractRbsp(&d->layer, unit, size, &rbsp, &nri, &nalType);
        if (r == ZEL_H264_OK)
            r = ZelDecodeSei(&d->sei, &rbsp, &d->codecVersion);
    }
    else
        r = ZelH264SqLyrDataDecodeNal(&d->layer, unit, size);
    if (r != ZEL_H264_OK)
        DEC_DEBUG("%s", ZelH264ErrorGetName(r));
    return r;
}

}  // namespace

ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator)
{
    if (decoder == nullptr)
    {
        DEC_DEBUG("Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    memset(decoder, 0, sizeof *decoder);
    if (cfg == nullptr || allocator == nullptr)
        return nullptr;
    if (cfg->MaxThreads == 0 || cfg->MaxThreads > ZEL_H264_DEC_MAX_THREADS)
    {
        DEC_DEBUG("Decoder construct: invalid number of threads (%u)", cfg->MaxThreads);
        return nullptr;
    }
    if (cfg->MaxSLyrs == 0 || cfg->MaxSLyrs > ZEL_H264_DEC_MAX_DQ_LAYERS)
    {
        DEC_DEBUG("Decoder construct: invalid number of DQ layers (%u)", cfg->MaxSLyrs);
        return nullptr;
    }
    if (ZelMutexConstruct(&decoder->lock) == nullptr)
    {
        DEC_DEBUG("Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    ZelH264DecCfgAssign(&decoder->cfg, cfg);
    decoder->loopMode = cfg->MaxSLyrs > 1 ? cfg->DecLoopMode : 2;
    decoder->numSLyrsToDecode = cfg->MaxSLyrs;
    decoder->codecVersion = 2;
    decoder->allocator = allocator;
    ZelH264DecodedImageInfoConstructDefault(&decoder->di);
    ZelH264DecSeiStateInit(&decoder->sei, allocator);
    if (ZelH264SqLyrDataConstruct(&decoder->layer, allocator, KeepPicture, decoder) == nullptr)
    {
        DEC_DEBUG("Decoder construct: allocating memory");
        ZelH264DecSeiStateDestruct(&decoder->sei);
        ZelMutexDestruct(&decoder->lock);
        return nullptr;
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
    ZelMutexLock(&decoder->lock);
    ZelH264SqLyrDataRelease(&decoder->layer);
    if (decoder->image != nullptr)
        ZelAllocatorDeallocate(decoder->allocator, decoder->image, decoder->imageCapacity);
    decoder->image = nullptr;
    decoder->imageCapacity = 0;
    ZelH264DecodedImageInfoDestruct(&decoder->di);
    ZelH264DecSeiStateDestruct(&decoder->sei);
    ZelMutexUnlock(&decoder->lock);
    ZelMutexDestruct(&decoder->lock);
}

ZelUint32 ZelH264DecoderGetMaxSLyrs(ZelH264Decoder *decoder)
{
    if (decoder == nullptr)
    {
        DEC_DEBUG("Invalid decoder");
        return 0;
    }
    return decoder->cfg.MaxSLyrs;
}

ZelBool ZelH264DecoderIsBusy(ZelH264Decoder *decoder)
{
    ZelMutexLock(&decoder->lock);
    ZelBool busy = decoder->busy;
    ZelMutexUnlock(&decoder->lock);
    return busy;
}

ZelUint32 ZelH264DecoderGetCodecVersion(ZelH264Decoder *decoder)
{
    return decoder->codecVersion;
}

ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder *decoder, ZelUint32 version)
{
    if (version > 3)
        return ZEL_FALSE;
    decoder->codecVersion = version;
    return ZEL_TRUE;
}

ZelUint32 ZelH264DecoderDecode(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size, ZelBool t0,
                               ZelUint32 timestamp, ZelUint32 *outLayer)
{
    (void)t0;
    if (outLayer != nullptr)
        *outLayer = 0;
    if (size > kMaxInput)
    {
        DEC_DEBUG("%s", ZelH264ErrorGetName(ZEL_H264_ERR_BITSTREAM_TOO_LARGE));
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    }
    ZelMutexLock(&decoder->lock);
    if (decoder->busy)
    {
        ZelMutexUnlock(&decoder->lock);
        return ZEL_H264_ERR_DECODER_BUSY;
    }
    decoder->busy = ZEL_TRUE;
    decoder->completed = ZEL_FALSE;
    decoder->di.Timestamp = timestamp;
    ZelUint32 result = ZEL_H264_OK;
    if (!decoder->cfg.AnnexB)
        result = DecodeUnit(decoder, data, size);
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
        if (i == size)
            result = ZEL_H264_ERR_INVALID_NAL_BYTE;
        while (i < size && result == ZEL_H264_OK)
        {
            ZelUint32 begin = i + 3, end = begin;
            while (end < size && !startCodeAt(end))
                end++;
            ZelUint32 stop = end;
            while (stop > begin && data[stop - 1] == 0)
                stop--;
            result = DecodeUnit(decoder, data + begin, stop - begin);
            i = end;
        }
    }
    if (decoder->completed && outLayer != nullptr)
        *outLayer = 1;
    decoder->busy = ZEL_FALSE;
    ZelMutexUnlock(&decoder->lock);
    return result;
}

ZelUint32 ZelH264DecoderGetYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image,
                                       ZelH264DecodedImageInfo *info)
{
    if (layer >= decoder->numSLyrsToDecode || layer > 0)
    {
        DEC_DEBUG("DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
                  decoder->numSLyrsToDecode - 1);
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    }
    ZelMutexLock(&decoder->lock);
    ZelUint32 result = ZEL_H264_OK;
    if (!decoder->imageReady)
        result = ZEL_H264_ERR_NO_DECODED_IMAGE;
    else if (ZelYuv420ImageConstruct(image, decoder->imageWidth, decoder->imageHeight, decoder->allocator,
                                     decoder->allocator) == nullptr)
        result = ZEL_H264_ERR_MEMORY;
    else
    {
        const ZelUint32 w = decoder->imageWidth, h = decoder->imageHeight;
        const ZelUint8 *in = decoder->image;
        ZelUint8 *planes[3] = {ZelYuv420ImageGetY(image), ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
        ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetUPitch(image),
                               ZelYuv420ImageGetVPitch(image)};
        for (int p = 0; p < 3; p++)
        {
            ZelUint32 pw = p ? w / 2 : w, ph = p ? h / 2 : h;
            for (ZelUint32 y = 0; y < ph; y++, in += pw)
                memcpy(planes[p] + (ZelInt32)y * pitches[p], in, pw);
        }
        if (info != nullptr)
            ZelH264DecodedImageInfoAssign(info, &decoder->di);
    }
    ZelMutexUnlock(&decoder->lock);
    return result;
}
