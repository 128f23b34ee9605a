// Services of the core runtime that the UI plug-ins call directly: the
// client's localized texts and the performance-task queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hearth/Hearth.h"

#define HEARTH_SERVICE __attribute__((visibility("default")))

extern "C" {
// The core object, for plug-ins linked to the runtime (see hearth/Hearth.h).
HEARTH_SERVICE void GetHearth(hearth::IHearthCore** core);
// The text under the key in the section ("" for the client's common texts)
// copied into *text; negative when the text service has
// no such key.
HEARTH_SERVICE int32_t hearth_load_text(const char16_t* section, const char16_t* key, std::u16string* text);
// Queues a performance record: kind, elapsed milliseconds, the reporting
// class, a label and a last word the runtime passes on.
HEARTH_SERVICE void queue_perf_task(int32_t kind, uint32_t elapsedMs, const char16_t* className, const char16_t* label,
                                    int32_t last);
}

namespace hearth {

// Test hooks of the stand-in.
struct PerfTask {
  int32_t kind;
  uint32_t elapsedMs;
  std::u16string className;
  std::u16string label;
  int32_t last;
};
HEARTH_SERVICE std::vector<PerfTask> TakePerfTasksForTesting();
HEARTH_SERVICE void SetTextForTesting(const std::u16string& section, const std::u16string& key,
                                      const std::u16string& text);
HEARTH_SERVICE void ClearTextsForTesting();
// The objects dropped through the core's slot 15 (class and name), handed
// over and forgotten.
struct DroppedObject {
  win::GUID classId;
  std::u16string name;
};
HEARTH_SERVICE std::vector<DroppedObject> TakeDroppedObjectsForTesting();

}  // namespace hearth
