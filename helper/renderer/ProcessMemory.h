// Memory figures of the renderer process and the working-set trim that the
// browser process can ask for. Figures come from /proc/self/status.
// Any thread; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::renderer {

struct ProcessMemoryCounters {
  uint64_t workingSetBytes = 0;  // resident set (VmRSS)
  uint64_t pagefileBytes = 0;    // private memory in use: anonymous resident plus swapped (RssAnon + VmSwap)
};

// Parses the text of a /proc/<pid>/status file; empty when VmRSS is missing.
std::optional<ProcessMemoryCounters> ParseProcStatus(std::string_view text);

// Reads the counters of the calling process; empty when /proc cannot be read.
std::optional<ProcessMemoryCounters> ReadProcessMemoryCounters();

struct WorkingSetLimits {
  uint64_t minimumBytes = 0;
  uint64_t maximumBytes = 0;
  bool empty = false;  // the whole working set is to be given back
};

// The limits that a trim to `fraction` of the working set sets, given the
// threshold in MiB and the current counters (empty when they could not be
// read). No value: nothing is to change.
std::optional<WorkingSetLimits> ComputeWorkingSetLimits(double fraction, uint32_t thresholdMiB,
                                                        const std::optional<ProcessMemoryCounters>& counters);

// Trims the process's working set: computes the limits from the current
// counters and, when they call for a change, hands the freed heap back to the
// system. Returns the limits applied, if any.
std::optional<WorkingSetLimits> ReduceWorkingSet(double fraction, uint32_t thresholdMiB);

}  // namespace quorvel::renderer
