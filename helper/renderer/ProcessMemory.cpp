/*
 * Reads this process's memory figures and decides whether a trim is due. Text from
 * /proc/self/status is parsed into counters, the counters are turned into limits by plain
 * arithmetic, and ReduceWorkingSet joins the two and trims the heap when limits come back. The
 * parsing and the arithmetic touch no system state, so either can be run on made-up input.
 */
#include "ProcessMemory.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::renderer {
namespace {

constexpr uint64_t kMiB = 1048576;

// Value in bytes of a "Name:   123 kB" line, if the line names `key`.
std::optional<uint64_t> FieldBytes(std::string_view line, std::string_view key) {
  // The colon must follow the key directly, so a longer field name that merely begins with the key
  // does not match.
  if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ':')
    return std::nullopt;
  std::string rest(line.substr(key.size() + 1));
  char* end = nullptr;
  // strtoull skips the leading blanks and stops before the unit: "VmRSS:   123 kB" gives 123,
  // returned as 125952 bytes.
  unsigned long long kib = std::strtoull(rest.c_str(), &end, 10);
  if (end == rest.c_str()) return std::nullopt;
  return static_cast<uint64_t>(kib) * 1024;
}

}  // namespace

std::optional<ProcessMemoryCounters> ParseProcStatus(std::string_view text) {
  ProcessMemoryCounters counters;
  bool haveRss = false;
  uint64_t anon = 0, swap = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (auto v = FieldBytes(line, "VmRSS")) {
      counters.workingSetBytes = *v;
      haveRss = true;
    } else if (auto a = FieldBytes(line, "RssAnon")) {
      anon = *a;
    } else if (auto s = FieldBytes(line, "VmSwap")) {
      swap = *s;
    }
  }
  if (!haveRss) return std::nullopt;
  // A missing RssAnon or VmSwap line counts as zero; only VmRSS is required.
  counters.pagefileBytes = anon + swap;
  return counters;
}

std::optional<ProcessMemoryCounters> ReadProcessMemoryCounters() {
  std::ifstream in("/proc/self/status");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return ParseProcStatus(text.str());
}

std::optional<WorkingSetLimits> ComputeWorkingSetLimits(
    double fraction, uint32_t thresholdMiB, const std::optional<ProcessMemoryCounters>& counters) {
  if (fraction >= 1) return std::nullopt;
  if (fraction <= 0) return WorkingSetLimits{0, 0, true};
  const uint64_t limit = uint64_t(thresholdMiB) * kMiB;
  if (!counters) return WorkingSetLimits{kMiB, limit, false};
  // With fraction 0.5 and threshold 70, 60 MiB in use returns here, 100 MiB aims at 50 and is
  // raised to 70, and 200 MiB gives 100.
  if (counters->workingSetBytes < limit) return std::nullopt;
  // Single precision, as the limits were always computed.
  const uint64_t target =
      static_cast<uint64_t>(static_cast<float>(counters->workingSetBytes) * static_cast<float>(fraction));
  if (target < limit) return WorkingSetLimits{kMiB, limit, false};
  if (target > kMiB) return WorkingSetLimits{kMiB, target, false};
  // Reached only with a threshold of 0 or 1 MiB; halving keeps the minimum from exceeding so small
  // a target.
  return WorkingSetLimits{target / 2, target, false};
}

std::optional<WorkingSetLimits> ReduceWorkingSet(double fraction, uint32_t thresholdMiB) {
  auto limits = ComputeWorkingSetLimits(fraction, thresholdMiB, ReadProcessMemoryCounters());
  // Linux has no working-set quota; what a trim can do here is give the
  // heap's free pages back, which is what lowers the resident set.
  if (limits) malloc_trim(0);
  return limits;
}

}  // namespace quorvel::renderer
