// JPEG decoding and encoding (see JpegInternal.h).
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "JpegInternal.h"

namespace gdi::internal {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the decoder with the state it left.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void OnFatal(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr) {}  // warnings are not printed

}  // namespace

std::optional<Bitmap> DecodeJpeg(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &OnFatal;
  errors.base.output_message = &OnMessage;
  // Everything that must survive the jump lives outside this frame's
  // registers: the result is built in a heap object owned by the caller side.
  auto result = std::make_unique<std::optional<Bitmap>>();
  std::vector<uint8_t> row;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > uint32_t(kMaxBitmapSide) ||
      info.image_height > uint32_t(kMaxBitmapSide) ||
      int64_t(info.image_width) * int64_t(info.image_height) > kMaxBitmapPixels) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  // Every 8 by 8 block of the image is coded in at least one bit, so a file
  // shorter than that is cut or forged; refused before the decoder (whose
  // progressive mode holds every coefficient) or the bitmap is sized for it.
  const uint64_t blocks = (uint64_t{info.image_width} + 7) / 8 * ((uint64_t{info.image_height} + 7) / 8);
  if (blocks > uint64_t{bytes.size()} * 8) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  *result = Bitmap::Create(int32_t(info.output_width), int32_t(info.output_height));
  if (!*result) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  row.resize(size_t(info.output_width) * size_t(info.output_components));
  Bitmap& bitmap = **result;
  while (info.output_scanline < info.output_height) {
    const int32_t y = int32_t(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    for (int32_t x = 0; x < bitmap.width; ++x) {
      uint32_t r, g, b;
      if (cmyk) {
        // Adobe writes inverted CMYK; the product of inverse ink and black
        // gives the channel.
        const uint8_t* p = &row[size_t(x) * 4];
        r = uint32_t(p[0]) * p[3] / 255;
        g = uint32_t(p[1]) * p[3] / 255;
        b = uint32_t(p[2]) * p[3] / 255;
      } else {
        const uint8_t* p = &row[size_t(x) * 3];
        r = p[0];
        g = p[1];
        b = p[2];
      }
      bitmap.at(x, y) = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return std::move(*result);
}

std::optional<std::string> EncodeJpeg(const Bitmap& bitmap, uint32_t quality) {
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > 65535 || bitmap.height > 65535 ||
      bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
    return std::nullopt;
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &OnFatal;
  errors.base.output_message = &OnMessage;
  // The buffer libjpeg grows is released on every path, the jump included.
  struct Output {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~Output() { std::free(data); }
  };
  auto output = std::make_unique<Output>();
  std::vector<uint8_t> row(size_t(bitmap.width) * 3);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return std::nullopt;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output->data, &output->size);
  info.image_width = JDIMENSION(bitmap.width);
  info.image_height = JDIMENSION(bitmap.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, int(std::min<uint32_t>(quality, 100)), TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int32_t y = int32_t(info.next_scanline);
    for (int32_t x = 0; x < bitmap.width; ++x) {
      const uint32_t p = bitmap.at(x, y);
      row[size_t(x) * 3] = uint8_t(p >> 16);
      row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(p);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::string(reinterpret_cast<const char*>(output->data), output->size);
}

}  // namespace gdi::internal
