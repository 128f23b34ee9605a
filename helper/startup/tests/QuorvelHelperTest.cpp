// QuorvelHelper as a program: a copy in a folder laid out as an
// installation, started with different `type` switches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "win/Environment.h"
#include "win/Module.h"
#include "win/Process.h"

namespace {

namespace fs = std::filesystem;

class QuorvelHelperProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quorvelhelperXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    const std::string bin = win::FolderOf(win::ExecutablePath());
    for (const char* file : {"QuorvelHelper", "FaultScribe", "libFenlog.so"}) {
      fs::copy_file(bin + file, dir_ + "/" + file);
    }
    Write("Vedaz.ini", "[Common]\r\nVersion=1.2.3\r\n");
    Write("1.2.3/configurations/staticconfig.xml",
          "<items><item name=\"VersionString\">1.2.3.9</item>"
          "<item name=\"ExeFileName\">QuorvelBeta.exe</item></items>");
    win::SetEnvironmentVariable("XDG_CONFIG_HOME", dir_ + "/roaming");
    win::SetEnvironmentVariable("XDG_DATA_HOME", dir_ + "/local");
    win::SetEnvironmentVariable("FENLOG_FILE", dir_ + "/helper.log");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << content;
  }

  uint32_t Run(const std::vector<std::string>& switches) {
    std::string program = dir_ + "/QuorvelHelper";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), switches.begin(), switches.end());
    auto child = win::ChildProcess::Start(program, argv);
    EXPECT_TRUE(child);
    return child ? child->Wait() : 0xDEAD;
  }

  std::string dir_;
};

TEST_F(QuorvelHelperProgram, UnknownOrMissingTypeEndsWithMinusOneBeforeTheBrowserLayer) {
  for (const auto& switches : std::vector<std::vector<std::string>>{
           {}, {"--type=Renderer"}, {"--type=ppapi"}, {"--type"}, {"type=renderer"}}) {
    EXPECT_EQ(Run(switches), 0xFFFFFFFFu) << (switches.empty() ? "" : switches[0]);
  }
  // The local store was never opened.
  EXPECT_FALSE(fs::exists(dir_ + "/roaming"));
}

TEST_F(QuorvelHelperProgram, GpuAndRendererProcessesEndWithZeroAndOpenTheStore) {
  // On a fresh profile the helper makes the data folder (the user's alone)
  // and opens the store there; the channel from ExeFileName in
  // 1.2.3/configurations chose the folder.
  EXPECT_EQ(Run({"--type=gpu-process"}), 0u);
  EXPECT_TRUE(fs::exists(dir_ + "/roaming/QuorvelBeta/localstorage.db3"));
  EXPECT_EQ(fs::status(dir_ + "/roaming/QuorvelBeta").permissions() & fs::perms::all, fs::perms::owner_all);
  // Without a browser process to talk to the renderer's runner fails; the
  // helper still ends with 0.
  EXPECT_EQ(Run({"--type=renderer"}), 0u);
  EXPECT_FALSE(fs::exists(dir_ + "/QuorvelHelper.RPT"));
}

TEST_F(QuorvelHelperProgram, AStoreThatCannotOpenIsLoggedAndTheHelperGoesOn) {
  // A file stands where the data folder's parent belongs: the store cannot
  // open, the helper logs why through the logging library beside the
  // program, and goes on.
  std::ofstream(dir_ + "/roaming") << "not a folder";
  EXPECT_EQ(Run({"--type=gpu-process"}), 0u);
  std::ifstream log(dir_ + "/helper.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line.find("["), 0u) << line;
  EXPECT_NE(line.find(":ERROR "), std::string::npos) << line;
}

}  // namespace
