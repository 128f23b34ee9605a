// JPEG decoding for gdi::DecodeImage, over libjpeg-turbo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gdi/Bitmap.h"

namespace gdi::internal {

// An opaque bitmap of a baseline or progressive JPEG (grey, RGB, YCbCr or
// CMYK); nullopt for damaged data or a size the layer refuses, checked from
// the header before any pixel is decoded.
std::optional<Bitmap> DecodeJpeg(std::span<const uint8_t> bytes);

}  // namespace gdi::internal
