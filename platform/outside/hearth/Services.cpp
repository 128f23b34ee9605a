// The text service and the performance-task queue of the core runtime's
// stand-in (see hearth/Services.h). Texts come from test hooks; queued
// tasks are recorded in memory and in the stand-ins' journal.
#include "hearth/Services.h"

#include <map>
#include <mutex>
#include <utility>

#include "hearth/StandinJournal.h"
#include "win/Text.h"

namespace {

std::mutex g_lock;
std::map<std::pair<std::u16string, std::u16string>, std::u16string> g_texts;
std::vector<hearth::PerfTask> g_tasks;
std::vector<hearth::DroppedObject> g_dropped;

}  // namespace

extern "C" int32_t hearth_load_text(const char16_t* section, const char16_t* key, std::u16string* text) {
  if (section == nullptr || key == nullptr || text == nullptr) return int32_t(0x80004003u);
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_texts.find({section, key});
  if (found == g_texts.end()) return int32_t(0x80004005u);
  *text = found->second;
  return 0;
}

extern "C" void queue_perf_task(int32_t kind, uint32_t elapsedMs, const char16_t* className, const char16_t* label,
                                int32_t last) {
  hearth::PerfTask task{kind, elapsedMs, className != nullptr ? className : u"", label != nullptr ? label : u"", last};
  standin::Journal("Hearth queue_perf_task " + std::to_string(kind) + " " + std::to_string(elapsedMs) + " " +
                   win::Utf16ToUtf8(task.className) + " " + win::Utf16ToUtf8(task.label));
  std::lock_guard<std::mutex> guard(g_lock);
  g_tasks.push_back(std::move(task));
}

namespace hearth {

std::vector<PerfTask> TakePerfTasksForTesting() {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::exchange(g_tasks, {});
}

void SetTextForTesting(const std::u16string& section, const std::u16string& key, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_texts[{section, key}] = text;
}

void ClearTextsForTesting() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_texts.clear();
}

}  // namespace hearth

namespace hearth {

void RecordDroppedObject(const win::GUID& classId, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_dropped.push_back({classId, name});
}

std::vector<DroppedObject> TakeDroppedObjectsForTesting() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<DroppedObject> out;
  out.swap(g_dropped);
  return out;
}

}  // namespace hearth
