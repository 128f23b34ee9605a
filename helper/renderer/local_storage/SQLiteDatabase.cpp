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
  if (rc == SQLITE_OK && busyTimeoutMs > 0) rc = sqlite3_busy_timeout(db_, busyTimeoutMs);
  if (rc != SQLITE_OK) FailAndClose(rc);
  sqlite3CodecAttach(db_, 0, key.data(), static_cast<int>(key.size()));
  rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  if (!IsUnreadable(rc)) rc = sqlite3_exec(db_, "DROP TABLE IF EXISTS _table_xxxxx_", nullptr, nullptr, nullptr);
  if (IsUnreadable(rc)) Recover(key);
}

bool Database::IsUnreadable(int result) { return result == kNotADatabase || result == kCorrupt; }

void Database::FailAndClose(int result) {
  Exception e(db_, result);
  sqlite3_close(db_);
  db_ = nullptr;
  throw e;
}

// SQLite cannot read the file under this key: move it aside as it was found,
// with its -wal and -shm (a stale log must never be replayed into the new
// file, and the log may hold the only copy of committed rows), under a name
// that is free, and start a fresh database in its place. The connection is
// closed without a checkpoint, which would write the log into the damaged
// file and then delete the log. Nothing is deleted.
void Database::Recover(const std::string& key) {
  SetAside();
  int rc = sqlite3_open_v2(fileName_.c_str(), &db_, openFlags_, nullptr);
  if (rc != SQLITE_OK) FailAndClose(rc);
  sqlite3_busy_timeout(db_, kRecoveryBusyTimeoutMs);
  sqlite3_rekey(db_, key.data(), static_cast<int>(key.size()));
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
}

void Database::SetAside() {
  if (db_) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  std::string backup = FreeBackupName(fileName_);
  if (std::rename(fileName_.c_str(), backup.c_str()) != 0) {
    // The file stays where it is: refuse rather than open it again.
    throw Exception("cannot set the damaged database aside", kCantOpen, kCantOpen);
  }
  for (const char* suffix : kCompanions) {
    std::string companion = fileName_ + suffix;
    if (PathExists(companion)) std::rename(companion.c_str(), (backup + suffix).c_str());
  }
  backupFileName_ = backup;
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
