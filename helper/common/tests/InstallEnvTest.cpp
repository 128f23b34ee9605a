/*
 * Checks how the version file's text, the program name and the redirect file decide the channel
 * and the data folders. The first tests call the text and name rules directly. The rest go through
 * functions that cache their answers for the whole process, so they work in a temporary roaming
 * folder and clear the caches before and after each test. Inside a test, too, a changed file
 * becomes visible only after another reset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "InstallEnv.h"
#include "win/Environment.h"
#include "win/Module.h"
#include "win/Text.h"

namespace {

namespace fs = std::filesystem;

// The value "keep" tells an untouched output from a cleared one. When an item's opening text is
// missing, its output stays as it was; when the opening is found but the expected ending is not,
// the output is emptied. The order of the items does not matter, and .exe is cut from the name.
TEST(InstallEnv, ExtractsVersionAndProgramNameByTextSearch) {
  std::u16string version = u"keep", name = u"keep";
  quorvel::ExtractStaticConfig(
      u"<items><item name=\"VersionString\">7.1.0</item><item name=\"ExeFileName\">QuorvelBeta.exe</item></items>",
      &version, &name);
  EXPECT_EQ(version, u"7.1.0");
  EXPECT_EQ(name, u"QuorvelBeta");

  version = name = u"keep";
  quorvel::ExtractStaticConfig(u"<item name=\"ExeFileName\">Foo</item><item name=\"VersionString\">7.1.0",
                               &version, &name);
  EXPECT_EQ(version, u"");  // no "</item>" after the version
  EXPECT_EQ(name, u"");     // no ".exe</item>" after the name

  version = name = u"keep";
  quorvel::ExtractStaticConfig(u"<nothing/>", &version, &name);
  EXPECT_EQ(version, u"keep");
  EXPECT_EQ(name, u"keep");
}

// The ending of the name decides, whatever its case: xrC gives rc, and rcbeta gives beta although
// it starts with rc. A name with neither ending, including an empty one, is release. The folder is
// then chosen from the channel, not from the name.
TEST(InstallEnv, ChannelAndDataFolderFromProgramName) {
  struct Case {
    std::u16string name, channel, folder;
  } cases[] = {
      {u"QuorvelBeta", u"beta", u"QuorvelBeta"}, {u"QuorvelRC", u"rc", u"QuorvelRC"},
      {u"Quorvel", u"release", u"Quorvel"},      {u"", u"release", u"Quorvel"},
      {u"xrC", u"rc", u"QuorvelRC"},             {u"QUORVELBETA", u"beta", u"QuorvelBeta"},
      {u"rcbeta", u"beta", u"QuorvelBeta"},      {u"beta", u"beta", u"QuorvelBeta"},
      {u"c", u"release", u"Quorvel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorvel::ChannelForProgramName(c.name), c.channel);
    EXPECT_EQ(quorvel::EditionFolderForChannel(c.channel), c.folder);
  }
}

// The cached functions read the folders of this test program; each test
// points the roaming folder at a temporary one and starts from empty caches.
class InstallEnvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/installenvXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    roaming_ = dir;
    // Kept as an optional so that TearDown can tell a variable that was unset from one that was
    // empty, and put back exactly that state.
    saved_ = win::GetEnvironmentVariable(std::string_view("XDG_CONFIG_HOME"));
    win::SetEnvironmentVariable("XDG_CONFIG_HOME", roaming_);
    // Comes after the variable is set, so that the next question to the cached functions is
    // answered from the temporary folder.
    quorvel::ResetInstallEnvForTesting();
  }
  void TearDown() override {
    if (saved_) win::SetEnvironmentVariable("XDG_CONFIG_HOME", *saved_);
    else win::RemoveEnvironmentVariable("XDG_CONFIG_HOME");
    fs::remove_all(roaming_);
    // Without this second reset the caches would still name the folder that was just removed.
    quorvel::ResetInstallEnvForTesting();
  }
  std::string roaming_;
  std::optional<std::string> saved_;
};

// With no redirect file, the application data folder is the edition folder below the roaming
// folder, including its trailing separator.
TEST_F(InstallEnvFiles, WithoutVersionFileTheChannelIsReleaseAndEnvIsSet) {
  // No configurations/ beside the test program.
  EXPECT_EQ(quorvel::GetVersionFolder(), win::Utf8ToUtf16(win::FolderOf(win::ExecutablePath())));
  EXPECT_EQ(quorvel::GetRoamingAppDataDir(), win::Utf8ToUtf16(roaming_ + "/"));
  EXPECT_EQ(quorvel::GetEditionFolderName(), win::Utf8ToUtf16(roaming_ + "/Quorvel/"));
  // The channel is also published in the variable env. It is checked here after the edition folder
  // has been asked for.
  EXPECT_EQ(win::GetEnvironmentVariable(std::string_view("env")), "release");
  EXPECT_EQ(quorvel::GetRedirectFilePath(), win::Utf8ToUtf16(roaming_ + "/Quorvel/redirectAppData.dat"));
  EXPECT_EQ(quorvel::GetAppDataDir(), win::Utf8ToUtf16(roaming_ + "/Quorvel/"));
}

TEST_F(InstallEnvFiles, RedirectFileIsReadOnceAndTakenAsWritten) {
  fs::create_directories(roaming_ + "/Quorvel");
  const std::string redirect = roaming_ + "/Quorvel/redirectAppData.dat";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it. Only the first line counts, without its \r\n, and it is decoded from
  // UTF-8. No separator is added to it.
  std::ofstream(redirect) << "/mnt/\xE6\x95\xB0\xE6\x8D\xAE/q\r\nsecond line\n";
  EXPECT_EQ(quorvel::GetAppDataDir(), u"/mnt/\u6570\u636E/q");
  std::ofstream(redirect) << "/elsewhere\n";
  EXPECT_EQ(quorvel::GetAppDataDir(), u"/mnt/\u6570\u636E/q");  // until the process restarts
}

TEST_F(InstallEnvFiles, RedirectFileEmptyOrOverlongIsIgnored) {
  fs::create_directories(roaming_ + "/Quorvel");
  const std::string redirect = roaming_ + "/Quorvel/redirectAppData.dat";
  // An empty first line is not skipped in favour of the second one, an empty file gives nothing,
  // and 260 characters are too long. Each round needs its own reset, or it would see the cached
  // answer of the round before.
  for (const std::string& content : {std::string("\n/x\n"), std::string(""), std::string(260, 'a') + "\n"}) {
    quorvel::ResetInstallEnvForTesting();
    std::ofstream(redirect) << content;
    EXPECT_EQ(quorvel::GetRedirectedAppDataDir(), u"");
    EXPECT_EQ(quorvel::GetAppDataDir(), win::Utf8ToUtf16(roaming_ + "/Quorvel/"));
  }
  quorvel::ResetInstallEnvForTesting();
  // 259 characters are still accepted, which puts the limit between 259 and 260. The line needs no
  // newline at its end.
  std::ofstream(redirect) << std::string(259, 'a');
  EXPECT_EQ(quorvel::GetRedirectedAppDataDir().size(), 259u);
}

}  // namespace
