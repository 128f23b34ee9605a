// Hot keys, global atoms, flashes and the foreground window (see
// win/HotKey.h).
#include "win/HotKey.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace win {
namespace {

struct HotKeyEntry {
  HWND window;
  int id;
  UINT modifiers;
  UINT key;
};

struct AtomEntry {
  std::u16string name;
  unsigned count;
};

struct HotKeyModel {
  std::mutex lock;
  std::vector<HotKeyEntry> hotKeys;
  int failures = 0;
  std::map<ATOM, AtomEntry> atoms;
  std::vector<FLASHWINFO> flashes;
  HWND foreground = nullptr;
};

HotKeyModel& TheHotKeyModel() {
  static HotKeyModel* state = new HotKeyModel;  // outlives threads that end late
  return *state;
}

std::u16string FoldedAtomName(const char16_t* name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return out;
}

// Hot keys of windows that are gone are freed, as the system frees them
// when their window is destroyed.
void DropHotKeysOfGoneWindows(HotKeyModel& s) {
  s.hotKeys.erase(std::remove_if(s.hotKeys.begin(), s.hotKeys.end(),
                                 [](const HotKeyEntry& held) { return !IsWindow(held.window); }),
                  s.hotKeys.end());
}

}  // namespace

bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
  if (!IsWindow(window) || id < 0 || id > 0xFFFF) return false;
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.failures > 0) {
    s.failures--;
    return false;
  }
  DropHotKeysOfGoneWindows(s);
  for (const HotKeyEntry& held : s.hotKeys)
    if ((held.modifiers == modifiers && held.key == virtualKey) || (held.window == window && held.id == id))
      return false;
  s.hotKeys.push_back({window, id, modifiers, virtualKey});
  return true;
}

bool UnregisterHotKey(HWND window, int id) {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = std::find_if(s.hotKeys.begin(), s.hotKeys.end(),
                            [&](const HotKeyEntry& held) { return held.window == window && held.id == id; });
  if (found == s.hotKeys.end()) return false;
  s.hotKeys.erase(found);
  return true;
}

ATOM GlobalAddAtomW(const char16_t* name) {
  if (name == nullptr || *name == 0) return 0;
  const std::u16string key = FoldedAtomName(name);
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto& [atom, entry] : s.atoms)
    if (entry.name == key) {
      entry.count++;
      return atom;
    }
  for (uint32_t atom = 0xC000; atom <= 0xFFFF; ++atom)
    if (s.atoms.count(ATOM(atom)) == 0) {
      s.atoms[ATOM(atom)] = {key, 1};
      return ATOM(atom);
    }
  return 0;
}

ATOM GlobalDeleteAtom(ATOM atom) {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.atoms.find(atom);
  if (found == s.atoms.end()) return atom;
  if (--found->second.count == 0) s.atoms.erase(found);
  return 0;
}

bool FlashWindowEx(const FLASHWINFO* info) {
  if (info == nullptr || !IsWindow(info->hwnd)) return false;
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  s.flashes.push_back(*info);
  return true;
}

HWND GetForegroundWindow() {
  HotKeyModel& s = TheHotKeyModel();
  HWND window;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    window = s.foreground;
  }
  return IsWindow(window) ? window : nullptr;
}

bool SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return false;
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  s.foreground = window;
  return true;
}

void FailHotKeyRegistrationsForTesting(int count) {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  s.failures = count;
}

bool PressHotKeyForTesting(UINT modifiers, UINT virtualKey) {
  HotKeyEntry target{};
  {
    HotKeyModel& s = TheHotKeyModel();
    std::lock_guard<std::mutex> guard(s.lock);
    DropHotKeysOfGoneWindows(s);
    auto found = std::find_if(s.hotKeys.begin(), s.hotKeys.end(), [&](const HotKeyEntry& held) {
      return held.modifiers == modifiers && held.key == virtualKey;
    });
    if (found == s.hotKeys.end()) return false;
    target = *found;
  }
  const LPARAM keys = LPARAM((modifiers & 0xFFFF) | ((virtualKey & 0xFFFF) << 16));
  return PostMessageA(target.window, WM_HOTKEY, WPARAM(target.id), keys);
}

std::vector<FLASHWINFO> TakeFlashesForTesting() {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<FLASHWINFO> out;
  out.swap(s.flashes);
  return out;
}

size_t CountHotKeysForTesting() {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  DropHotKeysOfGoneWindows(s);
  return s.hotKeys.size();
}

size_t CountGlobalAtomsForTesting() {
  HotKeyModel& s = TheHotKeyModel();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.atoms.size();
}

}  // namespace win
