#include "KqLogBuilder.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "KqLog.h"
#include "KqSingleton.h"
#include "LogCache.h"
#include "SdkContext.h"
#include "SdkText.h"

namespace {
using Util::Log::DebugLog;

std::string Value(const KqPC::PropertyMap& map, const char* key) {
  auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}
}  // namespace

void KqBaseBuilder::SetProperty(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) {
    DebugLog()->Log(1, "%s|%d|invalid property,data is NULL\n", "public\\KqBaseBuilder", 19);
    return;
  }
  properties_.emplace(key, value);
}

void KqBaseBuilder::SetProperties(KqPC::PropertyMap properties) {
  for (auto& [key, value] : properties) properties_[key] = value;
}

LogItem KqLogBuilder::Build(KqPC::PropertyMap properties) {
  LogItem item;
  const std::string eventId = Value(properties, "EVENTID");
  if (eventId.empty()) {
    DebugLog()->Log(1, "%s|%d|eventId is NULL\n", "cache\\KqLogBuilder", 26);
    return item;
  }
  item.eventId = eventId;
  item.priority = "3";
  item.page = Value(properties, "PAGE");
  const std::string arg1 = Value(properties, "ARG1");
  // The map is read before the record text takes it over.
  item.content = AssembleRecordText(std::move(properties));
  EncodeLogContent(item);
  char time[32];
  std::snprintf(time, sizeof(time), "%" PRId64, KqPC::LocalTimeMs() + SdkContext::Instance()->ServerTimeOffsetMs());
  item.time = time;
  if (!arg1.empty()) item.arg1 = Md5Hex(arg1);
  return item;
}

KqCore* KqCore::Instance() {
  static KqCore core;
  return &core;
}

void KqCore::Commit(KqPC::PropertyMap properties) {
  DebugLog()->Log(1, "%s %d| KQ_TEST 接到数据请求,开始加工数据\n", "public\\KqCore", 166);
  KqLogBuilder builder;
  const LogItem item = builder.Build(std::move(properties));
  LogCache::Instance()->Add(item);
}

std::string DefaultPageName(const std::string& name) { return name.empty() ? "void *" : name; }

std::string PageHandleText(const void* page) {
  // What "%p" writes on the SDK's home platform: upper-case digits, zero
  // padded to the width of a pointer, no "0x".
  char text[19];
  std::snprintf(text, sizeof(text), "%0*" PRIXPTR, int(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(page));
  return text;
}

std::string PropertiesToString(const KqPC::PropertyMap& properties, bool encode) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : properties) {
    if (!first) out += ",";
    first = false;
    out += encode ? Util::UrlEncode(key, true, true) : key;
    out += "=";
    out += encode ? Util::UrlEncode(value, true, true) : value;
  }
  return out;
}
