// The pixel loops the image encoders run over a whole bitmap.
#pragma once

#include <cstdint>
#include <memory>

#include "gdi/Bitmap.h"

namespace gdi::internal {

// Whether every pixel of the bitmap is opaque.
bool AllOpaque(const Bitmap& bitmap);
// The pixels packed as an encoder reads them: blue, green, red and, with
// `alpha`, the alpha byte of each pixel in turn, row after row.
std::unique_ptr<uint8_t[]> PackedRows(const Bitmap& bitmap, bool alpha);

}  // namespace gdi::internal
