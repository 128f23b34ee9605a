#include "win/Menu.h"

namespace win {
namespace {

struct OwnedItem {
  MenuItem item;
  std::function<void(HBITMAP_HANDLE)> deleter;

  void ReleaseBitmap() {
    if (deleter && item.bitmap && item.bitmap != HBMMENU_CALLBACK) deleter(item.bitmap);
    deleter = nullptr;
  }
};

struct Menu {
  std::vector<OwnedItem> items;
  uint32_t style = 0;
};

Menu* AsMenu(HMENU menu) { return static_cast<Menu*>(menu); }

}  // namespace

HMENU CreatePopupMenu() { return new Menu(); }

bool DestroyMenu(HMENU menu) {
  Menu* m = AsMenu(menu);
  if (!m) return false;
  for (OwnedItem& item : m->items) item.ReleaseBitmap();
  delete m;
  return true;
}

bool InsertMenuW(HMENU menu, UINT position, UINT flags, uintptr_t id, const char16_t* text) {
  Menu* m = AsMenu(menu);
  if (!m || (flags & MF_BYPOSITION) == 0) return false;
  OwnedItem item;
  item.item.flags = flags & (MF_SEPARATOR | MF_DISABLED | MF_GRAYED);
  item.item.id = id;
  if (text && (flags & MF_SEPARATOR) == 0) item.item.text = text;
  const size_t at = position < m->items.size() ? position : m->items.size();
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return true;
}

bool SetMenuItemInfoW(HMENU menu, UINT item, bool byPosition, const MENUITEMINFOW* info,
                      std::function<void(HBITMAP_HANDLE)> deleter) {
  Menu* m = AsMenu(menu);
  if (!m || !info || !byPosition || item >= m->items.size()) return false;
  OwnedItem& target = m->items[item];
  if (info->fMask & MIIM_BITMAP) {
    target.ReleaseBitmap();
    target.item.bitmap = info->hbmpItem;
    target.deleter = std::move(deleter);
  }
  if (info->fMask & MIIM_DATA) target.item.data = info->dwItemData;
  return true;
}

bool SetMenuInfo(HMENU menu, const MENUINFO* info) {
  Menu* m = AsMenu(menu);
  if (!m || !info) return false;
  if (info->fMask & MIM_STYLE) m->style = info->dwStyle;
  return true;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = AsMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

std::vector<MenuItem> GetMenuItemsForTesting(HMENU menu) {
  std::vector<MenuItem> items;
  if (Menu* m = AsMenu(menu))
    for (const OwnedItem& item : m->items) items.push_back(item.item);
  return items;
}

uint32_t GetMenuStyleForTesting(HMENU menu) {
  Menu* m = AsMenu(menu);
  return m ? m->style : 0;
}

}  // namespace win
