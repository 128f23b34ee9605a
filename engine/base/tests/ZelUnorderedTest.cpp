#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZelStringMap.h"
#include "ZelTextTestAllocator.h"

namespace {

typedef ZelListNode_ZelPair_ZelString__ZelVoidPtr Node;

std::string Key(const Node *node)
{
    return std::string(ZelStringCStr(&node->value.first), ZelStringLength(&node->value.first));
}

class ZelUnorderedTest : public ::testing::Test
{
protected:
    void SetUp() override { Construct(&map_, 0); }
    void TearDown() override { ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&map_); }

    void Construct(ZelUnordered_ZelString__ZelVoidPtr *m, ZelUint32 hint)
    {
        ASSERT_NE(nullptr,
                  ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(m, ZelStringHash, hint, buckets_.get(), nodes_.get()));
    }

    Node *Insert(const char *key, ZelUintPtr value, ZelBool *inserted = nullptr, bool multi = false)
    {
        ZelString k;
        ZelStringConstructCStr(&k, key, nodes_.get());
        ZelVoidPtr v = (ZelVoidPtr)value;
        ZelPair_ZelString__ZelVoidPtr pair;
        ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
        Node *node = multi ? ZelUnorderedMapInsertMulti(ZelString, ZelVoidPtr)(&map_, &pair)
                           : ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&map_, &pair, inserted);
        ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
        ZelStringDestruct(&k);
        return node;
    }

    ZelUint32 Count(const char *key)
    {
        ZelString k;
        ZelStringConstructCStr(&k, key, nodes_.get());
        ZelUint32 n = ZelUnorderedMapCount(ZelString, ZelVoidPtr)(&map_, &k);
        ZelStringDestruct(&k);
        return n;
    }

    ZelUint32 BucketCount(const ZelUnordered_ZelString__ZelVoidPtr *m)
    {
        return ZelUnorderedMapBucketCount(ZelString, ZelVoidPtr)(m);
    }

    // Every bucket's run is contiguous, holds only keys of that bucket with
    // equal keys adjacent, and the runs together are exactly the list.
    void CheckInvariants(const ZelUnordered_ZelString__ZelVoidPtr *m)
    {
        Node *end = ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(m);
        std::set<const Node *> inRuns;
        ZelUint32 total = 0;
        ZelUint32 count = BucketCount(m);
        for (ZelUint32 b = 0; b < count; ++b)
        {
            const ZelUnorderedBucket_ZelString__ZelVoidPtr &bucket = m->buckets.begin[b];
            if (bucket.count == 0)
            {
                EXPECT_EQ(end, bucket.first) << "empty bucket " << b;
                continue;
            }
            std::set<std::string> closed;
            std::string current;
            Node *node = bucket.first;
            for (ZelUint32 i = 0; i < bucket.count; ++i)
            {
                ASSERT_NE(end, node);
                EXPECT_EQ(b, ZelStringHash(&node->value.first) % count);
                std::string key = Key(node);
                if (i > 0 && key != current)
                {
                    EXPECT_EQ(0u, closed.count(key)) << "equal keys not adjacent: " << key;
                    closed.insert(current);
                }
                current = key;
                inRuns.insert(node);
                node = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(node);
            }
            total += bucket.count;
        }
        EXPECT_EQ(m->size, total);
        ZelUint32 listed = 0;
        for (Node *n = ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(m); n != end;
             n = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(n))
        {
            EXPECT_EQ(1u, inRuns.count(n));
            ++listed;
        }
        EXPECT_EQ(total, listed);
    }

    ZelTextTestAllocator buckets_;
    ZelTextTestAllocator nodes_;
    ZelUnordered_ZelString__ZelVoidPtr map_;
};

TEST_F(ZelUnorderedTest, RehashesThroughThePrimeCounts)
{
    EXPECT_EQ(2u, BucketCount(&map_));
    const char *keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
    std::vector<ZelUint32> counts;
    for (const char *key : keys)
    {
        ASSERT_NE(nullptr, Insert(key, 1));
        counts.push_back(BucketCount(&map_));
        CheckInvariants(&map_);
    }
    EXPECT_EQ((std::vector<ZelUint32>{2, 2, 3, 7, 7, 7, 7, 17, 17}), counts);
    EXPECT_EQ(9u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));

    for (ZelUint32 hint : {10u, 16u})
    {
        ZelUnordered_ZelString__ZelVoidPtr other;
        Construct(&other, hint);
        EXPECT_EQ(17u, BucketCount(&other));
        ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&other);
    }
    EXPECT_EQ(2u, ZelUnorderedBucketCountFor(1));
    EXPECT_EQ(4294967291u, ZelUnorderedBucketCountFor(4294967291u));
    EXPECT_EQ(4294967291u, ZelUnorderedBucketCountFor(0xFFFFFFFFu));
    EXPECT_EQ(0x1FFFFFFFu, ZelUnorderedMapMaxSize(ZelString, ZelVoidPtr)(&map_));
}

TEST_F(ZelUnorderedTest, InsertKeepsExistingKeysAndMultiAddsBeside)
{
    ZelBool inserted = ZEL_FALSE;
    Node *first = Insert("alpha", 1, &inserted);
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(inserted);
    Node *again = Insert("alpha", 2, &inserted);
    EXPECT_EQ(first, again);
    EXPECT_FALSE(inserted);
    EXPECT_EQ((ZelVoidPtr)1, again->value.second);
    EXPECT_EQ(1u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));

    Insert("beta", 3);
    Node *twin = Insert("alpha", 4, nullptr, true);
    ASSERT_NE(nullptr, twin);
    EXPECT_EQ(2u, Count("alpha"));
    CheckInvariants(&map_);

    ZelString key;
    ZelStringConstructCStr(&key, "alpha", nodes_.get());
    Node *rangeFirst;
    Node *rangeLast;
    ZelUnorderedMapEqualRange(ZelString, ZelVoidPtr)(&map_, &key, &rangeFirst, &rangeLast);
    std::set<ZelVoidPtr> values;
    for (Node *n = rangeFirst; n != rangeLast; n = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(n))
        values.insert(n->value.second);
    EXPECT_EQ((std::set<ZelVoidPtr>{(ZelVoidPtr)1, (ZelVoidPtr)4}), values);
    EXPECT_EQ(2u, ZelUnorderedMapEraseKey(ZelString, ZelVoidPtr)(&map_, &key));
    EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&map_, &key));
    ZelUnorderedMapEqualRange(ZelString, ZelVoidPtr)(&map_, &key, &rangeFirst, &rangeLast);
    EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), rangeFirst);
    EXPECT_EQ(rangeFirst, rangeLast);
    ZelStringDestruct(&key);
    CheckInvariants(&map_);
}

// With every key in one bucket each lookup compares keys; a key differing
// from a stored one in any single byte, at every length, is not found.
TEST_F(ZelUnorderedTest, KeysInOneBucketDifferInEveryByte)
{
    ZelUnordered_ZelString__ZelVoidPtr one;
    ASSERT_NE(nullptr, ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(
                           &one, [](const ZelString *) -> ZelUint32 { return 7; }, 0, buckets_.get(), nodes_.get()));
    auto text = [](ZelUint32 length) {
        std::string t;
        for (ZelUint32 i = 0; i < length; ++i)
            t.push_back((char)('a' + (i * 7 + length) % 26));
        return t;
    };
    auto find = [&](const std::string &t) {
        ZelString k;
        ZelStringConstructCStrLen(&k, t.data(), (ZelUint32)t.size(), nodes_.get());
        Node *node = ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&one, &k);
        ZelStringDestruct(&k);
        return node == ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&one) ? nullptr : node->value.second;
    };
    const ZelUint32 kLongest = 40;
    for (ZelUint32 length = 1; length <= kLongest; ++length)
    {
        std::string t = text(length);
        ZelString k;
        ZelStringConstructCStrLen(&k, t.data(), length, nodes_.get());
        ZelVoidPtr v = (ZelVoidPtr)(ZelUintPtr)length;
        ZelPair_ZelString__ZelVoidPtr pair;
        ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
        ASSERT_NE(nullptr, ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&one, &pair, nullptr));
        ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
        ZelStringDestruct(&k);
    }
    for (ZelUint32 length = 1; length <= kLongest; ++length)
    {
        std::string t = text(length);
        EXPECT_EQ((ZelVoidPtr)(ZelUintPtr)length, find(t)) << length;
        for (ZelUint32 at = 0; at < length; ++at)
        {
            std::string other = t;
            other[at] = (char)(other[at] ^ 0x20);
            EXPECT_EQ(nullptr, find(other)) << length << " bytes, byte " << at;
        }
    }
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&one);
}

TEST_F(ZelUnorderedTest, ErasingRepointsBuckets)
{
    // With 17 buckets, find two keys that share a bucket and one alone.
    ZelUnorderedMapRehash(ZelString, ZelVoidPtr)(&map_, 17);
    std::map<ZelUint32, std::vector<std::string>> byBucket;
    for (int i = 0; i < 60; ++i)
    {
        std::string k = "key" + std::to_string(i);
        ZelString s;
        ZelStringConstructCStr(&s, k.c_str(), nodes_.get());
        byBucket[ZelStringHash(&s) % 17].push_back(k);
        ZelStringDestruct(&s);
    }
    std::string shared1, shared2, alone;
    for (auto &entry : byBucket)
    {
        if (entry.second.size() >= 2 && shared1.empty())
        {
            shared1 = entry.second[0];
            shared2 = entry.second[1];
        }
        else if (alone.empty())
        {
            alone = entry.second[0];
        }
    }
    ASSERT_FALSE(shared1.empty());
    ASSERT_FALSE(alone.empty());
    Node *lone = Insert(alone.c_str(), 1);
    Insert(shared1.c_str(), 2);
    Insert(shared2.c_str(), 3);
    ASSERT_EQ(17u, BucketCount(&map_));

    ZelString s;
    ZelStringConstructCStr(&s, alone.c_str(), nodes_.get());
    ZelUnorderedBucket_ZelString__ZelVoidPtr *bucket = map_.buckets.begin + ZelStringHash(&s) % 17;
    ZelStringDestruct(&s);
    ZelUnorderedMapErase(ZelString, ZelVoidPtr)(&map_, lone);
    EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), bucket->first);

    ZelStringConstructCStr(&s, shared1.c_str(), nodes_.get());
    bucket = map_.buckets.begin + ZelStringHash(&s) % 17;
    ZelStringDestruct(&s);
    Node *head = bucket->first;
    Node *second = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(head);
    ZelUnorderedMapErase(ZelString, ZelVoidPtr)(&map_, head);
    EXPECT_EQ(second, bucket->first);
    EXPECT_EQ(1u, bucket->count);
    CheckInvariants(&map_);
}

TEST_F(ZelUnorderedTest, CopyAssignClearAndRange)
{
    for (int i = 0; i < 20; ++i)
        Insert(("k" + std::to_string(i)).c_str(), (ZelUintPtr)i);
    Insert("k3", 99, nullptr, true);

    ZelUnordered_ZelString__ZelVoidPtr copy;
    ASSERT_NE(nullptr, ZelUnorderedMapConstructCopy(ZelString, ZelVoidPtr)(&copy, &map_));
    CheckInvariants(&copy);
    EXPECT_EQ(21u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&copy));

    ZelUnordered_ZelString__ZelVoidPtr target;
    Construct(&target, 0);
    ASSERT_NE(nullptr, ZelUnorderedMapAssign(ZelString, ZelVoidPtr)(&target, &copy));
    CheckInvariants(&target);
    EXPECT_EQ(BucketCount(&map_), BucketCount(&target));

    ZelUint32 smallest, largest;
    ZelUnorderedMapBucketCountRange(ZelString, ZelVoidPtr)(&target, &smallest, &largest);
    EXPECT_LE(smallest, largest);
    EXPECT_GE(largest, 2u);  // k3 twice

    ZelUnorderedMapClear(ZelString, ZelVoidPtr)(&target);
    EXPECT_TRUE(ZelUnorderedMapEmpty(ZelString, ZelVoidPtr)(&target));
    EXPECT_EQ(BucketCount(&map_), BucketCount(&target));
    CheckInvariants(&target);
    ZelUnorderedMapBucketCountRange(ZelString, ZelVoidPtr)(&target, &smallest, &largest);
    EXPECT_EQ(0u, smallest);
    EXPECT_EQ(0u, largest);

    // A failed assign leaves the target as it was.
    ZelUnorderedMapAssign(ZelString, ZelVoidPtr)(&target, &copy);
    Insert("only-in-map", 5);
    for (int n = 1; n < 100; ++n)
    {
        nodes_.FailAt(n);
        ZelUnordered_ZelString__ZelVoidPtr *done = ZelUnorderedMapAssign(ZelString, ZelVoidPtr)(&target, &map_);
        nodes_.StopFailing();
        CheckInvariants(&target);
        if (done != nullptr)
            break;
        EXPECT_EQ(21u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));
    }
    EXPECT_EQ(22u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));

    Node *first = ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(&target);
    Node *end = ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&target);
    EXPECT_EQ(end, ZelUnorderedMapEraseRange(ZelString, ZelVoidPtr)(&target, first, end));
    EXPECT_EQ(0u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));
    CheckInvariants(&target);

    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&target);
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&copy);
}

TEST_F(ZelUnorderedTest, SwapNeedsTheSameAllocators)
{
    Insert("a", 1);
    ZelUnordered_ZelString__ZelVoidPtr other;
    Construct(&other, 0);
    ASSERT_TRUE(ZelUnorderedMapSwap(ZelString, ZelVoidPtr)(&map_, &other));
    EXPECT_EQ(0u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
    EXPECT_EQ(1u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&other));
    CheckInvariants(&map_);
    CheckInvariants(&other);
    Insert("b", 2);  // the swapped-in buckets point at this map's own end
    CheckInvariants(&map_);

    ZelTextTestAllocator foreign;
    ZelUnordered_ZelString__ZelVoidPtr stranger;
    ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(&stranger, ZelStringHash, 0, foreign.get(), nodes_.get());
    EXPECT_FALSE(ZelUnorderedMapSwap(ZelString, ZelVoidPtr)(&map_, &stranger));
    EXPECT_EQ(1u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
    EXPECT_EQ(0u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&stranger));
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&stranger);
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&other);
}

TEST_F(ZelUnorderedTest, FailuresLeaveTheMapUsable)
{
    Insert("a", 1);
    Insert("b", 2);
    // A refused rehash keeps the old buckets and still inserts.
    buckets_.FailAt(1);
    ASSERT_NE(nullptr, Insert("c", 3));
    buckets_.StopFailing();
    EXPECT_EQ(2u, BucketCount(&map_));
    EXPECT_EQ(3u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
    CheckInvariants(&map_);
    // A refused node fails the insert and changes nothing.
    ZelString k;
    ZelStringConstructCStr(&k, "d", buckets_.get());
    ZelVoidPtr v = nullptr;
    ZelPair_ZelString__ZelVoidPtr pair;
    ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
    nodes_.FailAt(1);
    EXPECT_EQ(nullptr, ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&map_, &pair, nullptr));
    nodes_.StopFailing();
    EXPECT_EQ(3u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
    CheckInvariants(&map_);
    ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
    ZelStringDestruct(&k);
    // A construct that cannot get its buckets returns null and can be destructed.
    ZelUnordered_ZelString__ZelVoidPtr failed;
    buckets_.FailAt(1);
    EXPECT_EQ(nullptr,
              ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(&failed, ZelStringHash, 0, buckets_.get(), nodes_.get()));
    buckets_.StopFailing();
    ZelUint32 smallest, largest;
    ZelUnorderedMapBucketCountRange(ZelString, ZelVoidPtr)(&failed, &smallest, &largest);
    EXPECT_EQ(0xFFFFFFFFu, smallest);
    EXPECT_EQ(0u, largest);
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&failed);
}

TEST(ZelListTest, InsertEraseSpliceAssignSwap)
{
    ZelTextTestAllocator heap;
    ZelList_ZelPair_ZelString__ZelVoidPtr a, b;
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&a, heap.get());
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&b, heap.get());
    EXPECT_TRUE(ZelListEmpty(ZelPair_ZelString__ZelVoidPtr)(&a));
    auto add = [&](ZelList_ZelPair_ZelString__ZelVoidPtr *l, const char *key) {
        ZelString k;
        ZelStringConstructCStr(&k, key, heap.get());
        ZelVoidPtr v = nullptr;
        ZelPair_ZelString__ZelVoidPtr pair;
        ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
        ZelListInsert(ZelPair_ZelString__ZelVoidPtr)(l, ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(l), &pair);
        ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
        ZelStringDestruct(&k);
    };
    auto keys = [](ZelList_ZelPair_ZelString__ZelVoidPtr *l) {
        std::string out;
        for (Node *n = ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(l); n != ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(l); n = ZelListIteratorNext(ZelPair_ZelString__ZelVoidPtr)(n))
            out += Key(n);
        return out;
    };
    for (const char *k : {"1", "2", "3"})
        add(&a, k);
    for (const char *k : {"x", "y"})
        add(&b, k);
    EXPECT_EQ("123", keys(&a));
    Node *two = ZelListIteratorNext(ZelPair_ZelString__ZelVoidPtr)(ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&a));
    ZelListSplice(ZelPair_ZelString__ZelVoidPtr)(&b, ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&b), &a, two, ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&a));
    EXPECT_EQ("1", keys(&a));
    EXPECT_EQ("23xy", keys(&b));
    ASSERT_NE(nullptr, ZelListAssign(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("23xy", keys(&a));
    ZelListErase(ZelPair_ZelString__ZelVoidPtr)(&b, ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&b));
    ASSERT_NE(nullptr, ZelListAssign(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("3xy", keys(&a));
    ZelListClear(ZelPair_ZelString__ZelVoidPtr)(&b);
    EXPECT_TRUE(ZelListSwap(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("", keys(&a));
    EXPECT_EQ("3xy", keys(&b));
    add(&a, "q");
    EXPECT_EQ("q", keys(&a));
    ZelList_ZelPair_ZelString__ZelVoidPtr c;
    ASSERT_NE(nullptr, ZelListConstructCopy(ZelPair_ZelString__ZelVoidPtr)(&c, &b));
    EXPECT_EQ("3xy", keys(&c));
    EXPECT_EQ("y", Key(ZelListIteratorPrev(ZelPair_ZelString__ZelVoidPtr)(ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&c))));
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&c);
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&a);
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&b);
}

TEST(ZelListDeathTest, SpliceBetweenAllocatorsAborts)
{
    ZelTextTestAllocator one, two;
    ZelList_ZelPair_ZelString__ZelVoidPtr a, b;
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&a, one.get());
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&b, two.get());
    EXPECT_DEATH(ZelListSplice(ZelPair_ZelString__ZelVoidPtr)(&a, ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&a), &b, ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&b), ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&b)),
                 "l_->allocator == src_->allocator");
}

}  // namespace
