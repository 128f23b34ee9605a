#include "Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t SextetOf(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// One walk for narrow and wide text: both are read as code units.
template <typename Char>
std::vector<uint8_t> DecodeUnits(const Char* text, size_t count) {
  size_t end = 0;
  while (end < count && text[end] != 0) ++end;
  std::vector<uint8_t> out;
  out.reserve((end + 3) / 4 * 3);
  size_t i = 0;
  while (i < end) {
    if (text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    const size_t have = end - i < 4 ? end - i : 4;
    // Bytes the group yields: 3, fewer behind '=' or at a cut-short end.
    size_t bytes = have == 4 ? 3 : (have >= 2 ? have - 1 : 0);
    if (have >= 3 && text[i + 2] == '=') bytes = 1;
    else if (have == 4 && text[i + 3] == '=') bytes = 2;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) bits = bits << 6 | (k < have ? SextetOf(static_cast<uint32_t>(text[i + k])) : 0);
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * k)));
    i += have;
  }
  return out;
}

}  // namespace

size_t CBase64::Encode(const void* bytes, size_t count, int lineLength, std::string& out) const {
  const auto* in = static_cast<const uint8_t*>(bytes);
  out.clear();
  if (!in) count = 0;
  out.reserve(count / 3 * 6 + 8);
  long line = 0;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
    line += 4;
    if (line > static_cast<long>(lineLength) - 4) {
      out += "\r\n";
      line = 0;
    }
  }
  const size_t rest = count - i;
  if (rest > 0) {
    const uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out.size();
}

std::vector<uint8_t> CBase64::Decode(std::string_view text) const { return DecodeUnits(text.data(), text.size()); }

size_t CBase64::EncodeToText(const void* bytes, size_t count, int lineLength, std::u16string& out) const {
  std::string narrow;
  const size_t written = Encode(bytes, count, lineLength, narrow);
  out.assign(narrow.begin(), narrow.end());
  return written;
}

std::vector<uint8_t> CBase64::DecodeText(std::u16string_view text) const {
  return DecodeUnits(text.data(), text.size());
}
