// SyncStateSource: the shell extension's only reader of the sync state that
// the client publishes (the roots in the shared block, each root's
// syncstatus.db), with a process-wide cache of statuses that stays valid
// while the block's statusStamp is unchanged.
//
// The block is copied within each call (the client may shrink it at any
// moment, so it is never mapped); a database connection lives within one
// query, which runs while the status mutex shared with the client is held.
// The cache lock is never held while the database is opened or queried, nor
// together with the status mutex.
//
// One instance per process, never freed; every operation may be called from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "win/NamedMutex.h"

struct sqlite3;

namespace shellext {

// Status codes: 0 to 3 syncing, 4 error, 5 done (a folder with nothing
// pending), -1 no status. Other values of a file's row pass unchanged.
inline constexpr int kStatusNone = -1;
inline constexpr int kStatusError = 4;
inline constexpr int kStatusDone = 5;

inline constexpr size_t kStatusCacheLimit = 100000;

struct StatusCacheEntry {
  int32_t status;
  uint64_t statusStamp;
};

// What the file system says about a path: none when the query fails, else
// whether it is a folder. Tests replace it.
using AttributeProvider = std::function<std::optional<bool>(std::u16string_view path)>;

namespace shell {

// One connection to a status database and the status mutex it is read
// under. Closing both is the destructor's work.
class SqliteWrapper {
 public:
  SqliteWrapper() = default;
  virtual ~SqliteWrapper();
  SqliteWrapper(const SqliteWrapper&) = delete;
  SqliteWrapper& operator=(const SqliteWrapper&) = delete;

  // Opens the database read-only. False when it cannot be opened.
  bool Open(std::u16string_view databasePath);
  // The most severe pending status (4 before 3 to 0) of the rows below the
  // folder, 5 when none is pending. False when the mutex was not had within
  // the bound or the statement could not be prepared; status is then left.
  bool QueryFolderStatus(std::u16string_view relativeFolder, int* status);
  // The file's row, -1 when it has none. False as above.
  bool QueryFileStatus(std::u16string_view relativeFile, int* status);

  // The LIKE pattern of a folder's rows: its UTF-8 text with '%', '_' and the
  // escape character '^' escaped, then '%'.
  static std::string FolderPattern(std::u16string_view relativeFolder);

 private:
  bool Query(const char* sql, const std::string& parameter, bool folder, int* status);
  sqlite3* db_ = nullptr;
  std::optional<win::NamedMutex> mutex_;
};

}  // namespace shell

class SyncStateSource {
 public:
  static SyncStateSource& Instance();

  bool IsAvailable();
  int FindRoot(std::u16string_view path);
  bool IsInsideRoot(std::u16string_view path);
  bool GetFolderState(std::u16string_view path);
  bool IsCacheFolder(int rootIndex, std::u16string_view path);
  int GetStatus(int rootIndex, std::u16string_view path);
  int64_t ReadChangeStamp();
  int QueryStatusDb(std::u16string_view rootPath, std::u16string_view relativePath, bool isFolder);
  static std::u16string GetStatusDbPath(std::u16string_view rootPath);
  // The attribute query: none when it fails, else whether the path is a folder.
  std::optional<bool> Attributes(std::u16string_view path);

  // Test hooks.
  void SetAttributeProviderForTesting(AttributeProvider provider);
  void SetMutexWaitForTesting(std::chrono::milliseconds wait);
  void ClearCacheForTesting();
  size_t CacheSizeForTesting();
  // Database opens since the process started.
  static long DatabaseOpensForTesting();

  // The bound on the wait for the status mutex.
  std::chrono::milliseconds MutexWait() const { return std::chrono::milliseconds(mutexWaitMs_.load()); }

 private:
  SyncStateSource();
  int QueryAndCache(std::u16string_view rootPath, std::u16string_view relativePath, bool isFolder,
                    uint64_t statusStamp, const std::u16string* cacheKey);

  std::mutex lock_;
  std::map<std::u16string, StatusCacheEntry> cache_;
  AttributeProvider attributes_;
  std::atomic<long> mutexWaitMs_{2000};
};

// The conversions the texts go through; an empty input gives an empty output.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

}  // namespace shellext
