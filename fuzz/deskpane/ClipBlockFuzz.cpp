// The private clipboard block as another process may have written it: a
// bitmap comes back only when its rows lie inside the block, and then holds
// exactly the header's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VoravadiClipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VoravadiClipHeader header;
  std::unique_ptr<Gdiplus::Bitmap> bitmap(ReadVoravadiBlock({data, size}, &header));
  if (!bitmap) return 0;
  const uint64_t pixels = uint64_t(header.width) * uint64_t(header.height);
  if (header.width <= 0 || header.height <= 0 || int64_t(bitmap->GetWidth()) != header.width ||
      int64_t(bitmap->GetHeight()) != header.height || size < kVoravadiClipHeaderSize + pixels * 4)
    abort();
  return 0;
}
