#include "SyncStateSource.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "SharedBlock.h"
#include "SyncPaths.h"
#include "win/Text.h"

namespace shellext {
namespace {

// Shared with the client, which writes the databases under the same name.
constexpr const char* kStatusMutexName = "820379E5-9924-4D5A-8589-FE6C0547D5CF";

std::atomic<long> g_databaseOpens{0};

std::optional<bool> FileSystemAttributes(std::u16string_view path) {
  struct stat st {};
  if (path.empty() || stat(WideToUtf8(path).c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

}  // namespace

std::string WideToUtf8(std::u16string_view text) { return text.empty() ? std::string() : win::Utf16ToUtf8(text); }

std::u16string Utf8ToWide(std::string_view text) { return text.empty() ? std::u16string() : win::Utf8ToUtf16(text); }

namespace shell {

SqliteWrapper::~SqliteWrapper() {
  mutex_.reset();
  if (db_) sqlite3_close_v2(db_);
}

bool SqliteWrapper::Open(std::u16string_view databasePath) {
  if (!mutex_) mutex_ = win::NamedMutex::Open(kStatusMutexName);
  ++g_databaseOpens;
  const std::string path = WideToUtf8(databasePath);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  return rc == SQLITE_OK;
}

std::string SqliteWrapper::FolderPattern(std::u16string_view relativeFolder) {
  std::string pattern;
  for (const char c : WideToUtf8(relativeFolder)) {
    if (c == '%' || c == '_' || c == '^') pattern.push_back('^');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

bool SqliteWrapper::Query(const char* sql, const std::string& parameter, bool folder, int* status) {
  if (!db_ || !mutex_) return false;
  // Bounded: the file manager's thread must not hang on a client that holds
  // the mutex; a query that times out gives no status and is not cached.
  if (!mutex_->Lock(SyncStateSource::Instance().MutexWait())) return false;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    mutex_->Unlock();
    return false;
  }
  int index = 1;
  if (folder) {
    sqlite3_bind_int(statement, index++, 0);
    sqlite3_bind_int(statement, index++, kStatusError);
  }
  sqlite3_bind_text(statement, index, parameter.data(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement);
  bool ok = true;
  if (rc == SQLITE_ROW)
    *status = sqlite3_column_int(statement, 0);
  else if (rc == SQLITE_DONE)
    *status = folder ? kStatusDone : kStatusNone;
  else
    ok = false;  // a locked or damaged database: no status, nothing cached
  sqlite3_finalize(statement);
  mutex_->Unlock();
  return ok;
}

bool SqliteWrapper::QueryFolderStatus(std::u16string_view relativeFolder, int* status) {
  return Query("select status from SyncStatus where (status >= ? and status <= ?) and path like ? ESCAPE '^' "
               "ORDER BY status DESC limit 1",
               FolderPattern(relativeFolder), true, status);
}

bool SqliteWrapper::QueryFileStatus(std::u16string_view relativeFile, int* status) {
  return Query("select status from SyncStatus where path = ?", WideToUtf8(relativeFile), false, status);
}

}  // namespace shell

SyncStateSource::SyncStateSource() : attributes_(FileSystemAttributes) {}

SyncStateSource& SyncStateSource::Instance() {
  static SyncStateSource* instance = new SyncStateSource();
  return *instance;
}

std::optional<bool> SyncStateSource::Attributes(std::u16string_view path) {
  AttributeProvider provider;
  {
    std::lock_guard<std::mutex> lock(lock_);
    provider = attributes_;
  }
  return provider(path);
}

bool SyncStateSource::IsAvailable() { return BlockCopy().ok(); }

int SyncStateSource::FindRoot(std::u16string_view path) {
  BlockCopy block;
  if (!block.ok()) return -1;
  const BlockView& view = block.view();
  for (int32_t i = 0; i < view.RootCount(); ++i) {
    const std::u16string_view root = view.Root(i);
    if (PathHasRootPrefix(root, path, RootSeparator(root)) || PathEqualsRoot(root, path)) return i;
  }
  return -1;
}

bool SyncStateSource::IsInsideRoot(std::u16string_view path) {
  BlockCopy block;
  if (!block.ok()) return false;
  const BlockView& view = block.view();
  for (int32_t i = 0; i < view.RootCount(); ++i) {
    const std::u16string_view root = view.Root(i);
    if (PathHasRootPrefix(root, path, RootSeparator(root))) return true;
  }
  return false;
}

bool SyncStateSource::GetFolderState(std::u16string_view path) {
  const std::optional<bool> isFolder = Attributes(path);
  if (!isFolder || !*isFolder) return false;
  BlockCopy block;
  if (!block.ok()) return false;
  const BlockView& view = block.view();
  for (int32_t i = 0; i < view.RootCount(); ++i) {
    const std::u16string_view root = view.Root(i);
    if (PathHasRootPrefix(path, root, RootSeparator(root))) return true;
  }
  return false;
}

bool SyncStateSource::IsCacheFolder(int rootIndex, std::u16string_view path) {
  BlockCopy block;
  if (!block.ok()) return false;
  if (rootIndex < 0 || rootIndex >= block.view().RootCount()) return true;
  return IsCacheRelativePath(MakeRelativePath(path, block.view().Root(rootIndex)));
}

int64_t SyncStateSource::ReadChangeStamp() {
  BlockCopy block;
  return block.ok() ? block.view().ChangeStamp() : 0;
}

std::u16string SyncStateSource::GetStatusDbPath(std::u16string_view rootPath) {
  const char16_t separator = RootSeparator(rootPath);
  std::u16string path(rootPath);
  path += u".cache";
  path += separator;
  path += u"DBFiles";
  path += separator;
  path += u"syncstatus.db";
  return path;
}

int SyncStateSource::GetStatus(int rootIndex, std::u16string_view path) {
  uint64_t stamp = 0;
  std::u16string root;
  {
    BlockCopy block;
    if (!block.ok() || rootIndex < 0 || rootIndex >= block.view().RootCount()) return kStatusNone;
    stamp = block.view().StatusStamp();
    root = std::u16string(block.view().Root(rootIndex));
  }
  const std::u16string key(path);
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!cache_.empty() && cache_.begin()->second.statusStamp != stamp) cache_.clear();
    const auto found = cache_.find(key);
    if (found != cache_.end() && found->second.statusStamp == stamp) return found->second.status;
  }
  const std::optional<bool> attributes = Attributes(path);
  const bool isFolder = attributes && *attributes;
  return QueryAndCache(root, MakeRelativePath(path, root), isFolder, stamp, &key);
}

int SyncStateSource::QueryStatusDb(std::u16string_view rootPath, std::u16string_view relativePath, bool isFolder) {
  uint64_t stamp = 0;
  {
    BlockCopy block;
    if (!block.ok()) return kStatusNone;
    stamp = block.view().StatusStamp();
  }
  return QueryAndCache(rootPath, relativePath, isFolder, stamp, nullptr);
}

// The stamp is the one read before the query: a status that the client
// changes while the query runs changes the stamp after it, so the entry is
// dropped at the next call instead of outliving the change.
int SyncStateSource::QueryAndCache(std::u16string_view rootPath, std::u16string_view relativePath, bool isFolder,
                                   uint64_t statusStamp, const std::u16string* cacheKey) {
  shell::SqliteWrapper database;
  if (!database.Open(GetStatusDbPath(rootPath))) return kStatusNone;
  int status = kStatusNone;
  bool ran;
  if (isFolder) {
    std::u16string folder(relativePath);
    const char16_t separator = RootSeparator(rootPath);
    if (!folder.empty() && folder.back() != separator) folder += separator;
    ran = database.QueryFolderStatus(folder, &status);
  } else {
    ran = database.QueryFileStatus(relativePath, &status);
  }
  if (ran && cacheKey) {
    std::lock_guard<std::mutex> lock(lock_);
    if (cache_.size() >= kStatusCacheLimit) cache_.clear();
    cache_[*cacheKey] = StatusCacheEntry{status, statusStamp};
  }
  return status;
}

void SyncStateSource::SetAttributeProviderForTesting(AttributeProvider provider) {
  std::lock_guard<std::mutex> lock(lock_);
  attributes_ = provider ? std::move(provider) : AttributeProvider(FileSystemAttributes);
}

void SyncStateSource::SetMutexWaitForTesting(std::chrono::milliseconds wait) { mutexWaitMs_ = wait.count(); }

void SyncStateSource::ClearCacheForTesting() {
  std::lock_guard<std::mutex> lock(lock_);
  cache_.clear();
}

size_t SyncStateSource::CacheSizeForTesting() {
  std::lock_guard<std::mutex> lock(lock_);
  return cache_.size();
}

long SyncStateSource::DatabaseOpensForTesting() { return g_databaseOpens.load(); }

}  // namespace shellext
