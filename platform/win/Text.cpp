/*
 * Converts text between UTF-8, UTF-16 and GBK, and formats printf-style text into UTF-16 buffers.
 * Malformed UTF-8 or UTF-16 never fails a conversion; the bad part becomes a replacement
 * character. FormatUtf16 builds on both converters, formatting in UTF-8 and widening the result.
 */
#include "win/Text.h"

#include <cstdio>

#include <cerrno>
#include <iconv.h>

namespace win {
namespace {

// Values above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and
// 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes GBK through iconv, replacing what iconv refuses byte by byte.
std::optional<std::u16string> DecodeWithIconv(const char* charset, std::string_view bytes) {
  // Naming the byte order matches flush, which joins the low byte first.
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::u16string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  auto flush = [&](char* end) {
    for (char* p = buffer; p + 1 < end; p += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                          (static_cast<unsigned char>(p[1]) << 8)));
    }
  };
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // iconv may have written output before it stopped, so this precedes the error check to keep
    // characters in order.
    flush(outPtr);
    if (rc == static_cast<size_t>(-1)) {
      // The buffer was full; iconv has already advanced the input, so the next pass resumes with
      // an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ: skip the byte that could not start a character.
      // EINVAL: an incomplete character at the end; skip it whole.
      out.push_back(kReplacementChar);
      if (errno == EINVAL) break;
      ++in;
      --inLeft;
      // Returns the converter to its initial state before resuming after the skipped byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    // Narrowed below for four lead bytes: E0 and F0 to refuse overlong forms, ED to refuse
    // surrogates, F4 to stay within 0x10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1; cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2; cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3; cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) { ok = false; break; }
      unsigned char c = static_cast<unsigned char>(utf8[j]);
      bool inRange = k == 0 ? (c >= lo && c <= hi) : IsContinuation(c);
      if (!inRange) { ok = false; break; }
      // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      AppendCodePoint(out, cp);
    } else {
      out.push_back(kReplacementChar);
    }
    // After a failure j rests on the offending byte, which is then decoded afresh: E2 41 yields a
    // replacement character followed by "A".
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Reverses the split in AppendCodePoint: 0xD83D and 0xDE00 give 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      cp = kReplacementChar;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The ANSI code page is decoded as UTF-8. An unknown page, or an iconv that cannot open the
// charset, gives nullopt rather than empty text.
std::optional<std::u16string> MultiByteToWide(unsigned codePage, std::string_view bytes) {
  switch (codePage) {
    case kCodePageAnsi:
    case kCodePageUtf8:
      return Utf8ToUtf16(bytes);
    case kCodePageGbk:
      return DecodeWithIconv("CP936", bytes);
    default:
      return std::nullopt;
  }
}

// Capacity counts 16-bit units including the terminator. Formatting is done by the narrow
// vsnprintf, so %s expects a char string.
int FormatUtf16(char16_t* buffer, std::size_t capacity, const char16_t* format, std::va_list args) {
  if (buffer == nullptr || capacity == 0 || format == nullptr) return -1;
  const std::string narrowFormat = Utf16ToUtf8(format);
  std::va_list measure;
  // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
  // second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, narrowFormat.c_str(), measure);
  va_end(measure);
  if (length < 0) {
    buffer[0] = u'\0';
    return -1;
  }
  std::string narrow(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(narrow.data(), narrow.size(), narrowFormat.c_str(), args);
  narrow.resize(static_cast<std::size_t>(length));
  const std::u16string wide = Utf8ToUtf16(narrow);
  const std::size_t copied = wide.size() < capacity ? wide.size() : capacity - 1;
  wide.copy(buffer, copied);
  buffer[copied] = u'\0';
  // Truncation returns -1 but still leaves terminated text: "hello" with capacity 4 stores "hel".
  return copied == wide.size() ? static_cast<int>(copied) : -1;
}

}  // namespace win
