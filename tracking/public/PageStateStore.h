// Which page of the host is on screen: the pages that appeared and have not
// gone, the current page and the one before it; and the builders whose
// default properties name a control click or a custom event.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KqLogBuilder.h"
#include "KqRecord.h"

// A page's own properties, shared by every copy of its record. The page
// loop changes them while the event loop may read them, so every access
// takes the map's own lock.
class SharedProperties {
 public:
  void Set(const std::string& key, const std::string& value);
  // Inserts unless the key is present.
  void Add(const std::string& key, const std::string& value);
  KqPC::PropertyMap Copy() const;

 private:
  mutable std::mutex lock_;
  KqPC::PropertyMap map_;
};

struct PageRecord {
  std::string beginTime;
  // The duration is measured on the monotonic clock: a wall clock set back
  // while the page is shown must not give a negative time.
  int64_t beginMonotonicMs = 0;
  std::string pageName;
  std::string referrer;
  int32_t appeared = 0;
  std::shared_ptr<SharedProperties> properties = std::make_shared<SharedProperties>();
  uint8_t skipped = 0;
};

// Every operation takes the store's lock for its whole length; any thread.
class PageStateStore {
 public:
  static PageStateStore* Instance();

  // Keeps an existing entry as it is.
  void Put(const std::string& key, const PageRecord& record);
  // A copy sharing the stored record's properties; a default record (not
  // inserted) for an absent key.
  PageRecord Get(const std::string& key);
  void Remove(const std::string& key);
  void SetPageName(const std::string& key, const std::string& name);
  void MarkSkipped(const std::string& key);
  std::string CurrentPageName();
  std::string CurrentPageKey();
  void MakeCurrent(const std::string& name, const std::string& key);
  void RevertToPrevious();

 private:
  PageStateStore() = default;
  std::mutex lock_;
  std::string currentPageName_;
  std::string currentPageKey_;
  std::string previousPageName_;
  std::string previousPageKey_;
  std::map<std::string, PageRecord> pages_;
};

class KqControlClickBuilder : public KqBaseBuilder {
 public:
  // PAGE (the current page's name when page is empty), EVENTID 2101, ARG1.
  KqControlClickBuilder(const std::string& page, const std::string& control);
};

class KqCustomEventBuilder : public KqBaseBuilder {
 public:
  KqCustomEventBuilder() { SetProperty("EVENTID", "19999"); }
};
