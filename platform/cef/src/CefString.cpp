#include "cef/CefString.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "Utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one sequence at `i`; `allowSurrogates` accepts the 3-byte forms of
// surrogate code units (the engine's encoding). Returns the code point or
// kReplacement, and advances `i` past what was consumed (at least one byte).
char32_t DecodeOne(std::string_view s, size_t& i, bool allowSurrogates) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; c = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; c = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; c = b0 & 0x07; min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (!allowSurrogates && c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

}  // namespace

std::u16string CefUtf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeOne(utf8, i, false));
  return out;
}

std::string CefUtf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

CefString::CefString(const std::wstring& utf32) { FromWString(utf32); }
CefString::CefString(const wchar_t* utf32) { FromWString(utf32 ? std::wstring(utf32) : std::wstring()); }

bool CefString::FromWString(const std::wstring& utf32) {
  str_.clear();
  for (wchar_t w : utf32) {
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = kReplacement;
    AppendUtf16(str_, c);
  }
  return true;
}

std::wstring CefString::ToWString() const {
  std::wstring out;
  for (size_t i = 0; i < str_.size(); ++i) {
    char32_t c = str_[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < str_.size() && str_[i + 1] >= 0xDC00 && str_[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (str_[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

namespace cefstandin {

// Unit by unit, lone surrogates included, as the script engine keeps its
// strings; sized first and written in place, as frames pass through here
// as strings of several megabytes.
namespace {

// Every unit's bytes are formed without a branch and stored as one 32-bit
// word (the slack byte at the end takes the last word's spare bytes).
char* EncodeUnits(const char16_t* units, size_t count, char* p) {
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    const uint32_t c = unit;
    const uint32_t two = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
    const uint32_t three = (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
    const uint32_t bytes = c < 0x80 ? c : c < 0x800 ? two : three;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &bytes, 4);
    } else {
      p[0] = static_cast<char>(bytes);
      p[1] = static_cast<char>(bytes >> 8);
      p[2] = static_cast<char>(bytes >> 16);
    }
    p += 1 + (c >= 0x80) + (c >= 0x800);
  }
  return p;
}

#if defined(__x86_64__) || defined(__i386__)
// Shuffles of four units of mixed lengths, by the lengths' code (the sum of
// (length - 1) * 3^j over the four units j) and by the half of the group of
// eight: which byte of the packed first-and-second vector, or of the packed
// third vector, lands at each output byte, and the bytes written.
struct MixedShuffles {
  alignas(16) int8_t firstSecond[2][81][16];
  alignas(16) int8_t third[2][81][16];
  uint8_t length[81];
};

const MixedShuffles& Mixed() {
  static const MixedShuffles tables = [] {
    MixedShuffles t{};
    for (int half = 0; half < 2; ++half) {
      for (int code = 0; code < 81; ++code) {
        std::memset(t.firstSecond[half][code], 0x80, 16);
        std::memset(t.third[half][code], 0x80, 16);
        int out = 0;
        int rest = code;
        for (int j = 0; j < 4; ++j) {
          const int length = 1 + rest % 3;
          rest /= 3;
          const int lane = 4 * half + j;
          t.firstSecond[half][code][out++] = static_cast<int8_t>(lane);
          if (length >= 2) t.firstSecond[half][code][out++] = static_cast<int8_t>(8 + lane);
          if (length == 3) t.third[half][code][out++] = static_cast<int8_t>(lane);
        }
        t.length[code] = static_cast<uint8_t>(out);
      }
    }
    return t;
  }();
  return tables;
}

// Eight units of mixed lengths; writes up to 16 bytes past each half's
// output, so at least 16 units must follow the group's start.
__attribute__((target("ssse3"))) char* EncodeMixedSsse3(__m128i v, char* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi16(zero, zero);
  const __m128i six = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i ge80 = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero), ones);
  const __m128i ge800 = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))), zero), ones);
  const __m128i lead3 = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
  const __m128i lead2 = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
  const __m128i lead = _mm_or_si128(_mm_and_si128(ge800, lead3), _mm_andnot_si128(ge800, lead2));
  const __m128i first = _mm_or_si128(_mm_and_si128(ge80, lead), _mm_andnot_si128(ge80, v));
  const __m128i low = _mm_or_si128(_mm_and_si128(v, six), cont);
  const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), six), cont);
  const __m128i second = _mm_or_si128(_mm_and_si128(ge800, middle), _mm_andnot_si128(ge800, low));
  const __m128i packed = _mm_packus_epi16(first, second);
  const __m128i third = _mm_packus_epi16(low, low);
  const unsigned m80 = static_cast<unsigned>(_mm_movemask_epi8(ge80));
  const unsigned m800 = static_cast<unsigned>(_mm_movemask_epi8(ge800));
  const MixedShuffles& t = Mixed();
  for (int half = 0; half < 2; ++half) {
    int code = 0;
    for (int j = 3; j >= 0; --j) {
      const int lane = 4 * half + j;
      code = code * 3 + static_cast<int>(((m80 >> (2 * lane)) & 1) + ((m800 >> (2 * lane)) & 1));
    }
    const __m128i a = _mm_shuffle_epi8(packed, _mm_load_si128(reinterpret_cast<const __m128i*>(t.firstSecond[half][code])));
    const __m128i b = _mm_shuffle_epi8(third, _mm_load_si128(reinterpret_cast<const __m128i*>(t.third[half][code])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(a, b));
    p += t.length[code];
  }
  return p;
}

// Eight units at a time: groups whose units all take three bytes (pixel data
// mostly does) through fixed shuffles, others through the mixed shuffles
// while the buffer has room for their whole stores, the rest unit by unit.
__attribute__((target("ssse3"))) char* EncodeUnitsSsse3(const char16_t* units, size_t count, char* p) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lead = _mm_set1_epi16(0xE0);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i six = _mm_set1_epi16(0x3F);
  // Output byte j is byte 3 * unit + k: k 0 from b0 (bytes 0-7 of the first
  // packed vector), k 1 from b1 (bytes 8-15), k 2 from b2 (the second).
  alignas(16) static const int8_t kFirstLo[16] = {0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5};
  alignas(16) static const int8_t kSecondLo[16] = {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1};
  alignas(16) static const int8_t kFirstHi[16] = {13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  alignas(16) static const int8_t kSecondHi[16] = {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m128i firstLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLo));
  const __m128i secondLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kSecondLo));
  const __m128i firstHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstHi));
  const __m128i secondHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kSecondHi));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0) {
      p = i + 16 <= count ? EncodeMixedSsse3(v, p) : EncodeUnits(units + i, 8, p);
      continue;
    }
    const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v, 12), lead);
    const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), six), cont);
    const __m128i b2 = _mm_or_si128(_mm_and_si128(v, six), cont);
    const __m128i first = _mm_packus_epi16(b0, b1);
    const __m128i second = _mm_packus_epi16(b2, b2);
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(first, firstLo), _mm_shuffle_epi8(second, secondLo));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(first, firstHi), _mm_shuffle_epi8(second, secondHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), hi);
    p += 24;
  }
  return EncodeUnits(units + i, count - i, p);
}
#endif

}  // namespace

size_t Utf16ToEngineAt(std::u16string_view s, char* out) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return static_cast<size_t>(EncodeUnitsSsse3(s.data(), s.size(), out) - out);
#endif
  return static_cast<size_t>(EncodeUnits(s.data(), s.size(), out) - out);
}

std::string Utf16ToEngine(std::u16string_view s) {
  std::string out(s.size() * 3 + 1, '\0');
  out.resize(Utf16ToEngineAt(s, out.data()));
  return out;
}

std::u16string EngineToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) AppendUtf16(out, DecodeOne(bytes, i, true));
  return out;
}

std::string JsonEscape(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u == '"') {
      out += "\\\"";
    } else if (u == '\\') {
      out += "\\\\";
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x2028 || u == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      out += buf;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      out += buf;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace cefstandin
