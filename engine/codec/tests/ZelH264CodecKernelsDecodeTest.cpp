// The kernel forms end to end: libopenh264's single-layer streams (CAVLC
// and CABAC, one and several slices, a flat QP and a low one) decoded by the
// layer's decode process with the plain kernels (mask 0), with the SSE forms
// only and with every form give one MD5 over all pictures, and it is
// ffmpeg's. (The libx264 clips of the picture comparison are decoded under
// the same three masks there.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264Error.h"
#include "ZelH264SvcStreamTestSupport.h"
#include "ZelVideoKernels.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct DecodedStream
{
    Bytes yuv;  // every picture's cropped planes, one after another
    ZelUint32 pictures = 0;
    ZelUint32 failures = 0;
};

void CollectPlanes(void *opaque, const ZelH264DecodedPicture *picture)
{
    DecodedStream *d = static_cast<DecodedStream *>(opaque);
    for (int plane = 0; plane < 3; plane++)
    {
        const ZelUint32 w = plane ? picture->width / 2 : picture->width;
        const ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++)
        {
            const ZelUint8 *row = picture->planes[plane] + (ZelInt32)y * picture->pitches[plane];
            d->yuv.insert(d->yuv.end(), row, row + w);
        }
    }
    d->pictures++;
}

DecodedStream DecodeUnits(const std::vector<Bytes> &units)
{
    DecodedStream d;
    ZelH264SqLyrData layer;
    EXPECT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CollectPlanes, &d), nullptr);
    for (const Bytes &unit : units)
        if (ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size()) != ZEL_H264_OK)
            d.failures++;
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_OK);
    ZelH264SqLyrDataRelease(&layer);
    return d;
}

// The first field of md5sum's or ffmpeg's md5 muxer's line.
std::string Md5Of(const std::string &line)
{
    const size_t at = line.find("MD5=");
    const std::string hex = at != std::string::npos ? line.substr(at + 4) : line;
    return hex.substr(0, hex.find_first_of(" \n"));
}

TEST(ZelH264CodecKernelsDecodeTest, EveryKernelMaskGivesFfmpegsMd5OnLibopenh264Streams)
{
    struct Clip
    {
        const char *name;
        int width, height, frames, qp, slices;
        bool cabac;
    };
    const Clip clips[] = {
        {"cavlc", 176, 144, 10, 28, 1, false},
        {"cavlcslices", 320, 240, 8, 34, 4, false},
        {"cabac", 176, 144, 10, 28, 1, true},
        {"cabaclowqp", 160, 96, 6, 8, 3, true},
    };
    const ZelUint32 masks[] = {0, ZEL_VIDEO_CPU_SSE, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2};
    zelh264test::TempDir dir;
    for (const Clip &c : clips)
    {
        zelh264test::SvcStreamOptions o;
        o.spatialLayers = 1;
        o.baseWidth = c.width;
        o.baseHeight = c.height;
        o.frames = c.frames;
        o.qp = c.qp;
        o.slices = c.slices;
        o.cabac = c.cabac;
        const Bytes stream = zelh264test::EncodeSvcWithOpenh264(o);
        ASSERT_FALSE(stream.empty()) << c.name;
        // The single-layer stream as an AVC decoder takes it: the prefix
        // units the encoder adds are left out.
        std::vector<Bytes> units;
        Bytes avc;
        for (Bytes &unit : zelh264test::SplitAnnexB(stream))
        {
            const int type = unit[0] & 31;
            if (type == 14 || type == 15 || type == 20)
                continue;
            avc.insert(avc.end(), {0, 0, 0, 1});
            avc.insert(avc.end(), unit.begin(), unit.end());
            units.push_back(std::move(unit));
        }
        const std::string path = dir.File(std::string(c.name) + ".264");
        zelh264test::WriteFile(path, avc);
        std::string theirs;
        ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + path +
                                              "' -f md5 -pix_fmt yuv420p -",
                                          &theirs),
                  0)
            << theirs;
        for (ZelUint32 mask : masks)
        {
            ZelH264CodecKernelsInstallWithFeatures(mask);
            const DecodedStream d = DecodeUnits(units);
            EXPECT_EQ(d.failures, 0u) << c.name << " mask " << mask;
            EXPECT_EQ(d.pictures, (ZelUint32)c.frames) << c.name << " mask " << mask;
            const std::string yuv = dir.File(std::string(c.name) + "-" + std::to_string(mask) + ".yuv");
            zelh264test::WriteFile(yuv, d.yuv);
            std::string ours;
            ASSERT_EQ(zelh264test::RunCapture("md5sum '" + yuv + "'", &ours), 0) << ours;
            EXPECT_EQ(Md5Of(ours), Md5Of(theirs)) << c.name << " mask " << mask;
        }
        ZelH264CodecKernelsInstall();
    }
}

}  // namespace
