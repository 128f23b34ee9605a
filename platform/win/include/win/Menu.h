// Menus as a recorded model: the items a handler inserts (by position, with
// their flags, command ids, texts, bitmaps and item data) and the menu's
// style, for a host or a test to read back. Nothing is drawn.
//
// A menu owns the bitmaps set on its items: DestroyMenu releases them
// through the deleter given with each, so a handler that sets new bitmaps
// on every request leaves nothing behind once the menu is gone.
//
// One menu is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

using HBITMAP_HANDLE = void*;  // any bitmap handle; the menu only keeps it

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;

inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIM_STYLE = 0x0010;
inline constexpr uint32_t MNS_CHECKORBMP = 0x04000000;
// The owner-draw stand-in for an item bitmap.
inline const HBITMAP_HANDLE HBMMENU_CALLBACK = reinterpret_cast<HBITMAP_HANDLE>(static_cast<intptr_t>(-1));

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  HBITMAP_HANDLE hbmpItem;
  uintptr_t dwItemData;
};

struct MENUINFO {
  uint32_t cbSize;
  uint32_t fMask;
  uint32_t dwStyle;
};

// The owner-drawn item images of older systems: the menu asks its owner to
// measure and then draw each item whose bitmap is HBMMENU_CALLBACK.
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT ODT_MENU = 1;

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  uintptr_t itemData;
};

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  void* hDC;  // the memory context the item is drawn into (gdi::HDC)
  RECT rcItem;
  uintptr_t itemData;
};

struct MenuItem {
  UINT flags = 0;  // MF_SEPARATOR, MF_DISABLED, MF_GRAYED as inserted
  uintptr_t id = 0;
  std::u16string text;
  HBITMAP_HANDLE bitmap = nullptr;
  uintptr_t data = 0;
};

HMENU CreatePopupMenu();
// Releases the menu and the bitmaps its items own.
bool DestroyMenu(HMENU menu);
// Only insertion by position: a position past the end appends. The text may
// be null (an empty item).
bool InsertMenuW(HMENU menu, UINT position, UINT flags, uintptr_t id, const char16_t* text);
// Sets the bitmap (MIIM_BITMAP) and item data (MIIM_DATA) of the item at a
// position (byPosition must be true). `deleter` releases the bitmap when the
// item's bitmap is replaced or the menu destroyed; none for HBMMENU_CALLBACK.
bool SetMenuItemInfoW(HMENU menu, UINT item, bool byPosition, const MENUITEMINFOW* info,
                      std::function<void(HBITMAP_HANDLE)> deleter = {});
bool SetMenuInfo(HMENU menu, const MENUINFO* info);
int GetMenuItemCount(HMENU menu);

// What the menu holds, for hosts and tests.
std::vector<MenuItem> GetMenuItemsForTesting(HMENU menu);
uint32_t GetMenuStyleForTesting(HMENU menu);

}  // namespace win
