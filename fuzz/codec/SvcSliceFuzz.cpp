// The decoder over arbitrary scalable Annex B streams, one NAL unit per
// call, three DQ layers to decode: prefix NAL units, subset SPSs, slice
// headers in scalable extension, the scalability information and the DQ
// layer indexes taken from it, dependency layers decoded on their own
// records, and every layer's image. Inputs of odd length run in loop mode
// 1, even ones in loop mode 2, and frame interpolation is on when the
// length's second bit is set; a unit's T0 flag is its first payload byte's
// low bit; units are 33 ms apart. An SPS or subset SPS above 1584 macroblocks or with more than 4
// references is left out, so that memory stays small.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Nal.h"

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
    const ZelUint32 w = ZelYuv420ImageGetWidth(&image), h = ZelYuv420ImageGetHeight(&image);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image), ZelYuv420ImageGetV(&image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                 ZelYuv420ImageGetVPitch(&image)};
    for (int c = 0; c < 3; c++)
        for (ZelUint32 y = 0; y < (c ? h / 2 : h); y++)
            for (ZelUint32 x = 0; x < (c ? w / 2 : w); x++)
                *sum += planes[c][(ZelInt32)y * pitches[c] + (ZelInt32)x];
    ZelYuv420ImageDestruct(&image);
}

bool SmallSps(const uint8_t *unit, size_t size, bool subset)
{
    std::vector<uint8_t> rbsp(size + 8);
    ZelH264BitReader in, out;
    ZelH264BitReaderConstruct(&in, const_cast<uint8_t *>(unit), (ZelUint32)size);
    ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
    ZelUint8 nri = 0, type = 0;
    ZelBool more = ZEL_FALSE;
    if (ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE) != 0)
        return false;
    static ZelH264DecParamSets sets;
    ZelH264DecParamSetsDestruct(&sets);
    ZelH264Sps *sps = nullptr;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), out.length);
    if (ZelGetSpsRbspToTheList(&reader, &sets, &sps, subset ? ZEL_TRUE : ZEL_FALSE) <= 0 || sps == nullptr)
        return false;
    ZelUint32 mbs = (sps->pic_width_in_mbs_minus1 + 1u) * (sps->pic_height_in_map_units_minus1 + 1u);
    return mbs <= 1584 && sps->max_num_ref_frames <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 300000)
        return 0;
    ZelUint32 sum = 0;
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = 3;
    cfg.DecLoopMode = (size & 1) ? 1 : 2;
    cfg.InterpolationType = (ZelUint32)((size >> 1) & 1);
    ZelUint32 timestamp = 0;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
        return 0;
    auto startCodeAt = [&](size_t at) { return at + 2 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    size_t i = 0;
    while (i < size && !startCodeAt(i))
        i++;
    while (i < size)
    {
        size_t begin = i + 3, end = begin;
        while (end < size && !startCodeAt(end))
            end++;
        if (end > begin)
        {
            const int type = data[begin] & 0x1F;
            const bool keep = (type != 7 && type != 15) || SmallSps(data + begin, end - begin, type == 15);
            ZelUint32 outLayer = 0;
            const ZelBool t0 = end - begin > 1 ? (ZelBool)(data[begin + 1] & 1) : ZEL_TRUE;
            if (keep)
                ZelH264DecoderDecode(&decoder, data + begin, (ZelUint32)(end - begin), t0, timestamp += 2970,
                                     &outLayer);
            if (outLayer != 0 && outLayer <= 3)
                TouchImage(&decoder, outLayer - 1, &sum);
        }
        i = end;
    }
    ZelH264DecoderDestruct(&decoder);
    return (int)(sum & 0);
}
