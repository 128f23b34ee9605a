// The decoder object over an arbitrary Annex B stream, one NAL unit per
// call: parameter sets, SEI messages, slice headers, CAVLC and CABAC slice
// data, the reconstruction of every macroblock, reference lists and
// marking, and the finishing and output of pictures as images. An SPS above 396 macroblocks or with
// more than 4 references is left out, so that memory stays small.
#include <stdint.h>
#include <string.h>

#include "DecoderFuzzSupport.h"
#include "ZelAllocator.h"
#include "ZelH264Decoder.h"

namespace {

ZelUint32 TouchOneImage(ZelH264Decoder *decoder, ZelBool *more)
{
    // Read every output sample so that uninitialised or foreign memory shows.
    ZelYuv420Image image;
    if (ZelH264DecoderGetYuv420Image(decoder, 0, &image, nullptr, more) != 0)
        return 0;
    ZelUint32 sum = decoderfuzz::SumSamples(&image);
    ZelYuv420ImageDestruct(&image);
    return sum;
}

// Every image of the access unit: with interpolation on a midpoint image
// may come before the frame.
ZelUint32 TouchImage(ZelH264Decoder *decoder)
{
    ZelBool more = ZEL_FALSE;
    ZelUint32 sum = TouchOneImage(decoder, &more);
    if (more)
        sum += TouchOneImage(decoder, &more);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200000)
        return 0;
    decoderfuzz::StartDecoder();
    ZelUint32 sum = 0;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = 1;
    // Inputs of odd length run with frame interpolation on, the units 33 ms
    // apart, so that midpoint images are made.
    cfg.InterpolationType = (ZelUint32)(size & 1);
    ZelUint32 timestamp = 0;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
        return 0;
    decoderfuzz::ForEachUnit(data, size, [&](const uint8_t *unit, size_t length) {
        ZelUint32 outLayer = 0;
        if (length > 0 && ((unit[0] & 0x1F) != 7 || decoderfuzz::SpsFits(unit, length, false, 396)))
            ZelH264DecoderDecode(&decoder, unit, (ZelUint32)length, ZEL_TRUE, timestamp += 3000, &outLayer);
        if (outLayer != 0)
            sum += TouchImage(&decoder);
    });
    ZelH264DecoderDestruct(&decoder);
    return (int)(sum & 0);
}
