#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "win/Environment.h"
#include "win/KnownFolders.h"
#include "win/Module.h"

namespace {

class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
      saved_.emplace_back(name, win::GetEnvironmentVariable(std::string_view(name)));
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) win::SetEnvironmentVariable(name, *value);
      else win::RemoveEnvironmentVariable(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(KnownFolders, FollowXdgVariablesElseHome) {
  win::SetEnvironmentVariable("XDG_DATA_HOME", "/x/data/");
  win::SetEnvironmentVariable("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(win::GetKnownFolderPath(win::KnownFolder::LocalAppData), "/x/data");
  EXPECT_EQ(win::GetKnownFolderPath(win::KnownFolder::RoamingAppData, win::FolderType::Default), "/x/config");
  // Relative values do not count.
  win::SetEnvironmentVariable("XDG_DATA_HOME", "rel");
  win::RemoveEnvironmentVariable("XDG_CONFIG_HOME");
  win::SetEnvironmentVariable("HOME", "/home/q");
  EXPECT_EQ(win::GetKnownFolderPath(win::KnownFolder::LocalAppData), "/home/q/.local/share");
  EXPECT_EQ(win::GetKnownFolderPath(win::KnownFolder::RoamingAppData), "/home/q/.config");
}

TEST_F(KnownFolders, TempPathEndsInSeparator) {
  win::SetEnvironmentVariable("TMPDIR", "/var/tmp/x//");
  EXPECT_EQ(win::GetTempPath(), "/var/tmp/x/");
  win::RemoveEnvironmentVariable("TMPDIR");
  EXPECT_EQ(win::GetTempPath(), "/tmp/");
}

TEST(Module, ExecutablePathAndFolders) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  ASSERT_GT(n, 0);
  EXPECT_EQ(win::ExecutablePath(), std::string(buffer, static_cast<size_t>(n)));
  EXPECT_EQ(win::ModulePath(nullptr), win::ExecutablePath());
  EXPECT_EQ(win::FolderOf("/a/b\\c/d"), "/a/b\\c/");
  EXPECT_EQ(win::FolderOf("C:\\x\\y.exe"), "C:\\x\\");
  EXPECT_EQ(win::FolderOf("name"), "");
  EXPECT_EQ(win::SharedLibraryFileName("Fenlog"), "libFenlog.so");
}

TEST(Module, LoadsOnlyBareNamesBesideTheProgram) {
  for (const char* name : {"../libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6", "", ".."}) {
    EXPECT_EQ(win::LoadLibraryBesideExecutable(name), nullptr) << name;
  }
  // libc is on the search path but not beside the test program.
  EXPECT_EQ(win::LoadLibraryBesideExecutable("libc.so.6"), nullptr);
  EXPECT_FALSE(win::LastLoadError().empty());
}

}  // namespace
