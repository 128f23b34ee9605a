// The hierarchical search's decimation and finish passes on a pool of
// codec threads: the motion field equals that of one band on one thread.
#include <gtest/gtest.h>

#include <vector>

#include "ZelH264EncHmePassesTestSupport.h"
#include "ZelThreadPool.h"

namespace {

using zelh264test::HmeLayer;

TEST(ZelH264EncHmePassesThreadsTest, FourBandsOnThreeThreadsMatchOneBand)
{
    ZelThreadPool storage;
    ZelThreadPool *pool = ZelThreadPoolConstruct(&storage, "Codec thread", 0, 0, 3, 256, ZelAllocatorGetDefault());
    ASSERT_NE(pool, nullptr);
    for (ZelUint32 levels : {1u, 3u})
    {
        SCOPED_TRACE(levels);
        HmeLayer one(352, 288, {2, 2, 4, 4, levels}), four(352, 288, {2, 2, 4, 4, levels});
        ASSERT_TRUE(one.ok && four.ok);
        for (int k = 0; k < 3; k++)
        {
            const int x = 8 * (k - 1), y = 8 * (1 - k);
            one.Fill(x, y, 0.4 * k);
            four.Fill(x, y, 0.4 * k);
            ZelH264EncHmeForgetCopies(one.layer.dpb->refList0[0]);
            ZelH264EncHmeForgetCopies(four.layer.dpb->refList0[0]);
            EXPECT_EQ(four.Search(4, pool), one.Search(1, nullptr)) << k;
            // The temporal candidates found over the bands, from the
            // reference copies the search above left.
            EXPECT_EQ(four.Search(4, pool, true), one.Search(1, nullptr, true)) << k;
        }
    }
    ZelThreadPoolDestruct(pool);
}

}  // namespace
