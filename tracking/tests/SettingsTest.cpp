// The deployment settings: the file beside the library, the environment
// over it, the defaults under both, and nonsense ignored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SdkSettings.h"
#include "TrackingTestSupport.h"

namespace {

// Clears the settings' variables for the test and puts them back after.
class ScopedSettingsEnvironment {
 public:
  ScopedSettingsEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ScopedSettingsEnvironment() {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"KQFORPC_CA_BUNDLE", "KQFORPC_CONNECT_TIMEOUT_MS",
                                           "KQFORPC_FIRST_TIMEOUT_MS", "KQFORPC_RETRY_TIMEOUT_MS",
                                           "KQFORPC_RETRY_PAUSE_MS", "KQFORPC_APP_SECRET", "KQFORPC_UPLOAD_URL",
                                           "KQFORPC_UPLOAD_INTERVAL_MS", "KQFORPC_STORE_CIPHER_KEY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SdkSettingsTest, FileEnvironmentAndDefaults) {
  ScopedSettingsEnvironment environment;
  trackingtest::TempDir dir;
  const KqPC::SdkSettings defaults = KqPC::SdkSettings::Read(dir.File("missing.ini"));
  EXPECT_EQ(defaults.caBundle, "");
  EXPECT_EQ(defaults.connectTimeoutMs, 5000);
  EXPECT_EQ(defaults.firstTimeoutMs, 5000);
  EXPECT_EQ(defaults.retryTimeoutMs, 10000);
  EXPECT_EQ(defaults.retryPauseMs, 1000);

  trackingtest::WriteFile(dir.File("KqForPC.ini"),
                          "[sdk]\nCaBundle=/etc/kq/ca.pem\nFirstTimeoutMs=2500\nRetryTimeoutMs=-4\n"
                          "RetryPauseMs=12abc\nConnectTimeoutMs=999999999\n");
  setenv("KQFORPC_FIRST_TIMEOUT_MS", "700", 1);
  const KqPC::SdkSettings read = KqPC::SdkSettings::Read(dir.File("KqForPC.ini"));
  EXPECT_EQ(read.caBundle, "/etc/kq/ca.pem");
  EXPECT_EQ(read.firstTimeoutMs, 700);      // the environment wins
  EXPECT_EQ(read.retryTimeoutMs, 10000);    // negative: the default
  EXPECT_EQ(read.retryPauseMs, 1000);       // not a number: the default
  EXPECT_EQ(read.connectTimeoutMs, 5000);   // beyond ten minutes: the default
}

TEST(SdkSettingsTest, StoreCipherKeyOnlyAsThirtyTwoHexDigits) {
  ScopedSettingsEnvironment environment;
  trackingtest::TempDir dir;
  const std::string builtIn = "3c8e1f6a92d04b7591e2a6c4f80d3b17";
  const std::string given = "00112233445566778899aabbccddeeff";
  for (const auto& [value, expected] : {std::pair<std::string, std::string>{given, given},
                                        {given + "0", builtIn},
                                        {"zz" + given.substr(2), builtIn},
                                        {"", builtIn}}) {
    setenv("KQFORPC_STORE_CIPHER_KEY", value.c_str(), 1);
    EXPECT_EQ(KqPC::SdkSettings::Read(dir.File("missing.ini")).StoreCipherKey(), expected) << value;
  }
}

TEST(SdkSettingsTest, UploadSecretOnlyAsThirtyTwoHexDigits) {
  ScopedSettingsEnvironment environment;
  trackingtest::TempDir dir;
  const std::string builtIn = KqPC::SdkSettings::Read(dir.File("missing.ini")).AppSecret();
  ASSERT_EQ(builtIn.size(), 32u);
  const std::string given = "0123456789abcdefABCDEF0123456789";
  const std::pair<std::string, std::string> cases[] = {
      {given, given}, {given + "0", builtIn}, {given.substr(1), builtIn},
      {"0123456789abcdefABCDEF012345678g", builtIn}, {"", builtIn}};
  for (const auto& [value, expected] : cases) {
    setenv("KQFORPC_APP_SECRET", value.c_str(), 1);
    EXPECT_EQ(KqPC::SdkSettings::Read(dir.File("missing.ini")).AppSecret(), expected) << value;
  }
  trackingtest::WriteFile(dir.File("KqForPC.ini"), "[sdk]\nUploadUrl=https://u.example/upload\nUploadIntervalMs=3000\n");
  const KqPC::SdkSettings read = KqPC::SdkSettings::Read(dir.File("KqForPC.ini"));
  EXPECT_EQ(read.uploadUrl, "https://u.example/upload");
  EXPECT_EQ(read.uploadIntervalMs, 3000);
  EXPECT_EQ(read.uploadFirstDelayMs, 30000);
  EXPECT_EQ(read.realTimeIntervalMs, 3000);
}

}  // namespace
