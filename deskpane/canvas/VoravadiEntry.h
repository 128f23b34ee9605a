// The drawing engine's entry: the host makes, commands and forgets canvas
// windows through four plain functions and numbered commands, keyed by the
// window handle. A handle that was not registered by CreateVoravadiWnd (or
// was forgotten) does nothing and answers false.
//
// All four run on the thread that owns the canvas windows; the registry has
// no lock.
#pragma once

#include <cstdint>

#include "win/Window.h"

extern "C" {

// The parameter record of the commands that take one. Each slot is
// pointer-sized; a code reads and writes only the slots its row names.
struct VoravadiParam {
  intptr_t value;    // a number (some codes read its low 16 bits), or for 4260/4261 a string pointer
  intptr_t flag;     // a flag, or for 2624 a string pointer
  const void* text;  // a string or data pointer
  intptr_t count;    // written back by 2053
  void* bitmap;      // written back by 2067 (a Gdiplus::Bitmap* the page keeps)
};

// Makes a canvas window as a child of `parent` in `rect` (null: empty);
// pages take the primary screen's size, or with `primaryScreenOnly` false
// the virtual screen's. Null when the window cannot be made.
#define DESKPANE_EXPORT __attribute__((visibility("default")))
DESKPANE_EXPORT win::HWND CreateVoravadiWnd(win::HWND parent, const win::RECT* rect, bool primaryScreenOnly);
// Forgets the handle; the window itself lives until its host destroys it.
DESKPANE_EXPORT void DestroyVoravadiWnd(win::HWND handle);
DESKPANE_EXPORT bool VoravadiCommand(win::HWND handle, uint32_t code, intptr_t parameter);
DESKPANE_EXPORT bool VoravadiSetCommand(win::HWND handle, uint32_t code, intptr_t parameter);

// The same entry points under the names the drawing board's plug-in uses.
DESKPANE_EXPORT win::HWND VoravadiCreateCanvas(win::HWND parent, const win::RECT* rect, bool primaryScreenOnly);
DESKPANE_EXPORT void VoravadiUnregisterCanvas(win::HWND handle);
}

namespace deskpane {
class CVoravadiWnd;
// The registered window of a handle; null for none.
CVoravadiWnd* FindVoravadiWnd(win::HWND handle);
}  // namespace deskpane
