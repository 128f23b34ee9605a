#include "LogCache.h"

#include <atomic>
#include <mutex>

#include "KqPersistentManager.h"
#include "KqThreadLoops.h"

namespace {
std::mutex cacheLock;
}  // namespace

LogCache* LogCache::Instance() {
  static std::mutex lock;
  static LogCache* instance = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!instance) instance = new LogCache();
  return instance;
}

void LogCache::Add(const LogItem& item) {
  Kq::Thread::KqThreadLoop* store = KqThreadLoops::Instance()->Store();
  if (!store || !store->Started()) return;
  LogCache* cache = this;
  PostTask(store, [cache, item] { cache->Append(item); });
}

void LogCache::Append(const LogItem& item) {
  size_t count;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    items_.push_back(item);
    count = items_.size();
  }
  if (int64_t(count) >= int64_t(threshold_.load())) Flush();
}

void LogCache::Flush() {
  std::lock_guard<std::mutex> guard(cacheLock);
  if (items_.empty()) return;
  if (KqPersistentManager::insertLogs(items_)) items_.clear();
}
