// The context menu's item images: the module's menu icons turned into 32-bit
// bitmaps with premultiplied alpha through the theme library's buffered
// painting, which a menu shows beside the item text; and the older systems'
// owner-drawn images.
#pragma once

#include <cstdint>

#include "gdi/BufferedPaint.h"
#include "gdi/Icon.h"

namespace shellext {

// The three buffered-paint functions, found by name in the theme library;
// all null when the library or any one of them is missing.
struct BufferedPaintFunctions {
  gdi::GetBufferedPaintBitsProc getBits = nullptr;
  gdi::BeginBufferedPaintProc begin = nullptr;
  gdi::EndBufferedPaintProc end = nullptr;
  bool Available() const { return getBits && begin && end; }
};
BufferedPaintFunctions LoadBufferedPaint();

// Group icon 211 for sharing, 212 for the other commands, at the size; null
// when it cannot be loaded.
gdi::HICON LoadMenuIcon(bool share, int width, int height);

// True when some pixel of the width by height area (rows rowWidth apart) has
// a non-zero alpha byte.
bool HasAlpha(const uint32_t* bits, int width, int height, int rowWidth);
// Makes the buffer's pixels opaque where the mask bitmap is black and clear
// where it is not; false when the mask's rows cannot all be read.
bool ConvertToPARGB32(gdi::HDC dc, uint32_t* bits, gdi::HBITMAP mask, int width, int height, int rowWidth);
// A 32-bit DIB section of the size, bottom-up; null on failure.
gdi::HBITMAP Create32BitDib(gdi::HDC dc, int width, int height);
// The icon as a premultiplied 32-bit bitmap of the size; consumes the icon.
// Null on any failure (no buffered painting, no bitmap, a mask that cannot
// be read).
gdi::HBITMAP IconToMenuBitmap(const BufferedPaintFunctions& paint, gdi::HICON icon, int width, int height);

}  // namespace shellext
