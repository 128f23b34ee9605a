#include "SdkText.h"

#include "win/Text.h"

namespace Util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The four characters of one group of up to three bytes; `count` of them
// are written (2, 3 or 4).
void AppendGroup(std::string* out, const unsigned char* in, size_t n) {
  const uint32_t v = (uint32_t(in[0]) << 16) | (n > 1 ? uint32_t(in[1]) << 8 : 0) | (n > 2 ? in[2] : 0);
  out->push_back(kAlphabet[(v >> 18) & 63]);
  out->push_back(kAlphabet[(v >> 12) & 63]);
  if (n > 1) out->push_back(kAlphabet[(v >> 6) & 63]);
  if (n > 2) out->push_back(kAlphabet[v & 63]);
}

void AppendPad(std::string* out, size_t length) {
  if (length % 3 == 1) out->append("==");
  if (length % 3 == 2) out->append("=");
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& utf8, int* status) {
  if (status) *status = 0;
  if (utf8.empty()) return {};
  std::u16string wide = win::Utf8ToUtf16(utf8);
  if (wide.empty()) {
    if (status) *status = -1;
    return {};
  }
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  return wide;
}

std::string Utf16ToUtf8(const std::u16string& utf16, int* status) {
  if (status) *status = 0;
  if (utf16.empty()) return {};
  std::string narrow = win::Utf16ToUtf8(utf16);
  if (narrow.empty()) {
    if (status) *status = -1;
    return {};
  }
  const size_t nul = narrow.find('\0');
  if (nul != std::string::npos) narrow.resize(nul);
  return narrow;
}

std::string Md5DigestToHex(const unsigned char* digest) {
  if (!digest) return {};
  std::string hex;
  hex.reserve(32);
  for (int i = 0; i < 16; i++) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// Lines of 76 characters (19 whole groups) end in "\r\n", the last one too
// when it is whole; the last group is padded. Written straight into the
// text, sized first: a record's content is a few KB.
std::string Base64Encode(const std::string& bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t length = bytes.size();
  const size_t whole = length / 3;
  std::string out((length + 2) / 3 * 4 + whole / 19 * 2, '\0');
  char* at = out.data();
  size_t onLine = 0;
  for (size_t g = 0; g < whole; ++g, in += 3) {
    const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    at[0] = kAlphabet[(v >> 18) & 63];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = kAlphabet[(v >> 6) & 63];
    at[3] = kAlphabet[v & 63];
    at += 4;
    if (++onLine == 19) {
      at[0] = '\r';
      at[1] = '\n';
      at += 2;
      onLine = 0;
    }
  }
  const size_t rest = length - whole * 3;
  if (rest) {
    const uint32_t v = (uint32_t(in[0]) << 16) | (rest > 1 ? uint32_t(in[1]) << 8 : 0);
    at[0] = kAlphabet[(v >> 18) & 63];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    at[3] = '=';
  }
  return out;
}

std::string Base64EncodeFlat(const unsigned char* bytes, size_t length) {
  std::string out;
  if (!bytes || length == 0) return out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) AppendGroup(&out, bytes + i, length - i < 3 ? length - i : 3);
  AppendPad(&out, length);
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int values = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      if (values == 1) return {};
      if (values == 2) out.push_back(char(group >> 4));
      if (values == 3) {
        out.push_back(char(group >> 10));
        out.push_back(char((group >> 2) & 0xFF));
      }
      return out;
    }
    const int v = Base64Value(c);
    if (v < 0) continue;
    group = (group << 6) | uint32_t(v);
    if (++values == 4) {
      out.push_back(char((group >> 16) & 0xFF));
      out.push_back(char((group >> 8) & 0xFF));
      out.push_back(char(group & 0xFF));
      group = 0;
      values = 0;
    }
  }
  if (values != 0) return {};
  return out;
}

std::string UrlEncode(const std::string& text, bool keepDot, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                       c == '-' || (c == '.' && keepDot);
    if (plain) {
      out.push_back(char(c));
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement) {
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return text;
  std::string out = text;
  out.replace(at, pattern.size(), replacement);
  return out;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  if (delimiter.empty()) return {text};
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(delimiter, start)) != std::string::npos; start = at + delimiter.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace Util
