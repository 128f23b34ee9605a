// Image files as the multi-frame loader reads them (GIF frames, PNG, BMP,
// JPEG): every frame selected and the delay read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gdi/FrameImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gdi::FrameImage image;
  if (!image.LoadBytes(std::span<const uint8_t>(data, size))) return 0;
  uint64_t sum = uint64_t(image.GetFrameDelay());
  for (uint32_t i = 0; i < image.GetFrameCount(); ++i)
    if (Gdiplus::Bitmap* frame = image.SelectFrame(int32_t(i))) sum += frame->Pixels().at(0, 0);
  return sum == 1 ? 0 : 0;
}
