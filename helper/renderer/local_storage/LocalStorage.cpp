#include "LocalStorage.h"

#include "HelperLog.h"
#include "InstallEnv.h"
#include "SQLiteDatabase.h"
#include "StringUtil.h"

namespace {

constexpr int32_t kOpenFlags = 6;  // read-write, create
constexpr int32_t kBusyTimeoutMs = 100;

#define STORE_LOG_ERROR(...)                                                                      \
  ::quorvel::WriteLogRecord(::quorvel::GetDefaultLogger(), ::quorvel::kLogError,                \
                            ::quorvel::LogFileBaseName(__FILE__), "LocalStorage::Init", __LINE__, \
                            __VA_ARGS__)

}  // namespace

LocalStorage* LocalStorage::GetInstance() {
  // Never destroyed: the renderer process ends without static destructors.
  static LocalStorage* instance = new LocalStorage();
  return instance;
}

bool LocalStorage::Init() {
  return Init(quorvel::GetAppDataDir());
}

bool LocalStorage::Init(const std::u16string& dataFolder) {
  std::u16string folder = quorvel::PathFromUtf8(quorvel::NarrowToUtf8(dataFolder));
  if (folder.empty()) {
    STORE_LOG_ERROR("error code=1, reason=storage file path is empty!");
    return false;
  }
  std::string path = quorvel::PathToUtf8(quorvel::AppendPathComponent(folder, u"localstorage.db3"));
  try {
    database_ = SQLite::OpenLocalDatabase(path, kOpenFlags, kBusyTimeoutMs);
  } catch (const SQLite::Exception& e) {
    database_.reset();
    STORE_LOG_ERROR("error code=%d, extended error code=%d, reason=%s", e.code, e.GetExtendedCode(), e.what());
    return false;
  }
  try {
    database_->Execute(quorvel::PrintfToString(
        "CREATE TABLE IF NOT EXISTS %s ( key TEXT  PRIMARY KEY NOT NULL , value TEXT )", kTableName));
  } catch (const SQLite::Exception& e) {
    STORE_LOG_ERROR("error code=%d, extended error code=%d, reason=%s", e.code, e.GetExtendedCode(), e.what());
    return false;
  }
  initialized_ = true;
  return true;
}

void LocalStorage::Close() {
  if (!initialized_) return;
  database_.reset();
  initialized_ = false;
}
