// Icon files written for tests: DIB images of 24 or 32 bits with their
// 1-bit masks, gathered under an icon directory.
#pragma once

#include <cstdint>
#include <vector>

namespace gdi::testing {

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One DIB image of an icon file: bottom-up colour rows of `bits` per pixel
// (32 or 24), then the 1-bit mask. `pixel(x, y)` and `clear(x, y)` give the
// picture top-down.
template <typename Pixel, typename Clear>
inline std::vector<uint8_t> DibImage(int size, int bits, Pixel pixel, Clear clear) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, uint32_t(size));
  Put32(b, uint32_t(2 * size));
  Put16(b, 1);
  Put16(b, uint16_t(bits));
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  const size_t rowBytes = (size_t(size) * bits + 31) / 32 * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < size; ++x) {
      const uint32_t p = pixel(x, y);
      row.push_back(uint8_t(p));
      row.push_back(uint8_t(p >> 8));
      row.push_back(uint8_t(p >> 16));
      if (bits == 32) row.push_back(uint8_t(p >> 24));
    }
    row.resize(rowBytes, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  const size_t maskRow = (size_t(size) + 31) / 32 * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> row(maskRow, 0);
    for (int x = 0; x < size; ++x)
      if (clear(x, y)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

struct Image {
  int size;
  int bits;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> IconFile(const std::vector<Image>& images) {
  std::vector<uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, uint16_t(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const Image& image : images) {
    file.push_back(uint8_t(image.size % 256));
    file.push_back(uint8_t(image.size % 256));
    file.push_back(0);
    file.push_back(0);
    Put16(file, 1);
    Put16(file, uint16_t(image.bits));
    Put32(file, uint32_t(image.bytes.size()));
    Put32(file, offset);
    offset += uint32_t(image.bytes.size());
  }
  for (const Image& image : images) file.insert(file.end(), image.bytes.begin(), image.bytes.end());
  return file;
}

}  // namespace gdi::testing
