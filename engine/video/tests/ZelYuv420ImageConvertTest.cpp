// Image-level conversions, scaling, sharpening, bitmap files, reduced frame
// windows and the capture line filter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZelCaptureLineFilter.h"
#include "ZelColorKernels.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelScaleKernels.h"
#include "ZelVideoFrame.h"
#include "ZelVideoKernels.h"
#include "ZelVideoMediaFormat.h"
#include "ZelVideoTestSupport.h"
#include "ZelYuv420Image.h"

namespace
{

// Puts a bare format code into the struct that the constructors take by pointer. Members after the
// code, if the struct has them, start at zero because of the aggregate initialiser.
ZelMediaFormat Format(ZelUint32 code)
{
    ZelMediaFormat f = {code};
    return f;
}

// Copies one plane without its pitch padding, so two images with different pitches compare equal
// when their samples do. Plane 0 is Y, 1 is U and any other number is V.
std::vector<ZelUint8> PlaneBytes(const ZelYuv420Image *image, int plane)
{
    ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    const ZelUint8 *p = plane == 0 ? ZelYuv420ImageGetY(image) : plane == 1 ? ZelYuv420ImageGetU(image)
                                                                            : ZelYuv420ImageGetV(image);
    ZelInt32 pitch = plane == 0 ? ZelYuv420ImageGetYPitch(image)
                                : plane == 1 ? ZelYuv420ImageGetUPitch(image) : ZelYuv420ImageGetVPitch(image);
    // Halving rounds down, so an odd image loses its last chroma column and row here: 33 x 17
    // gives 16 x 8 chroma samples. Comparisons made through this helper don't cover that edge.
    if (plane != 0)
        w /= 2, h /= 2;
    std::vector<ZelUint8> out;
    // The cast to ptrdiff_t comes before the multiplication. Without it the unsigned row number
    // would turn the product into 32-bit unsigned arithmetic, and a negative pitch would wrap.
    for (ZelUint32 r = 0; r < h; r++)
        out.insert(out.end(), p + (ptrdiff_t)r * pitch, p + (ptrdiff_t)r * pitch + w);
    return out;
}

// Scratch directory that lives as long as the object and is removed with everything in it. A copy
// would delete the same directory a second time, so keep one object per directory.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelimage.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<ZelUint8> ReadFile(const std::string &path)
{
    return quorveltest::ReadFileBytes(path);
}

// Binary mode keeps the bytes as given. The stream is closed when the function returns, so the
// file is complete before a loader opens it.
void WriteFile(const std::string &path, const std::vector<ZelUint8> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace

// Runs a table of format codes and rotations through a video frame into an image. It checks which
// codes convert, that quarter turns swap the sides, and that refused codes leave no memory behind.
TEST(ZelYuv420ImageConvert, EveryConvertibleCodeBuildsAnImage)
{
    ZelRuntimeTestAllocator allocator;
    const ZelInt32 w = 8, h = 6;
    // This is 768 bytes, more than the 8 x 6 x 4 = 192 that a layout with four bytes per pixel
    // needs, so one buffer serves all the codes in the table.
    std::vector<ZelUint8> buffer(w * h * 4 * 4, 77);
    struct Case
    {
        ZelUint32 code;
        ZelInt32 rotation;
        bool ok;
    } cases[] = {
        {ZEL_MEDIA_FORMAT_I420, 0, true},  {ZEL_MEDIA_FORMAT_YU12, 90, true},  {ZEL_MEDIA_FORMAT_M420, 0, true},
        {ZEL_MEDIA_FORMAT_M420, 90, true}, {ZEL_MEDIA_FORMAT_YUYV, 90, true},  {ZEL_MEDIA_FORMAT_YUY2, 270, true},
        {ZEL_MEDIA_FORMAT_2VUY, 180, true}, {ZEL_MEDIA_FORMAT_YUVS, 0, true},  {ZEL_MEDIA_FORMAT_UYVY, 90, true},
        {ZEL_MEDIA_FORMAT_HDYC, 0, true},  {ZEL_MEDIA_FORMAT_YUV2, 0, false}, {ZEL_MEDIA_FORMAT_YUVU, 0, false},
        {ZEL_MEDIA_FORMAT_420F, 0, true},  {ZEL_MEDIA_FORMAT_420V, 0, true},  {ZEL_MEDIA_FORMAT_NV12, 0, true},
        {ZEL_MEDIA_FORMAT_NV21, 0, true},  {ZEL_MEDIA_FORMAT_BYR1, 0, true},  {ZEL_MEDIA_FORMAT_BYR2, 0, true},
        {ZEL_MEDIA_FORMAT_24BG, 90, true}, {ZEL_MEDIA_FORMAT_RAW, 0, true},   {ZEL_MEDIA_FORMAT_BGRA, 270, true},
        {ZEL_MEDIA_FORMAT_RGBA, 0, true},  {ZEL_MEDIA_FORMAT_ARGB, 0, true},
    };
    for (const Case &c : cases)
    {
        ZelMediaFormat format = Format(c.code);
        ZelVideoFrame frame;
        // The frame has to construct even for the codes marked false. Their refusal is therefore
        // pinned on the image constructor and not on the frame.
        ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, buffer.data(), (ZelUint32)buffer.size(), &format, w, h, 1,
                                                   1, 0, 0, allocator.Get()),
                  nullptr);
        // The rotation is a field of the frame and not a constructor argument, so it has to be set
        // before the image is built from the frame.
        frame.rotation = (ZelUint32)c.rotation;
        ZelYuv420Image image;
        ZelYuv420Image *result = ZelYuv420ImageConstructFromVideoFrame(&image, &frame, allocator.Get());
        EXPECT_EQ(result != nullptr, c.ok) << std::hex << c.code;
        if (result != nullptr)
        {
            // At 90 or 270 degrees the 8 x 6 frame must become a 6 x 8 image; at 0 or 180 it stays
            // 8 x 6.
            bool quarter = c.rotation == 90 || c.rotation == 270;
            EXPECT_EQ(ZelYuv420ImageGetWidth(&image), (ZelUint32)(quarter ? h : w)) << std::hex << c.code;
            EXPECT_EQ(ZelYuv420ImageGetHeight(&image), (ZelUint32)(quarter ? w : h)) << std::hex << c.code;
            ZelYuv420ImageDestruct(&image);
        }
        ZelVideoFrameDestruct(&frame);
    }
    // Counts over the whole table, so a refused format that kept a block from its attempt would
    // show up here too.
    EXPECT_EQ(allocator.Outstanding(), 0);
}

TEST(ZelYuv420ImageConvert, BayerScratchFailureFailsTheConstructor)
{
    ZelRuntimeTestAllocator allocator;
    std::vector<ZelUint8> mosaic(4 * 4, 9);
    ZelYuv420Image image;
    // A 4 x 4 mosaic has to succeed first. This shows that the refusal below comes from the size
    // and not from the other arguments.
    ASSERT_NE(ZelYuv420ImageConstructFromBayer(&image, mosaic.data(), 4, 4, 4, nullptr, allocator.Get()), nullptr);
    ZelYuv420ImageDestruct(&image);
    // A scratch of width x height x 4 bytes that cannot exist.
    EXPECT_EQ(ZelYuv420ImageConstructFromBayer(&image, mosaic.data(), 4, 0x40000000, 1, nullptr, allocator.Get()),
              nullptr);
    // The failed constructor returns null and is not followed by a destruct, so it must have given
    // back whatever it took before the scratch failed.
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// Covers the lower limit of the output pitch, in bytes, for three packed conversions. One byte
// less than a row is refused, a larger pitch leaves the gap between rows alone, and an exact one
// is accepted.
TEST(ZelYuv420ImageConvert, PixelConversionsCheckThePitch)
{
    ZelRuntimeTestAllocator allocator;
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 6, 4, nullptr, allocator.Get()), nullptr);
    std::memset(ZelYuv420ImageGetY(&image), 200, 64 * 4);
    std::vector<ZelUint8> out(40 * 4, 0xEE);
    // Six pixels need 6 x 4 = 24 bytes a row in BGRA and 6 x 2 = 12 in YUY2. Both pitches are one
    // byte short.
    EXPECT_EQ(ZelYuv420ImageToBGRA(&image, out.data(), 23, 0), nullptr);
    EXPECT_EQ(ZelYuv420ImageToYUY2(&image, out.data(), 11, 0), nullptr);
    EXPECT_EQ(out, std::vector<ZelUint8>(out.size(), 0xEE));
    EXPECT_EQ(ZelYuv420ImageToBGRA(&image, out.data(), 40, 0), out.data());
    // With a pitch of 40 the pixels fill columns 0 to 23 of a row, so columns 24 to 39 must still
    // hold the 0xEE fill. This has to run before the YUY2 call below, which writes into the same
    // buffer.
    for (int r = 0; r < 4; r++)
        for (int x = 24; x < 40; x++)
            EXPECT_EQ(out[r * 40 + x], 0xEE) << "after row " << r;
    EXPECT_EQ(ZelYuv420ImageToYUY2(&image, out.data(), 12, 0), out.data());
    // The test sets only the luma plane, so it looks at bytes that chroma can't change: here the
    // leading Y sample of the YUY2 row, and further down the fourth byte of the first 32-bit
    // pixel.
    EXPECT_EQ(out[0], 200);
    // The matrix conversion with the BT.601 factors gives the table's bytes.
    const ZelYuvToRgbMatrix bt601 = {{{298, 0, 409}, {298, -100, -208}, {298, 516, 0}}};
    std::vector<ZelUint8> viaMatrix(24 * 4);
    EXPECT_EQ(ZelYuv420ImageToRgb32(&image, viaMatrix.data(), 23, &bt601, 0), nullptr);
    EXPECT_EQ(ZelYuv420ImageToRgb32(&image, viaMatrix.data(), 24, &bt601, 0), viaMatrix.data());
    EXPECT_EQ(viaMatrix[3], 255);
    ZelYuv420ImageDestruct(&image);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// Pins the numeric result codes of the sharpener: 1 and 2 for the amounts 0 and 7, 3 for images of
// different size, 4 when memory runs out and 0 for success. The amount 3 is used where another
// cause is tested.
TEST(ZelYuv420ImageConvert, SharpenResults)
{
    ZelRuntimeTestAllocator allocator;
    ZelYuv420Image source, destination, small;
    ASSERT_NE(ZelYuv420ImageConstruct(&source, 32, 16, nullptr, allocator.Get()), nullptr);
    ASSERT_NE(ZelYuv420ImageConstruct(&destination, 32, 16, nullptr, allocator.Get()), nullptr);
    ASSERT_NE(ZelYuv420ImageConstruct(&small, 16, 16, nullptr, allocator.Get()), nullptr);
    // Row r is filled with 60 + r, so brightness changes by one per row and not at all along a
    // row. At row 5 the second difference 64 - 2 x 65 + 66 is 0, which leaves a sharpener nothing
    // to amplify.
    for (ZelUint32 r = 0; r < 16; r++)
        std::memset(ZelYuv420ImageGetY(&source) + r * ZelYuv420ImageGetYPitch(&source), 60 + r, 32);
    std::memset(ZelYuv420ImageGetU(&source), 90, 8 * ZelYuv420ImageGetUPitch(&source));
    EXPECT_EQ(ZelYuv420ImageSharpen(&source, nullptr, &destination, 0, allocator.Get()), 1);
    EXPECT_EQ(ZelYuv420ImageSharpen(&source, nullptr, &destination, 7, allocator.Get()), 2);
    EXPECT_EQ(ZelYuv420ImageSharpen(&source, nullptr, &small, 3, allocator.Get()), 3);
    // Arms an allocation failure for the next call. It must be switched off with FailAt(0)
    // afterwards, or the successful run below would fail as well.
    allocator.FailAt(1);
    EXPECT_EQ(ZelYuv420ImageSharpen(&source, nullptr, &destination, 3, allocator.Get()), 4);
    allocator.FailAt(0);
    EXPECT_EQ(ZelYuv420ImageSharpen(&source, nullptr, &destination, 3, allocator.Get()), 0);
    // A ramp has no curvature: sharpening keeps it.
    EXPECT_EQ(PlaneBytes(&source, 0), PlaneBytes(&destination, 0));
    // Chroma has to arrive in the destination too, and the next check makes sure it was copied
    // into the destination's own plane instead of sharing the source's pointer.
    EXPECT_EQ(ZelYuv420ImageGetU(&destination)[0], 90);
    EXPECT_NE(ZelYuv420ImageGetU(&destination), ZelYuv420ImageGetU(&source));
    for (ZelYuv420Image *i : {&source, &destination, &small})
        ZelYuv420ImageDestruct(i);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// Uses a bitmap made by ImageMagick as an independent reference, then derives a top-down variant
// and a set of broken files from its bytes. Odd sides of 33 x 17 bring row padding and rounded-up
// chroma into play.
TEST(ZelYuv420ImageConvert, BitmapFilesFromImageMagick)
{
    ZelRuntimeTestAllocator allocator;
    TempDir dir;
    std::string path = dir.File("x.bmp");
    std::string command = std::string(QUORVEL_IMAGEMAGICK_CONVERT) + " -size 33x17 gradient:red-blue BMP3:" + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<ZelUint8> file = ReadFile(path);
    // A row of 33 pixels takes 99 bytes and is padded to a multiple of four, so 100. With 17 rows
    // after the 54 header bytes the file holds at least 1754 bytes, which the fixed offsets below
    // rely on.
    ASSERT_GE(file.size(), 54u + 100 * 17);
    const ZelUint8 *pixels = file.data() + 54;

    ZelYuv420Image loaded, expected;
    ASSERT_NE(ZelYuv420ImageConstructFromBmpFile(&loaded, path.c_str(), nullptr, allocator.Get()), nullptr);
    // Rows in this file are stored bottom-up. The negative height makes the reference constructor
    // turn them over, so both images should be upright.
    ASSERT_NE(ZelYuv420ImageConstructFromBGR24(&expected, pixels, 100, 33, -17, nullptr, allocator.Get()), nullptr);
    EXPECT_EQ(ZelYuv420ImageGetWidth(&loaded), 33u);
    EXPECT_EQ(ZelYuv420ImageGetHeight(&loaded), 17u);
    for (int p = 0; p < 3; p++)
        EXPECT_EQ(PlaneBytes(&loaded, p), PlaneBytes(&expected, p)) << "plane " << p;
    // The gradient runs from red at the top to blue at the bottom.
    EXPECT_LT(ZelYuv420ImageGetU(&loaded)[0], 128);
    // The loaded image stays alive, because the top-down variant is compared with it further down.
    ZelYuv420ImageDestruct(&expected);

    // A top-down file (negative height, rows reversed) loads upright.
    std::vector<ZelUint8> topDown(file);
    ZelInt32 negative = -17;
    // Byte 22 of the header is the signed 32-bit height. Changing its sign alone would turn the
    // picture upside down, so the loop below also reverses the rows: row 0 takes the old row 16,
    // row 16 the old row 0.
    std::memcpy(&topDown[22], &negative, 4);
    for (int r = 0; r < 17; r++)
        std::memcpy(&topDown[54 + r * 100], &file[54 + (16 - r) * 100], 100);
    WriteFile(dir.File("top.bmp"), topDown);
    ZelYuv420Image upright;
    ASSERT_NE(ZelYuv420ImageConstructFromBmpFile(&upright, dir.File("top.bmp").c_str(), nullptr, allocator.Get()),
              nullptr);
    EXPECT_EQ(PlaneBytes(&upright, 0), PlaneBytes(&loaded, 0));
    ZelYuv420ImageDestruct(&upright);
    ZelYuv420ImageDestruct(&loaded);

    // Files the loader refuses.
    struct Bad
    {
        // A case patches some bytes at one offset of the good file, or cuts the file to a length
        // when truncate isn't 0. The header is little-endian, so {0, 0, 1, 0} means 65536. An
        // image size of 0x10 claims 16 bytes where 17 rows of 100 need 1700, and a length of 40
        // ends inside the 54-byte header.
        const char *what;
        size_t at;
        std::vector<ZelUint8> bytes;
        size_t truncate;
    } bad[] = {
        {"32 bits per pixel", 28, {32, 0}, 0},
        {"compressed", 30, {1, 0, 0, 0}, 0},
        {"not BM", 0, {'B', 'A'}, 0},
        {"zero width", 18, {0, 0, 0, 0}, 0},
        {"huge width", 18, {0, 0, 1, 0}, 0},
        {"data offset past the end", 10, {0, 0, 1, 0}, 0},
        {"image size past the end", 34, {0, 0, 0, 1}, 0},
        {"rows beyond the data", 34, {0x10, 0, 0, 0}, 0},
        {"short file", 0, {}, 54 + 100},
        {"header only", 0, {}, 40},
    };
    for (const Bad &b : bad)
    {
        // Starting again from the good file keeps a case down to one defect, so a refusal can't be
        // owed to the patch before it.
        std::vector<ZelUint8> broken(file);
        std::copy(b.bytes.begin(), b.bytes.end(), broken.begin() + (ptrdiff_t)b.at);
        if (b.truncate != 0)
            broken.resize(b.truncate);
        WriteFile(dir.File("bad.bmp"), broken);
        ZelYuv420Image image;
        EXPECT_EQ(ZelYuv420ImageConstructFromBmpFile(&image, dir.File("bad.bmp").c_str(), nullptr, allocator.Get()),
                  nullptr)
            << b.what;
    }
    ZelYuv420Image none;
    EXPECT_EQ(ZelYuv420ImageConstructFromBmpFile(&none, dir.File("missing.bmp").c_str(), nullptr, allocator.Get()),
              nullptr);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// Checks which centred part of a 1280 x 720 frame is used for a requested output size, by scaling
// the expected window directly and comparing luma.
TEST(ZelYuv420ImageConvert, FrameAtSizePicksTheLargestFittingReduction)
{
    ZelRuntimeTestAllocator allocator;
    const ZelInt32 fw = 1280, fh = 720;
    std::vector<ZelUint8> i420(fw * fh * 3 / 2);
    std::mt19937 rng(ZelVideoTestSeed());
    // The pattern rises by 7 per column and 3 per row, with noise of 0 to 3 on top. A window that
    // starts two columns off shifts the values by 14, more than the noise can hide.
    for (int r = 0; r < fh; r++)
        for (int x = 0; x < fw; x++)
            i420[r * fw + x] = (ZelUint8)((x * 7 + r * 3 + (rng() & 3)) & 0xFF);
    for (size_t i = fw * fh; i < i420.size(); i++)
        i420[i] = (ZelUint8)rng();
    ZelMediaFormat format = Format(ZEL_MEDIA_FORMAT_I420);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, i420.data(), (ZelUint32)i420.size(), &format, fw, fh, 1, 1, 0,
                                               0, allocator.Get()),
              nullptr);
    // The window is the output enlarged by one factor on both sides, as far as the frame allows.
    // 900 x 480 takes 4/3 and reads 1200 x 640, since doubling would need 1800 columns. 1000 x 562
    // stays at 1, because 4/3 would already need 1333.
    struct Case
    {
        ZelInt32 w, h, windowW, windowH;
    } cases[] = {{320, 180, 1280, 720}, {640, 360, 1280, 720}, {960, 540, 1280, 720}, {1000, 562, 1000, 562},
                 {600, 300, 1200, 600}, {900, 480, 1200, 640}};
    for (const Case &c : cases)
    {
        ZelYuv420Image image;
        ASSERT_NE(ZelYuv420ImageConstructFromVideoFrameAtSize(&image, &frame, c.w, c.h, 0, allocator.Get()), nullptr)
            << c.w << "x" << c.h;
        ASSERT_EQ(ZelYuv420ImageGetWidth(&image), (ZelUint32)c.w);
        ASSERT_EQ(ZelYuv420ImageGetHeight(&image), (ZelUint32)c.h);
        // The expected picture: the centred window scaled to the output.
        ZelInt32 x = ((fw - c.windowW) / 2) & ~1, y = ((fh - c.windowH) / 2) & ~1;
        std::vector<ZelUint8> ey(c.w * c.h), eu(c.w * c.h / 4 + 1), ev(eu.size());
        const ZelUint8 *u = i420.data() + fw * fh, *v = u + fw * fh / 4;
        // The window's corner is rounded down to even numbers so that its chroma corner is a whole
        // sample. For 1000 x 562 the offsets are 140 and 79, and 79 becomes 78, which puts the
        // chroma corner at 70, 39.
        ZelI420Scale(i420.data() + y * fw + x, fw, u + (y / 2) * (fw / 2) + x / 2, fw / 2, v + (y / 2) * (fw / 2) + x / 2,
                     fw / 2, c.windowW, c.windowH, ey.data(), c.w, eu.data(), c.w / 2, ev.data(), c.w / 2, c.w, c.h,
                     ZelAllocatorGetDefault());
        EXPECT_EQ(PlaneBytes(&image, 0), ey) << c.w << "x" << c.h;
        ZelYuv420ImageDestruct(&image);
    }
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

namespace
{

// Ties a filter to a counting allocator and checks the balance when it goes out of scope. Pictures
// built from this allocator must be destructed before that, or the fixture reports them as
// outstanding.
struct LineFilterFixture
{
    ZelRuntimeTestAllocator allocator;
    ZelCaptureLineFilter filter;
    // EXPECT and not ASSERT, because the gtest ASSERT macros return from the function and can't be
    // used in a constructor.
    LineFilterFixture() { EXPECT_NE(ZelCaptureLineFilterConstruct(&filter, allocator.Get()), nullptr); }
    ~LineFilterFixture()
    {
        ZelCaptureLineFilterDestruct(&filter);
        EXPECT_EQ(allocator.Outstanding(), 0);
    }
    // A w x h picture of base + noise-free pattern.
    void Fill(ZelYuv420Image *image, int base)
    {
        // The pattern adds 0 to 49 and doesn't depend on the base, so two fills of one size differ
        // by exactly the difference of their bases at every sample. The highest base used is 105,
        // giving at most 154, so nothing wraps. Chroma is left alone.
        for (ZelUint32 r = 0; r < ZelYuv420ImageGetHeight(image); r++)
            for (ZelUint32 x = 0; x < ZelYuv420ImageGetWidth(image); x++)
                ZelYuv420ImageGetY(image)[r * ZelYuv420ImageGetYPitch(image) + x] =
                    (ZelUint8)(base + (r * 5 + x * 3) % 50);
    }
};

}  // namespace

// Feeds one filter a series of pictures, so the order of the calls matters: it compares a picture
// with state kept from earlier ones. The steps go from a still picture to a small change, a larger
// one and a new size.
TEST(ZelCaptureLineFilter, StillAndMovedBlocks)
{
    LineFilterFixture f;
    ZelYuv420Image picture;
    ASSERT_NE(ZelYuv420ImageConstruct(&picture, 40, 40, nullptr, f.allocator.Get()), nullptr);
    f.Fill(&picture, 100);
    std::vector<ZelUint8> original = PlaneBytes(&picture, 0);
    // The first picture passes unchanged; so does an identical second.
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    EXPECT_EQ(PlaneBytes(&picture, 0), original);
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    EXPECT_EQ(PlaneBytes(&picture, 0), original);

    // Every sample up by 2: no block moved.
    f.Fill(&picture, 102);
    // A rise of 2 per sample still counts as unmoved, while the rise of 3 in the next step counts
    // as movement. Together the two steps fix the limit from both sides.
    std::vector<ZelUint8> up2 = PlaneBytes(&picture, 0);
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    EXPECT_EQ(PlaneBytes(&picture, 0), up2);

    // Up by 3 more: every whole block of the 32 x 32 area is rewritten, the
    // rest stays.
    f.Fill(&picture, 105);
    std::vector<ZelUint8> before = PlaneBytes(&picture, 0);
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    // The checks below depend on rows being rewritten in place from top to bottom. In column 0 the
    // old rows 0 and 1 are 105 and 110, so row 0 becomes 110. Row 2 then averages the new row 1
    // with the old row 3, which is 120, rounding halves up.
    std::vector<ZelUint8> after = PlaneBytes(&picture, 0);
    for (int r = 0; r < 40; r++)
        for (int x = 0; x < 40; x++)
        {
            // A side of 40 holds two whole blocks of 16 and 8 samples over. Those last 8 rows and
            // columns belong to no whole block.
            if (r >= 32 || x >= 32)
            {
                ASSERT_EQ(after[r * 40 + x], before[r * 40 + x]) << r << "," << x;
            }
        }
    // Row 0 of the first block row is computed first: a copy of row 1.
    for (int x = 0; x < 32; x++)
        EXPECT_EQ(after[x], before[40 + x]) << x;
    // Row 2 (even) is the mean of the rewritten row 1 and the original row 3.
    for (int x = 0; x < 32; x++)
        EXPECT_EQ(after[2 * 40 + x], (after[1 * 40 + x] + before[3 * 40 + x] + 1) >> 1) << x;
    // Row 15 of the last whole block row stays.
    for (int x = 0; x < 32; x++)
        EXPECT_EQ(after[31 * 40 + x], before[31 * 40 + x]) << x;

    // A size change restarts: the first picture of the new size passes.
    ZelYuv420Image other;
    ASSERT_NE(ZelYuv420ImageConstruct(&other, 32, 32, nullptr, f.allocator.Get()), nullptr);
    // Base 10 is far from the 105 of the last picture. If the filter still compared with its old
    // state, these blocks would count as moved and be rewritten.
    f.Fill(&other, 10);
    std::vector<ZelUint8> otherBytes = PlaneBytes(&other, 0);
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &other));
    EXPECT_EQ(PlaneBytes(&other, 0), otherBytes);
    ZelYuv420ImageDestruct(&other);
    ZelYuv420ImageDestruct(&picture);
}

// A failed allocation must leave the filter as it was, so that the same picture can be offered
// again.
TEST(ZelCaptureLineFilter, FailsAndKeepsItsStateWithoutMemory)
{
    LineFilterFixture f;
    ZelYuv420Image picture;
    ASSERT_NE(ZelYuv420ImageConstruct(&picture, 32, 32, nullptr, f.allocator.Get()), nullptr);
    f.Fill(&picture, 50);
    f.allocator.FailAt(1, true);
    EXPECT_FALSE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    // The index is -1 while no picture has been taken in and 0 after the first. Had the failed
    // call moved it, the next call would compare against a picture that was never stored.
    EXPECT_EQ(f.filter.current, -1);
    f.allocator.FailAt(0);
    EXPECT_TRUE(ZelCaptureLineFilterProcess(&f.filter, &picture));
    EXPECT_EQ(f.filter.current, 0);
    ZelYuv420ImageDestruct(&picture);
}

TEST(ZelYuv420ImageConvert, MosaicAndM420WindowsStayInsideTheBuffer)
{
    ZelRuntimeTestAllocator allocator;
    // For 8 x 8 the mosaic comes to 7 x 32 + 8 = 232 bytes, its rows being 32 apart and the last
    // one ending after 8. M420 takes 3 x 24 + 24 = 96, one group being two luma rows and one
    // chroma row of 8 bytes.
    const ZelInt32 w = 8, h = 8;
    // Exactly the bytes each layout needs for the whole frame.
    std::vector<ZelUint8> bayer((h - 1) * 4 * w + w, 50), m420((h / 2 - 1) * 3 * w + 3 * w, 60);
    // The mosaic may be cropped on both axes. M420 accepts a crop in height but must keep the full
    // width of 8, so the widths 4 and 6 are refused. Crops that start at row 4 and take 4 rows end
    // at the last row of the buffer.
    struct Case
    {
        ZelUint32 code;
        std::vector<ZelUint8> *data;
        ZelInt32 cropWidth, cropHeight, cropX, cropY;
        bool ok;
    } cases[] = {
        {ZEL_MEDIA_FORMAT_BYR1, &bayer, 4, 4, 4, 4, true},  {ZEL_MEDIA_FORMAT_BYR1, &bayer, 8, 8, 0, 0, true},
        {ZEL_MEDIA_FORMAT_M420, &m420, 8, 4, 0, 4, true},   {ZEL_MEDIA_FORMAT_M420, &m420, 8, 8, 0, 0, true},
        {ZEL_MEDIA_FORMAT_M420, &m420, 4, 4, 4, 4, false},  {ZEL_MEDIA_FORMAT_M420, &m420, 6, 8, 0, 0, false},
    };
    for (const Case &c : cases)
    {
        ZelMediaFormat format = Format(c.code);
        // Copies of exactly the needed size, so that AddressSanitizer sees
        // any read past them.
        std::vector<ZelUint8> exact(*c.data);
        ZelYuv420Image image;
        ZelYuv420Image *result = ZelYuv420ImageConstructUsingMediaFormatCropped(
            &image, &format, exact.data(), w, w, h, c.cropWidth, c.cropHeight, c.cropX, c.cropY, nullptr,
            allocator.Get());
        EXPECT_EQ(result != nullptr, c.ok) << std::hex << c.code << std::dec << " " << c.cropWidth << "x"
                                           << c.cropHeight << " at " << c.cropX << "," << c.cropY;
        if (result != nullptr)
            ZelYuv420ImageDestruct(&image);
    }
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// The planes land in the caller's planes at the caller's pitches, with the
// rounded-up chroma of odd sides, and nothing past a row is written; a pitch
// below its plane's row writes nothing at all.
TEST(ZelYuv420ImageConvert, CopyPlanesFillsTheCallersPlanes)
{
    // Pad is the number of bytes added to a row to get its pitch. Zero means tightly packed, and
    // -1 makes the one case that must be refused.
    struct Case {
        ZelInt32 width, height, pad;
        bool ok;
    };
    const Case cases[] = {
        {6, 4, 0, true}, {6, 4, 3, true}, {7, 4, 2, true}, {6, 5, 1, true}, {7, 5, 5, true}, {7, 5, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " pad " + std::to_string(c.pad));
        // Chroma sides round up: 7 x 5 has 4 x 3 chroma samples, so the packed source holds 35 + 2
        // x 12 = 59 bytes.
        const ZelInt32 cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        std::vector<ZelUint8> packed((size_t)(c.width * c.height + 2 * cw * ch));
        // The seed is computed from the case, so a failing case meets the same bytes on the next
        // run.
        std::mt19937 random((unsigned)(c.width * 31 + c.height + c.pad));
        for (ZelUint8 &b : packed)
            b = (ZelUint8)random();
        ZelYuv420Image image;
        ASSERT_NE(ZelYuv420ImageConstructFromI420Buffer(&image, packed.data(), c.width, c.height,
                                                        ZelAllocatorGetDefault(), ZelAllocatorGetDefault()),
                  nullptr);
        // A negative pad shortens only the last chroma plane's pitch.
        const ZelInt32 pitches[3] = {c.width + (c.pad > 0 ? c.pad : 0), cw + (c.pad > 0 ? c.pad : 0), cw + c.pad};
        // With pad -1 the V pitch is 3 for a row of 4. The buffer is still sized for full rows, so
        // the refused case has a valid target behind its pointer.
        std::vector<ZelUint8> y((size_t)(pitches[0] * c.height), 0xEE), u((size_t)(pitches[1] * ch), 0xEE),
            v((size_t)(std::max(pitches[2], cw) * ch), 0xEE);
        EXPECT_EQ(ZelYuv420CopyPlanes(&image, y.data(), u.data(), v.data(), pitches), c.ok ? ZEL_TRUE : ZEL_FALSE);
        if (!c.ok) {
            // The Y and U pitches of the refused case are large enough by themselves. Finding both
            // planes untouched shows that the pitches are checked before the first plane is
            // written.
            EXPECT_EQ(y, std::vector<ZelUint8>(y.size(), 0xEE));
            EXPECT_EQ(u, std::vector<ZelUint8>(u.size(), 0xEE));
        } else {
            const ZelUint8 *source[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image),
                                         ZelYuv420ImageGetV(&image)};
            const ZelInt32 sourcePitch[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                             ZelYuv420ImageGetVPitch(&image)};
            const ZelUint8 *target[3] = {y.data(), u.data(), v.data()};
            for (int plane = 0; plane < 3; plane++) {
                const ZelInt32 w = plane ? cw : c.width, h = plane ? ch : c.height;
                // Walks the whole pitch and not just the row: with 6 x 4 and pad 3, columns 0 to 5
                // must match the source and columns 6 to 8 must keep the fill.
                for (ZelInt32 r = 0; r < h; r++)
                    for (ZelInt32 x = 0; x < pitches[plane]; x++)
                        EXPECT_EQ(target[plane][r * pitches[plane] + x], x < w ? source[plane][r * sourcePitch[plane] + x] : 0xEE)
                            << "plane " << plane << " row " << r << " column " << x;
            }
        }
        ZelYuv420ImageDestruct(&image);
    }
    const ZelInt32 pitches[3] = {8, 4, 4};
    ZelUint8 plane[32];
    // A null image is reported as a failure even though the planes and pitches would do for an 8 x
    // 4 picture.
    EXPECT_EQ(ZelYuv420CopyPlanes(nullptr, plane, plane, plane, pitches), ZEL_FALSE);
}
