// Icons and DIB sections (see gdi/Icon.h).
#include "gdi/Icon.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "DcInternal.h"

namespace gdi {

// Turns the bytes of an icon file into an in-memory image of straight-alpha colour plus a
// transparency mask, then draws, measures, exports or frees it. Creation runs in a fixed order:
// the directory is read, one entry is chosen, its PNG or DIB data is decoded, and the result is
// scaled to the size asked for. An icon handle points at a heap-allocated Icon_ that the creating
// calls hand to the caller and DestroyIcon deletes. Drawing scales into a copy, so the stored
// image stays as it was. The 32-bit DIB section at the end has nothing to do with icons and shares
// only the bitmap allocator with the icon export.
struct Icon_ {
  int width = 0;
  int height = 0;
  // Pixel (x, y) is at y * width + x; the mask has the same length and indexing.
  std::vector<uint32_t> colour;  // top-down 0xAARRGGBB, alpha straight
  std::vector<uint8_t> mask;     // 1 = transparent
  // Selects the drawing mode: blending by the pixel's alpha when true, otherwise copy or XOR as
  // the mask says.
  bool alpha = false;            // a 32-bit image with its own alpha
};

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Little-endian, with no bounds check: callers compare the size of the data first.
uint16_t Read16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Read32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The image is a view into the caller's file bytes, so an entry must not outlive them.
struct DirectoryEntry {
  int width;
  int height;
  int bitCount;
  std::span<const uint8_t> image;
};

// All or nothing: a single entry that points outside the file empties the list, which the caller
// then sees as no icon.
std::vector<DirectoryEntry> ReadDirectory(std::span<const uint8_t> file) {
  std::vector<DirectoryEntry> entries;
  if (file.size() < 6 || Read16(file, 0) != 0 || Read16(file, 2) != 1) return entries;
  const size_t count = Read16(file, 4);
  // Three entries need 6 + 48 = 54 bytes.
  if (count == 0 || file.size() < 6 + 16 * count) return entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    const uint64_t bytes = Read32(file, at + 8);
    const uint64_t offset = Read32(file, at + 12);
    // The offset is tested first so that the subtraction cannot wrap. In a 1000-byte file, offset
    // 900 leaves 100 bytes, so an entry of 200 is refused.
    if (bytes == 0 || offset > file.size() || bytes > file.size() - offset) return {};
    // A side is stored in one byte, where 0 stands for 256. These sides only guide the choice; the
    // decoders take the real size from the image itself.
    entries.push_back({file[at] ? file[at] : 256, file[at + 1] ? file[at + 1] : 256, Read16(file, at + 6),
                       file.subspan(size_t(offset), size_t(bytes))});
  }
  return entries;
}

// The exact size with the most colours, else the smallest larger image,
// else the largest; the first image for size 0.
const DirectoryEntry* Choose(const std::vector<DirectoryEntry>& entries, int cx, int cy) {
  if (entries.empty()) return nullptr;
  if (cx == 0 && cy == 0) return &entries.front();
  // Only the longer side is compared, so a request for 0 by 32 looks for 32.
  const int want = std::max(cx, cy);
  const DirectoryEntry* best = nullptr;
  // With 16, 32, 48 and 256 on offer and 40 wanted, 32 replaces 16, 48 replaces 32 because it is
  // larger than wanted, and 256 loses to 48. Full ties keep the earlier entry.
  auto better = [&](const DirectoryEntry& e) {
    if (!best) return true;
    const int side = std::max(e.width, e.height), bestSide = std::max(best->width, best->height);
    const bool exact = side == want, bestExact = bestSide == want;
    if (exact != bestExact) return exact;
    if (exact) return e.bitCount > best->bitCount;
    const bool larger = side > want, bestLarger = bestSide > want;
    if (larger != bestLarger) return larger;
    if (side != bestSide) return larger ? side < bestSide : side > bestSide;
    return e.bitCount > best->bitCount;
  };
  for (const DirectoryEntry& e : entries)
    if (better(e)) best = &e;
  return best;
}

std::optional<Icon_> DecodePng(std::span<const uint8_t> image) {
  // The sides are read from the header first: an icon-sized file may
  // declare, and even hold, an image far too large to decode for nothing.
  constexpr size_t kIhdrSides = 16;
  // The signature, chunk length and chunk type take 16 bytes; width and height follow, 4 bytes
  // each, so 24 must be present.
  if (image.size() < kIhdrSides + 8) return std::nullopt;
  // PNG stores numbers big-endian, so Read32 does not fit here.
  auto side = [&image](size_t at) {
    return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 | image[at + 3];
  };
  if (side(kIhdrSides) > uint32_t(kMaxIconSide) || side(kIhdrSides + 4) > uint32_t(kMaxIconSide)) return std::nullopt;
  auto bitmap = DecodeImage(image);
  // Measured again after decoding, because the test above reads fixed offsets without checking
  // which chunk lies there.
  if (!bitmap || bitmap->width > kMaxIconSide || bitmap->height > kMaxIconSide) return std::nullopt;
  Icon_ icon;
  icon.width = bitmap->width;
  icon.height = bitmap->height;
  icon.colour = std::move(bitmap->pixels);
  icon.mask.resize(icon.colour.size());
  // Only a fully clear pixel counts as transparent; alpha 1 is already opaque to the mask.
  for (size_t i = 0; i < icon.colour.size(); ++i) icon.mask[i] = (icon.colour[i] >> 24) == 0;
  icon.alpha = true;
  return icon;
}

// A DIB image: the colour rows (header height twice the icon's), then the
// 1-bit mask rows, both bottom-up.
std::optional<Icon_> DecodeDib(std::span<const uint8_t> image) {
  auto header = ReadBitmapInfoHeader(image);
  // The height covers colour and mask rows together, so it must be even: 64 means a 32-pixel icon.
  if (!header || header->biWidth <= 0 || header->biHeight <= 0 || header->biHeight % 2 != 0) return std::nullopt;
  const int width = header->biWidth, height = header->biHeight / 2;
  if (width > kMaxIconSide || height > kMaxIconSide) return std::nullopt;
  const int bits = header->biBitCount;
  // Rows are padded to 4 bytes: 17 pixels of 24 bits are 408 bits, which gives 52 bytes. The
  // 64-bit type keeps the products from overflowing.
  const uint64_t rowBytes = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
  const uint64_t colourAt = uint64_t(header->biSize) + ColorTableEntries(*header) * 4;
  const uint64_t maskRowBytes = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t maskAt = colourAt + rowBytes * uint64_t(height);
  if (header->biCompression != BI_RGB && !(bits == 32 && header->biCompression == BI_BITFIELDS))
    return std::nullopt;
  if (colourAt > image.size() || rowBytes * uint64_t(height) > image.size() - colourAt) return std::nullopt;
  // A missing mask is not yet an error, since a 32-bit image with its own alpha can do without
  // one.
  const bool hasMask = maskAt <= image.size() && maskRowBytes * uint64_t(height) <= image.size() - maskAt;

  Icon_ icon;
  icon.width = width;
  icon.height = height;
  icon.colour.resize(size_t(width) * size_t(height));
  icon.mask.assign(icon.colour.size(), 0);
  if (bits == 32) {
    for (int y = 0; y < height; ++y) {
      // Stored bottom-up: for a height of 32, output row 0 comes from stored row 31.
      const size_t row = size_t(colourAt + rowBytes * uint64_t(height - 1 - y));
      for (int x = 0; x < width; ++x) {
        const uint32_t p = Read32(image, row + 4 * size_t(x));
        icon.colour[size_t(y) * width + x] = p;
        // One pixel with non-zero alpha makes the whole icon an alpha icon. If the top byte is
        // zero throughout, the mask decides instead.
        if (p >> 24) icon.alpha = true;
      }
    }
  } else {
    // The colour part alone is a packed DIB of the icon's height.
    std::vector<uint8_t> copy(image.begin(), image.begin() + size_t(maskAt));
    // Byte 8 of the header is the height. It is halved in the copy, because the doubled value
    // would make the parser expect rows that were cut off.
    const int32_t half = height;
    std::memcpy(copy.data() + 8, &half, 4);
    auto colour = ParseDib(copy);
    if (!colour) return std::nullopt;
    for (size_t i = 0; i < icon.colour.size(); ++i) icon.colour[i] = colour->pixels[i] & 0x00FFFFFFu;
  }
  if (!hasMask && !icon.alpha) return std::nullopt;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t transparent;
      if (icon.alpha)
        transparent = (icon.colour[size_t(y) * width + x] >> 24) == 0;
      else {
        const size_t row = size_t(maskAt + maskRowBytes * uint64_t(height - 1 - y));
        // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
        transparent = (image[row + size_t(x) / 8] >> (7 - x % 8)) & 1;
      }
      icon.mask[size_t(y) * width + x] = transparent;
    }
  if (!icon.alpha)
    for (uint32_t& p : icon.colour) p &= 0x00FFFFFFu;
  return icon;
}

// The icon at another size: each new pixel averages the source pixels its
// area covers (premultiplied for an alpha icon); the mask follows the
// majority of the covered pixels.
Icon_ Scale(const Icon_& from, int width, int height) {
  // An equal size returns an exact copy, with no rounding of the colours.
  if (from.width == width && from.height == height) return from;
  Icon_ to;
  to.width = width;
  to.height = height;
  to.alpha = from.alpha;
  to.colour.resize(size_t(width) * size_t(height));
  to.mask.resize(to.colour.size());
  for (int y = 0; y < height; ++y) {
    const int y0 = int(int64_t(y) * from.height / height);
    // The first row rounds down and the end rounds up, so partly covered rows count in full. From
    // 48 to 32 rows, y = 1 covers source rows 1 and 2; from 16 to 32 it covers row 0 alone.
    const int y1 = std::max(y0 + 1, int((int64_t(y + 1) * from.height + height - 1) / height));
    for (int x = 0; x < width; ++x) {
      const int x0 = int(int64_t(x) * from.width / width);
      const int x1 = std::max(x0 + 1, int((int64_t(x + 1) * from.width + width - 1) / width));
      uint64_t a = 0, r = 0, g = 0, b = 0, transparent = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const size_t i = size_t(sy) * from.width + sx;
          const uint32_t p = from.colour[i];
          // Weighting by alpha keeps the hidden colour of clear pixels out of the average. Opaque
          // red beside a clear pixel stays full red, with alpha 128.
          const uint32_t weight = from.alpha ? p >> 24 : 1;
          a += p >> 24;
          r += (p >> 16 & 0xFF) * weight;
          g += (p >> 8 & 0xFF) * weight;
          b += (p & 0xFF) * weight;
          transparent += from.mask[i];
          ++n;
        }
      // The minimum of 1 avoids a division by zero where every covered pixel is clear.
      const uint64_t divisor = from.alpha ? std::max<uint64_t>(a, 1) : n;
      const uint32_t alpha = from.alpha ? uint32_t((a + n / 2) / n) : 0;
      to.colour[size_t(y) * width + x] = alpha << 24 | uint32_t((r + divisor / 2) / divisor) << 16 |
                                         uint32_t((g + divisor / 2) / divisor) << 8 |
                                         uint32_t((b + divisor / 2) / divisor);
      // In a masked icon a tie counts as transparent: 2 of 4 pixels are enough.
      to.mask[size_t(y) * width + x] = from.alpha ? alpha == 0 : transparent * 2 >= n;
    }
  }
  return to;
}

// Zero is allowed and means the icon's own size on that side.
bool SizeInRange(int cx, int cy) { return cx >= 0 && cy >= 0 && cx <= kMaxIconSide && cy <= kMaxIconSide; }

// Adding 127 rounds to nearest: channel 255 at alpha 128 gives 128, and alpha 255 leaves a channel
// unchanged.
uint32_t Premultiplied(uint32_t p) {
  const uint32_t a = p >> 24;
  auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | channel(p >> 16 & 0xFF) << 16 | channel(p >> 8 & 0xFF) << 8 | channel(p & 0xFF);
}

}  // namespace

HICON CreateIconFromIconFile(std::span<const uint8_t> file, int cx, int cy) {
  if (!SizeInRange(cx, cy)) return nullptr;
  const auto entries = ReadDirectory(file);
  const DirectoryEntry* chosen = Choose(entries, cx, cy);
  if (!chosen) return nullptr;
  const bool png = chosen->image.size() >= 8 && std::memcmp(chosen->image.data(), kPngSignature, 8) == 0;
  auto decoded = png ? DecodePng(chosen->image) : DecodeDib(chosen->image);
  if (!decoded) return nullptr;
  // Each side falls back separately: 32 by 0 on a 48 by 48 image gives 32 by 48.
  const int width = cx ? cx : decoded->width, height = cy ? cy : decoded->height;
  // Scale divides by both sides, so neither may be zero.
  if (width == 0 || height == 0) return nullptr;
  return new (std::nothrow) Icon_(Scale(*decoded, width, height));
}

// The resource is read as a whole icon file, with the entry offsets counted from its start.
HICON LoadIconFromModule(win::HMODULE module, uint16_t id, int cx, int cy) {
  auto file = win::FindModuleResource(module, win::RT_GROUP_ICON, id);
  return file ? CreateIconFromIconFile(*file, cx, cy) : nullptr;
}

bool DestroyIcon(HICON icon) {
  if (!icon) return false;
  delete icon;
  return true;
}

bool GetIconSize(HICON icon, int* width, int* height) {
  if (!icon) return false;
  if (width) *width = icon->width;
  if (height) *height = icon->height;
  return true;
}

// The caller receives two new bitmaps and must delete both. On failure info is left untouched.
bool GetIconInfo(HICON icon, ICONINFO* info) {
  if (!icon || !info) return false;
  HBITMAP colour = NewBitmap(icon->width, icon->height);
  HBITMAP mask = NewBitmap(icon->width, icon->height);
  if (!colour || !mask) {
    DeleteObject(colour);
    DeleteObject(mask);
    return false;
  }
  for (int y = 0; y < icon->height; ++y) {
    uint32_t* c = colour->row(y);
    uint32_t* m = mask->row(y);
    for (int x = 0; x < icon->width; ++x) {
      const size_t i = size_t(y) * icon->width + x;
      c[x] = icon->colour[i];
      // White marks transparent pixels and black opaque ones, held in a 32-bit bitmap.
      m[x] = icon->mask[i] ? 0x00FFFFFFu : 0;
    }
  }
  info->fIcon = true;
  // An Icon_ stores no hotspot, so the centre is reported.
  info->xHotspot = uint32_t(icon->width / 2);
  info->yHotspot = uint32_t(icon->height / 2);
  info->hbmColor = colour;
  info->hbmMask = mask;
  return true;
}

bool DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, uint32_t, void*, uint32_t) {
  if (!dc || !icon || !dc->selected || !SizeInRange(cx, cy)) return false;
  const int width = cx ? cx : icon->width, height = cy ? cy : icon->height;
  const Icon_ drawn = Scale(*icon, width, height);
  Bitmap_& target = *dc->selected;
  // Clips to the target: with y = -5 drawing starts at icon row 5.
  for (int row = std::max(0, -y); row < height && y + row < target.height; ++row) {
    uint32_t* out = target.row(y + row);
    for (int col = std::max(0, -x); col < width && x + col < target.width; ++col) {
      const size_t i = size_t(row) * width + col;
      uint32_t& d = out[x + col];
      if (drawn.alpha) {
        const uint32_t s = Premultiplied(drawn.colour[i]);
        // What the source does not cover stays: white at alpha 128 over a channel of 200 gives 128
        // + 100 = 228. The top byte goes through the same sum.
        const uint32_t keep = 255 - (s >> 24);
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t value = (s >> shift & 0xFF) + ((d >> shift & 0xFF) * keep + 127) / 255;
          result |= std::min<uint32_t>(value, 255) << shift;
        }
        d = result;
      } else if (drawn.mask[i]) {
        // XOR under the mask: black leaves the target's colour as it is, white inverts it.
        d ^= drawn.colour[i] & 0x00FFFFFFu;
      } else {
        d = drawn.colour[i] & 0x00FFFFFFu;
      }
    }
  }
  return true;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t, void** bits, void*, uint32_t) {
  // Cleared first, so that a failed call never leaves a stale pointer.
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BitmapInfoHeader& h = info->bmiHeader;
  // INT32_MIN is refused because it cannot be negated for the top-down case below.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN)
    return nullptr;
  HBITMAP bitmap = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight);
  if (!bitmap) return nullptr;
  // A positive height means bottom-up rows, a negative one top-down.
  bitmap->bottomUp = h.biHeight > 0;
  std::memset(bitmap->pixels.get(), 0, size_t(bitmap->width) * size_t(bitmap->height) * sizeof(uint32_t));
  // The bitmap still owns this memory; the pointer must not be used once the bitmap is gone.
  if (bits) *bits = bitmap->pixels.get();
  return bitmap;
}

}  // namespace gdi
