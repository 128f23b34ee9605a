/*
 * Checks the plane kernels in two steps: random planes hold each vector form under test to the
 * bytes its plain form writes, and small hand-worked planes pin what the plain forms themselves
 * write. Both forms read one source and write into two copies of one destination, and whole
 * buffers are compared, so a stray write by one form shows as well as a wrong pixel. The later
 * tests cover the kernel table, the I420 operations and the module's start and stop. That table,
 * g_ZelVideoKernels, is shared by the whole process, so a test that forces a feature mask ends
 * with a plain ZelVideoCpuDispatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelLog.h"
#include "ZelPlaneKernels.h"
#include "ZelVideo.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

const int kRounds = 400;
// 45 and -90 are not among the handled quarter turns; they exercise the path each rotation takes
// for an unknown angle.
const ZelInt32 kAngles[] = {0, 90, 180, 270, 45, -90};

// ASSERT_EQ returns from the function it stands in, so this helper and the comparing ones below
// must return void. The masked compare demands every bit of the mask, not just one.
void RequireFeatures(ZelUint32 mask)
{
    // x86-64 always has SSE2; every processor this engine targets has SSSE3.
    ASSERT_EQ(ZelVideoCpuGetFeatures() & mask, mask) << "the processor lacks a vector form's instruction set";
}

struct Geometry
{
    ZelUint32 width;
    ZelUint32 height;
};

// Width runs from 1 to 130 and height from 1 to 9, never zero. The widths cover rows shorter than
// one 16-byte register as well as full registers with a tail, such as 130 = 8 * 16 + 2. Braces
// evaluate left to right, so width is drawn first and a seed gives the same sizes again.
Geometry RandomGeometry(std::mt19937 &rng)
{
    return {(ZelUint32)(1 + rng() % 130), (ZelUint32)(1 + rng() % 9)};
}

// sourceRowsPerRow is how many source rows feed one written row: 1 for a copy, 2 for averaging row
// pairs, where the source plane must hold twice the height.
void ExpectCopyLike(ZelPlaneCopyFunc plain, ZelPlaneCopyFunc vector, ZelUint32 sourceRowsPerRow, ZelUint32 seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < kRounds; round++)
    {
        Geometry g = RandomGeometry(rng);
        // True for rounds 0, 8, 16 and so on, 50 of the 400, and applied to source and destination
        // alike.
        bool tight = round % 8 == 0;
        ZelTestPlane src(rng, g.height * sourceRowsPerRow, g.width, true, tight);
        ZelTestPlane dstPlain(rng, g.height, g.width, true, tight);
        // Copied before either kernel runs, so both destinations start with the same bytes and any
        // later difference comes from the kernels.
        ZelTestPlane dstVector(dstPlain);
        plain(src.first, src.pitch, dstPlain.first, dstPlain.pitch, g.width, g.height);
        vector(src.first, src.pitch, dstVector.first, dstVector.pitch, g.width, g.height);
        ASSERT_EQ(dstPlain.buffer, dstVector.buffer) << "round " << round << " " << g.width << "x" << g.height
                                                     << " pitches " << src.pitch << "," << dstPlain.pitch;
    }
}

void ExpectDeinterleaveLike(ZelPlaneDeinterleaveFunc plain, ZelPlaneDeinterleaveFunc vector, ZelUint32 seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < kRounds; round++)
    {
        Geometry g = RandomGeometry(rng);
        bool tight = round % 8 == 0;
        // Width counts byte pairs here, so a source row holds 2 * width bytes while each
        // destination row holds width.
        ZelTestPlane src(rng, g.height, 2 * g.width, true, tight);
        ZelTestPlane aPlain(rng, g.height, g.width, true, tight), bPlain(rng, g.height, g.width, true, tight);
        ZelTestPlane aVector(aPlain), bVector(bPlain);
        plain(src.first, src.pitch, aPlain.first, aPlain.pitch, bPlain.first, bPlain.pitch, g.width, g.height);
        vector(src.first, src.pitch, aVector.first, aVector.pitch, bVector.first, bVector.pitch, g.width, g.height);
        ASSERT_EQ(aPlain.buffer, aVector.buffer) << "round " << round << " " << g.width << "x" << g.height;
        ASSERT_EQ(bPlain.buffer, bVector.buffer) << "round " << round << " " << g.width << "x" << g.height;
    }
}

}  // namespace

TEST(ZelPlaneKernels, VectorFormsGiveThePlainBytes)
{
    RequireFeatures(ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3);
    ZelUint32 seed = ZelVideoTestSeed();
    // Each pair of forms gets its own seed offset and so its own sequence of planes; a failure
    // repeats when the same base seed is used.
    ExpectCopyLike(ZelPlaneCopy_c, ZelPlaneCopy_sse2, 1, seed);
    ExpectCopyLike(ZelPlaneAverageRowPairs_c, ZelPlaneAverageRowPairs_sse2, 2, seed + 1);
    ExpectDeinterleaveLike(ZelPlaneDeinterleave_c, ZelPlaneDeinterleave_sse2, seed + 2);
    ExpectDeinterleaveLike(ZelPlaneDeinterleave_c, ZelPlaneDeinterleave_ssse3, seed + 3);
}

TEST(ZelPlaneKernels, VectorRotationsGiveThePlainBytesAtEveryAngle)
{
    RequireFeatures(ZEL_VIDEO_CPU_SSE2);
    std::mt19937 rng(ZelVideoTestSeed());
    for (int round = 0; round < kRounds; round++)
    {
        Geometry g = RandomGeometry(rng);
        // Heights up to 9 rarely fill a block; every fourth round takes a
        // taller plane so the 8-row blocks and their edges both run.
        if (round % 4 == 0)
            g.height = (ZelUint32)(1 + rng() % 40);
        for (ZelInt32 angle : kAngles)
        {
            // The deinterleaving rotation takes any angle but 0, 90 and 180
            // as 270; the plain rotation writes nothing for them.
            bool quarter = angle != 0 && angle != 180;
            // A quarter turn swaps rows and columns: a plane 5 wide and 3 high becomes 3 wide and
            // 5 high. The angles 45 and -90 get the swapped shape too, because the deinterleaving
            // rotation treats them as 270.
            ZelUint32 dstRows = quarter ? g.width : g.height;
            ZelUint32 dstCols = quarter ? g.height : g.width;
            // Sized for the deinterleaving rotation, which reads width pairs per row; the plain
            // rotation reads only the first width bytes of each row.
            ZelTestPlane src(rng, g.height, 2 * g.width, true);
            ZelTestPlane dstPlain(rng, dstRows, dstCols, true);
            ZelTestPlane dstVector(dstPlain);
            ZelPlaneRotate_c(src.first, src.pitch, dstPlain.first, dstPlain.pitch, g.width, g.height, angle);
            ZelPlaneRotate_sse2(src.first, src.pitch, dstVector.first, dstVector.pitch, g.width, g.height, angle);
            // For 45 and -90 the plain form leaves its destination untouched, so equality here
            // means the vector form writes nothing either.
            ASSERT_EQ(dstPlain.buffer, dstVector.buffer)
                << "rotate round " << round << " " << g.width << "x" << g.height << " angle " << angle;

            ZelTestPlane aPlain(rng, dstRows, dstCols, true), bPlain(rng, dstRows, dstCols, true);
            ZelTestPlane aVector(aPlain), bVector(bPlain);
            ZelPlaneDeinterleaveRotate_c(src.first, src.pitch, aPlain.first, aPlain.pitch, bPlain.first,
                                         bPlain.pitch, g.width, g.height, angle);
            ZelPlaneDeinterleaveRotate_sse2(src.first, src.pitch, aVector.first, aVector.pitch, bVector.first,
                                            bVector.pitch, g.width, g.height, angle);
            ASSERT_EQ(aPlain.buffer, aVector.buffer)
                << "deinterleave-rotate round " << round << " " << g.width << "x" << g.height << " angle " << angle;
            ASSERT_EQ(bPlain.buffer, bVector.buffer)
                << "deinterleave-rotate round " << round << " " << g.width << "x" << g.height << " angle " << angle;
        }
    }
}

TEST(ZelPlaneKernels, PlainFormsFollowTheirMappings)
{
    // 4 x 2 source: row 0 = 1 2 3 4, row 1 = 5 6 7 8.
    const ZelUint8 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // dstPitch is the row length of the result: the 4 x 2 source turned by 90 or 270 is 2 wide,
    // otherwise it stays 4 wide. At 90 the first output row is the left column read upwards, 5 1;
    // at 270 it is the right column read downwards, 4 8.
    struct Case
    {
        ZelInt32 angle;
        ZelUint32 dstPitch;
        std::vector<ZelUint8> expected;
    } cases[] = {
        {90, 2, {5, 1, 6, 2, 7, 3, 8, 4}},
        {180, 4, {8, 7, 6, 5, 4, 3, 2, 1}},
        {270, 2, {4, 8, 3, 7, 2, 6, 1, 5}},
        {0, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case &c : cases)
    {
        std::vector<ZelUint8> dst(8, 0);
        ZelPlaneRotate_c(src, 4, dst.data(), (ZelInt32)c.dstPitch, 4, 2, c.angle);
        EXPECT_EQ(dst, c.expected) << "angle " << c.angle;
    }

    // 0xEE does not occur in the source, so any byte copied from it would show.
    std::vector<ZelUint8> untouched(8, 0xEE);
    ZelPlaneRotate_c(src, 4, untouched.data(), 4, 4, 2, 45);
    EXPECT_EQ(untouched, std::vector<ZelUint8>(8, 0xEE)) << "an unknown angle writes nothing";
    // Zero width is tried on the rotation and zero height on the copy.
    ZelPlaneRotate_c(src, 4, untouched.data(), 4, 0, 2, 90);
    ZelPlaneCopy_c(src, 4, untouched.data(), 4, 4, 0);
    EXPECT_EQ(untouched, std::vector<ZelUint8>(8, 0xEE)) << "a zero size writes nothing";

    // Source and destination are the same memory with the same pitch; rotation by 0 must leave the
    // bytes as they were.
    std::vector<ZelUint8> inPlace(src, src + 8);
    ZelPlaneRotate_c(inPlace.data(), 4, inPlace.data(), 4, 4, 2, 0);
    EXPECT_EQ(inPlace, std::vector<ZelUint8>(src, src + 8));

    // Pairs (1,2) (3,4) / (5,6) (7,8): deinterleaved, mirrored, and turned by
    // an angle outside 0/90/180, which counts as 270.
    ZelUint8 a[4], b[4];
    // Width 2 counts pairs. The mirror reverses the order of pairs but not the bytes inside one:
    // row (1,2) (3,4) puts 3 1 in a and 4 2 in b.
    ZelPlaneDeinterleaveMirror_c(src, 4, a, 2, b, 2, 2, 2);
    EXPECT_EQ(std::vector<ZelUint8>(a, a + 4), (std::vector<ZelUint8>{3, 1, 7, 5}));
    EXPECT_EQ(std::vector<ZelUint8>(b, b + 4), (std::vector<ZelUint8>{4, 2, 8, 6}));
    ZelPlaneDeinterleaveRotate_c(src, 4, a, 2, b, 2, 2, 2, 45);
    EXPECT_EQ(std::vector<ZelUint8>(a, a + 4), (std::vector<ZelUint8>{3, 7, 1, 5}));
    EXPECT_EQ(std::vector<ZelUint8>(b, b + 4), (std::vector<ZelUint8>{4, 8, 2, 6}));

    ZelUint8 average[4];
    // Height counts written rows, so 1 consumes both source rows: (1 + 5) / 2 = 3 up to (4 + 8) /
    // 2 = 6. All four sums are even, so rounding is not exercised here.
    ZelPlaneAverageRowPairs_c(src, 4, average, 4, 4, 1);
    EXPECT_EQ(std::vector<ZelUint8>(average, average + 4), (std::vector<ZelUint8>{3, 4, 5, 6}));
}

TEST(ZelVideoCpuDispatch, FillsSlotsByFeatureMask)
{
    // Kernels have different signatures, so slots are compared as bare addresses.
    auto slot = [](ZelVideoKernelSlot s) { return (void *)g_ZelVideoKernels[s]; };

    ZelVideoCpuDispatchWithFeatures(0);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_COPY), (void *)ZelPlaneCopy_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS), (void *)ZelPlaneAverageRowPairs_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE), (void *)ZelPlaneDeinterleave_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_MIRROR), (void *)ZelPlaneMirror_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR), (void *)ZelPlaneDeinterleaveMirror_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_ROTATE), (void *)ZelPlaneRotate_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE), (void *)ZelPlaneDeinterleaveRotate_c);

    ZelVideoCpuDispatchWithFeatures(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_COPY), (void *)ZelPlaneCopy_sse2);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE), (void *)ZelPlaneDeinterleave_sse2);
    // The two mirror slots keep their plain forms even with SSE2 in the mask.
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_MIRROR), (void *)ZelPlaneMirror_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR), (void *)ZelPlaneDeinterleaveMirror_c);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_ROTATE), (void *)ZelPlaneRotate_sse2);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE), (void *)ZelPlaneDeinterleaveRotate_sse2);

    ZelVideoCpuDispatchWithFeatures(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE), (void *)ZelPlaneDeinterleave_ssse3);
    EXPECT_EQ(slot(ZEL_VIDEO_KERNEL_PLANE_MIRROR), (void *)ZelPlaneMirror_c);

    // Fills the table for the real processor again after the forced masks, then checks that a
    // repeated dispatch changes nothing.
    ZelVideoCpuDispatch();
    std::vector<ZelVideoKernelFunc> first(g_ZelVideoKernels, g_ZelVideoKernels + ZEL_VIDEO_KERNEL_COUNT);
    ZelVideoCpuDispatch();
    EXPECT_EQ(first, std::vector<ZelVideoKernelFunc>(g_ZelVideoKernels, g_ZelVideoKernels + ZEL_VIDEO_KERNEL_COUNT));
}

TEST(ZelPlaneOperations, OddSizesAndBottomUpSources)
{
    ZelVideoCpuDispatch();
    // 4:2:2 of height 3: luma rows 0-3 (3 repeats 2), chroma row 0 the
    // average of source rows 0 and 1, chroma row 1 source row 2 unaveraged.
    const ZelUint8 y[] = {10, 11, 20, 21, 30, 31};
    const ZelUint8 u[] = {1, 4, 9};
    const ZelUint8 v[] = {100, 200, 51};
    ZelUint8 dy[8], du[2], dv[2];
    std::memset(dy, 0, sizeof dy);
    // The chroma average rounds up: (1 + 4) / 2 = 2.5 gives 3. Luma gets 8 bytes from a 6-byte
    // source because the odd height is padded to 4 rows.
    ZelI422ToI420(y, 2, u, 1, v, 1, dy, 2, du, 1, dv, 1, 2, 3);
    EXPECT_EQ(std::vector<ZelUint8>(dy, dy + 8), (std::vector<ZelUint8>{10, 11, 20, 21, 30, 31, 30, 31}));
    EXPECT_EQ(std::vector<ZelUint8>(du, du + 2), (std::vector<ZelUint8>{3, 9}));
    EXPECT_EQ(std::vector<ZelUint8>(dv, dv + 2), (std::vector<ZelUint8>{150, 51}));

    // A bottom-up I420 buffer comes out upright through copy, mirror and
    // every rotation.
    std::mt19937 rng(ZelVideoTestSeed());
    // Luma takes 24 bytes and each chroma plane 3 x 2 = 6, 36 in all.
    const ZelUint32 w = 6, h = 4;
    std::vector<ZelUint8> top(w * h * 3 / 2);
    for (auto &b : top)
        b = (ZelUint8)rng();
    std::vector<ZelUint8> bottom(top.size());
    for (ZelUint32 r = 0; r < h; r++)
        std::memcpy(&bottom[r * w], &top[(h - 1 - r) * w], w);
    for (ZelUint32 plane = 0; plane < 2; plane++)
    {
        // The planes are flipped one by one, as each has its own row order; U starts at byte 24
        // and V at 30.
        ZelUint32 base = w * h + plane * (w / 2) * (h / 2);
        for (ZelUint32 r = 0; r < h / 2; r++)
            std::memcpy(&bottom[base + r * (w / 2)], &top[base + (h / 2 - 1 - r) * (w / 2)], w / 2);
    }
    // op is -1 for copy, 1 for mirror, otherwise a rotation angle. A negative height marks the
    // source as bottom-up, while the plane pointers still name the start of each plane.
    auto run = [&](const std::vector<ZelUint8> &src, ZelInt32 height, int op) {
        std::vector<ZelUint8> out(top.size(), 0);
        const ZelUint8 *sy = src.data(), *su = sy + w * h, *sv = su + w * h / 4;
        ZelUint8 *oy = out.data(), *ou = oy + w * h, *ov = ou + w * h / 4;
        bool quarter = op == 90 || op == 270;
        // After a quarter turn rows are h long, so luma pitch is 4 and chroma 2; the planes keep
        // their sizes and offsets.
        ZelInt32 lumaPitch = quarter ? (ZelInt32)h : (ZelInt32)w;
        if (op < 0)
            ZelI420Copy(sy, w, su, w / 2, sv, w / 2, oy, w, ou, w / 2, ov, w / 2, w, height);
        else if (op == 1)
            ZelI420Mirror(sy, w, su, w / 2, sv, w / 2, oy, w, ou, w / 2, ov, w / 2, w, height);
        else
            ZelI420Rotate(sy, w, su, w / 2, sv, w / 2, oy, lumaPitch, ou, lumaPitch / 2, ov, lumaPitch / 2, w, height,
                          op);
        return out;
    };
    for (int op : {-1, 1, 90, 180, 270})
        EXPECT_EQ(run(top, (ZelInt32)h, op), run(bottom, -(ZelInt32)h, op)) << "operation " << op;
}

TEST(ZelVideoModule, StartsOnceRegistersItsCategoriesAndDispatches)
{
    ASSERT_TRUE(ZelVideoInitialize());
    ZelInt32 common = ZelVideoCommonGetLogCategory();
    ASSERT_GE(common, 0);
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCommon"), common);
    EXPECT_STREQ(ZelLogCategoryGetDescription(common), "VideoCommon related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelVideoBufferGetLogCategory()), "Video Buffer logging");
    EXPECT_EQ((void *)g_ZelVideoKernels[ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE], (void *)ZelPlaneDeinterleave_ssse3);

    // A second start while the module runs does not dispatch again.
    ZelVideoCpuDispatchWithFeatures(0);
    ASSERT_TRUE(ZelVideoInitialize());
    EXPECT_EQ((void *)g_ZelVideoKernels[ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE], (void *)ZelPlaneDeinterleave_c);
    // One stop for each of the two starts above.
    ZelVideoUninitialize();
    ZelVideoUninitialize();

    // A later start keeps the categories registered the first time.
    ASSERT_TRUE(ZelVideoInitialize());
    EXPECT_EQ(ZelVideoCommonGetLogCategory(), common);
    ZelVideoUninitialize();
    // Leaves the shared table filled for the real processor, whatever the steps above put in it.
    ZelVideoCpuDispatch();
}
