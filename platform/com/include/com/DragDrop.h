// Drag and drop onto windows: a window registers a drop target, and the
// model plays a drag of a data object over it (there is no real pointer),
// calling the target's DragEnter, DragOver and Drop or DragLeave as the
// system does. The slot order of IDropTarget is the system's.
#pragma once

#include <cstdint>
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
