// The plane operations against outside references on even sizes: libyuv's
// planar functions and the ffmpeg program's rawvideo filters must give the
// same bytes, under every kernel path.
#include <gtest/gtest.h>
#include <libyuv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZelPlaneKernels.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

// Random pictures go through the Zel plane functions once per CPU mask, and the whole result is
// compared with what libyuv or an ffmpeg process makes of the same bytes. Pictures are tightly
// packed in one buffer, so a single vector comparison covers all three planes. The mask changes
// dispatch state that outlives a test, so both tests end by calling ZelVideoCpuDispatch. The
// ffmpeg references do not depend on the mask and are made once, before the mask loop.
const ZelUint32 kMasks[] = {0, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2,
                            ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3};

// The planes lie back to back without padding, so the pitches are the width for Y and half of it
// for U and V. Sizes must be even for the offsets to hold.
struct I420
{
    int width, height;
    std::vector<uint8_t> bytes;
    I420(int w, int h) : width(w), height(h), bytes((size_t)w * h * 3 / 2) {}
    uint8_t *Y() { return bytes.data(); }
    uint8_t *U() { return bytes.data() + width * height; }
    // Luma plus a quarter of it: at 38x22, Y takes 836 bytes, U starts at 836, V at 1045, and the
    // buffer ends at 1254.
    uint8_t *V() { return bytes.data() + width * height * 5 / 4; }
};

// The generator is taken by reference, so successive calls give different bytes while the whole
// run still repeats from its seed.
std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes)
        b = (uint8_t)rng();
    return bytes;
}

// Being a local of Ffmpeg, it removes the raw files on every return, also when the command fails.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zelvideo.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs ffmpeg over a raw picture; the output bytes, empty on failure.
std::vector<uint8_t> Ffmpeg(const std::vector<uint8_t> &input, const char *inputFormat, int w, int h,
                            const char *filter)
{
    TempDir dir;
    std::string in = dir.File("in.raw"), out = dir.File("out.raw");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write((const char *)input.data(), (std::streamsize)input.size());
    // Raw video has no header, so format and size must be given here. An empty filter leaves out
    // -vf and only the pixel format conversion to yuv420p remains.
    std::string command = std::string(QUORVEL_FFMPEG) + " -nostdin -v error -y -f rawvideo -pix_fmt " + inputFormat +
                          " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                          (filter[0] ? std::string(" -vf ") + filter : std::string()) +
                          " -f rawvideo -pix_fmt yuv420p " + out;
    if (std::system(command.c_str()) != 0)
        return {};
    // The bytes are read into the return value before dir is destroyed and its files go.
    return quorveltest::ReadFileBytes(out);
}

}  // namespace

TEST(ZelVideoReference, MatchesLibyuvOnEvenSizes)
{
    std::mt19937 rng(ZelVideoTestSeed());
    // 38 and 130, and their chroma widths 19 and 65, are not multiples of 16, so rows end in a
    // remainder after whole SSE registers.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{38, 22}, std::pair{130, 6}})
    {
        I420 src(w, h);
        src.bytes = RandomBytes(rng, src.bytes.size());
        std::vector<uint8_t> nv = RandomBytes(rng, (size_t)w * h * 3 / 2);
        // Interleaved chroma follows the luma. Its rows hold w/2 pairs, so their pitch is w as
        // well.
        const uint8_t *nvY = nv.data(), *nvC = nv.data() + w * h;
        for (ZelUint32 mask : kMasks)
        {
            ZelVideoCpuDispatchWithFeatures(mask);
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " mask " << mask);
            I420 ours(w, h), theirs(w, h);

            ZelI420Copy(src.Y(), w, src.U(), w / 2, src.V(), w / 2, ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, w, h);
            libyuv::I420Copy(src.Y(), w, src.U(), w / 2, src.V(), w / 2, theirs.Y(), w, theirs.U(), w / 2, theirs.V(),
                             w / 2, w, h);
            EXPECT_EQ(ours.bytes, theirs.bytes) << "copy";

            ZelNV12ToI420(ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, nvY, nvC, w, w, h);
            libyuv::NV12ToI420(nvY, w, nvC, w, theirs.Y(), w, theirs.U(), w / 2, theirs.V(), w / 2, w, h);
            EXPECT_EQ(ours.bytes, theirs.bytes) << "NV12";

            ZelNV21ToI420(ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, nvY, nvC, w, w, h);
            libyuv::NV21ToI420(nvY, w, nvC, w, theirs.Y(), w, theirs.U(), w / 2, theirs.V(), w / 2, w, h);
            EXPECT_EQ(ours.bytes, theirs.bytes) << "NV21";

            ZelI420Mirror(src.Y(), w, src.U(), w / 2, src.V(), w / 2, ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, w,
                          h);
            libyuv::I420Mirror(src.Y(), w, src.U(), w / 2, src.V(), w / 2, theirs.Y(), w, theirs.U(), w / 2,
                               theirs.V(), w / 2, w, h);
            EXPECT_EQ(ours.bytes, theirs.bytes) << "mirror";

            for (int angle : {90, 180, 270})
            {
                // Quarter turns swap the sides: 64x48 becomes 48x64 with pitches 48 and 24. Both
                // take 4608 bytes and the plane offsets depend only on the product, so the same
                // buffers serve.
                int dw = angle == 180 ? w : h;
                ZelI420Rotate(src.Y(), w, src.U(), w / 2, src.V(), w / 2, ours.Y(), dw, ours.U(), dw / 2, ours.V(),
                              dw / 2, w, h, angle);
                // The libyuv rotation enumerators have the angle in degrees as their value, which
                // makes the cast valid.
                libyuv::I420Rotate(src.Y(), w, src.U(), w / 2, src.V(), w / 2, theirs.Y(), dw, theirs.U(), dw / 2,
                                   theirs.V(), dw / 2, w, h, (libyuv::RotationMode)angle);
                EXPECT_EQ(ours.bytes, theirs.bytes) << "rotate " << angle;
            }
        }
    }
    ZelVideoCpuDispatch();
}

TEST(ZelVideoReference, MatchesFfmpegRawvideoFilters)
{
    std::mt19937 rng(ZelVideoTestSeed());
    const int w = 48, h = 32;
    I420 src(w, h);
    src.bytes = RandomBytes(rng, src.bytes.size());
    std::vector<uint8_t> nv = RandomBytes(rng, (size_t)w * h * 3 / 2);

    std::vector<uint8_t> nv12Reference = Ffmpeg(nv, "nv12", w, h, "");
    std::vector<uint8_t> nv21Reference = Ffmpeg(nv, "nv21", w, h, "");
    // ffmpeg names turns by direction: a counterclockwise quarter turn is 270 degrees clockwise,
    // and flipping both ways is 180.
    struct Filter
    {
        int angle;  // -1: mirror
        const char *filter;
        std::vector<uint8_t> reference;
    } filters[] = {{90, "transpose=clock", {}}, {270, "transpose=cclock", {}}, {180, "hflip,vflip", {}},
                   {-1, "hflip", {}}};
    for (Filter &f : filters)
    {
        f.reference = Ffmpeg(src.bytes, "yuv420p", w, h, f.filter);
        // A failed run gives 0 bytes instead of 2304 and stops here, before any mask has been
        // forced.
        ASSERT_EQ(f.reference.size(), src.bytes.size()) << f.filter;
    }
    ASSERT_EQ(nv12Reference.size(), src.bytes.size());

    for (ZelUint32 mask : kMasks)
    {
        ZelVideoCpuDispatchWithFeatures(mask);
        SCOPED_TRACE(::testing::Message() << "mask " << mask);
        I420 ours(w, h);
        ZelNV12ToI420(ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, nv.data(), nv.data() + w * h, w, w, h);
        EXPECT_EQ(ours.bytes, nv12Reference) << "nv12";
        ZelNV21ToI420(ours.Y(), w, ours.U(), w / 2, ours.V(), w / 2, nv.data(), nv.data() + w * h, w, w, h);
        EXPECT_EQ(ours.bytes, nv21Reference) << "nv21";
        for (const Filter &f : filters)
        {
            if (f.angle < 0)
            {
                ZelI420Mirror(src.Y(), w, src.U(), w / 2, src.V(), w / 2, ours.Y(), w, ours.U(), w / 2, ours.V(),
                              w / 2, w, h);
            }
            else
            {
                int dw = f.angle == 180 ? w : h;
                ZelI420Rotate(src.Y(), w, src.U(), w / 2, src.V(), w / 2, ours.Y(), dw, ours.U(), dw / 2, ours.V(),
                              dw / 2, w, h, f.angle);
            }
            EXPECT_EQ(ours.bytes, f.reference) << f.filter;
        }
    }
    ZelVideoCpuDispatch();
}
