// The library's images: PNG files drawn at build time (images/make_images.py)
// and embedded by id, read the way a module's resources are.
#include <span>

#include "ScreenWnd.h"

namespace voravadi {

struct ImageResource {
  int id;
  const uint8_t* bytes;
  size_t size;
};
extern const ImageResource kImageResources[];  // ScreenResources.cpp, made at build time

namespace {

constexpr int kPngColourTypeOffset = 25;  // in the IHDR chunk
constexpr uint8_t kPngColourTypeAlpha = 4;

const ImageResource* FindImage(int id) {
  for (const ImageResource* r = kImageResources; r->bytes; r++)
    if (r->id == id) return r;
  return nullptr;
}

}  // namespace

std::unique_ptr<Gdiplus::Bitmap> LoadGdiplusBitmap(void*, const char16_t* name, const char16_t*) {
  if (uintptr_t(name) > 0xFFFF) {
    std::unique_ptr<Gdiplus::Bitmap> file(Gdiplus::Bitmap::FromFile(name));
    if (!file || file->GetLastStatus() != Gdiplus::Ok) return nullptr;
    return file;
  }
  const ImageResource* resource = FindImage(int(uintptr_t(name)));
  if (!resource || resource->size <= size_t(kPngColourTypeOffset)) return nullptr;
  std::optional<gdi::Bitmap> pixels = gdi::DecodeImage(std::span(resource->bytes, resource->size));
  if (!pixels) return nullptr;
  const bool alpha = (resource->bytes[kPngColourTypeOffset] & kPngColourTypeAlpha) != 0;
  auto image = std::make_unique<Gdiplus::Bitmap>(std::move(*pixels), alpha ? Gdiplus::PixelFormat32bppARGB
                                                                            : Gdiplus::PixelFormat24bppRGB);
  if (image->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return image;
}

}  // namespace voravadi
