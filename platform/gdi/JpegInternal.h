// JPEG decoding for gdi::DecodeImage and encoding for gdi::EncodeImage, over
// libjpeg-turbo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gdi/Bitmap.h"

namespace gdi::internal {

// An opaque bitmap of a baseline or progressive JPEG (grey, RGB, YCbCr or
// CMYK); nullopt for damaged data or a size the layer refuses, checked from
// the header before any pixel is decoded.
std::optional<Bitmap> DecodeJpeg(std::span<const uint8_t> bytes);

// A baseline JPEG file of the bitmap's colour channels (alpha is not kept)
// at the quality (clamped to 0-100); nullopt for an empty bitmap, one
// larger than JPEG's 65,535-pixel sides or a pixel count that does not match.
std::optional<std::string> EncodeJpeg(const Bitmap& bitmap, uint32_t quality);

}  // namespace gdi::internal
