// The preprocessing stage on a pool of codec threads: each macroblock row
// is worked on by one thread between the barriers, so the background flags
// and the picture the top layer codes from are those of a run on one
// thread, with and without smoothing; the half-sample planes of the
// references, built row by row, are those of the six-tap filter over the
// whole picture.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncPreprocessTestSupport.h"
#include "ZelH264Picture.h"
#include "ZelVideoKernels.h"

namespace {

using zelh264test::PreprocStage;

TEST(ZelH264EncPreprocessThreadsTest, BandsOnThreeThreadsMatchOneThread)
{
    for (ZelUint32 level : {0u, 2u})
    {
        SCOPED_TRACE(level);
        // 4x6 macroblocks over two layers: three bands of two rows.
        PreprocStage one(64, 96, 2, 1), three(64, 96, 2, 3);
        one.filterLevel = three.filterLevel = level;
        for (ZelUint32 k = 0; k < 12; k++)
        {
            for (PreprocStage *s : {&one, &three})
            {
                s->Change(k % 4, k % 6);
                s->Change(1, 2);
                s->Run(k % 4, 20 + k);
            }
            ASSERT_EQ(one.BackgroundMask(), three.BackgroundMask()) << k;
            const ZelH264Picture &a = one.state_->working, &b = three.state_->working;
            for (ZelUint32 y = 0; y < 96; y++)
                for (ZelUint32 x = 0; x < 64; x++)
                    ASSERT_EQ(a.y[(ZelIntPtr)y * a.lumaPitch + x], b.y[(ZelIntPtr)y * b.lumaPitch + x]) << k;
            for (ZelUint32 y = 0; y < 48; y++)
                for (ZelUint32 x = 0; x < 32; x++)
                    ASSERT_EQ(a.v[(ZelIntPtr)y * a.chromaPitch + x], b.v[(ZelIntPtr)y * b.chromaPitch + x]) << k;
        }
    }
}

// Four bands on a pool of one worker: the crew's second and third members
// start only once the first has left the crew, at its end, by which time
// the first and the caller have done every phase; no phase waits for them.
// The results are still those of one thread, with two layers and with
// smoothing.
TEST(ZelH264EncPreprocessThreadsTest, ATaskThatStartsLateHoldsNoPhaseUp)
{
    for (ZelUint32 level : {0u, 2u})
    {
        SCOPED_TRACE(level);
        PreprocStage one(64, 96, 2, 1), late(64, 96, 2, 4, 1);
        one.filterLevel = late.filterLevel = level;
        for (ZelUint32 k = 0; k < 6; k++)
        {
            for (PreprocStage *s : {&one, &late})
            {
                s->Change(k % 4, k % 6);
                s->Run(k % 4, 20 + k);
            }
            ASSERT_EQ(one.BackgroundMask(), late.BackgroundMask()) << k;
            const ZelH264Picture &a = one.state_->working, &b = late.state_->working;
            for (ZelUint32 y = 0; y < 96; y++)
                ASSERT_EQ(memcmp(a.y + (ZelIntPtr)y * a.lumaPitch, b.y + (ZelIntPtr)y * b.lumaPitch, 64), 0) << k;
        }
    }
}

int Tap6(const ZelUint8 *p, ZelIntPtr step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

ZelUint8 Clip255(int v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

TEST(ZelH264EncPreprocessThreadsTest, HalfSamplePlanesOfTheReferencesMatchTheWholePictureFilter)
{
    const ZelInt32 border = ZEL_H264_HALF_PLANE_BORDER;
    for (ZelUint32 mask : {0u, (ZelUint32)(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2)})
        for (ZelUint32 threads : {1u, 3u})
        {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " threads " << threads);
            ZelH264CodecKernelsInstallWithFeatures(mask);
            // Two references of a 64x96 picture (six macroblock rows, three
            // bands), one of them of another size to show each is split by
            // its own rows.
            PreprocStage stage(64, 96, 1, threads);
            ZelH264Picture refs[2];
            const ZelUint32 sizes[2][2] = {{64, 96}, {48, 32}};
            std::mt19937 random(threads * 7 + mask);
            for (int k = 0; k < 2; k++)
            {
                ASSERT_NE(ZelH264PictureConstruct(&refs[k], sizes[k][0], sizes[k][1], ZEL_TRUE, ZEL_TRUE,
                                                  ZelAllocatorGetDefault()),
                          nullptr);
                for (ZelUint32 y = 0; y < sizes[k][1]; y++)
                    for (ZelUint32 x = 0; x < sizes[k][0]; x++)
                        refs[k].y[(ZelIntPtr)y * refs[k].lumaPitch + x] = (ZelUint8)random();
                ZelH264PicturePad(&refs[k]);
                stage.halfPlanes.push_back(&refs[k]);
            }
            stage.Run(0, 0);
            for (int k = 0; k < 2; k++)
            {
                const ZelH264Picture &p = refs[k];
                const ZelIntPtr pitch = p.lumaPitch;
                for (ZelInt32 y = -border; y < (ZelInt32)p.height + border; y++)
                    for (ZelInt32 x = -border; x < (ZelInt32)p.width + border; x++)
                    {
                        const ZelIntPtr at = y * pitch + x;
                        const ZelUint8 *s = p.y + at;
                        int columns[6];
                        for (int c = 0; c < 6; c++)
                            columns[c] = Tap6(s + c - 2, pitch);
                        const int centre = columns[0] - 5 * columns[1] + 20 * columns[2] + 20 * columns[3] -
                                           5 * columns[4] + columns[5];
                        ASSERT_EQ(p.half[0][at], Clip255((Tap6(s, 1) + 16) >> 5)) << k << " " << x << "," << y;
                        ASSERT_EQ(p.half[1][at], Clip255((Tap6(s, pitch) + 16) >> 5)) << k << " " << x << "," << y;
                        ASSERT_EQ(p.half[2][at], Clip255((centre + 512) >> 10)) << k << " " << x << "," << y;
                    }
            }
            for (ZelH264Picture &p : refs)
                ZelH264PictureDestruct(&p);
        }
    ZelH264CodecKernelsInstall();
}

}  // namespace
