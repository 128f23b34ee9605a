#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRandom.h"

using zeltest::OsScope;

TEST(ZelRandom, ServesSmallRequestsFromThePool)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    // Others may already have drawn (the log's key); start from a used-up pool.
    ZelByte sink[ZEL_RANDOM_POOL_SIZE];
    ASSERT_TRUE(ZelRandomGetBytes(sink, ZelRandomGetPoolRemaining()));
    ZelUint32 generated = ZelRandomGetGenerateCount();

    EXPECT_TRUE(ZelRandomGetBytes(nullptr, 0));
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated);

    ZelByte id[12];
    ASSERT_TRUE(ZelRandomGetBytes(id, sizeof(id)));
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated + 1);  // refilled once
    EXPECT_EQ(ZelRandomGetPoolRemaining(), ZEL_RANDOM_POOL_SIZE - 12);
    ASSERT_TRUE(ZelRandomGetBytes(id, sizeof(id)));
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated + 1);

    // 1,200 bytes: 1,000 straight from the generator, 200 from the pool.
    std::vector<ZelByte> large(1200);
    ASSERT_TRUE(ZelRandomGetBytes(large.data(), 1200));
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated + 3);
    EXPECT_EQ(ZelRandomGetPoolRemaining(), ZEL_RANDOM_POOL_SIZE - 12 - 12 - 200);

    // 500 with fewer left: the rest is discarded and a fresh pool used whole.
    ASSERT_TRUE(ZelRandomGetBytes(large.data(), ZEL_RANDOM_POOL_SIZE));
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated + 4);
    EXPECT_EQ(ZelRandomGetPoolRemaining(), 0u);

    ZelRandomSource source;
    ZelRandomSourceGetDefault(&source);
    EXPECT_TRUE(ZelRandomSourceGetBytes(&source, id, sizeof(id)));
}

TEST(ZelRandom, ConcurrentCallersNeverShareBytes)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    const int kThreads = 4, kDraws = 500;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; i++) {
                char id[16];
                ASSERT_TRUE(ZelRandomGetBytes(id, sizeof(id)));
                drawn[t].emplace_back(id, sizeof(id));
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    std::set<std::string> unique;
    for (const auto &list : drawn)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), (size_t)kThreads * kDraws);
}

TEST(ZelRandom, HookReplacesTheGeneratorUntilRemoved)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    struct Counter
    {
        ZelByte next = 0;
        ZelBool fail = ZEL_FALSE;
    } counter;
    ZelRandomSetHook(
        [](void *context, void *buffer, ZelUint32 count) -> ZelBool {
            auto *c = static_cast<Counter *>(context);
            for (ZelUint32 i = 0; i < count; i++) {
                static_cast<ZelByte *>(buffer)[i] = c->next++;
            }
            return !c->fail;
        },
        &counter);
    ZelUint32 generated = ZelRandomGetGenerateCount();
    ZelUint32 remaining = ZelRandomGetPoolRemaining();

    ZelByte bytes[4];
    ASSERT_TRUE(ZelRandomGetBytes(bytes, 4));
    EXPECT_EQ(std::string(bytes, bytes + 4), std::string("\x00\x01\x02\x03", 4));
    ZelRandomSource source;
    ZelRandomSourceGetDefault(&source);
    ASSERT_TRUE(ZelRandomSourceGetBytes(&source, bytes, 2));
    EXPECT_EQ(bytes[0], 4);
    counter.fail = ZEL_TRUE;
    EXPECT_FALSE(ZelRandomGetBytes(bytes, 1));  // the hook's failure is the caller's
    // Neither the pool nor the generator was touched.
    EXPECT_EQ(ZelRandomGetGenerateCount(), generated);
    EXPECT_EQ(ZelRandomGetPoolRemaining(), remaining);

    ZelRandomSetHook(nullptr, nullptr);
    ASSERT_TRUE(ZelRandomGetBytes(bytes, 4));
    EXPECT_EQ(counter.next, 7);
}
