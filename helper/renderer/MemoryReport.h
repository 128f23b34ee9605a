// The periodic memory report: per browser, a task posted to the renderer
// thread every 60000 ms sends "ClientRenderer.ProcessMemChanged" with the
// process id and the private memory in KiB. A browser's chain stops at its
// first run after the browser is destroyed, and lets the browser go.
//
// The poster and the counter reader are injectable, so tests drive the chain
// without waiting. Renderer thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ProcessMemory.h"
#include "cef/Browser.h"
#include "cef/Task.h"

namespace quorvel::renderer {

inline constexpr int64_t kMemoryReportDelayMs = 60000;

struct MemoryReportHooks {
  // Posts a task to the renderer thread after a delay in milliseconds.
  std::function<void(CefRefPtr<CefTask>, int64_t)> postDelayed;
  std::function<std::optional<ProcessMemoryCounters>()> readCounters;
};

// Replaces the hooks (an empty member keeps the default); returns the old ones.
MemoryReportHooks SetMemoryReportHooks(MemoryReportHooks hooks);

// Starts the browser's report chain: the first report runs after the delay.
void StartMemoryReport(CefRefPtr<CefBrowser> browser);

// Marks the browser as gone; its chain ends at its next run.
void StopMemoryReport(CefRefPtr<CefBrowser> browser);

}  // namespace quorvel::renderer
