/*
 * Tests a C-style string-to-pointer hash map and the linked list type that holds its entries, both
 * reached through macros that take the element types. The fixture builds one map per test on two
 * counting allocators, one for bucket arrays and one for nodes, so a test can make either kind of
 * request fail on its own. After changes, a checker walks the buckets and the list and compares
 * them. A second model of the same rules, written with std::list, predicts the exact list order
 * and bucket contents after every insert. The list type has its own tests at the end, without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZelStringMap.h"
#include "ZelTextTestAllocator.h"

namespace {

// The map's iterators are plain pointers to list nodes, so this one type serves the map tests and
// the list tests alike.
typedef ZelListNode_ZelPair_ZelString__ZelVoidPtr Node;

// Copies by stored length and not up to a terminator, so a key with a zero byte inside would still
// come back whole.
std::string Key(const Node *node)
{
    return std::string(ZelStringCStr(&node->value.first), ZelStringLength(&node->value.first));
}

class ZelUnorderedTest : public ::testing::Test
{
protected:
    // A hint of 0 gives the smallest map, with 2 buckets, so the first few inserts already pass
    // through several growths.
    void SetUp() override { Construct(&map_, 0); }
    // Runs before the fixture's members are destroyed, so both allocators still exist when the map
    // gives its memory back.
    void TearDown() override { ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&map_); }

    // Returns void because a fatal gtest assertion leaves the enclosing function with a bare
    // return. It ends this helper and not the calling test; when SetUp is the caller, gtest then
    // skips the test body.
    void Construct(ZelUnordered_ZelString__ZelVoidPtr *m, ZelUint32 hint)
    {
        ASSERT_NE(nullptr,
                  ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(m, ZelStringHash, hint, buckets_.get(), nodes_.get()));
    }

    // Returns the node that the map hands back, or null when the insert fails. With multi set,
    // inserted is not passed on and keeps its old value. Without m, the fixture's own map is used.
    Node *Insert(const char *key, ZelUintPtr value, ZelBool *inserted = nullptr, bool multi = false,
                 ZelUnordered_ZelString__ZelVoidPtr *m = nullptr)
    {
        if (m == nullptr)
            m = &map_;
        ZelString k;
        // The key is built on nodes_, and a copied key keeps its source's allocator. A failure set
        // on nodes_ can therefore hit the node or the key's buffer.
        ZelStringConstructCStr(&k, key, nodes_.get());
        ZelVoidPtr v = (ZelVoidPtr)value;
        ZelPair_ZelString__ZelVoidPtr pair;
        ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
        Node *node = multi ? ZelUnorderedMapInsertMulti(ZelString, ZelVoidPtr)(m, &pair)
                           : ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(m, &pair, inserted);
        // The node holds its own copy of the pair, so both temporaries can go before the node is
        // returned.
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
                // An empty bucket must point at this map's own end node; a pointer to another
                // map's end, as a careless swap would leave, fails here.
                EXPECT_EQ(end, bucket.first) << "empty bucket " << b;
                continue;
            }
            // Holds the keys whose run has ended. For a bucket reading a, b, a, the step to b
            // closes a, so the second a is found in the set and reported.
            std::set<std::string> closed;
            std::string current;
            Node *node = bucket.first;
            for (ZelUint32 i = 0; i < bucket.count; ++i)
            {
                // Checked before the node is read, because a count larger than the nodes left
                // would otherwise lead the walk into the end node.
                ASSERT_NE(end, node);
                EXPECT_EQ(b, ZelStringHash(&node->value.first) % count);
                std::string key = Key(node);
                // The test on i keeps the first node from closing the empty starting value of
                // current; otherwise an empty key later in the bucket would be reported as split.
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
        // The sums catch what the single buckets cannot show. If two runs of 2 shared a node,
        // total would be 4 while the list walk below counts 3.
        EXPECT_EQ(m->size, total);
        ZelUint32 listed = 0;
        for (Node *n = ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(m); n != end;
             n = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(n))
        {
            // A node that is linked in the list but belongs to no bucket's run is caught here;
            // lookups through the buckets would miss it.
            EXPECT_EQ(1u, inRuns.count(n));
            ++listed;
        }
        EXPECT_EQ(total, listed);
    }

    // Separate allocators let a test refuse a bucket array while nodes still succeed, or the
    // reverse, and give the swap test a mismatch in one of the two.
    ZelTextTestAllocator buckets_;
    ZelTextTestAllocator nodes_;
    ZelUnordered_ZelString__ZelVoidPtr map_;
};

// Each insert asks for size + 1 buckets and takes the next count on the map's own ladder of
// primes, which is not every prime: the fourth key needs 4 and gets 7, the eighth needs 8 and gets
// 17.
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

    // A hint is rounded up on the same ladder, so 10 and 16 both land on 17.
    for (ZelUint32 hint : {10u, 16u})
    {
        ZelUnordered_ZelString__ZelVoidPtr other;
        Construct(&other, hint);
        EXPECT_EQ(17u, BucketCount(&other));
        ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&other);
    }
    EXPECT_EQ(2u, ZelUnorderedBucketCountFor(1));
    // 4294967291 is the largest prime that fits in 32 bits. A larger request cannot be rounded up
    // and gets this same count.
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
    // The refused insert must leave the stored value alone: still 1, not the 2 offered second.
    EXPECT_EQ((ZelVoidPtr)1, again->value.second);
    EXPECT_EQ(1u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));

    Insert("beta", 3);
    // The multi insert adds a second node for the same key, so alpha now holds the values 1 and 4,
    // with beta present to show that the range stops at the right place.
    Node *twin = Insert("alpha", 4, nullptr, true);
    ASSERT_NE(nullptr, twin);
    EXPECT_EQ(2u, Count("alpha"));
    CheckInvariants(&map_);

    ZelString key;
    ZelStringConstructCStr(&key, "alpha", nodes_.get());
    Node *rangeFirst;
    Node *rangeLast;
    ZelUnorderedMapEqualRange(ZelString, ZelVoidPtr)(&map_, &key, &rangeFirst, &rangeLast);
    // A set, so this test does not depend on which of the equal keys comes first; the order is
    // checked in the model test.
    std::set<ZelVoidPtr> values;
    for (Node *n = rangeFirst; n != rangeLast; n = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(n))
        values.insert(n->value.second);
    EXPECT_EQ((std::set<ZelVoidPtr>{(ZelVoidPtr)1, (ZelVoidPtr)4}), values);
    EXPECT_EQ(2u, ZelUnorderedMapEraseKey(ZelString, ZelVoidPtr)(&map_, &key));
    EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&map_, &key));
    // For an absent key both ends of the range are the map's end, so a loop over it runs zero
    // times.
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
    // Builds a lower-case key that depends on its length: length 3 gives offsets 3, 10 and 17,
    // which is "dkr". The lengths all differ, so no two stored keys are equal.
    auto text = [](ZelUint32 length) {
        std::string t;
        for (ZelUint32 i = 0; i < length; ++i)
            t.push_back((char)('a' + (i * 7 + length) % 26));
        return t;
    };
    // Returns the stored value, or null when the key is absent. The two cannot be confused because
    // the values are the lengths, which start at 1.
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
        // Flipping bit 0x20 turns a lower-case letter into its capital, and no stored key has
        // capitals, so each altered key must be missing. Lengths 1 to 40 give 820 such lookups.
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
    // 60 keys over 17 buckets must put at least four in some bucket, so a shared pair is certain
    // to exist.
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
        // The bucket that supplies the shared pair never supplies the lone key. The lone key's
        // bucket may have other candidates in byBucket, but only its first is inserted.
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
    // The bucket's only node is gone, so its first pointer must return to the end node and not
    // keep the erased address.
    EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), bucket->first);

    ZelStringConstructCStr(&s, shared1.c_str(), nodes_.get());
    bucket = map_.buckets.begin + ZelStringHash(&s) % 17;
    ZelStringDestruct(&s);
    // The successor is read before the erase, since head cannot be followed once it is freed. Both
    // keys share the bucket, so second is the other key and must become the bucket's first.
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
    // The 20 numbered keys plus this second k3 make 21 entries, so copying must keep repeated keys
    // as well.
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
    // Clearing drops the entries but keeps the bucket array, so the count still matches the source
    // map.
    EXPECT_EQ(BucketCount(&map_), BucketCount(&target));
    CheckInvariants(&target);
    ZelUnorderedMapBucketCountRange(ZelString, ZelVoidPtr)(&target, &smallest, &largest);
    EXPECT_EQ(0u, smallest);
    EXPECT_EQ(0u, largest);

    // A failed assign leaves the target as it was.
    ZelUnorderedMapAssign(ZelString, ZelVoidPtr)(&target, &copy);
    Insert("only-in-map", 5);
    // Each round fails one request later than the last, so the assign is interrupted at every
    // stage until one run gets through. A node and a key buffer for each of 22 entries make about
    // 44 requests, well under the bound.
    for (int n = 1; n < 100; ++n)
    {
        nodes_.FailAt(n);
        ZelUnordered_ZelString__ZelVoidPtr *done = ZelUnorderedMapAssign(ZelString, ZelVoidPtr)(&target, &map_);
        nodes_.StopFailing();
        CheckInvariants(&target);
        if (done != nullptr)
            break;
        // The target still has its 21 old entries after a failure; the source has 22, so a
        // half-finished copy would show in the size or in the invariants.
        EXPECT_EQ(21u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));
    }
    EXPECT_EQ(22u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));

    Node *first = ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(&target);
    Node *end = ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&target);
    // Erasing up to the end returns the end, and the whole-list range must leave every bucket
    // empty too.
    EXPECT_EQ(end, ZelUnorderedMapEraseRange(ZelString, ZelVoidPtr)(&target, first, end));
    EXPECT_EQ(0u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&target));
    CheckInvariants(&target);

    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&target);
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&copy);
}

// Entries change owner without being copied, so a swap is possible only if each map can later free
// what it received. Otherwise it returns false and both maps stay as they were.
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

    // Only the bucket allocator differs here; the node allocator is shared, and that one mismatch
    // is enough to refuse the swap.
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
    // The third key asks for 3 buckets, and that request is refused. The map goes on with 2
    // buckets, which costs longer runs but loses no entry.
    ASSERT_NE(nullptr, Insert("c", 3));
    buckets_.StopFailing();
    EXPECT_EQ(2u, BucketCount(&map_));
    EXPECT_EQ(3u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
    CheckInvariants(&map_);
    // A refused node fails the insert and changes nothing.
    ZelString k;
    // This key is built on buckets_, so the copy's buffer does not come from nodes_ and the
    // failure set below hits the node itself.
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
    // With no buckets to look at, the smallest count stays at the maximum value and the largest at
    // 0, as in a search for minimum and maximum over nothing. A cleared map differs: it has
    // buckets, so both are 0.
    EXPECT_EQ(0xFFFFFFFFu, smallest);
    EXPECT_EQ(0u, largest);
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&failed);
}

// The list order the map's rules give, kept with std::list: an insert first
// grows the buckets to the first prime at or above size + 1; a rehash moves
// the chain run by run (adjacent equal keys) in front of each run's new
// bucket, so a bucket's later runs stand in front; a new key goes after its
// bucket's run (an empty bucket's at the list's end), a repeated one of a
// multi insert before the first equal key.
class OrderModel
{
public:
    // Starts with two empty buckets, like a map built with hint 0. An empty bucket holds
    // list_.end(), which std::list keeps valid through inserts and splices.
    explicit OrderModel(ZelUint32 (*hash)(const std::string &)) : hash_(hash), buckets_(2, Bucket{list_.end(), 0}) {}

    void Insert(const std::string &key, ZelUintPtr value, bool multi)
    {
        // Growth comes before the search for the key, so even a refused repeat can enlarge the
        // array: with 2 entries in 2 buckets, repeating one still grows to 3. The bucket reference
        // is taken afterwards because a rehash replaces the array.
        Rehash((ZelUint32)list_.size() + 1);
        Bucket &b = buckets_[hash_(key) % buckets_.size()];
        Entries::iterator node = b.first;
        Entries::iterator equal = list_.end();
        // Leaves node one past the bucket's run, where a new key belongs, while equal stops at the
        // first match. In an empty bucket node is already list_.end().
        for (ZelUint32 i = 0; i < b.count; ++i, ++node)
            if (node->first == key && equal == list_.end())
                equal = node;
        if (equal != list_.end() && !multi)
            return;
        Entries::iterator position = equal != list_.end() ? equal : node;
        Entries::iterator added = list_.insert(position, {key, value});
        // The bucket's first moves only if the new entry stands in front of it. In a run a, b, a
        // second a goes before a and becomes first; a second b goes between them and a stays
        // first.
        if (b.count == 0 || position == b.first)
            b.first = added;
        ++b.count;
    }

    // The entries in list order and, per bucket, the position of its first
    // entry in that order (-1 when empty) and its count.
    std::vector<std::pair<std::string, ZelUintPtr>> Entries_() const { return {list_.begin(), list_.end()}; }
    std::vector<std::pair<long, ZelUint32>> Buckets() const
    {
        std::vector<std::pair<long, ZelUint32>> out;
        // Iterators of two lists cannot be compared, so each bucket is reduced to a position, with
        // -1 for an empty one.
        for (const Bucket &b : buckets_)
            out.push_back({b.count == 0 ? -1L : (long)std::distance(list_.begin(), Entries::const_iterator(b.first)),
                           b.count});
        return out;
    }

private:
    typedef std::list<std::pair<std::string, ZelUintPtr>> Entries;
    struct Bucket
    {
        Entries::iterator first;
        ZelUint32 count;
    };

    // Only grows; a smaller request leaves buckets and order as they are.
    void Rehash(ZelUint32 n)
    {
        if (buckets_.size() >= n)
            return;
        // Splicing moves nodes without copying, which leaves list_ empty, so each new bucket can
        // start at its end.
        Entries parked;
        parked.splice(parked.end(), list_);
        buckets_.assign(ZelUnorderedBucketCountFor(n), Bucket{list_.end(), 0});
        // Take a, c, b with a and b in one new bucket and c in another: a goes to the end, c after
        // it, then b in front of a, giving b, a, c. Runs of one bucket thus come out in reverse
        // order.
        while (!parked.empty())
        {
            Entries::iterator last = std::next(parked.begin());
            ZelUint32 length = 1;
            while (last != parked.end() && last->first == parked.begin()->first)
            {
                ++last;
                ++length;
            }
            Entries::iterator first = parked.begin();
            Bucket &b = buckets_[hash_(first->first) % buckets_.size()];
            // After the splice, first still names the same node, now in list_, so it can serve as
            // the bucket's new first.
            list_.splice(b.first, parked, first, last);
            b.first = first;
            b.count += length;
        }
    }

    ZelUint32 (*hash_)(const std::string &);
    // Must stay declared before buckets_: members are built in declaration order, and the
    // constructor fills the buckets with list_.end().
    Entries list_;
    std::vector<Bucket> buckets_;
};

// Calls the map's own hash so that model and map agree on bucket numbers; the model checks the
// order, not the hash. The default allocator keeps this work out of the test allocators' records.
ZelUint32 TextHash(const std::string &key)
{
    ZelString s;
    ZelStringConstructCStrLen(&s, key.data(), (ZelUint32)key.size(), ZelAllocatorGetDefault());
    ZelUint32 hash = ZelStringHash(&s);
    ZelStringDestruct(&s);
    return hash;
}

// Few values, so that buckets hold several runs and runs several nodes.
ZelUint32 LengthHash(const std::string &key)
{
    return (ZelUint32)key.size() % 5u;
}

// The same formula as LengthHash for the map's key type. The two must change together, or model
// and map would put keys in different buckets.
ZelUint32 LengthHashOf(const ZelString *key)
{
    return ZelStringLength(key) % 5u;
}

// After every insert, the map's list order, bucket firsts and counts are
// the ones the rules give, through every growth of the buckets, for keys of
// every hashing path (under 8 bytes, 8 ... 64, longer) and with repeated keys.
TEST_F(ZelUnorderedTest, ListOrderFollowsTheRehashRules)
{
    // Pairs the hash given to the map with its equivalent for the model's std::string keys.
    struct Case
    {
        const char *name;
        ZelUnorderedHash_ZelString__ZelVoidPtr hash;
        ZelUint32 (*modelHash)(const std::string &);
        int keys;
        int repeatEvery;  // every n-th insert repeats an earlier key, multi or not
    };
    const Case cases[] = {
        {"string hash", ZelStringHash, TextHash, 300, 7},
        {"string hash, unique", ZelStringHash, TextHash, 600, 0},
        {"colliding hash", LengthHashOf, LengthHash, 120, 3},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelUnordered_ZelString__ZelVoidPtr m;
        ASSERT_NE(nullptr, ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(&m, c.hash, 0, buckets_.get(), nodes_.get()));
        OrderModel model(c.modelHash);
        std::vector<std::string> inserted;
        for (int i = 0; i < c.keys; ++i)
        {
            std::string key;
            // Odd steps use the multi insert and even ones the plain insert, so a repeated key is
            // added at step 13 but refused at step 6.
            bool multi = (i % 2) == 1;
            // The zero test comes first because a remainder by 0 is undefined. A value of 7 picks
            // steps 6, 13, 20 and so on. Other steps build a new key from the step number plus 0
            // to 70 letters: step 1 gives k7919 and 13 letters, 18 bytes in all.
            if (c.repeatEvery != 0 && i % c.repeatEvery == c.repeatEvery - 1)
                key = inserted[(i * 31) % inserted.size()];
            else
                key = std::string("k") + std::to_string(i * 7919) + std::string((i * 13) % 71, (char)('a' + i % 26));
            inserted.push_back(key);
            // The value is the step number plus one, so entries with equal keys can be told apart
            // and their order compared.
            Node *node = Insert(key.c_str(), (ZelUintPtr)(i + 1), nullptr, multi, &m);
            ASSERT_NE(nullptr, node);
            model.Insert(key, (ZelUintPtr)(i + 1), multi);

            std::vector<std::pair<std::string, ZelUintPtr>> entries;
            // Turns node addresses into list positions, the form in which the model reports its
            // buckets.
            std::map<const Node *, long> position;
            Node *end = ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&m);
            for (Node *n = ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(&m); n != end;
                 n = ZelUnorderedMapIteratorNext(ZelString, ZelVoidPtr)(n))
            {
                position[n] = (long)entries.size();
                entries.push_back({Key(n), (ZelUintPtr)n->value.second});
            }
            // Compared after every step, so a failure names the first insert at which the orders
            // part.
            ASSERT_EQ(model.Entries_(), entries) << "after insert " << i;
            std::vector<std::pair<long, ZelUint32>> buckets;
            for (ZelUint32 b = 0; b < BucketCount(&m); ++b)
            {
                const ZelUnorderedBucket_ZelString__ZelVoidPtr &bucket = m.buckets.begin[b];
                // The value -2 marks an empty bucket that does not point at the end. The model
                // never produces it, so the comparison below fails.
                buckets.push_back({bucket.count == 0 ? (bucket.first == end ? -1L : -2L) : position[bucket.first],
                                   bucket.count});
            }
            ASSERT_EQ(model.Buckets(), buckets) << "after insert " << i;
            ASSERT_EQ((ZelUint32)entries.size(), ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&m));
        }
        ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&m);
    }
}

// A key copied into its node keeps its bytes, length and the source's
// allocator and gets a buffer of exactly length + 1 bytes, at every length
// the copy treats apart; an empty key takes no buffer.
TEST_F(ZelUnorderedTest, KeysAreCopiedWhole)
{
    const ZelUint32 lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64, 65, 200};
    for (ZelUint32 length : lengths)
    {
        SCOPED_TRACE(length);
        std::string text;
        // Bytes run from 1 to 250, so no zero byte can pass for the terminator, and values above
        // 127 are covered too.
        for (ZelUint32 i = 0; i < length; ++i)
            text.push_back((char)(1 + (i * 37 + length) % 250));
        // Only key buffers come from this allocator; the nodes come from nodes_. Its log therefore
        // shows the key copy alone.
        ZelTextTestAllocator keys;
        ZelString k;
        ZelStringConstructCStrLen(&k, text.data(), length, keys.get());
        ZelVoidPtr v = nullptr;
        ZelPair_ZelString__ZelVoidPtr pair;
        ZelPairConstruct(ZelString, ZelVoidPtr)(&pair, &k, &v);
        // Cleared after the key and the pair are built, so just the insert's requests remain: one
        // of 8 bytes for length 7, none for length 0.
        keys.ClearLog();
        size_t held = keys.outstanding();
        Node *node = ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&map_, &pair, nullptr);
        ASSERT_NE(nullptr, node);
        const ZelString &stored = node->value.first;
        EXPECT_EQ(text, Key(node));
        EXPECT_EQ('\0', ZelStringCStr(&stored)[length]);
        EXPECT_EQ(keys.get(), ZelStringGetAllocator(&stored));
        EXPECT_EQ(length, stored.capacity);
        EXPECT_EQ(length == 0 ? std::vector<ZelUint32>{} : std::vector<ZelUint32>{length + 1}, keys.sizes());
        // Must happen while keys is alive, as the node's key gives its buffer back to that
        // allocator; the next check confirms that it did.
        ZelUnorderedMapErase(ZelString, ZelVoidPtr)(&map_, node);
        EXPECT_EQ(held, keys.outstanding());
        ZelPairDestruct(ZelString, ZelVoidPtr)(&pair);
        ZelStringDestruct(&k);
    }
}

// A key that cannot be copied (its buffer refused, or longer than its
// allocator takes) fails the insert after one request, leaving nothing
// behind; a key just within the allocator's limit goes in.
TEST_F(ZelUnorderedTest, AKeyThatCannotBeCopiedFailsTheInsert)
{
    struct Case
    {
        const char *name;
        ZelUint32 maxSize;
        bool refuse;
        ZelUint32 length;
        bool inserts;
    };
    // A copy needs length + 1 bytes, so a key of 20 needs 21: a limit of 20 is one short and a
    // limit of 21 just fits.
    const Case cases[] = {
        {"buffer refused", 0xFFFFFFFFu, true, 19, false},
        {"buffer refused, long key", 0xFFFFFFFFu, true, 90, false},
        {"over the allocator's limit", 20, false, 20, false},
        {"at the allocator's limit", 21, false, 20, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelTextTestAllocator keys(c.maxSize);
        // A key over a caller's buffer may be longer than its allocator
        // takes; the pair holds it as it is.
        char text[128];
        memset(text, 'q', sizeof(text));
        ZelPair_ZelString__ZelVoidPtr pair;
        // Building the key in place over the array asks nothing of keys, so the requests counted
        // below are the insert's own.
        ASSERT_NE(nullptr, ZelStringConstructInBuffer(&pair.first, text, c.length, sizeof(text), keys.get()));
        pair.second = nullptr;
        if (c.refuse)
            keys.FailAt(1);
        Node *node = ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&map_, &pair, nullptr);
        keys.StopFailing();
        EXPECT_EQ(c.inserts, node != nullptr);
        // A refused buffer still counts as one request. A key over the limit expects 0, because it
        // is turned down before anything is asked for.
        EXPECT_EQ(c.refuse || c.inserts ? 1 : 0, keys.requests());
        EXPECT_EQ(c.inserts ? 1u : 0u, ZelUnorderedMapSize(ZelString, ZelVoidPtr)(&map_));
        CheckInvariants(&map_);
        if (node != nullptr)
        {
            EXPECT_EQ(std::string(c.length, 'q'), Key(node));
            ZelUnorderedMapErase(ZelString, ZelVoidPtr)(&map_, node);
        }
        // Every case must end with an empty list, since the next one uses the same map.
        EXPECT_EQ(ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&map_), ZelUnorderedMapBegin(ZelString, ZelVoidPtr)(&map_));
    }
}

TEST(ZelListTest, InsertEraseSpliceAssignSwap)
{
    ZelTextTestAllocator heap;
    ZelList_ZelPair_ZelString__ZelVoidPtr a, b;
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&a, heap.get());
    ZelListConstruct(ZelPair_ZelString__ZelVoidPtr)(&b, heap.get());
    EXPECT_TRUE(ZelListEmpty(ZelPair_ZelString__ZelVoidPtr)(&a));
    // Appends by inserting before the end node, and drops its temporaries because the list keeps
    // its own copy.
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
    // Moves the range from 2 to the end of the first list in front of x, so 1, 2, 3 and x, y
    // become 1 and 2, 3, x, y.
    ZelListSplice(ZelPair_ZelString__ZelVoidPtr)(&b, ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&b), &a, two, ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&a));
    EXPECT_EQ("1", keys(&a));
    EXPECT_EQ("23xy", keys(&b));
    // Assigns over a shorter list, 1 entry replaced by 4. The next assign goes the other way, 4
    // replaced by 3, so a leftover entry would show.
    ASSERT_NE(nullptr, ZelListAssign(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("23xy", keys(&a));
    ZelListErase(ZelPair_ZelString__ZelVoidPtr)(&b, ZelListBegin(ZelPair_ZelString__ZelVoidPtr)(&b));
    ASSERT_NE(nullptr, ZelListAssign(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("3xy", keys(&a));
    ZelListClear(ZelPair_ZelString__ZelVoidPtr)(&b);
    EXPECT_TRUE(ZelListSwap(ZelPair_ZelString__ZelVoidPtr)(&a, &b));
    EXPECT_EQ("", keys(&a));
    EXPECT_EQ("3xy", keys(&b));
    // Adding after the swap shows that the emptied list is still properly joined to its own end
    // node.
    add(&a, "q");
    EXPECT_EQ("q", keys(&a));
    ZelList_ZelPair_ZelString__ZelVoidPtr c;
    ASSERT_NE(nullptr, ZelListConstructCopy(ZelPair_ZelString__ZelVoidPtr)(&c, &b));
    EXPECT_EQ("3xy", keys(&c));
    // Stepping back from the end must reach the last entry, which checks the backward links that
    // the forward walks do not use.
    EXPECT_EQ("y", Key(ZelListIteratorPrev(ZelPair_ZelString__ZelVoidPtr)(ZelListEnd(ZelPair_ZelString__ZelVoidPtr)(&c))));
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&c);
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&a);
    ZelListDestruct(ZelPair_ZelString__ZelVoidPtr)(&b);
}

// EXPECT_DEATH runs the splice in a child process and matches the pattern against its error
// output. The source range is empty, so the allocators must be compared even when there is nothing
// to move.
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
