/*
 * Checks the video format table, the life of video frames and their conversion to 4:2:0 images.
 * Frames are built from an image record, from a caller's buffer or from a copy of one, then copied
 * and assigned across formats and allocators. What a frame's image pointer refers to depends on
 * its format: an image record for "*420", plain bytes for the others used here. A counting
 * allocator that can be told to fail stands behind the objects, so tests end by checking that
 * nothing is left allocated, and failed constructors are held to the same rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"

namespace
{

// Sets the numeric value directly, without going through text, so that tests can also form values
// that no format name gives.
ZelMediaFormat Format(ZelUint32 value)
{
    ZelMediaFormat format = {value};
    return format;
}

ZelMediaFormat FormatFromText(const char *text)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, text);
    return format;
}

}  // namespace

// A format is known only if its whole 32-bit value matches. The first character sits in the lowest
// byte, so "*420" (2A 34 32 30) is 0x3032342A and the same letters in reverse order are another,
// unknown value.
TEST(ZelVideoMediaFormat, KnowsTheTableAndListsItFirst)
{
    struct Case
    {
        ZelUint32 value;
        bool known;
    } cases[] = {
        {ZEL_MEDIA_FORMAT_RAW, true},
        {ZEL_FOURCC('r', 'a', 'w', 0), false},
        {0x3032342Au, true},                     // "*420"
        {0x30323449u, true},                     // "I420"
        {ZEL_FOURCC('0', '2', '4', 'I'), false},  // reversed byte order
        {ZEL_MEDIA_FORMAT_YUV2, true},
        {ZEL_MEDIA_FORMAT_YUVU, true},
        {ZEL_MEDIA_FORMAT_ARGB, true},
        {1, false},
    };
    // The fourth character counts: with a space the text gives the known raw format, while the
    // table above has the same letters with a zero byte as unknown.
    ZelMediaFormat rawText = FormatFromText("raw ");
    EXPECT_EQ(ZelMediaFormatGetValue(&rawText), ZEL_MEDIA_FORMAT_RAW);
    for (const Case &c : cases)
    {
        ZelMediaFormat format = Format(c.value);
        // The double negation turns the result into a plain bool, so that any non-zero answer
        // compares equal to true.
        EXPECT_EQ(!!ZelVideoMediaFormatIsSupported(&format), c.known) << std::hex << c.value;
    }

    ZelRuntimeTestAllocator allocator;
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstructDefault(&formats, allocator.Get());
    ZelMediaFormat existing = FormatFromText("H264");
    ASSERT_TRUE(ZelVector_ZelMediaFormatPushBack(&formats, &existing));
    ASSERT_TRUE(ZelVideoMediaFormatGetSupported(&formats));
    // The table's 23 formats are placed ahead of the entry already in the list, so "H264" moves
    // from index 0 to 23.
    ASSERT_EQ(ZelVector_ZelMediaFormatSize(&formats), 24u);
    // Four characters and the terminator. The buffer can serve each call in turn because every
    // comparison is finished before the next call writes to it.
    char name[5];
    EXPECT_STREQ(ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, 0), name), "*420");
    EXPECT_STREQ(ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, 19), name), "raw ");
    EXPECT_STREQ(ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, 22), name), "ARGB");
    EXPECT_STREQ(ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, 23), name), "H264");

    ZelVector_ZelMediaFormat full;
    ZelVector_ZelMediaFormatConstructDefault(&full, allocator.Get());
    ASSERT_TRUE(ZelVector_ZelMediaFormatPushBack(&full, &existing));
    // The list has to grow to take the table, and that growth is made to fail. The call must
    // report it and leave the one existing entry in place. FailAt(0) turns the failure off again.
    allocator.FailAt(1);
    EXPECT_FALSE(ZelVideoMediaFormatGetSupported(&full));
    allocator.FailAt(0);
    EXPECT_EQ(ZelVector_ZelMediaFormatSize(&full), 1u);
    ZelVector_ZelMediaFormatDestruct(&full);
    ZelVector_ZelMediaFormatDestruct(&formats);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST(ZelVideoFrame, ConstructsCopiesAndAssigns)
{
    ZelRuntimeTestAllocator allocator;
    ZelMediaFormat bgra = Format(ZEL_MEDIA_FORMAT_BGRA);
    ZelMediaFormat h264 = FormatFromText("H264");
    // Room for 4 x 4 pixels of four bytes each, all with the same value so that a copy is easy to
    // recognise.
    std::vector<ZelUint8> pixels(4 * 4 * 4, 0x42);

    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, allocator.Get()), nullptr);
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.height, 0);
    EXPECT_EQ(frame.aspectNumerator, 0u);
    EXPECT_EQ(frame.aspectDenominator, 0u);
    EXPECT_EQ(ZelMediaFormatGetValue(&frame.sample.format), ZEL_MEDIA_FORMAT_YUV420_IMAGE);
    ZelVideoFrameDestruct(&frame);

    // A copied "*420" frame outlives its source.
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 16, 8, nullptr, allocator.Get()), nullptr);
    // Fills the first 16 luma bytes, one row of the picture. Byte 15, the last of them, is read
    // back through the copied frame.
    std::memset(ZelYuv420ImageGetY(&image), 0x33, 16);
    ZelVideoFrame source, copy;
    ASSERT_NE(ZelVideoFrameConstruct(&source, &image, 1, 1, 5, ZEL_TIME_MAX, allocator.Get()), nullptr);
    // The frame must keep the planes alive by itself from here on. Below, the source frame goes
    // too, which leaves the copy as their only holder.
    ZelYuv420ImageDestruct(&image);
    EXPECT_EQ(source.width, 16);
    EXPECT_EQ(source.height, 8);
    source.rotation = 90;
    source.quality = 3;
    ASSERT_NE(ZelStringAssignCStr(&source.name, "decoder"), nullptr);
    ASSERT_NE(ZelVideoFrameConstructCopy(&copy, &source), nullptr);
    ZelVideoFrameDestruct(&source);
    ZelYuv420Image *copied = (ZelYuv420Image *)ZelVideoFrameGetImage(&copy);
    EXPECT_EQ(ZelYuv420ImageGetY(copied)[15], 0x33);
    EXPECT_EQ(copy.rotation, 90u);
    EXPECT_EQ(copy.quality, 3u);
    EXPECT_STREQ(ZelStringCStr(&copy.name), "decoder");

    // A "BGRA" frame assigned to a "*420" frame makes it a raw "BGRA" frame.
    ZelVideoFrame raw;
    ASSERT_NE(ZelVideoFrameConstructCopyOfBuffer(&raw, pixels.data(), (ZelUint32)pixels.size(), &bgra, 4, -4, 1, 1, 7,
                                                 8, allocator.Get()),
              nullptr);
    // Assignment has to release the image record held so far and take over format, size and bytes.
    // The negative height must arrive with its sign.
    ASSERT_NE(ZelVideoFrameAssign(&copy, &raw), nullptr);
    EXPECT_EQ(ZelMediaFormatGetValue(&copy.sample.format), ZEL_MEDIA_FORMAT_BGRA);
    EXPECT_EQ(copy.height, -4);
    EXPECT_EQ(((ZelUint8 *)ZelVideoFrameGetImage(&copy))[0], 0x42);
    EXPECT_NE(ZelVideoFrameGetImage(&copy), (void *)pixels.data()) << "the copy of a buffer is the frame's own";

    // Frames carry formats outside the video table; a copy of an empty
    // buffer fails while a frame over the caller's pointer does not.
    ZelVideoFrame other;
    // With no copy to make, a size of 0 is accepted and the caller's pointer is stored as it is.
    // The frame doesn't own those bytes, so destructing it leaves the vector's memory alone.
    EXPECT_NE(ZelVideoFrameConstructFromBuffer(&other, pixels.data(), 0, &h264, 0, 0, 1, 1, 0, 0, allocator.Get()),
              nullptr);
    EXPECT_EQ(ZelVideoFrameGetImage(&other), (void *)pixels.data());
    ZelVideoFrameDestruct(&other);
    // The failed call leaves nothing to destruct, so other is not destructed a second time.
    EXPECT_EQ(ZelVideoFrameConstructCopyOfBuffer(&other, pixels.data(), 0, &bgra, 4, 4, 1, 1, 0, 0, allocator.Get()),
              nullptr);

    // "*420" into "*420" from another allocator moves the image record.
    ZelRuntimeTestAllocator second;
    ZelVideoFrame a, b;
    ASSERT_NE(ZelVideoFrameConstructDefault(&a, allocator.Get()), nullptr);
    ASSERT_NE(ZelVideoFrameConstructDefault(&b, second.Get()), nullptr);
    ASSERT_NE(ZelVideoFrameAssign(&a, &b), nullptr);
    // The target now releases its memory through the source's allocator, so its record has to come
    // from there too. Both counts must end at 0, which would fail if a block went back to the
    // wrong allocator.
    EXPECT_EQ(a.sample.allocator, second.Get());
    ZelVideoFrameDestruct(&b);
    ZelVideoFrameDestruct(&a);
    EXPECT_EQ(second.Outstanding(), 0);

    ZelVideoFrameDestruct(&raw);
    ZelVideoFrameDestruct(&copy);
    EXPECT_EQ(allocator.Outstanding(), 0);
    EXPECT_EQ(allocator.SizeMismatches(), 0);
}

// Each way of building a frame is retried with its first, second and later allocations failing in
// turn, until one attempt has fewer allocations than the number chosen to fail.
TEST(ZelVideoFrame, FailedAllocationsLeaveNothingAllocated)
{
    ZelRuntimeTestAllocator allocator;
    ZelMediaFormat bgra = Format(ZEL_MEDIA_FORMAT_BGRA);
    std::vector<ZelUint8> pixels(64, 1);
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 8, 8, nullptr, allocator.Get()), nullptr);
    long baseline = allocator.Outstanding();
    ZelVideoFrame source;
    ASSERT_NE(ZelVideoFrameConstruct(&source, &image, 1, 1, 0, 0, allocator.Get()), nullptr);
    // Too long for inline storage, so copying the source has to allocate for the name as well.
    ASSERT_NE(ZelStringAssignCStr(&source.name, "a name long enough to be allocated"), nullptr);
    // The source stays alive during the loop, so this count, not the baseline, is what a failed
    // attempt has to return to.
    long withSource = allocator.Outstanding();

    using Build = std::function<ZelVideoFrame *(ZelVideoFrame *)>;
    std::vector<std::pair<const char *, Build>> builders = {
        {"image", [&](ZelVideoFrame *f) { return ZelVideoFrameConstruct(f, &image, 1, 1, 0, 0, allocator.Get()); }},
        {"default", [&](ZelVideoFrame *f) { return ZelVideoFrameConstructDefault(f, allocator.Get()); }},
        {"copy of buffer",
         [&](ZelVideoFrame *f) {
             return ZelVideoFrameConstructCopyOfBuffer(f, pixels.data(), 64, &bgra, 4, 4, 1, 1, 0, 0, allocator.Get());
         }},
        {"copy", [&](ZelVideoFrame *f) { return ZelVideoFrameConstructCopy(f, &source); }},
    };
    for (auto &[name, build] : builders)
    {
        // Has no upper bound; it ends when a build succeeds.
        for (long n = 1;; n++)
        {
            allocator.FailAt(n);
            ZelVideoFrame frame;
            ZelVideoFrame *result = build(&frame);
            // Disarmed before the result is looked at, so a failure that was not reached cannot
            // hit a later allocation.
            allocator.FailAt(0);
            if (result != nullptr)
            {
                ZelVideoFrameDestruct(&frame);
                break;
            }
            // The frame is not destructed after a failure, so anything still counted here was left
            // behind by the constructor.
            EXPECT_EQ(allocator.Outstanding(), withSource) << name << " failing allocation " << n;
        }
    }
    ZelVideoFrameDestruct(&source);
    EXPECT_EQ(allocator.Outstanding(), baseline);
    ZelYuv420ImageDestruct(&image);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// A conversion may read only as many bytes as the frame says it has. Each size that just suffices
// is accepted: 8 x 4 pixels take 48 bytes in NV12, 64 in YUYV and 128 in BGRA. One byte less is
// refused.
TEST(ZelVideoFrame, ConvertsToImagesOnlyWithinItsPayload)
{
    ZelRuntimeTestAllocator allocator;
    const ZelInt32 w = 8, h = 4;
    // The memory is 128 bytes whatever size a case declares, so a refusal comes from the declared
    // size and not from the memory behind it.
    std::vector<ZelUint8> nv12(w * h * 4);  // room for every format's layout
    for (size_t i = 0; i < nv12.size(); i++)
        nv12[i] = (ZelUint8)i;
    struct Case
    {
        ZelUint32 format;
        ZelUint32 size;
        ZelUint32 rotation;
        bool ok;
        // The size after rotation: 90 and 270 degrees turn 8 x 4 into 4 x 8. For refused cases
        // these are 0 and not compared.
        ZelUint32 width, height;
    } cases[] = {
        {ZEL_MEDIA_FORMAT_NV12, 48, 0, true, 8, 4},   {ZEL_MEDIA_FORMAT_420V, 48, 90, true, 4, 8},
        {ZEL_MEDIA_FORMAT_NV21, 47, 0, false, 0, 0},  {ZEL_MEDIA_FORMAT_I420, 48, 270, true, 4, 8},
        {ZEL_MEDIA_FORMAT_I420, 40, 0, false, 0, 0},  {ZEL_MEDIA_FORMAT_NV12, 48, 45, false, 0, 0},
        {ZEL_MEDIA_FORMAT_YUYV, 64, 90, true, 4, 8},  {ZEL_MEDIA_FORMAT_BGRA, 128, 0, true, 8, 4},
        {ZEL_MEDIA_FORMAT_YUYV, 63, 0, false, 0, 0},  {ZEL_MEDIA_FORMAT_BGRA, 127, 0, false, 0, 0},
        {ZEL_MEDIA_FORMAT_YUV2, 64, 0, false, 0, 0},  {ZEL_MEDIA_FORMAT_BYR1, 104, 0, true, 8, 4},
        {ZEL_MEDIA_FORMAT_BYR1, 103, 0, false, 0, 0},  {ZEL_MEDIA_FORMAT_M420, 48, 0, true, 8, 4},
    };
    for (const Case &c : cases)
    {
        ZelMediaFormat format = Format(c.format);
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, nv12.data(), c.size, &format, w, h, 1, 1, 0, 0,
                                                   allocator.Get()),
                  nullptr);
        frame.rotation = c.rotation;
        ZelYuv420Image image;
        ZelYuv420Image *result = ZelYuv420ImageConstructFromVideoFrame(&image, &frame, allocator.Get());
        EXPECT_EQ(result != nullptr, c.ok) << std::hex << c.format << std::dec << " size " << c.size;
        // The image is set up only by a successful conversion, so it is measured and destructed
        // only then.
        if (result != nullptr)
        {
            EXPECT_EQ(ZelYuv420ImageGetWidth(&image), c.width);
            EXPECT_EQ(ZelYuv420ImageGetHeight(&image), c.height);
            ZelYuv420ImageDestruct(&image);
        }
        ZelVideoFrameDestruct(&frame);
    }

    // A "*420" frame converts by sharing its planes when nothing changes,
    // and by copying its window otherwise.
    ZelYuv420Image picture;
    ASSERT_NE(ZelYuv420ImageConstruct(&picture, 16, 8, nullptr, allocator.Get()), nullptr);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstruct(&frame, &picture, 1, 1, 0, 0, allocator.Get()), nullptr);
    ZelYuv420Image shared, reduced;
    ASSERT_NE(ZelYuv420ImageConstructFromVideoFrame(&shared, &frame, allocator.Get()), nullptr);
    EXPECT_EQ(ZelYuv420ImageGetY(&shared), ZelYuv420ImageGetY(&picture));
    // Both the smaller width and the rotation rule out sharing, so the result gets planes of its
    // own.
    ASSERT_NE(ZelYuv420ImageConstructFromVideoFrameAtSize(&reduced, &frame, 14, 8, 180, allocator.Get()), nullptr);
    EXPECT_EQ(ZelYuv420ImageGetWidth(&reduced), 14u);
    EXPECT_NE(ZelYuv420ImageGetY(&reduced), ZelYuv420ImageGetY(&picture));
    ZelYuv420Image bad;
    // An odd width of 7 is refused, and so is 18 below, which is wider than the 16 pixels the
    // frame has.
    EXPECT_EQ(ZelYuv420ImageConstructFromVideoFrameAtSize(&bad, &frame, 7, 6, 0, allocator.Get()), nullptr);
    EXPECT_EQ(ZelYuv420ImageConstructFromVideoFrameAtSize(&bad, &frame, 18, 6, 0, allocator.Get()), nullptr);
    // The picture goes before the frame built from it, which is allowed because the frame holds on
    // to the planes itself. The final count shows that the last holder released them.
    for (ZelYuv420Image *i : {&shared, &reduced, &picture})
        ZelYuv420ImageDestruct(i);
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(allocator.Outstanding(), 0);
}
