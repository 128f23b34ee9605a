// The drawing engine's entry (see VoravadiEntry.h).
#include "VoravadiEntry.h"

#include <map>
#include <optional>
#include <string>

#include "CanvasLayers.h"
#include "ClipLayer.h"
#include "VoravadiWnd.h"
#include "gdi/FrameImage.h"

namespace deskpane {

namespace {

// Maps each window handle the host holds to its CVoravadiWnd. CreateVoravadiWnd adds an entry,
// DestroyVoravadiWnd removes it, and both command functions go through FindVoravadiWnd, so a
// handle outside the map gets false. The map does not own the windows: erasing an entry deletes
// nothing.
std::map<uintptr_t, CVoravadiWnd*>& Registry() {
  static std::map<uintptr_t, CVoravadiWnd*> registry;
  return registry;
}

// Strings cross the entry as zero-terminated 16-bit text; a text is read up
// to this many code units and never beyond.
constexpr size_t kMaxTextUnits = 32767;

// Null gives nullopt, which callers can tell from an empty string and mostly refuse. The result is
// a copy, so the host's buffer need not outlive the call. Longer text is cut at the limit without
// an error.
std::optional<std::u16string> ReadText(const void* pointer) {
  if (pointer == nullptr) return std::nullopt;
  const auto* text = static_cast<const char16_t*>(pointer);
  size_t n = 0;
  while (n < kMaxTextUnits && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// The host passes the record's address as the integer parameter. Null stays null, so each user
// checks before reading. Commands that write an answer back make their own non-const cast.
const VoravadiParam* Record(intptr_t parameter) { return reinterpret_cast<const VoravadiParam*>(parameter); }

// Tool commands: each selects the tool code on the canvas window.
struct ToolRow {
  uint32_t command;
  uint32_t tool;
};
// The two columns do not run in parallel (259 selects 4105, 260 selects 4103), so a tool cannot be
// computed from its command. Tool codes from 4097 up share numbers with the codes of
// VoravadiSetCommand but never meet them: they go to SetTool.
constexpr ToolRow kToolRows[] = {
    {0, 0},       {1, kToolClear}, {257, 4097}, {258, 4098}, {259, 4105}, {260, 4103},          {261, 4102},
    {272, 4101},  {288, 4106},     {289, 4107}, {290, 4108}, {513, 4104}, {769, kToolUndo}, {770, kToolRedo},
};

// Page parameter commands: each changes the current page's parameters,
// tells their observers, and for some rebuilds the background as a colour
// (0) or a picture (1).
enum class Takes { Number, Text, Bitmap };
struct ParamRow {
  uint32_t command;
  Takes takes;
  // Number rows get an empty text and use the number; Bitmap rows get the pointer in the number.
  // The lambdas capture nothing, which lets them become plain function pointers in a constexpr
  // table.
  void (*apply)(CPaintParam& params, intptr_t number, const std::u16string& text);
  int backgroundKind;  // -1: the background stays
};
// Numbers are narrowed to their low 32 bits, and flags are true for anything but 0 after that. The
// frame delay has a floor: -5 is stored as 0, 40 as 40. Other numbers are stored without a range
// check.
constexpr ParamRow kParamRows[] = {
    {1281, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.penWidth = int32_t(v); }, -1},
    {1282, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.color = uint32_t(v); }, -1},
    {1283, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.fontSize = int32_t(v); }, -1},
    {1284, Takes::Text, [](CPaintParam& p, intptr_t, const std::u16string& t) { p.fontName = t; }, -1},
    {1285, Takes::Text, [](CPaintParam& p, intptr_t, const std::u16string& t) { p.vectorName = t; }, -1},
    {1286, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.eraserWidth = int32_t(v); }, -1},
    {1287, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.fishEyeSize = int32_t(v); }, -1},
    {1288, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.shapeWidth = int32_t(v); }, -1},
    {1289, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.spraySize = int32_t(v); }, -1},
    {1290, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.bold = int32_t(v) != 0; }, -1},
    {1291, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.italic = int32_t(v) != 0; }, -1},
    {1292, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.underline = int32_t(v) != 0; },
     -1},
    {1345, Takes::Text, [](CPaintParam& p, intptr_t, const std::u16string& t) { p.backgroundPath = t; }, 1},
    {1346, Takes::Number,
     [](CPaintParam& p, intptr_t v, const std::u16string&) { p.backgroundColor = int32_t(uint32_t(v)); }, 0},
    {1347, Takes::Bitmap,
     [](CPaintParam& p, intptr_t v, const std::u16string&) {
       // A null bitmap keeps the earlier one, yet RunParam still notifies the observers and sets
       // the background kind.
       if (v != 0) p.SetBackgroundBitmap(reinterpret_cast<const Gdiplus::Bitmap*>(v));
     },
     1},
    {1408, Takes::Number, [](CPaintParam& p, intptr_t v, const std::u16string&) { p.wholeOperate = int32_t(v) != 0; },
     -1},
    {2050, Takes::Number,
     [](CPaintParam& p, intptr_t v, const std::u16string&) { p.frameDelay = int32_t(v) < 1 ? 0 : int32_t(v); }, -1},
};

// State queries for the host's undo, redo and clear buttons.
struct QueryRow {
  uint32_t command;
  bool (CVoravadiWnd::*ask)() const;
};
// The answer of the query becomes the answer of the command, so false can mean "not possible now"
// as well as an unknown handle.
constexpr QueryRow kQueryRows[] = {
    {1537, &CVoravadiWnd::CanUndo}, {1538, &CVoravadiWnd::CanRedo}, {1539, &CVoravadiWnd::CanClear}};

// Page commands taking an index.
struct PageRow {
  uint32_t command;
  void (*run)(CVoravadiWnd& window, int32_t index);
};
// The command reports true whatever the page call did with the index. 2049 and 2054 both select a
// page and differ only in the second argument.
constexpr PageRow kPageRows[] = {
    {2049, [](CVoravadiWnd& w, int32_t i) { w.SelectPage(i, false, true, false); }},
    {2051, [](CVoravadiWnd& w, int32_t i) { w.InsertPage(i, true, false); }},
    {2052, [](CVoravadiWnd& w, int32_t i) { w.DeletePage(i); }},
    {2054, [](CVoravadiWnd& w, int32_t i) { w.SelectPage(i, true, true, false); }},
};

bool RunParam(CVoravadiWnd& window, const ParamRow& row, intptr_t parameter) {
  CPaintParam* params = window.GetCurrentParam();
  // Having no parameters to change counts as handled, not as a refusal.
  if (params == nullptr) return true;
  std::u16string text;
  if (row.takes == Takes::Text) {
    // Read before anything is changed, so a null text leaves the parameters and their observers
    // alone.
    std::optional<std::u16string> read = ReadText(reinterpret_cast<const void*>(parameter));
    if (!read) return false;
    text = std::move(*read);
  }
  row.apply(*params, parameter, text);
  // Observers, such as a text layer being edited, are told after the new value is in place. The
  // background comes last, as it is rebuilt from the path, colour or bitmap that apply has just
  // stored.
  params->Notify();
  if (row.backgroundKind >= 0 && window.GetCurrentPage() != nullptr)
    window.GetCurrentPage()->SetBackgroundKind(row.backgroundKind);
  return true;
}

// The tables are searched first and the switch takes what they lack. No code stands in two places,
// so the order of the searches does not affect the result; a new code must keep it so.
bool RunCommand(CVoravadiWnd& window, uint32_t code, intptr_t parameter) {
  for (const ToolRow& row : kToolRows)
    if (row.command == code) {
      window.SetTool(row.tool);
      return true;
    }
  for (const ParamRow& row : kParamRows)
    if (row.command == code) return RunParam(window, row, parameter);
  for (const QueryRow& row : kQueryRows)
    if (row.command == code) return (window.*row.ask)();
  for (const PageRow& row : kPageRows)
    if (row.command == code) {
      row.run(window, int32_t(parameter));
      return true;
    }
  switch (code) {
    case 514: {
      std::optional<std::u16string> path = ReadText(reinterpret_cast<const void*>(parameter));
      return path && window.InsertPicture(*path);
    }
    case 515: {  // opening an image as pages answers false whatever happens
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr) return false;
      if (std::optional<std::u16string> path = ReadText(record->text))
        window.OpenImage(*path, int32_t(record->value), record->flag != 0);
      return false;
    }
    // The count goes back through the host's record, hence the non-const cast. A null path gives a
    // count of 0 and still answers true.
    case 2053: {
      auto* record = reinterpret_cast<VoravadiParam*>(parameter);
      if (record == nullptr) return false;
      std::optional<std::u16string> path = ReadText(record->text);
      // Only the count is asked for: the frames are decoded, not kept.
      record->count = path ? intptr_t(gdi::CountFileFrames(path->c_str())) : 0;
      return true;
    }
    case 2065: {
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr) return false;
      // Only the low 16 bits of the value count: 0x10002 arrives as 2.
      window.SetBoardMode(uint16_t(record->value & 0xFFFF), int32_t(record->flag) != 0);
      return true;
    }
    case 2066: {
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr) return false;
      std::optional<std::u16string> path = ReadText(record->text);
      // The low 16 bits are read as signed, so 0xFFFF reaches SaveImage as -1. False covers a null
      // path as well as a failed save.
      return path && window.SaveImage(int32_t(int16_t(record->value & 0xFFFF)), *path);
    }
    case 2067: {
      auto* record = reinterpret_cast<VoravadiParam*>(parameter);
      if (record == nullptr) return false;
      // The answer is true whatever GetPageThumbnail returned, so the host has to look at the
      // bitmap field itself.
      record->bitmap = window.GetPageThumbnail(int32_t(record->value));
      return true;
    }
    case 2069: window.EnableDrop(int32_t(parameter) != 0); return true;
    case 2303: window.EnableBoard(int32_t(parameter) != 0); return true;
    // Accepted without any effect.
    case 2321: return true;
    case 2624: {
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr) return true;
      // For this command flag carries the address of the key. Both strings are needed; if either
      // is null nothing is set, though the answer is still true.
      std::optional<std::u16string> key = ReadText(reinterpret_cast<const void*>(record->flag));
      std::optional<std::u16string> text = ReadText(record->text);
      if (key && text) window.SetText(*key, *text);
      return true;
    }
    case 2640: window.ShowConnecting(int32_t(parameter) != 0); return true;
    case 2656:
      if (window.hwnd() != nullptr)
        win::SendMessageA(window.hwnd(), kWmCaptureTips, win::WPARAM(int32_t(parameter) != 0), 0);
      return true;
    case 2672: {
      const auto* rect = reinterpret_cast<const RECT*>(parameter);
      if (rect == nullptr) return false;
      CVoravadiFactory* page = window.GetCurrentPage();
      // Without a page the layer is null, both casts then give null, and the command answers true
      // having done nothing.
      CInteractLayer* layer = page != nullptr ? page->GetClipLayer() : nullptr;
      if (auto* clip = dynamic_cast<Layers::CClipLayer*>(layer)) {
        // Also stops the hover from snapping the selection away again.
        clip->SelectAndFinish(*rect);
      } else if (auto* other = dynamic_cast<Layers::IClipSelection*>(layer)) {
        // Layers of other kinds only take the selection here, so the double-click notification is
        // sent separately after it.
        other->SetSelection(*rect);
        window.Notify(kNotifyDoubleClick, 0);
      }
      return true;
    }
    default: return false;
  }
}

// The strings are copied because the record travels in a posted message, handled after the host's
// call may have returned and its buffers gone. For these commands value holds the address of the
// id. A missing string becomes an empty one.
ResourceRecord* NewResourceRecord(const VoravadiParam& record) {
  auto* made = new ResourceRecord;
  made->uniqueId = ReadText(reinterpret_cast<const void*>(record.value)).value_or(u"");
  made->path = ReadText(record.text).value_or(u"");
  return made;
}

bool RunSetCommand(CVoravadiWnd& window, uint32_t code, intptr_t parameter) {
  switch (code) {
    // Accepted without any effect, unlike unknown codes, which answer false.
    case 4097:
    case 4098:
    case 4099: return true;
    case 4225: {
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr) return false;
      // Sent, not posted: the call waits for the handler, so the host's text is passed on without
      // a copy and must stay valid only for that time. A null text or a value below 1 is skipped,
      // with true as the answer.
      if (window.hwnd() != nullptr && record->text != nullptr && record->value > 0)
        win::SendMessageA(window.hwnd(), kWmNotification, reinterpret_cast<win::WPARAM>(record->text),
                          win::LPARAM(int32_t(record->value)));
      return true;
    }
    case 4257: window.SetNotifyTarget(reinterpret_cast<CBaseNotifyTarget*>(parameter)); return true;
    case 4259: {
      std::optional<std::u16string> folder = ReadText(reinterpret_cast<const void*>(parameter));
      if (!folder) return false;
      // Changes the current page alone and, unlike RunParam, does not notify the observers.
      // Without a page the folder is dropped and the answer is still true.
      if (CVoravadiFactory* page = window.GetCurrentPage()) page->GetPaintParam().resourceFolder = *folder;
      return true;
    }
    case 4260:
    case 4261: {
      const VoravadiParam* record = Record(parameter);
      if (record == nullptr || window.hwnd() == nullptr) return false;
      ResourceRecord* made = NewResourceRecord(*record);
      // A successful post hands the record to the message's handler. If the post fails no handler
      // will see it, so it is deleted here.
      if (!win::PostMessageA(window.hwnd(), code == 4260 ? kWmResourceArrived : kWmResourceDropped, 0,
                             reinterpret_cast<win::LPARAM>(made)))
        delete made;
      return true;
    }
    case 4262: SetCursorModule(reinterpret_cast<void*>(parameter)); return true;
    case 4263: {
      const auto* rect = reinterpret_cast<const RECT*>(parameter);
      if (rect == nullptr) return false;
      SetTipsKeepOut(*rect);
      return true;
    }
    default: return false;
  }
}

}  // namespace

CVoravadiWnd* FindVoravadiWnd(win::HWND handle) {
  // Looks the handle up without dereferencing it, so an old or null handle simply gives null.
  auto found = Registry().find(reinterpret_cast<uintptr_t>(handle));
  return found == Registry().end() ? nullptr : found->second;
}

}  // namespace deskpane

using deskpane::CVoravadiWnd;

extern "C" {

win::HWND CreateVoravadiWnd(win::HWND parent, const win::RECT* rect, bool primaryScreenOnly) {
  auto* window = new CVoravadiWnd(primaryScreenOnly);
  // A null rectangle creates the window with an empty one at the origin.
  const win::RECT where = rect != nullptr ? *rect : win::RECT{0, 0, 0, 0};
  // autoDelete is not yet set on this path, so the object is still owned here and has to be
  // deleted by hand.
  if (!window->Create(parent, where) || window->hwnd() == nullptr) {
    delete window;
    return nullptr;
  }
  window->autoDelete = true;
  // Assignment through the index replaces an entry left under the same handle value, which the
  // system may use again for a later window.
  deskpane::Registry()[reinterpret_cast<uintptr_t>(window->hwnd())] = window;
  return window->hwnd();
}

// Only ends the host's access: later commands on the handle answer false, while the window itself
// is neither closed nor deleted here. An unknown handle changes nothing.
void DestroyVoravadiWnd(win::HWND handle) { deskpane::Registry().erase(reinterpret_cast<uintptr_t>(handle)); }

bool VoravadiCommand(win::HWND handle, uint32_t code, intptr_t parameter) {
  CVoravadiWnd* window = deskpane::FindVoravadiWnd(handle);
  return window != nullptr && deskpane::RunCommand(*window, code, parameter);
}

bool VoravadiSetCommand(win::HWND handle, uint32_t code, intptr_t parameter) {
  CVoravadiWnd* window = deskpane::FindVoravadiWnd(handle);
  // The range test is a first sieve. A code inside it that has no case, such as 4100, passes here
  // and gets false from RunSetCommand.
  if (window == nullptr || code < 4097 || code > 4263) return false;
  return deskpane::RunSetCommand(*window, code, parameter);
}

// The alias gives the same function a second exported name. It needs the target defined in this
// same source file, under the exact symbol name in the string, which extern "C" provides by
// leaving names unmangled.
win::HWND VoravadiCreateCanvas(win::HWND, const win::RECT*, bool) __attribute__((alias("CreateVoravadiWnd")));
void VoravadiUnregisterCanvas(win::HWND) __attribute__((alias("DestroyVoravadiWnd")));
}
