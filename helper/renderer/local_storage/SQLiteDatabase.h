// SQLite::Database: exclusive owner of one connection to the private SQLite
// build. It applies an optional page key, puts the file in write-ahead-log
// mode, and sets aside a file that SQLite does not recognise as a database or
// calls malformed (with its -wal and -shm companions, unchanged) so that a
// fresh one takes its place.
//
// Ownership: held through std::shared_ptr (OpenLocalDatabase); neither copied
// nor moved. Threading: one thread at a time; no locking beyond SQLite's own
// connection mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace SQLite {

// A failed SQLite call: the connection's message, the call's result code and
// the connection's extended result code at the time of the failure.
class Exception : public std::runtime_error {
 public:
  Exception(const std::string& message, int32_t code, int32_t extendedCode)
      : std::runtime_error(message), code(code), extendedCode_(extendedCode) {}
  // From a connection's current state (a null connection reads as misuse).
  Exception(sqlite3* db, int32_t code);

  int32_t GetExtendedCode() const { return extendedCode_; }

  int32_t code;

 private:
  int32_t extendedCode_;
};

class Database {
 public:
  // Opens fileName (UTF-8) with the SQLite open flags, applies the busy
  // time-out (when above 0) and the key (empty: the file stays plain).
  // Throws SQLite::Exception.
  Database(const std::string& fileName, int32_t openFlags, int32_t busyTimeoutMs, const std::string& key);
  virtual ~Database();

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements; returns the rows changed by the last one.
  // Throws SQLite::Exception (code 21 when the object holds no connection).
  int Execute(const std::string& sql);

  // Throws SQLite::Exception for any code but 0.
  void CheckResult(int result) const;

  sqlite3* GetHandle() const { return db_; }
  const std::string& GetFileName() const { return fileName_; }
  // Where the last recovery put the unrecognised file (empty when none ran).
  const std::string& GetBackupFileName() const { return backupFileName_; }

  // Moves the file and its companions aside (closing the connection first,
  // without a checkpoint); the object then holds no connection. Throws
  // SQLite::Exception when the file cannot be moved.
  void SetAside();

  // Whether a result code says that the file cannot be read as a database:
  // not a database (under this key), or malformed.
  static bool IsUnreadable(int result);

  static constexpr int kCorrupt = 11;
  static constexpr int kCantOpen = 14;
  static constexpr int kNotADatabase = 26;
  static constexpr int kRecoveryBusyTimeoutMs = 1000;

 private:
  void Recover(const std::string& key);
  [[noreturn]] void FailAndClose(int result);

  sqlite3* db_ = nullptr;
  std::string fileName_;
  int32_t openFlags_;
  std::string backupFileName_;
};

// One Database with an empty key, in a shared pointer. Exceptions pass through.
std::shared_ptr<Database> OpenLocalDatabase(const std::string& fileName, int32_t openFlags, int32_t busyTimeoutMs);

// The first of "<file>_back", "<file>_back1", "<file>_back2", ... that does
// not exist, together with its -wal and -shm names.
std::string FreeBackupName(const std::string& fileName);

}  // namespace SQLite
