// A decoder for tests: `layers` DQ layers to decode, every layer fully
// reconstructed (loop mode 2) unless told otherwise, `threads` slice
// contexts and `rows` delayed-reference rows, destroyed with the box; and
// the samples of its images.
#ifndef ZEL_H264_SVC_DECODER_BOX_H
#define ZEL_H264_SVC_DECODER_BOX_H

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264Decoder.h"

namespace zelh264test {

struct SvcDecoderBox
{
    ZelH264Decoder decoder;
    bool made = false;
    explicit SvcDecoderBox(ZelUint32 layers, ZelUint32 loopMode = 2, ZelUint32 threads = 1, ZelUint32 rows = 1)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        cfg.MaxSLyrs = layers;
        cfg.DecLoopMode = loopMode;
        cfg.MaxThreads = threads;
        cfg.MaxDRFrames = rows;
        made = ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) != nullptr;
    }
    ~SvcDecoderBox()
    {
        if (made)
            ZelH264DecoderDestruct(&decoder);
    }
    SvcDecoderBox(const SvcDecoderBox &) = delete;
    SvcDecoderBox &operator=(const SvcDecoderBox &) = delete;
    ZelUint32 Decode(const std::vector<unsigned char> &unit, ZelUint32 *outLayer = nullptr, ZelBool t0 = ZEL_TRUE,
                     ZelUint32 timestamp = 0)
    {
        ZelUint32 ignored = 0;
        return ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), t0, timestamp,
                                    outLayer ? outLayer : &ignored);
    }
};

// The image's samples, plane after plane, without the pitch's padding.
inline std::vector<unsigned char> SvcImageBytes(ZelYuv420Image *image)
{
    std::vector<unsigned char> bytes;
    const ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(image), ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetUPitch(image),
                                 ZelYuv420ImageGetVPitch(image)};
    for (int p = 0; p < 3; p++)
        for (ZelUint32 y = 0; y < (p ? h / 2 : h); y++)
            bytes.insert(bytes.end(), planes[p] + (ZelInt32)y * pitches[p],
                         planes[p] + (ZelInt32)y * pitches[p] + (p ? w / 2 : w));
    return bytes;
}

// The samples of the layer's image, or nothing with the decoder's answer in
// *result.
inline std::vector<unsigned char> SvcLayerBytes(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint32 *result)
{
    ZelYuv420Image image;
    *result = ZelH264DecoderGetYuv420Image(decoder, layer, &image, nullptr, nullptr);
    if (*result != 0)
        return {};
    std::vector<unsigned char> bytes = SvcImageBytes(&image);
    ZelYuv420ImageDestruct(&image);
    return bytes;
}

}  // namespace zelh264test

#endif  // ZEL_H264_SVC_DECODER_BOX_H
