// The window the framework gives a top-level component: a window of the
// headless window model whose messages reach the component's code object
// as events (WM_CLOSE 16, WM_SYSCOMMAND 274, WM_HOTKEY 786; the window's
// destruction as event 2), after the code object's message filter had its
// say on the keys.
//
// What the framework does itself: a close that the component leaves
// unhandled destroys the window, SC_CLOSE closes it, and Esc closes it as a
// dialog's does.
#pragma once

#include "lattice/Components.h"
#include "win/Window.h"

namespace lattice {

inline constexpr win::UINT kWmSysCommand = 0x0112;
inline constexpr win::WPARAM kScClose = 0xF060;
inline constexpr int kVkEscape = 0x1B;

// A code object's filter of its window's messages; slot 3 sets *filtered
// to keep a message from the window.
struct IUIWin32MessageFilter {
  virtual HRESULT PreTranslateMessage(const win::MSG* message) = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT FilterMessage(const win::MSG* message, bool* filtered) = 0;

 protected:
  ~IUIWin32MessageFilter() = default;
};

// Makes the component's window on the calling thread (hidden, the
// component's rectangle) and sets it on the component; the filter may be
// null. Null when the window model refuses.
win::HWND CreateHostWindow(CUIComponent* component, IUIWin32MessageFilter* filter);

}  // namespace lattice
