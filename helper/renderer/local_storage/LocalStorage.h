// LocalStorage: the helper's process-wide local store, the database file
// "localstorage.db3" in the installation's data folder with its one table.
//
// Ownership: one instance per process, created on first use by GetInstance()
// and never destroyed (the renderer process ends without static destructors).
// Threading: Init() and Close() run on the main thread, before and after the
// browser's process loop, when no other thread touches the store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace SQLite {
class Database;
}

class LocalStorage {
 public:
  static LocalStorage* GetInstance();

  // Opens (or creates) the store in the installation's data folder and makes
  // sure its table exists. True when the store is open with its table.
  bool Init();

  // The same with the data folder given (UTF-16, as the installation
  // environment returns it); an empty folder is refused and logged.
  bool Init(const std::u16string& dataFolder);

  // Releases the database when initialised; otherwise does nothing.
  void Close();

  bool IsInitialized() const { return initialized_; }
  std::shared_ptr<SQLite::Database> GetDatabase() const { return database_; }

  static constexpr const char* kTableName = "LocalStorage";
  static constexpr const char* kFileName = "localstorage.db3";

  LocalStorage(const LocalStorage&) = delete;
  LocalStorage& operator=(const LocalStorage&) = delete;

 private:
  LocalStorage() = default;

  bool initialized_ = false;
  // Kept for callers that may one day share the store across threads; none
  // of the operations here takes it.
  std::mutex lock_;
  std::shared_ptr<SQLite::Database> database_;
};
