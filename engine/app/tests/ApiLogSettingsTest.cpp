// The engine library's pair of log listeners.
#include "AppLogSettings.h"

#include "ApiTestSupport.h"
#include "TestFiles.h"
#include "ZelOs.h"

namespace {

class ApiLogSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZelOsInitialize());
    char pattern[] = "/tmp/engine-logsettings-test-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern has to be a writable array and names the
    // folder only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
    category_ = ZelLogRegisterCategory("App", "Main Application");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    ZelOsUninitialize();
  }
  size_t LogFileCount() {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder_)) count += entry.path().extension() == ".log";
    return count;
  }
  std::string folder_;
  ZelInt32 category_ = -1;
};

TEST_F(ApiLogSettings, ListenersFollowTheConsoleMode) {
  struct Case {
    bool console;
    bool file;
  };
  // Modes 0 and 1, mode 2 and mode 3 as the initialisation builds them.
  const Case cases[] = {{false, true}, {true, true}, {true, false}};
  for (const Case &c : cases) {
    AppLogSettings settings;
    ASSERT_EQ(&settings, AppLogSettingsConstruct(&settings, c.console, folder_.c_str(), "Case_", c.file, 1000000,
                                                 ZelAllocatorGetDefault()));
    EXPECT_EQ(c.console ? 1 : 0, settings.consoleActive);
    EXPECT_EQ(c.file, settings.fileListener != nullptr);
    AppLogSettingsDestruct(&settings);
    EXPECT_EQ(0, settings.consoleActive);
    EXPECT_EQ(nullptr, settings.fileListener);
  }
  // Two of the three rows ask for a file, so two files are left: the console-only row adds none,
  // and the two rows sharing the "Case_" prefix do not share a file.
  EXPECT_EQ(2u, LogFileCount());
}

TEST_F(ApiLogSettings, InvalidFilterKeepsTheEarlierOneAndFileEndsWithEndMark) {
  AppLogSettings settings;
  ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings, ZEL_FALSE, folder_.c_str(), "Filter_", ZEL_TRUE, 1000000,
                                             ZelAllocatorGetDefault()));
  ASSERT_TRUE(AppLogSettingsSetFilter(&settings, APP_LOG_SETTINGS_FILE, "fatal error info@App"));
  EXPECT_FALSE(AppLogSettingsSetFilter(&settings, APP_LOG_SETTINGS_FILE, "warning bogus@NoSuchCategory"));
  // Info for App is wanted only by the first filter, so this shows that the refused text replaced
  // nothing.
  EXPECT_TRUE(ZelLogListenerWants(&settings.fileListener->base, ZEL_LOG_LEVEL_INFO, category_));
  EXPECT_TRUE(AppLogSettingsSetFilter(&settings, APP_LOG_SETTINGS_CONSOLE, "not even parsed"))
      << "a listener that does not exist accepts anything";
  ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category_, "kept by the earlier filter");
  AppLogSettingsDestruct(&settings);
  std::string text;
  for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
    text = quorveltest::ReadFileText(entry.path().string());
  }
  EXPECT_NE(std::string::npos, text.find("kept by the earlier filter"));
  // npos is the largest size_t, so without this check a missing end mark would satisfy the order
  // comparison below.
  ASSERT_NE(std::string::npos, text.rfind("### END ###"));
  EXPECT_LT(text.find("kept by the earlier filter"), text.rfind("### END ###"));
}

}  // namespace
