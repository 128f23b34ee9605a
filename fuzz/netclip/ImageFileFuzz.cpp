// Arbitrary bytes as an image file given to setBitmap (JPEG, PNG or BMP) and
// as a file-drop list read from the clipboard.
#include <cstdint>
#include <string>

#include "ClipboardObject.h"
#include "gdi/Bitmap.h"
#include "win/Clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<gdi::Bitmap> bitmap = quorvel::renderer::BitmapFromImageBytes(bytes)) {
    if (!gdi::ComposeOverColor(*bitmap, 245, 246, 247)) __builtin_trap();
  }
  const uint32_t count = win::DragQueryFileCount(bytes);
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    if (!win::DragQueryFile(bytes, i, 4096)) __builtin_trap();
  }
  return 0;
}
