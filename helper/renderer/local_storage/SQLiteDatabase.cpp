#include "SQLiteDatabase.h"

#include <cstdio>
#include <sys/stat.h>

#include "quorvel_sqlite.h"

namespace SQLite {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The companions SQLite keeps beside a database in WAL mode.
constexpr const char* kCompanions[] = {"-wal", "-shm"};

}  // namespace

Exception::Exception(sqlite3* db, int32_t code)
    : std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_MISUSE)),
      code(code),
      extendedCode_(db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE) {}

std::string FreeBackupName(const std::string& fileName) {
  for (unsigned n = 0;; ++n) {
    std::string name = fileName + "_back" + (n ? std::to_string(n) : std::string());
    bool taken = PathExists(name);
    for (const char* suffix : kCompanions) taken = taken || PathExists(name + suffix);
    if (!taken) return name;
  }
}

Database::Database(const std::string& fileName, int32_t openFlags, int32_t busyTimeoutMs, const std::string& key)
    : fileName_(fileName), openFlags_(openFlags) {
  int rc = sqlite3_open_v2(fileName_.c_str(), &db_, openFlags_, nullptr);
  if (rc != SQLITE_OK) {
    Exception e(db_, rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw e;
  }
  if (busyTimeoutMs > 0) {
    rc = sqlite3_busy_timeout(db_, busyTimeoutMs);
    if (rc != SQLITE_OK) {
      Exception e(db_, rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw e;
    }
  }
  sqlite3CodecAttach(db_, 0, key.data(), static_cast<int>(key.size()));
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  rc = sqlite3_exec(db_, "DROP TABLE IF EXISTS _table_xxxxx_", nullptr, nullptr, nullptr);
  if (rc == kNotADatabase) Recover(key);
}

// The file is not a database under this key: move it aside, with any -wal
// and -shm beside it (a stale log must never be replayed into the new file),
// under a name that is free, and start a fresh database in its place.
void Database::Recover(const std::string& key) {
  sqlite3_close(db_);
  db_ = nullptr;
  std::string backup = FreeBackupName(fileName_);
  if (std::rename(fileName_.c_str(), backup.c_str()) != 0) return;
  for (const char* suffix : kCompanions) {
    std::string companion = fileName_ + suffix;
    if (PathExists(companion)) std::rename(companion.c_str(), (backup + suffix).c_str());
  }
  backupFileName_ = backup;

  int rc = sqlite3_open_v2(fileName_.c_str(), &db_, openFlags_, nullptr);
  if (rc != SQLITE_OK) {
    Exception e(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), kNotADatabase,
                db_ ? sqlite3_extended_errcode(db_) : rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw e;
  }
  sqlite3_busy_timeout(db_, kRecoveryBusyTimeoutMs);
  sqlite3_rekey(db_, key.data(), static_cast<int>(key.size()));
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

Database::~Database() {
  sqlite3_close(db_);
}

int Database::Execute(const std::string& sql) {
  CheckResult(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
  return sqlite3_changes(db_);
}

void Database::CheckResult(int result) const {
  if (result != SQLITE_OK) throw Exception(db_, result);
}

std::shared_ptr<Database> OpenLocalDatabase(const std::string& fileName, int32_t openFlags, int32_t busyTimeoutMs) {
  return std::make_shared<Database>(fileName, openFlags, busyTimeoutMs, std::string());
}

}  // namespace SQLite
