/*
 * Checks a cache that parks a bitmap in a temporary PNG file when its last lock is released and
 * reads it back on the next lock. The tests follow the lock count, the returned loaded state and
 * the file on disk together, since each must agree with the others. Damaged files and destruction
 * must leave no file behind. The last test forks a process and kills it, to show that its folder
 * survives while it runs and is swept after its death.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DataCache.h"
#include "win/KnownFolders.h"

namespace {

using DataCache::CCacheableBitmap;

// The factors keep each channel within a byte at this size: 36 * 7 = 252 and 20 * 11 = 220, so
// nothing spills into a neighbouring channel.
std::unique_ptr<Gdiplus::Bitmap> Sample() {
  gdi::Bitmap pixels = *gdi::Bitmap::Create(37, 21);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) pixels.at(x, y) = 0xFF000000u | (x * 7u) << 16 | (y * 11u) << 8 | 3u;
  // One half-transparent and one fully transparent white pixel. A round trip that premultiplied
  // alpha would lose the colour of the second.
  pixels.at(0, 0) = 0x80FF0000;
  pixels.at(1, 0) = 0x00FFFFFF;
  return std::make_unique<Gdiplus::Bitmap>(std::move(pixels));
}

std::string Identify(const std::string& path) {
  std::string out;
  // Asks ImageMagick, a reader independent of the cache, for width, height and format. The path is
  // put in single quotes, so it must not contain one.
  FILE* pipe = popen(("identify -format '%w %h %m' '" + path + "'").c_str(), "r");
  char chunk[128];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// The cache folder of this test process, which the library leaves for the
// next start to remove, goes when the tests end.
class RemoveOwnCacheFolder : public ::testing::Environment {
 public:
  void TearDown() override {
    std::string temp = win::GetTempPath();
    if (temp.empty()) return;
    if (temp.back() != '/') temp.push_back('/');
    std::error_code ignored;
    // The name must match the one the cache builds from its process id. With the error_code
    // overload, a folder that was never made raises no exception.
    std::filesystem::remove_all(temp + "DeskpaneCache." + std::to_string(getpid()), ignored);
  }
};
// Registration happens during static initialisation, before the tests run, and GoogleTest takes
// ownership of the object.
[[maybe_unused]] ::testing::Environment* const kRemoveOwnCacheFolder =
    ::testing::AddGlobalTestEnvironment(new RemoveOwnCacheFolder);

// Follows one bitmap out to disk and back, checking the file's name, format and folder permissions
// on the way.
TEST(DataCache, ParksAndRestoresTheExactPixels) {
  const gdi::Bitmap original = Sample()->Pixels();
  CCacheableBitmap cache;
  cache.AttachBitmap(Sample());
  EXPECT_FALSE(cache.Unlock(true));  // lock count 1 -> 0: parked at once
  const std::string path = cache.GetPath();
  ASSERT_FALSE(path.empty());
  const std::string name = path.substr(path.rfind('/') + 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(name.rfind("GCache_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_EQ(Identify(path), "37 21 PNG");
  struct stat folder {};
  ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  EXPECT_TRUE(cache.Lock());
  EXPECT_FALSE(Exists(path));  // removed once read back
  const Gdiplus::Bitmap* back = cache.AccessBitmap();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetWidth(), 37u);
  EXPECT_EQ(back->Pixels().pixels, original.pixels);
}

TEST(DataCache, StaysInMemoryWhileLockedOrWithoutSaving) {
  CCacheableBitmap cache;
  cache.AttachBitmap(Sample());
  // Attaching already counts as one lock, so the count goes to 2 here, then to 1 and to 0 in the
  // two unlocks. The result true means the bitmap is still in memory.
  EXPECT_TRUE(cache.Lock());
  EXPECT_TRUE(cache.Unlock(true));  // two locks, one unlock
  EXPECT_TRUE(cache.GetPath().empty());
  EXPECT_TRUE(cache.Unlock(false));  // saving not allowed
  EXPECT_TRUE(cache.GetPath().empty());
  CCacheableBitmap empty;
  EXPECT_TRUE(empty.Unlock(true));  // nothing to park stays "loaded"
  EXPECT_EQ(empty.AccessBitmap(), nullptr);
}

TEST(DataCache, AnUnreadableParkedFileIsReportedAndRemoved) {
  CCacheableBitmap cache;
  cache.AttachBitmap(Sample());
  ASSERT_FALSE(cache.Unlock(true));
  const std::string path = cache.GetPath();
  // A PNG's signature and header chunk take 33 bytes, so 20 bytes end inside the header and no
  // picture can be decoded.
  ASSERT_EQ(truncate(path.c_str(), 20), 0);
  EXPECT_FALSE(cache.Lock());
  EXPECT_EQ(cache.AccessBitmap(), nullptr);
  EXPECT_FALSE(Exists(path));
}

TEST(DataCache, DestructionRemovesTheParkedFile) {
  std::string path;
  {
    CCacheableBitmap cache;
    cache.AttachBitmap(Sample());
    cache.Unlock(true);
    path = cache.GetPath();
    ASSERT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
}

// A temporary folder of the test's own for as long as it lives: other test
// processes running beside it clear stale cache folders in the shared one.
class OwnTempFolder {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. hadOld_
  // separates an unset variable from an empty one, so the destructor can restore either.
  OwnTempFolder() {
    char name[] = "/tmp/datacache-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    const char* old = getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (!path_.empty()) setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTempFolder() {
    if (hadOld_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  bool made() const { return !path_.empty(); }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};

TEST(DataCache, TheFolderOfAKilledProcessIsRemovedAtNextStart) {
  // Declared first, so it is destroyed last, and set before the fork, so the child inherits the
  // same temporary folder.
  OwnTempFolder own;
  ASSERT_TRUE(own.made());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    CCacheableBitmap cache;
    cache.AttachBitmap(Sample());
    // Unlock returns false once the bitmap is parked, so 'y' tells the parent that the folder and
    // file are in place.
    const char ok = cache.Unlock(true) ? 'n' : 'y';
    // _exit skips destructors and exit handlers, which in the child would otherwise act on the
    // folder and test state shared with the parent.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');
  std::string temp = win::GetTempPath();
  if (temp.back() != '/') temp.push_back('/');
  const std::string folder = temp + "DeskpaneCache." + std::to_string(child);
  EXPECT_TRUE(Exists(folder));
  // A running process keeps its folder.
  DataCache::RemoveStaleCacheFolders(temp);
  EXPECT_TRUE(Exists(folder));
  // SIGKILL cannot be caught, so no destructor in the child tidies up and its folder stays behind.
  kill(child, SIGKILL);
  int status = 0;
  // Until it is reaped, the dead child remains a zombie and its process id stays in use, so this
  // wait has to come before the second sweep.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_GE(DataCache::RemoveStaleCacheFolders(temp), 1);
  EXPECT_FALSE(Exists(folder));
}

}  // namespace
