#include "SdkSettings.h"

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

}  // namespace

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
