// The encoders' pixel loops (see PixelRows.h).
#include "PixelRows.h"

#include <algorithm>

namespace gdi::internal {

bool AllOpaque(const Bitmap& bitmap) {
  return std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](uint32_t p) { return (p >> 24) == 0xFF; });
}

std::unique_ptr<uint8_t[]> PackedRows(const Bitmap& bitmap, bool alpha) {
  const size_t channels = alpha ? 4 : 3;
  // Every byte is written below, so the rows are not cleared first.
  std::unique_ptr<uint8_t[]> rows(new uint8_t[bitmap.pixels.size() * channels]);
  uint8_t* row = rows.get();
  for (uint32_t p : bitmap.pixels) {
    row[0] = p & 0xFF;
    row[1] = (p >> 8) & 0xFF;
    row[2] = (p >> 16) & 0xFF;
    if (alpha) row[3] = uint8_t(p >> 24);
    row += channels;
  }
  return rows;
}

}  // namespace gdi::internal
