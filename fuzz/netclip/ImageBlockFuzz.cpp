// Arbitrary bytes as the clipboard's bitmap block: parsed, converted to PNG
// and Base64, with every size and offset in the header untrusted.
#include <cstdint>
#include <string>
#include <string_view>

#include "ClipboardObject.h"
#include "gdi/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the block is a read past the buffer.
  const std::string block(reinterpret_cast<const char*>(data), size);
  const std::string png = quorvel::renderer::DibBlockToPngBase64(block);
  if (const std::optional<gdi::Bitmap> bitmap =
          gdi::ParseDib({reinterpret_cast<const uint8_t*>(block.data()), block.size()})) {
    if (bitmap->pixels.size() != static_cast<size_t>(bitmap->width) * bitmap->height || png.empty()) __builtin_trap();
  }
  return 0;
}
