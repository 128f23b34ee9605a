#include <gtest/gtest.h>

#include <cstring>

#include "ZelH264Picture.h"
#include "ZelImagePlane.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

class H264Picture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(H264Picture, PaddedReferenceLayout)
{
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 176, 144, ZEL_TRUE, ZEL_TRUE, alloc.Get()), nullptr);
    EXPECT_EQ(picture.reference, 1);
    EXPECT_EQ(picture.output, 1);
    EXPECT_GE(picture.lumaPitch, 176 + 2 * 32);
    ZelUint8 *base = ZelImagePlaneGetStorage(&picture.image.y);
    EXPECT_GE(picture.y - base, 32 * picture.lumaPitch + 32);
    EXPECT_GE((base + ZelImagePlaneGetSize(&picture.image.y)) - (picture.y + 143 * picture.lumaPitch + 176),
              32 * picture.lumaPitch + 32);
    for (int i = 0; i < 3; i++)
    {
        ASSERT_NE(picture.blocks[i], nullptr);
        // The plane's first row (its border's) starts on a cache line
        // within the block's spare line.
        const ZelUint8 *first = picture.half[i] - 32 * picture.lumaPitch - 32;
        EXPECT_EQ((ZelUintPtr)first % 64, 0u);
        EXPECT_GE(first - (ZelUint8 *)picture.blocks[i], 0);
        EXPECT_LT(first - (ZelUint8 *)picture.blocks[i], 64);
    }
    // Each half-sample block is pitch x 208 bytes and the spare line:
    // freeing with that size is checked by the counting allocator.
    ZelH264PictureDestruct(&picture);

    ZelH264Picture plain;
    ASSERT_NE(ZelH264PictureConstruct(&plain, 176, 144, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    EXPECT_EQ(plain.blocks[0], nullptr);
    ZelH264PictureDestruct(&plain);
    ZelH264PictureDestruct(nullptr);
}

TEST_F(H264Picture, EveryFailedAllocationReleasesWhatWasBuilt)
{
    for (long failAt = 1;; failAt++)
    {
        alloc.FailAt(failAt);
        ZelH264Picture picture;
        if (ZelH264PictureConstruct(&picture, 64, 48, ZEL_TRUE, ZEL_TRUE, alloc.Get()) != nullptr)
        {
            ZelH264PictureDestruct(&picture);
            EXPECT_GT(failAt, 6);
            break;
        }
        EXPECT_EQ(alloc.Outstanding(), 0) << failAt;
    }
    for (long failAt = 1;; failAt++)
    {
        alloc.FailAt(failAt);
        ZelH264Picture picture;
        if (ZelH264PictureConstructWide(&picture, 64, 48, ZEL_TRUE, alloc.Get()) != nullptr)
        {
            EXPECT_EQ(picture.wideLuma[3] - (ZelInt16 *)picture.blocks[3], 32 * (64 + 64) + 32);
            EXPECT_EQ(picture.wideChroma[1] - (ZelInt16 *)picture.blocks[5], 16 * (32 + 32) + 16);
            ZelH264PictureDestruct(&picture);
            EXPECT_EQ(failAt, 7);
            break;
        }
        EXPECT_EQ(alloc.Outstanding(), 0) << failAt;
    }
}

TEST_F(H264Picture, ViewsTakeTheirPlanesFromOthers)
{
    ZelH264Picture view;
    ZelH264PictureConstructView(&view, 16, 8);
    EXPECT_EQ(view.lumaPitch, 16);
    EXPECT_EQ(view.chromaPitch, 8);
    EXPECT_EQ(view.output, 1);
    ZelUint8 buffer[16 * 8 * 3 / 2];
    ZelH264PictureAttachBuffer(&view, buffer);
    EXPECT_TRUE(view.y == buffer && view.u == buffer + 128 && view.v == buffer + 160);
    ZelH264Picture owner;
    ASSERT_NE(ZelH264PictureConstruct(&owner, 32, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    ZelH264PictureCopyPlanes(&view, &owner);
    EXPECT_TRUE(view.y == owner.y && view.v == owner.v && view.width == 32 && view.lumaPitch == owner.lumaPitch);
    ZelH264PictureConstructView(&view, 16, 8);
    ZelH264PictureAttachImage(&view, &owner.image);
    EXPECT_TRUE(view.u == owner.u && view.height == 16 && view.chromaPitch == owner.chromaPitch);
    ZelUint8 *const planes[3] = {buffer, buffer + 1, buffer + 2};
    ZelH264PictureSetPlanes(&view, planes);
    EXPECT_EQ(view.v, buffer + 2);
    ZelH264PictureDestruct(&view);  // owns nothing
    ZelH264PictureDestruct(&owner);
}

TEST_F(H264Picture, UnmarkKeepsSamplesAndSetsOutput)
{
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 32, 32, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    picture.y[5] = 77;
    picture.inUse = picture.longTerm = picture.markedLayer = picture.markedBase = picture.nonExisting = 1;
    picture.output = 0;
    picture.base = &picture;
    ZelH264PictureUnmark(&picture);
    EXPECT_EQ(picture.inUse + picture.longTerm + picture.markedLayer + picture.markedBase + picture.nonExisting, 0);
    EXPECT_EQ(picture.base, nullptr);
    EXPECT_EQ(picture.output, 1);
    EXPECT_EQ(picture.y[5], 77);
    EXPECT_EQ(picture.width, 32u);
    ZelH264PictureDestruct(&picture);
}

TEST_F(H264Picture, CropWindowMovesOnlyTheViews)
{
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 352, 288, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    ZelUint8 *y = picture.y;
    ZelH264PictureSetCropWindow(&picture, 0, 4, 0, 0);
    EXPECT_EQ(ZelYuv420ImageGetWidth(&picture.image), 352u);
    EXPECT_EQ(ZelYuv420ImageGetHeight(&picture.image), 280u);
    EXPECT_EQ(ZelImagePlaneGetWidth(&picture.image.u), 176u);
    EXPECT_EQ(ZelImagePlaneGetHeight(&picture.image.v), 140u);
    EXPECT_EQ(ZelYuv420ImageGetY(&picture.image), y);
    ZelH264PictureSetCropWindow(&picture, 2, 0, 3, 1);
    EXPECT_EQ(ZelYuv420ImageGetY(&picture.image), y + 4 * picture.lumaPitch + 6);
    EXPECT_EQ(ZelYuv420ImageGetU(&picture.image), picture.u + 2 * picture.chromaPitch + 3);
    EXPECT_EQ(ZelYuv420ImageGetWidth(&picture.image), 352u - 8);
    EXPECT_EQ(picture.y, y);
    EXPECT_EQ(picture.width, 352u);
    ZelH264PictureDestruct(&picture);
}

// Shared with an output, MakeExclusive gives fresh planes without copying
// (only plane records and blocks are allocated); MakeExclusiveCopy keeps
// the samples.
TEST_F(H264Picture, ExclusiveWithAndWithoutCopy)
{
    for (int copy = 0; copy < 2; copy++)
    {
        ZelH264Picture picture;
        ASSERT_NE(ZelH264PictureConstruct(&picture, 32, 32, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
        memset(picture.y, 9, 32);
        picture.u[0] = picture.v[0] = 9;
        ZelYuv420Image output;
        ZelYuv420ImageConstructCopy(&output, &picture.image);
        EXPECT_FALSE(ZelH264PictureIsExclusive(&picture));
        long before = alloc.Calls(), outstanding = alloc.Outstanding();
        ASSERT_TRUE(copy ? ZelH264PictureMakeExclusiveCopy(&picture) : ZelH264PictureMakeExclusive(&picture));
        EXPECT_TRUE(ZelH264PictureIsExclusive(&picture));
        // One record and one block per plane.
        EXPECT_EQ(alloc.Calls() - before, 6);
        EXPECT_EQ(alloc.Outstanding() - outstanding, 6);
        EXPECT_NE(picture.y, ZelYuv420ImageGetY(&output));
        EXPECT_EQ(picture.y, ZelYuv420ImageGetY(&picture.image));
        if (copy)
            EXPECT_TRUE(picture.y[31] == 9 && picture.u[0] == 9 && picture.v[0] == 9);
        else  // the counting allocator fills fresh blocks with 0xA5
            EXPECT_TRUE(picture.y[31] == 0xA5 && picture.u[0] == 0xA5 && picture.v[0] == 0xA5);
        ZelYuv420ImageDestruct(&output);
        ZelH264PictureDestruct(&picture);
    }
}

TEST_F(H264Picture, PaddingReplicatesEdgeSamples)
{
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 32, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            picture.y[y * picture.lumaPitch + x] = (ZelUint8)(x == 31 ? 200 + y : (x == 0 ? 100 + y : 50));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            picture.u[y * picture.chromaPitch + x] = picture.v[y * picture.chromaPitch + x] = (ZelUint8)(x + 16 * y);
    ZelH264PicturePad(&picture);
    const int b = ZEL_H264_PICTURE_LUMA_BORDER, cb = ZEL_H264_PICTURE_CHROMA_BORDER;
    for (int y = -b; y < 16 + b; y++)
    {
        int row = y < 0 ? 0 : (y > 15 ? 15 : y);
        for (int x = 32; x < 32 + b; x++)
            ASSERT_EQ(picture.y[y * picture.lumaPitch + x], 200 + row) << x << "," << y;
        for (int x = -b; x < 0; x++)
            ASSERT_EQ(picture.y[y * picture.lumaPitch + x], 100 + row) << x << "," << y;
    }
    EXPECT_EQ(picture.u[-cb * picture.chromaPitch - cb], 0);
    EXPECT_EQ(picture.v[(7 + cb) * picture.chromaPitch + 15 + cb], 15 + 16 * 7);
    ZelH264PictureDestruct(&picture);
}

TEST_F(H264Picture, CopiesIntraMacroblocksAndImagesOfItsSize)
{
    ZelH264Picture a, b;
    ASSERT_NE(ZelH264PictureConstruct(&a, 32, 16, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    ASSERT_NE(ZelH264PictureConstruct(&b, 32, 16, ZEL_FALSE, ZEL_FALSE, alloc.Get()), nullptr);
    for (int y = 0; y < 16; y++)
        memset(a.y + y * a.lumaPitch, 1, 32), memset(b.y + y * b.lumaPitch, 2, 32);
    for (int y = 0; y < 8; y++)
        memset(a.u + y * a.chromaPitch, 3, 16), memset(a.v + y * a.chromaPitch, 4, 16),
            memset(b.u + y * b.chromaPitch, 0, 16), memset(b.v + y * b.chromaPitch, 0, 16);
    ZelH264MbRecord records[2] = {};
    records[0].type = ZEL_H264_MB_INTER;
    records[1].type = ZEL_H264_MB_INTRA_BASE;
    records[1].lumaOffset = 16;
    records[1].chromaOffset = 8;
    ZelH264PictureCopyIntraMbs(&b, &a, records, 2);
    EXPECT_EQ(b.y[15], 2);
    EXPECT_EQ(b.y[15 * b.lumaPitch + 16], 1);
    EXPECT_EQ(b.u[7 * b.chromaPitch + 8], 3);
    EXPECT_EQ(b.v[8], 4);
    EXPECT_EQ(b.v[7], 0);

    ZelH264PictureAbsDiff(&a, &b, &b);
    EXPECT_EQ(b.y[0], 1);
    EXPECT_EQ(b.y[16], 0);

    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 32, 16, alloc.Get(), alloc.Get()), nullptr);
    memset(ZelYuv420ImageGetY(&image), 0, ZelYuv420ImageGetYPitch(&image) * 16);
    for (int y = 0; y < 8; y++)
        memset(ZelYuv420ImageGetU(&image) + y * ZelYuv420ImageGetUPitch(&image), 60, 16),
            memset(ZelYuv420ImageGetV(&image) + y * ZelYuv420ImageGetVPitch(&image), 61, 16);
    ZelYuv420ImageGetY(&image)[15 * ZelYuv420ImageGetYPitch(&image) + 31] = 99;
    ZelH264PictureCopyFromImage(&a, &image);
    EXPECT_EQ(a.y[15 * a.lumaPitch + 31], 99);
    EXPECT_EQ(a.u[7 * a.chromaPitch + 15], 60);
    EXPECT_EQ(a.v[0], 61);
    ZelYuv420ImageDestruct(&image);
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 16, 16, alloc.Get(), alloc.Get()), nullptr);
    ZelH264PictureCopyFromImage(&a, &image);  // another size: nothing happens
    ZelH264PictureCopyFromImage(&a, nullptr);
    EXPECT_EQ(a.y[15 * a.lumaPitch + 31], 99);
    ZelYuv420ImageDestruct(&image);
    ZelH264PictureDestruct(&a);
    ZelH264PictureDestruct(&b);
}

// A concealed macroblock takes the co-located samples of a picture of its
// size (padded, so its pitches differ from the plain picture's) or
// mid-grey without one, in all three planes; no sample outside it changes.
TEST_F(H264Picture, ConcealedMacroblockTakesTheCoLocatedSamplesOrGrey)
{
    const struct
    {
        ZelInt32 mbX, mbY;
        bool from;
    } cases[] = {{0, 0, true}, {2, 1, true}, {1, 0, true}, {0, 1, false}, {2, 0, false}};
    const ZelInt32 width = 48, height = 32;
    ZelH264Picture from;
    ASSERT_NE(ZelH264PictureConstruct(&from, width, height, ZEL_FALSE, ZEL_TRUE, alloc.Get()), nullptr);
    auto sample = [](int plane, ZelInt32 x, ZelInt32 y) { return (ZelUint8)(1 + plane * 50 + x + 3 * y); };
    ZelUint8 *fromPlanes[3] = {from.y, from.u, from.v};
    for (int c = 0; c < 3; c++)
        for (ZelInt32 y = 0; y < (c ? height / 2 : height); y++)
            for (ZelInt32 x = 0; x < (c ? width / 2 : width); x++)
                fromPlanes[c][y * (c ? from.chromaPitch : from.lumaPitch) + x] = sample(c, x, y);
    for (const auto &k : cases)
    {
        ZelH264Picture picture;
        ASSERT_NE(ZelH264PictureConstruct(&picture, width, height, ZEL_FALSE, ZEL_FALSE, alloc.Get()), nullptr);
        EXPECT_NE(picture.lumaPitch, from.lumaPitch);
        ZelUint8 *planes[3] = {picture.y, picture.u, picture.v};
        for (int c = 0; c < 3; c++)
            for (ZelInt32 y = 0; y < (c ? height / 2 : height); y++)
                memset(planes[c] + y * (c ? picture.chromaPitch : picture.lumaPitch), 7, c ? width / 2 : width);
        ZelH264PictureConcealMb(&picture, k.from ? &from : nullptr, k.mbX, k.mbY);
        for (int c = 0; c < 3; c++)
        {
            const ZelInt32 size = c ? 8 : 16, pitch = c ? picture.chromaPitch : picture.lumaPitch;
            for (ZelInt32 y = 0; y < (c ? height / 2 : height); y++)
                for (ZelInt32 x = 0; x < (c ? width / 2 : width); x++)
                {
                    const bool inside = x / size == k.mbX && y / size == k.mbY;
                    const ZelUint8 expected = !inside ? 7 : k.from ? sample(c, x, y) : 128;
                    ASSERT_EQ(planes[c][y * pitch + x], expected)
                        << "macroblock " << k.mbX << "," << k.mbY << (k.from ? " from a picture" : " grey")
                        << ", plane " << c << " at " << x << "," << y;
                }
        }
        ZelH264PictureDestruct(&picture);
    }
    ZelH264PictureDestruct(&from);
}

}  // namespace
