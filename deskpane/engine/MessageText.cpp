#include "MessageText.h"

#include <zlib.h>

#include <string_view>
#include <vector>

#include "win/Text.h"

std::u16string DecodeMessageText(std::span<const uint8_t> block) {
  if (block.size() < 6) return {};
  const bool compressed = (block[1] & 1) != 0;
  const uint64_t length =
      uint64_t{block[2]} | uint64_t{block[3]} << 8 | uint64_t{block[4]} << 16 | uint64_t{block[5]} << 24;
  const std::span<const uint8_t> payload = block.subspan(6);
  if (!compressed) {
    size_t end = 0;
    while (end < payload.size() && payload[end] != 0) ++end;
    std::u16string text = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(payload.data()), end));
    return text;
  }
  if (length > kMaxInflatedBytes || length > kMaxInflateRatio * payload.size()) return {};
  // Two zero bytes past the stated length end the text when the payload
  // fills it exactly.
  std::vector<uint8_t> buffer(static_cast<size_t>(length) + 2, 0);
  uLongf produced = static_cast<uLongf>(length);
  const int result = uncompress(buffer.data(), &produced, payload.data(), static_cast<uLong>(payload.size()));
  // Z_BUF_ERROR: the stated length is shorter than the text; what fits is kept.
  if (result != Z_OK && !(result == Z_BUF_ERROR && produced == length && length > 0)) return {};
  std::u16string text;
  for (size_t i = 0; i + 1 < produced + 2; i += 2) {
    const char16_t unit = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}
