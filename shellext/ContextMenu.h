// CSyncContextMenu: the sync commands in the file manager's context menu of
// a file or folder. Which commands appear, and whether they can be chosen,
// follows where the item lies relative to the published roots and the tag
// files the client leaves; a chosen command opens a quorvel:// URL through
// the desktop's opener and does nothing else.
//
// One object per menu request, used on the thread of the view that owns the
// menu; the object keeps no shared state.
#pragma once

#include <map>
#include <string>

#include "MenuIcons.h"
#include "com/Com.h"
#include "com/Shell.h"

namespace shellext {

inline constexpr com::CLSID CLSID_SyncContextMenu = com::Guid("970A26B5-2B84-4B60-8067-1440C229672D");
inline constexpr com::IID IID_ISyncContextMenu = com::Guid("4139E0F3-6468-482F-86B5-1C3B81DA8098");

enum class MenuCommandKind { StartSync = 1, Share = 2, History = 3, CancelSync = 4 };

struct ISyncContextMenu : com::IUnknown {
  virtual ~ISyncContextMenu() = default;
};

// The module's texts, by string-table id, in the user-interface language
// (Chinese for a zh locale, else English); empty for an unknown id.
std::u16string LoadModuleString(int id);

// The URL of a command for the selected path and owner window.
std::string CommandUrl(MenuCommandKind kind, std::u16string_view path, com::HWND owner);

class CSyncContextMenu : public com::ComObjectRoot,
                         public ISyncContextMenu,
                         public com::IShellExtInit,
                         public com::IContextMenu3 {
 public:
  static constexpr com::IID kPrimaryIid = IID_ISyncContextMenu;
  static constexpr bool kAggregatable = true;
  // The running system counts as version 6.0 or later: item icons are set as
  // bitmaps, never drawn by the owner.
  static constexpr unsigned kOsVersion = 0x0A00;

  // Finds the buffered-paint functions on version 6.0 or later.
  CSyncContextMenu();
  // The system version objects made afterwards see (0 restores kOsVersion).
  static void SetSystemVersionForTesting(unsigned version);
  void* FindInterface(com::REFIID iid);

  // IShellExtInit
  com::HRESULT Initialize(const void* folder, com::IDataObject* data, win::HKEY programKey) override;

  // IContextMenu, IContextMenu2, IContextMenu3
  com::HRESULT QueryContextMenu(com::HMENU menu, com::UINT index, com::UINT firstCommand, com::UINT lastCommand,
                                com::UINT flags) override;
  com::HRESULT InvokeCommand(com::CMINVOKECOMMANDINFO* info) override;
  com::HRESULT GetCommandString(uintptr_t command, com::UINT type, com::UINT* reserved, char* name,
                                com::UINT capacity) override;
  com::HRESULT HandleMenuMsg(com::UINT message, com::WPARAM wParam, com::LPARAM lParam) override;
  com::HRESULT HandleMenuMsg2(com::UINT message, com::WPARAM wParam, com::LPARAM lParam,
                              com::LRESULT* result) override;

  const std::u16string& SelectedPath() const { return selectedPath_; }

 private:
  void SetMenuItemIcon(com::HMENU menu, com::UINT position, MenuCommandKind kind);

  std::u16string selectedPath_;
  std::map<com::UINT, MenuCommandKind> commands_;
  unsigned osVersion_ = kOsVersion;
  BufferedPaintFunctions bufferedPaint_;
};

}  // namespace shellext
