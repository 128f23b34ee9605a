// The file manager's extension interfaces: icon overlays, extension
// initialisation with the selection's data object, and context menus. The
// slot order of each table is the system's.
#pragma once

#include <cstdint>

#include "com/Com.h"
#include "win/GlobalMemory.h"
#include "win/Registry.h"
#include "win/Window.h"

namespace com {

using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using win::HGLOBAL;
using win::HMENU;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::WPARAM;

inline constexpr IID IID_IShellIconOverlayIdentifier = Guid("0C6C4200-C589-11D0-999A-00C04FD655E1");

// GetOverlayInfo flags: the icon file and the icon index were written.
inline constexpr DWORD ISIOI_ICONFILE = 0x1;
inline constexpr DWORD ISIOI_ICONINDEX = 0x2;

struct IShellIconOverlayIdentifier : IUnknown {
  // S_OK to show the overlay on the item, S_FALSE not to.
  virtual HRESULT IsMemberOf(const char16_t* path, DWORD attributes) = 0;
  // The icon file (at most `capacity` units with the NUL), its index, flags.
  virtual HRESULT GetOverlayInfo(char16_t* iconFile, int capacity, int* index, DWORD* flags) = 0;
  virtual HRESULT GetPriority(int* priority) = 0;

 protected:
  ~IShellIconOverlayIdentifier() = default;
};

inline constexpr IID IID_IDataObject = Guid("0000010E-0000-0000-C000-000000000046");
inline constexpr IID IID_IEnumFORMATETC = Guid("00000103-0000-0000-C000-000000000046");
inline constexpr IID IID_IShellExtInit = Guid("000214E8-0000-0000-C000-000000000046");
inline constexpr IID IID_IContextMenu = Guid("000214E4-0000-0000-C000-000000000046");
inline constexpr IID IID_IContextMenu2 = Guid("000214F4-0000-0000-C000-000000000046");
inline constexpr IID IID_IContextMenu3 = Guid("BCFCE0A0-EC17-11D0-8D10-00A0C90F2719");

// Clipboard and drag formats, aspects and storage kinds of a data transfer.
inline constexpr uint16_t CF_HDROP = 15;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;
// EnumFormatEtc directions: the formats that can be read, or written.
inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

struct FORMATETC {
  uint16_t cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};

// Releases what a medium holds: through its release object when it names
// one, else its global memory. The medium is emptied.
void ReleaseStgMedium(STGMEDIUM* medium);

// The formats of a data object, one after another.
struct IEnumFORMATETC : IUnknown {
  // Up to `count` formats; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** copy) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};

// Only GetData is used by the handlers here; the other slots keep the
// table's order for callers that hold a full implementation.
struct IDataObject : IUnknown {
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, bool release) = 0;
  // `enumerator` receives an IEnumFORMATETC*.
  virtual HRESULT EnumFormatEtc(DWORD direction, void** enumerator) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, void* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(void** enumerator) = 0;

 protected:
  ~IDataObject() = default;
};

struct IShellExtInit : IUnknown {
  virtual HRESULT Initialize(const void* folder, IDataObject* data, win::HKEY programKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

// QueryContextMenu flags.
inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_DEFAULTONLY = 0x1;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  const char* lpVerb;  // a command offset in its low word when the high bits are 0
  const char* lpParameters;
  const char* lpDirectory;
  int nShow;
  DWORD dwHotKey;
  void* hIcon;
};

struct IContextMenu : IUnknown {
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstCommand, UINT lastCommand, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(uintptr_t command, UINT type, UINT* reserved, char* name, UINT capacity) = 0;

 protected:
  ~IContextMenu() = default;
};

struct IContextMenu2 : IContextMenu {
  virtual HRESULT HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IContextMenu2() = default;
};

struct IContextMenu3 : IContextMenu2 {
  virtual HRESULT HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

 protected:
  ~IContextMenu3() = default;
};

}  // namespace com
