// DeflateBuffer: zlib-format compression (header, deflate data, Adler-32
// trailer) of a byte string at a level 0-9, used by log gathering and the
// conference add-on's statistics. When the compressor cannot be set up the
// input comes back unchanged. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::renderer {

std::string DeflateBuffer(std::string_view input, int level);

}  // namespace quorvel::renderer
