#include "Deflate.h"

#include <zlib.h>

namespace quorvel::renderer {

std::string DeflateBuffer(std::string_view input, int level) {
  constexpr size_t kChunk = 16384;
  z_stream stream{};
  // Window bits 15 (zlib format) and memory level 9; the version and
  // structure-size check is the one of the zlib this program is built with.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string(input);
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());

  std::string out;
  size_t produced = 0;
  do {
    if (produced == out.size()) out.resize(out.size() + kChunk);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    deflate(&stream, Z_FINISH);
    produced = out.size() - stream.avail_out;
  } while (stream.avail_out == 0);
  deflateEnd(&stream);
  out.resize(produced);
  return out;
}

}  // namespace quorvel::renderer
