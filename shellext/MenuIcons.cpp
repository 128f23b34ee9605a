#include "MenuIcons.h"

#include <memory>
#include <new>

#include "Resources.h"

namespace shellext {
namespace {

// Reads the icon's mask and makes the buffer premultiplied: an icon drawn
// without its own alpha leaves every alpha byte 0.
bool ConvertBufferToPARGB32(const BufferedPaintFunctions& paint, gdi::HPAINTBUFFER buffer, gdi::HDC dc,
                            gdi::HICON icon, int width, int height) {
  uint32_t* bits = nullptr;
  int rowWidth = 0;
  if (paint.getBits(buffer, &bits, &rowWidth) != 0) return false;
  if (HasAlpha(bits, width, height, rowWidth)) return true;
  gdi::ICONINFO info{};
  if (!gdi::GetIconInfo(icon, &info)) return false;
  bool converted = true;
  if (info.hbmMask) converted = ConvertToPARGB32(dc, bits, info.hbmMask, width, height, rowWidth);
  gdi::DeleteObject(info.hbmColor);
  gdi::DeleteObject(info.hbmMask);
  return converted;
}

}  // namespace

BufferedPaintFunctions LoadBufferedPaint() {
  BufferedPaintFunctions found;
  void* library = gdi::LoadThemeLibrary(u"UxTheme.dll");
  if (!library) return found;
  found.getBits = reinterpret_cast<gdi::GetBufferedPaintBitsProc>(gdi::GetThemeProcAddress(library, "GetBufferedPaintBits"));
  found.begin = reinterpret_cast<gdi::BeginBufferedPaintProc>(gdi::GetThemeProcAddress(library, "BeginBufferedPaint"));
  found.end = reinterpret_cast<gdi::EndBufferedPaintProc>(gdi::GetThemeProcAddress(library, "EndBufferedPaint"));
  if (!found.Available()) return BufferedPaintFunctions{};
  return found;
}

gdi::HICON LoadMenuIcon(bool share, int width, int height) {
  return gdi::LoadIconFromModule(ModuleInstance(), share ? 211 : 212, width, height);
}

bool HasAlpha(const uint32_t* bits, int width, int height, int rowWidth) {
  for (int y = 0; y < height; ++y, bits += rowWidth)
    for (int x = 0; x < width; ++x)
      if (bits[x] & 0xFF000000u) return true;
  return false;
}

bool ConvertToPARGB32(gdi::HDC dc, uint32_t* bits, gdi::HBITMAP mask, int width, int height, int rowWidth) {
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as the buffer
  std::unique_ptr<uint32_t[]> rows(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
  if (!rows) return false;
  if (gdi::GetDIBits(dc, mask, 0, uint32_t(height), rows.get(), &info, gdi::DIB_RGB_COLORS) != height) return false;
  const uint32_t* in = rows.get();
  for (int y = 0; y < height; ++y, bits += rowWidth)
    for (int x = 0; x < width; ++x)
      if (*in++)
        bits[x] = 0;
      else
        bits[x] |= 0xFF000000u;
  return true;
}

gdi::HBITMAP Create32BitDib(gdi::HDC dc, int width, int height) {
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  return gdi::CreateDIBSection(dc, &info, gdi::DIB_RGB_COLORS, nullptr, nullptr, 0);
}

gdi::HBITMAP IconToMenuBitmap(const BufferedPaintFunctions& paint, gdi::HICON icon, int width, int height) {
  if (!icon) return nullptr;
  gdi::HBITMAP bitmap = nullptr;
  bool made = false;
  if (paint.Available()) {
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    bitmap = dc ? Create32BitDib(dc, width, height) : nullptr;
    if (bitmap) {
      gdi::HBITMAP previous = gdi::SelectObject(dc, bitmap);
      const win::RECT area{0, 0, width, height};
      const gdi::BLENDFUNCTION blend{gdi::AC_SRC_OVER, 0, 255, gdi::AC_SRC_ALPHA};
      const gdi::BP_PAINTPARAMS params{sizeof(gdi::BP_PAINTPARAMS), gdi::BPPF_ERASE, nullptr, &blend};
      gdi::HDC bufferDc = nullptr;
      gdi::HPAINTBUFFER buffer = paint.begin(dc, &area, gdi::BPBF_DIB, &params, &bufferDc);
      if (buffer) {
        made = gdi::DrawIconEx(bufferDc, 0, 0, icon, width, height, 0, nullptr, gdi::DI_NORMAL) &&
               ConvertBufferToPARGB32(paint, buffer, dc, icon, width, height);
        paint.end(buffer, true);
      }
      gdi::SelectObject(dc, previous);
    }
    if (dc) gdi::DeleteDC(dc);
  }
  gdi::DestroyIcon(icon);
  if (!made && bitmap) {
    gdi::DeleteObject(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

}  // namespace shellext
