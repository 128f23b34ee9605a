// An icon file from outside: the first two bytes choose the size asked for
// (0 to 64; 0 takes the image's own size), the rest is the file. A loaded
// icon is taken apart and drawn, partly off the canvas.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gdi/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int cx = data[0] % 65, cy = data[1] % 65;
  gdi::HICON icon = gdi::CreateIconFromIconFile(std::span<const uint8_t>(data + 2, size - 2), cx, cy);
  if (!icon) return 0;
  gdi::ICONINFO info{};
  if (gdi::GetIconInfo(icon, &info)) {
    gdi::DeleteObject(info.hbmColor);
    gdi::DeleteObject(info.hbmMask);
  }
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  gdi::HBITMAP canvas = gdi::CreateCompatibleBitmap(dc, 24, 24);
  gdi::SelectObject(dc, canvas);
  gdi::DrawIconEx(dc, -3, 5, icon, 0, 0, 0, nullptr, gdi::DI_NORMAL);
  gdi::DrawIconEx(dc, 20, -2, icon, 9, 40, 0, nullptr, gdi::DI_NORMAL);
  gdi::SelectObject(dc, nullptr);
  gdi::DeleteObject(canvas);
  gdi::DeleteDC(dc);
  gdi::DestroyIcon(icon);
  return 0;
}
