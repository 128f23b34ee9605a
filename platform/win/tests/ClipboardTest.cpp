#include "win/Clipboard.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/clipboard-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs the child program; with `hold`, returns once it has the clipboard
  // open and keeps it open until ReleaseChild.
  void StartChild(std::vector<std::string> args, bool hold) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), CLIPBOARD_CHILD_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&child_, CLIPBOARD_CHILD_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    childIn_ = in[1];
    if (hold) {
      char line[8] = {};
      ASSERT_EQ(read(out[0], line, 5), 5);
      ASSERT_EQ(std::string(line, 4), "open");
    }
    close(out[0]);
  }
  int FinishChild() {
    close(childIn_);
    int status = 0;
    waitpid(child_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_;
  pid_t child_ = 0;
  int childIn_ = -1;
};

TEST_F(ClipboardTest, FormatsAddReplaceAndEmpty) {
  EXPECT_FALSE(win::SetClipboardData(win::CF_UNICODETEXT, "x"));  // not open
  ASSERT_TRUE(win::OpenClipboard());
  EXPECT_TRUE(win::SetClipboardData(win::CF_UNICODETEXT, std::string("a\0b\0", 4)));
  EXPECT_TRUE(win::SetClipboardData(win::CF_TEXT, "one"));
  EXPECT_TRUE(win::SetClipboardData(win::CF_TEXT, "two"));
  EXPECT_FALSE(win::SetClipboardData(0, "zero"));
  EXPECT_EQ(win::GetClipboardData(win::CF_UNICODETEXT), std::string("a\0b\0", 4));
  EXPECT_EQ(win::GetClipboardData(win::CF_TEXT), "two");
  EXPECT_EQ(win::GetClipboardData(win::CF_HDROP), std::nullopt);
  ASSERT_TRUE(win::CloseClipboard());
  EXPECT_EQ(win::GetClipboardData(win::CF_TEXT), std::nullopt);  // closed
  EXPECT_TRUE(win::IsClipboardFormatAvailable(win::CF_TEXT));
  EXPECT_FALSE(win::CloseClipboard());

  ASSERT_TRUE(win::OpenClipboard());
  ASSERT_TRUE(win::OpenClipboard());  // again from the same thread
  EXPECT_TRUE(win::EmptyClipboard());
  EXPECT_TRUE(win::CloseClipboard());
  EXPECT_TRUE(win::CloseClipboard());
  EXPECT_FALSE(win::IsClipboardFormatAvailable(win::CF_TEXT));
}

TEST_F(ClipboardTest, EitherBitmapFormatReadsAsTheOther) {
  ASSERT_TRUE(win::OpenClipboard());
  ASSERT_TRUE(win::SetClipboardData(win::CF_BITMAP, "dib-one"));
  EXPECT_EQ(win::GetClipboardData(win::CF_DIB), "dib-one");
  ASSERT_TRUE(win::SetClipboardData(win::CF_DIB, "dib-two"));
  EXPECT_EQ(win::GetClipboardData(win::CF_BITMAP), "dib-two");
  EXPECT_EQ(win::GetClipboardData(win::CF_DIB), "dib-two");
  win::CloseClipboard();
}

TEST_F(ClipboardTest, RegisteredNamesAreSharedAndIgnoreCase) {
  EXPECT_EQ(win::RegisterClipboardFormat(""), 0);
  const uint16_t a = win::RegisterClipboardFormat("FileNameW");
  const uint16_t b = win::RegisterClipboardFormat("my format\nwith a line break");
  EXPECT_GE(a, win::kFirstRegisteredFormat);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(win::RegisterClipboardFormat("filenamew"), a);
  EXPECT_EQ(win::RegisterClipboardFormat("my format\nwith a line break"), b);
}

TEST_F(ClipboardTest, FormatTableSeesOtherProcessesAndFillsUpVisibly) {
  EXPECT_EQ(win::FindClipboardFormat("never registered"), 0);
  const uint16_t a = win::RegisterClipboardFormat("first");
  EXPECT_EQ(win::FindClipboardFormat("FIRST"), a);
  EXPECT_EQ(win::FindClipboardFormat("never registered"), 0) << "a lookup registers nothing";
  EXPECT_EQ(win::RegisterClipboardFormat(std::string(256, 'n')), 0);
  EXPECT_EQ(win::RegisterClipboardFormat(std::string(255, 'n')), a + 1);
  // A name another process registers meanwhile is seen, under its number.
  StartChild({"register", "from the child"}, false);
  EXPECT_EQ(FinishChild(), 0);
  EXPECT_EQ(win::FindClipboardFormat("From The Child"), a + 2);
  EXPECT_EQ(win::GetClipboardFormatName(a + 2), "from the child") << "named as first registered";
  EXPECT_EQ(win::GetClipboardFormatName(win::CF_HDROP), std::nullopt);
  EXPECT_EQ(win::GetClipboardFormatName(a + 3), std::nullopt) << "not handed out yet";
  EXPECT_EQ(win::RegisterClipboardFormat("second"), a + 3);
  // Every number up to 0xFFFF is given once; then new names fail.
  uint16_t last = a + 3;
  for (uint16_t got; (got = win::RegisterClipboardFormat("name " + std::to_string(last))) != 0;) {
    ASSERT_EQ(got, last + 1);
    last = got;
  }
  EXPECT_EQ(last, 0xFFFF);
  EXPECT_EQ(win::RegisterClipboardFormat("second"), a + 3);
}

TEST_F(ClipboardTest, BusyWhileAnotherThreadOrProcessHasItOpen) {
  win::TakeClipboardOpenAttemptsForTesting();
  win::SetClipboardBusyForTesting(2);
  EXPECT_FALSE(win::OpenClipboard());
  EXPECT_FALSE(win::OpenClipboard());
  EXPECT_TRUE(win::OpenClipboard());
  EXPECT_EQ(win::TakeClipboardOpenAttemptsForTesting(), 3);

  bool otherOpened = true;
  std::thread([&] { otherOpened = win::OpenClipboard(); }).join();
  EXPECT_FALSE(otherOpened);
  win::CloseClipboard();

  StartChild({"hold"}, true);
  EXPECT_FALSE(win::OpenClipboard());
  EXPECT_EQ(FinishChild(), 0);
  EXPECT_TRUE(win::OpenClipboard());
  win::CloseClipboard();
}

TEST_F(ClipboardTest, SeesWhatAnotherProcessWrote) {
  const std::string file = folder_ + "/block";
  std::ofstream(file, std::ios::binary) << std::string("\x01\x00\x02", 3);
  StartChild({"set", "8", file}, false);
  EXPECT_EQ(FinishChild(), 0);
  ASSERT_TRUE(win::OpenClipboard());
  EXPECT_EQ(win::GetClipboardData(win::CF_BITMAP), std::string("\x01\x00\x02", 3));
  win::CloseClipboard();
}

TEST_F(ClipboardTest, DamagedContentsReadAsEmpty) {
  ASSERT_TRUE(win::OpenClipboard());
  ASSERT_TRUE(win::SetClipboardData(win::CF_TEXT, "text"));
  win::CloseClipboard();
  const std::string contents = folder_ + "/quorvel-clipboard/contents";
  const auto size = std::filesystem::file_size(contents);
  std::filesystem::resize_file(contents, size - 1);
  EXPECT_FALSE(win::IsClipboardFormatAvailable(win::CF_TEXT));
}

TEST_F(ClipboardTest, RefusesAStoreFolderThatIsALink) {
  std::filesystem::create_directory(folder_ + "/elsewhere");
  std::filesystem::create_directory_symlink(folder_ + "/elsewhere", folder_ + "/quorvel-clipboard");
  EXPECT_FALSE(win::OpenClipboard());
  EXPECT_EQ(win::RegisterClipboardFormat("x"), 0);
}

TEST_F(ClipboardTest, DropFileLists) {
  const std::string block = win::MakeDropFiles({u"/home/u/a.txt", u"/home/u/\u00e9t\u00e9.png"});
  EXPECT_EQ(win::DragQueryFileCount(block), 2u);
  EXPECT_EQ(win::DragQueryFile(block, 1, 4096), u"/home/u/\u00e9t\u00e9.png");
  EXPECT_EQ(win::DragQueryFile(block, 0, 5), u"/hom");
  EXPECT_EQ(win::DragQueryFile(block, 2, 4096), std::nullopt);
  EXPECT_EQ(win::DragQueryFile(block, 0, 0), std::nullopt);

  // Cut inside the second path: only the first is whole.
  EXPECT_EQ(win::DragQueryFileCount(block.substr(0, block.size() - 8)), 1u);
  // Paths offset beyond the block, and a block shorter than its header.
  std::string far = block;
  far[0] = '\x7f';
  EXPECT_EQ(win::DragQueryFileCount(far), 0u);
  EXPECT_EQ(win::DragQueryFileCount(block.substr(0, 10)), 0u);

  EXPECT_EQ(win::DragQueryFiles(block, 5), (std::vector<std::u16string>{u"/hom", u"/hom"}));
  EXPECT_TRUE(win::DragQueryFiles(block, 0).empty());

  // Narrow (UTF-8) paths.
  std::string narrow = block.substr(0, 16) + std::string("\0\0\0\0", 4) + std::string("/a\0/b\0\0", 7);
  EXPECT_EQ(win::DragQueryFileCount(narrow), 2u);
  EXPECT_EQ(win::DragQueryFile(narrow, 1, 10), u"/b");
}

}  // namespace
