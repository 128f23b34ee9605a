#include "MemoryReport.h"

#include <unistd.h>

#include <set>

#include "cef/ProcessMessage.h"

namespace quorvel::renderer {
namespace {

MemoryReportHooks& Hooks() {
  static auto* hooks = new MemoryReportHooks();
  return *hooks;
}

// Browsers whose chain runs. A browser identifier is not reused while its
// browser object exists, and the chain holds that object.
std::set<int>& LiveBrowsers() {
  static auto* live = new std::set<int>();
  return *live;
}

void Post(CefRefPtr<CefTask> task) {
  auto& hooks = Hooks();
  if (hooks.postDelayed)
    hooks.postDelayed(task, kMemoryReportDelayMs);
  else
    CefPostDelayedTask(TID_RENDERER, task, kMemoryReportDelayMs);
}

class ProcessMemReportTask : public CefTask {
 public:
  explicit ProcessMemReportTask(CefRefPtr<CefBrowser> browser) : browser_(browser) {}

  void Execute() override {
    if (!LiveBrowsers().count(browser_->GetIdentifier())) {
      browser_ = nullptr;
      return;
    }
    auto& hooks = Hooks();
    auto counters = hooks.readCounters ? hooks.readCounters() : ReadProcessMemoryCounters();
    if (counters && (counters->pagefileBytes >> 10) > 0) {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.ProcessMemChanged");
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      args->SetInt(0, static_cast<int>(getpid()));
      args->SetInt(1, static_cast<int>(counters->pagefileBytes >> 10));
      browser_->SendProcessMessage(PID_BROWSER, message);
    }
    Post(new ProcessMemReportTask(browser_));
  }

 private:
  CefRefPtr<CefBrowser> browser_;
  IMPLEMENT_REFCOUNTING(ProcessMemReportTask);
};

}  // namespace

MemoryReportHooks SetMemoryReportHooks(MemoryReportHooks hooks) {
  MemoryReportHooks old = Hooks();
  Hooks() = std::move(hooks);
  return old;
}

void StartMemoryReport(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  LiveBrowsers().insert(browser->GetIdentifier());
  Post(new ProcessMemReportTask(browser));
}

void StopMemoryReport(CefRefPtr<CefBrowser> browser) {
  if (browser) LiveBrowsers().erase(browser->GetIdentifier());
}

}  // namespace quorvel::renderer
