/*
 * Stores one random 10 x 6 picture in several YUV layouts and checks that the image constructors
 * get the same samples out of them, plain, mirrored and rotated. The plain I420 image is compared
 * with the raw bytes first and then serves as the reference for the other layouts. Images are read
 * back through their plane records without pitch padding, so storage details don't affect a
 * comparison. Two further tests cover the order of bounds in the integer clamp and the shared
 * 16-byte aligned allocator, including its use for a padded image. Allocators that count their
 * blocks show that images give back what they took.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "ZelAlignedAllocator.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideo.h"
#include "ZelVideoKernels.h"
#include "ZelVideoMediaFormat.h"
#include "ZelVideoTestSupport.h"
#include "ZelYuv420Image.h"

namespace
{

// The samples an image reports, plane by plane, row by row.
std::vector<ZelUint8> Samples(const ZelYuv420Image &image)
{
    std::vector<ZelUint8> samples;
    // Width, height and pitch come from the plane's own record, not from halving the image size,
    // so rounded-up chroma would be included in full.
    for (const ZelImagePlaneRef *plane : {&image.y, &image.u, &image.v})
    {
        for (ZelUint32 r = 0; r < ZelImagePlaneGetHeight(plane); r++)
        {
            const ZelUint8 *row = ZelImagePlaneGetData(plane) + (ptrdiff_t)r * ZelImagePlaneGetPitch(plane);
            samples.insert(samples.end(), row, row + ZelImagePlaneGetWidth(plane));
        }
    }
    return samples;
}

}  // namespace

TEST(ZelYuv420Image, ConstructorsAgreeAcrossLayouts)
{
    ZelVideoCpuDispatch();
    ZelRuntimeTestAllocator allocator;
    ZelAllocator *a = allocator.Get();
    std::mt19937 rng(ZelVideoTestSeed());
    // The chroma planes are 5 x 3. Odd chroma sides exercise row ends and a middle row that an
    // even size would miss.
    const ZelInt32 w = 10, h = 6, cw = w / 2, ch = h / 2;
    std::vector<ZelUint8> i420(w * h * 3 / 2), nv12(i420.size()), nv21(i420.size()), i422(w * h * 2);
    for (auto &b : i420)
        b = (ZelUint8)rng();
    // The luma takes 60 bytes, so U starts at 60 and V at 75 of the 90 bytes.
    const ZelUint8 *u = i420.data() + w * h, *v = u + cw * ch;
    std::copy(i420.begin(), i420.begin() + w * h, nv12.begin());
    std::copy(i420.begin(), i420.begin() + w * h, nv21.begin());
    std::copy(i420.begin(), i420.begin() + w * h, i422.begin());
    for (ZelInt32 i = 0; i < cw * ch; i++)
    {
        // NV12 stores a chroma pair as U then V and NV21 as V then U. The same two samples are
        // therefore written to swapped positions.
        nv12[w * h + 2 * i] = nv21[w * h + 2 * i + 1] = u[i];
        nv12[w * h + 2 * i + 1] = nv21[w * h + 2 * i] = v[i];
    }
    // 4:2:2 with every chroma row doubled averages back to the 4:2:0 rows.
    for (ZelInt32 r = 0; r < h; r++)
        for (ZelInt32 c = 0; c < cw; c++)
        {
            // Rows r and r + 1 of an even r take the same 4:2:0 row, as r / 2 is equal for both.
            // The mean of two equal values is exact whatever the rounding. U fills bytes 60 to 89
            // here and V 90 to 119.
            i422[w * h + r * cw + c] = u[(r / 2) * cw + c];
            i422[w * h + w * h / 2 + r * cw + c] = v[(r / 2) * cw + c];
        }

    // Copies the samples out and destructs the image at once, which lets one image variable serve
    // all the constructors below. A failed construction gives an empty vector, so the comparison
    // fails instead of reading through null.
    auto samples = [&](ZelYuv420Image *built) {
        EXPECT_NE(built, nullptr);
        if (built == nullptr)
            return std::vector<ZelUint8>();
        std::vector<ZelUint8> s = Samples(*built);
        ZelYuv420ImageDestruct(built);
        return s;
    };
    ZelYuv420Image image;
    std::vector<ZelUint8> expected = samples(ZelYuv420ImageConstructFromI420Buffer(&image, i420.data(), w, h, nullptr, a));
    EXPECT_EQ(expected, i420);
    EXPECT_EQ(samples(ZelYuv420ImageConstructFromI422Buffer(&image, i422.data(), w, h, nullptr, a)), expected);
    for (ZelUint32 code : {ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_YU12})
    {
        ZelMediaFormat format = {code};
        EXPECT_EQ(samples(ZelYuv420ImageConstructUsingMediaFormat(&image, &format, i420.data(), w, w, h, nullptr, a)),
                  expected);
    }
    // The three codes must give identical samples, so none of them may rescale the value range on
    // the way in.
    for (ZelUint32 code : {ZEL_MEDIA_FORMAT_NV12, ZEL_MEDIA_FORMAT_420F, ZEL_MEDIA_FORMAT_420V})
    {
        ZelMediaFormat format = {code};
        EXPECT_EQ(samples(ZelYuv420ImageConstructUsingMediaFormat(&image, &format, nv12.data(), w, w, h, nullptr, a)),
                  expected);
    }
    ZelMediaFormat nv21Format = {ZEL_MEDIA_FORMAT_NV21};
    EXPECT_EQ(samples(ZelYuv420ImageConstructUsingMediaFormat(&image, &nv21Format, nv21.data(), w, w, h, nullptr, a)),
              expected);

    std::vector<ZelUint8> mirrored =
        samples(ZelYuv420ImageConstructMirroredFromPlanes(&image, i420.data(), w, u, cw, v, cw, w, h, nullptr, a));
    // Anchors the mirrored reference to the raw bytes: the first sample must be the last one of
    // luma row 0, at index 9. The NV12 and NV21 results are then compared with that reference in
    // full.
    EXPECT_EQ(mirrored[0], i420[w - 1]);
    EXPECT_EQ(samples(ZelYuv420ImageConstructMirroredFromNV12(&image, nv12.data(), nv12.data() + w * h, w, w, h,
                                                              nullptr, a)),
              mirrored);
    EXPECT_EQ(samples(ZelYuv420ImageConstructMirroredFromNV21(&image, nv21.data(), nv21.data() + w * h, w, w, h,
                                                              nullptr, a)),
              mirrored);

    for (ZelInt32 angle : {0, 90, 180, 270})
    {
        // The rotated I420 image is the reference at its angle, so this loop shows that the
        // layouts agree with each other and not that the turn itself is right.
        std::vector<ZelUint8> rotated = samples(
            ZelYuv420ImageConstructRotatedFromI420(&image, i420.data(), w, u, cw, v, cw, w, h, angle, nullptr, a));
        EXPECT_EQ(samples(ZelYuv420ImageConstructRotatedFromNV12(&image, nv12.data(), nv12.data() + w * h, w, w, h,
                                                                 angle, nullptr, a)),
                  rotated)
            << angle;
        EXPECT_EQ(samples(ZelYuv420ImageConstructRotatedFromNV21(&image, nv21.data(), nv21.data() + w * h, w, w, h,
                                                                 angle, nullptr, a)),
                  rotated)
            << angle;
    }
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// The order of the two steps matters when the bounds cross: for low 10, high 5 and value 7, the
// smaller of 7 and 5 is 5, and the larger of 5 and 10 is 10. Low wins.
TEST(ZelClampInt, TakesTheSmallerWithHighThenTheLargerWithLow)
{
    struct Case
    {
        ZelInt32 low, high, value, expected;
    } cases[] = {{0, 51, 60, 51}, {0, 51, -3, 0}, {0, 51, 20, 20}, {10, 5, 7, 10}, {INT32_MIN, INT32_MAX, -1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelClampInt(c.low, c.high, c.value), c.expected) << c.low << " " << c.high << " " << c.value;
}

// The codec hands the video module's shared aligned allocator to the padded
// picture constructor: one 16-byte allocator over the default one, the same
// object for every thread, whose blocks go back with the size they were taken
// with; the planes themselves come from the allocator given beside it.
TEST(ZelVideoDefaultAlignedAllocator, OneSixteenByteAllocatorOverTheDefaultForEveryThread)
{
    ZelAllocator *shared = ZelVideoDefaultAlignedAllocator();
    ASSERT_NE(shared, nullptr);
    ZelAllocator *other = nullptr;
    // The join comes before the pointer is read, so the thread's write is complete and visible to
    // the comparison.
    std::thread([&other] { other = ZelVideoDefaultAlignedAllocator(); }).join();
    EXPECT_EQ(other, shared);
    // The cast works as long as the general allocator sits at the start of the aligned one.
    const ZelAlignedAllocator *aligned = (const ZelAlignedAllocator *)shared;
    EXPECT_EQ(aligned->parent, ZelAllocatorGetDefault());
    EXPECT_EQ(aligned->alignment, 16u);
    EXPECT_EQ(ZelAllocatorGetMaxSize(shared), ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED);

    // The sizes lie on both sides of 16, where padding arithmetic is most likely to slip, and go
    // up to 360448 bytes. Filling the block from end to end lets a memory checker notice one that
    // is too short.
    for (ZelUint32 size : {1u, 3u, 15u, 16u, 17u, 4096u, 704u * 512u})
    {
        ZelUint8 *block = (ZelUint8 *)ZelAllocatorAllocate(shared, size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ((ZelUintPtr)block % 16u, 0u) << size;
        memset(block, 0xA5, size);
        ZelAllocatorDeallocate(shared, block, size);
    }

    zeltest::CountingAllocator planes;
    ZelYuv420Image image;
    // Odd sides of 641 x 481 make the padded layout round. The planes are counted separately from
    // the shared allocator, so the balance below covers just this image.
    ASSERT_NE(ZelYuv420ImageConstructPadded(&image, 641, 481, 32, 16, shared, planes.get()), nullptr);
    EXPECT_EQ(planes.outstandingBlocks(), 6);  // three records and their blocks
    for (const ZelImagePlaneRef *plane : {&image.y, &image.u, &image.v})
        EXPECT_EQ((ZelUintPtr)ZelImagePlaneGetStorage(plane) % 16u, 0u);
    ZelYuv420ImageDestruct(&image);
    EXPECT_EQ(planes.outstandingBlocks(), 0);
}
