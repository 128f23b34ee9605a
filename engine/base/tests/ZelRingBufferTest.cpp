// The ring of pointers: order across the wrap, growth that keeps the order
// wherever read stands, failed growth leaving the ring as it was, and blocks
// given back with their size.
#include <gtest/gtest.h>

#include "ZelRingBuffer.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

void *P(ZelUintPtr n) { return (void *)(n + 1); }

TEST(ZelRingBuffer, KeepsOrderAcrossTheWrapAndWhileGrowing)
{
    // Each case pops some elements before pushing more, so that growth
    // happens with the read position at the start, in the middle and with
    // the elements wrapped round the end of the block.
    struct Case
    {
        ZelUint32 first;
        ZelUint32 popped;
        ZelUint32 more;
    };
    const Case cases[] = {{0, 0, 100}, {20, 10, 40}, {31, 30, 70}, {31, 5, 1}, {200, 199, 300}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.popped << "/" << c.more);
        ZelRuntimeTestAllocator counting;
        ZelRingBuffer_ZelVoidPtr ring;
        ZelRingBuffer_ZelVoidPtrConstruct(&ring, counting.Get());
        EXPECT_TRUE(ZelRingBuffer_ZelVoidPtrEmpty(&ring));
        ZelUintPtr next = 0, expected = 0;
        for (ZelUint32 i = 0; i < c.first; ++i)
        {
            void *p = P(next++);
            ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
        }
        for (ZelUint32 i = 0; i < c.popped; ++i)
        {
            void *p = nullptr;
            ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPop(&ring, &p));
            EXPECT_EQ(p, P(expected++));
        }
        for (ZelUint32 i = 0; i < c.more; ++i)
        {
            void *p = P(next++);
            ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
        }
        ZelUint32 size = ZelRingBuffer_ZelVoidPtrSize(&ring);
        ASSERT_EQ(size, (ZelUint32)(next - expected));
        for (ZelUint32 i = 0; i < size; ++i)
            EXPECT_EQ(*ZelRingBuffer_ZelVoidPtrAt(&ring, i), P(expected + i));
        EXPECT_EQ(ZelRingBuffer_ZelVoidPtrAt(&ring, size), nullptr);
        void *p = nullptr;
        while (ZelRingBuffer_ZelVoidPtrPop(&ring, &p))
            EXPECT_EQ(p, P(expected++));
        EXPECT_EQ(expected, next);
        ZelRingBuffer_ZelVoidPtrDestruct(&ring);
        EXPECT_EQ(counting.Outstanding(), 0);
        EXPECT_EQ(counting.SizeMismatches(), 0);
    }
}

TEST(ZelRingBuffer, StartsWith32SlotsAndDoubles)
{
    ZelRuntimeTestAllocator counting;
    ZelRingBuffer_ZelVoidPtr ring;
    ZelRingBuffer_ZelVoidPtrConstruct(&ring, counting.Get());
    void *p = P(0);
    ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    EXPECT_EQ(ring.end - ring.begin, 32);
    for (int i = 1; i < 32; ++i)
        ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    EXPECT_EQ(ring.end - ring.begin, 64);
    EXPECT_EQ(counting.Outstanding(), 1);
    ZelRingBuffer_ZelVoidPtrDestruct(&ring);
    EXPECT_EQ(counting.Outstanding(), 0);
    EXPECT_EQ(counting.SizeMismatches(), 0);
}

TEST(ZelRingBuffer, FailedGrowthLeavesTheRingAsItWas)
{
    ZelRuntimeTestAllocator counting;
    ZelRingBuffer_ZelVoidPtr ring;
    ZelRingBuffer_ZelVoidPtrConstruct(&ring, counting.Get());
    counting.FailAt(1);
    void *p = P(7);
    EXPECT_FALSE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    EXPECT_TRUE(ZelRingBuffer_ZelVoidPtrEmpty(&ring));
    counting.FailAt(0);
    for (ZelUintPtr i = 0; i < 31; ++i)
    {
        p = P(i);
        ASSERT_TRUE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    }
    counting.FailAt(1);
    p = P(99);
    EXPECT_FALSE(ZelRingBuffer_ZelVoidPtrPush(&ring, &p));
    ASSERT_EQ(ZelRingBuffer_ZelVoidPtrSize(&ring), 31u);
    for (ZelUintPtr i = 0; i < 31; ++i)
        EXPECT_EQ(*ZelRingBuffer_ZelVoidPtrAt(&ring, (ZelUint32)i), P(i));
    ZelRingBuffer_ZelVoidPtrClear(&ring);
    EXPECT_TRUE(ZelRingBuffer_ZelVoidPtrEmpty(&ring));
    EXPECT_FALSE(ZelRingBuffer_ZelVoidPtrPop(&ring, nullptr));
    ZelRingBuffer_ZelVoidPtrDestruct(&ring);
    EXPECT_EQ(counting.Outstanding(), 0);
    EXPECT_EQ(counting.SizeMismatches(), 0);
}

}  // namespace
