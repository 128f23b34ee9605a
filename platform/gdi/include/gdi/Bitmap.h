// Bitmaps and the image conversions the Windows-facing code does with GDI and
// GDI+: packed device-independent bitmaps (DIBs) in and out, image files (PNG,
// BMP) decoded and encoded, and per-pixel alpha composition over a colour.
//
// A Bitmap owns its pixels: 32-bit 0xAARRGGBB words (blue in the lowest byte,
// as a 32-bit DIB lays them out), top-down rows, alpha not premultiplied.
// Bitmaps are values; the functions keep no state and run on any thread.
//
// DIB blocks often come from another process (the clipboard), so ParseDib
// checks every size and offset against the block before reading a pixel and
// refuses what does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gdi {

// The largest bitmap the layer makes: per side, and in pixels overall.
inline constexpr int32_t kMaxBitmapSide = 32767;
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 26;

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

// The 40-byte bitmap information header, as it lies (little-endian) at the
// start of a packed DIB.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows top-down
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
inline constexpr size_t kBitmapInfoHeaderSize = 40;

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height, top-down

  // A zeroed bitmap; nullopt when a side is not positive or it is too large.
  static std::optional<Bitmap> Create(int32_t width, int32_t height);
  uint32_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads the header at the start of a block; nullopt when the block is
// shorter than 40 bytes or the header says it is shorter than that.
std::optional<BitmapInfoHeader> ReadBitmapInfoHeader(std::span<const uint8_t> block);

// The number of colour-table entries that follow the header: for 1, 4 or 8
// bits per pixel the used-colour count, or 2 to the bit count when it is 0;
// for 16 or 32 bits the three masks of BI_BITFIELDS; otherwise none.
uint64_t ColorTableEntries(const BitmapInfoHeader& header);

// The bitmap of a packed DIB: header, colour table, then the pixel rows, each
// padded to 4 bytes. `pixelOffset`, when given, places the rows instead of
// the header size plus the colour table (a BMP file's own offset). Handles
// 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or with bit-field
// masks; 32-bit pixels without masks are opaque (their fourth byte is
// reserved). Refuses (nullopt) a block whose header, colour table or rows do
// not lie wholly inside it, compressed rows, and oversized bitmaps.
std::optional<Bitmap> ParseDib(std::span<const uint8_t> block, std::optional<uint64_t> pixelOffset = std::nullopt);

// A packed DIB of the bitmap: 40-byte header, bottom-up rows, 32 bits per
// pixel, no compression. This is how a device bitmap reads as a DIB.
std::string MakeDib(const Bitmap& bitmap);

// Decodes an image file held in memory: PNG, BMP or JPEG (opaque). nullopt
// for any other content or a damaged file. Multi-frame files: FrameImage.h.
std::optional<Bitmap> DecodeImage(std::span<const uint8_t> bytes);

// An image encoder, as the encoder list names it.
struct ImageEncoder {
  std::string clsid;      // the class identifier's text form
  std::u16string mimeType;
  std::u16string filenameExtension;  // "*.BMP;*.DIB;*.RLE" and the like
};
// The encoders the layer has, in a fixed order: BMP, PNG, JPEG.
const std::vector<ImageEncoder>& ImageEncoders();
// The encoder whose extension list holds the file name's extension
// (compared without ASCII case); null for none or no extension.
const ImageEncoder* ImageEncoderForFile(std::u16string_view path);

// One encoder parameter: a quality value (the only kind the layer knows).
struct EncoderParameters {
  std::optional<uint32_t> quality;
};

// Encodes the bitmap with the encoder of that class identifier; nullopt for
// an unknown encoder or a failure. PNG keeps alpha and ignores quality;
// JPEG drops alpha and takes the quality, 75 when none is given.
std::optional<std::string> EncodeImage(const Bitmap& bitmap, const std::string& clsid,
                                       const EncoderParameters* parameters = nullptr);

// A copy of `source` painted with source-over per-pixel alpha onto an opaque
// background of the given colour: the result is opaque. nullopt when the
// drawing surface cannot be made.
std::optional<Bitmap> ComposeOverColor(const Bitmap& source, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace gdi
