// Icons: loaded from an icon file held in memory (a module's group-icon
// resource), drawn into memory contexts, and taken apart into their colour
// and mask bitmaps; and DIB sections, the 32-bit bitmaps whose rows the
// caller addresses directly.
//
// An icon image is either 32-bit with its own alpha, or colour plus a 1-bit
// mask (1 = transparent). Loading picks the image nearest the asked size
// (the exact size first, then the smallest larger one, then the largest)
// and scales it to that size, as the system's loader does.
//
// Icon files come from outside the code that reads them: every size and
// offset is checked against the file before a pixel is read, and a damaged
// file gives no icon.
//
// Any thread; an icon or bitmap is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "gdi/Cursor.h"
#include "gdi/Desktop.h"
#include "win/Resource.h"

namespace gdi {

struct Icon_;
using HICON = Icon_*;

// The largest icon side the layer loads.
inline constexpr int kMaxIconSide = 1024;

// The icon of the file nearest cx by cy (0 takes the chosen image's own
// size), scaled to that size; null for a damaged file or a size out of range.
HICON CreateIconFromIconFile(std::span<const uint8_t> file, int cx, int cy);
// The group-icon resource `id` of a module, as CreateIconFromIconFile loads
// it; null when the module has no such icon.
HICON LoadIconFromModule(win::HMODULE module, uint16_t id, int cx, int cy);
bool DestroyIcon(HICON icon);

// New bitmaps of the icon's colour (alpha kept for a 32-bit image) and mask
// (white, 0x00FFFFFF, where transparent, black elsewhere), which the caller
// deletes; the hotspot is the centre.
bool GetIconInfo(HICON icon, ICONINFO* info);
// Width and height of the icon; false for null.
bool GetIconSize(HICON icon, int* width, int* height);

inline constexpr uint32_t DI_MASK = 0x0001;
inline constexpr uint32_t DI_IMAGE = 0x0002;
inline constexpr uint32_t DI_NORMAL = 0x0003;
// Draws the icon into the bitmap of a memory context at (x, y), scaled to
// cx by cy (0 takes the icon's size). An icon with alpha is laid over the
// pixels with premultiplied source-over, alpha included; an icon without
// keeps the pixels under its mask and replaces the others with its colour,
// alpha 0, as raster operations do. Other flags than DI_NORMAL draw the
// same. False for no icon or a context without a bitmap.
bool DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, uint32_t step, void* brush, uint32_t flags);

// A 32-bit, uncompressed DIB section: rows bottom-up for a positive
// biHeight, top-down for a negative one, 4 * width bytes apart; *bits (when
// given) addresses them for the bitmap's life. Zeroed. Null for another
// format or a size the layer refuses.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                         uint32_t offset);

}  // namespace gdi
