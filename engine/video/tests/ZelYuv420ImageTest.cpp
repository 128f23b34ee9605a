/*
 * Exercises a wrapper that aligns another allocator's blocks, and the reference-counted planar
 * images built on it. Each test hands its images a test allocator that counts live blocks and can
 * make a chosen allocation fail. The expectations on pitches, sizes and pixel addresses fix the
 * storage layout, while pointer comparisons show when two images share planes and when they have
 * parted. Images are destructed before the allocator's counts are read, so a forgotten reference
 * shows up as an outstanding block. An image whose construction failed is not destructed, since
 * the failing call has to release what it took.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ZelAlignedAllocator.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoKernels.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

namespace
{

// The mask test holds only for powers of two: with 16 the mask is 15, so an address ending in hex
// 0 passes and one ending in 8 fails.
bool IsAligned(const void *p, ZelUintPtr alignment)
{
    return ((ZelUintPtr)p & (alignment - 1)) == 0;
}

// Sets the whole storage of each plane, padding included, to one value per plane: seed for Y, seed
// + 1 for U and seed + 2 for V. The tests below rely on those offsets.
void Fill(ZelYuv420Image *image, ZelUint8 seed)
{
    ZelImagePlaneRef *planes[] = {&image->y, &image->u, &image->v};
    for (ZelImagePlaneRef *plane : planes)
        std::memset(ZelImagePlaneGetStorage(plane), seed++, ZelImagePlaneGetSize(plane));
}

}  // namespace

TEST(ZelAlignedAllocator, AlignsAndGivesBackTheParentBlock)
{
    ZelRuntimeTestAllocator parent;
    // An alignment of 0 asks for the default, which is expected to be 16.
    for (ZelUint32 alignment : {0u, 16u, 32u, 64u})
    {
        ZelAlignedAllocator aligned;
        ZelAlignedAllocatorConstruct(&aligned, alignment, parent.Get());
        ZelUint32 expected = alignment == 0 ? 16 : alignment;
        EXPECT_EQ(aligned.alignment, expected);
        EXPECT_EQ(aligned.allocator.maxSize, 0xFFFFFFFFu);
        std::vector<void *> blocks;
        // The sizes start at 0, so even an empty request must yield a real, aligned block.
        for (ZelUint32 size = 0; size < 40; size++)
        {
            void *block = ZelAllocatorAllocate(&aligned.allocator, size);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(IsAligned(block, expected));
            blocks.push_back(block);
        }
        // The block at index size was requested with that many bytes, so the index doubles as the
        // size handed back. The parent must in turn get its own larger size, which the mismatch
        // count below checks.
        for (ZelUint32 size = 0; size < 40; size++)
            ZelAllocatorDeallocate(&aligned.allocator, blocks[size], size);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    EXPECT_EQ(parent.Outstanding(), 0);
    EXPECT_EQ(parent.SizeMismatches(), 0);

    // A parent block whose address + 4 is already aligned still puts the
    // block a whole alignment further on.
    alignas(16) static ZelUint8 arena[64];
    // The arena is static, so the lambdas need no capture and convert to plain function pointers.
    // Freeing does nothing because the arena is never handed back.
    ZelAllocator fixed = {[](ZelAllocator *, ZelUint32) -> void * { return arena + 12; },
                          [](ZelAllocator *, void *, ZelUint32) {}, 0xFFFFFFFFu, nullptr};
    ZelAlignedAllocator aligned;
    ZelAlignedAllocatorConstruct(&aligned, 16, &fixed);
    // The parent returns arena + 12, and 12 + 4 = 16 is already a multiple of 16, yet the result
    // must be arena + 32 and not arena + 16.
    EXPECT_EQ(ZelAllocatorAllocate(&aligned.allocator, 8), (void *)(arena + 32));

    // The next parent allocation fails, and the wrapper must pass the null on instead of aligning
    // it into a bogus address.
    parent.FailAt(1);
    ZelAlignedAllocatorConstruct(&aligned, 16, parent.Get());
    EXPECT_EQ(ZelAllocatorAllocate(&aligned.allocator, 8), nullptr);
}

TEST(ZelYuv420Image, SizesPlanesByTheAlignmentRules)
{
    ZelRuntimeTestAllocator allocator;
    ZelYuv420Image image;
    // Both dimensions are odd and just above a round size, so rounding shows in every figure: 641
    // becomes a pitch of 704, a multiple of 64, and 481 becomes 512 stored rows.
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 641, 481, nullptr, allocator.Get()), nullptr);
    EXPECT_EQ(ZelYuv420ImageGetWidth(&image), 641u);
    EXPECT_EQ(ZelYuv420ImageGetHeight(&image), 481u);
    EXPECT_EQ(ZelYuv420ImageGetYPitch(&image), 704);
    EXPECT_EQ(ZelImagePlaneGetSize(&image.y), 704u * 512u);
    for (ZelImagePlaneRef *chroma : {&image.u, &image.v})
    {
        // The reported chroma size is half the image rounded down, 641 / 2 = 320 and 481 / 2 =
        // 240.
        EXPECT_EQ(ZelImagePlaneGetWidth(chroma), 320u);
        EXPECT_EQ(ZelImagePlaneGetHeight(chroma), 240u);
        EXPECT_EQ(ZelImagePlaneGetPitch(chroma), 352);
        EXPECT_EQ(ZelImagePlaneGetSize(chroma), 352u * 256u);
        // The storage must still hold the rounded-up chroma size of 321 by 241, which is 77361
        // bytes against the 90112 stored.
        EXPECT_GE(ZelImagePlaneGetSize(chroma), 321u * 241u);
    }
    for (ZelImagePlaneRef *plane : {&image.y, &image.u, &image.v})
    {
        EXPECT_TRUE(IsAligned(ZelImagePlaneGetData(plane), 16));
        EXPECT_EQ(ZelImagePlaneGetBitsPerSample(plane), 8);
        // Each plane allocates its pixels through the aligned allocator embedded in its own shared
        // record.
        EXPECT_EQ(ZelImagePlaneGetDataAllocator(plane), &plane->plane->aligned.allocator);
    }
    ZelYuv420ImageDestruct(&image);

    ZelYuv420Image padded;
    ASSERT_NE(ZelYuv420ImageConstructPadded(&padded, 33, 17, 8, 4, nullptr, allocator.Get()), nullptr);
    // With explicit padding the pitch is no longer rounded: 33 pixels plus 8 on either side give
    // 49.
    EXPECT_EQ(ZelYuv420ImageGetYPitch(&padded), 33 + 16);
    // The 33 pixels need 17 stored chroma columns, and 4 on either side make 25, although the
    // reported width below is 16.
    EXPECT_EQ(ZelYuv420ImageGetUPitch(&padded), 17 + 8);
    EXPECT_EQ(ZelImagePlaneGetWidth(&padded.u), 16u);
    // The first visible pixel lies 8 rows of 49 bytes down and 8 bytes in, 8 * 49 + 8 = 400 bytes
    // after the start of the storage.
    EXPECT_EQ(ZelYuv420ImageGetY(&padded), ZelImagePlaneGetStorage(&padded.y) + 8 * (49 + 1));
    EXPECT_EQ(ZelYuv420ImageGetY(&padded), ZelImagePlaneGetFirstSample(&padded.y));
    ZelYuv420ImageDestruct(&padded);

    ZelImagePlaneRef plane;
    // A refused construction must leave nothing allocated, which the counts below confirm without
    // the plane being destructed.
    EXPECT_EQ(ZelImagePlaneConstruct(&plane, 4, 4, 16, 0, 0, nullptr, allocator.Get()), nullptr);
    EXPECT_EQ(allocator.Outstanding(), 0);
    EXPECT_EQ(allocator.SizeMismatches(), 0);
}

TEST(ZelYuv420Image, CopiesShareUntilMadeExclusiveOrWritable)
{
    ZelRuntimeTestAllocator allocator;
    ZelYuv420Image first, copy;
    ASSERT_NE(ZelYuv420ImageConstruct(&first, 64, 32, nullptr, allocator.Get()), nullptr);
    Fill(&first, 1);
    ZelYuv420ImageConstructCopy(&copy, &first);
    // A copy takes references to the same planes, so neither image is exclusive and both give the
    // same pixel address.
    EXPECT_FALSE(ZelYuv420ImageIsExclusive(&first));
    EXPECT_EQ(ZelYuv420ImageGetY(&copy), ZelYuv420ImageGetY(&first));

    ASSERT_TRUE(ZelYuv420ImageMakeExclusive(&copy));
    // Parting the copy drops its references to the old planes, which leaves the first image as
    // their only owner.
    EXPECT_TRUE(ZelYuv420ImageIsExclusive(&first));
    EXPECT_TRUE(ZelYuv420ImageIsExclusive(&copy));
    EXPECT_NE(ZelYuv420ImageGetY(&copy), ZelYuv420ImageGetY(&first));
    // The pixels came along: Fill with seed 1 left 1 in Y and 3 in V.
    EXPECT_EQ(ZelYuv420ImageGetY(&copy)[5], 1);
    EXPECT_EQ(ZelYuv420ImageGetV(&copy)[5], 3);
    std::memset(ZelYuv420ImageGetY(&copy), 0x77, 64);
    EXPECT_EQ(ZelYuv420ImageGetY(&first)[0], 1) << "the first image's pixels stay";
    ZelUint8 *before = ZelYuv420ImageGetY(&copy);
    ASSERT_TRUE(ZelYuv420ImageMakeExclusive(&copy));
    EXPECT_EQ(ZelYuv420ImageGetY(&copy), before) << "an exclusive image stays as it is";

    ZelYuv420Image writable;
    ZelYuv420ImageConstructCopy(&writable, &first);
    // Only new storage of the same size is expected here; unlike for MakeExclusive, the contents
    // are not checked.
    ASSERT_TRUE(ZelYuv420ImageMakeWritable(&writable));
    EXPECT_NE(ZelImagePlaneGetStorage(&writable.y), ZelImagePlaneGetStorage(&first.y));
    EXPECT_NE(ZelImagePlaneGetStorage(&writable.u), ZelImagePlaneGetStorage(&first.u));
    EXPECT_EQ(ZelImagePlaneGetSize(&writable.y), ZelImagePlaneGetSize(&first.y));

    // A failed allocation leaves the view on the shared record.
    ZelYuv420Image shared;
    ZelYuv420ImageConstructCopy(&shared, &first);
    // Making a plane exclusive takes at least two allocations, and each of the two is made to fail
    // in turn. When the second fails, the first must be given back, or the final count would not
    // reach zero.
    for (long n = 1; n <= 2; n++)
    {
        allocator.FailAt(n);
        EXPECT_FALSE(ZelImagePlaneMakeExclusive(&shared.y));
        EXPECT_EQ(shared.y.plane, first.y.plane);
    }
    allocator.FailAt(0);
    // A reference without a plane cannot be made exclusive, yet it counts as exclusive because
    // nobody shares it.
    ZelImagePlaneRef none = {nullptr, nullptr};
    EXPECT_FALSE(ZelImagePlaneMakeExclusive(&none));
    EXPECT_TRUE(ZelImagePlaneIsExclusive(&none));

    for (ZelYuv420Image *image : {&first, &copy, &writable, &shared})
        ZelYuv420ImageDestruct(image);
    EXPECT_EQ(allocator.Outstanding(), 0);
    EXPECT_EQ(allocator.SizeMismatches(), 0);
}

TEST(ZelYuv420Image, CropsWindowsAndKeepsThemWhenMadeExclusive)
{
    ZelRuntimeTestAllocator allocator;
    // An offset of -1 centres the window, and offsets are rounded down to even: (640 - 321) / 2 =
    // 159 becomes 158, and 3,5 becomes 2,4. The bounds are tested before that rounding: 631 + 10 =
    // 641 is refused, although 630 + 10 would fit.
    struct Case
    {
        ZelInt32 width, height, x, y;
        bool ok;
        ZelInt32 expectedX, expectedY;
    } cases[] = {
        {320, 240, -1, -1, true, 160, 120}, {321, 241, -1, -1, true, 158, 118}, {100, 50, 3, 5, true, 2, 4},
        {641, 10, 0, 0, false, 0, 0},      {10, 10, 631, 0, false, 0, 0},      {640, 480, 0, 0, true, 0, 0},
        {10, 10, 0, 471, false, 0, 0},      {-2, 10, 0, 0, false, 0, 0},
    };
    for (const Case &c : cases)
    {
        ZelYuv420Image image;
        ASSERT_NE(ZelYuv420ImageConstruct(&image, 640, 480, nullptr, allocator.Get()), nullptr);
        ZelUint8 *y = ZelYuv420ImageGetY(&image);
        ZelUint8 *u = ZelYuv420ImageGetU(&image);
        ZelBool ok = ZelYuv420ImageCrop(&image, c.width, c.height, c.x, c.y);
        EXPECT_EQ(!!ok, c.ok) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
        if (ok)
        {
            EXPECT_EQ(ZelYuv420ImageGetY(&image), y + c.expectedY * 640 + c.expectedX);
            // Origins are even, so halving them for the chroma plane, whose pitch is 320, loses
            // nothing.
            EXPECT_EQ(ZelYuv420ImageGetU(&image), u + c.expectedY / 2 * 320 + c.expectedX / 2);
            EXPECT_EQ(ZelYuv420ImageGetWidth(&image), (ZelUint32)c.width);
            EXPECT_EQ(ZelImagePlaneGetWidth(&image.u), (ZelUint32)c.width / 2);
        }
        ZelYuv420ImageDestruct(&image);
    }

    // Cropping one of two sharing images changes what both report; the
    // cropped view made exclusive still shows its window.
    ZelYuv420Image image, other;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 64, 64, nullptr, allocator.Get()), nullptr);
    ZelUint8 *y = ZelYuv420ImageGetY(&image);
    // The largest value is 63 * 3 + 63 = 252, so the pattern never wraps in a byte.
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c++)
            y[r * 64 + c] = (ZelUint8)(r * 3 + c);
    ZelYuv420ImageConstructCopy(&other, &image);
    ASSERT_TRUE(ZelYuv420ImageCrop(&image, 16, 16, 10, 20));
    // The window is kept in the record both images share, so the uncropped copy reports it too.
    EXPECT_EQ(ZelYuv420ImageGetWidth(&other), 16u);
    ASSERT_TRUE(ZelYuv420ImageMakeExclusive(&image));
    // The window starts at column 10 of row 20, hence 20 * 3 + 10 = 70; the next row is still 64
    // bytes on, so the pitch survives the copy.
    EXPECT_EQ(ZelYuv420ImageGetY(&image)[0], (ZelUint8)(20 * 3 + 10));
    EXPECT_EQ(ZelYuv420ImageGetY(&image)[64 + 1], (ZelUint8)(21 * 3 + 11));
    ZelYuv420ImageDestruct(&image);
    ZelYuv420ImageDestruct(&other);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST(ZelYuv420Image, FailedConstructionsLeaveNothingAllocated)
{
    ZelRuntimeTestAllocator allocator;
    // An NV12 picture of 16 by 8 has 128 luma bytes followed by 64 bytes of chroma pairs, so the
    // chroma pointer below is data() + 128.
    std::vector<ZelUint8> nv12(16 * 8 * 3 / 2, 9);
    ZelMediaFormat nv12Format = {ZEL_MEDIA_FORMAT_NV12};
    using Build = std::function<ZelYuv420Image *(ZelYuv420Image *)>;
    std::vector<std::pair<const char *, Build>> builders = {
        {"default", [&](ZelYuv420Image *i) { return ZelYuv420ImageConstructDefault(i, allocator.Get()); }},
        {"sized", [&](ZelYuv420Image *i) { return ZelYuv420ImageConstruct(i, 16, 8, nullptr, allocator.Get()); }},
        {"padded",
         [&](ZelYuv420Image *i) { return ZelYuv420ImageConstructPadded(i, 16, 8, 4, 2, nullptr, allocator.Get()); }},
        {"nv12 rotated",
         [&](ZelYuv420Image *i) {
             return ZelYuv420ImageConstructRotatedFromNV12(i, nv12.data(), nv12.data() + 128, 16, 16, 8, 90, nullptr,
                                                           allocator.Get());
         }},
        {"media format", [&](ZelYuv420Image *i) {
             return ZelYuv420ImageConstructUsingMediaFormat(i, &nv12Format, nv12.data(), 16, 16, 8, nullptr,
                                                            allocator.Get());
         }}};
    for (auto &[name, build] : builders)
    {
        // Fails the first allocation, then the second and so on, until a build succeeds because it
        // needs fewer than n. A builder with three allocations fails for n = 1 to 3 and ends the
        // loop at 4.
        for (long n = 1;; n++)
        {
            allocator.FailAt(n);
            ZelYuv420Image image;
            ZelYuv420Image *result = build(&image);
            allocator.FailAt(0);
            if (result != nullptr)
            {
                ZelYuv420ImageDestruct(&image);
                // Success at n = 1 would mean that the builder allocated nothing and no failure
                // was tried.
                EXPECT_GT(n, 1) << name;
                break;
            }
            EXPECT_EQ(allocator.Outstanding(), 0) << name << " failing allocation " << n;
        }
        EXPECT_EQ(allocator.Outstanding(), 0) << name;
    }
    EXPECT_EQ(allocator.SizeMismatches(), 0);
}

TEST(ZelYuv420Image, SemiPlanarOddSizeWritesOnlyTheReportedChroma)
{
    ZelVideoCpuDispatch();
    ZelRuntimeTestAllocator allocator;  // fills fresh blocks with 0xA5
    // 5 x 3 NV12 with pitch 6: luma rows, then one chroma row of pairs.
    std::vector<ZelUint8> buffer(6 * 3 + 6 * 2);
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = (ZelUint8)(i + 1);
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstructFromNV12(&image, buffer.data(), buffer.data() + 18, 6, 5, 3, nullptr,
                                              allocator.Get()),
              nullptr);
    EXPECT_EQ(ZelYuv420ImageGetY(&image)[4], 5);
    // Row 2, column 4 is source byte 2 * 6 + 4 = 16, whose value is 17; the image's own pitch is
    // 64.
    EXPECT_EQ(ZelYuv420ImageGetY(&image)[2 * 64 + 4], 17);
    ZelUint8 *u = ZelYuv420ImageGetU(&image), *v = ZelYuv420ImageGetV(&image);
    ZelInt32 pitch = ZelYuv420ImageGetUPitch(&image);
    EXPECT_EQ(u[0], 19);
    // The second V sample is source byte 18 + 3 = 21, whose value is 22.
    EXPECT_EQ(v[1], 22);
    // A width of 5 and a height of 3 report 2 by 1 chroma samples while 3 by 2 are stored, so the
    // extra ones must keep the allocator's fill.
    EXPECT_EQ(u[2], 0xA5) << "third stored chroma column stays";
    EXPECT_EQ(v[pitch], 0xA5) << "second stored chroma row stays";
    ZelYuv420ImageDestruct(&image);
}

TEST(ZelYuv420Image, MediaFormatRoutineChecksItsArguments)
{
    ZelRuntimeTestAllocator allocator;
    std::vector<ZelUint8> i420(8 * 4 * 4, 3);  // room for 32-bit pixels too
    // The windows apply to an 8 by 4 picture: 4 columns at offset 5 reach 9 and are refused, while
    // 6 by 3 at 1,1 just fits. The last three refusals with a fitting window are for the format
    // alone.
    struct Case
    {
        ZelUint32 format;
        ZelInt32 cropWidth, cropHeight, cropX, cropY;
        bool ok;
    } cases[] = {
        {ZEL_MEDIA_FORMAT_I420, 8, 4, 0, 0, true},   {ZEL_MEDIA_FORMAT_YU12, 4, 2, -1, -1, true},
        {ZEL_MEDIA_FORMAT_I420, 9, 4, 0, 0, false},  {ZEL_MEDIA_FORMAT_I420, 4, 2, 5, 0, false},
        {ZEL_MEDIA_FORMAT_I420, -4, 2, 0, 0, false}, {ZEL_MEDIA_FORMAT_I420, 9, 4, -1, 0, false},
        {ZEL_MEDIA_FORMAT_YUV2, 8, 4, 0, 0, false},  {ZEL_MEDIA_FORMAT_YUVU, 8, 4, 0, 0, false},
        {ZEL_MEDIA_FORMAT_BGRA, 6, 3, 1, 1, true},   {ZEL_FOURCC('X', 'Y', 'Z', 'W'), 8, 4, 0, 0, false},
    };
    for (const Case &c : cases)
    {
        ZelMediaFormat format = {c.format};
        ZelYuv420Image image;
        ZelYuv420Image *result = ZelYuv420ImageConstructUsingMediaFormatCropped(
            &image, &format, i420.data(), 8, 8, 4, c.cropWidth, c.cropHeight, c.cropX, c.cropY, nullptr,
            allocator.Get());
        EXPECT_EQ(result != nullptr, c.ok) << std::hex << c.format << std::dec << " " << c.cropWidth << "x"
                                           << c.cropHeight << " at " << c.cropX << "," << c.cropY;
        if (result != nullptr)
        {
            EXPECT_EQ(ZelYuv420ImageGetWidth(&image), (ZelUint32)c.cropWidth);
            ZelYuv420ImageDestruct(&image);
        }
    }
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST(ZelYuv420Image, SharedImagesCopiedAndDestroyedOnSeveralThreads)
{
    ZelRuntimeTestAllocator allocator;
    ZelYuv420Image source;
    ASSERT_NE(ZelYuv420ImageConstruct(&source, 32, 32, nullptr, allocator.Get()), nullptr);
    Fill(&source, 7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 2000; i++)
            {
                ZelYuv420Image copy;
                ZelYuv420ImageConstructCopy(&copy, &source);
                // Each thread parts 20 of its 2000 copies, and adding t makes the threads do so at
                // different iterations.
                if ((i + t) % 100 == 0)
                {
                    ASSERT_TRUE(ZelYuv420ImageMakeExclusive(&copy));
                    ZelYuv420ImageGetY(&copy)[0] = (ZelUint8)i;
                }
                ZelYuv420Image second;
                // The second copy must keep the planes alive once the first is gone; its U samples
                // are 8, the seed 7 plus one.
                ZelYuv420ImageConstructCopy(&second, &copy);
                ZelYuv420ImageDestruct(&copy);
                EXPECT_EQ(ZelYuv420ImageGetU(&second)[1], 8);
                ZelYuv420ImageDestruct(&second);
            }
        });
    }
    // The threads use the source by reference, so all must have ended before it is examined and
    // destructed.
    for (auto &thread : threads)
        thread.join();
    // The value 7 shows that no private write reached the shared pixels, and exclusivity shows
    // that each copy returned its reference.
    EXPECT_EQ(ZelYuv420ImageGetY(&source)[0], 7);
    EXPECT_TRUE(ZelYuv420ImageIsExclusive(&source));
    ZelYuv420ImageDestruct(&source);
    EXPECT_EQ(allocator.Outstanding(), 0);
}
