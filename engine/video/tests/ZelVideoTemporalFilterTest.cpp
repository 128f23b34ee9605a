// The temporal filter against the filter written out plainly
// (ZelTemporalFilterReference.h): sequences of still, noisy, moving and
// brightening pictures, sizes with and without partial macroblocks, with
// the plain and the vector kernels; a size change and a reset start over.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelTemporalFilterReference.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTemporalFilter.h"
#include "ZelYuv420Image.h"

namespace {

using temporalref::Planes;

// Make computes a picture from its size, motion and index, and Filtered carries it through a
// ZelYuv420Image: Store, apply in place, Load. Differences then compares the result with the plain
// reference filter or with the input. The filter under test remembers the picture before, so the
// order of calls is part of each test, and the reference has to be given the previous output.
// Planes holds packed samples, while the image has pitches of its own, which is why copies go row
// by row.
enum class Motion
{
    Still,     // the same picture
    Noise,     // the same picture with noise of up to +-3
    Moving,    // a texture moving 5 samples right a picture
    Brighter,  // every sample 20 brighter a picture
    Step,      // every sample one brighter a picture (a steady level)
};

uint8_t Clip(int v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The same arguments give the same picture under every mask, since nothing here depends on a
// random seed from outside.
Planes Make(int w, int h, Motion motion, int n)
{
    Planes p;
    p.w = w;
    p.h = h;
    // The index enters the seed, so each picture of a noise sequence gets its own noise. Unsigned
    // arithmetic may wrap here without harm.
    uint32_t seed = 12345u + 977u * (uint32_t)n;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the value is taken from bit 16 up.
        // The remainder 0 to 6 less 3 gives -3 to 3.
        return motion == Motion::Noise ? (int)((seed >> 16) % 7) - 3 : 0;
    };
    const int shift = motion == Motion::Moving ? 5 * n : 0;
    // Picture 4 of Brighter is lifted by 80, so the brightest luma would be 40 + 149 + 80 = 269
    // and relies on Clip to stop at 255.
    const int lift = motion == Motion::Brighter ? 20 * n : motion == Motion::Step ? n : 0;
    // The remainder keeps the sign of its left side: in picture 4 of Moving the first sample is 40
    // - 140 = -100, which Clip turns into 0.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.y.push_back(Clip(40 + ((x - shift) * 7 + y * 3) % 150 + lift + noise()));
    // U starts from 90 and V from 130, so the two planes differ. Chroma moves by half the luma
    // shift, rounded down: 2 samples where luma moves 5.
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++)
                (plane == 0 ? p.u : p.v).push_back(Clip(90 + plane * 40 + ((x - shift / 2) * 5 + y) % 50 + lift + noise()));
    return p;
}

// The image must already have the size of p. Chroma is taken as half of each side, so sizes are
// expected to be even.
void Store(const Planes &p, ZelYuv420Image *image)
{
    for (int r = 0; r < p.h; r++)
        std::copy_n(p.y.data() + (size_t)r * p.w, p.w, ZelYuv420ImageGetY(image) + r * ZelYuv420ImageGetYPitch(image));
    for (int r = 0; r < p.h / 2; r++)
    {
        std::copy_n(p.u.data() + (size_t)r * (p.w / 2), p.w / 2,
                    ZelYuv420ImageGetU(image) + r * ZelYuv420ImageGetUPitch(image));
        std::copy_n(p.v.data() + (size_t)r * (p.w / 2), p.w / 2,
                    ZelYuv420ImageGetV(image) + r * ZelYuv420ImageGetVPitch(image));
    }
}

// Undoes Store: the size comes from the image, and bytes between the end of a row and the next
// pitch are left out.
Planes Load(const ZelYuv420Image *image)
{
    Planes p;
    p.w = (int)ZelYuv420ImageGetWidth(image);
    p.h = (int)ZelYuv420ImageGetHeight(image);
    for (int r = 0; r < p.h; r++)
        p.y.insert(p.y.end(), ZelYuv420ImageGetY(image) + r * ZelYuv420ImageGetYPitch(image),
                   ZelYuv420ImageGetY(image) + r * ZelYuv420ImageGetYPitch(image) + p.w);
    for (int r = 0; r < p.h / 2; r++)
    {
        p.u.insert(p.u.end(), ZelYuv420ImageGetU(image) + r * ZelYuv420ImageGetUPitch(image),
                   ZelYuv420ImageGetU(image) + r * ZelYuv420ImageGetUPitch(image) + p.w / 2);
        p.v.insert(p.v.end(), ZelYuv420ImageGetV(image) + r * ZelYuv420ImageGetVPitch(image),
                   ZelYuv420ImageGetV(image) + r * ZelYuv420ImageGetVPitch(image) + p.w / 2);
    }
    return p;
}

// Samples where a and b differ.
size_t Differences(const Planes &a, const Planes &b)
{
    size_t n = 0;
    // Bounding by both sizes keeps pictures of different sizes from being read past their end.
    for (size_t i = 0; i < a.y.size() && i < b.y.size(); i++)
        n += a.y[i] != b.y[i];
    for (size_t i = 0; i < a.u.size() && i < b.u.size(); i++)
        n += (a.u[i] != b.u[i]) + (a.v[i] != b.v[i]);
    // A size mismatch counts as a difference too, so 0 means equal sizes and equal samples.
    return n + (a.y.size() != b.y.size()) + (a.u.size() != b.u.size());
}

// Filters picture n of the sequence; the image the filter saw.
Planes Filtered(ZelVideoTemporalFilter *filter, const Planes &input)
{
    ZelYuv420Image image;
    // gtest's ASSERT macros return without a value, so a helper that returns Planes has to use
    // EXPECT.
    EXPECT_NE(nullptr, ZelYuv420ImageConstruct(&image, (ZelUint32)input.w, (ZelUint32)input.h,
                                               ZelAllocatorGetDefault(), ZelAllocatorGetDefault()));
    Store(input, &image);
    EXPECT_TRUE(ZelVideoTemporalFilterApply(filter, &image));
    // Apply works in place, so the result has to be copied out before the image is destroyed.
    Planes out = Load(&image);
    ZelYuv420ImageDestruct(&image);
    return out;
}

}  // namespace

TEST(ZelVideoTemporalFilter, SequencesEqualThePlainFilter)
{
    const struct
    {
        const char *name;
        // 72x40 holds 4x2 whole macroblocks and leaves 8 columns and 8 rows over; 14x10 holds
        // none. The column check below starts at 64 for width 72, at 0 for width 14, and is empty
        // for width 64.
        int w, h;
        Motion motion;
        // Without this, a filter and a reference that both did nothing would agree and pass. A
        // jump of 20 is expected to be left alone, a step of 1 to be filtered.
        bool changes;  // whether filtering changes the pictures at all
    } cases[] = {
        {"still", 64, 48, Motion::Still, false},
        {"noise", 64, 48, Motion::Noise, true},
        {"moving", 64, 48, Motion::Moving, true},
        {"brighter", 64, 48, Motion::Brighter, false},
        {"one step brighter", 64, 48, Motion::Step, true},
        {"noise, partial macroblocks", 72, 40, Motion::Noise, true},
        {"noise, below one macroblock", 14, 10, Motion::Noise, false},
    };
    for (ZelUint32 mask : {0u, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3,
                           ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2})
    {
        ZelVideoCpuDispatchWithFeatures(mask);
        for (const auto &t : cases)
        {
            SCOPED_TRACE(std::string(t.name) + " (mask " + std::to_string(mask) + ")");
            ZelVideoTemporalFilter filter;
            // Each case gets a new filter, so no picture of the case before is remembered.
            ASSERT_NE(nullptr, ZelVideoTemporalFilterConstruct(&filter, ZelAllocatorGetDefault()));
            // The first picture passes unchanged.
            Planes previous = Make(t.w, t.h, t.motion, 0);
            EXPECT_EQ(0u, Differences(previous, Filtered(&filter, previous)));
            size_t changed = 0;
            for (int n = 1; n <= 4; n++)
            {
                const Planes input = Make(t.w, t.h, t.motion, n);
                Planes expected = input;
                // Works in place: expected goes in as the input and comes out filtered against
                // previous.
                temporalref::Filter(previous, expected);
                const Planes out = Filtered(&filter, input);
                ASSERT_EQ(0u, Differences(expected, out)) << "picture " << n;
                changed += Differences(input, out);
                // Past the last whole macroblock nothing moves.
                for (int y = 0; y < t.h; y++)
                    for (int x = t.w / 16 * 16; x < t.w; x++)
                        ASSERT_EQ(input.y[(size_t)y * t.w + x], out.y[(size_t)y * t.w + x]);
                // The output, not the input, is what the next picture is filtered against, so an
                // error would carry on into later pictures.
                previous = out;
            }
            EXPECT_EQ(t.changes, changed > 0) << changed;
            ZelVideoTemporalFilterDestruct(&filter);
        }
    }
    // Puts back the default dispatch for tests that run later in the same process.
    ZelVideoCpuDispatch();
}

TEST(ZelVideoTemporalFilter, SizeChangeAndResetStartOver)
{
    ZelVideoTemporalFilter filter;
    ASSERT_NE(nullptr, ZelVideoTemporalFilterConstruct(&filter, ZelAllocatorGetDefault()));
    // Only primes the filter with a first picture; the result is not needed.
    Filtered(&filter, Make(64, 48, Motion::Noise, 0));
    const Planes second = Make(64, 48, Motion::Noise, 1);
    // Shows that filtering does change this sequence, so that the unchanged pictures below mean a
    // fresh start.
    EXPECT_NE(0u, Differences(second, Filtered(&filter, second)));
    // Another size passes unchanged, then is filtered against itself.
    const Planes small = Make(32, 32, Motion::Noise, 2);
    EXPECT_EQ(0u, Differences(small, Filtered(&filter, small)));
    const Planes next = Make(32, 32, Motion::Noise, 3);
    Planes expected = next;
    // The small picture passed unchanged, so it is itself the reference for the next one.
    temporalref::Filter(small, expected);
    EXPECT_EQ(0u, Differences(expected, Filtered(&filter, next)));
    // After a reset the next picture passes unchanged.
    ZelVideoTemporalFilterReset(&filter);
    EXPECT_EQ(nullptr, filter.previous);
    const Planes last = Make(32, 32, Motion::Noise, 4);
    // The size is the same as before, so only the reset can account for an unchanged picture.
    EXPECT_EQ(0u, Differences(last, Filtered(&filter, last)));
    ZelVideoTemporalFilterDestruct(&filter);
}

TEST(ZelVideoTemporalFilter, SharedPlanesAreNotWrittenThrough)
{
    ZelVideoTemporalFilter filter;
    ASSERT_NE(nullptr, ZelVideoTemporalFilterConstruct(&filter, ZelAllocatorGetDefault()));
    // A first picture would pass unchanged, so one has to go before the picture under test.
    Filtered(&filter, Make(32, 32, Motion::Noise, 0));
    const Planes input = Make(32, 32, Motion::Noise, 1);
    ZelYuv420Image image, copy;
    ASSERT_NE(nullptr, ZelYuv420ImageConstruct(&image, 32, 32, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()));
    Store(input, &image);
    // Made after Store, so the copy stands for the input samples while the filter changes the
    // other image.
    ASSERT_NE(nullptr, ZelYuv420ImageConstructCopy(&copy, &image));
    ASSERT_TRUE(ZelVideoTemporalFilterApply(&filter, &image));
    // The image must really change, or the check on the copy would prove nothing.
    EXPECT_NE(0u, Differences(input, Load(&image)));
    EXPECT_EQ(0u, Differences(input, Load(&copy)));
    ZelYuv420ImageDestruct(&copy);
    ZelYuv420ImageDestruct(&image);
    ZelVideoTemporalFilterDestruct(&filter);
}
