#include "KqProperties.h"

#include <cstring>

#include "KqLogBuilder.h"
#include "SdkContext.h"

namespace {

// The pieces between separators, empty ones included.
std::vector<std::string> Pieces(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

KqPC::PropertyMap ParseArgs(const char* text) {
  KqPC::PropertyMap table;
  if (!text) return table;
  for (const std::string& item : Pieces(text, "#L#")) {
    if (item.empty()) continue;
    std::vector<std::string> parts = Pieces(item, "*F*");
    if (parts.size() == 2) table.emplace(std::move(parts[0]), std::move(parts[1]));
  }
  return table;
}

PropertyStore* PropertyStore::Instance() {
  static PropertyStore* store = new PropertyStore();
  return store;
}

void PropertyStore::SetGlobal(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  globalProperties_.emplace(key, value);
}

std::string PropertyStore::GetGlobal(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = globalProperties_.find(key);
  return found == globalProperties_.end() ? std::string() : found->second;
}

void PropertyStore::RemoveGlobal(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  globalProperties_.erase(key);
}

KqPC::PropertyMap PropertyStore::GlobalCopy() {
  std::lock_guard<std::mutex> guard(lock_);
  return globalProperties_;
}

void PropertyStore::UpdateSession(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  sessionProperties_.emplace(key, value);
}

KqPC::PropertyMap PropertyStore::SessionCopy() {
  std::lock_guard<std::mutex> guard(lock_);
  return sessionProperties_;
}

void ExtendReserves(KqPC::PropertyMap& properties) {
  std::string& reserves = properties["RESERVES"];
  const std::string session = PropertiesToText(PropertyStore::Instance()->SessionCopy(), true);
  reserves = reserves.empty() ? session : reserves + "," + session;
}

void CommitRecord(KqPC::PropertyMap properties) {
  ExtendReserves(properties);
  // A record's own value wins over a global one of the same name: the
  // globals only add the names the record lacks.
  KqPC::PropertyMap merged = std::move(properties);
  for (auto& [key, value] : PropertyStore::Instance()->GlobalCopy()) merged.emplace(key, std::move(value));
  if (merged["RECORD_TIMESTAMP"].empty()) merged["RECORD_TIMESTAMP"] = std::to_string(KqPC::LocalTimeMs());
  KqCore::Instance()->CommitRecord(std::move(merged));
}
