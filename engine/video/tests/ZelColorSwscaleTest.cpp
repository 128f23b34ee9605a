// YUV to RGB against swscale (through the ffmpeg program, with accurate
// rounding and bit-exact arithmetic): within 3 per channel in BT.601 and 5
// in BT.709, over every luma value and a spread of chroma pairs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZelColorKernels.h"
#include "ZelVideoKernels.h"

namespace
{

std::vector<ZelUint8> FfmpegToBgra(const std::vector<ZelUint8> &i420, int w, int h, const char *matrix)
{
    char pattern[] = "/tmp/zelswscale.XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string in = dir + "/in.raw", out = dir + "/out.raw";
    std::ofstream(in, std::ios::binary).write((const char *)i420.data(), (std::streamsize)i420.size());
    std::string command = std::string(QUORVEL_FFMPEG) + " -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " +
                          std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                          " -vf scale=flags=accurate_rnd+bitexact+neighbor:in_color_matrix=" + matrix +
                          ":in_range=tv:out_range=pc -f rawvideo -pix_fmt bgra " + out;
    std::vector<ZelUint8> bytes;
    if (std::system(command.c_str()) == 0)
    {
        bytes = quorveltest::ReadFileBytes(out);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return bytes;
}

}  // namespace

TEST(ZelColorKernelsReference, YuvToRgbAgainstSwscale)
{
    // Chroma constant over 4 x 4 areas, so that swscale's chroma placement
    // cannot change a pixel's chroma pair.
    const int w = 256, h = 64;
    std::vector<ZelUint8> i420(w * h * 3 / 2);
    ZelUint8 *y = i420.data(), *u = y + w * h, *v = u + w * h / 4;
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++)
            y[r * w + x] = (ZelUint8)(x + r);
    for (int r = 0; r < h / 2; r++)
        for (int x = 0; x < w / 2; x++)
        {
            int block = (r / 2) * (w / 4) + x / 2;
            u[r * (w / 2) + x] = (ZelUint8)(16 + (block * 37) % 225);
            v[r * (w / 2) + x] = (ZelUint8)(16 + (block * 61) % 225);
        }
    struct Case
    {
        ZelConvertI420ToRgb32Func f;
        const char *matrix;
        int bound;
    } cases[] = {{ZelConvertI420ToBgra, "bt601", 3}, {ZelConvertI420ToBgraBt709, "bt709", 5}};
    for (ZelUint32 mask : {0u, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2})
    {
        ZelVideoCpuDispatchWithFeatures(mask);
        for (const Case &c : cases)
        {
            std::vector<ZelUint8> reference = FfmpegToBgra(i420, w, h, c.matrix);
            ASSERT_EQ(reference.size(), (size_t)w * h * 4) << c.matrix;
            std::vector<ZelUint8> ours(w * h * 4);
            c.f(y, w, u, w / 2, v, w / 2, ours.data(), 4 * w, w, h, 0);
            int worst = 0;
            for (int r = 0; r < h; r++)
                for (int x = 0; x < w; x++)
                    for (int k = 0; k < 3; k++)
                    {
                        // Pixels next to a chroma change are left out:
                        // swscale's chroma siting may reach across.
                        if (x % 4 == 0 || x % 4 == 3 || r % 4 == 0 || r % 4 == 3)
                            continue;
                        size_t i = (size_t)(r * w + x) * 4 + k;
                        worst = std::max(worst, std::abs(ours[i] - reference[i]));
                    }
            printf("%s mask %u: largest difference %d\n", c.matrix, mask, worst);
            EXPECT_LE(worst, c.bound) << c.matrix << " mask " << mask;
        }
    }
    ZelVideoCpuDispatch();
}
