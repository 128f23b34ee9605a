// System-wide hot keys, the global atom table that names them, the
// taskbar flash, and the foreground window.
//
// A hot key (modifiers and virtual key) belongs to at most one window in
// the process, and is freed when that window is destroyed; pressing it (PressHotKeyForTesting) posts WM_HOTKEY to that
// window with the registration's id as wParam and the modifiers in the low
// and the key in the high word of lParam. Global atoms are counted: each
// add of a name returns the same atom and needs its own delete. Flashes are
// only recorded: nothing is drawn. The foreground window is the one last
// made so with SetForegroundWindow while it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;

inline constexpr uint32_t FLASHW_STOP = 0;
inline constexpr uint32_t FLASHW_CAPTION = 1;
inline constexpr uint32_t FLASHW_TRAY = 2;
inline constexpr uint32_t FLASHW_ALL = 3;
inline constexpr uint32_t FLASHW_TIMER = 4;
inline constexpr uint32_t FLASHW_TIMERNOFG = 12;

struct FLASHWINFO {
  UINT cbSize;
  HWND hwnd;
  uint32_t dwFlags;
  UINT uCount;
  uint32_t dwTimeout;
};

// False when the window does not exist, the id is outside 0..0xBFFF (an
// atom's range 0xC000..0xFFFF is allowed too), or another registration
// holds the same modifiers and key.
bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
// False when the window holds no hot key under the id.
bool UnregisterHotKey(HWND window, int id);

// The atom of the name (0xC000..0xFFFF, names compared without ASCII case),
// its count raised; 0 for an empty or null name or a full table.
ATOM GlobalAddAtomW(const char16_t* name);
// Lowers the atom's count, forgetting the name at 0; 0 on success, the
// atom itself when it is unknown.
ATOM GlobalDeleteAtom(ATOM atom);

// Records the flash; true when the window existed.
bool FlashWindowEx(const FLASHWINFO* info);

HWND GetForegroundWindow();
bool SetForegroundWindow(HWND window);

// Test hooks: the next `count` RegisterHotKey calls fail; a press of the
// hot key (false when no window holds it); the flashes so far, handed over;
// the live registrations and atoms.
void FailHotKeyRegistrationsForTesting(int count);
bool PressHotKeyForTesting(UINT modifiers, UINT virtualKey);
std::vector<FLASHWINFO> TakeFlashesForTesting();
size_t CountHotKeysForTesting();
size_t CountGlobalAtomsForTesting();

}  // namespace win
