// zel_h264dec: decodes an H.264 Annex B file into raw YUV 4:2:0 (I420),
// every picture in decoding order with its cropping applied.
//
//   zel_h264dec input.264 output.yuv
//
// Exit status 0 when every NAL unit decoded, 1 when one failed (its
// picture is left out and decoding goes on), 2 for a usage or file error.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264Error.h"

namespace {

void WritePicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    FILE *out = static_cast<FILE *>(opaque);
    for (int plane = 0; plane < 3; plane++)
    {
        ZelUint32 w = plane ? picture->width / 2 : picture->width;
        ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++)
            fwrite(picture->planes[plane] + (ZelInt32)y * picture->pitches[plane], 1, w, out);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: zel_h264dec input.264 output.yuv\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == nullptr)
    {
        fprintf(stderr, "zel_h264dec: cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<ZelUint8> data;
    ZelUint8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(in);
    FILE *out = strcmp(argv[2], "-") == 0 ? stdout : fopen(argv[2], "wb");
    if (out == nullptr)
    {
        fprintf(stderr, "zel_h264dec: cannot create %s\n", argv[2]);
        return 2;
    }
    ZelH264SqLyrData layer;
    if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), WritePicture, out) == nullptr)
    {
        fprintf(stderr, "zel_h264dec: out of memory\n");
        return 2;
    }
    int status = 0;
    // Annex B: units start after 00 00 01; zero bytes before the next start
    // code belong to no unit.
    const size_t size = data.size();
    auto startCodeAt = [&](size_t at) { return at + 2 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    size_t i = 0;
    while (i < size && !startCodeAt(i))
        i++;
    ZelUint32 index = 0;
    while (i < size)
    {
        size_t begin = i + 3, end = begin;
        while (end < size && !startCodeAt(end))
            end++;
        size_t stop = end;
        while (stop > begin && data[stop - 1] == 0)
            stop--;
        if (stop > begin)
        {
            ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, data.data() + begin, (ZelUint32)(stop - begin));
            if (r != ZEL_H264_OK)
            {
                fprintf(stderr, "zel_h264dec: NAL unit %u: %s (%u)\n", index, ZelH264ErrorGetName(r), r);
                status = 1;
            }
        }
        index++;
        i = end;
    }
    if (ZelH264SqLyrDataFlush(&layer) != ZEL_H264_OK)
        status = 1;
    fprintf(stderr, "zel_h264dec: %u pictures\n", layer.picturesOut);
    ZelH264SqLyrDataRelease(&layer);
    if (out != stdout)
        fclose(out);
    return status;
}
