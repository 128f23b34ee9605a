// Fixtures of the encoder's motion tests: an allocator whose blocks end at a
// guard page, textured and known-motion pictures (the latter from
// h264_motion_reference.py, a transcription of clause 8.4.2.2.1), and a
// layer whose first reference picture and source are filled from them.
#ifndef ZEL_H264_MOTION_SEARCH_TEST_SUPPORT_H
#define ZEL_H264_MOTION_SEARCH_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ZelH264CodecKernels.h"
#include "ZelH264EncLayer.h"
#include "ZelH264MotionSearch.h"

namespace zelme {

inline unsigned TestSeed()
{
    unsigned seed = (unsigned)std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    return seed;
}

// Every block ends (within 15 bytes, for alignment) at an inaccessible page,
// so a read past a plane's end faults at once.
class GuardPageAllocator
{
public:
    GuardPageAllocator()
    {
        ZelAllocatorConstruct(&allocator_, &GuardPageAllocator::Allocate, &GuardPageAllocator::Free, 0xFFFFFFFFu,
                              this);
    }
    ZelAllocator *Get() { return &allocator_; }
    long Outstanding() const { return outstanding_; }

private:
    static size_t Page() { return (size_t)sysconf(_SC_PAGESIZE); }
    static size_t Span(ZelUint32 size)
    {
        size_t rounded = ((size_t)size + 15) & ~(size_t)15;
        return (rounded + Page() - 1) / Page() * Page() + Page();
    }
    static void *Allocate(ZelAllocator *allocator, ZelUint32 size)
    {
        size_t span = Span(size);
        void *region = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            return nullptr;
        mprotect((char *)region + span - Page(), Page(), PROT_NONE);
        static_cast<GuardPageAllocator *>(allocator->userData)->outstanding_++;
        size_t rounded = ((size_t)size + 15) & ~(size_t)15;
        return (char *)region + span - Page() - rounded;
    }
    static void Free(ZelAllocator *allocator, void *block, ZelUint32 size)
    {
        if (block == nullptr)
            return;
        size_t span = Span(size), rounded = ((size_t)size + 15) & ~(size_t)15;
        char *region = (char *)block + rounded + Page() - span;
        munmap(region, span);
        static_cast<GuardPageAllocator *>(allocator->userData)->outstanding_--;
    }
    ZelAllocator allocator_;
    long outstanding_ = 0;
};

// A smooth texture with a phase of its own, so that the SAD surface of a
// block has one clear minimum near the true motion.
inline std::vector<ZelUint8> Texture(int width, int height, double phase)
{
    std::vector<ZelUint8> samples((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // Waves along the axes only: a diagonal wave would leave a valley
            // across the axes that a cross-shaped step cannot follow.
            double v = 128 + 35 * std::sin(0.21 * x + phase) + 35 * std::sin(0.23 * y + 2 * phase) +
                       25 * std::sin(0.47 * x + 3 * phase) + 25 * std::sin(0.41 * y + 4 * phase);
            samples[(size_t)y * width + x] = (ZelUint8)std::lround(std::fmin(255, std::fmax(0, v)));
        }
    return samples;
}

// The pictures clause 8.4.2.2.1 predicts from reference at each vector.
inline std::vector<std::vector<ZelUint8>> KnownMotion(const std::vector<ZelUint8> &reference, int width, int height,
                                                      const std::vector<ZelH264Mv> &vectors)
{
    // Named per process: the same test may run in two builds at once.
    const std::string dir = ::testing::TempDir(), tag = std::to_string(getpid());
    std::string in = dir + "/zel_h264_motion_in_" + tag + ".yuv", out = dir + "/zel_h264_motion_out_" + tag + ".yuv";
    {
        std::ofstream f(in, std::ios::binary);
        f.write((const char *)reference.data(), (std::streamsize)reference.size());
    }
    std::string command = std::string(ZEL_CODEC_PYTHON3) + " " + ZEL_CODEC_TEST_DIR + "/h264_motion_reference.py " +
                          in + " " + std::to_string(width) + " " + std::to_string(height) + " " + out;
    for (const ZelH264Mv &v : vectors)
        command += " " + std::to_string(v.x) + " " + std::to_string(v.y);
    std::vector<std::vector<ZelUint8>> pictures;
    if (std::system(command.c_str()) != 0)
    {
        ADD_FAILURE() << command;
        return pictures;
    }
    std::ifstream f(out, std::ios::binary);
    for (size_t i = 0; i < vectors.size(); i++)
    {
        std::vector<ZelUint8> picture((size_t)width * height);
        f.read((char *)picture.data(), (std::streamsize)picture.size());
        pictures.push_back(picture);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return pictures;
}

inline void FillLuma(ZelH264Picture *picture, const std::vector<ZelUint8> &samples)
{
    for (ZelUint32 y = 0; y < picture->height; y++)
        std::memcpy(picture->y + (ZelIntPtr)y * picture->lumaPitch, &samples[(size_t)y * picture->width],
                    picture->width);
}

inline void FillChroma(ZelH264Picture *picture, ZelUint8 seed)
{
    for (ZelUint32 y = 0; y < picture->height / 2; y++)
        for (ZelUint32 x = 0; x < picture->width / 2; x++)
        {
            picture->u[(ZelIntPtr)y * picture->chromaPitch + x] = (ZelUint8)(seed + 3 * x + y);
            picture->v[(ZelIntPtr)y * picture->chromaPitch + x] = (ZelUint8)(seed * 2 + x + 5 * y);
        }
}

// Pads a reference picture and makes its half-sample planes over the
// picture and 32 samples of border, as the encoder does once per picture.
inline void FinishReference(ZelH264Picture *picture)
{
    ZelH264PicturePad(picture);
    if (picture->half[0] == nullptr)
        return;
    const ZelInt32 pitch = picture->lumaPitch, border = ZEL_H264_HALF_PLANE_BORDER;
    const ZelIntPtr at = -(ZelIntPtr)border * pitch - border;
    std::vector<ZelInt16> scratch(4 * (size_t)pitch + 256);
    g_ZelH264CodecKernels.halfSamplePlanes(picture->y + at, picture->half[0] + at, picture->half[1] + at,
                                           picture->half[2] + at, pitch, (ZelInt32)picture->width + 2 * border,
                                           (ZelInt32)picture->height + 2 * border, scratch.data());
}

// 2:1 box average, for pyramid pictures.
inline std::vector<ZelUint8> Halve(const std::vector<ZelUint8> &samples, int width, int height)
{
    std::vector<ZelUint8> out((size_t)(width / 2) * (height / 2));
    for (int y = 0; y < height / 2; y++)
        for (int x = 0; x < width / 2; x++)
        {
            int s = samples[(size_t)(2 * y) * width + 2 * x] + samples[(size_t)(2 * y) * width + 2 * x + 1] +
                    samples[(size_t)(2 * y + 1) * width + 2 * x] + samples[(size_t)(2 * y + 1) * width + 2 * x + 1];
            out[(size_t)y * (width / 2) + x] = (ZelUint8)((s + 2) / 4);
        }
    return out;
}

// A single layer with one reference frame whose reference list 0 holds the
// buffer's first picture.
struct TestLayer
{
    ZelH264EncLayer layer{};
    bool ok = false;

    TestLayer(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height, ZelUint32 hmeLevels = 0)
    {
        layer.width = width;
        layer.height = height;
        layer.numRefFrames = 1;
        layer.me.hme.numLayers = hmeLevels;
        ok = ZelH264EncLayerConstruct(&layer, 16, allocator) != nullptr && ZelH264EncLayerCreateSource(&layer);
        if (!ok)
            return;
        ZelH264EncInitSourceOffsets(width, height, layer.macroblocks, layer.sourcePicture->lumaPitch,
                                    layer.sourcePicture->chromaPitch);
        layer.dpb->refList0[0] = layer.dpb->pictures[0];
        layer.dpb->refList0Size = 1;
    }
    ~TestLayer() { ZelH264EncLayerDestruct(&layer); }
    ZelH264Picture *Reference() { return layer.dpb->pictures[0]; }
    ZelH264Picture *const *RefList() { return layer.dpb->refList0; }
    ZelH264MbRecord *Mb(ZelUint32 column, ZelUint32 row) { return &layer.macroblocks[row * layer.widthInMbs + column]; }
};

}  // namespace zelme

#endif  // ZEL_H264_MOTION_SEARCH_TEST_SUPPORT_H
