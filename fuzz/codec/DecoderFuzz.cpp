// The decode process of one AVC layer over an arbitrary Annex B stream:
// parameter sets, slice headers, CAVLC and CABAC slice data, the
// reconstruction of every macroblock, reference lists and marking, and the
// finishing and output of pictures. An SPS above 396 macroblocks or with
// more than 4 references is left out, so that memory stays small.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Nal.h"

namespace {

void TouchPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    // Read every output sample so that uninitialised or foreign memory shows.
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < picture->height; y++)
        for (ZelUint32 x = 0; x < picture->width; x++)
            sum += picture->planes[0][(ZelInt32)y * picture->pitches[0] + (ZelInt32)x];
    for (int c = 1; c < 3; c++)
        for (ZelUint32 y = 0; y < picture->height / 2; y++)
            for (ZelUint32 x = 0; x < picture->width / 2; x++)
                sum += picture->planes[c][(ZelInt32)y * picture->pitches[c] + (ZelInt32)x];
    *static_cast<ZelUint32 *>(opaque) += sum;
}

bool SmallSps(const uint8_t *unit, size_t size)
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
    ZelH264DecParamSetsInit(&sets);
    ZelH264Sps *sps = nullptr;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), out.length);
    if (ZelGetSpsRbspToTheList(&reader, &sets, &sps, ZEL_FALSE) <= 0 || sps == nullptr)
        return false;
    ZelUint32 mbs = (sps->pic_width_in_mbs_minus1 + 1u) * (sps->pic_height_in_map_units_minus1 + 1u);
    return mbs <= 396 && sps->max_num_ref_frames <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200000)
        return 0;
    ZelUint32 sum = 0;
    ZelH264SqLyrData layer;
    if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), TouchPicture, &sum) == nullptr)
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
        if (end > begin && ((data[begin] & 0x1F) != 7 || SmallSps(data + begin, end - begin)))
            ZelH264SqLyrDataDecodeNal(&layer, data + begin, (ZelUint32)(end - begin));
        i = end;
    }
    ZelH264SqLyrDataFlush(&layer);
    ZelH264SqLyrDataRelease(&layer);
    return (int)(sum & 0);
}
