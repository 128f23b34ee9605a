// The preprocessing stage on a pool of codec threads: each band works on
// its own macroblocks between the barriers, so the background flags and the
// picture the top layer codes from are those of a run on one thread, with
// and without smoothing.
#include <gtest/gtest.h>

#include <vector>

#include "ZelH264EncPreprocessTestSupport.h"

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

}  // namespace
