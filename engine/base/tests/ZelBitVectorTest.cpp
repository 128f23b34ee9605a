#include <gtest/gtest.h>

#include <initializer_list>

#include "ZelBitVector.h"
#include "ZelTextTestAllocator.h"

namespace {

class ZelBitVectorSetTest : public ::testing::Test
{
protected:
    ZelBitVector *Make(std::initializer_list<ZelUint32> bits)
    {
        ZelBitVector *v = &vectors_[used_++];
        ZelBitVectorConstruct(v, heap_.get());
        for (ZelUint32 bit : bits)
            EXPECT_TRUE(ZelBitVectorSet(v, bit));
        return v;
    }
    void TearDown() override
    {
        for (int i = 0; i < used_; ++i)
            ZelBitVectorDestruct(&vectors_[i]);
    }
    static ZelUint32 Words(const ZelBitVector *v) { return ZelVectorSize(ZelUint64)(v); }

    ZelTextTestAllocator heap_;
    ZelBitVector vectors_[8];
    int used_ = 0;
};

TEST_F(ZelBitVectorSetTest, SetExtendsWithZeroWords)
{
    ZelBitVector *v = Make({130});
    EXPECT_EQ(3u, Words(v));
    EXPECT_EQ(0u, v->begin[0]);
    EXPECT_EQ(0u, v->begin[1]);
    EXPECT_EQ(4u, v->begin[2]);
    EXPECT_TRUE(ZelBitVectorTest(v, 130));
    EXPECT_FALSE(ZelBitVectorTest(v, 129));
    EXPECT_FALSE(ZelBitVectorTest(v, 100000));
    EXPECT_TRUE(ZelBitVectorClearBit(v, 9999));  // beyond the words: nothing
    EXPECT_EQ(3u, Words(v));
    EXPECT_TRUE(ZelBitVectorClearBit(v, 130));
    EXPECT_TRUE(ZelBitVectorIsEmpty(v));
    EXPECT_EQ(3u, Words(v)) << "clearing keeps the words";
}

TEST_F(ZelBitVectorSetTest, SetRangeFillsWholeWords)
{
    ZelBitVector *v = Make({});
    ASSERT_TRUE(ZelBitVectorSetRange(v, 60, 200));
    ASSERT_EQ(4u, Words(v));
    EXPECT_EQ(0xF000000000000000ull, v->begin[0]);
    EXPECT_EQ(~0ull, v->begin[1]);
    EXPECT_EQ(~0ull, v->begin[2]);
    EXPECT_EQ(0xFFull, v->begin[3]);
    ZelBitVector *all = Make({});
    ASSERT_TRUE(ZelBitVectorSetRange(all, 0, 512));
    EXPECT_EQ(8u, Words(all));
}

TEST_F(ZelBitVectorSetTest, SetOperations)
{
    ZelBitVector *a = Make({1, 70, 200});
    ZelBitVector *zeros = Make({});
    const ZelUint64 zero = 0;
    ZelVectorResize(ZelUint64)(zeros, 6, &zero);
    ZelBitVector *empty = Make({});
    ASSERT_TRUE(ZelBitVectorUnion(empty, zeros));
    EXPECT_EQ(0u, Words(empty)) << "zero words never extend";
    EXPECT_TRUE(ZelBitVectorContainsAll(a, empty));
    EXPECT_TRUE(ZelBitVectorContainsAll(empty, zeros));

    ZelBitVector *b = Make({70, 5});
    ZelBitVector *u = Make({});
    ASSERT_TRUE(ZelBitVectorUnion(u, a));
    ASSERT_TRUE(ZelBitVectorUnion(u, b));
    EXPECT_TRUE(ZelBitVectorContainsAll(u, a));
    EXPECT_TRUE(ZelBitVectorContainsAll(u, b));
    EXPECT_FALSE(ZelBitVectorContainsAll(a, b));

    ASSERT_TRUE(ZelBitVectorIntersect(u, b));
    EXPECT_EQ(4u, Words(u)) << "the word count stays";
    EXPECT_TRUE(ZelBitVectorTest(u, 70));
    EXPECT_TRUE(ZelBitVectorTest(u, 5));
    EXPECT_FALSE(ZelBitVectorTest(u, 200));

    ASSERT_TRUE(ZelBitVectorSubtract(a, b));
    EXPECT_FALSE(ZelBitVectorTest(a, 70));
    EXPECT_TRUE(ZelBitVectorTest(a, 200));
}

TEST_F(ZelBitVectorSetTest, EqualityComparesWords)
{
    ZelBitVector *a = Make({3});
    ZelBitVector *b = Make({3, 100});
    ZelBitVectorClearBit(b, 100);
    EXPECT_FALSE(ZelBitVectorEqual(a, b)) << "same members, different word counts";
    ZelBitVector *c = Make({3});
    EXPECT_TRUE(ZelBitVectorEqual(a, c));
    ZelBitVector *d = Make({});
    ASSERT_NE(nullptr, ZelBitVectorAssign(d, b));
    EXPECT_TRUE(ZelBitVectorEqual(d, b));
}

TEST_F(ZelBitVectorSetTest, AllSameOutsideTheMask)
{
    ZelBitVector *mask = Make({0, 1});
    ZelBitVector *v = Make({});
    EXPECT_TRUE(ZelBitVectorAllSameOutside(v, mask, 0));
    EXPECT_TRUE(ZelBitVectorAllSameOutside(v, mask, 9));  // all clear
    ZelBitVectorSet(v, 0);
    EXPECT_TRUE(ZelBitVectorAllSameOutside(v, mask, 9));  // bit 0 is masked
    ZelBitVectorSetRange(v, 2, 9);
    EXPECT_TRUE(ZelBitVectorAllSameOutside(v, mask, 9));  // all set
    ZelBitVectorClearBit(v, 5);
    EXPECT_FALSE(ZelBitVectorAllSameOutside(v, mask, 9));
    EXPECT_TRUE(ZelBitVectorAllSameOutside(v, mask, 5));

    // Whole words: 0..511 set but for the mask.
    ZelBitVector *full = Make({});
    ZelBitVectorSetRange(full, 0, 512);
    EXPECT_TRUE(ZelBitVectorAllSameOutside(full, mask, 512));
    ZelBitVectorClearBit(full, 300);
    EXPECT_FALSE(ZelBitVectorAllSameOutside(full, mask, 512));
    ZelBitVectorSet(mask, 300);
    EXPECT_TRUE(ZelBitVectorAllSameOutside(full, mask, 512));
}

TEST_F(ZelBitVectorSetTest, FailedGrowthReportsFalseAndKeepsBits)
{
    ZelBitVector *v = Make({3});
    heap_.FailAt(1, true);
    EXPECT_FALSE(ZelBitVectorSet(v, 1000));
    EXPECT_FALSE(ZelBitVectorSetRange(v, 0, 1000));
    EXPECT_EQ(nullptr, ZelBitVectorWordAt(v, 40));
    heap_.StopFailing();
    EXPECT_TRUE(ZelBitVectorTest(v, 3));
    EXPECT_TRUE(ZelBitVectorReserve(v, 0));
    EXPECT_TRUE(ZelBitVectorReserve(v, 129));
    EXPECT_EQ(3u, (ZelUint32)(v->capacityEnd - v->begin));
}

}  // namespace
