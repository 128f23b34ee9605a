// What the shell-extension tests share: a private runtime folder, a block
// published under a name of the test's own, status databases made with the
// sqlite3 program, and a fake attribute query for drive-letter paths.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SharedBlock.h"
#include "SyncStateSource.h"
#include "win/Process.h"
#include "win/Text.h"

namespace shellext::testing {

inline void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The block's bytes as the client writes them.
inline std::vector<uint8_t> MakeBlock(const std::vector<std::u16string>& roots, int64_t changeStamp,
                                      uint64_t statusStamp) {
  std::vector<uint8_t> bytes(kBlockHeaderSize + kBlockSlotSize * roots.size(), 0);
  PutLe(bytes, 0, 0x4C454853, 4);
  PutLe(bytes, 4, 0x004B4D4C, 4);
  PutLe(bytes, 8, kBlockHeaderSize, 4);
  PutLe(bytes, 12, 2, 4);
  PutLe(bytes, 16, static_cast<uint64_t>(changeStamp), 8);
  PutLe(bytes, 1048, statusStamp, 8);
  PutLe(bytes, 1064, roots.size(), 4);
  for (size_t i = 0; i < roots.size(); ++i)
    for (size_t u = 0; u < roots[i].size(); ++u) PutLe(bytes, 1080 + kBlockSlotSize * i + 2 * u, roots[i][u], 2);
  return bytes;
}

class ShellextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shellext-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    static std::atomic<int> serial{0};
    blockName_ = "/qv-shellext-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    SetSharedBlockNameForTesting(blockName_);
    Source().ClearCacheForTesting();
    Source().SetAttributeProviderForTesting({});
    Source().SetMutexWaitForTesting(std::chrono::milliseconds(2000));
  }

  void TearDown() override {
    shm_unlink(blockName_.c_str());
    SetSharedBlockNameForTesting({});
    Source().SetAttributeProviderForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  static SyncStateSource& Source() { return SyncStateSource::Instance(); }

  void Publish(const std::vector<uint8_t>& bytes) {
    const int fd = shm_open(blockName_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  void Publish(const std::vector<std::u16string>& roots, int64_t changeStamp = 0, uint64_t statusStamp = 1) {
    Publish(MakeBlock(roots, changeStamp, statusStamp));
  }

  // Drive-letter paths: the listed folders exist, the listed files exist,
  // nothing else does.
  void FakeFileSystem(std::set<std::u16string> folders, std::set<std::u16string> files) {
    Source().SetAttributeProviderForTesting(
        [folders = std::move(folders), files = std::move(files)](std::u16string_view path) -> std::optional<bool> {
          const std::u16string key(path);
          if (folders.count(key)) return true;
          if (files.count(key)) return false;
          return std::nullopt;
        });
  }

  // A folder under the test's folder (made with its parents); its path.
  std::string MakeFolder(const std::string& relative) {
    const std::string path = folder_ + "/" + relative;
    std::filesystem::create_directories(path);
    return path;
  }
  void MakeFile(const std::string& relative) {
    MakeFolder(std::filesystem::path(relative).parent_path().string());
    const int fd = open((folder_ + "/" + relative).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }

  // The root's syncstatus.db with the given (path, status) rows, written by
  // the sqlite3 program as the client's outside stand-in.
  void MakeStatusDb(const std::string& root, const std::vector<std::pair<std::string, int>>& rows) {
    const std::string folder = MakeFolder(root.substr(folder_.size() + 1) + ".cache/DBFiles");
    std::string sql = "create table SyncStatus(path text, status integer);";
    for (const auto& [path, status] : rows) {
      std::string quoted;
      for (const char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      sql += "insert into SyncStatus values('" + quoted + "'," + std::to_string(status) + ");";
    }
    std::string error;
    auto child = win::ChildProcess::Start("/usr/bin/sqlite3", {"sqlite3", folder + "/syncstatus.db", sql}, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_EQ(child->Wait(), 0u);
  }

  static std::u16string W(const std::string& text) { return win::Utf8ToUtf16(text); }

  std::string folder_;
  std::string blockName_;
};

}  // namespace shellext::testing
