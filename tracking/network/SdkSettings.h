// The SDK's deployment settings, read once per process: section [sdk] of
// "KqForPC.ini" beside the library, each key overridden by its environment
// variable, each with a build-time default.
//
//   key                 variable                     default
//   CaBundle            KQFORPC_CA_BUNDLE            (none: system store only)
//   ConnectTimeoutMs    KQFORPC_CONNECT_TIMEOUT_MS   5000
//   FirstTimeoutMs      KQFORPC_FIRST_TIMEOUT_MS     5000
//   RetryTimeoutMs      KQFORPC_RETRY_TIMEOUT_MS     10000
//   RetryPauseMs        KQFORPC_RETRY_PAUSE_MS       1000
//   UploadUrl           KQFORPC_UPLOAD_URL           the collection service's /upload
//   AppSecret           KQFORPC_APP_SECRET           the built-in secret (32 hex digits)
//   UploadFirstDelayMs  KQFORPC_UPLOAD_FIRST_DELAY_MS 30000
//   UploadIntervalMs    KQFORPC_UPLOAD_INTERVAL_MS   30000
//   RealTimeIntervalMs  KQFORPC_REAL_TIME_INTERVAL_MS 3000
//   StoreCipherKey      KQFORPC_STORE_CIPHER_KEY     the built-in page cipher key (32 hex digits)
//   CorvexHost          KQFORPC_CORVEX_HOST          (none: uploads go over HTTPS only)
//
// Immutable once read; any thread.
#pragma once

#include <string>

namespace KqPC {

struct SdkSettings {
  std::string caBundle;
  long connectTimeoutMs = 5000;
  long firstTimeoutMs = 5000;
  long retryTimeoutMs = 10000;
  long retryPauseMs = 1000;
  // 256 letters and digits; empty keeps the built-in content key.
  std::string contentKey;
  std::string timeServiceUrl = "https://gw.kqtrack.quorvel.com/gw/qgate.common.getTimestamp/*";
  long timeSyncWaitMs = 20000;
  std::string reportUrl = "https://log.kqtrack.quorvel.com/pclog";
  std::string uploadUrl = "https://h-adash.kqtrack.quorvel.com/upload";
  // The upload signature's key: 32 hexadecimal digits shared with the
  // service; anything else keeps the built-in value. Never logged.
  std::string appSecret;
  long uploadFirstDelayMs = 30000;
  long uploadIntervalMs = 30000;
  long realTimeIntervalMs = 3000;
  // The page cipher's AES-128 key under the fixed-key scheme: 32 hex
  // digits; anything else keeps the built-in value. Never logged.
  std::string storeCipherKey;
  // The framed transport's upload host (port 443); empty leaves uploading
  // to HTTPS from the start.
  std::string corvexHost;

  static const SdkSettings& Get();
  // The application secret in force: the setting, else the built-in value.
  const std::string& AppSecret() const;
  // The page cipher key in force, as 32 hex digits.
  const std::string& StoreCipherKey() const;
  // The settings from a file and the environment as they are now.
  static SdkSettings Read(const std::string& filePath);
};

}  // namespace KqPC
