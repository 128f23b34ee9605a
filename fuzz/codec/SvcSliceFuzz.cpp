// The decoder over arbitrary scalable Annex B streams, one NAL unit per
// call, three DQ layers to decode: prefix NAL units, subset SPSs, slice
// headers in scalable extension, the scalability information and the DQ
// layer indexes taken from it, dependency layers decoded on their own
// records with and without inter-layer prediction (base mode, motion and
// residual prediction, upsampled intra texture, skipped slices), and every
// layer's image. Inputs of odd length run in loop mode
// 1, even ones in loop mode 2, and frame interpolation is on when the
// length's second bit is set; a unit's T0 flag is its first payload byte's
// low bit; when its second bit is set, the top layer is asked for as soon
// as any layer completes, so that a top layer whose slices are missing or
// came in part is concealed from the layers below; units are 33 ms apart,
// except that one whose third bit is set comes late, with the timestamp
// before, and one whose fourth bit is set asks for the delayed-reference
// image of the layer it completed. The length's third and fourth bits give
// the number of delayed-reference rows (0 to 3). An SPS or subset SPS
// above 1584 macroblocks or with more than 4 references is left out, so
// that memory stays small. One decoder serves every input: it is reset at
// the end of each to the state construction with the input's configuration
// gives, which keeps the skipped-slice threads a new decoder would start
// anew, and the input's allocations are freed within it.
#include <stdint.h>
#include <string.h>

#include "DecoderFuzzSupport.h"
#include "ZelAllocator.h"
#include "ZelH264Decoder.h"

namespace {

// Every image of the layer: with interpolation on a midpoint image may come
// before the frame.
void TouchImage(ZelH264Decoder *decoder, ZelUint32 layer, ZelUint32 *sum)
{
    ZelYuv420Image image;
    ZelBool more = ZEL_FALSE;
    if (ZelH264DecoderGetYuv420Image(decoder, layer, &image, nullptr, &more) != 0)
        return;
    if (more)
        TouchImage(decoder, layer, sum);
    *sum += decoderfuzz::SumSamples(&image);
    ZelYuv420ImageDestruct(&image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300000)
        return 0;
    decoderfuzz::StartDecoder();
    ZelUint32 sum = 0;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = 3;
    cfg.DecLoopMode = (size & 1) ? 1 : 2;
    cfg.InterpolationType = (ZelUint32)((size >> 1) & 1);
    cfg.MaxDRFrames = (ZelUint32)((size >> 2) & 3);
    ZelUint32 timestamp = 0;
    static ZelH264Decoder decoder;
    static ZelH264DecCfg built;
    static bool made = false;
    if (!made)
    {
        if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
            return 0;
        ZelH264DecCfgAssign(&built, &cfg);
        made = true;
    }
    else if (memcmp(&built, &cfg, sizeof cfg) != 0)
    {
        // What the last input left is gone already; only the configuration
        // changes.
        made = ZelH264DecoderReset(&decoder, &cfg) != nullptr;
        if (!made)
            return 0;
        ZelH264DecCfgAssign(&built, &cfg);
    }
    decoderfuzz::ForEachUnit(data, size, [&](const uint8_t *unit, size_t length) {
        if (length == 0)
            return;
        const int type = unit[0] & 0x1F;
        const bool keep = (type != 7 && type != 15) || decoderfuzz::SpsFits(unit, length, type == 15, 1584);
        ZelUint32 outLayer = 0;
        const ZelBool t0 = length > 1 ? (ZelBool)(unit[1] & 1) : ZEL_TRUE;
        const bool late = length > 1 && (unit[1] & 4) != 0;
        timestamp += late ? 0 : 2970;
        if (keep)
            ZelH264DecoderDecode(&decoder, unit, (ZelUint32)length, t0, late ? timestamp - 2970 : timestamp, &outLayer);
        if (outLayer != 0 && outLayer <= 3)
            TouchImage(&decoder, outLayer - 1, &sum);
        ZelYuv420Image delayed;
        if (outLayer != 0 && outLayer <= 3 && length > 1 && (unit[1] & 8) != 0 &&
            ZelH264DecoderGetRYuv420Image(&decoder, outLayer - 1, &delayed) == 0)
        {
            sum += decoderfuzz::SumSamples(&delayed);
            ZelYuv420ImageDestruct(&delayed);
        }
        if (outLayer != 0 && outLayer < 3 && length > 1 && (unit[1] & 2) != 0)
            TouchImage(&decoder, 2, &sum);
    });
    made = ZelH264DecoderReset(&decoder, &cfg) != nullptr;
    return (int)(sum & 0);
}
