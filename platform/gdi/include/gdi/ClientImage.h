// Each window's client image: the pixels that drawing code (a GL swap, a
// renderer's present, a window's own paint) leaves in the window's client
// area on the headless window model. Tests read it and save it as PNG.
//
// The image always has the window's current client size: drawing into it
// after the client area changed size starts from a black bitmap of the new
// size. Images of destroyed windows are dropped. Every function may be
// called from any thread; the image is locked while `draw` runs.
#pragma once

#include <functional>
#include <optional>

#include "gdi/Bitmap.h"
#include "win/Window.h"

namespace gdi {

// Runs `draw` on the window's client image, made or resized to the client
// size first. False (and `draw` not called) for a window that does not exist
// or whose client area is empty.
bool DrawWindowClientImage(win::HWND window, const std::function<void(Bitmap&)>& draw);

// A copy of the window's client image; nullopt when nothing was drawn since
// the window was made or last changed size, or the window does not exist.
std::optional<Bitmap> GetWindowClientImage(win::HWND window);

}  // namespace gdi
