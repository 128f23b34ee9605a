// Commands a host sends a canvas window: arbitrary codes with parameter
// blocks built from the input. The target passes well-formed memory where a
// code takes a pointer (a terminated text, a record, a rectangle, a bitmap,
// a notify target) or null, as a host would; what the entry then reads of it
// is bounded by what the block holds.
//
// Input: records of [which: 1][code: 2, little-endian][shape: 1][length: 1]
// [length bytes]. `which` bit 0 picks VoravadiSetCommand; `shape` picks the
// parameter: 0 a number, 1 null, 2 a text, 3 a record, 4 a rectangle, 5 a
// bitmap, 6 the notify target.
//
// A save (2066) writes under a folder of the target's own: the input's
// text keeps its last path component only, and whatever a save wrote goes
// at the input's end, so no input writes elsewhere or leaves files behind.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ScratchFolder.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "gdi/Gdiplus.h"
#include "win/Display.h"
#include "win/Window.h"

namespace {

class CountingTarget : public deskpane::CBaseNotifyTarget {
 public:
  bool Notify(int32_t, intptr_t) override {
    ++count;
    return true;
  }
  size_t count = 0;
};

// The screen, and the temporary folder: the windows park undo pictures in
// files of a cache folder made under it, and the clipboard keeps its format
// store there.
void SmallScreen() {
  static const ScratchFolder temporary("deskpane-command-temp");
  static const bool done = [] {
    setenv("XDG_RUNTIME_DIR", temporary.path.c_str(), 1);
    setenv("TMPDIR", temporary.path.c_str(), 1);
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 64, 48}, true)}, 0);
    return true;
  }();
  (void)done;
}

// The folder saves write into, made at the first save.
const std::string& SaveFolderPath() {
  static const ScratchFolder folder("deskpane-command-fuzz");
  return folder.path;
}

// The host's save path as a file of the save folder: its text up to the
// first zero, after the last separator ("saved" when nothing is left of it
// or it names a folder).
std::u16string SavePath(const std::u16string& text) {
  std::u16string name = text.substr(0, text.find(u'\0'));
  if (const size_t slash = name.find_last_of(u'/'); slash != std::u16string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == u"." || name == u"..") name = u"saved";
  const std::string& folder = SaveFolderPath();
  return std::u16string(folder.begin(), folder.end()) + u"/" + name;
}

int32_t Number(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  if (!bytes.empty()) std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
  return int32_t(value);
}

enum class Takes { Number, Text, Record, Rect, Bitmap, Target };

Takes TakesOf(bool set, uint32_t code) {
  if (set) {
    switch (code) {
      case 4225:
      case 4260:
      case 4261: return Takes::Record;
      case 4257: return Takes::Target;
      case 4259: return Takes::Text;
      case 4263: return Takes::Rect;
      default: return Takes::Number;
    }
  }
  switch (code) {
    case 514:
    case 1284:
    case 1285:
    case 1345: return Takes::Text;
    case 515:
    case 2053:
    case 2065:
    case 2066:
    case 2067:
    case 2624: return Takes::Record;
    case 1347: return Takes::Bitmap;
    case 2672: return Takes::Rect;
    default: return Takes::Number;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmallScreen();
  const win::RECT where{0, 0, 64, 48};
  win::HWND handle = CreateVoravadiWnd(nullptr, &where, false);
  if (handle == nullptr) return 0;
  CountingTarget target;
  Gdiplus::Bitmap picture(3, 2);
  bool saved = false;
  size_t at = 0;
  while (at + 5 <= size) {
    const bool set = (data[at] & 1) != 0;
    const uint32_t code = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
    const uint8_t shape = data[at + 3];
    const size_t length = std::min<size_t>(data[at + 4], size - at - 5);
    std::vector<uint8_t> bytes(data + at + 5, data + at + 5 + length);
    at += 5 + length;
    // Texts as the host gives them: 16-bit units ending in a zero.
    std::u16string text(length / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    std::u16string second = text.substr(text.size() / 2);
    if (!set && code == 2066) {
      text = SavePath(text);
      saved = true;
    }
    VoravadiParam record{};
    win::RECT rect{};
    intptr_t parameter = 0;
    switch (shape % 7) {
      case 0: parameter = Number(bytes); break;
      case 1: parameter = 0; break;
      case 2: parameter = reinterpret_cast<intptr_t>(text.c_str()); break;
      case 3:
        record.value = (code == 4260 || code == 4261) ? reinterpret_cast<intptr_t>(second.c_str()) : Number(bytes);
        record.flag = code == 2624 ? reinterpret_cast<intptr_t>(second.c_str()) : (length > 4 ? bytes[4] : 0);
        record.text = code == 4225 ? static_cast<const void*>(bytes.data()) : static_cast<const void*>(text.c_str());
        if (code == 4225) record.value = intptr_t(bytes.size());
        parameter = reinterpret_cast<intptr_t>(&record);
        break;
      case 4:
        if (!bytes.empty()) std::memcpy(&rect, bytes.data(), std::min(bytes.size(), sizeof rect));
        parameter = reinterpret_cast<intptr_t>(&rect);
        break;
      case 5: parameter = reinterpret_cast<intptr_t>(&picture); break;
      case 6: parameter = reinterpret_cast<intptr_t>(&target); break;
    }
    // A code that takes a pointer gets the kind of memory it reads, or null
    // when the input gave another shape; a host passes nothing else.
    const Takes takes = TakesOf(set, code);
    const bool given = (takes == Takes::Text && shape % 7 == 2) || (takes == Takes::Record && shape % 7 == 3) ||
                       (takes == Takes::Rect && shape % 7 == 4) || (takes == Takes::Bitmap && shape % 7 == 5) ||
                       (takes == Takes::Target && shape % 7 == 6) || takes == Takes::Number;
    if (!given || (takes == Takes::Number && shape % 7 >= 2)) parameter = takes == Takes::Number ? Number(bytes) : 0;
    // The cursor module is only stored and handed to the cursor loader.
    if (set && code == 4262) parameter = 0;
    if (set)
      VoravadiSetCommand(handle, code, parameter);
    else
      VoravadiCommand(handle, code, parameter);
  }
  win::MSG msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, 1)) win::DispatchMessageA(&msg);
  VoravadiSetCommand(handle, 4257, 0);
  // The rectangle the tips keep out of is the process's, not the window's:
  // back to none, as it starts, so an input's rectangle never reaches the
  // next input's tips.
  const win::RECT none{0, 0, 0, 0};
  VoravadiSetCommand(handle, 4263, reinterpret_cast<intptr_t>(&none));
  DestroyVoravadiWnd(handle);
  win::DestroyWindow(handle);
  deskpane::CVoravadiWnd::ClearLocalPicturesForTesting();
  if (saved) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolderPath(), ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
