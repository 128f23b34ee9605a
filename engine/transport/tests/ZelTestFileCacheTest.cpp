// The build's cache of files made by outside programs (TestFileCache.h): a
// recipe is made once across processes, processes that make it at the same
// time each get one whole set, a failed make leaves nothing behind, and a
// second request within one process gets a set of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestFileCache.h"

namespace {

using quorveltest::filecache::Provide;
using quorveltest::filecache::ReadAll;

class TestFileCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel-file-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A recipe no other run has used, so its entry is made here.
        recipe_ = "file cache test " + dir_ + "\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Folder(const std::string &name)
    {
        std::filesystem::create_directories(dir_ + "/" + name);
        return dir_ + "/" + name;
    }
    // A make that writes two files naming its maker and counts its runs.
    std::function<bool(const std::string &)> Maker(const std::string &who)
    {
        return [this, who](const std::string &into) {
            std::ofstream(dir_ + "/makes", std::ios::app) << who << "\n";
            std::ofstream(into + "/a.pem") << "a of " << who;
            std::ofstream(into + "/b.key") << "b of " << who;
            return true;
        };
    }
    size_t Makes() const
    {
        std::ifstream in(dir_ + "/makes");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n++;
        return n;
    }

    std::string dir_, recipe_;
};

TEST_F(TestFileCacheTest, MadeOnceAcrossProcessesAndCopiedToEachCaller)
{
    // One child process makes the entry, a second one gets a copy and
    // changes it; this process, asking for the same recipe for the first
    // time, gets the first child's files as they were, without a make.
    const std::string maker = Folder("maker"), changer = Folder("changer"), mine = Folder("mine");
    const std::function<bool()> children[] = {
        [&] { return Provide(recipe_, Maker("maker"), maker); },
        [&] {
            if (!Provide(recipe_, Maker("changer"), changer))
                return false;
            std::ofstream(changer + "/a.pem") << "changed";
            return true;
        },
    };
    for (const auto &child : children)
    {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(child() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(ReadAll(changer + "/a.pem"), "changed");
    ASSERT_TRUE(Provide(recipe_, Maker("parent"), mine));
    EXPECT_EQ(Makes(), 1u);
    EXPECT_EQ(ReadAll(mine + "/a.pem"), "a of maker");
    EXPECT_EQ(ReadAll(mine + "/b.key"), "b of maker");
    EXPECT_FALSE(std::filesystem::exists(mine + "/.recipe"));
}

TEST_F(TestFileCacheTest, ProcessesMakingAtOnceEachGetOneWholeSet)
{
    const int kProcesses = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; i++)
    {
        const std::string into = Folder("p" + std::to_string(i));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(Provide(recipe_, Maker("p" + std::to_string(i)), into) ? 0 : 1);
        pids.push_back(pid);
    }
    for (pid_t pid : pids)
    {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Whoever made it, every process holds both files of one maker, and a
    // later request gets that same set.
    const std::string later = Folder("later");
    ASSERT_TRUE(Provide(recipe_, Maker("later"), later));
    const std::string a = ReadAll(later + "/a.pem");
    ASSERT_EQ(a.rfind("a of p", 0), 0u) << a;
    for (int i = 0; i < kProcesses; i++)
    {
        const std::string into = dir_ + "/p" + std::to_string(i);
        EXPECT_EQ(ReadAll(into + "/a.pem"), a) << i;
        EXPECT_EQ(ReadAll(into + "/b.key"), "b" + a.substr(1)) << i;
    }
    EXPECT_LE(Makes(), (size_t)kProcesses);
}

TEST_F(TestFileCacheTest, FailedMakeLeavesNothingAndARepeatInAProcessIsFresh)
{
    const std::string first = Folder("first"), second = Folder("second"), third = Folder("third");
    EXPECT_FALSE(Provide(
        recipe_,
        [&](const std::string &into) {
            std::ofstream(into + "/a.pem") << "half";
            return false;
        },
        first));
    EXPECT_FALSE(std::filesystem::exists(first + "/a.pem"));
    // The failure cached nothing; within this process the next request of
    // the recipe is another set, as a fresh make would give.
    ASSERT_TRUE(Provide(recipe_, Maker("second"), second));
    ASSERT_TRUE(Provide(recipe_, Maker("third"), third));
    EXPECT_EQ(ReadAll(second + "/a.pem"), "a of second");
    EXPECT_EQ(ReadAll(third + "/a.pem"), "a of third");
    EXPECT_EQ(Makes(), 2u);
}

}  // namespace
