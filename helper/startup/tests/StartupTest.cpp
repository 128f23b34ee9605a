#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Startup.h"
#include "win/Environment.h"
#include "win/Module.h"
#include "win/Process.h"

namespace {

namespace fs = std::filesystem;

TEST(Startup, ProcessTypeFromTheTypeSwitch) {
  using quorvel::ProcessType;
  EXPECT_EQ(quorvel::ProcessTypeFromSwitch(false, ""), ProcessType::none);
  EXPECT_EQ(quorvel::ProcessTypeFromSwitch(true, "renderer"), ProcessType::renderer);
  EXPECT_EQ(quorvel::ProcessTypeFromSwitch(true, "gpu-process"), ProcessType::gpu);
  for (const char* other : {"Renderer", "ppapi", "", "renderer "}) {
    EXPECT_EQ(quorvel::ProcessTypeFromSwitch(true, other), ProcessType::other) << other;
  }
}

// A copy of the start-up probe in a folder laid out as an installation.
class StartupInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/startupXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    fs::copy_file(win::FolderOf(win::ExecutablePath()) + "helper_startup_probe", dir_ + "/QuorvelHelper");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << content;
  }

  // Runs the probe and returns its "name=value" lines.
  std::map<std::string, std::string> Probe() {
    std::string out = dir_ + "/probe.out";
    std::string program = dir_ + "/QuorvelHelper";
    auto child = win::ChildProcess::Start(program, {program, out});
    EXPECT_TRUE(child);
    EXPECT_EQ(child->Wait(), 0u);
    std::map<std::string, std::string> values;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  std::string dir_;
};

const char kGbkConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<items>\n"
    "<item name=\"Title\">\xC4\xE3\xBA\xC3</item>\n"
    "<item name=\"VersionString\">1.2.3.4567</item>\n"
    "<item name=\"ExeFileName\">QuorvelBeta.exe</item>\n</items>\n";

TEST_F(StartupInstallation, VedazIniVersionChoosesTheConfigurationFolder) {
  Write("Vedaz.ini", "[Common]\nVersion=1.2.3\n");
  Write("1.2.3/configurations/staticconfig.xml", kGbkConfig);
  Write("configurations/staticconfig.xml",
        "<item name=\"VersionString\">9.9</item><item name=\"ExeFileName\">Decoy.exe</item>");
  win::SetEnvironmentVariable("XDG_CONFIG_HOME", dir_ + "/roaming");
  win::SetEnvironmentVariable("XDG_DATA_HOME", dir_ + "/local");
  win::SetEnvironmentVariable("version", "stale");
  auto v = Probe();
  EXPECT_EQ(v["version"], "1.2.3.4567");
  EXPECT_EQ(v["exename"], "QuorvelBeta");
  EXPECT_EQ(v["env"], "beta");
  EXPECT_EQ(v["appdata"], dir_ + "/roaming/QuorvelBeta/");
  EXPECT_EQ(v["installed"], "1");
  EXPECT_EQ(v["report"], dir_ + "/QuorvelHelper.RPT");
  EXPECT_EQ(v["scribe"], "");  // no FaultScribe in this installation
  EXPECT_EQ(v["cmdline"], " /appname:\"quorvel\" /dumprootdir:\"" + dir_ +
                              "/local/QuorvelBeta/dumps/\" /machineid:\"\" /silence:\"0x1\""
                              " /files:\"../QuorvelHelper.RPT\"");
}

TEST_F(StartupInstallation, WithoutVersionFileTheVariablesAreRemoved) {
  Write("configurations/staticconfig.xml", "");  // empty: nothing read
  win::SetEnvironmentVariable("XDG_CONFIG_HOME", dir_ + "/roaming");
  win::SetEnvironmentVariable("version", "stale");
  win::SetEnvironmentVariable("exename", "stale");
  auto v = Probe();
  EXPECT_EQ(v["version"], "(unset)");
  EXPECT_EQ(v["exename"], "(unset)");
  EXPECT_EQ(v["env"], "release");
  EXPECT_EQ(v["appdata"], dir_ + "/roaming/Quorvel/");
}

}  // namespace
