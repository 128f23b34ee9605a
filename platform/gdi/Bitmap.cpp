#include "gdi/Bitmap.h"

#include <cairo.h>
#include <png.h>

#include <bit>
#include <cstring>
#include <iterator>
#include <memory>

#include "JpegInternal.h"
#include "PixelRows.h"

namespace gdi {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool SizeFits(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide &&
         width * height <= kMaxBitmapPixels;
}

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// One colour channel under a bit-field mask, widened to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    max = (uint64_t{1} << std::popcount(m >> shift)) - 1;
  }
  uint32_t Read(uint32_t pixel) const {
    if (!max) return 0;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint32_t>(std::min<uint64_t>(v, max) * 255 / max);
  }
};

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// Deflate codes a run of 258 bytes in 2 bits at best, so no compressed byte
// ever yields more than 1032.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the file's compressed data could hold the pixels its header
// declares. The header alone would have the whole bitmap allocated for a
// file of a few dozen bytes; a file too short for its size is cut or
// forged, and gets the answer a cut file gets.
bool PngDataCanHoldImage(std::span<const uint8_t> bytes) {
  constexpr size_t kSignature = 8, kChunkHead = 8, kCrc = 4;
  if (bytes.size() < kSignature + kChunkHead + 13) return false;
  const uint8_t* header = bytes.data() + kSignature + kChunkHead;
  const uint64_t width = Be32(header), height = Be32(header + 4);
  if (!SizeFits(int64_t(width), int64_t(height))) return false;
  static constexpr uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t depth = header[8], colourType = header[9];
  const uint64_t channels = colourType < 7 ? kChannels[colourType] : 0;
  // Unfiltered pixel bytes: the least any layout, interlaced or not, packs.
  const uint64_t pixelBytes = width * height / 8 * depth * channels;
  uint64_t compressed = 0;
  for (size_t at = kSignature; at + kChunkHead <= bytes.size();) {
    const uint64_t length = Be32(bytes.data() + at);
    const bool idat = std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
    const uint64_t present = std::min<uint64_t>(length, bytes.size() - at - kChunkHead);
    if (idat) compressed += present;
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0 || present < length) break;
    at += kChunkHead + length + kCrc;
  }
  return pixelBytes <= (compressed + 1) * kMaxDeflateRatio;
}

std::optional<Bitmap> DecodePng(std::span<const uint8_t> bytes) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return std::nullopt;
  if (!PngDataCanHoldImage(bytes)) return std::nullopt;
  std::optional<Bitmap> bitmap = Bitmap::Create(static_cast<int32_t>(std::min<png_uint_32>(png.image.width, INT32_MAX)),
                                                static_cast<int32_t>(std::min<png_uint_32>(png.image.height, INT32_MAX)));
  if (!bitmap) return std::nullopt;
  png.image.format = PNG_FORMAT_BGRA;  // in memory B, G, R, A: one little-endian 0xAARRGGBB word
  if (!png_image_finish_read(&png.image, nullptr, bitmap->pixels.data(), 0, nullptr)) return std::nullopt;
  if constexpr (std::endian::native != std::endian::little) {
    for (uint32_t& p : bitmap->pixels) p = __builtin_bswap32(p);
  }
  return bitmap;
}

std::optional<Bitmap> DecodeBmp(std::span<const uint8_t> bytes) {
  constexpr size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader) return std::nullopt;
  const uint32_t offBits = Le32(bytes.data() + 10);
  if (offBits < kFileHeader) return std::nullopt;
  return ParseDib(bytes.subspan(kFileHeader), uint64_t{offBits} - kFileHeader);
}

std::optional<std::string> EncodePng(const Bitmap& bitmap) {
  if (!SizeFits(bitmap.width, bitmap.height) ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height)
    return std::nullopt;
  // An opaque bitmap is written without an alpha channel, as the system's
  // encoder writes bitmaps that have none.
  const bool opaque = internal::AllOpaque(bitmap);
  const std::unique_ptr<uint8_t[]> rows = internal::PackedRows(bitmap, !opaque);
  PngImage png;
  png.image.width = static_cast<png_uint_32>(bitmap.width);
  png.image.height = static_cast<png_uint_32>(bitmap.height);
  png.image.format = opaque ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
  // One pass into a buffer of the largest size the image can take; asking
  // for the size first would compress the image twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png.image);
  std::unique_ptr<char[]> buffer(new char[size]);
  if (!png_image_write_to_memory(&png.image, buffer.get(), &size, 0, rows.get(), 0, nullptr) || size == 0)
    return std::nullopt;
  return std::string(buffer.get(), size);
}

constexpr const char* kBmpEncoder = "{quorvel-gdi-encoder-bmp}";
constexpr const char* kPngEncoder = "{quorvel-gdi-encoder-png}";
constexpr const char* kJpegEncoder = "{quorvel-gdi-encoder-jpeg}";
// GDI+'s JPEG quality when the caller gives none.
constexpr uint32_t kDefaultJpegQuality = 75;

}  // namespace

std::optional<Bitmap> Bitmap::Create(int32_t width, int32_t height) {
  if (!SizeFits(width, height)) return std::nullopt;
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  // Copied in blocks from zeros no one writes: each block is one memmove,
  // where filling pixel by pixel is a loop that an instrumented build
  // traces at every pixel (most of the time an image input took there).
  static const uint32_t kZeros[1 << 14] = {};
  const size_t count = static_cast<size_t>(width) * height;
  bitmap.pixels.reserve(count);
  for (size_t left = count; left > 0;) {
    const size_t block = std::min(left, std::size(kZeros));
    bitmap.pixels.insert(bitmap.pixels.end(), kZeros, kZeros + block);
    left -= block;
  }
  return bitmap;
}

std::optional<BitmapInfoHeader> ReadBitmapInfoHeader(std::span<const uint8_t> block) {
  if (block.size() < kBitmapInfoHeaderSize) return std::nullopt;
  const uint8_t* p = block.data();
  BitmapInfoHeader h;
  h.biSize = Le32(p);
  if (h.biSize < kBitmapInfoHeaderSize) return std::nullopt;
  h.biWidth = static_cast<int32_t>(Le32(p + 4));
  h.biHeight = static_cast<int32_t>(Le32(p + 8));
  h.biPlanes = Le16(p + 12);
  h.biBitCount = Le16(p + 14);
  h.biCompression = Le32(p + 16);
  h.biSizeImage = Le32(p + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(Le32(p + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(Le32(p + 28));
  h.biClrUsed = Le32(p + 32);
  h.biClrImportant = Le32(p + 36);
  return h;
}

uint64_t ColorTableEntries(const BitmapInfoHeader& header) {
  switch (header.biBitCount) {
    case 1:
    case 4:
    case 8:
      return header.biClrUsed ? header.biClrUsed : uint64_t{1} << header.biBitCount;
    case 16:
    case 32:
      return header.biCompression == BI_BITFIELDS ? 3 : 0;
    default:
      return 0;
  }
}

std::optional<Bitmap> ParseDib(std::span<const uint8_t> block, std::optional<uint64_t> pixelOffset) {
  const std::optional<BitmapInfoHeader> header = ReadBitmapInfoHeader(block);
  if (!header || header->biSize > block.size()) return std::nullopt;
  const unsigned bpp = header->biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  const bool bitfields = header->biCompression == BI_BITFIELDS;
  if (header->biCompression != BI_RGB && !(bitfields && (bpp == 16 || bpp == 32))) return std::nullopt;

  const int64_t width = header->biWidth;
  const int64_t signedHeight = header->biHeight;
  const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
  if (!SizeFits(width, height)) return std::nullopt;

  // Everything below is measured against the block before it is read.
  const uint64_t entries = ColorTableEntries(*header);
  const uint64_t tableEnd = uint64_t{header->biSize} + 4 * entries;
  if (tableEnd > block.size()) return std::nullopt;
  const uint64_t offset = pixelOffset ? *pixelOffset : tableEnd;
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  if (offset > block.size() || stride * static_cast<uint64_t>(height) > block.size() - offset) return std::nullopt;

  // Masks sit right after a 40-byte header, which is also where the larger
  // headers keep theirs.
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (bitfields) {
    if (kBitmapInfoHeaderSize + 12 > block.size()) return std::nullopt;
    for (int i = 0; i < 3; ++i) masks[i] = Le32(block.data() + kBitmapInfoHeaderSize + 4 * i);
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  const uint8_t* table = block.data() + header->biSize;

  std::optional<Bitmap> bitmap = Bitmap::Create(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!bitmap) return std::nullopt;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t sourceRow = signedHeight < 0 ? y : height - 1 - y;
    const uint8_t* row = block.data() + offset + static_cast<uint64_t>(sourceRow) * stride;
    for (int64_t x = 0; x < width; ++x) {
      uint32_t pixel = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = static_cast<uint64_t>(x) * bpp;
          const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          pixel = index < entries ? Opaque(table[4 * index + 2], table[4 * index + 1], table[4 * index])
                                  : Opaque(0, 0, 0);
          break;
        }
        case 16: {
          const uint32_t v = Le16(row + 2 * x);
          pixel = Opaque(red.Read(v), green.Read(v), blue.Read(v));
          break;
        }
        case 24:
          pixel = Opaque(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
          break;
        case 32: {
          const uint32_t v = Le32(row + 4 * x);
          pixel = Opaque(red.Read(v), green.Read(v), blue.Read(v));
          break;
        }
      }
      bitmap->at(static_cast<int32_t>(x), static_cast<int32_t>(y)) = pixel;
    }
  }
  return bitmap;
}

std::string MakeDib(const Bitmap& bitmap) {
  std::string out;
  const uint32_t imageSize = static_cast<uint32_t>(bitmap.pixels.size() * 4);
  out.reserve(kBitmapInfoHeaderSize + imageSize);
  PutLe32(out, kBitmapInfoHeaderSize);
  PutLe32(out, static_cast<uint32_t>(bitmap.width));
  PutLe32(out, static_cast<uint32_t>(bitmap.height));  // bottom-up
  PutLe16(out, 1);
  PutLe16(out, 32);
  PutLe32(out, BI_RGB);
  PutLe32(out, imageSize);
  for (int i = 0; i < 4; ++i) PutLe32(out, 0);
  for (int32_t y = bitmap.height - 1; y >= 0; --y)
    for (int32_t x = 0; x < bitmap.width; ++x) PutLe32(out, bitmap.at(x, y) & 0x00FFFFFF);  // fourth byte reserved
  return out;
}

std::optional<Bitmap> DecodeImage(std::span<const uint8_t> bytes) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return DecodePng(bytes);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBmp(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return internal::DecodeJpeg(bytes);
  return std::nullopt;
}

const std::vector<ImageEncoder>& ImageEncoders() {
  static const std::vector<ImageEncoder> encoders = {{kBmpEncoder, u"image/bmp", u"*.BMP;*.DIB;*.RLE"},
                                                     {kPngEncoder, u"image/png", u"*.PNG"},
                                                     {kJpegEncoder, u"image/jpeg", u"*.JPG;*.JPEG;*.JPE;*.JFIF"}};
  return encoders;
}

const ImageEncoder* ImageEncoderForFile(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return nullptr;
  std::u16string pattern = u"*.";
  for (char16_t c : path.substr(dot + 1)) pattern += c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
  for (const ImageEncoder& encoder : ImageEncoders()) {
    std::u16string_view list = encoder.filenameExtension;
    while (!list.empty()) {
      const size_t end = std::min(list.find(u';'), list.size());
      if (list.substr(0, end) == pattern) return &encoder;
      list.remove_prefix(std::min(end + 1, list.size()));
    }
  }
  return nullptr;
}

std::optional<std::string> EncodeImage(const Bitmap& bitmap, const std::string& clsid,
                                       const EncoderParameters* parameters) {
  if (clsid == kPngEncoder) return EncodePng(bitmap);
  if (clsid == kJpegEncoder)
    return internal::EncodeJpeg(bitmap, parameters != nullptr && parameters->quality ? *parameters->quality
                                                                                      : kDefaultJpegQuality);
  if (clsid == kBmpEncoder) {
    if (!SizeFits(bitmap.width, bitmap.height)) return std::nullopt;
    const std::string dib = MakeDib(bitmap);
    std::string out = "BM";
    PutLe32(out, static_cast<uint32_t>(14 + dib.size()));
    PutLe32(out, 0);
    PutLe32(out, 14 + kBitmapInfoHeaderSize);
    return out + dib;
  }
  return std::nullopt;
}

std::optional<Bitmap> ComposeOverColor(const Bitmap& source, uint8_t red, uint8_t green, uint8_t blue) {
  if (!SizeFits(source.width, source.height) ||
      source.pixels.size() != static_cast<size_t>(source.width) * source.height)
    return std::nullopt;
  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  Surface target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, source.width, source.height), cairo_surface_destroy);
  Surface layer(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, source.width, source.height), cairo_surface_destroy);
  if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(layer.get()) != CAIRO_STATUS_SUCCESS)
    return std::nullopt;

  // The background is written as words, not through a double-valued source
  // colour, so it is exactly the colour asked for.
  const uint32_t background = Opaque(red, green, blue);
  const int targetStride = cairo_image_surface_get_stride(target.get());
  const int layerStride = cairo_image_surface_get_stride(layer.get());
  uint8_t* targetData = cairo_image_surface_get_data(target.get());
  uint8_t* layerData = cairo_image_surface_get_data(layer.get());
  for (int32_t y = 0; y < source.height; ++y) {
    auto* targetRow = reinterpret_cast<uint32_t*>(targetData + static_cast<size_t>(y) * targetStride);
    auto* layerRow = reinterpret_cast<uint32_t*>(layerData + static_cast<size_t>(y) * layerStride);
    for (int32_t x = 0; x < source.width; ++x) {
      targetRow[x] = background;
      const uint32_t p = source.at(x, y);
      const uint32_t a = p >> 24;
      auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
      layerRow[x] = a << 24 | premultiply((p >> 16) & 0xFF) << 16 | premultiply((p >> 8) & 0xFF) << 8 |
                    premultiply(p & 0xFF);
    }
  }
  cairo_surface_mark_dirty(target.get());
  cairo_surface_mark_dirty(layer.get());

  cairo_t* cr = cairo_create(target.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, layer.get(), 0, 0);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!drawn) return std::nullopt;
  cairo_surface_flush(target.get());

  std::optional<Bitmap> result = Bitmap::Create(source.width, source.height);
  if (!result) return std::nullopt;
  for (int32_t y = 0; y < source.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(targetData + static_cast<size_t>(y) * targetStride);
    for (int32_t x = 0; x < source.width; ++x) result->at(x, y) = 0xFF000000u | (row[x] & 0x00FFFFFF);
  }
  return result;
}

}  // namespace gdi
