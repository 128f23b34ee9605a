#include "PageStateStore.h"

void SharedProperties::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  map_[key] = value;
}

void SharedProperties::Add(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  map_.emplace(key, value);
}

KqPC::PropertyMap SharedProperties::Copy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return map_;
}

PageStateStore* PageStateStore::Instance() {
  static std::mutex creation;
  static std::atomic<PageStateStore*> instance{nullptr};
  PageStateStore* store = instance.load(std::memory_order_acquire);
  if (store) return store;
  std::lock_guard<std::mutex> guard(creation);
  store = instance.load(std::memory_order_relaxed);
  if (!store) {
    store = new PageStateStore();
    instance.store(store, std::memory_order_release);
  }
  return store;
}

void PageStateStore::Put(const std::string& key, const PageRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  pages_.emplace(key, record);
}

PageRecord PageStateStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = pages_.find(key);
  return found == pages_.end() ? PageRecord() : found->second;
}

void PageStateStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  pages_.erase(key);
}

void PageStateStore::SetPageName(const std::string& key, const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = pages_.find(key);
  if (found != pages_.end()) found->second.pageName = name;
}

void PageStateStore::MarkSkipped(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = pages_.find(key);
  if (found != pages_.end()) found->second.skipped = 1;
}

std::string PageStateStore::CurrentPageName() {
  std::lock_guard<std::mutex> guard(lock_);
  return currentPageName_;
}

std::string PageStateStore::CurrentPageKey() {
  std::lock_guard<std::mutex> guard(lock_);
  return currentPageKey_;
}

void PageStateStore::MakeCurrent(const std::string& name, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  previousPageName_ = currentPageName_;
  previousPageKey_ = currentPageKey_;
  currentPageName_ = name;
  currentPageKey_ = key;
}

void PageStateStore::RevertToPrevious() {
  std::lock_guard<std::mutex> guard(lock_);
  currentPageName_ = previousPageName_;
  currentPageKey_ = previousPageKey_;
}

KqControlClickBuilder::KqControlClickBuilder(const std::string& page, const std::string& control) {
  SetProperty("PAGE", page.empty() ? PageStateStore::Instance()->CurrentPageName() : page);
  SetProperty("EVENTID", "2101");
  SetProperty("ARG1", control);
}
