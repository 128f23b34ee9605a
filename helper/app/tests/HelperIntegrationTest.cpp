// QuorvelHelper started by the browser-process stand-in, as the browser
// would start it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HostRunner.h"

namespace {

class HelperIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, access(QUORVEL_HELPER_PATH, X_OK)) << "QuorvelHelper is not built";
    // The helper keeps its store and logs under the profile: give it a fresh one.
    char tmpl[] = "/tmp/helper-it.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    profile_ = tmpl;
    setenv("HOME", tmpl, 1);
    setenv("TMPDIR", tmpl, 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
  }
  HostRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--helper", QUORVEL_HELPER_PATH});
    return RunHost(CEF_HOST_PATH, args);
  }
  std::string profile_;
};

TEST_F(HelperIntegrationTest, UnknownProcessTypesEndWithMinusOneWithoutTheBrowserLayer) {
  for (const char* type : {"Renderer", "ppapi"}) {
    HostRun run = Run({"--type", type, "--timeout", "20000"});
    SCOPED_TRACE(run.All());
    EXPECT_EQ(run.exitCode, 255) << type;
    // It never reached the sub-process runner, so it never connected.
    ASSERT_EQ(run.lines.size(), 1u) << type;
    EXPECT_EQ(run.lines[0], R"({"event":"exit","code":255})");
  }
}

TEST_F(HelperIntegrationTest, GpuProcessRegistersTheAppSchemeAndEndsWithZero) {
  HostRun run = Run({"--type", "gpu-process", "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Has({R"({"event":"start","type":"gpu-process","renderHandler":false,)",
                       R"("name":"app","standard":true,"local":false,"displayIsolated":false)"}));
  EXPECT_EQ(run.lines.back(), R"({"event":"exit","code":0})");
}

TEST_F(HelperIntegrationTest, RendererRunsTheSamplePageAndEndsWithZero) {
  HostRun run = Run({"--type", "renderer", "--url", "app://quorvel/sample.html", "--page", SAMPLE_PAGE_PATH,
                     "--until-console", "page loaded", "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Has({R"("event":"start","type":"renderer","renderHandler":true)",
                       R"("name":"app","standard":true)"}));
  EXPECT_TRUE(run.Has({R"("event":"console")", "sample page at app://quorvel/sample.html (origin app://quorvel)"}));
  EXPECT_TRUE(run.Has({R"("text":"page loaded")"}));
  EXPECT_EQ(run.lines.back(), R"({"event":"exit","code":0})");
}

TEST_F(HelperIntegrationTest, OnlyTheMainFrameGetsTheBridge) {
  std::string page = WriteTempFile("page.js", "");
  std::string inbound = WriteTempFile("in.jsonl",
                                      "{\"eval\":\"typeof quorvel\"}\n"
                                      "{\"eval\":\"typeof quorvel\",\"frame\":\"sub0\"}\n"
                                      "{\"quit\":true}\n");
  HostRun run = Run({"--type", "renderer", "--url", "app://quorvel/index.html", "--page", page, "--subframe",
                     "app://quorvel/inner.html", "--inbound", inbound, "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_TRUE(run.Has({R"("event":"eval","id":1,"ok":true,"result":"object")"}));
  EXPECT_TRUE(run.Has({R"("event":"eval","id":2,"ok":true,"result":"undefined")"}));
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
