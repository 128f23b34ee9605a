#include "LocalStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Makes the folder and any missing parents, each 0700 (the user's alone, as
// the base-directory rules ask of the folders they name). True when the
// folder is then a real folder of this user.
bool MakePrivateFolder(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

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
  // On a fresh profile nothing has made the data folder yet.
  const std::string folderPath = quorvel::PathToUtf8(folder);
  if (!MakePrivateFolder(folderPath)) {
    STORE_LOG_ERROR("error code=%d, reason=cannot make the data folder %s", SQLite::Database::kCantOpen,
                    folderPath.c_str());
    return false;
  }
  std::string path = quorvel::PathToUtf8(quorvel::AppendPathComponent(folder, u"localstorage.db3"));
  const std::string createTable = quorvel::PrintfToString(
      "CREATE TABLE IF NOT EXISTS %s ( key TEXT  PRIMARY KEY NOT NULL , value TEXT )", kTableName);
  try {
    database_ = SQLite::OpenLocalDatabase(path, kOpenFlags, kBusyTimeoutMs);
    try {
      database_->Execute(createTable);
    } catch (const SQLite::Exception& e) {
      // Damage SQLite only notices once the schema is read: set the file
      // aside like one it refused at open, and start afresh.
      if (!SQLite::Database::IsUnreadable(e.code)) throw;
      database_->SetAside();
      database_ = SQLite::OpenLocalDatabase(path, kOpenFlags, kBusyTimeoutMs);
      database_->Execute(createTable);
    }
  } catch (const SQLite::Exception& e) {
    database_.reset();  // closes the connection: no companions stay behind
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
