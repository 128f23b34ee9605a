/*
 * Checks the folder, channel and version lookups against temporary folders and changed environment
 * variables. TempFolder and ScopedEnv undo their changes when they go out of scope, so the tests
 * do not affect each other. The redirect lookup also keeps state of its own, which has to be reset
 * whenever the file or variable behind it changes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "InstallEnv.h"
#include "NativeFunctions.h"

namespace quorvel::renderer {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "bridge-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code the removal does not throw, which matters in a destructor.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets a variable, or removes it for a null value, and restores the earlier state on destruction.
// The name is kept as a pointer, so it must outlive the object; the tests pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The value is copied because the pointer from getenv may become invalid once the variable is
    // set.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One trailing separator of either kind is ignored, then the last name is cut off: "/top" leaves
// "/". A relative name has no separator left to cut at and gives an empty result, with or without
// its trailing slash.
TEST(NativeFunctions, AppDataRootIsTheFolderAboveARedirectedDataFolder) {
  struct Case {
    const char* redirected;
    const char* root;
  } cases[] = {
      {"/data/users/QuorvelEdition/", "/data/users/"},
      {"/data/users/QuorvelEdition", "/data/users/"},
      {"D:\\Data\\Quorvel\\", "D:\\Data\\"},
      {"/top", "/"},
      {"relative", ""},
      {"relative/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDataRootFromRedirect(c.redirected), c.root) << c.redirected;
}

TEST(NativeFunctions, AppDataRootFollowsTheRedirectFile) {
  TempFolder roaming;
  ScopedEnv config("XDG_CONFIG_HOME", roaming.path().c_str());
  ResetInstallEnvForTesting();
  EXPECT_EQ(AppDataRootDir(), roaming.path() + "/");

  fs::create_directories(roaming.path() + "/Quorvel");
  std::ofstream(roaming.path() + "/Quorvel/redirectAppData.dat") << "/srv/profiles/alice/QuorvelData\n";
  // Without this reset the answer found before the file existed would still be used. The one at
  // the end keeps the redirect from reaching later tests.
  ResetInstallEnvForTesting();
  EXPECT_EQ(AppDataRootDir(), "/srv/profiles/alice/");
  ResetInstallEnvForTesting();
}

TEST(NativeFunctions, MakesWholeFolderChains) {
  TempFolder root;
  const std::string deep = root.path() + "/a/b/c";
  EXPECT_TRUE(MakeDirectoryChain(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Asking again for an existing chain counts as success.
  EXPECT_TRUE(MakeDirectoryChain(deep));
  EXPECT_FALSE(MakeDirectoryChain(""));
  EXPECT_FALSE(MakeDirectoryChain("relative/folder"));
  std::ofstream(root.path() + "/file") << "x";
  // A plain file blocks the chain both as its last part and as a folder on the way.
  EXPECT_FALSE(MakeDirectoryChain(root.path() + "/file"));
  EXPECT_FALSE(MakeDirectoryChain(root.path() + "/file/below"));
  // A NUL inside: nothing is made, not even the part before it.
  EXPECT_FALSE(MakeDirectoryChain(root.path() + "/before" + std::string(1, '\0') + "/after"));
  EXPECT_FALSE(fs::exists(root.path() + "/before"));
}

TEST(NativeFunctions, DownloadsFolderOnlyWhenItExists) {
  TempFolder home;
  ScopedEnv env("HOME", home.path().c_str());
  EXPECT_EQ(HomeDir(), home.path());
  EXPECT_EQ(DownloadDir(), std::nullopt);
  fs::create_directories(home.path() + "/Downloads");
  EXPECT_EQ(DownloadDir(), home.path() + "/Downloads");
}

// The variable changes on each pass with no reset in between, so a remembered value would fail.
// Only the exact names beta and rc are kept; other, empty or missing values give release.
TEST(NativeFunctions, ChannelIsReadAtEachCall) {
  struct Case {
    const char* env;
    const char* channel;
  } cases[] = {{"beta", "beta"},    {"rc", "rc"},    {"release", "release"},
               {"Beta", "release"}, {"", "release"}, {nullptr, "release"}};
  for (const auto& c : cases) {
    ScopedEnv env("env", c.env);
    EXPECT_EQ(ChannelName(), c.channel) << (c.env ? c.env : "(missing)");
  }
  ScopedEnv version("version", "9.8.7");
  EXPECT_EQ(InstalledVersion(), "9.8.7");
}

TEST(NativeFunctions, TempDirEndsInSeparator) {
  TempFolder tmp;
  ScopedEnv env("TMPDIR", tmp.path().c_str());
  // TMPDIR is set without a trailing slash, so the function has to add it.
  EXPECT_EQ(TempDir(), tmp.path() + "/");
}

}  // namespace
}  // namespace quorvel::renderer
