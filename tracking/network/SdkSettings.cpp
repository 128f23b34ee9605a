#include "SdkSettings.h"

#include <cctype>
#include <cstdlib>

#include "SdkText.h"
#include "win/Ini.h"
#include "win/Module.h"

namespace KqPC {

namespace {

std::string Setting(const std::string& file, const char16_t* key, const char* variable) {
  if (const char* value = std::getenv(variable)) return value;
  if (file.empty()) return {};
  return Util::Utf16ToUtf8(win::GetPrivateProfileString(u"sdk", key, u"", 4096, file));
}

// A positive number of milliseconds, else the default.
long Milliseconds(const std::string& text, long fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return (end && *end == '\0' && value > 0 && value <= 600000) ? value : fallback;
}

// A content key is exactly 256 ASCII letters and digits; anything else is
// ignored so that a typo cannot make the stored records unreadable silently
// by half: the built-in key stays in force.
std::string ContentKeySetting(const std::string& text) {
  if (text.size() != 256) return {};
  for (unsigned char c : text)
    if (!std::isalnum(c)) return {};
  return text;
}

// The form the service checks signatures with: exactly 32 hex digits.
std::string AppSecretSetting(const std::string& text) {
  if (text.size() != 32) return {};
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return {};
  return text;
}

const std::string kBuiltInAppSecret = "5f3b9c1e7a2d4068b1e9c7a3d5f20b4e";
const std::string kBuiltInStoreCipherKey = "3c8e1f6a92d04b7591e2a6c4f80d3b17";

}  // namespace

const std::string& SdkSettings::AppSecret() const { return appSecret.empty() ? kBuiltInAppSecret : appSecret; }

const std::string& SdkSettings::StoreCipherKey() const {
  return storeCipherKey.empty() ? kBuiltInStoreCipherKey : storeCipherKey;
}

SdkSettings SdkSettings::Read(const std::string& file) {
  SdkSettings settings;
  settings.caBundle = Setting(file, u"CaBundle", "KQFORPC_CA_BUNDLE");
  settings.connectTimeoutMs =
      Milliseconds(Setting(file, u"ConnectTimeoutMs", "KQFORPC_CONNECT_TIMEOUT_MS"), settings.connectTimeoutMs);
  settings.firstTimeoutMs =
      Milliseconds(Setting(file, u"FirstTimeoutMs", "KQFORPC_FIRST_TIMEOUT_MS"), settings.firstTimeoutMs);
  settings.retryTimeoutMs =
      Milliseconds(Setting(file, u"RetryTimeoutMs", "KQFORPC_RETRY_TIMEOUT_MS"), settings.retryTimeoutMs);
  settings.retryPauseMs = Milliseconds(Setting(file, u"RetryPauseMs", "KQFORPC_RETRY_PAUSE_MS"), settings.retryPauseMs);
  settings.contentKey = ContentKeySetting(Setting(file, u"ContentKey", "KQFORPC_CONTENT_KEY"));
  const std::string url = Setting(file, u"TimeServiceUrl", "KQFORPC_TIME_SERVICE_URL");
  if (!url.empty()) settings.timeServiceUrl = url;
  const std::string report = Setting(file, u"ReportUrl", "KQFORPC_REPORT_URL");
  if (!report.empty()) settings.reportUrl = report;
  const std::string upload = Setting(file, u"UploadUrl", "KQFORPC_UPLOAD_URL");
  if (!upload.empty()) settings.uploadUrl = upload;
  settings.appSecret = AppSecretSetting(Setting(file, u"AppSecret", "KQFORPC_APP_SECRET"));
  settings.storeCipherKey = AppSecretSetting(Setting(file, u"StoreCipherKey", "KQFORPC_STORE_CIPHER_KEY"));
  settings.corvexHost = Setting(file, u"CorvexHost", "KQFORPC_CORVEX_HOST");
  settings.uploadFirstDelayMs = Milliseconds(Setting(file, u"UploadFirstDelayMs", "KQFORPC_UPLOAD_FIRST_DELAY_MS"),
                                             settings.uploadFirstDelayMs);
  settings.uploadIntervalMs =
      Milliseconds(Setting(file, u"UploadIntervalMs", "KQFORPC_UPLOAD_INTERVAL_MS"), settings.uploadIntervalMs);
  settings.realTimeIntervalMs = Milliseconds(Setting(file, u"RealTimeIntervalMs", "KQFORPC_REAL_TIME_INTERVAL_MS"),
                                             settings.realTimeIntervalMs);
  settings.timeSyncWaitMs =
      Milliseconds(Setting(file, u"TimeSyncWaitMs", "KQFORPC_TIME_SYNC_WAIT_MS"), settings.timeSyncWaitMs);
  return settings;
}

const SdkSettings& SdkSettings::Get() {
  static const SdkSettings settings = [] {
    const std::string folder = win::FolderOf(win::ModulePath(reinterpret_cast<const void*>(&SdkSettings::Get)));
    return Read(folder.empty() ? std::string() : folder + "KqForPC.ini");
  }();
  return settings;
}

}  // namespace KqPC
