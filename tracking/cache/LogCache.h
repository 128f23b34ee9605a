// The hand-over from record building to the store: Add posts the item to
// the store loop, which writes it to kq_log.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "KqLogItem.h"

class LogCache {
 public:
  static LogCache* Instance();

  void Add(const LogItem& item);
  void Append(const LogItem& item);
  void Flush();

  // The real-time switch writes the threshold while the store loop reads it.
  void SetThreshold(int32_t value) { threshold_.store(value); }
  int32_t Threshold() const { return threshold_.load(); }

 private:
  LogCache() = default;
  std::atomic<int32_t> threshold_{0};
  std::vector<LogItem> items_;
};
