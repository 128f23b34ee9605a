// QuorvelHelper's own end, driven by the browser-process stand-in beside the
// engine library it loads: a page starts the engine and the renderer is told
// to quit without the page ever destroying it. The helper leaves through
// _exit, so nothing but its own end can stop and uninitialise the engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HostRunner.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

std::string ReadAll(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

class HelperExit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, access(QUORVEL_HELPER_PATH, X_OK)) << "QuorvelHelper is not built";
    char tmpl[] = "/tmp/helper-exit.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    profile_ = tmpl;
    for (const char* sub : {"config", "data", "cache", "runtime", "video"}) fs::create_directories(profile_ / sub);
    fs::permissions(profile_ / "runtime", fs::perms::owner_all);
    setenv("HOME", profile_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (profile_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (profile_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (profile_ / "runtime").c_str(), 1);
    setenv("QUORVEL_MEDIA_BACKEND", "synthetic", 1);
    setenv("QUORVEL_SYNTHETIC_DEVICES", "camera,microphone,speaker", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
  }

  // Runs cef-host with the helper; the helper's standard error (where the
  // add-on's log lines go beside the page) lands in `stderr_`.
  HostRun Run(const std::string& page, const std::string& until) {
    const std::string pageFile = (profile_ / "page.js").string();
    std::ofstream(pageFile) << page;
    const std::string errors = (profile_ / "stderr.txt").string();
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    HostRun run = RunHost(CEF_HOST_PATH, {"--helper", QUORVEL_HELPER_PATH, "--type", "renderer", "--url",
                                          "app://quorvel/index.html", "--page", pageFile, "--until-console", until,
                                          "--timeout", "60000"});
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    stderr_ = ReadAll(errors);
    return run;
  }

  // The engine's own log files in the folder the page gave it.
  std::string EngineLog() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(profile_ / "video")) all += ReadAll(entry.path());
    return all;
  }

  fs::path profile_;
  std::string stderr_;
};

TEST_F(HelperExit, TheHelpersEndStopsAndUninitialisesTheEngineAPageLeftRunning) {
  const std::string page =
      "var v = quorvel.video.getvideo();"
      "var h = { onSarvoInitComplete: function (text) { console.log('complete:' + text); console.log('quit now'); } };"
      "console.log('init:' + v.sarvoInit('" + (profile_ / "video").string() + "'));"
      "setInterval(function () { v.sarvoLoop(h); }, 20);";
  HostRun run = Run(page, "quit now");
  ASSERT_TRUE(run.Has({"\"event\":\"console\"", "init:true"})) << run.All() << stderr_;
  ASSERT_TRUE(run.Has({"\"event\":\"console\"", "complete:{\\\"code\\\": 0}"})) << run.All() << stderr_;
  EXPECT_EQ(run.exitCode, 0) << run.All() << stderr_;
  EXPECT_TRUE(run.Has({"\"event\":\"exit\"", "\"code\":0"})) << run.All() << stderr_;

  // The add-on's thread stopped the engine, then the helper uninitialised
  // it, once, in that order.
  const size_t begin = stderr_.find("Begin call SarvoClientStop");
  const size_t end = stderr_.find("End call SarvoClientStop, thread stop.");
  const size_t destroy = stderr_.find("DestroySarvo called.");
  ASSERT_NE(begin, std::string::npos) << stderr_;
  ASSERT_NE(end, std::string::npos) << stderr_;
  ASSERT_NE(destroy, std::string::npos) << stderr_;
  EXPECT_LT(begin, end);
  EXPECT_LT(end, destroy);
  EXPECT_EQ(Count(stderr_, "DestroySarvo called."), 1u) << stderr_;
  // The engine's own account of the stop.
  const std::string engine = EngineLog();
  EXPECT_EQ(Count(engine, "Stopping client - completed"), 1u) << engine.substr(0, 4000);
  // Nothing was reported leaked (the sanitizer builds check at the helper's end).
  EXPECT_EQ(stderr_.find("LeakSanitizer"), std::string::npos) << stderr_;
}

}  // namespace
