// The hierarchical search's decimation, search and finish passes on a pool
// of codec threads: the motion field equals that of one band on one thread.
#include <gtest/gtest.h>

#include <string>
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

// Four threads' passes on a pool of one worker: the crew's second and third
// members start only once the first has left the crew, at its end, by
// which time it and the caller have claimed every chunk; no pass waits for
// them.
// The field and the temporal candidates are still those of one thread.
TEST(ZelH264EncHmePassesThreadsTest, ATaskThatStartsLateHoldsNoPassUp)
{
    ZelThreadPool storage;
    ZelThreadPool *pool = ZelThreadPoolConstruct(&storage, "Codec thread", 0, 0, 1, 256, ZelAllocatorGetDefault());
    ASSERT_NE(pool, nullptr);
    for (ZelUint32 levels : {1u, 3u})
    {
        SCOPED_TRACE(levels);
        HmeLayer one(320, 192, {2, 2, 4, 4, levels}), late(320, 192, {2, 2, 4, 4, levels});
        ASSERT_TRUE(one.ok && late.ok);
        for (int k = 0; k < 3; k++)
        {
            one.Fill(4 * k - 4, 6 - 4 * k, 0.5 * k);
            late.Fill(4 * k - 4, 6 - 4 * k, 0.5 * k);
            ZelH264EncHmeForgetCopies(one.layer.dpb->refList0[0]);
            ZelH264EncHmeForgetCopies(late.layer.dpb->refList0[0]);
            EXPECT_EQ(late.Search(4, pool, k == 2), one.Search(1, nullptr, k == 2)) << k;
        }
    }
    ZelThreadPoolDestruct(pool);
}

// The search pass's rows run side by side, each unit waiting for the row
// above: with many bands a unit read before its neighbours were searched
// shows in the field, picture after picture, and fewer threads than bands
// still finish (rows are taken in order, and a member of the crew that
// comes late finds the passes done).
TEST(ZelH264EncHmePassesThreadsTest, SearchWaveOfManyBandsMatchesRasterOrder)
{
    struct Case
    {
        ZelUint32 threads, bands, levels, sparse;
    } cases[] = {{7, 8, 2, 2}, {2, 8, 1, 3}, {5, 6, 3, 1}, {1, 5, 2, 2}, {3, 32, 3, 2}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.threads) + " threads " + std::to_string(c.bands) + " bands " +
                     std::to_string(c.levels) + " levels sparse " + std::to_string(c.sparse));
        ZelThreadPool storage;
        ZelThreadPool *pool =
            ZelThreadPoolConstruct(&storage, "Codec thread", 0, 0, c.threads, 256, ZelAllocatorGetDefault());
        ASSERT_NE(pool, nullptr);
        const ZelH264EncHmeCfg hme = {c.sparse, c.sparse, 6, 6, c.levels};
        HmeLayer one(640, 368, hme), many(640, 368, hme);
        ASSERT_TRUE(one.ok && many.ok);
        for (int k = 0; k < 4; k++)
        {
            const int x = 4 * k - 6, y = 5 - 3 * k;
            one.Fill(x, y, 0.3 * k);
            many.Fill(x, y, 0.3 * k);
            // Noise over part of the source: there the best vectors lean on
            // the predictors, so a predictor read too early changes them.
            for (HmeLayer *l : {&one, &many})
            {
                ZelH264Picture *source = l->layer.sourcePicture;
                ZelUint32 seed = 12345u + (ZelUint32)k;
                for (ZelUint32 row = 0; row < l->layer.height; row++)
                    for (ZelUint32 column = 0; column < l->layer.width; column += 2)
                    {
                        seed = seed * 1103515245u + 12345u;
                        if ((column / 48 + row / 40) % 2 == 0)
                            source->y[(ZelIntPtr)row * source->lumaPitch + column] = (ZelUint8)(seed >> 24);
                    }
            }
            ZelH264EncHmeForgetCopies(one.layer.dpb->refList0[0]);
            ZelH264EncHmeForgetCopies(many.layer.dpb->refList0[0]);
            EXPECT_EQ(many.Search(c.bands, pool), one.Search(1, nullptr)) << k;
        }
        ZelThreadPoolDestruct(pool);
    }
}

}  // namespace
