#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelMediaFormat.h"
#include "ZelScalarVectors.h"
#include "ZelStringPair.h"
#include "ZelStringVector.h"
#include "ZelTextTestAllocator.h"
#include "ZelUriVector.h"

namespace {

ZelUint32 Capacity(const ZelVector_ZelUint32 &v)
{
    return (ZelUint32)(v.capacityEnd - v.begin);
}

std::vector<ZelUint32> Items(const ZelVector_ZelUint32 &v)
{
    return std::vector<ZelUint32>(v.begin, v.end);
}

std::vector<std::string> Items(const ZelVector_ZelString &v)
{
    std::vector<std::string> out;
    for (ZelString *s = v.begin; s != v.end; ++s)
        out.emplace_back(ZelStringCStr(s), ZelStringLength(s));
    return out;
}

TEST(ZelVectorTest, PushBackDoublesFromTwoSlots)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelUint32 v;
    ZelVectorConstructDefault(ZelUint32)(&v, heap.get());
    for (ZelUint32 i = 0; i < 5; ++i)
        ASSERT_TRUE(ZelVectorPushBack(ZelUint32)(&v, &i));
    EXPECT_EQ((std::vector<ZelUint32>{2 * 4, 4 * 4, 8 * 4}), heap.sizes());
    EXPECT_EQ((std::vector<ZelUint32>{0, 1, 2, 3, 4}), Items(v));
    EXPECT_EQ(5u, ZelVectorSize(ZelUint32)(&v));
    ZelVectorDestruct(ZelUint32)(&v);
    EXPECT_EQ(0u, heap.outstanding());
}

TEST(ZelVectorTest, GrowthSteps)
{
    ZelTextTestAllocator heap;
    ZelUint32 seven = 7;
    ZelVector_ZelUint32 v;

    ZelVectorConstructDefault(ZelUint32)(&v, heap.get());
    ASSERT_TRUE(ZelVectorInsertN(ZelUint32)(&v, v.begin, 5, &seven));
    EXPECT_EQ(10u, Capacity(v)) << "InsertN into no storage takes 2 x n";
    ZelVectorDestruct(ZelUint32)(&v);

    ZelVectorConstructN(ZelUint32)(&v, 3, &seven, heap.get());
    ASSERT_TRUE(ZelVectorReserve(ZelUint32)(&v, 4));
    ASSERT_TRUE(ZelVectorReserve(ZelUint32)(&v, 1));
    EXPECT_EQ(4u, Capacity(v)) << "Reserve below the capacity does nothing";
    ASSERT_TRUE(ZelVectorResize(ZelUint32)(&v, 5, &seven));
    EXPECT_EQ(8u, Capacity(v)) << "Resize reserves n + size";
    ASSERT_TRUE(ZelVectorInsertN(ZelUint32)(&v, v.begin, 6, &seven));
    EXPECT_EQ(16u, Capacity(v)) << "max(2 x capacity, size + n)";
    ZelVectorDestruct(ZelUint32)(&v);

    ZelVector_ZelUint32 ten;
    ZelVectorConstructN(ZelUint32)(&ten, 10, &seven, heap.get());
    ZelVectorConstructN(ZelUint32)(&v, 2, &seven, heap.get());
    ZelVectorReserve(ZelUint32)(&v, 4);
    ASSERT_NE(nullptr, ZelVectorAssign(ZelUint32)(&v, &ten));
    EXPECT_EQ(10u, Capacity(v)) << "Assign beyond the capacity allocates exactly the source's size";
    ZelVectorDestruct(ZelUint32)(&ten);
    ZelVectorDestruct(ZelUint32)(&v);
}

TEST(ZelVectorTest, InsertAndEraseKeepOrder)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelUint32 v;
    ZelVectorConstructDefault(ZelUint32)(&v, heap.get());
    ZelUint32 values[] = {1, 2, 3, 4};
    ASSERT_TRUE(ZelVectorInsertRange(ZelUint32)(&v, v.end, values, values + 4));
    ZelUint32 nine = 9;
    ZelUint32 *at = ZelVectorInsert(ZelUint32)(&v, v.begin + 1, &nine);
    ASSERT_NE(nullptr, at);
    EXPECT_EQ(9u, *at);
    // A value taken from the vector itself survives the shift.
    ASSERT_TRUE(ZelVectorInsertN(ZelUint32)(&v, v.begin, 2, v.begin + 4));
    EXPECT_EQ((std::vector<ZelUint32>{4, 4, 1, 9, 2, 3, 4}), Items(v));
    at = ZelVectorErase(ZelUint32)(&v, v.begin + 3);
    EXPECT_EQ(2u, *at);
    at = ZelVectorEraseRange(ZelUint32)(&v, v.begin, v.begin + 2);
    EXPECT_EQ(v.begin, at);
    EXPECT_EQ((std::vector<ZelUint32>{1, 2, 3, 4}), Items(v));
    ASSERT_TRUE(ZelVectorInsertRange(ZelUint32)(&v, v.begin + 2, v.begin, v.begin + 3));
    EXPECT_EQ((std::vector<ZelUint32>{1, 2, 1, 2, 3, 3, 4}), Items(v));
    EXPECT_EQ(nullptr, ZelVectorAtChecked(ZelUint32)(&v, 7));
    EXPECT_EQ(v.begin + 6, ZelVectorAtChecked(ZelUint32)(&v, 6));
    ZelVectorClear(ZelUint32)(&v);
    EXPECT_EQ(0u, ZelVectorSize(ZelUint32)(&v));
    ZelVectorDestruct(ZelUint32)(&v);
}

TEST(ZelVectorTest, SearchOperations)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelUint32 v;
    ZelVectorConstructDefault(ZelUint32)(&v, heap.get());
    ZelUint32 a = 5, b = 6;
    ASSERT_TRUE(ZelVectorPushBackUnique(ZelUint32)(&v, &a, ZEL_TRUE));
    ASSERT_TRUE(ZelVectorPushBackUnique(ZelUint32)(&v, &a, ZEL_TRUE));
    EXPECT_EQ(1u, ZelVectorSize(ZelUint32)(&v));
    ASSERT_TRUE(ZelVectorPushBackUnique(ZelUint32)(&v, &a, ZEL_FALSE));
    EXPECT_EQ(2u, ZelVectorSize(ZelUint32)(&v));
    EXPECT_TRUE(ZelVectorContains(ZelUint32)(&v, &a));
    EXPECT_FALSE(ZelVectorContains(ZelUint32)(&v, &b));
    EXPECT_TRUE(ZelVectorRemove(ZelUint32)(&v, &a));
    EXPECT_FALSE(ZelVectorRemove(ZelUint32)(&v, &b));
    EXPECT_EQ(1u, ZelVectorSize(ZelUint32)(&v));
    ZelVectorDestruct(ZelUint32)(&v);

    ZelVector_ZelString names;
    ZelVectorConstructDefault(ZelString)(&names, heap.get());
    ASSERT_TRUE(ZelVectorPushBackUniqueCStr(ZelString)(&names, "alpha", ZEL_TRUE));
    ASSERT_TRUE(ZelVectorPushBackUniqueCStr(ZelString)(&names, "beta", ZEL_TRUE));
    ASSERT_TRUE(ZelVectorPushBackUniqueCStr(ZelString)(&names, "alpha", ZEL_TRUE));
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), Items(names));
    EXPECT_TRUE(ZelVectorContainsCStr(ZelString)(&names, "beta"));
    EXPECT_TRUE(ZelVectorRemoveCStr(ZelString)(&names, "alpha"));
    EXPECT_FALSE(ZelVectorContainsCStr(ZelString)(&names, "alpha"));
    ZelVectorDestruct(ZelString)(&names);
}

TEST(ZelVectorTest, EqualityAndOrder)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelString a, b;
    ZelVectorConstructDefault(ZelString)(&a, heap.get());
    ZelVectorConstructDefault(ZelString)(&b, heap.get());
    ZelVectorPushBackUniqueCStr(ZelString)(&a, "x", ZEL_FALSE);
    ZelVectorPushBackUniqueCStr(ZelString)(&b, "x", ZEL_FALSE);
    EXPECT_TRUE(ZelVectorEqual(ZelString)(&a, &b));
    EXPECT_FALSE(ZelVectorLessThan(ZelString)(&a, &b));
    ZelVectorPushBackUniqueCStr(ZelString)(&b, "a", ZEL_FALSE);
    EXPECT_TRUE(ZelVectorLessThan(ZelString)(&a, &b)) << "a proper prefix is less";
    EXPECT_FALSE(ZelVectorLessThan(ZelString)(&b, &a));
    ZelVectorPushBackUniqueCStr(ZelString)(&a, "b", ZEL_FALSE);
    EXPECT_TRUE(ZelVectorLessThan(ZelString)(&b, &a));
    EXPECT_FALSE(ZelVectorEqual(ZelString)(&a, &b));
    ZelVectorDestruct(ZelString)(&a);
    ZelVectorDestruct(ZelString)(&b);
}

TEST(ZelVectorTest, SwapAcrossAllocatorsCopiesAndKeepsEachAllocator)
{
    ZelTextTestAllocator left, right;
    ZelVector_ZelString a, b;
    ZelVectorConstructDefault(ZelString)(&a, left.get());
    ZelVectorConstructDefault(ZelString)(&b, right.get());
    ZelVectorPushBackUniqueCStr(ZelString)(&a, "one", ZEL_FALSE);
    ZelVectorPushBackUniqueCStr(ZelString)(&b, "two", ZEL_FALSE);
    ZelVectorPushBackUniqueCStr(ZelString)(&b, "three", ZEL_FALSE);
    ASSERT_TRUE(ZelVectorSwap(ZelString)(&a, &b));
    EXPECT_EQ((std::vector<std::string>{"two", "three"}), Items(a));
    EXPECT_EQ((std::vector<std::string>{"one"}), Items(b));
    EXPECT_EQ(left.get(), a.allocator);
    EXPECT_EQ(right.get(), b.allocator);

    // Nothing changes when a copy fails part-way.
    for (int n = 1; n <= 8; ++n)
    {
        right.FailAt(n);
        ZelBool ok = ZelVectorSwap(ZelString)(&a, &b);
        right.StopFailing();
        if (!ok)
        {
            EXPECT_EQ((std::vector<std::string>{"two", "three"}), Items(a)) << n;
            EXPECT_EQ((std::vector<std::string>{"one"}), Items(b)) << n;
        }
        else
        {
            ZelVectorSwap(ZelString)(&a, &b);
        }
    }
    ZelVectorDestruct(ZelString)(&a);
    ZelVectorDestruct(ZelString)(&b);
}

// Each operation that moves string elements is run with the N-th allocation
// refused, for every N until it succeeds: a failure must be reported and
// leave every element whole and in place.
TEST(ZelVectorTest, FailedElementCopiesLeaveTheVectorWhole)
{
    const std::vector<std::string> start = {"alpha", "bravo", "charlie", "delta"};
    struct Operation
    {
        const char *name;
        std::function<bool(ZelVector_ZelString *, ZelString *)> run;
        std::vector<std::string> after;
    };
    std::vector<Operation> operations = {
        {"Reserve", [](ZelVector_ZelString *v, ZelString *) { return ZelVectorReserve(ZelString)(v, 9) != 0; },
         start},
        {"Resize", [](ZelVector_ZelString *v, ZelString *x) { return ZelVectorResize(ZelString)(v, 6, x) != 0; },
         {"alpha", "bravo", "charlie", "delta", "extra", "extra"}},
        {"Erase", [](ZelVector_ZelString *v, ZelString *) { return ZelVectorErase(ZelString)(v, v->begin) != nullptr; },
         {"bravo", "charlie", "delta"}},
        {"EraseRange",
         [](ZelVector_ZelString *v, ZelString *) {
             return ZelVectorEraseRange(ZelString)(v, v->begin + 1, v->begin + 3) != nullptr;
         },
         {"alpha", "delta"}},
        {"Remove",
         [](ZelVector_ZelString *v, ZelString *) { return ZelVectorRemoveCStr(ZelString)(v, "bravo") != 0; },
         {"alpha", "charlie", "delta"}},
        {"Insert",
         [](ZelVector_ZelString *v, ZelString *x) { return ZelVectorInsert(ZelString)(v, v->begin + 1, x) != nullptr; },
         {"alpha", "extra", "bravo", "charlie", "delta"}},
        {"InsertN",
         [](ZelVector_ZelString *v, ZelString *x) { return ZelVectorInsertN(ZelString)(v, v->begin, 2, x) != 0; },
         {"extra", "extra", "alpha", "bravo", "charlie", "delta"}},
        {"InsertRangeOfItself",
         [](ZelVector_ZelString *v, ZelString *) {
             return ZelVectorInsertRange(ZelString)(v, v->begin + 1, v->begin + 2, v->end) != 0;
         },
         {"alpha", "charlie", "delta", "bravo", "charlie", "delta"}},
        {"PushBackOfItself",
         [](ZelVector_ZelString *v, ZelString *) { return ZelVectorPushBack(ZelString)(v, v->begin) != 0; },
         {"alpha", "bravo", "charlie", "delta", "alpha"}},
    };
    for (bool roomy : {false, true})
    {
        for (const Operation &op : operations)
        {
            bool succeeded = false;
            for (int n = 1; n < 40 && !succeeded; ++n)
            {
                ZelTextTestAllocator heap;
                ZelVector_ZelString v;
                ZelVectorConstructDefault(ZelString)(&v, heap.get());
                if (roomy)
                    ZelVectorReserve(ZelString)(&v, 8);
                for (const std::string &s : start)
                    ZelVectorPushBackUniqueCStr(ZelString)(&v, s.c_str(), ZEL_FALSE);
                ZelString extra;
                ZelStringConstructCStr(&extra, "extra", heap.get());
                heap.FailAt(n);
                succeeded = op.run(&v, &extra);
                heap.StopFailing();
                EXPECT_EQ(succeeded ? op.after : start, Items(v)) << op.name << " failing at " << n;
                ZelStringDestruct(&extra);
                ZelVectorDestruct(ZelString)(&v);
            }
            EXPECT_TRUE(succeeded) << op.name;
        }
    }
}

// Strings move when their vector grows: their buffers stay where they were
// and the growth allocates nothing but the new block.
TEST(ZelVectorTest, GrowthMovesStringsWithoutCopies)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelString v;
    ZelVectorConstructDefault(ZelString)(&v, heap.get());
    ZelVectorPushBackUniqueCStr(ZelString)(&v, "alpha", ZEL_FALSE);
    ZelVectorPushBackUniqueCStr(ZelString)(&v, "bravo", ZEL_FALSE);
    const char *alpha = v.begin[0].data;
    const char *bravo = v.begin[1].data;
    size_t before = heap.sizes().size();
    ASSERT_TRUE(ZelVectorPushBack(ZelString)(&v, v.begin));
    // The block of four slots and the one new string.
    EXPECT_EQ(before + 2, heap.sizes().size());
    EXPECT_EQ(alpha, v.begin[0].data);
    EXPECT_EQ(bravo, v.begin[1].data);
    EXPECT_EQ((std::vector<std::string>{"alpha", "bravo", "alpha"}), Items(v));
    ZelVectorDestruct(ZelString)(&v);
    EXPECT_EQ(0u, heap.outstanding());
}

TEST(ZelVectorTest, ConstructorsUndoPartialWork)
{
    ZelTextTestAllocator heap;
    ZelString value;
    ZelStringConstructCStr(&value, "v", heap.get());
    for (int n = 1; n <= 4; ++n)
    {
        ZelVector_ZelString v;
        heap.FailAt(n);
        ZelVector_ZelString *made = ZelVectorConstructN(ZelString)(&v, 3, &value, heap.get());
        heap.StopFailing();
        if (made == nullptr)
        {
            EXPECT_EQ(1u, heap.outstanding()) << "only the value itself stays";
            ZelVectorDestruct(ZelString)(&v);  // harmless
        }
        else
        {
            EXPECT_EQ(3u, ZelVectorSize(ZelString)(&v));
            ZelVectorDestruct(ZelString)(&v);
        }
    }
    ZelStringDestruct(&value);
}

TEST(ZelVectorTest, AssignReusesStorageAndCopiesRest)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelString a, b;
    ZelVectorConstructDefault(ZelString)(&a, heap.get());
    ZelVectorConstructDefault(ZelString)(&b, heap.get());
    for (const char *s : {"1", "2", "3"})
        ZelVectorPushBackUniqueCStr(ZelString)(&a, s, ZEL_FALSE);
    ZelVectorReserve(ZelString)(&b, 8);
    ZelVectorPushBackUniqueCStr(ZelString)(&b, "x", ZEL_FALSE);
    ASSERT_NE(nullptr, ZelVectorAssign(ZelString)(&b, &a));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), Items(b));
    ZelVectorClear(ZelString)(&a);
    ASSERT_NE(nullptr, ZelVectorAssign(ZelString)(&b, &a));
    EXPECT_EQ(0u, ZelVectorSize(ZelString)(&b));
    EXPECT_EQ(&b, ZelVectorAssign(ZelString)(&b, &b));
    ZelVectorDestruct(ZelString)(&a);
    ZelVectorDestruct(ZelString)(&b);
}

TEST(ZelVectorTest, PairAndFormatInstances)
{
    ZelTextTestAllocator heap;
    ZelVector_ZelPair_ZelString__ZelString parameters;
    ZelVectorConstructDefault(ZelPair_ZelString__ZelString)(&parameters, heap.get());
    ZelPair_ZelString__ZelString pair;
    ASSERT_NE(nullptr, ZelPair_ZelString__ZelStringConstruct(&pair, "transport", "TLS", heap.get()));
    ASSERT_TRUE(ZelVectorPushBack(ZelPair_ZelString__ZelString)(&parameters, &pair));
    ZelPairDestruct(ZelString, ZelString)(&pair);
    EXPECT_TRUE(ZelStringEqualCStr(&parameters.begin[0].second, "TLS"));
    ZelVector_ZelPair_ZelString__ZelString copy;
    ASSERT_NE(nullptr, ZelVectorConstructCopy(ZelPair_ZelString__ZelString)(&copy, &parameters));
    EXPECT_TRUE(ZelVectorEqual(ZelPair_ZelString__ZelString)(&copy, &parameters));
    ZelVectorDestruct(ZelPair_ZelString__ZelString)(&copy);
    ZelVectorDestruct(ZelPair_ZelString__ZelString)(&parameters);

    // A failed second part undoes the first.
    heap.FailAt(2);
    EXPECT_EQ(nullptr, ZelPair_ZelString__ZelStringConstruct(&pair, "a", "b", heap.get()));
    heap.StopFailing();
    EXPECT_EQ(0u, heap.outstanding());

    ZelVector_ZelMediaFormat formats;
    ZelVectorConstructDefault(ZelMediaFormat)(&formats, heap.get());
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, "I420");
    ASSERT_TRUE(ZelVectorPushBack(ZelMediaFormat)(&formats, &f));
    EXPECT_EQ(f.value, ZelVectorAt(ZelMediaFormat)(&formats, 0)->value);
    ZelVectorDestruct(ZelMediaFormat)(&formats);
}

TEST(ZelVectorTest, UriInstanceCopiesDeeply)
{
    ZelTextTestAllocator heap;
    ZelUri uri;
    ASSERT_NE(nullptr, ZelUriConstructCStr(&uri, "scxp:10.0.0.1:5060;transport=TLS", heap.get()));
    ZelVector_ZelUri a, b;
    ZelVectorConstructDefault(ZelUri)(&a, heap.get());
    ASSERT_TRUE(ZelVectorPushBack(ZelUri)(&a, &uri));
    ASSERT_TRUE(ZelVectorPushBack(ZelUri)(&a, &uri));
    ASSERT_TRUE(ZelVectorPushBack(ZelUri)(&a, &uri));
    ZelUriDestruct(&uri);
    ASSERT_NE(nullptr, ZelVectorConstructCopy(ZelUri)(&b, &a));
    EXPECT_TRUE(ZelVectorEqual(ZelUri)(&a, &b));
    ASSERT_NE(nullptr, ZelVectorErase(ZelUri)(&b, b.begin));
    EXPECT_FALSE(ZelVectorEqual(ZelUri)(&a, &b));
    char text[64];
    ZelUriToCStr(b.begin, text, sizeof(text));
    EXPECT_STREQ("scxp:10.0.0.1:5060;transport=TLS", text);
    ZelVectorDestruct(ZelUri)(&a);
    ZelVectorDestruct(ZelUri)(&b);
}

}  // namespace

// The scalar instances push back inline and grow out of line: every
// instance keeps the growth steps (2 slots, then doubling) and the contents
// across many growths, and the inline path never allocates.
template <class V, class T, class Construct, class PushBack, class Destruct>
void CheckPushBackGrowth(Construct construct, PushBack pushBack, Destruct destruct)
{
    ZelTextTestAllocator heap;
    V v;
    construct(&v, heap.get());
    std::vector<ZelUint32> expectedSizes;
    for (ZelUint32 capacity = 2; capacity <= 1024; capacity *= 2)
        expectedSizes.push_back(capacity * (ZelUint32)sizeof(T));
    for (ZelUint32 i = 0; i < 1000; ++i)
    {
        T value = (T)(ZelUintPtr)(i * 7 + 1);
        ASSERT_TRUE(pushBack(&v, &value));
    }
    EXPECT_EQ(expectedSizes, heap.sizes()) << sizeof(T);
    EXPECT_EQ(1000, v.end - v.begin);
    EXPECT_EQ(1024, v.capacityEnd - v.begin);
    for (ZelUint32 i = 0; i < 1000; ++i)
        ASSERT_EQ((T)(ZelUintPtr)(i * 7 + 1), v.begin[i]) << i;
    destruct(&v);
    EXPECT_EQ(0u, heap.outstanding());
}

TEST(ZelVectorTest, PlainInstancesGrowByTheSameSteps)
{
    CheckPushBackGrowth<ZelVector_ZelUint16, ZelUint16>(ZelVectorConstructDefault(ZelUint16),
                                                        ZelVectorPushBack(ZelUint16), ZelVectorDestruct(ZelUint16));
    CheckPushBackGrowth<ZelVector_ZelUint32, ZelUint32>(ZelVectorConstructDefault(ZelUint32),
                                                        ZelVectorPushBack(ZelUint32), ZelVectorDestruct(ZelUint32));
    CheckPushBackGrowth<ZelVector_ZelUint64, ZelUint64>(ZelVectorConstructDefault(ZelUint64),
                                                        ZelVectorPushBack(ZelUint64), ZelVectorDestruct(ZelUint64));
    CheckPushBackGrowth<ZelVector_ZelVoidPtr, ZelVoidPtr>(
        ZelVectorConstructDefault(ZelVoidPtr), ZelVectorPushBack(ZelVoidPtr), ZelVectorDestruct(ZelVoidPtr));

    // A refused growth leaves the full vector as it was.
    ZelTextTestAllocator heap;
    ZelVector_ZelUint64 v;
    ZelVectorConstructDefault(ZelUint64)(&v, heap.get());
    for (ZelUint64 i = 0; i < 4; ++i)
        ASSERT_TRUE(ZelVectorPushBack(ZelUint64)(&v, &i));
    heap.FailAt(1);
    ZelUint64 five = 5;
    EXPECT_FALSE(ZelVectorPushBack(ZelUint64)(&v, &five));
    EXPECT_EQ(4, v.end - v.begin);
    EXPECT_EQ(4, v.capacityEnd - v.begin);
    EXPECT_TRUE(ZelVectorPushBack(ZelUint64)(&v, &five));
    EXPECT_EQ(8, v.capacityEnd - v.begin);
    ZelVectorDestruct(ZelUint64)(&v);
}
