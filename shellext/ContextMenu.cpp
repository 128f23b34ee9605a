#include "ContextMenu.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "Resources.h"
#include "SyncPaths.h"
#include "SyncStateSource.h"
#include "win/Clipboard.h"
#include "win/Menu.h"
#include "win/ShellOpen.h"

namespace shellext {
namespace {

using namespace com;

constexpr const char* kUrlBase = "quorvel://quorvelclient/action/quorsync";
constexpr uint32_t kDropNameChars = 260;

constexpr int kStringHistory = 101;
constexpr int kStringStartSync = 206;
constexpr int kStringShare = 207;
constexpr int kStringCancelSync = 213;

std::atomic<unsigned> gSystemVersion{CSyncContextMenu::kOsVersion};

int CheckMarkWidth() { return win::GetSystemMetrics(win::SM_CXMENUCHECK); }
int CheckMarkHeight() { return win::GetSystemMetrics(win::SM_CYMENUCHECK); }

struct ModuleString {
  int id;
  const char16_t* english;
  const char16_t* chinese;
};

constexpr ModuleString kStrings[] = {
    {kStringHistory, u"Show history version", u"查看历史版本"},
    {kStringStartSync, u"Sync to Quor Driver", u"同步到Quor云盘"},
    {kStringShare, u"Share", u"共享"},
    {kStringCancelSync, u"Cancel Sync", u"取消同步"},
};

bool UiLanguageIsChinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "zh", 2) == 0;
  }
  return false;
}

int StringIdOf(MenuCommandKind kind) {
  switch (kind) {
    case MenuCommandKind::StartSync: return kStringStartSync;
    case MenuCommandKind::Share: return kStringShare;
    case MenuCommandKind::History: return kStringHistory;
    case MenuCommandKind::CancelSync: return kStringCancelSync;
  }
  return 0;
}

std::string Base64EncodeText(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// The client's tag file in a folder's .cache, plain or carrying a change
// stamp in its name.
bool TagFileWithSuffixExists(std::u16string_view folder, std::u16string_view suffix) {
  const char16_t separator = RootSeparator(folder);
  std::u16string path(folder);
  if (path.empty() || path.back() != separator) path += separator;
  path += u".cache";
  path += separator;
  path += u"__quorsync_tag__";
  path += suffix;
  return SyncStateSource::Instance().Attributes(path).has_value();
}

bool TagFileExists(std::u16string_view folder) { return TagFileWithSuffixExists(folder, u""); }

bool StampedTagFileExists(std::u16string_view folder, int64_t stamp) {
  return TagFileWithSuffixExists(folder, Utf8ToWide(std::to_string(stamp)));
}

// Each command opens its URL through the desktop's opener; the result is not
// examined.
void OpenStartSyncUrl(std::u16string_view path, HWND owner) {
  win::ShellOpen(owner, CommandUrl(MenuCommandKind::StartSync, path, owner));
}
void OpenShareUrl(std::u16string_view path, HWND owner) {
  win::ShellOpen(owner, CommandUrl(MenuCommandKind::Share, path, owner));
}
void OpenHistoryUrl(std::u16string_view path, HWND owner) {
  win::ShellOpen(owner, CommandUrl(MenuCommandKind::History, path, owner));
}
void OpenCancelSyncUrl(std::u16string_view path, HWND owner) {
  win::ShellOpen(owner, CommandUrl(MenuCommandKind::CancelSync, path, owner));
}

void RunMenuCommand(MenuCommandKind kind, std::u16string_view path, HWND owner) {
  switch (kind) {
    case MenuCommandKind::StartSync: OpenStartSyncUrl(path, owner); break;
    case MenuCommandKind::Share: OpenShareUrl(path, owner); break;
    case MenuCommandKind::History: OpenHistoryUrl(path, owner); break;
    case MenuCommandKind::CancelSync: OpenCancelSyncUrl(path, owner); break;
  }
}

}  // namespace

std::u16string LoadModuleString(int id) {
  const bool chinese = UiLanguageIsChinese();
  for (const ModuleString& entry : kStrings)
    if (entry.id == id) return chinese ? entry.chinese : entry.english;
  return {};
}

std::string CommandUrl(MenuCommandKind kind, std::u16string_view path, HWND owner) {
  const std::string encoded = Base64EncodeText(WideToUtf8(path));
  char window[2 * sizeof(uintptr_t) + 1];
  std::snprintf(window, sizeof window, "%jX", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(owner)));
  std::string url = kUrlBase;
  switch (kind) {
    case MenuCommandKind::StartSync: url += "?action=startsync&folder=" + encoded; break;
    case MenuCommandKind::CancelSync: url += "?action=cancelsync&folder=" + encoded; break;
    case MenuCommandKind::Share: url += std::string("?hwnd=") + window + "&action=share&folder=" + encoded; break;
    case MenuCommandKind::History: url += std::string("?hwnd=") + window + "&action=history&file=" + encoded; break;
  }
  return url;
}

void* CSyncContextMenu::FindInterface(REFIID iid) {
  if (win::IsEqualGUID(iid, IID_ISyncContextMenu)) return static_cast<ISyncContextMenu*>(this);
  if (win::IsEqualGUID(iid, IID_IShellExtInit)) return static_cast<IShellExtInit*>(this);
  if (win::IsEqualGUID(iid, IID_IContextMenu) || win::IsEqualGUID(iid, IID_IContextMenu2) ||
      win::IsEqualGUID(iid, IID_IContextMenu3))
    return static_cast<IContextMenu3*>(this);
  return nullptr;
}

HRESULT CSyncContextMenu::Initialize(const void*, IDataObject* data, win::HKEY) {
  if (!data) return E_INVALIDARG;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (Failed(data->GetData(&format, &medium))) return E_INVALIDARG;
  HRESULT hr = E_INVALIDARG;
  // The drop list is read only within the block's own size.
  if (const void* block = medium.tymed == TYMED_HGLOBAL ? win::GlobalLock(medium.hGlobal) : nullptr) {
    const std::string_view list(static_cast<const char*>(block), win::GlobalSize(medium.hGlobal));
    if (win::DragQueryFileCount(list) > 0) {
      const std::optional<std::u16string> first = win::DragQueryFile(list, 0, kDropNameChars);
      if (first && !first->empty()) {
        selectedPath_ = *first;
        hr = S_OK;
      }
    }
    win::GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return hr;
}

HRESULT CSyncContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstCommand, UINT, UINT flags) {
  if (flags & CMF_DEFAULTONLY) return MakeSuccess(0);
  commands_.clear();
  SyncStateSource& source = SyncStateSource::Instance();
  const std::optional<bool> attributes = source.Attributes(selectedPath_);
  if (!attributes) return MakeSuccess(0);
  const std::u16string& path = selectedPath_;

  std::vector<MenuCommandKind> kinds;
  bool disabled = false;
  if (!*attributes) {
    if (!source.IsAvailable()) return MakeSuccess(0);
    if (source.IsInsideRoot(path)) kinds = {MenuCommandKind::History};
  } else if (source.IsAvailable()) {
    kinds = {MenuCommandKind::StartSync, MenuCommandKind::Share};
    if (source.GetFolderState(path) || source.IsInsideRoot(path)) {
      disabled = true;
    } else if (source.FindRoot(path) >= 0) {
      kinds = {MenuCommandKind::CancelSync, MenuCommandKind::Share};
    } else if (TagFileExists(path) && !StampedTagFileExists(path, source.ReadChangeStamp())) {
      disabled = true;
    }
  }

  UINT position = index + 1;
  win::InsertMenuW(menu, position++, win::MF_BYPOSITION | win::MF_SEPARATOR, 0, nullptr);
  UINT offset = 0;
  for (const MenuCommandKind kind : kinds) {
    const std::u16string text = LoadModuleString(StringIdOf(kind));
    win::InsertMenuW(menu, position, win::MF_BYPOSITION | (disabled ? win::MF_DISABLED : 0), firstCommand + offset,
                     text.c_str());
    commands_[offset] = kind;
    SetMenuItemIcon(menu, position, kind);
    ++position;
    ++offset;
  }
  win::InsertMenuW(menu, position, win::MF_BYPOSITION | win::MF_SEPARATOR, 0, nullptr);
  return MakeSuccess(static_cast<uint16_t>(offset));
}

CSyncContextMenu::CSyncContextMenu() : osVersion_(gSystemVersion.load()) {
  if (osVersion_ >= 0x0600) bufferedPaint_ = LoadBufferedPaint();
}

void CSyncContextMenu::SetSystemVersionForTesting(unsigned version) {
  gSystemVersion.store(version ? version : kOsVersion);
}

// Before 6.0 the menu asks the owner to draw the image (HandleMenuMsg2);
// from 6.0 the item carries the kind's icon at the check-mark size as a
// premultiplied bitmap, which the menu releases with itself.
void CSyncContextMenu::SetMenuItemIcon(HMENU menu, UINT position, MenuCommandKind kind) {
  win::MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = win::MIIM_BITMAP | win::MIIM_DATA;
  item.dwItemData = static_cast<uintptr_t>(kind);
  if (osVersion_ < 0x0600) {
    item.hbmpItem = win::HBMMENU_CALLBACK;
    win::SetMenuItemInfoW(menu, position, true, &item);
    return;
  }
  const int width = CheckMarkWidth(), height = CheckMarkHeight();
  gdi::HICON icon = LoadMenuIcon(kind == MenuCommandKind::Share, width, height);
  gdi::HBITMAP bitmap = icon ? IconToMenuBitmap(bufferedPaint_, icon, width, height) : nullptr;
  item.hbmpItem = bitmap;
  // The menu owns the bitmap once it takes it; a position the menu does not
  // have (an insertion past its end lands elsewhere) leaves it with us.
  if (!win::SetMenuItemInfoW(menu, position, true, &item, [](win::HBITMAP_HANDLE made) {
        gdi::DeleteObject(static_cast<gdi::HBITMAP>(made));
      }))
    gdi::DeleteObject(bitmap);
  win::MENUINFO info{};
  info.cbSize = sizeof info;
  info.fMask = win::MIM_STYLE;
  info.dwStyle = win::MNS_CHECKORBMP;
  win::SetMenuInfo(menu, &info);
}

HRESULT CSyncContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  if (!info) return E_INVALIDARG;
  const uintptr_t verb = reinterpret_cast<uintptr_t>(info->lpVerb);
  if ((verb >> 16) != 0) return E_INVALIDARG;
  const auto found = commands_.find(static_cast<UINT>(verb & 0xFFFF));
  if (found == commands_.end()) return E_INVALIDARG;
  RunMenuCommand(found->second, selectedPath_, info->hwnd);
  return S_OK;
}

HRESULT CSyncContextMenu::GetCommandString(uintptr_t, UINT, UINT*, char*, UINT) { return E_INVALIDARG; }

HRESULT CSyncContextMenu::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  return HandleMenuMsg2(message, wParam, lParam, nullptr);
}

// Only systems before 6.0 ask the owner to measure and draw item images.
HRESULT CSyncContextMenu::HandleMenuMsg2(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
  if (message == win::WM_MEASUREITEM && lParam) {
    auto* measure = reinterpret_cast<win::MEASUREITEMSTRUCT*>(lParam);
    measure->itemWidth = 0;
    const UINT height = static_cast<UINT>(CheckMarkHeight());
    if (measure->itemHeight < height) measure->itemHeight = height;
    if (result) *result = 1;
  } else if (message == win::WM_DRAWITEM && lParam) {
    auto* draw = reinterpret_cast<win::DRAWITEMSTRUCT*>(lParam);
    if (draw->CtlType == win::ODT_MENU) {
      const int width = CheckMarkWidth(), height = CheckMarkHeight();
      const bool share = draw->itemData == static_cast<uintptr_t>(MenuCommandKind::Share);
      if (gdi::HICON icon = LoadMenuIcon(share, width, height)) {
        gdi::DrawIconEx(static_cast<gdi::HDC>(draw->hDC), 2, 2, icon, width, height, 0, nullptr, gdi::DI_NORMAL);
        gdi::DestroyIcon(icon);
      }
      if (result) *result = 1;
    }
  }
  return S_OK;
}

}  // namespace shellext
