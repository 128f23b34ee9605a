// The log form of personal strings and the ordered string map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZelClientUtils.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// What openssl prints for the HMAC-SHA1 of text under key (hex digits).
std::string OpensslHmacSha1(const std::string &hexKey, const std::string &text)
{
    // printf '%s' adds no newline, which would otherwise become part of the digested bytes. The
    // text stands between single quotes in a shell command, so it must contain none itself.
    std::string command = "printf '%s' '" + text + "' | openssl dgst -sha1 -mac HMAC -macopt hexkey:" + hexKey;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    char line[256] = {};
    // Only the first line is read. A command that prints nothing gives an empty string, which the
    // caller's length check turns into a failure.
    std::string output = fgets(line, sizeof(line), pipe) != nullptr ? line : "";
    pclose(pipe);
    // The digest follows the last space of a line such as "SHA1(stdin)= 3f0c...". A line without a
    // space is taken whole, so both ways of printing it work.
    size_t at = output.rfind(' ');
    std::string digest = at == std::string::npos ? output : output.substr(at + 1);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r'))
        digest.pop_back();
    return digest;
}

// Puts a known key into the log module for each test and gives back the confidentiality level
// found at the start, since the level belongs to no object and would carry over into later tests.
class UnreadableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        // The products are cut to a byte: 0x11, 0x22 and so on up to 0xFF at i = 14, then 0x110
        // becomes 0x10 at i = 15 and the last, 0x154, becomes 0x54.
        for (int i = 0; i < 20; i++)
            key_[i] = (ZelByte)(0x11 * (i + 1));
        ASSERT_TRUE(ZelLogSetObfuscationKey(key_, sizeof(key_)));
        level_ = ZelLogGetConfidentialityLevel();
    }
    void TearDown() override { ZelLogSetConfidentialityLevel(level_); }

    std::string HexKey() const
    {
        std::string hex;
        // Two digits and the terminator. The %02x keeps a leading zero, so every byte takes
        // exactly two digits and the 20 bytes give 40.
        char digits[3];
        for (ZelByte b : key_)
        {
            snprintf(digits, sizeof(digits), "%02x", b);
            hex += digits;
        }
        return hex;
    }

    // As a member it is still alive when TearDown puts the level back.
    zeltest::OsScope os_;
    ZelByte key_[20];
    ZelUint32 level_ = 0;
};

// Compares the digest with one computed by a separate program, so a mistake in the library's own
// SHA-1 or HMAC code cannot cancel itself out.
TEST_F(UnreadableTest, LevelOneGivesTheKeyedDigestAndLevelZeroTheText)
{
    const std::string expected = OpensslHmacSha1(HexKey(), "alice");
    // SHA-1 gives 20 bytes, so 40 hex digits. This also stops the test here when openssl could not
    // be run and the expected string is empty.
    ASSERT_EQ(40u, expected.size());

    ZelLogSetConfidentialityLevel(1);
    char buffer[64];
    ASSERT_TRUE(ZelClientUtilsGetUnreadableCharInCharOut("alice", buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_EQ(expected, buffer);
    // The same input again must give the same digest, so the first call may leave nothing behind
    // that changes the second.
    ASSERT_TRUE(ZelClientUtilsGetUnreadableCharInCharOut("alice", buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_EQ(expected, buffer);

    ZelString alice;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&alice, "alice", ZelAllocatorGetDefault()));
    char small[16];
    // The fill leaves no zero byte in the buffer, so the terminator that the comparison below
    // relies on must come from the call.
    memset(small, 'x', sizeof(small));
    ASSERT_TRUE(ZelClientUtilsGetUnreadableStringInCharOut(&alice, small, sizeof(small), ZelAllocatorGetDefault()));
    // A buffer that is too short is no failure: of the 40 digits the first 15 are kept and the
    // 16th byte is the terminator.
    EXPECT_EQ(expected.substr(0, 15), small);

    // The level is looked up on each call, not fixed when the key is set: the same inputs now come
    // back as plain text.
    ZelLogSetConfidentialityLevel(0);
    ASSERT_TRUE(ZelClientUtilsGetUnreadableStringInCharOut(&alice, buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_STREQ("alice", buffer);
    ASSERT_TRUE(ZelClientUtilsGetUnreadableCharInCharOut("alice", buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_STREQ("alice", buffer);
    ZelStringDestruct(&alice);
}

TEST_F(UnreadableTest, FailuresWriteTheEmptyStringAndWarn)
{
    ZelLogSetConfidentialityLevel(1);
    zeltest::CapturingListener log;
    char buffer[64];

    // Old content makes the check meaningful: a failing call that left the buffer alone would
    // still show "stale".
    strcpy(buffer, "stale");
    EXPECT_FALSE(ZelClientUtilsGetUnreadableCharInCharOut("", buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_STREQ("", buffer);
    ZelString empty;
    ASSERT_NE(nullptr, ZelStringConstructDefault(&empty, ZelAllocatorGetDefault()));
    strcpy(buffer, "stale");
    EXPECT_FALSE(ZelClientUtilsGetUnreadableStringInCharOut(&empty, buffer, sizeof(buffer), ZelAllocatorGetDefault()));
    EXPECT_STREQ("", buffer);
    ZelStringDestruct(&empty);
    // One warning for the empty C string and one for the empty ZelString, so both entry points
    // report the same message.
    EXPECT_EQ(2u, log.Find(ZEL_LOG_LEVEL_WARNING, "No valid string to convert to unreadable").size());

    // Every allocation the text form needs refused in turn.
    ZelRuntimeTestAllocator allocator;
    bool failedOnce = false;
    // failAt moves the refusal one allocation further each round. The first round that succeeds
    // has outlasted the allocations the call makes, and ends the loop.
    for (long failAt = 1; failAt < 10; failAt++)
    {
        allocator.FailAt(failAt);
        strcpy(buffer, "stale");
        ZelBool ok = ZelClientUtilsGetUnreadableCharInCharOut("alice", buffer, sizeof(buffer), allocator.Get());
        // Checked before looking at the result, because temporaries must be released on success as
        // well as on each failure path.
        EXPECT_EQ(0, allocator.Outstanding());
        if (ok)
        {
            EXPECT_EQ(40u, strlen(buffer));
            break;
        }
        failedOnce = true;
        EXPECT_STREQ("", buffer);
    }
    // Without this the loop would also pass if the call ignored the given allocator and succeeded
    // in the first round.
    EXPECT_TRUE(failedOnce);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "ZelStringConstructDefault failed").empty());
}

// --- the ordered map ---

struct MapScope
{
    // The destructor frees the map even when a failed ASSERT returns from the middle of a test.
    explicit MapScope(ZelAllocator *allocator) { ZelMap_ZelString__ZelStringConstruct(&map, allocator); }
    ~MapScope() { ZelMap_ZelString__ZelStringDestruct(&map); }
    ZelMap_ZelString__ZelString map;
};

// Takes its memory from the default allocator, so building a key neither uses up a refusal armed
// on a test allocator nor shows in its outstanding count.
struct Str
{
    explicit Str(const std::string &text) { ZelStringConstructCStrLen(&s, text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    ZelString s;
};

ZelMapNode_ZelString__ZelString *Insert(ZelMap_ZelString__ZelString *map, const std::string &key,
                                        const std::string &value, ZelBool *inserted = nullptr)
{
    // Both strings are destroyed on return while callers go on reading the returned node, so the
    // map has to hold copies of its own.
    Str k(key), v(value);
    return ZelMap_ZelString__ZelStringInsert(map, &k.s, &v.s, inserted);
}

// Flattens the map in iteration order, so that one vector comparison checks keys, values and order
// together.
std::vector<std::pair<std::string, std::string>> Entries(const ZelMap_ZelString__ZelString *map)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto *n = ZelMap_ZelString__ZelStringFirst(map); n != nullptr; n = ZelMap_ZelString__ZelStringNext(n))
        entries.emplace_back(std::string(ZelStringCStr(&n->key), ZelStringLength(&n->key)),
                             std::string(ZelStringCStr(&n->value), ZelStringLength(&n->value)));
    return entries;
}

// Checks links, parents, heights and the balance of every node; the height.
ZelUint32 CheckSubtree(const ZelMapNode_ZelString__ZelString *node, const ZelMapNode_ZelString__ZelString *parent,
                       ZelMapNode_ZelString__ZelString *const *link, ZelUint32 *count, bool *ok)
{
    // An empty subtree has height 0, which makes a leaf's height 1.
    if (node == nullptr)
        return 0;
    // link is the address of the pointer that leads to this node: the map's root field, or the
    // left or right field of the parent. A rotation, erase or swap that forgets to update it is
    // caught here.
    if (node->parent != parent || node->link != link || *link != node)
        *ok = false;
    ZelUint32 l = CheckSubtree(node->left, node, &node->left, count, ok);
    ZelUint32 r = CheckSubtree(node->right, node, &node->right, count, ok);
    // The heights are unsigned, so the smaller is taken from the larger. Subtrees of 2 and 1 pass
    // with a node height of 3; 2 and 0 fail the balance.
    if ((l > r ? l - r : r - l) > 1 || node->height != 1 + std::max(l, r))
        *ok = false;
    ++*count;
    return node->height;
}

// Judges structure only, not key order, which the tests check through Entries or a reference map.
// Comparing the visited nodes with the stored count finds entries lost from the tree.
bool Consistent(const ZelMap_ZelString__ZelString *map)
{
    bool ok = true;
    ZelUint32 count = 0;
    CheckSubtree(map->root, nullptr, &map->root, &count, &ok);
    return ok && count == map->count;
}

TEST(ClientUtilsMap, IteratesInKeyOrderAndKeepsTheFirstValue)
{
    MapScope m(ZelAllocatorGetDefault());
    ZelBool inserted = ZEL_FALSE;
    ASSERT_NE(nullptr, Insert(&m.map, "b", "2", &inserted));
    EXPECT_TRUE(inserted);
    ASSERT_NE(nullptr, Insert(&m.map, "a", "1", &inserted));
    ASSERT_NE(nullptr, Insert(&m.map, "ab", "3", &inserted));
    // A key already present yields its existing node, with inserted cleared and the old value
    // kept.
    auto *again = Insert(&m.map, "a", "changed", &inserted);
    ASSERT_NE(nullptr, again);
    EXPECT_FALSE(inserted);
    EXPECT_STREQ("1", ZelStringCStr(&again->value));
    EXPECT_EQ(3u, ZelMap_ZelString__ZelStringSize(&m.map));
    using Entry = std::pair<std::string, std::string>;
    // "a" comes before "ab": when one key is a prefix of the other, the shorter sorts first.
    EXPECT_EQ((std::vector<Entry>{{"a", "1"}, {"ab", "3"}, {"b", "2"}}), Entries(&m.map));
    EXPECT_TRUE(Consistent(&m.map));

    // Bounds and the backward walk.
    Str aa("aa"), ab("ab"), c("c");
    // "aa" is absent and lies between "a" and "ab", so its lower bound is the next key, "ab". For
    // a present key the lower bound is the key itself and the upper bound the one after it.
    EXPECT_STREQ("ab", ZelStringCStr(&ZelMap_ZelString__ZelStringLowerBound(&m.map, &aa.s)->key));
    EXPECT_STREQ("ab", ZelStringCStr(&ZelMap_ZelString__ZelStringLowerBound(&m.map, &ab.s)->key));
    EXPECT_STREQ("b", ZelStringCStr(&ZelMap_ZelString__ZelStringUpperBound(&m.map, &ab.s)->key));
    EXPECT_EQ(nullptr, ZelMap_ZelString__ZelStringUpperBound(&m.map, &c.s));
    EXPECT_EQ(nullptr, ZelMap_ZelString__ZelStringFind(&m.map, &aa.s));
    EXPECT_EQ(1u, ZelMap_ZelString__ZelStringCount(&m.map, &ab.s));
    ZelMapNode_ZelString__ZelString *first, *last;
    // The range is half open: first is the matching node, last the node after it. As keys are
    // unique it spans at most one entry.
    ZelMap_ZelString__ZelStringEqualRange(&m.map, &ab.s, &first, &last);
    EXPECT_EQ(ZelMap_ZelString__ZelStringFind(&m.map, &ab.s), first);
    EXPECT_EQ(ZelMap_ZelString__ZelStringNext(first), last);
    auto *back = ZelMap_ZelString__ZelStringLast(&m.map);
    EXPECT_STREQ("b", ZelStringCStr(&back->key));
    back = ZelMap_ZelString__ZelStringPrevious(back);
    EXPECT_STREQ("ab", ZelStringCStr(&back->key));
    back = ZelMap_ZelString__ZelStringPrevious(back);
    EXPECT_STREQ("a", ZelStringCStr(&back->key));
    EXPECT_EQ(nullptr, ZelMap_ZelString__ZelStringPrevious(back));
}

TEST(ClientUtilsMap, ErasingTheOnlyEntryEmptiesTheMap)
{
    MapScope m(ZelAllocatorGetDefault());
    auto *node = Insert(&m.map, "only", "x");
    ASSERT_NE(nullptr, node);
    // Erase hands back the node that followed the erased one, and null when there was none.
    EXPECT_EQ(nullptr, ZelMap_ZelString__ZelStringErase(&m.map, node));
    EXPECT_EQ(nullptr, m.map.root);
    EXPECT_EQ(0u, m.map.count);
    Str only("only");
    EXPECT_EQ(0u, ZelMap_ZelString__ZelStringEraseKey(&m.map, &only.s));
}

TEST(ClientUtilsMap, RandomOperationsAgreeWithStdMap)
{
    // Each run draws a new seed. The trace prints it with a failure, and setting ZEL_TEST_SEED to
    // that number repeats the same operations.
    unsigned seed = (unsigned)std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    ZelRuntimeTestAllocator allocator;
    {
        MapScope m(allocator.Get());
        std::map<std::string, std::string> reference;
        // Short keys over a small alphabet, so that inserts meet existing
        // keys and erases find them; prefixes exercise the length tie-break.
        auto randomKey = [&random]() {
            // Lengths 1 to 3 over six letters allow 6 + 36 + 216 = 258 keys, so 100000 operations
            // meet each other's keys again and again.
            std::string key(1 + random() % 3, 'a');
            for (char &c : key)
                c = (char)('a' + random() % 6);
            return key;
        };
        for (int i = 0; i < 100000; i++)
        {
            std::string key = randomKey();
            Str k(key);
            // Half of the operations insert, a quarter erase by key and a quarter erase through a
            // bound.
            switch (random() % 4)
            {
            case 0:
            case 1: {
                // The operation's number serves as value, so an insert that wrongly replaced an
                // existing entry would show a different one.
                std::string value = std::to_string(i);
                ZelBool inserted;
                auto *node = Insert(&m.map, key, value, &inserted);
                ASSERT_NE(nullptr, node);
                // emplace also leaves an existing entry alone, so its flag and the stored value
                // are exactly what the map must report.
                bool expected = reference.emplace(key, value).second;
                ASSERT_EQ(expected, (bool)inserted);
                ASSERT_EQ(reference[key], ZelStringCStr(&node->value));
                break;
            }
            case 2:
                ASSERT_EQ(reference.erase(key), ZelMap_ZelString__ZelStringEraseKey(&m.map, &k.s));
                break;
            default: {
                // Erase through a bound, checking the node handed back.
                auto *node = ZelMap_ZelString__ZelStringLowerBound(&m.map, &k.s);
                auto it = reference.lower_bound(key);
                ASSERT_EQ(it == reference.end(), node == nullptr);
                // No key is at or above the drawn one, so there is nothing to erase. The break
                // leaves only the switch, and the checks after it still run.
                if (node == nullptr)
                    break;
                ASSERT_EQ(it->first, ZelStringCStr(&node->key));
                auto *next = ZelMap_ZelString__ZelStringErase(&m.map, node);
                it = reference.erase(it);
                ASSERT_EQ(it == reference.end(), next == nullptr);
                if (next != nullptr)
                {
                    ASSERT_EQ(it->first, ZelStringCStr(&next->key));
                }
                break;
            }
            }
            // Checking the whole tree after each operation names the one that broke it. With at
            // most 258 nodes this stays affordable.
            ASSERT_TRUE(Consistent(&m.map)) << "after operation " << i;
            ASSERT_EQ(reference.size(), m.map.count);
        }
        std::vector<std::pair<std::string, std::string>> expected(reference.begin(), reference.end());
        EXPECT_EQ(expected, Entries(&m.map));
    }
    // Stands outside the inner block, because the map must be destroyed before its memory can be
    // counted as returned.
    EXPECT_EQ(0, allocator.Outstanding());
}

TEST(ClientUtilsMap, RefusedAllocationsLeaveTheMapAsItWas)
{
    ZelRuntimeTestAllocator allocator;
    {
        MapScope m(allocator.Get());
        // Five entries with three allocations each give a copy 15 places to fail, which is the
        // range of the second loop below.
        for (const char *key : {"m", "f", "t", "c", "h"})
            ASSERT_NE(nullptr, Insert(&m.map, key, key));
        const auto before = Entries(&m.map);
        const long outstanding = allocator.Outstanding();

        // A node, its key and its value: each refused in turn, for a new key
        // and for one already present.
        for (const char *key : {"p", "f"})
            for (long failAt = 1; failAt <= 3; failAt++)
            {
                SCOPED_TRACE(std::string(key) + " " + std::to_string(failAt));
                allocator.FailAt(failAt);
                // Starts as true so that the failing insert has to write false itself.
                ZelBool inserted = ZEL_TRUE;
                // Null is expected for the present key "f" too, at all three refusals: the insert
                // makes node, key and value before it finds that the key exists.
                EXPECT_EQ(nullptr, Insert(&m.map, key, "new", &inserted));
                EXPECT_FALSE(inserted);
                allocator.FailAt(0);
                EXPECT_EQ(before, Entries(&m.map));
                EXPECT_TRUE(Consistent(&m.map));
                EXPECT_EQ(outstanding, allocator.Outstanding());
            }

        // A copy, an assignment and a swap across allocators refused at each
        // of their allocations: nothing left over, the originals unchanged.
        ZelRuntimeTestAllocator other;
        // Declared after its allocator and therefore destroyed first, while that allocator still
        // exists.
        MapScope target(other.Get());
        ASSERT_NE(nullptr, Insert(&target.map, "z", "26"));
        const auto targetBefore = Entries(&target.map);
        for (long failAt = 1; failAt <= 15; failAt++)
        {
            SCOPED_TRACE(failAt);
            allocator.FailAt(failAt);
            ZelMap_ZelString__ZelString copy;
            // Only a successful copy is destructed. After a refusal the constructor itself must
            // have released what it had built, as the outstanding count below shows.
            if (ZelMap_ZelString__ZelStringConstructCopy(&copy, &m.map) != nullptr)
            {
                EXPECT_EQ(before, Entries(&copy));
                EXPECT_TRUE(Consistent(&copy));
                ZelMap_ZelString__ZelStringDestruct(&copy);
            }
            EXPECT_EQ(outstanding, allocator.Outstanding());
            allocator.FailAt(0);

            other.FailAt(failAt);
            if (ZelMap_ZelString__ZelStringSwap(&m.map, &target.map))
            {
                // The refusal may still be pending when the swap succeeds, so it is disarmed
                // before swapping back. The shared checks below then expect the original contents
                // for either outcome.
                other.FailAt(0);
                EXPECT_EQ(before, Entries(&target.map));
                EXPECT_EQ(targetBefore, Entries(&m.map));
                ASSERT_TRUE(ZelMap_ZelString__ZelStringSwap(&m.map, &target.map));
            }
            other.FailAt(0);
            EXPECT_EQ(before, Entries(&m.map));
            EXPECT_EQ(targetBefore, Entries(&target.map));
            EXPECT_TRUE(Consistent(&m.map));
            EXPECT_TRUE(Consistent(&target.map));

            other.FailAt(failAt);
            if (ZelMap_ZelString__ZelStringAssign(&target.map, &m.map) != nullptr)
            {
                EXPECT_EQ(before, Entries(&target.map));
                // Disarmed first, since a refusal that the assignment did not reach could
                // otherwise hit the insert that restores the target.
                other.FailAt(0);
                ZelMap_ZelString__ZelStringClear(&target.map);
                ASSERT_NE(nullptr, Insert(&target.map, "z", "26"));
            }
            other.FailAt(0);
            EXPECT_EQ(targetBefore, Entries(&target.map));
        }

        // A swap under one allocator moves the trees, roots relinked.
        MapScope same(allocator.Get());
        ASSERT_NE(nullptr, Insert(&same.map, "q", "17"));
        // Each root's link points at the root field of its own map, so moving a tree means
        // rewriting that link. Consistent fails for a root that still points into the other map.
        ASSERT_TRUE(ZelMap_ZelString__ZelStringSwap(&m.map, &same.map));
        EXPECT_EQ(before, Entries(&same.map));
        EXPECT_TRUE(Consistent(&same.map));
        EXPECT_TRUE(Consistent(&m.map));
        ZelMap_ZelString__ZelStringClear(&same.map);
        EXPECT_EQ(0u, same.map.count);
    }
    EXPECT_EQ(0, allocator.Outstanding());
}

}  // namespace
