// The shared certificate stores: one store for one list of files while they
// stay as they are, asked for from many threads at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelCsTlsTestPki.h"
#include "ZelCsTlsTrustStore.h"

namespace {

TEST(ZelCsTlsTrustStoreTest, ThreadsAskingAtOnceShareOneStoreReadOnce)
{
    zeltlstest::TestPki pki;
    ASSERT_TRUE(pki.ok());
    ASSERT_TRUE(pki.MakeCa("threads-ca", "/CN=Zel Threads CA"));
    const std::vector<std::string> files = {pki.Path("threads-ca.pem")};
    const unsigned long before = ZelCsTlsTrustStoreReadCountForTest();
    constexpr int kThreads = 8, kAsks = 20;
    std::vector<std::vector<X509_STORE *>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAsks; ++i)
            {
                std::vector<bool> read;
                X509_STORE *store = ZelCsTlsSharedTrustStore(files, 0, &read);
                got[t].push_back(store);
                EXPECT_EQ(read, std::vector<bool>{true});
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::set<X509_STORE *> distinct;
    for (const auto &list : got)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(ZelCsTlsTrustStoreReadCountForTest() - before, 1u);
    for (const auto &list : got)
        for (X509_STORE *store : list)
            X509_STORE_free(store);
}

// A list whose file cannot be read is read again by each asker (a file
// being replaced, say), and kept once it reads whole.
TEST(ZelCsTlsTrustStoreTest, AListThatDidNotReadWholeIsReadAgain)
{
    zeltlstest::TestPki pki;
    ASSERT_TRUE(pki.ok());
    const std::vector<std::string> files = {pki.Path("later-ca.pem")};
    const struct
    {
        bool made;
        std::vector<bool> read;
        unsigned long reads;
    } steps[] = {{false, {false}, 1}, {false, {false}, 1}, {true, {true}, 1}, {true, {true}, 0}};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        if (steps[i].made && i > 0 && !steps[i - 1].made)
            ASSERT_TRUE(pki.MakeCa("later-ca", "/CN=Zel Later CA"));
        const unsigned long before = ZelCsTlsTrustStoreReadCountForTest();
        std::vector<bool> read;
        X509_STORE *store = ZelCsTlsSharedTrustStore(files, 0, &read);
        ASSERT_NE(store, nullptr) << i;
        EXPECT_EQ(read, steps[i].read) << i;
        EXPECT_EQ(ZelCsTlsTrustStoreReadCountForTest() - before, steps[i].reads) << i;
        X509_STORE_free(store);
    }
}

}  // namespace
