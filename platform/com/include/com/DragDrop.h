// Drag and drop onto windows: a window registers a drop target, and the
// model plays a drag of a data object over it (there is no real pointer),
// calling the target's DragEnter, DragOver and Drop or DragLeave as the
// system does. The shell's drag-image helper is an object a target makes
// and tells of each drag step; it draws nothing here and writes the steps
// down for tests. A target may be locked while registered, as the system's
// external lock keeps an object alive. The slot order of IDropTarget and
// IDropTargetHelper is the system's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/Shell.h"
#include "win/Window.h"

namespace com {

inline constexpr IID IID_IDropTarget = Guid("00000122-0000-0000-C000-000000000046");

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = MakeHresult(0x80040100);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = MakeHresult(0x80040101);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = MakeHresult(0x80040102);

// A point in screen coordinates.
struct POINTL {
  LONG x;
  LONG y;
};

struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;

 protected:
  ~IDropTarget() = default;
};

inline constexpr IID IID_IDropTargetHelper = Guid("4657278B-411B-11D2-839A-00C04FD918D0");
inline constexpr CLSID CLSID_DragDropHelper = Guid("4657278A-411B-11D2-839A-00C04FD918D0");

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);

// Draws the drag image over the target window while a drag crosses it.
struct IDropTargetHelper : IUnknown {
  virtual HRESULT DragEnter(win::HWND target, IDataObject* data, win::POINT* point, DWORD effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT DragOver(win::POINT* point, DWORD effect) = 0;
  virtual HRESULT Drop(IDataObject* data, win::POINT* point, DWORD effect) = 0;
  virtual HRESULT Show(bool show) = 0;

 protected:
  ~IDropTargetHelper() = default;
};

// Creates an object of one of the system's in-process classes: only the
// drag-image helper is one here. REGDB_E_CLASSNOTREG for any other class
// (or while the helper is made unavailable), CLASS_E_NOAGGREGATION for an
// outer object, E_NOINTERFACE when the object lacks the interface.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// Puts an object into its running state. The objects here run from their
// creation, so this only checks the pointer: E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
// Each lock holds a reference on the object until its unlock; an unlock
// without a lock is E_UNEXPECTED. `lastUnlockReleases` is the system's
// choice of dropping the object's other strong references at the last
// unlock; no other references are kept here, so it changes nothing.
HRESULT CoLockObjectExternal(IUnknown* object, bool lock, bool lastUnlockReleases);

// Test hooks: the external locks an object holds now; whether the
// drag-image helper can be made; the steps the helpers were told since the
// last call, one line each: "enter <window> <x>,<y> <effect>", "over <x>,<y>
// <effect>", "drop <x>,<y> <effect>", "leave", "show <0|1>" (the window as a
// number; "data" follows enter and drop when a data object came with it).
int ExternalLockCountForTesting(IUnknown* object);
void SetDragDropHelperAvailableForTesting(bool available);
std::vector<std::string> TakeDragImageStepsForTesting();

// The window keeps a reference to the target until it is revoked.
// E_INVALIDARG for a null target, DRAGDROP_E_INVALIDHWND for a window that
// does not exist, DRAGDROP_E_ALREADYREGISTERED for a second registration.
HRESULT RegisterDragDrop(win::HWND window, IDropTarget* target);
// Releases the window's target; DRAGDROP_E_NOTREGISTERED without one.
HRESULT RevokeDragDrop(win::HWND window);

// Plays a drag of the data object along the screen points over the window:
// DragEnter at the first, DragOver at each later one, then Drop at the last
// (or DragLeave when `drop` is false, or when the target answered
// DROPEFFECT_NONE to the last move). Each call gets the allowed effects;
// `effect` receives what the last call answered. DRAGDROP_E_NOTREGISTERED
// when the window has no target; E_INVALIDARG for no points; otherwise the
// first failure a call returns, or what Drop or DragLeave returned.
HRESULT PlayDragForTesting(win::HWND window, IDataObject* data, DWORD keys, const std::vector<POINTL>& points,
                           bool drop, DWORD allowed, DWORD* effect);

}  // namespace com
