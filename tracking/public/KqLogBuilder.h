// Property maps, the builders that fill them, and the road from a map to a
// stored record: KqLogBuilder::Build and KqCore::Commit.
#pragma once

#include <cstdint>
#include <string>

#include "KqLogItem.h"
#include "KqRecord.h"

class KqBaseBuilder {
 public:
  virtual ~KqBaseBuilder() = default;
  void SetProperty(const std::string& key, const std::string& value);
  void SetProperties(KqPC::PropertyMap properties);
  KqPC::PropertyMap Properties() const { return properties_; }

 protected:
  KqPC::PropertyMap properties_;
};

class KqPageBuilder : public KqBaseBuilder {
 public:
  KqPageBuilder() { properties_["EVENTID"] = "2001"; }
};

class IKqLogFilter {
 public:
  virtual LogItem Build(KqPC::PropertyMap properties) = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t tag) = 0;

 protected:
  ~IKqLogFilter() = default;
};

class KqLogBuilder final : public IKqLogFilter {
 public:
  LogItem Build(KqPC::PropertyMap properties) override;
  int32_t GetTag() override { return tag; }
  void SetTag(int32_t value) override { tag = value; }

  int32_t tag = 0;
};

class KqCore {
 public:
  static KqCore* Instance();
  // The start-up, on the caller's thread: the HTTP client, the store of the
  // application key, the context, the upload scheduler, then the
  // initialised flag. An empty key clears the flag and does nothing more.
  void Init(const std::string& appKey, const std::string& appVersion, const std::string& channel);
  // Returns at once; a detached thread runs the event loop and then the
  // store loop dry (the app-monitor flush last on the event loop), stops
  // both and calls the callback when one was given. Throws
  // boost::thread_resource_error when that thread cannot start.
  void Fini(void (*callback)());
  // "debug_key" of the table: uploads at the real-time interval under that
  // key. A missing or empty key is reported on standard output only.
  void TurnOnRealTimeDebug(const KqPC::PropertyMap& configs);
  void TurnOffRealTimeDebug();
  void Commit(KqPC::PropertyMap properties);
  void CommitRecord(KqPC::PropertyMap properties) { Commit(std::move(properties)); }
};

std::string DefaultPageName(const std::string& name);
std::string PageHandleText(const void* page);
std::string PropertiesToString(const KqPC::PropertyMap& properties, bool encode);
inline std::string PropertiesToText(const KqPC::PropertyMap& properties, bool encode) {
  return PropertiesToString(properties, encode);
}
